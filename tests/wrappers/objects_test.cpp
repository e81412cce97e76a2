// The wrapper base: claims, owner chains mirrored from the native owners,
// wrong-type claims, and typed parameter access.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "KEExtractor.h"
#include "KEMatcher.h"
#include "KImage.h"
#include "KMultiTemplate.h"
#include "KTemplateObjects.h"
#include "wxKBiometrics.h"
#include "wxKImages.h"
#include "wrapper_exceptions.hpp"
#include "wxKObject.h"

using namespace Vantor;
using namespace Vantor::Biometrics;
using namespace Vantor::Images;

using ktest::Catch;
using ktest::OwnedException;
using ktest::W;

namespace {

void ExpectThrown(const OwnedException &e, int code, const wchar_t *message, const wchar_t *params) {
    ASSERT_TRUE(e) << "nothing was thrown";
    EXPECT_EQ(e->GetCode(), code);
    EXPECT_EQ(W(e->GetMessage()), message);
    EXPECT_EQ(W(e->GetParams()), params);
}

// A plain object type for building native owner chains.
const KType kNodeType = {L"TestNode", KObjectTypeOf, KFalse, sizeof(KObjectHeader), 0, KObjectFreeBlock, 0,
                         nullptr,     nullptr,       nullptr};
const wxKNativeType kNodeNative{&kNodeType};

struct NodeFree {
    void operator()(KObjectHeader *node) const {
        node->Owner = nullptr;
        KObjectFree(node);
    }
};
using Node = std::unique_ptr<KObjectHeader, NodeFree>;

Node NewNode(HKObject owner = nullptr) {
    HKObject handle = nullptr;
    EXPECT_EQ(KObjectCreate(&kNodeType, &handle), 0);
    handle->Owner = owner;
    return Node(handle);
}

bool IsDummy(const wxKObject *object) { return object && object->GetClassInfo() == wxCLASSINFO(wxKDummyObject); }

}  // namespace

TEST(WrapperObjects, ClaimedHandlesAreFreedOnce) {
    HKObject extractor = nullptr;
    ASSERT_EQ(KEExtractorCreate(&extractor), 0);
    {
        wxKEExtractor unclaimed(extractor, false);
        EXPECT_FALSE(unclaimed.IsClaimed());
        EXPECT_EQ(unclaimed.GetHandle(), extractor);
        EXPECT_EQ(unclaimed.GetOwner(), nullptr);
    }
    // Still alive: claim it now; a second claim is refused.
    auto *claimed = new wxKEExtractor(extractor, false);
    claimed->ClaimHandle();
    ExpectThrown(Catch([&] { claimed->ClaimHandle(); }), -7, L"Handle is already claimed", L"");
    delete claimed;  // frees the extractor (a leak or double free shows in the sanitizer build)

    HKObject matcher = nullptr;
    ASSERT_EQ(KEMatcherCreate(&matcher), 0);
    wxKEMatcher wrapped(matcher, true);
    ExpectThrown(Catch([&] { wrapped.ClaimHandle(); }), -7, L"Handle is already claimed", L"");
}

TEST(WrapperObjects, WrongOrMissingHandlesAreRefusedAndClaimedOnesFreed) {
    ExpectThrown(Catch([] { wxKEExtractor w(nullptr, true); }), -11, L"handle is NULL", L"ParamName: handle");
    // The handle is freed by the failing constructor: freeing it again here
    // would be a double free, not freeing it at all a leak.
    HKObject matcher = nullptr;
    ASSERT_EQ(KEMatcherCreate(&matcher), 0);
    ExpectThrown(Catch([&] { wxKEExtractor w(matcher, true); }), -10, L"handle is not an instance of requiredType",
                 L"ParamName: handle");
    // Unclaimed: the handle stays with the caller.
    ASSERT_EQ(KEMatcherCreate(&matcher), 0);
    ExpectThrown(Catch([&] { wxKEExtractor w(matcher, false); }), -10, L"handle is not an instance of requiredType",
                 L"ParamName: handle");
    KObjectFree(matcher);
    // No type required: anything goes, even null, and no owner is looked up.
    wxKObject none(nullptr, wxKNativeType{}, false);
    EXPECT_EQ(none.GetHandle(), nullptr);
    EXPECT_EQ(none.GetOwner(), nullptr);
}

