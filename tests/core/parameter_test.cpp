// The parameter engine and the public parameter functions, over one synthetic
// type ("Widget") whose table has a group inside a group, strings, arrays, a
// read-only row, a static row, rows behind callbacks, standard values and
// defaults, plus can-change, with-part and copy hooks.
#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "KCore.h"
#include "KParameter.h"
#include "KString.h"
#include "internal/KCheck.hpp"
#include "internal/KParameterTable.hpp"
#include "last_error.hpp"

using ktest::IsFailure;
using namespace Vantor::Internal;

namespace {

// ---- the Widget type ----------------------------------------------------------

struct Inner {
    // The deepest value of the table. Its address is found by adding the offsets of the two groups
    // around it to the widget's address.
    KUInt8 Level;
};

struct Display {
    KBool Visible;
    KWChar Mark;
    // The row describes this pointer, not the text, so its default is likewise the address of a
    // pointer.
    KWChar *Caption;
    // Embedded by value, which lets the nested group be reached by adding an offset.
    Inner In;
};

struct Widget {
    // Must stay first, as handles are cast straight to Widget.
    KObjectHeader Header;
    KInt32 Threshold;
    KDouble Ratio;
    // Scale 10 is stored as 5.
    KInt32 ScaleSteps;  // "Scale" lives only behind its callbacks, as steps of 2
    Display Disp;
    KInt32 Speed;
    KInt32 SpeedSteps;  // derived from Speed by its set callback
    KInt16 Weights[3];
    KWChar *Tags[2];
    // Holds exactly four characters and no terminator, so it has to be read with an explicit
    // length.
    KWChar Code[4];
    // Its row is read-only, so tests that need another value write the field directly.
    KUInt32 Version;
    KBool Busy;    // a running job: parameters cannot change
    HKObject Sub;  // owned; parameters reached as part 1
    // Has no row; it counts how often CopyHook completed.
    KInt32 Copies;
};

// Ids are unique across the whole tree, because a lookup searches the nested groups too. Id 0 is
// left out: it addresses the root row.
enum : KUInt16 {
    kIdThreshold = 100,
    kIdRatio = 101,
    kIdScale = 102,
    kIdDisplay = 200,
    kIdVisible = 201,
    kIdMark = 202,
    kIdCaption = 203,
    kIdInner = 210,
    kIdLevel = 211,
    kIdSpeed = 300,
    kIdWeights = 400,
    kIdTags = 401,
    kIdCode = 402,
    kIdVersion = 500,
    kIdSharedLimit = 600,
};

// Storage of the static SharedLimit row, one value for every widget. It outlives each test, so
// SetUp resets it.
KInt64 g_sharedLimit = 0;

Widget *AsWidget(void *block) { return static_cast<Widget *>(block); }

// The result must fit a byte: the row's maximum of 128 is 64 steps, and 64 * 2 gives 128 again.
KResult GetScale(void *block, void *pValue) {
    *static_cast<KUInt8 *>(pValue) = static_cast<KUInt8>(AsWidget(block)->ScaleSteps * 2);
    return 0;
}

KResult SetScale(void *block, const void *pValue) {
    // Integer division drops the low bit, so an odd scale reads back one lower: 41 is stored as 20
    // steps and returned as 40. The tests that read a scale back therefore set even ones.
    AsWidget(block)->ScaleSteps = *static_cast<const KUInt8 *>(pValue) / 2;
    return 0;
}

// Stores the speed and keeps SpeedSteps in line with it: 0 gives 1, 128 gives 2 and 256 gives 3.
// Writing Speed directly would leave the steps stale.
KResult SetSpeed(void *block, const void *pValue) {
    Widget *widget = AsWidget(block);
    widget->Speed = *static_cast<const KInt32 *>(pValue);
    widget->SpeedSteps = widget->Speed / 128 + 1;
    return 0;
}

// The position in this list is the index used with the standard value codes, so index 2 is 256,
// "High". A set accepts no speed outside the list.
constexpr KParameterStandardValue<KInt32> kSpeeds[] = {{0, L"Low"}, {128, L"Medium"}, {256, L"High"}};

// Both limits are inclusive: 0 and 1000 can be set, -1 and 1001 are refused.
const KInt32 kThresholdMin = 0, kThresholdMax = 1000, kThresholdDefault = 48;
const KDouble kRatioMin = 0.5, kRatioMax = 2.0, kRatioDefault = 1.0;
const KUInt8 kScaleMax = 128, kScaleDefault = 10;
const KBool kVisibleDefault = KTrue;
const KWChar kMarkDefault = L'x';
// A string row's default is a pointer to a pointer, which is why this variable exists and its
// address goes into the table.
const KWChar *const kCaptionDefault = L"caf\u00e9";
const KUInt8 kLevelMin = 1, kLevelMax = 9, kLevelDefault = 3;
const KInt32 kSpeedDefault = 128;
// Passed to the row without an ampersand, since the array already decays to a pointer to its first
// element. It needs as many elements as the row's Array count.
const KInt16 kWeightsDefault[3] = {1, -2, 3};
// The null element is deliberate: after a reset that tag must read as an empty string.
const KWChar *const kTagsDefault[2] = {L"alpha", nullptr};
const KWChar kCodeDefault[4] = {L'A', L'B', L'C', L'D'};
const KUInt32 kVersionDefault = 7;
// There is no maximum on purpose: the row then answers 0 for kpcHasMaxValue and refuses
// kpcMaxValue.
const KInt64 kSharedLimitMin = 0, kSharedLimitDefault = 1000;

// Offsets here count from the start of Inner; the enclosing group rows supply the rest. The name
// ends in a non-ASCII character, so its length differs between the wide and the UTF-8 form.
constexpr KParameterRow kInnerRows[] = {
    KParameterValue<kptByte>(kIdLevel, L"Level\u00b2", offsetof(Inner, Level))
        .Range(&kLevelMin, &kLevelMax)
        .Default(&kLevelDefault),
};

// Offsets count from the start of Display. The last row nests a further group, which makes Level
// two groups deep.
constexpr KParameterRow kDisplayRows[] = {
    KParameterValue<kptBool>(kIdVisible, L"Visible", offsetof(Display, Visible)).Default(&kVisibleDefault),
    KParameterValue<kptChar>(kIdMark, L"Mark", offsetof(Display, Mark)).Default(&kMarkDefault),
    KParameterValue<kptString>(kIdCaption, L"Caption", offsetof(Display, Caption)).Default(&kCaptionDefault),
    KParameterGroup(kIdInner, L"Inner", offsetof(Display, In), kInnerRows),
};

// Row order is the child index: Display is child 3 and SharedLimit child 9, so inserting or moving
// a row changes the expectations in PropertiesByCode. Callbacks receive the enclosing block, not
// the field's address, as SetSpeed shows by casting it to Widget despite the row's offset. Speed
// has a set callback but no get callback, so it is read from its field.
constexpr KParameterRow kWidgetRows[] = {
    KParameterValue<kptInt32>(kIdThreshold, L"Threshold", offsetof(Widget, Threshold))
        .Range(&kThresholdMin, &kThresholdMax)
        .Default(&kThresholdDefault),
    KParameterValue<kptDouble>(kIdRatio, L"Ratio", offsetof(Widget, Ratio))
        .Range(&kRatioMin, &kRatioMax)
        .Default(&kRatioDefault),
    KParameterValue<kptByte>(kIdScale, L"Scale", 0).Max(&kScaleMax).Get(GetScale).Set(SetScale).Default(&kScaleDefault),
    KParameterGroup(kIdDisplay, L"Display", offsetof(Widget, Disp), kDisplayRows),
    KParameterValue<kptInt32>(kIdSpeed, L"Speed", offsetof(Widget, Speed))
        .StandardValues(KParameterStandardValuesOf<kSpeeds>)
        .Set(SetSpeed)
        .Default(&kSpeedDefault),
    KParameterValue<kptInt16>(kIdWeights, L"Weights", offsetof(Widget, Weights)).Array(3).Default(kWeightsDefault),
    KParameterValue<kptString>(kIdTags, L"Tags", offsetof(Widget, Tags)).Array(2).Default(kTagsDefault),
    KParameterValue<kptChar>(kIdCode, L"Code", offsetof(Widget, Code)).Array(4).Default(kCodeDefault),
    KParameterValue<kptUInt32>(kIdVersion, L"Version", offsetof(Widget, Version)).ReadOnly().Default(&kVersionDefault),
    KParameterValue<kptInt64>(kIdSharedLimit, L"SharedLimit", 0)
        .Static(&g_sharedLimit)
        .Min(&kSharedLimitMin)
        .Default(&kSharedLimitDefault),
};
// The entry point for lookups, resets and the type record. It answers child count and child id but
// has no name.
constexpr KParameterRow kWidgetRoot = KParameterRootRow(kWidgetRows);

// Declared early because kFancyWidgetType names it as its base before it is defined.
HKType WidgetTypeOf();

// Static rows can be set without an object, so null must pass. Part and id are ignored: a busy
// widget refuses changes to every parameter.
KResult CanChange(HKObject hObject, KUInt16, KParameterId) {
    return hObject && reinterpret_cast<Widget *>(hObject)->Busy ? KSetError(KE_InvalidOperation) : 0;
}

// Null stands for no object, for a part other than 1 and for a widget without a sub. Both callers
// turn it into an out-of-range error for the part.
HKObject SubOf(HKObject hObject, KUInt16 part) {
    if (!hObject || part != 1) return nullptr;
    return reinterpret_cast<Widget *>(hObject)->Sub;
}

KResult GetWithPart(HKObject hObject, KUInt16 part, KParameterId parameterId, void *pValue) {
    HKObject sub = SubOf(hObject, part);
    // Goes through the public getter of the sub object, so the sub's own type and argument checks
    // apply. The sub is an ordinary Widget with the same table.
    return sub ? KObjectGetParameterW(sub, parameterId, pValue) : KSetArgOutOfRange(L"part");
}

KResult SetWithPart(HKObject hObject, KUInt16 part, KParameterId parameterId, const void *pValue) {
    HKObject sub = SubOf(hObject, part);
    // The set on the sub also asks the sub's own CanChange, in addition to the check made for the
    // outer widget.
    return sub ? KObjectSetParameterW(sub, parameterId, pValue) : KSetArgOutOfRange(L"part");
}

// Copies the values behind callbacks, which the row copy skips.
KResult CopyHook(HKObject hDst, HKObject hSrc) {
    auto *dst = reinterpret_cast<Widget *>(hDst);
    const auto *src = reinterpret_cast<const Widget *>(hSrc);
    // Only the destination has to be idle; the test comes before the first assignment, so a
    // refusal changes none of these fields.
    if (dst->Busy) return KSetError(KE_InvalidOperation);
    dst->ScaleSteps = src->ScaleSteps;
    // Copied together with SpeedSteps, because a plain assignment does not run SetSpeed, which
    // would otherwise derive the steps.
    dst->Speed = src->Speed;
    dst->SpeedSteps = src->SpeedSteps;
    // Reached only on success, so the test can tell that the hook ran exactly once.
    ++dst->Copies;
    return 0;
}

void DisposeWidget(HKObject hObject) {
    auto *widget = reinterpret_cast<Widget *>(hObject);
    // Frees the sub only if this widget is its owner, so an object merely referenced here would
    // survive.
    if (widget->Sub && widget->Sub->Owner == hObject) {
        // KObjectFree ignores an object that still has an owner, so the link is cut first.
        widget->Sub->Owner = nullptr;
        KObjectFree(widget->Sub);
    }
    KObjectFreeBlock(hObject);
}

// No reset hook: a reset writes the table's defaults.
constexpr KParameterBlock kWidgetParameters = {&kWidgetRoot, nullptr,     CanChange, nullptr,
                                           GetWithPart,  nullptr,     SetWithPart, CopyHook};

// The pointer to kWidgetParameters is what gives the type its parameters. The derived record has
// null in that place, and calls on its objects fail with -6.
const KType kWidgetType = {L"Widget", KObjectTypeOf, KFalse,           sizeof(Widget), 0, DisposeWidget, 0, nullptr,
                           &kWidgetParameters, nullptr};
// Derives from Widget; the parameter functions want the exact type.
const KType kFancyWidgetType = {L"FancyWidget", WidgetTypeOf, KFalse, sizeof(Widget), 0, DisposeWidget, 0, nullptr,
                                nullptr, nullptr};

HKType WidgetTypeOf() { return &kWidgetType; }

// Builds a widget with its defaults in place and, unless told otherwise, one owned sub. The
// recursion passes false, so it stops after one level.
HKObject CreateWidget(HKType type = WidgetTypeOf(), bool withSub = true) {
    HKObject object = nullptr;
    EXPECT_EQ(KObjectCreate(type, &object), 0);
    if (!object) return nullptr;
    if (type == WidgetTypeOf()) {
        // Creation gives zeroed memory, so the defaults have to be written separately. The engine
        // is called directly here rather than through KObjectResetParameters. Objects of the
        // derived type stay zeroed.
        EXPECT_EQ(KParameterResetValues(&kWidgetRoot, object), 0);
    }
    if (withSub) {
        HKObject sub = CreateWidget(type, false);
        // Both directions of the link are needed: Sub for finding the object, Owner for having
        // DisposeWidget free it.
        sub->Owner = object;
        reinterpret_cast<Widget *>(object)->Sub = sub;
    }
    return object;
}

// ---- helpers --------------------------------------------------------------------

KParameterId Word(KParameterCode code, KUInt16 id, KInt32 index = 0) { return K_PARAMETER_ID(code, index, id); }

// Reads a text in two calls: a null buffer returns the length, then a buffer of that length plus
// one receives the text. The two lengths must agree.
std::wstring GetStringW(HKObject object, KParameterId word) {
    KInt32 length = KObjectGetParameterW(object, word, nullptr);
    EXPECT_GE(length, 0);
    // A negative result is an error code, not a length, so it is treated as 0 to keep the buffer
    // size sensible after a failed call.
    std::wstring text(static_cast<size_t>(length > 0 ? length : 0) + 1, L'#');
    EXPECT_EQ(KObjectGetParameterW(object, word, text.data()), length);
    // The buffer was filled with '#', so the terminator at the end must have been written by the
    // second call.
    EXPECT_EQ(text.back(), L'\0');
    text.pop_back();
    return text;
}

// Same two calls as the wide version, but the length counts UTF-8 bytes: the default caption has 4
// wide characters and 5 bytes.
std::string GetStringA(HKObject object, KParameterId word) {
    KInt32 length = KObjectGetParameterA(object, word, nullptr);
    EXPECT_GE(length, 0);
    std::string text(static_cast<size_t>(length > 0 ? length : 0) + 1, '#');
    EXPECT_EQ(KObjectGetParameterA(object, word, text.data()), length);
    EXPECT_EQ(text.back(), '\0');
    text.pop_back();
    return text;
}

template <typename T>
T GetValue(HKObject object, KUInt16 id) {
    // T must have the size of the row's type, since the getter sees an untyped pointer and writes
    // as many bytes as the row says.
    T value{};
    // A bare id is a complete word: the value code and index 0 leave its upper bits zero.
    EXPECT_EQ(KObjectGetParameterW(object, id, &value), 0) << id;
    return value;
}

class Parameters : public ::testing::Test {
protected:
    void SetUp() override {
        KErrorClear();
        // A new widget does not restore static rows, so without this a limit set by one test would
        // reach the next.
        ASSERT_EQ(KTypeResetParameters(WidgetTypeOf(), nullptr), 0);  // the static row
        widget_ = CreateWidget();
        ASSERT_NE(widget_, nullptr);
    }
    // Also runs when SetUp stopped early; widget_ is then null, which KObjectFree ignores. The sub
    // is freed along with its owner.
    void TearDown() override { KObjectFree(widget_); }
    // Direct access to the fields, to check storage behind the parameter functions or to change
    // what has no settable row, such as Busy and Version.
    Widget &W() { return *reinterpret_cast<Widget *>(widget_); }

