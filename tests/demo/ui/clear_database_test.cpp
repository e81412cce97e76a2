// Clear Database in the real demo program, driven by keystrokes (xdotool)
// under Xvfb: the question comes first, Return keeps every record (Keep is
// the default), and Remove removes the records it counted, also those
// another copy of the program stored after this one started, and says how
// many it removed; records stored while the question was open stay.
#include <gtest/gtest.h>

#include <wx/filename.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "IrisDatabase.h"
#include "keystroke_demo.hpp"
#include "synthetic_iris_codes.hpp"

using ktest::DemoProcess;

namespace {

class ClearDatabase : public ktest::KeystrokeDemo {
protected:
    // The demo's main window, once its log says the three rows stored
    // first were loaded.
    void WaitForThreeRecordsLoaded(const DemoProcess &demo, ktest::XTopWindow *window) {
        ASSERT_GT(demo.Pid(), 0);
        ASSERT_TRUE(ktest::WaitForTopWindow(demo.Pid(), ktest::kDemoTitle, ktest::kDemoTimeoutMs, window))
            << demo.Stderr();
        ASSERT_NE(ReadLog(window->id, "loaded database with 3 iris records.").find("loaded database with 3"),
                  std::string::npos);
    }

    // Ctrl-D in the main window, then, once the question is shown, what
    // `whileAsked` does and `keys` in the question.
    void AnswerClearDatabase(const DemoProcess &demo, const ktest::XTopWindow &window, const std::string &keys,
                             const std::function<void()> &whileAsked = {}) {
        ktest::XTopWindow question;
        ASSERT_TRUE(Keys(window.id, "ctrl+d"));
        ASSERT_TRUE(ktest::WaitForTopWindow(demo.Pid(), "Clear Database", ktest::kDemoTimeoutMs, &question))
            << demo.Stderr();
        if (whileAsked) {
            whileAsked();
        }
        ASSERT_TRUE(Keys(question.id, keys));
        ASSERT_TRUE(ktest::WaitForNoTopWindow(demo.Pid(), "Clear Database", ktest::kDemoTimeoutMs));
    }

    // Stores rows first..first+count-1 as another copy of the program does.
    void AddRows(int first, int count) {
        ASSERT_TRUE(wxFileName::Mkdir(m_home + "/.Vantorix/IrisDemo", 0700, wxPATH_MKDIR_FULL));
        Vantor::Samples::IrisDatabase db(m_home + "/.Vantorix/IrisDemo", "Irises.db");
        for (int i = first; i < first + count; ++i) {
            const std::vector<uint8_t> record = ktest::StoredIrisRecord(ktest::RandomIrisCodes(70 + i));
            db.Add(wxString::Format("/eyes/eye_%d.png", i), record.data(), static_cast<KInt32>(record.size()),
                   nullptr);
        }
    }
};

}  // namespace

TEST_F(ClearDatabase, ReturnKeepsEveryRecordAndYesRemovesThem) {
    AddRows(0, 3);
    DemoProcess demo(m_home, m_eyes, m_env);
    ktest::XTopWindow window;
    WaitForThreeRecordsLoaded(demo, &window);
    if (HasFatalFailure()) return;

    AnswerClearDatabase(demo, window, "Return");
    if (HasFatalFailure()) return;
    EXPECT_EQ(TemplateRows(), 3);
    AnswerClearDatabase(demo, window, "Escape");
    if (HasFatalFailure()) return;
    EXPECT_EQ(TemplateRows(), 3);
    EXPECT_EQ(ReadLog(window.id, "loaded database with 3").find("Removed"), std::string::npos);

    AnswerClearDatabase(demo, window, "alt+r");
    if (HasFatalFailure()) return;
    EXPECT_NE(ReadLog(window.id, "Removed 3 records from the database.").find("Removed 3 records from the database."),
              std::string::npos);
    EXPECT_EQ(TemplateRows(), 0);
    EXPECT_TRUE(ktest::CloseTopWindow(window.id));
    EXPECT_EQ(demo.WaitForExit(ktest::kDemoTimeoutMs), 0) << demo.Stderr();
}

// Another copy stored rows after this one loaded: Yes removes what the file
// holds, and the log says how many went.
TEST_F(ClearDatabase, YesRemovesTheRowsAnotherCopyStoredAndSaysHowMany) {
    AddRows(0, 3);
    DemoProcess demo(m_home, m_eyes, m_env);
    ktest::XTopWindow window;
    WaitForThreeRecordsLoaded(demo, &window);
    if (HasFatalFailure()) return;
    AddRows(3, 2);
    AnswerClearDatabase(demo, window, "alt+r");
    if (HasFatalFailure()) return;
    const std::string log = ReadLog(window.id, "Removed 5 records from the database.");
    EXPECT_NE(log.find("Removed 5 records from the database."), std::string::npos) << log;
    EXPECT_EQ(TemplateRows(), 0);
    EXPECT_TRUE(ktest::CloseTopWindow(window.id));
    EXPECT_EQ(demo.WaitForExit(ktest::kDemoTimeoutMs), 0) << demo.Stderr();
}

// Another copy stores rows while the question is open: Remove removes the
// rows the question counted and keeps those, and the log says both.
TEST_F(ClearDatabase, RowsStoredWhileTheQuestionIsOpenAreKept) {
    AddRows(0, 3);
    DemoProcess demo(m_home, m_eyes, m_env);
    ktest::XTopWindow window;
    WaitForThreeRecordsLoaded(demo, &window);
    if (HasFatalFailure()) return;
    AnswerClearDatabase(demo, window, "alt+r", [this] { AddRows(3, 2); });
    if (HasFatalFailure()) return;
    const std::string removed = "Removed 3 records from the database. 2 records stored after the question were kept.";
    const std::string log = ReadLog(window.id, removed);
    EXPECT_NE(log.find(removed), std::string::npos) << log;
    EXPECT_EQ(Sql("SELECT TemplateId FROM Templates ORDER BY Id;"), "/eyes/eye_3.png\n/eyes/eye_4.png");
    EXPECT_TRUE(ktest::CloseTopWindow(window.id));
    EXPECT_EQ(demo.WaitForExit(ktest::kDemoTimeoutMs), 0) << demo.Stderr();
}
