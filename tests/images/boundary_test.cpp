// No exception crosses the C interface of the image readers and writer: when
// memory runs short inside them (their row and strip buffers included) the
// call fails with -4 "Out of memory" instead of ending the process.
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <vector>

#include "KBmp.h"
#include "KTiff.h"
#include "fault_injection.hpp"
#include "image_file_util.hpp"

namespace {

// A PackBits TIFF of side x side 8-bit gray pixels in one strip, all zero:
// each run of 128 pixels is two bytes.
std::vector<uint8_t> ZeroPackBitsTiff(uint32_t side) {
    const uint64_t pixels = uint64_t(side) * side;
    std::vector<uint8_t> data;
    data.reserve(size_t(pixels / 128 * 2 + 2));
    for (uint64_t done = 0; done < pixels; done += 128) data.insert(data.end(), {0x81, 0x00});
    std::vector<ktest::TiffEntry> entries = ktest::GrayEntries(side, side);
    for (ktest::TiffEntry &entry : entries) {
        if (entry.Tag == 259) entry = ktest::Short(259, {32773});
        if (entry.Tag == 279) entry = ktest::Long(279, {uint32_t(data.size())});
    }
    return ktest::BuildTiff(entries, data);
}

// The address space the process uses now, in bytes.
[[maybe_unused]] uint64_t AddressSpaceInUse() {
    unsigned long pages = 0;
    FILE *statm = std::fopen("/proc/self/statm", "r");
    if (!statm) return 0;
    if (std::fscanf(statm, "%lu", &pages) != 1) pages = 0;
    std::fclose(statm);
    return uint64_t(pages) * uint64_t(sysconf(_SC_PAGESIZE));
}

TEST(ImagesBoundary, TiffReaderShortOfMemoryGivesMinusFourNotAnAbort) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "AddressSanitizer reserves the address space a limit would count";
#else
    // 4 MB declaring 16000 x 16000: the 256 MB image does not fit the limit
    // below (its one strip is decoded in place, without a buffer of its own).
    const std::vector<uint8_t> tiff = ZeroPackBitsTiff(16000);
    ASSERT_LT(tiff.size(), 5u << 20);
    fflush(nullptr);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        const rlimit limit{AddressSpaceInUse() + (200ull << 20), RLIM_INFINITY};
        if (setrlimit(RLIMIT_AS, &limit) != 0) _exit(3);
        HKImage image = nullptr;
        const KResult result = KTiffLoadImageFromMemory(tiff.data(), KSizeType(tiff.size()), &image);
        const bool recorded = ktest::LastErrorCode() == KE_OutOfMemory;
        _exit(result == KE_OutOfMemory && recorded && !image ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(child, waitpid(child, &status, 0));
    ASSERT_TRUE(WIFEXITED(status)) << "the reader ended the process (signal " << WTERMSIG(status) << ")";
    EXPECT_EQ(0, WEXITSTATUS(status)) << "the reader did not fail with -4";
#endif
}

// Every allocation of the readers and the writer, their buffers included, is
// reached by the allocation-failure seam: each failing run gives -4.
TEST(ImagesBoundary, ReaderAndWriterBuffersFailThroughTheSeam) {
    const std::vector<uint8_t> tiff = ZeroPackBitsTiff(64);
    const int tiffAllocations = ktest::ForEachAllocationFailureOut<HKImage>(
        [&](HKImage *out) { return KTiffLoadImageFromMemory(tiff.data(), KSizeType(tiff.size()), out); },
        [](HKImage image) { EXPECT_EQ(64u, reinterpret_cast<KImage *>(image)->Width); },
        [](HKImage image) { KObjectFree(image); });
    EXPECT_GT(tiffAllocations, 0);

    HKImage gray = nullptr;
    ASSERT_EQ(0, KImageCreate(K_PIXEL_FORMAT_GRAYSCALE, 40, 30, 0, 0, 0, &gray));
    void *bmp = nullptr;
    KSizeType bmpSize = 0;
    ktest::ForEachAllocationFailure([&] { return KBmpSaveImageToMemory(gray, &bmp, &bmpSize); },
                                    [&] {});
    ASSERT_NE(nullptr, bmp);
    ktest::ForEachAllocationFailureOut<HKImage>(
        [&](HKImage *out) { return KBmpLoadImageFromMemory(bmp, bmpSize, out); },
        [](HKImage image) { EXPECT_EQ(30u, reinterpret_cast<KImage *>(image)->Height); },
        [](HKImage image) { KObjectFree(image); });
    KFree(bmp);
    KObjectFree(gray);
}

}  // namespace
