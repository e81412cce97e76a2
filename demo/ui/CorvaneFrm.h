// The demo's main window: a toolbar with the Enroll and Identify buttons, a
// status bar, the Jobs, Tools and Help menus, and the iris view above a
// coloured log (left) and a result list (right). It owns the iris extractor,
// the matcher and the template database, routes every command through one
// static event table, and shows every wrapper or standard-library exception
// that escapes an event handler in the exception dialog (ProcessEvent).
//
// Construction needs the data directory (InitDataDirectoryAndConfig) and the
// options (CurrentOptions) to be set up; a database that cannot be opened
// or read whole (damaged pages) throws wxSQLite3Exception out of the
// constructor before the window is created, a failing extractor, matcher or
// option a wxKException*.
#ifndef CORVANE_FRM_H
#define CORVANE_FRM_H

#include <wx/button.h>
#include <wx/frame.h>
#include <wx/listctrl.h>
#include <wx/menu.h>
#include <wx/richtext/richtextctrl.h>
#include <wx/splitter.h>
#include <wx/timer.h>

#include <functional>
#include <memory>

#include "DatabaseJobs.h"
#include "DatabaseWaitDlg.h"
#include "DemoMatcher.h"
#include "ExtractDlg.h"
#include "ExtractionThread.h"
#include "IrisDatabase.h"
#include "wxKBiometrics.h"
#include "wxKEView.h"
#include "wxKImages.h"

namespace Vantor::Samples {

class CorvaneFrm : public wxFrame {
public:
    enum {
        ID_ENROLL = 1002,
        ID_IDENTIFY = 1003,
        ID_EXIT = 1004,
        ID_CLEAR_LOG = 1006,
        ID_CLEAR_DATABASE = 1007,
        ID_OPTIONS = 1008,
        ID_ABOUT = 1010,
        ID_TOOLBAR = 1011,
        ID_TOOL_ENROLL = 1012,
        ID_TOOL_IDENTIFY = 1014,
        ID_RESULT_LIST = 1019,
    };
    // The log's colours.
    static const wxColour &LogBlack();
    static const wxColour &LogBlue();
    static const wxColour &LogRed();

    CorvaneFrm(wxWindow *parent, wxWindowID id, const wxString &title, const wxPoint &pos = wxDefaultPosition,
               const wxSize &size = wxDefaultSize, long style = wxDEFAULT_FRAME_STYLE);
    ~CorvaneFrm() override;

    // One file's extraction (ExtractionStep.h): load, grayscale copy, timed
    // extraction, log line. Touches no window, so the enrollment worker
    // calls it too. The caller deletes image and record.
    static bool ExtractFromFile(Biometrics::wxKEExtractor &extractor, const wxString &file, Images::wxKImage *&image,
                                KExtractionStatus &status, Biometrics::wxKERecord *&record,
                                KEExtractionDetails &details, wxString &message);
    // Shows the image in the iris view without a boundary (nothing changes
    // for none); after a successful extraction the caller then sets the
    // image's own boundary. GUI thread only.
    void ShowImage(Images::wxKImage *image);

    // Matches the probe against every record of the database, after
    // reading the rows other copies of the program changed since; lists and
    // logs the result (GUI thread).
    // A failure of the matcher is logged naming `file`, the probe's file,
    // when it is given.
    void Identify(Biometrics::wxKERecord *record, const wxString &file = wxString());
    // True while a worker enrolls; while a worker identifies.
    bool IsEnrolling() const { return m_worker && !m_identifying; }
    bool IsIdentifying() const { return m_worker && m_identifying; }
    // How long the close waits for the worker to finish the file in hand.
    static constexpr int kStopWorkerMs = 2000;
    // Asks a running worker (enrollment or identification) to stop after its
    // current file and waits for it (kStopWorkerMs at most); then handles
    // what it had handed over, so every file it extracted is logged (and,
    // enrolling, its template stored, or, while another program holds the
    // database, waiting to be). False when the worker did not stop in time
    // (a read that does not return): it is left running.
    bool StopEnrollment();
    // Lets a test stand in for the end of the program when the close finds
    // the worker stuck (it is given the file the worker reads); by default
    // the options are written and the process ends at once.
    void SetStuckWorkerHandler(std::function<void(const wxString &file)> handler) {
        m_onStuckWorker = std::move(handler);
    }
    // Lets a test stand in for what the next workers do with each file.
    void SetExtractionStep(ExtractionThread::Step step) { m_step = std::move(step); }
    // Runs a database job (DatabaseJobs.h: storing a template, Clear
    // Database) now, or, while another program holds the file, later: it is
    // tried again from a timer, after the jobs before it, and the window
    // keeps answering meanwhile. While any job waits, what the worker hands
    // over waits too (so the log stays in order and the in-memory records
    // match the file); once one has waited about a second, the waiting
    // window names the file (also on the standard error stream, and in the
    // log) until the last job is done. Its Quit ends the program as the
    // close box does. GUI thread only.
    void RunDatabaseJob(DatabaseJobs::Job job);
    // True while a database job waits for another program's lock.
    bool IsWaitingForDatabase() const { return !m_databaseJobs.Empty(); }
    // The waiting window while it is shown, else null.
    DatabaseWaitDlg *GetDatabaseWaitDlg() const { return m_databaseWait; }
    // Lets a test stand in for the extraction-source dialog.
    void SetExtractDlg(ExtractDlg *dialog) { m_extractDlg = dialog; }

    // Appends text to the log in the colour and shows it at once.
    void WriteLog(const wxString &text, const wxColour &colour);
    void WriteError(const wxString &text) { WriteLog(text, LogRed()); }

