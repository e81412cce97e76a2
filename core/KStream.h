/* Byte streams.
 *
 * KStream is the abstract byte stream of the libraries. A stream object is an
 * object (KObject.h) whose header is followed by four 32-bit flags: can-read,
 * can-write, can-seek and is-open. A concrete stream type (file, memory, null)
 * appends its own fields behind them, names KStreamDispose as its dispose
 * function and carries a KStreamOperations table as its type extension.
 *
 * Positions, lengths and offsets are signed 64-bit; byte counts are unsigned
 * 32-bit. The end of the stream is not a failure: a read then reports fewer
 * bytes than asked (0 at the end) and a single-byte read reports -1. A write
 * writes every byte or fails.
 *
 * None of the functions here clears the previous error; the error record is
 * meaningful only after a negative result. Out arguments are written only on
 * success.
 */
#ifndef K_STREAM_H
#define K_STREAM_H

#include "KTypes.h"
#include "KObject.h"

K_EXTERN_C_BEGIN

/* Stream handles are object handles; the alias only documents intent. */
typedef HKObject HKStream;

typedef enum KSeekOrigin_ {
    ksoBegin = 0,   /* the offset is the new position */
    ksoCurrent = 1, /* the offset is added to the position */
    ksoEnd = 2      /* relative to the length, as each stream type defines */
} KSeekOrigin;

/* How the binary reader and writer lay out values of 2, 4 and 8 bytes. */
typedef enum KByteOrder_ {
    kboLittleEndian = 0,
    kboBigEndian = 1
} KByteOrder;

/* The fields every stream object starts with. Concrete stream types begin
 * their own object struct with this one. */
typedef struct KStreamFields_ {
    KObjectHeader Header;
    KBool CanRead;
    KBool CanWrite;
    KBool CanSeek;
    KBool IsOpen;
} KStreamFields;

/* The twelve operations of a concrete stream type, in this fixed order. The
 * public functions below have already checked the handle, the open state, the
 * capability and the arguments when they call an operation. An operation that
 * fails records the error and returns a negative code. */
typedef struct KStreamOperations_ {
    void (*Close)(HKStream hStream);   /* clears is-open (where the type closes at all) */
    void (*Dispose)(HKStream hStream); /* releases the type's own resources */
    KResult (*Flush)(HKStream hStream);
    KResult (*GetLength)(HKStream hStream, KInt64 *pValue);
    KResult (*SetLength)(HKStream hStream, KInt64 value);     /* value >= 0 */
    KResult (*GetPosition)(HKStream hStream, KInt64 *pValue);
    KResult (*SetPosition)(HKStream hStream, KInt64 value);   /* value >= 0 */
    KResult (*Seek)(HKStream hStream, KInt64 offset, KSeekOrigin origin);
    /* Stores 0..255, or -1 at the end of the stream (success). */
    KResult (*ReadByte)(HKStream hStream, KInt32 *pValue);
    /* Stores the count read: less than count only at the end of the stream.
     * pBuffer may be null when count is 0. */
    KResult (*Read)(HKStream hStream, void *pBuffer, KSizeType count, KSizeType *pCountRead);
    KResult (*WriteByte)(HKStream hStream, KByte value);
    KResult (*Write)(HKStream hStream, const void *pBuffer, KSizeType count);
} KStreamOperations;

/* ---- building concrete stream types ------------------------------------ */

/* The abstract KStream type record (base KObject). */
K_API HKType KStreamTypeOf(void);

/* Creates a zeroed object of the concrete type pType with KObjectCreate,
 * stores the three capability flags (any non-zero value counts as 1) and sets
 * is-open. Checks no argument of its own; a failure of KObjectCreate is passed
 * on and *pHStream is then null. The caller fills the type's own fields. */
K_API KResult KStreamCreate(HKType pType, KBool canRead, KBool canWrite, KBool canSeek, HKStream *pHStream);

/* Dispose function of every concrete stream type (run by KObjectFree): the
 * type's Close while the stream is open, the type's Dispose, then
 * KObjectFreeBlock. */
K_API void KStreamDispose(HKStream hStream);

/* ---- the stream functions ------------------------------------------------
 * Common checks, in order: hStream null: -11 "hStream is NULL"; not a stream:
 * -10 "hStream type is not the one that is expected"; a null out argument:
 * -11 "pValue is NULL"; a closed stream: -7 "Can not perform the operation on
 * a closed stream"; a missing capability: -6 "The specified stream does not
 * support reading" / "... writing" / "... seeking". A negative result of the
 * operation is returned unchanged; any other result becomes 0. */

/* Reads up to count bytes; *pCountRead < count only at the end of the stream.
 * Checks: null, type, pCountRead null (-11 "pCountRead is NULL"), closed,
 * can-read, then pBuffer null with count > 0 (-11 "pBuffer is NULL"). */
K_API KResult KStreamRead(HKStream hStream, void *pBuffer, KSizeType count, KSizeType *pCountRead);
/* *pValue = 0..255, or -1 at the end of the stream. Checks: null, type, out,
 * closed, can-read. */
K_API KResult KStreamReadByte(HKStream hStream, KInt32 *pValue);
/* Writes all count bytes or fails. Checks: null, type, closed, can-write,
 * then pBuffer null with count > 0 (-11 "pBuffer is NULL"). */
K_API KResult KStreamWrite(HKStream hStream, const void *pBuffer, KSizeType count);
/* Checks: null, type, closed, can-write. */
K_API KResult KStreamWriteByte(HKStream hStream, KByte value);
/* The origin is passed to the type unchecked. Checks: null, type, closed,
 * can-seek. */
K_API KResult KStreamSeek(HKStream hStream, KInt64 offset, KSeekOrigin origin);
/* Checks: null, type, closed, can-seek, value < 0 (-12 "value is less than
 * zero"). */
K_API KResult KStreamSetPosition(HKStream hStream, KInt64 value);
/* Checks: null, type, out, closed, can-seek. */
K_API KResult KStreamGetPosition(HKStream hStream, KInt64 *pValue);
/* Checks: null, type, closed, can-seek, can-write, value < 0 (-12 "value is
 * less than zero"). */
K_API KResult KStreamSetLength(HKStream hStream, KInt64 value);
/* Checks: null, type, out, closed, can-seek. */
K_API KResult KStreamGetLength(HKStream hStream, KInt64 *pValue);
/* Checks: null, type, closed (no capability needed). */
K_API KResult KStreamFlush(HKStream hStream);
/* Capability queries: null, type, out; *pValue = 1 when the stream is open and
 * has the capability, else 0. */
K_API KResult KStreamCanRead(HKStream hStream, KBool *pValue);
K_API KResult KStreamCanWrite(HKStream hStream, KBool *pValue);
K_API KResult KStreamCanSeek(HKStream hStream, KBool *pValue);
/* Null, type, out; *pValue = the is-open flag. */
K_API KResult KStreamIsOpen(HKStream hStream, KBool *pValue);
/* Null, type; runs the type's Close while the stream is open; otherwise 0. */
K_API KResult KStreamClose(HKStream hStream);

/* ---- the null stream -------------------------------------------------------
 * One static instance that owns itself (KObjectFree never frees it), can read,
 * write and seek, and never closes. Reads end at once, writes are discarded,
 * position and length are always 0. Usable from any thread. */
K_API HKType KNullStreamTypeOf(void);
/* *pValue = the null stream. pValue null: -11 "pValue is NULL". */
K_API KResult KNullStreamGet(HKStream *pValue);

K_EXTERN_C_END

#endif
