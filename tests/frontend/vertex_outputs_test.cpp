// Geometry output writes: where each value's write goes, and what the emits
// read and redefine afterwards.
#include <cstring>
#include <utility>
#include <vector>

#include "frontend/vertex_outputs.h"
#include "ir/emit.h"
#include "ir/inst_types.h"
#include "ir/operand.h"
#include "ir/shader_state.h"
#include "ir/vec_array.h"
#include "support/ir_block_fixture.h"

namespace {

// Fixture for a geometry shader whose vertices have two outputs. Tests build a block holding emits
// that carry their values as plain sources, then run ConvertVertexOutputArray on it, which turns
// those values into writes to a register array.
class GeometryOutputTest : public IrBlockTest {
protected:
	// A member rather than a local of SetUp, since psState keeps a pointer to it for the rest of
	// the test.
	TALVERN_COMPILE_PARAMS sParams;

	void SetUp() override
	{
		IrBlockTest::SetUp();
		std::memset(&sParams, 0, sizeof(sParams));
		sParams.eShaderType = ZOR_SHADERTYPE_GEOMETRY;
		psState->psSAOffsets = &sParams;
		Ok([&] {
			CreateShaderState(psState);
			// The limit the tests work against: an emit may carry two values, or none as the cut
			// does.
			psState->sShader.psVS->uVertexShaderOutputRegCount = 2;
		});
	}

	// Pairs with the CreateShaderState call in SetUp.
	void ReleaseExtra() override { FreeShaderState(psState); }

	// Appends an emit in its form before conversion: source 0 is an immediate 0 and value i sits
	// in source i + 1. Two values thus give three sources, and an empty list leaves just source 0.
	INST *Emit(CODEBLOCK *psBlock, ZEL_UINT32 eOperation, const std::vector<ARG> &asValues)
	{
		INST *psInst = B.Append(psBlock, IEMIT);
		psInst->u.psEmit->eOperation = eOperation;
		// The count has to be set before the sources, as it makes room for the ones filled in
		// below.
		SetArgumentCount(psState, psInst, static_cast<ZEL_UINT32>(asValues.size()) + 1);
		SetSrc(psState, psInst, 0, ZOR_REGTYPE_IMMEDIATE, 0);
		for (size_t i = 0; i < asValues.size(); i++) {
			SetSrcFromArg(psState, psInst, static_cast<ZEL_UINT32>(i) + 1, &asValues[i]);
		}
		return psInst;
	}
};

// Vertex 1 writes (a, 5); vertex 2 writes (b, a) with b computed before the
// first emit; then a cut. b's write goes just before the second emit, a's
// second write too; a's first write right after its definition.
TEST_F(GeometryOutputTest, WritesFollowDefinitionsButNotAcrossAnEarlierEmit)
{
	std::vector<IOPCODE> aeOrder;
	std::vector<ZEL_UINT32> auOffsets;
	ZEL_UINT32 uArray = ZOR_UNDEF;
	Chains(true);
	Ok([&] {
		FUNC *psFunc = B.Func();
		std::vector<ZEL_UINT32> auIn = B.Params(psFunc, true, 1);
		CODEBLOCK *psBlock = psFunc->sCfg.psEntry;
		ARG sA = Arg(ZOR_REGTYPE_TEMP, Temp());
		ARG sB = Arg(ZOR_REGTYPE_TEMP, Temp());
		ARG sIn = Arg(ZOR_REGTYPE_TEMP, auIn[0]);
		EmitInst2Src(psState, psBlock, nullptr, nullptr, IUADD16, &sA, &sIn, &sIn);
		// b is defined ahead of the first emit although only the second one carries it. Writing it
		// here would replace a in element 0 before the first emit has read it.
		EmitInst2Src(psState, psBlock, nullptr, nullptr, IUADD16, &sB, &sA, &sIn);
		Emit(psBlock, EMIT_OPERATION_EMIT, {sA, Arg(ZOR_REGTYPE_IMMEDIATE, 5)});
		Emit(psBlock, EMIT_OPERATION_EMIT_THEN_CUT, {sB, sA});
		Emit(psBlock, EMIT_OPERATION_CUT, {});
		ConvertVertexOutputArray(psState);
		// Kept outside the lambda because the array's type is checked after it returns.
		uArray = psState->sShader.psVS->uOutputArrayIdx;
		for (INST *psInst = GetFirstInst(psBlock); psInst != nullptr; psInst = GetNextInst(psInst)) {
			aeOrder.push_back(psInst->eOpcode);
			if (psInst->eOpcode == IEMIT163) {
				auOffsets.push_back(psInst->asDest[0].uArrayOffset);
			} else if (psInst->eOpcode == IEMIT) {
				// Holds for the cut too, which started with one source: after conversion an emit
				// has one source and one destination per output, whatever it carried before. A
				// failed ASSERT leaves just this lambda, so the order check below would then see a
				// shortened list.
				ASSERT_EQ(GetArgumentCount(psInst), 2U);
				ASSERT_EQ(psInst->uDestCount, 2U);
				for (ZEL_UINT32 i = 0; i < 2; i++) {
					EXPECT_EQ(psInst->asArg[i].uType, ZOR_REGTYPE_REGARRAY);
					EXPECT_EQ(psInst->asArg[i].uNumber, uArray);
					EXPECT_EQ(psInst->asArg[i].uArrayOffset, i);
					EXPECT_EQ(psInst->asDest[i].uNumber, uArray);
					EXPECT_EQ(psInst->asDest[i].uArrayOffset, i);
				}
			}
		}
	});
	// In turn: a, its write to element 0, b, the write of 5 to element 1, first emit; b to element
	// 0, a to element 1, second emit; cut. The immediate has no definition to follow, so its write
	// stands directly before the emit.
	const std::vector<IOPCODE> aeExpected = {IUADD16, IEMIT163, IUADD16, IEMIT163, IEMIT,
	                                         IEMIT163, IEMIT163, IEMIT, IEMIT};
	EXPECT_EQ(aeOrder, aeExpected);
	EXPECT_EQ(auOffsets, (std::vector<ZEL_UINT32>{0, 1, 0, 1}));
	EXPECT_EQ(psState->apsVecArrayReg[uArray]->eArrayType, ARRAY_TYPE_VERTEX_SHADER_OUTPUT);
}

TEST_F(GeometryOutputTest, EmitWithMoreValuesThanOutputsIsInternal)
{
	Ok([&] {
		FUNC *psFunc = B.Func();
		// Three values plus source 0 make four sources, where two outputs allow 2 + 1 = 3.
		Emit(psFunc->sCfg.psEntry, EMIT_OPERATION_EMIT,
		     {Arg(ZOR_REGTYPE_IMMEDIATE, 1), Arg(ZOR_REGTYPE_IMMEDIATE, 2), Arg(ZOR_REGTYPE_IMMEDIATE, 3)});
		Chains(true);
	});
	EXPECT_EQ(Abort([&] { ConvertVertexOutputArray(psState); }),
	          "uArgCount <= (psVS->uVertexShaderNumOutputs + 1)");
}

/* Vertex outputs written from a PHI */

class VertexOutputTest : public IrBlockTest {
protected:
	TALVERN_COMPILE_PARAMS sParams;

