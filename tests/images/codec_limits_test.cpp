// The image readers against hostile input: declared sizes their data cannot
// fill or above the documented maximum are refused before anything is
// allocated for the pixels (JPEG, PNG, WSQ, JPEG 2000), JPEG 2000 size segments
// declaring tile grids that would cost the codestream library hundreds of
// megabytes, or sizes its JP2 header does not, are refused before the library
// sees them, a chunk declaring gigabytes is skipped unread, and the
// libraries' messages land in the error record, never on the standard error.
#include <gtest/gtest.h>

#include <sys/resource.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "KJpeg.h"
#include "KJpeg2000.h"
#include "KPng.h"
#include "KWsq.h"
#include "codec_test_util.hpp"
#include "last_error.hpp"

namespace {

using ktest::FileBytes;
using ktest::Image;

std::string FuzzSeed(const std::string &name) { return std::string(K_TEST_DATA_DIR) + "/fuzz/" + name; }

// The process's peak resident memory in MiB so far.
long PeakResidentMiB() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss / 1024;
}

// A JPEG whose frame header declares width x height over the data of a small
// gray image.
std::vector<uint8_t> JpegDeclaring(uint16_t width, uint16_t height) {
    std::vector<uint8_t> bytes = FileBytes(FuzzSeed("jpeg/regress_bomb_20000x20000.jpg"));
    for (size_t i = 0; i + 9 < bytes.size(); ++i) {
        if (bytes[i] == 0xFF && bytes[i + 1] == 0xC0) {
            bytes[i + 5] = static_cast<uint8_t>(height >> 8);
            bytes[i + 6] = static_cast<uint8_t>(height);
            bytes[i + 7] = static_cast<uint8_t>(width >> 8);
            bytes[i + 8] = static_cast<uint8_t>(width);
            return bytes;
        }
    }
    ADD_FAILURE() << "no frame header";
    return bytes;
}

uint32_t Crc32(const uint8_t *data, size_t size) {
    uint32_t crc = 0xFFFFFFFFu;
    for (size_t i = 0; i < size; ++i) {
        crc ^= data[i];
        for (int k = 0; k < 8; ++k) crc = crc & 1 ? 0xEDB88320u ^ (crc >> 1) : crc >> 1;
    }
    return crc ^ 0xFFFFFFFFu;
}

void AppendChunk(std::vector<uint8_t> &png, const char *type, const std::vector<uint8_t> &data) {
    auto put32 = [&png](uint32_t v) {
        for (int i = 3; i >= 0; --i) png.push_back(static_cast<uint8_t>(v >> (8 * i)));
    };
    put32(static_cast<uint32_t>(data.size()));
    const size_t start = png.size();
    png.insert(png.end(), type, type + 4);
    png.insert(png.end(), data.begin(), data.end());
    put32(Crc32(png.data() + start, png.size() - start));
}

// An 8-bit gray PNG declaring width x height whose only IDAT holds a tiny
// (valid, far too short) zlib stream.
std::vector<uint8_t> PngDeclaring(uint32_t width, uint32_t height) {
    std::vector<uint8_t> png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    std::vector<uint8_t> header;
    for (uint32_t v : {width, height})
        for (int i = 3; i >= 0; --i) header.push_back(static_cast<uint8_t>(v >> (8 * i)));
    header.insert(header.end(), {8, 0, 0, 0, 0});
    AppendChunk(png, "IHDR", header);
    AppendChunk(png, "IDAT", {0x78, 0x9C, 0x63, 0x00, 0x00, 0x00, 0x01, 0x00, 0x01});
    AppendChunk(png, "IEND", {});
    return png;
}

