// Contrast stretch followed by self-quotient, rank and local normalisation
// steps, chained or averaged.
#include "FacePhotometric.hpp"

#include "FaceCommon.hpp"
#include "FaceExtractorParams.hpp"
#include "FaceFilters.hpp"
#include "FacePixels.hpp"

namespace Vantor::Internal {

namespace {

// Passes only width and height on, no stride, so the view fits images whose rows follow each other
// without padding. The cast drops const for the source as well; that view is used only as a
// filter's input.
Array2D<KByte> View(const KImage *pImage) {
    return Array2DMake(static_cast<KByte *>(pImage->Planes[0]), static_cast<KInt32>(pImage->Width),
                       static_cast<KInt32>(pImage->Height));
}

// A filter that could not get its working memory wrote nothing usable.
KResult FilterResult(bool written) { return written ? 0 : FacePassOn(FaceRecordCode(KE_OutOfMemory)); }

// Reads the image as one run of n bytes from plane 0, which relies on the stride being equal to
// the width. At most three step results are added per pixel, so a sum stays at or below 765.
void Accumulate(KInt32 *accumulator, const KImage *pImage, KInt64 n) {
    const KByte *pixels = static_cast<const KByte *>(pImage->Planes[0]);
    for (KInt64 i = 0; i < n; ++i) accumulator[i] += pixels[i];
}

}  // namespace

KResult FacePhotometricNormalize(const KImage *pImageSrc, const FacePhotometricParams *pParams, KImage *pImageDst) {
    if (!pImageSrc) return KSetArgNull(L"pImageSrc");
    if (!pParams) return KSetArgNull(L"pParams");
    if (!pImageDst) return KSetArgNull(L"pImageDst");
    if (pImageSrc->Width != pImageDst->Width || pImageSrc->Height != pImageDst->Height)
        return KSetError(KE_Argument, L"Source and destination images must have the same width and height");
    // The views and the flat loops over n pixels ignore the stride, so a padded row would shift
    // every row after it.
    if (pImageSrc->Stride != pImageSrc->Width) return KSetArgInvalid(L"pImageSrc");
    if (pImageDst->Stride != pImageDst->Width) return KSetArgInvalid(L"pImageDst");
    const FacePhotometricParams &params = *pParams;
    const KUInt32 W = pImageDst->Width, H = pImageDst->Height;
    // Widened before multiplying: 65536 x 65536 would wrap to 0 in 32 bits.
    const KInt64 n = KInt64(W) * H;

    FaceBlock<KInt32> accumulator;
    // Allocated before the destination is first written, so a failure here leaves it untouched.
    // The block must start zeroed because results are added onto it.
    if (KResult result = accumulator.Allocate(KUInt64(n), true); result < 0) return result;
    // From here on the destination holds the stretched image and serves as input to the steps; the
    // source is not read again.
    if (KResult result = FilterResult(FaceStretchContrast(View(pImageDst), View(pImageSrc), 1)); result < 0)
        return result;

    const bool summing = params.SumPhotometricNormalizations != KFalse;
    // Declared at function scope because current may point into one of them until the final copy.
    FaceOwnedImage t1, t2, t3;
    // The input of the next step. It moves on only when chaining; when summing it stays on the
    // stretched image, so no step sees another's output.
    const KImage *current = pImageDst;
    KInt32 count = 0;

    if (params.UsePhnSqiWithGlobalHistEq) {
        if (KResult result = FaceCreateGrayImage(W, H, t1); result < 0) return FacePassOn(result);
        if (KResult result = FilterResult(
                FaceSelfQuotientEqualize(View(t1.Get()), View(pImageDst), params.PhnSqiBlurRadius));
            result < 0)
            return result;
        if (summing) {
            Accumulate(accumulator.Get(), t1.Get(), n);
            count = 1;
        } else {
            current = t1.Get();
        }
    }

    if (params.UsePhnSumOfLheAndLN) {
        // Tested after the self-quotient step, which writes only to t1, so the destination still
        // holds the stretched image.
        if (summing) return FaceRecordCode(KE_NotImplemented);
        if (KResult result = FaceCreateGrayImage(W, H, t2); result < 0) return FacePassOn(result);
        if (KResult result = FaceCreateGrayImage(W, H, t3); result < 0) return FacePassOn(result);
        if (KResult result =
                FilterResult(FaceRankFilter(View(t2.Get()), View(current), params.PhnLocalHistEqRadius));
            result < 0)
            return result;
        // Normalises the rank filter's output in t2, not current.
        if (KResult result = FilterResult(
                FaceLocalNormalize(View(t3.Get()), View(t2.Get()), params.PhnLocalNormalizationRadius, 128, 128.0));
            result < 0)
            return result;
        KByte *out = static_cast<KByte *>(pImageDst->Planes[0]);
        const KByte *a = static_cast<const KByte *>(t2.Get()->Planes[0]);
        const KByte *b = static_cast<const KByte *>(t3.Get()->Planes[0]);
        // The bytes are added as int, so the sum cannot wrap, and the half is dropped: 200 and 101
        // give 301 >> 1 = 150.
        for (KInt64 i = 0; i < n; ++i) out[i] = static_cast<KByte>((a[i] + b[i]) >> 1);
        return 0;
    }

    if (params.UsePhnLocalHistEq) {
        if (KResult result = FaceCreateGrayImage(W, H, t2); result < 0) return FacePassOn(result);
        if (KResult result =
                FilterResult(FaceRankFilter(View(t2.Get()), View(current), params.PhnLocalHistEqRadius));
            result < 0)
            return result;
        if (summing) {
            Accumulate(accumulator.Get(), t2.Get(), n);
            ++count;
        } else {
            current = t2.Get();
        }
    }
    // When chaining, current is here the rank output, else the self-quotient image, else the
    // stretched image, whichever enabled step ran last.
    if (params.UsePhnLocalNormalization) {
        if (KResult result = FaceCreateGrayImage(W, H, t3); result < 0) return FacePassOn(result);
        if (KResult result = FilterResult(
                FaceLocalNormalize(View(t3.Get()), View(current), params.PhnLocalNormalizationRadius, 128, 128.0));
            result < 0)
            return result;
        if (summing) {
            Accumulate(accumulator.Get(), t3.Get(), n);
            ++count;
        } else {
            current = t3.Get();
        }
    }

    if (summing) {
        // Also keeps the mean below from dividing by zero.
        if (count == 0) return FaceRecordCode(KE_NotImplemented);
        KByte *out = static_cast<KByte *>(pImageDst->Planes[0]);
        // Adding count / 2 rounds to nearest: a sum of 401 over 3 results gives 402 / 3 = 134. The
        // largest sum, 765, gives 255, so the cast loses nothing.
        for (KInt64 i = 0; i < n; ++i) out[i] = static_cast<KByte>((accumulator[size_t(i)] + count / 2) / count);
        return 0;
    }
    // The result still lies in a temporary image that is freed on return, so it is copied out;
    // with no step enabled it is already in place.
    if (current != pImageDst) {
        if (KResult result = KImageCopy(reinterpret_cast<HKImage>(const_cast<KImage *>(current)), 0, 0, W, H,
                                        reinterpret_cast<HKImage>(pImageDst), 0, 0);
            result < 0)
            return FacePassOn(result);
    }
    return 0;
}

// Tests the source before the parameters so that errors come in the same order as in
// FacePhotometricNormalize, which checks the destination itself. Each field is copied by hand: one
// added to the struct but not here would silently keep its default.
KResult KFaceImageFilter(const KImage *pImageSrc, const FaceExtractParams *pParams, KImage *pImageDst) {
    if (!pImageSrc) return KSetArgNull(L"pImageSrc");
    if (!pParams) return KSetArgNull(L"pParams");
    FacePhotometricParams params;
    params.UsePhnSqiWithGlobalHistEq = pParams->UsePhnSqiWithGlobalHistEq;
    params.UsePhnDog = pParams->UsePhnDog;
    params.UsePhnLocalHistEq = pParams->UsePhnLocalHistEq;
    params.UsePhnLocalNormalization = pParams->UsePhnLocalNormalization;
    params.UsePhnSumOfLheAndLN = pParams->UsePhnSumOfLheAndLN;
    params.SumPhotometricNormalizations = pParams->SumPhotometricNormalizations;
    params.PhnSqiBlurRadius = pParams->PhnSqiBlurRadius;
    params.PhnLocalNormalizationRadius = pParams->PhnLocalNormalizationRadius;
    params.PhnLocalHistEqRadius = pParams->PhnLocalHistEqRadius;
    return FacePhotometricNormalize(pImageSrc, &params, pImageDst);
}

}  // namespace Vantor::Internal
