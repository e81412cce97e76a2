// A cascade model as the product stores it (the arrays of a model .inc file
// of extractors/face/src), read from and written to such files, and run in
// the product's own semantics: on single windows through the product's
// classifier, and on whole images through the product's FaceDetect.
#ifndef FACE_TRAINING_MODEL_HPP
#define FACE_TRAINING_MODEL_HPP

#include "FaceTrainingImage.hpp"
#include "FaceTrainingWindows.hpp"

#include "FaceCascadeModels.hpp"
#include "FaceClassifier.hpp"

#include <memory>
#include <string>
#include <vector>

namespace FaceTraining {

using Vantor::Internal::FaceCalcFeature;
using Vantor::Internal::FaceDetection;
using Vantor::Internal::FaceHiddenFeature;

struct Model {
    std::vector<KUInt32> FeatureCounts;  // per stage
    std::vector<KUInt32> Thresholds;     // per stage
    std::vector<KUInt32> Totals;         // per stage: the summed larger votes
    std::vector<FaceCalcFeature> Calc;
    std::vector<FaceHiddenFeature> Hidden;
    size_t StageCount() const { return FeatureCounts.size(); }
    // The index of the first feature of a stage.
    size_t StageStart(size_t stage) const;
    // Recomputes every stage total from the larger votes.
    void UpdateTotals();
    // The model fields of a classifier pointing into this model's arrays.
    Vantor::Internal::FaceClassifier AsClassifier(KInt16 angle) const;
};

// Reads the five arrays (…FeatureCounts, …Thresholds, …Totals,
// …CalcFeatures, …HiddenFeatures) of a model .inc file. False with a message
// in *pError when the file cannot be read or the arrays do not agree.
bool LoadModelInc(const std::string &path, Model *pModel, std::string *pError);

// Writes a model .inc file: `comment` (lines, written as // comments) then
// the five arrays named with `prefix` (e.g. "kUpright").
bool WriteModelInc(const std::string &path, const Model &model, const std::string &prefix,
                   const std::string &comment);

// The built-in model of table entry `index` (0: upright, 1: 30 degrees).
Model BuiltInModel(int index);

// The product's check of a model (FaceCascadeModelCheck): true when valid.
bool ModelIsValid(const Model &model);

// The model carried over by a symmetry of the window, as the product derives
// its other entries (FaceFeatureTransform). False when a feature fails.
bool TransformModel(const Model &model, Vantor::Internal::FaceSymmetry symmetry, Model *pOut);

// The product's classifier over one 24 x 24 window at scale 1 (a zero border
// of 2 pixels right and below, as the scan's reserve needs).
class WindowClassifier {
public:
    explicit WindowClassifier(const Model &model);
    ~WindowClassifier();
    WindowClassifier(const WindowClassifier &) = delete;
    WindowClassifier &operator=(const WindowClassifier &) = delete;

    // Binds a window: afterwards FeatureValue and Evaluate read it.
    void SetWindow(const Window &window);
    // The value of feature k (white mean minus black mean, integer quotients).
    int FeatureValue(size_t k) const;
    struct Result {
        int StagesPassed = 0;
        KUInt32 Score = 0;  // the summed vote sums of the stages passed
        bool Accepted = false;
    };
    // The cascade on the bound window, exactly as the product's scan.
    Result Evaluate() const;

private:
    const Model &m_model;
    Vantor::Internal::FaceClassifier *m_classifier = nullptr;
    std::vector<KUInt32> m_integral;
};

// The cascade of a classifier bound to an image on the window at (x, y) of
// scale index `scale`, exactly as the product's scan; pSums, when given,
// gets the vote sum of every stage reached, the failing one included.
WindowClassifier::Result EvaluateWindowAt(const Vantor::Internal::FaceClassifier &c, KInt32 scale, KInt32 x,
                                          KInt32 y, std::vector<KUInt32> *pSums = nullptr);

// An angle classifier of a detector: a model and its angle.
struct AngleModel {
    KInt16 Angle;
    const Model *Base;
    Vantor::Internal::FaceSymmetry Symmetry;
};

// The detector's twelve entries from an upright and a 30-degree model, in
// the product's order and symmetries; `count` first ones are kept.
std::vector<AngleModel> DetectorEntries(const Model &upright, const Model &thirty, int count);

// The product's FaceDetect over a set of models, with the extractor's
// default parameters unless changed.
struct DetectOptions {
    int MinIod = 40;
    int MaxIod = 4000;
    double ConfidenceThreshold = 50;  // the stored form (user value / 2 + 25)
    bool FavorLargestFace = true;
    bool StretchContrast = false;
    // The scan every classifier runs (the product's FaceClassifierScan when
    // null); an analysis may wrap it to see the windows before the merge.
    Vantor::Internal::FaceScanProc Scan = nullptr;
};

class ImageDetector {
public:
    ImageDetector(const std::vector<AngleModel> &entries, const DetectOptions &options);
    ~ImageDetector();
    ImageDetector(const ImageDetector &) = delete;
    ImageDetector &operator=(const ImageDetector &) = delete;
    // Every face FaceDetect returns (confidences in 1/1024 units, boxes in
    // the image's coordinates), without the confidence threshold. False on a
    // failure.
    bool Detect(const Gray &image, std::vector<FaceDetection> *pFaces);
    // The best face above the threshold as KLExtractorDetectFace chooses it
    // (confidence (c / 1024 - 25) x 2 above the stored threshold). False when
    // none.
    bool DetectBest(const Gray &image, FaceDetection *pFace);
    // The integer shrink FaceDetect applies to every image for these
    // options (1: none).
    KInt32 ShrinkFactor() const;

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

// The 0 .. 100 confidence the extractor reports for a detection.
double ExtractorConfidence(const FaceDetection &face);

// The eyes the extractor places in a face box (FaceEyesFromRect).
EyePair EyesFromBox(const FaceDetection &face);

}  // namespace FaceTraining

#endif
