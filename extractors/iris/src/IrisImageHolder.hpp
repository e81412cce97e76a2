// An image object owned by a scope of the eye engine: freed when the holder
// goes out of scope.
#ifndef K_IRIS_IMAGE_HOLDER_HPP
#define K_IRIS_IMAGE_HOLDER_HPP

#include "KImage.h"
#include "IrisEngine.hpp"

namespace Vantor::Internal::Iris {

class IrisImageHolder {
public:
    IrisImageHolder() = default;
    IrisImageHolder(const IrisImageHolder &) = delete;
    IrisImageHolder &operator=(const IrisImageHolder &) = delete;
    ~IrisImageHolder() { KObjectFree(image_); }

    // Replaces the held image by a clone of `source`. Returns 0 or the
    // clone's code (passed on with a call-stack frame).
    KResult Clone(HKObject source) {
        Reset();
        const KResult result = KImageClone(source, &image_);
        if (K_FAILED(result)) {
            image_ = nullptr;
            return IrisPassOn(result);
        }
        return 0;
    }
    // Replaces the held image by a new 8-bit grayscale one of the given size
    // (stride = width, resolutions 0; pixels not initialised).
    KResult Create(KUInt32 width, KUInt32 height) {
        Reset();
        const KResult result = KImageCreate(K_PIXEL_FORMAT_GRAYSCALE, width, height, width, 0.0f, 0.0f, &image_);
        if (K_FAILED(result)) {
            image_ = nullptr;
            return IrisPassOn(result);
        }
        return 0;
    }
    void Reset() {
        KObjectFree(image_);
        image_ = nullptr;
    }
    HKObject Get() const { return image_; }

private:
    HKObject image_ = nullptr;
};

}  // namespace Vantor::Internal::Iris

#endif
