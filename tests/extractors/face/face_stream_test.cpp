// Extraction from a stream of frames: the state machine (start, frames, the
// last frame, -7 while a stream runs or none does, argument errors ending
// the stream), the outcomes 1, 2, 200 and 300, and the liveness mode on a
// still photograph.
#include <gtest/gtest.h>

#include <cstring>

#include "FaceExtractorParams.hpp"
#include "KLExtractor.h"
#include "KParameter.h"
#include "KTemplateObjects.h"
#include "face_test_util.hpp"
#include "last_error.hpp"

using namespace Vantor::Internal;
using facetest::Image;
using facetest::LoadFaceImage;
using ktest::ExpectError;

namespace {

// Owns the extractor handle for one test. Copying is deleted because two copies would free the
// same handle.
struct Extractor {
    HKObject H = nullptr;
    Extractor() { EXPECT_EQ(0, KLExtractorCreate(&H)); }
    Extractor(const Extractor &) = delete;
    Extractor &operator=(const Extractor &) = delete;
    ~Extractor() { KObjectFree(H); }
    // The value is handed on by address, so T has to be the type that the parameter expects.
    // Callers therefore name it, as in Set<KInt32>(id, 4), rather than leave it to the literal.
    template <typename T>
    KResult Set(KUInt32 id, T value) const {
        return KObjectSetParameterW(H, id, &value);
    }
    // Returns a reference into the extractor, so each call shows the state at that moment, also
    // after the stream has ended.
    const FaceStreamParams &Stream() const { return FaceExtractorOf(H).Stream; }
};

// Holds the outputs of one frame and frees its template. Base and Status start at -9, which no
// test expects, so a value left unwritten is noticed.
struct Frame {
    KLDetectionDetails Details{};
    KInt32 Base = -9, Status = -9;
    HKObject Template = nullptr;
    ~Frame() { KObjectFree(Template); }
    KResult Next(const Extractor &e, const Image &image) {
        return KLExtractorExtractNext(e.H, image.Handle, &Details, &Base, &Template, &Status);
    }
};

KInt32 RecordCount(HKObject hTemplate) {
    KInt32 n = -1;
    EXPECT_EQ(0, KLTemplateGetRecordCount(hTemplate, &n));
    return n;
}

// The record is borrowed: its handle is not freed here, and callers use it only while the template
// that holds it is alive.
const KLRecord *RecordOf(HKObject hTemplate, KInt32 i) {
    HKObject h = nullptr;
    EXPECT_EQ(0, KLTemplateGetRecord(hTemplate, i, &h));
    return reinterpret_cast<const KLRecord *>(h);
}

// The two images are loaded once for the whole suite and shared. Tests only pass them as input, so
// their order does not matter.
class FaceStream : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        face_ = new Image;
        brick_ = new Image;
        LoadFaceImage(*face_, "grace_hopper.png");
        LoadFaceImage(*brick_, "brick.png");
    }
    static void TearDownTestSuite() {
        delete face_;
        delete brick_;
    }
    static Image *face_, *brick_;
};
Image *FaceStream::face_ = nullptr;
Image *FaceStream::brick_ = nullptr;

TEST_F(FaceStream, ThreeFramesGeneraliseIntoCopiesAndParametersAreLockedMeanwhile) {
    Extractor e;
    // Both ends of the range are tried, 0 and one above the maximum. Neither refused call gets in
    // the way of the valid start below.
    EXPECT_EQ(KE_ArgumentOutOfRange, KLExtractorExtractStart(e.H, 0));
    ExpectError(KE_ArgumentOutOfRange, L"durationInFrames is out of range", L"durationInFrames");
    EXPECT_EQ(KE_ArgumentOutOfRange, KLExtractorExtractStart(e.H, KLE_MAX_STREAM_FRAMES + 1));
    EXPECT_EQ(KE_ArgumentNull, KLExtractorExtractStart(nullptr, 3));

    ASSERT_EQ(0, KLExtractorExtractStart(e.H, 3));
    for (int i = 0; i < 2; ++i) {
        Frame f;
        ASSERT_EQ(0, f.Next(e, *face_));
        EXPECT_EQ(f.Status, 0);
        EXPECT_EQ(f.Base, -1);
        EXPECT_EQ(f.Template, nullptr);
        EXPECT_EQ(f.Details.FaceAvailable, 1);
        EXPECT_EQ(f.Details.EyesAvailable, 1);
        // Refused while the stream runs; the same call succeeds after the last frame.
        EXPECT_EQ(KE_InvalidOperation, e.Set<KInt32>(KLEP_MAX_RECORDS_PER_TEMPLATE, 4));
    }
    Frame last;
    ASSERT_EQ(0, last.Next(e, *face_));
    EXPECT_EQ(KErrorGetLast(), nullptr);
    ASSERT_EQ(last.Status, 1);
    EXPECT_EQ(last.Base, 2);
    ASSERT_NE(last.Template, nullptr);
    ASSERT_EQ(RecordCount(last.Template), 3);
    // The stream keeps its frame templates after it has ended, so the records handed out can be
    // compared with their sources. Different addresses with equal bytes show that they are copies.
    const HKObject *kept = K_LIST_ITEMS(e.Stream().Templates, HKObject);
    for (KInt32 i = 0; i < 3; ++i) {
        const KLRecord *copy = RecordOf(last.Template, i), *source = RecordOf(kept[i], 0);
        EXPECT_NE(copy, source);
        ASSERT_EQ(copy->Subrecords.Count, 9);
        // Index 8 is the last of the nine sub-records, and 2268 bytes is its whole length, 28
        // bytes for each of 81 points.
        EXPECT_EQ(0, std::memcmp(K_LIST_ITEMS(copy->Subrecords, KByte *)[8], K_LIST_ITEMS(source->Subrecords, KByte *)[8],
                                 2268));
    }
    // The stream is over: parameters are free again, and another frame is refused.
    EXPECT_EQ(0, e.Set<KInt32>(KLEP_MAX_RECORDS_PER_TEMPLATE, 4));
    Frame after;
    EXPECT_EQ(KE_InvalidOperation, after.Next(e, *face_));
    ExpectError(KE_InvalidOperation, L"Extraction from stream is not initialized");
}

