/*
 * Builds random structured control flow directly as blocks and instructions, around an accumulator
 * that statements keep rewriting and that is the function's output. Region draws statements by
 * kind, and the nesting kinds call Region again one level deeper until the depth limit stops them.
 * The builders share a cursor, psCur: code is appended there, and a builder that ends the block
 * leaves the cursor on the open block where the code goes on. Discards are collected on the way,
 * so that a separate call can add their counter instructions later.
 */
#include "support/interp/structured_gen.h"

#include <vector>

#include "base/pool_alloc.h"
#include "execpred/exec_mask.h"
#include "ir/inst_types.h"
#include "ir/emit.h"
#include "ir/fixed_reg.h"
#include "ir/operand.h"
#include "ir/test_type.h"
#include "ir/vec_array.h"
#include "ir/vreg.h"
#include "support/interp/harness.h"
#include "support/interp/mask_interp.h"

namespace {

// Where a jump out of a loop body may go. Null is passed instead of this outside a loop, and jumps
// to it are then not drawn.
struct LoopTargets {
	CODEBLOCK *psBreak;
	CODEBLOCK *psContinue;
	CODEBLOCK *psHeader;
};

// State of one generation. It is filled by position in GenerateStructuredProgram, so the order of
// the fields must match the initialiser there.
struct Gen {
	IrBuilder *psBuilder;
	ZOR_STATE *psState;
	// The function being built, and the main one.
	FUNC *psFunc;
	FUNC *psMain;
	HarnessRng sRng;
	// Held by reference, so the caller's options must outlive the generator.
	const StructuredGenOptions &sOptions;
	std::vector<ARG> asInputs;
	ARG sAcc;
	CODEBLOCK *psCur;
	std::vector<GeneratedDiscard> asDiscards;
	std::vector<FUNC *> apsCallees;
	// Number of the register array, or ZOR_UNDEF when uArrayElements is 0; Element may only be
	// used when there is an array.
	ZEL_UINT32 uArray;

	ARG Reg(ZEL_UINT32 uType, ZEL_UINT32 uNumber)
	{
		ARG sArg;
		InitInstArg(psState, uType, uNumber, &sArg);
		return sArg;
	}

	// The block goes to psFunc, so Callee has to switch psFunc before any code of a callee is
	// made.
	CODEBLOCK *NewBlock() { return AllocateBlock(psState, &psFunc->sCfg); }

	void Emit(IOPCODE eOpcode, const ARG &sDest, const ARG &sA, const ARG &sB)
	{
		INST *psInst = psBuilder->Inst(eOpcode);
		SetDestCount(psState, psInst, 1);
		SetDestFromArg(psState, psInst, 0, &sDest);
		SetSrcFromArg(psState, psInst, 0, &sA);
		SetSrcFromArg(psState, psInst, 1, &sB);
		AppendInst(psState, psCur, psInst);
	}

	// Reads the accumulator in about 40 percent of the draws, which is why it must be set before
	// the first call.
	ARG Value()
	{
		return sRng.Chance(60) ? asInputs[sRng.Below(static_cast<ZEL_UINT32>(asInputs.size()))] : sAcc;
	}

	// Whether the next branch is uniform (and marked static).
	bool StaticChoice()
	{
		// The options are tested before the draw, so with static branches off no random number is
		// used up here and the rest of the sequence stays the same.
		return sOptions.uUniformInputs > 0 && sOptions.uStaticPercent > 0 && sRng.Chance(sOptions.uStaticPercent);
	}

	ARG UniformInput()
	{
		// The uniform inputs are the last ones: with 3 inputs and 1 uniform, uFirst is 2 and only
		// input 2 can be drawn. Callers come here only after StaticChoice, which rules out a
		// uniform count of 0.
		const ZEL_UINT32 uFirst = static_cast<ZEL_UINT32>(asInputs.size()) - sOptions.uUniformInputs;
		return asInputs[uFirst + sRng.Below(sOptions.uUniformInputs)];
	}

