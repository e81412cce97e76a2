// Face crops: turned-rectangle sampling, integer rescaling, local contrast
// normalisation and the refinement of a face's in-plane angle.
#include "FaceCrops.hpp"

#include "FaceCommon.hpp"
#include "FaceIntegral.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace Vantor::Internal {

namespace {

constexpr double kEpsilon = 2.220446049250313e-16;
constexpr double kPi = 3.141592653589793;
constexpr KPixelFormat kGray = 0x301001;

// The strip of the angle refinement: 41 crops of 73 x 73 side by side.
constexpr int kCropSide = 73;
// One crop per whole degree: crop k is cut at roll - (k - 20), so k = 20 is the incoming angle, k
// = 0 is roll + 20 and k = 40 is roll - 20.
constexpr int kCropCount = 41;
constexpr int kStripWidth = kCropSide * kCropCount;  // 2993
constexpr int kStripMarginX = 3, kStripMarginY = 4;
// The normalised square of each crop and the symmetry measure's rows.
constexpr int kNormLeft = 12, kNormSide = 49;
// The mirror comparison must stay inside the normalised square, which covers rows and columns 12
// .. 60 of a crop. Rows 16 .. 56 do, and with the axis at column 34, 36 or 38 and a reach of 19
// the columns run from 15 to 57.
constexpr int kSymmetryTop = 16, kSymmetryBottom = 56, kSymmetryReach = 19;

KInt64 RoundHalfAway(double v) { return static_cast<KInt64>(std::llround(v)); }

const KUInt8 *PixelsOf(const KImage &image) { return static_cast<const KUInt8 *>(image.Planes[0]); }

// An image object freed at the end of the scope.
struct ImageHolder {
    // Callers hand &Handle to the creating function, so the holder must still be empty then; an
    // object already held would be overwritten without being freed.
    HKObject Handle = nullptr;
    ImageHolder() = default;
    ImageHolder(const ImageHolder &) = delete;
    ImageHolder &operator=(const ImageHolder &) = delete;
    ~ImageHolder() { KObjectFree(Handle); }
    KImage *Get() const { return reinterpret_cast<KImage *>(Handle); }
};

// The rescaled pixel (X, Y) of the whole rescaled image.
KUInt8 RescaledPixel(const KImage &source, KInt64 factor, bool enlarge, KInt64 X, KInt64 Y) {
    const KUInt8 *pixels = PixelsOf(source);
    // No bounds are checked here: X and Y must lie inside the size FaceRescaledSize gives. For a
    // shrink that size counts whole blocks only, so the loops below never run past the source's
    // edge.
    if (factor <= 1) return pixels[Y * source.Stride + X];
    // Integer division repeats each source pixel factor times in both directions: with factor 3, X
    // = 6, 7 and 8 all read source column 2.
    if (enlarge) return pixels[(Y / factor) * source.Stride + X / factor];
    KUInt64 sum = 0;
    for (KInt64 y = Y * factor; y < Y * factor + factor; ++y) {
        const KUInt8 *row = pixels + y * source.Stride;
        for (KInt64 x = X * factor; x < X * factor + factor; ++x) sum += row[x];
    }
    const KUInt64 n2 = KUInt64(factor) * KUInt64(factor);
    // Adding half the divisor rounds the mean to nearest: a 2 x 2 block summing to 10 gives (10 +
    // 2) / 4 = 3, where plain division would give 2.
    return static_cast<KUInt8>((sum + n2 / 2) / n2);
}

}  // namespace

KResult FaceRescaleFactor(double length, double target, KInt64 *pFactor, bool *pEnlarge) {
    // Written as !(v > 0) rather than v <= 0 so that NaN is refused too.
    if (!(length > 0.0) || !(target > 0.0) || !std::isfinite(length) || !std::isfinite(target))
        return KSetArgOutOfRange(L"length");
    double n = 1.0;
    bool enlarge = false;
    // Rounding down keeps the result on its own side of the target: length 30 with target 73 gives
    // n = 2 and 60, length 200 gives n = 2 and 100. Lengths such as 50 or 100 give n = 1, a plain
    // copy, for which enlarge is reported as false. A length equal to the target gives n = 1 as
    // well.
    if (length < target - kEpsilon) {
        n = std::floor(target / length);
        enlarge = true;
    } else if (length > target - kEpsilon) {
        n = std::floor(length / target);
    }
    if (n < 1.0) n = 1.0;
    // The limit is tested on the double, before the conversion to an integer, and the outputs are
    // written only after it has passed.
    if (n > kFaceMaxRescaleFactor) return KSetArgOutOfRange(L"length");
    *pFactor = static_cast<KInt64>(n);
    *pEnlarge = enlarge && n > 1.0;
    return 0;
}

