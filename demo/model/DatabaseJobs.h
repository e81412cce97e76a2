// The template database's work that another program's lock can hold back
// (storing an enrolled template, Clear Database), done in the order it was
// asked for without the caller (the GUI thread) ever waiting long.
//
// Each job is one transaction that leaves nothing behind when it fails
// (IrisDatabase's Add and Clear). A job that another program's lock keeps
// out (SQLITE_BUSY after the connection's short busy timeout) stays first
// and is tried again by the next RunReady, with every job behind it
// waiting; the owner calls RunReady from a timer while jobs wait. Any other
// failure of SQLite goes to the job's Failed and the job is dropped.
//
//   jobs.Push({wxS("template not stored: /eyes/a.png\n"), [&] { db.AddWithPng(...); },
//              [&](const wxSQLite3Exception &e) { log(e.GetMessage()); }});
//   timer:   if (jobs.RunReady()) stop the timer;
//   closing: for (const wxString &line : jobs.Abandon()) report(line);
#ifndef DEMO_DATABASE_JOBS_H
#define DEMO_DATABASE_JOBS_H

#include <wx/arrstr.h>
#include <wx/string.h>
#include <wx/wxsqlite3.h>

#include <chrono>
#include <deque>
#include <functional>

namespace Vantor::Samples {

class DatabaseJobs {
public:
    // The busy timeout for the jobs' statements: long enough for another
    // copy's commit, short enough that a try never stalls the window.
    static constexpr int kBusyTimeoutMs = 50;
    // How often the owner tries again while jobs wait.
    static constexpr int kRetryMs = 100;
    // How long the first job may wait before the owner says so.
    static constexpr int kSayWaitingAfterMs = 1000;

    struct Job {
        // What is left undone if the job never runs: one line for the
        // report when the program ends first.
        wxString Unfinished;
        // The work; a wxSQLite3Exception of another program's lock
        // (IrisDatabase::IsBusy) leaves it to be tried again. Other
        // exceptions pass on to the caller of RunReady, the job dropped.
        std::function<void()> Run;
        // Any other failure of SQLite (none: ignored).
        std::function<void(const wxSQLite3Exception &)> Failed;
    };

    DatabaseJobs() = default;
    DatabaseJobs(const DatabaseJobs &) = delete;
    DatabaseJobs &operator=(const DatabaseJobs &) = delete;

    // Appends the job and runs what can run now (RunReady).
    bool Push(Job job);
    // Runs the waiting jobs in order until none is left (true) or one is
    // kept out by another program's lock (false; it stays first). A call
    // from inside a job does nothing.
    bool RunReady();
    bool Empty() const { return m_jobs.empty(); }
    size_t Size() const { return m_jobs.size(); }
    // How long the first job has waited for the lock (0 when none waits).
    long WaitingMs() const;
    // Drops every waiting job; their Unfinished lines, in order.
    wxArrayString Abandon();

private:
    std::deque<Job> m_jobs;
    std::chrono::steady_clock::time_point m_firstRefused;
    bool m_refused = false;
    bool m_running = false;
};

}  // namespace Vantor::Samples

#endif
