// The default finger sub-record comparison: minutia similarities from the
// neighbourhoods inside type and direction windows, the optional local
// refinement over minutiae parts, mutual best pairs, the geometric
// consistency of every two pairs, the sub-record score and the alignment.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "KFEngine.hpp"

namespace Vantor::Internal {

namespace {

constexpr KUInt8 kUnknown = 255;

// Similarities are fixed-point values in which two minutiae whose
// neighbourhoods agree exactly in every slot, with equal curvatures and G
// values, reach kFullSimilarity, with four slots as with eight.
constexpr int64_t kFullSimilarity = 320;
constexpr int kSimilarityShift = 20;

KFMinutia *MinutiaeOf(const KFSubRecord *pSubRecord) { return K_LIST_ITEMS(pSubRecord->Minutiae, KFMinutia); }

// A run of probe positions [Begin, End) of one type group.
struct Run {
    int32_t Begin, End;
};

// The candidate windows of a gallery minutia with direction `angle` and
// type `type`: up to two runs per type group, groups in order 0 to 3.
int WindowsOf(const KFWorkingForm &form, int angle, int type, int rotation, bool sameTypeOnly, Run (&runs)[8]) {
    int n = 0;
    for (int t = 0; t < kTypeGroups; ++t) {
        if (sameTypeOnly && type != 0 && t != 0 && t != type) continue;
        const int32_t first = form.GroupFirst[t], end = form.GroupEnd[t];
        if (first == end) continue;
        if (rotation >= 128) {
            runs[n++] = {first, end};
            continue;
        }
        const int lo = (angle - rotation) & 255, hi = (angle + rotation + 1) & 255;
        const int32_t *index = form.DirectionIndex[t];
        if (lo < hi) {
            if (index[lo] < index[hi]) runs[n++] = {index[lo], index[hi]};
        } else {
            if (first < index[hi]) runs[n++] = {first, index[hi]};
            if (index[lo] < end) runs[n++] = {index[lo], end};
        }
    }
    return n;
}

int SlotCountOf(KInt32 ridgeCountsType) {
    switch (ridgeCountsType & ~4) {
        case kfrctEightNeighbors: return 8;
        case kfrctFourNeighbors: return 4;
        default: return 0;
    }
}

// The segment from one minutia to another through the distance-and-angle
// table: false when it is too long; else its table distance and direction.
bool Segment(const KFMinutia &from, const KFMinutia &to, const KUInt16 *table, int *pDistance, int *pDirection) {
    const int dx = static_cast<int>(to.X) - from.X, dy = static_cast<int>(to.Y) - from.Y;
    const int ax = std::abs(dx), ay = std::abs(dy);
    if (ax > 254 || ay > 254) return false;
    const KUInt16 entry = table[ay * 256 + ax];
    const int distance = entry >> 8;
    if (distance == 255) return false;
    *pDistance = distance;
    *pDirection = KFTableDirection(entry & 0xFF, dx, dy);
    return true;
}

struct NeighbourSums {
    int32_t D, A, Dt, At;
};

// The neighbour agreement of two minutiae over their lanes, without
// branches, so that the compiler turns each step into vector operations over
// the eight lanes. A lane counts when both slots hold a neighbour, the
// distances differ by less than dMax and the angle differences by less than
// aMax (circularly), the neighbour types do not contradict the minutia types,
// and known ridge counts agree (exactly for a type-matched slot, else within
// one). Lanes at or above `lanes` are left out.
inline NeighbourSums LaneSums(const KFMinutiaDescriptor &P, const KFMinutiaDescriptor &G, bool typesKnown,
                              bool sameType, int32_t dMax, int32_t aMax, int lanes) {
    int32_t sumD = 0, sumA = 0, sumDt = 0, sumAt = 0;
    // Masks: -1 for true, 0 for false.
    const int32_t known = typesKnown ? -1 : 0, differ = sameType ? 0 : -1, same = ~differ;
    for (int s = 0; s < kNeighborLanes; ++s) {
        const int32_t pd = P.Distances[s], gd = G.Distances[s];
        const int32_t dd = pd > gd ? pd - gd : gd - pd;
        int32_t da = P.AngleDifferences[s] - G.AngleDifferences[s];
        da = da < 0 ? -da : da;
        da = da > 128 ? 256 - da : da;
        const int32_t nbKnown = P.NeighborTypesKnown[s] & G.NeighborTypesKnown[s];
        const int32_t nbSame = P.NeighborTypes[s] == G.NeighborTypes[s] ? -1 : 0;
        const int32_t contradicts = nbKnown & known & differ & ~nbSame;
        const int32_t matched = nbKnown & same & nbSame;
        const int32_t rcKnown = P.RidgeCountsKnown[s] & G.RidgeCountsKnown[s];
        int32_t rc = P.RidgeCounts[s] - G.RidgeCounts[s];
        rc = rc < 0 ? -rc : rc;
        const int32_t allowed = matched ? 0 : 1;
        const int32_t rcFails = rcKnown & (rc > allowed ? -1 : 0);
        const int32_t present = (pd >= 0 && gd >= 0) ? -1 : 0;
        const int32_t close = (dd < dMax && da < aMax) ? -1 : 0;
        const int32_t used = s < lanes ? -1 : 0;
        const int32_t valid = present & close & used & ~contradicts & ~rcFails;
        const int32_t dv = valid & (dMax - dd), av = valid & (aMax - da);
        sumD += dv;
        sumA += av;
        sumDt += matched & dv;
        sumAt += matched & av;
    }
    return NeighbourSums{sumD, sumA, sumDt, sumAt};
}

// The tolerances of the branch-free pass, prepared once for a comparison.
struct LaneTolerances {
    int32_t DMax, AMax;
    int Lanes;
#if defined(__SSE2__)
    bool Sixteen;  // the 16-bit pass fits: dMax of at most 4096, 4 or 8 lanes
    // dMax and aMax in the lanes in use, 0 in the others: no lane passes a
    // tolerance of 0, so those lanes drop out without a mask of their own.
    __m128i DMaxLanes, AMaxLanes;
#endif
};

inline LaneTolerances LaneTolerancesOf(int32_t dMax, int32_t aMax, int lanes) {
    LaneTolerances t{};
    t.DMax = dMax, t.AMax = aMax, t.Lanes = lanes;
#if defined(__SSE2__)
    t.Sixteen = dMax <= 4096 && (lanes == 4 || lanes >= 8);
    const __m128i used = lanes >= 8 ? _mm_set1_epi16(-1) : _mm_set_epi16(0, 0, 0, 0, -1, -1, -1, -1);
    t.DMaxLanes = _mm_and_si128(used, _mm_set1_epi16(static_cast<int16_t>(t.Sixteen ? dMax : 0)));
    t.AMaxLanes = _mm_and_si128(used, _mm_set1_epi16(static_cast<int16_t>(t.Sixteen ? aMax : 0)));
#endif
    return t;
}

#if defined(__SSE2__)
// LaneSums on 16-bit lanes, one vector per field, for dMax of at most 4096
// (every lane value then fits 16 bits).
inline NeighbourSums LaneSums16(const KFMinutiaDescriptor &P, const KFMinutiaDescriptor &G, bool typesKnown,
                                bool sameType, const LaneTolerances &t) {
    auto load = [](const int16_t *lane) { return _mm_loadu_si128(reinterpret_cast<const __m128i *>(lane)); };
    auto absolute = [](__m128i x) { return _mm_max_epi16(x, _mm_sub_epi16(_mm_setzero_si128(), x)); };
    const __m128i ones = _mm_set1_epi16(-1);
    const __m128i pd = load(P.Distances), gd = load(G.Distances);
    const __m128i present = _mm_and_si128(_mm_cmpgt_epi16(pd, ones), _mm_cmpgt_epi16(gd, ones));
    const __m128i dd = absolute(_mm_sub_epi16(pd, gd));
    __m128i da = absolute(_mm_sub_epi16(load(P.AngleDifferences), load(G.AngleDifferences)));
    da = _mm_min_epi16(da, _mm_sub_epi16(_mm_set1_epi16(256), da));
    const __m128i dMaxV = t.DMaxLanes, aMaxV = t.AMaxLanes;
    const __m128i close = _mm_and_si128(_mm_cmpgt_epi16(dMaxV, dd), _mm_cmpgt_epi16(aMaxV, da));
    const __m128i nbKnown = _mm_and_si128(load(P.NeighborTypesKnown), load(G.NeighborTypesKnown));
    const __m128i nbSame = _mm_cmpeq_epi16(load(P.NeighborTypes), load(G.NeighborTypes));
    const __m128i known = typesKnown ? ones : _mm_setzero_si128();
    const __m128i same = sameType ? ones : _mm_setzero_si128();
    const __m128i contradicts = _mm_andnot_si128(same, _mm_andnot_si128(nbSame, _mm_and_si128(nbKnown, known)));
    const __m128i matched = _mm_and_si128(_mm_and_si128(nbKnown, same), nbSame);
    const __m128i rcKnown = _mm_and_si128(load(P.RidgeCountsKnown), load(G.RidgeCountsKnown));
    const __m128i rc = absolute(_mm_sub_epi16(load(P.RidgeCounts), load(G.RidgeCounts)));
    const __m128i allowed = _mm_andnot_si128(matched, _mm_set1_epi16(1));
    const __m128i rcFails = _mm_and_si128(rcKnown, _mm_cmpgt_epi16(rc, allowed));
    const __m128i valid = _mm_andnot_si128(_mm_or_si128(contradicts, rcFails), _mm_and_si128(present, close));
    const __m128i dv = _mm_and_si128(valid, _mm_sub_epi16(dMaxV, dd));
    const __m128i av = _mm_and_si128(valid, _mm_sub_epi16(aMaxV, da));
    // The four sums at once: lane pairs added by madd, then the four vectors
    // interleaved and added into one of D, A, Dt, At.
    const __m128i unit = _mm_set1_epi16(1);
    const __m128i d = _mm_madd_epi16(dv, unit), a = _mm_madd_epi16(av, unit);
    const __m128i dt = _mm_madd_epi16(_mm_and_si128(matched, dv), unit);
    const __m128i at = _mm_madd_epi16(_mm_and_si128(matched, av), unit);
    const __m128i plain = _mm_add_epi32(_mm_unpacklo_epi32(d, a), _mm_unpackhi_epi32(d, a));
    const __m128i typed = _mm_add_epi32(_mm_unpacklo_epi32(dt, at), _mm_unpackhi_epi32(dt, at));
    const __m128i sums = _mm_add_epi32(_mm_unpacklo_epi64(plain, typed), _mm_unpackhi_epi64(plain, typed));
    const int64_t low = _mm_cvtsi128_si64(sums), high = _mm_cvtsi128_si64(_mm_unpackhi_epi64(sums, sums));
    return NeighbourSums{static_cast<int32_t>(low), static_cast<int32_t>(low >> 32), static_cast<int32_t>(high),
                         static_cast<int32_t>(high >> 32)};
}
#endif

// The branch-free pass that fits the tolerances (dMax at most 65536).
inline NeighbourSums BranchFreeSums(const KFMinutiaDescriptor &P, const KFMinutiaDescriptor &G, bool typesKnown,
                                    bool sameType, const LaneTolerances &t) {
#if defined(__SSE2__)
    if (t.Sixteen) return LaneSums16(P, G, typesKnown, sameType, t);
#endif
    return LaneSums(P, G, typesKnown, sameType, t.DMax, t.AMax, t.Lanes);
}

}  // namespace

KFNeighbourAgreement KFNeighbourAgreementOf(const KFMinutiaDescriptor &P, const KFMinutiaDescriptor &G,
                                            bool typesKnown, bool sameType, int64_t dMax, int64_t aMax, int lanes,
                                            bool branchFree) {
    if (branchFree) {
        const NeighbourSums sums = BranchFreeSums(
            P, G, typesKnown, sameType,
            LaneTolerancesOf(static_cast<int32_t>(dMax), static_cast<int32_t>(aMax), lanes));
        return KFNeighbourAgreement{sums.D, sums.A, sums.Dt, sums.At};
    }
    KFNeighbourAgreement sums{0, 0, 0, 0};
    for (int s = 0; s < lanes && s < kNeighborLanes; ++s) {
        if (P.Distances[s] < 0 || G.Distances[s] < 0) continue;
        const int64_t dd = std::abs(P.Distances[s] - G.Distances[s]);
        if (dd >= dMax) continue;
        int64_t da = std::abs(P.AngleDifferences[s] - G.AngleDifferences[s]);
        if (da > 128) da = 256 - da;
        if (da >= aMax) continue;
        bool typeMatched = false;
        if (P.NeighborTypesKnown[s] && G.NeighborTypesKnown[s]) {
            const bool nbSame = P.NeighborTypes[s] == G.NeighborTypes[s];
            if (typesKnown && !sameType && !nbSame) continue;
            typeMatched = sameType && nbSame;
        }
        if (P.RidgeCountsKnown[s] && G.RidgeCountsKnown[s] &&
            std::abs(P.RidgeCounts[s] - G.RidgeCounts[s]) > (typeMatched ? 0 : 1))
            continue;
        sums.D += dMax - dd;
        sums.A += aMax - da;
        if (typeMatched) {
            sums.Dt += dMax - dd;
            sums.At += aMax - da;
        }
    }
    return sums;
}

KFPairConstants KFPairConstantsOf(const KFMatcherParams &params) {
    const int64_t maxAngleDiff = params.MaxAngleDiff, maxDistDiff = params.MaxDistDiff;
    return KFPairConstants{maxAngleDiff, maxDistDiff, KFAgreementStep(maxDistDiff), KFAgreementStep(maxAngleDiff)};
}

KFSimilarityWeights KFSimilarityWeightsOf(const KFMatcherParams &params, int slots) {
    const int64_t cMax = params.MinutiaCurvatureDiffMax, gMax = params.MinutiaGDiffMax;
    const int64_t dMax = static_cast<int64_t>(params.MaxNeighborDistDiff) + 1;
    const int64_t aMax = static_cast<int64_t>(params.MaxNeighborAngleDiff) + 1;
    // A slot that agrees exactly brings its share of the full similarity,
    // half through its distance and half through its direction; a slot whose
    // minutia and neighbour types match brings NeighborMinutiaTypeK / 1024
    // times as much.
    const int64_t slotUnit = (kFullSimilarity / (slots == 4 ? 4 : 8)) << kSimilarityShift;
    const int64_t typeUnit = static_cast<int64_t>(params.NeighborMinutiaTypeK) * slotUnit / 1024;
    const int64_t distanceSpan = cMax * dMax * gMax, angleSpan = cMax * aMax * gMax;
    return KFSimilarityWeights{(distanceSpan + slotUnit) / (2 * distanceSpan),
                               (distanceSpan + typeUnit) / (2 * distanceSpan),
                               (angleSpan + slotUnit) / (2 * angleSpan), (angleSpan + typeUnit) / (2 * angleSpan)};
}

// The consistency of every two pairs; with a matrix, each consistent couple
// adds its weight to the cells of its two pairs. Returns the support.
int64_t KFPairConsistency(const KFPair *pairs, int32_t count, const KFMinutia *probe, const KFMinutia *gallery,
                          const KFMatcherParams &params, int32_t *matrix, int32_t probeCount, int32_t *pCouples) {
    *pCouples = 0;
    if (count < 2) return 0;  // no couple
    return KFPairConsistency(pairs, count, probe, gallery, KFPairConstantsOf(params), KFGetDistanceAngleTable(),
                             matrix, probeCount, pCouples);
}

int64_t KFPairConsistency(const KFPair *pairs, int32_t count, const KFMinutia *probe, const KFMinutia *gallery,
                          const KFPairConstants &k, const KUInt16 *table, int32_t *matrix, int32_t probeCount,
                          int32_t *pCouples) {
    int64_t support = 0;
    int32_t couples = 0;
    for (int32_t i = 0; i < count; ++i) {
        const KFPair &first = pairs[i];
        const KFMinutia &p1 = probe[first.Probe], &g1 = gallery[first.Gallery];
        for (int32_t j = i + 1; j < count; ++j) {
            const KFPair &second = pairs[j];
            const KFMinutia &p2 = probe[second.Probe], &g2 = gallery[second.Gallery];
            int probeLength, probeDirection, galleryLength, galleryDirection;
            if (!Segment(p1, p2, table, &probeLength, &probeDirection) ||
                !Segment(g1, g2, table, &galleryLength, &galleryDirection))
                continue;
            const int64_t lengthDiff = std::abs(galleryLength - probeLength);
            if (lengthDiff > k.MaxDistDiff) continue;
            const int64_t weight =
                KFCoupleAgreement(k, lengthDiff, probeDirection, galleryDirection, p1, g1, p2, g2);
            if (weight == 0) continue;
            if (matrix) {
                int32_t &firstCell = matrix[static_cast<size_t>(first.Gallery) * probeCount + first.Probe];
                int32_t &secondCell = matrix[static_cast<size_t>(second.Gallery) * probeCount + second.Probe];
                firstCell = static_cast<int32_t>(static_cast<uint32_t>(firstCell) + static_cast<uint32_t>(weight));
                secondCell = static_cast<int32_t>(static_cast<uint32_t>(secondCell) + static_cast<uint32_t>(weight));
            }
            support += weight * (static_cast<int64_t>(first.Similarity) + second.Similarity);
            ++couples;
        }
    }
    *pCouples = couples;
    return support;
}

namespace {

struct Tables {
    int32_t Cos[256], Sin[256];
    Tables() {
        const double pi = 3.14159265358979323846;
        for (int k = 0; k < 256; ++k) {
            Cos[k] = static_cast<int32_t>(std::lround(16384.0 * std::cos(2.0 * pi * k / 256.0)));
            Sin[k] = static_cast<int32_t>(std::lround(16384.0 * std::sin(2.0 * pi * k / 256.0)));
        }
    }
};
const Tables &TablesOnce() {
    static const Tables tables;
    return tables;
}

}  // namespace

const int32_t *KFCosTable() { return TablesOnce().Cos; }
const int32_t *KFSinTable() { return TablesOnce().Sin; }

KInt32 KFSubRecordScore(int64_t support, int64_t mass, int32_t probeCount, int32_t galleryCount,
                        int32_t probeQuality, int32_t galleryQuality, const KFMatcherParams &params,
                        KInt32 probeStoredType, KInt32 galleryStoredType) {
    int64_t nP = probeCount, nG = galleryCount;
    const bool qualities = probeQuality != kUnknown && galleryQuality != kUnknown;
    if (qualities) {
        nP = (2 * nP * probeQuality + 255) / 510;
        nG = (2 * nG * galleryQuality + 255) / 510;
    }
    const double u = static_cast<double>(support);
    const double x = nP > 9 ? u * 100.0 / (static_cast<double>(nP) * nP) : u;
    const double y = nG > 9 ? u * 100.0 / (static_cast<double>(nG) * nG) : u;
    double raw = std::pow(x * y, 0.3) + 0.5;
    if (!(raw < 2147483647.0)) raw = 2147483647.0;
    int64_t s = static_cast<int64_t>(raw);
    if (params.UseEerGain) {
        double g = params.EerGainWeight * std::sqrt(static_cast<double>(mass));
        if (nP * nG >= 100) g = 100.0 * g / static_cast<double>(nP * nG);
        if (!(g < 2147483647.0)) g = 2147483647.0;
        s = (s + static_cast<int64_t>(g) + 1) / 2;
    }
    if (params.NormalizeScore) {
        const int64_t q = qualities ? 1000 : params.NoSubRecordQualitiesK;
        int64_t k = params.NoneRidgeCountsK;
        if (params.UseNeighborRidgeCounts && probeStoredType != 0 && galleryStoredType != 0)
            k = ((probeStoredType & ~4) == kfrctFourNeighbors || (galleryStoredType & ~4) == kfrctFourNeighbors)
                    ? params.FourNeighborsRidgeCountsK
                    : params.EightNeighborsRidgeCountsK;
        // Each factor is at most 2^31 and s at most 2^31: every product
        // below stays inside 64 bits.
        s = (s * q + 500) / 1000;
        s = (k * s + 500) / 1000;
        s = (s * params.K + 500) / 1000;
        if (s < 0) s = 0;
    }
    return s > INT32_MAX ? INT32_MAX : static_cast<KInt32>(s);
}

// The alignment of the mated minutiae from the final pairs.
void KFComputeAlignment(const KFPair *pairs, int32_t count, const KFMinutia *probe, const KFMinutia *gallery,
                        const int32_t *order, KFMatchingDetailsEntry &entry) {
    if (count == 0) {
        entry.MatedMinutiaCount = 0;
        return;
    }
    const int64_t a = count;
    int64_t sumX = 0, sumY = 0, sumCos = 0, sumSin = 0;
    const int32_t *cosTable = KFCosTable(), *sinTable = KFSinTable();
    for (int32_t i = 0; i < count; ++i) {
        const KFMinutia &p = probe[pairs[i].Probe], &g = gallery[pairs[i].Gallery];
        if (entry.MatedMinutiae) entry.MatedMinutiae[i] = KFMatedMinutiae{order[pairs[i].Probe], pairs[i].Gallery};
        sumX += g.X;
        sumY += g.Y;
        const int turn = (p.Angle - g.Angle) & 255;
        sumCos += cosTable[turn];
        sumSin += sinTable[turn];
    }
    entry.MatedMinutiaCount = count;
    const int64_t centerX = (a + 2 * sumX) / (2 * a), centerY = (a + 2 * sumY) / (2 * a);
    entry.CenterX = static_cast<KInt32>(centerX);
    entry.CenterY = static_cast<KInt32>(centerY);
    int64_t c = std::llabs(sumCos), s = std::llabs(sumSin);
    const int64_t m = std::max(c, s);
    if (m > 255) {
        c = (m + 510 * c) / (2 * m);
        s = (m + 510 * s) / (2 * m);
    }
    const int t = KFGetDistanceAngleTable()[s * 256 + c] & 0xFF;
    entry.Rotation = static_cast<KUInt8>(KFTableDirection(t, sumCos, sumSin));
    const int64_t rc = cosTable[entry.Rotation], rs = sinTable[entry.Rotation];
    int64_t ex = 0, ey = 0;
    for (int32_t i = 0; i < count; ++i) {
        const KFMinutia &p = probe[pairs[i].Probe], &g = gallery[pairs[i].Gallery];
        const int64_t gx = g.X - centerX, gy = g.Y - centerY;
        ex += p.X - centerX - ((rc * gx - rs * gy + 8192) >> 14);
        ey += p.Y - centerY - ((rs * gx + rc * gy + 8192) >> 14);
    }
    entry.TranslationX = static_cast<KInt32>(ex >= 0 ? (2 * ex + a) / (2 * a) : (2 * ex - a) / (2 * a));
    entry.TranslationY = static_cast<KInt32>(ey >= 0 ? (2 * ey + a) / (2 * a) : (2 * ey - a) / (2 * a));
}

namespace {

// One default comparison: the probe's working form and minutiae (working
// order), the gallery's minutiae (stored order), the settings, and the type
// and direction windows that every pass walks. Matrices are gallery-major:
// the cell of gallery minutia g and probe minutia p is g x ProbeCount + p.
struct DefaultComparison {
    const KFWorkingForm &Form;
    const KFMinutia *Probe;
    const KFMinutia *Gallery;
    int32_t ProbeCount;
    int32_t GalleryCount;
    const KFMatcherParams &Params;
    int RotationLimit;
    bool SameTypeOnly;

