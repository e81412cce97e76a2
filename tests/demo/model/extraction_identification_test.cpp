// The extraction step on real image files of synthetic eyes, and the
// identification loop over stored iris records with the iris record matcher
// (and with a scripted matcher and clock where a failure or a time is
// needed), and eyes enrolled and identified through the demo's own
// multi-modal matcher.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <future>
#include <cstdio>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "ExtractionStep.h"
#include "FailureText.h"
#include "KCore.h"
#include "IdentificationLoop.h"
#include "IrisDatabase.h"
#include "KEMatcher.h"
#include "KImage.h"
#include "KImageFile.h"
#include "SampleOptions.h"
#include "demo_model_fixtures.hpp"
#include "internal/KMemoryFaults.hpp"
#include "synthetic_eye.hpp"
#include "synthetic_iris_codes.hpp"

using namespace Vantor;
using namespace Vantor::Biometrics;
using namespace Vantor::Images;
using namespace Vantor::Samples;
using ktest::Catch;
using demotest::S;

namespace {

using Bytes = std::vector<uint8_t>;

struct ImageFree {
    void operator()(HKObject h) const { KObjectFree(h); }
};
using ImageHandle = std::unique_ptr<KObjectHeader, ImageFree>;

// A grayscale image over the pixels (copied), converted to pixelFormat.
ImageHandle MakeImage(const uint8_t *pixels, uint32_t width, uint32_t height, uint32_t stride,
                      KPixelFormat pixelFormat) {
    HKImage gray = nullptr;
    EXPECT_EQ(KImageCreate(kGray8PixelFormat, width, height, 0, 96, 96, &gray), 0);
    void *out = nullptr;
    KUInt32 outStride = 0;
    EXPECT_EQ(KImageGetPixels(gray, &out), 0);
    EXPECT_EQ(KImageGetStride(gray, &outStride), 0);
    for (uint32_t y = 0; y < height; ++y)
        std::copy(pixels + size_t(y) * stride, pixels + size_t(y) * stride + width,
                  static_cast<uint8_t *>(out) + size_t(y) * outStride);
    if (pixelFormat == kGray8PixelFormat) return ImageHandle(gray);
    HKImage converted = nullptr;
    EXPECT_EQ(KImageCreateFromImage(pixelFormat, 0, gray, &converted), 0);
    KObjectFree(gray);
    return ImageHandle(converted);
}

void Save(const ImageHandle &image, const std::string &path) {
    ASSERT_EQ(KImageSaveToFileW(image.get(), wxString(path).wc_str(), nullptr), 0) << path;
}

class ExtractionFiles : public demotest::TempHome {
protected:
    void SetUp() override {
        TempHome::SetUp();
        HKObject handle = nullptr;
        ASSERT_EQ(KEExtractorCreate(&handle), 0);
        m_extractor = std::make_unique<wxKEExtractor>(handle, true);
    }
    std::unique_ptr<wxKEExtractor> m_extractor;
};

struct Extraction {
    bool ran = false;
    std::unique_ptr<wxKImage> image;
    std::unique_ptr<wxKERecord> record;
    KExtractionStatus status = kesSucceeded;
    KEExtractionDetails details{};
    wxString message;
};

Extraction Extract(wxKEExtractor &extractor, const std::string &path) {
    Extraction x;
    wxKImage *image = nullptr;
    wxKERecord *record = nullptr;
    x.ran = ExtractFromFile(extractor, wxString(path), image, x.status, record, x.details, x.message);
    x.image.reset(image);
    x.record.reset(record);
    return x;
}

// "<prefix><digits> ms<suffix>"?
bool MatchesTimed(const std::string &text, const std::string &prefix, const std::string &suffix) {
    const std::string tail = " ms" + suffix;
    if (text.compare(0, prefix.size(), prefix) != 0) return false;
    if (text.size() < prefix.size() + tail.size()) return false;
    if (text.compare(text.size() - tail.size(), tail.size(), tail) != 0) return false;
    std::string digits = text.substr(prefix.size(), text.size() - prefix.size() - tail.size());
    return !digits.empty() && std::all_of(digits.begin(), digits.end(), ::isdigit);
}

}  // namespace

