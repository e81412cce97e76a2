// The stored sub-record blocks of the finger record forms (versions 2 and
// 3): sizes, writers, the readers that check a block and note where its data
// lies, and the decoding of the noted bytes into the sub-record's lists.
//
// Version-2 block: [quality (from minor 2 on)] count [main: minutia size D]
//   count x D packed minutiae [main: ridge-counts type] uint16 R, R bytes of
//   byte-wide ridge counts.
//   Packed minutia: uint32 Angle bits 0-7, Type 8-9, Y 10-20, X 21-31; then
//   quality, curvature, G bytes as the stored format has them; D beyond that
//   is skipped.
// Version-3 block: uint32 S (block size), uint8 H (header size, 12 written),
//   quality, uint16 n, uint32 R; at H: n minutiae of 8 bytes (uint16 X | Type
//   << 14, uint16 Y, Angle, Quality, Curvature, G); then R bytes of ridge
//   counts, byte-wide for fingers, wide for palms, rounded up to 4.
// Ridge-count nibbles: 0..14 the count (14 also for more), 15 unknown.
//
// Readers record their failures (-13 with the messages of the record forms);
// the decoding records -13 with the default message. Multi-byte values are
// little-endian; every read goes through a bounded cursor.
#ifndef K_TEMPLATES_F_SUB_RECORD_BLOCK_HPP
#define K_TEMPLATES_F_SUB_RECORD_BLOCK_HPP

#include <cstddef>

#include "KFRecord.h"
#include "internal/KByteCursor.hpp"

namespace Vantor::Internal {

// Bytes of the byte-wide ridge-count form of `count` entries of `type`
// (minutiaCount -1, an absent sub-record, gives 0); with `align` rounded up
// to a multiple of 4. Unknown types take no bytes.
KInt64 KFSubRecordGetRidgeCountsSize(KInt32 minutiaCount, KInt32 type, const KFNeighborEntry *pEntries, bool align);
// Bytes of the wide (palm) form, always rounded up to 4.
KInt64 KFSubRecordGetWideRidgeCountsSize(KInt32 minutiaCount, KInt32 type, const KFNeighborEntry *pEntries);

// Version-3 block size S = 12 + 8n + R and its ridge-count size R.
struct KFBlockSize {
    KInt64 Size;
    KInt64 RidgeCountsSize;
};
KFBlockSize KFSubRecordGetSizeV3(bool isPalm, KInt32 minutiaCount, KInt32 type, const KFNeighborEntry *pEntries);

// Writers: one block at the writer's position. The flags are the minutia
// format the record form writes; `type` the ridge-counts type it writes.
// -10 for a count or minutia out of range, -1 when the block does not come
// out at its size or the writer runs out of room.
KResult KFSubRecordSaveV2(const KFSubRecord *pSubRecord, KByteWriter &out, KUInt8 minutiaSize, bool qualities,
                          bool curvatures, bool gValues, KInt32 type, KInt64 ridgeCountsSize);
KResult KFSubRecordSaveV3(const KFSubRecord *pSubRecord, KByteWriter &out, bool qualities, bool curvatures,
                          bool gValues, KInt32 type, KFBlockSize size);
KResult KFSubRecordWriteRidgeCounts(const KFSubRecord *pSubRecord, KByteWriter &out, KInt32 type,
                                    KInt64 ridgeCountsSize);

// Readers: check the block at the reader's position against the record's
// total size and the running count of used bytes (which the record reader
// starts at its minimum, every block's fixed bytes included), note its data in
// the sub-record (decoded flag 0; not when skipping) and move past it.
KResult KFSubRecordReadV2(KFSubRecord *pSubRecord, KByteReader &in, size_t totalSize, size_t &usedBytes);
KResult KFSubRecordReadV3(KFSubRecord *pSubRecord, KByteReader &in, size_t totalSize, size_t &usedBytes, bool skip);

// Decoding of the noted data (the record's decoding context supplies the
// stored version, format and read flags). On failure the decoded flag stays
// 0 and the counts as they were.
KResult KFSubRecordParseV2(KFSubRecord *pSubRecord);
KResult KFSubRecordParseV3(KFSubRecord *pSubRecord);

// Reads ridge counts of the stored type into the entries of the (already
// counted) minutiae: byte-wide (with `align` for version 3) or wide.
KResult KFSubRecordReadRidgeCounts(KFSubRecord *pSubRecord, KByteReader &in, KInt32 type, bool align, bool wide);

}  // namespace Vantor::Internal

#endif