	// A new predicate, value < bound: uniform when bStatic, else one that
	// differs between instances.
	ZEL_UINT32 Condition(bool bStatic = false)
	{
		// The bound is 1 to 15 and never 0, since no unsigned value is below 0 and the branch
		// would be decided beforehand. Without bStatic the draw may still hit a uniform input; the
		// branch is then merely not marked.
		ZEL_UINT32 uPred = GetNextPredicateRegister(psState);
		Emit(IUCOMP32, Reg(ZOR_REGTYPE_PREDICATE, uPred), bStatic ? UniformInput() : Value(),
		     Reg(ZOR_REGTYPE_IMMEDIATE, 1 + sRng.Below(15)));
		SetInstTestType(psState, GetLastInst(psCur), TEST_TYPE_LT);
		return uPred;
	}

	void GroupOp()
	{
		ARG sTemp = Reg(ZOR_REGTYPE_TEMP, GetNextTempRegister(psState));
		// Built by hand because Emit always fills two sources and this instruction gets one. The
		// constant is 1 to 50, so adding it always changes the accumulator.
		INST *psInst = psBuilder->Inst(ISELECT_FIRST_VALID);
		SetDestCount(psState, psInst, 1);
		SetDestFromArg(psState, psInst, 0, &sTemp);
		ARG sConst = Reg(ZOR_REGTYPE_IMMEDIATE, 1 + sRng.Below(50));
		SetSrcFromArg(psState, psInst, 0, &sConst);
		AppendInst(psState, psCur, psInst);
		Emit(IUADD32, sAcc, sAcc, sTemp);
	}

	void Straight() { Emit(IUADD32, sAcc, sAcc, sRng.Chance(50) ? Value() : Reg(ZOR_REGTYPE_IMMEDIATE, sRng.Below(100))); }

	// acc += value where a condition holds; a scratch value nobody reads.
	void PredicatedWrite()
	{
		ZEL_UINT32 uPred = Condition();
		Emit(IUADD32, sAcc, sAcc, Value());
		// Fetched before the scratch instruction below is appended, as the predicate belongs on
		// the accumulator's write and not on the last instruction.
		INST *psWrite = GetLastInst(psCur);
		SetPredSrc(psState, psWrite, uPred, sRng.Chance(50) ? ZEL_TRUE : ZEL_FALSE);
		// The accumulator is also named as the old value of the destination, so it passes through
		// unchanged where the predicate does not hold.
		SetPartialDest(psState, psWrite, 0, &sAcc);
		Emit(IUADD32, Reg(ZOR_REGTYPE_TEMP, GetNextTempRegister(psState)), sAcc, Value());
	}

	ARG Element()
	{
		ARG sElem;
		InitArrayArg(psState, uArray, sRng.Below(sOptions.uArrayElements), &sElem);
		return sElem;
	}

	// acc += element, or element = acc + value, perhaps only where a condition holds.
	void ArrayAccess()
	{
		if (sRng.Chance(50)) {
			Emit(IUADD32, sAcc, sAcc, Element());
			return;
		}
		// Drawn once and kept, because the predicated form must name the same element as
		// destination and as old value; a second draw could give another index.
		ARG sElem = Element();
		if (!sRng.Chance(30)) {
			Emit(IUADD32, sElem, sAcc, Value());
			return;
		}
		ZEL_UINT32 uPred = Condition();
		Emit(IUADD32, sElem, sAcc, Value());
		INST *psWrite = GetLastInst(psCur);
		SetPredSrc(psState, psWrite, uPred, sRng.Chance(50) ? ZEL_TRUE : ZEL_FALSE);
		SetPartialDest(psState, psWrite, 0, &sElem);
	}

