// The stored multi-modal template: parse in place, size, writing from stored
// sub-templates and validation.
#include <cstring>

#include "KMultiTemplate.h"
#include "KTemplateKinds.hpp"
#include "internal/KBoundary.hpp"
#include "internal/KCheck.hpp"

using namespace Vantor::Internal;

namespace {

enum Part { kFingers = 0, kFaces = 1, kIrises = 2, kPalms = 3, kPartCount = 4 };

struct PartOut {
    const void **Start;
    KUInt32 *Size;
};

uint32_t ReadU32(const uint8_t *p) {
    return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

void Deliver(const PartOut &out, const void *start, size_t size) {
    if (out.Start) *out.Start = start;
    if (out.Size) *out.Size = static_cast<KUInt32>(size);
}

KResult ParseMulti(const uint8_t *bytes, size_t bufferSize, KUInt8 *pTemplateFlag, KUInt8 *pMinorVersion,
                   KUInt32 *pStoredSize, KUInt8 *pHeaderSize, const PartOut (&parts)[kPartCount]) {
    const auto bareHeader = [&] {
        if (pTemplateFlag) *pTemplateFlag = 0;
        if (pMinorVersion) *pMinorVersion = 0;
        if (pStoredSize) *pStoredSize = 0;
        if (pHeaderSize) *pHeaderSize = 0;
    };
    const auto bare = [&](Part part) -> KResult {
        if (bufferSize > UINT32_MAX)
            return KSetArgError(KE_ArgumentOutOfRange, L"bufferSize", L" is greater than K_UINT_MAX");
        Deliver(parts[part], bytes, bufferSize);
        bareHeader();
        return 0;
    };
    if (bytes[0] != 'K') return KSetError(KE_Format, L"Invalid KTemplate format identifier");
    const uint8_t second = bytes[1], third = bytes[2];
    if (second == 'T') {
        if (third != 0) return KSetError(KE_Format, L"Invalid KTemplate format identifier");
    } else if (second == 'P' && third == 'T') {
        return bare(kPalms);
    } else if (second == 'F' && third == 'T') {
        return bare(kFingers);
    } else if (second == 'F' && third == 'R') {
        bool isPalm = false;
        if (KResult result = KFClassifyStoredRecord(bytes, bufferSize, isPalm); result < 0) return result;
        return bare(isPalm ? kPalms : kFingers);
    } else if (second == 'L' && (third == 'T' || third == 'R')) {
        return bare(kFaces);
    } else if (second == 'E' && (third == 'T' || third == 'R')) {
        return bare(kIrises);
    } else {
        return KSetError(KE_Format, L"Invalid KTemplate format identifier");
    }
    if (bufferSize < kTemplateHeaderSize) return KSetError(KE_EndOfStream);
    if (bytes[3] >> 4 != 1) return KSetError(KE_Format, L"Invalid KTemplate version");
    if (pTemplateFlag) *pTemplateFlag = 1;
    if (pMinorVersion) *pMinorVersion = bytes[3] & 0x0F;
    const uint8_t headerSize = bytes[8];
    const uint32_t storedSize = ReadU32(bytes + 4);
    if (headerSize < kTemplateHeaderSize)
        return KSetError(KE_Format, L"KTemplate stored header size is less than minimal possible value");
    if (storedSize < headerSize) return KSetError(KE_Format, L"KTemplate stored size is less than expected");
    if (bufferSize < storedSize) return KSetError(KE_EndOfStream);
    if (pStoredSize) *pStoredSize = storedSize;
    if (pHeaderSize) *pHeaderSize = headerSize;
    bool anyOut = false;
    for (const PartOut &part : parts) anyOut = anyOut || part.Start || part.Size;
    if (!anyOut) return 0;
    static const wchar_t *const kSecond[kPartCount] = {
        L"More than one finger KFTemplate in a KTemplate", L"More than one KLTemplate in a KTemplate",
        L"More than one KETemplate in a KTemplate", L"More than one palm KFTemplate in a KTemplate"};
    bool seen[kPartCount] = {};
    uint64_t consumed = headerSize;
    for (int i = 0; i < bytes[9]; ++i) {
        const uint64_t left = storedSize - consumed;
        if (left < kTemplateHeaderSize)
            return KSetError(KE_Format, L"Invalid stored KTemplate size: no space for sub template header");
        const uint8_t *sub = bytes + consumed;
        const uint32_t subSize = ReadU32(sub + 4);
        if (subSize > left) return KSetError(KE_Format, L"Invalid stored KTemplate size: no space for sub template");
        int part = -1;
        if (sub[0] == 'K' && sub[2] == 'T') {
            switch (sub[1]) {
            case 'F': part = kFingers; break;
            case 'L': part = kFaces; break;
            case 'E': part = kIrises; break;
            case 'P': part = kPalms; break;
            default: break;
            }
        }
        if (part >= 0) {
            if (seen[part]) return KSetError(KE_Format, kSecond[part]);
            seen[part] = true;
            Deliver(parts[part], sub, subSize);
        }
        consumed += subSize;
    }
    if (consumed != storedSize) return KSetError(KE_Format, L"KTemplate size is greater than expected");
    return 0;
}

struct PartRule {
    const wchar_t *PointerName;
    const wchar_t *SizeTooSmall;
    char Letter;
    const wchar_t *WrongSignature;
    const wchar_t *WrongSize;
};

const PartRule kRules[kPartCount] = {
    {L"pFingersTemplate", L"fingersTemplateSize is less than minimal possible value", 'F',
     L"pFingersTemplate does not specify a finger KFTemplate",
     L"fingersTemplateSize value is not equal to finger KFTemplate stored size"},
    {L"pFacesTemplate", L"facesTemplateSize is less than minimal possible value", 'L',
     L"pFacesTemplate does not specify a KLTemplate", L"facesTemplateSize value is not equal to KLTemplate stored size"},
    {L"pIrisesTemplate", L"irisesTemplateSize is less than minimal possible value", 'E',
     L"pIrisesTemplate does not specify a KETemplate",
     L"irisesTemplateSize value is not equal to KETemplate stored size"},
    {L"pPalmsTemplate", L"palmsTemplateSize is less than minimal possible value", 'P',
     L"pPalmsTemplate does not specify a palm KFTemplate",
     L"palmsTemplateSize value is not equal to palm KFTemplate stored size"},
};

KResult CalculateSize(const KUInt32 (&sizes)[kPartCount], KUInt32 *pSize) {
    for (int i = 0; i < kPartCount; ++i)
        if (sizes[i] != 0 && sizes[i] < kTemplateHeaderSize) return KSetError(KE_Argument, kRules[i].SizeTooSmall);
    if (!pSize) return KSetArgNull(L"pSize");
    uint64_t size = kTemplateHeaderSize;
    for (KUInt32 part : sizes) size += part;
    if (size > UINT32_MAX) return KSetError(KE_Overflow, L"KTemplate size is greater than K_UINT_MAX");
    *pSize = static_cast<KUInt32>(size);
    return 0;
}

}  // namespace

extern "C" {

KResult KTemplateParse(const void *pBuffer, size_t bufferSize, KUInt8 *pTemplateFlag, KUInt8 *pMinorVersion,
                       KUInt32 *pStoredSize, KUInt8 *pHeaderSize, const void **ppFingersTemplate,
                       KUInt32 *pFingersTemplateSize, const void **ppFacesTemplate, KUInt32 *pFacesTemplateSize,
                       const void **ppIrisesTemplate, KUInt32 *pIrisesTemplateSize, const void **ppPalmsTemplate,
                       KUInt32 *pPalmsTemplateSize) {
    KErrorClear();
    if (!pBuffer) return KSetArgNull(L"pBuffer");
    if (bufferSize < 3) return KSetError(KE_EndOfStream);
    const PartOut parts[kPartCount] = {{ppFingersTemplate, pFingersTemplateSize},
                                       {ppFacesTemplate, pFacesTemplateSize},
                                       {ppIrisesTemplate, pIrisesTemplateSize},
                                       {ppPalmsTemplate, pPalmsTemplateSize}};
    for (const PartOut &part : parts) Deliver(part, nullptr, 0);
    return ParseMulti(static_cast<const uint8_t *>(pBuffer), bufferSize, pTemplateFlag, pMinorVersion, pStoredSize,
                      pHeaderSize, parts);
}

KResult KTemplateCalculateSize(KUInt32 fingersTemplateSize, KUInt32 facesTemplateSize, KUInt32 irisesTemplateSize,
                               KUInt32 palmsTemplateSize, KUInt32 *pSize) {
    KErrorClear();
    const KUInt32 sizes[kPartCount] = {fingersTemplateSize, facesTemplateSize, irisesTemplateSize, palmsTemplateSize};
    return CalculateSize(sizes, pSize);
}

KResult KTemplateSaveTemplatesToMemory(const void *pFingersTemplate, KUInt32 fingersTemplateSize,
                                       const void *pFacesTemplate, KUInt32 facesTemplateSize,
                                       const void *pIrisesTemplate, KUInt32 irisesTemplateSize,
                                       const void *pPalmsTemplate, KUInt32 palmsTemplateSize, void *pBuffer,
                                       size_t bufferSize, KUInt32 *pSize) {
    KErrorClear();
    const void *const parts[kPartCount] = {pFingersTemplate, pFacesTemplate, pIrisesTemplate, pPalmsTemplate};
    const KUInt32 sizes[kPartCount] = {fingersTemplateSize, facesTemplateSize, irisesTemplateSize, palmsTemplateSize};
    for (int i = 0; i < kPartCount; ++i)
        if (!parts[i] && sizes[i] != 0) return KSetArgNull(kRules[i].PointerName);
    KUInt32 size = 0;
    if (KResult result = CalculateSize(sizes, &size); result < 0) return result;
    if (!pBuffer) return KSetArgNull(L"pBuffer");
    if (!pSize) return KSetArgNull(L"pSize");
    if (bufferSize < size) return KSetArgError(KE_Argument, L"bufferSize", L" is less than required");
    uint8_t *out = static_cast<uint8_t *>(pBuffer);
    int present = 0;
    for (const void *part : parts) present += part ? 1 : 0;
    const uint8_t header[kTemplateHeaderSize] = {'K',
                                                 'T',
                                                 0,
                                                 0x10,
                                                 static_cast<uint8_t>(size),
                                                 static_cast<uint8_t>(size >> 8),
                                                 static_cast<uint8_t>(size >> 16),
                                                 static_cast<uint8_t>(size >> 24),
                                                 static_cast<uint8_t>(kTemplateHeaderSize),
                                                 static_cast<uint8_t>(present)};
    std::memcpy(out, header, sizeof header);
    uint64_t position = kTemplateHeaderSize;
    for (int i = 0; i < kPartCount; ++i) {
        if (!parts[i]) continue;
        const uint8_t *part = static_cast<const uint8_t *>(parts[i]);
        // A null part with size 0 is absent; a present one of size 0 cannot
        // hold a header and is refused by its signature test below only
        // after its size is known to cover the header.
        if (sizes[i] < kTemplateHeaderSize) return KSetError(KE_Argument, kRules[i].SizeTooSmall);
        if (part[0] != 'K' || part[1] != static_cast<uint8_t>(kRules[i].Letter) || part[2] != 'T')
            return KSetError(KE_Argument, kRules[i].WrongSignature);
        if (ReadU32(part + 4) != sizes[i]) return KSetError(KE_Argument, kRules[i].WrongSize);
        if (part != out + position) std::memmove(out + position, part, sizes[i]);
        position += sizes[i];
    }
    if (position != size) return KSetError(KE_Failed, L"Actual and calculated sizes of saved KTemplate do not match");
    *pSize = size;
    return 0;
}

KResult KTemplateValidate(const void *pBuffer, size_t bufferSize) {
    const void *starts[kPartCount] = {};
    KUInt32 sizes[kPartCount] = {};
    if (KResult result = KTemplateParse(pBuffer, bufferSize, nullptr, nullptr, nullptr, nullptr, &starts[0],
                                        &sizes[0], &starts[1], &sizes[1], &starts[2], &sizes[2], &starts[3],
                                        &sizes[3]);
        result < 0)
        return result;
    const KTemplateKind *kinds[kPartCount] = {&kFingerTemplateKind, &kFaceTemplateKind, &kIrisTemplateKind,
                                              &kFingerTemplateKind};
    for (int i = 0; i < kPartCount; ++i)
        if (starts[i])
            if (KResult result = KTemplateValidateOf(*kinds[i], starts[i], sizes[i]); result < 0) return result;
    return 0;
}

}  // extern "C"
