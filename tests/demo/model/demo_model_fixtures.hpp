// Shared fixtures of the demo-model tests: the toolkit's base library set up
// once per program, a temporary HOME with the application name "DemoWX", and
// small helpers that run outside tools (sqlite3, ImageMagick) as judges.
#ifndef DEMO_MODEL_FIXTURES_HPP
#define DEMO_MODEL_FIXTURES_HPP

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <wx/app.h>
#include <wx/confbase.h>
#include <wx/init.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "wrapper_exceptions.hpp"
#include "wxKException.h"

namespace demotest {

// wxBase started for the whole program (a console application object).
class WxBaseEnvironment : public ::testing::Environment {
public:
    void SetUp() override { m_init = std::make_unique<wxInitializer>(); }
    void TearDown() override { m_init.reset(); }

private:
    std::unique_ptr<wxInitializer> m_init;
};

inline const bool kWxRegistered = (::testing::AddGlobalTestEnvironment(new WxBaseEnvironment), true);

// A fresh, empty HOME for each test; the previous HOME comes back after it.
class TempHome : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(wxAppConsole::GetInstance());
        const char *old = std::getenv("HOME");
        m_oldHome = old ? old : "";
        char pattern[] = "/tmp/demo-model-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        m_home = pattern;
        ::setenv("HOME", m_home.c_str(), 1);
        m_oldAppName = wxAppConsole::GetInstance()->GetAppName();
        wxAppConsole::GetInstance()->SetAppName(wxS("DemoWX"));
    }
    void TearDown() override {
        delete wxConfigBase::Set(nullptr);
        wxAppConsole::GetInstance()->SetAppName(m_oldAppName);
        ::setenv("HOME", m_oldHome.c_str(), 1);
        Run("chmod -R u+rwx '" + m_home + "' && rm -rf '" + m_home + "'");
    }

    // Runs a shell command; its standard output, and its exit status in *pStatus.
    static std::string Run(const std::string &command, int *pStatus = nullptr) {
        std::string out;
        FILE *pipe = ::popen(command.c_str(), "r");
        if (!pipe) return out;
        char chunk[4096];
        size_t n;
        while ((n = std::fread(chunk, 1, sizeof chunk, pipe)) > 0) out.append(chunk, n);
        int status = ::pclose(pipe);
        if (pStatus) *pStatus = status;
        return out;
    }

    static int Mode(const std::string &path) {
        struct stat st {};
        if (::stat(path.c_str(), &st) != 0) return -1;
        return static_cast<int>(st.st_mode & 07777);
    }

    std::string m_home;
    std::string m_oldHome;
    wxString m_oldAppName;
};

inline std::string S(const wxString &s) { return s.utf8_string(); }

}  // namespace demotest

#endif
