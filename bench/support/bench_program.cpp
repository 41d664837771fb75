/*
 * Generates pseudo-random programs of a requested size for the benchmarks, and offers a bare main
 * program for those that add their own instructions. The generator first builds the callees, then
 * strings runs, diamonds, loops and calls together in the main function until enough instructions
 * exist. All functions work on one shared pool of temporaries, which is bound to the program's
 * inputs and outputs at the end. An empty secondary program is added, and the whole can then be
 * cleaned of dead code and converted to SSA form.
 */
#include "support/bench_program.h"

#include <vector>

#include "base/state_flags.h"
#include "cfg/dce.h"
#include "cfg/ssa.h"
#include "ir/fixed_reg.h"
#include "ir/inst_types.h"
#include "ir/operand.h"
#include "ir/test_type.h"
#include "ir/vreg.h"

namespace {

// SplitMix64: the same program on every host.
class BenchRng {
public:
	explicit BenchRng(ZEL_UINT64 uSeed) : uState(uSeed) {}
	// Yields 0 to uBound - 1; uBound must not be zero, as it is the divisor. Each call advances
	// the state, so adding or removing a draw changes the rest of the program.
	ZEL_UINT32 Below(ZEL_UINT32 uBound)
	{
		uState += 0x9E3779B97F4A7C15ULL;
		ZEL_UINT64 z = uState;
		z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
		z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
		return static_cast<ZEL_UINT32>((z ^ (z >> 31)) % uBound);
	}
	bool Chance(ZEL_UINT32 uPercent) { return Below(100) < uPercent; }

private:
	ZEL_UINT64 uState;
};

// Instructions of one run of straight code.
constexpr ZEL_UINT32 RUN_LENGTH = 8U;

// Emits code at psCur, the open block that has no successors yet. Each construct closes the blocks
// it leaves and ends with psCur on a new open one, so constructs can follow each other in any
// order. StartFunc must run before anything is emitted, and EndFunc closes the last block. The
// shape is held by reference and must outlive the builder.
struct Builder {
	ZOR_STATE *psState;
	const BenchProgramShape &sShape;
	BenchRng sRng;
	std::vector<ZEL_UINT32> auVars;
	std::vector<FUNC *> apsCallees;
	FUNC *psFunc = nullptr;
	CODEBLOCK *psCur = nullptr;
	// Runs on across functions, so callee code counts towards the requested size: each callee adds
	// 4 + 1 + 4 + 4 + 4 = 17 instructions.
	ZEL_UINT32 uEmitted = 0;

	CODEBLOCK *NewBlock() { return AllocateBlock(psState, &psFunc->sCfg); }

	ZEL_UINT32 Var() { return auVars[sRng.Below(static_cast<ZEL_UINT32>(auVars.size()))]; }

	INST *Append(IOPCODE eOpcode)
	{
		INST *psInst = AllocateInst(psState, nullptr);
		SetOpcode(psState, psInst, eOpcode);
		AppendInst(psState, psCur, psInst);
		uEmitted++;
		return psInst;
	}

	void Arith()
	{
		static const IOPCODE s_aeOps[] = {IFADD, IFMUL, IUADD32, IFMAX};
		INST *psInst = Append(s_aeOps[sRng.Below(4)]);
		// A fresh temporary never joins auVars, so no later instruction reads it and the result is
		// dead. Otherwise a shared variable is overwritten, which is why the program starts out of
		// SSA form.
		ZEL_UINT32 uDest = sRng.Chance(sShape.uDeadPercent) ? GetNextTempRegister(psState) : Var();
		SetDest(psState, psInst, 0, ZOR_REGTYPE_TEMP, uDest);
		SetSrc(psState, psInst, 0, ZOR_REGTYPE_TEMP, Var());
		if (sRng.Chance(25)) {
			SetSrc(psState, psInst, 1, ZOR_REGTYPE_IMMEDIATE, sRng.Below(1000));
		} else {
			SetSrc(psState, psInst, 1, ZOR_REGTYPE_TEMP, Var());
		}
	}

	void Run(ZEL_UINT32 uCount)
	{
		for (ZEL_UINT32 u = 0; u < uCount; u++) {
			Arith();
		}
	}

	ZEL_UINT32 Condition()
	{
		ZEL_UINT32 uPred = GetNextPredicateRegister(psState);
		INST *psInst = Append(IUCOMP32);
		SetDest(psState, psInst, 0, ZOR_REGTYPE_PREDICATE, uPred);
		SetSrc(psState, psInst, 0, ZOR_REGTYPE_TEMP, Var());
		SetSrc(psState, psInst, 1, ZOR_REGTYPE_TEMP, Var());
		SetInstTestType(psState, psInst, TEST_TYPE_LT);
		return uPred;
	}