    HKObject widget_ = nullptr;
};

// ---- properties -------------------------------------------------------------------

struct PropertyCase {
    KParameterId Word;
    // False passes a null object, which tells apart what can be read from the type alone.
    bool WithObject;
    KResult Result;
    KUInt64 Expected;  // the first Size bytes of the value written, on success
    // Must stay below the 16-byte buffer of the test, because the byte at this position is checked
    // as a guard.
    size_t Size;
    const wchar_t *Message = nullptr;  // of a failure
    // Empty for failures that name no argument.
    const wchar_t *Param = L"";
};

// Each case is one read through KTypeGetParameterW, checked for its result and then for either the
// bytes written or the error reported.
TEST_F(Parameters, PropertiesByCode) {
    const wchar_t *notSupported = L"Parameter code not supported for the specified parameter";
    const wchar_t *unknown = L"Unknown parameter code specified";
    const wchar_t *outOfRange = L"Parameter index is out of range for the specified parameter";
    // The root has ten children, so index 9 is the last one accepted and 10 is out of range. A
    // read-only SharedLimit case shows that a static row can be read without an object, while
    // Threshold needs one. Scale fails the same way as Threshold although its value lives behind a
    // callback.
    const PropertyCase cases[] = {
        // the tree
        {Word(kpcChildCount, 0), false, 0, 10, 4},
        {Word(kpcChildId, 0, 3), false, 0, kIdDisplay, 2},
        {Word(kpcChildId, 0, 9), false, 0, kIdSharedLimit, 2},
        {Word(kpcChildId, 0, 10), false, -100, 0, 0, outOfRange},
        {Word(kpcChildCount, kIdDisplay), false, 0, 4, 4},
        {Word(kpcChildId, kIdInner, 0), false, 0, kIdLevel, 2},
        {Word(kpcChildCount, kIdThreshold), false, -100, 0, 0, notSupported},
        {Word(kpcName, 0), false, -100, 0, 0, notSupported},
        // row properties, readable without an object
        {Word(kpcType, kIdThreshold), false, 0, kptInt32, 4},
        {Word(kpcType, kIdDisplay), false, 0, kptNone, 4},
        {Word(kpcType, kIdWeights), false, 0, kptInt16 | kptArray, 4},
        {Word(kpcType, kIdTags), false, 0, kptString | kptArray, 4},
        {Word(kpcIsStatic, kIdSharedLimit), false, 0, 1, 4},
        {Word(kpcIsStatic, kIdThreshold), false, 0, 0, 4},
        {Word(kpcIsReadOnly, kIdVersion), false, 0, 1, 4},
        {Word(kpcIsReadOnly, kIdDisplay), false, -100, 0, 0, notSupported},
        {Word(kpcArrayLength, kIdWeights), false, 0, 3, 4},
        {Word(kpcArrayLength, kIdThreshold), false, -100, 0, 0, notSupported},
        {Word(kpcHasMinValue, kIdThreshold), false, 0, 1, 4},
        {Word(kpcHasMaxValue, kIdSharedLimit), false, 0, 0, 4},
        {Word(kpcMinValue, kIdLevel), false, 0, 1, 1},
        {Word(kpcMaxValue, kIdThreshold), false, 0, 1000, 4},
        {Word(kpcMaxValue, kIdSharedLimit), false, -100, 0, 0, notSupported},
        {Word(kpcHasStandardValues, kIdSpeed), false, 0, 1, 4},
        {Word(kpcHasStandardValues, kIdThreshold), false, 0, 0, 4},
        {Word(kpcHasStandardValues, kIdWeights), false, -100, 0, 0, notSupported},
        {Word(kpcStandardValueCount, kIdSpeed), false, 0, 3, 4},
        {Word(kpcStandardValueCount, kIdThreshold), false, -100, 0, 0, notSupported},
        {Word(kpcStandardValue, kIdSpeed, 2), false, 4, 256, 4},  // the callback's result: the name's length
        {Word(kpcStandardValue, kIdSpeed, 3), false, -100, 0, 0, outOfRange},
        // values
        {Word(kpcValue, kIdThreshold), false, -11, 0, 0, L"pRootParameterData is NULL", L"pRootParameterData"},
        {Word(kpcValue, kIdScale), false, -11, 0, 0, L"pRootParameterData is NULL", L"pRootParameterData"},
        {Word(kpcValue, kIdThreshold), true, 0, 48, 4},
        {Word(kpcValue, kIdScale), true, 0, 10, 1},
        {Word(kpcValue, kIdLevel), true, 0, 3, 1},
        {Word(kpcValue, kIdSharedLimit), false, 0, 1000, 8},
        {Word(kpcValue, kIdVersion), true, 0, 7, 4},
        {Word(kpcValue, kIdDisplay), true, -100, 0, 0, notSupported},
        // malformed words
        {Word(kpcValue, kIdThreshold, 1), true, -100, 0, 0, L"Parameter index not supported for the specified parameter"},
        {Word(kpcType, kIdThreshold, 1), true, -100, 0, 0, L"Parameter index not supported for the specified parameter"},
        {Word(7, kIdThreshold), true, -100, 0, 0, unknown},
        {Word(14, kIdThreshold), true, -100, 0, 0, unknown},
        {Word(92, kIdThreshold), true, -100, 0, 0, unknown},
        {Word(kpcValue, 999), true, -100, 0, 0, L"Parameter with the specified id not found"},
    };
    for (const PropertyCase &c : cases) {
        // The trace splits the word the way it is built: the code from bit 24 up, the index in
        // bits 16 to 23 and the id in the low 16 bits.
        SCOPED_TRACE(testing::Message() << "code " << (c.Word >> 24) << " index " << ((c.Word >> 16) & 0xFF)
                                        << " id " << (c.Word & 0xFFFF));
        unsigned char value[16];
        // The pattern makes stray writes visible: after a 4-byte value, byte 4 must still be 0xAB.
        memset(value, 0xAB, sizeof value);
        KResult r = KTypeGetParameterW(WidgetTypeOf(), c.WithObject ? widget_ : nullptr, 0, c.Word, value);
        // A success can be positive: reading standard value 2 returns 4, the length of "High",
        // while the value 256 goes to the buffer.
        if (c.Result >= 0) {
            ASSERT_EQ(r, c.Result);
            KUInt64 expected = c.Expected;
            // Compares the leading bytes of a 64-bit number, which are its low bytes on a
            // little-endian machine. So one field can hold expected values of 1, 2, 4 or 8 bytes.
            EXPECT_EQ(memcmp(value, &expected, c.Size), 0);
            EXPECT_EQ(value[c.Size], 0xAB);  // nothing written past the value
        } else {
            EXPECT_TRUE(IsFailure(r, c.Result, c.Message, c.Param));
        }
    }
}

TEST_F(Parameters, NullValueIsRefusedExceptForTexts) {
    // For a single text, null asks for the length; for these words it is an error. The tags belong
    // here because a string array has no single length to return.
    for (KParameterId word : {Word(kpcValue, kIdThreshold), Word(kpcType, kIdThreshold),
                              Word(kpcChildId, 0, 1), Word(kpcStandardValue, kIdSpeed, 0),
                              Word(kpcValue, kIdTags), Word(kpcMinValue, kIdThreshold)})
        EXPECT_TRUE(IsFailure(KObjectGetParameterW(widget_, word, nullptr), -11, L"pValue is NULL", L"pValue"))
            << (word >> 24) << "/" << (word & 0xFFFF);
}

TEST_F(Parameters, NamesAndTexts) {
    EXPECT_EQ(GetStringW(widget_, Word(kpcName, kIdLevel)), L"Level\u00b2");
    // The superscript takes two bytes in UTF-8, so this name is 6 wide characters but 7 bytes.
    EXPECT_EQ(GetStringA(widget_, Word(kpcName, kIdLevel)), "Level\xC2\xB2");
    EXPECT_EQ(GetStringW(widget_, Word(kpcName, kIdDisplay)), L"Display");
    // The index picks the entry in kSpeeds, counted from 0.
    EXPECT_EQ(GetStringW(widget_, Word(kpcStandardValueName, kIdSpeed, 1)), L"Medium");
    EXPECT_EQ(GetStringA(widget_, Word(kpcStandardValueName, kIdSpeed, 2)), "High");
    EXPECT_EQ(GetStringW(widget_, kIdCaption), L"caf\u00e9");
    EXPECT_EQ(GetStringA(widget_, kIdCaption), "caf\xC3\xA9");

    // Names need no object; a failure of the wide read passes through the A form.
    EXPECT_EQ(KTypeGetParameterA(WidgetTypeOf(), nullptr, 0, Word(kpcName, kIdLevel), nullptr), 7);
    // Both the unknown id here and the index below fail in the lookup, and the UTF-8 functions
    // must report the same error as the wide ones.
    EXPECT_TRUE(IsFailure(KTypeGetParameterA(WidgetTypeOf(), nullptr, 0, Word(kpcName, 999), nullptr), -100,
                          L"Parameter with the specified id not found"));
    // Speed has three standard values, so 3 is the first index past the end.
    EXPECT_TRUE(IsFailure(KObjectGetParameterA(widget_, Word(kpcStandardValueName, kIdSpeed, 3), nullptr), -100,
                          L"Parameter index is out of range for the specified parameter"));
}

// ---- setting -----------------------------------------------------------------------

struct SetCase {
    KUInt16 Id;
    KDouble Value;  // converted to the row's type
    KResult Result;
    // Null for values that are accepted.
    const wchar_t *Message;
};

// Tries values on, just inside and just outside the limits. A refused set must leave the stored
// value alone. All cases share one widget, so the accepted ones add up to the state checked at the
// end.
TEST_F(Parameters, SetChecksRangeAndStandardValues) {
    const wchar_t *less = L"Value pValue points to is less than minimal parameter value";
    const wchar_t *greater = L"Value pValue points to is greater than maximal parameter value";
    const wchar_t *notStandard = L"Value pValue points to is not in parameter standard values list";
    const KDouble nan = std::numeric_limits<KDouble>::quiet_NaN();
    // NaN is expected to be refused as too small. It is neither below nor above a limit, so a test
    // for value < min or value > max would let it through. The order of the entries matters too:
    // the last accepted value for a row is what the checks after the loop see.
    const SetCase cases[] = {
        {kIdThreshold, -1, -12, less},  {kIdThreshold, 0, 0, nullptr},     {kIdThreshold, 1000, 0, nullptr},
        {kIdThreshold, 1001, -12, greater},
        {kIdRatio, 0.4999, -12, less},  {kIdRatio, 2.0, 0, nullptr},       {kIdRatio, nan, -12, less},
        {kIdLevel, 0, -12, less},       {kIdLevel, 1, 0, nullptr},         {kIdLevel, 10, -12, greater},
        {kIdScale, 129, -12, greater},  {kIdScale, 64, 0, nullptr},
        {kIdSpeed, 100, -10, notStandard}, {kIdSpeed, 256, 0, nullptr},
        {kIdSharedLimit, -1, -12, less}, {kIdSharedLimit, 5, 0, nullptr},
        {kIdVersion, 8, -101, L"Attempted to set read-only parameter"},
        {kIdDisplay, 0, -100, L"Setting value for struct parameter is not supported"},
        {999, 0, -100, L"Parameter with the specified id not found"},
    };
    for (const SetCase &c : cases) {
        SCOPED_TRACE(testing::Message() << "id " << c.Id << " value " << c.Value);
        KParameterType type = kptNone;  // also for an unknown id
        // The result is ignored on purpose: for id 999 the call fails and the type stays kptNone,
        // which is also the answer for the Display group.
        KObjectGetParameterW(widget_, Word(kpcType, c.Id), &type);
        // The value in the row's type, and the value stored before the set.
        unsigned char value[8] = {}, before[8] = {}, after[8] = {};
        // Writes the number in the width and format of the row, because the setter takes an
        // untyped pointer. For kptNone the buffer stays zero, and the set is expected to fail in
        // any case.
        switch (type) {
            case kptInt32: *reinterpret_cast<KInt32 *>(value) = static_cast<KInt32>(c.Value); break;
            case kptUInt32: *reinterpret_cast<KUInt32 *>(value) = static_cast<KUInt32>(c.Value); break;
            case kptInt64: *reinterpret_cast<KInt64 *>(value) = static_cast<KInt64>(c.Value); break;
            case kptDouble: *reinterpret_cast<KDouble *>(value) = c.Value; break;
            case kptByte: *value = static_cast<KUInt8>(c.Value); break;
        }
        // Groups and unknown ids have no value to read, so there is nothing to compare later.
        if (type != kptNone) {
            ASSERT_EQ(KObjectGetParameterW(widget_, c.Id, before), 0);
        }
        KResult r = KObjectSetParameterW(widget_, c.Id, value);
        if (c.Result == 0) {
            ASSERT_EQ(r, 0);
            ASSERT_EQ(KObjectGetParameterW(widget_, c.Id, after), 0);
            // Comparing all eight bytes works for narrower rows as well: both buffers start
            // zeroed, so the bytes past the value are equal.
            EXPECT_EQ(memcmp(after, value, sizeof value), 0);
        } else {
            EXPECT_TRUE(IsFailure(r, c.Result, c.Message));
            if (type != kptNone) {
                ASSERT_EQ(KObjectGetParameterW(widget_, c.Id, after), 0);
                // A refused value must not be stored, not even in part.
                EXPECT_EQ(memcmp(after, before, sizeof after), 0);
            }
        }
    }
    EXPECT_EQ(W().SpeedSteps, 3);  // the set callback ran with the group's block
    // The last accepted scale was 64, stored as 32 steps.
    EXPECT_EQ(W().ScaleSteps, 32);
    EXPECT_EQ(g_sharedLimit, 5);
}

TEST_F(Parameters, SetRefusesMalformedCalls) {
    KInt32 value = 1;
    // A set works on values only, so the word must be a bare id. Asking to set the type is
    // refused, and so is an index on the next call.
    EXPECT_TRUE(IsFailure(KObjectSetParameterW(widget_, Word(kpcType, kIdThreshold), &value), -100,
                          L"Parameter code or index is not zero"));
    EXPECT_TRUE(IsFailure(KObjectSetParameterW(widget_, Word(kpcValue, kIdThreshold, 1), &value), -100,
                          L"Parameter code or index is not zero"));
    // Null is an error for a number, while for a single string it means the empty text.
    EXPECT_TRUE(IsFailure(KObjectSetParameterW(widget_, kIdThreshold, nullptr), -11, L"pValue is NULL", L"pValue"));
    // Without an object only static rows can be set.
    EXPECT_TRUE(IsFailure(KTypeSetParameterW(WidgetTypeOf(), nullptr, 0, kIdThreshold, &value), -11,
                          L"pRootParameterData is NULL", L"pRootParameterData"));
    // Must be 64 bits wide to match the type of the row.
    KInt64 limit = 77;
    EXPECT_EQ(KTypeSetParameterW(WidgetTypeOf(), nullptr, 0, kIdSharedLimit, &limit), 0);
    // Set without an object and read through one: both reach the same static storage.
    EXPECT_EQ(GetValue<KInt64>(widget_, kIdSharedLimit), 77);
}

// Runs texts, string arrays, number arrays and characters through the wide and UTF-8 functions,
// often writing with one form and reading with the other. The caption, tags and mark are set
// several times, so the order of the steps matters.
TEST_F(Parameters, StringsAndArrays) {
    // A single string: null sets the empty string.
    EXPECT_EQ(KObjectSetParameterW(widget_, kIdCaption, L"north"), 0);
    EXPECT_EQ(GetStringW(widget_, kIdCaption), L"north");
    EXPECT_EQ(KObjectSetParameterW(widget_, kIdCaption, nullptr), 0);
    // The length of the empty text is 0, the same as a plain success.
    EXPECT_EQ(KObjectGetParameterW(widget_, kIdCaption, nullptr), 0);
    EXPECT_EQ(GetStringW(widget_, kIdCaption), L"");
    // The literal is split because a hex escape takes every hex digit that follows; without the
    // gap the 5 would become part of the last escape.
    EXPECT_EQ(KObjectSetParameterA(widget_, kIdCaption, "\xE2\x82\xAC" "5"), 0);
    EXPECT_EQ(GetStringW(widget_, kIdCaption), L"\u20ac5");
    EXPECT_EQ(GetStringA(widget_, kIdCaption), "\xE2\x82\xAC" "5");
    // A lone lead byte is an incomplete character. The conversion fails before anything is stored,
    // so the caption read next is still the previous one.
    EXPECT_TRUE(IsFailure(KObjectSetParameterA(widget_, kIdCaption, "\xC3"), -1,
                          L"UTF-8 char to UTF-32 char conversion failed"));
    EXPECT_EQ(GetStringW(widget_, kIdCaption), L"\u20ac5");

    // A string array, wide: null elements store "", null buffers get lengths.
    const KWChar *tags[2] = {L"one", nullptr};
    EXPECT_EQ(KObjectSetParameterW(widget_, kIdTags, tags), 0);
    // The second buffer starts with '#', so finding it empty proves that a terminator was written
    // for the null tag.
    KWChar first[8], second[8] = L"#";
    KWChar *buffers[2] = {nullptr, second};
    EXPECT_EQ(KObjectGetParameterW(widget_, kIdTags, buffers), 0);
    // The getter replaced the null entry with the length of "one", stored in the pointer itself.
    EXPECT_EQ(reinterpret_cast<uintptr_t>(buffers[0]), 3u);
    EXPECT_EQ(std::wstring(second), L"");
    // The entry now holds the number 3 and not an address, so it must be replaced before the array
    // is passed again.
    buffers[0] = first;
    EXPECT_EQ(KObjectGetParameterW(widget_, kIdTags, buffers), 0);
    EXPECT_EQ(std::wstring(first), L"one");

    // ... and in UTF-8.
    const char *utf8Tags[2] = {"\xC3\xA9t\xC3\xA9", "hiver"};
    EXPECT_EQ(KObjectSetParameterA(widget_, kIdTags, utf8Tags), 0);
    char a[8] = "#######", b[8] = "#######";
    char *narrow[2] = {nullptr, b};
    EXPECT_EQ(KObjectGetParameterA(widget_, kIdTags, narrow), 0);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(narrow[0]), 5u);  // UTF-8 bytes of "été"
    // As above, the slot holds a length and has to be given a real buffer before the second read.
    narrow[0] = a;
    EXPECT_EQ(KObjectGetParameterA(widget_, kIdTags, narrow), 0);
    EXPECT_STREQ(a, "\xC3\xA9t\xC3\xA9");
    EXPECT_STREQ(b, "hiver");

