// Version 3 of the stored finger record: a 32-byte header, the sub-record
// blocks, then cores (8 bytes), deltas (8 bytes) and double cores (4 bytes).
//
// Header: "KFR", version 0x30, uint32 total size, uint16 header size (32),
// impression type, position, uint16 width, height, horizontal and vertical
// resolution, pattern class, quality, G, sub-record flags, uint16 CBEFF
// product type, minutia format, ridge-counts type, core, delta and
// double-core counts, one reserved zero byte.
// Core: uint16 X (bit 15: has an angle), uint16 Y, angle (255 none), 3 zeros.
// Delta: uint16 X (bit 15 Angle1, bit 14 Angle2 present), uint16 Y (bit 15
// Angle3 present), three angles (255 absent), one zero.
// Double core: uint16 X, uint16 Y.
#include "KError.h"
#include "KFRecordForms.hpp"
#include "KFSubRecordBlock.hpp"
#include "internal/KCheck.hpp"

namespace Vantor::Internal {

namespace {

// Stored coordinates use the low 14 bits of a 16-bit word, so they end at 16383, and the two bits
// above them are free for flags. A stored X of 0x8064 splits into kFlag15 and the coordinate 100.
constexpr KUInt16 kCoordinateBits = 0x3FFF;
constexpr KUInt16 kFlag15 = 0x8000;
constexpr KUInt16 kFlag14 = 0x4000;

KResult Malformed(const wchar_t *message = nullptr) { return KSetError(KE_Format, message); }

// The sum is 64-bit so that callers can add block sizes to it and compare the total with the
// uint32 limit before narrowing. Two cores, one delta and one double core take 16 + 8 + 4 = 28
// bytes.
KInt64 PointBytes(KInt64 cores, KInt64 deltas, KInt64 doubleCores) { return 8 * cores + 8 * deltas + 4 * doubleCores; }

// The present sub-records in stored order: the main one, then the flagged.
template <typename Visit>
KResult ForEachStoredSubRecord(KInt32 subRecordFlags, Visit visit) {
    // Flag bit n stands for sub-record n + 1, so flags 0x05 visit the main one, then 1, then 3.
    // The first negative result ends the walk and is returned. KFRecordSaveV3 uses this walk both
    // to size and to write the blocks, which keeps its two passes in the same order.
    if (KResult result = visit(KFR_SUB_RECORD); result < 0) return result;
    for (int bit = 0; bit < KFR_SUB_RECORD_COUNT - 1; ++bit)
        if (subRecordFlags & (1 << bit))
            if (KResult result = visit(bit + 1); result < 0) return result;
    return 0;
}

// Any negative angle counts as absent and becomes 255, the value ReadPoints demands wherever the
// presence flag is clear.
KUInt8 AngleByte(KInt32 angle) { return angle < 0 ? 255 : static_cast<KUInt8>(angle); }

// Writes the three point lists after the sub-record blocks. The counts come from choice and not
// from the lists, because the header already in the buffer states those counts.
bool WritePoints(const KFRecord *pRecord, const KFSaveChoice &choice, KByteWriter &out, KResult &failure) {
    // Set ahead of the loops, so every false return below carries KE_Argument, whether a point was
    // out of range or the writer ran out of room.
    failure = KSetError(KE_Argument);
    const KFCore *cores = K_LIST_ITEMS(pRecord->Cores, KFCore);
    for (KInt32 i = 0; i < choice.CoreCount; ++i) {
        const KFCore &c = cores[i];
        // The check has to come before the packing: bits 14 and 15 of the stored words are flags,
        // and a coordinate reaching into them would be read back as a different point. A core at X
        // 100 with angle 40 is stored as 0x8064 followed by angle byte 40.
        if (!PointFits(pRecord, c.X, c.Y) || !AngleFits(c.Angle)) return false;
        if (!out.WriteU16LE(static_cast<KUInt16>(c.X | (c.Angle >= 0 ? kFlag15 : 0))) || !out.WriteU16LE(c.Y) ||
            !out.WriteU8(AngleByte(c.Angle)) || !out.WriteU8(0) || !out.WriteU8(0) || !out.WriteU8(0))
            return false;
    }
    const KFDelta *deltas = K_LIST_ITEMS(pRecord->Deltas, KFDelta);
    for (KInt32 i = 0; i < choice.DeltaCount; ++i) {
        const KFDelta &d = deltas[i];
        if (!PointFits(pRecord, d.X, d.Y) || !AngleFits(d.Angle1) || !AngleFits(d.Angle2) || !AngleFits(d.Angle3))
            return false;
        // The presence flags of the three angles are spread over both words because X has only two
        // spare bits. X 100 and Y 50 with Angle1 and Angle3 present but Angle2 absent give 0x8064
        // and 0x8032, and the middle angle byte is 255.
        KUInt16 x = static_cast<KUInt16>(d.X | (d.Angle1 >= 0 ? kFlag15 : 0) | (d.Angle2 >= 0 ? kFlag14 : 0));
        KUInt16 y = static_cast<KUInt16>(d.Y | (d.Angle3 >= 0 ? kFlag15 : 0));
        if (!out.WriteU16LE(x) || !out.WriteU16LE(y) || !out.WriteU8(AngleByte(d.Angle1)) ||
            !out.WriteU8(AngleByte(d.Angle2)) || !out.WriteU8(AngleByte(d.Angle3)) || !out.WriteU8(0))
            return false;
    }
    const KFDoubleCore *doubleCores = K_LIST_ITEMS(pRecord->DoubleCores, KFDoubleCore);
    for (KInt32 i = 0; i < choice.DoubleCoreCount; ++i) {
        const KFDoubleCore &dc = doubleCores[i];
        if (!PointFits(pRecord, dc.X, dc.Y)) return false;
        if (!out.WriteU16LE(dc.X) || !out.WriteU16LE(dc.Y)) return false;
    }
    return true;
}

// A stored point's coordinates: the finger limit and, unless unchecked, the
// image.
bool StoredPointFits(const KFRecord *pRecord, KInt32 x, KInt32 y) {
    // The finger limit applies even when UncheckedCoordinates is set; palms have no such limit.
    // The image bounds in Decoding must already be filled in, which KFRecordReadV3 does from the
    // size and resolution before any point is read.
    if (!IsPalm(pRecord) && (x > KFR_MAX_FINGER_COORDINATE || y > KFR_MAX_FINGER_COORDINATE)) return false;
    if (pRecord->UncheckedCoordinates) return true;
    return x <= pRecord->Decoding.MaxX && y <= pRecord->Decoding.MaxY;
}

// Reads the points in stored order from a reader that must stand just past the last sub-record
// block. Data that ends early gives KE_EndOfStream, while bytes that break the layout give
// KE_Format.
KResult ReadPoints(KFRecord *pRecord, KByteReader &in, KInt32 cores, KInt32 deltas, KInt32 doubleCores) {
    if (KResult result = K_LIST_ENSURE_CAPACITY(pRecord->Cores, sizeof(KFCore), cores); result < 0) return result;
    // The item pointer is fetched after the capacity call, since growing the list may move its
    // storage.
    KFCore *core = K_LIST_ITEMS(pRecord->Cores, KFCore);
    for (KInt32 i = 0; i < cores; ++i) {
        KUInt16 x = 0, y = 0;
        KUInt8 angle = 0, pad[3] = {};
        if (!in.ReadU16LE(x) || !in.ReadU16LE(y) || !in.ReadU8(angle) || !in.ReadBytes(pad, 3))
            return KSetError(KE_EndOfStream);
        bool hasAngle = (x & kFlag15) != 0;
        // The reader is strict: unused flag bits and padding must be zero, and a core without the
        // angle flag must hold 255. Y needs no masking afterwards, because both of its upper bits
        // are known to be clear here.
        if ((x & kFlag14) || (y & (kFlag15 | kFlag14)) || (!hasAngle && angle != 255) || pad[0] || pad[1] || pad[2])
            return Malformed();
        core[i] = KFCore{static_cast<KUInt16>(x & kCoordinateBits), y, hasAngle ? KInt32{angle} : -1};
        if (!StoredPointFits(pRecord, core[i].X, core[i].Y)) return Malformed();
    }
    // The count is raised only after the whole list has been read and checked, so a failure midway
    // never exposes half-read items through Count.
    pRecord->Cores.Count = cores;
    if (KResult result = K_LIST_ENSURE_CAPACITY(pRecord->Deltas, sizeof(KFDelta), deltas); result < 0) return result;
    KFDelta *delta = K_LIST_ITEMS(pRecord->Deltas, KFDelta);
    for (KInt32 i = 0; i < deltas; ++i) {
        KUInt16 x = 0, y = 0;
        KUInt8 a1 = 0, a2 = 0, a3 = 0, pad = 0;
        if (!in.ReadU16LE(x) || !in.ReadU16LE(y) || !in.ReadU8(a1) || !in.ReadU8(a2) || !in.ReadU8(a3) ||
            !in.ReadU8(pad))
            return KSetError(KE_EndOfStream);
        bool has1 = (x & kFlag15) != 0, has2 = (x & kFlag14) != 0, has3 = (y & kFlag15) != 0;
        // Each absent angle must be stored as 255, matching what WritePoints emits. Only bit 14 of
        // Y is unused in a delta, so it is the one flag bit that has to be clear.
        if ((y & kFlag14) || (!has1 && a1 != 255) || (!has2 && a2 != 255) || (!has3 && a3 != 255) || pad)
            return Malformed();
        delta[i] = KFDelta{static_cast<KUInt16>(x & kCoordinateBits), static_cast<KUInt16>(y & kCoordinateBits),
                           has1 ? KInt32{a1} : -1, has2 ? KInt32{a2} : -1, has3 ? KInt32{a3} : -1};
        if (!StoredPointFits(pRecord, delta[i].X, delta[i].Y)) return Malformed();
    }
    pRecord->Deltas.Count = deltas;
    if (KResult result = K_LIST_ENSURE_CAPACITY(pRecord->DoubleCores, sizeof(KFDoubleCore), doubleCores); result < 0)
        return result;
    KFDoubleCore *doubleCore = K_LIST_ITEMS(pRecord->DoubleCores, KFDoubleCore);
    for (KInt32 i = 0; i < doubleCores; ++i) {
        KUInt16 x = 0, y = 0;
        if (!in.ReadU16LE(x) || !in.ReadU16LE(y)) return KSetError(KE_EndOfStream);
        // Double cores have no angles, so all four upper bits must be clear and the words can be
        // used as coordinates directly.
        if ((x & (kFlag15 | kFlag14)) || (y & (kFlag15 | kFlag14)) || !StoredPointFits(pRecord, x, y))
            return Malformed();
        doubleCore[i] = KFDoubleCore{x, y};
    }
    pRecord->DoubleCores.Count = doubleCores;
    return 0;
}

}  // namespace

// Gives an upper bound without a record at hand: every present sub-record is assumed to hold
// minutiaCount minutiae and the largest ridge-count data for them. KFRecordSaveV3 works from the
// actual counts instead.
KResult KFRecordCalculateSizeV3(bool isPalm, KInt32 subRecordFlags, KInt32 minutiaCount, KInt32 ridgeCountsType,
                                KInt32 coreCount, KInt32 deltaCount, KInt32 doubleCoreCount, KUInt32 *pSize) {
    if (!pSize) return KSetArgNull(L"pSize");
    KInt64 ridgeCounts = LargestRidgeCountsSize(minutiaCount, ridgeCountsType, isPalm);
    // Finger ridge counts are rounded up to a multiple of four bytes, so 5 bytes become 8; palm
    // sizes are left as they are.
    if (!isPalm) ridgeCounts = (ridgeCounts + 3) & ~KInt64{3};
    // With 10 minutiae and no ridge-count bytes a block is 12 + 80 = 92 bytes. Flags 0x03 add two
    // blocks to the main one, giving 276 bytes before the header and points.
    const KInt64 block = 12 + 8 * static_cast<KInt64>(minutiaCount) + ridgeCounts;
    KInt64 blocks = 1;
    for (int bit = 0; bit < KFR_SUB_RECORD_COUNT - 1; ++bit)
        if (subRecordFlags & (1 << bit)) ++blocks;
    const KInt64 size = static_cast<KInt64>(kV3RecordHeaderSize) + PointBytes(coreCount, deltaCount, doubleCoreCount) +
                        blocks * block;
    if (size > 0xFFFFFFFFll) return KSetError(KE_Overflow);
    *pSize = static_cast<KUInt32>(size);
    return 0;
}

// Works in two steps: all sizes are computed first, then header, blocks and points are written. A
// null pBuffer stops after the first step and returns the size needed. On any failure *pSize is
// left untouched, but a failure during writing may leave the buffer partly filled.
KResult KFRecordSaveV3(KFRecord *pRecord, KByte *pBuffer, size_t bufferSize, KUInt32 saveFlags, KUInt32 *pSize) {
    const KFSaveChoice choice = ChooseSaved(pRecord, saveFlags);
    const bool palm = IsPalm(pRecord);
    const KInt32 pointLimit = palm ? KFR_MAX_PALM_POINT_COUNT : KFR_MAX_FINGER_CORE_COUNT;
    // The limits are checked before anything is sized, because each of the three counts is
    // narrowed to a single header byte further down.
    if (choice.CoreCount > pointLimit || choice.DeltaCount > pointLimit || choice.DoubleCoreCount > pointLimit)
        return KSetError(KE_Argument);
    KFBlockSize blocks[KFR_SUB_RECORD_COUNT] = {};
    KInt64 size = static_cast<KInt64>(kV3RecordHeaderSize) +
                  PointBytes(choice.CoreCount, choice.DeltaCount, choice.DoubleCoreCount);
    // The block sizes are kept per sub-record index, as the write pass below hands the same values
    // to KFSubRecordSaveV3.
    ForEachStoredSubRecord(pRecord->SubRecordFlags, [&](int index) -> KResult {
        const KFSubRecord &sub = pRecord->SubRecords[index];
        blocks[index] = KFSubRecordGetSizeV3(palm, sub.Minutiae.Count, choice.RidgeCountsType, EntriesOf(&sub));
        size += blocks[index].Size;
        return 0;
    });
    // The header stores the total as a uint32, so a larger record cannot be expressed.
    if (size > 0xFFFFFFFFll) return KSetError(KE_Argument);
    if (!pBuffer) {
        *pSize = static_cast<KUInt32>(size);
        return 0;
    }
    if (static_cast<KUInt64>(size) > bufferSize) return KSetError(KE_Argument);
    // The writer is given the computed size and not bufferSize, so that size is also the limit for
    // everything written below.
    KByteWriter out(pBuffer, static_cast<size_t>(size));
    // These fields add up to exactly 32 bytes and must stay in the order in which KFRecordReadV3
    // takes them. It also rejects a last byte other than zero.
    bool written = out.WriteBytes("KFR", 3) && out.WriteU8(0x30) && out.WriteU32LE(static_cast<KUInt32>(size)) &&
                   out.WriteU16LE(static_cast<KUInt16>(kV3RecordHeaderSize)) &&
                   out.WriteU8(static_cast<KUInt8>(pRecord->ImpressionType)) &&
                   out.WriteU8(static_cast<KUInt8>(pRecord->Position)) && out.WriteU16LE(pRecord->Width) &&
                   out.WriteU16LE(pRecord->Height) && out.WriteU16LE(pRecord->HorzResolution) &&
                   out.WriteU16LE(pRecord->VertResolution) && out.WriteU8(static_cast<KUInt8>(pRecord->PatternClass)) &&
                   out.WriteU8(pRecord->Quality) && out.WriteU8(pRecord->G) &&
                   out.WriteU8(static_cast<KUInt8>(pRecord->SubRecordFlags)) &&
                   out.WriteU16LE(pRecord->CbeffProductType) && out.WriteU8(static_cast<KUInt8>(choice.MinutiaFormat)) &&
                   out.WriteU8(static_cast<KUInt8>(choice.RidgeCountsType)) &&
                   out.WriteU8(static_cast<KUInt8>(choice.CoreCount)) &&
                   out.WriteU8(static_cast<KUInt8>(choice.DeltaCount)) &&
                   out.WriteU8(static_cast<KUInt8>(choice.DoubleCoreCount)) && out.WriteU8(0);
    if (!written) return KSetError(KE_Failed);
    if (KResult result = ForEachStoredSubRecord(pRecord->SubRecordFlags,
                                                [&](int index) {
                                                    return KFSubRecordSaveV3(&pRecord->SubRecords[index], out,
                                                                             choice.Qualities(), choice.Curvatures(),
                                                                             choice.GValues(), choice.RidgeCountsType,
                                                                             blocks[index]);
                                                });
        result < 0)
        return result;
    KResult failure = 0;
    if (!WritePoints(pRecord, choice, out, failure)) return failure;
    // The total in the header was written before the content, so the bytes really produced have to
    // match it.
    if (out.Position() != static_cast<size_t>(size)) return KSetError(KE_Failed);
    *pSize = static_cast<KUInt32>(size);
    return 0;
}

// Checks the header, then reads the main sub-record, the flagged ones and the points in stored
// order. Fields go into the record as soon as they are checked, so a failed read can leave it
// partly filled.
KResult KFRecordReadV3(KFRecord *pRecord, const KByte *pData, size_t length, KUInt8 minor, KUInt32 readFlags,
                       KFRecordInfo *pInfo) {
    KByteReader header(pData, length);
    KUInt32 totalSize = 0;
    KUInt16 headerSize = 0, width = 0, height = 0, horz = 0, vert = 0, product = 0;
    KUInt8 impression = 0, position = 0, pattern = 0, quality = 0, g = 0, subFlags = 0, format = 0, type = 0;
    KUInt8 cores = 0, deltas = 0, doubleCores = 0, reserved = 0;
    // The first four bytes, the tag and the version, are skipped here; the caller passes the minor
    // version in.
    if (!header.Seek(4) || !header.ReadU32LE(totalSize) || !header.ReadU16LE(headerSize))
        return KSetError(KE_EndOfStream);
    if (headerSize < kV3RecordHeaderSize)
        return Malformed(L"KFRecord stored header size is less than minimal possible value");
    // With the header known to lie inside the data and to have at least the minimal size, the
    // fixed fields below cannot run short, so their read results are not tested.
    if (headerSize > length) return KSetError(KE_EndOfStream);
    header.ReadU8(impression);
    header.ReadU8(position);
    header.ReadU16LE(width);
    header.ReadU16LE(height);
    header.ReadU16LE(horz);
    header.ReadU16LE(vert);
    header.ReadU8(pattern);
    header.ReadU8(quality);
    header.ReadU8(g);
    header.ReadU8(subFlags);
    header.ReadU16LE(product);
    header.ReadU8(format);
    header.ReadU8(type);
    header.ReadU8(cores);
    header.ReadU8(deltas);
    header.ReadU8(doubleCores);
    header.ReadU8(reserved);

    if (impression > kLargestImpressionType) return Malformed();
    // The impression type alone decides between palm and finger. That choice then selects the
    // allowed positions, 20 to 36 or 0 to 10, as well as the pattern classes and point limits.
    const bool palm = impression > kLargestFingerImpressionType;
    if (palm ? (position < 20 || position > 36) : position > 10) return Malformed();
    if (width == 0 || height == 0 || horz == 0 || vert == 0) return Malformed();
    pRecord->ImpressionType = impression;
    pRecord->Position = position;
    pRecord->Width = width;
    pRecord->Height = height;
    pRecord->HorzResolution = horz;
    pRecord->VertResolution = vert;
    KFDecodingContext &context = pRecord->Decoding;
    context.MaxX = LargestCoordinate(width, horz);
    context.MaxY = LargestCoordinate(height, vert);
    if (palm ? pattern != 0 : (pattern > 12 && pattern != 15)) return Malformed();
    pRecord->PatternClass = pattern;
    pRecord->Quality = quality;
    pRecord->G = g;
    pRecord->CbeffProductType = product;
    if (!KFRecordCheckSubRecordFlags(product, subFlags)) return Malformed();
    // The record forgets the optional sub-records when they are dropped, but the local subFlags
    // keeps them, since their blocks still lie in the data and must be passed over.
    pRecord->SubRecordFlags = (readFlags & KFR_READ_DROP_OPTIONAL_SUB_RECORDS) ? 0 : subFlags;
    // Only the wanted optional minutia bytes remain in the record's format: a stored 7 with bit
    // value 2 dropped becomes 5. What the data really holds is noted separately in the context
    // below.
    pRecord->MinutiaFormat = format & ~DroppedFormatBits(readFlags) & 7;
    pRecord->RidgeCountsType = IsRidgeCountsType(type) ? type : KInt32{kfrctNone};
    if (!palm) {
        if (cores > KFR_MAX_FINGER_CORE_COUNT) return Malformed(L"Finger KFRecord has more than KFR_MAX_FINGER_CORE_COUNT cores");
        if (deltas > KFR_MAX_FINGER_DELTA_COUNT)
            return Malformed(L"Finger KFRecord has more than KFR_MAX_FINGER_DELTA_COUNT deltas");
        if (doubleCores > KFR_MAX_FINGER_DOUBLE_CORE_COUNT)
            return Malformed(L"Finger KFRecord has more than KFR_MAX_FINGER_DOUBLE_CORE_COUNT double cores");
    }
    if (reserved != 0) return Malformed();
    // Everything except the sub-record blocks: a 32-byte header with two cores and one delta needs
    // 32 + 24 = 56 bytes. The same figure starts the used count given to the sub-record reads.
    const KUInt64 minimum = headerSize + static_cast<KUInt64>(PointBytes(cores, deltas, doubleCores));
    if (totalSize < minimum) return Malformed(L"KFRecord stored size is less than expected");
    if (totalSize > length) return KSetError(KE_EndOfStream);

    context.MajorVersion = 3;
    context.MinorVersion = minor;
    context.StoredHasQualities = (format & kfmfHasQuality) ? KTrue : KFalse;
    context.StoredHasCurvatures = (format & kfmfHasCurvature) ? KTrue : KFalse;
    context.StoredHasG = (format & kfmfHasG) ? KTrue : KFalse;
    NoteReadFlags(context, readFlags);
    context.StoredRidgeCountsType = type;

    // This reader ends at the stored size, so bytes after the record are out of reach. It starts
    // at headerSize, which skips any extra header bytes: with a size of 40, the blocks begin at 40
    // although only 32 bytes were interpreted.
    KByteReader in(pData, totalSize);
    in.Seek(headerSize);
    size_t used = static_cast<size_t>(minimum);
    const bool defer = (readFlags & KFR_READ_DEFER_DECODING) != 0;
    const bool dropOptional = (readFlags & KFR_READ_DROP_OPTIONAL_SUB_RECORDS) != 0;
    const bool skipPoints = (readFlags & KFR_READ_SKIP_SINGULAR_POINTS) != 0;
    KFSubRecord *main = &pRecord->SubRecords[KFR_SUB_RECORD];
    if (KResult result = KFSubRecordReadV3(main, in, totalSize, used, false); result < 0) return result;
    if (!defer)
        if (KResult result = KFSubRecordParseV3(main); result < 0) return result;
    // Nothing after the main block matters when both the points and the optional sub-records are
    // unwanted. If the points alone are wanted, the optional blocks still have to be read past, in
    // drop mode and without parsing, to reach them.
    if (!(skipPoints && dropOptional)) {
        for (int bit = 0; bit < KFR_SUB_RECORD_COUNT - 1; ++bit) {
            if (!(subFlags & (1 << bit))) continue;
            KFSubRecord *sub = &pRecord->SubRecords[bit + 1];
            if (KResult result = KFSubRecordReadV3(sub, in, totalSize, used, dropOptional); result < 0) return result;
            if (!defer && !dropOptional)
                if (KResult result = KFSubRecordParseV3(sub); result < 0) return result;
        }
        if (!skipPoints)
            if (KResult result = ReadPoints(pRecord, in, cores, deltas, doubleCores); result < 0) return result;
    }
    // The caller's info is filled only when the whole read succeeded.
    if (pInfo) *pInfo = KFRecordInfo{3, minor, totalSize, headerSize};
    return 0;
}

}  // namespace Vantor::Internal
