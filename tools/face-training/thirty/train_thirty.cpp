// Trains one of the detector's cascades, the 30-degree one (default) or,
// with --angle 0, the upright one, and writes it as model data.
//
//   face_train_thirty [--angle 30|0] [--data DIR] [--negatives DIR]... [--out FILE] [--seed N]
//                     [--threads N] [--budget SECONDS] [--stages N] [--per-face N]
//                     [--portrait-step N] [--rotation DEGREES] [--contrast-min F]
//                     [--dark-share F] [--hold-out] [--stage-detection F]
//                     [--stage-false-positives F] [--dark-faces] [--proxies] [--scenes DIR]
//                     [--proxy-eyes N] [--proxy-orientations 2|8] [--tight-share F] [--side-share F]
//                     [--frame-scale F] [--frame-raise PIXELS]
//
// Positives: every congress portrait of DIR/face-congress whose eyes the
// committed eye list gives, framed on its eyes and turned by the angle
// clockwise, with augmentation (see README.md). Negatives: the face-free
// images of the given folders (default: those scripts/face-training-data.sh
// installs), scanned by the cascade trained so far. --hold-out leaves every
// fifth listed portrait and every fifth face-free picture (sorted index 4,
// 9, ...) out of the training, for measuring. --proxies adds the training
// share of the proxies (FaceTrainingProxies.hpp: eye close-ups, fingerprints,
// the scenes of --scenes, default build/face-scenes; --proxy-eyes synthetic
// eyes, default 120; the prints and scenes upright and turned half round, or
// with --proxy-orientations 8 in all eight orientations) to the negatives.
// --tight-share F blacks out, in that share of the augmented positives, what
// lies outside a tight crop (cheeks and chin), as the detector's zero
// margins show a face cut tightly at the image's edges; --side-share F
// lights that share of them from one side (a gain rising across the face).
// --frame-scale F and --frame-raise PIXELS frame every positive with its
// face F times as large and that many window pixels higher than the box's
// framing puts it, so that a model whose boxes come out small and high
// (the merged windows of a scan sit a little off the trained framing) can
// be trained to report boxes where the extractor expects the eyes.
// Deterministic for a given seed, whatever the thread count.
#include "ThirtyTrainer.hpp"

#include "FaceTrainingEyes.hpp"
#include "FaceTrainingProxies.hpp"
#include "ThirtyImages.hpp"
#include "FaceTrainingImage.hpp"
#include "FaceTrainingWindows.hpp"
#include "KCore.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace {

using FaceTraining::Window;

struct Args {
    std::string Data = "../shared/data";
    std::string Eyes = "tools/face-training/data/congress-eyes.txt";
    std::vector<std::string> Negatives;
    std::string Out = "extractors/face/src/FaceThirtyModelData.inc";
    std::uint32_t Seed = 30;
    int Threads = 2;
    double Budget = 3600;  // a safety net: the committed run ends when negatives run out
    int Stages = 24;
    int PerFace = 16;
    int PortraitStep = 4;  // every so many portraits, turned, among the negatives
    int Angle = 30;        // 30: the 30-degree model; 0: the upright model
    double Rotation = 3;   // +- degrees of augmentation about the angle
    double ContrastMin = 0.35;
    double DarkShare = 0;  // share of positives darkened (mean shifted down to 40 .. 110)
    bool DarkFaces = false;  // half of those darken the face only
    bool HoldOut = false;
    double StageDetection = 0.995;      // share of a stage's positives it passes
    double StageFalsePositives = 0.5;   // share of its negatives it may pass
    bool Proxies = false;               // the training proxies among the negatives
    int ProxyEyes = 120;                // synthetic eye close-ups among them
    int ProxyOrientations = 2;          // the prints and scenes upright and turned half round, or all 8
    std::string Scenes = "build/face-scenes";
    double TightShare = 0;              // share of augmented positives cut tightly
    double SideShare = 0;               // share of augmented positives lit from one side
    double FrameScale = 1;              // every positive's face scaled by this in its window
    double FrameRaise = 0;              // and moved up by this many window pixels
};

