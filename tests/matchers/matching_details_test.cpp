// Matching-details records: create, reset, free, their stored forms byte by
// byte, round trips through streams and memory, and forged stored forms.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "KCore.h"
#include "KMatchingDetails.h"
#include "KMemory.h"
#include "KMemoryStream.h"
#include "last_error.hpp"

namespace {

using Bytes = std::vector<uint8_t>;

// Builds details records, saves them and compares the bytes with a form written out by hand, then
// reads those bytes back or feeds damaged ones to the reader. Stored runs the given save function
// and copies the returned buffer into a vector before releasing it with KFree, so the tests own
// plain bytes. The Put helpers append values low byte first to build expected and forged forms.
// The same limits are tried on both sides: the writer reports a bad value as KE_Argument, the
// reader as KE_Format.
template <typename Details, typename Save>
Bytes Stored(const Details *pDetails, Save save) {
    void *buffer = nullptr;
    KSizeType size = 0;
    EXPECT_EQ(save(pDetails, &buffer, &size), 0);
    Bytes bytes(static_cast<const uint8_t *>(buffer), static_cast<const uint8_t *>(buffer) + size);
    KFree(buffer);
    return bytes;
}

// Converts to unsigned before shifting, so negative values yield their two's complement bytes. For
// example 3235 is 0x0CA3 and becomes A3 0C 00 00.
void PutI32(Bytes &b, KInt32 v) {
    for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(static_cast<KUInt32>(v) >> (8 * i)));
}
// Low byte first: 255 becomes FF 00 and -1 becomes FF FF.
void PutI16(Bytes &b, KInt16 v) {
    b.push_back(static_cast<uint8_t>(v));
    b.push_back(static_cast<uint8_t>(static_cast<KUInt16>(v) >> 8));
}
// Copies the bit pattern into an integer, since a double cannot be shifted. For example 0.75 is
// 0x3FE8000000000000 and becomes six zero bytes, then E8 3F.
void PutDouble(Bytes &b, double v) {
    uint64_t bits;
    std::memcpy(&bits, &v, 8);
    for (int i = 0; i < 8; ++i) b.push_back(static_cast<uint8_t>(bits >> (8 * i)));
}

// ---- KEMatchingDetails ----

TEST(EMatchingDetailsTest, StoredFormOfScore48) {
    KEMatchingDetails *pDetails = nullptr;
    ASSERT_EQ(KEMatchingDetailsCreate(&pDetails), 0);
    EXPECT_EQ(pDetails->Score, 0);
    pDetails->Score = 48;
    // A version byte of 1, then the score in four bytes, low byte first: 48 is 0x30.
    EXPECT_EQ(Stored(pDetails, KEMatchingDetailsSaveToMemory), (Bytes{0x01, 0x30, 0x00, 0x00, 0x00}));

    KEMatchingDetails *pCopy = nullptr;
    ASSERT_EQ(KEMatchingDetailsCreate(&pCopy), 0);
    // The destination comes first and must already exist; the copy fills it and does not create
    // it.
    EXPECT_EQ(KEMatchingDetailsCopy(pCopy, pDetails), 0);
    EXPECT_EQ(pCopy->Score, 48);
    EXPECT_EQ(KEMatchingDetailsReset(pCopy), 0);
    EXPECT_EQ(pCopy->Score, 0);
    KEMatchingDetailsFree(pCopy);
    KEMatchingDetailsFree(pDetails);
    // Freeing null is allowed, which cleanup after a refused read relies on.
    KEMatchingDetailsFree(nullptr);
}

TEST(EMatchingDetailsTest, ReadsBackAndRefusesForgedForms) {
    // 0x2710 is 10000, stored low byte first as 10 27 00 00 after the version byte.
    Bytes stored = {0x01, 0x10, 0x27, 0x00, 0x00};
    KEMatchingDetails *pDetails = nullptr;
    ASSERT_EQ(KEMatchingDetailsCreateFromMemory(stored.data(), 5, &pDetails), 0);
    EXPECT_EQ(pDetails->Score, 10000);
    KEMatchingDetailsFree(pDetails);

    struct Forged {
        Bytes Bytes_;
        KResult Code;
    } forged[] = {
        {{0x02, 0x10, 0x27, 0x00, 0x00}, KE_Format},     // version 2
        {{0x01, 0xFF, 0xFF, 0xFF, 0xFF}, KE_Format},     // negative score
        {{0x01, 0x10, 0x27, 0x00}, KE_EndOfStream},      // one byte short
        {{0x01}, KE_EndOfStream},
    };
    // A wrong value gives KE_Format and a missing byte gives KE_EndOfStream; in both cases no
    // record is handed out.
    for (const Forged &f : forged) {
        KEMatchingDetails *pRead = nullptr;
        EXPECT_EQ(KEMatchingDetailsCreateFromMemory(f.Bytes_.data(), static_cast<KSizeType>(f.Bytes_.size()), &pRead),
                  f.Code);
        EXPECT_EQ(pRead, nullptr);
    }
    KEMatchingDetails *pRead = nullptr;
    EXPECT_TRUE(ktest::IsFailure(KEMatchingDetailsCreateFromMemory(nullptr, 5, &pRead), KE_ArgumentNull,
                                 L"pBuffer is NULL", L"pBuffer"));
    EXPECT_TRUE(ktest::IsFailure(KEMatchingDetailsCreateFromMemory(stored.data(), 5, nullptr), KE_ArgumentNull,
                                 L"ppDetails is NULL", L"ppDetails"));
}

