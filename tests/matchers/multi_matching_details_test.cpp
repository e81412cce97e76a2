// Matching details of the multi-modal matcher: creation, reset, the stored
// form byte by byte with every part, the older versions, and the records and
// stored forms that must be refused.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "KCore.h"
#include "KMemory.h"
#include "KMemoryStream.h"
#include "KMultiMatchingDetails.h"
#include "fault_injection.hpp"
#include "last_error.hpp"

namespace {

using Bytes = std::vector<uint8_t>;

// The library allocates the buffer, and the caller owns it, so the bytes are copied into a vector
// before KFree. EXPECT is used because gtest's ASSERT macros return void and cannot stand in a
// function that returns a value.
Bytes Stored(const KMatchingDetails *pDetails) {
    void *buffer = nullptr;
    KSizeType size = 0;
    EXPECT_EQ(KMatchingDetailsSaveToMemory(pDetails, &buffer, &size), 0);
    Bytes bytes(static_cast<const uint8_t *>(buffer), static_cast<const uint8_t *>(buffer) + size);
    KFree(buffer);
    return bytes;
}

// Wraps the call that builds a record from memory. The result code goes back unchecked, because
// some tests expect success and others a given error.
KResult Read(const Bytes &bytes, KMatchingDetails **ppDetails) {
    return KMatchingDetailsCreateFromMemory(bytes.data(), static_cast<KSizeType>(bytes.size()), ppDetails);
}

// Appends the value low byte first, so 61 becomes 3D 00 00 00 and -5 becomes FB FF FF FF. The cast
// to unsigned comes before the shift so that negative scores give the same bytes on every
// compiler.
void PutI32(Bytes &b, KInt32 v) {
    for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(static_cast<KUInt32>(v) >> (8 * i)));
}

// The stored parts of empty part records: a KfsMatchingDetails of no entries
// (version 2, palm flag, Score, Count), a KlsMatchingDetails (version 1,
// Score, MatchedIndex -1, Count) and a KesMatchingDetails (version 1, Score,
// Count).
Bytes StoredFingerPart(bool palm, KInt32 score) {
    // Seven bytes in all: version, palm flag, four score bytes and a zero count. The cut points
    // and stream lengths in the tests below are worked out from this size.
    Bytes b{2, static_cast<uint8_t>(palm ? 1 : 0)};
    PutI32(b, score);
    b.push_back(0);
    return b;
}
// Twelve bytes: the version, eight zero bytes for a double score of 0.0, MatchedIndex -1 as a
// 16-bit FF FF, and the count. The score is fixed at zero, so a record matches this part only
// while its Faces->Score is 0.
Bytes StoredFacePart() { return Bytes{1, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF, 0}; }
Bytes StoredIrisPart(KInt32 score) {
    // Six bytes: version, four score bytes and a zero count.
    Bytes b{1};
    PutI32(b, score);
    b.push_back(0);
    return b;
}

// The five bytes that open a stored record in each version used here. The presence flags and parts
// follow directly.
Bytes Header(uint8_t version, KInt32 score) {
    Bytes b{version};
    PutI32(b, score);
    return b;
}

// Joins the pieces in the order given. A braced list such as {0, 0, 1} is a piece of its own,
// which is how the tests write presence flags between parts.
Bytes Concat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes &part : parts) out.insert(out.end(), part.begin(), part.end());
    return out;
}

// A record with all four parts, as a start on a probe of every modality
// would make it (palms cannot be fused, but the record can hold them).
KMatchingDetails *FullDetails() {
    // The parts are hung on the record's own pointers, so KMatchingDetailsFree on the record
    // releases them too.
    KMatchingDetails *pDetails = nullptr;
    EXPECT_EQ(KMatchingDetailsCreate(&pDetails), 0);
    EXPECT_EQ(KfsMatchingDetailsCreate(KFalse, 0, nullptr, &pDetails->Fingers), 0);
    EXPECT_EQ(KlsMatchingDetailsCreate(0, &pDetails->Faces), 0);
    EXPECT_EQ(KesMatchingDetailsCreate(0, nullptr, &pDetails->Irises), 0);
    EXPECT_EQ(KfsMatchingDetailsCreate(KTrue, 0, nullptr, &pDetails->Palms), 0);
    // The scores differ from one another, so a part written in the wrong place or with another
    // part's score changes the stored bytes. Faces->Score stays at 0, as StoredFacePart needs.
    pDetails->Score = 61;
    pDetails->Fingers->Score = 7;
    pDetails->Irises->Score = 60;
    pDetails->Palms->Score = 9;
    return pDetails;
}

