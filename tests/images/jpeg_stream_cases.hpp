// A JPEG library's stream managers and error exit, used by a caller that
// drives the library itself: the same pixels as the JPEG reader from the same
// bytes, and a library error that jumps back with the library's message
// recorded and nothing printed. Included by one test file per library, after
// that library's jpeglib.h, with K_JPEG_STREAM_SUITE naming the test suite
// and SetSource and SetDestination naming that library's stream managers.
#ifndef K_TEST_JPEG_STREAM_CASES_HPP
#define K_TEST_JPEG_STREAM_CASES_HPP

#include <gtest/gtest.h>

#include <csetjmp>
#include <cstdint>
#include <vector>

#include "KJpeg.h"
#include "KJpegStream.h"
#include "KMemoryStream.h"
#include "codec_test_util.hpp"
#include "last_error.hpp"

namespace {

using ktest::Image;

void InitErrors(KJpegErrorManager &error, j_common_ptr cinfo) {
    cinfo->err = jpeg_std_error(&error.Pub);
    error.Pub.error_exit = KJpegErrorExit;
    error.Pub.output_message = KJpegOutputMessage;
    error.Armed = 0;
}

// Decodes 8-bit gray or RGB rows from the stream through the library; false
// after a library error.
bool Decode(HKStream stream, std::vector<uint8_t> &pixels, JDIMENSION &width, JDIMENSION &height) {
    static KJpegErrorManager error;
    static jpeg_decompress_struct cinfo;
    InitErrors(error, reinterpret_cast<j_common_ptr>(&cinfo));
    if (setjmp(error.Jump)) {
        error.Armed = 0;
        jpeg_destroy_decompress(&cinfo);
        return false;
    }
    error.Armed = 1;
    jpeg_create_decompress(&cinfo);
    SetSource(&cinfo, stream);
    jpeg_read_header(&cinfo, TRUE);
    jpeg_start_decompress(&cinfo);
    width = cinfo.output_width;
    height = cinfo.output_height;
    const size_t rowBytes = size_t(width) * cinfo.output_components;
    pixels.assign(rowBytes * height, 0);
    while (cinfo.output_scanline < cinfo.output_height) {
        JSAMPROW row = pixels.data() + size_t(cinfo.output_scanline) * rowBytes;
        jpeg_read_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_decompress(&cinfo);
    error.Armed = 0;
    jpeg_destroy_decompress(&cinfo);
    return true;
}

// Encodes an 8-bit gray or RGB image through the library into a new memory
// stream's bytes, after `configure` adjusts the defaults; empty after a
// library error.
std::vector<uint8_t> Encode(HKImage handle, void (*configure)(j_compress_ptr) = nullptr) {
    const KImage *image = reinterpret_cast<const KImage *>(handle);
    ktest::Stream written;
    EXPECT_EQ(0, KMemoryStreamCreate(written.Out()));
    static KJpegErrorManager error;
    static jpeg_compress_struct cinfo;
    InitErrors(error, reinterpret_cast<j_common_ptr>(&cinfo));
    if (setjmp(error.Jump)) {
        error.Armed = 0;
        jpeg_destroy_compress(&cinfo);
        return {};
    }
    error.Armed = 1;
    jpeg_create_compress(&cinfo);
    SetDestination(&cinfo, written.Handle);
    const bool rgb = image->PixelFormat == K_PIXEL_FORMAT_RGB;
    cinfo.image_width = image->Width;
    cinfo.image_height = image->Height;
    cinfo.input_components = rgb ? 3 : 1;
    cinfo.in_color_space = rgb ? JCS_RGB : JCS_GRAYSCALE;
    jpeg_set_defaults(&cinfo);
    if (configure) configure(&cinfo);
    jpeg_start_compress(&cinfo, TRUE);
    while (cinfo.next_scanline < cinfo.image_height) {
        JSAMPROW row = static_cast<JSAMPLE *>(image->Planes[0]) + size_t(cinfo.next_scanline) * image->Stride;
        jpeg_write_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_compress(&cinfo);
    error.Armed = 0;
    jpeg_destroy_compress(&cinfo);
    return ktest::StreamBytes(written.Handle);
}

// The library's own decoding of the bytes against the JPEG reader's: same
// size and the same samples.
void ExpectReadAlike(const std::vector<uint8_t> &bytes) {
    ktest::Stream stream;
    ASSERT_EQ(0, KMemoryStreamCreateFromBuffer(bytes.data(), KSizeType(bytes.size()), stream.Out()));
    std::vector<uint8_t> pixels;
    JDIMENSION width = 0, height = 0;
    ASSERT_TRUE(Decode(stream.Handle, pixels, width, height));
    Image loaded;
    ASSERT_EQ(0, KJpegLoadImageFromMemory(bytes.data(), KSizeType(bytes.size()), loaded.Out()));
    EXPECT_EQ(width, loaded->Width);
    EXPECT_EQ(height, loaded->Height);
    EXPECT_EQ(ktest::Fnv1a64(pixels.data(), pixels.size()), ktest::SampleChecksum(loaded.Handle));
}

TEST(K_JPEG_STREAM_SUITE, ACallerDrivingTheLibraryReadsAndWritesThroughStreams) {
    for (uint32_t channels : {1u, 3u}) {
        SCOPED_TRACE(channels);
        Image source(ktest::MakeSyntheticImage(40, 24, channels));
        const std::vector<uint8_t> bytes = Encode(source.Handle);
        ASSERT_FALSE(bytes.empty());
        ExpectReadAlike(bytes);
    }
}

TEST(K_JPEG_STREAM_SUITE, ALibraryErrorJumpsBackWithItsMessageAndPrintsNothing) {
    std::vector<uint8_t> garbage(64, 0x5A);
    ktest::Stream stream;
    ASSERT_EQ(0, KMemoryStreamCreateFromBuffer(garbage.data(), KSizeType(garbage.size()), stream.Out()));
    std::vector<uint8_t> pixels;
    JDIMENSION width = 0, height = 0;
    ::testing::internal::CaptureStderr();
    const bool decoded = Decode(stream.Handle, pixels, width, height);
    const std::string printed = ::testing::internal::GetCapturedStderr();
    EXPECT_FALSE(decoded);
    EXPECT_TRUE(ktest::IsFailure(KE_Failed, KE_Failed, L"Not a JPEG file: starts with 0x5a 0x5a"));
    EXPECT_EQ("", printed);
}

}  // namespace

#endif