	// A function that reads and writes the accumulator; the second made
	// calls the first.
	FUNC *Callee()
	{
		// At most two callees are made, and later calls pick one of them. Region makes calls only
		// while psFunc is psMain, so building a callee cannot start another one.
		if (apsCallees.size() < 2) {
			FUNC *psCaller = psFunc;
			CODEBLOCK *psCallerCur = psCur;
			psFunc = psBuilder->Func(2);
			psCur = psFunc->sCfg.psEntry;
			Straight();
			if (sOptions.uArrayElements > 0) {
				ArrayAccess();
			}
			// The function joins the list only once it is complete, so the first callee finds the
			// list empty and the second calls the first; no call can be recursive.
			if (!apsCallees.empty()) {
				Call(apsCallees[0]);
			}
			// Starting at the depth limit puts the two arms beyond it, so they hold no further
			// ifs, loops or switches. The null loop keeps breaks and continues from leaving the
			// callee for the caller's blocks.
			IfElse(sOptions.uMaxDepth, nullptr);
			Straight();
			SetBlockUnconditional(psState, psCur, psFunc->sCfg.psExit);
			apsCallees.push_back(psFunc);
			psFunc = psCaller;
			psCur = psCallerCur;
		}
		return apsCallees[sRng.Below(static_cast<ZEL_UINT32>(apsCallees.size()))];
	}

	// The call alone in its block, as input conversion makes it.
	void Call(FUNC *psCallee)
	{
		CODEBLOCK *psCallBlock = NewBlock();
		SetBlockUnconditional(psState, psCur, psCallBlock);
		INST *psCall = psBuilder->Inst(ICALL);
		SetDestCount(psState, psCall, 0);
		SetCallTarget(psState, psCall, psCallee);
		AppendInst(psState, psCallBlock, psCall);
		psCur = NewBlock();
		SetBlockUnconditional(psState, psCallBlock, psCur);
	}

	void Discard()
	{
		ZEL_UINT32 uPred = Condition();
		INST *psInst = psBuilder->Inst(IISPCFB);
		SetDestCount(psState, psInst, 0);
		ARG sCond = Reg(ZOR_REGTYPE_PREDICATE, uPred);
		SetSrcFromArg(psState, psInst, 0, &sCond);
		SetSrcUnused(psState, psInst, 1);
		SetSrcUnused(psState, psInst, 2);
		psInst->u.psISPFeedback->bInvert = sRng.Chance(50) ? 1U : 0U;
		AppendInst(psState, psCur, psInst);
		// This block is recorded and left empty for the counter instruction. The cursor moves on
		// to another new block, so that later statements do not land in it.
		CODEBLOCK *psNext = NewBlock();
		SetBlockUnconditional(psState, psCur, psNext);
		asDiscards.push_back({psInst, psNext});
		psCur = NewBlock();
		SetBlockUnconditional(psState, psNext, psCur);
	}

	// The current block branches on a new condition to psTarget or on to a
	// new block, which becomes current.
	void CondJump(CODEBLOCK *psTarget)
	{
		// The choice is made once and used twice: the condition may read only uniform inputs
		// exactly when the branch is marked static.
		const bool bStatic = StaticChoice();
		ZEL_UINT32 uPred = Condition(bStatic);
		CODEBLOCK *psNext = NewBlock();
		SetBlockConditional(psState, psCur, uPred, psTarget, psNext, bStatic ? ZEL_TRUE : ZEL_FALSE);
		psCur = psNext;
	}

	void IfElse(ZEL_UINT32 uDepth, const LoopTargets *psLoop)
	{
		const bool bStatic = StaticChoice();
		ZEL_UINT32 uPred = Condition(bStatic);
		CODEBLOCK *psHead = psCur;
		CODEBLOCK *psThen = NewBlock();
		CODEBLOCK *psJoin = NewBlock();
		bool bElse = sRng.Chance(60);
		// Without an else, the false edge goes straight to the join.
		CODEBLOCK *psElse = bElse ? NewBlock() : psJoin;
		SetBlockConditional(psState, psHead, uPred, psThen, psElse, bStatic ? ZEL_TRUE : ZEL_FALSE);
		psCur = psThen;
		Region(uDepth + 1, psLoop);
		// The region may have ended in another block than psThen, so the edge to the join starts
		// at the cursor.
		SetBlockUnconditional(psState, psCur, psJoin);
		// The else block gets no instructions here, only its jump, and the join is then reached
		// from the then side alone. Target 2, the function's exit, can be drawn only with
		// bReturns.
		if (bElse && psLoop != nullptr && sOptions.uElseJumpPercent > 0 && sRng.Chance(sOptions.uElseJumpPercent)) {
			ZEL_UINT32 uTarget = sRng.Below(sOptions.bReturns ? 3U : 2U);
			CODEBLOCK *psContinue = sOptions.bHeaderTests ? psLoop->psHeader : psLoop->psContinue;
			SetBlockUnconditional(psState, psElse,
			                      uTarget == 0 ? psLoop->psBreak
			                                   : (uTarget == 1 ? psContinue : psFunc->sCfg.psExit));
		} else if (bElse) {
			psCur = psElse;
			Region(uDepth + 1, psLoop);
			SetBlockUnconditional(psState, psCur, psJoin);
		}
		psCur = psJoin;
	}

