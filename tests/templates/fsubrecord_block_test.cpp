// Stored sub-record blocks: sizes, round trips through the version-2 and
// version-3 writers, readers and decoding for every ridge-counts type, the
// ridge-count nibbles, and malformed blocks.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "KCore.h"
#include "KFRecord.h"
#include "KFSubRecordBlock.hpp"
#include "finger_fixtures.hpp"
#include "last_error.hpp"

namespace {

using Vantor::Internal::KByteReader;
using Vantor::Internal::KByteWriter;
using Vantor::Internal::KFBlockSize;
using ktest::AsFRecord;
using ktest::IsFailure;
using ktest::Minutia;
using ktest::NewFingerRecord;
using ktest::Sub;
using ktest::SubHandle;
using Bytes = std::vector<uint8_t>;

// Builds an entry with `count` neighbours for the size calculations. The size of a
// variable-neighbour list depends on each entry's own count, so these need real entries. Unused
// slots hold -1 for no neighbour and 255 for an unknown ridge count.
KFNeighborEntry EntryWithCount(int count) {
    KFNeighborEntry e{};
    e.Count = count;
    for (auto &slot : e.Slots) slot = {-1, 255};
    for (int s = 0; s < count; ++s) e.Slots[s] = {s, 1};
    return e;
}

// Checks the ridge-count sizes for every layout, then the whole version-3 block built from them.
// Four neighbours take 2 bytes per minutia as nibbles, so three minutiae need 6 bytes, padded to 8
// in version 3. Palms use a full byte per count, 12 in all. Indexes add 1 byte per neighbour for
// fingers and 2 for palms.
TEST(FingerBlockSizes, RidgeCountSizes) {
    using namespace Vantor::Internal;
    std::vector<KFNeighborEntry> three(5, EntryWithCount(3));
    struct Case {
        KInt32 n, type;
        // Expected bytes: version 2 without padding, version 3 for fingers rounded up to a
        // multiple of four, and the wide palm layout. Two variable entries of three neighbours
        // take 2 * 7 = 14 bytes, padded to 16.
        KInt64 v2, v3Finger, v3Palm;
    } cases[] = {
        {3, kfrctEightNeighbors, 12, 12, 24},
        {5, kfrctEightNeighbors, 20, 20, 40},
        {3, kfrctFourNeighbors, 6, 8, 12},
        {3, kfrctFourNeighborsWithIndexes, 18, 20, 36},
        {3, kfrctEightNeighborsWithIndexes, 36, 36, 72},
        {2, kfrctVariableNeighborsWithIndexes, 14, 16, 28},  // 1 + 6 and 2 + 12 per entry of 3
        {1, kfrctVariableNeighborsWithIndexes, 7, 8, 16},
        {3, kfrctNone, 0, 0, 0},
        {-1, kfrctEightNeighbors, 0, 0, 0},
        {0, kfrctEightNeighbors, 0, 0, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.n) + " of " + std::to_string(c.type));
        EXPECT_EQ(KFSubRecordGetRidgeCountsSize(c.n, c.type, three.data(), false), c.v2);
        EXPECT_EQ(KFSubRecordGetRidgeCountsSize(c.n, c.type, three.data(), true), c.v3Finger);
        EXPECT_EQ(KFSubRecordGetWideRidgeCountsSize(c.n, c.type, three.data()), c.v3Palm);
        // A count of -1 gives a ridge-count size of 0, but there is no block to measure for it.
        // For the rest, a block is a 12-byte header, 8 bytes per minutia and the ridge counts:
        // three finger minutiae with four neighbours give 12 + 24 + 8 = 44.
        if (c.n >= 0) {
            KFBlockSize finger = KFSubRecordGetSizeV3(false, c.n, c.type, three.data());
            EXPECT_EQ(finger.RidgeCountsSize, c.v3Finger);
            EXPECT_EQ(finger.Size, 12 + 8 * c.n + c.v3Finger);
            EXPECT_EQ(KFSubRecordGetSizeV3(true, c.n, c.type, three.data()).Size, 12 + 8 * c.n + c.v3Palm);
        }
    }
}

