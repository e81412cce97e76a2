// The static format records of the registry and helpers shared by the image
// format, image file, BMP and TIFF sources and the codec records.
//
// Every record is a plain static object whose initialiser is a constant
// expression (addresses of functions and of the type record), so it exists
// before any code runs: nothing is registered at start-up. A codec source
// (images/codecs/src/K<Name>Format.cpp) defines its record under the name
// declared here and the public getter that hands it out.
#ifndef K_IMAGES_IMAGE_FORMAT_INTERNAL_HPP
#define K_IMAGES_IMAGE_FORMAT_INTERNAL_HPP

#include "KImageFormat.h"
#include "internal/KCheck.hpp"

namespace Vantor::Internal {

extern KImageFormat g_bmpFormat;
extern KImageFormat g_tiffFormat;
extern KImageFormat g_jpegFormat;
extern KImageFormat g_pngFormat;
extern KImageFormat g_wsqFormat;
extern KImageFormat g_iheadFormat;
extern KImageFormat g_jpeg2000Format;

// The header of a static format record: its own type record and, as owner,
// itself.
#define K_IMAGE_FORMAT_HEADER(record) \
    { &::Vantor::Internal::g_imageFormatType, &(record).Header }

extern const KType g_imageFormatType;

inline KImageFormat *KImageFormatCast(HKImageFormat handle) { return reinterpret_cast<KImageFormat *>(handle); }
inline HKImageFormat KImageFormatHandle(KImageFormat *format) { return reinterpret_cast<HKImageFormat>(format); }

// The getter body shared by every format record: null out gives -11 with the
// default message (dropped silently before KCoreStart), else the record.
inline KResult KImageFormatGetRecord(KImageFormat &record, HKImageFormat *pValue) {
    if (!pValue) return KSetError(KE_ArgumentNull);
    *pValue = KImageFormatHandle(&record);
    return 0;
}

// Returns a called function's failure after adding a nameless call-stack
// frame (which the error record ignores, as frames need a function name).
inline KResult KFormatPass(KResult result) {
    if (result < 0) KErrorAddCallStackFrame(nullptr, nullptr, 0);
    return result;
}

// Returns from the calling function with a failed call's code, passed on
// through KFormatPass. For the long readers and writers of the formats.
#define K_TRY(expression)                                    \
    do {                                                     \
        if (KResult k_try_r = (expression); k_try_r < 0)     \
            return ::Vantor::Internal::KFormatPass(k_try_r); \
    } while (0)

}  // namespace Vantor::Internal

#endif