	void Loop(ZEL_UINT32 uDepth)
	{
		// Each loop has its own counter, set to 0 in the block before the header, so an inner loop
		// starts afresh on every trip of the outer one.
		ARG sCounter = Reg(ZOR_REGTYPE_TEMP, GetNextTempRegister(psState));
		Emit(IUADD32, sCounter, Reg(ZOR_REGTYPE_IMMEDIATE, 0), Reg(ZOR_REGTYPE_IMMEDIATE, 0));
		CODEBLOCK *psHeader = NewBlock();
		CODEBLOCK *psLatch = NewBlock();
		CODEBLOCK *psExit = NewBlock();
		SetBlockUnconditional(psState, psCur, psHeader);
		psCur = psHeader;
		if (sOptions.bHeaderTests) {
			// Every trip counts here, so a jump back to the header ends too.
			Emit(IUADD32, sCounter, sCounter, Reg(ZOR_REGTYPE_IMMEDIATE, 1));
			// A body that always jumps back to the header runs with counts 1 to 6 and leaves at 7.
			// A trip through the latch counts twice, once here and once there.
			ZEL_UINT32 uHeaderPred = GetNextPredicateRegister(psState);
			Emit(IUCOMP32, Reg(ZOR_REGTYPE_PREDICATE, uHeaderPred), sCounter, Reg(ZOR_REGTYPE_IMMEDIATE, 7));
			SetInstTestType(psState, GetLastInst(psCur), TEST_TYPE_LT);
			psCur = NewBlock();
			SetBlockConditional(psState, psHeader, uHeaderPred, psCur, psExit, ZEL_FALSE);
		}
		LoopTargets sLoop{psExit, psLatch, psHeader};
		Region(uDepth + 1, &sLoop);
		SetBlockUnconditional(psState, psCur, psLatch);
		psCur = psLatch;
		Emit(IUADD32, sCounter, sCounter, Reg(ZOR_REGTYPE_IMMEDIATE, 1));
		// The trip count may depend on the instance as well; the counter
		// alone, or with a uniform bound, is the same in every instance
		// still in the loop.
		const bool bStatic = StaticChoice();
		const ZEL_BOOL bLatchStatic = bStatic ? ZEL_TRUE : ZEL_FALSE;
		ZEL_UINT32 uPred = GetNextPredicateRegister(psState);
		if (sRng.Chance(50)) {
			// The bound is 1 to 3 and the test comes after the body. Without header tests or early
			// jumps, a bound of 3 therefore gives three trips.
			Emit(IUCOMP32, Reg(ZOR_REGTYPE_PREDICATE, uPred), sCounter, Reg(ZOR_REGTYPE_IMMEDIATE, 1 + sRng.Below(3)));
		} else {
			// Both tests are computed in the latch and branched on in turn. Without header tests
			// or early jumps, an input of 0 still gives one trip, 2 gives two, and 9 gives four
			// because of the fixed limit.
			ARG sBound = Reg(ZOR_REGTYPE_TEMP, GetNextTempRegister(psState));
			Emit(IUADD32, sBound,
			     bStatic ? UniformInput() : asInputs[sRng.Below(static_cast<ZEL_UINT32>(asInputs.size()))],
			     Reg(ZOR_REGTYPE_IMMEDIATE, 0));
			Emit(IUCOMP32, Reg(ZOR_REGTYPE_PREDICATE, uPred), sCounter, Reg(ZOR_REGTYPE_IMMEDIATE, 4));
			SetInstTestType(psState, GetLastInst(psCur), TEST_TYPE_LT);
			ZEL_UINT32 uPred2 = GetNextPredicateRegister(psState);
			Emit(IUCOMP32, Reg(ZOR_REGTYPE_PREDICATE, uPred2), sCounter, sBound);
			SetInstTestType(psState, GetLastInst(psCur), TEST_TYPE_LT);
			// Both bounds: counter < 4 and counter < input.
			CODEBLOCK *psSecond = NewBlock();
			SetBlockConditional(psState, psCur, uPred, psSecond, psExit, bLatchStatic);
			psCur = psSecond;
			uPred = uPred2;
			SetBlockConditional(psState, psCur, uPred, psHeader, psExit, bLatchStatic);
			psCur = psExit;
			return;
		}
		SetInstTestType(psState, GetLastInst(psCur), TEST_TYPE_LT);
		SetBlockConditional(psState, psCur, uPred, psHeader, psExit, bLatchStatic);
		psCur = psExit;
	}

