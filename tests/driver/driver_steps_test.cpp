// The steps the two drivers write out, on small fixtures.
#include <algorithm>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "base/state_flags.h"
#include "driver/early_passes.h"
#include "driver/pass_pipeline.h"
#include "ir/cfg_phi.h"
#include "ir/emit.h"
#include "ir/inst_query.h"
#include "ir/inst_types.h"
#include "ir/memdeps.h"
#include "ir/shader_state.h"
#include "ir/vec_array.h"
#include "support/ir_block_fixture.h"

namespace {

class DriverStepTest : public IrBlockTest {
protected:
	TALVERN_COMPILE_PARAMS sParams;
	bool bShaderState = false;

	void SetUp() override
	{
		IrBlockTest::SetUp();
		std::memset(&sParams, 0, sizeof(sParams));
		sParams.eMSAAMode = ZOR_MSAA_MODE_PIXEL;
		sParams.uSampleCount = 1;
		sParams.uTempRegisterLimit = 64;
		psState->psSAOffsets = &sParams;
	}

	void ShaderState(ZEL_UINT32 eShaderType)
	{
		sParams.eShaderType = eShaderType;
		Ok([&] { CreateShaderState(psState); });
		bShaderState = true;
	}

	void ReleaseExtra() override
	{
		if (bShaderState) {
			FreeShaderState(psState);
		}
		if (psState->apsTempVecArray != nullptr) {
			for (ZEL_UINT32 i = 0; i < psState->uIndexableTempArrayCount; i++) {
				ZorFree(psState, &psState->apsTempVecArray[i], sizeof(TEMP_VEC_ARRAY));
			}
			ZorFree(psState, &psState->apsTempVecArray,
			        ZorArraySize(psState, psState->uIndexableTempArrayCount, sizeof(TEMP_VEC_ARRAY *)));
		}
	}

	static ZEL_UINT32 PredIdx(const CODEBLOCK *psBlock, const CODEBLOCK *psPred)
	{
		std::vector<CODEBLOCK *> apsPreds = BlockPreds(psBlock);
		return static_cast<ZEL_UINT32>(std::find(apsPreds.begin(), apsPreds.end(), psPred) - apsPreds.begin());
	}

	// A function whose entry can hold calls.
	FUNC *CallerFunc(const char *pchDesc)
	{
		FUNC *psFunc = B.Func(2, pchDesc);
		B.Uncond(B.Block(psFunc, 0), B.Block(psFunc, 1));
		return psFunc;
	}

