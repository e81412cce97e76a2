/* Parameters of objects: typed, named settings arranged in a tree of groups.
 *
 * A type with parameters describes them once, in one constant table of
 * KParameterRow entries (id, type, name, place, range, standard values,
 * default). That table is the only description there is: the get and set
 * functions below, the reset to defaults and the C++ wrappers all read it.
 * Values live inside each object (or, for static rows, in the row's static
 * storage); the type record's parameter block (KObject.h) names the root row.
 *
 * A parameter is addressed by a 32-bit parameter word:
 *   bits  0..15  parameter id (0 = the root group)
 *   bits 16..23  index (only for codes kpcStandardValue, kpcStandardValueName
 *                and kpcChildId)
 *   bits 24..31  KParameterCode, the property asked for (kpcValue = the value)
 * built with K_PARAMETER_ID(code, index, id). Setting takes a word whose code
 * and index are 0, that is the bare id.
 *
 * Value forms (pValue): for a non-string row, a pointer to one value of the
 * row's type (an array row: to array-length values). For a single string row,
 * the wide string itself when setting, a wide buffer (or null to ask for the
 * length) when getting. For a string array row, an array of array-length
 * string pointers (setting) or buffer pointers (getting; a null buffer slot
 * receives that element's length, stored as an integer in the pointer slot).
 *
 * Parts: a part (16-bit, 0 = none) selects a sub-object of a type with parts.
 * The engine knows only part 0; every access with another part goes to the
 * type's with-part hooks.
 *
 * No function here takes a lock; one thread at a time per object. Static
 * values are shared by all objects of a type.
 */
#ifndef K_PARAMETER_H
#define K_PARAMETER_H

#include "KTypes.h"
#include "KObject.h"

K_EXTERN_C_BEGIN

/* ---- words and codes ------------------------------------------------------ */

typedef KUInt32 KParameterId;

/* Value type of a row: low 8 bits the element type, kptArray marks an array of
 * the row's array-length elements. */
typedef KUInt32 KParameterType;
enum KParameterType_ {
    kptNone = 0,     /* a group */
    kptByte = 1,     /* unsigned 8-bit */
    kptSByte = 2,    /* signed 8-bit */
    kptUInt16 = 3,
    kptInt16 = 4,
    kptUInt32 = 5,
    kptInt32 = 6,
    kptUInt64 = 7,
    kptInt64 = 8,
    kptBool = 10,    /* KBool, 4 bytes, 0 or 1 */
    kptChar = 20,    /* KWChar, 4 bytes */
    kptSingle = 30,
    kptDouble = 31,
    kptString = 100, /* one pointer to an owned wide string (null reads as "") */
    kptArray = 0x400
};
#define K_PARAMETER_TYPE_MASK 0xFFu

/* The property a get asks for (bits 24..31 of the parameter word). */
typedef KUInt32 KParameterCode;
enum KParameterCode_ {
    kpcValue = 0,              /* value rows: the value */
    kpcType = 1,               /* every row: the KParameterType (0 for a group) */
    kpcIsStatic = 2,           /* value rows: KBool */
    kpcIsReadOnly = 3,         /* value rows: KBool */
    kpcName = 4,               /* every row but the root: the wide name; result = length */
    kpcArrayLength = 6,        /* array rows: KInt32 */
    kpcHasMinValue = 10,       /* value rows: KBool */
    kpcMinValue = 11,          /* value rows with a minimum: the minimum */
    kpcHasMaxValue = 12,       /* value rows: KBool */
    kpcMaxValue = 13,          /* value rows with a maximum: the maximum */
    kpcHasStandardValues = 20, /* single value rows: KBool */
    kpcStandardValueCount = 22,/* rows with standard values: KInt32 */
    kpcStandardValue = 23,     /* ... standard value <index> */
    kpcStandardValueName = 24, /* ... wide name of standard value <index>; result = length */
    kpcChildCount = 90,        /* groups: KInt32 */
    kpcChildId = 91            /* groups: KUInt16 id of child <index> */
};

#define K_PARAMETER_ID(code, index, id) \
    ((KParameterId)((((KUInt32)(code) & 0xFFu) << 24) | (((KUInt32)(index) & 0xFFu) << 16) | ((KUInt32)(id) & 0xFFFFu)))
#define K_PARAMETER_ID_ID(word) ((KUInt16)((word) & 0xFFFFu))
#define K_PARAMETER_ID_INDEX(word) ((KInt32)(((word) >> 16) & 0xFFu))
#define K_PARAMETER_ID_CODE(word) ((KParameterCode)(((word) >> 24) & 0xFFu))

/* ---- rows and blocks ------------------------------------------------------ */

/* Row callbacks. `block` is the address of the block that holds the row's
 * value: the object's parameter data for a top-level row, the group's block
 * inside it for a row of a group (null when read through a type without an
 * object). A get callback produces the value instead of the engine, a set
 * callback stores it (after the engine's range and standard-value checks).
 * The standard-values callback with index -1 returns the number of standard
 * values; otherwise it writes value `index` to pValue when pValue is not
 * null, copies its name into szName (null: length only) and returns the
 * name's length. */
