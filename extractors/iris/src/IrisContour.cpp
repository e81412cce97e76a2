// The eye engine's boundary model; see IrisContour.hpp.
#include "IrisContour.hpp"

#include <cmath>
#include <mutex>

namespace Vantor::Internal::Iris {

float IrisSineTable[kIrisSampleCount];
float IrisCosineTable[kIrisSampleCount];

void IrisFillSineCosineTables() {
    static std::once_flag filled;
    // A thread that arrives during the fill waits for it to end, so no caller returns to
    // half-filled tables.
    std::call_once(filled, [] {
        IrisSineTable[0] = 0.0f;
        IrisCosineTable[0] = 1.0f;
        for (int i = 1; i < kIrisSampleCount; ++i) {
            // 6.2831855f is the float nearest 2 pi, 0.00390625f is 1/256.
            const float angle = 0.00390625f * (6.2831855f * float(i));
            IrisSineTable[i] = std::sin(angle);
            IrisCosineTable[i] = std::cos(angle);
        }
    });
}

float IrisContourRadius(const IrisContour *contour, float theta) {
    float r = contour->A0;
    for (int k = 1; k <= kIrisContourHarmonics; ++k) {
        const float angle = float(k) * theta;
        r += contour->S[k - 1] * std::sin(angle) + contour->C[k - 1] * std::cos(angle);
    }
    return r;
}

float IrisContourRadiusAtSample(const IrisContour *contour, int j) {
    float r = contour->A0;
    for (int k = 1; k <= kIrisContourHarmonics; ++k) {
        // The mask equals mod 256 because the sample count is a power of two. For k = 16 and j =
        // 20, 320 becomes 64, a quarter turn, where the sine is 1.
        const int index = (k * j) & (kIrisSampleCount - 1);
        r += contour->S[k - 1] * IrisSineTable[index] + contour->C[k - 1] * IrisCosineTable[index];
    }
    return r;
}

void IrisContourPoint(const IrisDetection *detection, int which, float theta, float *x, float *y) {
    // Any value of which other than 0 selects the outer contour.
    const IrisContour *contour = which == 0 ? &detection->Inner : &detection->Outer;
    // The radius belongs to the unstretched curve, so the offset is built first and stretched
    // afterwards; theta is not the angle seen in the image once the stretch is non-zero.
    const float r = IrisContourRadius(contour, theta);
    float dx = r * std::cos(theta);
    float dy = -r * std::sin(theta);
    IrisStretchPoint(dx, dy, detection->StretchAngle, detection->StretchAmount);
    *x = detection->CenterX + dx;
    *y = detection->CenterY + dy;
}

void IrisStretchPoint(float &dx, float &dy, float phi, float a) {
    const float c = std::cos(phi);
    const float s = std::sin(phi);
    // Both results need both old values, and dx is overwritten first. With phi = 0 and a = 1, (3,
    // 4) becomes (6, 4).
    const float x = dx, y = dy;
    dx = x * (1.0f + a * c * c) + y * a * c * s;
    dy = x * a * c * s + y * (1.0f + a * s * s);
}

void IrisUnstretchPoint(float &dx, float &dy, float phi, float a) {
    const float c = std::cos(phi);
    const float s = std::sin(phi);
    const float x = dx, y = dy;
    // 1 + a is the determinant of the stretch matrix. With phi = 0 and a = 1, (6, 4) goes back to
    // (3, 4).
    dx = (x * (1.0f + a * s * s) - y * a * c * s) / (1.0f + a);
    dy = (-x * a * c * s + y * (1.0f + a * c * c)) / (1.0f + a);
}

void IrisScaleDetection(float factor, IrisDetection *detection) {
    detection->CenterX *= factor;
    detection->CenterY *= factor;
    // The radius is linear in A0, S and C, so scaling them all scales the curve at every angle
    // without changing its shape.
    for (IrisContour *contour : {&detection->Inner, &detection->Outer}) {
        contour->A0 *= factor;
        for (int k = 0; k < kIrisContourHarmonics; ++k) {
            contour->S[k] *= factor;
            contour->C[k] *= factor;
        }
    }
}

void IrisDetectionPolar(const IrisDetection *detection, float x, float y, float *theta, float *r) {
    float dx = x - detection->CenterX;
    float dy = y - detection->CenterY;
    // Undoing the stretch first makes this the inverse of IrisContourPoint, so r can be compared
    // directly with IrisContourRadius at the same theta. Theta comes out between -pi and pi.
    IrisUnstretchPoint(dx, dy, detection->StretchAngle, detection->StretchAmount);
    *theta = std::atan2(-dy, dx);
    *r = std::sqrt(dx * dx + dy * dy);
}

}  // namespace Vantor::Internal::Iris
