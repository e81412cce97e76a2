// The identification loop over the gallery held in memory.
#include "IdentificationLoop.h"

#include "FailureText.h"

#include "KCore.h"
#include "wxKException.h"

namespace Vantor::Samples {

StopWatchClock::StopWatchClock() { KCheck(KStopwatchCreate(&m_watch)); }

StopWatchClock::~StopWatchClock() { KObjectFree(m_watch); }

// The reset makes a second run count from zero; Resume leaves it out, so that the time gathered
// before a Pause still counts.
void StopWatchClock::Start() {
    KCheck(KStopwatchReset(m_watch));
    KCheck(KStopwatchStart(m_watch));
}

void StopWatchClock::Pause() { KCheck(KStopwatchStop(m_watch)); }

void StopWatchClock::Resume() { KCheck(KStopwatchStart(m_watch)); }

KInt64 StopWatchClock::Ticks() const {
    KInt64 ticks = 0;
    KCheck(KStopwatchGetElapsedTicks(m_watch, &ticks));
    return ticks;
}

KInt64 StopWatchClock::TicksPerSecond() const { return KDateTimeGetTicksPerSecond(); }

// 5000 records in 2,000,000 ticks at 10,000,000 ticks per second give 25,000. The product is
// formed in double, where large counts cannot overflow an integer; the caller makes sure that
// ticks is above zero.
double MatchingSpeed(size_t records, KInt64 ticks, KInt64 ticksPerSecond) {
    return static_cast<double>(records) * static_cast<double>(ticksPerSecond) / static_cast<double>(ticks);
}

IdentificationSummary IdentifyAgainstGallery(IdentificationMatcher &matcher, const void *pProbe, size_t probeSize,
                                             const IrisDatabaseRecordArray &gallery, IdentificationClock &clock,
                                             const MatchHandler &onMatch) {
    IdentificationSummary summary;
    bool started = false;
    // Ends a started identification on the way out of a failure; its own
    // failure is dropped, the first one is what is reported.
    auto endQuietly = [&] {
        // Nothing is left to end when IdentifyStart itself threw, or when IdentifyEnd has already
        // been tried.
        if (!started) return;
        started = false;
        try {
            matcher.IdentifyEnd();
        } catch (wxKException *e) {
            delete e;
        }
    };
    try {
        // The clock runs through the matcher calls and stops only while a
        // row is handed out: reading it around every comparison would cost
        // as much as a quick comparison itself.
        clock.Start();
        matcher.IdentifyStart(pProbe, probeSize);
        started = true;
        summary.galleryCount = gallery.size();
        for (const IrisDatabaseRecord &record : gallery) {
            KInt32 score = matcher.IdentifyNext(record.Template.GetData(), record.Template.GetDataLen());
            // A score of zero or less counts as no match.
            if (score > 0) {
                clock.Pause();
                // Runs inside the try, so a wxKException* thrown by the handler ends the
                // identification and is reported as a failed match. The record is an element of
                // the gallery being walked, so the handler must not add or remove records there.
                onMatch(score, record);
                clock.Resume();
                ++summary.found;
            }
        }
        // Cleared before the call: should IdentifyEnd throw, endQuietly then does not call it a
        // second time.
        started = false;
        matcher.IdentifyEnd();
        // Stopped only after IdentifyEnd, so the speed covers the start and end of the
        // identification as well as the comparisons.
        clock.Pause();
        summary.ticks = clock.Ticks();
        summary.ticksPerSecond = clock.TicksPerSecond();
        if (summary.found >= 1)
            summary.lines.Add(
                wxString::Format(wxS("found %lu matching entries in the database\n"), summary.found));
        else
            summary.lines.Add(wxS("no matching entries found in the database\n"));
        // An empty gallery or a run of zero ticks gets no speed line, which also keeps the
        // division from a zero divisor.
        if (summary.galleryCount > 0 && summary.ticks > 0 && summary.ticksPerSecond > 0)
            summary.lines.Add(
                wxString::Format(wxS("current matching speed - %.2f irises/second\n"),
                                 MatchingSpeed(summary.galleryCount, summary.ticks, summary.ticksPerSecond)));
    } catch (wxKException *e) {
        endQuietly();
        summary.failed = true;
        summary.failureReason = ExceptionText(*e);
        summary.failure = wxString::Format(wxS("matching failed: %s\n"), summary.failureReason);
        // The exception was thrown as a pointer and ends here, so it is freed once its text has
        // been taken.
        delete e;
    } catch (...) {
        endQuietly();
        throw;
    }
    return summary;
}

IdentificationSummary IdentifyAgainstDatabase(IdentificationMatcher &matcher, const wxMemoryBuffer &probe,
                                              IrisDatabase &database, IdentificationClock &clock,
                                              const MatchHandler &onMatch) {
    // Held for the whole loop, the match handler included: Load, Refresh, AddWithPng and Clear
    // lock the database too, so another thread calling them waits until the records have been
    // walked.
    wxMutexLocker lock(database.GetMutex());
    return IdentifyAgainstGallery(matcher, probe.GetData(), probe.GetDataLen(), database.GetRecords(), clock,
                                  onMatch);
}

}  // namespace Vantor::Samples