// A shrink drops the source columns and rows that don't fill a block: 7 pixels at factor 2 become
// 3. A side shorter than the factor becomes 0, which callers have to handle.
void FaceRescaledSize(const KImage &source, KInt64 factor, bool enlarge, KInt64 *pWidth, KInt64 *pHeight) {
    if (factor <= 1) {
        *pWidth = source.Width;
        *pHeight = source.Height;
    } else if (enlarge) {
        *pWidth = KInt64(source.Width) * factor;
        *pHeight = KInt64(source.Height) * factor;
    } else {
        *pWidth = KInt64(source.Width) / factor;
        *pHeight = KInt64(source.Height) / factor;
    }
}

KResult FaceRescaleRegion(const KImage &source, KInt64 factor, bool enlarge, KInt64 x0, KInt64 y0, KInt64 x1,
                          KInt64 y1, HKObject *pHImage, FaceRescaledRegion *pRegion) {
    KInt64 fullWidth = 0, fullHeight = 0;
    FaceRescaledSize(source, factor, enlarge, &fullWidth, &fullHeight);
    x0 = std::max<KInt64>(x0, 0);
    y0 = std::max<KInt64>(y0, 0);
    x1 = std::min<KInt64>(x1, fullWidth - 1);
    y1 = std::min<KInt64>(y1, fullHeight - 1);
    *pHImage = nullptr;
    *pRegion = FaceRescaledRegion{nullptr, 0, 0, 0, 0, 0, fullWidth, fullHeight};
    // An empty rectangle is a success, not an error: the caller gets no image and a region of zero
    // width and height, from which FaceRotateCropFrom produces only zeros.
    if (x1 < x0 || y1 < y0) return 0;
    const KInt64 width = x1 - x0 + 1, height = y1 - y0 + 1;
    // The sides are computed in 64 bits, but KImageCreate takes 32-bit ones, so larger values must
    // be stopped before the casts narrow them.
    if (width > 0xFFFFFFFFLL || height > 0xFFFFFFFFLL) return FaceRecordCode(KE_OutOfMemory);
    HKObject image = nullptr;
    if (KResult r = KImageCreate(kGray, KUInt32(width), KUInt32(height), 0, 0, 0, &image); r < 0)
        return FacePassOn(r);
    // No row length is requested above, so rows are addressed through the stride the image
    // reports. pRegion->Pixels points into this image and is valid only as long as the caller
    // keeps it.
    KImage &out = *reinterpret_cast<KImage *>(image);
    KUInt8 *pixels = static_cast<KUInt8 *>(out.Planes[0]);
    for (KInt64 y = 0; y < height; ++y) {
        KUInt8 *row = pixels + y * out.Stride;
        for (KInt64 x = 0; x < width; ++x) row[x] = RescaledPixel(source, factor, enlarge, x0 + x, y0 + y);
    }
    *pHImage = image;
    *pRegion = FaceRescaledRegion{pixels, KInt64(out.Stride), x0, y0, width, height, fullWidth, fullHeight};
    return 0;
}

KResult FaceRescaleImage(const KImage *pSource, double length, double target, HKObject *pHImage, double *pScale) {
    if (!pSource) return KSetArgNull(L"pSource");
    if (!pHImage) return KSetArgNull(L"pHImage");
    if (!pScale) return KSetArgNull(L"pScale");
    KInt64 factor = 1;
    bool enlarge = false;
    // The callee has already recorded its error, so the code goes back unchanged.
    if (KResult r = FaceRescaleFactor(length, target, &factor, &enlarge); r < 0) return r;
    KInt64 width = 0, height = 0;
    FaceRescaledSize(*pSource, factor, enlarge, &width, &height);
    // Without this check a shrink to nothing would come back from FaceRescaleRegion as success
    // with a null image. A source 10 pixels high at factor 20 ends here.
    if (width <= 0 || height <= 0) return KSetArgOutOfRange(L"length");
    HKObject image = nullptr;
    FaceRescaledRegion region{};
    if (KResult r = FaceRescaleRegion(*pSource, factor, enlarge, 0, 0, width - 1, height - 1, &image, &region); r < 0)
        return r;
    *pHImage = image;
    *pScale = factor <= 1 ? 1.0 : enlarge ? double(factor) : 1.0 / double(factor);
    return 0;
}