TEST_F(ExtractionFiles, AColourEyeIsExtractedFromItsGrayCopyAndShownInColour) {
    ktest::SyntheticEye eye = ktest::MakeSyntheticEye(11, 0, ktest::EyeFrame::Small);
    const std::string path = m_home + "/eye.png";
    Save(MakeImage(eye.pixels.data(), eye.width, eye.height, eye.stride, kRgb24PixelFormat), path);

    Extraction x = Extract(*m_extractor, path);
    EXPECT_TRUE(x.ran);
    ASSERT_EQ(x.status, kesSucceeded) << S(x.message);
    EXPECT_TRUE(MatchesTimed(S(x.message), "extracted in ", "\n")) << S(x.message);
    ASSERT_TRUE(x.record);
    ASSERT_TRUE(x.image);
    EXPECT_TRUE(x.image->IsKindOf(wxCLASSINFO(wxKRgbImage)));  // the loaded image keeps its own format
    EXPECT_TRUE(x.details.Found);
    // The boundary lies around the true iris.
    double cx = 0, cy = 0;
    for (const KEPoint &p : x.details.Points) cx += p.X, cy += p.Y;
    EXPECT_NEAR(cx / KE_BOUNDARY_POINT_COUNT, eye.truth.iris.cx, 8);
    EXPECT_NEAR(cy / KE_BOUNDARY_POINT_COUNT, eye.truth.iris.cy, 8);

    int width = 0, height = 0;
    std::vector<unsigned char> rgb;
    ImageToRgb(*x.image, &width, &height, &rgb);
    EXPECT_EQ(width, int(eye.width));
    EXPECT_EQ(height, int(eye.height));
    ASSERT_EQ(rgb.size(), size_t(width) * 3 * height);
    EXPECT_EQ(rgb[0], eye.At(0, 0));
    EXPECT_EQ(rgb[3 * 17 + 2], eye.At(17, 0));

    // The stored form of the record goes into the database as it is.
    wxMemoryBuffer stored = SaveRecordToBuffer(x.record.get());
    EXPECT_EQ(KERecordCheck(stored.GetData(), stored.GetDataLen(), nullptr, nullptr), 0);
}

TEST_F(ExtractionFiles, AFlatImageRunsWithoutAnIris) {
    std::vector<uint8_t> flat(200 * 160, 128);
    const std::string path = m_home + "/flat.bmp";
    Save(MakeImage(flat.data(), 200, 160, 200, kGray8PixelFormat), path);
    Extraction x = Extract(*m_extractor, path);
    EXPECT_TRUE(x.ran);
    EXPECT_EQ(x.status, kesSegmentationFailed);
    EXPECT_TRUE(MatchesTimed(S(x.message), "failed to extract (took ", ", segmentation failed)\n")) << S(x.message);
    EXPECT_FALSE(x.record);
    EXPECT_TRUE(x.image);
    EXPECT_FALSE(x.details.Found);
}

TEST_F(ExtractionFiles, LoadFailuresAndOtherStatusesGiveTheirLines) {
    const std::string missing = m_home + "/missing.png";
    Extraction x = Extract(*m_extractor, missing);
    EXPECT_FALSE(x.ran);
    EXPECT_FALSE(x.image);
    EXPECT_FALSE(x.record);
    EXPECT_EQ(S(x.message), "failed to load image from file: " + missing + " (No such file or directory)\n");

    // A name no format claims leaves the function as the not-supported error.
    wxKImage *image = nullptr;
    wxKERecord *record = nullptr;
    KExtractionStatus status = kesSucceeded;
    KEExtractionDetails details{};
    wxString message;
    auto e = Catch([&] { ExtractFromFile(*m_extractor, m_home + "/eye.xyz", image, status, record, details, message); });
    ASSERT_TRUE(e);
    EXPECT_TRUE(e->IsKindOf(wxCLASSINFO(wxKNotSupportedException)));
    EXPECT_EQ(image, nullptr);
    EXPECT_EQ(record, nullptr);

    EXPECT_EQ(S(ExtractionMessage(kesQualityCheckGrayscaleDensityFailed, 7)),
              "failed to extract (took 7 ms, quality check failed)\n");
    EXPECT_EQ(S(ExtractionMessage(kesQualityCheckSharpnessFailed, 7)), "failed to extract (took 7 ms)\n");
    EXPECT_EQ(S(ExtractionMessage(kesSucceeded, 12)), "extracted in 12 ms\n");
}

namespace {

// A baseline JPEG of 8 x 8 pixels in two components and no colour-space
// marker (no JFIF or Adobe segment): the decoder hands it out as two
// channels without colour layout, which the grayscale conversion refuses.
const Bytes kTwoComponentJpeg = [] {
    Bytes b = {0xFF, 0xD8, 0xFF, 0xDB, 0x00, 0x43, 0x00};
    b.insert(b.end(), 64, 1);                                        // quantisation table 0: all 1
    for (uint8_t v : {0xFF, 0xC0, 0x00, 0x0E, 0x08, 0x00, 0x08, 0x00, 0x08, 0x02,  // frame: 8 x 8, 2 components
                      0x01, 0x11, 0x00, 0x02, 0x11, 0x00})
        b.push_back(v);
    for (uint8_t tableClass : {0x00, 0x10}) {  // DC and AC table 0: one code of 1 bit for symbol 0
        for (uint8_t v : {0xFF, 0xC4, 0x00, 0x14}) b.push_back(v);
        b.push_back(tableClass);
        b.push_back(1);
        b.insert(b.end(), 15, 0);
        b.push_back(0);
    }
    for (uint8_t v : {0xFF, 0xDA, 0x00, 0x0A, 0x02, 0x01, 0x00, 0x02, 0x00, 0x00, 0x3F, 0x00,  // one scan
                      0x0F,                                                                      // DC 0, EOB, twice
                      0xFF, 0xD9})
        b.push_back(v);
    return b;
}();

void WriteBytes(const std::string &path, const Bytes &bytes) {
    FILE *f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr) << path;
    EXPECT_EQ(std::fwrite(bytes.data(), 1, bytes.size(), f), bytes.size());
    std::fclose(f);
}