TEST(CodecLimits, JpegDeclaringMoreThanItsDataCanFillIsRefusedBeforeDecoding) {
    // 159 bytes declaring 20000 x 20000: above the maximum pixel count.
    const std::vector<uint8_t> bomb = FileBytes(FuzzSeed("jpeg/regress_bomb_20000x20000.jpg"));
    ASSERT_LT(bomb.size(), 400u);
    Image image;
    EXPECT_TRUE(ktest::IsFailure(KJpegLoadImageFromMemory(bomb.data(), static_cast<KSizeType>(bomb.size()), image.Out()),
                                 KE_NotSupported, L"Image of 20000 x 20000 pixels exceeds the limit of 268435456 pixels"));
    EXPECT_EQ(nullptr, image.Handle);
    // The header alone still reads.
    KJpegImageInfo info{};
    ASSERT_EQ(0, KJpegReadInfoFromMemory(bomb.data(), static_cast<KSizeType>(bomb.size()), 0, &info));
    EXPECT_EQ(20000u, info.Width);
    EXPECT_EQ(20000u, info.Height);

    // Below the maximum, but more samples than its few bytes of coded data
    // can hold (at most 640 a byte of Huffman-coded sequential data, beyond
    // the free 4,194,304).
    const std::vector<uint8_t> large = JpegDeclaring(4000, 4000);
    EXPECT_TRUE(ktest::IsFailure(
        KJpegLoadImageFromMemory(large.data(), static_cast<KSizeType>(large.size()), image.Out()), KE_Format,
        L"Huffman-coded JPEG image of 4000 x 4000 pixels in 1 component needs 16,000,000 samples; at most "
        L"4,194,304 for its 1 byte of coded data"));
    // Up to the free floor whatever its data.
    for (uint16_t side : {uint16_t(300), uint16_t(2048)}) {
        const std::vector<uint8_t> free = JpegDeclaring(side, side);
        EXPECT_EQ(0, KJpegLoadImageFromMemory(free.data(), static_cast<KSizeType>(free.size()), image.Out())) << side;
    }
    // Within both limits the truncated data decodes to its declared size.
    const std::vector<uint8_t> small = JpegDeclaring(200, 100);
    ASSERT_EQ(0, KJpegLoadImageFromMemory(small.data(), static_cast<KSizeType>(small.size()), image.Out()));
    EXPECT_EQ(200u, image->Width);
    EXPECT_EQ(100u, image->Height);
}

TEST(CodecLimits, PngDeclaringMoreThanItsDataCanFillIsRefusedBeforeDecoding) {
    Image image;
    const std::vector<uint8_t> huge = PngDeclaring(20000, 20000);
    EXPECT_TRUE(ktest::IsFailure(KPngLoadImageFromMemory(huge.data(), static_cast<KSizeType>(huge.size()), image.Out()),
                                 KE_NotSupported, L"Image of 20000 x 20000 pixels exceeds the limit of 268435456 pixels"));
    const std::vector<uint8_t> large = PngDeclaring(3000, 3000);
    EXPECT_TRUE(ktest::IsFailure(KPngLoadImageFromMemory(large.data(), static_cast<KSizeType>(large.size()),
                                                         image.Out()),
                                 KE_Format,
                                 L"PNG image of 3000 x 3000 pixels needs 9,003,000 bytes of filtered rows; at most "
                                 L"4,197,304 for its 9 bytes of coded data"));
    // The PNG library's own dimension limit, with its message.
    const std::vector<uint8_t> wide = PngDeclaring(2000000, 1);
    EXPECT_TRUE(ktest::IsFailure(KPngLoadImageFromMemory(wide.data(), static_cast<KSizeType>(wide.size()), image.Out()),
                                 KE_Failed, L"Invalid IHDR data"));
    EXPECT_EQ(nullptr, image.Handle);
    KPngImageInfo info{};
    ASSERT_EQ(0, KPngReadInfoFromMemory(large.data(), static_cast<KSizeType>(large.size()), 0, &info));
    EXPECT_EQ(3000u, info.Width);
}

TEST(CodecLimits, PngTextChunkDeclaringGigabytesIsSkippedUnread) {
    // 143 bytes: a tEXt chunk declaring 0x49580025 bytes, then the file ends.
    const std::vector<uint8_t> bomb = FileBytes(FuzzSeed("png/regress_text_chunk_bomb.png"));
    ASSERT_LT(bomb.size(), 200u);
    const long before = PeakResidentMiB();
    KPngImageInfo info{};
    EXPECT_TRUE(ktest::IsFailure(KPngReadInfoFromMemory(bomb.data(), static_cast<KSizeType>(bomb.size()), 0, &info),
                                 KE_Failed, L"Unexpected end of PNG data"));
    Image image;
    EXPECT_EQ(KE_Failed, KPngLoadImageFromMemory(bomb.data(), static_cast<KSizeType>(bomb.size()), image.Out()));
    EXPECT_LT(PeakResidentMiB() - before, 64) << "the reader allocated for the declared chunk";
}

