// Version 2 of the stored finger record (fingers only; written as 2.3).
//
// Header (22 bytes): "KFR", version 0x23, uint16 total size, header size,
// uint16 width, height, horizontal and vertical resolution, position,
// impression type << 4 | pattern class, quality, G, then from minor 1 on
// uint16 CBEFF product type and the sub-record flags.
// Body: minutia-format byte, main sub-record block, cores (count byte, size
// byte 4, words X << 21 | Y << 10 | has-angle << 8 | angle), deltas (count,
// size 7, word X << 21 | Y << 10 | P3 << 2 | P2 << 1 | P1 and three angle
// bytes), double cores (count, size 4, word X << 21 | Y << 10), uint16
// length of the block-orientation code and the code, then the flagged
// sub-record blocks.
#include <memory>

#include "KError.h"
#include "KFRecordForms.hpp"
#include "KFSubRecordBlock.hpp"
#include "KMemory.h"
#include "internal/KCheck.hpp"

namespace Vantor::Internal {

namespace {

constexpr KInt64 kV2FixedBytes = 37;  // header, format, main block at minor 3, three count pairs, grid length
constexpr KInt64 kV2ExtraBlockBytes = 4;
// Element sizes are stored beside each count. The reader takes these as minimums and steps over
// extra bytes in longer elements.
constexpr KUInt8 kCoreSize = 4, kDeltaSize = 7, kDoubleCoreSize = 4;

KResult Malformed(const wchar_t *message = nullptr) { return KSetError(KE_Format, message); }

// Each of the three format bits adds one byte to a stored minutia, so format 5 gives 2 and a
// minutia of 4 + 2 = 6 bytes.
KInt32 BitCount(KInt32 bits) { return (bits & 1) + ((bits >> 1) & 1) + ((bits >> 2) & 1); }

// X goes in the top 11 bits and Y in the next 11, leaving the low 10 for angle data. For x = 300
// and y = 200 the word is 0x25832000. A Y of 2048 or more would spill into X, so callers run
// PointFits first.
KUInt32 PackXY(KInt32 x, KInt32 y) { return static_cast<KUInt32>(x) << 21 | static_cast<KUInt32>(y) << 10; }

// Lets unique_ptr give back a KAlloc block through KFree instead of delete.
struct BlockFree {
    void operator()(KByte *block) const { KFree(block); }
};

// Writes cores, deltas and double cores in the order the reader expects, with a count and size
// byte even for an empty list. False means either a full buffer or a point or angle that does not
// fit; the buffer may be partly written by then.
bool WritePoints(const KFRecord *pRecord, const KFSaveChoice &choice, KByteWriter &out) {
    const KFCore *cores = K_LIST_ITEMS(pRecord->Cores, KFCore);
    if (!out.WriteU8(static_cast<KUInt8>(choice.CoreCount)) || !out.WriteU8(kCoreSize)) return false;
    for (KInt32 i = 0; i < choice.CoreCount; ++i) {
        const KFCore &c = cores[i];
        if (!PointFits(pRecord, c.X, c.Y) || !AngleFits(c.Angle)) return false;
        // Bit 8 says whether there is an angle: angle 64 gives 0x140 in the low bits, and no angle
        // gives 0xFF with bit 8 clear.
        KUInt32 word = PackXY(c.X, c.Y) | (c.Angle >= 0 ? 1u << 8 | static_cast<KUInt32>(c.Angle) : 255u);
        if (!out.WriteU32LE(word)) return false;
    }
    const KFDelta *deltas = K_LIST_ITEMS(pRecord->Deltas, KFDelta);
    if (!out.WriteU8(static_cast<KUInt8>(choice.DeltaCount)) || !out.WriteU8(kDeltaSize)) return false;
    for (KInt32 i = 0; i < choice.DeltaCount; ++i) {
        const KFDelta &d = deltas[i];
        if (!PointFits(pRecord, d.X, d.Y) || !AngleFits(d.Angle1) || !AngleFits(d.Angle2) || !AngleFits(d.Angle3))
            return false;
        // The low three bits tell which angles are present, bit 0 for Angle1 up to bit 2 for
        // Angle3. With Angle2 missing the value is 5, and its byte is written as 255.
        KUInt32 word = PackXY(d.X, d.Y) | (d.Angle3 >= 0 ? 4u : 0u) | (d.Angle2 >= 0 ? 2u : 0u) |
                       (d.Angle1 >= 0 ? 1u : 0u);
        auto angle = [](KInt32 a) { return a < 0 ? KUInt8{255} : static_cast<KUInt8>(a); };
        if (!out.WriteU32LE(word) || !out.WriteU8(angle(d.Angle1)) || !out.WriteU8(angle(d.Angle2)) ||
            !out.WriteU8(angle(d.Angle3)))
            return false;
    }
    const KFDoubleCore *doubleCores = K_LIST_ITEMS(pRecord->DoubleCores, KFDoubleCore);
    if (!out.WriteU8(static_cast<KUInt8>(choice.DoubleCoreCount)) || !out.WriteU8(kDoubleCoreSize)) return false;
    for (KInt32 i = 0; i < choice.DoubleCoreCount; ++i) {
        const KFDoubleCore &dc = doubleCores[i];
        if (!PointFits(pRecord, dc.X, dc.Y) || !out.WriteU32LE(PackXY(dc.X, dc.Y))) return false;
    }
    return true;
}

// One block of singular points: count (low nibble) and element size, then
// the elements, each checked by `take`.
template <typename Take>
KResult ReadPointBlock(KByteReader &in, size_t totalSize, size_t &used, KUInt8 minimalSize, bool skip,
                       const wchar_t *sizeMessage, const wchar_t *spaceMessage, KList &list, KSizeType itemSize,
                       Take take) {
    KUInt8 countByte = 0, size = 0;
    if (!in.ReadU8(countByte) || !in.ReadU8(size)) return KSetError(KE_EndOfStream);
    // The high four bits of the count byte are ignored, so a list holds at most 15 points.
    const KInt32 count = countByte & 0x0F;
    if (size < minimalSize) return Malformed(sizeMessage);
    const size_t bytes = static_cast<size_t>(count) * size;
    // Here used is the running total of bytes claimed so far. Testing totalSize < used first keeps
    // the unsigned subtraction from wrapping.
    if (totalSize < used || totalSize - used < bytes) return Malformed(spaceMessage);
    used += bytes;
    // Skipped points are still stepped over, because the grid and the optional sub-records come
    // after them.
    if (skip) return in.Skip(bytes) ? 0 : KSetError(KE_EndOfStream);
    // Room is made up front because take stores straight into the list by index.
    if (KResult result = KListEnsureCapacity(&list, itemSize, count); result < 0) return result;
    for (KInt32 i = 0; i < count; ++i) {
        const KByte *element = nullptr;
        // Borrows the whole stored element, so the next one starts in the right place even when
        // size is above the minimum.
        if (!in.Borrow(size, element)) return KSetError(KE_EndOfStream);
        if (!take(i, element)) return Malformed();
    }
    // Set after the last element has passed, so a failed list does not expose its points through
    // the count.
    list.Count = count;
    return 0;
}

// Builds the word byte by byte, low byte first, which works at any alignment and on any byte
// order: 40 21 83 25 becomes 0x25832140, a core at (300, 200) with angle 64.
KUInt32 WordAt(const KByte *p) {
    return static_cast<KUInt32>(p[0]) | static_cast<KUInt32>(p[1]) << 8 | static_cast<KUInt32>(p[2]) << 16 |
           static_cast<KUInt32>(p[3]) << 24;
}

// Read-side counterpart of PointFits. It relies on MaxX and MaxY, which KFRecordReadV2 sets from
// the header before any point is read.
bool InsideImage(const KFRecord *pRecord, KInt32 x, KInt32 y) {
    return pRecord->UncheckedCoordinates || (x <= pRecord->Decoding.MaxX && y <= pRecord->Decoding.MaxY);
}

}  // namespace

KResult KFRecordCalculateSizeV2(KInt32 subRecordFlags, KInt32 minutiaFormat, KInt32 minutiaCount,
                                KInt32 ridgeCountsType, KInt32 coreCount, KInt32 deltaCount, KInt32 doubleCoreCount,
                                KInt32 boWidth, KInt32 boHeight, KUInt32 *pSize) {
    if (boWidth < 0 || boWidth > KFR_MAX_BLOCK_ORIENTATION_SIZE || boHeight < 0 ||
        boHeight > KFR_MAX_BLOCK_ORIENTATION_SIZE)
        return KSetError(KE_ArgumentOutOfRange);
    if (!pSize) return KSetArgNull(L"pSize");
    // The format bits set the bytes per minutia, and ridge counts are taken at their largest, so
    // the result is an upper bound, not the exact size of a save.
    const KInt64 minutiae = static_cast<KInt64>(4 + BitCount(minutiaFormat)) * minutiaCount +
                            LargestRidgeCountsSize(minutiaCount, ridgeCountsType, false);
    KInt64 size = kV2FixedBytes + minutiae + 4 * coreCount + 7 * deltaCount + 4 * doubleCoreCount;
    // The grid is charged one byte per block plus two for its dimensions, the same amount
    // KFRecordSaveV2 allocates for the code.
    if (boWidth > 0 && boHeight > 0) size += static_cast<KInt64>(boWidth) * boHeight + 2;
    // Every flagged sub-record is assumed to hold the full minutiaCount. With 30 minutiae, format
    // 7, no ridge counts, points or grid, and one flag, the size is 37 + 210 + (4 + 210) = 461.
    for (int bit = 0; bit < KFR_SUB_RECORD_COUNT - 1; ++bit)
        if (subRecordFlags & (1 << bit)) size += kV2ExtraBlockBytes + minutiae;
    *pSize = static_cast<KUInt32>(size);
    return 0;
}

// Works in two passes: first the exact size is computed, including the encoded grid, then the
// header and blocks are written in stored order. Without a buffer it stops after the first pass.
// Points are tested while being written, so a size query does not report one that does not fit.
KResult KFRecordSaveV2(KFRecord *pRecord, KByte *pBuffer, size_t bufferSize, KUInt32 saveFlags, KUInt32 *pSize) {
    if (IsPalm(pRecord)) return KSetError(KE_InvalidOperation, L"Can not save palmprint KFRecord in V2 format");
    const KFSaveChoice choice = ChooseSaved(pRecord, saveFlags);
    // Tests the chosen counts, not the record's, so a record with too many points can still be
    // saved with KFR_SAVE_NO_SINGULAR_POINTS.
    if (choice.CoreCount > KFR_MAX_FINGER_CORE_COUNT || choice.DeltaCount > KFR_MAX_FINGER_DELTA_COUNT ||
        choice.DoubleCoreCount > KFR_MAX_FINGER_DOUBLE_CORE_COUNT)
        return KSetError(KE_Argument);
    const KInt32 minutiaSize = 4 + BitCount(choice.MinutiaFormat);
    // Filled while sizing and handed to the block writer later, so both passes use the same
    // ridge-count sizes.
    KInt64 ridgeCounts[KFR_SUB_RECORD_COUNT] = {};
    KInt64 size = kV2FixedBytes + 4 * choice.CoreCount + 7 * choice.DeltaCount + 4 * choice.DoubleCoreCount;
    for (int index = 0; index < KFR_SUB_RECORD_COUNT; ++index) {
        // Index 0 is the main sub-record and is always stored; index n is stored when flag bit n -
        // 1 is set.
        if (index > 0 && !(pRecord->SubRecordFlags & (1 << (index - 1)))) continue;
        const KFSubRecord &sub = pRecord->SubRecords[index];
        ridgeCounts[index] =
            KFSubRecordGetRidgeCountsSize(sub.Minutiae.Count, choice.RidgeCountsType, EntriesOf(&sub), false);
        size += static_cast<KInt64>(minutiaSize) * sub.Minutiae.Count + ridgeCounts[index] +
                (index > 0 ? kV2ExtraBlockBytes : 0);
    }
    // The grid's code, made while the size is computed.
    std::unique_ptr<KByte, BlockFree> code;
    KUInt16 codeLength = 0;
    // If any of these conditions fails, codeLength stays 0 and the record is stored with an empty
    // grid.
    const bool withGrid = (saveFlags & KFR_SAVE_BLOCK_ORIENTATIONS) && pRecord->BoWidth > 0 &&
                          pRecord->BoHeight > 0 && pRecord->BlockOrientations;
    if (withGrid) {
        if (pRecord->BoWidth > KFR_MAX_BLOCK_ORIENTATION_SIZE || pRecord->BoHeight > KFR_MAX_BLOCK_ORIENTATION_SIZE)
            return KSetError(KE_Argument);
        void *block = nullptr;
        if (KResult result = KAlloc(static_cast<KSizeType>(pRecord->BoWidth * pRecord->BoHeight + 2), &block);
            result < 0)
            return result;
        code.reset(static_cast<KByte *>(block));
        if (KResult result = KFRecordEncodeBlockOrientations(pRecord->BoWidth, pRecord->BoHeight,
                                                             pRecord->BlockOrientations, code.get(), &codeLength);
            result < 0)
            return result;
        // The two bytes of the length field are already part of kV2FixedBytes, so only the code
        // itself is added.
        size += codeLength;
    }
    // The 16-bit size field cannot hold more: refused rather than wrapped.
    if (size > kMaxV2RecordSize) return KSetError(KE_Argument);
    if (!pBuffer) {
        *pSize = static_cast<KUInt32>(size);
        return 0;
    }
    // A buffer that is too small is refused before anything is written, and *pSize is left unset.
    if (static_cast<size_t>(size) > bufferSize) return KSetError(KE_Argument);
    // The writer is limited to the computed size, not to the larger buffer, so a block that
    // outgrows its estimate runs out of room instead of writing on.
    KByteWriter out(pBuffer, static_cast<size_t>(size));
    // The chain writes fields in stored order, and && stops at the first failure. Impression type
    // 2 with pattern class 15 is packed as 0x2F; CheckSavable has limited the pattern to what four
    // bits hold.
    const bool header =
        out.WriteBytes("KFR", 3) && out.WriteU8(0x23) && out.WriteU16LE(static_cast<KUInt16>(size)) &&
        out.WriteU8(static_cast<KUInt8>(kV2RecordHeaderSize)) && out.WriteU16LE(pRecord->Width) &&
        out.WriteU16LE(pRecord->Height) && out.WriteU16LE(pRecord->HorzResolution) &&
        out.WriteU16LE(pRecord->VertResolution) && out.WriteU8(static_cast<KUInt8>(pRecord->Position)) &&
        out.WriteU8(static_cast<KUInt8>(pRecord->ImpressionType << 4 | pRecord->PatternClass)) &&
        out.WriteU8(pRecord->Quality) && out.WriteU8(pRecord->G) && out.WriteU16LE(pRecord->CbeffProductType) &&
        out.WriteU8(static_cast<KUInt8>(pRecord->SubRecordFlags)) &&
        out.WriteU8(static_cast<KUInt8>(choice.MinutiaFormat));
    if (!header) return KSetError(KE_Failed);
    auto writeBlock = [&](int index) {
        return KFSubRecordSaveV2(&pRecord->SubRecords[index], out, static_cast<KUInt8>(minutiaSize),
                                 choice.Qualities(), choice.Curvatures(), choice.GValues(), choice.RidgeCountsType,
                                 ridgeCounts[index]);
    };
    if (KResult result = writeBlock(KFR_SUB_RECORD); result < 0) return result;
    if (!WritePoints(pRecord, choice, out)) return KSetError(KE_Argument);
    if (!out.WriteU16LE(codeLength) || (codeLength && !out.WriteBytes(code.get(), codeLength)))
        return KSetError(KE_Failed);
    // Ascending bit order matters, since nothing in this loop marks which sub-record follows and
    // the reader walks the flags the same way.
    for (int bit = 0; bit < KFR_SUB_RECORD_COUNT - 1; ++bit)
        if (pRecord->SubRecordFlags & (1 << bit))
            if (KResult result = writeBlock(bit + 1); result < 0) return result;
    // Both passes must agree; otherwise the total size already written in the header would be
    // wrong, so the save fails.
    if (out.Position() != static_cast<size_t>(size)) return KSetError(KE_Failed);
    *pSize = static_cast<KUInt32>(size);
    return 0;
}

// Reads the header, checks the declared sizes, then walks the body: main sub-record, points, grid,
// optional sub-records. Fields are stored as they are read, so an error can leave the record
// half-filled; ReadFromMemory then resets it.
KResult KFRecordReadV2(KFRecord *pRecord, const KByte *pData, size_t length, KUInt8 minor, KUInt32 readFlags,
                       bool reuse, KFRecordInfo *pInfo) {
    KByteReader header(pData, length);
    KUInt16 totalSize = 0, width = 0, height = 0, horz = 0, vert = 0, product = 0;
    KUInt8 headerSize = 0, position = 0, kinds = 0, quality = 0, g = 0, subFlags = 0;
    if (!header.Seek(4) || !header.ReadU16LE(totalSize) || !header.ReadU8(headerSize))
        return KSetError(KE_EndOfStream);
    if (headerSize < kV2MinimalHeaderSize)
        return Malformed(L"KFRecord stored header size is less than minimal possible value");
    // Together with the minimum above, this must hold before the reads that follow, whose results
    // are not tested.
    if (headerSize > length) return KSetError(KE_EndOfStream);
    header.ReadU16LE(width);
    header.ReadU16LE(height);
    header.ReadU16LE(horz);
    header.ReadU16LE(vert);
    header.ReadU8(position);
    header.ReadU8(kinds);
    header.ReadU8(quality);
    header.ReadU8(g);
    // A zero resolution would also be a division by zero in LargestCoordinate below.
    if (width == 0 || height == 0 || horz == 0 || vert == 0) return Malformed();
    pRecord->Width = width;
    pRecord->Height = height;
    pRecord->HorzResolution = horz;
    pRecord->VertResolution = vert;
    KFDecodingContext &context = pRecord->Decoding;
    context.MaxX = LargestCoordinate(width, horz);
    context.MaxY = LargestCoordinate(height, vert);
    const KInt32 impression = kinds >> 4, pattern = kinds & 0x0F;
    if (position > 10 || impression > kLargestFingerImpressionType || (pattern > 12 && pattern != 15))
        return Malformed();
    pRecord->Position = position;
    pRecord->ImpressionType = impression;
    pRecord->PatternClass = pattern;
    pRecord->Quality = quality;
    pRecord->G = g;
    // For minor 0 the product type and flags stay 0, so no optional sub-record is expected.
    if (minor >= 1) {
        if (headerSize < kV2RecordHeaderSize) return Malformed(L"KFRecord stored header size is less than needed for V2.1");
        header.ReadU16LE(product);
        header.ReadU8(subFlags);
    }
    if (!KFRecordCheckSubRecordFlags(product, subFlags)) return Malformed();
    pRecord->CbeffProductType = product;
    pRecord->SubRecordFlags = subFlags;
    KInt32 optionalBlocks = 0;
    for (int bit = 0; bit < KFR_SUB_RECORD_COUNT - 1; ++bit)
        if (subFlags & (1 << bit)) ++optionalBlocks;
    // The least a record can take with every list, the grid and the minutiae empty. At minor 3
    // with a 22-byte header and no flags it is 22 + 14 + 1 = 37, equal to kV2FixedBytes, and each
    // flag adds 4, equal to kV2ExtraBlockBytes.
    const size_t minimum = headerSize + 14u + (minor >= 2 ? 1u : 0u) + optionalBlocks * (minor >= 2 ? 4u : 3u);
    if (totalSize < minimum) return Malformed(L"KFRecord stored size is less than expected");
    // The buffer may be longer than the record, but not shorter.
    if (totalSize > length) return KSetError(KE_EndOfStream);

    // A second reader bounded by the declared size, so body reads cannot run into bytes that
    // follow the record.
    KByteReader in(pData, totalSize);
    // Starts at the stored header size, so a header longer than the known fields is stepped over.
    in.Seek(headerSize);
    KUInt8 format = 0;
    if (!in.ReadU8(format)) return KSetError(KE_EndOfStream);
    // The record shows the format left after dropping, while the context below keeps the stored
    // one, which sets the true size of each minutia.
    pRecord->MinutiaFormat = format & ~DroppedFormatBits(readFlags) & 7;
    const bool dropOptional = (readFlags & KFR_READ_DROP_OPTIONAL_SUB_RECORDS) != 0;
    if (dropOptional) pRecord->SubRecordFlags = 0;
    context.MajorVersion = 2;
    context.MinorVersion = minor;
    context.StoredHasQualities = (format & kfmfHasQuality) ? KTrue : KFalse;
    context.StoredHasCurvatures = (format & kfmfHasCurvature) ? KTrue : KFalse;
    context.StoredHasG = (format & kfmfHasG) ? KTrue : KFalse;
    context.MinMinutiaSizeV2 = static_cast<KUInt8>(4 + BitCount(format & 7));
    context.MinutiaSizeV2 = context.MinMinutiaSizeV2;
    NoteReadFlags(context, readFlags);

    const bool defer = (readFlags & KFR_READ_DEFER_DECODING) != 0;
    const bool skipPoints = (readFlags & KFR_READ_SKIP_SINGULAR_POINTS) != 0;
    // Fixed bytes of all blocks are counted from the start, so each later block adds just its
    // variable part before comparing with totalSize.
    size_t used = minimum;
    KFSubRecord *main = &pRecord->SubRecords[KFR_SUB_RECORD];
    if (KResult result = KFSubRecordReadV2(main, in, totalSize, used); result < 0) return result;
    if (!defer)
        if (KResult result = KFSubRecordParseV2(main); result < 0) return result;
    // When both points and optional sub-records are unwanted, nothing after the main block is
    // needed and the rest is not even parsed. If only one is unwanted, the points still have to be
    // read or stepped over.
    if (!(dropOptional && skipPoints)) {
        if (KResult result = ReadPointBlock(
                in, totalSize, used, kCoreSize, skipPoints, L"KFRecord stored core size is less than expected",
                L"Invalid stored KFRecord size: no space for cores", pRecord->Cores, sizeof(KFCore),
                [&](KInt32 i, const KByte *p) {
                    KUInt32 word = WordAt(p);
                    KInt32 x = static_cast<KInt32>(word >> 21), y = static_cast<KInt32>((word >> 10) & 0x7FF);
                    // Bit 8 decides: without it the low byte is ignored and the angle becomes -1.
                    K_LIST_ITEMS(pRecord->Cores, KFCore)[i] = KFCore{static_cast<KUInt16>(x), static_cast<KUInt16>(y),
                                      (word & 0x100) ? static_cast<KInt32>(word & 0xFF) : -1};
                    return InsideImage(pRecord, x, y);
                });
            result < 0)
            return result;
        if (KResult result = ReadPointBlock(
                in, totalSize, used, kDeltaSize, skipPoints, L"KFRecord stored delta size is less than expected",
                L"Invalid stored KFRecord size: no space for deltas", pRecord->Deltas, sizeof(KFDelta),
                [&](KInt32 i, const KByte *p) {
                    KUInt32 word = WordAt(p);
                    KInt32 x = static_cast<KInt32>(word >> 21), y = static_cast<KInt32>((word >> 10) & 0x7FF);
                    // The three angle bytes follow the word at offsets 4 to 6, and each counts
                    // only if its flag bit is set. The point is stored before the image test,
                    // which is harmless to the list because its count is set at the end.
                    K_LIST_ITEMS(pRecord->Deltas, KFDelta)[i] =
                        KFDelta{static_cast<KUInt16>(x), static_cast<KUInt16>(y), (word & 1) ? KInt32{p[4]} : -1,
                                (word & 2) ? KInt32{p[5]} : -1, (word & 4) ? KInt32{p[6]} : -1};
                    return InsideImage(pRecord, x, y);
                });
            result < 0)
            return result;
        if (KResult result = ReadPointBlock(
                in, totalSize, used, kDoubleCoreSize, skipPoints,
                L"KFRecord stored double core size is less than expected",
                L"Invalid stored KFRecord size: no space for double cores", pRecord->DoubleCores, sizeof(KFDoubleCore),
                [&](KInt32 i, const KByte *p) {
                    KUInt32 word = WordAt(p);
                    KInt32 x = static_cast<KInt32>(word >> 21), y = static_cast<KInt32>((word >> 10) & 0x7FF);
                    K_LIST_ITEMS(pRecord->DoubleCores, KFDoubleCore)[i] =
                        KFDoubleCore{static_cast<KUInt16>(x), static_cast<KUInt16>(y)};
                    return InsideImage(pRecord, x, y);
                });
            result < 0)
            return result;
        // Dropping the optional sub-records drops the grid as well, since both lie behind this
        // test.
        if (!dropOptional) {
            KUInt16 codeLength = 0;
            if (!in.ReadU16LE(codeLength)) return KSetError(KE_EndOfStream);
            // A code needs two bytes for its dimensions; a length of 1 would make codeLength - 2u
            // wrap to a huge value.
            if (codeLength == 1) return Malformed();
            if (codeLength > 0) {
                if (totalSize < used || totalSize - used < codeLength)
                    return Malformed(L"Invalid stored KFRecord size: no space for BO");
                used += codeLength;
                KUInt8 w = 0, h = 0;
                const KByte *codeBytes = nullptr;
                if (!in.ReadU8(w) || !in.ReadU8(h) || !in.Borrow(codeLength - 2u, codeBytes))
                    return KSetError(KE_EndOfStream);
                // Dimensions are stored less one, so a byte of 27 means 28 blocks and an empty
                // dimension cannot be expressed.
                const KInt32 gridWidth = w + 1, gridHeight = h + 1;
                if (gridWidth > KFR_MAX_BLOCK_ORIENTATION_SIZE || gridHeight > KFR_MAX_BLOCK_ORIENTATION_SIZE)
                    return Malformed();
                // The code has already been borrowed, so the reader stands behind it even when the
                // grid is not wanted.
                if (!(readFlags & KFR_READ_SKIP_BLOCK_ORIENTATIONS)) {
                    if (KResult result = PrepareGrid(pRecord, gridWidth, gridHeight, reuse); result < 0) return result;
                    size_t codeUsed = 0;
                    if (KResult result = KFRecordDecodeBlockOrientations(codeBytes, codeLength - 2u, gridWidth,
                                                                         gridHeight, pRecord->BlockOrientations,
                                                                         &codeUsed);
                        result < 0)
                        return result;
                    // The code must be used up exactly; leftover bytes mean that it does not match
                    // the dimensions.
                    if (codeUsed != codeLength - 2u) return Malformed();
                    // Set last, so the record has grid dimensions only when the grid was fully
                    // decoded.
                    pRecord->BoWidth = gridWidth;
                    pRecord->BoHeight = gridHeight;
                }
            }
            for (int bit = 0; bit < KFR_SUB_RECORD_COUNT - 1; ++bit) {
                if (!(subFlags & (1 << bit))) continue;
                KFSubRecord *sub = &pRecord->SubRecords[bit + 1];
                if (KResult result = KFSubRecordReadV2(sub, in, totalSize, used); result < 0) return result;
                if (!defer)
                    if (KResult result = KFSubRecordParseV2(sub); result < 0) return result;
            }
        }
    }
    // Filled on success only. The total size tells the caller where the record ends within a
    // longer buffer.
    if (pInfo) *pInfo = KFRecordInfo{2, minor, totalSize, headerSize};
    return 0;
}

}  // namespace Vantor::Internal
