// Uniformity: the states the analysis leaves in registers and blocks on small
// programs, the rewrites it pays for, and an oracle on the multi-instance
// interpreter over structured programs with uniform and divergent inputs.
#include <map>
#include <vector>

#include "base/state_flags.h"
#include "cfg/dce.h"
#include "cfg/liveness.h"
#include "cfg/ssa.h"
#include "ir/emit.h"
#include "ir/fixed_reg.h"
#include "ir/inst_types.h"
#include "ir/operand.h"
#include "ir/test_type.h"
#include "ir/usedef.h"
#include "ir/usedef_query.h"
#include "ir/vreg.h"
#include "opt/uniform.h"
#include "support/interp/harness.h"
#include "support/interp/interp.h"
#include "support/interp/program_gen.h"
#include "support/interp/structured_gen.h"
#include "support/ir_check.h"
#include "support/ir_fixture.h"
#include "support/usedef_check.h"

namespace {

// Builds small programs block by block through B, runs the uniformity analysis on them, and reads
// the results back from the virtual registers, blocks and instructions. A test first calls Main,
// fills and links the blocks inside Ok, then calls Analyse and checks the flags or rewritten
// instructions. ARGs returned by the helpers carry a register type and number, so they can still
// be used after the analysis to look up the register's state.
class UniformityTest : public IrBuilderTest {
protected:
	// psState->psSAOffsets points at this member from SetUp on, so a test can change a parameter
	// in place before running the analysis, as the geometry shader test does with eShaderType.
	TALVERN_COMPILE_PARAMS sParams = {};
	FUNC *psMain = nullptr;

	void SetUp() override
	{
		Ok([&] {
			psState->psSAOffsets = &sParams;
			B.SetCodeGenerated();
			// Has to be on before the first instruction is built: the tests look definitions up
			// through sUseDefChain, and FixedInput records a definition of its own.
			EnableUseDefInfo(psState, true);
		});
	}

	// The main program with uBlocks blocks, and a fixed input register of
	// hardware type uHwType bound to a new temporary, returned.
	FUNC *Main(ZEL_UINT32 uBlocks)
	{
		psMain = B.Func(uBlocks);
		MakeMainProgram(psState, psMain);
		return psMain;
	}

	// The result names the temporary and not the hardware register, so the analysis can learn the
	// kind of value only from the fixed register that defines it. Reg with a hardware type covers
	// the other route, where an instruction names the hardware register itself.
	ARG FixedInput(ZEL_UINT32 uHwType, ZEL_UINT32 uHwNumber)
	{
		FIXED_REG *psFixedReg = CreateFixedReg(psState, PROGRAM_MAIN, FIXED_REG_LOCATION_INPUT, uHwType, uHwNumber, 1);
		psFixedReg->uVRegType = ZOR_REGTYPE_TEMP;
		psFixedReg->auVRegNum[0] = B.Temp();
		// Makes the fixed register the definition of the temporary. Without it the use-def chain
		// of an input would have uses but no definition.
		UseDefSetFixedRegDef(psState, psFixedReg, 0);
		ARG sArg{};
		InitInstArg(psState, ZOR_REGTYPE_TEMP, psFixedReg->auVRegNum[0], &sArg);
		return sArg;
	}

	// Returns the new destination and not the instruction. A test that needs the instruction calls
	// GetLastInst on the block straight afterwards, before anything else is appended.
	ARG Emit(CODEBLOCK *psBlock, IOPCODE eOpcode, const std::vector<ARG> &asSrcs)
	{
		ARG sDest = MakeNewTempArg(psState);
		INST *psInst = B.Append(psBlock, eOpcode);
		// The count is set before the sources so that each index written by the loop below lies
		// within it.
		SetArgumentCount(psState, psInst, static_cast<ZEL_UINT32>(asSrcs.size()));
		SetDestFromArg(psState, psInst, 0, &sDest);
		for (size_t u = 0; u < asSrcs.size(); u++) {
			SetSrcFromArg(psState, psInst, static_cast<ZEL_UINT32>(u), &asSrcs[u]);
		}
		return sDest;
	}

	ARG Imm(ZEL_UINT32 uValue) { return MakeImmediateArg(psState, uValue); }

	ARG Reg(ZEL_UINT32 uType, ZEL_UINT32 uNumber)
	{
		ARG sArg{};
		InitInstArg(psState, uType, uNumber, &sArg);
		return sArg;
	}

	// Compares sA and sB for equality and returns a new predicate. Its uNumber is what B.Cond and
	// SetPredSrc take.
	ARG Test(CODEBLOCK *psBlock, const ARG &sA, const ARG &sB)
	{
		ARG sPred{};
		EmitTestToNewPredicate(psState, psBlock, nullptr, nullptr, IICOMP32, &sPred, TEST_TYPE_EQ, &sA, &sB);
		return sPred;
	}

	// A PHI in psBlock over asArgs, one per predecessor in order.
	ARG Phi(CODEBLOCK *psBlock, const std::vector<ARG> &asArgs)
	{
		ARG sDest = MakeNewTempArg(psState);
		INST *psPhi = EmitPhiInst(psState, psBlock, nullptr, &sDest);
		// Source u belongs to predecessor u of the block, so the order of asArgs has to follow the
		// order in which the edges are added. An edge may come later than the PHI, as the loop
		// test does with its back edge, if it then takes the expected position.
		SetArgumentCount(psState, psPhi, static_cast<ZEL_UINT32>(asArgs.size()));
		for (size_t u = 0; u < asArgs.size(); u++) {
			SetSrcFromArg(psState, psPhi, static_cast<ZEL_UINT32>(u), &asArgs[u]);
		}
		return sDest;
	}

	// Validates the IR after the pass as well, so each test that goes through here also checks
	// that the rewritten program is well formed. A test that expects the analysis to abort has to
	// call AnalyseUniformity itself.
	void Analyse()
	{
		Ok([&] { AnalyseUniformity(psState); });
		EXPECT_IR_VALID(psState);
	}

