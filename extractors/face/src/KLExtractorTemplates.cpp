// The face extractor's template operations: extraction from an image or from
// known face and eye positions, generalisation and compression.
#include "FaceCommon.hpp"
#include "FaceExtractorParams.hpp"
#include "FaceFeatureExtraction.hpp"
#include "FaceTemplates.hpp"

#include "KTemplateObjects.h"
#include "internal/KCheck.hpp"

using namespace Vantor::Internal;

namespace {

// A template released at the end of the scope unless handed out.
struct TemplateHolder {
    // Creating calls receive the address of this field, so whatever they store is owned from that
    // moment and is given back on every early return.
    HKObject Handle = nullptr;
    TemplateHolder() = default;
    // A copy would hold the same handle, and the two destructors would free it twice.
    TemplateHolder(const TemplateHolder &) = delete;
    TemplateHolder &operator=(const TemplateHolder &) = delete;
    ~TemplateHolder() { KObjectFree(Handle); }
    // The field is cleared before the handle is returned, so the destructor no longer refers to
    // it. Whoever takes the result must free it or hand it on.
    HKObject Release() {
        HKObject h = Handle;
        Handle = nullptr;
        return h;
    }
};

}  // namespace

extern "C" {

// Builds a template with one new record, lets FaceExtractFeatures fill that record, and swaps in a
// compressed template when the extractor asks for it. A return of 0 only says that the call ran:
// the caller must read *pStatus to learn whether there is a template. On an error return
// *pHTemplate is left as it was.
KResult KLExtractorExtractUsingDetails(HKObject hExtractor, HKObject hImage, const KLDetectionDetails *pDetectionDetails,
                                       KInt32 *pStatus, HKObject *pHTemplate) {
    KErrorClear();
    if (!pStatus) return KSetArgNull(L"pStatus");
    *pStatus = 0;
    // The two checks return on any non-zero result, while the calls further down count only
    // negative results as errors.
    if (KResult r = FaceCheckExtractor(hExtractor)) return r;
    if (KResult r = FaceCheckImage(hImage, L"hImage")) return r;
    if (!pDetectionDetails) return KSetArgNull(L"pDetectionDetails");
    if (!pHTemplate) return KSetArgNull(L"pHTemplate");
    // Either location is enough to go on; the call is refused only when both are missing.
    if (!pDetectionDetails->FaceAvailable && !pDetectionDetails->EyesAvailable)
        return KSetError(KE_Argument, L"Face of facial features locations are not present in the detection details");
    const KLExtractor &e = FaceExtractorOf(hExtractor);

    TemplateHolder result;
    if (KResult r = KLTemplateCreate(&result.Handle); r < 0) return FacePassOn(r);
    HKObject hRecord = nullptr;
    if (KResult r = KLTemplateAddNewRecord(result.Handle, 0, &hRecord); r < 0) return FacePassOn(r);
    if (KResult r = FaceExtractFeatures(&e.Extract, reinterpret_cast<const KImage *>(hImage), pDetectionDetails,
                                        pStatus, reinterpret_cast<KLRecord *>(hRecord));
        r < 0)
        return FacePassOn(r);
    // Extraction can end without an error and still yield no usable features. The status then
    // carries the reason, the output handle becomes null, and the holder frees the template built
    // so far.
    if (*pStatus != kFaceStatusSucceeded) {
        *pHTemplate = nullptr;
        return 0;
    }
    if (e.Extract.Compress) {
        // The compressed template gets its own holder because the source must stay alive while it
        // is read, and a failure here must still free both.
        TemplateHolder compressed;
        if (KResult r = KLExtractorCompressCore(result.Handle, e.Extract.CompressedTemplateSize, &compressed.Handle);
            r < 0)
            return FacePassOn(r);
        // The uncompressed template is freed before the slot is taken over; assigning to Handle
        // directly would lose the only reference to it.
        KObjectFree(result.Release());
        result.Handle = compressed.Release();
    }
    KErrorClear();
    *pHTemplate = result.Release();
    return 0;
}

// Runs the whole chain: face detection, facial features, then extraction from the details found. A
// missing face or missing eyes is no error: the call returns 0 with status 2 or 3 and a null
// template. The details are an output as well, so the caller keeps the face position even when the
// eyes were not found.
KResult KLExtractorExtract(HKObject hExtractor, HKObject hImage, KLDetectionDetails *pDetectionDetails,
                           KInt32 *pStatus, HKObject *pHTemplate) {
    KErrorClear();
    if (!pDetectionDetails) return KSetArgNull(L"pDetectionDetails");
    if (!pStatus) return KSetArgNull(L"pStatus");
    if (!pHTemplate) return KSetArgNull(L"pHTemplate");
    *pStatus = 0;
    // Both flags are cleared first so that values left from an earlier call cannot pass for
    // results when detection stops early.
    pDetectionDetails->FaceAvailable = 0;
    pDetectionDetails->EyesAvailable = 0;
    if (KResult r = KLExtractorDetectFace(hExtractor, hImage, &pDetectionDetails->FaceAvailable,
                                          &pDetectionDetails->Face);
        r < 0)
        return FacePassOn(r);
    if (!pDetectionDetails->FaceAvailable) {
        *pStatus = 2;
        *pHTemplate = nullptr;
        return 0;
    }
    // The face is copied because the next call writes to the same details structure; a pointer
    // into it would make input and output overlap.
    const KLFace face = pDetectionDetails->Face;
    if (KResult r = KLExtractorDetectFacialFeatures(hExtractor, hImage, &face, pDetectionDetails); r < 0)
        return FacePassOn(r);
    if (!pDetectionDetails->EyesAvailable) {
        *pStatus = 3;
        *pHTemplate = nullptr;
        return 0;
    }
    // From here the status is the one set by the extraction itself, which starts it again at 0.
    if (KResult r = KLExtractorExtractUsingDetails(hExtractor, hImage, pDetectionDetails, pStatus, pHTemplate); r < 0)
        return FacePassOn(r);
    return 0;
}

// Only the extractor is checked here; the source handle and the output pointer go on to
// KLExtractorCompressCore as given. The target size is the same setting that extraction uses, but
// it applies here even when Extract.Compress is off.
KResult KLExtractorCompress(HKObject hExtractor, HKObject hSrcTemplate, HKObject *pHDstTemplate) {
    KErrorClear();
    if (KResult r = FaceCheckExtractor(hExtractor)) return r;
    if (KResult r = KLExtractorCompressCore(hSrcTemplate, FaceExtractorOf(hExtractor).Extract.CompressedTemplateSize,
                                            pHDstTemplate);
        r < 0)
        return FacePassOn(r);
    return 0;
}

// Gathers pointers to the records of all inputs into one flat list and has FaceGeneralizeRecords
// build a new template from it. The list borrows the records, so the input templates must stay
// alive and unchanged during the call. The three outputs are written only after everything has
// succeeded.
KResult KLExtractorGeneralize(HKObject hExtractor, KInt32 templateCount, const HKObject *arHTemplates,
                              KInt32 *pStatus, KInt32 *pBaseTemplateIndex, HKObject *pHTemplate) {
    KErrorClear();
    if (KResult r = FaceCheckExtractor(hExtractor)) return r;
    if (!arHTemplates) return KSetArgNull(L"arHTemplates");
    if (!pStatus) return KSetArgNull(L"pStatus");
    if (!pBaseTemplateIndex) return KSetArgNull(L"pBaseTemplateIndex");
    if (!pHTemplate) return KSetArgNull(L"pHTemplate");
    if (templateCount <= 0 || templateCount > kFaceMaxGeneralizeTemplates) return KSetArgOutOfRange(L"templateCount");
    const KLExtractor &e = FaceExtractorOf(hExtractor);

    // Every record of every template, in template and record order; the
    // record limit bounds the list.
    FaceBlock<const KLRecord *> records;
    // The list is allocated at its full limit up front, so the loops can append without growing
    // it.
    if (KResult r = records.Allocate(KUInt64(kFaceMaxGeneralizeRecords), false); r < 0) return r;
    KInt32 recordCount = 0;
    // Zero stands for no type seen yet; the first non-zero type becomes the one that later records
    // must match.
    KUInt16 productType = 0;
    for (KInt32 i = 0; i < templateCount; ++i) {
        const HKObject hTemplate = arHTemplates[i];
        if (!hTemplate) return KSetArgNull(L"arHTemplates[i]");
        KInt32 count = 0;
        if (KResult r = KLTemplateGetRecordCount(hTemplate, &count); r < 0) return FacePassOn(r);
        if (count <= 0) return KSetArgInvalid(L"arHTemplates[i]");
        // The sum is formed in 64 bits so that a huge count cannot wrap past the test. It comes
        // before the inner loop, which relies on it to stay inside the list.
        if (KInt64(recordCount) + count > kFaceMaxGeneralizeRecords) return KSetArgOutOfRange(L"recordCount");
        for (KInt32 j = 0; j < count; ++j) {
            HKObject hRecord = nullptr;
            if (KResult r = KLTemplateGetRecord(hTemplate, j, &hRecord); r < 0) return FacePassOn(r);
            const KLRecord *record = reinterpret_cast<const KLRecord *>(hRecord);
            if (productType == 0)
                productType = record->CbeffProductType;
            else if (record->CbeffProductType != productType)
                return KSetError(KE_Argument, L"Inconsistent CbeffProductType field in the records");
            records[recordCount++] = record;
        }
    }
    TemplateHolder result;
    if (KResult r = KLTemplateCreate(&result.Handle); r < 0) return FacePassOn(r);
    if (KResult r = FaceGeneralizeRecords(e.Stream.MaxRecordsPerTemplate, recordCount, records.Get(), result.Handle);
        r < 0)
        return FacePassOn(r);
    // The base index is reported as 0 whatever the inputs were.
    KErrorClear();
    *pStatus = 1;
    *pBaseTemplateIndex = 0;
    *pHTemplate = result.Release();
    return 0;
}

// The status and base index are dropped, but they still need real variables because
// KLExtractorGeneralize refuses null pointers for them.
KResult KLExtractorGeneralizeSimple(HKObject hExtractor, KInt32 templateCount, const HKObject *arHTemplates,
                                    HKObject *pHTemplate) {
    KErrorClear();
    KInt32 status = 0, baseIndex = 0;
    if (KResult r = KLExtractorGeneralize(hExtractor, templateCount, arHTemplates, &status, &baseIndex, pHTemplate);
        r < 0)
        return FacePassOn(r);
    return 0;
}

}  // extern "C"