// The version byte goes out before the score is checked, so a refused write still changes the
// stream. A caller who keeps using the stream after a failure must allow for that byte.
TEST(EMatchingDetailsTest, WriterRefusesNegativeScoreAfterTheVersion) {
    HKStream hStream = nullptr;
    ASSERT_EQ(KMemoryStreamCreate(&hStream), 0);
    KEMatchingDetails details = {-1};
    EXPECT_EQ(KEMatchingDetailsWrite(&details, hStream), KE_Argument);
    KInt64 length = 0;
    EXPECT_EQ(KStreamGetLength(hStream, &length), 0);
    EXPECT_EQ(length, 1);  // the version byte stays
    EXPECT_TRUE(ktest::IsFailure(KEMatchingDetailsWrite(nullptr, hStream), KE_ArgumentNull, L"pDetails is NULL",
                                 L"pDetails"));
    EXPECT_TRUE(ktest::IsFailure(KEMatchingDetailsWrite(&details, nullptr), KE_ArgumentNull, L"hStream is NULL",
                                 L"hStream"));
    KObjectFree(hStream);
}

// ---- KesMatchingDetails ----

TEST(EsMatchingDetailsTest, CreateResetAndEmptyForm) {
    KEMatchingDetails *pScratch = nullptr;
    KesMatchingDetails *pDetails = nullptr;
    // The scratch pointer is an optional second output, a spare nested record; other tests pass
    // null for it. New entries start with no nested details and index -1.
    ASSERT_EQ(KesMatchingDetailsCreate(3, &pScratch, &pDetails), 0);
    ASSERT_NE(pScratch, nullptr);
    ASSERT_EQ(pDetails->Count, 3);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(pDetails->Entries[i].Score, 0);
        EXPECT_EQ(pDetails->Entries[i].MatchedIndex, -1);
        EXPECT_EQ(pDetails->Entries[i].Details, nullptr);
    }
    pDetails->Score = 70;
    pDetails->Entries[1] = {70, 4, pScratch};  // the record takes the scratch details over
    pScratch->Score = 70;
    // Reset clears nested details in place and keeps them attached, as the read through
    // Entries[1].Details below shows. It must also cope with entries 0 and 2, which have none.
    EXPECT_EQ(KesMatchingDetailsReset(pDetails), 0);
    EXPECT_EQ(pDetails->Score, 0);
    EXPECT_EQ(pDetails->Entries[1].MatchedIndex, -1);
    EXPECT_EQ(pDetails->Entries[1].Details->Score, 0);
    // Releases the scratch details as well, since entry 1 holds them; freeing pScratch separately
    // would free it twice.
    KesMatchingDetailsFree(pDetails);

    KesMatchingDetails *pEmpty = nullptr;
    ASSERT_EQ(KesMatchingDetailsCreate(0, nullptr, &pEmpty), 0);
    Bytes stored = Stored(pEmpty, KesMatchingDetailsSaveToMemory);
    // Six bytes: the version, four for the score and one for the count of entries.
    EXPECT_EQ(stored, (Bytes{0x01, 0x00, 0x00, 0x00, 0x00, 0x00}));
    KesMatchingDetailsFree(pEmpty);
    KesMatchingDetails *pRead = nullptr;
    ASSERT_EQ(KesMatchingDetailsCreateFromMemory(stored.data(), 6, &pRead), 0);
    EXPECT_EQ(pRead->Count, 0);
    EXPECT_EQ(pRead->Entries, nullptr);
    KesMatchingDetailsFree(pRead);

    // The count is stored in one byte, so 256 would not fit.
    for (KInt32 count : {-2, 256}) {
        // A planted non-null value shows that a refused create sets the out-pointer to null.
        KesMatchingDetails *pBad = reinterpret_cast<KesMatchingDetails *>(1);
        EXPECT_TRUE(ktest::IsFailure(KesMatchingDetailsCreate(count, nullptr, &pBad), KE_ArgumentOutOfRange,
                                     L"count is out of range", L"count"));
        EXPECT_EQ(pBad, nullptr);
    }
}