	void Diamond()
	{
		// The compare has to land in the current block before that block is closed by the branch
		// on its predicate.
		ZEL_UINT32 uPred = Condition();
		CODEBLOCK *psThen = NewBlock();
		CODEBLOCK *psElse = NewBlock();
		CODEBLOCK *psJoin = NewBlock();
		SetBlockConditional(psState, psCur, uPred, psThen, psElse, ZEL_FALSE);
		psCur = psThen;
		Run(RUN_LENGTH / 2U);
		SetBlockUnconditional(psState, psCur, psJoin);
		psCur = psElse;
		Run(RUN_LENGTH / 2U);
		SetBlockUnconditional(psState, psCur, psJoin);
		psCur = psJoin;
	}

	void Loop()
	{
		CODEBLOCK *psHeader = NewBlock();
		CODEBLOCK *psBody = NewBlock();
		CODEBLOCK *psAfter = NewBlock();
		SetBlockUnconditional(psState, psCur, psHeader);
		// Moved before Condition runs, so that the compare sits in the header and is evaluated
		// again on each iteration.
		psCur = psHeader;
		SetBlockConditional(psState, psHeader, Condition(), psBody, psAfter, ZEL_FALSE);
		psCur = psBody;
		Run(RUN_LENGTH / 2U);
		if (sRng.Chance(30)) {
			Diamond();
		}
		// The back edge leaves from psCur, not psBody: after a nested diamond the open block is
		// that diamond's join.
		SetBlockUnconditional(psState, psCur, psHeader);
		psCur = psAfter;
	}

	// Puts the call alone in a block of its own. At least one callee must exist, and callees
	// contain no calls themselves, so there is no recursion.
	void Call()
	{
		CODEBLOCK *psCallBlock = NewBlock();
		CODEBLOCK *psAfter = NewBlock();
		SetBlockUnconditional(psState, psCur, psCallBlock);
		psCur = psCallBlock;
		INST *psCall = Append(ICALL);
		// Callees share the caller's temporaries: no parameters.
		SetDestCount(psState, psCall, 0);
		SetArgumentCount(psState, psCall, 0);
		SetCallTarget(psState, psCall, apsCallees[sRng.Below(static_cast<ZEL_UINT32>(apsCallees.size()))]);
		SetBlockUnconditional(psState, psCallBlock, psAfter);
		psCur = psAfter;
	}

	// A function with its own exit block after psEntry; psCur at the entry.
	FUNC *StartFunc(const char *pchDesc)
	{
		// Replaces psFunc and psCur, so the previous function must have been closed with EndFunc.
		// The exit is allocated here, ahead of the body's blocks, and stays unlinked until then.
		psFunc = CreateFunction(psState, pchDesc);
		CODEBLOCK *psEntry = psFunc->sCfg.psEntry;
		ClearBlockType(psState, psEntry);
		SetBlockType(psEntry, CBTYPE_UNDEFINED);
		SetExitBlock(psState, NewBlock());
		psCur = psEntry;
		return psFunc;
	}

	void EndFunc() { SetBlockUnconditional(psState, psCur, psFunc->sCfg.psExit); }

	// The callees read and write the caller's temporaries, with a branch each.
	void BuildCallees()
	{
		for (ZEL_UINT32 uFunc = 0; uFunc < sShape.uCallees; uFunc++) {
			StartFunc(nullptr);
			Run(RUN_LENGTH / 2U);
			Diamond();
			Run(RUN_LENGTH / 2U);
			EndFunc();
			apsCallees.push_back(psFunc);
		}
	}

	// Every variable starts from an input of the program, and the first
	// eight leave it as outputs.
	void BindInputsAndOutputs()
	{
		const ZEL_UINT32 uCount = static_cast<ZEL_UINT32>(auVars.size());
		FIXED_REG *psIn = CreateFixedReg(psState, PROGRAM_MAIN, FIXED_REG_LOCATION_INPUT, ZOR_REGTYPE_TEMP, 0, uCount);
		psIn->uVRegType = ZOR_REGTYPE_TEMP;
		for (ZEL_UINT32 u = 0; u < uCount; u++) {
			psIn->auVRegNum[u] = auVars[u];
			// The register number is filled in first, because this call is given only the index
			// and has to find the number in the fixed register.
			UseDefSetFixedRegDef(psState, psIn, u);
		}
		const ZEL_UINT32 uOutputs = uCount < 8U ? uCount : 8U;
		FIXED_REG *psOut =
		    CreateFixedReg(psState, PROGRAM_MAIN, FIXED_REG_LOCATION_OUTPUT, ZOR_REGTYPE_PIXEL_OUTPUT, 0, uOutputs);
		psOut->uVRegType = ZOR_REGTYPE_TEMP;
		for (ZEL_UINT32 u = 0; u < uOutputs; u++) {
			psOut->auVRegNum[u] = auVars[u];
			UseDefSetFixedRegUse(psState, psOut, u);
		}
	}
};

} // namespace