    // Numeric and character arrays.
    const KInt16 weights[3] = {-7, 0, 7};
    EXPECT_EQ(KObjectSetParameterW(widget_, kIdWeights, weights), 0);
    // The fourth element is a guard: the row has three, so the 9 must survive.
    KInt16 readWeights[4] = {9, 9, 9, 9};
    EXPECT_EQ(KObjectGetParameterW(widget_, kIdWeights, readWeights), 0);
    EXPECT_EQ(std::vector<KInt16>(readWeights, readWeights + 4), (std::vector<KInt16>{-7, 0, 7, 9}));

    EXPECT_EQ(KObjectSetParameterA(widget_, kIdCode, "wxyz"), 0);
    // Read with an explicit length because the field has no room for a terminator.
    EXPECT_EQ(std::wstring(W().Code, 4), L"wxyz");
    // Room for four characters of up to four UTF-8 bytes, plus one byte as a guard.
    char code[17];
    memset(code, '#', sizeof code);
    EXPECT_EQ(KObjectGetParameterA(widget_, kIdCode, code), 0);
    // The fifth byte is still '#', so a character array comes back without a terminator.
    EXPECT_EQ(std::string(code, 5), "wxyz#");

    // A single character: one UTF-8 byte converts, out as UTF-8 bytes.
    EXPECT_EQ(KObjectSetParameterA(widget_, kIdMark, "Q"), 0);
    EXPECT_EQ(GetValue<KWChar>(widget_, kIdMark), L'Q');
    // The UTF-8 setter takes a single byte for a single character, so the two-byte letter is
    // refused here although the wide setter below accepts it.
    EXPECT_TRUE(IsFailure(KObjectSetParameterA(widget_, kIdMark, "\xC3\xA9"), -1,
                          L"UTF-8 char to UTF-32 char conversion failed"));
    KWChar mark = L'\u00e9';
    EXPECT_EQ(KObjectSetParameterW(widget_, kIdMark, &mark), 0);
    char markBytes[5] = "####";
    EXPECT_EQ(KObjectGetParameterA(widget_, kIdMark, markBytes), 0);
    // The letter comes back as two bytes, and the untouched third one shows that no terminator
    // follows.
    EXPECT_EQ(std::string(markBytes, 3), "\xC3\xA9#");
}