// A record holding `n` minutiae in the given sub-record with neighbours of
// `type` and ridge counts 0..20 and 255 spread over the slots.
HKObject Source(bool palm, KInt32 type, int n = 12, int sub = KFR_SUB_RECORD, KInt32 format = 7) {
    HKObject h = NewFingerRecord(0, palm, 1000);
    EXPECT_EQ(KFRecordSetMinutiaFormat(h, format), 0);
    // Variable neighbours are made in two steps. The neighbours are first found as eight with
    // indexes, and the list is converted at the end, after the ridge counts have been written into
    // the slots.
    EXPECT_EQ(KFRecordSetRidgeCountsType(h, type == kfrctVariableNeighborsWithIndexes ? kfrctEightNeighborsWithIndexes
                                                                                     : type),
              0);
    for (int i = 0; i < n; ++i) {
        // The multipliers scatter the values but keep them in range: X 100 to 299, Y 120 to 289,
        // type 1 to 3 and quality 0 to 100.
        KFMinutia m = Minutia(100 + (i * 37) % 200, 120 + (i * 53) % 170, (i * 71) % 256, 1 + i % 3,
                              (i * 13) % 101, (i * 29) % 256, (i * 31) % 256);
        EXPECT_EQ(KFSubRecordAddMinutia(SubHandle(h, sub), &m), 0);
    }
    KFNeighborEntry *e = K_LIST_ITEMS(Sub(h, sub)->MinutiaeNeighbors, KFNeighborEntry);
    // Counts only slots that have a neighbour. The first 21 get their own number, the 22nd gets
    // 255 and the 23rd 0, after which the pattern repeats. That brings in counts above 14, which a
    // finger block cannot store exactly.
    int k = 0;
    for (int i = 0; i < n; ++i)
        for (auto &slot : e[i].Slots)
            if (slot.Word != -1) slot.RidgeCount = static_cast<KUInt8>(++k % 23 == 22 ? 255 : k % 23);
    if (type == kfrctVariableNeighborsWithIndexes) {
        EXPECT_EQ(KFRecordSetRidgeCountsType(h, type), 0);
    }
    // Differs from the default of 255, so a quality lost on the way through a block is noticed.
    Sub(h, sub)->Quality = 77;
    return h;
}

// An empty record set up as the stored-form readers leave it before the
// blocks: decoding context and ridge-counts type.
HKObject Reader(bool palm, int major, int minor, KInt32 storedType, KInt32 storedFormat = 7) {
    HKObject h = NewFingerRecord(0, palm, 1000);
    KFRecord *r = AsFRecord(h);
    KFDecodingContext &d = r->Decoding;
    d.MajorVersion = static_cast<KUInt8>(major);
    d.MinorVersion = static_cast<KUInt8>(minor);
    // The largest coordinates decoding accepts, one less than the size of 1000 given above.
    d.MaxX = d.MaxY = 999;
    d.StoredHasQualities = (storedFormat & 1) != 0;
    d.StoredHasCurvatures = (storedFormat & 2) != 0;
    d.StoredHasG = (storedFormat & 4) != 0;
    // A packed version-2 minutia takes 4 bytes plus one for each stored value, so format 7 needs 7
    // bytes and format 5 needs 6.
    d.MinMinutiaSizeV2 = static_cast<KUInt8>(4 + d.StoredHasQualities + d.StoredHasCurvatures + d.StoredHasG);
    // The stored type says how the bytes are laid out, the record's own type what is wanted from
    // them. Both start equal, and tests that skip the ridge counts change just one.
    d.StoredRidgeCountsType = storedType;
    r->RidgeCountsType = storedType;
    r->MinutiaFormat = storedFormat;
    return h;
}

// Writes a sub-record into a buffer of exactly the calculated size. The writer has to end at the
// last byte, so the size calculation and the writer check each other in every test that calls
// this.
Bytes WriteV3(HKObject h, int sub, KInt32 type, KInt32 format = 7) {
    const KFSubRecord *s = Sub(h, sub);
    // Impression types from 10 up belong to palms, and these get the wide ridge counts.
    bool palm = AsFRecord(h)->ImpressionType >= 10;
    KFBlockSize size = Vantor::Internal::KFSubRecordGetSizeV3(
        palm, s->Minutiae.Count, type, K_LIST_ITEMS(s->MinutiaeNeighbors, KFNeighborEntry));
    Bytes out(static_cast<size_t>(size.Size));
    KByteWriter writer(out.data(), out.size());
    EXPECT_EQ(Vantor::Internal::KFSubRecordSaveV3(s, writer, format & 1, format & 2, format & 4, type, size), 0);
    EXPECT_EQ(writer.Position(), out.size());
    return out;
}

// Reads one version-3 block into sub-record `sub` of the reader and decodes it.
KResult ReadV3(HKObject reader, const Bytes &block, int sub = KFR_SUB_RECORD) {
    // Reading and decoding are separate steps. After a successful read the sub-record is marked as
    // not decoded, and faulty contents only show up in the update call at the end. A read failure
    // is returned before the checks on a complete read.
    KByteReader in(block.data(), block.size());
    size_t used = 0;
    if (KResult r = Vantor::Internal::KFSubRecordReadV3(Sub(reader, sub), in, block.size(), used, false); r < 0)
        return r;
    EXPECT_EQ(used, block.size());
    EXPECT_FALSE(Sub(reader, sub)->Decoded);
    return KFSubRecordUpdateNeighbors(Sub(reader, sub));
}

// The ridge count a slot reads back as.
KUInt8 StoredRidgeCount(const KFNeighborSlot &slot, bool wide) {
    // An empty slot reads back as 255. A wide block keeps the count as it is, while a nibble holds
    // 0 to 14 and uses its last value for unknown, so 20 comes back as 20 on a palm but as 14 on a
    // finger.
    if (slot.Word == -1) return 255;
    if (wide) return slot.RidgeCount;
    return slot.RidgeCount == 255 ? 255 : (slot.RidgeCount > 14 ? 14 : slot.RidgeCount);
}

