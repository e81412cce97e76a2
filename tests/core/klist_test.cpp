// Growable lists: the growth rule, its limits and messages, a list left as it
// was whenever growth fails, and range removal.
#include <gtest/gtest.h>

#include <sys/resource.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "KCore.h"
#include "KList.h"
#include "last_error.hpp"

namespace {

using ktest::LastMessage;
using ktest::LastParam;

// Compares the fields of the two structures, with Items taken as an address. A block that moved
// counts as a change even if its contents are equal; the contents need a check of their own.
bool SameList(const KList &a, const KList &b) { return std::memcmp(&a, &b, sizeof a) == 0; }

const wchar_t kNewCapacity[] = L"K_LIST_ENSURE_CAPACITY_newCapacity";

TEST(KList, GrowthRuleTable) {
    // One list state and the growth asked of it. A positive Delta is a fixed step; -1 steps by the
    // old capacity, -2 by half of it, and 0 forbids growth. Whole steps are added until Needed
    // fits: 16 with -1 and 40 needed gives 16 + 2 * 16 = 48, and 16 with 5 and 30 needed gives 16
    // + 3 * 5 = 31. A result below 16 is raised to 16, and a step that comes out as zero gives
    // exactly the needed count.
    struct Case {
        const char *Name;
        KInt32 MaxCapacity, Delta, Capacity, Count, Needed;
        KSizeType ItemSize;
        KResult Code;
        KInt32 NewCapacity;  // on success
        const wchar_t *Message;
        const wchar_t *Param;
    } cases[] = {
        {"doubling", 0x7FFFFFFF, -1, 16, 16, 17, 4, 0, 32, nullptr, nullptr},
        {"old capacity added per step", 0x7FFFFFFF, -1, 16, 16, 40, 4, 0, 48, nullptr, nullptr},
        {"half steps", 0x7FFFFFFF, -2, 16, 16, 17, 4, 0, 24, nullptr, nullptr},
        {"positive delta", 0x7FFFFFFF, 5, 16, 16, 30, 4, 0, 31, nullptr, nullptr},
        {"room already", 0x7FFFFFFF, 0, 32, 10, 20, 4, 0, 32, nullptr, nullptr},
        {"raised to 16", 0x7FFFFFFF, 1, 4, 4, 5, 4, 0, 16, nullptr, nullptr},
        {"empty doubling list", 0x7FFFFFFF, -1, 0, 0, 1, 4, 0, 16, nullptr, nullptr},
        {"step of zero", 0x7FFFFFFF, -64, 20, 20, 100, 4, 0, 100, nullptr, nullptr},
        {"up to the maximum", 32, -1, 16, 16, 17, 4, 0, 32, nullptr, nullptr},
        {"not growable", 0x7FFFFFFF, 0, 16, 16, 17, 4, -7, 0, L"KList is not growable", nullptr},
        {"above the maximum", 20, -1, 16, 16, 17, 4, -12, 0,
         L"K_LIST_ENSURE_CAPACITY_newCapacity is greater than KList.MaxCapacity", kNewCapacity},
        {"below the count", 0x7FFFFFFF, -1, 16, 40, 17, 4, -12, 0,
         L"K_LIST_ENSURE_CAPACITY_newCapacity is less than KList.Count", kNewCapacity},
        {"past 32 bits", 0x7FFFFFFF, -1, 0x40000000, 0x40000000, 0x40000001, 1, -12, 0,
         L"K_LIST_ENSURE_CAPACITY_newCapacity is less than zero", kNewCapacity},
        {"positive delta past 32 bits", 0x7FFFFFFF, 0x7FFFFFFF, 0x7FFFFFF0, 0, 0x7FFFFFFF, 1, -12, 0,
         L"K_LIST_ENSURE_CAPACITY_newCapacity is less than zero", kNewCapacity},
        {"items past 4 GiB", 0x7FFFFFFF, -1, 4096, 4096, 4097, 1u << 20, -4, 0, L"Out of memory", nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.Name);
        KList list{c.MaxCapacity, c.Delta, c.Capacity, c.Count, 0, nullptr};
        const size_t bytes = static_cast<size_t>(c.Capacity) * c.ItemSize;
        // Rows above 1 MiB get no block and keep Items null while Capacity claims room. They all
        // expect a refusal, which must therefore come from the arithmetic alone: doubling 4096
        // items of 1 MiB, for example, would take 8 GiB.
        if (bytes <= (1u << 20)) {
            ASSERT_EQ(KAlloc(static_cast<KSizeType>(bytes), &list.Items), 0);
            if (bytes) std::memset(list.Items, 0x5C, bytes);
        }
        // Taken after the block is in place, so that the failure branch also notices a changed
        // Items pointer.
        const KList before = list;
        KErrorClear();
        KResult result = K_LIST_ENSURE_CAPACITY(list, c.ItemSize, c.Needed);
        EXPECT_EQ(result, c.Code);
        if (c.Code == 0) {
            EXPECT_EQ(list.Capacity, c.NewCapacity);
            EXPECT_EQ(list.Count, c.Count);
            ASSERT_NE(list.Items, nullptr);
            // Old entries kept; the new room is usable (ASan checks the size).
            for (size_t i = 0; i < bytes; ++i) ASSERT_EQ(static_cast<KByte *>(list.Items)[i], 0x5C);
            std::memset(list.Items, 0, static_cast<size_t>(list.Capacity) * c.ItemSize);
        } else {
            EXPECT_TRUE(SameList(list, before));
            EXPECT_EQ(LastMessage(), c.Message);
            if (c.Param) {
                EXPECT_EQ(LastParam(), c.Param);
            }
        }
        KListFree(&list);
    }
    KErrorClear();
}

TEST(KList, InitAlignedGrowthAndFree) {
    KList list;
    ASSERT_EQ(KListInit(&list, sizeof(double), 16, 0x7FFFFFFF, -1, 64), 0);
    EXPECT_EQ(list.Capacity, 16);
    EXPECT_EQ(list.Count, 0);
    // Capacity goes from 16 to 32, 64 and 128 on the way to 100 entries. Each growth may move the
    // block, so the alignment is checked after every append and not just once.
    for (KInt32 i = 0; i < 100; ++i) {
        ASSERT_EQ(K_LIST_ENSURE_CAPACITY(list, sizeof(double), list.Count + 1), 0);
        K_LIST_ITEMS(list, double)[list.Count++] = i * 0.5;
        ASSERT_EQ(reinterpret_cast<uintptr_t>(list.Items) % 64, 0u);
    }
    EXPECT_EQ(list.Capacity, 128);
    for (KInt32 i = 0; i < 100; ++i) ASSERT_EQ(K_LIST_ITEMS(list, double)[i], i * 0.5);
    KListFree(&list);
    EXPECT_EQ(list.Items, nullptr);
    EXPECT_EQ(list.Capacity, 0);
    // Freeing resets the block and the capacity but keeps the alignment setting.
    EXPECT_EQ(list.Alignment, 64);
    KListFree(nullptr);

    struct {
        KInt32 Capacity, MaxCapacity, Alignment;
        KResult Code;
        const wchar_t *Message;
    } bad[] = {{-1, 10, 0, -12, L"capacity is less than zero"},
               {20, 10, 0, -12, L"capacity is greater than KList.MaxCapacity"},
               {16, 100, 24, -10, L"alignment must be power of 2"}};
    for (const auto &b : bad) {
        EXPECT_EQ(KListInit(&list, 4, b.Capacity, b.MaxCapacity, -1, b.Alignment), b.Code);
        EXPECT_EQ(LastMessage(), b.Message);
        EXPECT_EQ(list.Items, nullptr);
    }
    // A null list is refused with a code of its own, in contrast to KListFree above, which accepts
    // null.
    EXPECT_EQ(KListInit(nullptr, 4, 16, 16, -1, 0), -11);
    KErrorClear();
}

// The macro builds its message from the text of its argument, in parentheses. The local names are
// thus part of the expected strings, and renaming pSubRecord or Minutiae breaks the test.
TEST(KList, CountCheckNamesTheList) {
    struct Holder {
        KList Minutiae;
    } holder{}, *pSubRecord = &holder;
    EXPECT_EQ(K_LIST_CHECK_COUNT(pSubRecord->Minutiae), 0);
    holder.Minutiae.Count = -1;
    EXPECT_EQ(K_LIST_CHECK_COUNT(pSubRecord->Minutiae), -12);
    EXPECT_EQ(LastMessage(), L"(pSubRecord->Minutiae).Count is less than zero");
    EXPECT_EQ(LastParam(), L"(pSubRecord->Minutiae).Count");
    KErrorClear();
}

TEST(KList, RangeRemoval) {
    KList list;
    ASSERT_EQ(KListInit(&list, sizeof(KInt32), 16, 0x7FFFFFFF, -1, 0), 0);
    for (KInt32 i = 0; i < 10; ++i) K_LIST_ITEMS(list, KInt32)[list.Count++] = i;
    KInt32 i = 2, j = 3;
    // Three entries from index 2 on are taken out, the values 2, 3 and 4, and the later ones move
    // down.
    ASSERT_EQ(K_LIST_REMOVE_RANGE(list, sizeof(KInt32), i, j), 0);
    const KInt32 expected[] = {0, 1, 5, 6, 7, 8, 9};
    ASSERT_EQ(list.Count, 7);
    for (int k = 0; k < 7; ++k) EXPECT_EQ(K_LIST_ITEMS(list, KInt32)[k], expected[k]);

    struct {
        KInt32 I, J;
        KResult Code;
        const wchar_t *Message;
    } bad[] = {{-1, 1, -12, L"i - j is less than zero"},
               {8, 0, -12, L"i - j is greater than KList.Count"},
               {1, -1, -12, L"j is less than zero"},
               {5, 3, -10, L"i - j plus j is greater than KList.Count"}};
    for (const auto &b : bad) {
        // The index argument is written as an expression, as call sites do.
        i = b.I + b.J;
        j = b.J;
        EXPECT_EQ(K_LIST_REMOVE_RANGE(list, sizeof(KInt32), i - j, j), b.Code);
        EXPECT_EQ(LastMessage(), b.Message);
        EXPECT_EQ(list.Count, 7);
    }
    // An index equal to Count is accepted when nothing is removed, while index 8 was refused
    // above.
    ASSERT_EQ(KListRemoveRange(&list, sizeof(KInt32), 7, 0, nullptr, nullptr), 0);  // empty range at the end
    KListFree(&list);
    KErrorClear();
}

// A failed reallocation (the address space capped below the new block)
// leaves the list, its items and their contents as they were.
TEST(KList, FailedAllocationLeavesListUnchanged) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the address-space cap conflicts with the sanitizer's allocator";
#else
    constexpr KSizeType kItem = 8u << 20;  // 16 entries: 128 MiB, 32 entries: 256 MiB
    // Runs the failure for a list without special alignment and for an aligned one, as both must
    // keep the old block when no new one can be had.
    for (KInt32 alignment : {0, 32}) {
        SCOPED_TRACE(alignment);
        KList list;
        ASSERT_EQ(KListInit(&list, kItem, 16, 0x7FFFFFFF, -1, alignment), 0);
        list.Count = 16;
        // Only the first 4096 bytes are filled and later compared, so the test does not have to
        // touch all 128 MiB.
        std::memset(list.Items, 0x33, 4096);
        const KList before = list;

        rlimit saved{};
        ASSERT_EQ(getrlimit(RLIMIT_AS, &saved), 0);
        long pages = 0;
        FILE *statm = std::fopen("/proc/self/statm", "r");
        ASSERT_NE(statm, nullptr);
        ASSERT_EQ(std::fscanf(statm, "%ld", &pages), 1);
        std::fclose(statm);
        // Only the soft limit is lowered. The hard limit stays, which lets an ordinary process
        // raise the soft one again afterwards.
        rlimit capped = saved;
        // The first number in statm is the size of the address space in pages, counted here as
        // 4096 bytes each. 64 MiB on top leaves room for small allocations, but not for the new
        // block of 256 MiB, nor for extending the old one by 128 MiB.
        capped.rlim_cur = static_cast<rlim_t>(pages) * 4096 + (64u << 20);
        ASSERT_EQ(setrlimit(RLIMIT_AS, &capped), 0);
        KResult result = K_LIST_ENSURE_CAPACITY(list, kItem, 17);
        // The cap holds for the whole process, so it is lifted before the first check: a failing
        // expectation needs memory for its own message.
        setrlimit(RLIMIT_AS, &saved);

        EXPECT_EQ(result, -4);
        EXPECT_TRUE(SameList(list, before));
        for (int k = 0; k < 4096; ++k) ASSERT_EQ(static_cast<KByte *>(list.Items)[k], 0x33);
        KListFree(&list);
    }
    KErrorClear();
#endif
}

}  // namespace
