/*
 * Carries a staged face model from its sources (C array text, the built-in table, a symmetry of
 * another model) to its uses: writing it back, scoring a single window and searching whole images.
 * A Model keeps its arrays in vectors, and AsClassifier only lends pointers into them, so a model
 * must stay alive and unresized while such a classifier is used. Single windows are summed into an
 * integral image by SetWindow and then judged stage by stage. ImageDetector prepares its
 * transformed models and classifiers once and reuses them for each image.
 */
#include "FaceTrainingModel.hpp"

#include "FaceDetect.hpp"
#include "FaceFeatures.hpp"
#include "KCore.h"
#include "KImage.h"
#include "KLExtractor.h"
#include "KList.h"

#include <algorithm>
#include <cctype>
#include <climits>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <sstream>

namespace FaceTraining {

using namespace Vantor::Internal;

// The features of all stages lie in one flat array, so a stage starts where the counts before it
// end: with counts 3, 5 and 4, stage 2 starts at index 8.
size_t Model::StageStart(size_t stage) const {
    size_t start = 0;
    for (size_t s = 0; s < stage; ++s) start += FeatureCounts[s];
    return start;
}

// Sets each stage's total to the highest sum it can reach, taking the larger of the two votes of
// every feature: votes 5/-2 and 1/3 give 5 + 3 = 8. It must run again after votes or stage counts
// change, since AsClassifier passes the stored totals on and derives the confidence divisor from
// them.
void Model::UpdateTotals() {
    Totals.assign(StageCount(), 0);
    size_t k = 0;
    for (size_t s = 0; s < StageCount(); ++s)
        for (KUInt32 i = 0; i < FeatureCounts[s]; ++i, ++k)
            Totals[s] += static_cast<KUInt32>(std::max(Hidden[k].InsideVote, Hidden[k].OutsideVote));
}

FaceClassifier Model::AsClassifier(KInt16 angle) const {
    FaceClassifier c{};
    c.Angle = angle;
    c.WindowWidth = c.WindowHeight = kWindow;
    c.FeatureCount = static_cast<KUInt32>(Calc.size());
    c.StageCount = static_cast<KUInt32>(StageCount());
    c.FeatureCounts = FeatureCounts.data();
    c.Thresholds = Thresholds.data();
    c.TotalErrors = Totals.data();
    c.CalcFeatures = Calc.data();
    c.HiddenFeatures = Hidden.data();
    KUInt32 total = 0;
    for (KUInt32 t : Totals) total += t;
    // Integer division: totals adding up to 1024000 give (1024000 + 50) / 102400 = 10.
    c.ConfidenceDivisor = (total + 50u) / 102400u;
    c.Scan = FaceClassifierScan;
    return c;
}

namespace {

// The integers of the array whose declaration contains `name`.
bool ArrayNumbers(const std::string &text, const std::string &name, std::vector<long long> *pOut) {
    // The name is matched together with the "[] = {" behind it, so whatever prefix the writer put
    // before the name does not matter, and the type name FaceCalcFeature earlier in the
    // declaration is not hit.
    const size_t at = text.find(name + "[] = {");
    if (at == std::string::npos) return false;
    const size_t open = text.find('{', at);
    // Records inside an array close with "}," so the first "};" is the end of the array itself.
    const size_t close = text.find("};", open);
    if (close == std::string::npos) return false;
    pOut->clear();
    // Everything but digits and minus signs is skipped, which flattens nested records: "{7, 1, {2,
    // 3}}" gives 7, 1, 2, 3. The caller must know the record length to cut the list up again, and
    // a digit inside a comment in the array would be read as a value.
    for (size_t i = open + 1; i < close;) {
        const char c = text[i];
        if (c == '-' || std::isdigit(static_cast<unsigned char>(c))) {
            size_t end = i + 1;
            while (end < close && std::isdigit(static_cast<unsigned char>(text[end]))) ++end;
            pOut->push_back(std::stoll(text.substr(i, end - i)));
            i = end;
            if (i < close && text[i] == 'u') ++i;
        } else {
            ++i;
        }
    }
    return true;
}

// Each item gets a comma, the last one too, which C++ allows in an initialiser list. Five items at
// two per line make three lines; no items make an empty string.
std::string Join(const std::vector<std::string> &items, size_t perLine) {
    std::string out;
    for (size_t i = 0; i < items.size(); i += perLine) {
        out += "   ";
        for (size_t j = i; j < std::min(items.size(), i + perLine); ++j) out += " " + items[j] + ",";
        out += "\n";
    }
    return out;
}

}  // namespace

bool LoadModelInc(const std::string &path, Model *pModel, std::string *pError) {
    std::string text;
    if (!ReadTextFile(path, &text, pError)) return false;
    std::vector<long long> counts, thresholds, totals, calc, hidden;
    if (!ArrayNumbers(text, "FeatureCounts", &counts) || !ArrayNumbers(text, "Thresholds", &thresholds) ||
        !ArrayNumbers(text, "Totals", &totals) || !ArrayNumbers(text, "CalcFeatures", &calc) ||
        !ArrayNumbers(text, "HiddenFeatures", &hidden)) {
        *pError = path + ": a model array is missing";
        return false;
    }
    // The model is built in a local and moved out at the end, so *pModel keeps its old content on
    // every failure.
    Model m;
    for (long long v : counts) m.FeatureCounts.push_back(static_cast<KUInt32>(v));
    for (long long v : thresholds) m.Thresholds.push_back(static_cast<KUInt32>(v));
    for (long long v : totals) m.Totals.push_back(static_cast<KUInt32>(v));
    // A calc record has 13 numbers (id, type, two origins, six sizes, three reserved) and a hidden
    // record 6, and the two arrays describe the same features index by index. So 39 calc numbers
    // need 18 hidden ones, 3 features each; a partial record would make the loops below read past
    // the end.
    if (calc.size() % 13 || hidden.size() % 6 || calc.size() / 13 != hidden.size() / 6) {
        *pError = path + ": the feature arrays do not agree";
        return false;
    }
    // A record's numbers in declaration order (the calc record's three
    // reserved bytes stay 0).
    auto u8 = [](long long v) { return static_cast<KUInt8>(v); };
    for (size_t i = 0; i < calc.size(); i += 13) {
        const long long *c = &calc[i];
        m.Calc.push_back(FaceCalcFeature{static_cast<KUInt32>(c[0]), u8(c[1]), u8(c[2]), u8(c[3]),
                                         {u8(c[4]), u8(c[5]), u8(c[6]), u8(c[7]), u8(c[8]), u8(c[9])}, {0, 0, 0}});
    }
    for (size_t i = 0; i < hidden.size(); i += 6) {
        const long long *h = &hidden[i];
        m.Hidden.push_back(FaceHiddenFeature{static_cast<KUInt16>(h[0]), static_cast<KUInt16>(h[1]),
                                             static_cast<KInt32>(h[2]), static_cast<KUInt32>(h[3]),
                                             static_cast<KInt32>(h[4]), static_cast<KInt32>(h[5])});
    }
    size_t sum = 0;
    for (KUInt32 c : m.FeatureCounts) sum += c;
    // The stage loops run through the features by these counts without a bounds check, so the
    // counts must add up to exactly the number of features.
    if (m.Thresholds.size() != m.StageCount() || m.Totals.size() != m.StageCount() || sum != m.Calc.size()) {
        *pError = path + ": the stage arrays do not agree with the features";
        return false;
    }
    *pModel = std::move(m);
    return true;
}

// The array names, the "[] = {" and "};" marks and the numbers per record are what LoadModelInc
// looks for; a change to the layout here needs the same change there.
bool WriteModelInc(const std::string &path, const Model &model, const std::string &prefix,
                   const std::string &comment) {
    std::ofstream out(path);
    if (!out) return false;
    // Each line of the comment becomes its own "//" line, and trailing blanks are cut, so an empty
    // line is written as a bare "//".
    std::istringstream lines(comment);
    for (std::string line; std::getline(lines, line);) {
        std::string text = "// " + line;
        while (!text.empty() && text.back() == ' ') text.pop_back();
        out << text << "\n";
    }
    out << "\n";
    std::vector<std::string> items;
    for (KUInt32 v : model.FeatureCounts) items.push_back(std::to_string(v));
    out << "static const KUInt32 " << prefix << "FeatureCounts[] = {\n" << Join(items, 12) << "};\n\n";
    items.clear();
    for (KUInt32 v : model.Thresholds) items.push_back(std::to_string(v));
    out << "static const KUInt32 " << prefix << "Thresholds[] = {\n" << Join(items, 6) << "};\n\n";
    items.clear();
    for (KUInt32 v : model.Totals) items.push_back(std::to_string(v));
    out << "static const KUInt32 " << prefix << "Totals[] = {\n" << Join(items, 6) << "};\n\n";
    items.clear();
    for (const FaceCalcFeature &f : model.Calc) {
        char buffer[128];
        // The three reserved zeros are written out because the reader counts 13 numbers per
        // record.
        std::snprintf(buffer, sizeof buffer, "{%u, %u, %u, %u, {%u, %u, %u, %u, %u, %u}, {0, 0, 0}}", f.Id, f.Type,
                      f.OriginX, f.OriginY, f.Size[0], f.Size[1], f.Size[2], f.Size[3], f.Size[4], f.Size[5]);
        items.push_back(buffer);
    }
    out << "static const FaceCalcFeature " << prefix << "CalcFeatures[] = {\n" << Join(items, 2) << "};\n\n";
    items.clear();
    for (const FaceHiddenFeature &h : model.Hidden) {
        char buffer[128];
        std::snprintf(buffer, sizeof buffer, "{%u, %u, %d, %uu, %d, %d}", h.Type, h.CornerCount, h.Lower, h.Range,
                      h.InsideVote, h.OutsideVote);
        items.push_back(buffer);
    }
    out << "static const FaceHiddenFeature " << prefix << "HiddenFeatures[] = {\n" << Join(items, 2) << "};\n";
    return static_cast<bool>(out);
}

// Copies the arrays out of the table, so the result can be changed freely without touching the
// built-in model. The index is not checked and must lie within the table. When the table cannot be
// had the model comes back empty, which ModelIsValid refuses.
Model BuiltInModel(int index) {
    const FaceClassifier *table = nullptr;
    Model m;
    if (FaceCascadeModelsGet(&table) < 0) return m;
    const FaceClassifier &e = table[index];
    m.FeatureCounts.assign(e.FeatureCounts, e.FeatureCounts + e.StageCount);
    m.Thresholds.assign(e.Thresholds, e.Thresholds + e.StageCount);
    m.Totals.assign(e.TotalErrors, e.TotalErrors + e.StageCount);
    m.Calc.assign(e.CalcFeatures, e.CalcFeatures + e.FeatureCount);
    m.Hidden.assign(e.HiddenFeatures, e.HiddenFeatures + e.FeatureCount);
    return m;
}

bool ModelIsValid(const Model &model) {
    // Empty vectors may hand out null data pointers, so an empty model is turned away before its
    // arrays reach the check.
    if (model.StageCount() == 0 || model.Calc.empty()) return false;
    return FaceCascadeModelCheck(model.AsClassifier(0)) == 0;
}

// Transforms feature by feature into a copy; stage counts, thresholds and totals are carried over
// as they are. *pOut is written only on success, and may be the same object as the source model.
bool TransformModel(const Model &model, FaceSymmetry symmetry, Model *pOut) {
    Model out = model;
    for (size_t k = 0; k < model.Calc.size(); ++k) {
        bool swapped = false;
        if (!FaceFeatureTransform(symmetry, kWindow, model.Calc[k], model.Hidden[k], &out.Calc[k], &out.Hidden[k],
                                  &swapped))
            return false;
    }
    *pOut = std::move(out);
    return true;
}

// ---- One window -----------------------------------------------------------

namespace {
constexpr int kCanvas = kWindow + 2;       // the window and the scan's reserve of 2
constexpr int kIntegralSide = kCanvas + 1;  // one row and column of zeros before
}  // namespace

WindowClassifier::WindowClassifier(const Model &model) : m_model(model) {
    // The integral image gets its full size before its address is handed to the classifier below,
    // and its first row and column stay zero for good: SetWindow starts at 1 and reads them as the
    // sums before the first pixel.
    m_integral.assign(kIntegralSide * kIntegralSide, 0);
    FaceClassifier *c = nullptr;
    if (FaceClassifierCreate(kCanvas, kCanvas, &c) < 0) return;
    const FaceClassifier fields = model.AsClassifier(0);
    FaceClassifierInit(c, 0, kWindow, kWindow, fields.FeatureCount, fields.StageCount, fields.FeatureCounts,
                       fields.Thresholds, fields.TotalErrors, fields.CalcFeatures, fields.HiddenFeatures, nullptr);
    // Binds the classifier to the m_integral buffer once. SetWindow then only refills that buffer,
    // so it must never be reallocated.
    FaceClassifierSetImage(c, kIntegralSide, kIntegralSide, 0, 0, m_integral.data(), 1.0f, 1.25f, 1.0f);
    m_classifier = c;
}

WindowClassifier::~WindowClassifier() { FaceClassifierFree(m_classifier); }

// Each entry becomes the sum of all pixels above and to the left of it: the running sum of the
// current row plus the entry above. With pixels 1, 2 over 3, 4 in the corner, entry (2, 2) is 7 +
// 3 = 10. It must be called before FeatureValue or Evaluate, which read whatever window was set
// last.
void WindowClassifier::SetWindow(const Window &window) {
    for (int r = 1; r < kIntegralSide; ++r) {
        KUInt32 row = 0;
        for (int c = 1; c < kIntegralSide; ++c) {
            const int x = c - 1, y = r - 1;
            // The reserve to the right and below adds nothing, so it counts as black pixels and
            // the sums simply carry on through it.
            if (x < kWindow && y < kWindow) row += window[y * kWindow + x];
            m_integral[r * kIntegralSide + c] = m_integral[(r - 1) * kIntegralSide + c] + row;
        }
    }
}

// Gives the raw value at the window's origin, the same one that Evaluate compares with the
// feature's Lower and Range.
int WindowClassifier::FeatureValue(size_t k) const {
    return FaceClassifierFeatureValue(*m_classifier, 0, static_cast<KUInt32>(k), 0, 0);
}

WindowClassifier::Result WindowClassifier::Evaluate() const { return EvaluateWindowAt(*m_classifier, 0, 0, 0); }

WindowClassifier::Result EvaluateWindowAt(const FaceClassifier &c, KInt32 scale, KInt32 x, KInt32 y,
                                          std::vector<KUInt32> *pSums) {
    // Score adds up the sums of passed stages only. A rejected window returns at once with what it
    // had gathered so far, while pSums also holds the sum of the stage that rejected it.
    WindowClassifier::Result result;
    if (pSums) pSums->clear();
    KUInt32 k = 0;
    for (KUInt32 s = 0; s < c.StageCount; ++s) {
        KUInt32 sum = 0;
        for (KUInt32 i = 0; i < c.FeatureCounts[s]; ++i, ++k) {
            const FaceHiddenFeature &h = c.HiddenFeatures[k];
            const KInt32 value = FaceClassifierFeatureValue(c, scale, k, x, y);
            // One unsigned comparison tests both ends of the range. With Lower -10 and Range 20,
            // the value 10 gives 20 and is inside, while -11 gives -1, which wraps to 4294967295
            // and is outside.
            const KUInt32 offset = static_cast<KUInt32>(value) - static_cast<KUInt32>(h.Lower);
            // Votes may be negative; unsigned wraparound subtracts them correctly, so 10 followed
            // by -3 makes 7.
            sum += static_cast<KUInt32>(offset > h.Range ? h.OutsideVote : h.InsideVote);
        }
        if (pSums) pSums->push_back(sum);
        // A stage must beat its threshold, as an equal sum rejects. A stage without features
        // rejects too.
        if (sum <= c.Thresholds[s] || c.FeatureCounts[s] == 0) return result;
        result.Score += sum;
        ++result.StagesPassed;
    }
    result.Accepted = true;
    return result;
}

// ---- Whole images ---------------------------------------------------------

std::vector<AngleModel> DetectorEntries(const Model &upright, const Model &thirty, int count) {
    // Two models serve twelve angles: multiples of 90 come from the upright one and the rest from
    // the thirty degree one, so mirroring the latter at the anti-diagonal turns 30 into 90 - 30 =
    // 60. The order matters, because a caller's count takes entries from the front: 3 gives 0, 30
    // and -30.
    static const struct {
        KInt16 Angle;
        bool Upright;
        FaceSymmetry Symmetry;
    } kEntries[] = {
        {0, true, FaceSymmetry::Identity},
        {30, false, FaceSymmetry::Identity},
        {-30, false, FaceSymmetry::MirrorLeftRight},
        {60, false, FaceSymmetry::MirrorAntiDiagonal},
        {-60, false, FaceSymmetry::QuarterTurnCounterClockwise},
        {90, true, FaceSymmetry::QuarterTurnClockwise},
        {-90, true, FaceSymmetry::QuarterTurnCounterClockwise},
        {120, false, FaceSymmetry::QuarterTurnClockwise},
        {-120, false, FaceSymmetry::MirrorMainDiagonal},
        {150, false, FaceSymmetry::MirrorTopBottom},
        {-150, false, FaceSymmetry::HalfTurn},
        {180, true, FaceSymmetry::HalfTurn},
    };
    std::vector<AngleModel> out;
    // The entries point to the caller's two models, which must live until a detector has been
    // built from the list. A count above 12 is cut to 12, and one of 0 or less gives an empty
    // list.
    for (int i = 0; i < count && i < 12; ++i)
        out.push_back({kEntries[i].Angle, kEntries[i].Upright ? &upright : &thirty, kEntries[i].Symmetry});
    return out;
}

// The destructor body frees the classifiers before the members go, so the model arrays they were
// set up with are still there at that moment.
struct ImageDetector::Impl {
    std::vector<Model> Models;  // the entries' own (transformed) models
    std::vector<FaceClassifier *> Classifiers;
    FaceDetectParams Params{};
    bool Ok = true;
    ~Impl() {
        for (FaceClassifier *c : Classifiers) FaceClassifierFree(c);
    }
};

// A constructor has no return value to fail with, so any failed step clears Ok, and Detect then
// returns false for every image.
ImageDetector::ImageDetector(const std::vector<AngleModel> &entries, const DetectOptions &options)
    : m_impl(std::make_unique<Impl>()) {
    Impl &d = *m_impl;
    d.Models.resize(entries.size());
    for (size_t i = 0; i < entries.size(); ++i)
        if (!TransformModel(*entries[i].Base, entries[i].Symmetry, &d.Models[i])) d.Ok = false;
    // The cube root of two: three steps double the scale.
    const float step = static_cast<float>(std::pow(2.0, 1.0 / 3.0));
    const double s = step, a = kWindow / 3.0, eps = 2.220446049250313e-16;
    // Both limits are rounded outwards to whole powers of the step, taking a third of the window
    // as the eye distance at scale 1. A limit 3 times that distance lies at 4.75 steps, so as
    // minimum it becomes step 4 (scale 2.52) and as maximum step 5 (3.17). The small eps keeps the
    // logarithm finite for a MinIod of 0.
    const float minScale = static_cast<float>(std::pow(s, std::floor(std::log((options.MinIod + eps) / a) / std::log(s))));
    const float maxScale = static_cast<float>(std::pow(s, std::ceil(std::log((options.MaxIod - eps) / a) / std::log(s))));
    for (size_t i = 0; i < entries.size() && d.Ok; ++i) {
        FaceClassifier *c = nullptr;
        if (FaceClassifierCreate(640, 480, &c) < 0) {
            d.Ok = false;
            break;
        }
        // Stored before the initialisation, so that Impl frees it even when that fails.
        d.Classifiers.push_back(c);
        // The arrays are borrowed from d.Models, which was sized once above and is not resized
        // afterwards, so the pointers outlast this constructor.
        const FaceClassifier f = d.Models[i].AsClassifier(entries[i].Angle);
        if (FaceClassifierInit(c, entries[i].Angle, kWindow, kWindow, f.FeatureCount, f.StageCount, f.FeatureCounts,
                               f.Thresholds, f.TotalErrors, f.CalcFeatures, f.HiddenFeatures, options.Scan) < 0)
            d.Ok = false;
    }
    FaceDetectParams &p = d.Params;
    p.MinIod = options.MinIod;
    p.MaxIod = options.MaxIod;
    p.ConfidenceThreshold = options.ConfidenceThreshold;
    p.FavorLargestFace = options.FavorLargestFace;
    p.MaxRollAngleDeviation = 180;
    p.Deinterlace = false;
    p.StretchContrast = options.StretchContrast;
    p.ClassifierCount = static_cast<KInt32>(d.Classifiers.size());
    // Taken after the last push_back; adding a classifier later could move the buffer and leave
    // this pointer dangling.
    p.Classifiers = d.Classifiers.data();
    p.MinScale = minScale;
    p.ImageRatioStep = step;
    p.MaxScale = maxScale;
    // FaceClassifierPrepare needs a binding; FaceDetect binds each image and
    // prepares the scales in the shrunken terms itself when the geometry
    // changes, so the prepared range is set through the params only.
}

// Defined here because destroying the unique_ptr needs the complete Impl, which exists only in
// this source file.
ImageDetector::~ImageDetector() = default;

KInt32 ImageDetector::ShrinkFactor() const { return std::max<KInt32>(1, FaceShrinkFactor(m_impl->Params.MinScale)); }

bool ImageDetector::Detect(const Gray &image, std::vector<FaceDetection> *pFaces) {
    // Cleared first, so a failure never leaves faces of an earlier image behind. True with an
    // empty list means that the search ran and found nothing.
    pFaces->clear();
    if (!m_impl->Ok) return false;
    const GrayImage product(image);
    const HKImage hImage = product.Get();
    if (!hImage) return false;
    // Zeroed because the KListFree at the end runs even when KListInit has failed.
    KList list{};
    bool ok = KListInit(&list, sizeof(FaceDetection), 16, INT32_MAX, -1, 0) >= 0;
    if (ok)
        ok = FaceDetect(reinterpret_cast<const KImage *>(hImage), &m_impl->Params, m_impl->Params.FavorLargestFace != 0,
                        &list) >= 0;
    if (ok) {
        const FaceDetection *items = K_LIST_ITEMS(list, FaceDetection);
        // The items lie in the list's own storage, so they are copied out before it is freed.
        pFaces->assign(items, items + list.Count);
    }
    KListFree(&list);
    return ok;
}

// Picks the face with the highest confidence on the extractor's scale, which must lie strictly
// above the threshold. Among equals the first one stays. *pFace is left alone when nothing
// qualifies, so look at the return value first.
bool ImageDetector::DetectBest(const Gray &image, FaceDetection *pFace) {
    std::vector<FaceDetection> faces;
    if (!Detect(image, &faces)) return false;
    double best = 0;
    bool found = false;
    for (const FaceDetection &f : faces) {
        const double c = ExtractorConfidence(f);
        if (c > m_impl->Params.ConfidenceThreshold && c > best) {
            best = c;
            *pFace = f;
            found = true;
        }
    }
    return found;
}

double ExtractorConfidence(const FaceDetection &face) {
    // Maps 25 * 1024 = 25600 to 0 and 76800 to 100; 51200 lands on (50 - 25) * 2 = 50.
    double c = (face.Confidence / 1024.0 - 25.0) * 2.0;
    // A value below the scale becomes a tiny positive number instead of 0, so it still passes
    // DetectBest's "greater than 0" when the threshold is 0.
    if (c < 0.0) c = 2.220446049250313e-16;
    if (c > 100.0) c = 100.0;
    return c;
}

// The eyes are derived from the box's place, size and roll alone; no pixel is looked at, so they
// are a guess and not a measurement.
EyePair EyesFromBox(const FaceDetection &face) {
    KLFace f{};
    f.X = face.X;
    f.Y = face.Y;
    f.Width = face.Width;
    f.Height = face.Height;
    f.Roll = face.Roll;
    KLPoint first{}, second{};
    FaceEyesFromRect(f, 0, 0, face.Roll, &first, &second);
    EyePair e;
    e.X0 = first.X;
    e.Y0 = first.Y;
    e.X1 = second.X;
    e.Y1 = second.Y;
    return e;
}

}  // namespace FaceTraining
