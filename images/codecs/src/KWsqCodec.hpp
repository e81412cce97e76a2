// The WSQ codec: wavelet scalar quantisation of 8-bit grayscale fingerprint
// images, as the fingerprint exchange format lays it out.
//
// Stream: SOI 0xFFA0; table and comment segments (DTT transform table, DQT
// quantisation table, DHT Huffman tables, COM comments); the frame header
// SOF 0xFFA2; three blocks of Huffman-coded quantised values, each after a
// block header SOB 0xFFA3 naming its Huffman table; EOI 0xFFA1. The image is
// normalised, split by a two-dimensional wavelet transform over 20 nodes into
// 64 sub-band rectangles (60 used), quantised per sub-band and coded.
//
// Every call makes its own WsqCodecContext: no state is shared between calls,
// so calls run on any threads at once. Working memory comes from the platform
// allocator (KHeap.hpp); only the blocks handed out (decoded pixels, encoded stream) come
// from KAlloc and are released by the caller with KFree. Nothing here touches
// the error record: results are 0 or a small negative code.
#ifndef K_CODECS_WSQ_CODEC_HPP
#define K_CODECS_WSQ_CODEC_HPP

#include <cstdint>

#include "KHuffman.hpp"
#include "KNameValueList.hpp"

namespace Vantor::Internal {

constexpr int kWsqSubbandCount = 64;
constexpr int kWsqCodedSubbands = 60;
constexpr int kWsqWaveletNodes = 20;
constexpr int kWsqHuffmanSlots = 8;
// The alphabet of the entropy-coded data: symbols 0 to 255, 256 reserved.
constexpr int32_t kWsqMaxSymbol = 256;
// Largest frame the decoder accepts, in pixels (8192 x 8192). Decoding holds
// about 11 bytes per pixel at once, so this caps a call near 740 MB; larger
// frames fail with kWsqFrameTooLarge before anything is allocated.
constexpr int64_t kWsqMaxPixels = int64_t(1) << 26;

// Codes chosen by this codec where the stream format leaves them open.
enum : int {
    kWsqZeroFilterLength = -98,   // a transform table with a filter of length 0
    kWsqBadHuffmanSlot = -99,     // a Huffman table numbered 8 or more
    kWsqEmptyFrame = -100,        // a frame header of width or height 0
    kWsqFrameTooLarge = -101,     // more than kWsqMaxPixels pixels
    kWsqFilterTooLong = -102,     // a filter longer than a wavelet node's line
    kWsqValuesMissing = -103,     // blocks coding fewer quantized values than the coded sub-bands hold
    kWsqImageTooSmall = -14,      // encoder: a node line shorter than the filters
    kWsqImageTooLarge = -15,      // encoder: a side of 0 or above 65535, or above kWsqMaxPixels
};

struct WsqQuantizationValues {
    float BitRate;
    float BinWidths[kWsqSubbandCount];
    float ZeroBinWidths[kWsqSubbandCount];
    float Variances[kWsqSubbandCount];
};

struct WsqWaveletNode {
    int32_t X, Y, Width, Height;
    int32_t InvertRows, InvertColumns;
};

// 32-bit fields: a frame of up to 65535 pixels puts sub-bands at x = 32768.
struct WsqSubband {
    int32_t X, Y, Width, Height;
};

struct WsqTransformTable {
    float *LowPass;   // synthesis taps
    float *HighPass;
    uint8_t LowLength;
    uint8_t HighLength;
    uint8_t LowDefined;
    uint8_t HighDefined;
};

struct WsqQuantizationTable {
    float BinCenter;
    float BinWidths[kWsqSubbandCount];
    float ZeroBinWidths[kWsqSubbandCount];
    uint8_t Defined;
};

struct WsqHuffmanTable {
    uint8_t Defined;
    uint8_t Counts[16];
    uint8_t Values[kWsqMaxSymbol + 1];
};

struct WsqFrameHeader {
    uint8_t Black, White;
    uint16_t Width, Height;
    float MeanShift, RangeScale;
    uint8_t EncoderNumber;
    uint16_t SoftwareNumber;
};

struct WsqCodecContext {
    WsqQuantizationValues Quantization;
    WsqWaveletNode Wavelet[kWsqWaveletNodes];
    WsqSubband Subbands[kWsqSubbandCount];
    WsqTransformTable Transform;
    WsqQuantizationTable QuantTable;
    WsqHuffmanTable Huffman[kWsqHuffmanSlots];
    WsqFrameHeader Frame;
    float AnalysisHighPass[7];
    float AnalysisLowPass[9];
};

// ---- context and trees --------------------------------------------------

WsqCodecContext *AllocWsqCodecContext();
void FreeWsqCodecContext(WsqCodecContext *context);
// Fills the wavelet tree and the quantisation tree for an image of that size.
void WsqBuildTrees(WsqCodecContext *context, int32_t width, int32_t height);
// The smallest width and height of the wavelet nodes.
void WsqSmallestNodeLines(const WsqCodecContext *context, int32_t *width, int32_t *height);

// ---- filter banks -------------------------------------------------------

// One direction of one node's analysis with the odd-length 9/7 pair and
// whole-sample symmetric extension: line i of `lineCount` lines of n samples
// (starting at source + i * lineStep, samples sampleStep apart) becomes
// ceil(n/2) low-pass then floor(n/2) high-pass outputs (high-pass first when
// invert) at the same place in the destination.
void WsqAnalysisFilterBank(float *destination, const float *source, int32_t lineCount, int32_t n, int32_t lineStep,
                           int32_t sampleStep, const float *highPass, int32_t highLength, const float *lowPass,
                           int32_t lowLength, int32_t invert);
// The inverse, for synthesis taps of any length (odd pairs: whole-sample
// symmetric extension; even pairs: half-sample symmetric, antisymmetric for
// the high-pass band). Filters may be longer than the line: the extension is
// then applied as often as needed.
void WsqSynthesisFilterBank(float *destination, const float *source, int32_t lineCount, int32_t n, int32_t lineStep,
                            int32_t sampleStep, const float *highPass, int32_t highLength, const float *lowPass,
                            int32_t lowLength, int32_t invert);

// ---- decoder ------------------------------------------------------------

// What a stream's headers declare: the frame size, the resolution of its
// NIST comment (as WsqDecodeMemory gives it) and the bytes after the frame
// header; and what its blocks code: the quantized values the coded
// sub-bands of the frame hold (-1 without a quantization table), those the
// blocks code and how many of them are not zero.
struct WsqStreamInfo {
    int32_t Width, Height, Ppi;
    int64_t CodedBytes;
    int64_t ValuesNeeded, ValuesCoded, NonZeroValues;
};

// Reads the headers (markers and tables up to the frame header, the frame
// header, the NIST comment) and counts the values the blocks code without
// storing them, with the checks WsqDecodeMemory makes before it allocates
// for the frame: an empty frame, more than kWsqMaxPixels pixels, or blocks
// coding fewer values than the frame's coded sub-bands hold (a frame header
// declaring more than its data was coded for) fail with their codes and the
// numbers filled for the message.
int WsqReadStreamInfo(WsqStreamInfo *info, const uint8_t *buffer, int32_t length);
// Decodes a whole stream with the checks of WsqReadStreamInfo, counting the
// values as it stores them; a non-null `info` receives what the stream
// declares and codes as far as it was read (for the message of a refusal).
int WsqDecodeMemory(uint8_t **pixels, int32_t *width, int32_t *height, int32_t *depth, int32_t *ppi,
                    int32_t *lossy, const uint8_t *buffer, int32_t length, WsqStreamInfo *info = nullptr);
int WsqReadPpiFromMemory(int32_t *ppi, const uint8_t *buffer, int32_t length);
int WsqReadNistComment(NameValueList **comment, const uint8_t *buffer, int32_t length);
int WsqReadTable(uint16_t marker, WsqCodecContext *context, const uint8_t **cursor, const uint8_t *end);
int WsqReadTransformTable(WsqTransformTable *table, const uint8_t **cursor, const uint8_t *end);
int WsqReadQuantizationTable(WsqQuantizationTable *table, const uint8_t **cursor, const uint8_t *end);
int WsqReadHuffmanTables(WsqHuffmanTable *slots, const uint8_t **cursor, const uint8_t *end);
int WsqReadFrameHeader(WsqFrameHeader *frame, const uint8_t **cursor, const uint8_t *end);
int WsqReadBlockHeader(uint8_t *table, const uint8_t **cursor, const uint8_t *end);
// Decodes the blocks into `values` (capacity / 2 of them), or with null
// `values` only counts them; a non-null `counted` receives the values coded
// and the non-zero ones.
struct WsqBlockCount {
    int64_t Values, NonZero;
};
int WsqDecodeBlocks(int16_t *values, int64_t capacity, WsqCodecContext *context, const uint8_t **cursor,
                    const uint8_t *end, WsqBlockCount *counted = nullptr);
int WsqUnquantize(float **image, const WsqQuantizationTable *table, const WsqSubband *subbands,
                  const int16_t *values, int32_t width, int32_t height);
// 0 when the transform table's filters can reconstruct the nodes, else the
// code WsqReconstruct fails with.
int WsqCheckTransform(const WsqWaveletNode *nodes, const WsqTransformTable *table);
int WsqReconstruct(float *image, int32_t width, int32_t height, const WsqWaveletNode *nodes,
                   const WsqTransformTable *table);
void WsqFloatToBytes(uint8_t *pixels, const float *image, int32_t width, int32_t height, float meanShift,
                     float rangeScale);

// ---- encoder ------------------------------------------------------------

// Output capacity is width * height bytes: a stream that does not fit (small
// images, noisy images, high bit rates) fails with -32 or -33.
int WsqEncodeMemory(uint8_t **data, int32_t *length, float bitRate, const uint8_t *pixels, int32_t width,
                    int32_t height, int32_t depth, int32_t ppi, const char *comment);
// Quantised values to symbols: counts 257 symbol frequencies (count 256 is 1).
int WsqCountSymbols(int32_t **counts, const int16_t *values, int32_t count);
// Codes one block with a code table by symbol.
int WsqCodeBlock(uint8_t *output, int32_t capacity, int32_t *byteCount, const int16_t *values, int32_t count,
                 const HuffmanCode *codes);
// Writes a scaled number: 16-bit value (limit 65535) or 32-bit (4294967295).
int WsqScaledNumber(uint8_t *scale, uint32_t *value, float number, bool wide);
void WsqSubbandVariances(WsqCodecContext *context, const float *image, int32_t width);
int WsqQuantize(int16_t **values, int32_t *count, WsqCodecContext *context, const float *image, int32_t width,
                int32_t height);
void WsqBlockSizes(int32_t sizes[3], const WsqCodecContext *context);

}  // namespace Vantor::Internal

#endif
