// The memory model of OpenJPEG 2.5.0's decoder (KJ2kAllocation.hpp).
#include "KJ2kAllocation.hpp"

#include <algorithm>

namespace Vantor::Internal {

namespace {

// What each record costs the library, heap blocks and their allocator's
// overhead, as measured: codestreams that each scale one count (tiles of 1 x 1
// in a row of 2,000 to 32,000, of 1 and 3 components; code-blocks of 4 x 4 to
// 64 x 64 over 1024 x 1024 to 4096 x 4096 at 0 and 5 levels; precincts of
// 1 x 1 to 16 x 16 at 0 levels), read and decoded by the library alone with a
// count of its live heap bytes at their peak, and fitted to a line of bytes
// per unit (each within 0.1 %):
// - a tile's coding parameters, read with the main header for every tile of
//   the grid: 8,816 bytes (its coding parameters of 5,696, its codestream
//   index entry with room for 100 markers, 2,456, and 10 records each of
//   multiple component transforms, 640), and 1,080 a component (its
//   component's coding style, room for the step sizes of 97 bands);
// - a code-block: 392 bytes (its record of 80, room for 10 codeword segments
//   of 24, and its leaves and their share of the nodes above in the
//   precinct's inclusion and missing bit-plane tag trees);
// - a precinct of a band: 133 bytes beside its code-blocks (its record and
//   its two tag trees');
// - a tile-component resolution: 192 bytes for its record (with its bands),
//   counted for 33 resolutions (the most) of each component, and 112 a
//   tile-component;
// - a decoded sample: 4 bytes.
constexpr uint64_t kTileBytes = 8816;
constexpr uint64_t kTileComponentBytes = 1080;
constexpr uint64_t kCodeBlockBytes = 392;
constexpr uint64_t kPrecinctBytes = 133;
constexpr uint64_t kResolutionBytes = 192;
constexpr uint64_t kDecodedTileComponentBytes = 112;
constexpr uint64_t kMostResolutions = 33;
constexpr uint64_t kSampleBytes = 4;

// a * b, or the most a 64-bit count holds where that is less.
uint64_t Times(uint64_t a, uint64_t b) { return b != 0 && a > UINT64_MAX / b ? UINT64_MAX : a * b; }

uint64_t Plus(uint64_t a, uint64_t b) { return a > UINT64_MAX - b ? UINT64_MAX : a + b; }

// Samples a component has across [from, to) of the reference grid, sampled
// every `step` samples.
uint64_t Cells(uint64_t from, uint64_t to, uint8_t step) {
    const uint64_t s = step == 0 ? 1 : step;
    return (to + s - 1) / s - (from + s - 1) / s;
}

// The decoded samples of every component over [x0, x1) x [y0, y1).
uint64_t SamplesOver(const J2kSize &size, uint64_t x0, uint64_t y0, uint64_t x1, uint64_t y1) {
    uint64_t samples = 0;
    for (size_t c = 0; c < size.ComponentCount; ++c) {
        const uint8_t dx = c < size.SamplingX.size() ? size.SamplingX[c] : 1;
        const uint8_t dy = c < size.SamplingY.size() ? size.SamplingY[c] : 1;
        samples = Plus(samples, Times(Cells(x0, x1, dx), Cells(y0, y1, dy)));
    }
    return samples;
}

}  // namespace

J2kAllocation J2kCountAllocation(const J2kSize &size, const J2kWork &work) {
    J2kAllocation a;
    const uint64_t components = size.ComponentCount;
    a.TileParameters = Times(size.TileCount, kTileBytes + components * kTileComponentBytes);
    a.Resolutions = components * (kDecodedTileComponentBytes + kMostResolutions * kResolutionBytes);
    a.Precincts = Times(work.TileBandPrecincts, kPrecinctBytes);
    a.CodeBlocks = Times(work.TileCodeBlocks, kCodeBlockBytes);
    a.Samples = Times(SamplesOver(size, size.X0, size.Y0, size.X1, size.Y1), kSampleBytes);
    if (size.TileCount > 1) {
        // The largest tile: a whole one, or the image where it is smaller.
        const uint64_t across = std::min<uint64_t>(size.TileWidth, size.Width);
        const uint64_t down = std::min<uint64_t>(size.TileHeight, size.Height);
        a.Samples = Plus(a.Samples, Times(SamplesOver(size, 0, 0, across, down), kSampleBytes));
    }
    return a;
}

}  // namespace Vantor::Internal
