// The stopwatch: elapsed time summed over start/stop intervals of the
// universal date-time clock.
#include "KStopwatch.h"

#include "KCore.h"
#include "KDateTime.h"
#include "KError.h"
#include "KStopwatchClock.hpp"
#include "internal/KCheck.hpp"

using namespace Vantor::Internal;

namespace {

// The header comes first because handles point at it and AsStopwatch casts them straight to this
// type.
struct Stopwatch {
    KObjectHeader Header;
    KInt64 Elapsed;  // ticks of the finished intervals
    KBool Running;
    // Means something only while Running is set; ReadElapsed ignores it otherwise.
    KInt64 Start;    // clock reading when the open interval began
};

// Adapts the date-time clock to the replaceable clock type. Being a wall clock, it can be set
// back, so a difference between two readings may be negative.
KResult ReadDateTimeClock(KInt64 *pValue) { return KDateTimeGetNow(pValue); }

// One clock serves all stopwatches. Replacing it while one runs would subtract readings of two
// different clocks.
KStopwatchClockProc g_clock = ReadDateTimeClock;

const KType kStopwatchType = {
    L"KStopwatch", KObjectTypeOf, KFalse, sizeof(Stopwatch), 0, KStopwatchDispose, 0, nullptr, nullptr, nullptr,
};

Stopwatch *AsStopwatch(HKStopwatch hStopwatch) { return reinterpret_cast<Stopwatch *>(hStopwatch); }

// The type descriptor's address identifies a stopwatch, so a handle of another kind is reported
// under the argument name hStopwatch.
KResult CheckStopwatch(HKStopwatch hStopwatch) {
    return KCheckHandle(hStopwatch, &kStopwatchType, L"hStopwatch");
}

// Elapsed ticks including the open interval; the stopwatch is not changed.
KResult ReadElapsed(HKStopwatch hStopwatch, KInt64 *pValue) {
    if (KResult r = CheckStopwatch(hStopwatch)) return r;
    if (KResult r = KCheckNotNull(pValue, L"pValue")) return r;
    const Stopwatch *stopwatch = AsStopwatch(hStopwatch);
    KInt64 elapsed = stopwatch->Elapsed;
    if (stopwatch->Running) {
        KInt64 now = 0;
        if (KResult r = g_clock(&now)) return r;
        // Intervals 100 to 150 (finished) and 200 to now = 230 (open) give 50 + 30 = 80.
        elapsed += now - stopwatch->Start;
    }
    *pValue = elapsed;
    return 0;
}

}  // namespace

namespace Vantor::Internal {

// The returned pointer lets a test put the former clock back afterwards.
KStopwatchClockProc KStopwatchSetClock(KStopwatchClockProc clock) {
    KStopwatchClockProc previous = g_clock;
    g_clock = clock ? clock : ReadDateTimeClock;
    return previous;
}

}  // namespace Vantor::Internal

extern "C" {

HKType KStopwatchTypeOf(void) { return &kStopwatchType; }

// A stopwatch holds nothing but its own block.
void KStopwatchDispose(HKObject hStopwatch) { KObjectFreeBlock(hStopwatch); }

KResult KStopwatchCreate(HKStopwatch *pHStopwatch) {
    if (KResult r = KCheckNotNull(pHStopwatch, L"pHStopwatch")) return r;
    HKObject object = nullptr;
    if (KResult r = KObjectCreate(&kStopwatchType, &object)) {
        *pHStopwatch = nullptr;
        return r;
    }
    *pHStopwatch = object;  // zeroed: stopped, nothing elapsed
    return 0;
}

KResult KStopwatchStartNew(HKStopwatch *pHStopwatch) {
    if (KResult r = KCheckNotNull(pHStopwatch, L"pHStopwatch")) return r;
    HKStopwatch hStopwatch = nullptr;
    if (KResult r = KStopwatchCreate(&hStopwatch)) return r;
    // If the clock fails, the new stopwatch is freed here, since the caller gets no handle to free
    // it with.
    if (KResult r = KStopwatchStart(hStopwatch)) {
        KObjectFree(hStopwatch);
        *pHStopwatch = nullptr;
        return r;
    }
    *pHStopwatch = hStopwatch;
    return 0;
}

// Resumes rather than restarts: Elapsed is kept. Starting a running stopwatch changes nothing, so
// its open interval keeps its original beginning.
KResult KStopwatchStart(HKStopwatch hStopwatch) {
    if (KResult r = CheckStopwatch(hStopwatch)) return r;
    Stopwatch *stopwatch = AsStopwatch(hStopwatch);
    if (stopwatch->Running) return 0;
    KInt64 now = 0;
    // The clock is read before any field changes, so a failure leaves the stopwatch stopped.
    if (KResult r = g_clock(&now)) return r;
    stopwatch->Start = now;
    stopwatch->Running = KTrue;
    return 0;
}

// Closes the open interval and adds it to Elapsed. Stopping twice counts the interval once,
// because the second call returns early.
KResult KStopwatchStop(HKStopwatch hStopwatch) {
    if (KResult r = CheckStopwatch(hStopwatch)) return r;
    Stopwatch *stopwatch = AsStopwatch(hStopwatch);
    if (!stopwatch->Running) return 0;
    KInt64 now = 0;
    // On a clock failure the stopwatch keeps running and the stop can be tried again.
    if (KResult r = g_clock(&now)) return r;
    stopwatch->Elapsed += now - stopwatch->Start;
    stopwatch->Running = KFalse;
    return 0;
}

// Also stops a running stopwatch and drops its open interval; measuring again needs a new start.
KResult KStopwatchReset(HKStopwatch hStopwatch) {
    if (KResult r = CheckStopwatch(hStopwatch)) return r;
    Stopwatch *stopwatch = AsStopwatch(hStopwatch);
    stopwatch->Elapsed = 0;
    stopwatch->Running = KFalse;
    stopwatch->Start = 0;
    return 0;
}

KResult KStopwatchIsRunning(HKStopwatch hStopwatch, KBool *pValue) {
    if (KResult r = CheckStopwatch(hStopwatch)) return r;
    if (KResult r = KCheckNotNull(pValue, L"pValue")) return r;
    *pValue = AsStopwatch(hStopwatch)->Running ? KTrue : KFalse;
    return 0;
}

KResult KStopwatchGetElapsed(HKStopwatch hStopwatch, KInt64 *pValue) { return ReadElapsed(hStopwatch, pValue); }

KResult KStopwatchGetElapsedTicks(HKStopwatch hStopwatch, KInt64 *pValue) { return ReadElapsed(hStopwatch, pValue); }

KResult KStopwatchGetElapsedMilliseconds(HKStopwatch hStopwatch, KInt64 *pValue) {
    KInt64 ticks = 0;
    // A null pValue is passed on as null so that ReadElapsed reports it after the handle check,
    // and the write below is not reached.
    if (KResult r = ReadElapsed(hStopwatch, pValue ? &ticks : nullptr)) return r;
    *pValue = ticks / K_DATE_TIME_TICKS_PER_MILLISECOND;
    return 0;
}

// Gives the raw reading of the installed clock, the same scale that Start is kept in.
KResult KStopwatchGetTimestamp(KInt64 *pValue) {
    if (KResult r = KCheckNotNull(pValue, L"pValue")) return r;
    return g_clock(pValue);
}

KInt64 KDateTimeGetTicksPerSecond(void) { return KCoreGetTickRate(); }

KInt64 KStopwatchGetZero(void) { return 0; }

}  // extern "C"