TEST(MultiMatchingDetails, CreateResetFree) {
    KMatchingDetails *pDetails = FullDetails();
    ASSERT_NE(pDetails, nullptr);
    // FullDetails leaves the face score at zero, so it is set here; otherwise the check after the
    // reset would hold even if the reset skipped the faces.
    pDetails->Faces->Score = 0.75;
    EXPECT_EQ(KMatchingDetailsReset(pDetails), 0);
    EXPECT_EQ(pDetails->Score, 0);
    // The part pointers are read again after the reset: it clears the scores inside the parts but
    // keeps the parts themselves.
    EXPECT_EQ(pDetails->Fingers->Score, 0);
    EXPECT_EQ(pDetails->Faces->Score, 0.0);
    EXPECT_EQ(pDetails->Irises->Score, 0);
    EXPECT_EQ(pDetails->Palms->Score, 0);
    KMatchingDetailsFree(pDetails);
    KMatchingDetailsFree(nullptr);

    // The second half takes a record with no parts. Reset and free must both pass over the four
    // null pointers.
    ASSERT_EQ(KMatchingDetailsCreate(&pDetails), 0);
    EXPECT_EQ(pDetails->Score, 0);
    EXPECT_EQ(pDetails->Fingers, nullptr);
    EXPECT_EQ(pDetails->Faces, nullptr);
    EXPECT_EQ(pDetails->Irises, nullptr);
    EXPECT_EQ(pDetails->Palms, nullptr);
    EXPECT_EQ(KMatchingDetailsReset(pDetails), 0);
    KMatchingDetailsFree(pDetails);
}

TEST(MultiMatchingDetails, StoredFormByteByByte) {
    KMatchingDetails *pDetails = FullDetails();
    // The order is fingers, faces, irises, palms, each behind a presence flag of 1: 5 + (1 + 7) +
    // (1 + 12) + (1 + 6) + (1 + 7) = 41 bytes.
    const Bytes expected = Concat({Header(3, 61), {1}, StoredFingerPart(false, 7), {1}, StoredFacePart(), {1},
                                   StoredIrisPart(60), {1}, StoredFingerPart(true, 9)});
    EXPECT_EQ(Stored(pDetails), expected);
    KMatchingDetails *pBack = nullptr;
    ASSERT_EQ(Read(expected, &pBack), 0);
    // Writing the read record again compares all its stored fields at once, without a check for
    // each one.
    EXPECT_EQ(Stored(pBack), expected);
    EXPECT_EQ(pBack->Fingers->IsPalm, 0);
    EXPECT_EQ(pBack->Palms->IsPalm, 1);
    KMatchingDetailsFree(pBack);

    // Absent parts are a zero flag each.
    KfsMatchingDetailsFree(pDetails->Fingers);
    KlsMatchingDetailsFree(pDetails->Faces);
    KfsMatchingDetailsFree(pDetails->Palms);
    // The pointers must be cleared after the parts are freed by hand. The writer takes a null
    // pointer as an absent part, and the final free would otherwise release the same parts twice.
    pDetails->Fingers = nullptr, pDetails->Faces = nullptr, pDetails->Palms = nullptr;
    const Bytes irisesOnly = Concat({Header(3, 61), {0, 0, 1}, StoredIrisPart(60), {0}});
    EXPECT_EQ(Stored(pDetails), irisesOnly);
    KMatchingDetailsFree(pDetails);
}

TEST(MultiMatchingDetails, OlderVersionsHoldFewerParts) {
    // Version 1 ends after the faces part, version 2 after the irises part.
    const Bytes version1 = Concat({Header(1, 5), {1}, StoredFingerPart(false, 5), {1}, StoredFacePart()});
    // Version 2 has three flags and no palms flag: 5 + 3 + 6 = 14 bytes. Version 1 above has two
    // flags and ends after 26 bytes, so a reader that looked for a further flag would run out of
    // data.
    const Bytes version2 = Concat({Header(2, 60), {0, 0, 1}, StoredIrisPart(60)});
    KMatchingDetails *pDetails = nullptr;
    ASSERT_EQ(Read(version1, &pDetails), 0);
    EXPECT_EQ(pDetails->Score, 5);
    EXPECT_NE(pDetails->Fingers, nullptr);
    EXPECT_NE(pDetails->Faces, nullptr);
    EXPECT_EQ(pDetails->Irises, nullptr);
    EXPECT_EQ(pDetails->Palms, nullptr);
    KMatchingDetailsFree(pDetails);
    ASSERT_EQ(Read(version2, &pDetails), 0);
    EXPECT_EQ(pDetails->Irises->Score, 60);
    EXPECT_EQ(pDetails->Palms, nullptr);
    KMatchingDetailsFree(pDetails);

    // Through a stream: the reader stops at the record's end.
    Bytes withTail = version2;
    // If the reader took a version 2 record for version 3, it would read this byte as the palms
    // flag. The position must stay at 14, with the extra byte unread.
    withTail.push_back(0xAB);
    HKStream hStream = nullptr;
    ASSERT_EQ(KMemoryStreamCreateFromBuffer(withTail.data(), withTail.size(), &hStream), 0);
    ASSERT_EQ(KMatchingDetailsRead(hStream, &pDetails), 0);
    KInt64 position = 0;
    EXPECT_EQ(KStreamGetPosition(hStream, &position), 0);
    EXPECT_EQ(position, static_cast<KInt64>(version2.size()));
    KMatchingDetailsFree(pDetails);
    KObjectFree(hStream);
}