    // The runs of probe positions compared with gallery minutia g.
    int Windows(int32_t g, Run (&runs)[8]) const {
        return WindowsOf(Form, Gallery[g].Angle, Gallery[g].Type, RotationLimit, SameTypeOnly, runs);
    }
    int32_t *Row(int32_t *matrix, int32_t g) const { return matrix + static_cast<size_t>(g) * ProbeCount; }
    const int32_t *Row(const int32_t *matrix, int32_t g) const {
        return matrix + static_cast<size_t>(g) * ProbeCount;
    }
    // Sets every cell inside the windows to 0.
    void ClearWindows(int32_t *matrix) const {
        for (int32_t g = 0; g < GalleryCount; ++g) {
            Run runs[8];
            const int count = Windows(g, runs);
            int32_t *row = Row(matrix, g);
            for (int r = 0; r < count; ++r) std::fill(row + runs[r].Begin, row + runs[r].End, 0);
        }
    }
};

// The similarity of every gallery minutia with every probe minutia in its
// windows, into `similarity` (cells outside the windows are not written):
// the agreement of their neighbour slots (type-matched slots weighted
// apart), scaled by how well their curvatures and G values agree; 0 when
// either of those differs by its maximum or more. `neighbourSums(probe,
// gallery, typesKnown, sameType)` gives the slots' agreement: one pass of
// lane sums for the whole comparison, so that the cell loop holds only the
// state of that pass.
template <typename NeighbourSumsOf>
void ScoreSimilaritiesWith(const DefaultComparison &comparison, const KFSubRecord *pGallery,
                           const KFSimilarityWeights &weights, KFMinutiaDescriptor &galleryDescriptor,
                           int32_t *similarity, NeighbourSumsOf neighbourSums) {
    const KFMatcherParams &params = comparison.Params;
    const int64_t curvatureMax = params.MinutiaCurvatureDiffMax, gMax = params.MinutiaGDiffMax;
    const int64_t wD = weights.WD, wDt = weights.WDt, wA = weights.WA, wAt = weights.WAt;
    const int descriptorSlots = params.UseFourNeighbors ? 4 : 8;
    const KFMinutiaDescriptor *probeDescriptors = comparison.Form.Descriptors.data();
    for (int32_t g = 0; g < comparison.GalleryCount; ++g) {
        Run runs[8];
        const int runCount = comparison.Windows(g, runs);
        if (runCount == 0) continue;
        KFBuildDescriptor(pGallery, g, descriptorSlots, galleryDescriptor);
        // A copy of its own: the cells written below cannot alias it, so its
        // fields stay in registers across the row.
        const KFMinutiaDescriptor gallery = galleryDescriptor;
        const int galleryType = gallery.Type;
        int32_t *row = comparison.Row(similarity, g);
        for (int r = 0; r < runCount; ++r)
            for (int32_t p = runs[r].Begin, end = runs[r].End; p < end; ++p) {
                const KFMinutiaDescriptor &probe = probeDescriptors[p];
                const bool typesKnown = probe.Type != 0 && galleryType != 0;
                const bool sameType = typesKnown && probe.Type == galleryType;
                int64_t curvatureAgreement = curvatureMax, gAgreement = gMax;
                if (probe.Curvature != kUnknown && gallery.Curvature != kUnknown)
                    curvatureAgreement = curvatureMax - std::abs(probe.Curvature - gallery.Curvature);
                if (probe.G != kUnknown && gallery.G != kUnknown) gAgreement = gMax - std::abs(probe.G - gallery.G);
                if (curvatureAgreement <= 0 || gAgreement <= 0) {
                    row[p] = 0;
                    continue;
                }
                const auto sums = neighbourSums(probe, gallery, typesKnown, sameType);
                const int64_t sumD = sums.D, sumA = sums.A, sumDt = sums.Dt, sumAt = sums.At;
                const int64_t value = (curvatureAgreement * gAgreement *
                                           (wD * (sumD - sumDt) + wDt * sumDt + wA * (sumA - sumAt) + wAt * sumAt) +
                                       (int64_t{1} << (kSimilarityShift - 1))) >>
                                      kSimilarityShift;
                row[p] = value > INT32_MAX ? INT32_MAX : static_cast<int32_t>(value);
            }
    }
}

// ScoreSimilaritiesWith through the fastest lane pass that the tolerances
// allow: 16-bit lanes, 32-bit lanes without branches (lane sums inside 32
// bits), or the general pass (same results).
void ScoreSimilarities(const DefaultComparison &comparison, const KFSubRecord *pGallery, int slots,
                       KFMinutiaDescriptor &galleryDescriptor, int32_t *similarity) {
    const KFMatcherParams &params = comparison.Params;
    const int64_t distanceSpan = static_cast<int64_t>(params.MaxNeighborDistDiff) + 1;
    const int64_t angleSpan = static_cast<int64_t>(params.MaxNeighborAngleDiff) + 1;
    const KFSimilarityWeights weights = KFSimilarityWeightsOf(params, slots);
    const int lanes = std::min(slots, kNeighborLanes);
    if (lanes == 0) {
        // No slot to agree: every cell in the windows is 0.
        comparison.ClearWindows(similarity);
        return;
    }
    const LaneTolerances tolerances = LaneTolerancesOf(static_cast<int32_t>(distanceSpan),
                                                       static_cast<int32_t>(angleSpan), lanes);
    auto score = [&](auto neighbourSums) {
        ScoreSimilaritiesWith(comparison, pGallery, weights, galleryDescriptor, similarity, neighbourSums);
    };
#if defined(__SSE2__)
    if (tolerances.Sixteen)
        return score([&tolerances](const KFMinutiaDescriptor &probe, const KFMinutiaDescriptor &gallery,
                                   bool typesKnown, bool sameType) {
            return LaneSums16(probe, gallery, typesKnown, sameType, tolerances);
        });
#endif
    if (distanceSpan <= 65536)
        return score([&tolerances](const KFMinutiaDescriptor &probe, const KFMinutiaDescriptor &gallery,
                                   bool typesKnown, bool sameType) {
            return LaneSums(probe, gallery, typesKnown, sameType, tolerances.DMax, tolerances.AMax, tolerances.Lanes);
        });
    score([=](const KFMinutiaDescriptor &probe, const KFMinutiaDescriptor &gallery, bool typesKnown, bool sameType) {
        return KFNeighbourAgreementOf(probe, gallery, typesKnown, sameType, distanceSpan, angleSpan, lanes, false);
    });
}

// The scratch of the refinement inside minutiae parts (engine buffers).
struct PartScratch {
    KVector<int32_t> &RowBest;        // per gallery minutia of the part: its best probe column
    KVector<int32_t> &ColumnBest;     // per probe minutia of the part: its best similarity
    KVector<int32_t> &ColumnGallery;  // and the gallery row of that similarity
    KVector<KFPair> &Pairs;
};

// The mutual best pairs between the minutiae of a gallery part (rows) and of
// a probe part (columns) over the similarities, in the rows' order; ties keep
// the earlier candidate. Returns their number, in scratch.Pairs.
int32_t PartMutualPairs(const DefaultComparison &comparison, const int32_t *similarity,
                        const KVector<int32_t> &galleryPart, const KVector<int32_t> &probePart,
                        PartScratch &scratch) {
    const size_t rows = galleryPart.size(), columns = probePart.size();
    if (scratch.RowBest.size() < rows) scratch.RowBest.resize(rows);
    if (scratch.ColumnBest.size() < columns) scratch.ColumnBest.resize(columns);
    if (scratch.ColumnGallery.size() < columns) scratch.ColumnGallery.resize(columns);
    if (scratch.Pairs.size() < std::min(rows, columns)) scratch.Pairs.resize(std::min(rows, columns));
    const int32_t *galleryIndex = galleryPart.data(), *probeIndex = probePart.data();
    int32_t *rowBest = scratch.RowBest.data(), *columnBest = scratch.ColumnBest.data();
    int32_t *columnGallery = scratch.ColumnGallery.data();
    std::fill(columnBest, columnBest + columns, 0);
    std::fill(columnGallery, columnGallery + columns, -1);
    for (size_t i = 0; i < rows; ++i) {
        const int32_t *row = comparison.Row(similarity, galleryIndex[i]);
        int32_t best = 0, bestColumn = -1;
        for (size_t j = 0; j < columns; ++j) {
            const int32_t value = row[probeIndex[j]];
            if (value <= 0) continue;
            if (value > best) best = value, bestColumn = static_cast<int32_t>(j);
            if (value > columnBest[j]) columnBest[j] = value, columnGallery[j] = static_cast<int32_t>(i);
        }
        rowBest[i] = bestColumn;
    }
    int32_t count = 0;
    for (size_t i = 0; i < rows; ++i) {
        const int32_t j = rowBest[i];
        if (j < 0 || columnGallery[j] != static_cast<int32_t>(i) || columnBest[j] == 0) continue;
        const int32_t p = probeIndex[j], g = galleryIndex[i];
        scratch.Pairs[static_cast<size_t>(count++)] = KFPair{p, g, comparison.Row(similarity, g)[p]};
    }
    return count;
}

// The local refinement: inside every gallery part and probe part of more
// than one minutia, the mutual best pairs of the part's minutiae add their
// consistency weights to `partSupport`, which starts at 0 in the windows.
// Only those parts are walked: a small radius over a wide extent makes many
// parts, few of them crowded. The consistency constants and table are
// fetched once for all parts (a palm walks about 1,700 couples of parts).
void RefineWithinParts(const DefaultComparison &comparison, const KFMinutiaeParts &galleryParts,
                       const int32_t *similarity, int32_t *partSupport, PartScratch scratch) {
    comparison.ClearWindows(partSupport);
    const KFMinutiaeParts &probeParts = comparison.Form.Parts;
    const KFPairConstants constants = KFPairConstantsOf(comparison.Params);
    const KUInt16 *table = KFGetDistanceAngleTable();
    for (const int32_t gi : galleryParts.Crowded) {
        const KVector<int32_t> &galleryPart = galleryParts.Parts[static_cast<size_t>(gi)];
        for (const int32_t pi : probeParts.Crowded) {
            const KVector<int32_t> &probePart = probeParts.Parts[static_cast<size_t>(pi)];
            const int32_t count = PartMutualPairs(comparison, similarity, galleryPart, probePart, scratch);
            if (count < 2) continue;  // no couple: most couples of parts hold one pair or none
            int32_t couples = 0;
            KFPairConsistency(scratch.Pairs.data(), count, comparison.Probe, comparison.Gallery, constants, table,
                              partSupport, comparison.ProbeCount, &couples);
        }
    }
}

// The engine buffers of the mutual-best search over the whole matrix.
struct BestBuffers {
    int32_t *BestProbe;    // per gallery minutia
    int32_t *BestValue;    // per probe minutia
    int32_t *BestGallery;  // per probe minutia
};

// The mutual best pairs over the windows of `matrix`: gallery minutiae in
// stored order, ties keeping the earlier candidate; each pair carries its
// cell of `similarity`. With pMass, the sum of every positive cell walked.
// Returns their number, in `pairs`. Inlined into the comparison (a call
// of its own cost about 1,000 instructions a comparison).
__attribute__((always_inline)) inline int32_t MutualBestPairs(const DefaultComparison &comparison,
                                                              const int32_t *matrix, const int32_t *similarity,
                                                              const BestBuffers &best, KFPair *pairs,
                                                              int64_t *pMass) {
    const int32_t probeCount = comparison.ProbeCount, galleryCount = comparison.GalleryCount;
    int32_t *bestProbe = best.BestProbe, *bestValue = best.BestValue, *bestGallery = best.BestGallery;
    std::fill(bestProbe, bestProbe + galleryCount, -1);
    std::fill(bestValue, bestValue + probeCount, 0);
    std::fill(bestGallery, bestGallery + probeCount, -1);
    int64_t mass = 0;
    for (int32_t g = 0; g < galleryCount; ++g) {
        Run runs[8];
        const int runCount = comparison.Windows(g, runs);
        const int32_t *row = comparison.Row(matrix, g);
        int32_t rowBest = 0;
        for (int r = 0; r < runCount; ++r)
            for (int32_t p = runs[r].Begin, end = runs[r].End; p < end; ++p) {
                const int32_t value = row[p];
                if (value <= 0) continue;
                if (value > rowBest) rowBest = value, bestProbe[g] = p;
                if (value > bestValue[p]) bestValue[p] = value, bestGallery[p] = g;
                mass += value;
            }
    }
    if (pMass) *pMass = mass;
    int32_t count = 0;
    for (int32_t g = 0; g < galleryCount; ++g) {
        const int32_t p = bestProbe[g];
        if (p < 0 || bestGallery[p] != g || bestValue[p] == 0) continue;
        pairs[count++] = KFPair{p, g, comparison.Row(similarity, g)[p]};
    }
    return count;
}

}  // namespace

KResult KFEngine::CompareDefault(KFSubRecord *pProbe, const KFWorkingForm &form, KFSubRecord *pGallery,
                                 const KFCompareSettings &settings, KFMatchingDetailsEntry &entry) {
    const KFMatcherParams &params = *settings.Params;
    const int32_t nP = form.Count, nG = pGallery->Minutiae.Count;
    const size_t cells = static_cast<size_t>(nP) * static_cast<size_t>(nG);
    const bool parts = params.UseMinutiaeParts != 0;
    if (s1_.size() < cells) s1_.resize(cells);
    if (bestProbe_.size() < static_cast<size_t>(nG)) bestProbe_.resize(static_cast<size_t>(nG));
    if (bestGallery_.size() < static_cast<size_t>(nP)) bestGallery_.resize(static_cast<size_t>(nP));
    if (bestValue_.size() < static_cast<size_t>(nP)) bestValue_.resize(static_cast<size_t>(nP));
    if (pairs_.size() < static_cast<size_t>(std::min(nP, nG))) pairs_.resize(static_cast<size_t>(std::min(nP, nG)));
    if (parts) {
        if (KResult result = BuildParts(galleryParts_, MinutiaeOf(pGallery), nG, params.MinutiaePartRadius);
            result < 0)
            return result;
        if (s2_.size() < cells) s2_.resize(cells);
        // The refinement reads cells outside the windows too: they hold 0.
        std::fill(s1_.begin(), s1_.begin() + static_cast<std::ptrdiff_t>(cells), 0);
    }
    const DefaultComparison comparison{form, MinutiaeOf(pProbe), MinutiaeOf(pGallery), nP, nG, params,
                                       settings.RotationLimit, params.MatchMinutiaeWithSameTypeOnly != 0};
    int32_t *similarity = s1_.data();
    int32_t *partSupport = s2_.data();
    const BestBuffers best{bestProbe_.data(), bestValue_.data(), bestGallery_.data()};

    ScoreSimilarities(comparison, pGallery, SlotCountOf(Probe()->RidgeCountsType), scratch_, similarity);
    if (parts)
        RefineWithinParts(comparison, galleryParts_, similarity, partSupport,
                          PartScratch{partRowBest_, partColBest_, partColGallery_, partPairs_});
    int64_t mass = 0;
    int32_t pairCount =
        MutualBestPairs(comparison, parts ? partSupport : similarity, similarity, best, pairs_.data(), &mass);
    int32_t couples = 0;
    int64_t support = 0;
    if (!settings.Advanced) {
        support = KFPairConsistency(pairs_.data(), pairCount, comparison.Probe, comparison.Gallery, params, nullptr,
                                    nP, &couples);
    } else {
        // The consistency weights take the similarities' place, and the
        // mutual best pairs over them are the mated minutiae.
        comparison.ClearWindows(similarity);
        support = KFPairConsistency(pairs_.data(), pairCount, comparison.Probe, comparison.Gallery, params,
                                    similarity, nP, &couples);
        pairCount = MutualBestPairs(comparison, similarity, similarity, best, pairs_.data(), nullptr);
        KFComputeAlignment(pairs_.data(), pairCount, comparison.Probe, comparison.Gallery, form.Order.data(),
                           entry);
    }
    entry.ConsistentPairCount = couples;
    entry.Score = KFSubRecordScore(support, mass, nP, nG, pProbe->Quality, pGallery->Quality, params,
                                   probeStoredType_, galleryStoredType_);
    return 0;
}

}  // namespace Vantor::Internal
