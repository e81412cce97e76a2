// The boosted cascade classifier: creation, model, binding, scales and the
// generic scan.
//
// Feature types (A .. F are the scaled size parameters; each rectangle is its
// left and top edge relative to the feature's origin and its width x height,
// in corner-group order):
//   20  (0,0) A x (B+C); (0,B) A x C                white top, black bottom
//   21  (0,0) (A+B) x C; (A,0) B x C                white left, black right
//   30  (0,0) A x (B+C+D); (0,B) A x C              white outer bands, black middle
//   31  (0,0) (A+B+C) x D; (A,0) B x D              the same side by side
//   40  (0,0) (A+B) x (C+D); (A,0) B x C; (0,C) A x D   checkerboard, white TL and BR
//   50  (0,0) (A+B+C) x (D+E+F); (A,D) B x E        white frame, black centre
//   122 (C,0); (E,B+D)                              every rectangle A x B from here on
//   123 (A+D,C); (0,E)
//   132 (E,B+D); (F,0); (F+A+C,0)
//   133 (E,0); (F,B+D); (F+A+C,B+D)
//   134 (0,E); (A+D,F); (A+D,F+B+C)
//   135 (A+D,E); (0,F); (0,F+B+C)
//   141 (F,0); (F+A+C,0); (E,B+D); (E+A+C,B+D)      white first and fourth
//   142 (A+D,F); (A+D,F+B+C); (0,E); (0,E+B+C)      white first and fourth
// For codes below 100 the first rectangle encloses the feature and the white
// part is the rest of it; from 100 on the first rectangle is white and the
// others black, except for 141 and 142.
#include "FaceClassifier.hpp"

#include "FaceCommon.hpp"
#include "KMemory.h"

#include <cmath>
#include <cstring>

