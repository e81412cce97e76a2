// The legacy finger record form: no signature, no image geometry.
//
// Header (7 bytes): flags (bit 0 curvature bytes, bit 1 singular points,
// bit 2 block-orientation code, bit 3 G bytes; bits 4-7 zero), G, a 24-bit
// origin ((X + 2048) << 12 | (Y + 2048)), uint16 minutia count.
// Body: minutiae (word X' << 21 | Y' << 10 | type << 8 | angle in 240ths,
// then the curvature byte with flag bit 0), singular points (count byte, then
// words X' << 21 | Y' << 10 | kind << 8 | angle; kind 1 core, 2 double core,
// 3 delta; angle 255 none), the grid's code with its two size bytes, and one
// G byte per stored minutia. X' and Y' are offsets from the origin.
#include <memory>

#include "KError.h"
#include "KFRecordForms.hpp"
#include "KMemory.h"
#include "internal/KByteCursor.hpp"
#include "internal/KCheck.hpp"

namespace Vantor::Internal {

namespace {

// These four bits use up the accepted range of the flag byte. A new bit would also need the tests
// against 16 in KFRecordCheckLegacy and KFRecordReadLegacy changed.
constexpr KUInt8 kHasCurvatures = 1, kHasPoints = 2, kHasGrid = 4, kHasG = 8;
// Added to an origin before packing, so that -2048 to 2047 becomes 0 to 4095 and fits 12 bits
// without a sign.
constexpr KInt32 kOriginBias = 2048;
// Largest offset that fits the 11 bits of X' or Y'. It also caps the origin in PlanOf, since 2047
// plus the bias is 4095, the top of a 12-bit field.
constexpr KInt32 kMaxOffset = 2047;
constexpr KInt32 kCoreKind = 1, kDoubleCoreKind = 2, kDeltaKind = 3;
constexpr KInt32 kLegacyResolution = 500;
constexpr KInt32 kPixelsPerCell = 16;

KResult Malformed() { return KSetError(KE_Format); }
KResult Truncated() { return KSetError(KE_EndOfStream); }

// Rescales a 240-step angle to 256 steps, rounding to nearest: 60 gives (15360 + 120) / 240 = 64.
// The argument has to be below 240. The point marker 255 would give 272 and be cut to 16, so
// callers test for it first.
KUInt8 AngleOf(KUInt32 stored) { return static_cast<KUInt8>((stored * 256 + 120) / 240); }
// The inverse of AngleOf, also rounding to nearest: 64 gives (15360 + 128) >> 8 = 60, and 255
// gives 239.
KUInt32 StoredAngleOf(KInt32 angle) {
    KUInt32 stored = (static_cast<KUInt32>(angle) * 240 + 128) >> 8;
    // 240 steps is a full turn, the same direction as 0, and the reader refuses a stored 240.
    return stored == 240 ? 0 : stored;
}

// One stored minutia and whether the reader keeps it (with the count kept
// before it).
struct StoredMinutia {
    // X and Y are already absolute here, with the origin added, and may be negative or too large
    // until Inside has been asked. For singular points Type holds the kind.
    KInt32 X, Y, Type;
    // Still in stored units: 0 to 239, or 255 for a singular point without an angle. AngleOf
    // converts it later.
    KUInt32 Angle;
};
// Minutiae and singular points share one word layout, so this serves both. It checks nothing: the
// reader refuses bad type and angle values beforehand and filters the coordinates with Inside.
StoredMinutia Unpack(KUInt32 word, KInt32 originX, KInt32 originY) {
    return StoredMinutia{static_cast<KInt32>(word >> 21) + originX, static_cast<KInt32>((word >> 10) & 0x7FF) + originY,
                         static_cast<KInt32>((word >> 8) & 3), word & 0xFF};
}
// A negative origin plus a small offset can land below zero, so both ends are tested. Callers
// narrow the coordinates to 16 bits only after this test.
bool Inside(KInt32 x, KInt32 y) {
    return x >= 0 && x <= KFR_MAX_FINGER_COORDINATE && y >= 0 && y <= KFR_MAX_FINGER_COORDINATE;
}

// Grows the image size just enough to hold the pixel, because the form stores no geometry.
// Coordinate 299 needs a size of 300, hence the + 1. The size never shrinks here, so the order of
// calls does not matter.
void Cover(KFRecord *pRecord, KInt32 x, KInt32 y) {
    if (x + 1 > pRecord->Width) pRecord->Width = static_cast<KUInt16>(x + 1);
    if (y + 1 > pRecord->Height) pRecord->Height = static_cast<KUInt16>(y + 1);
}

template <typename Point>
void AddPoint(KList &list, const Point &point) {
    // Extra points are dropped silently rather than failing the read. The same limit was used to
    // reserve the lists in KFRecordReadLegacy, which is what keeps the write below within
    // capacity.
    if (list.Count >= KFR_MAX_FINGER_CORE_COUNT) return;
    K_LIST_ITEMS(list, Point)[list.Count++] = point;
}

// What the writer stores: which minutiae and points fit from the origin and
// which optional bytes they carry. The size follows it exactly.
struct LegacyPlan {
    KInt32 OriginX = 0, OriginY = 0;
    // Counts of what passes Fits, not of what the record holds. The writing loops repeat the same
    // test so that the stored counts match the stored items.
    KInt32 MinutiaCount = 0, PointCount = 0;
    bool Curvatures = false, GBytes = false;
    // Left at 0 by PlanOf and filled in by KFRecordSaveLegacy once the grid is encoded. It
    // includes the two size bytes, and 0 means that no grid is written.
    KUInt16 CodeLength = 0;
    KUInt32 Size = 0;
};

// Tests the upper end alone, since the origin is no greater than the smallest coordinate and the
// difference cannot be negative. With origin 100, x = 2147 fits and x = 2148 does not.
bool Fits(KInt32 x, KInt32 y, const LegacyPlan &plan) {
    return x - plan.OriginX <= kMaxOffset && y - plan.OriginY <= kMaxOffset;
}

// Fixes the stored order as cores, deltas, double cores. Planning and writing both go through
// here, so the origin, the point count and the bytes written rest on the same sequence. Without
// withPoints nothing is visited, and the points do not influence the origin either.
template <typename Visit>
void ForEachPoint(const KFRecord *pRecord, bool withPoints, Visit visit) {
    if (!withPoints) return;
    for (KInt32 i = 0; i < pRecord->Cores.Count; ++i) {
        const KFCore &c = K_LIST_ITEMS(pRecord->Cores, KFCore)[i];
        // A negative core angle means unknown and becomes the marker 255, which StoredAngleOf does
        // not produce for angles 0 to 255.
        visit(c.X, c.Y, kCoreKind, c.Angle < 0 ? 255u : StoredAngleOf(c.Angle));
    }
    for (KInt32 i = 0; i < pRecord->Deltas.Count; ++i) {
        const KFDelta &d = K_LIST_ITEMS(pRecord->Deltas, KFDelta)[i];
        // The form has a single angle byte per point, so a delta's three angles are not carried
        // over; the reader gives them back as -1.
        visit(d.X, d.Y, kDeltaKind, 255u);
    }
    for (KInt32 i = 0; i < pRecord->DoubleCores.Count; ++i) {
        const KFDoubleCore &dc = K_LIST_ITEMS(pRecord->DoubleCores, KFDoubleCore)[i];
        visit(dc.X, dc.Y, kDoubleCoreKind, 255u);
    }
}

// Works in two passes: the first finds the smallest coordinates over minutiae and points together,
// the second counts what is within reach of that origin. Items too far away are left out, not
// reported. With X values 100 and 2200 the origin is 100, and the second item, at offset 2100, is
// dropped.
LegacyPlan PlanOf(const KFRecord *pRecord, KInt32 format, bool withPoints) {
    LegacyPlan plan;
    const KFSubRecord &main = pRecord->SubRecords[KFR_SUB_RECORD];
    const KFMinutia *minutiae = MinutiaeOf(&main);
    // Starting at 2047 rather than at a huge value caps the origin, so that it still fits its 12
    // bits when every coordinate is larger. Items up to 4094 can then still be reached.
    KInt32 minX = kMaxOffset, minY = kMaxOffset;
    bool any = false;
    auto take = [&](KInt32 x, KInt32 y) {
        any = true;
        if (x < minX) minX = x;
        if (y < minY) minY = y;
    };
    for (KInt32 i = 0; i < main.Minutiae.Count; ++i) take(minutiae[i].X, minutiae[i].Y);
    ForEachPoint(pRecord, withPoints, [&](KInt32 x, KInt32 y, KInt32, KUInt32) { take(x, y); });
    // An empty record keeps origin 0, 0 instead of the starting value 2047.
    if (any) plan.OriginX = minX, plan.OriginY = minY;
    for (KInt32 i = 0; i < main.Minutiae.Count; ++i) {
        const KFMinutia &m = minutiae[i];
        if (!Fits(m.X, m.Y, plan)) continue;
        ++plan.MinutiaCount;
        // 255 stands for no curvature. One kept minutia with a real value is enough to give every
        // stored minutia the extra byte; if there is none, the byte is saved for all. G bytes
        // follow the same rule.
        if ((format & kfmfHasCurvature) && m.Curvature != 255) plan.Curvatures = true;
        if ((format & kfmfHasG) && m.G != 255) plan.GBytes = true;
    }
    ForEachPoint(pRecord, withPoints, [&](KInt32 x, KInt32 y, KInt32, KUInt32) {
        if (Fits(x, y, plan)) ++plan.PointCount;
    });
    return plan;
}

}  // namespace

// A cheap test of the header alone. It does not compare the counts with the length, so data
// accepted here can still fail in KFRecordReadLegacy.
KResult KFRecordCheckLegacy(const KByte *pData, size_t length) {
    if (length < kLegacyHeaderSize) return Truncated();
    return pData[0] >= 16 ? Malformed() : 0;
}

KResult KFRecordReadLegacy(KFRecord *pRecord, const KByte *pData, size_t length, KUInt32 readFlags, bool reuse,
                           KFRecordInfo *pInfo) {
    if (length < kLegacyHeaderSize) return Truncated();
    // The smallest valid size to start from; Cover and the grid raise it as kept items are found.
    pRecord->Width = pRecord->Height = 1;
    pRecord->HorzResolution = pRecord->VertResolution = kLegacyResolution;
    KByteReader in(pData, length);
    KUInt8 flags = 0, b0 = 0, b1 = 0, b2 = 0;
    KUInt16 storedCount = 0;
    in.ReadU8(flags);
    if (flags >= 16) return Malformed();
    in.ReadU8(pRecord->G);
    in.ReadU8(b0);
    in.ReadU8(b1);
    in.ReadU8(b2);
    in.ReadU16LE(storedCount);
    const bool curvatures = (flags & kHasCurvatures) != 0;
    // Dropping curvatures on request changes what is kept, not how the input is laid out, so the
    // stored flag and the wish are held apart.
    const bool keepCurvatures = curvatures && !(readFlags & KFR_READ_DROP_CURVATURES);
    const bool gBytes = (flags & kHasG) && !(readFlags & KFR_READ_DROP_G);
    pRecord->MinutiaFormat = (keepCurvatures ? kfmfHasCurvature : 0) | (gBytes ? kfmfHasG : 0);
    pRecord->Decoding.MajorVersion = 1;
    pRecord->Decoding.MinorVersion = 0;
    // The 24 bits come low byte first. For origin 100, 50 the value is 2148 << 12 | 2098 =
    // 0x864832, stored as 32 48 86.
    const KUInt32 origin = static_cast<KUInt32>(b0) | static_cast<KUInt32>(b1) << 8 | static_cast<KUInt32>(b2) << 16;
    const KInt32 originX = static_cast<KInt32>((origin >> 12) & 0xFFF) - kOriginBias;
    const KInt32 originY = static_cast<KInt32>(origin & 0xFFF) - kOriginBias;
    // Depends on the stored flag, not on keepCurvatures: bytes the caller does not want must still
    // be stepped over.
    const size_t minutiaSize = curvatures ? 5 : 4;
    size_t used = kLegacyHeaderSize + storedCount * minutiaSize;
    const KByte *stored = nullptr;
    // Claims the whole minutia block at once, so the loops below can index stored without checking
    // the length again.
    if (!in.Borrow(storedCount * minutiaSize, stored)) return Truncated();

    KFSubRecord *main = &pRecord->SubRecords[KFR_SUB_RECORD];
    const KInt32 keptLimit = KFR_MAX_FINGER_MINUTIA_COUNT;
    // The stored count may reach 65535, so the reservation is capped at what walk can keep.
    const KInt32 room = storedCount < keptLimit ? storedCount : keptLimit;
    if (KResult result = K_LIST_ENSURE_CAPACITY(main->Minutiae, sizeof(KFMinutia), room); result < 0) return result;
    if (KResult result = K_LIST_ENSURE_CAPACITY(main->MinutiaeNeighbors, sizeof(KFNeighborEntry), room); result < 0)
        return result;
    KFMinutia *minutiae = MinutiaeOf(main);
    KFNeighborEntry *entries = EntriesOf(main);
    KInt32 kept = 0;
    // Which stored minutiae are kept is decided by their position and order
    // alone, so the G bytes below follow the same walk instead of a map.
    auto walk = [&](auto onKept) -> KResult {
        KInt32 keptSoFar = 0;
        for (KInt32 i = 0; i < storedCount; ++i) {
            const KByte *p = stored + i * minutiaSize;
            const KUInt32 word = static_cast<KUInt32>(p[0]) | static_cast<KUInt32>(p[1]) << 8 |
                                 static_cast<KUInt32>(p[2]) << 16 | static_cast<KUInt32>(p[3]) << 24;
            const StoredMinutia m = Unpack(word, originX, originY);
            // Once the limit is reached the rest are skipped, not refused. The test uses nothing
            // but position and order, which makes a second walk pick the same minutiae with the
            // same indexes.
            if (!Inside(m.X, m.Y) || keptSoFar >= keptLimit) continue;
            if (KResult result = onKept(i, keptSoFar, m, curvatures ? p[4] : KUInt8{255}); result < 0) return result;
            ++keptSoFar;
        }
        return 0;
    };
    // Checks every stored minutia before the first is written, including those walk will skip.
    // Type 3 and angles from 240 up make the data malformed.
    for (KInt32 i = 0; i < storedCount; ++i) {
        const KByte *p = stored + i * minutiaSize;
        if (((p[1] >> 0) & 3) == 3 || p[0] > 239) return Malformed();
    }
    if (KResult result = walk([&](KInt32, KInt32 index, const StoredMinutia &m, KUInt8 curvature) -> KResult {
            Cover(pRecord, m.X, m.Y);
            // G starts at the empty value 255 and is replaced further down if G bytes are stored
            // and wanted.
            minutiae[index] = KFMinutia{static_cast<KUInt16>(m.X), static_cast<KUInt16>(m.Y), m.Type, AngleOf(m.Angle),
                                        0, keepCurvatures ? curvature : KUInt8{255}, 255};
            // Neighbour entries run parallel to the minutiae, and the form stores no neighbours,
            // so each kept minutia gets an empty entry at its own index.
            MakeEmptyEntry(entries[index]);
            kept = index + 1;
            return 0;
        });
        result < 0)
        return result;
    main->Minutiae.Count = kept;
    main->MinutiaeNeighbors.Count = kept;

    const bool grid = (flags & kHasGrid) != 0;
    const bool pointsWanted = (flags & kHasPoints) && !(readFlags & KFR_READ_SKIP_SINGULAR_POINTS);
    // The sections follow one another without a directory, so unwanted points still have to be
    // passed to reach the grid or the G bytes. If none of the three is needed, reading ends after
    // the minutiae.
    if (grid || gBytes || pointsWanted) {
        if (flags & kHasPoints) {
            KUInt8 pointCount = 0;
            const KByte *points = nullptr;
            // The order matters: the count byte must be read before it can size the block.
            if (!in.ReadU8(pointCount) || !in.Borrow(pointCount * 4u, points)) return Truncated();
            used += 1 + pointCount * 4u;
            for (KInt32 i = 0; i < pointCount; ++i) {
                const KByte *p = points + 4 * i;
                // 240 to 254 are neither an angle nor the marker 255. The test covers every kind,
                // even those whose angle is not used.
                if (p[0] >= 240 && p[0] < 255) return Malformed();
            }
            if (pointsWanted) {
                // Reserves each list at its full limit with its own element size, because AddPoint
                // writes without growing anything.
                for (KList *list : {&pRecord->Cores, &pRecord->Deltas, &pRecord->DoubleCores})
                    if (KResult result = KListEnsureCapacity(list, list == &pRecord->Cores    ? sizeof(KFCore)
                                                                   : list == &pRecord->Deltas ? sizeof(KFDelta)
                                                                                              : sizeof(KFDoubleCore),
                                                             KFR_MAX_FINGER_CORE_COUNT);
                        result < 0)
                        return result;
                for (KInt32 i = 0; i < pointCount; ++i) {
                    const KByte *p = points + 4 * i;
                    const KUInt32 word = static_cast<KUInt32>(p[0]) | static_cast<KUInt32>(p[1]) << 8 |
                                         static_cast<KUInt32>(p[2]) << 16 | static_cast<KUInt32>(p[3]) << 24;
                    const StoredMinutia point = Unpack(word, originX, originY);
                    if (!Inside(point.X, point.Y)) continue;
                    const KUInt16 x = static_cast<KUInt16>(point.X), y = static_cast<KUInt16>(point.Y);
                    switch (point.Type) {
                        case kCoreKind:
                            Cover(pRecord, point.X, point.Y);
                            AddPoint(pRecord->Cores,
                                     KFCore{x, y, point.Angle == 255 ? -1 : static_cast<KInt32>(AngleOf(point.Angle))});
                            break;
                        case kDeltaKind:
                            Cover(pRecord, point.X, point.Y);
                            AddPoint(pRecord->Deltas, KFDelta{x, y, -1, -1, -1});
                            break;
                        case kDoubleCoreKind:
                            Cover(pRecord, point.X, point.Y);
                            AddPoint(pRecord->DoubleCores, KFDoubleCore{x, y});
                            break;
                        // Kind 0 is passed over without an error and does not enlarge the image.
                        default: break;
                    }
                }
            }
        }
        if (grid || gBytes) {
            if (grid) {
                KUInt8 w = 0, h = 0;
                if (!in.ReadU8(w) || !in.ReadU8(h)) return Truncated();
                // Sizes are stored less one, so a byte of 0 means one cell. An empty grid cannot
                // be written this way; it is expressed by leaving the flag bit clear.
                const KInt32 gridWidth = w + 1, gridHeight = h + 1;
                if (gridWidth > KFR_MAX_BLOCK_ORIENTATION_SIZE || gridHeight > KFR_MAX_BLOCK_ORIENTATION_SIZE)
                    return Malformed();
                const KByte *code = pData + in.Position();
                size_t codeUsed = 0;
                KByte *matrix = nullptr;
                const bool skipGrid = (readFlags & KFR_READ_SKIP_BLOCK_ORIENTATIONS) != 0;
                // A skipped grid is still decoded, with a null matrix, because its coded length is
                // not stored and only the decoder can tell where the G bytes begin.
                if (!skipGrid) {
                    if (KResult result = PrepareGrid(pRecord, gridWidth, gridHeight, reuse); result < 0) return result;
                    // Taken after PrepareGrid, which readies the record's grid for this size.
                    matrix = pRecord->BlockOrientations;
                }
                if (KResult result = KFRecordDecodeBlockOrientations(code, in.Remaining(), gridWidth, gridHeight,
                                                                     matrix, &codeUsed);
                    result < 0)
                    return result;
                in.Skip(codeUsed);
                used += 2 + codeUsed;
                if (!skipGrid) {
                    // Set after decoding has succeeded, so a malformed code returns before these
                    // sizes are assigned.
                    pRecord->BoWidth = gridWidth;
                    pRecord->BoHeight = gridHeight;
                    // The image must also span the grid: 20 cells need 320 pixels. A larger size
                    // found from the minutiae stays.
                    if (gridWidth * kPixelsPerCell > pRecord->Width)
                        pRecord->Width = static_cast<KUInt16>(gridWidth * kPixelsPerCell);
                    if (gridHeight * kPixelsPerCell > pRecord->Height)
                        pRecord->Height = static_cast<KUInt16>(gridHeight * kPixelsPerCell);
                }
            }
            if (gBytes) {
                const KByte *gValues = nullptr;
                // There is one byte per stored minutia, including those that were not kept, so the
                // block is sized by storedCount.
                if (!in.Borrow(storedCount, gValues)) return Truncated();
                used += storedCount;
                walk([&](KInt32 storedIndex, KInt32 index, const StoredMinutia &, KUInt8) -> KResult {
                    // Bridges the two numberings. If the second of three stored minutiae was
                    // skipped, bytes 0 and 2 go to kept minutiae 0 and 1.
                    minutiae[index].G = gValues[storedIndex];
                    return 0;
                });
            }
        }
    }
    main->Decoded = KTrue;
    main->NeighborsComplete = KTrue;
    main->NeighborType = kfrctNone;
    if (pInfo) *pInfo = KFRecordInfo{1, 0, static_cast<KUInt32>(used), 0};
    return 0;
}

}  // namespace Vantor::Internal