TEST(WrapperObjects, NativeOwnersBecomeDummyChains) {
    Node root = NewNode();
    Node middle = NewNode(root.get());
    Node leaf = NewNode(middle.get());
    {
        wxKObject wrapper(leaf.get(), kNodeNative, false);
        wxKObject *first = wrapper.GetOwner();
        ASSERT_TRUE(IsDummy(first));
        EXPECT_EQ(first->GetHandle(), middle.get());
        ASSERT_TRUE(IsDummy(first->GetOwner()));
        EXPECT_EQ(first->GetOwner()->GetHandle(), root.get());
        EXPECT_EQ(first->GetOwner()->GetOwner(), nullptr);
        // A dummy is not this wrapper: releasing the leaf from it is refused.
        wxKObject other(root.get(), kNodeNative, false);
        ExpectThrown(Catch([&] { other.ReleaseObjectNoDelete(&wrapper); }), -10,
                     L"The specified pObject is not owned by this KObject", L"ParamName: pObject");
        // Both dummies go with the wrapper (the sanitizer build checks).
    }
    // Claimed but natively owned: KObjectFree leaves it alone.
    { wxKObject claimed(leaf.get(), kNodeNative, true); }
    EXPECT_EQ(leaf->Owner, middle.get());
}

TEST(WrapperObjects, StaticObjectsOwnThemselves) {
    static KObjectHeader staticNode = {&kNodeType, nullptr};
    staticNode.Owner = &staticNode;
    {
        wxKObject wrapper(&staticNode, kNodeNative, true);
        EXPECT_EQ(wrapper.GetOwner(), &wrapper);
    }
    // A node owned by a static object: its dummy owner names itself as owner
    // and must not delete itself again.
    Node child = NewNode(&staticNode);
    {
        wxKObject wrapper(child.get(), kNodeNative, false);
        ASSERT_TRUE(IsDummy(wrapper.GetOwner()));
        EXPECT_EQ(wrapper.GetOwner()->GetOwner(), wrapper.GetOwner());
    }
}

TEST(WrapperObjects, SetOwnerEmbedAndRelease) {
    Node root = NewNode();
    Node leaf = NewNode(root.get());
    wxKObject rootWrapper(root.get(), kNodeNative, false);
    wxKObject leafWrapper(leaf.get(), kNodeNative, false);
    ASSERT_TRUE(IsDummy(leafWrapper.GetOwner()));

    // Setting the current dummy again keeps it alive.
    leafWrapper.SetOwner(leafWrapper.GetOwner());
    ASSERT_TRUE(IsDummy(leafWrapper.GetOwner()));

    rootWrapper.EmbedObject(&leafWrapper);  // deletes the dummy
    EXPECT_EQ(leafWrapper.GetOwner(), &rootWrapper);

    wxKObject stranger(root.get(), kNodeNative, false);
    Node other = NewNode();
    wxKObject otherWrapper(other.get(), kNodeNative, false);
    ExpectThrown(Catch([&] { leafWrapper.SetOwner(&otherWrapper); }), -10,
                 L"The native KObject wrapped by this is not owned by native KObject wrapped by pValue",
                 L"ParamName: pValue");
    ExpectThrown(Catch([&] { leafWrapper.SetOwner(nullptr); }), -10,
                 L"The native KObject wrapped by this has an owner and pValue is NULL", L"ParamName: pValue");
    EXPECT_EQ(leafWrapper.GetOwner(), &rootWrapper);  // failed sets change nothing
    ExpectThrown(Catch([&] { rootWrapper.EmbedObject(nullptr); }), -11, L"pObject is NULL", L"ParamName: pObject");
    ExpectThrown(Catch([&] { stranger.ReleaseObjectNoDelete(&leafWrapper); }), -10,
                 L"The specified pObject is not owned by this KObject", L"ParamName: pObject");

    rootWrapper.ReleaseObjectNoDelete(nullptr);
    rootWrapper.ReleaseObjectNoDelete(&leafWrapper);
    EXPECT_EQ(leafWrapper.GetOwner(), nullptr);
    otherWrapper.SetOwner(nullptr);  // no native owner: accepted
    EXPECT_EQ(otherWrapper.GetOwner(), nullptr);
}

