// The real demo program when its start-up fails: a data directory that
// cannot be created and a template database that cannot be opened or is
// damaged, each shown in the exception dialog; the program then ends with
// status 255.
#include <gtest/gtest.h>

#include <wx/fileconf.h>
#include <wx/filename.h>
#include <wx/wfstream.h>
#include <wx/wxsqlite3.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "IrisDatabase.h"
#include "demo_process.hpp"
#include "gui_test.hpp"
#include "synthetic_iris_codes.hpp"
#include "x_windows.hpp"

using ktest::DemoProcess;
using ktest::Exists;
using ktest::IsDirectory;
using ktest::ModeOf;

namespace {

class ApplicationStart : public ktest::DemoHomeTest {
protected:
    // Starts the program, which must show the exception dialog (no caption)
    // and, once the dialog is closed (its close box: Quit), end with
    // status 255, since no main window exists. Its standard error text.
    std::string StartFailingWithTheExceptionDialog() {
        DemoProcess demo(m_home);
        EXPECT_GT(demo.Pid(), 0);
        ktest::XTopWindow dialog;
        if (!ktest::WaitForTopWindow(demo.Pid(), "", ktest::kDemoTimeoutMs, &dialog)) {
            ADD_FAILURE() << "no exception dialog: " << demo.Stderr();
            return demo.Stderr();
        }
        EXPECT_EQ(dialog.title, "");
        EXPECT_TRUE(ktest::CloseTopWindow(dialog.id));
        EXPECT_EQ(demo.WaitForExit(ktest::kDemoTimeoutMs), 255) << demo.Stderr();
        return demo.Stderr();
    }
};

}  // namespace

TEST_F(ApplicationStart, ADataDirectoryThatCannotBeCreatedIsShownInTheExceptionDialogAndNoWindowStays) {
    // A file stands where the first level would be.
    { std::ofstream(m_home + "/.Vantorix") << "in the way"; }
    const std::string text = StartFailingWithTheExceptionDialog();
    EXPECT_NE(text.find("Failed to create data directory: " + m_home + "/.Vantorix"), std::string::npos)
        << text;
    EXPECT_FALSE(Exists(m_home + "/.IrisDemo"));
    EXPECT_FALSE(Exists(m_home + "/.Vantorix/IrisDemo"));
}

