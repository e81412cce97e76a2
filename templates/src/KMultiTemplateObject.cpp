// The KTemplate object: one owned template per modality, its stored form
// written part by part in place, and its creation from a stored form.
#include <cstddef>
#include <cstdint>

#include "KMemory.h"
#include "KMultiTemplate.h"
#include "internal/KBoundary.hpp"
#include "internal/KCheck.hpp"
#include "internal/KOwners.hpp"

using namespace Vantor::Internal;

namespace {

enum Part { kFingers = 0, kFaces = 1, kIrises = 2, kPalms = 3, kPartCount = 4 };

struct MultiBody {
    KObjectHeader Header;
    HKObject Parts[kPartCount];
};

struct PartRule {
    HKType (*Type)();
    const wchar_t *Occupied;
    const wchar_t *SourceName;
    const wchar_t *OutName;
    KResult (*Save)(HKObject, void *, size_t, KUInt32, size_t *);
    KResult (*Clone)(HKObject, HKObject *);
};

const PartRule kRules[kPartCount] = {
    {KFTemplateTypeOf, L"KTemplate already contains fingers", L"hSrcFingers", L"pHFingers", KFTemplateSaveToMemory,
     KFTemplateClone},
    {KLTemplateTypeOf, L"KTemplate already contains faces", L"hSrcFaces", L"pHFaces", KLTemplateSaveToMemory,
     KLTemplateClone},
    {KETemplateTypeOf, L"KTemplate already contains irises", L"hSrcIrises", L"pHIrises", KETemplateSaveToMemory,
     KETemplateClone},
    {KFTemplateTypeOf, L"KTemplate already contains palms", L"hSrcPalms", L"pHPalms", KFTemplateSaveToMemory,
     KFTemplateClone},
};

void DisposeMulti(HKObject hObject);

const KType kTemplateType = {L"KTemplate", KObjectTypeOf, KFalse, sizeof(MultiBody), 0, DisposeMulti, 0, nullptr,
                             nullptr, nullptr};

MultiBody *AsMulti(HKObject h) { return reinterpret_cast<MultiBody *>(h); }

void Detach(HKObject hTemplate, Part part) {
    MultiBody *m = AsMulti(hTemplate);
    HKObject hPart = m->Parts[part];
    m->Parts[part] = nullptr;
    if (hPart && hPart->Owner == hTemplate) {
        hPart->Owner = nullptr;
        KObjectFree(hPart);
    }
}

void DisposeMulti(HKObject hObject) {
    for (int i = 0; i < kPartCount; ++i) Detach(hObject, static_cast<Part>(i));
    KObjectFreeBlock(hObject);
}

KResult Check(HKObject h) { return KCheckHandle(h, &kTemplateType, L"hTemplate"); }

bool IsPalmTemplate(HKObject hPart) {
    KBool isPalm = KFalse;
    KFTemplateIsPalm(hPart, &isPalm);
    return isPalm != KFalse;
}

// Attaches hPart and takes it over: released on failure (nothing happens to
// a part with an owner).
KResult Attach(HKObject hTemplate, Part part, HKObject hPart) {
    MultiBody *m = AsMulti(hTemplate);
    KResult result = 0;
    if (!KObjectHasType(kRules[part].Type(), hPart)) {
        result = KSetArgWrongType(L"hPart");
    } else if (part == kFingers && IsPalmTemplate(hPart)) {
        result = KSetError(KE_Argument, L"Can not add palm KFTemplate as fingers to the KTemplate");
    } else if (part == kPalms && !IsPalmTemplate(hPart)) {
        result = KSetError(KE_Argument, L"Can not add finger KFTemplate as palms to the KTemplate");
    }
    if (result >= 0 && m->Parts[part]) result = KSetError(KE_InvalidOperation, kRules[part].Occupied);
    if (result >= 0 && hPart->Owner) result = KSetError(KE_Argument, L"The specified other object already has an owner");
    if (result < 0) {
        KObjectFree(hPart);
        return result;
    }
    m->Parts[part] = hPart;
    hPart->Owner = hTemplate;
    return 0;
}

KResult AttachAndDeliver(HKObject hTemplate, Part part, HKObject hPart, HKObject *pOut) {
    if (KResult result = Attach(hTemplate, part, hPart); result < 0) return result;
    *pOut = hPart;
    return 0;
}

KResult CreatePart(Part part, KUInt32 flags, HKObject *pHPart) {
    switch (part) {
    case kFingers: return KFTemplateCreateEx(KFalse, flags, pHPart);
    case kFaces: return KLTemplateCreateEx(flags, pHPart);
    case kIrises: return KETemplateCreateEx(flags, pHPart);
    default: return KFTemplateCreateEx(KTrue, flags, pHPart);
    }
}

KResult PartFromMemory(Part part, const void *pBuffer, size_t size, KUInt32 flags, void *pInfo, HKObject *pHPart) {
    switch (part) {
    case kFaces: return KLTemplateCreateFromParsed(pBuffer, size, flags, static_cast<KLTemplateInfo *>(pInfo), pHPart);
    case kIrises:
        return KETemplateCreateFromParsed(pBuffer, size, flags, static_cast<KETemplateInfo *>(pInfo), pHPart);
    default:
        return KFTemplateCreateFromParsed(pBuffer, size, flags, static_cast<KFTemplateInfo *>(pInfo), pHPart);
    }
}

KResult AddNew(HKObject hTemplate, Part part, KUInt32 flags, HKObject *pOut) {
    if (KResult result = Check(hTemplate); result < 0) return result;
    if (!pOut) return KSetArgNull(kRules[part].OutName);
    HKObject hPart = nullptr;
    if (KResult result = CreatePart(part, flags, &hPart); result < 0) return result;
    return AttachAndDeliver(hTemplate, part, hPart, pOut);
}

KResult AddCopy(HKObject hTemplate, Part part, HKObject hSource, HKObject *pOut) {
    if (KResult result = Check(hTemplate); result < 0) return result;
    if (!hSource) return KSetArgNull(kRules[part].SourceName);
    if (!pOut) return KSetArgNull(kRules[part].OutName);
    HKObject hPart = nullptr;
    if (KResult result = kRules[part].Clone(hSource, &hPart); result < 0) return result;
    return AttachAndDeliver(hTemplate, part, hPart, pOut);
}

KResult AddFromMemory(HKObject hTemplate, Part part, const void *pBuffer, size_t size, KUInt32 flags, HKObject *pOut) {
    if (KResult result = Check(hTemplate); result < 0) return result;
    if (!pOut) return KSetArgNull(kRules[part].OutName);
    HKObject hPart = nullptr;
    if (KResult result = PartFromMemory(part, pBuffer, size, flags, nullptr, &hPart); result < 0) return result;
    return AttachAndDeliver(hTemplate, part, hPart, pOut);
}

KResult Get(HKObject hTemplate, Part part, HKObject *pValue) {
    if (KResult result = Check(hTemplate); result < 0) return result;
    if (!pValue) return KSetArgNull(L"pValue");
    *pValue = AsMulti(hTemplate)->Parts[part];
    return 0;
}

KResult Remove(HKObject hTemplate, Part part) {
    if (KResult result = Check(hTemplate); result < 0) return result;
    Detach(hTemplate, part);
    return 0;
}

KResult Save(HKObject hTemplate, void *pBuffer, size_t bufferSize, KUInt32 flags, size_t *pSize) {
    if (KResult result = Check(hTemplate); result < 0) return result;
    if (!pSize) return KSetArgNull(L"pSize");
    if (bufferSize != 0 && !pBuffer) return KSetArgNull(L"pBuffer");
    const auto tooSmall = [] { return KSetArgError(KE_Argument, L"bufferSize", L" is less than required"); };
    if ((bufferSize != 0 && bufferSize < 10) || (pBuffer && bufferSize == 0)) return tooSmall();
    MultiBody *m = AsMulti(hTemplate);
    uint8_t *out = static_cast<uint8_t *>(pBuffer);
    size_t used = 10;
    const void *starts[kPartCount] = {};
    KUInt32 sizes[kPartCount] = {};
    for (int i = 0; i < kPartCount; ++i) {
        if (!m->Parts[i]) continue;
        size_t partSize = 0;
        if (KResult result = kRules[i].Save(m->Parts[i], pBuffer ? out + used : nullptr,
                                            pBuffer ? bufferSize - used : 0, flags, &partSize);
            result < 0)
            return result;
        if (partSize > UINT32_MAX) return KSetError(KE_Overflow, L"KTemplate size is greater than K_UINT_MAX");
        starts[i] = pBuffer ? out + used : nullptr;
        sizes[i] = static_cast<KUInt32>(partSize);
        used += partSize;
        if (pBuffer && used > bufferSize) return tooSmall();
    }
    KUInt32 size = 0;
    KResult result = pBuffer ? KTemplateSaveTemplatesToMemory(starts[0], sizes[0], starts[1], sizes[1], starts[2],
                                                              sizes[2], starts[3], sizes[3], pBuffer, bufferSize,
                                                              &size)
                             : KTemplateCalculateSize(sizes[0], sizes[1], sizes[2], sizes[3], &size);
    if (result < 0) return result;
    *pSize = size;
    return 0;
}

void FreeParts(KTemplateInfo *pInfo) {
    if (!pInfo) return;
    if (pInfo->Fingers) KFTemplateFreeParsed(pInfo->Fingers);
    if (pInfo->Faces) KLTemplateFreeParsed(pInfo->Faces);
    if (pInfo->Irises) KETemplateFreeParsed(pInfo->Irises);
    if (pInfo->Palms) KFTemplateFreeParsed(pInfo->Palms);
    KFree(pInfo->Fingers);
    KFree(pInfo->Faces);
    KFree(pInfo->Irises);
    KFree(pInfo->Palms);
    pInfo->Fingers = nullptr;
    pInfo->Faces = nullptr;
    pInfo->Irises = nullptr;
    pInfo->Palms = nullptr;
}

KResult CreateFromMemory(const void *pBuffer, size_t bufferSize, KUInt32 flags, KTemplateInfo *pInfo,
                         HKObject *pHTemplate) {
    if (!pHTemplate) return KSetArgNull(L"pHTemplate");
    if (!pBuffer) return KSetArgNull(L"pBuffer");
    if (pInfo) pInfo->Fingers = nullptr, pInfo->Faces = nullptr, pInfo->Irises = nullptr, pInfo->Palms = nullptr;
    KObjectOwner owner;
    if (KResult result = KTemplateCreate(owner.Out()); result < 0) return result;
    const void *starts[kPartCount] = {};
    KUInt32 sizes[kPartCount] = {};
    KUInt8 templateFlag = 0, minor = 0, headerSize = 0;
    KUInt32 storedSize = 0;
    if (KResult result = KTemplateParse(pBuffer, bufferSize, &templateFlag, &minor, &storedSize, &headerSize,
                                        &starts[0], &sizes[0], &starts[1], &sizes[1], &starts[2], &sizes[2],
                                        &starts[3], &sizes[3]);
        result < 0)
        return result;
    if (pInfo) {
        pInfo->TemplateFlag = templateFlag;
        pInfo->MinorVersion = minor;
        pInfo->StoredSize = storedSize;
        pInfo->HeaderSize = headerSize;
    }
    const size_t infoSizes[kPartCount] = {sizeof(KFTemplateInfo), sizeof(KLTemplateInfo), sizeof(KETemplateInfo),
                                          sizeof(KFTemplateInfo)};
    for (int i = 0; i < kPartCount; ++i) {
        if (!starts[i]) continue;
        void *info = nullptr;
        KResult result = 0;
        if (pInfo) {
            result = KCAlloc(infoSizes[i], &info);
            if (result >= 0) {
                void **slots[kPartCount] = {reinterpret_cast<void **>(&pInfo->Fingers),
                                            reinterpret_cast<void **>(&pInfo->Faces),
                                            reinterpret_cast<void **>(&pInfo->Irises),
                                            reinterpret_cast<void **>(&pInfo->Palms)};
                *slots[i] = info;
            }
        }
        HKObject hPart = nullptr;
        if (result >= 0) result = PartFromMemory(static_cast<Part>(i), starts[i], sizes[i], flags, info, &hPart);
        if (result >= 0) result = Attach(owner.Get(), static_cast<Part>(i), hPart);
        if (result < 0) {
            FreeParts(pInfo);
            return result;
        }
    }
    *pHTemplate = owner.Release();
    return 0;
}

KResult Clone(HKObject hTemplate, HKObject *pHClone) {
    if (KResult result = Check(hTemplate); result < 0) return result;
    if (!pHClone) return KSetArgNull(L"pHClone");
    KObjectOwner owner;
    if (KResult result = KTemplateCreate(owner.Out()); result < 0) return result;
    MultiBody *m = AsMulti(hTemplate);
    for (int i = 0; i < kPartCount; ++i) {
        if (!m->Parts[i]) continue;
        HKObject hCopy = nullptr;
        if (KResult result = AddCopy(owner.Get(), static_cast<Part>(i), m->Parts[i], &hCopy); result < 0)
            return result;
    }
    *pHClone = owner.Release();
    return 0;
}

template <typename F>
KResult Guarded(F body) {
    KErrorClear();
    return KGuard(body);
}

}  // namespace

