// The wrapper exceptions: class and default message of every code, the
// conversion of error records with their inner chain, and the text forms.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>

#include <wx/event.h>

#include "KError.h"
#include "wrapper_exceptions.hpp"
#include "wxKException.h"

using namespace Vantor;

using ktest::Catch;
using ktest::W;
using Owned = ktest::OwnedException;

namespace {

// Reads the name from the wxWidgets run-time class information. That name has no namespace, so
// IO::wxKIOException appears in the table as plain wxKIOException.
std::wstring ClassName(const wxKException &e) { return e.GetClassInfo()->GetClassName(); }

// One row of the table below: an error code with the class and texts expected for it.
struct CodeCase {
    int code;
    const wchar_t *className;
    const wchar_t *message;
    // The rendering of GetParams for a factory call with param "p" and
    // external code 7.
    const wchar_t *params;
};

// Texts are compared character by character, so each row must match the library's spelling
// exactly. The last row, -50, stands for a code without a class of its own: it falls back to
// wxVantorException, which shows the code in its parameters. The -93 row has no parameters
// although the factory is given external code 7, because that class drops the code.
const CodeCase kCodes[] = {
    {-1, L"wxKException", L"Operation failed", L""},
    {-2, L"wxKCoreException", L"Core error occured", L""},
    {-3, L"wxKNullReferenceException", L"Attemted to reference a NULL object", L""},
    {-4, L"wxKOutOfMemoryException", L"Out of memory", L""},
    {-5, L"wxKNotImplementedException", L"Operation is not implemented", L""},
    {-6, L"wxKNotSupportedException", L"Operation is not supported", L""},
    {-7, L"wxKInvalidOperationException", L"Attempted to execute operation that is not valid for the object", L""},
    {-8, L"wxKOverflowException", L"Overflow occured", L""},
    {-9, L"wxKIndexOutOfRangeException", L"Access with index was out of range", L""},
    {-10, L"wxKArgumentException", L"Invalid argument", L"ParamName: p"},
    {-11, L"wxKArgumentNullException", L"Argument is NULL", L"ParamName: p"},
    {-12, L"wxKArgumentOutOfRangeException", L"Argument is out of range", L"ParamName: p"},
    {-13, L"wxKFormatException", L"Argument is of invalid format", L""},
    {-14, L"wxKIOException", L"IO error occured", L""},
    {-15, L"wxKEndOfStreamException", L"Unexpected end of stream", L""},
    {-16, L"wxKInvalidEnumArgumentException", L"Argument is an invalid enum value", L"ParamName: p"},
    {-17, L"wxKArithmeticException", L"Arithmetic error occured", L""},
    {-18, L"wxKInvalidCastException", L"The cast is invalid", L""},
    {-19, L"wxKDirectoryNotFoundException", L"Directory not found", L""},
    {-20, L"wxKDriveNotFoundException", L"Drive not found", L""},
    {-21, L"wxKFileNotFoundException", L"File not found", L"FileName: p"},
    {-22, L"wxKFileLoadException", L"Error loading module from file", L"FileName: p"},
    {-23, L"wxKPathTooLongException", L"Path is too long", L""},
    {-24, L"wxKSecurityException", L"Security error occured", L""},
    {-90, L"wxKExternalException", L"External error occured", L"ErrorCode: 7"},
    {-91, L"wxKWin32Exception", L"Win32 error occured", L"ErrorCode: 7"},
    {-92, L"wxKComException", L"COM error occured", L"ErrorCode: 7"},
    {-93, L"wxKClrException", L"CLR error occured", L""},
    {-94, L"wxKSysException", L"Sys error occured", L"ErrorCode: 7"},
    {-100, L"wxKParameterException", L"Invalid parameter Id", L""},
    {-101, L"wxKParameterReadOnlyException", L"Attempted to set read-only parameter", L""},
    {-50, L"wxVantorException", L"Unknown error occured", L"Code: -50"},
};

}  // namespace

