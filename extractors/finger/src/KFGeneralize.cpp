// Generalisation of 3 to 10 finger (or palm) records of one finger: argument
// checks, the stored forms, the pairwise matching with the finger matcher and
// the merge.
#include "FingerGeneralize.hpp"
#include "KFExtractorInternal.hpp"
#include "KFMatcher.h"
#include "internal/KBoundary.hpp"
#include "internal/KCheck.hpp"
#include "internal/KOwners.hpp"

#include <limits>
#include <memory>
#include <vector>

namespace Vantor::Internal {

namespace {

// Both bounds are inclusive. They also limit the work in Generalize, whose tables have n * n
// slots: 10 records give 100 slots and at most 90 verifications.
constexpr KUInt32 kMinRecords = 3, kMaxRecords = 10;

// Lets unique_ptr release matching details through the matcher's own free function. unique_ptr
// skips the deleter for null, so slots that were never filled need no care.
struct DetailsFree {
    void operator()(KFMatchingDetails *p) const { KFMatchingDetailsFree(p); }
};

// What a run without an engine error came to. A run that yields no record is reported here through
// Status while the KResult stays 0. Record, when set, is an owned handle that passes to the
// caller.
struct Outcome {
    KExtractionStatus Status = kesNone;
    KInt32 Base = -1;
    HKObject Record = nullptr;
};

// Asks for the size first, then saves into a buffer of exactly that size. A save that reports
// another length is an error, because the matcher and the reload later take the vector's size as
// the record's length.
KResult StoredForm(HKObject hRecord, std::vector<KByte> &bytes) {
    KUInt32 size = 0;
    if (KResult r = KFRecordGetSize(hRecord, 0, &size)) return r;
    bytes.resize(size);
    KUInt32 written = 0;
    if (KResult r = KFRecordSaveToMemory(hRecord, bytes.data(), bytes.size(), 0, &written)) return r;
    if (written != size) return KSetError(KE_Failed);
    return 0;
}

// Checks and serialises the records, verifies every ordered pair, then merges reloaded copies. The
// handle is cast unchecked and the count is trusted to be in range, so CheckCommon and CheckCount
// have to run first.
KResult Generalize(HKObject hExtractor, KUInt32 recordCount, const HKObject *arHRecords, Outcome *pOutcome) {
    const KFExtractor &e = *reinterpret_cast<const KFExtractor *>(hExtractor);
    const KInt32 n = static_cast<KInt32>(recordCount);
    std::vector<std::vector<KByte>> stored(static_cast<size_t>(n));
    for (KInt32 i = 0; i < n; ++i) {
        const HKObject h = arHRecords[i];
        // The null test comes before the type test, and the type test before the cast, since
        // ImpressionType may only be read from a real record.
        if (!h) return KSetError(KE_ArgumentNull);
        if (!KObjectHasType(KFRecordTypeOf(), h)) return KSetError(KE_Argument);
        const KFRecord &record = *reinterpret_cast<const KFRecord *>(h);
        if (e.IsPalm ? record.ImpressionType < 10 : record.ImpressionType > 9)
            return KSetError(KE_Argument, L"One of elements in arHRecords is non-palm and the specified hExtractor is "
                                          L"palm or vice versa");
        if (KResult r = StoredForm(h, stored[i])) return r;
    }
    KObjectOwner matcher;
    if (KResult r = KFMatcherCreateEx(e.IsPalm ? KTrue : KFalse, matcher.Out())) return r;
    const KUInt32 mode = e.Mode;
    KObjectSetParameterW(matcher.Get(), KFM_PARAMETER_MODE, &mode);
    // Gives the two sub-record score limits the full span from 0 to 2147483647. These are named
    // locals because the setter takes the address of a value.
    const KInt32 threshold = e.GeneralizationThreshold, minScore = 0,
                 maxScore = std::numeric_limits<KInt32>::max();
    const KUInt8 rotation = e.GeneralizationMaximalRotation;
    if (KResult r = KObjectSetParameterW(matcher.Get(), KFM_PARAMETER_MATCHING_THRESHOLD, &threshold)) return r;
    if (KResult r = KObjectSetParameterW(matcher.Get(), KFM_PARAMETER_MAXIMAL_ROTATION, &rotation)) return r;
    if (KResult r = KObjectSetParameterW(matcher.Get(), KFM_PARAMETER_SUB_RECORD_USE_MIN_SCORE, &minScore)) return r;
    if (KResult r = KObjectSetParameterW(matcher.Get(), KFM_PARAMETER_SUB_RECORD_USE_MAX_SCORE, &maxScore)) return r;
    // owned keeps the details alive and frees them on every return; details is a plain pointer
    // view of the same slots, in the form the merge takes. The diagonal stays null with score 0.
    std::vector<std::unique_ptr<KFMatchingDetails, DetailsFree>> owned(static_cast<size_t>(n) * n);
    std::vector<KFMatchingDetails *> details(static_cast<size_t>(n) * n, nullptr);
    std::vector<KInt32> scores(static_cast<size_t>(n) * n, 0);
    // Both orders of a pair are verified and stored apart, so 3 records take 6 calls.
    for (KInt32 j = 0; j < n; ++j)
        for (KInt32 k = 0; k < n; ++k) {
            if (j == k) continue;
            // Row j, column k in a flat table: with n = 4, the pair j = 2, k = 1 lands in slot 9.
            const size_t at = static_cast<size_t>(j) * n + k;
            KFMatchingDetails *d = nullptr;
            if (KResult r = KFMatcherVerify(matcher.Get(), stored[j].data(), stored[j].size(), stored[k].data(),
                                            stored[k].size(), &d, &scores[at]))
                return r;
            // Ownership is taken before the score test, so the early return below still frees
            // these details.
            owned[at].reset(d);
            details[at] = d;
            // A pair that does not match at all ends the matching: there is
            // no generalisation.
            if (scores[at] == 0) {
                pOutcome->Status = kesLivenessCheckFailed;
                return 0;
            }
        }
    std::vector<KObjectOwner> loaded(static_cast<size_t>(n));
    std::vector<KFRecord *> records(static_cast<size_t>(n));
    for (KInt32 i = 0; i < n; ++i) {
        // The merge works on fresh objects built from the stored bytes, so updating the
        // sub-records does not touch the caller's records.
        if (KResult r = KFRecordCreateFromMemory(stored[i].data(), stored[i].size(), 0, nullptr, loaded[i].Out()))
            return r;
        records[i] = reinterpret_cast<KFRecord *>(loaded[i].Get());
        if (KResult r = KFRecordUpdateSubRecords(records[i])) return r;
    }
    KObjectOwner result;
    KInt32 base = -1;
    if (KResult r = FingerGeneralizeRecords(n, records.data(), details, scores, result.Out(), &base)) return r;
    // A merge may return 0 and still make no record. That ends like an unmatched pair, and the
    // base it reported is dropped, leaving -1.
    if (!result.Get()) {
        pOutcome->Status = kesLivenessCheckFailed;
        return 0;
    }
    // Set before the count test, so a kesTooFewMinutiae outcome carries a base index together with
    // a null record.
    pOutcome->Base = base;
    const KFRecord &made = *reinterpret_cast<const KFRecord *>(result.Get());
    if (made.SubRecords[KFR_SUB_RECORD].Minutiae.Count < e.GeneralizationMinMinutiaCount) {
        pOutcome->Status = kesTooFewMinutiae;
        return 0;
    }
    pOutcome->Status = kesSucceeded;
    // Released only after the last test; on the earlier returns the owner still holds the merged
    // record and disposes of it.
    pOutcome->Record = result.Release();
    return 0;
}

// Argument checks common to both entry points, stopping at the first failure. The status pointer
// and the record count are left to the callers.
KResult CheckCommon(HKObject hExtractor, const HKObject *arHRecords, HKObject *pHRecord, KInt32 *pBaseTemplateIndex) {
    if (KResult r = KCheckHandle(hExtractor, KFExtractorTypeOf(), L"hExtractor")) return r;
    if (KResult r = KCheckNotNull(arHRecords, L"arHRecords")) return r;
    if (KResult r = KCheckNotNull(pHRecord, L"pHRecord")) return r;
    return KCheckNotNull(pBaseTemplateIndex, L"pBaseTemplateIndex");
}

KResult CheckCount(KUInt32 recordCount) {
    if (recordCount < kMinRecords || recordCount > kMaxRecords) return KSetArgOutOfRange(L"recordCount");
    return 0;
}

}  // namespace

}  // namespace Vantor::Internal

