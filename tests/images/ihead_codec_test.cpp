// The NIST IHead format: the header written byte by byte, round trips through
// the registry and the public functions, hand-built headers and code-6
// streams, real NIST files, and the refusals.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "KIHead.h"
#include "codec_test_util.hpp"
#include "fault_injection.hpp"
#include "last_error.hpp"

namespace {

using ktest::FileBytes;
using ktest::Image;
using ktest::PackedRows;
using ktest::SampleChecksum;
using ktest::TempPath;

// A header built field by field; every field starts as the writer's.
struct Header {
    // Values are kept as text because the format stores numbers as digits. An empty string becomes
    // a field of zero bytes, which is how a test leaves a value out. The size 288 does not count
    // the size field's own 8 bytes, so the whole header takes 296.
    std::string Size = "288", Id, Created, Width = "4", Height = "3", Depth = "8", Density, Compress, CompLen,
                Align = "8", UnitSize = "8", SigBit = "0", ByteOrder = "0", PixOffset, WhitePix = "255",
                IsSigned = "0", RmCm = "0", TbBt = "0", LrRl = "0", Parent, ParX, ParY;

    // Emits the fields in file order with no gaps, so the offset of a field is the sum of the
    // sizes before it. Reordering a call here shifts what follows and breaks the fixed offsets
    // used by the tests, such as 138 for the density.
    std::vector<uint8_t> Bytes() const {
        std::vector<uint8_t> bytes;
        // Pads short text with zero bytes up to the field size and drops what does not fit. A
        // one-byte flag such as "0" therefore fills its field completely and has no terminating
        // zero.
        auto field = [&bytes](const std::string &text, size_t size) {
            for (size_t i = 0; i < size; ++i) bytes.push_back(i < text.size() ? uint8_t(text[i]) : 0);
        };
        // The three fields take 8 + 80 + 26 = 114 bytes, so the width starts at offset 114.
        field(Size, 8), field(Id, 80), field(Created, 26);
        // Eight numbers of 8 bytes run from offset 114 to 178. The density is the fourth of them:
        // 114 + 3 * 8 = 138.
        for (const std::string *number : {&Width, &Height, &Depth, &Density, &Compress, &CompLen, &Align, &UnitSize})
            field(*number, 8);
        // These take offsets 178, 179, 180 and 188; the first two are single characters, not
        // 8-byte numbers.
        field(SigBit, 1), field(ByteOrder, 1), field(PixOffset, 8), field(WhitePix, 8);
        // Four one-character flags at offsets 196 to 199, which puts the parent text at offset
        // 200.
        for (const std::string *flag : {&IsSigned, &RmCm, &TbBt, &LrRl}) field(*flag, 1);
        // The last 96 bytes bring the header to 296, where the pixels or the compressed block
        // begin.
        field(Parent, 80), field(ParX, 8), field(ParY, 8);
        return bytes;
    }
};

// The first vector is taken by value, so the caller's header or pixel bytes stay unchanged and a
// temporary can be passed directly.
std::vector<uint8_t> Concat(std::vector<uint8_t> a, const std::vector<uint8_t> &b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Returns the result code instead of asserting on it, so that the same helper serves both the
// loads that must succeed and the refusals. The header info is optional; a caller that asks for it
// has to release its texts with KIHeadFreeHeader.
KResult Load(const std::vector<uint8_t> &bytes, Image &image, KIHeadImageInfo *info = nullptr) {
    return KIHeadLoadImageFromMemoryEx(bytes.data(), KSizeType(bytes.size()), 0, info, image.Out());
}

// Uses EXPECT because a gtest ASSERT can't be used in a function that returns a value. A failed
// save is recorded here, and the size checks in the callers then stop the test.
std::vector<uint8_t> Save(HKImage image) {
    ktest::Block block;
    EXPECT_EQ(0, KIHeadSaveImageToMemory(image, &block.Data, &block.Size));
    return block.Bytes();
}

// Keeps the zero padding inside the returned string. Callers that want just the text go through
// c_str(), which ends at the first zero byte. The range must lie inside the vector, as nothing
// checks it here.
std::string Field(const std::vector<uint8_t> &bytes, size_t at, size_t size) {
    return std::string(bytes.begin() + at, bytes.begin() + at + size);
}

// Checks the writer against the independent Header builder first, and then the reader against the
// writer's bytes. A round trip alone would miss a mistake made the same way on both sides.
TEST(IHeadFormat, WritesTheHeaderByteByByteAndReadsItBack) {
    // 500 x 400 at 500 ppi: size field, header and 200,000 pixel bytes.
    Image source(ktest::MakeSyntheticImage(500, 400, 1, 500, 500));
    const std::vector<uint8_t> bytes = Save(source.Handle);
    // An assertion rather than an expectation, because the iterator ranches below reach 296 bytes
    // into the vector.
    ASSERT_EQ(296u + 200000u, bytes.size());
    Header expected;
    // The writer puts the digit "0" for no compression, no compressed length and no pixel offset.
    // That differs from an empty field, so these three can't be left at the defaults of Header.
    expected.Width = "500", expected.Height = "400", expected.Density = "500", expected.Compress = "0",
    expected.CompLen = "0", expected.PixOffset = "0";
    EXPECT_EQ(expected.Bytes(), std::vector<uint8_t>(bytes.begin(), bytes.begin() + 296));
    // The pixels follow the header directly, in packed rows: 500 bytes per row with no padding,
    // since 500 pixels of 8 bits already end on a byte boundary.
    EXPECT_EQ(PackedRows(source.Handle), std::vector<uint8_t>(bytes.begin() + 296, bytes.end()));

    Image loaded;
    KIHeadImageInfo info = {};
    ASSERT_EQ(0, Load(bytes, loaded, &info));
    EXPECT_EQ(KPixelFormat(K_PIXEL_FORMAT_GRAYSCALE), loaded->PixelFormat);
    // Compares samples and not raw memory, so a different stride in the loaded image would not
    // matter.
    EXPECT_EQ(SampleChecksum(source.Handle), SampleChecksum(loaded.Handle));
    EXPECT_EQ(500.0f, loaded->HorzResolution);
    EXPECT_EQ(500.0f, loaded->VertResolution);
    EXPECT_EQ(288, info.HeaderSize);
    EXPECT_EQ(500, info.Width);
    EXPECT_EQ(400, info.Height);
    EXPECT_EQ(255, info.WhitePix);
    ASSERT_NE(nullptr, info.Id);
    // An empty text field is returned as an empty string and not as null; null is what a freed or
    // failed header holds.
    EXPECT_STREQ("", info.Id);
    KIHeadFreeHeader(&info);
    EXPECT_EQ(nullptr, info.Id);
    // Freeing a null header must simply return; the test passes if this call does not crash.
    KIHeadFreeHeader(nullptr);
}

TEST(IHeadFormat, RegistryFilesAndConversions) {
    // An RGB image is written as 8-bit grayscale through the registry.
    Image rgb(ktest::MakeSyntheticImage(33, 17, 3, 300, 300));
    const std::string path = TempPath("image.pct");
    ASSERT_EQ(0, KImageSaveToFileA(rgb.Handle, path.c_str(), nullptr));
    Image loaded;
    ASSERT_EQ(0, KImageCreateFromFileA(path.c_str(), nullptr, loaded.Out()));
    Image gray;
    ASSERT_EQ(0, KImageCreateFromImage(K_PIXEL_FORMAT_GRAYSCALE, 0, rgb.Handle, gray.Out()));
    // The expected pixels come from the library's own conversion to grayscale, so this test does
    // not depend on the channel weights.
    EXPECT_EQ(PackedRows(gray.Handle), PackedRows(loaded.Handle));
    EXPECT_EQ(300.0f, loaded->HorzResolution);

    // Header-only reads of the file, and an image file read once.
    KIHeadImageInfo info = {};
    // Reads the header without creating an image. The texts it returns belong to the caller, hence
    // the free a few lines down.
    ASSERT_EQ(0, KIHeadReadInfoFromFileA(path.c_str(), 0, &info));
    EXPECT_EQ(33, info.Width);
    EXPECT_EQ(300, info.Density);
    KIHeadFreeHeader(&info);
    EXPECT_EQ(KE_ArgumentNull, KIHeadReadInfoFromFileA(path.c_str(), 0, nullptr));
    HKImageFormat format = nullptr;
    ASSERT_EQ(0, KImageFormatGetIHead(&format));
    HKStream fileStream = nullptr;
    ASSERT_EQ(0, KFileStreamOpenReadA(path.c_str(), &fileStream));
    HKImageFile file = nullptr;
    // The stream is handed over with KTrue, and the test afterwards frees the file object but not
    // the stream.
    ASSERT_EQ(0, KImageFileOpen(format, fileStream, KTrue, &file));
    Image first, second;
    EXPECT_EQ(0, KIHeadImageFileReadImage(file, 0, nullptr, first.Out()));
    EXPECT_NE(nullptr, first.Handle);
    // The file holds one image. A second read is not an error: it returns 0 and leaves the handle
    // null, which is how a reading loop learns that there is nothing more.
    EXPECT_EQ(0, KIHeadImageFileReadImage(file, 0, nullptr, second.Out()));
    EXPECT_EQ(nullptr, second.Handle);
    KObjectFree(file);
    // The file object is freed first, because Windows can refuse to delete a file that is still
    // open.
    std::remove(path.c_str());

    // Stream saves and loads at the stream's position.
    ktest::Stream stream;
    ASSERT_EQ(0, KMemoryStreamCreate(stream.Out()));
    ASSERT_EQ(0, KIHeadSaveImageToStream(gray.Handle, stream.Handle));
    // The save leaves the position behind the written bytes, so without this step the load would
    // start at the end and find no header.
    ASSERT_EQ(0, KStreamSetPosition(stream.Handle, 0));
    ASSERT_EQ(0, KIHeadLoadImageFromStream(stream.Handle, loaded.Out()));
    EXPECT_EQ(PackedRows(gray.Handle), PackedRows(loaded.Handle));
}

// The density field has 8 bytes and needs one for the terminating zero, which leaves seven digits.
// So 9999999 is written as it is, 10000000 becomes "0", and 299.6 is rounded to 300 rather than
// cut to 299.
TEST(IHeadFormat, Density) {
    struct Case {
        float Resolution;
        const char *Written;
    } cases[] = {{500, "500"}, {299.6f, "300"}, {0, "0"}, {10000000, "0"}, {9999999, "9999999"}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.Resolution);
        Image source(ktest::MakeSyntheticImage(2, 2, 1, c.Resolution, c.Resolution));
        const std::vector<uint8_t> bytes = Save(source.Handle);
        // 296 header bytes plus 2 * 2 pixels.
        ASSERT_EQ(300u, bytes.size());
        // The c_str() call cuts the field at its first zero byte; comparing the whole 8-byte
        // string with "500" would fail on the padding.
        EXPECT_EQ(std::string(c.Written), Field(bytes, 138, 8).c_str());
    }
    // An empty density field reads as 0 on both axes.
    Header header;
    Image loaded;
    // The default Header leaves the density empty, and 12 bytes are the pixels of its 4 x 3 image.
    ASSERT_EQ(0, Load(Concat(header.Bytes(), std::vector<uint8_t>(12, 7)), loaded));
    EXPECT_EQ(0.0f, loaded->HorzResolution);
    EXPECT_EQ(0.0f, loaded->VertResolution);
}

TEST(IHeadFormat, CompatibilityCheck) {
    Image square(ktest::MakeSyntheticImage(4, 4, 1, 300, 300));
    // The header has one density for both axes, so an image of 300 by 600 can't be described by
    // it.
    Image uneven(ktest::MakeSyntheticImage(4, 4, 1, 300, 600));
    Image wide;
    // The width has eight digits, one more than a number field holds. One bit per pixel and a
    // single row keep the allocation near 1.25 MB.
    ASSERT_EQ(0, KImageCreate(K_PIXEL_FORMAT_MONOCHROME, 10000000, 1, 0, 0, 0, wide.Out()));
    Image layoutless;
    ASSERT_EQ(0, KImageCreate(0x301000u, 4, 4, 0, 0, 0, layoutless.Out()));
    KIHeadInfo options = {};
    ASSERT_EQ(0, KIHeadGetDefaultInfo(square.Handle, &options));
    EXPECT_EQ(0, options.Reserved);
    KBool value = KFalse;
    EXPECT_EQ(0, KIHeadIsImageCompatible(square.Handle, &options, &value));
    EXPECT_TRUE(value);
    // An unsuitable image is reported through the result code KE_NotSupported, so a caller has to
    // look at the code and not just at the value.
    for (HKImage image : {uneven.Handle, wide.Handle, layoutless.Handle})
        EXPECT_EQ(KE_NotSupported, KIHeadIsImageCompatible(image, &options, &value));
    // Options whose first field is not zero are refused by the check and by the save alike.
    const KIHeadInfo other = {1};
    EXPECT_EQ(KE_Argument, KIHeadIsImageCompatible(square.Handle, &other, &value));
    ktest::Block block;
    EXPECT_EQ(KE_Argument, KIHeadSaveImageToMemoryEx(square.Handle, &other, &block.Data, &block.Size));
    EXPECT_EQ(KE_NotSupported, KIHeadSaveImageToMemory(uneven.Handle, &block.Data, &block.Size));
    // The two refused saves must leave the output pointer null, so there is nothing for the caller
    // to free.
    EXPECT_EQ(nullptr, block.Data);
    EXPECT_EQ(KE_ArgumentNull, KIHeadIsImageCompatible(square.Handle, nullptr, &value));
    EXPECT_EQ(KE_ArgumentNull, KIHeadSaveImageToMemory(nullptr, &block.Data, &block.Size));
    EXPECT_EQ(KE_ArgumentNull, KIHeadSaveImageToStream(square.Handle, nullptr));
}

// Runs one table of headers through the loader. The accepted rows check format, stride and raw
// pixel bytes; the refused ones check the error code and that nothing is left behind.
TEST(IHeadFormat, HandBuiltRawHeaders) {
    struct Case {
        const char *Name;
        Header Fields;
        size_t PixelBytes;
        KResult Result;
        KPixelFormat Format;
        KUInt32 Stride;
    };
    // Starts from the default header and overwrites the named members through member pointers.
    // Each case thus shows just what sets it apart, and an empty list gives the plain 4 x 3 image
    // of 8 bits.
    auto with = [](std::initializer_list<std::pair<std::string Header::*, const char *>> edits) {
        Header header;
        for (const auto &edit : edits) header.*(edit.first) = edit.second;
        return header;
    };
    using H = Header;
    // PixelBytes is stride times 3 rows. Ten 1-bit pixels need 2 bytes, which suits an alignment
    // of 8 or 16 bits and gives 6 in total; three 4-bit pixels need 12 bits, rounded up to 32
    // bits, so 4 bytes a row and 12 in total. The refused cases supply enough pixel bytes, except
    // for the two that expect KE_EndOfStream, so the error comes from the edited field. The huge
    // case claims about 10^14 bytes and must report the short data, not fail on memory.
    const std::vector<Case> cases = {
        {"8-bit", with({}), 12, 0, K_PIXEL_FORMAT_GRAYSCALE, 4},
        {"1-bit, width 10, align 16", with({{&H::Width, "10"}, {&H::Depth, "1"}, {&H::Align, "16"}}), 6, 0, 0x1001u, 2},
        {"1-bit, width 10, align 8", with({{&H::Width, "10"}, {&H::Depth, "1"}}), 6, 0, 0x1001u, 2},
        {"2-bit, width 3", with({{&H::Width, "3"}, {&H::Depth, "2"}}), 3, 0, 0x101001u, 1},
        {"4-bit, width 3, align 32", with({{&H::Width, "3"}, {&H::Depth, "4"}, {&H::Align, "32"}}), 12, 0, 0x201001u, 4},
        {"signed 8-bit", with({{&H::IsSigned, "1"}}), 12, 0, 0x311001u, 4},
        {"defaults of empty fields", with({{&H::Align, ""}, {&H::UnitSize, ""}, {&H::WhitePix, ""}}), 12, 0,
         K_PIXEL_FORMAT_GRAYSCALE, 4},
        {"blank before a number", with({{&H::Width, " 4"}}), 12, 0, K_PIXEL_FORMAT_GRAYSCALE, 4},
        {"byte order and offsets take no part", with({{&H::ByteOrder, "1"}, {&H::PixOffset, "9"}, {&H::ParX, "3"}}),
         12, 0, K_PIXEL_FORMAT_GRAYSCALE, 4},
        // Refusals.
        {"size field 289", with({{&H::Size, "289"}}), 12, KE_Format, 0, 0},
        {"empty width", with({{&H::Width, ""}}), 12, KE_Format, 0, 0},
        {"empty depth", with({{&H::Depth, ""}}), 12, KE_Format, 0, 0},
        {"negative height", with({{&H::Height, "-3"}}), 12, KE_Format, 0, 0},
        {"text for a number", with({{&H::Density, "dpi"}}), 12, KE_Format, 0, 0},
        {"flag byte 2", with({{&H::RmCm, "2"}}), 12, KE_Format, 0, 0},
        {"depth 16", with({{&H::Depth, "16"}}), 24, KE_NotSupported, 0, 0},
        {"compress 1", with({{&H::Compress, "1"}}), 12, KE_NotSupported, 0, 0},
        {"compress 6 at depth 4", with({{&H::Compress, "6"}, {&H::Depth, "4"}}), 12, KE_NotSupported, 0, 0},
        {"compress 6 with align 16", with({{&H::Compress, "6"}, {&H::Align, "16"}}), 12, KE_NotSupported, 0, 0},
        {"align 12", with({{&H::Align, "12"}}), 12, KE_NotSupported, 0, 0},
        {"align 0", with({{&H::Align, "0"}}), 12, KE_NotSupported, 0, 0},
        {"unit size 16", with({{&H::UnitSize, "16"}}), 12, KE_NotSupported, 0, 0},
        {"sigbit 1", with({{&H::SigBit, "1"}}), 12, KE_NotSupported, 0, 0},
        {"tb_bt 1", with({{&H::TbBt, "1"}}), 12, KE_NotSupported, 0, 0},
        {"lr_rl 1", with({{&H::LrRl, "1"}}), 12, KE_NotSupported, 0, 0},
        {"signed 4-bit", with({{&H::Depth, "4"}, {&H::IsSigned, "1"}}), 12, KE_Argument, 0, 0},
        {"pixels short by one byte", with({}), 11, KE_EndOfStream, 0, 0},
        {"huge size, few bytes", with({{&H::Width, "9999999"}, {&H::Height, "9999999"}}), 12, KE_EndOfStream, 0, 0},
    };
    // A fixed seed gives the same pixels on every run, so a failure can be repeated.
    std::mt19937 random(5);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.Name);
        std::vector<uint8_t> pixels(c.PixelBytes);
        for (uint8_t &p : pixels) p = static_cast<uint8_t>(random());
        const std::vector<uint8_t> bytes = Concat(c.Fields.Bytes(), pixels);
        Image loaded;
        KIHeadImageInfo info = {};
        // The bogus address makes a read that leaves Id alone visible: a refused load must turn it
        // into null, or a caller's cleanup would free an address that was never allocated.
        info.Id = reinterpret_cast<char *>(1);  // cleared by the read
        const KResult result = Load(bytes, loaded, &info);
        if (c.Result != 0) {
            EXPECT_EQ(c.Result, result);
            // The code stored as the last error must agree with the returned one.
            EXPECT_EQ(c.Result, ktest::LastErrorCode());
            EXPECT_EQ(nullptr, loaded.Handle);
            EXPECT_EQ(nullptr, info.Id);
            continue;
        }
        ASSERT_EQ(0, result);
        EXPECT_EQ(c.Format, loaded->PixelFormat);
        EXPECT_EQ(c.Stride, loaded->Stride);
        // Has to stop the test on a mismatch, because the comparison below reads PixelBytes bytes
        // from the image's memory.
        ASSERT_EQ(c.PixelBytes, size_t(loaded->Stride) * loaded->Height);
        // Compares whole rows including the unused bits at their ends, which are random here, so
        // the loader has to keep the file's rows as they are.
        EXPECT_EQ(0, std::memcmp(pixels.data(), loaded->Planes[0], pixels.size()));
        KIHeadFreeHeader(&info);
    }
}

