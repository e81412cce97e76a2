// Which JPEG library reads a stream, and whether the file may be decoded at
// all: the frame marker picks the library, and a walk over the file's marker
// segments (the way the libraries' marker readers skip them, by their
// lengths) gathers what decoding will cost before either library allocates
// anything. The bytes walked are handed to the chosen library, which reads
// them first. A lossless frame goes to the IJG library with the lossless
// extension; any other frame, and a stream in which no frame marker is found
// (not a JPEG, cut short, a scan before any frame), goes to libjpeg-turbo,
// which reports what is wrong.
//
// The limits, each refused with a message naming the rule and its numbers:
//  - the frame shapes the lossless library cannot decode: more than 4
//    components (its scan buffer holds 4 and a later scan of a fifth
//    component writes past it: 6 to 10 components in two scans overran its
//    stack), a precision outside the 2 .. 8 bits of its 8-bit samples (0 and
//    1 are no lossless precision and were decoded all the same, 9 to 16 do
//    not fit its samples), and a point transform not below the precision
//    (its first prediction shifts by a negative count);
//  - output samples per byte of entropy-coded data (comments, APP segments,
//    the other marker segments, fill bytes and restart markers do not count),
//    at most the ceiling of the frame's coding process: the most
//    compressible genuine files measured (blank images from cjpeg and our
//    writers) with a small margin, and any file up to the shared free floor;
//  - the work of the scans: each scan visits every sample of its
//    components, however few bytes it holds, so the samples all scans
//    visit are bounded by kMaxScanPasses passes over the frame's samples
//    (beyond a free floor), and the scans by kJpegMaxScans.
// A file longer than the walk's allowance (kMaxScanBytes) counts every byte
// past it as coded data.
#include "KJpegLib.hpp"

#include <algorithm>
#include <cstring>
#include <cwchar>

#include "KError.h"
#include "KImageLimits.hpp"
#include "KJpeg.h"
#include "KMemory.h"
#include "internal/KOwners.hpp"