void FaceRotateCropFrom(const FaceRescaledRegion &source, KInt32 centreX, KInt32 centreY, KInt16 angle,
                        KInt32 halfWidth, KInt32 halfHeight, KUInt8 *pDestination, KInt64 width, KInt64 height,
                        KInt64 stride) {
    // The angle is in degrees and negated, so s is -sin(angle). That is why the signs of s below
    // are the reverse of those in the header's formula.
    const float a = static_cast<float>(-angle * kPi / 180.0);
    const float c = std::cos(a), s = std::sin(a);
    const float W = static_cast<float>(width), H = static_cast<float>(height);
    const float d = static_cast<float>(halfWidth), e = static_cast<float>(halfHeight);
    // (colX, colY) is the source step for one destination column and (rowX, rowY) for one row;
    // (x0, y0) is the source point of destination pixel (0, 0), a corner of the turned rectangle.
    const float colX = 2.0f * c * d / W, colY = -2.0f * s * d / W;
    const float rowX = 2.0f * s * e / H, rowY = 2.0f * c * e / H;
    const float x0 = (-c * d - s * e) + static_cast<float>(centreX);
    const float y0 = (s * d - c * e) + static_cast<float>(centreY);
    for (KInt64 i = 0; i < height; ++i) {
        // Each row's start is computed afresh from i, so the rounding error of the accumulated
        // column steps doesn't carry over from one row to the next.
        float x = static_cast<float>(i) * rowX + x0;
        float y = static_cast<float>(i) * rowY + y0;
        KUInt8 *out = pDestination + i * stride;
        for (KInt64 j = 0; j < width; ++j, x += colX, y += colY) {
            // floor, unlike a cast, takes -0.3 to -1, so points just outside the left or top edge
            // are rejected rather than read as column or row 0.
            const double fx0 = std::floor(double(x)), fy0 = std::floor(double(y));
            KUInt8 value = 0;
            // The limit is size - 2 because interpolation also reads the next column and row. It
            // uses the full image's size, not the region's, so a crop from a region goes black at
            // the same places as one from the whole image. Comparing as doubles keeps far-off
            // points from reaching the integer conversion.
            if (fx0 >= 0.0 && fy0 >= 0.0 && fx0 <= double(source.FullWidth - 2) &&
                fy0 <= double(source.FullHeight - 2)) {
                const KInt64 X = KInt64(fx0) - source.OriginX, Y = KInt64(fy0) - source.OriginY;
                // The region always covers the samples; outside it reads 0.
                if (X >= 0 && Y >= 0 && X + 1 < source.Width && Y + 1 < source.Height) {
                    const KUInt8 *p = source.Pixels + Y * source.Stride + X;
                    const float fx = x - static_cast<float>(fx0), fy = y - static_cast<float>(fy0);
                    const float p00 = p[0], p10 = p[1], p01 = p[source.Stride], p11 = p[source.Stride + 1];
                    const float top = p00 + (p10 - p00) * fx;
                    const float bottom = p01 + (p11 - p01) * fx;
                    // The result is truncated, not rounded. For pixels 10, 20 over 30, 40 with fx
                    // = 0.5 and fy = 0.25, top is 15, bottom is 35 and the value is 20.
                    value = static_cast<KUInt8>(static_cast<int>((bottom - top) * fy + top));
                }
            }
            out[j] = value;
        }
    }
}

