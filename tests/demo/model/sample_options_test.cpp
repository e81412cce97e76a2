// The options model: defaults from the libraries, settings files with
// missing, non-numeric and out-of-range values, applying to a real extractor
// and iris matcher, and the dialog's conversions.
#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <string>

#include "DataDirectory.h"
#include "KEExtractor.h"
#include "KEMatcher.h"
#include "KParameter.h"
#include "SampleOptions.h"
#include "demo_model_fixtures.hpp"

using namespace Vantor;
using namespace Vantor::Biometrics;
using namespace Vantor::Samples;
using demotest::S;

namespace {

// Written out by hand rather than copied from DefaultOptions, so a changed library default shows
// up as a failure. The notes expected further down repeat some of these numbers as text (20, 80,
// 145, 48, 10) and must change along with them.
SampleOptions LibraryDefaults() {
    SampleOptions o;
    o.SaveImages = true;
    o.FilenameAsTemplateId = true;
    o.Deinterlace = true;
    o.InnerBoundaryFrom = 20;
    o.InnerBoundaryTo = 80;
    o.OuterBoundaryFrom = 70;
    o.OuterBoundaryTo = 145;
    o.MatchingThreshold = 48;
    o.MatchingSpeed = 0;
    o.MaximalRotation = 10;
    return o;
}

// EXPECT_EQ is used because the ASSERT macros return without a value and cannot stand in a
// function that returns one. A failed creation is therefore recorded, and the wrapper is still
// built around whatever the handle holds.
std::unique_ptr<wxKEExtractor> NewExtractor() {
    HKObject handle = nullptr;
    EXPECT_EQ(KEExtractorCreate(&handle), 0);
    return std::make_unique<wxKEExtractor>(handle, true);
}

// A parameter of a matcher where its binding says it lives.
template <class Value>
Value Read(wxKObject &object, ParameterAddress at, int type) {
    // Starts at zero, so a call that writes nothing reads as 0 and not as stack garbage. The type
    // code must describe the same width as Value, since the result is written through its address:
    // kptInt32 goes with KInt32 and kptByte with KUInt8.
    Value value{};
    object.GetNativeType().GetParameter(&object, at.part, at.id, &value, type);
    return value;
}

// Adds no separator, because the notes carry their own line ends. An empty list gives "", which is
// how a case without refusals is written.
std::string Joined(const wxArrayString &notes) {
    std::string all;
    for (const wxString &n : notes) all += S(n);
    return all;
}

// Runs the options code against a settings file in a temporary home. DefaultOptions and the open
// store are global, so a test that opens a store also releases it.
class OptionsFiles : public demotest::TempHome {
protected:
    void SetUp() override {
        TempHome::SetUp();
        // Has to come before any load: LoadOptions takes the value of a missing or unusable key
        // from DefaultOptions, and another test may have left that global changed.
        ReadDefaultOptions();
    }
    // Writes the settings file, then starts as the application does.
    void StartWith(const std::string &settings) {
        // mkdir makes one level at a time, so the parent comes first. An existing directory fails
        // the assertion, which limits StartWith to one call per test. A failure here leaves
        // StartWith but not the test that called it.
        ASSERT_EQ(::mkdir((m_home + "/.Vantorix").c_str(), 0700), 0);
        ASSERT_EQ(::mkdir((m_home + "/.Vantorix/Demo").c_str(), 0700), 0);
        // The stream is a temporary, destroyed at the end of this statement. That flushes and
        // closes the file before the next line opens the store on it.
        std::ofstream(m_home + "/.Vantorix/Demo/DemoWX.cfg") << settings;
        InitDataDirectoryAndConfig();
    }
};

}  // namespace

TEST(SampleOptionsDefaults, ReadFromTheLibraries) {
    // The demo's matcher and the iris record matcher give the same defaults.
    for (const MatcherBinding *binding : {&DemoMatcherBinding(), &IrisRecordMatcherBinding()}) {
        // Without this reset the second binding could pass on values the first one left behind.
        DefaultOptions = SampleOptions();
        ReadDefaultOptions(*binding);
        EXPECT_TRUE(DefaultOptions == LibraryDefaults()) << binding->name;
    }
}