TEST(EsMatchingDetailsTest, RoundTripWithNestedDetails) {
    KesMatchingDetails *pDetails = nullptr;
    ASSERT_EQ(KesMatchingDetailsCreate(2, nullptr, &pDetails), 0);
    pDetails->Score = 3235;
    // 255 is the largest index accepted; RefusesForgedValues shows 256 refused.
    pDetails->Entries[0] = {3235, 255, nullptr};
    ASSERT_EQ(KEMatchingDetailsCreate(&pDetails->Entries[0].Details), 0);
    pDetails->Entries[0].Details->Score = 3235;
    pDetails->Entries[1] = {0, -1, nullptr};
    Bytes stored = Stored(pDetails, KesMatchingDetailsSaveToMemory);
    Bytes expected = {0x01};
    PutI32(expected, 3235);
    expected.push_back(2);
    // An entry is a four-byte score, a two-byte index and a flag byte. Flag 1 means a complete
    // nested form follows, with its own version byte. The whole form is 6 + 7 + 5 + 7 = 25 bytes.
    PutI32(expected, 3235), PutI16(expected, 255), expected.push_back(1);
    expected.push_back(1), PutI32(expected, 3235);
    PutI32(expected, 0), PutI16(expected, -1), expected.push_back(0);
    EXPECT_EQ(stored, expected);

    KesMatchingDetails *pRead = nullptr;
    ASSERT_EQ(KesMatchingDetailsCreateFromMemory(stored.data(), static_cast<KSizeType>(stored.size()), &pRead), 0);
    ASSERT_EQ(pRead->Count, 2);
    EXPECT_EQ(pRead->Score, 3235);
    EXPECT_EQ(pRead->Entries[0].MatchedIndex, 255);
    ASSERT_NE(pRead->Entries[0].Details, nullptr);
    EXPECT_EQ(pRead->Entries[0].Details->Score, 3235);
    EXPECT_EQ(pRead->Entries[1].MatchedIndex, -1);
    EXPECT_EQ(pRead->Entries[1].Details, nullptr);
    KesMatchingDetailsFree(pRead);

    // Every truncation of the stored form ends the stream early.
    for (size_t n = 0; n < stored.size(); ++n) {
        // Runs from an empty input up to 24 of the 25 bytes, so cuts inside the header, an entry
        // and the nested form are all covered.
        KesMatchingDetails *pShort = nullptr;
        EXPECT_EQ(KesMatchingDetailsCreateFromMemory(stored.data(), static_cast<KSizeType>(n), &pShort),
                  KE_EndOfStream)
            << n;
        EXPECT_EQ(pShort, nullptr);
    }
    KesMatchingDetailsFree(pDetails);
}

TEST(EsMatchingDetailsTest, RefusesForgedValues) {
    // Builds a form with one entry. Flag 1 appends a valid nested form with score 5 and other
    // flags append nothing, so in a refused case the one bad argument is the only fault.
    auto form = [](KInt32 score, KInt16 index, uint8_t flag, KInt32 entryScore) {
        Bytes b = {0x01};
        PutI32(b, score);
        b.push_back(1);
        PutI32(b, entryScore), PutI16(b, index), b.push_back(flag);
        if (flag == 1) b.push_back(1), PutI32(b, 5);
        return b;
    };
    struct Case {
        Bytes Form;
        KResult Code;
    } cases[] = {
        {form(10, -2, 0, 10), KE_Format},   // entry MatchedIndex -2
        {form(10, 256, 0, 10), KE_Format},  // entry MatchedIndex 256
        {form(10, 0, 2, 10), KE_Format},    // details flag 2
        {form(-5, 0, 0, 10), KE_Format},    // negative score
        {form(10, 0, 0, -5), KE_Format},    // negative entry score
        {form(10, 0, 1, 10), 0},            // a well-formed one
    };
    for (const Case &c : cases) {
        KesMatchingDetails *pRead = nullptr;
        EXPECT_EQ(KesMatchingDetailsCreateFromMemory(c.Form.data(), static_cast<KSizeType>(c.Form.size()), &pRead),
                  c.Code)
            << static_cast<int>(&c - cases);
        // A record is handed out exactly when the read succeeds; the free below then gets null for
        // the refused cases.
        EXPECT_EQ(pRead != nullptr, c.Code == 0);
        KesMatchingDetailsFree(pRead);
    }
    // The writer tests the same ranges.
    KesMatchingDetails *pDetails = nullptr;
    ASSERT_EQ(KesMatchingDetailsCreate(1, nullptr, &pDetails), 0);
    void *buffer = nullptr;
    KSizeType size = 0;
    pDetails->Entries[0].MatchedIndex = -2;
    EXPECT_EQ(KesMatchingDetailsSaveToMemory(pDetails, &buffer, &size), KE_Argument);
    EXPECT_EQ(buffer, nullptr);
    pDetails->Entries[0].MatchedIndex = 0;
    // Sets the count past the limit by hand although one entry is allocated. The writer must
    // refuse it before walking the entries, and the count is put back before the record is freed.
    pDetails->Count = 256;
    EXPECT_EQ(KesMatchingDetailsSaveToMemory(pDetails, &buffer, &size), KE_Argument);
    pDetails->Count = 1;
    KesMatchingDetailsFree(pDetails);
}

