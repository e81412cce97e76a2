// Synthetic iris codes and stored iris records for the matcher's tests and
// benchmarks, built without the iris extractor.
//
// An "eye" is a pair of random codes (the 64 x 32-byte full code and the
// 16 x 16-byte half code). A genuine capture of that eye is the same codes
// turned by a number of samples (the full code by 2 bits, the half code by 1
// bit per half-code sample) with a fraction of their bits flipped; an
// impostor is another eye. Everything is deterministic in the seeds.
//
// Header-only, so that benchmarks can share it without the test libraries.
#ifndef KTEST_SYNTHETIC_IRIS_CODES_HPP
#define KTEST_SYNTHETIC_IRIS_CODES_HPP

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace ktest {

constexpr int kFullCodeWidth = 64, kFullCodeHeight = 32;
constexpr int kHalfCodeWidth = 16, kHalfCodeHeight = 16;
constexpr size_t kFullCodeSize = kFullCodeWidth * kFullCodeHeight;
constexpr size_t kHalfCodeSize = kHalfCodeWidth * kHalfCodeHeight;
constexpr size_t kStoredIrisRecordSize = 16 + 4 + kFullCodeSize + 4 + kHalfCodeSize;  // 2,328

// A small deterministic generator (SplitMix64).
class CodeRandom {
public:
    explicit CodeRandom(uint64_t seed) : state_(seed) {}
    uint64_t Next() {
        uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    // Uniform in [0, 1).
    double Uniform() { return static_cast<double>(Next() >> 11) * (1.0 / 9007199254740992.0); }

private:
    uint64_t state_;
};

struct IrisCodes {
    std::vector<uint8_t> Full = std::vector<uint8_t>(kFullCodeSize);
    std::vector<uint8_t> Half = std::vector<uint8_t>(kHalfCodeSize);
};

inline void FillRandom(std::vector<uint8_t> &bytes, CodeRandom &random) {
    for (uint8_t &b : bytes) b = static_cast<uint8_t>(random.Next() >> 56);
}

inline IrisCodes RandomIrisCodes(uint64_t seed) {
    CodeRandom random(seed * 0x2545F4914F6CDD1Dull + 17);
    IrisCodes codes;
    FillRandom(codes.Full, random);
    FillRandom(codes.Half, random);
    return codes;
}

// Bit b of a row (most significant bit of byte 0 first).
inline int RowBit(const uint8_t *row, int b) { return (row[b / 8] >> (7 - b % 8)) & 1; }
inline void SetRowBit(uint8_t *row, int b, int value) {
    uint8_t mask = static_cast<uint8_t>(0x80 >> (b % 8));
    row[b / 8] = static_cast<uint8_t>(value ? (row[b / 8] | mask) : (row[b / 8] & ~mask));
}

// Every row turned by `bits` positions towards its end (negative: towards its
// start), the bits that leave one end entering at the other.
inline std::vector<uint8_t> TurnRows(const std::vector<uint8_t> &code, int rowBytes, int bits) {
    std::vector<uint8_t> turned(code.size());
    const int rowBits = rowBytes * 8;
    for (size_t offset = 0; offset < code.size(); offset += static_cast<size_t>(rowBytes))
        for (int b = 0; b < rowBits; ++b) {
            int to = ((b + bits) % rowBits + rowBits) % rowBits;
            SetRowBit(&turned[offset], to, RowBit(&code[offset], b));
        }
    return turned;
}

// The eye turned by `halfSamples` half-code samples (2 x that many full-code
// samples). With `extraFullSample` the full code turns by one more sample,
// which the half code cannot show.
inline IrisCodes TurnIrisCodes(const IrisCodes &codes, int halfSamples, bool extraFullSample = false) {
    IrisCodes turned;
    turned.Full = TurnRows(codes.Full, kFullCodeWidth, 4 * halfSamples + (extraFullSample ? 2 : 0));
    turned.Half = TurnRows(codes.Half, kHalfCodeWidth, halfSamples);
    return turned;
}

// Flips every bit with probability `fraction`.
inline void FlipBits(IrisCodes &codes, double fraction, uint64_t seed) {
    CodeRandom random(seed ^ 0xA5A5A5A5DEADBEEFull);
    for (std::vector<uint8_t> *code : {&codes.Full, &codes.Half})
        for (uint8_t &byte : *code)
            for (int bit = 0; bit < 8; ++bit)
                if (random.Uniform() < fraction) byte = static_cast<uint8_t>(byte ^ (1u << bit));
}

// Moves the rings outwards by one row (row r takes row r - 1; the innermost
// row gets fresh bits): a pupil that changed size between two captures.
inline void ShiftRingsOut(IrisCodes &codes, uint64_t seed) {
    CodeRandom random(seed ^ 0x5151515151515151ull);
    auto shift = [&random](std::vector<uint8_t> &code, int rowBytes) {
        for (size_t r = code.size() / rowBytes - 1; r > 0; --r)
            for (int i = 0; i < rowBytes; ++i) code[r * rowBytes + i] = code[(r - 1) * rowBytes + i];
        for (int i = 0; i < rowBytes; ++i) code[i] = static_cast<uint8_t>(random.Next() >> 56);
    };
    shift(codes.Full, kFullCodeWidth);
    shift(codes.Half, kHalfCodeWidth);
}

// A genuine capture: turned, rings perhaps moved, `noise` of the bits flipped.
inline IrisCodes GenuineCapture(const IrisCodes &eye, int halfSamples, double noise, uint64_t seed,
                                bool ringsMoved = false) {
    IrisCodes capture = TurnIrisCodes(eye, halfSamples);
    if (ringsMoved) ShiftRingsOut(capture, seed);
    FlipBits(capture, noise, seed);
    return capture;
}

inline void PutU16(std::vector<uint8_t> &out, size_t at, uint16_t value) {
    out[at] = static_cast<uint8_t>(value);
    out[at + 1] = static_cast<uint8_t>(value >> 8);
}

// The stored iris record ("KER", version 1.0) of two codes; without codes a
// record with no features.
inline std::vector<uint8_t> StoredIrisRecord(const IrisCodes *codes, uint16_t cbeffProductType = 0x0501) {
    size_t size = codes ? kStoredIrisRecordSize : 16;
    std::vector<uint8_t> out(size);
    out[0] = 'K', out[1] = 'E', out[2] = 'R', out[3] = 0x10;
    PutU16(out, 4, static_cast<uint16_t>(size));
    out[6] = 16;
    PutU16(out, 7, 640);
    PutU16(out, 9, 480);
    out[11] = 1;
    out[12] = 80;
    PutU16(out, 13, cbeffProductType);
    out[15] = codes ? 2 : 0;
    if (codes) {
        size_t at = 16;
        PutU16(out, at, kFullCodeWidth), PutU16(out, at + 2, kFullCodeHeight);
        std::copy(codes->Full.begin(), codes->Full.end(), out.begin() + static_cast<std::ptrdiff_t>(at + 4));
        at += 4 + kFullCodeSize;
        PutU16(out, at, kHalfCodeWidth), PutU16(out, at + 2, kHalfCodeHeight);
        std::copy(codes->Half.begin(), codes->Half.end(), out.begin() + static_cast<std::ptrdiff_t>(at + 4));
    }
    return out;
}

inline std::vector<uint8_t> StoredIrisRecord(const IrisCodes &codes, uint16_t cbeffProductType = 0x0501) {
    return StoredIrisRecord(&codes, cbeffProductType);
}

}  // namespace ktest

#endif
