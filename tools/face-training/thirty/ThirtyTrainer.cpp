// The boosting trainer (see ThirtyTrainer.hpp).
#include "ThirtyTrainer.hpp"

#include "FaceIntegral.hpp"
#include "KList.h"
#include "KObject.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <limits>
#include <random>
#include <memory>
#include <thread>
#include <tuple>

namespace thirty {

using namespace Vantor::Internal;

namespace {

// Positives are stored at exactly this size, and both the pool's feature shapes and the scan's
// base window are built on it.
constexpr int kWindow = 24;
// A value v goes to bin v + 255, so -255 is bin 0, 0 is bin 255 and 255 is bin 510.
constexpr int kBins = 511;  // feature values -255 .. 255
// RandomFeaturePool cycles through this table with a literal modulus of 14, so a code added or
// removed here needs that number changed too.
const unsigned kCodes[] = {20, 21, 30, 31, 40, 50, 122, 123, 132, 133, 134, 135, 141, 142};

// ---- product objects held by RAII --------------------------------------------

struct ImageHandle {
    HKImage Handle = nullptr;
    explicit ImageHandle(const Gray &g) {
        if (KImageCreate(0x301001, KUInt32(g.Width), KUInt32(g.Height), 0, 0, 0, &Handle) < 0) {
            std::fprintf(stderr, "cannot create an image of %d x %d\n", g.Width, g.Height);
            std::exit(1);
        }
        KImage *k = Get();
        // Copied row by row because the image's Stride may be larger than its Width; one block
        // copy would shear the picture.
        for (int y = 0; y < g.Height; ++y)
            std::memcpy(static_cast<KByte *>(k->Planes[0]) + size_t(y) * k->Stride, &g.Pixels[size_t(y) * g.Width],
                        size_t(g.Width));
    }
    // The destructor frees Handle, so a copy would free the same object twice.
    ImageHandle(const ImageHandle &) = delete;
    ImageHandle &operator=(const ImageHandle &) = delete;
    ~ImageHandle() { KObjectFree(Handle); }
    KImage *Get() const { return reinterpret_cast<KImage *>(Handle); }
};

// The integral image of an image with the margins the detector gives it.
struct Integral {
    KUInt32 *Elements = nullptr;
    KUInt32 Width = 0, Height = 0;
    KInt32 MarginX = 0, MarginY = 0;
    // The temporary image is freed when the constructor ends, so Elements has to stand on its own
    // from then on. With detector margins, a width of 100 gives MarginX = int(33.5) = 33 and Width
    // = 100 + 66 + 1 = 167; the extra one is the leading column of an integral image.
    Integral(const Gray &g, bool detectorMargins) {
        ImageHandle image(g);
        if (detectorMargins) {
            MarginX = KInt32(0.33 * g.Width + 0.5);
            MarginY = KInt32(0.33 * g.Height + 0.5);
        }
        if (FaceIntegralCreate(image.Get(), MarginX, MarginY, &Elements) < 0) {
            std::fprintf(stderr, "cannot build an integral image\n");
            std::exit(1);
        }
        Width = KUInt32(g.Width + 2 * MarginX + 1);
        Height = KUInt32(g.Height + 2 * MarginY + 1);
    }
    Integral(const Integral &) = delete;
    Integral &operator=(const Integral &) = delete;
    ~Integral() { FaceIntegralFree(Elements); }
};

// A classifier over a model whose arrays the caller keeps alive. Created for
// a 0 x 0 image, so that the first binding always prepares its scales.
struct Classifier {
    // Owned here and freed by the destructor. The integral image bound to it is not owned, which
    // is why callers set C->Integral to null before a shorter-lived Integral goes.
    FaceClassifier *C = nullptr;
    // The counts, thresholds and totals run parallel, one entry per stage, and calc and hidden run
    // parallel, one entry per feature in stage order. Failure ends the program, so callers never
    // hold a half-built classifier.
    Classifier(const std::vector<KUInt32> &counts, const std::vector<KUInt32> &thresholds,
               const std::vector<KUInt32> &totals, const std::vector<FaceCalcFeature> &calc,
               const std::vector<FaceHiddenFeature> &hidden) {
        if (FaceClassifierCreate(0, 0, &C) < 0 ||
            FaceClassifierInit(C, 30, kWindow, kWindow, KUInt32(calc.size()), KUInt32(counts.size()), counts.data(),
                               thresholds.data(), totals.data(), calc.data(), hidden.data(), nullptr) < 0) {
            std::fprintf(stderr, "cannot set up a classifier\n");
            std::exit(1);
        }
    }
    Classifier(const Classifier &) = delete;
    Classifier &operator=(const Classifier &) = delete;
    ~Classifier() { FaceClassifierFree(C); }
    // Lends the integral image to the classifier, so `in` must outlive the scans and value reads
    // that follow. Binding again replaces the image, which lets one classifier serve many images
    // in turn.
    void Bind(const Integral &in, float minScale, float step, float maxScale) {
        if (FaceClassifierSetImage(C, in.Width, in.Height, in.MarginX, in.MarginY, in.Elements, minScale, step,
                                   maxScale) < 0) {
            std::fprintf(stderr, "cannot bind an integral image\n");
            std::exit(1);
        }
    }
};

// A pool of features as a one-stage model, to read feature values through.
struct PoolModel {
    std::vector<KUInt32> Counts, Thresholds{0}, Totals{102400};
    std::vector<FaceCalcFeature> Calc;
    std::vector<FaceHiddenFeature> Hidden;
    // Hidden is filled in the order of the pool, so feature index k means the same feature in
    // Calc, in Hidden and in the pool itself.
    explicit PoolModel(const std::vector<FaceCalcFeature> &pool) : Counts{KUInt32(pool.size())}, Calc(pool) {
        for (const FaceCalcFeature &g : pool) Hidden.push_back(HiddenFor(g));
    }
};

// A window of a bound image: the scale index and the top-left element.
struct Win {
    // Index into the negative images; windows of the mosaic carry 0 here and do not use it.
    int Image;
    // Only meaningful together with the scale settings used at binding: the same image must be
    // bound again with the same minimum, step and maximum for this index to select the same scale.
    int Scale;
    int X;
    int Y;
};

constexpr float kMaxScale = 1000.0f;

// Runs body(i) for i in 0 .. n - 1 on `threads` threads, each taking the
// indexes i with i mod threads equal to its own number.
void Parallel(int threads, int n, const std::function<void(int thread, int i)> &body) {
    // Never starts more threads than there are indexes; with n = 0 a single thread starts and does
    // nothing.
    threads = std::max(1, std::min(threads, n));
    std::vector<std::thread> pool;
    for (int t = 0; t < threads; ++t)
        pool.emplace_back([&, t] {
            for (int i = t; i < n; i += threads) body(t, i);
        });
    // The bodies refer to locals of the caller, so nothing may return before the last thread is
    // done. Joining also makes their writes visible to the caller.
    for (std::thread &th : pool) th.join();
}

// The SplitMix64 step. Inputs that differ in a few low bits, such as neighbouring window
// positions, come out spread over the full 64-bit range, so comparing the result with a limit acts
// as a repeatable random draw.
std::uint64_t Mix(std::uint64_t x) {
    x += 0x9e3779b97f4a7c15ull;
    x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9ull;
    x = (x ^ (x >> 27)) * 0x94d049bb133111ebull;
    return x ^ (x >> 31);
}

double Seconds(std::chrono::steady_clock::time_point since) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

// The positives laid side by side in one image, 100 to a row.
constexpr int kMosaicColumns = 100;
// Each positive must hold kWindow * kWindow = 576 bytes, row by row. 250 positives give an image
// 2400 wide and (250 + 99) / 100 = 3 rows, 72 pixels, high; unused cells stay 0. At least one row
// is made even for an empty set.
Gray Mosaic(const std::vector<std::vector<std::uint8_t>> &positives) {
    Gray m;
    const int n = int(positives.size());
    m.Width = kMosaicColumns * kWindow;
    m.Height = std::max(1, (n + kMosaicColumns - 1) / kMosaicColumns) * kWindow;
    m.Pixels.assign(size_t(m.Width) * m.Height, 0);
    for (int i = 0; i < n; ++i) {
        const int x0 = (i % kMosaicColumns) * kWindow, y0 = (i / kMosaicColumns) * kWindow;
        for (int y = 0; y < kWindow; ++y)
            std::memcpy(&m.Pixels[size_t(y0 + y) * m.Width + x0], &positives[size_t(i)][size_t(y) * kWindow],
                        kWindow);
    }
    return m;
}

// Must mirror the layout in Mosaic: positive 137 is at column 37, row 1, so X = 888 and Y = 24.
// The mosaic has no margins, so pixel positions serve directly as element positions.
Win MosaicWindow(int i) { return Win{0, 0, (i % kMosaicColumns) * kWindow, (i / kMosaicColumns) * kWindow}; }

// The vote sum of stage `stage` (features from `first`) for a window of a
// bound classifier, computed as the scan computes it.
KUInt32 StageSum(const FaceClassifier &c, const Cascade &m, size_t first, size_t count, const Win &w) {
    KUInt32 sum = 0;
    for (size_t k = first; k < first + count; ++k) {
        const FaceHiddenFeature &h = m.Hidden[k];
        const KUInt32 value = KUInt32(FaceClassifierFeatureValue(c, w.Scale, KUInt32(k), w.X, w.Y));
        // One unsigned comparison tests both ends of the range. With Lower = 10 and Range = 20, a
        // value of 5 wraps to 4294967291 and counts as outside, while 30 gives 20 and is still
        // inside.
        sum += value - KUInt32(h.Lower) > h.Range ? KUInt32(h.OutsideVote) : KUInt32(h.InsideVote);
    }
    return sum;
}

// ---- the trainer ----------------------------------------------------------------

class Trainer {
public:
    // Options and negatives are kept by reference and must outlive the trainer. The positives are
    // copied into the mosaic and are not needed afterwards.
    Trainer(const std::vector<std::vector<std::uint8_t>> &positives, const std::vector<Gray> &negatives,
            const TrainOptions &options)
        : Options(options), Negatives(negatives), MosaicImage(Mosaic(positives)),
          MosaicIntegral(MosaicImage, false), PositiveCount(int(positives.size())) {
        for (int i = 0; i < PositiveCount; ++i) LivePositives.push_back(i);
    }

