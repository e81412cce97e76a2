// Memory blocks: plain blocks straight from the platform allocator, aligned
// blocks carved out of a larger plain block with two hidden pointer-sized
// words below the aligned address, and checked copy, fill and compare.
#include "KMemory.h"

#include <cstdlib>
#include <cstring>

#include "internal/KCheck.hpp"
#include "internal/KMemoryFaults.hpp"

using namespace Vantor::Internal;

namespace {

// Hands out heap blocks in two kinds that must not be mixed, and copies, compares and fills memory
// with null checks. An aligned block points into the middle of a larger allocation, so it has to
// be released by KAlignedFree or resized by KAlignedReAlloc, which find the real start through the
// hidden words; free would reject the address. Requests for new memory first ask
// KMemoryFaultInjected, which can make them fail as if memory had run out. For copies, compares
// and fills a length of zero succeeds before the block pointers are looked at.
constexpr uintptr_t kWord = sizeof(void *);

KResult OutOfMemory() { return KSetError(KE_OutOfMemory); }

// Hidden words of an aligned block at caller address p: the word ending at
// h = p rounded down to a word holds the underlying block, the one below it
// the requested size.
void **HiddenBase(void *p) {
    // With 8-byte words, p = 4124 rounds down to h = 4120, so the base pointer is at 4112 and the
    // size at 4104.
    uintptr_t h = reinterpret_cast<uintptr_t>(p) & ~(kWord - 1);
    return reinterpret_cast<void **>(h) - 1;
}
uintptr_t *HiddenSize(void *p) { return reinterpret_cast<uintptr_t *>(HiddenBase(p)) - 1; }

// Makes the address offset bytes into the block a multiple of the alignment, not necessarily the
// block itself.
KResult AlignedAllocate(KSizeType size, KSizeType alignment, KSizeType offset, bool zero, void **ppBlock) {
    if (!ppBlock) return KSetArgNull(L"ppBlock");
    *ppBlock = nullptr;
    // Zero passes this test and ends up as word alignment below.
    if (alignment & (alignment - 1)) return KSetError(KE_Argument, L"alignment must be power of 2");
    if (offset > size) return KSetArgError(KE_Argument, L"offset", L" is invalid");
    // At least a word, so that the hidden words are themselves aligned.
    uintptr_t a = alignment > kWord ? alignment : kWord;
    // The distance from the rounded-down h up to p. Offset 4 with 8-byte words gives 4, offset 8
    // gives 0.
    uintptr_t pad = (kWord - offset % kWord) % kWord;
    // Covers the worst rounding loss, a - 1, besides the pad and both hidden words. Size 100,
    // alignment 16 and offset 4 give 100 + 15 + 4 + 16 = 135.
    size_t total = static_cast<size_t>(size) + (a - 1) + pad + 2 * kWord;
    if (KMemoryFaultInjected()) return OutOfMemory();
    void *base = zero ? calloc(1, total) : malloc(total);
    if (!base) return OutOfMemory();
    uintptr_t b = reinterpret_cast<uintptr_t>(base);
    // Rounds up with the offset included, then takes it off again. With b = 4096 and the values
    // above, 4135 rounds down to 4128 and p is 4124; the block ends at 4224, within the 4231
    // available.
    uintptr_t p = ((b + 2 * kWord + pad + offset + a - 1) & ~(a - 1)) - offset;
    void *block = reinterpret_cast<void *>(p);
    *HiddenBase(block) = base;
    *HiddenSize(block) = size;
    *ppBlock = block;
    return 0;
}

template <typename T>
KResult FillRow(void *row, T value, KSizeType count, const wchar_t *name) {
    if (count == 0) return 0;
    if (!row) return KSetArgNull(name);
    // Rows need not be aligned to their element width.
    auto *bytes = static_cast<unsigned char *>(row);
    // memcpy stores each element without requiring an aligned address.
    for (KSizeType i = 0; i < count; ++i) memcpy(bytes + static_cast<size_t>(i) * sizeof(T), &value, sizeof(T));
    return 0;
}

}  // namespace

