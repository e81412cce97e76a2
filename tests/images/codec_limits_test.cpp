// The JPEG and PNG readers against hostile input: declared sizes their data
// cannot fill or above the documented maximum are refused before anything
// is allocated for the pixels, a chunk declaring gigabytes is skipped
// unread, and the libraries' messages land in the error record, never on
// the standard error.
#include <gtest/gtest.h>

#include <sys/resource.h>

#include <cstdint>
#include <string>
#include <vector>

#include "KJpeg.h"
#include "KPng.h"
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
                                 KE_NotSupported, L"Operation is not supported"));
    EXPECT_EQ(nullptr, image.Handle);
    // The header alone still reads.
    KJpegImageInfo info{};
    ASSERT_EQ(0, KJpegReadInfoFromMemory(bomb.data(), static_cast<KSizeType>(bomb.size()), 0, &info));
    EXPECT_EQ(20000u, info.Width);
    EXPECT_EQ(20000u, info.Height);

    // Below the maximum, but more than 512 pixels per byte of input.
    for (uint16_t side : {uint16_t(4000), uint16_t(300)}) {
        const std::vector<uint8_t> large = JpegDeclaring(side, side);
        ASSERT_GT(uint64_t(side) * side, large.size() * 512u);
        EXPECT_TRUE(ktest::IsFailure(KJpegLoadImageFromMemory(large.data(), static_cast<KSizeType>(large.size()),
                                                              image.Out()),
                                     KE_Format, L"Argument is of invalid format"))
            << side;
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
                                 KE_NotSupported, L"Operation is not supported"));
    const std::vector<uint8_t> large = PngDeclaring(3000, 3000);
    EXPECT_TRUE(ktest::IsFailure(KPngLoadImageFromMemory(large.data(), static_cast<KSizeType>(large.size()),
                                                         image.Out()),
                                 KE_Format, L"Argument is of invalid format"));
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