void PutU32(std::vector<uint8_t> &bytes, size_t at, uint32_t value) {
    for (int i = 0; i < 4; ++i) bytes[at + size_t(i)] = static_cast<uint8_t>(value >> (24 - 8 * i));
}

size_t FindBox(const std::vector<uint8_t> &bytes, const char *type) {
    for (size_t i = 4; i + 4 <= bytes.size(); ++i)
        if (std::equal(type, type + 4, bytes.begin() + long(i))) return i - 4;
    ADD_FAILURE() << "no box " << type;
    return 0;
}

// Our 64 x 48 default-profile JP2 file with its image header declaring
// ihdrWidth x ihdrHeight and its codestream's size segment width x height in
// tiles of tileWidth x tileHeight, with `components` components (8-bit,
// unsampled); the rest of the codestream is the 64 x 48 one.
std::vector<uint8_t> Jp2Declaring(uint32_t ihdrWidth, uint32_t ihdrHeight, uint32_t width, uint32_t height,
                                  uint32_t tileWidth, uint32_t tileHeight, uint16_t components = 1) {
    std::vector<uint8_t> file = FileBytes(std::string(K_TEST_DATA_DIR) + "/codecs/jp2/our_default.jp2");
    const size_t header = FindBox(file, "ihdr");
    PutU32(file, header + 8, ihdrHeight);
    PutU32(file, header + 12, ihdrWidth);
    const size_t box = FindBox(file, "jp2c");
    const size_t siz = box + 10;  // after the box header and SOC
    EXPECT_EQ(0xFF51, file[siz] << 8 | file[siz + 1]);
    std::vector<uint8_t> segment(file.begin() + long(siz), file.begin() + long(siz) + 2 + 38);
    const uint32_t length = 38 + 3u * components;
    segment[2] = static_cast<uint8_t>(length >> 8);
    segment[3] = static_cast<uint8_t>(length);
    PutU32(segment, 6, width);
    PutU32(segment, 10, height);
    PutU32(segment, 22, tileWidth);
    PutU32(segment, 26, tileHeight);
    segment[38] = static_cast<uint8_t>(components >> 8);
    segment[39] = static_cast<uint8_t>(components);
    for (uint16_t c = 0; c < components; ++c) segment.insert(segment.end(), {7, 1, 1});
    const size_t oldLength = size_t(file[siz + 2] << 8 | file[siz + 3]);
    file.erase(file.begin() + long(siz), file.begin() + long(siz + 2 + oldLength));
    file.insert(file.begin() + long(siz), segment.begin(), segment.end());
    PutU32(file, box, static_cast<uint32_t>(file.size() - box));
    return file;
}

