// Stored forms of the finger record: the block-orientation code, version 3,
// version 2 and the legacy form against byte layouts written out here by
// hand, round trips with every optional part present and absent, the read
// flags, the read-in-place getters, and forged or truncated records read
// from exact-size heap blocks.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <vector>

#include "KFRecord.h"
#include "KMemory.h"
#include "finger_fixtures.hpp"
#include "last_error.hpp"

namespace {

using Bytes = std::vector<KByte>;
using ktest::AsFRecord;
using ktest::Minutia;
using ktest::NewFingerRecord;
using ktest::Sub;
using ktest::SubHandle;

// Little-endian byte layouts written by hand.
struct Layout {
    // Holds the bytes written so far. Each call appends and returns the layout itself, so a whole
    // record can be laid out as one chain in stored order.
    Bytes b;
    Layout &u8(unsigned v) {
        // The cast keeps the low eight bits, so u8(0x158) would append 0x58. A value too large for
        // its field is cut without any message.
        b.push_back(static_cast<KByte>(v));
        return *this;
    }
    Layout &u16(unsigned v) { return u8(v & 0xFF).u8(v >> 8 & 0xFF); }
    Layout &u32(unsigned long v) { return u16(v & 0xFFFF).u16(v >> 16 & 0xFFFF); }
    // Stops at the terminating zero and does not write it, so "KFR" takes three bytes and the
    // version byte follows directly.
    Layout &text(const char *s) {
        while (*s) u8(static_cast<unsigned char>(*s++));
        return *this;
    }
};

// Lets a unique_ptr own a record handle. std::unique_ptr does not call its deleter on a null
// pointer, so a Record that holds nothing after a refused read can be destroyed like any other.
struct RecordFree {
    void operator()(KObjectHeader_ *h) const { KObjectFree(h); }
};
using Record = std::unique_ptr<KObjectHeader_, RecordFree>;

// Reads a record and checks the result code in one step. The handle starts out null, so a refused
// read gives back an empty Record when the library leaves the handle alone. Callers that go on to
// use the record test it first.
Record Read(const Bytes &bytes, KUInt32 flags = 0, KResult expected = 0, KFRecordInfo *pInfo = nullptr) {
    // An exact-size heap copy, so the sanitizer build sees any over-read.
    std::unique_ptr<KByte[]> exact(new KByte[bytes.size() ? bytes.size() : 1]);
    // An empty vector may return a null data(), and memcpy must not be given one even for zero
    // bytes. That is why the heap block has at least one byte and the copy is skipped.
    if (!bytes.empty()) std::memcpy(exact.get(), bytes.data(), bytes.size());
    HKObject h = nullptr;
    // The defer flag is masked out so that a malformed minutia fails here, in the call whose code
    // is checked, and not at a later use. Tests of deferred decoding therefore call
    // KFRecordCreateFromMemory themselves.
    EXPECT_EQ(KFRecordCreateFromMemory(exact.get(), bytes.size(), flags & ~KFR_READ_DEFER_DECODING, pInfo, &h),
              expected);
    return Record(h);
}

// Asks for the size, then writes into a buffer of exactly that size and expects the same count
// back, so every save made through here also checks KFRecordGetSize. When a failure is expected
// the size call must report it, and the result is empty.
Bytes Save(HKObject h, KUInt32 flags, KResult expected = 0) {
    KUInt32 size = 0;
    EXPECT_EQ(KFRecordGetSize(h, flags, &size), expected);
    if (expected < 0) return {};
    Bytes bytes(size);
    KUInt32 written = 0;
    EXPECT_EQ(KFRecordSaveToMemory(h, bytes.data(), bytes.size(), flags, &written), 0);
    EXPECT_EQ(written, size);
    return bytes;
}

// Appends straight to the record's list, past any check a library call would make, which lets
// tests build records with too many points or points outside the image. A failed ASSERT leaves
// only this helper; the calling test goes on.
void AddCore(HKObject h, KFCore c) {
    KList &l = AsFRecord(h)->Cores;
    ASSERT_EQ(K_LIST_ENSURE_CAPACITY(l, sizeof c, l.Count + 1), 0);
    // The capacity must be ensured before this line, because the store goes to the slot at the old
    // Count and only then raises it.
    K_LIST_ITEMS(l, KFCore)[l.Count++] = c;
}
void AddDelta(HKObject h, KFDelta d) {
    KList &l = AsFRecord(h)->Deltas;
    ASSERT_EQ(K_LIST_ENSURE_CAPACITY(l, sizeof d, l.Count + 1), 0);
    K_LIST_ITEMS(l, KFDelta)[l.Count++] = d;
}
void AddDoubleCore(HKObject h, KFDoubleCore d) {
    KList &l = AsFRecord(h)->DoubleCores;
    ASSERT_EQ(K_LIST_ENSURE_CAPACITY(l, sizeof d, l.Count + 1), 0);
    K_LIST_ITEMS(l, KFDoubleCore)[l.Count++] = d;
}
// Replaces the grid with a copy of the cells, one byte per cell, so cells must hold w * hgt bytes.
// The sizes are set here without being compared with the length of cells.
void SetGrid(HKObject h, int w, int hgt, const Bytes &cells) {
    KFRecord *r = AsFRecord(h);
    void *block = nullptr;
    // The block comes from KAlloc because the old one is released with KFree and a later call
    // would release this one the same way. Allocating before freeing leaves the old grid in place
    // if the allocation fails.
    ASSERT_EQ(KAlloc(static_cast<KSizeType>(cells.size()), &block), 0);
    std::memcpy(block, cells.data(), cells.size());
    KFree(r->BlockOrientations);
    r->BlockOrientations = static_cast<KByte *>(block);
    r->BoWidth = w;
    r->BoHeight = hgt;
}

// The small record laid out by hand below: 100 x 100 pixels at 500 ppi,
// position 3, pattern class 1, quality 80, qualities in the format, one
// minutia and one point of each kind.
Record SmallRecord() {
    Record r(NewFingerRecord(0, false, 100));
    HKObject h = r.get();
    EXPECT_EQ(KFRecordSetPosition(h, 3), 0);
    EXPECT_EQ(KFRecordSetPatternClass(h, 1), 0);
    EXPECT_EQ(KFRecordSetQuality(h, 80), 0);
    EXPECT_EQ(KFRecordSetMinutiaFormat(h, kfmfHasQuality), 0);
    KFMinutia m = Minutia(10, 20, 30, kfmtEnd, 50);
    EXPECT_EQ(KFSubRecordAddMinutia(SubHandle(h), &m), 0);
    AddCore(h, KFCore{5, 6, 7});
    // Only the middle angle is absent (-1). The presence bits and the 255 filler then differ
    // between neighbouring angles, so a form that mixed up their order would show it.
    AddDelta(h, KFDelta{8, 9, 1, -1, 3});
    AddDoubleCore(h, KFDoubleCore{11, 12});
    return r;
}

// Sizes add up to the stored total: header 32, block header 12, minutia 8, core 8, delta 8, double
// core 4, together 72. The parts start at offsets 0, 32, 44, 52, 60 and 68. The forged records
// patch these bytes by offset, so any change of layout here must be carried over there.
Bytes SmallV3() {
    Layout l;
    l.text("KFR").u8(0x30).u32(72).u16(32).u8(0).u8(3).u16(100).u16(100).u16(500).u16(500);
    l.u8(1).u8(80).u8(255).u8(0).u16(0).u8(1).u8(0).u8(1).u8(1).u8(1).u8(0);
    // The block size of 20 counts its own 12-byte header plus one 8-byte minutia. The count of
    // minutiae is at offset 38 and the length of the ridge counts, zero here, at offset 40.
    l.u32(20).u8(12).u8(255).u16(1).u32(0);                     // main block header
    // The minutia type sits above the coordinate in the X word, from bit 14 up: 10 | 1 << 14 is X
    // 10 with type 1. Curvature and G are 255 because the format declares qualities only.
    l.u16(10 | 1 << 14).u16(20).u8(30).u8(50).u8(255).u8(255);  // the minutia
    // Bit 15 of the X word says that the core has an angle, so 0x8005 is X 5 with an angle. The
    // three bytes after the angle are padding and must be zero.
    l.u16(0x8005).u16(6).u8(7).u8(0).u8(0).u8(0);               // core with angle
    l.u16(0x8008).u16(0x8009).u8(1).u8(255).u8(3).u8(0);        // delta, Angle2 absent
    l.u16(11).u16(12);                                          // double core
    return l.b;
}

// The total of 57 is a 22-byte header, the format byte, 8 bytes for the main block, 3 for ridge
// counts, 6 for the core, 9 for the delta, 6 for the double core and 2 for the grid length. The
// main block starts at offset 23, cores at 34, deltas at 40, double cores at 49 and the grid
// length at 55; forged records rely on these offsets.
Bytes SmallV2() {
    Layout l;
    // One byte holds the impression type in its high four bits and the pattern class in its low
    // four: 0x01 is impression 0, class 1.
    l.text("KFR").u8(0x23).u16(57).u8(22).u16(100).u16(100).u16(500).u16(500).u8(3).u8(0x01).u8(80).u8(255);
    l.u16(0).u8(0);                                                          // product type, sub-record flags
    l.u8(1);                                                                 // minutia format
    // A point is packed into 32 bits: X from bit 21, Y from bit 10, two bits from bit 8 for the
    // type, and the angle in the low byte. D is the stored size of one minutia, here 4 bytes for
    // the word and 1 for the quality.
    l.u8(255).u8(1).u8(5).u32(30u | 1u << 8 | 20u << 10 | 10u << 21).u8(50);  // main block: quality, n, D, minutia
    l.u8(0).u16(0);                                                          // ridge-counts type, R
    l.u8(1).u8(4).u32(5u << 21 | 6u << 10 | 1u << 8 | 7u);                   // cores
    // The low bits of the word tell which angles are present: 1 for the first and 4 for the third.
    // The second is absent, so bit 2 is clear and its byte is 255. The size of 7 is the word plus
    // three angle bytes.
    l.u8(1).u8(7).u32(8u << 21 | 9u << 10 | 4u | 1u).u8(1).u8(255).u8(3);    // deltas
    l.u8(1).u8(4).u32(11u << 21 | 12u << 10);                                // double cores
    l.u16(0);                                                                // no grid
    return l.b;
}

// The legacy form of the small record: origin (5, 6); angles in 240ths.
Bytes SmallLegacy() {
    Layout l;
    // Taken as one little-endian value the origin bytes are 0x805806: X + 2048 in the upper twelve
    // bits, 0x805, and Y + 2048 in the lower twelve, 0x806. An origin of (0, 0) is therefore
    // stored as 00 08 80.
    l.u8(2).u8(255).u8(0x06).u8(0x58).u8(0x80).u16(1);
    // Coordinates are relative to the origin: 10 - 5 = 5 and 20 - 6 = 14. The angle 30 of 256
    // becomes 30 * 240 / 256 = 28.1, stored as 28; reading back gives 28 * 256 / 240 = 29.9, which
    // rounds to 30 again.
    l.u32(5u << 21 | 14u << 10 | 1u << 8 | 28u);
    // Points of every kind share one list after a count byte, told apart by the two bits at bit 8:
    // 1 core, 3 delta, 2 double core. The low byte holds one angle, 255 for none. The delta's
    // angles are not carried over, which is why it reads back with Angle1 of -1.
    l.u8(3).u32(0u << 21 | 0u << 10 | 1u << 8 | 7u).u32(3u << 21 | 3u << 10 | 3u << 8 | 255u);
    l.u32(6u << 21 | 6u << 10 | 2u << 8 | 255u);
    return l.b;
}

// A code opens with width - 1 and height - 1. 0x80 + k repeats the last cell k + 1 times, so 36
// cells of 5 become 5, 0x9F (32 more) and 0x82 (3 more). 0xA1 is followed by four differences, one
// per four bits, each stored plus 8 and taken modulo 120: from 118 to 1 is +3, stored as 0xB.
// Three differences would save nothing, so 10, 12, 14, 16 stays literal.
TEST(BlockOrientationCode, ExamplesEncodeAndDecodeBack) {
    struct Case {
        int w, h;
        Bytes cells, code;
    } cases[] = {
        {3, 2, Bytes(6, 255), {2, 1, 0xE0}},
        {4, 1, {10, 10, 10, 10}, {3, 0, 0x0A, 0x82}},
        {5, 1, {10, 12, 14, 16, 18}, {4, 0, 0x0A, 0xA1, 0xAA, 0xAA}},
        {4, 1, {10, 12, 14, 16}, {3, 0, 10, 12, 14, 16}},
        {3, 1, {10, 255, 10}, {2, 0, 10, 126, 10}},
        {5, 1, {10, 255, 255, 255, 10}, {4, 0, 10, 0xC2, 10}},
        {2, 2, {10, 255, 10, 10}, {1, 1, 10, 0xC0, 10, 10}},
        {5, 1, {118, 1, 4, 7, 10}, {4, 0, 118, 0xA1, 0xBB, 0xBB}},
        {1, 1, {200}, {0, 0, 127}},
        {36, 1, Bytes(36, 5), {35, 0, 5, 0x9F, 0x82}},
        {7, 1, {10, 14, 18, 22, 26, 10, 10}, {6, 0, 10, 0xA1, 0xCC, 0xCC, 10, 10}},
        {2, 40, [] { Bytes b(80, 255); b[0] = 3; b[79] = 4; return b; }(), {1, 39, 3, 0xFF, 0xE6, 126, 4}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.w * 1000 + c.cells[0]);
        // The longest code is one byte per cell plus the two size bytes, so this buffer is enough
        // for any grid, even one with no runs at all.
        Bytes code(c.cells.size() + 2);
        KUInt16 length = 0;
        ASSERT_EQ(KFRecordEncodeBlockOrientations(c.w, c.h, c.cells.data(), code.data(), &length), 0);
        code.resize(length);
        EXPECT_EQ(code, c.code);
        // The decoder takes its grid size as arguments, so the two leading size bytes are cut off
        // before the call.
        Bytes tail(code.begin() + 2, code.end());
        Bytes matrix(c.cells.size());
        size_t used = 0;
        ASSERT_EQ(KFRecordDecodeBlockOrientations(tail.data(), tail.size(), c.w, c.h, matrix.data(), &used), 0);
        EXPECT_EQ(used, tail.size());
        Bytes expected = c.cells;
        // Values from 120 to 254 are not kept: they come back as 127, as 200 does in the table.
        // 255, the empty cell, survives unchanged.
        for (KByte &v : expected)
            if (v >= 120 && v != 255) v = 127;
        EXPECT_EQ(matrix, expected);
        // With no matrix to fill, the decoder only walks the code, and it must consume the same
        // number of bytes as when it writes cells.
        ASSERT_EQ(KFRecordDecodeBlockOrientations(tail.data(), tail.size(), c.w, c.h, nullptr, &used), 0);
        EXPECT_EQ(used, tail.size());
    }
}

// Two kinds of failure are kept apart: -13 when a run would cross the end of its row, -15 when the
// bytes run out before the grid is full or in the middle of a run. Repeats and differences must
// end within their row, while the skips for empty cells may go past it.
TEST(BlockOrientationCode, DecoderRefusesRunsPastTheRowAndShortCodes) {
    struct Case {
        int w, h;
        Bytes code;
        KResult expected;
    } cases[] = {
        {3, 1, {10, 0x82}, -13},              // repeat of 3 after one cell in a row of 3
        {3, 1, {0xA0, 0x88, 0xE0}, 0},        // two differences fill two cells
        {3, 1, {0xA1, 0x88, 0x88}, -13},      // four differences in a row of 3
        {128, 128, {0x9F}, -15},              // the code ends before the grid
        {4, 1, {0xA1, 0x88}, -15},            // difference bytes missing
        {2, 2, {0xFF}, 0},                    // a multi-row skip past the end just ends
        {2, 2, {0xDF}, -15},                  // a long skip wraps to the next row, then the code ends
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(static_cast<int>(c.code[0]));
        // The heap block has the exact length of the code, so a read of even one byte past it is
        // visible to a sanitizer build.
        std::unique_ptr<KByte[]> exact(new KByte[c.code.size()]);
        std::memcpy(exact.get(), c.code.data(), c.code.size());
        Bytes matrix(static_cast<size_t>(c.w * c.h));
        size_t used = 0;
        EXPECT_EQ(KFRecordDecodeBlockOrientations(exact.get(), c.code.size(), c.w, c.h, matrix.data(), &used),
                  c.expected);
    }
}

TEST(BlockOrientationCode, RandomGridsRoundTrip) {
    unsigned seed = 12345;
    // A linear congruential generator. The comma expression first advances the captured seed and
    // then returns bits 16 to 30 of the new value, so results lie in 0 to 32767. The fixed start
    // value makes each run use the same grids, which keeps a failure repeatable.
    auto next = [&seed] { return seed = seed * 1103515245u + 12345u, (seed >> 16) & 0x7FFF; };
    for (int round = 0; round < 200; ++round) {
        int w = 1 + static_cast<int>(next() % 128), h = 1 + static_cast<int>(next() % 20);
        Bytes cells(static_cast<size_t>(w * h));
        KByte value = static_cast<KByte>(next() % 120);
        for (KByte &c : cells) {
            // About three cells in ten are empty and one in ten has a value from 120 to 254. The
            // rest walk from the last valid value, which makes long difference runs likely while
            // empty cells break them up.
            unsigned r = next() % 10;
            if (r < 3) c = 255;
            else if (r == 3) c = static_cast<KByte>(120 + next() % 135);
            else c = value = static_cast<KByte>((value + 120 + next() % 17 - 8) % 120);
        }
        Bytes code(cells.size() + 2);
        KUInt16 length = 0;
        ASSERT_EQ(KFRecordEncodeBlockOrientations(w, h, cells.data(), code.data(), &length), 0);
        ASSERT_LE(length, cells.size() + 2);
        Bytes matrix(cells.size());
        size_t used = 0;
        ASSERT_EQ(KFRecordDecodeBlockOrientations(code.data() + 2, length - 2u, w, h, matrix.data(), &used), 0);
        EXPECT_EQ(used, length - 2u);
        // The expected grid is folded in place after decoding; the encoder has already read the
        // cells, so changing them now is harmless to the test.
        for (KByte &c : cells)
            if (c >= 120 && c != 255) c = 127;
        ASSERT_EQ(matrix, cells);
    }
}

// Checks writer and reader separately against the hand-made bytes. A round trip alone would pass
// if both sides shared the same mistake.
TEST(FingerRecordForms, HandLaidLayoutsWriteAndRead) {
    Record smallRecord = SmallRecord();
    EXPECT_EQ(Save(smallRecord.get(), KFR_SAVE_VERSION(3)), SmallV3());
    // Without a version flag a finger record is saved as version 2; a palm record saved with flags
    // 0 comes out as version 3.
    EXPECT_EQ(Save(smallRecord.get(), 0), SmallV2());
    KUInt32 size = 0;
    Bytes legacy(64);
    ASSERT_EQ(KFRecordSaveLegacy(smallRecord.get(), legacy.data(), legacy.size(), 0, &size), 0);
    legacy.resize(size);
    EXPECT_EQ(legacy, SmallLegacy());

    for (const Bytes &bytes : {SmallV3(), SmallV2()}) {
        KFRecordInfo info{};
        Record r = Read(bytes, 0, 0, &info);
        ASSERT_TRUE(r);
        EXPECT_EQ(info.Size, bytes.size());
        KFRecord *p = AsFRecord(r.get());
        EXPECT_EQ(p->Width, 100);
        EXPECT_EQ(p->Position, 3);
        EXPECT_EQ(p->PatternClass, 1);
        EXPECT_EQ(p->Quality, 80);
        EXPECT_EQ(p->MinutiaFormat, kfmfHasQuality);
        ASSERT_EQ(p->SubRecords[0].Minutiae.Count, 1);
        EXPECT_TRUE(ktest::SameMinutia(K_LIST_ITEMS(p->SubRecords[0].Minutiae, KFMinutia)[0],
                                       Minutia(10, 20, 30, kfmtEnd, 50)));
        ASSERT_EQ(p->Cores.Count, 1);
        EXPECT_EQ(K_LIST_ITEMS(p->Cores, KFCore)[0].Angle, 7);
        ASSERT_EQ(p->Deltas.Count, 1);
        const KFDelta d = K_LIST_ITEMS(p->Deltas, KFDelta)[0];
        EXPECT_EQ(d.X, 8);
        EXPECT_EQ(d.Angle1, 1);
        // The absent angle is stored as 255 in both forms and must come back as -1, not as the
        // angle 255.
        EXPECT_EQ(d.Angle2, -1);
        EXPECT_EQ(d.Angle3, 3);
        ASSERT_EQ(p->DoubleCores.Count, 1);
        EXPECT_EQ(K_LIST_ITEMS(p->DoubleCores, KFDoubleCore)[0].Y, 12);
    }

    KFRecordInfo info{};
    Record r = Read(SmallLegacy(), 0, 0, &info);
    ASSERT_TRUE(r);
    // The legacy form carries no version byte and is reported as major version 1.
    EXPECT_EQ(info.MajorVersion, 1);
    EXPECT_EQ(info.Size, SmallLegacy().size());
    KFRecord *p = AsFRecord(r.get());
    // The legacy form stores no image size, so the reader derives it from the largest coordinates
    // plus one: the double core at X 11 gives width 12, and the minutia at Y 20 gives height 21.
    EXPECT_EQ(p->Width, 12);
    EXPECT_EQ(p->Height, 21);
    EXPECT_EQ(p->HorzResolution, 500);
    const KFMinutia m = K_LIST_ITEMS(p->SubRecords[0].Minutiae, KFMinutia)[0];
    EXPECT_EQ(m.X, 10);
    EXPECT_EQ(m.Y, 20);
    EXPECT_EQ(m.Angle, 30);
    // The quality of 50 is not stored in the legacy form, so it reads back as 0.
    EXPECT_EQ(m.Quality, 0);
    EXPECT_EQ(K_LIST_ITEMS(p->Cores, KFCore)[0].Angle, 7);
    EXPECT_EQ(K_LIST_ITEMS(p->Deltas, KFDelta)[0].Angle1, -1);

    // An empty record in the legacy form.
    Record empty(NewFingerRecord());
    ASSERT_EQ(KFRecordSaveLegacy(empty.get(), legacy.data(), 64, 0, &size), 0);
    EXPECT_EQ(Bytes(legacy.begin(), legacy.begin() + size), (Bytes{0, 255, 0x00, 0x08, 0x80, 0, 0}));
}

// A record with every optional part: five optional sub-records, eight
// neighbours with indexes and ridge counts, all minutia bytes, points, grid.
Record RichRecord(bool palm) {
    Record r(NewFingerRecord(0, palm, 800));
    HKObject h = r.get();
    EXPECT_EQ(KFRecordSetCbeffProductType(h, 256), 0);
    // The flags are written straight into the field. They go with the non-zero product type set
    // just before: a stored record that has flags but no product type is refused.
    AsFRecord(h)->SubRecordFlags = 31;
    EXPECT_EQ(KFRecordSetMinutiaFormat(h, 7), 0);
    EXPECT_EQ(KFRecordSetRidgeCountsType(h, kfrctEightNeighborsWithIndexes), 0);
    // Sub-record s gets 12 + s minutiae, so the counts run from 12 to 17 and a block assigned to
    // the wrong sub-record changes a count. Other tests rely on the 12 of the main one and the 17
    // of the last.
    for (int s = 0; s < KFR_SUB_RECORD_COUNT; ++s)
        for (int i = 0; i < 12 + s; ++i) {
            // The modulo applies before the offset is added, so X stays within 40 to 739 and Y
            // within 60 to 759, inside the 800-pixel image. Minutia 3 gets quality 21, curvature
            // 13 and G 197, which the read-flag test looks at.
            KFMinutia m = Minutia(40 + 53 * i % 700, 60 + 37 * i * (s + 1) % 700, (i * 29 + s) % 256, 1 + i % 2,
                                  (i * 7) % 101, 10 + i, 200 - i);
            EXPECT_EQ(KFSubRecordAddMinutia(SubHandle(h, s), &m), 0);
        }
    KFMinutiaNeighbor n{};
    // The neighbour is fetched first and written back with only its ridge count changed, so the
    // index found by the library stays valid.
    EXPECT_EQ(KFSubRecordGetMinutiaNeighbor(SubHandle(h), 0, 0, &n), 0);
    n.RidgeCount = 6;
    EXPECT_EQ(KFSubRecordSetMinutiaNeighbor(SubHandle(h), 0, 0, &n), 0);
    AddCore(h, KFCore{100, 120, 44});
    AddCore(h, KFCore{110, 130, -1});
    AddDelta(h, KFDelta{300, 310, 1, 2, -1});
    AddDoubleCore(h, KFDoubleCore{400, 410});
    Bytes grid(10 * 6, 255);
    // Every third cell gets a value and the two after it stay empty, so the 60 cells switch
    // between literals and skips all the way through.
    for (size_t i = 0; i < grid.size(); i += 3) grid[i] = static_cast<KByte>(i % 120);
    SetGrid(h, 10, 6, grid);
    return r;
}

// Compares a source record with one read back, in that order: only the second has its neighbours
// updated before the comparison. With grid false, the second record must have no grid at all.
void ExpectSameRecords(HKObject a, HKObject b, bool grid) {
    KFRecord *x = AsFRecord(a), *y = AsFRecord(b);
    EXPECT_EQ(x->Width, y->Width);
    EXPECT_EQ(x->Position, y->Position);
    EXPECT_EQ(x->ImpressionType, y->ImpressionType);
    EXPECT_EQ(x->SubRecordFlags, y->SubRecordFlags);
    EXPECT_EQ(x->CbeffProductType, y->CbeffProductType);
    EXPECT_EQ(x->MinutiaFormat, y->MinutiaFormat);
    EXPECT_EQ(x->RidgeCountsType, y->RidgeCountsType);
    for (int s = 0; s < KFR_SUB_RECORD_COUNT; ++s) {
        // This call also makes a record read with deferred decoding usable, so a decoding error
        // would surface here as a non-zero code.
        ASSERT_EQ(KFSubRecordUpdateNeighbors(&y->SubRecords[s]), 0);
        EXPECT_TRUE(ktest::SubRecordSnapshot(&x->SubRecords[s]) == ktest::SubRecordSnapshot(&y->SubRecords[s])) << s;
    }
    ASSERT_EQ(x->Cores.Count, y->Cores.Count);
    EXPECT_EQ(0, std::memcmp(x->Cores.Items, y->Cores.Items, sizeof(KFCore) * x->Cores.Count));
    ASSERT_EQ(x->Deltas.Count, y->Deltas.Count);
    EXPECT_EQ(0, std::memcmp(x->Deltas.Items, y->Deltas.Items, sizeof(KFDelta) * x->Deltas.Count));
    ASSERT_EQ(x->DoubleCores.Count, y->DoubleCores.Count);
    if (grid) {
        ASSERT_EQ(y->BoWidth, x->BoWidth);
        ASSERT_EQ(y->BoHeight, x->BoHeight);
        EXPECT_EQ(0, std::memcmp(x->BlockOrientations, y->BlockOrientations, static_cast<size_t>(x->BoWidth * x->BoHeight)));
    } else {
        EXPECT_EQ(y->BoWidth, 0);
    }
}

TEST(FingerRecordForms, RoundTripsWithOptionalPartsPresentAndAbsent) {
    for (KUInt32 version : {2u, 3u})
        for (bool optional : {true, false}) {
            // The label joins version and option: 21 is version 2 with the optional parts, 30 is
            // version 3 without them.
            SCOPED_TRACE(version * 10 + optional);
            Record source = RichRecord(false);
            if (!optional) {
                ASSERT_EQ(KFRecordSetCbeffProductType(source.get(), 0), 0);
                AsFRecord(source.get())->Cores.Count = 0;
                AsFRecord(source.get())->Deltas.Count = 0;
                AsFRecord(source.get())->DoubleCores.Count = 0;
                ASSERT_EQ(KFRecordSetRidgeCountsType(source.get(), kfrctNone), 0);
                ASSERT_EQ(KFRecordSetMinutiaFormat(source.get(), 0), 0);
            }
            // The grid is requested for version 2 only, so the version 3 copy is expected to come
            // back without one.
            const KUInt32 flags = KFR_SAVE_VERSION(version) | (version == 2 ? KFR_SAVE_BLOCK_ORIENTATIONS : 0);
            const Bytes bytes = Save(source.get(), flags);
            Record back = Read(bytes);
            ASSERT_TRUE(back);
            ExpectSameRecords(source.get(), back.get(), version == 2);
            // Saving the copy must give identical bytes, which also covers stored fields that the
            // comparison above does not look at.
            EXPECT_EQ(Save(back.get(), flags), bytes);
            // Deferred decoding gives the same record.
            HKObject deferred = nullptr;
            // Called directly because Read masks out the defer flag. The handle has no owner here
            // and is freed by hand; a failed ASSERT inside the comparison returns only from that
            // helper, so the free is still reached.
            ASSERT_EQ(KFRecordCreateFromMemory(bytes.data(), bytes.size(), KFR_READ_DEFER_DECODING, nullptr, &deferred), 0);
            EXPECT_FALSE(AsFRecord(deferred)->SubRecords[0].Decoded);
            ExpectSameRecords(source.get(), deferred, version == 2);
            KObjectFree(deferred);
        }
    Record palm = RichRecord(true);
    const Bytes bytes = Save(palm.get(), 0);
    // The version byte holds the major version in its high four bits and the minor in its low
    // four, so 0x30 is version 3.0.
    EXPECT_EQ(bytes[3], 0x30);
    Record back = Read(bytes);
    ASSERT_TRUE(back);
    ExpectSameRecords(palm.get(), back.get(), false);
}

TEST(FingerRecordForms, SizesFromCountsMatchWrittenRecords) {
    Record source = RichRecord(false);
    // Equal minutia counts everywhere, as the size from counts assumes.
    for (int s = 1; s < KFR_SUB_RECORD_COUNT; ++s) ASSERT_EQ(KFSubRecordClearMinutiae(SubHandle(source.get(), s)), 0);
    ASSERT_EQ(KFRecordSetCbeffProductType(source.get(), 0), 0);
    for (KInt32 version : {2, 3}) {
        const Bytes bytes = Save(source.get(), KFR_SAVE_VERSION(version));
        KUInt32 size = 0;
        ASSERT_EQ(KFRecordCalculateSizeEx(version, KFalse, 0, 7, 12, kfrctEightNeighborsWithIndexes, 2, 1, 1, 0, 0,
                                          &size),
                  0);
        EXPECT_EQ(size, bytes.size());
    }
    KUInt32 size = 0;
    // A grid with a width of 4 but a height of 0 is refused; a grid has both sizes or neither.
    EXPECT_EQ(KFRecordCalculateSizeEx(3, KFalse, 0, 0, 0, 0, 0, 0, 0, 4, 0, &size), -10);
    EXPECT_EQ(ktest::LastMessage(), L"boWidth is invalid");
    EXPECT_EQ(KFRecordCalculateSizeEx(2, KTrue, 0, 0, 0, 0, 0, 0, 0, 0, 0, &size), -10);
    EXPECT_EQ(ktest::LastMessage(), L"isPalm is invalid");
    // One past the largest finger count of 255 gives the range code -12. The grid width of 129 in
    // the next call is one past the limit of 128.
    EXPECT_EQ(KFRecordCalculateSizeEx(2, KFalse, 0, 0, 256, 0, 0, 0, 0, 0, 0, &size), -12);
    EXPECT_EQ(KFRecordCalculateSizeEx(2, KFalse, 0, 0, 0, 0, 0, 0, 0, 129, 1, &size), -12);
    EXPECT_EQ(KFRecordCalculateSizeEx(7, KFalse, 0, 0, 0, 0, 0, 0, 0, 0, 0, &size), -10);
    EXPECT_EQ(ktest::LastMessage(), L"version is invalid");
    EXPECT_EQ(KFRecordCalculateSizeLegacy(kfmfHasCurvature | kfmfHasG, 3, 1, 0, 0, 4, 3, &size), 0);
    // The terms are the 7-byte header, three minutiae of a 4-byte word and a curvature byte, three
    // G bytes, a count byte with one 4-byte point, and 14 bytes for the 4 x 3 grid: one for each
    // cell and two more. The sum is 44.
    EXPECT_EQ(size, 7u + 3 * 5 + 3 + 5 + 14);
}

TEST(FingerRecordForms, SaveChecksAndVersions) {
    Record finger(NewFingerRecord()), palm(NewFingerRecord(0, true));
    KUInt32 size = 0;
    EXPECT_EQ(KFRecordGetSize(palm.get(), KFR_SAVE_VERSION(2), &size), -7);
    EXPECT_EQ(ktest::LastMessage(), L"Can not save palmprint KFRecord in V2 format");
    EXPECT_EQ(KFRecordGetSize(finger.get(), KFR_SAVE_VERSION(4), &size), -10);
    EXPECT_EQ(ktest::LastMessage(), L"flags specifies unknown version");
    EXPECT_EQ(KFRecordGetSize(finger.get(), 0, nullptr), -11);
    EXPECT_EQ(KFRecordSaveToMemory(finger.get(), nullptr, 4, 0, &size), -11);
    // Fields are set directly to put the record in a state the save itself must refuse. Each one
    // is restored before the next check, so a failure has a single cause.
    AsFRecord(finger.get())->PatternClass = 13;
    EXPECT_EQ(KFRecordGetSize(finger.get(), 0, &size), -10);
    AsFRecord(finger.get())->PatternClass = 0;
    AsFRecord(finger.get())->CbeffProductType = 512;
    AsFRecord(finger.get())->SubRecordFlags = 7;
    EXPECT_EQ(KFRecordGetSize(finger.get(), 0, &size), -10);
    AsFRecord(finger.get())->SubRecordFlags = 0;
    // A buffer one byte short.
    ASSERT_EQ(KFRecordGetSize(finger.get(), 0, &size), 0);
    Bytes buffer(size);
    EXPECT_EQ(KFRecordSaveToMemory(finger.get(), buffer.data(), size - 1, 0, &size), -10);
    // Sixteen cores on a finger are refused; a palm takes 200.
    for (int i = 0; i < 16; ++i) AddCore(finger.get(), KFCore{1, 1, -1});
    EXPECT_EQ(KFRecordGetSize(finger.get(), KFR_SAVE_VERSION(3), &size), -10);
    // The same sixteen cores do no harm when singular points are left out, so the limit applies
    // only to what is going to be written.
    EXPECT_EQ(KFRecordGetSize(finger.get(), KFR_SAVE_NO_SINGULAR_POINTS, &size), 0);
    for (int i = 0; i < 200; ++i) AddCore(palm.get(), KFCore{static_cast<KUInt16>(i), 5, i});
    Record back = Read(Save(palm.get(), 0));
    ASSERT_TRUE(back);
    EXPECT_EQ(AsFRecord(back.get())->Cores.Count, 200);
}

// Version 2 keeps its total size in 16 bits, so a record may not exceed 65535 bytes. The record is
// filled close to that limit and the grid then takes it over.
TEST(FingerRecordForms, VersionTwoRefusesRecordsPastItsSizeField) {
    Record r(NewFingerRecord(0, false, 2000));
    HKObject h = r.get();
    ASSERT_EQ(KFRecordSetCbeffProductType(h, 256), 0);
    AsFRecord(h)->SubRecordFlags = 31;
    ASSERT_EQ(KFRecordSetMinutiaFormat(h, 7), 0);
    ASSERT_EQ(KFRecordSetRidgeCountsType(h, kfrctVariableNeighborsWithIndexes), 0);
    for (int s = 0; s < KFR_SUB_RECORD_COUNT; ++s) {
        for (int i = 0; i < 255; ++i) {
            KFMinutia m = Minutia(i * 7 % 1900, i * 13 % 1900, i);
            ASSERT_EQ(KFSubRecordAddMinutia(SubHandle(h, s), &m), 0);
        }
        // The neighbour entries are written directly, after the minutiae have been added, because
        // there is one entry for each minutia and adding could still move the list.
        KFNeighborEntry *entries = K_LIST_ITEMS(Sub(h, s)->MinutiaeNeighbors, KFNeighborEntry);
        for (int i = 0; i < 255; ++i) {
            entries[i].Count = 16;
            // Neighbours are the next sixteen minutiae, wrapping at 255: minutia 254 points to 0
            // through 15. A minutia does not point to itself, and each index stays in range.
            for (int k = 0; k < 16; ++k) entries[i].Slots[k] = KFNeighborSlot{(i + k + 1) % 255, 3};
        }
    }
    // Fifteen is the most a finger record may hold of these points; a sixteenth would be refused
    // for its count and hide the size check.
    for (int i = 0; i < 15; ++i) {
        AddCore(h, KFCore{10, 10, 1});
        AddDelta(h, KFDelta{10, 10, 1, 2, 3});
        AddDoubleCore(h, KFDoubleCore{10, 10});
    }
    // A grid of literals only: neighbouring cells half a turn apart.
    Bytes grid(128 * 128);
    // Cells next to each other in a row are 0 and 60, a step too large for a four-bit difference
    // and no repeat either. The code therefore takes a byte for each of the 16384 cells plus two,
    // 16386 bytes.
    for (size_t i = 0; i < grid.size(); ++i) grid[i] = static_cast<KByte>((i + i / 128) % 2 * 60);
    SetGrid(h, 128, 128, grid);
    KUInt32 size = 0;
    EXPECT_EQ(KFRecordGetSize(h, KFR_SAVE_VERSION(2), &size), 0);
    EXPECT_LE(size, 65535u);
    EXPECT_EQ(KFRecordGetSize(h, KFR_SAVE_VERSION(2) | KFR_SAVE_BLOCK_ORIENTATIONS, &size), -10);
    // Version 3 stores its total in 32 bits, so a record with this many parts is accepted there.
    EXPECT_EQ(KFRecordGetSize(h, KFR_SAVE_VERSION(3), &size), 0);
}

// The writer does not compare palm points with the image size, but the reader does. Such a record
// can be loaded only with the flag that turns the coordinate check off, and the coordinate then
// arrives unchanged.
TEST(FingerRecordForms, PalmPointsOutsideTheImageWriteButDoNotReadBack) {
    Record palm(NewFingerRecord(0, true, 100));
    AddCore(palm.get(), KFCore{5000, 10, -1});
    const Bytes bytes = Save(palm.get(), 0);
    ASSERT_FALSE(bytes.empty());
    Read(bytes, 0, -13);
    Record back = Read(bytes, KFR_FLAG_UNCHECKED_COORDINATES);
    ASSERT_TRUE(back);
    EXPECT_EQ(K_LIST_ITEMS(AsFRecord(back.get())->Cores, KFCore)[0].X, 5000);
}

TEST(FingerRecordForms, GettersInPlaceAcrossTheForms) {
    Layout legacy;
    // Just the seven header bytes with a minutia count of zero. With no coordinates to measure,
    // width and height are given as 1, and the quality, which this form does not store, as 255.
    legacy.u8(0).u8(77).u8(0x00).u8(0x08).u8(0x80).u16(0);
    Layout v20;
    // The shortest version 2 header, 19 bytes at minor version 0, has no product type, so that
    // getter must answer 0. 0x3C packs impression 3 and pattern class 12. The buffer ends with the
    // header although the stored total is 33: getters need the header only.
    v20.text("KFR").u8(0x20).u16(33).u8(19).u16(640).u16(480).u16(500).u16(501).u8(7).u8(0x3C).u8(60).u8(61);
    const Bytes v3 = SmallV3(), v2 = SmallV2();
    struct Row {
        const char *name;
        std::function<KResult(const Bytes &, KInt64 *)> get;
        KInt64 v2, v3, legacy, v20;
    };
    // The getters write to three different integer types. These adapters wrap each in a function
    // with a common KInt64 output, so that one table can hold them; the value starts at 0 and is
    // passed on together with the result code.
    auto u16 = [](KResult (*f)(const void *, size_t, KUInt16 *)) {
        return [f](const Bytes &b, KInt64 *out) { KUInt16 v = 0; KResult r = f(b.data(), b.size(), &v); *out = v; return r; };
    };
    auto i32 = [](KResult (*f)(const void *, size_t, KInt32 *)) {
        return [f](const Bytes &b, KInt64 *out) { KInt32 v = 0; KResult r = f(b.data(), b.size(), &v); *out = v; return r; };
    };
    auto u8 = [](KResult (*f)(const void *, size_t, KUInt8 *)) {
        return [f](const Bytes &b, KInt64 *out) { KUInt8 v = 0; KResult r = f(b.data(), b.size(), &v); *out = v; return r; };
    };
    const Row rows[] = {
        {"width", u16(KFRecordGetWidthMem), 100, 100, 1, 640},
        {"height", u16(KFRecordGetHeightMem), 100, 100, 1, 480},
        {"horz", u16(KFRecordGetHorzResolutionMem), 500, 500, 500, 500},
        {"vert", u16(KFRecordGetVertResolutionMem), 500, 500, 500, 501},
        {"position", i32(KFRecordGetPositionMem), 3, 3, 0, 7},
        {"impression", i32(KFRecordGetImpressionTypeMem), 0, 0, 0, 3},
        {"pattern", i32(KFRecordGetPatternClassMem), 1, 1, 0, 12},
        {"quality", u8(KFRecordGetQualityMem), 80, 80, 255, 60},
        {"g", u8(KFRecordGetGMem), 255, 255, 77, 61},
        {"product", u16(KFRecordGetCbeffProductTypeMem), 0, 0, 0, 0},
    };
    // Each getter must refuse a buffer shorter than its form's header even when its own field
    // would fit: the version 3 width is at offset 12, yet 31 bytes of that 32-byte header give
    // -15. The version 2 sample is likewise cut at 21 of 22 bytes.
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        KInt64 value = -1;
        ASSERT_EQ(row.get(v2, &value), 0);
        EXPECT_EQ(value, row.v2);
        ASSERT_EQ(row.get(v3, &value), 0);
        EXPECT_EQ(value, row.v3);
        ASSERT_EQ(row.get(legacy.b, &value), 0);
        EXPECT_EQ(value, row.legacy);
        ASSERT_EQ(row.get(v20.b, &value), 0);
        EXPECT_EQ(value, row.v20);
        // Too short for the form's header.
        for (const Bytes &shortBuffer : {Bytes{'K', 'F'}, Bytes(v3.begin(), v3.begin() + 18),
                                         Bytes(v3.begin(), v3.begin() + 31), Bytes(v2.begin(), v2.begin() + 21)})
            EXPECT_EQ(row.get(shortBuffer, &value), -15);
        Bytes badMajor = v3;
        badMajor[3] = 0x40;
        EXPECT_EQ(row.get(badMajor, &value), -13);
        EXPECT_EQ(ktest::LastMessage(), L"Invalid KFRecord major version");
    }
    KUInt16 value = 0;
    EXPECT_EQ(KFRecordGetWidthMem(v3.data(), v3.size(), nullptr), -11);
    EXPECT_EQ(ktest::LastMessage(), L"pValue is NULL");
    EXPECT_EQ(KFRecordGetWidthMem(nullptr, 40, &value), -11);
    KUInt8 major = 0, minor = 0;
    EXPECT_EQ(KFRecordCheck(legacy.b.data(), legacy.b.size(), &major, &minor), 0);
    EXPECT_EQ(major, 1);
    Bytes v35 = v3;
    // A higher minor version with the same layout is accepted and reported as it is; only the
    // major version decides whether a record can be read.
    v35[3] = 0x35;
    EXPECT_EQ(KFRecordCheck(v35.data(), v35.size(), &major, &minor), 0);
    EXPECT_EQ(minor, 5);
    KFRecordInfo info{};
    ASSERT_TRUE(Read(v35, 0, 0, &info));
    EXPECT_EQ(info.MinorVersion, 5);
    Bytes bit4 = legacy.b;
    // Bytes that do not begin with "KFR" are taken as the legacy form, whose first byte holds
    // flags. Bit 4 is not one of them, so both the check and the full read refuse it.
    bit4[0] = 0x10;
    EXPECT_EQ(KFRecordCheck(bit4.data(), bit4.size(), nullptr, nullptr), -13);
    Read(bit4, 0, -13);
}

