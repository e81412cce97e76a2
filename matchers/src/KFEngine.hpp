// The finger and palm matching engine behind KFMatcher: a probe slot and a
// gallery slot (reusable finger records), the probe's working forms, and the
// scratch buffers of a comparison.
//
// Buffers are claimed when a record first needs them and then kept (they
// never shrink), so a matcher that never compares costs only its two empty
// records, and a comparison allocates only when its records are larger than
// any seen before. Every buffer lives in a KVector (Core memory): a failing
// allocation throws std::bad_alloc, which the public entry points turn into
// -4 through KGuard.
#ifndef K_MATCHERS_F_ENGINE_HPP
#define K_MATCHERS_F_ENGINE_HPP

#include <cstdint>

#include "KFMatchingDetails.h"
#include "KFMatcherObject.hpp"
#include "KFRecord.h"
#include "internal/KCoreAllocator.hpp"

namespace Vantor::Internal {

constexpr int kNeighborLanes = 8;
constexpr int kTypeGroups = 4;

// One minutia with its neighbourhood, laid out so that a comparison treats
// each neighbour field as eight lanes, one per slot.
struct KFMinutiaDescriptor {
    int32_t Type;
    int32_t TypeKnown;       // -1 when Type is not 0
    int32_t Curvature;
    int32_t CurvatureKnown;  // -1 when Curvature is not 255
    int32_t G;
    int32_t GKnown;          // -1 when G is not 255
    int16_t NeighborTypes[kNeighborLanes];
    int16_t NeighborTypesKnown[kNeighborLanes];
    int16_t RidgeCounts[kNeighborLanes];       // -1 when unknown
    int16_t RidgeCountsKnown[kNeighborLanes];
    int16_t Distances[kNeighborLanes];         // 0xFF00 (negative) for an empty slot
    int16_t AngleDifferences[kNeighborLanes];
};

// Minutiae parts: discs of radius R around the points of a grid over the
// minutiae; part (px, py) is Parts[py * Horz + px].
struct KFMinutiaeParts {
    int32_t Horz = 0;
    int32_t Vert = 0;
    KVector<KVector<int32_t>> Parts;
    int32_t Count = 0;  // parts in use (Horz x Vert)
    KVector<int32_t> Crowded;  // the parts of more than one minutia, in order
};

// What the comparisons need of one probe sub-record.
struct KFWorkingForm {
    KVector<int32_t> Order;  // Order[i]: stored index of the minutia at working position i
    KVector<KFMinutiaDescriptor> Descriptors;
    int32_t Count = 0;
    int32_t GroupFirst[kTypeGroups] = {};
    int32_t GroupEnd[kTypeGroups] = {};
    int32_t DirectionIndex[kTypeGroups][256] = {};
    bool Sorted = false;  // false for the older method: stored order, no descriptors
    KFMinutiaeParts Parts;
};

// A pair of minutiae: probe position (working order), gallery index, value.
struct KFPair {
    int32_t Probe;
    int32_t Gallery;
    int32_t Similarity;
};

// The settings of one comparison, derived once from the parameters.
struct KFCompareSettings {
    const KFMatcherParams *Params;
    int RotationLimit;  // 0..255; 128 or more: no direction window
    bool Advanced;      // mated minutiae and alignment wanted
};

class KFEngine {
public:
    // Creates the two record slots. A failure is returned (the engine then
    // holds whatever was made; the destructor frees it).
    KResult Init(bool isPalm);
    ~KFEngine();

    bool IsPalm() const { return isPalm_; }
    KFRecord *Probe() const { return reinterpret_cast<KFRecord *>(probe_); }
    KFRecord *Gallery() const { return reinterpret_cast<KFRecord *>(gallery_); }
    KInt32 ProbeStoredRidgeCountsType() const { return probeStoredType_; }
    KInt32 GalleryStoredRidgeCountsType() const { return galleryStoredType_; }

    // Loads a stored record into the probe slot (with its six working forms)
    // or the gallery slot (decoding deferred: the buffer must stay valid
    // until the comparison returns).
    KResult LoadProbe(const void *pData, size_t size, const KFMatcherParams &params);
    KResult LoadGallery(const void *pData, size_t size, const KFMatcherParams &params);

    // The comparison details every comparison writes first, with room for
    // the mated minutiae of the loaded probe (call after loading it).
    KResult ComparisonDetails(KFMatchingDetails **ppDetails);

