// The exception family: the factory from codes, the conversion of error
// records and the text rendering.
#include "wxKException.h"

#include <vector>

namespace Vantor {

using namespace IO;
using namespace Security;

namespace {

// Reads a text by the two-call pattern: the length with no buffer, then the
// text; a failing read gives an empty text and false.
template <class Getter>
bool ReadText(Getter &&get, wxString &text) {
    // Clearing first means that a failure in either call leaves an empty text and not the caller's
    // old one.
    text.clear();
    KInt32 length = get(nullptr);
    if (length < 0) return false;
    // One element more than the reported length leaves room for a terminator, and the zero fill
    // keeps the buffer terminated if the getter writes less.
    std::vector<KWChar> buffer(static_cast<size_t>(length) + 1, L'\0');
    KInt32 read = get(buffer.data());
    if (read < 0) return false;
    // The smaller of the two counts is taken, so the copy stays inside the reported length even if
    // the text changed between the calls. With a length of 5, a second result of 3 copies 3
    // characters and a result of 7 copies 5.
    text.assign(buffer.data(), static_cast<size_t>(length < read ? length : read));
    return true;
}

}  // namespace

// Takes ownership of inner, which the destructor deletes. The code has to be negative, since zero
// and above mean success.
wxKException::wxKException(int code, const wxString &message, wxKException *inner)
    : m_code(code), m_message(message), m_inner(inner) {
    if (code >= 0) {
        // The destructor does not run for an object whose constructor throws, so the inner
        // exception has to be freed here or it would leak.
        delete inner;
        m_inner = nullptr;
        throw new wxKArgumentOutOfRangeException(KE_ArgumentOutOfRange, wxS("error is greater than or equal to zero"),
                                                 wxS("code"));
    }
}

wxKException::~wxKException() { delete m_inner; }

// The empty default makes ToString leave out the parameter line; subclasses with details of their
// own override it.
wxString wxKException::GetParams() const { return wxString(); }

wxString wxKArgumentException::GetParams() const {
    return m_paramName.empty() ? wxString() : wxS("ParamName: ") + m_paramName;
}

// An external code of 0 counts as nothing to report.
wxString wxKExternalException::GetParams() const {
    return m_externalCode == 0 ? wxString() : wxString::Format(wxS("ErrorCode: %d"), m_externalCode);
}

// GetException uses this class for codes without a class of their own, so the class name does not
// identify the error and the number is printed.
wxString wxVantorException::GetParams() const { return wxString::Format(wxS("Code: %d"), GetCode()); }

wxString wxKFileNotFoundException::GetParams() const {
    return m_fileName.empty() ? wxString() : wxS("FileName: ") + m_fileName;
}

wxString wxKFileLoadException::GetParams() const {
    return m_fileName.empty() ? wxString() : wxS("FileName: ") + m_fileName;
}

// Builds "class: message", then the parameters, the inner exception and the call stack, skipping
// the parts that are empty. A wxKArgumentException with message "handle type is not KImage" and
// parameter "handle" gives "wxKArgumentException: handle type is not KImage", a line break and
// "ParamName: handle".
wxString wxKException::ToString() const {
    const wxClassInfo *info = GetClassInfo();
    wxString s = info && info->GetClassName() ? wxString(info->GetClassName()) : wxString();
    s += wxS(": ") + m_message;
    wxString params = GetParams();
    if (!params.empty()) s += wxS("\n") + params;
    // The call recurses, so a chain of inner exceptions is rendered from the outside in, each with
    // its own parameters and call stack before the end marker.
    if (m_inner) s += wxS(" ---> ") + m_inner->ToString() + wxS("\n   --- End of inner exception stack trace ---");
    if (!m_callStack.empty()) s += wxS("\n") + m_callStack;
    return s;
}

// Returns a negative code unchanged, so it can be used inside an expression; 0 is rejected like
// any positive value.
int wxKException::CheckCode(int code) {
    if (code >= 0)
        throw new wxKArgumentOutOfRangeException(KE_ArgumentOutOfRange, wxS("error is greater than or equal to zero"),
                                                 wxS("code"));
    return code;
}

// Returns a new exception that the caller owns. Only the argument, file-not-found and file-load
// classes receive param, and only the external group receives external details; for other codes
// these values are dropped.
wxKException *wxKException::GetException(int code, const wxString &message, const wxString &param,
                                         void *externalData, int externalCode) {
    switch (code) {
        case KE_Failed: return new wxKException(code, message);
        case KE_Core: return new wxKCoreException(code, message);
        case KE_NullReference: return new wxKNullReferenceException(code, message);
        case KE_OutOfMemory: return new wxKOutOfMemoryException(code, message);
        case KE_NotImplemented: return new wxKNotImplementedException(code, message);
        case KE_NotSupported: return new wxKNotSupportedException(code, message);
        case KE_InvalidOperation: return new wxKInvalidOperationException(code, message);
        case KE_Overflow: return new wxKOverflowException(code, message);
        case KE_IndexOutOfRange: return new wxKIndexOutOfRangeException(code, message);
        case KE_Argument: return new wxKArgumentException(code, message, param);
        case KE_ArgumentNull: return new wxKArgumentNullException(code, message, param);
        case KE_ArgumentOutOfRange: return new wxKArgumentOutOfRangeException(code, message, param);
        case KE_Format: return new wxKFormatException(code, message);
        case KE_IO: return new wxKIOException(code, message);
        case KE_EndOfStream: return new wxKEndOfStreamException(code, message);
        case KE_InvalidEnumArgument: return new wxKInvalidEnumArgumentException(code, message, param);
        case KE_Arithmetic: return new wxKArithmeticException(code, message);
        case KE_InvalidCast: return new wxKInvalidCastException(code, message);
        case KE_DirectoryNotFound: return new wxKDirectoryNotFoundException(code, message);
        case KE_DriveNotFound: return new wxKDriveNotFoundException(code, message);
        case KE_FileNotFound: return new wxKFileNotFoundException(code, message, param);
        case KE_FileLoad: return new wxKFileLoadException(code, message, param);
        case KE_PathTooLong: return new wxKPathTooLongException(code, message);
        case KE_Security: return new wxKSecurityException(code, message);
        case KE_External: return new wxKExternalException(code, message, externalCode);
        case KE_Win32: return new wxKWin32Exception(code, message, externalCode);
        case KE_Com: return new wxKComException(code, message, externalCode);
        // The external data pointer is passed on here, with 0 in the place where the neighbouring
        // classes receive externalCode.
        case KE_Clr: return new wxKClrException(code, message, 0, externalData);
        case KE_Sys: return new wxKSysException(code, message, externalCode);
        case KE_Parameter: return new wxKParameterException(code, message);
        case KE_ParameterReadOnly: return new wxKParameterReadOnlyException(code, message);
        default: return new wxVantorException(code, message);
    }
}

// Converts a native error record together with its chain of inner errors, calling itself once for
// each inner record.
wxKException *wxKException::GetException(HKError error) {
    HKError innerError = KErrorGetInnerError(error);
    int externalCode = KErrorGetExternalCode(error);
    void *externalData = KErrorGetExternalData(error);
    wxString param, message;
    // The results are ignored on purpose of the fallback: an unreadable text stays empty, and the
    // code alone still selects the class.
    ReadText([error](KWChar *buffer) { return KErrorGetParam(error, buffer); }, param);
    ReadText([error](KWChar *buffer) { return KErrorGetMessage(error, buffer); }, message);
    int code = KErrorGetCode(error);
    wxKException *e = GetException(code, message, param, externalData, externalCode);
    // Reading the call stack or converting the inner error can throw; the guard then deletes the
    // half-filled exception. It is disarmed just before the return, when ownership passes to the
    // caller.
    struct Guard {
        wxKException *e;
        ~Guard() { delete e; }
    } guard{e};
    e->m_callStack = GetCallStack(error);
    if (innerError) e->m_inner = GetException(innerError);
    guard.e = nullptr;
    return e;
}

// Puts the external call stack first and the native frames after it in index order. A negative
// result from any call discards the whole text, so callers get a complete stack or an empty
// string.
wxString wxKException::GetCallStack(HKError error) {
    wxString text;
    if (!ReadText([error](KWChar *buffer) { return KErrorGetExternalCallStack(error, buffer); }, text))
        return wxString();
    if (!text.empty()) text += wxS("\n");
    KInt32 count = KErrorGetCallStackCount(error);
    if (count < 0) return wxString();
    for (KInt32 i = 0; i < count; ++i) {
        wxString function, file;
        if (!ReadText([error, i](KWChar *buffer) { return KErrorGetCallStackFunction(error, i, buffer); }, function))
            return wxString();
        KInt32 fileLength = KErrorGetCallStackFile(error, i, nullptr);
        if (fileLength < 0) return wxString();
        if (fileLength > 0) {
            if (!ReadText([error, i](KWChar *buffer) { return KErrorGetCallStackFile(error, i, buffer); }, file))
                return wxString();
            KInt32 line = KErrorGetCallStackLine(error, i);
            if (line < 0) return wxString();
            text += wxS("   at ") + function + wxS(" in ") + file + wxString::Format(wxS(":line %d\n"), line);
        } else {
            text += wxS("   at ") + function + wxS("\n");
        }
    }
    return text;
}

// Passes results of zero and above through, so counts and lengths can be used directly. A negative
// result is thrown as a pointer to a heap object: handlers catch wxKException * and have to delete
// it.
int KCheck(int result) {
    if (result >= 0) return result;
    HKError last = KErrorGetLast();
    // The last error record may stem from an earlier failure, so it is used only if its code
    // equals this result. Otherwise the exception carries just the library's default message for
    // the code.
    if (last && KErrorGetCode(last) == result) throw wxKException::GetException(last);
    wxString message;
    ReadText([result](KWChar *buffer) { return KErrorGetDefaultMessage(result, buffer); }, message);
    throw wxKException::GetException(result, message, wxString(), nullptr, 0);
}

// Gives an empty string when there is no last error, and a fixed message when the record exists
// but its text is empty or unreadable.
wxString KGetLastWarning() {
    HKError last = KErrorGetLast();
    if (!last) return wxString();
    wxString message;
    if (!ReadText([last](KWChar *buffer) { return KErrorGetMessage(last, buffer); }, message) || message.empty())
        message = K_UNKNOWN_ERROR_MESSAGE;
    return message;
}

void KThrowArgumentNullException(const wxString &paramName) {
    throw new wxKArgumentNullException(KE_ArgumentNull, paramName + wxS(" is NULL"), paramName);
}

// The new exception takes over inner and deletes it in its destructor.
void KThrowArgumentException(const wxString &message, const wxString &paramName, wxKException *inner) {
    throw new wxKArgumentException(KE_Argument, message, paramName, inner);
}

}  // namespace Vantor
