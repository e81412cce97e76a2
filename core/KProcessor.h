/* Processor detection.
 *
 * KProcessorDetect (run once by KCoreStart) identifies the processor with the
 * x86 identification instruction and keeps the result in process-wide values
 * that the getters below hand out. Before detection every getter reports 0 or
 * an empty string; afterwards the values do not change, so the getters need
 * no lock. Only Intel and AMD processors are examined beyond their vendor
 * string: for any other vendor family, model, stepping and every flag stay 0.
 */
#ifndef K_PROCESSOR_H
#define K_PROCESSOR_H

#include "KTypes.h"

K_EXTERN_C_BEGIN

typedef enum KProcessorVendor_ {
    kpvUnknown = 0,
    kpvAmd = 1,
    kpvCentaur = 2,
    kpvCyrix = 3,
    kpvIntel = 4,
    kpvNsc = 5,
    kpvNexGen = 6,
    kpvRise = 7,
    kpvSis = 8,
    kpvTransmeta = 9,
    kpvUmc = 10,
    kpvVia = 11
} KProcessorVendor;

/* Reads the processor's identification and fills the process-wide values.
 * Never fails and records nothing. Call it before other threads use the
 * libraries (KCoreStart does). */
K_API void KProcessorDetect(void);

/* Instruction-set flags, 0 or 1; they do not touch the error record. */
K_API KBool KProcessorIsMmxSupported(void);
K_API KBool KProcessorIs3DNowSupported(void);   /* AMD only */
K_API KBool KProcessorIsSseSupported(void);
K_API KBool KProcessorIsSse2Supported(void);
K_API KBool KProcessorIsSse3Supported(void);
K_API KBool KProcessorIsSsse3Supported(void);
K_API KBool KProcessorIsAbmSupported(void);     /* AMD only (LZCNT) */
K_API KBool KProcessorIsPopcntSupported(void);
K_API KBool KProcessorIsSse41Supported(void);
K_API KBool KProcessorIsSse42Supported(void);
K_API KBool KProcessorIsSse4aSupported(void);   /* AMD only */
K_API KBool KProcessorIsSse5Supported(void);    /* AMD only (later named XOP) */
/* AVX and AVX2 as usable by programs: the processor has them and the
 * operating system saves the vector registers (XSAVE with SSE and AVX state
 * enabled). Intel and AMD. */
K_API KBool KProcessorIsAvxSupported(void);
K_API KBool KProcessorIsAvx2Supported(void);
/* AVX-512 as usable by programs: the processor has the foundation (F) and
 * the operating system saves the mask registers and the whole 512-bit
 * register file as well (XCR0 bits 5, 6 and 7 besides the SSE and AVX
 * state). The extensions (byte and word instructions BW, 128- and 256-bit
 * forms VL, double- and quad-word population count VPOPCNTDQ, byte- and
 * word population count BITALG, byte permutes VBMI) are reported only
 * together with the foundation. Intel and AMD. */
K_API KBool KProcessorIsAvx512FSupported(void);
K_API KBool KProcessorIsAvx512BwSupported(void);
K_API KBool KProcessorIsAvx512VlSupported(void);
K_API KBool KProcessorIsAvx512VpopcntdqSupported(void);
K_API KBool KProcessorIsAvx512BitalgSupported(void);
K_API KBool KProcessorIsAvx512VbmiSupported(void);

/* Clears the previous error. 0 and *pValue = the vendor code; -11 "pValue is
 * NULL". */
K_API KResult KProcessorGetVendor(KProcessorVendor *pValue);
/* Clears the previous error. 0 and the three values; -11 "pFamily is NULL",
 * "pModel is NULL", "pStepping is NULL" in that order, nothing written unless
 * all three are given. */
K_API KResult KProcessorGetInfo(KInt32 *pFamily, KInt32 *pModel, KInt32 *pStepping);
/* Clear the previous error. The brand string (as the processor gives it, up
 * to 48 characters) or the 12-character vendor string: copied when dstString
 * is given (its size is not checked; room for 49 or 13 elements suffices);
 * returns the length without the terminator, or a negative code of the
 * conversion. */
K_API KInt32 KProcessorGetNameW(KWChar *dstString);
K_API KInt32 KProcessorGetNameA(char *dstString);
K_API KInt32 KProcessorGetVendorNameW(KWChar *dstString);
K_API KInt32 KProcessorGetVendorNameA(char *dstString);

/* Runs the identification instruction for leaf (sub-leaf 0) and stores EAX,
 * EBX, ECX and EDX in that order into pRegisters[0..3]; a null pointer does
 * nothing. On a processor without the instruction it stores zeros. */
K_API void KProcessorCpuid(KUInt32 *pRegisters, KUInt32 leaf);

K_EXTERN_C_END

#endif