    // Compares probe sub-record `probeIndex` (with its working form) with
    // gallery sub-record `galleryIndex` of the gallery slot into `entry`.
    KResult CompareSubRecords(int probeIndex, int galleryIndex, const KFCompareSettings &settings,
                              KFMatchingDetailsEntry &entry);

    // Building blocks, also reached by the tests.
    KResult BuildWorkingForm(KFSubRecord *pSubRecord, KFWorkingForm &form, const KFMatcherParams &params);
    // The parts of radius `radius` over `count` minutiae; -8 when the grid
    // would pass 2^20 parts (a radius far too small for the extent).
    static KResult BuildParts(KFMinutiaeParts &parts, const KFMinutia *minutiae, int32_t count, int32_t radius);
    const KFWorkingForm &WorkingForm(int index) const { return forms_[index]; }

private:
    KResult Load(HKObject hRecord, const void *pData, size_t size, const KFMatcherParams &params, bool gallery,
                 KInt32 *pStoredType);
    KResult PrepareGallery(KFSubRecord *pSubRecord, const KFMatcherParams &params);
    KResult CompareDefault(KFSubRecord *pProbe, const KFWorkingForm &form, KFSubRecord *pGallery,
                           const KFCompareSettings &settings, KFMatchingDetailsEntry &entry);
    KResult CompareOlder(KFSubRecord *pProbe, const KFWorkingForm &form, KFSubRecord *pGallery,
                         const KFCompareSettings &settings, KFMatchingDetailsEntry &entry);

    bool isPalm_ = false;
    HKObject probe_ = nullptr;
    HKObject gallery_ = nullptr;
    KInt32 probeStoredType_ = 0;
    KInt32 galleryStoredType_ = 0;
    KFWorkingForm forms_[KFR_SUB_RECORD_COUNT];
    KFMinutiaeParts galleryParts_;
    KFMinutiaDescriptor scratch_{};
    KFMatchingDetails *details_ = nullptr;
    KInt32 detailsCapacity_ = 0;

