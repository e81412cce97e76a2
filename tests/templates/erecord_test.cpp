// The iris record: its stored form byte for byte, reading it back (copied and
// in place), cloning, the size query, and forged or truncated stored forms.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "KCore.h"
#include "KTemplates.h"
#include "last_error.hpp"
#include "library_info.hpp"

namespace {

using Bytes = std::vector<KByte>;

using ktest::LastMessage;
using ktest::LastParam;

// Fetches the library's standard text for a code, so tests can tell a default message from a
// specific one without repeating its wording. No buffer length is passed, so the text and its
// terminator must fit the 128 characters.
std::wstring DefaultMessage(KResult code) {
    wchar_t buffer[128] = {};
    KErrorGetDefaultMessage(code, buffer);
    return buffer;
}

// Looks behind the opaque handle at the record's own fields. The cast checks nothing, so the
// handle must really be a KERecord.
KERecord *AsRecord(HKObject h) { return reinterpret_cast<KERecord *>(h); }
// The index is not checked here; callers compare Features.Count first or use a record known to
// hold that many features. The reference points into the list, so do not keep it across an append
// or a reload.
const KEFeature &Feature(HKObject h, int i) { return K_LIST_ITEMS(AsRecord(h)->Features, KEFeature)[i]; }

// Appends a feature the way the extractor does: an owned block in the list.
void AppendFeature(HKObject hRecord, KUInt16 width, KUInt16 height, KByte seed) {
    KERecord *pRecord = AsRecord(hRecord);
    // Room is made before the block is allocated, so a failure here leaves no block without an
    // owner. ASSERT leaves just this helper, not the test that called it.
    ASSERT_EQ(K_LIST_ENSURE_CAPACITY(pRecord->Features, sizeof(KEFeature), pRecord->Features.Count + 1), 0);
    void *block = nullptr;
    ASSERT_EQ(KAlloc(static_cast<KSizeType>(width) * height, &block), 0);
    for (size_t i = 0; i < static_cast<size_t>(width) * height; ++i)
        static_cast<KByte *>(block)[i] = static_cast<KByte>(seed + i * 7);
    // The old Count picks the new slot and is then raised. From here the block belongs to the
    // record and goes with it, so nothing in this helper frees it.
    K_LIST_ITEMS(pRecord->Features, KEFeature)[pRecord->Features.Count++] = {width, height, static_cast<KByte *>(block)};
}

// A record as the extractor leaves it: 640 x 480, left eye, two code blocks.
HKObject MakeRecord(KUInt32 flags = 0) {
    HKObject h = nullptr;
    // EXPECT is used because a fatal ASSERT cannot stand in a function that returns a value. The
    // caller owns the returned handle and releases it with KObjectFree.
    EXPECT_EQ(KERecordCreate(640, 480, flags, &h), 0);
    EXPECT_EQ(KERecordSetPosition(h, 1), 0);
    EXPECT_EQ(KERecordSetQuality(h, 77), 0);
    EXPECT_EQ(KERecordSetCbeffProductType(h, 0x0501), 0);
    AppendFeature(h, 64, 32, 1);
    AppendFeature(h, 16, 16, 99);
    return h;
}

// Asks for the size first and then writes into a buffer of exactly that length, which also checks
// that the size query and the writer agree.
Bytes Save(HKObject h) {
    size_t size = 0;
    EXPECT_EQ(KERecordGetSize(h, 0, &size), 0);
    Bytes bytes(size);
    size_t written = 0;
    EXPECT_EQ(KERecordSaveToMemory(h, bytes.data(), bytes.size(), 0, &written), 0);
    EXPECT_EQ(written, size);
    return bytes;
}

// Built once, on first use, and shared by the tests. It is const and stays at one address until
// the program ends, so a test that needs a forged form edits a copy, and features may point into
// it without dangling.
const Bytes &StoredRecord() {
    static const Bytes stored = [] {
        HKObject h = MakeRecord();
        Bytes bytes = Save(h);
        KObjectFree(h);
        return bytes;
    }();
    return stored;
}

void ExpectFeaturesEqual(HKObject a, HKObject b) {
    // The counts must match before the loop, since its bound comes from a alone and also indexes
    // b.
    ASSERT_EQ(AsRecord(a)->Features.Count, AsRecord(b)->Features.Count);
    for (int i = 0; i < AsRecord(a)->Features.Count; ++i) {
        const KEFeature &fa = Feature(a, i), &fb = Feature(b, i);
        ASSERT_EQ(fa.Width, fb.Width);
        ASSERT_EQ(fa.Height, fb.Height);
        // Both dimensions are already known to be equal, so one length is valid for both blocks.
        // The cast widens before the multiplication, because two 16-bit values such as 65535 x
        // 65535 overflow a 32-bit int.
        EXPECT_EQ(std::memcmp(fa.Data, fb.Data, static_cast<size_t>(fa.Width) * fa.Height), 0);
    }
}

TEST(KERecord, StoredFormLayout) {
    const Bytes &stored = StoredRecord();
    // A 16-byte header, then 4 + 64 x 32 = 2052 bytes for the first feature and 4 + 16 x 16 = 260
    // for the second: 16 + 2052 + 260 = 2328.
    ASSERT_EQ(stored.size(), 2328u);
    // Two-byte values are stored low byte first: 0x18, 0x09 is the size 0x0918 = 2328, 0x80, 0x02
    // is the width 640 and 0xE0, 0x01 the height 480. The single byte 0x10 between them is the
    // header size, 16, and the last byte counts the features.
    const Bytes header = {'K', 'E', 'R', 0x10, 0x18, 0x09, 0x10, 0x80, 0x02, 0xE0, 0x01, 1, 77, 0x01, 0x05, 2};
    EXPECT_EQ(Bytes(stored.begin(), stored.begin() + 16), header);
    EXPECT_EQ(Bytes(stored.begin() + 16, stored.begin() + 20), (Bytes{64, 0, 32, 0}));
    // AppendFeature fills byte i with seed + 7i, so seed 1 gives 1 and then 8.
    EXPECT_EQ(stored[20], 1);
    EXPECT_EQ(stored[21], 8);  // feature bytes follow in order
    // The second feature header starts at 16 + 4 + 2048 = 2068, and its data four bytes later at
    // 2072.
    EXPECT_EQ(Bytes(stored.begin() + 2068, stored.begin() + 2072), (Bytes{16, 0, 16, 0}));
    EXPECT_EQ(stored[2072], 99);

    // Read in place, without building an object.
    KUInt16 u16 = 0;
    KInt32 i32 = 0;
    // Minor starts at 9 so that the expected 0 can come only from the call having written it.
    KUInt8 u8 = 0, major = 0, minor = 9;
    EXPECT_EQ(KERecordCheck(stored.data(), stored.size(), &major, &minor), 0);
    EXPECT_EQ(major, 1);
    EXPECT_EQ(minor, 0);
    EXPECT_EQ(KERecordGetWidthMem(stored.data(), stored.size(), &u16), 0);
    EXPECT_EQ(u16, 640);
    EXPECT_EQ(KERecordGetHeightMem(stored.data(), stored.size(), &u16), 0);
    EXPECT_EQ(u16, 480);
    EXPECT_EQ(KERecordGetPositionMem(stored.data(), stored.size(), &i32), 0);
    EXPECT_EQ(i32, 1);
    EXPECT_EQ(KERecordGetQualityMem(stored.data(), stored.size(), &u8), 0);
    EXPECT_EQ(u8, 77);
    EXPECT_EQ(KERecordGetCbeffProductTypeMem(stored.data(), stored.size(), &u16), 0);
    EXPECT_EQ(u16, 0x0501);
    // Both getters refuse a null output with -11, but this one names the parameter in its message
    // while the quality getter leaves the default text. The two messages are pinned separately.
    EXPECT_EQ(KERecordGetCbeffProductTypeMem(stored.data(), stored.size(), nullptr), -11);
    EXPECT_EQ(LastMessage(), L"pValue is NULL");
    EXPECT_EQ(KERecordGetQualityMem(stored.data(), stored.size(), nullptr), -11);
    EXPECT_EQ(LastMessage(), DefaultMessage(-11));
    KErrorClear();
}

TEST(KERecord, CreateFromMemoryRoundTrip) {
    HKObject original = MakeRecord();
    const Bytes &stored = StoredRecord();
    KERecordInfo info{};
    HKObject h = nullptr;
    // ASSERT, because the rest of the test reads through h.
    ASSERT_EQ(KERecordCreateFromMemory(stored.data(), stored.size(), 0, &info, &h), 0);
    EXPECT_EQ(info.MajorVersion, 1);
    EXPECT_EQ(info.MinorVersion, 0);
    EXPECT_EQ(info.Size, 2328u);
    EXPECT_EQ(info.HeaderSize, 16);
    KUInt16 width = 0, height = 0, cbeff = 0;
    KUInt8 quality = 0;
    KInt32 position = 0;
    EXPECT_EQ(KERecordGetWidth(h, &width), 0);
    EXPECT_EQ(KERecordGetHeight(h, &height), 0);
    EXPECT_EQ(KERecordGetQuality(h, &quality), 0);
    EXPECT_EQ(KERecordGetCbeffProductType(h, &cbeff), 0);
    EXPECT_EQ(KERecordGetPosition(h, &position), 0);
    EXPECT_EQ(width, 640);
    EXPECT_EQ(height, 480);
    EXPECT_EQ(quality, 77);
    EXPECT_EQ(cbeff, 0x0501);
    EXPECT_EQ(position, 1);
    ExpectFeaturesEqual(original, h);
    // Saving the loaded record must give back the same bytes, which covers the header fields and
    // features together.
    EXPECT_EQ(Save(h), stored);
    EXPECT_EQ(KERecordValidateMemory(stored.data(), stored.size()), 0);
    KObjectFree(h);
    KObjectFree(original);
}

TEST(KERecord, LoadInPlaceAndReload) {
    const Bytes &stored = StoredRecord();
    HKObject plain = nullptr, reusable = nullptr, inBuffer = nullptr;
    ASSERT_EQ(KERecordCreate(1, 1, 0, &plain), 0);
    // Without KER_FLAG_RELOADABLE an existing record refuses to be filled again, even from a valid
    // stored form.
    EXPECT_EQ(KERecordLoad(plain, stored.data(), stored.size(), 0, nullptr), -7);
    KObjectFree(plain);

    // Copied features: the record owns its own bytes.
    ASSERT_EQ(KERecordCreate(1, 1, KER_FLAG_RELOADABLE, &reusable), 0);
    ASSERT_EQ(KERecordLoad(reusable, stored.data(), stored.size(), 0, nullptr), 0);
    // A different address with equal content shows that the features were copied and do not point
    // into the input.
    EXPECT_NE(Feature(reusable, 0).Data, stored.data() + 20);
    EXPECT_EQ(std::memcmp(Feature(reusable, 0).Data, stored.data() + 20, 2048), 0);

    // Features left in the caller's buffer, which freeing does not touch.
    Bytes buffer = stored;
    ASSERT_EQ(KERecordCreate(1, 1, KER_FLAG_RELOADABLE | KER_FLAG_FEATURES_IN_BUFFER, &inBuffer), 0);
    ASSERT_EQ(KERecordLoad(inBuffer, buffer.data(), buffer.size(), 0, nullptr), 0);
    EXPECT_EQ(Feature(inBuffer, 0).Data, buffer.data() + 20);
    EXPECT_EQ(Feature(inBuffer, 1).Data, buffer.data() + 2072);

    // Reloads through different feature counts: 0 empties, 3 reads two.
    Bytes none(stored.begin(), stored.begin() + 16), three = stored;
    none[15] = 0;
    three[15] = 3;
    // Adds a third feature of 2 x 1 with its two data bytes. The size field still says 2328
    // although the form is now 2334 bytes long, and the load is expected to accept that.
    three.insert(three.end(), {2, 0, 1, 0, 0xAA, 0xBB});
    for (HKObject h : {reusable, inBuffer}) {
        ASSERT_EQ(KERecordLoad(h, none.data(), none.size(), 0, nullptr), 0);
        EXPECT_EQ(AsRecord(h)->Features.Count, 0);
        ASSERT_EQ(KERecordLoad(h, three.data(), three.size(), 0, nullptr), 0);
        EXPECT_EQ(AsRecord(h)->Features.Count, 2);
    }
    // The borrowed pointers now lead into three, not buffer, so three has to outlive inBuffer. It
    // is declared outside the loop for that reason as well as for this check.
    EXPECT_EQ(Feature(inBuffer, 1).Data, three.data() + 2072);
    EXPECT_EQ(std::memcmp(Feature(reusable, 1).Data, stored.data() + 2072, 256), 0);
    KObjectFree(reusable);
    KObjectFree(inBuffer);
    // Neither the reloads nor the frees may have written to the buffer the record once borrowed.
    EXPECT_EQ(buffer, stored);
}

TEST(KERecord, CloneCopiesEverythingItOwns) {
    HKObject source = MakeRecord(KER_FLAG_RELOADABLE);
    KERecord *s = AsRecord(source);
    s->PupilBox = {KTrue, 10, 20, 30, 30};
    s->IrisBox = {KFalse, 1, 2, 3, 4};  // not found: not copied
    s->DetectionFound = KTrue;
    s->Detection.CenterX = 12.5f;
    s->Detection.Outer.S[15] = -0.25f;
    s->Detection.StretchAmount = 0.5f;
    HKObject clone = nullptr;
    ASSERT_EQ(KERecordClone(source, &clone), 0);
    KERecord *c = AsRecord(clone);
    EXPECT_TRUE(c->Reloadable);
    EXPECT_FALSE(c->FeaturesInBuffer);
    EXPECT_EQ(c->Width, 640);
    EXPECT_EQ(c->Quality, 77);
    EXPECT_EQ(c->Position, 1);
    EXPECT_EQ(c->CbeffProductType, 0x0501);
    EXPECT_EQ(std::memcmp(&c->PupilBox, &s->PupilBox, sizeof c->PupilBox), 0);
    // The source holds X = 1 in a box marked as not found, so 0 here shows that the clone kept its
    // own empty box.
    EXPECT_EQ(c->IrisBox.X, 0);
    EXPECT_TRUE(c->DetectionFound);
    EXPECT_EQ(std::memcmp(&c->Detection, &s->Detection, sizeof c->Detection), 0);
    ExpectFeaturesEqual(source, clone);
    EXPECT_NE(Feature(clone, 0).Data, Feature(source, 0).Data);
    KObjectFree(source);
    // The source is freed before this save, so a clone that shared feature blocks with it would be
    // reading released memory.
    EXPECT_EQ(Save(clone), StoredRecord());  // still whole after the source is gone

    // A clone of a record whose features sit in a caller's buffer owns copies.
    Bytes buffer = StoredRecord();
    HKObject borrowed = nullptr, copy = nullptr;
    ASSERT_EQ(KERecordCreateFromMemory(buffer.data(), buffer.size(), KER_FLAG_FEATURES_IN_BUFFER, nullptr, &borrowed),
              0);
    ASSERT_EQ(KERecordClone(borrowed, &copy), 0);
    KObjectFree(borrowed);
    // Swapping with an empty temporary releases the storage, which clear() need not do. A copy
    // still pointing into the buffer would then show up in the save below.
    Bytes().swap(buffer);
    EXPECT_EQ(Save(copy), StoredRecord());
    KObjectFree(copy);
    KObjectFree(clone);

    // The new record is assigned to clone inside the argument so that its handle is still at hand
    // to be freed after the refused call.
    EXPECT_EQ(KERecordClone(clone = MakeRecord(), nullptr), -11);
    KObjectFree(clone);
    KErrorClear();
}

TEST(KERecord, SizeQueryAndArgumentChecks) {
    HKObject h = MakeRecord();
    size_t size = 0;
    // A null buffer with length 0 is the size query. A null buffer with any other length, as tried
    // below with 100, is an argument error.
    EXPECT_EQ(KERecordSaveToMemory(h, nullptr, 0, 0, &size), 0);
    EXPECT_EQ(size, 2328u);
    Bytes shortBuffer(2327);
    EXPECT_EQ(KERecordSaveToMemory(h, shortBuffer.data(), shortBuffer.size(), 0, &size), -10);
    EXPECT_EQ(KERecordSaveToMemory(h, nullptr, 100, 0, &size), -10);
    EXPECT_EQ(KERecordSaveToMemory(h, nullptr, 0, 0, nullptr), -11);
    EXPECT_EQ(KERecordGetSize(nullptr, 0, &size), -11);
    EXPECT_EQ(LastMessage(), L"hRecord is NULL");
    EXPECT_EQ(LastParam(), L"hRecord");

    static const KType otherType = {L"Other", KObjectTypeOf, KFalse, sizeof(KObjectHeader), 0, nullptr, 0,
                                    nullptr, nullptr, nullptr};
    // A bare object header with a foreign type, kept on the stack and never freed, to show that a
    // handle is checked for its type and not just for null.
    KObjectHeader other = {&otherType, nullptr};
    EXPECT_EQ(KERecordGetSize(&other, 0, &size), -10);
    EXPECT_EQ(LastMessage(), L"hRecord type is not the one that is expected");

    EXPECT_EQ(KERecordSetPosition(h, 3), -12);
    EXPECT_EQ(KERecordSetPosition(h, 2), 0);
    // Quality is accepted over the whole byte, up to 255.
    EXPECT_EQ(KERecordSetQuality(h, 255), 0);
    KUInt8 quality = 0;
    EXPECT_EQ(KERecordGetQuality(h, &quality), 0);
    EXPECT_EQ(quality, 255);
    EXPECT_EQ(KERecordGetWidth(h, nullptr), -11);
    EXPECT_EQ(KERecordCreate(1, 1, 0, nullptr), -11);
    // h still holds the live record here, and the test goes on using it, so this refused call must
    // leave the output handle untouched.
    EXPECT_EQ(KERecordCreateFromMemory(nullptr, 16, 0, nullptr, &h), -11);
    EXPECT_EQ(LastMessage(), DefaultMessage(-11));

    // A record that would not fit the 16-bit size field is refused, not
    // written with a wrong size.
    AppendFeature(h, 255, 255, 0);
    // The total would be 2328 + 4 + 255 x 255 = 67357 bytes, above the 65535 that the size field
    // can hold.
    EXPECT_EQ(KERecordGetSize(h, 0, &size), -8);
    KObjectFree(h);

    // A record with other strip dimensions saves, but does not read back.
    ASSERT_EQ(KERecordCreate(640, 480, 0, &h), 0);
    AppendFeature(h, 128, 32, 0);
    AppendFeature(h, 32, 16, 0);
    Bytes wide = Save(h);
    EXPECT_EQ(wide.size(), 16u + 4 + 4096 + 4 + 512);
    // The writer takes any dimensions that fit the size field, while the reader accepts only the
    // expected ones, so a successful save does not promise a readable record.
    EXPECT_EQ(KERecordValidateMemory(wide.data(), wide.size()), -13);
    KObjectFree(h);
    KErrorClear();
}

// Every reader refuses the same forged or truncated stored forms with the same
// code and message; each case sits in a block of exactly its length, so a read
// past it would be caught by the address sanitizer.
TEST(KERecord, ForgedAndTruncatedStoredForms) {
    // Edit runs first and Length then cuts the result. Code is what the full readers return, and
    // CheckCode what the in-place calls return; the two differ where the signature, version and
    // minimum length are good but later content is not.
    struct Case {
        const char *Name;
        size_t Length;                 // bytes kept of the edited form (0 for all)
        void (*Edit)(Bytes &);
        KResult Code;
        const wchar_t *Message;        // null: the code's default message
        KResult CheckCode;             // KERecordCheck and the in-place getters
        KInt32 Features;               // on success
    };
    // Some cases isolate one check. Swapped dimensions of 32 x 64 still make 2048 bytes, so only
    // the dimension check can refuse them. The forged size 0xFFFF x 0xFFFF asks for 4294836225
    // bytes and must fail on the length. A header size of 20 makes the reader skip four extra
    // bytes before the first feature.
    const Case cases[] = {
        {"valid", 0, [](Bytes &) {}, 0, nullptr, 0, 2},
        {"empty", 0, [](Bytes &b) { b.clear(); }, -15, nullptr, -15, 0},
        {"two bytes", 2, [](Bytes &) {}, -15, nullptr, -15, 0},
        {"signature", 0, [](Bytes &b) { b[2] = 'X'; }, -13, L"Invalid KERecord signature", -13, 0},
        {"short header", 15, [](Bytes &) {}, -15, nullptr, -15, 0},
        {"major version 2", 0, [](Bytes &b) { b[3] = 0x20; }, -13, L"Incompatible KERecord major version", -13, 0},
        {"minor version 15", 0, [](Bytes &b) { b[3] = 0x1F; }, 0, nullptr, 0, 2},
        {"header size 15", 0, [](Bytes &b) { b[6] = 15; }, -13,
         L"KERecord stored header size is less than minimal possible value", 0, 0},
        {"header past the end", 0, [](Bytes &b) { b[6] = 200, b.resize(100); }, -15, nullptr, 0, 0},
        {"eye position 3", 0, [](Bytes &b) { b[11] = 3; }, -13, L"Invalid eye position stored in KERecord", 0, 0},
        {"one feature", 0, [](Bytes &b) { b[15] = 1; }, -13, nullptr, 0, 0},
        {"no features", 16, [](Bytes &b) { b[15] = 0; }, 0, nullptr, 0, 0},
        {"header size 20", 0, [](Bytes &b) { b[6] = 20, b.insert(b.begin() + 16, 4, 0xEE); }, 0, nullptr, 0, 2},
        {"stored size not checked", 0, [](Bytes &b) { b[4] = b[5] = 0; }, 0, nullptr, 0, 2},
        {"cut in a feature header", 18, [](Bytes &) {}, -15, nullptr, 0, 0},
        {"cut in feature data", 100, [](Bytes &) {}, -15, nullptr, 0, 0},
        {"one byte short", 2327, [](Bytes &) {}, -15, nullptr, 0, 0},
        {"forged feature size", 0, [](Bytes &b) { b[16] = b[17] = b[18] = b[19] = 0xFF; }, -15, nullptr, 0, 0},
        {"second feature past the end", 0, [](Bytes &b) { b[2069] = 0x7F; }, -15, nullptr, 0, 0},
        {"swapped dimensions", 0, [](Bytes &b) { b[16] = 32, b[18] = 64; }, -13, nullptr, 0, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.Name);
        Bytes edited = StoredRecord();
        c.Edit(edited);
        if (c.Length) edited.resize(c.Length);
        // An exact-size heap block (a non-null one even when empty).
        std::vector<KByte> block(edited.size() + (edited.empty() ? 1 : 0));
        std::copy(edited.begin(), edited.end(), block.begin());
        const KByte *data = block.data();
        const size_t length = edited.size();
        const std::wstring message = c.Message ? c.Message : DefaultMessage(c.Code);

        // A marker value that is no real object: on failure it must come back unchanged, which
        // shows that the call did not touch the output.
        HKObject h = reinterpret_cast<HKObject>(1);
        EXPECT_EQ(KERecordCreateFromMemory(data, length, 0, nullptr, &h), c.Code);
        if (c.Code < 0) {
            EXPECT_EQ(LastMessage(), message);
            EXPECT_EQ(h, reinterpret_cast<HKObject>(1));
        } else {
            EXPECT_EQ(AsRecord(h)->Features.Count, c.Features);
            KObjectFree(h);
        }
        EXPECT_EQ(KERecordValidateMemory(data, length), c.Code);

        HKObject reusable = MakeRecord(KER_FLAG_RELOADABLE | KER_FLAG_FEATURES_IN_BUFFER);
        EXPECT_EQ(KERecordLoad(reusable, data, length, 0, nullptr), c.Code);
        if (c.Code < 0) {
            EXPECT_EQ(LastMessage(), message);
        }
        // A record left partly refilled by a failed load reloads cleanly.
        ASSERT_EQ(KERecordLoad(reusable, StoredRecord().data(), StoredRecord().size(), 0, nullptr), 0);
        KObjectFree(reusable);

        KUInt16 width = 0;
        EXPECT_EQ(KERecordCheck(data, length, nullptr, nullptr), c.CheckCode);
        EXPECT_EQ(KERecordGetWidthMem(data, length, &width), c.CheckCode);
        if (c.CheckCode < 0) {
            // The in-place calls give the default text even where the full readers name the fault,
            // as in the signature case, so c.Message is not used here.
            EXPECT_EQ(LastMessage(), DefaultMessage(c.CheckCode));
        }
    }
    KErrorClear();
}

TEST(KTemplates, LibraryInfo) {
    ktest::ExpectLibraryInfo(KTemplatesGetInfoW, KTemplatesGetInfoA,
                             {L"Vantorix Biometric Templates 3.1", L"Vantorix Biometrics", 3, 1, 1, 0});

    wchar_t name[32] = {};
    // No buffer length is passed, so the array must hold the name and its terminator; "KERecord"
    // needs 9 of the 32 characters.
    KTypeGetNameW(KERecordTypeOf(), name);
    EXPECT_STREQ(name, L"KERecord");
    KErrorClear();
}

}  // namespace
