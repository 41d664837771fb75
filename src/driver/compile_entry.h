// The compile sequence behind QXRTalvernCompileToHw.
#ifndef ZOR_DRIVER_COMPILE_ENTRY_H
#define ZOR_DRIVER_COMPILE_ENTRY_H

#include "base/state.h"

// A singly linked list of pointers, the value type of the state's psPtrListMap.
typedef struct PTR_LIST_NODE_TAG {
	void *pvPtr;
	struct PTR_LIST_NODE_TAG *psNext;
} PTR_LIST_NODE;

typedef struct PTR_LIST_TAG {
	PTR_LIST_NODE *psHead;
} PTR_LIST;

// Releases a pointer list and its head (the map's value callback; pvState is the state).
void FreePtrListCallback(void *pvState, void *pvList);

// Temporary registers that indexable arrays may occupy, from the register limit.
ZEL_UINT32 ComputeArrayRegisterBudget(ZEL_UINT32 uRegisterLimit);

// Steps of one compile; each runs with the abort path armed (the early
// passes and the pipeline are in driver/early_passes.h).
void SetUpCompileState(ZOR_STATE *psState, const TALVERN_COMPILE_PARAMS *psSAOffsets,
                       const TALVERN_STATIC_CONSTS *psStaticConsts);
void TearDownCompileState(ZOR_STATE *psState);

// QXRTalvernCompileToHw, telling tests and fuzzing through
// *pbRefusedNoCodeGeneration (when given) whether the compile ended in the
// refusal for missing code generation rather than another internal error.
ZEL_UINT32 CompileToHw(TALVERN_CONTEXT *psContext, const INPUT_INST *psInputProgram,
                       const TALVERN_STATIC_CONSTS *psStaticConsts, const TALVERN_COMPILE_PARAMS *psSAOffsets,
                       TALVERN_HW *psHw, ZEL_UINT32 *pbRefusedNoCodeGeneration);

#endif // ZOR_DRIVER_COMPILE_ENTRY_H