// ---- access functions -----------------------------------------------------------------

TEST_F(Parameters, TypeAndObjectChecks) {
    KInt32 value = 0;
    EXPECT_TRUE(IsFailure(KTypeGetParameterW(nullptr, widget_, 0, kIdThreshold, &value), -11, L"hType is NULL",
                          L"hType"));
    // Several arguments are null here; the type is the one reported.
    EXPECT_TRUE(IsFailure(KTypeSetParameterA(nullptr, nullptr, 0, kIdThreshold, &value), -11, L"hType is NULL",
                          L"hType"));
    EXPECT_TRUE(IsFailure(KObjectGetParameterW(nullptr, kIdThreshold, &value), -11, L"hObject is NULL", L"hObject"));
    // The missing object is reported ahead of the missing char-form hook, which the same call
    // would run into with a real widget.
    EXPECT_TRUE(IsFailure(KObjectSetParameterWithPartA(nullptr, 1, kIdThreshold, &value), -11, L"hObject is NULL",
                          L"hObject"));
    EXPECT_TRUE(IsFailure(KObjectResetParameters(nullptr), -11, L"hObject is NULL", L"hObject"));

    // A derived object's type is not the parameters' type.
    HKObject fancy = CreateWidget(&kFancyWidgetType, false);
    // Deriving from Widget is not enough, because the object's type must be exactly the one
    // passed.
    EXPECT_TRUE(IsFailure(KTypeGetParameterW(WidgetTypeOf(), fancy, 0, kIdThreshold, &value), -10,
                          L"The specified hObject type is not hType"));
    // This call takes the type from the object, and the record of FancyWidget has no parameter
    // block. Parameters are not inherited from the base record.
    EXPECT_TRUE(IsFailure(KObjectGetParameterW(fancy, kIdThreshold, &value), -6,
                          L"The specified object type does not support parameters"));
    EXPECT_TRUE(IsFailure(KTypeResetParameters(KObjectTypeOf(), nullptr), -6,
                          L"The specified object type does not support parameters"));
    KObjectFree(fancy);
}

