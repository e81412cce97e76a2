/* Objects and type records.
 *
 * Every library object is one memory block that starts with a two-word header
 * (type record, owner) and is described by a static constant KType. Handles
 * are plain pointers to the header; type handles compare by address.
 * Ownership: an object put into a container has the container as owner and is
 * freed by it; KObjectFree of an owned or static (self-owned) object does
 * nothing.
 */
#ifndef K_OBJECT_H
#define K_OBJECT_H

#include "KTypes.h"

K_EXTERN_C_BEGIN

struct KParameterBlock_;

typedef HKType (*KTypeGetterProc)(void);
typedef void (*KDisposeProc)(HKObject hObject);

typedef struct KTypePart_ {
    KInt32 Id;          /* low 16 bits: the part number */
    const KWChar *Name;
} KTypePart;

/* The static record of an object type; fields in this order. */
typedef struct KType_ {
    const KWChar *Name;
    KTypeGetterProc BaseTypeGetter;     /* null for KObject */
    KBool IsAbstract;
    KUInt32 InstanceSize;               /* bytes, header included */
    KInt32 ParameterDataOffset;         /* 0 in every type of the system */
    KDisposeProc Dispose;               /* null: objects never freed one by one */
    KInt32 PartCount;
    const KTypePart *Parts;
    const struct KParameterBlock_ *ParameterBlock;
    const void *Extension;              /* type-specific, read by the owning library */
} KType;

/* The header every object begins with. */
typedef struct KObjectHeader_ {
    HKType Type;
    HKObject Owner;   /* null: none; the object itself: static */
} KObjectHeader;

K_API HKType KObjectTypeOf(void);

K_API KResult KObjectCreate(HKType pType, HKObject *ppObject);
K_API void KObjectFree(HKObject hObject);
K_API void KObjectFreeBlock(HKObject hObject);
/* Unchecked type walk; hObject must not be null. Returns 1 or 0. */
K_API KBool KObjectHasType(HKType hType, HKObject hObject);
K_API KResult KTypeIsInstance(HKType hType, HKObject hObject, KBool *pValue);
K_API KResult KObjectGetOwner(HKObject hObject, HKObject *pValue);
K_API KResult KObjectGetType(HKObject hObject, HKType *pValue);
K_API KResult KTypeGetBaseType(HKType hType, HKType *pValue);
K_API KResult KTypeIsAbstract(HKType hType, KBool *pValue);
K_API KResult KTypeHasParameters(HKType hType, KBool *pValue);
K_API KResult KTypeIsAssignableFrom(HKType hType, HKType hOtherType, KBool *pValue);
K_API KResult KTypeIsSubclassOf(HKType hType, HKType hOtherType, KBool *pValue);
K_API KInt32 KTypeGetNameW(HKType hType, KWChar *szValue);
K_API KInt32 KTypeGetNameA(HKType hType, char *szValue);

K_EXTERN_C_END

#endif