using namespace Vantor::Internal;

namespace {

KResult CheckFormatAndCounts(KInt32 minutiaFormat, KInt32 minutiaCount, KInt32 coreCount, KInt32 deltaCount,
                             KInt32 doubleCoreCount, KInt32 boWidth, KInt32 boHeight) {
    if (minutiaFormat < 0 || minutiaFormat > 7) return KSetError(KE_Argument);
    auto outside = [](KInt32 value, KInt32 limit) { return value < 0 || value > limit; };
    if (outside(minutiaCount, KFR_MAX_FINGER_MINUTIA_COUNT) || outside(coreCount, KFR_MAX_FINGER_CORE_COUNT) ||
        outside(deltaCount, KFR_MAX_FINGER_DELTA_COUNT) || outside(doubleCoreCount, KFR_MAX_FINGER_DOUBLE_CORE_COUNT) ||
        outside(boWidth, KFR_MAX_BLOCK_ORIENTATION_SIZE) || outside(boHeight, KFR_MAX_BLOCK_ORIENTATION_SIZE))
        return KSetError(KE_ArgumentOutOfRange);
    return 0;
}

// Lets unique_ptr release the KAlloc block through KFree on every return path of
// KFRecordSaveLegacy.
struct BlockFree {
    void operator()(KByte *block) const { KFree(block); }
};

}  // namespace

