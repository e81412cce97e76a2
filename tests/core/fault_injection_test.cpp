// Clean-up paths of Core operations under failing allocations.
#include <gtest/gtest.h>

#include <vector>

#include "KCore.h"
#include "fault_injection.hpp"
#include "internal/KHeap.hpp"

namespace {

// A count of 1 lets one more allocation pass. KAlloc uses it up, and both calls after it fail with
// -4, so the seam keeps failing until it is set again.
TEST(FaultInjection, SeamFailsTheNthAllocation) {
    Vantor::Internal::KMemorySetFailAfter(1);
    void *first = nullptr, *second = reinterpret_cast<void *>(1);
    EXPECT_EQ(KAlloc(8, &first), 0);
    // The pointer starts as 1, so the null check below proves that the failing call itself cleared
    // its output.
    EXPECT_EQ(KAlignedAlloc(8, 16, 0, &second), -4);
    EXPECT_EQ(second, nullptr);
    EXPECT_EQ(KReAlloc(&first, 64), -4);
    EXPECT_NE(first, nullptr);  // the old block stays
    // -1 switches the failures off. The count belongs to no object, so a test that left it set
    // would make later allocations fail as well.
    Vantor::Internal::KMemorySetFailAfter(-1);
    EXPECT_EQ(KReAlloc(&first, 64), 0);
    KFree(first);
    KErrorClear();
}

TEST(FaultInjection, OneCountForTheCoreAndThePlatformHeap) {
    // The platform-heap functions fail on the seam's count like KAlloc does,
    // but report only by their null result: the error record stays empty.
    KErrorClear();
    // KHeapAlloc and KAlloc use up the two passes together. With separate counts, KHeapReAlloc and
    // KHeapCAlloc would still succeed.
    Vantor::Internal::KMemorySetFailAfter(2);
    void *block = Vantor::Internal::KHeapAlloc(8);
    void *core = nullptr, *refused = nullptr;
    EXPECT_EQ(KAlloc(8, &core), 0);
    EXPECT_NE(block, nullptr);
    EXPECT_EQ(Vantor::Internal::KHeapReAlloc(block, 64), nullptr);  // the old block stays
    EXPECT_EQ(Vantor::Internal::KHeapCAlloc(4, 4), nullptr);
    // Has to be read before the refused KAlloc below, which does fill the error record.
    EXPECT_EQ(ktest::LastErrorCode(), 0);
    EXPECT_EQ(KAlloc(8, &refused), -4);
    EXPECT_EQ(ktest::LastErrorCode(), -4);
    Vantor::Internal::KMemorySetFailAfter(-1);
    KFree(core);
    Vantor::Internal::KHeapFree(block);
    KErrorClear();
}

TEST(FaultInjection, StringDuplicates) {
    KWChar *copy = nullptr;
    ktest::ForEachAllocationFailure([&] { return KStringDuplicateW(L"text", &copy); }, [&] { KFree(copy); });
    char *utf8 = nullptr;
    ktest::ForEachAllocationFailure([&] { return KWStringToNewUtf8String(L"t\u00e9xt", &utf8); },
                                    [&] { KFree(utf8); });
}

TEST(FaultInjection, MemoryStreamGrowthKeepsWrittenBytes) {
    HKStream stream = nullptr;
    ASSERT_EQ(KMemoryStreamCreateWithCapacity(4, &stream), 0);
    std::vector<KByte> bytes(1000);
    // 7 is odd, so the values repeat only after 256 bytes and a shifted or lost piece shows up in
    // the comparison.
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<KByte>(i * 7);
    ASSERT_EQ(KStreamWrite(stream, bytes.data(), 4), 0);
    // With 0 the very next allocation fails, and 1000 bytes cannot fit without one.
    Vantor::Internal::KMemorySetFailAfter(0);
    EXPECT_EQ(KStreamWrite(stream, bytes.data() + 4, 996), -4);
    Vantor::Internal::KMemorySetFailAfter(-1);
    KInt64 length = -1;
    ASSERT_EQ(KStreamGetLength(stream, &length), 0);
    EXPECT_EQ(length, 4);
    // The refused write must leave the position at 4 as well, since the same 996 bytes now go in
    // without a seek.
    ASSERT_EQ(KStreamWrite(stream, bytes.data() + 4, 996), 0);
    ASSERT_EQ(KStreamSeek(stream, 0, ksoBegin), 0);
    std::vector<KByte> back(1000);
    KSizeType read = 0;
    ASSERT_EQ(KStreamRead(stream, back.data(), 1000, &read), 0);
    EXPECT_EQ(back, bytes);
    KObjectFree(stream);
    KErrorClear();
}

TEST(FaultInjection, StreamAndReaderCreation) {
    HKStream stream = nullptr;
    HKBinaryReader reader = nullptr;
    ktest::ForEachAllocationFailure(
        [&] {
            KResult r = KMemoryStreamCreate(&stream);
            if (r < 0) return r;
            r = KBinaryReaderCreate(stream, KTrue, kboBigEndian, &reader);
            // When the reader cannot be made, nothing else frees the stream: the clean-up below
            // sees only successful rounds and knows only the reader.
            if (r < 0) KObjectFree(stream);
            return r;
        },
        [&] { KObjectFree(reader); });
}

}  // namespace
