/*
 * Keeps ordered pairs of strings in two parallel arrays, converts them to and from line-based
 * text, and builds image descriptions on top of that. Slot i of one array belongs to slot i of the
 * other. Entries are changed through NameValueListSet, which searches by name first, so a name
 * occurs once and keeps its index. The NIST builders work in layers: the base function writes the
 * common entries, then the WSQ or JPEGL function adds its own and writes the entry count last,
 * because every appended entry changes it.
 */
#include "KNameValueList.hpp"

#include <cstdio>
#include <cstring>

#include "internal/KHeap.hpp"

namespace Vantor::Internal {

namespace {

// Copies exactly length bytes and adds the terminator, so text need not be terminated itself. Null
// means the allocation failed.
char *CopyText(const char *text, size_t length) {
    char *copy = static_cast<char *>(KHeapAlloc(length + 1));
    if (!copy) return nullptr;
    std::memcpy(copy, text, length);
    copy[length] = '\0';
    return copy;
}

char *CopyText(const char *text) { return CopyText(text, std::strlen(text)); }

// Linear, case-sensitive search over the used slots only; slots from Count on may hold null names
// and must not reach strcmp. Index 0 is a valid hit, so callers test the sign.
int32_t FindName(const NameValueList *list, const char *name) {
    for (int32_t i = 0; i < list->Count; ++i)
        if (std::strcmp(list->Names[i], name) == 0) return i;
    return -1;
}

// Newline does not count: NameValueListFromText needs that to stop at the end of an entry without
// value instead of running into the next line.
bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// Sets name to the decimal form of value.
int SetNumber(NameValueList *list, const char *name, long value) {
    // Enough for a 64-bit long: sign, 19 digits and terminator take 21 characters.
    char text[32];
    std::snprintf(text, sizeof text, "%ld", value);
    return NameValueListSet(name, text, list);
}

// Resizes both arrays of a list in place, keeping its entries: -2 names, -3
// values (a names array already resized stays so; the capacity is unchanged).
int ResizeArrays(NameValueList *list, int32_t newCapacity) {
    // Cutting below Count would lose the only pointers to the strings of the dropped entries, so
    // it is refused before anything changes.
    if (newCapacity < list->Count) return -2;
    const size_t slots = newCapacity > 0 ? static_cast<size_t>(newCapacity) : 1;
    auto **names = static_cast<char **>(KHeapReAlloc(list->Names, slots * sizeof(char *)));
    if (!names) return -2;
    // Stored at once, because the old block may be gone after a successful resize, even if the
    // values step below fails.
    list->Names = names;
    auto **values = static_cast<char **>(KHeapReAlloc(list->Values, slots * sizeof(char *)));
    if (!values) return -3;
    list->Values = values;
    for (int32_t i = list->Count; i < newCapacity; ++i) {
        list->Names[i] = nullptr;
        list->Values[i] = nullptr;
    }
    list->Capacity = newCapacity;
    return 0;
}

}  // namespace

// A negative capacity counts as 0, and 0 still allocates one slot. *list is written only at the
// end, so the caller's pointer is unchanged on failure.
int NameValueListCreate(NameValueList **list, int32_t capacity) {
    if (capacity < 0) capacity = 0;
    auto *created = static_cast<NameValueList *>(KHeapAlloc(sizeof(NameValueList)));
    if (!created) return -2;
    const size_t slots = capacity > 0 ? static_cast<size_t>(capacity) : 1;
    created->Names = static_cast<char **>(KHeapCAlloc(slots, sizeof(char *)));
    if (!created->Names) {
        KHeapFree(created);
        return -3;
    }
    created->Values = static_cast<char **>(KHeapCAlloc(slots, sizeof(char *)));
    if (!created->Values) {
        KHeapFree(created->Names);
        KHeapFree(created);
        return -4;
    }
    created->Capacity = capacity;
    created->Count = 0;
    *list = created;
    return 0;
}

int NameValueListGrow(NameValueList **list, int32_t newCapacity) {
    if (!*list || (*list)->Capacity == 0) {
        // A list of capacity 0 has no entries to carry over, so it is replaced. The new one is
        // made first, so a failure leaves *list as it was. Other pointers to the old record become
        // invalid here, while the resize below keeps its address.
        NameValueList *created = nullptr;
        if (int r = NameValueListCreate(&created, newCapacity); r != 0) return r;
        NameValueListFree(*list);
        *list = created;
        return 0;
    }
    return ResizeArrays(*list, newCapacity);
}

int NameValueListSet(const char *name, const char *value, NameValueList *list) {
    const int32_t found = FindName(list, name);
    if (found >= 0) {
        // The copy is made before the old value is freed, so a failed allocation keeps the old
        // value, and value may even point at the stored string.
        char *copy = nullptr;
        if (value && !(copy = CopyText(value))) return -2;
        KHeapFree(list->Values[found]);
        list->Values[found] = copy;
        return 0;
    }
    if (list->Count >= list->Capacity) {
        // Capacity 6 grows to 16, 100 to 110 and 200 to 220. The codes of ResizeArrays pass
        // through, so -2 and -3 can also mean a failed resize.
        const int32_t step = list->Capacity / 10 > 10 ? list->Capacity / 10 : 10;
        if (int r = ResizeArrays(list, list->Capacity + step); r != 0) return r;
    }
    char *nameCopy = CopyText(name);
    if (!nameCopy) return -3;
    char *valueCopy = nullptr;
    if (value && !(valueCopy = CopyText(value))) {
        KHeapFree(nameCopy);
        return -4;
    }
    // Nothing can fail from here. Count rises last because the search and NameValueListFree rely
    // on every slot below it being filled.
    list->Names[list->Count] = nameCopy;
    list->Values[list->Count] = valueCopy;
    ++list->Count;
    return 0;
}

int NameValueListLookup(char **value, const char *name, const NameValueList *list) {
    const int32_t found = FindName(list, name);
    if (found < 0) return 0;
    char *copy = nullptr;
    // An entry without value gives 1 and null, a failed copy -2 with *value untouched, so only the
    // result code tells them apart.
    if (list->Values[found] && !(copy = CopyText(list->Values[found]))) return -2;
    *value = copy;
    return 1;
}

// Searches and copies like NameValueListLookup, but treats absence as an error; -2 means absent
// here and a failed copy there.
int NameValueListExtract(char **value, const char *name, const NameValueList *list) {
    const int32_t found = FindName(list, name);
    if (found < 0) return -2;
    char *copy = nullptr;
    if (list->Values[found] && !(copy = CopyText(list->Values[found]))) return -3;
    *value = copy;
    return 0;
}

void NameValueListFree(NameValueList *list) {
    if (!list) return;
    for (int32_t i = 0; i < list->Count; ++i) {
        KHeapFree(list->Names[i]);
        KHeapFree(list->Values[i]);
    }
    KHeapFree(list->Names);
    KHeapFree(list->Values);
    KHeapFree(list);
}

int NameValueListToText(char **text, const NameValueList *list) {
    // Measures first, then writes the same pieces in the same order; change both loops together or
    // the buffer no longer fits. The initial 1 is the terminator. Example: A with value 1 and B
    // without value need 1 + 3 + 3 = 7 bytes.
    size_t size = 1;
    for (int32_t i = 0; i < list->Count; ++i) {
        size += std::strlen(list->Names[i]) + 1;
        if (list->Values[i]) size += std::strlen(list->Values[i]);
        if (i > 0) ++size;
    }
    char *result = static_cast<char *>(KHeapAlloc(size));
    if (!result) return -2;
    char *out = result;
    for (int32_t i = 0; i < list->Count; ++i) {
        if (i > 0) *out++ = '\n';
        const size_t nameLength = std::strlen(list->Names[i]);
        std::memcpy(out, list->Names[i], nameLength);
        out += nameLength;
        *out++ = ' ';
        if (list->Values[i]) {
            const size_t valueLength = std::strlen(list->Values[i]);
            std::memcpy(out, list->Values[i], valueLength);
            out += valueLength;
        }
    }
    *out = '\0';
    *text = result;
    return 0;
}

int NameValueListFromText(NameValueList **list, const char *text) {
    NameValueList *parsed = nullptr;
    // 100 is only a starting size, as NameValueListSet grows the list. Empty text skips the loop
    // and gives an empty list.
    if (int r = NameValueListCreate(&parsed, 100); r != 0) return r;
    char name[kNameValueMaxLength + 1];
    char value[kNameValueMaxLength + 1];
    const char *p = text;
    while (*p) {
        size_t nameLength = 0;
        // Characters past the limit are still consumed, so the rest of a long name does not spill
        // into the value.
        for (; *p && !IsBlank(*p); ++p)
            if (nameLength < kNameValueMaxLength) name[nameLength++] = *p;
        name[nameLength] = '\0';
        while (IsBlank(*p)) ++p;
        size_t valueLength = 0;
        for (; *p && *p != '\n'; ++p)
            if (valueLength < kNameValueMaxLength) value[valueLength++] = *p;
        value[valueLength] = '\0';
        while (IsBlank(*p) || *p == '\n') ++p;
        // Happens only when the text begins with a blank or tab: the skip above leaves p on the
        // next name or on the terminator.
        if (nameLength == 0) {
            NameValueListFree(parsed);
            return -2;
        }
        // A name that occurs twice keeps its first place and takes the later value.
        if (int r = NameValueListSet(name, valueLength ? value : nullptr, parsed); r != 0) {
            NameValueListFree(parsed);
            return r;
        }
    }
    *list = parsed;
    return 0;
}

int NistCommentBase(NameValueList **comment, int32_t width, int32_t height, int32_t depth, int32_t ppi,
                    int32_t lossy) {
    NameValueList *list = *comment;
    const bool created = list == nullptr;
    // *comment is not assigned before success, so a null from the caller stays null after the list
    // is freed.
    auto fail = [&](int code) {
        if (created) NameValueListFree(list);
        return code;
    };
    if (created) {
        // Six slots hold exactly a new base comment. NIST_COM is set first, still without value,
        // to claim the first place.
        if (int r = NameValueListCreate(&list, 6); r != 0) return r;
        if (int r = NameValueListSet("NIST_COM", nullptr, list); r != 0) return fail(r);
    }
    if (int r = SetNumber(list, "PIX_WIDTH", width); r != 0) return fail(r);
    if (int r = SetNumber(list, "PIX_HEIGHT", height); r != 0) return fail(r);
    if (int r = SetNumber(list, "PIX_DEPTH", depth); r != 0) return fail(r);
    if (int r = SetNumber(list, "PPI", ppi); r != 0) return fail(r);
    char *previous = nullptr;
    const int present = NameValueListLookup(&previous, "LOSSY", list);
    if (present < 0) return fail(present);
    // A recorded loss outlasts a later lossless step: "1" with lossy 0 stays "1", while "0" with
    // lossy 1 becomes "1". An entry without value is also kept when lossy is 0.
    const bool keep = present == 1 && lossy == 0 && !(previous && std::strcmp(previous, "0") == 0);
    KHeapFree(previous);
    if (!keep)
        if (int r = SetNumber(list, "LOSSY", lossy); r != 0) return fail(r);
    if (int r = SetNumber(list, "NIST_COM", list->Count); r != 0) return fail(r);
    *comment = list;
    return 0;
}

int NistCommentForWsq(NameValueList **comment, int32_t width, int32_t height, int32_t depth, int32_t ppi,
                      int32_t lossy, float bitRate) {
    // Must be read before NistCommentBase, which fills in *comment and so hides who made the list.
    const bool created = *comment == nullptr;
    if (int r = NistCommentBase(comment, width, height, depth, ppi, lossy); r != 0) return r;
    NameValueList *list = *comment;
    char rate[64];
    // %f writes six decimals: 0.75 becomes "0.750000".
    std::snprintf(rate, sizeof rate, "%f", static_cast<double>(bitRate));
    int r = NameValueListSet("COLORSPACE", "GRAY", list);
    if (r == 0) r = NameValueListSet("COMPRESSION", "WSQ", list);
    if (r == 0) r = NameValueListSet("WSQ_BITRATE", rate, list);
    // Counts again after the additions: a new comment goes from 6 to 9 entries.
    if (r == 0) r = SetNumber(list, "NIST_COM", list->Count);
    if (r != 0 && created) {
        NameValueListFree(list);
        *comment = nullptr;
    }
    return r;
}

int NistCommentForJpegl(NameValueList **comment, int32_t width, int32_t height, int32_t depth, int32_t ppi,
                        int32_t lossy, int32_t componentCount, const int32_t *horizontalFactors,
                        const int32_t *verticalFactors, int32_t interleave, int32_t predictor) {
    const bool created = *comment == nullptr;
    if (int r = NistCommentBase(comment, width, height, depth, ppi, lossy); r != 0) return r;
    NameValueList *list = *comment;
    int r = 0;
    // The factor arrays are read only in the other branch, so they are not touched for a single
    // component.
    if (componentCount == 1) {
        r = NameValueListSet("COLORSPACE", "GRAY", list);
    } else {
        r = SetNumber(list, "NUM_COMPONENTS", componentCount);
        if (r == 0) {
            // At most 4 components of two numbers of at most 11 characters.
            char factors[128] = "";
            // Factors 2,2 and 1,1 give "2,2:1,1". The longest text is 4 * 23 + 3 = 95 characters,
            // so nothing is cut and used stays inside the buffer.
            size_t used = 0;
            for (int32_t i = 0; i < componentCount && i < 4; ++i)
                used += static_cast<size_t>(std::snprintf(factors + used, sizeof factors - used,
                                                          i == 0 ? "%d,%d" : ":%d,%d",
                                                          static_cast<int>(horizontalFactors[i]),
                                                          static_cast<int>(verticalFactors[i])));
            r = NameValueListSet("HV_FACTORS", factors, list);
        }
        if (r == 0) r = SetNumber(list, "INTERLEAVE", interleave);
    }
    if (r == 0) r = NameValueListSet("COMPRESSION", "JPEGL", list);
    if (r == 0) r = SetNumber(list, "JPEGL_PREDICT", predictor);
    // A new comment ends with 9 entries for one component and 11 otherwise.
    if (r == 0) r = SetNumber(list, "NIST_COM", list->Count);
    if (r != 0 && created) {
        NameValueListFree(list);
        *comment = nullptr;
    }
    return r;
}

}  // namespace Vantor::Internal