TEST(CodecLimits, Jpeg2000SizeSegmentsAreJudgedBeforeTheCodestreamLibrary) {
    const std::wstring tooManyTiles =
        L"JPEG 2000 codestream of 65,025 tiles has tile-parts for 1; at most 4,096 tiles may have none";
    struct Case {
        const char *Name;
        std::vector<uint8_t> File;
        KResult InfoResult;  // the header-only read; 0 with the width and height below
        std::wstring InfoMessage;
        KResult LoadResult;  // 1: not loaded (a header without the data for it)
        std::wstring LoadMessage;
        KUInt32 Width = 0, Height = 0;
    };
    const std::wstring mismatch = L"JP2 image header declares 64 x 48 pixels but its codestream 3276864 x 48";
    const std::wstring noSize = L"JPEG 2000 codestream does not start with a size segment that describes an image";
    const Case cases[] = {
        // 434 bytes: the header says 64 x 48, the codestream 3276864 x 48 in
        // 51,201 tiles of 64 x 48.
        {"regress_siz_wider_than_ihdr.jp2", FileBytes(FuzzSeed("jp2/regress_siz_wider_than_ihdr.jp2")), KE_Failed,
         mismatch, KE_Failed, mismatch},
        // 255 x 255 in 65,025 tiles of 1 x 1, as a JP2 file and as a bare
        // codestream (which is not a JP2 file).
        {"regress_1x1_tiles.jp2", FileBytes(FuzzSeed("jp2/regress_1x1_tiles.jp2")), KE_Failed, tooManyTiles, KE_Failed,
         tooManyTiles},
        {"regress_1x1_tiles_raw.j2k", FileBytes(FuzzSeed("jp2/regress_1x1_tiles_raw.j2k")), KE_Failed,
         L"Expected JP Marker", KE_Failed, L"Expected JP Marker"},
        {"codestream without its start marker",
         [] {
             std::vector<uint8_t> file = Jp2Declaring(64, 48, 64, 48, 64, 48);
             file[FindBox(file, "jp2c") + 9] = 0x4E;
             return file;
         }(),
         KE_Failed, noSize, KE_Failed, noSize},
        // Tiles declared without their tile-parts (the file holds one).
        {"4225 tiles", Jp2Declaring(1040, 1040, 1040, 1040, 16, 16), KE_Failed,
         L"JPEG 2000 codestream of 4,225 tiles has tile-parts for 1; at most 4,096 tiles may have none", KE_Failed,
         L"JPEG 2000 codestream of 4,225 tiles has tile-parts for 1; at most 4,096 tiles may have none"},
        // The load refuses five components before it walks the tile-parts.
        {"4096 tiles of 5 components", Jp2Declaring(1024, 1024, 1024, 1024, 16, 16, 5), KE_Failed,
         L"JPEG 2000 codestream of 4,096 tiles of 5 components has tile-parts for 1; at most 16,384 tile components "
         L"may have none",
         KE_NotSupported, L"Operation is not supported"},
        // More tile-components than images of four components have: refused
        // before the headers are walked (the walk counts each).
        {"65025 tiles of 5 components", Jp2Declaring(255, 255, 255, 255, 1, 1, 5), KE_Failed,
         L"JPEG 2000 codestream of 65,025 tiles of 5 components exceeds the limit of 262,140 tile components",
         KE_Failed,
         L"JPEG 2000 codestream of 65,025 tiles of 5 components exceeds the limit of 262,140 tile components"},
        // More tiles than tile-parts can number.
        {"65536 tiles", Jp2Declaring(256, 256, 256, 256, 1, 1), KE_Failed,
         L"JPEG 2000 codestream of 65,536 tiles exceeds the limit of 65,535 tiles", KE_Failed,
         L"JPEG 2000 codestream of 65,536 tiles exceeds the limit of 65,535 tiles"},
        {"12 x 9 in one tile", Jp2Declaring(12, 9, 12, 9, 12, 9), 0, L"", 1, L"", 12, 9},
        {"20000 x 20000", Jp2Declaring(20000, 20000, 20000, 20000, 20000, 20000), 0, L"", KE_NotSupported,
         L"Image of 20000 x 20000 pixels exceeds the limit of 268435456 pixels", 20000, 20000},
        {"10000 x 10000 of 3 components", Jp2Declaring(10000, 10000, 10000, 10000, 10000, 10000, 3), 0, L"",
         KE_NotSupported, L"Image of 10000 x 10000 pixels and 3 components exceeds the limit of 268435456 samples",
         10000, 10000},
        // 2^31 x 2^31 x 4 samples make 2^64: a count formed in 64 bits wraps to 0.
        {"2147483648 x 2147483648 of 4 components",
         Jp2Declaring(0x80000000u, 0x80000000u, 0x80000000u, 0x80000000u, 0x80000000u, 0x80000000u, 4), 0, L"",
         KE_NotSupported,
         L"Image of 2147483648 x 2147483648 pixels and 4 components exceeds the limit of 268435456 samples",
         0x80000000u, 0x80000000u},
    };
    // Headers at the limits: their reads cost the codestream library tens of
    // megabytes, so they come after the memory check.
    const Case atTheLimits[] = {
        {"4096 tiles of 16 x 16 of 4 components", Jp2Declaring(1024, 1024, 1024, 1024, 16, 16, 4), 0, L"", 1, L"",
         1024, 1024},
        // Within the sample limit, but thousands of components no image can
        // take: refused before they are decoded.
        {"16384 components", Jp2Declaring(64, 48, 64, 48, 64, 48, 16384), 0, L"", KE_NotSupported,
         L"Operation is not supported", 64, 48},
    };
    auto check = [](const Case &c) {
        SCOPED_TRACE(c.Name);
        const KSizeType size = static_cast<KSizeType>(c.File.size());
        KJpeg2000ImageInfo info{};
        const KResult read = KJpeg2000ReadInfoFromMemory(c.File.data(), size, 0, &info);
        if (c.InfoResult == 0) {
            ASSERT_EQ(0, read);
            EXPECT_EQ(c.Width, info.Width);
            EXPECT_EQ(c.Height, info.Height);
        } else {
            EXPECT_TRUE(ktest::IsFailure(read, c.InfoResult, c.InfoMessage));
        }
        if (c.LoadResult == 1) return;
        Image image;
        EXPECT_TRUE(ktest::IsFailure(KJpeg2000LoadImageFromMemory(c.File.data(), size, image.Out()), c.LoadResult,
                                     c.LoadMessage));
        EXPECT_EQ(nullptr, image.Handle);
    };
    const long before = PeakResidentMiB();
    for (const Case &c : cases) check(c);
    EXPECT_LT(PeakResidentMiB() - before, 64) << "the codestream library allocated for the declared tiles";
    for (const Case &c : atTheLimits) check(c);
    // The file the cases are made from loads as it is.
    const std::vector<uint8_t> plain = Jp2Declaring(64, 48, 64, 48, 64, 48);
    Image image;
    ASSERT_EQ(0, KJpeg2000LoadImageFromMemory(plain.data(), static_cast<KSizeType>(plain.size()), image.Out()));
    EXPECT_EQ(64u, image->Width);
    // So does a codestream of 434 bytes declaring 8192 x 8192 in one tile: its
    // 188 bytes of coded data are as many as a blank image of that size takes.
    const std::vector<uint8_t> large = FileBytes(FuzzSeed("jp2/regress_8192x8192_without_data.jp2"));
    ASSERT_EQ(0, KJpeg2000LoadImageFromMemory(large.data(), static_cast<KSizeType>(large.size()), image.Out()));
    EXPECT_EQ(8192u, image->Width);
}

