// Synthetic finger and palm records for the tests and benchmarks: random
// minutiae (spread apart, or crowded), the same minutiae turned and shifted
// or perturbed, their stored forms through the finger record's writer, and a
// reference neighbour search written independently of the library's (every
// pair, nearest first, lower index on a tie).
#ifndef KTEST_SYNTHETIC_FINGERS_HPP
#define KTEST_SYNTHETIC_FINGERS_HPP

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <random>
#include <utility>
#include <vector>

#include "KFRecord.h"

namespace ktest {

using FingerBytes = std::vector<uint8_t>;

// Minutiae spread over a square of `extent` units from (offset, offset):
// types 1 and 2, any direction, curvature and G unset unless `withExtras`.
inline std::vector<KFMinutia> RandomMinutiae(uint32_t seed, int count, int extent = 400, int offset = 100,
                                             bool withExtras = false) {
    std::mt19937 random(seed);
    std::uniform_int_distribution<int> coordinate(0, extent), angle(0, 255), type(1, 2), extra(0, 60);
    std::vector<KFMinutia> minutiae;
    while (static_cast<int>(minutiae.size()) < count) {
        KFMinutia m{};
        m.X = static_cast<KUInt16>(offset + coordinate(random));
        m.Y = static_cast<KUInt16>(offset + coordinate(random));
        m.Type = type(random);
        m.Angle = static_cast<KUInt8>(angle(random));
        m.Curvature = withExtras ? static_cast<KUInt8>(extra(random)) : 255;
        m.G = withExtras ? static_cast<KUInt8>(extra(random)) : 255;
        // Keep minutiae apart so that every one has a clear neighbourhood.
        bool close = false;
        for (const KFMinutia &o : minutiae)
            if (std::abs(o.X - m.X) + std::abs(o.Y - m.Y) < 12) close = true;
        if (!close) minutiae.push_back(m);
    }
    return minutiae;
}

// A crowded palm: `count` minutiae at random positions inside a `side` x
// `side` square from (offset, offset), so many share a position; types 1 and
// 2, any direction.
inline std::vector<KFMinutia> CrowdedMinutiae(uint32_t seed, int count = KFR_MAX_PALM_MINUTIA_COUNT, int side = 250,
                                              int offset = 100) {
    std::mt19937 random(seed);
    std::uniform_int_distribution<int> coordinate(0, side - 1), angle(0, 255), type(1, 2);
    std::vector<KFMinutia> minutiae(static_cast<size_t>(count));
    for (KFMinutia &m : minutiae) {
        m = KFMinutia{};
        m.X = static_cast<KUInt16>(offset + coordinate(random));
        m.Y = static_cast<KUInt16>(offset + coordinate(random));
        m.Type = type(random);
        m.Angle = static_cast<KUInt8>(angle(random));
        m.Curvature = m.G = 255;
    }
    return minutiae;
}

// The minutiae turned by `turn` 256ths of a full turn about (cx, cy), then
// shifted by (tx, ty); directions turn with them.
inline std::vector<KFMinutia> Transformed(const std::vector<KFMinutia> &minutiae, int turn, double cx, double cy,
                                          double tx, double ty) {
    const double a = 2.0 * 3.14159265358979323846 * turn / 256.0;
    std::vector<KFMinutia> out;
    for (KFMinutia m : minutiae) {
        const double dx = m.X - cx, dy = m.Y - cy;
        m.X = static_cast<KUInt16>(std::lround(cx + std::cos(a) * dx - std::sin(a) * dy + tx));
        m.Y = static_cast<KUInt16>(std::lround(cy + std::sin(a) * dx + std::cos(a) * dy + ty));
        m.Angle = static_cast<KUInt8>((m.Angle + turn) & 255);
        out.push_back(m);
    }
    return out;
}

// A genuine-looking impression of the same finger: every minutia moved by
// up to `jitter` units and turned by up to 2 units, a few dropped and a few
// spurious ones added.
inline std::vector<KFMinutia> Perturbed(const std::vector<KFMinutia> &minutiae, uint32_t seed, int jitter = 2,
                                        int dropped = 3, int added = 3) {
    std::mt19937 random(seed);
    std::uniform_int_distribution<int> shift(-jitter, jitter), turn(-2, 2);
    std::vector<KFMinutia> out;
    for (size_t i = 0; i < minutiae.size(); ++i) {
        if (static_cast<int>(i) < dropped) continue;
        KFMinutia m = minutiae[i];
        m.X = static_cast<KUInt16>(m.X + shift(random));
        m.Y = static_cast<KUInt16>(m.Y + shift(random));
        m.Angle = static_cast<KUInt8>((m.Angle + turn(random)) & 255);
        out.push_back(m);
    }
    const std::vector<KFMinutia> extra = RandomMinutiae(seed * 7 + 1, added);
    out.insert(out.end(), extra.begin(), extra.end());
    return out;
}

struct FingerRecordOptions {
    bool Palm = false;
    KUInt16 CbeffProductType = 0;     // high byte: the record kind
    KInt32 SubRecordFlags = 0;        // optional sub-records, each a copy of the main one
    KInt32 RidgeCountsType = 0;       // stored ridge-counts type
    KInt32 RidgeCount = -1;           // with a searched type: every neighbour's ridge count (-1: unknown)
    KInt32 MinutiaFormat = 0;         // kfmf bits
    KUInt8 Quality = 255;
    KInt32 Position = -1;             // -1: the default
    KInt32 ImpressionType = -1;       // -1: the default
    KUInt16 Size = 1000;              // image width and height at 500 ppi
};

// The stored form (version 3) of a record whose main sub-record and every
// optional one named by the flags hold the minutiae.
inline FingerBytes StoredFingerRecord(const std::vector<KFMinutia> &minutiae, const FingerRecordOptions &options = {}) {
    HKObject h = nullptr;
    FingerBytes bytes;
    if (KFRecordCreateEx(options.Palm ? KTrue : KFalse, options.Size, options.Size, 500, 500, 0, &h) < 0) return bytes;
    KFRecord *record = reinterpret_cast<KFRecord *>(h);
    KFRecordSetMinutiaFormat(h, options.MinutiaFormat);
    if (options.ImpressionType >= 0) KFRecordSetImpressionType(h, options.ImpressionType);
    if (options.Position >= 0) KFRecordSetPosition(h, options.Position);
    KFRecordSetQuality(h, options.Quality);
    KFRecordSetCbeffProductType(h, options.CbeffProductType);
    record->SubRecordFlags = options.SubRecordFlags;
    for (int k = 0; k < KFR_SUB_RECORD_COUNT; ++k) {
        if (k > 0 && !(options.SubRecordFlags >> (k - 1) & 1)) continue;
        HKObject sub = &record->SubRecords[k].Header;
        for (const KFMinutia &m : minutiae) KFSubRecordAddMinutia(sub, &m);
    }
    KFRecordSetRidgeCountsType(h, options.RidgeCountsType);
    if (options.RidgeCount >= 0)
        for (KFSubRecord &sub : record->SubRecords) {
            auto *entries = K_LIST_ITEMS(sub.MinutiaeNeighbors, KFNeighborEntry);
            for (KInt32 i = 0; i < sub.MinutiaeNeighbors.Count; ++i)
                for (KFNeighborSlot &slot : entries[i].Slots)
                    if (slot.Word != -1) slot.RidgeCount = static_cast<KUInt8>(options.RidgeCount);
        }
    KUInt32 size = 0;
    if (KFRecordGetSize(h, KFR_SAVE_VERSION(3), &size) >= 0) {
        bytes.resize(size);
        if (KFRecordSaveToMemory(h, bytes.data(), bytes.size(), KFR_SAVE_VERSION(3), &size) < 0) bytes.clear();
    }
    KObjectFree(h);
    return bytes;
}

// Where minutia j lies as seen from minutia i under the search's rules: its
// sector (of `slots`) and table distance; false when out of range. The
// direction of a pair is taken from the lower index to the higher one (the
// other way round it is turned by half a turn), which only matters for
// minutiae at one position; `flip` takes it the other way.
inline bool SectorOf(const std::vector<KFMinutia> &m, size_t i, size_t j, int slots, int *pSector, int *pDistance,
                     bool flip = false) {
    const KUInt16 *table = KFGetDistanceAngleTable();
    const int shift = slots == 8 ? 5 : 6;
    size_t lo = i < j ? i : j, hi = i < j ? j : i;
    if (flip) std::swap(lo, hi);
    int dx = m[hi].X - m[lo].X, dy = m[hi].Y - m[lo].Y;
    if (std::abs(dx) > 254 || std::abs(dy) > 254) return false;
    int e = table[std::abs(dy) * 256 + std::abs(dx)], d = e >> 8, a0 = e & 255;
    if (d == 255) return false;
    int a = dx > 0 && dy >= 0 ? a0 : dx <= 0 && dy > 0 ? 128 - a0 : dx <= 0 && dy <= 0 ? 128 + a0 : 256 - a0;
    if (i == hi) a += 128;
    *pSector = ((a - m[i].Angle) & 255) >> shift;
    *pDistance = d;
    return true;
}

// The nearest distance in each sector of each minutia (-1 for none), from
// plain geometry over every ordered pair; and the neighbour the search puts
// there (the lower index on a tie).
struct Reference {
    std::vector<std::vector<int>> Neighbor;
    std::vector<std::vector<int>> Distance;
};
inline Reference ReferenceSearch(const std::vector<KFMinutia> &m, int slots) {
    Reference r{std::vector<std::vector<int>>(m.size(), std::vector<int>(static_cast<size_t>(slots), -1)),
                std::vector<std::vector<int>>(m.size(), std::vector<int>(static_cast<size_t>(slots), -1))};
    for (size_t i = 0; i < m.size(); ++i)
        for (size_t j = 0; j < m.size(); ++j) {
            int sector = 0, d = 0;
            if (i == j || !SectorOf(m, i, j, slots, &sector, &d)) continue;
            auto &b = r.Neighbor[i][static_cast<size_t>(sector)];
            auto &bd = r.Distance[i][static_cast<size_t>(sector)];
            if (bd < 0 || d < bd || (d == bd && static_cast<int>(j) < b)) b = static_cast<int>(j), bd = d;
        }
    return r;
}
inline std::vector<std::vector<int>> ReferenceNeighbors(const std::vector<KFMinutia> &m, int slots) {
    return ReferenceSearch(m, slots).Neighbor;
}

}  // namespace ktest

#endif
