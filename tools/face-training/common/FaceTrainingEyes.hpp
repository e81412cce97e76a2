// Eye positions of the training and measuring faces: the committed list of
// the congress portraits (data/congress-eyes.txt), the London set's pupil
// marks, and the product's own eye search that produced the list.
#ifndef FACE_TRAINING_EYES_HPP
#define FACE_TRAINING_EYES_HPP

#include "FaceTrainingImage.hpp"
#include "FaceTrainingWindows.hpp"

#include <map>
#include <string>

namespace FaceTraining {

// Reads an eye list: lines "name x0 y0 x1 y1" (name without folder or
// extension; '#' starts a comment line). False when the file cannot be read.
bool ReadEyeList(const std::string &path, std::map<std::string, EyePair> *pEyes);

// Reads the pupils of a London .tem file (points 0 and 1, in a frame twice
// the JPEG's size: halved here). False when unreadable.
bool ReadTemEyes(const std::string &path, EyePair *pEyes);

// The product's eye search on one image: the face extractor (upright
// classifier, radial-symmetry eye search on, with no lower limit on the
// search's votes) finds the best face and its eyes. True only when a face is
// found and both eyes come from the search (not from the box guess), which
// also means that they passed the extractor's angle and centre tests. The
// search is then repeated around the eyes it found (a box whose own eyes
// they are) until they move less than a pixel, at most four times, so the
// result does not lean towards where the box put the eyes.
class ProductEyeFinder {
public:
    ProductEyeFinder();
    ~ProductEyeFinder();
    ProductEyeFinder(const ProductEyeFinder &) = delete;
    ProductEyeFinder &operator=(const ProductEyeFinder &) = delete;
    // The eyes and the face box (X, Y, Width, Height) they were found in.
    bool Find(const Gray &image, EyePair *pEyes, double pBox[4]);

private:
    void *m_extractor = nullptr;
};

}  // namespace FaceTraining

#endif
