// The stored multi-modal template: parts found in place by signature (in any
// order, unknown entries stepped over), bare sub-templates and records filed
// under their modality, size, writing from stored sub-templates, validation.
#include <gtest/gtest.h>

#include <string>

#include "KCore.h"
#include "KTemplates.h"
#include "last_error.hpp"
#include "template_fixtures.hpp"

namespace {

using ktest::Bytes;
using ktest::TemplateKind;

// Outputs start with values a successful parse must replace: 9, 7 and a non-null address outside
// the buffer. A null or zero found afterwards was therefore written by the parser and not just
// left over.
struct Parts {
    KResult Result = 0;
    KUInt8 TemplateFlag = 9, Minor = 9, HeaderSize = 9;
    KUInt32 StoredSize = 9;
    const void *Start[4] = {&Result, &Result, &Result, &Result};
    KUInt32 Size[4] = {7, 7, 7, 7};
};

// SIZE_MAX stands for the whole buffer; a smaller size presents the same bytes as truncated. The
// Start pointers lead into the caller's bytes, so they can be compared only while those bytes
// live.
Parts Parse(const Bytes &bytes, size_t size = SIZE_MAX) {
    Parts p;
    p.Result = KTemplateParse(bytes.data(), size == SIZE_MAX ? bytes.size() : size, &p.TemplateFlag, &p.Minor,
                              &p.StoredSize, &p.HeaderSize, &p.Start[0], &p.Size[0], &p.Start[1], &p.Size[1],
                              &p.Start[2], &p.Size[2], &p.Start[3], &p.Size[3]);
    return p;
}

// Indexes into Start and Size, in the order KTemplateParse takes its output pairs.
enum { kFingersPart, kFacesPart, kIrisesPart, kPalmsPart };

// Members are initialised in the order declared, so kIris has to stay above kIrises, which is
// built from it. A fresh set is made for each test.
class MultiTemplateFormsTest : public ::testing::Test {
protected:
    const Bytes kIris = ktest::IrisRecordBytes(7);
    const Bytes kIrises = ktest::StoredTemplate(TemplateKind::Iris, {kIris});
    const Bytes kFingersTemplate = ktest::StoredTemplate(TemplateKind::Finger, {ktest::FingerRecordBytes(2)});
    const Bytes kPalmsTemplate = ktest::StoredTemplate(TemplateKind::Palm, {ktest::FingerRecordBytes(11)});
};

TEST_F(MultiTemplateFormsTest, PartsAreFoundInPlace) {
    const Bytes faces = ktest::StoredTemplate(TemplateKind::Face, {ktest::FaceRecordBytes(2, 16)});
    const Bytes stored = ktest::StoredMultiTemplate(kFingersTemplate, faces, kIrises, kPalmsTemplate);
    Parts p = Parse(stored);
    ASSERT_EQ(p.Result, 0);
    // The flag is 1 for a multi-modal container and 0 for a bare template or record.
    EXPECT_EQ(p.TemplateFlag, 1);
    EXPECT_EQ(p.StoredSize, stored.size());
    EXPECT_EQ(p.HeaderSize, 10);
    EXPECT_EQ(stored[9], 4);
    // The parts lie back to back after the 10-byte header, so each offset is 10 plus the sizes of
    // the parts before it. Comparing addresses shows that nothing was copied.
    size_t offset = 10;
    const Bytes *expected[] = {&kFingersTemplate, &faces, &kIrises, &kPalmsTemplate};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(p.Start[i], stored.data() + offset);
        EXPECT_EQ(p.Size[i], expected[i]->size());
        offset += expected[i]->size();
    }
    // The finger and palm parts hold bare record headers, not complete
    // finger records: validation goes over the iris and face parts.
    const Bytes sound = ktest::StoredMultiTemplate({}, faces, kIrises, {});
    EXPECT_EQ(KTemplateValidate(sound.data(), sound.size()), 0);
}

TEST_F(MultiTemplateFormsTest, EmptyTemplateIsTenBytes) {
    const Bytes empty = ktest::StoredMultiTemplate({}, {}, {}, {});
    // Signature, a zero byte, version 0x10, the stored size 10 in four bytes, the header size 10
    // and the part count 0.
    EXPECT_EQ(empty, (Bytes{'K', 'T', 0, 0x10, 10, 0, 0, 0, 10, 0}));
    Parts p = Parse(empty);
    ASSERT_EQ(p.Result, 0);
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(p.Start[i], nullptr);
        EXPECT_EQ(p.Size[i], 0u);
    }
}