// The rows fit threshold = -12 * log10(FAR / 100), rounded to the nearest integer, with the FAR in
// percent. 0.01 gives -12 * -4 = 48, and 0.05 gives 39.6, so 40. A FAR above 100 would come out
// negative and is held at 0. Zero and negative rates have no logarithm and give 1224.
TEST(SampleOptionsConversions, FarAndThreshold) {
    const struct {
        double far;
        KInt32 threshold;
    } table[] = {{100, 0},  {10, 12},   {1, 24},     {0.1, 36}, {0.01, 48}, {0.001, 60},
                 {1e-4, 72}, {0.05, 40}, {0, 1224},  {-3, 1224}, {250, 0}};
    for (const auto &row : table) EXPECT_EQ(FarToMatchingThreshold(row.far), row.threshold) << row.far;
    // NaN compares false with everything, so an ordinary range check does not catch it. It must
    // end at the strict limit, as a rate of zero does.
    EXPECT_EQ(FarToMatchingThreshold(std::nan("")), 1224);
    EXPECT_DOUBLE_EQ(MatchingThresholdToFar(48), 0.01);
    EXPECT_DOUBLE_EQ(MatchingThresholdToFar(0), 100);
    EXPECT_DOUBLE_EQ(MatchingThresholdToFar(-7), 100);

    // -1 means the text was refused and cannot be mistaken for a threshold, as those start at 0. A
    // percent sign is dropped wherever it stands, so "0.0%1" reads as 0.01. Leading blanks pass
    // but trailing ones do not, which also refuses "0.01 %" once its sign is gone. "-5" is a valid
    // number and gives 1224, while "1e-400", too small for a double, is refused.
    const struct {
        const char *text;
        KInt32 threshold;
    } parse[] = {{"0.01%", 48}, {"%0.01", 48},  {"0.1", 36},   {"abc", -1},       {"", -1},
                 {"0.01 %", -1}, {"-5", 1224}, {"1000", 0},   {"1e-3%", 60},     {" 0.001", 60},
                 {"0.001 ", -1}, {"%%", -1},   {"1e-400", -1}, {"0.0%1", 48}};
    for (const auto &row : parse) EXPECT_EQ(ParseFar(wxString::FromUTF8(row.text)), row.threshold) << row.text;

    // Threshold 37 is 100 * 10^(-37/12) = 0.08254 percent. At 200 the rate is about 2e-15 percent,
    // which prints as 0.
    const struct {
        KInt32 threshold;
        const char *text;
    } format[] = {{0, "100%"}, {12, "10%"}, {36, "0.1%"}, {48, "0.01%"}, {37, "0.082540419%"}, {200, "0%"},
                  {1224, "0%"}};
    for (const auto &row : format) EXPECT_EQ(S(FormatFar(row.threshold)), row.text) << row.threshold;
    EXPECT_EQ(ParseFar(FormatFar(48)), 48);
    // The way back is lossy here: 200 prints as "0%", and a rate of zero reads as 1224.
    EXPECT_EQ(ParseFar(FormatFar(200)), 1224);
    // Every threshold whose FAR prints with a digit survives the round trip.
    for (KInt32 t = 0; t <= 100; ++t) EXPECT_EQ(ParseFar(FormatFar(t)), t) << t;
}

// 128 matcher units correspond to 180 on the slider, so 10 becomes 10 * 180 / 128 = 14.06. Both
// directions round to the nearest integer; truncating 9.96 on the way back would turn 10 into 9
// each time the dialog was confirmed.
TEST(SampleOptionsConversions, RotationSliderRoundsBothWays) {
    EXPECT_EQ(RotationToSlider(10), 14);  // 14.06
    EXPECT_EQ(SliderToRotation(14), 10);  // 9.96: an untouched OK keeps 10
    EXPECT_EQ(RotationToSlider(0), 0);
    EXPECT_EQ(RotationToSlider(128), 180);
    EXPECT_EQ(SliderToRotation(0), 0);
    EXPECT_EQ(SliderToRotation(180), 128);
    EXPECT_EQ(RotationToSlider(-4), 0);
    // One unit is about 1.41 slider steps. Rounding to a whole step is off by at most half a step,
    // or 0.36 of a unit, which is less than half a unit, so the way back lands on the same value.
    for (KInt32 r = 0; r <= 128; ++r) EXPECT_EQ(SliderToRotation(RotationToSlider(r)), r) << r;
}