// Uses compression 2 and supplies no pixels, showing that reading the header neither judges the
// compression nor touches what follows the 296 bytes.
TEST(IHeadFormat, HeaderOnlyReadKeepsTheTexts) {
    Header header;
    header.Id = "f0000_14.pct", header.Created = "Thu Sep 21 11:50:35 1989", header.Parent = "parent",
    header.Density = "300", header.Compress = "2", header.Depth = "1", header.WhitePix = "";
    const std::vector<uint8_t> bytes = header.Bytes();  // no pixels at all
    KIHeadImageInfo info = {};
    ASSERT_EQ(0, KIHeadReadInfoFromMemory(bytes.data(), KSizeType(bytes.size()), 0, &info));
    EXPECT_STREQ("f0000_14.pct", info.Id);
    EXPECT_STREQ("Thu Sep 21 11:50:35 1989", info.Created);
    EXPECT_STREQ("parent", info.Parent);
    EXPECT_EQ(2, info.Compress);
    EXPECT_EQ(1, info.WhitePix);  // 2^depth - 1
    KIHeadFreeHeader(&info);
    // Truncated inside the header.
    EXPECT_EQ(KE_EndOfStream, KIHeadReadInfoFromMemory(bytes.data(), 200, 0, &info));
    // The 200 bytes end exactly where the parent text begins, so the id had already been
    // available. The failed read must still hand back null rather than a text the caller would
    // have to free.
    EXPECT_EQ(nullptr, info.Id);
}

