// The "WSQ" image-format record, the WSQ writer and reader cores around the
// WSQ codec, and the public load and save functions.
#include "KWsq.h"

#include <algorithm>
#include <cmath>

#include "KImageFormatInternal.hpp"
#include "KImageLimits.hpp"
#include "KCodecBuffer.hpp"
#include "KCodecEntries.hpp"
#include "KMemory.h"
#include "KWsqCodec.hpp"

using namespace Vantor::Internal;

namespace {

// The rate used where a caller has no way to give one: the save and can-save slots and
// KWsqGetDefaultInfo share it, so the slot check judges the same rate that the slot save codes
// with.
constexpr KSingle kDefaultBitRate = 0.75f;

// The stream writer the shared entries call: codes into a buffer, writes it
// and frees it on success and on failure.
KResult WriteToStream(HKImage hImage, const KWsqInfo *pInfo, HKStream hStream) {
    void *buffer = nullptr;
    KSizeType length = 0;
    // KWsqWriteImage sets the buffer only when it succeeds, so this return has nothing to free.
    // The image is coded in full before the stream is touched: a coding failure writes nothing.
    if (KResult r = KWsqWriteImage(hImage, pInfo, &buffer, &length); r < 0) return r;
    const KResult written = KStreamWrite(hStream, buffer, length);
    KFree(buffer);
    // A positive result of the write is folded to 0, so callers see either a negative error or 0.
    return written < 0 ? written : 0;
}

// Binds the shared stream, file and image-file entries to this format's reader, check, writer and
// record getter. The public functions below that go through it therefore end in the same cores as
// the direct ones.
const KCodecEntries<KWsqImageInfo, KWsqInfo> kEntries(KWsqReadImageFromStream, KWsqIsImageCompatible, WriteToStream,
                                                      KImageFormatGetWsq);

KWsqInfo RateInfo(KSingle bitRate) { return KWsqInfo{bitRate}; }

// The image over the decoded pixels, or only the info record.
KResult MakeImage(uint8_t *pixels, int32_t width, int32_t height, int32_t depth, int32_t ppi, int32_t lossy,
                  KWsqImageInfo *pInfo, KBool infoOnly, HKImage *pHImage) {
    HKImage image = nullptr;
    if (!infoOnly) {
        // The codec marks a missing resolution with a negative ppi, the image with 0.
        // KWsqWriteImage maps the other way, 0 to -1, so an unset resolution survives a save and a
        // load.
        const KSingle resolution = ppi < 0 ? 0.0f : static_cast<KSingle>(ppi);
        // The stride equals the width because the decoded rows are packed, one byte per pixel. On
        // success the image takes the pixels over and they are not freed here.
        if (KResult r = KImageCreateFromData(K_PIXEL_FORMAT_GRAYSCALE, static_cast<KUInt32>(width),
                                             static_cast<KUInt32>(height), static_cast<KUInt32>(width), resolution,
                                             resolution, pixels, KTrue, &image);
            r < 0) {
            // No image took the pixels, so they are still ours to release. The info record has not
            // been written yet either, so a failure leaves it as the caller had it.
            KFree(pixels);
            return r;
        }
    }
    // The record is optional. It keeps the raw ppi, so a negative value stays visible here
    // although the image itself shows a resolution of 0.
    if (pInfo) {
        pInfo->Width = static_cast<KUInt32>(width);
        pInfo->Height = static_cast<KUInt32>(height);
        pInfo->Depth = depth;
        pInfo->Ppi = ppi;
        pInfo->Lossy = lossy ? 1 : 0;
    }
    // Without an image nothing owns the pixels, so they end here and the caller receives a null
    // handle.
    if (infoOnly) KFree(pixels);
    *pHImage = image;
    return 0;
}

// The codec counts bytes in 32-bit signed values: longer data is refused.
constexpr KInt64 kMaxCodecBytes = 0x7FFFFFFF;

// Called for a length already found out of range. A negative one, which can also come from casting
// a huge buffer size to KInt64, gets the plain format error, since printing it against the limit
// would make no sense.
KResult DataTooLong(KInt64 length) {
    if (length < 0) return KSetError(KE_Format);
    return KSetErrorf(KE_Format, L"WSQ data of %lld bytes exceeds the limit of %lld bytes",
                      static_cast<long long>(length), static_cast<long long>(kMaxCodecBytes));
}

// A decoder failure: the format error, with a message naming the frame's
// numbers where a size check of ours refused it.
KResult DecodeFailure(int code, const WsqStreamInfo &header) {
    // The messages rely on the header numbers the codec filled in before it gave up, so the
    // callers pass the same record to the codec and then to this function.
    switch (code) {
    case kWsqEmptyFrame:
        return KSetErrorf(KE_Format, L"WSQ frame of %d x %d pixels is empty", header.Width, header.Height);
    case kWsqFrameTooLarge: return KSetPixelLimitError(KE_Format, header.Width, header.Height, kWsqMaxPixels);
    case kWsqValuesMissing: {
        // 32 characters are enough: the largest 64-bit value has 20 digits, and a separator every
        // three digits adds 6, which makes 27 with the terminator.
        wchar_t needed[32], coded[32], bytes[32];
        KFormatGrouped(static_cast<uint64_t>(header.ValuesNeeded), needed);
        KFormatGrouped(static_cast<uint64_t>(header.ValuesCoded), coded);
        KFormatGrouped(static_cast<uint64_t>(header.CodedBytes), bytes);
        return KSetErrorf(KE_Format,
                          L"WSQ frame of %d x %d pixels needs %ls quantized values in its coded sub-bands; its %ls "
                          L"bytes of coded data hold %ls",
                          header.Width, header.Height, needed, bytes, coded);
    }
    // Other codes carry no numbers worth showing, so they give the bare format error.
    default: return KSetError(KE_Format);
    }
}

// A coder failure: -1, with a message where the stream would not fit the
// buffer of the raw image's size that the coder writes it in.
KResult EncodeFailure(int code, KUInt32 width, KUInt32 height, KSingle bitRate) {
    // Only the two buffer codes mean that the output outgrew its space. Any other code would make
    // the message below untrue.
    if (code != kBufferFull && code != kBufferTooSmall) return KSetError(KE_Failed);
    wchar_t raw[32];
    // At 8 bits a pixel the raw size in bytes is simply width times height, so 500 x 400 pixels
    // give 200000. Widening the first factor makes the product 64-bit.
    KFormatGrouped(uint64_t(width) * height, raw);
    return KSetErrorf(KE_Failed,
                      L"WSQ cannot code the %u x %u image at bit rate %g: the stream would be larger than the raw "
                      L"image's %ls bytes",
                      unsigned(width), unsigned(height), double(bitRate), raw);
}

}  // namespace

