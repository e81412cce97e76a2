// Extraction of one face template from a stream of frames, with the
// liveness check.
#include "FaceCommon.hpp"
#include "FaceExtractorParams.hpp"
#include "FaceLiveness.hpp"
#include "FaceTemplates.hpp"

#include "KImage.h"
#include "KBitCount.h"
#include "KTemplateObjects.h"
#include "internal/KCheck.hpp"

using namespace Vantor::Internal;

namespace {

// Builds one template from a run of frames, with all state between calls held in the extractor's
// Stream. KLExtractorExtractStart sets the duration and empties the lists, then
// KLExtractorExtractNext is called once per frame and collects a template from each usable one. On
// the last frame the templates are merged by KLExtractorGeneralize; in liveness mode
// FaceExtractFromStream first scores the run and extracts again from selected frames. Finishing
// the run, or an error in it once the extractor handle has been accepted, closes the stream until
// the next start.
constexpr KInt32 kNoTemplate = 300;
// Like kNoTemplate, this is greater than the no-face status 2, so it replaces that one when the
// final status is taken as the larger of the two.
constexpr KInt32 kLivenessFailed = 200;

// One row ties a template size to the three translation types that must be set along with it.
struct ViewTypes {
    KInt32 Size, Center, Corner, Side;
};
// The row for size 0 holds the same values that KLExtractorExtractNext sets by hand for its
// liveness extraction.
constexpr ViewTypes kViewTypes[] = {{0, 0, -1, -1}, {64, 2, -1, -1}, {128, 2, -1, 0}, {256, 2, 2, -1}};

KResult RestoreTemplateSize(FaceExtractParams &x, KInt32 size) {
    // Size 128, for example, sets center 2, corner -1 and side 0. A size without a row changes
    // nothing and returns an out-of-range error.
    for (const ViewTypes &t : kViewTypes)
        if (t.Size == size) {
            x.TemplateSize = size;
            x.CenterTranslType = t.Center;
            x.CornerTranslType = t.Corner;
            x.SideTranslType = t.Side;
            return 0;
        }
    return KSetArgOutOfRange(L"templateSize");
}

// Appends one handle or value to a stream list.
template <typename T>
KResult Append(KList &list, const T &value) {
    // Room is made before the count moves, so after a failure the list is unchanged and the caller
    // still has to free the value.
    if (KResult r = K_LIST_ENSURE_CAPACITY(list, sizeof(T), list.Count + 1); r < 0) return FacePassOn(r);
    K_LIST_ITEMS(list, T)[list.Count++] = value;
    return 0;
}

// Templates made at the end of a liveness stream, released with the list.
struct TemplateList {
    FaceBlock<HKObject> Items;
    KInt32 Count = 0;
    ~TemplateList() {
        // Only the first Count slots have been filled, so Count and not the block size bounds the
        // release.
        for (KInt32 i = 0; i < Count; ++i) KObjectFree(Items[size_t(i)]);
    }
};

// The end of a stream in liveness mode.
KResult FaceExtractFromStream(HKObject hExtractor, HKObject *pHTemplate, KInt32 *pBaseFrameIndex, KInt32 *pStatus) {
    // Works in stages: validate the stored frames, compare their templates pairwise, score
    // liveness, pick frames, extract those again and merge the results. A failed liveness check or
    // a lack of templates is reported through *pStatus with a return value of 0, not as an error.
    KLExtractor &e = FaceExtractorOf(hExtractor);
    FaceStreamParams &s = e.Stream;
    *pBaseFrameIndex = -1;
    *pStatus = 0;
    *pHTemplate = nullptr;
    // Puts both settings back on every way out, including the early error returns, because later
    // steps overwrite them for this call only.
    struct Restore {
        KLExtractor &E;
        KBool Quality;
        KInt32 MaxRecords;
        ~Restore() {
            E.Extract.CheckFaceQuality = Quality;
            E.Stream.MaxRecordsPerTemplate = MaxRecords;
        }
    } restore{e, e.Extract.CheckFaceQuality, s.MaxRecordsPerTemplate};

    const KInt32 n = s.Templates.Count;
    // The three lists run in parallel: index i means the same frame in Templates, Frames and
    // Details. The loops below index all of them up to n, so equal counts are a precondition.
    if (!s.UseLivenessCheck || s.FrameCount != s.Duration || s.Frames.Count != n || s.Details.Count != n)
        return FaceRecordCode(KE_InvalidOperation);
    // Status stays 0 here, so the caller goes on to report the worst status of the single frames,
    // such as 2 when no face was found.
    if (n == 0) return 0;
    HKObject *templates = K_LIST_ITEMS(s.Templates, HKObject);
    const KLRecord **records = nullptr;
    FaceBlock<const KLRecord *> recordBlock;
    if (KResult r = recordBlock.Allocate(KUInt64(n), false); r < 0) return r;
    records = recordBlock.Get();
    KInt32 size = 0;
    for (KInt32 i = 0; i < n; ++i) {
        KInt32 count = 0;
        if (KLTemplateGetRecordCount(templates[i], &count) < 0 || count != 1) return FaceRecordCode(KE_InvalidOperation);
        HKObject hRecord = nullptr;
        if (KLTemplateGetRecord(templates[i], 0, &hRecord) < 0) return FaceRecordCode(KE_InvalidOperation);
        records[i] = reinterpret_cast<const KLRecord *>(hRecord);
        // The comparison reads one subrecord per frame and uses one size for all, so each record
        // must have exactly one, of the same size as the previous. The upper limit is the largest
        // size whose bit count, 8 * size, still fits a signed 32-bit integer.
        if (records[i]->Subrecords.Count != 1 || records[i]->SubrecordSize <= 0 ||
            (i > 0 && records[i]->SubrecordSize != size) || records[i]->SubrecordSize > 268435455)
            return FaceRecordCode(KE_InvalidOperation);
        size = records[i]->SubrecordSize;
    }

    // Agreement matrix and row sums.
    FaceBlock<double> matrix, rowSums;
    // The diagonal is never written and the row sums are built with +=, so both blocks have to
    // start at zero.
    if (KResult r = matrix.Allocate(KUInt64(n) * KUInt64(n), true); r < 0) return r;
    if (KResult r = rowSums.Allocate(KUInt64(n), true); r < 0) return r;
    double pairSum = 0.0;
    for (KInt32 i = 0; i < n; ++i)
        for (KInt32 j = i + 1; j < n; ++j) {
            const KByte *a = K_LIST_ITEMS(records[i]->Subrecords, KByte *)[0];
            const KByte *b = K_LIST_ITEMS(records[j]->Subrecords, KByte *)[0];
            // The bit count is divided by the total number of bits: with 64-byte subrecords, a
            // count of 128 out of 512 gives 0.25.
            const double agreement = double(KBitDifferenceCount(a, b, size)) / (8.0 * size);
            // Each pair is computed once and stored in both halves, so a row can be summed
            // directly. The index is widened to size_t before multiplying, which keeps i * n from
            // overflowing 32 bits.
            matrix[size_t(i) * n + j] = matrix[size_t(j) * n + i] = agreement;
            pairSum += agreement;
        }
    for (KInt32 i = 0; i < n; ++i)
        for (KInt32 j = 0; j < n; ++j) rowSums[size_t(i)] += matrix[size_t(i) * n + j];

    // Background motion over the kept frames and their face boxes.
    FaceBlock<FaceBox> boxes;
    if (KResult r = boxes.Allocate(KUInt64(n), false); r < 0) return r;
    const KLDetectionDetails *details = K_LIST_ITEMS(s.Details, KLDetectionDetails);
    for (KInt32 i = 0; i < n; ++i)
        boxes[size_t(i)] = {details[i].Face.X, details[i].Face.Y, details[i].Face.Width, details[i].Face.Height};
    KInt32 motion = 0;
    if (KResult r = FaceBackgroundMotion(reinterpret_cast<const KImage *const *>(K_LIST_ITEMS(s.Frames, HKObject)),
                                         boxes.Get(), n, &motion);
        r < 0)
        return FacePassOn(r);

    // Five frames make 10 pairs. One frame makes none, so the next line must not divide by it.
    const double pairs = double(n) * double(n - 1) / 2.0;
    // A pair sum of 7.5 over 10 pairs gives 250.
    const double d = n == 1 ? 0.0 : 1000.0 * (1.0 - pairSum / pairs);
    // With d = 400 and motion = 30 this is (700 * 0.5 - 250) * 0.5 = 50. Whenever d + 10 * motion
    // is 500 or less, the score ends up as 0.
    double score = ((d + 10.0 * motion) * 0.5 - 250.0) * 0.5;
    if (score < 0.0) score = 0.0;
    // The vote is taken only from 11 frames up. It can void the score but never raise it.
    if (n > 10) {
        KInt32 pass = 0;
        if (KResult r = FaceLivenessVote(matrix.Get(), n, &pass); r < 0) return FacePassOn(r);
        if (!pass) score = 0.0;
    }
    // A score equal to the threshold passes, so a threshold of 0 accepts even a voided score.
    if (s.LivenessThreshold > score) {
        *pStatus = kLivenessFailed;
        return 0;
    }

    // The most typical frames, each the one agreeing most with those not yet picked.
    FaceBlock<KByte> chosen;
    if (KResult r = chosen.Allocate(KUInt64(n), true); r < 0) return r;
    // A BestRecordCount of 0 or less picks nothing, and the call then ends with kNoTemplate.
    const KInt32 picks = n < s.BestRecordCount ? n : s.BestRecordCount;
    for (KInt32 p = 0; p < picks; ++p) {
        // Starting at 0 is fine even when frame 0 is already picked: its sum is then -1, and any
        // frame still open has a larger one. As picks never exceeds n, an open frame is left in
        // every round.
        KInt32 candidate = 0;
        for (KInt32 k = 1; k < n; ++k)
            if (!chosen[size_t(k)] && rowSums[size_t(k)] > rowSums[size_t(candidate)]) candidate = k;
        // Takes the picked frame out of the other sums. With pair values 0.75 (0,1), 0.5 (0,2) and
        // 0.25 (1,2) the sums are 1.25, 1.0 and 0.75; frame 0 is picked, frames 1 and 2 both drop
        // to 0.25, and the lower index 1 comes next.
        for (KInt32 k = 0; k < n; ++k)
            if (!chosen[size_t(k)]) rowSums[size_t(k)] -= matrix[size_t(k) * n + candidate];
        rowSums[size_t(candidate)] = -1.0;
        chosen[size_t(candidate)] = 1;
    }

    // The picked frames already reached status 1 in KLExtractorExtractNext under the caller's own
    // setting.
    e.Extract.CheckFaceQuality = KFalse;
    TemplateList kept;
    if (KResult r = kept.Items.Allocate(KUInt64(n < 16 ? 16 : n), false); r < 0) return r;
    const HKObject *frames = K_LIST_ITEMS(s.Frames, HKObject);
    // Goes through the picks in frame order, not in the order they were picked. The stored
    // templates were made with template size 0 for comparison only, so each picked frame is
    // extracted again, now with the caller's size, from its stored image and details.
    for (KInt32 k = 0; k < n; ++k) {
        if (!chosen[size_t(k)]) continue;
        KInt32 status = 0;
        HKObject hTemplate = nullptr;
        if (KResult r = KLExtractorExtractUsingDetails(hExtractor, frames[k], &details[k], &status, &hTemplate); r < 0)
            return FacePassOn(r);
        if (status == 1) kept.Items[size_t(kept.Count++)] = hTemplate;
    }
    if (kept.Count == 0) {
        *pStatus = kNoTemplate;
        return 0;
    }
    // Applies to the merge below; the Restore object sets the caller's limit again on return.
    s.MaxRecordsPerTemplate = 1;
    KInt32 base = 0;
    if (KResult r = KLExtractorGeneralize(hExtractor, kept.Count, kept.Items.Get(), pStatus, &base, pHTemplate); r < 0)
        return FacePassOn(r);
    *pBaseFrameIndex = s.FrameCount - 1;
    return 0;
}

}  // namespace

