// The stored forms of the finger record (version 3, version 2 and the legacy
// form without signature) and what their writers and readers share: the
// effect of the save flags, the point checks, the largest coordinates inside
// the image, and the block-orientation buffer of a read.
#ifndef K_TEMPLATES_F_RECORD_FORMS_HPP
#define K_TEMPLATES_F_RECORD_FORMS_HPP

#include <cstddef>

#include "KFRecord.h"
#include "KFRecordInternal.hpp"

namespace Vantor::Internal {

constexpr size_t kV3RecordHeaderSize = 32;
constexpr size_t kV2RecordHeaderSize = 22;
constexpr size_t kV2MinimalHeaderSize = 19;
constexpr size_t kLegacyHeaderSize = 7;
constexpr KUInt32 kMaxV2RecordSize = 0xFFFF;

// What a writer stores after the save flags.
struct KFSaveChoice {
    KInt32 MinutiaFormat;  // the record's less the dropped bits
    KInt32 RidgeCountsType;
    KInt32 CoreCount, DeltaCount, DoubleCoreCount;
    bool Qualities() const { return (MinutiaFormat & kfmfHasQuality) != 0; }
    bool Curvatures() const { return (MinutiaFormat & kfmfHasCurvature) != 0; }
    bool GValues() const { return (MinutiaFormat & kfmfHasG) != 0; }
};
KFSaveChoice ChooseSaved(const KFRecord *pRecord, KUInt32 saveFlags);

// The minutia-format bits the read flags drop.
KInt32 DroppedFormatBits(KUInt32 readFlags);
// Fills the decoding context's read-flag fields.
void NoteReadFlags(KFDecodingContext &context, KUInt32 readFlags);

// The largest coordinate in 500-ppi units whose pixel still lies inside
// `size` pixels at `resolution` pixels per inch.
KInt32 LargestCoordinate(KUInt16 size, KUInt16 resolution);

// The writers' checks of a singular point (-10 rules): coordinates by the
// record's kind and image, every angle -1..255.
bool PointFits(const KFRecord *pRecord, KInt32 x, KInt32 y);
inline bool AngleFits(KInt32 angle) { return angle >= -1 && angle <= 255; }

// The block-orientation buffer of a read of w x h cells: a reload keeps one
// block of the largest grid's size for every later reload; a new record gets
// exactly w x h bytes.
KResult PrepareGrid(KFRecord *pRecord, KInt32 width, KInt32 height, bool reuse);

// Version 3.
KResult KFRecordSaveV3(KFRecord *pRecord, KByte *pBuffer, size_t bufferSize, KUInt32 saveFlags, KUInt32 *pSize);
KResult KFRecordCalculateSizeV3(bool isPalm, KInt32 subRecordFlags, KInt32 minutiaCount, KInt32 ridgeCountsType,
                                KInt32 coreCount, KInt32 deltaCount, KInt32 doubleCoreCount, KUInt32 *pSize);
KResult KFRecordReadV3(KFRecord *pRecord, const KByte *pData, size_t length, KUInt8 minor, KUInt32 readFlags,
                       KFRecordInfo *pInfo);

// Version 2 (finger records only).
KResult KFRecordSaveV2(KFRecord *pRecord, KByte *pBuffer, size_t bufferSize, KUInt32 saveFlags, KUInt32 *pSize);
KResult KFRecordCalculateSizeV2(KInt32 subRecordFlags, KInt32 minutiaFormat, KInt32 minutiaCount,
                                KInt32 ridgeCountsType, KInt32 coreCount, KInt32 deltaCount, KInt32 doubleCoreCount,
                                KInt32 boWidth, KInt32 boHeight, KUInt32 *pSize);
KResult KFRecordReadV2(KFRecord *pRecord, const KByte *pData, size_t length, KUInt8 minor, KUInt32 readFlags,
                       bool reuse, KFRecordInfo *pInfo);

// The legacy form.
KResult KFRecordReadLegacy(KFRecord *pRecord, const KByte *pData, size_t length, KUInt32 readFlags, bool reuse,
                           KFRecordInfo *pInfo);
KResult KFRecordCheckLegacy(const KByte *pData, size_t length);

// Ridge-count bytes of n minutiae of `type` at most (VariableNeighbors counted
// with every slot used): byte-wide, or wide for palms.
KInt64 LargestRidgeCountsSize(KInt32 minutiaCount, KInt32 type, bool wide);

}  // namespace Vantor::Internal

#endif
