// Sign-bit codes of face filter responses and their sub-records.
#include "FaceSubrecords.hpp"

#include "FaceCommon.hpp"
#include "KLArray2D.hpp"

#include <cmath>
#include <cstring>

namespace Vantor::Internal {

namespace {

constexpr KInt32 kFineGridColumns = 29;

// The trained tables, in table, point, element order.
const double kPrototypeValues[] = {
#include "FacePrototypeData.inc"
};
static_assert(sizeof kPrototypeValues == sizeof(FacePrototypeTables), "6 x 81 x 129 prototype values");

// Six identical tables of unit magnitudes: element 0 is sqrt(128), the norm
// of 128 ones. Dividing by them changes nothing; they stand in should the
// trained data ever fail its validation.
void FillUnitTables(double *values, size_t count) {
    for (size_t i = 0; i < count; ++i) values[i] = i % kFaceResponseLength == 0 ? std::sqrt(128.0) : 1.0;
}

// What is wrong with 6 x 81 x 129 prototype values, or null when they are
// sound: every element a finite number above 0, element 0 of each row the
// norm of its magnitudes to six significant digits.
const wchar_t *PrototypeFault(const double *values) {
    for (size_t row = 0; row < kFacePrototypeValueCount / kFaceResponseLength; ++row) {
        const double *v = values + row * kFaceResponseLength;
        double squares = 0.0;
        for (KInt32 j = 1; j < kFaceResponseLength; ++j) {
            if (!(v[j] > 0.0) || !std::isfinite(v[j]))
                return L"Face prototype table holds a magnitude that is not above zero";
            squares += v[j] * v[j];
        }
        if (!(v[0] > 0.0) || !std::isfinite(v[0])) return L"Face prototype table holds a norm that is not above zero";
        const double norm = std::sqrt(squares);
        if (!(std::fabs(v[0] - norm) <= 1e-5 * norm))
            return L"Face prototype table holds a norm that differs from its magnitudes";
    }
    return nullptr;
}

// Appends a code block from KAlloc of `size` bytes; the record takes it, or
// it is freed here on failure.
KResult AppendCode(KLRecord *pRecord, KByte *code, KInt32 size) {
    KByte *block = code;
    if (pRecord->InBuffer) {
        KFree(code);
        // Blocks of a record that reads in place are never freed by it.
        return KSetError(KE_InvalidOperation, L"KLRecord sub-records point into a buffer");
    }
    if (pRecord->Subrecords.Count > 0 && pRecord->SubrecordSize != size) {
        KFree(code);
        // Every block of a record holds SubrecordSize bytes.
        return KSetError(KE_InvalidOperation, L"KLRecord sub-records differ in size");
    }
    pRecord->SubrecordSize = size;
    if (pRecord->Aligned) {
        // Such a record frees its blocks as aligned blocks.
        void *aligned = nullptr;
        const KResult result = KAlignedAlloc(KSizeType(size), 16, 0, &aligned);
        if (result >= 0) std::memcpy(aligned, code, size_t(size));
        KFree(code);
        if (result < 0) return FacePassOn(result);
        block = static_cast<KByte *>(aligned);
    }
    auto release = [&] { pRecord->Aligned ? KAlignedFree(block) : KFree(block); };
    if (KResult result = K_LIST_CHECK_COUNT(pRecord->Subrecords); result < 0) {
        release();
        return FacePassOn(result);
    }
    if (KResult result =
            K_LIST_ENSURE_CAPACITY(pRecord->Subrecords, sizeof(KByte *), pRecord->Subrecords.Count + 1);
        result < 0) {
        release();
        return FacePassOn(result);
    }
    K_LIST_ITEMS(pRecord->Subrecords, KByte *)[pRecord->Subrecords.Count++] = block;
    return 0;
}

// Quantises and appends one code grid of 81 vectors.
KResult QuantizeAndAppend(double *responses, bool clusterNormalization, KLRecord *pRecord) {
    KByte *code = nullptr;
    KInt32 size = 0;
    if (KResult result = FaceQuantizeResponses(responses, kFaceCodePointCount, 8, 16, clusterNormalization ? 1 : 0,
                                               &code, &size);
        result < 0)
        return FacePassOn(result);
    return AppendCode(pRecord, code, size);
}

}  // namespace

const FacePrototypeTables &FaceClusterPrototypes() {
    static const FacePrototypeTables *const tables = [] {
        static FacePrototypeTables built;
        // The committed data passes (a test holds it to that); should it
        // ever not, the codes are made as without cluster normalisation.
        if (PrototypeFault(kPrototypeValues))
            FillUnitTables(&built.Values[0][0][0], kFacePrototypeValueCount);
        else
            std::memcpy(&built.Values[0][0][0], kPrototypeValues, sizeof kPrototypeValues);
        return &built;
    }();
    return *tables;
}

const double *FacePrototypeValues() { return kPrototypeValues; }

KResult FacePrototypeTablesLoad(const double *pValues, size_t count, FacePrototypeTables *pTables) {
    KErrorClear();
    if (!pValues) return KSetArgNull(L"pValues");
    if (!pTables) return KSetArgNull(L"pTables");
    if (count != kFacePrototypeValueCount) return KSetArgInvalid(L"count");
    if (const wchar_t *fault = PrototypeFault(pValues)) return KSetError(KE_Format, fault);
    std::memcpy(&pTables->Values[0][0][0], pValues, count * sizeof(double));
    return 0;
}

KResult FaceQuantizeResponsesWith(const FacePrototypeTables &tables, double *pResponses, KInt32 pointCount,
                                  KInt32 scaleCount, KInt32 orientationCount, int clusterNormalization,
                                  KByte **pCode, KInt32 *pCodeSize) {
    if (!pResponses) return KSetArgNull(L"pResponses");
    if (!pCode) return KSetArgNull(L"pCode");
    if (!pCodeSize) return KSetArgNull(L"pCodeSize");
    const KInt64 P = pointCount, S = scaleCount, O = orientationCount;
    if (P < 0 || (clusterNormalization && P > kFaceCodePointCount)) return KSetArgOutOfRange(L"pointCount");
    if (S < 2 || S > 64) return KSetArgOutOfRange(L"scaleCount");
    if (O < 1 || O > 64 || (clusterNormalization && S * O > kFaceResponseLength - 1))
        return KSetArgOutOfRange(L"orientationCount");

    // Each point starts on a fresh byte. With the fixed configuration (224
    // bits a point) this is the plain (P x O x (2S - 2) + 4) / 8.
    const KInt64 bitsPerPoint = O * (2 * S - 2), bytesPerPoint = (bitsPerPoint + 7) / 8;
    const KInt64 codeSize = P * bytesPerPoint;
    if (codeSize > 0x7FFFFFFF) return FacePassOn(FaceRecordCode(KE_OutOfMemory));
    FaceBlock<KByte> code;
    FaceBlock<double> means;
    if (KResult result = code.Allocate(KUInt64(codeSize ? codeSize : 1), true); result < 0) return result;
    if (KResult result = means.Allocate(KUInt64(S), false); result < 0) return result;

    const KInt64 length = S * O + 1;
    for (KInt64 p = 0; p < P; ++p) {
        double *v = pResponses + p * length;
        if (clusterNormalization) {
            KInt32 best = 0;
            double bestCorrelation = -1.0;
            for (KInt32 t = 0; t < kFacePrototypeTableCount; ++t) {
                const double c = VectorCorrelation(v, tables.Values[t][p], static_cast<KInt32>(length));
                if (c > bestCorrelation) bestCorrelation = c, best = t;
            }
            const double *prototype = tables.Values[best][p];
            for (KInt64 j = 1; j < length; ++j) v[j] = v[j] / prototype[j];
        }
        auto m = [&](KInt64 s, KInt64 o) { return v[1 + O * s + o]; };
        for (KInt64 s = 0; s < S; ++s) {
            double sum = 0.0;
            for (KInt64 o = 0; o < O; ++o) sum += m(s, o);
            means[size_t(s)] = sum / double(O);
        }
        KByte *out = code.Get() + p * bytesPerPoint;
        KInt64 bit = 0;
        auto emit = [&](double difference) {
            if (difference > 0.0) out[bit / 8] = KByte(out[bit / 8] | (1u << (bit % 8)));
            ++bit;
        };
        for (KInt64 s = 0; s < S; ++s)
            for (KInt64 o = 0; o < O; ++o) emit(m(s, o) - m(s, (o + 1) % O));
        for (KInt64 s = 0; s + 2 < S; ++s)
            for (KInt64 o = 0; o < O; ++o) emit(m(s, o) - ((m(s + 2, o) + means[size_t(s)]) - means[size_t(s + 2)]));
    }
    *pCode = code.Release();
    *pCodeSize = static_cast<KInt32>(codeSize);
    return 0;
}

KResult FaceQuantizeResponses(double *pResponses, KInt32 pointCount, KInt32 scaleCount, KInt32 orientationCount,
                              int clusterNormalization, KByte **pCode, KInt32 *pCodeSize) {
    return FaceQuantizeResponsesWith(FaceClusterPrototypes(), pResponses, pointCount, scaleCount, orientationCount,
                                     clusterNormalization, pCode, pCodeSize);
}

KResult FaceBuildSubrecord(double *pResponses, KLRecord *pRecord) {
    if (!pRecord) return KSetArgNull(L"pRecord");
    pRecord->FlagByte = 1;
    return QuantizeAndAppend(pResponses, true, pRecord);
}

KResult FaceBuildSubrecords(const double *pResponses, KInt32 translationType, bool useClusterNormalization,
                            KLRecord *pRecord) {
    static const KInt32 kType0[] = {60};
    static const KInt32 kType1[] = {60, 31, 61, 59, 89};
    static const KInt32 kType2[] = {60, 30, 32, 88, 90};
    static const KInt32 kType3[] = {60, 30, 32, 88, 90, 31, 61, 59, 89};
    struct Starts {
        const KInt32 *First;
        KInt32 Count;
    };
    static const Starts kStarts[] = {{kType0, 1}, {kType1, 5}, {kType2, 5}, {kType3, 9}};

    if (!pResponses) return KSetArgNull(L"pResponses");
    if (!pRecord) return KSetArgNull(L"pRecord");
    pRecord->FlagByte = 1;
    if (translationType < 0 || translationType > 3) return 0;
    const Starts starts = kStarts[translationType];
    FaceBlock<double> grid;
    if (KResult result = grid.Allocate(KUInt64(kFaceCodePointCount) * kFaceResponseLength, false); result < 0)
        return result;
    for (KInt32 k = 0; k < starts.Count; ++k) {
        const KInt32 q = starts.First[k];
        for (KInt32 r = 0; r < 9; ++r)
            for (KInt32 c = 0; c < 9; ++c)
                std::memcpy(grid.Get() + size_t(9 * r + c) * kFaceResponseLength,
                            pResponses + size_t(q + 3 * kFineGridColumns * r + 3 * c) * kFaceResponseLength,
                            sizeof(double) * kFaceResponseLength);
        if (KResult result = QuantizeAndAppend(grid.Get(), useClusterNormalization, pRecord); result < 0)
            return result;
    }
    return 0;
}

}  // namespace Vantor::Internal
