// Stored single-modality templates of every kind: parse in place (also of a
// bare record), record count and palm flag in place, size computation,
// writing from stored records, validation, and refused stored forms.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "KCore.h"
#include "KTemplates.h"
#include "last_error.hpp"
#include "template_fixtures.hpp"

namespace {

using ktest::Bytes;
using ktest::TemplateKind;

// What one parse call delivered. The initial values differ from what the tests expect, so an
// output the call did not write shows up as a mismatch: 9, for example, is below the smallest
// stored size of 10.
struct Parsed {
    KResult Result = 0;
    KInt32 Palm = -1;
    KUInt8 TemplateFlag = 9, Minor = 9, HeaderSize = 9;
    KUInt32 StoredSize = 9;
    KInt32 Count = -1;
    // The record count is a single byte in the header, so 255 entries hold the largest possible
    // template. Parse passes no capacity, and fewer entries could be overrun.
    std::vector<const void *> Starts = std::vector<const void *>(255);
    std::vector<KUInt32> Sizes = std::vector<KUInt32>(255);
};

// Calls the parser that belongs to kind and gathers its outputs. The pointers in Starts lead into
// bytes, so the caller must keep that buffer alive and unresized while it uses them.
Parsed Parse(TemplateKind kind, const Bytes &bytes, bool arrays = true, size_t size = SIZE_MAX) {
    Parsed p;
    // SIZE_MAX stands for the whole buffer. A smaller size makes the parser see a truncated buffer
    // while the vector itself stays intact.
    if (size == SIZE_MAX) size = bytes.size();
    // With arrays off, both array pointers are null and the records are not delivered. The parser
    // is then less strict, as the case of size 12 and count 0 shows.
    const void **starts = arrays ? p.Starts.data() : nullptr;
    KUInt32 *sizes = arrays ? p.Sizes.data() : nullptr;
    switch (kind) {
    case TemplateKind::Iris:
        p.Result = KETemplateParse(bytes.data(), size, &p.TemplateFlag, &p.Minor, &p.StoredSize, &p.HeaderSize,
                                   &p.Count, starts, sizes);
        break;
    case TemplateKind::Face:
        p.Result = KLTemplateParse(bytes.data(), size, &p.TemplateFlag, &p.Minor, &p.StoredSize, &p.HeaderSize,
                                   &p.Count, starts, sizes);
        break;
    // Finger and palm share one parser, which reports the kind through Palm. For irises and faces
    // Palm keeps its -1.
    default:
        p.Result = KFTemplateParse(bytes.data(), size, &p.Palm, &p.TemplateFlag, &p.Minor, &p.StoredSize,
                                   &p.HeaderSize, &p.Count, starts, sizes);
        break;
    }
    return p;
}

// Builds count records that differ from each other, so a swapped or repeated record would be
// noticed. For fingers and palms the first argument decides the class: i % 10 stays within 0 to 9,
// and 10 + i % 6 within 10 to 15. With i = 7 a palm record gets 10 + 1 = 11.
std::vector<Bytes> RecordsOf(TemplateKind kind, int count) {
    std::vector<Bytes> records;
    for (int i = 0; i < count; ++i) {
        switch (kind) {
        case TemplateKind::Iris: records.push_back(ktest::IrisRecordBytes(10 + i)); break;
        case TemplateKind::Face: records.push_back(ktest::FaceRecordBytes(1 + i, 32, i)); break;
        case TemplateKind::Finger: records.push_back(ktest::FingerRecordBytes(static_cast<uint8_t>(i % 10), 40 + i)); break;
        case TemplateKind::Palm: records.push_back(ktest::FingerRecordBytes(static_cast<uint8_t>(10 + i % 6), 50 + i)); break;
        }
    }
    return records;
}

// The code and message of a failure (the parameter name is not compared).
::testing::AssertionResult Fails(KResult result, KResult code, const std::wstring &message) {
    if (result == code && ktest::LastMessage() == message) return ::testing::AssertionSuccess();
    // Narrows the text character by character, which is enough because the expected messages are
    // plain ASCII.
    std::string text(message.begin(), message.end());
    return ::testing::AssertionFailure() << "result " << result << ", expected " << code << " \"" << text << "\"";
}

class TemplateFormsTest : public ::testing::TestWithParam<TemplateKind> {};

TEST_P(TemplateFormsTest, RoundTripOfRecordsInPlace) {
    const TemplateKind kind = GetParam();
    // None, one and several records: the header alone, a single record, and a walk in which the
    // later offsets depend on the earlier sizes.
    for (int count : {0, 1, 3}) {
        std::vector<Bytes> records = RecordsOf(kind, count);
        Bytes stored = ktest::StoredTemplate(kind, records);
        size_t expected = 10;
        // Records follow the header back to back, without padding, so the total is 10 plus the sum
        // of their sizes.
        for (const Bytes &r : records) expected += r.size();
        ASSERT_EQ(stored.size(), expected);
        // The high half of this byte is the major version and the low half the minor one: 0x10 is
        // version 1.0.
        EXPECT_EQ(stored[3], 0x10);
        EXPECT_EQ(stored[8], 10);
        EXPECT_EQ(stored[9], count);
        Parsed p = Parse(kind, stored);
        ASSERT_EQ(p.Result, 0) << ktest::LastMessage();
        EXPECT_EQ(p.TemplateFlag, 1);
        EXPECT_EQ(p.Minor, 0);
        EXPECT_EQ(p.StoredSize, expected);
        EXPECT_EQ(p.HeaderSize, 10);
        ASSERT_EQ(p.Count, count);
        if (kind == TemplateKind::Finger || kind == TemplateKind::Palm) {
            EXPECT_EQ(p.Palm, kind == TemplateKind::Palm);
        }
        // Repeats the parser's walk: the first record starts at 10 and each next one at the end of
        // the one before.
        size_t offset = 10;
        for (int i = 0; i < count; ++i) {
            EXPECT_EQ(p.Starts[i], stored.data() + offset);  // into the buffer, not a copy
            EXPECT_EQ(p.Sizes[i], records[i].size());
            EXPECT_EQ(0, std::memcmp(p.Starts[i], records[i].data(), records[i].size()));
            offset += records[i].size();
        }
    }
}

TEST_P(TemplateFormsTest, BareRecordIsATemplateOfOne) {
    const TemplateKind kind = GetParam();
    Bytes record = RecordsOf(kind, 1)[0];
    record.resize(record.size() + 7);  // the whole buffer counts, whatever the size field says
    Parsed p = Parse(kind, record);
    ASSERT_EQ(p.Result, 0);
    // A flag of 0 tells a bare record from a stored template. There is no header to report, so the
    // stored size and the header size are 0 although the buffer is not empty.
    EXPECT_EQ(p.TemplateFlag, 0);
    EXPECT_EQ(p.Minor, 0);
    EXPECT_EQ(p.StoredSize, 0u);
    EXPECT_EQ(p.HeaderSize, 0);
    EXPECT_EQ(p.Count, 1);
    EXPECT_EQ(p.Starts[0], record.data());
    // The reported size includes the seven added bytes, since it is taken from the buffer.
    EXPECT_EQ(p.Sizes[0], record.size());
    if (kind == TemplateKind::Finger || kind == TemplateKind::Palm) {
            EXPECT_EQ(p.Palm, kind == TemplateKind::Palm);
        }
}

TEST_P(TemplateFormsTest, BuffersLongerThanTheStoredSizeAndHeaderSizes) {
    const TemplateKind kind = GetParam();
    Bytes stored = ktest::StoredTemplate(kind, RecordsOf(kind, 2));
    Bytes longer = stored;
    // The five extra bytes lie beyond the stored size, so they are ignored and not taken for a
    // further record.
    longer.insert(longer.end(), 5, 0xEE);
    Parsed p = Parse(kind, longer);
    EXPECT_EQ(p.Result, 0);
    EXPECT_EQ(p.StoredSize, stored.size());
    // One byte less than the size field promises is a truncated buffer, which gives KE_EndOfStream
    // and not KE_Format.
    EXPECT_EQ(Parse(kind, stored, true, stored.size() - 1).Result, KE_EndOfStream);
    // A header of 12 bytes: records start at offset 12.
    Bytes wide = stored;
    // Two filler bytes go between the old header and the first record. The header size and the
    // total size below must both follow, or the records would be sought at offset 10 or would run
    // past the stored size.
    wide.insert(wide.begin() + 10, 2, 0);
    wide[8] = 12;
    ktest::PutU32(wide, 4, static_cast<uint32_t>(wide.size()));
    p = Parse(kind, wide);
    ASSERT_EQ(p.Result, 0);
    EXPECT_EQ(p.Starts[0], wide.data() + 12);
    Bytes narrow = stored;
    // The smallest header is 10 bytes, so 9 is refused although the records themselves are
    // untouched.
    narrow[8] = 9;
    EXPECT_EQ(Parse(kind, narrow).Result, KE_Format);
    // Version: major 2 refused, minor 15 delivered.
    Bytes version = stored;
    // 0x21 is major 2, minor 1. The major version alone causes the refusal, as the highest minor
    // version under major 1 passes below.
    version[3] = 0x21;
    EXPECT_EQ(Parse(kind, version).Result, KE_Format);
    version[3] = 0x1F;
    p = Parse(kind, version);
    EXPECT_EQ(p.Result, 0);
    EXPECT_EQ(p.Minor, 15);
}

// Runs the TEST_P cases once for each kind. The instantiated suite is called
// Kinds/TemplateFormsTest, so it does not clash with the plain TEST cases that use the same suite
// name.
INSTANTIATE_TEST_SUITE_P(Kinds, TemplateFormsTest,
                         ::testing::Values(TemplateKind::Iris, TemplateKind::Finger, TemplateKind::Palm,
                                           TemplateKind::Face));

TEST(TemplateFormsTest, RefusedStoredForms) {
    const Bytes empty = ktest::StoredTemplate(TemplateKind::Iris, {});
    ASSERT_EQ(empty, (Bytes{'K', 'E', 'T', 0x10, 10, 0, 0, 0, 10, 0}));
    Bytes record = ktest::IrisRecordBytes(1);
    Bytes one = ktest::StoredTemplate(TemplateKind::Iris, {record});
    // One stored form and the outcome it must give. A null Message means that the result code
    // alone is compared.
    struct Case {
        const char *Name;
        Bytes Data;
        bool Arrays;
        KResult Code;
        const wchar_t *Message;
    };
    // Claims 12 bytes with no records, which leaves two bytes that nothing accounts for. The
    // buffer grows along with the size field, since otherwise the answer would be KE_EndOfStream.
    // The surplus is refused when the arrays are requested and accepted when they are not.
    Bytes sizeTooLarge = empty;
    sizeTooLarge.resize(12);
    ktest::PutU32(sizeTooLarge, 4, 12);
    // A total of 9 cannot even hold the header of 10 bytes.
    Bytes storedBelowHeader = empty;
    ktest::PutU32(storedBelowHeader, 4, 9);
    // A total of 20 leaves 10 bytes after the header, fewer than the 16 an iris record needs at
    // least. The buffer is cut to the same length, so the claimed size itself is consistent.
    Bytes noRoomForHeader = one;
    ktest::PutU32(noRoomForHeader, 4, 20);
    noRoomForHeader.resize(20);
    // Offset 12 is the third byte of the first record, which starts at 10. Changing it spoils the
    // record's identifier but no size.
    Bytes notARecord = one;
    notARecord[12] = 'X';
    // Offset 14 is byte 4 of the record, in its size field. Adding one makes the record reach one
    // byte past the end of the template.
    Bytes recordTooLong = one;
    recordTooLong[14] = static_cast<uint8_t>(recordTooLong[14] + 1);
    // The header promises two records. After the first no bytes are left, so the walk fails at the
    // header of the second.
    Bytes countTooLarge = one;
    countTooLarge[9] = 2;
    // The opposite case: the walk stops after one record, and the second is left over as surplus
    // bytes.
    Bytes countTooSmall = ktest::StoredTemplate(TemplateKind::Iris, {record, record});
    countTooSmall[9] = 1;
    const Case cases[] = {
        {"empty, arrays", empty, true, 0, nullptr},
        {"size 12, count 0, arrays", sizeTooLarge, true, KE_Format, L"KETemplate size is greater than expected"},
        {"size 12, count 0, no arrays", sizeTooLarge, false, 0, nullptr},
        {"stored size below header", storedBelowHeader, true, KE_Format, nullptr},
        {"header size 9", Bytes{'K', 'E', 'T', 0x10, 10, 0, 0, 0, 9, 0}, true, KE_Format,
         L"KETemplate stored header size is less than minimal possible value"},
        {"two bytes", Bytes{'K', 'E'}, true, KE_EndOfStream, nullptr},
        {"short header", Bytes{'K', 'E', 'T', 0x10, 10}, true, KE_EndOfStream, nullptr},
        {"wrong letter", Bytes{'K', 'L', 'T', 0x10, 10, 0, 0, 0, 10, 0}, true, KE_Format,
         L"Invalid KETemplate format identifier"},
        {"version 2", Bytes{'K', 'E', 'T', 0x21, 10, 0, 0, 0, 10, 0}, true, KE_Format, L"Invalid KETemplate version"},
        {"no room for a record header", noRoomForHeader, true, KE_Format,
         L"Invalid stored KETemplate size: no space for KERecord header"},
        {"not a record", notARecord, true, KE_Format, L"KETemplate record is not a KERecord"},
        {"record past the template", recordTooLong, true, KE_Format,
         L"Invalid stored KETemplate size: no space for KERecord"},
        {"count too large", countTooLarge, true, KE_Format,
         L"Invalid stored KETemplate size: no space for KERecord header"},
        {"count too small", countTooSmall, true, KE_Format, L"KETemplate size is greater than expected"},
    };
    for (const Case &c : cases) {
        // Adds the case name to a failure message, which would otherwise not tell which entry
        // failed.
        SCOPED_TRACE(c.Name);
        Parsed p = Parse(TemplateKind::Iris, c.Data, c.Arrays);
        EXPECT_EQ(p.Result, c.Code);
        if (c.Message) {
            EXPECT_EQ(ktest::LastMessage(), c.Message);
        }
    }
    // The size is 10 and not 0, so the null pointer alone is at fault. The outputs may be null,
    // since the complaint is about pBuffer.
    EXPECT_TRUE(Fails(KETemplateParse(nullptr, 10, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                                 nullptr),
                                 KE_ArgumentNull, L"pBuffer is NULL"));
    EXPECT_EQ(Parse(TemplateKind::Face, storedBelowHeader).Result, KE_Format);  // wrong kind first
    // The same undersized total as above, now under the face identifier, so the check of the size
    // is reached and its message can be compared.
    Bytes faceBelowHeader = ktest::StoredTemplate(TemplateKind::Face, {});
    ktest::PutU32(faceBelowHeader, 4, 9);
    EXPECT_EQ(Parse(TemplateKind::Face, faceBelowHeader).Result, KE_Format);
    EXPECT_EQ(ktest::LastMessage(), L"KLTemplate stored size is less than expected");
}

TEST(TemplateFormsTest, FingerAndPalmRecordsStayApart) {
    const Bytes palmRecord = ktest::FingerRecordBytes(10);
    const Bytes fingerRecord = ktest::FingerRecordBytes(3);
    // Position 12 would make a newer record a palm. The old version has no such distinction, and
    // the tests below rely on that.
    const Bytes oldFinger = ktest::FingerRecordBytes(12, 30, false);  // version 2: always a finger
    Bytes finger = ktest::StoredTemplate(TemplateKind::Finger, {fingerRecord, oldFinger});
    Bytes forged = finger;
    // The first 10 skips the template header and the second is the offset of the position inside
    // the record. Position 10 is the first one that counts as a palm.
    forged[10 + 10] = 10;  // the first record becomes a palm record
    EXPECT_EQ(Parse(TemplateKind::Finger, forged).Result, KE_Format);
    EXPECT_EQ(ktest::LastMessage(), L"Palm KFTemplate contains finger KFRecord or vice versa");
    // The second letter turns the template into a palm template. Its first record now fits, so the
    // refusal has to come from the second one.
    forged[1] = 'P';
    forged[10 + 10] = 10;
    EXPECT_EQ(Parse(TemplateKind::Palm, forged).Result, KE_Format);  // the version 2 record is a finger
    Bytes palm = ktest::StoredTemplate(TemplateKind::Palm, {palmRecord});
    Parsed p = Parse(TemplateKind::Palm, palm);
    EXPECT_EQ(p.Result, 0);
    EXPECT_EQ(p.Palm, 1);
    // Writing refuses the other classification.
    const void *starts[] = {palmRecord.data()};
    const KUInt32 sizes[] = {static_cast<KUInt32>(palmRecord.size())};
    Bytes out(200);
    KUInt32 size = 77;
    // The leading 0 asks for a finger template, while the only record given is a palm.
    EXPECT_TRUE(Fails(KFTemplateSaveRecordsToMemory(0, 1, starts, sizes, out.data(), out.size(), &size),
                                 KE_Argument,
                                 L"One of arPRecords elements specifies finger KFRecord in palm KFTemplate or vice "
                                 L"versa"));
    // A refused write leaves the size output as it was.
    EXPECT_EQ(size, 77u);
    // In place: bare palm and finger records, short bare records.
    KInt32 value = -1;
    EXPECT_EQ(KFTemplateGetRecordCountMem(palmRecord.data(), palmRecord.size(), &value), 0);
    EXPECT_EQ(value, 1);
    EXPECT_EQ(KFTemplateIsPalmMem(palmRecord.data(), palmRecord.size(), &value), 0);
    EXPECT_EQ(value, 1);
    EXPECT_EQ(KFTemplateIsPalmMem(fingerRecord.data(), fingerRecord.size(), &value), 0);
    EXPECT_EQ(value, 0);
    // The same function also reads a stored template.
    EXPECT_EQ(KFTemplateIsPalmMem(palm.data(), palm.size(), &value), 0);
    EXPECT_EQ(value, 1);
    EXPECT_EQ(KFTemplateGetRecordCountMem(finger.data(), finger.size(), &value), 0);
    EXPECT_EQ(value, 2);
    // The position is byte 10 of the record, so a buffer of 10 bytes ends just before it and the
    // class cannot be told.
    EXPECT_EQ(KFTemplateIsPalmMem(palmRecord.data(), 10, &value), KE_EndOfStream);
    EXPECT_EQ(Parse(TemplateKind::Palm, palmRecord, true, 10).Result, KE_EndOfStream);
    // A version 2 record is a finger without a look at its position, so four bytes, up to and
    // including the version at offset 3, are enough. With three bytes the version itself is
    // missing.
    EXPECT_EQ(Parse(TemplateKind::Finger, oldFinger, true, 4).Result, 0);
    EXPECT_EQ(Parse(TemplateKind::Finger, oldFinger, true, 3).Result, KE_EndOfStream);
    EXPECT_EQ(Parse(TemplateKind::Palm, Bytes{'K', 'P', 'R', 0x30}).Result, KE_Format);
}

TEST(TemplateFormsTest, RecordCountInPlace) {
    const Bytes record = ktest::IrisRecordBytes(3);
    const Bytes stored = ktest::StoredTemplate(TemplateKind::Iris, {record, record, record});
    KInt32 value = -1;
    EXPECT_EQ(KETemplateGetRecordCountMem(stored.data(), stored.size(), &value), 0);
    EXPECT_EQ(value, 3);
    EXPECT_EQ(KETemplateGetRecordCountMem(record.data(), record.size(), &value), 0);
    EXPECT_EQ(value, 1);
    EXPECT_EQ(KETemplateGetRecordCountMem(record.data(), 12, &value), KE_EndOfStream);  // the record's own check
    // Both the buffer and pValue are null, and the message names pValue: the output pointer is
    // checked first.
    EXPECT_TRUE(Fails(KETemplateGetRecordCountMem(nullptr, 0, nullptr), KE_ArgumentNull, L"pValue is NULL"));
    Bytes version = stored;
    // Major version 2 is refused here as well, but with a different message from the one the
    // parser gives.
    version[3] = 0x20;
    EXPECT_TRUE(Fails(KETemplateGetRecordCountMem(version.data(), version.size(), &value), KE_Format,
                                 L"Invalid KETemplate major version"));
    // The data is a valid iris template, so it is the face function's check of the identifier that
    // fails.
    EXPECT_TRUE(Fails(KLTemplateGetRecordCountMem(stored.data(), stored.size(), &value), KE_Format,
                                 L"Invalid KLTemplate format identifier"));
    const Bytes face = ktest::FaceRecordBytes(2, 16);
    EXPECT_EQ(KLTemplateGetRecordCountMem(face.data(), face.size(), &value), 0);
    EXPECT_EQ(value, 1);
}

TEST(TemplateFormsTest, SizeComputationLimits) {
    // One entry more than a template can hold, each with the smallest size an iris record may
    // have.
    std::vector<KUInt32> sizes(256, 16);
    KUInt32 size = 0;
    EXPECT_TRUE(Fails(KETemplateCalculateSize(256, sizes.data(), &size), KE_ArgumentOutOfRange,
                                 L"recordCount is greater than KET_MAX_RECORD_COUNT"));
    EXPECT_TRUE(Fails(KETemplateCalculateSize(-1, sizes.data(), &size), KE_ArgumentOutOfRange,
                                 L"recordCount is less than zero"));
    EXPECT_EQ(KETemplateCalculateSize(255, sizes.data(), &size), 0);
    // 10 + 255 * 16 = 4090 bytes, the size of a full template of minimal records.
    EXPECT_EQ(size, 10u + 255 * 16);
    // The last of the four sizes that the next calls read drops one below the iris minimum. The
    // smallest size depends on the kind, so the same array passes for faces and fails for fingers.
    sizes[3] = 15;
    EXPECT_TRUE(Fails(KETemplateCalculateSize(4, sizes.data(), &size), KE_Argument,
                                 L"One of arRecordSizes elements is less than minimal possible value"));
    EXPECT_EQ(KLTemplateCalculateSize(4, sizes.data(), &size), 0);  // faces: 15 bytes is enough
    EXPECT_EQ(KFTemplateCalculateSize(0, 4, sizes.data(), &size), KE_Argument);  // fingers: 19
    // 0xFFFFFFF0 + 16 is exactly 2 to the power of 32, so the sum does not fit in 32 bits even
    // without the header. Unchecked, it would wrap round to a tiny size.
    const KUInt32 huge[] = {0xFFFFFFF0u, 16};
    EXPECT_TRUE(Fails(KETemplateCalculateSize(2, huge, &size), KE_Overflow,
                                 L"KETemplate size is greater than K_UINT_MAX"));
    // With no records the array is not needed and may be null. From one record on it is required.
    EXPECT_EQ(KETemplateCalculateSize(0, nullptr, &size), 0);
    EXPECT_EQ(size, 10u);
    EXPECT_TRUE(Fails(KETemplateCalculateSize(1, nullptr, &size), KE_ArgumentNull,
                                 L"arRecordSizes is NULL"));
    EXPECT_TRUE(Fails(KETemplateCalculateSize(0, nullptr, nullptr), KE_ArgumentNull, L"pSize is NULL"));
}

TEST(TemplateFormsTest, WriterChecksEveryRecord) {
    const Bytes record = ktest::IrisRecordBytes(4);
    const void *starts[] = {record.data()};
    KUInt32 sizes[] = {static_cast<KUInt32>(record.size())};
    // Exactly the header and one record, so that one byte less is already too small.
    Bytes out(record.size() + 10);
    KUInt32 size = 77;
    // The given size has to match the size stored in the record itself, even though the buffer
    // would be large enough.
    sizes[0] = static_cast<KUInt32>(record.size() - 1);
    EXPECT_TRUE(Fails(KETemplateSaveRecordsToMemory(1, starts, sizes, out.data(), out.size(), &size),
                                 KE_Argument,
                                 L"One of arRecordSizes elements value is not equal to corresponding KERecord "
                                 L"stored size"));
    EXPECT_EQ(size, 77u);
    // Puts the right size back, so that the calls below fail for their own reason and not for this
    // one.
    sizes[0] = static_cast<KUInt32>(record.size());
    EXPECT_TRUE(Fails(KETemplateSaveRecordsToMemory(1, starts, sizes, out.data(), out.size() - 1, &size),
                                 KE_Argument, L"bufferSize is less than required"));
    const void *nullRecord[] = {nullptr};
    EXPECT_TRUE(Fails(KETemplateSaveRecordsToMemory(1, nullRecord, sizes, out.data(), out.size(), &size),
                                 KE_Argument, L"One of arPRecords elements is NULL"));
    // A complete face record with its true size, so what the writer objects to is the kind of the
    // record.
    const Bytes face = ktest::FaceRecordBytes(1, 64);
    const void *faceStart[] = {face.data()};
    const KUInt32 faceSize[] = {static_cast<KUInt32>(face.size())};
    EXPECT_TRUE(Fails(KETemplateSaveRecordsToMemory(1, faceStart, faceSize, out.data(), out.size(), &size),
                                 KE_Argument, L"One of arPRecords elements does not specify a KERecord"));
    EXPECT_TRUE(Fails(KETemplateSaveRecordsToMemory(1, nullptr, sizes, out.data(), out.size(), &size),
                                 KE_ArgumentNull, L"arPRecords is NULL"));
    // A record already at its place is taken as it is.
    std::memcpy(out.data() + 10, record.data(), record.size());
    // Source and destination are the same address here, offset 10 of the output. The writer has to
    // add the header and leave the record bytes unchanged.
    const void *inPlace[] = {out.data() + 10};
    EXPECT_EQ(KETemplateSaveRecordsToMemory(1, inPlace, sizes, out.data(), out.size(), &size), 0);
    EXPECT_EQ(size, out.size());
    EXPECT_EQ(0, std::memcmp(out.data() + 10, record.data(), record.size()));
}

TEST(TemplateFormsTest, ValidationLoadsEveryRecord) {
    const Bytes iris = ktest::StoredTemplate(TemplateKind::Iris, {ktest::IrisRecordBytes(5), ktest::IrisRecordBytes(6)});
    EXPECT_EQ(KETemplateValidate(iris.data(), iris.size()), 0);
    Bytes broken = iris;
    // Offset 15 within the record, which starts at 10. The record's length stays the same, so it
    // has no room for the claimed feature, and loading it fails.
    broken[10 + 15] = 1;  // the first record claims one feature
    EXPECT_EQ(KETemplateValidate(broken.data(), broken.size()), KE_Format);
    const Bytes faces = ktest::StoredTemplate(TemplateKind::Face, {ktest::FaceRecordBytes(3, 20)});
    EXPECT_EQ(KLTemplateValidate(faces.data(), faces.size()), 0);
    Bytes cut = faces;
    // Claims a second face where the data ends after the first, so validation also checks the
    // count against the records present.
    cut[9] = 2;
    EXPECT_EQ(KLTemplateValidate(cut.data(), cut.size()), KE_Format);
}

}  // namespace
