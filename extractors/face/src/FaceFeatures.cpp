// The eyes of a detected face and the public facial-feature detection.
#include "FaceFeatures.hpp"

#include "FaceCommon.hpp"
#include "FaceCrops.hpp"

#include "internal/KBoundary.hpp"
#include "internal/KCheck.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <vector>

namespace Vantor::Internal {

namespace {

constexpr double kPi = 3.141592653589793;
constexpr KPixelFormat kGray = 0x301001;

// Halves round away from zero: 2.5 gives 3 and -2.5 gives -3.
KInt32 RoundToInt(float v) { return static_cast<KInt32>(std::lround(v)); }

// Owns one image handle, so that every early return in FaceLocateFeatures releases the images made
// so far. Copying is deleted because two holders of one handle would free it twice.
struct ImageHolder {
    HKObject Handle = nullptr;
    ImageHolder() = default;
    ImageHolder(const ImageHolder &) = delete;
    ImageHolder &operator=(const ImageHolder &) = delete;
    ~ImageHolder() { KObjectFree(Handle); }
    KImage *Get() const { return reinterpret_cast<KImage *>(Handle); }
};

// Normalises the observation image to mean 128 and 64 grey levels per
// standard deviation; a flat image becomes all 0.
void NormalizeObservation(KImage &image) {
    KUInt8 *pixels = static_cast<KUInt8 *>(image.Planes[0]);
    const double n = double(image.Width) * image.Height;
    double sum = 0, squares = 0;
    for (KUInt32 y = 0; y < image.Height; ++y)
        for (KUInt32 x = 0; x < image.Width; ++x) {
            const double p = pixels[std::size_t(y) * image.Stride + x];
            sum += p;
            squares += p * p;
        }
    const double mean = sum / n;
    const double variance = squares / n - mean * mean;
    // Rounding can leave the variance of a nearly flat image slightly below zero; testing it first
    // keeps a NaN out of the square root.
    const double sigma = variance > 0 ? std::sqrt(variance) : 0.0;
    for (KUInt32 y = 0; y < image.Height; ++y)
        for (KUInt32 x = 0; x < image.Width; ++x) {
            KUInt8 &p = pixels[std::size_t(y) * image.Stride + x];
            if (sigma == 0.0) {
                p = 0;
                continue;
            }
            // With mean 100 and sigma 20 a pixel of 110 becomes 0.5 * 64 + 128 = 160. Pixels about
            // two sigmas or more from the mean saturate at 0 or 255.
            const double v = std::round((p - mean) / sigma * 64.0 + 128.0);
            p = static_cast<KUInt8>(std::clamp(v, 0.0, 255.0));
        }
}

// Rounds to the nearest whole number and saturates instead of overflowing the cast: 7.5 gives 8,
// anything up to -0.5 gives 0, and huge values give the largest KInt32.
KInt32 HalfSize(double v) {
    const double t = v + 0.5;
    return t <= 0.0 ? 0 : t >= 2147483647.0 ? 2147483647 : static_cast<KInt32>(t);
}

}  // namespace

// Takes the points at a quarter and three quarters of the width, a quarter of the height down,
// relative to the box centre, and rotates them there. A 200 x 200 box at (100, 100) has its centre
// at (200, 200): roll 0 gives (150, 150) and (250, 150), roll 90 gives (250, 150) and (250, 250),
// so a positive roll turns clockwise on screen.
void FaceEyesFromRect(const KLFace &face, double, double, KInt16 roll, KLPoint *pFirst, KLPoint *pSecond) {
    const float a = static_cast<float>(roll * kPi / 180.0);
    const float c = std::cos(a), s = std::sin(a);
    const float X = static_cast<float>(face.X), Y = static_cast<float>(face.Y);
    const float W = static_cast<float>(face.Width), H = static_cast<float>(face.Height);
    const float cx = X + 0.5f * W, cy = Y + 0.5f * H;
    const float dx1 = X + 0.25f * W - cx, dx2 = X + 0.75f * W - cx, dy = Y + 0.25f * H - cy;
    pFirst->X = RoundToInt(cx + (c * dx1 - s * dy));
    pFirst->Y = RoundToInt(cy + (s * dx1 + c * dy));
    pSecond->X = RoundToInt(cx + (c * dx2 - s * dy));
    pSecond->Y = RoundToInt(cy + (s * dx2 + c * dy));
}

// Each accepted edge pixel votes along its gradient, towards the darker side, for every radius
// from minRadius to maxRadius. The votes from the sides of a dark disc meet at its centre, which
// becomes the peak after smoothing. An empty image leaves all three outputs at -1.
void FaceRadialSymmetrySearch(KUInt8 *pPixels, int width, int height, KInt64 stride, KInt32 minRadius,
                              KInt32 maxRadius, KInt32 *pColumn, KInt32 *pRow, KInt64 *pVote) {
    *pColumn = -1;
    *pRow = -1;
    *pVote = -1;
    if (width <= 0 || height <= 0) return;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            KUInt8 &p = pPixels[y * stride + x];
            // Clipping limits the gradient that a highlight can produce, and with it the weight of
            // its votes.
            if (p > 220) p = 220;
        }
    const std::size_t cells = std::size_t(width) * height;
    std::vector<KInt64> votes(cells, 0), smoothed(cells, 0);
    // Radii beyond the cap land outside the image whatever the direction.
    const KInt64 radiusCap = 2 * (KInt64(width) + height) + 2;
    const KInt64 rMax = std::min<KInt64>(maxRadius, radiusCap);
    auto I = [&](int x, int y) { return KInt32(pPixels[y * stride + x]); };
    // The outermost pixels are left out because the 3 x 3 gradient reads all eight neighbours.
    for (int y = 1; y <= height - 2; ++y)
        for (int x = 1; x <= width - 2; ++x) {
            // The differences are left minus right and top minus bottom, so (gx, gy) points to the
            // darker side. On the left rim of a dark disc gx is positive and the votes move right,
            // into the disc.
            const KInt32 gx = (I(x - 1, y - 1) + 2 * I(x - 1, y) + I(x - 1, y + 1)) -
                              (I(x + 1, y - 1) + 2 * I(x + 1, y) + I(x + 1, y + 1));
            const KInt32 gy = (I(x - 1, y - 1) + 2 * I(x, y - 1) + I(x + 1, y - 1)) -
                              (I(x - 1, y + 1) + 2 * I(x, y + 1) + I(x + 1, y + 1));
            const double theta = std::atan2(double(-gy), double(gx));
            // Passes angles within 30 degrees of the horizontal, left or right; edges with a
            // steeper gradient, such as a horizontal lid line, do not vote. A flat neighbourhood
            // has theta 0 and passes, but its weight is 0.
            if (!(std::fabs(kPi / 2 - std::fabs(theta)) > 1.0471975511965976) || maxRadius < minRadius) continue;
            // The squared gradient length: an edge of twice the contrast counts four times.
            const KInt64 weight = KInt64(gx) * gx + KInt64(gy) * gy;
            const double ct = std::cos(theta), st = std::sin(theta);
            double rc = minRadius * ct, rs = minRadius * st;
            for (KInt64 r = minRadius; r <= rMax; ++r, rc += ct, rs += st) {
                // Adding 0.5 and truncating rounds to the nearest cell. Truncation goes towards
                // zero, so values between -1 and 0 also land in column or row 0; the test below
                // drops what lies further out. The row subtracts rs because theta is measured with
                // y pointing up.
                const double fx = x + rc + 0.5, fy = y - rs + 0.5;
                if (fx <= -1.0 || fy <= -1.0) continue;
                const KInt64 col = KInt64(fx), row = KInt64(fy);
                if (col >= width || row >= height) continue;
                votes[std::size_t(row) * width + std::size_t(col)] += weight;
            }
        }
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            // Mean over a 5 x 5 neighbourhood cut at the border. Dividing by the cells really
            // summed, 25 inside and 9 in a corner, keeps border cells comparable with inner ones.
            KInt64 sum = 0, n = 0;
            for (int v = std::max(0, y - 2); v <= std::min(height - 1, y + 2); ++v)
                for (int u = std::max(0, x - 2); u <= std::min(width - 1, x + 2); ++u) {
                    sum += votes[std::size_t(v) * width + u];
                    ++n;
                }
            smoothed[std::size_t(y) * width + x] = sum / n;
        }
    // The strict comparison in row order keeps the first of equal peaks, and the start value -1
    // lets a cell without votes win when there are no votes at all.
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            if (smoothed[std::size_t(y) * width + x] > *pVote) {
                *pVote = smoothed[std::size_t(y) * width + x];
                *pColumn = x;
                *pRow = y;
            }
}