TEST(MultiMatchingDetails, RecordsThatCannotBeWritten) {
    // Each case spoils one field of an otherwise full record. The lambdas capture nothing, so they
    // convert to plain function pointers.
    struct Case {
        const char *what;
        void (*change)(KMatchingDetails *);
        size_t written;  // bytes in the stream when the writer stops
    };
    // The writer checks a value just before writing it. A negative score stops it after the
    // version byte, and a wrong palm flag stops it before that part's presence flag. For the palms
    // that is after 5 + 8 + 13 + 7 = 33 bytes.
    const Case cases[] = {
        {"negative score", [](KMatchingDetails *d) { d->Score = -1; }, 1},
        {"palm details as fingers", [](KMatchingDetails *d) { d->Fingers->IsPalm = 1; }, 5},
        {"finger details as palms", [](KMatchingDetails *d) { d->Palms->IsPalm = 0; }, 5 + 1 + 7 + 1 + 12 + 1 + 6},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        KMatchingDetails *pDetails = FullDetails();
        c.change(pDetails);
        HKStream hStream = nullptr;
        ASSERT_EQ(KMemoryStreamCreate(&hStream), 0);
        EXPECT_TRUE(ktest::IsFailure(KMatchingDetailsWrite(pDetails, hStream), KE_Argument, L"Invalid argument"));
        KInt64 length = 0;
        EXPECT_EQ(KStreamGetLength(hStream, &length), 0);
        // What was written before the failure stays in the stream, so a caller cannot take an
        // unchanged length as the sign of a failed write.
        EXPECT_EQ(length, static_cast<KInt64>(c.written));
        KObjectFree(hStream);
        void *buffer = reinterpret_cast<void *>(8);
        KSizeType size = 0;
        EXPECT_EQ(KMatchingDetailsSaveToMemory(pDetails, &buffer, &size), KE_Argument);
        KMatchingDetailsFree(pDetails);
    }
}

TEST(MultiMatchingDetails, StoredFormsThatAreRefused) {
    const Bytes good = Concat({Header(3, 61), {1}, StoredFingerPart(false, 7), {1}, StoredFacePart(), {1},
                               StoredIrisPart(60), {1}, StoredFingerPart(true, 9)});
    struct Case {
        const char *what;
        Bytes stored;
        KResult code;
    };
    // The format cases carry all the flags their version needs, so the error comes from the bad
    // value and not from a short buffer. The last three cut the 41 good bytes to 33, just before
    // the palms flag; to 20, six bytes into the faces part; and to 3, two bytes into the score.
    const Case cases[] = {
        {"version 0", Concat({Header(0, 1), {0, 0}}), KE_Format},
        {"version 4", Concat({Header(4, 1), {0, 0, 0, 0}}), KE_Format},
        {"negative score", Concat({Header(3, -5), {0, 0, 0, 0}}), KE_Format},
        {"presence flag 2", Concat({Header(3, 1), {2, 0, 0, 0}}), KE_Format},
        {"palm details as fingers", Concat({Header(3, 1), {1}, StoredFingerPart(true, 1), {0, 0, 0}}), KE_Format},
        {"finger details as palms", Concat({Header(3, 1), {0, 0, 0, 1}, StoredFingerPart(false, 1)}), KE_Format},
        {"a part's own fault", Concat({Header(3, 1), {0, 0, 1}, {1, 0xFF, 0xFF, 0xFF, 0xFF, 0}, {0}}), KE_Format},
        {"no palms flag", Bytes(good.begin(), good.end() - 8), KE_EndOfStream},
        {"cut inside the faces part", Bytes(good.begin(), good.begin() + 20), KE_EndOfStream},
        {"cut in the score", Bytes(good.begin(), good.begin() + 3), KE_EndOfStream},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // The pointer starts with a value that is not null and must not be used. The null check
        // below then shows that a failed read clears the output itself.
        KMatchingDetails *pDetails = reinterpret_cast<KMatchingDetails *>(8);
        EXPECT_EQ(Read(c.stored, &pDetails), c.code);
        EXPECT_EQ(ktest::GetLastError().Code, c.code);
        EXPECT_EQ(pDetails, nullptr);
    }
}

