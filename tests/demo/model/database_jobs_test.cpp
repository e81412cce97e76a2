// The database jobs on a real SQLite file while a second connection of this
// test holds it: a job the lock keeps out stays first and waits without
// long waits of its own, the jobs behind it wait in order, and all of them
// are done, in order, once the lock goes; what is left when the owner gives
// up is named.
#include <gtest/gtest.h>

#include <wx/wxsqlite3.h>

#include <memory>
#include <string>
#include <vector>

#include "DatabaseJobs.h"
#include "IrisDatabase.h"
#include "demo_model_fixtures.hpp"

using namespace Vantor::Samples;
using demotest::S;

namespace {

class DatabaseJobsOnAFile : public demotest::TempHome {
protected:
    void SetUp() override {
        TempHome::SetUp();
        m_db = std::make_unique<IrisDatabase>(wxString(m_home), "Irises.db");
        m_db->Load();
        m_db->SetBusyTimeout(DatabaseJobs::kBusyTimeoutMs);
    }
    void TearDown() override {
        if (m_holder.IsOpen()) m_holder.Close();
        m_db.reset();
        TempHome::TearDown();
    }

    // A job that stores one template under `id` and notes it in m_done.
    DatabaseJobs::Job Store(const std::string &id) {
        return {wxString::FromUTF8("not stored: " + id + "\n"),
                [this, id] {
                    static const unsigned char bytes[] = {1, 2, 3};
                    m_db->Add(wxString::FromUTF8(id), bytes, 3, nullptr);
                    m_done.push_back(id);
                },
                [this, id](const wxSQLite3Exception &e) { m_failed.push_back(id + ": " + S(e.GetMessage())); }};
    }

    std::string Ids() const {
        return Run("sqlite3 -cmd '.timeout 5000' '" + m_home + "/Irises.db' 'SELECT TemplateId FROM Templates;'");
    }

    std::unique_ptr<IrisDatabase> m_db;
    wxSQLite3Database m_holder;
    std::vector<std::string> m_done, m_failed;
};

}  // namespace

TEST_F(DatabaseJobsOnAFile, HeldJobsWaitInOrderAndAreDoneWhenTheLockGoes) {
    DatabaseJobs jobs;
    EXPECT_TRUE(jobs.Push(Store("a")));
    EXPECT_TRUE(jobs.Empty());
    EXPECT_EQ(jobs.WaitingMs(), 0);

    m_holder.Open(m_home + "/Irises.db");
    m_holder.Begin(WXSQLITE_TRANSACTION_EXCLUSIVE);
    EXPECT_FALSE(jobs.Push(Store("b")));
    EXPECT_FALSE(jobs.Push(Store("c")));  // waits behind b, not tried before it
    EXPECT_EQ(jobs.Size(), 2u);
    EXPECT_FALSE(jobs.RunReady());
    EXPECT_EQ(m_done, (std::vector<std::string>{"a"}));
    EXPECT_EQ(m_db->GetCount(), 1u);  // the in-memory records follow the file

    m_holder.Rollback();
    EXPECT_TRUE(jobs.RunReady());
    EXPECT_TRUE(jobs.Empty());
    EXPECT_EQ(m_done, (std::vector<std::string>{"a", "b", "c"}));
    EXPECT_TRUE(m_failed.empty());
    EXPECT_EQ(m_db->GetCount(), 3u);
    EXPECT_EQ(Ids(), "a\nb\nc\n");
}

TEST_F(DatabaseJobsOnAFile, AnotherFailureIsReportedAndTheJobsBehindItGoOn) {
    DatabaseJobs jobs;
    EXPECT_TRUE(jobs.Push({"never\n", [] { throw wxSQLite3Exception(SQLITE_FULL, "disk full"); },
                           [this](const wxSQLite3Exception &e) { m_failed.push_back(S(e.GetMessage())); }}));
    EXPECT_TRUE(jobs.Push(Store("after")));
    ASSERT_EQ(m_failed.size(), 1u);
    EXPECT_NE(m_failed[0].find("disk full"), std::string::npos);
    EXPECT_EQ(Ids(), "after\n");
}

TEST_F(DatabaseJobsOnAFile, GivingUpNamesWhatWasNotDoneAndWritesNothing) {
    DatabaseJobs jobs;
    m_holder.Open(m_home + "/Irises.db");
    m_holder.Begin(WXSQLITE_TRANSACTION_DEFERRED);
    m_holder.ExecuteScalar("SELECT COUNT(*) FROM Templates");  // a reader keeps the commit out
    EXPECT_FALSE(jobs.Push(Store("x")));
    EXPECT_FALSE(jobs.Push(Store("y")));
    const wxArrayString undone = jobs.Abandon();
    ASSERT_EQ(undone.size(), 2u);
    EXPECT_EQ(S(undone[0]), "not stored: x\n");
    EXPECT_EQ(S(undone[1]), "not stored: y\n");
    EXPECT_TRUE(jobs.Empty());
    m_holder.Rollback();
    EXPECT_EQ(Ids(), "");
    EXPECT_EQ(m_db->GetCount(), 0u);
}
