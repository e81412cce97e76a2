// The main window's database work while another program may hold the file:
// each job runs at once when it can, else it is tried again from a timer,
// and the window keeps answering its user meanwhile.
#include <cstdio>

#include <wx/app.h>

#include "CorvaneFrm.h"
#include "FileNames.h"

namespace Vantor::Samples {

namespace {

void WriteToStderr(const wxString &text) {
    std::fputs(static_cast<const char *>(text.utf8_str()), stderr);
    std::fflush(stderr);
}

}  // namespace

void CorvaneFrm::RunDatabaseJob(DatabaseJobs::Job job) {
    m_databaseJobs.Push(std::move(job));
    FollowDatabaseJobs();
}

void CorvaneFrm::StoreTemplate(const ExtractionResult &result) {
    // The template id is the path as the log shows it: the same text for a
    // UTF-8 name, escapes for bytes that are not UTF-8 (the toolkit's
    // private-use characters would stand in the database and the result
    // list unreadably). The worker encoded the image when images are saved.
    const wxString templateId = ReadablePath(result.FileName);
    const wxMemoryBuffer bytes = SaveRecordToBuffer(result.Record.get());
    const wxMemoryBuffer png = result.Png;
    RunDatabaseJob({wxString::Format("template not stored in the database: %s\n", templateId),
                    [this, templateId, bytes, png] {
                        m_database.AddWithPng(templateId, bytes.GetData(), static_cast<KInt32>(bytes.GetDataLen()),
                                              png.GetDataLen() > 0 ? &png : nullptr);
                        WriteLog("template enrolled to database\n", LogBlack());
                    },
                    [this, templateId](const wxSQLite3Exception &e) {
                        WriteError(wxString::Format("failed to store the template of %s in the iris records "
                                                    "database %s: %s; the file was not enrolled (enroll it again "
                                                    "once the database can be written)\n",
                                                    templateId, ReadablePath(m_database.GetPath()),
                                                    IrisDatabase::FailureCause(e, m_database.GetPath())));
                    }});
}

void CorvaneFrm::OnDatabaseRetry(wxTimerEvent &) {
    const bool done = m_databaseJobs.RunReady();
    FollowDatabaseJobs();
    if (done && !m_draining && m_handOff) {
        // What the worker handed over meanwhile is shown and stored now.
        HandleExtractionItems(0);
        wxWakeUpIdle();
    }
}

void CorvaneFrm::FollowDatabaseJobs() {
    if (m_databaseJobs.Empty()) {
        m_databaseRetry.Stop();
        if (m_databaseWait != nullptr) {
            m_databaseWait->Destroy();
            m_databaseWait = nullptr;
            SetStatusText("Ready", 0);
            WriteLog("The iris records database is free again: going on.\n", LogBlack());
        }
        return;
    }
    if (m_draining || m_closing) {
        return;
    }
    if (!m_databaseRetry.IsRunning()) {
        m_databaseRetry.Start(DatabaseJobs::kRetryMs);
    }
    if (m_databaseWait == nullptr && m_databaseJobs.WaitingMs() >= DatabaseJobs::kSayWaitingAfterMs) {
        const wxString &path = m_database.GetPath();
        WriteToStderr(DatabaseWaitDlg::RunningMessage(path) + "\n");
        WriteLog(wxString::Format("Another program holds the iris records database %s: the program waits for it.\n",
                                  ReadablePath(path)),
                 LogBlack());
        SetStatusText("Waiting for the iris records database", 0);
        m_databaseWait = new DatabaseWaitDlg(this, path);
        // Quit, the close box and Escape end the program, as the main
        // window's close box does.
        m_databaseWait->Bind(wxEVT_BUTTON, [this](wxCommandEvent &) { Close(true); }, wxID_CANCEL);
        m_databaseWait->Show();
    }
}

void CorvaneFrm::AbandonDatabaseJobs() {
    m_databaseRetry.Stop();
    const wxArrayString undone = m_databaseJobs.Abandon();
    if (undone.empty()) {
        return;
    }
    // The window goes with its log: the standard error stream keeps the
    // lines.
    const wxString heading =
        wxString::Format("Another program still held the iris records database %s as the program ended:\n",
                         ReadablePath(m_database.GetPath()));
    WriteError(heading);
    WriteToStderr(heading);
    for (const wxString &line : undone) {
        WriteError(line);
        WriteToStderr(line);
    }
}

}  // namespace Vantor::Samples
