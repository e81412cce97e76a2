/* Binary reader: typed values read through a stream (KStream.h) in a chosen
 * byte order.
 *
 * Multi-byte values (2, 4 or 8 bytes, floating-point included) are laid out
 * in the stream as the reader's KByteOrder says, whatever the byte order of
 * the machine; single bytes, booleans and byte runs are never reordered.
 * A reader may own its stream, and then frees it when it is freed.
 *
 * The end of the data is told apart from failures: a fixed-size value or byte
 * run that finds fewer bytes than it needs gives -15 (the default message
 * "Unexpected end of stream"); the bytes that were read stay consumed and
 * stand in the first bytes of the out value, in stream order. Failures of the
 * stream itself (I/O, closed stream) pass through unchanged.
 *
 * Unless told otherwise each function first checks its handle: null: -11
 * "hReader is NULL"; not a reader: -10 "hReader type is not the one that is
 * expected". None clears the previous error.
 */
#ifndef K_BINARY_READER_H
#define K_BINARY_READER_H

#include "KStream.h"

K_EXTERN_C_BEGIN

typedef HKObject HKBinaryReader;

K_API HKType KBinaryReaderTypeOf(void);

/* Creates a reader over hStream. Checks in order: hStream null: -11 "hStream
 * is NULL"; pHReader null: -11 "pHReader is NULL"; hStream not a stream: -10
 * "hStream type is not the one that is expected"; closed or unable to read:
 * -10 "The specified stream is closed or does not support reading"; byteOrder
 * above 1: -10 "byteOrder is invalid"; with ownsStream, a stream that already
 * has an owner: -10 "The specified other object already has an owner" (the
 * stream stays with its owner). With ownsStream the reader becomes the
 * stream's owner. On failure *pHReader, when not null, is set to null. */
K_API KResult KBinaryReaderCreate(HKStream hStream, KBool ownsStream, KByteOrder byteOrder, HKBinaryReader *pHReader);
/* The dispose function (run by KObjectFree): frees an owned stream. */
K_API void KBinaryReaderDispose(HKObject hReader);
/* *pValue = the static null reader: every read ends as at the end of a
 * stream. pValue null: -11 "pValue is NULL". */
K_API KResult KBinaryReaderGetNull(HKBinaryReader *pValue);

/* One byte: pValue null: -11 "pValue is NULL"; at the end: -15. */
K_API KResult KBinaryReaderReadByte(HKBinaryReader hReader, KByte *pValue);
/* pValue null is refused first (-11 "pValue is NULL"), then as ReadByte. */
K_API KResult KBinaryReaderReadSByte(HKBinaryReader hReader, KSByte *pValue);
/* One byte; *pValue = 1 for any non-zero byte, else 0. pValue null first. */
K_API KResult KBinaryReaderReadBoolean(HKBinaryReader hReader, KBool *pValue);
/* Fixed-width values; a null pValue gives -11 "pBuffer is NULL". */
K_API KResult KBinaryReaderReadInt16(HKBinaryReader hReader, KInt16 *pValue);
K_API KResult KBinaryReaderReadUInt16(HKBinaryReader hReader, KUInt16 *pValue);
K_API KResult KBinaryReaderReadInt32(HKBinaryReader hReader, KInt32 *pValue);
K_API KResult KBinaryReaderReadUInt32(HKBinaryReader hReader, KUInt32 *pValue);
K_API KResult KBinaryReaderReadInt64(HKBinaryReader hReader, KInt64 *pValue);
K_API KResult KBinaryReaderReadUInt64(HKBinaryReader hReader, KUInt64 *pValue);
/* IEEE 754 values by their bit patterns. */
K_API KResult KBinaryReaderReadSingle(HKBinaryReader hReader, KSingle *pValue);
K_API KResult KBinaryReaderReadDouble(HKBinaryReader hReader, KDouble *pValue);
/* Exactly count bytes (the two behave alike); fewer: -15. */
K_API KResult KBinaryReaderRead(HKBinaryReader hReader, void *pBuffer, KSizeType count);
K_API KResult KBinaryReaderReadBytes(HKBinaryReader hReader, void *pBuffer, KSizeType count);
/* *pValue = the next byte sign-extended (0x80..0xFF give -128..-1), without
 * consuming it; -1 with success at the end or when the stream cannot seek.
 * pValue null: -11 "pValue is NULL". */
K_API KResult KBinaryReaderPeekByte(HKBinaryReader hReader, KInt32 *pValue);
/* *pValue = the next byte 0..255, or -1 with success at the end. */
K_API KResult KBinaryReaderReadNextByte(HKBinaryReader hReader, KInt32 *pValue);
K_API KResult KBinaryReaderSeek(HKBinaryReader hReader, KInt64 offset, KSeekOrigin origin);
K_API KResult KBinaryReaderSetPosition(HKBinaryReader hReader, KInt64 value);
K_API KResult KBinaryReaderGetPosition(HKBinaryReader hReader, KInt64 *pValue);
/* Closes the stream, also one the reader does not own. */
K_API KResult KBinaryReaderClose(HKBinaryReader hReader);
/* pValue null: -11 "pValue is NULL". */
K_API KResult KBinaryReaderGetByteOrder(HKBinaryReader hReader, KByteOrder *pValue);
/* *pValue = the stream (ownership does not change). pValue null: -11. */
K_API KResult KBinaryReaderGetStream(HKBinaryReader hReader, HKStream *pValue);

K_EXTERN_C_END

#endif
