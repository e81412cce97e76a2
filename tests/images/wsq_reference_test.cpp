// The WSQ decoder against the NIST WSQ certification reference set: every
// reference file decodes to the reference decoder's reconstruction within one
// grey level (the decoder vectors with non-standard filter taps included), and
// the ten-print card prints decode at their stated sizes. The description read
// from the headers alone is the full decode's for every WSQ file we have.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "KWsq.h"
#include "wsq_test_util.hpp"

using namespace Vantor::Internal;
using ktest::DecodeWsq;
using ktest::WsqDataPath;
using ktest::WsqFileBytes;

namespace {

struct ReferenceCase {
    const char *Folder;
    const char *Name;
    int32_t Width, Height;
};

const ReferenceCase kReferenceFiles[] = {
    {"BitRate075", "a039", 460, 996},     {"BitRate075", "a129", 398, 919},
    {"BitRate075", "b186", 398, 933},     {"BitRate075", "cmp00001", 589, 605},
    {"BitRate075", "cmp00010", 375, 526}, {"BitRate075", "cmp00014", 466, 578},
    {"BitRate225", "a039", 460, 996},     {"BitRate225", "a129", 398, 919},
    {"BitRate225", "b186", 398, 933},     {"BitRate225", "cmp00001", 589, 605},
    {"BitRate225", "cmp00010", 375, 526}, {"BitRate225", "cmp00014", 466, 578},
    {"NonStandardFilterTapSets", "cmp00009", 512, 678}, {"NonStandardFilterTapSets", "cmp00010", 375, 526},
    {"NonStandardFilterTapSets", "cmp00013", 539, 651}, {"NonStandardFilterTapSets", "cmp00014", 466, 578},
    {"NonStandardFilterTapSets", "cmp00015", 436, 670}, {"NonStandardFilterTapSets", "cmp00016", 666, 758},
};

std::string ReferencePath(const ReferenceCase &c) {
    return WsqDataPath(std::string("nist-wsq-reference-v2/ReferenceWsq/") + c.Folder + "/" + c.Name + ".wsq");
}

// Every committed reconstruction (a representative subset: one per standard
// bit rate and one per non-standard filter pair: 6/10, 10/10, 9/11).
TEST(WsqDecoderReference, DecodesToTheReferenceReconstructionWithinOneGreyLevel) {
    int compared = 0;
    for (const ReferenceCase &c : kReferenceFiles) {
        const std::string reconstruction =
            WsqDataPath(std::string("nist-wsq-reference-v2/NbisDwsqReconstruction/") + c.Folder + "/" + c.Name + ".png");
        if (!std::ifstream(reconstruction).good()) continue;
        SCOPED_TRACE(std::string(c.Folder) + "/" + c.Name);
        const ktest::Decoded decoded = DecodeWsq(WsqFileBytes(ReferencePath(c)));
        ASSERT_EQ(0, decoded.Result);
        const ktest::GrayPixels expected = ktest::LoadGrayPng(reconstruction);
        ASSERT_EQ(expected.Width, decoded.Width);
        ASSERT_EQ(expected.Height, decoded.Height);
        EXPECT_LE(ktest::MaxAbsDifference(expected.Pixels, decoded.Pixels), 1);
        ++compared;
    }
    EXPECT_EQ(5, compared);
}

// The whole reference set, when the full NIST folder is at hand
// (K_NIST_WSQ_REFERENCE names its root: ReferenceWsq/, NbisDwsqReconstruction/).
TEST(WsqDecoderReference, WholeReferenceSetWhenAvailable) {
    const char *root = std::getenv("K_NIST_WSQ_REFERENCE");
    if (!root) GTEST_SKIP() << "K_NIST_WSQ_REFERENCE not set";
    for (const ReferenceCase &c : kReferenceFiles) {
        SCOPED_TRACE(std::string(c.Folder) + "/" + c.Name);
        const std::string base = std::string(root) + "/";
        const ktest::Decoded decoded =
            DecodeWsq(WsqFileBytes(base + "ReferenceWsq/" + c.Folder + "/" + c.Name + ".wsq"));
        ASSERT_EQ(0, decoded.Result);
        const std::vector<uint8_t> expected =
            WsqFileBytes(base + "NbisDwsqReconstruction/" + c.Folder + "/" + c.Name + ".raw");
        EXPECT_LE(ktest::MaxAbsDifference(expected, decoded.Pixels), 1);
    }
}

TEST(WsqDecoderReference, EveryReferenceFileDecodesAtItsSizeWithoutResolution) {
    for (const ReferenceCase &c : kReferenceFiles) {
        SCOPED_TRACE(std::string(c.Folder) + "/" + c.Name);
        const ktest::Decoded decoded = DecodeWsq(WsqFileBytes(ReferencePath(c)));
        ASSERT_EQ(0, decoded.Result);
        EXPECT_EQ(c.Width, decoded.Width);
        EXPECT_EQ(c.Height, decoded.Height);
        EXPECT_EQ(8, decoded.Depth);
        EXPECT_EQ(1, decoded.Lossy);
        EXPECT_EQ(-1, decoded.Ppi);  // their NIST comments say "PPI -1"
    }
}

TEST(WsqDecoderReference, TenPrintCardPrintsDecodeAtTheirStatedSizes) {
    struct Print {
        const char *File;
        int32_t Width, Height;
    };
    const Print prints[] = {
        {"type-4-tpcard_rec01_typebin_fgp1_804x752.wsq", 804, 752},
        {"type-4-tpcard_rec02_typebin_fgp2_804x752.wsq", 804, 752},
        {"type-4-tpcard_rec03_typebin_fgp3_804x752.wsq", 804, 752},
        {"type-4-tpcard_rec04_typebin_fgp4_776x752.wsq", 776, 752},
        {"type-4-tpcard_rec05_typebin_fgp5_796x752.wsq", 796, 752},
        {"type-4-tpcard_rec06_typebin_fgp6_804x748.wsq", 804, 748},
        {"type-4-tpcard_rec07_typebin_fgp7_804x748.wsq", 804, 748},
        {"type-4-tpcard_rec08_typebin_fgp8_804x748.wsq", 804, 748},
        {"type-4-tpcard_rec09_typebin_fgp9_776x748.wsq", 776, 748},
        {"type-4-tpcard_rec10_typebin_fgp10_796x748.wsq", 796, 748},
        {"type-4-tpcard_rec11_typebin_fgp14_1608x1000.wsq", 1608, 1000},
        {"type-4-tpcard_rec12_typebin_fgp12_412x1000.wsq", 412, 1000},
        {"type-4-tpcard_rec13_typebin_fgp11_392x1000.wsq", 392, 1000},
        {"type-4-tpcard_rec14_typebin_fgp13_1572x1000.wsq", 1572, 1000},
    };
    for (const Print &p : prints) {
        SCOPED_TRACE(p.File);
        const ktest::Decoded decoded = DecodeWsq(WsqFileBytes(WsqDataPath(std::string("nist-an2-extracted/") + p.File)));
        ASSERT_EQ(0, decoded.Result);
        EXPECT_EQ(p.Width, decoded.Width);
        EXPECT_EQ(p.Height, decoded.Height);
        // A real print: neither blank nor saturated.
        double mean = 0;
        for (uint8_t v : decoded.Pixels) mean += v;
        mean /= double(decoded.Pixels.size());
        EXPECT_GT(mean, 40.0);
        EXPECT_LT(mean, 250.0);
    }
}

// Every WSQ file we have (the NIST reference set at both bit rates and with
// non-standard filters, the ten-print card prints, the slaps with large empty
// areas, our own fuzz seeds): the width, height, depth, resolution and lossy
// flag read from the headers alone are what the full decode gives, and the
// blocks code every value the frame's coded sub-bands hold.
TEST(WsqDecoderReference, HeadersAloneGiveWhatTheFullDecodeGives) {
    std::vector<std::string> files;
    for (const std::string &root : {std::string(K_SHARED_DATA_DIR), std::string(K_TEST_DATA_DIR) + "/fuzz/wsq"})
        for (const auto &entry : std::filesystem::recursive_directory_iterator(root))
            if (entry.path().extension() == ".wsq" && entry.path().filename().string().rfind("regress_", 0) != 0)
                files.push_back(entry.path().string());
    ASSERT_FALSE(files.empty());
    for (const std::string &file : files) {
        SCOPED_TRACE(file);
        const std::vector<uint8_t> bytes = WsqFileBytes(file);
        const KSizeType size = static_cast<KSizeType>(bytes.size());
        KWsqImageInfo headers{};
        ASSERT_EQ(0, KWsqReadInfoFromMemory(bytes.data(), size, 0, &headers));
        KWsqImageInfo decoded{};
        HKImage image = nullptr;
        ASSERT_EQ(0, KWsqLoadImageFromMemoryEx(bytes.data(), size, 0, &decoded, &image));
        EXPECT_EQ(decoded.Width, headers.Width);
        EXPECT_EQ(decoded.Height, headers.Height);
        EXPECT_EQ(decoded.Depth, headers.Depth);
        EXPECT_EQ(decoded.Ppi, headers.Ppi);
        EXPECT_EQ(decoded.Lossy, headers.Lossy);
        KUInt32 width = 0, height = 0;
        KSingle resolution = -1;
        KImageGetWidth(image, &width);
        KImageGetHeight(image, &height);
        KImageGetHorzResolution(image, &resolution);
        KObjectFree(image);
        EXPECT_EQ(headers.Width, width);
        EXPECT_EQ(headers.Height, height);
        EXPECT_EQ(headers.Ppi < 0 ? 0.0f : static_cast<KSingle>(headers.Ppi), resolution);

        WsqStreamInfo stream{};
        ASSERT_EQ(0, WsqReadStreamInfo(&stream, bytes.data(), static_cast<int32_t>(bytes.size())));
        // The blocks code at least the values of the coded sub-bands (the
        // reader refuses fewer; a few seeds, cut from larger frames, code more).
        EXPECT_GE(stream.ValuesCoded, stream.ValuesNeeded);
    }
}

}  // namespace

