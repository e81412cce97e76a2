// The codec core shared by the lossless JPEG and WSQ coders: name-value lists
// and NIST comments, big-endian byte buffers, Huffman tables and segments,
// WSQ bits, and the lossless JPEG encoder.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "KCodecBuffer.hpp"
#include "KHuffman.hpp"
#include "KJpeglEncoder.hpp"
#include "KNameValueList.hpp"

using namespace Vantor::Internal;

namespace {

// Exercises the codec core from the outside, calling its functions on small hand-made inputs and
// comparing return codes, output pointers and exact bytes. Results handed out as raw blocks go
// into owners or are freed in the test, so leaks in the core stay visible to a leak checker. Build
// chains the Huffman steps from frequencies to codes by symbol, and the order of those steps
// matters. Record supplies an image record that the lossless JPEG tests encode, and Find locates
// markers in the resulting bytes. The tests share no state, so they can run in any order.
struct ListDeleter {
    void operator()(NameValueList *list) const { NameValueListFree(list); }
};
using ListPtr = std::unique_ptr<NameValueList, ListDeleter>;

// Tables and texts from the core are released with free, so a default unique_ptr, which calls
// delete, would not match them.
struct FreeDeleter {
    void operator()(void *block) const { std::free(block); }
};
template <typename T>
using Malloced = std::unique_ptr<T, FreeDeleter>;

// Copies the text and frees the block, so callers can compare strings without owning anything. A
// null text reads as an empty string, and a failed conversion is reported by the expectation
// without ending the test.
std::string TextOf(const NameValueList *list) {
    char *text = nullptr;
    EXPECT_EQ(0, NameValueListToText(&text, list));
    std::string result = text ? text : "";
    std::free(text);
    return result;
}

std::vector<std::pair<std::string, std::string>> EntriesOf(const NameValueList *list) {
    std::vector<std::pair<std::string, std::string>> entries;
    for (int32_t i = 0; i < list->Count; ++i)
        entries.emplace_back(list->Names[i], list->Values[i] ? list->Values[i] : "<none>");
    return entries;
}

// ---- name-value lists ---------------------------------------------------------

TEST(NameValueList, SetKeepsFirstPositionAndGrowsByTenOrATenth) {
    NameValueList *raw = nullptr;
    ASSERT_EQ(0, NameValueListCreate(&raw, 6));
    ListPtr list(raw);
    for (int i = 0; i < 7; ++i) ASSERT_EQ(0, NameValueListSet(("K" + std::to_string(i)).c_str(), "v", raw));
    // The seventh entry overflows a capacity of 6. A tenth of 6 is below ten, so the list grows by
    // ten, to 16.
    EXPECT_EQ(16, raw->Capacity);
    EXPECT_EQ(7, raw->Count);
    // Setting a name that is already there replaces its value in place, so the count stays 7 and
    // K0 remains first in the text.
    ASSERT_EQ(0, NameValueListSet("K0", "second", raw));
    ASSERT_EQ(0, NameValueListSet("K3", nullptr, raw));
    EXPECT_EQ(7, raw->Count);
    // K3 has no value, yet its line keeps the blank after the name. The parser needs that blank to
    // see where the name ends.
    EXPECT_EQ("K0 second\nK1 v\nK2 v\nK3 \nK4 v\nK5 v\nK6 v", TextOf(raw));

    NameValueList *big = nullptr;
    ASSERT_EQ(0, NameValueListCreate(&big, 200));
    ListPtr bigList(big);
    for (int i = 0; i < 201; ++i) ASSERT_EQ(0, NameValueListSet(("N" + std::to_string(i)).c_str(), "x", big));
    // Entry 201 overflows a capacity of 200, where a tenth is 20 and exceeds ten, giving 220.
    EXPECT_EQ(220, big->Capacity);
}

TEST(NameValueList, LookupAndExtract) {
    NameValueList *raw = nullptr;
    ASSERT_EQ(0, NameValueListCreate(&raw, 2));
    ListPtr list(raw);
    ASSERT_EQ(0, NameValueListSet("A", "1", raw));
    ASSERT_EQ(0, NameValueListSet("B", nullptr, raw));
    // A marker address that is never dereferenced. It shows whether a lookup of a missing name
    // writes to its output.
    char *value = reinterpret_cast<char *>(1);
    EXPECT_EQ(0, NameValueListLookup(&value, "Z", raw));
    EXPECT_EQ(reinterpret_cast<char *>(1), value);  // untouched
    // A found value is handed out as a copy the caller frees, separate from the one the list
    // releases.
    EXPECT_EQ(1, NameValueListLookup(&value, "A", raw));
    EXPECT_STREQ("1", value);
    std::free(value);
    // An entry without a value still counts as found, so the return is 1 with a null pointer.
    // Callers must test the pointer before using it as text.
    EXPECT_EQ(1, NameValueListLookup(&value, "B", raw));
    EXPECT_EQ(nullptr, value);
    // Extract treats a missing name as an error, -2, and returns 0 on success, whereas Lookup
    // answers 0 for missing and 1 for found. The two results must not be tested the same way.
    EXPECT_EQ(-2, NameValueListExtract(&value, "Z", raw));
    EXPECT_EQ(0, NameValueListExtract(&value, "A", raw));
    EXPECT_STREQ("1", value);
    std::free(value);

    NameValueList *empty = nullptr;
    ASSERT_EQ(0, NameValueListCreate(&empty, 0));
    ListPtr emptyList(empty);
    EXPECT_EQ(-2, NameValueListExtract(&value, "A", empty));
    EXPECT_EQ("", TextOf(empty));
}

TEST(NameValueList, FromTextSplitsNamesAtBlanksOnly) {
    NameValueList *raw = nullptr;
    // The blank after B ends the name and leaves an empty value, which is stored as null. The two
    // blanks after C are skipped together, so the value is "3" and not " 3".
    ASSERT_EQ(0, NameValueListFromText(&raw, "A 1\nB \nC  3"));
    ListPtr list(raw);
    EXPECT_EQ((std::vector<std::pair<std::string, std::string>>{{"A", "1"}, {"B", "<none>"}, {"C", "3"}}),
              EntriesOf(raw));

    NameValueList *joined = nullptr;
    // Without a blank after B the newline does not end the name, so it runs on to the next blank
    // and becomes "B\nC".
    ASSERT_EQ(0, NameValueListFromText(&joined, "A 1\nB\nC  3"));
    ListPtr joinedList(joined);
    EXPECT_EQ((std::vector<std::pair<std::string, std::string>>{{"A", "1"}, {"B\nC", "3"}}), EntriesOf(joined));

    NameValueList *refused = nullptr;
    // A leading blank would make an empty name. The text is refused and the output pointer stays
    // null, so there is nothing to free.
    EXPECT_EQ(-2, NameValueListFromText(&refused, " A 1"));
    EXPECT_EQ(nullptr, refused);

    NameValueList *none = nullptr;
    // Empty text is valid input and gives a list with no entries, which still has to be freed.
    ASSERT_EQ(0, NameValueListFromText(&none, ""));
    ListPtr noneList(none);
    EXPECT_EQ(0, none->Count);
}

TEST(NameValueList, TextRoundTripAndLongFieldsCut) {
    NameValueList *raw = nullptr;
    ASSERT_EQ(0, NameValueListCreate(&raw, 3));
    ListPtr list(raw);
    ASSERT_EQ(0, NameValueListSet("NIST_COM", "4", raw));
    ASSERT_EQ(0, NameValueListSet("EMPTY", nullptr, raw));
    // A value ends at a newline, not at a blank or tab, so this one must survive the round trip
    // whole.
    ASSERT_EQ(0, NameValueListSet("TEXT", "two words\there", raw));
    ASSERT_EQ(0, NameValueListSet("LAST", "x", raw));
    NameValueList *parsed = nullptr;
    ASSERT_EQ(0, NameValueListFromText(&parsed, TextOf(raw).c_str()));
    ListPtr parsedList(parsed);
    EXPECT_EQ(EntriesOf(raw), EntriesOf(parsed));

    // Fields are cut to 511 characters and the remainder is skipped up to the end of the field.
    // The following "B 2" must therefore still parse as an entry of its own.
    const std::string longName(600, 'N'), longValue(700, 'v');
    NameValueList *cut = nullptr;
    ASSERT_EQ(0, NameValueListFromText(&cut, (longName + " " + longValue + "\nB 2").c_str()));
    ListPtr cutList(cut);
    ASSERT_EQ(2, cut->Count);
    EXPECT_EQ(std::string(511, 'N'), cut->Names[0]);
    EXPECT_EQ(std::string(511, 'v'), cut->Values[0]);
    EXPECT_STREQ("2", cut->Values[1]);
}

// ---- NIST comments ------------------------------------------------------------

TEST(NistComment, NewCommentsHaveTheirEntriesInOrder) {
    const int32_t h[3] = {1, 1, 1}, v[3] = {1, 1, 1};
    struct Case {
        std::string Expected;
        NameValueList *Comment;
    };
    NameValueList *wsq = nullptr, *gray = nullptr, *rgb = nullptr;
    ASSERT_EQ(0, NistCommentForWsq(&wsq, 500, 400, 8, 500, 1, 0.75f));
    ASSERT_EQ(0, NistCommentForJpegl(&gray, 500, 400, 8, 500, 0, 1, h, v, 0, 4));
    ASSERT_EQ(0, NistCommentForJpegl(&rgb, 500, 400, 24, 500, 0, 3, h, v, 0, 4));
    ListPtr a(wsq), b(gray), c(rgb);
    // The NIST_COM value is the number of entries, itself included: this list has 9 lines. The bit
    // rate is printed with six decimals.
    EXPECT_EQ("NIST_COM 9\nPIX_WIDTH 500\nPIX_HEIGHT 400\nPIX_DEPTH 8\nPPI 500\nLOSSY 1\nCOLORSPACE GRAY\n"
              "COMPRESSION WSQ\nWSQ_BITRATE 0.750000",
              TextOf(wsq));
    EXPECT_EQ("NIST_COM 9\nPIX_WIDTH 500\nPIX_HEIGHT 400\nPIX_DEPTH 8\nPPI 500\nLOSSY 0\nCOLORSPACE GRAY\n"
              "COMPRESSION JPEGL\nJPEGL_PREDICT 4",
              TextOf(gray));
    // With three components COLORSPACE gives way to NUM_COMPONENTS, HV_FACTORS and INTERLEAVE,
    // which raises the count from 9 to 11. The factors are written as h,v pairs separated by
    // colons.
    EXPECT_EQ("NIST_COM 11\nPIX_WIDTH 500\nPIX_HEIGHT 400\nPIX_DEPTH 24\nPPI 500\nLOSSY 0\nNUM_COMPONENTS 3\n"
              "HV_FACTORS 1,1:1,1:1,1\nINTERLEAVE 0\nCOMPRESSION JPEGL\nJPEGL_PREDICT 4",
              TextOf(rgb));

    NameValueList *noResolution = nullptr;
    // An unknown resolution of -1 is written as it stands, and its entry is counted like the
    // others.
    ASSERT_EQ(0, NistCommentBase(&noResolution, 10, 10, 8, -1, 0));
    ListPtr d(noResolution);
    EXPECT_EQ("NIST_COM 6\nPIX_WIDTH 10\nPIX_HEIGHT 10\nPIX_DEPTH 8\nPPI -1\nLOSSY 0", TextOf(noResolution));
}

TEST(NistComment, CompletingKeepsALossyMark) {
    // The mark is the OR of the comment's value and the flag: 1 with 0 stays 1, 0 with 1 becomes
    // 1. Lossless coding cannot restore samples that an earlier lossy step changed.
    for (const auto &[given, flag, expected] : std::vector<std::tuple<std::string, int, std::string>>{
             {"1", 0, "1"}, {"0", 1, "1"}, {"0", 0, "0"}}) {
        NameValueList *comment = nullptr;
        ASSERT_EQ(0, NameValueListFromText(&comment, ("NIST_COM 2\nLOSSY " + given).c_str()));
        // The owner keeps the pointer taken before the next call, so NistCommentBase has to
        // complete the given list in place and not swap it for a new one.
        ListPtr owner(comment);
        ASSERT_EQ(0, NistCommentBase(&comment, 1, 1, 8, 500, flag));
        char *value = nullptr;
        ASSERT_EQ(0, NameValueListExtract(&value, "LOSSY", comment));
        EXPECT_EQ(expected, value) << "given " << given << " flag " << flag;
        std::free(value);
        EXPECT_STREQ("LOSSY", comment->Names[1]);  // kept its place
        // The count is brought up to date: the 2 given entries plus width, height, depth and
        // resolution make 6.
        EXPECT_STREQ("6", comment->Values[0]);
    }
}

// ---- byte buffers ---------------------------------------------------------------

TEST(CodecBuffer, ReadsAndWritesAllOrNothing) {
    const uint8_t bytes[] = {0x12, 0x34, 0x56, 0x78, 0x9A};
    const uint8_t *cursor = bytes;
    const uint8_t *end = bytes + 5;
    uint32_t word = 0;
    ASSERT_EQ(0, BufferGetUInt32(&word, &cursor, end));
    EXPECT_EQ(0x12345678u, word);
    uint16_t half = 0;
    // One byte is left where two are needed. The read fails and the cursor stays on that byte, so
    // the single-byte read below can still take it.
    EXPECT_EQ(kBufferShortData, BufferGetUInt16(&half, &cursor, end));
    EXPECT_EQ(bytes + 4, cursor);
    uint8_t byte = 0;
    ASSERT_EQ(0, BufferGetByte(&byte, &cursor, end));
    EXPECT_EQ(0x9A, byte);
    // Nothing left at all has its own code, distinct from the one for too few bytes left.
    EXPECT_EQ(kBufferEndOfData, BufferGetByte(&byte, &cursor, end));
    uint8_t copy[2];
    cursor = bytes + 4;
    EXPECT_EQ(kBufferShortData, BufferGetBytes(copy, 2, &cursor, end));
    EXPECT_EQ(bytes + 4, cursor);

    uint8_t out[4] = {};
    // The length is both the fill level and the next write position. Starting at 1 in a buffer of
    // 4 leaves room for three bytes.
    int32_t length = 1;
    // Four bytes would end at 5. The write is refused before its first byte, leaving both the
    // length and out[1] unchanged.
    EXPECT_EQ(kBufferTooSmall, BufferPutUInt32(0xA1B2C3D4u, out, 4, &length));
    EXPECT_EQ(1, length);
    EXPECT_EQ(0, out[1]);
    // Two bytes and then one take the length from 1 to exactly 4, so filling the last slot is
    // allowed and the next byte is refused.
    ASSERT_EQ(0, BufferPutUInt16(0xBEEF, out, 4, &length));
    ASSERT_EQ(0, BufferPutByte(0x42, out, 4, &length));
    EXPECT_EQ(kBufferFull, BufferPutByte(0x43, out, 4, &length));
    EXPECT_EQ(4, length);
    EXPECT_EQ(0xBE, out[1]);
    EXPECT_EQ(0xEF, out[2]);
    EXPECT_EQ(0x42, out[3]);
}

// ---- Huffman tables ------------------------------------------------------------

// Builds an encoder table over symbols 0..max-1 (frequencies given) plus the
// reserved point; returns counts (16), values and codes by symbol.
struct BuiltTable {
    std::vector<uint8_t> Counts;
    std::vector<uint8_t> Values;
    std::vector<HuffmanCode> Codes;
};

BuiltTable Build(std::vector<int32_t> frequencies) {
    const int32_t max = static_cast<int32_t>(frequencies.size());
    // The reserved point takes index max, so the frequency array has max + 1 entries while max
    // itself still counts just the symbols.
    frequencies.push_back(1);
    BuiltTable built;
    int32_t *lengths = nullptr;
    EXPECT_EQ(0, HuffmanCodeLengths(&lengths, frequencies.data(), max));
    Malloced<int32_t> lengthsOwner(lengths);
    uint8_t *counts = nullptr;
    int32_t over16 = 0;
    EXPECT_EQ(0, HuffmanCountLengths(&counts, &over16, lengths, max));
    Malloced<uint8_t> countsOwner(counts);
    // Limiting works on the counts alone and leaves the lengths as they were.
    if (over16) {
        EXPECT_EQ(0, HuffmanLimitLengths(counts));
    }
    // The count array has slots beyond 16 bits so that overlong codes can be counted first. They
    // must be empty here, since 16 counts are all that a table segment stores.
    for (int i = kHuffmanMaxCodeLength; i < kHuffmanCountSlots; ++i) EXPECT_EQ(0, counts[i]);
    uint8_t *values = nullptr;
    // Values are ordered from the unlimited lengths. That order remains valid because the limited
    // counts are handed out to the values in sequence.
    EXPECT_EQ(0, HuffmanSortValues(&values, lengths, max));
    Malloced<uint8_t> valuesOwner(values);
    HuffmanCode *sizes = nullptr;
    int32_t codeCount = 0;
    // Expands the counts into one entry per code, shortest first, and reports how many there are.
    // The value list must hold the same number.
    EXPECT_EQ(0, HuffmanSizeTable(&sizes, &codeCount, counts, max));
    Malloced<HuffmanCode> sizesOwner(sizes);
    // Fills in the codes of the size entries in place, so it has to run before they are spread
    // over the symbols.
    HuffmanAssignCodes(sizes);
    HuffmanCode *bySymbol = nullptr;
    // Pairs the k-th size entry with the k-th value and stores it at that symbol's index, turning
    // length order into lookup by symbol.
    EXPECT_EQ(0, HuffmanCodesBySymbol(&bySymbol, sizes, codeCount, values, max));
    Malloced<HuffmanCode> bySymbolOwner(bySymbol);
    built.Counts.assign(counts, counts + kHuffmanMaxCodeLength);
    built.Values.assign(values, values + codeCount);
    built.Codes.assign(bySymbol, bySymbol + max);
    return built;
}

// Whether the codes form a prefix code.
bool IsPrefixFree(const std::vector<HuffmanCode> &codes) {
    for (size_t i = 0; i < codes.size(); ++i)
        for (size_t j = 0; j < codes.size(); ++j) {
            // Size 0 marks a symbol without a code. A longer first code is skipped because the
            // swapped pair covers that comparison.
            if (i == j || codes[i].Size == 0 || codes[j].Size == 0 || codes[i].Size > codes[j].Size) continue;
            // Cuts the longer code to the shorter one's length: 100 shifted right by 1 gives 10,
            // so a table holding both 10 and 100 fails. For equal sizes the shift is 0 and this
            // finds duplicates.
            if ((codes[j].Code >> (codes[j].Size - codes[i].Size)) == codes[i].Code) return false;
        }
    return true;
}

TEST(Huffman, TablesAreReproducibleAndCanonical) {
    // Equal frequencies: the larger symbol is picked first, so symbol 1 (not
    // 0) joins the reserved point and ends one bit deeper.
    BuiltTable ties = Build({3, 3});
    EXPECT_EQ((std::vector<uint8_t>{0, 1}), ties.Values);
    // Symbol 0 has length 1, and symbol 1 and the reserved point have length 2. The reserved point
    // is left out of the counts, hence one code of each length.
    EXPECT_EQ((std::vector<uint8_t>{1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}), ties.Counts);
    EXPECT_EQ(1, ties.Codes[0].Size);
    EXPECT_EQ(0u, ties.Codes[0].Code);
    EXPECT_EQ(2, ties.Codes[1].Size);
    EXPECT_EQ(2u, ties.Codes[1].Code);  // 10: the all-ones code is left to the reserved point

    // The reserved point, 1, joins a 5 to make 6, and the other two 5s make 10. All four leaves
    // end at two bits, three of them counted.
    BuiltTable even = Build({5, 5, 5});
    EXPECT_EQ((std::vector<uint8_t>{0, 3, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}), even.Counts);
    EXPECT_TRUE(IsPrefixFree(even.Codes));

    // A lone symbol still gets a one-bit code, because the reserved point is its sibling in the
    // tree.
    BuiltTable single = Build({0, 0, 9, 0});
    EXPECT_EQ((std::vector<uint8_t>{2}), single.Values);
    EXPECT_EQ(1, single.Codes[2].Size);
    EXPECT_EQ(0u, single.Codes[2].Code);

    // With no symbol in use just the reserved point remains. Every step in Build has to accept a
    // table of zero codes.
    BuiltTable none = Build({0, 0, 0});
    EXPECT_TRUE(none.Values.empty());
    EXPECT_EQ(std::vector<uint8_t>(16, 0), none.Counts);
}

TEST(Huffman, LengthsAreLimitedTo16Bits) {
    // Fibonacci-like frequencies make the tree a chain, as each merge is picked again for the next
    // one. Twenty symbols and the reserved point reach a depth of 20 bits.
    std::vector<int32_t> fibonacci = {1, 2};
    while (fibonacci.size() < 20) fibonacci.push_back(fibonacci[fibonacci.size() - 1] + fibonacci[fibonacci.size() - 2]);
    int32_t *lengths = nullptr;
    std::vector<int32_t> copy = fibonacci;
    // The calls here bypass Build, so the reserved point must be added by hand.
    copy.push_back(1);
    ASSERT_EQ(0, HuffmanCodeLengths(&lengths, copy.data(), 20));
    uint8_t *counts = nullptr;
    int32_t over16 = 0;
    ASSERT_EQ(0, HuffmanCountLengths(&counts, &over16, lengths, 20));
    EXPECT_EQ(1, over16);
    std::free(lengths);
    std::free(counts);

    BuiltTable limited = Build(fibonacci);
    // Limiting may move codes between lengths but not change their number, or counts and values
    // would no longer match.
    int sum = 0;
    for (uint8_t c : limited.Counts) sum += c;
    EXPECT_EQ(20, sum);
    EXPECT_EQ(20u, limited.Values.size());
    for (const HuffmanCode &code : limited.Codes) {
        EXPECT_GT(code.Size, 0);
        EXPECT_LE(code.Size, 16);
    }
    EXPECT_TRUE(IsPrefixFree(limited.Codes));
}

TEST(Huffman, SegmentsRoundTripAndAreChecked) {
    BuiltTable table = Build({10, 3, 3, 1, 7});
    uint8_t buffer[64];
    int32_t length = 0;
    ASSERT_EQ(0, HuffmanWriteTable(kMarkerDht, 0x01, table.Counts.data(), table.Values.data(), buffer, 64, &length));
    // Two marker bytes, then 19 for the length field, table byte and 16 counts, then 5 values: 26
    // in all.
    EXPECT_EQ(2 + 19 + 5, length);
    EXPECT_EQ(0xFF, buffer[0]);
    EXPECT_EQ(0xC4, buffer[1]);
    // The length field counts itself but not the marker, giving 24.
    EXPECT_EQ(19 + 5, (buffer[2] << 8) | buffer[3]);

    // The reader expects the marker to have been consumed already.
    const uint8_t *cursor = buffer + 2;
    uint8_t tableByte = 0;
    uint8_t *counts = nullptr;
    uint8_t *values = nullptr;
    int32_t left = 0;
    ASSERT_EQ(0, HuffmanReadTable(&tableByte, &counts, &values, 256, &cursor, buffer + length, 1, &left));
    EXPECT_EQ(0, left);
    EXPECT_EQ(1, tableByte);
    EXPECT_EQ(0, std::memcmp(counts, table.Counts.data(), 16));
    EXPECT_EQ(0, std::memcmp(values, table.Values.data(), 5));
    HuffmanCode *sizes = nullptr;
    int32_t codeCount = 0;
    ASSERT_EQ(0, HuffmanSizeTable(&sizes, &codeCount, counts, 256));
    HuffmanAssignCodes(sizes);
    EXPECT_EQ(0, WsqCheckHuffmanCodes(sizes, codeCount));
    // Indexed directly by code length from 1 to 16, so slot 0 goes unused.
    int32_t maxCode[17], minCode[17], pointers[17];
    HuffmanDecodeTables(sizes, maxCode, minCode, pointers, counts);
    for (int l = 1; l <= 16; ++l) {
        // A length without codes gets the maximum -1, which no code read from the stream can be
        // less than or equal to.
        if (counts[l - 1] == 0) {
            EXPECT_EQ(-1, maxCode[l]);
        } else {
            // Canonical codes of one length are consecutive, so the span from lowest to highest
            // equals their count.
            EXPECT_EQ(maxCode[l] - minCode[l] + 1, counts[l - 1]);
        }
    }
    std::free(sizes);
    std::free(counts);
    std::free(values);

    // 257 values announced: refused for an alphabet of 256.
    std::vector<uint8_t> tooMany = {0x01};
    tooMany.insert(tooMany.end(), 14, 0);
    tooMany.push_back(255);
    tooMany.push_back(2);
    cursor = tooMany.data();
    // With the flag argument 0 the remaining length is passed in by the caller and not read from
    // the stream. Here it is 17: the table byte and 16 counts.
    left = static_cast<int32_t>(tooMany.size());
    EXPECT_EQ(-4, HuffmanReadTable(&tableByte, &counts, &values, 256, &cursor, tooMany.data() + tooMany.size(), 0,
                                   &left));
    // No bytes remain for a table, which is refused with a different code from too many values.
    left = 0;
    EXPECT_EQ(-2, HuffmanReadTable(&tableByte, &counts, &values, 256, &cursor, tooMany.data() + tooMany.size(), 0,
                                   &left));
}

TEST(Huffman, CommentAndSkippedSegments) {
    uint8_t buffer[32];
    int32_t length = 0;
    ASSERT_EQ(0, WriteCommentSegment(kMarkerCom, "hello", 5, buffer, 32, &length));
    // Marker 2, length field 2 and text 5 make 9. No terminator is stored, so the reader has to
    // add one.
    EXPECT_EQ(9, length);
    int32_t small = 0;
    EXPECT_EQ(kBufferTooSmall, WriteCommentSegment(kMarkerCom, "hello", 5, buffer, 8, &small));
    EXPECT_EQ(0, small);
    std::string huge(70000, 'x');
    // The segment length is a 16-bit field that includes its own two bytes, so 70000 characters
    // cannot be expressed, whatever the buffer size.
    EXPECT_EQ(-2, WriteCommentSegment(kMarkerCom, huge.c_str(), 70000, buffer, 32, &small));

    const uint8_t *cursor = buffer + 2;
    char *text = nullptr;
    ASSERT_EQ(0, ReadCommentSegment(&text, &cursor, buffer + length));
    EXPECT_STREQ("hello", text);
    std::free(text);

    const uint8_t segment[] = {0x00, 0x04, 0xAA, 0xBB, 0xCC};
    cursor = segment;
    ASSERT_EQ(0, SkipMarkerSegment(&cursor, segment + 5));
    // Length 4 covers the field itself and the bytes AA BB, so the cursor stops at CC.
    EXPECT_EQ(segment + 4, cursor);
    cursor = segment;
    // The same segment now ends exactly at the end of the data and is refused: the skip wants a
    // byte beyond it. The cursor is left just after the length field.
    EXPECT_EQ(-2, SkipMarkerSegment(&cursor, segment + 4));
    EXPECT_EQ(segment + 2, cursor);
    // A length of 1 is smaller than the length field itself and would give a negative text size.
    const uint8_t tooShort[] = {0x00, 0x01};
    cursor = tooShort;
    EXPECT_EQ(-2, ReadCommentSegment(&text, &cursor, tooShort + 2));
}

TEST(Huffman, WsqMarkerClasses) {
    struct Case {
        uint16_t Marker, Class;
        int Expected;
    };
    // Each specific class refuses a wrong marker with its own code, -88 to -90. The general class
    // separates a bad high byte, -91, from a low byte out of range, -92, and an unknown class
    // gives -93 even for a valid marker.
    for (const Case &c : std::vector<Case>{{0xFFA0, kWsqClassStartOfImage, 0},
                                           {0xFFA2, kWsqClassStartOfImage, -88},
                                           {0xFFA2, kWsqClassTablesOrFrame, 0},
                                           {0xFFA3, kWsqClassTablesOrFrame, -89},
                                           {0xFFA3, kWsqClassTablesOrBlock, 0},
                                           {0xFFA6, kWsqClassTablesOrBlock, 0},
                                           {0xFFA2, kWsqClassTablesOrBlock, -90},
                                           {0xFFA8, kWsqClassAny, 0},
                                           {0xFFD8, kWsqClassAny, -92},
                                           {0x12A0, kWsqClassAny, -91},
                                           {0xFFA0, 7, -93}}) {
        const uint8_t bytes[] = {static_cast<uint8_t>(c.Marker >> 8), static_cast<uint8_t>(c.Marker)};
        const uint8_t *cursor = bytes;
        uint16_t marker = 0;
        EXPECT_EQ(c.Expected, WsqReadMarker(&marker, c.Class, &cursor, bytes + 2)) << std::hex << c.Marker;
    }
}

TEST(Huffman, WsqBitsStuffAndUnstuff) {
    uint8_t out[16] = {};
    uint8_t *position = out;
    // Eight bits left means that the current byte is empty. The writer carries its state in these
    // variables between calls.
    int32_t bitsLeft = 8, count = 0;
    uint8_t current = 0;
    ASSERT_EQ(0, WsqWriteBits(&position, out + 16, 0xFF, 8, &bitsLeft, &current, &count));
    ASSERT_EQ(0, WsqWriteBits(&position, out + 16, 0x5, 3, &bitsLeft, &current, &count));
    ASSERT_EQ(0, WsqFlushBits(&position, out + 16, &bitsLeft, &current, &count));
    ASSERT_EQ(3, count);
    // The full 0xFF is followed by a stuffed 0x00, so it cannot be taken for a marker. The bits
    // 101 start the next byte and the flush pads with ones: 10111111 is 0xBF.
    EXPECT_EQ((std::vector<uint8_t>{0xFF, 0x00, 0xBF}), std::vector<uint8_t>(out, out + 3));

    const uint8_t *cursor = out;
    // Zero buffered bits make the first read fetch a byte.
    int32_t bitCount = 0;
    uint8_t currentByte = 0, following = 0;
    uint16_t bits = 0, marker = 0;
    ASSERT_EQ(0, WsqReadBits(&bits, &marker, &cursor, out + 3, &bitCount, &currentByte, &following, 4));
    EXPECT_EQ(0xF, bits);
    ASSERT_EQ(0, WsqReadBits(&bits, &marker, &cursor, out + 3, &bitCount, &currentByte, &following, 7));
    EXPECT_EQ(0x7D, bits);  // 1111 then 101 after the skipped 0x00
    EXPECT_EQ(out + 3, cursor);

    uint8_t room[1];
    position = room;
    bitsLeft = 8;
    current = 0;
    count = 0;
    // The 0xFF alone would fit, but its stuffed 0x00 would not. Neither is counted, so the pair is
    // written together or not at all.
    EXPECT_EQ(kBufferFull, WsqWriteBits(&position, room + 1, 0xFF, 8, &bitsLeft, &current, &count));
    EXPECT_EQ(0, count);

    // 0xFF followed by a non-zero byte is a marker, not data. A one-bit request there succeeds,
    // reports the marker and yields 1, while a longer request fails with -41.
    const uint8_t withMarker[] = {0xFF, 0xA3};
    for (int n : {1, 2}) {
        cursor = withMarker;
        bitCount = 0;
        marker = 0;
        const int r = WsqReadBits(&bits, &marker, &cursor, withMarker + 2, &bitCount, &currentByte, &following, n);
        if (n == 1) {
            EXPECT_EQ(0, r);
            EXPECT_EQ(0xFFA3, marker);
            EXPECT_EQ(1, bits);
        } else {
            EXPECT_EQ(-41, r);
        }
    }
}

// ---- lossless JPEG encoder -------------------------------------------------------

struct Record {
    // Allocated with calloc and released by FreeImageDataRecord in the destructor. A Record must
    // not be copied, since both copies would release the same block.
    ImageDataRecord *Data;
    // Owns the samples that Data->Planes points into. Tests may change samples in place, but
    // resizing a plane would leave those pointers dangling.
    std::vector<std::vector<uint8_t>> Planes;
    explicit Record(int32_t width, int32_t height, int32_t components, int32_t ppi = 500) {
        // Zeroed memory supplies the fields not set below, among them no interleaving and no point
        // transform.
        Data = static_cast<ImageDataRecord *>(std::calloc(1, sizeof(ImageDataRecord)));
        Data->Width = width;
        Data->Height = height;
        Data->PixelDepth = 8 * components;
        Data->Ppi = ppi;
        Data->ComponentCount = components;
        Data->ComponentDepth = 8;
        Planes.resize(components, std::vector<uint8_t>(size_t(width) * height));
        for (int i = 0; i < components; ++i) {
            Data->HorizontalFactors[i] = Data->VerticalFactors[i] = 1;
            Data->SampleWidths[i] = width;
            Data->SampleHeights[i] = height;
            Data->Predictors[i] = 4;
            Data->Planes[i] = Planes[i].data();
        }
    }
    // The vectors own the planes, so the 0 has to keep them out of this release.
    ~Record() { FreeImageDataRecord(Data, 0); }
    // Gives the code through the parameter and returns an empty vector on failure. The block
    // pointer starts null, so freeing it is harmless when nothing was handed out.
    std::vector<uint8_t> Encode(int *result) {
        uint8_t *data = nullptr;
        int32_t length = 0;
        *result = JpeglEncodeToMemory(&data, &length, Data, nullptr);
        std::vector<uint8_t> bytes;
        if (*result == 0) bytes.assign(data, data + length);
        std::free(data);
        return bytes;
    }
};

// Offsets of every marker segment of a JPEG stream up to SOS data.
size_t Find(const std::vector<uint8_t> &bytes, std::initializer_list<uint8_t> pattern, size_t from = 0) {
    // A plain byte search for the first match at or after `from`, or npos. It does not parse
    // segments, so a pattern inside a payload matches too; callers pass the previous hit to move
    // forward.
    auto it = std::search(bytes.begin() + static_cast<std::ptrdiff_t>(from), bytes.end(), pattern.begin(), pattern.end());
    return it == bytes.end() ? std::string::npos : static_cast<size_t>(it - bytes.begin());
}

TEST(JpeglEncoder, Predictors) {
    const uint8_t plane[] = {10, 20, 30, 40, 50, 60};  // 3 x 2
    struct Case {
        int64_t J;
        int32_t Predictor, Expected;
    };
    // Index 4 is the middle of the second row: left 40, above 20, above-left 10. Predictor 4 gives
    // 40 + 20 - 10 = 50, 5 gives 40 + 10 / 2 = 45, 6 gives 20 + 30 / 2 = 35 and 7 gives 60 / 2 =
    // 30. The first row uses the left sample and the first column the one above, whatever the
    // predictor.
    for (const Case &c : std::vector<Case>{{0, 4, 128}, {1, 4, 10}, {3, 4, 10}, {4, 1, 40}, {4, 2, 20},
                                           {4, 3, 10}, {4, 4, 50}, {4, 5, 45}, {4, 6, 35}, {4, 7, 30}}) {
        int32_t prediction = -1;
        ASSERT_EQ(0, JpeglPredict(&prediction, c.J, 3, plane, 8, 0, c.Predictor));
        EXPECT_EQ(c.Expected, prediction) << "j " << c.J << " predictor " << c.Predictor;
    }
    int32_t prediction = 0;
    EXPECT_EQ(-2, JpeglPredict(&prediction, 4, 3, plane, 8, 0, 8));
    // The first sample is predicted as half the range left after the point transform: 2 to the
    // power 8 - 2 - 1 is 32, against 128 without a transform.
    ASSERT_EQ(0, JpeglPredict(&prediction, 0, 3, plane, 8, 2, 4));
    EXPECT_EQ(32, prediction);
    EXPECT_EQ(0, JpeglCategory(0));
    EXPECT_EQ(1, JpeglCategory(-1));
    // The category is the bit length of the magnitude: 510 lies between 256 and 511, so 9 bits.
    EXPECT_EQ(9, JpeglCategory(510));
    EXPECT_EQ(16, JpeglCategory(-32768));
}

TEST(JpeglEncoder, FlatImageUsesOneShortCode) {
    Record record(64, 32, 1, -1);
    std::fill(record.Planes[0].begin(), record.Planes[0].end(), 200);
    int result = 1;
    std::vector<uint8_t> bytes = record.Encode(&result);
    ASSERT_EQ(0, result);
    // JFIF without resolution: unit 0, densities 0.
    ASSERT_EQ(2u, Find(bytes, {0xFF, 0xE0, 0x00, 0x10, 'J', 'F', 'I', 'F', 0, 1, 2}));
    // Offset 13 follows the start marker (2), segment marker (2), length (2), the zero-terminated
    // name (5) and version (2). The five bytes are the unit and two 16-bit densities.
    EXPECT_EQ((std::vector<uint8_t>{0, 0, 0, 0, 0}), std::vector<uint8_t>(bytes.begin() + 13, bytes.begin() + 18));
    const size_t dht = Find(bytes, {0xFF, 0xC4});
    ASSERT_NE(std::string::npos, dht);
    // Two coded categories: 0 (every difference but the first) and 7 (200 - 128).
    EXPECT_EQ(19 + 2, (bytes[dht + 2] << 8) | bytes[dht + 3]);
    EXPECT_EQ(0, bytes[dht + 4]);  // table class 0, identifier 0
    const size_t sos = Find(bytes, {0xFF, 0xDA}, dht);
    ASSERT_NE(std::string::npos, sos);
    // The first sample: a 2-bit code and 7 bits; 2047 more of one bit each:
    // 2056 bits, 257 bytes.
    EXPECT_EQ(sos + 2 + 8 + 257 + 2, bytes.size());
    // The end-of-image marker must be the last two bytes, with nothing after it.
    EXPECT_EQ(0xFF, bytes[bytes.size() - 2]);
    EXPECT_EQ(0xD9, bytes[bytes.size() - 1]);
}

TEST(JpeglEncoder, ThreePlanesAreThreeScans) {
    Record record(48, 40, 3, 300);
    for (int c = 0; c < 3; ++c)
        for (size_t i = 0; i < record.Planes[c].size(); ++i)
            record.Planes[c][i] = static_cast<uint8_t>(i % 48 * (c + 1) + i / 48);
    int result = 1;
    std::vector<uint8_t> bytes = record.Encode(&result);
    ASSERT_EQ(0, result);
    // JFIF with 300 dpi.
    EXPECT_EQ((std::vector<uint8_t>{1, 0x01, 0x2C, 0x01, 0x2C}),
              std::vector<uint8_t>(bytes.begin() + 13, bytes.begin() + 18));
    // Comment text is stored as plain bytes in the stream, so a string search finds it without
    // parsing segments.
    const std::string text(bytes.begin(), bytes.end());
    EXPECT_NE(std::string::npos, text.find("NUM_COMPONENTS 3\nHV_FACTORS 1,1:1,1:1,1\nINTERLEAVE 0"));
    EXPECT_EQ(std::string::npos, text.find("COLORSPACE"));
    const size_t sof = Find(bytes, {0xFF, 0xC3});
    ASSERT_NE(std::string::npos, sof);
    // Length 17 is 8 plus 3 bytes per component. Then come precision 8, height 40 before width 48,
    // and for each component its identifier, the factors 1 and 1 packed as 0x11, and a zero.
    EXPECT_EQ((std::vector<uint8_t>{0x00, 17, 8, 0, 40, 0, 48, 3, 0, 0x11, 0, 1, 0x11, 0, 2, 0x11, 0}),
              std::vector<uint8_t>(bytes.begin() + sof + 2, bytes.begin() + sof + 19));
    size_t at = sof;
    for (int c = 0; c < 3; ++c) {
        // Starting two bytes past the last marker avoids finding it again and also checks the
        // order: each plane's table comes before its scan.
        at = Find(bytes, {0xFF, 0xC4}, at + 2);
        ASSERT_NE(std::string::npos, at);
        EXPECT_EQ(c, bytes[at + 4]);
        at = Find(bytes, {0xFF, 0xDA}, at + 2);
        ASSERT_NE(std::string::npos, at);
        // Each scan names one component and selects its table in the high four bits, hence c * 16.
        // The 4 is the predictor, and the last byte holds the zero point transform.
        EXPECT_EQ((std::vector<uint8_t>{0, 8, 1, static_cast<uint8_t>(c), static_cast<uint8_t>(c * 16), 4, 0, 0}),
                  std::vector<uint8_t>(bytes.begin() + at + 2, bytes.begin() + at + 10));
    }
}

TEST(JpeglEncoder, RefusesWhatDoesNotFitOrIsOutsideItsContract) {
    {
        // The headers alone outgrow the room given to 64 samples. Which code results depends on
        // whether a single byte or a longer write meets the end first.
        Record tiny(8, 8, 1);
        int result = 0;
        tiny.Encode(&result);
        EXPECT_TRUE(result == kBufferFull || result == kBufferTooSmall) << result;
    }
    {
        Record noise(64, 64, 1);
        // A fixed seed keeps the noise the same on every run. The samples come from bits 16 to 23
        // because the low bits of such a generator repeat quickly.
        uint32_t state = 12345;
        for (uint8_t &v : noise.Planes[0]) {
            state = state * 1103515245u + 12345u;
            v = static_cast<uint8_t>(state >> 16);
        }
        int result = 0;
        noise.Encode(&result);
        // Neighbouring random samples differ widely, so their differences cost more bits than the
        // samples themselves and the coded data runs out of room.
        EXPECT_TRUE(result == -4 || result == -5) << result;
    }
    struct Case {
        const char *Name;
        void (*Spoil)(ImageDataRecord *);
    };
    // Each entry spoils one field of an otherwise valid record, so a refusal points to that field.
    // Width 65536 is one more than the frame header's 16-bit field holds, and a point transform of
    // 8 would shift out all 8 bits.
    for (const Case &c : std::vector<Case>{
             {"precision 12", [](ImageDataRecord *r) { r->ComponentDepth = 12; }},
             {"interleaved", [](ImageDataRecord *r) { r->Interleave = 1; }},
             {"five components", [](ImageDataRecord *r) { r->ComponentCount = 5; }},
             {"width 65536", [](ImageDataRecord *r) { r->Width = 65536; }},
             {"no plane", [](ImageDataRecord *r) { r->Planes[0] = nullptr; }},
             {"point transform 8", [](ImageDataRecord *r) { r->PointTransforms[0] = 8; }}}) {
        Record record(32, 32, 1);
        // The planes keep their 32 x 32 size, so the encoder has to refuse before it reads samples
        // by the changed fields.
        c.Spoil(record.Data);
        int result = 0;
        record.Encode(&result);
        EXPECT_EQ(kJpeglUnsupportedRecord, result) << c.Name;
    }
}

}  // namespace