using namespace Vantor::Internal;

extern "C" {

// Returns 0 also when no record was made, so callers must read the status before using the handle.
// The three outputs are written together after Generalize succeeds; on an error they keep their
// old values.
KResult KFExtractorGeneralize(HKObject hExtractor, KUInt32 recordCount, const HKObject *arHRecords,
                              KExtractionStatus *pStatus, KInt32 *pBaseTemplateIndex, HKObject *pHRecord) {
    KErrorClear();
    if (KResult r = CheckCommon(hExtractor, arHRecords, pHRecord, pBaseTemplateIndex)) return r;
    if (KResult r = KCheckNotNull(pStatus, L"pStatus")) return r;
    if (KResult r = CheckCount(recordCount)) return r;
    return KGuard([&]() -> KResult {
        Outcome outcome;
        if (KResult r = Generalize(hExtractor, recordCount, arHRecords, &outcome)) return r;
        *pStatus = outcome.Status;
        *pBaseTemplateIndex = outcome.Base;
        *pHRecord = outcome.Record;
        return 0;
    });
}

// Variant without a status: a null record is the sign that nothing was generalised. The last two
// parameters are in the opposite order to KFExtractorGeneralize. The base index is forced to -1
// unless the run succeeded, which hides the base of a record with too few minutiae.
KResult KFExtractorGeneralizeSimple(HKObject hExtractor, KUInt32 recordCount, const HKObject *arHRecords,
                                    HKObject *pHRecord, KInt32 *pBaseTemplateIndex) {
    KErrorClear();
    if (KResult r = CheckCommon(hExtractor, arHRecords, pHRecord, pBaseTemplateIndex)) return r;
    if (KResult r = CheckCount(recordCount)) return r;
    return KGuard([&]() -> KResult {
        Outcome outcome;
        if (KResult r = Generalize(hExtractor, recordCount, arHRecords, &outcome)) return r;
        *pBaseTemplateIndex = outcome.Status == kesSucceeded ? outcome.Base : -1;
        *pHRecord = outcome.Record;
        return 0;
    });
}

}  // extern "C"
