// Measures face detection with a given pair of models, through the product's
// own FaceDetect and the extractor's default parameters (minimum eye
// distance 40, confidence threshold 50, the largest face favoured).
//
//   face_detection_measure [--data DIR] [--negatives DIR] [--upright INC] [--thirty INC]
//                          [--eyes LIST] [--timing IMAGE] [--time-only] [--stretch] [--verbose]
//                          [--proxies training|choosing|final] [--scenes DIR] [--write DIR]
//                          [--box-stats FILE]
//
// --upright / --thirty: model .inc files (default: the models built into
// the library). --data: the shared data folder (default ../shared/data or
// ../../shared/data); --negatives: the face-free pictures
// (scripts/face-training-data.sh; default build/face-negatives); --eyes: the
// congress eye list (default tools/face-training/data/congress-eyes.txt);
// --timing: the photograph whose detection is timed (default the tests'
// 640 x 480 astronaut); --time-only: only the timing; --stretch: every
// detection with StretchContrast on (default off, as the extractor's). Folders that are missing are skipped with a note, so
// a run without data reports nothing and succeeds (the smoke test).
//
// Reports, each under the photometric settings of kSettings (neutral;
// contrast x 0.4, x 0.25 and x 1.8 about the image mean; darkened: every
// grey value halved, i.e. the mean and every deviation from it x 0.5):
//  * London neutral faces (upright classifier only, as the extractor's
//    default): found = a face above the threshold; hit = a found face whose
//    box eyes (the extractor's FaceEyesFromRect) both lie within half the
//    marked eye distance of the marked pupils; the eye-placement error of the
//    hits (the larger of the two eye errors over the marked eye distance)
//    and where the marked pupils lie in the box; the confidences of the hits.
//  * Congress portraits: found over all of them; found and hits on the
//    held-out part of the eye list (every fifth listed portrait, sorted index
//    4, 9, ..., which the boosted upright model never trains on); found over
//    every portrait that model does not train on (the held-out listed ones
//    and the unlisted ones).
// And once:
//  * False positives per megapixel on the face-free pictures (shrunk to at
//    most 1024 pixels on their larger side; every face above the threshold,
//    the largest face not favoured): training, held out, all.
//  * London faces turned by 30, 60 and 90 degrees clockwise (all twelve
//    angle classifiers): hits as above against the turned marks, and the
//    mean reported roll of the hits; turned by 30 also under the other
//    photometric settings (what the 30-degree model must stand), and the
//    held-out congress portraits turned by 30 under every setting.
//  * The time of one detection (upright classifier, default parameters) of
//    the 640 x 480 photograph and of the held-out face-free pictures scaled
//    to 640 x 480: the fastest of five runs each, one thread.
// --proxies ROLE measures only the proxies of that role
// (FaceTrainingProxies.hpp; --scenes: the scenes folder of
// scripts/face-training-data.sh, default build/face-scenes):
//  * faces, each kind of FaceKind: found = a face above the threshold whose
//    box eyes' midpoint lies within 0.6 eye distances of the eyes' midpoint
//    (listed eyes, or the list's mean for unlisted portraits); the turned
//    faces with all twelve angle classifiers, the others upright only;
//    failed to enrol (upright kinds) = not found, or the extractor with its
//    default parameters makes no template from the found face (the quality
//    checks of the frontal view, which the box's framing of the eyes feeds);
//    eyes searched = found, and the eye search from the box confirmed both
//    eyes (else they are the box's own);
//  * eye close-ups, flat-pupil eye close-ups, fingerprints, print tiles and
//    scenes: false faces per megapixel (every face above the threshold,
//    upright classifier), and those of the entries at +-30 degrees
//    (entries 0 and +-30 run together); all of them together.
//  With --write DIR it also saves the first four images of every kind and
//  set there (PNG), for looking at. With --box-stats FILE it writes what the
//  merge knows of every box counted (the found face of each upright face
//  proxy, labelled enrolled or found; every false face), one tab-separated
//  line each under a header: the group of raw windows that the merge by size
//  joins into the box (windows, those above the threshold, distinct window
//  sizes, their mean confidence, the spread of their centres over their
//  mean width), the margins of the best window's stage sums over the stage
//  thresholds (a share of the distance from threshold to stage total: the
//  smallest after the first stage, the last, then all of them), the mean
//  share of stages that its eight neighbours one scan step away pass
//  (neighbour_depth), the box's width over the image's smaller side, the
//  share of the box inside the image, and the share of the box's grey-level
//  variance held by its 8 x 8, 16 x 16 and 32 x 32 block means (coarse8 ..
//  coarse32, FaceBoxCoarseShare against the pixels) and the share the
//  detector lowers boxes by (ridge_share, FaceBoxRidgeShare: against the
//  box's 2 x 2 cell means).
//  Boxes are reported after that lowering (a box it lowered but left above
//  the threshold matches no window of its confidence and is left out).
// The London set is read for measuring only; nothing is written.
#include "FaceTrainingEyes.hpp"
#include "FaceTrainingModel.hpp"
#include "FaceTrainingProxies.hpp"

