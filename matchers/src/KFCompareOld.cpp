// The older finger sub-record comparison: similarities straight from the
// stored neighbour entries, the dominant rotation from a histogram of the
// mutual best pairs, the pairs near that rotation made unique, and the
// consistency of every two of them.
#include <algorithm>
#include <cstdint>
#include <cstdlib>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "KFEngine.hpp"

namespace Vantor::Internal {

namespace {

constexpr KUInt8 kUnknown = 255;
// Cells within this many 256ths of a turn of the dominant rotation take part
// in the pairs made unique.
constexpr int kRotationBand = 23;
// The turn histogram is smoothed over this many bins on either side of a
// bin, weighted 1, 2, ..., 5, ..., 2, 1.
constexpr int kSmoothingReach = 4;
// A neighbour slot whose known ridge counts agree weighs this much more (in
// 1/1000, rounded), and again when its minutia and neighbour types match.
constexpr int64_t kConfirmedSlotPerMille = 1100;
// Segments reach the distance-and-angle table up to this length in X and in
// Y; longer ones count as the far distance.
constexpr int kTableReach = 254;
constexpr int kFarDistance = 255;

KFMinutia *MinutiaeOf(const KFSubRecord *pSubRecord) { return K_LIST_ITEMS(pSubRecord->Minutiae, KFMinutia); }
KFNeighborEntry *EntriesOf(const KFSubRecord *pSubRecord) {
    return K_LIST_ITEMS(pSubRecord->MinutiaeNeighbors, KFNeighborEntry);
}

// The cells of the similarity matrix keep the low 16 bits of a value.
int32_t Low16(int64_t value) { return static_cast<int32_t>(value & 0xFFFF); }

int64_t Confirmed(int64_t weight) { return (kConfirmedSlotPerMille * weight + 500) / 1000; }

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
    return KFTableDirection(table[ay * 256 + ax] & 0xFF, dx, dy);
}

int OldDistance(int dx, int dy, const KUInt16 *table) {
    if (std::abs(dx) > kTableReach || std::abs(dy) > kTableReach) return kFarDistance;
    return table[std::abs(dy) * 256 + std::abs(dx)] >> 8;
}

// One side of the comparison: a sub-record in stored order.
struct Side {
    const KFSubRecord *SubRecord;
    const KFMinutia *Minutiae;
    const KFNeighborEntry *Entries;
    bool HasEntries;  // a neighbour entry for every minutia
};

Side SideOf(const KFSubRecord *pSubRecord) {
    return Side{pSubRecord, MinutiaeOf(pSubRecord), EntriesOf(pSubRecord),
                pSubRecord->MinutiaeNeighbors.Count >= pSubRecord->Minutiae.Count};
}

// The tolerances and weights of the similarity of two minutiae.
struct SimilarityTerms {
    int Slots;                              // 8, 4, or 0 without neighbours
    int64_t DistTolerance, AngleTolerance;  // MaxNeighborDistDiff, MaxNeighborAngleDiff
    int64_t DistStep, AngleStep;            // their agreement steps
    int64_t CurvatureMax, GMax;             // MinutiaCurvatureDiffMax, MinutiaGDiffMax
    bool SameTypeOnly;
    int RotationLimit;
};

SimilarityTerms SimilarityTermsOf(const KFMatcherParams &params, KInt32 probeRidgeCountsType, int rotationLimit) {
    const KInt32 type = probeRidgeCountsType & ~4;
    const int64_t distTolerance = params.MaxNeighborDistDiff, angleTolerance = params.MaxNeighborAngleDiff;
    return SimilarityTerms{type == kfrctEightNeighbors ? 8 : type == kfrctFourNeighbors ? 4 : 0,
                           distTolerance,
                           angleTolerance,
                           KFAgreementStep(distTolerance),
                           KFAgreementStep(angleTolerance),
                           params.MinutiaCurvatureDiffMax,
                           params.MinutiaGDiffMax,
                           params.MatchMinutiaeWithSameTypeOnly != 0,
                           rotationLimit};
}

// The weight of one neighbour slot of two minutiae: the agreement of the
// neighbours' distances and directions, confirmed by known ridge counts and
// by matching minutia and neighbour types; 0 when the slot is empty on
// either side or disagrees.
int64_t SlotWeight(const Side &probe, const KFNeighborSlot &probeSlot, const Side &gallery,
                   const KFNeighborSlot &gallerySlot, bool typesKnown, bool sameType, const SimilarityTerms &terms) {
    if (probeSlot.Word == -1 || gallerySlot.Word == -1) return 0;
    const uint32_t probeWord = static_cast<uint32_t>(probeSlot.Word);
    const uint32_t galleryWord = static_cast<uint32_t>(gallerySlot.Word);
    const int64_t distDiff =
        std::abs(static_cast<int>(probeWord >> 16 & 0xFF) - static_cast<int>(galleryWord >> 16 & 0xFF));
    if (distDiff > terms.DistTolerance) return 0;
    const int64_t angleDiff =
        KFTurnDifference(static_cast<int>(probeWord >> 24 & 0xFF), static_cast<int>(galleryWord >> 24 & 0xFF));
    if (angleDiff > terms.AngleTolerance) return 0;
    int64_t weight = (terms.AngleStep * (terms.AngleTolerance + 1 - angleDiff) +
                      terms.DistStep * (terms.DistTolerance + 1 - distDiff)) >>
                     kAgreementShift;
    if (weight == 0) return 0;
    const int probeNeighborType = NeighborType(probe.SubRecord, probeSlot.Word);
    const int galleryNeighborType = NeighborType(gallery.SubRecord, gallerySlot.Word);
    const bool neighborTypesKnown = probeNeighborType != 0 && galleryNeighborType != 0;
    const bool sameNeighborType = neighborTypesKnown && probeNeighborType == galleryNeighborType;
    if (probeSlot.RidgeCount != kUnknown && gallerySlot.RidgeCount != kUnknown) {
        // Ridge counts may differ by one; by none when the minutia types and
        // the neighbour types both match; when all four types are known and
        // neither pair matches, the slot does not count.
        int allowed = 1;
        if (typesKnown && neighborTypesKnown) {
            const int matching = (sameType ? 1 : 0) + (sameNeighborType ? 1 : 0);
            if (matching == 0) return 0;
            allowed = matching == 2 ? 0 : 1;
        }
        if (std::abs(probeSlot.RidgeCount - gallerySlot.RidgeCount) > allowed) return 0;
        weight = Confirmed(weight);
    }
    if (sameType && sameNeighborType) weight = Confirmed(weight);
    return weight;
}

// The slots (bit k for slot k, of the first terms.Slots) where both entries
// hold a neighbour whose distances and directions agree within the
// tolerances: the only slots SlotWeight can weigh. Few slots agree, so the
// test of every slot at once, without a branch for each, spares both the
// work and the mispredicted branches of the others.
unsigned AgreeingSlots(const KFNeighborEntry &probe, const KFNeighborEntry &gallery, const SimilarityTerms &terms) {
    const int64_t distLimit = std::clamp<int64_t>(terms.DistTolerance, -1, 255) + 1;
    const int64_t angleLimit = std::clamp<int64_t>(terms.AngleTolerance, -1, 255) + 1;
    const unsigned used = (1u << terms.Slots) - 1;
#if defined(__SSE2__)
    // The eight words of an entry as 16-bit lanes: distance (bits 16-23),
    // direction (bits 24-31) and -1 for an empty slot.
    struct Lanes {
        __m128i Distance, Direction, Empty;
    };
    auto lanesOf = [](const KFNeighborSlot *slots) {
        auto words = [](const KFNeighborSlot *pair) {  // the words of four slots
            const __m128 low = _mm_loadu_ps(reinterpret_cast<const float *>(pair));
            const __m128 high = _mm_loadu_ps(reinterpret_cast<const float *>(pair + 2));
            return _mm_castps_si128(_mm_shuffle_ps(low, high, _MM_SHUFFLE(2, 0, 2, 0)));
        };
        const __m128i first = words(slots), second = words(slots + 4), byte = _mm_set1_epi32(0xFF);
        const __m128i none = _mm_set1_epi32(-1);
        return Lanes{_mm_packs_epi32(_mm_and_si128(_mm_srli_epi32(first, 16), byte),
                                     _mm_and_si128(_mm_srli_epi32(second, 16), byte)),
                     _mm_packs_epi32(_mm_srli_epi32(first, 24), _mm_srli_epi32(second, 24)),
                     _mm_packs_epi32(_mm_cmpeq_epi32(first, none), _mm_cmpeq_epi32(second, none))};
    };
    auto absolute = [](__m128i x) { return _mm_max_epi16(x, _mm_sub_epi16(_mm_setzero_si128(), x)); };
    const Lanes p = lanesOf(probe.Slots), g = lanesOf(gallery.Slots);
    const __m128i distDiff = absolute(_mm_sub_epi16(p.Distance, g.Distance));
    __m128i turn = absolute(_mm_sub_epi16(p.Direction, g.Direction));
    turn = _mm_min_epi16(turn, _mm_sub_epi16(_mm_set1_epi16(256), turn));
    const __m128i close =
        _mm_and_si128(_mm_cmpgt_epi16(_mm_set1_epi16(static_cast<int16_t>(distLimit)), distDiff),
                      _mm_cmpgt_epi16(_mm_set1_epi16(static_cast<int16_t>(angleLimit)), turn));
    const __m128i agree = _mm_andnot_si128(_mm_or_si128(p.Empty, g.Empty), close);
    return static_cast<unsigned>(_mm_movemask_epi8(_mm_packs_epi16(agree, _mm_setzero_si128()))) & used;
#else
    unsigned agreeing = 0;
    for (int slot = 0; slot < terms.Slots; ++slot) {
        const KInt32 probeWord = probe.Slots[slot].Word, galleryWord = gallery.Slots[slot].Word;
        const int distDiff = std::abs((probeWord >> 16 & 0xFF) - (galleryWord >> 16 & 0xFF));
        const int turn = KFTurnDifference(probeWord >> 24 & 0xFF, galleryWord >> 24 & 0xFF);
        if (probeWord != -1 && galleryWord != -1 && distDiff < distLimit && turn < angleLimit)
            agreeing |= 1u << slot;
    }
    return agreeing & used;
#endif
}

// The similarity of probe minutia p and gallery minutia g: the sum of their
// slot weights, scaled by how well their curvatures and G values agree, as
// the low 16 bits of a matrix cell; 0 when they cannot correspond or turn
// by more than the rotation limit.
int32_t Similarity(const Side &probe, int32_t p, const Side &gallery, int32_t g, const SimilarityTerms &terms) {
    const KFMinutia &mp = probe.Minutiae[p], &mg = gallery.Minutiae[g];
    const bool typesKnown = mp.Type != 0 && mg.Type != 0;
    const bool sameType = typesKnown & (mp.Type == mg.Type);  // bitwise: no branch on a coin flip
    if (terms.SameTypeOnly && typesKnown && !sameType) return 0;
    int64_t curvatureAgreement = terms.CurvatureMax, gAgreement = terms.GMax;
    if (mp.Curvature != kUnknown && mg.Curvature != kUnknown)
        curvatureAgreement = terms.CurvatureMax - std::abs(mp.Curvature - mg.Curvature);
    if (mp.G != kUnknown && mg.G != kUnknown) gAgreement = terms.GMax - std::abs(mp.G - mg.G);
    if (curvatureAgreement <= 0 || gAgreement <= 0 || terms.Slots == 0 || !probe.HasEntries || !gallery.HasEntries)
        return 0;
    int64_t slotSum = 0;
    const KFNeighborEntry &probeEntry = probe.Entries[p], &galleryEntry = gallery.Entries[g];
    for (unsigned agreeing = AgreeingSlots(probeEntry, galleryEntry, terms); agreeing != 0; agreeing &= agreeing - 1) {
        const int slot = __builtin_ctz(agreeing);
        slotSum += SlotWeight(probe, probeEntry.Slots[slot], gallery, galleryEntry.Slots[slot], typesKnown, sameType,
                              terms);
    }
    if (slotSum == 0 || KFTurnDifference(mp.Angle, mg.Angle) > terms.RotationLimit) return 0;
    // Four slots count twice, so that both neighbourhood sizes reach the same
    // similarity.
    const int64_t neighbourhood = terms.Slots == 4 ? 2 * slotSum : slotSum;
    return Low16(curvatureAgreement * gAgreement * neighbourhood / (terms.CurvatureMax * terms.GMax));
}

// One comparison by the older method: the two sides, the probe-major
// similarity matrix (cell p x GalleryCount + g) with its marks, and the
// engine buffers of the mutual-best search and of the pairs.
struct OlderComparison {
    Side Probe, Gallery;
    int32_t ProbeCount, GalleryCount;
    int32_t *Cells;
    uint8_t *Marks;
    int32_t *BestGallery;  // per probe minutia
    int32_t *BestProbe;    // per gallery minutia
    int32_t *ColumnBest;   // per gallery minutia
    KFPair *Pairs;