TEST_F(MultiTemplateFormsTest, BareFormsAreFiledUnderTheirModality) {
    struct Case {
        const char *Name;
        Bytes Data;
        int Part;
    };
    // A finger record of position 12 is filed as a palm and one of position 3 as a finger. The
    // version 2 record goes to the fingers although its position is 12 as well.
    const Case cases[] = {
        {"iris record", kIris, kIrisesPart},
        {"iris template", kIrises, kIrisesPart},
        {"face record", ktest::FaceRecordBytes(1, 8), kFacesPart},
        {"finger template", kFingersTemplate, kFingersPart},
        {"palm template", kPalmsTemplate, kPalmsPart},
        {"palm record", ktest::FingerRecordBytes(12), kPalmsPart},
        {"finger record", ktest::FingerRecordBytes(3), kFingersPart},
        {"version 2 record", ktest::FingerRecordBytes(12, 30, false), kFingersPart},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.Name);
        Parts p = Parse(c.Data);
        ASSERT_EQ(p.Result, 0);
        EXPECT_EQ(p.TemplateFlag, 0);
        EXPECT_EQ(p.StoredSize, 0u);
        // The whole input becomes the one matching part, and the other three must be reset to null
        // and 0.
        for (int i = 0; i < 4; ++i) {
            EXPECT_EQ(p.Start[i], i == c.Part ? c.Data.data() : nullptr);
            EXPECT_EQ(p.Size[i], i == c.Part ? c.Data.size() : 0u);
        }
    }
    // The input here is a temporary, so only the result code is looked at, not the pointers.
    EXPECT_EQ(Parse(ktest::FingerRecordBytes(12), 10).Result, KE_EndOfStream);
}

TEST_F(MultiTemplateFormsTest, OrderUnknownEntriesAndDoubles) {
    // Irises before fingers, and an entry of another signature between them.
    Bytes unknown = kIrises;
    unknown[1] = 'X';
    // The size field is left zero and filled in on the next line, once the joined length is known.
    // The count of 3 includes the unknown entry.
    Bytes stored = ktest::Concat({Bytes{'K', 'T', 0, 0x10, 0, 0, 0, 0, 10, 3}, kIrises, unknown, kFingersTemplate});
    ktest::PutU32(stored, 4, static_cast<uint32_t>(stored.size()));
    Parts p = Parse(stored);
    ASSERT_EQ(p.Result, 0);
    EXPECT_EQ(p.Start[kIrisesPart], stored.data() + 10);
    // The unknown entry is as long as the iris template it was copied from, hence twice that size.
    EXPECT_EQ(p.Start[kFingersPart], stored.data() + 10 + 2 * kIrises.size());
    EXPECT_EQ(p.Start[kFacesPart], nullptr);
    Bytes twice = ktest::Concat({Bytes{'K', 'T', 0, 0x10, 0, 0, 0, 0, 10, 2}, kIrises, kIrises});
    ktest::PutU32(twice, 4, static_cast<uint32_t>(twice.size()));
    EXPECT_EQ(Parse(twice).Result, KE_Format);
    EXPECT_EQ(ktest::LastMessage(), L"More than one KETemplate in a KTemplate");
}

TEST_F(MultiTemplateFormsTest, RefusedStoredForms) {
    const Bytes stored = ktest::StoredMultiTemplate({}, {}, kIrises, {});
    Bytes headerShort = stored;
    headerShort[8] = 9;
    Bytes storedBelowHeader = stored;
    // One less than the 10-byte header.
    ktest::PutU32(storedBelowHeader, 4, 9);
    Bytes noSubHeader = stored;
    // A stored size of 15 leaves five bytes after the container header, too few for the header of
    // a sub-template.
    ktest::PutU32(noSubHeader, 4, 15);
    Bytes subTooLong = stored;
    // The iris part starts at byte 10 and has its own size at its byte 4. Claiming one byte more
    // than it has runs past the end of the container.
    ktest::PutU32(subTooLong, 10 + 4, static_cast<uint32_t>(kIrises.size() + 1));
    Bytes trailing = stored;
    // The stored size is raised along with the data, so the two agree and the extra byte is left
    // over only after the one counted part has been read.
    trailing.push_back(0);
    ktest::PutU32(trailing, 4, static_cast<uint32_t>(trailing.size()));
    struct Case {
        const char *Name;
        Bytes Data;
        KResult Code;
        const wchar_t *Message;
    };
    const Case cases[] = {
        {"third byte 1", Bytes{'K', 'T', 1, 0x10}, KE_Format, L"Invalid KTemplate format identifier"},
        {"unknown letter", Bytes{'K', 'Q', 'T'}, KE_Format, L"Invalid KTemplate format identifier"},
        {"short", Bytes{'K', 'T'}, KE_EndOfStream, nullptr},
        {"short header", Bytes{'K', 'T', 0, 0x10}, KE_EndOfStream, nullptr},
        {"version 2", Bytes{'K', 'T', 0, 0x20, 10, 0, 0, 0, 10, 0}, KE_Format, L"Invalid KTemplate version"},
        {"header 9", headerShort, KE_Format, L"KTemplate stored header size is less than minimal possible value"},
        {"stored below header", storedBelowHeader, KE_Format, L"KTemplate stored size is less than expected"},
        {"no sub-template header", noSubHeader, KE_Format,
         L"Invalid stored KTemplate size: no space for sub template header"},
        {"sub-template past the end", subTooLong, KE_Format,
         L"Invalid stored KTemplate size: no space for sub template"},
        {"trailing byte", trailing, KE_Format, L"KTemplate size is greater than expected"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.Name);
        Parts p = Parse(c.Data);
        EXPECT_EQ(p.Result, c.Code);
        // Cases without a message check the code alone.
        if (c.Message) {
            EXPECT_EQ(ktest::LastMessage(), c.Message);
        }
        // Only the two identifier failures, with inputs of four and three bytes, meet this
        // condition. For them the outputs must have been cleared despite the error; the other
        // cases make no claim about the pointers.
        for (int i = 0; i < 4 && c.Code == KE_Format && c.Data.size() < 5; ++i) EXPECT_EQ(p.Start[i], nullptr);
    }
    EXPECT_EQ(Parse(stored, stored.size() - 1).Result, KE_EndOfStream);
    Bytes broken = stored;
    // Ten bytes of container header, ten of iris template header, then byte 15 of the record.
    // Validation goes down into the record itself.
    broken[10 + 10 + 15] = 1;  // the iris record claims one feature
    EXPECT_EQ(KTemplateValidate(broken.data(), broken.size()), KE_Format);
}