// Blacks out what lies outside a tight crop of an eye-framed window (eyes
// at (8, 8) and (16, 8), 8 pixels apart): the sides 7.5 to 9.5 pixels from
// the middle, the bottom at the chin, 12 to 13 pixels below the eye line.
void CutTightly(FaceTraining::Random &random, Window *pWindow) {
    const double half = random.Uniform(7.5, 9.5), shift = random.Uniform(-1.0, 1.0);
    const double bottom = 8 + random.Uniform(12.0, 13.0);
    const int left = int(std::lround(12 + shift - half)), right = int(std::lround(12 + shift + half));
    const int last = int(std::lround(bottom));
    for (int y = 0; y < 24; ++y)
        for (int x = 0; x < 24; ++x)
            if (x < left || x >= right || y >= last) (*pWindow)[size_t(y) * 24 + x] = 0;
}

// Lights an eye-framed window from one side: a gain that rises across the
// window, in a direction drawn at random, from x 0.15 .. 0.6 on the shaded
// side to x 0.9 .. 1.25 on the lit side, over a soft edge 2 to 14 pixels
// wide whose middle lies within 4 pixels of the window centre (a narrow edge
// is a shadow line down the face, a wide one a gentle fall-off).
void LightFromSide(FaceTraining::Random &random, Window *pWindow) {
    const double angle = random.Uniform(0.0, 2.0 * 3.14159265358979323846);
    const double middle = random.Uniform(-4.0, 4.0), width = random.Uniform(2.0, 14.0);
    const double shaded = random.Uniform(0.15, 0.6), lit = random.Uniform(0.9, 1.25);
    const double c = std::cos(angle), s = std::sin(angle);
    for (int y = 0; y < 24; ++y)
        for (int x = 0; x < 24; ++x) {
            const double t = ((x + 0.5 - 12.0) * c + (y + 0.5 - 12.0) * s - middle) / width + 0.5;
            const double u = std::clamp(t, 0.0, 1.0), rise = u * u * (3.0 - 2.0 * u);
            std::uint8_t &p = (*pWindow)[size_t(y) * 24 + x];
            p = static_cast<std::uint8_t>(std::clamp(std::lround(p * (shaded + (lit - shaded) * rise)), 0L, 255L));
        }
}

// A number as the header's stream writes it.
std::string Text(double v) {
    std::ostringstream s;
    s << v;
    return s.str();
}

bool HeldOut(const Args &args, size_t index) { return args.HoldOut && index % 5 == 4; }

// The positives: each portrait of the eye list framed at the angle, once
// plain and PerFace - 1 times augmented (angle +- Rotation degrees, half
// mirrored before the turn, scale, shift, contrast and brightness or
// darkening).
std::vector<std::vector<std::uint8_t>> Positives(const Args &args, int *pFaces) {
    std::map<std::string, FaceTraining::EyePair> eyes;
    if (!FaceTraining::ReadEyeList(args.Eyes, &eyes)) {
        std::fprintf(stderr, "cannot read %s\n", args.Eyes.c_str());
        std::exit(1);
    }
    FaceTraining::Random random(args.Seed);
    FaceTraining::AugmentRange range;
    range.Rotation = args.Rotation;
    range.ContrastMin = args.ContrastMin;
    range.DarkShare = args.DarkShare;
    range.DarkFaces = args.DarkFaces;
    FaceTraining::Random tightRandom(args.Seed ^ 0x71647443757473ull);  // its own stream: other draws stay
    FaceTraining::Random sideRandom(args.Seed ^ 0x736964654c697465ull);  // likewise
    std::vector<std::vector<std::uint8_t>> windows;
    int used = 0;
    size_t index = 0;
    for (const auto &[name, pair] : eyes) {  // sorted by name
        if (HeldOut(args, index++)) continue;
        FaceTraining::Gray image;
        if (!FaceTraining::LoadGray(args.Data + "/face-congress/" + name + ".png", &image)) continue;
        ++used;
        for (int k = 0; k < args.PerFace; ++k) {
            FaceTraining::Augment a = k == 0 ? FaceTraining::Plain() : FaceTraining::RandomAugment(random, range);
            a.Scale *= args.FrameScale;
            a.ShiftY -= args.FrameRaise;
            Window w;
            FaceTraining::EyeWindow(image, pair, double(args.Angle), a, &w);
            if (k > 0 && args.TightShare > 0 && tightRandom.Uniform() < args.TightShare) CutTightly(tightRandom, &w);
            if (k > 0 && args.SideShare > 0 && sideRandom.Uniform() < args.SideShare) LightFromSide(sideRandom, &w);
            windows.emplace_back(w.begin(), w.end());
        }
    }
    *pFaces = used;
    return windows;
}