FUNC *BuildBenchProgram(ZOR_STATE *psState, const BenchProgramShape &sShape)
{
	psState->uFlags |= ZOR_FLAGS_INTERMEDIATE_CODE_GENERATED;
	for (ZEL_UINT32 eProgram : {PROGRAM_MAIN, PROGRAM_SECONDARY}) {
		if (psState->apsProgram[eProgram] == nullptr) {
			psState->apsProgram[eProgram] = AllocFixedRegList(psState);
		}
	}
	Builder sB{psState, sShape, BenchRng(sShape.uSeed), {}, {}};
	for (ZEL_UINT32 u = 0; u < sShape.uVariables; u++) {
		sB.auVars.push_back(GetNextTempRegister(psState));
	}
	sB.BuildCallees();

	FUNC *psMain = sB.StartFunc("MAIN");
	psMain->eProgram = PROGRAM_MAIN;
	psState->psMainFirstFragment = psMain;
	psState->psMainLastFragment = psMain;
	// The size is checked only between constructs, so it can be overshot. The largest, a loop with
	// a nested diamond, emits 1 + 4 + 9 = 14 instructions, which puts the excess at 13 at most.
	while (sB.uEmitted < sShape.uInsts) {
		// Out of 100 draws about 40 give a run, 25 a diamond, 20 a loop and 15 a call; without
		// callees those 15 emit nothing and the loop draws again.
		ZEL_UINT32 uKind = sB.sRng.Below(100);
		if (uKind < 40) {
			sB.Run(RUN_LENGTH);
		} else if (uKind < 65) {
			sB.Diamond();
		} else if (uKind < 85) {
			sB.Loop();
		} else if (!sB.apsCallees.empty()) {
			sB.Call();
		}
	}
	sB.EndFunc();
	sB.BindInputsAndOutputs();

	FUNC *psSecondary = CreateFunction(psState, "SECONDARY UPDATE");
	psSecondary->eProgram = PROGRAM_SECONDARY;
	psState->psConstCalcProg = psSecondary;
	if (sShape.bSSA) {
		PROGRAM_LIVENESS sLiveness;
		// Needs the outputs bound above, as they are the uses that keep the variables' final
		// values alive. The liveness filled in here is handed on to the SSA conversion and then
		// freed. Removing dead code can leave fewer instructions than uInsts asked for.
		EliminateDeadCode(psState, &sLiveness);
		ConvertToSSAForm(psState, &sLiveness);
		FreeProgramLiveness(psState, &sLiveness);
	}
	return psMain;
}

void BindBenchPrograms(ZOR_STATE *psState, FUNC *psMain)
{
	// Installs new lists unconditionally, unlike BuildBenchProgram, which keeps those already
	// present; fixed registers must therefore be created after this call.
	for (ZEL_UINT32 eProgram : {PROGRAM_MAIN, PROGRAM_SECONDARY}) {
		psState->apsProgram[eProgram] = AllocFixedRegList(psState);
	}
	psMain->eProgram = PROGRAM_MAIN;
	psState->psMainFirstFragment = psMain;
	psState->psMainLastFragment = psMain;
	FUNC *psSecondary = CreateFunction(psState, "SECONDARY UPDATE");
	psSecondary->eProgram = PROGRAM_SECONDARY;
	psState->psConstCalcProg = psSecondary;
}

FUNC *BuildBareBenchProgram(ZOR_STATE *psState)
{
	psState->uFlags |= ZOR_FLAGS_INTERMEDIATE_CODE_GENERATED;
	FUNC *psMain = CreateFunction(psState, "MAIN");
	BindBenchPrograms(psState, psMain);
	return psMain;
}

// Sums the blocks of every function in the state, callees and the secondary program included, so
// it gives the size after any clean-up.
ZEL_UINT32 CountBenchInsts(ZOR_STATE *psState)
{
	ZEL_UINT32 uCount = 0;
	for (ZOR_LIST_ENTRY *psEntry = psState->sFuncList.psHead; psEntry != nullptr; psEntry = psEntry->psNext) {
		const CFG *psCfg = &FUNC_FROM_LIST_ENTRY(psEntry)->sCfg;
		for (ZEL_UINT32 uBlock = 0; uBlock < psCfg->uNumBlocks; uBlock++) {
			uCount += psCfg->apsAllBlocks[uBlock]->uInstCount;
		}
	}
	return uCount;
}