    size_t Cell(int32_t p, int32_t g) const { return static_cast<size_t>(p) * GalleryCount + g; }
    size_t CellCount() const { return static_cast<size_t>(ProbeCount) * GalleryCount; }
    // The turn from gallery minutia g to probe minutia p, 0..255.
    int Turn(int32_t p, int32_t g) const { return (Probe.Minutiae[p].Angle - Gallery.Minutiae[g].Angle) & 255; }

    void ScoreSimilarities(const SimilarityTerms &terms) {
        for (int32_t p = 0; p < ProbeCount; ++p)
            for (int32_t g = 0; g < GalleryCount; ++g) Cells[Cell(p, g)] = Similarity(Probe, p, Gallery, g, terms);
    }

    // The sum of all cells.
    int64_t SimilarityMass() const {
        int64_t mass = 0;
        for (size_t i = 0; i < CellCount(); ++i) mass += Cells[i];
        return mass;
    }

    // The mutual best pairs over the whole matrix (rows in probe order; ties
    // keep the earlier candidate), only over marked cells when `marked`.
    // Returns their number, in Pairs, each with its cell.
    int32_t MutualBestPairs(bool marked) {
        std::fill(BestProbe, BestProbe + GalleryCount, -1);
        std::fill(BestGallery, BestGallery + ProbeCount, -1);
        std::fill(ColumnBest, ColumnBest + GalleryCount, 0);
        for (int32_t p = 0; p < ProbeCount; ++p) {
            int32_t rowBest = 0;
            for (int32_t g = 0; g < GalleryCount; ++g) {
                const int32_t value = Cells[Cell(p, g)];
                if (value <= 0 || (marked && !Marks[Cell(p, g)])) continue;
                if (value > rowBest) rowBest = value, BestGallery[p] = g;
                if (value > ColumnBest[g]) ColumnBest[g] = value, BestProbe[g] = p;
            }
        }
        int32_t count = 0;
        for (int32_t p = 0; p < ProbeCount; ++p) {
            const int32_t g = BestGallery[p];
            if (g < 0 || BestProbe[g] != p) continue;
            Pairs[count++] = KFPair{p, g, Cells[Cell(p, g)]};
        }
        return count;
    }