#include "FaceDetect.hpp"
#include "FaceMerge.hpp"

#include "KCore.h"
#include "KLExtractor.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>

using namespace FaceTraining;

namespace {

constexpr double kPi = 3.14159265358979323846;
bool g_verbose = false;
std::string g_write;  // folder for samples of the proxies, if any

// A photometric change of a whole image: every grey value p becomes
// Gain x (mean + Contrast x (p - mean)), rounded and clamped.
struct Setting {
    const char *Name;
    double Contrast;
    double Gain;
};

const Setting kSettings[] = {
    {"", 1.0, 1.0},
    {" contrast x0.4", 0.4, 1.0},
    {" contrast x0.25", 0.25, 1.0},
    {" contrast x1.8", 1.8, 1.0},
    {" darkened x0.5", 1.0, 0.5},
};
constexpr int kSettingCount = int(sizeof kSettings / sizeof kSettings[0]);

Gray Adjust(const Gray &image, const Setting &setting) {
    if (setting.Contrast == 1.0 && setting.Gain == 1.0) return image;
    Gray c = image;
    double mean = 0;
    for (std::uint8_t p : c.Pixels) mean += p;
    mean /= static_cast<double>(std::max<size_t>(1, c.Pixels.size()));
    for (std::uint8_t &p : c.Pixels)
        p = static_cast<std::uint8_t>(
            std::clamp(std::lround(setting.Gain * (mean + setting.Contrast * (p - mean))), 0L, 255L));
    return c;
}

struct Tally {
    int Images = 0, Found = 0, Hits = 0;
    std::vector<double> Errors, Confidences, Rolls;
    double BoxX0 = 0, BoxX1 = 0, BoxY = 0;
};

// The larger eye error over the eye distance, the marks and the box eyes in
// pixel-index convention.
double EyeError(const EyePair &marks, const EyePair &box) {
    const double iod = std::hypot(marks.X1 - marks.X0, marks.Y1 - marks.Y0);
    const double e1 = std::hypot(box.X0 - marks.X0, box.Y0 - marks.Y0) / iod;
    const double e2 = std::hypot(box.X1 - marks.X1, box.Y1 - marks.Y1) / iod;
    return std::max(e1, e2);
}

void Score(const EyePair &marks, bool found, const FaceDetection &face, Tally *t) {
    ++t->Images;
    if (!found) return;
    ++t->Found;
    const double error = EyeError(marks, EyesFromBox(face));
    if (error > 0.5) return;
    ++t->Hits;
    t->Errors.push_back(error);
    t->Confidences.push_back(ExtractorConfidence(face));
    t->Rolls.push_back(face.Roll);
    if (face.Roll == 0) {
        t->BoxX0 += (marks.X0 + 0.5 - face.X) / face.Width;
        t->BoxX1 += (marks.X1 + 0.5 - face.X) / face.Width;
        t->BoxY += (0.5 * (marks.Y0 + marks.Y1) + 0.5 - face.Y) / face.Height;
    }
}

double Percentile(std::vector<double> v, double q) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, static_cast<size_t>(q * v.size()))];
}

double Mean(const std::vector<double> &v) {
    double s = 0;
    for (double d : v) s += d;
    return v.empty() ? 0 : s / v.size();
}

void Print(const char *what, const Tally &t, bool eyes, bool hits = true) {
    if (!t.Images) return;
    std::printf("%-28s images %4d  found %5.1f %%", what, t.Images, 100.0 * t.Found / t.Images);
    if (hits) std::printf("  hits %5.1f %%", 100.0 * t.Hits / t.Images);
    if (!t.Confidences.empty())
        std::printf("  confidence of hits: median %.1f, 10th %.1f", Percentile(t.Confidences, 0.5),
                    Percentile(t.Confidences, 0.1));
    std::printf("\n");
    if (eyes && !t.Errors.empty()) {
        const size_t n = t.Errors.size();
        std::printf("%-28s eye error / eye distance of hits: mean %.3f, median %.3f, 90th %.3f; marked pupils in "
                    "the box at x %.3f and %.3f, y %.3f\n",
                    "", Mean(t.Errors), Percentile(t.Errors, 0.5), Percentile(t.Errors, 0.9), t.BoxX0 / n,
                    t.BoxX1 / n, t.BoxY / n);
    }
    if (!eyes && !t.Rolls.empty()) std::printf("%-28s mean reported roll of hits %.1f\n", "", Mean(t.Rolls));
}

