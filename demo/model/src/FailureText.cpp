// Failure texts for the log and the windows.
#include "FailureText.h"

#include <vector>

#include "KError.h"

namespace Vantor::Samples {

namespace {

wxString DefaultMessage(int code) {
    const KInt32 length = KErrorGetDefaultMessage(code, nullptr);
    if (length <= 0) return wxString();
    std::vector<KWChar> text(static_cast<size_t>(length) + 1);
    if (KErrorGetDefaultMessage(code, text.data()) < 0) return wxString();
    return wxString(text.data(), static_cast<size_t>(length));
}

// The exception's own message, or its code's default one when it has none.
wxString MessageOf(const wxKException &e) {
    return e.GetMessage().empty() ? DefaultMessage(e.GetCode()) : e.GetMessage();
}

// What a failure of this kind means for an image file; empty where the
// kind alone says nothing a user could act on.
wxString KindForFile(int code) {
    switch (code) {
        case KE_Format: return wxS("the file is damaged, or it is not the kind of image its name says");
        case KE_EndOfStream: return wxS("the file ends before its image does");
        case KE_NotSupported: return wxS("the program cannot read this kind of image");
        case KE_OutOfMemory: return wxS("there is not enough memory for this image");
        case KE_IO:
        case KE_FileNotFound:
        case KE_DirectoryNotFound:
        case KE_DriveNotFound:
        case KE_PathTooLong:
        case KE_FileLoad: return wxS("the file cannot be read");
        default: return wxString();
    }
}

}  // namespace

wxString ExceptionText(const wxKException &e) {
    wxString text = MessageOf(e);
    for (const wxKException *inner = e.GetInnerException(); inner != nullptr; inner = inner->GetInnerException()) {
        text += wxS("\n") + MessageOf(*inner);
    }
    return text;
}

wxString FileFailureReason(const wxKException &e) {
    const wxString kind = KindForFile(e.GetCode());
    wxString detail = e.GetMessage();
    for (const wxKException *inner = e.GetInnerException(); inner != nullptr; inner = inner->GetInnerException()) {
        if (!inner->GetMessage().empty()) detail += (detail.empty() ? wxS("") : wxS(": ")) + inner->GetMessage();
    }
    if (detail == DefaultMessage(e.GetCode())) detail.clear();
    if (kind.empty()) return detail.empty() ? MessageOf(e) : detail;
    return detail.empty() ? kind : kind + wxS(": ") + detail;
}

wxString FileFailureReason(const char *what) {
    const wxString text = what != nullptr ? wxString(what, *wxConvCurrent) : wxString();
    return text.empty() ? wxString(wxS("an unexpected failure")) : text;
}

}  // namespace Vantor::Samples