Bytes ReadBytes(const std::string &path) {
    Bytes bytes;
    FILE *f = std::fopen(path.c_str(), "rb");
    if (!f) return bytes;
    int c;
    while ((c = std::fgetc(f)) != EOF) bytes.push_back(uint8_t(c));
    std::fclose(f);
    return bytes;
}

// What a call handed out, or the exception that left it.
struct Outcome {
    bool threw = false;
    bool ran = false;
    wxKImage *image = nullptr;
    wxKERecord *record = nullptr;
    wxString message;
    ktest::OwnedException exception;
};

Outcome ExtractCatching(wxKEExtractor &extractor, const std::string &path) {
    Outcome o;
    KExtractionStatus status = kesSucceeded;
    KEExtractionDetails details{};
    o.exception = Catch([&] { o.ran = ExtractFromFile(extractor, wxString(path), o.image, status, o.record, details, o.message); });
    o.threw = static_cast<bool>(o.exception);
    return o;
}

}  // namespace

// The outputs are null whenever an exception leaves; on a return the caller
// owns what it got (the unique_ptrs of Extract free it).
TEST_F(ExtractionFiles, EveryFailureHandsOutOnlyWhatTheCallerDeletes) {
    const std::string twoComponents = m_home + "/two-components.jpg";
    WriteBytes(twoComponents, kTwoComponentJpeg);
    std::vector<uint8_t> row(65536, 128);  // wider than the extractor takes
    const std::string tooWide = m_home + "/too-wide.bmp";
    Save(MakeImage(row.data(), 65536, 1, 65536, kGray8PixelFormat), tooWide);

    // The file loads, and its conversion to grayscale fails.
    {
        HKImage loaded = nullptr;
        ASSERT_EQ(KImageCreateFromFileW(wxString(twoComponents).wc_str(), nullptr, &loaded), 0);
        KObjectFree(loaded);
    }
    Outcome conversion = ExtractCatching(*m_extractor, twoComponents);
    ASSERT_TRUE(conversion.threw);
    EXPECT_EQ(conversion.exception->GetCode(), -6);
    EXPECT_EQ(conversion.image, nullptr);
    EXPECT_EQ(conversion.record, nullptr);

    // The extractor refuses the image: the message says so, the image stays.
    Extraction extraction = Extract(*m_extractor, tooWide);
    EXPECT_FALSE(extraction.ran);
    EXPECT_TRUE(extraction.image);
    EXPECT_FALSE(extraction.record);
    EXPECT_EQ(S(extraction.message).rfind("failed to extract from " + tooWide + ": ", 0), 0u) << S(extraction.message);
}

// Every allocation of a load, a conversion and an extraction failing in turn:
// each outcome keeps the contract (LeakSanitizer sees anything kept), and all
// three kinds of failure are met on the way.
TEST_F(ExtractionFiles, AllocationFailuresAnywhereKeepTheContract) {
    ktest::SyntheticEye eye = ktest::MakeSyntheticEye(11, 0, ktest::EyeFrame::Small);
    const std::string path = m_home + "/eye.png";
    Save(MakeImage(eye.pixels.data(), eye.width, eye.height, eye.stride, kRgb24PixelFormat), path);

    // The allocations the load alone makes: a failure among them fails the load.
    int loadAllocations = 0;
    for (HKImage loaded = nullptr;; ++loadAllocations) {
        Vantor::Internal::KMemorySetFailAfter(loadAllocations);
        const KResult r = KImageCreateFromFileW(wxString(path).wc_str(), nullptr, &loaded);
        Vantor::Internal::KMemorySetFailAfter(-1);
        if (r >= 0) {
            KObjectFree(loaded);
            break;
        }
        ASSERT_EQ(r, -4);
    }

    bool loadFailed = false, conversionFailed = false, extractionFailed = false;
    int n = 0;
    for (; n < 100000; ++n) {
        Vantor::Internal::KMemorySetFailAfter(n);
        Outcome o = ExtractCatching(*m_extractor, path);
        Vantor::Internal::KMemorySetFailAfter(-1);
        std::unique_ptr<wxKImage> image(o.image);
        std::unique_ptr<wxKERecord> record(o.record);
        if (o.threw) {
            ASSERT_EQ(o.exception->GetCode(), -4) << n;
            EXPECT_EQ(o.image, nullptr) << n;
            EXPECT_EQ(o.record, nullptr) << n;
            (n < loadAllocations ? loadFailed : conversionFailed) = true;
            continue;
        }
        if (!o.ran) {
            EXPECT_TRUE(image) << n;
            EXPECT_FALSE(record) << n;
            EXPECT_EQ(S(o.message).rfind("failed to extract from " + path + ": there is not enough memory", 0), 0u)
                << S(o.message);
            extractionFailed = true;
            continue;
        }
        EXPECT_TRUE(image);
        EXPECT_TRUE(record);
        break;
    }
    EXPECT_GT(n, 0);
    EXPECT_TRUE(loadFailed);
    EXPECT_TRUE(conversionFailed);
    EXPECT_TRUE(extractionFailed);
}

