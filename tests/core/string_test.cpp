// Wide, UTF-8 and locale text: the two engines (UTF-8 decoding and encoding
// rules, terminators, capacities, quiet mode), the wrappers, the new-string
// conversions, copy, duplicate, length and compare. The UTF-8 codec is
// checked against the platform's iconv for every Unicode scalar value.
#include <gtest/gtest.h>

#include <iconv.h>

#include <clocale>
#include <cstring>
#include <string>
#include <vector>

#include "KCore.h"
#include "KString.h"
#include "last_error.hpp"

namespace {

// Reads the external call stack text in two passes: a null buffer yields the length, then the text
// is fetched into a string with one extra element for the terminator, which the last resize cuts
// off. A negative length becomes a fixed text, so the comparison fails readably.
std::wstring ExternalOf(HKError error) {
    KInt32 length = KErrorGetExternalCallStack(error, nullptr);
    if (length < 0) return L"<none>";
    std::wstring text(static_cast<size_t>(length) + 1, L'\0');
    KErrorGetExternalCallStack(error, text.data());
    text.resize(static_cast<size_t>(length));
    return text;
}

using ktest::ExpectError;

// Marks the error record so that a later check can tell it was left alone.
void SetMarker() { KErrorSet(KE_InvalidOperation, L"marker", nullptr, nullptr, nullptr, 0, KFalse); }
void ExpectMarker() { ExpectError(KE_InvalidOperation, L"marker"); }

const wchar_t kDecodeFailed[] = L"UTF-8 char to UTF-32 char conversion failed";
const wchar_t kEncodeFailed[] = L"UTF-32 char to UTF-8 char conversion failed";

// Sets LC_CTYPE for one test and restores it afterwards.
class LocaleScope {
public:
    // Passing null only asks for the current name. It is copied into a string at once, since a
    // later setlocale call may overwrite the storage it returned.
    explicit LocaleScope(const char *name) : previous_(setlocale(LC_CTYPE, nullptr)) {
        // On failure setlocale returns null and leaves the locale as it was, so a test has to ask
        // Active before it relies on the new one.
        active_ = setlocale(LC_CTYPE, name) != nullptr;
    }
    ~LocaleScope() { setlocale(LC_CTYPE, previous_.c_str()); }
    bool Active() const { return active_; }

private:
    std::string previous_;
    bool active_ = false;
};

class StringTest : public ::testing::Test {
protected:
    // Starts each test with no recorded error, so that ExpectError can't be satisfied by a record
    // left over from the test before.
    void SetUp() override { KErrorClear(); }
};

// ---- UTF-8 decoding ----------------------------------------------------------

struct DecodeCase {
    const char *Name;
    std::vector<unsigned char> Bytes;
    KInt32 Result;                // count or -1
    // For a failing source these are the characters decoded ahead of the bad sequence; they must
    // be in the output although the call as a whole fails.
    std::vector<KWChar> Chars;    // produced before the result
};

TEST_F(StringTest, Utf8DecodingTable) {
    // Each continuation byte adds six bits: E2 82 AC gives 0x2000 + 0x80 + 0x2C = 0x20AC. In the
    // same way F4 90 80 80 gives 0x100000 + 0x10000 = 0x110000, just past the limit, so it fails.
    // Overlong forms and surrogates are decoded by the same arithmetic and kept.
    const DecodeCase cases[] = {
        {"ascii", {0x61, 0x7F}, 2, {0x61, 0x7F}},
        {"two bytes", {0xC3, 0xA9}, 1, {0xE9}},
        {"three bytes", {0xE2, 0x82, 0xAC}, 1, {0x20AC}},
        {"four bytes", {0xF0, 0x9F, 0x98, 0x80}, 1, {0x1F600}},
        {"largest code point", {0xF4, 0x8F, 0xBF, 0xBF}, 1, {0x10FFFF}},
        {"above U+10FFFF", {0x41, 0xF4, 0x90, 0x80, 0x80}, -1, {0x41}},
        {"overlong 0 is kept", {0xC0, 0x80, 0x62}, 2, {0, 0x62}},
        {"overlong slash is kept", {0xE0, 0x80, 0xAF}, 1, {0x2F}},
        {"surrogate is kept", {0xED, 0xA0, 0x80}, 1, {0xD800}},
        {"counted 0 converts", {0x61, 0x00, 0x62}, 3, {0x61, 0, 0x62}},
        {"lone continuation", {0x80}, -1, {}},
        {"five-byte lead", {0xF8, 0x88, 0x80, 0x80, 0x80}, -1, {}},
        {"lead 0xFF", {0xFF}, -1, {}},
        {"lead at end of counted source", {0x61, 0xC3}, -1, {0x61}},
        {"three-byte cut short", {0xE2, 0x82}, -1, {}},
        {"bad continuation", {0xC3, 0x41}, -1, {}},
        {"0 inside a sequence", {0xE2, 0x00, 0xAC}, -1, {}},
    };
    for (const DecodeCase &c : cases) {
        SCOPED_TRACE(c.Name);
        KErrorClear();
        std::vector<KWChar> out(8, 0x5A5A);
        // The byte vectors carry no terminator, so the length is passed explicitly. That also
        // makes a 0 byte ordinary data, as in the case with 0x61, 0x00, 0x62.
        KInt32 r = KCharsToWChars(KTrue, reinterpret_cast<const char *>(c.Bytes.data()),
                                  static_cast<KInt32>(c.Bytes.size()), out.data(), 8, KTrue);
        EXPECT_EQ(r, c.Result);
        for (size_t i = 0; i < c.Chars.size(); ++i) EXPECT_EQ(out[i], c.Chars[i]) << "at " << i;
        if (c.Result < 0) ExpectError(KE_Failed, kDecodeFailed);
        // Measuring gives the same outcome.
        EXPECT_EQ(KCharsToWChars(KTrue, reinterpret_cast<const char *>(c.Bytes.data()),
                                 static_cast<KInt32>(c.Bytes.size()), nullptr, 0, KFalse),
                  c.Result);
    }
}

struct EncodeCase {
    KWChar Char;
    KInt32 Result;
    std::vector<unsigned char> Bytes;
};

TEST_F(StringTest, Utf8EncodingTable) {
    // The rows sit on the length boundaries: 0x7FF is the last value that fits in two bytes and
    // 0x800 the first that needs three. The upper limit is not the decoder's: 0x10FFFF is refused
    // here, while the decoding table accepts it.
    const EncodeCase cases[] = {
        {0x41, 1, {0x41}},
        {0xE9, 2, {0xC3, 0xA9}},
        {0x7FF, 2, {0xDF, 0xBF}},
        {0x800, 3, {0xE0, 0xA0, 0x80}},
        {0xD800, 3, {0xED, 0xA0, 0x80}},  // surrogates are encoded like any value
        {0x1F600, 4, {0xF0, 0x9F, 0x98, 0x80}},
        {0x10FFFE, 4, {0xF4, 0x8F, 0xBF, 0xBE}},
        {0x10FFFF, -1, {}},  // one past the largest value encoded
        {0x110000, -1, {}},
        {static_cast<KWChar>(-1), -1, {}},
    };
    for (const EncodeCase &c : cases) {
        // The cast to unsigned prints the value -1 as ffffffff and makes the trace show a number
        // instead of a character.
        SCOPED_TRACE(::testing::Message() << std::hex << static_cast<KUInt32>(c.Char));
        KErrorClear();
        unsigned char out[8] = {};
        KInt32 r = KWCharsToChars(KTrue, &c.Char, 1, reinterpret_cast<char *>(out), 8, KTrue);
        EXPECT_EQ(r, c.Result);
        // A failed call returns a negative number, and out + r would then point before the array.
        if (r > 0) {
            EXPECT_EQ(std::vector<unsigned char>(out, out + r), c.Bytes);
        }
        if (c.Result < 0) ExpectError(KE_Failed, kEncodeFailed);
    }
}

// Converts a whole buffer with the platform routine, which moves both pointers and counts down
// what is left; the final size is therefore the capacity minus outLeft. The buffer of twice the
// input plus 16 is ample for UTF-32 to UTF-8, where four input bytes become at most four. The
// const_cast only serves the signature of iconv.
std::vector<unsigned char> Iconv(const char *to, const char *from, const void *data, size_t size) {
    iconv_t cd = iconv_open(to, from);
    EXPECT_NE(cd, reinterpret_cast<iconv_t>(-1));
    std::vector<unsigned char> out(size * 2 + 16);
    char *in = static_cast<char *>(const_cast<void *>(data));
    char *dst = reinterpret_cast<char *>(out.data());
    size_t inLeft = size, outLeft = out.size();
    EXPECT_NE(iconv(cd, &in, &inLeft, &dst, &outLeft), static_cast<size_t>(-1));
    iconv_close(cd);
    out.resize(out.size() - outLeft);
    return out;
}

TEST_F(StringTest, Utf8AgreesWithIconvForEveryScalarValue) {
    std::vector<KWChar> scalars;
    // Runs from 1 to the largest value the encoder takes and leaves out the 2048 surrogates, which
    // are not scalar values and which iconv refuses. That makes 1114110 - 2048 = 1112062
    // characters, all converted in one call.
    for (KWChar c = 1; c <= 0x10FFFE; ++c)
        if (c < 0xD800 || c > 0xDFFF) scalars.push_back(c);
    const KInt32 count = static_cast<KInt32>(scalars.size());

    // Hands the array over as raw memory, which assumes 4-byte KWChar elements in little-endian
    // order. Naming the byte order also keeps iconv from expecting or writing a byte order mark.
    std::vector<unsigned char> expected = Iconv("UTF-8", "UTF-32LE", scalars.data(), scalars.size() * 4);
    // A measuring call first; its result is then the exact capacity of the real conversion. No
    // spare byte is needed, since a counted source gets no terminator.
    KInt32 byteCount = KWCharsToChars(KTrue, scalars.data(), count, nullptr, 0, KTrue);
    ASSERT_EQ(byteCount, static_cast<KInt32>(expected.size()));
    std::vector<unsigned char> encoded(static_cast<size_t>(byteCount));
    ASSERT_EQ(KWCharsToChars(KTrue, scalars.data(), count, reinterpret_cast<char *>(encoded.data()), byteCount,
                             KTrue),
              byteCount);
    EXPECT_TRUE(encoded == expected);

    std::vector<KWChar> decoded(scalars.size());
    // Decodes the bytes from iconv rather than our own output, so an error in the encoder can't be
    // cancelled out by a matching one in the decoder.
    ASSERT_EQ(KCharsToWChars(KTrue, reinterpret_cast<const char *>(expected.data()), byteCount, decoded.data(),
                             count, KTrue),
              count);
    EXPECT_TRUE(decoded == scalars);
}

// ---- terminators, capacity and null arguments --------------------------------

TEST_F(StringTest, WholeStringStopsAtTerminatorAndNeedsRoomForIt) {
    // The length -1 means up to the terminator, so the 0x62 behind it must not be read. The result
    // counts one character without the terminator, but the terminator is written: out[1] becomes 0
    // and out[2] keeps its 9.
    const char bytes[] = {0x61, 0x00, 0x62, 0x00};
    KWChar out[4] = {9, 9, 9, 9};
    EXPECT_EQ(KCharsToWChars(KTrue, bytes, -1, out, 4, KTrue), 1);
    EXPECT_EQ(out[0], 0x61);
    EXPECT_EQ(out[1], 0);
    EXPECT_EQ(out[2], 9);

    // Room for the characters but not for the terminator.
    KWChar small[3] = {9, 9, 9};
    // The text has two characters and needs three elements. With a capacity of 2, both characters
    // are stored before the missing room for the terminator fails the call, so a caller can find
    // partial output after an error.
    EXPECT_EQ(KCharsToWChars(KTrue, "h\xC3\xA9", -1, small, 2, KTrue), KE_Argument);
    ExpectError(KE_Argument, L"wCharsLength is insufficient");
    EXPECT_EQ(small[0], L'h');
    EXPECT_EQ(small[1], 0xE9);
    EXPECT_EQ(small[2], 9);

    // Narrow side: a character is written whole or not at all.
    char narrow[4] = {9, 9, 9, 9};
    // The letter takes one byte and the euro sign three. With a capacity of 3 only two bytes
    // remain after the letter, so none of the euro sign is written and narrow[1] keeps its 9.
    EXPECT_EQ(KWCharsToChars(KTrue, L"a\x20AC", -1, narrow, 3, KTrue), KE_Argument);
    ExpectError(KE_Argument, L"aCharsLength is insufficient");
    EXPECT_EQ(narrow[0], 'a');
    EXPECT_EQ(narrow[1], 9);
    EXPECT_EQ(KWCharsToChars(KTrue, L"a\x20AC", -1, narrow, 4, KTrue), KE_Argument);  // no room for the 0
    char exact[6] = {9, 9, 9, 9, 9, 9};
    // 1 + 3 + 1 = 5 bytes is the smallest capacity that works. The result 4 leaves out the
    // terminator, and the byte behind the capacity stays untouched.
    EXPECT_EQ(KWCharsToChars(KTrue, L"a\x20AC", -1, exact, 5, KTrue), 4);
    EXPECT_STREQ(exact, "a\xE2\x82\xAC");
    EXPECT_EQ(exact[5], 9);

    // An empty whole string still needs room for its terminator.
    KWChar none[1] = {9};
    EXPECT_EQ(KCharsToWChars(KTrue, "", -1, none, 0, KTrue), KE_Argument);
    EXPECT_EQ(none[0], 9);
    EXPECT_EQ(KCharsToWChars(KTrue, "", -1, none, 1, KTrue), 0);
    EXPECT_EQ(none[0], 0);
}

TEST_F(StringTest, WholeStringDoesNotReadPastTerminatorInsideSequence) {
    // A lead byte right before the terminator: the sequence must not be
    // completed from bytes behind it.
    const char bytes[] = {0x61, static_cast<char>(0xC3), 0x00, static_cast<char>(0xA9), 0x00};
    EXPECT_EQ(KCharsToWChars(KTrue, bytes, -1, nullptr, 0, KTrue), KE_Failed);
    // The same rule for the single-character decoder: 82 AC would complete the E2, but the 0 in
    // between has to end the sequence.
    const KByte lead[] = {0xE2, 0x00, 0x82, 0xAC};
    KInt32 used = 0, written = 0;
    KWChar cp = 0;
    EXPECT_EQ(KUtf8Decode(lead, -1, &used, &cp, 1, &written), -1);
}

TEST_F(StringTest, NullArgumentsAndQuietMode) {
    KWChar w[4];
    char a[4];
    EXPECT_EQ(KCharsToWChars(KTrue, nullptr, 3, w, 4, KTrue), KE_ArgumentNull);
    ExpectError(KE_ArgumentNull, L"arAChars is NULL", L"arAChars");
    EXPECT_EQ(KCharsToWChars(KTrue, "abc", 3, nullptr, 4, KTrue), KE_ArgumentNull);
    ExpectError(KE_ArgumentNull, L"arWChars is NULL", L"arWChars");
    EXPECT_EQ(KWCharsToChars(KTrue, nullptr, -1, a, 4, KTrue), KE_ArgumentNull);
    ExpectError(KE_ArgumentNull, L"arWChars is NULL", L"arWChars");
    // The first argument is KFalse here, so the null check is shown to hold outside the UTF-8 form
    // too.
    EXPECT_EQ(KWCharsToChars(KFalse, L"abc", 3, nullptr, 4, KTrue), KE_ArgumentNull);
    ExpectError(KE_ArgumentNull, L"arAChars is NULL", L"arAChars");

    // Null with length 0 is an empty conversion; null destination with
    // capacity 0 measures.
    EXPECT_EQ(KCharsToWChars(KTrue, nullptr, 0, nullptr, 0, KTrue), 0);
    EXPECT_EQ(KCharsToWChars(KTrue, "h\xC3\xA9", -1, nullptr, 0, KTrue), 2);

    // Quiet mode: -1 for everything, the earlier record stays.
    SetMarker();
    // The last argument turns off error reporting. Each call below fails for a different reason,
    // yet all return the plain -1: null source, bad byte, no room for wide text, a value that
    // can't be encoded, no room for bytes and a bad length.
    EXPECT_EQ(KCharsToWChars(KTrue, nullptr, 3, w, 4, KFalse), -1);
    EXPECT_EQ(KCharsToWChars(KTrue, "\xFF", 1, w, 4, KFalse), -1);
    EXPECT_EQ(KCharsToWChars(KTrue, "abc", -1, w, 2, KFalse), -1);
    EXPECT_EQ(KWCharsToChars(KTrue, L"\x10FFFF", 1, a, 4, KFalse), -1);
    EXPECT_EQ(KWCharsToChars(KTrue, L"abc", -1, a, 3, KFalse), -1);
    EXPECT_EQ(KCharsToWChars(KTrue, "abc", -5, w, 4, KFalse), -1);
    ExpectMarker();

    // A negative length other than -1 is refused, not read as a huge count.
    EXPECT_EQ(KCharsToWChars(KTrue, "abc", -2, w, 4, KTrue), KE_ArgumentOutOfRange);
    // INT32_MIN is the extreme case: negating it would overflow, and as an unsigned count it would
    // be 2147483648.
    EXPECT_EQ(KWCharsToChars(KTrue, L"abc", INT32_MIN, a, 4, KTrue), KE_ArgumentOutOfRange);
}

// ---- locale form ------------------------------------------------------------------

TEST_F(StringTest, LocaleConversionsFollowTheCurrentLocale) {
    {
        LocaleScope utf8("C.UTF-8");
        // GTEST_SKIP returns from the whole test function, so without this locale the part for the
        // C locale below doesn't run either.
        if (!utf8.Active()) GTEST_SKIP() << "C.UTF-8 locale not available";
        // The characters take one, two, three and four bytes in UTF-8, which gives the 10 expected
        // below; the closing 0 isn't counted.
        const KWChar wide[] = {L'p', 0xE9, 0x20AC, 0x1F600, 0};
        const char bytes[] = "p\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80";
        char narrow[16];
        EXPECT_EQ(KWStringToLocaleString(wide, nullptr), 10);
        EXPECT_EQ(KWStringToLocaleString(wide, narrow), 10);
        EXPECT_STREQ(narrow, bytes);
        KWChar back[8];
        EXPECT_EQ(KLocaleStringToWString(bytes, back), 4);
        EXPECT_EQ(std::wstring(back), std::wstring(wide));

        // Counted locale source with an inner 0, as in UTF-8 mode.
        KWChar counted[3];
        // The count of 3 covers the inner 0, so conversion has to go on behind it and not stop as
        // it would for a whole string.
        EXPECT_EQ(KLocaleCharsToWChars("a\0b", counted, 3), 3);
        EXPECT_EQ(counted[1], 0);

        // An invalid or truncated sequence is a format error named after the
        // platform routine.
        for (const char *bad : {"a\xFF", "a\xE2\x82"}) {
            // The first string holds a byte that never occurs in UTF-8; the second ends in the
            // middle of a three-byte sequence.
            KErrorClear();
            EXPECT_EQ(KLocaleStringToWString(bad, back), KE_Format);
            EXPECT_EQ(ExternalOf(KErrorGetLast()), L"mbtowc");
        }
        // Unlike UTF-8 mode the platform refuses surrogates and overlong forms.
        EXPECT_EQ(KLocaleCharsToWChars("\xC0\x80", back, 2), KE_Format);
        KErrorClear();
        EXPECT_EQ(KWCharToLocaleChars(0xD800, narrow), KE_Format);
        EXPECT_EQ(ExternalOf(KErrorGetLast()), L"wctomb");

        char *converted = nullptr;
        EXPECT_EQ(KWStringToNewLocaleString(wide, &converted), 10);
        ASSERT_NE(converted, nullptr);
        EXPECT_STREQ(converted, bytes);
        // The new string belongs to the caller and has to be released with KFree.
        KFree(converted);
        KWChar *convertedBack = nullptr;
        EXPECT_EQ(KLocaleStringToNewWString(bytes, &convertedBack), 4);
        ASSERT_NE(convertedBack, nullptr);
        EXPECT_EQ(std::wstring(convertedBack), std::wstring(wide));
        KFree(convertedBack);
    }
    {
        LocaleScope plain("C");
        // Fatal, because the C locale exists on every platform; if it were not active, the failure
        // expected for the euro sign would prove nothing.
        ASSERT_TRUE(plain.Active());
        char narrow[16];
        EXPECT_EQ(KWStringToLocaleString(L"path/a.bmp", narrow), 10);
        EXPECT_STREQ(narrow, "path/a.bmp");
        // The euro sign has no single-byte form in the C locale.
        KErrorClear();
        EXPECT_LT(KWStringToLocaleString(L"\x20AC", narrow), 0);
        EXPECT_EQ(ExternalOf(KErrorGetLast()), L"wctomb");
    }
}

// ---- wrappers ------------------------------------------------------------------------

TEST_F(StringTest, WrappersMeasureAndConvert) {
    char narrow[8] = {9, 9, 9, 9};
    EXPECT_EQ(KWStringToUtf8String(L"\xE9", nullptr), 2);
    EXPECT_EQ(KWStringToUtf8String(L"\xE9", narrow), 2);
    // Comparing three bytes includes the terminator, which the result of 2 leaves out.
    EXPECT_EQ(std::memcmp(narrow, "\xC3\xA9\0", 3), 0);

    KWChar wide[4];
    EXPECT_EQ(KUtf8StringToWString("\xE2\x82\xAC!", wide), 2);
    EXPECT_EQ(std::wstring(wide), L"\x20AC!");
    EXPECT_EQ(KUtf8CharsToWChars("ab\xC3\xA9", wide, 4), 3);
    EXPECT_EQ(KWCharsToUtf8Chars(L"\xE9z", narrow, 2), 3);
    // A counted conversion: both characters are converted and the result 3 is their bytes alone,
    // so the comparison uses a length and not a string compare.
    EXPECT_EQ(std::memcmp(narrow, "\xC3\xA9z", 3), 0);

    // Single values.
    EXPECT_EQ(KWCharToUtf8Chars(0x1F600, nullptr), 4);
    // A single 0 is a character like any other here: it takes one byte and is counted, unlike the
    // terminator of a whole string.
    EXPECT_EQ(KWCharToUtf8Chars(0, narrow), 1);
    EXPECT_EQ(narrow[0], 0);
    KWChar value = 0;
    // The length 5 is larger than the source, yet only the first byte is used. The argument is
    // merely required not to be zero, as the check further down shows.
    EXPECT_EQ(KUtf8CharToWChar("a", 5, &value), 1);
    EXPECT_EQ(value, L'a');
    // Only one byte is taken, so a multi-byte lead fails.
    EXPECT_EQ(KUtf8CharToWChar("\xC3\xA9", 2, &value), KE_Failed);
    EXPECT_EQ(KUtf8CharToWChar("a", 0, &value), KE_ArgumentOutOfRange);
    ExpectError(KE_ArgumentOutOfRange, L"srcValueLength is zero");
    EXPECT_EQ(KUtf8CharToWChar("a", 1, nullptr), KE_ArgumentNull);
    ExpectError(KE_ArgumentNull, L"arWChars is NULL", L"arWChars");
    char byte = 0;
    EXPECT_EQ(KCharToChar('q', 1, &byte), 1);
    EXPECT_EQ(byte, 'q');
    EXPECT_EQ(KCharToChar('q', 1, nullptr), 1);
    EXPECT_EQ(KCharToChar('q', 0, &byte), KE_ArgumentOutOfRange);
    // This one reports success as 0 instead of a count and refuses a null destination, whereas
    // KCharToChar above takes null and still answers 1.
    EXPECT_EQ(KWCharToWChar(L'x', &value), 0);
    EXPECT_EQ(value, L'x');
    EXPECT_EQ(KWCharToWChar(L'x', nullptr), KE_ArgumentNull);
    ExpectError(KE_ArgumentNull, L"pDstValue is NULL", L"pDstValue");

    // Plain element copies.
    KWChar copy[3] = {};
    EXPECT_EQ(KWCharsToWChars(L"xyz", copy, 3), 3);
    // The copy takes exactly three elements and no terminator, so the string has to be built with
    // an explicit length.
    EXPECT_EQ(std::wstring(copy, 3), L"xyz");
    EXPECT_EQ(KCharsToChars("xyz", nullptr, 3), 3);
    // A null source is fine as long as nothing is to be copied; with a count of 2, the next call
    // is refused.
    EXPECT_EQ(KCharsToChars(nullptr, narrow, 0), 0);
    EXPECT_EQ(KWCharsToWChars(nullptr, copy, 2), KE_ArgumentNull);
    ExpectError(KE_ArgumentNull, L"arSrcBuf is NULL", L"arSrcBuf");
    EXPECT_EQ(KCharsToChars("xyz", narrow, -1), KE_ArgumentOutOfRange);
}

TEST_F(StringTest, NewStringConversions) {
    KWChar *wide = nullptr;
    EXPECT_EQ(KUtf8StringToNewWString("h\xC3\xA9", &wide), 2);
    ASSERT_NE(wide, nullptr);
    EXPECT_EQ(std::wstring(wide), L"h\xE9");
    KFree(wide);

    char *narrow = nullptr;
    EXPECT_EQ(KWStringToNewUtf8String(L"", &narrow), 0);
    // An empty source still yields an allocated string that must be freed. Only a null source,
    // tried further down, succeeds with a null result.
    ASSERT_NE(narrow, nullptr);
    EXPECT_EQ(narrow[0], 0);
    KFree(narrow);

    // A failed conversion leaves null and does not release the caller's
    // pointer (a stack address here: freeing it would crash).
    char stackByte = 0;
    narrow = &stackByte;
    EXPECT_EQ(KWStringToNewUtf8String(L"a\x110000", &narrow), KE_Failed);
    EXPECT_EQ(narrow, nullptr);
    ExpectError(KE_Failed, kEncodeFailed);
    // The old pointer is again a stack address, so the wide conversion is held to the same rule:
    // overwrite it with null and never free it.
    wide = reinterpret_cast<KWChar *>(&stackByte);
    EXPECT_EQ(KUtf8StringToNewWString("\xC3", &wide), KE_Failed);
    EXPECT_EQ(wide, nullptr);

    narrow = &stackByte;
    EXPECT_EQ(KWStringToNewUtf8String(nullptr, &narrow), 0);
    EXPECT_EQ(narrow, nullptr);
    EXPECT_EQ(KWStringToNewUtf8String(L"a", nullptr), KE_ArgumentNull);
    ExpectError(KE_ArgumentNull, L"pDstString is NULL", L"pDstString");
}

TEST_F(StringTest, CopyDuplicateAndLength) {
    // The dummy pointer proves that duplicating null stores null; the call must not treat the old
    // value as memory to release.
    KWChar *wide = reinterpret_cast<KWChar *>(1);
    EXPECT_EQ(KStringDuplicateW(nullptr, &wide), 0);
    EXPECT_EQ(wide, nullptr);
    EXPECT_EQ(KStringDuplicateW(L"abc", &wide), 3);
    ASSERT_NE(wide, nullptr);
    EXPECT_EQ(std::wstring(wide), L"abc");
    KFree(wide);
    char *narrow = nullptr;
    EXPECT_EQ(KStringDuplicateA("", &narrow), 0);
    ASSERT_NE(narrow, nullptr);
    KFree(narrow);
    EXPECT_EQ(KStringDuplicateA("x", nullptr), KE_ArgumentNull);
    ExpectError(KE_ArgumentNull, L"pDstString is NULL", L"pDstString");

    KWChar buffer[8];
    // A null destination only measures, and the result doesn't include the terminator, so a caller
    // has to allocate one element more.
    EXPECT_EQ(KStringCopyW(L"hello", nullptr), 5);
    EXPECT_EQ(KStringCopyW(L"hello", buffer), 5);
    EXPECT_EQ(std::wstring(buffer), L"hello");
    // With both arguments null, the error names the source. The destination can't be at fault,
    // since null is allowed there.
    EXPECT_EQ(KStringCopyA(nullptr, nullptr), KE_ArgumentNull);
    ExpectError(KE_ArgumentNull, L"srcString is NULL", L"srcString");

    KInt32 length = -1;
    // Lengths count elements, not characters. The emoji is one wide element, so the result is 2;
    // in the narrow string below it takes four bytes, which makes 5.
    EXPECT_EQ(KStringGetLengthW(L"\x1F600x", &length), 0);
    EXPECT_EQ(length, 2);
    EXPECT_EQ(KStringGetLengthA("\xF0\x9F\x98\x80x", &length), 0);
    EXPECT_EQ(length, 5);
    EXPECT_EQ(KStringGetLengthA(nullptr, &length), KE_ArgumentNull);
    ExpectError(KE_ArgumentNull, L"string is NULL", L"string");
    EXPECT_EQ(KStringGetLengthW(L"", nullptr), KE_ArgumentNull);
    ExpectError(KE_ArgumentNull, L"pLength is NULL", L"pLength");
}

// ---- comparison ----------------------------------------------------------------------

int Sign(KInt32 v) { return (v > 0) - (v < 0); }

TEST_F(StringTest, CompareTable) {
    struct NarrowCase {
        const char *A, *B;
        KStringComparison Type;
        int Sign;
    };
    // The byte 0xE9 is 233 when unsigned and sorts above 'e', which is 101; as a signed byte it is
    // -23 and sorts below. \"B\" sorts before \"a\" by code, 0x42 against 0x61, but after it once
    // case is ignored.
    const NarrowCase narrow[] = {
        {"abc", "abc", kscDefault, 0},     {"ab", "abc", kscDefault, -1},
        {"\xE9", "e", kscDefault, 1},      {"\xE9", "e", kscOrdinal, -1},  // signed bytes in ordinal
        {"abd", "abc", kscOrdinal, 1},     {"ab", "abc", kscOrdinal, -1},
        {"ABC", "abd", kscIgnoreCase, -1}, {"HeLLo", "hello", kscIgnoreCase, 0},
        {"B", "a", kscDefault, -1},        {"B", "a", kscIgnoreCase, 1},
    };
    for (const NarrowCase &c : narrow) {
        SCOPED_TRACE(::testing::Message() << c.A << " vs " << c.B << " type " << c.Type);
        // Starting from 99 makes a call that never writes its result fail the cases that expect 0
        // or -1.
        KInt32 result = 99;
        ASSERT_EQ(KStringCompareA(c.A, c.B, c.Type, &result), 0);
        EXPECT_EQ(Sign(result), c.Sign);
    }
    struct WideCase {
        const wchar_t *A, *B;
        KStringComparison Type;
        int Sign;
    };
    const WideCase wide[] = {
        {L"ABC", L"abd", kscIgnoreCase, -1}, {L"\xC9t\xE9", L"\xE9T\xC9", kscIgnoreCase, 0},
        {L"abc", L"ab", kscIgnoreCase, 1},   {L"\x1F600", L"a", kscOrdinal, 1},
        {L"a", L"a\x1F600", kscOrdinal, -1}, {L"B", L"a", kscDefault, -1},
        {L"same", L"same", kscOrdinal, 0},
    };
    {
        LocaleScope utf8("C.UTF-8");  // wide lower-casing of accented letters
        for (const WideCase &c : wide) {
            SCOPED_TRACE(::testing::Message() << "wide case, type " << c.Type);
            KInt32 result = 99;
            ASSERT_EQ(KStringCompareW(c.A, c.B, c.Type, &result), 0);
            EXPECT_EQ(Sign(result), c.Sign);
        }
    }

    KInt32 result = 0;
    // These values lie between, above and below the comparison types that work. The strings are
    // equal, so falling back to another comparison would return success and be noticed.
    for (int type : {2, 3, 5, -1}) {
        KErrorClear();
        EXPECT_EQ(KStringCompareW(L"a", L"a", static_cast<KStringComparison>(type), &result), KE_NotImplemented);
        ExpectError(KE_NotImplemented, L"String comparison with specified comparisonType is not implemented");
    }
    EXPECT_EQ(KStringCompareA(nullptr, "a", kscDefault, &result), KE_ArgumentNull);
    ExpectError(KE_ArgumentNull, L"string1 is NULL", L"string1");
    EXPECT_EQ(KStringCompareA("a", nullptr, kscDefault, &result), KE_ArgumentNull);
    ExpectError(KE_ArgumentNull, L"string2 is NULL", L"string2");
    EXPECT_EQ(KStringCompareW(L"a", L"a", kscDefault, nullptr), KE_ArgumentNull);
    ExpectError(KE_ArgumentNull, L"pResult is NULL", L"pResult");
}

// ---- one code point ----------------------------------------------------------------------

TEST_F(StringTest, SingleCodePointCodecNeverTouchesTheRecord) {
    SetMarker();
    KByte bytes[4] = {0xAA, 0xAA, 0xAA, 0xAA};
    // used counts the elements taken from the source and written those stored in the destination.
    // For the euro sign that is one character in and three bytes out.
    KInt32 used = 0, written = 0;
    const KWChar euro = 0x20AC;
    EXPECT_EQ(KUtf8Encode(&euro, 1, &used, bytes, 4, &written), 0);
    EXPECT_EQ(used, 1);
    EXPECT_EQ(written, 3);
    EXPECT_EQ(bytes[0], 0xE2);
    // Too small: used is set, nothing is written.
    const KWChar smile = 0x1F600;
    KByte small[3] = {0xAA, 0xAA, 0xAA};
    used = written = 0;
    // The character needs four bytes and there is room for three. A caller therefore has to look
    // at the result before moving on by used, because the character was consumed without producing
    // output.
    EXPECT_EQ(KUtf8Encode(&smile, 1, &used, small, 3, &written), -1);
    EXPECT_EQ(used, 1);
    EXPECT_EQ(written, 0);
    EXPECT_EQ(small[0], 0xAA);
    const KWChar top = 0x10FFFF;
    EXPECT_EQ(KUtf8Encode(&top, 1, &used, bytes, 4, &written), -1);
    EXPECT_EQ(KUtf8Encode(&euro, 0, &used, bytes, 4, &written), -1);
    EXPECT_EQ(KUtf8Encode(nullptr, 1, &used, bytes, 4, &written), -1);

    const KByte seq[] = {0xF4, 0x8F, 0xBF, 0xBF, 0x41};
    KWChar cp = 0;
    used = written = 0;
    // The sequence is four bytes long, so the 0x41 behind it must not be taken. The bits add up to
    // 0x100000 + 0xF000 + 0xFC0 + 0x3F = 0x10FFFF, which the encoder refused just above.
    EXPECT_EQ(KUtf8Decode(seq, 5, &used, &cp, 1, &written), 0);
    EXPECT_EQ(used, 4);
    EXPECT_EQ(cp, 0x10FFFF);
    EXPECT_EQ(written, 1);
    used = 0;
    cp = 0;
    // The decoding counterpart of the small buffer: with no room for output the call fails, used
    // still reports the length of the sequence and cp keeps its 0.
    EXPECT_EQ(KUtf8Decode(seq, 5, &used, &cp, 0, &written), -1);
    EXPECT_EQ(used, 4);
    EXPECT_EQ(cp, 0);
    EXPECT_EQ(KUtf8Decode(seq, 3, &used, &cp, 1, &written), -1);  // cut short
    // Starting one byte later puts a continuation byte first, which can't begin a character.
    EXPECT_EQ(KUtf8Decode(seq + 1, 4, &used, &cp, 1, &written), -1);
    EXPECT_EQ(KUtf8Decode(seq, 0, &used, &cp, 1, &written), -1);
    EXPECT_EQ(KUtf8Decode(seq, 5, nullptr, &cp, 1, &written), -1);
    // Seven of the calls above fail, and none may replace the marker; reporting is left to the
    // functions built on this codec.
    ExpectMarker();
}

}  // namespace
