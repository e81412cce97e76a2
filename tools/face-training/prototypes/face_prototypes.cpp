// Trains the six face prototype tables that the cluster normalisation of the
// face codes divides by: for every grid point of the 9 x 9 code grid, six
// typical response profiles of real faces.
//
// Every training portrait (and its mirror image) goes through the
// extractor's own path up to the coarse-grid response vectors: face
// detection, eye search, the frontal view with the eyes at (37, 37) and
// (112, 37) of 151 x 151 pixels, the quality gate, and for the frontal view
// and the four views turned by +-YawAngle or +-PitchAngle (those the default
// template codes on the coarse grid) the photometric normalisation and the
// filter responses at the 81 points, all with the extractor's default
// parameters. Then, per point, the 128 magnitudes of
// every face, each scaled to unit length, are clustered by spherical
// k-means (k = 6; cosine similarity, as the code's table choice measures
// it; k-means++ seeding from a fixed seed per point; until no face changes
// cluster, at most 100 rounds). A table row is a cluster's mean direction
// scaled to the mean norm of its faces; tables are ordered by cluster size,
// the largest first. The result depends only on the sorted file list: the
// threads share out whole images and whole grid points, never a sum.
//
//   face_prototypes <portrait folder> <output .inc> [--threads N] [--no-mirror] [--frontal-only]
//
// --threads N (default 2) changes the speed only; --no-mirror leaves the
// mirror images out, --frontal-only the turned views.
//
// The output is the C++ initialiser list FacePrototypeData.inc: 6 x 81 x
// 129 numbers to six significant digits, element 0 of each row the norm of
// its 128 magnitudes, after a comment naming this tool and its inputs.
#include "FaceExtractorParams.hpp"
#include "FaceFilterBank.hpp"
#include "FacePhotometric.hpp"
#include "FacePixels.hpp"
#include "FaceQuality.hpp"
#include "FaceSubrecords.hpp"
#include "FaceSynthesize.hpp"
#include "FaceTrainingImage.hpp"
#include "KCore.h"
#include "KImage.h"
#include "KLExtractor.h"
#include "internal/KOwners.hpp"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace Vantor::Internal;
using FaceTraining::ListImages;
using FaceTraining::LoadGrayImage;
using FaceTraining::Random;

constexpr int kTables = kFacePrototypeTableCount;  // k of the k-means
constexpr int kPoints = kFaceCodePointCount;
constexpr int kLength = kFaceResponseLength;       // norm + 128 magnitudes
constexpr int kDims = kLength - 1;
constexpr int kMaxRounds = 100;
constexpr std::uint64_t kSeed = 0x5EED0F4CE5ULL;

// The left-right mirror image of an 8-bit grey image.
bool Mirror(const KImage &source, KObjectOwner &mirrored) {
    if (KImageCreate(0x301001, source.Width, source.Height, source.Width, 0.0f, 0.0f, mirrored.Out()) < 0) return false;
    KImage &out = *reinterpret_cast<KImage *>(mirrored.Get());
    const auto *in = static_cast<const KByte *>(source.Planes[0]);
    auto *to = static_cast<KByte *>(out.Planes[0]);
    for (KUInt32 y = 0; y < source.Height; ++y)
        for (KUInt32 x = 0; x < source.Width; ++x)
            to[size_t(y) * out.Stride + (source.Width - 1 - x)] = in[size_t(y) * source.Stride + x];
    return true;
}

enum class Outcome { Used, Unreadable, NoFace, NoEyes, Quality, Failed };

