// The format registry, selection by file name, path extensions, and loading,
// opening and saving through formats and image files.
#include <gtest/gtest.h>

#include <clocale>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "KBmp.h"
#include "KFileStream.h"
#include "KImageCodecs.h"
#include "KMemoryStream.h"
#include "KTiff.h"
#include "image_file_util.hpp"
#include "last_error.hpp"

using namespace ktest;

namespace {

// Returns the handle the registry holds at an index. A failed lookup is recorded but does not stop
// the test, so the caller then goes on with whatever the call left in the handle, which starts as
// null. Later tests take BMP from index 0 and TIFF from index 1, so they rely on the order checked
// in SevenFormatsInOrder.
HKImageFormat FormatAt(KUInt32 index) {
    HKImageFormat format = nullptr;
    EXPECT_EQ(0, KImageFormatGet(index, &format));
    return format;
}

// Maps a null handle to "(none)", which lets the selection tests compare a missing format as text
// like any other name.
std::wstring NameOf(HKImageFormat format) {
    if (!format) return L"(none)";
    // The first call passes no buffer and gets the length without the terminator. One more
    // character is reserved because the second call writes the terminator too, and pop_back drops
    // it again. For "BMP" the length is 3, the buffer holds 4 and the result has 3 characters.
    std::wstring name(size_t(KImageFormatGetNameW(format, nullptr)) + 1, L'\0');
    KImageFormatGetNameW(format, name.data());
    name.pop_back();
    return name;
}

// The path depends on the name alone, so two tests that use the same name share a file. Each test
// here picks its own names and removes the files it writes.
std::string TempPath(const std::string &name) { return ::testing::TempDir() + "/kformat_" + name; }

// Tests by opening for reading, so a file that exists but cannot be read counts as absent.
bool FileExists(const std::string &path) {
    FILE *file = std::fopen(path.c_str(), "rb");
    if (file) std::fclose(file);
    return file != nullptr;
}

TEST(ImageFormatRegistry, SevenFormatsInOrder) {
    // One row per format in registry order. Read and Write are the exact values the capability
    // calls must give, and Getter is the call that returns the same format without an index.
    struct Row {
        const wchar_t *Name, *Extension, *Filter;
        KBool Read, Write;
        KResult (*Getter)(HKImageFormat *);
    } rows[] = {
        {L"BMP", L"bmp", L"*.bmp;*.dib", 1, 1, KImageFormatGetBmp},
        {L"TIFF", L"tif", L"*.tif;*.tiff", 1, 0, KImageFormatGetTiff},
        {L"JPEG", L"jpg", L"*.jpg;*.jpeg;*.jpe;*.jif;*.jfif;*.jfi;*.jpb;*.jpl", 1, 1, KImageFormatGetJpeg},
        {L"PNG", L"png", L"*.png", 1, 1, KImageFormatGetPng},
        {L"WSQ", L"wsq", L"*.wsq", 1, 1, KImageFormatGetWsq},
        {L"NIST IHead", L"pct", L"*.pct", 1, 1, KImageFormatGetIHead},
        {L"JPEG 2000", L"jp2", L"*.jp2", 1, 1, KImageFormatGetJpeg2000},
    };
    KInt32 count = 0;
    ASSERT_EQ(0, KImageFormatGetCount(&count));
    ASSERT_EQ(7, count);
    for (KUInt32 i = 0; i < 7; ++i) {
        const Row &row = rows[i];
        HKImageFormat format = FormatAt(i);
        HKImageFormat fromGetter = nullptr;
        EXPECT_EQ(0, row.Getter(&fromGetter));
        // Handles are compared by identity: the getter and the indexed lookup must return the very
        // same object, not just an equal one.
        EXPECT_EQ(format, fromGetter);
        EXPECT_EQ(row.Name, NameOf(format));
        // The buffer is reused for the extension and the filter and has to hold the longest of
        // them. The JPEG filter has 49 characters, so 50 with its terminator.
        wchar_t text[80];
        EXPECT_EQ(KInt32(wcslen(row.Extension)), KImageFormatGetDefaultExtensionW(format, text));
        EXPECT_STREQ(row.Extension, text);
        EXPECT_EQ(KInt32(wcslen(row.Filter)), KImageFormatGetFileFilterW(format, text));
        EXPECT_STREQ(row.Filter, text);
        char narrow[80];
        EXPECT_EQ(KInt32(wcslen(row.Name)), KImageFormatGetNameA(format, narrow));
        // Neither 0 nor 1, so a CanRead that returned success without writing its result would
        // fail the comparison below.
        KBool flag = -1;
        EXPECT_EQ(0, KImageFormatCanRead(format, &flag));
        EXPECT_EQ(row.Read, flag);
        EXPECT_EQ(0, KImageFormatCanWrite(format, &flag));
        EXPECT_EQ(row.Write, flag);
        // No format takes several images in one file, which is why saving two images as BMP is
        // refused with KE_NotSupported in the saving tests.
        EXPECT_EQ(0, KImageFormatCanWriteMultiple(format, &flag));
        EXPECT_EQ(0, flag);
        KObjectFree(format);  // static: never freed
    }
    HKImageFormat format = nullptr;
    // The index is checked before the out-pointer. Index 7 with a null pointer reports the range
    // error, while index 0 with a null pointer gets as far as the null check.
    EXPECT_EQ(KE_ArgumentOutOfRange, KImageFormatGet(7, nullptr));
    EXPECT_EQ(KE_ArgumentOutOfRange, KImageFormatGet(KUInt32(-1), &format));
    EXPECT_EQ(KE_ArgumentNull, KImageFormatGet(0, nullptr));
    // Both arguments are null here, yet the record names hImageFormat: the handle is checked
    // first, and pValue is reported only once the handle is good.
    EXPECT_TRUE(IsFailure(KImageFormatCanRead(nullptr, nullptr), KE_ArgumentNull, L"hImageFormat is NULL",
                          L"hImageFormat"));
    EXPECT_TRUE(IsFailure(KImageFormatCanRead(FormatAt(0), nullptr), KE_ArgumentNull, L"pValue is NULL", L"pValue"));
    HKStream stream = nullptr;
    ASSERT_EQ(0, KMemoryStreamCreate(&stream));
    KBool flag = 0;
    // A stream is a live library object of another type. The call must tell this apart from a null
    // handle, hence KE_Argument and not KE_ArgumentNull.
    EXPECT_EQ(KE_Argument, KImageFormatCanRead(stream, &flag));
    KObjectFree(stream);
}

TEST(ImageFormatRegistry, SelectionByFileName) {
    // Flag 1 asks for reading, 2 for writing and 3 for both at once. TIFF can be read but not
    // written, so "scan.TIF" matches with 1 and gives no format with 2, and "scan.tiff" gives none
    // with 3. A name without a dot never matches, even if it spells an extension, and a dot in a
    // directory name does not count.
    struct Case {
        const wchar_t *Name;
        KUInt32 Flags;
        const wchar_t *Expected;
    } cases[] = {
        {L"photo.DIB", 1, L"BMP"},        {L"photo.dib", 2, L"BMP"},      {L"scan.TIF", 1, L"TIFF"},
        {L"scan.TIF", 2, L"(none)"},      {L"scan.tiff", 3, L"(none)"},   {L"a.jpe", 1, L"JPEG"},
        {L"a.jp2", 1, L"JPEG 2000"},      {L"a.JPL", 2, L"JPEG"},         {L".png", 1, L"PNG"},
        {L"png", 1, L"(none)"},           {L"bmp", 3, L"(none)"},         {L"dir.bmp/file", 1, L"(none)"},
        {L"finger.wsq", 3, L"WSQ"},       {L"x.pct", 1, L"NIST IHead"},   {L"x.gif", 1, L"(none)"},
    };
    for (const Case &c : cases) {
        // A non-null start value shows that the call really writes null when nothing matches.
        // Finding no format is still a success with result 0, so callers have to look at the
        // handle as well as the result.
        HKImageFormat format = reinterpret_cast<HKImageFormat>(1);
        ASSERT_EQ(0, KImageFormatSelectForFileW(c.Name, c.Flags, &format)) << c.Name;
        EXPECT_EQ(std::wstring(c.Expected), NameOf(format)) << c.Name << " flags " << c.Flags;
    }
    HKImageFormat format = nullptr;
    // A name with valid UTF-8 letters before the dot. The extension is matched without regard to
    // case.
    EXPECT_EQ(0, KImageFormatSelectForFileA("\xC3\xA9t\xC3\xA9.Tiff", 1, &format));
    EXPECT_EQ(L"TIFF", NameOf(format));
    // Bytes that are not UTF-8 are matched as they are.
    EXPECT_EQ(0, KImageFormatSelectForFileA("\xE9t\xE9.jPg", 1, &format));
    EXPECT_EQ(L"JPEG", NameOf(format));
    // The extension here is four bytes, 0xC9 followed by "PNG". The odd byte must not be dropped,
    // or the rest would match PNG.
    EXPECT_EQ(0, KImageFormatSelectForFileA("photo.\xC9PNG", 1, &format));
    EXPECT_EQ(L"(none)", NameOf(format));
    // The flags are validated even though the name would match BMP: 0 asks for nothing and 4 lies
    // outside the two known bits.
    EXPECT_EQ(KE_Argument, KImageFormatSelectForFileW(L"a.bmp", 0, &format));
    EXPECT_EQ(KE_Argument, KImageFormatSelectForFileW(L"a.bmp", 4, &format));
    EXPECT_EQ(KE_ArgumentNull, KImageFormatSelectForFileW(nullptr, 1, &format));
}

TEST(ImageFormatRegistry, PathExtensions) {
    // The extension starts at the last dot of the final path component and keeps both the dot and
    // the letter case. A trailing dot gives "." and not null, a name that starts with its single
    // dot is all extension, and both slash and backslash end a directory part.
    struct Case {
        const wchar_t *Path;
        const wchar_t *Extension;  // null: none
    } cases[] = {
        {L"photo.JPG", L".JPG"}, {L"dir/name.", L"."},   {L"dir.d/name", nullptr}, {L"c:name", nullptr},
        {L"noext", nullptr},     {L".hidden", L".hidden"}, {L"a\\b.c\\d", nullptr}, {L"x.tar.gz", L".gz"},
    };
    for (const Case &c : cases) {
        // Starts non-null so that the rows without an extension prove that null was written.
        KWChar *extension = reinterpret_cast<KWChar *>(1);
        // Must stop the test on failure: otherwise the placeholder pointer could be read as a
        // string or handed to KFree below.
        ASSERT_EQ(0, KPathGetExtensionW(c.Path, &extension)) << c.Path;
        if (c.Extension) {
            ASSERT_NE(nullptr, extension) << c.Path;
            EXPECT_STREQ(c.Extension, extension);
        } else {
            EXPECT_EQ(nullptr, extension) << c.Path;
        }
        // The string belongs to the caller. This also runs for the rows where the result is null.
        KFree(extension);
    }
    KWChar *extension = nullptr;
    // The narrow form takes UTF-8 and returns a wide string, so the two bytes C3 A9 after the dot
    // come back as the one character U+00E9.
    ASSERT_EQ(0, KPathGetExtensionA("d\xC3\xA9/f.\xC3\xA9", &extension));
    EXPECT_STREQ(L".\u00e9", extension);
    KFree(extension);
    EXPECT_TRUE(IsFailure(KPathGetExtensionW(L"a.b", nullptr), KE_ArgumentNull, L"pSzExt is NULL", L"pSzExt"));
    EXPECT_EQ(KE_ArgumentNull, KPathGetExtensionW(nullptr, &extension));
}

// A small RGB image.
void MakeImage(Image &image) {
    // Stride 0 lets the library choose the row length, which is why the loop reads it back from
    // the image. The helper returns void because ASSERT_EQ can only be used in a void function.
    ASSERT_EQ(0, KImageCreate(K_PIXEL_FORMAT_RGB, 5, 3, 0, 96, 96, image.Out()));
    // Each row starts 40 higher than the one before, so swapped or shifted rows show up. The 15
    // pixel bytes of the last row run from 80 to 94, well inside a byte. Padding up to the stride
    // is filled as well.
    for (KUInt32 y = 0; y < 3; ++y)
        for (KUInt32 i = 0; i < image->Stride; ++i) image.Row(y)[i] = KByte(y * 40 + i);
}

TEST(ImageFormatIo, SaveToMemoryFileAndStreamGiveTheSameBytes) {
    Image image;
    MakeImage(image);
    HKImageFormat bmp = FormatAt(0);
    void *buffer = nullptr;
    KSizeType size = 0;
    ASSERT_EQ(0, KImageFormatSaveImageToMemory(bmp, image.Handle, &buffer, &size));
    // Copied into a vector so that the library's buffer can be released at once and the bytes
    // remain as the reference for the file and the stream.
    const std::vector<uint8_t> memory(static_cast<uint8_t *>(buffer), static_cast<uint8_t *>(buffer) + size);
    KFree(buffer);
    const std::string path = TempPath("same.bmp");
    // With a null format the writer is chosen from the ".bmp" in the name. The result must equal
    // the save through the explicit handle above.
    ASSERT_EQ(0, KImageSaveToFileA(image.Handle, path.c_str(), nullptr));
    EXPECT_EQ(memory, ReadBytes(path));
    HKStream stream = nullptr;
    ASSERT_EQ(0, KMemoryStreamCreate(&stream));
    ASSERT_EQ(0, KImageFormatSaveImagesToStream(bmp, 1, &image.Handle, stream));
    HKImage images[2] = {image.Handle, image.Handle};
    // Both refused calls go to the stream that already holds the good save. The comparison below
    // therefore also shows that a refused save adds nothing to the stream.
    EXPECT_EQ(KE_NotSupported, KImageFormatSaveImagesToStream(bmp, 2, images, stream));
    EXPECT_EQ(KE_ArgumentOutOfRange, KImageFormatSaveImagesToStream(bmp, 0, images, stream));
    void *streamed = nullptr;
    KSizeType streamedSize = 0;
    // Detaching hands the buffer to the caller, so it is freed with KFree separately from the
    // stream object.
    ASSERT_EQ(0, KMemoryStreamDetachBuffer(stream, &streamed, &streamedSize));
    EXPECT_EQ(memory, std::vector<uint8_t>(static_cast<uint8_t *>(streamed), static_cast<uint8_t *>(streamed) + streamedSize));
    KFree(streamed);
    KObjectFree(stream);

    // Loading it back through every door gives the same pixels.
    Image fromFile, fromMemory, byName, fromStream;
    ASSERT_EQ(0, KImageFormatLoadImageFromFileA(bmp, path.c_str(), fromFile.Out()));
    ASSERT_EQ(0, KImageFormatLoadImageFromMemory(bmp, memory.data(), KSizeType(memory.size()), fromMemory.Out()));
    // Widens byte by byte, which is correct only for an ASCII path. The names used with it here
    // are plain ASCII.
    const std::wstring widePath(path.begin(), path.end());
    ASSERT_EQ(0, KImageCreateFromFileW(widePath.c_str(), nullptr, byName.Out()));
    ASSERT_EQ(0, KMemoryStreamCreateFromBuffer(memory.data(), KSizeType(memory.size()), &stream));
    ASSERT_EQ(0, KImageFormatLoadImageFromStream(bmp, stream, fromStream.Out()));
    // Loading from a stream borrows it: the stream must still be open afterwards, and the test
    // frees it itself.
    KBool open = 0;
    EXPECT_EQ(0, KStreamIsOpen(stream, &open));
    EXPECT_EQ(1, open);
    KObjectFree(stream);
    for (const Image *loaded : {&fromFile, &fromMemory, &byName, &fromStream})
        EXPECT_EQ(RawRows(image), RawRows(*loaded));
    std::remove(path.c_str());
}

// Every save through a format (one image or an array, to a stream, memory, a
// wide or narrow file name, or by name) writes the same bytes and makes the
// same checks in the same order.
TEST(ImageFormatIo, EverySaveFormWritesTheSameBytesAndMakesTheSameChecks) {
    Image image;
    MakeImage(image);
    const HKImageFormat bmp = FormatAt(0);
    const std::string path = TempPath("form.bmp");
    const std::wstring widePath(path.begin(), path.end());
    using Save = std::function<KResult(HKImageFormat, KInt32, const HKImage *, std::vector<uint8_t> &)>;
    // Adapts a save to a file to the common Save signature. The old file is removed first, so the
    // bytes read back come from this call and not from an earlier form that used the same path.
    auto viaFile = [&](auto save) {
        return [&path, save](HKImageFormat format, KInt32 count, const HKImage *images, std::vector<uint8_t> &out) {
            std::remove(path.c_str());
            const KResult r = save(format, count, images);
            out = ReadBytes(path);
            return r;
        };
    };
    // Adapts a save to memory. When a refused save leaves the buffer null, the output vector keeps
    // its former content, so its bytes mean something only after a success.
    auto viaMemory = [](auto save) {
        return [save](HKImageFormat format, KInt32 count, const HKImage *images, std::vector<uint8_t> &out) {
            void *buffer = nullptr;
            KSizeType size = 0;
            const KResult r = save(format, count, images, &buffer, &size);
            if (buffer) out.assign(static_cast<uint8_t *>(buffer), static_cast<uint8_t *>(buffer) + size);
            KFree(buffer);
            return r;
        };
    };
    // Adapts a save to a stream. Each run gets a new stream, so its content is the output of one
    // call. The buffer is detached before the stream is freed and then has to be freed on its own.
    auto viaStream = [](auto save) {
        return [save](HKImageFormat format, KInt32 count, const HKImage *images, std::vector<uint8_t> &out) {
            HKStream stream = nullptr;
            EXPECT_EQ(0, KMemoryStreamCreate(&stream));
            const KResult r = save(format, count, images, stream);
            void *buffer = nullptr;
            KSizeType size = 0;
            EXPECT_EQ(0, KMemoryStreamDetachBuffer(stream, &buffer, &size));
            out.assign(static_cast<uint8_t *>(buffer), static_cast<uint8_t *>(buffer) + size);
            KFree(buffer);
            KObjectFree(stream);
            return r;
        };
    };
    const struct {
        const char *Name;
        bool Several;  // takes the count and the array
        Save Run;
    } forms[] = {
        {"one to stream", false, viaStream([](HKImageFormat f, KInt32, const HKImage *i, HKStream s) {
             // The one-image forms ignore the count and pass the first element. A pointer to a
             // null handle therefore reaches the library as a null image.
             return KImageFormatSaveImageToStream(f, i ? i[0] : nullptr, s);
         })},
        {"one to memory", false, viaMemory([](HKImageFormat f, KInt32, const HKImage *i, void **b, KSizeType *s) {
             return KImageFormatSaveImageToMemory(f, i ? i[0] : nullptr, b, s);
         })},
        {"one to file W", false, viaFile([&](HKImageFormat f, KInt32, const HKImage *i) {
             return KImageFormatSaveImageToFileW(f, i ? i[0] : nullptr, widePath.c_str());
         })},
        {"one to file A", false, viaFile([&](HKImageFormat f, KInt32, const HKImage *i) {
             return KImageFormatSaveImageToFileA(f, i ? i[0] : nullptr, path.c_str());
         })},
        {"by name W", false, viaFile([&](HKImageFormat f, KInt32, const HKImage *i) {
             // The by-name calls take the format last and accept null for it. Here the format is
             // passed on so that they go through the same checks as the others.
             return KImageSaveToFileW(i ? i[0] : nullptr, widePath.c_str(), f);
         })},
        {"by name A", false, viaFile([&](HKImageFormat f, KInt32, const HKImage *i) {
             return KImageSaveToFileA(i ? i[0] : nullptr, path.c_str(), f);
         })},
        {"array to stream", true, viaStream(KImageFormatSaveImagesToStream)},
        {"array to memory", true, viaMemory(KImageFormatSaveImagesToMemory)},
        {"array to file W", true, viaFile([&](HKImageFormat f, KInt32 n, const HKImage *i) {
             return KImageFormatSaveImagesToFileW(f, n, i, widePath.c_str());
         })},
        {"array to file A", true, viaFile([&](HKImageFormat f, KInt32 n, const HKImage *i) {
             return KImageFormatSaveImagesToFileA(f, n, i, path.c_str());
         })},
    };
    std::vector<uint8_t> reference;
    ASSERT_EQ(0, forms[0].Run(bmp, 1, &image.Handle, reference));
    // Without this, forms that all wrote nothing would compare equal and the test would pass.
    ASSERT_FALSE(reference.empty());
    Image unspecified;  // no colour layout: BMP's can-save refuses it
    ASSERT_EQ(0, KImageCreate(0x303000u, 2, 2, 0, 0, 0, unspecified.Out()));
    const HKImage nullImage = nullptr;
    const HKImage two[2] = {image.Handle, image.Handle};
    for (const auto &form : forms) {
        SCOPED_TRACE(form.Name);
        std::vector<uint8_t> bytes;
        // Has to succeed before the refusals mean anything: it shows that the form works with good
        // arguments. The vector is reused below, but after a refusal only the result code is
        // looked at.
        ASSERT_EQ(0, form.Run(bmp, 1, &image.Handle, bytes));
        EXPECT_EQ(reference, bytes);
        EXPECT_EQ(KE_NotSupported, form.Run(bmp, 1, &unspecified.Handle, bytes));
        EXPECT_EQ(KE_NotSupported, form.Run(FormatAt(1), 1, &image.Handle, bytes));  // TIFF writes nothing
        if (form.Several) {
            // The order of checks shows in the codes. A count of 0 with a null array reports the
            // count, and only a count of 1 lets the null array be noticed. A null element inside a
            // good array is KE_Argument.
            EXPECT_EQ(KE_ArgumentOutOfRange, form.Run(bmp, 0, nullptr, bytes));
            EXPECT_EQ(KE_ArgumentNull, form.Run(bmp, 1, nullptr, bytes));
            EXPECT_EQ(KE_Argument, form.Run(bmp, 1, &nullImage, bytes));
            EXPECT_EQ(KE_NotSupported, form.Run(bmp, 2, two, bytes));
        } else {
            // The same null handle gives KE_ArgumentNull here, because in the one-image forms it
            // is itself the argument and not an element of an array.
            EXPECT_EQ(KE_ArgumentNull, form.Run(bmp, 1, &nullImage, bytes));
        }
        // A format handle of the wrong type is named in the record.
        EXPECT_TRUE(IsFailure(form.Run(reinterpret_cast<HKImageFormat>(image.Handle), 1, &image.Handle, bytes),
                              KE_Argument, L"hImageFormat type is not the one that is expected", L"hImageFormat"));
    }
    std::remove(path.c_str());
}

// Every load and open through a format or by name, wide or narrow, reads the
// same image.
TEST(ImageFormatIo, EveryLoadFormReadsTheSameImage) {
    Image image;
    MakeImage(image);
    const std::string path = TempPath("load.bmp");
    const std::wstring widePath(path.begin(), path.end());
    ASSERT_EQ(0, KImageSaveToFileA(image.Handle, path.c_str(), nullptr));
    const HKImageFormat bmp = FormatAt(0);
    // Reads the first image and frees the file at once. The pixels are compared much later, so an
    // image must not depend on the file it was read from.
    auto firstOf = [](HKImageFile file, Image &out) {
        EXPECT_EQ(0, KImageFileReadImage(file, out.Out()));
        KObjectFree(file);
    };
    // One slot per entry point: four direct loads, then four opens followed by a read. In each
    // group two calls are given the BMP handle by the format functions, and of the two by-name
    // calls one selects from the extension and the other is told the format.
    Image loaded[8];
    HKImageFile file = nullptr;
    ASSERT_EQ(0, KImageFormatLoadImageFromFileW(bmp, widePath.c_str(), loaded[0].Out()));
    ASSERT_EQ(0, KImageFormatLoadImageFromFileA(bmp, path.c_str(), loaded[1].Out()));
    ASSERT_EQ(0, KImageCreateFromFileW(widePath.c_str(), nullptr, loaded[2].Out()));
    ASSERT_EQ(0, KImageCreateFromFileA(path.c_str(), bmp, loaded[3].Out()));
    ASSERT_EQ(0, KImageFormatOpenFileFromFileW(bmp, widePath.c_str(), &file));
    firstOf(file, loaded[4]);
    ASSERT_EQ(0, KImageFormatOpenFileFromFileA(bmp, path.c_str(), &file));
    firstOf(file, loaded[5]);
    ASSERT_EQ(0, KImageFileOpenFromFileW(widePath.c_str(), nullptr, &file));
    firstOf(file, loaded[6]);
    ASSERT_EQ(0, KImageFileOpenFromFileA(path.c_str(), bmp, &file));
    firstOf(file, loaded[7]);
    for (const Image &one : loaded) EXPECT_EQ(RawRows(image), RawRows(one));

    // The load forms check the out-argument first (-10), then the format.
    for (auto load : {+[](HKImageFormat f, const std::string &p, HKImage *out) {
                          // The leading plus turns each lambda into a plain function pointer. Both
                          // then have the same type, which the braced list of the loop needs.
                          return KImageFormatLoadImageFromFileA(f, p.c_str(), out);
                      },
                      +[](HKImageFormat f, const std::string &p, HKImage *out) {
                          const std::wstring w(p.begin(), p.end());
                          return KImageFormatLoadImageFromFileW(f, w.c_str(), out);
                      }}) {
        // Format and out-argument are both null, and KE_Argument shows that the out-argument is
        // refused first. With a valid one, the next call gets as far as the format and names it.
        EXPECT_EQ(KE_Argument, load(nullptr, path, nullptr));
        Image none;
        EXPECT_TRUE(IsFailure(load(nullptr, path, none.Out()), KE_ArgumentNull, L"hImageFormat is NULL",
                              L"hImageFormat"));
        EXPECT_EQ(KE_FileNotFound, load(bmp, TempPath("missing.bmp"), none.Out()));
    }
    std::remove(path.c_str());
}

// A narrow name is the file system's bytes: one that is not UTF-8 (Latin-1,
// as archives from older systems carry) is saved, loaded and opened by name
// under a UTF-8 locale and under the C locale alike.
TEST(ImageFormatIo, NarrowNamesThatAreNotUtf8WorkUnderAnyLocale) {
    Image image;
    MakeImage(image);
    // The byte 0xE9 followed by "t" is not valid UTF-8, so a conversion to wide characters and
    // back could fail or change the name.
    const std::string path = TempPath("latin1-\xE9t\xE9.BMP");
    // Puts the process-wide locale back when the test ends, also when an ASSERT leaves early. The
    // name is kept in a string because later setlocale calls may overwrite the text the query
    // returned.
    struct RestoreLocale {
        std::string previous = std::setlocale(LC_CTYPE, nullptr);
        ~RestoreLocale() { std::setlocale(LC_CTYPE, previous.c_str()); }
    } restore;
    for (const char *locale : {"C.UTF-8", "C"}) {
        SCOPED_TRACE(locale);
        ASSERT_NE(nullptr, std::setlocale(LC_CTYPE, locale));
        // Removes the file of the previous locale, so that the existence check and the loads of
        // this pass depend on its own save.
        std::remove(path.c_str());
        HKImageFormat format = nullptr;
        EXPECT_EQ(0, KImageFormatSelectForFileA(path.c_str(), K_IMAGE_FORMAT_SELECT_WRITE, &format));
        EXPECT_EQ(L"BMP", NameOf(format));
        ASSERT_EQ(0, KImageSaveToFileA(image.Handle, path.c_str(), nullptr)) << LastMessage();
        EXPECT_TRUE(FileExists(path));  // under these very bytes
        Image loaded[2];
        ASSERT_EQ(0, KImageCreateFromFileA(path.c_str(), nullptr, loaded[0].Out())) << LastMessage();
        HKImageFile file = nullptr;
        ASSERT_EQ(0, KImageFileOpenFromFileA(path.c_str(), nullptr, &file)) << LastMessage();
        EXPECT_EQ(0, KImageFileReadImage(file, loaded[1].Out()));
        KObjectFree(file);
        for (const Image &one : loaded) EXPECT_EQ(RawRows(image), RawRows(one));
    }
    std::remove(path.c_str());
}

TEST(ImageFormatIo, RefusalsCreateNoFile) {
    Image image;
    MakeImage(image);
    const std::string tif = TempPath("refused.tif");
    // A file left by an earlier run would make the check for absence below fail.
    std::remove(tif.c_str());
    // Two ways to the same refusal: by name no writable format is found for ".tif", and then the
    // TIFF handle is given outright. Neither may create the file, so the check comes before the
    // file is opened for writing.
    EXPECT_EQ(KE_NotSupported, KImageSaveToFileA(image.Handle, tif.c_str(), nullptr));
    EXPECT_EQ(KE_NotSupported, KImageFormatSaveImageToFileA(FormatAt(1), image.Handle, tif.c_str()));
    EXPECT_FALSE(FileExists(tif));
    // The BMP format writes under any name when it is given.
    EXPECT_EQ(0, KImageSaveToFileA(image.Handle, tif.c_str(), FormatAt(0)));
    EXPECT_TRUE(FileExists(tif));
    std::remove(tif.c_str());

    // An image without colour layout: BMP's can-save fails, nothing is made.
    Image unspecified;
    ASSERT_EQ(0, KImageCreate(0x303000u, 2, 2, 0, 0, 0, unspecified.Out()));
    const std::string bmp = TempPath("layout0.bmp");
    std::remove(bmp.c_str());
    EXPECT_EQ(KE_NotSupported, KImageSaveToFileA(unspecified.Handle, bmp.c_str(), nullptr));
    EXPECT_FALSE(FileExists(bmp));
    EXPECT_EQ(KE_ArgumentNull, KImageSaveToFileA(nullptr, bmp.c_str(), nullptr));

    KSizeType size = 0;
    Image none;
    // The format is chosen from the name before the file is opened, so an unknown extension is
    // reported as KE_NotSupported and not as a missing file.
    EXPECT_EQ(KE_NotSupported, KImageCreateFromFileA("picture.gif", nullptr, none.Out()));
    // The address of size just serves as four readable bytes. The null out-argument is refused
    // with KE_Argument, as in the load forms above.
    EXPECT_EQ(KE_Argument, KImageFormatLoadImageFromMemory(FormatAt(0), &size, 4, nullptr));
}

TEST(ImageFiles, SingleImageFormatsReadOnce) {
    const std::vector<uint8_t> bytes = ReadBytes(FixturePath("im_rgb24.bmp"));
    HKImageFile file = nullptr;
    ASSERT_EQ(0, KImageFormatOpenFileFromMemory(FormatAt(0), bytes.data(), KSizeType(bytes.size()), &file));
    HKImageFormat format = nullptr;
    EXPECT_EQ(0, KImageFileGetFormat(file, &format));
    EXPECT_EQ(FormatAt(0), format);
    Image first, second;
    EXPECT_EQ(0, KImageFileReadImage(file, first.Out()));
    EXPECT_NE(nullptr, first.Handle);
    // The end of the images is not an error: the read succeeds and gives a null image. A reading
    // loop has to stop on the null handle, not on the result code.
    EXPECT_EQ(0, KImageFileReadImage(file, second.Out()));
    EXPECT_EQ(nullptr, second.Handle);
    EXPECT_EQ(0, KImageFileClose(file));
    // Closing a closed file succeeds. The object itself lives on until KObjectFree, so it can
    // still be asked whether it is open.
    EXPECT_EQ(0, KImageFileClose(file));
    KBool open = 1;
    EXPECT_EQ(0, KImageFileIsOpen(file, &open));
    EXPECT_EQ(0, open);
    // Reading after the close is an error, unlike reading past the last image, which succeeds with
    // null.
    EXPECT_EQ(KE_InvalidOperation, KImageFileReadImage(file, second.Out()));
    KObjectFree(file);
    EXPECT_TRUE(IsFailure(KImageFileReadImage(nullptr, nullptr), KE_ArgumentNull, L"hImageFile is NULL",
                          L"hImageFile"));

    // A failed first read still uses up the file.
    const uint8_t broken[] = {'B', 'M', 0};
    // Opening a BMP does not parse it: three bytes are enough here, and the damage shows only at
    // the first read. The second read then returns null with success and does not try again.
    ASSERT_EQ(0, KImageFormatOpenFileFromMemory(FormatAt(0), broken, 3, &file));
    EXPECT_EQ(KE_EndOfStream, KImageFileReadImage(file, first.Out()));
    EXPECT_EQ(0, KImageFileReadImage(file, first.Out()));
    EXPECT_EQ(nullptr, first.Handle);
    KObjectFree(file);
}

TEST(ImageFiles, OwnershipOfTheStreamOnFailure) {
    // A damaged TIFF opened by name: the open fails and releases its stream
    // (the sanitizer build would report a leak or a double free).
    const std::string path = TempPath("damaged.tif");
    // A little-endian TIFF header with 43 where a classic TIFF has 42, so the open itself fails
    // with KE_Format.
    WriteBytes(path, {'I', 'I', 43, 0, 8, 0, 0, 0});
    // Starts non-null to show that a failed open sets the handle to null.
    HKImageFile file = reinterpret_cast<HKImageFile>(1);
    EXPECT_EQ(KE_Format, KImageFileOpenFromFileA(path.c_str(), nullptr, &file));
    EXPECT_EQ(nullptr, file);
    Image image;
    EXPECT_EQ(KE_Format, KImageCreateFromFileA(path.c_str(), nullptr, image.Out()));
    std::remove(path.c_str());

    // The caller's stream stays the caller's when the open fails, and passes
    // to the image file when it succeeds.
    const uint8_t header[] = {'I', 'I', 42, 0};
    HKStream stream = nullptr;
    ASSERT_EQ(0, KMemoryStreamCreateFromBuffer(header, 4, &stream));
    // The four bytes end before the offset of the first directory, so the open runs out of data.
    // KTrue offers the stream to the file, but ownership passes only on success, and the test must
    // free the stream itself.
    EXPECT_EQ(KE_EndOfStream, KImageFileOpen(FormatAt(1), stream, KTrue, &file));
    EXPECT_EQ(nullptr, file);
    KObjectFree(stream);
    const std::vector<uint8_t> bmp = ReadBytes(FixturePath("im_pal8.bmp"));
    ASSERT_EQ(0, KMemoryStreamCreateFromBuffer(bmp.data(), KSizeType(bmp.size()), &stream));
    ASSERT_EQ(0, KImageFileOpen(FormatAt(0), stream, KTrue, &file));
    KObjectFree(file);  // frees the stream too
    EXPECT_EQ(KE_ArgumentNull, KImageFileOpen(FormatAt(0), nullptr, KFalse, &file));
    EXPECT_EQ(nullptr, file);
}

TEST(ImageFiles, LoadingAMultiImageFileWithNoImage) {
    // A TIFF whose first IFD has no entries fails; one whose chain is read to
    // its end through the load entry gives null.
    const std::vector<uint8_t> bytes = ReadBytes(FixturePath("t_gray_none.tif"));
    Image image;
    ASSERT_EQ(0, KImageFormatLoadImageFromMemory(FormatAt(1), bytes.data(), KSizeType(bytes.size()), image.Out()));
    EXPECT_EQ(0x301001u, image->PixelFormat);
    HKImageFile file = nullptr;
    ASSERT_EQ(0, KImageFormatOpenFileFromMemory(FormatAt(1), bytes.data(), KSizeType(bytes.size()), &file));
    // The file holds one image. The first read gives it, and the second reaches the end of the
    // chain and succeeds with a null handle.
    EXPECT_EQ(0, KImageFileReadImage(file, image.Out()));
    EXPECT_EQ(0, KImageFileReadImage(file, image.Out()));
    EXPECT_EQ(nullptr, image.Handle);
    KObjectFree(file);
}

}  // namespace
