// The self-match rating of a new finger record.
#include "FingerRating.hpp"

#include "KFMatcher.h"
#include "internal/KCheck.hpp"
#include "internal/KOwners.hpp"

#include <algorithm>

namespace Vantor::Internal {

namespace {

// Clamping comes before the narrowing cast; without it a rating of 300 would wrap to 44 instead of
// becoming 255.
KUInt8 Clamp255(KInt64 v) { return static_cast<KUInt8>(std::min<KInt64>(std::max<KInt64>(v, 0), 255)); }

}  // namespace

// One pass over the rows sets each sub-record's quality as its row ends and gathers the sums for
// the record Quality, which can only be computed after the last row.
void FingerRateFromTable(const FingerSelfMatchTable &table, bool subRecordQualities, bool quality,
                         KFRecord *pRecord) {
    KInt64 diagonal = 0, diagonalCount = 0, offCount = 0, offSum = 0;
    for (int i = 0; i < KFR_SUB_RECORD_COUNT; ++i) {
        KInt64 compared = 0, counts = 0, off = 0, scores = 0;
        for (int j = 0; j < KFR_SUB_RECORD_COUNT; ++j) {
            // Skipped pairs must not reach any sum or count, as a score of -1 would lower the
            // totals and an extra pair would lower the mean.
            if (table.Score[i][j] == -1) continue;
            ++compared;
            counts += table.Count[i][j];
            if (j != i) {
                ++off;
                scores += table.Score[i][j];
            }
        }
        const bool self = table.Score[i][i] != -1;
        if (subRecordQualities) {
            KUInt8 q = 255;
            if (self) {
                // The row's counts include the sub-record's own. With 6 pairs compared, an own
                // count of 40 and 10 from each other pair, counts is 90 and b is 240, so (91800 +
                // 240) / 480 gives 191. An own count of 0 makes b 0 and takes the branch that
                // avoids the division.
                const KInt64 b = compared * table.Count[i][i];
                q = b <= 0 ? 0 : Clamp255((1020 * counts + b) / (2 * b));
            }
            pRecord->SubRecords[i].Quality = q;
        }
        if (self) {
            diagonal += table.Score[i][i];
            ++diagonalCount;
        }
        // Added even when the sub-record was not compared with itself. (i, j) and (j, i) are
        // separate entries and both count.
        offCount += off;
        offSum += scores;
    }
    if (quality) {
        // Multiplying through by both counts leaves a single division. Six self scores totalling
        // 6000 and 30 others totalling 1500 give a = 180000 and (45900000 + 180000) / 360000 =
        // 128.
        const KInt64 a = diagonal * offCount;
        pRecord->Quality = a <= 0 ? 0 : Clamp255((5100 * offSum * diagonalCount + a) / (2 * a));
    }
}

namespace {

// Frees the mated-minutiae arrays of a self-match table.
class SelfMatchEntries {
public:
    SelfMatchEntries() = default;
    // A copy would hold the same pair arrays, and both destructors would free them.
    SelfMatchEntries(const SelfMatchEntries &) = delete;
    SelfMatchEntries &operator=(const SelfMatchEntries &) = delete;
    ~SelfMatchEntries() { KFMatchingDetailsFreePairs(entries_); }
    KFMatchingDetailsEntry *Get() { return entries_; }

private:
    // Zeroed because the destructor also runs when the self-match fails.
    KFMatchingDetailsEntry entries_[KFM_SELF_MATCH_ENTRY_COUNT] = {};
};

// T must be the parameter's own type, since the value is passed by address. Division truncates, so
// 11 becomes 5.
template <typename T>
KResult Halve(HKObject hMatcher, KParameterId id) {
    T value = 0;
    if (KResult r = KObjectGetParameterW(hMatcher, id, &value)) return r;
    value = static_cast<T>(value / 2);
    return KObjectSetParameterW(hMatcher, id, &value);
}

}  // namespace

// The matcher works on a serialised copy, so the record itself is written only by the last call.
KResult FingerRateRecord(const KFExtractor &extractor, HKObject hRecord) {
    KUInt32 size = 0;
    if (KResult r = KFRecordGetSize(hRecord, 0, &size)) return r;
    KBlockOwner block;
    void *bytes = nullptr;
    if (KResult r = KAlloc(size, &bytes)) return r;
    *block.Out() = bytes;
    KUInt32 written = 0;
    if (KResult r = KFRecordSaveToMemory(hRecord, bytes, size, 0, &written)) return r;
    if (written != size) return KSetError(KE_Failed);
    KObjectOwner matcher;
    if (KResult r = KFMatcherCreateEx(extractor.IsPalm ? KTrue : KFalse, matcher.Out())) return r;
    const KUInt32 mode = extractor.Mode;
    KObjectSetParameterW(matcher.Get(), KFM_PARAMETER_MODE, &mode);
    // Pair and neighbour tolerances at half their defaults: a record agrees
    // with itself far more closely than two impressions do.
    if (KResult r = Halve<KUInt8>(matcher.Get(), KFM_PARAMETER_MAX_NEIGHBOR_ANGLE_DIFF)) return r;
    if (KResult r = Halve<KInt32>(matcher.Get(), KFM_PARAMETER_MAX_NEIGHBOR_DIST_DIFF)) return r;
    if (KResult r = Halve<KUInt8>(matcher.Get(), KFM_PARAMETER_MAX_ANGLE_DIFF)) return r;
    if (KResult r = Halve<KInt32>(matcher.Get(), KFM_PARAMETER_MAX_DIST_DIFF)) return r;
    const KBool ridgeCounts = extractor.SelfMatchKfmUseNeighborRidgeCounts ? KTrue : KFalse;
    const KBool curvatures = extractor.SelfMatchKfmUseCurvatures ? KTrue : KFalse;
    const KBool gs = extractor.SelfMatchKfmUseGs ? KTrue : KFalse;
    if (KResult r = KObjectSetParameterW(matcher.Get(), KFM_PARAMETER_USE_NEIGHBOR_RIDGE_COUNTS, &ridgeCounts))
        return r;
    if (KResult r = KObjectSetParameterW(matcher.Get(), KFM_PARAMETER_USE_CURVATURES, &curvatures)) return r;
    if (KResult r = KObjectSetParameterW(matcher.Get(), KFM_PARAMETER_USE_GS, &gs)) return r;
    SelfMatchEntries entries;
    if (KResult r = KFMatcherSelfMatch(matcher.Get(), bytes, size, extractor.SelfMatchMaximalRotation, entries.Get()))
        return r;
    FingerSelfMatchTable table{};
    for (int i = 0; i < KFR_SUB_RECORD_COUNT; ++i)
        for (int j = 0; j < KFR_SUB_RECORD_COUNT; ++j) {
            // The entries are a flat array by rows, with the probe i choosing the row.
            const KFMatchingDetailsEntry &e = entries.Get()[i * KFR_SUB_RECORD_COUNT + j];
            table.Score[i][j] = e.Score;
            table.Count[i][j] = e.ConsistentPairCount;
        }
    FingerRateFromTable(table, extractor.UseSubRecordQualities != 0, extractor.UseQuality != 0,
                        reinterpret_cast<KFRecord *>(hRecord));
    return 0;
}

}  // namespace Vantor::Internal
