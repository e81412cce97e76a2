// The finger engine's orientation field: gradient moments summed over a
// window, turned into a ridge orientation and a coherence by small integer
// tables; the block field of 16 x 16 pixel blocks and the pixel field, the
// bad-block and bad-area marks with the record's quality, and the direction
// search of the core pass.
//
// Orientation byte: bits 0 to 6 an orientation o (0..127, 128ths of a half
// turn; the ridge runs along (cos(o pi / 128), sin(o pi / 128)) with x to the
// right and y downwards: 0 along the rows, 64 along the columns); bit 7 marks
// a bad block or pixel. Coherence byte: 0..255, 255 for perfectly parallel
// gradients, 0 for none or too little gradient energy.
//
// The passes clear the calling thread's error first; those that allocate
// return 0 or -4 and free what they allocated. Window sums are 64-bit, so
// any window on any image size is summed without overflow; radii of any size
// are accepted.
#ifndef K_FINGER_ORIENTATION_HPP
#define K_FINGER_ORIENTATION_HPP

#include "FingerImage.hpp"
#include "FingerWork.hpp"

#include <array>

namespace Vantor::Internal {

// Bit 7 of an orientation byte: a bad block or pixel.
constexpr KByte kFingerBadMark = 0x80;

// round(atan2(b, a) * 64 / pi) at index a + 64 * b (0..32), with 32 at 0, 0.
const std::array<KByte, 4096> &FingerHalfAngleTable();
// Low byte: round(atan2(dy, dx) * 128 / pi) (0..64, 64 at 0, 0); high byte:
// min(255, round(sqrt(dx^2 + dy^2))); index dx + 256 * dy.
const std::array<KUInt16, 65536> &FingerAngleTable();

// Mean gradient moments of a window.
struct FingerMoments {
    KInt64 Gxx;
    KInt64 Gyy;
    KInt64 Gxy;
};

// The ridge orientation (0..127) of mean moments; oldTable selects the
// coarser use of the half-angle table.
KInt32 FingerOrientationOf(const FingerMoments &m, bool oldTable);
// The coherence (0..255) of mean moments; with moduleTest, moments whose
// energy (Gxx + Gyy) / 36 is below minModule^2 give 0.
KInt32 FingerCoherenceOf(const FingerMoments &m, KInt32 minModule, bool moduleTest);

// The gradient moments of an image, summed over the (2 * radius + 1) square
// window around each pixel (clipped to the image; pixels of the first and
// last rows and columns have no gradient). The image may be overwritten row
// by row while the sweep runs: call SaveRow(y) before writing row y, after
// Row(y) was read.
class FingerMomentSweep {
public:
    KResult Init(KInt32 width, KInt32 height, FingerRows image, KInt32 radius, KInt32 sourceDepth = 2);
    // Moves to row y; afterwards Mean(x) gives the mean moments at (x, y).
    void MoveTo(KInt32 y);
    // Mean moments at column x of the current row: (sum + area / 2) / area,
    // truncated toward zero, always over the full window area.
    FingerMoments Mean(KInt32 x) const;
    const KByte *SourceRow(KInt32 y) const { return source_.Row(y); }
    void SaveRow(KInt32 y) { source_.Save(y); }

private:
    KInt32 width_ = 0, height_ = 0, radius_ = 0;
    KInt64 area_ = 1;
    FingerSourceRows source_;
    FingerWindowSums<3> sums_;
};

// Fills the block orientation and coherence images (block columns x block
// rows, FingerRows) from the 3 x 3 blocks around each block.
KResult FingerBlockOrientations(KInt32 width, KInt32 height, FingerRows image, KInt32 blockColumns, KInt32 blockRows,
                                FingerRows blockOrientations, FingerRows blockCoherences, KByte minModule,
                                bool oldTable);
// Writes the orientation image (bit 7 clear) and turns `image` into the
// coherence image; radius is OrientsWindow.
KResult FingerPixelOrientations(KInt32 width, KInt32 height, FingerRows image, FingerRows orientations,
                                KInt32 radius, KByte minModule, bool oldTable);
// Sets bit 7 of every block of which at most 4 of the 3 x 3 blocks around it
// have a coherence above minCoherence.
void FingerMarkBadBlocks(KInt32 blockColumns, KInt32 blockRows, FingerRows blockOrientations,
                         FingerRows blockCoherences, KByte minCoherence);
// Sets bit 7 of every pixel whose window holds at most half (of the full
// window area) pixels of coherence above minCoherence, unless one of the
// points lies at a squared distance below spDistance^2; writes the mean
// coherence of the good pixels (0 when none) to *pQuality. The points are
// the record's cores, deltas and double cores, in pixels of this image.
KResult FingerMarkBadAreas(KInt32 width, KInt32 height, FingerRows orientations, FingerRows coherences,
                           const FingerPoint *points, KInt32 pointCount, KInt32 radius, KByte minCoherence,
                           KInt32 spDistance, KByte *pQuality);
// The direction (0..255, 256ths of a turn) from (x, y) in which the
// orientation field runs most nearly radially on the circle of the radius,
// or -1 for radius 0 or less. Radii above kFingerCoreDirectionMaxRadius are
// treated as that radius.
constexpr KInt32 kFingerCoreDirectionMaxRadius = 1024;
KInt32 FingerCoreDirection(KInt32 width, KInt32 height, FingerRows orientations, KInt32 x, KInt32 y, KInt32 radius);

}  // namespace Vantor::Internal

#endif