// Part 1 is routed to the sub by GetWithPart and SetWithPart. The same id then addresses two
// different widgets, depending on the part.
TEST_F(Parameters, PartsGoThroughTheHooks) {
    KInt32 value = 500;
    ASSERT_EQ(KObjectSetParameterWithPartW(widget_, 1, kIdThreshold, &value), 0);
    Widget &sub = *reinterpret_cast<Widget *>(W().Sub);
    EXPECT_EQ(sub.Threshold, 500);
    // The outer widget keeps its default, which shows that the set did not land there as well.
    EXPECT_EQ(W().Threshold, 48);
    // Cleared so that the 500 below must come from the read.
    value = 0;
    EXPECT_EQ(KObjectGetParameterWithPartW(widget_, 1, kIdThreshold, &value), 0);
    EXPECT_EQ(value, 500);
    // SubOf knows part 1 only, so the hook itself reports this error.
    EXPECT_TRUE(IsFailure(KObjectGetParameterWithPartW(widget_, 2, kIdThreshold, &value), -12,
                          L"part is out of range", L"part"));

    // The type has no char-form part hooks.
    EXPECT_TRUE(IsFailure(KObjectGetParameterWithPartA(widget_, 1, kIdThreshold, &value), -6,
                          L"The specified object type does not support parameter retrieval with part"));
    // kWidgetParameters leaves the char-form part hooks null. The engine reports that and does not
    // fall back to the wide hooks.
    EXPECT_TRUE(IsFailure(KObjectSetParameterWithPartA(widget_, 1, kIdThreshold, &value), -6,
                          L"The specified object type does not support parameter set with part"));
}