KResult FaceRotateCrop(const KImage *pSource, KInt32 centreX, KInt32 centreY, KInt16 angle, KInt32 halfWidth,
                       KInt32 halfHeight, KImage *pDestination) {
    if (!pSource || KUInt64(pSource->Width) * pSource->Height == 0) return KSetArgInvalid(L"pImage");
    if (!pDestination) return KSetArgNull(L"pDstImage");
    // The image is described as a region with origin 0 that covers all of itself, so both entry
    // points share one sampler and no pixels are copied.
    const FaceRescaledRegion whole{PixelsOf(*pSource), KInt64(pSource->Stride), 0, 0, KInt64(pSource->Width),
                                   KInt64(pSource->Height), KInt64(pSource->Width), KInt64(pSource->Height)};
    FaceRotateCropFrom(whole, centreX, centreY, angle, halfWidth, halfHeight,
                       static_cast<KUInt8 *>(pDestination->Planes[0]), pDestination->Width, pDestination->Height,
                       pDestination->Stride);
    return 0;
}

// The destination must not overlap the source: each window reads neighbours that would already
// have been overwritten. FaceRefineRoll works from a copy for this reason.
void FaceCropNormalizeBytes(const KUInt8 *pSource, KInt64 sourceStride, KUInt8 *pDestination,
                            KInt64 destinationStride, int width, int height) {
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            // 32 bits are enough: a full window has n = 25 and s2 at most 25 * 255 * 255 =
            // 1625625, so s2 * n stays near 40.6 million. At a corner the clipped window has n =
            // 9.
            KInt32 s1 = 0, s2 = 0, n = 0;
            for (int v = std::max(0, y - 2); v <= std::min(height - 1, y + 2); ++v)
                for (int u = std::max(0, x - 2); u <= std::min(width - 1, x + 2); ++u) {
                    const KInt32 p = pSource[v * sourceStride + u];
                    s1 += p;
                    s2 += p * p;
                    ++n;
                }
            const KInt32 mean = s1 / n;
            KInt32 variance = (s2 * n - s1 * s1) / (n * n);
            if (variance < 0) variance = 0;
            const KInt32 sd = static_cast<KInt32>(std::lround(std::sqrt(double(variance))));
            KInt32 out = 128;
            // sd is already rounded, so a variance of 6 gives 2 and counts as flat, while 7 gives
            // 3 and is stretched. Flat areas become mid-grey, which keeps faint noise from being
            // amplified and sd = 0 from reaching the division.
            if (sd > 2) {
                // About three deviations either side of the mean fill the byte range, and the
                // clamp cuts off the rest. With mean 100 and sd 10, a pixel of 120 gives 20 * 255
                // / 60 + 128 = 213.
                out = (pSource[y * sourceStride + x] - mean) * 255 / (6 * sd) + 128;
                out = std::clamp(out, 0, 255);
            }
            pDestination[y * destinationStride + x] = static_cast<KUInt8>(out);
        }
}

KResult FaceCropNormalize(const KImage *pSource, KImage *pDestination) {
    if (!pSource) return KSetArgNull(L"pSrcImage");
    if (!pDestination || pDestination->Width != pSource->Width || pDestination->Height != pSource->Height)
        return KSetArgInvalid(L"pDstImage");
    FaceCropNormalizeBytes(PixelsOf(*pSource), pSource->Stride, static_cast<KUInt8 *>(pDestination->Planes[0]),
                           pDestination->Stride, int(pSource->Width), int(pSource->Height));
    return 0;
}

double FaceCropSymmetry(const KUInt8 *pStrip, int crop, int axisOffset) {
    // Column 36 is the middle of a 73-pixel crop; each axisOffset step moves the axis by two
    // pixels.
    const int axis = crop * kCropSide + 36 + 2 * axisOffset;
    KInt64 sum = 0;
    for (int row = kSymmetryTop; row <= kSymmetryBottom; ++row) {
        const KUInt8 *p = pStrip + std::size_t(row) * kStripWidth;
        for (int d = 1; d <= kSymmetryReach; ++d) sum += std::abs(int(p[axis - d]) - int(p[axis + d]));
    }
    // 779 is 41 rows times 19 pixel pairs, so the result is the mean absolute difference of
    // mirrored pixels, from 0 for a perfect mirror image up to 255. Change it together with the
    // symmetry constants.
    return double(sum) / 779.0;
}

