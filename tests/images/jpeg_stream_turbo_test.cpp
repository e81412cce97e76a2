// libjpeg-turbo's stream managers, driven by a caller; and every kind of lossy
// file libjpeg-turbo writes (progressive, arithmetic-coded, restart
// intervals, chroma sampling) read by the JPEG reader exactly as
// libjpeg-turbo reads it.
extern "C" {
#include <jpeglib.h>
}

#include "KJpegStream.h"

namespace {
// These names must be declared before the include below, because Encode and Decode there call them
// as ordinary functions.
constexpr auto SetSource = KJpegTurboSetStreamSource;
constexpr auto SetDestination = KJpegTurboSetStreamDestination;
}  // namespace

#define K_JPEG_STREAM_SUITE JpegTurboStream
#include "jpeg_stream_cases.hpp"

namespace {

// Sets component 0 only; the others keep the 1x1 that jpeg_set_defaults gave them, so for RGB
// input h=2, v=1 halves chroma horizontally.
void Sampling(j_compress_ptr cinfo, int h, int v) {
    cinfo->comp_info[0].h_samp_factor = h;
    cinfo->comp_info[0].v_samp_factor = v;
}

TEST(JpegTurboStream, EveryKindOfLossyFileReadsAlike) {
    struct Case {
        const char *Name;
        // Encode calls this after jpeg_set_defaults, which would otherwise overwrite the settings,
        // and before jpeg_start_compress.
        void (*Configure)(j_compress_ptr);
    };
    const std::vector<Case> cases = {
        {"progressive", [](j_compress_ptr c) { jpeg_simple_progression(c); }},
        {"arithmetic", [](j_compress_ptr c) { c->arith_code = TRUE; }},
        {"progressive arithmetic",
         [](j_compress_ptr c) {
             jpeg_simple_progression(c);
             c->arith_code = TRUE;
         }},
        {"restart every row of blocks", [](j_compress_ptr c) { c->restart_in_rows = 1; }},
        {"optimised Huffman tables", [](j_compress_ptr c) { c->optimize_coding = TRUE; }},
        {"4:4:4", [](j_compress_ptr c) { Sampling(c, 1, 1); }},
        {"4:2:2", [](j_compress_ptr c) { Sampling(c, 2, 1); }},
        {"4:4:0", [](j_compress_ptr c) { Sampling(c, 1, 2); }},
        {"4:1:1", [](j_compress_ptr c) { Sampling(c, 4, 1); }},
    };
    for (const Case &c : cases)
        for (uint32_t channels : {1u, 3u}) {
            SCOPED_TRACE(std::string(c.Name) + (channels == 3 ? " rgb" : " gray"));
            // Neither side is a multiple of 8 (61 = 7*8 + 5, 37 = 4*8 + 5), so partial edge blocks
            // are covered too.
            Image source(ktest::MakeSyntheticImage(61, 37, channels));
            const std::vector<uint8_t> bytes = Encode(source.Handle, c.Configure);
            // Encode returns no bytes after a library error; this then ends the whole test, while
            // a failed assertion inside ExpectReadAlike leaves only that call.
            ASSERT_FALSE(bytes.empty());
            ExpectReadAlike(bytes);
        }
}

}  // namespace
