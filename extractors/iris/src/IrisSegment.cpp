// Eye segmentation: the boundary search and the segmentation driver
// (KEExtractorSegment); see IrisSegment.hpp.
#include "IrisSegment.hpp"

#include "IrisCircleSearch.hpp"
#include "IrisContour.hpp"
#include "IrisEdgeMap.hpp"
#include "IrisEngine.hpp"
#include "IrisFit.hpp"
#include "IrisImageHolder.hpp"
#include "internal/KCheck.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>

using namespace Vantor::Internal;

namespace Vantor::Internal::Iris {

namespace {

// Values are kept within +-2^20 pixels before they become integers (a
// radius from an odd PibLeavePercent, a point of a wild contour), so that
// no conversion or later scaling overflows; not-a-number counts as 0.
constexpr double kCoordinateLimit = 1048576.0;
double Bounded(double v) {
    // The test has to come before the clamp: comparisons with a not-a-number are false, so
    // std::clamp would hand it back unchanged and the later conversion to int would be undefined.
    // Infinities need no test, as the clamp turns them into the limit.
    if (std::isnan(v)) return 0.0;
    return std::clamp(v, -kCoordinateLimit, kCoordinateLimit);
}

// Rounding of radius and centre estimates (non-negative by construction):
// add 0.5 and truncate toward zero.
int RoundEstimate(double v) { return int(Bounded(v) + 0.5); }

// Rounding of point coordinates: half away from zero.
KInt32 RoundPoint(double v) {
    v = Bounded(v);
    // Truncation drops the fraction after half a unit is added away from zero: 2.5 becomes 3.0 and
    // gives 3, -2.5 becomes -3.0 and gives -3, -2.4 becomes -2.9 and gives -2.
    return KInt32(v < 0.0 ? v - 0.5 : v + 0.5);
}

}  // namespace

// Works in two passes: the first marks and widens the bright pixels in a buffer of its own, the
// second bridges the marked runs. Grey values are read from image and written to work, so a filled
// run cannot influence a later one. Pixels outside the filled runs are not written, so work must
// already hold the picture, as the clone made in IrisSegment does.
KResult IrisFillReflections(HKObject image, HKObject work) {
    IrisPixels source, target;
    if (KResult r = IrisGetPixels(image, &source); K_FAILED(r)) return r;
    if (KResult r = IrisGetPixels(work, &target); K_FAILED(r)) return r;
    if (target.Width < source.Width || target.Height < source.Height) return IrisRecordCode(KE_Argument);
    const KUInt32 w = source.Width, h = source.Height;
    IrisBuffer<KByte> marks;
    // The marks are packed without padding: row y starts at y * w, whatever the strides of the two
    // images are.
    if (KResult r = marks.Allocate(std::size_t(w) * h); K_FAILED(r)) return r;
    for (KUInt32 y = 0; y < h; ++y) {
        const KByte *row = source.Row(y);
        KByte *out = marks.Get() + std::size_t(y) * w;
        for (KUInt32 x = 0; x < w; ++x) out[x] = row[x] > 220 ? 255 : 0;
    }
    if (KResult r = IrisDilate(w, h, marks.Get(), 3); K_FAILED(r)) return IrisPassOn(r);
    for (KUInt32 y = 0; y < h; ++y) {
        const KByte *row = source.Row(y);
        const KByte *marked = marks.Get() + std::size_t(y) * w;
        KByte *out = target.Row(y);
        bool inRun = false;
        KUInt32 anchor = 0;
        // Starting at column 1 guarantees a pixel at x - 1 to serve as anchor. Writing the bound
        // as x + 1 < w keeps a width of 0 from wrapping around in unsigned arithmetic, as w - 1
        // would.
        for (KUInt32 x = 1; x + 1 < w; ++x) {
            if (!inRun && marked[x]) {
                inRun = true;
                anchor = x - 1;
            } else if (inRun && !marked[x]) {
                inRun = false;
                // With the anchor at column 10, a run whose first unmarked pixel is column 41 is
                // filled (41 < 42), and one ending at column 42 is not. Either way the run is
                // closed, so the next marked pixel sets a new anchor.
                if (x < anchor + 32) {
                    const double L = row[anchor], R = row[x];
                    // The run has at least one marked pixel, so x - anchor is at least 2 and the
                    // division is defined. Example: anchor 10 with grey 100 and x = 14 with grey
                    // 120 give t = 0.5 at column 12, hence 110. At the anchor itself t is 0 and
                    // its own value is written.
                    for (KUInt32 i = anchor; i < x; ++i) {
                        const float t = float(i - anchor) / float(x - anchor);
                        out[i] = KByte(int(double(t) * R + (1.0 - double(t)) * L + 0.5));
                    }
                }
            }
        }
    }
    return 0;
}

namespace {

// Stretches the grey values to 0..255 (a flat image becomes all 0).
void StretchContrast(const IrisPixels &work) {
    // The limits start reversed so that the first pixel replaces both. An image without pixels
    // leaves hi below lo and takes the zero scale below.
    KByte lo = 255, hi = 0;
    for (KUInt32 y = 0; y < work.Height; ++y) {
        const KByte *row = work.Row(y);
        for (KUInt32 x = 0; x < work.Width; ++x) {
            lo = std::min(lo, row[x]);
            hi = std::max(hi, row[x]);
        }
    }
    const double scale = hi > lo ? 255.0 / double(hi - lo) : 0.0;
    for (KUInt32 y = 0; y < work.Height; ++y) {
        KByte *row = work.Row(y);
        // Example: with lo = 50 and hi = 152 the scale is 2.5, so a pixel of 101 becomes 127.5 and
        // is rounded to 128. No value can leave the byte range, because lo maps to 0 and hi to
        // 255.
        for (KUInt32 x = 0; x < work.Width; ++x) row[x] = KByte(int(double(row[x] - lo) * scale + 0.5));
    }
}

// A circle refined from the edges nearest to it along `angles` rays: the
// mean of the valid boundary points and their mean distance from it.
struct Refined {
    bool Found = false;
    int CenterX = 0, CenterY = 0, Radius = 0;
};

// Samples `edges` about (cx, cy) at radii r0..r1 and takes, per ray, the
// boundary nearest to the middle radius. Valid points inside the image are
// set to `markValue` in `marks` when it is given.
KResult RefineFromEdges(HKObject edges, int cx, int cy, int r0, int r1, int angles, HKObject marks,
                        KByte markValue, Refined *refined) {
    *refined = Refined();
    // Both end radii are included: 0..80 gives 81 rows. An empty range is no error; it leaves
    // Found false.
    const int rows = r1 - r0 + 1;
    if (rows < 1) return 0;
    IrisBuffer<KByte> polar;
    IrisBuffer<double> xs, ys;
    IrisBuffer<KInt32> valid;
    KResult result = polar.AllocateZeroed(std::size_t(rows) * angles);
    if (K_SUCCEEDED(result)) result = xs.Allocate(std::size_t(angles));
    if (K_SUCCEEDED(result)) result = ys.Allocate(std::size_t(angles));
    if (K_SUCCEEDED(result)) result = valid.Allocate(std::size_t(angles));
    if (K_FAILED(result)) return result;
    result = IrisSamplePolar(polar.Get(), angles, rows, edges, cx, cy, r0, r1);
    int found = 0;
    if (K_SUCCEEDED(result))
        result = IrisPolarBoundaryRuns(polar.Get(), angles, rows, xs.Get(), ys.Get(), valid.Get(), r0, &found);
    if (K_FAILED(result)) return IrisPassOn(IrisRecordCode(result));

    IrisPixels markPixels;
    if (marks) {
        if (KResult r = IrisGetPixels(marks, &markPixels); K_FAILED(r)) return r;
    }
    double sumX = 0.0, sumY = 0.0;
    int n = 0;
    for (int i = 0; i < angles; ++i) {
        if (!valid[std::size_t(i)]) continue;
        // The boundary points come relative to (cx, cy). They are stored back as image coordinates
        // because the second loop measures them against a different centre.
        const double x = xs[std::size_t(i)] + cx, y = ys[std::size_t(i)] + cy;
        xs[std::size_t(i)] = x;
        ys[std::size_t(i)] = y;
        sumX += x;
        sumY += y;
        ++n;
        if (marks) {
            const KInt32 px = RoundPoint(x), py = RoundPoint(y);
            // The signs are tested before the casts, since a negative coordinate would turn into a
            // huge unsigned one. A point outside the image is merely not marked; it still counts
            // in the means.
            if (px >= 0 && py >= 0 && KUInt32(px) < markPixels.Width && KUInt32(py) < markPixels.Height)
                markPixels.At(KUInt32(px), KUInt32(py)) = markValue;
        }
    }
    if (n == 0) return 0;
    const int ncx = RoundEstimate(sumX / n), ncy = RoundEstimate(sumY / n);
    // The radius needs a second pass: it is the mean distance from the new, already rounded
    // centre, which is known only once all valid points are summed. A mean of (100.4, 80.6), for
    // example, measures distances from (100, 81).
    double sumR = 0.0;
    for (int i = 0; i < angles; ++i) {
        if (!valid[std::size_t(i)]) continue;
        const double dx = xs[std::size_t(i)] - ncx, dy = ys[std::size_t(i)] - ncy;
        sumR += std::sqrt(dx * dx + dy * dy);
    }
    refined->Found = true;
    refined->CenterX = ncx;
    refined->CenterY = ncy;
    refined->Radius = RoundEstimate(sumR / n);
    return 0;
}

// Centre (100, 81) with radius 30 gives the corner (70, 51) and a side of 60. The side is even, so
// X + Width / 2 returns exactly the centre, which KESegmentWith relies on.
void SetBox(KEBoundaryBox &box, const Refined &circle) {
    box.Found = KTrue;
    box.X = circle.CenterX - circle.Radius;
    box.Y = circle.CenterY - circle.Radius;
    box.Width = box.Height = 2 * circle.Radius;
}

// The angle of boundary point k: 2 pi k / 32 computed in double, then single.
float PointAngle(int k) { return float(2.0 * k * 3.14159265358979323846 * 0.03125); }

}  // namespace

KResult IrisSegment(HKObject image, HKObject, KERecord *record, const KEExtractorSegmentParams &params) {
    // Cleared before anything can fail, so that neither an error nor an early return leaves flags
    // from an earlier segmentation in the record.
    record->PupilBox.Found = KFalse;
    record->IrisBox.Found = KFalse;

    IrisImageHolder work;
    if (KResult r = work.Clone(image); K_FAILED(r)) return r;
    IrisPixels pixels;
    if (KResult r = IrisGetPixels(work.Get(), &pixels); K_FAILED(r)) return r;
    const KUInt32 w = pixels.Width, h = pixels.Height;
    std::size_t count;
    if (!IrisMapCount(w, h, &count)) return IrisPassOn(IrisRecordCode(KE_Overflow));

    if (KResult r = IrisFillReflections(image, work.Get()); K_FAILED(r)) return r;
    StretchContrast(pixels);
    // This copy must be taken after the stretch and before the edge chain, which replaces the grey
    // values in work by edges. The circle searches need both pictures.
    IrisImageHolder intensity;
    if (KResult r = intensity.Clone(work.Get()); K_FAILED(r)) return r;

    // The edge map E (in the working copy) and the gradient maps.
    IrisBuffer<float> smoothed, direction, gx, rawAngle;
    KResult result = smoothed.AllocateZeroed(count);
    if (K_SUCCEEDED(result)) result = direction.Allocate(count);
    if (K_SUCCEEDED(result)) result = gx.Allocate(count);
    if (K_SUCCEEDED(result)) result = rawAngle.Allocate(count);
    // Gradient (sigma 5), gamma 1.2, suppression one 1.3 pixels away,
    // hysteresis between 0.12 and 0.15.
    if (K_SUCCEEDED(result))
        result = IrisEdgeChain(work.Get(), 5.0f, 1.2f, 1.3f, 0.12f, 0.15f, smoothed.Get(), direction.Get(), gx.Get(),
                               rawAngle.Get());
    if (K_FAILED(result)) return result;
    // A plain handle to the image that work owns; cloning into or resetting work would leave it
    // dangling.
    HKObject E = work.Get();
    IrisImageHolder irisEdges;  // E2
    // Copied before the pupil stage, which erases edges of E outside its ring; the iris search
    // still needs those edges.
    if (KResult r = irisEdges.Clone(E); K_FAILED(r)) return r;

    // The pupil: a first search, optionally a precise one in a ring about it.
    int hintX = params.Circle2, hintY = params.Circle1, hintDistance = params.Circle0;
    if (params.Deinterlace) {
        // Only positive hints are halved (320 becomes 160); zero and negative values reach the
        // search unchanged.
        if (hintX > 0) hintX >>= 1;
        if (hintY > 0) hintY >>= 1;
        if (hintDistance > 0) hintDistance >>= 1;
    }
    IrisCircle circle;
    result = IrisFindCircle(&circle, intensity.Get(), E, rawAngle.Get(), direction.Get(), params.InnerBoundaryFrom,
                            params.InnerBoundaryTo, KFalse, hintX, hintY, hintDistance, KFalse);
    if (K_FAILED(result)) return result;
    // A radius of -1 means that no circle was found. The function then ends with code 0, and the
    // box flags tell the caller how far it came.
    if (circle.Radius == -1) return 0;
    if (params.PreciseInnerBoundary) {
        const float p = params.PibLeavePercent;
        const int r = circle.Radius;
        // PibLeavePercent has no range: the ring stays within the image's size.
        const int largest = int(std::max(pixels.Width, pixels.Height));
        // A radius of 40 with a PibLeavePercent of 0.2 gives the ring 32..48. A value above 1
        // makes the lower bound negative, which the clamp raises to 0.
        const int a = std::clamp(RoundEstimate(double((1.0f - p) * float(r))), 0, largest);
        const int b = std::clamp(RoundEstimate(double((1.0f + p) * float(r))), 0, largest);
        result = IrisFillOutsideAnnulus(E, circle.CenterX, circle.CenterY, a, b, 0);
        if (K_SUCCEEDED(result)) result = IrisPruneEdgesByDirection(E, direction.Get(), circle.CenterX, circle.CenterY, 30.0);
        IrisCircle precise = circle;
        if (K_SUCCEEDED(result))
            result = IrisFindCircle(&precise, intensity.Get(), E, rawAngle.Get(), direction.Get(), a, b, KTrue,
                                    circle.CenterX, circle.CenterY, r / 2, KTrue);
        if (K_FAILED(result)) return result;
        // The first circle is no fallback: if the precise search finds nothing, the pupil counts
        // as not found.
        if (precise.Radius == -1) return 0;
        circle = precise;
    }
    Refined pupil;
    // The range 0 to twice the radius puts the circle just found at the middle, so each ray picks
    // the edge nearest to it. The points taken are also written into the iris edge map as 128.
    result = RefineFromEdges(E, circle.CenterX, circle.CenterY, 0, 2 * circle.Radius, 180, irisEdges.Get(), 128,
                             &pupil);
    if (K_FAILED(result)) return result;
    if (!pupil.Found) return 0;
    SetBox(record->PupilBox, pupil);

    // The iris: edges kept in a ring about the pupil, then two searches.
    HKObject E2 = irisEdges.Get();
    // From here on the refined pupil is the reference, not the searched circle. With a pupil
    // radius of 40 and an OuterBoundaryTo of 140, the ring is 48..154.
    result = IrisFillOutsideAnnulus(E2, pupil.CenterX, pupil.CenterY, RoundEstimate(1.2 * pupil.Radius),
                                    RoundEstimate(1.1 * params.OuterBoundaryTo), 0);
    if (K_SUCCEEDED(result))
        result = IrisPruneEdgesByDirection(E2, direction.Get(), pupil.CenterX, pupil.CenterY, 30.0);
    if (K_SUCCEEDED(result)) result = IrisPruneEdgesBySide(E2, gx.Get(), pupil.CenterX);
    if (K_FAILED(result)) return result;

    IrisImageHolder ring;  // E3
    if (KResult r = ring.Clone(E2); K_FAILED(r)) return r;
    // The iris radius is searched from at least one and a half pupil radii: a pupil of 40 raises
    // an OuterBoundaryFrom of 50 to 60.
    const int lo = std::max(params.OuterBoundaryFrom, RoundEstimate(1.5 * pupil.Radius));
    IrisCircle first;
    result = IrisFindCircle(&first, intensity.Get(), ring.Get(), rawAngle.Get(), direction.Get(), lo,
                            params.OuterBoundaryTo, KTrue, pupil.CenterX, pupil.CenterY, pupil.Radius >> 1, KTrue);
    if (K_FAILED(result)) return result;
    if (first.Radius == -1) return 0;

    // The second pass starts again from the full set in E2, which the first pass left alone by
    // working on a copy. Clone frees the image held before, so the handle has to be fetched anew
    // through ring.Get().
    if (KResult r = ring.Clone(E2); K_FAILED(r)) return r;
    // A first radius of 100 narrows the second search to 75..125. Its centre hint is still the
    // pupil's, but with half the distance: for a pupil radius of 40 it drops from 20 to 10.
    const int a = RoundEstimate(0.75 * first.Radius), b = RoundEstimate(1.25 * first.Radius);
    result = IrisFillOutsideAnnulus(ring.Get(), first.CenterX, first.CenterY, a, b, 0);
    IrisCircle second = first;
    if (K_SUCCEEDED(result))
        result = IrisFindCircle(&second, intensity.Get(), ring.Get(), rawAngle.Get(), direction.Get(), a, b, KTrue,
                                pupil.CenterX, pupil.CenterY, pupil.Radius >> 2, KTrue);
    if (K_FAILED(result)) return result;
    if (second.Radius == -1) return 0;

    const int R = second.Radius;
    Refined iris;
    // Using the same integer half on both sides keeps R exactly in the middle for odd values too:
    // 101 gives 51..151.
    result = RefineFromEdges(ring.Get(), second.CenterX, second.CenterY, R - R / 2, R + R / 2, 360, nullptr, 0, &iris);
    if (K_FAILED(result)) return result;
    // PupilBox keeps its found flag on this path, so a caller has to test both boxes.
    if (!iris.Found) return 0;
    SetBox(record->IrisBox, iris);
    return 0;
}

// Runs the boundary search, turns its result into boundary points, from the circles or from fitted
// contours, and then judges the two radii. Finding nothing and being rejected both return 0; only
// the flags in segmentation tell them apart from success.
KResult KESegmentWith(const KEExtractorSegmentParams &params, HKObject hImage, HKObject hImageMask,
                      KERecord *record, KEyeSegmentation *segmentation) {
    std::memset(segmentation, 0, sizeof *segmentation);
    if (KResult r = IrisSegment(hImage, hImageMask, record, params); K_FAILED(r)) return r;
    if (!record->PupilBox.Found || !record->IrisBox.Found) return 0;
    // Provisional: a contour fit without result or the acceptance test at the end takes these
    // flags back.
    segmentation->PupilFound = segmentation->IrisFound = KTrue;

    float rp = 0.0f, ri = 0.0f;
    bool plausible = true;
    if (!params.UseSnakes) {
        const KEBoundaryBox *boxes[2] = {&record->PupilBox, &record->IrisBox};
        KEPoint *points[2] = {segmentation->PupilPoints, segmentation->IrisPoints};
        float radii[2];
        for (int which = 0; which < 2; ++which) {
            const KEBoundaryBox &box = *boxes[which];
            const float r = float(box.Width) * 0.5f;
            const float cx = float(box.X) + r, cy = float(box.Y) + r;
            for (int k = 0; k < KE_BOUNDARY_POINT_COUNT; ++k) {
                const float theta = PointAngle(k);
                points[which][k].X = RoundPoint(std::cos(theta) * r + cx);
                // Image rows grow downwards, so the sine is negated to let the points run
                // counterclockwise as seen: k = 8, at 90 degrees, lies straight above the centre.
                points[which][k].Y = RoundPoint(-std::sin(theta) * r + cy);
            }
            radii[which] = r;
        }
        rp = radii[0];
        ri = radii[1];
        // The strip is unwrapped along rays from the pupil centre to the iris
        // circle: the centre must lie inside it.
        const KEBoundaryBox &p = record->PupilBox, &i = record->IrisBox;
        // Widened to 64 bits so that the squares below cannot overflow.
        const KInt64 dx = KInt64(i.X + i.Width / 2) - (p.X + p.Width / 2);
        const KInt64 dy = KInt64(i.Y + i.Height / 2) - (p.Y + p.Height / 2);
        const KInt64 Ro = (KInt64(i.Width) + i.Height) / 4;
        // A pupil centre exactly on the iris circle is refused here as well, while
        // IrisNormalizeByCircles returns KE_Argument only for one strictly outside.
        plausible = dx * dx + dy * dy < Ro * Ro;
    } else {
        if (KResult r = IrisFitContours(hImage, hImageMask, record, &record->Detection); K_FAILED(r)) return r;
        if (!record->DetectionFound) {
            // The fit can succeed as a call and still find no contours. The boxes from the circle
            // search are then withdrawn too, and rp and ri stay 0, which the acceptance test
            // rejects.
            segmentation->PupilFound = segmentation->IrisFound = KFalse;
            record->PupilBox.Found = record->IrisBox.Found = KFalse;
        } else {
            const IrisDetection &d = record->Detection;
            float sumInner = 0.0f, sumOuter = 0.0f;
            for (int k = 0; k < KE_BOUNDARY_POINT_COUNT; ++k) {
                const float theta = PointAngle(k);
                const float c = std::cos(theta), s = std::sin(theta);
                for (int which = 0; which < 2; ++which) {
                    const float r = IrisContourRadius(which == 0 ? &d.Inner : &d.Outer, theta);
                    float dx = r * c, dy = -r * s;
                    // The contour radius belongs to the unstretched shape, so the offset is
                    // stretched before the centre is added. The sums take the radius as it was
                    // before the stretch.
                    IrisStretchPoint(dx, dy, d.StretchAngle, d.StretchAmount);
                    KEPoint &point = (which == 0 ? segmentation->PupilPoints : segmentation->IrisPoints)[k];
                    point.X = RoundPoint(d.CenterX + dx);
                    point.Y = RoundPoint(d.CenterY + dy);
                    (which == 0 ? sumInner : sumOuter) += r;
                }
            }
            // The factor is 1/32, the mean over the boundary points; it and PointAngle both depend
            // on there being 32 of them.
            rp = sumInner * 0.03125f;
            ri = sumOuter * 0.03125f;
        }
    }

    // Acceptance: an iris clearly larger than the pupil, a pupil not far
    // below the smallest radius searched.
    const float ratio = ri / rp;
    // The check on rp is needed beside the ratio: 0 / 0 is not a number and would pass the
    // comparison with 1.05. Example: radii 40 and 41 give 1.025 and are rejected, 40 and 44 pass;
    // an InnerBoundaryFrom of 40 rejects pupil radii below 24. The boxes in the record keep their
    // flags.
    if (!std::isfinite(rp) || !std::isfinite(ri) || !(rp > 0.0f) || double(ratio) < 1.05 ||
        0.6f * float(params.InnerBoundaryFrom) > rp || !plausible)
        segmentation->PupilFound = segmentation->IrisFound = KFalse;
    return 0;
}

}  // namespace Vantor::Internal::Iris

using namespace Vantor::Internal::Iris;

// Checks its arguments in order and returns the first failure, before anything is written to the
// record or to pSegmentation.
extern "C" KResult KEExtractorSegment(HKObject hExtractor, HKObject hImage, HKObject hImageMask, HKObject hRecord,
                                      KEyeSegmentation *pSegmentation) {
    KErrorClear();
    if (KResult r = KCheckHandle(hExtractor, KEExtractorTypeOf(), L"hExtractor")) return r;
    if (KResult r = KECheckImage(hImage, L"hImage")) return r;
    if (KResult r = KCheckHandle(hRecord, KERecordTypeOf(), L"hRecord")) return r;
    if (!pSegmentation) return KSetArgNull(L"pDetails");
    // The cast relies on the handle check above having confirmed the type; the same holds for the
    // record below.
    const auto *extractor = reinterpret_cast<const KEExtractor *>(hExtractor);
    return KESegmentWith(extractor->Segment, hImage, hImageMask, reinterpret_cast<KERecord *>(hRecord),
                         pSegmentation);
}
