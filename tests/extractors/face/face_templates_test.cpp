// Face templates: extraction statuses on real photographs, compression, the
// cluster cut, Ward's tree against a naive search, and the generalisation
// vote.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <random>
#include <vector>

#include "FaceExtractorParams.hpp"
#include "FaceTemplates.hpp"
#include "KLExtractor.h"
#include "KParameter.h"
#include "KTemplateObjects.h"
#include "face_test_util.hpp"
#include "fault_injection.hpp"
#include "last_error.hpp"

using namespace Vantor::Internal;
using facetest::Image;
using facetest::LoadFaceImage;
using facetest::MakeGray;
using ktest::ExpectError;

namespace {

// Drives the extractor library through its C interface and compares what comes back with values
// worked out by hand or by a slow reference. Handle owns one library object and frees it on scope
// exit; copying is deleted so that no object is freed twice, and Extractor and Generalized build
// on it. MakeTemplate fills records directly, which lets the compression and voting tests use tiny
// known bytes instead of photographs. RecordOf and Sub then read results through pointers that
// stay usable only while the owning Handle lives. Parameters set on an Extractor persist, so later
// steps of a test run with the earlier settings.
struct Handle {
    HKObject H = nullptr;
    Handle() = default;
    Handle(const Handle &) = delete;
    Handle &operator=(const Handle &) = delete;
    ~Handle() { KObjectFree(H); }
};

// Creation is checked with EXPECT because googletest's ASSERT macros return from the function and
// cannot be used in a constructor. If creation fails the test body still runs, with whatever H
// then holds.
struct Extractor : Handle {
    Extractor() { EXPECT_EQ(0, KLExtractorCreate(&H)); }
    // The value goes to the library by address, with neither its size nor its type, so T has to be
    // the parameter's exact type. Callers therefore spell it out, as in Set<KUInt8>, instead of
    // letting a literal deduce int.
    template <typename T>
    void Set(KUInt32 id, T value) const {
        // A failed ASSERT leaves only Set; the calling test carries on with the old parameter
        // value.
        ASSERT_EQ(0, KObjectSetParameterW(H, id, &value));
    }
};

// Starts at -1 so that a failed call cannot pass for an empty template. The check is EXPECT
// because ASSERT cannot be used in a function that returns a value.
KInt32 RecordCount(HKObject hTemplate) {
    KInt32 n = -1;
    EXPECT_EQ(0, KLTemplateGetRecordCount(hTemplate, &n));
    return n;
}

// The record is borrowed: callers read it through the struct layout, do not free it, and must keep
// the template's Handle alive meanwhile. The index is handed on unchecked by this helper.
KLRecord *RecordOf(HKObject hTemplate, KInt32 i) {
    HKObject h = nullptr;
    EXPECT_EQ(0, KLTemplateGetRecord(hTemplate, i, &h));
    return reinterpret_cast<KLRecord *>(h);
}

// The list stores untyped items, so the cast must name the pointer type that MakeTemplate stored.
// There is no range check here; tests compare Subrecords.Count first where the count is in
// question.
const KByte *Sub(const KLRecord *r, KInt32 i) { return K_LIST_ITEMS(r->Subrecords, KByte *)[i]; }

// A template of records with `subs` sub-records of `size` bytes each, the
// bytes drawn from seed, with given qualities and product types.
void MakeTemplate(Handle &t, const std::vector<std::vector<std::vector<KByte>>> &records,
                  const std::vector<KUInt8> &qualities = {}, const std::vector<KUInt16> &types = {}) {
    // The ASSERTs in this helper end the helper, not the test, so a failure here leaves a partly
    // built template behind for the caller.
    ASSERT_EQ(0, KLTemplateCreate(&t.H));
    for (size_t i = 0; i < records.size(); ++i) {
        HKObject h = nullptr;
        ASSERT_EQ(0, KLTemplateAddNewRecord(t.H, 0, &h));
        KLRecord *r = reinterpret_cast<KLRecord *>(h);
        // Taken from the first sub-record alone, so the sub-records of one record must have equal
        // lengths: the copy below uses each one's own length, while readers go by this field.
        r->SubrecordSize = KInt32(records[i].empty() ? 0 : records[i][0].size());
        for (const auto &bytes : records[i]) {
            // Room for one more pointer is made before the store below, which writes at index
            // Count and would otherwise run past the list.
            ASSERT_EQ(0, KListEnsureCapacity(&r->Subrecords, sizeof(KByte *), r->Subrecords.Count + 1));
            void *block = nullptr;
            ASSERT_EQ(0, KAlloc(KSizeType(bytes.size()), &block));
            std::memcpy(block, bytes.data(), bytes.size());
            // From here the list holds the block and nothing in this helper frees it. Count goes
            // up only once the block is filled, so it does not cover an unset pointer.
            K_LIST_ITEMS(r->Subrecords, KByte *)[r->Subrecords.Count++] = static_cast<KByte *>(block);
        }
        // Lists shorter than the records fall back to quality 255 and product type 770, which is
        // why most tests can leave them out.
        r->Quality = i < qualities.size() ? qualities[i] : 255;
        r->CbeffProductType = i < types.size() ? types[i] : 770;
    }
}

// A fixed seed gives the same bytes on each run, since the mt19937 sequence is set by the C++
// standard. The cast keeps the low 8 bits of each draw; different seeds keep templates apart.
std::vector<std::vector<KByte>> Subs(int count, int size, unsigned seed) {
    std::mt19937 rng(seed);
    std::vector<std::vector<KByte>> subs(count, std::vector<KByte>(size));
    for (auto &s : subs)
        for (auto &b : s) b = KByte(rng());
    return subs;
}

// ---- extraction on real photographs --------------------------------------------------

TEST(FaceTemplates, ExtractFindsAFaceAndMakesOneRecord) {
    Extractor e;
    Image image;
    LoadFaceImage(image, "grace_hopper.png");
    KLDetectionDetails details{};
    KInt32 status = -1;
    Handle t;
    ASSERT_EQ(0, KLExtractorExtract(e.H, image.Handle, &details, &status, &t.H));
    ASSERT_EQ(status, KLES_SUCCEEDED);
    EXPECT_EQ(KErrorGetLast(), nullptr);
    EXPECT_EQ(details.FaceAvailable, 1);
    EXPECT_EQ(details.EyesAvailable, 1);
    ASSERT_EQ(RecordCount(t.H), 1);
    const KLRecord *r = RecordOf(t.H, 0);
    EXPECT_EQ(r->Subrecords.Count, 9);  // TemplateSize 128
    EXPECT_EQ(r->SubrecordSize, 2268);
    EXPECT_EQ(r->CbeffProductType, 770);
    EXPECT_GE(r->Quality, 128);
    // 255 is what a record gets when quality checking is off, as shown further down, so a value
    // below it shows that a measured quality was stored.
    EXPECT_LT(r->Quality, 255);

    // The same details handed back give the same record.
    Handle again;
    ASSERT_EQ(0, KLExtractorExtractUsingDetails(e.H, image.Handle, &details, &status, &again.H));
    ASSERT_EQ(status, 1);
    const KLRecord *r2 = RecordOf(again.H, 0);
    // Compares sub-record bytes, not pointers: the two records belong to different templates and
    // have separate storage.
    for (KInt32 i = 0; i < 9; ++i) EXPECT_EQ(0, std::memcmp(Sub(r, i), Sub(r2, i), 2268));

    // Quality off: quality 255. Compress to 64: five sub-records.
    e.Set<KBool>(KLEP_CHECK_FACE_QUALITY, KFalse);
    e.Set<KBool>(KLEP_COMPRESS, KTrue);
    e.Set<KInt32>(KLEP_COMPRESSED_TEMPLATE_SIZE, 64);
    Handle small;
    ASSERT_EQ(0, KLExtractorExtractUsingDetails(e.H, image.Handle, &details, &status, &small.H));
    ASSERT_EQ(status, 1);
    const KLRecord *r3 = RecordOf(small.H, 0);
    EXPECT_EQ(r3->Quality, 255);
    ASSERT_EQ(r3->Subrecords.Count, 5);
    // Compression keeps leading sub-records unchanged, so the five left must equal the first five
    // of the full record made earlier with compression off.
    for (KInt32 i = 0; i < 5; ++i) EXPECT_EQ(0, std::memcmp(Sub(r, i), Sub(r3, i), 2268));

    // Compress asking for more sub-records than TemplateSize makes fails.
    e.Set<KInt32>(KLEP_TEMPLATE_SIZE, 0);
    Handle none;
    EXPECT_EQ(KE_Argument, KLExtractorExtractUsingDetails(e.H, image.Handle, &details, &status, &none.H));
    EXPECT_EQ(none.H, nullptr);
    EXPECT_EQ(ktest::LastMessage(), L"KLRecord is already compressed");
}

TEST(FaceTemplates, ExtractStatusesWithoutATemplate) {
    Extractor e;
    Image brick;
    LoadFaceImage(brick, "brick.png");
    KLDetectionDetails details{};
    // Both flags start at 7, a value neither outcome produces, so the zeros checked below must
    // have been written by the call.
    details.FaceAvailable = details.EyesAvailable = 7;
    KInt32 status = -1;
    // A non-null junk value that is never dereferenced or freed: finding nullptr afterwards proves
    // that the call cleared the output itself.
    HKObject t = reinterpret_cast<HKObject>(&details);
    ASSERT_EQ(0, KLExtractorExtract(e.H, brick.Handle, &details, &status, &t));
    EXPECT_EQ(status, KLES_NO_FACE);
    EXPECT_EQ(t, nullptr);
    EXPECT_EQ(details.FaceAvailable, 0);
    EXPECT_EQ(details.EyesAvailable, 0);
    // A photograph without a face is an ordinary outcome: the call returns 0, the status carries
    // the reason and no error is recorded.
    EXPECT_EQ(KErrorGetLast(), nullptr);

    // A flat grey face fails the grey-level quality gate.
    Image flat;
    MakeGray(flat, 300, 300);
    // Fills Stride bytes per row, padding included, so the picture is flat whatever the row
    // alignment.
    std::memset(flat.Get()->Planes[0], 128, size_t(flat.Get()->Stride) * 300);
    KLDetectionDetails eyes{};
    // Only the eyes are marked present. That is enough for extraction from details, which refuses
    // only when both face and eyes are missing.
    eyes.EyesAvailable = 1;
    eyes.FirstEye = {120, 130};
    eyes.SecondEye = {180, 130};
    t = reinterpret_cast<HKObject>(&details);
    ASSERT_EQ(0, KLExtractorExtractUsingDetails(e.H, flat.Handle, &eyes, &status, &t));
    EXPECT_EQ(status, KLES_GRAY_LEVEL_QUALITY);
    EXPECT_EQ(t, nullptr);
    EXPECT_EQ(KErrorGetLast(), nullptr);

    // Eyes near the border with the border check.
    e.Set<KBool>(KLEP_CHECK_TOO_CLOSE_TO_IMAGE_BORDER, KTrue);
    // The image is still the flat one that failed the grey-level gate above. Getting the border
    // status instead shows that the border check decides first.
    eyes.FirstEye = {5, 130};
    ASSERT_EQ(0, KLExtractorExtractUsingDetails(e.H, flat.Handle, &eyes, &status, &t));
    EXPECT_EQ(status, KLES_TOO_CLOSE_TO_BORDER);
    EXPECT_EQ(t, nullptr);

    // A real face that misses a quality threshold of 255.
    Image face;
    LoadFaceImage(face, "grace_hopper.png");
    // The border check is switched off again because settings persist in the extractor and could
    // otherwise decide the status before quality does.
    e.Set<KBool>(KLEP_CHECK_TOO_CLOSE_TO_IMAGE_BORDER, KFalse);
    e.Set<KUInt8>(KLEP_FACE_QUALITY_THRESHOLD, 255);
    ASSERT_EQ(0, KLExtractorExtract(e.H, face.Handle, &details, &status, &t));
    EXPECT_GE(status, 100);
    EXPECT_LE(status, 102);
    EXPECT_EQ(t, nullptr);
    // The detection details stay filled in although the template is withheld, so a caller can
    // still see where the face was.
    EXPECT_EQ(details.FaceAvailable, 1);
}

// ---- argument checks ------------------------------------------------------------------

// Every argument check of extraction, compression and generalisation: the
// call, its code, the message and parameter name it records, what it leaves
// in a status that started at 9, and no template handed out.
TEST(FaceTemplates, ArgumentChecks) {
    Extractor e;
    Image image;
    MakeGray(image, 64, 64);
    Handle a, mixed;
    MakeTemplate(a, {Subs(2, 4, 1)}, {40}, {770});
    // The first record has nine sub-records and the second only one, so the template is valid in
    // itself but cannot be compressed to size 64.
    MakeTemplate(mixed, {Subs(9, 8, 3), Subs(1, 8, 4)});
    // The null comes second, after a valid handle, so only a check that goes through the array
    // finds it.
    const HKObject withNull[2] = {a.H, nullptr};
    const HKObject one[1] = {a.H};
    // Zeroed, so neither face nor eyes are marked present; the row for missing locations depends
    // on this.
    KLDetectionDetails details{};
    KInt32 status = 9, base = -1;
    // Shared by the rows and not reset between them: if one call left a template here, the rows
    // after it would fail as well.
    HKObject out = nullptr;
    const KInt32 kUnwritten = 9;
    // The calls capture the locals by reference and run later, in the loop below. The Status
    // column also pins the order of checks: KLExtractorExtract tests its output pointers before it
    // zeroes the status and the extractor handle after, whereas KLExtractorExtractUsingDetails
    // zeroes it as soon as pStatus is known to be valid.
    const struct {
        const char *What;
        std::function<KResult()> Call;
        KResult Code;
        const wchar_t *Message, *Param;
        KInt32 Status;  // what *pStatus holds afterwards
    } cases[] = {
        {"extract, null details", [&] { return KLExtractorExtract(e.H, image.Handle, nullptr, &status, &out); },
         KE_ArgumentNull, L"pDetectionDetails is NULL", L"pDetectionDetails", kUnwritten},
        {"extract, null status", [&] { return KLExtractorExtract(e.H, image.Handle, &details, nullptr, &out); },
         KE_ArgumentNull, L"pStatus is NULL", L"pStatus", kUnwritten},
        {"extract, null template", [&] { return KLExtractorExtract(e.H, image.Handle, &details, &status, nullptr); },
         KE_ArgumentNull, L"pHTemplate is NULL", L"pHTemplate", kUnwritten},
        {"extract, null extractor", [&] { return KLExtractorExtract(nullptr, image.Handle, &details, &status, &out); },
         KE_ArgumentNull, L"hExtractor is NULL", L"hExtractor", 0},
        {"from details, null status",
         [&] { return KLExtractorExtractUsingDetails(e.H, image.Handle, &details, nullptr, &out); }, KE_ArgumentNull,
         L"pStatus is NULL", L"pStatus", kUnwritten},
        {"from details, image as extractor",
         [&] { return KLExtractorExtractUsingDetails(image.Handle, image.Handle, &details, &status, &out); },
         KE_Argument, L"hExtractor type is not the one that is expected", L"hExtractor", 0},
        {"from details, extractor as image",
         [&] { return KLExtractorExtractUsingDetails(e.H, e.H, &details, &status, &out); }, KE_Argument,
         L"hImage type is not the one that is expected", L"hImage", 0},
        {"from details, null details",
         [&] { return KLExtractorExtractUsingDetails(e.H, image.Handle, nullptr, &status, &out); }, KE_ArgumentNull,
         L"pDetectionDetails is NULL", L"pDetectionDetails", 0},
        {"from details, null template",
         [&] { return KLExtractorExtractUsingDetails(e.H, image.Handle, &details, &status, nullptr); },
         KE_ArgumentNull, L"pHTemplate is NULL", L"pHTemplate", 0},
        // Kept word for word, "of" included.
        {"from details, neither face nor eyes",
         [&] { return KLExtractorExtractUsingDetails(e.H, image.Handle, &details, &status, &out); }, KE_Argument,
         L"Face of facial features locations are not present in the detection details", L"", 0},
        {"compress, null extractor", [&] { return KLExtractorCompress(nullptr, mixed.H, &out); }, KE_ArgumentNull,
         L"hExtractor is NULL", L"hExtractor", kUnwritten},
        {"compress, null source", [&] { return KLExtractorCompressCore(nullptr, 64, &out); }, KE_ArgumentNull,
         L"hSrcTemplate is NULL", L"hSrcTemplate", kUnwritten},
        {"compress, extractor as source", [&] { return KLExtractorCompressCore(e.H, 64, &out); }, KE_Argument,
         L"hSrcTemplate type is not the one that is expected", L"hSrcTemplate", kUnwritten},
        {"compress, null destination", [&] { return KLExtractorCompressCore(mixed.H, 64, nullptr); },
         KE_ArgumentNull, L"pHDstTemplate is NULL", L"pHDstTemplate", kUnwritten},
        {"compress, size not 0, 64 or 128", [&] { return KLExtractorCompressCore(mixed.H, 256, &out); },
         KE_ArgumentOutOfRange, L"Invalid destination template size", L"", kUnwritten},
        {"generalize, template as extractor",
         [&] { return KLExtractorGeneralize(a.H, 1, one, &status, &base, &out); }, KE_Argument,
         L"hExtractor type is not the one that is expected", L"hExtractor", kUnwritten},
        {"generalize, null templates", [&] { return KLExtractorGeneralize(e.H, 1, nullptr, &status, &base, &out); },
         KE_ArgumentNull, L"arHTemplates is NULL", L"arHTemplates", kUnwritten},
        {"generalize, null status", [&] { return KLExtractorGeneralize(e.H, 1, one, nullptr, &base, &out); },
         KE_ArgumentNull, L"pStatus is NULL", L"pStatus", kUnwritten},
        {"generalize, null base index", [&] { return KLExtractorGeneralize(e.H, 1, one, &status, nullptr, &out); },
         KE_ArgumentNull, L"pBaseTemplateIndex is NULL", L"pBaseTemplateIndex", kUnwritten},
        {"generalize, null template", [&] { return KLExtractorGeneralize(e.H, 1, one, &status, &base, nullptr); },
         KE_ArgumentNull, L"pHTemplate is NULL", L"pHTemplate", kUnwritten},
        {"generalize, no templates", [&] { return KLExtractorGeneralize(e.H, 0, one, &status, &base, &out); },
         KE_ArgumentOutOfRange, L"templateCount is out of range", L"templateCount", kUnwritten},
        {"generalize, too many templates",
         [&] { return KLExtractorGeneralize(e.H, KLE_MAX_GENERALIZE_TEMPLATES + 1, one, &status, &base, &out); },
         KE_ArgumentOutOfRange, L"templateCount is out of range", L"templateCount", kUnwritten},
        {"generalize, a null template",
         [&] { return KLExtractorGeneralize(e.H, 2, withNull, &status, &base, &out); }, KE_ArgumentNull,
         L"arHTemplates[i] is NULL", L"arHTemplates[i]", kUnwritten},
    };
    for (const auto &c : cases) {
        // Reset for each row, since some calls write 0 and that would hide whether the next one
        // touched the status.
        status = kUnwritten;
        EXPECT_TRUE(ktest::IsFailure(c.Call(), c.Code, c.Message, c.Param)) << c.What;
        EXPECT_EQ(status, c.Status) << c.What;
        EXPECT_EQ(out, nullptr) << c.What;
    }
}

// ---- compression ----------------------------------------------------------------------

TEST(FaceTemplates, CompressionKeepsOneFiveOrNineSubrecords) {
    Extractor e;
    Handle src;
    MakeTemplate(src, {Subs(25, 40, 1), Subs(25, 40, 2)}, {77, 200}, {770, 770});
    // Requested template size against sub-records kept. The source has 25 per record, so each row
    // really drops some.
    const struct {
        KInt32 size, kept;
    } table[] = {{0, 1}, {64, 5}, {128, 9}};
    for (const auto &row : table) {
        e.Set<KInt32>(KLEP_COMPRESSED_TEMPLATE_SIZE, row.size);
        Handle dst;
        ASSERT_EQ(0, KLExtractorCompress(e.H, src.H, &dst.H));
        ASSERT_EQ(RecordCount(dst.H), 2);
        for (KInt32 i = 0; i < 2; ++i) {
            const KLRecord *a = RecordOf(src.H, i), *b = RecordOf(dst.H, i);
            // The result must hold its own records, because source and result are freed
            // separately.
            EXPECT_NE(a, b);
            ASSERT_EQ(b->Subrecords.Count, row.kept);
            EXPECT_EQ(b->Quality, a->Quality);
            EXPECT_EQ(b->SubrecordSize, 40);
            EXPECT_EQ(b->CbeffProductType, 770);
            for (KInt32 s = 0; s < row.kept; ++s) EXPECT_EQ(0, std::memcmp(Sub(a, s), Sub(b, s), 40));
        }
        // Compression works on a copy; the source keeps its 25 sub-records and serves the next row
        // of the table.
        EXPECT_EQ(RecordOf(src.H, 0)->Subrecords.Count, 25);
    }
    // Too few sub-records anywhere fails the whole call.
    Handle mixed, dst;
    MakeTemplate(mixed, {Subs(9, 8, 3), Subs(1, 8, 4)});
    HKObject out = nullptr;
    EXPECT_EQ(KE_Argument, KLExtractorCompressCore(mixed.H, 64, &out));
    ExpectError(KE_Argument, L"KLRecord is already compressed");
    EXPECT_EQ(out, nullptr);
    // A template without records gives an empty template.
    Handle empty;
    ASSERT_EQ(0, KLTemplateCreate(&empty.H));
    ASSERT_EQ(0, KLExtractorCompress(e.H, empty.H, &dst.H));
    EXPECT_EQ(RecordCount(dst.H), 0);
}

// ---- the cluster cut ---------------------------------------------------------------------

std::vector<KInt32> Cut(const std::vector<KSingle> &tree, KInt32 k, KInt32 n) {
    std::vector<KInt32> labels(size_t(n), -1);
    EXPECT_EQ(0, KClusterFromLinkage(tree.data(), KInt32(tree.size()), k, labels.data(), n));
    return labels;
}

TEST(FaceTemplates, ClusterCutExamples) {
    // For n leaves the tree holds n - 1 smaller children, n - 1 larger children, then n - 1
    // heights. Leaves are nodes 1 to 4 and merge r makes node 4 + r, so here 1 and 2 make 5, 3 and
    // 4 make 6, and 5 and 6 make 7.
    const std::vector<KSingle> tree = {1, 3, 5, 2, 4, 6, 0.1f, 0.2f, 0.3f};
    EXPECT_EQ(Cut(tree, 1, 4), (std::vector<KInt32>{1, 1, 1, 1}));
    EXPECT_EQ(Cut(tree, 2, 4), (std::vector<KInt32>{1, 1, 2, 2}));
    // Labels follow node numbers, not leaf order. Three clusters undo the last two merges and
    // leave nodes 3, 4 and 5, labelled 1, 2 and 3; leaves 1 and 2 lie under node 5 and so both get
    // 3.
    EXPECT_EQ(Cut(tree, 3, 4), (std::vector<KInt32>{3, 3, 1, 2}));
    EXPECT_EQ(Cut(tree, 4, 4), (std::vector<KInt32>{1, 2, 3, 4}));
    // Asking for more clusters than leaves gives one cluster per leaf, the same as asking for 4.
    EXPECT_EQ(Cut(tree, 9, 4), (std::vector<KInt32>{1, 2, 3, 4}));
    // Child numbers are rounded: 2.9999 reads 3.
    const std::vector<KSingle> rounded = {1, 2.9999f, 5, 2, 4, 6, 0, 0, 0};
    EXPECT_EQ(Cut(rounded, 3, 4), (std::vector<KInt32>{3, 3, 1, 2}));
    // 9, 10 or 11 floats need tLength 4.
    std::vector<KInt32> labels(8, -1);
    std::vector<KSingle> longer(tree);
    longer.push_back(0);
    longer.push_back(0);
    // The leaf count is the length divided by 3, rounded down, plus 1: lengths 9, 10 and 11 all
    // give 4, and surplus floats are ignored.
    EXPECT_EQ(0, KClusterFromLinkage(longer.data(), 10, 2, labels.data(), 4));
    EXPECT_EQ(0, KClusterFromLinkage(longer.data(), 11, 2, labels.data(), 4));
    for (KInt32 bad : {3, 5}) {
        labels.assign(8, -1);
        EXPECT_EQ(KE_Argument, KClusterFromLinkage(tree.data(), 9, 2, labels.data(), bad));
        ExpectError(KE_Argument, L"tLength is invalid", L"tLength");
        // The length is checked before a label is written, so the -1 is still there.
        EXPECT_EQ(labels[0], -1);
    }
    // A child that names a later node is refused rather than walked.
    const std::vector<KSingle> cyclic = {1, 7, 5, 2, 4, 6, 0, 0, 0};
    EXPECT_EQ(KE_Argument, KClusterFromLinkage(cyclic.data(), 9, 2, labels.data(), 4));
    // Merges that share a subtree instead of joining two: refused, not walked
    // over and over. Forty leaves; merge r joins node n + r - 1 with itself.
    const KInt32 n = 40;
    std::vector<KSingle> shared(size_t(3 * (n - 1)), 0.0f);
    shared[0] = 1;
    shared[size_t(n - 1)] = 2;
    // Each merge from 2 to 39 names one node as both children. Each child has a lower number than
    // its parent, so the test for later nodes does not catch it, yet a plain walk from the top
    // would reach node 41 2^38 times.
    for (KInt32 r = 2; r < n; ++r) shared[size_t(r - 1)] = shared[size_t(n - 1 + r - 1)] = KSingle(n + r - 1);
    std::vector<KInt32> many(size_t(n), -1);
    EXPECT_EQ(KE_Argument, KClusterFromLinkage(shared.data(), KInt32(shared.size()), 2, many.data(), n));
}

// ---- Ward's tree against a naive search -------------------------------------------------

// The same Ward update with a full scan every step; among equal values the
// pair visited last wins (rows from the first active slot up, columns
// increasing), as in a fresh refill of the buffered search.
std::vector<KSingle> NaiveWard(std::vector<KSingle> d, KInt32 n) {
    // Position of pair (i, j) in the upper triangle stored row by row without the diagonal. For n
    // = 4, pair (1, 2) gives 1 * 6 / 2 + 0 = 3, just after (0, 1), (0, 2) and (0, 3). The
    // arguments must differ; their order does not matter.
    auto idx = [n](KInt64 i, KInt64 j) {
        if (i > j) std::swap(i, j);
        return size_t(i * (2 * n - i - 1) / 2 + j - i - 1);
    };
    // The update formula below holds for squared distances; the square root is taken again only
    // when a height is stored.
    for (auto &v : d) v = v * v;
    std::vector<KInt32> node(n), size(n, 1);
    for (KInt32 i = 0; i < n; ++i) node[i] = i;
    const KInt32 rows = n - 1;
    std::vector<KSingle> tree(size_t(3 * rows));
    for (KInt32 t = 1; t <= rows; ++t) {
        // Slots first to n - 1 are active at step t. Each merge frees one slot, and it is always
        // the lowest that is given up, so the active range stays contiguous.
        const KInt32 first = t - 1;
        KSingle best = std::numeric_limits<KSingle>::infinity();
        KInt32 w = -1, c = -1;
        for (KInt32 i = first; i < n; ++i)
            for (KInt32 j = i + 1; j < n; ++j)
                if (d[idx(i, j)] <= best) best = d[idx(i, j)], w = i, c = j;
        // Slots hold node numbers from 0, the tree stores them from 1. The smaller child goes into
        // the first part and the larger into the second.
        tree[t - 1] = KSingle(std::min(node[w], node[c]) + 1);
        tree[rows + t - 1] = KSingle(std::max(node[w], node[c]) + 1);
        tree[2 * rows + t - 1] = std::sqrt(best);
        const KSingle a = KSingle(size[w]), b = KSingle(size[c]);
        for (KInt32 x = first; x < n; ++x) {
            if (x == w || x == c) continue;
            const KSingle s = KSingle(size[x]);
            // Distance from x to the merged cluster, kept in slot c. With three single points at
            // squared distance 16 it is (2 * 16 + 2 * 16 - 16) / 3 = 16. The test compares floats
            // exactly, so regrouping the terms could change the last bit and fail it.
            d[idx(x, c)] = ((s + a) * d[idx(x, w)] + (s + b) * d[idx(x, c)] - s * best) / (s + a + b);
        }
        // The merged cluster lives on in slot c under a new number; the tree will show it as n +
        // t. The size is added only now because the update above needs the sizes before the merge.
        node[c] = n + t - 1;
        size[c] += size[w];
        // Slot w is now free and slot first is about to leave the active range, so the cluster in
        // first moves into w. When w is first itself there is nothing to move. Slot c cannot be
        // first, since c is greater than w.
        if (w != first) {
            node[w] = node[first];
            size[w] = size[first];
            for (KInt32 x = t; x < n; ++x)
                if (x != w) d[idx(w, x)] = d[idx(first, x)];
        }
    }
    return tree;
}

TEST(FaceTemplates, WardTreeMatchesANaiveSearch) {
    std::mt19937 rng(11);
    // From the smallest tree, one distance and a single merge for n = 2, up to 130 leaves with 130
    // * 129 / 2 = 8385 distances.
    for (KInt32 n : {2, 3, 5, 17, 64, 130}) {
        for (int round = 0; round < 3; ++round) {
            std::vector<KSingle> d(size_t(n) * (n - 1) / 2);
            std::uniform_real_distribution<float> u(1.0f, 1000.0f);
            for (auto &v : d) v = u(rng);
            // The call gets a writable copy, so NaiveWard starts from the original distances
            // whatever happens to that buffer.
            std::vector<KSingle> work(d);
            KSingle *tree = nullptr;
            KInt32 length = 0;
            ASSERT_EQ(0, KClusterLinkage(work.data(), KInt64(d.size()), &tree, &length));
            ASSERT_EQ(length, 3 * (n - 1));
            const std::vector<KSingle> expected = NaiveWard(d, n);
            for (KInt32 i = 0; i < length; ++i) ASSERT_EQ(tree[i], expected[size_t(i)]) << "n " << n << " at " << i;
            // The tree is allocated by the call and belongs to the caller, who frees it with
            // KFree.
            KFree(tree);
        }
    }
    // Equal distances: the pair visited last is merged first.
    std::vector<KSingle> equal(3, 4.0f);
    KSingle *tree = nullptr;
    KInt32 length = 0;
    ASSERT_EQ(0, KClusterLinkage(equal.data(), 3, &tree, &length));
    // Among three equal pairs the last visited is (2, 3), which becomes node 4; the second merge
    // then joins 1 and 4. With two merges, elements 0 and 1 are the smaller children and 2 and 3
    // the larger.
    EXPECT_EQ(tree[0], 2.0f);
    EXPECT_EQ(tree[2], 3.0f);
    EXPECT_EQ(tree[1], 1.0f);
    EXPECT_EQ(tree[3], 4.0f);
    KFree(tree);
    tree = nullptr;
    // The length must be n(n - 1) / 2 for a whole n: 3 fits n = 3 and 6 fits n = 4, so 4 fits
    // none.
    EXPECT_EQ(KE_ArgumentOutOfRange, KClusterLinkage(equal.data(), 4, &tree, &length));
}

// ---- generalisation --------------------------------------------------------------------

struct Generalized : Handle {
    // Both start at -1, so a refused call that left them alone can be told from one that wrote 0.
    KInt32 Status = -1, Base = -1;
};

// Lends the handles to the call; the inputs stay owned by their Handles, and out frees the new
// template. Use out again only after a refusal, because a second success would overwrite H and
// lose the first template.
KResult Generalize(const Extractor &e, const std::vector<const Handle *> &templates, Generalized &out) {
    std::vector<HKObject> handles;
    for (const Handle *t : templates) handles.push_back(t->H);
    return KLExtractorGeneralize(e.H, KInt32(handles.size()), handles.data(), &out.Status, &out.Base, &out.H);
}

TEST(FaceTemplates, GeneralizeCopiesVotesAndClusters) {
    Extractor e;
    Handle a, b, c;
    // Product type 0 here against 770 in the other two: copying keeps the 0, while the vote
    // further down yields 770.
    MakeTemplate(a, {Subs(2, 4, 1)}, {40}, {0});
    MakeTemplate(b, {Subs(2, 4, 2)}, {61});
    MakeTemplate(c, {Subs(2, 4, 3)}, {62});
    // Three records, at most four: copies in order.
    Generalized copies;
    ASSERT_EQ(0, Generalize(e, {&a, &b, &c}, copies));
    EXPECT_EQ(copies.Status, 1);
    EXPECT_EQ(copies.Base, 0);
    ASSERT_EQ(RecordCount(copies.H), 3);
    for (KInt32 i = 0; i < 3; ++i) {
        const Handle *src = i == 0 ? &a : i == 1 ? &b : &c;
        EXPECT_EQ(0, std::memcmp(Sub(RecordOf(copies.H, i), 1), Sub(RecordOf(src->H, 0), 1), 4));
        EXPECT_EQ(RecordOf(copies.H, i)->Quality, RecordOf(src->H, 0)->Quality);
    }
    EXPECT_EQ(RecordOf(copies.H, 0)->CbeffProductType, 0);

    // One record: the majority of three, quality (163 + 1) / 3.
    e.Set<KInt32>(KLEP_MAX_RECORDS_PER_TEMPLATE, 1);
    Generalized vote;
    ASSERT_EQ(0, Generalize(e, {&a, &b, &c}, vote));
    ASSERT_EQ(RecordCount(vote.H), 1);
    const KLRecord *v = RecordOf(vote.H, 0);
    EXPECT_EQ(v->Quality, 54);
    EXPECT_EQ(v->CbeffProductType, 770);
    for (KInt32 s = 0; s < 2; ++s)
        for (KInt32 j = 0; j < 4; ++j) {
            const KByte x = Sub(RecordOf(a.H, 0), s)[j], y = Sub(RecordOf(b.H, 0), s)[j],
                        z = Sub(RecordOf(c.H, 0), s)[j];
            // A bit is set when at least two of the three inputs have it. With three voters there
            // are no ties, so the tie rule plays no part here.
            EXPECT_EQ(Sub(v, s)[j], KByte((x & y) | (x & z) | (y & z)));
        }

    // Ties of two: the first in byte, sub-record, bit order sets, the next clears.
    auto zeros = std::vector<std::vector<KByte>>(2, std::vector<KByte>(2, 0));
    auto ones = zeros;
    ones[1][0] = 0x01;  // byte 0 of sub-record 1
    ones[0][1] = 0x80;  // byte 1 of sub-record 0
    ones[1][1] = 0x03;  // byte 1 of sub-record 1, bits 0 and 1
    Handle p, q;
    MakeTemplate(p, {zeros});
    MakeTemplate(q, {ones});
    Generalized ties;
    // The limit of one record set above still applies, so the two templates are merged by vote and
    // not copied.
    ASSERT_EQ(0, Generalize(e, {&p, &q}, ties));
    const KLRecord *t = RecordOf(ties.H, 0);
    EXPECT_EQ(Sub(t, 1)[0], 0x01);  // first tie: set
    EXPECT_EQ(Sub(t, 0)[1], 0x00);  // second: cleared
    EXPECT_EQ(Sub(t, 1)[1], 0x01);  // third set, fourth cleared

    // Equal distances, two clusters: record 1 alone, then the vote of 2 and 3.
    Handle x, y, z;
    // 0x03, 0x05 and 0x06 differ from each other in exactly two bits. With equal distances the
    // last pair, y and z, merges first; cutting into two leaves x as cluster 1 and that pair as
    // cluster 2, which is also the order of the output records.
    MakeTemplate(x, {{{0x03}}}, {10});
    MakeTemplate(y, {{{0x05}}}, {20});
    MakeTemplate(z, {{{0x06}}}, {30});
    e.Set<KInt32>(KLEP_MAX_RECORDS_PER_TEMPLATE, 2);
    Generalized two;
    ASSERT_EQ(0, Generalize(e, {&x, &y, &z}, two));
    ASSERT_EQ(RecordCount(two.H), 2);
    EXPECT_EQ(Sub(RecordOf(two.H, 0), 0)[0], 0x03);
    EXPECT_EQ(RecordOf(two.H, 0)->Quality, 10);
    EXPECT_EQ(RecordOf(two.H, 0)->CbeffProductType, 770);
    EXPECT_EQ(Sub(RecordOf(two.H, 1), 0)[0], 0x05);  // 0x04 agrees; the tie of bits 0 and 1: set, cleared
    // The mean of the cluster's own qualities, (20 + 30) / 2; the 10 of x does not enter.
    EXPECT_EQ(RecordOf(two.H, 1)->Quality, 25);
}

TEST(FaceTemplates, GeneralizeRefusals) {
    Extractor e;
    Handle a, b, empty, other;
    MakeTemplate(a, {Subs(2, 4, 1)}, {40}, {770});
    MakeTemplate(b, {Subs(2, 4, 2)}, {40}, {0});
    ASSERT_EQ(0, KLTemplateCreate(&empty.H));
    MakeTemplate(other, {Subs(3, 4, 2)});
    Generalized out;
    // Type 770 followed by 0 is refused, although 0 followed by 770 was accepted in the test
    // above: the order of the templates matters.
    EXPECT_EQ(KE_Argument, Generalize(e, {&a, &b}, out));
    ExpectError(KE_Argument, L"Inconsistent CbeffProductType field in the records");
    EXPECT_EQ(out.H, nullptr);
    EXPECT_EQ(out.Status, -1);
    EXPECT_EQ(KE_Argument, Generalize(e, {&a, &empty}, out));
    ExpectError(KE_Argument, L"arHTemplates[i] is invalid", L"arHTemplates[i]");
    // Three sub-records against two: a bitwise vote needs records of the same shape.
    EXPECT_EQ(KE_Argument, Generalize(e, {&a, &other}, out));
    ExpectError(KE_Argument, L"ppRecords[i] is invalid", L"ppRecords[i]");
    // The short form.
    const HKObject handles[1] = {a.H};
    Handle simple;
    ASSERT_EQ(0, KLExtractorGeneralizeSimple(e.H, 1, handles, &simple.H));
    EXPECT_EQ(RecordCount(simple.H), 1);
}

TEST(FaceTemplates, RefusedMemoryLeavesNothingBehind) {
    Extractor e;
    // Five records against a limit of two send the call through clustering and voting instead of
    // plain copying, so those allocations are made to fail too.
    e.Set<KInt32>(KLEP_MAX_RECORDS_PER_TEMPLATE, 2);
    e.Set<KInt32>(KLEP_COMPRESSED_TEMPLATE_SIZE, 64);
    // Sized once and never grown: Handle can be neither copied nor moved, so a push_back would not
    // compile.
    std::vector<Handle> templates(5);
    for (unsigned i = 0; i < 5; ++i) MakeTemplate(templates[i], {Subs(9, 16, 20 + i)}, {KUInt8(50 + i)});
    std::vector<HKObject> handles;
    for (const Handle &t : templates) handles.push_back(t.H);
    HKObject out = nullptr;
    KInt32 status = 0, base = 0;
    ktest::ForEachAllocationFailure(
        [&] {
            // Cleared before each attempt, so a non-null value after a failure can only come from
            // that attempt.
            out = nullptr;
            const KResult r = KLExtractorGeneralize(e.H, 5, handles.data(), &status, &base, &out);
            if (r < 0) {
                EXPECT_EQ(out, nullptr);
            }
            return r;
        },
        [&] {
            EXPECT_EQ(RecordCount(out), 2);
            // Both callables share out by reference; a template from a successful run is released
            // here, since no Handle owns it.
            KObjectFree(out);
        });
    ktest::ForEachAllocationFailure(
        [&] {
            out = nullptr;
            const KResult r = KLExtractorCompress(e.H, templates[0].H, &out);
            if (r < 0) {
                EXPECT_EQ(out, nullptr);
            }
            return r;
        },
        [&] { KObjectFree(out); });
}

}  // namespace
