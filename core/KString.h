/* Strings and character conversion.
 *
 * Wide text is 32-bit characters (one code point each, UTF-32) ended by a 0
 * element; narrow text of the interfaces is UTF-8 ended by a 0 byte; "locale"
 * text is the multibyte form of the process's current C locale (LC_CTYPE).
 *
 * Lengths count elements of the string's own kind (wide characters or bytes)
 * and never include the terminator. A source length of -1 means "up to the
 * first 0 element"; other negative lengths are refused.
 *
 * Results are signed 32-bit: a count (0 or more) or a negative KErrorCode.
 * None of these functions clears an earlier error on success. Blocks handed
 * out by the *New* and Duplicate functions come from KAlloc and are released
 * with KFree.
 *
 * Locale conversions keep their shift state per call, so several threads may
 * convert at once; they follow the process's current locale.
 */
#ifndef K_STRING_H
#define K_STRING_H

#include "KTypes.h"

K_EXTERN_C_BEGIN

/* Comparison kinds of KStringCompareW/A; other values are refused (-5). */
typedef enum KStringComparison_ {
    kscDefault = 0,
    kscIgnoreCase = 1,
    kscOrdinal = 4
} KStringComparison;

/* ---- conversion engines ---------------------------------------------------- */

/* Narrow (UTF-8 when useUtf8 is non-zero, else locale form) to wide.
 * arAChars/aCharsLength: source bytes and their count (-1: up to the first 0
 * byte, which is then written to the destination but not counted; with a
 * counted source a 0 byte converts like any other character).
 * arWChars/wCharsLength: destination and its capacity in characters; a null
 * destination with capacity 0 only measures.
 * Returns the number of wide characters produced.
 * With reportErrors non-zero failures are recorded: -11 "arAChars is NULL" /
 * "arWChars is NULL" (null array with a non-zero length), -10 "wCharsLength is
 * insufficient", -1 "UTF-8 char to UTF-32 char conversion failed", a code from
 * errno naming "mbtowc" (-13 for an invalid sequence), -12 for a length below
 * -1, -8 when the count passes the 32-bit range.
 * With reportErrors zero every failure returns -1 and the error record is not
 * touched. Characters converted before a failure stay in the destination;
 * nothing is written past wCharsLength. */
K_API KInt32 KCharsToWChars(KBool useUtf8, const char *arAChars, KInt32 aCharsLength, KWChar *arWChars,
                            KInt32 wCharsLength, KBool reportErrors);
/* Wide to narrow, the mirror of KCharsToWChars: the count is in bytes and is
 * checked against aCharsLength after each character (-10 "aCharsLength is
 * insufficient"); -1 "UTF-32 char to UTF-8 char conversion failed" for a value
 * above U+10FFFE in UTF-8 mode; "wctomb" is named for locale failures. */
K_API KInt32 KWCharsToChars(KBool useUtf8, const KWChar *arWChars, KInt32 wCharsLength, char *arAChars,
                            KInt32 aCharsLength, KBool reportErrors);

/* ---- one code point (never touch the error record; 0 or -1) --------------- */

/* Encodes pCodePoints[0] as UTF-8 into pBytes. -1 when a pointer is null,
 * codePointCount is not positive or the value is above U+10FFFE; otherwise
 * *pCodePointsUsed = 1, and then -1 (nothing written) when byteCapacity is
 * smaller than the sequence, else the bytes are written and *pBytesWritten is
 * their count. */
K_API KInt32 KUtf8Encode(const KWChar *pCodePoints, KInt32 codePointCount, KInt32 *pCodePointsUsed, KByte *pBytes,
                         KInt32 byteCapacity, KInt32 *pBytesWritten);
/* Decodes one UTF-8 sequence from pBytes (byteCount bytes, -1: unbounded).
 * -1 when a pointer is null, byteCount is 0 or below -1, or the sequence is
 * invalid; otherwise *pBytesUsed = its length, and then -1 when
 * codePointCapacity is not positive, else *pCodePoint is stored and
 * *pCodePointsWritten = 1. Overlong forms and surrogates are accepted. */
K_API KInt32 KUtf8Decode(const KByte *pBytes, KInt32 byteCount, KInt32 *pBytesUsed, KWChar *pCodePoint,
                         KInt32 codePointCapacity, KInt32 *pCodePointsWritten);

/* ---- array and single-value wrappers ---------------------------------------
 * The conversion wrappers call an engine with errors reported. A given
 * destination is taken to hold 1,073,741,823 elements, so the caller must make
 * room for the whole result; a null destination only measures. */

/* Copies count elements (KCopy); a null destination copies nothing. Returns
 * count. -11 "arSrcBuf is NULL" for a null source with a non-zero count;
 * -12 "count is less than zero". */
K_API KInt32 KWCharsToWChars(const KWChar *arSrcBuf, KWChar *arDstBuf, KInt32 count);
K_API KInt32 KCharsToChars(const char *arSrcBuf, char *arDstBuf, KInt32 count);
/* count source elements (-1: up to the first 0) to the other form; returns
 * the elements produced. */
