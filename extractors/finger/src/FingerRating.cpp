// The self-match rating of a new finger record.
#include "FingerRating.hpp"

#include "internal/KCheck.hpp"

#include <algorithm>

namespace Vantor::Internal {

namespace {

KUInt8 Clamp255(KInt64 v) { return static_cast<KUInt8>(std::min<KInt64>(std::max<KInt64>(v, 0), 255)); }

}  // namespace

void FingerRateFromTable(const FingerSelfMatchTable &table, bool subRecordQualities, bool quality,
                         KFRecord *pRecord) {
    KInt64 diagonal = 0, diagonalCount = 0, offCount = 0, offSum = 0;
    for (int i = 0; i < KFR_SUB_RECORD_COUNT; ++i) {
        KInt64 compared = 0, counts = 0, off = 0, scores = 0;
        for (int j = 0; j < KFR_SUB_RECORD_COUNT; ++j) {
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
                const KInt64 b = compared * table.Count[i][i];
                q = b <= 0 ? 0 : Clamp255((1020 * counts + b) / (2 * b));
            }
            pRecord->SubRecords[i].Quality = q;
        }
        if (self) {
            diagonal += table.Score[i][i];
            ++diagonalCount;
        }
        offCount += off;
        offSum += scores;
    }
    if (quality) {
        const KInt64 a = diagonal * offCount;
        pRecord->Quality = a <= 0 ? 0 : Clamp255((5100 * offSum * diagonalCount + a) / (2 * a));
    }
}

KResult FingerRateRecord(const KFExtractor &, HKObject) {
    return KSetError(KE_NotSupported, L"Rating needs the finger matcher");
}

}  // namespace Vantor::Internal
