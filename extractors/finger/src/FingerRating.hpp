// Rating of a new finger record by matching its six sub-records with each
// other: how well the differently processed versions of one image agree
// gives each sub-record's quality byte and the record's Quality.
#ifndef K_FINGER_RATING_HPP
#define K_FINGER_RATING_HPP

#include "KFExtractorInternal.hpp"
#include "KFRecord.h"

namespace Vantor::Internal {

// Scores and consistent-pair counts of the 6 x 6 sub-record comparisons:
// [probe][gallery], in sub-record order; a score of -1 marks a pair that was
// not compared.
struct FingerSelfMatchTable {
    KInt32 Score[KFR_SUB_RECORD_COUNT][KFR_SUB_RECORD_COUNT];
    KInt32 Count[KFR_SUB_RECORD_COUNT][KFR_SUB_RECORD_COUNT];
};

// Sets the sub-record qualities (with subRecordQualities) and the record
// Quality (with quality) from the table. A sub-record not compared with
// itself gets 255; its quality is 510 x its summed counts over (compared
// pairs x own count), rounded half up and capped at 255. The record Quality
// is 2550 x the mean score between different sub-records over the mean
// score of a sub-record with itself, rounded half up and capped at 255; 0
// when no such pair exists. The diagonal scores count whether or not the
// sub-record qualities are set. 64-bit arithmetic, results kept in 0..255.
void FingerRateFromTable(const FingerSelfMatchTable &table, bool subRecordQualities, bool quality,
                         KFRecord *pRecord);

// Saves the record, self-matches it with a finger (or palm) matcher of the
// extractor's mode whose pair and neighbour tolerances are halved and whose
// curvature, G and ridge-count switches come from the extractor, and rates
// it. 0 or the first failure's code; the record's qualities change only on
// success.
KResult FingerRateRecord(const KFExtractor &extractor, HKObject hRecord);

}  // namespace Vantor::Internal

#endif