	// Case values of one switch: dense runs (a jump table when lowered), runs
	// with gaps, sparse values, the values -1 and 0 together (a span that
	// wraps in 32 bits) and spans of nearly 2^32.
	std::vector<ZEL_UINT32> CaseValues(ZEL_UINT32 uCases, ARG *psSelector)
	{
		std::vector<ZEL_UINT32> auValues;
		ZEL_UINT32 uBase = sRng.Below(4);
		// The shape is drawn once for the whole switch. For four cases and base 0 the shapes give
		// 0 1 2 3, then 0 3 4 6, then 0 1000 2000 3000; the later ones ignore the base and rely on
		// unsigned wrap, as in 0xFFFFFFFF 0 1 2. Values within a switch stay distinct.
		ZEL_UINT32 uShape = sRng.Below(100);
		for (ZEL_UINT32 uCase = 0; uCase < uCases; uCase++) {
			if (uShape < 40) {
				auValues.push_back(uBase + uCase);
			} else if (uShape < 55) {
				auValues.push_back(uBase + uCase * 2 + (uCase == 1 ? 1U : 0U));
			} else if (uShape < 75) {
				auValues.push_back(uBase + uCase * 1000);
			} else if (uShape < 85) {
				auValues.push_back(0xFFFFFFFFU + uCase);
			} else if (uShape < 92) {
				auValues.push_back(0xFFFFFFFBU + uCase);
			} else {
				auValues.push_back(uCase == 0 ? 0U : 0xFFFFFFF0U + uCase);
			}
		}
		if (uShape >= 75) {
			// Selector input - 1: the inputs 0 and 1 give -1 and 0.
			ARG sShifted = Reg(ZOR_REGTYPE_TEMP, GetNextTempRegister(psState));
			Emit(IUADD32, sShifted, *psSelector, Reg(ZOR_REGTYPE_IMMEDIATE, 0xFFFFFFFFU));
			*psSelector = sShifted;
		}
		return auValues;
	}

