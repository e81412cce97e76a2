// The iris extractor object and the entry points of the eye engine that the
// extractor's public functions drive.
#ifndef K_E_EXTRACTOR_INTERNAL_HPP
#define K_E_EXTRACTOR_INTERNAL_HPP

#include "KEExtractor.h"

namespace Vantor::Internal::Iris {

// Values of the "Segment" group (10000), in table order of the object.
struct KEExtractorSegmentParams {
    KBool Deinterlace;
    KInt32 InnerBoundaryFrom;
    KInt32 InnerBoundaryTo;
    KInt32 OuterBoundaryFrom;
    KInt32 OuterBoundaryTo;
    KBool PreciseInnerBoundary;
    KSingle PibLeavePercent;
    KBool UseSnakes;
    KBool UseEyelids;
    KInt32 Circle0;  // hint distance
    KInt32 Circle1;  // hint centre y
    KInt32 Circle2;  // hint centre x
};

// Values of the first "Extract" group (10100): the strip size.
struct KEExtractorStripParams {
    KInt32 Width;
    KInt32 Height;
};

// Values of the second "Extract" group (10200): a byte in a word of its own.
struct KEExtractorCodeParams {
    KUInt8 Threshold;
    KUInt8 Reserved[3];
};

struct KEExtractor {
    KObjectHeader Header;
    KEExtractorSegmentParams Segment;
    KEExtractorStripParams Strip;
    KEExtractorCodeParams Code;
};

// Checks an image argument of the extractor's functions: null -11 "<name> is
// NULL", not a KGrayscaleImage -10 "<name> type is not the one that is
// expected", a value range other than 0..255 -10 "The specified <name> has
// non-default min or max value", a side above 65,535 -10 "The specified
// <name> width or height is greater than K_USHORT_MAX".
KResult KECheckImage(HKObject hImage, const wchar_t *name);

// Segments with the given "Segment" values (the extraction passes values
// reduced for a reduced image); otherwise KEExtractorSegment without its
// argument checks.
KResult KESegmentWith(const KEExtractorSegmentParams &params, HKObject hImage, HKObject hImageMask,
                      KERecord *record, KEyeSegmentation *segmentation);

// Unwraps with the given method and strip size; KEExtractorUnwrapIris
// without its argument checks.
KResult KEUnwrapWith(KBool useSnakes, KInt32 width, KInt32 height, HKObject hImage, HKObject hImageMask,
                     const KERecord *record, KByte *strip, KByte *noise);

}  // namespace Vantor::Internal::Iris

#endif
