/* Binary writer: typed values written through a stream (KStream.h) in a
 * chosen byte order.
 *
 * Multi-byte values (2, 4 or 8 bytes, floating-point included) are laid out
 * in the stream as the writer's KByteOrder says, whatever the byte order of
 * the machine; single bytes, booleans and byte runs are never reordered.
 * A writer may own its stream, and then frees it when it is freed. A failed
 * write leaves whatever the stream wrote.
 *
 * Unless told otherwise each function first checks its handle: null: -11
 * "hWriter is NULL"; not a writer: -10 "hWriter type is not the one that is
 * expected". Failures of the stream pass through unchanged. None clears the
 * previous error.
 */
#ifndef K_BINARY_WRITER_H
#define K_BINARY_WRITER_H

#include "KStream.h"

K_EXTERN_C_BEGIN

typedef HKObject HKBinaryWriter;

K_API HKType KBinaryWriterTypeOf(void);

/* Creates a writer over hStream. Checks in order: hStream null: -11 "hStream
 * is NULL"; pHWriter null: -11 "pHWriter is NULL"; hStream not a stream: -10
 * "hStream type is not the one that is expected"; closed or unable to write:
 * -10 "The specified stream is closed or does not support writing"; byteOrder
 * above 1: -10 "byteOrder is invalid"; with ownsStream, a stream that already
 * has an owner: -10 "The specified other object already has an owner". With
 * ownsStream the writer becomes the stream's owner. On failure *pHWriter,
 * when not null, is set to null. */
K_API KResult KBinaryWriterCreate(HKStream hStream, KBool ownsStream, KByteOrder byteOrder, HKBinaryWriter *pHWriter);
/* The dispose function (run by KObjectFree): frees an owned stream. */
K_API void KBinaryWriterDispose(HKObject hWriter);
/* *pValue = the static null writer, which discards everything. pValue null:
 * -11 "pValue is NULL". */
K_API KResult KBinaryWriterGetNull(HKBinaryWriter *pValue);

K_API KResult KBinaryWriterWriteByte(HKBinaryWriter hWriter, KByte value);
K_API KResult KBinaryWriterWriteSByte(HKBinaryWriter hWriter, KSByte value);
/* Writes the byte 1 for any non-zero value, else 0. */
K_API KResult KBinaryWriterWriteBoolean(HKBinaryWriter hWriter, KBool value);
K_API KResult KBinaryWriterWriteInt16(HKBinaryWriter hWriter, KInt16 value);
K_API KResult KBinaryWriterWriteUInt16(HKBinaryWriter hWriter, KUInt16 value);
K_API KResult KBinaryWriterWriteInt32(HKBinaryWriter hWriter, KInt32 value);
K_API KResult KBinaryWriterWriteUInt32(HKBinaryWriter hWriter, KUInt32 value);
K_API KResult KBinaryWriterWriteInt64(HKBinaryWriter hWriter, KInt64 value);
K_API KResult KBinaryWriterWriteUInt64(HKBinaryWriter hWriter, KUInt64 value);
/* IEEE 754 values by their bit patterns. */
K_API KResult KBinaryWriterWriteSingle(HKBinaryWriter hWriter, KSingle value);
K_API KResult KBinaryWriterWriteDouble(HKBinaryWriter hWriter, KDouble value);
/* The count bytes unchanged (the two behave alike). */
K_API KResult KBinaryWriterWrite(HKBinaryWriter hWriter, const void *pBuffer, KSizeType count);
K_API KResult KBinaryWriterWriteBytes(HKBinaryWriter hWriter, const void *pBuffer, KSizeType count);
K_API KResult KBinaryWriterSeek(HKBinaryWriter hWriter, KInt64 offset, KSeekOrigin origin);
K_API KResult KBinaryWriterSetPosition(HKBinaryWriter hWriter, KInt64 value);
K_API KResult KBinaryWriterGetPosition(HKBinaryWriter hWriter, KInt64 *pValue);
K_API KResult KBinaryWriterFlush(HKBinaryWriter hWriter);
/* Closes the stream, also one the writer does not own. */
K_API KResult KBinaryWriterClose(HKBinaryWriter hWriter);
/* pValue null: -11 "pValue is NULL". */
K_API KResult KBinaryWriterGetByteOrder(HKBinaryWriter hWriter, KByteOrder *pValue);
/* *pValue = the stream (ownership does not change). pValue null: -11. */
K_API KResult KBinaryWriterGetStream(HKBinaryWriter hWriter, HKStream *pValue);

K_EXTERN_C_END

#endif
