// The per-user data directory and the settings store installed on a file in
// it.
#include "DataDirectory.h"

#include <sys/stat.h>

#include <cstdio>

#include <wx/app.h>
#include <wx/confbase.h>
#include <wx/convauto.h>
#include <wx/filefn.h>
#include <wx/filename.h>
#include <wx/fileconf.h>
#include <wx/log.h>
#include <wx/stdpaths.h>

namespace Vantor::Samples {

namespace {

const wxChar kVendorName[] = wxS("Vantorix");
// Biometric data: only the user may enter the directories.
constexpr int kDirectoryMode = 0700;

// What the demo's files and directories never grant: any access of the
// group or of others.
constexpr int kPrivateUmask = 0077;

// The data directory: written only during start-up, on the GUI thread.
wxString g_dataDirectory;
// The installed store's file.
wxString g_settingsPath;

[[noreturn]] void ThrowCreateFailure(const wxString &path) {
    throw new wxSampleException(wxString::Format(wxS("Failed to create data directory: %s"), path));
}

// Creates one level when no directory stands at its path; a file in the way
// counts as missing, so its creation fails and throws. An existing level
// that others may enter (as earlier versions left it) is closed to them.
void EnsureDirectoryLevel(const wxString &path) {
    if (wxDirExists(path)) {
        CloseToOthers(path);
        return;
    }
    bool created;
    {
        wxLogNull quiet;  // the failure is reported by the exception, not by a log window
        created = wxFileName::Mkdir(path, kDirectoryMode);
    }
    if (!created) ThrowCreateFailure(path);
}

}  // namespace

void CloseToOthers(const wxString &path) {
    struct stat st {};
    const wxScopedCharBuffer name = path.fn_str();
    // lstat: a symbolic link is left alone, and so is what it points to.
    if (::lstat(name.data(), &st) != 0 || !(S_ISREG(st.st_mode) || S_ISDIR(st.st_mode)) ||
        (st.st_mode & kPrivateUmask) == 0)
        return;
    ::chmod(name.data(), st.st_mode & 07777 & ~static_cast<mode_t>(kPrivateUmask));
}

wxString StripWX(const wxString &appName) {
    wxString stripped = appName;
    stripped.Replace(wxS("WX"), wxEmptyString, true);
    return stripped;
}

DataDirectoryLevels ComputeDataDirectoryLevels(const wxString &localDataDir, const wxString &appName,
                                               wxChar separator) {
    // The toolkit's directory is a base followed directly by the application
    // name; only that name is cut off. Anything else would chop unrelated
    // characters of the user's path.
    if (appName.empty() || !localDataDir.EndsWith(appName)) ThrowCreateFailure(localDataDir);
    DataDirectoryLevels levels;
    levels.vendorDirectory = localDataDir.Left(localDataDir.length() - appName.length()) + kVendorName;
    levels.dataDirectory = levels.vendorDirectory + separator + StripWX(appName);
    return levels;
}

wxString SettingsFilePath(const wxString &dataDirectory, const wxString &appName) {
    return wxFileName(dataDirectory, wxString::Format(wxS("%s.cfg"), appName)).GetFullPath(wxPATH_NATIVE);
}

void InitDataDirectoryAndConfig(const wxString &localDataDir, const wxString &appName) {
    const wxChar separator = wxFileName::GetPathSeparators(wxPATH_NATIVE)[0];
    DataDirectoryLevels levels = ComputeDataDirectoryLevels(localDataDir, appName, separator);

    // The string holds each level while it is tested and created, so a
    // failure leaves the failed level in it.
    g_dataDirectory = levels.vendorDirectory;
    EnsureDirectoryLevel(g_dataDirectory);
    g_dataDirectory = levels.dataDirectory;
    EnsureDirectoryLevel(g_dataDirectory);

    wxString settingsPath = SettingsFilePath(g_dataDirectory, appName);
    g_settingsPath = settingsPath;
    CloseToOthers(settingsPath);
    auto *config = new wxFileConfig(appName, kVendorName, settingsPath, wxEmptyString, wxCONFIG_USE_LOCAL_FILE,
                                    wxConvAuto());
    // A new file is made readable by the user only, like the database; the
    // store rewrites an existing file with that file's mode.
    config->SetUmask(kPrivateUmask);
    delete wxConfigBase::Set(config);
}

void InitDataDirectoryAndConfig() {
    // The console base of the application object: the model links wxBase only.
    wxAppConsole *app = wxAppConsole::GetInstance();
    wxString appName = app ? app->GetAppName() : wxString();
    InitDataDirectoryAndConfig(wxStandardPaths::Get().GetUserLocalDataDir(), appName);
}

wxString GetDataDirectory() { return g_dataDirectory; }

void ReleaseConfig() {
    wxConfigBase *config = wxConfigBase::Get(false);
    if (!config) return;
    wxConfigBase::Set(nullptr);
    bool written;
    {
        // The store reports a failed write through the log, which a GUI
        // shows as a modal message box as the program ends.
        wxLogNull quiet;
        written = config->Flush();
        delete config;  // tries once more when the flush failed: quietly too
    }
    if (!written) {
        std::fprintf(stderr, "failed to write the settings file %s: the options of this run are not saved\n",
                     static_cast<const char *>(g_settingsPath.utf8_str()));
        std::fflush(stderr);
    }
}

}  // namespace Vantor::Samples
