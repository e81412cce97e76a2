/* Stopwatch: measures time by adding up the intervals between its starts and
 * stops, read from the universal date-time clock (KDateTimeGetNow) in ticks
 * of 100 ns (10,000 per millisecond). Being a wall clock, a change of the
 * system time while it runs shows in the elapsed value.
 *
 * Handle checks of every function that takes hStopwatch, in order: null: -11
 * "hStopwatch is NULL"; another type: -10 "hStopwatch type is not the one that
 * is expected"; then a null out argument: -11 "pValue is NULL". A clock
 * failure is passed on and leaves the stopwatch as it was. A stopwatch is
 * freed with KObjectFree. None of the functions clears the previous error.
 */
#ifndef K_STOPWATCH_H
#define K_STOPWATCH_H

#include "KTypes.h"
#include "KObject.h"

K_EXTERN_C_BEGIN

typedef HKObject HKStopwatch;

K_API HKType KStopwatchTypeOf(void);

/* *pHStopwatch = a new stopped stopwatch with nothing elapsed.
 * pHStopwatch null: -11 "pHStopwatch is NULL". */
K_API KResult KStopwatchCreate(HKStopwatch *pHStopwatch);
/* *pHStopwatch = a new stopwatch, already started; written only on success. */
K_API KResult KStopwatchStartNew(HKStopwatch *pHStopwatch);
/* The dispose function (run by KObjectFree). */
K_API void KStopwatchDispose(HKObject hStopwatch);
/* Opens an interval; does nothing when running. */
K_API KResult KStopwatchStart(HKStopwatch hStopwatch);
/* Closes the open interval and adds it to the elapsed time; does nothing when
 * stopped. */
K_API KResult KStopwatchStop(HKStopwatch hStopwatch);
/* Stops the stopwatch and clears the elapsed time. */
K_API KResult KStopwatchReset(HKStopwatch hStopwatch);
/* *pValue = 1 while running, else 0. */
K_API KResult KStopwatchIsRunning(HKStopwatch hStopwatch, KBool *pValue);
/* *pValue = elapsed ticks, the open interval included (the two are alike). */
K_API KResult KStopwatchGetElapsed(HKStopwatch hStopwatch, KInt64 *pValue);
K_API KResult KStopwatchGetElapsedTicks(HKStopwatch hStopwatch, KInt64 *pValue);
/* *pValue = elapsed ticks / 10,000, truncated toward zero. */
K_API KResult KStopwatchGetElapsedMilliseconds(HKStopwatch hStopwatch, KInt64 *pValue);
/* *pValue = the clock now (ticks). pValue null: -11 "pValue is NULL". */
K_API KResult KStopwatchGetTimestamp(KInt64 *pValue);
/* The clock's tick rate: 10,000,000 after KCoreStart, 0 before it. */
K_API KInt64 KDateTimeGetTicksPerSecond(void);
/* Always 0. */
K_API KInt64 KStopwatchGetZero(void);

K_EXTERN_C_END

#endif