// Scales the observation pixel to an offset from the crop centre, then turns it by the roll, in
// the same sense as FaceEyesFromRect. With centre (100, 80), half sizes 30 and 20, a 60 x 40
// observation and roll 0, pixel (45, 10) maps to (115, 70) and pixel (30, 20) to the centre
// itself.
void FaceMapPointFromCrop(float px, float py, float centreX, float centreY, KInt16 roll, float halfWidth,
                          float halfHeight, int observeWidth, int observeHeight, float *pX, float *pY) {
    // Half a step: the full crop is twice halfWidth wide, and the factor 2 follows in the result
    // lines.
    const float kx = halfWidth / static_cast<float>(observeWidth);
    const float ky = halfHeight / static_cast<float>(observeHeight);
    // The angle is negated, so s below is minus the sine of the roll; the signs in the two result
    // lines depend on that.
    const float a = static_cast<float>(-roll * kPi / 180.0);
    const float c = std::cos(a), s = std::sin(a);
    *pX = 2.0f * (px * c * kx + py * s * ky) + centreX - halfWidth * c - halfHeight * s;
    *pY = 2.0f * (c * py * ky - s * px * kx) + centreY - halfHeight * c + halfWidth * s;
}

// Stores the placed eyes with confidence 25 first and overwrites them at the very end, once all
// tests have passed. Each return in between therefore leaves a usable pair of guesses, whether it
// reports success or failure.
KResult FaceLocateFeatures(const KImage &image, const KLFace &face, KInt16 yaw, KInt16 pitch, KInt16 roll,
                           const FaceEyesParams &eyes, KLPoint *pFirst, KLPoint *pSecond, double *pFirstConfidence,
                           double *pSecondConfidence) {
    KLPoint guess[2];
    FaceEyesFromRect(face, yaw, pitch, roll, &guess[0], &guess[1]);
    *pFirst = guess[0];
    *pSecond = guess[1];
    *pFirstConfidence = *pSecondConfidence = 25.0;
    if (!eyes.UseRadialSymmetry) return 0;

    const KInt32 W = eyes.ObserveX, H = eyes.ObserveY;
    if (W > kFaceMaxObserveSide || H > kFaceMaxObserveSide)
        return KSetError(KE_ArgumentOutOfRange, L"ObserveX or ObserveY is too large for the eye search");
    // Made before the eye distance is tested, so an unusable observation size is reported for
    // coinciding guesses too.
    ImageHolder observation;
    if (KResult r = KImageCreate(kGray, KUInt32(W > 0 ? W : 0), KUInt32(H > 0 ? H : 0), 0, 0, 0, &observation.Handle);
        r < 0)
        return FacePassOn(r);

    const KInt64 ddx = KInt64(guess[0].X) - guess[1].X, ddy = KInt64(guess[0].Y) - guess[1].Y;
    const double d = std::sqrt(double(ddx * ddx + ddy * ddy));
    // Coinciding guesses leave no eye distance to scale by: keep them.
    if (!(d > 0.0)) return 0;

    KInt64 factor = 1;
    bool enlarge = false;
    if (KResult r = FaceRescaleFactor(3.0 * d, 4.0 * W, &factor, &enlarge); r < 0) return r;
    // m converts source lengths to rescaled lengths: a reduction by 4 gives 0.25, an enlargement
    // by 4 gives 4.
    const double m = factor <= 1 ? 1.0 : enlarge ? double(factor) : 1.0 / double(factor);
    const double o = d * m;
    // Half sizes in rescaled pixels, about 0.244 and 0.163 eye distances. With d = 200 and m =
    // 0.25, o is 50 and they become 12 and 8. A crop is thus about half an eye distance wide, and
    // the crops of the two eyes do not overlap.
    const KInt32 halfWidth = HalfSize(((o * 3.0) * 0.125) * 0.65);
    const KInt32 halfHeight = HalfSize(((o * 2.0) * 0.125) * 0.65);
    KInt64 centre[2][2];
    for (int k = 0; k < 2; ++k) {
        centre[k][0] = std::llround(m * guess[k].X);
        centre[k][1] = std::llround(m * guess[k].Y);
        // Leaves room for adding the reach and for the casts to KInt32 below; beyond it the
        // guesses stand.
        if (std::llabs(centre[k][0]) > INT32_MAX / 2 || std::llabs(centre[k][1]) > INT32_MAX / 2) return 0;
    }
    // The rescaled pixels around both eyes, as far as a crop reaches.
    const KInt64 reach = KInt64(std::ceil(std::hypot(double(halfWidth), double(halfHeight)))) + 3;
    ImageHolder rescaled;
    FaceRescaledRegion region{};
    if (KResult r = FaceRescaleRegion(image, factor, enlarge, std::min(centre[0][0], centre[1][0]) - reach,
                                      std::min(centre[0][1], centre[1][1]) - reach,
                                      std::max(centre[0][0], centre[1][0]) + reach,
                                      std::max(centre[0][1], centre[1][1]) + reach, &rescaled.Handle, &region);
        r < 0)
        return r;

    KImage &obs = *observation.Get();
    KUInt8 *pixels = static_cast<KUInt8 *>(obs.Planes[0]);
    KInt32 column[2], row[2];
    KInt64 vote[2];
    for (int k = 0; k < 2; ++k) {
        // Both eyes share one observation image. Normalising and searching change it in place, so
        // each eye has to be cropped, normalised and searched before the next crop is taken.
        FaceRotateCropFrom(region, KInt32(centre[k][0]), KInt32(centre[k][1]), roll, halfWidth, halfHeight, pixels,
                           W, H, obs.Stride);
        NormalizeObservation(obs);
        FaceRadialSymmetrySearch(pixels, W, H, obs.Stride, eyes.MinRadius, eyes.MaxRadius, &column[k], &row[k],
                                 &vote[k]);
    }
    // One convincing eye is not enough: the pair is replaced together or not at all.
    if (!(vote[0] > eyes.RsvThreshold && vote[1] > eyes.RsvThreshold)) return 0;

    float P[2][2];
    const float mf = static_cast<float>(m);
    for (int k = 0; k < 2; ++k) {
        FaceMapPointFromCrop(float(column[k]), float(row[k]), float(centre[k][0]), float(centre[k][1]), roll,
                             float(halfWidth), float(halfHeight), W, H, &P[k][0], &P[k][1]);
        // Back to source pixels, in which the guesses and d are measured: x = 50 at m = 0.25
        // becomes 200.
        P[k][0] /= mf;
        P[k][1] /= mf;
    }
    const float alpha = static_cast<float>(std::atan2(double(P[1][1] - P[0][1]), double(P[1][0] - P[0][0])));
    const float beta = static_cast<float>(std::atan2(double(guess[1].Y - guess[0].Y), double(guess[1].X - guess[0].X)));
    // The angles are in radians. Written as a negated "less than", the test also keeps the guesses
    // when a value is NaN.
    if (!(std::fabs(alpha - beta) < eyes.RsaThreshold)) return 0;
    // Compares the horizontal positions of the midpoints; a vertical move is not limited here.
    // Midpoints at 206 and 200 with d = 100 give a ratio of 0.06.
    const float shift =
        std::fabs(0.5f * (P[0][0] + P[1][0]) - 0.5f * static_cast<float>(KInt64(guess[0].X) + guess[1].X));
    if (!(double(shift) / d < double(eyes.RscThreshold))) return 0;
    *pFirst = KLPoint{RoundToInt(P[0][0]), RoundToInt(P[0][1])};
    *pSecond = KLPoint{RoundToInt(P[1][0]), RoundToInt(P[1][1])};
    *pFirstConfidence = *pSecondConfidence = 50.0;
    return 0;
}

}  // namespace Vantor::Internal