// The negative images: the face-free pictures, shrunk to at most 1024
// pixels on the longer side, each in its eight orientations; and one in
// PortraitStep of the congress portraits (by sorted name) turned to eight
// angles 60 degrees or more away from the model's (faces at the wrong angle
// are negatives too).
std::vector<thirty::Gray> Negatives(const Args &args, int *pPictures, int *pPortraits, int *pProxies) {
    std::vector<std::string> paths;
    for (const std::string &folder : args.Negatives)
        for (const std::string &p : FaceTraining::ListImages(folder)) paths.push_back(p);
    std::sort(paths.begin(), paths.end());
    std::vector<thirty::Gray> images;
    *pPictures = *pPortraits = *pProxies = 0;
    for (size_t index = 0; index < paths.size(); ++index) {
        const std::string &path = paths[index];
        if (HeldOut(args, index)) continue;
        FaceTraining::Gray g;
        if (!FaceTraining::LoadGray(path, &g) || g.Width < 48 || g.Height < 48) continue;
        const FaceTraining::Gray s = thirty::ShrinkToFit(g, 1024);
        for (int t = 0; t < 8; ++t) images.push_back(thirty::Orient(s, t));
        ++*pPictures;
    }
    if (args.Proxies) {
        // Eye close-ups come in every orientation already; the prints and
        // scenes upright and turned half round (or in all eight orientations).
        for (FaceTraining::ProxyImage &p : FaceTraining::EyeCloseUps(args.Data, FaceTraining::Role::Training, args.ProxyEyes))
            images.push_back(std::move(p.Image));
        std::vector<FaceTraining::ProxyImage> others = FaceTraining::Fingerprints(args.Data, FaceTraining::Role::Training);
        for (FaceTraining::ProxyImage &p : FaceTraining::Scenes(args.Scenes, FaceTraining::Role::Training))
            others.push_back(std::move(p));
        for (const FaceTraining::ProxyImage &p : others) {
            images.push_back(p.Image);
            if (args.ProxyOrientations == 8)
                for (int t = 1; t < 8; ++t) images.push_back(thirty::Orient(p.Image, t));
            else
                images.push_back(thirty::Orient(p.Image, 6));
        }
        *pProxies = int(images.size()) - 8 * *pPictures;
    }
    const std::vector<std::string> portraits = FaceTraining::ListImages(args.Data + "/face-congress");
    for (size_t i = 0; i < portraits.size(); i += size_t(args.PortraitStep)) {
        FaceTraining::Gray g;
        if (!FaceTraining::LoadGray(portraits[i], &g)) continue;
        for (double away : {-150.0, -120.0, -90.0, 60.0, 90.0, 120.0, 150.0, -180.0}) {
            double angle = args.Angle + away;
            if (angle <= -180.0) angle += 360.0;
            images.push_back(thirty::TurnImage(g, angle, nullptr));
        }
        ++*pPortraits;
    }
    return images;
}

}  // namespace

