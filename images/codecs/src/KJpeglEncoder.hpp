// The lossless JPEG encoder: ITU-T T.81 Annex H, Huffman coding, frame
// marker SOF3. Each component is coded in a scan of its own with an optimal
// Huffman table built from its own prediction differences, after a JFIF
// segment and the NIST comment. Output: SOI, APP0 (JFIF), COM (NIST comment),
// SOF3, then per component DHT and SOS with its entropy-coded data, EOI.
//
// The encoder codes 8-bit samples, non-interleaved, 1 to 4 components of at
// most 65535 x 65535 samples; other records are refused with
// kJpeglUnsupportedRecord. Memory comes from the platform allocator
// (KHeap.hpp); the error record is never touched.
#ifndef K_CODECS_JPEGL_ENCODER_HPP
#define K_CODECS_JPEGL_ENCODER_HPP

#include <cstdint>

#include "KHuffman.hpp"

namespace Vantor::Internal {

constexpr int kJpeglMaxComponents = 4;
// The alphabet of difference categories: 0 to 16, 16 being the reserved point.
constexpr int32_t kJpeglMaxCategory = 16;
// A record outside what this encoder codes (precision, interleaving,
// component count, sizes, sampling factors, point transform, planes).
constexpr int kJpeglUnsupportedRecord = -7;

// The image handed to the encoder. Planes hold one byte per sample, rows with
// no gap. Differences are made by the encoder and freed by
// FreeImageDataRecord.
struct ImageDataRecord {
    int32_t Width;
    int32_t Height;
    int32_t PixelDepth;      // bits per pixel over all components
    int32_t Ppi;             // pixels per inch, -1 for none
    int32_t Interleave;      // 0 only
    int32_t ComponentCount;  // 1 to 4
    int32_t ComponentDepth;  // 8 only
    int32_t HorizontalFactors[kJpeglMaxComponents];
    int32_t VerticalFactors[kJpeglMaxComponents];
    int32_t SampleWidths[kJpeglMaxComponents];
    int32_t SampleHeights[kJpeglMaxComponents];
    uint8_t PointTransforms[kJpeglMaxComponents];
    uint8_t Predictors[kJpeglMaxComponents];  // 1 to 7 (ITU-T T.81 Table H.1)
    uint8_t *Planes[kJpeglMaxComponents];
    int16_t *Differences[kJpeglMaxComponents];
};

// The Huffman table of one component.
struct HuffmanTable {
    uint8_t Defined;
    uint8_t TableByte;        // table class 0, identifier = component index
    uint8_t *Counts;          // 32 bytes, lengths 1 to 32
    uint8_t *Values;          // 17 bytes
    int32_t CodeCount;
    int32_t *CodeLengths;     // 17 entries
    int32_t *Frequencies;     // 17 entries
    int32_t *MaxCodes;        // decoding tables, unused by the encoder
    int32_t *MinCodes;
    int32_t *ValuePointers;
    HuffmanCode *CodesBySymbol;  // 17 entries
};

struct JfifHeader {
    uint16_t Version;          // 0x0102
    char Identifier[5];        // "JFIF\0"
    uint8_t DensityUnit;       // 1 dots per inch, 0 none
    uint16_t XDensity;
    uint16_t YDensity;
    uint8_t ThumbnailWidth;
    uint8_t ThumbnailHeight;
};

struct JpeglFrameHeader {
    uint8_t Precision;
    uint16_t X;
    uint16_t Y;
    uint8_t ComponentCount;
    uint8_t Identifiers[kJpeglMaxComponents];
    uint8_t SamplingBytes[kJpeglMaxComponents];
    uint8_t QuantisationSelectors[kJpeglMaxComponents];
};

struct JpeglScanHeader {
    uint8_t ComponentCount;
    uint8_t Identifiers[kJpeglMaxComponents];
    uint8_t TableSelectors[kJpeglMaxComponents];
    uint8_t StartOfSelection;   // the predictor
    uint8_t EndOfSelection;     // 0
    uint8_t Approximation;      // Ah 0, Al the point transform
};

// Codes the record into a new buffer (KHeapAlloc; the caller frees it with KHeapFree)
// of *length bytes. The buffer's capacity is the record's uncompressed size,
// so an image whose coded form is larger fails. The differences arrays stay
// in the record; a point transform above 0 shifts the planes in place.
int JpeglEncodeToMemory(uint8_t **data, int32_t *length, ImageDataRecord *record, const char *comment);
// Frees the differences arrays, the planes when freePlanes is non-zero, and
// the record (platform heap blocks). Null does nothing.
void FreeImageDataRecord(ImageDataRecord *record, int32_t freePlanes);

// Steps of the encoder, exposed for tests.
int JfifWriteHeader(const JfifHeader *header, uint8_t *buffer, int32_t capacity, int32_t *length);
int JpeglWriteFrameHeader(const JpeglFrameHeader *header, uint8_t *buffer, int32_t capacity, int32_t *length);
int JpeglWriteScanHeader(const JpeglScanHeader *header, uint8_t *buffer, int32_t capacity, int32_t *length);
// Prediction of sample j of a plane of width w (Table H.1; -2 for a predictor
// outside 1 to 7 where one is needed).
int JpeglPredict(int32_t *prediction, int64_t j, int32_t w, const uint8_t *plane, int32_t depth,
                 int32_t pointTransform, int32_t predictor);
// 0 for 0, else the bit count of |d|; 16 for -32768.
int32_t JpeglCategory(int16_t d);
int JpeglCountDifferences(ImageDataRecord *record, HuffmanTable **tables);
int JpeglBuildHuffmanTables(HuffmanTable **tables, int32_t count);
int JpeglCodeComponents(const ImageDataRecord *record, HuffmanTable **tables, uint8_t *buffer, int32_t capacity,
                        int32_t *length);
void FreeHuffmanTables(HuffmanTable **tables, int32_t count);

}  // namespace Vantor::Internal

#endif
