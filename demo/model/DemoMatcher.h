// The matcher the demo identifies with, reached through one small binding so
// that the matcher can be exchanged in one place.
//
// A MatcherBinding names the matcher's create function, where its three
// option parameters live (part and id), and its identification protocol
// (start with the probe's stored bytes, next with each gallery item's
// stored bytes giving a score, end). DemoMatcherBinding() is the one the
// demo uses: the multi-modal matcher KMatcher (part 0 id 100
// MatchingThreshold; part 31, its iris record matcher, ids 10001
// MatchingSpeed and 10002 MaximalRotation; KMatcherIdentifyStart/Next/End
// with null matching details) when the matchers library has it (KMatcher.h),
// else the iris record matcher KEMatcher.
//
// Use from the main window:
//   m_matcher = CreateMatcher(DemoMatcherBinding());          // owns the handle
//   ApplyMatcherOptions(*m_matcher, DemoMatcherBinding(), CurrentOptions);
//   BoundMatcher matcher(DemoMatcherBinding(), m_matcher->GetHandle());
//   IdentifyAgainstDatabase(matcher, probe, m_database, clock, onMatch);   // IdentificationLoop.h
#ifndef DEMO_DEMO_MATCHER_H
#define DEMO_DEMO_MATCHER_H

#include <cstddef>
#include <memory>

#include "KObject.h"
#include "wxKObject.h"

namespace Vantor::Samples {

// Where a parameter lives: part (0 for the object itself) and id.
struct ParameterAddress {
    KUInt16 part;
    KUInt16 id;
};

struct MatcherBinding {
    const wchar_t *name;
    KResult (*create)(HKObject *pHMatcher);
    ParameterAddress matchingThreshold;  // int32
    ParameterAddress matchingSpeed;      // int32, a KMatchingSpeed value
    ParameterAddress maximalRotation;    // uint8, 0..128 for 0..180 degrees
    KResult (*identifyStart)(HKObject hMatcher, const void *pProbe, size_t probeSize);
    KResult (*identifyNext)(HKObject hMatcher, const void *pGallery, size_t gallerySize, KInt32 *pScore);
    KResult (*identifyEnd)(HKObject hMatcher);
};

// The iris record matcher KEMatcher: part 0, ids 10000, 10001, 10002.
const MatcherBinding &IrisRecordMatcherBinding();
// The matcher the demo uses (see above).
const MatcherBinding &DemoMatcherBinding();

// A new matcher of the binding, wrapped and claimed (deleting the wrapper
// frees it). A failing create is thrown as wxKException*.
std::unique_ptr<wxKObject> CreateMatcher(const MatcherBinding &binding);

// The identification protocol as the identification loop sees it. Failures
// are thrown as wxKException*.
class IdentificationMatcher {
public:
    virtual ~IdentificationMatcher() = default;
    virtual void IdentifyStart(const void *pProbe, size_t probeSize) = 0;
    virtual KInt32 IdentifyNext(const void *pGallery, size_t gallerySize) = 0;
    virtual void IdentifyEnd() = 0;
};

// The protocol over a binding's flat functions and a matcher handle (not
// owned); negative results are thrown as with KCheck.
class BoundMatcher : public IdentificationMatcher {
public:
    BoundMatcher(const MatcherBinding &binding, HKObject hMatcher) : m_binding(binding), m_handle(hMatcher) {}
    void IdentifyStart(const void *pProbe, size_t probeSize) override;
    KInt32 IdentifyNext(const void *pGallery, size_t gallerySize) override;
    void IdentifyEnd() override;

private:
    const MatcherBinding &m_binding;
    HKObject m_handle;
};

}  // namespace Vantor::Samples

#endif
