// The demo's per-user data directory and its settings store.
//
// Everything the demo keeps between runs lives in one directory: the
// settings file "<AppName>.cfg" and the template database "Irises.db". The
// directory is the toolkit's local application-data directory with the
// application name at its end replaced by "Vantorix" and a folder named
// after the application without "WX":
//
//   application DemoWX, local data dir /home/u/.DemoWX
//     -> data directory /home/u/.Vantorix/Demo, settings /home/u/.Vantorix/Demo/DemoWX.cfg
//
// Both levels are created with mode 0700 when missing (they hold biometric
// data); existing ones that others may enter are closed to them at start-up.
// The settings file is written readable by the user only (0600); an existing
// one that others could read is closed to them at start-up, and so is the
// database (IrisDatabase.h).
//
// Use, on the GUI thread:
//   OnInit: KCoreStart(); InitDataDirectoryAndConfig(); ReadDefaultOptions();
//           LoadOptions(CurrentOptions); ... (SampleOptions.h)
//   OnExit: SaveOptions(CurrentOptions); ReleaseConfig(); KCoreStop();
// InitDataDirectoryAndConfig throws wxSampleException* (a wxKException with
// code -1): catch it as wxKException*, show its ToString() and delete it.
#ifndef DEMO_DATA_DIRECTORY_H
#define DEMO_DATA_DIRECTORY_H

#include <wx/string.h>

#include "wxKException.h"

namespace Vantor::Samples {

// The demo's own exception: code -1 and a message. It reports the class
// information of wxKException. Heap-allocated, thrown and caught by pointer.
class wxSampleException : public wxKException {
public:
    explicit wxSampleException(const wxString &message) : wxKException(-1, message) {}
};

// The two directory levels that make up the data directory.
struct DataDirectoryLevels {
    wxString vendorDirectory;  // "<base>Vantorix"
    wxString dataDirectory;    // "<base>Vantorix<sep><AppName without WX>"
};

// Works out the data directory from the toolkit's local application-data
// directory and the application name, touching no file. The directory must
// end with the application name; otherwise (an empty name included) throws
// wxSampleException* "Failed to create data directory: <localDataDir>".
DataDirectoryLevels ComputeDataDirectoryLevels(const wxString &localDataDir, const wxString &appName,
                                               wxChar separator);

// The application name with every "WX" removed (case-sensitive, scanned
// from the left): "DemoWXApp" -> "DemoApp".
wxString StripWX(const wxString &appName);

// The settings file's full path: <dataDirectory>/<appName>.cfg.
wxString SettingsFilePath(const wxString &dataDirectory, const wxString &appName);

// Works out and creates the data directory (levels 0700 when missing) and
// installs a wxFileConfig on the settings file as the global configuration
// (wxConfigBase::Set). Uses the application object's name and the
// toolkit's standard paths. A level that is missing and cannot be created
// (a file in its way, no permission) throws wxSampleException* "Failed to
// create data directory: <that level>"; nothing is installed then.
void InitDataDirectoryAndConfig();
// The same for a given local application-data directory and application
// name (what the overload above passes).
void InitDataDirectoryAndConfig(const wxString &localDataDir, const wxString &appName);

// Takes the group's and others' permission bits off an existing file or
// directory (the owner's stay as they are). Symbolic links, other kinds of
// file and missing paths are left alone; a failure is not reported (the
// file then stays as it was).
void CloseToOthers(const wxString &path);

// A copy of the data directory; empty until InitDataDirectoryAndConfig ran.
wxString GetDataDirectory();

// Takes the installed settings store out of the global slot, flushes it to
// its file and deletes it. When none is installed (start-up failed) it does
// nothing, so no stray settings file is written elsewhere. A file that
// cannot be written (a read-only data directory) is no question for the
// user at exit: the store's own complaint is kept out of the log windows
// and the line "failed to write the settings file %s: the options of this
// run are not saved\n" goes to the standard error stream instead.
void ReleaseConfig();

}  // namespace Vantor::Samples

#endif