TEST(IHeadFormat, RealNistFormFiles) {
    // Bilevel form pages coded with CCITT group 4 (compression 2): the header
    // reads, the pixels are refused as not supported.
    struct Case {
        const char *Name;
        const char *Created;
        KInt32 CompLen;
    } cases[] = {{"f0000_14.pct", "Thu Sep 21 11:50:35 1989", 46875}, {"f0001_41.pct", "Thu Sep 21 11:50:55 1989", 45300}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.Name);
        const std::string path = ktest::SharedDataPath(std::string("nist-ihead-hsf/") + c.Name);
        const std::vector<uint8_t> bytes = FileBytes(path);
        // The compressed length counts the bytes after the 296-byte header, so it can be checked
        // against the real file size: 296 + 46875 = 47171 for the first file.
        ASSERT_EQ(size_t(296 + c.CompLen), bytes.size());
        KIHeadImageInfo info = {};
        ASSERT_EQ(0, KIHeadReadInfoFromFileA(path.c_str(), 0, &info));
        EXPECT_EQ(288, info.HeaderSize);
        EXPECT_STREQ(c.Name, info.Id);  // then a zero byte and "- Calera File"
        EXPECT_STREQ(c.Created, info.Created);
        EXPECT_EQ(2560, info.Width);
        EXPECT_EQ(3300, info.Height);
        EXPECT_EQ(1, info.Depth);
        EXPECT_EQ(300, info.Density);
        EXPECT_EQ(2, info.Compress);
        EXPECT_EQ(c.CompLen, info.CompLen);
        EXPECT_EQ(16, info.Align);
        EXPECT_EQ(16, info.UnitSize);
        // An empty field at depth 1 would have been read as 1, so this 0 is a value given by the
        // file itself.
        EXPECT_EQ(0, info.WhitePix);
        KIHeadFreeHeader(&info);
        Image image;
        // Goes through the general image loader, so the refusal has to survive the choice of a
        // format as well.
        EXPECT_EQ(KE_NotSupported, KImageCreateFromFileA(path.c_str(), nullptr, image.Out()));
    }
}

