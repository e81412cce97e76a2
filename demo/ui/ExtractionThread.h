// The enrollment worker: extracts the chosen files one by one off the GUI
// thread. It touches no window and no database; it reaches the main window
// only by queueing events of type wxEVT_EXTRACTION_THREAD:
//   id 6001 (progress): the string "[i/n] path\n";
//   id 6002 (result):   the string is the file's log line, the int 1 when
//                       the extraction step completed and 0 when it failed,
//                       the payload a std::shared_ptr<ExtractionResult>;
//   id 5006 (finished): always the last event, also after a stop request.
// Events are queued as their own copies (wxQueueEvent), so nothing is shared
// between the threads, and a result still queued when the window goes is
// freed with its event.
//
// The thread is joinable and owned by the main window: it stops between
// files when asked (Delete), and the window waits for it before it lets the
// extractor go.
#ifndef EXTRACTION_THREAD_H
#define EXTRACTION_THREAD_H

#include <wx/arrstr.h>
#include <wx/event.h>
#include <wx/thread.h>

#include <memory>

#include "KEExtractor.h"
#include "wxKBiometrics.h"
#include "wxKImages.h"

namespace Vantor::Samples {

wxDECLARE_EVENT(wxEVT_EXTRACTION_THREAD, wxThreadEvent);

// What one result event hands from the worker to the GUI thread.
struct ExtractionResult {
    wxString FileName;
    std::unique_ptr<Images::wxKImage> Image;         // none when loading failed
    std::unique_ptr<Biometrics::wxKERecord> Record;  // only with status 1
    KEExtractionDetails Details = {};
};

class ExtractionThread : public wxThread {
public:
    enum { ID_EXTRACTION_FINISHED = 5006, ID_EXTRACTION_PROGRESS = 6001, ID_EXTRACTION_RESULT = 6002 };

    // sink receives the events; extractor is used, not owned, and must not
    // be used by anyone else until the finished event has arrived.
    ExtractionThread(wxEvtHandler *sink, const wxArrayString &files, Biometrics::wxKEExtractor *extractor);
    ~ExtractionThread() override;

protected:
    ExitCode Entry() override;
    void OnExit() override;

private:
    void Post(int id, const wxString &text, int value, std::shared_ptr<ExtractionResult> result);
    // One file's extraction; never throws: an unexpected failure becomes a
    // red result with its text.
    std::shared_ptr<ExtractionResult> ExtractOne(const wxString &file, bool *completed, wxString *message);

    wxEvtHandler *m_sink;
    wxArrayString m_files;
    Biometrics::wxKEExtractor *m_extractor;
};

}  // namespace Vantor::Samples

#endif