namespace Vantor::Internal {

namespace {

constexpr KSizeType kReadBlock = 4096;
// Past this many bytes the walk stops and counts the rest of the stream as
// coded data; it bounds what the walk keeps in memory.
constexpr size_t kMaxScanBytes = size_t(16) << 20;

constexpr KByte kMarkerSoi = 0xD8, kMarkerEoi = 0xD9, kMarkerSos = 0xDA, kMarkerTem = 0x01;

// Output samples a byte of entropy-coded data can hold in the most
// compressible genuine file of each coding process, with a margin; 0 when
// no ceiling holds. Measured on blank images of 64 x 64 to 16384 x 16384
// (the README's table of the readers' limits):
//  - Huffman sequential: every 8 x 8 block takes at least 2 bits (a DC
//    difference and an end of block); cjpeg -optimize reaches 512 samples a
//    byte with 2 x 2 sampling and 614.4 with 4 x 2, the most three
//    components can have in one interleaved scan (10 blocks a unit).
//    Separate scans allow up to 4 x 4 (683 a byte with the chroma at 1 x
//    1); a frame whose sampling puts more samples behind each block than
//    these constants allow gets the ceiling of its own sampling (below).
//  - Huffman progressive: a block takes at least 1 bit (its first DC scan;
//    end-of-band runs make the other scans nearly free): 1228.8 a byte at
//    4 x 2 sampling with only a DC scan; cjpeg -progressive reaches 613.6.
//  - lossless Huffman: a sample takes at least 1 bit; our writer makes 8
//    samples a byte of blank gray and RGB images, and subsampled colour
//    reaches at most 19.2 (4 x 2 sampling).
//  - arithmetic coding (sequential, progressive or lossless): none, as its
//    adaptive coder codes a blank image of any size in a few bytes (cjpeg
//    -arithmetic: 6 bytes for 4096 x 4096 RGB); such files are bounded by
//    the pixel limit and the scans' work only.
constexpr KUInt64 kHuffmanSequentialCeiling = 640;
constexpr KUInt64 kHuffmanProgressiveCeiling = 1280;
constexpr KUInt64 kLosslessHuffmanCeiling = 20;

// The scans' work: at most this many passes over the frame's samples, and
// any file up to kFreeSamples samples times as many, whatever its shape.
// cjpeg and jpegtran's progressive files make 6 passes over the luminance
// (DC first and refinement, four AC scans); each pass over 16384 x 16384
// samples costs 21 to 30 ms.
constexpr KUInt64 kMaxScanPasses = 16;

// The lossless library's limits of shape.
constexpr unsigned kLosslessMaxComponents = 4;
constexpr unsigned kLosslessMinPrecision = 2, kLosslessMaxPrecision = 8;

// Frames of the lossless processes: Huffman (SOF3) and arithmetic (SOF11)
// coded, each also differential (SOF7, SOF15).
bool IsLosslessFrame(KByte marker) { return marker == 0xC3 || marker == 0xC7 || marker == 0xCB || marker == 0xCF; }

bool IsArithmeticFrame(KByte marker) { return marker >= 0xC9; }

bool IsProgressiveFrame(KByte marker) { return marker == 0xC2 || marker == 0xC6 || marker == 0xCA || marker == 0xCE; }

bool IsFrameMarker(KByte marker) {
    return marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
}

// A marker that stands alone, without a length: a restart marker or TEM.
bool IsStandaloneMarker(KByte marker) { return (marker >= 0xD0 && marker <= 0xD7) || marker == kMarkerTem; }

bool IsRestartMarker(KByte marker) { return marker >= 0xD0 && marker <= 0xD7; }

// What the walk learned of the file.
struct FileShape {
    KByte Marker = 0;  // the frame marker; 0 when none was found
    bool FrameRead = false;  // whether its header was read whole
    unsigned Precision = 0;
    unsigned Width = 0;
    unsigned Height = 0;
    unsigned Count = 0;  // components
    KByte Ids[256] = {};
    KByte H[256] = {};
    KByte V[256] = {};
    unsigned HMax = 0;
    unsigned VMax = 0;
    KUInt64 Scans = 0;
    KUInt64 CodedBytes = 0;  // entropy-coded bytes, and every byte past the walk's allowance
    KUInt64 ScanSamples = 0;  // the samples each scan visits, summed over the scans
    unsigned MaxPointTransform = 0;  // of the lossless scans
};

// The samples one component codes: whole 8 x 8 blocks for the DCT
// processes, single samples for the lossless ones.
KUInt64 ComponentSamples(const FileShape &shape, unsigned index) {
    if (shape.HMax == 0 || shape.VMax == 0) return 0;  // refused by the library
    KUInt64 width = (KUInt64(shape.Width) * shape.H[index] + shape.HMax - 1) / shape.HMax;
    KUInt64 height = (KUInt64(shape.Height) * shape.V[index] + shape.VMax - 1) / shape.VMax;
    if (!IsLosslessFrame(shape.Marker)) {
        width = (width + 7) / 8 * 8;
        height = (height + 7) / 8 * 8;
    }
    return width * height;
}

// The bytes read from the stream while walking it.
class FrameScan {
public:
    explicit FrameScan(HKStream stream) : stream_(stream) {}

    // Reads up to the frame marker, and with `whole` on to the end of the
    // image, filling *pShape. Fails only when memory runs out.
    KResult Run(bool whole, FileShape *pShape) {
        size_t at = 0;
        KByte marker = 0;
        if (KResult r = Has(2); r <= 0) return r;
        if (Byte(0) != 0xFF || Byte(1) != kMarkerSoi) return 0;
        at = 2;
        for (;;) {
            if (KResult r = NextMarker(&at, &marker); r <= 0) return Ended(r);
            if (marker == kMarkerEoi || marker == kMarkerSoi) return 0;
            if (IsFrameMarker(marker) && pShape->Marker != 0) return 0;  // a second frame: the library refuses it
            if (marker == kMarkerSos && pShape->Marker == 0) return 0;  // the library refuses it
            if (IsStandaloneMarker(marker)) continue;
            if (KResult r = Has(at + 2); r <= 0) return Ended(r);
            const size_t length = (size_t(Byte(at)) << 8) | Byte(at + 1);
            if (length < 2) return 0;
            if (IsFrameMarker(marker)) pShape->Marker = marker;
            if (IsFrameMarker(marker) || marker == kMarkerSos) {
                if (KResult r = Has(at + length); r <= 0) return Ended(r);
                if (IsFrameMarker(marker)) {
                    ReadFrame(at + 2, length - 2, pShape);
                    if (!whole) return 0;
                } else {
                    ReadScan(at + 2, length - 2, pShape);
                    if (pShape->Scans > kJpegMaxScans) return 0;  // refused whatever follows
                }
            }
            at += length;
            if (marker == kMarkerSos) {
                if (KResult r = SkipCodedData(&at, pShape); r <= 0) return Ended(r);
            }
        }
    }

