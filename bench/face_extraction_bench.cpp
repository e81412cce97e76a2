// Face feature extraction of one photograph (the astronaut portrait of the
// face tests, 640 x 480), single thread, with the face extractor's default
// Extract parameters at each template size but UseDetectedEyes (the face is
// small, eye distance about 54 pixels: eyes placed from its box make a view
// too blurred for the quality gate); the eyes come from the extractor's own
// face and eye detection, run once before timing.
// "per_image" is the time of one extraction, "checksum" a sum over the
// record's bytes (the same on every run and build), "subrecords" the count.
//
// Measuring run (not a benchmark): `bench_face_extraction --london <folder>`
// reads a copy of the Face Research Lab London Set (neutral/NNN_03.jpg with
// NNN_03.tem landmarks in a frame twice the image size, points 0 and 1 the
// pupils; smiling/NNN_08.jpg without landmarks), extracts every neutral face
// with the eyes at its pupil marks and every smiling face with its eyes
// found by the detector (eyes from the face box, as by default, and from the
// eye search), and prints the genuine (same person, neutral against
// smiling) and impostor (different people) score distributions of the face
// record matcher, with the share of scores above its matching threshold.
// The set is for measuring only and is never copied into the repository.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "FaceExtractorParams.hpp"
#include "FaceFeatureExtraction.hpp"
#include "FaceTrainingImage.hpp"
#include "KCore.h"
#include "KImage.h"
#include "KImageFile.h"
#include "KLExtractor.h"
#include "KLMatcher.h"
#include "KLRecord.h"
#include "KParameter.h"