// The image turned by `angle` degrees clockwise about its centre (same
// size; outside pixels take the nearest edge pixel) and the marks with it.
Gray Turn(const Gray &image, double angle, EyePair *pMarks) {
    const double a = angle * kPi / 180, c = std::cos(a), s = std::sin(a);
    const double cx = image.Width / 2.0, cy = image.Height / 2.0;
    Gray out = image;
    for (int y = 0; y < image.Height; ++y)
        for (int x = 0; x < image.Width; ++x) {
            const double dx = x + 0.5 - cx, dy = y + 0.5 - cy;
            const double sx = cx + c * dx + s * dy - 0.5, sy = cy - s * dx + c * dy - 0.5;
            const int x0 = static_cast<int>(std::floor(sx)), y0 = static_cast<int>(std::floor(sy));
            const double fx = sx - x0, fy = sy - y0;
            auto at = [&](int px, int py) {
                return static_cast<double>(
                    image.At(std::clamp(px, 0, image.Width - 1), std::clamp(py, 0, image.Height - 1)));
            };
            const double v = (1 - fy) * ((1 - fx) * at(x0, y0) + fx * at(x0 + 1, y0)) +
                             fy * ((1 - fx) * at(x0, y0 + 1) + fx * at(x0 + 1, y0 + 1));
            out.Pixels[static_cast<size_t>(y) * out.Width + x] = static_cast<std::uint8_t>(std::lround(v));
        }
    auto turn = [&](double *px, double *py) {
        const double dx = *px + 0.5 - cx, dy = *py + 0.5 - cy;
        *px = cx + c * dx - s * dy - 0.5;
        *py = cy + s * dx + c * dy - 0.5;
    };
    turn(&pMarks->X0, &pMarks->Y0);
    turn(&pMarks->X1, &pMarks->Y1);
    return out;
}

Gray ShrinkTo(const Gray &image, int largest) {
    const int side = std::max(image.Width, image.Height);
    if (side <= largest) return image;
    const double f = static_cast<double>(side) / largest;
    Gray g;
    g.Width = static_cast<int>(image.Width / f);
    g.Height = static_cast<int>(image.Height / f);
    g.Pixels.resize(static_cast<size_t>(g.Width) * g.Height);
    for (int y = 0; y < g.Height; ++y)
        for (int x = 0; x < g.Width; ++x) {
            const int x0 = static_cast<int>(x * f), x1 = std::max(x0 + 1, static_cast<int>((x + 1) * f));
            const int y0 = static_cast<int>(y * f), y1 = std::max(y0 + 1, static_cast<int>((y + 1) * f));
            double s = 0;
            for (int v = y0; v < y1 && v < image.Height; ++v)
                for (int u = x0; u < x1 && u < image.Width; ++u) s += image.At(u, v);
            g.Pixels[static_cast<size_t>(y) * g.Width + x] =
                static_cast<std::uint8_t>(std::lround(s / ((x1 - x0) * (y1 - y0))));
        }
    return g;
}

// The centre of the image with a 4 : 3 aspect, scaled to 640 x 480.
Gray To640x480(const Gray &image) {
    const double f = std::min(image.Width / 640.0, image.Height / 480.0);
    const int w = static_cast<int>(640 * f), h = static_cast<int>(480 * f);
    Gray crop;
    crop.Width = w;
    crop.Height = h;
    crop.Pixels.resize(static_cast<size_t>(w) * h);
    const int x0 = (image.Width - w) / 2, y0 = (image.Height - h) / 2;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) crop.Pixels[static_cast<size_t>(y) * w + x] = image.At(x0 + x, y0 + y);
    Gray g = ShrinkTo(crop, 640);
    g.Pixels.resize(640 * 480, g.Pixels.empty() ? 0 : g.Pixels.back());
    g.Width = 640;
    g.Height = 480;
    return g;
}

