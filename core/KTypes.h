/* Basic types, handles and export conventions shared by every library. */
#ifndef K_TYPES_H
#define K_TYPES_H

#include <stddef.h>
#include <stdint.h>
#include <wchar.h>

#ifdef __cplusplus
#define K_EXTERN_C_BEGIN extern "C" {
#define K_EXTERN_C_END }
#else
#define K_EXTERN_C_BEGIN
#define K_EXTERN_C_END
#endif

#define K_API __attribute__((visibility("default")))

typedef int8_t KInt8;
typedef uint8_t KUInt8;
typedef uint8_t KByte;
typedef int8_t KSByte;
typedef int16_t KInt16;
typedef uint16_t KUInt16;
typedef int32_t KInt32;
typedef uint32_t KUInt32;
typedef int64_t KInt64;
typedef uint64_t KUInt64;
typedef float KSingle;
typedef double KDouble;

/* 32-bit boolean: 0 false, 1 true. */
typedef int32_t KBool;
#define KTrue 1
#define KFalse 0

/* Signed result of every library function: >= 0 success, < 0 a KErrorCode. */
typedef int32_t KResult;

/* Sizes, lengths and counts of memory blocks are unsigned 32-bit. */
typedef uint32_t KSizeType;

/* Wide characters are 32-bit code points; narrow text is UTF-8 (or locale). */
typedef wchar_t KWChar;
typedef char KAChar;

#define K_SUCCEEDED(result) ((result) >= 0)
#define K_FAILED(result) ((result) < 0)

struct KType_;
struct KObjectHeader_;

/* Handle of a type record (compared by address) and of any library object. */
typedef const struct KType_ *HKType;
typedef struct KObjectHeader_ *HKObject;

#ifdef __cplusplus
static_assert(sizeof(wchar_t) == 4, "wide characters must be 32-bit");
static_assert(sizeof(void *) == 8, "this build targets 64-bit platforms");
#endif

#endif