// Version 2 (`packedTypes`) stores minutia type 3 as 0.
void ExpectSameContent(HKObject source, int sub, HKObject reader, int readSub, bool wide, bool packedTypes = false) {
    // Compares a source with what was read back, allowing only for the losses of the stored form:
    // the ridge counts go through StoredRidgeCount and packed types lose their 3. The reader's
    // side must already be decoded.
    const KFSubRecord *a = Sub(source, sub), *b = Sub(reader, readSub);
    EXPECT_TRUE(b->Decoded);
    EXPECT_EQ(b->Quality, a->Quality);
    std::vector<KFMinutia> ma = ktest::MinutiaeOf(a), mb = ktest::MinutiaeOf(b);
    ASSERT_EQ(ma.size(), mb.size());
    for (size_t i = 0; i < ma.size(); ++i) {
        if (packedTypes && ma[i].Type == 3) ma[i].Type = 0;
        EXPECT_TRUE(ktest::SameMinutia(ma[i], mb[i])) << i;
    }
    std::vector<KFNeighborEntry> ea = ktest::EntriesOf(a), eb = ktest::EntriesOf(b);
    ASSERT_EQ(ea.size(), eb.size());
    EXPECT_EQ(b->NeighborType, a->NeighborType);
    for (size_t i = 0; i < ea.size(); ++i) {
        ASSERT_EQ(ea[i].Count, eb[i].Count) << i;
        // Only the slots within Count are compared. Words must match exactly, which holds because
        // neither record is in matching form.
        for (int s = 0; s < ea[i].Count; ++s) {
            EXPECT_EQ(ea[i].Slots[s].Word, eb[i].Slots[s].Word) << i << "/" << s;
            EXPECT_EQ(StoredRidgeCount(ea[i].Slots[s], wide), eb[i].Slots[s].RidgeCount) << i << "/" << s;
        }
    }
}

// The ridge-counts types that the round-trip and damage tests run through, the empty one included.
const KInt32 kTypes[] = {kfrctNone,
                         kfrctFourNeighbors,
                         kfrctEightNeighbors,
                         kfrctFourNeighborsWithIndexes,
                         kfrctEightNeighborsWithIndexes,
                         kfrctVariableNeighborsWithIndexes};

// Sends each type through writing, reading and decoding for both kinds of record. `palm` also
// serves as the `wide` argument, since only palm blocks keep ridge counts above 14.
TEST(FingerBlockV3, RoundTripsEveryTypeForFingersAndPalms) {
    for (bool palm : {false, true})
        for (KInt32 type : kTypes) {
            SCOPED_TRACE(std::string(palm ? "palm " : "finger ") + std::to_string(type));
            HKObject source = Source(palm, type);
            Bytes block = WriteV3(source, KFR_SUB_RECORD, type);
            HKObject reader = Reader(palm, 3, 0, type);
            ASSERT_EQ(ReadV3(reader, block), 0);
            ExpectSameContent(source, KFR_SUB_RECORD, reader, KFR_SUB_RECORD, palm);
            KObjectFree(reader);
            KObjectFree(source);
        }
}

TEST(FingerBlockV3, ReadFlagsAndUnknownTypes) {
    HKObject source = Source(false, kfrctEightNeighborsWithIndexes);
    Bytes block = WriteV3(source, KFR_SUB_RECORD, kfrctEightNeighborsWithIndexes);

    // Ignoring ridge counts: no neighbours.
    HKObject reader = Reader(false, 3, 0, kfrctEightNeighborsWithIndexes);
    // The stored type stays in the decoding context, so the layout is still known, while the
    // record itself wants no ridge counts. All twelve minutiae must load, with empty neighbour
    // entries.
    AsFRecord(reader)->Decoding.IgnoreRidgeCounts = KTrue;
    AsFRecord(reader)->RidgeCountsType = kfrctNone;
    ASSERT_EQ(ReadV3(reader, block), 0);
    EXPECT_EQ(Sub(reader)->NeighborType, kfrctNone);
    for (const KFNeighborEntry &e : ktest::EntriesOf(Sub(reader))) EXPECT_EQ(e.Count, 0);
    EXPECT_EQ(Sub(reader)->Minutiae.Count, 12);
    KObjectFree(reader);

    // A stored type this system does not know: ridge counts skipped.
    reader = Reader(false, 3, 0, 3);
    AsFRecord(reader)->RidgeCountsType = kfrctNone;
    ASSERT_EQ(ReadV3(reader, block), 0);
    EXPECT_EQ(Sub(reader)->NeighborType, kfrctNone);
    KObjectFree(reader);

    // Dropping values while reading.
    reader = Reader(false, 3, 0, kfrctEightNeighborsWithIndexes);
    AsFRecord(reader)->Decoding.DropQualities = KTrue;
    AsFRecord(reader)->Decoding.DropG = KTrue;
    ASSERT_EQ(ReadV3(reader, block), 0);
    for (const KFMinutia &m : ktest::MinutiaeOf(Sub(reader))) {
        EXPECT_EQ(m.Quality, 0);
        EXPECT_EQ(m.G, 255);
    }
    // Minutia 3 was written with curvature 87 (3 * 29), so 255 here would mean that dropping the
    // other two values had taken the curvature with them.
    EXPECT_NE(ktest::MinutiaeOf(Sub(reader))[3].Curvature, 255);
    KObjectFree(reader);

    // In matching form the stored indexes get their geometry on first use.
    reader = Reader(false, 3, 0, kfrctEightNeighborsWithIndexes);
    AsFRecord(reader)->MatchingForm = KTrue;
    ASSERT_EQ(ReadV3(reader, block), 0);
    // The source is not in matching form, so its words are bare indexes. In the reader the low 16
    // bits must equal that index and the high 16 bits hold the geometry, which must not be zero.
    const KFNeighborEntry *e = K_LIST_ITEMS(Sub(reader)->MinutiaeNeighbors, KFNeighborEntry);
    const KFNeighborEntry *original = K_LIST_ITEMS(Sub(source)->MinutiaeNeighbors, KFNeighborEntry);
    for (int s = 0; s < 8; ++s)
        if (original[0].Slots[s].Word != -1) {
            EXPECT_EQ(e[0].Slots[s].Word & 0xFFFF, original[0].Slots[s].Word);
            EXPECT_NE(e[0].Slots[s].Word >> 16, 0);
        }
    KObjectFree(reader);
    KObjectFree(source);
}

