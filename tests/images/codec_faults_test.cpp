// Clean-up paths of the WSQ, IHead and JPEG 2000 readers and writers and of
// the lossless JPEG coder under failing allocations: every operation runs
// with its Nth allocation failing (the Core's blocks and the codecs' own
// platform-heap working memory alike) for N = 0, 1, 2 ... until it succeeds.
// Each failing run must return -4 (or the code the codec reports its own
// failures with), keep that code in the error record, hand out nothing and
// write nothing to the caller's stream or file, and leak nothing
// (LeakSanitizer in the sanitizer build); the run that succeeds must give
// what a run without faults gives.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "KIHead.h"
#include "KJpeg.h"
#include "KJpeg2000.h"
#include "KMemoryStream.h"
#include "KWsq.h"
#include "codec_test_util.hpp"
#include "fault_injection.hpp"

using ktest::Image;

namespace {

// What an operation gave its caller: the shape and samples of an image read,
// the size read as information, or the bytes of a file written. Empty when
// it gave nothing (a failing run must leave it so).
using Output = std::vector<uint8_t>;

void Append(Output &output, KUInt32 value) {
    for (int shift = 0; shift < 32; shift += 8) output.push_back(static_cast<uint8_t>(value >> shift));
}

Output Describe(HKImage handle) {
    Output output;
    if (!handle) return output;
    const KImage *image = reinterpret_cast<const KImage *>(handle);
    Append(output, image->PixelFormat);
    Append(output, image->Width);
    Append(output, image->Height);
    const Output rows = ktest::PackedRows(handle);
    output.insert(output.end(), rows.begin(), rows.end());
    return output;
}

// One codec's public functions, each through one signature. Readers are
// null for the lossless JPEG coder: its files are read by the JPEG library
// (whose allocations the loading tests of fault_injection_test.cpp sweep).
struct Codec {
    const char *Name;
    HKImage Source;  // the image written, of a size the codec takes
    // Codes the codec reports its own failures with, an allocation's among
    // them, besides -4.
    KResult ReadCode, WriteCode;
    std::function<KResult(HKImage, void **, KSizeType *)> SaveToMemory;
    std::function<KResult(HKImage, HKStream)> SaveToStream;
    std::function<KResult(HKImage, const char *)> SaveToFile;
    std::function<KResult(const void *, KSizeType, HKImage *)> LoadFromMemory;
    std::function<KResult(const char *, HKImage *)> LoadFromFile;
    // Width and height of the header alone; the record is released inside.
    std::function<KResult(const void *, KSizeType, KUInt32 *, KUInt32 *)> ReadInfoFromMemory;
};

using Operation = std::function<KResult(Output &)>;

struct NamedOperation {
    std::string Name;
    KResult OwnCode;  // besides -4
    Operation Run;
};

// The sweep over one operation.
void ExpectCleanUnderFailingAllocations(const Operation &operation, KResult ownCode) {
    Output reference;
    ASSERT_EQ(operation(reference), 0);
    ASSERT_FALSE(reference.empty());
    Output output;
    const int allocations = ktest::ForEachAllocationFailure(
        [&] {
            output.clear();
            const KResult result = operation(output);
            if (result < 0) {
                EXPECT_TRUE(output.empty()) << "a failing run gave " << output.size() << " bytes";
                EXPECT_EQ(ktest::LastErrorCode(), result) << "the error record does not hold the result";
            }
            return result;
        },
        [&] { EXPECT_EQ(output, reference) << "the run that succeeded differs from one without faults"; }, 2000,
        ownCode);
    EXPECT_GT(allocations, 0);
    KErrorClear();
}

// The operations over one codec: each writer into a new block, a memory
// stream and a file (`written`); each reader from memory and from a file
// (`file`, holding `bytes`), and the header alone.
std::vector<NamedOperation> Operations(const Codec &codec, const std::string &written, const std::string &file,
                                       const Output &bytes) {
    std::vector<NamedOperation> operations = {
        {"save to memory", codec.WriteCode,
         [&codec](Output &output) {
             ktest::Block block;
             const KResult r = codec.SaveToMemory(codec.Source, &block.Data, &block.Size);
             if (r < 0 && block.Data) output.push_back(0);  // handed out a block on failure
             if (r >= 0) output = block.Bytes();
             return r;
         }},
        {"save to stream", codec.WriteCode,
         [&codec](Output &output) {
             ktest::Stream stream;
             if (KResult r = KMemoryStreamCreate(stream.Out()); r < 0) return r;
             const KResult r = codec.SaveToStream(codec.Source, stream.Handle);
             output = ktest::StreamBytes(stream.Handle);
             return r;
         }},
        {"save to file", codec.WriteCode,
         [&codec, written](Output &output) {
             std::remove(written.c_str());
             const KResult r = codec.SaveToFile(codec.Source, written.c_str());
             output = ktest::FileBytes(written);
             return r;
         }},
    };
    if (!codec.LoadFromMemory) return operations;
    operations.push_back({"load from memory", codec.ReadCode, [&codec, &bytes](Output &output) {
                              HKImage image = nullptr;
                              const KResult r = codec.LoadFromMemory(bytes.data(), KSizeType(bytes.size()), &image);
                              output = Describe(image);
                              KObjectFree(image);
                              return r;
                          }});
    operations.push_back({"load from file", codec.ReadCode, [&codec, file](Output &output) {
                              HKImage image = nullptr;
                              const KResult r = codec.LoadFromFile(file.c_str(), &image);
                              output = Describe(image);
                              KObjectFree(image);
                              return r;
                          }});
    if (!codec.ReadInfoFromMemory) return operations;
    operations.push_back({"read information", codec.ReadCode, [&codec, &bytes](Output &output) {
                              KUInt32 width = 0, height = 0;
                              const KResult r =
                                  codec.ReadInfoFromMemory(bytes.data(), KSizeType(bytes.size()), &width, &height);
                              if (r >= 0) {
                                  Append(output, width);
                                  Append(output, height);
                              }
                              return r;
                          }});
    return operations;
}

TEST(CodecFaults, EveryReaderAndWriterReleasesEverythingAndWritesNothing) {
    // WSQ: a gray image wide enough for its filters; the decoder's failures
    // are reported as a format error and the coder's as -1, allocation
    // failures in their working memory included.
    Image wsqSource(ktest::MakeSyntheticImage(200, 180, 1, 500, 500));
    Image iheadSource(ktest::MakeSyntheticImage(20, 10, 1, 72, 72));
    Image jp2Gray(ktest::MakeSyntheticImage(16, 8, 1, 500, 500));
    Image jp2Rgb(ktest::MakeSyntheticImage(12, 10, 3, 300, 300));
    // Smooth samples, so that lossless coding stays below the raw size.
    Image jpegRgb(ktest::MakeSyntheticImage(64, 48, 3, 96, 96));
    const Codec codecs[] = {
        {"WSQ", wsqSource.Handle, KE_Format, KE_Failed,
         [](HKImage image, void **buffer, KSizeType *size) { return KWsqSaveImageToMemory(image, 0.75f, buffer, size); },
         [](HKImage image, HKStream stream) { return KWsqSaveImageToStream(image, 0.75f, stream); },
         [](HKImage image, const char *path) { return KWsqSaveImageToFileA(image, 0.75f, path); },
         KWsqLoadImageFromMemory, KWsqLoadImageFromFileA,
         [](const void *data, KSizeType size, KUInt32 *width, KUInt32 *height) {
             KWsqImageInfo info{};
             const KResult r = KWsqReadInfoFromMemory(data, size, 0, &info);
             *width = info.Width;
             *height = info.Height;
             return r;
         }},
        {"IHead", iheadSource.Handle, -4, -4, KIHeadSaveImageToMemory, KIHeadSaveImageToStream,
         KIHeadSaveImageToFileA, KIHeadLoadImageFromMemory, KIHeadLoadImageFromFileA,
         [](const void *data, KSizeType size, KUInt32 *width, KUInt32 *height) {
             KIHeadImageInfo info{};
             const KResult r = KIHeadReadInfoFromMemory(data, size, 0, &info);
             if (r < 0) {
                 EXPECT_TRUE(!info.Id && !info.Created && !info.Parent) << "a failed read left texts in the record";
             }
             *width = KUInt32(info.Width);
             *height = KUInt32(info.Height);
             KIHeadFreeHeader(&info);
             return r;
         }},
    };
    // JPEG 2000 in its lossless face profile, gray and colour.
    auto jpeg2000 = [](const char *name, HKImage source) {
        return Codec{
            name, source, -4, -4,
            [](HKImage image, void **buffer, KSizeType *size) {
                return KJpeg2000SaveImageToMemoryWithProfile(image, 2001, buffer, size);
            },
            [](HKImage image, HKStream stream) { return KJpeg2000SaveImageToStreamWithProfile(image, 2001, stream); },
            [](HKImage image, const char *path) { return KJpeg2000SaveImageToFileWithProfileA(image, 2001, path); },
            KJpeg2000LoadImageFromMemory, KJpeg2000LoadImageFromFileA,
            // The header alone is read by OpenJPEG, whose memory the seam
            // does not reach: nothing to fail there.
            nullptr};
    };
    // The lossless JPEG coder reports its own failures as -1.
    const Codec lossless{"lossless JPEG",
                         jpegRgb.Handle,
                         -4,
                         KE_Failed,
                         KJpegSaveImageToMemoryLossless,
                         KJpegSaveImageToStreamLossless,
                         KJpegSaveImageToFileLosslessA,
                         nullptr,
                         nullptr,
                         nullptr};
    std::vector<Codec> all(std::begin(codecs), std::end(codecs));
    all.push_back(jpeg2000("JPEG 2000 gray", jp2Gray.Handle));
    all.push_back(jpeg2000("JPEG 2000 colour", jp2Rgb.Handle));
    all.push_back(lossless);

    for (const Codec &codec : all) {
        ASSERT_NE(codec.Source, nullptr) << codec.Name;
        const std::string written = ktest::TempPath(std::string(codec.Name) + " written");
        const std::string file = ktest::TempPath(std::string(codec.Name) + " read");
        ktest::Block saved;
        ASSERT_EQ(codec.SaveToMemory(codec.Source, &saved.Data, &saved.Size), 0) << codec.Name;
        const Output bytes = saved.Bytes();
        std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char *>(bytes.data()),
                                                    std::streamsize(bytes.size()));
        for (const NamedOperation &operation : Operations(codec, written, file, bytes)) {
            SCOPED_TRACE(std::string(codec.Name) + ": " + operation.Name);
            ExpectCleanUnderFailingAllocations(operation.Run, operation.OwnCode);
        }
        std::remove(written.c_str());
        std::remove(file.c_str());
    }
}

}  // namespace
