// Date-times as 100-ns ticks on the proleptic Gregorian calendar: building
// from parts and splitting back, the clock, and universal/local conversion
// through the platform's re-entrant time functions (64-bit time_t).
#include "KDateTime.h"

#include <sys/time.h>

#include <cerrno>
#include <ctime>

#include "KError.h"
#include "internal/KCheck.hpp"

using namespace Vantor::Internal;

namespace {

static_assert(sizeof(time_t) >= 8, "64-bit time values are required");

constexpr KInt64 kTicksPerMillisecond = K_DATE_TIME_TICKS_PER_MILLISECOND;
constexpr KInt64 kTicksPerSecond = K_DATE_TIME_TICKS_PER_SECOND;
constexpr KInt64 kTicksPerDay = K_DATE_TIME_TICKS_PER_DAY;
constexpr KInt64 kMaxTicks = K_DATE_TIME_MAX_TICKS;
constexpr KInt64 kEpochTicks = K_DATE_TIME_UNIX_EPOCH_TICKS;
// 9999-12-31 23:59:59 UTC in platform seconds.
constexpr KInt64 kMaxPlatformSeconds = INT64_C(253402300799);

// Each cycle length includes its leap days: 4 * 365 + 1 = 1461, 25 * 1461 - 1 = 36524 and 4 *
// 36524 + 1 = 146097.
constexpr KInt64 kDaysPer400Years = 146097;
constexpr KInt64 kDaysPer100Years = 36524;
constexpr KInt64 kDaysPer4Years = 1461;
constexpr KInt64 kDaysPerYear = 365;

// Entry m holds the days before month m + 1. The thirteenth entry is the year length, so
// table[month] - table[month - 1] gives the length of every month, December included, and the
// month search in Split has an end.
constexpr KInt32 kDaysToMonthCommon[13] = {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334, 365};
constexpr KInt32 kDaysToMonthLeap[13] = {0, 31, 60, 91, 121, 152, 182, 213, 244, 274, 305, 335, 366};

// 2024 and 2000 are leap years; 1900 is not, as it divides by 100 but not by 400.
bool IsLeap(KInt32 year) { return year % 4 == 0 && (year % 100 != 0 || year % 400 == 0); }

const KInt32 *DaysToMonth(KInt32 year) { return IsLeap(year) ? kDaysToMonthLeap : kDaysToMonthCommon; }

// Range tests take the value as unsigned, so negative ticks are out of range.
bool IsValidTicks(KInt64 ticks) { return static_cast<KUInt64>(ticks) <= static_cast<KUInt64>(kMaxTicks); }

bool YearInRange(KInt32 year) { return year >= 1 && year <= 9999; }
bool MonthInRange(KInt32 month) { return month >= 1 && month <= 12; }
// The month must already be in 1..12, because it indexes the table at month and month - 1.
bool DayInRange(KInt32 year, KInt32 month, KInt32 day) {
    const KInt32 *table = DaysToMonth(year);
    return day >= 1 && day <= table[month] - table[month - 1];
}
// One comparison covers both ends: -1 becomes 4294967295 and fails the limit.
bool BelowUnsigned(KInt32 value, KUInt32 limit) { return static_cast<KUInt32>(value) < limit; }

// The first part that is out of range, in the order of KDateTimeCreate, or
// null when all are valid.
const wchar_t *FirstInvalidPart(KInt32 year, KInt32 month, KInt32 day, KInt32 hour, KInt32 minute, KInt32 second,
                                KInt32 millisecond) {
    // Year and month are tested before the day because DayInRange indexes a table with the month
    // and picks that table by the year.
    if (!YearInRange(year)) return L"year";
    if (!MonthInRange(month)) return L"month";
    if (!DayInRange(year, month, day)) return L"day";
    if (!BelowUnsigned(hour, 24)) return L"hour";
    if (!BelowUnsigned(minute, 60)) return L"minute";
    if (!BelowUnsigned(second, 60)) return L"second";
    if (!BelowUnsigned(millisecond, 1000)) return L"millisecond";
    return nullptr;
}

KResult InvalidDateTime() { return KSetArgInvalid(L"dateTime"); }
KResult Overflow() { return KSetError(KE_Overflow); }

// Month, Day and DayOfYear count from 1; DayOfWeek counts from 0 for Sunday.
struct Parts {
    KInt32 Year, DayOfYear, Month, Day, DayOfWeek, Hour, Minute, Second, Millisecond;
};

// Splits valid ticks into calendar parts.
Parts Split(KInt64 ticks) {
    Parts p{};
    const KInt64 days = ticks / kTicksPerDay;
    // Day 0 is 0001-01-01, a Monday, so adding 1 makes Monday 1 and Sunday 0.
    p.DayOfWeek = static_cast<KInt32>((days + 1) % 7);

    // Peels off whole 400, 100, 4 and 1 year cycles in turn. For 2024-12-31, day 739250, c400 is 5
    // with 8765 left, c100 is 0, c4 is 5 with 1460 left, and c1 comes out as 4 and is cut to 3.
    // That leaves dayInYear 365, the 366th day.
    const KInt64 c400 = days / kDaysPer400Years;
    KInt64 r = days % kDaysPer400Years;
    KInt64 c100 = r / kDaysPer100Years;
    if (c100 == 4) c100 = 3;  // the last day of a 400-year cycle
    r -= c100 * kDaysPer100Years;
    const KInt64 c4 = r / kDaysPer4Years;
    r %= kDaysPer4Years;
    KInt64 c1 = r / kDaysPerYear;
    if (c1 == 4) c1 = 3;  // the last day of a leap year
    const KInt32 dayInYear = static_cast<KInt32>(r - c1 * kDaysPerYear);

    // The cycle counts are completed years, hence the final + 1: 400 * 5 + 0 + 4 * 5 + 3 + 1 =
    // 2024.
    p.Year = static_cast<KInt32>(400 * c400 + 100 * c100 + 4 * c4 + c1 + 1);
    p.DayOfYear = dayInYear + 1;
    // c1 == 3 marks the fourth year of a group. With c4 == 24 that is the year ending a century,
    // which is leap only when it also ends the 400-year cycle, c100 == 3.
    const bool leap = c1 == 3 && (c4 != 24 || c100 == 3);
    const KInt32 *table = leap ? kDaysToMonthLeap : kDaysToMonthCommon;
    // Dividing by 64 gives a start that is never too high, since no month is longer than 31 days.
    // For dayInYear 365 the scan starts at 5 and stops at 12, where the leap table holds 366. Day
    // 0 starts at 0 and steps to 1, so table[m - 1] below is always a valid read.
    KInt32 m = dayInYear >> 6;
    while (table[m] <= dayInYear) ++m;
    p.Month = m;
    p.Day = dayInYear + 1 - table[m - 1];

    // Ticks below a millisecond are cut off, not rounded, so a time never spills into the next
    // second or day.
    const KInt64 milliseconds = ticks / kTicksPerMillisecond;
    p.Millisecond = static_cast<KInt32>(milliseconds % 1000);
    p.Second = static_cast<KInt32>((milliseconds / 1000) % 60);
    p.Minute = static_cast<KInt32>((milliseconds / 60000) % 60);
    p.Hour = static_cast<KInt32>((milliseconds / 3600000) % 24);
    return p;
}

// Expects parts that have passed FirstInvalidPart; nothing is checked here and the month indexes a
// table.
KInt64 TicksOf(KInt32 year, KInt32 month, KInt32 day, KInt32 hour, KInt32 minute, KInt32 second,
               KInt32 millisecond) {
    // Counts completed years, so the leap day of the year itself comes only from its month table.
    // For 1970-01-01 y is 1969, and 718685 + 492 - 19 + 4 gives 719162 days.
    const KInt64 y = year - 1;
    const KInt64 days = y * 365 + y / 4 - y / 100 + y / 400 + DaysToMonth(year)[month - 1] + day - 1;
    return days * kTicksPerDay + (static_cast<KInt64>(hour) * 3600 + minute * 60 + second) * kTicksPerSecond +
           static_cast<KInt64>(millisecond) * kTicksPerMillisecond;
}

// The member pointer selects the field at compile time, so the single-part getters share one set
// of checks. Each call does a full Split; KDateTimeDecompose gets several parts from one.
template <KInt32 Parts::*Field>
KResult GetPart(KDateTime dateTime, KInt32 *pValue) {
    if (!pValue) return KSetArgNull(L"pValue");
    if (!IsValidTicks(dateTime)) return InvalidDateTime();
    *pValue = Split(dateTime).*Field;
    return 0;
}

// Shifts a date-time between universal and local time at whole-microsecond
// precision. `breakDown` splits platform seconds into calendar fields as the
// source side sees them; `rebuild` reads them back as the other side.
template <typename BreakDown, typename Rebuild>
KResult ShiftZone(KDateTime dateTime, KDateTime *pOut, const wchar_t *outName, BreakDown breakDown,
                  const char *breakDownName, Rebuild rebuild, const char *rebuildName) {
    // The value is tested before the pointer here, the reverse of the getters, which decides the
    // error reported when both are bad.
    if (!IsValidTicks(dateTime)) return InvalidDateTime();
    if (!pOut) return KSetArgNull(outName);
    const KInt64 sinceEpoch = dateTime - kEpochTicks;
    // Date-times before the Unix epoch are refused, so the division and remainder below work on
    // non-negative numbers.
    if (sinceEpoch < 0) return Overflow();
    KInt64 seconds = sinceEpoch / kTicksPerSecond;
    // The 100-ns rest rounded to whole microseconds, halves up.
    KInt64 microseconds = (sinceEpoch % kTicksPerSecond + 5) / 10;
    // Rounding can reach a full second: a rest of 9999995 ticks gives 1000000 microseconds and
    // carries over, while 9999994 gives 999999 and does not.
    if (microseconds == 1000000) {
        microseconds = 0;
        ++seconds;
    }
    const time_t source = static_cast<time_t>(seconds);
    struct tm fields {};
    // The time functions need not clear errno on success, so a stale value must not be taken for
    // their failure.
    errno = 0;
    // EOVERFLOW stands in when the call fails without setting errno, so the error never carries
    // number 0.
    if (!breakDown(&source, &fields)) return KSetErrno(errno ? errno : EOVERFLOW, breakDownName);
    errno = 0;
    const time_t shifted = rebuild(&fields);
    // -1 is also a real instant (one second before the epoch); only a set
    // errno marks a failure, and that instant is refused below anyway.
    if (shifted == static_cast<time_t>(-1) && errno != 0) return KSetErrno(errno, rebuildName);
    // A result before the epoch is refused even when the input was not: 1970-01-01 02:00 universal
    // time in a zone five hours behind would land in 1969. Checking the upper limit first also
    // keeps the multiplication below within 64 bits.
    if (shifted < 0 || static_cast<KInt64>(shifted) > kMaxPlatformSeconds) return Overflow();
    // Zone shifts move only the seconds; the rounded microseconds are added back as ten ticks
    // each.
    const KInt64 result = static_cast<KInt64>(shifted) * kTicksPerSecond + kEpochTicks + microseconds * 10;
    if (result > kMaxTicks) return Overflow();
    *pOut = result;
    return 0;
}

}  // namespace