TEST_F(FaceStream, NoFaceGivesThreeHundredWithoutAndTwoWithTheLivenessCheck) {
    Extractor e;
    Frame none;
    EXPECT_EQ(KE_InvalidOperation, none.Next(e, *brick_));  // never started
    ASSERT_EQ(0, KLExtractorExtractStart(e.H, 2));
    Frame a, b;
    // A frame without a face is not an error. The call returns 0 and the stream goes on; the
    // outcome is told only with the last frame.
    ASSERT_EQ(0, a.Next(e, *brick_));
    EXPECT_EQ(a.Status, 0);
    ASSERT_EQ(0, b.Next(e, *brick_));
    EXPECT_EQ(b.Status, KLES_NO_TEMPLATE);
    EXPECT_EQ(b.Template, nullptr);
    EXPECT_EQ(b.Base, -1);

    // Allowed here because the second frame ended the stream. The same image now leads to a
    // different status.
    ASSERT_EQ(0, e.Set<KBool>(KLEP_USE_LIVENESS_CHECK, KTrue));
    // With a duration of 1 the first frame is also the last, so its call already gives the
    // outcome.
    ASSERT_EQ(0, KLExtractorExtractStart(e.H, 1));
    Frame c;
    ASSERT_EQ(0, c.Next(e, *brick_));
    EXPECT_EQ(c.Status, KLES_NO_FACE);
    EXPECT_EQ(c.Template, nullptr);
}

TEST_F(FaceStream, AStillPhotographFailsTheLivenessCheck) {
    Extractor e;
    // This has to come before the start, since parameters are refused while a stream runs.
    ASSERT_EQ(0, e.Set<KBool>(KLEP_USE_LIVENESS_CHECK, KTrue));
    ASSERT_EQ(0, KLExtractorExtractStart(e.H, 2));
    Frame a, b;
    ASSERT_EQ(0, a.Next(e, *face_));
    ASSERT_EQ(0, b.Next(e, *face_));
    // Identical templates agree fully: score 250 x 0 - 125, so 0.
    EXPECT_EQ(b.Status, KLES_LIVENESS_FAILED);
    EXPECT_EQ(b.Template, nullptr);
    // Both frames and their details are still held after the failed check, which is what lets the
    // test look at them.
    EXPECT_EQ(e.Stream().Frames.Count, 2);
    EXPECT_EQ(e.Stream().Details.Count, 2);
    // The small frame templates: one sub-record; the settings are back.
    EXPECT_EQ(RecordOf(K_LIST_ITEMS(e.Stream().Templates, HKObject)[0], 0)->Subrecords.Count, 1);
    EXPECT_EQ(FaceExtractorOf(e.H).Extract.TemplateSize, 128);
    EXPECT_EQ(FaceExtractorOf(e.H).Extract.SideTranslType, 0);

    // Threshold 0 lets it pass: one record voted from the best frames,
    // extracted again at the full size without the quality check.
    ASSERT_EQ(0, e.Set<KDouble>(KLEP_LIVENESS_THRESHOLD, 0.0));
    ASSERT_EQ(0, KLExtractorExtractStart(e.H, 1));
    Frame c;
    ASSERT_EQ(0, c.Next(e, *face_));
    ASSERT_EQ(c.Status, 1);
    // The base index counts from 0, so 0 is the only one possible in a stream of one frame.
    EXPECT_EQ(c.Base, 0);
    // One record comes out here, where the stream without the liveness check gave one for each of
    // its three frames.
    ASSERT_EQ(RecordCount(c.Template), 1);
    const KLRecord *r = RecordOf(c.Template, 0);
    EXPECT_EQ(r->Subrecords.Count, 9);
    EXPECT_EQ(r->Quality, 255);
    EXPECT_EQ(r->CbeffProductType, 770);
    // The quality check was left out for the second extraction only; the setting must be on again
    // for the next stream.
    EXPECT_EQ(FaceExtractorOf(e.H).Extract.CheckFaceQuality, KTrue);
    // This extractor never sets the limit, so 4 is the value it had from the start, and building a
    // single record must not change it.
    EXPECT_EQ(e.Stream().MaxRecordsPerTemplate, 4);
}

