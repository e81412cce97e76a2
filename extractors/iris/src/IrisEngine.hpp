// Shared plumbing of the eye engine: scratch buffers on the library's memory
// functions, access to 8-bit image pixels and the engine's error conventions.
//
// Error conventions of the engine's internal operations:
//  - argument failures record only a code (the Core's default message
//    applies) through IrisRecordCode;
//  - a failed allocation or image call passes the callee's code on after
//    adding a (nameless) call-stack frame, through IrisPassOn.
#ifndef K_IRIS_ENGINE_HPP
#define K_IRIS_ENGINE_HPP

#include "KError.h"
#include "KImage.h"
#include "KMemory.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>

namespace Vantor::Internal::Iris {

// Records `code` with its default message and no parameter name.
// std::round (halves away from zero) without a library call: the value
// less its truncation is exact, and so is adding one to a whole number below
// 2^52. Larger values, infinities and NaN are returned as they are (as
// std::round does; only the sign of a zero result may differ).
inline double IrisRound(double v) {
    if (!(std::fabs(v) < 4503599627370496.0)) return v;
    const double whole = double(static_cast<long long>(v));
    const double rest = v - whole;
    if (rest >= 0.5) return whole + 1.0;
    if (rest <= -0.5) return whole - 1.0;
    return whole;
}

inline KResult IrisRecordCode(KResult code) {
    KErrorSet(code, nullptr, nullptr, nullptr, nullptr, 0, KFalse);
    return code;
}

// Passes on the code of a failed callee, adding a call-stack frame.
inline KResult IrisPassOn(KResult code) {
    KErrorAddCallStackFrame(nullptr, nullptr, 0);
    return code;
}

// A scratch array of T on KAlloc / KCAlloc, freed when it goes out of scope.
// The byte size is checked against the 32-bit size type before allocating.
template <typename T>
class IrisBuffer {
public:
    IrisBuffer() = default;
    IrisBuffer(const IrisBuffer &) = delete;
    IrisBuffer &operator=(const IrisBuffer &) = delete;
    ~IrisBuffer() { KFree(data_); }

    // Allocates `count` elements (uninitialised, or zeroed). Returns 0, -8
    // when the byte size does not fit in 32 bits, or the allocator's code;
    // a failure adds a call-stack frame. Any previous block is freed first.
    KResult Allocate(std::size_t count, bool zeroed = false) {
        KFree(data_);
        data_ = nullptr;
        count_ = 0;
        if (count > std::numeric_limits<KSizeType>::max() / sizeof(T))
            return IrisPassOn(IrisRecordCode(KE_Overflow));
        void *block = nullptr;
        const KSizeType bytes = KSizeType(count * sizeof(T));
        const KResult result = zeroed ? KCAlloc(bytes, &block) : KAlloc(bytes, &block);
        if (K_FAILED(result)) return IrisPassOn(result);
        data_ = static_cast<T *>(block);
        count_ = count;
        return 0;
    }
    KResult AllocateZeroed(std::size_t count) { return Allocate(count, true); }

    T *Get() { return data_; }
    const T *Get() const { return data_; }
    std::size_t Count() const { return count_; }
    T &operator[](std::size_t i) { return data_[i]; }
    const T &operator[](std::size_t i) const { return data_[i]; }

private:
    T *data_ = nullptr;
    std::size_t count_ = 0;
};

// The element count w * h of a map; false when it exceeds the 32-bit size
// type (such a map could never be allocated).
inline bool IrisMapCount(KUInt32 width, KUInt32 height, std::size_t *count) {
    const std::uint64_t n = std::uint64_t(width) * height;
    if (n > std::numeric_limits<KSizeType>::max()) return false;
    *count = std::size_t(n);
    return true;
}

// The pixels of an 8-bit image: rows of Stride bytes, the first row first.
struct IrisPixels {
    KUInt32 Width = 0;
    KUInt32 Height = 0;
    KUInt32 Stride = 0;
    KByte *Data = nullptr;

    KByte *Row(KUInt32 y) const { return Data + std::size_t(y) * Stride; }
    KByte &At(KUInt32 x, KUInt32 y) const { return Data[std::size_t(y) * Stride + x]; }
};

// Reads size, stride and pixel memory of an image through the Images
// library's getters. Returns 0 or the failing getter's code (passed on with a
// call-stack frame). The engine treats each byte of a row as one pixel, so
// the image must be 8-bit grayscale (the extractor's entry points check it).
inline KResult IrisGetPixels(HKObject image, IrisPixels *pixels) {
    IrisPixels p;
    void *data = nullptr;
    KResult result = KImageGetWidth(image, &p.Width);
    if (K_SUCCEEDED(result)) result = KImageGetHeight(image, &p.Height);
    if (K_SUCCEEDED(result)) result = KImageGetStride(image, &p.Stride);
    if (K_SUCCEEDED(result)) result = KImageGetPixels(image, &data);
    if (K_FAILED(result)) return IrisPassOn(result);
    p.Data = static_cast<KByte *>(data);
    *pixels = p;
    return 0;
}

// The first x in [x, end) with row[x] != 0, or end: whole 8-byte words of
// zeros are passed over at once (edge maps are mostly empty).
inline long IrisNextSet(const KByte *row, long x, long end) {
    while (x < end) {
        if (x + 8 <= end) {
            std::uint64_t word;
            std::memcpy(&word, row + x, sizeof word);
            if (word == 0) {
                x += 8;
                continue;
            }
        }
        if (row[x]) return x;
        ++x;
    }
    return end;
}

}  // namespace Vantor::Internal::Iris

#endif
