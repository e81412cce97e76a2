// The demo's application object: brings the system up in a fixed order
// (Core runtime, data directory and settings store, options, main window)
// and takes it down again (options written, settings store released, Core
// runtime stopped). A wrapper or standard-library exception raised while
// starting or stopping is shown in the exception dialog, and so is a template
// database that cannot be opened (its path and SQLite's message); any other
// exception ends the program with status 255 and no message.
#ifndef CORVANE_APP_H
#define CORVANE_APP_H

#include <wx/app.h>

namespace Vantor::Samples {

class CorvaneApp : public wxApp {
public:
    // True when the main window is up. False when start-up failed before it
    // existed: the failure has been shown, the Core runtime is stopped
    // again, and the program ends (a process without a window could not be
    // ended by its user).
    bool OnInit() override;
    int OnExit() override;
    // Ends the program with status 255 and no message.
    void OnUnhandledException() override;
};

}  // namespace Vantor::Samples

wxDECLARE_APP(Vantor::Samples::CorvaneApp);

#endif