	bool Uniform(const ARG &sArg) { return GetVRegister(psState, sArg.uType, sArg.uNumber)->bUniform != 0; }
};

TEST_F(UniformityTest, SeedsFollowTheRegisterKindTheValueComesFrom)
{
	ARG sFromShared{}, sFromCoeff{}, sFromSpecial31{}, sFromInstanceId{}, sFromIteration{};
	Ok([&] {
		CODEBLOCK *psEntry = Main(1)->sCfg.psEntry;
		sFromShared = Emit(psEntry, IUADD32, {Reg(ZOR_REGTYPE_SHARED, 4), Imm(3)});
		sFromCoeff = Emit(psEntry, IUADD32, {FixedInput(ZOR_REGTYPE_COEFFICIENT, 0), Imm(1)});
		// Mixes the special register with a value that is already uniform, so the result can be
		// uniform only if the analysis accepts both sources.
		sFromSpecial31 = Emit(psEntry, IUADD32, {FixedInput(ZOR_REGTYPE_SPECIAL_REGISTER, 31), sFromShared});
		// An instruction reading a per-instance register directly.
		sFromInstanceId = Emit(psEntry, IUADD32, {Reg(ZOR_REGTYPE_SPECIAL_REGISTER, 14), Imm(1)});
		// One shared and one coefficient source: a single per-instance source is enough to make
		// the result differ.
		sFromIteration = Emit(psEntry, IUADD32, {sFromShared, sFromCoeff});
	});
	Analyse();
	EXPECT_TRUE(Uniform(sFromShared));
	EXPECT_TRUE(Uniform(sFromSpecial31));
	EXPECT_FALSE(Uniform(sFromCoeff));
	EXPECT_FALSE(Uniform(sFromInstanceId));
	EXPECT_FALSE(Uniform(sFromIteration));
	// The mask holds one bit per register type. Just the ZOR_REGTYPE_SLOT bit is compared, so the
	// test does not depend on the other bits: it stays set for the uniform result and is cleared
	// for the per-instance one below.
	EXPECT_EQ(GetVRegister(psState, ZOR_REGTYPE_TEMP, sFromShared.uNumber)->sValidHwRegisterMask &
	              (1U << ZOR_REGTYPE_SLOT),
	          1U << ZOR_REGTYPE_SLOT);
	EXPECT_EQ(GetVRegister(psState, ZOR_REGTYPE_TEMP, sFromCoeff.uNumber)->sValidHwRegisterMask &
	              (1U << ZOR_REGTYPE_SLOT),
	          0U);
}

// entry -> (then, else) -> join, on a predicate from a shared or a per-instance input.
TEST_F(UniformityTest, BranchOnDivergentPredicateSplitsTheGroupUpToTheJoin)
{
	for (bool bDivergent : {false, true}) {
		SCOPED_TRACE(bDivergent ? "divergent" : "uniform");
		ARG sJoined{}, sInThen{};
		FUNC *psFunc = nullptr;
		Ok([&] {
			// Both rounds use the same psState, so the previous program is released and use-def
			// tracking is switched on again before anything new is built.
			B.ReleaseAll();
			EnableUseDefInfo(psState, true);
			psFunc = Main(4);
			CODEBLOCK *psEntry = B.Block(psFunc, 0), *psThen = B.Block(psFunc, 1), *psElse = B.Block(psFunc, 2),
			          *psJoin = B.Block(psFunc, 3);
			ARG sIn = bDivergent ? FixedInput(ZOR_REGTYPE_VERTEX_INPUT, 0) : FixedInput(ZOR_REGTYPE_SHARED, 0);
			ARG sPred = Test(psEntry, sIn, Imm(7));
			B.Cond(psEntry, psThen, psElse, sPred.uNumber);
			sInThen = Emit(psThen, IUADD32, {Reg(ZOR_REGTYPE_SHARED, 1), Imm(1)});
			ARG sInElse = Emit(psElse, IUADD32, {Reg(ZOR_REGTYPE_SHARED, 2), Imm(2)});
			B.Uncond(psThen, psJoin);
			B.Uncond(psElse, psJoin);
			sJoined = Phi(psJoin, {sInThen, sInElse});
		});
		Analyse();
		// bStatic describes the branch that ends a block, bUniformPred the way a block is entered.
		// The entry is therefore entered together in both rounds while its branch is static only
		// in the uniform one.
		EXPECT_EQ(B.Block(psFunc, 0)->bStatic != 0, !bDivergent);
		EXPECT_EQ(B.Block(psFunc, 1)->bUniformPred != 0, !bDivergent);
		EXPECT_EQ(B.Block(psFunc, 2)->bUniformPred != 0, !bDivergent);
		EXPECT_TRUE(B.Block(psFunc, 0)->bUniformPred);
		EXPECT_TRUE(B.Block(psFunc, 3)->bUniformPred);
		// Uniform sources do not make a uniform PHI. If shared 1 holds 10 and shared 2 holds 20,
		// the arms yield 11 and 22, each the same for all instances in its arm, but after a
		// divergent branch the join sees 11 in some instances and 22 in others.
		EXPECT_EQ(Uniform(sJoined), !bDivergent);
		// Computed from uniform values: the same in every instance that runs it.
		EXPECT_TRUE(Uniform(sInThen));
	}
}

// entry -> (split, join); split -> (then, join); then -> join. The join is
// also reached past the branch, so its dominator lies above the branch; the
// instances that arrive there together still came by different paths when
// the split's predicate differs per instance (a switch case inside a loop
// whose continue edge meets the cases at the latch).
TEST_F(UniformityTest, JoinReachedAlsoFromOutsideTheBranchMergesDivergently)
{
	for (bool bDivergent : {false, true}) {
		SCOPED_TRACE(bDivergent ? "divergent" : "uniform");
		ARG sJoined{};
		FUNC *psFunc = nullptr;
		Ok([&] {
			B.ReleaseAll();
			EnableUseDefInfo(psState, true);
			psFunc = Main(4);
			CODEBLOCK *psEntry = B.Block(psFunc, 0), *psSplit = B.Block(psFunc, 1), *psThen = B.Block(psFunc, 2),
			          *psJoin = B.Block(psFunc, 3);
			// This first branch tests a shared register in both rounds, so any divergence at the
			// join has to come from psSplit.
			ARG sSkip = Test(psEntry, FixedInput(ZOR_REGTYPE_SHARED, 0), Imm(1));
			B.Cond(psEntry, psSplit, psJoin, sSkip.uNumber);
			ARG sIn = bDivergent ? FixedInput(ZOR_REGTYPE_VERTEX_INPUT, 0) : FixedInput(ZOR_REGTYPE_SHARED, 1);
			ARG sPred = Test(psSplit, sIn, Imm(7));
			B.Cond(psSplit, psThen, psJoin, sPred.uNumber);
			ARG sInThen = Emit(psThen, IUADD32, {Reg(ZOR_REGTYPE_SHARED, 2), Imm(1)});
			B.Uncond(psThen, psJoin);
			ASSERT_EQ(psJoin->uNumPreds, 3U);
			std::vector<ARG> asArgs;
			for (ZEL_UINT32 uPred = 0; uPred < psJoin->uNumPreds; uPred++) {
				// Matches sources to edges by looking at the predecessor instead of assuming an
				// order. The edges from psEntry and psSplit both carry shared 3, and only the one
				// from psThen carries a different value. With shared 2 = 10 and shared 3 = 20, an
				// instance whose input is 7 gets 11 and the others get 20.
				asArgs.push_back(psJoin->asPreds[uPred].psDest == psThen ? sInThen : Reg(ZOR_REGTYPE_SHARED, 3));
			}
			sJoined = Phi(psJoin, asArgs);
		});
		Analyse();
		EXPECT_EQ(B.Block(psFunc, 2)->bUniformPred != 0, !bDivergent);
		EXPECT_EQ(Uniform(sJoined), !bDivergent);
	}
}

// entry -> header <-> latch -> exit: the latch leaves on a test of the
// counter against a shared or a per-instance input.
TEST_F(UniformityTest, CounterOfLoopWithDivergentExitDiffersOnlyAfterTheLoop)
{
	for (bool bDivergent : {false, true}) {
		SCOPED_TRACE(bDivergent ? "divergent exit" : "uniform exit");
		ARG sCounter{}, sNext{}, sAfter{}, sInvariant{}, sInvariantAfter{};
		FUNC *psFunc = nullptr;
		INST *psAfterInst = nullptr;
		Ok([&] {
			B.ReleaseAll();
			EnableUseDefInfo(psState, true);
			psFunc = Main(4);
			CODEBLOCK *psEntry = B.Block(psFunc, 0), *psHeader = B.Block(psFunc, 1), *psLatch = B.Block(psFunc, 2),
			          *psExit = B.Block(psFunc, 3);
			ARG sLimit = bDivergent ? FixedInput(ZOR_REGTYPE_VERTEX_INPUT, 0) : FixedInput(ZOR_REGTYPE_SHARED, 0);
			ARG sStart = Emit(psEntry, IMOV, {Imm(0)});
			B.Uncond(psEntry, psHeader);
			B.Uncond(psHeader, psLatch);
			// The counter and its increment depend on each other: the PHI needs sNext, and sNext
			// is computed from the PHI. The placeholder fills source 1 until sNext exists and is
			// then replaced, so it needs no definition.
			ARG sCounterPlaceholder = MakeNewTempArg(psState);
			sCounter = Phi(psHeader, {sStart, sCounterPlaceholder});
			sNext = Emit(psLatch, IUADD32, {sCounter, Imm(1)});
			// Phi returns just the destination, so the instruction is found again as the
			// definition of that register.
			INST *psPhi = GetVRegister(psState, ZOR_REGTYPE_TEMP, sCounter.uNumber)->sUseDefChain.psDef->u.psInst;
			SetSrcFromArg(psState, psPhi, 1, &sNext);
			// Computed inside the loop from a shared register and a constant, so each round gives
			// the same value. An instance that leaves early and one that leaves late read the same
			// result afterwards, whatever the exit test does.
			sInvariant = Emit(psLatch, IUADD32, {Reg(ZOR_REGTYPE_SHARED, 9), Imm(5)});
			ARG sDone = Test(psLatch, sNext, sLimit);
			B.Cond(psLatch, psExit, psHeader, sDone.uNumber);
			sAfter = Emit(psExit, IUADD32, {sCounter, Imm(100)});
			psAfterInst = GetLastInst(psExit);
			sInvariantAfter = Emit(psExit, IUADD32, {sInvariant, Imm(1)});
		});
		Analyse();
		// A register has one bUniform flag for the loop and for the code after it, and the exit
		// block reads the counter's own register. With limits 2 and 5, the instances leave with
		// the counter at 1 and 4, so sAfter is 101 in one and 104 in the other. The flag therefore
		// has to be clear on the counter and its increment too.
		EXPECT_EQ(Uniform(sCounter), !bDivergent);
		EXPECT_EQ(Uniform(sNext), !bDivergent);
		EXPECT_EQ(Uniform(sAfter), !bDivergent);
		EXPECT_TRUE(Uniform(sInvariant));
		EXPECT_TRUE(Uniform(sInvariantAfter));
		EXPECT_EQ(B.Block(psFunc, 2)->bStatic != 0, !bDivergent);
		// The copies at the exit are gone: the use reads the loop's register again.
		EXPECT_FALSE(AnyInstWithOpcode(psState, IUNIFORMCOPY));
		EXPECT_EQ(psAfterInst->asArg[0].uNumber, sCounter.uNumber);
	}
}

TEST_F(UniformityTest, GroupSelectionsAreUniformWhateverTheyRead)
{
	ARG sBroadcast{}, sFirst{}, sPlain{};
	INST *psSelect = nullptr;
	Ok([&] {
		CODEBLOCK *psEntry = Main(1)->sCfg.psEntry;
		ARG sIn = FixedInput(ZOR_REGTYPE_VERTEX_INPUT, 0);
		ARG sPred = Test(psEntry, sIn, Imm(0));
		sBroadcast = Emit(psEntry, IBROADCAST, {sIn, sPred});
		sFirst = Emit(psEntry, ISELECT_FIRST_VALID, {sIn});
		psSelect = GetLastInst(psEntry);
		// The control case: an ordinary move of the same input stays divergent, so the two results
		// above owe their uniformity to the opcode and not to what it reads.
		sPlain = Emit(psEntry, IMOV, {sIn});
	});
	Analyse();
	EXPECT_TRUE(Uniform(sBroadcast));
	EXPECT_TRUE(Uniform(sFirst));
	EXPECT_FALSE(Uniform(sPlain));
	// A uniform destination needs no copy.
	EXPECT_EQ(psSelect->asDest[0].uNumber, sFirst.uNumber);
}

// main: entry -(divergent)-> call block -> join; the callee calls another.
TEST_F(UniformityTest, CalleesOfADivergentCallSiteLoseUniformPredecessors)
{
	FUNC *psCallee = nullptr;
	FUNC *psInner = nullptr;
	Ok([&] {
		// The callees have code, so the graph clean-up at the end of the
		// analysis keeps them and their calls.
		psInner = B.Func(2);
		// The functions are built from the innermost outwards because B.Call needs its target to
		// exist already.
		B.Uncond(B.Block(psInner, 0), B.Block(psInner, 1));
		B.Mov(B.Block(psInner, 1), 1);
		psCallee = B.Func(2);
		B.Call(B.Block(psCallee, 0), psInner);
		B.Uncond(B.Block(psCallee, 0), B.Block(psCallee, 1));
		B.Mov(B.Block(psCallee, 1), 2);
		FUNC *psFunc = Main(4);
		CODEBLOCK *psEntry = B.Block(psFunc, 0), *psCall = B.Block(psFunc, 1), *psJoin = B.Block(psFunc, 3);
		ARG sPred = Test(psEntry, FixedInput(ZOR_REGTYPE_VERTEX_INPUT, 0), Imm(1));
		B.Cond(psEntry, psCall, B.Block(psFunc, 2), sPred.uNumber);
		B.Call(psCall, psCallee);
		B.Uncond(psCall, psJoin);
		B.Uncond(B.Block(psFunc, 2), psJoin);
	});
	Analyse();
	// psInner is called without a condition from the first block of psCallee, so it can lose the
	// property only by inheriting it through psCallee. The second block of each function is
	// reached by a plain jump and has to lose it as well.
	for (FUNC *psFunc : {psCallee, psInner}) {
		for (ZEL_UINT32 u = 0; u < psFunc->sCfg.uNumBlocks; u++) {
			EXPECT_FALSE(psFunc->sCfg.apsAllBlocks[u]->bUniformPred);
		}
	}
}

/*
 * Rewrites.
 */

struct GradientCase {
	IOPCODE eOpcode;
	bool bUniformSource;
	IOPCODE eAfter;
	// ZOR_UNDEF: the source stays the original value.
	ZEL_UINT32 uImmediateAfter;
};

TEST_F(UniformityTest, DerivativesAndLaneExchangesOfUniformValues)
{
	// A derivative is a difference between neighbouring instances, so a uniform source gives x - x
	// = 0 and the instruction becomes a move of immediate 0. IFDSX_ALT of a uniform source becomes
	// a move of that source instead. With a per-instance source the opcode and the source are left
	// as they were.
	const GradientCase asCases[] = {
	    {IFDSX, true, IMOV, 0},           {IFDSY_FINE, true, IMOV, 0},     {IFDSX, false, IFDSX, ZOR_UNDEF},
	    {IFDSX_ALT, true, IMOV, ZOR_UNDEF}, {IFDSY_ALT, false, IFDSY_ALT, ZOR_UNDEF},
	};
	for (const GradientCase &sCase : asCases) {
		SCOPED_TRACE(std::string(InterpOpcodeName(sCase.eOpcode)) + (sCase.bUniformSource ? " uniform" : " divergent"));
		INST *psInst = nullptr;
		ARG sSrc{};
		Ok([&] {
			B.ReleaseAll();
			EnableUseDefInfo(psState, true);
			CODEBLOCK *psEntry = Main(1)->sCfg.psEntry;
			sSrc = sCase.bUniformSource ? Emit(psEntry, IMOV, {Reg(ZOR_REGTYPE_SHARED, 3)})
			                            : FixedInput(ZOR_REGTYPE_VERTEX_INPUT, 0);
			Emit(psEntry, sCase.eOpcode, {sSrc});
			psInst = GetLastInst(psEntry);
		});
		Analyse();
		// The rewrite is expected to change the instruction in place, which is why the pointer
		// taken before the analysis is inspected here.
		EXPECT_EQ(psInst->eOpcode, sCase.eAfter);
		if (sCase.uImmediateAfter != ZOR_UNDEF) {
			EXPECT_EQ(psInst->asArg[0].uType, ZOR_REGTYPE_IMMEDIATE);
			EXPECT_EQ(psInst->asArg[0].uNumber, sCase.uImmediateAfter);
		} else {
			EXPECT_EQ(psInst->asArg[0].uNumber, sSrc.uNumber);
		}
	}
}

TEST_F(UniformityTest, ShaderGroupOperationsOnUniformValues)
{
	struct Case {
		ZEL_UINT32 eGroupOp;
		ZEL_UINT32 uType;
		ZEL_UINT32 uNumber;
	};
	// With the same value p in each instance, ANY and ALL both reduce to p, EQUAL to 1 and
	// NOTEQUAL to 0. In the two ZOR_REGTYPE_TEMP rows uNumber is ignored: the expected register is
	// the source, whose number is not known until the program is built.
	const Case asCases[] = {{SHADER_GROUP_OP_ANY, ZOR_REGTYPE_TEMP, 0},
	                        {SHADER_GROUP_OP_ALL, ZOR_REGTYPE_TEMP, 0},
	                        {SHADER_GROUP_OP_EQUAL, ZOR_REGTYPE_IMMEDIATE, 1},
	                        {SHADER_GROUP_OP_NOTEQUAL, ZOR_REGTYPE_IMMEDIATE, 0}};
	for (const Case &sCase : asCases) {
		SCOPED_TRACE(sCase.eGroupOp);
		INST *psGroup = nullptr, *psDivergentGroup = nullptr;
		ARG sSrc{};
		Ok([&] {
			B.ReleaseAll();
			EnableUseDefInfo(psState, true);
			CODEBLOCK *psEntry = Main(1)->sCfg.psEntry;
			sSrc = Emit(psEntry, IMOV, {Reg(ZOR_REGTYPE_SHARED, 3)});
			Emit(psEntry, ISHADERGROUP, {sSrc});
			psGroup = GetLastInst(psEntry);
			psGroup->u.psShaderGroup->eGroupOp = sCase.eGroupOp;
			// The same operation on a per-instance input sits in the same block and has to
			// survive, so a rewrite that ignored the source would be caught.
			Emit(psEntry, ISHADERGROUP, {FixedInput(ZOR_REGTYPE_VERTEX_INPUT, 0)});
			psDivergentGroup = GetLastInst(psEntry);
			psDivergentGroup->u.psShaderGroup->eGroupOp = sCase.eGroupOp;
		});
		Analyse();
		EXPECT_EQ(psGroup->eOpcode, IMOV);
		EXPECT_EQ(psGroup->asArg[0].uType, sCase.uType);
		EXPECT_EQ(psGroup->asArg[0].uNumber, sCase.uType == ZOR_REGTYPE_TEMP ? sSrc.uNumber : sCase.uNumber);
		EXPECT_EQ(psDivergentGroup->eOpcode, ISHADERGROUP);
	}
}

TEST_F(UniformityTest, GroupBranchOnUniformPredicateBecomesAPlainJump)
{
	struct Case {
		ZEL_UINT32 eGroupOp;
		// The successor kept, or 2 for both (a plain conditional).
		ZEL_UINT32 uKept;
	};
	// On a uniform predicate EQUAL holds whatever the value is, so the branch goes to successor 0,
	// and NOTEQUAL fails, so it goes to successor 1. ANY gives the predicate itself, which is not
	// known here, so a conditional remains but no longer needs the group operation.
	for (const Case &sCase : {Case{SHADER_GROUP_OP_EQUAL, 0}, Case{SHADER_GROUP_OP_NOTEQUAL, 1},
	                          Case{SHADER_GROUP_OP_ANY, 2}}) {
		SCOPED_TRACE(sCase.eGroupOp);
		FUNC *psFunc = nullptr;
		Ok([&] {
			B.ReleaseAll();
			EnableUseDefInfo(psState, true);
			psFunc = Main(4);
			CODEBLOCK *psEntry = B.Block(psFunc, 0);
			ARG sPred = Test(psEntry, Reg(ZOR_REGTYPE_SHARED, 0), Imm(3));
			B.Cond(psEntry, B.Block(psFunc, 1), B.Block(psFunc, 2), sPred.uNumber);
			psEntry->u.sCond.eGroupOp = static_cast<SHADER_GROUP_OP>(sCase.eGroupOp);
			B.Uncond(B.Block(psFunc, 1), B.Block(psFunc, 3));
			B.Uncond(B.Block(psFunc, 2), B.Block(psFunc, 3));
		});
		Analyse();
		// The blocks are listed again after the analysis, because turning the branch into a jump
		// can change which blocks the function has.
		for (ZEL_UINT32 u = 0; u < psFunc->sCfg.uNumBlocks; u++) {
			const CODEBLOCK *psBlock = psFunc->sCfg.apsAllBlocks[u];
			EXPECT_TRUE(psBlock->eType != CBTYPE_COND || psBlock->u.sCond.eGroupOp == SHADER_GROUP_OP_NONE);
			// A single successor kept: no conditional is left at all.
			EXPECT_TRUE(sCase.uKept == 2 || psBlock->eType != CBTYPE_COND);
		}
	}
}

TEST_F(UniformityTest, DivergentEmitOfAGeometryShaderIsFlagged)
{
	for (bool bDivergent : {false, true}) {
		SCOPED_TRACE(bDivergent ? "divergent" : "uniform");
		Ok([&] {
			B.ReleaseAll();
			EnableUseDefInfo(psState, true);
			// psState outlives the round, so the flag is cleared by hand. Whatever is found after
			// Analyse was then set by this round's analysis.
			psState->uFlags &= ~ZOR_FLAGS_DIVERGENT_EMIT;
			sParams.eShaderType = ZOR_SHADERTYPE_GEOMETRY;
			FUNC *psFunc = Main(4);
			CODEBLOCK *psEntry = B.Block(psFunc, 0);
			ARG sIn = bDivergent ? FixedInput(ZOR_REGTYPE_VERTEX_INPUT, 0) : FixedInput(ZOR_REGTYPE_SHARED, 0);
			ARG sPred = Test(psEntry, sIn, Imm(3));
			B.Cond(psEntry, B.Block(psFunc, 1), B.Block(psFunc, 2), sPred.uNumber);
			// The emit sits in one arm of the branch, so whether the instances reach it together
			// depends on the predicate alone.
			INST *psEmit = B.Append(B.Block(psFunc, 1), IEMIT);
			psEmit->u.psEmit->eOperation = EMIT_OPERATION_EMIT;
			B.Uncond(B.Block(psFunc, 1), B.Block(psFunc, 3));
			B.Uncond(B.Block(psFunc, 2), B.Block(psFunc, 3));
		});
		Analyse();
		EXPECT_EQ((psState->uFlags & ZOR_FLAGS_DIVERGENT_EMIT) != 0, bDivergent);
	}
}

TEST_F(UniformityTest, DepthReadInDivergentCodeMovesToTheNearestUniformDominator)
{
	INST *psRead = nullptr;
	FUNC *psFunc = nullptr;
	Ok([&] {
		psFunc = Main(4);
		CODEBLOCK *psEntry = B.Block(psFunc, 0);
		ARG sPred = Test(psEntry, FixedInput(ZOR_REGTYPE_VERTEX_INPUT, 0), Imm(3));
		B.Cond(psEntry, B.Block(psFunc, 1), B.Block(psFunc, 2), sPred.uNumber);
		Emit(B.Block(psFunc, 1), IUADD32, {Reg(ZOR_REGTYPE_SHARED, 0), Imm(1)});
		psRead = B.Append(B.Block(psFunc, 1), IISP_READ_DEPTH);
		ARG sDepth = MakeNewTempArg(psState);
		SetDestFromArg(psState, psRead, 0, &sDepth);
		// The predicate repeats the branch condition and differs per instance. Moving the read to
		// the entry is not enough while it is still guarded by this, so the test also expects the
		// predicate to be gone.
		SetPredSrc(psState, psRead, sPred.uNumber, ZEL_FALSE);
		Emit(B.Block(psFunc, 1), IUADD32, {sDepth, Imm(1)});
		B.Uncond(B.Block(psFunc, 1), B.Block(psFunc, 3));
		B.Uncond(B.Block(psFunc, 2), B.Block(psFunc, 3));
	});
	Analyse();
	// Block 1 is entered through a divergent branch in the entry, which leaves the entry as its
	// nearest dominator that the whole group runs. The addition that uses the depth stays in block
	// 1 and can still read the value, since the entry dominates it.
	EXPECT_EQ(psRead->psBlock, psFunc->sCfg.psEntry);
	EXPECT_TRUE(NoPredicate(psState, psRead));
}

// A subroutine called from divergent code is not entered by the group
// together: its depth read moves into the main program's entry, and the
// subroutine reads the value across its call as it reads a constant input.
TEST(UniformityLiftTest, DepthReadInASubroutineCalledFromDivergentCodeMovesIntoTheMainEntry)
{
	TALVERN_COMPILE_PARAMS sParams = {};
	INST *psRead = nullptr;
	FUNC *psMainFunc = nullptr;
	// The first callback builds the program and the second runs the pass on it. psRead and
	// psMainFunc are set by the first and read by the second, so they live outside both.
	FreshStateCheck sCheck = CheckPassOnFreshState(
	    [&](ZOR_STATE *psState, IrBuilder &B) {
		    psState->psSAOffsets = &sParams;
		    // F() = depth + 1.
		    FUNC *psCallee = B.Func(1);
		    std::vector<ZEL_UINT32> auCalleeOut = B.Params(psCallee, false, 1);
		    psRead = B.Append(B.Block(psCallee, 0), IISP_READ_DEPTH);
		    ARG sDepth = MakeNewTempArg(psState), sOne = MakeImmediateArg(psState, 1), sResult;
		    SetDestFromArg(psState, psRead, 0, &sDepth);
		    InitInstArg(psState, ZOR_REGTYPE_TEMP, auCalleeOut[0], &sResult);
		    EmitInst2Src(psState, B.Block(psCallee, 0), nullptr, nullptr, IUADD32, &sResult, &sDepth, &sOne);
		    // main(x): out = x == 3 ? F() : 7.
		    psMainFunc = B.Func(4);
		    std::vector<ZEL_UINT32> auIn = B.Params(psMainFunc, true, 1);
		    std::vector<ZEL_UINT32> auOut = B.Params(psMainFunc, false, 1);
		    CODEBLOCK *psEntry = B.Block(psMainFunc, 0), *psCallBlock = B.Block(psMainFunc, 1);
		    CODEBLOCK *psElse = B.Block(psMainFunc, 2), *psJoin = B.Block(psMainFunc, 3);
		    ARG sX, sThree = MakeImmediateArg(psState, 3), sPred;
		    InitInstArg(psState, ZOR_REGTYPE_TEMP, auIn[0], &sX);
		    EmitTestToNewPredicate(psState, psEntry, nullptr, nullptr, IICOMP32, &sPred, TEST_TYPE_EQ, &sX, &sThree);
		    B.Cond(psEntry, psCallBlock, psElse, sPred.uNumber);
		    INST *psCall = B.Call(psCallBlock, psCallee);
		    ARG sCalled = MakeNewTempArg(psState), sOther = MakeNewTempArg(psState), sSeven = MakeImmediateArg(psState, 7);
		    SetArgumentCount(psState, psCall, 0);
		    SetDestCount(psState, psCall, 1);
		    SetDestFromArg(psState, psCall, 0, &sCalled);
		    B.Uncond(psCallBlock, psJoin);
		    EmitInst1Src(psState, psElse, nullptr, nullptr, IMOV, &sOther, &sSeven);
		    B.Uncond(psElse, psJoin);
		    // Appended directly instead of through a helper that makes a new temporary, because
		    // the destination has to be the output register of main. Source 0 belongs to the call
		    // block, whose edge was added first, and source 1 to the else block.
		    INST *psPhi = B.Append(psJoin, IPHI);
		    SetArgumentCount(psState, psPhi, 2);
		    SetDest(psState, psPhi, 0, ZOR_REGTYPE_TEMP, auOut[0]);
		    SetSrcFromArg(psState, psPhi, 0, &sCalled);
		    SetSrcFromArg(psState, psPhi, 1, &sOther);
		    MakeMainProgram(psState, psMainFunc);
		    HarnessCase sCase;
		    sCase.psMain = psMainFunc;
		    sCase.bFixedRegIO = true;
		    sCase.bIspReads = true;
		    return sCase;
	    },
	    [&](ZOR_STATE *psState) {
		    AnalyseUniformity(psState);
		    EXPECT_EQ(psRead->psBlock, psMainFunc->sCfg.psEntry);
	    });
	ASSERT_EQ(sCheck.uCode, TV_OK);
	EXPECT_TRUE(sCheck.sReport.bSame) << sCheck.sReport.sText;
	// A report of equal results says little if no trial was compared, so the count is checked too.
	EXPECT_GT(sCheck.sReport.uTrialsCompared, 0U) << sCheck.sReport.sText;
	EXPECT_EQ(sCheck.sIrReport, "");
}

TEST_F(UniformityTest, VertexOutputWriteWithDivergentOffsetRunsOncePerInstanceSlot)
{
	for (bool bDivergent : {false, true}) {
		SCOPED_TRACE(bDivergent ? "divergent" : "uniform");
		FUNC *psFunc = nullptr;
		INST *psWrite = nullptr;
		Ok([&] {
			B.ReleaseAll();
			EnableUseDefInfo(psState, true);
			psFunc = Main(1);
			CODEBLOCK *psEntry = psFunc->sCfg.psEntry;
			ARG sOffset = bDivergent ? FixedInput(ZOR_REGTYPE_VERTEX_INPUT, 0) : Reg(ZOR_REGTYPE_SHARED, 2);
			Emit(psEntry, IEMIT163, {Imm(5), sOffset});
			psWrite = GetLastInst(psEntry);
		});
		Analyse();
		if (!bDivergent) {
			EXPECT_EQ(psWrite->psBlock, psFunc->sCfg.psEntry);
			continue;
		}
		// The write sits in a block entered on "counter == slot", inside a loop of 128 rounds.
		CODEBLOCK *psBody = psWrite->psBlock;
		// The single predecessor proves that the write can be reached only through the compare in
		// the header. On a predecessor edge psDest names the block the edge comes from.
		ASSERT_EQ(psBody->uNumPreds, 1U);
		CODEBLOCK *psHeader = psBody->asPreds[0].psDest;
		EXPECT_EQ(psHeader->eType, CBTYPE_COND);
		// The header compares the loop counter with a per-instance slot, so its branch has to
		// count as divergent even though the counter is the same for the group.
		EXPECT_FALSE(psHeader->bStatic);
		// Source 1 is the offset. Inside the body it no longer reads the vertex input but the
		// result of an ISWITCHVALUE, and that register is uniform.
		EXPECT_EQ(UseDefGetDefInstOfSrc(psState, psWrite, 1, nullptr)->eOpcode, ISWITCHVALUE);
		EXPECT_TRUE(IsUniformRegister(&psWrite->asArg[1]));
		bool bFoundLimit = false;
		// The test does not fix where the loop's limit check is placed, so it searches the whole
		// function for a compare against 128.
		for (ZEL_UINT32 u = 0; u < psFunc->sCfg.uNumBlocks; u++) {
			for (INST *psInst : BlockInsts(psFunc->sCfg.apsAllBlocks[u])) {
				bFoundLimit = bFoundLimit || (psInst->eOpcode == IICOMP32 &&
				                              psInst->asArg[1].uType == ZOR_REGTYPE_IMMEDIATE &&
				                              psInst->asArg[1].uNumber == 128);
			}
		}
		EXPECT_TRUE(bFoundLimit);
	}
}

TEST_F(UniformityTest, FlatLoadThroughDivergentPointerBranchesPerMemoryKind)
{
	for (bool bDivergent : {false, true}) {
		SCOPED_TRACE(bDivergent ? "divergent" : "uniform");
		FUNC *psFunc = nullptr;
		INST *psLoad = nullptr;
		ARG sLoaded{}, sUse{};
		Ok([&] {
			B.ReleaseAll();
			EnableUseDefInfo(psState, true);
			psFunc = Main(1);
			CODEBLOCK *psEntry = psFunc->sCfg.psEntry;
			// Just the low address word differs between the rounds. The high word, and with it
			// sIsGlobal, stays shared, so one divergent half of the address has to be enough to
			// trigger the split.
			ARG sLow = bDivergent ? FixedInput(ZOR_REGTYPE_VERTEX_INPUT, 0) : Reg(ZOR_REGTYPE_SHARED, 2);
			ARG sHigh = Reg(ZOR_REGTYPE_SHARED, 3);
			ARG sIsGlobal = Test(psEntry, sHigh, Imm(0));
			// Sources 0, 1 and 6 are set by index and the ones between keep what B.Append gave
			// them. Emit cannot build this, since it sets the argument count to the length of its
			// list and fills from 0 without gaps.
			psLoad = B.Append(psEntry, ILDFLAT);
			SetSrcFromArg(psState, psLoad, 0, &sLow);
			SetSrcFromArg(psState, psLoad, 1, &sHigh);
			SetSrcFromArg(psState, psLoad, 6, &sIsGlobal);
			sLoaded = MakeNewTempArg(psState);
			SetDestFromArg(psState, psLoad, 0, &sLoaded);
			sUse = Emit(psEntry, IUADD32, {sLoaded, Imm(1)});
		});
		Analyse();
		if (!bDivergent) {
			EXPECT_EQ(psLoad->eOpcode, ILDFLAT);
			continue;
		}
		// The original instruction is reused as the global form, while the local and private forms
		// are new instructions, one of each.
		EXPECT_EQ(psLoad->eOpcode, ILDFLATGLOBAL);
		EXPECT_EQ(CountInstsWithOpcode(psState, ILDMOVLOCAL), 1U);
		EXPECT_EQ(CountInstsWithOpcode(psState, ILDMOVPRIVATE), 1U);
		// The old destination is now a PHI of the three forms' results.
		INST *psPhi = GetVRegister(psState, ZOR_REGTYPE_TEMP, sLoaded.uNumber)->sUseDefChain.psDef->u.psInst;

		EXPECT_EQ(psPhi->eOpcode, IPHI);
		EXPECT_EQ(psPhi->uArgumentCount, 3U);
	}
}

// The three-way split is not built under a predicate: a caller's program that
// predicates such an access is refused with a user code, not an internal one.
TEST_F(UniformityTest, PredicatedFlatAccessThroughPerInstanceAddressIsRefused)
{
	Ok([&] {
		psMain = Main(1);
		CODEBLOCK *psEntry = psMain->sCfg.psEntry;
		ARG sLow = FixedInput(ZOR_REGTYPE_VERTEX_INPUT, 0);
		ARG sHigh = Reg(ZOR_REGTYPE_SHARED, 3);
		ARG sIsGlobal = Test(psEntry, sHigh, Imm(0));
		ARG sGuard = Test(psEntry, sLow, Imm(7));
		INST *psLoad = B.Append(psEntry, ILDFLAT);
		SetSrcFromArg(psState, psLoad, 0, &sLow);
		SetSrcFromArg(psState, psLoad, 1, &sHigh);
		SetSrcFromArg(psState, psLoad, 6, &sIsGlobal);
		ARG sLoaded = MakeNewTempArg(psState);
		SetDestFromArg(psState, psLoad, 0, &sLoaded);
		SetPredSrc(psState, psLoad, sGuard.uNumber, ZEL_FALSE);
		Emit(psEntry, IUADD32, {sLoaded, Imm(1)});
	});
	// Runs the pass directly, because Analyse wraps it in Ok while this test expects an abort.
	// Both the error code and the printed message are checked.
	AbortResult sResult = S.RunCapture([&] { AnalyseUniformity(psState); });
	EXPECT_EQ(sResult.uCode, static_cast<ZEL_UINT32>(TV_ERR_INVALID_PROG));
	EXPECT_NE(sResult.sPrinted.find("Predicated flat memory access through a per-instance address."),
	          std::string::npos);
}

/*
 * The oracle: structured programs on the multi-instance interpreter.
 */

// Inputs 0 .. uInputs - uUniform - 1 of the function become a per-instance
// fixed input register, the rest a shared one.
void SplitInputsToFixedRegs(ZOR_STATE *psState, FUNC *psFunc, ZEL_UINT32 uUniform,
                            std::vector<std::pair<ZEL_UINT32, bool>> *pasInputs)
{
	// The count and the register numbers are copied first, because the parameter list they come
	// from is emptied by RemoveFuncParameters.
	const ZEL_UINT32 uCount = psFunc->sIn.uCount;
	std::vector<ZEL_UINT32> auRegs;
	for (ZEL_UINT32 u = 0; u < uCount; u++) {
		auRegs.push_back(psFunc->sIn.asArray[u].uNumber);
	}
	std::vector<ZEL_BOOL> abAll(uCount, ZEL_TRUE);
	RemoveFuncParameters(psState, psFunc, ZEL_TRUE, abAll.data());
	for (ZEL_UINT32 u = 0; u < uCount; u++) {
		// With three inputs and uUniform 1, inputs 0 and 1 become vertex inputs and input 2 a
		// shared register. uUniform must not exceed uCount, or the unsigned subtraction wraps. The
		// input's index also serves as the hardware register number, which RunOracle relies on to
		// recognise the input later.
		bool bUniform = u >= uCount - uUniform;
		FIXED_REG *psFixedReg =
		    CreateFixedReg(psState, PROGRAM_MAIN, FIXED_REG_LOCATION_INPUT,
		                   bUniform ? ZOR_REGTYPE_SHARED : ZOR_REGTYPE_VERTEX_INPUT, u, 1);
		psFixedReg->uVRegType = ZOR_REGTYPE_TEMP;
		// Binds the register the parameter used, so the instructions that read the input need no
		// change.
		psFixedReg->auVRegNum[0] = auRegs[u];
		UseDefSetFixedRegDef(psState, psFixedReg, 0);
		pasInputs->emplace_back(auRegs[u], bUniform);
	}
}

// An empty string means that the stage found nothing: sIr comes from the IR checker, sRun from the
// interpreter, and sFault from comparing the instances. uUniformReads counts compared pairs of
// reads, so a value read once by four instances adds 3. bEtaLeft is set if an IUNIFORMCOPY remains
// after the analysis.
struct OracleResult {
	std::string sIr;
	std::string sRun;
	std::string sFault;
	ZEL_UINT32 uUniformReads = 0;
	bool bEtaLeft = false;
};

// Generates a program from the seed, converts it to SSA form, analyses it, then runs it with four
// instances and compares what they read and ran. The comparison tests the claims of the analysis
// against actual values instead of repeating its reasoning.
OracleResult RunOracle(ZEL_UINT64 uSeed)
{
	OracleResult sOut;
	TestState sState;
	ZOR_STATE *psState = sState.psState;
	TALVERN_COMPILE_PARAMS sParams = {};
	const ZEL_UINT32 uInstances = 4;
	ZEL_UINT32 uCode = sState.Run([&] {
		psState->psSAOffsets = &sParams;
		IrBuilder B(psState);
		B.SetCodeGenerated();
		StructuredGenOptions sOptions;
		sOptions.uInputs = 3;
		sOptions.uUniformInputs = 1;
		sOptions.uStaticPercent = 50;
		sOptions.bCalls = true;
		sOptions.bSwitches = false;
		sOptions.bGroupOps = true;
		FUNC *psMain = GenerateStructuredProgram(B, uSeed, sOptions);
		std::vector<std::pair<ZEL_UINT32, bool>> asInputs;
		SplitInputsToFixedRegs(psState, psMain, sOptions.uUniformInputs, &asInputs);
		MakeMainProgram(psState, psMain);
		PROGRAM_LIVENESS sLiveness;
		// Fills sLiveness, which the SSA conversion then uses, so it can be freed only after both
		// have run.
		EliminateDeadCode(psState, &sLiveness);
		ConvertToSSAForm(psState, &sLiveness);
		FreeProgramLiveness(psState, &sLiveness);
		AnalyseUniformity(psState);
		sOut.sIr = CheckIr(psState);
		// The passes rename the registers the inputs are bound to.
		asInputs.clear();
		LIST_ITERATOR sItr;
		for (ListItr_Init(&psState->apsProgram[PROGRAM_MAIN]->sList, &sItr); sItr.bValid; ListItr_Next(&sItr)) {
			const FIXED_REG *psFixedReg = sItr.psCurrent != nullptr ? FIXED_REG_FROM_ENTRY(sItr.psCurrent) : nullptr;
			if (psFixedReg != nullptr && psFixedReg->eLocation == FIXED_REG_LOCATION_INPUT) {
				asInputs.resize(sOptions.uInputs);
				// Places each input by its hardware number, which SplitInputsToFixedRegs set to
				// the input's index. The position in auValues then matches whatever the order of
				// the list is.
				asInputs[psFixedReg->sPReg.uNumber] = {psFixedReg->auVRegNum[0], true};
			}
		}
		ListItr_Finish(&sItr);
		sOut.bEtaLeft = AnyInstWithOpcode(psState, IUNIFORMCOPY) != 0;

		Interp sInterp(psState, uInstances);
		for (ZEL_UINT32 uInstance = 0; uInstance < uInstances; uInstance++) {
			std::vector<ZEL_UINT32> auValues = StructuredGenInputs(sOptions, uSeed, uInstance, sOptions.uInputs);
			for (size_t u = 0; u < asInputs.size(); u++) {
				sInterp.SetReg(uInstance, ZOR_REGTYPE_TEMP, asInputs[u].first, auValues[u]);
			}
		}
		// Per instance: the values read at each (instruction, source) of a
		// uniform register, in order; runs of each instruction of a block
		// every instance reaches together.
		std::vector<std::map<std::pair<const INST *, ZEL_UINT32>, std::vector<ZEL_UINT32>>> aReads(uInstances);
		std::vector<std::map<const INST *, ZEL_UINT32>> aRuns(uInstances);
		sInterp.fnTrace = [&](ZEL_UINT32 uInstance, const INST *psInst, bool bAfter) {
			// The trace is called before and after an instruction. Sources are sampled before,
			// since an instruction may overwrite a register it reads, and skipping the second call
			// keeps the run counts at one per execution.
			if (bAfter) {
				return;
			}
			if (psInst->psBlock->bUniformPred) {
				aRuns[uInstance][psInst]++;
			}
			for (ZEL_UINT32 uArg = 0; uArg < psInst->uArgumentCount; uArg++) {
				const ARG &sArg = psInst->asArg[uArg];
				if (sArg.uType != ZOR_REGTYPE_TEMP || !IsUniformRegister(&sArg)) {
					continue;
				}
				InterpValue sValue = sInterp.Reg(uInstance, ZOR_REGTYPE_TEMP, sArg.uNumber);
				// An undefined value is recorded as ZOR_UNDEF and not left out, so that read k
				// still means the same execution in each instance. The comparison below passes
				// over such entries.
				aReads[uInstance][{psInst, uArg}].push_back(sValue.bDefined ? sValue.uBits : ZOR_UNDEF);
			}
		};
		InterpResult sResult = sInterp.Run(psMain);
		if (!sResult.Ok()) {
			sOut.sRun = sResult.Describe();
		}
		for (ZEL_UINT32 uInstance = 1; uInstance < uInstances && sOut.sFault.empty(); uInstance++) {
			for (const auto &sEntry : aReads[0]) {
				// An instruction in a divergent block may not have run in this instance at all,
				// and that is no fault.
				auto sOther = aReads[uInstance].find(sEntry.first);
				if (sOther == aReads[uInstance].end()) {
					continue;
				}
				// Only the common part is compared. If a divergent loop gives instance 0 three
				// reads and another instance five, reads 0 to 2 are checked and the rest have no
				// counterpart.
				for (size_t k = 0; k < sEntry.second.size() && k < sOther->second.size(); k++) {
					if (sEntry.second[k] != ZOR_UNDEF && sOther->second[k] != ZOR_UNDEF &&
					    sEntry.second[k] != sOther->second[k]) {
						sOut.sFault = "read " + std::to_string(k) + " of source " +
						              std::to_string(sEntry.first.second) + " of " +
						              InterpOpcodeName(sEntry.first.first->eOpcode) + " differs in instance " +
						              std::to_string(uInstance);
					}
					sOut.uUniformReads++;
				}
			}
			// Compares the whole maps, so an instruction that one instance did not run counts as a
			// difference just as an unequal count does. Here, unlike for the reads, that is a
			// fault, because the counts cover only blocks with bUniformPred set.
			if (sOut.sFault.empty() && aRuns[uInstance] != aRuns[0]) {
				sOut.sFault = "a block every instance reaches together ran unequally in instance " +
				              std::to_string(uInstance);
			}
		}
		B.ReleaseAll();
		// sParams is declared after sState and is therefore destroyed first, so the state must not
		// keep pointing at it.
		psState->psSAOffsets = nullptr;
	});
	EXPECT_EQ(uCode, TV_OK);
	return sOut;
}

TEST(UniformityOracleTest, UniformRegistersAndBlocksAgreeAcrossInstances)
{
	ZEL_UINT32 uReads = 0;
	for (ZEL_UINT64 uSeed = 1; uSeed <= 80; uSeed++) {
		SCOPED_TRACE("seed " + std::to_string(uSeed));
		OracleResult sResult = RunOracle(uSeed);
		EXPECT_EQ(sResult.sIr, "");
		EXPECT_EQ(sResult.sRun, "");
		EXPECT_EQ(sResult.sFault, "");
		EXPECT_FALSE(sResult.bEtaLeft);
		uReads += sResult.uUniformReads;
	}
	// An analysis that marked nothing uniform would produce no faults either. Requiring more than
	// 100 compared pairs over the 80 seeds ensures that the oracle had something to check.
	EXPECT_GT(uReads, 100U);
}

} // namespace