extern "C" {

// ---- slots ------------------------------------------------------------------

KResult KWsqFormatLoadImage(HKStream hStream, void *state, HKImage *pHImage) {
    (void)state;
    return KWsqReadImageFromStream(hStream, 0, nullptr, KFalse, pHImage);
}

KResult KWsqFormatCanSaveImage(HKImage hImage, const KWChar *szExtension, KBool *pValue) {
    (void)szExtension;
    // The slot has no options to check, so it asks about the default rate. That rate is above 0,
    // so the outcome depends on the image alone.
    const KWsqInfo info = RateInfo(kDefaultBitRate);
    return KWsqIsImageCompatible(hImage, &info, pValue);
}

KResult KWsqFormatSaveImage(HKImage hImage, const KWChar *szExtension, HKStream hStream) {
    (void)szExtension;
    KErrorClear();
    // Both handles are tested before any work, because WriteToStream would otherwise code the
    // whole image before it first used the stream.
    if (!hImage || !hStream) return KSetError(KE_ArgumentNull);
    const KWsqInfo info = RateInfo(kDefaultBitRate);
    return WriteToStream(hImage, &info, hStream);
}

// ---- options and check ----------------------------------------------------------

KResult KWsqGetDefaultInfo(HKImage hImage, KWsqInfo *pInfo) {
    KErrorClear();
    // The image is required but not examined: the default is the same for every image.
    if (!hImage || !pInfo) return KSetError(KE_ArgumentNull);
    *pInfo = RateInfo(kDefaultBitRate);
    return 0;
}

// An unsuitable image is reported through the error code, not through the flag: KTrue is the one
// value stored, and only on success. Callers must test the result first, and should preset the
// flag if they read it regardless.
KResult KWsqIsImageCompatible(HKImage hImage, const KWsqInfo *pInfo, KBool *pValue) {
    KErrorClear();
    if (!hImage || !pInfo || !pValue) return KSetError(KE_ArgumentNull);
    if (KResult r = KCodecCheckImageShape(hImage); r < 0) return r;
    KSingle horizontal = 0, vertical = 0;
    if (KResult r = KImageGetHorzResolution(hImage, &horizontal); r < 0) return r;
    if (KResult r = KImageGetVertResolution(hImage, &vertical); r < 0) return r;
    // The coder takes a single ppi value, so two different resolutions could not both be kept: 500
    // by 500 passes, 500 by 250 does not. Written as a negated equality, the test also refuses a
    // resolution that is not a number.
    if (!(horizontal == vertical)) return KSetError(KE_NotSupported);
    // A bit rate that is not a number is refused as well.
    if (!(pInfo->BitRate > 0.0f)) return KSetError(KE_Argument);
    *pValue = KTrue;
    return 0;
}

// ---- cores --------------------------------------------------------------------

KResult KWsqWriteImage(HKImage hImage, const KWsqInfo *pInfo, void **ppBuffer, KSizeType *pLength) {
    // The outputs are set only at the very end, so after an error the caller has nothing to free.
    // After success the caller owns the buffer and releases it with KFree, as WriteToStream does.
    KErrorClear();
    if (!hImage || !pInfo || !ppBuffer || !pLength) return KSetError(KE_ArgumentNull);
    KPixelFormat format = 0;
    KUInt32 width = 0, height = 0;
    KSingle horizontal = 0;
    if (KResult r = KImageGetPixelFormat(hImage, &format); r < 0) return r;
    if (KResult r = KImageGetWidth(hImage, &width); r < 0) return r;
    if (KResult r = KImageGetHeight(hImage, &height); r < 0) return r;
    if (KResult r = KImageGetHorzResolution(hImage, &horizontal); r < 0) return r;
    // Rounds to the nearest whole ppi, with -1 for none: 196.85 becomes 197.35 and is cut to 197.
    // Zero, values above 2^31 and not-a-number give -1, the last because its comparison is false.
    // Exactly 2^31 passes the test, since a float cannot hold 2147483647, and std::min then brings
    // it into range, so the cast cannot overflow. The sum is done in double so that float rounding
    // does not swallow the 0.5.
    const int32_t ppi = (horizontal == 0.0f || !(horizontal <= 2147483648.0f))
                            ? -1
                            : static_cast<int32_t>(std::min(2147483647.0, std::trunc(double(horizontal) + 0.5)));
    // The coder takes at most 65535 pixels a side: refuse larger images
    // before a gray copy of them is made.
    if (width == 0 || height == 0 || width > 65535 || height > 65535)
        return KSetErrorf(KE_Failed, L"WSQ cannot code an image of %u x %u pixels: at most 65535 pixels a side",
                          unsigned(width), unsigned(height));

    // The gray copy must outlive the encoder call, which reads straight from its pixels. Holding
    // it in this scope does that on every path.
    KObjectOwner gray;
    // The stride is set to the width so that the rows are packed: the encoder is told only width
    // and height and could not skip padding.
    if (KResult r = KImageCreateFromImage(K_PIXEL_FORMAT_GRAYSCALE, width, hImage, gray.Out()); r < 0) return r;
    void *pixels = nullptr;
    if (KResult r = KImageGetPixels(gray.Get(), &pixels); r < 0) return r;
    uint8_t *encoded = nullptr;
    int32_t length = 0;
    // The codec returns its own codes, where any value but 0 is a failure, so a test for negative
    // values as with KResult would not do here. EncodeFailure translates them.
    if (int r = WsqEncodeMemory(&encoded, &length, pInfo->BitRate, static_cast<const uint8_t *>(pixels),
                                static_cast<int32_t>(width), static_cast<int32_t>(height), 8, ppi, nullptr);
        r != 0)
        return EncodeFailure(r, width, height, pInfo->BitRate);
    *ppBuffer = encoded;
    *pLength = static_cast<KSizeType>(length);
    return 0;
}

// The core where the stream and memory readers meet. With infoOnly it reads the description and
// stores a null image; otherwise it decodes and hands the pixels to MakeImage. pInfo may be null
// in both cases, but pHImage is required even when no image is wanted.
KResult KWsqReadImageFromMemory(const void *pBuffer, KSizeType bufferSize, KUInt32 flags, KWsqImageInfo *pInfo,
                                KBool infoOnly, HKImage *pHImage) {
    (void)flags;
    KErrorClear();
    // A null buffer is accepted when its size is 0, which is how an empty stream arrives from
    // KWsqReadImageFromStreamBuffered.
    if ((!pBuffer && bufferSize != 0) || !pHImage) return KSetError(KE_ArgumentNull);
    // Must come before the cast to int32_t below, which would turn a larger size into a wrong or
    // negative length.
    if (bufferSize > KSizeType(kMaxCodecBytes)) return DataTooLong(static_cast<KInt64>(bufferSize));
    static const uint8_t kEmpty = 0;
    // Empty input gets the address of a real byte along with length 0, so the codec is never given
    // a null pointer.
    const uint8_t *data = pBuffer ? static_cast<const uint8_t *>(pBuffer) : &kEmpty;
    const int32_t length = static_cast<int32_t>(bufferSize);
    // The description alone comes from the headers and a count of the values
    // the blocks code; a decode makes the same checks before it allocates for
    // the frame.
    WsqStreamInfo header{};
    if (infoOnly) {
        // On this path no pixel buffer exists, so a failure has nothing to release. Depth and
        // Lossy are not read from the stream: they are reported as 8 and 1.
        if (int r = WsqReadStreamInfo(&header, data, length); r != 0) return DecodeFailure(r, header);
        if (pInfo) *pInfo = KWsqImageInfo{static_cast<KUInt32>(header.Width), static_cast<KUInt32>(header.Height), 8,
                                          header.Ppi, 1};
        *pHImage = nullptr;
        return 0;
    }
    uint8_t *pixels = nullptr;
    int32_t width = 0, height = 0, depth = 0, ppi = 0, lossy = 0;
    // The header is passed along so that DecodeFailure can name the frame's numbers if the decoder
    // refuses it.
    if (int r = WsqDecodeMemory(&pixels, &width, &height, &depth, &ppi, &lossy, data, length, &header); r != 0)
        return DecodeFailure(r, header);
    return MakeImage(pixels, width, height, depth, ppi, lossy, pInfo, infoOnly, pHImage);
}

// The path for streams that are not memory streams: it copies the whole stream into one block,
// since the codec works on contiguous memory.
KResult KWsqReadImageFromStreamBuffered(HKStream hStream, KUInt32 flags, KWsqImageInfo *pInfo, KBool infoOnly,
                                        HKImage *pHImage) {
    KErrorClear();
    if (!hStream || !pHImage) return KSetError(KE_ArgumentNull);
    KInt64 length = 0;
    if (KResult r = KStreamGetLength(hStream, &length); r < 0) return r;
    // Checked before the allocation, so an oversized stream costs no memory.
    if (length < 0 || length > kMaxCodecBytes) return DataTooLong(length);
    void *block = nullptr;
    // An empty stream allocates nothing and leaves the block null, which the memory reader accepts
    // together with size 0.
    if (length > 0)
        if (KResult r = KAlloc(static_cast<KSizeType>(length), &block); r < 0) return r;
    KSizeType read = 0;
    if (length > 0) {
        const KResult r = KStreamRead(hStream, block, static_cast<KSizeType>(length), &read);
        if (r < 0) {
            KFree(block);
            return r;
        }
    }
    // A read can succeed and still deliver less than asked. Decoding then would run over bytes of
    // the block that were never filled, so this is an I/O error rather than a format error.
    if (read < static_cast<KSizeType>(length)) {
        KFree(block);
        return KSetError(KE_IO);
    }
    const KResult r = KWsqReadImageFromMemory(block, static_cast<KSizeType>(length), flags, pInfo, infoOnly, pHImage);
    // The block can go at once, whatever the result: the image is built over the decoder's own
    // pixel buffer, not over the coded bytes.
    KFree(block);
    return r;
}

KResult KWsqReadImageFromStream(HKStream hStream, KUInt32 flags, KWsqImageInfo *pInfo, KBool infoOnly,
                                HKImage *pHImage) {
    KErrorClear();
    if (!hStream || !pHImage) return KSetError(KE_ArgumentNull);
    KBool isMemory = KFalse;
    if (KResult r = KTypeIsInstance(KMemoryStreamTypeOf(), reinterpret_cast<HKObject>(hStream), &isMemory); r < 0)
        return r;
    // Other streams are read through a temporary copy. A memory stream is decoded in place, from
    // the start of its buffer over its full length, which saves that copy.
    if (!isMemory) return KWsqReadImageFromStreamBuffered(hStream, flags, pInfo, infoOnly, pHImage);
    void *buffer = nullptr;
    if (KResult r = KMemoryStreamGetBuffer(hStream, &buffer); r < 0) return r;
    KInt64 length = 0;
    if (KResult r = KStreamGetLength(hStream, &length); r < 0) return r;
    // The same limits as on the buffered path, applied before the length is cast to an unsigned
    // size, where a negative one would become huge.
    if (length < 0 || length > kMaxCodecBytes) return DataTooLong(length);
    return KWsqReadImageFromMemory(buffer, static_cast<KSizeType>(length), flags, pInfo, infoOnly, pHImage);
}

// ---- reading ----------------------------------------------------------------

KResult KWsqReadInfoFromStream(HKStream hStream, KUInt32 flags, KWsqImageInfo *pInfo) {
    return kEntries.ReadInfoFromStream(hStream, flags, pInfo);
}

KResult KWsqReadInfoFromMemory(const void *pBuffer, KSizeType bufferSize, KUInt32 flags, KWsqImageInfo *pInfo) {
    KErrorClear();
    // The core allows a null record, but here the record is the only result, so it is required.
    if (!pInfo) return KSetError(KE_ArgumentNull);
    // Only there because the core insists on an image pointer. With infoOnly it is set to null, so
    // there is nothing to release.
    HKImage image = nullptr;
    return KWsqReadImageFromMemory(pBuffer, bufferSize, flags, pInfo, KTrue, &image);
}

// The W and A file functions differ only in the character type and the opener they pass; the
// shared entry does the rest.
KResult KWsqReadInfoFromFileW(const KWChar *szFileName, KUInt32 flags, KWsqImageInfo *pInfo) {
    return kEntries.ReadInfoFromFile(KFileStreamOpenReadW, szFileName, flags, pInfo);
}

KResult KWsqReadInfoFromFileA(const char *szFileName, KUInt32 flags, KWsqImageInfo *pInfo) {
    return kEntries.ReadInfoFromFile(KFileStreamOpenReadA, szFileName, flags, pInfo);
}

KResult KWsqLoadImageFromStreamEx(HKStream hStream, KUInt32 flags, KWsqImageInfo *pInfo, HKImage *pHImage) {
    return KWsqReadImageFromStream(hStream, flags, pInfo, KFalse, pHImage);
}

KResult KWsqLoadImageFromStream(HKStream hStream, HKImage *pHImage) {
    return KWsqReadImageFromStream(hStream, 0, nullptr, KFalse, pHImage);
}

KResult KWsqLoadImageFromMemoryEx(const void *pBuffer, KSizeType bufferSize, KUInt32 flags, KWsqImageInfo *pInfo,
                                  HKImage *pHImage) {
    return KWsqReadImageFromMemory(pBuffer, bufferSize, flags, pInfo, KFalse, pHImage);
}

KResult KWsqLoadImageFromMemory(const void *pBuffer, KSizeType bufferSize, HKImage *pHImage) {
    return KWsqReadImageFromMemory(pBuffer, bufferSize, 0, nullptr, KFalse, pHImage);
}

KResult KWsqLoadImageFromFileExW(const KWChar *szFileName, KUInt32 flags, KWsqImageInfo *pInfo, HKImage *pHImage) {
    return kEntries.LoadFromFile(KFileStreamOpenReadW, szFileName, flags, pInfo, pHImage);
}

KResult KWsqLoadImageFromFileW(const KWChar *szFileName, HKImage *pHImage) {
    return KWsqLoadImageFromFileExW(szFileName, 0, nullptr, pHImage);
}

KResult KWsqLoadImageFromFileExA(const char *szFileName, KUInt32 flags, KWsqImageInfo *pInfo, HKImage *pHImage) {
    return kEntries.LoadFromFile(KFileStreamOpenReadA, szFileName, flags, pInfo, pHImage);
}

KResult KWsqLoadImageFromFileA(const char *szFileName, HKImage *pHImage) {
    return KWsqLoadImageFromFileExA(szFileName, 0, nullptr, pHImage);
}

KResult KWsqImageFileReadInfo(HKImageFile hImageFile, KUInt32 flags, KWsqImageInfo *pInfo, KBool *pFound) {
    return kEntries.ImageFileReadInfo(hImageFile, flags, pInfo, pFound);
}

KResult KWsqImageFileReadImage(HKImageFile hImageFile, KUInt32 flags, KWsqImageInfo *pInfo, HKImage *pHImage) {
    return kEntries.ImageFileReadImage(hImageFile, flags, pInfo, pHImage);
}

// ---- writing ----------------------------------------------------------------

KResult KWsqSaveImageToStreamEx(HKImage hImage, const KWsqInfo *pInfo, HKStream hStream) {
    return kEntries.SaveToStream(hImage, pInfo, hStream);
}

KResult KWsqSaveImageToStream(HKImage hImage, KSingle bitRate, HKStream hStream) {
    const KWsqInfo info = RateInfo(bitRate);
    return KWsqSaveImageToStreamEx(hImage, &info, hStream);
}

// Runs the compatibility check itself instead of going through the shared entries. The buffer it
// returns belongs to the caller, as with KWsqWriteImage.
KResult KWsqSaveImageToMemoryEx(HKImage hImage, const KWsqInfo *pInfo, void **ppBuffer, KSizeType *pBufferSize) {
    KErrorClear();
    if (!ppBuffer || !pBufferSize || !hImage) return KSetError(KE_ArgumentNull);
    KBool compatible = KFalse;
    // A null pInfo is not tested above but is caught here, before KWsqWriteImage reads the bit
    // rate.
    if (KResult r = KWsqIsImageCompatible(hImage, pInfo, &compatible); r < 0) return r;
    if (!compatible) return KSetError(KE_Argument);
    return KWsqWriteImage(hImage, pInfo, ppBuffer, pBufferSize);
}

KResult KWsqSaveImageToMemory(HKImage hImage, KSingle bitRate, void **ppBuffer, KSizeType *pBufferSize) {
    // The options live on the stack, so the functions called with them may use the pointer only
    // during the call.
    const KWsqInfo info = RateInfo(bitRate);
    return KWsqSaveImageToMemoryEx(hImage, &info, ppBuffer, pBufferSize);
}

KResult KWsqSaveImageToFileExW(HKImage hImage, const KWsqInfo *pInfo, const KWChar *szFileName) {
    return kEntries.SaveToFile(hImage, pInfo, szFileName);
}

KResult KWsqSaveImageToFileW(HKImage hImage, KSingle bitRate, const KWChar *szFileName) {
    const KWsqInfo info = RateInfo(bitRate);
    return KWsqSaveImageToFileExW(hImage, &info, szFileName);
}

KResult KWsqSaveImageToFileExA(HKImage hImage, const KWsqInfo *pInfo, const char *szFileName) {
    return kEntries.SaveToFile(hImage, pInfo, szFileName);
}

KResult KWsqSaveImageToFileA(HKImage hImage, KSingle bitRate, const char *szFileName) {
    const KWsqInfo info = RateInfo(bitRate);
    return KWsqSaveImageToFileExA(hImage, &info, szFileName);
}

}  // extern "C"

namespace Vantor::Internal {

// The fields are positional: names and file pattern first, then the load, can-save and save slots.
// A slot put in another place would be called for the wrong job or not compile.
KImageFormat g_wsqFormat = {
    K_IMAGE_FORMAT_HEADER(g_wsqFormat), L"WSQ", L"wsq", L"*.wsq", nullptr, nullptr,
    KWsqFormatLoadImage, KWsqFormatCanSaveImage, KWsqFormatSaveImage, nullptr,
};

}  // namespace Vantor::Internal

// Also handed to kEntries above, so the shared entries and outside callers obtain the same record.
extern "C" KResult KImageFormatGetWsq(HKImageFormat *pValue) { return KImageFormatGetRecord(g_wsqFormat, pValue); }