namespace {

// The frontal classifier's confidence of every crop of the strip.
KResult CropConfidences(const KImage &strip, FaceClassifier *classifier, double confidences[kCropCount]) {
    KUInt32 *integral = nullptr;
    if (KResult r = FaceIntegralCreate(&strip, kStripMarginX, kStripMarginY, &integral); r < 0) return FacePassOn(r);
    // Frees the table on every return below, so the error paths need no cleanup of their own.
    struct IntegralHolder {
        KUInt32 *Table;
        ~IntegralHolder() { FaceIntegralFree(Table); }
    } holder{integral};
    // The size passed is the strip plus its margins plus one, 3000 x 82, and has to agree with the
    // margins given to FaceIntegralCreate above.
    if (KResult r = FaceClassifierSetImage(classifier, kStripWidth + 2 * kStripMarginX + 1,
                                           kCropSide + 2 * kStripMarginY + 1, kStripMarginX, kStripMarginY, integral,
                                           3.0f, 3.0f, 3.0f);
        r < 0)
        return FacePassOn(r);
    // Guards the scan at scale index 0 and the division by ConfidenceDivisor below.
    if (classifier->ScaleCount < 1 || classifier->ConfidenceDivisor == 0) return FaceRecordCode(KE_Failed);
    KList list{};
    if (KResult r = KListInit(&list, sizeof(FaceDetection), 16, INT32_MAX, -1, 0); r < 0) return FacePassOn(r);
    const KUInt64 D = classifier->ConfidenceDivisor;
    KResult result = 0;
    for (int k = 0; k < kCropCount && result == 0; ++k) {
        // best is reset for every crop so that one crop's confidence can't carry over to the next;
        // the list is shared by all the scans.
        FaceDetection best{};
        best.Confidence = 0;
        const FaceRegion region{kCropSide * k, 1, 7, 7};
        FaceScanProc scan = classifier->Scan ? classifier->Scan : FaceClassifierScan;
        if (KResult r = scan(classifier, 0, &region, &list, &best); r < 0) {
            result = FacePassOn(r);
            break;
        }
        // The integer division by D rounds to nearest through the added D / 2; only the division
        // by 1024 keeps a fraction.
        confidences[k] = double((D / 2 + best.Confidence) / D) / 1024.0;
    }
    // A failed scan leaves the loop by break instead of returning, so the list is freed on that
    // path too.
    KListFree(&list);
    // The classifier keeps the binding's geometry but not the table.
    classifier->Integral = nullptr;
    return result;
}

}  // namespace

