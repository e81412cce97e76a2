// The class information of every wrapper and exception class, the native
// type of every wrapper class and the image-format Initializer, in one
// translation unit so that their order of construction is fixed: exceptions
// first, then objects, records, the image formats, images, extractors and
// matchers. The native types are function-local statics filled on first use
// from the libraries' type getters, which work before the Core starts.
#include "KEExtractor.h"
#include "KEMatcher.h"
#include "KERecord.h"
#include "KFExtractor.h"
#include "KFMatcher.h"
#include "KLExtractor.h"
#include "KMatcher.h"
#include "KfsMatcher.h"
#include "KFRecord.h"
#include "KLMatcher.h"
#include "KLRecord.h"
#include "KMultiTemplate.h"
#include "KTemplateObjects.h"
#include "KesMatcher.h"
#include "KlsMatcher.h"
#include "wxKBiometrics.h"
#include "wxKException.h"
#include "wxKImages.h"
#include "wxKObject.h"

// The class information of `name` and its native type from `getter`.
#define WX_K_IMPLEMENT_WRAPPER(name, base, getter)                                                \
    wxIMPLEMENT_ABSTRACT_CLASS(name, base)                                                        \
    const ::Vantor::wxKNativeType &name::NativeType() {                                           \
        static const ::Vantor::wxKNativeType type{getter()};                                      \
        return type;                                                                              \
    }

