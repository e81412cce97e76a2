// The engine side of the finger matcher's operations: the identification
// start (settings check, probe load, details sized for the probe), the
// record score of one gallery record, and the self-match of one record.
// Each may throw std::bad_alloc; the entry points run them under KGuard.
#ifndef K_MATCHERS_F_MATCHER_CORE_HPP
#define K_MATCHERS_F_MATCHER_CORE_HPP

#include <cstddef>

#include "KFMatcherObject.hpp"

namespace Vantor::Internal {

KResult KFIdentifyStartCore(KFMatcherObject *pMatcher, const void *pProbe, size_t probeSize,
                            KFMatchingDetails **ppDetails);
KResult KFMatchCore(KFMatcherObject *pMatcher, const void *pGallery, size_t gallerySize, KFMatchingDetails *pDetails,
                    KInt32 *pScore);
KResult KFSelfMatchCore(KFMatcherObject *pMatcher, const void *pRecord, size_t recordSize, KUInt8 rotation,
                        KFMatchingDetailsEntry *arEntries);

// The settings that would divide by zero: -17 with a message naming them.
KResult KFCheckArithmetic(const KFMatcherParams &params);

}  // namespace Vantor::Internal

#endif