// Blank images as our writer codes them, in every profile: a few hundred
// bytes whatever their size, which the reader's limits must allow.
TEST(CodecLimits, Jpeg2000BlankImagesOfOurWriterLoad) {
    const KInt32 profiles[] = {K_JPEG2000_PROFILE_DEFAULT, K_JPEG2000_PROFILE_FINGERPRINT_1000PPI,
                               K_JPEG2000_PROFILE_FACE_LOSSY, K_JPEG2000_PROFILE_FACE_LOSSLESS};
    for (KUInt32 side : {256u, 1400u, 2048u}) {
        Image blank;
        ASSERT_EQ(0, KImageCreate(K_PIXEL_FORMAT_GRAYSCALE, side, side, 0, 0, 0, blank.Out()));
        std::fill_n(static_cast<uint8_t *>(blank->Planes[0]), size_t(blank->Stride) * side, uint8_t(200));
        for (KInt32 profile : profiles) {
            SCOPED_TRACE(testing::Message() << side << " x " << side << ", profile " << profile);
            ktest::Block coded;
            ASSERT_EQ(0, KJpeg2000SaveImageToMemoryWithProfile(blank.Handle, profile, &coded.Data, &coded.Size));
            Image image;
            ASSERT_EQ(0, KJpeg2000LoadImageFromMemory(coded.Data, coded.Size, image.Out()));
            EXPECT_EQ(side, image->Height);
            EXPECT_EQ(200, static_cast<const uint8_t *>(image->Planes[0])[size_t(image->Stride) * (side / 2) + side / 3]);
        }
    }
}

