/*
 * Puts a compile into the state register allocation leaves behind, so that finalisation and the
 * output builder can be tested without the passes before them. SetUp installs the step hook, fills
 * sParams and only then builds the program, because the shader state is made from those
 * parameters. Tests add code, call Finalise and then Build, which fills sHw; TearDown frees that
 * record before the base fixture goes down. BuildRandomMain supplies seeded control flow, and
 * CheckBlockEnds judges finished blocks by reading their trailing branches.
 */
#include "final_code_fixture.h"

#include <sstream>

#include "base/pool_alloc.h"
#include "ir/fixed_reg.h"
#include "ir/in_reg_const.h"

#include "backend/hw_program.h"
#include "base/state_flags.h"
#include "driver/finalise.h"
#include "driver/hw_binary.h"
#include "ir/inst_types.h"
#include "ir/shader_state.h"

// The state keeps the psParams pointer, so the parameters have to outlive its use.
// CreateShaderState is handed only psState and comes last, once the parameters and both programs
// are in place.
void SetUpAllocatedProgram(ZOR_STATE *psState, IrBuilder &sB, TALVERN_COMPILE_PARAMS *psParams, FUNC *psMain)
{
	psState->psSAOffsets = psParams;
	sB.SetCodeGenerated();
	psState->uTotalLines = 16;
	psState->apsProgram[PROGRAM_MAIN] = AllocFixedRegList(psState);
	psState->apsProgram[PROGRAM_SECONDARY] = AllocFixedRegList(psState);
	psMain->pchDesc = "MAIN FUNCTION";
	psMain->eProgram = PROGRAM_MAIN;
	psState->psMainFirstFragment = psMain;
	psState->psMainLastFragment = psMain;
	FUNC *psSecondary = sB.Func(1, "SECONDARY UPDATE");
	psSecondary->eProgram = PROGRAM_SECONDARY;
	psState->psConstCalcProg = psSecondary;
	CreateShaderState(psState);
}

// The shader state and the constants: pooled records no function owns.
static void ReleaseProgramRecords(ZOR_STATE *psState)
{
	FreeShaderState(psState);
	ReleaseInRegisterConstants(psState);
	// Each turn unlinks the head before freeing it, so the loop ends on an empty list without
	// reading a freed entry.
	for (ZOR_CONST_BUFFER &sBuffer : psState->asConstantBuffer) {
		while (sBuffer.sMemConstList.psHead != nullptr) {
			MEM_CONST_LOAD *psLoad = MEM_CONST_LOAD_FROM_ENTRY(sBuffer.sMemConstList.psHead);
			RemoveFromListFixItrs(&sBuffer.sMemConstList, &psLoad->sListEntry);
			ZorFree(psState, &psLoad, static_cast<ZEL_UINT32>(sizeof(MEM_CONST_LOAD)));
		}
	}
}

void ReleaseAllocatedProgram(ZOR_STATE *psState, IrBuilder &sB)
{
	ReleaseProgramRecords(psState);
	sB.ReleaseAll();
}

namespace {

// Instructions that translate on hardware registers, with their operands.
struct AllocatedOp {
	IOPCODE eOpcode;
	const char *pszDests;
	const char *pszSrcs;
};

// Each of T1 to T6 is written by one entry and read by at least one, so random sequences carry
// dependences: IFMUL reads the T1 that the first IFADD writes.
const AllocatedOp g_asOps[] = {
    {IFADD, "T1", "T2 T3"}, {IFMUL, "T4", "T1 T2"}, {IAND, "T5", "T4 T3"},
    {IXOR, "T2", "T5 T1"},  {ISHL, "T3", "T2 T1"},  {IFADD, "T6", "T6 T4"},
};

} // namespace