    // The turn that most of the pairs' similarity agrees on: their
    // similarities summed by turn, smoothed, and the first largest bin (0
    // when every bin is 0).
    int DominantRotation(int32_t pairCount) const {
        int64_t histogram[256] = {};
        for (int32_t i = 0; i < pairCount; ++i)
            histogram[Turn(Pairs[i].Probe, Pairs[i].Gallery)] += Pairs[i].Similarity;
        int dominant = 0;
        int64_t bestSmoothed = 0;
        for (int bin = 0; bin < 256; ++bin) {
            int64_t smoothed = 0;
            for (int k = -kSmoothingReach; k <= kSmoothingReach; ++k)
                smoothed += (kSmoothingReach + 1 - std::abs(k)) * histogram[(bin + k) & 255];
            if (smoothed > bestSmoothed) bestSmoothed = smoothed, dominant = bin;
        }
        return dominant;
    }

    // Marks the positive cells whose turn lies near `rotation`.
    void MarkCellsNear(int rotation) {
        for (int32_t p = 0; p < ProbeCount; ++p)
            for (int32_t g = 0; g < GalleryCount; ++g) {
                const size_t cell = Cell(p, g);
                Marks[cell] = Cells[cell] > 0 && KFTurnDifference(Turn(p, g), rotation) <= kRotationBand ? 1 : 0;
            }
    }