// The 160 x 144 ridge print of the WSQ fuzz seeds with its frame header
// declaring width x height.
std::vector<uint8_t> WsqDeclaring(uint16_t width, uint16_t height) {
    std::vector<uint8_t> bytes = FileBytes(FuzzSeed("wsq/ridges_160x144_075.wsq"));
    size_t at = 2;
    while (at + 10 <= bytes.size() && (bytes[at] << 8 | bytes[at + 1]) != 0xFFA2)
        at += 2 + size_t(bytes[at + 2] << 8 | bytes[at + 3]);
    EXPECT_LT(at + 10, bytes.size()) << "no frame header";
    bytes[at + 6] = static_cast<uint8_t>(height >> 8);
    bytes[at + 7] = static_cast<uint8_t>(height);
    bytes[at + 8] = static_cast<uint8_t>(width >> 8);
    bytes[at + 9] = static_cast<uint8_t>(width);
    return bytes;
}

TEST(CodecLimits, WsqFramesTheirDataCannotHoldAreRefusedBeforeDecoding) {
    // 3,175 bytes declaring 8192 x 8192: within the frame limit, but its
    // blocks code the values of a far smaller frame; they are counted, not
    // stored, before anything is allocated for the frame.
    struct Case {
        const char *Name;
        std::vector<uint8_t> File;
        std::wstring Message;
    };
    const Case cases[] = {
        {"regress_8192x8192_frame_without_data.wsq", FileBytes(FuzzSeed("wsq/regress_8192x8192_frame_without_data.wsq")),
         L"WSQ frame of 8192 x 8192 pixels needs 50,331,648 quantized values in its coded sub-bands; its 2,579 "
         L"bytes of coded data hold 17,280"},
        {"3300 x 3300", WsqDeclaring(3300, 3300), L"WSQ frame of 3300 x 3300 pixels needs 8,167,500 quantized values in its "
         L"coded sub-bands; its 2,579 bytes of coded data hold 17,280"},
        {"65535 x 1025", WsqDeclaring(65535, 1025), L"Image of 65535 x 1025 pixels exceeds the limit of 67108864 pixels"},
        {"0 x 144", WsqDeclaring(0, 144), L"WSQ frame of 0 x 144 pixels is empty"},
    };
    const long before = PeakResidentMiB();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.Name);
        const KSizeType size = static_cast<KSizeType>(c.File.size());
        KWsqImageInfo info{};
        EXPECT_TRUE(ktest::IsFailure(KWsqReadInfoFromMemory(c.File.data(), size, 0, &info), KE_Format, c.Message));
        Image image;
        EXPECT_TRUE(ktest::IsFailure(KWsqLoadImageFromMemory(c.File.data(), size, image.Out()), KE_Format, c.Message));
        EXPECT_EQ(nullptr, image.Handle);
    }
    EXPECT_LT(PeakResidentMiB() - before, 64) << "the decoder allocated for the declared frame";
    // The print the cases are made from loads as it is.
    const std::vector<uint8_t> plain = WsqDeclaring(160, 144);
    Image image;
    ASSERT_EQ(0, KWsqLoadImageFromMemory(plain.data(), static_cast<KSizeType>(plain.size()), image.Out()));
    EXPECT_EQ(144u, image->Height);
}

