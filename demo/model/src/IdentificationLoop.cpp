// The identification loop over the gallery held in memory.
#include "IdentificationLoop.h"

#include "wxKException.h"

namespace Vantor::Samples {

double MatchingSpeed(size_t records, long milliseconds) {
    return static_cast<double>(records) * 1000.0 / static_cast<double>(milliseconds);
}

IdentificationSummary IdentifyAgainstGallery(IdentificationMatcher &matcher, const void *pProbe, size_t probeSize,
                                             const IrisDatabaseRecordArray &gallery, IdentificationClock &clock,
                                             const MatchHandler &onMatch) {
    IdentificationSummary summary;
    bool started = false;
    // Ends a started identification on the way out of a failure; its own
    // failure is dropped, the first one is what is reported.
    auto endQuietly = [&] {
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
            if (score > 0) {
                clock.Pause();
                onMatch(score, record);
                clock.Resume();
                ++summary.found;
            }
        }
        started = false;
        matcher.IdentifyEnd();
        clock.Pause();
        summary.milliseconds = clock.Time();
        if (summary.found >= 1)
            summary.lines.Add(
                wxString::Format(wxS("found %lu matching entries in the database\n"), summary.found));
        else
            summary.lines.Add(wxS("no matching entries found in the database\n"));
        if (summary.milliseconds > 0)
            summary.lines.Add(wxString::Format(wxS("current matching speed - %.2f irises/second\n"),
                                               MatchingSpeed(summary.galleryCount, summary.milliseconds)));
    } catch (wxKException *e) {
        endQuietly();
        summary.failed = true;
        summary.failure = wxString::Format(wxS("matching failed: %s\n"), e->ToString());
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
    wxMutexLocker lock(database.GetMutex());
    return IdentifyAgainstGallery(matcher, probe.GetData(), probe.GetDataLen(), database.GetRecords(), clock,
                                  onMatch);
}

}  // namespace Vantor::Samples
