// Iris extraction: the driver from an eye image to an iris record, and the
// unwrapping entry point.
#include "KEExtractorInternal.hpp"

#include "IrisCode.hpp"
#include "IrisContour.hpp"
#include "IrisEngine.hpp"
#include "IrisImageHolder.hpp"
#include "IrisUnwrap.hpp"
#include "KImage.h"
#include "internal/KCheck.hpp"

#include <cstring>

using namespace Vantor::Internal;

namespace Vantor::Internal::Iris {

namespace {

// A record freed on every path unless it is handed out.
class RecordHolder {
public:
    RecordHolder() = default;
    // Copying is deleted because two holders of one record would both free it.
    RecordHolder(const RecordHolder &) = delete;
    RecordHolder &operator=(const RecordHolder &) = delete;
    // After Release the pointer is null, so a record that went to the caller is not freed here.
    // Every early return in Extract relies on this destructor.
    ~RecordHolder() { KObjectFree(record_); }
    // For KERecordCreate to fill. Call it for that only while the holder is empty: a second record
    // written through this address would replace the only pointer to the first.
    HKObject *Out() { return &record_; }
    KERecord *Get() const { return reinterpret_cast<KERecord *>(record_); }
    HKObject Release() {
        HKObject record = record_;
        record_ = nullptr;
        return record;
    }

private:
    HKObject record_ = nullptr;
};

// Replaces every odd row that has a row below it by the rounded mean of its
// two neighbours.
void Deinterlace(const IrisPixels &pixels) {
    // Works in place, because only odd rows are written and only even rows are read. With 5 rows,
    // rows 1 and 3 change; with 4 rows only row 1 does, since row 3 has nothing below it. Writing
    // the test as y + 1 < Height avoids the unsigned wrap that Height - 1 would give at height 0.
    for (KUInt32 y = 1; y + 1 < pixels.Height; y += 2) {
        const KByte *above = pixels.Row(y - 1);
        const KByte *below = pixels.Row(y + 1);
        KByte *row = pixels.Row(y);
        for (KUInt32 x = 0; x < pixels.Width; ++x) row[x] = KByte((above[x] + below[x] + 1) / 2);
    }
}

// Each pixel of the reduced image: the rounded mean of the f x f block at
// (f x, f y) of the source.
void Reduce(const IrisPixels &source, const IrisPixels &reduced, KUInt32 f) {
    // The source must have at least f times the rows and columns of the reduced image. Source rows
    // and columns left over after the last whole block are ignored.
    if (f == 2) {
        // The common case, 2 x 2 blocks: (4 + 2 sum) / 8 = (sum + 2) / 4.
        for (KUInt32 y = 0; y < reduced.Height; ++y) {
            KByte *out = reduced.Row(y);
            const KByte *row0 = source.Row(2 * y), *row1 = source.Row(2 * y + 1);
            for (KUInt32 x = 0; x < reduced.Width; ++x)
                out[x] = KByte((KUInt32(row0[2 * x]) + row0[2 * x + 1] + row1[2 * x] + row1[2 * x + 1] + 2) / 4);
        }
        return;
    }
    // The general case rounds half up in integers. For f = 3 the area is 9: a sum of 1000 gives (9
    // + 2000) / 18 = 111, and a sum of 1004 gives 2017 / 18 = 112. KECheckImage limits the height
    // to 65535, so f is at most 273 and 2 * sum stays near 38 million, well inside 32 bits.
    const KUInt32 area = f * f;
    for (KUInt32 y = 0; y < reduced.Height; ++y) {
        KByte *out = reduced.Row(y);
        for (KUInt32 x = 0; x < reduced.Width; ++x) {
            KUInt32 sum = 0;
            for (KUInt32 i = 0; i < f; ++i) {
                const KByte *row = source.Row(y * f + i) + std::size_t(x) * f;
                for (KUInt32 j = 0; j < f; ++j) sum += row[j];
            }
            out[x] = KByte((area + 2 * sum) / (2 * area));
        }
    }
}

// Runs the whole chain: checks, optional de-interlacing, segmentation on a reduced image, scaling
// back, unwrapping, encoding and quality. Callers must look at the return code before the status,
// since the status is set to succeeded before the work starts. An error code leaves *pHRecord
// unwritten; a failed segmentation returns 0 with its own status and a null record.
KResult Extract(HKObject hExtractor, HKObject hImage, KUInt32 eyePosition, KEExtractionDetails *pDetails,
                KExtractionStatus *pExtractionStatus, HKObject *pHRecord) {
    KErrorClear();
    if (KResult r = KCheckHandle(hExtractor, KEExtractorTypeOf(), L"hExtractor")) return r;
    if (KResult r = KECheckImage(hImage, L"hImage")) return r;
    if (!pExtractionStatus) return KSetArgNull(L"pExtractionStatus");
    if (!pHRecord) return KSetArgNull(L"pHRecord");
    const auto *extractor = reinterpret_cast<const KEExtractor *>(hExtractor);

    *pExtractionStatus = kesSucceeded;
    if (pDetails) pDetails->Found = KFalse;

    IrisPixels source;
    if (KResult r = IrisGetPixels(hImage, &source); K_FAILED(r)) return r;
    const KUInt32 width = source.Width, height = source.Height;

    // The working image: the source, or a de-interlaced copy of it.
    IrisImageHolder workCopy;
    HKObject work = hImage;
    // De-interlacing overwrites rows, so it runs on a clone and the caller's image keeps its
    // pixels. From here on, work is the image that both segmentation and unwrapping derive from.
    if (extractor->Segment.Deinterlace) {
        if (KResult r = workCopy.Clone(hImage); K_FAILED(r)) return r;
        work = workCopy.Get();
        IrisPixels pixels;
        if (KResult r = IrisGetPixels(work, &pixels); K_FAILED(r)) return r;
        Deinterlace(pixels);
    }

    // An all-zero mask: nothing of the image is to be ignored.
    IrisImageHolder mask;
    // The clone serves only to get a mask of the image's size and format; its pixels are
    // overwritten at once. The same mask later goes to segmentation and to unwrapping.
    if (KResult r = mask.Clone(hImage); K_FAILED(r)) return r;
    {
        IrisPixels pixels;
        if (KResult r = IrisGetPixels(mask.Get(), &pixels); K_FAILED(r)) return r;
        // Clears by stride rather than width, so any padding at the row ends is zeroed too.
        std::memset(pixels.Data, 0, std::size_t(pixels.Stride) * pixels.Height);
    }

    // Segmentation works on about 240 rows at most: f = height / 240 rounded.
    KEExtractorSegmentParams params = extractor->Segment;
    IrisImageHolder reduced;
    HKObject segmented = work;
    KUInt32 q = 1;
    // A height of 359 gives 479 / 240 = 1 and is segmented at full size; 360 gives 2, and 1080
    // gives 1200 / 240 = 5, which leaves 216 rows.
    const KUInt32 f = (height + 120) / 240;
    if (f >= 2) {
        if (KResult r = reduced.Create(width / f, height / f); K_FAILED(r)) return r;
        IrisPixels workPixels, reducedPixels;
        if (KResult r = IrisGetPixels(work, &workPixels); K_FAILED(r)) return r;
        if (KResult r = IrisGetPixels(reduced.Get(), &reducedPixels); K_FAILED(r)) return r;
        Reduce(workPixels, reducedPixels, f);
        segmented = reduced.Get();
        q = height / reducedPixels.Height;
        const KInt32 qi = KInt32(q);
        // The limits are in source pixels and must shrink with the image. From rounds down and To
        // rounds up, so the reduced range never loses part of the requested one: with q = 2,
        // 20..80 becomes 10..40 and 70..145 becomes 35..73. Only the local copy of the parameters
        // changes, not the extractor.
        params.InnerBoundaryFrom /= qi;
        params.InnerBoundaryTo = (qi + params.InnerBoundaryTo - 1) / qi;
        params.OuterBoundaryFrom /= qi;
        params.OuterBoundaryTo = (qi + params.OuterBoundaryTo - 1) / qi;
    }

    RecordHolder record;
    // The record gets the source size, not the reduced one, because its boundaries are scaled back
    // below. The narrowing to 16 bits loses nothing, as KECheckImage has refused anything above
    // 65535.
    if (KResult r = KERecordCreate(KUInt16(width), KUInt16(height), 0, record.Out()); K_FAILED(r)) return r;
    if (KResult r = KERecordSetPosition(*record.Out(), eyePosition); K_FAILED(r)) return r;
    if (KResult r = KERecordSetCbeffProductType(*record.Out(), 0x0501); K_FAILED(r)) return r;
    KERecord *pRecord = record.Get();

    KEyeSegmentation segmentation;
    if (KResult r = KESegmentWith(params, segmented, mask.Get(), pRecord, &segmentation); K_FAILED(r)) return r;
    // Both boundaries are required. Finding none is a regular outcome, not an error, and the
    // holder frees the partly filled record.
    if (!segmentation.PupilFound || !segmentation.IrisFound) {
        *pExtractionStatus = kesSegmentationFailed;
        *pHRecord = nullptr;
        return 0;
    }

    // Back to source pixels.
    if (q != 1) {
        // Boxes, contours and points all come out in reduced pixels and must be multiplied by the
        // same q that divided the limits. A box with X = 50 and Width = 30 becomes 100 and 60 at q
        // = 2. Anything left unscaled would make the unwrapping below sample the wrong place in
        // the full-size image.
        const KInt32 qi = KInt32(q);
        for (KEBoundaryBox *box : {&pRecord->PupilBox, &pRecord->IrisBox}) {
            box->X *= qi;
            box->Y *= qi;
            box->Width *= qi;
            box->Height *= qi;
        }
        if (pRecord->DetectionFound) IrisScaleDetection(float(q), &pRecord->Detection);
        for (KEPoint &point : segmentation.IrisPoints) {
            point.X *= qi;
            point.Y *= qi;
        }
    }
    // Filled only after the scaling, so the caller receives source pixels. The copy length is that
    // of the destination array, so IrisPoints must be at least as large.
    if (pDetails) {
        pDetails->Found = KTrue;
        std::memcpy(pDetails->Points, segmentation.IrisPoints, sizeof pDetails->Points);
    }

    // The strip, sampled from the full-size working image, and its code.
    const KInt32 W = extractor->Strip.Width, H = extractor->Strip.Height;
    const std::size_t n = std::size_t(W) * std::size_t(H);
    IrisBuffer<KByte> strip, noise;
    // Each step runs only if the one before succeeded, and the single test after the chain returns
    // the first failure.
    KResult result = strip.Allocate(n);
    if (K_SUCCEEDED(result)) result = noise.Allocate(n);
    if (K_SUCCEEDED(result))
        result = KEUnwrapWith(extractor->Segment.UseSnakes, W, H, work, mask.Get(), pRecord, strip.Get(), noise.Get());
    // Must precede the quality count, which reads the noise mask as encoding leaves it.
    if (K_SUCCEEDED(result)) result = IrisEncode(strip.Get(), noise.Get(), W, H, pRecord);
    if (K_FAILED(result)) return result;

    // Quality: the share of usable samples after the mask was widened.
    std::size_t usable = 0;
    for (std::size_t i = 0; i < n; ++i) usable += noise[i] == 0;
    // Rounded to the scale 0..254, so 255 never results. A 256 x 32 strip has n = 8192; 6000
    // usable samples give (1524000 + 4096) / 8192 = 186.
    pRecord->Quality = KUInt8((usable * 254 + n / 2) / n);

    *pHRecord = record.Release();
    return 0;
}

}  // namespace

// Shared by Extract and KEExtractorUnwrapIris. The flag alone selects the method: a record without
// contours is an error in contour mode, even if it has both circles, and there is no fallback.
KResult KEUnwrapWith(KBool useSnakes, KInt32 width, KInt32 height, HKObject hImage, HKObject hImageMask,
                     const KERecord *record, KByte *strip, KByte *noise) {
    if (useSnakes) {
        if (!record->DetectionFound) return KSetError(KE_InvalidOperation, L"The specified hRecord has no boundary contours");
        return IrisNormalizeByContours(hImage, hImageMask, &record->Detection, width, height, strip, noise);
    }
    if (!record->PupilBox.Found || !record->IrisBox.Found)
        return KSetError(KE_InvalidOperation, L"The specified hRecord has no pupil or iris boundary");
    const KEBoundaryBox &p = record->PupilBox, &i = record->IrisBox;
    return IrisNormalizeByCircles(hImage, hImageMask, p.X, p.Y, p.Width, p.Height, i.X, i.Y, i.Width, i.Height, width,
                                  height, strip, noise);
}

}  // namespace Vantor::Internal::Iris