    const KByte *Bytes() const { return buffer_.As<KByte>(); }
    size_t Length() const { return length_; }
    // Whether the walk stopped at its allowance, before the stream's end.
    bool Cut() const { return cut_; }

private:
    KByte Byte(size_t at) const { return Bytes()[at]; }

    // The walk ended (`r` <= 0) at the stream's end or at its allowance.
    KResult Ended(KResult r) {
        if (r == 0 && !ended_) cut_ = true;
        return r;
    }

    void ReadFrame(size_t at, size_t length, FileShape *pShape) {
        if (length < 6) return;
        pShape->FrameRead = true;
        pShape->Precision = Byte(at);
        pShape->Height = (unsigned(Byte(at + 1)) << 8) | Byte(at + 2);
        pShape->Width = (unsigned(Byte(at + 3)) << 8) | Byte(at + 4);
        const unsigned count = Byte(at + 5);
        pShape->Count = 0;
        for (unsigned i = 0; i < count && 6 + 3 * i + 2 < length; ++i) {
            pShape->Ids[i] = Byte(at + 6 + 3 * i);
            pShape->H[i] = Byte(at + 7 + 3 * i) >> 4;
            pShape->V[i] = Byte(at + 7 + 3 * i) & 15;
            pShape->Count = i + 1;
            if (pShape->H[i] > pShape->HMax) pShape->HMax = pShape->H[i];
            if (pShape->V[i] > pShape->VMax) pShape->VMax = pShape->V[i];
        }
    }

    void ReadScan(size_t at, size_t length, FileShape *pShape) {
        ++pShape->Scans;
        if (length < 1) return;
        const unsigned count = Byte(at);
        // A scan of more than 4 components, or whose header is cut short, is
        // refused by the library.
        if (count > 4 || length < 1 + 2 * size_t(count) + 3) return;
        for (unsigned i = 0; i < count; ++i) {
            const KByte id = Byte(at + 1 + 2 * i);
            for (unsigned c = 0; c < pShape->Count; ++c) {
                if (pShape->Ids[c] != id) continue;
                pShape->ScanSamples += ComponentSamples(*pShape, c);
                break;
            }
        }
        const unsigned pointTransform = Byte(at + 1 + 2 * count + 2) & 15;
        if (pointTransform > pShape->MaxPointTransform) pShape->MaxPointTransform = pointTransform;
    }

    // Walks the entropy-coded data from *pAt to the next marker (left for
    // NextMarker), counting its bytes: a stuffed 0xFF 0x00 counts, restart
    // markers and fill bytes do not.
    KResult SkipCodedData(size_t *pAt, FileShape *pShape) {
        size_t at = *pAt;
        for (;;) {
            if (KResult r = Has(at + 2); r <= 0) {
                pShape->CodedBytes += length_ - at;
                *pAt = length_;
                return r;
            }
            const void *found = std::memchr(Bytes() + at, 0xFF, length_ - 1 - at);
            if (!found) {
                pShape->CodedBytes += length_ - 1 - at;
                at = length_ - 1;
                continue;
            }
            const size_t ff = static_cast<size_t>(static_cast<const KByte *>(found) - Bytes());
            pShape->CodedBytes += ff - at;
            const KByte next = Byte(ff + 1);
            if (next == 0) {
                pShape->CodedBytes += 2;
                at = ff + 2;
            } else if (IsRestartMarker(next)) {
                at = ff + 2;
            } else if (next == 0xFF) {
                at = ff + 1;
            } else {
                *pAt = ff;
                return 1;
            }
        }
    }

    // 1 when the first `end` bytes are read, 0 when the stream (or the walk's
    // allowance) ends before, -4 when memory runs out.
    KResult Has(size_t end) {
        while (length_ < end) {
            if (ended_ || length_ >= kMaxScanBytes) return 0;
            if (length_ == capacity_) {
                size_t capacity = capacity_ ? capacity_ * 2 : kReadBlock;
                if (capacity > kMaxScanBytes) capacity = kMaxScanBytes;
                void *block = buffer_.Get();
                if (KResult r = KReAlloc(&block, static_cast<KSizeType>(capacity)); r < 0) return r;
                *buffer_.Out() = block;
                capacity_ = capacity;
            }
            KSizeType count = 0;
            if (KStreamRead(stream_, buffer_.As<KByte>() + length_, static_cast<KSizeType>(capacity_ - length_),
                            &count) < 0)
                count = 0;
            ended_ = count == 0;
            length_ += count;
        }
        return 1;
    }