// ---- compression code 6 ----------------------------------------------------

std::vector<uint8_t> Compressed(const std::vector<uint8_t> &counts, const std::vector<uint8_t> &values,
                                uint8_t predictor, const std::vector<uint8_t> &coded) {
    // The length byte covers the ten counts and the values, but neither itself nor the predictor.
    // Three values give 13.
    std::vector<uint8_t> data{static_cast<uint8_t>(10 + values.size())};
    // Entry i is the number of codes that are i + 1 bits long. Missing entries become 0, so {1, 2}
    // means one code of one bit and two codes of two bits.
    for (size_t i = 0; i < 10; ++i) data.push_back(i < counts.size() ? counts[i] : 0);
    data.insert(data.end(), values.begin(), values.end());
    // The predictor stands after the table and outside its length; the coded bits start with the
    // next byte.
    data.push_back(predictor);
    data.insert(data.end(), coded.begin(), coded.end());
    return data;
}

TEST(IHeadCompression, TinyStreamsCheckedByHand) {
    // Codes: "0" category 0, "10" category 1, "11" category 2.
    const std::vector<uint8_t> counts{1, 2};
    // Values are handed out in code order, and a value says how many extra bits follow its code.
    // With one extra bit, 1 means +1. With two, a leading 0 marks a negative number: 01 is 1 - 3 =
    // -2.
    const std::vector<uint8_t> values{0, 1, 2};
    struct Case {
        const char *Name;
        std::vector<uint8_t> Data;
        KUInt32 Width, Height;
        KResult Result;
        std::vector<uint8_t> Pixels;
    };
    // The first pixel is predicted as 128, the rest of the first row from the left and the first
    // column from above, so the predictor matters from (1,1) on. That is why a single row accepts
    // predictor 0. In "data ends early" the byte 0xBA holds 3 + 4 + 1 = 8 bits, enough for three
    // of the four pixels. A bad predictor gives KE_Argument, while damaged tables or bits give
    // KE_Format.
    const std::vector<Case> cases = {
        // 128+1 | left 129-2 / above 129+0 | left 129+1:
        // "10 1" "11 01" "0" "10 1" -> 1011 1010 1010 0000
        {"2 x 2, predictor 1", Compressed(counts, values, 1, {0xBA, 0xA0}), 2, 2, 0, {129, 127, 129, 130}},
        // Predictor 4 at (1,1): 129 + 127 - 129 = 127, plus 0; "0" for it.
        {"2 x 2, predictor 4", Compressed(counts, values, 4, {0xBA, 0x00}), 2, 2, 0, {129, 127, 129, 127}},
        // Predictor 7 at (1,1): (129 + 127) >> 1 = 128, plus 1.
        {"2 x 2, predictor 7", Compressed(counts, values, 7, {0xBA, 0xA0}), 2, 2, 0, {129, 127, 129, 129}},
        // One code only: every pixel repeats 128.
        {"3 x 1, one code", Compressed({1}, {0}, 1, {0x00}), 3, 1, 0, {128, 128, 128}},
        // A predictor of 0 is only refused where it is needed.
        {"1 row, predictor 0", Compressed({1}, {0}, 0, {0x00}), 3, 1, 0, {128, 128, 128}},
        {"2 x 2, predictor 0", Compressed({1}, {0}, 0, {0x00}), 2, 2, KE_Argument, {}},
        {"2 x 2, predictor 8", Compressed({1}, {0}, 8, {0x00}), 2, 2, KE_Argument, {}},
        // Corrupt data.
        {"data ends early", Compressed(counts, values, 1, {0xBA}), 2, 2, KE_Format, {}},
        {"no coded bits", Compressed(counts, values, 1, {}), 1, 1, KE_Format, {}},
        {"no predictor byte", std::vector<uint8_t>{11, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 1, 1, KE_Format, {}},
        {"code never resolves", Compressed({1}, {0}, 1, {0xFF, 0xFF}), 1, 1, KE_Format, {}},
        {"counts above the values", Compressed({2}, {0}, 1, {0}), 1, 1, KE_Format, {}},
        {"three codes of one bit", Compressed({3}, {0, 1, 2}, 1, {0}), 1, 1, KE_Format, {}},
        {"category 10", Compressed({1}, {10}, 1, {0}), 1, 1, KE_Format, {}},
        {"eleven values", Compressed({0, 0, 0, 0, 11}, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 9}, 1, {0}), 1, 1, KE_Format, {}},
        {"empty block", {}, 1, 1, KE_Format, {}},
        {"table longer than the block", std::vector<uint8_t>{20, 1}, 1, 1, KE_Format, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.Name);
        // The filler 0xEE occurs in none of the expected results, so a pixel the decoder skipped
        // would show up.
        std::vector<uint8_t> pixels(size_t(c.Width) * c.Height, 0xEE);
        // An empty vector may return a null pointer. Passing some valid address with size 0 makes
        // the case test the empty block and not a null argument.
        const KByte *data = c.Data.empty() ? pixels.data() : c.Data.data();
        EXPECT_EQ(c.Result, KIHeadDecompress(data, c.Data.size(), c.Width, c.Height, 8, pixels.data()));
        // After a failure the pixel memory may be partly written, so its content is compared for
        // successful cases alone.
        if (c.Result == 0) {
            EXPECT_EQ(c.Pixels, pixels);
        }
    }
    // An image without pixels returns at once.
    uint8_t none = 0;
    // Width 0 with height 5 succeeds although the block is empty, so the check for pixels has to
    // come before the table is read.
    EXPECT_EQ(0, KIHeadDecompress(&none, 0, 0, 5, 8, &none));
}

