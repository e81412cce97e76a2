// Which JPEG library reads a stream, and whether the file may be decoded at
// all: the frame marker picks the library, and a walk over the file's marker
// segments (the way the libraries' marker readers skip them, by their
// lengths) gathers what decoding will cost before either library allocates
// anything. A stream that can seek is walked to the end of the image through
// a small window, then set back to where decoding starts, and the library
// reads it again; of one that cannot, the walk keeps what it reads (16 MB,
// and the segment it is in there) and hands it to the chosen library, which
// reads it first. A lossless frame goes to the IJG library with the lossless
// extension; any other frame, and a stream in which no frame marker is found
// (not a JPEG, cut short, a scan before any frame, a frame past the bytes
// kept), goes to libjpeg-turbo, which reports what is wrong.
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
//    the other marker segments and fill bytes do not count, nor restart
//    markers but in an arithmetic-coded frame),
//    at most the ceiling of the frame's coding process: the most
//    compressible genuine files measured (blank images from cjpeg and our
//    writers) with a small margin, and any file up to the shared free floor.
//    The samples are the larger of the image's bytes as it is stored (rows
//    padded to 4 bytes, a channel for every component) and those of every
//    component at its sampling in whole blocks, which the decoder works on;
//  - restarts per byte of entropy-coded data: the decoder resets its state
//    at the end of every restart interval, and looks for the restart
//    marker there even when the data holds none (about 50 ns a restart), so
//    the intervals the restart interval setting cuts every scan into are
//    bounded by the coded bytes (a marker follows each interval but the
//    last, and an interval takes at least a byte or, arithmetic-coded, its
//    marker's two), beyond a free floor;
//  - the components no scan reaches: the decoder keeps every component's
//    coefficients when the scans do not each cover the whole frame, and
//    decodes those of a component no scan reaches (all zero) into the image
//    as it does the others, with no coded data behind them: their samples
//    get the free floor and no more;
//  - the work of the scans: each scan visits every sample of its
//    components, however few bytes it holds, so the samples all scans
//    visit (each listing of a component charged to the component the
//    library binds it to) are bounded by kMaxScanPasses passes over the
//    samples of the components a scan can reach (beyond a free floor: the
//    passes do not grow with components that no scan visits), and the scans
//    by kJpegMaxScans.
// The sessions (KJpegSession.hpp) apply the frame and scan rules again to
// what the library reads, so that a stream the walk could not read to its end
// lets no frame or scan through unchecked; the samples and restarts of such a
// stream's coded data past the bytes kept are not bounded.
#include "KJpegLib.hpp"

#include <algorithm>
#include <cstring>
#include <cwchar>

#include "KError.h"
#include "KImageInternal.hpp"
#include "KImageLimits.hpp"
#include "KJpeg.h"
#include "KMemory.h"
#include "internal/KOwners.hpp"

