// Entries of a format record whose codec is not part of this build: every
// entry clears the previous error and fails with -6 (not supported); a null
// image still gives -11 first.
#ifndef K_CODECS_UNSUPPORTED_CODEC_HPP
#define K_CODECS_UNSUPPORTED_CODEC_HPP

#include "KImageCodecs.h"

namespace Vantor::Internal {

KResult KUnsupportedCodecLoad(HKStream hStream, void *state, HKImage *pHImage);
KResult KUnsupportedCodecCanSave(HKImage hImage, const KWChar *szExtension, KBool *pValue);
KResult KUnsupportedCodecSave(HKImage hImage, const KWChar *szExtension, HKStream hStream);

}  // namespace Vantor::Internal

#endif
