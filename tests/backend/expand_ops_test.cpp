// Operation expansions on the interpreter: ceil through floor, group
// operations through group branches, 64-bit compare masks through a compare
// and a select; the early expansions of pow and normalise; and the denormal
// analysis and the flushing of constant sources.
#include <cmath>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "backend/expand_ops.h"
#include "ir/emit.h"
#include "ir/inst_copy.h"
#include "ir/inst_query.h"
#include "ir/inst_types.h"
#include "ir/operand.h"
#include "ir/srcmod.h"
#include "ir/test_type.h"
#include "ir/usedef_query.h"
#include "support/interp/harness.h"
#include "support/interp/interp.h"
#include "support/interp/ir_print.h"
#include "support/interp/program_gen.h"
#include "support/ir_check.h"
#include "support/ir_fixture.h"
#include "support/usedef_check.h"

namespace {

// Checks expansions either by running the function on the interpreter or by inspecting the
// instructions they leave. Program makes a body block and an exit block, Emit fills the body, and
// SetResult has the exit block copy a result to the output. SetResult comes before the expansion,
// so the copy names the original destination and the output shows whether the expanded code still
// writes it. The denormal tests at the end check constant flushing directly and then trace
// generated programs against the computed set.
const ZEL_UINT32 kInstances = 4;

// A function whose body block computes the output from the inputs; the
// exit block copies it out.
struct SmallProgram {
	FUNC *psFunc = nullptr;
	CODEBLOCK *psBody = nullptr;
	std::vector<ARG> asIn;
	// Written by the move in the exit block; the body's instructions write temporaries of their
	// own.
	ARG sOut;
};

class ExpandTest : public IrBuilderTest {
protected:
	// A deque because Imm hands out pointers to its elements: push_back on a deque leaves them
	// valid, where a vector could move them while an argument list is still being built.
	std::deque<ARG> asArgs;

	void SetUp() override
	{
		IrBuilderTest::SetUp();
		Ok([&] {
			// Done before a test builds its function, so use-def information covers the
			// instructions from the start and the validity checks after an expansion can rely on
			// it.
			B.SetCodeGenerated();
			EnableUseDefInfo(psState, true);
		});
	}

	const ARG *Imm(ZEL_UINT32 uValue)
	{
		ARG sArg;
		InitInstArg(psState, ZOR_REGTYPE_IMMEDIATE, uValue, &sArg);
		asArgs.push_back(sArg);
		return &asArgs.back();
	}

	// Inputs become temporaries in parameter order, so asIn[i] is what SetInput(instance, i, ...)
	// sets. The copy to the output has a block of its own, apart from the body that an expansion
	// may split.
	SmallProgram Program(ZEL_UINT32 uInputs)
	{
		SmallProgram sProgram;
		sProgram.psFunc = B.Func(2);
		sProgram.psBody = B.Block(sProgram.psFunc, 0);
		B.Uncond(sProgram.psBody, B.Block(sProgram.psFunc, 1));
		for (ZEL_UINT32 uTemp : B.Params(sProgram.psFunc, true, uInputs)) {
			ARG sArg;
			InitInstArg(psState, ZOR_REGTYPE_TEMP, uTemp, &sArg);
			sProgram.asIn.push_back(sArg);
		}
		InitInstArg(psState, ZOR_REGTYPE_TEMP, B.Params(sProgram.psFunc, false, 1)[0], &sProgram.sOut);
		return sProgram;
	}
	// The output is the destination of psResult.
	void SetResult(SmallProgram &sProgram, const INST *psResult)
	{
		// Takes the destination as it is now; an expansion may later rewrite or remove psResult.
		EmitInst1Src(psState, B.Block(sProgram.psFunc, 1), nullptr, nullptr, IMOV, &sProgram.sOut,
		             &psResult->asDest[0]);
	}
	// Sizes the argument list to the sources given, so an empty list makes an instruction without
	// sources. The destination is a fresh temporary, or a fresh predicate for compares whose
	// result is then used through SetPredSrc.
	INST *Emit(CODEBLOCK *psBlock, IOPCODE eOpcode, const std::vector<const ARG *> &apsSrcs, bool bPredDest = false)
	{
		INST *psInst = B.Inst(eOpcode);
		SetArgumentCount(psState, psInst, static_cast<ZEL_UINT32>(apsSrcs.size()));
		for (ZEL_UINT32 uSrc = 0; uSrc < apsSrcs.size(); uSrc++) {
			SetSrcFromArg(psState, psInst, uSrc, apsSrcs[uSrc]);
		}
		ARG sDest = bPredDest ? MakeNewPredicateArg(psState) : MakeNewTempArg(psState);
		SetDestFromArg(psState, psInst, 0, &sDest);
		AppendInst(psState, psBlock, psInst);
		return psInst;
	}

