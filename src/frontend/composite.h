// Expansion of the composite input operations (matrix products, rounding,
// lighting, bit fields and a few format adjustments) into sequences of
// simpler input instructions on the private expanded list.
#ifndef ZOR_FRONTEND_COMPOSITE_H
#define ZOR_FRONTEND_COMPOSITE_H

#include "frontend/convert_program.h"

// Appends psOrigInst, expanded when it is composite, to psList. uSpareTemp is
// the scratch input temporary the register scan set aside.
void ExpandCompositeInputInst(ZOR_STATE *psState, const INPUT_INST *psOrigInst, INPUT_INST_LIST *psList,
                              ZEL_UINT32 uSpareTemp);

#endif // ZOR_FRONTEND_COMPOSITE_H