// The 81 coarse-grid response vectors of the frontal view, made as the
// extraction makes them.
Outcome Responses(const FaceExtractParams &params, const KImage &source, FacePoint first, FacePoint second,
                  double yaw, double pitch, std::vector<double> &responses) {
    FaceOwnedImage view;
    if (FaceCreateGrayImage(151, 151, view) < 0) return Outcome::Failed;
    if (KFaceSynthesizeImage(&source, &first, &second, yaw, pitch, view.Get()) < 0) return Outcome::Failed;
    if (params.CheckFaceQuality && yaw == 0.0 && pitch == 0.0) {
        KLFaceQualityDetails quality{};
        if (KFaceGetQualityDetails(view.Get(), &quality) < 0) return Outcome::Failed;
        if (quality.Quality < params.FaceQualityThreshold) return Outcome::Quality;
    }
    if (params.UsePhotometricNormalization) {
        FaceOwnedImage normalised;
        if (FaceCreateGrayImage(151, 151, normalised) < 0) return Outcome::Failed;
        if (KFaceImageFilter(view.Get(), &params, normalised.Get()) < 0) return Outcome::Failed;
        view.Take(normalised);
    }
    responses.assign(size_t(kPoints) * kLength, 0.0);
    if (FaceComputeResponses(view.Get(), params.CoarseGrid, responses.data()) < 0) return Outcome::Failed;
    return Outcome::Used;
}

struct Sample {
    Outcome Result = Outcome::Failed;
    std::vector<std::vector<double>> Faces;  // 81 x 129 each: the views of the image, then of its mirror
};

// The frontal view, then with `sideViews` the four views turned by
// +-YawAngle or +-PitchAngle (the views the default template codes on the
// coarse grid), of the image and, with `mirror`, of its mirror image.
Sample Measure(HKObject hExtractor, const std::string &path, bool mirror, bool sideViews) {
    Sample sample;
    KObjectOwner image;
    if (!LoadGrayImage(path, image.Out())) return sample.Result = Outcome::Unreadable, sample;
    KInt32 detected = 0;
    KLFace face{};
    if (KLExtractorDetectFace(hExtractor, image.Get(), &detected, &face) < 0 || !detected)
        return sample.Result = Outcome::NoFace, sample;
    KLDetectionDetails details{};
    if (KLExtractorDetectFacialFeatures(hExtractor, image.Get(), &face, &details) < 0 || !details.EyesAvailable)
        return sample.Result = Outcome::NoEyes, sample;
    KLPoint a = details.FirstEye, b = details.SecondEye;
    if (a.X > b.X) std::swap(a, b);
    const FaceExtractParams &params = FaceExtractorOf(hExtractor).Extract;
    const KImage &source = *reinterpret_cast<KImage *>(image.Get());
    const double radians = 0.017453292519943295, yaw = params.YawAngle * radians, pitch = params.PitchAngle * radians;
    const double turns[5][2] = {{0.0, 0.0}, {yaw, 0.0}, {0.0, pitch}, {-yaw, 0.0}, {0.0, -pitch}};
    const int views = sideViews ? 5 : 1;
    auto add = [&](const KImage &image, FacePoint first, FacePoint second) {
        for (int v = 0; v < views; ++v) {
            std::vector<double> responses;
            const Outcome outcome = Responses(params, image, first, second, turns[v][0], turns[v][1], responses);
            if (outcome != Outcome::Used) return outcome;
            sample.Faces.push_back(std::move(responses));
        }
        return Outcome::Used;
    };
    sample.Result = add(source, {a.X, a.Y}, {b.X, b.Y});
    if (sample.Result != Outcome::Used || !mirror) return sample;
    // The mirror image's eyes are the mirrored eyes, the left one first.
    KObjectOwner mirrored;
    if (!Mirror(source, mirrored)) return sample.Result = Outcome::Failed, sample;
    const KInt32 right = KInt32(source.Width) - 1;
    if (add(*reinterpret_cast<KImage *>(mirrored.Get()), {right - b.X, b.Y}, {right - a.X, a.Y}) != Outcome::Used)
        sample.Result = Outcome::Failed;
    return sample;
}

