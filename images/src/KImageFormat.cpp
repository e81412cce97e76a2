// The KImageFormat type, the registry of the seven formats, the BMP and TIFF
// records, format queries, selection by file name and path extensions.
#include "KImageFormatInternal.hpp"

#include "KBmp.h"
#include "KMemory.h"
#include "KString.h"
#include "KTiff.h"

#include <cstdint>

using namespace Vantor::Internal;

namespace Vantor::Internal {

namespace {

// The registry, in its fixed order; the type record's extension.
KImageFormat *const kRegistry[K_IMAGE_FORMAT_COUNT] = {
    &g_bmpFormat, &g_tiffFormat, &g_jpegFormat, &g_pngFormat, &g_wsqFormat, &g_iheadFormat, &g_jpeg2000Format,
};

}  // namespace

// The last entry puts the registry table into the type record; RegistryAt reads it back from
// there, so table and type are reached through one object.
const KType g_imageFormatType = {
    L"KImageFormat", KObjectTypeOf, KFalse, sizeof(KImageFormat), 0, nullptr, 0, nullptr, nullptr, kRegistry,
};

// Saving is offered for one image at a time: the last entry is null, so
// KImageFormatCanWriteMultiple answers 0 while KImageFormatCanWrite answers 1.
KImageFormat g_bmpFormat = {
    K_IMAGE_FORMAT_HEADER(g_bmpFormat),
    L"BMP",
    L"bmp",
    L"*.bmp;*.dib",
    nullptr,
    nullptr,
    KBmpFormatLoadImage,
    KBmpFormatCanSaveImage,
    KBmpFormatSaveImage,
    nullptr,
};

// With no save function in the record, KImageFormatCanWrite answers 0 and SelectForName passes
// over TIFF whenever the write flag is given, even for a name ending in ".tif".
KImageFormat g_tiffFormat = {
    K_IMAGE_FORMAT_HEADER(g_tiffFormat),
    L"TIFF",
    L"tif",
    L"*.tif;*.tiff",
    KTiffFormatOpen,
    KTiffFormatClose,
    KTiffFormatLoadImage,
    nullptr,
    nullptr,
    nullptr,
};

}  // namespace Vantor::Internal

