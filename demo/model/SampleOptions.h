// The demo's options: the record, its two process-wide instances, reading
// the defaults from the libraries, loading and saving through the settings
// store (DataDirectory.h), applying them to the live extractor and matcher,
// and the conversions the options dialog shows (FAR, rotation, speed).
//
// Use, on the GUI thread:
//   OnInit:  ReadDefaultOptions(); notes = LoadOptions(CurrentOptions);
//   frame:   notes += ApplyExtractorOptions(*m_extractor, CurrentOptions);
//            notes += ApplyMatcherOptions(*m_matcher, DemoMatcherBinding(), CurrentOptions);
//            write each note to the log in red.
//   Options: dlg.SetOptions(CurrentOptions) ... on OK CurrentOptions = dlg.GetOptions(), then apply
//            both as above (notes to the log).
//   OnExit:  SaveOptions(CurrentOptions); ReleaseConfig();
//
// Options never keep the program from starting: a saved value that is no
// integer of its field's range, or that the extractor or matcher refuses, is
// replaced by its default in the record, applied, and reported in a note
// (a log line ending in "\n").
//
// Dialog conversions (the stored values are the libraries' units):
//   FAR text:  SetOptions shows FormatFar(MatchingThreshold); GetOptions and
//              OK use ParseFar (-1: "Matching FAR value is invalid. Reseting to default.").
//   Rotation:  slider = RotationToSlider(MaximalRotation) (0..180 degrees);
//              MaximalRotation = SliderToRotation(slider). Both round, so an
//              untouched value survives OK unchanged.
//   Speed:     combo rows MakeChoices(kMatchingSpeedTable); selection =
//              FindNearestSpeedIndex(kMatchingSpeedTable, MatchingSpeed);
//              MatchingSpeed = GetSpeedByIndex(kMatchingSpeedTable, selection).
#ifndef DEMO_SAMPLE_OPTIONS_H
#define DEMO_SAMPLE_OPTIONS_H

#include <wx/arrstr.h>
#include <wx/string.h>

#include "DemoMatcher.h"
#include "KTypes.h"
#include "wxKBiometrics.h"

namespace Vantor::Samples {

struct SampleOptions {
    bool SaveImages = false;            // "Enroll/SaveImages": store the image with each template
    bool FilenameAsTemplateId = false;  // "Enroll/FilenameAsTemplateId": carried, not acted on
    bool Deinterlace = false;           // "Enroll/Deinterlace": extractor 10001
    KInt32 InnerBoundaryFrom = 0;       // "Enroll/InnerBoundaryFrom": extractor 10002
    KInt32 InnerBoundaryTo = 0;         // "Enroll/InnerBoundaryTo": extractor 10003
    KInt32 OuterBoundaryFrom = 0;       // "Enroll/OuterBoundaryFrom": extractor 10004
    KInt32 OuterBoundaryTo = 0;         // "Enroll/OuterBoundaryTo": extractor 10005
    KInt32 MatchingThreshold = 0;       // "Identify/MatchingThreshold": matcher threshold
    KInt32 MatchingSpeed = 0;           // "Identify/MatchingSpeed": KMatchingSpeed
    KInt32 MaximalRotation = 0;         // "Identify/MaximalRotation": 0..128 (uint8 parameter)
};

bool operator==(const SampleOptions &a, const SampleOptions &b);
inline bool operator!=(const SampleOptions &a, const SampleOptions &b) { return !(a == b); }

// The options in use, and the defaults read from the libraries. Both are all
// zero and false until start-up fills them.
extern SampleOptions CurrentOptions;
extern SampleOptions DefaultOptions;

// Fills DefaultOptions from a throw-away extractor and a throw-away matcher
// of the binding (SaveImages and FilenameAsTemplateId true). Library
// failures are thrown as wxKException*; nothing is leaked.
void ReadDefaultOptions(const MatcherBinding &matcher = DemoMatcherBinding());

// Reads the ten keys from the installed settings store into options, each
// defaulting to its DefaultOptions field (missing key or no integer). A
// value outside its field (int32 range; MaximalRotation 0..255) gives the
// default and a note. With no store installed every field is the default.
wxArrayString LoadOptions(SampleOptions &options);

// Writes the ten keys as decimal integers (booleans 1 or 0) to the
// installed settings store; the file is written by ReleaseConfig. Does
// nothing when no store is installed.
void SaveOptions(const SampleOptions &options);

// Sets the extractor's five parameters. Each boundary pair is set in the
// order that keeps From <= To at every step, so a range moved wholly above
// or below the current one applies. A value (or pair) the extractor refuses
// is replaced by its default in options, applied, and noted. Throws
// wxKException* only when a default is refused too.
wxArrayString ApplyExtractorOptions(Biometrics::wxKEExtractor &extractor, SampleOptions &options);

// Sets the matcher's threshold, speed and maximal rotation where the binding
// says. MaximalRotation goes as one byte; a value outside 0..255, or one the
// matcher refuses, is replaced by its default, applied, and noted. Throws
// wxKException* only when a default is refused too (or the matcher is in an
// identification, -7).
wxArrayString ApplyMatcherOptions(wxKObject &matcher, const MatcherBinding &binding, SampleOptions &options);

// ---- FAR, the matching threshold as the dialog shows it ----------------------

// Threshold = (2 - log10(f)) * 12 + 0.5 truncated; f above 100 counts as
// 100, f of 0 or below (or NaN) as 1e-100: 100 % -> 0, 0.01 % -> 48, 0 -> 1224.
KInt32 FarToMatchingThreshold(double farPercent);
// 10 ^ (2 - max(t, 0) / 12).
double MatchingThresholdToFar(KInt32 threshold);
// The threshold of a FAR text ("0.01%", "%0.01", " 1e-3"): every '%' removed,
// the rest must be one number with nothing after it; -1 when it is not.
// The decimal point is '.', whatever the process's locale.
KInt32 ParseFar(const wxString &text);
// The FAR text of a threshold: "%.9f" without trailing zeros (and without a
// bare point), then "%": 48 -> "0.01%", 0 -> "100%", 37 -> "0.082540419%".
wxString FormatFar(KInt32 threshold);

// ---- rotation slider and speed combo --------------------------------------------

// 0..128 (matcher unit) to 0..180 degrees and back, each rounded to the
// nearest integer; negative values count as 0.
int RotationToSlider(KInt32 maximalRotation);
KInt32 SliderToRotation(int degrees);

struct MatchingSpeedRow {
    const wchar_t *name;  // null ends the table
    KInt32 value;
};
// {"Low", 0}, {"Medium", 128}, {"High", 256}, {null, 0}.
extern const MatchingSpeedRow kMatchingSpeedTable[];

// The names up to the terminating row.
wxArrayString MakeChoices(const MatchingSpeedRow *table);
// The row whose value is nearest to speed (the first of equally near rows);
// 0 for an empty table.
int FindNearestSpeedIndex(const MatchingSpeedRow *table, KInt32 speed);
// The value of row max(index, 0); an index past the table gives row 0.
KInt32 GetSpeedByIndex(const MatchingSpeedRow *table, int index);

}  // namespace Vantor::Samples

#endif
