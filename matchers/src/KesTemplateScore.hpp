// The iris template score of k probe records whose best record-pair scores
// add up to sum: (2 x sum x f + 1000 x k) / (2000 x k), f = 1000 for one
// record and 1550 for more, divided towards zero; 0 for no records. Worked
// in 64 bits: 2 x sum x 1550 passes 32 bits near 214 strong records.
#ifndef K_MATCHERS_ES_TEMPLATE_SCORE_HPP
#define K_MATCHERS_ES_TEMPLATE_SCORE_HPP

#include <cstdint>

#include "KTypes.h"

namespace Vantor::Internal {

inline KInt32 KesTemplateScore(int64_t sum, int64_t k) {
    if (k <= 0) return 0;
    // One record gives its own score back ((2000 x sum + 1000) / 2000 is
    // sum for sum >= 0), without a division.
    if (k == 1 && sum >= 0) return sum > INT32_MAX ? INT32_MAX : static_cast<KInt32>(sum);
    const int64_t f = k == 1 ? 1000 : 1550;
    const int64_t score = (2 * sum * f + 1000 * k) / (2000 * k);
    return score > INT32_MAX ? INT32_MAX : static_cast<KInt32>(score);
}

}  // namespace Vantor::Internal

#endif