namespace Vantor::Internal {

namespace {

// Add 0.5 and truncate to an unsigned 32-bit integer, saturating at both ends.
KUInt32 RoundHalfUp(double v) {
    double t = v + 0.5;
    if (!(t >= 0.0)) return 0;
    if (t >= 4294967295.0) return 4294967295u;
    return static_cast<KUInt32>(t);
}

// The scale's value of a size parameter or origin coordinate.
KInt64 ScaledSize(KUInt8 b, double s) { return RoundHalfUp(b * s); }

}  // namespace

int FaceFeatureLayout(unsigned code, const KInt64 p[6], FaceRect r[4], KInt64 *pWhite, KInt64 *pBlack) {
    const KInt64 A = p[0], B = p[1], C = p[2], D = p[3], E = p[4], F = p[5];
    switch (code) {
    case 20:
        r[0] = {0, 0, A, B + C};
        r[1] = {0, B, A, C};
        *pWhite = A * B;
        *pBlack = A * C;
        return 2;
    case 21:
        r[0] = {0, 0, A + B, C};
        r[1] = {A, 0, B, C};
        *pWhite = A * C;
        *pBlack = B * C;
        return 2;
    case 30:
        r[0] = {0, 0, A, B + C + D};
        r[1] = {0, B, A, C};
        *pWhite = A * (B + D);
        *pBlack = A * C;
        return 2;
    case 31:
        r[0] = {0, 0, A + B + C, D};
        r[1] = {A, 0, B, D};
        *pWhite = D * (A + C);
        *pBlack = B * D;
        return 2;
    case 40:
        r[0] = {0, 0, A + B, C + D};
        r[1] = {A, 0, B, C};
        r[2] = {0, C, A, D};
        *pWhite = A * C + B * D;
        *pBlack = B * C + A * D;
        return 3;
    case 50:
        r[0] = {0, 0, A + B + C, D + E + F};
        r[1] = {A, D, B, E};
        *pWhite = (A + B + C) * (D + E + F) - B * E;
        *pBlack = B * E;
        return 2;
    case 122:
        r[0] = {C, 0, A, B};
        r[1] = {E, B + D, A, B};
        *pWhite = *pBlack = A * B;
        return 2;
    case 123:
        r[0] = {A + D, C, A, B};
        r[1] = {0, E, A, B};
        *pWhite = *pBlack = A * B;
        return 2;
    case 132:
        r[0] = {E, B + D, A, B};
        r[1] = {F, 0, A, B};
        r[2] = {F + A + C, 0, A, B};
        break;
    case 133:
        r[0] = {E, 0, A, B};
        r[1] = {F, B + D, A, B};
        r[2] = {F + A + C, B + D, A, B};
        break;
    case 134:
        r[0] = {0, E, A, B};
        r[1] = {A + D, F, A, B};
        r[2] = {A + D, F + B + C, A, B};
        break;
    case 135:
        r[0] = {A + D, E, A, B};
        r[1] = {0, F, A, B};
        r[2] = {0, F + B + C, A, B};
        break;
    case 141:
        r[0] = {F, 0, A, B};
        r[1] = {F + A + C, 0, A, B};
        r[2] = {E, B + D, A, B};
        r[3] = {E + A + C, B + D, A, B};
        *pWhite = *pBlack = 2 * A * B;
        return 4;
    case 142:
        r[0] = {A + D, F, A, B};
        r[1] = {A + D, F + B + C, A, B};
        r[2] = {0, E, A, B};
        r[3] = {0, E + B + C, A, B};
        *pWhite = *pBlack = 2 * A * B;
        return 4;
    default:
        return 0;
    }
    // 132 .. 135: one white rectangle against a black pair.
    *pWhite = A * B;
    *pBlack = 2 * A * B;
    return 3;
}

bool FaceFeatureRectIsWhite(unsigned code, int i) {
    if (code == 141 || code == 142) return i == 0 || i == 3;
    return i == 0;
}

KResult FaceClassifierCreate(KUInt32 imageWidth, KUInt32 imageHeight, FaceClassifier **ppClassifier) {
    if (!ppClassifier) return KSetArgNull(L"ppClassifier");
    *ppClassifier = nullptr;
    void *block = nullptr;
    if (KResult result = KCAlloc(sizeof(FaceClassifier), &block); result < 0) return FacePassOn(result);
    auto *p = static_cast<FaceClassifier *>(block);
    p->ImageWidth = imageWidth;
    p->ImageHeight = imageHeight;
    p->MarginX = static_cast<KInt32>(imageWidth / 8);
    p->MarginY = static_cast<KInt32>(imageHeight / 8);
    p->IntegralWidth = imageWidth + 2 * (imageWidth / 8) + 1;
    p->IntegralHeight = imageHeight + 2 * (imageHeight / 8) + 1;
    *ppClassifier = p;
    return 0;
}

KResult FaceClassifierInit(FaceClassifier *pClassifier, KInt16 angle, KUInt32 windowWidth, KUInt32 windowHeight,
                           KUInt32 featureCount, KUInt32 stageCount, const KUInt32 *pFeatureCounts,
                           const KUInt32 *pThresholds, const KUInt32 *pTotalErrors,
                           const FaceCalcFeature *pCalcFeatures, const FaceHiddenFeature *pHiddenFeatures,
                           FaceScanProc scan) {
    if (!pClassifier) return KSetArgNull(L"pClassifier");
    if (!pFeatureCounts) return KSetArgNull(L"pFeatureCounts");
    if (!pThresholds) return KSetArgNull(L"pThresholds");
    if (!pTotalErrors) return KSetArgNull(L"pTotalErrors");
    if (!pCalcFeatures) return KSetArgNull(L"pCalcFeatures");
    if (!pHiddenFeatures) return KSetArgNull(L"pHiddenFeatures");
    // The scan walks the stages' features in order: counts that do not add
    // up to the feature count would take it past the model's arrays.
    KUInt64 features = 0;
    for (KUInt32 i = 0; i < stageCount; ++i) features += pFeatureCounts[i];
    if (features != featureCount)
        return KSetError(KE_Argument, L"The stages' feature counts do not add up to featureCount");
    // The scan takes the layout from the weak-classifier record and the
    // corners from the geometry record: they must name the same type.
    for (KUInt32 k = 0; k < featureCount; ++k)
        if (pCalcFeatures[k].Type != pHiddenFeatures[k].Type)
            return KSetError(KE_Argument, L"A feature's geometry and weak classifier differ in type");
    FaceClassifier &c = *pClassifier;
    c.Angle = angle;
    c.WindowWidth = windowWidth;
    c.WindowHeight = windowHeight;
    c.FeatureCount = featureCount;
    c.StageCount = stageCount;
    c.FeatureCounts = pFeatureCounts;
    c.Thresholds = pThresholds;
    c.TotalErrors = pTotalErrors;
    c.CalcFeatures = pCalcFeatures;
    c.HiddenFeatures = pHiddenFeatures;
    KUInt32 total = 0;
    for (KUInt32 i = 0; i < stageCount; ++i) total += pTotalErrors[i];  // modulo 2^32
    c.ConfidenceDivisor = (total + 50u) / 102400u;
    c.Scan = scan ? scan : FaceClassifierScan;
    return 0;
}

KResult FaceClassifierSetImage(FaceClassifier *pClassifier, KUInt32 integralWidth, KUInt32 integralHeight,
                               KInt32 marginX, KInt32 marginY, const KUInt32 *pIntegral, KSingle minScale,
                               KSingle scaleStep, KSingle maxScale) {
    if (!pClassifier) return KSetArgNull(L"pClassifier");
    FaceClassifier &c = *pClassifier;
    c.Integral = pIntegral;
    if (c.IntegralWidth == integralWidth && c.IntegralHeight == integralHeight && c.MarginX == marginX &&
        c.MarginY == marginY)
        return 0;
    c.IntegralWidth = integralWidth;
    c.IntegralHeight = integralHeight;
    c.MarginX = marginX;
    c.MarginY = marginY;
    if (KResult result = FaceClassifierSetScales(pClassifier, minScale, scaleStep, maxScale); result < 0) {
        // No scale survives a failure: forget the binding too, so that the
        // next call with this geometry prepares the scales again instead of
        // scanning none and reporting no face.
        c.IntegralWidth = 0;
        c.IntegralHeight = 0;
        c.Integral = nullptr;
        return FacePassOn(result);
    }
    return 0;
}

namespace {

void ReleaseScales(FaceClassifier &c) {
    if (c.ScaledFeatures) KFree(c.ScaledFeatures[0]);
    KFree(c.ScaledFeatures);
    KFree(c.Scales);
    c.ScaledFeatures = nullptr;
    c.Scales = nullptr;
    c.ScaleCount = 0;
}

// One axis of a scale's position range: the window may start up to
// R(0.33 x window) elements inside the leading margin and must leave two
// elements of reserve at the far end (scaled features may reach that far).
void PositionRange(KInt32 margin, KUInt32 integralSize, KUInt32 window, KInt32 *pStart, KInt32 *pEnd) {
    const KInt64 reach = RoundHalfUp(0.33 * window);
    const KInt64 r = margin < reach ? margin : reach;
    const KInt64 start = margin - r;
    const KInt64 e = window > integralSize ? 0 : static_cast<KInt64>(integralSize) - window;
    KInt64 end = e - start - 2;
    if (end < 0) end = 0;
    *pStart = static_cast<KInt32>(start);
    *pEnd = static_cast<KInt32>(end);
}

}  // namespace

KResult FaceClassifierSetScales(FaceClassifier *pClassifier, KSingle minScale, KSingle scaleStep,
                                KSingle maxScale) {
    if (!pClassifier) return KSetArgNull(L"pClassifier");
    FaceClassifier &c = *pClassifier;
    // The old scales belong to another binding: none survives a failure.
    ReleaseScales(c);
    if (c.IntegralWidth == 0) return FaceRecordCode(KE_Failed);
    // A step of 1 or less would never leave the range; below scale 0.5 a
    // size parameter of 1 rounds to 0 and a rectangle disappears.
    if (!(scaleStep > 1.0f) || !std::isfinite(scaleStep)) return KSetArgOutOfRange(L"scaleStep");
    if (minScale < 0.5f) return KSetArgOutOfRange(L"minScale");
    const float epsilon = 1.1920929e-07f;
    auto fits = [&](float s) {
        return s - maxScale < epsilon && RoundHalfUp(double(s * float(c.WindowWidth))) < c.IntegralWidth &&
               RoundHalfUp(double(s * float(c.WindowHeight))) < c.IntegralHeight;
    };
    KInt32 n = 0;
    for (float s = minScale; fits(s) && n < INT32_MAX; s = s * scaleStep) ++n;
    if (n == 0) return 0;
    FaceBlock<FaceClassifierScale> scales;
    FaceBlock<FaceScaledFeature *> pointers;
    FaceBlock<FaceScaledFeature> features;
    if (KResult r = scales.Allocate(KUInt64(n), false); r < 0) return FacePassOn(r);
    if (KResult r = pointers.Allocate(KUInt64(n), false); r < 0) return FacePassOn(r);
    if (KResult r = features.Allocate(KUInt64(n) * c.FeatureCount, false); r < 0) return FacePassOn(r);
    for (KInt32 i = 0; i < n; ++i) pointers[i] = features.Get() + KUInt64(i) * c.FeatureCount;
    features.Release();  // now owned through pointers[0]
    c.Scales = scales.Release();
    c.ScaledFeatures = pointers.Release();
    c.ScaleCount = n;
    float s = minScale;
    for (KInt32 i = 0; i < n; ++i, s = s * scaleStep) {
        FaceClassifierScale &scale = c.Scales[i];
        scale.Scale = s;
        scale.WindowWidth = RoundHalfUp(double(s * float(c.WindowWidth)));
        scale.WindowHeight = RoundHalfUp(double(s * float(c.WindowHeight)));
        scale.Step = RoundHalfUp(double(s));
        PositionRange(c.MarginX, c.IntegralWidth, scale.WindowWidth, &scale.StartX, &scale.EndX);
        PositionRange(c.MarginY, c.IntegralHeight, scale.WindowHeight, &scale.StartY, &scale.EndY);
        if (scale.EndX < scale.StartX || scale.EndY < scale.StartY) {
            // Larger windows have no room either: keep the scales made so far.
            c.ScaleCount = i;
            return 0;
        }
        if (KResult result = FaceClassifierScaleFeatures(pClassifier, i); result < 0) {
            ReleaseScales(c);
            return FacePassOn(result);
        }
    }
    return 0;
}

KResult FaceClassifierScaleFeatures(FaceClassifier *pClassifier, KInt32 scaleIndex) {
    if (!pClassifier) return KSetArgNull(L"pClassifier");
    FaceClassifier &c = *pClassifier;
    if (c.IntegralWidth == 0) return FaceRecordCode(KE_Failed);
    if (scaleIndex < 0 || scaleIndex >= c.ScaleCount) return KSetArgOutOfRange(L"scaleIndex");
    const double s = c.Scales[scaleIndex].Scale;
    const KInt64 W = c.IntegralWidth;
    FaceScaledFeature *out = c.ScaledFeatures[scaleIndex];
    for (KUInt32 k = 0; k < c.FeatureCount; ++k) {
        const FaceCalcFeature &g = c.CalcFeatures[k];
        const FaceHiddenFeature &h = c.HiddenFeatures[k];
        FaceScaledFeature &o = out[k];
        std::memset(&o, 0, sizeof o);  // unused corners read the window's first element
        KInt64 p[6];
        for (int j = 0; j < 6; ++j) p[j] = ScaledSize(g.Size[j], s);
        FaceRect rects[4];
        KInt64 white = 0, black = 0;
        const int count = FaceFeatureLayout(g.Type, p, rects, &white, &black);
        // A zero area (a size that rounds to 0) would divide by zero.
        if (count == 0 || white <= 0 || black <= 0 || white > INT32_MAX || black > INT32_MAX)
            return FaceRecordCode(KE_Failed);
        o.WhiteArea = static_cast<KInt32>(white);
        o.BlackArea = static_cast<KInt32>(black);
        for (int r = 0; r < count; ++r) {
            const FaceRect &q = rects[r];
            KInt32 *corner = o.Corners + 4 * r;
            corner[0] = static_cast<KInt32>(q.Top * W + q.Left);
            corner[1] = static_cast<KInt32>(q.Top * W + q.Left + q.Width);
            corner[2] = static_cast<KInt32>((q.Top + q.Height) * W + q.Left);
            corner[3] = static_cast<KInt32>((q.Top + q.Height) * W + q.Left + q.Width);
        }
        const KInt64 origin = ScaledSize(g.OriginY, s) * W + ScaledSize(g.OriginX, s);
        const unsigned corners = h.CornerCount < 16 ? h.CornerCount : 16;
        for (unsigned j = 0; j < corners; ++j) o.Corners[j] = static_cast<KInt32>(o.Corners[j] + origin);
    }
    return 0;
}

namespace {

// The pixel sum of one corner group at the window whose top-left element is
// `window`, combined modulo 2^32.
inline KUInt32 Box(const KUInt32 *window, const KInt32 *corner) {
    return window[corner[3]] + window[corner[0]] - window[corner[1]] - window[corner[2]];
}

// The feature's value in the window, modulo 2^32.
inline KUInt32 FeatureValue(const KUInt32 *window, const FaceScaledFeature &o, const FaceHiddenFeature &h) {
    const KInt32 *corner = o.Corners;
    KUInt32 b = Box(window, corner + 4);
    if (h.Type == 20 || h.Type == 21) {
        // Two bands: the black band's two far corners are the enclosing
        // rectangle's (bottom ones for 20, right ones for 21), so they cancel
        // from the white sum, exactly in modulo 2^32 arithmetic.
        const int near = h.Type == 20 ? 1 : 2;
        const KUInt32 w = window[corner[0]] - window[corner[near]] - window[corner[4]] + window[corner[4 + near]];
        return static_cast<KUInt32>(static_cast<KInt32>(w) / o.WhiteArea) -
               static_cast<KUInt32>(static_cast<KInt32>(b) / o.BlackArea);
    }
    KUInt32 w = Box(window, corner);
    if (h.CornerCount > 8) b += Box(window, o.Corners + 8);
    if (h.Type < 100)
        w -= b;
    else if (h.CornerCount > 12)
        w += Box(window, o.Corners + 12);
    return static_cast<KUInt32>(static_cast<KInt32>(w) / o.WhiteArea) -
           static_cast<KUInt32>(static_cast<KInt32>(b) / o.BlackArea);
}

}  // namespace

KInt32 FaceClassifierFeatureValue(const FaceClassifier &c, KInt32 scaleIndex, KUInt32 k, KInt32 x, KInt32 y) {
    const KUInt32 *window = c.Integral + (KInt64(y) * c.IntegralWidth + x);
    return static_cast<KInt32>(FeatureValue(window, c.ScaledFeatures[scaleIndex][k], c.HiddenFeatures[k]));
}

KResult FaceAppendDetection(KList *list, const FaceDetection &entry, const wchar_t *countName) {
    if (KResult r = KListCheckCount(list->Count, countName); r < 0) return r;
    if (list->Count == INT32_MAX)
        return KSetArgError(KE_ArgumentOutOfRange, L"K_LIST_ENSURE_CAPACITY_newCapacity",
                            L" is greater than KList.MaxCapacity");
    if (KResult r = K_LIST_ENSURE_CAPACITY(*list, sizeof(FaceDetection), list->Count + 1); r < 0)
        return r == KE_OutOfMemory ? FacePassOn(r) : r;
    K_LIST_ITEMS(*list, FaceDetection)[list->Count] = entry;
    list->Count += 1;
    return 0;
}

KResult FaceClassifierScan(const FaceClassifier *pClassifier, KInt32 scaleIndex, const FaceRegion *pRegion,
                           KList *detected, FaceDetection *best) {
    if (!pClassifier) return KSetArgNull(L"pClassifier");
    const FaceClassifier &c = *pClassifier;
    if (c.IntegralWidth == 0) return FaceRecordCode(KE_Failed);
    if (scaleIndex < 0 || scaleIndex >= c.ScaleCount) return KSetArgOutOfRange(L"scaleIndex");
    if (!c.Integral) return KSetArgNull(L"pClassifier->Integral");
    if (!detected) return KSetArgNull(L"detected");
    const FaceClassifierScale &scale = c.Scales[scaleIndex];
    KInt64 x0 = scale.StartX, x1 = scale.EndX, y0 = scale.StartY, y1 = scale.EndY;
    if (pRegion) {
        x0 = pRegion->X > x0 ? pRegion->X : x0;
        x1 = KInt64(pRegion->X) + pRegion->Width < x1 ? KInt64(pRegion->X) + pRegion->Width : x1;
        y0 = pRegion->Y > y0 ? pRegion->Y : y0;
        y1 = KInt64(pRegion->Y) + pRegion->Height < y1 ? KInt64(pRegion->Y) + pRegion->Height : y1;
    }
    if (x1 < x0 || y1 < y0) return 0;
    const FaceScaledFeature *features = c.ScaledFeatures[scaleIndex];
    const FaceHiddenFeature *hidden = c.HiddenFeatures;
    const KInt64 step = scale.Step ? scale.Step : 1;
    for (KInt64 y = y0; y < y1; y += step) {
        for (KInt64 x = x0; x < x1; x += step) {
            const KUInt32 *window = c.Integral + (y * c.IntegralWidth + x);
            KUInt32 score = 0;
            bool passed = true;
            KUInt32 k = 0;
            for (KUInt32 stage = 0; stage < c.StageCount; ++stage) {
                const KUInt32 n = c.FeatureCounts[stage];
                if (n == 0) {
                    passed = false;
                    break;
                }
                KUInt32 sum = 0;
                for (const KUInt32 end = k + n; k < end; ++k) {
                    const FaceHiddenFeature &h = hidden[k];
                    const KUInt32 value = FeatureValue(window, features[k], h);
                    sum += value - static_cast<KUInt32>(h.Lower) > h.Range ? static_cast<KUInt32>(h.OutsideVote)
                                                                           : static_cast<KUInt32>(h.InsideVote);
                }
                if (sum <= c.Thresholds[stage]) {
                    passed = false;
                    break;
                }
                score += sum;
            }
            if (passed) {
                const FaceDetection entry{static_cast<KInt32>(x), static_cast<KInt32>(y),
                                          static_cast<KInt32>(scale.WindowWidth),
                                          static_cast<KInt32>(scale.WindowHeight), 0, 0, c.Angle, score};
                if (KResult r = FaceAppendDetection(detected, entry, L"(*detected).Count"); r < 0) return r;
            }
            if (best && best->Confidence < score) {
                best->X = static_cast<KInt32>(x);
                best->Y = static_cast<KInt32>(y);
                best->Width = static_cast<KInt32>(scale.WindowWidth);
                best->Height = static_cast<KInt32>(scale.WindowHeight);
                best->Confidence = score;
                best->Roll = c.Angle;
            }
        }
    }
    return 0;
}

void FaceClassifierFree(FaceClassifier *pClassifier) {
    if (!pClassifier) return;
    ReleaseScales(*pClassifier);
    KFree(pClassifier);
}

}  // namespace Vantor::Internal
