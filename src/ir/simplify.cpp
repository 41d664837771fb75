/*
 * Queues instructions and blocks for simplification and rewrites two kinds of instruction into
 * moves. The INST_LOCAL0 flag, set as an instruction goes in, makes a second request for it a
 * no-op for as long as the flag stays set; blocks go in without such a check.
 */
#include "ir/simplify.h"

#include "ir/cfg.h"
#include "ir/inst_copy.h"
#include "ir/inst_types.h"
#include "ir/operand.h"


void PushSimplifyWorkItem(ZOR_STATE *psState, SIMPLIFY_WORKLIST *psWorkList, INST *psInst)
{
	// The range test has to come first, since the opcode indexes g_psInstDesc. An opcode out of
	// range is ignored here, while AddToSimplifyWorkList asserts on it.
	if (psInst->eOpcode >= IOPCODE_MAX || g_psInstDesc[psInst->eOpcode].pfSimplify == nullptr ||
	    GetInstFlag(psInst, INST_LOCAL0)) {
		return;
	}
	WeakRefListPushInst(psState, &psWorkList->sList, psInst);
	SetInstFlag(psInst, INST_LOCAL0, ZEL_TRUE);
}

void AddToSimplifyWorkList(ZOR_STATE *psState, SIMPLIFY_WORKLIST *psWorkList, INST *psInst)
{
	ZOR_ASSERT(psInst->eOpcode < IOPCODE_MAX);
	if (g_psInstDesc[psInst->eOpcode].pfSimplify == nullptr || GetInstFlag(psInst, INST_LOCAL0)) {
		return;
	}
	WeakRefListAddInst(psState, &psWorkList->sList, psInst);
	SetInstFlag(psInst, INST_LOCAL0, ZEL_TRUE);
}

void AddBlockToSimplifyWorkList(ZOR_STATE *psState, SIMPLIFY_WORKLIST *psWorkList, struct CODEBLOCK_TAG *psBlock)
{
	WeakRefListAddBlock(psState, &psWorkList->sList, psBlock);
}

void SimplifyIdenticalSources(ZOR_STATE *psState, INST *psInst)
{
	ZOR_ASSERT(psInst->uArgumentCount > 0);
	// A single source passes without a comparison.
	for (ZEL_UINT32 uArg = 1; uArg < psInst->uArgumentCount; uArg++) {
		if (!EqualArgs(&psInst->asArg[uArg], &psInst->asArg[0])) {
			return;
		}
	}
	// Re-opcoding keeps the destinations and source 0.
	ZEL_UINT32 uType = psInst->asArg[0].uType;
	if (uType == ZOR_REGTYPE_UNINITIALIZED) {
		SetOpcode(psState, psInst, IUNINIT);
	} else {
		SetOpcode(psState, psInst, uType == ZOR_REGTYPE_PREDICATE ? IMOVPRED : IMOV);
	}
}

void ConvertShaderGroupToMove(ZOR_STATE *psState, INST *psInst)
{
	ZOR_ASSERT(psInst->eOpcode == ISHADERGROUP);
	// Read before SetOpcode, because the record belongs to the instruction as an ISHADERGROUP.
	ZEL_UINT32 eGroupOp = psInst->u.psShaderGroup->eGroupOp;
	SetOpcode(psState, psInst, IMOV);
	switch (eGroupOp) {
	case SHADER_GROUP_OP_ANY:
	case SHADER_GROUP_OP_ALL:
		break;
	case SHADER_GROUP_OP_EQUAL:
		SetSrc(psState, psInst, 0, ZOR_REGTYPE_IMMEDIATE, 1);
		break;
	case SHADER_GROUP_OP_NOTEQUAL:
		SetSrc(psState, psInst, 0, ZOR_REGTYPE_IMMEDIATE, 0);
		break;
	default:
		ZOR_UNREACHABLE();
	}
}