TEST(WrapperParameters, TypedAccessChecksTheTypeFirst) {
    HKObject handle = nullptr;
    ASSERT_EQ(KEExtractorCreate(&handle), 0);
    wxKEExtractor extractor(handle, true);
    const wxKNativeType &native = wxKEExtractor::NativeType();

    EXPECT_EQ(extractor.GetParameterAsInt32(KEEP_INNER_BOUNDARY_FROM), 20);
    EXPECT_TRUE(extractor.GetParameterAsBool(KEEP_DEINTERLACE));
    EXPECT_EQ(native.CheckParameterType(0, KEEP_DEINTERLACE, kptBool), kptBool);

    // A mismatch throws before anything is read or written.
    KInt32 untouched = 12345;
    const wchar_t *mismatch = L"The type of parameter specified by parameterId do not match with the specified type";
    ExpectThrown(Catch([&] { native.GetParameter(&extractor, 0, KEEP_DEINTERLACE, &untouched, kptInt32); }), -10,
                 mismatch, L"");
    EXPECT_EQ(untouched, 12345);
    ExpectThrown(Catch([&] { extractor.GetParameterAsInt32(KEEP_DEINTERLACE); }), -10, mismatch, L"");
    ExpectThrown(Catch([&] { native.SetParameter(&extractor, 0, KEEP_DEINTERLACE, &untouched, kptInt32); }), -10,
                 mismatch, L"");
    EXPECT_TRUE(extractor.GetParameterAsBool(KEEP_DEINTERLACE));

    // Typed writes and raw reads.
    KInt32 value = 30;
    native.SetParameter(&extractor, 0, KEEP_INNER_BOUNDARY_FROM, &value, kptInt32);
    extractor.SetParameter(KEEP_DEINTERLACE, false);
    KInt32 read = 0;
    native.GetParameter(&extractor, 0, static_cast<KUInt32>(KEEP_INNER_BOUNDARY_FROM), &read);
    EXPECT_EQ(read, 30);
    EXPECT_FALSE(extractor.GetParameterAsBool(KEEP_DEINTERLACE));
    KInt32 typeCode = 0;
    native.GetParameter(&extractor, 0, (1u << 24) | KEEP_DEINTERLACE, &typeCode);
    EXPECT_EQ(typeCode, kptBool);

    // Library refusals arrive through the thread's record.
    EXPECT_EQ(Catch([&] { native.CheckParameterType(0, 999, kptInt32); })->GetCode(), -100);
    value = 300;
    auto range = Catch([&] { native.SetParameter(&extractor, 0, KEEP_INNER_BOUNDARY_FROM, &value, kptInt32); });
    ASSERT_TRUE(range);
    EXPECT_EQ(range->GetCode(), -12);
    // The base class's native type names another type than the object's
    // exact one: the Core refuses it, while the object's own type serves.
    auto exact = Catch([&] {
        wxKObject::NativeType().GetParameter(&extractor, 0, static_cast<KUInt32>(KEEP_INNER_BOUNDARY_FROM), &read);
    });
    ASSERT_TRUE(exact);
    EXPECT_EQ(exact->GetCode(), -10);
    EXPECT_EQ(extractor.GetNativeType().type, KEExtractorTypeOf());
}

namespace {

// The children of a multi-modal template are set by the code that builds
// them; the test stands in for it.
class TemplateWithChildren : public wxKTemplate {
public:
    using wxKTemplate::wxKTemplate;
    void SetIrises(wxKObject *child) { m_irises = child; }
    void SetPalms(wxKObject *child) { m_palms = child; }
};

}  // namespace

TEST(WrapperBiometrics, TemplatesDeleteTheirOwnChildrenOnly) {
    HKObject handle = nullptr;
    ASSERT_EQ(KTemplateCreate(&handle), 0);
    Node embedded = NewNode(handle);
    Node foreign = NewNode();
    wxKObject foreignOwner(foreign.get(), kNodeNative, false);
    auto *foreignChild = new wxKObject(foreign.get(), kNodeNative, false);
    {
        TemplateWithChildren multi(handle, true);
        auto *child = new wxKObject(embedded.get(), kNodeNative, false);
        multi.EmbedObject(child);
        multi.SetIrises(child);       // deleted with the template
        multi.SetPalms(foreignChild);  // not the template's: left alone
    }
    EXPECT_EQ(foreignChild->GetOwner(), nullptr);
    delete foreignChild;
    // A template without children deletes only itself; the single-modality
    // templates check their types like every wrapper.
    ASSERT_EQ(KTemplateCreate(&handle), 0);
    { wxKTemplate empty(handle, true); }
    ASSERT_EQ(KETemplateCreate(&handle), 0);
    { wxKETemplate iris(handle, true); }
    ASSERT_EQ(KETemplateCreate(&handle), 0);
    ExpectThrown(Catch([&] { wxKLTemplate face(handle, true); }), -10, L"handle is not an instance of requiredType",
                 L"ParamName: handle");
}
