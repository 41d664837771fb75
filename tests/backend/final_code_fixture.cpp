#include "final_code_fixture.h"

#include <sstream>

#include "backend/hw_program.h"
#include "base/state_flags.h"
#include "driver/finalise.h"
#include "driver/hw_binary.h"
#include "ir/inst_types.h"
#include "ir/shader_state.h"

void FinalCodeTest::SetUp()
{
	AsmTest::SetUp();
	sParams.eMSAAMode = ZOR_MSAA_MODE_PIXEL;
	sParams.uSampleCount = 1;
	Ok([&] {
		B.SetCodeGenerated();
		psState->uTotalLines = 16;
		psFunc->pchDesc = "MAIN FUNCTION";
		psFunc->eProgram = PROGRAM_MAIN;
		psState->psMainFirstFragment = psFunc;
		psState->psMainLastFragment = psFunc;
		psSecondary = B.Func(1, "SECONDARY UPDATE");
		psSecondary->eProgram = PROGRAM_SECONDARY;
		psState->psConstCalcProg = psSecondary;
	});
	UseShaderType(ZOR_SHADERTYPE_VERTEX);
}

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
	FreeShaderState(psState);
}

void FinalCodeTest::TearDown()
{
	FreeHwArrays(S.sContext.psContext->pvAllocHandle, S.sContext.psContext->pfnFree, &sHw);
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
	std::vector<PlacedInst> asInsts;
	EXPECT_EQ(uSizeInBytes % 4U, 0U);
	const ZEL_UINT32 uWords = uSizeInBytes / 4U;
	for (ZEL_UINT32 uAt = 0; uAt < uWords;) {
		// An instruction's last word has bit 31 set.
		ZEL_UINT32 uCount = 1;
		while (uAt + uCount <= uWords && (puCode[uAt + uCount - 1U] & 0x80000000U) == 0) {
			uCount++;
		}
		if (uAt + uCount > uWords) {
			ADD_FAILURE() << "code ends inside the instruction at word " << uAt;
			break;
		}
		DecodedInst sDecoded = DecodeInst(&puCode[uAt], uCount);
		EXPECT_TRUE(sDecoded.bOk) << "word " << uAt << ": " << sDecoded.sWhy;
		asInsts.push_back(PlacedInst{uAt, sDecoded});
		uAt += uCount;
	}
	return asInsts;
}

#define ISA_CTRL_OP_ABSOLUTE 1U

ZEL_UINT32 BranchTarget(const PlacedInst &sInst)
{
	const ISA_CTRL_INST &sCTRL = sInst.sDecoded.sInst.u.sCTRLInst;
	if (sCTRL.OP == ISA_CTRL_OP_ABSOLUTE) {
		return sCTRL.IMM32;
	}
	// A 30-bit offset in words from the branch.
	ZEL_UINT32 uOffset = sCTRL.IMM32 & 0x3FFFFFFFU;
	ZEL_INT32 iOffset = (uOffset & 0x20000000U) != 0 ? static_cast<ZEL_INT32>(uOffset | 0xC0000000U)
	                                                  : static_cast<ZEL_INT32>(uOffset);
	return static_cast<ZEL_UINT32>(static_cast<ZEL_INT32>(sInst.uAddressInDwords) + iOffset);
}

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
			if (psInst->eOpcode == ILAPC_ABS || psInst->eOpcode == ILAPC_REL) {
				bFallsThrough = false;
				std::fill(abReached.begin(), abReached.end(), true);
				continue;
			}
			if (psInst->eOpcode != IBR && psInst->eOpcode != IBRC) {
				break;
			}
			const ZEL_UINT32 uSucc = psInst->u.psBranch->uWord1;
			if (uSucc < abReached.size()) {
				abReached[uSucc] = true;
			}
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
