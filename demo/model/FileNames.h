// File names as the demo shows them. A Linux file name is bytes; the toolkit
// turns them into a wide string with its file-name conversion and back with
// wxString::fn_str(), byte for byte. With the default UTF-8 file-name
// encoding each byte that is not part of valid UTF-8 (a Latin-1 name such as
// "\xE9t\xE9.jpg") becomes the private-use character kFileNameBytePlane +
// byte, which no font draws; the log shows such bytes as escapes instead.
#ifndef DEMO_FILE_NAMES_H
#define DEMO_FILE_NAMES_H

#include <wx/string.h>

namespace Vantor::Samples {

constexpr wxUint32 kFileNameBytePlane = 0x100000;

// The path for the log and the dialogs: each byte of the name that is not
// UTF-8 as "\xE9", everything else unchanged.
wxString ReadablePath(const wxString &path);

}  // namespace Vantor::Samples

#endif
