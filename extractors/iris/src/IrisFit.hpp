// Iris contour fitting: the two boundary circles found by the circle search
// become an IrisDetection (a shared centre, a pupil and an outer iris contour
// of up to 16 harmonics, one stretch) by maximising an objective that rewards
// strong, outward-brightening edges under the curves and penalises rough
// curves and strong stretch.
//
// The fit runs three stages, coarse to fine (heavier smoothing and fewer
// harmonics first); each is a normalised gradient ascent with an adaptive
// step. Specular reflections are masked, and filled in where they are short,
// so that they do not attract the curves. The curves are sampled at the 256
// angles theta_j = 2 pi j / 256 through the shared tables of IrisContour.hpp.
#ifndef K_IRIS_FIT_HPP
#define K_IRIS_FIT_HPP

#include "IrisContour.hpp"
#include "KERecord.h"

namespace Vantor::Internal::Iris {

// The fit's working maps, all w x h, row-major with row stride w.
struct IrisEdgeField {
    KUInt32 Width = 0;
    KUInt32 Height = 0;
    float *Image = nullptr;         // the eye image smoothed for the current stage
    KByte *Reflection = nullptr;    // 255: specular reflection, samples there are excluded
    float *Nx = nullptr;            // unit intensity gradient (stage 1; 0 where weak and on the border)
    float *Ny = nullptr;
    float *Energy = nullptr;        // normalised edge strength of the current stage
    float *SmoothEnergy = nullptr;  // the same smoothed; the objective samples this map
};

// The settings of one refinement stage and the two exclusion masks, which
// carry over from stage to stage and only ever gain exclusions.
struct IrisFitStage {
    KInt32 Margin = 0;       // samples closer to the border are excluded; histogram margin
    KInt32 Step = 1;         // samples j = 0, Step, 2 Step, ... below 256
    KInt32 Harmonics = 0;    // K: harmonics 1..K are optimised and penalised
    float Alignment = 0;     // p: exponent of the edge-direction factor
    float StretchPenalty = 0;
    float WeightA = 6.0f;    // roughness of the outer contour
    float WeightB = 0.0f;    // roughness of the ring between the contours
    float WeightC = 8.0f;    // roughness of the inner contour
    float WeightInner = 0.5f;
    float WeightOuter = 0.25f;
    KInt32 InnerMask[kIrisSampleCount] = {};  // 1 excludes the sample
    KInt32 OuterMask[kIrisSampleCount] = {};
};

// One estimate and its last evaluation.
struct IrisFitState {
    KInt32 InnerCount = 0;  // valid samples
    KInt32 OuterCount = 0;
    float InnerEnergy = 0;  // edge sums
    float OuterEnergy = 0;
    float RoughnessA = 0;   // outer, ring and inner roughness sums
    float RoughnessB = 0;
    float RoughnessC = 0;
    IrisDetection Detection = {};
    KInt32 Failed = 0;      // set once a limit is broken; never cleared
};

// Fits the record's PupilBox and IrisBox (pixels of image) into *detection
// (the record's Detection) and sets the record's DetectionFound. image is the
// 8-bit grayscale image the boxes were found in; imageMask is not read.
// Clears the thread's error first. Returns 0 when the fit ran (the flag tells
// whether a detection was found: a broken limit, or a contour without valid
// samples, leaves it 0 and the detection unwritten); -1 for an image under
// 32 pixels in width or height (nothing recorded); or the code of a failed
// allocation or image call.
KResult IrisFitContours(HKObject image, HKObject imageMask, KERecord *record, IrisDetection *detection);

// Reflections: marks the pixels above 220 in mask (w x h bytes, 255 / 0),
// widens the marks by one pixel, then along every row replaces each run of at
// most 14 marked pixels by the straight line between the unmarked pixels on
// either side (the marks stay) and unmarks the longer runs (their pixels
// stay). A run still open at the row's end is left alone. The fit then
// widens the marks by two pixels. Returns 0 or a failing call's code.
KResult IrisFillShortReflections(HKObject image, KByte *mask);

// Smooths the 8-bit image into the float map with a Gaussian of sigma
// (k(i) = exp(-i^2 / sigma^2), radius (int)(3 sigma + 0.5)); sigma 4 is four
// passes of the radius-2 box mean. Returns 0 or a failing call's code.
KResult IrisGaussianSmoothImage(HKObject image, float *destination, float sigma);

// The same for a float map into another; sigma 4 is four passes of the
// radius-2 box mean, sigma 2 two passes of the radius-1 box mean.
KResult IrisGaussianSmooth(const float *source, float *destination, KUInt32 width, KUInt32 height, float sigma);

// Fills the field's edge energy (and, when directions is true, Nx and Ny)
// from its image: the gradient magnitude g, mapped through a sigmoid about
// a threshold that splits the magnitudes of the region inside the margin into
// two weighted classes (exponents e0 and e1 of the class weights). Clears the
// thread's error first. Returns 0, or -1 (recorded with the default message)
// when no threshold exists; then the energy holds the plain magnitudes.
KResult IrisBoundaryEnergy(IrisEdgeField *field, int margin, bool directions, float gain, float e0, float e1);

// Evaluates the state: valid sample counts, edge sums, roughness, failed
// flag; excludes for good the samples that fall near the border or on a
// reflection. Changes no parameter of the detection.
void IrisEvaluateContours(const IrisEdgeField &field, IrisFitStage &stage, IrisFitState &state);

// The objective of an evaluated state.
float IrisFitObjective(const IrisFitStage &stage, const IrisFitState &state);

// Refines the state in place with at most `iterations` steps. Clears the
// thread's error first. Returns 0; failure is the state's failed flag.
KResult IrisRefineContours(int iterations, const IrisEdgeField &field, IrisFitStage &stage, IrisFitState &state);

// The widest lanes the sample terms of the search direction and of the
// evaluation (and the evaluation's positions, the edge energy's rows) use:
// 8 (AVX2 where the processor has it, the default), 4 (SSE2) or 1 (one
// sample at a time); all give the same bits, the narrower ones stay as the
// oracles of tests.
// Sets the width when lanes is 1, 4 or 8 and returns the width in force.
// Not synchronised: tests set it while no extraction runs.
int IrisFitLanes(int lanes);

}  // namespace Vantor::Internal::Iris

#endif