TEST(SampleOptionsConversions, SpeedTable) {
    wxArrayString names = MakeChoices(kMatchingSpeedTable);
    // Stops here on a wrong count, because the next lines index the three names.
    ASSERT_EQ(names.size(), 3u);
    EXPECT_EQ(S(names[0]), "Low");
    EXPECT_EQ(S(names[1]), "Medium");
    EXPECT_EQ(S(names[2]), "High");
    EXPECT_EQ(FindNearestSpeedIndex(kMatchingSpeedTable, 0), 0);
    EXPECT_EQ(FindNearestSpeedIndex(kMatchingSpeedTable, 200), 2);  // 56 against 72
    EXPECT_EQ(FindNearestSpeedIndex(kMatchingSpeedTable, 192), 1);  // a tie: the first row
    // The smallest 32-bit integer: its distance to 256 does not fit in 32 bits, so the distance
    // needs a wider type for the lowest row to win. It is written as a subtraction because
    // 2147483648 is not an int literal.
    EXPECT_EQ(FindNearestSpeedIndex(kMatchingSpeedTable, -2147483647 - 1), 0);
    // A row with a null name ends a table. With nothing before it the index is still 0, not -1.
    const MatchingSpeedRow empty[] = {{nullptr, 0}};
    EXPECT_EQ(FindNearestSpeedIndex(empty, 5), 0);
    // An index outside the table, on either side, gives speed 0. Index 3 below is the first one
    // past the last named row.
    EXPECT_EQ(GetSpeedByIndex(kMatchingSpeedTable, -1), 0);
    EXPECT_EQ(GetSpeedByIndex(kMatchingSpeedTable, 1), 128);
    EXPECT_EQ(GetSpeedByIndex(kMatchingSpeedTable, 2), 256);
    EXPECT_EQ(GetSpeedByIndex(kMatchingSpeedTable, 3), 0);
}

TEST_F(OptionsFiles, AFileWithoutKeysLoadsTheDefaults) {
    // The file has content but none of the option keys. A missing key takes its default without a
    // note; notes are for values that were present and refused.
    StartWith("[Other]\nKey=1\n");
    SampleOptions loaded;
    EXPECT_TRUE(LoadOptions(loaded).empty());
    EXPECT_TRUE(loaded == DefaultOptions);
    ReleaseConfig();
    // No store at all: the defaults as well.
    SampleOptions none;
    EXPECT_TRUE(LoadOptions(none).empty());
    EXPECT_TRUE(none == DefaultOptions);
}

TEST_F(OptionsFiles, ValuesAreReadAsIntegersWithTheDefaultForAnythingElse) {
    // One kind of input per key: a plain number, a non-zero flag, text, a number beyond 32 bits, a
    // number between blanks, a negative one and one too large for a byte. OuterBoundaryTo is left
    // out altogether.
    StartWith(
        "[Enroll]\nSaveImages=0\nFilenameAsTemplateId=7\nDeinterlace=abc\nInnerBoundaryFrom=30\n"
        "InnerBoundaryTo=99999999999\nOuterBoundaryFrom= 90 \n"
        "[Identify]\nMatchingThreshold=-5\nMatchingSpeed=128\nMaximalRotation=300\n");
    SampleOptions loaded;
    wxArrayString notes = LoadOptions(loaded);
    EXPECT_FALSE(loaded.SaveImages);
    EXPECT_TRUE(loaded.FilenameAsTemplateId);
    EXPECT_TRUE(loaded.Deinterlace);  // not a number: the default
    EXPECT_EQ(loaded.InnerBoundaryFrom, 30);
    EXPECT_EQ(loaded.InnerBoundaryTo, 80);  // beyond int32: the default
    EXPECT_EQ(loaded.OuterBoundaryFrom, 90);
    EXPECT_EQ(loaded.OuterBoundaryTo, 145);
    EXPECT_EQ(loaded.MatchingThreshold, -5);  // refused later, by the matcher
    EXPECT_EQ(loaded.MatchingSpeed, 128);
    EXPECT_EQ(loaded.MaximalRotation, 10);  // 300 does not fit its byte: not 44, the default
    // Two values are noted, in the order of the keys. "abc" takes its default silently, and -5
    // fits its integer, so loading leaves it alone. A rotation of 300 cut to a byte would be 300 -
    // 256 = 44, a plausible value that nothing later could recognise as wrong.
    EXPECT_EQ(Joined(notes),
              "option Enroll/InnerBoundaryTo = 99999999999 is not accepted; using the default 80\n"
              "option Identify/MaximalRotation = 300 is not accepted; using the default 10\n");
    ReleaseConfig();
}

