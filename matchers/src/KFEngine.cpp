// The finger matching engine: record slots, loading, the probe's working
// forms and the minutiae parts.
#include "KFEngine.hpp"

#include <algorithm>
#include <cstring>

#include "KError.h"
#include "internal/KCheck.hpp"

namespace Vantor::Internal {

namespace {

// Turns stored finger or palm records into something that can be compared quickly. Init makes one
// probe slot and one gallery slot, and both are reused by later loads. LoadProbe does the costly
// work once, building a working form for each probe sub-record, so that many galleries can follow.
// LoadGallery leaves most work until CompareSubRecords prepares the one sub-record it needs and
// picks a comparison method from the probe's form. The parameters used for loading the probe must
// therefore still hold when galleries are compared with it.
constexpr KUInt32 kSlotFlags = KFR_FLAG_MATCHING_FORM;
constexpr KUInt32 kLoadFlags = KFR_READ_SKIP_SINGULAR_POINTS | KFR_READ_SKIP_BLOCK_ORIENTATIONS;
constexpr KInt32 kLargestFingerImpressionType = 9;
constexpr KUInt8 kUnknown = 255;
// As a signed 16-bit value this is -256, while a real distance is one byte, 0 to 255, so the sign
// alone tells an empty slot.
constexpr int16_t kEmptyDistance = static_cast<int16_t>(0xFF00);
// Minutiae parts beyond this count (a radius far too small for the
// minutiae's extent) are refused rather than allocated.
constexpr int64_t kMaxParts = 1 << 20;

KFMinutia *MinutiaeOf(const KFSubRecord *pSubRecord) { return K_LIST_ITEMS(pSubRecord->Minutiae, KFMinutia); }
KFNeighborEntry *EntriesOf(const KFSubRecord *pSubRecord) {
    return K_LIST_ITEMS(pSubRecord->MinutiaeNeighbors, KFNeighborEntry);
}

template <typename T>
void EnsureSize(KVector<T> &buffer, size_t size) {
    // Never shrinks, so a buffer may end in stale elements of a larger record; loops must run to
    // the record's count, not to size().
    if (buffer.size() < size) buffer.resize(size);
}

// Drops what the parameters leave out of a comparison: ridge counts and
// the sub-record quality.
void ApplyParameters(KFSubRecord *pSubRecord, const KFMatcherParams &params) {
    if (!params.UseNeighborRidgeCounts) {
        KFNeighborEntry *entries = EntriesOf(pSubRecord);
        // Overwrites the slot's record in place, so dropped ridge counts come back only with a new
        // load.
        for (KInt32 i = 0; i < pSubRecord->MinutiaeNeighbors.Count; ++i)
            for (KInt32 s = 0; s < entries[i].Count && s < KF_MAX_MINUTIA_NEIGHBOR_COUNT; ++s)
                entries[i].Slots[s].RidgeCount = kUnknown;
    }
    if (!params.UseSubRecordQualities) pSubRecord->Quality = kUnknown;
}

}  // namespace

// The descriptor of minutia i of a sub-record over `slots` neighbour slots.
void KFBuildDescriptor(const KFSubRecord *pSubRecord, KInt32 i, int slots, KFMinutiaDescriptor &d) {
    const KFMinutia *minutiae = MinutiaeOf(pSubRecord);
    const KFMinutia &m = minutiae[i];
    std::memset(&d, 0, sizeof d);
    d.Type = m.Type;
    // The Known fields are -1 rather than 1 because -1 has every bit set and can serve directly as
    // an AND mask.
    d.TypeKnown = m.Type != 0 ? -1 : 0;
    d.Curvature = m.Curvature;
    d.CurvatureKnown = m.Curvature != kUnknown ? -1 : 0;
    d.G = m.G;
    d.GKnown = m.G != kUnknown ? -1 : 0;
    const KInt32 count = pSubRecord->Minutiae.Count;
    const bool hasEntry = i < pSubRecord->MinutiaeNeighbors.Count;
    const KFNeighborEntry *entry = hasEntry ? &EntriesOf(pSubRecord)[i] : nullptr;
    for (int s = 0; s < kNeighborLanes; ++s) {
        d.Distances[s] = kEmptyDistance;
        if (s >= slots || !entry) continue;
        const KFNeighborSlot &slot = entry->Slots[s];
        // Tested before unpacking: -1 would otherwise read as neighbour 65535 at distance 255 and
        // angle 255.
        if (slot.Word == -1) continue;
        const uint32_t word = static_cast<uint32_t>(slot.Word);
        // Low 16 bits hold the neighbour's index, the next 8 the distance, the top 8 the angle:
        // 0x200A0003 is minutia 3 at distance 10, angle 32. An index past the list gets type 0,
        // which counts as unknown.
        const KInt32 neighbor = static_cast<KInt32>(word & 0xFFFFu);
        const KInt32 type = neighbor < count ? minutiae[neighbor].Type : 0;
        d.NeighborTypes[s] = static_cast<int16_t>(type);
        d.NeighborTypesKnown[s] = type != 0 ? -1 : 0;
        d.RidgeCounts[s] = slot.RidgeCount == kUnknown ? -1 : slot.RidgeCount;
        d.RidgeCountsKnown[s] = slot.RidgeCount != kUnknown ? -1 : 0;
        d.Distances[s] = static_cast<int16_t>(word >> 16 & 0xFFu);
        d.AngleDifferences[s] = static_cast<int16_t>(word >> 24 & 0xFFu);
    }
}

KResult KFEngine::Init(bool isPalm) {
    isPalm_ = isPalm;
    if (KResult result = KFRecordCreateEx(isPalm, 1, 1, 1, 1, kSlotFlags, &probe_); result < 0) return result;
    return KFRecordCreateEx(isPalm, 1, 1, 1, 1, kSlotFlags, &gallery_);
}

KFEngine::~KFEngine() {
    KObjectFree(probe_);
    KObjectFree(gallery_);
    KFMatchingDetailsFree(details_);
}

// The details hold at most as many mated minutiae per entry as the probe
// sub-record has minutiae: they are sized for the largest probe loaded so
// far, not for the kind's limit (3 MB for palms).
KResult KFEngine::ComparisonDetails(KFMatchingDetails **ppDetails) {
    KInt32 needed = 0;
    for (const KFSubRecord &subRecord : Probe()->SubRecords) needed = std::max(needed, subRecord.Minutiae.Count);
    if (!details_ || detailsCapacity_ < needed) {
        const KInt32 limit = isPalm_ ? KFR_MAX_PALM_MINUTIA_COUNT : KFR_MAX_FINGER_MINUTIA_COUNT;
        // At least doubles, so slowly growing probes seldom reallocate: capacity 40 and a need of
        // 50 give 80, and a first need of 10 gives 16.
        const KInt32 m = std::min(limit, std::max({needed, 2 * detailsCapacity_, KInt32{16}}));
        KFMatchingDetails *pDetails = nullptr;
        if (KResult result = KFMatchingDetailsCreate(isPalm_, m, m, m, m, m, m, &pDetails); result < 0) return result;
        // The old details go only after the new ones exist, so a failed creation leaves pointer
        // and capacity matching. Growth invalidates a pointer handed out earlier.
        KFMatchingDetailsFree(details_);
        details_ = pDetails;
        detailsCapacity_ = m;
    }
    *ppDetails = details_;
    return 0;
}

KResult KFEngine::Load(HKObject hRecord, const void *pData, size_t size, const KFMatcherParams &params, bool gallery,
                       KInt32 *pStoredType) {
    KUInt32 flags = kLoadFlags;
    if (!params.UseCurvatures) flags |= KFR_READ_DROP_CURVATURES;
    if (!params.UseGs) flags |= KFR_READ_DROP_G;
    if (params.UsedSubRecords == 0) flags |= KFR_READ_DROP_OPTIONAL_SUB_RECORDS;
    if (gallery) flags |= KFR_READ_DEFER_DECODING;
    if (KResult result = KFRecordLoad(hRecord, pData, size, flags, nullptr); result < 0) return result;
    const KFRecord *pRecord = reinterpret_cast<const KFRecord *>(hRecord);
    // The kind is known only once the record is read, so a refused record has already replaced the
    // slot's content. Impression type 9 still counts as finger, 10 as palm.
    if ((pRecord->ImpressionType > kLargestFingerImpressionType) != isPalm_)
        return KSetError(KE_Argument, L"Passed finger KFRecord to palm KFMatcher or vice versa");
    *pStoredType = pRecord->RidgeCountsType;
    // Converts to the layout the comparison wants. The stored type had to be noted first, since
    // this call changes it.
    return KFRecordSetRidgeCountsType(hRecord, params.UseFourNeighbors ? kfrctFourNeighborsWithIndexes
                                                                       : kfrctEightNeighborsWithIndexes);
}

KResult KFEngine::LoadProbe(const void *pData, size_t size, const KFMatcherParams &params) {
    if (KResult result = Load(probe_, pData, size, params, false, &probeStoredType_); result < 0) return result;
    // A failure here leaves later forms describing the previous probe, so compare only after a
    // load that succeeded.
    for (int k = 0; k < KFR_SUB_RECORD_COUNT; ++k)
        if (KResult result = BuildWorkingForm(&Probe()->SubRecords[k], forms_[k], params); result < 0) return result;
    return 0;
}

KResult KFEngine::LoadGallery(const void *pData, size_t size, const KFMatcherParams &params) {
    return Load(gallery_, pData, size, params, true, &galleryStoredType_);
}

KResult KFEngine::BuildWorkingForm(KFSubRecord *pSubRecord, KFWorkingForm &form, const KFMatcherParams &params) {
    form.Count = 0;
    form.Parts.Count = 0;
    // Neighbours come first because ApplyParameters edits their entries and the descriptors are
    // built from them.
    if (KResult result = KFSubRecordUpdateNeighbors(pSubRecord); result < 0) return result;
    ApplyParameters(pSubRecord, params);
    const KInt32 n = pSubRecord->Minutiae.Count;
    const size_t size = static_cast<size_t>(n);
    EnsureSize(form.Order, size);
    EnsureSize(bestGallery_, size);
    EnsureSize(bestValue_, size);
    EnsureSize(pairs_, size);
    if (params.UseOld || !params.UsePro) {
        for (KInt32 i = 0; i < n; ++i) form.Order[i] = i;
        form.Sorted = false;
    } else {
        if (n > 0)
            if (KResult result = KFSubRecordSortMinutiae(pSubRecord, kfmoType, form.Order.data()); result < 0)
                return result;
        form.Sorted = true;
        EnsureSize(form.Descriptors, size);
        const int slots = params.UseFourNeighbors ? 4 : 8;
        // Built after the sort, so descriptor i belongs to working position i, not to the stored
        // index; Order maps back.
        for (KInt32 i = 0; i < n; ++i) KFBuildDescriptor(pSubRecord, i, slots, form.Descriptors[i]);
        const KFMinutia *minutiae = MinutiaeOf(pSubRecord);
        // Relies on types ascending, and angles ascending within a type. Types 0, 1, 1, 3 give the
        // half-open ranges 0-1, 1-3, 3-3 and 3-4; a missing type gets an empty range.
        KInt32 position = 0;
        for (int t = 0; t < kTypeGroups; ++t) {
            form.GroupFirst[t] = position;
            KInt32 end = position;
            while (end < n && minutiae[end].Type == t) ++end;
            form.GroupEnd[t] = end;
            KInt32 at = position;
            // Each entry is the first position in the group whose angle is at least d, or the
            // group's end. Angles 10, 10, 200 at positions 4 to 6 give 4 up to d = 10, 6 up to
            // 200, then 7.
            for (int d = 0; d < 256; ++d) {
                while (at < end && minutiae[at].Angle < d) ++at;
                form.DirectionIndex[t][d] = at;
            }
            position = end;
        }
    }
    form.Count = n;
    if (params.UseMinutiaeParts)
        if (KResult result = BuildParts(form.Parts, MinutiaeOf(pSubRecord), n, params.MinutiaePartRadius);
            result < 0)
            return result;
    return 0;
}

KResult KFEngine::BuildParts(KFMinutiaeParts &parts, const KFMinutia *minutiae, int32_t count, int32_t radius) {
    parts.Count = parts.Horz = parts.Vert = 0;
    parts.Crowded.clear();
    if (count <= 0 || radius <= 0) return 0;
    int64_t minX = minutiae[0].X, maxX = minX, minY = minutiae[0].Y, maxY = minY;
    for (int32_t k = 1; k < count; ++k) {
        minX = std::min<int64_t>(minX, minutiae[k].X), maxX = std::max<int64_t>(maxX, minutiae[k].X);
        minY = std::min<int64_t>(minY, minutiae[k].Y), maxY = std::max<int64_t>(maxY, minutiae[k].Y);
    }
    const int64_t r = radius;
    // Leaves room for the corner at px + 1: an extent of 1000 with radius 256 gives 1513 / 256 = 5
    // columns, and the largest px is 3.
    const int64_t horz = (maxX - minX + 2 * r + 1) / r, vert = (maxY - minY + 2 * r + 1) / r;
    if (horz * vert > kMaxParts)
        return KSetError(KE_Overflow, L"MinutiaePartRadius is too small for the extent of the minutiae");
    const size_t total = static_cast<size_t>(horz * vert);
    if (parts.Parts.size() < total) parts.Parts.resize(total);
    // Parts may hold more lists than Count from an earlier, larger grid; only the first total
    // lists are valid.
    for (size_t i = 0; i < total; ++i) parts.Parts[i].clear();
    parts.Horz = static_cast<int32_t>(horz);
    parts.Vert = static_cast<int32_t>(vert);
    parts.Count = static_cast<int32_t>(total);
    const int64_t r2 = r * r;
    // Tests the minutia against the discs at the four corners of its grid cell. With radius 256,
    // dx = 300 and dy = 0 it lies 44 from corner 1 and 212 from corner 2, so it joins both parts
    // in row 0 and neither in row 1. No point of a cell is farther than the radius from all four
    // corners, so every minutia lands in at least one part.
    for (int32_t k = 0; k < count; ++k) {
        const int64_t dx = minutiae[k].X - minX, dy = minutiae[k].Y - minY;
        const int64_t px = dx / r, py = dy / r, rx = dx % r, ry = dy % r;
        const int64_t sx = dx - (px + 1) * r, sy = dy - (py + 1) * r;
        auto add = [&](int64_t x, int64_t y) { parts.Parts[static_cast<size_t>(y * horz + x)].push_back(k); };
        if (rx * rx + ry * ry <= r2) add(px, py);
        if (sx * sx + ry * ry <= r2) add(px + 1, py);
        if (sx * sx + sy * sy <= r2) add(px + 1, py + 1);
        if (rx * rx + sy * sy <= r2) add(px, py + 1);
    }
    for (size_t i = 0; i < total; ++i)
        if (parts.Parts[i].size() > 1) parts.Crowded.push_back(static_cast<int32_t>(i));
    return 0;
}

KResult KFEngine::PrepareGallery(KFSubRecord *pSubRecord, const KFMatcherParams &params) {
    if (KResult result = KFSubRecordUpdateNeighbors(pSubRecord); result < 0) return result;
    ApplyParameters(pSubRecord, params);
    return 0;
}

KResult KFEngine::CompareSubRecords(int probeIndex, int galleryIndex, const KFCompareSettings &settings,
                                    KFMatchingDetailsEntry &entry) {
    KFSubRecord *pProbe = &Probe()->SubRecords[probeIndex];
    KFSubRecord *pGallery = &Gallery()->SubRecords[galleryIndex];
    if (KResult result = PrepareGallery(pGallery, *settings.Params); result < 0) return result;
    // Widened before multiplying so that the product cannot wrap and slip under the limit.
    const int64_t cells = static_cast<int64_t>(pProbe->Minutiae.Count) * pGallery->Minutiae.Count;
    if (cells > KFM_MAX_COMPARISON_CELLS)
        return KSetError(KE_Overflow, L"Minutia counts of the compared sub-records exceed the matcher's limit");
    const KFWorkingForm &form = forms_[probeIndex];
    return form.Sorted ? CompareDefault(pProbe, form, pGallery, settings, entry)
                       : CompareOlder(pProbe, form, pGallery, settings, entry);
}

}  // namespace Vantor::Internal