extern "C" {

KResult KDateTimeCreate(KInt32 year, KInt32 month, KInt32 day, KInt32 hour, KInt32 minute, KInt32 second,
                        KInt32 millisecond, KDateTime *pDateTime) {
    // Bad parts are reported before a null output pointer, and nothing is written in either case.
    if (const wchar_t *name = FirstInvalidPart(year, month, day, hour, minute, second, millisecond))
        return KSetArgOutOfRange(name);
    if (!pDateTime) return KSetArgNull(L"pDateTime");
    *pDateTime = TicksOf(year, month, day, hour, minute, second, millisecond);
    return 0;
}

KResult KDateTimeCreateDate(KInt32 year, KInt32 month, KInt32 day, KDateTime *pDateTime) {
    return KDateTimeCreate(year, month, day, 0, 0, 0, 0, pDateTime);
}

KResult KDateTimeFromTicks(KInt64 ticks, KDateTime *pDateTime) {
    if (!IsValidTicks(ticks)) return KSetArgOutOfRange(L"ticks");
    if (!pDateTime) return KSetArgNull(L"pDateTime");
    *pDateTime = ticks;
    return 0;
}

KResult KDateTimeGetTicks(KDateTime dateTime, KInt64 *pValue) {
    if (!pValue) return KSetArgNull(L"pValue");
    if (!IsValidTicks(dateTime)) return InvalidDateTime();
    *pValue = dateTime;
    return 0;
}

KResult KDateTimeGetDate(KDateTime dateTime, KDateTime *pValue) {
    if (!pValue) return KSetArgNull(L"pValue");
    // Ticks count from midnight, so a day's remainder is the time of day; KDateTimeGetDate
    // subtracts it and KDateTimeGetTimeOfDay returns it.
    if (!IsValidTicks(dateTime)) return InvalidDateTime();
    *pValue = dateTime - dateTime % kTicksPerDay;
    return 0;
}

KResult KDateTimeGetTimeOfDay(KDateTime dateTime, KInt64 *pValue) {
    if (!pValue) return KSetArgNull(L"pValue");
    if (!IsValidTicks(dateTime)) return InvalidDateTime();
    *pValue = dateTime % kTicksPerDay;
    return 0;
}

// Each output pointer may be null when that part is not wanted. An invalid date-time leaves all of
// them untouched.
KResult KDateTimeDecompose(KDateTime dateTime, KInt32 *pYear, KInt32 *pDayOfYear, KInt32 *pMonth, KInt32 *pDay,
                           KInt32 *pDayOfWeek, KInt32 *pHour, KInt32 *pMinute, KInt32 *pSecond,
                           KInt32 *pMillisecond) {
    if (!IsValidTicks(dateTime)) return InvalidDateTime();
    const Parts p = Split(dateTime);
    if (pYear) *pYear = p.Year;
    if (pDayOfYear) *pDayOfYear = p.DayOfYear;
    if (pMonth) *pMonth = p.Month;
    if (pDay) *pDay = p.Day;
    if (pDayOfWeek) *pDayOfWeek = p.DayOfWeek;
    if (pHour) *pHour = p.Hour;
    if (pMinute) *pMinute = p.Minute;
    if (pSecond) *pSecond = p.Second;
    if (pMillisecond) *pMillisecond = p.Millisecond;
    return 0;
}

KResult KDateTimeGetYear(KDateTime dateTime, KInt32 *pValue) { return GetPart<&Parts::Year>(dateTime, pValue); }
KResult KDateTimeGetDayOfYear(KDateTime dateTime, KInt32 *pValue) {
    return GetPart<&Parts::DayOfYear>(dateTime, pValue);
}
KResult KDateTimeGetMonth(KDateTime dateTime, KInt32 *pValue) { return GetPart<&Parts::Month>(dateTime, pValue); }
KResult KDateTimeGetDay(KDateTime dateTime, KInt32 *pValue) { return GetPart<&Parts::Day>(dateTime, pValue); }
KResult KDateTimeGetDayOfWeek(KDateTime dateTime, KInt32 *pValue) {
    return GetPart<&Parts::DayOfWeek>(dateTime, pValue);
}
KResult KDateTimeGetHour(KDateTime dateTime, KInt32 *pValue) { return GetPart<&Parts::Hour>(dateTime, pValue); }
KResult KDateTimeGetMinute(KDateTime dateTime, KInt32 *pValue) {
    return GetPart<&Parts::Minute>(dateTime, pValue);
}
KResult KDateTimeGetSecond(KDateTime dateTime, KInt32 *pValue) {
    return GetPart<&Parts::Second>(dateTime, pValue);
}
KResult KDateTimeGetMillisecond(KDateTime dateTime, KInt32 *pValue) {
    return GetPart<&Parts::Millisecond>(dateTime, pValue);
}

KResult KDateTimeGetNow(KDateTime *pValue) {
    if (!pValue) return KSetArgNull(L"pValue");
    struct timeval now {};
    if (gettimeofday(&now, nullptr) != 0) return KSetErrno(errno, "gettimeofday");
    const KInt64 seconds = now.tv_sec;
    // The range test precedes the multiplication, so the tick count stays within 64 bits even if
    // the clock is set far off.
    if (seconds < 0 || seconds > kMaxPlatformSeconds || now.tv_usec < 0) return Overflow();
    *pValue = seconds * kTicksPerSecond + static_cast<KInt64>(now.tv_usec) * 10 + kEpochTicks;
    return 0;
}

KResult KDateTimeGetLocalNow(KDateTime *pValue) {
    if (!pValue) return KSetArgNull(L"pValue");
    // Goes through a local variable, so a failed clock read leaves *pValue as it was; negative
    // results are failures.
    KDateTime now;
    if (KResult r = KDateTimeGetNow(&now); r < 0) return r;
    return KDateTimeToLocalTime(now, pValue);
}

// The day is cut from local time, not universal time, so the result is midnight of the local
// calendar date.
KResult KDateTimeGetToday(KDateTime *pValue) {
    if (!pValue) return KSetArgNull(L"pValue");
    KDateTime local;
    if (KResult r = KDateTimeGetLocalNow(&local); r < 0) return r;
    *pValue = local - local % kTicksPerDay;
    return 0;
}

KResult KDateTimeToLocalTime(KDateTime dateTime, KDateTime *pValue) {
    // localtime_r yields local wall-clock fields and timegm counts those fields as if they were
    // universal time, so the result differs by the zone offset. Two hours ahead, 12:00 universal
    // time becomes the fields 14:00, which are read back as 14:00.
    return ShiftZone(
        dateTime, pValue, L"pValue", [](const time_t *t, struct tm *fields) { return localtime_r(t, fields); },
        "localtime",
        [](struct tm *fields) {
            // The fields already include any summer time, so they are to be counted as they stand.
            fields->tm_isdst = 0;
            return timegm(fields);
        },
        "timegm");
}

KResult KDateTimeToUniversalTime(KDateTime dateTime, KDateTime *pResult) {
    // The reverse trip: gmtime_r splits the local date-time without applying a zone, and mktime
    // then reads the fields as local time. A local time that a clock change skips or repeats gets
    // whatever mktime picks.
    return ShiftZone(
        dateTime, pResult, L"pResult", [](const time_t *t, struct tm *fields) { return gmtime_r(t, fields); },
        "gmtime",
        [](struct tm *fields) {
            fields->tm_isdst = -1;  // let the platform decide
            return mktime(fields);
        },
        "mktime");
}

KResult KDateTimeIsLeapYear(KInt32 year, KBool *pValue) {
    if (!YearInRange(year)) return KSetArgOutOfRange(L"year");
    if (!pValue) return KSetArgNull(L"pValue");
    *pValue = IsLeap(year) ? KTrue : KFalse;
    return 0;
}

// February 2024 gives 60 - 31 = 29.
KResult KDateTimeGetDaysInMonth(KInt32 year, KInt32 month, KInt32 *pValue) {
    if (!YearInRange(year)) return KSetArgOutOfRange(L"year");
    if (!MonthInRange(month)) return KSetArgOutOfRange(L"month");
    if (!pValue) return KSetArgNull(L"pValue");
    const KInt32 *table = DaysToMonth(year);
    *pValue = table[month] - table[month - 1];
    return 0;
}

KBool KDateTimeIsValidDate(KInt32 year, KInt32 month, KInt32 day) {
    // The && order matters: DayInRange runs only once year and month are known to be in range.
    return YearInRange(year) && MonthInRange(month) && DayInRange(year, month, day) ? KTrue : KFalse;
}

KBool KDateTimeIsValid(KInt32 year, KInt32 month, KInt32 day, KInt32 hour, KInt32 minute, KInt32 second,
                       KInt32 millisecond) {
    return FirstInvalidPart(year, month, day, hour, minute, second, millisecond) ? KFalse : KTrue;
}

}  // extern "C"
