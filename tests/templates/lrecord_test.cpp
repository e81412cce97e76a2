// The face record: create, save, read back (copied, in place, reloaded),
// clone, the older stored forms, the read-in-place getters, and forged or
// truncated stored forms.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "KCore.h"
#include "KLRecord.h"
#include "KMemoryStream.h"
#include "fault_injection.hpp"
#include "last_error.hpp"

namespace {

using Bytes = std::vector<uint8_t>;

// The cast checks nothing, so the handle must really be a record. It lets the tests read and write
// fields directly, without going through the getters.
KLRecord *AsRecord(HKObject h) { return reinterpret_cast<KLRecord *>(h); }
// The index is not checked against Subrecords.Count; callers pass only indexes they know exist.
KByte *Block(HKObject h, int i) { return K_LIST_ITEMS(AsRecord(h)->Subrecords, KByte *)[i]; }

// Fills a record as the face extractor does: sub-record size, then blocks.
HKObject MakeRecord(int count, int size, KUInt32 flags = 0) {
    HKObject h = nullptr;
    EXPECT_EQ(KLRecordCreate(flags, &h), 0);
    KLRecord *pRecord = AsRecord(h);
    pRecord->SubrecordSize = size;
    for (int i = 0; i < count; ++i) {
        // Room for one more pointer is made before each append, since the store below writes at
        // index Count without a check of its own.
        EXPECT_EQ(K_LIST_ENSURE_CAPACITY(pRecord->Subrecords, sizeof(KByte *), pRecord->Subrecords.Count + 1), 0);
        void *block = nullptr;
        // The allocator follows the record's own flag. The record takes the blocks over, and these
        // tests release them only through KObjectFree on the record.
        if (flags & KLR_FLAG_ALIGNED)
            EXPECT_EQ(KAlignedAlloc(static_cast<KSizeType>(size), 16, 0, &block), 0);
        else
            EXPECT_EQ(KAlloc(static_cast<KSizeType>(size), &block), 0);
        for (int b = 0; b < size; ++b) static_cast<KByte *>(block)[b] = static_cast<KByte>(i * 31 + b);
        K_LIST_ITEMS(pRecord->Subrecords, KByte *)[pRecord->Subrecords.Count++] = static_cast<KByte *>(block);
    }
    return h;
}

// Asks for the size first, then writes into a buffer of exactly that length. Both calls get the
// same flags, because a first-sub-record-only save is smaller than a full one. The written count
// must agree with the size announced.
Bytes Save(HKObject h, KUInt32 flags = 0) {
    size_t size = 0;
    EXPECT_EQ(KLRecordGetSize(h, flags, &size), 0);
    Bytes bytes(size);
    size_t written = 0;
    EXPECT_EQ(KLRecordSaveToMemory(h, bytes.data(), bytes.size(), flags, &written), 0);
    EXPECT_EQ(written, size);
    return bytes;
}

// Count and size are asserted before any block is read, so a wrong count cannot lead to an index
// past the list. A failed ASSERT leaves only this helper, and the calling test goes on. A
// firstSeed of 1 expects block 0 to start at 31 instead of 0.
void ExpectSubrecords(HKObject h, int count, int size, int firstSeed = 0) {
    ASSERT_EQ(AsRecord(h)->Subrecords.Count, count);
    ASSERT_EQ(AsRecord(h)->SubrecordSize, size);
    for (int i = 0; i < count; ++i)
        for (int b = 0; b < size; ++b) ASSERT_EQ(Block(h, i)[b], static_cast<KByte>((i + firstSeed) * 31 + b));
}

// A stored form of an older version: 3.0 or 3.1 header, n sub-records of
// `size` bytes, `header` bytes of header (the 3.1 fields cut off when the
// form is shorter than they are).
Bytes OlderForm(int minor, int n, int size, int header = 16) {
    size_t total = static_cast<size_t>(header) + static_cast<size_t>(n) * static_cast<size_t>(size);
    // The buffer has at least 16 bytes while it is filled, because the 3.1 branch writes up to
    // byte 15 whatever the header length. With header 15 and no sub-records the total is 15; byte
    // 15 is still written here, then cut off by the final resize.
    Bytes b(total < 16 ? 16 : total);
    // The version byte keeps the major version in its high half and the minor in its low half, so
    // minor 1 gives 0x31.
    b[0] = 'K', b[1] = 'L', b[2] = 'R', b[3] = static_cast<uint8_t>(0x30 | minor);
    b[8] = static_cast<uint8_t>(header);
    if (minor == 0) {
        // In 3.0 the size takes bytes 9 to 12, the count byte 13 and the flag byte 14, which makes
        // a 15-byte header with no room for quality. memcpy is used because offset 9 is not
        // aligned for an int.
        std::memcpy(&b[9], &size, 4);
        b[13] = static_cast<uint8_t>(n);
        b[14] = 7;
    } else {
        // In 3.1 quality comes first at byte 9, then count and flag byte, and the size moves to
        // bytes 12 to 15.
        b[9] = 60, b[10] = static_cast<uint8_t>(n), b[11] = 7;
        std::memcpy(&b[12], &size, 4);
    }
    // Sub-records follow the header without gaps: with a 16-byte header and size 4, sub-record 2
    // starts at byte 24.
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < size; ++j)
            b[static_cast<size_t>(header + i * size + j)] = static_cast<uint8_t>(i * 31 + j);
    b.resize(total);
    return b;
}

