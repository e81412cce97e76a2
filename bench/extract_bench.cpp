// Iris extraction of synthetic eyes, single thread: 640 x 480 frames (which
// the extractor segments at 320 x 240) and 320 x 280 frames (segmented at
// full size), with the default parameters and with circles instead of
// contours. Each iteration extracts eight different eyes (the time per
// image varies with the eye) and frees the records; "per_image" is the mean
// time of one extraction, "failed" counts eyes that did not segment.
#include <benchmark/benchmark.h>

#include <vector>

#include "KCore.h"
#include "KEExtractor.h"
#include "KImage.h"
#include "synthetic_eye.hpp"

namespace {

constexpr int kEyes = 8;

struct Frames {
    std::vector<ktest::SyntheticEye> eyes;
    std::vector<HKObject> images;
    explicit Frames(ktest::EyeFrame frame) {
        for (int i = 0; i < kEyes; ++i) eyes.push_back(ktest::MakeSyntheticEye(std::uint32_t(i + 1), 0, frame));
        for (auto &eye : eyes) {
            HKObject image = nullptr;
            KImageCreateFromData(0x301001, eye.width, eye.height, eye.stride, 0.0f, 0.0f, eye.pixels.data(), KFalse,
                                 &image);
            images.push_back(image);
        }
    }
    ~Frames() {
        for (HKObject image : images) KObjectFree(image);
    }
};

void Extract(benchmark::State &state, ktest::EyeFrame frame, bool useSnakes) {
    Frames frames(frame);
    HKObject extractor = nullptr;
    KEExtractorCreate(&extractor);
    const KBool snakes = useSnakes ? KTrue : KFalse;
    KObjectSetParameterW(extractor, KEEP_USE_SNAKES, &snakes);
    std::int64_t failed = 0, images = 0;
    for (auto _ : state) {
        for (HKObject image : frames.images) {
            KExtractionStatus status = 0;
            HKObject record = nullptr;
            KEExtractionDetails details;
            const KResult result = KEExtractorExtract(extractor, image, 0, &details, &status, &record);
            if (result != 0 || status != kesSucceeded) ++failed;
            KObjectFree(record);
            ++images;
        }
    }
    state.counters["per_image"] =
        benchmark::Counter(double(images), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.counters["failed"] = double(failed);
    KObjectFree(extractor);
}

void BM_Extract640x480(benchmark::State &state) { Extract(state, ktest::EyeFrame::Large, true); }
void BM_Extract320x280(benchmark::State &state) { Extract(state, ktest::EyeFrame::Small, true); }
void BM_Extract640x480Circles(benchmark::State &state) { Extract(state, ktest::EyeFrame::Large, false); }
void BM_Extract320x280Circles(benchmark::State &state) { Extract(state, ktest::EyeFrame::Small, false); }

}  // namespace

BENCHMARK(BM_Extract640x480)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Extract320x280)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Extract640x480Circles)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Extract320x280Circles)->Unit(benchmark::kMillisecond);

int main(int argc, char **argv) {
    KCoreStart();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    KCoreStop();
    return 0;
}
