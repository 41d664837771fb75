// Compute local memory: placement of regions and the clearing program.
#include <cstring>
#include <tuple>
#include <vector>

#include "frontend/local_memory.h"
#include "frontend/memory_access.h"
#include "ir/fixed_reg.h"
#include "ir/in_reg_const.h"
#include "ir/emit.h"
#include "ir/inst_query.h"
#include "ir/inst_types.h"
#include "ir/operand.h"
#include "ir/shader_state.h"
#include "ir/vec_array.h"
#include "support/ir_block_fixture.h"
#include "support/usedef_check.h"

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
		Ok([&] {
			psState->apsProgram[PROGRAM_MAIN] = AllocFixedRegList(psState);
			psState->apsProgram[PROGRAM_SECONDARY] = AllocFixedRegList(psState);
		});
	}

	void ReleaseExtra() override
	{
		ReleaseInRegisterConstants(psState);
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

/* Spilled arrays through AssignComputeLocalMemory */

// Everything in a function, block by block.
static std::vector<INST *> FuncInsts(const FUNC *psFunc)
{
	std::vector<INST *> apsInsts;
	for (ZEL_UINT32 i = 0; i < psFunc->sCfg.uNumBlocks; i++) {
		for (INST *psInst = GetFirstInst(psFunc->sCfg.apsAllBlocks[i]); psInst != nullptr;
		     psInst = GetNextInst(psInst)) {
			apsInsts.push_back(psInst);
		}
	}
	return apsInsts;
}

static bool NamesArray(const ARG &sArg, ZEL_UINT32 uArray)
{
	return (sArg.uType == ZOR_REGTYPE_REGARRAY || sArg.uType == ZOR_REGTYPE_WHOLEARRAY) && sArg.uNumber == uArray;
}

// The instruction that defines sArg (a TEMP), or null.
static INST *DefOf(const std::vector<INST *> &apsInsts, const ARG &sArg)
{
	for (INST *psInst : apsInsts) {
		for (ZEL_UINT32 i = 0; i < psInst->uDestCount; i++) {
			if (psInst->asDest[i].uType == ZOR_REGTYPE_TEMP && psInst->asDest[i].uNumber == sArg.uNumber) {
				return psInst;
			}
		}
	}
	return nullptr;
}

static ZEL_UINT32 SpillOffset(const INST *psInst)
{
	return psInst->asArg[psInst->eOpcode == ILD ? 2 : 4].uNumber;
}

class SpilledArrayTest : public LocalMemoryTest {
protected:
	FUNC *psMain = nullptr;
	CODEBLOCK *psBlock = nullptr;

	void SetUp() override
	{
		LocalMemoryTest::SetUp();
		Ok([&] { EnableUseDefInfo(psState, false); });
	}

	void MakeMain()
	{
		Ok([&] {
			psMain = B.Func(1, "MAIN");
			psMain->eProgram = PROGRAM_MAIN;
			psState->psMainFirstFragment = psMain;
			psBlock = B.Block(psMain, 0);
		});
	}

	// Frees what one case of a loop built, so that the next starts afresh.
	void ReleaseCase()
	{
		ReleaseInRegisterConstants(psState);
		B.FreeAllFuncs();
		psState->psMainFirstFragment = nullptr;
		FreeShaderState(psState);
	}

	ARG Elem(ZEL_UINT32 uArray, ZEL_UINT32 uOffset)
	{
		ARG sArg;
		InitArrayArg(psState, auArrays[uArray], uOffset, &sArg);
		return sArg;
	}

	// The first instruction of the program with the opcode that reads sArg at uSrc.
	static INST *Reader(const std::vector<INST *> &apsInsts, IOPCODE eOpcode, ZEL_UINT32 uSrc, const ARG &sArg)
	{
		for (INST *psInst : apsInsts) {
			if (psInst->eOpcode == eOpcode && uSrc < GetArgumentCount(psInst) &&
			    psInst->asArg[uSrc].uType == sArg.uType && psInst->asArg[uSrc].uNumber == sArg.uNumber) {
				return psInst;
			}
		}
		return nullptr;
	}
};

// What does not fit, and what is forced to memory, is laid out in the
// per-work-group copy; outside OpenCL the copy takes its share of the scratch
// memory ahead of the private area.
TEST_F(SpilledArrayTest, RegionsThatDoNotFitAreLaidOutForMemory)
{
	Setup({
	    {4000, U, 0, 0, 0, 0},
	    {4000, U, 1, 0, 0, 0},
	    {8, U, 2, 0, 1, 0},
	});
	Ok([&] { AssignComputeLocalMemory(psState); });
	EXPECT_EQ(Rec(0).eLocation, LOCAL_MEMORY_LOCATION_LOCAL);
	EXPECT_EQ(Rec(0).uOffset, 0U);
	EXPECT_EQ(Rec(1).eLocation, LOCAL_MEMORY_LOCATION_MEMORY);
	EXPECT_EQ(Rec(1).uOffset, 0U);
	EXPECT_EQ(Rec(2).eLocation, LOCAL_MEMORY_LOCATION_MEMORY);
	EXPECT_EQ(Rec(2).uOffset, 4000U * 4U);
	EXPECT_NE(psState->uFlags2 & 0x10000U, 0U);
	EXPECT_EQ(psState->uPrivateScratchPrefixInDwords, 4008U * 99552U);
	// The spilled arrays are gone; the one in local memory stays.
	EXPECT_NE(psState->apsVecArrayReg[auArrays[0]], nullptr);
	EXPECT_EQ(psState->apsVecArrayReg[auArrays[1]], nullptr);
	EXPECT_EQ(psState->apsVecArrayReg[auArrays[2]], nullptr);
}

// Region 0 fits; region 1 (array 1) does not; region 2 is forced to memory.
// Every kind of access to the spilled arrays becomes a memory operation at
// the copy's base + the array's byte offset + 4 x the element, the arrays
// are freed, and the main program's entry computes the base from the work
// group's slot. Outside OpenCL the copy follows what precedes the private
// scratch area, which grows by 99552 dwords per dword of the copy.
TEST_F(SpilledArrayTest, EveryAccessOfASpilledArrayBecomesAMemoryOperation)
{
	for (bool bOpenCL : {false, true}) {
		SCOPED_TRACE(bOpenCL);
		psState->uCompilerFlags = bOpenCL ? TV_OPENCL : 0;
		psState->uPrivateScratchPrefixInDwords = 16;
		auArrays.clear();
		Setup({{4000, U, 0, 0, 0, 0}, {4000, U, 1, 0, 0, 0}, {8, U, 2, 0, 1, 0}});
		MakeMain();
		ARG sRead, sWritten, sIdxRead, sIndex, sAtomResult, sData, sCompare, sSwapResult, sHigh, sLow, sFlatOffset;
		Ok([&] {
			sRead = Arg(ZOR_REGTYPE_TEMP, Temp());
			sWritten = Arg(ZOR_REGTYPE_TEMP, Temp());
			sIdxRead = Arg(ZOR_REGTYPE_TEMP, Temp());
			sIndex = Arg(ZOR_REGTYPE_TEMP, Temp());
			sAtomResult = Arg(ZOR_REGTYPE_TEMP, Temp());
			sData = Arg(ZOR_REGTYPE_TEMP, Temp());
			sCompare = Arg(ZOR_REGTYPE_TEMP, Temp());
			sSwapResult = Arg(ZOR_REGTYPE_TEMP, Temp());
			sHigh = Arg(ZOR_REGTYPE_TEMP, Temp());
			sLow = Arg(ZOR_REGTYPE_TEMP, Temp());
			sFlatOffset = Arg(ZOR_REGTYPE_IMMEDIATE, 3);
			ARG sE3 = Elem(1, 3);
			ARG sE5 = Elem(1, 5);
			ARG sE2 = Elem(1, 2);
			EmitInst1Src(psState, psBlock, nullptr, nullptr, ILMREAD, &sRead, &sE3);
			EmitInst1Src(psState, psBlock, nullptr, nullptr, ILMWRITE, &sE5, &sWritten);
			INST *psIdx = EmitIndexedLoadStore(psState, psBlock, nullptr, nullptr, IIDXLOAD, &sIdxRead, &sE2, &sIndex);
			psIdx->u.psIdxRW->uCopySizeInBytes = 4;
			psIdx->u.psIdxRW->uIndexAlignment = 1;
			// The forced region's array, element 1, at a register index.
			ATOMIC_MODIFIERS sMods = {LDST_BUFFER_TYPE_LOCALM, 2, 0, 0};
			ARG sA1 = Elem(2, 1);
			EmitLocalMemoryAtomic(psState, psBlock, LMATOM_OP_ADD, &sMods, &sAtomResult, &sA1, &sIndex, &sData,
			                      nullptr);
			ARG sA0 = Elem(1, 0);
			ARG sTwo = Arg(ZOR_REGTYPE_IMMEDIATE, 2);
			EmitLocalMemoryAtomic(psState, psBlock, LMATOM_OP_CMPXCHG, &sMods, &sSwapResult, &sA0, &sTwo, &sData,
			                      &sCompare);
			INST *psFlat = B.Append(psBlock, IMKFLATADRS);
			SetDestCount(psState, psFlat, 2);
			SetSrc(psState, psFlat, 0, ZOR_REGTYPE_IMMEDIATE, 1);
			SetArraySrc(psState, psFlat, 1, auArrays[1], 4);
			SetSrcFromArg(psState, psFlat, 2, &sFlatOffset);
			SetDestFromArg(psState, psFlat, 0, &sHigh);
			SetDestFromArg(psState, psFlat, 1, &sLow);
			INST *psFence = B.Append(psBlock, ILFENCE);
			SetDestCount(psState, psFence, 2);
			SetWholeArrayDest(psState, psFence, 0, auArrays[0]);
			SetWholeArrayDest(psState, psFence, 1, auArrays[1]);
			SetArgumentCount(psState, psFence, 2);
			SetWholeArraySrc(psState, psFence, 0, auArrays[0]);
			SetWholeArraySrc(psState, psFence, 1, auArrays[1]);
			AssignComputeLocalMemory(psState);
		});
		const ZEL_UINT32 uB1 = bOpenCL ? 0 : 16 * 4;
		const ZEL_UINT32 uB2 = uB1 + 4000 * 4;
		EXPECT_EQ(Rec(1).uOffset, uB1);
		EXPECT_EQ(Rec(2).uOffset, uB2);
		EXPECT_EQ(psState->apsVecArrayReg[auArrays[1]], nullptr);
		EXPECT_EQ(psState->apsVecArrayReg[auArrays[2]], nullptr);
		EXPECT_NE(psState->uFlags2 & 0x10000U, 0U);
		if (bOpenCL) {
			EXPECT_EQ(psState->sShader.psCS->uSpillSizeInBytes, 4008U * 4U);
			EXPECT_EQ(psState->uPrivateScratchPrefixInDwords, 16U);
		} else {
			EXPECT_EQ(psState->uPrivateScratchPrefixInDwords, 16U + 4008U * 99552U);
		}

		std::vector<INST *> apsInsts = FuncInsts(psMain);
		for (INST *psInst : apsInsts) {
			EXPECT_NE(psInst->eOpcode, ILMREAD);
			EXPECT_NE(psInst->eOpcode, ILMWRITE);
			EXPECT_NE(psInst->eOpcode, ILMATOM);
			EXPECT_NE(psInst->eOpcode, IIDXLOAD);
			EXPECT_NE(psInst->eOpcode, IMKFLATADRS);
			for (ZEL_UINT32 i = 0; i < psInst->uDestCount; i++) {
				EXPECT_FALSE(NamesArray(psInst->asDest[i], auArrays[1]) || NamesArray(psInst->asDest[i], auArrays[2]));
			}
			for (ZEL_UINT32 i = 0; i < GetArgumentCount(psInst); i++) {
				EXPECT_FALSE(NamesArray(psInst->asArg[i], auArrays[1]) || NamesArray(psInst->asArg[i], auArrays[2]));
			}
		}

		// The base pair: slot = sr9 x 61 + sr56, then slot x group size + spill base.
		ASSERT_GE(apsInsts.size(), 2U);
		INST *psSlot = GetFirstInst(psMain->sCfg.psEntry);
		ASSERT_EQ(psSlot->eOpcode, IUMAD32);
		EXPECT_EQ(psSlot->asArg[1].uNumber, 61U);
		INST *psBase = GetNextInst(psSlot);
		ASSERT_EQ(psBase->eOpcode, IUMADD64);
		EXPECT_EQ(psBase->asArg[0].uNumber, psSlot->asDest[0].uNumber);
		EXPECT_EQ(psBase->asArg[1].uType, ZOR_REGTYPE_IMMEDIATE);
		EXPECT_EQ(psBase->asArg[1].uNumber, 4008U * 4U);
		const ARG sBaseLow = psBase->asDest[0];

		// Plain reads and writes at their elements, and the indexed read at
		// its element plus 4 x the index.
		std::vector<std::pair<ZEL_UINT32, ZEL_UINT32>> asAccesses;
		INST *psIndexedOffset = nullptr;
		for (INST *psInst : apsInsts) {
			if (psInst->eOpcode == ILD || psInst->eOpcode == IST) {
				EXPECT_EQ(psInst->asArg[psInst->eOpcode == ILD ? 0 : 2].uNumber, sBaseLow.uNumber);
				const ARG &sOffset = psInst->asArg[psInst->eOpcode == ILD ? 2 : 4];
				if (sOffset.uType == ZOR_REGTYPE_IMMEDIATE) {
					asAccesses.emplace_back(psInst->eOpcode, sOffset.uNumber);
				} else {
					psIndexedOffset = DefOf(apsInsts, sOffset);
				}
			}
		}
		EXPECT_EQ(asAccesses, (std::vector<std::pair<ZEL_UINT32, ZEL_UINT32>>{{ILD, uB1 + 12}, {IST, uB1 + 20}}));
		ASSERT_NE(psIndexedOffset, nullptr);
		EXPECT_EQ(psIndexedOffset->eOpcode, IUMAD32);
		EXPECT_EQ(SrcValues(psIndexedOffset), (std::vector<ZEL_UINT32>{sIndex.uNumber, 4, uB1 + 8}));
		EXPECT_NE(DefOf(apsInsts, sIdxRead), nullptr);
		// What was read reaches the old destinations through moves.
		INST *psReadMove = DefOf(apsInsts, sRead);
		ASSERT_NE(psReadMove, nullptr);
		EXPECT_EQ(psReadMove->eOpcode, IMOV);
		INST *psLoadRead = DefOf(apsInsts, psReadMove->asArg[0]);
		ASSERT_NE(psLoadRead, nullptr);
		EXPECT_EQ(psLoadRead->eOpcode, ILD);
		EXPECT_EQ(SpillOffset(psLoadRead), uB1 + 12);
		INST *psWriteMove = Reader(apsInsts, IMOV, 0, sWritten);
		ASSERT_NE(psWriteMove, nullptr);
		INST *psWriteStore = Reader(apsInsts, IST, 12, psWriteMove->asDest[0]);
		ASSERT_NE(psWriteStore, nullptr);
		EXPECT_EQ(SpillOffset(psWriteStore), uB1 + 20);

		// Atomics: the register index as 4 x index + the static offset, the
		// immediate one folded into the offset; the compare for cmpxchg.
		INST *psAdd = DefOf(apsInsts, sAtomResult);
		ASSERT_NE(psAdd, nullptr);
		ASSERT_EQ(psAdd->eOpcode, IMEMATOM);
		INST *psAddAddr = DefOf(apsInsts, psAdd->asArg[0]);
		ASSERT_NE(psAddAddr, nullptr);
		ASSERT_EQ(psAddAddr->eOpcode, IUADD6432);
		EXPECT_EQ(psAddAddr->asArg[0].uNumber, sBaseLow.uNumber);
		INST *psScaled = DefOf(apsInsts, psAddAddr->asArg[2]);
		ASSERT_NE(psScaled, nullptr);
		EXPECT_EQ(psScaled->eOpcode, IUMAD32);
		EXPECT_EQ(psScaled->asArg[0].uNumber, sIndex.uNumber);
		EXPECT_EQ(psScaled->asArg[1].uNumber, 4U);
		EXPECT_EQ(psScaled->asArg[2].uNumber, uB2 + 4);
		EXPECT_EQ(psAdd->asArg[3].uNumber, sData.uNumber);

		INST *psSwap = DefOf(apsInsts, sSwapResult);
		ASSERT_NE(psSwap, nullptr);
		ASSERT_EQ(psSwap->eOpcode, IMEMATOM);
		EXPECT_EQ(psSwap->asArg[4].uNumber, sCompare.uNumber);
		INST *psSwapAddr = DefOf(apsInsts, psSwap->asArg[0]);
		ASSERT_NE(psSwapAddr, nullptr);
		EXPECT_EQ(psSwapAddr->asArg[2].uType, ZOR_REGTYPE_IMMEDIATE);
		EXPECT_EQ(psSwapAddr->asArg[2].uNumber, uB1 + 2 * 4);

		// The flat address: low word moved, high word with the local bit.
		INST *psLow = DefOf(apsInsts, sLow);
		INST *psHigh = DefOf(apsInsts, sHigh);
		ASSERT_NE(psLow, nullptr);
		ASSERT_NE(psHigh, nullptr);
		EXPECT_EQ(psLow->eOpcode, IMOV);
		ASSERT_EQ(psHigh->eOpcode, IOR);
		EXPECT_EQ(psHigh->asArg[1].uNumber, 0x20000U);
		INST *psFlatAddr = DefOf(apsInsts, psLow->asArg[0]);
		ASSERT_NE(psFlatAddr, nullptr);
		EXPECT_EQ(psFlatAddr, DefOf(apsInsts, psHigh->asArg[0]));
		EXPECT_EQ(psFlatAddr->asArg[2].uNumber, uB1 + (4 + 3) * 4);

		// The fence keeps only the array still in local memory.
		INST *psFence = nullptr;
		for (INST *psInst : apsInsts) {
			if (psInst->eOpcode == ILFENCE) {
				psFence = psInst;
			}
		}
		ASSERT_NE(psFence, nullptr);
		EXPECT_TRUE(NamesArray(psFence->asDest[0], auArrays[0]));
		EXPECT_EQ(psFence->asDest[1].uType, ZOR_REGTYPE_UNUSEDDEST);
		EXPECT_TRUE(NamesArray(psFence->asArg[0], auArrays[0]));
		EXPECT_EQ(psFence->asArg[1].uType, ZOR_REGTYPE_UNUSEDSOURCE);
		EXPECT_IR_VALID(psState);

		Ok([&] { ReleaseCase(); });
	}
}

// With OpenCL a variable-length region that must go to memory is spilled
// last, and the per-group size comes from the driver (format 14), the base
// from two driver words (format 13 at 0 and 32). The clearing program's
// stores to a spilled region become stores to the copy at the index, from
// the update program's own base pair.
TEST_F(SpilledArrayTest, ClearingAndVariableLengthRegionsOfTheCopyWithOpenCL)
{
	psState->uCompilerFlags = TV_OPENCL;
	Setup({{U, U, 0, 0, 1, 0}, {20, U, 1, 0, 1, 1}});
	MakeMain();
	ARG sRead;
	Ok([&] {
		sRead = Arg(ZOR_REGTYPE_TEMP, Temp());
		ARG sElem = Elem(0, 7);
		EmitInst1Src(psState, psBlock, nullptr, nullptr, ILMREAD, &sRead, &sElem);
		SetupCoeffUpdateProgram(psState);
		AssignComputeLocalMemory(psState);
	});
	const COMPUTESHADER_STATE *psCS = psState->sShader.psCS;
	EXPECT_EQ(Rec(1).uOffset, 0U);
	EXPECT_EQ(Rec(0).uOffset, 20U * 4U);
	EXPECT_TRUE(psCS->bSpillBufferIsVariableLength);
	EXPECT_EQ(psCS->uSpillSizeInBytes, 20U * 4U);
	EXPECT_EQ(psCS->uCoeffVarRegionStart, U);

	std::vector<std::tuple<ZEL_UINT32, ZEL_UINT32, ZEL_UINT32>> asConsts;
	for (ZOR_LIST_ENTRY *psEntry = psState->sConstCalcProg.sInRegisterConstList.psHead; psEntry != nullptr;
	     psEntry = psEntry->psNext) {
		const DRIVER_CONST *psConst = DRIVER_CONST_FROM_ENTRY(psEntry);
		asConsts.emplace_back(psConst->eFormat, psConst->uNum, psConst->uSrcBuffer);
	}
	EXPECT_EQ(asConsts, (std::vector<std::tuple<ZEL_UINT32, ZEL_UINT32, ZEL_UINT32>>{
	                        {13, 0, 39}, {13, 32, 39}, {14, 0, 39}}));

	// Both programs compute their own base with the driver's size.
	const ARG *psMainBase = nullptr;
	for (FUNC *psFunc : {psMain, psState->psCoeffUpdateProg}) {
		ASSERT_NE(psFunc, nullptr);
		INST *psSlot = GetFirstInst(psFunc->sCfg.psEntry);
		ASSERT_NE(psSlot, nullptr);
		ASSERT_EQ(psSlot->eOpcode, IUMAD32);
		INST *psBase = GetNextInst(psSlot);
		ASSERT_EQ(psBase->eOpcode, IUMADD64);
		EXPECT_EQ(psBase->asArg[1].uType, ZOR_REGTYPE_TEMP);
		if (psMainBase == nullptr) {
			psMainBase = &psBase->asDest[0];
		} else {
			EXPECT_NE(psBase->asDest[0].uNumber, psMainBase->uNumber);
		}
	}

	// The clearing loop stores 16 zeros a round at the running index, the
	// rest one each at their elements.
	std::vector<INST *> apsUpdate = FuncInsts(psState->psCoeffUpdateProg);
	ZEL_UINT32 uIndexedStores = 0;
	std::vector<ZEL_UINT32> auPlain;
	for (INST *psInst : apsUpdate) {
		EXPECT_NE(psInst->eOpcode, IIDXSTORE);
		if (psInst->eOpcode != IST) {
			continue;
		}
		if (psInst->asArg[4].uType == ZOR_REGTYPE_IMMEDIATE) {
			auPlain.push_back(psInst->asArg[4].uNumber);
		} else {
			uIndexedStores++;
		}
	}
	EXPECT_EQ(uIndexedStores, 16U);
	EXPECT_EQ(auPlain, (std::vector<ZEL_UINT32>{16 * 4, 17 * 4, 18 * 4, 19 * 4}));

	// The read of the variable-length region is at its place after the other.
	std::vector<INST *> apsMain = FuncInsts(psMain);
	INST *psMove = DefOf(apsMain, sRead);
	ASSERT_NE(psMove, nullptr);
	INST *psLoad = DefOf(apsMain, psMove->asArg[0]);
	ASSERT_NE(psLoad, nullptr);
	ASSERT_EQ(psLoad->eOpcode, ILD);
	EXPECT_EQ(psLoad->asArg[2].uNumber, (20U + 7U) * 4U);
	EXPECT_IR_VALID(psState);
}

// Moves between registers and a spilled array: a packed burst without
// conversion is a memory access of its bytes outright, one with conversion
// keeps its work on TEMPs; an indexed store stores at its index; a
// predicated write stores under the predicate; a load filling elements
// stores them to the copy.
TEST_F(SpilledArrayTest, MovesAndLoadsOfASpilledArrayGoThroughTheCopy)
{
	psState->uCompilerFlags = TV_OPENCL;
	Setup({{64, U, 0, 0, 1, 0}});
	MakeMain();
	ARG sIndex, sPackedDest, sConvDest, sStored, sPredWritten, sAddr[2];
	INST *psConv = nullptr;
	Ok([&] {
		sIndex = Arg(ZOR_REGTYPE_TEMP, Temp());
		sPackedDest = Arg(ZOR_REGTYPE_TEMP, Temp());
		sConvDest = Arg(ZOR_REGTYPE_TEMP, Temp());
		sStored = Arg(ZOR_REGTYPE_TEMP, Temp());
		sPredWritten = Arg(ZOR_REGTYPE_TEMP, Temp());
		sAddr[0] = Arg(ZOR_REGTYPE_TEMP, Temp());
		sAddr[1] = Arg(ZOR_REGTYPE_TEMP, Temp());
		for (ZEL_UINT32 uConv : {1U, 7U}) {
			INST *psMov = B.Append(psBlock, IMOVHW);
			MOVHW_PARAMS *psParams = psMov->u.psMovHw;
			psParams->uBurstCount = 2;
			psParams->eIndexType = MOVHW_INDEX_SRC;
			psParams->uCopySizeInBytes = 2;
			psParams->uIndexAlignment = 1;
			psParams->eConversion = uConv;
			SetDestFromArg(psState, psMov, 0, uConv == 1 ? &sPackedDest : &sConvDest);
			SetSrc(psState, psMov, 0, ZOR_REGTYPE_IMMEDIATE, uConv);
			SetSrcFromArg(psState, psMov, 1, &sIndex);
			SetSrcUnused(psState, psMov, 2);
			SetArraySrc(psState, psMov, 3, auArrays[0], 10);
			psConv = psMov;
		}
		ARG sElem = Elem(0, 4);
		EmitIndexedLoadStore(psState, psBlock, nullptr, nullptr, IIDXSTORE, &sElem, &sStored, &sIndex);
		ARG sPred = MakeNewPredicateArg(psState);
		ARG sElem9 = Elem(0, 9);
		INST *psWrite = EmitInst1Src(psState, psBlock, nullptr, nullptr, ILMWRITE, &sElem9, &sPredWritten);
		SetPredSrc(psState, psWrite, sPred.uNumber, ZEL_FALSE);
		INST *psLoad = EmitLoadStore(psState, psBlock, nullptr, nullptr, ZEL_TRUE, 0, 2, LONG_SIZE, sAddr, 0,
		                             ZOR_SIGNEDNESS_UNSIGNED, nullptr, 1, ZOR_SIGNEDNESS_UNSIGNED);
		SetArrayDest(psState, psLoad, 0, auArrays[0], 20);
		SetArrayDest(psState, psLoad, 1, auArrays[0], 21);
		AssignComputeLocalMemory(psState);
	});
	std::vector<INST *> apsInsts = FuncInsts(psMain);

	// Without conversion: a 4-byte load at element 10 and 2 x the index, into the old destination.
	INST *psPacked = DefOf(apsInsts, sPackedDest);
	ASSERT_NE(psPacked, nullptr);
	ASSERT_EQ(psPacked->eOpcode, ILD);
	EXPECT_EQ(GetMemLoadStoreDataSize(psPacked), 4U);
	INST *psPackedOffset = DefOf(apsInsts, psPacked->asArg[2]);
	ASSERT_NE(psPackedOffset, nullptr);
	EXPECT_EQ(SrcValues(psPackedOffset), (std::vector<ZEL_UINT32>{sIndex.uNumber, 2, 10 * 4}));

	// With conversion the move stays, unindexed, reading a TEMP loaded the same way.
	EXPECT_EQ(DefOf(apsInsts, sConvDest), psConv);
	EXPECT_EQ(psConv->u.psMovHw->eIndexType, MOVHW_INDEX_NONE);
	ASSERT_EQ(GetArgumentCount(psConv), 4U);
	INST *psConvLoad = DefOf(apsInsts, psConv->asArg[3]);
	ASSERT_NE(psConvLoad, nullptr);
	EXPECT_EQ(psConvLoad->eOpcode, ILD);

	// The indexed store: the value through an IMOV to a TEMP stored at element 4 + 4 x index.
	INST *psStoreMove = Reader(apsInsts, IMOV, 0, sStored);
	ASSERT_NE(psStoreMove, nullptr);
	INST *psIdxStore = Reader(apsInsts, IST, 12, psStoreMove->asDest[0]);
	ASSERT_NE(psIdxStore, nullptr);
	INST *psIdxOffset = DefOf(apsInsts, psIdxStore->asArg[4]);
	ASSERT_NE(psIdxOffset, nullptr);
	EXPECT_EQ(SrcValues(psIdxOffset), (std::vector<ZEL_UINT32>{sIndex.uNumber, 4, 4 * 4}));

	// The predicated write stores under the same predicate.
	INST *psPredMove = Reader(apsInsts, IMOV, 0, sPredWritten);
	ASSERT_NE(psPredMove, nullptr);
	INST *psPredStore = Reader(apsInsts, IST, 12, psPredMove->asDest[0]);
	ASSERT_NE(psPredStore, nullptr);
	EXPECT_EQ(psPredStore->asArg[4].uNumber, 9U * 4U);
	EXPECT_TRUE(EqualPredicates(psPredStore, psPredMove));
	EXPECT_FALSE(NoPredicate(psState, psPredStore));

	// The load keeps its address and fills TEMPs stored at elements 20 and 21.
	INST *psFill = Reader(apsInsts, ILD, 0, sAddr[0]);
	ASSERT_NE(psFill, nullptr);
	ASSERT_EQ(psFill->uDestCount, 2U);
	INST *psFillStore = Reader(apsInsts, IST, 12, psFill->asDest[0]);
	ASSERT_NE(psFillStore, nullptr);
	EXPECT_EQ(psFillStore->asArg[13].uNumber, psFill->asDest[1].uNumber);
	EXPECT_EQ(psFillStore->asArg[4].uNumber, 20U * 4U);
	EXPECT_IR_VALID(psState);
}

// What the copy cannot hold is refused as the caller's; a barrier atomic
// cannot work on memory; without use/def chains nothing can be found.
TEST_F(SpilledArrayTest, SpillsThatCannotBeBuiltAreRefused)
{
	struct Case {
		const char *pszWhat;
		ZEL_UINT32 uFlags;
		std::vector<Region> asRegions;
		bool bBarrier;
		bool bNoChains;
		ZEL_UINT32 uCode;
	};
	const Case asCases[] = {
	    {"variable length outside OpenCL", 0, {{U, U, 0, 0, 1, 0}}, false, false, TV_ERR_LOCAL_MEMORY_LIMIT_EXHAUSTED},
	    {"variable length with OpenCL", TV_OPENCL, {{U, U, 0, 0, 1, 0}}, false, false, TV_OK},
	    // 99552 scratch dwords per dword of the copy: past 32-bit byte offsets.
	    {"scratch prefix too large", 0, {{20000, U, 0, 0, 1, 0}}, false, false, TV_ERR_LOCAL_MEMORY_LIMIT_EXHAUSTED},
	    {"scratch prefix fits", 0, {{10000, U, 0, 0, 1, 0}}, false, false, TV_OK},
	    {"copy past 4 GB", TV_OPENCL, {{0x7FFFFFFF, U, 0, 0, 1, 0}, {0x7FFFFFFF, U, 1, 0, 1, 0}}, false, false,
	     TV_ERR_LOCAL_MEMORY_LIMIT_EXHAUSTED},
	    {"barrier atomic", TV_OPENCL, {{8, U, 0, 0, 1, 0}}, true, false, TV_ERR_LOCAL_MEMORY_LIMIT_EXHAUSTED},
	    {"no chains", TV_OPENCL, {{8, U, 0, 0, 1, 0}}, false, true, TV_ERR_INTERNAL},
	};
	for (const Case &sCase : asCases) {
		SCOPED_TRACE(sCase.pszWhat);
		psState->uCompilerFlags = sCase.uFlags;
		psState->uPrivateScratchPrefixInDwords = 0;
		auArrays.clear();
		Setup(sCase.asRegions);
		MakeMain();
		Ok([&] {
			if (sCase.bBarrier) {
				ARG sElem = Elem(0, 1);
				ARG sZero = Arg(ZOR_REGTYPE_IMMEDIATE, 0);
				INST *psBarrier = B.Append(psBlock, ILMATOM_BARRIER);
				SetDestCount(psState, psBarrier, 2);
				SetDestFromArg(psState, psBarrier, 0, &sElem);
				SetDestUnused(psState, psBarrier, 1);
				SetSrcFromArg(psState, psBarrier, 0, &sElem);
				SetSrcFromArg(psState, psBarrier, 1, &sZero);
				SetSrcUnused(psState, psBarrier, 2);
				SetSrcUnused(psState, psBarrier, 3);
			}
			if (sCase.bNoChains) {
				psState->uFlags2 &= ~0x100U;
			}
		});
		AbortResult r = S.RunCapture([&] { AssignComputeLocalMemory(psState); });
		EXPECT_EQ(r.uCode, sCase.uCode) << r.sPrinted;
		S.bAborted = false;
		Ok([&] {
			psState->uFlags2 |= 0x100U;
			ReleaseCase();
		});
	}
}

/* Accesses of the spilled copy */

class SpillAccessTest : public IrBlockTest {
protected:
	SPILL_BASES sBases;
	FUNC *psMain = nullptr;
	CODEBLOCK *psBlock = nullptr;
	ARG asAddr[2];

	void SetUp() override
	{
		IrBlockTest::SetUp();
		InitSpillBases(&sBases);
		Ok([&] {
			psMain = B.Func(1, "MAIN");
			psMain->eProgram = PROGRAM_MAIN;
			psBlock = B.Block(psMain, 0);
			asAddr[0] = Arg(ZOR_REGTYPE_TEMP, Temp());
			asAddr[1] = Arg(ZOR_REGTYPE_TEMP, Temp());
		});
	}

	// A load (destinations) or store (data sources) of uDwords new temporaries.
	INST *Access(bool bLoad, ZEL_UINT32 uDwords, std::vector<ZEL_UINT32> *pauRegs)
	{
		INST *psInst = nullptr;
		Ok([&] {
			psInst = EmitLoadStore(psState, psBlock, nullptr, nullptr, bLoad ? ZEL_TRUE : ZEL_FALSE, 0, uDwords,
			                       LONG_SIZE, asAddr, 0, ZOR_SIGNEDNESS_UNSIGNED, nullptr, 1,
			                       ZOR_SIGNEDNESS_UNSIGNED);
			for (ZEL_UINT32 i = 0; i < uDwords; i++) {
				ARG sReg = Arg(ZOR_REGTYPE_TEMP, Temp());
				pauRegs->push_back(sReg.uNumber);
				if (bLoad) {
					SetDestFromArg(psState, psInst, i, &sReg);
				} else {
					SetSrcFromArg(psState, psInst, 12 + i, &sReg);
				}
			}
		});
		return psInst;
	}

	static std::vector<ZEL_UINT32> Values(const INST *psInst, bool bLoad)
	{
		std::vector<ZEL_UINT32> au;
		if (bLoad) {
			for (ZEL_UINT32 i = 0; i < psInst->uDestCount; i++) {
				au.push_back(psInst->asDest[i].uNumber);
			}
		} else {
			for (ZEL_UINT32 i = 12; i < GetArgumentCount(psInst); i++) {
				au.push_back(psInst->asArg[i].uNumber);
			}
		}
		return au;
	}
};

// One base pair per program kind, made once; a block of an unknown kind is an
// internal error.
TEST_F(SpillAccessTest, BasePairsArePerProgramKind)
{
	const ARG *psMainBase = nullptr;
	const ARG *psUpdateBase = nullptr;
	FUNC *psUpdate = nullptr;
	Ok([&] {
		FUNC *psOther = B.Func(1, "HELPER");
		psOther->eProgram = PROGRAM_MAIN;
		psUpdate = B.Func(1, "UPDATE");
		psUpdate->eProgram = PROGRAM_LOCAL_MEMORY_UPDATE;
		psMainBase = GetProgramSpillBase(psState, &sBases, psBlock);
		EXPECT_EQ(GetProgramSpillBase(psState, &sBases, B.Block(psOther, 0)), psMainBase);
		psUpdateBase = GetProgramSpillBase(psState, &sBases, B.Block(psUpdate, 0));
	});
	EXPECT_TRUE(sBases.abUsed[PROGRAM_MAIN]);
	EXPECT_TRUE(sBases.abUsed[PROGRAM_LOCAL_MEMORY_UPDATE]);
	EXPECT_FALSE(sBases.abUsed[PROGRAM_SECONDARY]);
	EXPECT_NE(psMainBase[0].uNumber, psUpdateBase[0].uNumber);
	EXPECT_NE(psMainBase[0].uNumber, psMainBase[1].uNumber);
	psUpdate->eProgram = 4;
	EXPECT_EQ(Abort([&] { GetProgramSpillBase(psState, &sBases, B.Block(psUpdate, 0)); }),
	          "eProgram < ARRAY_SIZE(psBase->asBase)");
	S.bAborted = false;
	psUpdate->eProgram = PROGRAM_LOCAL_MEMORY_UPDATE;
}

// The values move to the new access in order, at the base of the block's
// program plus the static offset and the extra dwords; offsets past 32 bits
// are refused as the caller's.
TEST_F(SpillAccessTest, SpillAccessTakesOverValuesAtTheRegionOffset)
{
	std::vector<ZEL_UINT32> auData;
	INST *psStore = Access(false, 3, &auData);
	INST *psSpill = nullptr;
	std::vector<ZEL_UINT32> auLoaded;
	INST *psLoad = nullptr;
	Ok([&] {
		psSpill = EmitSpillLoadStore(psState, psBlock, psStore, psStore, ZEL_TRUE, 2, LONG_SIZE, nullptr, &sBases, 64, 5,
		                             nullptr, 0, psStore, 13);
		ARG asValues[2] = {Arg(ZOR_REGTYPE_TEMP, Temp()), Arg(ZOR_REGTYPE_TEMP, Temp())};
		auLoaded = {asValues[0].uNumber, asValues[1].uNumber};
		psLoad = EmitSpillLoadStore(psState, psBlock, psStore, nullptr, ZEL_FALSE, 2, LONG_SIZE, asValues, &sBases, 8,
		                            0, nullptr, 0, nullptr, 0);
	});
	ASSERT_EQ(psSpill->eOpcode, IST);
	EXPECT_EQ(Values(psSpill, false), (std::vector<ZEL_UINT32>{auData[1], auData[2]}));
	EXPECT_EQ(GetMemLoadStoreDataSize(psSpill), 8U);
	const ARG *psBase = GetProgramSpillBase(psState, &sBases, psBlock);
	EXPECT_EQ(psSpill->asArg[2].uNumber, psBase[0].uNumber);
	EXPECT_EQ(psSpill->asArg[3].uNumber, psBase[1].uNumber);
	EXPECT_EQ(psSpill->asArg[4].uType, ZOR_REGTYPE_IMMEDIATE);
	EXPECT_EQ(psSpill->asArg[4].uNumber, 64U + 5U * 4U);
	EXPECT_EQ(GetNextInst(psSpill), psStore);

	ASSERT_EQ(psLoad->eOpcode, ILD);
	EXPECT_EQ(Values(psLoad, true), auLoaded);
	EXPECT_EQ(psLoad->asArg[0].uNumber, psBase[0].uNumber);
	EXPECT_EQ(psLoad->asArg[2].uNumber, 8U);
	Ok([&] { RemoveAndFreeInst(psState, psStore); });

	AbortResult r = S.RunCapture([&] {
		EmitSpillLoadStore(psState, psBlock, nullptr, nullptr, ZEL_FALSE, 1, LONG_SIZE, asAddr, &sBases,
		                   0xFFFFFFF0U, 4, nullptr, 0, nullptr, 0);
	});
	EXPECT_EQ(r.uCode, TV_ERR_LOCAL_MEMORY_LIMIT_EXHAUSTED);
}

// The first access keeps a prefix; the copy after it moves the rest from an
// address 4 x the prefix further on.
TEST_F(SpillAccessTest, SplitKeepsThePrefixAndMovesTheSuffixFurtherOn)
{
	struct Case {
		bool bLoad;
		ZEL_UINT32 uDwords;
		ZEL_UINT32 uPrefix;
	};
	const Case asCases[] = {{true, 5, 2}, {false, 5, 2}, {true, 70, 34}, {false, 2, 1}};
	for (const Case &sCase : asCases) {
		SCOPED_TRACE(testing::Message() << sCase.bLoad << " " << sCase.uDwords << " " << sCase.uPrefix);
		std::vector<ZEL_UINT32> auRegs;
		INST *psInst = Access(sCase.bLoad, sCase.uDwords, &auRegs);
		INST *psSuffix = nullptr;
		Ok([&] { psSuffix = SplitMemAccessSuffix(psState, psInst, sCase.uPrefix); });
		EXPECT_EQ(Values(psInst, sCase.bLoad), std::vector<ZEL_UINT32>(auRegs.begin(), auRegs.begin() + sCase.uPrefix));
		EXPECT_EQ(Values(psSuffix, sCase.bLoad), std::vector<ZEL_UINT32>(auRegs.begin() + sCase.uPrefix, auRegs.end()));
		EXPECT_EQ(GetMemLoadStoreDataSize(psInst), sCase.uPrefix * 4);
		EXPECT_EQ(GetMemLoadStoreDataSize(psSuffix), (sCase.uDwords - sCase.uPrefix) * 4);

		// The suffix's address is computed between the two from the old one.
		ZEL_UINT32 uAddrArg = sCase.bLoad ? 0 : 2;
		EXPECT_NE(psSuffix->asArg[uAddrArg].uNumber, asAddr[0].uNumber);
		bool bStepSeen = false;
		bool bBaseSeen = false;
		for (INST *psStep = GetNextInst(psInst); psStep != psSuffix; psStep = GetNextInst(psStep)) {
			ASSERT_NE(psStep, nullptr);
			for (ZEL_UINT32 i = 0; i < GetArgumentCount(psStep); i++) {
				const ARG &sArg = psStep->asArg[i];
				bStepSeen |= sArg.uType == ZOR_REGTYPE_IMMEDIATE && sArg.uNumber == sCase.uPrefix * 4;
				bBaseSeen |= sArg.uType == ZOR_REGTYPE_TEMP && sArg.uNumber == asAddr[0].uNumber;
			}
		}
		EXPECT_TRUE(bStepSeen);
		EXPECT_TRUE(bBaseSeen);
		Ok([&] {
			while (GetFirstInst(psBlock) != nullptr) {
				RemoveAndFreeInst(psState, GetFirstInst(psBlock));
			}
		});
	}
}

TEST_F(SpillAccessTest, SplitRefusesWhatIsNotALoadOrStoreOrNothingLeft)
{
	std::vector<ZEL_UINT32> auRegs;
	INST *psLoad = Access(true, 3, &auRegs);
	EXPECT_EQ(Abort([&] { SplitMemAccessSuffix(psState, psLoad, 3); }), "uSuffixStartInBytes < uOrigAccessCountInBytes");
	S.bAborted = false;
	INST *psMov = nullptr;
	Ok([&] { psMov = B.Mov(psBlock, 1); });
	EXPECT_EQ(Abort([&] { SplitMemAccessSuffix(psState, psMov, 1); }), "psSrcInst->eOpcode == IST");
	S.bAborted = false;
}

// A load whose destinations 2..71 are elements 10..79 of a spilled array:
// the run is cut out and moved in pieces of 34, 34 and 2 through new TEMPs,
// each stored to the copy at the array's offset plus its first element.
TEST_F(SpillAccessTest, RedirectedLoadRunMovesInPiecesThroughTheCopy)
{
	std::vector<ZEL_UINT32> auRegs;
	INST *psLoad = Access(true, 74, &auRegs);
	Ok([&] {
		ZEL_UINT32 uArray = AddVecArrayReg(psState, ARRAY_TYPE_LOCAL_MEMORY, ZOR_UNDEF, ZOR_REGTYPE_LOCAL_MEM, 128);
		for (ZEL_UINT32 i = 2; i < 72; i++) {
			SetArrayDest(psState, psLoad, i, uArray, 8 + i);
		}
		RedirectRegionAccessToSpill(psState, psLoad, 2, &sBases, 1000);
	});
	std::vector<ZEL_UINT32> auLoadCounts;
	std::vector<std::pair<ZEL_UINT32, ZEL_UINT32>> asSpills;
	std::vector<ZEL_UINT32> auLoadedTemps;
	for (INST *psInst = GetFirstInst(psBlock); psInst != nullptr; psInst = GetNextInst(psInst)) {
		if (psInst->eOpcode == ILD) {
			auLoadCounts.push_back(psInst->uDestCount);
			for (ZEL_UINT32 i = 0; i < psInst->uDestCount; i++) {
				EXPECT_EQ(psInst->asDest[i].uType, ZOR_REGTYPE_TEMP);
			}
			if (psInst->uDestCount != 2 || auLoadCounts.size() == 4) {
				EXPECT_EQ(psInst->asArg[5].uType, ZOR_REGTYPE_UNUSEDSOURCE);
				auLoadedTemps = Values(psInst, true);
			}
		} else if (psInst->eOpcode == IST) {
			asSpills.emplace_back(GetArgumentCount(psInst) - 12, psInst->asArg[4].uNumber);
			// The spill store follows its piece and stores what it loaded.
			EXPECT_EQ(Values(psInst, false), auLoadedTemps);
		}
	}
	EXPECT_EQ(auLoadCounts, (std::vector<ZEL_UINT32>{2, 34, 34, 2, 2}));
	EXPECT_EQ(asSpills, (std::vector<std::pair<ZEL_UINT32, ZEL_UINT32>>{
	                        {34, 1000 + 10 * 4}, {34, 1000 + 44 * 4}, {2, 1000 + 78 * 4}}));
}

// A store reading elements 5..7 after a TEMP: a spill load before the
// store's piece fills the TEMPs it now stores.
TEST_F(SpillAccessTest, RedirectedStoreRunIsLoadedFromTheCopyFirst)
{
	std::vector<ZEL_UINT32> auRegs;
	INST *psStore = Access(false, 4, &auRegs);
	Ok([&] {
		ZEL_UINT32 uArray = AddVecArrayReg(psState, ARRAY_TYPE_LOCAL_MEMORY, ZOR_UNDEF, ZOR_REGTYPE_LOCAL_MEM, 16);
		for (ZEL_UINT32 i = 1; i < 4; i++) {
			ARG sElem;
			InitInstArg(psState, ZOR_REGTYPE_REGARRAY, uArray, &sElem);
			sElem.uArrayOffset = 4 + i;
			SetSrcFromArg(psState, psStore, 12 + i, &sElem);
		}
		RedirectRegionAccessToSpill(psState, psStore, 13, &sBases, 64);
	});
	EXPECT_EQ(Values(psStore, false), std::vector<ZEL_UINT32>{auRegs[0]});
	INST *psSpill = nullptr;
	INST *psPiece = nullptr;
	for (INST *psInst = GetNextInst(psStore); psInst != nullptr; psInst = GetNextInst(psInst)) {
		if (psInst->eOpcode == ILD) {
			psSpill = psInst;
		} else if (psInst->eOpcode == IST) {
			psPiece = psInst;
		}
	}
	ASSERT_NE(psSpill, nullptr);
	ASSERT_NE(psPiece, nullptr);
	EXPECT_EQ(psSpill->asArg[2].uNumber, 64U + 5 * 4);
	EXPECT_EQ(Values(psSpill, true), Values(psPiece, false));
	EXPECT_EQ(GetMemLoadStoreDataSize(psPiece), 12U);
	EXPECT_EQ(GetNextInst(psSpill), psPiece);
}

// A whole-array load of a spilled array becomes a loop moving u dwords a
// round, u from the hardware temporary limit.
TEST_F(SpillAccessTest, WholeArrayBurstLoopsRoundsSizedByTheTemporaryLimit)
{
	struct Case {
		ZEL_UINT32 uLimit;
		ZEL_UINT32 uPerRound;
	};
	for (const Case &sCase : {Case{64, 32}, Case{3, 1}, Case{12, 4}, Case{1000, 32}}) {
		SCOPED_TRACE(sCase.uLimit);
		TALVERN_COMPILE_PARAMS sParams;
		std::memset(&sParams, 0, sizeof(sParams));
		sParams.uTempRegisterLimit = sCase.uLimit;
		psState->psSAOffsets = &sParams;
		FUNC *psFunc = nullptr;
		CODEBLOCK *psEntry = nullptr;
		ZEL_UINT32 uX = 0;
		ZEL_UINT32 uY = 0;
		Ok([&] {
			psFunc = B.Func(2, "MAIN");
			psFunc->eProgram = PROGRAM_MAIN;
			psEntry = B.Block(psFunc, 0);
			B.Uncond(psEntry, B.Block(psFunc, 1));
			INST *psLoad = EmitLoadStore(psState, psEntry, nullptr, nullptr, ZEL_TRUE, 0, 2, LONG_SIZE, asAddr, 0,
			                             ZOR_SIGNEDNESS_UNSIGNED, nullptr, 1, ZOR_SIGNEDNESS_UNSIGNED);
			ZEL_UINT32 uArray = AddVecArrayReg(psState, ARRAY_TYPE_LOCAL_MEMORY, ZOR_UNDEF, ZOR_REGTYPE_LOCAL_MEM, 64);
			SetArrayDest(psState, psLoad, 0, uArray, 3);
			SetDest(psState, psLoad, 1, ZOR_REGTYPE_WHOLEARRAY, uArray);
			uX = Temp();
			uY = Temp();
			SetSrc(psState, psLoad, 3, ZOR_REGTYPE_TEMP, uX);
			SetSrc(psState, psLoad, 4, ZOR_REGTYPE_TEMP, uY);
			EXPECT_TRUE(LoopRegionBurst(psState, psLoad, &sBases, 40));
			psEntry = psFunc->sCfg.psEntry;
		});
		bool bTotal = false;
		for (INST *psInst = GetFirstInst(psEntry); psInst != nullptr; psInst = GetNextInst(psInst)) {
			EXPECT_NE(psInst->eOpcode, ILD);
			bTotal |= psInst->eOpcode == IUMUL32 && psInst->asArg[0].uNumber == uX && psInst->asArg[1].uNumber == uY;
		}
		EXPECT_TRUE(bTotal);
		ASSERT_EQ(psEntry->uNumSuccs, 1U);
		CODEBLOCK *psLoop = psEntry->asSuccs[0].psDest;
		ASSERT_EQ(psLoop->uNumSuccs, 2U);
		EXPECT_EQ(psLoop->asSuccs[0].psDest, psLoop);
		INST *psRound = nullptr;
		INST *psSpill = nullptr;
		for (INST *psInst = GetFirstInst(psLoop); psInst != nullptr; psInst = GetNextInst(psInst)) {
			if (psInst->eOpcode == ILD) {
				psRound = psInst;
			} else if (psInst->eOpcode == IST) {
				psSpill = psInst;
			}
		}
		ASSERT_NE(psRound, nullptr);
		ASSERT_NE(psSpill, nullptr);
		EXPECT_EQ(psRound->uDestCount, sCase.uPerRound);
		EXPECT_EQ(GetMemLoadStoreDataSize(psRound), sCase.uPerRound * 4);
		EXPECT_EQ(psRound->asArg[4].uType, ZOR_REGTYPE_IMMEDIATE);
		EXPECT_EQ(psRound->asArg[4].uNumber, 1U);
		EXPECT_EQ(Values(psSpill, false), Values(psRound, true));
		psState->psSAOffsets = nullptr;
	}
}

} // namespace
