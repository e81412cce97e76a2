// The iris code: two bit maps computed from the unwrapped strip with two
// zero-sum step filters, appended to an iris record as its two features.
//
// The strip is W x H bytes, row i = radial band i, column j = angular sample
// j; the noise mask has the same layout (non-zero = sample to ignore).
// Feature 1 (full code): H rows of 2W bits; bits 2j and 2j + 1 of row i are
// the signs of the odd and the even filter at sample (j, i). Feature 2 (half
// code): H / 2 rows of W / 2 bits; bit k of row m is the sign of the even
// filter summed over samples 2k, 2k + 1 of rows 2m, 2m + 1. Masked samples
// (after the mask is widened by 2) get bits drawn from the pseudo-random
// generator, seeded from the strip, so that they carry no pattern.
#ifndef K_IRIS_CODE_HPP
#define K_IRIS_CODE_HPP

#include "KERecord.h"

#include <cstdint>
#include <cstdlib>

namespace Vantor::Internal::Iris {

// The platform's standard pseudo-random sequence (what srand / rand give),
// with its state held by the object instead of the process: two coders on
// two threads draw the same numbers as one, and the process's own rand()
// sequence is left alone.
class IrisRandom {
public:
    explicit IrisRandom(unsigned int seed);
    IrisRandom(const IrisRandom &) = delete;
    IrisRandom &operator=(const IrisRandom &) = delete;
    // The next number, 0 .. 0x7FFFFFFF.
    std::int32_t Next();

private:
    // rand's default state: 128 bytes, the additive feedback generator of
    // degree 31.
    char state_[128];
    random_data data_;
};

// Filters the W x H strip with a kw x kh kernel (kh rows centred on the
// output row, kw columns wrapping around in angle; rows outside the strip
// contribute nothing), marks with 255 in noise every sample whose absolute
// response exceeds 3.5 standard deviations of all responses, writes 255 /
// 0 for a positive / other response into bits[i * step * W + j * step] and,
// when half is not null, the half code into half[m * (W / 2) + k].
// Returns 0 or the code of a failed scratch allocation.
KResult IrisFilterStrip(int kw, int kh, const float *kernel, int W, int H, const KByte *strip, KByte *noise,
                        KByte *bits, KByte *half, int step);

// Packs a bit map (one byte per bit, non-zero = 1) of `rows` rows of
// `bitsPerRow` bits, most significant bit first, into a block of rows x
// (bitsPerRow / 8) bytes (bits past the last whole byte of a row dropped) and
// appends it to the record's features. Returns 0, -4, or the feature list's
// growth failure.
KResult IrisPackCodeBits(int bitsPerRow, int rows, const KByte *bits, KERecord *record);

// Computes the code of the W x H strip and noise mask, appends feature 1 and
// feature 2 to the record, and leaves the noise mask widened (dilation with
// radius 2). Returns 0 or a negative code (the record may then hold the
// first feature only).
KResult IrisEncode(const KByte *strip, KByte *noise, int W, int H, KERecord *record);

}  // namespace Vantor::Internal::Iris

#endif