// KCheck with no matching record gives the code's class with its default
// message and no parameter; the factory gives the same class with the
// extra field filled from its arguments.
TEST(WrapperExceptions, EveryCodeHasItsClassMessageAndParams) {
    for (const CodeCase &c : kCodes) {
        SCOPED_TRACE(c.code);
        // A record left by an earlier call with the same code would replace the default message,
        // so the state is cleared on each pass.
        KErrorClear();
        // Catch runs the function and hands back the thrown exception with its ownership, or an
        // empty pointer if nothing was thrown.
        Owned checked = Catch([&] { KCheck(c.code); });
        ASSERT_TRUE(checked);
        EXPECT_EQ(checked->GetCode(), c.code);
        EXPECT_EQ(ClassName(*checked), c.className);
        EXPECT_EQ(W(checked->GetMessage()), c.message);
        // With no record there is no parameter name, file name or external code to show. The code
        // itself is still known, so -50 is the one case with text here.
        if (c.code == -50)
            EXPECT_EQ(W(checked->GetParams()), L"Code: -50");
        else
            EXPECT_EQ(W(checked->GetParams()), L"");

        int dummy = 0;
        // Each call passes the same full set of arguments, and the class decides which of them it
        // shows: -10 shows p as ParamName, -21 shows it as FileName, and -90 shows the 7 as
        // ErrorCode.
        Owned made(wxKException::GetException(c.code, wxS("m"), wxS("p"), &dummy, 7));
        EXPECT_EQ(ClassName(*made), c.className);
        EXPECT_EQ(W(made->GetParams()), c.params);
        // The parameter text follows on a new line only if there is any. For -10 the result is
        // "wxKArgumentException: m", a line break, then "ParamName: p"; for -1 it is just
        // "wxKException: m".
        EXPECT_EQ(W(made->ToString()),
                  std::wstring(c.className) + L": m" + (*c.params ? std::wstring(L"\n") + c.params : L""));
    }
    int dummy = 0;
    // For -93 the external code 7 is replaced by 0, while the data pointer is kept as it was
    // given.
    Owned clr(wxKException::GetException(-93, wxS("m"), wxS("p"), &dummy, 7));
    auto *asClr = dynamic_cast<wxKClrException *>(clr.get());
    ASSERT_NE(asClr, nullptr);
    EXPECT_EQ(asClr->GetExternalCode(), 0);
    EXPECT_EQ(asClr->GetExternalData(), &dummy);
}

TEST(WrapperExceptions, HierarchyFollowsTheCodes) {
    // IsKindOf follows the base classes declared to wxWidgets, which are stated apart from the C++
    // inheritance. Both must agree for a handler to catch by base class, as with overflow under
    // arithmetic errors.
    Owned overflow(wxKException::GetException(-8, wxS(""), wxS(""), nullptr, 0));
    EXPECT_TRUE(overflow->IsKindOf(wxCLASSINFO(wxKArithmeticException)));
    Owned eos(wxKException::GetException(-15, wxS(""), wxS(""), nullptr, 0));
    EXPECT_TRUE(eos->IsKindOf(wxCLASSINFO(IO::wxKIOException)));
    Owned ro(wxKException::GetException(-101, wxS(""), wxS(""), nullptr, 0));
    EXPECT_TRUE(ro->IsKindOf(wxCLASSINFO(wxKParameterException)));
    Owned null(wxKException::GetException(-11, wxS(""), wxS(""), nullptr, 0));
    // This one checks the C++ inheritance itself, which decides what a catch clause accepts.
    EXPECT_NE(dynamic_cast<wxKArgumentException *>(null.get()), nullptr);
}

TEST(WrapperExceptions, CheckPassesResultsAndReadsTheMatchingRecord) {
    KErrorClear();
    EXPECT_EQ(KCheck(0), 0);
    // Results that are not negative pass through unchanged, so KCheck can wrap calls that return a
    // count or another value.
    EXPECT_EQ(KCheck(7), 7);

    // The record has the same code as the check below, so its message and parameter name are used
    // in place of the defaults.
    KErrorSet(-10, L"The image is wrong", L"hImage", nullptr, nullptr, 0, KFalse);
    Owned e = Catch([] { KCheck(-10); });
    ASSERT_TRUE(e);
    EXPECT_EQ(ClassName(*e), L"wxKArgumentException");
    EXPECT_EQ(W(e->GetMessage()), L"The image is wrong");
    EXPECT_EQ(W(e->GetParams()), L"ParamName: hImage");
    EXPECT_EQ(W(e->ToString()), L"wxKArgumentException: The image is wrong\nParamName: hImage");
    // The record stays; a check of another code ignores it.
    EXPECT_NE(KErrorGetLast(), nullptr);
    // The last record is still the one for -10. Its code does not match -11, so the exception gets
    // the default message and no parameter.
    Owned other = Catch([] { KCheck(-11); });
    EXPECT_EQ(W(other->GetMessage()), L"Argument is NULL");
    EXPECT_EQ(W(other->GetParams()), L"");
    KErrorClear();
}