extern "C" {

KResult KLExtractorExtractStart(HKObject hExtractor, KInt32 durationInFrames) {
    KErrorClear();
    if (KResult r = FaceCheckExtractor(hExtractor)) return r;
    // The duration must be positive, because KLExtractorExtractNext takes 0 or less to mean that
    // no stream is open.
    if (durationInFrames <= 0 || durationInFrames > KLE_MAX_STREAM_FRAMES) return KSetArgOutOfRange(L"durationInFrames");
    FaceStreamParams &s = FaceExtractorOf(hExtractor).Stream;
    s.FrameCount = 0;
    s.Duration = durationInFrames;
    // The lists of an earlier run stay filled after it ends, so their objects are freed here. Only
    // the counts are reset, and the list storage is used again.
    for (KList *list : {&s.Frames, &s.Templates}) {
        HKObject *items = K_LIST_ITEMS(*list, HKObject);
        for (KInt32 i = 0; i < list->Count; ++i) KObjectFree(items[i]);
        list->Count = 0;
    }
    s.Details.Count = 0;
    s.WorstStatus = 0;
    s.Running = KTrue;
    return 0;
}

KResult KLExtractorExtractNext(HKObject hExtractor, HKObject hImage, KLDetectionDetails *pDetectionDetails,
                               KInt32 *pBaseFrameIndex, HKObject *pHTemplate, KInt32 *pStatus) {
    KErrorClear();
    if (KResult r = FaceCheckExtractor(hExtractor)) return r;
    KLExtractor &e = FaceExtractorOf(hExtractor);
    FaceStreamParams &s = e.Stream;
    // Every exit that closes the stream goes through here. A duration of -1 makes the next call
    // fail with KE_InvalidOperation until KLExtractorExtractStart runs again.
    auto end = [&s](KResult result) {
        s.Duration = -1;
        s.Running = KFalse;
        return result;
    };
    // A null argument also closes the stream, so the caller cannot simply repeat the call with a
    // corrected one.
    if (!pDetectionDetails) return end(KSetArgNull(L"pDetectionDetails"));
    if (!pBaseFrameIndex) return end(KSetArgNull(L"pBaseFrameIndex"));
    if (!pHTemplate) return end(KSetArgNull(L"pHTemplate"));
    if (!pStatus) return end(KSetArgNull(L"pStatus"));
    if (s.Duration <= 0) return end(KSetError(KE_InvalidOperation, L"Extraction from stream is not initialized"));
    *pBaseFrameIndex = -1;
    *pHTemplate = nullptr;
    *pStatus = 0;
    pDetectionDetails->FaceAvailable = 0;
    pDetectionDetails->EyesAvailable = 0;
    // Counted before detection, so a frame without a face still uses up one of the duration's
    // frames.
    ++s.FrameCount;

    KInt32 frameStatus = 0;
    if (KResult r = KLExtractorDetectFace(hExtractor, hImage, &pDetectionDetails->FaceAvailable,
                                          &pDetectionDetails->Face);
        r < 0)
        return end(FacePassOn(r));
    if (!pDetectionDetails->FaceAvailable) {
        frameStatus = 2;
    } else {
        // Copied because the next call gets pDetectionDetails as its output while also reading the
        // face.
        const KLFace face = pDetectionDetails->Face;
        if (KResult r = KLExtractorDetectFacialFeatures(hExtractor, hImage, &face, pDetectionDetails); r < 0)
            return end(FacePassOn(r));
        HKObject hTemplate = nullptr;
        if (s.UseLivenessCheck) {
            // Liveness frames are extracted with template size 0. The caller's size is put back
            // before the extraction result is looked at, so a failed extraction cannot leave the
            // temporary values behind.
            const KInt32 saved = e.Extract.TemplateSize;
            e.Extract.TemplateSize = 0;
            e.Extract.CenterTranslType = 0;
            e.Extract.CornerTranslType = -1;
            e.Extract.SideTranslType = -1;
            const KResult extracted =
                KLExtractorExtractUsingDetails(hExtractor, hImage, pDetectionDetails, &frameStatus, &hTemplate);
            if (KResult r = RestoreTemplateSize(e.Extract, saved); r < 0) {
                KObjectFree(hTemplate);
                return end(r);
            }
            if (extracted < 0) return end(FacePassOn(extracted));
            if (frameStatus == 1) {
                // Room in all three lists first, so that they keep one count.
                HKImage hClone = nullptr;
                // The first failure skips the remaining steps. The clone comes last, so no later
                // step can fail and leave it without an owner.
                KResult r = K_LIST_ENSURE_CAPACITY(s.Frames, sizeof(HKObject), s.Frames.Count + 1);
                if (r >= 0) r = K_LIST_ENSURE_CAPACITY(s.Details, sizeof(KLDetectionDetails), s.Details.Count + 1);
                if (r >= 0) r = K_LIST_ENSURE_CAPACITY(s.Templates, sizeof(HKObject), s.Templates.Count + 1);
                // The frame is needed again on the last call of the stream, so the list keeps its
                // own copy and not the caller's handle.
                if (r >= 0) r = KImageClone(reinterpret_cast<HKImage>(hImage), &hClone);
                if (r < 0) {
                    KObjectFree(hTemplate);
                    return end(FacePassOn(r));
                }
                K_LIST_ITEMS(s.Frames, HKObject)[s.Frames.Count++] = reinterpret_cast<HKObject>(hClone);
                K_LIST_ITEMS(s.Details, KLDetectionDetails)[s.Details.Count++] = *pDetectionDetails;
                K_LIST_ITEMS(s.Templates, HKObject)[s.Templates.Count++] = hTemplate;
            }
        } else {
            // Without the liveness check the template is made at the caller's size straight away
            // and is the only thing kept; Frames and Details stay empty.
            if (KResult r = KLExtractorExtractUsingDetails(hExtractor, hImage, pDetectionDetails, &frameStatus,
                                                           &hTemplate);
                r < 0)
                return end(FacePassOn(r));
            if (frameStatus == 1)
                if (KResult r = Append(s.Templates, hTemplate); r < 0) {
                    KObjectFree(hTemplate);
                    return end(r);
                }
        }
    }
    // Status 1 means a template was made and is not counted. Frame statuses 2, 1, 2 leave 2.
    if (frameStatus > 1 && KUInt32(frameStatus) > s.WorstStatus) s.WorstStatus = KUInt32(frameStatus);
    // Until the last frame the call returns 0 with status 0 and a null template.
    if (s.FrameCount != s.Duration) return 0;

    KInt32 outcome = 0;
    if (!s.UseLivenessCheck) {
        if (s.Templates.Count == 0) {
            outcome = kNoTemplate;
        } else {
            KInt32 base = 0;
            if (KResult r = KLExtractorGeneralize(hExtractor, s.Templates.Count, K_LIST_ITEMS(s.Templates, HKObject),
                                                  &outcome, &base, pHTemplate);
                r < 0)
                return end(FacePassOn(r));
            // The index is zero-based and names the last frame: a run of 30 frames gives 29. The
            // base index from the merge is not passed on.
            if (outcome == 1) *pBaseFrameIndex = s.FrameCount - 1;
        }
    } else {
        if (KResult r = FaceExtractFromStream(hExtractor, pHTemplate, pBaseFrameIndex, &outcome); r < 0)
            return end(FacePassOn(r));
    }
    // Success overrides whatever single frames reported. Otherwise the larger value wins: a worst
    // status of 2 with outcome 300 gives 300, with outcome 0 it stays 2.
    if (outcome == 1)
        s.WorstStatus = 1;
    else if (KUInt32(outcome) > s.WorstStatus)
        s.WorstStatus = KUInt32(outcome);
    *pStatus = KInt32(s.WorstStatus);
    // Drops any error that inner calls may have recorded, since this call succeeds.
    KErrorClear();
    return end(0);
}

KResult KLExtractorExtractNextSimple(HKObject hExtractor, HKObject hImage, KLDetectionDetails *pDetectionDetails,
                                     HKObject *pHTemplate, KInt32 *pStatus) {
    KErrorClear();
    KInt32 base = -1;
    // Runs the same stream as KLExtractorExtractNext, with the same closing rules, and discards
    // the base frame index.
    if (KResult r = KLExtractorExtractNext(hExtractor, hImage, pDetectionDetails, &base, pHTemplate, pStatus); r < 0)
        return FacePassOn(r);
    return 0;
}

}  // extern "C"
