// Geometry output writes: where each value's write goes, and what the emits
// read and redefine afterwards.
#include <cstring>
#include <vector>

#include "frontend/vertex_outputs.h"
#include "ir/emit.h"
#include "ir/inst_types.h"
#include "ir/operand.h"
#include "ir/shader_state.h"
#include "ir/vec_array.h"
#include "support/ir_block_fixture.h"

namespace {

class GeometryOutputTest : public IrBlockTest {
protected:
	TALVERN_COMPILE_PARAMS sParams;

	void SetUp() override
	{
		IrBlockTest::SetUp();
		std::memset(&sParams, 0, sizeof(sParams));
		sParams.eShaderType = ZOR_SHADERTYPE_GEOMETRY;
		psState->psSAOffsets = &sParams;
		Ok([&] {
			CreateShaderState(psState);
			psState->sShader.psVS->uVertexShaderOutputRegCount = 2;
		});
	}

	void ReleaseExtra() override { FreeShaderState(psState); }

	INST *Emit(CODEBLOCK *psBlock, ZEL_UINT32 eOperation, const std::vector<ARG> &asValues)
	{
		INST *psInst = B.Append(psBlock, IEMIT);
		psInst->u.psEmit->eOperation = eOperation;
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
		EmitInst2Src(psState, psBlock, nullptr, nullptr, IUADD16, &sB, &sA, &sIn);
		Emit(psBlock, EMIT_OPERATION_EMIT, {sA, Arg(ZOR_REGTYPE_IMMEDIATE, 5)});
		Emit(psBlock, EMIT_OPERATION_EMIT_THEN_CUT, {sB, sA});
		Emit(psBlock, EMIT_OPERATION_CUT, {});
		ConvertVertexOutputArray(psState);
		uArray = psState->sShader.psVS->uOutputArrayIdx;
		for (INST *psInst = GetFirstInst(psBlock); psInst != nullptr; psInst = GetNextInst(psInst)) {
			aeOrder.push_back(psInst->eOpcode);
			if (psInst->eOpcode == IEMIT163) {
				auOffsets.push_back(psInst->asDest[0].uArrayOffset);
			} else if (psInst->eOpcode == IEMIT) {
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
		Emit(psFunc->sCfg.psEntry, EMIT_OPERATION_EMIT,
		     {Arg(ZOR_REGTYPE_IMMEDIATE, 1), Arg(ZOR_REGTYPE_IMMEDIATE, 2), Arg(ZOR_REGTYPE_IMMEDIATE, 3)});
		Chains(true);
	});
	EXPECT_EQ(Abort([&] { ConvertVertexOutputArray(psState); }),
	          "uArgCount <= (psVS->uVertexShaderNumOutputs + 1)");
}

} // namespace