TEST_F(Parameters, CanChangeHookGuardsEverySet) {
    // Written directly since Busy has no row. The sub stays idle.
    W().Busy = KTrue;
    KInt32 value = 5;
    const KWChar *caption = L"busy";
    EXPECT_TRUE(IsFailure(KObjectSetParameterW(widget_, kIdThreshold, &value), -7,
                          L"Attempted to execute operation that is not valid for the object"));
    EXPECT_EQ(KObjectSetParameterA(widget_, kIdCaption, "busy"), -7);
    // The sub is not busy, so this refusal comes from the outer widget, which is asked before the
    // call is passed on.
    EXPECT_EQ(KObjectSetParameterWithPartW(widget_, 1, kIdCaption, caption), -7);
    EXPECT_EQ(GetValue<KInt32>(widget_, kIdThreshold), 48);  // gets still work
    EXPECT_EQ(GetStringW(widget_, kIdCaption), L"caf\u00e9");
    W().Busy = KFalse;
    // The same call as the first one now succeeds, so the flag alone was the reason for the
    // refusal.
    EXPECT_EQ(KObjectSetParameterW(widget_, kIdThreshold, &value), 0);
}

// Moves values away from their defaults, resets, and looks at both the fields and the public
// getters. Ratio is left alone and must still hold its default.
TEST_F(Parameters, ResetWritesTheTableDefaults) {
    KInt32 threshold = 1, speed = 0;
    KUInt8 scale = 100;
    const KWChar *tags[2] = {L"x", L"y"};
    ASSERT_EQ(KObjectSetParameterW(widget_, kIdThreshold, &threshold), 0);
    ASSERT_EQ(KObjectSetParameterW(widget_, kIdSpeed, &speed), 0);
    ASSERT_EQ(KObjectSetParameterW(widget_, kIdScale, &scale), 0);
    ASSERT_EQ(KObjectSetParameterW(widget_, kIdCaption, L"other"), 0);
    ASSERT_EQ(KObjectSetParameterW(widget_, kIdTags, tags), 0);
    // Set through the field, since a parameter set on this read-only row fails with -101.
    W().Version = 99;
    KInt64 limit = 3;
    ASSERT_EQ(KTypeSetParameterW(WidgetTypeOf(), nullptr, 0, kIdSharedLimit, &limit), 0);

    ASSERT_EQ(KObjectResetParameters(widget_), 0);
    EXPECT_EQ(W().Threshold, 48);
    EXPECT_EQ(W().Ratio, 1.0);
    EXPECT_EQ(GetValue<KUInt8>(widget_, kIdScale), 10);
    EXPECT_EQ(W().Speed, 128);
    // The default speed of 128 gives 128 / 128 + 1 = 2. A reset that wrote the field directly
    // would leave the 1 from speed 0.
    EXPECT_EQ(W().SpeedSteps, 2);  // derived through the set callback
    EXPECT_EQ(GetStringW(widget_, kIdCaption), L"caf\u00e9");
    EXPECT_EQ(std::wstring(W().Tags[0]), L"alpha");
    // The default of this element is null, which is stored as an empty text.
    EXPECT_EQ(std::wstring(W().Tags[1]), L"");
    EXPECT_EQ(W().Version, 7u);     // read-only rows take their default too
    EXPECT_EQ(g_sharedLimit, 3);    // an object's reset leaves static values alone
    // With the type and no object, the reset covers the static row that the object's reset
    // skipped.
    ASSERT_EQ(KTypeResetParameters(WidgetTypeOf(), nullptr), 0);
    EXPECT_EQ(g_sharedLimit, 1000);
}