namespace {

std::string RandomBytes(size_t count) {
    std::string bytes;
    std::srand(7);
    for (size_t i = 0; i < count; ++i) bytes += static_cast<char>(std::rand() & 0xff);
    return bytes;
}

// The bytes of a demo database of `rows` whole iris templates (one a page)
// with 8 KiB of random bytes written over its 16th page onwards, which lies
// among the Templates rows.
std::string DatabaseWithDamagedPages(const std::string &directory, int rows) {
    const std::string scratch = directory + "/whole.db";
    {
        Vantor::Samples::IrisDatabase schema(directory, "whole.db");
    }
    wxSQLite3Database db;
    db.Open(scratch);
    db.Begin();
    wxSQLite3Statement insert = db.PrepareStatement("INSERT INTO Templates(TemplateId, Template) VALUES(?1, ?2)");
    for (int i = 0; i < rows; ++i) {
        const std::vector<uint8_t> record = ktest::StoredIrisRecord(ktest::RandomIrisCodes(500 + i));
        insert.Bind(1, wxString::Format("/eyes/eye_%03d.png", i));
        insert.Bind(2, record.data(), static_cast<int>(record.size()));
        insert.ExecuteUpdate();
        insert.Reset();
    }
    insert.Finalize();
    db.Commit();
    db.Close();
    std::ifstream in(scratch, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::remove(scratch.c_str());
    const size_t pageSize = 4096, at = 15 * pageSize, count = 8192;
    EXPECT_GT(bytes.size(), at + count + 8 * pageSize);
    if (bytes.size() >= at + count) bytes.replace(at, count, RandomBytes(count));
    return bytes;
}

}  // namespace

// A database file that cannot be opened (a directory in its place, or bytes
// that are no database) or that has damaged pages is named in the exception
// dialog with SQLite's reason and what to do, and on the standard error
// stream; the file stays as it was, byte for byte (nothing is enrolled into
// a file whose rows the next start could not read), no settings are written
// and the exit status is not 0.
TEST_F(ApplicationStart, ADatabaseThatCannotBeOpenedOrIsDamagedIsNamedInTheExceptionDialogAndLeftAsItWas) {
    enum Kind { kDirectory, kRandomBytes, kDamagedPages };
    struct Case {
        const char *name;
        Kind kind;
        const char *reason;  // the cause the dialog gives
    };
    const Case cases[] = {
        {"a directory in its place", kDirectory, "it cannot be opened (unable to open database file)"},
        {"random bytes", kRandomBytes, "it is not a database"},
        {"damaged pages among the templates", kDamagedPages, "the file is damaged (database disk image is malformed)"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string database = m_dataDir + "/Irises.db";
        std::string bytes;
        if (c.kind == kDirectory) {
            ASSERT_TRUE(wxFileName::Mkdir(database, 0700, wxPATH_MKDIR_FULL));
        } else {
            ASSERT_TRUE(wxFileName::Mkdir(m_dataDir, 0700, wxPATH_MKDIR_FULL));
            bytes = c.kind == kRandomBytes ? RandomBytes(8192) : DatabaseWithDamagedPages(m_dataDir, 100);
            std::ofstream(database, std::ios::binary) << bytes;
        }
        const std::string text = StartFailingWithTheExceptionDialog();
        // Bytes that are no database are no database of this program's.
        const std::string heading = c.kind == kRandomBytes
                                        ? "The file " + database + " is not this program's iris records database: "
                                        : "Failed to open iris records database " + database + ": ";
        EXPECT_NE(text.find(heading + c.reason), std::string::npos) << text;
        EXPECT_EQ(text.find("wxK"), std::string::npos) << text;
        EXPECT_EQ(text.find("]: "), std::string::npos) << text;  // no bare SQLite code
        EXPECT_NE(text.find(c.kind == kRandomBytes ? "Nothing was written to it. Move it away"
                                                   : "Nothing was written to it. Restore a good copy of the file, or "
                                                     "move it away to start with an empty database, then start the "
                                                     "program again."),
                  std::string::npos)
            << text;
        EXPECT_FALSE(Exists(m_dataDir + "/IrisDemo.cfg"));
        EXPECT_FALSE(Exists(m_home + "/.IrisDemo"));
        if (c.kind == kDirectory) {
            EXPECT_TRUE(IsDirectory(database));
        } else {
            std::ifstream in(database, std::ios::binary);
            const std::string after((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            EXPECT_TRUE(after == bytes) << "the file was changed";
        }
        ktest::RemoveFolder(m_home + "/.Vantorix");
    }
}

// Another program's SQLite file where the program keeps its database, or a
// file of the program's shape written by a later version, is refused at the
// start with the file and the reason in the dialog; its bytes stay as they
// were, and no settings are written.
TEST_F(ApplicationStart, AnotherProgramsDatabaseOrALaterOneIsRefusedAndLeftAsItWas) {
    const std::string schema = std::string(Vantor::Samples::IrisDatabase::kCreateTemplatesSql) +
                               Vantor::Samples::IrisDatabase::kCreateImagesSql;
    struct Case {
        const char *name;
        std::string sql;
        const char *reason;
    };
    const Case cases[] = {
        {"another program's tables", "CREATE TABLE Customers (Name TEXT); INSERT INTO Customers VALUES('Ann');",
         "it holds what this program did not make (table Customers): it belongs to another program"},
        {"a later version", schema + "PRAGMA user_version = 99;", "it was written by a later version of the program"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string database = m_dataDir + "/Irises.db";
        ASSERT_TRUE(wxFileName::Mkdir(m_dataDir, 0700, wxPATH_MKDIR_FULL));
        ASSERT_EQ(std::system(("sqlite3 '" + database + "' \"" + c.sql + "\"").c_str()), 0);
        std::string bytes;
        {
            std::ifstream in(database, std::ios::binary);
            bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        }
        const std::string text = StartFailingWithTheExceptionDialog();
        EXPECT_NE(text.find("The file " + database + " is not this program's iris records database: " + c.reason),
                  std::string::npos)
            << text;
        EXPECT_NE(text.find("Nothing was written to it."), std::string::npos) << text;
        EXPECT_FALSE(Exists(m_dataDir + "/IrisDemo.cfg"));
        std::ifstream in(database, std::ios::binary);
        const std::string after((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        EXPECT_TRUE(after == bytes) << "the file was changed";
        ktest::RemoveFolder(m_home + "/.Vantorix");
    }
}
