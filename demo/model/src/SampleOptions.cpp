// The options model: defaults from the libraries, settings keys, applying
// to the extractor and matcher, and the dialog's conversions.
#include "SampleOptions.h"

#include <wx/confbase.h>

#include <cerrno>
#include <clocale>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <iomanip>
#include <limits>
#include <locale>
#include <memory>
#include <sstream>
#include <string>

#include "KEExtractor.h"
#include "KParameter.h"
#include "wxKException.h"

namespace Vantor::Samples {

// Keeps one set of options in step between the settings store, the extractor, the matcher and the
// dialog. ReadDefaultOptions must run first, because loading and applying both fall back to
// DefaultOptions. A table of settings keys drives loading and saving, so the two share names and
// order. Applying changes the caller's options wherever a library refuses a value, and returns one
// note for each replaced value. The functions at the end are plain conversions between stored
// numbers and what the dialog shows.
SampleOptions CurrentOptions;
// Written only at the end of ReadDefaultOptions and read here as the fallback for missing,
// out-of-range or refused values.
SampleOptions DefaultOptions;

// Compares the same ten fields that kOptionKeys lists. A new option has to be added in both
// places, or a change to it goes unnoticed here.
bool operator==(const SampleOptions &a, const SampleOptions &b) {
    return a.SaveImages == b.SaveImages && a.FilenameAsTemplateId == b.FilenameAsTemplateId &&
           a.Deinterlace == b.Deinterlace && a.InnerBoundaryFrom == b.InnerBoundaryFrom &&
           a.InnerBoundaryTo == b.InnerBoundaryTo && a.OuterBoundaryFrom == b.OuterBoundaryFrom &&
           a.OuterBoundaryTo == b.OuterBoundaryTo && a.MatchingThreshold == b.MatchingThreshold &&
           a.MatchingSpeed == b.MatchingSpeed && a.MaximalRotation == b.MaximalRotation;
}

namespace {

// The ten settings keys in their order, with the field each one fills.
struct OptionKey {
    // Exactly one of the two member pointers is set in each row. LoadOptions and SaveOptions test
    // flag first and otherwise use value without a null check.
    const wxChar *key;
    bool SampleOptions::*flag;    // a boolean field, or
    KInt32 SampleOptions::*value;  // an int32 field
    // The inclusive range is checked for int32 rows only, so boolean rows leave both limits at 0.
    long minimum;
    long maximum;
};

// The limits are held as long because settings are read as long, which may be wider than int32.
// The comparison must come before narrowing.
constexpr long kInt32Min = std::numeric_limits<KInt32>::min();
constexpr long kInt32Max = std::numeric_limits<KInt32>::max();

const OptionKey kOptionKeys[] = {
    {wxS("Enroll/SaveImages"), &SampleOptions::SaveImages, nullptr, 0, 0},
    {wxS("Enroll/FilenameAsTemplateId"), &SampleOptions::FilenameAsTemplateId, nullptr, 0, 0},
    {wxS("Enroll/Deinterlace"), &SampleOptions::Deinterlace, nullptr, 0, 0},
    {wxS("Enroll/InnerBoundaryFrom"), nullptr, &SampleOptions::InnerBoundaryFrom, kInt32Min, kInt32Max},
    {wxS("Enroll/InnerBoundaryTo"), nullptr, &SampleOptions::InnerBoundaryTo, kInt32Min, kInt32Max},
    {wxS("Enroll/OuterBoundaryFrom"), nullptr, &SampleOptions::OuterBoundaryFrom, kInt32Min, kInt32Max},
    {wxS("Enroll/OuterBoundaryTo"), nullptr, &SampleOptions::OuterBoundaryTo, kInt32Min, kInt32Max},
    {wxS("Identify/MatchingThreshold"), nullptr, &SampleOptions::MatchingThreshold, kInt32Min, kInt32Max},
    {wxS("Identify/MatchingSpeed"), nullptr, &SampleOptions::MatchingSpeed, kInt32Min, kInt32Max},
    // One byte reaches the matcher: a value that does not fit is not cut to
    // its low byte but replaced by the default.
    {wxS("Identify/MaximalRotation"), nullptr, &SampleOptions::MaximalRotation, 0, 255},
};

// Taking long matches the %ld format, so KInt32 arguments are widened on the way in.
wxString RefusedNote(const wxString &key, long value, long fallback) {
    return wxString::Format(wxS("option %s = %ld is not accepted; using the default %ld\n"), key, value, fallback);
}

// Runs set; a wrapper exception is swallowed (deleted) and reported as false.
template <class Set>
bool TrySet(Set &&set) {
    try {
        set();
        return true;
    } catch (wxKException *e) {
        // The exception is caught by pointer, so this handler has to free it. Other exception
        // types pass through to the caller.
        delete e;
        return false;
    }
}

// Sets a From/To pair in the order that keeps From <= To on the way: To
// first when the new From lies above the current To.
void SetBoundaryPair(Biometrics::wxKEExtractor &extractor, KUInt16 fromId, KUInt16 toId, KInt32 from, KInt32 to) {
    // Suppose the extractor holds 40 to 70. For 80 to 120, 80 is above 70, so To becomes 120
    // before From becomes 80. For 20 to 30, From goes first, giving 20 to 70 and then 20 to 30.
    if (from > extractor.GetParameterAsInt32(toId)) {
        extractor.SetParameter(toId, to);
        extractor.SetParameter(fromId, from);
    } else {
        extractor.SetParameter(fromId, from);
        extractor.SetParameter(toId, to);
    }
}

void ApplyBoundaryPair(Biometrics::wxKEExtractor &extractor, KUInt16 fromId, KUInt16 toId, const wxChar *fromKey,
                       const wxChar *toKey, KInt32 &from, KInt32 &to, KInt32 defaultFrom, KInt32 defaultTo,
                       wxArrayString &notes) {
    // A refusal may come after one half of the pair was already set. The fallback below reads the
    // current To again, so its order still suits whatever the extractor now holds.
    if (TrySet([&] { SetBoundaryPair(extractor, fromId, toId, from, to); })) return;
    // This runs outside TrySet, so an exception on the defaults reaches the caller.
    SetBoundaryPair(extractor, fromId, toId, defaultFrom, defaultTo);
    // The pair is replaced as a whole, even if just one half was refused. Only a value that
    // differs from its default is noted, and the notes must be built before the values are
    // overwritten.
    if (from != defaultFrom) notes.Add(RefusedNote(fromKey, from, defaultFrom));
    if (to != defaultTo) notes.Add(RefusedNote(toKey, to, defaultTo));
    from = defaultFrom;
    to = defaultTo;
}

// The native call gets only the address of the value, so type has to match Value: kptInt32 with
// KInt32, kptByte with KUInt8.
template <class Value>
void SetAt(wxKObject &object, ParameterAddress at, Value value, int type) {
    object.GetNativeType().SetParameter(&object, at.part, at.id, &value, type);
}

template <class Value>
Value GetAt(wxKObject &object, ParameterAddress at, int type) {
    Value value{};
    object.GetNativeType().GetParameter(&object, at.part, at.id, &value, type);
    return value;
}

// Applies one int32 matcher value, falling back to the default.
void ApplyMatcherInt32(wxKObject &matcher, ParameterAddress at, const wxChar *key, KInt32 &value,
                       KInt32 fallback, wxArrayString &notes) {
    if (TrySet([&] { SetAt<KInt32>(matcher, at, value, kptInt32); })) return;
    SetAt<KInt32>(matcher, at, fallback, kptInt32);
    // The note needs the refused number, so it is added before value is overwritten.
    notes.Add(RefusedNote(key, value, fallback));
    value = fallback;
}

// The C locale, for numbers the dialog shows and reads with a '.'.
locale_t CLocale() {
    // Created once, on first use, and kept for the life of the process.
    static locale_t c = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    return c;
}

}  // namespace

void ReadDefaultOptions(const MatcherBinding &matcherBinding) {
    HKObject extractorHandle = nullptr;
    KCheck(KEExtractorCreate(&extractorHandle));
    Biometrics::wxKEExtractor extractor(extractorHandle, true);
    // Values gather in a local and are published at the end, so an exception on the way leaves
    // DefaultOptions as it was.
    SampleOptions defaults;
    // These two have no library parameter behind them, so their defaults are fixed here.
    defaults.SaveImages = true;
    defaults.FilenameAsTemplateId = true;
    defaults.Deinterlace = extractor.GetParameterAsBool(KEEP_DEINTERLACE);
    defaults.InnerBoundaryFrom = extractor.GetParameterAsInt32(KEEP_INNER_BOUNDARY_FROM);
    defaults.InnerBoundaryTo = extractor.GetParameterAsInt32(KEEP_INNER_BOUNDARY_TO);
    defaults.OuterBoundaryFrom = extractor.GetParameterAsInt32(KEEP_OUTER_BOUNDARY_FROM);
    defaults.OuterBoundaryTo = extractor.GetParameterAsInt32(KEEP_OUTER_BOUNDARY_TO);

    std::unique_ptr<wxKObject> matcher = CreateMatcher(matcherBinding);
    defaults.MatchingThreshold = GetAt<KInt32>(*matcher, matcherBinding.matchingThreshold, kptInt32);
    defaults.MatchingSpeed = GetAt<KInt32>(*matcher, matcherBinding.matchingSpeed, kptInt32);
    // Read as one byte, matching kptByte, and then widened to the int32 field.
    defaults.MaximalRotation = GetAt<KUInt8>(*matcher, matcherBinding.maximalRotation, kptByte);
    matcher.reset();
    DefaultOptions = defaults;
}

wxArrayString LoadOptions(SampleOptions &options) {
    wxArrayString notes;
    // Passing false stops wxWidgets from creating a config object on demand. With none set, every
    // option takes its default.
    wxConfigBase *config = wxConfigBase::Get(false);
    for (const OptionKey &k : kOptionKeys) {
        if (k.flag) {
            // Flags are stored as the numbers 1 and 0, so they are read as long; any other nonzero
            // number also counts as true.
            long fallback = DefaultOptions.*k.flag ? 1 : 0;
            long value = fallback;
            if (config && !config->Read(k.key, &value, fallback)) value = fallback;
            options.*k.flag = value != 0;
        } else {
            long fallback = DefaultOptions.*k.value;
            long value = fallback;
            if (config && !config->Read(k.key, &value, fallback)) value = fallback;
            // Checked while still long: a stored rotation of 300 is noted and replaced by the
            // default.
            if (value < k.minimum || value > k.maximum) {
                notes.Add(RefusedNote(k.key, value, fallback));
                value = fallback;
            }
            options.*k.value = static_cast<KInt32>(value);
        }
    }
    return notes;
}

void SaveOptions(const SampleOptions &options) {
    wxConfigBase *config = wxConfigBase::Get(false);
    if (!config) return;
    for (const OptionKey &k : kOptionKeys) {
        long value = k.flag ? (options.*k.flag ? 1 : 0) : static_cast<long>(options.*k.value);
        // Written as decimal text, which LoadOptions reads back through the long overload of Read.
        config->Write(k.key, wxString::Format(wxS("%ld"), value));
    }
}

wxArrayString ApplyExtractorOptions(Biometrics::wxKEExtractor &extractor, SampleOptions &options) {
    wxArrayString notes;
    // Not wrapped in TrySet, so a refusal here leaves as an exception and not as a note.
    extractor.SetParameter(KEEP_DEINTERLACE, options.Deinterlace);
    ApplyBoundaryPair(extractor, KEEP_INNER_BOUNDARY_FROM, KEEP_INNER_BOUNDARY_TO, wxS("Enroll/InnerBoundaryFrom"),
                      wxS("Enroll/InnerBoundaryTo"), options.InnerBoundaryFrom, options.InnerBoundaryTo,
                      DefaultOptions.InnerBoundaryFrom, DefaultOptions.InnerBoundaryTo, notes);
    ApplyBoundaryPair(extractor, KEEP_OUTER_BOUNDARY_FROM, KEEP_OUTER_BOUNDARY_TO, wxS("Enroll/OuterBoundaryFrom"),
                      wxS("Enroll/OuterBoundaryTo"), options.OuterBoundaryFrom, options.OuterBoundaryTo,
                      DefaultOptions.OuterBoundaryFrom, DefaultOptions.OuterBoundaryTo, notes);
    return notes;
}

wxArrayString ApplyMatcherOptions(wxKObject &matcher, const MatcherBinding &binding, SampleOptions &options) {
    wxArrayString notes;
    ApplyMatcherInt32(matcher, binding.matchingThreshold, wxS("Identify/MatchingThreshold"),
                      options.MatchingThreshold, DefaultOptions.MatchingThreshold, notes);
    ApplyMatcherInt32(matcher, binding.matchingSpeed, wxS("Identify/MatchingSpeed"), options.MatchingSpeed,
                      DefaultOptions.MatchingSpeed, notes);
    const wxChar *rotationKey = wxS("Identify/MaximalRotation");
    KInt32 fallback = DefaultOptions.MaximalRotation;
    // Checked before the cast to a byte, which would turn 300 into 44.
    bool fits = options.MaximalRotation >= 0 && options.MaximalRotation <= 255;
    // An unfit value skips the call altogether; it and a value the matcher refuses share the same
    // fallback.
    if (!fits || !TrySet([&] {
            SetAt<KUInt8>(matcher, binding.maximalRotation, static_cast<KUInt8>(options.MaximalRotation), kptByte);
        })) {
        SetAt<KUInt8>(matcher, binding.maximalRotation, static_cast<KUInt8>(fallback), kptByte);
        notes.Add(RefusedNote(rotationKey, options.MaximalRotation, fallback));
        options.MaximalRotation = fallback;
    }
    return notes;
}

// ---- FAR --------------------------------------------------------------------

KInt32 FarToMatchingThreshold(double farPercent) {
    // Each factor of ten in the rate is worth 12 threshold points. For 0.01 percent, (2 + 2) * 12
    // + 0.5 is 48.5, cut to 48. 100 percent gives 0, and zero gives 1224. Capping at 100 keeps the
    // result from going negative.
    double f = farPercent;
    if (f > 100) f = 100;
    if (!(f > 0)) f = 1e-100;  // 0, negative, or NaN
    return static_cast<KInt32>((2 - std::log10(f)) * 12 + 0.5);
}

double MatchingThresholdToFar(KInt32 threshold) {
    // Inverse of FarToMatchingThreshold: 48 gives 10 to the power -2, or 0.01 percent. Negative
    // thresholds count as 0, which is 100 percent.
    double t = threshold > 0 ? threshold : 0;
    return std::pow(10.0, 2 - t / 12);
}

// Returns -1 for text that isn't a number, which can't be mistaken for a threshold because
// FarToMatchingThreshold never goes below 0.
KInt32 ParseFar(const wxString &text) {
    wxString number = text;
    number.Replace(wxS("%"), wxEmptyString, true);
    const std::wstring wide = number.ToStdWstring();
    const wchar_t *start = wide.c_str();
    wchar_t *end = nullptr;
    // wcstod_l sets errno only on a range error, so an old value must be cleared first.
    errno = 0;
    double value = wcstod_l(start, &end, CLocale());
    // Refuses empty text, trailing characters and out-of-range numbers. "0,1" fails because
    // parsing stops at the comma.
    if (end == start || *end != L'\0' || errno == ERANGE) return -1;
    return FarToMatchingThreshold(value);
}

wxString FormatFar(KInt32 threshold) {
    std::ostringstream out;
    out.imbue(std::locale::classic());
    // Nine fixed decimals avoid exponent notation; the trailing zeros are trimmed below.
    out << std::fixed << std::setprecision(9) << MatchingThresholdToFar(threshold);
    std::string text = out.str();
    size_t cut = 0;
    while (cut < text.size() && text[text.size() - 1 - cut] == '0') ++cut;
    // The loop stops at a nonzero digit or at the decimal point, and a point is dropped too.
    // "0.010000000" becomes "0.01", and "100.000000000" becomes "100" with its whole-number zeros
    // intact.
    if (cut < text.size()) {
        char before = text[text.size() - 1 - cut];
        if (before < '0' || before > '9') ++cut;
    }
    text.resize(text.size() - cut);
    return wxString::FromAscii(text.c_str()) + wxS("%");
}

// ---- rotation and speed ---------------------------------------------------------

int RotationToSlider(KInt32 maximalRotation) {
    // 128 units make 180 degrees, and adding half the divisor rounds to nearest: 32 gives 5824 /
    // 128, or 45. The 64-bit type keeps the product from overflowing.
    int64_t r = maximalRotation > 0 ? maximalRotation : 0;
    return static_cast<int>((r * 180 + 64) / 128);
}

KInt32 SliderToRotation(int degrees) {
    // The reverse, also rounded: 45 degrees gives 5850 / 180, or 32. Only negatives are clamped
    // here; ApplyMatcherOptions checks the upper limit.
    int64_t d = degrees > 0 ? degrees : 0;
    return static_cast<KInt32>((d * 128 + 90) / 180);
}

// The row with the null name ends the table, and the functions below walk until they meet it.
const MatchingSpeedRow kMatchingSpeedTable[] = {
    {L"Low", 0},
    {L"Medium", 128},
    {L"High", 256},
    {nullptr, 0},
};

// Names keep the table order, so a position in this list is also an index for GetSpeedByIndex.
wxArrayString MakeChoices(const MatchingSpeedRow *table) {
    wxArrayString names;
    for (const MatchingSpeedRow *row = table; row->name; ++row) names.Add(wxString(row->name));
    return names;
}

int FindNearestSpeedIndex(const MatchingSpeedRow *table, KInt32 speed) {
    int64_t best = 999999;
    int answer = 0;
    for (int i = 0; table[i].name; ++i) {
        int64_t distance = std::llabs(static_cast<int64_t>(table[i].value) - speed);
        // The strict comparison gives ties to the earlier row: 64 is equally far from 0 and 128
        // and selects "Low", while 200 selects "High".
        if (distance < best) {
            best = distance;
            answer = i;
        }
    }
    return answer;
}

KInt32 GetSpeedByIndex(const MatchingSpeedRow *table, int index) {
    int rows = 0;
    while (table[rows].name) ++rows;
    // An index outside the named rows, such as -1 for no selection, falls back to the first row.
    if (index < 0 || index >= rows) index = 0;
    return table[index].value;
}

}  // namespace Vantor::Samples
