// The PNG format: saving and loading through the registry and the public
// functions, every pixel format the writer takes, files of an outside writer,
// and failures.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "KPng.h"
#include "codec_test_util.hpp"
#include "last_error.hpp"

namespace {

using ktest::CodecDataPath;
using ktest::Expected;
using ktest::FileBytes;
using ktest::Image;
using ktest::PackedRows;
using ktest::SampleChecksum;
using ktest::TempPath;

// Reports a failed save with EXPECT, since ASSERT cannot be used in a function that returns a
// value. The caller then goes on with whatever the block holds.
std::vector<uint8_t> SaveToMemory(HKImage image, KInt32 level = 9) {
    ktest::Block block;
    EXPECT_EQ(0, KPngSaveImageToMemory(image, level, &block.Data, &block.Size));
    return block.Bytes();
}

// Returns the result code unchecked, so that the same helper serves both the round trips and the
// tests that expect a failure.
KResult LoadFromMemory(const std::vector<uint8_t> &bytes, Image &image) {
    return KPngLoadImageFromMemory(bytes.data(), static_cast<KSizeType>(bytes.size()), image.Out());
}

// The position of a chunk's type in PNG bytes, or npos.
size_t ChunkAt(const std::vector<uint8_t> &bytes, const char *type) {
    // A plain byte search for the four letters that does not walk the chunks, so it finds the
    // first match even inside chunk data. The chunk's data begins 4 bytes after the returned
    // position, and its length field lies 4 bytes before it.
    auto it = std::search(bytes.begin(), bytes.end(), type, type + 4);
    return it == bytes.end() ? std::string::npos : static_cast<size_t>(it - bytes.begin());
}

uint32_t BigEndian32(const std::vector<uint8_t> &bytes, size_t at) {
    // PNG stores its integers with the high byte first. The casts come before the shifts, because
    // a byte of 0x80 or more shifted by 24 would not fit a signed int. The caller must make sure
    // that at + 3 is inside the vector.
    return uint32_t(bytes[at]) << 24 | uint32_t(bytes[at + 1]) << 16 | uint32_t(bytes[at + 2]) << 8 | bytes[at + 3];
}

// The image converted to `format` with the default stride.
std::vector<uint8_t> ConvertedRows(HKImage image, KPixelFormat format) {
    Image converted;
    EXPECT_EQ(0, KImageCreateFromImage(format, 0, image, converted.Out()));
    // A failed conversion yields an empty vector, so the caller's comparison fails instead of
    // reading through a null handle.
    return converted.Handle ? PackedRows(converted.Handle) : std::vector<uint8_t>();
}

TEST(PngFormat, RegistryAndMemoryRoundTrips) {
    // The upper-case name checks that the registry finds the format whatever the case of the
    // extension.
    for (const char *extension : {".png", ".PNG"}) {
        for (uint32_t channels : {1u, 3u}) {
            SCOPED_TRACE(std::string(extension) + (channels == 3 ? " rgb" : " gray"));
            Image source(ktest::MakeSyntheticImage(64, 48, channels, 500, 500));
            const std::string path = TempPath(std::string("image") + extension);
            // No format is named on saving or loading, so the file extension has to lead the
            // registry to PNG on the way out.
            ASSERT_EQ(0, KImageSaveToFileA(source.Handle, path.c_str(), nullptr));
            Image loaded;
            ASSERT_EQ(0, KImageCreateFromFileA(path.c_str(), nullptr, loaded.Out()));
            EXPECT_EQ(source->PixelFormat, loaded->PixelFormat);
            EXPECT_EQ(SampleChecksum(source.Handle), SampleChecksum(loaded.Handle));
            // The file stores whole pixels per metre: 500 dpi becomes 19685, which is 499.999 dpi.
            // The comparison with 500 holds because the reader rounds to two decimals.
            EXPECT_FLOAT_EQ(500.0f, loaded->HorzResolution);
            std::remove(path.c_str());
        }
    }
    // The demo's path: PNG bytes in memory at level 9, and back.
    Image source(ktest::MakeSyntheticImage(80, 60, 1));
    const std::vector<uint8_t> bytes = SaveToMemory(source.Handle, 9);
    // Must stop the test when the save failed, because the next check reads the first eight bytes.
    ASSERT_GT(bytes.size(), 8u);
    EXPECT_EQ((std::vector<uint8_t>{0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'}),
              std::vector<uint8_t>(bytes.begin(), bytes.begin() + 8));
    Image loaded;
    KPngImageInfo info = {};
    ASSERT_EQ(0, KPngLoadImageFromMemoryEx(bytes.data(), static_cast<KSizeType>(bytes.size()), 0, &info,
                                           loaded.Out()));
    EXPECT_EQ(80u, info.Width);
    EXPECT_EQ(60u, info.Height);
    EXPECT_EQ(SampleChecksum(source.Handle), SampleChecksum(loaded.Handle));
    // Another level and Adam7 interlacing read back the same.
    ktest::Block block;
    const KPngInfo interlaced = {1, 1};
    ASSERT_EQ(0, KPngSaveImageToMemoryEx(source.Handle, &interlaced, &block.Data, &block.Size));
    // Interlacing reorders the pixels in the file, so the checksum shows that they are put back in
    // their places.
    ASSERT_EQ(0, LoadFromMemory(block.Bytes(), loaded));
    EXPECT_EQ(SampleChecksum(source.Handle), SampleChecksum(loaded.Handle));
}

TEST(PngFormat, EveryDirectFormatIsWrittenAsItIs) {
    // The fixed seed gives the same pixels on each run, so a failure can be repeated.
    std::mt19937 random(7);
    // The hexadecimal digits of a format hold, from the right, the layout in two digits, then the
    // alpha code, the channel count, the data type and the base-2 logarithm of the bits. 0x304103
    // is thus RGB with straight alpha, 4 channels, unsigned, 8 bits. The last four formats have a
    // further digit in front that makes them indexed.
    for (KPixelFormat format : {0x1001u, 0x101001u, 0x201001u, 0x301001u, 0x401001u, 0x302101u, 0x402101u, 0x303003u,
                                0x403003u, 0x304103u, 0x404103u, 0x1303003u, 0x2303003u, 0x3303003u, 0x4303003u}) {
        SCOPED_TRACE(::testing::Message() << std::hex << format);
        Image source;
        // The odd width of 29 leaves packed rows ending inside a byte: at 1 bit per pixel they
        // fill three bytes and five bits.
        ASSERT_EQ(0, KImageCreate(format, 29, 13, 0, 0, 0, source.Out()));
        ktest::FillRandom(source, random);
        if (K_PIXEL_FORMAT_IS_INDEXED(format)) {
            // Three bytes per entry, and one entry for every index the bit depth can express: 4
            // index bits give 3 << 4 = 48 bytes, or 16 entries. With a full palette no random
            // pixel can point beyond its end.
            std::vector<uint8_t> palette(3u << K_PIXEL_FORMAT_INDEX_BITS(format));
            for (uint8_t &entry : palette) entry = static_cast<uint8_t>(random());
            // The length is counted in entries, not bytes, hence the division by 3.
            ASSERT_EQ(0, KImageSetPalette(source.Handle, palette.data(), KUInt32(palette.size() / 3)));
        }
        const uint64_t before = SampleChecksum(source.Handle);
        Image loaded;
        ASSERT_EQ(0, LoadFromMemory(SaveToMemory(source.Handle), loaded));
        EXPECT_EQ(before, SampleChecksum(source.Handle));  // 16-bit samples are swapped in a copy
        EXPECT_EQ(format, loaded->PixelFormat);
        EXPECT_EQ(PackedRows(source.Handle), PackedRows(loaded.Handle));
        EXPECT_EQ(source->PaletteLength, loaded->PaletteLength);
        // Formats without a palette have a null pointer here, which memcmp must not be given.
        if (source->Palette) {
            EXPECT_EQ(0, std::memcmp(source->Palette, loaded->Palette, 3 * size_t(source->PaletteLength)));
        }
    }
}

TEST(PngFormat, OtherFormatsAreWrittenFromAConvertedCopy) {
    std::mt19937 random(11);
    struct Case {
        const char *Name;
        KPixelFormat Source, Written;
    };
    // Each pair names the stored format and the one the file comes back in. Premultiplied alpha
    // becomes straight, planar becomes interleaved, float and 32-bit gray come down to 16 bits,
    // and an indexed image with 16-bit entries is expanded to plain RGB.
    for (const Case &c : std::vector<Case>{{"premultiplied alpha", 0x304203u, 0x304103u},
                                           {"planar RGB", K_PIXEL_FORMAT_PLANAR_RGB, K_PIXEL_FORMAT_RGB},
                                           {"float gray", 0x521001u, 0x401001u},
                                           {"32-bit gray", 0x501001u, 0x401001u},
                                           {"indexed, 16-bit entries", 0x4403003u, K_PIXEL_FORMAT_RGB}}) {
        SCOPED_TRACE(c.Name);
        Image source;
        ASSERT_EQ(0, KImageCreate(c.Source, 21, 9, 0, 0, 0, source.Out()));
        // Random bytes would make floats that are NaN or far outside 0..1, so a ramp is used
        // instead. It runs from 0 to (20 + 8) / 30, about 0.93.
        if (K_PIXEL_FORMAT_DATA_TYPE(c.Source) == 2) {
            for (KUInt32 y = 0; y < 9; ++y)
                for (KUInt32 x = 0; x < 21; ++x) reinterpret_cast<float *>(source.Row(y))[x] = float(x + y) / 30.0f;
        } else {
            ktest::FillRandom(source, random);
        }
        const KPixelFormat written = c.Written;
        Image loaded;
        ASSERT_EQ(0, LoadFromMemory(SaveToMemory(source.Handle), loaded));
        EXPECT_EQ(written, loaded->PixelFormat);
        // The reference is the library's own conversion, so this checks that the writer converts
        // in the same way, not that the conversion itself is right.
        EXPECT_EQ(ConvertedRows(source.Handle, written), PackedRows(loaded.Handle));
    }

    // A value range other than the natural one.
    Image ranged;
    // With the range 10..200 a sample of 105 lies halfway, so the converted image holds a
    // different number for it. Writing the stored samples unchanged would therefore fail the
    // comparison below.
    const KByte low = 10, high = 200;
    ASSERT_EQ(0, KImageCreateEx(K_PIXEL_FORMAT_GRAYSCALE, &low, &high, nullptr, 0, 16, 4, 0, 0, 0, ranged.Out()));
    ktest::FillRandom(ranged, random);
    Image loaded;
    ASSERT_EQ(0, LoadFromMemory(SaveToMemory(ranged.Handle), loaded));
    EXPECT_EQ(ConvertedRows(ranged.Handle, K_PIXEL_FORMAT_GRAYSCALE), PackedRows(loaded.Handle));

    // An indexed image whose palette carries alpha: colour type 7, refused.
    Image alphaPalette;
    ASSERT_EQ(0, KImageCreate(0x4304103u, 8, 8, 0, 0, 0, alphaPalette.Out()));
    ktest::Block block;
    EXPECT_TRUE(ktest::IsFailure(KPngSaveImageToMemory(alphaPalette.Handle, 6, &block.Data, &block.Size), KE_Failed,
                                 L"Invalid IHDR data"));
    // A failed save leaves the caller's pointer null, so there is no partial output to free.
    EXPECT_EQ(nullptr, block.Data);
}

TEST(PngFormat, ResolutionsInPixelsPerMetre) {
    // The stored number is dpi / 0.0254, rounded: 72 dpi gives 2834.6 and so 2835. Read back that
    // is 72.009 dpi, which the reader rounds to 72.01. If one of the two resolutions is 0 no chunk
    // is written, and both come back as 0.
    struct Case {
        float Horz, Vert;
        uint32_t Stored;  // 0: no pHYs chunk
        float Read;
    };
    for (const Case &c : std::vector<Case>{{300, 300, 11811, 300.0f}, {72, 72, 2835, 72.01f}, {0, 0, 0, 0.0f},
                                           {300, 0, 0, 0.0f}}) {
        SCOPED_TRACE(c.Horz);
        Image source(ktest::MakeSyntheticImage(16, 8, 1, c.Horz, c.Vert));
        const std::vector<uint8_t> bytes = SaveToMemory(source.Handle);
        const size_t phys = ChunkAt(bytes, "pHYs");
        if (c.Stored == 0) {
            EXPECT_EQ(std::string::npos, phys);
        } else {
            // Must stop the test when the chunk is missing, since the offsets below would be
            // computed from npos.
            ASSERT_NE(std::string::npos, phys);
            // The position is that of the chunk type. The horizontal value follows at 4, the
            // vertical one at 8 and the unit byte at 12.
            EXPECT_EQ(c.Stored, BigEndian32(bytes, phys + 4));
            EXPECT_EQ(c.Stored, BigEndian32(bytes, phys + 8));
            EXPECT_EQ(1, bytes[phys + 12]);  // metre
        }
        Image loaded;
        ASSERT_EQ(0, LoadFromMemory(bytes, loaded));
        EXPECT_FLOAT_EQ(c.Read, loaded->HorzResolution);
        EXPECT_FLOAT_EQ(c.Read, loaded->VertResolution);
    }
}

TEST(PngFormat, FilesOfAnOutsideWriter) {
    struct Case {
        const char *Name;
        KPixelFormat Format;
        // For the palette image the checksum is taken over the colours the pixels stand for, so it
        // does not depend on how the entries are ordered.
        bool AsRgb;  // compare the palette colours of the pixels
    };
    for (const Case &c : std::vector<Case>{{"im_gray1.png", 0x1001u, false},
                                           {"im_gray2.png", 0x101001u, false},
                                           {"im_gray4.png", 0x201001u, false},
                                           {"im_gray8.png", 0x301001u, false},
                                           {"im_gray16.png", 0x401001u, false},
                                           {"im_graya8.png", 0x302101u, false},
                                           {"im_rgb8.png", 0x303003u, false},
                                           {"im_rgb8_adam7.png", 0x303003u, false},
                                           {"im_rgb16.png", 0x403003u, false},
                                           {"im_rgba8.png", 0x304103u, false},
                                           {"im_palette.png", 0x3303003u, true},
                                           {"im_gray8_300dpi.png", 0x301001u, false}}) {
        SCOPED_TRACE(c.Name);
        Image image;
        // Loads through the registry, so these files also test how the format is recognised, not
        // just the decoder.
        ASSERT_EQ(0, KImageCreateFromFileA(CodecDataPath(c.Name).c_str(), nullptr, image.Out()));
        EXPECT_EQ(c.Format, image->PixelFormat);
        // The test files share one size. The odd width makes the packed gray rows end inside a
        // byte.
        EXPECT_EQ(37u, image->Width);
        EXPECT_EQ(19u, image->Height);
        const std::vector<uint8_t> samples = c.AsRgb ? ktest::RgbSamples(image.Handle) : PackedRows(image.Handle);
        EXPECT_EQ(Expected(c.Name), ktest::Hex(ktest::Fnv1a64(samples.data(), samples.size())));
        // The file name decides the expected resolution: 300 for the one with 300dpi in it, 0 for
        // those that carry none.
        EXPECT_FLOAT_EQ(std::string(c.Name).find("300dpi") != std::string::npos ? 300.0f : 0.0f,
                        image->HorzResolution);
    }
}

TEST(PngFormat, OurFilesAreReadAlikeByAnOutsideDecoder) {
    struct Case {
        const char *Name;
        // A plain function pointer is enough because the lambdas capture nothing. The caller takes
        // over the returned handle.
        HKImage (*Make)();
    };
    const std::vector<Case> cases = {
        {"our_gray8.png", [] { return ktest::MakeSyntheticImage(64, 48, 1, 500, 500); }},
        {"our_rgb8.png", [] { return ktest::MakeSyntheticImage(40, 30, 3, 300, 300); }},
        {"our_gray16.png", [] {
             // The creation result is not looked at here. A handle that stays null is caught by
             // the caller's ASSERT_NE.
             HKImage image = nullptr;
             KImageCreate(K_PIXEL_FORMAT_GRAYSCALE_16, 33, 21, 0, 0, 0, &image);
             const KImage *fields = reinterpret_cast<const KImage *>(image);
             // Stride counts bytes, so the row offset is added to a byte pointer before the cast
             // to 16-bit samples. The high and low byte of a sample come from different channels
             // of the pattern, so swapped bytes would change the checksum.
             for (KUInt32 y = 0; y < 21; ++y)
                 for (KUInt32 x = 0; x < 33; ++x)
                     reinterpret_cast<KUInt16 *>(static_cast<KByte *>(fields->Planes[0]) + y * fields->Stride)[x] =
                         KUInt16(ktest::SyntheticSample(x, y, 0) << 8 | ktest::SyntheticSample(x, y, 1));
             return image;
         }}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.Name);
        Image source(c.Make());
        ASSERT_NE(nullptr, source.Handle);
        // ImageMagick read the committed file (made by this writer) as the source.
        EXPECT_EQ(Expected(std::string(c.Name) + ".judge"), ktest::Hex(SampleChecksum(source.Handle)));
        Image committed;
        ASSERT_EQ(0, KPngLoadImageFromFileA(CodecDataPath(c.Name).c_str(), committed.Out()));
        EXPECT_EQ(SampleChecksum(source.Handle), SampleChecksum(committed.Handle));
        // The fresh file is compared by its decoded samples, not by its bytes, so another
        // compression of the same pixels still passes.
        Image current;
        ASSERT_EQ(0, LoadFromMemory(SaveToMemory(source.Handle), current));
        EXPECT_EQ(SampleChecksum(source.Handle), SampleChecksum(current.Handle));
    }
}

TEST(PngFormat, CorruptTruncatedAndEmptyInput) {
    Image source(ktest::MakeSyntheticImage(64, 48, 3));
    const std::vector<uint8_t> good = SaveToMemory(source.Handle);
    Image image;
    // A valid pointer with size 0 is reported as truncated data, not as a bad argument.
    EXPECT_TRUE(ktest::IsFailure(KPngLoadImageFromMemory(good.data(), 0, image.Out()), KE_Failed,
                                 L"Unexpected end of PNG data"));
    // The cuts fall inside the 8-byte signature, shortly after the header chunk (which ends at
    // byte 33), in the middle, and 13 bytes before the end. The last one removes the 12-byte IEND
    // chunk and one byte of the checksum before it.
    for (size_t cut : {size_t(4), size_t(40), good.size() / 2, good.size() - 13}) {
        std::vector<uint8_t> truncated(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(cut));
        EXPECT_TRUE(ktest::IsFailure(LoadFromMemory(truncated, image), KE_Failed, L"Unexpected end of PNG data")) << cut;
        EXPECT_EQ(nullptr, image.Handle);
    }
    std::vector<uint8_t> notPng(200, 0x42);
    EXPECT_EQ(KE_Failed, LoadFromMemory(notPng, image));
    // Changes one byte at a time, at every third position. The XOR value is not zero, so the byte
    // does differ. Some changes may still load, so the test accepts success or one of the listed
    // codes; the point is that damaged input ends in an orderly result.
    for (size_t i = 0; i < good.size(); i += 3) {
        std::vector<uint8_t> spoiled = good;
        spoiled[i] ^= 0x5A;
        const KResult r = LoadFromMemory(spoiled, image);
        EXPECT_TRUE(r == 0 || r == KE_Failed || r == KE_Format || r == KE_ArgumentOutOfRange) << i << ": " << r;
    }
}

TEST(PngFormat, HeaderOnlyReadsAndImageFiles) {
    Image source(ktest::MakeSyntheticImage(31, 17, 1));
    const std::vector<uint8_t> bytes = SaveToMemory(source.Handle);
    KPngImageInfo info = {};
    ASSERT_EQ(0, KPngReadInfoFromMemory(bytes.data(), static_cast<KSizeType>(bytes.size()), 0, &info));
    EXPECT_EQ(31u, info.Width);
    EXPECT_EQ(17u, info.Height);
    EXPECT_EQ(KE_ArgumentNull, KPngReadInfoFromMemory(bytes.data(), static_cast<KSizeType>(bytes.size()), 0, nullptr));
    // The image data is not read.
    const size_t idat = ChunkAt(bytes, "IDAT");
    ASSERT_NE(std::string::npos, idat);
    // The data ends right after the letters IDAT, so a reader that touched the compressed pixels
    // would run out of input.
    ASSERT_EQ(0, KPngReadInfoFromMemory(bytes.data(), static_cast<KSizeType>(idat + 4), 0, &info));

    HKImageFormat png = nullptr, jpeg = nullptr;
    ASSERT_EQ(0, KImageFormatGetPng(&png));
    ASSERT_EQ(0, KImageFormatGetJpeg(&jpeg));
    HKImageFile file = nullptr;
    ASSERT_EQ(0, KImageFormatOpenFileFromMemory(png, bytes.data(), static_cast<KSizeType>(bytes.size()), &file));
    Image first, second;
    ASSERT_EQ(0, KPngImageFileReadImage(file, 0, &info, first.Out()));
    EXPECT_EQ(SampleChecksum(source.Handle), SampleChecksum(first.Handle));
    // A second read succeeds but hands out a null image. The end of the file is signalled by the
    // missing handle, not by an error code.
    ASSERT_EQ(0, KPngImageFileReadImage(file, 0, &info, second.Out()));
    EXPECT_EQ(nullptr, second.Handle);
    // Starts as true, so the false below must have been written by the call.
    KBool found = KTrue;
    ASSERT_EQ(0, KPngImageFileReadInfo(file, 0, &info, &found));
    EXPECT_FALSE(found);
    ASSERT_EQ(0, KImageFileClose(file));
    // Closing does not free the object: the handle can still be passed in and answers with an
    // error until KObjectFree releases it.
    EXPECT_EQ(KE_InvalidOperation, KPngImageFileReadInfo(file, 0, &info, &found));
    KObjectFree(file);
    // Opening PNG bytes under the JPEG format succeeds, so the content is not checked at this
    // point. The PNG function then refuses the file because it belongs to another format.
    ASSERT_EQ(0, KImageFormatOpenFileFromMemory(jpeg, bytes.data(), static_cast<KSizeType>(bytes.size()), &file));
    EXPECT_EQ(KE_Argument, KPngImageFileReadInfo(file, 0, &info, &found));
    // The file is still the JPEG one, so this code shows that the null argument is checked before
    // the file's format.
    EXPECT_EQ(KE_ArgumentNull, KPngImageFileReadInfo(file, 0, nullptr, &found));
    KObjectFree(file);
}

TEST(PngFormat, ChecksAndFailures) {
    Image gray(ktest::MakeSyntheticImage(16, 16, 1));
    KPngInfo info = {};
    ASSERT_EQ(0, KPngGetDefaultInfo(gray.Handle, &info));
    EXPECT_EQ(0, info.Interlace);
    EXPECT_EQ(6, info.CompressionLevel);
    EXPECT_EQ(KE_ArgumentNull, KPngGetDefaultInfo(gray.Handle, nullptr));

    KBool compatible = KFalse;
    // Null settings are accepted here, while KPngIsImageCompatible below refuses them.
    ASSERT_EQ(0, KPngFormatCanSaveImage(gray.Handle, nullptr, &compatible));
    EXPECT_TRUE(compatible);
    Image noLayout;
    // The two lowest digits are 0, so the format has two 8-bit channels but no layout that says
    // what they mean.
    ASSERT_EQ(0, KImageCreate(0x302000, 8, 8, 0, 0, 0, noLayout.Out()));
    // Reset because the call above left it true. It must still be false after the failing call.
    compatible = KFalse;
    EXPECT_TRUE(ktest::IsFailure(KPngFormatCanSaveImage(noLayout.Handle, nullptr, &compatible), KE_NotSupported,
                                 L"Operation is not supported"));
    EXPECT_FALSE(compatible);
    ktest::Block block;
    EXPECT_EQ(KE_NotSupported, KPngSaveImageToMemory(noLayout.Handle, 6, &block.Data, &block.Size));
    EXPECT_EQ(KE_ArgumentNull, KPngIsImageCompatible(gray.Handle, nullptr, &compatible));

    // A compression level zlib refuses.
    EXPECT_EQ(KE_Failed, KPngSaveImageToMemory(gray.Handle, 42, &block.Data, &block.Size));
    EXPECT_EQ(nullptr, block.Data);

    EXPECT_EQ(KE_ArgumentNull, KPngSaveImageToMemory(gray.Handle, 9, nullptr, &block.Size));
    EXPECT_EQ(KE_ArgumentNull, KPngSaveImageToMemory(nullptr, 9, &block.Data, &block.Size));
    EXPECT_EQ(KE_ArgumentNull, KPngSaveImageToStream(gray.Handle, 9, nullptr));
    EXPECT_EQ(KE_ArgumentNull, KPngLoadImageFromStream(nullptr, nullptr));

    // A stream that refuses writes: a PNG library error, -1 with the write
    // callback's message.
    ktest::Stream readOnly;
    std::vector<uint8_t> backing(16);
    ASSERT_EQ(0, KMemoryStreamCreateFromBuffer(backing.data(), 16, readOnly.Out()));
    EXPECT_TRUE(ktest::IsFailure(KPngSaveImageToStream(gray.Handle, 6, readOnly.Handle), KE_Failed,
                                 L"Stream write failed"));
}

TEST(PngFormat, StreamAndFileFunctions) {
    Image source(ktest::MakeSyntheticImage(24, 12, 3, 96, 96));
    ktest::Stream stream;
    ASSERT_EQ(0, KMemoryStreamCreate(stream.Out()));
    // Puts four foreign bytes in front, so that the PNG does not start at position 0. Saving must
    // continue at the current position, and loading must not rewind.
    ASSERT_EQ(0, KStreamWrite(stream.Handle, "head", 4));
    const KPngInfo info = {0, 3};
    ASSERT_EQ(0, KPngSaveImageToStreamEx(source.Handle, &info, stream.Handle));
    const std::vector<uint8_t> written = ktest::StreamBytes(stream.Handle);
    // Loading starts at the current position, so the stream is set to the first byte of the PNG,
    // just past the four-byte prefix.
    ASSERT_EQ(0, KStreamSetPosition(stream.Handle, 4));
    Image loaded;
    ASSERT_EQ(0, KPngLoadImageFromStream(stream.Handle, loaded.Out()));
    EXPECT_EQ(SampleChecksum(source.Handle), SampleChecksum(loaded.Handle));
    // Saving must leave what stood before its starting position untouched.
    EXPECT_EQ(std::string("head"), std::string(written.begin(), written.begin() + 4));

    const std::string narrow = TempPath("image.png");
    // Widens the path one char at a time, which is right for plain ASCII paths only.
    const std::wstring wide(narrow.begin(), narrow.end());
    ASSERT_EQ(0, KPngSaveImageToFileW(source.Handle, 9, wide.c_str()));
    KPngImageInfo header = {};
    // The wide and narrow names denote the same file, so what one family of functions wrote is
    // read by the other.
    ASSERT_EQ(0, KPngReadInfoFromFileA(narrow.c_str(), 0, &header));
    EXPECT_EQ(24u, header.Width);
    ASSERT_EQ(0, KPngReadInfoFromFileW(wide.c_str(), 0, &header));
    ASSERT_EQ(0, KPngLoadImageFromFileExW(wide.c_str(), 0, &header, loaded.Out()));
    EXPECT_EQ(SampleChecksum(source.Handle), SampleChecksum(loaded.Handle));
    // Saves over the existing file with other settings. The load that follows shows that the
    // replaced file is complete.
    ASSERT_EQ(0, KPngSaveImageToFileExA(source.Handle, &info, narrow.c_str()));
    ASSERT_EQ(0, KPngLoadImageFromFileA(narrow.c_str(), loaded.Out()));
    EXPECT_EQ(SampleChecksum(source.Handle), SampleChecksum(loaded.Handle));
    // A missing file has its own code, distinct from the KE_Failed given for bytes that cannot be
    // decoded.
    EXPECT_EQ(KE_FileNotFound, KPngLoadImageFromFileA(TempPath("missing.png").c_str(), loaded.Out()));
    std::remove(narrow.c_str());
}

}  // namespace