// Spherical k-means of unit vectors (n x kDims, row-major) into kTables
// clusters. Returns the labels; `rounds` receives the rounds run.
std::vector<int> SphericalKMeans(const std::vector<double> &unit, size_t n, std::uint64_t seed,
                                 std::vector<double> &centres, int &rounds) {
    auto dot = [&](const double *a, const double *b) {
        double s = 0.0;
        for (int j = 0; j < kDims; ++j) s += a[j] * b[j];
        return s;
    };
    centres.assign(size_t(kTables) * kDims, 0.0);
    // k-means++ seeding with the cosine distance 1 - cos.
    Random random(seed);
    std::vector<double> distance(n, 2.0);
    size_t pick = size_t(random.Next() % n);
    for (int t = 0; t < kTables; ++t) {
        std::copy_n(&unit[pick * kDims], kDims, &centres[size_t(t) * kDims]);
        double total = 0.0;
        for (size_t i = 0; i < n; ++i) {
            distance[i] = std::min(distance[i], std::max(0.0, 1.0 - dot(&unit[i * kDims], &centres[size_t(t) * kDims])));
            total += distance[i] * distance[i];
        }
        if (t + 1 == kTables) break;
        double target = random.Uniform() * total;
        pick = n - 1;
        for (size_t i = 0; i < n; ++i) {
            target -= distance[i] * distance[i];
            if (target < 0.0) {
                pick = i;
                break;
            }
        }
    }
    std::vector<int> labels(n, -1);
    rounds = 0;
    for (bool changed = true; changed && rounds < kMaxRounds; ++rounds) {
        changed = false;
        std::vector<double> best(n);
        for (size_t i = 0; i < n; ++i) {
            int label = 0;
            double similarity = -2.0;
            for (int t = 0; t < kTables; ++t) {
                const double c = dot(&unit[i * kDims], &centres[size_t(t) * kDims]);
                if (c > similarity) similarity = c, label = t;
            }
            best[i] = similarity;
            changed |= labels[i] != label;
            labels[i] = label;
        }
        std::vector<double> sums(size_t(kTables) * kDims, 0.0);
        std::vector<size_t> counts(kTables, 0);
        for (size_t i = 0; i < n; ++i) {
            ++counts[size_t(labels[i])];
            for (int j = 0; j < kDims; ++j) sums[size_t(labels[i]) * kDims + j] += unit[i * kDims + j];
        }
        for (int t = 0; t < kTables; ++t) {
            double *centre = &centres[size_t(t) * kDims];
            if (counts[size_t(t)] == 0) {
                // An empty cluster restarts at the face its centre fits worst.
                const size_t worst = size_t(std::min_element(best.begin(), best.end()) - best.begin());
                std::copy_n(&unit[worst * kDims], kDims, centre);
                best[worst] = 2.0;
                changed = true;
                continue;
            }
            const double norm = std::sqrt(dot(&sums[size_t(t) * kDims], &sums[size_t(t) * kDims]));
            for (int j = 0; j < kDims; ++j) centre[j] = sums[size_t(t) * kDims + j] / norm;
        }
    }
    return labels;
}

// Six significant digits, as the table is written.
double Rounded(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%.6g", value);
    return std::strtod(text, nullptr);
}

struct PointResult {
    double Rows[kTables][kLength];
    size_t Sizes[kTables];
    int Rounds;
    double MeanSimilarity;
};

// The six table rows of one grid point from the response vectors of every
// face (`faces` of them, 81 x 129 doubles each).
PointResult ClusterPoint(const std::vector<const double *> &faces, int point) {
    std::vector<double> unit;
    std::vector<double> norms;
    for (const double *face : faces) {
        const double *v = face + size_t(point) * kLength;
        if (!(v[0] > 0.0)) continue;
        norms.push_back(v[0]);
        for (int j = 1; j < kLength; ++j) unit.push_back(v[j] / v[0]);
    }
    const size_t n = norms.size();
    PointResult result{};
    std::vector<double> centres;
    const std::vector<int> labels = SphericalKMeans(unit, n, kSeed + std::uint64_t(point), centres, result.Rounds);
    // Order: the largest cluster first, the lower index among equals.
    std::vector<size_t> counts(kTables, 0);
    std::vector<double> normSums(kTables, 0.0);
    double similarity = 0.0;
    for (size_t i = 0; i < n; ++i) {
        ++counts[size_t(labels[i])];
        normSums[size_t(labels[i])] += norms[i];
        for (int j = 0; j < kDims; ++j) similarity += unit[i * kDims + j] * centres[size_t(labels[i]) * kDims + j];
    }
    result.MeanSimilarity = n ? similarity / double(n) : 0.0;
    int order[kTables];
    for (int t = 0; t < kTables; ++t) order[t] = t;
    std::stable_sort(order, order + kTables, [&](int a, int b) { return counts[size_t(a)] > counts[size_t(b)]; });
    for (int r = 0; r < kTables; ++r) {
        const int t = order[r];
        const double scale = counts[size_t(t)] ? normSums[size_t(t)] / double(counts[size_t(t)]) : 1.0;
        double squares = 0.0;
        for (int j = 0; j < kDims; ++j) {
            const double m = Rounded(centres[size_t(t) * kDims + j] * scale);
            result.Rows[r][1 + j] = m;
            squares += m * m;
        }
        result.Rows[r][0] = Rounded(std::sqrt(squares));
        result.Sizes[r] = counts[size_t(t)];
    }
    return result;
}