using namespace Vantor::Internal;

namespace {

// A caller's face box that the refinement and the eye search can work on:
// positive sides of at most four image sides, not more than four times as
// long as wide (the detector's boxes are square), and its centre inside the
// image. Anything else would make the crops divide by zero or rescale
// without bound.
bool FaceBoxUsable(const KLFace &face, const KImage &image) {
    // Held in 64 bits so that the products by 4 below cannot overflow. A 400 x 100 box passes and
    // a 401 x 100 box is refused.
    const KInt64 w = face.Width, h = face.Height, limit = 4 * 65535;
    if (w <= 0 || h <= 0 || w > limit || h > limit) return false;
    if (w > 4 * h || h > 4 * w) return false;
    // The box itself may hang over the border: X = -40 with width 100 has its centre at 10 and is
    // accepted.
    const double cx = face.X + 0.5 * double(w), cy = face.Y + 0.5 * double(h);
    return cx >= 0.0 && cy >= 0.0 && cx < double(image.Width) && cy < double(image.Height);
}

}  // namespace

extern "C" {

KResult KLExtractorDetectFacialFeatures(HKObject hExtractor, HKObject hImage, const KLFace *pFace,
                                        KLDetectionDetails *pDetectionDetails) {
    // Every argument is checked before the details are touched, so a refused call leaves them as
    // they were.
    KErrorClear();
    if (KResult r = FaceCheckExtractor(hExtractor)) return r;
    if (KResult r = FaceCheckImage(hImage, L"hImage")) return r;
    if (!pFace) return KSetArgNull(L"pFace");
    if (!pDetectionDetails) return KSetArgNull(L"pDetectionDetails");
    const KImage &image = *reinterpret_cast<const KImage *>(hImage);
    if (!FaceBoxUsable(*pFace, image)) return KSetArgInvalid(L"pFace");
    const KLExtractor &e = FaceExtractorOf(hExtractor);
    // The vote vectors can throw when memory runs out, so the work runs under KGuard and not
    // directly in the C entry point.
    return KGuard([&]() -> KResult {
        KLDetectionDetails &details = *pDetectionDetails;
        details.FaceAvailable = 1;
        details.Face = *pFace;
        // Cleared before the work starts, so that a failure below leaves the eyes marked as not
        // available.
        details.EyesAvailable = 0;
        // The refined angles go straight into details.Face. This has to come before the eye
        // search, which uses the roll to place the guesses and to turn the crops.
        if (KResult r = FaceRefineRoll(image, details.Face, e.Eyes, &details.Face.Yaw, &details.Face.Pitch,
                                       &details.Face.Roll);
            r < 0)
            return FacePassOn(r);
        if (KResult r = FaceLocateFeatures(image, details.Face, details.Face.Yaw, details.Face.Pitch, details.Face.Roll,
                                           e.Eyes, &details.FirstEye, &details.SecondEye, &details.FirstEyeConfidence,
                                           &details.SecondEyeConfidence);
            r < 0)
            return FacePassOn(r);
        details.EyesAvailable = details.FirstEyeConfidence > 0 ? 1 : details.SecondEyeConfidence > 0 ? 1 : 0;
        return 0;
    });
}

}  // extern "C"
