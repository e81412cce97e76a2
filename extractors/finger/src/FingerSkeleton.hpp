// The finger engine's skeleton stage: thinning of binary ridge images to
// one-pixel lines, the cleaning of diagonal joins, ridge tracing on the
// skeleton, minutiae detection, and the repair of the skeleton before it
// (closing short gaps between facing line ends, removing eyes, triangles and
// bridges).
//
// Skeleton images are FingerRows with 0 for ridge and any other value (255)
// for background. Traces mark the pixels they visit 255 and record them, so
// that the caller can set them back to 0. Directions are 0..255 in 256ths of
// a turn from +x toward +y (rows grow downward). All arithmetic is integer.
#ifndef K_FINGER_SKELETON_HPP
#define K_FINGER_SKELETON_HPP

#include "FingerImage.hpp"
#include "KFSubRecord.h"

#include <array>

namespace Vantor::Internal {

// ---- shared rules of the skeleton passes ---------------------------------------

// 1 for the 34 neighbourhood codes whose pixel may be deleted by thinning.
const std::array<KInt32, 256> &FingerThinningTable();
// Transitions from a background to a ridge neighbour walking once around
// the pixel (N, NE, E, SE, S, SW, W, NW). Neighbours outside the image count
// as background.
KInt32 FingerCrossingNumber(KInt32 width, KInt32 height, FingerRows image, KInt32 x, KInt32 y);
// Moves (x, y) to its first ridge neighbour in the order N, E, S, W, NE, SE,
// SW, NW; stays when there is none. Returns whether it moved.
bool FingerNextPixel(KInt32 width, KInt32 height, FingerRows image, KInt32 *pX, KInt32 *pY);
// The direction (0..255) of the vector (dx, dy); 192 for the zero vector.
KInt32 FingerVectorDirection(KInt32 dx, KInt32 dy, bool oldDirCompute);
// The angle (0..128) between two directions.
KInt32 FingerDirectionAngle(KInt32 a, KInt32 b);

// ---- thinning ------------------------------------------------------------------

// At most maxIterations iterations of two parallel sub-passes. 0 or -4 (the
// image untouched then). Images under 3 x 3 are left unchanged.
KResult FingerThinPasses(KInt32 width, KInt32 height, FingerRows image, KInt32 maxIterations);
// One pass that separates ridge pixels touching only at a corner inside
// thick ridge areas. 0 or -4.
KResult FingerCutDiagonalJoins(KInt32 width, KInt32 height, FingerRows image);

// ---- ending traces ----------------------------------------------------------------

// Traces the ridge from the line end (x0, y0), marking and recording at most
// `capacity` pixels into xs / ys (count in *pCount); returns the direction
// from the end into its ridge, or -1 when the trace is shorter than
// minLength. The traced pixels stay 255.
KInt32 FingerTraceEnding(KInt32 width, KInt32 height, FingerRows image, KInt32 y0, KInt32 x0, KInt32 length,
                         KInt32 minLength, KInt32 capacity, bool correctLength, bool oldDirCompute, KInt32 *xs,
                         KInt32 *ys, KInt32 *pCount);
// The same with its own lists, the pixels restored; direction or -1 into
// *pDirection. 0 or -4.
KResult FingerEndingDirection(KInt32 width, KInt32 height, FingerRows image, KInt32 y0, KInt32 x0, KInt32 length,
                              KInt32 minLength, bool correctLength, bool oldDirCompute, KInt32 *pDirection);

// ---- detection ----------------------------------------------------------------------

struct FingerDetectionSettings {
    KInt32 LineTraceLength;
    KInt32 EndMinLength;
    KInt32 BranchMinLength;
    bool TraceCorrectLength;
    bool UseOldDirCompute;
    bool UseBranchHeuristics;
    KInt32 QualityWindow;
    KInt32 CurvatureWindow;  // -1: no curvatures
};

// Rebuilds the sub-record's minutiae (with empty neighbour entries) from the
// skeleton; the quality and G sources may be null. 0, -4, -7 or -12.
KResult FingerStoreMinutiae(KInt32 width, KInt32 height, FingerRows image, FingerRows orientations,
                            FingerRows coherences, FingerRows gImage, KFSubRecord *pSubRecord,
                            const FingerDetectionSettings &settings);

// ---- skeleton repair ----------------------------------------------------------------

// Joins facing line ends across short gaps. 0 or -4.
KResult FingerLinesElimination(KInt32 width, KInt32 height, FingerRows image, FingerRows orientations,
                               KInt32 traceLength, KInt32 minLength, bool correctLength, bool oldDirCompute,
                               KInt32 window, KByte dirDiff);

constexpr KInt32 kFingerBranchPoints = 30;

struct FingerBranch {
    KInt32 Xs[kFingerBranchPoints];
    KInt32 Ys[kFingerBranchPoints];
    KInt32 Count;
    KInt32 Status;  // 1 full length, 0 ridge ended, 2 met a junction or branch, -1 otherwise
    KInt32 Direction;
};

struct FingerBranchTrace {
    KInt32 X0, Y0;
    FingerBranch Branches[3];
    KInt32 D01, D12, D02;
    KInt32 BranchCount;
};

// Traces the branches of the junction (x0, y0), at most `points` points each
// (clamped to 0..30); restore leaves the image as it was, else the traced
// pixels stay 255.
void FingerTraceBranches(KInt32 width, KInt32 height, FingerRows image, KInt32 x0, KInt32 y0, FingerBranchTrace *trace,
                         bool restore, KInt32 points, bool oldDirCompute);

struct FingerEyesSettings {
    KInt32 TraceLength;  // clamped to 0..30; 0 does nothing
    bool UseOldDirCompute;
    KInt32 Dir1, Dir2, Dir3, Dir4, Dir5;
    KInt32 Length1, Length2, Length3, LengthT;
    KInt32 DirDiff;
};

// Removes eyes, triangles and bridges around the junctions of the skeleton.
void FingerEyesElimination(KInt32 width, KInt32 height, FingerRows image, FingerRows orientations,
                           const FingerEyesSettings &settings);

}  // namespace Vantor::Internal

#endif