// A block may carry a longer header than the writer produces. The reader has to find the minutiae
// by the stored header size and skip the additional bytes, not assume 12.
TEST(FingerBlockV3, HeaderLongerThanWritten) {
    HKObject source = Source(false, kfrctFourNeighborsWithIndexes);
    Bytes block = WriteV3(source, KFR_SUB_RECORD, kfrctFourNeighborsWithIndexes);
    Bytes longer(block.begin(), block.begin() + 12);
    longer.insert(longer.end(), {0xAA, 0xBB, 0xCC, 0xDD});
    longer.insert(longer.end(), block.begin() + 12, block.end());
    // Four bytes were inserted, so both size fields need patching: the block size at offset 0 and
    // the header size at offset 4. Otherwise the block would be malformed instead of merely
    // longer.
    uint32_t size = static_cast<uint32_t>(longer.size());
    std::memcpy(longer.data(), &size, 4);
    longer[4] = 16;
    HKObject reader = Reader(false, 3, 0, kfrctFourNeighborsWithIndexes);
    ASSERT_EQ(ReadV3(reader, longer), 0);
    ExpectSameContent(source, KFR_SUB_RECORD, reader, KFR_SUB_RECORD, false);
    KObjectFree(reader);
    KObjectFree(source);
}

// Builds a bare 12-byte header: block size at 0, header size at 4, minutia count at 6 and
// ridge-count size at 8. The numbers are copied in the machine's own byte order. Nothing checks
// them against each other, so that the cases below can contradict themselves.
Bytes Header(uint32_t size, uint8_t headerSize, uint16_t count, uint32_t ridgeCounts) {
    Bytes b(12);
    std::memcpy(&b[0], &size, 4);
    b[4] = headerSize;
    b[5] = 50;
    std::memcpy(&b[6], &count, 2);
    std::memcpy(&b[8], &ridgeCounts, 4);
    return b;
}

// Each case breaks one rule of the header and expects the message for that rule. Where the numbers
// matter they miss by little: a block of 20 bytes, 12 for the header and 8 for one minutia, is
// offered with only 19 present.
TEST(FingerBlockV3, MalformedHeaders) {
    struct Case {
        const char *name;
        Bytes block;
        // The number of bytes handed to the reader. The block is filled with zeros up to this
        // length, so a case need only spell out its header.
        size_t total;
        const wchar_t *message;
    } cases[] = {
        {"no header", Bytes(11), 11, L"Invalid stored KFRecord size: no space for KFSubRecord header"},
        {"header 11", Header(12, 11, 0, 0), 12, L"KFSubRecord stored header size is less than minimal possible value"},
        {"size below header", Header(15, 16, 0, 0), 16, L"KFSubRecord stored size is less than expected"},
        {"size past record", Header(20, 12, 1, 0), 19, L"Invalid stored KFRecord size: no space for KFSubRecord"},
        {"256 finger minutiae", Header(12 + 2048, 12, 256, 0), 12 + 2048,
         L"Finger KFSubRecord has more than KFR_MAX_FINGER_MINUTIA_COUNT minutiae"},
        {"minutiae past block", Header(19, 12, 1, 0), 19, L"Invalid stored KFSubRecord size: no space for minutiae"},
        {"ridge counts past block", Header(20, 12, 1, 1), 20,
         L"Invalid stored KFSubRecord size: no space for ridge counts"},
    };
    for (const Case &c : cases) {
        Bytes block = c.block;
        block.resize(c.total);
        HKObject reader = Reader(false, 3, 0, kfrctNone);
        KByteReader in(block.data(), block.size());
        size_t used = 0;
        EXPECT_TRUE(IsFailure(Vantor::Internal::KFSubRecordReadV3(Sub(reader), in, c.total, used, false), -13,
                              c.message))
            << c.name;
        // A refused header leaves the sub-record marked as decoded, as before the read, so no
        // later call tries to decode a block that was never accepted.
        EXPECT_TRUE(Sub(reader)->Decoded) << c.name;
        KObjectFree(reader);
    }
    // 256 minutiae are fine on a palm.
    Bytes palmBlock = Header(12 + 2048, 12, 256, 0);
    palmBlock.resize(12 + 2048);
    HKObject reader = Reader(true, 3, 0, kfrctNone);
    ASSERT_EQ(ReadV3(reader, palmBlock), 0);
    EXPECT_EQ(Sub(reader)->Minutiae.Count, 256);
    KObjectFree(reader);
}

