#include "cfg/call_params.h"

#include "base/pool_alloc.h"
#include "cfg/call_order.h"
#include "ir/bank_rules.h"
#include "ir/dwarf_hooks.h"
#include "ir/emit.h"
#include "ir/inst_copy.h"
#include "ir/inst_query.h"
#include "ir/operand.h"
#include "ir/usedef_query.h"

namespace {

// A value that is the same wherever the callee runs: a constant, nothing,
// or a temporary written once before the main program's first call.
ZEL_BOOL IsKnownOutsideCalls(ZOR_STATE *psState, const INST *psCall, const ARG *psArg)
{
	if (psArg->uType == ZOR_REGTYPE_PREDICATE || IsNonSSAArg(psState, psCall, psArg)) {
		return ZEL_FALSE;
	}
	switch (psArg->uType) {
	case ZOR_REGTYPE_IMMEDIATE:
	case ZOR_REGTYPE_HWCONST:
	case ZOR_REGTYPE_UNINITIALIZED:
		return ZEL_TRUE;
	case ZOR_REGTYPE_TEMP: {
		const USEDEF_CHAIN *psUseDef = GetRegisterUseDefChain(psState, psArg->uType, psArg->uNumber);
		ZOR_ASSERT(psUseDef != NULL);
		const USEDEF *psDef = psUseDef->psDef;
		if (psDef == nullptr || psDef->eType == DEF_TYPE_FIXEDREG) {
			return ZEL_TRUE;
		}
		return (psDef->eType == DEF_TYPE_INST && UseDefGetOwnerFunc(psDef) == psState->psMainFirstFragment)
		           ? ZEL_TRUE
		           : ZEL_FALSE;
	}
	default:
		return ZEL_FALSE;
	}
}

// The value of input uIn takes the input register's place inside the function.
void SubstituteInput(ZOR_STATE *psState, FUNC *psFunc, ZEL_UINT32 uIn, const ARG *psValue, const INST *psFirstCall)
{
	const ARG sFuncIn = psFunc->sIn.asArray[uIn];
	UseDefDropFuncInput(psState, psFunc, uIn);
	USEDEF_CHAIN *psChain = GetRegisterUseDefChain(psState, sFuncIn.uType, sFuncIn.uNumber);
	if (psChain == nullptr) {
		return;
	}
	if (UseDefCanReplaceReg(psState, &sFuncIn, psValue)) {
		UseDefReplaceChainUses(psState, &psFirstCall->sSrcPosition, psChain, psValue, nullptr);
		return;
	}
	CODEBLOCK *psEntry = psFunc->sCfg.psEntry;
	const IOPCODE eMove = sFuncIn.uType == ZOR_REGTYPE_PREDICATE ? IMOVPRED : IMOV;
	EmitInst1Src(psState, psEntry, psFirstCall, GetFirstInst(psEntry), eMove, &sFuncIn, psValue);
}

void SubstituteFuncInputs(ZOR_STATE *psState, FUNC *psFunc)
{
	const ZEL_UINT32 uInputs = psFunc->sIn.uCount;
	const INST *psFirstCall = psFunc->psCallSiteHead;
	ZEL_BOOL *abConstant = ZorAllocArray<ZEL_BOOL>(psState, uInputs);
	ZEL_UINT32 uConstantInputCount = 0;
	ZOR_ASSERT(psFirstCall->uArgumentCount == uInputs);
	for (ZEL_UINT32 uIn = 0; uIn < uInputs; uIn++) {
		// A predicate input takes only a predicate or an immediate in its place;
		// a caller's program may pass it anything else.
		const ARG *psArg = &psFirstCall->asArg[uIn];
		const ZEL_BOOL bFits = (psFunc->sIn.asArray[uIn].uType != ZOR_REGTYPE_PREDICATE ||
		                        psArg->uType == ZOR_REGTYPE_PREDICATE || psArg->uType == ZOR_REGTYPE_IMMEDIATE)
		                           ? ZEL_TRUE
		                           : ZEL_FALSE;
		abConstant[uIn] = bFits && IsKnownOutsideCalls(psState, psFirstCall, psArg) ? ZEL_TRUE : ZEL_FALSE;
		uConstantInputCount += abConstant[uIn] ? 1U : 0U;
	}
	for (const INST *psCall = psFirstCall->u.psCall->psNextCallSite; psCall != nullptr && uConstantInputCount > 0;
	     psCall = psCall->u.psCall->psNextCallSite) {
		ZOR_ASSERT(psCall->uArgumentCount == uInputs);
		for (ZEL_UINT32 uIn = 0; uIn < uInputs; uIn++) {
			if (abConstant[uIn] && !EqualArgs(&psCall->asArg[uIn], &psFirstCall->asArg[uIn])) {
				abConstant[uIn] = ZEL_FALSE;
				ZOR_ASSERT(uConstantInputCount > 0);
				uConstantInputCount--;
			}
		}
	}
	if (uConstantInputCount > 0) {
		for (ZEL_UINT32 uIn = 0; uIn < uInputs; uIn++) {
			if (abConstant[uIn]) {
				const ARG sValue = psFirstCall->asArg[uIn];
				SubstituteInput(psState, psFunc, uIn, &sValue, psFirstCall);
			}
		}
		RemoveFuncParameters(psState, psFunc, ZEL_TRUE, abConstant);
	}
	ZorFreeArray(psState, &abConstant, uInputs);
}

} // namespace

