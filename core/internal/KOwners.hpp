// Owners for the length of one call, so that every way out of a function
// frees what it made: an object handle (freed with KObjectFree) and a block
// from KAlloc or KCAlloc (freed with KFree). Out() hands the empty owner's
// slot to a creating call; Release() hands the contents on and empties it.
#ifndef K_INTERNAL_OWNERS_HPP
#define K_INTERNAL_OWNERS_HPP
#ifndef K_LIBRARY_INTERNALS
#error "Core internal headers serve the libraries and their tests, not public users"
#endif

#include "../KMemory.h"
#include "../KObject.h"

namespace Vantor::Internal {

class KObjectOwner {
public:
    KObjectOwner() = default;
    KObjectOwner(const KObjectOwner &) = delete;
    KObjectOwner &operator=(const KObjectOwner &) = delete;
    ~KObjectOwner() { KObjectFree(handle_); }

    HKObject Get() const { return handle_; }
    HKObject *Out() { return &handle_; }
    HKObject Release() {
        HKObject handle = handle_;
        handle_ = nullptr;
        return handle;
    }

private:
    HKObject handle_ = nullptr;
};

class KBlockOwner {
public:
    KBlockOwner() = default;
    KBlockOwner(const KBlockOwner &) = delete;
    KBlockOwner &operator=(const KBlockOwner &) = delete;
    ~KBlockOwner() { KFree(block_); }

    void *Get() const { return block_; }
    template <typename T>
    T *As() const {
        return static_cast<T *>(block_);
    }
    void **Out() { return &block_; }
    void *Release() {
        void *block = block_;
        block_ = nullptr;
        return block;
    }

private:
    void *block_ = nullptr;
};

}  // namespace Vantor::Internal

#endif