TEST_F(OptionsFiles, SavedOptionsAreWrittenAsDecimalIntegers) {
    StartWith("");
    SampleOptions o = DefaultOptions;
    o.SaveImages = false;
    o.MatchingThreshold = 60;
    o.MaximalRotation = 128;
    SaveOptions(o);
    // Releases the store before the file is read, so the comparison sees what really reached the
    // disk.
    ReleaseConfig();
    std::ifstream file(m_home + "/.Vantorix/Demo/DemoWX.cfg");
    std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    // The whole text is compared, so group order, key order and the 0/1 form of the flags are
    // fixed here. Options equal to their defaults are written too.
    EXPECT_EQ(text,
              "[Enroll]\nSaveImages=0\nFilenameAsTemplateId=1\nDeinterlace=1\nInnerBoundaryFrom=20\n"
              "InnerBoundaryTo=80\nOuterBoundaryFrom=70\nOuterBoundaryTo=145\n"
              "[Identify]\nMatchingThreshold=60\nMatchingSpeed=0\nMaximalRotation=128\n");
    // And read back the same.
    InitDataDirectoryAndConfig();
    SampleOptions back;
    LoadOptions(back);
    EXPECT_TRUE(back == o);
    ReleaseConfig();
    // Without a store nothing is written anywhere.
    SaveOptions(o);
    // wxWidgets can create a default store on demand, on Unix a dot file in the home folder. This
    // checks that saving without a store did not bring one into being.
    EXPECT_EQ(Mode(m_home + "/.DemoWX"), -1);
}

// Starting from an inner range of 20 to 80, writing the lower bound 100 first would put it above
// the current upper bound. On the way down, writing the upper bound 15 first would put it below
// the current lower bound of 100. One fixed order of the two writes would therefore cross the
// range in one direction.
TEST_F(OptionsFiles, ARadiusRangeWhollyAboveTheCurrentOneApplies) {
    StartWith("[Enroll]\nDeinterlace=0\nInnerBoundaryFrom=100\nInnerBoundaryTo=150\nOuterBoundaryFrom=200\n"
              "OuterBoundaryTo=256\n");
    SampleOptions o;
    EXPECT_TRUE(LoadOptions(o).empty());
    ReleaseConfig();
    auto extractor = NewExtractor();
    EXPECT_TRUE(ApplyExtractorOptions(*extractor, o).empty());
    EXPECT_FALSE(extractor->GetParameterAsBool(KEEP_DEINTERLACE));
    EXPECT_EQ(extractor->GetParameterAsInt32(KEEP_INNER_BOUNDARY_FROM), 100);
    EXPECT_EQ(extractor->GetParameterAsInt32(KEEP_INNER_BOUNDARY_TO), 150);
    EXPECT_EQ(extractor->GetParameterAsInt32(KEEP_OUTER_BOUNDARY_FROM), 200);
    EXPECT_EQ(extractor->GetParameterAsInt32(KEEP_OUTER_BOUNDARY_TO), 256);
    // And back down again, wholly below.
    o.InnerBoundaryFrom = 10;
    o.InnerBoundaryTo = 15;
    o.OuterBoundaryFrom = 16;
    o.OuterBoundaryTo = 30;
    // Reuses the same extractor on purpose: its current ranges are now 100 to 150 and 200 to 256,
    // which makes this the downward move.
    EXPECT_TRUE(ApplyExtractorOptions(*extractor, o).empty());
    EXPECT_EQ(extractor->GetParameterAsInt32(KEEP_INNER_BOUNDARY_FROM), 10);
    EXPECT_EQ(extractor->GetParameterAsInt32(KEEP_INNER_BOUNDARY_TO), 15);
    EXPECT_EQ(extractor->GetParameterAsInt32(KEEP_OUTER_BOUNDARY_FROM), 16);
    EXPECT_EQ(extractor->GetParameterAsInt32(KEEP_OUTER_BOUNDARY_TO), 30);
}

