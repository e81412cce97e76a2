// The clock the stopwatch reads, replaceable so that tests can drive time.
#ifndef K_STOPWATCH_CLOCK_HPP
#define K_STOPWATCH_CLOCK_HPP

#include "KTypes.h"

namespace Vantor::Internal {

// Stores the current time in ticks, or records an error and returns its code.
using KStopwatchClockProc = KResult (*)(KInt64 *pValue);

// Installs `clock` (null: the date-time clock again) and returns the clock
// that was installed before. Not thread-safe: set it before any stopwatch
// runs.
KStopwatchClockProc KStopwatchSetClock(KStopwatchClockProc clock);

}  // namespace Vantor::Internal

#endif