TEST_F(MultiTemplateFormsTest, SizeAndWriterChecks) {
    KUInt32 size = 0;
    // A part is either absent, with size 0, or at least 10 bytes long, so 9 is refused.
    EXPECT_EQ(KTemplateCalculateSize(0, 9, 0, 0, &size), KE_Argument);
    EXPECT_EQ(ktest::LastMessage(), L"facesTemplateSize is less than minimal possible value");
    // 10 for the container header plus 10 and 20; absent parts add nothing.
    EXPECT_EQ(KTemplateCalculateSize(10, 0, 20, 0, &size), 0);
    EXPECT_EQ(size, 40u);
    // 4294967280 + 20 + 10 is 4294967310, above the 32-bit limit of 4294967295.
    EXPECT_EQ(KTemplateCalculateSize(0xFFFFFFF0u, 0, 20, 0, &size), KE_Overflow);
    EXPECT_EQ(ktest::LastMessage(), L"KTemplate size is greater than K_UINT_MAX");
    Bytes out(200);
    // A marker: it must still be 77 after all the refused saves below, which shows that a failure
    // leaves the size output alone.
    size = 77;
    // Faces and irises are absent in each call. The buffer size is passed apart from the real 200
    // bytes, so a short buffer can be claimed without making one.
    const auto save = [&](const void *fingers, KUInt32 fingersSize, const void *palms, KUInt32 palmsSize,
                          size_t bufferSize) {
        return KTemplateSaveTemplatesToMemory(fingers, fingersSize, nullptr, 0, nullptr, 0, palms, palmsSize,
                                              out.data(), bufferSize, &size);
    };
    const KUInt32 fingerSize = static_cast<KUInt32>(kFingersTemplate.size());
    EXPECT_EQ(save(nullptr, 10, nullptr, 0, out.size()), KE_ArgumentNull);
    EXPECT_EQ(ktest::LastMessage(), L"pFingersTemplate is NULL");
    // A palm template in the finger slot, and below the reverse: the writer looks at what the
    // stored template holds, not only at its signature.
    EXPECT_EQ(save(kPalmsTemplate.data(), static_cast<KUInt32>(kPalmsTemplate.size()), nullptr, 0, out.size()),
              KE_Argument);
    EXPECT_EQ(ktest::LastMessage(), L"pFingersTemplate does not specify a finger KFTemplate");
    EXPECT_EQ(save(nullptr, 0, kFingersTemplate.data(), fingerSize, out.size()), KE_Argument);
    EXPECT_EQ(ktest::LastMessage(), L"pPalmsTemplate does not specify a palm KFTemplate");
    EXPECT_EQ(save(kFingersTemplate.data(), fingerSize - 1, nullptr, 0, out.size()), KE_Argument);
    EXPECT_EQ(ktest::LastMessage(), L"fingersTemplateSize value is not equal to finger KFTemplate stored size");
    // One byte less than the part and the 10-byte header need; the last call passes exactly enough
    // and succeeds.
    EXPECT_EQ(save(kFingersTemplate.data(), fingerSize, nullptr, 0, fingerSize + 9), KE_Argument);
    EXPECT_EQ(ktest::LastMessage(), L"bufferSize is less than required");
    EXPECT_EQ(size, 77u);
    EXPECT_EQ(save(kFingersTemplate.data(), fingerSize, nullptr, 0, fingerSize + 10), 0);
    EXPECT_EQ(size, fingerSize + 10);
}

}  // namespace