// The fastest of five detections, in milliseconds.
double DetectionMilliseconds(ImageDetector &detector, const Gray &image) {
    double best = 1e30;
    for (int run = 0; run < 5; ++run) {
        FaceDetection face{};
        const auto start = std::chrono::steady_clock::now();
        detector.DetectBest(image, &face);
        best = std::min(best, std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    }
    return best;
}

void TimeDetections(ImageDetector &detector, const std::string &photo, const std::string &negatives) {
    Gray image;
    if (LoadGray(photo, &image) && image.Width == 640 && image.Height == 480)
        std::printf("%-28s %.2f ms per detection (640 x 480, fastest of 5)\n", "Time, photograph",
                    DetectionMilliseconds(detector, image));
    else
        std::printf("no 640 x 480 photograph at %s: not timed\n", photo.c_str());
    if (!IsDirectory(negatives)) return;
    const std::vector<std::string> pictures = ListImages(negatives);
    double sum = 0;
    int n = 0;
    for (size_t index = 4; index < pictures.size(); index += 5)
        if (LoadGray(pictures[index], &image)) {
            sum += DetectionMilliseconds(detector, To640x480(image));
            ++n;
        }
    if (n)
        std::printf("%-28s %.2f ms per detection (mean of %d held-out pictures at 640 x 480, fastest of 5 each)\n",
                    "Time, face-free", sum / n, n);
}

// Found: a confident face whose box eyes' midpoint lies within 0.6 eye
// distances of the known one.
bool FoundAt(ImageDetector &detector, const ProxyFace &face, FaceDetection *pFace) {
    FaceDetection &f = *pFace;
    if (!detector.DetectBest(face.Image, &f)) return false;
    const EyePair box = EyesFromBox(f), &e = face.Eyes;
    const double iod = std::hypot(e.X1 - e.X0, e.Y1 - e.Y0);
    return std::hypot(0.5 * (box.X0 + box.X1 - e.X0 - e.X1), 0.5 * (box.Y0 + box.Y1 - e.Y0 - e.Y1)) <= 0.6 * iod;
}

// Whether the extractor, with its default parameters, makes a template from
// the image and the face found there, as KLExtractorExtract would: the eye
// search and angle refinement, then the extraction with its quality checks
// (grey levels, uniformity and sharpness of the frontal view).
// *pEyesSearched tells whether the eye search confirmed both eyes (else the
// eyes are the box's).
bool Enrols(HKObject extractor, const Gray &image, const FaceDetection &f, bool *pEyesSearched) {
    GrayImage handle(image);
    if (!handle.Get()) return false;
    const HKObject hImage = reinterpret_cast<HKObject>(handle.Get());
    const KLFace face{f.X, f.Y, f.Width, f.Height, f.Yaw, f.Pitch, f.Roll, ExtractorConfidence(f)};
    KLDetectionDetails details{};
    KInt32 status = 0;
    HKObject tmpl = nullptr;
    *pEyesSearched = false;
    if (KLExtractorDetectFacialFeatures(extractor, hImage, &face, &details) < 0) return false;
    *pEyesSearched = details.FirstEyeConfidence == 50.0;
    if (KLExtractorExtractUsingDetails(extractor, hImage, &details, &status, &tmpl) < 0) return false;
    if (tmpl) KObjectFree(tmpl);
    return status == KLES_SUCCEEDED;
}

// Box statistics (--box-stats FILE): what the merge knows of each face box.
// A scan wrapped around the product's records every window the upright
// classifier accepts, in the image's coordinates, with the margin of each
// of its stage sums over the stage threshold (as a share of the distance
// from the threshold to the stage's total); the windows are grouped as the
// merge by size groups them, and each box is described by the group that
// gave it its confidence.
struct RawWindow {
    FaceDetection Box;  // the face box in the image; confidence in 1/1024 units
    double MinMargin = 0, LastMargin = 0, NeighbourDepth = 0;
    std::vector<double> Margins;
};
std::vector<RawWindow> g_raw;
KInt32 g_shrink = 1;  // the shrink of the detection being recorded
std::FILE *g_stats = nullptr;

// The window at (x, y) of scale s: the stages it passes and the margin of
// every stage sum it reaches over the stage's threshold, as a share of the
// distance from the threshold to the stage's total.
int EvaluateWindow(const Vantor::Internal::FaceClassifier *c, KInt32 s, KInt64 x, KInt64 y,
                   std::vector<double> *pMargins) {
    std::vector<KUInt32> sums;
    const int passed = EvaluateWindowAt(*c, s, KInt32(x), KInt32(y), &sums).StagesPassed;
    pMargins->clear();
    for (size_t stage = 0; stage < sums.size(); ++stage) {
        const double t = c->Thresholds[stage], total = c->TotalErrors[stage];
        pMargins->push_back(total > t ? (sums[stage] - t) / (total - t) : 1.0);
    }
    return passed;
}

KResult RecordingScan(const Vantor::Internal::FaceClassifier *c, KInt32 s, const Vantor::Internal::FaceRegion *region,
                      KList *detected, FaceDetection *best) {
    const KInt32 before = detected->Count;
    const KResult r = Vantor::Internal::FaceClassifierScan(c, s, region, detected, best);
    if (r < 0 || !g_stats) return r;
    const FaceDetection *items = K_LIST_ITEMS(*detected, FaceDetection);
    const Vantor::Internal::FaceClassifierScale &scale = c->Scales[s];
    const KInt64 step = scale.Step ? scale.Step : 1;
    std::vector<double> margins;
    for (KInt32 j = before; j < detected->Count; ++j) {
        const FaceDetection &e = items[j];
        RawWindow w;
        EvaluateWindow(c, s, e.X, e.Y, &margins);
        w.Margins = margins;
        w.MinMargin = margins.size() > 1 ? *std::min_element(margins.begin() + 1, margins.end()) : 1.0;
        w.LastMargin = margins.back();
        // The eight neighbours one step away: the mean share of the stages
        // they pass.
        int neighbours = 0;
        double depth = 0;
        for (int dy = -1; dy <= 1; ++dy)
            for (int dx = -1; dx <= 1; ++dx) {
                const KInt64 x = e.X + dx * step, y = e.Y + dy * step;
                if ((!dx && !dy) || x < scale.StartX || x >= scale.EndX || y < scale.StartY || y >= scale.EndY)
                    continue;
                ++neighbours;
                depth += EvaluateWindow(c, s, x, y, &margins) / double(c->StageCount);
            }
        w.NeighbourDepth = neighbours ? depth / neighbours : 0;
        w.Box = e;
        Vantor::Internal::FaceWindowToBox(w.Box, c->MarginX, c->MarginY, g_shrink, c->Angle, c->ConfidenceDivisor);
        g_raw.push_back(w);
    }
    return r;
}

// Writes a line for every face of `faces` above the threshold (or only for
// `only`, when given), from the windows the recording scan kept during the
// detection that returned them.
void WriteBoxStats(const char *set, const std::string &name, const char *label, const Gray &image,
                   const std::vector<FaceDetection> &faces, const FaceDetection *only) {
    const size_t n = g_raw.size();
    std::vector<size_t> group(n);
    for (size_t i = 0; i < n; ++i) group[i] = i;
    auto root = [&](size_t i) {
        while (group[i] != i) i = group[i] = group[group[i]];
        return i;
    };
    for (size_t i = 0; i < n; ++i)
        for (size_t j = i + 1; j < n; ++j)
            if (g_raw[i].Box.Roll == g_raw[j].Box.Roll &&
                Vantor::Internal::FaceDetectionsSimilarSize(g_raw[i].Box, g_raw[j].Box))
                group[root(j)] = root(i);
    for (const FaceDetection &f : faces) {
        if (ExtractorConfidence(f) <= 50.0) continue;
        if (only && (f.X != only->X || f.Y != only->Y || f.Width != only->Width)) continue;
        // The group holding the most confident window of this confidence
        // nearest the box.
        size_t pick = n;
        double nearest = 1e30;
        for (size_t i = 0; i < n; ++i) {
            const FaceDetection &b = g_raw[i].Box;
            if (b.Confidence != f.Confidence || b.Roll != f.Roll) continue;
            const double d = std::hypot(b.X - f.X, b.Y - f.Y);
            if (d < nearest) nearest = d, pick = i;
        }
        if (pick == n) continue;
        const size_t g = root(pick);
        int members = 0, strong = 0;
        double sumConf = 0, sx = 0, sy = 0, sxx = 0, syy = 0, sw = 0, sumMin = 0, sumDepth = 0;
        std::vector<int> widths;
        for (size_t i = 0; i < n; ++i) {
            if (root(i) != g) continue;
            const RawWindow &w = g_raw[i];
            const double c = ExtractorConfidence(w.Box);
            ++members;
            strong += c > 50.0;
            sumConf += c;
            const double cx = w.Box.X + 0.5 * w.Box.Width, cy = w.Box.Y + 0.5 * w.Box.Height;
            sx += cx, sy += cy, sxx += cx * cx, syy += cy * cy, sw += w.Box.Width;
            sumMin += w.MinMargin;
            sumDepth += w.NeighbourDepth;
            if (std::find(widths.begin(), widths.end(), w.Box.Width) == widths.end()) widths.push_back(w.Box.Width);
        }
        const double mw = sw / members;
        const double spread = std::sqrt(std::max(0.0, sxx / members - (sx / members) * (sx / members)) +
                                        std::max(0.0, syy / members - (sy / members) * (sy / members))) /
                              mw;
        const double x0 = std::max(0, f.X), y0 = std::max(0, f.Y);
        const double x1 = std::min(image.Width, f.X + f.Width), y1 = std::min(image.Height, f.Y + f.Height);
        const double inside = std::max(0.0, x1 - x0) * std::max(0.0, y1 - y0) / (double(f.Width) * f.Height);
        std::fprintf(g_stats,
                     "%s\t%s\t%s\t%.3f\t%d\t%d\t%zu\t%.3f\t%.4f\t%.4f\t%.4f\t%.4f\t%.4f\t%.4f\t"
                     "%d\t%d\t%d\t%d\t%d\t%d\t%.4f\t%.4f\t",
                     set, name.c_str(), label, ExtractorConfidence(f), members, strong, widths.size(),
                     sumConf / members, g_raw[pick].MinMargin, g_raw[pick].LastMargin, sumMin / members, spread,
                     f.Width / double(std::min(image.Width, image.Height)), inside, f.X, f.Y, f.Width, f.Height,
                     image.Width, image.Height, g_raw[pick].NeighbourDepth, sumDepth / members);
        // The share of the box's variance in its 8 x 8, 16 x 16 and 32 x 32
        // block means (against its pixels), then the share the detector
        // lowers boxes by (against its 2 x 2 cell means).
        for (int grid : {8, 16, 32})
            std::fprintf(g_stats, "%.4f\t",
                         Vantor::Internal::FaceBoxCoarseShare(image.Pixels.data(), image.Width, image.Height,
                                                              image.Width, f, grid));
        std::fprintf(g_stats, "%.4f\t",
                     Vantor::Internal::FaceBoxRidgeShare(image.Pixels.data(), image.Width, image.Height, image.Width,
                                                         f));
        for (double m : g_raw[pick].Margins) std::fprintf(g_stats, "%.3f,", m);
        std::fprintf(g_stats, "\n");
    }
}

void MeasureProxies(Role role, const std::string &data, const std::string &eyeList, const std::string &scenes,
                    const Model &upright, const Model &thirty, DetectOptions options) {
    if (g_stats) options.Scan = RecordingScan;
    ImageDetector single(DetectorEntries(upright, thirty, 1), options);
    ImageDetector every(DetectorEntries(upright, thirty, 12), options);
    DetectOptions allFaces = options;
    allFaces.FavorLargestFace = false;
    ImageDetector scanner(DetectorEntries(upright, thirty, 1), allFaces);
    ImageDetector scanner30(DetectorEntries(upright, thirty, 3), allFaces);
    const std::vector<ProxyFace> portraits = ProxyPortraits(data, eyeList, role);
    HKObject extractor = nullptr;
    if (KLExtractorCreate(&extractor) < 0) extractor = nullptr;
    for (int k = 0; k < kFaceKindCount; ++k) {
        const FaceKind kind = static_cast<FaceKind>(k);
        int found = 0, enrolled = 0, searched = 0, index = 0;
        for (const ProxyFace &p : portraits) {
            const ProxyFace proxy = MakeFaceProxy(p, kind, index);
            if (!g_write.empty() && index < 4)
                SaveGray(g_write + "/face-" + std::to_string(k) + "-" + std::to_string(index) + ".png", proxy.Image);
            ++index;
            FaceDetection face{};
            const bool here = FoundAt(kind == FaceKind::Turned30 ? every : single, proxy, &face);
            found += here;
            // The extractor itself searches upright faces only by default.
            bool eyes = false;
            const bool enrols =
                here && kind != FaceKind::Turned30 && extractor && Enrols(extractor, proxy.Image, face, &eyes);
            enrolled += enrols;
            searched += eyes;
            if (g_stats && here && kind != FaceKind::Turned30) {
                std::vector<FaceDetection> faces;
                g_raw.clear();
                g_shrink = single.ShrinkFactor();
                if (single.Detect(proxy.Image, &faces))
                    WriteBoxStats(FaceKindName(kind), proxy.Name, enrols ? "enrolled" : "found", proxy.Image, faces,
                                  &face);
            }
        }
        if (portraits.empty()) continue;
        std::printf("%s faces, %-14s images %4zu  found %5.1f %%", RoleName(role), FaceKindName(kind),
                    portraits.size(), 100.0 * found / portraits.size());
        if (kind != FaceKind::Turned30)
            std::printf("  failed to enrol %5.1f %%  eyes searched %5.1f %%", 100.0 - 100.0 * enrolled / portraits.size(),
                        100.0 * searched / portraits.size());
        std::printf("\n");
    }
    if (extractor) KObjectFree(extractor);
    struct Set {
        const char *Name;
        std::vector<ProxyImage> Images;
    } sets[] = {{"eye close-ups", EyeCloseUps(data, role)},
                {"flat-pupil eyes", FlatPupilEyes(role)},
                {"fingerprints", Fingerprints(data, role)},
                {"print tiles", PrintTiles(data, role)},
                {"scenes", Scenes(scenes, role)}};
    double allMp = 0;
    int all = 0, all30 = 0;
    for (const Set &set : sets) {
        double mp = 0;
        int n = 0, n30 = 0;
        for (const ProxyImage &image : set.Images) {
            if (!g_write.empty() && &image - set.Images.data() < 4)
                SaveGray(g_write + "/" + set.Name + "-" + std::to_string(&image - set.Images.data()) + ".png",
                         image.Image);
            std::vector<FaceDetection> faces;
            mp += image.Image.Width * static_cast<double>(image.Image.Height) / 1e6;
            int here = 0;
            g_raw.clear();
            g_shrink = scanner.ShrinkFactor();
            if (scanner.Detect(image.Image, &faces)) {
                for (const FaceDetection &f : faces) here += ExtractorConfidence(f) > 50.0;
                if (g_stats) WriteBoxStats(set.Name, image.Name, "false", image.Image, faces, nullptr);
            }
            if (scanner30.Detect(image.Image, &faces))
                for (const FaceDetection &f : faces) n30 += f.Roll != 0 && ExtractorConfidence(f) > 50.0;
            n += here;
            if (here && g_verbose) std::printf("  %s: %d false faces\n", image.Name.c_str(), here);
        }
        if (set.Images.empty()) continue;
        std::printf("%s %-20s images %4zu  %6.1f megapixels  false faces %3d = %.3f per MP; at +-30: %3d = %.3f per MP\n",
                    RoleName(role), set.Name, set.Images.size(), mp, n, n / mp, n30, n30 / mp);
        allMp += mp, all += n, all30 += n30;
    }
    if (allMp > 0)
        std::printf("%s %-20s %6.1f megapixels  false faces %3d = %.3f per MP; at +-30: %3d = %.3f per MP\n",
                    RoleName(role), "face-free, all", allMp, all, all / allMp, all30, all30 / allMp);
}

}  // namespace