TEST(IHeadCompression, CompressedFilesLoad) {
    Header header;
    header.Width = "2", header.Height = "2", header.Compress = "6";
    const std::vector<uint8_t> data = Compressed({1, 2}, {0, 1, 2}, 1, {0xBA, 0xA0});
    // The block has 1 + 10 + 3 + 1 + 2 = 17 bytes, and the loader reads that many after the
    // header.
    header.CompLen = std::to_string(data.size());
    Image loaded;
    ASSERT_EQ(0, Load(Concat(header.Bytes(), data), loaded));
    EXPECT_EQ((std::vector<uint8_t>{129, 127, 129, 130}), PackedRows(loaded.Handle));
    // A compressed block shorter than its length, and a length too small for
    // the pixels.
    EXPECT_EQ(KE_EndOfStream, Load(Concat(header.Bytes(), std::vector<uint8_t>(data.begin(), data.end() - 1)), loaded));
    // Now 200 * 2 = 400 pixels are claimed. At one bit or more per pixel they need at least 50
    // bytes, but the block has 17. All 17 are present, so the error is KE_Format and not
    // KE_EndOfStream.
    header.Width = "200";
    EXPECT_EQ(KE_Format, Load(Concat(header.Bytes(), data), loaded));
}

// Follows one reader state through 1010 0101 0011 1100. The next pointer, the count of bits left
// and the current byte belong together and must be carried from call to call unchanged.
TEST(IHeadCompression, BitReaderStaysInsideItsBlock) {
    const KByte block[2] = {0xA5, 0x3C};
    const KByte *next = block;
    KInt32 left = 0;
    KByte current = 0;
    KUInt32 value = 0;
    ASSERT_EQ(0, KIHeadReadBits(&next, block + 2, &left, 3, &current, &value));
    EXPECT_EQ(0x5u, value);  // 101
    // Takes the 5 bits left in the first byte and 4 from the second, which crosses a byte boundary
    // and leaves 4 bits.
    ASSERT_EQ(0, KIHeadReadBits(&next, block + 2, &left, 9, &current, &value));
    EXPECT_EQ(0x053u, value);  // 00101 0011
    // A request for no bits yields 0 and uses up nothing, as a category of 0 needs.
    ASSERT_EQ(0, KIHeadReadBits(&next, block + 2, &left, 0, &current, &value));
    EXPECT_EQ(0u, value);
    // Five bits are asked for and four remain. The request fails as a whole without consuming
    // them, which the next read proves by returning 1100.
    EXPECT_EQ(KE_Format, KIHeadReadBits(&next, block + 2, &left, 5, &current, &value));
    ASSERT_EQ(0, KIHeadReadBits(&next, block + 2, &left, 4, &current, &value));
    EXPECT_EQ(0xCu, value);
    // All bits are used up by now, yet a count of 17 reports the range error, so the arguments are
    // checked before the data.
    EXPECT_EQ(KE_ArgumentOutOfRange, KIHeadReadBits(&next, block + 2, &left, 17, &current, &value));
    EXPECT_EQ(KE_ArgumentNull, KIHeadReadBits(&next, block + 2, &left, 1, &current, nullptr));
}

