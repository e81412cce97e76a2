/* Console utilities for programs written against the libraries: wide
 * printing with narrow printf conventions, a banner that starts the Core
 * runtime, printing of error records, wide-text trimming and key=value
 * parsing, wide file names for stdio, whole-file load and save, a sleep, a
 * lookup by wide name and date-time formatting.
 *
 * They keep no state and report through their results (null, 0, -1, -8);
 * only the printing functions print. Returned blocks are released with KFree.
 * Times are 64-bit throughout (no year-2038 limit).
 */
#ifndef K_CONSOLE_H
#define K_CONSOLE_H

#include <stdarg.h>
#include <stdio.h>

#include "KTypes.h"
#include "KError.h"

K_EXTERN_C_BEGIN

/* One entry of a name table; a table ends with an entry whose Name is null. */
typedef struct KWNameValue_ {
    const KWChar *Name;
    KInt32 Value;
} KWNameValue;

/* The two halves of a key=value line; both are new blocks (free with KFree). */
typedef struct KWKeyValue_ {
    KWChar *Key;
    KWChar *Value;
} KWKeyValue;

/* Seconds since 1970-01-01 00:00:00 (64-bit) and milliseconds (rounded to
 * the nearest, 1,000 carrying into the seconds) of a date-time in ticks.
 * Returns 0, or -8 for a date-time before 1970. Null out pointers are
 * skipped. */
K_API KResult DateTimeToUnixTime(KInt64 dateTime, KInt64 *pSeconds, KInt32 *pMilliseconds);
/* The date-time as local time, "YYYY-MM-DD hh:mm:ss:m" with the milliseconds
 * as a plain number ("2010-05-03 14:07:09:5"); a new block, or null (before
 * 1970, or on failure). */
K_API KWChar *FormatDateTime(KInt64 dateTime);
/* A new copy of string, or null (string null, or out of memory). */
K_API KWChar *WideStrDup(const KWChar *string);
/* fopen with the name and mode converted to the locale's multibyte form;
 * null when either cannot be converted (or needs 1,024 bytes or more). */
K_API FILE *WideFOpen(const KWChar *fileName, const KWChar *mode);
/* The whole file in a new block and *pSize = its length, or null (*pSize is
 * then unwritten). Files of 4 GiB or more are refused. */
K_API void *LoadFileToBuffer(const KWChar *fileName, KSizeType *pSize);
/* Writes length bytes to a new file; 1 when every byte reached the file
 * (closing included), else 0. */
K_API KBool SaveBufferToFile(const KWChar *fileName, const void *buffer, KSizeType length);
/* Sleeps, resuming after interruptions; returns 1. */
K_API KBool SleepMilliseconds(KUInt32 milliseconds);
/* The value of the first entry whose name equals name, or 0. */
K_API KInt32 LookupByWideName(const KWNameValue *table, const KWChar *name);
/* A new copy without leading and trailing white space (trailing carriage
 * returns and line feeds included); "" for all-white text; null on failure. */
K_API KWChar *TrimWide(const KWChar *string);
/* Splits line at its first "=" into a trimmed key and a trimmed value, stored
 * in *pKeyValue; returns the value, or null when the line has no "=" (the
 * pair is then unwritten). */
K_API KWChar *ParseKeyValueLine(const KWChar *line, KWKeyValue *pKeyValue);

/* vfwprintf with a format written in narrow printf conventions: a string
 * conversion ("%s", "%-10.3s") reads wide text. A run of "%" counts as one
 * (no "%%" literal). Returns the characters written, or -1 ("Out of memmory"
 * on standard error when the format cannot be rewritten). */
K_API int PortableVfwprintf(FILE *stream, const KWChar *format, va_list args);
/* PortableVfwprintf on standard output / on the given stream. */
K_API int WPrintf(const KWChar *format, ...);
K_API int FWPrintf(FILE *stream, const KWChar *format, ...);

/* Prints "<name> tutorial", "description: ...", "version: ...",
 * "copyright: ..." and a blank line, then starts the Core runtime. */
K_API void PrintTutorialBanner(const KWChar *name, const KWChar *description, const KWChar *version,
                               const KWChar *notice);
/* Stops the Core runtime. */
K_API void EndTutorial(void);
/* Prints the record (code, message, parameter, external code, inner errors,
 * external call stack, frames) to standard error. */
K_API void PrintErrorRecord(HKError hError);
/* Prints the calling thread's record when its code is result, else the
 * code's default message, to standard error. */
K_API void PrintLastError(KResult result);
/* Prints message (a format given result as its argument) and a line feed,
 * then the error behind result, to standard error. */
K_API void PrintMessageAndError(const KWChar *message, KResult result);

K_EXTERN_C_END

#endif
