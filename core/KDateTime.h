/* Date and time.
 *
 * A KDateTime is a signed 64-bit count of 100-nanosecond ticks since
 * 0001-01-01 00:00:00 on the proleptic Gregorian calendar. Valid values run
 * from 0 to 3,155,378,975,999,999,999 (9999-12-31 23:59:59.9999999); negative
 * values are out of range. Whether a value holds universal or local time is
 * the caller's knowledge. All arithmetic is 64-bit: no year-2038 limit.
 *
 * Results are 0 or a negative KErrorCode, except the two validity tests. None
 * of these functions clears an earlier error; out-arguments are written only
 * on success. Conversions use the re-entrant platform time functions and
 * follow the process's time-zone setting.
 */
#ifndef K_DATE_TIME_H
#define K_DATE_TIME_H

#include "KTypes.h"

K_EXTERN_C_BEGIN

typedef KInt64 KDateTime;

#define K_DATE_TIME_TICKS_PER_MILLISECOND INT64_C(10000)
#define K_DATE_TIME_TICKS_PER_SECOND INT64_C(10000000)
#define K_DATE_TIME_TICKS_PER_DAY INT64_C(864000000000)
#define K_DATE_TIME_MAX_TICKS INT64_C(3155378975999999999)
/* Ticks of 1970-01-01 00:00:00, the platform's epoch. */
#define K_DATE_TIME_UNIX_EPOCH_TICKS INT64_C(621355968000000000)

/* Builds a date-time from its parts. Checked in this order, each -12 "<name>
 * is out of range": year 1-9999, month 1-12, day within the month, hour 0-23,
 * minute 0-59, second 0-59, millisecond 0-999; then pDateTime null: -11
 * "pDateTime is NULL". */
K_API KResult KDateTimeCreate(KInt32 year, KInt32 month, KInt32 day, KInt32 hour, KInt32 minute, KInt32 second,
                              KInt32 millisecond, KDateTime *pDateTime);
/* The same at 00:00:00.000. */
K_API KResult KDateTimeCreateDate(KInt32 year, KInt32 month, KInt32 day, KDateTime *pDateTime);
/* ticks out of range: -12 "ticks is out of range"; pDateTime null: -11. */
K_API KResult KDateTimeFromTicks(KInt64 ticks, KDateTime *pDateTime);
/* pValue null: -11 "pValue is NULL" (checked first); dateTime out of range:
 * -10 "dateTime is invalid". GetDate gives midnight of the same day,
 * GetTimeOfDay the ticks since midnight. */
K_API KResult KDateTimeGetTicks(KDateTime dateTime, KInt64 *pValue);
K_API KResult KDateTimeGetDate(KDateTime dateTime, KDateTime *pValue);
K_API KResult KDateTimeGetTimeOfDay(KDateTime dateTime, KInt64 *pValue);
/* Splits a date-time into the parts whose pointers are not null (any may be
 * null). Day of week 0 (Sunday) to 6. dateTime out of range: -10 "dateTime is
 * invalid". */
K_API KResult KDateTimeDecompose(KDateTime dateTime, KInt32 *pYear, KInt32 *pDayOfYear, KInt32 *pMonth,
                                 KInt32 *pDay, KInt32 *pDayOfWeek, KInt32 *pHour, KInt32 *pMinute,
                                 KInt32 *pSecond, KInt32 *pMillisecond);
/* One part each; pValue null: -11 "pValue is NULL", then the range test of
 * KDateTimeDecompose. */
K_API KResult KDateTimeGetYear(KDateTime dateTime, KInt32 *pValue);
K_API KResult KDateTimeGetDayOfYear(KDateTime dateTime, KInt32 *pValue);
K_API KResult KDateTimeGetMonth(KDateTime dateTime, KInt32 *pValue);
K_API KResult KDateTimeGetDay(KDateTime dateTime, KInt32 *pValue);
K_API KResult KDateTimeGetDayOfWeek(KDateTime dateTime, KInt32 *pValue);
K_API KResult KDateTimeGetHour(KDateTime dateTime, KInt32 *pValue);
K_API KResult KDateTimeGetMinute(KDateTime dateTime, KInt32 *pValue);
K_API KResult KDateTimeGetSecond(KDateTime dateTime, KInt32 *pValue);
K_API KResult KDateTimeGetMillisecond(KDateTime dateTime, KInt32 *pValue);

/* The current universal time (whole microseconds). pValue null: -11; a clock
 * failure is recorded from errno naming "gettimeofday"; a clock outside
 * 1970-9999: -8. */
K_API KResult KDateTimeGetNow(KDateTime *pValue);
/* The current local time; midnight of the current local day. */
K_API KResult KDateTimeGetLocalNow(KDateTime *pValue);
K_API KResult KDateTimeGetToday(KDateTime *pValue);
/* Universal to local and back, keeping whole microseconds (the last tick
 * digit is rounded, halves up). dateTime out of range: -10 "dateTime is
 * invalid"; out-argument null: -11 "pValue is NULL" / "pResult is NULL"; a
 * time before 1970-01-01 or past 9999-12-31 on either side: -8; platform
 * failures are recorded from errno naming "localtime", "timegm", "gmtime" or
 * "mktime". */
K_API KResult KDateTimeToLocalTime(KDateTime dateTime, KDateTime *pValue);
K_API KResult KDateTimeToUniversalTime(KDateTime dateTime, KDateTime *pResult);

/* year out of range: -12 "year is out of range"; pValue null: -11. */
K_API KResult KDateTimeIsLeapYear(KInt32 year, KBool *pValue);
/* 28 to 31. -12 "year is out of range", then "month is out of range"; -11. */
K_API KResult KDateTimeGetDaysInMonth(KInt32 year, KInt32 month, KInt32 *pValue);
/* 1 when the parts are valid as KDateTimeCreate checks them, else 0; the
 * error record is not touched. */
K_API KBool KDateTimeIsValidDate(KInt32 year, KInt32 month, KInt32 day);
K_API KBool KDateTimeIsValid(KInt32 year, KInt32 month, KInt32 day, KInt32 hour, KInt32 minute, KInt32 second,
                             KInt32 millisecond);

K_EXTERN_C_END

#endif