TEST(LRecordTest, NewRecordSavesAnEmptyHeader) {
    HKObject h = nullptr;
    ASSERT_EQ(KLRecordCreate(0, &h), 0);
    Bytes stored = Save(h);
    // Signature and version, then the stored size 18 in bytes 4 to 7, header size 18, quality 255
    // (none set), count 0, flag byte 1, a four-byte sub-record size of 0 and a two-byte product
    // type of 0.
    EXPECT_EQ(stored, (Bytes{'K', 'L', 'R', 0x32, 18, 0, 0, 0, 18, 255, 0, 1, 0, 0, 0, 0, 0, 0}));
    KObjectFree(h);
    EXPECT_TRUE(ktest::IsFailure(KLRecordCreate(0, nullptr), KE_ArgumentNull, L"pHRecord is NULL", L"pHRecord"));
}

TEST(LRecordTest, SavesAndReadsBackSubrecords) {
    HKObject h = MakeRecord(3, 100);
    ASSERT_EQ(KLRecordSetCbeffProductType(h, 770), 0);
    ASSERT_EQ(KLRecordSetQuality(h, 88), 0);
    Bytes stored = Save(h);
    // 18 header bytes plus 3 * 100. The first-only form keeps one block, 18 + 100 = 118.
    ASSERT_EQ(stored.size(), 318u);
    EXPECT_EQ(Save(h, KLR_SAVE_FIRST_SUBRECORD_ONLY).size(), 118u);
    EXPECT_EQ(stored[10], 3);
    // 770 is 0x0302, stored low byte first as 2 and 3.
    EXPECT_EQ(stored[16] | stored[17] << 8, 770);

    // The four ways of reading must give the same contents and save back to the same bytes; they
    // differ only in where the blocks live.
    for (KUInt32 flags : {0u, KLR_FLAG_ALIGNED, KLR_FLAG_IN_BUFFER, KLR_FLAG_ALIGNED | KLR_FLAG_IN_BUFFER}) {
        HKObject read = nullptr;
        KLRecordInfo info{};
        ASSERT_EQ(KLRecordCreateFromMemory(stored.data(), stored.size(), flags, &info, &read), 0);
        ExpectSubrecords(read, 3, 100);
        EXPECT_EQ(info.MajorVersion, 3);
        EXPECT_EQ(info.MinorVersion, 2);
        EXPECT_EQ(info.Size, 318u);
        EXPECT_EQ(info.HeaderSize, 18);
        KUInt16 cbeff = 0;
        KUInt8 quality = 0;
        EXPECT_EQ(KLRecordGetCbeffProductType(read, &cbeff), 0);
        EXPECT_EQ(KLRecordGetQuality(read, &quality), 0);
        EXPECT_EQ(cbeff, 770);
        EXPECT_EQ(quality, 88);
        // In-buffer is tested first, since with both flags set the blocks still point into the
        // caller's bytes and their alignment is whatever the buffer gives. Sub-record 1 lies at 18
        // + 100 = 118. The buffer has to outlive such a record.
        if (flags & KLR_FLAG_IN_BUFFER) {
            EXPECT_EQ(Block(read, 1), stored.data() + 118);
        } else if (flags & KLR_FLAG_ALIGNED) {
            EXPECT_EQ(reinterpret_cast<uintptr_t>(Block(read, 1)) % 16, 0u);
        }
        EXPECT_EQ(Save(read), stored);
        KObjectFree(read);
    }
    EXPECT_EQ(KLRecordValidate(stored.data(), stored.size()), 0);
    KObjectFree(h);
}