// Our writer codes a blank frame in the same few bytes whatever its size (no
// sub-band varies, so none is coded): such genuine files load, every pixel
// the blank's shade, without the decoder holding the frame in floats.
TEST(CodecLimits, BlankWsqFramesOfOurWriterLoad) {
    const struct {
        KUInt32 Width, Height;
    } sizes[] = {{256, 256}, {512, 512}, {1600, 1000}};
    for (const auto &size : sizes) {
        SCOPED_TRACE(std::to_string(size.Width) + " x " + std::to_string(size.Height));
        Image blank;
        ASSERT_EQ(0, KImageCreate(K_PIXEL_FORMAT_GRAYSCALE, size.Width, size.Height, 0, 500, 500, blank.Out()));
        std::fill_n(static_cast<uint8_t *>(blank->Planes[0]), size_t(blank->Stride) * size.Height, uint8_t(200));
        ktest::Block coded;
        ASSERT_EQ(0, KWsqSaveImageToMemory(blank.Handle, 0.75f, &coded.Data, &coded.Size));
        EXPECT_LT(coded.Size, 1000u);
        Image image;
        ASSERT_EQ(0, KWsqLoadImageFromMemory(coded.Data, coded.Size, image.Out()));
        ASSERT_EQ(size.Width, image->Width);
        ASSERT_EQ(size.Height, image->Height);
        for (KUInt32 y = 0; y < size.Height; ++y) {
            const uint8_t *row = static_cast<const uint8_t *>(image->Planes[0]) + size_t(y) * image->Stride;
            ASSERT_EQ(size.Width, size_t(std::count(row, row + size.Width, uint8_t(200)))) << "row " << y;
        }
    }
}

TEST(CodecLimits, LibraryMessagesGoToTheErrorRecordAndNothingToStandardError) {
    Image source(ktest::MakeSyntheticImage(64, 48, 3));
    ktest::Block jpeg, png;
    ASSERT_EQ(0, KJpegSaveImageToMemory(source.Handle, 80, &jpeg.Data, &jpeg.Size));
    ASSERT_EQ(0, KPngSaveImageToMemory(source.Handle, 6, &png.Data, &png.Size));
    const std::vector<uint8_t> goodJpeg = jpeg.Bytes();
    const std::vector<uint8_t> goodPng = png.Bytes();

    ::testing::internal::CaptureStderr();
    Image image;
    // Not a JPEG, not a PNG: the libraries' own texts.
    const std::vector<uint8_t> garbage(300, 0x5A);
    const KResult notJpeg = KJpegLoadImageFromMemory(garbage.data(), 300, image.Out());
    const ktest::LastError jpegError = ktest::GetLastError();
    const KResult notPng = KPngLoadImageFromMemory(garbage.data(), 300, image.Out());
    const ktest::LastError pngError = ktest::GetLastError();
    // A JPEG cut short (the library warns and finishes) and one whose scan
    // data is spoiled; a PNG whose ancillary chunk has a wrong CRC.
    std::vector<uint8_t> cut(goodJpeg.begin(), goodJpeg.end() - static_cast<std::ptrdiff_t>(goodJpeg.size() / 4));
    const KResult cutResult = KJpegLoadImageFromMemory(cut.data(), static_cast<KSizeType>(cut.size()), image.Out());
    const ktest::LastError cutError = ktest::GetLastError();
    std::vector<uint8_t> spoiled = goodJpeg;
    for (size_t i = spoiled.size() / 2; i < spoiled.size() - 2; i += 5) spoiled[i] = 0xFF;
    KJpegLoadImageFromMemory(spoiled.data(), static_cast<KSizeType>(spoiled.size()), image.Out());
    std::vector<uint8_t> withText(goodPng.begin(), goodPng.begin() + 33);
    AppendChunk(withText, "tEXt", {'a', 0, 'b'});
    withText.back() ^= 1;
    withText.insert(withText.end(), goodPng.begin() + 33, goodPng.end());
    const KResult textResult = KPngLoadImageFromMemory(withText.data(), static_cast<KSizeType>(withText.size()),
                                                       image.Out());
    const ktest::LastError textError = ktest::GetLastError();
    const std::string printed = ::testing::internal::GetCapturedStderr();

    EXPECT_EQ(KE_Failed, notJpeg);
    EXPECT_EQ(KE_Failed, jpegError.Code);
    EXPECT_EQ(L"Not a JPEG file: starts with 0x5a 0x5a", jpegError.Message);
    EXPECT_EQ(KE_Failed, notPng);
    EXPECT_EQ(KE_Failed, pngError.Code);
    EXPECT_EQ(L"Not a PNG file", pngError.Message);
    EXPECT_EQ(0, cutResult) << std::string(cutError.Message.begin(), cutError.Message.end());
    EXPECT_EQ(0, textResult) << std::string(textError.Message.begin(), textError.Message.end());
    EXPECT_EQ("", printed);
}

}  // namespace