// Here the headers are good and the contents are not, so reading succeeds and decoding gives -13.
// Each case damages one thing in a valid block, except the curvature case, where the reader's
// format 5 does not include the curvatures that the block holds.
TEST(FingerBlockV3, MalformedContentFailsAtDecoding) {
    const int n = 12;
    HKObject six = Source(false, kfrctEightNeighborsWithIndexes, n);
    HKObject variable = Source(false, kfrctVariableNeighborsWithIndexes, n);
    Bytes sixBlock = WriteV3(six, KFR_SUB_RECORD, kfrctEightNeighborsWithIndexes);
    Bytes variableBlock = WriteV3(variable, KFR_SUB_RECORD, kfrctVariableNeighborsWithIndexes);
    // The ridge counts follow the 12-byte header and the minutiae, so with twelve minutiae they
    // start at offset 108.
    const size_t ridge = 12 + 8 * n;
    struct Case {
        const char *name;
        Bytes block;
        KInt32 type;
        KInt32 format;
    } cases[] = {
        {"index n", sixBlock, kfrctEightNeighborsWithIndexes, 7},
        {"count 17", variableBlock, kfrctVariableNeighborsWithIndexes, 7},
        {"y bits 14-15", sixBlock, kfrctEightNeighborsWithIndexes, 7},
        {"x beyond image", sixBlock, kfrctEightNeighborsWithIndexes, 7},
        {"quality 101", sixBlock, kfrctEightNeighborsWithIndexes, 7},
        {"curvature without format", sixBlock, kfrctEightNeighborsWithIndexes, 5},
        {"ridge size off", sixBlock, kfrctEightNeighborsWithIndexes, 7},
    };
    // With twelve minutiae the highest valid index is 11, so 12 names none.
    cases[0].block[ridge] = n;
    // The first ridge byte of a variable list is the entry's count, and an entry has room for 16
    // neighbours.
    cases[1].block[ridge] = 17;
    // Byte 3 of a minutia is the high byte of Y, so 0x40 sets bit 14, outside the coordinate
    // itself.
    cases[2].block[12 + 3] |= 0x40;
    cases[3].block[12 + 1] = 0x03;  // X 0x3F0 = 1008, beyond the image
    cases[3].block[12] = 0xF0;
    // Byte 5 of the first minutia is its quality, which may be 100 at most.
    cases[4].block[12 + 5] = 101;
    // Twelve minutiae with eight indexed neighbours need 12 * 12 = 144 bytes. The 92 stored here
    // still fit inside the block, so the header check passes and only decoding notices the
    // difference.
    uint32_t shorter = static_cast<uint32_t>(8 * 12 - 4);
    std::memcpy(&cases[6].block[8], &shorter, 4);
    for (Case &c : cases) {
        HKObject reader = Reader(false, 3, 0, c.type, c.format);
        KResult result = ReadV3(reader, c.block);
        EXPECT_EQ(result, -13) << c.name;
        // The sub-record stays undecoded and empty after the failure. The public call therefore
        // meets the same bad block each time and repeats the error instead of reporting zero
        // minutiae.
        EXPECT_FALSE(Sub(reader)->Decoded) << c.name;
        EXPECT_EQ(Sub(reader)->Minutiae.Count, 0) << c.name;
        // A public call reports the failure too, every time.
        KInt32 count = -1;
        EXPECT_EQ(KFSubRecordGetMinutiaCount(SubHandle(reader), &count), -13) << c.name;
        EXPECT_EQ(KFSubRecordGetMinutiaCount(SubHandle(reader), &count), -13) << c.name;
        KObjectFree(reader);
    }
    KObjectFree(six);
    KObjectFree(variable);
}