// A JPEG cut short decodes with its lower part made up: the decoder's
// warning reaches the file's line, and the image is shown but not extracted.
TEST_F(ExtractionFiles, AJpegWhoseDataEndedEarlyIsShownButNotExtracted) {
    ktest::SyntheticEye eye = ktest::MakeSyntheticEye(11, 0, ktest::EyeFrame::Small);
    const std::string whole = m_home + "/eye.jpg";
    Save(MakeImage(eye.pixels.data(), eye.width, eye.height, eye.stride, kGray8PixelFormat), whole);
    Bytes bytes = ReadBytes(whole);
    ASSERT_GT(bytes.size(), 1000u);
    const std::string half = m_home + "/half.jpg";
    WriteBytes(half, Bytes(bytes.begin(), bytes.begin() + bytes.size() / 2));

    Extraction complete = Extract(*m_extractor, whole);
    EXPECT_TRUE(complete.ran) << S(complete.message);
    EXPECT_TRUE(complete.record);

    Extraction cut = Extract(*m_extractor, half);
    EXPECT_FALSE(cut.ran);
    EXPECT_EQ(S(cut.message), "failed to load image from file: " + half + " (Premature end of JPEG file)\n");
    ASSERT_TRUE(cut.image);
    EXPECT_FALSE(cut.record);
    EXPECT_FALSE(cut.details.Found);
    int width = 0, height = 0;
    std::vector<unsigned char> rgb;
    ImageToRgb(*cut.image, &width, &height, &rgb);
    EXPECT_EQ(width, int(eye.width));
    EXPECT_EQ(height, int(eye.height));
}

// ---- identification ----------------------------------------------------------

namespace {

// A clock whose time (in milliseconds) is set by the test; it checks that
// matches are handed out while it is paused.
class ScriptedClock : public IdentificationClock {
public:
    explicit ScriptedClock(long ms) : m_ms(ms) {}
    void Start() override { m_running = true; }
    void Pause() override { m_running = false; }
    void Resume() override { m_running = true; }
    KInt64 Ticks() const override { return m_ms; }
    KInt64 TicksPerSecond() const override { return 1000; }
    bool Running() const { return m_running; }

private:
    long m_ms;
    bool m_running = false;
};

IrisDatabaseRecord Record(KInt32 id, const Bytes &bytes) {
    IrisDatabaseRecord r;
    r.Id = id;
    r.TemplateId = wxString::Format(wxS("eye-%d"), id);
    r.Template = ExactBytes(bytes.data(), bytes.size());
    return r;
}

IrisDatabaseRecordArray Gallery(int count) {
    IrisDatabaseRecordArray gallery;
    for (int i = 1; i <= count; ++i) gallery.push_back(Record(i, ktest::StoredIrisRecord(ktest::RandomIrisCodes(i))));
    return gallery;
}

struct Listed {
    KInt32 score;
    std::string templateId;
};

class IrisMatcherFixture : public ::testing::Test {
protected:
    void SetUp() override {
        m_matcher = CreateMatcher(IrisRecordMatcherBinding());
        m_bound = std::make_unique<BoundMatcher>(IrisRecordMatcherBinding(), m_matcher->GetHandle());
    }
    // The matcher is idle: a new identification starts.
    void ExpectIdle() {
        Bytes probe = ktest::StoredIrisRecord(ktest::RandomIrisCodes(99));
        EXPECT_EQ(KEMatcherIdentifyStart(m_matcher->GetHandle(), probe.data(), probe.size(), nullptr), 0);
        EXPECT_EQ(KEMatcherIdentifyEnd(m_matcher->GetHandle()), 0);
    }
    std::unique_ptr<wxKObject> m_matcher;
    std::unique_ptr<BoundMatcher> m_bound;
};

}  // namespace

