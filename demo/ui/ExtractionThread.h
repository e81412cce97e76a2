// The worker of enrollment and of identification: extracts the chosen files
// one by one off the GUI thread. It touches no window and no database (the
// window stores or matches each result). What it has to say goes, in
// order, into a PacedQueue that the main window owns, one item per message:
//   ID_EXTRACTION_PROGRESS: the text "[i/n] path\n", before the file;
//   ID_EXTRACTION_RESULT:   the file's log line, the value 1 when the
//                           extraction step completed and 0 when it failed,
//                           and the file's ExtractionResult;
//   ID_EXTRACTION_FINISHED: always the last item, also after a stop.
// Results are paced: the worker waits while a few are still unstored, so it
// never runs far ahead of the window, whose storing is the slower part.
// After each item it posts an event of type wxEVT_EXTRACTION_THREAD (with the
// item's id and nothing else) that tells the window to look.
//
// The worker also does the pure work that storing needs: the image of every
// extracted template is encoded as PNG here, when images are to be saved.
//
// The thread is joinable and owned by the main window. It stops between
// files when asked (Delete, or Stop on the queue, which also ends a wait),
// and the window waits for it before it lets the extractor go. A read that
// never returns (a file on a server that stopped answering) cannot be
// stopped: WaitUntilDone lets the window wait for it only so long.
#ifndef EXTRACTION_THREAD_H
#define EXTRACTION_THREAD_H

#include <wx/arrstr.h>
#include <wx/buffer.h>
#include <wx/event.h>
#include <wx/thread.h>

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>

#include "KEExtractor.h"
#include "PacedQueue.h"
#include "wxKBiometrics.h"
#include "wxKImages.h"

namespace Vantor::Samples {

wxDECLARE_EVENT(wxEVT_EXTRACTION_THREAD, wxThreadEvent);

// One file's outcome, handed from the worker to the GUI thread.
struct ExtractionResult {
    wxString FileName;
    std::unique_ptr<Images::wxKImage> Image;         // none when loading failed
    std::unique_ptr<Biometrics::wxKERecord> Record;  // only with status 1
    KEExtractionDetails Details = {};
    // With a record and images to be saved: the image as PNG, or the reason
    // it could not be encoded.
    wxMemoryBuffer Png;
    wxString PngFailure;
};

// One message of the worker, in the order it was said.
struct ExtractionItem {
    int Id = 0;          // ExtractionThread::ID_EXTRACTION_...
    wxString Text;       // the log line
    int Value = 0;       // results: 1 when the extraction step completed
    std::unique_ptr<ExtractionResult> Result;
};

typedef PacedQueue<ExtractionItem> ExtractionQueue;

class ExtractionThread : public wxThread {
public:
    enum { ID_EXTRACTION_FINISHED = 5006, ID_EXTRACTION_PROGRESS = 6001, ID_EXTRACTION_RESULT = 6002 };
    // Results handed over and not yet taken by the window before the worker
    // waits: while the window stores one, the next is at hand.
    static constexpr size_t kUnstoredResults = 2;

    // sink receives the events (none: no events); queue receives the items
    // and must outlive the thread; extractor is used, not owned, and must not
    // be used by anyone else until the thread has ended. With saveImages the
    // image of each extracted template is encoded as PNG.
    ExtractionThread(wxEvtHandler *sink, ExtractionQueue *queue, const wxArrayString &files,
                     Biometrics::wxKEExtractor *extractor, bool saveImages);
    ~ExtractionThread() override;

    // True once the worker has said its last word and is returning; waits
    // up to `milliseconds` for it.
    bool WaitUntilDone(int milliseconds);
    // The file the worker reads or extracts now (empty between files).
    wxString CurrentFile();

    // What the worker does with one file: ExtractFromFile unless a test
    // stands in for it (before Run).
    typedef std::function<bool(Biometrics::wxKEExtractor &extractor, const wxString &file, Images::wxKImage *&image,
                               KExtractionStatus &status, Biometrics::wxKERecord *&record,
                               KEExtractionDetails &details, wxString &message)>
        Step;
    void SetStep(Step step) { m_step = std::move(step); }

protected:
    ExitCode Entry() override;
    void OnExit() override;

private:
    void Hand(int id, const wxString &text, int value, std::unique_ptr<ExtractionResult> result);
    // One file's extraction; never throws: an unexpected failure becomes a
    // red result with its text.
    std::unique_ptr<ExtractionResult> ExtractOne(const wxString &file, bool *completed, wxString *message);

    wxEvtHandler *m_sink;
    ExtractionQueue *m_queue;
    wxArrayString m_files;
    Biometrics::wxKEExtractor *m_extractor;
    bool m_saveImages;
    Step m_step;
    std::mutex m_stateMutex;
    std::condition_variable m_doneChanged;
    bool m_done = false;
    wxString m_currentFile;
};

}  // namespace Vantor::Samples

#endif
