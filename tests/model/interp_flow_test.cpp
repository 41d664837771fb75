// The interpreter's engine: predication, PHIs on the edge taken, loops,
// switches, calls, groups of instances, and the faults it reports.
#include "ir/cfg.h"
#include "ir/emit.h"
#include "interp_fixture.h"

namespace {

// Builds small control-flow graphs by hand, runs them in the interpreter with one or more
// instances, and compares outputs or the reported outcome with values worked out on paper. A test
// makes its blocks and edges inside Ok, fills them through the helpers below, and then runs the
// function through RunRows, RunFunc or its own Interp. Edges have to be in place before Phi is
// called, since Phi looks its arguments up by successor slot. Outputs are read per instance from
// the Interp that ran, and say something only once the InterpResult has been checked.
class InterpFlowTest : public InterpTest {
protected:
	// Appends at the end of the block, so the order of the calls is the order of execution. The
	// instruction gets exactly one destination, which leaves out the high word that opcodes such
	// as IUADD32 can also write.
	INST *Emit(CODEBLOCK *psBlock, IOPCODE eOpcode, const ARG &sDest, const std::vector<ARG> &asSrcs)
	{
		INST *psInst = B.Inst(eOpcode);
		// The argument count is resized only when the opcode's own count differs from the sources
		// given, as for IUNINIT with an empty list. It has to match before the loop below sets
		// sources by index.
		if (psInst->uArgumentCount != asSrcs.size()) {
			SetArgumentCount(psState, psInst, static_cast<ZEL_UINT32>(asSrcs.size()));
		}
		SetDestCount(psState, psInst, 1);
		SetDestFromArg(psState, psInst, 0, &sDest);
		for (ZEL_UINT32 uSrc = 0; uSrc < asSrcs.size(); uSrc++) {
			SetSrcFromArg(psState, psInst, uSrc, &asSrcs[uSrc]);
		}
		AppendInst(psState, psBlock, psInst);
		return psInst;
	}

	// A new predicate p = a < b (unsigned).
	ZEL_UINT32 Less(CODEBLOCK *psBlock, const ARG &sA, const ARG &sB)
	{
		// A fresh register on each call, so two comparisons in one function cannot overwrite each
		// other's predicate. The caller passes the returned number to SetPredSrc or B.Cond.
		ZEL_UINT32 uPred = GetNextPredicateRegister(psState);
		INST *psTest = Emit(psBlock, IUCOMP32, Arg(ZOR_REGTYPE_PREDICATE, uPred), {sA, sB});
		SetInstTestType(psState, psTest, TEST_TYPE_LT);
		return uPred;
	}

	// Sets one argument per incoming edge, keyed by predecessor and successor slot rather than by
	// position in asArgs. The branches into psBlock must already exist: a listed block with no
	// edge to psBlock matches nothing and silently adds no argument.
	INST *Phi(CODEBLOCK *psBlock, const ARG &sDest, const std::vector<std::pair<CODEBLOCK *, ARG>> &asArgs)
	{
		INST *psPhi = EmitPhiInst(psState, psBlock, nullptr, &sDest);
		for (const auto &sArg : asArgs) {
			CODEBLOCK *psFrom = sArg.first;
			// Looks at every successor slot without stopping at the first match, because a
			// conditional block may reach the same join through both of its slots, and each of
			// those edges needs its own argument.
			for (ZEL_UINT32 uSucc = 0; uSucc < psFrom->uNumSuccs; uSucc++) {
				if (psFrom->asSuccs[uSucc].psDest == psBlock) {
					SetPhiArgForEdge(psState, psPhi, psFrom, uSucc, &sArg.second);
				}
			}
		}
		return psPhi;
	}

