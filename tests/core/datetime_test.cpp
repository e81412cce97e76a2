// Date-times as 100-ns ticks: building and splitting (checked day by day
// against the platform's gmtime/timegm over the whole range 0001-9999), range
// errors, calendar questions, the clock, and universal/local conversion under
// fixed POSIX time zones (including dates past 2038).
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>

#include "KCore.h"
#include "KDateTime.h"
#include "last_error.hpp"

namespace {

using ktest::ExpectError;

constexpr KInt64 kDay = K_DATE_TIME_TICKS_PER_DAY;
constexpr KInt64 kSecond = K_DATE_TIME_TICKS_PER_SECOND;
// 621355968000000000 ticks, as KnownValues checks; divided by kSecond this gives 62135596800, the
// shift between seconds counted from year 1 and a time_t.
constexpr KInt64 kEpoch = K_DATE_TIME_UNIX_EPOCH_TICKS;
constexpr KInt64 kMax = K_DATE_TIME_MAX_TICKS;
// Seconds from 0001-01-01 to 1970-01-01.
constexpr KInt64 kEpochSeconds = kEpoch / kSecond;

// Builds a value for use inside expressions. A failed build is reported but does not stop the
// test; the returned value then stays at -1, which is no valid tick count, as long as the library
// leaves its output alone on failure.
KDateTime Make(KInt32 y, KInt32 mo, KInt32 d, KInt32 h = 0, KInt32 mi = 0, KInt32 s = 0, KInt32 ms = 0) {
    KDateTime value = -1;
    EXPECT_EQ(KDateTimeCreate(y, mo, d, h, mi, s, ms, &value), 0);
    return value;
}

// Sets TZ for one test and restores it afterwards.
class TimeZoneScope {
public:
    // The old value is copied into a string because the pointer from getenv may not survive the
    // setenv below. TZ belongs to the whole process, so two scopes must nest and no other thread
    // should be using local time meanwhile.
    explicit TimeZoneScope(const char *zone) {
        const char *old = getenv("TZ");
        hadOld_ = old != nullptr;
        if (hadOld_) old_ = old;
        setenv("TZ", zone, 1);
        // The C library keeps its own parsed copy of the zone, and localtime_r need not re-read
        // TZ, so the change has to be announced.
        tzset();
    }
    // Runs on every way out of the test, including a failed ASSERT, so a later test does not
    // inherit the zone.
    ~TimeZoneScope() {
        if (hadOld_)
            setenv("TZ", old_.c_str(), 1);
        else
            unsetenv("TZ");
        // Needed as in the constructor; without it the library could go on using the test's zone
        // after TZ is restored.
        tzset();
    }

private:
    // Tells an unset TZ from one set to an empty string, which old_ alone could not.
    bool hadOld_ = false;
    std::string old_;
};

class DateTimeTest : public ::testing::Test {
protected:
    // Starts each test with no error record, so a check cannot pass on a record left by an earlier
    // test.
    void SetUp() override { KErrorClear(); }
};

TEST_F(DateTimeTest, KnownValues) {
    EXPECT_EQ(Make(1, 1, 1), 0);
    // The last millisecond starts 9999 ticks before kMax, since one millisecond is 10000 ticks.
    EXPECT_EQ(Make(9999, 12, 31, 23, 59, 59, 999), INT64_C(3155378975999990000));
    EXPECT_EQ(Make(1970, 1, 1), INT64_C(621355968000000000));
    // 12:30:15 is 45015 seconds, and 250 ms add 2500000 ticks, so the difference is 450152500000.
    EXPECT_EQ(Make(2000, 2, 29, 12, 30, 15, 250) - Make(2000, 2, 29), (12 * 3600 + 30 * 60 + 15) * kSecond + 2500000);

    KInt32 dayOfWeek = -1, dayOfYear = -1, month = -1, day = -1;
    EXPECT_EQ(KDateTimeGetDayOfWeek(0, &dayOfWeek), 0);
    EXPECT_EQ(dayOfWeek, 1);  // 0001-01-01 is a Monday
    // Outputs the caller does not want may be null; only the three given here are filled in.
    ASSERT_EQ(KDateTimeDecompose(Make(2000, 12, 31), nullptr, &dayOfYear, &month, &day, nullptr, nullptr, nullptr,
                                 nullptr, nullptr),
              0);
    EXPECT_EQ(dayOfYear, 366);
    EXPECT_EQ(month, 12);
    EXPECT_EQ(day, 31);
    EXPECT_EQ(KDateTimeGetDayOfYear(Make(2001, 3, 1), &dayOfYear), 0);
    // 31 days of January, 28 of February in a common year, plus 1.
    EXPECT_EQ(dayOfYear, 60);

    KInt32 hour = -1, minute = -1, second = -1, millisecond = -1;
    const KDateTime t = Make(2024, 7, 9, 23, 58, 57, 996) + 9999;  // sub-millisecond ticks are dropped
    EXPECT_EQ(KDateTimeGetHour(t, &hour), 0);
    EXPECT_EQ(KDateTimeGetMinute(t, &minute), 0);
    EXPECT_EQ(KDateTimeGetSecond(t, &second), 0);
    EXPECT_EQ(KDateTimeGetMillisecond(t, &millisecond), 0);
    // Packs the four parts into one number so that a single check covers them: 230000000 + 5800000
    // + 57000 + 996.
    EXPECT_EQ(hour * 10000000 + minute * 100000 + second * 1000 + millisecond, 235857996);

    KDateTime date = 0;
    KInt64 timeOfDay = 0;
    EXPECT_EQ(KDateTimeGetDate(t, &date), 0);
    EXPECT_EQ(date, Make(2024, 7, 9));
    EXPECT_EQ(KDateTimeGetTimeOfDay(t, &timeOfDay), 0);
    // The time of day keeps the 9999 ticks below a millisecond that the part getters drop, so the
    // sum is exact.
    EXPECT_EQ(date + timeOfDay, t);
}

// Every day from 0001-01-01 to 9999-12-31, each at a different time of day:
// splitting agrees with gmtime and building the parts again gives the ticks.
TEST_F(DateTimeTest, SplitAndBuildAgreeWithPlatformOverWholeRange) {
    // Whole days before the last one: 3652058. The loop includes it, which makes 3652059 days in
    // all.
    const KInt64 lastDay = kMax / kDay;
    // Stops the loop after five bad days, since one calendar mistake could otherwise print
    // millions of lines.
    int failures = 0;
    for (KInt64 d = 0; d <= lastDay && failures < 5; ++d) {
        // 7919 has no common factor with 86400, so any 86400 days in a row visit every second of
        // the day once. Day 1, for example, is tested at 02:11:59.
        const KInt64 secondOfDay = (d * 7919) % 86400;
        // Adds d % 1000 milliseconds and then d % 10000 ticks, which is always less than a
        // millisecond. For d = 1234 that is 234 ms and 1234 ticks, so the split must ignore a
        // changing remainder.
        const KInt64 ticks = d * kDay + secondOfDay * kSecond + (d % 1000) * 10000 + d % 10000;
        KInt32 y, doy, mo, day, dow, h, mi, s, ms;
        ASSERT_EQ(KDateTimeDecompose(ticks, &y, &doy, &mo, &day, &dow, &h, &mi, &s, &ms), 0);

        // Negative for days before 1970, down to -62135596800 for day 0, so time_t must be 64 bits
        // wide. The ticks are never negative here, so the division rounds down.
        const time_t platform = static_cast<time_t>(ticks / kSecond - kEpochSeconds);
        struct tm expected {};
        ASSERT_NE(gmtime_r(&platform, &expected), nullptr);
        // struct tm counts years from 1900 and both months and days of the year from 0, hence the
        // offsets. Its weekday needs none: both sides count from Sunday as 0.
        const bool same = y == expected.tm_year + 1900 && doy == expected.tm_yday + 1 &&
                          mo == expected.tm_mon + 1 && day == expected.tm_mday && dow == expected.tm_wday &&
                          h == expected.tm_hour && mi == expected.tm_min && s == expected.tm_sec &&
                          ms == static_cast<KInt32>(d % 1000);
        KDateTime rebuilt = -1;
        // Building takes nothing finer than milliseconds, so the result is compared with the ticks
        // rounded down to a multiple of 10000.
        const bool built = KDateTimeCreate(y, mo, day, h, mi, s, ms, &rebuilt) == 0 &&
                           rebuilt == ticks - ticks % 10000;
        if (!same || !built) {
            ++failures;
            ADD_FAILURE() << "day " << d << ": got " << y << "-" << mo << "-" << day << " (" << doy << ", " << dow
                          << ") " << h << ":" << mi << ":" << s << "." << ms;
        }
    }
}

TEST_F(DateTimeTest, BuildingChecksPartsInOrder) {
    struct Case {
        // In the order KDateTimeCreate takes them: year, month, day, hour, minute, second,
        // millisecond.
        KInt32 Parts[7];
        const wchar_t *Name;
    };
    // Values just outside each limit. The day limit depends on the other parts: 1900 is divisible
    // by 100 but not by 400, so it has no February 29, and April has no 31st.
    const Case cases[] = {
        {{0, 1, 1, 0, 0, 0, 0}, L"year"},         {{10000, 1, 1, 0, 0, 0, 0}, L"year"},
        {{2000, 0, 1, 0, 0, 0, 0}, L"month"},     {{2000, 13, 1, 0, 0, 0, 0}, L"month"},
        {{1900, 2, 29, 0, 0, 0, 0}, L"day"},      {{2001, 4, 31, 0, 0, 0, 0}, L"day"},
        {{2001, 1, 0, 0, 0, 0, 0}, L"day"},       {{2001, 1, 1, -1, 0, 0, 0}, L"hour"},
        {{2001, 1, 1, 24, 0, 0, 0}, L"hour"},     {{2001, 1, 1, 0, 60, 0, 0}, L"minute"},
        {{2001, 1, 1, 0, 0, -1, 0}, L"second"},   {{2001, 1, 1, 0, 0, 0, 1000}, L"millisecond"},
        {{0, 13, 0, -1, 0, 0, 0}, L"year"},  // the first failing part wins
    };
    for (const Case &c : cases) {
        // The names are plain ASCII, so copying each wide character into a char loses nothing.
        SCOPED_TRACE(std::string(c.Name, c.Name + wcslen(c.Name)));
        KErrorClear();
        const KInt32 *p = c.Parts;
        // A marker value: it must still be there after the failure.
        KDateTime value = 42;
        EXPECT_EQ(KDateTimeCreate(p[0], p[1], p[2], p[3], p[4], p[5], p[6], &value), KE_ArgumentOutOfRange);
        EXPECT_EQ(value, 42);
        // Both the message and the parameter name follow from the failing part, as in "year is out
        // of range" with "year".
        ExpectError(KE_ArgumentOutOfRange, std::wstring(c.Name) + L" is out of range", c.Name);
        // A range failure comes before the null check.
        EXPECT_EQ(KDateTimeCreate(p[0], p[1], p[2], p[3], p[4], p[5], p[6], nullptr), KE_ArgumentOutOfRange);
        EXPECT_EQ(KDateTimeIsValid(p[0], p[1], p[2], p[3], p[4], p[5], p[6]), KFalse);
    }
    // All parts must be valid for the null check to be reached at all.
    EXPECT_EQ(KDateTimeCreate(2000, 2, 29, 0, 0, 0, 0, nullptr), KE_ArgumentNull);
    ExpectError(KE_ArgumentNull, L"pDateTime is NULL", L"pDateTime");

    // The validity tests leave the record alone.
    KErrorClear();
    EXPECT_EQ(KDateTimeIsValid(2001, 2, 29, 0, 0, 0, 0), KFalse);
    EXPECT_EQ(KDateTimeIsValidDate(2001, 2, 29), KFalse);
    EXPECT_EQ(KDateTimeIsValidDate(2000, 2, 29), KTrue);
    EXPECT_EQ(KDateTimeIsValid(9999, 12, 31, 23, 59, 59, 999), KTrue);
    EXPECT_EQ(KErrorGetLast(), nullptr);
}

TEST_F(DateTimeTest, TickRangeChecks) {
    KDateTime value = 7;
    EXPECT_EQ(KDateTimeFromTicks(kMax, &value), 0);
    EXPECT_EQ(value, kMax);
    // The nearest bad value on each side and the most negative one. kMax + 1 is still far below
    // the limit of 64 bits, so it does not overflow.
    for (KInt64 bad : {kMax + 1, INT64_C(-1), INT64_MIN}) {
        // Without a fresh record and marker, the second and third values could pass on what the
        // first one left.
        KErrorClear();
        value = 7;
        EXPECT_EQ(KDateTimeFromTicks(bad, &value), KE_ArgumentOutOfRange);
        EXPECT_EQ(value, 7);
        ExpectError(KE_ArgumentOutOfRange, L"ticks is out of range", L"ticks");
    }
    EXPECT_EQ(KDateTimeFromTicks(0, nullptr), KE_ArgumentNull);
    ExpectError(KE_ArgumentNull, L"pDateTime is NULL", L"pDateTime");

    KInt32 part = 0;
    // A bad date-time handed to a getter is KE_Argument, whereas a bad tick count in
    // KDateTimeFromTicks is KE_ArgumentOutOfRange. Callers that branch on the code depend on the
    // difference.
    EXPECT_EQ(KDateTimeGetYear(-1, &part), KE_Argument);
    ExpectError(KE_Argument, L"dateTime is invalid", L"dateTime");
    EXPECT_EQ(KDateTimeGetYear(-1, nullptr), KE_ArgumentNull);  // the null check comes first
    ExpectError(KE_ArgumentNull, L"pValue is NULL", L"pValue");
    KInt64 ticks = 0;
    EXPECT_EQ(KDateTimeGetTicks(kMax + 1, &ticks), KE_Argument);
    EXPECT_EQ(KDateTimeGetTimeOfDay(-5, &ticks), KE_Argument);
    EXPECT_EQ(KDateTimeDecompose(kMax + 1, &part, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                 nullptr),
              KE_Argument);
    // Unlike the single getters, which reject a null output, the split accepts null for all nine
    // and still succeeds. Only the ticks are checked.
    EXPECT_EQ(KDateTimeDecompose(kMax, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                 nullptr),
              0);
}

TEST_F(DateTimeTest, CalendarQuestions) {
    struct Case {
        KInt32 Year;
        KBool Leap;
        KInt32 February;
    };
    // Covers each branch of the Gregorian rule: 4 and 2024 divide by 4, 1900 and 2100 divide by
    // 100 but not by 400, 2000 divides by 400, and years 1 and 9999 are the ends of the range.
    for (const Case &c : {Case{1, 0, 28}, Case{4, 1, 29}, Case{1900, 0, 28}, Case{2000, 1, 29},
                          Case{2100, 0, 28}, Case{2024, 1, 29}, Case{9999, 0, 28}}) {
        // Neither KFalse nor KTrue, so an output that was never written fails the comparison.
        KBool leap = -1;
        KInt32 days = -1;
        EXPECT_EQ(KDateTimeIsLeapYear(c.Year, &leap), 0);
        EXPECT_EQ(leap, c.Leap) << c.Year;
        EXPECT_EQ(KDateTimeGetDaysInMonth(c.Year, 2, &days), 0);
        EXPECT_EQ(days, c.February) << c.Year;
    }
    KInt32 days = 0;
    EXPECT_EQ(KDateTimeGetDaysInMonth(2023, 4, &days), 0);
    EXPECT_EQ(days, 30);
    EXPECT_EQ(KDateTimeGetDaysInMonth(2023, 12, &days), 0);
    EXPECT_EQ(days, 31);

    KBool leap = 0;
    EXPECT_EQ(KDateTimeIsLeapYear(0, &leap), KE_ArgumentOutOfRange);
    ExpectError(KE_ArgumentOutOfRange, L"year is out of range", L"year");
    EXPECT_EQ(KDateTimeIsLeapYear(2000, nullptr), KE_ArgumentNull);
    // Year and month are both wrong here; the record names the year, so the year is checked first.
    EXPECT_EQ(KDateTimeGetDaysInMonth(10000, 13, &days), KE_ArgumentOutOfRange);
    ExpectError(KE_ArgumentOutOfRange, L"year is out of range", L"year");
    // As in KDateTimeCreate, a range failure is reported ahead of the null output.
    EXPECT_EQ(KDateTimeGetDaysInMonth(2000, 13, nullptr), KE_ArgumentOutOfRange);
    ExpectError(KE_ArgumentOutOfRange, L"month is out of range", L"month");
    EXPECT_EQ(KDateTimeGetDaysInMonth(2000, 1, nullptr), KE_ArgumentNull);
}

TEST_F(DateTimeTest, ClockReadings) {
    const time_t before = time(nullptr);
    KDateTime now = 0;
    ASSERT_EQ(KDateTimeGetNow(&now), 0);
    const time_t after = time(nullptr);
    EXPECT_GE(now, before * kSecond + kEpoch);
    // time() drops the fraction of a second, so the reading may be up to a second past "after".
    // With after = 100, a clock value of 100.7 is right and 101 is the first wrong one.
    EXPECT_LT(now, (after + 1) * kSecond + kEpoch);
    EXPECT_EQ(now % 10, 0);  // whole microseconds

    TimeZoneScope zone("XYZ-5:30");  // five and a half hours east of UTC, no daylight saving
    KDateTime local = 0, today = 0;
    ASSERT_EQ(KDateTimeGetLocalNow(&local), 0);
    // The local reading is taken after the universal one, so the difference is the zone's 19800
    // seconds plus the time between the two calls. The upper limit allows five seconds for a slow
    // machine.
    const KInt64 offset = local - now;
    EXPECT_GE(offset, (5 * 3600 + 1800) * kSecond);
    EXPECT_LT(offset, (5 * 3600 + 1800 + 5) * kSecond);
    ASSERT_EQ(KDateTimeGetToday(&today), 0);
    EXPECT_EQ(today % kDay, 0);
    // Midnight may pass between the two calls, which puts today a moment after local. The five
    // seconds of slack on both comparisons absorb that.
    EXPECT_LE(today, local + 5 * kSecond);
    EXPECT_GT(today + kDay, local - 5 * kSecond);

    EXPECT_EQ(KDateTimeGetNow(nullptr), KE_ArgumentNull);
    ExpectError(KE_ArgumentNull, L"pValue is NULL", L"pValue");
    EXPECT_EQ(KDateTimeGetToday(nullptr), KE_ArgumentNull);
}

TEST_F(DateTimeTest, UniversalAndLocalConversion) {
    // Central European rules as a POSIX zone string: no zone database needed.
    TimeZoneScope zone("CET-1CEST,M3.5.0,M10.5.0/3");
    struct Case {
        KDateTime Universal;
        KDateTime Local;
    };
    // The zone is one hour ahead of universal time in winter and two in summer, so 12:00 becomes
    // 13:00 in January and 14:00 in July. No case falls in a changeover hour, so each pair can be
    // checked in both directions.
    const Case cases[] = {
        {Make(2021, 1, 15, 12), Make(2021, 1, 15, 13)},
        {Make(2021, 7, 15, 12), Make(2021, 7, 15, 14)},
        {Make(2100, 7, 1, 23, 30), Make(2100, 7, 2, 1, 30)},          // past 2038
        {Make(9999, 12, 31, 22, 59, 59, 123), Make(9999, 12, 31, 23, 59, 59, 123)},
        {Make(1970, 1, 1), Make(1970, 1, 1, 1)},
    };
    for (const Case &c : cases) {
        KDateTime local = 0, universal = 0;
        EXPECT_EQ(KDateTimeToLocalTime(c.Universal, &local), 0);
        EXPECT_EQ(local, c.Local);
        EXPECT_EQ(KDateTimeToUniversalTime(c.Local, &universal), 0);
        EXPECT_EQ(universal, c.Universal);
    }

    // Shared by the failing calls below and checked once after them: none may write to it.
    KDateTime out = 42;
    // Before 1970 on either side, or past 9999 after shifting: -8.
    EXPECT_EQ(KDateTimeToLocalTime(Make(1969, 12, 31, 23, 59, 59), &out), KE_Overflow);
    // 23:00 plus one hour would be midnight at the start of year 10000, which is past kMax.
    EXPECT_EQ(KDateTimeToLocalTime(Make(9999, 12, 31, 23), &out), KE_Overflow);
    // The local time itself is in 1970, but 00:30 less one hour is 23:30 on 1969-12-31.
    EXPECT_EQ(KDateTimeToUniversalTime(Make(1970, 1, 1, 0, 30), &out), KE_Overflow);
    // One second before the epoch in universal time: the platform's -1 is a
    // real instant there, still out of range rather than a platform failure.
    EXPECT_EQ(KDateTimeToUniversalTime(Make(1970, 1, 1, 0, 59, 59), &out), KE_Overflow);
    EXPECT_EQ(out, 42);

    // Ticks outside the valid range are a bad argument; overflow is kept for valid dates that
    // cannot be converted.
    EXPECT_EQ(KDateTimeToLocalTime(-1, &out), KE_Argument);
    ExpectError(KE_Argument, L"dateTime is invalid", L"dateTime");
    // Tick 0 is a valid date but lies before 1970, so this also shows that the null check comes
    // ahead of the overflow check.
    EXPECT_EQ(KDateTimeToLocalTime(0, nullptr), KE_ArgumentNull);
    ExpectError(KE_ArgumentNull, L"pValue is NULL", L"pValue");
    EXPECT_EQ(KDateTimeToUniversalTime(Make(2000, 1, 1), nullptr), KE_ArgumentNull);
    // The two conversions name their output differently in the record: pValue towards local time,
    // pResult towards universal time.
    ExpectError(KE_ArgumentNull, L"pResult is NULL", L"pResult");
}

TEST_F(DateTimeTest, ConversionKeepsWholeMicrosecondsRoundingHalfUp) {
    // With a zero offset, rounding is the only thing that can change the value.
    TimeZoneScope zone("UTC0");
    const KDateTime base = Make(2030, 5, 6, 7, 8, 9);
    struct Case {
        KInt64 Extra;
        KInt64 Expected;
    };
    // A microsecond is 10 ticks, so a last digit of 5 or more rounds up: 1234565 gives 1234570 and
    // 1234564 gives 1234560. 9999995 has to carry into the next whole second.
    const Case cases[] = {
        {1234565, 1234570}, {1234564, 1234560}, {1234560, 1234560}, {9999995, 10000000}, {9999994, 9999990},
    };
    for (const Case &c : cases) {
        KDateTime local = 0, universal = 0;
        EXPECT_EQ(KDateTimeToLocalTime(base + c.Extra, &local), 0);
        EXPECT_EQ(local, base + c.Expected) << c.Extra;
        EXPECT_EQ(KDateTimeToUniversalTime(base + c.Extra, &universal), 0);
        EXPECT_EQ(universal, base + c.Expected) << c.Extra;
    }
}

}  // namespace