	void SetUp() override
	{
		IrBlockTest::SetUp();
		std::memset(&sParams, 0, sizeof(sParams));
		sParams.eShaderType = ZOR_SHADERTYPE_VERTEX;
		psState->psSAOffsets = &sParams;
		Ok([&] {
			CreateShaderState(psState);
			// Place calls PlaceVertexOutputWrite directly and never runs ConvertVertexOutputArray,
			// so the output array has to exist beforehand.
			psState->sShader.psVS->uOutputArrayIdx =
			    AddVecArrayReg(psState, ARRAY_TYPE_VERTEX_SHADER_OUTPUT, ZOR_UNDEF, 7, 2);
		});
	}

	void ReleaseExtra() override { FreeShaderState(psState); }

	// Places the write of output uOutput holding uTemp, then lists every
	// write of the main program as (block of the write, value).
	std::vector<std::pair<CODEBLOCK *, ARG>> Place(ZEL_UINT32 uTemp, ZEL_UINT32 uOutput = 0)
	{
		// Both outputs name the same temporary, so uOutput, which must be 0 or 1, changes the
		// element written but not the value.
		ZEL_UINT32 auVRegNum[2] = {uTemp, uTemp};
		FIXED_REG sOut;
		std::memset(&sOut, 0, sizeof(sOut));
		sOut.auVRegNum = auVRegNum;
		std::vector<std::pair<CODEBLOCK *, ARG>> asWrites;
		Ok([&] {
			// Starts empty for each placement and is freed before the blocks are scanned.
			VS_OUTPUT_BLOCK_STATES sStates = {nullptr, 0};
			PlaceVertexOutputWrite(psState, &sOut, uOutput, &sStates);
			FreeVertexOutputBlockStates(psState, &sStates);
			// The test must have set psMainLastFragment by now. Writes are listed in block order,
			// which lets the tests tell them apart by index.
			const CFG *psCfg = &psState->psMainLastFragment->sCfg;
			for (ZEL_UINT32 uBlock = 0; uBlock < psCfg->uNumBlocks; uBlock++) {
				for (INST *psInst : BlockInsts(psCfg->apsAllBlocks[uBlock])) {
					if (psInst->eOpcode == IEMIT163) {
						EXPECT_EQ(psInst->asDest[0].uArrayOffset, uOutput);
						asWrites.push_back({psInst->psBlock, psInst->asArg[0]});
					}
				}
			}
		});
		return asWrites;
	}
};

// if (p) a = in + in else nothing; t = PHI(a, 5): a's write follows its
// definition, 5's goes at the end of the other path, none after the join.
TEST_F(VertexOutputTest, PhiArgumentsAreWrittenOnTheirOwnPaths)
{
	CODEBLOCK *psThen = nullptr, *psElse = nullptr;
	ZEL_UINT32 uA = 0, uT = 0;
	Chains(true);
	Ok([&] {
		FUNC *psFunc = B.Func(5);
		psState->psMainLastFragment = psFunc;
		std::vector<ZEL_UINT32> auIn = B.Params(psFunc, true, 1);
		psThen = B.Block(psFunc, 1);
		psElse = B.Block(psFunc, 2);
		CODEBLOCK *psJoin = B.Block(psFunc, 3);
		B.Cond(psFunc->sCfg.psEntry, psThen, psElse, Pred());
		// Linked before the edge from psElse, so PHI source 0 belongs to psThen and source 1 to
		// psElse.
		B.Uncond(psThen, psJoin);
		B.Uncond(psElse, psJoin);
		B.Uncond(psJoin, B.Block(psFunc, 4));
		uA = Temp();
		ARG sA = Arg(ZOR_REGTYPE_TEMP, uA), sIn = Arg(ZOR_REGTYPE_TEMP, auIn[0]);
		EmitInst2Src(psState, psThen, nullptr, nullptr, IUADD16, &sA, &sIn, &sIn);
		B.Mov(psElse, 1);
		INST *psPhi = B.Phi(psJoin, {0, 5});
		// Replaces the placeholder 0 with a; the 5 stays an immediate and so has no defining
		// instruction to place a write after.
		SetSrc(psState, psPhi, 0, ZOR_REGTYPE_TEMP, uA);
		uT = psPhi->asDest[0].uNumber;
	});
	auto asWrites = Place(uT);
	ASSERT_EQ(asWrites.size(), 2U);
	EXPECT_EQ(asWrites[0].first, psThen);
	EXPECT_EQ(asWrites[0].second.uNumber, uA);
	// The addition is the sole instruction built in this block, so directly after it is also the
	// end.
	EXPECT_EQ(BlockInsts(psThen).back()->eOpcode, IEMIT163);
	EXPECT_EQ(asWrites[1].first, psElse);
	EXPECT_EQ(asWrites[1].second.uType, ZOR_REGTYPE_IMMEDIATE);
	EXPECT_EQ(asWrites[1].second.uNumber, 5U);
	// After the move already in that block.
	EXPECT_EQ(BlockInsts(psElse).back()->eOpcode, IEMIT163);
}

// The same value on every path (through a PHI of PHIs in a chain): one write
// after its definition, none on the edges.
TEST_F(VertexOutputTest, SameValueOnEveryPathIsWrittenOnce)
{
	CODEBLOCK *psEntry = nullptr;
	ZEL_UINT32 uA = 0, uT = 0;
	Chains(true);
	Ok([&] {
		FUNC *psFunc = B.Func(8);
		psState->psMainLastFragment = psFunc;
		std::vector<ZEL_UINT32> auIn = B.Params(psFunc, true, 1);
		psEntry = psFunc->sCfg.psEntry;
		// 0 -> 1|2 -> 3 -> 4|5 -> 6 -> 7
		B.Cond(psEntry, B.Block(psFunc, 1), B.Block(psFunc, 2), Pred());
		B.Uncond(B.Block(psFunc, 1), B.Block(psFunc, 3));
		B.Uncond(B.Block(psFunc, 2), B.Block(psFunc, 3));
		B.Cond(B.Block(psFunc, 3), B.Block(psFunc, 4), B.Block(psFunc, 5), Pred());
		B.Uncond(B.Block(psFunc, 4), B.Block(psFunc, 6));
		B.Uncond(B.Block(psFunc, 5), B.Block(psFunc, 6));
		B.Uncond(B.Block(psFunc, 6), B.Block(psFunc, 7));
		uA = Temp();
		ARG sA = Arg(ZOR_REGTYPE_TEMP, uA), sIn = Arg(ZOR_REGTYPE_TEMP, auIn[0]);
		EmitInst2Src(psState, psEntry, nullptr, nullptr, IUADD16, &sA, &sIn, &sIn);
		INST *psInner = B.Phi(B.Block(psFunc, 3), {0, 0});
		// Both sources become a, so this PHI merely renames it; the outer PHI then takes this
		// result twice. The placement has to look through both levels to find that a single value
		// reaches the output.
		SetSrc(psState, psInner, 0, ZOR_REGTYPE_TEMP, uA);
		SetSrc(psState, psInner, 1, ZOR_REGTYPE_TEMP, uA);
		INST *psOuter = B.Phi(B.Block(psFunc, 6), {0, 0});
		SetSrcFromArg(psState, psOuter, 0, &psInner->asDest[0]);
		SetSrcFromArg(psState, psOuter, 1, &psInner->asDest[0]);
		uT = psOuter->asDest[0].uNumber;
	});
	// Uses output 1, so Place also checks that the write goes to an element other than the first.
	auto asWrites = Place(uT, 1);
	// Writing on the edges into either join would give two writes instead.
	ASSERT_EQ(asWrites.size(), 1U);
	EXPECT_EQ(asWrites[0].first, psEntry);
	// The write takes a itself, not the result of a PHI, which is not yet defined in the entry
	// block.
	EXPECT_EQ(asWrites[0].second.uNumber, uA);
}

} // namespace
