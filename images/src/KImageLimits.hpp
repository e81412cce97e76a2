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

// The readers' rule against files that cost more than their data: an image
// may hold at most `perByte` output samples per byte of its entropy-coded data
// (padding, comments and bytes several strips, tiles or pages share count
// once), each format's `perByte` measured on the most compressible genuine
// files (images/LIMITS.md), and any file may hold up to kFreeSamples
// samples whatever its bytes, so small blank images always load. The floor is per file, not per page: a reader of many pages spends
// one budget. 4 M samples (a 2048 x 2048 gray or 1182 x 1182 RGB image) cost
// under 40 ms and 16 MB of 32-bit samples in the costliest of our readers, so
// a hand-made file gains nothing from the floor.
constexpr uint64_t kFreeSamples = uint64_t(1) << 22;

// `perByte` for each of `codedBytes`, or `floor` where that is more (saturating).
inline uint64_t KAllowedForCodedBytes(uint64_t codedBytes, uint64_t perByte, uint64_t floor = kFreeSamples) {
    const uint64_t allowed = perByte != 0 && codedBytes > UINT64_MAX / perByte ? UINT64_MAX : codedBytes * perByte;
    return allowed > floor ? allowed : floor;
}

// `value` with its thousands grouped by commas ("4,194,304").
inline void KFormatGrouped(uint64_t value, wchar_t (&text)[32]) {
    wchar_t digits[32];
    int count = 0;
    do {
        digits[count++] = static_cast<wchar_t>(L'0' + value % 10);
        value /= 10;
    } while (value != 0);
    int out = 0;
    for (int i = count - 1; i >= 0; --i) {
        text[out++] = digits[i];
        if (i != 0 && i % 3 == 0) text[out++] = L',';
    }
    text[out] = L'\0';
}

// 0 when `needed` units (samples, strips, code-blocks...) are at most
// `allowed`; otherwise records `code` with a message naming the rule and its
// numbers: "<subject> needs 4,294,901,760 samples; at most 4,194,304 for its
// 5 bytes of coded data". `subject` is the reader's description of the file;
// `ofWhat` follows the bytes (a budget of the whole file's bytes gives "").
inline KResult KCheckBudget(KResult code, const wchar_t *subject, const wchar_t *unit, uint64_t needed,
                            uint64_t allowed, uint64_t codedBytes, const wchar_t *ofWhat = L" of coded data") {
    if (needed <= allowed) return 0;
    wchar_t neededText[32], allowedText[32], bytesText[32];
    KFormatGrouped(needed, neededText);
    KFormatGrouped(allowed, allowedText);
    KFormatGrouped(codedBytes, bytesText);
    return KSetErrorf(code, L"%ls needs %ls %ls; at most %ls for its %ls %ls%ls", subject, neededText, unit,
                      allowedText, bytesText, codedBytes == 1 ? L"byte" : L"bytes", ofWhat);
}

// The same with the allowance of `codedBytes` bytes at `perByte` a byte and
// `floor` free.
inline KResult KCheckCodedDataBudget(KResult code, const wchar_t *subject, const wchar_t *unit, uint64_t needed,
                                     uint64_t codedBytes, uint64_t perByte, uint64_t floor = kFreeSamples) {
    return KCheckBudget(code, subject, unit, needed, KAllowedForCodedBytes(codedBytes, perByte, floor), codedBytes);
}

}  // namespace Vantor::Internal

#endif
