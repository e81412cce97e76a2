// Typed two-dimensional arrays: a value {width, height, data} over one of
// eight plain element types, rows back to back (element (x, y) is element
// y * width + x, no stride). The face filters and the photometric
// normalisation keep their working images in these arrays.
//
// Ownership: an Array2D value never frees its data by itself. Whoever holds
// the value releases the block with Array2DFree of the same element type;
// copies of the value share the block. The empty array is {0, 0, nullptr}.
//
// Memory comes from the process heap (malloc, calloc, realloc, free, through
// KHeap.hpp, which the allocation-failure seam reaches), never from the Core
// allocator: a block of an array is never given to KFree, and a block from
// KAlloc is never given to Array2DFree.
//
// The only failure is a refused block, reported through the result alone as
// the empty array {0, 0, nullptr}; there are no error codes and no messages.
// A shape is refused like a refused block when its width or height is
// negative or its size in bytes leaves the 32-bit signed range (the sizes are
// formed in 64 bits, so they never overflow on the way).
//
// Element types: KByte (uint8), KSByte (int8), KUInt16, KInt16, KUInt32,
// KInt32, KSingle (float), KDouble (double). Every operation is one template
// instantiated for all eight types (and all 64 ordered pairs where it takes
// two arrays).
#ifndef K_FACE_ARRAY2D_HPP
#define K_FACE_ARRAY2D_HPP

#include "KTypes.h"

#include <type_traits>

namespace Vantor::Internal {

template <typename T>
struct Array2D {
    KInt32 width;
    KInt32 height;
    T *data;
};

template <typename T>
inline constexpr bool kIsArray2DElement =
    std::is_same_v<T, KByte> || std::is_same_v<T, KSByte> || std::is_same_v<T, KUInt16> ||
    std::is_same_v<T, KInt16> || std::is_same_v<T, KUInt32> || std::is_same_v<T, KInt32> ||
    std::is_same_v<T, KSingle> || std::is_same_v<T, KDouble>;

// {width, height, data}; nothing is allocated or validated. Array2DMake of
// (nullptr, 0, 0) is the empty array.
template <typename T>
inline Array2D<T> Array2DMake(T *data, KInt32 width, KInt32 height) {
    static_assert(kIsArray2DElement<T>, "not an array element type");
    return Array2D<T>{width, height, data};
}

// Sets all width x height elements to the value; an array without elements
// (or without data) is not touched.
template <typename T>
void Array2DFill(Array2D<T> array, T value);

// A new array whose elements are not initialised; the empty array when the
// heap refuses the block.
template <typename T>
Array2D<T> Array2DAlloc(KInt32 width, KInt32 height);

// A new array whose elements are all zero; the empty array when refused.
template <typename T>
Array2D<T> Array2DAllocZeroed(KInt32 width, KInt32 height);

// Releases the data block when there is one; the value passed in is not
// changed (the caller drops it).
template <typename T>
void Array2DFree(Array2D<T> array);

// The array in its new shape. Without data a fresh uninitialised block is
// made; with data and a changed element count the block is resized, the
// elements up to the smaller count keeping their values; with an unchanged
// element count only the shape changes. A refused block gives the empty
// array, and the old block has then been released.
template <typename T>
Array2D<T> Array2DRealloc(Array2D<T> array, KInt32 width, KInt32 height);

// The destination reshaped to the source's width and height. When the
// element count changes, the destination's block is released and a fresh
// zeroed one is made (the empty array when refused: the caller then holds no
// block); otherwise the block, or its absence, stays as it was with its old
// content in the new shape. The source's elements are never read. The
// caller stores the returned value in place of the one it passed.
template <typename D, typename S>
Array2D<D> Array2DResize(Array2D<D> destination, Array2D<S> source);

// The destination reshaped as Array2DResize does and holding the source's
// elements converted to the destination's type. A destination that has no
// block after the reshape (it had none and the count did not change) gets
// no elements: the result is {W, H, nullptr}. Conversions:
//   integer -> integer of the same size: the bits are copied;
//   int8, int16 -> wider integer: sign extension (int8 -1 -> uint16 65535);
//   uint8, uint16 -> wider integer: zero extension;
//   integer -> narrower integer: the low 8 or 16 bits;
//   integer -> float or double: the nearest representable value;
//   double -> float: rounded to nearest; float -> double: exact;
//   float or double -> uint32: truncated toward zero after clamping to
//     0 .. 4294967295; NaN gives 0;
//   float or double -> int32, int16, uint16, int8, uint8: truncated toward
//     zero to a signed 32-bit value, of which the low 32, 16 or 8 bits are
//     stored (-1.5 -> uint8 255, 300.7 -> uint8 44); values beyond the
//     signed 32-bit range count as its nearest end (INT32_MAX or INT32_MIN)
//     and NaN counts as 0.
// Destination and source must be different blocks unless their types match.
template <typename D, typename S>
Array2D<D> Array2DConvert(Array2D<D> destination, Array2D<S> source);

// One element converted by the rules of Array2DConvert.
template <typename D, typename S>
D Array2DConvertElement(S value);

// The normalised correlation of two vectors of n doubles whose element 0
// holds the vector's scale (its norm) and elements 1 .. n - 1 its
// components: (a[1] b[1] + ... + a[n-1] b[n-1]) / (a[0] b[0]), summed from
// index 1 upward. 0.0 when a[0] or b[0] is 0, and when n is 0 or less
// (nothing is read then).
double VectorCorrelation(const double *a, const double *b, KInt32 n);

// The members that the face filters name.
inline Array2D<KByte> Array2DAllocByte(KInt32 width, KInt32 height) { return Array2DAlloc<KByte>(width, height); }
inline Array2D<KDouble> Array2DAllocDouble(KInt32 width, KInt32 height) {
    return Array2DAlloc<KDouble>(width, height);
}
inline void Array2DFreeByte(Array2D<KByte> array) { Array2DFree(array); }
inline void Array2DFreeDouble(Array2D<KDouble> array) { Array2DFree(array); }
inline Array2D<KByte> Array2DCopyBytes(Array2D<KByte> destination, Array2D<KByte> source) {
    return Array2DConvert(destination, source);
}

// The element types, for the sources that instantiate the library: every
// operation is instantiated there for each type (and each ordered pair).
#define K_ARRAY2D_ELEMENT_TYPES(X) X(KByte) X(KSByte) X(KUInt16) X(KInt16) X(KUInt32) X(KInt32) X(KSingle) X(KDouble)

}  // namespace Vantor::Internal

#endif