namespace {

using namespace Vantor::Internal;
using FaceTraining::LoadGrayImage;

// A handle freed at the end of the scope.
struct Handle {
    HKObject h = nullptr;
    Handle() = default;
    Handle(const Handle &) = delete;
    Handle &operator=(const Handle &) = delete;
    ~Handle() { KObjectFree(h); }
};

// The stored form of the record extracted from the image with these details,
// or empty with the status when none was made.
std::vector<KByte> ExtractStored(HKObject hExtractor, HKObject hImage, const KLDetectionDetails &details,
                                 KInt32 *pStatus) {
    Handle record;
    *pStatus = 0;
    if (KLRecordCreate(0, &record.h) < 0) return {};
    const FaceExtractParams &params = reinterpret_cast<KLExtractor *>(hExtractor)->Extract;
    if (FaceExtractFeatures(&params, reinterpret_cast<KImage *>(hImage), &details, pStatus,
                            reinterpret_cast<KLRecord *>(record.h)) < 0 ||
        *pStatus != 1)
        return {};
    size_t size = 0;
    KLRecordGetSize(record.h, 0, &size);
    std::vector<KByte> stored(size);
    if (KLRecordSaveToMemory(record.h, stored.data(), size, 0, &size) < 0) return {};
    return stored;
}

// The face and its eyes as the extractor finds them; false without a face.
bool Detect(HKObject hExtractor, HKObject hImage, KLDetectionDetails *pDetails) {
    KInt32 detected = 0;
    KLFace face{};
    if (KLExtractorDetectFace(hExtractor, hImage, &detected, &face) < 0 || !detected) return false;
    return KLExtractorDetectFacialFeatures(hExtractor, hImage, &face, pDetails) >= 0;
}

void Extract(benchmark::State &state) {
    Handle extractor, image;
    KLDetectionDetails details{};
    const std::string path = std::string(K_TEST_DATA_DIR) + "/shared/face-public-domain/astronaut_640x480.png";
    if (KLExtractorCreate(&extractor.h) < 0 || !LoadGrayImage(path, &image.h) ||
        !Detect(extractor.h, image.h, &details)) {
        state.SkipWithError("cannot read the photograph or find its face");
        return;
    }
    const KInt32 size = KInt32(state.range(0));
    const KBool on = KTrue;
    KObjectSetParameterW(extractor.h, KLEP_TEMPLATE_SIZE, &size);
    KObjectSetParameterW(extractor.h, KLEP_USE_DETECTED_EYES, &on);
    std::int64_t images = 0, checksum = 0, subrecords = 0;
    for (auto _ : state) {
        KInt32 status = 0;
        const std::vector<KByte> stored = ExtractStored(extractor.h, image.h, details, &status);
        if (stored.empty()) {
            static char message[64];
            std::snprintf(message, sizeof message, "no record (status %d)", int(status));
            state.SkipWithError(message);
            return;
        }
        checksum = 0;
        for (size_t i = 0; i < stored.size(); ++i) checksum += std::int64_t(stored[i]) * std::int64_t(i % 251 + 1);
        subrecords = stored[10];
        ++images;
    }
    state.counters["per_image"] =
        benchmark::Counter(double(images), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.counters["checksum"] = double(checksum);
    state.counters["subrecords"] = double(subrecords);
}

// ---- the London set measurement ----

struct Person {
    std::string id;
    std::vector<KByte> neutral;                 // eyes at the pupil marks
    std::vector<KByte> smilingBox, smilingFound, smilingMarks;
};

double Percentile(std::vector<double> values, double p) {
    if (values.empty()) return 0.0;
    std::sort(values.begin(), values.end());
    const size_t i = std::min(values.size() - 1, size_t(p * double(values.size() - 1) + 0.5));
    return values[i];
}

void Report(const char *name, const std::vector<double> &scores, double threshold) {
    if (scores.empty()) {
        std::printf("%-34s no pairs\n", name);
        return;
    }
    double sum = 0.0;
    size_t above = 0;
    for (double s : scores) sum += s, above += s >= threshold;
    std::printf("%-34s n=%6zu mean=%.4f p5=%.4f p25=%.4f median=%.4f p75=%.4f p95=%.4f max=%.4f  >=%.2f: %.1f%%\n",
                name, scores.size(), sum / double(scores.size()), Percentile(scores, 0.05), Percentile(scores, 0.25),
                Percentile(scores, 0.5), Percentile(scores, 0.75), Percentile(scores, 0.95),
                *std::max_element(scores.begin(), scores.end()), threshold, 100.0 * double(above) / double(scores.size()));
}

// Scores of the probe against every gallery record (raw: threshold 0).
bool Scores(HKObject hMatcher, const std::vector<KByte> &probe, const std::vector<const std::vector<KByte> *> &gallery,
            std::vector<double> &scores) {
    if (KLMatcherIdentifyStart(hMatcher, probe.data(), probe.size()) < 0) return false;
    for (const auto *g : gallery) {
        double score = 0.0;
        if (g->empty() || KLMatcherIdentifyNext(hMatcher, g->data(), g->size(), &score) < 0) score = -1.0;
        scores.push_back(score);
    }
    KLMatcherIdentifyEnd(hMatcher);
    return true;
}

int MeasureLondon(const std::string &folder) {
    Handle extractor, extractorFound, matcher;
    if (KLExtractorCreate(&extractor.h) < 0 || KLExtractorCreate(&extractorFound.h) < 0 ||
        KLMatcherCreate(&matcher.h) < 0) {
        std::fprintf(stderr, "cannot create the extractor or matcher\n");
        return 1;
    }
    const KBool on = KTrue;
    KObjectSetParameterW(extractorFound.h, KLEP_USE_DETECTED_EYES, &on);
    double threshold = 0.0;
    KObjectGetParameterW(matcher.h, KLM_PARAMETER_MATCHING_THRESHOLD, &threshold);
    const double zero = 0.0;
    KObjectSetParameterW(matcher.h, KLM_PARAMETER_MATCHING_THRESHOLD, &zero);

    std::vector<Person> people;
    int missing = 0, statusFailures = 0, noFace = 0;
    for (int n = 1; n <= 999; ++n) {
        char id[8];
        std::snprintf(id, sizeof id, "%03d", n);
        const std::string base = folder + "/neutral/" + id + "_03";
        std::ifstream tem(base + ".tem");
        if (!tem) continue;
        int count = 0;
        double x1, y1, x2, y2;
        if (!(tem >> count >> x1 >> y1 >> x2 >> y2)) {
            ++missing;
            continue;
        }
        Handle neutral, smiling;
        if (!LoadGrayImage(base + ".jpg", &neutral.h) ||
            !LoadGrayImage(folder + "/smiling/" + id + "_08.jpg", &smiling.h)) {
            ++missing;
            continue;
        }
        Person person;
        person.id = id;
        KLDetectionDetails marks{};
        marks.EyesAvailable = 1;
        marks.FirstEye = {KInt32(x1 * 0.5 + 0.5), KInt32(y1 * 0.5 + 0.5)};
        marks.SecondEye = {KInt32(x2 * 0.5 + 0.5), KInt32(y2 * 0.5 + 0.5)};
        if (marks.FirstEye.X > marks.SecondEye.X) std::swap(marks.FirstEye, marks.SecondEye);
        KInt32 status = 0;
        person.neutral = ExtractStored(extractor.h, neutral.h, marks, &status);
        statusFailures += person.neutral.empty();
        person.smilingMarks = ExtractStored(extractor.h, smiling.h, marks, &status);
        KLDetectionDetails found{};
        if (Detect(extractor.h, smiling.h, &found)) {
            person.smilingBox = ExtractStored(extractor.h, smiling.h, found, &status);
            person.smilingFound = ExtractStored(extractorFound.h, smiling.h, found, &status);
        } else {
            ++noFace;
        }
        people.push_back(std::move(person));
    }
    std::printf("people %zu, unreadable %d, neutral extractions refused %d, smiling faces not found %d\n",
                people.size(), missing, statusFailures, noFace);

    struct Variant {
        const char *name;
        std::vector<KByte> Person::*smiling;
    } variants[] = {{"smiling eyes from the face box", &Person::smilingBox},
                    {"smiling eyes from the eye search", &Person::smilingFound},
                    {"smiling eyes at the neutral marks", &Person::smilingMarks}};
    for (const Variant &v : variants) {
        std::vector<const std::vector<KByte> *> gallery;
        for (const Person &p : people) gallery.push_back(&(p.*v.smiling));
        std::vector<double> genuine, impostor;
        size_t unusable = 0;
        for (size_t i = 0; i < people.size(); ++i) {
            if (people[i].neutral.empty()) continue;
            std::vector<double> scores;
            if (!Scores(matcher.h, people[i].neutral, gallery, scores)) continue;
            for (size_t j = 0; j < scores.size(); ++j) {
                if (scores[j] < 0) {
                    unusable += i == j;
                    continue;
                }
                (i == j ? genuine : impostor).push_back(scores[j]);
            }
        }
        std::printf("\n%s (genuine pairs without a smiling record: %zu)\n", v.name, unusable);
        Report("  genuine (neutral vs smiling)", genuine, threshold);
        Report("  impostor (different people)", impostor, threshold);
    }
    return 0;
}

}  // namespace

BENCHMARK(Extract)->Arg(0)->Arg(128)->Arg(256)->Unit(benchmark::kMillisecond);

int main(int argc, char **argv) {
    KCoreStart();
    int result = 0;
    if (argc == 3 && std::strcmp(argv[1], "--london") == 0) {
        result = MeasureLondon(argv[2]);
    } else {
        benchmark::Initialize(&argc, argv);
        if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
        benchmark::RunSpecifiedBenchmarks();
        benchmark::Shutdown();
    }
    KCoreStop();
    return result;
}