TEST(LRecordTest, ReadsOlderForms) {
    // 3.1: at most 25 sub-records; 3.0: all of them, and no quality.
    Bytes v31 = OlderForm(1, 30, 4);
    HKObject h = nullptr;
    ASSERT_EQ(KLRecordCreateFromMemory(v31.data(), v31.size(), 0, nullptr, &h), 0);
    ExpectSubrecords(h, 25, 4);
    EXPECT_EQ(AsRecord(h)->Quality, 60);
    EXPECT_EQ(AsRecord(h)->FlagByte, 7);
    EXPECT_EQ(AsRecord(h)->CbeffProductType, 0);
    KObjectFree(h);

    // A 15-byte header and 30 * 4 bytes. The form has no place for quality or product type, so the
    // record reports 255 and 0 for them.
    Bytes v30 = OlderForm(0, 30, 4, 15);
    ASSERT_EQ(KLRecordCreateFromMemory(v30.data(), v30.size(), 0, nullptr, &h), 0);
    ExpectSubrecords(h, 30, 4);
    EXPECT_EQ(AsRecord(h)->Quality, 255);
    EXPECT_EQ(AsRecord(h)->CbeffProductType, 0);
    KObjectFree(h);

    // The starting values differ from the first results expected, 255 and 0, so a getter that
    // returned success without writing would be noticed.
    KUInt8 quality = 0;
    KUInt16 cbeff = 1;
    EXPECT_EQ(KLRecordGetQualityMem(v30.data(), v30.size(), &quality), 0);
    EXPECT_EQ(quality, 255);
    EXPECT_EQ(KLRecordGetQualityMem(v31.data(), v31.size(), &quality), 0);
    EXPECT_EQ(quality, 60);
    EXPECT_EQ(KLRecordGetCbeffProductTypeMem(v31.data(), v31.size(), &cbeff), 0);
    EXPECT_EQ(cbeff, 0);
    // A 3.2 header: bytes 16..17; a 3.2 form too short for them: -15.
    Bytes v32 = OlderForm(1, 0, 4, 18);
    v32[3] = 0x32, v32[16] = 0x02, v32[17] = 0x03;
    EXPECT_EQ(KLRecordGetCbeffProductTypeMem(v32.data(), v32.size(), &cbeff), 0);
    EXPECT_EQ(cbeff, 0x0302);
    // With 17 bytes only the low half of the product type is present.
    EXPECT_EQ(KLRecordGetCbeffProductTypeMem(v32.data(), 17, &cbeff), KE_EndOfStream);
    EXPECT_TRUE(ktest::IsFailure(KLRecordGetQualityMem(v32.data(), v32.size(), nullptr), KE_ArgumentNull,
                                 L"pValue is NULL", L"pValue"));
    EXPECT_TRUE(ktest::IsFailure(KLRecordGetCbeffProductTypeMem(nullptr, 20, &cbeff), KE_ArgumentNull,
                                 L"pBuffer is NULL", L"pBuffer"));
}