namespace {

// The index is not checked here; callers keep it below K_IMAGE_FORMAT_COUNT. The cast must repeat
// the element type of the registry table, because the type record holds it untyped.
const KImageFormat *RegistryAt(KUInt32 index) {
    auto table = static_cast<KImageFormat *const *>(g_imageFormatType.Extension);
    return table[index];
}

// A non-zero result is the failure to return. The argument name reported is fixed, so this suits
// only functions whose parameter is called hImageFormat.
KResult CheckFormat(HKImageFormat hImageFormat) {
    return KCheckHandle(hImageFormat, &g_imageFormatType, L"hImageFormat");
}

// Shared body of the yes/no queries: the handle is checked before the predicate touches the
// record, and *pValue is written only on success, as exactly 1 or 0.
KResult QueryFlag(HKImageFormat hImageFormat, KBool *pValue, bool (*predicate)(const KImageFormat &)) {
    KErrorClear();
    if (KResult r = CheckFormat(hImageFormat)) return r;
    if (!pValue) return KSetArgNull(L"pValue");
    *pValue = predicate(*KImageFormatCast(hImageFormat)) ? 1 : 0;
    return 0;
}

// The member pointer chooses which text of the record is copied, so one body serves name,
// extension and filter. A result that is not negative goes back just as KStringCopyW gave it.
KInt32 CopyTextW(HKImageFormat hImageFormat, KWChar *szValue, const KWChar *KImageFormat::*field) {
    KErrorClear();
    if (KResult r = CheckFormat(hImageFormat)) return r;
    return KFormatPass(KStringCopyW(KImageFormatCast(hImageFormat)->*field, szValue));
}

// Narrow counterpart of CopyTextW: the record keeps only wide text, which is converted to UTF-8 on
// each call.
KInt32 CopyTextA(HKImageFormat hImageFormat, char *szValue, const KWChar *KImageFormat::*field) {
    KErrorClear();
    if (KResult r = CheckFormat(hImageFormat)) return r;
    return KFormatPass(KWStringToUtf8String(KImageFormatCast(hImageFormat)->*field, szValue));
}

// A character of a name as a code to compare: a wide character as it is, a
// byte of a narrow name (the file system's bytes, in whatever encoding) as
// its unsigned value, so that no byte outside ASCII can equal an ASCII one.
KWChar CodeOf(KWChar c) { return c; }
KWChar CodeOf(char c) { return static_cast<KWChar>(static_cast<unsigned char>(c)); }

// Upper case for ASCII letters only: the filters' extensions are ASCII, and a
// locale's own mapping (a dotted capital I for "i") must not decide whether
// "scan.TIF" is a TIFF file.
KWChar Upper(KWChar c) { return c >= L'a' && c <= L'z' ? static_cast<KWChar>(c - L'a' + L'A') : c; }

// Whether one filter pattern ("*<suffix>", without its ";") matches the end
// of the name.
template <typename Char>
bool PatternMatches(const KWChar *pattern, KInt32 patternLength, const Char *name, KInt32 nameLength) {
    // An empty piece, as between two adjacent semicolons, matches nothing, and neither does a
    // piece that doesn't start with a star.
    if (patternLength == 0 || pattern[0] != L'*') return false;
    const KInt32 suffixLength = patternLength - 1;
    // Keeps name[nameLength - i] below from reaching in front of the name. A name equal to the
    // suffix still passes, so ".tif" alone matches "*.tif".
    if (suffixLength > nameLength) return false;
    const KWChar *suffix = pattern + 1;
    for (KInt32 i = 0; i < suffixLength; ++i) {
        // Only the leading star is a wildcard. A further one makes the pattern match nothing,
        // rather than being compared as a literal character.
        if (suffix[i] == L'?' || suffix[i] == L'*') return false;
    }
    // Compares backwards from both ends. For "*.tif" and "scan.TIF" the suffix length is 4 and the
    // name length 8: suffix[3] meets name[7], and at i = 4 the dot suffix[0] meets name[4].
    for (KInt32 i = 1; i <= suffixLength; ++i) {
        if (Upper(suffix[suffixLength - i]) != Upper(CodeOf(name[nameLength - i]))) return false;
    }
    return true;
}

// Tries the pieces of a filter such as "*.bmp;*.dib" in turn until one matches. The filter must
// not be null.
template <typename Char>
bool FilterMatches(const KWChar *filter, const Char *name, KInt32 nameLength) {
    const KWChar *start = filter;
    for (const KWChar *p = filter;; ++p) {
        // The terminating zero closes a piece just as a semicolon does, so the last piece is
        // tested before the loop gives up.
        if (*p == L';' || *p == 0) {
            if (PatternMatches(start, static_cast<KInt32>(p - start), name, nameLength)) return true;
            if (*p == 0) return false;
            start = p + 1;
        }
    }
}

// Overloads on the character type, so that SelectForName can measure either kind of name with one
// call.
KResult NameLength(const KWChar *name, KInt32 *pLength) { return KStringGetLengthW(name, pLength); }
KResult NameLength(const char *name, KInt32 *pLength) { return KStringGetLengthA(name, pLength); }

// A narrow name is matched on its bytes as they are, whatever the locale and
// whether or not they are UTF-8: the file system knows names as bytes.
template <typename Char>
KResult SelectForName(const Char *szFileName, KUInt32 flags, HKImageFormat *pValue) {
    if (!szFileName || !pValue) return KSetError(KE_ArgumentNull);
    // At least one of the two low bits must be set and no other: 1, 2 and 3 pass, 0 and 4 are
    // refused.
    if ((flags & 3u) == 0 || (flags & ~3u) != 0) return KSetError(KE_Argument);
    *pValue = nullptr;
    KInt32 nameLength = 0;
    if (KResult r = NameLength(szFileName, &nameLength); r < 0) return KFormatPass(r);
    // The first match in registry order wins, so the order of the table decides if two filters
    // share an extension. With both flags set, a format must be able to load and to save.
    for (KUInt32 i = 0; i < K_IMAGE_FORMAT_COUNT; ++i) {
        const KImageFormat *format = RegistryAt(i);
        if ((flags & K_IMAGE_FORMAT_SELECT_READ) && !format->Load) continue;
        if ((flags & K_IMAGE_FORMAT_SELECT_WRITE) && !format->Save && !format->SaveSeveral) continue;
        if (FilterMatches(format->FileFilter, szFileName, nameLength)) {
            *pValue = KImageFormatHandle(const_cast<KImageFormat *>(format));
            return 0;
        }
    }
    // No match is not an error: the result is 0 and the handle stays null, so callers must test
    // the handle too.
    return 0;
}

// The colon counts as well, so that the search for an extension stops at a drive prefix such as
// "C:".
bool IsSeparator(KWChar c) { return c == L'/' || c == L'\\' || c == L':'; }

}  // namespace

