/* Memory stream: a stream (KStream.h) over a block of memory.
 *
 * Three forms:
 *  - growable: the stream allocates and owns its buffer (KAlloc) and grows it
 *    as writes pass the end; the bytes are taken with
 *    KMemoryStreamDetachBuffer and freed by the caller with KFree;
 *  - over a caller's buffer: fixed in size, read-only or writable, owned or
 *    not; writes past its end are refused with -7 "KBuffer is not growable"
 *    and change nothing;
 *  - embedded: growable, but every growth of the length must be allowed by a
 *    callback, and every change of the length is reported to another one.
 *
 * Every memory stream can read and seek. Capacities and the maximum length
 * are unsigned 32-bit; length and position are signed 64-bit, and the
 * position may lie beyond the length (reads there give 0 bytes, writes fail
 * with -14: writes never leave a gap). A length or capacity that cannot fit
 * in 32 bits is refused with -12.
 *
 * Growth: the capacity grows in steps until it holds the new length. A
 * positive growth delta is the step in bytes; a negative delta -d makes the
 * step capacity / d (at least 1 byte), so the default -1 at least doubles the
 * capacity; delta 0 means the buffer cannot grow. A grown capacity above the
 * maximum length fails with -12 "K_BUFFER_ENSURE_LENGTH_newLength is greater
 * than KBuffer.MaxLength". A failed growth leaves the stream as it was.
 *
 * KStreamSeek: ksoBegin: the offset; ksoCurrent: position plus offset;
 * ksoEnd: the length MINUS the offset (a positive offset moves back from the
 * end, unlike the file stream); any other origin: -10 "origin is invalid"; a
 * result below 0: -10 "Can not set stream position before the start of the
 * stream" with the position unchanged.
 *
 * KStreamClose closes a plain memory stream (its buffer stays until it is
 * freed); an embedded stream stays open. None of the functions clears the
 * previous error. On a failure of a creator the out argument, when not null,
 * is set to null.
 */
#ifndef K_MEMORY_STREAM_H
#define K_MEMORY_STREAM_H

#include "KStream.h"

K_EXTERN_C_BEGIN

/* Embedded streams: asked with the new length before the length grows;
 * non-zero allows the growth. */
typedef KInt32 (*KCanLengthGrowToProc)(KInt64 newLength, void *pParam);
/* Embedded streams: told after the length changed; the result is ignored. */
typedef KInt32 (*KLengthChangedProc)(void *pParam);

K_API HKType KMemoryStreamTypeOf(void);

/* A growable stream of capacity max(capacity, 16) whose capacity never passes
 * max(maxCapacity, 16) (0xFFFFFFFF: no maximum). Checks: capacity above
 * maxCapacity: -10 "capacity is greater than maxCapacity"; pHStream null: -11
 * "pHStream is NULL"; an allocation failure is passed on. */
K_API KResult KMemoryStreamCreateEx(KSizeType capacity, KSizeType maxCapacity, KInt32 growthDelta,
                                    HKStream *pHStream);
/* KMemoryStreamCreateEx with growth delta -1. */
K_API KResult KMemoryStreamCreateWithMaxCapacity(KSizeType capacity, KSizeType maxCapacity, HKStream *pHStream);
/* KMemoryStreamCreateEx with no maximum and growth delta -1. */
K_API KResult KMemoryStreamCreateWithCapacity(KSizeType capacity, HKStream *pHStream);
/* A growable stream of capacity 16, no maximum, growth delta -1. */
K_API KResult KMemoryStreamCreate(HKStream *pHStream);
/* An embedded stream (capacity 16, no maximum, delta -1): pParam is handed to
 * both callbacks. Checks: pHStream null: -11 "pHStream is NULL";
 * pCanLengthGrowToProc null: -11 "pCanLengthGrowToProc is NULL";
 * pLengthChangedProc null: -11 "pLengthChangedProc is NULL". */
K_API KResult KMemoryStreamCreateWithCallbacks(void *pParam, KCanLengthGrowToProc pCanLengthGrowToProc,
                                               KLengthChangedProc pLengthChangedProc, HKStream *pHStream);
/* A fixed stream over the caller's bufferLength bytes (length and capacity
 * bufferLength, position 0). With ownsBuffer the stream frees the buffer with
 * KFree when it is freed (so it must come from KAlloc) and may hand it over
 * with KMemoryStreamDetachBuffer; bufferVisible lets KMemoryStreamGetBuffer
 * give it out. Checks: pBuffer null with bufferLength > 0: -11 "pBuffer is
 * NULL"; pHStream null: -11 "pHStream is NULL". A null buffer of length 0 is
 * an empty stream. */
K_API KResult KMemoryStreamCreateFromBufferEx(void *pBuffer, KSizeType bufferLength, KBool canWrite,
                                              KBool ownsBuffer, KBool bufferVisible, HKStream *pHStream);
/* Writable, not owned, not visible. */
K_API KResult KMemoryStreamCreateWritableFromBuffer(void *pBuffer, KSizeType bufferLength, HKStream *pHStream);
/* Read-only, not owned, not visible; the bytes are neither copied nor freed. */
K_API KResult KMemoryStreamCreateFromBuffer(const void *pBuffer, KSizeType bufferLength, HKStream *pHStream);

/* The functions below first check: hStream null: -11 "hStream is NULL"; not a
 * memory stream: -10 "hStream type is not the one that is expected". "Closed"
 * is -7 "Can not perform the operation on a closed stream". */

/* *pValue = the buffer (its first byte), null after a detach. Works on a
 * closed stream. Checks: pValue null: -11 "pValue is NULL"; buffer not
 * visible: -7 "Memory stream buffer is not publically visible". */
K_API KResult KMemoryStreamGetBuffer(HKStream hStream, void **pValue);
/* Hands the buffer (free it with KFree) and its length to the caller and
 * leaves the stream closed and empty. Checks: closed; not owning the buffer:
 * -7 "Memory stream does not own buffer"; ppBuffer null: -11 "ppBuffer is
 * NULL"; pBufferLength null: -11 "pBufferLength is NULL". */
K_API KResult KMemoryStreamDetachBuffer(HKStream hStream, void **ppBuffer, KSizeType *pBufferLength);
/* Checks: pValue null: -11 "pValue is NULL"; closed. */
K_API KResult KMemoryStreamGetCapacity(HKStream hStream, KSizeType *pValue);
/* Sets the capacity to max(value, 16). Checks: closed; value below the length:
 * -12 "value is less than stream length"; above the maximum: -12 "value is
 * greater than KBuffer.MaxLength"; a buffer the stream does not own cannot be
 * resized: -7 "KBuffer is not growable". A failed resize keeps the old
 * buffer. */
K_API KResult KMemoryStreamSetCapacity(HKStream hStream, KSizeType value);
/* Writes the whole content to hOtherStream (KStreamWrite, whose failure is
 * passed on). Checks: closed. */
K_API KResult KMemoryStreamWriteTo(HKStream hStream, HKStream hOtherStream);
/* Copies the content (length bytes) to pDstBlock, which must hold them; also
 * on a closed stream. A null pDstBlock with content: -11 "pDstBlock is NULL". */
K_API KResult KMemoryStreamCopyToBuffer(HKStream hStream, void *pDstBlock);

K_EXTERN_C_END

#endif
