#include "FileNames.h"

namespace Vantor::Samples {

wxString ReadablePath(const wxString &path) {
    wxString readable;
    readable.reserve(path.length());
    for (const wxUniChar c : path) {
        const wxUint32 code = c.GetValue();
        if (code >= kFileNameBytePlane && code < kFileNameBytePlane + 0x100)
            readable += wxString::Format(wxS("\\x%02X"), code - kFileNameBytePlane);
        else
            readable += c;
    }
    return readable;
}

}  // namespace Vantor::Samples