	void Switch(ZEL_UINT32 uDepth, const LoopTargets *psLoop)
	{
		ZEL_UINT32 uCases = 1 + sRng.Below(4);
		bool bDefault = sRng.Chance(70);
		// A uniform selector, but never a static switch: the lowered static
		// form reads ISWITCHVALUE, which the interpreter cannot run.
		const bool bUniform = StaticChoice();
		ARG sSelector = bUniform ? UniformInput() : asInputs[sRng.Below(static_cast<ZEL_UINT32>(asInputs.size()))];
		// May append the shifted selector to the current block and replace sSelector, so it has to
		// run before the switch ends that block.
		std::vector<ZEL_UINT32> auCaseValues = CaseValues(uCases, &sSelector);
		std::vector<CODEBLOCK *> apsSuccs;
		ZEL_UINT32 *auValues = ZorAllocArray<ZEL_UINT32>(psState, uCases);
		ZEL_UINT32 *auSuccs = ZorAllocArray<ZEL_UINT32>(psState, uCases);
		for (ZEL_UINT32 uCase = 0; uCase < uCases; uCase++) {
			auValues[uCase] = auCaseValues[uCase];
			// Now and then two values share a body.
			if (uCase > 0 && sRng.Chance(20)) {
				// Successors are indices into apsSuccs. If the second of three cases shares the
				// first one's body, auSuccs is 0, 0, 1 and the default gets index 2.
				auSuccs[uCase] = auSuccs[uCase - 1];
			} else {
				auSuccs[uCase] = static_cast<ZEL_UINT32>(apsSuccs.size());
				apsSuccs.push_back(NewBlock());
			}
		}
		CODEBLOCK *psJoin = NewBlock();
		ZEL_UINT32 uDefault = static_cast<ZEL_UINT32>(apsSuccs.size());
		apsSuccs.push_back(bDefault ? NewBlock() : psJoin);
		CODEBLOCK *psHead = psCur;
		SetBlockSwitch(psState, psHead, static_cast<ZEL_UINT32>(apsSuccs.size()), apsSuccs.data(), &sSelector,
		               TV_REGFORMAT_U32, ZEL_FALSE, uDefault, uCases, auValues, auSuccs);
		for (ZEL_UINT32 uSucc = 0; uSucc < apsSuccs.size(); uSucc++) {
			// Without a default body the join itself is the default successor; filling it here
			// would make it branch to itself.
			if (apsSuccs[uSucc] == psJoin) {
				continue;
			}
			psCur = apsSuccs[uSucc];
			Region(uDepth + 1, psLoop);
			SetBlockUnconditional(psState, psCur, psJoin);
		}
		psCur = psJoin;
	}

	void Region(ZEL_UINT32 uDepth, const LoopTargets *psLoop)
	{
		// Depth 0 is the top level, and nesting kinds are drawn only below uMaxDepth, which bounds
		// the recursion.
		ZEL_UINT32 uStatements = 1 + sRng.Below(sOptions.uMaxStatements);
		for (ZEL_UINT32 uStatement = 0; uStatement < uStatements; uStatement++) {
			bool bNest = uDepth < sOptions.uMaxDepth;
			ZEL_UINT32 uKind = sRng.Below(100);
			// Kinds are tested in order, so the range of a disabled option falls to the next test
			// that accepts it: with loops off, kind 60 becomes a switch. At the depth limit, all
			// kinds below 80 are plain statements.
			if (uKind < 35 || (!bNest && uKind < 80)) {
				if (sOptions.bGroupOps && sRng.Chance(15)) {
					GroupOp();
					continue;
				}
				if (sOptions.bCalls && psFunc == psMain && sRng.Chance(25)) {
					Call(Callee());
					continue;
				}
				if (sOptions.uArrayElements > 0 && sRng.Chance(35)) {
					ArrayAccess();
					continue;
				}
				if (sOptions.bPredicatedWrites && sRng.Chance(25)) {
					PredicatedWrite();
					continue;
				}
				Straight();
			} else if (bNest && uKind < 55) {
				IfElse(uDepth, psLoop);
			} else if (bNest && sOptions.bLoops && uKind < 70) {
				Loop(uDepth);
			} else if (bNest && sOptions.bSwitches && uKind < 80) {
				Switch(uDepth, psLoop);
			} else if (sOptions.bDiscards && uKind >= 80 && uKind < 85) {
				Discard();
			} else if (sOptions.bJumps && psLoop != nullptr && uKind < 88) {
				CondJump(psLoop->psBreak);
			} else if (sOptions.bJumps && psLoop != nullptr && uKind < 94) {
				CondJump(psLoop->psContinue);
			} else if (sOptions.bReturns && uKind >= 94) {
				CondJump(psFunc->sCfg.psExit);
			} else {
				Straight();
			}
		}
	}
};

} // namespace