int main(int argc, char **argv) {
    std::string data, negatives = "build/face-negatives", uprightPath, thirtyPath,
                      eyeList = "tools/face-training/data/congress-eyes.txt",
                      timing = "tests/data/shared/face-public-domain/astronaut_640x480.png";
    for (const char *d : {"../shared/data", "../../shared/data"})
        if (data.empty() && IsDirectory(d)) data = d;
    std::string scenes = "build/face-scenes", proxies, boxStats;
    bool verbose = false, timeOnly = false, stretch = false;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--verbose") {
            verbose = true;
        } else if (a == "--time-only") {
            timeOnly = true;
        } else if (a == "--stretch") {
            stretch = true;
        } else if (i + 1 < argc && (a == "--data" || a == "--negatives" || a == "--upright" || a == "--thirty" ||
                                    a == "--eyes" || a == "--timing" || a == "--proxies" || a == "--scenes" ||
                                    a == "--write" || a == "--box-stats")) {
            const std::string v = argv[++i];
            if (a == "--data") data = v;
            if (a == "--negatives") negatives = v;
            if (a == "--upright") uprightPath = v;
            if (a == "--thirty") thirtyPath = v;
            if (a == "--eyes") eyeList = v;
            if (a == "--timing") timing = v;
            if (a == "--proxies") proxies = v;
            if (a == "--scenes") scenes = v;
            if (a == "--write") g_write = v;
            if (a == "--box-stats") boxStats = v;
        } else {
            std::fprintf(stderr, "usage: see the comment at the top of face_detection_measure.cpp\n");
            return 2;
        }
    }
    KCoreStart();
    std::string error;
    Model upright = BuiltInModel(0), thirty = BuiltInModel(1);
    if (!uprightPath.empty() && !LoadModelInc(uprightPath, &upright, &error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 1;
    }
    if (!thirtyPath.empty() && !LoadModelInc(thirtyPath, &thirty, &error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 1;
    }
    if (!ModelIsValid(upright) || !ModelIsValid(thirty)) {
        std::fprintf(stderr, "a model fails the product's model check\n");
        return 1;
    }
    std::printf("upright model: %s (%zu stages, %zu features); 30-degree model: %s (%zu stages)\n",
                uprightPath.empty() ? "built in" : uprightPath.c_str(), upright.StageCount(), upright.Calc.size(),
                thirtyPath.empty() ? "built in" : thirtyPath.c_str(), thirty.StageCount());
    DetectOptions options;
    options.StretchContrast = stretch;
    ImageDetector single(DetectorEntries(upright, thirty, 1), options);
    ImageDetector every(DetectorEntries(upright, thirty, 12), options);
    DetectOptions allFaces = options;
    allFaces.FavorLargestFace = false;
    ImageDetector scanner(DetectorEntries(upright, thirty, 1), allFaces);
    if (timeOnly) {
        TimeDetections(single, timing, negatives);
        KCoreStop();
        return 0;
    }
    if (!proxies.empty()) {
        Role role;
        if (!ParseRole(proxies, &role)) {
            std::fprintf(stderr, "--proxies takes training, choosing or final\n");
            return 2;
        }
        g_verbose = verbose;
        if (!boxStats.empty() && !(g_stats = std::fopen(boxStats.c_str(), "w"))) {
            std::fprintf(stderr, "cannot write %s\n", boxStats.c_str());
            return 1;
        }
        if (g_stats)
            std::fprintf(g_stats, "set\timage\tlabel\tconfidence\twindows\twindows_above\tscales\tmean_confidence\t"
                                  "min_margin\tlast_margin\tmean_min_margin\tspread\twidth_share\tinside\tx\ty\t"
                                  "width\theight\timage_width\timage_height\tneighbour_depth\tmean_neighbour_depth\t"
                                  "coarse8\tcoarse16\tcoarse32\tridge_share\tmargins\n");
        MeasureProxies(role, data, eyeList, scenes, upright, thirty, options);
        if (g_stats) std::fclose(g_stats);
        KCoreStop();
        return 0;
    }

    // London neutral faces, upright and turned.
    const std::string london = data + "/face-london/neutral";
    if (IsDirectory(london)) {
        Tally settings[kSettingCount], turned[3], turned30[kSettingCount];
        const double angles[3] = {30, 60, 90};
        for (const std::string &file : ListImages(london)) {
            EyePair marks;
            Gray image;
            if (!ReadTemEyes(london + "/" + StemOf(file) + ".tem", &marks) || !LoadGray(file, &image)) continue;
            for (int k = 0; k < kSettingCount; ++k) {
                FaceDetection face{};
                const bool found = single.DetectBest(Adjust(image, kSettings[k]), &face);
                Score(marks, found, face, &settings[k]);
                if (verbose && k == 0) {
                    // A miss: the most confident face below the threshold, if any.
                    double below = 0;
                    std::vector<FaceDetection> faces;
                    if (!found && single.Detect(image, &faces))
                        for (const FaceDetection &f : faces) below = std::max(below, ExtractorConfidence(f));
                    std::printf("%s %s confidence %.1f error %.3f\n", StemOf(file).c_str(), found ? "found" : "none",
                                found ? ExtractorConfidence(face) : below,
                                found ? EyeError(marks, EyesFromBox(face)) : 0.0);
                }
            }
            for (int k = 0; k < 3; ++k) {
                EyePair m = marks;
                const Gray t = Turn(image, angles[k], &m);
                FaceDetection f{};
                const bool ok = every.DetectBest(t, &f);
                Score(m, ok, f, &turned[k]);
                if (k == 0)
                    for (int j = 1; j < kSettingCount; ++j) {
                        FaceDetection g{};
                        const bool found = every.DetectBest(Adjust(t, kSettings[j]), &g);
                        Score(m, found, g, &turned30[j]);
                    }
            }
        }
        for (int k = 0; k < kSettingCount; ++k)
            Print(("London neutral" + std::string(kSettings[k].Name)).c_str(), settings[k], true);
        Print("London turned 30 (12 cl.)", turned[0], false);
        for (int k = 1; k < kSettingCount; ++k)
            Print(("London turned 30" + std::string(kSettings[k].Name)).c_str(), turned30[k], false);
        Print("London turned 60 (12 cl.)", turned[1], false);
        Print("London turned 90 (12 cl.)", turned[2], false);
    } else {
        std::printf("no London faces in %s: skipped\n", london.c_str());
    }

    // Congress portraits.
    const std::string congress = data + "/face-congress";
    if (IsDirectory(congress)) {
        std::map<std::string, EyePair> eyes;
        ReadEyeList(eyeList, &eyes);
        // Listed portraits by sorted name; every fifth is held out.
        std::map<std::string, size_t> listIndex;
        for (const auto &entry : eyes) listIndex.emplace(entry.first, listIndex.size());
        Tally all[kSettingCount], heldOut[kSettingCount], untrained[kSettingCount], heldOut30[kSettingCount];
        for (const std::string &file : ListImages(congress)) {
            Gray image;
            if (!LoadGray(file, &image)) continue;
            const auto it = listIndex.find(StemOf(file));
            const bool listed = it != listIndex.end(), held = listed && it->second % 5 == 4;
            for (int k = 0; k < kSettingCount; ++k) {
                FaceDetection face{};
                const bool found = single.DetectBest(Adjust(image, kSettings[k]), &face);
                ++all[k].Images;
                all[k].Found += found;
                if (!listed || held) {
                    ++untrained[k].Images;
                    untrained[k].Found += found;
                }
                if (held) Score(eyes.at(StemOf(file)), found, face, &heldOut[k]);
            }
            if (held) {
                EyePair m = eyes.at(StemOf(file));
                const Gray t = Turn(image, 30, &m);
                for (int k = 0; k < kSettingCount; ++k) {
                    FaceDetection face{};
                    const bool found = every.DetectBest(Adjust(t, kSettings[k]), &face);
                    Score(m, found, face, &heldOut30[k]);
                }
            }
        }
        for (int k = 0; k < kSettingCount; ++k) {
            const std::string name = kSettings[k].Name;
            Print(("Congress all" + name).c_str(), all[k], false, false);
            Print(("Congress untrained" + name).c_str(), untrained[k], false, false);
            Print(("Congress held out" + name).c_str(), heldOut[k], true);
        }
        for (int k = 0; k < kSettingCount; ++k)
            Print(("Congress held out turned 30" + std::string(kSettings[k].Name)).c_str(), heldOut30[k], false);
    } else {
        std::printf("no congress portraits in %s: skipped\n", congress.c_str());
    }

    // False positives on the face-free pictures.
    if (IsDirectory(negatives)) {
        // Every fifth picture (sorted index 4, 9, ...) is held out of the
        // upright model's training; both groups are reported.
        double megapixels[2] = {0, 0};
        int falsePositives[2] = {0, 0}, images[2] = {0, 0};
        std::vector<double> confidences;
        const std::vector<std::string> pictures = ListImages(negatives);
        for (size_t index = 0; index < pictures.size(); ++index) {
            const std::string &file = pictures[index];
            const int group = index % 5 == 4 ? 1 : 0;
            Gray image;
            if (!LoadGray(file, &image)) continue;
            const Gray g = ShrinkTo(image, 1024);
            std::vector<FaceDetection> faces;
            if (!scanner.Detect(g, &faces)) continue;
            ++images[group];
            megapixels[group] += g.Width * static_cast<double>(g.Height) / 1e6;
            int n = 0;
            for (const FaceDetection &f : faces)
                if (ExtractorConfidence(f) > 50.0) {
                    ++n;
                    confidences.push_back(ExtractorConfidence(f));
                }
            falsePositives[group] += n;
            if (verbose && n) std::printf("%s: %d false positives\n", StemOf(file).c_str(), n);
        }
        const char *names[2] = {"Face-free (training)", "Face-free (held out)"};
        for (int g = 0; g < 2; ++g)
            if (images[g])
                std::printf("%-28s images %4d  %.1f megapixels  false positives %d = %.2f per megapixel\n",
                            names[g], images[g], megapixels[g], falsePositives[g], falsePositives[g] / megapixels[g]);
        if (images[0] + images[1])
            std::printf("%-28s images %4d  %.1f megapixels  false positives %d = %.3f per megapixel\n", "Face-free (all)",
                        images[0] + images[1], megapixels[0] + megapixels[1], falsePositives[0] + falsePositives[1],
                        (falsePositives[0] + falsePositives[1]) / (megapixels[0] + megapixels[1]));
        if (!confidences.empty())
            std::printf("%-28s confidence of false positives: median %.1f, 90th %.1f\n", "",
                        Percentile(confidences, 0.5), Percentile(confidences, 0.9));
    } else {
        std::printf("no face-free pictures in %s: skipped\n", negatives.c_str());
    }
    TimeDetections(single, timing, negatives);
    KCoreStop();
    return 0;
}