    // Dispatches the event; a wrapper or standard-library exception that
    // escapes a handler is shown in the exception dialog, and the event then
    // counts as handled. Anything else passes on to the toolkit.
    bool ProcessEvent(wxEvent &event) override;

    Biometrics::Gui::wxKEView *GetIrisView() const { return m_irisView; }
    wxMenuBar *GetMenuBarOfFrame() const { return m_menuBar; }
    wxRichTextCtrl *GetLog() const { return m_log; }
    wxListCtrl *GetResultList() const { return m_resultList; }
    wxSplitterWindow *GetMainSplitter() const { return m_mainSplitter; }
    wxSplitterWindow *GetBottomSplitter() const { return m_bottomSplitter; }
    wxButton *GetEnrollButton() const { return m_enrollButton; }
    wxButton *GetIdentifyButton() const { return m_identifyButton; }
    ExtractDlg *GetExtractDlg() const { return m_extractDlg; }
    IrisDatabase &GetDatabase() { return m_database; }
    bool GetSortDescending() const { return m_sortDescending; }

private:
    void CreateGui();

    void OnClose(wxCloseEvent &event);
    void OnEnroll(wxCommandEvent &event);
    void OnIdentify(wxCommandEvent &event);
    void OnExitMenu(wxCommandEvent &event);
    void OnClearLog(wxCommandEvent &event);
    void OnClearDatabase(wxCommandEvent &event);
    // Counts the records the file holds (as a database job), then asks.
    void CountAndAskToClearDatabase();
    // Asks whether to remove the counted records, then removes them and
    // only them (as a database job).
    void AskToClearDatabase(const IrisDatabase::Counted &counted);
    // The log line after a clear: the rows removed, and those the question
    // counted that another program had removed, and those stored after it.
    static wxString ClearedLine(size_t counted, const IrisDatabase::Cleared &cleared);
    // A job of Clear Database: its failure logged, its line when undone.
    DatabaseJobs::Job ClearDatabaseJob(std::function<void()> run);
    void OnOptions(wxCommandEvent &event);
    void OnAbout(wxCommandEvent &event);
    // Shows the extraction-source dialog for enrollment or identification
    // (not while a worker runs); once it is confirmed, the result list is
    // emptied. True when it was confirmed with files, which are then in
    // *files.
    bool ChooseFiles(bool enroll, wxArrayString *files);
    // Starts the worker over the files: enrollment, or identification (the
    // worker extracts, the window matches each probe as it comes).
    void StartExtractionThread(const wxArrayString &files, bool identify);
    void ShowResultImage(const ExtractionResult &result);
    // Brings the database's records up to the file; damaged new rows and a
    // failure are logged in red, and the records already read are used.
    void RefreshRecords();
    void ShowIdentificationResult(const wxString &message, ExtractionResult *result);
    void OnExtractionThreadEvent(wxThreadEvent &event);
    void OnIdle(wxIdleEvent &event);
    bool HandleExtractionItems(size_t results);
    void ShowExtractionItem(ExtractionItem &item);
    // True when no worker runs any more (see StopEnrollment).
    bool StopExtractionThread();
    // The close found the worker stuck: said on the standard error stream,
    // then the program ends (or the test's handler runs).
    void EndWithWorkerStuck();
    void EnableExtractionCommands(bool enable);
    void OnResultListColumnClick(wxListEvent &event);
    // Stores an extracted template as a database job.
    void StoreTemplate(const ExtractionResult &result);
    void OnDatabaseRetry(wxTimerEvent &event);
    // After the jobs ran: the retry timer and the waiting window follow
    // whether any still waits, and the worker's hand-over goes on when none
    // does.
    void FollowDatabaseJobs();
    // As the window goes: the jobs still kept out are dropped, and each is
    // named in the log and on the standard error stream.
    void AbandonDatabaseJobs();

    Biometrics::wxKEExtractor m_extractor;
    std::unique_ptr<wxKObject> m_matcher;
    IrisDatabase m_database;
    bool m_sortDescending = true;
    wxListCtrl *m_resultList = nullptr;
    wxRichTextCtrl *m_log = nullptr;
    wxSplitterWindow *m_bottomSplitter = nullptr;
    Biometrics::Gui::wxKEView *m_irisView = nullptr;
    wxSplitterWindow *m_mainSplitter = nullptr;
    wxMenuBar *m_menuBar = nullptr;
    wxButton *m_identifyButton = nullptr;
    wxButton *m_enrollButton = nullptr;
    ExtractDlg *m_extractDlg = nullptr;
    // While enrolling or identifying: what the worker hands over, the
    // worker, and which of the two jobs it does.
    std::unique_ptr<ExtractionQueue> m_handOff;
    std::unique_ptr<ExtractionThread> m_worker;
    bool m_identifying = false;
    // The database work that waits for another program's lock, the timer
    // that tries it again, and the waiting window once it has waited long.
    DatabaseJobs m_databaseJobs;
    wxTimer m_databaseRetry;
    DatabaseWaitDlg *m_databaseWait = nullptr;
    // Set while a stopped worker's last items are taken: they are taken
    // even while jobs wait, so that each is stored or waits as a job.
    bool m_draining = false;
    // Set as the window goes: nothing waits any more, no window is shown.
    bool m_closing = false;
    std::function<void(const wxString &)> m_onStuckWorker;
    ExtractionThread::Step m_step;

    wxDECLARE_EVENT_TABLE();
};

}  // namespace Vantor::Samples

#endif
