// The one table of the readers' limits: every hand-made file of
// scripts/limit_files/ (written into the build folder by
// scripts/make-limit-files.py before this test runs) is loaded the way a
// user's load finds its format, every image of it, and must give the code
// its manifest names, with a message holding the manifest's text. What each
// file costs is measured by scripts/limit-files-cost.sh, not here.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "KJpeg.h"
#include "byte_source_stream.hpp"
#include "codec_test_util.hpp"
#include "last_error.hpp"
#include "limit_file_loader.hpp"

namespace {

struct ManifestLine {
    std::string Name;
    int Code = 0;
    std::string Message;
};

std::vector<ManifestLine> ReadManifest(const std::string &path) {
    std::vector<ManifestLine> lines;
    std::ifstream file(path);
    for (std::string text; std::getline(file, text);) {
        std::istringstream fields(text);
        ManifestLine line;
        std::string code;
        std::getline(fields, line.Name, '\t');
        std::getline(fields, code, '\t');
        std::getline(fields, line.Message);
        line.Code = std::stoi(code);
        lines.push_back(line);
    }
    return lines;
}

std::string Narrow(const std::wstring &text) { return std::string(text.begin(), text.end()); }

TEST(LimitFiles, EveryFileGivesItsCodeAndMessage) {
    const std::string folder = K_LIMIT_FILES_DIR;
    const std::vector<ManifestLine> manifest = ReadManifest(folder + "/manifest.tsv");
    ASSERT_FALSE(manifest.empty()) << "no manifest in " << folder << " (made by scripts/make-limit-files.py)";
    for (const ManifestLine &line : manifest) {
        SCOPED_TRACE(line.Name);
        const ktest::LimitFileLoad load = ktest::LoadEveryImage(folder + "/" + line.Name);
        EXPECT_EQ(load.Code, line.Code) << Narrow(load.Message);
        if (line.Code == 0) {
            EXPECT_GE(load.Images, 1);
        } else {
            EXPECT_NE(Narrow(load.Message).find(line.Message), std::string::npos)
                << "message: " << Narrow(load.Message) << "\nexpected to contain: " << line.Message;
        }
    }
}

TEST(LimitFiles, Jpeg2000HeaderReadsAreBoundedByTheTilesCodingParameters) {
    // OpenJPEG reads the main header into coding parameters for every tile:
    // a header-only read of 65,535 tiles would take over 600 MB. Code-blocks
    // and samples cost a header-only read nothing: 16,384 tiles over an RGB
    // image whose samples a load would refuse them for are read.
    struct Case {
        const char *Name;
        int Code;
        const char *Message;
    };
    const char *tiles = "JPEG 2000 codestream of 65,535 tiles needs about 618 MB for its tiles' coding parameters";
    const Case cases[] = {
        {"jp2_255x257_65535_tiles_1x1.jp2", -1, tiles},
        {"jp2_4080x4112_65535_tiles_16x16.jp2", -1, tiles},
        {"jp2_8192_tiles_64x64.jp2", 0, ""},
        {"jp2_8192_rgb_tiles_64x64.jp2", 0, ""},
        {"jp2_4096_rgba_code_blocks_4x4.jp2", 0, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.Name);
        const ktest::LimitFileLoad load = ktest::ReadJpeg2000Info(std::string(K_LIMIT_FILES_DIR) + "/" + c.Name);
        EXPECT_EQ(c.Code, load.Code) << Narrow(load.Message);
        EXPECT_NE(Narrow(load.Message).find(c.Message), std::string::npos) << Narrow(load.Message);
        if (c.Code == 0) {
            EXPECT_NE(0u, load.Width);
        }
    }
}

TEST(LimitFiles, JpegFramesAndScansPastWhatTheWalkKeepsAreCheckedThroughAStreamThatCannotSeek) {
    // The walk before decoding keeps what it reads of such a stream (16 MB
    // and the segment it is in there); the sessions check the frames and
    // scans the library reads past it, and the components they reach.
    struct Case {
        const char *Name;
        int Code;
        const char *Message;
    };
    const Case cases[] = {
        {"jpeg-lossless-6-components-straddling-16-mib.jpg", -6,
         "Lossless JPEG frame of 6 components: the lossless decoder takes at most 4"},
        {"jpeg-progressive-1000-scans-past-17-mb.jpg", -6,
         "JPEG image of 8192 x 8192 pixels in 17 scans visits 1,140,850,688 samples; at most 1,073,741,824 (16 "
         "passes over its 67,108,864 samples)"},
        {"jpeg-lossless-point-transform-8-past-16-mb.jpg", -13,
         "Lossless JPEG scan of point transform 8: not below the frame's precision of 8 bits"},
        {"jpeg-shared-identifier-16383-79-scans.jpg", -6, "JPEG image of 16383 x 16383 pixels in 79 scans visits"},
        // Components no scan can reach, refused with the frame; one the
        // scans happen not to reach, once the library has read them all.
        {"jpeg-arithmetic-10-components-coded-past-17-mb.jpg", -13,
         "JPEG image of 8192 x 8192 pixels in 10 components: no scan reaches 6 of them"},
        {"jpeg-arithmetic-3-components-4096-scans-reach-2-past-17-mb.jpg", -13,
         "JPEG image of 4096 x 4096 pixels in 3 components: no scan reaches 1 of them"},
        {"jpeg-progressive-16-passes-past-17-mb.jpg", 0, ""},
        {"jpeg-lossless-scan-past-16-mb.jpg", 0, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.Name);
        std::ifstream file(std::string(K_LIMIT_FILES_DIR) + "/" + c.Name, std::ios::binary | std::ios::ate);
        ktest::ByteSource source;
        ASSERT_TRUE(file) << "no such limit file";
        source.Bytes.resize(static_cast<size_t>(file.tellg()));
        file.seekg(0).read(reinterpret_cast<char *>(source.Bytes.data()), std::streamsize(source.Bytes.size()));
        ASSERT_FALSE(source.Bytes.empty());
        ktest::Stream stream;
        ASSERT_EQ(0, ktest::CreateByteSourceStream(&source, false, stream.Out()));
        ktest::Image image;
        EXPECT_EQ(c.Code, KJpegLoadImageFromStream(stream.Handle, image.Out()));
        const std::string message = Narrow(ktest::LastMessage());
        EXPECT_NE(message.find(c.Message), std::string::npos) << message;
        EXPECT_EQ(c.Code == 0, image.Handle != nullptr);
    }
}

}  // namespace