// Changes the source in the root rows and the nested groups, copies it to a widget that still has
// its defaults, and then checks which values arrived.
TEST_F(Parameters, CopyParameters) {
    HKObject other = CreateWidget();
    KInt32 threshold = 900, speed = 256;
    // The scale is even on purpose, as SetScale would drop the low bit of an odd one.
    KUInt8 scale = 40, level = 8;
    KBool visible = KFalse;
    const KWChar *tags[2] = {L"left", L"right"};
    ASSERT_EQ(KObjectSetParameterW(widget_, kIdThreshold, &threshold), 0);
    ASSERT_EQ(KObjectSetParameterW(widget_, kIdSpeed, &speed), 0);
    ASSERT_EQ(KObjectSetParameterW(widget_, kIdScale, &scale), 0);
    ASSERT_EQ(KObjectSetParameterW(widget_, kIdLevel, &level), 0);
    ASSERT_EQ(KObjectSetParameterW(widget_, kIdVisible, &visible), 0);
    // Longer than the default the destination holds, so its old storage cannot simply be reused.
    ASSERT_EQ(KObjectSetParameterW(widget_, kIdCaption, L"a much longer caption than before"), 0);
    ASSERT_EQ(KObjectSetParameterW(widget_, kIdTags, tags), 0);
    // Differs from the destination's 7, which makes it visible that the row is left out of the
    // copy.
    W().Version = 99;

    // Plants an error before the copy so that its absence afterwards means something.
    KErrorSet(-1, nullptr, nullptr, nullptr, nullptr, 0, KFalse);
    ASSERT_EQ(KObjectCopyParameters(other, widget_), 0);
    EXPECT_EQ(KErrorGetLast(), nullptr);  // the row copy clears the previous error
    const Widget &copy = *reinterpret_cast<Widget *>(other);
    EXPECT_EQ(copy.Copies, 1);
    // These rows have different types but share a width of four bytes, so one reader serves them.
    // Speed arrives through CopyHook and the other two through the row copy.
    for (KUInt16 id : {kIdThreshold, kIdSpeed, kIdVisible})
        EXPECT_EQ(GetValue<KInt32>(other, id), GetValue<KInt32>(widget_, id)) << id;
    for (KUInt16 id : {kIdScale, kIdLevel}) EXPECT_EQ(GetValue<KUInt8>(other, id), GetValue<KUInt8>(widget_, id)) << id;
    EXPECT_EQ(GetStringW(other, kIdCaption), L"a much longer caption than before");
    EXPECT_EQ(std::wstring(copy.Tags[0]), L"left");
    EXPECT_EQ(std::wstring(copy.Tags[1]), L"right");
    EXPECT_NE(copy.Tags[0], W().Tags[0]);  // own copies, freed with each object
    EXPECT_EQ(copy.Version, 7u);           // read-only rows are not copied

    // The source is idle, so it is the destination's flag that blocks the copy.
    reinterpret_cast<Widget *>(other)->Busy = KTrue;
    EXPECT_EQ(KObjectCopyParameters(other, widget_), -7);
    EXPECT_TRUE(IsFailure(KObjectCopyParameters(nullptr, widget_), -11, L"hDstObject is NULL", L"hDstObject"));
    EXPECT_TRUE(IsFailure(KObjectCopyParameters(other, nullptr), -11, L"hSrcObject is NULL", L"hSrcObject"));
    // The types must match exactly; a derived object is refused even though its memory has the
    // same layout.
    HKObject fancy = CreateWidget(&kFancyWidgetType, false);
    EXPECT_TRUE(IsFailure(KObjectCopyParameters(fancy, widget_), -10,
                          L"hDstObject and hSrcObject have different types"));
    KObjectFree(fancy);
    KObjectFree(other);
}

