// Extraction of a finger or palm record from an image, and the update of an
// existing record: argument checks, the crop, resampling to the processing
// resolution, the engine's main and light passes, conversion to record units,
// the returned image, rating and the extraction status.
#include "FingerGeometry.hpp"
#include "FingerPipeline.hpp"
#include "FingerRating.hpp"
#include "KFExtractorInternal.hpp"
#include "KImage.h"
#include "internal/KCheck.hpp"
#include "internal/KOwners.hpp"

#include <algorithm>
#include <cstring>

namespace Vantor::Internal {

namespace {

// The core picks one of these two limits by IsPalm. It hands the engine what remains after the
// crop's offset, so that adding the offset back does not carry a feature past the limit.
constexpr KInt32 kFingerCoordinateLimit = KFR_MAX_FINGER_COORDINATE;
constexpr KInt32 kPalmCoordinateLimit = KFR_MAX_PALM_COORDINATE;
// Applies to the crop after scaling to the processing resolution, on both sides: 31 by 400 skips
// the engine, 32 by 32 runs it.
constexpr KInt32 kMinProcessingSize = 32;
constexpr KInt32 kMaxProcessingSize = 65535;
// A new extraction stamps this value into its record, and an update refuses any record that
// carries another one.
constexpr KUInt16 kFullExtractionProductType = 0x0100;

// The casts test nothing, so a handle must have passed KCheckHandle for the matching type before
// either helper is used on it.
const KFExtractor &ExtractorOf(HKObject handle) { return *reinterpret_cast<const KFExtractor *>(handle); }
KFRecord *RecordOf(HKObject handle) { return reinterpret_cast<KFRecord *>(handle); }

// Gatekeeper for both entry points. KFExtractorExtractCore relies on these limits without testing
// the image again, so a new caller of the core has to run this first.
KResult CheckImage(HKObject hImage) {
    if (KResult r = KCheckHandle(hImage, KGrayscaleImageTypeOf(), L"hImage")) return r;
    const KImage &image = *reinterpret_cast<const KImage *>(hImage);
    const KByte *minValue = static_cast<const KByte *>(image.MinValue);
    const KByte *maxValue = static_cast<const KByte *>(image.MaxValue);
    // A null bound counts as the default. A bound that is present must be exactly 0 or 255,
    // because the pixels are used as plain 0 to 255 grey values with no rescaling.
    if ((minValue && *minValue != 0) || (maxValue && *maxValue != 255))
        return KSetError(KE_Argument, L"The specified hImage has non-default min or max value");
    // NewRecord narrows both sizes to 16 bits; a width of 65536 would turn into 0 there.
    if (image.Width > 65535 || image.Height > 65535)
        return KSetError(KE_Argument, L"The specified hImage width or height is greater than K_USHORT_MAX");
    // Written so that a resolution that is not a number is refused too.
    if (!(image.HorzResolution >= 50.0f) || !(image.VertResolution >= 50.0f))
        return KSetError(KE_Argument,
                         L"The specified hImage horz or vert resolution is less than minimal acceptable value");
    // Together with the lower bound this keeps the rounded resolutions within 50 to 5000, which is
    // never zero and fits the record's 16-bit fields.
    if (image.HorzResolution > 5000.0f || image.VertResolution > 5000.0f)
        return KSetError(KE_Argument,
                         L"The specified hImage horz or vert resolution is greater than maximal acceptable value");
    return 0;
}

// The sub-record flags of a template size.
KInt32 SubRecordFlagsOf(KInt32 templateSize) {
    // Bit i - 1 stands for sub-record i, as KeepSubRecords reads it: 1 names sub-record 1, 7 names
    // 1 to 3 and 31 names 1 to 5. The main sub-record has no bit. Any value outside the three
    // named cases gets the full set.
    switch (templateSize) {
    case KFETS_SMALL: return 0;
    case KFETS_SMALL_MEDIUM: return 1;
    case KFETS_LARGE_MEDIUM: return 7;
    default: return 31;
    }
}

// Sets the sub-record flags and empties the optional sub-records they no
// longer name, as a stored round trip would.
void KeepSubRecords(KFRecord *pRecord, KInt32 flags) {
    pRecord->SubRecordFlags = flags;
    // With flags 7, for example, i = 3 tests bit 2 and is kept, while i = 4 tests bit 3 and is
    // emptied.
    for (int i = KFR_INVERTED_SUB_RECORD; i < KFR_SUB_RECORD_COUNT; ++i)
        if (!(flags & (1 << (i - 1)))) {
            // The neighbour type is put back after the reset so that the emptied sub-record still
            // agrees with the ridge count type of the whole record.
            KFSubRecordReset(&pRecord->SubRecords[i]);
            pRecord->SubRecords[i].NeighborType = pRecord->RidgeCountsType;
        }
}

// Owns one set of image rows and frees it on every return path. Copying is disabled because two
// owners would free the same rows. Alloc is meant to be called once per object, since it does not
// release earlier rows.
class Rows {
public:
    Rows() = default;
    Rows(const Rows &) = delete;
    Rows &operator=(const Rows &) = delete;
    ~Rows() { FingerRowsFree(rows_, height_); }
    KResult Alloc(KInt32 width, KInt32 height) {
        // The height is stored before the allocation because the destructor passes it to
        // FingerRowsFree together with the row pointer.
        height_ = height;
        return FingerRowsAlloc(width, height, &rows_);
    }
    FingerRows Get() const { return rows_; }

private:
    FingerRows rows_ = nullptr;
    KInt32 height_ = 0;
};

// The narrowing casts lose nothing as long as CheckImage has accepted the image, which bounds the
// sizes by 65535 and the resolutions by 5000.
KResult NewRecord(bool palm, const KImage &image, KInt32 rh, KInt32 rv, HKObject *pHRecord) {
    return KFRecordCreateEx(palm ? KTrue : KFalse, static_cast<KUInt16>(image.Width), static_cast<KUInt16>(image.Height),
                            static_cast<KUInt16>(rh), static_cast<KUInt16>(rv), 0, pHRecord);
}

// The light pass over the crop at half the processing resolution; its two
// sub-records are appended to the record's light pair.
KResult RunLightPass(const KFExtractor &e, const KImage &image, KInt32 rh, KInt32 rv, const FingerRect &crop,
                     const FingerRect &light, KInt32 maxX, KInt32 maxY, KFRecord *pRecord) {
    Rows rows;
    if (KResult r = rows.Alloc(light.W, light.H)) return r;
    // Reads the source pixels a second time, so this pass has to run before the core writes the
    // returned image over them.
    FingerImageToRows(crop, static_cast<KInt32>(image.Stride), static_cast<const KByte *>(image.Planes[0]), light.W,
                      light.H, rows.Get());
    // The engine fills a record's main and inverted sub-records. A separate record keeps the light
    // results from overwriting the pair that the main pass has already produced.
    KObjectOwner temporary;
    if (KResult r = NewRecord(e.IsPalm != 0, image, rh, rv, temporary.Out())) return r;
    KFRecord *pLight = RecordOf(temporary.Get());
    // Flag 1 names the inverted sub-record, the one optional part needed here. Format and ridge
    // count type are matched to the target so that the copied sub-records suit the record they end
    // up in.
    pLight->SubRecordFlags = 1;
    pLight->MinutiaFormat = pRecord->MinutiaFormat;
    if (KResult r = KFRecordSetRidgeCountsType(temporary.Get(), pRecord->RidgeCountsType)) return r;
    // The false argument stands where the main pass hands over its update flag; the light pass is
    // run for new records.
    if (KResult r = FingerExtractLight(light.W, light.H, rows.Get(), pLight, false, e.MaxMinutiaCount, &e.LightParams,
                                       maxX, maxY, e.ExtractMinutiaType))
        return r;
    // The main sub-record of the temporary becomes the light one, and its inverted sub-record
    // becomes the light inverted one. If the second copy fails, the error goes up and the caller
    // gives up the whole extraction.
    if (KResult r = KFSubRecordCopy(&pLight->SubRecords[KFR_SUB_RECORD], &pRecord->SubRecords[KFR_LIGHT_SUB_RECORD]))
        return r;
    return KFSubRecordCopy(&pLight->SubRecords[KFR_INVERTED_SUB_RECORD],
                           &pRecord->SubRecords[KFR_LIGHT_INVERTED_SUB_RECORD]);
}

// Exchanges the contents of two records; each keeps its own object header and
// its sub-records' headers, so owners stay as they were.
void SwapContents(KFRecord *a, KFRecord *b) {
    // A raw byte exchange, so whatever the fields point to changes hands without being duplicated
    // and each block still has one owner. The copies also exchange the headers, which the swaps at
    // the end put back.
    KFRecord saved;
    std::memcpy(&saved, a, sizeof saved);
    std::memcpy(a, b, sizeof saved);
    std::memcpy(b, &saved, sizeof saved);
    std::swap(a->Header, b->Header);
    for (int i = 0; i < KFR_SUB_RECORD_COUNT; ++i) std::swap(a->SubRecords[i].Header, b->SubRecords[i].Header);
}

}  // namespace

KResult KFExtractorExtractCore(HKObject hExtractor, HKObject hImage, HKObject hRecord, bool update,
                               KExtractionStatus *pStatus) {
    // The image handle is not tested here: both entry points have already passed it through
    // CheckImage. A null pStatus is accepted for an update, which reports through the result
    // alone.
    if (KResult r = KCheckHandle(hExtractor, KFExtractorTypeOf(), L"hExtractor")) return r;
    if (KResult r = KCheckHandle(hRecord, KFRecordTypeOf(), L"hRecord")) return r;
    if (!update && !pStatus) return KSetArgNull(L"pExtractionStatus");
    const KFExtractor &e = ExtractorOf(hExtractor);
    const KImage &image = *reinterpret_cast<const KImage *>(hImage);
    KFRecord *pRecord = RecordOf(hRecord);
    const KInt32 width = static_cast<KInt32>(image.Width), height = static_cast<KInt32>(image.Height);
    const KInt32 stride = static_cast<KInt32>(image.Stride);
    KByte *pixels = static_cast<KByte *>(image.Planes[0]);
    // Rounds to the nearest whole number, so 499.6 becomes 500. The entry point rounds the same
    // way when it creates the record, and the two must agree for the coordinates to scale
    // correctly.
    const KInt32 rh = static_cast<KInt32>(image.HorzResolution + 0.5f);
    const KInt32 rv = static_cast<KInt32>(image.VertResolution + 0.5f);
    const KInt32 ph = e.ProcHorzResolution, pv = e.ProcVertResolution;
    const KInt32 limit = e.IsPalm ? kPalmCoordinateLimit : kFingerCoordinateLimit;
    // Rating is needed as soon as one of the two qualities is wanted, and applies to new records.
    const bool selfMatch = !update && (e.UseQuality || e.UseSubRecordQualities);

    // The crop, in source pixels.
    FingerRect crop{0, 0, width, height};
    if (e.Crop) {
        // The crop is found in two steps: first the bounds of the foreground, then a region inside
        // them limited by the configured maximum size.
        const FingerRect fg = FingerFindForegroundBounds(width, height, stride, pixels, e.CropMaxVariance);
        KInt32 dx = 0, dy = 0, cw = e.MaxCroppedWidth, ch = e.MaxCroppedHeight;
        const KByte *origin = pixels + static_cast<std::size_t>(fg.Y) * static_cast<std::size_t>(stride) +
                              static_cast<std::size_t>(fg.X);
        // The returned offset is relative to the foreground rectangle, so its corner is added
        // afterwards: a foreground at (40, 30) with offset (5, 2) gives a crop at (45, 32).
        if (KResult r = FingerFindCropRegion(fg.W, fg.H, stride, origin, &dx, &dy, &cw, &ch)) return r;
        crop = FingerRect{fg.X + dx, fg.Y + dy, cw, ch};
        if (update) {
            // Widened over every feature, but never past the image.
            const FingerRect wide = FingerRecordBounds(pRecord, rh, rv, crop);
            // The right and bottom edges are taken before the left and top are clamped. With X =
            // -10 and W = 100 the right edge is 90 and the width becomes 90; clamping X first
            // would give 100 and shift the edge.
            const KInt32 right = std::min(wide.X + wide.W, width), bottom = std::min(wide.Y + wide.H, height);
            crop.X = std::max(wide.X, 0);
            crop.Y = std::max(wide.Y, 0);
            crop.W = std::max(right - crop.X, 0);
            crop.H = std::max(bottom - crop.Y, 0);
        }
        // The adjustment comes after the widening, and before both scaled rectangles are derived
        // from the crop. It is reached only when cropping is enabled.
        if (e.HelpStretch) {
            FingerAlignCrop(&crop, width, height, rh, rv, ph, pv);
        }
    }
    // Both passes use the same source crop, and the light one halves the resolution by integer
    // division: 500 becomes 250, and 501 also becomes 250.
    const FingerRect main = FingerScaleRect(crop, rh, rv, ph, pv);
    const FingerRect light = FingerScaleRect(crop, rh, rv, ph / 2, pv / 2);
    if (main.W > kMaxProcessingSize || main.H > kMaxProcessingSize)
        return KSetError(KE_ArgumentOutOfRange, L"The processing region is wider or higher than 65535 pixels");

    KInt32 size = 0;
    if (!update) {
        size = e.TemplateSize;
        // The rating is given a full record even when a small one was asked for. KeepSubRecords
        // cuts it back to the configured size once the rating is done.
        if (selfMatch && size == KFETS_SMALL) size = KFETS_LARGE;
        pRecord->CbeffProductType = kFullExtractionProductType;
        pRecord->SubRecordFlags = SubRecordFlagsOf(size);
        pRecord->MinutiaFormat = (e.ExtractQualities ? kfmfHasQuality : 0) |
                                 (e.ExtractCurvatures ? kfmfHasCurvature : 0) | (e.ExtractGs ? kfmfHasG : 0);
        // Extraction works with eight neighbours whatever the caller configured; the last
        // statement of this function converts to the configured type.
        if (KResult r = KFRecordSetRidgeCountsType(hRecord, kfrctEightNeighbors)) return r;
    } else if (pRecord->CbeffProductType != kFullExtractionProductType) {
        return KSetError(KE_Argument);
    }

    const bool processed = main.W >= kMinProcessingSize && main.H >= kMinProcessingSize;
    if (processed) {
        // Existing features are moved into pixel units of the crop before the engine sees them.
        // FingerRecordFromPixels reverses this below with the same offsets and resolutions.
        if (update) FingerRecordToPixels(pRecord, ph, pv, main.X, main.Y, ph / 2, pv / 2, light.X, light.Y);
        Rows rows;
        if (KResult r = rows.Alloc(main.W, main.H)) return r;
        FingerImageToRows(crop, stride, pixels, main.W, main.H, rows.Get());
        // The last limits are relative to the crop, because the engine counts from the crop's
        // corner and main.X and main.Y are added later.
        if (KResult r = FingerExtract(main.W, main.H, rows.Get(), e.ReturnedImage == KFERI_SKELETONIZED, pRecord,
                                      update, e.ExtractSingularPoints != 0, e.MaxMinutiaCount, e.MaxCoreCount,
                                      e.MaxDeltaCount, e.MaxDoubleCoreCount, &e.Params, limit - main.X,
                                      limit - main.Y, e.ExtractMinutiaType))
            return r;
        // A light image too small for the engine's windows leaves the light
        // pair empty.
        if (size == KFETS_LARGE && light.W >= 3 && light.H >= 3)
            if (KResult r = RunLightPass(e, image, rh, rv, crop, light, (limit - main.X) / 2, (limit - main.Y) / 2,
                                         pRecord))
                return r;
        // Runs after both passes, since the main and the light sub-records are converted together,
        // each pair with its own offset and resolution.
        FingerRecordFromPixels(pRecord, main.X, main.Y, ph, pv, light.X, light.Y, ph / 2, pv / 2);
        // Overwrites the caller's own pixels. This happens before the status is decided, so the
        // image may have changed even when the record is then rejected.
        if (e.ReturnedImage != KFERI_NONE)
            FingerRowsToImage(main.W, main.H, rows.Get(), crop, width, height, stride, pixels, 255);
    } else if (!update) {
        // The engine did not run, so there is nothing to rate from the main pass.
        pRecord->Quality = 0;
    }

    if (!update) {
        *pStatus = kesSucceeded;
        // A rejected extraction still returns 0; the reason is in the status. Rating and the final
        // ridge count conversion are skipped because the caller gets no record in this case.
        if (pRecord->SubRecords[KFR_SUB_RECORD].Minutiae.Count < e.MinMinutiaCount) {
            *pStatus = kesTooFewMinutiae;
            return 0;
        }
        if (selfMatch) {
            // The rating must see the sub-records before the next line drops the ones outside the
            // configured template size.
            if (KResult r = FingerRateRecord(e, hRecord)) return r;
            KeepSubRecords(pRecord, SubRecordFlagsOf(e.TemplateSize));
        }
        // 255 stands in where a quality is not wanted, replacing whatever the passes or the rating
        // left.
        if (!e.UseSubRecordQualities)
            for (KFSubRecord &s : pRecord->SubRecords) s.Quality = 255;
        // Set before the threshold test on purpose: 255 is not below any byte threshold, so
        // switching UseQuality off also switches the rejection off. With a threshold of 100, a
        // quality of 99 is refused and 100 passes.
        if (!e.UseQuality) pRecord->Quality = 255;
        if (pRecord->Quality < e.QualityThreshold) {
            *pStatus = kesQualityCheckGrayscaleDensityFailed;
            return 0;
        }
    } else {
        // Flags 0 leave the main sub-record alone; the optional ones are emptied, and the
        // qualities are set to 255 because an update does no rating.
        KeepSubRecords(pRecord, 0);
        for (KFSubRecord &s : pRecord->SubRecords) s.Quality = 255;
        pRecord->Quality = 255;
    }
    return KFRecordSetRidgeCountsType(hRecord, e.ExtractedRidgeCounts);
}

}  // namespace Vantor::Internal

