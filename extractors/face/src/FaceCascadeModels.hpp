// The cascade model table: twelve read-only models, one per in-plane angle
// from -150 to 180 degrees in steps of 30, in the order
//   0, 30, -30, 60, -60, 90, -90, 120, -120, 150, -150, 180 degrees,
// each with a 24 x 24 window. Entries 0, 5, 6 and 11 come from the upright
// model, the other eight from the 30-degree model; every derived entry holds
// exactly its base model's features carried over by a symmetry of the window
// (quarter and half turns, mirrors), with the same stages, thresholds and
// totals. Every entry scans with the generic scan.
//
// The upright model (FaceUprightModelData.inc) is trained by our own boosting
// trainer (tools/face-training/thirty, run for angle 0) on public-domain
// portraits framed on their eyes (pupils at (8, 8) and (16, 8) of the
// window, so the box puts the eyes a quarter of the box down, a quarter and
// three quarters across), with contrast from x 0.25 to x 2.2 and half of the
// windows darkened, so that faint and dark faces pass without the contrast
// normalisation the detector does not do; against face-free pictures and
// portraits turned away from upright.
//
// The 30-degree model (FaceThirtyModelData.inc) is trained by the same
// trainer on the portraits turned 30 degrees clockwise. In both, stage 0 is
// one feature voting 0 in a range around 0 against a threshold of 5, so a
// uniform window ends there, and every stage's total is the sum of its
// features' larger votes.
//
// The data is checked when the table is built (first use): type codes only
// from the fourteen, geometry and weak-classifier codes agreeing, every
// rectangle inside the window with non-empty white and black parts,
// non-negative votes, summed largest votes below 2^32 and a non-zero
// confidence divisor.
#ifndef K_FACE_CASCADE_MODELS_HPP
#define K_FACE_CASCADE_MODELS_HPP

#include "FaceClassifier.hpp"

namespace Vantor::Internal {

constexpr int kFaceCascadeModelCount = 12;

// Symmetries of the square window of side n acting on pixel (x, y).
enum class FaceSymmetry {
    Identity,                // (x, y)
    QuarterTurnClockwise,    // (n-1-y, x)
    QuarterTurnCounterClockwise,  // (y, n-1-x)
    HalfTurn,                // (n-1-x, n-1-y)
    MirrorLeftRight,         // (n-1-x, y)
    MirrorTopBottom,         // (x, n-1-y)
    MirrorMainDiagonal,      // (y, x)
    MirrorAntiDiagonal,      // (n-1-y, n-1-x)
};

// The table (built and checked on first use, then shared read-only by every
// thread). Returns 0 with *ppTable naming kFaceCascadeModelCount entries laid
// out as classifiers (model fields set, everything else zero); -11
// "ppTable is NULL"; -4 when memory runs out while building it; -13 "The face
// cascade model data is invalid" when the data fails its checks.
KResult FaceCascadeModelsGet(const FaceClassifier **ppTable);

// FaceClassifierInit from entry `index` of the table. -12 "index is out of
// range" for an index outside 0 .. 11; the table's failures are passed on.
KResult FaceClassifierInitFromModel(FaceClassifier *pClassifier, KInt32 index);

// Carries one feature over by a symmetry of a square window of side n: the
// rectangles go to the images of their pixels and the feature is expressed
// under the code whose layout matches them; when the white and black parts
// trade places the range is negated (*pSwapped set). Votes are kept.
// Returns false when no code fits (never for a feature inside the window).
bool FaceFeatureTransform(FaceSymmetry symmetry, unsigned n, const FaceCalcFeature &calc,
                          const FaceHiddenFeature &hidden, FaceCalcFeature *pCalc, FaceHiddenFeature *pHidden,
                          bool *pSwapped);

// Checks a model in the form of a classifier's model fields (see above).
// Returns 0, or -13 "The face cascade model data is invalid".
KResult FaceCascadeModelCheck(const FaceClassifier &model);

}  // namespace Vantor::Internal

#endif
