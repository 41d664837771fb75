// Where each instruction type keeps its source modifiers.
#include "ir/srcmod.h"

#include "ir/inst.h"
#include "ir/inst_types.h"

SRC_MOD *GetSourceModifier(ZOR_STATE *psState, const INST *psInst, ZEL_UINT32 uArgIdx)
{
	ZOR_ASSERT(psInst->eOpcode < IOPCODE_MAX);
	switch (g_psInstDesc[psInst->eOpcode].eType) {
	case ZOR_INST_TYPE_FLOAT:
	case ZOR_INST_TYPE_INT32MOD:
		ZOR_ASSERT(uArgIdx < MAX_MODIFIER_SOURCES);
		return &psInst->u.psModifier->asSrcMod[uArgIdx];
	case ZOR_INST_TYPE_INT8ALU:
	case ZOR_INST_TYPE_INT16ALU:
		ZOR_ASSERT(uArgIdx < MAX_MODIFIER_SOURCES);
		return &psInst->u.psInt816->asSrcMod[uArgIdx];
	case ZOR_INST_TYPE_FLTCOMPARE:
		return uArgIdx < MAX_FLTCOMPARE_MODIFIER_SOURCES ? &psInst->u.psFltCompare->asSrcMod[uArgIdx] : nullptr;
	case ZOR_INST_TYPE_SINCOS:
		return uArgIdx == 0 ? &psInst->u.psSinCos->sAF32.sSrcMod : nullptr;
	case ZOR_INST_TYPE_AF32:
		return uArgIdx == 0 ? &psInst->u.psAF32->sSrcMod : nullptr;
	default:
		return nullptr;
	}
}

void ResetSourceModifier(ZOR_STATE *psState, INST *psInst, ZEL_UINT32 uArgIdx)
{
	ZOR_ASSERT(psInst->eOpcode < IOPCODE_MAX);
	switch (g_psInstDesc[psInst->eOpcode].eType) {
	case ZOR_INST_TYPE_FLOAT:
	case ZOR_INST_TYPE_INT32MOD:
		ZOR_ASSERT_TEXT(uArgIdx < MAX_MODIFIER_SOURCES, "uArgIdx < ARRAY_SIZE(psInst->u.psModifier->asSrcMod)");
		ClearSourceModifier(&psInst->u.psModifier->asSrcMod[uArgIdx]);
		break;
	case ZOR_INST_TYPE_INT8ALU:
	case ZOR_INST_TYPE_INT16ALU:
		ZOR_ASSERT_TEXT(uArgIdx < MAX_MODIFIER_SOURCES, "uArgIdx < ARRAY_SIZE(psInst->u.psInt816->asSrcMod)");
		ClearSourceModifier(&psInst->u.psInt816->asSrcMod[uArgIdx]);
		break;
	case ZOR_INST_TYPE_SINCOS:
		ZOR_ASSERT(uArgIdx == 0);
		ClearSourceModifier(&psInst->u.psSinCos->sAF32.sSrcMod);
		break;
	case ZOR_INST_TYPE_AF32:
		ZOR_ASSERT(uArgIdx == 0);
		ClearSourceModifier(&psInst->u.psAF32->sSrcMod);
		break;
	default:
		// Float-compare modifiers and types without modifiers stay as they are.
		break;
	}
}

void InvertNegateModifier(ZOR_STATE *psState, INST *psInst, ZEL_UINT32 uArgIdx)
{
	SRC_MOD *psMod = GetSourceModifier(psState, psInst, uArgIdx);
	ZOR_ASSERT(psMod != NULL);
	psMod->bNegate = psMod->bNegate ? ZEL_FALSE : ZEL_TRUE;
}