TEST(LRecordTest, ReloadReusesTheRecord) {
    HKObject big = MakeRecord(3, 100), small = MakeRecord(5, 20);
    Bytes bigForm = Save(big), smallForm = Save(small);
    HKObject reloadable = nullptr, plain = nullptr;
    // Only a record created with the aligned flag accepts a later load; the plain one is refused
    // with an invalid operation.
    ASSERT_EQ(KLRecordCreate(KLR_FLAG_ALIGNED, &reloadable), 0);
    ASSERT_EQ(KLRecordCreate(0, &plain), 0);
    EXPECT_EQ(KLRecordLoad(plain, bigForm.data(), bigForm.size(), 0, nullptr), KE_InvalidOperation);
    // The forms alternate between five blocks of 20 and three of 100, so the count and the block
    // size each both grow and shrink on one record. The big form comes last because the checks
    // below expect to find it still loaded.
    for (const Bytes *form : {&smallForm, &bigForm, &smallForm, &bigForm}) {
        ASSERT_EQ(KLRecordLoad(reloadable, form->data(), form->size(), 0, nullptr), 0);
        EXPECT_EQ(Save(reloadable), *form);
    }
    // Header failures leave the record as it was.
    Bytes forged = bigForm;
    forged[0] = 'X';
    EXPECT_EQ(KLRecordLoad(reloadable, forged.data(), forged.size(), 0, nullptr), KE_Format);
    EXPECT_EQ(Save(reloadable), bigForm);
    EXPECT_TRUE(ktest::IsFailure(KLRecordLoad(reloadable, nullptr, 10, 0, nullptr), KE_ArgumentNull,
                                 L"pBuffer is NULL", L"pBuffer"));
    for (HKObject h : {big, small, reloadable, plain}) KObjectFree(h);
}

TEST(LRecordTest, CloneCopiesTheFirstSubrecords) {
    HKObject h = MakeRecord(4, 12, KLR_FLAG_ALIGNED);
    ASSERT_EQ(KLRecordSetCbeffProductType(h, 770), 0);
    HKObject all = nullptr, some = nullptr, none = nullptr;
    ASSERT_EQ(KLRecordClone(h, &all), 0);
    ASSERT_EQ(KLRecordCloneEx(h, 2, &some), 0);
    // Zero is a valid count: the clone has no blocks but keeps the sub-record size of 12.
    ASSERT_EQ(KLRecordCloneEx(h, 0, &none), 0);
    ExpectSubrecords(all, 4, 12);
    ExpectSubrecords(some, 2, 12);
    ExpectSubrecords(none, 0, 12);
    // The contents match but the addresses differ, so the blocks were copied and not shared.
    EXPECT_NE(Block(all, 0), Block(h, 0));
    EXPECT_TRUE(AsRecord(all)->Aligned);
    EXPECT_EQ(AsRecord(some)->CbeffProductType, 770);
    EXPECT_EQ(Save(all), Save(h));

    // A clone of an in-buffer record owns its blocks and outlives the buffer.
    HKObject inBuffer = nullptr, clone = nullptr;
    {
        Bytes stored = Save(h);
        ASSERT_EQ(KLRecordCreateFromMemory(stored.data(), stored.size(), KLR_FLAG_IN_BUFFER, nullptr, &inBuffer), 0);
        ASSERT_EQ(KLRecordClone(inBuffer, &clone), 0);
    }
    EXPECT_FALSE(AsRecord(clone)->InBuffer);
    ExpectSubrecords(clone, 4, 12);

    HKObject out = nullptr;
    // A count above the four present and a negative one fail in separate checks, each with its own
    // message and argument name. Neither writes the output handle.
    EXPECT_TRUE(ktest::IsFailure(KLRecordCloneEx(h, 5, &out), KE_ArgumentOutOfRange, L"subrecordCount is out of range",
                                 L"subrecordCount"));
    EXPECT_TRUE(ktest::IsFailure(KLRecordCloneEx(h, -1, &out), KE_ArgumentOutOfRange,
                                 L"leaveSubrecordCount is less than zero", L"leaveSubrecordCount"));
    EXPECT_TRUE(ktest::IsFailure(KLRecordCloneEx(h, 1, nullptr), KE_ArgumentNull, L"pHClonedRecord is NULL",
                                 L"pHClonedRecord"));
    EXPECT_EQ(out, nullptr);
    for (HKObject x : {h, all, some, none, inBuffer, clone}) KObjectFree(x);
}

