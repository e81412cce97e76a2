// File names as the demo shows and stores them. A Linux file name is bytes;
// the toolkit turns them into a wide string with its file-name conversion
// and back with wxString::fn_str(), byte for byte. Which wide string it
// makes depends on the conversion in use (the locale's character set, or
// UTF-8 with each byte that is not part of valid UTF-8 as the private-use
// character kFileNameBytePlane + byte, which no font draws), so the demo
// shows a name from its bytes instead: the same text under every locale.
#ifndef DEMO_FILE_NAMES_H
#define DEMO_FILE_NAMES_H

#include <wx/string.h>

#include <cstddef>

namespace Vantor::Samples {

constexpr wxUint32 kFileNameBytePlane = 0x100000;

// The path for the log, the dialogs and the template ids: the name's bytes
// (wxString::fn_str()) read as UTF-8, each byte that is not part of valid
// UTF-8 as "\xE9" and a backslash as "\\", everything else unchanged. A
// valid UTF-8 name without a backslash reads as itself; two different names
// never read the same (a file named "caf\xE9.jpg" reads "caf\\xE9.jpg").
// A path the file-name conversion cannot turn into bytes (it did not come
// from the file system) is read from its wide form the same way.
wxString ReadablePath(const wxString &path);
// The same for `count` bytes of a name.
wxString ReadableName(const char *bytes, size_t count);

}  // namespace Vantor::Samples

#endif