TEST(FingerRecordForms, ReadFlags) {
    Record source = RichRecord(false);
    for (KUInt32 version : {2u, 3u}) {
        SCOPED_TRACE(version);
        const Bytes bytes = Save(source.get(), KFR_SAVE_VERSION(version) | KFR_SAVE_BLOCK_ORIENTATIONS);
        Record dropped = Read(bytes, KFR_READ_DROP_QUALITIES | KFR_READ_DROP_G);
        ASSERT_TRUE(dropped);
        KFRecord *p = AsFRecord(dropped.get());
        // Only the curvature bit is left of the format value 7. The dropped fields return to their
        // defaults, quality 0 and G 255, while curvature 13 of minutia 3 shows that the remaining
        // bytes are still taken from the right place.
        EXPECT_EQ(p->MinutiaFormat, kfmfHasCurvature);
        const KFMinutia m = K_LIST_ITEMS(p->SubRecords[0].Minutiae, KFMinutia)[3];
        EXPECT_EQ(m.Quality, 0);
        EXPECT_EQ(m.G, 255);
        EXPECT_EQ(m.Curvature, 13);

        Record noPoints = Read(bytes, KFR_READ_SKIP_SINGULAR_POINTS | KFR_READ_SKIP_BLOCK_ORIENTATIONS);
        ASSERT_TRUE(noPoints);
        EXPECT_EQ(AsFRecord(noPoints.get())->Cores.Count, 0);
        EXPECT_EQ(AsFRecord(noPoints.get())->BoWidth, 0);
        // The last sub-record keeps its 17 minutiae, so skipping points and grid does not disturb
        // what is read of the blocks.
        EXPECT_EQ(AsFRecord(noPoints.get())->SubRecords[5].Minutiae.Count, 17);

        Record onlyMain = Read(bytes, KFR_READ_DROP_OPTIONAL_SUB_RECORDS | KFR_READ_SKIP_SINGULAR_POINTS);
        ASSERT_TRUE(onlyMain);
        EXPECT_EQ(AsFRecord(onlyMain.get())->SubRecordFlags, 0);
        EXPECT_EQ(AsFRecord(onlyMain.get())->SubRecords[1].Minutiae.Count, 0);
        EXPECT_EQ(AsFRecord(onlyMain.get())->SubRecords[0].Minutiae.Count, 12);

        Record noCounts = Read(bytes, KFR_READ_IGNORE_RIDGE_COUNTS);
        ASSERT_TRUE(noCounts);
        EXPECT_EQ(AsFRecord(noCounts.get())->SubRecords[0].NeighborType, kfrctNone);
    }
    // Deferred decoding: a bad minutia shows only at first use, and again
    // at the next use.
    Bytes bytes = SmallV3();
    // Offset 47 is the high byte of the Y word: 32 for the record header, 12 for the block header
    // and 3 into the minutia. Bit 6 of that byte is bit 14 of the word.
    bytes[32 + 12 + 3] |= 0x40;  // the minutia's Y word gets bit 14
    HKObject h = nullptr;
    ASSERT_EQ(KFRecordCreateFromMemory(bytes.data(), bytes.size(), KFR_READ_DEFER_DECODING, nullptr, &h), 0);
    KInt32 count = 0;
    EXPECT_EQ(KFSubRecordGetMinutiaCount(SubHandle(h), &count), -13);
    // The first failure must not mark the sub-record as decoded, or this second call would report
    // success on a broken record.
    EXPECT_EQ(KFSubRecordGetMinutiaCount(SubHandle(h), &count), -13);
    HKObject clone = nullptr;
    EXPECT_EQ(KFRecordClone(h, &clone), -13);
    KObjectFree(h);
    Read(bytes, 0, -13);
}