	// Runs psFunc in as many instances as there are input rows.
	Interp RunRows(const FUNC *psFunc, const std::vector<std::vector<ZEL_UINT32>> &aauInputs, InterpResult *psResult)
	{
		// The instance count is fixed here by the number of rows, so row i holds the inputs of
		// instance i. The Interp is returned by value because the caller reads the outputs from it
		// after the run, while the outcome goes out through psResult.
		Interp sInterp(psState, static_cast<ZEL_UINT32>(aauInputs.size()));
		for (ZEL_UINT32 uInstance = 0; uInstance < aauInputs.size(); uInstance++) {
			// Rows may differ in length; an input that a row leaves out is not set here.
			for (ZEL_UINT32 uIn = 0; uIn < aauInputs[uInstance].size(); uIn++) {
				sInterp.SetInput(uInstance, uIn, aauInputs[uInstance][uIn]);
			}
		}
		*psResult = sInterp.Run(psFunc);
		return sInterp;
	}
};

TEST_F(InterpFlowTest, PredicatedWritesKeepTheOldValue)
{
	FUNC *psFunc = nullptr;
	Ok([&] {
		psFunc = B.Func();
		std::vector<ZEL_UINT32> auIn = B.Params(psFunc, true, 3);
		std::vector<ZEL_UINT32> auOut = B.Params(psFunc, false, 2);
		CODEBLOCK *psBlock = psFunc->sCfg.psEntry;
		ZEL_UINT32 uPred = Less(psBlock, Temp(auIn[0]), Temp(auIn[1]));
		// out0 = p ? in2 : 7 (old value); out1 = !p ? in2 : 9.
		INST *psMov = Emit(psBlock, IMOV, Temp(auOut[0]), {Temp(auIn[2])});
		// ZEL_FALSE takes the predicate as it is, ZEL_TRUE further down takes its negation. The
		// two moves therefore write in opposite instances, and each instance exercises one write
		// and one kept value.
		SetPredSrc(psState, psMov, uPred, ZEL_FALSE);
		ARG sOld = Imm(7);
		// The partial destination supplies what the output holds when the predicate blocks the
		// write. Without it, an instance that skips the move would have no old value to keep.
		SetPartialDest(psState, psMov, 0, &sOld);
		psMov = Emit(psBlock, IMOV, Temp(auOut[1]), {Temp(auIn[2])});
		SetPredSrc(psState, psMov, uPred, ZEL_TRUE);
		sOld = Imm(9);
		SetPartialDest(psState, psMov, 0, &sOld);
	});
	InterpResult sResult;
	// Instance 0 has 1 < 2, so out0 takes 100 and out1 keeps 9. Instance 1 has 2 < 1 false, so
	// out0 keeps 7 and out1 takes 100.
	Interp sInterp = RunRows(psFunc, {{1, 2, 100}, {2, 1, 100}}, &sResult);
	ASSERT_TRUE(sResult.Ok()) << sResult.Describe();
	EXPECT_EQ(sInterp.Output(0, 0).uBits, 100U);
	EXPECT_EQ(sInterp.Output(0, 1).uBits, 9U);
	EXPECT_EQ(sInterp.Output(1, 0).uBits, 7U);
	EXPECT_EQ(sInterp.Output(1, 1).uBits, 100U);
}

// Each instance takes its own arm; the PHI takes the argument of the edge the
// instance arrived by.
TEST_F(InterpFlowTest, DiamondPhiFollowsTheEdgeTaken)
{
	FUNC *psFunc = nullptr;
	Ok([&] {
		psFunc = B.Func(4);
		std::vector<ZEL_UINT32> auIn = B.Params(psFunc, true, 2);
		std::vector<ZEL_UINT32> auOut = B.Params(psFunc, false, 1);
		CODEBLOCK *psEntry = B.Block(psFunc, 0);
		CODEBLOCK *psThen = B.Block(psFunc, 1);
		CODEBLOCK *psElse = B.Block(psFunc, 2);
		CODEBLOCK *psJoin = B.Block(psFunc, 3);
		ZEL_UINT32 uPred = Less(psEntry, Temp(auIn[0]), Temp(auIn[1]));
		B.Cond(psEntry, psThen, psElse, uPred);
		// Each arm writes a temporary of its own, so the join can tell the arms apart only through
		// the PHI.
		ZEL_UINT32 uThen = B.Temp();
		ZEL_UINT32 uElse = B.Temp();
		Emit(psThen, IUADD32, Temp(uThen), {Temp(auIn[0]), Imm(1000)});
		Emit(psElse, IUMUL32, Temp(uElse), {Temp(auIn[1]), Imm(3)});
		// The else arm reaches the join first, so the PHI's arguments are
		// not in arm order.
		B.Uncond(psElse, psJoin);
		B.Uncond(psThen, psJoin);
		// Called after both branches into the join exist, because Phi finds the edges by walking
		// the successors of psThen and psElse. The list is in arm order on purpose, unlike the
		// order in which the edges were added.
		Phi(psJoin, Temp(auOut[0]), {{psThen, Temp(uThen)}, {psElse, Temp(uElse)}});
	});
	InterpResult sResult;
	// Instance 0: 1 < 2 takes the then arm, 1 + 1000 = 1001. Instance 1: 5 < 4 fails and takes the
	// else arm, 4 x 3 = 12. Both run together, so a PHI that used one edge for the whole group
	// would get one of them wrong.
	Interp sInterp = RunRows(psFunc, {{1, 2}, {5, 4}}, &sResult);
	ASSERT_TRUE(sResult.Ok()) << sResult.Describe();
	EXPECT_EQ(sInterp.Output(0, 0).uBits, 1001U);
	EXPECT_EQ(sInterp.Output(1, 0).uBits, 12U);
}

// sum = 0 + 1 + ... + (n - 1), a different trip count per instance; the two
// header PHIs read their arguments before either is written.
TEST_F(InterpFlowTest, LoopRunsToItsTripCount)
{
	FUNC *psFunc = nullptr;
	Ok([&] {
		psFunc = B.Func(4);
		std::vector<ZEL_UINT32> auIn = B.Params(psFunc, true, 1);
		std::vector<ZEL_UINT32> auOut = B.Params(psFunc, false, 2);
		CODEBLOCK *psEntry = B.Block(psFunc, 0);
		CODEBLOCK *psHeader = B.Block(psFunc, 1);
		CODEBLOCK *psBody = B.Block(psFunc, 2);
		CODEBLOCK *psExit = B.Block(psFunc, 3);
		ZEL_UINT32 uI = B.Temp(), uSum = B.Temp(), uNextI = B.Temp(), uNextSum = B.Temp(), uPrevI = B.Temp();
		// All three branches are made before the PHIs, which need both the entry edge and the back
		// edge to hang their arguments on.
		B.Uncond(psEntry, psHeader);
		// The predicate number is reserved before the comparison that writes it exists, because
		// the header's branch is built first. The IUCOMP32 below must write this same register,
		// which is why it is emitted directly and not through Less, which would allocate another.
		ZEL_UINT32 uPred = GetNextPredicateRegister(psState);
		B.Cond(psHeader, psBody, psExit, uPred);
		B.Uncond(psBody, psHeader);
		// The back-edge argument names a temporary that the body defines only later. That is fine
		// because it is read when the edge is taken, after the body has run.
		Phi(psHeader, Temp(uI), {{psEntry, Imm(0)}, {psBody, Temp(uNextI)}});
		Phi(psHeader, Temp(uSum), {{psEntry, Imm(0)}, {psBody, Temp(uNextSum)}});
		// prev = the counter of the iteration before (a swap through PHIs).
		Phi(psHeader, Temp(uPrevI), {{psEntry, Imm(0xFFFFFFFFU)}, {psBody, Temp(uI)}});
		// Tests the counter before the body runs, so a trip count of 0 leaves at once with the
		// entry values of the PHIs.
		INST *psTest = Emit(psHeader, IUCOMP32, Arg(ZOR_REGTYPE_PREDICATE, uPred), {Temp(uI), Temp(auIn[0])});
		SetInstTestType(psState, psTest, TEST_TYPE_LT);
		Emit(psBody, IUADD32, Temp(uNextSum), {Temp(uSum), Temp(uI)});
		Emit(psBody, IUADD32, Temp(uNextI), {Temp(uI), Imm(1)});
		// The exit reads the PHI results, not uNextSum or uNextI, which have never been written
		// when the loop runs zero times.
		Emit(psExit, IMOV, Temp(auOut[0]), {Temp(uSum)});
		Emit(psExit, IMOV, Temp(auOut[1]), {Temp(uPrevI)});
	});
	InterpResult sResult;
	// For n = 5 the body adds 0 + 1 + 2 + 3 + 4 = 10. For n = 0 the body is skipped and the sum
	// stays 0, and for n = 1 it adds only 0. The instances leave the loop at different iterations,
	// so each must keep its own state after the others go on.
	Interp sInterp = RunRows(psFunc, {{0}, {1}, {5}}, &sResult);
	ASSERT_TRUE(sResult.Ok()) << sResult.Describe();
	EXPECT_EQ(sInterp.Output(0, 0).uBits, 0U);
	EXPECT_EQ(sInterp.Output(1, 0).uBits, 0U);
	EXPECT_EQ(sInterp.Output(2, 0).uBits, 10U);
	EXPECT_EQ(sInterp.Output(0, 1).uBits, 0xFFFFFFFFU);
	// On the last pass through the header the counter becomes 5 and prev takes the counter from
	// before, 4. Writing the PHIs one after another would hand prev the new counter and give 5.
	EXPECT_EQ(sInterp.Output(2, 1).uBits, 4U);
}

TEST_F(InterpFlowTest, SwitchTakesTheCaseOrTheDefault)
{
	FUNC *psFunc = nullptr;
	Ok([&] {
		psFunc = B.Func(5);
		std::vector<ZEL_UINT32> auIn = B.Params(psFunc, true, 1);
		std::vector<ZEL_UINT32> auOut = B.Params(psFunc, false, 1);
		CODEBLOCK *psEntry = B.Block(psFunc, 0);
		// The join is block 4, after the three case blocks, so the indices 1 to 3 line up with the
		// entries of apsCases.
		CODEBLOCK *psJoin = B.Block(psFunc, 4);
		std::vector<CODEBLOCK *> apsCases = {B.Block(psFunc, 1), B.Block(psFunc, 2), B.Block(psFunc, 3)};
		// The last block in the list acts as the default: selectors 0 and 1 pick the first two
		// blocks, and 7 ends up in the third.
		B.Switch(psEntry, apsCases);
		ARG sSelector = Temp(auIn[0]);
		// The selector is attached to the block itself rather than to an instruction in it.
		SetBlockSourceArg(psState, psEntry, &sSelector);
		std::vector<std::pair<CODEBLOCK *, ARG>> asArgs;
		// Adds the edge from each case to the join and notes its PHI argument in the same step.
		// The PHI is made after the loop, when all three edges exist. Case blocks 0, 1 and 2 give
		// 10, 11 and 12.
		for (ZEL_UINT32 uCase = 0; uCase < 3; uCase++) {
			B.Uncond(apsCases[uCase], psJoin);
			asArgs.emplace_back(apsCases[uCase], Imm(10 + uCase));
		}
		Phi(psJoin, Temp(auOut[0]), asArgs);
	});
	InterpResult sResult;
	Interp sInterp = RunRows(psFunc, {{0}, {1}, {7}}, &sResult);
	ASSERT_TRUE(sResult.Ok()) << sResult.Describe();
	EXPECT_EQ(sInterp.Output(0, 0).uBits, 10U);
	EXPECT_EQ(sInterp.Output(1, 0).uBits, 11U);
	EXPECT_EQ(sInterp.Output(2, 0).uBits, 12U);
}

TEST_F(InterpFlowTest, CallsPassInputsAndOutputs)
{
	FUNC *psMain = nullptr;
	Ok([&] {
		// The callee is built in full before the caller, so its inputs and outputs are known when
		// the calls refer to it. It computes in0 x in1 + 1.
		FUNC *psCallee = B.Func();
		std::vector<ZEL_UINT32> auCalleeIn = B.Params(psCallee, true, 2);
		std::vector<ZEL_UINT32> auCalleeOut = B.Params(psCallee, false, 1);
		INST *psMad = Emit(psCallee->sCfg.psEntry, IUMAD32, Temp(auCalleeOut[0]),
		                   {Temp(auCalleeIn[0]), Temp(auCalleeIn[1]), Imm(1)});
		SetDestCount(psState, psMad, 1);

		psMain = B.Func(3);
		std::vector<ZEL_UINT32> auIn = B.Params(psMain, true, 2);
		std::vector<ZEL_UINT32> auOut = B.Params(psMain, false, 1);
		CODEBLOCK *psCall1 = B.Block(psMain, 0);
		CODEBLOCK *psCall2 = B.Block(psMain, 1);
		// Carries the result of the first call into the second one.
		ZEL_UINT32 uFirst = B.Temp();
		// f(a, b) then f(f(a, b), b): the callee's registers are reused.
		for (CODEBLOCK *psBlock : {psCall1, psCall2}) {
			INST *psCall = B.Call(psBlock, psCallee);
			SetArgumentCount(psState, psCall, 2);
			SetDestCount(psState, psCall, 1);
			// The first call reads the caller's first input and writes uFirst; the second reads
			// uFirst and writes the output. Stale callee registers would show here, since the
			// second call must see 13 where the first saw 3.
			SetSrc(psState, psCall, 0, ZOR_REGTYPE_TEMP, psBlock == psCall1 ? auIn[0] : uFirst);
			SetSrc(psState, psCall, 1, ZOR_REGTYPE_TEMP, auIn[1]);
			SetDest(psState, psCall, 0, ZOR_REGTYPE_TEMP, psBlock == psCall1 ? uFirst : auOut[0]);
		}
		B.Uncond(psCall1, psCall2);
		// Block 2 stays empty and only ends the function, so the second call also has a successor
		// to go on to.
		B.Uncond(psCall2, B.Block(psMain, 2));
	});
	OpRun sRun = RunFunc(psMain, {3, 4});
	EXPECT_RAN(sRun);
	// (3 x 4 + 1) x 4 + 1
	EXPECT_EQ(sRun.Dest(), 53U);
}

TEST_F(InterpFlowTest, UndefinedValues)
{
	// IUNINIT and what is computed from it have no defined value; a branch on
	// an undefined predicate is undefined behaviour.
	FUNC *psFunc = nullptr;
	Ok([&] {
		psFunc = B.Func();
		std::vector<ZEL_UINT32> auOut = B.Params(psFunc, false, 2);
		ZEL_UINT32 uUndef = B.Temp();
		Emit(psFunc->sCfg.psEntry, IUNINIT, Temp(uUndef), {});
		Emit(psFunc->sCfg.psEntry, IUADD32, Temp(auOut[0]), {Temp(uUndef), Imm(1)});
		// An output that does not depend on the undefined value, to show that the lack of
		// definition follows the data and does not spread to the whole run.
		Emit(psFunc->sCfg.psEntry, IMOV, Temp(auOut[1]), {Imm(5)});
	});
	OpRun sRun = RunFunc(psFunc, {});
	// Computing with an undefined value is not a fault by itself: the run succeeds and only the
	// affected output is marked.
	EXPECT_RAN(sRun);
	EXPECT_FALSE(sRun.asDests[0].bDefined);
	EXPECT_TRUE(sRun.asDests[1].bDefined);

	Ok([&] {
		psFunc = B.Func(3);
		// The predicate is allocated but no instruction writes it, so the branch has nothing
		// defined to decide on.
		B.Cond(B.Block(psFunc, 0), B.Block(psFunc, 1), B.Block(psFunc, 2), GetNextPredicateRegister(psState));
		B.Uncond(B.Block(psFunc, 1), B.Block(psFunc, 2));
	});
	sRun = RunFunc(psFunc, {});
	EXPECT_EQ(sRun.sResult.eOutcome, InterpOutcome::Undefined) << sRun.sResult.Describe();
}

TEST_F(InterpFlowTest, ReportsWhatItCannotRun)
{
	// An opcode left out is named with the reason.
	OpRun sRun = RunOp(IFATANHP, {F(1.0f)}, 1, [&](INST *psInst) { SetSrcUnused(psState, psInst, 1); });
	EXPECT_EQ(sRun.sResult.eOutcome, InterpOutcome::NotModelled);
	EXPECT_NE(sRun.sResult.Describe().find("IFATANHP"), std::string::npos) << sRun.sResult.Describe();
	// The query functions must agree with the run: the opcode is not modelled, and the reason is
	// not an empty string.
	EXPECT_FALSE(InterpModelsOpcode(IFATANHP));
	EXPECT_STRNE(InterpWhyNotModelled(IFATANHP), "");

	// A read of an unused source.
	sRun = RunOp(IFADD, {F(1.0f), F(2.0f)}, 1, [&](INST *psInst) { SetSrcUnused(psState, psInst, 1); });
	// The missing operand is a fault of the program. It is neither read as zero nor reported as an
	// undefined value.
	EXPECT_EQ(sRun.sResult.eOutcome, InterpOutcome::BadProgram);

	// A loop without exit stops at the step limit.
	FUNC *psFunc = nullptr;
	Ok([&] {
		psFunc = B.Func(3);
		B.Uncond(B.Block(psFunc, 0), B.Block(psFunc, 1));
		ARG sTemp = Temp(B.Temp());
		Emit(B.Block(psFunc, 1), IMOV, sTemp, {Imm(1)});
		ZEL_UINT32 uPred = GetNextPredicateRegister(psState);
		// Writes the predicate as true on each pass, so block 1 always branches back to itself.
		// Block 2 is there only to give the conditional branch a second target.
		Emit(B.Block(psFunc, 1), IMOVPRED, Arg(ZOR_REGTYPE_PREDICATE, uPred), {Imm(1)});
		B.Cond(B.Block(psFunc, 1), B.Block(psFunc, 1), B.Block(psFunc, 2), uPred);
	});
	Interp sInterp(psState, 1);
	// The limit has to be set on the Interp before Run, which is why RunFunc is not used here. A
	// small limit ends the endless loop quickly.
	sInterp.SetStepLimit(1000);
	EXPECT_EQ(sInterp.Run(psFunc).eOutcome, InterpOutcome::StepLimit);

	// A PHI without an argument for the edge taken.
	Ok([&] {
		psFunc = B.Func(2);
		B.Uncond(B.Block(psFunc, 0), B.Block(psFunc, 1));
		ARG sDest = Temp(B.Temp());
		// Calls EmitPhiInst directly, since the Phi helper would fill in the argument of the edge
		// that this case needs to be missing.
		EmitPhiInst(psState, B.Block(psFunc, 1), nullptr, &sDest);
	});
	sRun = RunFunc(psFunc, {});
	EXPECT_EQ(sRun.sResult.eOutcome, InterpOutcome::BadProgram);
}

TEST_F(InterpFlowTest, BlockWithoutReturnLeavesNoOutputs)
{
	FUNC *psFunc = nullptr;
	Ok([&] {
		psFunc = B.Func(3);
		std::vector<ZEL_UINT32> auIn = B.Params(psFunc, true, 2);
		std::vector<ZEL_UINT32> auOut = B.Params(psFunc, false, 1);
		CODEBLOCK *psEntry = B.Block(psFunc, 0);
		// The output is written before the branch, so the instance that leaves early has already
		// computed 3. Its output must still read as undefined, because it never returns.
		Emit(psEntry, IMOV, Temp(auOut[0]), {Imm(3)});
		ZEL_UINT32 uPred = Less(psEntry, Temp(auIn[0]), Temp(auIn[1]));
		CODEBLOCK *psDiscard = B.Block(psFunc, 1);
		B.Cond(psEntry, psDiscard, B.Block(psFunc, 2), uPred);
		SetBlockNoReturn(psState, psDiscard);
	});
	InterpResult sResult;
	// Instance 0 has 1 < 2 and goes to the block without return; instance 1 has 2 < 1 false and
	// returns 3. One instance leaving early does not make the run as a whole fail.
	Interp sInterp = RunRows(psFunc, {{1, 2}, {2, 1}}, &sResult);
	ASSERT_TRUE(sResult.Ok()) << sResult.Describe();
	EXPECT_FALSE(sInterp.Returned(0));
	EXPECT_FALSE(sInterp.Output(0, 0).bDefined);
	EXPECT_TRUE(sInterp.Returned(1));
	EXPECT_EQ(sInterp.Output(1, 0).uBits, 3U);
}

// ISELECT_FIRST_VALID gives every instance of the group the value of the
// first; instances that left the program early are not in the group.
TEST_F(InterpFlowTest, CrossInstanceValuesComeFromTheGroup)
{
	FUNC *psFunc = nullptr;
	Ok([&] {
		psFunc = B.Func(3);
		std::vector<ZEL_UINT32> auIn = B.Params(psFunc, true, 2);
		std::vector<ZEL_UINT32> auOut = B.Params(psFunc, false, 1);
		CODEBLOCK *psEntry = B.Block(psFunc, 0);
		CODEBLOCK *psLeave = B.Block(psFunc, 1);
		CODEBLOCK *psRest = B.Block(psFunc, 2);
		// True only for an input of 0, so the first input decides whether an instance leaves.
		ZEL_UINT32 uPred = Less(psEntry, Temp(auIn[0]), Imm(1));
		B.Cond(psEntry, psLeave, psRest, uPred);
		SetBlockNoReturn(psState, psLeave);
		Emit(psRest, ISELECT_FIRST_VALID, Temp(auOut[0]), {Temp(auIn[1])});
	});
	InterpResult sResult;
	// Instance 0 leaves (input 0 < 1); instances 1 and 2 meet.
	Interp sInterp = RunRows(psFunc, {{0, 10}, {1, 20}, {1, 30}}, &sResult);
	ASSERT_TRUE(sResult.Ok()) << sResult.Describe();
	// Instance 1 is now the first of the group and its 20 goes to both. Taking 10 would mean that
	// the instance that left still counted.
	EXPECT_EQ(sInterp.Output(1, 0).uBits, 20U);
	EXPECT_EQ(sInterp.Output(2, 0).uBits, 20U);

	// A condition with a group operation sends the whole group one way.
	Ok([&] {
		psFunc = B.Func(4);
		std::vector<ZEL_UINT32> auIn = B.Params(psFunc, true, 1);
		std::vector<ZEL_UINT32> auOut = B.Params(psFunc, false, 1);
		CODEBLOCK *psEntry = B.Block(psFunc, 0);
		CODEBLOCK *psJoin = B.Block(psFunc, 3);
		ZEL_UINT32 uPred = Less(psEntry, Temp(auIn[0]), Imm(1));
		B.Cond(psEntry, B.Block(psFunc, 1), B.Block(psFunc, 2), uPred);
		// The group operation is a field of the block's condition, so it is set once B.Cond has
		// made the block conditional.
		psEntry->u.sCond.eGroupOp = SHADER_GROUP_OP_ANY;
		B.Uncond(B.Block(psFunc, 1), psJoin);
		B.Uncond(B.Block(psFunc, 2), psJoin);
		Phi(psJoin, Temp(auOut[0]), {{B.Block(psFunc, 1), Imm(1)}, {B.Block(psFunc, 2), Imm(2)}});
	});
	// Instance 0 has 0 < 1 true, instance 1 has 5 < 1 false. ANY turns this into true for both, so
	// both arrive through block 1 and get 1; without it instance 1 would get 2.
	sInterp = RunRows(psFunc, {{0}, {5}}, &sResult);
	ASSERT_TRUE(sResult.Ok()) << sResult.Describe();
	EXPECT_EQ(sInterp.Output(0, 0).uBits, 1U);
	EXPECT_EQ(sInterp.Output(1, 0).uBits, 1U);
}

} // namespace
