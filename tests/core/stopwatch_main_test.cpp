// The stopwatch over a driven clock: accumulation over starts and stops,
// elapsed queries while running, reset, millisecond truncation, clock
// failures leaving the state alone, handle checks; and the tick rate, 0
// before the Core runtime starts (hence this file's own main).
#include <gtest/gtest.h>

#include "KCore.h"
#include "KDateTime.h"
#include "KStopwatch.h"
#include "last_error.hpp"
#include "KStopwatchClock.hpp"

using ktest::IsFailure;

namespace {

// A rate is never -1, so the tick-rate test fails if main did not store the reading it takes
// before the runtime starts.
KInt64 g_tickRateBeforeStart = -1;

KInt64 g_now = 0;
bool g_clockFails = false;
int g_clockReads = 0;

// Serves g_now instead of a real clock, so a test moves time by assigning that variable. A failing
// read still counts in g_clockReads, records its own error and leaves *pValue unwritten.
KResult DrivenClock(KInt64 *pValue) {
    ++g_clockReads;
    if (g_clockFails) {
        KErrorSet(KE_Overflow, nullptr, nullptr, nullptr, nullptr, 0, KFalse);
        return KE_Overflow;
    }
    *pValue = g_now;
    return 0;
}

class StopwatchTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The call hands back the clock it replaces, and TearDown puts that one back. Without the
        // restore, the real-clock test further down could run against DrivenClock.
        previous_ = Vantor::Internal::KStopwatchSetClock(DrivenClock);
        g_now = 1000000;
        g_clockFails = false;
        g_clockReads = 0;
        ASSERT_EQ(KStopwatchCreate(&watch_), 0);
    }
    void TearDown() override {
        KObjectFree(watch_);
        Vantor::Internal::KStopwatchSetClock(previous_);
    }
    // Returns a value, so it has to use EXPECT: the gtest ASSERT macros only compile in functions
    // returning void. If the query fails without writing, the -1 makes the caller's comparison
    // fail as well.
    KInt64 Elapsed() {
        KInt64 ticks = -1;
        EXPECT_EQ(KStopwatchGetElapsedTicks(watch_, &ticks), 0);
        return ticks;
    }
    KBool Running() {
        KBool running = -1;
        EXPECT_EQ(KStopwatchIsRunning(watch_, &running), 0);
        return running;
    }

    HKStopwatch watch_ = nullptr;
    Vantor::Internal::KStopwatchClockProc previous_ = nullptr;
};

TEST_F(StopwatchTest, AccumulatesIntervalsOverTheDrivenClock) {
    enum Action { Start, Stop, Reset, Query };
    struct Step {
        KInt64 Now;
        Action Do;
        KInt64 Elapsed;  // expected afterwards
        KBool Running;
    };
    // Each row sets the clock, performs one action and then checks both readings. The first
    // interval is 1000300 - 1000100 = 200; the second opens at 1001000, so the query at 1001500
    // gives 200 + 500 = 700 and the stop at 1002000 gives 200 + 1000 = 1200.
    const Step script[] = {
        {1000100, Query, 0, 0},        // new: stopped, nothing elapsed
        {1000100, Start, 0, 1},
        {1000150, Start, 50, 1},       // a second start does not move the reading
        {1000300, Stop, 200, 0},
        {1000400, Stop, 200, 0},       // stopping again changes nothing
        {1001000, Start, 200, 1},
        {1001500, Query, 700, 1},      // the open interval counts
        {1002000, Stop, 1200, 0},      // the sum of both intervals
        {1003000, Start, 1200, 1},
        {1004000, Reset, 0, 0},
    };
    for (const Step &step : script) {
        SCOPED_TRACE("at " + std::to_string(step.Now));
        g_now = step.Now;
        switch (step.Do) {
        case Start: ASSERT_EQ(KStopwatchStart(watch_), 0); break;
        case Stop: ASSERT_EQ(KStopwatchStop(watch_), 0); break;
        case Reset: ASSERT_EQ(KStopwatchReset(watch_), 0); break;
        case Query: break;
        }
        EXPECT_EQ(Elapsed(), step.Elapsed);
        EXPECT_EQ(Running(), step.Running);
    }
    // The script ends with a reset, so the watch is stopped at zero. Had the query read the clock,
    // it would have returned KE_Overflow and failed the check inside Elapsed.
    g_clockFails = true;  // stopped: the elapsed query reads no clock
    EXPECT_EQ(Elapsed(), 0);
}

TEST_F(StopwatchTest, MillisecondsTruncateTowardZero) {
    // Each pair is ticks and expected milliseconds, at 10000 ticks per millisecond: 19999 / 10000
    // gives 1. The negative row moves the clock backwards while the watch runs; rounding down
    // would give -2 there, truncation gives -1.
    const KInt64 cases[][2] = {{19999, 1}, {20000, 2}, {9999, 0}, {-19999, -1}};
    for (const auto &c : cases) {
        // The same watch serves every case, so the reset is needed to drop the ticks of the case
        // before. g_now simply runs on, because only its distance from the start counts.
        ASSERT_EQ(KStopwatchReset(watch_), 0);
        ASSERT_EQ(KStopwatchStart(watch_), 0);
        g_now += c[0];
        KInt64 ms = 99;
        EXPECT_EQ(KStopwatchGetElapsedMilliseconds(watch_, &ms), 0);
        EXPECT_EQ(ms, c[1]) << c[0] << " ticks";
        KInt64 ticks = 0;
        EXPECT_EQ(KStopwatchGetElapsed(watch_, &ticks), 0);
        EXPECT_EQ(ticks, c[0]);
    }
}