typedef KResult (*KParameterGetProc)(void *block, void *pValue);
typedef KResult (*KParameterSetProc)(void *block, const void *pValue);
typedef KResult (*KParameterStandardValuesProc)(KInt32 index, void *pValue, KWChar *szName);

/* One parameter or group; constant. Fields 1 to 15 in this order, then the
 * default. Write tables with the builders of internal/KParameterTable.hpp. */
typedef struct KParameterRow_ {
    KUInt32 Id;                 /* low 16 bits; 0 for the root group */
    KParameterType Type;        /* kptNone for a group */
    KBool IsStatic;             /* value in StaticStorage, shared by all objects */
    KBool IsReadOnly;           /* cannot be set */
    const KWChar *Name;         /* null for the root */
    KInt32 Offset;              /* byte offset of the value (of a group: its block) in the enclosing block */
    void *StaticStorage;        /* value of a static row (a string row's storage must start null) */
    KInt32 ArrayLength;         /* elements of an array row */
    const void *MinValue;       /* constant value of the row's type (strings: a string pointer), or null */
    const void *MaxValue;
    KParameterGetProc Get;
    KParameterSetProc Set;
    KParameterStandardValuesProc StandardValues;
    KInt32 ChildCount;          /* of a group */
    const struct KParameterRow_ *Children;
    const void *DefaultValue;   /* written by KParameterResetValues; null: none */
} KParameterRow;

typedef KResult (*KParameterResetProc)(HKObject hObject);
typedef KResult (*KParameterCanChangeProc)(HKObject hObject, KUInt16 part, KParameterId parameterId);
typedef KResult (*KParameterGetWithPartProc)(HKObject hObject, KUInt16 part, KParameterId parameterId, void *pValue);
typedef KResult (*KParameterSetWithPartProc)(HKObject hObject, KUInt16 part, KParameterId parameterId,
                                             const void *pValue);
typedef KResult (*KParameterCopyProc)(HKObject hDstObject, HKObject hSrcObject);

/* A type's parameter description; constant, named by its type record. Any
 * hook may be null. The reset hook gets a null object when the reset is asked
 * of the type alone; a null reset hook means "write the table's defaults"
 * (KParameterResetValues). The can-change hook runs before every set; a
 * negative result refuses it. The copy hook copies what the rows do not
 * (values behind callbacks, derived settings) and runs before the row copy. */
typedef struct KParameterBlock_ {
    const KParameterRow *Root;
    KParameterResetProc Reset;
    KParameterCanChangeProc CanChange;
    KParameterGetWithPartProc GetWithPartA;
    KParameterGetWithPartProc GetWithPartW;
    KParameterSetWithPartProc SetWithPartA;
    KParameterSetWithPartProc SetWithPartW;
    KParameterCopyProc Copy;
} KParameterBlock;

/* ---- the engine ------------------------------------------------------------
 * Used by the access functions below and by the libraries' own hooks and
 * dispose functions. None clears the previous error, except
 * KParameterCopyValues. */

/* Finds the row with `id` (compared on 16 bits): *pRow itself, then its
 * children depth first in table order; `block` holds the children of *pRow.
 * Returns 1 and sets *pRow and *pBlock (the block holding the found row; null
 * when `block` is null) when found; else 0 and leaves both unchanged. Records
 * no error. Null pRow, *pRow or pBlock: 0. */
K_API KBool KParameterFindById(KUInt16 id, const KParameterRow **pRow, void **pBlock, void *block);

/* Reads the property the word selects from the tree under pRootRow, with
 * pRootParameterData the object's parameter data (null: no object; then only
 * static values and the rows' own properties can be read). Returns 0 or a
 * text length, or:
 *  -100 "Parameter with the specified id not found",
 *       "Parameter index not supported for the specified parameter",
 *       "Unknown parameter code specified",
 *       "Parameter code not supported for the specified parameter",
 *       "Parameter index is out of range for the specified parameter";
 *  -11 "pValue is NULL" (a single string row's value, minimum, maximum and
 *       standard value, and every name, accept a null pValue: length only);
 *  -11 "pRootParameterData is NULL" for an object value without an object;
 *  -5 for a row of an unknown value type; a callback's negative result. */
K_API KResult KParameterGet(KParameterId parameterId, void *pValue, const KParameterRow *pRootRow,
                            void *pRootParameterData);

/* Sets a value (the word's code and index must be 0). Checks in order: code
 * or index (-100 "Parameter code or index is not zero"), row found (-100),
 * not a group (-100 "Setting value for struct parameter is not supported"),
 * not read-only (-101), pValue (-11; a null pValue sets a single string row to
 * ""), object data for a non-static row (-11 "pRootParameterData is NULL"),
 * minimum and maximum (-12; NaN is outside every bound), standard values (-10
 * "Value pValue points to is not in parameter standard values list"). Then the
 * set callback stores it (its result is returned) or the engine does (0).
 * Nothing changes when a check fails. */
K_API KResult KParameterSet(KParameterId parameterId, const void *pValue, const KParameterRow *pRootRow,
                            void *pRootParameterData);

