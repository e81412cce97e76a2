// Multi-scale face detection over the angle classifiers.
#include "FaceDetect.hpp"

#include "FaceCommon.hpp"
#include "FaceIntegral.hpp"
#include "FaceInterlace.hpp"
#include "FaceMerge.hpp"
#include "KObject.h"

#include <algorithm>
#include <cmath>
#include <new>
#include <vector>

namespace Vantor::Internal {

namespace {

constexpr KPixelFormat kGray8 = 0x301001;

// An image object owned by the detection call.
class OwnedImage {
public:
    OwnedImage() = default;
    OwnedImage(const OwnedImage &) = delete;
    OwnedImage &operator=(const OwnedImage &) = delete;
    ~OwnedImage() { KObjectFree(handle_); }
    HKImage *Out() { return &handle_; }
    KImage *Get() const { return reinterpret_cast<KImage *>(handle_); }

private:
    HKImage handle_ = nullptr;
};

// The working lists of one call, released at the end.
class OwnedLists {
public:
    explicit OwnedLists(size_t count) : lists_(count, KList{}) {}
    OwnedLists(const OwnedLists &) = delete;
    OwnedLists &operator=(const OwnedLists &) = delete;
    ~OwnedLists() {
        for (KList &list : lists_) KListFree(&list);
    }
    KResult Init(size_t i) {
        KResult r = KListInit(&lists_[i], sizeof(FaceDetection), 16, INT32_MAX, -1, 0);
        return r < 0 ? FacePassOn(r) : 0;
    }
    KList &operator[](size_t i) { return lists_[i]; }

private:
    std::vector<KList> lists_;
};

KResult Clone(const KImage *pImage, OwnedImage *pClone) {
    KResult r = KImageClone(reinterpret_cast<HKImage>(const_cast<KImage *>(pImage)), pClone->Out());
    return r < 0 ? FacePassOn(r) : 0;
}

// The rounded k x k block means of the working image.
KResult Shrink(const KImage &src, KInt32 k, OwnedImage *pOut) {
    const KUInt32 w = src.Width / KUInt32(k), h = src.Height / KUInt32(k);
    if (KResult r = KImageCreate(kGray8, w, h, 0, 0.0f, 0.0f, pOut->Out()); r < 0) return FacePassOn(r);
    KImage &dst = *pOut->Get();
    const auto *in = static_cast<const KByte *>(src.Planes[0]);
    auto *out = static_cast<KByte *>(dst.Planes[0]);
    const KInt64 kk = KInt64(k) * k;
    for (KUInt32 i = 0; i < h; ++i)
        for (KUInt32 j = 0; j < w; ++j) {
            KInt64 s = 0;
            for (KInt64 dy = 0; dy < k; ++dy) {
                const KByte *row = in + (KInt64(i) * k + dy) * src.Stride + KInt64(j) * k;
                for (KInt64 dx = 0; dx < k; ++dx) s += row[dx];
            }
            out[KInt64(i) * dst.Stride + j] = static_cast<KByte>((s + kk / 2) / kk);
        }
    return 0;
}

}  // namespace

void FaceStretchContrast(KImage &image) {
    const KUInt32 W = image.Width, H = image.Height;
    auto *pixels = static_cast<KByte *>(image.Planes[0]);
    KUInt32 histogram[256] = {};
    for (KUInt32 y = 0; y < H; ++y)
        for (KUInt32 x = 0; x < W; ++x) ++histogram[pixels[KInt64(y) * image.Stride + x]];
    const KUInt32 n = W * H;
    const double upper = n * 0.010471975333333333, lower = upper / 3.0;
    int lo = 0;
    for (double s = 0; s < lower;) {
        const KUInt32 bin = histogram[lo];
        if (++lo == 256) break;
        s += bin;
    }
    int hi = 255;
    for (double t = 0; t < upper;) {
        const KUInt32 bin = histogram[hi];
        if (--hi == -1) break;
        t += bin;
    }
    if (hi == lo) return;
    const double scale = 255.0 / double(hi - lo);
    KByte map[256];
    for (int p = 0; p < 256; ++p) {
        const double v = std::round((p - lo) * scale);  // half away from zero
        map[p] = v < 0 ? 0 : v >= 256 ? 255 : static_cast<KByte>(v);
    }
    for (KUInt32 y = 0; y < H; ++y) {
        KByte *row = pixels + KInt64(y) * image.Stride;
        for (KUInt32 x = 0; x < W; ++x) row[x] = map[row[x]];
    }
}

// A window in integral-image coordinates becomes a face box in the caller's
// image: the middle two thirds of the window, scaled back by the shrink.
void FaceWindowToBox(FaceDetection &e, KInt32 mx, KInt32 my, KInt32 k, KInt16 angle, KUInt32 divisor) {
    KInt64 x = (KInt64(e.X) - mx) * k, y = (KInt64(e.Y) - my) * k;
    KInt64 w = KInt64(e.Width) * k, h = KInt64(e.Height) * k;
    x += (w + 3) / 6;
    y += (h + 3) / 6;
    w -= (w + 1) / 3;
    h -= (h + 1) / 3;
    e.X = static_cast<KInt32>(x);
    e.Y = static_cast<KInt32>(y);
    e.Width = static_cast<KInt32>(w);
    e.Height = static_cast<KInt32>(h);
    e.Yaw = 0;
    e.Pitch = 0;
    e.Roll = angle;
    e.Confidence = static_cast<KUInt32>((KUInt64(e.Confidence) + divisor / 2) / divisor);
}

namespace {

// The raw-confidence threshold of a classifier: the threshold times its
// divisor, truncated, in 1/1024 units.
KUInt32 RawThreshold(double threshold, KUInt32 divisor) {
    const double product = threshold * divisor;
    KUInt32 t = 0;
    if (product >= 4294967295.0)
        t = 4294967295u;
    else if (product > 0)
        t = static_cast<KUInt32>(product);
    return t << 10;
}

// Fingerprints fool the upright model with boxes over the ridges, at
// confidences just above the threshold; a face box keeps most of its
// grey-level variance in structure coarser than a 32nd of the box, a print's
// ridges average away at that size. The variance compared with is that of
// the box's 2 x 2 cell means, so that texture at the scale of a pixel (the
// dither of a scanned print, noise) counts for neither; the blocks are kept
// at least two cells (kRidgeMinBlock pixels) wide, fewer than 32 across in a
// box under 128 pixels. A box whose coarse share falls below
// kRidgeShareLevel has its confidence lowered by kRidgeSlope times the
// shortfall (as a share of the confidence). Chosen on the proxies that
// choose the detector's settings (tools/face-training): found faces of every
// untextured kind kept 0.70 or more, the print boxes above the threshold
// 0.68 or less (a narrow gap, hence the steep slope: every print box fell
// to 44 or less); faces under dither, or faint and noisy, kept 0.72 or more.
constexpr int kRidgeGrid = 32;
constexpr int kRidgeCell = 2;
constexpr int kRidgeMinBlock = 4;
constexpr double kRidgeShareLevel = 0.72;
constexpr double kRidgeSlope = 6.0;

// Lowers the confidence of the faces of pFaces from index `first` on that
// lie above the threshold (stored form) by the ridge texture of their box.
void LowerRidgeTexture(const KImage &image, double threshold, KList *pFaces, KInt32 first) {
    FaceDetection *faces = K_LIST_ITEMS(*pFaces, FaceDetection);
    const double raw = threshold * 1024.0;
    for (KInt32 j = first; j < pFaces->Count; ++j) {
        FaceDetection &f = faces[j];
        if (double(f.Confidence) <= raw) continue;
        const double share = FaceBoxRidgeShare(static_cast<const KByte *>(image.Planes[0]), KInt32(image.Width),
                                               KInt32(image.Height), image.Stride, f);
        if (share >= kRidgeShareLevel) continue;
        const double factor = std::max(0.0, 1.0 - kRidgeSlope * (kRidgeShareLevel - share));
        f.Confidence = static_cast<KUInt32>(double(f.Confidence) * factor);
    }
}

}  // namespace

double FaceBoxCoarseShare(const KByte *pixels, KInt32 width, KInt32 height, KInt64 stride, const FaceDetection &box,
                          int grid, int fine) {
    if (grid < 2 || grid > 64 || fine < 1 || fine > 4) return 1;
    const KInt64 x0 = std::max<KInt64>(0, box.X), y0 = std::max<KInt64>(0, box.Y);
    const KInt64 x1 = std::min<KInt64>(width, KInt64(box.X) + box.Width);
    const KInt64 y1 = std::min<KInt64>(height, KInt64(box.Y) + box.Height);
    if (x1 - x0 < std::max(grid, fine) || y1 - y0 < std::max(grid, fine)) return 1;
    double meanSum = 0, meanSquares = 0;
    for (int by = 0; by < grid; ++by) {
        const KInt64 by0 = y0 + (y1 - y0) * by / grid, by1 = y0 + (y1 - y0) * (by + 1) / grid;
        for (int bx = 0; bx < grid; ++bx) {
            const KInt64 bx0 = x0 + (x1 - x0) * bx / grid, bx1 = x0 + (x1 - x0) * (bx + 1) / grid;
            KInt64 sum = 0;
            for (KInt64 y = by0; y < by1; ++y) {
                const KByte *row = pixels + y * stride;
                for (KInt64 x = bx0; x < bx1; ++x) sum += row[x];
            }
            const double mean = double(sum) / double((by1 - by0) * (bx1 - bx0));
            meanSum += mean, meanSquares += mean * mean;
        }
    }
    // The variance of the means of the fine x fine cells that fit whole in
    // the box, from its top left corner.
    const KInt64 cellsX = (x1 - x0) / fine, cellsY = (y1 - y0) / fine;
    KInt64 cellSum = 0, cellSquares = 0;
    for (KInt64 cy = 0; cy < cellsY; ++cy)
        for (KInt64 cx = 0; cx < cellsX; ++cx) {
            KInt64 sum = 0;
            for (int v = 0; v < fine; ++v) {
                const KByte *row = pixels + (y0 + cy * fine + v) * stride + x0 + cx * fine;
                for (int u = 0; u < fine; ++u) sum += row[u];
            }
            cellSum += sum, cellSquares += sum * sum;
        }
    const double cells = double(cellsX * cellsY), area = double(fine * fine);
    const double cellMean = double(cellSum) / cells / area;
    const double cellVariance = double(cellSquares) / cells / (area * area) - cellMean * cellMean;
    const double blocks = double(grid) * grid;
    const double blockMean = meanSum / blocks;
    const double blockVariance = meanSquares / blocks - blockMean * blockMean;
    return cellVariance > 1e-6 ? std::min(1.0, std::max(0.0, blockVariance / cellVariance)) : 1.0;
}

double FaceBoxRidgeShare(const KByte *pixels, KInt32 width, KInt32 height, KInt64 stride, const FaceDetection &box) {
    const KInt64 side = std::min(std::min<KInt64>(width, KInt64(box.X) + box.Width) - std::max<KInt64>(0, box.X),
                                 std::min<KInt64>(height, KInt64(box.Y) + box.Height) - std::max<KInt64>(0, box.Y));
    const int grid = int(std::clamp<KInt64>(side / kRidgeMinBlock, 8, kRidgeGrid));
    return FaceBoxCoarseShare(pixels, width, height, stride, box, grid, kRidgeCell);
}

KInt32 FaceShrinkFactor(KSingle minScale) {
    const float t = minScale + 1.1920929e-07f;
    if (!(t >= 0.0f)) return 0;
    if (t >= 2147483647.0f) return INT32_MAX - 2;
    return static_cast<KInt32>(t) - 2;
}

KResult FaceClassifierPrepare(FaceClassifier *pClassifier, KSingle minScale, KSingle imageRatioStep,
                              KSingle maxScale) {
    const KInt32 k = FaceShrinkFactor(minScale);
    if (k > 1) {
        minScale = minScale / float(k);
        maxScale = maxScale / float(k);
    }
    KResult r = FaceClassifierSetScales(pClassifier, minScale, imageRatioStep, maxScale);
    return r < 0 ? FacePassOn(r) : 0;
}

KResult FaceDetect(const KImage *pImage, const FaceDetectParams *pParams, bool favorLargestFace, KList *pFaces) {
    if (!pImage) return KSetArgNull(L"pImage");
    if (!pParams) return KSetArgNull(L"pParams");
    const FaceDetectParams &params = *pParams;
    if (params.ClassifierCount <= 0) return KSetArgOutOfRange(L"pParams->ClassifierCount");
    if (!params.Classifiers) return KSetArgNull(L"pParams->Classifiers");
    if (!pFaces) return KSetArgNull(L"pFaces");
    const size_t count = size_t(params.ClassifierCount);
    for (size_t i = 0; i < count; ++i) {
        const FaceClassifier *c = params.Classifiers[i];
        if (!c || c->ConfidenceDivisor == 0 || !c->Scan)
            return KSetError(KE_Argument, L"pParams->Classifiers holds an unusable classifier");
    }
    try {
        // The working image: pImage itself until a step needs its own copy.
        const KImage *work = pImage;
        OwnedImage deinterlaced, shrunken, stretched;
        if (params.Deinterlace) {
            if (KResult r = Clone(work, &deinterlaced); r < 0) return r;
            FaceInterpolateField(deinterlaced.Get(), false);
            work = deinterlaced.Get();
        }
        const KImage *full = work;  // the caller's geometry, for the boxes' texture
        KSingle minScale = params.MinScale, maxScale = params.MaxScale;
        KInt32 k = FaceShrinkFactor(minScale);
        if (k <= 1) {
            k = 1;
        } else {
            if (KResult r = Shrink(*work, k, &shrunken); r < 0) return r;
            work = shrunken.Get();
            minScale = minScale / float(k);
            maxScale = maxScale / float(k);
        }
        if (params.StretchContrast) {
            if (work == pImage) {
                if (KResult r = Clone(work, &stretched); r < 0) return r;
                work = stretched.Get();
            }
            FaceStretchContrast(*const_cast<KImage *>(work));
        }
        const KInt32 mx = static_cast<KInt32>(0.33 * work->Width + 0.5);
        const KInt32 my = static_cast<KInt32>(0.33 * work->Height + 0.5);
        KUInt32 *integral = nullptr;
        if (KResult r = FaceIntegralCreate(work, mx, my, &integral); r < 0) return FacePassOn(r);
        struct IntegralGuard {
            KUInt32 *p;
            ~IntegralGuard() { FaceIntegralFree(p); }
        } guard{integral};
        const KUInt32 C = work->Width + 2 * KUInt32(mx) + 1, R = work->Height + 2 * KUInt32(my) + 1;

        OwnedLists lists(count + 1);  // one per classifier, then mergedFaces
        std::vector<KUInt32> thresholds(count);
        std::vector<FaceDetection> bests(count, FaceDetection{});
        for (size_t i = 0; i < count; ++i) {
            thresholds[i] = RawThreshold(params.ConfidenceThreshold, params.Classifiers[i]->ConfidenceDivisor);
            if (KResult r = lists.Init(i); r < 0) return r;
        }
        if (KResult r = lists.Init(count); r < 0) return r;

        KInt32 stopIndex = 0;
        for (size_t i = 0; i < count; ++i) {
            FaceClassifier *c = params.Classifiers[i];
            KList &list = lists[i];
            if (KResult r = FaceClassifierSetImage(c, C, R, mx, my, integral, minScale, params.ImageRatioStep,
                                                   maxScale);
                r < 0)
                return FacePassOn(r);
            KInt32 previousCount = 0, strong = 0, previousStrong = 0;
            bool stopFlag = false;
            for (KInt32 s = c->ScaleCount - 1; s >= 0; --s) {
                if (KResult r = c->Scan(c, s, nullptr, &list, &bests[i]); r < 0) return FacePassOn(r);
                if (!favorLargestFace) continue;
                const KInt32 now = list.Count;
                if (now == previousCount) {
                    if (stopFlag || s <= stopIndex) {
                        if (stopIndex == 0) stopIndex = s;
                        break;
                    }
                } else {
                    const FaceDetection *items = K_LIST_ITEMS(list, FaceDetection);
                    for (KInt32 j = previousCount; j < now; ++j)
                        if (items[j].Confidence > thresholds[i]) ++strong;
                    if (strong - previousStrong >= 3) stopFlag = true;
                    previousCount = now;
                    previousStrong = strong;
                }
            }
            FaceDetection *items = K_LIST_ITEMS(list, FaceDetection);
            for (KInt32 j = 0; j < list.Count; ++j)
                FaceWindowToBox(items[j], mx, my, k, c->Angle, c->ConfidenceDivisor);
            const KInt32 before = pFaces->Count;
            if (list.Count > 0)
                if (KResult r = FaceMergeDetections(&list, pFaces, false); r < 0) return FacePassOn(r);
            LowerRidgeTexture(*full, params.ConfidenceThreshold, pFaces, before);
            FaceWindowToBox(bests[i], mx, my, k, c->Angle, c->ConfidenceDivisor);
        }

        if (pFaces->Count <= 0) {
            FaceDetection best = bests[0];
            for (size_t i = 1; i < count; ++i)
                if (bests[i].Confidence > best.Confidence) best = bests[i];
            if (KResult r = FaceAppendDetection(pFaces, best, L"pFaces->Count"); r < 0) return r;
        } else if (pFaces->Count >= 2) {
            KList &merged = lists[count];
            if (KResult r = FaceMergeDetections(pFaces, &merged, true); r < 0) return FacePassOn(r);
            if (KResult r = KListCheckCount(merged.Count, L"mergedFaces.Count"); r < 0) return r;
            if (merged.Count > pFaces->Count)
                return KSetArgError(KE_ArgumentOutOfRange, L"mergedFaces.Count", L" is greater than KList.Count");
            FaceDetection *faces = K_LIST_ITEMS(*pFaces, FaceDetection);
            const FaceDetection *kept = K_LIST_ITEMS(merged, FaceDetection);
            for (KInt32 j = 0; j < merged.Count; ++j) faces[j] = kept[j];
            if (KResult r = KListRemoveRange(pFaces, sizeof(FaceDetection), merged.Count,
                                             pFaces->Count - merged.Count, L"mergedFaces.Count",
                                             L"pFaces->Count - mergedFaces.Count");
                r < 0)
                return r;
        }
        return 0;
    } catch (const std::bad_alloc &) {
        return FacePassOn(FaceRecordCode(KE_OutOfMemory));
    }
}

}  // namespace Vantor::Internal
