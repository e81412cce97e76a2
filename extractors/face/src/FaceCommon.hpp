// Error plumbing and small helpers shared by the face detector's sources.
#ifndef K_FACE_COMMON_HPP
#define K_FACE_COMMON_HPP

#include "KError.h"
#include "KMemory.h"
#include "internal/KCheck.hpp"

#include <cstdint>
#include <limits>

namespace Vantor::Internal {

// Passes on the code of a failed callee, adding a call-stack frame.
inline KResult FacePassOn(KResult code) {
    KErrorAddCallStackFrame(nullptr, nullptr, 0);
    return code;
}

// Records `code` with its default message and no parameter name.
inline KResult FaceRecordCode(KResult code) {
    KErrorSet(code, nullptr, nullptr, nullptr, nullptr, 0, KFalse);
    return code;
}

// Byte size of `count` elements of `size` bytes, or false when it does not
// fit the 32-bit block size of the Core memory functions.
inline bool FaceBlockSize(std::uint64_t count, std::uint64_t size, KSizeType *pBytes) {
    if (size != 0 && count > std::numeric_limits<KSizeType>::max() / size) return false;
    *pBytes = static_cast<KSizeType>(count * size);
    return true;
}

// A block from KAlloc / KCAlloc freed when it goes out of scope. Sizes that do
// not fit 32 bits give -4; a failure adds a call-stack frame.
template <typename T>
class FaceBlock {
public:
    FaceBlock() = default;
    FaceBlock(const FaceBlock &) = delete;
    FaceBlock &operator=(const FaceBlock &) = delete;
    ~FaceBlock() { KFree(data_); }

    KResult Allocate(std::uint64_t count, bool zeroed) {
        KFree(data_);
        data_ = nullptr;
        KSizeType bytes = 0;
        if (!FaceBlockSize(count, sizeof(T), &bytes)) return FacePassOn(FaceRecordCode(KE_OutOfMemory));
        void *block = nullptr;
        KResult result = zeroed ? KCAlloc(bytes, &block) : KAlloc(bytes, &block);
        if (result < 0) return FacePassOn(result);
        data_ = static_cast<T *>(block);
        return 0;
    }
    T *Get() const { return data_; }
    T &operator[](std::size_t i) const { return data_[i]; }
    T *Release() {
        T *data = data_;
        data_ = nullptr;
        return data;
    }

private:
    T *data_ = nullptr;
};

}  // namespace Vantor::Internal

#endif
