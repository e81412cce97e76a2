// A small driver for instruction counting (scripts/iris-instructions.sh runs
// it under callgrind): it does one kind of work `count` times, so that the
// difference between two counts divided by the difference of the work gives
// the instructions of one piece of work, without start-up costs.
//
//   iris_counts_driver extract <count>    default extraction of a synthetic
//                                         640 x 480 eye (contours mode)
//   iris_counts_driver circles <count>    the same in circles mode
//   iris_counts_driver identify <count>   identification of a probe against
//                                         <count> impostor records, default
//                                         matcher settings, best bit path
//   iris_counts_driver rgb <count>        640 x 480 RGB24 to 8-bit gray
//   iris_counts_driver copy <count>       640 x 480 x 3 bytes memcpy
//
// It prints a checksum of what it computed, so that the work is not dropped.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "KCore.h"
#include "KEExtractor.h"
#include "KEMatcher.h"
#include "KImage.h"
#include "KPixelConverter.h"
#include "synthetic_eye.hpp"
#include "synthetic_iris_codes.hpp"

namespace {

int Extract(long count, bool snakes) {
    ktest::SyntheticEye eye = ktest::MakeSyntheticEye(1, 0, ktest::EyeFrame::Large);
    HKObject image = nullptr, extractor = nullptr;
    if (KImageCreateFromData(0x301001, eye.width, eye.height, eye.stride, 0.0f, 0.0f, eye.pixels.data(), KFalse,
                             &image) < 0 ||
        KEExtractorCreate(&extractor) < 0)
        return 1;
    const KBool useSnakes = snakes ? KTrue : KFalse;
    KObjectSetParameterW(extractor, KEEP_USE_SNAKES, &useSnakes);
    long succeeded = 0;
    for (long i = 0; i < count; ++i) {
        KExtractionStatus status = 0;
        HKObject record = nullptr;
        KEExtractionDetails details;
        if (KEExtractorExtract(extractor, image, 0, &details, &status, &record) == 0 && status == kesSucceeded)
            ++succeeded;
        KObjectFree(record);
    }
    std::printf("extracted %ld of %ld\n", succeeded, count);
    KObjectFree(extractor);
    KObjectFree(image);
    return 0;
}

int Identify(long count) {
    std::vector<uint8_t> probe = ktest::StoredIrisRecord(ktest::RandomIrisCodes(2024));
    // A few distinct impostors, reused round robin.
    constexpr long kDistinct = 64;
    std::vector<std::vector<uint8_t>> gallery;
    for (long i = 0; i < kDistinct; ++i) gallery.push_back(ktest::StoredIrisRecord(ktest::RandomIrisCodes(100000 + i)));
    HKObject matcher = nullptr;
    if (KEMatcherCreate(&matcher) < 0) return 1;
    if (KEMatcherIdentifyStart(matcher, probe.data(), probe.size(), nullptr) < 0) return 1;
    long long sum = 0;
    for (long i = 0; i < count; ++i) {
        const std::vector<uint8_t> &record = gallery[static_cast<size_t>(i % kDistinct)];
        KInt32 score = 0;
        if (KEMatcherIdentifyNext(matcher, record.data(), record.size(), nullptr, &score) < 0) return 1;
        sum += score;
    }
    KEMatcherIdentifyEnd(matcher);
    KObjectFree(matcher);
    std::printf("score sum %lld over %ld\n", sum, count);
    return 0;
}

constexpr KUInt32 kWidth = 640, kHeight = 480;

int Rgb(long count, bool copy) {
    std::vector<KUInt8> src(size_t{kWidth} * kHeight * 3), dst(size_t{kWidth} * kHeight * (copy ? 3 : 1));
    unsigned state = 42;
    for (auto &b : src) b = static_cast<KUInt8>((state = state * 1103515245u + 12345u) >> 16);
    void *dstPlanes[1] = {dst.data()};
    const void *srcPlanes[1] = {src.data()};
    unsigned sum = 0;
    for (long i = 0; i < count; ++i) {
        if (copy) {
            std::memcpy(dst.data(), src.data(), src.size());
        } else {
            KPixelConverter *converter = nullptr;
            if (KPixelConverterCreate(0x301001, nullptr, nullptr, nullptr, 0, dstPlanes, kWidth, 0x303003, nullptr,
                                      nullptr, nullptr, 0, srcPlanes, kWidth * 3, kWidth, KFalse, &converter) != 0)
                return 1;
            for (KUInt32 y = 0; y < kHeight; ++y) KPixelConverterConvertRow(converter);
            KPixelConverterFree(converter);
        }
        sum += dst[static_cast<size_t>(i) % dst.size()];
    }
    std::printf("checksum %u\n", sum);
    return 0;
}

}  // namespace

int main(int argc, char **argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s extract|circles|identify|rgb|copy <count>\n", argv[0]);
        return 2;
    }
    const std::string what = argv[1];
    const long count = std::strtol(argv[2], nullptr, 10);
    KCoreStart();
    int status = 2;
    if (what == "extract" || what == "circles")
        status = Extract(count, what == "extract");
    else if (what == "identify")
        status = Identify(count);
    else if (what == "rgb" || what == "copy")
        status = Rgb(count, what == "copy");
    KCoreStop();
    return status;
}