TEST_F(OptionsFiles, RefusedValuesFallBackToTheirDefaultsAndAreNoted) {
    auto extractor = NewExtractor();
    SampleOptions o = DefaultOptions;
    o.InnerBoundaryFrom = 90;  // above its own upper bound
    o.InnerBoundaryTo = 50;
    o.OuterBoundaryFrom = 70;
    o.OuterBoundaryTo = 300;  // out of range
    // Takes the options by reference and writes the defaults back into them, so the options, the
    // extractor and the notes agree afterwards.
    wxArrayString notes = ApplyExtractorOptions(*extractor, o);
    // The inner bounds contradict each other, 90 to 50, so both are replaced and noted. In the
    // outer pair the upper bound alone is at fault, and 70 stays without a note.
    EXPECT_EQ(Joined(notes),
              "option Enroll/InnerBoundaryFrom = 90 is not accepted; using the default 20\n"
              "option Enroll/InnerBoundaryTo = 50 is not accepted; using the default 80\n"
              "option Enroll/OuterBoundaryTo = 300 is not accepted; using the default 145\n");
    EXPECT_EQ(o.InnerBoundaryFrom, 20);
    EXPECT_EQ(o.InnerBoundaryTo, 80);
    EXPECT_EQ(o.OuterBoundaryTo, 145);
    EXPECT_EQ(extractor->GetParameterAsInt32(KEEP_INNER_BOUNDARY_FROM), 20);
    EXPECT_EQ(extractor->GetParameterAsInt32(KEEP_INNER_BOUNDARY_TO), 80);
    EXPECT_EQ(extractor->GetParameterAsInt32(KEEP_OUTER_BOUNDARY_TO), 145);

    std::unique_ptr<wxKObject> matcher = CreateMatcher(DemoMatcherBinding());
    // The first three numbers are requested, the next three are what the matcher reports
    // afterwards. Rotation is a byte in the matcher, so 300 and -1 have to be refused before
    // narrowing, which would turn them into 44 and 255.
    const struct {
        KInt32 threshold, speed, rotation;
        KInt32 appliedThreshold, appliedSpeed, appliedRotation;
        const char *notes;
    } cases[] = {
        {60, 256, 128, 60, 256, 126, ""},  // the matcher reads 128 back as 126
        {-5, 128, 200, 48, 128, 10,
         "option Identify/MatchingThreshold = -5 is not accepted; using the default 48\n"
         "option Identify/MaximalRotation = 200 is not accepted; using the default 10\n"},
        {48, 0, 300, 48, 0, 10, "option Identify/MaximalRotation = 300 is not accepted; using the default 10\n"},
        {48, 0, -1, 48, 0, 10, "option Identify/MaximalRotation = -1 is not accepted; using the default 10\n"},
    };
    // One matcher serves all the cases, so a refused value must be reset and not just skipped. In
    // the second case rotation 200 is refused and the matcher has to read 10, not the 126 left by
    // the first.
    for (const auto &c : cases) {
        SampleOptions m = DefaultOptions;
        m.MatchingThreshold = c.threshold;
        m.MatchingSpeed = c.speed;
        m.MaximalRotation = c.rotation;
        EXPECT_EQ(Joined(ApplyMatcherOptions(*matcher, DemoMatcherBinding(), m)), c.notes) << c.rotation;
        EXPECT_EQ(Read<KInt32>(*matcher, DemoMatcherBinding().matchingThreshold, kptInt32), c.appliedThreshold);
        EXPECT_EQ(Read<KInt32>(*matcher, DemoMatcherBinding().matchingSpeed, kptInt32), c.appliedSpeed);
        EXPECT_EQ(Read<KUInt8>(*matcher, DemoMatcherBinding().maximalRotation, kptByte), c.appliedRotation);
        EXPECT_EQ(m.MatchingThreshold, c.appliedThreshold);
    }
}
