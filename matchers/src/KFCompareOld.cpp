// The older finger sub-record comparison: similarities straight from the
// stored neighbour entries, the dominant rotation from a histogram of the
// mutual best pairs, the pairs near that rotation made unique, and the
// consistency of every two of them.
#include <algorithm>
#include <cstdint>
#include <cstdlib>

#include "KFEngine.hpp"

namespace Vantor::Internal {

namespace {

constexpr KUInt8 kUnknown = 255;
constexpr int kRotationBand = 23;

KFMinutia *MinutiaeOf(const KFSubRecord *pSubRecord) { return K_LIST_ITEMS(pSubRecord->Minutiae, KFMinutia); }
KFNeighborEntry *EntriesOf(const KFSubRecord *pSubRecord) {
    return K_LIST_ITEMS(pSubRecord->MinutiaeNeighbors, KFNeighborEntry);
}

int Fold(int difference) {
    const int d = difference & 255;
    return d > 128 ? 256 - d : d;
}

// The type of the minutia a slot word names (0 when out of range).
int NeighborType(const KFSubRecord *pSubRecord, KInt32 word) {
    const KInt32 index = static_cast<KInt32>(static_cast<uint32_t>(word) & 0xFFFFu);
    return index < pSubRecord->Minutiae.Count ? MinutiaeOf(pSubRecord)[index].Type : 0;
}

// A segment's direction as the older method measures it: both absolute
// differences scaled into the table first when the larger passes 255.
int OldDirection(int dx, int dy, const KUInt16 *table) {
    int ax = std::abs(dx), ay = std::abs(dy);
    const int m = std::max(ax, ay);
    if (m > 255) {
        ax = (255 * ax + m / 2) / m;
        ay = (255 * ay + m / 2) / m;
    }
    const int t = table[ay * 256 + ax] & 0xFF;
    int direction;
    if (dx > 0)
        direction = dy >= 0 ? t : -t;
    else
        direction = dy <= 0 ? t - 128 : -t - 128;
    return direction & 255;
}

int OldDistance(int dx, int dy, const KUInt16 *table) {
    if (std::abs(dx) > 254 || std::abs(dy) > 254) return 255;
    return table[std::abs(dy) * 256 + std::abs(dx)] >> 8;
}

}  // namespace

KResult KFEngine::CompareOlder(KFSubRecord *pProbe, const KFWorkingForm &form, KFSubRecord *pGallery,
                               const KFCompareSettings &settings, KFMatchingDetailsEntry &entry) {
    const KFMatcherParams &params = *settings.Params;
    const int32_t nP = pProbe->Minutiae.Count, nG = pGallery->Minutiae.Count;
    const size_t cells = static_cast<size_t>(nP) * static_cast<size_t>(nG);
    if (s1_.size() < cells) s1_.resize(cells);
    if (marks_.size() < cells) marks_.resize(cells);
    if (bestProbe_.size() < static_cast<size_t>(nG)) bestProbe_.resize(static_cast<size_t>(nG));
    if (bestGallery_.size() < static_cast<size_t>(nP)) bestGallery_.resize(static_cast<size_t>(nP));
    if (bestValue_.size() < static_cast<size_t>(nP)) bestValue_.resize(static_cast<size_t>(nP));
    if (pairs_.size() < static_cast<size_t>(std::min(nP, nG))) pairs_.resize(static_cast<size_t>(std::min(nP, nG)));
    int32_t *s = s1_.data();
    uint8_t *marks = marks_.data();
    const KFMinutia *probe = MinutiaeOf(pProbe), *gallery = MinutiaeOf(pGallery);
    const KFNeighborEntry *probeEntries = EntriesOf(pProbe), *galleryEntries = EntriesOf(pGallery);
    const bool probeHasEntries = pProbe->MinutiaeNeighbors.Count >= nP;
    const bool galleryHasEntries = pGallery->MinutiaeNeighbors.Count >= nG;

    // Step 1: similarities of every pair.
    const KInt32 type = Probe()->RidgeCountsType & ~4;
    const int slots = type == kfrctEightNeighbors ? 8 : type == kfrctFourNeighbors ? 4 : 0;
    const int64_t l = params.MaxNeighborDistDiff, f = params.MaxNeighborAngleDiff;
    const int64_t cMax = params.MinutiaCurvatureDiffMax, gMax = params.MinutiaGDiffMax;
    const int64_t kNd = (l + 641) / (2 * l + 2), kNa = (f + 641) / (2 * f + 2);
    const int rotation = settings.RotationLimit;
    for (int32_t p = 0; p < nP; ++p) {
        const KFMinutia &mp = probe[p];
        int32_t *row = s + static_cast<size_t>(p) * nG;
        for (int32_t g = 0; g < nG; ++g) {
            const KFMinutia &mg = gallery[g];
            row[g] = 0;
            const int da = Fold(mp.Angle - mg.Angle);
            const bool typesKnown = mp.Type != 0 && mg.Type != 0;
            if (params.MatchMinutiaeWithSameTypeOnly && typesKnown && mp.Type != mg.Type) continue;
            int64_t c = cMax, h = gMax;
            if (mp.Curvature != kUnknown && mg.Curvature != kUnknown) c = cMax - std::abs(mp.Curvature - mg.Curvature);
            if (mp.G != kUnknown && mg.G != kUnknown) h = gMax - std::abs(mp.G - mg.G);
            if (c <= 0 || h <= 0 || slots == 0 || !probeHasEntries || !galleryHasEntries) continue;
            int64_t sum = 0;
            for (int k = 0; k < slots; ++k) {
                const KFNeighborSlot &sp = probeEntries[p].Slots[k], &sg = galleryEntries[g].Slots[k];
                if (sp.Word == -1 || sg.Word == -1) continue;
                const uint32_t wp = static_cast<uint32_t>(sp.Word), wg = static_cast<uint32_t>(sg.Word);
                const int64_t dd = std::abs(static_cast<int>(wp >> 16 & 0xFF) - static_cast<int>(wg >> 16 & 0xFF));
                if (dd > l) continue;
                const int64_t dA = Fold(static_cast<int>(wp >> 24 & 0xFF) - static_cast<int>(wg >> 24 & 0xFF));
                if (dA > f) continue;
                int64_t w = (kNa * (f + 1 - dA) + kNd * (l + 1 - dd)) >> 4;
                if (w == 0) continue;
                const int tp = NeighborType(pProbe, sp.Word), tg = NeighborType(pGallery, sg.Word);
                const bool nbKnown = tp != 0 && tg != 0;
                const bool nbSame = nbKnown && tp == tg;
                const bool sameMinutiae = typesKnown && mp.Type == mg.Type;
                if (sp.RidgeCount != kUnknown && sg.RidgeCount != kUnknown) {
                    int allowed = 1;
                    if (typesKnown && nbKnown) {
                        const int holding = (sameMinutiae ? 1 : 0) + (nbSame ? 1 : 0);
                        if (holding == 0) continue;
                        allowed = holding == 2 ? 0 : 1;
                    }
                    if (std::abs(sp.RidgeCount - sg.RidgeCount) > allowed) continue;
                    w = (1100 * w + 500) / 1000;
                }
                if (sameMinutiae && nbSame) w = (1100 * w + 500) / 1000;
                sum += w;
            }
            if (sum == 0 || da > rotation) continue;
            const int64_t v = c * h * (slots == 4 ? 2 * sum : sum) / (cMax * gMax);
            if (v != 0) row[g] = static_cast<int32_t>(v & 0xFFFF);
        }
    }

    // Mutual best pairs over the whole matrix (rows in probe order), only
    // over marked cells when `marked`.
    auto mutualPairs = [&](bool marked) {
        std::fill(bestProbe_.begin(), bestProbe_.begin() + nG, -1);
        std::fill(bestGallery_.begin(), bestGallery_.begin() + nP, -1);
        // The column bests per gallery minutia.
        if (partColBest_.size() < static_cast<size_t>(nG)) partColBest_.resize(static_cast<size_t>(nG));
        std::fill(partColBest_.begin(), partColBest_.begin() + nG, 0);
        for (int32_t p = 0; p < nP; ++p) {
            const int32_t *row = s + static_cast<size_t>(p) * nG;
            const uint8_t *markRow = marks + static_cast<size_t>(p) * nG;
            int32_t best = 0;
            for (int32_t g = 0; g < nG; ++g) {
                const int32_t x = row[g];
                if (x <= 0 || (marked && !markRow[g])) continue;
                if (x > best) best = x, bestGallery_[p] = g;
                if (x > partColBest_[g]) partColBest_[g] = x, bestProbe_[g] = p;
            }
        }
        int32_t count = 0;
        for (int32_t p = 0; p < nP; ++p) {
            const int32_t g = bestGallery_[p];
            if (g < 0 || bestProbe_[g] != p) continue;
            pairs_[static_cast<size_t>(count++)] = KFPair{p, g, s[static_cast<size_t>(p) * nG + g]};
        }
        return count;
    };

    // Step 2: the dominant rotation.
    int64_t mass = 0;
    for (size_t i = 0; i < cells; ++i) mass += s[i];
    int32_t pairCount = mutualPairs(false);
    int64_t histogram[256] = {};
    for (int32_t i = 0; i < pairCount; ++i)
        histogram[(probe[pairs_[i].Probe].Angle - gallery[pairs_[i].Gallery].Angle) & 255] += pairs_[i].Similarity;
    int dominant = 0;
    int64_t bestSmoothed = 0;
    for (int c = 0; c < 256; ++c) {
        int64_t smoothed = 0;
        for (int k = -4; k <= 4; ++k) smoothed += (5 - std::abs(k)) * histogram[(c + k) & 255];
        if (smoothed > bestSmoothed) bestSmoothed = smoothed, dominant = c;
    }

    // Step 3: mutual best pairs near the dominant rotation.
    for (int32_t p = 0; p < nP; ++p)
        for (int32_t g = 0; g < nG; ++g) {
            const size_t cell = static_cast<size_t>(p) * nG + g;
            marks[cell] = s[cell] > 0 && Fold(probe[p].Angle - gallery[g].Angle - dominant) <= kRotationBand ? 1 : 0;
        }
    pairCount = mutualPairs(true);

    // Step 4: uniqueness.
    for (int32_t i = 0; i < pairCount; ++i) {
        KFPair &pair = pairs_[static_cast<size_t>(i)];
        int32_t other = 0;
        for (int32_t p = 0; p < nP; ++p) {
            const size_t cell = static_cast<size_t>(p) * nG + pair.Gallery;
            if (p != pair.Probe && marks[cell]) other = std::max(other, s[cell]);
        }
        for (int32_t g = 0; g < nG; ++g) {
            const size_t cell = static_cast<size_t>(pair.Probe) * nG + g;
            if (g != pair.Gallery && marks[cell]) other = std::max(other, s[cell]);
        }
        if (pair.Similarity < 2 * static_cast<int64_t>(other)) pair.Similarity -= other;
    }

    // Step 5: consistency of every two pairs, accumulated in a cleared
    // matrix.
    std::fill(s1_.begin(), s1_.begin() + static_cast<std::ptrdiff_t>(cells), 0);
    const KUInt16 *table = KFGetDistanceAngleTable();
    const KFPairConstants pair = KFPairConstantsOf(params);
    const int64_t b = pair.B, e = pair.E, kD = pair.KD, kA = pair.KA;
    int64_t support = 0;
    int32_t couples = 0;
    for (int32_t i = 0; i < pairCount; ++i) {
        const KFPair &first = pairs_[static_cast<size_t>(i)];
        if (first.Similarity == 0) continue;
        const KFMinutia &p1 = probe[first.Probe], &g1 = gallery[first.Gallery];
        for (int32_t j = i + 1; j < pairCount; ++j) {
            const KFPair &second = pairs_[static_cast<size_t>(j)];
            if (second.Similarity == 0) continue;
            const KFMinutia &p2 = probe[second.Probe], &g2 = gallery[second.Gallery];
            const int pdx = p2.X - p1.X, pdy = p2.Y - p1.Y, gdx = g2.X - g1.X, gdy = g2.Y - g1.Y;
            const int64_t q = std::abs(OldDistance(gdx, gdy, table) - OldDistance(pdx, pdy, table));
            if (q > b) continue;
            const int sP = OldDirection(pdx, pdy, table), sG = OldDirection(gdx, gdy, table);
            const int a1 = Fold((sG - g1.Angle) - (sP - p1.Angle));
            if (a1 > e) continue;
            const int a2 = Fold((sG - g2.Angle) - (sP - p2.Angle));
            if (a2 > e) continue;
            const int64_t raw = kA * (2 * e + 2 - a1 - a2) + kD * (b + 1 - q);
            if (raw <= 15) continue;
            const int64_t w = raw >> 4;
            int32_t &c1 = s[static_cast<size_t>(first.Probe) * nG + first.Gallery];
            int32_t &c2 = s[static_cast<size_t>(second.Probe) * nG + second.Gallery];
            c1 = static_cast<int32_t>((c1 + w) & 0xFFFF);
            c2 = static_cast<int32_t>((c2 + w) & 0xFFFF);
            support += w * (static_cast<int64_t>(first.Similarity) + second.Similarity);
            ++couples;
        }
    }

    // Step 6: the final pairs.
    pairCount = mutualPairs(false);
    entry.ConsistentPairCount = couples;
    entry.Score = KFSubRecordScore(support, mass, nP, nG, pProbe->Quality, pGallery->Quality, params,
                                   probeStoredType_, galleryStoredType_);
    if (settings.Advanced) KFComputeAlignment(pairs_.data(), pairCount, probe, gallery, form.Order.data(), entry);
    return 0;
}

}  // namespace Vantor::Internal