	static INST *FirstPhi(const CODEBLOCK *psBlock)
	{
		return psBlock->sPHIInstList.psHead == nullptr ? nullptr : PhiFromListEntry(psBlock->sPHIInstList.psHead);
	}
};

// A loop entered from three blocks gets one new block in front of it that
// takes the three edges; the header's PHI keeps its back-edge value and
// reads the rest from a PHI of the new block.
TEST_F(DriverStepTest, LoopWithThreeEntriesGetsOneEntryBlock)
{
	FUNC *psFunc = nullptr;
	CODEBLOCK *apsBlock[6] = {};
	INST *psPhi = nullptr;
	Ok([&] {
		psFunc = B.Func(6);
		for (ZEL_UINT32 i = 0; i < 6; i++) {
			apsBlock[i] = B.Block(psFunc, i);
		}
		B.Switch(apsBlock[0], {apsBlock[1], apsBlock[2], apsBlock[3]});
		for (ZEL_UINT32 i = 1; i <= 3; i++) {
			B.Uncond(apsBlock[i], apsBlock[4]);
		}
		B.Cond(apsBlock[4], apsBlock[4], apsBlock[5]);
		// Argument i belongs to predecessor i: 1, 2, 3 and the back edge.
		psPhi = B.Phi(apsBlock[4], {10, 20, 30, 40});
	});
	ASSERT_EQ(BlockPreds(apsBlock[4]), (std::vector<CODEBLOCK *>{apsBlock[1], apsBlock[2], apsBlock[3], apsBlock[4]}));

	Ok([&] { FixLoopEntries(psState, psFunc); });

	std::vector<CODEBLOCK *> apsPreds = BlockPreds(apsBlock[4]);
	ASSERT_EQ(apsPreds.size(), 2U);
	ZEL_UINT32 uBack = PredIdx(apsBlock[4], apsBlock[4]);
	ASSERT_LT(uBack, 2U);
	CODEBLOCK *psNew = apsPreds[1 - uBack];
	EXPECT_EQ(BlockSuccs(psNew), std::vector<CODEBLOCK *>{apsBlock[4]});
	ASSERT_EQ(GetArgumentCount(psPhi), 2U);
	EXPECT_EQ(psPhi->asArg[uBack].uType, static_cast<ZEL_UINT32>(ZOR_REGTYPE_IMMEDIATE));
	EXPECT_EQ(psPhi->asArg[uBack].uNumber, 40U);

	INST *psNewPhi = FirstPhi(psNew);
	ASSERT_NE(psNewPhi, nullptr);
	EXPECT_EQ(psPhi->asArg[1 - uBack].uType, psNewPhi->asDest[0].uType);
	EXPECT_EQ(psPhi->asArg[1 - uBack].uNumber, psNewPhi->asDest[0].uNumber);
	ASSERT_EQ(GetArgumentCount(psNewPhi), 3U);
	const std::map<CODEBLOCK *, ZEL_UINT32> mValue = {{apsBlock[1], 10}, {apsBlock[2], 20}, {apsBlock[3], 30}};
	std::vector<CODEBLOCK *> apsNewPreds = BlockPreds(psNew);
	ASSERT_EQ(apsNewPreds.size(), 3U);
	for (ZEL_UINT32 uPred = 0; uPred < 3; uPred++) {
		EXPECT_EQ(psNewPhi->asArg[uPred].uNumber, mValue.at(apsNewPreds[uPred]));
	}
}

TEST_F(DriverStepTest, LoopWithOneEntryIsLeftAlone)
{
	FUNC *psFunc = nullptr;
	Ok([&] {
		psFunc = B.Func(3);
		B.Uncond(B.Block(psFunc, 0), B.Block(psFunc, 1));
		B.Cond(B.Block(psFunc, 1), B.Block(psFunc, 1), B.Block(psFunc, 2));
		B.Phi(B.Block(psFunc, 1), {1, 2});
	});
	Ok([&] { FixLoopEntries(psState, psFunc); });
	EXPECT_EQ(psFunc->sCfg.uNumBlocks, 3U);
}

// Entry blocks: an entry that is also a loop header gets a fresh entry in front.
TEST_F(DriverStepTest, EntryWithPredecessorsGetsAFreshEntry)
{
	FUNC *psFunc = nullptr;
	Ok([&] {
		psFunc = B.Func(2);
		B.Cond(B.Block(psFunc, 0), B.Block(psFunc, 0), B.Block(psFunc, 1));
	});
	CODEBLOCK *psOldEntry = psFunc->sCfg.psEntry;
	Ok([&] { InsertEntryBlocks(psState); });
	CODEBLOCK *psEntry = psFunc->sCfg.psEntry;
	ASSERT_NE(psEntry, psOldEntry);
	EXPECT_EQ(psEntry->uNumPreds, 0U);
	EXPECT_EQ(BlockSuccs(psEntry), std::vector<CODEBLOCK *>{psOldEntry});
}

// Functions: deepest first, the first met first among equals, the secondary
// program last; uncalled functions without a description go, with the
// callees that only they called.
TEST_F(DriverStepTest, FunctionsAreOrderedByDepthAndUncalledOnesFreed)
{
	FUNC *psSecondary = nullptr, *psMain = nullptr, *psDeep = nullptr, *psShallow = nullptr, *psTie = nullptr;
	Ok([&] {
		psSecondary = B.Func(1, "SECONDARY UPDATE");
		psMain = CallerFunc("MAIN");
		psDeep = CallerFunc(nullptr);
		psShallow = B.Func(1);
		psTie = B.Func(1);
		FUNC *psOrphan = CallerFunc(nullptr);
		FUNC *psOrphanCallee = B.Func(1);
		B.Call(psOrphan->sCfg.psEntry, psOrphanCallee);
		B.Call(psMain->sCfg.psEntry, psDeep);
		B.Call(psMain->sCfg.psEntry, psShallow);
		B.Call(psDeep->sCfg.psEntry, psTie);
		psSecondary->uNestingLevel = 9;
		psMain->uNestingLevel = 2;
		psDeep->uNestingLevel = 1;
		psTie->uNestingLevel = 0;
		psShallow->uNestingLevel = 0;
		psOrphan->uNestingLevel = 5;
		psOrphanCallee->uNestingLevel = 4;
		psState->psConstCalcProg = psSecondary;
		OrderFunctions(psState);
	});
	std::vector<FUNC *> apsOrder;
	for (ZOR_LIST_ENTRY *psEntry = psState->sFuncList.psHead; psEntry != nullptr; psEntry = psEntry->psNext) {
		apsOrder.push_back(FUNC_FROM_LIST_ENTRY(psEntry));
	}
	// The list is newest first, so among depth 0 the tie function is met before the shallow one.
	EXPECT_EQ(apsOrder, (std::vector<FUNC *>{psMain, psDeep, psTie, psShallow, psSecondary}));
	psState->psConstCalcProg = nullptr;
}

// Arrays into registers: most-used first within the budget, constant-indexed
// ones whatever the budget, never-loaded ones freed with their stores.
TEST_F(DriverStepTest, TempArraysTakeRegistersByUseWithinTheBudget)
{
	struct ArrayCase {
		ZEL_UINT32 uSize, uLoads, uStores;
		bool bConstIndexed;
	};
	const ArrayCase asArrays[] = {
	    {4, 1, 1, false},   // key 2: no longer fits once array 1 has taken 8
	    {8, 5, 0, false},   // key 5: first, budget 10 -> 2
	    {100, 1, 0, true},  // constant-indexed: in registers, budget untouched
	    {3, 0, 2, false},   // never loaded: freed, its store removed
	    {0, 1, 1, false},   // empty: untouched
	};
	const ZEL_UINT32 uCount = 5;
	INST *psStore = nullptr;
	Ok([&] {
		psState->uIndexableTempArrayCount = uCount;
		psState->apsTempVecArray = ZorAllocArray<TEMP_VEC_ARRAY *>(psState, uCount);
		for (ZEL_UINT32 i = 0; i < uCount; i++) {
			TEMP_VEC_ARRAY *psArray = ZorAllocType<TEMP_VEC_ARRAY>(psState);
			std::memset(psArray, 0, sizeof(*psArray));
			psArray->uSize = psArray->uSize2 = asArrays[i].uSize;
			psArray->uLoads = asArrays[i].uLoads;
			psArray->uStores = asArrays[i].uStores;
			psArray->bConstIndexed = asArrays[i].bConstIndexed;
			psArray->uRegArray = ZOR_UNDEF;
			psState->apsTempVecArray[i] = psArray;
		}
		psState->uArrayRegisterBudget = 10;
		FUNC *psFunc = B.Func(1);
		psStore = B.Append(psFunc->sCfg.psEntry, ISTARR);
		psStore->u.psLdStArray->uArrayNum = 3;
		B.Append(psFunc->sCfg.psEntry, ISTARR)->u.psLdStArray->uArrayNum = 0;
		PlaceTempArraysInRegisters(psState);
	});
	const bool abInRegs[] = {false, true, true, false, false};
	for (ZEL_UINT32 i = 0; i < uCount; i++) {
		SCOPED_TRACE(i);
		if (i == 3) {
			EXPECT_EQ(psState->apsTempVecArray[i], nullptr);
			continue;
		}
		const TEMP_VEC_ARRAY *psArray = psState->apsTempVecArray[i];
		EXPECT_EQ(psArray->bInRegs != 0, abInRegs[i]);
		if (abInRegs[i]) {
			ASSERT_LT(psArray->uRegArray, psState->uNumVecArrayRegs);
			EXPECT_EQ(psState->apsVecArrayReg[psArray->uRegArray]->uRegs, psArray->uSize);
			EXPECT_EQ(psState->apsVecArrayReg[psArray->uRegArray]->uRegType, static_cast<ZEL_UINT32>(ZOR_REGTYPE_TEMP));
		} else {
			EXPECT_EQ(psArray->uRegArray, ZOR_UNDEF);
		}
	}
	EXPECT_EQ(psState->uArrayRegisterBudget, 2U);
	// Only the store to the kept array is left.
	ASSERT_EQ(psState->asOpcodeInstList[ISTARR].psHead, psState->asOpcodeInstList[ISTARR].psTail);
	EXPECT_EQ(INST_FROM_OPCODE_ENTRY(psState->asOpcodeInstList[ISTARR].psHead)->u.psLdStArray->uArrayNum, 0U);
}

TEST_F(DriverStepTest, ConstantIndexedArrayTooLargeForRegistersIsACallerError)
{
	Ok([&] {
		psState->uIndexableTempArrayCount = 1;
		psState->apsTempVecArray = ZorAllocArray<TEMP_VEC_ARRAY *>(psState, 1);
		TEMP_VEC_ARRAY *psArray = ZorAllocType<TEMP_VEC_ARRAY>(psState);
		std::memset(psArray, 0, sizeof(*psArray));
		psArray->uSize = psArray->uSize2 = 0xFFFFFFF0U;
		psArray->uLoads = 1;
		psArray->bConstIndexed = ZEL_TRUE;
		psState->apsTempVecArray[0] = psArray;
		psState->uArrayRegisterBudget = 10;
	});
	AbortResult r = S.RunCapture([&] { PlaceTempArraysInRegisters(psState); });
	EXPECT_EQ(r.uCode, TV_ERR_GENERIC);
	EXPECT_NE(r.sPrinted.find("Indexable temporary array too large"), std::string::npos) << r.sPrinted;
}

TEST_F(DriverStepTest, GeometryShaderInstanceCountFollowsTheLargestOffsetUsed)
{
	ShaderState(ZOR_SHADERTYPE_GEOMETRY);
	VERTEXSHADER_STATE *psVS = psState->sShader.psVS;
	Ok([&] { SetGeometryShaderInstanceCount(psState); });
	EXPECT_EQ(psVS->uGSInstanceCount, 0U) << "no instance array";

	ZEL_UINT32 uArray = 0;
	Chains(false);
	Ok([&] {
		uArray = AddVecArrayReg(psState, ARRAY_TYPE_NORMAL, ZOR_UNDEF, ZOR_REGTYPE_TEMP, 8);
		psVS->uGSIArray = uArray;
		SetGeometryShaderInstanceCount(psState);
	});
	EXPECT_EQ(psVS->uGSInstanceCount, 1U) << "an unused array";

	Ok([&] {
		FUNC *psFunc = B.Func(1);
		for (ZEL_UINT32 uOffset : {3U, 0U}) {
			INST *psInst = B.Append(psFunc->sCfg.psEntry, IMOV);
			SetDest(psState, psInst, 0, ZOR_REGTYPE_TEMP, B.Temp());
			SetArraySrc(psState, psInst, 0, uArray, uOffset);
		}
		SetGeometryShaderInstanceCount(psState);
	});
	EXPECT_EQ(psVS->uGSInstanceCount, 4U);
}

// Local-memory atomic barriers: source 0 of a barrier always counts as
// indexed (source 1 is its index), so a barrier stands for every number and
// only the program's last one stops waiting.
TEST_F(DriverStepTest, LastWaitingBarrierStopsWaiting)
{
	ShaderState(ZOR_SHADERTYPE_COMPUTE);
	std::vector<INST *> apsBarriers;
	Ok([&] {
		FUNC *psFunc = B.Func(1);
		for (ZEL_UINT32 uNumber : {0U, 0U, 40U}) {
			INST *psInst = B.Append(psFunc->sCfg.psEntry, ILMATOM_BARRIER);
			SetSrc(psState, psInst, 0, ZOR_REGTYPE_IMMEDIATE, uNumber);
			psInst->u.psLMAtom->bReinitBarrier = ZEL_TRUE;
			apsBarriers.push_back(psInst);
		}
		RemoveRedundantLocalMemoryBarriers(psState);
	});
	EXPECT_TRUE(apsBarriers[0]->u.psLMAtom->bReinitBarrier);
	EXPECT_TRUE(apsBarriers[1]->u.psLMAtom->bReinitBarrier);
	EXPECT_FALSE(apsBarriers[2]->u.psLMAtom->bReinitBarrier);
}

TEST_F(DriverStepTest, BarrierWaitedForInTheNextIterationKeepsWaiting)
{
	ShaderState(ZOR_SHADERTYPE_COMPUTE);
	INST *psBarrier = nullptr;
	Ok([&] {
		FUNC *psFunc = B.Func(3);
		B.Uncond(B.Block(psFunc, 0), B.Block(psFunc, 1));
		B.Cond(B.Block(psFunc, 1), B.Block(psFunc, 1), B.Block(psFunc, 2));
		psBarrier = B.Append(B.Block(psFunc, 1), ILMATOM_BARRIER);
		SetSrc(psState, psBarrier, 0, ZOR_REGTYPE_IMMEDIATE, 2);
		psBarrier->u.psLMAtom->bReinitBarrier = ZEL_TRUE;
		RemoveRedundantLocalMemoryBarriers(psState);
	});
	EXPECT_TRUE(psBarrier->u.psLMAtom->bReinitBarrier);
}

// A depth/discard feedback that only reports full coverage goes: its first
// source an immediate other than 0, coverage only, and a coverage-mask
// source (the second) that is an immediate with all of bits 8 to 15 set.
// Anything else stays for the feedback placement.
TEST_F(DriverStepTest, FeedbackOfFullCoverageIsRemoved)
{
	struct Case {
		const char *pszName;
		ZEL_UINT32 uFirst;
		bool bMaskInTemp;
		ZEL_UINT32 uMask;
		ZEL_UINT32 bCoverage, bDepth, bStencil;
		bool bRemoved;
	};
	const Case asCases[] = {
	    {"full coverage", 1, false, 0xFF00, 1, 0, 0, true},
	    {"bits above the byte as well", 5, false, 0x1FFFF00, 1, 0, 0, true},
	    {"one coverage bit clear", 1, false, 0x7F00, 1, 0, 0, false},
	    {"coverage bits below bit 8 only", 1, false, 0xFF, 1, 0, 0, false},
	    {"mask in a register", 1, true, 0, 1, 0, 0, false},
	    {"first source 0", 0, false, 0xFF00, 1, 0, 0, false},
	    {"depth reported", 1, false, 0xFF00, 1, 1, 0, false},
	    {"stencil reported", 1, false, 0xFF00, 1, 0, 1, false},
	    {"no coverage", 1, false, 0xFF00, 0, 0, 0, false},
	};
	ShaderState(ZOR_SHADERTYPE_PIXEL);
	for (const Case &c : asCases) {
		SCOPED_TRACE(c.pszName);
		psState->uFlags |= ZOR_FLAGS_PS_COVERAGE_MASK_OUTPUT;
		Ok([&] {
			FUNC *psFunc = B.Func(1, "MAIN");
			INST *psFeedback = B.Append(psFunc->sCfg.psEntry, IISPFEEDBACK);
			SetSrc(psState, psFeedback, 0, ZOR_REGTYPE_IMMEDIATE, c.uFirst);
			SetSrc(psState, psFeedback, 1, c.bMaskInTemp ? ZOR_REGTYPE_TEMP : ZOR_REGTYPE_IMMEDIATE,
			       c.bMaskInTemp ? 12U : c.uMask);
			psFeedback->u.psISPFeedback->bCoverage = c.bCoverage;
			psFeedback->u.psISPFeedback->bDepth = c.bDepth;
			psFeedback->u.psISPFeedback->bStencil = c.bStencil;
		});
		// The placement that follows is a stand-in that refuses any feedback left.
		S.Run([&] { PlaceFeedbackAndSplitPhases(psState); });
		EXPECT_EQ(CountInstsWithOpcode(psState, IISPFEEDBACK), c.bRemoved ? 0U : 1U);
		EXPECT_EQ((psState->uFlags & ZOR_FLAGS_PS_COVERAGE_MASK_OUTPUT) == 0, c.bRemoved);
		Ok([&] { B.ReleaseAll(); });
	}
}

// Once the program has a memory barrier, every cached access to shared
// memory (buffer types 6 and 7, tessellation patch constants) that asked
// for no cache persistence gets priority 1; one that asked for more keeps
// it, and accesses to other memory are left alone. Without a barrier
// nothing changes.
TEST_F(DriverStepTest, SharedAccessesPersistAcrossABarrier)
{
	struct Access {
		IOPCODE eOpcode;
		ZEL_UINT32 eBufferType;
		ZEL_UINT32 ePersistence;
		ZEL_UINT32 eExpected;
	};
	const Access asAccesses[] = {
	    {ILD, 6, LDST_CACHE_PERSIST_NONE, LDST_CACHE_PERSIST_PRIORITY_1},
	    {IST, 7, LDST_CACHE_PERSIST_NONE, LDST_CACHE_PERSIST_PRIORITY_1},
	    {ILD, LDST_BUFFER_TYPE_TESSELLATION_PATCH_CONSTANT, LDST_CACHE_PERSIST_NONE, LDST_CACHE_PERSIST_PRIORITY_1},
	    {ILD, 7, LDST_CACHE_PERSIST_PRIORITY_2, LDST_CACHE_PERSIST_PRIORITY_2},
	    {IST, 6, LDST_CACHE_PERSIST_PRIORITY_3, LDST_CACHE_PERSIST_PRIORITY_3},
	    {ILD, 1, LDST_CACHE_PERSIST_NONE, LDST_CACHE_PERSIST_NONE},
	};
	for (const bool bBarrier : {true, false}) {
		SCOPED_TRACE(bBarrier ? "with a barrier" : "without a barrier");
		std::vector<INST *> apsInsts;
		Ok([&] {
			FUNC *psFunc = B.Func(1);
			for (const Access &a : asAccesses) {
				INST *psInst = CreateLoadStoreInst(psState, nullptr, a.eOpcode);
				AppendInst(psState, psFunc->sCfg.psEntry, psInst);
				AddMemDepAny(psState, psInst, a.eBufferType);
				SetMemCachePersistence(psState, psInst, a.ePersistence);
				apsInsts.push_back(psInst);
			}
			if (bBarrier) {
				INST *psBarrier = B.Append(psFunc->sCfg.psEntry, IMEMBARRIER);
				(void)psBarrier;
			}
			InsertCachedAccessBarriers(psState);
		});
		for (size_t u = 0; u < apsInsts.size(); u++) {
			EXPECT_EQ(GetMemCachePersistence(psState, apsInsts[u]),
			          bBarrier ? asAccesses[u].eExpected : asAccesses[u].ePersistence)
			    << "access " << u;
		}
		Ok([&] { B.ReleaseAll(); });
	}
}

TEST_F(DriverStepTest, SchedulingLimit)
{
	ShaderState(ZOR_SHADERTYPE_PIXEL);
	FIXED_REG *psLinkIn = nullptr;
	Ok([&] {
		psState->apsProgram[PROGRAM_MAIN] = AllocFixedRegList(psState);
		psLinkIn = CreateFixedReg(psState, PROGRAM_MAIN, FIXED_REG_LOCATION_INPUT, ZOR_REGTYPE_TEMP, ZOR_UNDEF, 5);
	});
	struct Case {
		ZEL_UINT32 eShaderType, uTempLimit, eMSAAMode, uSamples, uFlags2, uPressure, uExpected;
	};
	const Case asCases[] = {
	    {ZOR_SHADERTYPE_VERTEX, 64, 1, 1, 0, 0, 21},
	    {ZOR_SHADERTYPE_VERTEX, 10, 1, 1, 0, 0, 10},
	    {ZOR_SHADERTYPE_VERTEX, 64, 1, 1, 0, 30, 30},
	    {ZOR_SHADERTYPE_PIXEL, 64, 1, 4, 0, 0, 21},
	    {ZOR_SHADERTYPE_PIXEL, 64, 2, 4, 0, 0, (21 - 5) / 4},
	    {ZOR_SHADERTYPE_PIXEL, 64, 2, 4, TV2_SAMPLE_RATE_LINK_IN, 0, 21 / 4},
	    {ZOR_SHADERTYPE_PIXEL, 64, 2, 0, 0, 3, 3},
	};
	psState->sShader.psPS->psPixelLinkInFixedReg = psLinkIn;
	for (const Case &c : asCases) {
		sParams.eShaderType = c.eShaderType;
		sParams.uTempRegisterLimit = c.uTempLimit;
		sParams.eMSAAMode = c.eMSAAMode;
		sParams.uSampleCount = c.uSamples;
		psState->uCompilerFlags2 = c.uFlags2;
		ZEL_UINT32 uLimit = 0;
		Ok([&] { uLimit = ComputeSchedulingRegisterLimit(psState, c.uPressure); });
		EXPECT_EQ(uLimit, c.uExpected) << c.eShaderType << " " << c.uTempLimit << " " << c.eMSAAMode;
	}
	// More link-in registers than the limit allows is the caller's mistake.
	sParams.eShaderType = ZOR_SHADERTYPE_PIXEL;
	sParams.eMSAAMode = 2;
	sParams.uTempRegisterLimit = 4;
	psState->uCompilerFlags2 = 0;
	AbortResult r = S.RunCapture([&] { ComputeSchedulingRegisterLimit(psState, 0); });
	EXPECT_EQ(r.uCode, TV_ERR_GENERIC);
	sParams.eShaderType = ZOR_SHADERTYPE_PIXEL;
}

} // namespace