int main(int argc, char **argv) {
    Args args;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        auto next = [&]() -> std::string {
            if (i + 1 >= argc) {
                std::fprintf(stderr, "%s needs a value\n", a.c_str());
                std::exit(2);
            }
            return argv[++i];
        };
        if (a == "--data") args.Data = next();
        else if (a == "--eyes") args.Eyes = next();
        else if (a == "--negatives") args.Negatives.push_back(next());
        else if (a == "--out") args.Out = next();
        else if (a == "--seed") args.Seed = std::uint32_t(std::stoul(next()));
        else if (a == "--threads") args.Threads = std::max(1, std::stoi(next()));
        else if (a == "--budget") args.Budget = std::stod(next());
        else if (a == "--stages") args.Stages = std::stoi(next());
        else if (a == "--per-face") args.PerFace = std::max(1, std::stoi(next()));
        else if (a == "--portrait-step") args.PortraitStep = std::max(1, std::stoi(next()));
        else if (a == "--angle") args.Angle = std::stoi(next());
        else if (a == "--rotation") args.Rotation = std::stod(next());
        else if (a == "--contrast-min") args.ContrastMin = std::stod(next());
        else if (a == "--dark-share") args.DarkShare = std::stod(next());
        else if (a == "--hold-out") args.HoldOut = true;
        else if (a == "--dark-faces") args.DarkFaces = true;
        else if (a == "--proxies") args.Proxies = true;
        else if (a == "--scenes") args.Scenes = next();
        else if (a == "--proxy-eyes") args.ProxyEyes = std::max(0, std::stoi(next()));
        else if (a == "--tight-share") args.TightShare = std::stod(next());
        else if (a == "--proxy-orientations") args.ProxyOrientations = std::stoi(next()) == 8 ? 8 : 2;
        else if (a == "--side-share") args.SideShare = std::stod(next());
        else if (a == "--frame-scale") args.FrameScale = std::stod(next());
        else if (a == "--frame-raise") args.FrameRaise = std::stod(next());
        else if (a == "--stage-detection") args.StageDetection = std::stod(next());
        else if (a == "--stage-false-positives") args.StageFalsePositives = std::stod(next());
        else {
            std::fprintf(stderr,
                         "usage: %s [--data DIR] [--eyes FILE] [--negatives DIR]... [--out FILE] [--seed N] [--threads N]\n"
                         "          [--budget SECONDS] [--stages N] [--per-face N] [--portrait-step N] [--angle 30|0]\n"
                         "          [--rotation DEGREES] [--contrast-min F] [--dark-share F] [--hold-out]\n"
                         "          [--stage-detection F] [--stage-false-positives F] [--dark-faces]\n"
                         "          [--proxies] [--scenes DIR] [--proxy-eyes N] [--proxy-orientations 2|8]\n"
                         "          [--tight-share F] [--side-share F]\n"
                         "          [--frame-scale F] [--frame-raise PIXELS]\n",
                         argv[0]);
            return 2;
        }
    }
    if (args.Negatives.empty()) args.Negatives.push_back("build/face-negatives");
    if (args.Angle != 30 && args.Angle != 0) {
        std::fprintf(stderr, "--angle must be 30 or 0\n");
        return 2;
    }
    const bool upright = args.Angle == 0;
    if (upright && args.Out == "extractors/face/src/FaceThirtyModelData.inc")
        args.Out = "extractors/face/src/FaceUprightModelData.inc";
    KCoreStart();
    int faces = 0;
    const std::vector<std::vector<std::uint8_t>> positives = Positives(args, &faces);
    int pictures = 0, portraits = 0, proxies = 0;
    const std::vector<thirty::Gray> negatives = Negatives(args, &pictures, &portraits, &proxies);
    std::printf("positives: %zu windows from %d portraits; negatives: %d pictures, %d turned portraits, %d proxy images\n",
                positives.size(), faces, pictures, portraits, proxies);
    if (positives.empty() || negatives.empty()) {
        std::fprintf(stderr, "no positives or no negatives\n");
        return 1;
    }
    thirty::TrainOptions options;
    options.Seed = args.Seed;
    options.Threads = args.Threads;
    options.TimeBudgetSeconds = args.Budget;
    options.MaxStages = args.Stages;
    options.StageDetection = args.StageDetection;
    options.StageFalsePositives = args.StageFalsePositives;
    std::ostringstream header;
    header << "// " << (upright ? "Upright" : "30-degree")
           << " face model, generated by tools/face-training/thirty (face_train_thirty,\n"
           << "// our own boosting trainer) from " << faces
           << " congress portraits (face-congress, public domain; eyes from\n"
           << "// tools/face-training/data/congress-eyes.txt" << (args.HoldOut ? ", every fifth held out" : "")
           << ") framed on their eyes" << (upright ? "" : " and turned 30 degrees clockwise") << ",\n"
           << "// " << args.PerFace << " windows per face (turn +-" << args.Rotation << " degrees, contrast x "
           << args.ContrastMin << " to x 2.2, " << args.DarkShare << " of them darkened to a mean grey of 40 to 110"
           << (args.DarkFaces ? ", half of these in the face only" : "")
           << (args.TightShare > 0 ? ", " + Text(args.TightShare) + " of the augmented cut tightly" : std::string())
           << (args.SideShare > 0 ? ", " + Text(args.SideShare) + " lit from one side" : std::string())
           << ")" << (args.FrameScale != 1 || args.FrameRaise != 0
                         ? ",\n// the face x " + Text(args.FrameScale) + " and " + Text(args.FrameRaise) +
                               " pixels higher in the window than the box's framing"
                         : std::string())
           << ",\n"
           << "// against the face-free pictures of scripts/face-training-data.sh (" << pictures
           << (args.HoldOut ? ", every fifth held out" : "") << ",\n// in eight orientations each) and " << portraits
           << " portraits turned 60 degrees or more away from " << args.Angle << " (every " << args.PortraitStep
           << "th of face-congress)"
           << (args.Proxies ? ",\n// and " + std::to_string(proxies) +
                                  " training proxy images (eye close-ups, fingerprints, scenes; FaceTrainingProxies.hpp)"
                            : std::string())
           << ".\n"
           << "// Regenerate from the repository root (tools/face-training/README.md): after\n"
           << "// scripts/face-training-data.sh, build/release/tools/face-training/thirty/face_train_thirty\n"
           << "// --data ../shared/data --angle " << args.Angle << " --seed " << args.Seed << " --per-face "
           << args.PerFace << " --stages " << args.Stages << " --portrait-step " << args.PortraitStep
           << "\n// --rotation " << args.Rotation << " --contrast-min " << args.ContrastMin << " --dark-share "
           << args.DarkShare << (args.DarkFaces ? " --dark-faces" : "") << (args.HoldOut ? " --hold-out" : "")
           << (args.Proxies ? " --proxies" : "")
           << (args.Proxies && args.ProxyEyes != 120 ? " --proxy-eyes " + std::to_string(args.ProxyEyes) : std::string())
           << (args.Proxies && args.ProxyOrientations == 8 ? " --proxy-orientations 8" : std::string())
           << (args.TightShare > 0 ? " --tight-share " + Text(args.TightShare) : std::string())
           << " --stage-detection " << args.StageDetection
           << " --stage-false-positives " << args.StageFalsePositives << ". Do not edit.\n";
    options.CheckpointPath = args.Out;
    options.CheckpointHeader = header.str();
    options.ArrayPrefix = upright ? "kUpright" : "kThirty";
    const thirty::Cascade cascade = thirty::TrainCascade(positives, negatives, options);
    std::vector<bool> passed;
    const std::vector<std::int64_t> scores = thirty::ScorePositives(cascade, positives, &passed);
    double total = 0;
    for (KUInt32 t : cascade.Totals) total += t;
    std::vector<double> share;
    for (size_t i = 0; i < scores.size(); ++i)
        if (passed[i]) share.push_back(double(scores[i]) / total);
    std::sort(share.begin(), share.end());
    std::uint64_t accepted = 0, scanned = 0;
    thirty::CountDetections(cascade, negatives, options, &accepted, &scanned);
    double pixels = 0;
    for (const thirty::Gray &g : negatives) pixels += double(g.Width) * g.Height;
    std::printf("model: %zu stages, %zu features\n", cascade.FeatureCounts.size(), cascade.Calc.size());
    std::printf("training positives passing: %zu of %zu (%.4f)\n", share.size(), positives.size(),
                double(share.size()) / double(positives.size()));
    if (!share.empty())
        std::printf("their score / total: 10%% %.3f, median %.3f, 90%% %.3f\n", share[share.size() / 10],
                    share[share.size() / 2], share[share.size() * 9 / 10]);
    std::printf("negatives: %llu of %llu windows accepted (%.3g), %.1f per megapixel\n",
                static_cast<unsigned long long>(accepted), static_cast<unsigned long long>(scanned),
                double(accepted) / double(scanned), double(accepted) / (pixels / 1e6));
    if (!thirty::WriteModelData(cascade, args.Out, header.str(), options.ArrayPrefix)) {
        std::fprintf(stderr, "cannot write %s\n", args.Out.c_str());
        return 1;
    }
    std::printf("wrote %s\n", args.Out.c_str());
    return 0;
}
