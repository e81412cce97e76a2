// Small helpers shared by the parameter engine and the access functions.
#ifndef K_PARAMETER_INTERNAL_HPP
#define K_PARAMETER_INTERNAL_HPP

#include "KParameter.h"

namespace Vantor::Internal {

// Bytes of one element of a value type; 0 for a group or an unknown type.
KSizeType KParameterElementWidth(KParameterType type);
// Elements of a value: the array length (never negative) for an array, else 1.
KInt32 KParameterElementCount(KParameterType type, KInt32 arrayLength);
// block + offset, or null when there is no block.
void *KParameterAdvance(void *block, KInt32 offset);
// Passes a result on; a failure gets an (unnamed) call-stack frame.
KResult KParameterPass(KResult result);

}  // namespace Vantor::Internal

#endif
