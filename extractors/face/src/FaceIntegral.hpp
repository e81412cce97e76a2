// The detector's integral image: an unsigned 32-bit summed-area table of an
// 8-bit grey image set in margins of zeros, so that detection windows may
// reach past the image border (the pixels outside count as black).
//
// The table has C = W + 2 marginX + 1 columns and R = H + 2 marginY + 1 rows
// (row stride C); element (r, c) holds the sum of the pixels p(x, y) with
// x < min(c - marginX, W) and y < min(r - marginY, H), 0 when c <= marginX or
// r <= marginY. Elements accumulate modulo 2^32: four corners of a rectangle
// give its exact sum as long as that sum is below 2^31.
#ifndef K_FACE_INTEGRAL_HPP
#define K_FACE_INTEGRAL_HPP

#include "KImage.h"

namespace Vantor::Internal {

// Builds the table of an 8-bit grey image (the pixel format is not checked:
// callers pass 8-bit grey images). The block comes from KCAlloc and belongs
// to the caller (FaceIntegralFree). Checks pImage (-11 "pImage is NULL"),
// then ppIntegral (-11 "ppIntegral is NULL"); negative margins -12; a table
// whose size does not fit the 32-bit block size or cannot be allocated -4.
// On every failure *ppIntegral is null (when given).
KResult FaceIntegralCreate(const KImage *pImage, KInt32 marginX, KInt32 marginY, KUInt32 **ppIntegral);

// FaceIntegralCreate with both margins 0: the classic (W + 1) x (H + 1) table.
KResult FaceIntegralCreateNoMargin(const KImage *pImage, KUInt32 **ppIntegral);

// Frees a table; null does nothing.
void FaceIntegralFree(KUInt32 *pIntegral);

}  // namespace Vantor::Internal

#endif
