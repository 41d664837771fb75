// Helpers of the whole-program tests (liveness, dead code, SSA form): a main
// program with outputs, instructions in one line, and the live sets as lists.
#ifndef ZOR_TESTS_CFG_PROGRAM_FIXTURE_H
#define ZOR_TESTS_CFG_PROGRAM_FIXTURE_H

#include <functional>
#include <string>
#include <vector>

#include "cfg/liveness.h"
#include "cfg/transform_fixture.h"

class ProgramTest : public TransformTest {
protected:
	FUNC *psMain = nullptr;
	PROGRAM_LIVENESS sLiveness = {};
	bool bLiveness = false;

	void TearDown() override
	{
		if (bLiveness && !S.bAborted) {
			Ok([&] { FreeProgramLiveness(psState, &sLiveness); });
		}
		TransformTest::TearDown();
	}

	// The main function, uBlocks blocks, the last its exit. The program is
	// whole once Outputs names what it leaves.
	FUNC *Main(ZEL_UINT32 uBlocks)
	{
		psMain = B.Func(uBlocks, "MAIN");
		return psMain;
	}
	void Outputs(const std::vector<ARG> &asOutputs) { MakeMain(psMain, asOutputs); }

	ARG T(ZEL_UINT32 uTemp) { return Reg(ZOR_REGTYPE_TEMP, uTemp); }
	ARG P(ZEL_UINT32 uPred) { return Reg(ZOR_REGTYPE_PREDICATE, uPred); }
	ARG Imm(ZEL_UINT32 uValue) { return Reg(ZOR_REGTYPE_IMMEDIATE, uValue); }

	// An instruction appended to psBlock (in no block when NULL).
	INST *Op(CODEBLOCK *psBlock, IOPCODE eOpcode, const std::vector<ARG> &asDests, const std::vector<ARG> &asSrcs)
	{
		INST *psInst = B.Inst(eOpcode);
		SetDestCount(psState, psInst, static_cast<ZEL_UINT32>(asDests.size()));
		SetArgumentCount(psState, psInst, static_cast<ZEL_UINT32>(asSrcs.size()));
		for (size_t i = 0; i < asDests.size(); i++) {
			SetDestFromArg(psState, psInst, static_cast<ZEL_UINT32>(i), &asDests[i]);
		}
		for (size_t i = 0; i < asSrcs.size(); i++) {
			SetSrcFromArg(psState, psInst, static_cast<ZEL_UINT32>(i), &asSrcs[i]);
		}
		if (psBlock != nullptr) {
			AppendInst(psState, psBlock, psInst);
		}
		return psInst;
	}

	// A predicate written by a test of the temporary against 5, appended.
	ZEL_UINT32 Test(CODEBLOCK *psBlock, ZEL_UINT32 uTemp)
	{
		ZEL_UINT32 uPred = Pred();
		Op(psBlock, IUCOMP32, {P(uPred)}, {T(uTemp), Imm(5)});
		return uPred;
	}

	void Liveness()
	{
		if (bLiveness) {
			FreeProgramLiveness(psState, &sLiveness);
		}
		CreateProgramLiveness(psState, &sLiveness, ZEL_TRUE, ZEL_FALSE);
		bLiveness = true;
	}

	// The temporaries, then the predicates, of a set.
	std::vector<ZEL_UINT32> Temps(REGISTER_LIVESET *psSet, ZEL_UINT32 uType = ZOR_REGTYPE_TEMP)
	{
		std::vector<ZEL_UINT32> auRegs;
		REGISTER_LIVESET_ITERATOR sIter;
		for (LiveSet_IterFirst(psState, psSet, &sIter); LiveSet_IterContinue(&sIter); LiveSet_IterNext(&sIter)) {
			if (LiveSet_IterCurrentType(&sIter) == uType) {
				auRegs.push_back(LiveSet_IterCurrentNumber(&sIter));
			}
		}
		return auRegs;
	}
	std::vector<ZEL_UINT32> LiveIn(const CODEBLOCK *psBlock, ZEL_UINT32 uType = ZOR_REGTYPE_TEMP)
	{
		return Temps(DceGetBlockLiveSet(psState, &sLiveness, psBlock, ZEL_FALSE), uType);
	}
	std::vector<ZEL_UINT32> LiveOut(const CODEBLOCK *psBlock, ZEL_UINT32 uType = ZOR_REGTYPE_TEMP)
	{
		return Temps(DceGetBlockLiveSet(psState, &sLiveness, psBlock, ZEL_TRUE), uType);
	}
	// The text of the internal error a body ends with ("" for one without text).
	std::string Abort(const std::function<void()> &fnBody) { return InternalErrorText(S.RunCapture(fnBody)); }

	BLOCK_LIVENESS *Record(const CODEBLOCK *psBlock)
	{
		return DceGetBlockLiveInfo(psState, &sLiveness, psBlock, ZEL_FALSE);
	}
};

#endif // ZOR_TESTS_CFG_PROGRAM_FIXTURE_H
