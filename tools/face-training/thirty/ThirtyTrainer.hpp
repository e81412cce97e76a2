// A boosting trainer for the detector's cascades, in the detector's own
// semantics: every feature value a decision is fitted on comes from the
// product's classifier (FaceClassifierFeatureValue over the product's
// integral image), every negative is a window that the product's scan of the
// cascade trained so far accepts, and the model is written in the form the
// cascade model table reads.
//
// Weak classifiers are intervals on a feature's value (white mean minus black
// mean, each truncated): the value inside [Lower, Lower + Range] votes
// InsideVote, outside OutsideVote, one of the two 0 and the other the
// feature's weight. Stages are discrete AdaBoost over a random pool of
// features of every type code; a stage passes when its vote sum exceeds its
// threshold. Stage 0 is one feature whose narrow range around 0 (uniform
// windows) votes 0 against a threshold of 5.
#ifndef K_TOOLS_THIRTY_TRAINER_HPP
#define K_TOOLS_THIRTY_TRAINER_HPP

#include "FaceClassifier.hpp"
#include "FaceTrainingImage.hpp"
#include "KImage.h"

#include <cstdint>
#include <string>
#include <vector>

namespace thirty {

using Vantor::Internal::FaceCalcFeature;
using Vantor::Internal::FaceHiddenFeature;

using Gray = FaceTraining::Gray;  // 8-bit grey, rows packed

// A trained cascade in the model table's form.
struct Cascade {
    std::vector<KUInt32> FeatureCounts;
    std::vector<KUInt32> Thresholds;
    std::vector<KUInt32> Totals;
    std::vector<FaceCalcFeature> Calc;
    std::vector<FaceHiddenFeature> Hidden;
};

struct TrainOptions {
    int PoolSize = 6000;            // random features drawn (afresh) for each stage
    int NegativesPerStage = 6000;   // bootstrapped negatives each stage trains on
    int MaxStages = 16;
    double StageDetection = 0.995;  // share of the stage's positives it must pass
    double StageFalsePositives = 0.5;
    double StageZeroMiss = 0.01;    // share of positives stage 0 may reject
    double VoteScale = 1000000.0;   // votes are alpha times this, rounded
    double NegativeMinScale = 1.0;  // scan of the negative images
    double NegativeScaleStep = 1.25;
    int Threads = 2;
    std::uint32_t Seed = 30;
    double TimeBudgetSeconds = 1800;  // no new stage starts after this
    std::string CheckpointPath;       // written after every stage when not empty
    std::string CheckpointHeader;
    std::string ArrayPrefix = "kThirty";  // of the written arrays
};

// Draws `count` features spread evenly over the fourteen type codes, each
// inside the 24 x 24 window, from a generator seeded with `seed`.
std::vector<FaceCalcFeature> RandomFeaturePool(int count, std::uint32_t seed);

// The weak-classifier record of a feature (type, corner count; interval and
// votes zero).
FaceHiddenFeature HiddenFor(const FaceCalcFeature &calc);

// The shape class of a type code (0 .. 6), by which features are grouped
// within a stage.
int ShapeClass(unsigned code);

// Trains the cascade: positives are 24 x 24 windows (row-packed, 576 bytes
// each), negatives whole face-free images that are scanned for windows.
Cascade TrainCascade(const std::vector<std::vector<std::uint8_t>> &positives, const std::vector<Gray> &negatives,
                     const TrainOptions &options);

// Counts, over `images`, the windows the cascade accepts and the windows it
// scans (the product's scan, scale range as in the options).
void CountDetections(const Cascade &cascade, const std::vector<Gray> &images, const TrainOptions &options,
                     std::uint64_t *pAccepted, std::uint64_t *pScanned);

// The stage-by-stage verdict and raw score of each positive window.
std::vector<std::int64_t> ScorePositives(const Cascade &cascade,
                                         const std::vector<std::vector<std::uint8_t>> &positives,
                                         std::vector<bool> *pPassed);

// Writes the cascade as C++ arrays named <prefix>FeatureCounts, ... (kThirty
// or kUpright) for the model table, with `header` (comment lines) on top.
bool WriteModelData(const Cascade &cascade, const std::string &path, const std::string &header,
                    const std::string &prefix = "kThirty");

}  // namespace thirty

#endif
