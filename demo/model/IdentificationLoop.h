// The identification of one probe against every record of the template
// database, without a window: the matcher is started once with the probe's
// stored bytes, each record costs one comparison, and the identification is
// ended.
//
// What the loop promises:
// - It always ends what it started: after a matcher failure, and also when
//   the match handler throws, the identification is ended before the loop
//   returns or the exception goes on, so the matcher is never left started.
//   An end that fails after an earlier failure is dropped (the first failure
//   is the one reported); an end that fails after a complete walk is the
//   reported failure.
// - It reports through its summary, never through a window: the records
//   walked, how many scored above 0, the time, and either the log lines of a
//   finished identification or the message of the matcher failure that
//   stopped it. Every score above 0 is handed to the match handler as it is
//   found, in gallery order; those already handed out stay when a later step
//   fails.
// - The clock measures the matcher: it runs from the start through every
//   comparison to the end, and is paused while the match handler runs, so
//   that the speed line counts the matcher calls and the walk, never the
//   handling of a listed row. It counts fine ticks (the Core stopwatch's
//   100 ns), so that a quick walk still has a time; the speed line is left
//   out only when nothing was measured (no record, or no time).
// - Over the database, its mutex is held for the whole walk: the match
//   handler must not call the database.
#ifndef DEMO_IDENTIFICATION_LOOP_H
#define DEMO_IDENTIFICATION_LOOP_H

#include <wx/arrstr.h>
#include <wx/buffer.h>
#include <wx/string.h>

#include <functional>

#include "DemoMatcher.h"
#include "IrisDatabase.h"
#include "KStopwatch.h"

namespace Vantor::Samples {

// The stop-watch of an identification: it runs from the start to the end
// and is paused while a listed row is handled. Tests give a clock of their
// own.
class IdentificationClock {
public:
    virtual ~IdentificationClock() = default;
    virtual void Start() = 0;
    virtual void Pause() = 0;
    virtual void Resume() = 0;
    // Ticks counted so far, and how many make a second.
    virtual KInt64 Ticks() const = 0;
    virtual KInt64 TicksPerSecond() const = 0;
};

// The Core stopwatch (ticks of 100 ns). Its failures are thrown as
// wxKException*.
class StopWatchClock : public IdentificationClock {
public:
    StopWatchClock();
    ~StopWatchClock() override;
    StopWatchClock(const StopWatchClock &) = delete;
    StopWatchClock &operator=(const StopWatchClock &) = delete;
    // Starts again from nothing.
    void Start() override;
    void Pause() override;
    void Resume() override;
    KInt64 Ticks() const override;
    KInt64 TicksPerSecond() const override;

private:
    HKStopwatch m_watch = nullptr;
};

struct IdentificationSummary {
    unsigned long found = 0;   // records that scored above 0
    size_t galleryCount = 0;   // records walked
    KInt64 ticks = 0;          // time of the start, every next and the end
    KInt64 ticksPerSecond = 0;
    // Black log lines after a successful identification, in order:
    //   "found %lu matching entries in the database\n" or "no matching entries found in the database\n",
    //   then, when records were walked in a time above 0, "current matching speed - %.2f irises/second\n".
    wxArrayString lines;
    bool failed = false;
    wxString failure;          // "matching failed: %s\n" (red) when a matcher call failed
    wxString failureReason;    // that failure in words (its messages, no class names)
};

typedef std::function<void(KInt32 score, const IrisDatabaseRecord &record)> MatchHandler;

// Walks the gallery in order; every score above 0 goes to onMatch (with the
// clock paused). A matcher failure (wxKException*) is caught and reported
// in the summary; the matches already handed out stay. Anything else that
// escapes (from onMatch) ends the identification and goes on.
IdentificationSummary IdentifyAgainstGallery(IdentificationMatcher &matcher, const void *pProbe, size_t probeSize,
                                             const IrisDatabaseRecordArray &gallery, IdentificationClock &clock,
                                             const MatchHandler &onMatch);

// The same over the database's in-memory records, holding its mutex.
IdentificationSummary IdentifyAgainstDatabase(IdentificationMatcher &matcher, const wxMemoryBuffer &probe,
                                              IrisDatabase &database, IdentificationClock &clock,
                                              const MatchHandler &onMatch);

// The speed line's figure: records per second (ticks > 0).
double MatchingSpeed(size_t records, KInt64 ticks, KInt64 ticksPerSecond);

}  // namespace Vantor::Samples

#endif
