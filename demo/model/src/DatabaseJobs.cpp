/*
 * Runs database jobs one at a time in the order pushed. A job refused as busy stays first and
 * holds back the rest until RunReady is called again, directly or by a later Push. Any other
 * exception removes its job.
 */
#include "DatabaseJobs.h"

#include <utility>

#include "IrisDatabase.h"

namespace Vantor::Samples {

bool DatabaseJobs::Push(Job job) {
    m_jobs.push_back(std::move(job));
    return RunReady();
}

bool DatabaseJobs::RunReady() {
    // Reached when a job or its Failed handler pushes; the new job is left to the outer loop.
    if (m_running) return m_jobs.empty();
    struct Running {
        bool &flag;
        explicit Running(bool &f) : flag(f) { flag = true; }
        ~Running() { flag = false; }
    } running(m_running);
    while (!m_jobs.empty()) {
        try {
            m_jobs.front().Run();
        } catch (const wxSQLite3Exception &e) {
            if (IrisDatabase::IsBusy(e)) {
                // Retries keep the first refusal's time, so WaitingMs spans them all.
                if (!m_refused) {
                    m_refused = true;
                    m_firstRefused = std::chrono::steady_clock::now();
                }
                return false;
            }
            // Removed before Failed is called, so a throwing handler cannot leave it queued.
            Job failed = std::move(m_jobs.front());
            m_jobs.pop_front();
            m_refused = false;
            if (failed.Failed) failed.Failed(e);
            continue;
        } catch (...) {
            m_jobs.pop_front();
            m_refused = false;
            throw;
        }
        m_jobs.pop_front();
        m_refused = false;
    }
    return true;
}

long DatabaseJobs::WaitingMs() const {
    if (m_jobs.empty() || !m_refused) return 0;
    return static_cast<long>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - m_firstRefused)
            .count());
}

wxArrayString DatabaseJobs::Abandon() {
    wxArrayString lines;
    // Neither Run nor Failed is called for these jobs.
    for (const Job &job : m_jobs) lines.Add(job.Unfinished);
    m_jobs.clear();
    m_refused = false;
    return lines;
}

}  // namespace Vantor::Samples