extern "C" {

HKType KImageFormatTypeOf(void) { return &g_imageFormatType; }

// Hands out the static record itself, so repeated calls give the same handle.
KResult KImageFormatGetBmp(HKImageFormat *pValue) { return KImageFormatGetRecord(g_bmpFormat, pValue); }
KResult KImageFormatGetTiff(HKImageFormat *pValue) { return KImageFormatGetRecord(g_tiffFormat, pValue); }

KResult KImageFormatGetCount(KInt32 *pValue) {
    if (!pValue) return KSetError(KE_ArgumentNull);
    *pValue = K_IMAGE_FORMAT_COUNT;
    return 0;
}

// Valid indexes run from 0 to the count less one. The index is tested before the pointer, so a
// call wrong in both reports the range error.
KResult KImageFormatGet(KUInt32 index, HKImageFormat *pValue) {
    if (index >= K_IMAGE_FORMAT_COUNT) return KSetError(KE_ArgumentOutOfRange);
    if (!pValue) return KSetError(KE_ArgumentNull);
    *pValue = KImageFormatHandle(const_cast<KImageFormat *>(RegistryAt(index)));
    return 0;
}

KResult KImageFormatCanRead(HKImageFormat hImageFormat, KBool *pValue) {
    return QueryFlag(hImageFormat, pValue, [](const KImageFormat &f) { return f.Load != nullptr; });
}

// Either save function is enough, the same test that SelectForName applies for the write flag.
KResult KImageFormatCanWrite(HKImageFormat hImageFormat, KBool *pValue) {
    return QueryFlag(hImageFormat, pValue,
                     [](const KImageFormat &f) { return f.Save != nullptr || f.SaveSeveral != nullptr; });
}

KResult KImageFormatCanWriteMultiple(HKImageFormat hImageFormat, KBool *pValue) {
    return QueryFlag(hImageFormat, pValue, [](const KImageFormat &f) { return f.SaveSeveral != nullptr; });
}

KInt32 KImageFormatGetNameW(HKImageFormat hImageFormat, KWChar *szValue) {
    return CopyTextW(hImageFormat, szValue, &KImageFormat::Name);
}
KInt32 KImageFormatGetNameA(HKImageFormat hImageFormat, char *szValue) {
    return CopyTextA(hImageFormat, szValue, &KImageFormat::Name);
}
KInt32 KImageFormatGetDefaultExtensionW(HKImageFormat hImageFormat, KWChar *szValue) {
    return CopyTextW(hImageFormat, szValue, &KImageFormat::DefaultExtension);
}
KInt32 KImageFormatGetDefaultExtensionA(HKImageFormat hImageFormat, char *szValue) {
    return CopyTextA(hImageFormat, szValue, &KImageFormat::DefaultExtension);
}
KInt32 KImageFormatGetFileFilterW(HKImageFormat hImageFormat, KWChar *szValue) {
    return CopyTextW(hImageFormat, szValue, &KImageFormat::FileFilter);
}
KInt32 KImageFormatGetFileFilterA(HKImageFormat hImageFormat, char *szValue) {
    return CopyTextA(hImageFormat, szValue, &KImageFormat::FileFilter);
}

KResult KImageFormatSelectForFileW(const KWChar *szFileName, KUInt32 flags, HKImageFormat *pValue) {
    KErrorClear();
    return SelectForName(szFileName, flags, pValue);
}

KResult KImageFormatSelectForFileA(const char *szFileName, KUInt32 flags, HKImageFormat *pValue) {
    KErrorClear();
    return SelectForName(szFileName, flags, pValue);
}

// Returns the text from the last dot on, dot included, as a new string: "a/b.tar.gz" gives ".gz".
// Without a dot in the last path component, the result is 0 and a null string.
KResult KPathGetExtensionW(const KWChar *szPath, KWChar **pSzExt) {
    KErrorClear();
    if (!pSzExt) return KSetArgNull(L"pSzExt");
    KInt32 length = 0;
    if (KResult r = KStringGetLengthW(szPath, &length); r < 0) return KFormatPass(r);
    *pSzExt = nullptr;
    // The index is signed so that an empty path, starting at -1, skips the loop.
    for (KInt32 i = length - 1; i >= 0; --i) {
        const KWChar c = szPath[i];
        // A separator met before any dot ends the search, so the dot in "dir.x/file" is not taken
        // for an extension.
        if (IsSeparator(c)) return 0;
        if (c == L'.') {
            // The copy goes to a local first, so *pSzExt stays null if duplicating fails.
            KWChar *extension = nullptr;
            KInt32 copied = KStringDuplicateW(szPath + i, &extension);
            if (copied < 0) return KFormatPass(copied);
            *pSzExt = extension;
            return 0;
        }
    }
    return 0;
}

// Takes a narrow path but still returns a wide string, converted from UTF-8; otherwise the rules
// of KPathGetExtensionW hold.
KResult KPathGetExtensionA(const char *szPath, KWChar **pSzExt) {
    KErrorClear();
    if (!pSzExt) return KSetArgNull(L"pSzExt");
    KInt32 length = 0;
    if (KResult r = KStringGetLengthA(szPath, &length); r < 0) return KFormatPass(r);
    *pSzExt = nullptr;
    for (KInt32 i = length - 1; i >= 0; --i) {
        const char c = szPath[i];
        // Comparing single bytes is enough for UTF-8, where every byte of a multi-byte character
        // is 0x80 or above and so can't look like a separator or a dot.
        if (c == '/' || c == '\\' || c == ':') return 0;
        if (c == '.') {
            KWChar *extension = nullptr;
            KInt32 converted = KUtf8StringToNewWString(szPath + i, &extension);
            if (converted < 0) return KFormatPass(converted);
            *pSzExt = extension;
            return 0;
        }
    }
    return 0;
}

}  // extern "C"
