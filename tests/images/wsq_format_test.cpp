// The "WSQ" entry of the image-format registry and its public load and save
// functions: resolution through the NIST comment, conversions, options and
// compatibility, streams, files and memory, failures and their codes.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "KFileStream.h"
#include "KMemoryStream.h"
#include "KWsq.h"
#include "codec_test_util.hpp"
#include "last_error.hpp"
#include "wsq_test_images.hpp"
#include "wsq_test_util.hpp"

using ktest::Image;
using ktest::TempPath;

namespace {

// A gray image of ridges, wide enough for the WSQ filters.
HKImage MakeRidges(KPixelFormat format, uint32_t width, uint32_t height, float horz, float vert) {
    // Ownership passes to the caller. A null return means the gray image could not be created, so
    // callers that depend on the image assert the handle first.
    HKImage gray = nullptr;
    if (KImageCreate(K_PIXEL_FORMAT_GRAYSCALE, width, height, 0, horz, vert, &gray) < 0) return nullptr;
    const KImage *fields = reinterpret_cast<const KImage *>(gray);
    for (uint32_t y = 0; y < height; ++y) {
        // Rows are found through Stride, not width, since a row may carry padding. The cast to
        // size_t keeps the byte offset from wrapping in 32 bits.
        uint8_t *row = static_cast<uint8_t *>(fields->Planes[0]) + size_t(y) * fields->Stride;
        // The sine swings by 100 around 128, so values stay within 28 to 228 and the cast to a
        // byte never wraps; at x = 0, y = 0 the value is exactly 128. The x * y term changes the
        // ridges' spacing and direction across the image.
        for (uint32_t x = 0; x < width; ++x)
            row[x] = uint8_t(128 + 100 * std::sin(0.5 * x + 0.25 * y + 0.001 * x * y));
    }
    // The gray image itself is handed out here; on the other path it is only an intermediate and
    // is freed after the conversion.
    if (format == K_PIXEL_FORMAT_GRAYSCALE) return gray;
    HKImage converted = nullptr;
    KImageCreateFromImageWithResolution(format, 0, horz, vert, gray, &converted);
    KObjectFree(gray);
    return converted;
}

// Wraps tightly packed pixels in an image with no resolution. The vector must hold at least width
// * height bytes, because row y is taken from offset y * width without a check.
HKImage GrayImage(const std::vector<uint8_t> &pixels, uint32_t width, uint32_t height) {
    HKImage image = nullptr;
    if (KImageCreate(K_PIXEL_FORMAT_GRAYSCALE, width, height, 0, 0, 0, &image) < 0) return nullptr;
    const KImage *fields = reinterpret_cast<const KImage *>(image);
    // Copied row by row because the source has no padding, while the image's rows are Stride bytes
    // apart.
    for (uint32_t y = 0; y < height; ++y)
        std::copy(pixels.begin() + ptrdiff_t(y) * width, pixels.begin() + ptrdiff_t(y + 1) * width,
                  static_cast<uint8_t *>(fields->Planes[0]) + size_t(y) * fields->Stride);
    return image;
}

// Uses EXPECT rather than ASSERT because a fatal assertion cannot be used in a function that
// returns a value. A failed save is therefore recorded and the test goes on with whatever the
// block holds.
std::vector<uint8_t> SaveToMemory(HKImage image, float bitRate = 0.75f) {
    ktest::Block block;
    EXPECT_EQ(0, KWsqSaveImageToMemory(image, bitRate, &block.Data, &block.Size));
    return block.Bytes();
}

// Root mean square difference over the first plane, one byte a pixel. The size comes from a alone,
// so b must be at least as large and both must be 8-bit gray. If every pixel differs by 2, the
// result is 2.
double Rmse(HKImage a, HKImage b) {
    const KImage *x = reinterpret_cast<const KImage *>(a);
    const KImage *y = reinterpret_cast<const KImage *>(b);
    double squares = 0;
    for (uint32_t row = 0; row < x->Height; ++row)
        for (uint32_t col = 0; col < x->Width; ++col) {
            // Each image is indexed with its own stride, so differently padded images still
            // compare pixel for pixel.
            const double d = double(static_cast<const uint8_t *>(x->Planes[0])[size_t(row) * x->Stride + col]) -
                             static_cast<const uint8_t *>(y->Planes[0])[size_t(row) * y->Stride + col];
            squares += d * d;
        }
    // Width is widened to double before the multiplication, so the pixel count cannot overflow 32
    // bits.
    return std::sqrt(squares / (double(x->Width) * x->Height));
}

TEST(WsqFormat, RegistryFileRoundTripKeepsSizeAndResolution) {
    Image source(MakeRidges(K_PIXEL_FORMAT_GRAYSCALE, 300, 280, 500, 500));
    ASSERT_NE(nullptr, source.Handle);
    const std::string path = TempPath("print.wsq");
    ASSERT_EQ(0, KImageSaveToFileA(source.Handle, path.c_str(), nullptr));
    Image loaded;
    ASSERT_EQ(0, KImageCreateFromFileA(path.c_str(), nullptr, loaded.Out()));
    EXPECT_EQ(K_PIXEL_FORMAT_GRAYSCALE, loaded->PixelFormat);
    EXPECT_EQ(300u, loaded->Width);
    EXPECT_EQ(280u, loaded->Height);
    // 300 is a multiple of four, so this holds for unpadded rows and for rows padded to four bytes
    // alike.
    EXPECT_EQ(300u, loaded->Stride);
    EXPECT_FLOAT_EQ(500.0f, loaded->HorzResolution);
    EXPECT_FLOAT_EQ(500.0f, loaded->VertResolution);
    // WSQ is lossy, so the pixels are held to an average error and not to equality.
    EXPECT_LT(Rmse(source.Handle, loaded.Handle), 8.0);
    KWsqImageInfo info{};
    // Reads the same file again, so it has to come before the removal at the end.
    ASSERT_EQ(0, KWsqReadInfoFromFileA(path.c_str(), 0, &info));
    EXPECT_EQ(300u, info.Width);
    EXPECT_EQ(280u, info.Height);
    EXPECT_EQ(8, info.Depth);
    EXPECT_EQ(500, info.Ppi);
    EXPECT_EQ(1, info.Lossy);
    std::remove(path.c_str());
}

TEST(WsqFormat, NoResolutionIsWrittenAsMinusOne) {
    Image source(MakeRidges(K_PIXEL_FORMAT_GRAYSCALE, 200, 160, 0, 0));
    const std::vector<uint8_t> bytes = SaveToMemory(source.Handle);
    KWsqImageInfo info{};
    Image loaded;
    ASSERT_EQ(0, KWsqLoadImageFromMemoryEx(bytes.data(), KSizeType(bytes.size()), 0, &info, loaded.Out()));
    // The two sides of the mapping: a resolution of 0 in the image becomes -1 in the file, and -1
    // becomes 0 again on loading.
    EXPECT_EQ(-1, info.Ppi);
    EXPECT_EQ(0.0f, loaded->HorzResolution);
    EXPECT_EQ(0.0f, loaded->VertResolution);
    // 299.6 ppi is written as 300.
    Image odd(MakeRidges(K_PIXEL_FORMAT_GRAYSCALE, 200, 160, 299.6f, 299.6f));
    const std::vector<uint8_t> rounded = SaveToMemory(odd.Handle);
    ASSERT_EQ(0, KWsqReadInfoFromMemory(rounded.data(), KSizeType(rounded.size()), 0, &info));
    EXPECT_EQ(300, info.Ppi);
}

TEST(WsqFormat, CompatibilityAndOptions) {
    Image square(MakeRidges(K_PIXEL_FORMAT_GRAYSCALE, 200, 160, 500, 500));
    // The description read from a WSQ file has a single Ppi value, which cannot express 500 by
    // 300.
    Image unequal(MakeRidges(K_PIXEL_FORMAT_GRAYSCALE, 200, 160, 500, 300));
    KBool compatible = KFalse;
    KWsqInfo info{};
    ASSERT_EQ(0, KWsqGetDefaultInfo(square.Handle, &info));
    EXPECT_FLOAT_EQ(0.75f, info.BitRate);
    EXPECT_EQ(0, KWsqFormatCanSaveImage(square.Handle, nullptr, &compatible));
    EXPECT_EQ(KTrue, compatible);
    EXPECT_EQ(KE_NotSupported, KWsqFormatCanSaveImage(unequal.Handle, nullptr, &compatible));
    // NAN needs its own case: every ordered comparison with it is false, so a plain "rate <= 0"
    // check would let it through.
    for (float rate : {0.0f, -1.0f, NAN}) {
        const KWsqInfo bad = {rate};
        EXPECT_EQ(KE_Argument, KWsqIsImageCompatible(square.Handle, &bad, &compatible)) << rate;
        ktest::Block block;
        EXPECT_EQ(KE_Argument, KWsqSaveImageToMemory(square.Handle, rate, &block.Data, &block.Size));
        EXPECT_EQ(nullptr, block.Data);
    }
    EXPECT_EQ(KE_ArgumentNull, KWsqGetDefaultInfo(nullptr, &info));
    EXPECT_EQ(KE_ArgumentNull, KWsqGetDefaultInfo(square.Handle, nullptr));
    // Null options are an error here, though KWsqFormatCanSaveImage accepted them above.
    EXPECT_EQ(KE_ArgumentNull, KWsqIsImageCompatible(square.Handle, nullptr, &compatible));
}

// An RGB or 16-bit image is saved as its 8-bit gray conversion.
TEST(WsqFormat, OtherFormatsAreSavedAsGray) {
    Image gray(MakeRidges(K_PIXEL_FORMAT_GRAYSCALE, 220, 170, 500, 500));
    const std::vector<uint8_t> expected = SaveToMemory(gray.Handle);
    for (KPixelFormat format : {KPixelFormat(K_PIXEL_FORMAT_RGB), KPixelFormat(0x401001u)}) {
        SCOPED_TRACE(::testing::Message() << std::hex << format);
        Image other(MakeRidges(format, 220, 170, 500, 500));
        ASSERT_NE(nullptr, other.Handle);
        Image back;
        // The reference is converted back from the very image being saved, so any loss in the
        // first conversion is in both streams. Equal bytes also require both to carry the same
        // resolution.
        ASSERT_EQ(0, KImageCreateFromImage(K_PIXEL_FORMAT_GRAYSCALE, 0, other.Handle, back.Out()));
        EXPECT_EQ(SaveToMemory(back.Handle), SaveToMemory(other.Handle));
    }
    EXPECT_FALSE(expected.empty());
}

TEST(WsqFormat, StreamsAndPositions) {
    Image source(MakeRidges(K_PIXEL_FORMAT_GRAYSCALE, 240, 200, 500, 500));
    const std::vector<uint8_t> bytes = SaveToMemory(source.Handle);
    // A visible memory stream decodes from its start whatever its position,
    // which does not move.
    std::vector<uint8_t> copy = bytes;
    HKStream visible = nullptr;
    ASSERT_EQ(0, KMemoryStreamCreateFromBufferEx(copy.data(), KSizeType(copy.size()), KFalse, KFalse, KTrue, &visible));
    // Any position other than 0 would do; 17 is simply easy to recognise when checked after the
    // load.
    ASSERT_EQ(0, KStreamSetPosition(visible, 17));
    Image fromVisible;
    EXPECT_EQ(0, KWsqLoadImageFromStream(visible, fromVisible.Out()));
    KInt64 position = 0;
    KStreamGetPosition(visible, &position);
    EXPECT_EQ(17, position);
    KObjectFree(visible);
    // A file stream is read from its position: not at its start, -14.
    const std::string path = TempPath("print.wsq");
    ASSERT_EQ(0, KWsqSaveImageToFileA(source.Handle, 0.75f, path.c_str()));
    HKStream file = nullptr;
    ASSERT_EQ(0, KFileStreamOpenReadA(path.c_str(), &file));
    Image fromFile;
    EXPECT_EQ(0, KWsqLoadImageFromStream(file, fromFile.Out()));
    // The position is set explicitly because the load before it has already read from this stream.
    // Starting at byte 1 cuts the two-byte start marker in half.
    ASSERT_EQ(0, KStreamSetPosition(file, 1));
    Image late;
    EXPECT_EQ(KE_IO, KWsqLoadImageFromStream(file, late.Out()));
    // Released before the removal, since Windows may refuse to delete a file that is still open.
    KObjectFree(file);
    std::remove(path.c_str());
    // Exactly zero, despite the lossy format: both streams hold the same coded bytes, so decoding
    // must agree to the pixel.
    EXPECT_EQ(0.0, Rmse(fromVisible.Handle, fromFile.Handle));
    // Saved to a stream: the same bytes as in memory.
    HKStream out = nullptr;
    ASSERT_EQ(0, KMemoryStreamCreate(&out));
    // The rate must equal SaveToMemory's default of 0.75, or the byte comparison below would fail.
    ASSERT_EQ(0, KWsqSaveImageToStream(source.Handle, 0.75f, out));
    EXPECT_EQ(bytes, ktest::StreamBytes(out));
    KObjectFree(out);
}

TEST(WsqFormat, FailuresAndTheirCodes) {
    Image source(MakeRidges(K_PIXEL_FORMAT_GRAYSCALE, 240, 200, 500, 500));
    std::vector<uint8_t> bytes = SaveToMemory(source.Handle);
    Image image;
    // Drops the second half, leaving a valid start with its end missing.
    bytes.resize(bytes.size() / 2);
    EXPECT_EQ(KE_Format, KWsqLoadImageFromMemory(bytes.data(), KSizeType(bytes.size()), image.Out()));
    // The handle stays null after a failure, which lets the calls below share one holder.
    EXPECT_EQ(nullptr, image.Handle);
    const uint8_t png[] = {0x89, 'P', 'N', 'G', 0, 0, 0, 0};
    EXPECT_EQ(KE_Format, KWsqLoadImageFromMemory(png, sizeof png, image.Out()));
    // Refused on its length alone, before a byte is read.
    EXPECT_TRUE(ktest::IsFailure(KWsqLoadImageFromMemory(png, 0x80000000u, image.Out()), KE_Format,
                                 L"WSQ data of 2147483648 bytes exceeds the limit of 2147483647 bytes"));
    EXPECT_EQ(KE_ArgumentNull, KWsqLoadImageFromMemory(nullptr, 10, image.Out()));
    // Null with length 0 counts as empty data, a format error; null with length 10 above is an
    // argument error.
    EXPECT_EQ(KE_Format, KWsqLoadImageFromMemory(nullptr, 0, image.Out()));
    EXPECT_EQ(KE_ArgumentNull, KWsqLoadImageFromMemory(png, sizeof png, nullptr));
    KWsqImageInfo info{};
    EXPECT_EQ(KE_ArgumentNull, KWsqReadInfoFromMemory(png, sizeof png, 0, nullptr));
    EXPECT_EQ(KE_Format, KWsqReadInfoFromMemory(png, sizeof png, 0, &info));
    // Coder failures: too small for the filters, too small for the headers.
    for (uint32_t side : {100u, 20u}) {
        Image small(MakeRidges(K_PIXEL_FORMAT_GRAYSCALE, side, side, 500, 500));
        ktest::Block block;
        // Coder failures give KE_Failed, unlike an invalid rate, which gives KE_Argument.
        EXPECT_EQ(KE_Failed, KWsqSaveImageToMemory(small.Handle, 0.75f, &block.Data, &block.Size)) << side;
        EXPECT_EQ(nullptr, block.Data);
        // A failed save leaves no file behind.
        const std::string path = TempPath("small.wsq");
        EXPECT_EQ(KE_Failed, KWsqSaveImageToFileA(small.Handle, 0.75f, path.c_str()));
        // std::remove returns nonzero when there is nothing to delete, so it serves as the
        // existence check and also clears up a file left by mistake.
        EXPECT_NE(0, std::remove(path.c_str()));
    }
    // Wider than the coder's sides: refused before a gray copy is made.
    Image wide(MakeRidges(K_PIXEL_FORMAT_GRAYSCALE, 70000, 16, 500, 500));
    ktest::Block block;
    EXPECT_TRUE(ktest::IsFailure(KWsqSaveImageToMemory(wide.Handle, 0.75f, &block.Data, &block.Size), KE_Failed,
                                 L"WSQ cannot code an image of 70000 x 16 pixels: at most 65535 pixels a side"));
    // A rate whose stream would be larger than the raw image: refused, saying so.
    Image noisy(GrayImage(ktest::PhotoLike(320, 256, 4.0, 1), 320, 256));
    EXPECT_TRUE(ktest::IsFailure(KWsqSaveImageToMemory(noisy.Handle, 8.0f, &block.Data, &block.Size), KE_Failed,
                                 L"WSQ cannot code the 320 x 256 image at bit rate 8: the stream would be larger "
                                 L"than the raw image's 81,920 bytes"));
    EXPECT_EQ(nullptr, block.Data);
    EXPECT_EQ(KE_ArgumentNull, KWsqSaveImageToMemory(nullptr, 0.75f, &block.Data, &block.Size));
    EXPECT_EQ(KE_ArgumentNull, KWsqSaveImageToStream(source.Handle, 0.75f, nullptr));
}

}  // namespace
