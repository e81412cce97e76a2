// The wrapper layer's exceptions: every negative library result becomes a
// heap-allocated exception of this family, chosen by its code, thrown and
// caught by pointer:
//
//   try { ... } catch (Vantor::wxKException *e) { Show(e->ToString()); delete e; }
//
// An exception owns its inner exception; deleting the outer one deletes the
// whole chain. A constructor given a code of 0 or more throws a new
// wxKArgumentOutOfRangeException (-12, "error is greater than or equal to
// zero", parameter "code") and deletes the inner exception it was given.
#ifndef WX_K_EXCEPTION_H
#define WX_K_EXCEPTION_H

#include <wx/object.h>
#include <wx/string.h>

#include <utility>

#include "KError.h"

namespace Vantor {

class wxKException : public wxObject {
public:
    wxKException(int code, const wxString &message, wxKException *inner = nullptr);
    ~wxKException() override;

    int GetCode() const { return m_code; }
    const wxString &GetMessage() const { return m_message; }
    const wxString &GetCallStack() const { return m_callStack; }
    wxKException *GetInnerException() const { return m_inner; }

    // The class name, ": " and the message, then the parameters, the inner
    // chain and the call stack (see the source for the exact layout).
    wxString ToString() const;
    // The class's extra fields as text ("ParamName: hImage"); empty here.
    virtual wxString GetParams() const;

    // Returns a negative code; throws the -12 exception for any other.
    static int CheckCode(int code);
    // The factory: a new exception of the class of `code` (wxVantorException
    // for a negative code without a class of its own); the caller owns it.
    static wxKException *GetException(int code, const wxString &message, const wxString &param,
                                      void *externalData, int externalCode);
    // The conversion of an error record with its inner records into a chain.
    static wxKException *GetException(HKError error);
    // The record's external call-stack text and frames; empty on any failure.
    static wxString GetCallStack(HKError error);

private:
    int m_code;
    wxString m_message;
    wxString m_callStack;
    wxKException *m_inner;

