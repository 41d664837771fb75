// Compute local memory: placement of regions and the clearing program.
#include <cstring>
#include <vector>

#include "frontend/local_memory.h"
#include "ir/inst_types.h"
#include "ir/shader_state.h"
#include "ir/vec_array.h"
#include "support/ir_block_fixture.h"

namespace {

struct Region {
	ZEL_UINT32 uSize;
	ZEL_UINT32 uFixedStart;
	ZEL_UINT32 uArray; // index into the arrays made by Setup, ZOR_UNDEF for none
	ZEL_UINT32 uOffsetInArray;
	ZEL_UINT32 bForce;
	ZEL_UINT32 bClear;
};

class LocalMemoryTest : public IrBlockTest {
protected:
	TALVERN_COMPILE_PARAMS sParams;
	std::vector<TALVERN_LOCAL_MEMORY> asRegions;
	std::vector<ZEL_UINT32> auArrays;

	void SetUp() override
	{
		IrBlockTest::SetUp();
		std::memset(&sParams, 0, sizeof(sParams));
		sParams.eShaderType = ZOR_SHADERTYPE_COMPUTE;
		psState->psSAOffsets = &sParams;
	}

	void ReleaseExtra() override
	{
		if (psState->sShader.psCS != nullptr) {
			FreeShaderState(psState);
		}
	}

	// The records the front end leaves: one array per distinct uArray.
	void Setup(const std::vector<Region> &asIn)
	{
		Ok([&] {
			asRegions.clear();
			for (const Region &sRegion : asIn) {
				asRegions.push_back(TALVERN_LOCAL_MEMORY{static_cast<ZEL_UINT32>(asRegions.size()), sRegion.uSize,
				                                         sRegion.uFixedStart, sRegion.bForce, sRegion.bClear});
			}
			sParams.uLocalMemoryCount = static_cast<ZEL_UINT32>(asRegions.size());
			sParams.psLocalMemory = asRegions.data();
			CreateShaderState(psState);
			for (size_t i = 0; i < asIn.size(); i++) {
				ZEL_UINT32 uArray = asIn[i].uArray;
				if (uArray == ZOR_UNDEF) {
					continue;
				}
				while (auArrays.size() <= uArray) {
					auArrays.push_back(
					    AddVecArrayReg(psState, ARRAY_TYPE_LOCAL_MEMORY, ZOR_UNDEF, ZOR_REGTYPE_LOCAL_MEM, 64));
				}
				COMPUTE_LOCAL_MEM *psRegion = &psState->sShader.psCS->asLocalMem[i];
				psRegion->uArrayIdx = auArrays[uArray];
				psRegion->uDwordOffset = asIn[i].uOffsetInArray;
			}
		});
	}

