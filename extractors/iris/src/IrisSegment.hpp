// Eye segmentation: the pupil boundary and the outer iris boundary of an
// 8-bit grayscale eye image, found as circles in an edge map.
#ifndef K_IRIS_SEGMENT_HPP
#define K_IRIS_SEGMENT_HPP

#include "KEExtractorInternal.hpp"

namespace Vantor::Internal::Iris {

// The boundary search. Bright reflections (above 220, widened by 3 pixels)
// are filled by straight lines along each row where they are short (the run
// with its left anchor under 32 pixels); the contrast is stretched to 0..255;
// an edge map is built; the pupil is found by a circle search (optionally a
// second, precise one in a ring about the first) and refined from the
// nearest edges along 180 rays; the iris is found in a ring about the pupil
// in two passes and refined the same way along 360 rays.
// Clears both box flags of the record first, then writes PupilBox and
// IrisBox (found flag, top-left corner, diameter) as they are found; a
// boundary that is not found leaves its flag 0 and is no error. The mask
// image is not read. Returns 0 or a failing call's code.
// Reflections: pixels of image above 220 are marked and the marks widened
// by 3 pixels; along every row, a run of marked pixels whose left anchor (the
// pixel before it) lies fewer than 32 pixels before the first unmarked pixel
// after it is replaced in work by the straight line between those two pixels
// of image. Longer runs and runs that reach the row's end are left alone.
// work is an image of at least image's size. Returns 0 or a failing call's
// code.
KResult IrisFillReflections(HKObject image, HKObject work);

KResult IrisSegment(HKObject image, HKObject imageMask, KERecord *record, const KEExtractorSegmentParams &params);

}  // namespace Vantor::Internal::Iris

#endif