TEST_F(StopwatchTest, ClockFailuresLeaveTheStateAsItWas) {
    g_clockFails = true;
    EXPECT_EQ(KStopwatchStart(watch_), KE_Overflow);
    EXPECT_EQ(Running(), 0);
    // A non-null dummy handle shows that a failed KStopwatchStartNew overwrites the output with
    // null instead of leaving the caller's old value there.
    HKStopwatch started = reinterpret_cast<HKStopwatch>(1);
    EXPECT_EQ(KStopwatchStartNew(&started), KE_Overflow);
    EXPECT_EQ(started, nullptr);

    g_clockFails = false;
    ASSERT_EQ(KStopwatchStart(watch_), 0);
    g_now += 500;
    g_clockFails = true;
    EXPECT_EQ(KStopwatchStop(watch_), KE_Overflow);
    // Unlike the handle above, this output must survive the failure: the 7 is still there after
    // KE_Overflow.
    KInt64 ticks = 7;
    EXPECT_EQ(KStopwatchGetElapsed(watch_, &ticks), KE_Overflow);
    EXPECT_EQ(ticks, 7);
    // The failed stop must neither end nor lose the open interval. The watch still runs from its
    // first start, so 500 ticks before the failure and 500 after it add up to 1000.
    g_clockFails = false;
    EXPECT_EQ(Running(), 1);
    g_now += 500;
    ASSERT_EQ(KStopwatchStop(watch_), 0);
    EXPECT_EQ(Elapsed(), 1000);
}

TEST_F(StopwatchTest, StartNewAndTimestampReadTheClock) {
    HKStopwatch started = nullptr;
    ASSERT_EQ(KStopwatchStartNew(&started), 0);
    g_now += 42;
    KInt64 ticks = 0;
    EXPECT_EQ(KStopwatchGetElapsedTicks(started, &ticks), 0);
    EXPECT_EQ(ticks, 42);
    KObjectFree(started);
    KInt64 stamp = 0;
    EXPECT_EQ(KStopwatchGetTimestamp(&stamp), 0);
    EXPECT_EQ(stamp, g_now);
    EXPECT_EQ(KStopwatchGetZero(), 0);
}

TEST_F(StopwatchTest, HandleAndArgumentChecks) {
    EXPECT_TRUE(IsFailure(KStopwatchCreate(nullptr), KE_ArgumentNull, L"pHStopwatch is NULL", L"pHStopwatch"));
    EXPECT_TRUE(IsFailure(KStopwatchStartNew(nullptr), KE_ArgumentNull, L"pHStopwatch is NULL", L"pHStopwatch"));
    EXPECT_TRUE(IsFailure(KStopwatchStart(nullptr), KE_ArgumentNull, L"hStopwatch is NULL", L"hStopwatch"));
    // An object of another type.
    static const KType kOtherType = {L"Other", KObjectTypeOf, KFalse, sizeof(KObjectHeader), 0, nullptr,
                                     0, nullptr, nullptr, nullptr};
    // Only the type pointer makes this header different from a stopwatch; the call has to refuse
    // it by type before it reads any stopwatch field, as the object has none.
    KObjectHeader notStopwatch = {&kOtherType, nullptr};
    EXPECT_TRUE(IsFailure(KStopwatchStart(&notStopwatch), KE_Argument,
                          L"hStopwatch type is not the one that is expected", L"hStopwatch"));
    EXPECT_TRUE(IsFailure(KStopwatchIsRunning(watch_, nullptr), KE_ArgumentNull, L"pValue is NULL", L"pValue"));
    EXPECT_TRUE(IsFailure(KStopwatchGetElapsedMilliseconds(watch_, nullptr), KE_ArgumentNull, L"pValue is NULL",
                          L"pValue"));
    EXPECT_TRUE(IsFailure(KStopwatchGetTimestamp(nullptr), KE_ArgumentNull, L"pValue is NULL", L"pValue"));
    // The counter was cleared before SetUp created the watch, so this covers creation too: neither
    // creating a stopwatch nor any refused call reads the clock.
    EXPECT_EQ(g_clockReads, 0);
}

// A plain TEST without the fixture, so DrivenClock is not installed. The stamp is taken first,
// which is why the difference may not be negative; under one second shows that both clocks share
// epoch and unit.
TEST(StopwatchRealClock, DefaultClockIsTheUniversalDateTimeClock) {
    KInt64 stamp = 0, now = 0;
    ASSERT_EQ(KStopwatchGetTimestamp(&stamp), 0);
    ASSERT_EQ(KDateTimeGetNow(&now), 0);
    EXPECT_LT(now - stamp, K_DATE_TIME_TICKS_PER_SECOND);
    EXPECT_GE(now - stamp, 0);
}

TEST(StopwatchTickRate, ZeroBeforeCoreStartThenTenMillion) {
    EXPECT_EQ(g_tickRateBeforeStart, 0);
    EXPECT_EQ(KDateTimeGetTicksPerSecond(), 10000000);
}

}  // namespace

int main(int argc, char **argv) {
    ::testing::InitGoogleTest(&argc, argv);
    // This must stay ahead of KCoreStart, since the test wants the rate as it is before the
    // runtime runs. The tests themselves run too late to take it.
    g_tickRateBeforeStart = KDateTimeGetTicksPerSecond();
    KCoreStart();
    int result = RUN_ALL_TESTS();
    KCoreStop();
    return result;
}
