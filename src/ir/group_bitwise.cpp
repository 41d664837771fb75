#include "ir/group_bitwise.h"

#include "ir/bank_fix.h"
#include "ir/bank_rules.h"
#include "ir/in_reg_const.h"
#include "ir/operand.h"

#define BITWISE_ALU_SOURCE_COUNT 4U

// Neither slot exchanges nor byte selects of hardware constants are tried
// yet: each refused immediate becomes a hardware constant holding it, an
// in-register constant, or a register.
void LegaliseBitwiseImmediates(ZOR_STATE *psState, TREE_MAP *psBankState, INST *psInst)
{
	ZOR_ASSERT(psInst->eOpcode == IINTHW || psInst->eOpcode == IGROUPBITWISE);
	for (ZEL_UINT32 uArg = 0; uArg < BITWISE_ALU_SOURCE_COUNT && uArg < GetArgumentCount(psInst); uArg++) {
		const ARG *psArg = &psInst->asArg[uArg];
		if (psArg->uType != ZOR_REGTYPE_IMMEDIATE || CanUseSrcArg(psState, psInst, uArg, psArg)) {
			continue;
		}
		if (ReplaceImmWithHwConst(psState, psInst, uArg, uArg, ZEL_FALSE)) {
			continue;
		}
		ARG sConstArg;
		if (FindInRegisterConst(psState, psArg->uNumber, nullptr, nullptr) &&
		    FindInRegisterConst(psState, psArg->uNumber, nullptr, &sConstArg)) {
			SetSrcFromArg(psState, psInst, uArg, &sConstArg);
			continue;
		}
		BankFix_MoveSourceToReg(psState, psBankState, psInst, uArg);
	}
}