void BuildRandomMain(ZOR_STATE *psState, IrBuilder &sB, FUNC *psMain, ZEL_UINT32 uBlocks, std::mt19937 &sRng)
{
	std::vector<CODEBLOCK *> apsBlocks = {psMain->sCfg.psEntry};
	// Entry and exit already count as two: uBlocks of 5 makes three new blocks, and anything below
	// 3 makes none.
	for (ZEL_UINT32 i = 2; i < uBlocks; i++) {
		apsBlocks.push_back(sB.NewBlock(psMain));
	}
	apsBlocks.push_back(psMain->sCfg.psExit);
	for (CODEBLOCK *psEach : apsBlocks) {
		const ZEL_UINT32 uCount = std::uniform_int_distribution<ZEL_UINT32>(0, 4)(sRng);
		for (ZEL_UINT32 i = 0; i < uCount; i++) {
			const AllocatedOp &sOp = g_asOps[std::uniform_int_distribution<size_t>(0, std::size(g_asOps) - 1)(sRng)];
			AppendHwInst(psState, psEach, sOp.eOpcode, sOp.pszDests, sOp.pszSrcs);
		}
	}
	// Every kind of end keeps psNext among its successors, so the exit can be reached from each
	// block.
	for (size_t i = 0; i + 1 < apsBlocks.size(); i++) {
		CODEBLOCK *psFrom = apsBlocks[i];
		CODEBLOCK *psNext = apsBlocks[i + 1];
		const ZEL_UINT32 uKind = std::uniform_int_distribution<ZEL_UINT32>(0, 3)(sRng);
		// Draws the next block or one further on. The block just before the exit can only draw the
		// exit, so its end is always unconditional.
		const size_t uFar = std::uniform_int_distribution<size_t>(i + 1, apsBlocks.size() - 1)(sRng);
		if (uKind == 0 || uFar == i + 1) {
			sB.Uncond(psFrom, psNext);
		} else if (uKind == 1) {
			sB.Cond(psFrom, apsBlocks[uFar], psNext);
		} else if (uKind == 2) {
			SetBlockExecPredCond(psState, psFrom, psNext, apsBlocks[uFar], ZEL_FALSE);
		} else {
			// May draw i itself, which makes a loop of one block.
			const size_t uBack = std::uniform_int_distribution<size_t>(0, i)(sRng);
			sB.Cond(psFrom, psNext, apsBlocks[uBack]);
		}
	}
}

// The set is consulted at each call, so a test can still add step names after SetUp.
static ZEL_BOOL RunUnlessSkipped(ZOR_STATE *, const char *pszStep, void *pvSkipped)
{
	return static_cast<const std::set<std::string> *>(pvSkipped)->count(pszStep) == 0 ? ZEL_TRUE : ZEL_FALSE;
}

void FinalCodeTest::SetUp()
{
	AsmTest::SetUp();
	psState->pfnDriverStepHook = RunUnlessSkipped;
	psState->pvDriverStepHookData = &sSkippedSteps;
	sParams.eShaderType = ZOR_SHADERTYPE_VERTEX;
	sParams.eMSAAMode = ZOR_MSAA_MODE_PIXEL;
	sParams.uSampleCount = 1;
	Ok([&] {
		SetUpAllocatedProgram(psState, B, &sParams, psFunc);
		psSecondary = psState->psConstCalcProg;
	});
}

// psState already points at sParams, so changing the type there is enough for the new shader state
// to pick it up.
void FinalCodeTest::UseShaderType(ZEL_UINT32 eShaderType)
{
	Ok([&] {
		FreeShaderState(psState);
		sParams.eShaderType = eShaderType;
		CreateShaderState(psState);
	});
}

void FinalCodeTest::ReleaseExtra()
{
	// The builder's ReleaseAll follows.
	ReleaseProgramRecords(psState);
}

void FinalCodeTest::FreeRecord()
{
	FreeHwArrays(S.sContext.psContext->pvAllocHandle, S.sContext.psContext->pfnFree, &sHw);
}

void FinalCodeTest::TearDown()
{
	FreeRecord();
	AsmTest::TearDown();
}

FUNC *FinalCodeTest::AddFunc(ZEL_UINT32 uBlocks, const char *pchDesc)
{
	FUNC *psNew = nullptr;
	Ok([&] {
		psNew = B.Func(uBlocks, pchDesc);
		psNew->eProgram = PROGRAM_MAIN;
	});
	return psNew;
}

