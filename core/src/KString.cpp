// Wide, UTF-8 and locale text: the two conversion engines, the single code
// point UTF-8 codec, the conversion wrappers, and copy, duplicate, length and
// compare of wide and narrow strings.
//
// Locale conversions use mbrtowc/wcrtomb with a shift state local to the call
// (never the hidden shared state of mbtowc/wctomb), because paths and error
// texts are converted on several threads at once.
#include "KString.h"

#include <strings.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <cwchar>
#include <cwctype>

#include "KError.h"
#include "KMemory.h"
#include "internal/KCheck.hpp"

using namespace Vantor::Internal;

namespace {

// What the wrappers take as the capacity of a caller's destination.
constexpr KInt32 kUnboundedCapacity = 1073741823;
// A length of -1 asks for everything up to the terminator; any smaller number is refused as
// negative.
constexpr KInt32 kWholeString = -1;
// With 4-byte characters, 536870910 and the terminator take 2147483644 bytes, which still fits a
// signed 32-bit size.
constexpr size_t kMaxWideCopyLength = 536870910;
// With the terminator this makes 2147483647 bytes, the largest signed 32-bit value.
constexpr size_t kMaxNarrowCopyLength = 2147483646;
constexpr KUInt32 kMaxDecodedCodePoint = 0x10FFFF;
// One below the decoder's limit: U+10FFFF itself is refused on output.
constexpr KUInt32 kMaxEncodedCodePoint = 0x10FFFE;

const wchar_t kDecodeFailed[] = L"UTF-8 char to UTF-32 char conversion failed";
const wchar_t kEncodeFailed[] = L"UTF-32 char to UTF-8 char conversion failed";

// Error reporting of the engines: records in loud mode, -1 and silence in
// quiet mode.
class Reporter {
public:
    explicit Reporter(KBool report) : report_(report != 0) {}
    KInt32 Null(const wchar_t *name) const { return report_ ? KSetArgNull(name) : -1; }
    KInt32 Negative(const wchar_t *name) const { return report_ ? KSetArgNegative(name) : -1; }
    // In loud mode the result is whatever code the error functions return; in quiet mode the
    // caller learns only that something failed.
    KInt32 Error(KResult code, const wchar_t *message = nullptr) const {
        return report_ ? KSetError(code, message) : -1;
    }
    KInt32 Errno(int errorNumber, const char *function) const {
        return report_ ? KSetErrno(errorNumber, function) : -1;
    }

private:
    bool report_;
};

// Decodes one UTF-8 sequence whose lead byte is not 0; `available` bytes may
// be read (SIZE_MAX: no limit, the sequence then stops at the first byte that
// is not a continuation). Returns the sequence length, or 0 when invalid.
int DecodeUtf8(const unsigned char *p, size_t available, KUInt32 *codePoint) {
    // The lead byte gives the length and the top bits, and each continuation byte adds six more.
    // E2 82 AC starts with 2, becomes (2 << 6) | 2 = 130, then (130 << 6) | 0x2C = 0x20AC, with
    // length 3.
    unsigned b = p[0];
    int length;
    KUInt32 value;
    if (b < 0x80) {
        *codePoint = b;
        return 1;
    } else if ((b & 0xE0) == 0xC0) {
        length = 2;
        value = b & 0x1F;
    } else if ((b & 0xF0) == 0xE0) {
        length = 3;
        value = b & 0x0F;
    } else if ((b & 0xF8) == 0xF0) {
        // Four bytes carry 21 bits, up to 0x1FFFFF, so the value still has to be checked against
        // the limit after the loop: F4 90 80 80 decodes to 0x110000 and is refused.
        length = 4;
        value = b & 0x07;
    } else {
        // Reached for a stray continuation byte (80 to BF) and for lead bytes from F8 up.
        return 0;
    }
    // Tested before the loop, so no byte past the given range is read.
    if (available < static_cast<size_t>(length)) return 0;
    for (int i = 1; i < length; ++i) {
        unsigned c = p[i];
        if ((c & 0xC0) != 0x80) return 0;  // also stops at a 0 byte
        value = (value << 6) | (c & 0x3F);
    }
    // Overlong forms and surrogates are taken as decoded.
    if (value > kMaxDecodedCodePoint) return 0;
    *codePoint = value;
    return length;
}

// Encodes one code point; returns the byte count, or 0 when above U+10FFFE.
int EncodeUtf8(KUInt32 v, unsigned char *out) {
    // Callers cast signed characters to unsigned, so a negative one becomes a huge value and is
    // refused here too.
    if (v > kMaxEncodedCodePoint) return 0;
    if (v <= 0x7F) {
        out[0] = static_cast<unsigned char>(v);
        return 1;
    }
    if (v <= 0x7FF) {
        out[0] = static_cast<unsigned char>(0xC0 | (v >> 6));
        out[1] = static_cast<unsigned char>(0x80 | (v & 0x3F));
        return 2;
    }
    if (v <= 0xFFFF) {
        // U+20AC gives E2 82 AC: the top 4 bits, the middle 6 and the low 6. Surrogate values fall
        // in this range and are encoded like any others, matching the decoder.
        out[0] = static_cast<unsigned char>(0xE0 | (v >> 12));
        out[1] = static_cast<unsigned char>(0x80 | ((v >> 6) & 0x3F));
        out[2] = static_cast<unsigned char>(0x80 | (v & 0x3F));
        return 3;
    }
    out[0] = static_cast<unsigned char>(0xF0 | (v >> 18));
    out[1] = static_cast<unsigned char>(0x80 | ((v >> 12) & 0x3F));
    out[2] = static_cast<unsigned char>(0x80 | ((v >> 6) & 0x3F));
    out[3] = static_cast<unsigned char>(0x80 | (v & 0x3F));
    return 4;
}

// Destination side of an engine: counts what is produced and writes it when
// there is a destination (a null one only measures).
template <typename T>
class Output {
public:
    // Does not check anything by itself when appending: the engines call Overflows and HasRoom
    // before each Append or Terminate.
    Output(T *buffer, KInt32 capacity) : buffer_(buffer), capacity_(capacity) {}
    // The cast loses nothing as long as Overflows was asked before each Append.
    KInt32 Count() const { return static_cast<KInt32>(count_); }
    // Whether n more elements would overflow the result's 32-bit range.
    bool Overflows(size_t n) const { return count_ + n > static_cast<size_t>(INT32_MAX); }
    // Whether n more elements fit after those already written.
    bool HasRoom(size_t n) const {
        // A null buffer has room for anything, which is what makes measuring work with capacity 0.
        // A negative capacity has room for nothing.
        return !buffer_ || (capacity_ >= 0 && count_ + n <= static_cast<size_t>(capacity_));
    }
    void Append(const T *elements, size_t n) {
        if (buffer_) memcpy(buffer_ + count_, elements, n * sizeof(T));
        count_ += n;
    }
    // Writes the terminator after the text without counting it.
    void Terminate() {
        // Needs one free element beyond the counted text, so ask HasRoom(1) first.
        if (buffer_) buffer_[count_] = T(0);
    }

private:
    T *buffer_;
    KInt32 capacity_;
    size_t count_ = 0;
};

// Measures or converts a whole string into a new KAlloc block. `convert` is
// called as convert(destination, capacity) and returns a count or a code.
template <typename T, typename Convert>
KInt32 ConvertToNewString(bool sourceIsNull, T **pDstString, Convert convert) {
    // Runs `convert` twice, first to measure and then to write, so the source must not change in
    // between. On success the caller owns the block; it is released with KFree.
    if (!pDstString) return KSetArgNull(L"pDstString");
    // A null source is no error: it yields a null string and length 0. An empty source also
    // returns 0, but with a block that holds just the terminator.
    if (sourceIsNull) {
        *pDstString = nullptr;
        return 0;
    }
    // Invalid input is found in this pass already, before anything is allocated.
    KInt32 count = convert(static_cast<T *>(nullptr), 0);
    if (count < 0) {
        *pDstString = nullptr;
        return count;
    }
    // The measured count leaves out the terminator, so one element is added for it.
    size_t elements = static_cast<size_t>(count) + 1;
    // KAlloc takes a 32-bit byte size; the division tests the limit without multiplying first.
    if (elements > UINT32_MAX / sizeof(T)) {
        *pDstString = nullptr;
        return KSetError(KE_Overflow);
    }
    void *block = nullptr;
    if (KResult r = KAlloc(static_cast<KSizeType>(elements * sizeof(T)), &block); r < 0) {
        *pDstString = nullptr;
        return r;
    }
    T *text = static_cast<T *>(block);
    // The capacity includes the terminator's element, so the engine's last room check passes
    // exactly.
    KInt32 result = convert(text, static_cast<KInt32>(elements));
    if (result < 0) {
        // A failed second pass must release the block, since the caller receives null instead of
        // it.
        KFree(block);
        *pDstString = nullptr;
        return result;
    }
    *pDstString = text;
    return result;
}

// Copies count elements with KCopy in pieces whose byte size fits its
// 32-bit length.
template <typename T>
KInt32 CopyElements(const T *source, T *destination, KInt32 count) {
    // Returns the element count on success. Elements are copied as they are, zeros included, and
    // no terminator is added.
    if (count < 0) return KSetArgNegative(L"count");
    if (!source && count != 0) return KSetArgNull(L"arSrcBuf");
    // A null destination only measures, and the measure of a counted copy is the count itself.
    if (!destination) return count;
    // The piece size is rounded down to a multiple of 65536 elements. For 4-byte characters it is
    // 0x3FFF0000 elements, so a count of 2147483647 takes three pieces; narrow characters fit in
    // one.
    constexpr size_t kChunk = (UINT32_MAX / sizeof(T)) & ~size_t(0xFFFF);
    size_t done = 0;
    while (done < static_cast<size_t>(count)) {
        size_t n = static_cast<size_t>(count) - done;
        if (n > kChunk) n = kChunk;
        // If a later piece fails, the earlier ones are already in the destination.
        if (KResult r = KCopy(destination + done, source + done, static_cast<KSizeType>(n * sizeof(T))); r < 0)
            return r;
        done += n;
    }
    return count;
}

template <typename T>
KInt32 CopyString(const T *srcString, T *dstString, size_t maxLength) {
    // The caller's buffer must hold the text and its terminator, as its size is not passed in. A
    // null destination returns the length only, so a first call can tell how much is needed.
    if (!srcString) return KSetArgNull(L"srcString");
    size_t length = 0;
    while (srcString[length]) ++length;
    // Checked before copying, so an overlong source leaves the destination untouched.
    if (length > maxLength) return KSetError(KE_Overflow);
    // The added one carries the terminator over with the text. Source and destination must not
    // overlap, as memcpy requires.
    if (dstString) memcpy(dstString, srcString, (length + 1) * sizeof(T));
    return static_cast<KInt32>(length);
}

template <typename T>
KInt32 DuplicateString(const T *string, T **pDstString, size_t maxLength) {
    // A null source gives a null copy and returns 0. An empty string also returns 0 but gets a
    // block of its own, so the two differ only in the pointer.
    if (!pDstString) return KSetArgNull(L"pDstString");
    if (!string) {
        *pDstString = nullptr;
        return 0;
    }
    size_t length = 0;
    while (string[length]) ++length;
    if (length > maxLength) return KSetError(KE_Overflow);
    void *block = nullptr;
    if (KResult r = KAlloc(static_cast<KSizeType>((length + 1) * sizeof(T)), &block); r < 0) {
        *pDstString = nullptr;
        return r;
    }
    // The length limit was checked above, so the byte size fits the allocator's 32-bit parameter.
    memcpy(block, string, (length + 1) * sizeof(T));
    *pDstString = static_cast<T *>(block);
    return static_cast<KInt32>(length);
}

template <typename T>
KResult GetLength(const T *string, KInt32 *pLength) {
    // Unlike the copy functions, this returns a result code and hands the length out through the
    // pointer, which stays unwritten on failure.
    if (!string) return KSetArgNull(L"string");
    if (!pLength) return KSetArgNull(L"pLength");
    size_t length = 0;
    while (string[length]) ++length;
    if (length > static_cast<size_t>(INT32_MAX)) return KSetError(KE_Overflow);
    *pLength = static_cast<KInt32>(length);
    return 0;
}

// Two 32-bit characters can differ by more than 32 bits hold: 2147483647 - (-1) is 2147483648 and
// becomes 2147483647. A plain cast would flip the sign and with it the order.
KInt32 ClampDifference(long long difference) {
    if (difference > INT32_MAX) return INT32_MAX;
    if (difference < INT32_MIN) return INT32_MIN;
    return static_cast<KInt32>(difference);
}

// Walks both strings with `map` applied to each character, stopping at the
// first differing pair or at the end of the first string.
template <typename T, typename Map>
KInt32 CompareWalk(const T *s1, const T *s2, Map map) {
    // `map` must not give a nonzero character the value it gives 0. Otherwise the walk would not
    // notice the end of the second string and would read past it.
    for (;; ++s1, ++s2) {
        long long a = map(*s1);
        long long b = map(*s2);
        // For "ab" and "abc" the third pair is 0 and 'c', which differ, so the result is 0 - 99 =
        // -99. Equal strings reach the shared terminator with a difference of 0.
        if (a != b || *s1 == 0) return ClampDifference(a - b);
    }
}

template <typename T, typename Default, typename IgnoreCase, typename Ordinal>
KResult Compare(const T *string1, const T *string2, KStringComparison comparisonType, KInt32 *pResult,
                Default compareDefault, IgnoreCase compareIgnoreCase, Ordinal ordinalValue) {
    // Both strings are required; null is not treated as an empty string. The order of the checks
    // decides which argument is named when several are null.
    if (!string1) return KSetArgNull(L"string1");
    if (!string2) return KSetArgNull(L"string2");
    if (!pResult) return KSetArgNull(L"pResult");
    switch (comparisonType) {
    // The size of the result depends on the function used, so callers should look at its sign
    // only.
    case kscDefault:
        *pResult = compareDefault(string1, string2);
        return 0;
    case kscIgnoreCase:
        *pResult = compareIgnoreCase(string1, string2);
        return 0;
    case kscOrdinal:
        *pResult = CompareWalk(string1, string2, ordinalValue);
        return 0;
    // An unknown comparison type is an error and leaves *pResult unwritten.
    default:
        return KSetError(KE_NotImplemented, L"String comparison with specified comparisonType is not implemented");
    }
}

}  // namespace

