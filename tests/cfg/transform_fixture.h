// Helpers of the copying, reducibility and inlining tests: function
// parameters, calls with arguments, and a parameter block on the state.
#ifndef ZOR_TESTS_CFG_TRANSFORM_FIXTURE_H
#define ZOR_TESTS_CFG_TRANSFORM_FIXTURE_H

#include <cstring>
#include <vector>

#include "base/pool_alloc.h"
#include "base/state_flags.h"
#include "cfg/analysis_fixture.h"
#include "ir/dwarf_hooks.h"
#include "ir/fixed_reg.h"
#include "ir/operand.h"
#include "ir/vreg.h"
#include "support/interp/program_gen.h"
#include "support/usedef_check.h"

class TransformTest : public CfgAnalysisTest {
protected:
	TALVERN_COMPILE_PARAMS sParams;

	void SetUp() override
	{
		CfgAnalysisTest::SetUp();
		std::memset(&sParams, 0, sizeof(sParams));
		psState->psSAOffsets = &sParams;
	}

	void TearDown() override
	{
		CfgAnalysisTest::TearDown();
		psState->psSAOffsets = nullptr;
	}

	ZEL_UINT32 Temp() { return GetNextTempRegister(psState); }
	ZEL_UINT32 Pred() { return GetNextPredicateRegister(psState); }

	ARG Reg(ZEL_UINT32 uType, ZEL_UINT32 uNumber)
	{
		ARG sArg;
		InitInstArg(psState, uType, uNumber, &sArg);
		return sArg;
	}

	// Gives the function these registers as its inputs or outputs.
	void SetParams(FUNC *psFunc, bool bInputs, const std::vector<ARG> &asRegs)
	{
		FUNC_PARAMS *psParams = bInputs ? &psFunc->sIn : &psFunc->sOut;
		ZEL_UINT32 uCount = static_cast<ZEL_UINT32>(asRegs.size());
		psParams->uCount = uCount;
		psParams->asArray = ZorAllocArray<ARG>(psState, uCount);
		psParams->asArrayUseDef = ZorAllocArray<USEDEF>(psState, uCount);
		psParams->auChanMask = ZorAllocArray<ZEL_UINT32>(psState, uCount);
		psParams->apsDbgData = ZorAllocArray<SRC_DEF_SET_ENTRY *>(psState, uCount);
		for (ZEL_UINT32 i = 0; i < uCount; i++) {
			psParams->asArray[i] = asRegs[i];
			psParams->auChanMask[i] = 15;
			psParams->apsDbgData[i] = nullptr;
			USEDEF *psRecord = &psParams->asArrayUseDef[i];
			std::memset(psRecord, 0, sizeof(*psRecord));
			UseDefInitRecord(psRecord, psFunc, bInputs ? DEF_TYPE_FUNCINPUT : USE_TYPE_FUNCOUTPUT, i);
			UseDefAddUseForReg(psState, asRegs[i].uType, asRegs[i].uNumber, psRecord);
		}
	}

	// An ICALL alone in psBlock with these sources and destinations.
	INST *CallWith(CODEBLOCK *psBlock, FUNC *psTarget, const std::vector<ARG> &asArgs, const std::vector<ARG> &asDests)
	{
		INST *psCall = B.Inst(ICALL);
		SetCallTarget(psState, psCall, psTarget);
		SetArgumentCount(psState, psCall, static_cast<ZEL_UINT32>(asArgs.size()));
		SetDestCount(psState, psCall, static_cast<ZEL_UINT32>(asDests.size()));
		for (size_t i = 0; i < asArgs.size(); i++) {
			SetSrcFromArg(psState, psCall, static_cast<ZEL_UINT32>(i), &asArgs[i]);
		}
		for (size_t i = 0; i < asDests.size(); i++) {
			SetDestFromArg(psState, psCall, static_cast<ZEL_UINT32>(i), &asDests[i]);
		}
		AppendInst(psState, psBlock, psCall);
		return psCall;
	}

	// psMain becomes the state's main program with asOutputs as its outputs,
	// in place of any main program an earlier case of the test made: whole-
	// program passes (dead code elimination after inlining) need one.
	void MakeMain(FUNC *psMain, const std::vector<ARG> &asOutputs)
	{
		FIXED_REG_LIST *psList = psState->apsProgram[PROGRAM_MAIN];
		while (psList != nullptr && psList->sList.psHead != nullptr) {
			DeleteFixedReg(psState, FIXED_REG_FROM_ENTRY(psList->sList.psHead));
		}
		SetParams(psMain, false, asOutputs);
		MakeMainProgram(psState, psMain);
	}

	// IMOV of psSrc into a new temporary, appended; returns the temporary.
	ZEL_UINT32 MovFrom(CODEBLOCK *psBlock, const ARG &sSrc)
	{
		INST *psInst = B.Inst(IMOV);
		ZEL_UINT32 uTemp = Temp();
		SetDest(psState, psInst, 0, ZOR_REGTYPE_TEMP, uTemp);
		SetSrcFromArg(psState, psInst, 0, &sSrc);
		AppendInst(psState, psBlock, psInst);
		return uTemp;
	}
};

// ICALL instructions left in a function.
inline int CountCalls(const FUNC *psFunc)
{
	int iCount = 0;
	for (ZEL_UINT32 u = 0; u < psFunc->sCfg.uNumBlocks; u++) {
		for (INST *psInst : BlockInsts(psFunc->sCfg.apsAllBlocks[u])) {
			iCount += psInst->eOpcode == ICALL ? 1 : 0;
		}
	}
	return iCount;
}

inline bool FuncListed(ZOR_STATE *psState, const FUNC *psFunc)
{
	for (ZOR_LIST_ENTRY *ps = psState->sFuncList.psHead; ps != nullptr; ps = ps->psNext) {
		if (FUNC_FROM_LIST_ENTRY(ps) == psFunc) {
			return true;
		}
	}
	return false;
}

#endif // ZOR_TESTS_CFG_TRANSFORM_FIXTURE_H
