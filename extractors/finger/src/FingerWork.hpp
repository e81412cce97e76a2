// Working memory of the finger engine's passes: buffers from the Core memory
// functions (so a failed allocation reports -4 in the error record), a ring
// of source rows for passes that write in place, and running window sums
// over rows of per-pixel values.
#ifndef K_FINGER_WORK_HPP
#define K_FINGER_WORK_HPP

#include "KError.h"
#include "KMemory.h"
#include "KTypes.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace Vantor::Internal {

// A block of `count` T from KAlloc, freed on destruction. Contents start
// uninitialised unless `zero` is given.
template <typename T>
class FingerBuffer {
public:
    FingerBuffer() = default;
    FingerBuffer(const FingerBuffer &) = delete;
    FingerBuffer &operator=(const FingerBuffer &) = delete;
    ~FingerBuffer() { KFree(data_); }

    KResult Alloc(std::uint64_t count, bool zero = false) {
        KFree(data_);
        data_ = nullptr;
        const std::uint64_t bytes = count * sizeof(T);
        if (count != 0 && (bytes / sizeof(T) != count || bytes > 0xFFFFFFFFull)) {
            KErrorSet(KE_OutOfMemory, nullptr, nullptr, nullptr, nullptr, 0, KFalse);
            return KE_OutOfMemory;
        }
        void *block = nullptr;
        const KSizeType size = static_cast<KSizeType>(std::max<std::uint64_t>(bytes, 1));
        if (KResult r = zero ? KCAlloc(size, &block) : KAlloc(size, &block)) return r;
        data_ = static_cast<T *>(block);
        return 0;
    }
    T *Data() const { return data_; }
    T &operator[](std::uint64_t i) const { return data_[i]; }

private:
    T *data_ = nullptr;
};

// The values of an image's rows from before an in-place pass: a row not yet
// written is read from the image, a written one from the ring, which holds
// the last `depth` rows saved. Call Save(y) just before row y is overwritten.
class FingerSourceRows {
public:
    KResult Init(KByte **image, KInt32 width, KInt32 depth) {
        image_ = image;
        width_ = width;
        depth_ = std::max(depth, 1);
        written_ = 0;
        return ring_.Alloc(static_cast<std::uint64_t>(width_) * static_cast<std::uint64_t>(depth_));
    }
    void Save(KInt32 y) {
        std::memcpy(Slot(y), image_[y], static_cast<std::size_t>(width_));
        written_ = y + 1;
    }
    const KByte *Row(KInt32 y) const { return y >= written_ ? image_[y] : Slot(y); }

private:
    KByte *Slot(KInt32 y) const {
        return ring_.Data() + static_cast<std::uint64_t>(y % depth_) * static_cast<std::uint64_t>(width_);
    }
    KByte **image_ = nullptr;
    KInt32 width_ = 0, depth_ = 1, written_ = 0;
    FingerBuffer<KByte> ring_;
};

// Window sums of C per-pixel values (interleaved, int32 each) over the rows
// [centre - radius, centre + radius] clipped to [0, rows - 1], then over a
// column range. Each row's values are produced once, in row order, by the
// caller's function produce(row, KInt32 *values); the rows inside the window
// are kept in a ring so that the row leaving the window is subtracted
// without being produced again.
template <int C>
class FingerWindowSums {
public:
    KResult Init(KInt32 width, KInt32 rows, KInt32 radius) {
        width_ = width;
        rows_ = rows;
        radius_ = std::max(radius, 0);
        depth_ = static_cast<KInt32>(std::min<KInt64>(2 * KInt64{radius_} + 1, std::max(rows, 1)));
        first_ = 0;
        next_ = 0;
        const std::uint64_t w = static_cast<std::uint64_t>(width);
        if (KResult r = ring_.Alloc(w * C * static_cast<std::uint64_t>(depth_))) return r;
        if (KResult r = columns_.Alloc(w * C, true)) return r;
        return prefix_.Alloc((w + 1) * C);
    }

    // Moves the window to `centre` (centres must not decrease) and rebuilds
    // the column prefix sums.
    template <typename Produce>
    void MoveTo(KInt32 centre, Produce produce) {
        const KInt32 lo = static_cast<KInt32>(std::max<KInt64>(KInt64{centre} - radius_, 0));
        const KInt32 hi = static_cast<KInt32>(std::min<KInt64>(KInt64{centre} + radius_, rows_ - 1));
        const KInt32 n = width_ * C;
        while (first_ < lo) {
            if (first_ < next_) {
                const KInt32 *old = Slot(first_);
                for (KInt32 i = 0; i < n; ++i) columns_[i] -= old[i];
            }
            ++first_;
        }
        if (next_ < first_) next_ = first_;
        while (next_ <= hi) {
            KInt32 *values = Slot(next_);
            produce(next_, values);
            for (KInt32 i = 0; i < n; ++i) columns_[i] += values[i];
            ++next_;
        }
        rowCount_ = hi - lo + 1;
        for (int c = 0; c < C; ++c) prefix_[c] = 0;
        for (KInt32 x = 0; x < width_; ++x)
            for (int c = 0; c < C; ++c) prefix_[(x + 1) * C + c] = prefix_[x * C + c] + columns_[x * C + c];
    }

    // The sum of channel c over columns [x0, x1] clipped to the image.
    KInt64 Sum(KInt32 x0, KInt32 x1, int c = 0) const {
        x0 = std::max(x0, 0);
        x1 = std::min(x1, width_ - 1);
        if (x1 < x0) return 0;
        return prefix_[(x1 + 1) * C + c] - prefix_[x0 * C + c];
    }
    KInt32 RowCount() const { return rowCount_; }
    KInt32 Radius() const { return radius_; }

private:
    KInt32 *Slot(KInt32 row) const {
        return ring_.Data() + static_cast<std::uint64_t>(row % depth_) * static_cast<std::uint64_t>(width_) * C;
    }
    KInt32 width_ = 0, rows_ = 0, radius_ = 0, depth_ = 1, first_ = 0, next_ = 0, rowCount_ = 0;
    FingerBuffer<KInt32> ring_;
    FingerBuffer<KInt64> columns_;
    FingerBuffer<KInt64> prefix_;
};

// A window radius limited to what an image of this size can use: beyond
// that the clipped window is the whole image either way.
inline KInt32 FingerClampRadius(KInt32 radius, KInt32 width, KInt32 height) {
    return std::min(std::max(radius, 0), std::max(width, height));
}

}  // namespace Vantor::Internal

#endif
