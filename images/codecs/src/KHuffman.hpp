// Huffman tables, marker segments and entropy-coded bits shared by the
// lossless JPEG encoder and the WSQ coders.
//
// Tables follow ITU-T T.81: optimal code lengths from symbol frequencies
// (Figure K.1), lengths limited to 16 bits (Figure K.3), canonical codes
// (Figure C.2) and decoding tables (Figure F.15). An alphabet has symbols 0 to
// max (16 for lossless JPEG, 256 for WSQ); symbol max is the reserved code
// point: the caller counts it once and it never receives a code.
//
// Every reader and writer goes through the byte buffers of KCodecBuffer.hpp
// and passes their codes on. Memory comes from the platform allocator
// (KHeap.hpp); every array handed out belongs to the caller (KHeapFree). Nothing here touches the
// error record.
#ifndef K_CODECS_HUFFMAN_HPP
#define K_CODECS_HUFFMAN_HPP

#include <cstdint>

#include "KCodecBuffer.hpp"

namespace Vantor::Internal {

// Marker values.
enum : uint16_t {
    kMarkerSoi = 0xFFD8,
    kMarkerEoi = 0xFFD9,
    kMarkerSof3 = 0xFFC3,
    kMarkerDht = 0xFFC4,
    kMarkerSos = 0xFFDA,
    kMarkerApp0 = 0xFFE0,
    kMarkerCom = 0xFFFE,
    kWsqMarkerSoi = 0xFFA0,
    kWsqMarkerEoi = 0xFFA1,
    kWsqMarkerSof = 0xFFA2,
    kWsqMarkerSob = 0xFFA3,
    kWsqMarkerDtt = 0xFFA4,
    kWsqMarkerDqt = 0xFFA5,
    kWsqMarkerDht = 0xFFA6,
    kWsqMarkerCom = 0xFFA8,
};

// Marker classes of WsqReadMarker.
enum : uint16_t {
    kWsqClassStartOfImage = 0xFFA0,
    kWsqClassTablesOrFrame = 2,
    kWsqClassTablesOrBlock = 4,
    kWsqClassAny = 0xFFFF,
};

// Counts cover code lengths 1 to 32 while building; only lengths 1 to 16 are
// ever written.
constexpr int kHuffmanCountSlots = 32;
constexpr int kHuffmanMaxCodeLength = 16;
// Longest comment text a comment segment can carry (its length is 16-bit).
constexpr int32_t kMaxCommentLength = 65533;

// One code: its length in bits (0: end of a table ordered by position, or no
// code in a table ordered by symbol) and its bits, right-aligned.
struct HuffmanCode {
    int16_t Size;
    uint32_t Code;
};

// ---- building -----------------------------------------------------------

// Code lengths of symbols 0..max (Figure K.1); ties go to the larger symbol.
// Consumes the frequencies. -2, -3 allocation failures.
int HuffmanCodeLengths(int32_t **lengths, int32_t *frequencies, int32_t max);
// Counts of lengths 1..32 over symbols 0..max-1 (32 bytes, slot i holds the
// count of length i + 1) and a flag set when a length exceeds 16. -2 on
// allocation failure; -3 when a length exceeds 32 (only for blocks of millions
// of values with freak frequencies; nothing is written beyond the 32 counts).
int HuffmanCountLengths(uint8_t **counts, int32_t *over16, const int32_t *lengths, int32_t max);
// Limits the counts to lengths of at most 16 (Figure K.3) and removes the code
// point of the reserved symbol. -2 allocation failure, -3 when lengths above 16
// remain.
int HuffmanLimitLengths(uint8_t *counts);
// The coded symbols in code order (by length, then symbol), in a zeroed array
// of max + 1 bytes. -2 on allocation failure.
int HuffmanSortValues(uint8_t **values, const int32_t *lengths, int32_t max);
// count(L) entries of length L for L = 1..16, then one of length 0, in an
// array of max + 1 entries; *codeCount = the number of codes. -2 on allocation
// failure, -3 when the counts add up to more than max.
int HuffmanSizeTable(HuffmanCode **sizeTable, int32_t *codeCount, const uint8_t *counts, int32_t max);
// Canonical codes (Figure C.2) into a size table; an empty table stays as it is.
void HuffmanAssignCodes(HuffmanCode *sizeTable);
// -1 when a code has length 0 or less or is all 1 bits, else 0.
int WsqCheckHuffmanCodes(const HuffmanCode *sizeTable, int32_t codeCount);
// The code of each listed symbol at the symbol's index (max + 1 entries,
// length 0 for symbols without a code). -2 on allocation failure, -3 for a
// listed symbol above max.
int HuffmanCodesBySymbol(HuffmanCode **codeTable, const HuffmanCode *sizeTable, int32_t codeCount,
                         const uint8_t *values, int32_t max);
// The three decoding arrays (17 entries each, indexed by length, index 0
// holds 0): largest code (-1 for none), smallest code and its position in
// the values (Figure F.15).
void HuffmanDecodeTables(const HuffmanCode *sizeTable, int32_t *maxCode, int32_t *minCode, int32_t *valuePointer,
                         const uint8_t *counts);

// ---- segments -----------------------------------------------------------

// marker, 19 + n, table byte, the 16 counts, the n values.
int HuffmanWriteTable(uint16_t marker, uint8_t tableByte, const uint8_t *counts, const uint8_t *values,
                      uint8_t *buffer, int32_t capacity, int32_t *length);
// Reads one table: with readLength, the segment length first (bytes left =
// length - 2); otherwise *bytesLeft is the caller's count. Counts (16 bytes)
// and values (max + 1 bytes, zeroed) are new arrays for the caller. -2 no
// bytes left, -3 counts allocation, -4 more values than max, -5 values
// allocation; nothing stays allocated on failure.
int HuffmanReadTable(uint8_t *tableByte, uint8_t **counts, uint8_t **values, int32_t max, const uint8_t **cursor,
                     const uint8_t *end, int32_t readLength, int32_t *bytesLeft);
// marker, n + 2, the n text bytes. A text longer than 65533 bytes is refused
// with -2 and nothing is written.
int WriteCommentSegment(uint16_t marker, const char *text, int32_t n, uint8_t *buffer, int32_t capacity,
                        int32_t *length);
// Reads a comment's length L and its L - 2 bytes into a new zero-terminated
// string. -2 for L below 2 or no memory; buffer codes otherwise.
int ReadCommentSegment(char **text, const uint8_t **cursor, const uint8_t *end);
// Reads a segment length and moves past the segment; -2 (cursor left after
// the length) when that would reach the end.
int SkipMarkerSegment(const uint8_t **cursor, const uint8_t *end);
// Reads a marker and checks it against a class: -88 start of image, -89
// tables or frame, -90 tables or block, -91/-92 "any" (below 0xFF00 / other
// values outside 0xFFA0..0xFFA8), -93 an unknown class.
int WsqReadMarker(uint16_t *marker, uint16_t expectedClass, const uint8_t **cursor, const uint8_t *end);

// ---- NIST comments ------------------------------------------------------

// Writes the NIST comment of a lossless JPEG file (marker 0xFFFE). A caller
// text that begins with "NIST_COM" is parsed and completed; any other non-null
// text is written after it as a plain comment.
int JpeglWriteNistComment(const char *callerText, int32_t width, int32_t height, int32_t depth, int32_t ppi,
                          int32_t componentCount, const int32_t *horizontalFactors,
                          const int32_t *verticalFactors, int32_t interleave, int32_t predictor, uint8_t *buffer,
                          int32_t capacity, int32_t *length);
// The same for WSQ (marker 0xFFA8).
int WsqWriteNistComment(const char *callerText, int32_t width, int32_t height, int32_t depth, int32_t ppi,
                        int32_t lossy, float bitRate, uint8_t *buffer, int32_t capacity, int32_t *length);

// ---- WSQ entropy-coded bits ---------------------------------------------

// Reads n bits (1 to 16), most significant first. The state (*bitCount,
// *currentByte, *followingByte) belongs to the caller and starts with bit
// count 0. A marker met where one bit is asked for is reported in *marker
// (with *bits = 1); met in a longer read it fails with -41.
int WsqReadBits(uint16_t *bits, uint16_t *marker, const uint8_t **cursor, const uint8_t *end, int32_t *bitCount,
                uint8_t *currentByte, uint8_t *followingByte, int32_t n);
// Appends the low n bits of code, most significant first, to the output at
// *position (a 0x00 follows every stored 0xFF). *bitsLeft is the number of
// free bits in *currentByte (8 when it is empty); *byteCount counts stored
// bytes. end bounds the output: -32 when a byte would go past it.
int WsqWriteBits(uint8_t **position, const uint8_t *end, uint32_t code, int32_t n, int32_t *bitsLeft,
                 uint8_t *currentByte, int32_t *byteCount);
// Completes a partly filled last byte with 1 bits and stores it.
int WsqFlushBits(uint8_t **position, const uint8_t *end, int32_t *bitsLeft, uint8_t *currentByte,
                 int32_t *byteCount);

}  // namespace Vantor::Internal

#endif
