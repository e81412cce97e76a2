// The JP2 box layer on its own: resolutions as rationals, files written
// around a stand-in codestream and read back, and the messages of broken
// boxes.
#include <array>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "KJp2Boxes.hpp"
#include "codec_test_util.hpp"

namespace {

using namespace Vantor::Internal;

// The box layer has to hand these nine bytes back unchanged. They open with the SOC and SIZ
// markers and close with EOC, but hold no decodable image.
const std::vector<uint8_t> kCodestream = {0xFF, 0x4F, 0xFF, 0x51, 1, 2, 3, 0xFF, 0xD9};

// A failed write is recorded with EXPECT because ASSERT macros return void and cannot be used in a
// function that returns a value. The caller therefore carries on with whatever file holds.
std::vector<uint8_t> WriteFile(Jp2State &state) {
    std::vector<uint8_t> file;
    EXPECT_TRUE(Jp2WriteFile(state, kCodestream.data(), kCodestream.size(), file));
    return file;
}

TEST(Jp2Boxes, ResolutionsAsRationals) {
    struct Case {
        // The rational N / D * 10^E counts dots per metre, so dpi is that times 0.0254. For 500
        // dpi, 25 / 127 * 10^5 is about 19685.04 per metre, which gives 500 again. 299.7 has only
        // an approximation, as 181 * 2540 / 1534 is about 299.7001. Read holds the float that
        // comes back, hence 299.99997 for 300.
        double Dpi;
        uint16_t N, D;
        int8_t E;
        float Read;
    } cases[] = {{500, 25, 127, 5, 500.0f},
                 {72, 36, 127, 4, 72.0f},
                 {300, 15, 127, 5, 299.99997f},
                 {299.7, 181, 1534, 5, 299.7f},
                 {1000, 50, 127, 5, 1000.0f}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.Dpi);
        uint16_t n = 0, d = 0;
        int8_t e = 0;
        ASSERT_TRUE(Jp2ResolutionToRational(c.Dpi, n, d, e));
        EXPECT_EQ(c.N, n);
        EXPECT_EQ(c.D, d);
        EXPECT_EQ(c.E, e);
        Jp2State state;
        // Both axes get the same rational here, so this check cannot tell their order apart.
        state.Capture = {true, n, d, n, d, e, e};
        float horz = 0, vert = 0;
        Jp2CaptureDotsPerInch(state, horz, vert);
        EXPECT_FLOAT_EQ(c.Read, horz);
        EXPECT_FLOAT_EQ(c.Read, vert);
    }
    // Values that have no rational end at once instead of looping.
    uint16_t n = 0, d = 0;
    int8_t e = 0;
    for (double bad : {0.0, -5.0, double(INFINITY), -double(INFINITY), double(NAN)})
        EXPECT_FALSE(Jp2ResolutionToRational(bad, n, d, e)) << bad;
    // Extreme but finite values still convert, with the exponent taking up the scale within its
    // signed 8 bits.
    ASSERT_TRUE(Jp2ResolutionToRational(1e-30, n, d, e));
    EXPECT_LT(e, 0);
    ASSERT_TRUE(Jp2ResolutionToRational(3.0e38, n, d, e));
    EXPECT_GT(e, 30);
    // A denominator of 0 reads as 0.
    Jp2State state;
    // The vertical fraction comes first: 25/0 yields vert 0, while 25/127 with exponent 5 yields
    // horz 500.
    state.Capture = {true, 25, 0, 25, 127, 5, 5};
    // Starting from 1 shows that the 0 expected in vert was really stored.
    float horz = 1, vert = 1;
    Jp2CaptureDotsPerInch(state, horz, vert);
    EXPECT_EQ(500.0f, horz);
    EXPECT_EQ(0.0f, vert);
}

