// Re-fits the upright face model by distillation from the teacher cascade.
//
//   face_upright_refit [--data DIR] [--negatives DIR] [--teacher XML] [--eyes LIST]
//                      [--out INC] [--recall R] [--seed N] [--teacher-scale S] [--teacher-drop D]
//
// --margin M raises every stage threshold by M of its distance to the
// stage's maximum after the recall has set it.
// Every fifth face-free picture (sorted index 4, 9, ...) is held out of the
// training for measuring false positives.
//
// Defaults: --data ../shared/data (or ../../shared/data), --negatives
// build/face-negatives (scripts/face-training-data.sh), --teacher Debian's
// /usr/share/opencv4/haarcascades/haarcascade_frontalface_default.xml,
// --eyes tools/face-training/data/congress-eyes.txt, --out
// build/face-upright-distilled.inc (the shipped model is the boosted one;
// this tool writes over a model file only when told to), --recall 0.98,
// --contrast-thirds 1, --margin 0.02, --seed 1, --teacher-scale 1.08,
// --teacher-drop 1.1 (the committed model's settings).
//
// What is kept: the converted structure of scripts/convert-face-cascade.py
// (the interim model): every teacher feature mapped onto the detector's
// codes 20, 21, 30, 31 and 40 over the same rectangles, and the stage each
// feature belongs to, in the teacher's order.
//
// What is moved: the teacher frames faces larger and lower than the
// detector's box expects (its eye distance --teacher-scale times ours, its eye
// line --teacher-drop pixels lower; measured on the congress portraits as
// the framing at which the teacher accepts the most framed faces). Every
// rectangle edge is carried into our framing and rounded to whole pixels;
// features whose parts would vanish are dropped. The teacher then labels
// each face or off-face sample on its own view of the same content, our
// model is fitted on ours.
//
// What is re-fitted, stage by stage, in the product's semantics (integer
// mean differences, no contrast normalisation) on windows that reach the
// stage:
//  * each feature's interval [Lower, Lower + Range]: the one interval of
//    mean differences whose inside best reproduces the teacher stump's
//    decision (left or right leaf, taken in the teacher's own contrast-
//    normalised semantics) on the same windows, faces and non-faces weighted
//    equally in total; the inside takes the leaf it agrees with;
//  * its votes: the teacher's two leaves, the smaller moved to 0 and all
//    scaled by one factor (summed largest votes below 2^31);
//  * each stage's threshold: the largest that lets the fraction --recall of
//    the face windows reaching the stage pass (a stage passes when its sum
//    exceeds the threshold); with --contrast-thirds 1, within each third of
//    them by contrast (standard deviation of the window's pixels), so that
//    faint faces are not the ones given up (more of them are found, and more
//    false faces; measured in the README).
// Face windows: every listed congress portrait framed on its eyes, plain and
// augmented (mirror, turn, scale, shift and above all contrast and
// brightness), kept when the teacher accepts them. Non-face windows: random
// windows of the face-free pictures (an image pyramid of each, some with
// contrast changes) and windows of the portraits framed off the face (moved
// or scaled), kept when the teacher rejects them; before each stage they are
// refilled with windows that pass the stages fitted so far (bootstrapping),
// within a fixed budget of tries.
//
// Deterministic: fixed seed, sorted files, one thread. Takes a few minutes.
#include "FaceTrainingEyes.hpp"
#include "FaceTrainingModel.hpp"
#include "FaceTrainingTeacher.hpp"

#include "KCore.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <numeric>
#include <sstream>

using namespace FaceTraining;