TEST(LRecordTest, RefusesForgedAndTruncatedForms) {
    HKObject h = MakeRecord(2, 10);
    Bytes stored = Save(h);
    KObjectFree(h);
    // Returns a changed copy, so each case departs from the sound 38-byte form (18 + 2 * 10) in
    // one byte only. Setting byte 15 to 0x80, for example, turns the size 10 into 0x8000000A, and
    // a count of 3 asks for 48 bytes.
    auto forged = [&stored](size_t at, uint8_t value) {
        Bytes b = stored;
        b[at] = value;
        return b;
    };
    struct Case {
        Bytes Form;
        KResult Code;
        const wchar_t *Message;
    } cases[] = {
        {forged(1, 'E'), KE_Format, L"Invalid KLRecord signature"},
        {forged(3, 0x42), KE_Format, L"Incompatible KLRecord major version"},
        {forged(8, 14), KE_Format, L"KLRecord stored header size is less than minimal possible value"},
        {forged(8, 200), KE_EndOfStream, L"Unexpected end of stream"},
        {forged(10, 3), KE_EndOfStream, L"Unexpected end of stream"},        // a third sub-record is missing
        {forged(15, 0x80), KE_Format, L"Argument is of invalid format"},     // sub-record size above int32
        {forged(13, 0x10), KE_EndOfStream, L"Unexpected end of stream"},     // sub-record size 1 MB
        {OlderForm(1, 0, 4, 15), KE_EndOfStream, L"Unexpected end of stream"},  // 3.1 fields past a 15-byte buffer
    };
    // The cases carry no names, so a failure prints its index in the table, worked out from the
    // element's address.
    for (const Case &c : cases) {
        HKObject read = nullptr;
        EXPECT_TRUE(ktest::IsFailure(KLRecordCreateFromMemory(c.Form.data(), c.Form.size(), 0, nullptr, &read), c.Code,
                                     c.Message))
            << static_cast<int>(&c - cases);
        EXPECT_EQ(read, nullptr);
    }
    // Every truncation fails cleanly.
    for (size_t n = 1; n < stored.size(); ++n) {
        Bytes truncated(stored.begin(), stored.begin() + static_cast<std::ptrdiff_t>(n));
        EXPECT_EQ(KLRecordValidate(truncated.data(), n), KE_EndOfStream) << n;
    }
    KUInt8 major = 0, minor = 0;
    EXPECT_EQ(KLRecordCheck(stored.data(), stored.size(), &major, &minor), 0);
    EXPECT_EQ(major, 3);
    EXPECT_EQ(minor, 2);
    // 14 bytes is one less than the shortest header used here, the 15 bytes of a 3.0 form.
    EXPECT_EQ(KLRecordCheck(stored.data(), 14, &major, &minor), KE_EndOfStream);
    Bytes wrong = forged(0, 'X');
    // The check reports a wrong signature with a general format message, unlike
    // KLRecordCreateFromMemory, which names the signature.
    EXPECT_TRUE(ktest::IsFailure(KLRecordCheck(wrong.data(), wrong.size(), nullptr, nullptr), KE_Format,
                                 L"Argument is of invalid format"));
    EXPECT_TRUE(ktest::IsFailure(KLRecordCheck(nullptr, 20, nullptr, nullptr), KE_ArgumentNull, L"pBuffer is NULL",
                                 L"pBuffer"));
}

