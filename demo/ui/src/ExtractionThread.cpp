/*
 * Extracts records from a list of files on a joinable worker thread and passes the outcomes to a
 * shared queue. For each file it reaches, Entry hands over a progress item, lets ExtractOne turn
 * the file into a result or a failure line, and hands that over too; a finished item closes the
 * run, even one stopped early. m_currentFile and m_done are read from other threads, so
 * m_stateMutex guards them.
 */
#include "ExtractionThread.h"

#include <chrono>
#include <exception>

#include "ExtractionStep.h"
#include "FailureText.h"
#include "FileNames.h"
#include "IrisDatabase.h"
#include "KCore.h"

namespace Vantor::Samples {

wxDEFINE_EVENT(wxEVT_EXTRACTION_THREAD, wxThreadEvent);

// The sink, queue and extractor are kept as plain pointers, so they must outlive the thread.
ExtractionThread::ExtractionThread(wxEvtHandler *sink, ExtractionQueue *queue, const wxArrayString &files,
                                   Biometrics::wxKEExtractor *extractor, bool saveImages)
    : wxThread(wxTHREAD_JOINABLE),
      m_sink(sink),
      m_queue(queue),
      m_files(files),
      m_extractor(extractor),
      m_saveImages(saveImages),
      m_step(ExtractFromFile) {}

ExtractionThread::~ExtractionThread() = default;

// Returns false if the time runs out first. The predicate copes with spurious wake-ups and with a
// thread that finished before the call.
bool ExtractionThread::WaitUntilDone(int milliseconds) {
    std::unique_lock<std::mutex> lock(m_stateMutex);
    return m_doneChanged.wait_for(lock, std::chrono::milliseconds(milliseconds), [this] { return m_done; });
}

wxString ExtractionThread::CurrentFile() {
    std::lock_guard<std::mutex> lock(m_stateMutex);
    // Rebuilt from the characters under the lock, so the caller's string shares no buffer with the
    // one the worker rewrites.
    return wxString(m_currentFile.wc_str());
}

void ExtractionThread::Hand(int id, const wxString &text, int value, std::unique_ptr<ExtractionResult> result) {
    ExtractionItem item;
    item.Id = id;
    // A deep copy: the string must not share its buffer with this thread.
    item.Text = wxString(text.wc_str());
    item.Value = value;
    item.Result = std::move(result);
    // The item goes in before the event is queued, so the sink's handler can find it; the event
    // itself carries only the id. Without a sink the queue is the only channel.
    m_queue->Push(std::move(item), id == ID_EXTRACTION_RESULT);
    if (m_sink != nullptr) {
        wxQueueEvent(m_sink, new wxThreadEvent(wxEVT_EXTRACTION_THREAD, id));
    }
}

// Exceptions from the step become a failure line in message, with completed still false. The
// returned result always exists, but its image and record may be null.
std::unique_ptr<ExtractionResult> ExtractionThread::ExtractOne(const wxString &file, bool *completed,
                                                               wxString *message) {
    auto result = std::make_unique<ExtractionResult>();
    result->FileName = wxString(file.wc_str());
    Images::wxKImage *image = nullptr;
    Biometrics::wxKERecord *record = nullptr;
    KExtractionStatus status = kesSucceeded;
    *completed = false;
    try {
        *completed = m_step(*m_extractor, file, image, status, record, result->Details, *message);
        // The step returns raw pointers; from here the result owns both objects.
        result->Image.reset(image);
        result->Record.reset(record);
    } catch (wxKException *e) {
        // A file whose name no format reads, or a damaged file.
        *message = LoadFailedLine(file, FileFailureReason(*e));
        delete e;
    } catch (const std::exception &e) {
        *message = LoadFailedLine(file, FileFailureReason(e.what()));
    } catch (...) {
        *message = LoadFailedLine(file, FileFailureReason(nullptr));
    }
    // Encoding happens here on the worker thread. A failure goes to PngFailure and not to message,
    // so the extracted record still counts.
    if (m_saveImages && result->Record && result->Image) {
        try {
            result->Png = SaveImageToPngBuffer(result->Image.get());
        } catch (wxKException *e) {
            result->PngFailure = ExceptionText(*e);
            delete e;
        } catch (const std::exception &e) {
            result->PngFailure = wxString(e.what(), *wxConvCurrent);
        }
    }
    return result;
}

wxThread::ExitCode ExtractionThread::Entry() {
    KCoreOnThreadStart();
    const size_t count = m_files.GetCount();
    // Stop requests are looked at between files only, so an extraction under way is completed
    // first.
    for (size_t i = 0; i < count && !TestDestroy() && !m_queue->Stopped(); ++i) {
        const wxString &file = m_files[i];
        Hand(ID_EXTRACTION_PROGRESS,
             wxString::Format("[%lu/%lu] %s\n", static_cast<unsigned long>(i + 1), static_cast<unsigned long>(count),
                              ReadablePath(file)),
             0, nullptr);
        bool completed = false;
        wxString message;
        {
            std::lock_guard<std::mutex> lock(m_stateMutex);
            m_currentFile = wxString(file.wc_str());
        }
        std::unique_ptr<ExtractionResult> result = ExtractOne(file, &completed, &message);
        {
            std::lock_guard<std::mutex> lock(m_stateMutex);
            m_currentFile.clear();
        }
        Hand(ID_EXTRACTION_RESULT, message, completed ? 1 : 0, std::move(result));
    }
    // Handed over before m_done is set, so whoever returns from a successful WaitUntilDone knows
    // this item was already pushed.
    Hand(ID_EXTRACTION_FINISHED, wxEmptyString, 0, nullptr);
    {
        std::lock_guard<std::mutex> lock(m_stateMutex);
        m_done = true;
    }
    m_doneChanged.notify_all();
    return nullptr;
}

// wxThread calls this on the worker thread itself after Entry returns, which is where per-thread
// cleanup has to run.
void ExtractionThread::OnExit() { KThreadSlotRunCleanups(); }

}  // namespace Vantor::Samples