extern "C" {

HKType KTemplateTypeOf(void) { return &kTemplateType; }

KResult KTemplateCreateEx(KUInt32, HKObject *pHTemplate) {
    KErrorClear();
    if (!pHTemplate) return KSetArgNull(L"pHTemplate");
    *pHTemplate = nullptr;
    return KObjectCreate(&kTemplateType, pHTemplate);
}
KResult KTemplateCreate(HKObject *pHTemplate) { return KTemplateCreateEx(0, pHTemplate); }

KResult KTemplateCreateFromMemory(const void *pBuffer, size_t bufferSize, KUInt32 flags, KTemplateInfo *pInfo,
                                  HKObject *pHTemplate) {
    return Guarded([&] { return CreateFromMemory(pBuffer, bufferSize, flags, pInfo, pHTemplate); });
}
void KTemplateFreeParsed(KTemplateInfo *pInfo) { FreeParts(pInfo); }
KResult KTemplateSaveToMemory(HKObject h, void *pBuffer, size_t bufferSize, KUInt32 flags, size_t *pSize) {
    return Guarded([&] { return Save(h, pBuffer, bufferSize, flags, pSize); });
}
KResult KTemplateGetSize(HKObject h, KUInt32 flags, size_t *pSize) {
    return Guarded([&] { return Save(h, nullptr, 0, flags, pSize); });
}
KResult KTemplateClone(HKObject h, HKObject *pHClone) { return Guarded([&] { return Clone(h, pHClone); }); }
KResult KTemplateClear(HKObject h) {
    return Guarded([&]() -> KResult {
        if (KResult result = Check(h); result < 0) return result;
        for (int i = 0; i < kPartCount; ++i) Detach(h, static_cast<Part>(i));
        return 0;
    });
}

#define K_TEMPLATE_PART(name, part)                                                                                 \
    KResult KTemplateGet##name(HKObject h, HKObject *p) { return Guarded([&] { return Get(h, part, p); }); }       \
    KResult KTemplateRemove##name(HKObject h) { return Guarded([&] { return Remove(h, part); }); }                 \
    KResult KTemplateAdd##name##Copy(HKObject h, HKObject s, HKObject *p) {                                        \
        return Guarded([&] { return AddCopy(h, part, s, p); });                                                    \
    }                                                                                                              \
    KResult KTemplateAddNew##name##Ex(HKObject h, KUInt32 f, HKObject *p) {                                        \
        return Guarded([&] { return AddNew(h, part, f, p); });                                                     \
    }                                                                                                              \
    KResult KTemplateAddNew##name(HKObject h, HKObject *p) { return Guarded([&] { return AddNew(h, part, 0, p); }); } \
    KResult KTemplateAdd##name##FromMemory(HKObject h, const void *b, size_t n, KUInt32 f, HKObject *p) {          \
        return Guarded([&] { return AddFromMemory(h, part, b, n, f, p); });                                        \
    }

K_TEMPLATE_PART(Fingers, kFingers)
K_TEMPLATE_PART(Faces, kFaces)
K_TEMPLATE_PART(Irises, kIrises)
K_TEMPLATE_PART(Palms, kPalms)

#undef K_TEMPLATE_PART

}  // extern "C"
