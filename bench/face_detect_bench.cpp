// Face detection of one 640 x 480 photograph (the astronaut portrait of the
// face tests, cropped to 640 x 480), single thread, with the face
// extractor's default Face parameters: the upright classifier only (roll
// deviation 15), smallest inter-ocular distance 40 (so the detector works on
// the half-size image), scale step 2^(1/3), the largest face favoured. A
// second run uses all twelve angle classifiers. "per_image" is the time of
// one detection, "faces" the number of faces above the default threshold
// (1 when the detector works).
//
// When Debian's OpenCV is installed (K_FACE_BENCH_OPENCV), the same run
// measures OpenCV's own cascade detector with the cascade the training tools'
// teacher reads (tools/face-training), on the same image, single thread: with
// OpenCV's default parameters (scale 1.1, smallest window 24, three
// neighbours) and with the scan matched to ours (scale 2^(1/3), smallest
// window 96).
#include <benchmark/benchmark.h>

#include <cmath>
#include <string>
#include <vector>

#include "FaceCascadeModels.hpp"
#include "FaceDetect.hpp"
#include "KCore.h"
#include "KImage.h"
#include "KImageFile.h"

#ifdef K_FACE_BENCH_OPENCV
#include <opencv2/core.hpp>
#include <opencv2/objdetect.hpp>
#endif

namespace {

using namespace Vantor::Internal;

const std::string kImagePath = std::string(K_TEST_DATA_DIR) + "/shared/face-public-domain/astronaut_640x480.png";

struct Photo {
    HKImage image = nullptr;
    Photo() { KImageCreateFromFileA(kImagePath.c_str(), nullptr, &image); }
    ~Photo() { KObjectFree(image); }
    const KImage *Get() const { return reinterpret_cast<const KImage *>(image); }
};

void Detect(benchmark::State &state, int classifierCount) {
    Photo photo;
    if (!photo.image) {
        state.SkipWithError("cannot read the photograph");
        return;
    }
    std::vector<FaceClassifier *> classifiers;
    FaceDetectParams params{};
    params.MinIod = 40;
    params.MaxIod = 4000;
    params.ConfidenceThreshold = 50.0;
    params.ImageRatioStep = float(std::pow(2.0, 1.0 / 3.0));
    const double s = params.ImageRatioStep, eps = 2.220446049250313e-16;
    params.MinScale = float(std::pow(s, std::floor(std::log((40 + eps) / 8.0) / std::log(s))));
    params.MaxScale = float(std::pow(s, std::ceil(std::log((4000 - eps) / 8.0) / std::log(s))));
    for (int i = 0; i < classifierCount; ++i) {
        FaceClassifier *c = nullptr;
        FaceClassifierCreate(640, 480, &c);
        FaceClassifierInitFromModel(c, i);
        FaceClassifierPrepare(c, params.MinScale, params.ImageRatioStep, params.MaxScale);
        classifiers.push_back(c);
    }
    params.ClassifierCount = classifierCount;
    params.Classifiers = classifiers.data();
    KList faces{};
    KListInit(&faces, sizeof(FaceDetection), 16, INT32_MAX, -1, 0);
    std::int64_t images = 0, confident = 0, failed = 0;
    for (auto _ : state) {
        faces.Count = 0;
        if (FaceDetect(photo.Get(), &params, true, &faces) != 0) ++failed;
        ++images;
        confident = 0;
        for (KInt32 i = 0; i < faces.Count; ++i)
            if (K_LIST_ITEMS(faces, FaceDetection)[i].Confidence > 50u * 1024u) ++confident;
    }
    state.counters["per_image"] =
        benchmark::Counter(double(images), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.counters["faces"] = double(confident);
    state.counters["failed"] = double(failed);
    KListFree(&faces);
    for (FaceClassifier *c : classifiers) FaceClassifierFree(c);
}

void BM_FaceDetect640x480(benchmark::State &state) { Detect(state, 1); }
void BM_FaceDetect640x480AllAngles(benchmark::State &state) { Detect(state, 12); }

#ifdef K_FACE_BENCH_OPENCV
const char *const kCascade = "/usr/share/opencv4/haarcascades/haarcascade_frontalface_default.xml";

void OpenCv(benchmark::State &state, double scaleFactor, int minSize) {
    Photo photo;
    cv::CascadeClassifier cascade;
    if (!photo.image || !cascade.load(kCascade)) {
        state.SkipWithError("cannot read the photograph or the cascade (opencv-data)");
        return;
    }
    cv::setNumThreads(1);
    const KImage &k = *photo.Get();
    const cv::Mat gray(int(k.Height), int(k.Width), CV_8UC1, k.Planes[0], k.Stride);
    std::vector<cv::Rect> faces;
    std::int64_t images = 0;
    for (auto _ : state) {
        cascade.detectMultiScale(gray, faces, scaleFactor, 3, 0, cv::Size(minSize, minSize));
        ++images;
    }
    state.counters["per_image"] =
        benchmark::Counter(double(images), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.counters["faces"] = double(faces.size());
}

void BM_OpenCvCascade640x480Default(benchmark::State &state) { OpenCv(state, 1.1, 0); }
void BM_OpenCvCascade640x480Matched(benchmark::State &state) { OpenCv(state, std::pow(2.0, 1.0 / 3.0), 96); }
#endif

}  // namespace

BENCHMARK(BM_FaceDetect640x480)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FaceDetect640x480AllAngles)->Unit(benchmark::kMillisecond);
#ifdef K_FACE_BENCH_OPENCV
BENCHMARK(BM_OpenCvCascade640x480Default)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OpenCvCascade640x480Matched)->Unit(benchmark::kMillisecond);
#endif

int main(int argc, char **argv) {
    KCoreStart();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    KCoreStop();
    return 0;
}