TEST_F(FaceStream, ArgumentErrorsAndFailuresEndTheStream) {
    Extractor e;
    ASSERT_EQ(0, KLExtractorExtractStart(e.H, 5));
    Frame f;
    // Called directly because Frame::Next passes all the outputs and could not leave out the
    // status.
    EXPECT_EQ(KE_ArgumentNull, KLExtractorExtractNext(e.H, face_->Handle, &f.Details, &f.Base, &f.Template, nullptr));
    ExpectError(KE_ArgumentNull, L"pStatus is NULL", L"pStatus");
    // Four more frames would be due after a first one, but the argument error has already ended
    // the stream.
    EXPECT_EQ(KE_InvalidOperation, f.Next(e, *face_));
    // A wrong handle leaves a running stream alone.
    ASSERT_EQ(0, KLExtractorExtractStart(e.H, 2));
    // An image handle stands in the place of the extractor, so the call fails without touching the
    // stream of e, which is still waiting for its first frame.
    EXPECT_EQ(KE_Argument, KLExtractorExtractNext(face_->Handle, face_->Handle, &f.Details, &f.Base, &f.Template,
                                                   &f.Status));
    EXPECT_EQ(e.Stream().Running, KTrue);
    // A bad image is the detection's failure and ends the stream.
    EXPECT_EQ(KE_ArgumentNull, f.Next(e, Image{}));
    EXPECT_EQ(e.Stream().Running, KFalse);
    // Succeeds only because the failed frame ended the stream, one frame into a duration of two.
    EXPECT_EQ(0, e.Set<KInt32>(KLEP_BEST_RECORD_COUNT, 3));

    // Liveness frames are small: compressing them to 64 cannot work.
    ASSERT_EQ(0, e.Set<KBool>(KLEP_USE_LIVENESS_CHECK, KTrue));
    ASSERT_EQ(0, e.Set<KBool>(KLEP_COMPRESS, KTrue));
    ASSERT_EQ(0, e.Set<KInt32>(KLEP_COMPRESSED_TEMPLATE_SIZE, 64));
    ASSERT_EQ(0, KLExtractorExtractStart(e.H, 3));
    // The failure comes with the first of three frames, so compression is applied to each frame
    // template and not just to the final result.
    EXPECT_EQ(KE_Argument, f.Next(e, *face_));
    ExpectError(KE_Argument, L"KLRecord is already compressed");
    EXPECT_EQ(e.Stream().Running, KFalse);
    // The settings changed for the small liveness frames are put back on the failing path too, not
    // only after a complete stream.
    EXPECT_EQ(FaceExtractorOf(e.H).Extract.TemplateSize, 128);

    // The short form; a reset ends a running stream and empties it.
    ASSERT_EQ(0, e.Set<KBool>(KLEP_COMPRESS, KFalse));
    ASSERT_EQ(0, KLExtractorExtractStart(e.H, 2));
    KInt32 status = -1;
    // This form has no output for the base index; the other results are those of the long form.
    ASSERT_EQ(0, KLExtractorExtractNextSimple(e.H, face_->Handle, &f.Details, &f.Template, &status));
    EXPECT_EQ(status, 0);
    EXPECT_EQ(e.Stream().Templates.Count, 1);
    // Unlike setting a single parameter, a reset is accepted while the stream runs, with one of
    // two frames taken.
    ASSERT_EQ(0, KObjectResetParameters(e.H));
    EXPECT_EQ(e.Stream().Running, KFalse);
    EXPECT_EQ(e.Stream().Templates.Count, 0);
    // The second frame is refused after the reset: a new start is needed first.
    EXPECT_EQ(KE_InvalidOperation, KLExtractorExtractNextSimple(e.H, face_->Handle, &f.Details, &f.Template, &status));
}

}  // namespace