extern "C" {

KResult KAlloc(KSizeType size, void **ppBlock) {
    if (!ppBlock) return KSetArgNull(L"ppBlock");
    if (KMemoryFaultInjected()) {
        *ppBlock = nullptr;
        return OutOfMemory();
    }
    *ppBlock = malloc(size);
    // malloc(0) may return null, which counts as success.
    if (!*ppBlock && size != 0) return OutOfMemory();
    return 0;
}

KResult KCAlloc(KSizeType size, void **ppBlock) {
    if (!ppBlock) return KSetArgNull(L"ppBlock");
    if (KMemoryFaultInjected()) {
        *ppBlock = nullptr;
        return OutOfMemory();
    }
    *ppBlock = calloc(1, size);
    if (!*ppBlock && size != 0) return OutOfMemory();
    return 0;
}

KResult KReAlloc(void **ppBlock, KSizeType size) {
    if (!ppBlock) return KSetArgNull(L"ppBlock");
    if (size == 0) {
        // realloc(p, 0) is implementation-defined; release explicitly.
        free(*ppBlock);
        *ppBlock = nullptr;
        return 0;
    }
    // This failure, like that of realloc, leaves *ppBlock valid and unchanged.
    if (KMemoryFaultInjected()) return OutOfMemory();
    void *block = realloc(*ppBlock, size);
    if (!block) return OutOfMemory();
    *ppBlock = block;
    return 0;
}

void KFree(void *pBlock) { free(pBlock); }

KResult KAlignedAlloc(KSizeType size, KSizeType alignment, KSizeType offset, void **ppBlock) {
    return AlignedAllocate(size, alignment, offset, false, ppBlock);
}

KResult KAlignedCAlloc(KSizeType size, KSizeType alignment, KSizeType offset, void **ppBlock) {
    return AlignedAllocate(size, alignment, offset, true, ppBlock);
}

// Null has no hidden words to read, so it is skipped.
void KAlignedFree(void *pBlock) {
    if (pBlock) free(*HiddenBase(pBlock));
}

// Moves the data to a new block instead of growing in place, since realloc could shift the base
// and break the alignment. A null *ppBlock acts as a plain allocation.
KResult KAlignedReAlloc(void **ppBlock, KSizeType size, KSizeType alignment, KSizeType offset) {
    if (!ppBlock) return KSetArgNull(L"ppBlock");
    void *old = *ppBlock;
    if (size == 0) {
        KAlignedFree(old);
        *ppBlock = nullptr;
        return 0;
    }
    void *block = nullptr;
    KResult result = AlignedAllocate(size, alignment, offset, false, &block);
    if (result < 0) {
        // The old block stays valid and in place, so a caller's data (a
        // list's items, say) survives a failed growth.
        *ppBlock = old;
        return result;
    }
    if (old) {
        // The old size comes from the hidden word, so the caller need not pass it. Going from 100
        // to 60 bytes keeps 60; going to 200 keeps 100 and leaves the rest uninitialized.
        uintptr_t oldSize = *HiddenSize(old);
        size_t keep = oldSize < size ? oldSize : size;
        if (keep) memcpy(block, old, keep);
        KAlignedFree(old);
    }
    *ppBlock = block;
    return 0;
}

// The blocks must not overlap; KMove is for those that do.
KResult KCopy(void *pDstBlock, const void *pSrcBlock, KSizeType length) {
    if (length == 0) return 0;
    if (!pDstBlock) return KSetArgNull(L"pDstBlock");
    if (!pSrcBlock) return KSetArgNull(L"pSrcBlock");
    memcpy(pDstBlock, pSrcBlock, length);
    return 0;
}

KResult KMove(void *pDstBlock, const void *pSrcBlock, KSizeType length) {
    if (length == 0) return 0;
    if (!pDstBlock) return KSetArgNull(L"pDstBlock");
    if (!pSrcBlock) return KSetArgNull(L"pSrcBlock");
    memmove(pDstBlock, pSrcBlock, length);
    return 0;
}

// Only the sign of a nonzero result has a meaning, as with memcmp.
KResult KCompare(const void *pBlock1, const void *pBlock2, KSizeType length, KInt32 *pResult) {
    if (!pResult) return KSetArgNull(L"pResult");
    if (length == 0) {
        *pResult = 0;
        return 0;
    }
    if (!pBlock1) return KSetArgNull(L"pBlock1");
    if (!pBlock2) return KSetArgNull(L"pBlock2");
    *pResult = memcmp(pBlock1, pBlock2, length);
    return 0;
}

KResult KFill(void *pBlock, KInt32 value, KSizeType length) {
    if (length == 0) return 0;
    if (!pBlock) return KSetArgNull(L"pBlock");
    // Only the low byte counts: -1 and 0x1FF both fill with 0xFF.
    memset(pBlock, value & 0xFF, length);
    return 0;
}

KResult KFillByteRow(void *pBlock, KInt32 value, KSizeType count) { return KFill(pBlock, value, count); }
KResult KFillSByteRow(void *pBlock, KInt32 value, KSizeType count) { return KFill(pBlock, value, count); }
KResult KFillBlock(void *pBlock, KInt32 value, KSizeType count) { return KFill(pBlock, value, count); }

KResult KFillRow16(void *pRow, KInt32 value, KSizeType count) {
    // Keeps the low 16 bits, so -1 becomes 0xFFFF and 70000 becomes 4464.
    return FillRow<uint16_t>(pRow, static_cast<uint16_t>(value), count, L"pRow");
}
KResult KFillInt16Row(void *pRow, KInt32 value, KSizeType count) { return KFillRow16(pRow, value, count); }
KResult KFillUInt16Row(void *pRow, KInt32 value, KSizeType count) { return KFillRow16(pRow, value, count); }
KResult KFillWordRow(void *pRow, KInt32 value, KSizeType count) { return KFillRow16(pRow, value, count); }

KResult KFillRow32(void *pRow, KInt32 value, KSizeType count) {
    return FillRow<uint32_t>(pRow, static_cast<uint32_t>(value), count, L"pRow");
}
KResult KFillInt32Row(void *pRow, KInt32 value, KSizeType count) { return KFillRow32(pRow, value, count); }
KResult KFillUInt32Row(void *pRow, KUInt32 value, KSizeType count) {
    return FillRow<uint32_t>(pRow, value, count, L"pRow");
}
KResult KFillDWordRow(void *pRow, KUInt32 value, KSizeType count) { return KFillUInt32Row(pRow, value, count); }

KResult KFillRow64(void *pRow, KInt64 value, KSizeType count) {
    return FillRow<uint64_t>(pRow, static_cast<uint64_t>(value), count, L"pRow");
}
KResult KFillInt64Row(void *pRow, KInt64 value, KSizeType count) { return KFillRow64(pRow, value, count); }
KResult KFillDoubleRow(void *pRow, KDouble value, KSizeType count) {
    return FillRow<double>(pRow, value, count, L"pRow");
}

}  // extern "C"
