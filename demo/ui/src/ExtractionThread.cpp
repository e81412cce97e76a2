#include "ExtractionThread.h"

#include <exception>

#include "ExtractionStep.h"
#include "KCore.h"

namespace Vantor::Samples {

wxDEFINE_EVENT(wxEVT_EXTRACTION_THREAD, wxThreadEvent);

ExtractionThread::ExtractionThread(wxEvtHandler *sink, const wxArrayString &files,
                                   Biometrics::wxKEExtractor *extractor)
    : wxThread(wxTHREAD_JOINABLE), m_sink(sink), m_files(files), m_extractor(extractor) {}

ExtractionThread::~ExtractionThread() = default;

void ExtractionThread::Post(int id, const wxString &text, int value, std::shared_ptr<ExtractionResult> result) {
    if (m_sink == nullptr) {
        return;
    }
    auto *event = new wxThreadEvent(wxEVT_EXTRACTION_THREAD, id);
    // A deep copy: the string must not share its buffer with this thread.
    event->SetString(wxString(text.wc_str()));
    event->SetInt(value);
    if (result) {
        event->SetPayload(result);
    }
    wxQueueEvent(m_sink, event);
}

std::shared_ptr<ExtractionResult> ExtractionThread::ExtractOne(const wxString &file, bool *completed,
                                                               wxString *message) {
    auto result = std::make_shared<ExtractionResult>();
    result->FileName = wxString(file.wc_str());
    Images::wxKImage *image = nullptr;
    Biometrics::wxKERecord *record = nullptr;
    KExtractionStatus status = kesSucceeded;
    *completed = false;
    try {
        *completed = ExtractFromFile(*m_extractor, file, image, status, record, result->Details, *message);
        result->Image.reset(image);
        result->Record.reset(record);
    } catch (wxKException *e) {
        // A file whose name no format reads, or a damaged file.
        *message = wxString::Format("failed to extract: %s\n", e->ToString());
        delete e;
    } catch (const std::exception &e) {
        *message = wxString::Format("failed to extract: %s\n", wxString(e.what(), *wxConvCurrent));
    } catch (...) {
        *message = "failed to extract: unknown error\n";
    }
    return result;
}

wxThread::ExitCode ExtractionThread::Entry() {
    KCoreOnThreadStart();
    const size_t count = m_files.GetCount();
    for (size_t i = 0; i < count && !TestDestroy(); ++i) {
        const wxString &file = m_files[i];
        Post(ID_EXTRACTION_PROGRESS,
             wxString::Format("[%lu/%lu] %s\n", static_cast<unsigned long>(i + 1), static_cast<unsigned long>(count),
                              file),
             0, nullptr);
        bool completed = false;
        wxString message;
        std::shared_ptr<ExtractionResult> result = ExtractOne(file, &completed, &message);
        Post(ID_EXTRACTION_RESULT, message, completed ? 1 : 0, result);
    }
    Post(ID_EXTRACTION_FINISHED, wxEmptyString, 0, nullptr);
    return nullptr;
}

void ExtractionThread::OnExit() { KThreadSlotRunCleanups(); }

}  // namespace Vantor::Samples