// After a successful call, a record left behind is its warning.
TEST(WrapperExceptions, TheLastWarningIsTheMessageOfARecordLeftBehind) {
    KErrorClear();
    EXPECT_EQ(W(KGetLastWarning()), L"");
    // No call fails here: the record is set by hand, as a function that succeeds with a warning
    // would leave it.
    KErrorSet(-15, L"Premature end of JPEG file", nullptr, nullptr, nullptr, 0, KFalse);
    EXPECT_EQ(W(KGetLastWarning()), L"Premature end of JPEG file");
    EXPECT_NE(KErrorGetLast(), nullptr);  // reading it leaves it
    // A record without a message still gives a warning: the default text of its code, here -15.
    KErrorSet(-15, nullptr, nullptr, nullptr, nullptr, 0, KFalse);
    EXPECT_EQ(W(KGetLastWarning()), L"Unexpected end of stream");
    KErrorClear();
}

TEST(WrapperExceptions, RecordsWithExternalTextInnerChainsAndFrames) {
    KErrorClear();
    // The null message becomes the default one, 2 is the external code, and "open" is the external
    // text.
    KErrorSetExternal(-94, nullptr, nullptr, L"open", nullptr, 2, KFalse);
    Owned sys = Catch([] { KCheck(-94); });
    // The external text comes after the parameters and ends with a line break. Texts without it,
    // such as the -10 one in the test above, end without a break.
    EXPECT_EQ(W(sys->ToString()), L"wxKSysException: Sys error occured\nErrorCode: 2\nopen\n");

    // -93: external code 0, the record's data kept.
    int data = 0;
    // The external code 5 is lost, as in the factory, but the pointer to data must come through
    // from the record.
    KErrorSetExternal(-93, L"clr", nullptr, nullptr, &data, 5, KFalse);
    Owned clr = Catch([] { KCheck(-93); });
    auto *asClr = dynamic_cast<wxKClrException *>(clr.get());
    ASSERT_NE(asClr, nullptr);
    EXPECT_EQ(asClr->GetExternalCode(), 0);
    EXPECT_EQ(asClr->GetExternalData(), &data);
    EXPECT_EQ(W(clr->GetParams()), L"");

    // A -22 record names its file through the parameter.
    KErrorSet(-22, nullptr, L"lib.so", nullptr, nullptr, 0, KFalse);
    Owned load = Catch([] { KCheck(-22); });
    auto *asLoad = dynamic_cast<IO::wxKFileLoadException *>(load.get());
    ASSERT_NE(asLoad, nullptr);
    EXPECT_EQ(W(asLoad->GetFileName()), L"lib.so");
    EXPECT_EQ(W(load->ToString()), L"wxKFileLoadException: Error loading module from file\nFileName: lib.so");

    // An outer record over an inner one, with frames on the outer.
    KErrorSet(-13, L"bad header", nullptr, nullptr, nullptr, 0, KFalse);
    // KTrue keeps the record before it as the inner error of this one. With KFalse the -13 record
    // would be replaced and there would be no chain.
    KErrorSetExternal(-14, L"read failed", nullptr, L"read", nullptr, 0, KTrue);
    // Frames go to the newest record, so they are added after the outer error is set. They are
    // printed in the order in which they were added.
    KErrorAddCallStackFrame("Load", L"load.cpp", 12);
    // An empty file name leaves out the whole "in file:line" part, so this frame prints as "at
    // Open".
    KErrorAddCallStackFrame("Open", L"", 0);
    Owned chain = Catch([] { KCheck(-14); });
    ASSERT_TRUE(chain->GetInnerException());
    // The inner error follows the arrow on the first line. The end marker comes next, then the
    // outer record's own external text and frames.
    EXPECT_EQ(W(chain->ToString()),
              L"wxKIOException: read failed ---> wxKFormatException: bad header"
              L"\n   --- End of inner exception stack trace ---"
              L"\nread\n   at Load in load.cpp:line 12\n   at Open\n");
    KErrorClear();
}

