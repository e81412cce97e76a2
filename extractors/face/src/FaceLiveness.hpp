// Measures of a run of frames for the liveness check of the stream
// extraction: how much the background moves outside the face, and a vote
// over the agreement of the frames' templates.
//
// Kept as callers have always seen them: a higher agreement between frames
// lowers the liveness score (a still photograph gives identical templates),
// and the vote divides its second test's sum by 10 also when fewer than ten
// entries remain.
#ifndef K_FACE_LIVENESS_HPP
#define K_FACE_LIVENESS_HPP

#include "KImage.h"

namespace Vantor::Internal {

// A face box in frame pixels.
struct FaceBox {
    KInt32 X, Y, Width, Height;
};

// Block averages of one 8-bit image for n x n blocks, row by row: floor(width
// / n) blocks a row, floor(height / n) rows; pixels past the last whole
// block are ignored. -11 "pImage is NULL", "pAverages is NULL"; -12
// "blockSize is out of range" for n below 1.
KResult KComputeBlockAverages(const KImage *pImage, KInt32 blockSize, KInt32 *pAverages);

// The region around boxes i and j widened by three tenths of a box's size on
// every side (bounds inclusive, truncated toward zero; box j on ties).
void FaceUnionRegion(const FaceBox *pBoxes, KInt32 i, KInt32 j, KInt32 *pLeft, KInt32 *pRight, KInt32 *pTop,
                     KInt32 *pBottom);

// The mean |A - B| of the 4 x 4 blocks of a width x height frame outside the
// region, truncated toward zero; 0 when no block counts.
void FaceBlockDifference(const KInt32 *pA, const KInt32 *pB, KInt32 left, KInt32 right, KInt32 top, KInt32 bottom,
                         KInt32 width, KInt32 height, KInt32 *pMean);

// 30 minus the mean background difference of consecutive frames (and, from
// the sixth frame on, of each frame and the frame five before it); 0 for 9
// frames or fewer or frames of unequal size. -11 "ppFrames is NULL",
// "pBoxes is NULL", "pScore is NULL", "ppFrames[i] is NULL"; -4.
KResult FaceBackgroundMotion(const KImage *const *ppFrames, const FaceBox *pBoxes, KInt32 count, KInt32 *pScore);

// Three tests on the n x n agreement matrix; *pPass = 1 when two pass.
// -11 "pMatrix is NULL", "pPass is NULL"; -12 "n is out of range" for n
// below 1 or n * n above 2^26; -4.
KResult FaceLivenessVote(const double *pMatrix, KInt32 n, KInt32 *pPass);

// -1, 0 or 1 for a < b, equal, a > b (qsort order of doubles).
int CompareDoubles(const void *a, const void *b);

}  // namespace Vantor::Internal

#endif
