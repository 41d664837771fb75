// Local-memory regions as register arrays, and memory-buffer stores of
// pixel shaders guarded against discarded pixels.
#include <gtest/gtest.h>

#include "frontend/converters.h"
#include "frontend/memory_flags.h"
#include "ir/inst_query.h"
#include "ir/shader_state.h"
#include "ir/vec_array.h"
#include "support/front_end_harness.h"
#include "support/ir_dump.h"
#include "support/talvern_builder.h"

using namespace tv;

namespace {

TEST(LocalMemory, FlatRegionsShareOneArrayAtRunningOffsets)
{
	// A (flat, 64), B (16), C (flat, 32): B alone holds 16, A and C share 96.
	TALVERN_LOCAL_MEMORY asRegions[3] = {{7, 64, ZOR_UNDEF, 0, 0}, {8, 16, ZOR_UNDEF, 0, 0}, {9, 32, ZOR_UNDEF, 0, 0}};
	Program p;
	p.Func();
	p.Op(TVOP_RET);
	TestContext sContext;
	TALVERN_COMPILE_PARAMS sParams = FrontEndParams(ZOR_SHADERTYPE_COMPUTE);
	sParams.uLocalMemoryCount = 3;
	sParams.psLocalMemory = asRegions;
	// The checks run inside the callback, while the state and its arrays are there to inspect. A
	// failed ASSERT leaves only the callback.
	ConvertResult r = ConvertProgram(sContext, sParams, p.First(), nullptr, [](ZOR_STATE *psState) {
		// Regions named by a flat address are marked while the program expands;
		// the layout is made again here with A and C marked.
		COMPUTESHADER_STATE *psCS = psState->sShader.psCS;
		// The program is a bare return that names no region, so the first layout has no shared
		// array.
		EXPECT_EQ(psCS->uFlatAddressLocalMemArrayIdx, ZOR_UNDEF);
		MarkLocalMemoryFlatAddressed(psState, 7);
		MarkLocalMemoryFlatAddressed(psState, 9);
		// Must come after both marks: the layout puts only marked regions into the shared array. A
		// takes dwords 0 to 63, C follows at 64, and 64 + 32 = 96.
		SetUpComputeLocalMemory(psState);
		ZEL_UINT32 uShared = psCS->uFlatAddressLocalMemArrayIdx;
		ASSERT_NE(uShared, ZOR_UNDEF);
		EXPECT_EQ(psState->apsVecArrayReg[uShared]->uRegs, 96U);
		EXPECT_EQ(psCS->asLocalMem[0].uArrayIdx, uShared);
		EXPECT_EQ(psCS->asLocalMem[2].uArrayIdx, uShared);
		EXPECT_EQ(psCS->asLocalMem[2].uDwordOffset, 64U);
		EXPECT_EQ(psState->apsVecArrayReg[psCS->asLocalMem[1].uArrayIdx]->uRegs, 16U);

		// Channel z of register 1 of region C is dword 64 + 6 of the shared array.
		INPUT_REGISTER sOp = Src(TVREG_TYPE_LOCAL, 1, "xyzw", TV_REGFORMAT_U32);
		sOp.uArrayTag = 9;
		ZEL_UINT32 uArray, uOffset;
		// The 6 within region C is register 1 * 4 channels + channel 2.
		GetLocalMemoryRegister(psState, &sOp, 2, &uArray, &uOffset);
		EXPECT_EQ(uArray, uShared);
		EXPECT_EQ(uOffset, 70U);
	});
	ASSERT_EQ(r.uCode, TV_OK) << r.sPrinted;
}

// A region of 8 dwords holds registers 0 and 1, so register 2 starts at dword 8, just past the
// end. Register 0x40000000 * 4 is 2^32, which wraps to 0 in 32 bits and would look like the
// region's first dword.
TEST(LocalMemory, OperandsOutsideTheirRegionAreRefused)
{
	TALVERN_LOCAL_MEMORY asRegions[2] = {{1, 8, ZOR_UNDEF, 0, 0}, {2, 8, ZOR_UNDEF, 0, 0}};
	struct Case {
		const char *pszName;
		ZEL_UINT32 uTag;
		ZEL_UINT32 uNum;
	} asCases[] = {{"unknown tag", 5, 0}, {"past the region", 1, 2}, {"offset wraps 32 bits", 1, 0x40000000U}};
	for (const Case &c : asCases) {
		SCOPED_TRACE(c.pszName);
		Program p;
		p.Func();
		INPUT_REGISTER sLocal = Src(TVREG_TYPE_LOCAL, c.uNum, "xxxx", TV_REGFORMAT_U32);
		sLocal.uArrayTag = c.uTag;
		p.Add(TVOP_ADD, RDst(0, 0x1, TV_REGFORMAT_U32), {sLocal, R(1, "xxxx", TV_REGFORMAT_U32)});
		p.Op(TVOP_RET);
		TestContext sContext;
		TALVERN_COMPILE_PARAMS sParams = FrontEndParams(ZOR_SHADERTYPE_COMPUTE);
		sParams.uLocalMemoryCount = 2;
		sParams.psLocalMemory = asRegions;
		ConvertResult r = ConvertProgram(sContext, sParams, p.First());
		EXPECT_EQ(r.uCode, TV_ERR_INVALID_SRC_REG) << r.sPrinted;
	}
}

// A write to a memory buffer becomes an IST, which in a pixel shader must carry a predicate that
// depends on the discard predicate. The callback looks for the instruction that makes this link.
TEST(MemoryBuffer, PixelStoresSkipDiscardedPixels)
{
	Program p;
	p.Func();
	p.Add(TVOP_ADD, Dst(TVREG_TYPE_MEMORY_BUFFER, 0, 0x1), {R(0), R(1)});
	p.Op(TVOP_RET);
	TestContext sContext;
	TALVERN_COMPILE_PARAMS sParams = FrontEndParams(ZOR_SHADERTYPE_PIXEL);
	// An ASSERT that fails in the callback leaves only the callback. This flag, set as its last
	// step, shows that all the checks were reached.
	bool bChecked = false;
	ConvertResult r = ConvertProgram(sContext, sParams, p.First(), nullptr, [&](ZOR_STATE *psState) {
		ZOR_LIST_ENTRY *psEntry = psState->asOpcodeInstList[IST].psHead;
		ASSERT_NE(psEntry, nullptr);
		INST *psStore = INST_FROM_OPCODE_ENTRY(psEntry);
		ASSERT_EQ(psStore->sPredSrc.uType, ZOR_REGTYPE_PREDICATE);
		// The skip predicate is also set where the discard predicate is clear.
		const ARG *psLive = &psState->sShader.psPS->sDiscardPred;
		ASSERT_EQ(psLive->uType, ZOR_REGTYPE_PREDICATE);
		bool bGuarded = false;
		// Walks all predicate moves for one that runs under the discard predicate and writes the
		// very predicate the store is guarded by. One match is enough, wherever it stands in the
		// list.
		for (ZOR_LIST_ENTRY *psMove = psState->asOpcodeInstList[IMOVPRED].psHead; psMove != nullptr;
		     psMove = psMove->psNext) {
			INST *psInst = INST_FROM_OPCODE_ENTRY(psMove);
			if (psInst->sPredSrc.uType == ZOR_REGTYPE_PREDICATE && psInst->sPredSrc.uNumber == psLive->uNumber &&
			    psInst->asDest[0].uNumber == psStore->sPredSrc.uNumber) {
				bGuarded = true;
			}
		}
		EXPECT_TRUE(bGuarded) << DumpProgram(psState);
		bChecked = true;
	});
	ASSERT_EQ(r.uCode, TV_OK) << r.sPrinted;
	EXPECT_TRUE(bChecked);
}

} // namespace