// Runs work(i) for i = 0 .. count - 1 on `threads` threads.
template <typename Work>
void ForEach(size_t count, int threads, Work work) {
    std::atomic<size_t> next{0};
    auto run = [&] {
        for (size_t i; (i = next.fetch_add(1)) < count;) work(i);
    };
    std::vector<std::thread> pool;
    for (int t = 1; t < threads; ++t) pool.emplace_back(run);
    run();
    for (std::thread &t : pool) t.join();
}

}  // namespace

int main(int argc, char **argv) {
    int threads = 2;
    bool mirror = true, sideViews = true, usage = argc < 3;
    for (int i = 3; i < argc && !usage; ++i) {
        if (!std::strcmp(argv[i], "--threads") && i + 1 < argc)
            threads = std::max(1, std::atoi(argv[++i]));
        else if (!std::strcmp(argv[i], "--no-mirror"))
            mirror = false;
        else if (!std::strcmp(argv[i], "--frontal-only"))
            sideViews = false;
        else
            usage = true;
    }
    if (usage) {
        std::fprintf(stderr, "usage: %s <portrait folder> <output .inc> [--threads N] [--no-mirror] [--frontal-only]\n", argv[0]);
        return 2;
    }
    const std::string folder = argv[1];
    const std::vector<std::string> files = ListImages(folder);  // full paths
    if (files.empty()) {
        std::fprintf(stderr, "no .png or .jpg files in %s\n", folder.c_str());
        return 1;
    }
    KCoreStart();
    // One extractor per thread, with its default parameters.
    std::vector<KObjectOwner> extractors(static_cast<size_t>(threads));
    for (KObjectOwner &e : extractors)
        if (KLExtractorCreate(e.Out()) < 0) {
            std::fprintf(stderr, "cannot create the face extractor\n");
            return 1;
        }
    std::vector<Sample> samples(files.size());
    {
        std::atomic<size_t> next{0};
        auto run = [&](size_t worker) {
            for (size_t i; (i = next.fetch_add(1)) < files.size();)
                samples[i] = Measure(extractors[worker].Get(), files[i], mirror, sideViews);
        };
        std::vector<std::thread> pool;
        for (int t = 1; t < threads; ++t) pool.emplace_back(run, size_t(t));
        run(0);
        for (std::thread &t : pool) t.join();
    }
    size_t outcomes[6] = {};
    std::vector<const double *> faces;
    for (size_t i = 0; i < files.size(); ++i) {
        ++outcomes[int(samples[i].Result)];
        if (samples[i].Result != Outcome::Used) {
            std::printf("skipped %s (%s)\n", files[i].substr(folder.size() + 1).c_str(),
                        samples[i].Result == Outcome::NoFace    ? "no face found"
                        : samples[i].Result == Outcome::NoEyes  ? "no eyes"
                        : samples[i].Result == Outcome::Quality ? "below the quality threshold"
                                                                : "unreadable or failed");
            continue;
        }
        for (const std::vector<double> &face : samples[i].Faces) faces.push_back(face.data());
    }
    std::printf("%zu files: %zu used (%zu face vectors), %zu no face, %zu no eyes, %zu below quality, %zu failed\n",
                files.size(), outcomes[0], faces.size(), outcomes[2], outcomes[3], outcomes[4],
                outcomes[1] + outcomes[5]);
    if (faces.size() < size_t(kTables)) {
        std::fprintf(stderr, "too few faces to cluster\n");
        return 1;
    }

    std::vector<PointResult> points(kPoints);
    ForEach(size_t(kPoints), threads, [&](size_t p) { points[p] = ClusterPoint(faces, int(p)); });

    std::vector<double> values(size_t(kTables) * kPoints * kLength);
    for (int t = 0; t < kTables; ++t)
        for (int p = 0; p < kPoints; ++p)
            std::copy_n(points[size_t(p)].Rows[t], kLength, &values[(size_t(t) * kPoints + p) * kLength]);
    auto tables = std::make_unique<FacePrototypeTables>();
    if (FacePrototypeTablesLoad(values.data(), values.size(), tables.get()) < 0) {
        std::fprintf(stderr, "the tables fail the extractor's validation\n");
        return 1;
    }
    double minMagnitude = 1e300, maxMagnitude = 0.0, minNorm = 1e300, maxNorm = 0.0, similarity = 0.0;
    int maxRounds = 0;
    size_t smallest = faces.size();
    for (size_t r = 0; r < values.size() / kLength; ++r) {
        minNorm = std::min(minNorm, values[r * kLength]);
        maxNorm = std::max(maxNorm, values[r * kLength]);
        for (int j = 1; j < kLength; ++j)
            minMagnitude = std::min(minMagnitude, values[r * kLength + j]),
            maxMagnitude = std::max(maxMagnitude, values[r * kLength + j]);
    }
    for (const PointResult &p : points) {
        maxRounds = std::max(maxRounds, p.Rounds);
        similarity += p.MeanSimilarity / kPoints;
        for (size_t s : p.Sizes) smallest = std::min(smallest, s);
    }
    std::printf("magnitudes %.6g .. %.6g, norms %.6g .. %.6g; at most %d rounds; smallest cluster %zu faces; "
                "mean cosine to the own centre %.4f\n",
                minMagnitude, maxMagnitude, minNorm, maxNorm, maxRounds, smallest, similarity);

    FILE *out = std::fopen(argv[2], "w");
    if (!out) {
        std::fprintf(stderr, "cannot write %s\n", argv[2]);
        return 1;
    }
    const std::string base = folder.substr(folder.find_last_of('/') == std::string::npos ? 0
                                                                                         : folder.find_last_of('/') + 1);
    std::fprintf(out,
                 "// Face prototype tables, generated by tools/face-training/prototypes (face_prototypes)\n"
                 "// from the portraits of %s: %zu files sorted by name, %zu faces used%s;\n"
                 "// the extractor's default parameters, eyes from its own detection and eye search,\n"
                 "// the coarse-grid responses of %s:\n"
                 "// %zu response vectors in all. Spherical k-means, k = %d per grid point, k-means++\n"
                 "// seeding from seed 0x%llX + point, at most %d rounds. Do not edit: regenerate\n"
                 "// instead (tools/face-training/README.md).\n"
                 "// 6 tables x 81 points x 129 values (norm, then 128 magnitudes), table-major;\n"
                 "// magnitudes %.6g .. %.6g, norms %.6g .. %.6g.\n",
                 base.c_str(), files.size(), outcomes[0], mirror ? " (and their mirror images)" : "",
                 sideViews ? "the frontal view and the four views turned by YawAngle or PitchAngle" : "the frontal view",
                 faces.size(), kTables, static_cast<unsigned long long>(kSeed), kMaxRounds, minMagnitude,
                 maxMagnitude, minNorm, maxNorm);
    for (int t = 0; t < kTables; ++t)
        for (int p = 0; p < kPoints; ++p) {
            std::fprintf(out, "// table %d, point %d\n", t, p);
            const double *row = &values[(size_t(t) * kPoints + p) * kLength];
            for (int j = 0; j < kLength; ++j)
                std::fprintf(out, "%.6g,%s", row[j], j == 0 || j % 16 == 0 || j + 1 == kLength ? "\n" : " ");
        }
    const bool written = std::fclose(out) == 0;
    extractors.clear();
    KCoreStop();
    if (!written) {
        std::fprintf(stderr, "cannot write %s\n", argv[2]);
        return 1;
    }
    std::printf("wrote %s\n", argv[2]);
    return 0;
}