TEST(FingerRecordForms, LoadReplacesAndFailedReadsLeaveAResetRecord) {
    // A record made without the matching-form flag cannot be loaded again. The call gives -7 and
    // leaves the contents as they were, here the width of 500.
    Record fixed(NewFingerRecord());
    const Bytes v3 = SmallV3();
    EXPECT_EQ(KFRecordLoad(fixed.get(), v3.data(), v3.size(), 0, nullptr), -7);
    EXPECT_EQ(AsFRecord(fixed.get())->Width, 500);
    Record reusable(NewFingerRecord(KFR_FLAG_MATCHING_FORM));
    Record rich = RichRecord(false);
    const Bytes big = Save(rich.get(), KFR_SAVE_BLOCK_ORIENTATIONS);
    // A large and a small record take turns in the same object. Sub-record flags, grid and points
    // of the large one must be gone after the small one, and three rounds also cover storage that
    // is already in use.
    for (int round = 0; round < 3; ++round) {
        ASSERT_EQ(KFRecordLoad(reusable.get(), big.data(), big.size(), 0, nullptr), 0);
        EXPECT_EQ(AsFRecord(reusable.get())->SubRecordFlags, 31);
        EXPECT_EQ(AsFRecord(reusable.get())->BoWidth, 10);
        ASSERT_EQ(KFRecordLoad(reusable.get(), v3.data(), v3.size(), 0, nullptr), 0);
        EXPECT_EQ(AsFRecord(reusable.get())->SubRecordFlags, 0);
        EXPECT_EQ(AsFRecord(reusable.get())->BoWidth, 0);
        EXPECT_EQ(AsFRecord(reusable.get())->Cores.Count, 1);
    }
    // Cut at 40 of 72 bytes. The failed load does not bring back the earlier contents: the record
    // is left reset, with width 1 and empty lists, so a caller must not expect the old data after
    // an error.
    EXPECT_EQ(KFRecordLoad(reusable.get(), v3.data(), 40, 0, nullptr), -15);
    KFRecord *p = AsFRecord(reusable.get());
    EXPECT_EQ(p->Width, 1);
    EXPECT_EQ(p->Cores.Count, 0);
    EXPECT_EQ(p->SubRecords[0].Minutiae.Count, 0);
    EXPECT_EQ(KFRecordValidate(v3.data(), v3.size()), 0);
    EXPECT_EQ(KFRecordValidate(v3.data(), 40), -15);
    EXPECT_EQ(KFRecordValidate(nullptr, 40), -11);
}