namespace {

struct Options {
    std::string Data, Negatives = "build/face-negatives",
                      TeacherPath = "/usr/share/opencv4/haarcascades/haarcascade_frontalface_default.xml",
                      Eyes = "tools/face-training/data/congress-eyes.txt",
                      Out = "build/face-upright-distilled.inc";  // never the shipped model by default
    double Recall = 0.98;
    bool ContrastThirds = true;  // the recall held within each contrast third of the faces
    double Margin = 0.02;  // stage thresholds raised by this fraction of their distance to the stage maximum
    // The teacher's framing in our window terms (measured on the congress
    // portraits: the framing at which the teacher accepts the most framed
    // faces): its eye distance is TeacherScale times ours and its eye line
    // TeacherDrop pixels lower, the eyes' midpoint in the middle.
    double TeacherScale = 1.08, TeacherDrop = 1.1;
    unsigned long long Seed = 1;
    int Augments = 24;         // framed windows per portrait (the first plain)
    int OffFace = 24;          // off-face windows per portrait
    int RandomPool = 20000;    // random non-face windows at the start
    int NegativeTarget = 6000; // non-face windows wanted at each stage
    long long MineBudget = 1500000;  // tries per stage to refill them
};

// An image pyramid of a face-free picture: levels shrunk by 2^(1/3) each,
// the first with its larger side at most 1024.
struct Pyramid {
    std::vector<Gray> Levels;
};

Gray Shrink(const Gray &image, double factor) {
    Gray g;
    g.Width = std::max(1, static_cast<int>(image.Width / factor));
    g.Height = std::max(1, static_cast<int>(image.Height / factor));
    g.Pixels.resize(static_cast<size_t>(g.Width) * g.Height);
    // Box mean over each output pixel's footprint (integral of the source).
    std::vector<double> integral(static_cast<size_t>(image.Width + 1) * (image.Height + 1), 0.0);
    const int iw = image.Width + 1;
    for (int y = 0; y < image.Height; ++y) {
        double row = 0;
        for (int x = 0; x < image.Width; ++x) {
            row += image.At(x, y);
            integral[static_cast<size_t>(y + 1) * iw + x + 1] = integral[static_cast<size_t>(y) * iw + x + 1] + row;
        }
    }
    for (int y = 0; y < g.Height; ++y)
        for (int x = 0; x < g.Width; ++x) {
            const int x0 = static_cast<int>(x * factor), x1 = std::max(x0 + 1, std::min(image.Width, static_cast<int>((x + 1) * factor)));
            const int y0 = static_cast<int>(y * factor), y1 = std::max(y0 + 1, std::min(image.Height, static_cast<int>((y + 1) * factor)));
            const double s = integral[static_cast<size_t>(y1) * iw + x1] + integral[static_cast<size_t>(y0) * iw + x0] -
                             integral[static_cast<size_t>(y0) * iw + x1] - integral[static_cast<size_t>(y1) * iw + x0];
            g.Pixels[static_cast<size_t>(y) * g.Width + x] =
                static_cast<std::uint8_t>(std::lround(s / ((x1 - x0) * (y1 - y0))));
        }
    return g;
}

Pyramid MakePyramid(const Gray &image) {
    Pyramid p;
    const int larger = std::max(image.Width, image.Height);
    Gray level = larger > 1024 ? Shrink(image, larger / 1024.0) : image;
    while (std::min(level.Width, level.Height) >= kWindow) {
        p.Levels.push_back(level);
        level = Shrink(level, std::pow(2.0, 1.0 / 3.0));
    }
    return p;
}

void PyramidWindow(const std::vector<Pyramid> &pyramids, Random &random, Window *pWindow) {
    const Pyramid &p = pyramids[random.Below(static_cast<int>(pyramids.size()))];
    const Gray &g = p.Levels[random.Below(static_cast<int>(p.Levels.size()))];
    const int x = random.Below(g.Width - kWindow + 1), y = random.Below(g.Height - kWindow + 1);
    const bool mirror = random.Uniform() < 0.5;
    for (int v = 0; v < kWindow; ++v)
        for (int u = 0; u < kWindow; ++u)
            (*pWindow)[v * kWindow + u] = g.At(x + (mirror ? kWindow - 1 - u : u), y + v);
    if (random.Uniform() < 0.5)
        ChangeContrast(pWindow, std::exp(random.Uniform(std::log(0.35), std::log(2.2))), random.Uniform(-50, 50));
}

// The stage prefix of a model (for bootstrapping).
Model Prefix(const Model &model, size_t stages) {
    Model m;
    m.FeatureCounts.assign(model.FeatureCounts.begin(), model.FeatureCounts.begin() + stages);
    m.Thresholds.assign(model.Thresholds.begin(), model.Thresholds.begin() + stages);
    m.Totals.assign(model.Totals.begin(), model.Totals.begin() + stages);
    const size_t n = model.StageStart(stages);
    m.Calc.assign(model.Calc.begin(), model.Calc.begin() + n);
    m.Hidden.assign(model.Hidden.begin(), model.Hidden.begin() + n);
    return m;
}

// The teacher window's augmentation that shows what `a` shows in ours.
Augment TeacherView(const Augment &a, const Options &o) {
    Augment t = a;
    t.Scale = a.Scale * o.TeacherScale;
    t.ShiftX = a.ShiftX * o.TeacherScale;
    t.ShiftY = o.TeacherDrop + a.ShiftY * o.TeacherScale;
    return t;
}

// Moves a feature from the teacher's framing into ours: every rectangle edge
// e goes to 12 + (e - 12) / scale across and kEyeY + (e - kEyeY - drop) /
// scale down, rounded to whole pixels. False when a part would vanish or
// leave the window (the feature is then dropped).
bool MoveFeature(FaceCalcFeature *pCalc, const Options &o) {
    auto mx = [&](double e) { return std::lround(12 + (e - 12) / o.TeacherScale); };
    auto my = [&](double e) { return std::lround(kEyeY + (e - kEyeY - o.TeacherDrop) / o.TeacherScale); };
    FaceCalcFeature &c = *pCalc;
    std::vector<int> xs, ys;  // edges: origin then cumulative sizes
    std::vector<int> xsizes, ysizes;
    switch (c.Type) {
    case 20: xsizes = {0}; ysizes = {1, 2}; break;
    case 21: xsizes = {0, 1}; ysizes = {2}; break;
    case 30: xsizes = {0}; ysizes = {1, 2, 3}; break;
    case 31: xsizes = {0, 1, 2}; ysizes = {3}; break;
    case 40: xsizes = {0, 1}; ysizes = {2, 3}; break;
    default: return false;
    }
    long x = c.OriginX, y = c.OriginY;
    std::vector<long> xe{mx(x)}, ye{my(y)};
    for (int i : xsizes) xe.push_back(mx(x += c.Size[i]));
    for (int i : ysizes) ye.push_back(my(y += c.Size[i]));
    if (xe.front() < 0 || ye.front() < 0 || xe.back() > kWindow || ye.back() > kWindow) return false;
    for (size_t i = 1; i < xe.size(); ++i)
        if (xe[i] - xe[i - 1] < 1) return false;
    for (size_t i = 1; i < ye.size(); ++i)
        if (ye[i] - ye[i - 1] < 1) return false;
    c.OriginX = static_cast<KUInt8>(xe[0]);
    c.OriginY = static_cast<KUInt8>(ye[0]);
    for (size_t i = 0; i < xsizes.size(); ++i) c.Size[xsizes[i]] = static_cast<KUInt8>(xe[i + 1] - xe[i]);
    for (size_t i = 0; i < ysizes.size(); ++i) c.Size[ysizes[i]] = static_cast<KUInt8>(ye[i + 1] - ye[i]);
    return true;
}

// The detector's code for one teacher feature, as scripts/convert-face-cascade.py
// maps it: an enclosing rectangle of weight -1 with one half (+2), the middle
// third (+3) or two diagonal quarters (+2 each) becomes code 20, 21, 30, 31
// or 40 over the same rectangles. False for any other layout.
bool ConvertGeometry(const std::vector<TeacherRect> &rects, KUInt32 id, FaceCalcFeature *pCalc) {
    FaceCalcFeature c{};
    c.Id = id;
    if (rects.empty() || rects[0].Weight != -1.0) return false;
    const TeacherRect &w = rects[0];
    c.OriginX = static_cast<KUInt8>(w.X);
    c.OriginY = static_cast<KUInt8>(w.Y);
    auto set = [&](KUInt8 code, std::initializer_list<int> sizes) {
        c.Type = code;
        int i = 0;
        for (int v : sizes) c.Size[i++] = static_cast<KUInt8>(v);
        *pCalc = c;
        return true;
    };
    if (rects.size() == 2 && rects[1].Weight == 2.0) {
        const TeacherRect &r = rects[1];
        if (r.X == w.X && r.W == w.W && r.H * 2 == w.H && (r.Y == w.Y || r.Y == w.Y + r.H))
            return set(20, {w.W, r.H, r.H});
        if (r.Y == w.Y && r.H == w.H && r.W * 2 == w.W && (r.X == w.X || r.X == w.X + r.W))
            return set(21, {r.W, r.W, w.H});
    }
    if (rects.size() == 2 && rects[1].Weight == 3.0) {
        const TeacherRect &r = rects[1];
        if (r.X == w.X && r.W == w.W && r.H * 3 == w.H && r.Y == w.Y + r.H) return set(30, {w.W, r.H, r.H, r.H});
        if (r.Y == w.Y && r.H == w.H && r.W * 3 == w.W && r.X == w.X + r.W) return set(31, {r.W, r.W, r.W, w.H});
    }
    if (rects.size() == 3 && rects[1].Weight == 2.0 && rects[2].Weight == 2.0 && w.W % 2 == 0 && w.H % 2 == 0) {
        const int qw = w.W / 2, qh = w.H / 2;
        if (rects[1].W == qw && rects[1].H == qh && rects[2].W == qw && rects[2].H == qh)
            return set(40, {qw, qw, qh, qh});
    }
    return false;
}

// Every fifth face-free picture is held out for measuring.
bool HeldOut(size_t index) { return index % 5 == 4; }

std::string DefaultData() {
    for (const char *d : {"../shared/data", "../../shared/data"})
        if (IsDirectory(d)) return d;
    return "../shared/data";
}

bool Inside(const FaceHiddenFeature &h, int v) {
    return static_cast<KUInt32>(v) - static_cast<KUInt32>(h.Lower) <= h.Range;
}

}  // namespace

