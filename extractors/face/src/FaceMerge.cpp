// Merging of detections by size or by angle, and removal of the weaker of
// strongly overlapping faces.
#include "FaceMerge.hpp"

#include "FaceCommon.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace Vantor::Internal {

namespace {

// Groups detections that resemble each other, replaces each group by one averaged entry, and thins
// out overlapping entries by confidence. Pairwise tests on size, position and roll decide which
// groups join, and joining repeats until nothing changes. The averages are appended to the output
// list; a merge by angle then runs the removal on that list, which compacts it in place. Both
// steps compare pairs, so they refuse lists above a fixed count.
constexpr double kPi = 3.14159265358979323846;

KInt64 Overlap(const FaceDetection &a, const FaceDetection &b) {
    const KInt64 ox = std::min(KInt64(a.X) + a.Width, KInt64(b.X) + b.Width) - std::max(a.X, b.X);
    const KInt64 oy = std::min(KInt64(a.Y) + a.Height, KInt64(b.Y) + b.Height) - std::max(a.Y, b.Y);
    // Without this test two negative extents, as for boxes apart in both directions, would
    // multiply to a positive area.
    if (ox < 0 || oy < 0) return 0;
    return ox * oy;
}

int AngleDifference(const FaceDetection &a, const FaceDetection &b) {
    int d = std::abs(int(a.Roll) - int(b.Roll));
    // Takes the short way round the circle: rolls of 170 and -170 differ by 340, which becomes 20.
    if (d > 180) d = 360 - d;
    return d;
}

bool Conflicting(const FaceDetection &a, const FaceDetection &b) {
    const double area = double(Overlap(a, b));
    const double ra = area / (double(a.Width) * double(a.Height));
    const double rb = area / (double(b.Width) * double(b.Height));
    // The larger ratio belongs to the smaller box, so a 50 x 50 box inside a 100 x 100 one
    // conflicts (1.0) although it covers just 0.25 of the other.
    return std::max(ra, rb) >= 0.45;
}

KResult CheckCount(KInt32 count, const wchar_t *name) {
    if (count > kFaceMergeMaxDetections)
        return KSetArgError(KE_ArgumentOutOfRange, name, L" is greater than the merge limit");
    return 0;
}

}  // namespace

// Compares widths and top left corners; heights play no part. Widths 100 and 80 give ratio 0.8 and
// r = 33, so X values 33 apart still match and 34 do not.
int FaceDetectionsSimilarSize(const FaceDetection &a, const FaceDetection &b) {
    const double wa = a.Width, wb = b.Width;
    const double ratio = std::min(wa / wb, wb / wa);
    if (ratio < 0.6699999999999999) return 0;
    const KInt64 r = std::llround(0.33 * std::max(wa, wb));
    return std::llabs(KInt64(a.X) - b.X) <= r && std::llabs(KInt64(a.Y) - b.Y) <= r ? 1 : 0;
}

int FaceDetectionsSimilarAngle(const FaceDetection &a, const FaceDetection &b) {
    if (AngleDifference(a, b) > 45) return 0;
    return FaceDetectionsSimilarSize(a, b);
}

KInt32 FaceRectOverlap(const FaceDetection &a, const FaceDetection &b) {
    const KInt64 area = Overlap(a, b);
    // Clamps rather than wraps: 65536 x 65536 would not fit the 32-bit result.
    return area > INT32_MAX ? INT32_MAX : static_cast<KInt32>(area);
}

int FaceDetectionsConflict(const FaceDetection &a, const FaceDetection &b) {
    if (!Conflicting(a, b)) return 0;
    return AngleDifference(a, b) <= 45 ? 1 : -1;
}

