// Real values to pixel bytes, as every face filter and measure forms them,
// and the working images of the face extraction.
#ifndef K_FACE_PIXELS_HPP
#define K_FACE_PIXELS_HPP

#include "KImage.h"
#include "KObject.h"
#include "KTypes.h"

namespace Vantor::Internal {

// Rounded half away from zero (x + 0.5 truncated for x >= 0, x - 0.5
// truncated below), then clamped to 0 .. 255; NaN gives 0.
inline KByte FaceRoundClampByte(double x) {
    if (!(x > -0.5)) return 0;
    if (x >= 254.5) return 255;
    return static_cast<KByte>(static_cast<int>(x + 0.5));
}

// An image object owned by one call and freed when it goes out of scope.
class FaceOwnedImage {
public:
    FaceOwnedImage() = default;
    FaceOwnedImage(const FaceOwnedImage &) = delete;
    FaceOwnedImage &operator=(const FaceOwnedImage &) = delete;
    ~FaceOwnedImage() { KObjectFree(handle_); }
    HKImage *Out() { return &handle_; }
    KImage *Get() const { return reinterpret_cast<KImage *>(handle_); }
    void Reset() {
        KObjectFree(handle_);
        handle_ = nullptr;
    }
    // Takes over another call-owned image, freeing the one held before.
    void Take(FaceOwnedImage &other) {
        if (&other == this) return;
        Reset();
        handle_ = other.handle_;
        other.handle_ = nullptr;
    }

private:
    HKImage handle_ = nullptr;
};

// A new 8-bit grey image of the given size whose row stride is its width.
inline KResult FaceCreateGrayImage(KUInt32 width, KUInt32 height, FaceOwnedImage &image) {
    image.Reset();
    return KImageCreate(0x301001, width, height, width, 0.0f, 0.0f, image.Out());
}

}  // namespace Vantor::Internal

#endif
