// The stream managers of the IJG 6b library with the lossless extension,
// driven by a caller: lossy files, and the lossless files that only this
// library reads.
extern "C" {
#include "gdcmjpeg/8/jpeglib.h"
}

#include "KJpegStream.h"

namespace {
constexpr auto SetSource = KJpegSetStreamSource;
constexpr auto SetDestination = KJpegSetStreamDestination;
}  // namespace

#define K_JPEG_STREAM_SUITE JpegStream
#include "jpeg_stream_cases.hpp"

namespace {

TEST(JpegStream, LosslessFilesOfOurWriterReadAlike) {
    Image source(ktest::MakeSyntheticImage(40, 24, 1));
    ktest::Block block;
    ASSERT_EQ(0, KJpegSaveImageToMemoryLossless(source.Handle, &block.Data, &block.Size));
    ExpectReadAlike(block.Bytes());
}

}  // namespace