void SubstituteConstantFunctionInputs(ZOR_STATE *psState)
{
	ZEL_UINT32 uNumFuncs;
	FUNC **apsFuncs = GetFuncsInCallOrder(psState, ZEL_FALSE, &uNumFuncs);
	for (ZEL_UINT32 uFunc = 0; uFunc < uNumFuncs; uFunc++) {
		FUNC *psFunc = apsFuncs[uFunc];
		if (psFunc->psCallSiteHead != nullptr && psFunc->sIn.uCount > 0) {
			SubstituteFuncInputs(psState, psFunc);
		}
	}
	ZorFreeArray(psState, &apsFuncs, uNumFuncs);
}

void ExpandCallArgumentMoves(ZOR_STATE *psState, INST *psCallInst)
{
	ZOR_ASSERT_TEXT(psCallInst->eOpcode == ICALL, "psCallInst->eOpcode == ICALL");
	FUNC *psTarget = psCallInst->u.psCall->psTarget;
	ZOR_ASSERT_TEXT(psCallInst->uArgumentCount == psTarget->sIn.uCount, "uArgumentCount == psTarget->sIn.uCount");
	ZOR_ASSERT_TEXT(psCallInst->uDestCount == psTarget->sOut.uCount,
	                "psCallInst->uDestCount == psTarget->sOut.uCount");
	ZOR_ASSERT(psCallInst->psBlock != NULL);

	if (psCallInst->uDestCount > 0) {
		// The call goes into a block of its own; its old block, emptied, reads the results.
		CODEBLOCK *psAfter = psCallInst->psBlock;
		CODEBLOCK *psCallBlock = InsertBlockBefore(psState, psAfter);
		RemoveInst(psState, psAfter, psCallInst);
		AppendInst(psState, psCallBlock, psCallInst);
		for (ZEL_UINT32 uOut = 0; uOut < psCallInst->uDestCount; uOut++) {
			// The callee's result may have become a fixed register a plain
			// move cannot read (a special register): the move's opcode
			// follows the source, as for the arguments. Out of SSA form the
			// result briefly has two definitions until the call's moves over.
			const ARG sResult = psCallInst->asDest[uOut];
			INST *psMove =
			    EmitMoveFromSrc(psState, psAfter, psCallInst, nullptr, &sResult, &psTarget->sOut.asArray[uOut]);
			MoveDest(psState, psMove, 0, psCallInst, uOut);
		}
	}
	if (psCallInst->uArgumentCount > 0) {
		CODEBLOCK *psBefore = InsertBlockBefore(psState, psCallInst->psBlock);
		for (ZEL_UINT32 uIn = 0; uIn < psCallInst->uArgumentCount; uIn++) {
			INST *psMove = EmitMoveFromSrc(psState, psBefore, psCallInst, nullptr, &psTarget->sIn.asArray[uIn],
			                               &psCallInst->asArg[uIn]);
			if (psTarget->sIn.apsDbgData != nullptr && psTarget->sIn.apsDbgData[uIn] != nullptr) {
				psMove->apsDestDbgData[0] = DwarfMergeSrcDefSets(psState, nullptr, psTarget->sIn.apsDbgData[uIn]);
			}
		}
	}
	SetDestCount(psState, psCallInst, 0);
	SetArgumentCount(psState, psCallInst, 0);
}