// ---- the engine's own contracts -------------------------------------------------------

TEST(ParameterEngine, FindByIdWalksDepthFirst) {
    // In and out: the search starts at this row and replaces it with the one found, so it has to
    // be set again before each lookup.
    const KParameterRow *row = &kWidgetRoot;
    // Left uninitialised because the lookup only computes addresses inside it and reads none of
    // its contents.
    char data[sizeof(Widget)];
    void *block = nullptr;
    ASSERT_TRUE(KParameterFindById(kIdLevel, &row, &block, data));
    EXPECT_EQ(row, &kInnerRows[0]);
    // The block is the data address plus the offsets of the groups passed on the way down, first
    // Disp in Widget and then In in Display.
    EXPECT_EQ(block, data + offsetof(Widget, Disp) + offsetof(Display, In));

    row = &kWidgetRoot;
    // Id 0 matches the root itself, so the search ends where it began.
    ASSERT_TRUE(KParameterFindById(0, &row, &block, data));
    EXPECT_EQ(row, &kWidgetRoot);

    row = &kWidgetRoot;
    block = data;
    // A failed search leaves the row pointer at its start, not at the last row visited.
    EXPECT_FALSE(KParameterFindById(999, &row, &block, data));
    EXPECT_EQ(row, &kWidgetRoot);
}

TEST(ParameterEngine, CompareValues) {
    KErrorClear();
    struct Case {
        KParameterType Type;
        // The number of elements to compare, used for arrays; the single values pass 0.
        KInt32 Length;
        const void *A, *B;
        // Only the sign is fixed, as the comparison may return any positive or negative number.
        int Sign;
    };
    // As a signed number the first value would be negative and the order would flip, so this case
    // tells the two readings apart.
    const KUInt32 big = 0x80000000u, small = 1;
    // The opposite trap: read as an unsigned byte, -1 would be 255 and come out larger.
    const KInt8 minus = -1, plus = 1;
    // NaN is neither less nor greater than 1.0, so the comparison gives 0, although a set of the
    // same value is refused.
    const KDouble nan = std::nan(""), one = 1.0;
    // The arrays differ in the third element alone: length 3 gives a negative result, length 2
    // gives 0.
    const KInt16 x[3] = {1, 2, 3}, y[3] = {1, 2, 4};
    // The two sides of a string comparison have different forms. The first is the text itself, as
    // a caller passes it to a set; the second is the address of a stored pointer.
    const KWChar *stored = L"abd";
    const Case cases[] = {
        {kptUInt32, 0, &big, &small, 1},  {kptSByte, 0, &minus, &plus, -1},       {kptDouble, 0, &nan, &one, 0},
        {kptInt16 | kptArray, 3, x, y, -1}, {kptInt16 | kptArray, 2, x, y, 0},    {kptString, 0, L"abc", &stored, -1},
    };
    for (const Case &c : cases) {
        KInt32 result = 99;
        ASSERT_EQ(KParameterCompareValues(c.Type, c.Length, c.A, c.B, &result), 0);
        // Reduces the result to -1, 0 or 1, the form used in the table.
        EXPECT_EQ((result > 0) - (result < 0), c.Sign) << c.Type;
    }
    KInt32 result = 0;
    EXPECT_TRUE(IsFailure(KParameterCompareValues(kptInt32, 0, nullptr, &one, &result), -11, L"pValue1 is NULL",
                          L"pValue1"));
    // 9 is not a type the comparison handles, so it returns an error and does not guess a width.
    EXPECT_TRUE(IsFailure(KParameterCompareValues(9, 0, &one, &one, &result), -5,
                          L"Parameter value comparision is not implemented for the specified parameter type"));
}

}  // namespace
