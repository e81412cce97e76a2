// Merging of detections: overlapping windows of one classifier are grouped
// by size and position, faces of all classifiers by angle, size and
// position; each group becomes one face weighted by its members'
// confidences. After a merge by angle the weaker of two strongly
// overlapping faces is dropped.
//
// Entries are FaceDetection records (FaceClassifier.hpp) in KLists; here
// Confidence is already in 1/1024 units (divided by the classifier's
// confidence divisor).
#ifndef K_FACE_MERGE_HPP
#define K_FACE_MERGE_HPP

#include "FaceClassifier.hpp"

namespace Vantor::Internal {

// The most entries one merge (and one removal) takes: grouping compares
// pairs of entries, so its cost grows with the square of the count. A merge
// of more entries is refused with -12 "pDetections count is greater than the
// merge limit" (parameter "pDetections count"); a removal likewise with
// "pMerged count ...".
constexpr KInt32 kFaceMergeMaxDetections = 8192;

// 1 when the widths differ by a ratio of at least 0.67 and both X and Y lie
// within round(0.33 x the larger width) of each other, else 0.
int FaceDetectionsSimilarSize(const FaceDetection &a, const FaceDetection &b);

// 0 when the rolls differ by more than 45 degrees (around the circle), else
// FaceDetectionsSimilarSize.
int FaceDetectionsSimilarAngle(const FaceDetection &a, const FaceDetection &b);

// The overlap area of the two boxes, 0 when they do not overlap.
KInt32 FaceRectOverlap(const FaceDetection &a, const FaceDetection &b);

// 0 when the overlap covers less than 45 % of both boxes; otherwise 1 when
// the rolls differ by at most 45 degrees and -1 when by more.
int FaceDetectionsConflict(const FaceDetection &a, const FaceDetection &b);

// Groups the entries of pDetections (not changed) by single-link similarity
// (by angle when byAngle, else by size) and appends one entry per group to
// merged, in order of each group's lowest entry index: a single entry
// unchanged, a larger group its weighted mean box and angle with the largest
// member confidence. With byAngle, FaceDetectionsRemove runs on merged.
// Entries appended before a failure stay in merged.
KResult FaceMergeDetections(const KList *pDetections, KList *merged, bool byAngle);

// Drops the weaker entry of every conflicting pair (overlap of at least
// 45 % of the smaller box, whatever the angles; equal confidences keep both),
// keeping the order of the others. -11 "pMerged is NULL".
KResult FaceDetectionsRemove(KList *pMerged);

}  // namespace Vantor::Internal

#endif
