// The iris template matcher's identification step for the multi-modal
// matcher, which holds its iris template matcher itself: KesMatcherIdentifyNext
// without its entry work (the clearing of the error record and the handle
// check). The demo identifies every stored record through this step, so it
// costs no more than it must.
#ifndef K_MATCHERS_ES_MATCHER_STEP_HPP
#define K_MATCHERS_ES_MATCHER_STEP_HPP

#include <cstddef>

#include "KMatchingDetails.h"
#include "KObject.h"

namespace Vantor::Internal {

// KETemplateParse and KTemplateParse take a bare stored iris template or
// record ("KET", "KER") of at most 4294967295 bytes as a whole, without
// examining it further. The demo hands every stored record of its database to
// the matchers in this form, so they recognise it without the calls; anything
// else goes to the parsers.
inline bool KIsBareIrisForm(const void *pBuffer, size_t size, char kind) {
    const unsigned char *bytes = static_cast<const unsigned char *>(pBuffer);
    return size >= 3 && size <= 0xFFFFFFFFu && bytes[0] == 'K' && bytes[1] == 'E' && bytes[2] == kind;
}

// hMatcher must be a KesMatcher. A caller that needs no template score below
// `cutoff` may name it; with a probe of one record and no details the record
// comparisons then stop early below it (KEMatcherNextStep), which changes no
// template score at or above `cutoff`: with one probe record the template
// score is that record's best pair score, and a best below `cutoff` gives a
// template score below it either way. Otherwise `cutoff` is not used.
KResult KesMatcherNextStep(HKObject hMatcher, const void *pGallery, size_t gallerySize,
                           KesMatchingDetails *pMatchDetails, KInt32 *pScore, KInt32 cutoff = 0);

}  // namespace Vantor::Internal

#endif
