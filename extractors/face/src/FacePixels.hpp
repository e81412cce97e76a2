// Real values to pixel bytes, as every face filter and measure forms them.
#ifndef K_FACE_PIXELS_HPP
#define K_FACE_PIXELS_HPP

#include "KTypes.h"

namespace Vantor::Internal {

// Rounded half away from zero (x + 0.5 truncated for x >= 0, x - 0.5
// truncated below), then clamped to 0 .. 255; NaN gives 0.
inline KByte FaceRoundClampByte(double x) {
    if (!(x > -0.5)) return 0;
    if (x >= 254.5) return 255;
    return static_cast<KByte>(static_cast<int>(x + 0.5));
}

}  // namespace Vantor::Internal

#endif
