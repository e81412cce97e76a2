// Fuzz target: the JPEG 2000 reader's walk over codestream headers against
// OpenJPEG's own codestream index. Every input the reader loads (which its
// limits bound, and which holds nothing OpenJPEG cannot decode safely) is
// decoded again by OpenJPEG alone, and the main header's markers, the tiles
// and every tile-part's positions in OpenJPEG's index must be those the walk
// counted the file's cost from; a disagreement aborts.
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "KJpeg2000.h"
#include "fuzz_support.hpp"
#include "j2k_index_check.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    kfuzz::EnsureStarted();
    const std::vector<uint8_t> bytes(data, data + size);
    KJpeg2000ImageInfo info{};
    if (KJpeg2000ReadInfoFromMemory(bytes.data(), static_cast<KSizeType>(bytes.size()), 0, &info) < 0) return 0;
    // As in the jp2 target: larger images are the limits test's.
    if (uint64_t(info.Width) * info.Height > (uint64_t(1) << 24)) return 0;
    HKImage image = nullptr;
    if (KJpeg2000LoadImageFromMemory(bytes.data(), static_cast<KSizeType>(bytes.size()), &image) < 0) return 0;
    KObjectFree(image);
    const ktest::J2kIndexCheck check = ktest::CheckJp2Index(bytes.data(), bytes.size());
    if (!check.WalkPassed || !check.HeaderRead || !check.Decoded || !check.Disagreement.empty()) {
        std::fprintf(stderr, "walk %d, header %d, decoded %d: %s\nOpenJPEG: %s\n", int(check.WalkPassed),
                     int(check.HeaderRead), int(check.Decoded), check.Disagreement.c_str(), check.Messages.c_str());
        std::abort();
    }
    return 0;
}
