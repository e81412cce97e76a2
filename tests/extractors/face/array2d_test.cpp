// Typed two-dimensional arrays: making, filling, allocation, reshaping,
// conversion between every pair of element types at their limits, refused
// heap blocks, and the vector correlation.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <tuple>
#include <type_traits>
#include <vector>

#include "KLArray2D.hpp"
#include "internal/KMemoryFaults.hpp"

namespace {

using namespace Vantor::Internal;

// Switches the refusal seam off again however a test ends.
struct RefuseAfter {
    // The argument is how many heap requests still succeed: 0 refuses the very next one, and the
    // -1 in the destructor lifts the limit.
    explicit RefuseAfter(KInt64 successes) { KMemorySetFailAfter(successes); }
    ~RefuseAfter() { KMemorySetFailAfter(-1); }
};

// The empty array is what a refused operation returns. All three fields are tested, since a 0 x 5
// array with a block and a 4 x 5 one without are both legal and not empty in this sense.
template <typename T>
bool IsEmpty(const Array2D<T> &a) {
    return a.width == 0 && a.height == 0 && a.data == nullptr;
}

// Each TYPED_TEST below runs once for each of the eight element types, so the values it stores
// must fit the narrowest, a signed byte: at most 127.
template <typename T>
class Array2DTyped : public ::testing::Test {};
using ElementTypes = ::testing::Types<KByte, KSByte, KUInt16, KInt16, KUInt32, KInt32, KSingle, KDouble>;
TYPED_TEST_SUITE(Array2DTyped, ElementTypes);

TYPED_TEST(Array2DTyped, MakeAllocFillAndFree) {
    using T = TypeParam;
    const Array2D<T> noData = Array2DMake<T>(nullptr, 4, 5);
    EXPECT_EQ(noData.width, 4);
    EXPECT_EQ(noData.height, 5);
    EXPECT_EQ(noData.data, nullptr);
    EXPECT_TRUE(IsEmpty(Array2DMake<T>(nullptr, 0, 0)));
    Array2DFree(noData);  // nothing to release

    Array2D<T> zeroed = Array2DAllocZeroed<T>(7, 3);
    ASSERT_NE(zeroed.data, nullptr);
    EXPECT_EQ(zeroed.width, 7);
    EXPECT_EQ(zeroed.height, 3);
    for (int i = 0; i < 21; ++i) EXPECT_EQ(zeroed.data[i], T(0));

    Array2D<T> a = Array2DAlloc<T>(3, 7);
    ASSERT_NE(a.data, nullptr);
    Array2DFill(a, T(42));
    for (int i = 0; i < 21; ++i) EXPECT_EQ(a.data[i], T(42)) << i;
    Array2DFree(a);
    Array2DFree(zeroed);

    // A 0 x 0 array is neither filled nor converted into.
    T guard[2] = {T(9), T(9)};
    Array2DFill(Array2DMake(guard, 0, 0), T(1));
    // Source and target both count 0 elements, so the target's pointer comes back unchanged. Here
    // that is the stack array, so the result must not be freed.
    const Array2D<T> converted = Array2DConvert(Array2DMake(guard, 0, 0), Array2DMake<KByte>(nullptr, 0, 0));
    EXPECT_EQ(converted.data, guard);
    EXPECT_EQ(guard[0], T(9));
    EXPECT_EQ(guard[1], T(9));
}

TYPED_TEST(Array2DTyped, ResizeKeepsTheBlockWhenTheCountIsUnchanged) {
    using T = TypeParam;
    Array2D<T> a = Array2DAlloc<T>(2, 3);
    ASSERT_NE(a.data, nullptr);
    for (int i = 0; i < 6; ++i) a.data[i] = T(i + 1);
    T *const block = a.data;

    // The second array lends its shape alone; its element type and null data play no part. 2 x 3
    // and 3 x 2 both hold 6 elements, so block and contents stay in place.
    a = Array2DResize(a, Array2DMake<KDouble>(nullptr, 3, 2));
    EXPECT_EQ(a.data, block);
    EXPECT_EQ(a.width, 3);
    EXPECT_EQ(a.height, 2);
    for (int i = 0; i < 6; ++i) EXPECT_EQ(a.data[i], T(i + 1));

    // The count goes from 6 to 16, so a new block comes back filled with zeros and the old values
    // are not carried over. The old block is given up to the call, so a must take the result.
    a = Array2DResize(a, Array2DMake<KSByte>(nullptr, 4, 4));
    ASSERT_NE(a.data, nullptr);
    EXPECT_EQ(a.width, 4);
    EXPECT_EQ(a.height, 4);
    for (int i = 0; i < 16; ++i) EXPECT_EQ(a.data[i], T(0));
    Array2DFree(a);

    // Without a block and with the same count, none stays none.
    const Array2D<T> none = Array2DResize(Array2DMake<T>(nullptr, 2, 3), Array2DMake<KByte>(nullptr, 3, 2));
    EXPECT_EQ(none.width, 3);
    EXPECT_EQ(none.height, 2);
    EXPECT_EQ(none.data, nullptr);
}

TYPED_TEST(Array2DTyped, ConvertAllocatesOnlyWhenTheCountChanges) {
    using T = TypeParam;
    KInt16 source[6] = {1, 2, 3, 4, 5, 6};
    const Array2D<KInt16> s = Array2DMake(source, 3, 2);

    const Array2D<T> none = Array2DConvert(Array2DMake<T>(nullptr, 2, 3), s);
    EXPECT_EQ(none.width, 3);
    EXPECT_EQ(none.height, 2);
    EXPECT_EQ(none.data, nullptr);

    Array2D<T> fresh = Array2DConvert(Array2DMake<T>(nullptr, 0, 0), s);
    ASSERT_NE(fresh.data, nullptr);
    EXPECT_EQ(fresh.width, 3);
    EXPECT_EQ(fresh.height, 2);
    for (int i = 0; i < 6; ++i) EXPECT_EQ(fresh.data[i], T(source[i]));

    // Passing the result again reuses its block.
    T *const block = fresh.data;
    source[0] = 9;
    fresh = Array2DConvert(fresh, s);
    EXPECT_EQ(fresh.data, block);
    EXPECT_EQ(fresh.data[0], T(9));
    Array2DFree(fresh);
}

TYPED_TEST(Array2DTyped, ReallocKeepsContentAndShape) {
    using T = TypeParam;
    Array2D<T> a = Array2DRealloc(Array2DMake<T>(nullptr, 0, 0), 4, 2);
    ASSERT_NE(a.data, nullptr);
    EXPECT_EQ(a.width, 4);
    EXPECT_EQ(a.height, 2);
    for (int i = 0; i < 8; ++i) a.data[i] = T(i);

    T *const block = a.data;
    a = Array2DRealloc(a, 2, 4);
    EXPECT_EQ(a.data, block);
    EXPECT_EQ(a.width, 2);
    EXPECT_EQ(a.height, 4);

    // Growing from 8 to 100 elements keeps the first 8 in linear order; the other 92 are not read,
    // as nothing is expected of them. The block may move here, so its address is not compared.
    a = Array2DRealloc(a, 10, 10);
    ASSERT_NE(a.data, nullptr);
    for (int i = 0; i < 8; ++i) EXPECT_EQ(a.data[i], T(i));
    a = Array2DRealloc(a, 3, 1);
    ASSERT_NE(a.data, nullptr);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(a.data[i], T(i));
    Array2DFree(a);
}

// Every operation that asks the heap reports a refusal as the empty array,
// having released whatever block it was handed (LeakSanitizer checks).
TYPED_TEST(Array2DTyped, RefusedBlocksGiveTheEmptyArray) {
    using T = TypeParam;
    {
        RefuseAfter refuse(0);
        EXPECT_TRUE(IsEmpty(Array2DAlloc<T>(4, 4)));
        EXPECT_TRUE(IsEmpty(Array2DAllocZeroed<T>(4, 4)));
        EXPECT_TRUE(IsEmpty(Array2DRealloc(Array2DMake<T>(nullptr, 0, 0), 4, 4)));
    }
    const Array2D<KByte> source = Array2DMake<KByte>(nullptr, 5, 5);
    for (int operation = 0; operation < 3; ++operation) {
        Array2D<T> a = Array2DAlloc<T>(4, 4);
        ASSERT_NE(a.data, nullptr);
        // Made after the allocation above, which it would refuse too. It ends with each pass of
        // the loop, so the next pass can allocate again.
        RefuseAfter refuse(0);
        // Each operation changes the count of 16, to 25 or to 0, so none can keep its block. Even
        // the conversion to 0 elements asks the heap, and so can be refused.
        if (operation == 0) a = Array2DRealloc(a, 5, 5);
        if (operation == 1) a = Array2DResize(a, source);
        if (operation == 2) a = Array2DConvert(a, Array2DMake<KByte>(nullptr, 0, 0));
        EXPECT_TRUE(IsEmpty(a)) << operation;
    }
}

TEST(Array2D, NegativeAndOversizedShapesAreRefused) {
    EXPECT_TRUE(IsEmpty(Array2DAlloc<KByte>(-1, 4)));
    EXPECT_TRUE(IsEmpty(Array2DAllocZeroed<KByte>(4, -1)));
    // 65536 x 32768 bytes is exactly 2^31, one past the 32-bit signed range;
    // as doubles a quarter of that is already too much.
    EXPECT_TRUE(IsEmpty(Array2DAlloc<KByte>(65536, 32768)));
    EXPECT_TRUE(IsEmpty(Array2DAllocZeroed<KDouble>(16384, 16384)));
    EXPECT_TRUE(IsEmpty(Array2DAlloc<KInt32>(std::numeric_limits<KInt32>::max(), 3)));

    Array2D<KInt32> a = Array2DAlloc<KInt32>(2, 2);
    ASSERT_NE(a.data, nullptr);
    // -2 x -2 is 4, the same count as the block has, so comparing counts is not enough and the
    // signs must be tested. The refused call releases the block, hence the new allocation before
    // the next case.
    EXPECT_TRUE(IsEmpty(Array2DResize(a, Array2DMake<KByte>(nullptr, -2, -2))));
    a = Array2DAlloc<KInt32>(2, 2);
    // 2^16 x 2^14 is 2^30 elements: within range as bytes, but 2^32 bytes as KInt32, which would
    // wrap to 0 in 32 bits. The size is judged by the target's type.
    EXPECT_TRUE(IsEmpty(Array2DConvert(a, Array2DMake<KByte>(nullptr, 1 << 16, 1 << 14))));
    a = Array2DAlloc<KInt32>(2, 2);
    EXPECT_TRUE(IsEmpty(Array2DRealloc(a, -1, 2)));

    // A negative shape has no elements to fill.
    KInt32 guard[4] = {};
    Array2DFill(Array2DMake(guard, -2, -2), 5);
    EXPECT_EQ(guard[0], 0);

    // Empty shapes are granted a block of their own.
    Array2D<KDouble> empty = Array2DAlloc<KDouble>(0, 5);
    EXPECT_NE(empty.data, nullptr);
    EXPECT_EQ(empty.height, 5);
    Array2DFree(empty);
}

// The conversion table's own examples.
TEST(Array2D, ConversionExamples) {
    EXPECT_EQ((Array2DConvertElement<KByte, KSByte>(-1)), 255);
    EXPECT_EQ((Array2DConvertElement<KUInt16, KSByte>(-1)), 65535);
    EXPECT_EQ((Array2DConvertElement<KInt32, KSByte>(-1)), -1);
    EXPECT_EQ((Array2DConvertElement<KUInt32, KSByte>(-1)), 4294967295u);
    EXPECT_EQ((Array2DConvertElement<KDouble, KSByte>(-1)), -1.0);
    EXPECT_EQ((Array2DConvertElement<KInt32, KDouble>(-0.9)), 0);
    EXPECT_EQ((Array2DConvertElement<KUInt32, KDouble>(-0.9)), 0u);
    EXPECT_EQ((Array2DConvertElement<KUInt32, KSingle>(4294967296.0f)), 4294967295u);
    EXPECT_EQ((Array2DConvertElement<KByte, KDouble>(-1.5)), 255);
    // Truncated to 300 first, then the low 8 bits are kept: 300 - 256 = 44. The line above goes
    // the same way, from -1.5 to -1 to 255.
    EXPECT_EQ((Array2DConvertElement<KByte, KDouble>(300.7)), 44);
    EXPECT_EQ((Array2DConvertElement<KInt16, KByte>(200)), 200);
    EXPECT_EQ((Array2DConvertElement<KSByte, KByte>(200)), -56);
    EXPECT_EQ((Array2DConvertElement<KByte, KInt32>(0x12345678)), 0x78);
    // The low 16 bits are 0x8765 = 34661, and as a signed value that is 34661 - 65536 = -30875.
    EXPECT_EQ((Array2DConvertElement<KInt16, KUInt32>(0x12348765u)), KInt16(-30875));
    EXPECT_EQ((Array2DConvertElement<KSingle, KUInt32>(16777217u)), 16777216.0f);
    EXPECT_EQ((Array2DConvertElement<KSingle, KDouble>(0.1)), 0.1f);
    // Outside the signed 32-bit range and NaN: the nearest end of the range,
    // and 0.
    EXPECT_EQ((Array2DConvertElement<KInt32, KDouble>(1e10)), std::numeric_limits<KInt32>::max());
    EXPECT_EQ((Array2DConvertElement<KInt32, KSingle>(-1e10f)), std::numeric_limits<KInt32>::min());
    // The clamp is to the signed 32-bit range, not the target's own: 1e10 becomes 2147483647,
    // whose low 16 bits are 65535. In the next line -1e10 becomes -2147483648, whose low 8 bits
    // are 0.
    EXPECT_EQ((Array2DConvertElement<KUInt16, KDouble>(1e10)), 65535);
    EXPECT_EQ((Array2DConvertElement<KByte, KDouble>(-1e10)), 0);
    EXPECT_EQ((Array2DConvertElement<KInt32, KDouble>(std::nan(""))), 0);
    EXPECT_EQ((Array2DConvertElement<KUInt32, KSingle>(std::nanf(""))), 0u);
}

// An independent statement of the conversion rules, in wide arithmetic.
template <typename D>
D FromLowBits(KInt64 value) {
    // Keeps the low bits of the value and reads them as D. For 200 and a signed byte, low is 200,
    // which is at least 128, so the result is 200 - 256 = -56.
    const unsigned bits = 8 * sizeof(D);
    KUInt64 low = KUInt64(value);
    if (bits < 64) low &= (KUInt64(1) << bits) - 1;
    if (std::is_signed_v<D> && bits < 64 && low >= (KUInt64(1) << (bits - 1))) return D(KInt64(low) - (KInt64(1) << bits));
    return D(low);
}

// Picks the rule by the kinds of the two types: integer to integer keeps the low bits, a floating
// target takes a plain conversion, and a floating source going to an integer is truncated and
// clamped, then cut to the low bits unless the target is KUInt32.
template <typename D, typename S>
D Reference(S value) {
    if constexpr (std::is_integral_v<S>) {
        const KInt64 wide = value;  // sign- or zero-extended by the source's type
        if constexpr (std::is_integral_v<D>) return FromLowBits<D>(wide);
        else return D(double(wide));  // exact in double, then rounded once
    } else if constexpr (std::is_floating_point_v<D>) {
        return D(value);
    } else {
        const long double v = value;
        if (std::isnan(v)) return D(0);
        // KUInt32 has its own clamp, 0 to 4294967295. The other integers go through the signed
        // 32-bit range, so -1.5 gives 0 here but 255 as KByte.
        if constexpr (std::is_same_v<D, KUInt32>) {
            if (v <= 0) return 0;
            if (v >= 4294967295.0L) return 4294967295u;
            return KUInt32(std::trunc(v));
        } else {
            long double t = std::trunc(v);
            if (t > 2147483647.0L) t = 2147483647.0L;
            if (t < -2147483648.0L) t = -2147483648.0L;
            return FromLowBits<D>(KInt64(t));
        }
    }
}

template <typename S>
std::vector<S> LimitValues() {
    std::vector<S> values;
    if constexpr (std::is_integral_v<S>) {
        const KInt64 candidates[] = {-2147483648LL, -2147483647LL, -32769, -32768, -32767, -129, -128, -127, -1, 0, 1,
                                     126, 127, 128, 254, 255, 256, 32767, 32768, 65535, 65536, 2147483647LL,
                                     2147483648LL, 4294967294LL, 4294967295LL};
        // Candidates outside the range of S are dropped, not wrapped: KByte keeps 0, 1, 126, 127,
        // 128, 254 and 255.
        for (KInt64 c : candidates)
            if (c >= KInt64(std::numeric_limits<S>::min()) && c <= KInt64(std::numeric_limits<S>::max()))
                values.push_back(S(c));
    } else {
        const double candidates[] = {0.0, -0.0, 0.5, -0.9, -1.5, 1.9, 127.9, 128.0, -128.5, -129.0, 255.5, 256.0,
                                     300.7, 32767.9, 32768.0, -32768.9, 65535.9, 65536.0, 16777217.0, 2147483647.0,
                                     2147483648.0, -2147483648.0, -2147483649.0, 4294967295.0, 4294967296.0, 1e10,
                                     -1e10, 1e30, -1e30};
        // As KSingle some of these round to a neighbour, such as 4294967295 to 4294967296, so the
        // clamp is met from its far side.
        for (double c : candidates) values.push_back(S(c));
        values.push_back(std::numeric_limits<S>::max());
        values.push_back(std::numeric_limits<S>::lowest());
        values.push_back(std::numeric_limits<S>::denorm_min());
        values.push_back(std::numeric_limits<S>::infinity());
        values.push_back(-std::numeric_limits<S>::infinity());
        values.push_back(std::numeric_limits<S>::quiet_NaN());
    }
    return values;
}

template <typename T>
bool SameValue(T a, T b) {
    if constexpr (std::is_floating_point_v<T>) {
        if (std::isnan(a) || std::isnan(b)) return std::isnan(a) && std::isnan(b);
        // Bytes are compared so that 0.0 and -0.0 count as different; == would take them as equal.
        // Two NaNs have matched above, whatever their bits.
        return std::memcmp(&a, &b, sizeof(T)) == 0;
    } else {
        return a == b;
    }
}

template <typename D, typename S>
void CheckPair() {
    const std::vector<S> values = LimitValues<S>();
    const auto count = KInt32(values.size());
    Array2D<D> converted = Array2DConvert(Array2DMake<D>(nullptr, 0, 0), Array2DMake(const_cast<S *>(values.data()), count, 1));
    ASSERT_NE(converted.data, nullptr);
    ASSERT_EQ(converted.width, count);
    for (KInt32 i = 0; i < count; ++i) {
        const D expected = Reference<D, S>(values[std::size_t(i)]);
        EXPECT_TRUE(SameValue(converted.data[i], expected))
            << "from " << sizeof(S) << "-byte " << (std::is_signed_v<S> ? "signed " : "unsigned ")
            << (std::is_floating_point_v<S> ? "float " : "integer ") << double(values[std::size_t(i)]) << " to "
            << sizeof(D) << "-byte " << (std::is_signed_v<D> ? "signed " : "unsigned ")
            << (std::is_floating_point_v<D> ? "float" : "integer") << ": got " << double(converted.data[i])
            << ", expected " << double(expected);
    }
    Array2DFree(converted);
}

template <typename D, typename... S>
void CheckPairsTo(std::tuple<S...>) {
    (CheckPair<D, S>(), ...);
}

TEST(Array2D, ConversionBetweenEveryPairAtTheLimits) {
    using All = std::tuple<KByte, KSByte, KUInt16, KInt16, KUInt32, KInt32, KSingle, KDouble>;
    // The values in All carry their types and nothing else: this goes over 8 targets and
    // CheckPairsTo over 8 sources, 64 pairs with the same-type ones among them. A failed ASSERT in
    // CheckPair ends that pair alone, and the rest still run.
    std::apply([](auto... d) { (CheckPairsTo<decltype(d)>(All{}), ...); }, All{});
}

TEST(Array2D, CopyBytesCopiesAndReusesTheBlock) {
    KByte source[6] = {1, 2, 3, 250, 251, 252};
    Array2D<KByte> copy = Array2DAllocByte(2, 3);
    ASSERT_NE(copy.data, nullptr);
    KByte *const block = copy.data;
    copy = Array2DCopyBytes(copy, Array2DMake(source, 3, 2));
    EXPECT_EQ(copy.data, block);
    EXPECT_EQ(copy.width, 3);
    EXPECT_EQ(std::memcmp(copy.data, source, 6), 0);
    Array2DFreeByte(copy);

    Array2D<KDouble> d = Array2DAllocDouble(1, 1);
    ASSERT_NE(d.data, nullptr);
    Array2DFreeDouble(d);
}

TEST(Array2D, VectorCorrelation) {
    // Element 0 holds the length of the vector and the components follow: 5 is the length of (3,
    // 4). The correlation is the sum of products from index 1 on, divided by both lengths: for a
    // and c, (18 + 32) / (5 * 10) = 1.
    const double a[] = {5.0, 3.0, 4.0};
    const double b[] = {5.0, 4.0, -3.0};
    const double c[] = {10.0, 6.0, 8.0};
    const double zero[] = {0.0, 1.0, 1.0};
    EXPECT_DOUBLE_EQ(VectorCorrelation(a, a, 3), 1.0);
    EXPECT_DOUBLE_EQ(VectorCorrelation(a, b, 3), 0.0);
    EXPECT_DOUBLE_EQ(VectorCorrelation(a, c, 3), 1.0);
    EXPECT_DOUBLE_EQ(VectorCorrelation(a, b + 0, 2), 12.0 / 25.0);
    // A stored length of 0 gives 0 and not a division by zero, even though the components here are
    // not 0.
    EXPECT_EQ(VectorCorrelation(zero, a, 3), 0.0);
    EXPECT_EQ(VectorCorrelation(a, zero, 3), 0.0);
    EXPECT_EQ(VectorCorrelation(a, a, 1), 0.0);
    EXPECT_EQ(VectorCorrelation(nullptr, nullptr, 0), 0.0);
}

}  // namespace
