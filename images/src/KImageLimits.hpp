// Error messages for the limits the image readers and image creation add of
// their own: each names the reason and the numbers, so that a user learns
// what is wrong with a file ("Image of 20000 x 20000 pixels exceeds the limit
// of 268435456 pixels"), while the result code stays the one the caller
// checks.
#ifndef K_IMAGES_IMAGE_LIMITS_HPP
#define K_IMAGES_IMAGE_LIMITS_HPP

#include <cstdarg>
#include <cstdint>
#include <cwchar>

#include "internal/KCheck.hpp"

namespace Vantor::Internal {

// Records `code` with a message formatted as by swprintf (at most 255
// characters); a format that fails leaves the code's default message.
inline KResult KSetErrorf(KResult code, const wchar_t *format, ...) {
    wchar_t message[256];
    va_list arguments;
    va_start(arguments, format);
    const int written = std::vswprintf(message, sizeof message / sizeof message[0], format, arguments);
    va_end(arguments);
    return KSetError(code, written < 0 ? nullptr : message);
}

// An image of width x height pixels above a reader's pixel limit.
inline KResult KSetPixelLimitError(KResult code, uint64_t width, uint64_t height, uint64_t limit) {
    return KSetErrorf(code, L"Image of %llu x %llu pixels exceeds the limit of %llu pixels",
                      static_cast<unsigned long long>(width), static_cast<unsigned long long>(height),
                      static_cast<unsigned long long>(limit));
}

// The same for a limit on samples (pixels times components); with one
// component, samples are pixels.
inline KResult KSetSampleLimitError(KResult code, uint64_t width, uint64_t height, uint64_t components,
                                    uint64_t limit) {
    if (components == 1) return KSetPixelLimitError(code, width, height, limit);
    return KSetErrorf(code, L"Image of %llu x %llu pixels and %llu components exceeds the limit of %llu samples",
                      static_cast<unsigned long long>(width), static_cast<unsigned long long>(height),
                      static_cast<unsigned long long>(components), static_cast<unsigned long long>(limit));
}

}  // namespace Vantor::Internal

#endif
