#include "execpred/cf_abstraction.h"

#include <cstring>

#include "ir/operand.h"
#include "ir/test_type.h"
#include "ir/vreg.h"

CODEBLOCK *EmitExitSelectorTest(ZOR_STATE *psState, ZEL_UINT32 uSelectorReg, ZEL_UINT32 uValue, ZEL_UINT32 *puPredOut,
                                CFG *psCfg, const ZOR_SRC_POSITION *psSrcPos)
{
	CODEBLOCK *psBlock = AllocateBlock(psState, psCfg);
	psBlock->sSrcPosition = *psSrcPos;
	const ZEL_UINT32 uPred = GetNextPredicateRegister(psState);
	INST *psInst = AllocateInst(psState, nullptr);
	psInst->sSrcPosition = *psSrcPos;
	SetOpcode(psState, psInst, IICOMP32);
	SetInstTestType(psState, psInst, TEST_TYPE_EQ);
	SetDest(psState, psInst, 0, ZOR_REGTYPE_PREDICATE, uPred);
	SetSrc(psState, psInst, 0, ZOR_REGTYPE_TEMP, uSelectorReg);
	SetSrc(psState, psInst, 1, ZOR_REGTYPE_IMMEDIATE, uValue);
	AppendInst(psState, psBlock, psInst);
	*puPredOut = uPred;
	return psBlock;
}

ZEL_INT32 CompareUInt64(void *pvUserData, const void *pvElemA, const void *pvElemB)
{
	(void)pvUserData;
	ZEL_UINT64 uA;
	ZEL_UINT64 uB;
	std::memcpy(&uA, pvElemA, sizeof(uA));
	std::memcpy(&uB, pvElemB, sizeof(uB));
	if (uA == uB) {
		return 0;
	}
	return uA < uB ? -1 : 1;
}