using namespace Vantor::Internal;

extern "C" {

// Creates the record, runs the core and hands the record over only for kesSucceeded. On an error
// neither output is written; for a rejected image the status is set and the record handle becomes
// null.
KResult KFExtractorExtract(HKObject hExtractor, HKObject hImage, KUInt32 position, KUInt32 impressionType,
                           KExtractionStatus *pExtractionStatus, HKObject *pHRecord) {
    KErrorClear();
    if (KResult r = KCheckHandle(hExtractor, KFExtractorTypeOf(), L"hExtractor")) return r;
    if (KResult r = CheckImage(hImage)) return r;
    if (!pExtractionStatus) return KSetArgNull(L"pExtractionStatus");
    if (!pHRecord) return KSetArgNull(L"pHRecord");
    const KFExtractor &e = ExtractorOf(hExtractor);
    // Impression types 0 to 9 belong to fingers and 10 to 15 to palms, and they must match the
    // kind of extractor.
    if (e.IsPalm ? (impressionType < 10 || impressionType > 15) : impressionType > 9)
        return KSetError(KE_Argument,
                         L"The specified impressionType is non-palm and the specified hExtractor is palm or vice versa");
    // Finger types go with positions 0 to 10, palm types with 20 to 36. The impression type was
    // tested first, so it alone selects the range here.
    if (impressionType <= 9 ? position > 10 : (position < 20 || position > 36)) return KSetArgInvalid(L"position");
    const KImage &image = *reinterpret_cast<const KImage *>(hImage);
    KObjectOwner record;
    if (KResult r = NewRecord(e.IsPalm != 0, image, static_cast<KInt32>(image.HorzResolution + 0.5f),
                              static_cast<KInt32>(image.VertResolution + 0.5f), record.Out()))
        return r;
    KFRecord *pRecord = RecordOf(record.Get());
    pRecord->Position = static_cast<KInt32>(position);
    pRecord->ImpressionType = static_cast<KInt32>(impressionType);
    KExtractionStatus status = kesNone;
    // The owner still holds the record at this point, so an error return releases it.
    if (KResult r = KFExtractorExtractCore(hExtractor, hImage, record.Get(), false, &status)) return r;
    *pExtractionStatus = status;
    *pHRecord = status == kesSucceeded ? record.Release() : nullptr;
    return 0;
}

// The handles are tested before the image's content, so a wrong record handle is reported ahead of
// an unsuitable resolution or size.
KResult KFExtractorUpdateRecord(HKObject hExtractor, HKObject hImage, HKObject hRecord) {
    KErrorClear();
    if (KResult r = KCheckHandle(hExtractor, KFExtractorTypeOf(), L"hExtractor")) return r;
    if (KResult r = KCheckHandle(hImage, KGrayscaleImageTypeOf(), L"hImage")) return r;
    if (KResult r = KCheckHandle(hRecord, KFRecordTypeOf(), L"hRecord")) return r;
    if (KResult r = CheckImage(hImage)) return r;
    const KFExtractor &e = ExtractorOf(hExtractor);
    const KFRecord *pRecord = RecordOf(hRecord);
    if (e.IsPalm ? pRecord->ImpressionType < 10 : pRecord->ImpressionType > 9)
        return KSetError(KE_Argument,
                         L"The specified hRecord is non-palm and the specified hExtractor is palm or vice versa");
    if (pRecord->CbeffProductType != kFullExtractionProductType) return KSetError(KE_Argument);
    // The update runs on a copy, which replaces the record's content only
    // when every step succeeded.
    KObjectOwner copy;
    if (KResult r = KFRecordClone(hRecord, copy.Out())) return r;
    if (KResult r = KFExtractorExtractCore(hExtractor, hImage, copy.Get(), true, nullptr)) return r;
    // After the exchange the copy holds the old content, which goes away with its owner at the end
    // of the function, while the caller's handle stays the same object.
    SwapContents(RecordOf(hRecord), RecordOf(copy.Get()));
    return 0;
}

}  // extern "C"