	const COMPUTE_LOCAL_MEM &Rec(ZEL_UINT32 uRegion) const { return psState->sShader.psCS->asLocalMem[uRegion]; }
	const VEC_ARRAY_REG *Array(ZEL_UINT32 uArray) const { return psState->apsVecArrayReg[auArrays[uArray]]; }
};

constexpr ZEL_UINT32 U = ZOR_UNDEF;

TEST_F(LocalMemoryTest, FixedRegionsMayEndAtTheLastDwordButNotPastIt)
{
	struct Case {
		ZEL_UINT32 uStart;
		ZEL_UINT32 uSize;
		ZEL_UINT32 uCode;
	};
	const Case asCases[] = {
	    {7168 - 100, 100, TV_OK},
	    {7168 - 100, 101, TV_ERR_LOCAL_MEMORY_LIMIT_EXHAUSTED},
	    // Start plus size wraps in 32 bits.
	    {0xFFFFFF00U, 0x200, TV_ERR_LOCAL_MEMORY_LIMIT_EXHAUSTED},
	    // A variable-length region cannot have a fixed start.
	    {16, U, TV_ERR_LOCAL_MEMORY_LIMIT_EXHAUSTED},
	};
	for (const Case &sCase : asCases) {
		SCOPED_TRACE(sCase.uSize);
		Setup({{sCase.uSize, sCase.uStart, 0, 0, 0, 0}});
		AbortResult r = S.RunCapture([&] { AssignComputeLocalMemory(psState); });
		EXPECT_EQ(r.uCode, sCase.uCode) << r.sPrinted;
		if (sCase.uCode == TV_OK) {
			EXPECT_EQ(Rec(0).eLocation, LOCAL_MEMORY_LOCATION_LOCAL);
			EXPECT_EQ(Rec(0).uOffset, sCase.uStart);
			EXPECT_EQ(Array(0)->uBaseReg, sCase.uStart);
			EXPECT_EQ(psState->sShader.psCS->uLocalMemHighestDword, 7168U);
		}
		S.bAborted = false;
		Ok([&] { FreeShaderState(psState); });
	}
}

// Free regions go first fit around the fixed ones; regions sharing an array
// stay together; the variable-length region takes the rest after the highest
// dword used, whatever order it was declared in.
TEST_F(LocalMemoryTest, FreeRegionsFirstFitAndVariableLengthLast)
{
	Setup({
	    {U, U, 0, 0, 0, 0},      // variable length, its own array
	    {100, 50, 1, 0, 0, 0},   // fixed at 50..149
	    {30, U, 2, 0, 0, 0},     // fits below the fixed region
	    {40, U, 3, 0, 0, 0},     // does not: after it
	    {10, U, 3, 40, 0, 0},    // same array, behind the region before
	});
	Ok([&] { AssignComputeLocalMemory(psState); });
	const COMPUTESHADER_STATE *psCS = psState->sShader.psCS;
	EXPECT_EQ(Rec(1).uOffset, 50U);
	EXPECT_EQ(Rec(2).uOffset, 0U);
	EXPECT_EQ(Rec(3).uOffset, 150U);
	EXPECT_EQ(Rec(4).uOffset, 190U);
	EXPECT_EQ(Array(3)->uBaseReg, 150U);
	EXPECT_EQ(psCS->uCoeffVarRegionStart, 200U);
	EXPECT_EQ(Rec(0).uOffset, 200U);
	EXPECT_EQ(Array(0)->uBaseReg, 200U);
	EXPECT_EQ(Array(0)->uRegs, 7168U - 200U);
	for (ZEL_UINT32 i = 0; i < 5; i++) {
		EXPECT_EQ(Rec(i).eLocation, LOCAL_MEMORY_LOCATION_LOCAL) << i;
	}
}

// What does not fit, and what is forced to memory, is laid out in the
// per-work-group copy; rewriting the accesses is not available yet and
// refuses the compile.
TEST_F(LocalMemoryTest, RegionsThatDoNotFitAreLaidOutForMemory)
{
	Setup({
	    {4000, U, 0, 0, 0, 0},
	    {4000, U, 1, 0, 0, 0},
	    {8, U, 2, 0, 1, 0},
	});
	AbortResult r = S.RunCapture([&] { AssignComputeLocalMemory(psState); });
	EXPECT_EQ(r.uCode, TV_ERR_INTERNAL);
	EXPECT_EQ(Rec(0).eLocation, LOCAL_MEMORY_LOCATION_LOCAL);
	EXPECT_EQ(Rec(0).uOffset, 0U);
	EXPECT_EQ(Rec(1).eLocation, LOCAL_MEMORY_LOCATION_MEMORY);
	EXPECT_EQ(Rec(1).uOffset, 0U);
	EXPECT_EQ(Rec(2).eLocation, LOCAL_MEMORY_LOCATION_MEMORY);
	EXPECT_EQ(Rec(2).uOffset, 4000U * 4U);
	EXPECT_EQ(psState->sShader.psCS->uSpillSizeInDwords, 4008U);
}

TEST_F(LocalMemoryTest, OverlappingFixedRegionsAreRefused)
{
	Setup({{64, 0, 0, 0, 0, 0}, {64, 32, 1, 0, 0, 0}});
	AbortResult r = S.RunCapture([&] { AssignComputeLocalMemory(psState); });
	EXPECT_EQ(r.uCode, TV_ERR_LOCAL_MEMORY_LIMIT_EXHAUSTED);
}

/* The clearing program */

// A 40-dword region: the loop of 16 stores runs for indices 0 and 16, then 8
// single moves; the program the input brought keeps its code after them.
TEST_F(LocalMemoryTest, ClearingIsPrependedToTheExistingUpdateProgram)
{
	Setup({{40, U, 0, 0, 0, 1}, {7, U, 0, 40, 0, 0}, {5, U, 1, 0, 0, 1}});
	FUNC *psFunc = nullptr;
	CODEBLOCK *psOldEntry = nullptr;
	Ok([&] {
		psFunc = B.Func(1, "COEFF UPDATE");
		psFunc->eProgram = PROGRAM_LOCAL_MEMORY_UPDATE;
		psState->psCoeffUpdateProg = psFunc;
		psOldEntry = psFunc->sCfg.psEntry;
		B.Append(psOldEntry, INOP);
		SetupCoeffUpdateProgram(psState);
	});
	EXPECT_EQ(psState->psCoeffUpdateProg, psFunc);
	CODEBLOCK *psEntry = psFunc->sCfg.psEntry;
	ASSERT_NE(psEntry, psOldEntry);
	ASSERT_EQ(psEntry->uNumSuccs, 1U);
	CODEBLOCK *psLoop = psEntry->asSuccs[0].psDest;
	ASSERT_EQ(psLoop->uNumSuccs, 2U);
	EXPECT_EQ(psLoop->asSuccs[0].psDest, psLoop);
	CODEBLOCK *psAfter = psLoop->asSuccs[1].psDest;

	std::vector<ZEL_UINT32> auStored;
	ZEL_UINT32 uLimit = ZOR_UNDEF;
	for (INST *psInst = GetFirstInst(psLoop); psInst != nullptr; psInst = GetNextInst(psInst)) {
		if (psInst->eOpcode == IIDXSTORE) {
			EXPECT_EQ(psInst->asDest[0].uType, ZOR_REGTYPE_REGARRAY);
			auStored.push_back(psInst->asDest[0].uArrayOffset);
		} else if (psInst->eOpcode == IUCOMP32) {
			uLimit = psInst->asArg[1].uNumber;
		}
	}
	ASSERT_EQ(auStored.size(), 16U);
	EXPECT_EQ(auStored.front(), 0U);
	EXPECT_EQ(auStored.back(), 15U);
	EXPECT_EQ(uLimit, 32U);

	// Region 0's tail, then region 2 (its own array, 5 moves and no loop).
	std::vector<std::pair<ZEL_UINT32, ZEL_UINT32>> asMoved;
	for (INST *psInst = GetFirstInst(psAfter); psInst != nullptr; psInst = GetNextInst(psInst)) {
		ASSERT_EQ(psInst->eOpcode, IMOV);
		asMoved.emplace_back(psInst->asDest[0].uNumber, psInst->asDest[0].uArrayOffset);
	}
	ASSERT_EQ(asMoved.size(), 13U);
	EXPECT_EQ(asMoved[0], std::make_pair(auArrays[0], 32U));
	EXPECT_EQ(asMoved[7], std::make_pair(auArrays[0], 39U));
	EXPECT_EQ(asMoved[8], std::make_pair(auArrays[1], 0U));
	ASSERT_EQ(psAfter->uNumSuccs, 1U);
	EXPECT_EQ(psAfter->asSuccs[0].psDest, psOldEntry);
}

// A region sharing its array is cleared at its own elements, not the array's first.
TEST_F(LocalMemoryTest, ClearingAddressesTheRegionWithinItsArray)
{
	Setup({{4, U, 0, 0, 0, 0}, {3, U, 0, 4, 0, 1}});
	Ok([&] { SetupCoeffUpdateProgram(psState); });
	FUNC *psFunc = psState->psCoeffUpdateProg;
	ASSERT_NE(psFunc, nullptr);
	EXPECT_EQ(psFunc->eProgram, PROGRAM_LOCAL_MEMORY_UPDATE);
	std::vector<ZEL_UINT32> auOffsets;
	for (INST *psInst = GetFirstInst(psFunc->sCfg.psEntry); psInst != nullptr; psInst = GetNextInst(psInst)) {
		auOffsets.push_back(psInst->asDest[0].uArrayOffset);
	}
	EXPECT_EQ(auOffsets, (std::vector<ZEL_UINT32>{4, 5, 6}));
}

} // namespace