TEST(LRecordTest, SaveChecksItsArguments) {
    HKObject h = MakeRecord(1, 8);
    size_t size = 0;
    // One sub-record of 8 needs 18 + 8 = 26 bytes, so 25 is one too few. That size is what gets
    // reported even when the buffer pointer is null.
    Bytes buffer(26);
    EXPECT_TRUE(ktest::IsFailure(KLRecordSaveToMemory(h, buffer.data(), 25, 0, &size), KE_Argument,
                                 L"bufferSize is invalid", L"bufferSize"));
    EXPECT_TRUE(ktest::IsFailure(KLRecordSaveToMemory(h, nullptr, 25, 0, &size), KE_Argument, L"bufferSize is invalid",
                                 L"bufferSize"));
    EXPECT_TRUE(ktest::IsFailure(KLRecordSaveToMemory(h, buffer.data(), 26, 0, nullptr), KE_ArgumentNull,
                                 L"pSize is NULL", L"pSize"));
    EXPECT_TRUE(ktest::IsFailure(KLRecordSaveToMemory(nullptr, buffer.data(), 26, 0, &size), KE_ArgumentNull,
                                 L"hRecord is NULL", L"hRecord"));
    // A live object of another type, to show that the handle's type is checked and not just its
    // being non-null.
    HKStream hStream = nullptr;
    ASSERT_EQ(KMemoryStreamCreate(&hStream), 0);
    EXPECT_TRUE(ktest::IsFailure(KLRecordSaveToMemory(hStream, buffer.data(), 26, 0, &size), KE_Argument,
                                 L"hRecord type is not the one that is expected", L"hRecord"));
    KObjectFree(hStream);
    KObjectFree(h);

    // More sub-records than the count byte can describe.
    HKObject many = MakeRecord(256, 1);
    EXPECT_TRUE(ktest::IsFailure(KLRecordGetSize(many, 0, &size), KE_Overflow,
                                 L"KLRecord subrecord count is greater than 255"));
    // Only one sub-record is counted in this mode, so the 256 held do not matter: 18 + 1 = 19.
    EXPECT_EQ(KLRecordGetSize(many, KLR_SAVE_FIRST_SUBRECORD_ONLY, &size), 0);
    EXPECT_EQ(size, 19u);
    KObjectFree(many);
}

TEST(LRecordTest, AllocationFailuresLeaveNothingBehind) {
    HKObject source = MakeRecord(3, 40, KLR_FLAG_ALIGNED);
    Bytes stored = Save(source);
    HKObject h = nullptr;
    ktest::ForEachAllocationFailure(
        [&] { return KLRecordCreateFromMemory(stored.data(), stored.size(), 0, nullptr, &h); },
        [&] { KObjectFree(h); });
    ktest::ForEachAllocationFailure([&] { return KLRecordClone(source, &h); }, [&] { KObjectFree(h); });
    HKObject reloadable = nullptr;
    ASSERT_EQ(KLRecordCreate(KLR_FLAG_ALIGNED, &reloadable), 0);
    // No cleanup is passed, since the load creates no new handle: the same record is loaded again
    // in every run and has to end up holding the full form.
    ktest::ForEachAllocationFailure([&] { return KLRecordLoad(reloadable, stored.data(), stored.size(), 0, nullptr); });
    EXPECT_EQ(Save(reloadable), stored);
    KObjectFree(reloadable);
    KObjectFree(source);
}

}  // namespace
