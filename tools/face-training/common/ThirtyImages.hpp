// Whole-image helpers of the 30-degree trainer and its measurement: turning
// an image by any angle (with its eye points), shrinking by box means and the
// eight orientations of the square. The shared window code frames single
// windows; these work on whole images, which the detector then scans.
#ifndef K_TOOLS_THIRTY_IMAGES_HPP
#define K_TOOLS_THIRTY_IMAGES_HPP

#include "FaceTrainingImage.hpp"
#include "FaceTrainingWindows.hpp"

namespace thirty {

// The image turned by `degrees` clockwise on the screen about its centre,
// on a canvas that holds all of it; pixels outside the source repeat its
// nearest edge pixel. Bilinear; pixel i covers [i, i + 1). When pEyes is
// given its points (pixel indexes) are carried over.
FaceTraining::Gray TurnImage(const FaceTraining::Gray &image, double degrees, FaceTraining::EyePair *pEyes);

// Shrinks by an integer factor so that the longer side is at most maxSide
// (rounded box means); the image itself when it already fits.
FaceTraining::Gray ShrinkToFit(const FaceTraining::Gray &image, int maxSide);

// Orientation t (0 .. 7) of the square's symmetries: bit 0 swaps x and y,
// bit 1 mirrors left to right, bit 2 top to bottom.
FaceTraining::Gray Orient(const FaceTraining::Gray &image, int t);

}  // namespace thirty

#endif