TEST_F(IrisMatcherFixture, AnIdenticalProbeListsItsTemplateFirst) {
    IrisDatabaseRecordArray gallery = Gallery(20);
    // A second capture of eye 7 as well: it scores, but below the identical one.
    ktest::IrisCodes eye7 = ktest::RandomIrisCodes(7);
    gallery.push_back(Record(21, ktest::StoredIrisRecord(ktest::GenuineCapture(eye7, 3, 0.1, 5))));
    Bytes probe = ktest::StoredIrisRecord(eye7);
    ScriptedClock clock(250);
    std::vector<Listed> listed;
    IdentificationSummary s =
        IdentifyAgainstGallery(*m_bound, probe.data(), probe.size(), gallery, clock,
                               [&](KInt32 score, const IrisDatabaseRecord &r) {
                                   EXPECT_FALSE(clock.Running());
                                   listed.push_back({score, S(r.TemplateId)});
                               });
    ASSERT_FALSE(s.failed) << S(s.failure);
    ASSERT_EQ(listed.size(), 2u);
    EXPECT_EQ(s.found, 2u);
    EXPECT_EQ(s.galleryCount, 21u);
    std::stable_sort(listed.begin(), listed.end(), [](const Listed &a, const Listed &b) { return a.score > b.score; });
    EXPECT_EQ(listed[0].templateId, "eye-7");
    EXPECT_EQ(listed[0].score, 3235);
    EXPECT_EQ(listed[1].templateId, "eye-21");
    EXPECT_GT(listed[1].score, 0);
    ASSERT_EQ(s.lines.size(), 2u);
    EXPECT_EQ(S(s.lines[0]), "found 2 matching entries in the database\n");
    EXPECT_EQ(S(s.lines[1]), "current matching speed - 84.00 irises/second\n");  // 21 x 1000 / 250
    ExpectIdle();
}

TEST_F(IrisMatcherFixture, AnEmptyGalleryFindsNothingAndMeasuresNoSpeed) {
    Bytes probe = ktest::StoredIrisRecord(ktest::RandomIrisCodes(3));
    for (long ms : {0L, 4L}) {
        ScriptedClock clock(ms);
        int calls = 0;
        IdentificationSummary s = IdentifyAgainstGallery(*m_bound, probe.data(), probe.size(), {}, clock,
                                                         [&](KInt32, const IrisDatabaseRecord &) { ++calls; });
        EXPECT_FALSE(s.failed);
        EXPECT_EQ(calls, 0);
        EXPECT_EQ(s.found, 0u);
        ASSERT_EQ(s.lines.size(), 1u);
        EXPECT_EQ(S(s.lines[0]), "no matching entries found in the database\n");
    }
    ExpectIdle();
}

// The speed comes from the Core stopwatch's fine ticks: a walk far quicker
// than a millisecond still has its speed line, with a plausible figure.
TEST_F(IrisMatcherFixture, AQuickWalkStillHasItsSpeedLine) {
    const IrisDatabaseRecordArray gallery = Gallery(3);
    for (int round = 0; round < 20; ++round) {
        StopWatchClock clock;
        IdentificationSummary s = IdentifyAgainstGallery(*m_bound, gallery[0].Template.GetData(),
                                                         gallery[0].Template.GetDataLen(), gallery, clock,
                                                         [](KInt32, const IrisDatabaseRecord &) {});
        ASSERT_FALSE(s.failed) << S(s.failure);
        EXPECT_EQ(s.ticksPerSecond, 10000000);
        EXPECT_GT(s.ticks, 0);
        ASSERT_EQ(s.lines.size(), 2u);
        const wxString line = s.lines[1];
        ASSERT_TRUE(line.StartsWith(wxS("current matching speed - "))) << S(line);
        double speed = 0;
        ASSERT_TRUE(line.AfterFirst('-').Trim(false).BeforeFirst(' ').ToCDouble(&speed)) << S(line);
        EXPECT_EQ(S(line), S(wxString::Format(wxS("current matching speed - %.2f irises/second\n"), speed)));
        EXPECT_NEAR(speed, MatchingSpeed(3, s.ticks, s.ticksPerSecond), 0.01);
        // Three comparisons take more than a microsecond and far less than a second.
        EXPECT_GT(speed, 3.0);
        EXPECT_LT(speed, 3.0e7);
    }
}

TEST(MatchingSpeed, IsRecordsPerSecondOfTheTicks) {
    EXPECT_DOUBLE_EQ(MatchingSpeed(756, 2500, 10000000), 3024000.0);
    EXPECT_DOUBLE_EQ(MatchingSpeed(21, 250, 1000), 84.0);
}

