// Objects and type records: creation, the type walk and its getters, the
// ownership rule between a container and the objects it takes over, and the
// type names.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>

#include "KCore.h"
#include "KString.h"
#include "internal/KCheck.hpp"
#include "last_error.hpp"

using ktest::IsFailure;

namespace {

// A small hierarchy: KObject <- Shape (abstract) <- Circle, and Box, a
// container that owns at most one object.
struct Box {
    // Must stay the first member: an HKObject points at the header, and the casts between it and
    // Box rely on both having the same address.
    KObjectHeader Header;
    // Null while the box is empty. The box frees it only if the item's Owner names this box.
    HKObject Item;
};

// Counts runs of DisposeCircle; SetUp zeroes it, so each test can compare against absolute
// numbers.
int g_circlesDisposed = 0;

// Reached through the dispose entry of kCircle. The count goes up before the block is released.
void DisposeCircle(HKObject hObject) {
    ++g_circlesDisposed;
    KObjectFreeBlock(hObject);
}

// Releases the item first and the box's own block last, because the item is found through that
// block.
void DisposeBox(HKObject hObject) {
    auto *box = reinterpret_cast<Box *>(hObject);
    if (box->Item && box->Item->Owner == hObject) {
        // KObjectFree leaves an owned object alone, so the link has to be cut first or the item
        // would stay allocated.
        box->Item->Owner = nullptr;
        KObjectFree(box->Item);
    }
    KObjectFreeBlock(hObject);
}

// Declared ahead of the records because records and functions refer to each other: kCircle names
// ShapeTypeOf as its base, and ShapeTypeOf returns the address of kShape.
HKType ShapeTypeOf();
HKType CircleTypeOf();
HKType BoxTypeOf();

// The base type is given as a function, not as a pointer to a record. KTrue marks the type
// abstract, so KObjectCreate refuses it.
const KType kShape = {L"Shape", KObjectTypeOf, KTrue, sizeof(KObjectHeader), 0, nullptr, 0, nullptr, nullptr, nullptr};
// The 16 bytes past the header give the creation test something to find zeroed. The name has 7
// wide characters but takes 8 bytes in UTF-8, which TypeNames relies on.
const KType kCircle = {L"Cercle\u00e9", ShapeTypeOf, KFalse, sizeof(KObjectHeader) + 16, 0, DisposeCircle, 0,
                       nullptr, nullptr, nullptr};
const KType kBox = {L"Box", KObjectTypeOf, KFalse, sizeof(Box), 0, DisposeBox, 0, nullptr, nullptr, nullptr};

HKType ShapeTypeOf() { return &kShape; }
HKType CircleTypeOf() { return &kCircle; }
HKType BoxTypeOf() { return &kBox; }

// A static object names itself as owner and is never freed.
KObjectHeader g_staticCircle = {&kCircle, &g_staticCircle};

// The container's take-over operation, following the ownership rule.
KResult BoxPut(HKObject hBox, HKObject hItem) {
    using namespace Vantor::Internal;
    // Every check runs before the first write, so a refused call leaves the box and the item as
    // they were.
    if (KResult r = KCheckHandle(hBox, BoxTypeOf(), L"hBox")) return r;
    if (KResult r = KCheckNotNull(hItem, L"hItem")) return r;
    // This also turns away g_staticCircle, whose owner is itself.
    if (hItem->Owner) return KSetError(KE_Argument, L"The specified other object already has an owner");
    auto *box = reinterpret_cast<Box *>(hBox);
    if (box->Item) return KSetError(KE_InvalidOperation);
    // Both links are set together: DisposeBox frees the item only when Item points to it and its
    // Owner points back.
    hItem->Owner = hBox;
    box->Item = hItem;
    return 0;
}

// A failed creation is reported without ending the test, and null comes back, so a caller that
// dereferences the result may want to assert on it first.
HKObject Create(HKType type) {
    HKObject object = nullptr;
    EXPECT_EQ(KObjectCreate(type, &object), 0);
    return object;
}

class Objects : public ::testing::Test {
protected:
    void SetUp() override {
        g_circlesDisposed = 0;
        KErrorClear();
    }
};

TEST_F(Objects, CreateGivesZeroedObjectOfTheType) {
    HKObject circle = Create(CircleTypeOf());
    ASSERT_NE(circle, nullptr);
    EXPECT_EQ(circle->Type, CircleTypeOf());
    EXPECT_EQ(circle->Owner, nullptr);
    // Adding one to a header pointer steps just past the header, to the 16 extra bytes declared in
    // kCircle.
    const auto *bytes = reinterpret_cast<const unsigned char *>(circle + 1);
    for (int i = 0; i < 16; ++i) EXPECT_EQ(bytes[i], 0) << i;
    KObjectFree(circle);
    EXPECT_EQ(g_circlesDisposed, 1);
}

TEST_F(Objects, CreateRefusesBadArguments) {
    // Any non-null address would do here; it makes the null written by the refused call visible.
    HKObject object = reinterpret_cast<HKObject>(&g_staticCircle);
    EXPECT_TRUE(IsFailure(KObjectCreate(nullptr, &object), -11, L"pType is NULL", L"pType"));
    EXPECT_EQ(object, nullptr);
    for (HKType abstractType : {KObjectTypeOf(), ShapeTypeOf()}) {
        object = reinterpret_cast<HKObject>(&g_staticCircle);
        EXPECT_TRUE(IsFailure(KObjectCreate(abstractType, &object), -10, L"pType points to abstract KType", L"pType"));
        EXPECT_EQ(object, nullptr);
    }
    EXPECT_TRUE(IsFailure(KObjectCreate(CircleTypeOf(), nullptr), -11, L"ppObject is NULL", L"ppObject"));

    // A record whose instance cannot even hold the header is refused.
    const KType tooSmall = {L"TooSmall", KObjectTypeOf, KFalse, 8, 0, nullptr, 0, nullptr, nullptr, nullptr};
    EXPECT_TRUE(IsFailure(KObjectCreate(&tooSmall, &object), -10, L"pType is invalid", L"pType"));
    EXPECT_EQ(object, nullptr);
}

// Runs both relations over the same pairs. They read their arguments in opposite directions, so
// for a pair of different types at most one of them can be true.
TEST_F(Objects, TypeWalk) {
    struct Case {
        HKType Type, Other;
        KBool Assignable;  // Other is Type or derives from it
        KBool Subclass;    // Other is a proper base of Type
    };
    const Case cases[] = {
        {KObjectTypeOf(), CircleTypeOf(), 1, 0}, {ShapeTypeOf(), CircleTypeOf(), 1, 0},
        {ShapeTypeOf(), ShapeTypeOf(), 1, 0},    {CircleTypeOf(), ShapeTypeOf(), 0, 1},
        {CircleTypeOf(), KObjectTypeOf(), 0, 1}, {CircleTypeOf(), BoxTypeOf(), 0, 0},
        {BoxTypeOf(), CircleTypeOf(), 0, 0},     {KObjectTypeOf(), KObjectTypeOf(), 1, 0},
    };
    for (const Case &c : cases) {
        // Neither true nor false, so a call that forgets to write its answer fails the comparison.
        KBool value = -1;
        EXPECT_EQ(KTypeIsAssignableFrom(c.Type, c.Other, &value), 0);
        EXPECT_EQ(value, c.Assignable) << c.Type->Name << " <- " << c.Other->Name;
        value = -1;
        // Here the first argument is the derived type and the second the base. A type is not a
        // subclass of itself: Shape with Shape gives 0, although it is assignable.
        EXPECT_EQ(KTypeIsSubclassOf(c.Type, c.Other, &value), 0);
        EXPECT_EQ(value, c.Subclass) << c.Type->Name << " : " << c.Other->Name;
    }
    KBool value = -1;
    // A null second type is a valid question with the answer no, whereas KTypeIsSubclassOf reports
    // it as an error.
    EXPECT_EQ(KTypeIsAssignableFrom(ShapeTypeOf(), nullptr, &value), 0);
    EXPECT_EQ(value, 0);

    HKObject circle = Create(CircleTypeOf());
    // The first pair is spelled out so that the list's element type can be deduced; the braces
    // after it convert to that type.
    for (auto [type, expected] : {std::pair{KObjectTypeOf(), 1}, {ShapeTypeOf(), 1}, {CircleTypeOf(), 1},
                                  {BoxTypeOf(), 0}}) {
        EXPECT_EQ(KObjectHasType(type, circle), expected) << type->Name;
        value = -1;
        EXPECT_EQ(KTypeIsInstance(type, circle, &value), 0);
        EXPECT_EQ(value, expected) << type->Name;
    }
    value = -1;
    // A null object is an instance of nothing, and asking is not an error.
    EXPECT_EQ(KTypeIsInstance(CircleTypeOf(), nullptr, &value), 0);
    EXPECT_EQ(value, 0);
    KObjectFree(circle);

    HKType base = CircleTypeOf();
    EXPECT_EQ(KTypeGetBaseType(CircleTypeOf(), &base), 0);
    EXPECT_EQ(base, ShapeTypeOf());
    // The walk ends at KObject, whose base is null.
    EXPECT_EQ(KTypeGetBaseType(KObjectTypeOf(), &base), 0);
    EXPECT_EQ(base, nullptr);
    EXPECT_EQ(KTypeIsAbstract(ShapeTypeOf(), &value), 0);
    EXPECT_EQ(value, 1);
    EXPECT_EQ(KTypeHasParameters(CircleTypeOf(), &value), 0);
    EXPECT_EQ(value, 0);
}

TEST_F(Objects, GettersCheckTheirArguments) {
    HKObject circle = Create(CircleTypeOf());
    HKType type = nullptr;
    // Seeded with a real object, so that a failing getter that wrote null would be noticed at the
    // end.
    HKObject owner = circle;
    KBool flag = 0;
    struct Case {
        // The call is kept as a function so that it runs inside the loop, right before IsFailure
        // inspects its error.
        std::function<KResult()> Call;
        const wchar_t *Name;  // the argument that must be reported
    };
    // Entries with several null arguments also fix the order of the checks: the handle first, then
    // the other type, then the output pointer.
    const Case cases[] = {
        {[&] { return KObjectGetOwner(nullptr, &owner); }, L"hObject"},
        {[&] { return KObjectGetOwner(circle, nullptr); }, L"pValue"},
        {[&] { return KObjectGetType(nullptr, nullptr); }, L"hObject"},
        {[&] { return KTypeGetBaseType(nullptr, &type); }, L"hType"},
        {[&] { return KTypeGetBaseType(CircleTypeOf(), nullptr); }, L"pValue"},
        {[&] { return KTypeIsAbstract(nullptr, &flag); }, L"hType"},
        {[&] { return KTypeHasParameters(CircleTypeOf(), nullptr); }, L"pValue"},
        {[&] { return KTypeIsInstance(nullptr, circle, &flag); }, L"hType"},
        {[&] { return KTypeIsInstance(CircleTypeOf(), circle, nullptr); }, L"pValue"},
        {[&] { return KTypeIsAssignableFrom(nullptr, CircleTypeOf(), &flag); }, L"hType"},
        {[&] { return KTypeIsAssignableFrom(CircleTypeOf(), nullptr, nullptr); }, L"pValue"},
        {[&] { return KTypeIsSubclassOf(nullptr, nullptr, nullptr); }, L"hType"},
        {[&] { return KTypeIsSubclassOf(CircleTypeOf(), nullptr, nullptr); }, L"hOtherType"},
        {[&] { return KTypeIsSubclassOf(CircleTypeOf(), ShapeTypeOf(), nullptr); }, L"pValue"},
    };
    for (const Case &c : cases) {
        std::wstring name = c.Name;
        // The pointer difference prints the index of the failing case.
        EXPECT_TRUE(IsFailure(c.Call(), -11, name + L" is NULL", name)) << &c - cases;
    }
    EXPECT_EQ(owner, circle);  // untouched by the failures
    EXPECT_EQ(KObjectGetOwner(circle, &owner), 0);
    EXPECT_EQ(owner, nullptr);
    EXPECT_EQ(KObjectGetType(circle, &type), 0);
    EXPECT_EQ(type, CircleTypeOf());
    KObjectFree(circle);
}

TEST_F(Objects, OwnershipRule) {
    HKObject first = Create(BoxTypeOf());
    HKObject second = Create(BoxTypeOf());
    HKObject circle = Create(CircleTypeOf());

    ASSERT_EQ(BoxPut(first, circle), 0);
    EXPECT_EQ(circle->Owner, first);
    EXPECT_TRUE(IsFailure(BoxPut(second, circle), -10, L"The specified other object already has an owner"));
    EXPECT_EQ(circle->Owner, first);
    // The refused put must not have left a half-made link in the second box.
    EXPECT_EQ(reinterpret_cast<Box *>(second)->Item, nullptr);

    KObjectFree(circle);  // owned: nothing happens
    EXPECT_EQ(g_circlesDisposed, 0);
    // This box is still empty, so freeing it must not touch the circle.
    KObjectFree(second);
    EXPECT_EQ(g_circlesDisposed, 0);
    KObjectFree(first);  // frees what it owns, once
    EXPECT_EQ(g_circlesDisposed, 1);

    // The static object owns itself; null is ignored.
    KObjectFree(reinterpret_cast<HKObject>(&g_staticCircle));
    KObjectFree(nullptr);
    EXPECT_EQ(g_circlesDisposed, 1);
    HKObject owner = nullptr;
    EXPECT_EQ(KObjectGetOwner(&g_staticCircle, &owner), 0);
    EXPECT_EQ(owner, &g_staticCircle);
    // The old box is already gone, so the variable is reused for a new, empty one. The refusal
    // then comes from the static circle owning itself, not from an occupied box.
    EXPECT_TRUE(IsFailure(BoxPut(first = Create(BoxTypeOf()), &g_staticCircle), -10,
                          L"The specified other object already has an owner"));
    KObjectFree(first);
}

TEST_F(Objects, TypeNames) {
    // Plants an error, so that the null found after the next call proves it was cleared.
    KErrorSet(-1, nullptr, nullptr, nullptr, nullptr, 0, KFalse);
    // With a null buffer the getter returns just the length, without the terminator: "KObject"
    // gives 7.
    EXPECT_EQ(KTypeGetNameW(KObjectTypeOf(), nullptr), 7);
    EXPECT_EQ(KErrorGetLast(), nullptr);  // the name getters clear the error first

    wchar_t wide[16];
    // Filled with '#' so that the terminator has to come from the call and not from a buffer that
    // was already zero.
    wmemset(wide, L'#', 16);
    EXPECT_EQ(KTypeGetNameW(CircleTypeOf(), wide), 7);
    EXPECT_EQ(std::wstring(wide), L"Cercle\u00e9");

    // The accented letter takes two bytes in UTF-8, hence 8 against the 7 wide characters above.
    EXPECT_EQ(KTypeGetNameA(CircleTypeOf(), nullptr), 8);
    char narrow[16];
    memset(narrow, '#', sizeof narrow);
    EXPECT_EQ(KTypeGetNameA(CircleTypeOf(), narrow), 8);
    EXPECT_STREQ(narrow, "Cercle\xC3\xA9");

    EXPECT_TRUE(IsFailure(KTypeGetNameW(nullptr, wide), -11, L"hType is NULL", L"hType"));
    EXPECT_TRUE(IsFailure(KTypeGetNameA(nullptr, narrow), -11, L"hType is NULL", L"hType"));
}

}  // namespace