    // Comparison buffers.
    KVector<int32_t> s1_;    // similarity, gallery-major (older method: probe-major)
    KVector<int32_t> s2_;    // support (minutiae parts)
    KVector<uint8_t> marks_; // older method
    KVector<int32_t> bestGallery_;  // per probe minutia
    KVector<int32_t> bestValue_;    // per probe minutia
    KVector<int32_t> bestProbe_;    // per gallery minutia
    KVector<KFPair> pairs_;
    KVector<int32_t> partRowBest_;  // scratch of the parts pass
    KVector<int32_t> partColBest_;
    KVector<int32_t> partColGallery_;
    KVector<KFPair> partPairs_;
};

// The descriptor of minutia i of a sub-record over `slots` neighbour slots
// (the others stay empty).
void KFBuildDescriptor(const KFSubRecord *pSubRecord, KInt32 i, int slots, KFMinutiaDescriptor &descriptor);

// The quarter-turn tables of the alignment: 16384 x cos and sin of 2 pi k /
// 256, each rounded to the nearest integer.
const int32_t *KFCosTable();
const int32_t *KFSinTable();

// The sub-record score from the support U, the similarity mass T, the
// minutia counts and the qualities, with the parameters' normalisation.
KInt32 KFSubRecordScore(int64_t support, int64_t mass, int32_t probeCount, int32_t galleryCount,
                        int32_t probeQuality, int32_t galleryQuality, const KFMatcherParams &params,
                        KInt32 probeStoredType, KInt32 galleryStoredType);

// The weights of the similarity pass for 4 or 8 neighbour slots: distance
// and angle terms, plain and for type-matched slots (A = cMax dMax gMax, wD =
// (A + u) / 2A and its kin). Parameters checked beforehand (cMax, gMax > 0).
struct KFSimilarityWeights {
    int64_t WD, WDt, WA, WAt;
};
KFSimilarityWeights KFSimilarityWeightsOf(const KFMatcherParams &params, int slots);

// The agreement of two minutiae's neighbourhoods over `lanes` slots: the
// sums of dMax - dd and aMax - da over the slots that agree, and the same
// over the type-matched ones. branchFree takes the vector-friendly pass,
// which needs dMax of at most 65536; both give the same sums.
struct KFNeighbourAgreement {
    int64_t D, A, Dt, At;
};
KFNeighbourAgreement KFNeighbourAgreementOf(const KFMinutiaDescriptor &probe, const KFMinutiaDescriptor &gallery,
                                            bool typesKnown, bool sameType, int64_t dMax, int64_t aMax, int lanes,
                                            bool branchFree);

// Agreement weights, in 1/16 (kAgreementShift), of one term that compares a
// distance or a direction of the two sub-records: kTermWeight when the two
// values are equal, one step less per unit of difference, down to one step
// at the tolerance t. The step is kTermWeight / (t + 1) rounded half up,
// (2 kTermWeight + t + 1) / (2t + 2): the (t + 641) / (2t + 2) of the
// neighbour slots and of the pair couples.
constexpr int kAgreementShift = 4;
constexpr int64_t kTermWeight = int64_t{20} << kAgreementShift;
inline int64_t KFAgreementStep(int64_t tolerance) {
    return (2 * kTermWeight + tolerance + 1) / (2 * tolerance + 2);
}

// The difference of two directions in 256ths of a turn, folded to 0..128.
inline int KFTurnDifference(int a, int b) {
    const int d = (a - b) & 255;
    return d > 128 ? 256 - d : d;
}

// The direction (0..255) of the step (dx, dy) from the distance-and-angle
// table's angle `t` of (|dx|, |dy|): t turned into the step's quadrant.
inline int KFTableDirection(int t, int64_t dx, int64_t dy) {
    int direction;
    if (dx > 0)
        direction = dy >= 0 ? t : -t;
    else
        direction = dy <= 0 ? t - 128 : -t - 128;
    return direction & 255;
}

// The tolerances and steps of the pair-consistency pass: a couple of pairs
// agrees when its segments' lengths differ by at most MaxDistDiff and each
// minutia's direction against its segment by at most MaxAngleDiff.
struct KFPairConstants {
    int64_t MaxAngleDiff, MaxDistDiff;
    int64_t DistanceStep, AngleStep;  // KFAgreementStep of each tolerance
};
KFPairConstants KFPairConstantsOf(const KFMatcherParams &params);

// The weight of a couple whose segment lengths differ by `lengthDiff` and
// whose minutiae turn against their segments by `firstTurn` and
// `secondTurn`: two direction terms and one distance term (59 for a perfect
// couple with the defaults). Every difference within its tolerance.
inline int64_t KFCoupleWeight(const KFPairConstants &k, int64_t lengthDiff, int64_t firstTurn, int64_t secondTurn) {
    return (k.AngleStep * (2 * (k.MaxAngleDiff + 1) - firstTurn - secondTurn) +
            k.DistanceStep * (k.MaxDistDiff + 1 - lengthDiff)) >>
           kAgreementShift;
}

// The weight of the couple of pairs (p1, g1) and (p2, g2) whose segments
// from the first to the second minutia differ in length by `lengthDiff` (at
// most MaxDistDiff) and run in the given directions: 0 when either minutia
// turns against its segment by more than MaxAngleDiff.
inline int64_t KFCoupleAgreement(const KFPairConstants &k, int64_t lengthDiff, int probeDirection,
                                 int galleryDirection, const KFMinutia &p1, const KFMinutia &g1, const KFMinutia &p2,
                                 const KFMinutia &g2) {
    const int firstTurn = KFTurnDifference(galleryDirection - g1.Angle, probeDirection - p1.Angle);
    if (firstTurn > k.MaxAngleDiff) return 0;
    const int secondTurn = KFTurnDifference(galleryDirection - g2.Angle, probeDirection - p2.Angle);
    if (secondTurn > k.MaxAngleDiff) return 0;
    return KFCoupleWeight(k, lengthDiff, firstTurn, secondTurn);
}

// The consistency of every two pairs (probe positions index `probe`);
// with a matrix (gallery-major, probeCount columns) each consistent couple
// adds its weight to the cells of its two pairs. Returns the support.
int64_t KFPairConsistency(const KFPair *pairs, int32_t count, const KFMinutia *probe, const KFMinutia *gallery,
                          const KFMatcherParams &params, int32_t *matrix, int32_t probeCount, int32_t *pCouples);
// The same with the constants of the settings and the distance table
// prepared by the caller, for a caller that runs many passes (their two
// divisions cost more time than their instructions show).
int64_t KFPairConsistency(const KFPair *pairs, int32_t count, const KFMinutia *probe, const KFMinutia *gallery,
                          const KFPairConstants &k, const KUInt16 *table, int32_t *matrix, int32_t probeCount,
                          int32_t *pCouples);

// The mated minutiae (probe stored index through `order`) and the
// alignment of the final pairs into `entry`.
void KFComputeAlignment(const KFPair *pairs, int32_t count, const KFMinutia *probe, const KFMinutia *gallery,
                        const int32_t *order, KFMatchingDetailsEntry &entry);

}  // namespace Vantor::Internal

#endif