// ---- KlsMatchingDetails ----

TEST(LsMatchingDetailsTest, RoundTripAndStoredForm) {
    KlsMatchingDetails *pDetails = nullptr;
    ASSERT_EQ(KlsMatchingDetailsCreate(2, &pDetails), 0);
    EXPECT_EQ(pDetails->Score, 0.0);
    EXPECT_EQ(pDetails->MatchedIndex, -1);
    pDetails->Score = 0.75;
    pDetails->MatchedIndex = 1;
    pDetails->Entries[0] = {0.25, 3};
    pDetails->Entries[1] = {0.75, 0};
    Bytes stored = Stored(pDetails, KlsMatchingDetailsSaveToMemory);
    Bytes expected = {0x01};
    PutDouble(expected, 0.75), PutI16(expected, 1), expected.push_back(2);
    PutDouble(expected, 0.25), PutI16(expected, 3);
    PutDouble(expected, 0.75), PutI16(expected, 0);
    EXPECT_EQ(stored, expected);
    // The fixed part is 1 + 8 + 2 + 1 = 12 bytes for version, score, index and count; an entry
    // adds 8 + 2 = 10, giving 32 here.
    EXPECT_EQ(stored.size(), 12u + 10u * 2);

    KlsMatchingDetails *pRead = nullptr;
    ASSERT_EQ(KlsMatchingDetailsCreateFromMemory(stored.data(), static_cast<KSizeType>(stored.size()), &pRead), 0);
    EXPECT_EQ(pRead->Score, 0.75);
    EXPECT_EQ(pRead->MatchedIndex, 1);
    ASSERT_EQ(pRead->Count, 2);
    EXPECT_EQ(pRead->Entries[0].Score, 0.25);
    EXPECT_EQ(pRead->Entries[0].MatchedIndex, 3);
    // Scores return to 0 and indexes to -1, the state a new record starts in, while the entries
    // stay allocated.
    EXPECT_EQ(KlsMatchingDetailsReset(pRead), 0);
    EXPECT_EQ(pRead->Entries[1].Score, 0.0);
    EXPECT_EQ(pRead->Entries[1].MatchedIndex, -1);
    KlsMatchingDetailsFree(pRead);
    KlsMatchingDetailsFree(pDetails);
}

TEST(LsMatchingDetailsTest, ScoresOutsideTheUnitIntervalAreRefused) {
    KlsMatchingDetails *pDetails = nullptr;
    // With no entries, the record's own score is the one value that can be refused.
    ASSERT_EQ(KlsMatchingDetailsCreate(0, &pDetails), 0);
    void *buffer = nullptr;
    KSizeType size = 0;
    // NaN compares false with everything, so a check written as below 0 or above 1 would let it
    // through; it needs its own case.
    for (double bad : {1.5, -0.25, std::numeric_limits<double>::quiet_NaN()}) {
        pDetails->Score = bad;
        EXPECT_EQ(KlsMatchingDetailsSaveToMemory(pDetails, &buffer, &size), KE_Argument);
        EXPECT_EQ(buffer, nullptr);

        Bytes forged = {0x01};
        // A complete 12-byte form with index -1 and no entries, so the reader's KE_Format can come
        // from the score alone.
        PutDouble(forged, bad), PutI16(forged, -1), forged.push_back(0);
        KlsMatchingDetails *pRead = nullptr;
        EXPECT_EQ(KlsMatchingDetailsCreateFromMemory(forged.data(), static_cast<KSizeType>(forged.size()), &pRead),
                  KE_Format);
        EXPECT_EQ(pRead, nullptr);
    }
    KlsMatchingDetailsFree(pDetails);
}

}  // namespace