	// Runs the function with instance i's inputs aauInputs[i]; returns its outputs.
	std::vector<InterpValue> Run(const FUNC *psFunc, const std::vector<std::vector<ZEL_UINT32>> &aauInputs)
	{
		// The number of rows sets the number of instances: the group test runs 4 at once, the
		// compare test 12 * 12 = 144.
		Interp sInterp(psState, static_cast<ZEL_UINT32>(aauInputs.size()));
		for (ZEL_UINT32 uInstance = 0; uInstance < aauInputs.size(); uInstance++) {
			for (ZEL_UINT32 uInput = 0; uInput < aauInputs[uInstance].size(); uInput++) {
				sInterp.SetInput(uInstance, uInput, aauInputs[uInstance][uInput]);
			}
		}
		InterpResult sResult = sInterp.Run(psFunc);
		EXPECT_TRUE(sResult.Ok()) << sResult.Describe();
		std::vector<InterpValue> asOutputs;
		for (ZEL_UINT32 uInstance = 0; uInstance < aauInputs.size(); uInstance++) {
			asOutputs.push_back(sInterp.Output(uInstance, 0));
		}
		return asOutputs;
	}
};

/* ExpandFCEIL. */

TEST_F(ExpandTest, CeilingThroughTheFloorOfTheNegationMatchesCeilf)
{
	// These are the cases where rounding goes wrong most easily: signed zeros, fractions that
	// round to negative zero, denormals, and values around 2^23. Just below 2^23 a float can still
	// hold a half, while 8388608.5f already rounds to the whole number 8388608.
	std::vector<ZEL_UINT32> auValues;
	for (float fValue : {0.0f, -0.0f, 0.5f, -0.5f, 1.5f, -1.5f, 8388607.5f, 8388608.5f, -8388607.5f, -8388608.5f,
	                     INFINITY, -INFINITY, NAN, 1e-40f, -1e-40f, 3.0f, -3.0f}) {
		auValues.push_back(InterpFloatBits(fValue));
	}
	HarnessRng sRng(7);
	for (ZEL_UINT32 uValue = 0; uValue < 100000; uValue++) {
		// Half spread over every bit pattern, half over values with fractions.
		auValues.push_back(uValue % 2 == 0 ? static_cast<ZEL_UINT32>(sRng.Next())
		                                   : InterpFloatBits(static_cast<float>(static_cast<ZEL_INT32>(sRng.Below(20000)) -
		                                                                  10000) /
		                                               static_cast<float>(1 + sRng.Below(64))));
	}
	Ok([&] {
		SmallProgram sProgram = Program(1);
		// The expansion rests on ceil(x) = -floor(-x): 1.5 gives floor(-1.5) = -2 and so 2.
		INST *psCeil = Emit(sProgram.psBody, IFCEIL, {&sProgram.asIn[0]});
		SetInstFlag(psCeil, INST_LOW_PRECISION, ZEL_TRUE);
		SetResult(sProgram, psCeil);
		ExpandFCEIL(psState, psCeil);
		// The ceiling instruction itself becomes the final move, keeping its destination, and the
		// instruction now first in the body must have taken over its low-precision flag.
		EXPECT_EQ(psCeil->eOpcode, IFMOV);
		EXPECT_TRUE(GetInstFlag(GetFirstInst(sProgram.psBody), INST_LOW_PRECISION));
		EXPECT_IR_VALID(psState);

		Interp sInterp(psState, kInstances);
		for (size_t uFirst = 0; uFirst < auValues.size(); uFirst += kInstances) {
			for (ZEL_UINT32 uInstance = 0; uInstance < kInstances; uInstance++) {
				// The index wraps because 17 listed values and 100000 random ones do not divide by
				// four: the last run takes one remaining value and then the first three again.
				sInterp.SetInput(uInstance, 0, auValues[(uFirst + uInstance) % auValues.size()]);
			}
			InterpResult sResult = sInterp.Run(sProgram.psFunc);
			ASSERT_TRUE(sResult.Ok()) << sResult.Describe();
			for (ZEL_UINT32 uInstance = 0; uInstance < kInstances; uInstance++) {
				const float fIn = InterpBitsFloat(auValues[(uFirst + uInstance) % auValues.size()]);
				const InterpValue sOut = sInterp.Output(uInstance, 0);
				ASSERT_TRUE(sOut.bDefined);
				// A NaN needs only to stay a NaN; its payload is not compared.
				if (std::isnan(fIn)) {
					ASSERT_TRUE(std::isnan(InterpBitsFloat(sOut.uBits)));
				} else {
					// Comparing bits rather than floats tells the zeros apart: -0.5 must give
					// 0x80000000, not 0.
					ASSERT_EQ(sOut.uBits, InterpFloatBits(std::ceil(fIn))) << fIn;
				}
			}
		}
	});
}

/* ExpandShaderGroup. */

struct GroupCase {
	SHADER_GROUP_OP eOp;
	bool bPredicated;
	// Matters only together with bPredicated; the instances whose predicate is false are then the
	// active ones.
	bool bNegated;
};

// The value the Part gives: over the instances whose predicate holds, -1 or
// 0 by the operation on (x != 0); the others keep their old value.
std::vector<ZEL_UINT32> ExpectedGroupValues(const GroupCase &sCase, ZEL_UINT32 uValues, ZEL_UINT32 uActive)
{
	// Bit i of uValues says whether x is non-zero in instance i, and bit i of uActive whether it
	// takes part. With values 0101 and active 0111, uTrue is 2 and uCount 3: ANY and NOTEQUAL
	// hold, ALL and EQUAL do not.
	ZEL_UINT32 uTrue = 0;
	ZEL_UINT32 uCount = 0;
	for (ZEL_UINT32 uInstance = 0; uInstance < kInstances; uInstance++) {
		if ((uActive >> uInstance) & 1) {
			uCount++;
			uTrue += (uValues >> uInstance) & 1;
		}
	}
	bool bResult = false;
	switch (sCase.eOp) {
	case SHADER_GROUP_OP_ANY:
		bResult = uTrue > 0;
		break;
	case SHADER_GROUP_OP_ALL:
		// With no active instance this is 0 == 0 and so true, but then no instance receives the
		// result.
		bResult = uTrue == uCount;
		break;
	case SHADER_GROUP_OP_EQUAL:
		bResult = uTrue == 0 || uTrue == uCount;
		break;
	default:
		// NOTEQUAL, the exact complement of EQUAL: some active instances are true and some are
		// not.
		bResult = uTrue != 0 && uTrue != uCount;
		break;
	}
	std::vector<ZEL_UINT32> auExpected;
	for (ZEL_UINT32 uInstance = 0; uInstance < kInstances; uInstance++) {
		// 100 + uInstance is the old value that the test passes as the third input, so an inactive
		// instance shows whether its register was left alone.
		auExpected.push_back(((uActive >> uInstance) & 1) ? (bResult ? 0xFFFFFFFFU : 0U) : 100U + uInstance);
	}
	return auExpected;
}

TEST_F(ExpandTest, GroupOperationsOverEveryPatternOfFourInstances)
{
	std::vector<GroupCase> asCases;
	for (SHADER_GROUP_OP eOp :
	     {SHADER_GROUP_OP_ANY, SHADER_GROUP_OP_ALL, SHADER_GROUP_OP_EQUAL, SHADER_GROUP_OP_NOTEQUAL}) {
		asCases.push_back({eOp, false, false});
		asCases.push_back({eOp, true, false});
		asCases.push_back({eOp, true, true});
	}
	for (const GroupCase &sCase : asCases) {
		SCOPED_TRACE("operation " + std::to_string(sCase.eOp) + (sCase.bPredicated ? " predicated" : "") +
		             (sCase.bNegated ? " negated" : ""));
		Ok([&] {
			// Inputs: the value x, the predicate's value, the old value.
			SmallProgram sProgram = Program(3);
			// Emitted for the unpredicated cases as well, where nothing reads it; this keeps the
			// inputs the same for all forms.
			INST *psPred = Emit(sProgram.psBody, IUCOMP32, {&sProgram.asIn[1], Imm(0)}, true);
			SetInstTestType(psState, psPred, TEST_TYPE_NEQ);
			INST *psGroup = Emit(sProgram.psBody, ISHADERGROUP, {&sProgram.asIn[0]});
			psGroup->u.psShaderGroup->eGroupOp = sCase.eOp;
			if (sCase.bPredicated) {
				SetPredSrc(psState, psGroup, psPred->asDest[0].uNumber, sCase.bNegated ? ZEL_TRUE : ZEL_FALSE);
				// Gives the predicated instruction the value its destination holds where the
				// predicate fails. The expansion must carry it through the branches it makes.
				SetPartialDest(psState, psGroup, 0, &sProgram.asIn[2]);
			}
			SetResult(sProgram, psGroup);
			ExpandShaderGroup(psState, psGroup);
			EXPECT_IR_VALID(psState);
			EXPECT_FALSE(AnyInstWithOpcode(psState, ISHADERGROUP));
			for (ZEL_UINT32 uValues = 0; uValues < 16; uValues++) {
				// All 16 predicate patterns matter only when there is a predicate; otherwise one
				// pass is enough.
				for (ZEL_UINT32 uPreds = 0; uPreds < (sCase.bPredicated ? 16U : 1U); uPreds++) {
					std::vector<std::vector<ZEL_UINT32>> aauInputs;
					for (ZEL_UINT32 uInstance = 0; uInstance < kInstances; uInstance++) {
						// The non-zero values differ per instance (5, 6, 7, 8), so code that
						// compared the raw values instead of testing each for non-zero would fail
						// EQUAL when all four are set.
						aauInputs.push_back({((uValues >> uInstance) & 1) * (5 + uInstance), (uPreds >> uInstance) & 1,
						                     100 + uInstance});
					}
					// Without a predicate all four take part. Negated, pattern 0011 makes
					// instances 2 and 3 active: ~0011 & 1111 = 1100.
					const ZEL_UINT32 uActive = !sCase.bPredicated ? 15U : (sCase.bNegated ? ~uPreds & 15U : uPreds);
					std::vector<ZEL_UINT32> auExpected = ExpectedGroupValues(sCase, uValues, uActive);
					std::vector<InterpValue> asOut = Run(sProgram.psFunc, aauInputs);
					for (ZEL_UINT32 uInstance = 0; uInstance < kInstances; uInstance++) {
						EXPECT_EQ(asOut[uInstance].uBits, auExpected[uInstance])
						    << "values " << uValues << " predicates " << uPreds << " instance " << uInstance;
					}
				}
			}
			B.FreeAllFuncs();
		});
	}
}

/* ExpandInt64CompareMask. */

TEST_F(ExpandTest, SixtyFourBitCompareMasksOverAnEdgeTable)
{
	// The values sit at the borders of the low word, the high word and their sign bits. For
	// example, 0xFFFFFFFF against 0x100000000 has the larger low word but the smaller value, so a
	// compare that misses the high word gives the wrong answer.
	const ZEL_UINT64 auEdges[] = {0,
	                              1,
	                              2,
	                              0x7FFFFFFFULL,
	                              0x80000000ULL,
	                              0xFFFFFFFFULL,
	                              0x100000000ULL,
	                              0x1FFFFFFFFULL,
	                              0x7FFFFFFFFFFFFFFFULL,
	                              0x8000000000000000ULL,
	                              0xFFFFFFFF00000000ULL,
	                              0xFFFFFFFFFFFFFFFFULL};
	const ZEL_UINT32 uEdgeCount = sizeof(auEdges) / sizeof(auEdges[0]);
	ZEL_UINT32 uCompares = 0;
	for (IOPCODE eOpcode : {ICOMPMASK220, ICOMPMASK225}) {
		for (ZEL_UINT32 eTest = TEST_TYPE_GT; eTest <= TEST_TYPE_NEQ; eTest++) {
			for (ZEL_UINT32 uForm = 0; uForm < 4; uForm++) {
				// Bit 0 of the form compares against zero and bit 1 predicates, so form 3 does
				// both.
				const bool bAgainstZero = (uForm & 1) != 0;
				const bool bPredicated = (uForm & 2) != 0;
				SCOPED_TRACE("opcode " + std::to_string(eOpcode) + " test " + std::to_string(eTest) + " form " +
				             std::to_string(uForm));
				Ok([&] {
					// Inputs: the two operands' words, a predicate value, an old value.
					SmallProgram sProgram = Program(6);
					INST *psPred = Emit(sProgram.psBody, IUCOMP32, {&sProgram.asIn[4], Imm(0)}, true);
					SetInstTestType(psState, psPred, TEST_TYPE_NEQ);
					// Against zero the second operand is two immediates, and inputs 2 and 3 go
					// unread although they are still set.
					INST *psMask = Emit(sProgram.psBody, eOpcode,
					                    {&sProgram.asIn[0], &sProgram.asIn[1], bAgainstZero ? Imm(0) : &sProgram.asIn[2],
					                     bAgainstZero ? Imm(0) : &sProgram.asIn[3]});
					SetInstTestType(psState, psMask, static_cast<TEST_TYPE>(eTest));
					if (bPredicated) {
						SetPredSrc(psState, psMask, psPred->asDest[0].uNumber, ZEL_FALSE);
						SetPartialDest(psState, psMask, 0, &sProgram.asIn[5]);
					}
					SetResult(sProgram, psMask);
					std::vector<std::vector<ZEL_UINT32>> aauInputs;
					for (ZEL_UINT32 uA = 0; uA < uEdgeCount; uA++) {
						for (ZEL_UINT32 uB = 0; uB < uEdgeCount; uB++) {
							const ZEL_UINT32 uInstance = static_cast<ZEL_UINT32>(aauInputs.size());
							// Every pair of edges is one instance. The predicate input runs 0, 1,
							// 2, so in the predicated forms a third of the instances skip the
							// compare and must keep 77.
							aauInputs.push_back({static_cast<ZEL_UINT32>(auEdges[uA]),
							                     static_cast<ZEL_UINT32>(auEdges[uA] >> 32),
							                     static_cast<ZEL_UINT32>(auEdges[uB]),
							                     static_cast<ZEL_UINT32>(auEdges[uB] >> 32), uInstance % 3, 77});
						}
					}
					// The reference is the interpreter's own result for the unexpanded mask, so
					// this run must come before the expansion.
					std::vector<InterpValue> asBefore = Run(sProgram.psFunc, aauInputs);
					ExpandInt64CompareMask(psState, psMask);
					EXPECT_IR_VALID(psState);
					// Relies on the order of the test enumeration: of the six tests from GT to
					// NEQ, the three up to EQ have a form that compares with zero directly.
					const bool bZeroForm = bAgainstZero && eTest <= TEST_TYPE_EQ;
					EXPECT_EQ(psMask->eOpcode == ICOMPMASK221 || psMask->eOpcode == ICOMPMASK226, bZeroForm);
					// Looks through the whole state, which works because each pass frees its
					// functions at the end.
					uCompares += AnyInstWithOpcode(psState, ICOMP231) || AnyInstWithOpcode(psState, ICOMP235) ? 1U : 0U;
					std::vector<InterpValue> asAfter = Run(sProgram.psFunc, aauInputs);
					for (size_t uInstance = 0; uInstance < asBefore.size(); uInstance++) {
						ASSERT_TRUE(asBefore[uInstance].bDefined);
						EXPECT_EQ(asAfter[uInstance].uBits, asBefore[uInstance].uBits) << "instance " << uInstance;
					}
					B.FreeAllFuncs();
				});
			}
		}
	}
	// Against zero, "less than" and the other tests still need the compare.
	EXPECT_EQ(uCompares, 2U * 6U * 4U - 2U * 3U * 2U);
}

/* The early expansions. */

TEST_F(ExpandTest, PowerBecomesExpOfProductWithLog)
{
	Ok([&] {
		SmallProgram sProgram = Program(2);
		INST *psPow = Emit(sProgram.psBody, IFPOW, {&sProgram.asIn[0], &sProgram.asIn[1]});
		// A different modifier on each source shows where each one ends up: the absolute value
		// must go to the logarithm and the negation to the multiply.
		SetAbsoluteModifier(psState, psPow, 0, ZEL_TRUE);
		SetNegateModifier(psState, psPow, 1, ZEL_TRUE);
		SetInstPreciseFlags(psState, psPow, ZEL_TRUE, ZEL_FALSE);
		// Saved now because the last instruction of the expansion has to write this same temporary
		// for the exit block's copy to stay right.
		const ZEL_UINT32 uResult = psPow->asDest[0].uNumber;
		SetResult(sProgram, psPow);
		ExpandFPOW(psState, psPow);
		std::vector<INST *> apsInsts = BlockInsts(sProgram.psBody);
		ASSERT_EQ(apsInsts.size(), 3U);
		EXPECT_EQ(apsInsts[0]->eOpcode, IFLOG);
		EXPECT_TRUE(GetAbsoluteModifier(psState, apsInsts[0], 0));
		EXPECT_EQ(apsInsts[1]->eOpcode, IFMUL);
		EXPECT_TRUE(GetNegateModifier(psState, apsInsts[1], 0));
		// The multiply takes the exponent as source 0 and the logarithm as source 1, which makes
		// the result exp(-y * log(|x|)).
		EXPECT_TRUE(EqualArgs(&apsInsts[1]->asArg[1], &apsInsts[0]->asDest[0]));
		EXPECT_EQ(apsInsts[2]->eOpcode, IFEXP);
		EXPECT_EQ(apsInsts[2]->asDest[0].uNumber, uResult);
		// Precision must hold for all three steps, since one imprecise step would already change
		// the result.
		for (const INST *psInst : apsInsts) {
			EXPECT_TRUE(IsInstPrecise(psInst));
		}
		EXPECT_IR_VALID(psState);
	});
}

// x, y, z scaled by the reciprocal square root of their squares' sum. The
// sum takes the low-precision flag only when some source is not an
// iteration's result; the scaling always does.
TEST_F(ExpandTest, NormaliseScalesEachWrittenChannel)
{
	for (bool bIteratedSources : {false, true}) {
		SCOPED_TRACE(bIteratedSources ? "iterated sources" : "plain sources");
		Ok([&] {
			SmallProgram sProgram = Program(3);
			std::vector<ARG> asSrcs = sProgram.asIn;
			if (bIteratedSources) {
				for (ARG &sSrc : asSrcs) {
					INST *psIteration = Emit(sProgram.psBody, IFITERATION, {});
					// Replaces the plain input with the iteration's result, so that no source is
					// left that would call for the low-precision flag on the sum.
					sSrc = psIteration->asDest[0];
				}
			}
			INST *psNorm = Emit(sProgram.psBody, IFOP255, {&asSrcs[0], &asSrcs[1], &asSrcs[2]});
			// Emit sized the list for three sources; the fourth exists but is unused. Of the four
			// destinations, 0 and 2 are written and 1 and 3 are not.
			SetArgumentCount(psState, psNorm, 4);
			SetSrcUnused(psState, psNorm, 3);
			SetDestCount(psState, psNorm, 4);
			SetDestUnused(psState, psNorm, 1);
			SetDest(psState, psNorm, 2, ZOR_REGTYPE_TEMP, B.Temp());
			SetDestUnused(psState, psNorm, 3);
			SetInstFlag(psNorm, INST_LOW_PRECISION, ZEL_TRUE);
			// z is read twice, once in the sum and once in the scaling, so its negation has to
			// appear in both places.
			SetNegateModifier(psState, psNorm, 2, ZEL_TRUE);
			const ZEL_UINT32 uX = psNorm->asDest[0].uNumber;
			const ZEL_UINT32 uZ = psNorm->asDest[2].uNumber;
			SetResult(sProgram, psNorm);
			ExpandNormalise3(psState, psNorm);
			std::vector<IOPCODE> aeOps;
			std::vector<INST *> apsInsts;
			// The iterations are left out so that both source kinds are compared with the same
			// list.
			for (INST *psInst : BlockInsts(sProgram.psBody)) {
				if (psInst->eOpcode != IFITERATION) {
					aeOps.push_back(psInst->eOpcode);
					apsInsts.push_back(psInst);
				}
			}
			// x*x, then y*y and z*z added, the reciprocal square root, and one multiply for each
			// written channel. y takes part in the sum, but its destination is unused and it gets
			// no multiply.
			const std::vector<IOPCODE> aeExpected = {IFMUL, IFMAD, IFMAD, IFRSQ, IFMUL, IFMUL};
			ASSERT_EQ(aeOps, aeExpected);
			// Steps 0 to 3 are the sum and its reciprocal square root, whose flag depends on the
			// sources.
			for (ZEL_UINT32 uStep = 0; uStep < 4; uStep++) {
				EXPECT_EQ(GetInstFlag(apsInsts[uStep], INST_LOW_PRECISION), !bIteratedSources);
			}
			EXPECT_EQ(apsInsts[4]->asDest[0].uNumber, uX);
			EXPECT_EQ(apsInsts[5]->asDest[0].uNumber, uZ);
			EXPECT_TRUE(GetNegateModifier(psState, apsInsts[2], 0));
			EXPECT_TRUE(GetNegateModifier(psState, apsInsts[5], 0));
			EXPECT_TRUE(GetInstFlag(apsInsts[4], INST_LOW_PRECISION));
			EXPECT_IR_VALID(psState);
			B.FreeAllFuncs();
		});
	}
}

/* Denormals. */

// A denormal constant becomes a zero of its own sign; other constants and
// temporaries outside the set are as they were.
TEST_F(ExpandTest, FlushingAConstantKeepsItsSign)
{
	struct Case {
		ZEL_UINT32 uBits;
		bool bDenormal;
		ZEL_UINT32 uFlushed;
	};
	// The pairs bracket the denormal range: 0x00000001 is its smallest value, 0x807FFFFF its
	// largest with the sign set, and 0x00800000 the first normal number. Negative zero, infinity
	// and a NaN with a payload must come back bit for bit.
	const Case asCases[] = {{InterpFloatBits(1e-40f), true, 0x00000000U},
	                        {InterpFloatBits(-1e-40f), true, 0x80000000U},
	                        {0x00000001U, true, 0x00000000U},
	                        {0x807FFFFFU, true, 0x80000000U},
	                        {0x00800000U, false, 0x00800000U},
	                        {0x80000000U, false, 0x80000000U},
	                        {InterpFloatBits(INFINITY), false, InterpFloatBits(INFINITY)},
	                        {0x7FC00001U, false, 0x7FC00001U}};
	for (const Case &sCase : asCases) {
		SCOPED_TRACE(sCase.uBits);
		Ok([&] {
			BIT_VECTOR_TREE *psSet = BitVectorTree_Create(psState);
			SmallProgram sProgram = Program(1);
			INST *psMin = Emit(sProgram.psBody, IFMIN, {Imm(sCase.uBits), &sProgram.asIn[0]});
			// With ZEL_FALSE the call only reports that a flush is needed, and the constant stays
			// as it was. With ZEL_TRUE the constant is rewritten, so nothing is left to flush and
			// the answer is false.
			EXPECT_EQ(FlushDenormSource(psState, psSet, psMin, 0, ZEL_FALSE), sCase.bDenormal);
			EXPECT_EQ(psMin->asArg[0].uNumber, sCase.uBits);
			EXPECT_FALSE(FlushDenormSource(psState, psSet, psMin, 0, ZEL_TRUE));
			EXPECT_EQ(psMin->asArg[0].uNumber, sCase.uFlushed);
			// The input is not known to be free of denormals.
			EXPECT_TRUE(FlushDenormSource(psState, psSet, psMin, 1, ZEL_TRUE));
			BitVectorTree_Destroy(psState, &psSet);
			B.FreeAllFuncs();
		});
	}
}

// A zero exponent with a non-zero mantissa, whatever the sign: 0x80000001 is a denormal,
// 0x80000000 is a zero and is not.
bool IsDenormal(ZEL_UINT32 uBits)
{
	return (uBits & 0x7F800000U) == 0 && (uBits & 0x007FFFFFU) != 0;
}

// On generated programs run with the edge inputs, no temporary of the set
// ever holds a denormal.
TEST(DenormFreeTempsTest, NoTemporaryOfTheSetEverHoldsADenormal)
{
	// Counts set members over all seeds, because an empty set would let every check below pass
	// without testing anything.
	ZEL_UINT32 uTempsInSets = 0;
	for (ZEL_UINT64 uSeed = 1; uSeed <= 40; uSeed += kSeedStride) {
		SCOPED_TRACE("seed " + std::to_string(uSeed));
		// Each seed has a state of its own, so register numbers and sets never carry over from one
		// program to the next.
		TestState sState;
		ZOR_STATE *psState = sState.psState;
		ASSERT_EQ(sState.Run([&] {
			IrBuilder sBuilder(psState);
			sBuilder.SetCodeGenerated();
			EnableUseDefInfo(psState, true);
			ProgramGenOptions sOptions;
			sOptions.uRegions = 6;
			sOptions.bCalls = false;
			GeneratedProgram sProgram = GenerateProgram(psState, uSeed, sOptions);
			BIT_VECTOR_TREE *psSet = BitVectorTree_Create(psState);
			// Computed once before the trials; the program does not change after this, so one set
			// must hold for all of its inputs.
			ComputeDenormFreeTemps(psState, psSet);
			for (ZEL_UINT32 uTemp = 0; uTemp < psState->uNumRegisters; uTemp++) {
				uTempsInSets += BitVectorTree_GetBit(psSet, uTemp);
			}
			const std::vector<ZEL_UINT32> &auEdges = HarnessEdgeValues();
			HarnessRng sRng(uSeed);
			for (ZEL_UINT32 uTrial = 0; uTrial < 12; uTrial++) {
				Interp sInterp(psState, kInstances);
				for (ZEL_UINT32 uInstance = 0; uInstance < kInstances; uInstance++) {
					for (ZEL_UINT32 uInput = 0; uInput < sProgram.psMain->sIn.uCount; uInput++) {
						// Shifts the edge values so that instances, inputs and trials meet
						// different ones: trial 1, instance 2, input 3 takes entry 4 + 2 + 3 = 9,
						// modulo the table size.
						sInterp.SetInput(uInstance, uInput,
						                 auEdges[(uTrial * kInstances + uInstance + uInput) % auEdges.size()]);
					}
				}
				if (sProgram.uBufferBytes != 0) {
					std::vector<ZEL_UINT8> abBytes(sProgram.uBufferBytes);
					for (ZEL_UINT8 &bByte : abBytes) {
						// Random bytes let loads bring in any bit pattern, denormals included, and
						// not just what arithmetic produces.
						bByte = static_cast<ZEL_UINT8>(sRng.Next());
					}
					sInterp.AddBuffer(sProgram.uBufferBase, abBytes);
				}
				sInterp.fnTrace = [&](ZEL_UINT32 uInstance, const INST *psInst, bool bAfter) {
					// The trace is also called before an instruction runs, when its destinations
					// still hold their earlier values.
					if (!bAfter) {
						return;
					}
					for (ZEL_UINT32 uDest = 0; uDest < psInst->uDestCount; uDest++) {
						const ARG &sDest = psInst->asDest[uDest];
						if (sDest.uType != ZOR_REGTYPE_TEMP || BitVectorTree_GetBit(psSet, sDest.uNumber) == 0) {
							continue;
						}
						// Checked right after each write, so a denormal that a later write
						// replaces is still caught. Undefined values are passed over, as their
						// bits mean nothing.
						InterpValue sValue = sInterp.Reg(uInstance, sDest.uType, sDest.uNumber);
						EXPECT_FALSE(sValue.bDefined && IsDenormal(sValue.uBits))
						    << PrintInst(psInst) << " gave " << std::hex << sValue.uBits << "\n"
						    << PrintFunc(sProgram.psMain);
					}
				};
				sInterp.Run(sProgram.psMain);
				// The PHIs, written as blocks are entered, as they were left.
				for (ZEL_UINT32 uTemp = 0; uTemp < psState->uNumRegisters; uTemp++) {
					if (BitVectorTree_GetBit(psSet, uTemp) == 0) {
						continue;
					}
					for (ZEL_UINT32 uInstance = 0; uInstance < kInstances; uInstance++) {
						InterpValue sValue = sInterp.Reg(uInstance, ZOR_REGTYPE_TEMP, uTemp);
						EXPECT_FALSE(sValue.bDefined && IsDenormal(sValue.uBits)) << "t" << uTemp;
					}
				}
			}
			// The set is released while the state it was created from still exists.
			BitVectorTree_Destroy(psState, &psSet);
			sBuilder.ReleaseAll();
		}),
		          TV_OK);
	}
	EXPECT_GT(uTempsInSets, 0U);
}

} // namespace
