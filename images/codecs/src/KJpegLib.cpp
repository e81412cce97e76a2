// Which JPEG library reads a stream: the frame marker decides. The bytes up
// to it are read here (and handed to the chosen library, which reads them
// first), skipping marker segments by their lengths the way the libraries'
// marker readers do. A lossless frame goes to the IJG library with the
// lossless extension; any other frame, and a stream in which no frame marker
// is found (not a JPEG, cut short, a scan before any frame), goes to
// libjpeg-turbo, which reports what is wrong.
#include "KJpegLib.hpp"

#include "KError.h"
#include "KMemory.h"
#include "internal/KOwners.hpp"

namespace Vantor::Internal {

namespace {

constexpr KSizeType kReadBlock = 4096;
// Past this many bytes without a frame marker the scan stops and the stream
// goes to libjpeg-turbo as it is; it bounds what the scan keeps in memory.
constexpr size_t kMaxScanBytes = size_t(16) << 20;

constexpr KByte kMarkerSoi = 0xD8, kMarkerEoi = 0xD9, kMarkerSos = 0xDA, kMarkerTem = 0x01;

// Frames of the lossless processes: Huffman (SOF3) and arithmetic (SOF11)
// coded, each also differential (SOF7, SOF15).
bool IsLosslessFrame(KByte marker) { return marker == 0xC3 || marker == 0xC7 || marker == 0xCB || marker == 0xCF; }

bool IsFrameMarker(KByte marker) {
    return marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
}

// A marker that stands alone, without a length: a restart marker or TEM.
bool IsStandaloneMarker(KByte marker) { return (marker >= 0xD0 && marker <= 0xD7) || marker == kMarkerTem; }

// The bytes read from the stream while looking for the frame marker.
class FrameScan {
public:
    explicit FrameScan(HKStream stream) : stream_(stream) {}

    // Reads up to the frame marker; *pLossless tells whether it codes a
    // lossless process (false when none was found). Fails only when memory
    // runs out.
    KResult Run(bool *pLossless) {
        *pLossless = false;
        size_t at = 0;
        KByte marker = 0;
        if (KResult r = Has(2); r <= 0) return r;
        if (Byte(0) != 0xFF || Byte(1) != kMarkerSoi) return 0;
        at = 2;
        for (;;) {
            if (KResult r = NextMarker(&at, &marker); r <= 0) return r;
            if (IsFrameMarker(marker)) {
                *pLossless = IsLosslessFrame(marker);
                return 0;
            }
            if (marker == kMarkerSoi || marker == kMarkerEoi || marker == kMarkerSos) return 0;
            if (IsStandaloneMarker(marker)) continue;
            if (KResult r = Has(at + 2); r <= 0) return r;
            const size_t length = (size_t(Byte(at)) << 8) | Byte(at + 1);
            if (length < 2) return 0;
            at += length;
        }
    }

    const KByte *Bytes() const { return buffer_.As<KByte>(); }
    size_t Length() const { return length_; }

private:
    KByte Byte(size_t at) const { return Bytes()[at]; }

    // 1 when the first `end` bytes are read, 0 when the stream (or the scan's
    // allowance) ends before, -4 when memory runs out.
    KResult Has(size_t end) {
        while (length_ < end) {
            if (ended_ || length_ + kReadBlock > kMaxScanBytes) return 0;
            if (length_ + kReadBlock > capacity_) {
                const size_t capacity = capacity_ ? capacity_ * 2 : kReadBlock;
                void *block = buffer_.Get();
                if (KResult r = KReAlloc(&block, static_cast<KSizeType>(capacity)); r < 0) return r;
                *buffer_.Out() = block;
                capacity_ = capacity;
            }
            KSizeType count = 0;
            if (KStreamRead(stream_, buffer_.As<KByte>() + length_, kReadBlock, &count) < 0) count = 0;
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
};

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

KResult KJpegLibDecode(HKStream hStream, bool infoOnly, KUInt32 *pWidth, KUInt32 *pHeight, HKImage *pHImage) {
    const KInt64 bytes = infoOnly ? -1 : RemainingBytes(hStream);
    FrameScan scan(hStream);
    bool lossless = false;
    if (KResult r = scan.Run(&lossless); r < 0) return r;
    const KJpegInput input = {hStream, scan.Bytes(), scan.Length(), bytes};
    const KJpegLibrary &library = lossless ? kJpegLossless : kJpegTurbo;
    return library.Decode(input, infoOnly, pWidth, pHeight, pHImage);
}

KResult KJpegLibEncode(HKImage hImage, KInt32 quality, KSingle horzResolution, KSingle vertResolution,
                       HKStream hStream) {
    return kJpegTurbo.Encode(hImage, quality, horzResolution, vertResolution, hStream);
}

}  // namespace Vantor::Internal