extern "C" {

// ---- engines ------------------------------------------------------------------

KInt32 KCharsToWChars(KBool useUtf8, const char *arAChars, KInt32 aCharsLength, KWChar *arWChars,
                      KInt32 wCharsLength, KBool reportErrors) {
    const Reporter report(reportErrors);
    // Null is accepted only together with length 0. For the destination that pair means measuring,
    // with the same checks on the source as a real conversion.
    if (!arAChars && aCharsLength != 0) return report.Null(L"arAChars");
    if (!arWChars && wCharsLength != 0) return report.Null(L"arWChars");
    if (aCharsLength < kWholeString) return report.Negative(L"aCharsLength");
    // Returns without writing, not even a terminator.
    if (aCharsLength == 0) return 0;

    const auto *source = reinterpret_cast<const unsigned char *>(arAChars);
    // A whole string is ended and terminated by its 0 byte; a counted source is converted to its
    // exact length and gets no terminator.
    const bool whole = aCharsLength == kWholeString;
    // The bytes before the walk's end; for a whole string the terminator ends
    // it, so no sequence may reach past it.
    const size_t total = whole ? strlen(arAChars) : static_cast<size_t>(aCharsLength);
    Output<KWChar> out(arWChars, wCharsLength);
    mbstate_t state{};
    size_t position = 0;
    // A whole string goes one step further, to position == total, where the 0 byte leads to the
    // return below. A counted source stops before that and leaves through the loop's end.
    while (position < total || (whole && position == total)) {
        if (source[position] == 0) {
            if (whole) {
                // The terminator needs room although it is not counted: converting "abc" takes a
                // capacity of 4 and returns 3.
                if (!out.HasRoom(1)) return report.Error(KE_Argument, L"wCharsLength is insufficient");
                out.Terminate();
                return out.Count();
            }
            // A counted source converts its 0 bytes like any other character.
            if (out.Overflows(1)) return report.Error(KE_Overflow);
            if (!out.HasRoom(1)) return report.Error(KE_Argument, L"wCharsLength is insufficient");
            const KWChar zero = 0;
            out.Append(&zero, 1);
            ++position;
            // A 0 byte puts the locale's shift state back to the beginning, as mbrtowc itself
            // would have done.
            state = mbstate_t{};
            continue;
        }
        KWChar character;
        size_t used;
        // Limits both decoders to the source, so a sequence that is cut off at the end is an error
        // and not a read beyond it.
        const size_t left = total - position;
        if (useUtf8) {
            KUInt32 codePoint;
            used = static_cast<size_t>(DecodeUtf8(source + position, left, &codePoint));
            // Invalid input stops the whole conversion; no replacement character is inserted.
            // Characters written so far stay in the destination.
            if (used == 0) return report.Error(KE_Failed, kDecodeFailed);
            character = static_cast<KWChar>(codePoint);
        } else {
            wchar_t wide;
            // Returns -1 for an invalid sequence and -2 for an incomplete one. Only the first sets
            // errno, so the second is given EILSEQ below.
            used = mbrtowc(&wide, arAChars + position, left, &state);
            if (used == static_cast<size_t>(-1) || used == static_cast<size_t>(-2)) {
                // A sequence cut short by the end of the source is as invalid
                // as a wrong one.
                int error = used == static_cast<size_t>(-2) ? EILSEQ : errno;
                return report.Errno(error, "mbtowc");
            }
            if (used == 0) used = 1;  // not reached: 0 bytes are handled above
            character = wide;
        }
        if (out.Overflows(1)) return report.Error(KE_Overflow);
        if (!out.HasRoom(1)) return report.Error(KE_Argument, L"wCharsLength is insufficient");
        out.Append(&character, 1);
        // Advances by the bytes consumed, while the output grew by one character: the bytes E2 82
        // AC move the position by 3 and the count by 1.
        position += used;
    }
    // Reached by counted sources only; a whole string returns at its terminator.
    return out.Count();
}

KInt32 KWCharsToChars(KBool useUtf8, const KWChar *arWChars, KInt32 wCharsLength, char *arAChars,
                      KInt32 aCharsLength, KBool reportErrors) {
    // The mirror of KCharsToWChars, with the same rules for null, length and measuring. Here one
    // character may produce several bytes, so room and overflow are checked for the whole sequence
    // at a time.
    const Reporter report(reportErrors);
    if (!arWChars && wCharsLength != 0) return report.Null(L"arWChars");
    if (!arAChars && aCharsLength != 0) return report.Null(L"arAChars");
    if (wCharsLength < kWholeString) return report.Negative(L"wCharsLength");
    if (wCharsLength == 0) return 0;

    const bool whole = wCharsLength == kWholeString;
    Output<char> out(arAChars, aCharsLength);
    mbstate_t state{};
    // For a whole string the length test is bypassed and the terminator ends the loop, so the
    // source must have one.
    for (size_t position = 0; whole || position < static_cast<size_t>(wCharsLength); ++position) {
        const KWChar character = arWChars[position];
        if (character == 0 && whole) {
            if (!out.HasRoom(1)) return report.Error(KE_Argument, L"aCharsLength is insufficient");
            out.Terminate();
            return out.Count();
        }
        // Large enough for one character in either mode: MB_LEN_MAX bytes for a locale, 4 for
        // UTF-8.
        char bytes[MB_LEN_MAX > 4 ? MB_LEN_MAX : 4];
        size_t produced;
        // Only a counted source gets here with a 0, which becomes one 0 byte and counts as output.
        if (character == 0) {
            bytes[0] = 0;
            produced = 1;
            state = mbstate_t{};
        } else if (useUtf8) {
            produced = static_cast<size_t>(
                EncodeUtf8(static_cast<KUInt32>(character), reinterpret_cast<unsigned char *>(bytes)));
            if (produced == 0) return report.Error(KE_Failed, kEncodeFailed);
        } else {
            // The state is carried from one character to the next, because in some encodings the
            // bytes depend on what came before.
            produced = wcrtomb(bytes, character, &state);
            if (produced == static_cast<size_t>(-1)) return report.Errno(errno, "wctomb");
        }
        if (out.Overflows(produced)) return report.Error(KE_Overflow);
        // A sequence is written complete or not at all: with two bytes left, U+20AC fails instead
        // of leaving E2 82 behind.
        if (!out.HasRoom(produced)) return report.Error(KE_Argument, L"aCharsLength is insufficient");
        out.Append(bytes, produced);
    }
    return out.Count();
}

// ---- one code point --------------------------------------------------------------

KInt32 KUtf8Encode(const KWChar *pCodePoints, KInt32 codePointCount, KInt32 *pCodePointsUsed, KByte *pBytes,
                   KInt32 byteCapacity, KInt32 *pBytesWritten) {
    // Reports each failure as a bare -1 and records no error. Just the first code point is used,
    // however many are given.
    if (!pCodePoints || !pCodePointsUsed || !pBytes || !pBytesWritten || codePointCount <= 0) return -1;
    unsigned char bytes[4];
    int length = EncodeUtf8(static_cast<KUInt32>(pCodePoints[0]), bytes);
    if (length == 0) return -1;
    *pCodePointsUsed = 1;
    // By now *pCodePointsUsed is already 1, whereas an invalid code point returns before that is
    // set. *pBytesWritten is written only on success.
    if (byteCapacity < length) return -1;
    memcpy(pBytes, bytes, static_cast<size_t>(length));
    *pBytesWritten = length;
    return 0;
}

KInt32 KUtf8Decode(const KByte *pBytes, KInt32 byteCount, KInt32 *pBytesUsed, KWChar *pCodePoint,
                   KInt32 codePointCapacity, KInt32 *pCodePointsWritten) {
    if (!pBytes || !pBytesUsed || !pCodePoint || !pCodePointsWritten) return -1;
    // Accepts -1 for bytes that end with a terminator and a positive count otherwise; 0 and
    // anything below -1 fail.
    if (byteCount == 0 || byteCount < kWholeString) return -1;
    KUInt32 codePoint;
    int length =
        DecodeUtf8(pBytes, byteCount == kWholeString ? SIZE_MAX : static_cast<size_t>(byteCount), &codePoint);
    if (length == 0) return -1;
    *pBytesUsed = length;
    // With no room for the result, *pBytesUsed already holds the sequence length but the code
    // point is not stored.
    if (codePointCapacity <= 0 || codePoint > kMaxDecodedCodePoint) return -1;
    *pCodePoint = static_cast<KWChar>(codePoint);
    *pCodePointsWritten = 1;
    return 0;
}

// ---- array and single-value wrappers ----------------------------------------------

KInt32 KWCharsToWChars(const KWChar *arSrcBuf, KWChar *arDstBuf, KInt32 count) {
    // No conversion happens here, so a positive count is required even for text that has a
    // terminator; -1 is refused.
    return CopyElements(arSrcBuf, arDstBuf, count);
}

KInt32 KCharsToChars(const char *arSrcBuf, char *arDstBuf, KInt32 count) {
    return CopyElements(arSrcBuf, arDstBuf, count);
}

KInt32 KWCharsToUtf8Chars(const KWChar *arWChars, char *arAChars, KInt32 count) {
    // The caller's buffer size is not known here, so it must be large enough, up to 4 bytes for
    // each character. A null destination gets capacity 0 and measures. A count of -1 converts up
    // to and including the terminator.
    return KWCharsToChars(KTrue, arWChars, count, arAChars, arAChars ? kUnboundedCapacity : 0, KTrue);
}

KInt32 KWCharsToLocaleChars(const KWChar *arWChars, char *arAChars, KInt32 count) {
    return KWCharsToChars(KFalse, arWChars, count, arAChars, arAChars ? kUnboundedCapacity : 0, KTrue);
}

KInt32 KUtf8CharsToWChars(const char *arAChars, KWChar *arWChars, KInt32 count) {
    // One byte gives at most one character, so `count` characters are enough for a counted source.
    return KCharsToWChars(KTrue, arAChars, count, arWChars, arWChars ? kUnboundedCapacity : 0, KTrue);
}

KInt32 KLocaleCharsToWChars(const char *arAChars, KWChar *arWChars, KInt32 count) {
    return KCharsToWChars(KFalse, arAChars, count, arWChars, arWChars ? kUnboundedCapacity : 0, KTrue);
}

KInt32 KWCharToWChar(KWChar value, KWChar *pDstValue) {
    // Returns 0 on success, not the number of characters.
    if (!pDstValue) return KSetArgNull(L"pDstValue");
    *pDstValue = value;
    return 0;
}

KInt32 KCharToChar(char value, KInt32 srcValueLength, char *pDstValue) {
    // The length is tested against zero only; its value has no further effect, and success returns
    // 1 even with a null destination.
    if (srcValueLength == 0) return KSetError(KE_ArgumentOutOfRange, L"srcValueLength is zero");
    if (pDstValue) *pDstValue = value;
    return 1;
}

KInt32 KWCharToUtf8Chars(KWChar value, char *arAChars) {
    // Converts exactly one character as a counted source, so no terminator follows, and a value of
    // 0 gives one 0 byte with result 1.
    return KWCharsToChars(KTrue, &value, 1, arAChars, arAChars ? kUnboundedCapacity : 0, KTrue);
}

KInt32 KWCharToLocaleChars(KWChar value, char *arAChars) {
    return KWCharsToChars(KFalse, &value, 1, arAChars, arAChars ? kUnboundedCapacity : 0, KTrue);
}

KInt32 KUtf8CharToWChar(const char *arAChars, KInt32 srcValueLength, KWChar *pDstValue) {
    if (srcValueLength == 0) return KSetError(KE_ArgumentOutOfRange, L"srcValueLength is zero");
    return KCharsToWChars(KTrue, arAChars, 1, pDstValue, 1, KTrue);
}

KInt32 KLocaleCharToWChar(const char *arAChars, KInt32 srcValueLength, KWChar *pDstValue) {
    if (srcValueLength == 0) return KSetError(KE_ArgumentOutOfRange, L"srcValueLength is zero");
    return KCharsToWChars(KFalse, arAChars, 1, pDstValue, 1, KTrue);
}

// ---- strings into a caller's buffer -------------------------------------------------

KInt32 KStringCopyW(const KWChar *srcString, KWChar *dstString) {
    return CopyString(srcString, dstString, kMaxWideCopyLength);
}

KInt32 KStringCopyA(const char *srcString, char *dstString) {
    return CopyString(srcString, dstString, kMaxNarrowCopyLength);
}

KInt32 KWStringToUtf8String(const KWChar *srcString, char *dstString) {
    // The result leaves out the terminator, so a buffer sized by a measuring call needs one byte
    // more than was returned.
    return KWCharsToChars(KTrue, srcString, kWholeString, dstString, dstString ? kUnboundedCapacity : 0, KTrue);
}

KInt32 KWStringToLocaleString(const KWChar *srcString, char *dstString) {
    return KWCharsToChars(KFalse, srcString, kWholeString, dstString, dstString ? kUnboundedCapacity : 0, KTrue);
}

KInt32 KUtf8StringToWString(const char *srcString, KWChar *dstString) {
    return KCharsToWChars(KTrue, srcString, kWholeString, dstString, dstString ? kUnboundedCapacity : 0, KTrue);
}

KInt32 KLocaleStringToWString(const char *srcString, KWChar *dstString) {
    return KCharsToWChars(KFalse, srcString, kWholeString, dstString, dstString ? kUnboundedCapacity : 0, KTrue);
}

// ---- strings into new blocks -----------------------------------------------------------

KInt32 KStringDuplicateW(const KWChar *string, KWChar **pDstString) {
    return DuplicateString(string, pDstString, kMaxWideCopyLength);
}

KInt32 KStringDuplicateA(const char *string, char **pDstString) {
    return DuplicateString(string, pDstString, kMaxNarrowCopyLength);
}

KInt32 KWStringToNewUtf8String(const KWChar *string, char **pDstString) {
    // The lambda runs once to measure and once to write. Reporting stays on in both passes, so
    // invalid text records its error during the measuring.
    return ConvertToNewString(!string, pDstString, [string](char *destination, KInt32 capacity) {
        return KWCharsToChars(KTrue, string, kWholeString, destination, capacity, KTrue);
    });
}

KInt32 KWStringToNewLocaleString(const KWChar *string, char **pDstString) {
    // The locale must stay the same between the two passes, since the block is sized by the first.
    return ConvertToNewString(!string, pDstString, [string](char *destination, KInt32 capacity) {
        return KWCharsToChars(KFalse, string, kWholeString, destination, capacity, KTrue);
    });
}

KInt32 KUtf8StringToNewWString(const char *string, KWChar **pDstString) {
    return ConvertToNewString(!string, pDstString, [string](KWChar *destination, KInt32 capacity) {
        return KCharsToWChars(KTrue, string, kWholeString, destination, capacity, KTrue);
    });
}

KInt32 KLocaleStringToNewWString(const char *string, KWChar **pDstString) {
    return ConvertToNewString(!string, pDstString, [string](KWChar *destination, KInt32 capacity) {
        return KCharsToWChars(KFalse, string, kWholeString, destination, capacity, KTrue);
    });
}

// ---- length and comparison ----------------------------------------------------------------

KResult KStringGetLengthW(const KWChar *string, KInt32 *pLength) { return GetLength(string, pLength); }

KResult KStringGetLengthA(const char *string, KInt32 *pLength) { return GetLength(string, pLength); }

KResult KStringCompareW(const KWChar *string1, const KWChar *string2, KStringComparison comparisonType,
                        KInt32 *pResult) {
    // The default order is that of wcscmp, by character value; the ordinal one differs in
    // returning the clamped difference of the first unequal pair.
    return Compare(
        string1, string2, comparisonType, pResult, [](const KWChar *a, const KWChar *b) { return wcscmp(a, b); },
        [](const KWChar *a, const KWChar *b) {
            // Folds one character at a time with the current locale's rules, so foldings that
            // change the length of the text are not matched.
            return CompareWalk(a, b, [](KWChar c) {
                return static_cast<long long>(static_cast<KInt32>(towlower(static_cast<wint_t>(c))));
            });
        },
        [](KWChar c) { return static_cast<long long>(c); });
}

KResult KStringCompareA(const char *string1, const char *string2, KStringComparison comparisonType,
                        KInt32 *pResult) {
    // The ordinal order takes bytes as signed, the default one as unsigned. Byte C3 against 'a'
    // gives -61 - 97 = -158 in ordinal order and sorts first, while strcmp places it after 'a'.
    return Compare(
        string1, string2, comparisonType, pResult, [](const char *a, const char *b) { return strcmp(a, b); },
        [](const char *a, const char *b) { return strcasecmp(a, b); },
        [](char c) { return static_cast<long long>(static_cast<signed char>(c)); });
}

}  // extern "C"
