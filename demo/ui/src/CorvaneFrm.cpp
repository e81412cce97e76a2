#include "CorvaneFrm.h"

#include <wx/msgdlg.h>
#include <wx/statusbr.h>
#include <wx/toolbar.h>

#include <cstdio>

#include "KDemoArt.h"
#include "ExtractionStep.h"
#include "FileNames.h"
#include "IdentificationLoop.h"
#include "KEExtractor.h"
#include "DataDirectory.h"
#include "OptionsDlg.h"
#include "SampleOptions.h"
#include "wxAboutBox.h"
#include "wxExceptionDlg.h"

namespace Vantor::Samples {

// clang-format off
wxBEGIN_EVENT_TABLE(CorvaneFrm, wxFrame)
    EVT_CLOSE(CorvaneFrm::OnClose)
    EVT_MENU(CorvaneFrm::ID_ENROLL, CorvaneFrm::OnEnroll)
    EVT_MENU(CorvaneFrm::ID_IDENTIFY, CorvaneFrm::OnIdentify)
    EVT_MENU(CorvaneFrm::ID_EXIT, CorvaneFrm::OnExitMenu)
    EVT_MENU(CorvaneFrm::ID_CLEAR_LOG, CorvaneFrm::OnClearLog)
    EVT_MENU(CorvaneFrm::ID_CLEAR_DATABASE, CorvaneFrm::OnClearDatabase)
    EVT_MENU(CorvaneFrm::ID_OPTIONS, CorvaneFrm::OnOptions)
    EVT_MENU(CorvaneFrm::ID_ABOUT, CorvaneFrm::OnAbout)
    EVT_BUTTON(CorvaneFrm::ID_TOOL_ENROLL, CorvaneFrm::OnEnroll)
    EVT_BUTTON(CorvaneFrm::ID_TOOL_IDENTIFY, CorvaneFrm::OnIdentify)
    wx__DECLARE_EVT1(wxEVT_EXTRACTION_THREAD, wxID_ANY, wxThreadEventHandler(CorvaneFrm::OnExtractionThreadEvent))
    EVT_IDLE(CorvaneFrm::OnIdle)
    EVT_LIST_COL_CLICK(CorvaneFrm::ID_RESULT_LIST, CorvaneFrm::OnResultListColumnClick)
wxEND_EVENT_TABLE()
// clang-format on

namespace {

HKObject CreateExtractorHandle() {
    HKObject handle = nullptr;
    KCheck(KEExtractorCreate(&handle));
    return handle;
}

}  // namespace

const wxColour &CorvaneFrm::LogBlack() {
    static const wxColour colour(0, 0, 0, 255);
    return colour;
}

const wxColour &CorvaneFrm::LogBlue() {
    static const wxColour colour(0, 0, 255, 255);
    return colour;
}

const wxColour &CorvaneFrm::LogRed() {
    static const wxColour colour(255, 0, 0, 255);
    return colour;
}

CorvaneFrm::CorvaneFrm(wxWindow *parent, wxWindowID id, const wxString &title, const wxPoint &pos,
                       const wxSize &size, long style)
    : m_extractor(CreateExtractorHandle(), true),
      m_matcher(CreateMatcher(DemoMatcherBinding())),
      m_database(IrisDatabase::kDemoFileName),
      m_databaseRetry(this) {
    // A database that cannot be read whole is not used at all: rows enrolled
    // into it could be lost at the next start. Its failure leaves this
    // constructor before the window exists and ends the start-up.
    const wxArrayString skipped = m_database.Load();
    // From here on no statement waits long for another program's lock:
    // the work it keeps out is tried again from a timer (RunDatabaseJob).
    m_database.SetBusyTimeout(DatabaseJobs::kBusyTimeoutMs);
    Bind(wxEVT_TIMER, &CorvaneFrm::OnDatabaseRetry, this, m_databaseRetry.GetId());
    Create(parent, id, title, pos, size, style, "frame");
    CreateGui();
    // Options the libraries refuse fall back to their defaults; say which.
    for (const wxString &note : ApplyExtractorOptions(m_extractor, CurrentOptions)) {
        WriteError(note);
    }
    for (const wxString &note : ApplyMatcherOptions(*m_matcher, DemoMatcherBinding(), CurrentOptions)) {
        WriteError(note);
    }
    for (const wxString &line : skipped) {
        WriteError(line);
    }
    WriteLog(LoadedDatabaseLine(m_database.GetCount(), skipped.size()), LogBlack());
    m_extractDlg = new ExtractDlg(this, wxArrayString(), 1, wxEmptyString, wxDefaultPosition, wxDefaultSize,
                                  wxCAPTION | wxSYSTEM_MENU | wxRESIZE_BORDER);
}

CorvaneFrm::~CorvaneFrm() {
    // Never let the extractor go under a running worker. What it handed over
    // goes with the queue: the windows are on their way out. A worker that
    // does not stop (a read that never returns) ends the program here.
    if (!StopExtractionThread()) {
        EndWithWorkerStuck();
    }
    m_databaseRetry.Stop();
}

void CorvaneFrm::CreateGui() {
    wxToolBar *toolBar = CreateToolBar(wxTB_FLAT | wxTB_HORIZONTAL | wxNO_BORDER, ID_TOOLBAR, "toolbar");
    m_enrollButton = new wxButton(toolBar, ID_TOOL_ENROLL, "&Enroll", wxDefaultPosition, wxDefaultSize, 0,
                                  wxDefaultValidator, "button");
    m_enrollButton->SetToolTip("Enroll iris image to the database");
    toolBar->AddControl(m_enrollButton);
    m_identifyButton = new wxButton(toolBar, ID_TOOL_IDENTIFY, "&Identify", wxDefaultPosition, wxDefaultSize, 0,
                                    wxDefaultValidator, "button");
    m_identifyButton->SetToolTip("Match iris to all database records");
    toolBar->AddControl(m_identifyButton);

    CreateStatusBar(1, wxSTB_SIZEGRIP | wxFULL_REPAINT_ON_RESIZE, 0, "status_line");
    SetStatusText("Ready", 0);

    // The application-menu item ids of other platforms (preferences, about)
    // have no meaning on this one and are not set.
    m_menuBar = new wxMenuBar;
    auto *jobs = new wxMenu;
    jobs->Append(ID_ENROLL, "&Enroll\tCtrl-E", "Enroll iris image to the database");
    jobs->Append(ID_IDENTIFY, "&Identify\tCtrl-I", "Match iris image to all database records");
    jobs->AppendSeparator();
    jobs->Append(ID_EXIT, "E&xit", "Exit from application");
    m_menuBar->Append(jobs, "&Jobs");
    auto *tools = new wxMenu;
    tools->Append(ID_CLEAR_LOG, "Clear &Log\tCtrl-L", "Clear log in the lower left window");
    tools->Append(ID_CLEAR_DATABASE, "Clear &Database\tCtrl-D", "Remove all iris records from the database");
    tools->Append(ID_OPTIONS, "&Options...\tCtrl-O", "Open options dialog");
    m_menuBar->Append(tools, "&Tools");
    auto *help = new wxMenu;
    help->Append(ID_ABOUT, "&About", "Open about dialog");
    m_menuBar->Append(help, "&Help");
    SetMenuBar(m_menuBar);

    m_mainSplitter = new wxSplitterWindow(this, wxID_ANY, wxDefaultPosition, wxDefaultSize,
                                          wxSP_3D | wxSP_LIVE_UPDATE, "splitter");
    m_irisView = new Biometrics::Gui::wxKEView(m_mainSplitter, wxID_ANY);
    m_bottomSplitter = new wxSplitterWindow(m_mainSplitter, wxID_ANY, wxDefaultPosition, wxDefaultSize,
                                            wxSP_3D | wxSP_LIVE_UPDATE, "splitter");
    m_log = new wxRichTextCtrl(m_bottomSplitter, wxID_ANY, wxEmptyString, wxDefaultPosition, wxDefaultSize,
                               wxVSCROLL | wxHSCROLL | wxWANTS_CHARS, wxDefaultValidator, "text");
    m_log->SetEditable(false);
    m_resultList = new wxListCtrl(m_bottomSplitter, ID_RESULT_LIST, wxDefaultPosition, wxDefaultSize,
                                  wxLC_REPORT | wxLC_HRULES, wxDefaultValidator, "listCtrl");
    m_resultList->InsertColumn(0, "Score", wxLIST_FORMAT_LEFT, 60);
    m_resultList->InsertColumn(1, "ID", wxLIST_FORMAT_LEFT);
    m_resultList->SetColumnWidth(1, 300);
    m_sortDescending = true;

    m_bottomSplitter->SplitVertically(m_log, m_resultList, 240);
    m_bottomSplitter->SetSashGravity(0.5);
    m_bottomSplitter->SetMinimumPaneSize(100);
    m_mainSplitter->SplitHorizontally(m_irisView, m_bottomSplitter, 490);
    m_bottomSplitter->SetMinSize(wxSize(100, 200));
    m_mainSplitter->SetSashGravity(1.0);
    m_mainSplitter->SetMinimumPaneSize(100);

    toolBar->Realize();
    SetTitle("Ivorel 2.2/Kestrion 3.1 Identification Technology Algorithm Demo");
    SetIcon(Gui::KDemoArt::WindowIcon());
    SetSize(-1, -1, 900, 800, wxSIZE_USE_EXISTING);
    Centre(wxBOTH);
    // The splitters were split before they had their size, and the sash
    // gravity would move the sashes by the whole growth to that size: lay
    // the window out now and put the sashes where they belong.
    SendSizeEvent();
    m_mainSplitter->SetSashPosition(490);
    m_bottomSplitter->SetSashPosition(240);
}

void CorvaneFrm::WriteLog(const wxString &text, const wxColour &colour) {
    // Moving the insertion point resets the control's default style to the
    // style under the caret, so move to the end first and then colour.
    m_log->SetInsertionPointEnd();
    m_log->BeginTextColour(colour);
    m_log->WriteText(text);
    m_log->EndTextColour();
    const long last = m_log->GetLastPosition();
    m_log->SetCaretPosition(last, false);
    m_log->ShowPosition(last);
    m_log->Update();
}

bool CorvaneFrm::ExtractFromFile(Biometrics::wxKEExtractor &extractor, const wxString &file,
                                 Images::wxKImage *&image, KExtractionStatus &status,
                                 Biometrics::wxKERecord *&record, KEExtractionDetails &details, wxString &message) {
    return Samples::ExtractFromFile(extractor, file, image, status, record, details, message);
}

void CorvaneFrm::ShowImage(Images::wxKImage *image) {
    if (image == nullptr) {
        return;
    }
    // Converted straight into the toolkit image that the view then takes
    // over: a large image is not copied again on its way.
    wxImage view;
    ImageToRgb(*image, [&view](int width, int height) -> unsigned char * {
        return width > 0 && height > 0 && view.Create(width, height, false) ? view.GetData() : nullptr;
    });
    // Another image's boundary does not belong over this one.
    m_irisView->m_details.Found = 0;
    m_irisView->TakeImage(view);
}

bool CorvaneFrm::ProcessEvent(wxEvent &event) {
    bool handled = false;
    if (Gui::RunShowingExceptions([&] { handled = wxFrame::ProcessEvent(event); })) {
        return handled;
    }
    return true;
}

void CorvaneFrm::OnClose(wxCloseEvent &) {
    // A running enrollment stops after its current file; every file it had
    // extracted is stored before the window goes, unless another program
    // holds the database: what is then left undone is named.
    m_closing = true;
    const bool stopped = StopEnrollment();
    AbandonDatabaseJobs();
    try {
        m_database.Close();
    } catch (wxSQLite3Exception &) {
        // Closing cannot fail in a way the user could act on.
    }
    if (!stopped) {
        // The worker is stuck in a read that does not return: what it handed
        // over is stored, and the program ends without it.
        EndWithWorkerStuck();
    }
    Destroy();
}

void CorvaneFrm::EndWithWorkerStuck() {
    const wxString file = m_worker ? m_worker->CurrentFile() : wxString();
    const wxString line = wxString::Format(
        "The program ended without waiting for its reading of %s, which did not answer within %d seconds.\n",
        file.empty() ? wxString("an image file") : ReadablePath(file), kStopWorkerMs / 1000);
    std::fputs(static_cast<const char *>(line.utf8_str()), stderr);
    std::fflush(stderr);
    if (m_onStuckWorker) {
        m_onStuckWorker(file);
        return;
    }
    // The worker still owns the extractor and the hand-over: nothing may be
    // destroyed under it. The options are written as the exit writes them,
    // and the process ends at once (every stored template is committed).
    Gui::RunShowingExceptions(Gui::ExceptionEnds::Program, [] {
        SaveOptions(CurrentOptions);
        ReleaseConfig();
    });
    Gui::wxExceptionDlg::EndProcessNow(0);
}

void CorvaneFrm::EnableExtractionCommands(bool enable) {
    m_enrollButton->Enable(enable);
    m_identifyButton->Enable(enable);
    m_menuBar->Enable(ID_ENROLL, enable);
    m_menuBar->Enable(ID_IDENTIFY, enable);
    m_menuBar->Enable(ID_OPTIONS, enable);
}

bool CorvaneFrm::StopExtractionThread() {
    if (m_handOff) {
        m_handOff->Stop();  // a worker waiting for room goes on at once
    }
    if (m_worker) {
        // It stops after the file in hand; a read that never returns keeps
        // it, and it is left to itself.
        if (!m_worker->WaitUntilDone(kStopWorkerMs)) {
            return false;
        }
        m_worker->Delete(nullptr, wxTHREAD_WAIT_BLOCK);
        m_worker.reset();
    }
    return true;
}

bool CorvaneFrm::StopEnrollment() {
    const bool stopped = StopExtractionThread();
    // The worker is gone: what an enrollment handed over is stored before the
    // window goes; an identification's waiting probes are not matched, as no
    // one would see their results.
    // Under another program's lock they join the database jobs that wait.
    if (!m_identifying) {
        m_draining = true;
        HandleExtractionItems(static_cast<size_t>(-1));
        m_draining = false;
    }
    // A worker still stuck keeps its hand-over.
    if (stopped) {
        m_handOff.reset();
    }
    FollowDatabaseJobs();
    return stopped;
}

bool CorvaneFrm::ChooseFiles(bool enroll, wxArrayString *files) {
    if (m_worker || m_extractDlg->Execute(enroll) != wxID_OK) {
        return false;
    }
    m_resultList->SetColumnWidth(1, 300);
    m_resultList->DeleteAllItems();
    *files = m_extractDlg->GetFiles();
    return !files->IsEmpty();
}

void CorvaneFrm::OnEnroll(wxCommandEvent &) {
    wxArrayString files;
    if (ChooseFiles(true, &files) && m_extractDlg->GetSourceType() == ExtractDlg::SOURCE_FILES) {
        StartExtractionThread(files, false);
    }
}

// Identification runs like enrollment: the worker extracts the probes off
// this thread and hands them over paced, and each is matched here against
// the records in memory when the window is idle, so the window answers its
// user throughout and the rows come in the order of the files.
void CorvaneFrm::OnIdentify(wxCommandEvent &) {
    wxArrayString files;
    if (!ChooseFiles(false, &files)) {
        return;
    }
    if (m_extractDlg->GetSourceType() != ExtractDlg::SOURCE_FILES) {
        WriteLog("Identification finished.\n", LogBlack());
        return;
    }
    StartExtractionThread(files, true);
}

void CorvaneFrm::StartExtractionThread(const wxArrayString &files, bool identify) {
    auto handOff = std::make_unique<ExtractionQueue>(ExtractionThread::kUnstoredResults);
    auto worker = std::make_unique<ExtractionThread>(this, handOff.get(), files, &m_extractor,
                                                     !identify && CurrentOptions.SaveImages);
    if (m_step) {
        worker->SetStep(m_step);
    }
    if (worker->Create() != wxTHREAD_NO_ERROR) {
        WriteError("could not create extraction thread\n");
        return;
    }
    EnableExtractionCommands(false);
    WriteLog(identify ? "\nIdentification started..\n" : "\nEnrollment started..\n", LogBlack());
    if (worker->Run() != wxTHREAD_NO_ERROR) {
        EnableExtractionCommands(true);
        WriteError("could not create extraction thread\n");
        return;
    }
    m_handOff = std::move(handOff);
    m_worker = std::move(worker);
    m_identifying = identify;
}

// A result's image, and with an iris record its boundary over it.
void CorvaneFrm::ShowResultImage(const ExtractionResult &result) {
    ShowImage(result.Image.get());
    if (result.Record) {
        m_irisView->m_details = result.Details;
        m_irisView->Refresh(false);
    }
}

// One probe's result: its image, and with an iris record its boundary, its
// line in black and the matching; else its line in red.
void CorvaneFrm::ShowIdentificationResult(const wxString &message, ExtractionResult *result) {
    if (result != nullptr) {
        ShowResultImage(*result);
    }
    if (result == nullptr || !result->Record) {
        WriteError(message);
        return;
    }
    WriteLog(message, LogBlack());
    Identify(result->Record.get(), result->FileName);
}

void CorvaneFrm::RefreshRecords() {
    try {
        for (const wxString &line : m_database.Refresh()) {
            WriteError(line);
        }
    } catch (wxSQLite3Exception &e) {
        WriteError(wxString::Format("failed to read the records other copies of the program stored in the iris records "
                                    "database %s: %s; the search goes on with the %lu records already loaded\n",
                                    ReadablePath(m_database.GetPath()),
                                    IrisDatabase::FailureCause(e, m_database.GetPath()),
                                    static_cast<unsigned long>(m_database.GetCount())));
    }
}

void CorvaneFrm::Identify(Biometrics::wxKERecord *record, const wxString &file) {
    // Rows other copies of the program stored (or removed) since are
    // matched (or not) too.
    RefreshRecords();
    const wxMemoryBuffer probe = SaveRecordToBuffer(record);
    BoundMatcher matcher(DemoMatcherBinding(), m_matcher->GetHandle());
    StopWatchClock clock;
    m_resultList->Freeze();
    IdentificationSummary summary;
    try {
        summary = IdentifyAgainstDatabase(matcher, probe, m_database, clock,
                                          [this](KInt32 score, const IrisDatabaseRecord &match) {
                                              const long row = m_resultList->InsertItem(
                                                  m_resultList->GetItemCount(), wxString::Format("%d", score));
                                              m_resultList->SetItemData(row, score);
                                              m_resultList->SetItem(row, 1, match.TemplateId);
                                          });
    } catch (...) {
        m_resultList->Thaw();
        throw;
    }
    m_resultList->Thaw();
    if (summary.failed) {
        // The probe's file named, when there is one.
        WriteError(file.empty() ? summary.failure
                                : wxString::Format("matching %s failed: %s\n", ReadablePath(file),
                                                   summary.failureReason));
        return;
    }
    if (summary.found > 0) {
        m_resultList->SetColumnWidth(1, wxLIST_AUTOSIZE);
        m_sortDescending = true;
    }
    for (const wxString &line : summary.lines) {
        WriteLog(line, LogBlack());
    }
}

void CorvaneFrm::OnExitMenu(wxCommandEvent &) { Close(true); }

void CorvaneFrm::OnClearLog(wxCommandEvent &) { m_log->Clear(); }

void CorvaneFrm::OnClearDatabase(wxCommandEvent &) { CountAndAskToClearDatabase(); }

void CorvaneFrm::CountAndAskToClearDatabase() {
    // The question gives what the file holds now: other copies of the
    // program may have added rows to it since this one read it. While
    // another program holds the file the count waits its turn as a job, and
    // the question comes once it is read.
    struct Count {
        bool read = false, later = false;
        IrisDatabase::Counted counted;
    };
    auto count = std::make_shared<Count>();
    RunDatabaseJob(ClearDatabaseJob([this, count] {
        count->counted = m_database.CountForClear();
        count->read = true;
        if (count->later) {
            CallAfter([this, count] { AskToClearDatabase(count->counted); });
        }
    }));
    if (count->read) {
        AskToClearDatabase(count->counted);
    } else {
        count->later = true;
    }
}

DatabaseJobs::Job CorvaneFrm::ClearDatabaseJob(std::function<void()> run) {
    return {"Clear Database was not done: the iris records database kept every record\n", std::move(run),
            [this](const wxSQLite3Exception &e) {
                WriteError(wxString::Format("failed to clear the iris records database %s: %s; no record was "
                                            "removed\n",
                                            ReadablePath(m_database.GetPath()),
                                            IrisDatabase::FailureCause(e, m_database.GetPath())));
            }};
}

wxString CorvaneFrm::ClearedLine(size_t counted, const IrisDatabase::Cleared &cleared) {
    wxString line = wxString::Format("Removed %lu records from the database.", static_cast<unsigned long>(cleared.Removed));
    if (cleared.Removed < counted) {
        line += wxString::Format(" %lu of the %lu records the question counted had been removed by another program "
                                 "already.",
                                 static_cast<unsigned long>(counted - cleared.Removed),
                                 static_cast<unsigned long>(counted));
    }
    if (cleared.Kept > 0) {
        line += wxString::Format(" %lu records stored after the question were kept.",
                                 static_cast<unsigned long>(cleared.Kept));
    }
    return line + "\n";
}

void CorvaneFrm::AskToClearDatabase(const IrisDatabase::Counted &counted) {
    // Nothing brings the records back: the user says so first, and a
    // Return or Escape keeps them.
    const unsigned long rows = static_cast<unsigned long>(counted.Rows);
    wxMessageDialog question(this,
                             wxString::Format("Remove all %lu iris records from the database?\n"
                                              "This cannot be undone.",
                                              rows),
                             "Clear Database", wxYES_NO | wxNO_DEFAULT | wxICON_QUESTION);
    question.SetYesNoLabels(wxString::Format("&Remove %lu Records", rows), "&Keep Them");
    if (question.ShowModal() != wxID_YES) {
        return;
    }
    // Done in its turn after the templates waiting to be stored, when
    // another program holds the file. Only the rows the question counted
    // go: rows stored while it was open (by a running enrollment, or
    // another copy) stay, and the log says how many. Should the counted
    // rows have been replaced meanwhile (another copy cleared the file and
    // stored others), nothing is removed and the question comes again with
    // the new count.
    RunDatabaseJob(ClearDatabaseJob([this, counted] {
        const IrisDatabase::Cleared cleared = m_database.ClearCounted(counted);
        if (cleared.Changed) {
            WriteLog("Another program replaced the records the question counted: nothing was removed; the "
                     "question comes again with the records the database holds now.\n",
                     LogBlack());
            CallAfter([this] { CountAndAskToClearDatabase(); });
            return;
        }
        for (const wxString &line : cleared.Skipped) {
            WriteError(line);
        }
        WriteLog(ClearedLine(counted.Rows, cleared), LogBlack());
    }));
}

void CorvaneFrm::OnOptions(wxCommandEvent &) {
    // The worker extracts with m_extractor: its options wait until it ends.
    if (m_worker) {
        return;
    }
    for (const wxString &note : ExecuteOptionsCommand(this, m_extractor, *m_matcher)) {
        WriteError(note);
    }
}

void CorvaneFrm::OnAbout(wxCommandEvent &) { Gui::ShowAboutBox(this); }

// The worker's events only say that it handed something over. Progress
// lines are shown at once; results wait for the idle time between the
// user's own events, one at a time (OnIdle), because storing one takes a
// while and the worker hands them over as fast as they are taken.
void CorvaneFrm::OnExtractionThreadEvent(wxThreadEvent &) { HandleExtractionItems(0); }

void CorvaneFrm::OnIdle(wxIdleEvent &event) {
    event.Skip();
    // The toolkit asks again only while none of the user's input waits.
    if (HandleExtractionItems(1)) {
        event.RequestMore();
    }
}

// Shows, in the order the worker said them, the progress lines and its last
// word, and at most `results` results. True when something still waits.
bool CorvaneFrm::HandleExtractionItems(size_t results) {
    ExtractionItem item;
    bool paced = false;
    // While a database job waits for another program's lock, the items
    // after it wait too (FollowDatabaseJobs goes on when it is done).
    while ((m_draining || m_databaseJobs.Empty()) && m_handOff && m_handOff->Pop(&item, &paced, results > 0)) {
        if (paced) {
            --results;
        }
        Gui::RunShowingExceptions([&] { ShowExtractionItem(item); });
        if (item.Id == ExtractionThread::ID_EXTRACTION_FINISHED) {
            // The last word: the worker has returned or is about to.
            if (m_worker) {
                m_worker->Wait(wxTHREAD_WAIT_BLOCK);
                m_worker.reset();
            }
            m_handOff.reset();
            return false;
        }
    }
    return m_databaseJobs.Empty() && m_handOff && m_handOff->Size() > 0;
}

void CorvaneFrm::ShowExtractionItem(ExtractionItem &item) {
    switch (item.Id) {
    case ExtractionThread::ID_EXTRACTION_PROGRESS:
        WriteLog(item.Text, LogBlue());
        break;
    case ExtractionThread::ID_EXTRACTION_RESULT: {
        if (m_identifying) {
            ShowIdentificationResult(item.Text, item.Result.get());
            break;
        }
        if (item.Value != 0) {
            WriteLog(item.Text, LogBlack());
        } else {
            WriteError(item.Text);
        }
        const std::unique_ptr<ExtractionResult> result = std::move(item.Result);
        if (!result) {
            break;
        }
        ShowResultImage(*result);
        if (result->Record) {
            if (!result->PngFailure.empty()) {
                WriteError(wxString::Format("failed to store the template of %s: its image could not be encoded as "
                                            "PNG (%s); the file was not enrolled\n",
                                            ReadablePath(result->FileName), result->PngFailure));
                break;
            }
            StoreTemplate(*result);
        }
        break;
    }
    case ExtractionThread::ID_EXTRACTION_FINISHED:
        WriteLog(m_identifying ? "Identification finished.\n" : "Enrollment finished.\n", LogBlack());
        EnableExtractionCommands(true);
        break;
    default:
        break;
    }
}

namespace {

int wxCALLBACK CompareScoresAscending(wxIntPtr a, wxIntPtr b, wxIntPtr) {
    const KInt32 sa = static_cast<KInt32>(a), sb = static_cast<KInt32>(b);
    return sa < sb ? -1 : (sa > sb ? 1 : 0);
}

int wxCALLBACK CompareScoresDescending(wxIntPtr a, wxIntPtr b, wxIntPtr) {
    const KInt32 sa = static_cast<KInt32>(a), sb = static_cast<KInt32>(b);
    return sa < sb ? 1 : (sa > sb ? -1 : 0);
}

}  // namespace

void CorvaneFrm::OnResultListColumnClick(wxListEvent &event) {
    if (event.GetColumn() != 0) {
        return;
    }
    m_resultList->SortItems(m_sortDescending ? CompareScoresDescending : CompareScoresAscending, 0);
    m_sortDescending = !m_sortDescending;
}

}  // namespace Vantor::Samples