TEST(WrapperExceptions, NonNegativeCodesAreRefused) {
    // Zero is the boundary and 1 lies beyond it: an exception must have a negative code.
    for (int code : {0, 1}) {
        // The inner exception is already allocated when the constructor refuses the code. The
        // caller has no pointer to it by then, so the refusing side has to delete it.
        Owned e = Catch([&] { wxKException ignored(code, wxS("x"), new wxKException(-1, wxS("inner"))); });
        ASSERT_TRUE(e);
        EXPECT_EQ(ClassName(*e), L"wxKArgumentOutOfRangeException");
        EXPECT_EQ(W(e->GetMessage()), L"error is greater than or equal to zero");
        EXPECT_EQ(W(e->GetParams()), L"ParamName: code");
        // GetException throws before the delete is reached. The delete is there so that an
        // exception wrongly returned would not leak as well.
        Owned factory = Catch([&] { delete wxKException::GetException(code, wxS(""), wxS(""), nullptr, 0); });
        EXPECT_EQ(factory->GetCode(), -12);
        Owned check = Catch([&] { wxKException::CheckCode(code); });
        EXPECT_EQ(check->GetCode(), -12);
    }
    // A valid code is returned as it is, so the check can stand inside an expression.
    EXPECT_EQ(wxKException::CheckCode(-3), -3);
}

TEST(WrapperExceptions, ArgumentThrowHelpers) {
    // The helper builds the message from the name by adding " is NULL" and also stores the name as
    // the parameter.
    Owned null = Catch([] { KThrowArgumentNullException(wxS("pValue")); });
    EXPECT_EQ(W(null->ToString()), L"wxKArgumentNullException: pValue is NULL\nParamName: pValue");
    // An empty parameter name leaves out the ParamName line. The inner exception is handed over
    // and is deleted with the outer one.
    Owned arg = Catch([] { KThrowArgumentException(wxS("bad"), wxS(""), new wxKException(-1, wxS("why"))); });
    EXPECT_EQ(W(arg->ToString()),
              L"wxKArgumentException: bad ---> wxKException: why\n   --- End of inner exception stack trace ---");
}

// A thrown exception is deleted, with its chain, on every boundary that runs
// through KRunCatching: a thread entry and a plain call (the sanitizer build
// reports a leak otherwise).
TEST(WrapperExceptions, BoundariesDeleteWhatTheyCatch) {
    std::wstring seen;
    // The handler copies the text out, because the exception is deleted once it returns. The
    // result is false when something was caught.
    bool completed = KRunCatching([] { KThrowArgumentException(wxS("a"), wxS("b"), new wxKException(-1, wxS("c"))); },
                                  [&](const wxKException &e) { seen = W(e.ToString()); });
    EXPECT_FALSE(completed);
    // Looks for the start of the text only, since the inner exception and the parameter name
    // follow it.
    EXPECT_NE(seen.find(L"wxKArgumentException: a"), std::wstring::npos);

    std::wstring threadSeen;
    // The catching has to happen inside the thread function: an exception that leaves it ends the
    // program through std::terminate.
    std::thread worker([&] {
        KRunCatching([] { KCheck(-7); }, [&](const wxKException &e) { threadSeen = W(e.GetMessage()); });
    });
    // The thread writes threadSeen, so it may be read only after the join.
    worker.join();
    EXPECT_EQ(threadSeen, L"Attempted to execute operation that is not valid for the object");
    // With nothing thrown the result is true and the handler is not called.
    EXPECT_TRUE(KRunCatching([] {}, [](const wxKException &) {}));

    // Event dispatch: a bound handler that throws.
    wxEvtHandler handler;
    int shown = 0;
    // KCatching returns a callable that Bind accepts as a handler, and it catches what the inner
    // function throws. The comparison adds 1 for the expected code and 0 for another, so shown
    // also counts the calls.
    handler.Bind(wxEVT_THREAD, KCatching([](wxThreadEvent &) { KCheck(-4); },
                                         [&](const wxKException &e) { shown += e.GetCode() == -4; }));
    wxThreadEvent event(wxEVT_THREAD);
    // The event counts as handled although its handler threw, and the exception does not get out
    // of ProcessEvent.
    EXPECT_TRUE(handler.ProcessEvent(event));
    EXPECT_EQ(shown, 1);
}