KResult FaceRefineRoll(const KImage &image, const KLFace &face, const FaceEyesParams &eyes, KInt16 *pYaw,
                       KInt16 *pPitch, KInt16 *pRoll) {
    if (face.Width <= 0 || face.Height <= 0) return KSetArgInvalid(L"pFace");
    // Read up front because *pRoll is both input and output; the three outputs are written only at
    // the very end.
    const KInt16 roll = *pRoll;
    KInt64 factor = 1;
    bool enlarge = false;
    // Scales by face width alone, towards the 73-pixel crop side.
    if (KResult r = FaceRescaleFactor(double(face.Width), 73.0, &factor, &enlarge); r < 0) return r;
    const double f = factor <= 1 ? 1.0 : enlarge ? double(factor) : 1.0 / double(factor);
    auto half = [](double v) -> KInt32 {
        const double t = v + 0.5;
        return t <= 0.0 ? 0 : t >= 2147483647.0 ? 2147483647 : static_cast<KInt32>(t);
    };
    // Half sides of 0.75 make the crop 1.5 times the face box each way. A face 100 wide has factor
    // 1 and halfWidth 75, so 150 source pixels are sampled into 73 columns.
    const KInt32 halfWidth = half(0.75 * face.Width * f), halfHeight = half(0.75 * face.Height * f);
    const KInt64 cx = RoundHalfAway((face.X + face.Width * 0.5) * f);
    const KInt64 cy = RoundHalfAway((face.Y + face.Height * 0.5) * f);
    // Keeps the centre well within 32 bits for the KInt32 casts in the crop loop.
    if (std::llabs(cx) > INT32_MAX / 2 || std::llabs(cy) > INT32_MAX / 2) return KSetArgInvalid(L"pFace");

    // Only the part of the rescaled image that the crops reach at any angle.
    const KInt64 reach = KInt64(std::ceil(std::hypot(double(halfWidth), double(halfHeight)))) + 3;
    ImageHolder rescaled;
    FaceRescaledRegion region{};
    if (KResult r = FaceRescaleRegion(image, factor, enlarge, cx - reach, cy - reach, cx + reach, cy + reach,
                                      &rescaled.Handle, &region);
        r < 0)
        return r;

    ImageHolder strip;
    // The row length is fixed at kStripWidth because the crop offsets and FaceCropSymmetry index
    // the strip with that constant, not with the image's stride.
    if (KResult r = KImageCreate(kGray, kStripWidth, kCropSide, kStripWidth, 0, 0, &strip.Handle); r < 0)
        return FacePassOn(r);
    KUInt8 *stripPixels = static_cast<KUInt8 *>(strip.Get()->Planes[0]);
    for (int k = 0; k < kCropCount; ++k) {
        const int i = k - 20;
        FaceRotateCropFrom(region, KInt32(cx), KInt32(cy), static_cast<KInt16>(roll - i), halfWidth, halfHeight,
                           stripPixels + k * kCropSide, kCropSide, kCropSide, kStripWidth);
    }

    double confidences[kCropCount] = {};
    const bool useClassifier = eyes.UseFrontalFaceClassifier && eyes.FrontalClassifier;
    // This has to run before the normalisation below, which overwrites the middle of every crop in
    // the strip; the classifier is given the crops as cut.
    if (useClassifier)
        if (KResult r = CropConfidences(*strip.Get(), eyes.FrontalClassifier, confidences); r < 0) return r;

    // Normalise each crop's central square from a copy of the crops as cut.
    FaceBlock<KUInt8> cut;
    if (KResult r = cut.Allocate(KUInt64(kStripWidth) * kCropSide, false); r < 0) return r;
    std::memcpy(cut.Get(), stripPixels, std::size_t(kStripWidth) * kCropSide);
    for (int k = 0; k < kCropCount; ++k) {
        // Offset of the square's top left pixel in crop k: 12 rows down, k crops across and 12
        // columns in.
        const std::size_t at = std::size_t(kNormLeft) * kStripWidth + std::size_t(k) * kCropSide + kNormLeft;
        FaceCropNormalizeBytes(cut.Get() + at, kStripWidth, stripPixels + at, kStripWidth, kNormSide, kNormSide);
    }

    // Without the classifier all 41 crops compete on symmetry alone.
    int lo = 0, hi = kCropCount - 1;
    if (useClassifier) {
        int bestIndex = 0;
        for (int k = 1; k < kCropCount; ++k)
            if (confidences[k] > confidences[bestIndex]) bestIndex = k;
        // The threshold is 95% of the best confidence but at most 52: a best of 40 gives 38, a
        // best of 60 gives 52. The best crop always passes, so lo can't end up beyond hi. Only the
        // ends of the range are trimmed; weaker crops between two passing ones stay in.
        double q = 0.95 * confidences[bestIndex];
        if (q > 52.0) q = 52.0;
        while (lo < kCropCount - 1 && !(confidences[lo] >= q)) ++lo;
        while (hi > 0 && !(confidences[hi] >= q)) --hi;
    }
    int best = lo;
    double bestSymmetry = 0.0;
    for (int k = lo; k <= hi; ++k) {
        // Summing over three axes lets a face slightly off the crop's centre still score well.
        // Lower is better.
        const double symmetry = FaceCropSymmetry(stripPixels, k, -1) + FaceCropSymmetry(stripPixels, k, 0) +
                                FaceCropSymmetry(stripPixels, k, 1);
        // The first crop seeds the minimum. The strict comparison keeps the earlier crop on a tie,
        // which is the larger angle. With roll = 10, best = 26 yields 10 - 6 = 4.
        if (k == lo || symmetry < bestSymmetry) {
            best = k;
            bestSymmetry = symmetry;
        }
    }
    *pYaw = 0;
    *pPitch = 0;
    *pRoll = static_cast<KInt16>(roll - (best - 20));
    return 0;
}

}  // namespace Vantor::Internal
