// Typed two-dimensional arrays: one generic implementation, instantiated for
// the eight element types and their 64 ordered pairs.
#include "KLArray2D.hpp"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

#include "internal/KHeap.hpp"

namespace Vantor::Internal {

namespace {

// The element count of a width x height array of elements of `size` bytes,
// or -1 when the shape is negative or its byte size leaves the signed 32-bit
// range. Formed in 64 bits.
KInt64 CheckedCount(KInt32 width, KInt32 height, std::size_t size) {
    if (width < 0 || height < 0) return -1;
    const KInt64 count = KInt64(width) * KInt64(height);
    if (count * KInt64(size) > std::numeric_limits<KInt32>::max()) return -1;
    return count;
}

// The number of elements the loops may visit: 0 for a negative shape.
KInt64 VisitCount(KInt32 width, KInt32 height) {
    if (width <= 0 || height <= 0) return 0;
    return KInt64(width) * KInt64(height);
}

// Blocks of zero bytes are asked for as one byte, so that a granted empty
// block is told apart from a refusal on every platform.
void *HeapMalloc(KInt64 bytes) { return KHeapAlloc(std::size_t(bytes > 0 ? bytes : 1)); }

void *HeapCalloc(KInt64 count, std::size_t size) {
    return count > 0 ? KHeapCAlloc(std::size_t(count), size) : KHeapCAlloc(1, 1);
}

void *HeapRealloc(void *block, KInt64 bytes) { return KHeapReAlloc(block, std::size_t(bytes > 0 ? bytes : 1)); }

// Truncation toward zero to a signed 32-bit value; values beyond the range
// count as its nearest end and NaN as 0, so no conversion is undefined.
template <typename F>
KInt32 TruncateToInt32(F value) {
    if (std::isnan(value)) return 0;
    if (value >= F(2147483648.0)) return std::numeric_limits<KInt32>::max();
    if (value <= F(-2147483648.0)) return std::numeric_limits<KInt32>::min();
    return KInt32(value);
}

// Truncation toward zero after clamping to 0 .. 4294967295; NaN gives 0.
template <typename F>
KUInt32 TruncateToUInt32(F value) {
    if (!(value > F(0))) return 0;
    if (value >= F(4294967296.0)) return std::numeric_limits<KUInt32>::max();
    return KUInt32(value);
}

}  // namespace

template <typename D, typename S>
D Array2DConvertElement(S value) {
    static_assert(kIsArray2DElement<D> && kIsArray2DElement<S>, "not an array element type");
    if constexpr (std::is_integral_v<S> || std::is_floating_point_v<D>) {
        // Integer to integer: the source is sign- or zero-extended by its own
        // signedness and the low bits of the destination's size are kept
        // (modular, as the language defines it). Integer to floating point:
        // the nearest value. Floating point to floating point: exact or
        // rounded to nearest.
        return static_cast<D>(value);
    } else if constexpr (std::is_same_v<D, KUInt32>) {
        return TruncateToUInt32(value);
    } else {
        return static_cast<D>(TruncateToInt32(value));
    }
}

template <typename T>
void Array2DFill(Array2D<T> array, T value) {
    static_assert(kIsArray2DElement<T>, "not an array element type");
    if (!array.data) return;
    const KInt64 count = VisitCount(array.width, array.height);
    for (KInt64 i = 0; i < count; ++i) array.data[i] = value;
}

template <typename T>
Array2D<T> Array2DAlloc(KInt32 width, KInt32 height) {
    static_assert(kIsArray2DElement<T>, "not an array element type");
    const KInt64 count = CheckedCount(width, height, sizeof(T));
    if (count < 0) return Array2D<T>{0, 0, nullptr};
    T *block = static_cast<T *>(HeapMalloc(count * KInt64(sizeof(T))));
    if (!block) return Array2D<T>{0, 0, nullptr};
    return Array2D<T>{width, height, block};
}

template <typename T>
Array2D<T> Array2DAllocZeroed(KInt32 width, KInt32 height) {
    static_assert(kIsArray2DElement<T>, "not an array element type");
    const KInt64 count = CheckedCount(width, height, sizeof(T));
    if (count < 0) return Array2D<T>{0, 0, nullptr};
    T *block = static_cast<T *>(HeapCalloc(count, sizeof(T)));
    if (!block) return Array2D<T>{0, 0, nullptr};
    return Array2D<T>{width, height, block};
}

template <typename T>
void Array2DFree(Array2D<T> array) {
    static_assert(kIsArray2DElement<T>, "not an array element type");
    KHeapFree(array.data);
}

template <typename T>
Array2D<T> Array2DRealloc(Array2D<T> array, KInt32 width, KInt32 height) {
    static_assert(kIsArray2DElement<T>, "not an array element type");
    if (!array.data) return Array2DAlloc<T>(width, height);
    const KInt64 count = CheckedCount(width, height, sizeof(T));
    if (count < 0) {
        KHeapFree(array.data);
        return Array2D<T>{0, 0, nullptr};
    }
    if (count == CheckedCount(array.width, array.height, sizeof(T))) return Array2D<T>{width, height, array.data};
    T *block = static_cast<T *>(HeapRealloc(array.data, count * KInt64(sizeof(T))));
    if (!block) {
        // The result no longer names the old block, so it is released here
        // rather than lost.
        KHeapFree(array.data);
        return Array2D<T>{0, 0, nullptr};
    }
    return Array2D<T>{width, height, block};
}

template <typename D, typename S>
Array2D<D> Array2DResize(Array2D<D> destination, Array2D<S> source) {
    static_assert(kIsArray2DElement<D> && kIsArray2DElement<S>, "not an array element type");
    const KInt64 count = CheckedCount(source.width, source.height, sizeof(D));
    if (count < 0) {
        KHeapFree(destination.data);
        return Array2D<D>{0, 0, nullptr};
    }
    if (count != CheckedCount(destination.width, destination.height, sizeof(D))) {
        KHeapFree(destination.data);
        destination.data = static_cast<D *>(HeapCalloc(count, sizeof(D)));
        if (!destination.data) return Array2D<D>{0, 0, nullptr};
    }
    return Array2D<D>{source.width, source.height, destination.data};
}

template <typename D, typename S>
Array2D<D> Array2DConvert(Array2D<D> destination, Array2D<S> source) {
    Array2D<D> result = Array2DResize(destination, source);
    if (!result.data || !source.data) return result;
    const KInt64 count = VisitCount(result.width, result.height);
    if constexpr (std::is_same_v<D, S>) {
        if (count > 0 && result.data != source.data)
            std::memmove(result.data, source.data, std::size_t(count) * sizeof(D));
    } else {
        for (KInt64 i = 0; i < count; ++i) result.data[i] = Array2DConvertElement<D, S>(source.data[i]);
    }
    return result;
}

double VectorCorrelation(const double *a, const double *b, KInt32 n) {
    if (n <= 0 || a[0] == 0.0 || b[0] == 0.0) return 0.0;
    double sum = 0.0;
    for (KInt32 i = 1; i < n; ++i) sum += a[i] * b[i];
    return sum / (a[0] * b[0]);
}

#define K_ARRAY2D_INSTANTIATE_ONE(T)                                    \
    template void Array2DFill<T>(Array2D<T>, T);                        \
    template Array2D<T> Array2DAlloc<T>(KInt32, KInt32);                \
    template Array2D<T> Array2DAllocZeroed<T>(KInt32, KInt32);          \
    template void Array2DFree<T>(Array2D<T>);                           \
    template Array2D<T> Array2DRealloc<T>(Array2D<T>, KInt32, KInt32);
K_ARRAY2D_ELEMENT_TYPES(K_ARRAY2D_INSTANTIATE_ONE)

#define K_ARRAY2D_INSTANTIATE_PAIR(D, S)                                \
    template Array2D<D> Array2DResize<D, S>(Array2D<D>, Array2D<S>);    \
    template Array2D<D> Array2DConvert<D, S>(Array2D<D>, Array2D<S>);   \
    template D Array2DConvertElement<D, S>(S);
#define K_ARRAY2D_INSTANTIATE_PAIRS_TO(D)  \
    K_ARRAY2D_INSTANTIATE_PAIR(D, KByte)   \
    K_ARRAY2D_INSTANTIATE_PAIR(D, KSByte)  \
    K_ARRAY2D_INSTANTIATE_PAIR(D, KUInt16) \
    K_ARRAY2D_INSTANTIATE_PAIR(D, KInt16)  \
    K_ARRAY2D_INSTANTIATE_PAIR(D, KUInt32) \
    K_ARRAY2D_INSTANTIATE_PAIR(D, KInt32)  \
    K_ARRAY2D_INSTANTIATE_PAIR(D, KSingle) \
    K_ARRAY2D_INSTANTIATE_PAIR(D, KDouble)
K_ARRAY2D_ELEMENT_TYPES(K_ARRAY2D_INSTANTIATE_PAIRS_TO)

}  // namespace Vantor::Internal