FUNC *GenerateStructuredProgram(IrBuilder &B, ZEL_UINT64 uSeed, const StructuredGenOptions &sOptions,
                                std::vector<GeneratedDiscard> *pasDiscards)
{
	ZOR_STATE *psState = B.psState;
	FUNC *psFunc = B.Func(2, "STRUCTURED");
	psFunc->eProgram = PROGRAM_MAIN;
	// An existing register list of the main program is kept.
	if (psState->apsProgram[PROGRAM_MAIN] == nullptr) {
		psState->apsProgram[PROGRAM_MAIN] = AllocFixedRegList(psState);
	}
	Gen sGen{&B, psState, psFunc, psFunc, HarnessRng(uSeed), sOptions, {}, {}, nullptr, {}, {}, ZOR_UNDEF};
	for (ZEL_UINT32 uInput : B.Params(psFunc, true, sOptions.uInputs)) {
		sGen.asInputs.push_back(sGen.Reg(ZOR_REGTYPE_TEMP, uInput));
	}
	sGen.sAcc = sGen.Reg(ZOR_REGTYPE_TEMP, B.Params(psFunc, false, 1)[0]);
	sGen.psCur = psFunc->sCfg.psEntry;
	// Comes first, as Value may read the accumulator from here on. It needs at least one input.
	sGen.Emit(IUADD32, sGen.sAcc, sGen.asInputs[0], sGen.Reg(ZOR_REGTYPE_IMMEDIATE, 0));
	if (sOptions.uArrayElements > 0) {
		sGen.uArray = AddVecArrayReg(psState, ARRAY_TYPE_NORMAL, ZOR_UNDEF, ZOR_REGTYPE_TEMP, sOptions.uArrayElements);
		// Every element is written before the body, so no later read, in a callee either, meets an
		// unset one.
		for (ZEL_UINT32 uElem = 0; uElem < sOptions.uArrayElements; uElem++) {
			ARG sElem;
			InitArrayArg(psState, sGen.uArray, uElem, &sElem);
			sGen.Emit(IUADD32, sElem, sGen.Value(), sGen.Reg(ZOR_REGTYPE_IMMEDIATE, uElem));
		}
	}
	sGen.Region(0, nullptr);
	SetBlockUnconditional(psState, sGen.psCur, psFunc->sCfg.psExit);
	if (pasDiscards != nullptr) {
		*pasDiscards = sGen.asDiscards;
	}
	return psFunc;
}

void EmitGeneratedDiscards(ZOR_STATE *psState, ARG *asEMCReg, const std::vector<GeneratedDiscard> &asDiscards)
{
	for (const GeneratedDiscard &sDiscard : asDiscards) {
		// The feedback instruction is read now, not when it was recorded, so it must still exist;
		// an invert word of 1 gives sense 0.
		ZEL_UINT32 bSense = sDiscard.psFeedback->u.psISPFeedback->bInvert != 0 ? 0U : 1U;
		EmitCndInst(psState, asEMCReg, sDiscard.psCounterBlock, ICNDSMDISCARD, &sDiscard.psFeedback->asArg[0], bSense,
		            0, ZOR_UNDEF);
	}
}

std::vector<ZEL_UINT32> StructuredGenInputs(const StructuredGenOptions &sOptions, ZEL_UINT64 uSeed,
                                            ZEL_UINT32 uInstance, ZEL_UINT32 uInputs)
{
	std::vector<ZEL_UINT32> auValues = MaskDefaultInputs(uSeed, uInstance, uInputs);
	const std::vector<ZEL_UINT32> auFirst = MaskDefaultInputs(uSeed, 0, uInputs);
	// Capped so that the loop's start cannot wrap below 0. With 3 inputs and 1 uniform, only input
	// 2 is replaced, the same one UniformInput picks when uInputs is the count the function was
	// built with.
	const ZEL_UINT32 uUniform = sOptions.uUniformInputs < uInputs ? sOptions.uUniformInputs : uInputs;
	for (ZEL_UINT32 uInput = uInputs - uUniform; uInput < uInputs; uInput++) {
		auValues[uInput] = auFirst[uInput];
	}
	return auValues;
}