// Writes fields through a binary writer, compares the raw bytes, and then reads the same stream
// back. The refused writes in between must add no bytes, or the comparison would fail.
TEST(IHeadFields, WritingAndReadingFields) {
    ktest::Stream stream;
    ASSERT_EQ(0, KMemoryStreamCreate(stream.Out()));
    HKBinaryWriter writer = nullptr;
    ASSERT_EQ(0, KBinaryWriterCreate(stream.Handle, KFalse, kboLittleEndian, &writer));
    const KInt32 largest = 9999999, tooLarge = 10000000, negative = -1;
    // Seven digits and a zero fill the 8 bytes exactly, so this is the largest number a field can
    // hold.
    EXPECT_EQ(0, KIHeadWriteNumberField(writer, &largest));
    // A null number stands for a value left out and is written as 8 zero bytes.
    EXPECT_EQ(0, KIHeadWriteNumberField(writer, nullptr));
    EXPECT_EQ(KE_ArgumentOutOfRange, KIHeadWriteNumberField(writer, &tooLarge));
    EXPECT_EQ(KE_ArgumentOutOfRange, KIHeadWriteNumberField(writer, &negative));
    EXPECT_EQ(0, KIHeadWriteTextField(writer, "abc", 5));
    // A text of 80 characters would leave no room for the terminating zero in 80 bytes; 79 is the
    // longest that could fit.
    EXPECT_EQ(KE_Argument, KIHeadWriteTextField(writer, std::string(80, 'x').c_str(), 80));
    // Here the text is short and the field size is at fault: 81 is above the limit.
    EXPECT_EQ(KE_ArgumentOutOfRange, KIHeadWriteTextField(writer, "abc", 81));
    EXPECT_EQ(KE_ArgumentNull, KIHeadWriteNumberField(nullptr, &largest));
    KObjectFree(writer);
    const std::vector<uint8_t> bytes = ktest::StreamBytes(stream.Handle);
    // The three accepted writes give 8 + 8 + 5 = 21 bytes.
    EXPECT_EQ(std::vector<uint8_t>({'9', '9', '9', '9', '9', '9', '9', 0, 0, 0, 0, 0, 0, 0, 0, 0, 'a', 'b', 'c', 0, 0}),
              bytes);

    ASSERT_EQ(0, KStreamSetPosition(stream.Handle, 0));
    HKBinaryReader reader = nullptr;
    ASSERT_EQ(0, KBinaryReaderCreate(stream.Handle, KFalse, kboLittleEndian, &reader));
    KInt32 value = 0;
    EXPECT_EQ(0, KIHeadReadNumberField(reader, &value, KTrue, 0));
    EXPECT_EQ(9999999, value);
    // The second field is all zeros, so the default passed in, 42, is returned with a result of 0.
    EXPECT_EQ(0, KIHeadReadNumberField(reader, &value, KFalse, 42));
    EXPECT_EQ(42, value);
    char *text = nullptr;
    EXPECT_EQ(0, KIHeadReadTextField(reader, &text, 5));
    EXPECT_STREQ("abc", text);
    // The text is allocated for the caller, who releases it with KFree.
    KFree(text);
    // The 21 bytes are used up. A default stands in for an empty field but not for one that is
    // missing from the stream, so this is still an error.
    EXPECT_EQ(KE_EndOfStream, KIHeadReadNumberField(reader, &value, KFalse, 0));
    KObjectFree(reader);
}

}  // namespace