    Cascade Run();

private:
    const TrainOptions &Options;
    const std::vector<Gray> &Negatives;
    // Declared before MosaicIntegral because members are initialised in declaration order and the
    // integral is built from this image.
    Gray MosaicImage;
    Integral MosaicIntegral;
    int PositiveCount;
    // Holds indexes into the mosaic, not into Values. The position of an index in this list is its
    // sample number, so the list must not change between ComputeValues and the training of the
    // stage.
    std::vector<int> LivePositives;  // positives that pass the stages so far
    // Kept sorted by image; ComputeValues relies on that to find each image's windows as one
    // slice.
    std::vector<Win> NegativeWindows;
    Cascade Model;
    // Set by FirstNegatives and then the fixed denominator for the pass rate of each later
    // cascade.
    std::uint64_t TotalWindows = 0;
    double EstimatedPassRate = 1.0;  // the cascade's false-positive rate per window, estimated

    // Feature values of the current pool: Values[f * SampleCount + s], the
    // live positives first, then the negatives.
    std::vector<std::int16_t> Values;
    // Length of one feature's row in Values; set by ComputeValues from the live positives and the
    // negatives of that moment.
    size_t SampleCount = 0;

    void ComputeValues(const std::vector<FaceCalcFeature> &pool);
    void FirstNegatives();
    bool BootstrapNegatives(int stage);
    void TrainStageZero(const std::vector<FaceCalcFeature> &pool);
    void TrainStage(int stage, const std::vector<FaceCalcFeature> &pool);
    void DropFailedPositives();
};

// Fills one row per pool feature and one column per sample. Threads split the samples, so each
// writes its own columns and no lock is needed. The training functions then read whole rows, which
// lie together in memory.
void Trainer::ComputeValues(const std::vector<FaceCalcFeature> &pool) {
    const PoolModel model(pool);
    // Positives take columns 0 to np - 1, so later code tells the classes apart by testing s < np
    // alone.
    const size_t p = pool.size(), np = LivePositives.size();
    SampleCount = np + NegativeWindows.size();
    Values.assign(p * SampleCount, 0);
    auto store = [&](const FaceClassifier &c, const Win &w, size_t s) {
        for (size_t f = 0; f < p; ++f) {
            KInt32 v = FaceClassifierFeatureValue(c, w.Scale, KUInt32(f), w.X, w.Y);
            // The histograms in the training functions are indexed by this value without a further
            // check, so the limit here is what keeps them in bounds.
            v = std::max(-255, std::min(255, v));
            Values[f * SampleCount + s] = std::int16_t(v);
        }
    };
    // Positives: the mosaic at scale 1, split between the threads.
    Parallel(Options.Threads, Options.Threads, [&](int, int t) {
        Classifier c(model.Counts, model.Thresholds, model.Totals, model.Calc, model.Hidden);
        // Minimum and maximum scale are both 1, so scale index 0 is the window at its native size,
        // as MosaicWindow assumes.
        c.Bind(MosaicIntegral, 1.0f, 1.25f, 1.0f);
        for (size_t i = size_t(t); i < np; i += size_t(Options.Threads))
            store(*c.C, MosaicWindow(LivePositives[i]), i);
    });
    // Negatives, image by image (they are sorted by image).
    std::vector<size_t> begin(Negatives.size() + 1, 0);
    // Counting one place up and then summing turns counts into slice starts. Images with 2, 0 and
    // 3 windows give begin = 0, 2, 2, 5, so image i owns windows begin[i] to begin[i + 1] - 1.
    for (const Win &w : NegativeWindows) ++begin[size_t(w.Image) + 1];
    for (size_t i = 1; i < begin.size(); ++i) begin[i] += begin[i - 1];
    std::vector<std::unique_ptr<Classifier>> classifiers(size_t(Options.Threads));
    Parallel(Options.Threads, int(Negatives.size()), [&](int t, int image) {
        // Skips the integral image, the costly part, when no window of this image was chosen.
        if (begin[size_t(image)] == begin[size_t(image) + 1]) return;
        // Each thread sets up its classifier at its first useful image and then only rebinds it,
        // so a large pool is not initialised again for each image.
        if (!classifiers[size_t(t)])
            classifiers[size_t(t)] =
                std::make_unique<Classifier>(model.Counts, model.Thresholds, model.Totals, model.Calc, model.Hidden);
        Classifier &c = *classifiers[size_t(t)];
        const Integral in(Negatives[size_t(image)], true);
        c.Bind(in, float(Options.NegativeMinScale), float(Options.NegativeScaleStep), kMaxScale);
        for (size_t j = begin[size_t(image)]; j < begin[size_t(image) + 1]; ++j)
            store(*c.C, NegativeWindows[j], np + j);
        c.C->Integral = nullptr;  // the integral image goes now
    });
}

void Trainer::FirstNegatives() {
    // Every window passes the empty cascade: draw windows evenly over the
    // images, each image's share spread over its scales by window count.
    const Cascade dummy{{1}, {0}, {102400}, RandomFeaturePool(1, 1), {}};
    // Built apart because dummy carries an empty Hidden list, while the classifier needs one entry
    // per feature.
    std::vector<FaceHiddenFeature> hidden{HiddenFor(dummy.Calc[0])};
    const int n = int(Negatives.size());
    // Rounded up, so the total can slightly exceed the target: 10000 wanted from 300 images gives
    // 34 each, up to 10200. There must be at least one negative image, since n is the divisor.
    const int each = (Options.NegativesPerStage + n - 1) / n;
    std::vector<std::vector<Win>> found(static_cast<size_t>(n));
    std::vector<std::uint64_t> counts(size_t(n), 0);
    Parallel(Options.Threads, n, [&](int, int image) {
        Classifier c(dummy.FeatureCounts, dummy.Thresholds, dummy.Totals, dummy.Calc, hidden);
        const Integral in(Negatives[size_t(image)], true);
        c.Bind(in, float(Options.NegativeMinScale), float(Options.NegativeScaleStep), kMaxScale);
        std::vector<std::uint64_t> perScale;
        std::uint64_t total = 0;
        for (int s = 0; s < c.C->ScaleCount; ++s) {
            const FaceClassifierScale &sc = c.C->Scales[s];
            // Number of grid positions from StartX up to but not including EndX: start 0, end 10
            // and step 3 give 12 / 3 = 4 positions, 0, 3, 6 and 9. The test makes an empty range
            // count 0 instead of computing with a negative span.
            const std::uint64_t nx = sc.EndX > sc.StartX ? (sc.EndX - sc.StartX + sc.Step - 1) / sc.Step : 0;
            const std::uint64_t ny = sc.EndY > sc.StartY ? (sc.EndY - sc.StartY + sc.Step - 1) / sc.Step : 0;
            perScale.push_back(nx * ny);
            total += nx * ny;
        }
        counts[size_t(image)] = total;
        // An image too small for a window adds nothing, and the modulo below must not see a total
        // of 0.
        if (total == 0) return;
        // Seeded by image rather than by thread, so the draw is the same for any thread count.
        std::mt19937_64 random(Options.Seed * 7919ull + std::uint64_t(image));
        for (int k = 0; k < each; ++k) {
            // Picks one window number among all scales of the image. Draws are independent, so the
            // same window can come up more than once.
            std::uint64_t r = random() % total;
            // Walks r down to its scale: with 100 and 40 windows, r = 120 leaves scale 0 and
            // becomes 20 in scale 1. A scale without windows is passed over, so nx below cannot be
            // 0.
            int s = 0;
            while (r >= perScale[size_t(s)]) r -= perScale[size_t(s++)];
            const FaceClassifierScale &sc = c.C->Scales[s];
            const std::uint64_t nx = (sc.EndX - sc.StartX + sc.Step - 1) / sc.Step;
            // The number within the scale is read row by row: with nx = 8, r = 20 is column 4 of
            // row 2.
            found[size_t(image)].push_back(
                Win{image, s, int(sc.StartX + (r % nx) * sc.Step), int(sc.StartY + (r / nx) * sc.Step)});
        }
        // Locals go in reverse order, so the integral image is freed before the classifier;
        // without this the classifier would still point at it while being freed.
        c.C->Integral = nullptr;
    });
    NegativeWindows.clear();
    // Joining the lists in image order gives the sorted order ComputeValues needs, whichever
    // thread finished first.
    for (int i = 0; i < n; ++i) {
        NegativeWindows.insert(NegativeWindows.end(), found[size_t(i)].begin(), found[size_t(i)].end());
        TotalWindows += counts[size_t(i)];
    }
    std::printf("negative images: %d, windows scanned per pass: %llu, first negatives: %zu\n", n,
                static_cast<unsigned long long>(TotalWindows), NegativeWindows.size());
}

// Replaces the negatives with windows the present cascade still accepts by mistake, so the next
// stage learns from what is left over. Returns false when fewer than 100 remain, which ends the
// training.
bool Trainer::BootstrapNegatives(int stage) {
    const int n = int(Negatives.size());
    const double wanted = Options.NegativesPerStage;
    // Aims at three times the wanted number so that a low estimate still leaves enough. With 5000
    // wanted, a rate of 0.01 and 10 million windows, keep is 15000 / 100001, about 0.15. The rate
    // was measured before the newest stage was added, so the first attempt can come out short and
    // be repeated.
    double keep = std::min(1.0, 3.0 * wanted / (EstimatedPassRate * double(TotalWindows) + 1.0));
    for (int attempt = 0; attempt < 4; ++attempt) {
        std::vector<std::vector<Win>> found(static_cast<size_t>(n));
        std::vector<std::uint64_t> accepted(size_t(n), 0);
        const std::uint64_t limit = std::uint64_t(keep * 18446744073709551615.0);
        Parallel(Options.Threads, n, [&](int, int image) {
            Classifier c(Model.FeatureCounts, Model.Thresholds, Model.Totals, Model.Calc, Model.Hidden);
            const Integral in(Negatives[size_t(image)], true);
            c.Bind(in, float(Options.NegativeMinScale), float(Options.NegativeScaleStep), kMaxScale);
            KList list{};
            KListInit(&list, sizeof(FaceDetection), 16, INT32_MAX, -1, 0);
            for (int s = 0; s < c.C->ScaleCount; ++s) {
                // The list is reused for each scale; without the reset the detections of earlier
                // scales would be counted again.
                list.Count = 0;
                if (c.C->Scan(c.C, s, nullptr, &list, nullptr) < 0) {
                    std::fprintf(stderr, "scan failed\n");
                    std::exit(1);
                }
                const FaceDetection *d = K_LIST_ITEMS(list, FaceDetection);
                // Counted before the thinning, so the pass rate comes from the full scan and not
                // from the sample.
                accepted[size_t(image)] += std::uint64_t(list.Count);
                for (KInt32 i = 0; i < list.Count; ++i) {
                    // The key gives the stage, image, scale, Y and X bit fields of their own, so
                    // distinct windows get distinct keys while image and positions fit 16 bits and
                    // the scale 8. The stage is part of it so that successive stages draw
                    // different samples.
                    const std::uint64_t h = Mix((std::uint64_t(stage) << 56) ^ (std::uint64_t(image) << 40) ^
                                                (std::uint64_t(s) << 32) ^ (std::uint64_t(d[i].Y) << 16) ^
                                                std::uint64_t(d[i].X));
                    // The choice depends on the window alone, not on threads or scan order. A
                    // retry with a larger keep therefore retains what the earlier attempt kept and
                    // adds to it.
                    if (keep >= 1.0 || h < limit) found[size_t(image)].push_back(Win{image, s, d[i].X, d[i].Y});
                }
            }
            KListFree(&list);
            c.C->Integral = nullptr;
        });
        std::vector<Win> all;
        std::uint64_t acceptedTotal = 0;
        for (int i = 0; i < n; ++i) {
            all.insert(all.end(), found[size_t(i)].begin(), found[size_t(i)].end());
            acceptedTotal += accepted[size_t(i)];
        }
        EstimatedPassRate = double(acceptedTotal) / double(TotalWindows);
        std::printf("  bootstrap: cascade of %zu stages accepts %llu of %llu windows (%.3g), kept %zu\n",
                    Model.FeatureCounts.size(), static_cast<unsigned long long>(acceptedTotal),
                    static_cast<unsigned long long>(TotalWindows), EstimatedPassRate, all.size());
        // Too few because of the thinning, not because the windows ran out, so the scan is worth
        // repeating. Once keep is 1 a short list is all there is and is taken as it stands.
        if (all.size() < size_t(wanted) && keep < 1.0) {
            // Now based on the exact count: 20000 accepted and 5000 wanted give 15000 / 20001,
            // about 0.75.
            keep = std::min(1.0, 3.0 * wanted / (double(acceptedTotal) + 1.0));
            continue;
        }
        if (all.size() > size_t(wanted)) {
            // Shuffled before the cut, since keeping the head of the list would favour the first
            // images.
            std::mt19937_64 random(Options.Seed * 104729ull + std::uint64_t(stage));
            std::shuffle(all.begin(), all.end(), random);
            all.resize(size_t(wanted));
            // Brings back the order by image that the shuffle destroyed and ComputeValues depends
            // on.
            std::sort(all.begin(), all.end(), [](const Win &a, const Win &b) {
                return std::tie(a.Image, a.Scale, a.Y, a.X) < std::tie(b.Image, b.Scale, b.Y, b.X);
            });
        }
        NegativeWindows = std::move(all);
        return NegativeWindows.size() >= 100;
    }
    // Reached when all four attempts asked for another; NegativeWindows still holds the previous
    // stage's set.
    return false;
}

// Stage 0: the feature and the range around 0 that reject the most
// negatives while keeping all but StageZeroMiss of the positives outside.
void Trainer::TrainStageZero(const std::vector<FaceCalcFeature> &pool) {
    const size_t np = LivePositives.size(), nn = NegativeWindows.size();
    // Rounded down: a miss rate of 0.002 on 4999 positives allows 9 to be lost.
    const long budget = long(Options.StageZeroMiss * double(np));
    struct Best {
        // Below any real count, so the first allowed range wins even if it rejects nothing.
        long Rejected = -1;
        size_t Feature = 0;
        int Lo = 0, Hi = 0;
        long PositivesInside = 0;
    };
    std::vector<Best> best(size_t(Options.Threads));
    Parallel(Options.Threads, int(pool.size()), [&](int t, int f) {
        long cp[kBins + 1] = {}, cn[kBins + 1] = {};  // prefix counts
        const std::int16_t *v = &Values[size_t(f) * SampleCount];
        // The extra one over the bin number shifts the counts, so that after the summing cp[b]
        // holds the positives in bins below b and cp[0] stays 0.
        for (size_t s = 0; s < np; ++s) ++cp[v[s] + 256];
        for (size_t s = np; s < SampleCount; ++s) ++cn[v[s] + 256];
        for (int b = 1; b <= kBins; ++b) cp[b] += cp[b - 1], cn[b] += cn[b - 1];
        // Bins lo .. hi (0 is bin 255) inside: counts cp[hi + 1] - cp[lo].
        // As lo grows the widest allowed hi can only grow.
        int hi = 255;
        // With lo at most 255 and hi at least 255, the range always contains the value 0.
        for (int lo = 0; lo <= 255; ++lo) {
            // The narrowest range for this lo, bins lo to 255, already loses too many positives. A
            // larger lo can only lose fewer, so the search goes on instead of stopping.
            if (cp[256] - cp[lo] > budget) continue;
            while (hi + 1 < kBins && cp[hi + 2] - cp[lo] <= budget) ++hi;
            const long rejected = cn[hi + 1] - cn[lo];
            Best &b = best[size_t(t)];
            if (rejected > b.Rejected || (rejected == b.Rejected && size_t(f) < b.Feature))
                b = Best{rejected, size_t(f), lo, hi, cp[hi + 1] - cp[lo]};
        }
    });
    Best b = best[0];
    // Ties go to the lower feature index, here and within a thread, so the chosen feature does not
    // depend on the number of threads.
    for (const Best &o : best)
        if (o.Rejected > b.Rejected || (o.Rejected == b.Rejected && o.Feature < b.Feature)) b = o;
    FaceCalcFeature g = pool[b.Feature];
    FaceHiddenFeature h = HiddenFor(g);
    // Back from bins to values: Lo = 250 and Hi = 260 become Lower = -5 and Range = 10, which
    // means -5 to 5 inclusive.
    h.Lower = b.Lo - 255;
    h.Range = KUInt32(b.Hi - b.Lo);
    // The feature's weight as discrete AdaBoost would give it on balanced
    // classes; it only adds to the confidence of every window that passes.
    const double miss = double(b.PositivesInside) / double(np), kept = 1.0 - double(b.Rejected) / double(nn);
    // Mean of the two class error rates: a miss of 0.002 and 0.4 of the negatives kept give 0.201,
    // hence alpha of about 0.69. The limits keep the logarithm finite and alpha above 0.
    const double error = std::max(1e-4, std::min(0.4999, 0.5 * (miss + kept)));
    const double alpha = 0.5 * std::log((1.0 - error) / error);
    h.InsideVote = 0;
    // A window passes when its sum is greater than the threshold, which is 5 for this stage. A
    // vote of at least 6 lets outside windows pass, and an inside vote of 0 always fails.
    h.OutsideVote = std::max<KInt32>(6, KInt32(std::lround(alpha * Options.VoteScale)));
    Model.FeatureCounts.push_back(1);
    Model.Thresholds.push_back(5);
    Model.Totals.push_back(KUInt32(h.OutsideVote));
    Model.Calc.push_back(g);
    Model.Hidden.push_back(h);
    std::printf("stage 0: code %u, range %d .. %d, rejects %.3f of negatives, %.4f of positives\n", unsigned(g.Type),
                h.Lower, h.Lower + int(h.Range), double(b.Rejected) / double(nn), miss);
}

// Boosts one stage: each round picks the range feature with the least weighted error, adds its
// vote, raises the weight of samples it got wrong and sets the threshold anew. Uses the Values of
// the last ComputeValues call, which must have been given the same pool.
void Trainer::TrainStage(int stage, const std::vector<FaceCalcFeature> &pool) {
    const size_t np = LivePositives.size(), nn = NegativeWindows.size(), ns = SampleCount;
    std::vector<double> weight(ns);
    // Each class starts with a total weight of 0.5 whatever its size, so a larger negative set
    // does not dominate the error.
    for (size_t s = 0; s < ns; ++s) weight[s] = s < np ? 0.5 / double(np) : -0.5 / double(nn);  // signed by class
    // Running vote sum per sample, as the finished stage would compute it from the features picked
    // so far.
    std::vector<std::int64_t> sums(ns, 0);
    // Grows with the stage: 3 features at stage 1, 19 at stage 5, and 40 from stage 11 on.
    const int minFeatures = std::min(3 + 4 * (stage - 1), 40);
    // 60 features at stage 1, rising to 300 from stage 9 on.
    const int maxFeatures = std::min(30 + 30 * stage, 300);
    struct Pick {
        // Above any error that can occur, since the weights add up to about 1, so the first usable
        // range replaces it.
        double Error = 2.0;
        size_t Feature = 0;
        int Lo = 0, Hi = 0;
        bool InsideFace = true;
    };
    KUInt32 threshold = 0, total = 0;
    double fp = 1.0, detection = 1.0;
    std::vector<FaceCalcFeature> calc;
    std::vector<FaceHiddenFeature> hidden;
    for (int round = 0; round < maxFeatures; ++round) {
        std::vector<Pick> picks(size_t(Options.Threads));
        double wp = 0, wn = 0;
        // Taken afresh in each round, because the reweighting moves weight between the classes.
        for (size_t s = 0; s < ns; ++s) (s < np ? wp : wn) += std::fabs(weight[s]);
        Parallel(Options.Threads, int(pool.size()), [&](int t, int f) {
            double d[kBins] = {};
            const std::int16_t *v = &Values[size_t(f) * ns];
            // Positives add and negatives subtract, so the sum over a range of bins is the face
            // weight inside it minus the non-face weight inside it.
            for (size_t s = 0; s < ns; ++s) d[v[s] + 255] += weight[s];
            // Largest sum of consecutive bins (positives inside) and smallest
            // (negatives inside), Kadane's way.
            double bestMax = 0, curMax = 0, bestMin = 0, curMin = 0;
            // A high end of -1 means that no range with the right sign was found, and the tests
            // below skip it.
            int startMax = 0, startMin = 0, loMax = 0, hiMax = -1, loMin = 0, hiMin = -1;
            // A running sum that has dropped to 0 or less cannot help a later range, so a new one
            // starts. For 1, -3, 2, 4, -1 the maximum run restarts at bin 2 and the best is 6 over
            // bins 2 to 3. The minimum is the same with signs reversed.
            for (int b = 0; b < kBins; ++b) {
                if (curMax <= 0) curMax = d[b], startMax = b;
                else curMax += d[b];
                if (curMax > bestMax) bestMax = curMax, loMax = startMax, hiMax = b;
                if (curMin >= 0) curMin = d[b], startMin = b;
                else curMin += d[b];
                if (curMin < bestMin) bestMin = curMin, loMin = startMin, hiMin = b;
            }
            // With faces inside, the errors are faces outside plus non-faces inside, which is wp
            // minus the signed sum; with faces outside it is wn plus the signed sum, negative
            // here. For wp = 0.5 and a best sum of 0.3 the error is 0.2.
            const double errInside = wp - bestMax, errOutside = wn + bestMin;
            Pick &p = picks[size_t(t)];
            if (hiMax >= 0 && errInside < p.Error) p = Pick{errInside, size_t(f), loMax, hiMax, true};
            if (hiMin >= 0 && errOutside < p.Error) p = Pick{errOutside, size_t(f), loMin, hiMin, false};
        });
        Pick best = picks[0];
        for (const Pick &p : picks)
            if (p.Error < best.Error || (p.Error == best.Error && p.Feature < best.Feature)) best = p;
        const double sumW = wp + wn;
        // A perfect feature would make alpha infinite and one no better than chance would make it
        // 0; the limits exclude both.
        const double error = std::max(1e-6, std::min(0.5 - 1e-6, best.Error / sumW));
        const double alpha = 0.5 * std::log((1.0 - error) / error);
        // At least 1, so a picked feature always has some effect on the integer sum.
        const KInt32 vote = std::max<KInt32>(1, KInt32(std::lround(alpha * Options.VoteScale)));
        // The weights are updated with the rounded vote, not alpha, so they follow the integer
        // model that is really scored. With a VoteScale of 100, an alpha of 0.694 gives vote 69
        // and a = 0.69.
        const double a = double(vote) / Options.VoteScale;
        FaceCalcFeature g = pool[best.Feature];
        FaceHiddenFeature h = HiddenFor(g);
        h.Lower = best.Lo - 255;
        h.Range = KUInt32(best.Hi - best.Lo);
        // Only the side that speaks for a face gets the vote, so sums never go negative and total
        // is the highest sum possible.
        h.InsideVote = best.InsideFace ? vote : 0;
        h.OutsideVote = best.InsideFace ? 0 : vote;
        calc.push_back(g);
        hidden.push_back(h);
        total += KUInt32(vote);
        // Votes and weights.
        const std::int16_t *v = &Values[best.Feature * ns];
        double norm = 0;
        for (size_t s = 0; s < ns; ++s) {
            // The signed form of the range test in StageSum, both ends included; the two must
            // agree or the threshold would be fitted to other sums than the scan computes.
            const bool inside = v[s] >= h.Lower && v[s] <= h.Lower + KInt32(h.Range);
            const bool face = inside == best.InsideFace;
            if (face) sums[s] += vote;
            const bool positive = s < np;
            // Wrongly judged samples gain weight and the others lose it. The factor is positive,
            // so the sign that marks the class survives.
            weight[s] *= std::exp(face == positive ? -a : a);
            norm += std::fabs(weight[s]);
        }
        // Keeps the absolute weights adding up to 1, so errors stay comparable from round to round
        // and the values do not drift out of range.
        for (double &w : weight) w /= norm;
        // The threshold that passes StageDetection of the positives.
        std::vector<std::int64_t> pos(sums.begin(), sums.begin() + std::ptrdiff_t(np));
        std::sort(pos.begin(), pos.end());
        // Number of positives that may fail: a detection rate of 0.99 on 250 positives gives
        // floor(2.5) = 2, so the third lowest sum must still pass.
        const size_t at = size_t(std::floor((1.0 - Options.StageDetection) * double(np)));
        // One less than that sum, because passing means strictly greater. The threshold is stored
        // unsigned, so it stops at 0; positives with a sum of 0 then fail even beyond the allowed
        // number.
        const std::int64_t t = std::max<std::int64_t>(0, pos[std::min(at, np - 1)] - 1);
        threshold = KUInt32(t);
        size_t passedNeg = 0, passedPos = 0;
        for (size_t s = 0; s < ns; ++s)
            if (sums[s] > t) (s < np ? passedPos : passedNeg)++;
        fp = double(passedNeg) / double(nn);
        detection = double(passedPos) / double(np);
        // Stops once the false positives are low enough, but not before the minimum size. If
        // maxFeatures is reached first, the stage is kept with the rate it has.
        if (round + 1 >= minFeatures && fp <= Options.StageFalsePositives) break;
    }
    // Group the stage's features by shape class (the order of the sum does
    // not matter).
    std::vector<size_t> order(calc.size());
    for (size_t i = 0; i < order.size(); ++i) order[i] = i;
    // Sorting indexes lets calc and hidden be reordered alike. The stable sort keeps the order of
    // picking within a class.
    std::stable_sort(order.begin(), order.end(),
                     [&](size_t a, size_t b) { return ShapeClass(calc[a].Type) < ShapeClass(calc[b].Type); });
    for (size_t i : order) {
        Model.Calc.push_back(calc[i]);
        Model.Hidden.push_back(hidden[i]);
    }
    Model.FeatureCounts.push_back(KUInt32(calc.size()));
    Model.Thresholds.push_back(threshold);
    Model.Totals.push_back(total);
    std::printf("stage %d: %zu features, threshold %u of %u (%.2f), detection %.4f, false positives %.3f\n", stage,
                calc.size(), threshold, total, double(threshold) / double(total), detection, fp);
}

// Removes positives the newest stage rejects, so later stages are not fitted to faces the cascade
// has already lost. Only the last stage is tested, since the listed positives have passed the
// earlier ones. A new classifier is needed because the model has grown.
void Trainer::DropFailedPositives() {
    Classifier c(Model.FeatureCounts, Model.Thresholds, Model.Totals, Model.Calc, Model.Hidden);
    c.Bind(MosaicIntegral, 1.0f, 1.25f, 1.0f);
    const size_t stage = Model.FeatureCounts.size() - 1;
    // The last stage's features are at the end of Calc, so its start is the total less its own
    // count.
    const size_t first = Model.Calc.size() - Model.FeatureCounts[stage];
    std::vector<int> kept;
    for (int i : LivePositives)
        if (StageSum(*c.C, Model, first, Model.FeatureCounts[stage], MosaicWindow(i)) > Model.Thresholds[stage])
            kept.push_back(i);
    LivePositives = std::move(kept);
    c.C->Integral = nullptr;
}

// Each stage goes through new negatives, a new pool, the feature values, the training and the
// dropping of positives, in that order. The values must be computed after the negatives change and
// before positives are dropped, because training reads both sets by column.
Cascade Trainer::Run() {
    const auto start = std::chrono::steady_clock::now();
    FirstNegatives();
    for (int stage = 0; stage < Options.MaxStages; ++stage) {
        if (stage > 0) {
            // Checked only between stages, so a stage that has begun is finished and training can
            // run past the budget.
            if (Seconds(start) > Options.TimeBudgetSeconds) {
                std::printf("time budget spent after %d stages\n", stage);
                break;
            }
            if (!BootstrapNegatives(stage)) {
                std::printf("too few negatives left after %d stages\n", stage);
                break;
            }
        }
        // The stage number is part of the seed, so each stage chooses from a different pool while
        // a rerun with the same seed gets the same ones.
        const std::vector<FaceCalcFeature> pool =
            RandomFeaturePool(Options.PoolSize, Options.Seed * 1000003u + std::uint32_t(stage));
        ComputeValues(pool);
        if (stage == 0)
            TrainStageZero(pool);
        else
            TrainStage(stage, pool);
        DropFailedPositives();
        std::printf("  positives left %zu of %d (%.4f), %.0f s\n", LivePositives.size(), PositiveCount,
                    double(LivePositives.size()) / PositiveCount, Seconds(start));
        std::fflush(stdout);
        // Written after each stage with the whole model so far, so an interrupted run leaves the
        // last finished stages on disk.
        if (!Options.CheckpointPath.empty()) WriteModelData(Model, Options.CheckpointPath, Options.CheckpointHeader, Options.ArrayPrefix);
    }
    // Clearing alone would keep the capacity, and the table is large: 20000 features by 10000
    // samples take 400 MB at two bytes each.
    Values.clear();
    Values.shrink_to_fit();
    return Model;
}

// Draws the size parameters of a code; unused ones stay 0.
void DrawSizes(unsigned code, std::mt19937 &random, KUInt8 s[6]) {
    // Both ends are included: draw(1, 24) is 1 plus a remainder of 0 to 23.
    auto draw = [&](int lo, int hi) { return KUInt8(lo + int(random() % unsigned(hi - lo + 1))); };
    std::fill(s, s + 6, KUInt8(0));
    // The bounds only make a fitting shape likely. RandomFeaturePool checks the layout against the
    // window and draws again if it does not fit. The comma operator fixes the order of the draws,
    // so a seed gives the same sizes each time.
    switch (code) {
    case 20: s[0] = draw(1, 24), s[1] = draw(1, 12), s[2] = draw(1, 12); break;
    case 21: s[0] = draw(1, 12), s[1] = draw(1, 12), s[2] = draw(1, 24); break;
    case 30: s[0] = draw(1, 24), s[1] = draw(1, 8), s[2] = draw(1, 8), s[3] = draw(1, 8); break;
    case 31: s[0] = draw(1, 8), s[1] = draw(1, 8), s[2] = draw(1, 8), s[3] = draw(1, 24); break;
    case 40: for (int i = 0; i < 4; ++i) s[i] = draw(1, 12); break;
    case 50: for (int i = 0; i < 6; ++i) s[i] = draw(1, 8); break;
    case 122: case 123:
        s[0] = draw(1, 10), s[1] = draw(1, 10), s[2] = draw(0, 12), s[3] = draw(0, 10), s[4] = draw(0, 12);
        if (random() & 1) s[2] = 0; else s[4] = 0;  // one of the two offsets is the origin
        break;
    default:  // 132 .. 135, 141, 142
        s[0] = draw(1, 8), s[1] = draw(1, 8), s[2] = draw(0, 10), s[3] = draw(0, 10), s[4] = draw(0, 12),
        s[5] = draw(0, 12);
        if (random() & 1) s[4] = 0; else s[5] = 0;
        break;
    }
}

}  // namespace

// A sort key for TrainStage; 141 and 142 fall under the default along with any code not listed.
int ShapeClass(unsigned code) {
    switch (code) {
    case 20: return 0;
    case 21: return 1;
    case 30: case 31: case 50: return 2;
    case 40: return 3;
    case 122: case 123: return 4;
    case 132: case 133: case 134: case 135: return 5;
    default: return 6;
    }
}

// Fills in only what follows from the shape; Lower, Range and the votes stay 0 until training sets
// them. The layout is run just for its rectangle count, at four corners each: two rectangles give
// a CornerCount of 8.
FaceHiddenFeature HiddenFor(const FaceCalcFeature &calc) {
    KInt64 p[6];
    for (int i = 0; i < 6; ++i) p[i] = calc.Size[i];
    FaceRect rects[4];
    KInt64 white = 0, black = 0;
    const int count = FaceFeatureLayout(calc.Type, p, rects, &white, &black);
    FaceHiddenFeature h{};
    h.Type = calc.Type;
    h.CornerCount = KUInt16(4 * count);
    return h;
}

// Takes the shape codes in turn, so a pool of 28 holds each code twice. The result depends only on
// count and seed.
std::vector<FaceCalcFeature> RandomFeaturePool(int count, std::uint32_t seed) {
    std::mt19937 random(seed);
    std::vector<FaceCalcFeature> pool;
    for (int i = 0; i < count; ++i) {
        const unsigned code = kCodes[size_t(i) % 14];
        // Repeats with fresh sizes until the shape fits, so the pool always ends up with count
        // features and the even mix of codes is kept.
        for (;;) {
            FaceCalcFeature g{};
            g.Id = KUInt32(i);
            g.Type = KUInt8(code);
            DrawSizes(code, random, g.Size);
            KInt64 p[6];
            for (int j = 0; j < 6; ++j) p[j] = g.Size[j];
            FaceRect r[4];
            KInt64 white = 0, black = 0;
            const int n = FaceFeatureLayout(code, p, r, &white, &black);
            // The far edges of the rectangles, measured from the feature's own origin, give the
            // space the shape needs in the window.
            KInt64 right = 0, bottom = 0;
            for (int j = 0; j < n; ++j)
                right = std::max(right, r[j].Left + r[j].Width), bottom = std::max(bottom, r[j].Top + r[j].Height);
            // Refuses shapes larger than the window and those where either the white or the black
            // result is not positive.
            if (right > kWindow || bottom > kWindow || white <= 0 || black <= 0) continue;
            // Any origin that keeps the shape inside: with right = 20 the remainder of 5 gives 0
            // to 4, so the edge ends at 24 at most.
            g.OriginX = KUInt8(random() % unsigned(kWindow - right + 1));
            g.OriginY = KUInt8(random() % unsigned(kWindow - bottom + 1));
            pool.push_back(g);
            break;
        }
    }
    return pool;
}

Cascade TrainCascade(const std::vector<std::vector<std::uint8_t>> &positives, const std::vector<Gray> &negatives,
                     const TrainOptions &options) {
    Trainer trainer(positives, negatives, options);
    return trainer.Run();
}

// Runs the full cascade over the images at the scales used for training negatives, and adds up
// accepted and scanned windows; their quotient is the false-positive rate if the images hold no
// faces. Both pointers must be valid. Each image has its own counters, so the threads share none.
void CountDetections(const Cascade &m, const std::vector<Gray> &images, const TrainOptions &options,
                     std::uint64_t *pAccepted, std::uint64_t *pScanned) {
    std::vector<std::uint64_t> accepted(images.size(), 0), scanned(images.size(), 0);
    Parallel(options.Threads, int(images.size()), [&](int, int image) {
        Classifier c(m.FeatureCounts, m.Thresholds, m.Totals, m.Calc, m.Hidden);
        const Integral in(images[size_t(image)], true);
        c.Bind(in, float(options.NegativeMinScale), float(options.NegativeScaleStep), kMaxScale);
        KList list{};
        KListInit(&list, sizeof(FaceDetection), 16, INT32_MAX, -1, 0);
        for (int s = 0; s < c.C->ScaleCount; ++s) {
            list.Count = 0;
            c.C->Scan(c.C, s, nullptr, &list, nullptr);
            accepted[size_t(image)] += std::uint64_t(list.Count);
            const FaceClassifierScale &sc = c.C->Scales[s];
            // The same grid count as in FirstNegatives, so the totals can be compared with the
            // training output.
            const std::uint64_t nx = sc.EndX > sc.StartX ? (sc.EndX - sc.StartX + sc.Step - 1) / sc.Step : 0;
            const std::uint64_t ny = sc.EndY > sc.StartY ? (sc.EndY - sc.StartY + sc.Step - 1) / sc.Step : 0;
            scanned[size_t(image)] += nx * ny;
        }
        KListFree(&list);
        c.C->Integral = nullptr;
    });
    *pAccepted = *pScanned = 0;
    for (size_t i = 0; i < images.size(); ++i) *pAccepted += accepted[i], *pScanned += scanned[i];
}

// Scores each positive by its vote sums over the stages it passes. The stage that rejects it adds
// nothing: sums of 900 and 700 against thresholds of 800 and 750 give a score of 900 and a passed
// flag of false.
std::vector<std::int64_t> ScorePositives(const Cascade &m, const std::vector<std::vector<std::uint8_t>> &positives,
                                         std::vector<bool> *pPassed) {
    const Gray mosaic = Mosaic(positives);
    const Integral in(mosaic, false);
    Classifier c(m.FeatureCounts, m.Thresholds, m.Totals, m.Calc, m.Hidden);
    c.Bind(in, 1.0f, 1.25f, 1.0f);
    std::vector<std::int64_t> scores(positives.size(), 0);
    pPassed->assign(positives.size(), true);
    for (size_t i = 0; i < positives.size(); ++i) {
        size_t first = 0;
        for (size_t s = 0; s < m.FeatureCounts.size(); ++s) {
            const KUInt32 sum = StageSum(*c.C, m, first, m.FeatureCounts[s], MosaicWindow(int(i)));
            // Moves on to the first feature of the next stage; the stages lie one after another in
            // the feature arrays.
            first += m.FeatureCounts[s];
            if (sum <= m.Thresholds[s]) {
                (*pPassed)[i] = false;
                break;
            }
            scores[i] += sum;
        }
    }
    c.C->Integral = nullptr;
    return scores;
}

// Writes the cascade as C++ array definitions that can be compiled in, each name starting with
// prefix. An existing file is replaced; false means it could not be opened or a write failed.
bool WriteModelData(const Cascade &m, const std::string &path, const std::string &header, const std::string &prefix) {
    std::ofstream out(path);
    if (!out) return false;
    out << header << "// " << m.FeatureCounts.size() << " stages, " << m.Calc.size() << " features.\n";
    auto list = [&](const char *name, const std::vector<KUInt32> &v) {
        out << "\nstatic const KUInt32 " << name << "[] = {";
        // Eight numbers to a line; the trailing comma after the last is allowed in an initialiser.
        for (size_t i = 0; i < v.size(); ++i) out << (i % 8 == 0 ? "\n    " : " ") << v[i] << ",";
        out << "\n};\n";
    };
    list((prefix + "FeatureCounts").c_str(), m.FeatureCounts);
    list((prefix + "Thresholds").c_str(), m.Thresholds);
    list((prefix + "Totals").c_str(), m.Totals);
    out << "\nstatic const FaceCalcFeature " << prefix << "CalcFeatures[] = {";
    for (size_t k = 0; k < m.Calc.size(); ++k) {
        const FaceCalcFeature &g = m.Calc[k];
        // The position in the cascade is written in place of the feature's Id, which was only its
        // index in the pool of its stage. The casts make byte fields print as numbers instead of
        // characters.
        out << (k % 2 == 0 ? "\n    " : " ") << "{" << k << ", " << unsigned(g.Type) << ", " << unsigned(g.OriginX)
            << ", " << unsigned(g.OriginY) << ", {";
        for (int i = 0; i < 6; ++i) out << (i ? ", " : "") << unsigned(g.Size[i]);
        out << "}, {0, 0, 0}},";
    }
    out << "\n};\n\nstatic const FaceHiddenFeature " << prefix << "HiddenFeatures[] = {";
    for (size_t k = 0; k < m.Hidden.size(); ++k) {
        const FaceHiddenFeature &h = m.Hidden[k];
        // Hidden entries come out in the same order as the calc features, since the two arrays are
        // matched by index.
        out << (k % 3 == 0 ? "\n    " : " ") << "{" << h.Type << ", " << h.CornerCount << ", " << h.Lower << ", "
            << h.Range << "u, " << h.InsideVote << ", " << h.OutsideVote << "},";
    }
    out << "\n};\n";
    return bool(out);
}

}  // namespace thirty
