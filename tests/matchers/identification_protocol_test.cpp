// The identification protocol that every matcher follows (start, next, end,
// verify and their misuse), run as one table of cases against each matcher:
// the iris, face and finger record matchers and the iris, face and finger
// template matchers. A matcher joins by a traits entry below.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "KCore.h"
#include "KEMatcher.h"
#include "KFMatcher.h"
#include "KLMatcher.h"
#include "KParameter.h"
#include "KTemplates.h"
#include "KesMatcher.h"
#include "KfsMatcher.h"
#include "KlsMatcher.h"
#include "last_error.hpp"
#include "synthetic_fingers.hpp"
#include "template_fixtures.hpp"

namespace {

using ktest::Bytes;
// Each traits struct maps one matcher's C functions onto the same set of static functions, and the
// typed fixture runs every test body once per struct. SetUp creates a matcher and TearDown frees
// it, so a case starts idle and passes no state to the next. The cases drive the matcher through
// Traits and compare return codes, scores, details pointers and, through ktest::IsFailure, the
// recorded message and parameter name. Where matchers differ, a constant in the struct picks the
// expected result, so the test bodies hold no code for a particular matcher.
const wchar_t *const kInvalidOperation = L"Attempted to execute operation that is not valid for the object";

// What the table needs of a matcher: its functions in protocol form (details
// as void; the face record matcher has none), a stored item it scores against
// itself above 0, an item its reader refuses, whether a second start ends
// the identification, and a parameter to set.
struct IrisRecordTraits {
    using Score = KInt32;
    // Read by SecondStart: false expects the identification to survive a refused second start,
    // true expects it to be gone.
    static constexpr bool kTemplateMatcher = false;
    // Compared with pDetails != nullptr after a successful start or verify, so false demands a
    // null pointer rather than leaving it unchecked.
    static constexpr bool kHasDetails = true;
    static KResult Create(HKObject *p) { return KEMatcherCreate(p); }
    static KResult Start(HKObject h, const Bytes &b, void **pp) {
        // The cast lets the shared void ** stand in for the typed out-pointer. A null pp stays
        // null through it, which is how a case asks for no details. What comes back belongs to the
        // test, which hands it to FreeDetails.
        return KEMatcherIdentifyStart(h, b.data(), b.size(), reinterpret_cast<KEMatchingDetails **>(pp));
    }
    // p is the details pointer a start handed out, or null when the case wants the score alone.
    static KResult Next(HKObject h, const Bytes &b, void *p, Score *s) {
        return KEMatcherIdentifyNext(h, b.data(), b.size(), static_cast<KEMatchingDetails *>(p), s);
    }
    static KResult End(HKObject h) { return KEMatcherIdentifyEnd(h); }
    static KResult Verify(HKObject h, const Bytes &a, const Bytes &b, void **pp, Score *s) {
        return KEMatcherVerify(h, a.data(), a.size(), b.data(), b.size(), reinterpret_cast<KEMatchingDetails **>(pp),
                               s);
    }
    static void FreeDetails(void *p) { KEMatchingDetailsFree(static_cast<KEMatchingDetails *>(p)); }
    static Bytes Item() { return ktest::IrisRecordBytes(42); }
    static Bytes Broken() {
        Bytes bytes = Item();
        // Keeps the first 100 bytes of a good record. This is a truncation only while Item() is
        // longer than that; resize would pad a shorter one with zeros.
        bytes.resize(100);
        return bytes;
    }
    static constexpr const wchar_t *kCreateNullMessage = L"pHMatcher is NULL";
    static constexpr const wchar_t *kCreateNullParam = L"pHMatcher";
    static constexpr KUInt32 kParameter = KEM_PARAMETER_MATCHING_SPEED;
    // Must be a value that an idle matcher accepts, since the cases expect SetParameter to return
    // 0 outside an identification.
    static constexpr KInt32 kValue = kmsHigh;
    using Parameter = KInt32;
};

struct FaceRecordTraits {
    using Score = KDouble;
    static constexpr bool kTemplateMatcher = false;
    static constexpr bool kHasDetails = false;
    static KResult Create(HKObject *p) { return KLMatcherCreate(p); }
    static KResult Start(HKObject h, const Bytes &b, void **pp) {
        // The wrapped function has no details output, so the wrapper writes the null itself.
        // Without it FailedStartLeavesTheMatcherIdle would still find the address it planted in
        // pDetails.
        if (pp) *pp = nullptr;
        return KLMatcherIdentifyStart(h, b.data(), b.size());
    }
    // The details argument is dropped here because this matcher's next call takes none.
    static KResult Next(HKObject h, const Bytes &b, void *, Score *s) {
        return KLMatcherIdentifyNext(h, b.data(), b.size(), s);
    }
    static KResult End(HKObject h) { return KLMatcherIdentifyEnd(h); }
    static KResult Verify(HKObject h, const Bytes &a, const Bytes &b, void **pp, Score *s) {
        // Clears the out-pointer for the same reason as in Start, keeping the kHasDetails
        // comparison meaningful.
        if (pp) *pp = nullptr;
        return KLMatcherVerify(h, a.data(), a.size(), b.data(), b.size(), s);
    }
    // Empty because Start and Verify above hand out nothing but null; it lets the shared bodies
    // call FreeDetails unconditionally.
    static void FreeDetails(void *) {}
    static Bytes Item() { return ktest::FaceRecordOf({ktest::RandomBytes(64, 1), ktest::RandomBytes(64, 2)}); }
    static Bytes Broken() {
        Bytes bytes = Item();
        // One missing byte at the end has to be enough for the reader to refuse the record.
        bytes.pop_back();
        return bytes;
    }
    static constexpr const wchar_t *kCreateNullMessage = L"pHMatcher is NULL";
    static constexpr const wchar_t *kCreateNullParam = L"pHMatcher";
    static constexpr KUInt32 kParameter = KLM_PARAMETER_MATCHING_SPEED;
    static constexpr KInt32 kValue = kmsHigh;
    using Parameter = KInt32;
};

struct IrisTemplateTraits {
    using Score = KInt32;
    static constexpr bool kTemplateMatcher = true;
    static constexpr bool kHasDetails = true;
    static KResult Create(HKObject *p) { return KesMatcherCreate(p); }
    static KResult Start(HKObject h, const Bytes &b, void **pp) {
        return KesMatcherIdentifyStart(h, b.data(), b.size(), reinterpret_cast<KesMatchingDetails **>(pp));
    }
    static KResult Next(HKObject h, const Bytes &b, void *p, Score *s) {
        return KesMatcherIdentifyNext(h, b.data(), b.size(), static_cast<KesMatchingDetails *>(p), s);
    }
    static KResult End(HKObject h) { return KesMatcherIdentifyEnd(h); }
    static KResult Verify(HKObject h, const Bytes &a, const Bytes &b, void **pp, Score *s) {
        return KesMatcherVerify(h, a.data(), a.size(), b.data(), b.size(), reinterpret_cast<KesMatchingDetails **>(pp),
                                s);
    }
    static void FreeDetails(void *p) { KesMatchingDetailsFree(static_cast<KesMatchingDetails *>(p)); }
    static Bytes Item() {
        // Two records built from different arguments, so the template matcher has more than one
        // record to work through on each side.
        return ktest::StoredTemplate(ktest::TemplateKind::Iris, {ktest::IrisRecordBytes(42), ktest::IrisRecordBytes(43)});
    }
    static Bytes Broken() {
        Bytes bytes = Item();
        // Shortens the template by one byte and leaves everything before it as stored, so the
        // refusal has to come from the missing end.
        bytes.pop_back();
        return bytes;
    }
    static constexpr const wchar_t *kCreateNullMessage = L"pHMatcher is NULL";
    static constexpr const wchar_t *kCreateNullParam = L"pHMatcher";
    static constexpr KUInt32 kParameter = KESM_PARAMETER_MIN_MATCHED_IRIS_COUNT;
    // Has to agree with the Parameter alias below it, because SetParameter passes the address of a
    // Parameter object and the matcher reads it as the type it expects.
    static constexpr KInt32 kValue = 3;
    using Parameter = KInt32;
};

struct FaceTemplateTraits {
    using Score = KDouble;
    static constexpr bool kTemplateMatcher = true;
    static constexpr bool kHasDetails = true;
    static KResult Create(HKObject *p) { return KlsMatcherCreate(p); }
    static KResult Start(HKObject h, const Bytes &b, void **pp) {
        return KlsMatcherIdentifyStart(h, b.data(), b.size(), reinterpret_cast<KlsMatchingDetails **>(pp));
    }
    static KResult Next(HKObject h, const Bytes &b, void *p, Score *s) {
        return KlsMatcherIdentifyNext(h, b.data(), b.size(), static_cast<KlsMatchingDetails *>(p), s);
    }
    static KResult End(HKObject h) { return KlsMatcherIdentifyEnd(h); }
    static KResult Verify(HKObject h, const Bytes &a, const Bytes &b, void **pp, Score *s) {
        return KlsMatcherVerify(h, a.data(), a.size(), b.data(), b.size(), reinterpret_cast<KlsMatchingDetails **>(pp),
                                s);
    }
    static void FreeDetails(void *p) { KlsMatchingDetailsFree(static_cast<KlsMatchingDetails *>(p)); }
    static Bytes Item() {
        // Holds the same face record twice, reusing the item of the record matcher's traits.
        return ktest::StoredTemplate(ktest::TemplateKind::Face, {FaceRecordTraits::Item(), FaceRecordTraits::Item()});
    }
    static Bytes Broken() {
        Bytes bytes = Item();
        // Changes one byte in place and keeps the length, so this refusal comes from content,
        // unlike the shortened items of the other structs. The index is not bounds-checked, so the
        // item must have at least ten bytes.
        bytes[9] = 3;
        return bytes;
    }
    static constexpr const wchar_t *kCreateNullMessage = L"pHMatcher is NULL";
    static constexpr const wchar_t *kCreateNullParam = L"pHMatcher";
    static constexpr KUInt32 kParameter = KLSM_PARAMETER_MATCHING_THRESHOLD;
    // The one floating-point parameter in the table, hence the KDouble alias.
    static constexpr KDouble kValue = 0.5;
    using Parameter = KDouble;
};

// The finger matchers record a null out-pointer at creation with the
// default message and no parameter name.
struct FingerRecordTraits {
    using Score = KInt32;
    static constexpr bool kTemplateMatcher = false;
    static constexpr bool kHasDetails = true;
    static KResult Create(HKObject *p) { return KFMatcherCreate(p); }
    static KResult Start(HKObject h, const Bytes &b, void **pp) {
        return KFMatcherIdentifyStart(h, b.data(), b.size(), reinterpret_cast<KFMatchingDetails **>(pp));
    }
    static KResult Next(HKObject h, const Bytes &b, void *p, Score *s) {
        return KFMatcherIdentifyNext(h, b.data(), b.size(), static_cast<KFMatchingDetails *>(p), s);
    }
    static KResult End(HKObject h) { return KFMatcherIdentifyEnd(h); }
    static KResult Verify(HKObject h, const Bytes &a, const Bytes &b, void **pp, Score *s) {
        return KFMatcherVerify(h, a.data(), a.size(), b.data(), b.size(), reinterpret_cast<KFMatchingDetails **>(pp),
                               s);
    }
    static void FreeDetails(void *p) { KFMatchingDetailsFree(static_cast<KFMatchingDetails *>(p)); }
    static Bytes Item() { return ktest::StoredFingerRecord(ktest::RandomMinutiae(42, 40)); }
    static Bytes Broken() {
        Bytes bytes = Item();
        // Cuts the record to its first 30 bytes; as with the iris record, the item must be longer
        // than this for the cut to damage it.
        bytes.resize(30);
        return bytes;
    }
    static constexpr const wchar_t *kCreateNullMessage = L"Argument is NULL";
    static constexpr const wchar_t *kCreateNullParam = L"";
    static constexpr KUInt32 kParameter = KFM_PARAMETER_MODE;
    // Unsigned, unlike the values of the other structs, so the alias below is KUInt32.
    static constexpr KUInt32 kValue = 201;
    using Parameter = KUInt32;
};

struct FingerTemplateTraits {
    using Score = KInt32;
    static constexpr bool kTemplateMatcher = true;
    static constexpr bool kHasDetails = true;
    static KResult Create(HKObject *p) { return KfsMatcherCreate(p); }
    static KResult Start(HKObject h, const Bytes &b, void **pp) {
        return KfsMatcherIdentifyStart(h, b.data(), b.size(), reinterpret_cast<KfsMatchingDetails **>(pp));
    }
    static KResult Next(HKObject h, const Bytes &b, void *p, Score *s) {
        return KfsMatcherIdentifyNext(h, b.data(), b.size(), static_cast<KfsMatchingDetails *>(p), s);
    }
    static KResult End(HKObject h) { return KfsMatcherIdentifyEnd(h); }
    static KResult Verify(HKObject h, const Bytes &a, const Bytes &b, void **pp, Score *s) {
        return KfsMatcherVerify(h, a.data(), a.size(), b.data(), b.size(),
                                reinterpret_cast<KfsMatchingDetails **>(pp), s);
    }
    static void FreeDetails(void *p) { KfsMatchingDetailsFree(static_cast<KfsMatchingDetails *>(p)); }
    static Bytes Item() {
        // The first record is the finger record matcher's own item; the second is built from other
        // arguments.
        return ktest::StoredTemplate(ktest::TemplateKind::Finger, {FingerRecordTraits::Item(),
                                                                   ktest::StoredFingerRecord(ktest::RandomMinutiae(43, 50))});
    }
    static Bytes Broken() {
        Bytes bytes = Item();
        bytes.pop_back();
        return bytes;
    }
    static constexpr const wchar_t *kCreateNullMessage = L"Argument is NULL";
    static constexpr const wchar_t *kCreateNullParam = L"";
    static constexpr KUInt32 kParameter = KFSM_PARAMETER_MIN_MATCHED_FINGER_COUNT;
    static constexpr KInt32 kValue = 3;
    using Parameter = KInt32;
};

// Holds the matcher and its stored item for one case. The base class depends on Traits, so the
// test bodies must reach these members through this->.
template <typename Traits>
class IdentificationProtocolTest : public ::testing::Test {
protected:
    using Score = typename Traits::Score;
    // A failed ASSERT here makes gtest skip the test body, so no case runs on a matcher that was
    // not created. TearDown still runs.
    void SetUp() override { ASSERT_EQ(Traits::Create(&matcher_), 0); }
    // Also releases a matcher that is still started because an ASSERT left the body early.
    void TearDown() override { KObjectFree(matcher_); }
    // Scores the fixture's own item without details. After a start with item_ it is a
    // self-comparison, so 0 with a score above 0 is expected; on an idle matcher it doubles as the
    // idle check.
    KResult Next(Score *pScore) { return Traits::Next(matcher_, item_, nullptr, pScore); }
    KResult SetParameter() {
        // The local copy gives the call an object of exactly the Parameter type to point at.
        const typename Traits::Parameter value = Traits::kValue;
        return KObjectSetParameterW(matcher_, Traits::kParameter, &value);
    }
    HKObject matcher_ = nullptr;
    // gtest builds a new fixture object for each test, so a case gets its own item.
    Bytes item_ = Traits::Item();
};

using Matchers = ::testing::Types<IrisRecordTraits, FaceRecordTraits, IrisTemplateTraits, FaceTemplateTraits,
                                  FingerRecordTraits, FingerTemplateTraits>;
// Must come before the first TYPED_TEST. Seven cases against six traits give 42 tests, and a new
// entry in Matchers adds seven more.
TYPED_TEST_SUITE(IdentificationProtocolTest, Matchers);

// Walks the normal order of calls and checks that next and end are refused both before a start
// and, for end, after the identification is over.
TYPED_TEST(IdentificationProtocolTest, StartNextEnd) {
    // Starting from -1 means a next call that returns 0 without writing a score still fails the
    // check for a score above 0.
    typename TypeParam::Score score = -1;
    EXPECT_TRUE(ktest::IsFailure(this->Next(&score), KE_InvalidOperation, kInvalidOperation));
    EXPECT_TRUE(ktest::IsFailure(TypeParam::End(this->matcher_), KE_InvalidOperation, kInvalidOperation));
    void *pDetails = nullptr;
    ASSERT_EQ(TypeParam::Start(this->matcher_, this->item_, &pDetails), 0);
    EXPECT_EQ(pDetails != nullptr, TypeParam::kHasDetails);
    // Two rounds show that one start serves several next calls and that the same details record
    // can be filled again. The score goes back to -1 so the second round cannot pass on the first
    // one's result.
    for (int i = 0; i < 2; ++i) {
        score = -1;
        ASSERT_EQ(TypeParam::Next(this->matcher_, this->item_, pDetails, &score), 0);
        EXPECT_GT(score, 0);
    }
    EXPECT_EQ(TypeParam::End(this->matcher_), 0);
    // Ending is not repeatable: the first end leaves the matcher idle, so the second is refused.
    EXPECT_EQ(TypeParam::End(this->matcher_), KE_InvalidOperation);
    // The details outlive the identification and are freed by the caller after end.
    TypeParam::FreeDetails(pDetails);
}

TYPED_TEST(IdentificationProtocolTest, SecondStart) {
    // A null details pointer is accepted at start; it is not an argument error.
    ASSERT_EQ(TypeParam::Start(this->matcher_, this->item_, nullptr), 0);
    EXPECT_TRUE(ktest::IsFailure(TypeParam::Start(this->matcher_, this->item_, nullptr), KE_InvalidOperation,
                                 kInvalidOperation));
    typename TypeParam::Score score = -1;
    // Record matchers stay started; template matchers end the identification.
    EXPECT_EQ(this->Next(&score), TypeParam::kTemplateMatcher ? KE_InvalidOperation : 0);
    // Follows from the same state as the next call above: a record matcher still has an
    // identification to end, a template matcher does not.
    EXPECT_EQ(TypeParam::End(this->matcher_), TypeParam::kTemplateMatcher ? KE_InvalidOperation : 0);
}

TYPED_TEST(IdentificationProtocolTest, FailedStartLeavesTheMatcherIdle) {
    // A planted non-null address, never dereferenced. It shows that a failed start overwrites the
    // out-pointer with null instead of leaving it alone.
    void *pDetails = reinterpret_cast<void *>(8);
    EXPECT_LT(TypeParam::Start(this->matcher_, TypeParam::Broken(), &pDetails), 0);
    EXPECT_EQ(pDetails, nullptr);
    typename TypeParam::Score score = -1;
    EXPECT_EQ(this->Next(&score), KE_InvalidOperation);
    // A second proof of idleness, since ParametersWhileStarted shows that setting a parameter is
    // refused during an identification.
    EXPECT_EQ(this->SetParameter(), 0);
}

// One bad candidate must not cost the caller the identification: after two failing calls, the same
// start still serves a good one.
TYPED_TEST(IdentificationProtocolTest, FailingNextKeepsTheIdentification) {
    ASSERT_EQ(TypeParam::Start(this->matcher_, this->item_, nullptr), 0);
    typename TypeParam::Score score = -1;
    const KResult failure = TypeParam::Next(this->matcher_, TypeParam::Broken(), nullptr, &score);
    EXPECT_LT(failure, 0);
    EXPECT_EQ(ktest::GetLastError().Code, failure);
    // The failed call leaves the caller's score untouched.
    EXPECT_EQ(score, -1);
    // The item is good here, so the null score pointer alone causes the refusal.
    EXPECT_EQ(TypeParam::Next(this->matcher_, this->item_, nullptr, nullptr), KE_ArgumentNull);
    EXPECT_EQ(this->Next(&score), 0);
    EXPECT_GT(score, 0);
    EXPECT_EQ(TypeParam::End(this->matcher_), 0);
}

TYPED_TEST(IdentificationProtocolTest, VerifyLeavesTheMatcherIdle) {
    void *pDetails = nullptr;
    typename TypeParam::Score score = -1;
    ASSERT_EQ(TypeParam::Verify(this->matcher_, this->item_, this->item_, &pDetails, &score), 0);
    EXPECT_GT(score, 0);
    EXPECT_EQ(pDetails != nullptr, TypeParam::kHasDetails);
    TypeParam::FreeDetails(pDetails);
    // End being refused shows that verify leaves no identification open behind it.
    EXPECT_EQ(TypeParam::End(this->matcher_), KE_InvalidOperation);
    // A failing verify hands out nothing and keeps its failure.
    pDetails = nullptr;
    // The first item is good and the second broken, so the failure comes after valid input has
    // been given. pDetails was set back to null because it still held the freed address from the
    // first verify.
    const KResult failure = TypeParam::Verify(this->matcher_, this->item_, TypeParam::Broken(), &pDetails, &score);
    EXPECT_LT(failure, 0);
    // Cleaning up after the failure must not replace the recorded error with another one.
    EXPECT_EQ(ktest::GetLastError().Code, failure);
    EXPECT_EQ(pDetails, nullptr);
    EXPECT_EQ(TypeParam::End(this->matcher_), KE_InvalidOperation);
    // On a started matcher: -7, and idle afterwards.
    ASSERT_EQ(TypeParam::Start(this->matcher_, this->item_, nullptr), 0);
    EXPECT_TRUE(ktest::IsFailure(TypeParam::Verify(this->matcher_, this->item_, this->item_, nullptr, &score),
                                 KE_InvalidOperation, kInvalidOperation));
    // Here record and template matchers agree: a refused verify ends the running identification,
    // whereas a refused second start ends it for template matchers alone.
    EXPECT_EQ(TypeParam::End(this->matcher_), KE_InvalidOperation);
}

TYPED_TEST(IdentificationProtocolTest, ParametersWhileStarted) {
    ASSERT_EQ(TypeParam::Start(this->matcher_, this->item_, nullptr), 0);
    EXPECT_TRUE(ktest::IsFailure(this->SetParameter(), KE_InvalidOperation, kInvalidOperation));
    typename TypeParam::Parameter value{};
    // Reading a parameter is allowed while started; changing one is not.
    EXPECT_EQ(KObjectGetParameterW(this->matcher_, TypeParam::kParameter, &value), 0);
    HKObject other = nullptr;
    ASSERT_EQ(TypeParam::Create(&other), 0);
    // The started matcher is refused as the first argument and accepted as the second, so its own
    // parameters stay fixed while they can still be copied out to an idle one.
    EXPECT_EQ(KObjectCopyParameters(this->matcher_, other), KE_InvalidOperation);
    EXPECT_EQ(KObjectCopyParameters(other, this->matcher_), 0);
    KObjectFree(other);
    // A reset ends the identification.
    EXPECT_EQ(KObjectResetParameters(this->matcher_), 0);
    typename TypeParam::Score score = -1;
    EXPECT_EQ(this->Next(&score), KE_InvalidOperation);
    // Works again because the reset left the matcher idle, where the same call was refused at the
    // top of this case.
    EXPECT_EQ(this->SetParameter(), 0);
}

TYPED_TEST(IdentificationProtocolTest, HandleChecks) {
    HKObject hWrong = nullptr;
    // A live object of another type, so the checks below test the handle's type and not just
    // whether it is null.
    ASSERT_EQ(KERecordCreate(1, 1, 0, &hWrong), 0);
    typename TypeParam::Score score = -1;
    EXPECT_TRUE(ktest::IsFailure(TypeParam::Create(nullptr), KE_ArgumentNull, TypeParam::kCreateNullMessage,
                                 TypeParam::kCreateNullParam));
    EXPECT_TRUE(ktest::IsFailure(TypeParam::Start(nullptr, this->item_, nullptr), KE_ArgumentNull,
                                 L"hMatcher is NULL", L"hMatcher"));
    // Next and End get the wrong type while Start and Verify get null, so the two kinds of bad
    // handle are spread over the four functions.
    EXPECT_TRUE(ktest::IsFailure(TypeParam::Next(hWrong, this->item_, nullptr, &score), KE_Argument,
                                 L"hMatcher type is not the one that is expected", L"hMatcher"));
    EXPECT_TRUE(ktest::IsFailure(TypeParam::End(hWrong), KE_Argument, L"hMatcher type is not the one that is expected",
                                 L"hMatcher"));
    EXPECT_TRUE(ktest::IsFailure(TypeParam::Verify(nullptr, this->item_, this->item_, nullptr, &score),
                                 KE_ArgumentNull, L"hMatcher is NULL", L"hMatcher"));
    KObjectFree(hWrong);
}

}  // namespace
