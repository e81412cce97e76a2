// The JPEG library's stream managers and error exit, used by a caller that
// drives the library itself: the same bytes as the JPEG reader and writer,
// and a library error that jumps back with the library's message recorded
// and nothing printed.
#include <gtest/gtest.h>

#include <csetjmp>
#include <cstdint>
#include <vector>

extern "C" {
#include "gdcmjpeg/8/jpeglib.h"
}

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
    KJpegSetStreamSource(&cinfo, stream);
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

TEST(JpegStream, ACallerDrivingTheLibraryReadsAndWritesThroughStreams) {
    Image source(ktest::MakeSyntheticImage(40, 24, 1));
    ktest::Stream written;
    ASSERT_EQ(0, KMemoryStreamCreate(written.Out()));
    {
        static KJpegErrorManager error;
        static jpeg_compress_struct cinfo;
        InitErrors(error, reinterpret_cast<j_common_ptr>(&cinfo));
        if (setjmp(error.Jump)) {
            error.Armed = 0;
            jpeg_destroy_compress(&cinfo);
            FAIL() << "library error while writing";
        }
        error.Armed = 1;
        jpeg_create_compress(&cinfo);
        KJpegSetStreamDestination(&cinfo, written.Handle);
        cinfo.image_width = 40;
        cinfo.image_height = 24;
        cinfo.input_components = 1;
        cinfo.in_color_space = JCS_GRAYSCALE;
        jpeg_set_defaults(&cinfo);
        jpeg_start_compress(&cinfo, TRUE);
        while (cinfo.next_scanline < cinfo.image_height) {
            JSAMPROW row = static_cast<JSAMPLE *>(source->Planes[0]) + size_t(cinfo.next_scanline) * source->Stride;
            jpeg_write_scanlines(&cinfo, &row, 1);
        }
        jpeg_finish_compress(&cinfo);
        error.Armed = 0;
        jpeg_destroy_compress(&cinfo);
    }
    ASSERT_EQ(0, KStreamSetPosition(written.Handle, 0));
    std::vector<uint8_t> pixels;
    JDIMENSION width = 0, height = 0;
    ASSERT_TRUE(Decode(written.Handle, pixels, width, height));
    EXPECT_EQ(40u, width);
    EXPECT_EQ(24u, height);

    // The reader of KJpeg.h gives the same pixels from the same bytes.
    KInt64 length = 0;
    ASSERT_EQ(0, KStreamGetLength(written.Handle, &length));
    std::vector<uint8_t> bytes(static_cast<size_t>(length));
    ASSERT_EQ(0, KStreamSetPosition(written.Handle, 0));
    KSizeType read = 0;
    ASSERT_EQ(0, KStreamRead(written.Handle, bytes.data(), KSizeType(bytes.size()), &read));
    ASSERT_EQ(bytes.size(), read);
    Image loaded;
    ASSERT_EQ(0, KJpegLoadImageFromMemory(bytes.data(), KSizeType(bytes.size()), loaded.Out()));
    for (JDIMENSION y = 0; y < height; ++y)
        for (JDIMENSION x = 0; x < width; ++x)
            ASSERT_EQ(pixels[y * width + x], static_cast<const uint8_t *>(loaded->Planes[0])[y * loaded->Stride + x]);
}

TEST(JpegStream, ALibraryErrorJumpsBackWithItsMessageAndPrintsNothing) {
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
