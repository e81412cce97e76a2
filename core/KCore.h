/* The Core runtime: start and stop, thread hooks, library information, and
 * the umbrella include of every Core header. */
#ifndef K_CORE_H
#define K_CORE_H

#include "KTypes.h"
#include "KError.h"
#include "KMemory.h"
#include "KObject.h"
#include "KString.h"
#include "KDateTime.h"
#include "KProcessor.h"
#include "KParameter.h"
#include "KList.h"
#include "KStream.h"
#include "KFileStream.h"
#include "KMemoryStream.h"
#include "KBinaryReader.h"
#include "KBinaryWriter.h"
#include "KStopwatch.h"

K_EXTERN_C_BEGIN

/* What each library reports about itself (texts with terminators). */
typedef struct KLibraryInfoW_ {
    KWChar Title[128];
    KWChar Product[128];
    KWChar Company[64];
    KWChar Copyright[192];
    KInt32 VersionMajor;
    KInt32 VersionMinor;
    KInt32 VersionBuild;
    KInt32 VersionRevision;
} KLibraryInfoW_;
typedef KLibraryInfoW_ KLibraryInfoW;

typedef struct KLibraryInfoA_ {
    char Title[128];
    char Product[128];
    char Company[64];
    char Copyright[192];
    KInt32 VersionMajor;
    KInt32 VersionMinor;
    KInt32 VersionBuild;
    KInt32 VersionRevision;
} KLibraryInfoA;

/* Start once before any library call (the type and image-format getters
 * excepted) and stop once at exit, on one thread. */
K_API void KCoreStart(void);
K_API void KCoreStop(void);
K_API void KCoreOnThreadStart(void);
/* Frees the calling thread's error record and other slot values. */
K_API void KCoreOnThreadExit(void);
K_API void KCoreInitialize(void);
K_API void KCoreUninitialize(void);
K_API void KCoreThreadInitialize(void);
K_API void KCoreThreadUninitialize(void);

/* Tick rate of the runtime's clock: 0 before KCoreStart, then 10,000,000. */
K_API KInt64 KCoreGetTickRate(void);

/* Clear the previous error; 0, or the code of a failed copy. pInfo null: -11. */
K_API KResult KCoreGetInfoW(KLibraryInfoW_ *pInfo);
K_API KResult KCoreGetInfoA(KLibraryInfoA *pInfo);

/* 256 entries: entry i is i with its eight bits reversed. */
K_API const KByte *KGetBitReverseTable(void);
K_API KBool KDateTimeIsValidTicks(KInt64 ticks);

K_EXTERN_C_END

#endif
