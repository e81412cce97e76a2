// What the user is told when something fails: the cause in words, never a
// class name or a bare code.
//
//   catch (wxKException *e) { log(wxString::Format("failed to load image from file: %s (%s)\n",
//                                                   ReadablePath(path), FileFailureReason(*e))); delete e; }
#ifndef DEMO_FAILURE_TEXT_H
#define DEMO_FAILURE_TEXT_H

#include <wx/string.h>

#include "wxKException.h"

namespace Vantor::Samples {

// The message of the exception and of each one it wraps, one a line (the
// code's default message where one has none).
wxString ExceptionText(const wxKException &e);

// Why an image file could not be read or extracted, in words: what the
// failure's kind means for a file ("the file is damaged, or it is not the
// kind of image its name says"), followed by the library's own message when
// that tells more than the kind's default message.
wxString FileFailureReason(const wxKException &e);

// The same for a failure outside the wrapper family (a standard-library
// exception's what(), in the locale's characters).
wxString FileFailureReason(const char *what);

}  // namespace Vantor::Samples

#endif