TEST(MultiMatchingDetails, NullArguments) {
    KMatchingDetails *pDetails = nullptr;
    ASSERT_EQ(KMatchingDetailsCreate(&pDetails), 0);
    HKStream hStream = nullptr;
    ASSERT_EQ(KMemoryStreamCreate(&hStream), 0);
    void *buffer = nullptr;
    KSizeType size = 0;
    // A valid stored form of nine bytes, the header and four zero flags, so that in the last call
    // the null output pointer is the one thing wrong.
    const Bytes stored = Stored(pDetails);
    EXPECT_TRUE(ktest::IsFailure(KMatchingDetailsCreate(nullptr), KE_ArgumentNull, L"ppDetails is NULL", L"ppDetails"));
    EXPECT_TRUE(ktest::IsFailure(KMatchingDetailsReset(nullptr), KE_ArgumentNull, L"pDetails is NULL", L"pDetails"));
    EXPECT_TRUE(
        ktest::IsFailure(KMatchingDetailsWrite(nullptr, hStream), KE_ArgumentNull, L"pDetails is NULL", L"pDetails"));
    EXPECT_TRUE(
        ktest::IsFailure(KMatchingDetailsWrite(pDetails, nullptr), KE_ArgumentNull, L"hStream is NULL", L"hStream"));
    EXPECT_TRUE(ktest::IsFailure(KMatchingDetailsSaveToMemory(pDetails, nullptr, &size), KE_ArgumentNull,
                                 L"ppBuffer is NULL", L"ppBuffer"));
    EXPECT_TRUE(ktest::IsFailure(KMatchingDetailsSaveToMemory(pDetails, &buffer, nullptr), KE_ArgumentNull,
                                 L"pSize is NULL", L"pSize"));
    EXPECT_TRUE(
        ktest::IsFailure(KMatchingDetailsRead(nullptr, &pDetails), KE_ArgumentNull, L"hStream is NULL", L"hStream"));
    EXPECT_TRUE(
        ktest::IsFailure(KMatchingDetailsRead(hStream, nullptr), KE_ArgumentNull, L"ppDetails is NULL", L"ppDetails"));
    EXPECT_TRUE(ktest::IsFailure(KMatchingDetailsCreateFromMemory(nullptr, 4, &pDetails), KE_ArgumentNull,
                                 L"pBuffer is NULL", L"pBuffer"));
    EXPECT_TRUE(ktest::IsFailure(KMatchingDetailsCreateFromMemory(stored.data(), stored.size(), nullptr),
                                 KE_ArgumentNull, L"ppDetails is NULL", L"ppDetails"));
    KObjectFree(hStream);
    KMatchingDetailsFree(pDetails);
}

TEST(MultiMatchingDetails, AllocationFailuresLeaveNothing) {
    KMatchingDetails *pFull = FullDetails();
    const Bytes stored = Stored(pFull);
    KMatchingDetailsFree(pFull);
    // The first callback runs the operation, the second checks the result of a run that succeeds,
    // and the last argument frees that result.
    ktest::ForEachAllocationFailureOut<KMatchingDetails *>(
        [&](KMatchingDetails **pp) { return Read(stored, pp); },
        [&](KMatchingDetails *p) { EXPECT_EQ(Stored(p), stored); }, KMatchingDetailsFree);
    ktest::ForEachAllocationFailureOut<void *>(
        [&](void **pp) {
            // The record is read anew in each run, so the allocations of reading are put to the
            // test along with those of saving.
            KMatchingDetails *pDetails = nullptr;
            KResult result = Read(stored, &pDetails);
            KSizeType size = 0;
            if (result >= 0) result = KMatchingDetailsSaveToMemory(pDetails, pp, &size);
            // This runs on the failure paths too. After a failed read pDetails is null, which the
            // free function accepts.
            KMatchingDetailsFree(pDetails);
            return result;
        },
        [](void *p) { EXPECT_NE(p, nullptr); }, KFree);
}

}  // namespace