    // A pair whose similarity is less than twice that of its strongest marked
    // rival (another probe minutia in its column or another gallery minutia
    // in its row) keeps only its lead over that rival.
    void MakePairsUnique(int32_t pairCount) {
        for (int32_t i = 0; i < pairCount; ++i) {
            KFPair &pair = Pairs[i];
            int32_t rival = 0;
            for (int32_t p = 0; p < ProbeCount; ++p) {
                const size_t cell = Cell(p, pair.Gallery);
                if (p != pair.Probe && Marks[cell]) rival = std::max(rival, Cells[cell]);
            }
            for (int32_t g = 0; g < GalleryCount; ++g) {
                const size_t cell = Cell(pair.Probe, g);
                if (g != pair.Gallery && Marks[cell]) rival = std::max(rival, Cells[cell]);
            }
            if (pair.Similarity < 2 * static_cast<int64_t>(rival)) pair.Similarity -= rival;
        }
    }

    // The consistency of every two pairs with a similarity, accumulated in
    // the cleared matrix: each consistent couple adds its weight to the
    // cells of its two pairs and its weight times their similarities to the
    // support, which is returned.
    int64_t AccumulateConsistency(int32_t pairCount, const KFPairConstants &k, int32_t *pCouples) {
        std::fill(Cells, Cells + CellCount(), 0);
        const KUInt16 *table = KFGetDistanceAngleTable();
        int64_t support = 0;
        int32_t couples = 0;
        for (int32_t i = 0; i < pairCount; ++i) {
            const KFPair &first = Pairs[i];
            if (first.Similarity == 0) continue;
            const KFMinutia &p1 = Probe.Minutiae[first.Probe], &g1 = Gallery.Minutiae[first.Gallery];
            for (int32_t j = i + 1; j < pairCount; ++j) {
                const KFPair &second = Pairs[j];
                if (second.Similarity == 0) continue;
                const KFMinutia &p2 = Probe.Minutiae[second.Probe], &g2 = Gallery.Minutiae[second.Gallery];
                const int probeDx = p2.X - p1.X, probeDy = p2.Y - p1.Y;
                const int galleryDx = g2.X - g1.X, galleryDy = g2.Y - g1.Y;
                const int64_t lengthDiff =
                    std::abs(OldDistance(galleryDx, galleryDy, table) - OldDistance(probeDx, probeDy, table));
                if (lengthDiff > k.MaxDistDiff) continue;
                const int64_t weight =
                    KFCoupleAgreement(k, lengthDiff, OldDirection(probeDx, probeDy, table),
                                      OldDirection(galleryDx, galleryDy, table), p1, g1, p2, g2);
                if (weight == 0) continue;
                int32_t &firstCell = Cells[Cell(first.Probe, first.Gallery)];
                int32_t &secondCell = Cells[Cell(second.Probe, second.Gallery)];
                firstCell = Low16(firstCell + weight);
                secondCell = Low16(secondCell + weight);
                support += weight * (static_cast<int64_t>(first.Similarity) + second.Similarity);
                ++couples;
            }
        }
        *pCouples = couples;
        return support;
    }
};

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
    if (partColBest_.size() < static_cast<size_t>(nG)) partColBest_.resize(static_cast<size_t>(nG));
    if (pairs_.size() < static_cast<size_t>(std::min(nP, nG))) pairs_.resize(static_cast<size_t>(std::min(nP, nG)));
    OlderComparison comparison{SideOf(pProbe), SideOf(pGallery), nP, nG, s1_.data(), marks_.data(),
                               bestGallery_.data(), bestProbe_.data(), partColBest_.data(), pairs_.data()};

    comparison.ScoreSimilarities(SimilarityTermsOf(params, Probe()->RidgeCountsType, settings.RotationLimit));
    const int64_t mass = comparison.SimilarityMass();
    const int rotation = comparison.DominantRotation(comparison.MutualBestPairs(false));
    comparison.MarkCellsNear(rotation);
    const int32_t nearPairs = comparison.MutualBestPairs(true);
    comparison.MakePairsUnique(nearPairs);
    int32_t couples = 0;
    const int64_t support = comparison.AccumulateConsistency(nearPairs, KFPairConstantsOf(params), &couples);
    const int32_t finalPairs = comparison.MutualBestPairs(false);

    entry.ConsistentPairCount = couples;
    entry.Score = KFSubRecordScore(support, mass, nP, nG, pProbe->Quality, pGallery->Quality, params,
                                   probeStoredType_, galleryStoredType_);
    if (settings.Advanced)
        KFComputeAlignment(pairs_.data(), finalPairs, comparison.Probe.Minutiae, comparison.Gallery.Minutiae,
                           form.Order.data(), entry);
    return 0;
}

}  // namespace Vantor::Internal