using namespace Vantor::Internal::Iris;

extern "C" {

KResult KEExtractorExtract(HKObject hExtractor, HKObject hImage, KUInt32 eyePosition, KEExtractionDetails *pDetails,
                           KExtractionStatus *pExtractionStatus, HKObject *pHRecord) {
    return Extract(hExtractor, hImage, eyePosition, pDetails, pExtractionStatus, pHRecord);
}

KResult KEExtractorExtractEx(HKObject hExtractor, HKObject hImage, HKObject, KUInt32 eyePosition,
                             KEExtractionDetails *pDetails, KExtractionStatus *pExtractionStatus, HKObject *pHRecord) {
    return Extract(hExtractor, hImage, eyePosition, pDetails, pExtractionStatus, pHRecord);
}

// Both output arrays must hold Width * Height bytes of the extractor's current strip settings. The
// image is sampled as given: the Deinterlace setting is not applied here, so the strip can differ
// from the one Extract encoded.
KResult KEExtractorUnwrapIris(HKObject hExtractor, HKObject hImage, HKObject hImageMask, HKObject hRecord,
                              KByte *arStrip, KByte *arNoise) {
    KErrorClear();
    if (KResult r = KCheckHandle(hExtractor, KEExtractorTypeOf(), L"hExtractor")) return r;
    if (KResult r = KECheckImage(hImage, L"hImage")) return r;
    if (hImageMask) {
        if (KResult r = KECheckImage(hImageMask, L"hImageMask")) return r;
        const KImage *image = reinterpret_cast<const KImage *>(hImage);
        const KImage *mask = reinterpret_cast<const KImage *>(hImageMask);
        // Equal size is demanded because a mask pixel applies to the image pixel at the same
        // position.
        if (mask->Width != image->Width || mask->Height != image->Height)
            return KSetError(KE_Argument, L"The specified hImageMask size differs from hImage size");
    }
    if (!hRecord) return KSetError(KE_ArgumentNull);
    if (KResult r = KCheckHandle(hRecord, KERecordTypeOf(), L"hRecord")) return r;
    if (!arStrip) return KSetArgNull(L"arStrip");
    if (!arNoise) return KSetArgNull(L"arNoise");
    const auto *extractor = reinterpret_cast<const KEExtractor *>(hExtractor);
    return KEUnwrapWith(extractor->Segment.UseSnakes, extractor->Strip.Width, extractor->Strip.Height, hImage,
                        hImageMask, reinterpret_cast<const KERecord *>(hRecord), arStrip, arNoise);
}

}  // extern "C"