// Follows one ridge count into its nibble and back out. The four values cover a count that is cut
// to 14, the unknown one, the largest that fits exactly, and zero.
TEST(FingerBlock, RidgeCountNibbles) {
    // A count of 20 is stored as 14 and an unknown one as 15 (read as 255).
    HKObject source = Source(false, kfrctFourNeighbors, 2);
    KFNeighborEntry *e = K_LIST_ITEMS(Sub(source)->MinutiaeNeighbors, KFNeighborEntry);
    ASSERT_NE(e[0].Slots[0].Word, -1);  // the second minutia is the first's neighbour in its quarter
    // Finds the slot that holds the neighbour, since the place of its nibble depends on the slot
    // number.
    int slot = 0;
    for (int s = 0; s < 4; ++s)
        if (e[0].Slots[s].Word != -1) slot = s;
    for (KUInt8 count : {KUInt8{20}, KUInt8{255}, KUInt8{14}, KUInt8{0}}) {
        e[0].Slots[slot].RidgeCount = count;
        // Two minutiae with four nibbles each fill 4 bytes. The 8 requested leave room to spare,
        // which the writer accepts.
        Bytes out(8);
        KByteWriter writer(out.data(), out.size());
        ASSERT_EQ(Vantor::Internal::KFSubRecordWriteRidgeCounts(Sub(source), writer, kfrctFourNeighbors, 8), 0);
        // Two slots share a byte, the even one in the high half. Slot 0 is the high nibble of byte
        // 0, slot 3 the low nibble of byte 1.
        const int byte = slot / 2, nibble = slot % 2 ? out[static_cast<size_t>(byte)] & 15 : out[static_cast<size_t>(byte)] >> 4;
        EXPECT_EQ(nibble, count == 255 ? 15 : (count > 14 ? 14 : count));
        HKObject reader = Reader(false, 3, 0, kfrctFourNeighbors);
        ASSERT_EQ(ReadV3(reader, WriteV3(source, KFR_SUB_RECORD, kfrctFourNeighbors)), 0);
        EXPECT_EQ(K_LIST_ITEMS(Sub(reader)->MinutiaeNeighbors, KFNeighborEntry)[0].Slots[slot].RidgeCount,
                  count == 255 ? 255 : (count > 14 ? 14 : count));
        KObjectFree(reader);
    }
    // Too small a ridge-count size is refused by the writer.
    Bytes out(8);
    KByteWriter writer(out.data(), out.size());
    // Three bytes are one fewer than the four that these two minutiae need.
    EXPECT_EQ(Vantor::Internal::KFSubRecordWriteRidgeCounts(Sub(source), writer, kfrctFourNeighbors, 3), -10);
    KObjectFree(source);
}

// ---- version 2 -------------------------------------------------------------------

// The main block (with minutia size and ridge-counts type) or an optional one.
Bytes WriteV2(HKObject h, int sub, KInt32 type, KUInt8 minutiaSize, KInt32 format = 7) {
    const KFSubRecord *s = Sub(h, sub);
    KInt64 ridge = Vantor::Internal::KFSubRecordGetRidgeCountsSize(
        s->Minutiae.Count, type, K_LIST_ITEMS(s->MinutiaeNeighbors, KFNeighborEntry), false);
    Bytes out(4096);
    KByteWriter writer(out.data(), out.size());
    EXPECT_EQ(Vantor::Internal::KFSubRecordSaveV2(s, writer, minutiaSize, format & 1, format & 2, format & 4, type,
                                                  ridge),
              0);
    out.resize(writer.Position());
    return out;
}

// Reads and decodes version-2 blocks: the main one first, then the others.
KResult ReadV2(HKObject reader, const Bytes &blocks, const std::vector<int> &subs, size_t fixedBytes) {
    // Reads the blocks one after another from the same bytes, then decodes all of them with one
    // call on the record. The main block must come first because it carries the minutia size and
    // the ridge-counts type that the others rely on.
    KByteReader in(blocks.data(), blocks.size());
    // The count of used bytes starts with the fixed parts of all the blocks: 6 for a main block, 4
    // more for an optional one. The reader adds the minutiae and ridge counts, and the sum must
    // come to the whole input.
    size_t used = fixedBytes;
    for (int sub : subs)
        if (KResult r = Vantor::Internal::KFSubRecordReadV2(Sub(reader, sub), in, blocks.size(), used); r < 0)
            return r;
    EXPECT_EQ(used, blocks.size());
    return KFRecordUpdateSubRecords(AsFRecord(reader));
}

// Writes a main and an inverted sub-record back to back, reads both and compares each with its
// source. The second block has its own minutiae, so mixing up the two would show.
TEST(FingerBlockV2, RoundTripsEveryType) {
    for (KInt32 type : kTypes) {
        SCOPED_TRACE(type);
        HKObject source = Source(false, type, 12, KFR_SUB_RECORD);
        for (int i = 0; i < 5; ++i) {
            KFMinutia m = Minutia(300 + 9 * i, 310 - 4 * i, 20 * i, 2, 9, 8, 7);
            ASSERT_EQ(KFSubRecordAddMinutia(SubHandle(source, KFR_INVERTED_SUB_RECORD), &m), 0);
        }
        Bytes blocks = WriteV2(source, KFR_SUB_RECORD, type, 7);
        Bytes inverted = WriteV2(source, KFR_INVERTED_SUB_RECORD, type, 7);
        blocks.insert(blocks.end(), inverted.begin(), inverted.end());
        // Created without a ridge-counts type, because in version 2 the type comes from the main
        // block. The check after the read confirms that the record has taken it over.
        HKObject reader = Reader(false, 2, 3, kfrctNone);
        ASSERT_EQ(ReadV2(reader, blocks, {KFR_SUB_RECORD, KFR_INVERTED_SUB_RECORD}, 6 + 4), 0);
        EXPECT_EQ(AsFRecord(reader)->RidgeCountsType, type);
        ExpectSameContent(source, KFR_SUB_RECORD, reader, KFR_SUB_RECORD, false, true);
        ExpectSameContent(source, KFR_INVERTED_SUB_RECORD, reader, KFR_INVERTED_SUB_RECORD, false, true);
        KObjectFree(reader);
        KObjectFree(source);
    }
}

