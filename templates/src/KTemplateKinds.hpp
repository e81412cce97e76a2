// What the stored single-modality template kinds share and where they
// differ: signatures, record type, smallest record and how a record's stored
// size and palm classification are read.
#ifndef K_TEMPLATES_TEMPLATE_KINDS_HPP
#define K_TEMPLATES_TEMPLATE_KINDS_HPP

#include <cstddef>
#include <cstdint>

#include "KTemplateForms.h"

namespace Vantor::Internal {

struct KTemplateKind {
    char Letter;                    // 'E', 'F', 'L'
    bool Finger;                    // finger and palm kind
    uint32_t MinRecordSize;         // shortest record header a reader accepts
    const wchar_t *TypeName;        // "KETemplate"
    const wchar_t *RecordName;      // "KERecord"
    const wchar_t *MaxCountName;    // "KET_MAX_RECORD_COUNT"
    bool StoredSizeMessage;         // stored size below header size has its own message
};

extern const KTemplateKind kIrisTemplateKind;
extern const KTemplateKind kFingerTemplateKind;
extern const KTemplateKind kFaceTemplateKind;

constexpr size_t kTemplateHeaderSize = 10;

// A bare stored finger record's classification: 1 palm, 0 finger; -15 when
// the buffer cannot hold the bytes it needs (recorded).
KResult KFClassifyStoredRecord(const uint8_t *record, size_t size, bool &isPalm);

// The parse of every kind. pIsPalm only for the finger kind.
KResult KTemplateParseOf(const KTemplateKind &kind, const void *pBuffer, size_t bufferSize, KInt32 *pIsPalm,
                         KUInt8 *pTemplateFlag, KUInt8 *pMinorVersion, KUInt32 *pStoredSize, KUInt8 *pHeaderSize,
                         KInt32 *pRecordCount, const void **arPRecords, KUInt32 *arRecordSizes);
KResult KTemplateCalculateSizeOf(const KTemplateKind &kind, KInt32 recordCount, const KUInt32 *arRecordSizes,
                                 KUInt32 *pSize);
KResult KTemplateSaveRecordsOf(const KTemplateKind &kind, bool isPalm, KInt32 recordCount,
                               const void *const *arPRecords, const KUInt32 *arRecordSizes, void *pBuffer,
                               size_t bufferSize, KUInt32 *pSize);
KResult KTemplateValidateOf(const KTemplateKind &kind, const void *pBuffer, size_t bufferSize);

}  // namespace Vantor::Internal

#endif