namespace Vantor::Internal {

namespace {

constexpr size_t kReadBlock = 4096;
// The window through which the walk reads a stream that can seek: a whole
// marker segment (at most 65,537 bytes with its marker) and a read block.
constexpr size_t kWindow = size_t(128) << 10;
// What the walk keeps of a stream that cannot seek, for the library to read
// first: past this many bytes it stops (ending the segment it is in), and
// the library's session checks what follows as it reads it.
constexpr size_t kMaxKeptBytes = size_t(16) << 20;

constexpr KByte kMarkerSoi = 0xD8, kMarkerEoi = 0xD9, kMarkerSos = 0xDA, kMarkerDri = 0xDD, kMarkerTem = 0x01;

// Restarts any file may make whatever its coded bytes: the work of 65,536
// restarts is a few milliseconds.
constexpr KUInt64 kFreeRestarts = KUInt64(1) << 16;

// Output samples a byte of entropy-coded data can hold in the most
// compressible genuine file of each coding process, with a margin; 0 when
// no ceiling holds. Measured on blank images of 64 x 64 to 16384 x 16384
// (images/LIMITS.md):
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
//  - arithmetic coding (sequential, progressive or lossless): its adaptive
//    coder writes nothing for a run of the likelier decision, so a blank
//    image of any size takes the few bytes that end its scans. cjpeg
//    -arithmetic, blank gray and RGB of 1024 x 1024 to 16384 x 16384 at
//    sampling 1 x 1 to 4 x 2, with -progressive and -restart: 3 coded bytes
//    for a mid-grey image (16384 x 16384 RGB: 268,435,456 samples a byte, the
//    most), 5 or 6 otherwise, 14 to 23 progressive; noise takes 6 samples a
//    byte. The ceiling, twice the most, refuses a frame whose scans hold no
//    coded data; the cost of the others is bounded by the pixel limit, the
//    components no scan reaches and the scans' passes.
constexpr KUInt64 kHuffmanSequentialCeiling = 640;
constexpr KUInt64 kHuffmanProgressiveCeiling = 1280;
constexpr KUInt64 kLosslessHuffmanCeiling = 20;
constexpr KUInt64 kArithmeticCeiling = KUInt64(1) << 29;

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
    bool Reached[256] = {};  // whether a scan lists the component
    unsigned HMax = 0;
    unsigned VMax = 0;
    KUInt64 Scans = 0;
    KUInt64 CodedBytes = 0;  // entropy-coded bytes (UINT64_MAX when the walk was cut short)
    KUInt64 ScanSamples = 0;  // the samples each scan visits, summed over the scans
    unsigned RestartInterval = 0;  // in coded units, as last set; 0: no restarts
    KUInt64 Restarts = 0;  // the ends of restart intervals within the scans
    unsigned MaxPointTransform = 0;  // of the lossless scans
};

// The samples one component of the frame codes.
KUInt64 ComponentSamples(const FileShape &shape, unsigned index) {
    return KJpegComponentSamples(shape.Width, shape.Height, shape.H[index], shape.V[index], shape.HMax, shape.VMax,
                                 IsLosslessFrame(shape.Marker));
}

// The walk over the stream's bytes. A stream that can seek is read through
// a window that slides along the file (the library reads the stream again
// from where decoding starts); for one that cannot, every byte read is kept
// for the library, up to kMaxKeptBytes.
class FrameScan {
public:
    FrameScan(HKStream stream, bool keep) : stream_(stream), keep_(keep) {}

    // Reads up to the frame marker, and with `whole` on to the end of the
    // image, filling *pShape. Fails only when memory runs out.
    KResult Run(bool whole, FileShape *pShape) {
        KUInt64 at = 0;
        KByte marker = 0;
        if (KResult r = Has(0, 2); r <= 0) return r;
        if (Byte(0) != 0xFF || Byte(1) != kMarkerSoi) return 0;
        at = 2;
        for (;;) {
            if (KResult r = NextMarker(&at, &marker); r <= 0) return Ended(r);
            if (marker == kMarkerEoi || marker == kMarkerSoi) return 0;
            if (IsFrameMarker(marker) && pShape->Marker != 0) return 0;  // a second frame: the library refuses it
            if (marker == kMarkerSos && pShape->Marker == 0) return 0;  // the library refuses it
            if (IsStandaloneMarker(marker)) continue;
            if (KResult r = Has(at, at + 2); r <= 0) return Ended(r);
            KUInt64 length = (KUInt64(Byte(at)) << 8) | Byte(at + 1);
            if (marker == kMarkerDri && length == 4) {
                if (KResult r = Has(at, at + length); r <= 0) return Ended(r);
                pShape->RestartInterval = (unsigned(Byte(at + 2)) << 8) | Byte(at + 3);
            }
            if (IsFrameMarker(marker) || marker == kMarkerSos) {
                if (length < 2) return 0;  // the library refuses it
                if (KResult r = Has(at, at + length); r <= 0) return Ended(r);
                if (IsFrameMarker(marker)) {
                    pShape->Marker = marker;
                    ReadFrame(at + 2, size_t(length - 2), pShape);
                    if (!whole) return 0;
                } else {
                    ReadScan(at + 2, size_t(length - 2), pShape);
                    if (pShape->Scans > kJpegMaxScans) return 0;  // refused whatever follows
                }
            } else if (length < 2) {
                // The libraries skip the rest of a segment whose length is
                // below its own two bytes (none) and read on after them; the
                // markers whose contents they read refuse it.
                length = 2;
            }
            at += length;
            if (marker == kMarkerSos) {
                if (KResult r = SkipCodedData(&at, pShape); r <= 0) return Ended(r);
            }
        }
    }

