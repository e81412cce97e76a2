// Stored records and templates for the template tests: iris and face records
// made by their record writers, finger and palm record headers written by
// hand (only the fields a template reads: signature, version, size and
// impression type), and stored templates assembled from records.
#ifndef K_TESTS_TEMPLATE_FIXTURES_HPP
#define K_TESTS_TEMPLATE_FIXTURES_HPP

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "KCore.h"
#include "KTemplates.h"
#include "synthetic_iris_codes.hpp"

namespace ktest {

using Bytes = std::vector<uint8_t>;

inline Bytes IrisRecordBytes(uint64_t seed, uint8_t position = 1) {
    IrisCodes codes = RandomIrisCodes(seed);
    Bytes bytes = StoredIrisRecord(codes);
    bytes[11] = position;
    return bytes;
}

// A face record of the given sub-records (all of one size), saved by its
// writer.
inline Bytes FaceRecordOf(const std::vector<Bytes> &subrecords) {
    HKObject h = nullptr;
    EXPECT_EQ(KLRecordCreate(0, &h), 0);
    KLRecord *pRecord = reinterpret_cast<KLRecord *>(h);
    pRecord->SubrecordSize = subrecords.empty() ? 0 : static_cast<KInt32>(subrecords[0].size());
    for (const Bytes &subrecord : subrecords) {
        EXPECT_EQ(K_LIST_ENSURE_CAPACITY(pRecord->Subrecords, sizeof(KByte *), pRecord->Subrecords.Count + 1), 0);
        void *block = nullptr;
        EXPECT_EQ(KAlloc(static_cast<KSizeType>(subrecord.size() + 1), &block), 0);
        for (size_t b = 0; b < subrecord.size(); ++b) static_cast<KByte *>(block)[b] = subrecord[b];
        K_LIST_ITEMS(pRecord->Subrecords, KByte *)[pRecord->Subrecords.Count++] = static_cast<KByte *>(block);
    }
    size_t stored = 0;
    EXPECT_EQ(KLRecordGetSize(h, 0, &stored), 0);
    Bytes bytes(stored);
    EXPECT_EQ(KLRecordSaveToMemory(h, bytes.data(), bytes.size(), 0, &stored), 0);
    KObjectFree(h);
    return bytes;
}

// `bytes` pseudo-random bytes from `seed`.
inline Bytes RandomBytes(size_t bytes, uint64_t seed) {
    Bytes out(bytes);
    uint64_t state = seed * 6364136223846793005ull + 1442695040888963407ull;
    for (uint8_t &b : out) {
        state = state * 6364136223846793005ull + 1442695040888963407ull;
        b = static_cast<uint8_t>(state >> 56);
    }
    return out;
}

// `bits` bits of `bytes` flipped (the first bits of the string).
inline Bytes FlipFirstBits(Bytes bytes, int bits) {
    for (int i = 0; i < bits; ++i) bytes[i / 8] ^= static_cast<uint8_t>(0x80 >> (i % 8));
    return bytes;
}

// A face record of `count` sub-records of `size` bytes, saved by its writer.
inline Bytes FaceRecordBytes(int count, int size, int seed = 0) {
    HKObject h = nullptr;
    EXPECT_EQ(KLRecordCreate(0, &h), 0);
    KLRecord *pRecord = reinterpret_cast<KLRecord *>(h);
    pRecord->SubrecordSize = size;
    for (int i = 0; i < count; ++i) {
        EXPECT_EQ(K_LIST_ENSURE_CAPACITY(pRecord->Subrecords, sizeof(KByte *), pRecord->Subrecords.Count + 1), 0);
        void *block = nullptr;
        EXPECT_EQ(KAlloc(static_cast<KSizeType>(size > 0 ? size : 1), &block), 0);
        for (int b = 0; b < size; ++b) static_cast<KByte *>(block)[b] = static_cast<KByte>((i + seed) * 31 + b * 7);
        K_LIST_ITEMS(pRecord->Subrecords, KByte *)[pRecord->Subrecords.Count++] = static_cast<KByte *>(block);
    }
    size_t stored = 0;
    EXPECT_EQ(KLRecordGetSize(h, 0, &stored), 0);
    Bytes bytes(stored);
    EXPECT_EQ(KLRecordSaveToMemory(h, bytes.data(), bytes.size(), 0, &stored), 0);
    KObjectFree(h);
    return bytes;
}

// A finger record header of `size` bytes: version 3.0 (32-bit size) or 2.3
// (16-bit size), impression type at byte 10.
inline Bytes FingerRecordBytes(uint8_t impressionType, uint32_t size = 40, bool version3 = true) {
    Bytes bytes(size, 0);
    bytes[0] = 'K', bytes[1] = 'F', bytes[2] = 'R', bytes[3] = version3 ? 0x30 : 0x23;
    bytes[4] = static_cast<uint8_t>(size);
    bytes[5] = static_cast<uint8_t>(size >> 8);
    if (version3) {
        bytes[6] = static_cast<uint8_t>(size >> 16);
        bytes[7] = static_cast<uint8_t>(size >> 24);
    }
    bytes[10] = impressionType;
    return bytes;
}

enum class TemplateKind { Iris, Finger, Palm, Face };

// A stored template of the records through the kind's writer.
inline Bytes StoredTemplate(TemplateKind kind, const std::vector<Bytes> &records) {
    std::vector<const void *> starts;
    std::vector<KUInt32> sizes;
    for (const Bytes &record : records) {
        starts.push_back(record.data());
        sizes.push_back(static_cast<KUInt32>(record.size()));
    }
    const KInt32 count = static_cast<KInt32>(records.size());
    KUInt32 size = 0;
    Bytes out(1 << 20);
    KResult result = 0;
    switch (kind) {
    case TemplateKind::Iris:
        result = KETemplateSaveRecordsToMemory(count, starts.data(), sizes.data(), out.data(), out.size(), &size);
        break;
    case TemplateKind::Face:
        result = KLTemplateSaveRecordsToMemory(count, starts.data(), sizes.data(), out.data(), out.size(), &size);
        break;
    default:
        result = KFTemplateSaveRecordsToMemory(kind == TemplateKind::Palm, count, starts.data(), sizes.data(),
                                               out.data(), out.size(), &size);
        break;
    }
    EXPECT_EQ(result, 0);
    out.resize(size);
    return out;
}

inline Bytes Concat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes &part : parts) out.insert(out.end(), part.begin(), part.end());
    return out;
}

// A stored multi-modal template of the given parts (empty: absent).
inline Bytes StoredMultiTemplate(const Bytes &fingers, const Bytes &faces, const Bytes &irises, const Bytes &palms) {
    Bytes out(10 + fingers.size() + faces.size() + irises.size() + palms.size());
    KUInt32 size = 0;
    const auto part = [](const Bytes &b) -> const void * { return b.empty() ? nullptr : b.data(); };
    EXPECT_EQ(KTemplateSaveTemplatesToMemory(part(fingers), static_cast<KUInt32>(fingers.size()), part(faces),
                                             static_cast<KUInt32>(faces.size()), part(irises),
                                             static_cast<KUInt32>(irises.size()), part(palms),
                                             static_cast<KUInt32>(palms.size()), out.data(), out.size(), &size),
              0);
    EXPECT_EQ(size, out.size());
    return out;
}

inline void PutU32(Bytes &bytes, size_t at, uint32_t value) {
    for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<uint8_t>(value >> (8 * i));
}

}  // namespace ktest

#endif