int main(int argc, char **argv) {
    Options o;
    o.Data = DefaultData();
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string a = argv[i], v = argv[i + 1];
        if (a == "--data") o.Data = v;
        else if (a == "--negatives") o.Negatives = v;
        else if (a == "--teacher") o.TeacherPath = v;
        else if (a == "--eyes") o.Eyes = v;
        else if (a == "--out") o.Out = v;
        else if (a == "--recall") o.Recall = std::atof(v.c_str());
        else if (a == "--seed") o.Seed = std::strtoull(v.c_str(), nullptr, 10);
        else if (a == "--contrast-thirds") o.ContrastThirds = std::atoi(v.c_str()) != 0;
        else if (a == "--margin") o.Margin = std::atof(v.c_str());
        else if (a == "--teacher-scale") o.TeacherScale = std::atof(v.c_str());
        else if (a == "--teacher-drop") o.TeacherDrop = std::atof(v.c_str());
        else {
            std::fprintf(stderr, "unknown option %s (see the comment at the top of face_upright_refit.cpp)\n", a.c_str());
            return 2;
        }
    }
    KCoreStart();
    std::string error;
    Teacher teacher;
    if (!teacher.Load(o.TeacherPath, &error)) {
        std::fprintf(stderr, "teacher: %s\n", error.c_str());
        return 1;
    }
    // The converted structure: feature k is stump k of the teacher, stage by
    // stage, with the feature's geometry mapped onto the detector's codes.
    Model model;
    std::vector<const TeacherStump *> stumps;
    for (const TeacherStage &stage : teacher.Stages()) {
        model.FeatureCounts.push_back(static_cast<KUInt32>(stage.Stumps.size()));
        model.Thresholds.push_back(0);
        model.Totals.push_back(0);
        for (const TeacherStump &t : stage.Stumps) {
            FaceCalcFeature c{};
            if (!ConvertGeometry(teacher.Features()[t.Feature], static_cast<KUInt32>(model.Calc.size()), &c)) {
                std::fprintf(stderr, "a teacher feature has a layout without a detector code\n");
                return 1;
            }
            FaceHiddenFeature h{};
            h.Type = c.Type;
            h.CornerCount = c.Type == 40 ? 12 : 8;
            model.Calc.push_back(c);
            model.Hidden.push_back(h);
            stumps.push_back(&t);
        }
    }
    // Frame the eyes where the detector's box puts them: move every feature
    // from the teacher's framing into ours, dropping those that no longer fit.
    {
        Model moved;
        moved.Thresholds = model.Thresholds;
        moved.Totals = model.Totals;
        std::vector<const TeacherStump *> kept;
        size_t k = 0, dropped = 0;
        for (size_t s = 0; s < model.StageCount(); ++s) {
            KUInt32 count = 0;
            for (KUInt32 i = 0; i < model.FeatureCounts[s]; ++i, ++k) {
                FaceCalcFeature c = model.Calc[k];
                if (!MoveFeature(&c, o)) {
                    ++dropped;
                    continue;
                }
                moved.Calc.push_back(c);
                moved.Hidden.push_back(model.Hidden[k]);
                kept.push_back(stumps[k]);
                ++count;
            }
            if (count == 0) {
                std::fprintf(stderr, "stage %zu loses every feature\n", s);
                return 1;
            }
            moved.FeatureCounts.push_back(count);
        }
        model = std::move(moved);
        stumps = std::move(kept);
        std::printf("features moved into the eye framing: %zu kept, %zu dropped\n", model.Calc.size(), dropped);
    }
    double range = 0;
    for (const TeacherStump *t : stumps) range += std::fabs(t->Left - t->Right);
    const double voteScale = std::floor((2147483648.0 - 16777216.0) / range);

    Random random(o.Seed);
    // Face and off-face windows of the portraits.
    std::map<std::string, EyePair> eyes;
    if (!ReadEyeList(o.Eyes, &eyes) || eyes.empty()) {
        std::fprintf(stderr, "no eye list %s\n", o.Eyes.c_str());
        return 1;
    }
    // Our window of each sample and the teacher's view of the same content.
    std::vector<Window> faces, nonFaces, facesT, nonFacesT;
    int facesTried = 0, offTried = 0;
    for (const auto &[name, e] : eyes) {
        Gray image;
        if (!LoadGray(o.Data + "/face-congress/" + name + ".png", &image)) {
            std::fprintf(stderr, "cannot read portrait %s\n", name.c_str());
            return 1;
        }
        for (int k = 0; k < o.Augments; ++k) {
            const Augment a = k == 0 ? Plain() : RandomAugment(random, AugmentRange{});
            Window w, t;
            EyeWindow(image, e, 0, a, &w);
            EyeWindow(image, e, 0, TeacherView(a, o), &t);
            ++facesTried;
            if (teacher.Evaluate(t).Accepted) {
                faces.push_back(w);
                facesT.push_back(t);
            }
        }
        for (int k = 0; k < o.OffFace; ++k) {
            Augment a = RandomAugment(random, AugmentRange{});
            const int kind = random.Below(3);
            if (kind == 0) {
                a.ShiftX = random.Uniform(3, 8) * (random.Uniform() < 0.5 ? -1 : 1);
            } else if (kind == 1) {
                a.ShiftY = random.Uniform(3, 8) * (random.Uniform() < 0.5 ? -1 : 1);
            } else {
                a.Scale = random.Uniform() < 0.5 ? random.Uniform(0.45, 0.72) : random.Uniform(1.4, 2.2);
            }
            Window w, t;
            EyeWindow(image, e, 0, a, &w);
            EyeWindow(image, e, 0, TeacherView(a, o), &t);
            ++offTried;
            if (!teacher.Evaluate(t).Accepted) {
                nonFaces.push_back(w);
                nonFacesT.push_back(t);
            }
        }
    }
    std::printf("face windows %zu of %d (teacher-accepted), off-face windows %zu of %d (teacher-rejected)\n",
                faces.size(), facesTried, nonFaces.size(), offTried);
    // Random windows of the face-free pictures.
    std::vector<Pyramid> pyramids;
    const std::vector<std::string> pictures = ListImages(o.Negatives);
    for (size_t index = 0; index < pictures.size(); ++index) {
        if (HeldOut(index)) continue;  // kept for measuring
        const std::string &file = pictures[index];
        Gray image;
        if (LoadGray(file, &image)) {
            Pyramid p = MakePyramid(image);
            if (!p.Levels.empty()) pyramids.push_back(std::move(p));
        }
    }
    if (pyramids.empty()) {
        std::fprintf(stderr, "no face-free pictures in %s (run scripts/face-training-data.sh)\n", o.Negatives.c_str());
        return 1;
    }
    for (int k = 0; k < o.RandomPool; ++k) {
        Window w;
        PyramidWindow(pyramids, random, &w);
        nonFaces.push_back(w);
        nonFacesT.push_back(w);  // texture: the teacher sees the same window
    }
    std::printf("face-free pictures %zu, non-face windows %zu\n", pyramids.size(), nonFaces.size());

    WindowClassifier values(model);  // geometry only: feature values
    Teacher::Prepared prepared;
    std::vector<KUInt32> faceScores(faces.size(), 0);
    // Each face window's contrast (standard deviation), for the threshold's
    // recall within each contrast third.
    std::vector<double> faceContrast;
    for (const Window &w : faces) {
        double m = 0, q = 0;
        for (std::uint8_t p : w) {
            m += p;
            q += static_cast<double>(p) * p;
        }
        m /= kWindowPixels;
        faceContrast.push_back(std::sqrt(std::max(0.0, q / kWindowPixels - m * m)));
    }
    std::vector<double> sortedContrast = faceContrast;
    std::sort(sortedContrast.begin(), sortedContrast.end());
    const double third1 = sortedContrast.empty() ? 0 : sortedContrast[sortedContrast.size() / 3];
    const double third2 = sortedContrast.empty() ? 0 : sortedContrast[sortedContrast.size() * 2 / 3];
    for (size_t s = 0; s < model.StageCount(); ++s) {
        const size_t first = model.StageStart(s), count = model.FeatureCounts[s];
        // Refill the non-face windows with ones that pass the stages so far.
        if (s > 0 && static_cast<int>(nonFaces.size()) < o.NegativeTarget) {
            const Model prefix = Prefix(model, s);
            WindowClassifier student(prefix);
            long long tries = 0;
            while (static_cast<int>(nonFaces.size()) < o.NegativeTarget && tries < o.MineBudget) {
                Window w;
                PyramidWindow(pyramids, random, &w);
                ++tries;
                student.SetWindow(w);
                if (student.Evaluate().Accepted) {
                    nonFaces.push_back(w);
                    nonFacesT.push_back(w);
                }
            }
        }
        // Values and teacher decisions of this stage's features.
        const size_t nf = faces.size(), nn = nonFaces.size(), n = nf + nn;
        std::vector<std::int16_t> v(n * count);
        std::vector<std::uint8_t> left(n * count);
        for (size_t i = 0; i < n; ++i) {
            values.SetWindow(i < nf ? faces[i] : nonFaces[i - nf]);
            teacher.Prepare(i < nf ? facesT[i] : nonFacesT[i - nf], &prepared);
            for (size_t j = 0; j < count; ++j) {
                v[i * count + j] = static_cast<std::int16_t>(values.FeatureValue(first + j));
                left[i * count + j] = teacher.GoesLeft(prepared, *stumps[first + j]);
            }
        }
        const double wFace = nf ? 0.5 / nf : 0, wNon = nn ? 0.5 / nn : 0;
        double agreement = 0;
        for (size_t j = 0; j < count; ++j) {
            const TeacherStump &t = *stumps[first + j];
            // Weighted histograms of the value by the teacher's leaf.
            std::vector<double> hl(512, 0), hr(512, 0);
            for (size_t i = 0; i < n; ++i) {
                const int bin = std::clamp(v[i * count + j] + 256, 0, 511);
                (left[i * count + j] ? hl : hr)[bin] += i < nf ? wFace : wNon;
            }
            double totalLeft = std::accumulate(hl.begin(), hl.end(), 0.0);
            double totalRight = std::accumulate(hr.begin(), hr.end(), 0.0);
            // Best interval for inside = left (gain hl - hr) and inside = right.
            struct Best {
                double Gain = -1e300;
                int Lo = 0, Hi = 0;
            } best[2];
            for (int side = 0; side < 2; ++side) {
                double run = 0;
                int start = 0;
                for (int b = 0; b < 512; ++b) {
                    const double g = side == 0 ? hl[b] - hr[b] : hr[b] - hl[b];
                    if (run <= 0) {
                        run = g;
                        start = b;
                    } else {
                        run += g;
                    }
                    if (run > best[side].Gain) best[side] = {run, start, b};
                }
            }
            const int side = best[0].Gain >= best[1].Gain ? 0 : 1;
            // Agreement: inside windows of the agreeing leaf plus outside ones of the other.
            agreement += best[side].Gain + (side == 0 ? totalRight : totalLeft);
            const double insideLeaf = side == 0 ? t.Left : t.Right, outsideLeaf = side == 0 ? t.Right : t.Left;
            const double lowest = std::min(t.Left, t.Right);
            FaceHiddenFeature &h = model.Hidden[first + j];
            int lo = best[side].Lo - 256, hi = best[side].Hi - 256;
            if (lo <= -256) lo = -256;
            if (hi >= 255) hi = 256;
            h.Lower = lo;
            h.Range = static_cast<KUInt32>(hi - lo);
            h.InsideVote = static_cast<KInt32>(std::lround((insideLeaf - lowest) * voteScale));
            h.OutsideVote = static_cast<KInt32>(std::lround((outsideLeaf - lowest) * voteScale));
        }
        // Stage sums and the threshold.
        std::vector<KUInt32> sums(n, 0);
        for (size_t i = 0; i < n; ++i)
            for (size_t j = 0; j < count; ++j) {
                const FaceHiddenFeature &h = model.Hidden[first + j];
                sums[i] += static_cast<KUInt32>(Inside(h, v[i * count + j]) ? h.InsideVote : h.OutsideVote);
            }
        // The threshold keeps the recall over all face windows, or within
        // each contrast third of them.
        KUInt32 threshold = UINT32_MAX;
        const int groups = o.ContrastThirds ? 3 : 1;
        for (int group = 0; group < groups; ++group) {
            std::vector<KUInt32> faceSums;
            for (size_t i = 0; i < nf; ++i) {
                const int g = groups == 1 ? 0 : faceContrast[i] < third1 ? 0 : faceContrast[i] < third2 ? 1 : 2;
                if (g == group) faceSums.push_back(sums[i]);
            }
            if (faceSums.empty()) continue;
            std::sort(faceSums.begin(), faceSums.end());
            const size_t miss = static_cast<size_t>(std::floor((1.0 - o.Recall) * faceSums.size()));
            threshold = std::min(threshold, faceSums[miss] > 0 ? faceSums[miss] - 1 : 0u);
        }
        if (threshold == UINT32_MAX) threshold = 0;
        KUInt32 total = 0;
        for (size_t j = 0; j < count; ++j)
            total += static_cast<KUInt32>(std::max(model.Hidden[first + j].InsideVote, model.Hidden[first + j].OutsideVote));
        if (threshold < total) threshold += static_cast<KUInt32>(o.Margin * (total - threshold));
        model.Thresholds[s] = threshold;
        model.Totals[s] = total;
        // Keep the windows that pass.
        std::vector<Window> keptFaces, keptNon, keptFacesT, keptNonT;
        std::vector<KUInt32> keptScores;
        std::vector<double> keptContrast;
        for (size_t i = 0; i < n; ++i) {
            if (sums[i] <= threshold) continue;
            if (i < nf) {
                keptFaces.push_back(faces[i]);
                keptFacesT.push_back(facesT[i]);
                keptScores.push_back(faceScores[i] + sums[i]);
                keptContrast.push_back(faceContrast[i]);
            } else {
                keptNon.push_back(nonFaces[i - nf]);
                keptNonT.push_back(nonFacesT[i - nf]);
            }
        }
        std::printf("stage %2zu: %3zu features, agreement with the teacher's stumps %.4f, threshold %.3f of %u; "
                    "faces %zu -> %zu, non-faces %zu -> %zu\n",
                    s, count, agreement / count, total ? static_cast<double>(threshold) / total : 0.0, total, nf,
                    keptFaces.size(), nn, keptNon.size());
        std::fflush(stdout);
        faces.swap(keptFaces);
        nonFaces.swap(keptNon);
        facesT.swap(keptFacesT);
        nonFacesT.swap(keptNonT);
        faceScores.swap(keptScores);
        faceContrast.swap(keptContrast);
    }
    // The confidence the detector would give the surviving face windows.
    KUInt64 all = 0;
    for (KUInt32 t : model.Totals) all += t;
    std::vector<double> percent;
    for (KUInt32 sc : faceScores) percent.push_back(100.0 * sc / static_cast<double>(all));
    std::sort(percent.begin(), percent.end());
    if (!percent.empty())
        std::printf("face windows passing: %zu; score / maximum in %%: 10th %.1f, median %.1f, 90th %.1f\n",
                    percent.size(), percent[percent.size() / 10], percent[percent.size() / 2],
                    percent[percent.size() * 9 / 10]);
    if (!ModelIsValid(model)) {
        std::fprintf(stderr, "the re-fitted model fails the product's model check\n");
        return 1;
    }
    std::ostringstream comment;
    comment << "Upright face model, generated by tools/face-training/upright/face_upright_refit\n"
            << "(see tools/face-training/README.md) by distillation from the cascade\n"
            << "haarcascade_frontalface_default.xml of Debian's opencv-data package: the cascade's\n"
            << "feature geometry and stages, with each feature's interval of mean differences and\n"
            << "each stage threshold re-fitted so that, without contrast normalisation, the model\n"
            << "reproduces the cascade's decisions on eye-framed windows of the public-domain\n"
            << "congress portraits (data/congress-eyes.txt; augmented: mirror, turn, scale, shift,\n"
            << "contrast, brightness) and on windows of face-free pictures\n"
            << "(scripts/face-training-data.sh, every fifth held out).\nSeed " << o.Seed << ", stage recall "
            << o.Recall << (o.ContrastThirds ? " in each contrast third" : "") << ", margin " << o.Margin
            << ", teacher framing scale " << o.TeacherScale << ", drop "
            << o.TeacherDrop << ".\nDo not edit: regenerate instead.\n"
            << model.StageCount() << " stages, " << model.Calc.size() << " features.\n\n"
            << "The cascade this model is derived from carries this notice:\n\n";
    std::istringstream notice(teacher.Notice());
    for (std::string line; std::getline(notice, line);) comment << line << "\n";
    if (!WriteModelInc(o.Out, model, "kUpright", comment.str())) {
        std::fprintf(stderr, "cannot write %s\n", o.Out.c_str());
        return 1;
    }
    std::printf("wrote %s\n", o.Out.c_str());
    KCoreStop();
    return 0;
}
