// The finger scanners that both the finger extractor and the finger matcher
// offer as their Mode, with the factor (in 1/1000) by which a finger
// matcher's K is scaled for each. One table for both libraries, kept below
// them, so that a corrected row reaches extraction and matching alike.
// Constant data only: nothing here is linked, each library compiles its copy.
#ifndef K_INTERNAL_FINGER_SCANNERS_HPP
#define K_INTERNAL_FINGER_SCANNERS_HPP
#ifndef K_LIBRARY_INTERNALS
#error "Core internal headers serve the libraries and their tests, not public users"
#endif

#include <cstddef>

#include "KParameterTable.hpp"

namespace Vantor::Internal {

// A Mode value with its name, as the Mode rows list their standard values
// (KParameterStandardValuesOf<kFingerScanners>), and its scanner factor.
struct KFingerScanner {
    KUInt32 Value;
    const KWChar *Name;
    KInt32 Factor;
};

// In the order of the Mode rows' standard values; General first.
inline constexpr KFingerScanner kFingerScanners[] = {
    {0, L"General", 200},
    {100, L"DigitalPersona U.are.U", 200},
    {200, L"BiometriKa FX2000", 200},
    {201, L"BiometriKa FX3000", 250},
    {300, L"Keytronic SecureDesktop", 175},
    {400, L"Identix TouchView", 200},
    {401, L"Identix DFR2090", 200},
    {500, L"PreciseBiometrics 100CS", 150},
    {600, L"Upek TouchChip", 200},
    {700, L"IdenticatorTechnology DF90", 200},
    {800, L"Authentec AF-S2", 150},
    {810, L"Authentec AES4000", 150},
    {811, L"Authentec AES2501B", 150},
    {900, L"Atmel FingerChip", 200},
    {1000, L"BMF BLP100", 175},
    {1100, L"Secugen Hamster", 200},
    {1200, L"Ethentica", 150},
    {1300, L"CrossMatch Verifier 300", 225},
    {1400, L"Nitgen Fingkey Hamster", 175},
    {1500, L"Testech Bio-i", 175},
    {1600, L"Digent Izzix", 175},
    {1700, L"Startek FM200", 150},
    {1800, L"Fujitsu MBF200", 150},
    {1900, L"Futronic FS80", 225},
    {2000, L"LighTuning LTT-C500", 150},
    {2100, L"Tacoma CMOS", 150},
};

// The factor of the last scanner with the mode's value (the Mode rows accept
// only listed values; General's factor otherwise).
constexpr KInt32 KFingerScannerFactor(KUInt32 mode) {
    KInt32 factor = kFingerScanners[0].Factor;
    for (const KFingerScanner &scanner : kFingerScanners)
        if (scanner.Value == mode) factor = scanner.Factor;
    return factor;
}

}  // namespace Vantor::Internal

#endif