TEST(FingerBlockV2, MinutiaSizesVersionsAndTypes) {
    HKObject source = Source(false, kfrctNone, 3, KFR_SUB_RECORD, kfmfHasQuality | kfmfHasG);
    // D = 6 for qualities and G values; 5 is too small; 8 has two bytes to skip.
    Bytes small = WriteV2(source, KFR_SUB_RECORD, kfrctNone, 6, kfmfHasQuality | kfmfHasG);
    // Byte 2 of a main block, after the quality and the count, is the minutia size. Format 5 needs
    // 4 + 2 = 6 bytes, so 5 is refused.
    small[2] = 5;
    HKObject reader = Reader(false, 2, 3, kfrctNone, kfmfHasQuality | kfmfHasG);
    EXPECT_TRUE(IsFailure(ReadV2(reader, small, {KFR_SUB_RECORD}, 6), -13,
                          L"KFRecord stored minutia size is less than expected"));
    KObjectFree(reader);
    Bytes wide = WriteV2(source, KFR_SUB_RECORD, kfrctNone, 8, kfmfHasQuality | kfmfHasG);
    reader = Reader(false, 2, 3, kfrctNone, kfmfHasQuality | kfmfHasG);
    ASSERT_EQ(ReadV2(reader, wide, {KFR_SUB_RECORD}, 6), 0);
    ExpectSameContent(source, KFR_SUB_RECORD, reader, KFR_SUB_RECORD, false, true);
    KObjectFree(reader);

    // Minor 0 and 1 blocks have no quality byte.
    Bytes old(wide.begin() + 1, wide.end());
    reader = Reader(false, 2, 1, kfrctNone, kfmfHasQuality | kfmfHasG);
    ASSERT_EQ(ReadV2(reader, old, {KFR_SUB_RECORD}, 5), 0);
    EXPECT_EQ(Sub(reader)->Quality, 255);
    EXPECT_EQ(Sub(reader)->Minutiae.Count, 3);
    KObjectFree(reader);

    // Too few bytes for the minutiae or the ridge counts.
    reader = Reader(false, 2, 3, kfrctNone, kfmfHasQuality | kfmfHasG);
    // The whole block is 6 + 3 * 8 = 30 bytes. With 27 left, the minutiae no longer fit beside the
    // fixed part.
    Bytes cut(wide.begin(), wide.end() - 3);
    EXPECT_TRUE(IsFailure(ReadV2(reader, cut, {KFR_SUB_RECORD}, 6), -13,
                          L"Invalid stored KFRecord size: no space for minutiae"));
    KObjectFree(reader);
    KObjectFree(source);

    // Endings stored in an inverted sub-record read as bifurcations before 2.3.
    source = Source(false, kfrctNone, 0);
    KFMinutia ending = Minutia(200, 200, 5, kfmtEnd);
    ASSERT_EQ(KFSubRecordAddMinutia(SubHandle(source), &ending), 0);
    ASSERT_EQ(KFSubRecordAddMinutia(SubHandle(source, KFR_INVERTED_SUB_RECORD), &ending), 0);
    Bytes blocks = WriteV2(source, KFR_SUB_RECORD, kfrctNone, 7);
    Bytes inverted = WriteV2(source, KFR_INVERTED_SUB_RECORD, kfrctNone, 7);
    blocks.insert(blocks.end(), inverted.begin(), inverted.end());
    // The same bytes are read once as version 2.2 and once as 2.3, so only the minor version can
    // change the type. The main sub-record keeps its ending in both cases.
    for (int minor : {2, 3}) {
        reader = Reader(false, 2, minor, kfrctNone);
        ASSERT_EQ(ReadV2(reader, blocks, {KFR_SUB_RECORD, KFR_INVERTED_SUB_RECORD}, 10), 0);
        EXPECT_EQ(ktest::MinutiaeOf(Sub(reader))[0].Type, kfmtEnd);
        EXPECT_EQ(ktest::MinutiaeOf(Sub(reader, KFR_INVERTED_SUB_RECORD))[0].Type,
                  minor == 2 ? kfmtBifurcation : kfmtEnd);
        KObjectFree(reader);
    }
    KObjectFree(source);

    // Type 3 is written as 0 and a stored 3 is refused; X beyond 2047 cannot
    // be packed.
    source = Source(false, kfrctNone, 0);
    KFMinutia three = Minutia(10, 10, 0, 3);
    ASSERT_EQ(KFSubRecordAddMinutia(SubHandle(source), &three), 0);
    Bytes typeThree = WriteV2(source, KFR_SUB_RECORD, kfrctNone, 7);
    EXPECT_EQ((typeThree[4] >> 0) & 3, 0);  // bits 8-9 of the packed word
    // The packed word starts at byte 3, so bits 8 and 9 are the lowest two of byte 4. Setting both
    // makes a type 3 that the writer itself does not produce.
    typeThree[4] |= 3;
    reader = Reader(false, 2, 3, kfrctNone);
    EXPECT_EQ(ReadV2(reader, typeThree, {KFR_SUB_RECORD}, 6), -13);
    KObjectFree(reader);
    KObjectFree(source);
}


