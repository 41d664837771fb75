// Entry points of converters and set-up steps that other modules of the front
// end provide. Until a module lands, its converters refuse what they are
// given with a user code that names it, and its set-up steps do nothing:
// every operand that would need that set-up is refused by its accessor.
#include <cstdio>

#include "frontend/converters.h"
#include "frontend/convert_program.h"
#include "frontend/operand_helpers.h"
#include "ir/vreg.h"
#include "ir/shader_state.h"
#include "base/state_flags.h"

[[noreturn]] static void RefuseInstruction(ZOR_STATE *psState, const INPUT_INST *psInputInst)
{
	char acText[96];
	const INPUT_INST_DESC *psDesc = GetInputInstDesc(psState, psInputInst->eOpCode);
	std::snprintf(acText, sizeof(acText), "%s conversion is not available yet.", psDesc->pszName);
	ZOR_USER_ERROR(TV_ERR_GENERIC, acText);
}

// Stand-in: the memory, local-memory and subgroup converters replace these.
void ConvertCSLoadStore(ZOR_STATE *psState, INPUT_CONV *, const INPUT_INST *psInputInst)
{
	RefuseInstruction(psState, psInputInst);
}

// Stand-in: the shader input, output and stage set-up modules replace these.
void GetSharedRegisterArg(ZOR_STATE *psState, CODEBLOCK *, const INPUT_REGISTER *, ZEL_UINT32, ZEL_BOOL, ARG *)
{
	ZOR_USER_ERROR(TV_ERR_GENERIC, "Shared register operands are not available yet.");
}
// Stand-in: the context-switch program set-up and its shared-register array replace this.
ZEL_UINT32 GetContextSwitchSharedArray(ZOR_STATE *psState)
{
	ZOR_USER_ERROR(TV_ERR_GENERIC, "Shared register operands are not available yet.");
}

void AssignUnsetFuncPrograms(ZOR_STATE *psState, ZEL_UINT32 eProgram)
{
	for (ZOR_LIST_ENTRY *psEntry = psState->sFuncList.psHead; psEntry != nullptr; psEntry = psEntry->psNext) {
		FUNC *psFunc = FUNC_FROM_LIST_ENTRY(psEntry);
		if (psFunc->eProgram == PROGRAM_UNASSIGNED) {
			psFunc->eProgram = eProgram;
		} else {
			ZOR_ASSERT(psFunc->eProgram == PROGRAM_SECONDARY || psFunc->eProgram == PROGRAM_LOCAL_MEMORY_UPDATE);
		}
	}
}

void ExtendAccessedOutputRanges(ZOR_STATE *psState, ZEL_UINT32 *psDestSet, const ZEL_UINT32 *psSrcSet,
                                const ZEL_UINT32 *abAccessedShaderOutputRanges)
{
	for (ZEL_UINT32 uWord = 0; uWord < 8; uWord++) {
		psDestSet[uWord] = psSrcSet[uWord];
	}
	const TALVERN_COMPILE_PARAMS *psParams = psState->psSAOffsets;
	if (!IsVertexGeneratorShader(psState) || psParams->uNumShaderOutputRanges == 0) {
		return;
	}
	ZOR_ASSERT(abAccessedShaderOutputRanges != NULL);
	for (ZEL_UINT32 uRange = 0; uRange < psParams->uNumShaderOutputRanges; uRange++) {
		if (!abAccessedShaderOutputRanges[uRange]) {
			continue;
		}
		const TALVERN_SHADER_OUTPUT_RANGE *psRange = GetShaderOutputRange(psParams, uRange);
		// Outputs at and beyond the set's size are never members.
		ZEL_UINT32 uEnd = psRange->uEnd < 256U ? psRange->uEnd : 256U;
		ZEL_BOOL bHolds = ZEL_FALSE;
		for (ZEL_UINT32 uOut = psRange->uStart; uOut < uEnd && !bHolds; uOut++) {
			bHolds = (psSrcSet[uOut / 32] >> (uOut % 32)) & 1U;
		}
		for (ZEL_UINT32 uOut = psRange->uStart; bHolds && uOut < uEnd; uOut++) {
			psDestSet[uOut / 32] |= 1U << (uOut % 32);
		}
	}
}