KResult FaceMergeDetections(const KList *pDetections, KList *merged, bool byAngle) {
    if (!pDetections) return KSetArgNull(L"pDetections");
    if (!merged) return KSetArgNull(L"merged");
    const KInt32 n = pDetections->Count > 0 ? pDetections->Count : 0;
    if (KResult r = CheckCount(n, L"pDetections count"); r < 0) return r;
    const FaceDetection *d = K_LIST_ITEMS(*pDetections, const FaceDetection);
    // Groups as linked member lists: group g starts with entry g alone;
    // joining appends h's members, in their order, after g's.
    FaceBlock<KInt32> size, head, tail, next;
    for (FaceBlock<KInt32> *table : {&size, &head, &tail, &next})
        if (KResult r = table->Allocate(KUInt64(n), false); r < 0) return r;
    for (KInt32 g = 0; g < n; ++g) size[g] = 1, head[g] = g, tail[g] = g, next[g] = -1;
    auto similar = [&](KInt32 i, KInt32 j) {
        return byAngle ? FaceDetectionsSimilarAngle(d[i], d[j]) : FaceDetectionsSimilarSize(d[i], d[j]);
    };
    // One similar pair is enough to link two groups. With width 100, boxes at X = 0, 30 and 60
    // form one group although the outer two are too far apart to match directly.
    auto groupsSimilar = [&](KInt32 g, KInt32 h) {
        for (KInt32 i = head[g]; i >= 0; i = next[i])
            for (KInt32 j = head[h]; j >= 0; j = next[j])
                if (similar(i, j)) return true;
        return false;
    };
    // A group that has grown may now match one it was compared with earlier, hence the repeated
    // passes. For X = 0, 60, 30 the first pass joins entries 0 and 2, and the second adds entry 1.
    for (bool joined = true; joined;) {
        joined = false;
        for (KInt32 g = 0; g < n; ++g) {
            if (size[g] == 0) continue;
            for (KInt32 h = g + 1; h < n; ++h) {
                if (size[h] == 0 || !groupsSimilar(g, h)) continue;
                // The old tail must be linked before it is replaced. Size 0 marks h as absorbed,
                // and since h is above g, a group keeps its lowest index.
                next[tail[g]] = head[h];
                tail[g] = tail[h];
                size[g] += size[h];
                size[h] = 0;
                joined = true;
            }
        }
    }
    for (KInt32 g = 0; g < n; ++g) {
        if (size[g] == 0) continue;
        // Fields not recomputed below come from the group's lowest entry.
        FaceDetection out = d[g];
        if (size[g] > 1) {
            KInt64 sx = 0, sy = 0, sw = 0, sh = 0, sm = 0;
            double c = 0, s = 0, t = 0;
            KUInt32 confidence = 0;
            for (KInt32 i = head[g]; i >= 0; i = next[i]) {
                const FaceDetection &e = d[i];
                double weight = 1.0;
                KInt64 m = 1;
                if (byAngle) {
                    // Confidence 46080 gives weight 1, 61440 gives 51 and 76800 gives 101; values
                    // outside are clamped to 1 and 101. m is the rounded integer form for the box
                    // sums, so sm is never 0.
                    weight = 1.0 + 100.0 * (double(e.Confidence) - 46080.0) / 30720.0;
                    if (weight < 1.0)
                        weight = 1.0, m = 1;
                    else if (weight > 101.0)
                        weight = 101.0, m = 101;
                    else
                        m = static_cast<KInt64>(weight + 0.5);
                }
                sx += m * e.X, sy += m * e.Y, sw += m * e.Width, sh += m * e.Height, sm += m;
                // Averages directions as vectors, because a plain mean of 170 and -170 would give
                // 0 instead of a half turn.
                const double theta = e.Roll * kPi / 180.0;
                c += weight * std::cos(theta);
                s += weight * std::sin(theta);
                t += weight;
                confidence = std::max(confidence, e.Confidence);
            }
            out.X = static_cast<KInt32>(sx / sm);
            out.Y = static_cast<KInt32>(sy / sm);
            out.Width = static_cast<KInt32>(sw / sm);
            out.Height = static_cast<KInt32>(sh / sm);
            out.Yaw = 0;
            out.Pitch = 0;
            out.Roll = static_cast<KInt16>(std::round(std::atan2(s / t, c / t) * 180.0 / kPi));
            out.Confidence = confidence;
        }
        if (KResult r = FaceAppendDetection(merged, out, L"(*merged).Count"); r < 0) return r;
    }
    // Removal covers the whole output list, so entries already in merged before this call can be
    // dropped too, and they count toward its limit.
    if (byAngle)
        if (KResult r = FaceDetectionsRemove(merged); r < 0) return FacePassOn(r);
    return 0;
}

KResult FaceDetectionsRemove(KList *pMerged) {
    if (!pMerged) return KSetArgNull(L"pMerged");
    const KInt32 n = pMerged->Count > 0 ? pMerged->Count : 0;
    if (KResult r = CheckCount(n, L"pMerged count"); r < 0) return r;
    FaceBlock<KByte> flags;
    if (KResult r = flags.Allocate(KUInt64(n), true); r < 0) return r;
    FaceDetection *e = K_LIST_ITEMS(*pMerged, FaceDetection);
    KInt32 conflicts = 0;
    // The result depends on order: an entry that loses stops comparing, but those it dropped
    // earlier stay dropped. If A (50) overlaps B (40) and then C (60), B goes first and A after
    // it, even when B and C do not overlap.
    for (KInt32 i = 0; i < n; ++i) {
        if (flags[i]) continue;
        for (KInt32 j = i + 1; j < n; ++j) {
            if (flags[j] || !Conflicting(e[i], e[j])) continue;
            // Ties are counted but flag neither entry, so the code below can run with nothing to
            // remove.
            ++conflicts;
            if (e[i].Confidence > e[j].Confidence) {
                flags[j] = 1;
            } else if (e[j].Confidence > e[i].Confidence) {
                flags[i] = 1;
                break;
            }
        }
    }
    if (conflicts == 0) return 0;
    KInt32 kept = 0;
    // kept never passes i, so survivors move forward without overwriting entries still to be read;
    // the surplus tail is then cut off.
    for (KInt32 i = 0; i < n; ++i)
        if (!flags[i]) e[kept++] = e[i];
    const KInt32 removed = n - kept;
    if (KResult r = KListRemoveRange(pMerged, sizeof(FaceDetection), kept, removed, L"i - j", L"j"); r < 0)
        return r;
    return 0;
}

}  // namespace Vantor::Internal