TEST(Jp2Boxes, WrittenAndReadBack) {
    struct Case {
        const char *Name;
        std::vector<uint32_t> Precisions;
        std::vector<bool> Signs;
        int ColourSpace;
        // Bpc is the depth minus one, with the top bit set for signed samples: signed 8-bit gives
        // 128 + 7 = 135. Differing depths give 255 and are then listed one by one in Depths.
        uint8_t Bpc, Meth;
        uint32_t EnumCs;
        double Dpi;
    } cases[] = {
        {"gray 8-bit at 500 dpi", {8}, {false}, 2, 7, 1, 17, 500},
        {"sRGB 16-bit", {16, 16, 16}, {false, false, false}, 1, 15, 1, 16, 0},
        {"signed gray", {8}, {true}, 2, 135, 1, 17, 300},
        {"mixed depths", {8, 12}, {false, false}, -1, 255, 2, 0, 0},
        {"three unnamed components", {8, 8, 8}, {false, false, false}, -1, 7, 1, 16, 72},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.Name);
        Jp2State state;
        ASSERT_TRUE(Jp2SetupEncoder(state, 40, 30, c.Precisions, c.Signs, c.ColourSpace));
        // A dpi of 0 leaves the capture resolution out of the file, and it then reads back as 0
        // dpi.
        Jp2SetCaptureResolution(state, c.Dpi, c.Dpi);
        const std::vector<uint8_t> file = WriteFile(state);
        // Signature and file type as written.
        const std::vector<uint8_t> head = {0, 0, 0, 12, 'j', 'P', ' ', ' ', 0x0D, 0x0A, 0x87, 0x0A, 0, 0, 0, 20,
                                           'f', 't', 'y', 'p', 'j', 'p', '2', ' ', 0, 0, 0, 0, 'j', 'p', '2', ' '};
        // The 32 bytes are the 12-byte signature box followed by the 20-byte file type box.
        EXPECT_EQ(head, std::vector<uint8_t>(file.begin(), file.begin() + 32));

        Jp2State read;
        ASSERT_TRUE(Jp2ReadFile(read, file.data(), file.size())) << read.Message;
        EXPECT_EQ(40u, read.Width);
        EXPECT_EQ(30u, read.Height);
        EXPECT_EQ(c.Precisions.size(), read.ComponentCount);
        EXPECT_EQ(c.Bpc, read.Bpc);
        EXPECT_EQ(c.Meth, read.Meth);
        EXPECT_EQ(c.Meth == 1 ? c.EnumCs : 0u, read.EnumCs);
        EXPECT_EQ(c.Bpc == 255 ? state.Depths : std::vector<uint8_t>(), read.Depths);
        EXPECT_EQ(c.Dpi > 0, read.Capture.Present);
        EXPECT_FALSE(read.Display.Present);
        ASSERT_EQ(kCodestream.size(), read.CodestreamLength);
        // CodestreamOffset counts from the start of the file and points past the box's own length
        // and type.
        EXPECT_EQ(kCodestream, std::vector<uint8_t>(file.begin() + long(read.CodestreamOffset),
                                                    file.begin() + long(read.CodestreamOffset + read.CodestreamLength)));
        float horz = 0, vert = 0;
        Jp2CaptureDotsPerInch(read, horz, vert);
        EXPECT_NEAR(c.Dpi, horz, 1e-3);
        EXPECT_NEAR(c.Dpi, vert, 1e-3);
    }
    Jp2State state;
    EXPECT_FALSE(Jp2SetupEncoder(state, 1, 1, {}, {}, 2));
    EXPECT_EQ("Invalid number of components specified while setting up JP2 encoder\n", state.Message);
}

TEST(Jp2Boxes, MessagesOfBrokenFiles) {
    Jp2State state;
    // The offsets below hold only for this setup: one component and no resolution. Anything that
    // adds a box to the header moves the codestream.
    ASSERT_TRUE(Jp2SetupEncoder(state, 4, 4, {8}, {false}, 2));
    const std::vector<uint8_t> good = WriteFile(state);
    // Each call patches a fresh copy in place, so cases stay independent and the file length does
    // not change. The bytes must fit within the file.
    auto patched = [&good](size_t at, const std::vector<uint8_t> &bytes) {
        std::vector<uint8_t> file = good;
        std::copy(bytes.begin(), bytes.end(), file.begin() + long(at));
        return file;
    };
    // Offsets in the file: signature 0, file type 12, header 32, image header
    // 40, colour 62, codestream 77.
    struct Case {
        const char *Name;
        std::vector<uint8_t> File;
        const char *Message;
    };
    // A box starts with a 4-byte length and then a 4-byte type, so the file type box at 12 has its
    // type at 16. Patching byte 65 raises the colour box length from 15 to 30; it then ends at 92,
    // inside the 94-byte file but beyond the header's end at 77, so only the header check can
    // catch it.
    const std::vector<Case> cases = {
        {"signature type", patched(4, {'j', 'P', 'x', ' '}), "Expected JP Marker\n"},
        {"signature content", patched(8, {0, 0, 0, 0}), "Error with JP Marker\n"},
        {"signature size", patched(0, {0, 0, 0, 16}), "Error with JP Box size\n"},
        {"file type", patched(16, {'f', 't', 'y', 'x'}), "Expected FTYP Marker\n"},
        {"file type size", patched(12, {0, 0, 0, 18}), "Error with FTYP Box\n"},
        {"image header", patched(44, {'i', 'h', 'd', 'x'}), "Expected IHDR Marker\n"},
        {"image header size", patched(40, {0, 0, 0, 21}), "Error with IHDR Box\n"},
        {"header box past the end", patched(32, {0, 1, 0, 0}), "Box length out of range\n"},
        {"box size above 2^32", patched(32, {0, 0, 0, 1}), "Cannot handle box sizes higher than 2^32\n"},
        {"truncated", std::vector<uint8_t>(good.begin(), good.begin() + 70), "Box length out of range\n"},
        {"header sub-box past the header", patched(65, {30}), "Error with JP2H Box\n"},
        {"no codestream", std::vector<uint8_t>(good.begin(), good.end() - long(kCodestream.size()) - 8),
         "Expected JP2C Marker\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.Name);
        // A new state for each case keeps an earlier message from satisfying a later comparison.
        Jp2State read;
        EXPECT_FALSE(Jp2ReadFile(read, c.File.data(), c.File.size()));
        EXPECT_EQ(c.Message, read.Message);
    }
}

}  // namespace