    // The next marker at or after *pAt, as the libraries find it: bytes before
    // a 0xFF are skipped, so are 0xFF fill bytes, and 0xFF 0x00 is no marker.
    KResult NextMarker(size_t *pAt, KByte *pMarker) {
        for (;;) {
            KResult r = Has(*pAt + 1);
            if (r <= 0) return r;
            if (Byte((*pAt)++) != 0xFF) continue;
            while ((r = Has(*pAt + 1)) > 0 && Byte(*pAt) == 0xFF) ++*pAt;
            if (r <= 0) return r;
            *pMarker = Byte((*pAt)++);
            if (*pMarker != 0) return 1;
        }
    }

    HKStream stream_;
    KBlockOwner buffer_;
    size_t capacity_ = 0;
    size_t length_ = 0;
    bool ended_ = false;
    bool cut_ = false;
};

// The lossless library's limits of shape (see the top of this file).
KResult CheckLosslessShape(const FileShape &shape) {
    if (shape.Count > kLosslessMaxComponents)
        return KSetErrorf(KE_NotSupported,
                          L"Lossless JPEG frame of %u components: the lossless decoder takes at most %u", shape.Count,
                          kLosslessMaxComponents);
    if (shape.Precision < kLosslessMinPrecision || shape.Precision > 16)
        return KSetErrorf(KE_Format, L"Lossless JPEG frame of %u-bit precision: lossless precision is 2 to 16 bits",
                          shape.Precision);
    if (shape.Precision > kLosslessMaxPrecision)
        return KSetErrorf(KE_NotSupported,
                          L"Lossless JPEG frame of %u-bit precision: the lossless decoder takes 2 to %u bits",
                          shape.Precision, kLosslessMaxPrecision);
    if (shape.MaxPointTransform >= shape.Precision)
        return KJpegPointTransformError(shape.MaxPointTransform, shape.Precision);
    return 0;
}

// The output samples a byte can hold when it codes `unitsPerByte` coded
// units (8 x 8 blocks, or samples of a lossless frame) of `unitSamples`
// samples each, at the frame's sampling: a unit of a subsampled component
// stands for more output samples than its own.
KUInt64 SamplingCeiling(const FileShape &shape, KUInt64 unitsPerByte, KUInt64 unitSamples) {
    KUInt64 coded = 0;  // units the components code for HMax x VMax units' worth of pixels
    for (unsigned i = 0; i < shape.Count; ++i) coded += KUInt64(shape.H[i]) * shape.V[i];
    if (coded == 0) return 0;
    const KUInt64 output = unitsPerByte * unitSamples * shape.Count * shape.HMax * shape.VMax;
    return (output + coded - 1) / coded;
}

// The output samples a byte of coded data may hold (0: no ceiling): the
// measured constant, or the bound of the frame's own sampling (2 bits a
// block sequential, 1 bit a block progressive, 1 bit a lossless sample)
// where that is higher.
KUInt64 SampleCeiling(const FileShape &shape) {
    if (IsArithmeticFrame(shape.Marker)) return 0;
    if (IsLosslessFrame(shape.Marker)) return std::max(kLosslessHuffmanCeiling, SamplingCeiling(shape, 8, 1));
    if (IsProgressiveFrame(shape.Marker))
        return std::max(kHuffmanProgressiveCeiling, SamplingCeiling(shape, 8, 64));
    return std::max(kHuffmanSequentialCeiling, SamplingCeiling(shape, 4, 64));
}

const wchar_t *ProcessName(KByte marker) {
    if (IsLosslessFrame(marker)) return IsArithmeticFrame(marker) ? L"Arithmetic-coded lossless" : L"Lossless";
    if (IsArithmeticFrame(marker)) return L"Arithmetic-coded";
    return IsProgressiveFrame(marker) ? L"Progressive Huffman-coded" : L"Huffman-coded";
}

// Refuses, before either library sees the file, a frame the lossless library
// cannot decode, more samples than the coded data can hold, and scans whose
// work is out of proportion to the image. An image above the pixel limit is
// left to the session, which reports that limit.
KResult CheckShape(const FileShape &shape) {
    if (!shape.FrameRead) return 0;  // the library reports what is wrong
    if (IsLosslessFrame(shape.Marker)) {
        if (KResult r = CheckLosslessShape(shape); r < 0) return r;
    }
    const KUInt64 pixels = KUInt64(shape.Width) * shape.Height;
    if (pixels == 0 || pixels > K_JPEG_MAX_PIXELS) return 0;
    if (shape.Scans > kJpegMaxScans)
        return KSetErrorf(KE_NotSupported, L"JPEG image of %u x %u pixels has more than %llu scans", shape.Width,
                          shape.Height, static_cast<unsigned long long>(kJpegMaxScans));
    if (const KUInt64 ceiling = SampleCeiling(shape); ceiling != 0) {
        wchar_t subject[128];
        std::swprintf(subject, sizeof subject / sizeof subject[0], L"%ls JPEG image of %u x %u pixels in %u component%ls",
                      ProcessName(shape.Marker), shape.Width, shape.Height, shape.Count, shape.Count == 1 ? L"" : L"s");
        if (KResult r = KCheckCodedDataBudget(KE_Format, subject, L"samples", pixels * shape.Count, shape.CodedBytes,
                                              ceiling);
            r < 0)
            return r;
    }
    KUInt64 frameSamples = 0;
    for (unsigned i = 0; i < shape.Count; ++i) frameSamples += ComponentSamples(shape, i);
    const KUInt64 allowed = (frameSamples > kFreeSamples ? frameSamples : kFreeSamples) * kMaxScanPasses;
    if (shape.ScanSamples <= allowed) return 0;
    wchar_t visited[32], most[32], samples[32];
    KFormatGrouped(shape.ScanSamples, visited);
    KFormatGrouped(allowed, most);
    KFormatGrouped(frameSamples, samples);
    return KSetErrorf(KE_NotSupported,
                      L"JPEG image of %u x %u pixels in %llu scans visits %ls samples; at most %ls (%llu passes over "
                      L"its %ls samples)",
                      shape.Width, shape.Height, static_cast<unsigned long long>(shape.Scans), visited, most,
                      static_cast<unsigned long long>(kMaxScanPasses), samples);
}

// The bytes from the stream's position to its end; -1 when the stream cannot
// tell.
KInt64 RemainingBytes(HKStream hStream) {
    KInt64 length = 0, position = 0;
    if (KStreamGetLength(hStream, &length) < 0 || KStreamGetPosition(hStream, &position) < 0) {
        KErrorClear();
        return -1;
    }
    return length >= position ? length - position : 0;
}

}  // namespace

KResult KJpegPointTransformError(unsigned pointTransform, unsigned precision) {
    return KSetErrorf(KE_Format, L"Lossless JPEG scan of point transform %u: not below the frame's precision of %u bits",
                      pointTransform, precision);
}

KResult KJpegLibDecode(HKStream hStream, bool infoOnly, KUInt32 *pWidth, KUInt32 *pHeight, HKImage *pHImage) {
    const KInt64 bytes = infoOnly ? -1 : RemainingBytes(hStream);
    FrameScan scan(hStream);
    FileShape shape;
    if (KResult r = scan.Run(!infoOnly, &shape); r < 0) return r;
    if (!infoOnly) {
        if (scan.Cut()) {
            // Past the walk's allowance every byte counts as coded data; a
            // stream that cannot tell its length is not bounded here.
            // (a stream reporting less than was read adds nothing).
            shape.CodedBytes = bytes < 0                          ? UINT64_MAX
                               : KUInt64(bytes) <= scan.Length() ? shape.CodedBytes
                                                                 : shape.CodedBytes + (KUInt64(bytes) - scan.Length());
        }
        if (KResult r = CheckShape(shape); r < 0) return r;
    }
    const KJpegInput input = {hStream, scan.Bytes(), scan.Length()};
    const KJpegLibrary &library = IsLosslessFrame(shape.Marker) ? kJpegLossless : kJpegTurbo;
    return library.Decode(input, infoOnly, pWidth, pHeight, pHImage);
}

KResult KJpegLibEncode(HKImage hImage, KInt32 quality, KSingle horzResolution, KSingle vertResolution,
                       HKStream hStream) {
    return kJpegTurbo.Encode(hImage, quality, horzResolution, vertResolution, hStream);
}

}  // namespace Vantor::Internal