namespace Vantor {

// The macro defines the static wxClassInfo and the GetClassInfo override of a class; the abstract
// form registers no creation function, so wxWidgets cannot create these classes by name. The
// second argument has to match the C++ base of the class declaration, because IsKindOf and
// wxDynamicCast walk this chain and not the C++ inheritance.
wxIMPLEMENT_ABSTRACT_CLASS(wxKException, wxObject)

WX_K_IMPLEMENT_WRAPPER(wxKObject, wxObject, KObjectTypeOf)
wxIMPLEMENT_ABSTRACT_CLASS(wxKDummyObject, wxKObject)

wxIMPLEMENT_ABSTRACT_CLASS(wxKCoreException, wxKException)
wxIMPLEMENT_ABSTRACT_CLASS(wxKNullReferenceException, wxKCoreException)
wxIMPLEMENT_ABSTRACT_CLASS(wxKOutOfMemoryException, wxKCoreException)
wxIMPLEMENT_ABSTRACT_CLASS(wxKNotImplementedException, wxKCoreException)
wxIMPLEMENT_ABSTRACT_CLASS(wxKNotSupportedException, wxKCoreException)
wxIMPLEMENT_ABSTRACT_CLASS(wxKInvalidOperationException, wxKCoreException)
wxIMPLEMENT_ABSTRACT_CLASS(wxKArithmeticException, wxKCoreException)
wxIMPLEMENT_ABSTRACT_CLASS(wxKOverflowException, wxKArithmeticException)
wxIMPLEMENT_ABSTRACT_CLASS(wxKIndexOutOfRangeException, wxKCoreException)
wxIMPLEMENT_ABSTRACT_CLASS(wxKArgumentException, wxKCoreException)
wxIMPLEMENT_ABSTRACT_CLASS(wxKArgumentNullException, wxKArgumentException)
wxIMPLEMENT_ABSTRACT_CLASS(wxKArgumentOutOfRangeException, wxKArgumentException)
wxIMPLEMENT_ABSTRACT_CLASS(wxKFormatException, wxKCoreException)
wxIMPLEMENT_ABSTRACT_CLASS(wxKInvalidEnumArgumentException, wxKArgumentException)
wxIMPLEMENT_ABSTRACT_CLASS(wxKInvalidCastException, wxKCoreException)
wxIMPLEMENT_ABSTRACT_CLASS(wxKExternalException, wxKCoreException)
wxIMPLEMENT_ABSTRACT_CLASS(wxKWin32Exception, wxKExternalException)
wxIMPLEMENT_ABSTRACT_CLASS(wxKComException, wxKExternalException)
wxIMPLEMENT_ABSTRACT_CLASS(wxKClrException, wxKExternalException)
wxIMPLEMENT_ABSTRACT_CLASS(wxKSysException, wxKExternalException)
wxIMPLEMENT_ABSTRACT_CLASS(wxKParameterException, wxKCoreException)
wxIMPLEMENT_ABSTRACT_CLASS(wxKParameterReadOnlyException, wxKParameterException)
wxIMPLEMENT_ABSTRACT_CLASS(wxVantorException, wxKCoreException)

namespace IO {
// The class information holds the bare name without its namespace, and wxKException::ToString
// prints that name, so names have to stay distinct across the namespaces. A
// wxKFileNotFoundException answers IsKindOf for wxKIOException, wxKCoreException and wxKException
// in turn, which lets a handler test for the whole group.
wxIMPLEMENT_ABSTRACT_CLASS(wxKIOException, wxKCoreException)
wxIMPLEMENT_ABSTRACT_CLASS(wxKEndOfStreamException, wxKIOException)
wxIMPLEMENT_ABSTRACT_CLASS(wxKDirectoryNotFoundException, wxKIOException)
wxIMPLEMENT_ABSTRACT_CLASS(wxKDriveNotFoundException, wxKIOException)
wxIMPLEMENT_ABSTRACT_CLASS(wxKFileNotFoundException, wxKIOException)
wxIMPLEMENT_ABSTRACT_CLASS(wxKFileLoadException, wxKIOException)
wxIMPLEMENT_ABSTRACT_CLASS(wxKPathTooLongException, wxKIOException)
}  // namespace IO

namespace Security {
// This class hangs directly under wxKCoreException, so a handler that tests for wxKIOException
// does not see security errors.
wxIMPLEMENT_ABSTRACT_CLASS(wxKSecurityException, wxKCoreException)
}  // namespace Security

namespace Biometrics {
// Besides the class information, each of these lines defines NativeType(), whose local static is
// filled once, on the first call, and kept until exit. The wxKObject constructor skips its
// instance check and its owner lookup when it is given a null type, so these checks depend on the
// getter giving a real one.
WX_K_IMPLEMENT_WRAPPER(wxKFRecord, wxKObject, KFRecordTypeOf)
WX_K_IMPLEMENT_WRAPPER(wxKLRecord, wxKObject, KLRecordTypeOf)
WX_K_IMPLEMENT_WRAPPER(wxKERecord, wxKObject, KERecordTypeOf)
WX_K_IMPLEMENT_WRAPPER(wxKETemplate, wxKObject, KETemplateTypeOf)
WX_K_IMPLEMENT_WRAPPER(wxKFTemplate, wxKObject, KFTemplateTypeOf)
WX_K_IMPLEMENT_WRAPPER(wxKLTemplate, wxKObject, KLTemplateTypeOf)
WX_K_IMPLEMENT_WRAPPER(wxKTemplate, wxKObject, KTemplateTypeOf)
}  // namespace Biometrics

namespace Images {

// Built here, before the image classes' information, and destroyed at exit.
const wxKImageFormat::Initializer g_imageFormatInitializer;

// The Initializer above has already made its wxKImageFormat wrappers when this class information
// is constructed. That works because GetClassInfo only hands out an address. At exit the order is
// reversed: the image class information goes first, then the formats, while the information of
// wxKObject and wxKDummyObject, which the wrapper destructor compares against, still exists.
WX_K_IMPLEMENT_WRAPPER(wxKImageFormat, wxKObject, KImageFormatTypeOf)
WX_K_IMPLEMENT_WRAPPER(wxKImage, wxKObject, KImageTypeOf)
WX_K_IMPLEMENT_WRAPPER(wxKImageFile, wxKObject, KImageFileTypeOf)
WX_K_IMPLEMENT_WRAPPER(wxKMonochromeImage, wxKImage, KMonochromeImageTypeOf)
WX_K_IMPLEMENT_WRAPPER(wxKGrayscaleImage, wxKImage, KGrayscaleImageTypeOf)
WX_K_IMPLEMENT_WRAPPER(wxKRgbImage, wxKImage, KRgbImageTypeOf)
}  // namespace Images

namespace Biometrics {
// Every extractor and matcher here has wxKObject itself as its base, so they are unrelated at run
// time: wxDynamicCast from a wxKfsMatcher to wxKFMatcher gives null. Only wxKObject can serve as
// their common type.
WX_K_IMPLEMENT_WRAPPER(wxKEExtractor, wxKObject, KEExtractorTypeOf)
WX_K_IMPLEMENT_WRAPPER(wxKFExtractor, wxKObject, KFExtractorTypeOf)
WX_K_IMPLEMENT_WRAPPER(wxKLExtractor, wxKObject, KLExtractorTypeOf)
WX_K_IMPLEMENT_WRAPPER(wxKEMatcher, wxKObject, KEMatcherTypeOf)
WX_K_IMPLEMENT_WRAPPER(wxKesMatcher, wxKObject, KesMatcherTypeOf)
WX_K_IMPLEMENT_WRAPPER(wxKLMatcher, wxKObject, KLMatcherTypeOf)
WX_K_IMPLEMENT_WRAPPER(wxKlsMatcher, wxKObject, KlsMatcherTypeOf)
WX_K_IMPLEMENT_WRAPPER(wxKFMatcher, wxKObject, KFMatcherTypeOf)
WX_K_IMPLEMENT_WRAPPER(wxKfsMatcher, wxKObject, KfsMatcherTypeOf)
WX_K_IMPLEMENT_WRAPPER(wxKMatcher, wxKObject, KMatcherTypeOf)
}  // namespace Biometrics

}  // namespace Vantor
