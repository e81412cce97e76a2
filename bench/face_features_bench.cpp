// The face extractor's per-face work after detection, single thread:
//
// - Gabor grid responses of one 151 x 151 normalised face, 128 kernels, on
//   the coarse grid (81 points) and the fine grid (841 points): the separable
//   evaluation the extraction uses, and the direct sum over every kernel tap
//   as the baseline in the same run. "views_per_second" counts faces;
//   "checksum" is the sum of all response magnitudes, which must agree
//   between the two forms (a wrong fast form shows there).
// - The angle refinement and eye search of one face of the astronaut
//   portrait (640 x 480), with and without the frontal classifier.
#include <benchmark/benchmark.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "FaceFilterBank.hpp"
#include "KCore.h"
#include "KImage.h"
#include "KImageFile.h"
#include "KLExtractor.h"

namespace {

using namespace Vantor::Internal;

const std::string kImagePath = std::string(K_TEST_DATA_DIR) + "/shared/face-public-domain/astronaut_640x480.png";

struct Core {
    Core() { KCoreStart(); }
};
const Core kCore;

using Evaluate = int (*)(const FaceFilterGrid *, int, int, const KUInt8 *, double *, double *);

void Responses(benchmark::State &state, int half, int step, Evaluate evaluate) {
    FaceExtractParams params{};
    params.NormalizedWidth = params.NormalizedHeight = 151;
    params.ScaleCount = 8;
    params.OrientationCount = 16;
    FaceFilterGrid *grid = nullptr;
    if (FaceFilterGridCreate(half, step, step, params, &grid) != 0) {
        state.SkipWithError("cannot build the grid");
        return;
    }
    std::mt19937 rng(3);
    std::vector<KUInt8> face(151 * 151);
    for (KUInt8 &p : face) p = KUInt8(rng() & 255);
    const size_t outputs = size_t(128) * grid->ColumnCount * grid->RowCount;
    std::vector<double> re(outputs), im(outputs);
    for (auto _ : state) {
        evaluate(grid, 151, 151, face.data(), re.data(), im.data());
        benchmark::DoNotOptimize(re.data());
    }
    double checksum = 0;
    for (size_t i = 0; i < outputs; ++i) checksum += std::hypot(re[i], im[i]);
    state.counters["checksum"] = checksum;
    state.counters["views_per_second"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
    FaceGaborBankFree(grid);
}

void Features(benchmark::State &state, bool frontal) {
    HKObject image = nullptr, extractor = nullptr;
    if (KImageCreateFromFileA(kImagePath.c_str(), nullptr, &image) < 0 || KLExtractorCreate(&extractor) < 0) {
        state.SkipWithError("cannot read the photograph");
        KObjectFree(image);
        return;
    }
    const KBool useFrontal = frontal;
    KObjectSetParameterW(extractor, KLEP_USE_FRONTAL_FACE_CLASSIFIER, &useFrontal);
    KInt32 detected = 0;
    KLFace face{};
    KLExtractorDetectFace(extractor, image, &detected, &face);
    KLDetectionDetails details{};
    for (auto _ : state) {
        KLExtractorDetectFacialFeatures(extractor, image, &face, &details);
        benchmark::DoNotOptimize(details);
    }
    state.counters["faces_per_second"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
    state.counters["eye_distance"] = std::hypot(details.SecondEye.X - details.FirstEye.X,
                                                details.SecondEye.Y - details.FirstEye.Y);
    KObjectFree(extractor);
    KObjectFree(image);
}

}  // namespace

BENCHMARK_CAPTURE(Responses, coarse_separable, 4, 15, FaceGridResponses)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Responses, coarse_direct, 4, 15, FaceGridResponsesDirect)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Responses, fine_separable, 14, 5, FaceGridResponses)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Responses, fine_direct, 14, 5, FaceGridResponsesDirect)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Features, symmetry, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Features, frontal_classifier, true)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