// Make works on the fixture's current psBlock, so that is pointed at psTo for the call and then
// put back.
INST *FinalCodeTest::Add(CODEBLOCK *psTo, IOPCODE eOpcode, const char *pszDests, const char *pszSrcs)
{
	CODEBLOCK *psOld = psBlock;
	psBlock = psTo;
	INST *psInst = Make(eOpcode, pszDests, pszSrcs);
	psBlock = psOld;
	return psInst;
}

AbortResult FinalCodeTest::Finalise()
{
	return S.RunCapture([&] { FinaliseIntermediateCode(psState); });
}

AbortResult FinalCodeTest::Build()
{
	return S.RunCapture([&] { GenerateHwProgram(psState, &sHw); });
}

void FinalCodeTest::FinaliseAndBuild()
{
	AbortResult sResult = Finalise();
	ASSERT_EQ(sResult.uCode, TV_OK) << sResult.sPrinted;
	sResult = Build();
	ASSERT_EQ(sResult.uCode, TV_OK) << sResult.sPrinted;
}

std::vector<PlacedInst> FinalCodeTest::DecodeCode(const ZEL_UINT32 *puCode, ZEL_UINT32 uSizeInBytes)
{
	std::string sErrors;
	std::vector<PlacedInst> asInsts = DecodeProgram(puCode, uSizeInBytes, &sErrors);
	EXPECT_EQ(sErrors, "");
	return asInsts;
}

// Marks the successors that trailing branches name, then accepts an unmarked one only if the block
// can fall through and that successor is next in layout. Block 0 with successors {2, 1} and one
// conditional branch to successor 0 passes: block 2 is marked and block 1 follows. With successors
// {2, 3} it is reported, because nothing leads to block 3.
std::string CheckBlockEnds(ZOR_STATE *psState, const FUNC *psFunc)
{
	(void)psState;
	std::ostringstream sOut;
	const CFG *psCfg = &psFunc->sCfg;
	for (ZEL_UINT32 uIdx = 0; uIdx < psCfg->uNumBlocks; uIdx++) {
		const CODEBLOCK *psBlock = psCfg->apsAllBlocks[uIdx];
		const CODEBLOCK *psNext = uIdx + 1 < psCfg->uNumBlocks ? psCfg->apsAllBlocks[uIdx + 1] : nullptr;
		std::vector<bool> abReached(psBlock->uNumSuccs, false);
		bool bFallsThrough = true;
		// The trailing branches, last first.
		for (const INST *psInst = GetLastInst(psBlock); psInst != nullptr; psInst = GetPrevInst(psInst)) {
			// A jump through a slot names no successor, so all of them count as reached.
			if (psInst->eOpcode == ILAPC_ABS || psInst->eOpcode == ILAPC_REL) {
				bFallsThrough = false;
				std::fill(abReached.begin(), abReached.end(), true);
				continue;
			}
			if (psInst->eOpcode != IBR && psInst->eOpcode != IBRC) {
				break;
			}
			// uWord1 is an index into the block's successors, not a block number.
			const ZEL_UINT32 uSucc = psInst->u.psBranch->uWord1;
			if (uSucc < abReached.size()) {
				abReached[uSucc] = true;
			}
			// Only an unconditional branch in last place stops the fall-through; after a
			// conditional one control can still run on.
			if (psInst == GetLastInst(psBlock) && psInst->eOpcode == IBR && psInst->u.psBranch->eBCC == 0) {
				bFallsThrough = false;
			}
		}
		for (ZEL_UINT32 uSucc = 0; uSucc < psBlock->uNumSuccs; uSucc++) {
			if (!abReached[uSucc] && !(bFallsThrough && psBlock->asSuccs[uSucc].psDest == psNext)) {
				sOut << "block " << uIdx << " does not reach successor " << uSucc << "\n";
			}
		}
		const bool bCalled = psFunc->pchDesc == nullptr;
		if (psBlock == psCfg->psExit && bCalled && (GetLastInst(psBlock) == nullptr ||
		                                            GetLastInst(psBlock)->eOpcode != ILAPC_ABS)) {
			sOut << "the exit of a called function does not return\n";
		}
	}
	return sOut.str();
}