    wxDECLARE_ABSTRACT_CLASS(wxKException);
    wxDECLARE_NO_COPY_CLASS(wxKException);
};

// Declares an exception class with the base constructor and no extra field.
#define WX_K_PLAIN_EXCEPTION(name, base)                                                          \
    class name : public base {                                                                    \
    public:                                                                                       \
        name(int code, const wxString &message, wxKException *inner = nullptr)                    \
            : base(code, message, inner) {}                                                       \
                                                                                                  \
    private:                                                                                      \
        wxDECLARE_ABSTRACT_CLASS(name);                                                           \
    }

WX_K_PLAIN_EXCEPTION(wxKCoreException, wxKException);
WX_K_PLAIN_EXCEPTION(wxKNullReferenceException, wxKCoreException);
WX_K_PLAIN_EXCEPTION(wxKOutOfMemoryException, wxKCoreException);
WX_K_PLAIN_EXCEPTION(wxKNotImplementedException, wxKCoreException);
WX_K_PLAIN_EXCEPTION(wxKNotSupportedException, wxKCoreException);
WX_K_PLAIN_EXCEPTION(wxKInvalidOperationException, wxKCoreException);
WX_K_PLAIN_EXCEPTION(wxKArithmeticException, wxKCoreException);
WX_K_PLAIN_EXCEPTION(wxKOverflowException, wxKArithmeticException);
WX_K_PLAIN_EXCEPTION(wxKIndexOutOfRangeException, wxKCoreException);
WX_K_PLAIN_EXCEPTION(wxKFormatException, wxKCoreException);
WX_K_PLAIN_EXCEPTION(wxKInvalidCastException, wxKCoreException);
WX_K_PLAIN_EXCEPTION(wxKParameterException, wxKCoreException);
WX_K_PLAIN_EXCEPTION(wxKParameterReadOnlyException, wxKParameterException);

// Any negative code without a class of its own.
class wxVantorException : public wxKCoreException {
public:
    wxVantorException(int code, const wxString &message, wxKException *inner = nullptr)
        : wxKCoreException(code, message, inner) {}
    wxString GetParams() const override;

private:
    wxDECLARE_ABSTRACT_CLASS(wxVantorException);
};

class wxKArgumentException : public wxKCoreException {
public:
    wxKArgumentException(int code, const wxString &message, const wxString &paramName,
                         wxKException *inner = nullptr)
        : wxKCoreException(code, message, inner), m_paramName(paramName) {}
    const wxString &GetParamName() const { return m_paramName; }
    wxString GetParams() const override;

private:
    wxString m_paramName;
    wxDECLARE_ABSTRACT_CLASS(wxKArgumentException);
};

#define WX_K_ARGUMENT_EXCEPTION(name)                                                             \
    class name : public wxKArgumentException {                                                    \
    public:                                                                                       \
        name(int code, const wxString &message, const wxString &paramName,                        \
             wxKException *inner = nullptr)                                                       \
            : wxKArgumentException(code, message, paramName, inner) {}                            \
                                                                                                  \
    private:                                                                                      \
        wxDECLARE_ABSTRACT_CLASS(name);                                                           \
    }

WX_K_ARGUMENT_EXCEPTION(wxKArgumentNullException);
WX_K_ARGUMENT_EXCEPTION(wxKArgumentOutOfRangeException);
WX_K_ARGUMENT_EXCEPTION(wxKInvalidEnumArgumentException);

class wxKExternalException : public wxKCoreException {
public:
    wxKExternalException(int code, const wxString &message, int externalCode, wxKException *inner = nullptr)
        : wxKCoreException(code, message, inner), m_externalCode(externalCode) {}
    int GetExternalCode() const { return m_externalCode; }
    wxString GetParams() const override;

private:
    int m_externalCode;
    wxDECLARE_ABSTRACT_CLASS(wxKExternalException);
};

#define WX_K_EXTERNAL_EXCEPTION(name)                                                             \
    class name : public wxKExternalException {                                                    \
    public:                                                                                       \
        name(int code, const wxString &message, int externalCode, wxKException *inner = nullptr)  \
            : wxKExternalException(code, message, externalCode, inner) {}                         \
                                                                                                  \
    private:                                                                                      \
        wxDECLARE_ABSTRACT_CLASS(name);                                                           \
    }

WX_K_EXTERNAL_EXCEPTION(wxKWin32Exception);
WX_K_EXTERNAL_EXCEPTION(wxKComException);
WX_K_EXTERNAL_EXCEPTION(wxKSysException);

class wxKClrException : public wxKExternalException {
public:
    wxKClrException(int code, const wxString &message, int externalCode, void *externalData,
                    wxKException *inner = nullptr)
        : wxKExternalException(code, message, externalCode, inner), m_externalData(externalData) {}
    // Not owned.
    void *GetExternalData() const { return m_externalData; }

private:
    void *m_externalData;
    wxDECLARE_ABSTRACT_CLASS(wxKClrException);
};

namespace Security {
WX_K_PLAIN_EXCEPTION(wxKSecurityException, wxKCoreException);
}  // namespace Security

namespace IO {
WX_K_PLAIN_EXCEPTION(wxKIOException, wxKCoreException);
WX_K_PLAIN_EXCEPTION(wxKEndOfStreamException, wxKIOException);
WX_K_PLAIN_EXCEPTION(wxKDirectoryNotFoundException, wxKIOException);
WX_K_PLAIN_EXCEPTION(wxKDriveNotFoundException, wxKIOException);
WX_K_PLAIN_EXCEPTION(wxKPathTooLongException, wxKIOException);

class wxKFileNotFoundException : public wxKIOException {
public:
    wxKFileNotFoundException(int code, const wxString &message, const wxString &fileName,
                             wxKException *inner = nullptr)
        : wxKIOException(code, message, inner), m_fileName(fileName) {}
    const wxString &GetFileName() const { return m_fileName; }
    wxString GetParams() const override;

private:
    wxString m_fileName;
    wxDECLARE_ABSTRACT_CLASS(wxKFileNotFoundException);
};

class wxKFileLoadException : public wxKIOException {
public:
    wxKFileLoadException(int code, const wxString &message, const wxString &fileName,
                         wxKException *inner = nullptr)
        : wxKIOException(code, message, inner), m_fileName(fileName) {}
    const wxString &GetFileName() const { return m_fileName; }
    wxString GetParams() const override;

private:
    wxString m_fileName;
    wxDECLARE_ABSTRACT_CLASS(wxKFileLoadException);
};
}  // namespace IO

// Passes a result of 0 or more through; throws a negative one as the
// exception that the thread's error record describes when its code matches,
// else as the code's class with its default message. The record stays.
int KCheck(int result);
// The warning that the last call left behind: after a successful call of a
// function that clears the thread's error record first (the image load
// functions do), a record still there says that the call succeeded with
// something its caller should know (a JPEG image whose data ended early:
// "Premature end of JPEG file"). Returns that record's message, or an empty
// string when there is none.
wxString KGetLastWarning();
// Throw a new wxKArgumentNullException (-11, paramName + " is NULL").
[[noreturn]] void KThrowArgumentNullException(const wxString &paramName);
// Throw a new wxKArgumentException (-10, message, paramName, inner).
[[noreturn]] void KThrowArgumentException(const wxString &message, const wxString &paramName,
                                          wxKException *inner = nullptr);

// Runs body; an escaping wrapper exception is handed to onException(const
// wxKException &) and then deleted, so nothing leaks past a thread entry,
// an event handler or the application's start and exit. Returns whether
// body completed.
template <class Body, class Handler>
bool KRunCatching(Body &&body, Handler &&onException) {
    try {
        body();
        return true;
    } catch (wxKException *e) {
        struct Deleter {
            wxKException *e;
            ~Deleter() { delete e; }
        } deleter{e};
        onException(static_cast<const wxKException &>(*e));
        return false;
    }
}

// Wraps an event handler (or a thread body) so that a wrapper exception it
// throws goes to onException and is deleted instead of escaping into the
// toolkit's dispatch:  handler.Bind(wxEVT_MENU, KCatching(OnEnroll, Show));
template <class Handler, class OnException>
auto KCatching(Handler handler, OnException onException) {
    return [handler, onException](auto &&...args) {
        KRunCatching([&] { handler(std::forward<decltype(args)>(args)...); }, onException);
    };
}

}  // namespace Vantor

#endif