// Forged records: each row changes the hand-laid bytes and names the code
// and message the reader must give.
TEST(FingerRecordForms, ForgedRecordsAreRefused) {
    struct Case {
        const char *name;
        Bytes bytes;
        // -15 means that the buffer ends too early, -13 that the stored values are invalid or
        // contradict each other. In version 3 a total of 73 in a 72-byte buffer gives -15, while a
        // block size of 255 inside a record of 72 gives -13. The legacy form stores no total, so
        // too large a count there gives -15.
        KResult code;
        const wchar_t *message;
    };
    // Takes the bytes by value, so every row starts from an intact record, and calls can be nested
    // to change two places. The offset is not checked and must lie within the layout.
    auto with = [](Bytes b, size_t at, std::initializer_list<KByte> values) {
        for (KByte v : values) b[at++] = v;
        return b;
    };
    const Bytes v3 = SmallV3(), v2 = SmallV2(), legacy = SmallLegacy();
    const Case cases[] = {
        {"v3 header size 31", with(v3, 8, {31, 0}), -13, L"KFRecord stored header size is less than minimal possible value"},
        {"v3 header past buffer", with(v3, 8, {200, 0}), -15, nullptr},
        {"v3 impression 16", with(v3, 10, {16}), -13, nullptr},
        {"v3 position 11", with(v3, 11, {11}), -13, nullptr},
        {"v3 width 0", with(v3, 12, {0, 0}), -13, nullptr},
        {"v3 pattern 13", with(v3, 20, {13}), -13, nullptr},
        {"v3 flags without product", with(v3, 23, {1}), -13, nullptr},
        {"v3 16 cores", with(v3, 28, {16}), -13, L"Finger KFRecord has more than KFR_MAX_FINGER_CORE_COUNT cores"},
        {"v3 16 deltas", with(v3, 29, {16}), -13, L"Finger KFRecord has more than KFR_MAX_FINGER_DELTA_COUNT deltas"},
        {"v3 reserved", with(v3, 31, {1}), -13, nullptr},
        {"v3 total below minimum", with(v3, 4, {40, 0, 0, 0}), -13, L"KFRecord stored size is less than expected"},
        {"v3 total past buffer", with(v3, 4, {73, 0, 0, 0}), -15, nullptr},
        {"v3 huge total", with(v3, 4, {0xFF, 0xFF, 0xFF, 0xFF}), -15, nullptr},
        {"v3 block past record", with(v3, 32, {0xFF, 0, 0, 0}), -13, L"Invalid stored KFRecord size: no space for KFSubRecord"},
        {"v3 block header 11", with(v3, 36, {11}), -13, L"KFSubRecord stored header size is less than minimal possible value"},
        {"v3 256 finger minutiae", with(v3, 38, {0, 1}), -13, L"Finger KFSubRecord has more than KFR_MAX_FINGER_MINUTIA_COUNT minutiae"},
        {"v3 minutiae past block", with(v3, 38, {2, 0}), -13, L"Invalid stored KFSubRecord size: no space for minutiae"},
        {"v3 ridge counts past block", with(v3, 40, {1, 0, 0, 0}), -13, L"Invalid stored KFSubRecord size: no space for ridge counts"},
        {"v3 core angle flag clear", with(v3, 52, {0x05, 0x00}), -13, nullptr},
        {"v3 core padding", with(v3, 57, {1}), -13, nullptr},
        {"v3 core outside image", with(v3, 52, {0xFF, 0x87}), -13, nullptr},
        {"v3 delta Y bit 14", with(v3, 62, {0x09, 0xC0}), -13, nullptr},
        {"v3 double core flag", with(v3, 68, {11, 0x40}), -13, nullptr},
        {"v3 G without its format bit", with(v3, 51, {101}), -13, nullptr},
        {"v2 header size 18", with(v2, 6, {18}), -13, L"KFRecord stored header size is less than minimal possible value"},
        {"v2 header 21 at minor 1", with(with(v2, 3, {0x21}), 6, {21}), -13, L"KFRecord stored header size is less than needed for V2.1"},
        {"v2 total below minimum", with(v2, 4, {30, 0}), -13, L"KFRecord stored size is less than expected"},
        {"v2 total past buffer", with(v2, 4, {58, 0}), -15, nullptr},
        {"v2 impression 10", with(v2, 16, {0xA1}), -13, nullptr},
        {"v2 minutia size 4", with(v2, 25, {4}), -13, L"KFRecord stored minutia size is less than expected"},
        {"v2 minutiae past record", with(v2, 24, {9}), -13, L"Invalid stored KFRecord size: no space for minutiae"},
        {"v2 ridge counts past record", with(v2, 32, {40, 0}), -13, L"Invalid stored KFRecord size: no space for ridge counts"},
        {"v2 core size 3", with(v2, 35, {3}), -13, L"KFRecord stored core size is less than expected"},
        {"v2 cores past record", with(v2, 34, {15}), -13, L"Invalid stored KFRecord size: no space for cores"},
        {"v2 delta size 6", with(v2, 41, {6}), -13, L"KFRecord stored delta size is less than expected"},
        {"v2 double core size 3", with(v2, 50, {3}), -13, L"KFRecord stored double core size is less than expected"},
        {"v2 grid length 1", with(v2, 55, {1, 0}), -13, nullptr},
        {"v2 grid past record", with(v2, 55, {9, 0}), -13, L"Invalid stored KFRecord size: no space for BO"},
        {"v2 minutia type 3", with(v2, 27, {0x03}), -13, nullptr},
        {"legacy flags 16", with(legacy, 0, {16}), -13, nullptr},
        {"legacy minutiae past buffer", with(legacy, 5, {7, 0}), -15, nullptr},
        {"legacy angle 240", with(legacy, 7, {240}), -13, nullptr},
        {"legacy type 3", with(legacy, 8, {0x3B}), -13, nullptr},
        {"legacy point angle 240", with(legacy, 12, {240}), -13, nullptr},
        {"legacy points past buffer", with(legacy, 11, {4}), -15, nullptr},
        {"legacy grid missing", with(legacy, 0, {6}), -15, nullptr},
        {"KFR major 4", with(v3, 3, {0x40}), -13, L"Invalid KFRecord major version"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Record r = Read(c.bytes, 0, c.code);
        EXPECT_FALSE(r);
        // Rows with no message check the code only. The message is read right after the failed
        // call, before another library call can replace it.
        if (c.message) {
            EXPECT_EQ(ktest::LastMessage(), c.message);
        }
    }
    // Every prefix of every form is refused or read soundly, never over-read.
    Record rich = RichRecord(false);
    for (const Bytes &whole : {Save(rich.get(), KFR_SAVE_BLOCK_ORIENTATIONS), Save(rich.get(), KFR_SAVE_VERSION(3)), legacy}) {
        for (size_t n = 0; n < whole.size(); ++n) {
            // Each prefix gets its own block of exact size, with one byte allocated for the empty
            // prefix. No proper prefix of these records may be accepted, and the handle must stay
            // null.
            std::unique_ptr<KByte[]> exact(new KByte[n ? n : 1]);
            std::memcpy(exact.get(), whole.data(), n);
            HKObject h = nullptr;
            KResult result = KFRecordCreateFromMemory(exact.get(), n, 0, nullptr, &h);
            EXPECT_TRUE(result == -15 || result == -13) << n << " " << result;
            EXPECT_EQ(h, nullptr);
        }
    }
}

TEST(FingerRecordForms, LegacyReaderKeepsTheFirst255AndMapsGBytes) {
    Layout l;
    const int stored = 300;
    // Flag value 8 announces one G byte for each minutia, stored together after the last minutia
    // word and not beside each one.
    l.u8(8).u8(9).u8(0x00).u8(0x08).u8(0x80).u16(stored);
    for (int i = 0; i < stored; ++i) {
        // Every seventh minutia lies beyond 2047 (dropped); the rest are kept.
        unsigned x = i % 7 == 3 ? 2047u : static_cast<unsigned>(i), y = 5;
        l.u32(x << 21 | y << 10 | 1u << 8 | static_cast<unsigned>(i % 240));
    }
    Layout shifted;  // origin X + 1, so X' 2047 lands at 2048
    // The copy is taken before any G bytes exist, then its origin is patched from X 0 to X 1
    // (bytes 00 18 80). A stored 2047 becomes 2048 and is dropped, while the other minutiae simply
    // move by one.
    shifted.b = l.b;
    shifted.b[2] = 0x00;
    shifted.b[3] = 0x18;
    shifted.b[4] = 0x80;
    for (int i = 0; i < stored; ++i) shifted.u8(static_cast<unsigned>(i % 256));
    Record r = Read(shifted.b);
    ASSERT_TRUE(r);
    KFRecord *p = AsFRecord(r.get());
    // Of the 300 stored, 43 are dropped and 257 remain. Dropped ones do not count towards the
    // limit of 255, so the last minutia kept is number 296 and the final two valid ones are left
    // out.
    ASSERT_EQ(p->SubRecords[0].Minutiae.Count, 255);
    const KFMinutia *m = K_LIST_ITEMS(p->SubRecords[0].Minutiae, KFMinutia);
    int kept = 0;
    for (int i = 0; i < stored && kept < 255; ++i) {
        if (i % 7 == 3) continue;
        EXPECT_EQ(m[kept].X, i + 1);
        // G belongs to the stored position, not to the kept one: after number 3 is dropped, the
        // fourth kept minutia is number 4 and must have G 4. A reader that took the G bytes in the
        // order of kept minutiae would fail from there on.
        EXPECT_EQ(m[kept].G, i % 256) << i;
        ++kept;
    }
    EXPECT_EQ(p->MinutiaFormat, kfmfHasG);
}

}  // namespace
