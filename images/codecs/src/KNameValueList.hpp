// Lists of (name, value) text pairs and the NIST comment built from them.
//
// A NIST comment is a list whose first entry is "NIST_COM" with the decimal
// number of entries as its value; the lossless JPEG and WSQ encoders embed its
// text form in their output and the WSQ decoder takes the resolution from it.
// Text form: "name value" per entry, entries joined by single newlines, no
// newline after the last one; an entry without value gives "name ".
//
// Working memory comes from the platform allocator (KHeap.hpp); strings
// handed out belong to the caller, who frees them with KHeapFree. Nothing here
// touches the error record: results are 0 (or the count named) or one of the
// small negative codes given with each function.
#ifndef K_CODECS_NAME_VALUE_LIST_HPP
#define K_CODECS_NAME_VALUE_LIST_HPP

#include <cstdint>

namespace Vantor::Internal {

struct NameValueList {
    int32_t Capacity;  // slots in each array
    int32_t Count;     // entries in use: slots 0 .. Count - 1
    char **Names;      // the list's own copies
    char **Values;     // the list's own copies; null: an entry without value
};

// Longest name or value that NameValueListFromText keeps; longer ones are cut.
constexpr int32_t kNameValueMaxLength = 511;

// A new list with both arrays zeroed. -2 record, -3 names, -4 values (nothing
// stays allocated on failure).
int NameValueListCreate(NameValueList **list, int32_t capacity);
// Creates the list when it is null or has capacity 0; otherwise resizes both
// arrays keeping the entries (-2 names, -3 values).
int NameValueListGrow(NameValueList **list, int32_t newCapacity);
// Sets an entry: an existing name keeps its place and gets the new value
// (failure -2); a new name is appended, growing the list by max(10,
// capacity / 10) when full (-3 name copy, -4 value copy).
int NameValueListSet(const char *name, const char *value, NameValueList *list);
// 1 and a new copy of the value (null for none) when the name is present; 0
// (out-argument untouched) when absent; -2 when the copy fails.
int NameValueListLookup(char **value, const char *name, const NameValueList *list);
// 0 and a new copy of the value when present; -2 when absent; -3 when the
// copy fails.
int NameValueListExtract(char **value, const char *name, const NameValueList *list);
// Frees every string, both arrays and the record; null does nothing.
void NameValueListFree(NameValueList *list);
// The text form in a new zero-terminated string; -2 when it cannot be made.
int NameValueListToText(char **text, const NameValueList *list);
// Parses a text form: a name runs to the first blank, tab or end of text (a
// newline does not end it), a value to the first newline. An empty name gives
// -2 and nothing allocated; names and values longer than 511 characters are
// cut to 511. An empty value makes an entry without value.
int NameValueListFromText(NameValueList **list, const char *text);

// The NIST comment builders. *comment may be null (a new comment is made and,
// on failure, freed and set back to null) or a list to complete in place (on
// failure it keeps the entries set so far).
int NistCommentBase(NameValueList **comment, int32_t width, int32_t height, int32_t depth, int32_t ppi,
                    int32_t lossy);
int NistCommentForWsq(NameValueList **comment, int32_t width, int32_t height, int32_t depth, int32_t ppi,
                      int32_t lossy, float bitRate);
int NistCommentForJpegl(NameValueList **comment, int32_t width, int32_t height, int32_t depth, int32_t ppi,
                        int32_t lossy, int32_t componentCount, const int32_t *horizontalFactors,
                        const int32_t *verticalFactors, int32_t interleave, int32_t predictor);

}  // namespace Vantor::Internal

#endif
