// Synthesized face images: the source face rendered so that its two eyes
// land at fixed output positions, optionally turned in depth. The head is
// modelled as a vertical cylinder through the midpoint of the output eyes,
// of radius radiusCoef times the output eye distance; a yaw turns it about
// the vertical axis, a pitch about the horizontal one. Without a turn this
// is the usual eye-aligned similarity normalisation.
//
// Both images are 8-bit grey KImage objects, read and written through their
// width, height, stride and first plane; the output is made by the caller in
// any size and every one of its pixels is written. Angles are in radians.
// Results are 0 or a negative code after recording it; nothing is written
// when a check fails.
#ifndef K_FACE_SYNTHESIZE_HPP
#define K_FACE_SYNTHESIZE_HPP

#include "KImage.h"
#include "KLImageUtil.hpp"

namespace Vantor::Internal {

// A 4 x 4 matrix, row-major, acting on column vectors (x, y, z, 1).
struct Matrix4 {
    double m[4][4];
};

// A x B.
Matrix4 Matrix4Multiply(const Matrix4 &a, const Matrix4 &b);

// Renders the source into pSynthesized. pInputEyes and pOutputEyes are
// {first x, first y, second x, second y} in pixels of the source and of the
// output. Checks in order: -11 "pImage is NULL", "pInputEyes is NULL",
// "pOutputEyes is NULL", "pSynthesized is NULL"; -12 "radiusCoef is out of
// range" below 0.5. Output pixels outside the cylinder, facing away after
// the yaw, or mapping outside the source (or to no point at all, as when the
// output eyes coincide) are 0.
KResult KFaceSynthesizeImageEx(const KImage *pImage, const double *pInputEyes, double yaw, double pitch,
                               double radiusCoef, const double *pOutputEyes, KImage *pSynthesized);

// The extractor's form: the first eye lands at (37, 37), the second at
// (112, 37), radius coefficient 1.5. Checks in order: -11 "pImage is NULL",
// "pFirst is NULL", "pSecond is NULL", "pSynthesized is NULL".
KResult KFaceSynthesizeImage(const KImage *pImage, const FacePoint *pFirst, const FacePoint *pSecond, double yaw,
                             double pitch, KImage *pSynthesized);

}  // namespace Vantor::Internal

#endif