/* Copies a stored value (pPlace: the value place) out in the caller's form.
 * Numbers: 0. A single string: its length (null pValue: length only). A
 * string array: 0. Other types: -5. */
K_API KResult KParameterGetValue(KParameterType type, KInt32 arrayLength, void *pValue, const void *pPlace);

/* Compares the caller's value pValue1 with pValue2 (for strings, pValue2 is a
 * place: a pointer to stored string pointers) element by element; *pResult
 * negative, 0 or positive. Null arguments: -11; other types: -5. */
K_API KResult KParameterCompareValues(KParameterType type, KInt32 arrayLength, const void *pValue1,
                                      const void *pValue2, KInt32 *pResult);

/* Clears the previous error, then copies every engine-held value of pRow's
 * subtree (not static, not read-only, without callbacks) from pSrcBlock to
 * pDstBlock. The first failure stops the copy; earlier rows stay copied. */
K_API KResult KParameterCopyValues(const KParameterRow *pRow, void *pDstBlock, const void *pSrcBlock);

/* Releases every string held by pRow's subtree in pBlock (rows that are not
 * static, not read-only, without set callback) and nulls the pointers. */
K_API void KParameterFreeValues(const KParameterRow *pRow, void *pBlock);

/* Writes the default of every row of pRow's subtree that has one: through the
 * set callback when the row has one, else at the value place (read-only rows
 * included). With pBlock null (the type alone) only static rows are written;
 * with an object's block only its own rows, so creating or resetting an
 * object leaves the values shared by all objects alone. A string default on a
 * static or read-only row cannot be owned: -6. Returns 0 or the first failure
 * (rows before it stay written). Does not clear the error. */
K_API KResult KParameterResetValues(const KParameterRow *pRow, void *pBlock);

/* ---- access functions ------------------------------------------------------
 * Results: 0 or a text length on success, or the negative code after it was
 * recorded. None clears the previous error first. The A forms take and give
 * character and string values as UTF-8 (names too); with a non-zero part they
 * hand the caller's values unconverted to the type's char-form hook. */

/* Reads the property the word selects of type hType, through the object
 * hObject (may be null: type-level properties and static values only).
 *  hType null: -11 "hType is NULL"; hObject whose type is not exactly hType:
 *  -10 "The specified hObject type is not hType"; a type without a parameter
 *  block: -6 "The specified object type does not support parameters"; a part
 *  without get-with-part hook: -6 "The specified object type does not support
 *  parameter retrieval with part"; otherwise the engine's or hook's result. */
K_API KResult KTypeGetParameterW(HKType hType, HKObject hObject, KUInt16 part, KParameterId parameterId,
                                 void *pValue);
K_API KResult KTypeGetParameterA(HKType hType, HKObject hObject, KUInt16 part, KParameterId parameterId,
                                 void *pValue);

/* Sets a value: the checks of the get, then the type's can-change hook (its
 * negative result is returned), then the set-with-part hook (part not 0; none:
 * -6 "The specified object type does not support parameter set with part") or
 * KParameterSet. Without an object only static rows can be set. */
K_API KResult KTypeSetParameterW(HKType hType, HKObject hObject, KUInt16 part, KParameterId parameterId,
                                 const void *pValue);
K_API KResult KTypeSetParameterA(HKType hType, HKObject hObject, KUInt16 part, KParameterId parameterId,
                                 const void *pValue);

/* The type-level functions through the object's own type (hObject null: -11
 * "hObject is NULL"), with part 0 or the given part. */
K_API KResult KObjectGetParameterW(HKObject hObject, KParameterId parameterId, void *pValue);
K_API KResult KObjectGetParameterA(HKObject hObject, KParameterId parameterId, void *pValue);
K_API KResult KObjectGetParameterWithPartW(HKObject hObject, KUInt16 part, KParameterId parameterId, void *pValue);
K_API KResult KObjectGetParameterWithPartA(HKObject hObject, KUInt16 part, KParameterId parameterId, void *pValue);
K_API KResult KObjectSetParameterW(HKObject hObject, KParameterId parameterId, const void *pValue);
K_API KResult KObjectSetParameterA(HKObject hObject, KParameterId parameterId, const void *pValue);
K_API KResult KObjectSetParameterWithPartW(HKObject hObject, KUInt16 part, KParameterId parameterId,
                                           const void *pValue);
K_API KResult KObjectSetParameterWithPartA(HKObject hObject, KUInt16 part, KParameterId parameterId,
                                           const void *pValue);

/* Resets to the type's defaults: the checks of the get, then the reset hook
 * with hObject (may be null), or, without a hook, the table's defaults. */
K_API KResult KTypeResetParameters(HKType hType, HKObject hObject);
K_API KResult KObjectResetParameters(HKObject hObject);

/* Copies all parameter values between two objects of one type: -11 for a null
 * handle ("hDstObject is NULL", "hSrcObject is NULL"), -10 "hDstObject and
 * hSrcObject have different types", -6 without parameters; then the copy hook,
 * then the row values (KParameterCopyValues). */
K_API KResult KObjectCopyParameters(HKObject hDstObject, HKObject hSrcObject);

K_EXTERN_C_END

#endif
