// The face extractor's face-finding operations: the best face of an image,
// and all faces above the confidence threshold.
#include "FaceCommon.hpp"
#include "FaceDetect.hpp"
#include "FaceExtractorParams.hpp"

#include "internal/KCheck.hpp"

#include <climits>

using namespace Vantor::Internal;

namespace {

// Turns the raw detections of one image into faces with a confidence, and drops those not above
// the extractor's threshold. Both entry points check their arguments, let FaceDetect fill a list
// that lives only for the call, and convert its entries through ConfidenceOf and FaceOf. One keeps
// the single most confident face, the other returns an ordered array. Output arguments are written
// only when no later step can fail, so an error leaves them as they were.
constexpr double kEpsilon = 2.220446049250313e-16;

// A detection's confidence on 0 .. 100 from its raw confidence in 1/1024
// units: below 0 it reads epsilon, above 100 it reads 100.
double ConfidenceOf(const FaceDetection &d) {
    // Raw 25600 gives 0, 51200 gives 50 and 76800 gives 100.
    double c = (d.Confidence / 1024.0 - 25.0) * 2.0;
    // Epsilon is just above 0, so such a detection still passes the strict comparisons when the
    // threshold is 0.
    if (c < 0.0) c = kEpsilon;
    if (c > 100.0) c = 100.0;
    return c;
}

KLFace FaceOf(const FaceDetection &d, double confidence) {
    KLFace face{};
    face.X = d.X;
    face.Y = d.Y;
    face.Width = d.Width;
    face.Height = d.Height;
    face.Yaw = d.Yaw;
    face.Pitch = d.Pitch;
    face.Roll = d.Roll;
    face.Confidence = confidence;
    return face;
}

// The detection list of one call, freed with it.
struct DetectionList {
    KList List{};
    ~DetectionList() { KListFree(&List); }
    KResult Init() { return KListInit(&List, sizeof(FaceDetection), 16, INT32_MAX, -1, 0); }
    const FaceDetection *Items() const { return K_LIST_ITEMS(List, FaceDetection); }
};

KResult CheckCommon(HKObject hExtractor, HKObject hImage) {
    // The extractor is checked first, so its error is the one returned when both handles are bad.
    if (KResult r = FaceCheckExtractor(hExtractor)) return r;
    return FaceCheckImage(hImage, L"hImage");
}

}  // namespace

extern "C" {

KResult KLExtractorDetectFace(HKObject hExtractor, HKObject hImage, KInt32 *pDetected, KLFace *pFace) {
    KErrorClear();
    if (KResult r = CheckCommon(hExtractor, hImage)) return r;
    if (!pDetected) return KSetArgNull(L"pDetected");
    if (!pFace) return KSetArgNull(L"pFace");
    const KLExtractor &e = FaceExtractorOf(hExtractor);
    DetectionList detections;
    if (KResult r = detections.Init(); r < 0) return FacePassOn(r);
    if (KResult r = FaceDetect(reinterpret_cast<const KImage *>(hImage), &e.Face, e.Face.FavorLargestFace != 0,
                               &detections.List);
        r < 0)
        return FacePassOn(r);
    const double threshold = e.Face.ConfidenceThreshold;
    double best = 0.0;
    const FaceDetection *chosen = nullptr;
    for (KInt32 i = 0; i < detections.List.Count; ++i) {
        const double c = ConfidenceOf(detections.Items()[i]);
        // Both tests are strict: a confidence equal to the threshold is rejected, and of equal
        // confidences the first in the list stays chosen.
        if (c > threshold && c > best) {
            best = c;
            chosen = &detections.Items()[i];
        }
    }
    *pDetected = chosen ? 1 : 0;
    // The face is copied out while the list that chosen points into is still alive; without a
    // face, *pFace is not touched.
    if (chosen) *pFace = FaceOf(*chosen, best);
    return 0;
}

KResult KLExtractorDetectFaces(HKObject hExtractor, HKObject hImage, KInt32 *pFaceCount, KLFace **pArFaces) {
    KErrorClear();
    if (KResult r = CheckCommon(hExtractor, hImage)) return r;
    if (!pFaceCount) return KSetArgNull(L"pFaceCount");
    if (!pArFaces) return KSetArgNull(L"pArFaces");
    const KLExtractor &e = FaceExtractorOf(hExtractor);
    DetectionList detections;
    if (KResult r = detections.Init(); r < 0) return FacePassOn(r);
    // Passes false whatever FavorLargestFace says; here that setting only selects the sort key
    // below.
    if (KResult r = FaceDetect(reinterpret_cast<const KImage *>(hImage), &e.Face, false, &detections.List); r < 0)
        return FacePassOn(r);
    const KInt32 n = detections.List.Count;
    if (n <= 0) {
        *pFaceCount = 0;
        *pArFaces = nullptr;
        return 0;
    }
    FaceBlock<KLFace> faces;
    FaceBlock<double> keys;
    if (KResult r = faces.Allocate(KUInt64(n), false); r < 0) return r;
    if (KResult r = keys.Allocate(KUInt64(n), false); r < 0) return r;
    const double threshold = e.Face.ConfidenceThreshold;
    KInt32 k = 0;
    for (KInt32 i = 0; i < n; ++i) {
        const FaceDetection &d = detections.Items()[i];
        const double c = ConfidenceOf(d);
        if (!(c > threshold)) continue;
        faces[k] = FaceOf(d, c);
        // Smaller keys come first. Widths 200 and 50 give 2147483447 and 2147483597, so the wider
        // face leads; confidences 90 and 70 give 10 and 30, so the surer one leads.
        keys[k] = e.Face.FavorLargestFace ? double(INT_MAX) - double(d.Width) : 100.0 - c;
        ++k;
    }
    // Ascending keys: the last position takes the first of the greatest keys.
    for (KInt32 last = k - 1; last >= 1; --last) {
        // Faces and keys are swapped together to stay paired. Keys 10, 30, 20 become 10, 20, 30 in
        // the first pass. The order is not stable: two faces with equal keys change places.
        KInt32 at = 0;
        for (KInt32 i = 1; i <= last; ++i)
            if (keys[i] > keys[at]) at = i;
        const KLFace face = faces[at];
        faces[at] = faces[last];
        faces[last] = face;
        const double key = keys[at];
        keys[at] = keys[last];
        keys[last] = key;
    }
    *pFaceCount = k;
    *pArFaces = k > 0 ? faces.Release() : nullptr;
    return 0;
}

}  // extern "C"
