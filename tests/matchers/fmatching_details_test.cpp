// Finger matching details: creation limits, reset and copies, and the stored
// forms against byte counts and layouts written out by hand, with forged
// records refused.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "KFMatchingDetails.h"
#include "KMemory.h"
#include "KMemoryStream.h"

namespace {

using Bytes = std::vector<KByte>;

// Copies the saved bytes into a vector and frees the buffer, which the save hands over to its
// caller. If a refused save leaves buffer null, size is ignored and the result is empty.
Bytes SaveDetails(const KFMatchingDetails *p, KResult expected = 0) {
    void *buffer = nullptr;
    KSizeType size = 0;
    EXPECT_EQ(KFMatchingDetailsSaveToMemory(p, &buffer, &size), expected);
    Bytes bytes(static_cast<const KByte *>(buffer), static_cast<const KByte *>(buffer) + (buffer ? size : 0));
    KFree(buffer);
    return bytes;
}

// Spells out a record without help from the writer under test. Numbers go in low byte first,
// negative ones in two's complement: i32(300) appends 2C 01 00 00 and i16(-5) appends FB FF.
struct Builder {
    Bytes b;
    Builder &u8(int v) { b.push_back(static_cast<KByte>(v)); return *this; }
    Builder &i16(int v) { return u8(v & 0xFF).u8((v >> 8) & 0xFF); }
    Builder &i32(long v) { return i16(static_cast<int>(v & 0xFFFF)).i16(static_cast<int>((v >> 16) & 0xFFFF)); }
    // An entry without pairs (count -1) of a finger record.
    Builder &emptyEntry() { return i16(0).i16(0).u8(0).i16(0).i16(0).i16(-1).i32(-1).i32(-1); }
};

TEST(FingerMatchingDetails, CreationAndReset) {
    KFMatchingDetails *p = nullptr;
    // The six numbers after the kind belong to the six entries, and -1 leaves an entry without a
    // pair array. Room for pairs is not the same as pairs held, hence a count of -1 beside a
    // non-null array.
    ASSERT_EQ(KFMatchingDetailsCreate(KFalse, 30, -1, -1, -1, -1, -1, &p), 0);
    EXPECT_EQ(p->Score, 0);
    EXPECT_NE(p->Entries[0].MatedMinutiae, nullptr);
    EXPECT_EQ(p->Entries[0].MatedMinutiaCount, -1);
    for (int k = 1; k < 6; ++k) EXPECT_EQ(p->Entries[k].MatedMinutiae, nullptr);
    for (const KFMatchingDetailsEntry &e : p->Entries) EXPECT_EQ(e.Score, -1);
    p->Score = 9;
    p->Entries[0].MatedMinutiaCount = 2;
    // Reset puts the score and pair count back to their initial values but keeps the pair array.
    EXPECT_EQ(KFMatchingDetailsReset(p), 0);
    EXPECT_EQ(p->Score, 0);
    EXPECT_EQ(p->Entries[0].MatedMinutiaCount, -1);
    EXPECT_NE(p->Entries[0].MatedMinutiae, nullptr);
    KFMatchingDetailsFree(p);

    // A non-null start value that is never followed, so the null check below proves that a refused
    // creation clears the output pointer.
    KFMatchingDetails *q = reinterpret_cast<KFMatchingDetails *>(&p);
    EXPECT_EQ(KFMatchingDetailsCreate(KFalse, 256, -1, -1, -1, -1, -1, &q), -12);
    EXPECT_EQ(q, nullptr);
    EXPECT_EQ(KFMatchingDetailsCreate(KTrue, 65535, -2, -1, -1, -1, -1, &q), -12);
    ASSERT_EQ(KFMatchingDetailsCreate(KTrue, 65535, -1, -1, -1, -1, -1, &q), 0);
    KFMatchingDetailsFree(q);
    EXPECT_EQ(KFMatchingDetailsCreate(KFalse, 0, 0, 0, 0, 0, 0, nullptr), -11);

    KfsMatchingDetails *t = nullptr;
    KFMatchingDetails *scratch = nullptr;
    EXPECT_EQ(KfsMatchingDetailsCreate(KFalse, 256, &scratch, &t), -12);
    // scratch receives a second, separate details object of the same kind, so both have to be
    // freed.
    ASSERT_EQ(KfsMatchingDetailsCreate(KTrue, 3, &scratch, &t), 0);
    ASSERT_NE(scratch, nullptr);
    EXPECT_EQ(scratch->IsPalm, 1);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(t->Entries[i].MatchedIndex, -1);
    KFMatchingDetailsFree(scratch);
    KfsMatchingDetailsFree(t);
}

TEST(FingerMatchingDetails, StoredFormsByHand) {
    KFMatchingDetails *p = nullptr;
    ASSERT_EQ(KFMatchingDetailsCreate(KFalse, 5, -1, -1, -1, -1, -1, &p), 0);
    // Version, palm byte and a four-byte score make 6 bytes, then each entry without pairs takes
    // 19: 120 in all.
    EXPECT_EQ(SaveDetails(p).size(), 6u + 6 * 19);
    p->Score = 300;
    KFMatchingDetailsEntry &e = p->Entries[0];
    e.CenterX = 100, e.CenterY = 200, e.Rotation = 7, e.TranslationX = -5, e.TranslationY = 6;
    e.MatedMinutiaCount = 3;
    e.MatedMinutiae[0] = {1, 2}, e.MatedMinutiae[1] = {3, 4}, e.MatedMinutiae[2] = {254, 0};
    e.Score = 80, e.ConsistentPairCount = 2;
    Builder expected;
    // Entry 0 grows by two bytes per pair, 19 + 3 x 2 = 25, which brings the record to 126 bytes.
    expected.u8(3).u8(0).i32(300).i16(100).i16(200).u8(7).i16(-5).i16(6).i16(3);
    expected.u8(1).u8(2).u8(3).u8(4).u8(254).u8(0).i32(80).i32(2);
    for (int k = 1; k < 6; ++k) expected.emptyEntry();
    const Bytes bytes = SaveDetails(p);
    EXPECT_EQ(bytes, expected.b);
    EXPECT_EQ(bytes.size(), 6u + 25 + 5 * 19);

    KFMatchingDetails *back = nullptr;
    ASSERT_EQ(KFMatchingDetailsCreateFromMemory(bytes.data(), static_cast<KSizeType>(bytes.size()), &back), 0);
    EXPECT_EQ(back->Entries[0].MatedMinutiae[2].ProbeIndex, 254);
    EXPECT_EQ(back->Entries[0].TranslationX, -5);
    EXPECT_EQ(SaveDetails(back), bytes);

    // A copy into details created for the same probe; an entry copy.
    KFMatchingDetails *copy = nullptr;
    ASSERT_EQ(KFMatchingDetailsCreate(KFalse, 5, -1, -1, -1, -1, -1, &copy), 0);
    ASSERT_EQ(KFMatchingDetailsCopy(copy, back), 0);
    EXPECT_EQ(SaveDetails(copy), bytes);
    KFMatchingDetailsEntry entry{};
    // The entry copy allocates its own pair array, so it is freed on its own; a shared array would
    // be freed twice, again with back.
    ASSERT_EQ(KFMatchingDetailsEntryCopy(&entry, &back->Entries[0]), 0);
    EXPECT_NE(entry.MatedMinutiae, back->Entries[0].MatedMinutiae);
    EXPECT_EQ(entry.MatedMinutiae[1].GalleryIndex, 4);
    KFree(entry.MatedMinutiae);

    // Out-of-range values stop the writer after what came before.
    e.CenterX = 2048;
    void *buffer = nullptr;
    KSizeType size = 0;
    HKStream stream = nullptr;
    ASSERT_EQ(KMemoryStreamCreate(&stream), 0);
    EXPECT_EQ(KFMatchingDetailsWrite(p, stream), -10);
    ASSERT_EQ(KMemoryStreamDetachBuffer(stream, &buffer, &size), 0);
    // Only version, palm byte and score got out, because the centre is the first field of entry 0.
    EXPECT_EQ(size, 6u);
    KFree(buffer);
    KObjectFree(stream);
    // The centre is made valid again, so index 255 is the sole reason for the next refusal.
    e.CenterX = 0;
    e.MatedMinutiae[0].GalleryIndex = 255;
    SaveDetails(p, -10);

    // A version-1 record: no alignment, no palm byte.
    Builder v1;
    v1.u8(1).i32(5);
    // Entry k gets score k, so a wrong entry size shows up as a wrong score: entry 3 must read
    // back as 3. The absent alignment fields must read as 0.
    for (int k = 0; k < 6; ++k) v1.i16(-1).i32(k).i32(-1);
    KFMatchingDetails *old = nullptr;
    ASSERT_EQ(KFMatchingDetailsCreateFromMemory(v1.b.data(), static_cast<KSizeType>(v1.b.size()), &old), 0);
    EXPECT_EQ(old->IsPalm, 0);
    EXPECT_EQ(old->Entries[3].Score, 3);
    EXPECT_EQ(old->Entries[3].CenterX, 0);

    // Palm entry with three pairs: 9 + 4 + 12 + 8 bytes.
    KFMatchingDetails *palm = nullptr;
    ASSERT_EQ(KFMatchingDetailsCreate(KTrue, 3, -1, -1, -1, -1, -1, &palm), 0);
    palm->Entries[0].MatedMinutiaCount = 3;
    // Palm entries store the count in four bytes instead of two, so an empty one takes 21. The
    // total is 144.
    EXPECT_EQ(SaveDetails(palm).size(), 6u + 33 + 5 * 21);

    KFMatchingDetailsFree(p);
    KFMatchingDetailsFree(back);
    KFMatchingDetailsFree(copy);
    KFMatchingDetailsFree(old);
    KFMatchingDetailsFree(palm);
}

TEST(FingerMatchingDetails, ForgedRecordsAreRefused) {
    // Builds a record whose first entry holds count pairs, each with the given probe index and
    // gallery index 0; the other five are empty. Only version 3 gets a palm byte.
    auto record = [](int version, int palm, int count, int index) {
        Builder b;
        b.u8(version);
        if (version == 3) b.u8(palm);
        b.i32(1).i16(0).i16(0).u8(0).i16(0).i16(0);
        if (palm) b.i32(count); else b.i16(count);
        for (int i = 0; i < (count > 0 ? count : 0); ++i) {
            if (palm) b.i16(index).i16(0); else b.u8(index).u8(0);
        }
        b.i32(0).i32(0);
        for (int k = 1; k < 6; ++k) {
            b.i16(0).i16(0).u8(0).i16(0).i16(0);
            if (palm) b.i32(-1); else b.i16(-1);
            b.i32(-1).i32(-1);
        }
        return b.b;
    };
    // The patched cases rely on the version 3 layout, with the score in bytes 2 to 5 and the
    // centre's X in 6 and 7. 0x80 in byte 5 sets the score's sign bit, and 00 08 reads as 0x0800 =
    // 2048. Bad values give -13, a record that ends too soon -15.
    struct Case {
        const char *name;
        Bytes bytes;
        KResult code;
    } cases[] = {
        {"fine", record(3, 0, 1, 3), 0},
        {"version 0", record(0, 0, 1, 3), -13},
        {"version 4", record(4, 0, 1, 3), -13},
        {"palm byte 2", record(3, 2, 1, 3), -13},
        {"finger index 255", record(3, 0, 1, 255), -13},
        {"palm index 65535", record(3, 1, 1, 65535), -13},
        {"finger count 256", record(3, 0, 256, 1), -13},
        {"count -2", record(3, 0, -2, 1), -13},
        {"truncated", [&] { Bytes b = record(3, 0, 1, 3); b.pop_back(); return b; }(), -15},
        {"negative score", [&] { Bytes b = record(3, 0, 1, 3); b[5] = 0x80; return b; }(), -13},
        {"centre 2048", [&] { Bytes b = record(3, 0, 1, 3); b[6] = 0x00; b[7] = 0x08; return b; }(), -13},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // A marker address, never followed: a refused record must leave the output pointer as it
        // was.
        KFMatchingDetails *p = reinterpret_cast<KFMatchingDetails *>(1);
        KFMatchingDetails *before = p;
        // A fresh copy holds just the record's bytes, so the byte popped in the truncated case
        // does not linger in spare capacity behind the data.
        std::vector<KByte> exact(c.bytes);
        EXPECT_EQ(KFMatchingDetailsCreateFromMemory(exact.data(), static_cast<KSizeType>(exact.size()), &p), c.code);
        if (c.code == 0) KFMatchingDetailsFree(p);
        else EXPECT_EQ(p, before);
    }
}

TEST(FingerMatchingDetails, TemplateDetails) {
    KfsMatchingDetails *t = nullptr;
    ASSERT_EQ(KfsMatchingDetailsCreate(KFalse, 0, nullptr, &t), 0);
    void *buffer = nullptr;
    KSizeType size = 0;
    ASSERT_EQ(KfsMatchingDetailsSaveToMemory(t, &buffer, &size), 0);
    EXPECT_EQ(size, 7u);
    KFree(buffer);
    KfsMatchingDetailsFree(t);

    ASSERT_EQ(KfsMatchingDetailsCreate(KFalse, 2, nullptr, &t), 0);
    t->Score = 40;
    t->Entries[0] = {40, 3, nullptr};
    ASSERT_EQ(KFMatchingDetailsCreate(KFalse, -1, -1, -1, -1, -1, -1, &t->Entries[0].Details), 0);
    ASSERT_EQ(KfsMatchingDetailsSaveToMemory(t, &buffer, &size), 0);
    // A 7-byte header, entry 0 with 7 bytes plus 120 of nested details, and entry 1 with 7 bytes
    // because it has no details.
    EXPECT_EQ(size, 7u + 7 + 120 + 7);
    KfsMatchingDetails *back = nullptr;
    ASSERT_EQ(KfsMatchingDetailsCreateFromMemory(buffer, size, &back), 0);
    EXPECT_EQ(back->Entries[0].MatchedIndex, 3);
    ASSERT_NE(back->Entries[0].Details, nullptr);
    EXPECT_EQ(back->Entries[1].Details, nullptr);
    KfsMatchingDetailsFree(back);
    // Palm details inside finger template details.
    Bytes forged(static_cast<KByte *>(buffer), static_cast<KByte *>(buffer) + size);
    // The nested details start at offset 14, after the header and entry 0's own 7 bytes, so offset
    // 15 is their palm byte.
    forged[7 + 7 + 1] = 1;
    EXPECT_EQ(KfsMatchingDetailsCreateFromMemory(forged.data(), static_cast<KSizeType>(forged.size()), &back), -13);
    // The same mismatch made in memory is refused by the writer, with -10 where the reader gives
    // -13.
    t->Entries[0].Details->IsPalm = 1;
    KFree(buffer);
    EXPECT_EQ(KfsMatchingDetailsSaveToMemory(t, &buffer, &size), -10);
    KfsMatchingDetailsFree(t);
}

}  // namespace
