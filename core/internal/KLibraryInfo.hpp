// Filling a library-information record, shared by every library's info
// getters: clear the previous error, copy each text in field order, then the
// version numbers.
#ifndef K_INTERNAL_LIBRARY_INFO_HPP
#define K_INTERNAL_LIBRARY_INFO_HPP
#ifndef K_LIBRARY_INTERNALS
#error "Core internal headers serve the libraries and their tests, not public users"
#endif

#include "../KCore.h"
#include "../KString.h"
#include "KCheck.hpp"

namespace Vantor::Internal {

// Holds a library's texts and version numbers as wide constants, from which the template below
// fills either the wide or the narrow public record. The character type of the record's fields
// picks the copy overload at compile time: a plain copy for wide fields, a UTF-8 conversion for
// narrow ones. Both overloads measure first and write second, so a text that does not fit leaves
// its field untouched.
struct KLibraryInfoSource {
    const wchar_t *Title;
    const wchar_t *Product;
    const wchar_t *Company;
    const wchar_t *Copyright;
    KInt32 Version[4];
};

// Copies `text` into `field` of `capacity` characters, terminator included.
// Inline: every library uses it, and Core exports only its public functions.
inline KResult KCopyInfoText(const wchar_t *text, KWChar *field, size_t capacity) {
    KInt32 length = KStringCopyW(text, nullptr);
    if (length < 0) return length;
    // The measured length leaves out the terminator, so equality is already too long: 64
    // characters need a field of 65.
    if (static_cast<size_t>(length) >= capacity) return KSetError(KE_Overflow);
    return KStringCopyW(text, field);
}

inline KResult KCopyInfoText(const wchar_t *text, char *field, size_t capacity) {
    KInt32 length = KWStringToUtf8String(text, nullptr);
    if (length < 0) return length;
    // Capacity counts UTF-8 bytes here, not characters: ten letters of which two take two bytes
    // measure 12 and need a field of 13.
    if (static_cast<size_t>(length) >= capacity) return KSetError(KE_Overflow);
    return KWStringToUtf8String(text, field);
}

template <typename Info>
KResult KFillLibraryInfo(const KLibraryInfoSource &source, Info *pInfo) {
    KErrorClear();
    if (!pInfo) return KSetArgNull(L"pInfo");
    const wchar_t *texts[] = {source.Title, source.Product, source.Company, source.Copyright};
    struct Field {
        // Becomes KWChar * or char * with the record type, which is what selects the KCopyInfoText
        // overload in the loop.
        decltype(&pInfo->Title[0]) Data;
        size_t Capacity;
    } fields[] = {{pInfo->Title, sizeof pInfo->Title / sizeof pInfo->Title[0]},
                  {pInfo->Product, sizeof pInfo->Product / sizeof pInfo->Product[0]},
                  {pInfo->Company, sizeof pInfo->Company / sizeof pInfo->Company[0]},
                  {pInfo->Copyright, sizeof pInfo->Copyright / sizeof pInfo->Copyright[0]}};
    // The first failure ends the call: texts already copied stay in the record, and the version
    // numbers are not written.
    for (int i = 0; i < 4; ++i)
        if (KResult result = KCopyInfoText(texts[i], fields[i].Data, fields[i].Capacity); result < 0) return result;
    pInfo->VersionMajor = source.Version[0];
    pInfo->VersionMinor = source.Version[1];
    pInfo->VersionBuild = source.Version[2];
    pInfo->VersionRevision = source.Version[3];
    return 0;
}

inline KResult KFillLibraryInfoW(const KLibraryInfoSource &source, KLibraryInfoW_ *pInfo) {
    return KFillLibraryInfo(source, pInfo);
}
inline KResult KFillLibraryInfoA(const KLibraryInfoSource &source, KLibraryInfoA *pInfo) {
    return KFillLibraryInfo(source, pInfo);
}

}  // namespace Vantor::Internal

#endif
