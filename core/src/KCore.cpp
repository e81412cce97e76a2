// Core start and stop, thread hooks, the Core library's information record
// and the small shared tables of this unit.
#include "KCore.h"

#include <cwchar>

#include "KProcessor.h"
#include "internal/KCheck.hpp"
#include "internal/KLibraryInfo.hpp"

using namespace Vantor::Internal;

namespace {

// Stays 0 until KCoreStart sets it; KCoreStop does not reset it.
KInt64 g_tickRate = 0;

const KLibraryInfoSource kCoreInfo = {L"Vantorix Core 3.0", L"Vantorix Core", L"Vantorix",
                                      L"Copyright (C) Vantorix. All rights reserved.", {3, 1, 1, 0}};

struct BitReverseTable {
    KByte Entries[256];
    // Built at compile time: bit k of the index moves to bit 7 - k. Index 6 has bits 1 and 2 set,
    // giving 0x40 | 0x20 = 0x60.
    constexpr BitReverseTable() : Entries() {
        for (int i = 0; i < 256; ++i) {
            int reversed = 0;
            for (int bit = 0; bit < 8; ++bit)
                if (i & (1 << bit)) reversed |= 0x80 >> bit;
            Entries[i] = static_cast<KByte>(reversed);
        }
    }
};
constexpr BitReverseTable kBitReverse;

}  // namespace

extern "C" {

// The error slot comes first because setting an error without it stores nothing.
void KCoreStart(void) {
    KErrorSlotCreate();
    KProcessorDetect();
    g_tickRate = 10000000;
}

// Cleanups cover the calling thread only and must run before the slot goes, since deleting a
// pthread key runs no destructors.
void KCoreStop(void) {
    KThreadSlotRunCleanups();
    KErrorSlotFree();
}

void KCoreOnThreadStart(void) {}
void KCoreOnThreadExit(void) { KThreadSlotRunCleanups(); }
void KCoreInitialize(void) { KCoreStart(); }
// Unlike KCoreStop, this runs no cleanups; KCoreThreadUninitialize must come first to release the
// thread's record.
void KCoreUninitialize(void) { KErrorSlotFree(); }
void KCoreThreadInitialize(void) {}
void KCoreThreadUninitialize(void) { KThreadSlotRunCleanups(); }

KInt64 KCoreGetTickRate(void) { return g_tickRate; }

KResult KCoreGetInfoW(KLibraryInfoW_ *pInfo) { return KFillLibraryInfoW(kCoreInfo, pInfo); }
KResult KCoreGetInfoA(KLibraryInfoA *pInfo) { return KFillLibraryInfoA(kCoreInfo, pInfo); }

const KByte *KGetBitReverseTable(void) { return kBitReverse.Entries; }

KBool KDateTimeIsValidTicks(KInt64 ticks) {
    return ticks >= 0 && ticks <= INT64_C(3155378975999999999) ? KTrue : KFalse;
}

}  // extern "C"