TEST_F(IrisMatcherFixture, AFailingNextStillEndsTheIdentification) {
    IrisDatabaseRecordArray gallery = Gallery(6);
    gallery[3] = Record(4, Bytes{'K', 'E', 'R', 0x20, 1, 2, 3});  // a damaged stored record
    Bytes probe = ktest::StoredIrisRecord(ktest::RandomIrisCodes(2));
    ScriptedClock clock(1);
    std::vector<Listed> listed;
    IdentificationSummary s = IdentifyAgainstGallery(
        *m_bound, probe.data(), probe.size(), gallery, clock,
        [&](KInt32 score, const IrisDatabaseRecord &r) { listed.push_back({score, S(r.TemplateId)}); });
    EXPECT_TRUE(s.failed);
    EXPECT_EQ(S(s.failure).rfind("matching failed: ", 0), 0u) << S(s.failure);
    EXPECT_EQ(S(s.failure).back(), '\n');
    EXPECT_TRUE(s.lines.empty());
    ASSERT_EQ(listed.size(), 1u);  // the row found before the failure stays
    EXPECT_EQ(listed[0].templateId, "eye-2");
    ExpectIdle();

    // A damaged probe: the start fails, nothing is left started.
    Bytes bad{'K', 'E', 'R'};
    s = IdentifyAgainstGallery(*m_bound, bad.data(), bad.size(), gallery, clock, [](KInt32, const IrisDatabaseRecord &) {});
    EXPECT_TRUE(s.failed);
    ExpectIdle();

    // Something else escaping the row handler ends the identification too.
    gallery = Gallery(3);
    EXPECT_THROW(IdentifyAgainstGallery(*m_bound, gallery[1].Template.GetData(), gallery[1].Template.GetDataLen(),
                                        gallery, clock,
                                        [](KInt32, const IrisDatabaseRecord &) { throw std::runtime_error("row"); }),
                 std::runtime_error);
    ExpectIdle();
}

class IdentificationDatabase : public demotest::TempHome {};

TEST_F(IdentificationDatabase, TheDatabaseRecordsAreWalkedUnderItsMutex) {
    IrisDatabase db(wxString(m_home), wxS("Irises.db"));
    for (int i = 1; i <= 5; ++i) {
        Bytes bytes = ktest::StoredIrisRecord(ktest::RandomIrisCodes(100 + i));
        db.Add(wxString::Format(wxS("/eyes/%d.png"), i), bytes.data(), KInt32(bytes.size()), nullptr);
    }
    IrisDatabase reopened(wxString(m_home), wxS("Irises.db"));
    reopened.Load();
    std::unique_ptr<wxKObject> matcher = CreateMatcher(DemoMatcherBinding());
    BoundMatcher bound(DemoMatcherBinding(), matcher->GetHandle());
    wxMemoryBuffer probe;
    probe.AppendData(reopened.GetRecords()[2].Template.GetData(), reopened.GetRecords()[2].Template.GetDataLen());
    StopWatchClock clock;
    std::vector<Listed> listed;
    IdentificationSummary s = IdentifyAgainstDatabase(bound, probe, reopened, clock, [&](KInt32 score, const IrisDatabaseRecord &r) {
        EXPECT_EQ(reopened.GetMutex().TryLock(), wxMUTEX_BUSY);
        listed.push_back({score, S(r.TemplateId)});
    });
    EXPECT_FALSE(s.failed);
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0].templateId, "/eyes/3.png");
    EXPECT_EQ(reopened.GetMutex().TryLock(), wxMUTEX_NO_ERROR);
    reopened.GetMutex().Unlock();
}