K_API KInt32 KWCharsToUtf8Chars(const KWChar *arWChars, char *arAChars, KInt32 count);
K_API KInt32 KWCharsToLocaleChars(const KWChar *arWChars, char *arAChars, KInt32 count);
K_API KInt32 KUtf8CharsToWChars(const char *arAChars, KWChar *arWChars, KInt32 count);
K_API KInt32 KLocaleCharsToWChars(const char *arAChars, KWChar *arWChars, KInt32 count);

/* *pDstValue = value; 0. -11 "pDstValue is NULL". */
K_API KInt32 KWCharToWChar(KWChar value, KWChar *pDstValue);
/* Stores value when pDstValue is given; returns 1. srcValueLength 0: -12
 * "srcValueLength is zero"; otherwise it is not used. */
K_API KInt32 KCharToChar(char value, KInt32 srcValueLength, char *pDstValue);
/* One wide character to 1-4 bytes (a 0 value gives one 0 byte); returns the
 * byte count. A null arAChars only measures. */
K_API KInt32 KWCharToUtf8Chars(KWChar value, char *arAChars);
K_API KInt32 KWCharToLocaleChars(KWChar value, char *arAChars);
/* Exactly one source byte is converted (a byte that starts a longer UTF-8
 * sequence fails with -1); returns 1. srcValueLength 0: -12 "srcValueLength
 * is zero"; a null pDstValue: -11 "arWChars is NULL". */
K_API KInt32 KUtf8CharToWChar(const char *arAChars, KInt32 srcValueLength, KWChar *pDstValue);
K_API KInt32 KLocaleCharToWChar(const char *arAChars, KInt32 srcValueLength, KWChar *pDstValue);

/* ---- strings into a caller's buffer ----------------------------------------- */

/* Copies the string with its terminator when dstString is given (its size is
 * not checked); returns the length. -11 "srcString is NULL"; -8 for a length
 * above 536,870,910 characters (wide) or 2,147,483,646 bytes (narrow). */
K_API KInt32 KStringCopyW(const KWChar *srcString, KWChar *dstString);
K_API KInt32 KStringCopyA(const char *srcString, char *dstString);
/* Converts a whole string with its terminator; returns the length produced
 * without the terminator. A null dstString only measures. A null srcString
 * gives -11 "arWChars is NULL" / "arAChars is NULL". */
K_API KInt32 KWStringToUtf8String(const KWChar *srcString, char *dstString);
K_API KInt32 KWStringToLocaleString(const KWChar *srcString, char *dstString);
K_API KInt32 KUtf8StringToWString(const char *srcString, KWChar *dstString);
K_API KInt32 KLocaleStringToWString(const char *srcString, KWChar *dstString);

/* ---- strings into new blocks ------------------------------------------------
 * *pDstString = a new KAlloc block with the copy or conversion and its
 * terminator; returns the length. pDstString null: -11 "pDstString is NULL".
 * A null string gives *pDstString = null and 0. On failure *pDstString is
 * null (Duplicate: unchanged for -8) and nothing the caller passed in is
 * released. */
K_API KInt32 KStringDuplicateW(const KWChar *string, KWChar **pDstString);
K_API KInt32 KStringDuplicateA(const char *string, char **pDstString);
K_API KInt32 KWStringToNewUtf8String(const KWChar *string, char **pDstString);
K_API KInt32 KWStringToNewLocaleString(const KWChar *string, char **pDstString);
K_API KInt32 KUtf8StringToNewWString(const char *string, KWChar **pDstString);
K_API KInt32 KLocaleStringToNewWString(const char *string, KWChar **pDstString);

/* ---- length and comparison --------------------------------------------------- */

/* 0 and *pLength = the length. -11 "string is NULL", "pLength is NULL"; -8
 * for a string longer than the 32-bit range. */
K_API KResult KStringGetLengthW(const KWChar *string, KInt32 *pLength);
K_API KResult KStringGetLengthA(const char *string, KInt32 *pLength);
/* 0 and *pResult negative, zero or positive.
 * kscDefault: wcscmp / strcmp. kscIgnoreCase: strcasecmp, or for wide text the
 * difference of the first pair that differs after lower-casing under the
 * current locale. kscOrdinal: difference of the first differing pair, narrow
 * bytes taken as signed (bytes 0x80 and above order below ASCII).
 * -11 "string1 is NULL", "string2 is NULL", "pResult is NULL"; -5 "String
 * comparison with specified comparisonType is not implemented". */
K_API KResult KStringCompareW(const KWChar *string1, const KWChar *string2, KStringComparison comparisonType,
                              KInt32 *pResult);
K_API KResult KStringCompareA(const char *string1, const char *string2, KStringComparison comparisonType,
                              KInt32 *pResult);

K_EXTERN_C_END

#endif