// ---- damaged blocks ------------------------------------------------------------

// Whatever the bytes, reading and decoding give 0 or -13 and leave a sub-record
// whose lists agree and whose neighbour indexes name its minutiae.
void ExpectSound(HKObject reader, KResult result, const std::string &what) {
    ASSERT_TRUE(result == 0 || result == -13) << what << ": " << result;
    for (const KFSubRecord &s : AsFRecord(reader)->SubRecords) {
        ASSERT_EQ(s.Minutiae.Count, s.MinutiaeNeighbors.Count) << what;
        // A sub-record whose decoding failed has no neighbours to check; its two lists need only
        // be equally long.
        if (!s.Decoded) continue;
        for (const KFNeighborEntry &e : ktest::EntriesOf(&s)) {
            ASSERT_GE(e.Count, 0) << what;
            ASSERT_LE(e.Count, 16) << what;
            // Every slot is looked at, not just those within Count, so an unused slot must hold -1
            // or at least a valid index.
            for (const KFNeighborSlot &slot : e.Slots)
                if (slot.Word != -1) {
                    // Only the low 16 bits are the index. In matching form the upper half carries
                    // geometry and would make the plain comparison fail.
                    ASSERT_LT(slot.Word & 0xFFFF, s.Minutiae.Count) << what;
                }
        }
    }
}

// Overwrites random bytes in valid blocks and requires each result to be a refusal or a consistent
// sub-record. The fixed seed makes every run use the same damage, so a failure can be repeated.
TEST(FingerBlockDamage, RandomlyDamagedBlocksAreRefusedOrSound) {
    std::mt19937 random(99);
    for (KInt32 type : kTypes)
        for (bool palm : {false, true}) {
            HKObject source = Source(palm, type, 20);
            const Bytes v3 = WriteV3(source, KFR_SUB_RECORD, type);
            for (int round = 0; round < 150; ++round) {
                Bytes block = v3;
                // One to four bytes are replaced. A byte may get its old value back or be hit
                // twice, so some rounds leave the block intact and must succeed.
                for (int flips = 1 + static_cast<int>(random() % 4); flips > 0; --flips)
                    block[random() % block.size()] = static_cast<uint8_t>(random());
                // About one block in four is also cut short, possibly to nothing, which exercises
                // the checks on the remaining space.
                if (random() % 4 == 0) block.resize(random() % block.size());
                HKObject reader = Reader(palm, 3, 0, type);
                // Matching form adds the geometry step to decoding, so both ways are tried on
                // damaged indexes.
                AsFRecord(reader)->MatchingForm = random() % 2 ? KTrue : KFalse;
                KByteReader in(block.data(), block.size());
                size_t used = 0;
                KResult result = Vantor::Internal::KFSubRecordReadV3(Sub(reader), in, block.size(), used, false);
                // Decoding only follows a successful read, as it does in normal use. A refused
                // block goes to the check with its read result.
                if (result == 0) result = KFRecordUpdateSubRecords(AsFRecord(reader));
                ASSERT_NO_FATAL_FAILURE(ExpectSound(reader, result, "v3 " + std::to_string(type)));
                KObjectFree(reader);
            }
            KObjectFree(source);
        }
    for (KInt32 type : kTypes) {
        HKObject source = Source(false, type, 20);
        const Bytes v2 = WriteV2(source, KFR_SUB_RECORD, type, 7);
        for (int round = 0; round < 150; ++round) {
            Bytes block = v2;
            for (int flips = 1 + static_cast<int>(random() % 4); flips > 0; --flips)
                block[random() % block.size()] = static_cast<uint8_t>(random());
            HKObject reader = Reader(false, 2, 3, kfrctNone);
            KByteReader in(block.data(), block.size());
            // The six fixed bytes of a main block, counted in advance as in ReadV2.
            size_t used = 6;
            KResult result = Vantor::Internal::KFSubRecordReadV2(Sub(reader), in, block.size(), used);
            if (result == 0) result = KFRecordUpdateSubRecords(AsFRecord(reader));
            // Damaged version-2 blocks may also end in -15. It is accepted here as another refusal
            // by passing it on as -13, while version 3 is allowed only 0 or -13.
            ASSERT_NO_FATAL_FAILURE(ExpectSound(reader, result == -15 ? -13 : result, "v2 " + std::to_string(type)));
            KObjectFree(reader);
        }
        KObjectFree(source);
    }
}

}  // namespace