// Rows whose template the matcher could not read are skipped at the load,
// each with its line, and left as they are in the file; a good row stored
// after them is still identified.
TEST_F(IdentificationDatabase, DamagedRowsAreSkippedWithTheirReasonAndTheRowsAfterThemAreIdentified) {
    const Bytes good = ktest::StoredIrisRecord(ktest::RandomIrisCodes(201));
    const Bytes later = ktest::StoredIrisRecord(ktest::RandomIrisCodes(202));
    struct Damaged {
        const char *id;
        Bytes bytes;
        const char *reason;  // the whole reason, or null: any
    };
    const Damaged damaged[] = {
        {"/eyes/random.png", Bytes{0x3c, 0x91, 0x07, 0xee, 0x10}, "Invalid KTemplate format identifier"},
        {"/eyes/unknown kind.png", Bytes{'K', 'Q', 'T', 0x10, 12, 0, 0, 0, 10, 0, 0, 0}, "Invalid KTemplate format identifier"},
        {"/eyes/cut \xC3\xA4.png", Bytes(good.begin(), good.begin() + 700), nullptr},
        {"/eyes/empty.png", Bytes{}, nullptr},
    };
    {
        IrisDatabase db(wxString(m_home), wxS("Irises.db"));
        db.Add(wxS("/eyes/good.png"), good.data(), KInt32(good.size()), nullptr);
        for (const Damaged &d : damaged)
            db.Add(wxString::FromUTF8(d.id), d.bytes.data(), KInt32(d.bytes.size()), nullptr);
        db.Add(wxS("/eyes/later.png"), later.data(), KInt32(later.size()), nullptr);
    }
    const std::string file = m_home + "/Irises.db";
    const std::string before = Run("cat '" + file + "'");

    IrisDatabase db(wxString(m_home), wxS("Irises.db"));
    const wxArrayString skipped = db.Load();
    ASSERT_EQ(skipped.size(), std::size(damaged));
    for (size_t i = 0; i < skipped.size(); ++i) {
        const std::string head = "skipped damaged iris record (Id " + std::to_string(i + 2) + ", TemplateId " +
                                 damaged[i].id + "): ";
        const std::string line = S(skipped[i]);
        EXPECT_EQ(line.rfind(head, 0), 0u) << line;
        const std::string reason = line.substr(std::min(head.size(), line.size()));
        if (damaged[i].reason) {
            EXPECT_EQ(reason, std::string(damaged[i].reason) + "\n");
        } else {
            EXPECT_GT(reason.size(), 1u) << line;
        }
    }
    EXPECT_EQ(S(LoadedDatabaseLine(db.GetCount(), skipped.size())),
              "loaded database with 2 iris records, 4 damaged records skipped.\n");
    EXPECT_EQ(S(LoadedDatabaseLine(2, 0)), "loaded database with 2 iris records.\n");
    ASSERT_EQ(db.GetCount(), 2u);
    EXPECT_EQ(db.GetRecords()[1].Id, 6);
    EXPECT_EQ(S(db.GetRecords()[1].TemplateId), "/eyes/later.png");
    EXPECT_EQ(Run("cat '" + file + "'"), before);  // nothing changed or deleted

    std::unique_ptr<wxKObject> matcher = CreateMatcher(DemoMatcherBinding());
    BoundMatcher bound(DemoMatcherBinding(), matcher->GetHandle());
    wxMemoryBuffer probe;
    probe.AppendData(later.data(), later.size());
    ScriptedClock clock(1);
    std::vector<Listed> listed;
    IdentificationSummary s = IdentifyAgainstDatabase(
        bound, probe, db, clock, [&](KInt32 score, const IrisDatabaseRecord &r) { listed.push_back({score, S(r.TemplateId)}); });
    ASSERT_FALSE(s.failed) << S(s.failure);
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0].templateId, "/eyes/later.png");
}

// The demo's whole identification path on the multi-modal matcher: eye
// images enrolled as the enrollment stores them (extraction step, stored
// record, database row with the image), the database reopened as at a
// start, the options applied, and a second capture of one eye identified.
TEST_F(ExtractionFiles, EnrolledEyesAreIdentifiedThroughTheMultiModalMatcher) {
    ASSERT_EQ(std::wstring(DemoMatcherBinding().name), L"KMatcher");
    ReadDefaultOptions();
    SampleOptions options = DefaultOptions;
    std::unique_ptr<wxKObject> matcher = CreateMatcher(DemoMatcherBinding());
    EXPECT_TRUE(ApplyMatcherOptions(*matcher, DemoMatcherBinding(), options).IsEmpty());
    EXPECT_TRUE(ApplyExtractorOptions(*m_extractor, options).IsEmpty());

    {
        IrisDatabase db(wxString(m_home), wxS("Irises.db"));
        for (uint32_t seed = 41; seed <= 46; ++seed) {
            ktest::SyntheticEye eye = ktest::MakeSyntheticEye(seed, 0, ktest::EyeFrame::Small);
            const std::string path = m_home + "/eye_" + std::to_string(seed) + ".png";
            Save(MakeImage(eye.pixels.data(), eye.width, eye.height, eye.stride, kGray8PixelFormat), path);
            Extraction x = Extract(*m_extractor, path);
            ASSERT_EQ(x.status, kesSucceeded) << path << ": " << S(x.message);
            wxMemoryBuffer stored = SaveRecordToBuffer(x.record.get());
            db.Add(wxString(path), stored.GetData(), KInt32(stored.GetDataLen()), x.image.get());
        }
    }
    IrisDatabase db(wxString(m_home), wxS("Irises.db"));
    db.Load();
    ASSERT_EQ(db.GetCount(), 6u);

    ktest::SyntheticEye probeEye = ktest::MakeSyntheticEye(43, 1, ktest::EyeFrame::Small);
    const std::string probePath = m_home + "/probe.png";
    Save(MakeImage(probeEye.pixels.data(), probeEye.width, probeEye.height, probeEye.stride, kGray8PixelFormat),
         probePath);
    Extraction probe = Extract(*m_extractor, probePath);
    ASSERT_EQ(probe.status, kesSucceeded) << S(probe.message);

    BoundMatcher bound(DemoMatcherBinding(), matcher->GetHandle());
    ScriptedClock clock(3);
    std::vector<Listed> listed;
    IdentificationSummary s = IdentifyAgainstDatabase(
        bound, SaveRecordToBuffer(probe.record.get()), db, clock,
        [&](KInt32 score, const IrisDatabaseRecord &r) { listed.push_back({score, S(r.TemplateId)}); });
    ASSERT_FALSE(s.failed) << S(s.failure);
    ASSERT_GE(listed.size(), 1u);
    std::stable_sort(listed.begin(), listed.end(), [](const Listed &a, const Listed &b) { return a.score > b.score; });
    EXPECT_EQ(listed[0].templateId, m_home + "/eye_43.png");
    EXPECT_GE(listed[0].score, options.MatchingThreshold);
    if (listed.size() > 1) {
        EXPECT_GT(listed[0].score, listed[1].score);
    }
    ASSERT_EQ(s.lines.size(), 2u);
    EXPECT_EQ(S(s.lines[0]), "found " + std::to_string(listed.size()) + " matching entries in the database\n");
    EXPECT_EQ(S(s.lines[1]), "current matching speed - 2000.00 irises/second\n");  // 6 x 1000 / 3

    // The matcher was left idle: the same probe runs again, on the real
    // clock, with the same result.
    StopWatchClock watch;
    std::vector<Listed> again;
    s = IdentifyAgainstDatabase(bound, SaveRecordToBuffer(probe.record.get()), db, watch,
                                [&](KInt32 score, const IrisDatabaseRecord &r) { again.push_back({score, S(r.TemplateId)}); });
    ASSERT_FALSE(s.failed) << S(s.failure);
    EXPECT_EQ(again.size(), listed.size());
}