extern "C" {

// Works from counts alone, without a record. The grid is taken at one byte per cell plus two size
// bytes, the same amount KFRecordSaveLegacy allocates for its code. For 40 minutiae with curvature
// and G, one core and one delta, the result is 7 + 200 + 40 + 9 = 256.
KResult KFRecordCalculateSizeLegacy(KInt32 minutiaFormat, KInt32 minutiaCount, KInt32 coreCount, KInt32 deltaCount,
                                    KInt32 doubleCoreCount, KInt32 boWidth, KInt32 boHeight, KUInt32 *pSize) {
    KErrorClear();
    if (KResult result =
            CheckFormatAndCounts(minutiaFormat, minutiaCount, coreCount, deltaCount, doubleCoreCount, boWidth, boHeight);
        result < 0)
        return result;
    if (!pSize) return KSetError(KE_ArgumentNull);
    const KInt32 points = coreCount + deltaCount + doubleCoreCount;
    KUInt32 size = static_cast<KUInt32>(kLegacyHeaderSize) +
                   static_cast<KUInt32>(minutiaCount) * ((minutiaFormat & kfmfHasCurvature) ? 5u : 4u) +
                   ((minutiaFormat & kfmfHasG) ? static_cast<KUInt32>(minutiaCount) : 0u) +
                   (points > 0 ? 4u * points + 1u : 0u);
    // If either side is 0 there is no grid, and its two size bytes are left out as well.
    if (boWidth > 0 && boHeight > 0) size += static_cast<KUInt32>(boWidth * boHeight + 2);
    *pSize = size;
    return 0;
}

// Plans first, then writes exactly what was planned. A null buffer of size 0 asks for the size
// alone. The grid is encoded even then, since its length is not known otherwise.
KResult KFRecordSaveLegacy(HKObject hRecord, void *pBuffer, size_t bufferSize, KUInt32 flags, KUInt32 *pSize) {
    KErrorClear();
    if (KResult result = KCheckHandle(hRecord, KFRecordTypeOf(), L"hRecord"); result < 0) return result;
    if (!pSize || (!pBuffer && bufferSize != 0)) return KSetError(KE_ArgumentNull);
    KFRecord *pRecord = reinterpret_cast<KFRecord *>(hRecord);
    // Must come before the plan, which reads the main sub-record's minutiae directly.
    if (KResult result = KFRecordUpdateSubRecords(pRecord); result < 0) return result;
    const KFSaveChoice choice = ChooseSaved(pRecord, flags);
    const bool withPoints = !(flags & KFR_SAVE_NO_SINGULAR_POINTS);
    LegacyPlan plan = PlanOf(pRecord, choice.MinutiaFormat, withPoints);
    // The point count has one byte and the minutia count two; larger numbers would be cut off in
    // the header.
    if (plan.PointCount > 255 || plan.MinutiaCount > 0xFFFF) return KSetError(KE_Argument);
    std::unique_ptr<KByte, BlockFree> code;
    if ((flags & KFR_SAVE_BLOCK_ORIENTATIONS) && pRecord->BoWidth > 0 && pRecord->BoHeight > 0 &&
        pRecord->BlockOrientations) {
        if (pRecord->BoWidth > KFR_MAX_BLOCK_ORIENTATION_SIZE || pRecord->BoHeight > KFR_MAX_BLOCK_ORIENTATION_SIZE)
            return KSetError(KE_Argument);
        void *block = nullptr;
        if (KResult result = KAlloc(static_cast<KSizeType>(pRecord->BoWidth * pRecord->BoHeight + 2), &block);
            result < 0)
            return result;
        code.reset(static_cast<KByte *>(block));
        KFRecordEncodeBlockOrientations(pRecord->BoWidth, pRecord->BoHeight, pRecord->BlockOrientations, code.get(),
                                        &plan.CodeLength);
    }
    // Has to mirror the writing below term by term; the final position check compares the two.
    const KUInt32 size = static_cast<KUInt32>(kLegacyHeaderSize) +
                         static_cast<KUInt32>(plan.MinutiaCount) * (plan.Curvatures ? 5u : 4u) +
                         (plan.GBytes ? static_cast<KUInt32>(plan.MinutiaCount) : 0u) +
                         (plan.PointCount > 0 ? 4u * plan.PointCount + 1u : 0u) + plan.CodeLength;
    if (!pBuffer) {
        *pSize = size;
        return 0;
    }
    if (size > bufferSize) return KSetError(KE_Argument);
    KByteWriter out(pBuffer, size);
    // A section's bit is set when the section has content. With no points the count byte is
    // omitted too, in step with the size above.
    const KUInt8 headerFlags = static_cast<KUInt8>((plan.Curvatures ? kHasCurvatures : 0) |
                                                   (plan.PointCount > 0 ? kHasPoints : 0) |
                                                   (plan.CodeLength > 0 ? kHasGrid : 0) | (plan.GBytes ? kHasG : 0));
    const KUInt32 origin = static_cast<KUInt32>(plan.OriginX + kOriginBias) << 12 |
                           static_cast<KUInt32>(plan.OriginY + kOriginBias);
    bool written = out.WriteU8(headerFlags) && out.WriteU8(pRecord->G) && out.WriteU8(static_cast<KUInt8>(origin)) &&
                   out.WriteU8(static_cast<KUInt8>(origin >> 8)) && out.WriteU8(static_cast<KUInt8>(origin >> 16)) &&
                   out.WriteU16LE(static_cast<KUInt16>(plan.MinutiaCount));
    const KFSubRecord &main = pRecord->SubRecords[KFR_SUB_RECORD];
    const KFMinutia *minutiae = MinutiaeOf(&main);
    for (KInt32 i = 0; written && i < main.Minutiae.Count; ++i) {
        const KFMinutia &m = minutiae[i];
        if (!Fits(m.X, m.Y, plan)) continue;
        // The reader refuses type 3, so it is stored as 0.
        const KUInt32 type = m.Type == 3 ? 0u : static_cast<KUInt32>(m.Type) & 3u;
        const KUInt32 word = static_cast<KUInt32>(m.X - plan.OriginX) << 21 |
                             static_cast<KUInt32>(m.Y - plan.OriginY) << 10 | type << 8 | StoredAngleOf(m.Angle);
        // The choice is made for the record, not per minutia: one without a curvature still writes
        // its 255, keeping the entries equally long.
        written = out.WriteU32LE(word) && (!plan.Curvatures || out.WriteU8(m.Curvature));
    }
    if (written && plan.PointCount > 0) {
        written = out.WriteU8(static_cast<KUInt8>(plan.PointCount));
        ForEachPoint(pRecord, withPoints, [&](KInt32 x, KInt32 y, KInt32 kind, KUInt32 angle) {
            // The visitor cannot stop the iteration, so after a failed write the remaining calls
            // do nothing.
            if (!written || !Fits(x, y, plan)) return;
            written = out.WriteU32LE(static_cast<KUInt32>(x - plan.OriginX) << 21 |
                                     static_cast<KUInt32>(y - plan.OriginY) << 10 | static_cast<KUInt32>(kind) << 8 |
                                     angle);
        });
    }
    if (written && plan.CodeLength > 0) written = out.WriteBytes(code.get(), plan.CodeLength);
    // G bytes come last and repeat the Fits test, so the n-th byte belongs to the n-th stored
    // minutia.
    for (KInt32 i = 0; written && plan.GBytes && i < main.Minutiae.Count; ++i)
        if (Fits(minutiae[i].X, minutiae[i].Y, plan)) written = out.WriteU8(minutiae[i].G);
    // Catches a mismatch between plan and output. The buffer may already be partly filled by then,
    // but *pSize is left untouched.
    if (!written || out.Position() != size) return KSetError(KE_Failed);
    *pSize = size;
    return 0;
}

KResult KFRecordGetSizeLegacy(HKObject hRecord, KUInt32 flags, KUInt32 *pSize) {
    return KFRecordSaveLegacy(hRecord, nullptr, 0, flags, pSize);
}

}  // extern "C"