    // The bytes kept, from where decoding starts (none for a stream that
    // can seek).
    const KByte *Kept() const { return keep_ ? buffer_.As<KByte>() : nullptr; }
    size_t KeptLength() const { return keep_ ? size_t(length_) : 0; }
    // The bytes read from the stream, from where decoding starts.
    KUInt64 Length() const { return length_; }
    // Frees the window of a stream that can seek, once walked.
    void DropWindow() {
        if (!keep_) KFree(buffer_.Release());
    }
    // Whether the walk stopped at kMaxKeptBytes, before the stream's end.
    bool Cut() const { return cut_; }

private:
    KByte Byte(KUInt64 at) const { return buffer_.As<KByte>()[at - base_]; }

    // The walk ended (`r` <= 0) at the stream's end or at its allowance.
    KResult Ended(KResult r) {
        if (r == 0 && !ended_) cut_ = true;
        return r;
    }

    void ReadFrame(KUInt64 at, size_t length, FileShape *pShape) {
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

    void ReadScan(KUInt64 at, size_t length, FileShape *pShape) {
        ++pShape->Scans;
        if (length < 1) return;
        const unsigned count = Byte(at);
        // A scan of more than 4 components, or whose header is cut short, is
        // refused by the library.
        if (count > 4 || length < 1 + 2 * size_t(count) + 3) return;
        unsigned bound[4] = {};
        for (unsigned i = 0; i < count; ++i) {
            const int c = BoundComponent(*pShape, Byte(at + 1 + 2 * i), i, bound);
            if (c < 0) break;  // refused by the library
            bound[i] = unsigned(c);
            pShape->Reached[c] = true;
            pShape->ScanSamples += ComponentSamples(*pShape, unsigned(c));
        }
        if (pShape->RestartInterval != 0 && count != 0) {
            const KUInt64 units = ScanUnits(*pShape, count, bound[0]);
            if (units != 0) pShape->Restarts += (units - 1) / pShape->RestartInterval;
        }
        const unsigned pointTransform = Byte(at + 1 + 2 * count + 2) & 15;
        if (pointTransform > pShape->MaxPointTransform) pShape->MaxPointTransform = pointTransform;
    }

    // The units a scan of `count` components codes, which the restart
    // interval counts: the blocks (samples, lossless) of its one component,
    // frame component `first`, or the interleaved units of several.
    static KUInt64 ScanUnits(const FileShape &shape, unsigned count, unsigned first) {
        const bool lossless = IsLosslessFrame(shape.Marker);
        if (count == 1) return ComponentSamples(shape, first) / (lossless ? 1 : 64);
        if (shape.HMax == 0 || shape.VMax == 0) return 0;  // refused by the library
        const KUInt64 side = lossless ? 1 : 8;
        return ((KUInt64(shape.Width) + side * shape.HMax - 1) / (side * shape.HMax)) *
               ((KUInt64(shape.Height) + side * shape.VMax - 1) / (side * shape.VMax));
    }

    // The frame component the library binds the scan's listing `i` of `id`
    // to, the listings before it having bound bound[0 .. i-1]; -1 when the
    // library refuses the listing. Frames whose components share an
    // identifier break the standard, but libjpeg-turbo decodes them (it
    // names such files as met in practice), so they are charged as it binds
    // them. Found by experiment with the installed libraries:
    //  - libjpeg-turbo binds listing i to the first of the frame's first 4
    //    components at index i or above with that identifier, and refuses a
    //    listing of a component the scan already bound (so a second listing
    //    of a shared identifier takes the next component that has it);
    //  - the lossless library binds every listing to the first component with
    //    that identifier.
    static int BoundComponent(const FileShape &shape, KByte id, unsigned i, const unsigned (&bound)[4]) {
        if (IsLosslessFrame(shape.Marker)) {
            for (unsigned c = 0; c < shape.Count; ++c)
                if (shape.Ids[c] == id) return int(c);
            return -1;
        }
        for (unsigned c = i; c < shape.Count && c < kJpegScanComponents; ++c) {
            if (shape.Ids[c] != id) continue;
            for (unsigned j = 0; j < i; ++j)
                if (bound[j] == c) return -1;
            return int(c);
        }
        return -1;
    }

    // Walks the entropy-coded data from *pAt to the next marker (left for
    // NextMarker), counting its bytes: a stuffed 0xFF 0x00 counts, fill
    // bytes do not, and restart markers only in an arithmetic-coded frame
    // (their two bytes each). Its coder writes nothing for a run of the
    // likelier decision, so a blank image restarted at every block or row
    // is coded in no bytes but its restart markers; a Huffman-coded
    // interval takes at least a byte of its own.
    KResult SkipCodedData(KUInt64 *pAt, FileShape *pShape) {
        const bool countRestarts = IsArithmeticFrame(pShape->Marker);
        KUInt64 at = *pAt;
        for (;;) {
            if (KResult r = Has(at, at + 2); r <= 0) {
                if (length_ > at) pShape->CodedBytes += length_ - at;
                *pAt = length_;
                return r;
            }
            const KByte *from = buffer_.As<KByte>() + (at - base_);
            const void *found = std::memchr(from, 0xFF, size_t(length_ - 1 - at));
            if (!found) {
                pShape->CodedBytes += length_ - 1 - at;
                at = length_ - 1;
                continue;
            }
            const KUInt64 ff = at + KUInt64(static_cast<const KByte *>(found) - from);
            pShape->CodedBytes += ff - at;
            const KByte next = Byte(ff + 1);
            if (next == 0) {
                pShape->CodedBytes += 2;
                at = ff + 2;
            } else if (IsRestartMarker(next)) {
                if (countRestarts) pShape->CodedBytes += 2;
                at = ff + 2;
            } else if (next == 0xFF) {
                at = ff + 1;
            } else {
                *pAt = ff;
                return 1;
            }
        }
    }

    // 1 when the bytes from `from` to `end` (at most a segment and its marker
    // apart) are in the buffer, 0 when the stream ends before (or, keeping
    // the bytes, `from` lies past kMaxKeptBytes: a segment begun before is
    // read whole), -4 when memory runs out. Bytes before `from` may be
    // dropped from the window.
    KResult Has(KUInt64 from, KUInt64 end) {
        while (length_ < end) {
            if (ended_ || (keep_ && from >= kMaxKeptBytes)) return 0;
            if (keep_ && length_ == capacity_) {
                size_t capacity = capacity_ ? capacity_ * 2 : kReadBlock;
                if (capacity > kMaxKeptBytes + kWindow) capacity = kMaxKeptBytes + kWindow;
                if (capacity == capacity_) return 0;  // not reached: `end` lies within a segment of `from`
                if (KResult r = Allocate(capacity); r < 0) return r;
            } else if (!keep_ && end - base_ > capacity_) {
                if (capacity_ == 0) {
                    if (KResult r = Allocate(kWindow); r < 0) return r;
                }
                // Slides the window to start at `from`.
                KByte *bytes = buffer_.As<KByte>();
                const KUInt64 start = from < length_ ? from : length_;
                std::memmove(bytes, bytes + (start - base_), size_t(length_ - start));
                base_ = start;
            }
            KSizeType count = 0;
            const size_t used = size_t(length_ - base_);
            if (KStreamRead(stream_, buffer_.As<KByte>() + used, static_cast<KSizeType>(capacity_ - used), &count) < 0)
                count = 0;
            ended_ = count == 0;
            length_ += count;
        }
        return 1;
    }

    KResult Allocate(size_t capacity) {
        void *block = buffer_.Get();
        if (KResult r = KReAlloc(&block, static_cast<KSizeType>(capacity)); r < 0) return r;
        *buffer_.Out() = block;
        capacity_ = capacity;
        return 0;
    }

    // The next marker at or after *pAt, as the libraries find it: bytes before
    // a 0xFF are skipped, so are 0xFF fill bytes, and 0xFF 0x00 is no marker.
    KResult NextMarker(KUInt64 *pAt, KByte *pMarker) {
        for (;;) {
            KResult r = Has(*pAt, *pAt + 1);
            if (r <= 0) return r;
            if (Byte((*pAt)++) != 0xFF) continue;
            while ((r = Has(*pAt, *pAt + 1)) > 0 && Byte(*pAt) == 0xFF) ++*pAt;
            if (r <= 0) return r;
            *pMarker = Byte((*pAt)++);
            if (*pMarker != 0) return 1;
        }
    }

    HKStream stream_;
    bool keep_;
    KBlockOwner buffer_;
    size_t capacity_ = 0;
    KUInt64 base_ = 0;    // the offset of the buffer's first byte (0 while keeping)
    KUInt64 length_ = 0;  // the bytes read, from where decoding starts
    bool ended_ = false;
    bool cut_ = false;
};

// The lossless library's limits of shape (see the top of this file).
KResult CheckLosslessShape(const FileShape &shape) {
    if (KResult r = KJpegLosslessFrameError(shape.Count, shape.Precision); r < 0) return r;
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

// The output samples a byte of coded data may hold: the measured constant,
// or the bound of the frame's own sampling (2 bits a block sequential, 1 bit
// a block progressive, 1 bit a lossless sample) where that is higher.
KUInt64 SampleCeiling(const FileShape &shape) {
    if (IsArithmeticFrame(shape.Marker)) return kArithmeticCeiling;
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
    if (shape.Scans > kJpegMaxScans) return KJpegScanCountError(shape.Width, shape.Height);
    KUInt64 frameSamples = 0, reachableSamples = 0, unreachedSamples = 0;
    unsigned unreached = 0;
    for (unsigned i = 0; i < shape.Count; ++i) {
        const KUInt64 samples = ComponentSamples(shape, i);
        frameSamples += samples;
        if (i < kJpegScanComponents) reachableSamples += samples;
        if (!shape.Reached[i]) {
            ++unreached;
            unreachedSamples += samples;
        }
    }
    // The image as stored has a channel of 8 bits for every component.
    const KUInt64 stored = KImageDefaultStride(shape.Width, KUInt64(8) * shape.Count) * shape.Height;
    wchar_t subject[128];
    std::swprintf(subject, sizeof subject / sizeof subject[0], L"%ls JPEG image of %u x %u pixels in %u component%ls",
                  ProcessName(shape.Marker), shape.Width, shape.Height, shape.Count, shape.Count == 1 ? L"" : L"s");
    if (KResult r = KCheckCodedDataBudget(KE_Format, subject, L"samples", std::max(stored, frameSamples),
                                          shape.CodedBytes, SampleCeiling(shape));
        r < 0)
        return r;
    if (KResult r = KCheckCodedDataBudget(KE_Format, subject, L"restarts", shape.Restarts, shape.CodedBytes, 1,
                                          kFreeRestarts);
        r < 0)
        return r;
    // Only the whole file tells which components its scans reach.
    if (shape.CodedBytes != UINT64_MAX) {
        if (KResult r = KJpegUnreachedError(shape.Width, shape.Height, shape.Count, unreached, unreachedSamples); r < 0)
            return r;
    }
    return KJpegScanWorkError(shape.Width, shape.Height, shape.Scans, shape.ScanSamples, reachableSamples);
}

}  // namespace

KUInt64 KJpegComponentSamples(unsigned width, unsigned height, unsigned h, unsigned v, unsigned hMax, unsigned vMax,
                              bool lossless) {
    if (hMax == 0 || vMax == 0) return 0;  // refused by the library
    KUInt64 columns = (KUInt64(width) * h + hMax - 1) / hMax;
    KUInt64 rows = (KUInt64(height) * v + vMax - 1) / vMax;
    if (!lossless) {
        columns = (columns + 7) / 8 * 8;
        rows = (rows + 7) / 8 * 8;
    }
    return columns * rows;
}

KResult KJpegScanWorkError(unsigned width, unsigned height, KUInt64 scans, KUInt64 scanSamples,
                           KUInt64 reachableSamples) {
    const KUInt64 allowed = (reachableSamples > kFreeSamples ? reachableSamples : kFreeSamples) * kMaxScanPasses;
    if (scanSamples <= allowed) return 0;
    wchar_t visited[32], most[32], samples[32];
    KFormatGrouped(scanSamples, visited);
    KFormatGrouped(allowed, most);
    KFormatGrouped(reachableSamples, samples);
    return KSetErrorf(KE_NotSupported,
                      L"JPEG image of %u x %u pixels in %llu scans visits %ls samples; at most %ls (%llu passes over "
                      L"its %ls samples)",
                      width, height, static_cast<unsigned long long>(scans), visited, most,
                      static_cast<unsigned long long>(kMaxScanPasses), samples);
}

KResult KJpegUnreachedError(unsigned width, unsigned height, unsigned components, unsigned unreached,
                            KUInt64 unreachedSamples) {
    if (unreachedSamples <= kFreeSamples) return 0;
    wchar_t samples[32], most[32];
    KFormatGrouped(unreachedSamples, samples);
    KFormatGrouped(kFreeSamples, most);
    return KSetErrorf(KE_Format,
                      L"JPEG image of %u x %u pixels in %u component%ls: no scan reaches %u of them, whose %ls "
                      L"samples would be decoded from no coded data; at most %ls",
                      width, height, components, components == 1 ? L"" : L"s", unreached, samples, most);
}

KResult KJpegScanCountError(unsigned width, unsigned height) {
    return KSetErrorf(KE_NotSupported, L"JPEG image of %u x %u pixels has more than %llu scans", width, height,
                      static_cast<unsigned long long>(kJpegMaxScans));
}

KResult KJpegLosslessFrameError(unsigned components, unsigned precision) {
    if (components > kLosslessMaxComponents)
        return KSetErrorf(KE_NotSupported,
                          L"Lossless JPEG frame of %u components: the lossless decoder takes at most %u", components,
                          kLosslessMaxComponents);
    if (precision < kLosslessMinPrecision || precision > 16)
        return KSetErrorf(KE_Format, L"Lossless JPEG frame of %u-bit precision: lossless precision is 2 to 16 bits",
                          precision);
    if (precision > kLosslessMaxPrecision)
        return KSetErrorf(KE_NotSupported,
                          L"Lossless JPEG frame of %u-bit precision: the lossless decoder takes 2 to %u bits",
                          precision, kLosslessMaxPrecision);
    return 0;
}

KResult KJpegPointTransformError(unsigned pointTransform, unsigned precision) {
    return KSetErrorf(KE_Format, L"Lossless JPEG scan of point transform %u: not below the frame's precision of %u bits",
                      pointTransform, precision);
}

KResult KJpegLibDecode(HKStream hStream, bool infoOnly, KUInt32 *pWidth, KUInt32 *pHeight, HKImage *pHImage) {
    // A stream that can seek is walked to its end and read again by the
    // library from here; one that cannot is walked as far as the bytes kept
    // for the library go.
    KBool canSeek = KFalse;
    KInt64 start = 0;
    if (KStreamCanSeek(hStream, &canSeek) < 0 || !canSeek || KStreamGetPosition(hStream, &start) < 0) {
        KErrorClear();
        canSeek = KFalse;
    }
    FrameScan scan(hStream, !canSeek);
    FileShape shape;
    if (KResult r = scan.Run(!infoOnly, &shape); r < 0) return r;
    if (canSeek) {
        if (KResult r = KStreamSetPosition(hStream, start); r < 0) return r;
        scan.DropWindow();
    }
    if (!infoOnly) {
        // The coded data past the bytes kept is not known: the samples and
        // restarts are not bounded then (the sessions bound the frame and
        // the scans).
        if (scan.Cut()) shape.CodedBytes = UINT64_MAX;
        if (KResult r = CheckShape(shape); r < 0) return r;
    }
    // Of a stream that can seek the library reads what the walk read (all of
    // it but for a header alone).
    const KUInt64 readable = canSeek && !infoOnly ? scan.Length() : UINT64_MAX;
    const KJpegInput input = {hStream, scan.Kept(), scan.KeptLength(), readable};
    const KJpegLibrary &library = IsLosslessFrame(shape.Marker) ? kJpegLossless : kJpegTurbo;
    return library.Decode(input, infoOnly, pWidth, pHeight, pHImage);
}

KResult KJpegLibEncode(HKImage hImage, KInt32 quality, KSingle horzResolution, KSingle vertResolution,
                       HKStream hStream) {
    return kJpegTurbo.Encode(hImage, quality, horzResolution, vertResolution, hStream);
}

}  // namespace Vantor::Internal