// Only regular files are read as images: a named pipe (whose reader would
// wait for a writer for ever), a socket, a device and a folder, whatever
// their names, are passed over with a line that names them and says what
// they are.
TEST_F(ExtractionFiles, OnlyRegularFilesAreReadAsImages) {
    const std::string fifo = m_home + "/fifo.jpg";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const std::string socketPath = m_home + "/socket.png";
    const int listener = ::socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(listener, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    ASSERT_LT(socketPath.size(), sizeof address.sun_path);
    std::strcpy(address.sun_path, socketPath.c_str());
    ASSERT_EQ(::bind(listener, reinterpret_cast<const sockaddr *>(&address), sizeof address), 0);
    const std::string device = m_home + "/null.png";
    ASSERT_EQ(::symlink("/dev/null", device.c_str()), 0);
    const std::string folder = m_home + "/folder.bmp";
    ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);

    const struct {
        std::string path;
        const char *what;
    } cases[] = {{fifo, "a named pipe"}, {socketPath, "a socket"}, {device, "a character device"}, {folder, "a folder"}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.path);
        auto extraction = std::async(std::launch::async, [&] {
            KCoreOnThreadStart();
            Extraction x = Extract(*m_extractor, c.path);
            KThreadSlotRunCleanups();
            return x;
        });
        if (extraction.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
            // A reader waits for a writer: one comes and goes, so that the
            // test ends.
            const int writer = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
            if (writer >= 0) ::close(writer);
            ADD_FAILURE() << "the load waited on " << c.path;
        }
        const Extraction x = extraction.get();
        EXPECT_FALSE(x.ran);
        EXPECT_FALSE(x.image);
        EXPECT_EQ(S(x.message), "failed to load image from file: " + c.path + " (" + c.what +
                                    ", not an image file: passed over)\n");
    }
    ::close(listener);
}

// A failure that leaves the step (a damaged file, a name no format takes)
// is told in words, without the class of the exception.
TEST_F(ExtractionFiles, FailuresNameTheFileAndTheCauseInWords) {
    const std::string noise = m_home + "/noise.bmp";
    std::string bytes;
    for (int i = 0; i < 4096; ++i) bytes += static_cast<char>((i * 2654435761u) >> 11);
    WriteBytes(noise, Bytes(bytes.begin(), bytes.end()));
    Outcome damaged = ExtractCatching(*m_extractor, noise);
    ASSERT_TRUE(damaged.threw);
    const std::string reason = S(FileFailureReason(*damaged.exception));
    EXPECT_EQ(reason.rfind("the file is damaged, or it is not the kind of image its name says", 0), 0u) << reason;
    EXPECT_EQ(reason.find("wxK"), std::string::npos) << reason;

    const std::string unknown = m_home + "/eye.xyz";
    WriteBytes(unknown, Bytes(16, 1));
    Outcome unread = ExtractCatching(*m_extractor, unknown);
    ASSERT_TRUE(unread.threw);
    EXPECT_EQ(S(FileFailureReason(*unread.exception)), "the program cannot read this kind of image");
}
