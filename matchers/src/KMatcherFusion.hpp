// The arithmetic of the multi-modal matcher: the fusion weight of a probe,
// the contribution of a face score, and the fused score of the partial
// scores. Sums and products are taken in 64 bits; where a result cannot be
// held by the type it is delivered in it is clamped to that type's largest
// value, so every result within range is the one the 32-bit formulas give.
#ifndef K_MATCHERS_MATCHER_FUSION_HPP
#define K_MATCHERS_MATCHER_FUSION_HPP

#include <cstdint>

#include "KTypes.h"

namespace Vantor::Internal {

// Per mille, indexed by min(n, 10) with n the probe's finger record count.
constexpr KInt32 kFusionWeightsOneOfFacesOrIrises[11] = {1000, 1430, 1370, 1320, 1320, 1260,
                                                         1260, 1260, 1260, 1250, 1250};
constexpr KInt32 kFusionWeightsFacesAndIrises[11] = {1520, 1900, 1800, 1740, 1740, 1680,
                                                     1680, 1680, 1680, 1650, 1650};
constexpr KInt32 kSingleModalityWeight = 1000;

// The weight of a probe with `modalityCount` modalities, faces and irises as
// given, and `fingerRecords` records in its finger template (0 without).
constexpr KInt32 KFusionWeight(KInt32 modalityCount, bool hasFaces, bool hasIrises, KInt32 fingerRecords) {
    if (modalityCount <= 1) return kSingleModalityWeight;
    const KInt32 n = fingerRecords < 0 ? 0 : fingerRecords > 10 ? 10 : fingerRecords;
    return hasFaces && hasIrises ? kFusionWeightsFacesAndIrises[n] : kFusionWeightsOneOfFacesOrIrises[n];
}

// A face score f in [0, 1] as a partial score: (f - b) x k rounded half up
// when positive, else 0 (NaN included); at most 4294967295, the largest
// value the contribution is defined for.
inline int64_t KFaceContribution(KDouble f, KDouble b, KDouble k) {
    constexpr KDouble kMaxContribution = 4294967295.0;
    const KDouble x = (f - b) * k;
    if (!(x > 0)) return 0;
    const KDouble rounded = x + 0.5;
    if (!(rounded < kMaxContribution)) return static_cast<int64_t>(kMaxContribution);
    return static_cast<int64_t>(static_cast<uint32_t>(rounded));
}

// The fused score of `sum` over `modalityCount` modalities with `weight` per
// mille: (2 x weight x sum + 1000 x d) / (2000 x d), the division cut
// towards zero; `sum` when d is 0. Clamped to the int32 range: four
// modalities may sum to more than an int32 score holds. A weight is at most
// 1900 and a sum of four partial scores below 2^35, so the product stays far
// inside 64 bits.
inline KInt32 KFuseScore(KInt32 weight, int64_t sum, KInt32 modalityCount) {
    int64_t score = sum;
    // One modality at weight 1000 gives its own score back: (2000 x sum +
    // 1000) / 2000 is sum for every sum >= 0. The demo's every comparison
    // takes this way, which spares it a division.
    const bool unweighted = modalityCount == 1 && weight == kSingleModalityWeight && sum >= 0;
    if (modalityCount > 0 && !unweighted)
        score = (2 * int64_t{weight} * sum + 1000 * int64_t{modalityCount}) / (2000 * int64_t{modalityCount});
    if (score > INT32_MAX) return INT32_MAX;
    if (score < INT32_MIN) return INT32_MIN;
    return static_cast<KInt32>(score);
}

}  // namespace Vantor::Internal

#endif
