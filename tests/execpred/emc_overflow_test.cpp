// Counter overflow: with a small counter limit, deeply nested lowered
// programs get save/restore brackets and must keep their meaning in the
// lock-step interpreter; and the save/restore expansion's operand checks.
#include <functional>
#include <string>
#include <vector>

#include "execpred/cf_abstraction.h"
#include "execpred/emc_overflow.h"
#include "execpred/emc_save_restore.h"
#include "execpred/exec_mask.h"
#include "ir/operand.h"
#include "support/interp/ir_print.h"
#include "support/interp/mask_interp.h"
#include "support/interp/structured_gen.h"
#include "support/ir_fixture.h"

namespace {

ZEL_UINT32 CountOpcode(const FUNC *psFunc, IOPCODE eOpcode)
{
	ZEL_UINT32 uCount = 0;
	const CFG *psCfg = &psFunc->sCfg;
	for (ZEL_UINT32 uBlock = 0; uBlock < psCfg->uNumBlocks; uBlock++) {
		for (const INST *psInst = GetFirstInst(psCfg->apsAllBlocks[uBlock]); psInst != nullptr;
		     psInst = GetNextInst(psInst)) {
			uCount += psInst->eOpcode == eOpcode ? 1U : 0U;
		}
	}
	return uCount;
}

class EmcOverflowTest : public IrBuilderTest {
protected:
	void SetUp() override
	{
		IrBuilderTest::SetUp();
		Ok([&] { B.SetCodeGenerated(); });
	}
	void TearDown() override
	{
		Ok([&] { FreeEMCOverflowTemps(psState); });
		IrBuilderTest::TearDown();
	}

	static void Lower(ZOR_STATE *psS, FUNC *psFunc, const EMC_LIMITS *psLimits)
	{
		EXECPRED_EMC_REGS asEMC;
		InitEMCRegs(asEMC);
		EXECPRED_FUNC_LOOPS sRecord = {};
		sRecord.psFunc = psFunc;
		ZOR_LIST sList = {};
		AppendToListFixItrs(&sList, &sRecord.sListEntry);
		ExecPredControlFlowAbstraction(psS, asEMC, &sList);
		if (psLimits != nullptr) {
			HandleEMCOverflowWithLimits(psS, asEMC, psLimits);
		}
	}
};

// Deep if nests with returns, overflowing a counter of 6 levels (regions
// above 4): the brackets and the break/return fix-up keep every instance's
// trace and outputs. Each seed's program is freed before the next, so that
// every seed costs the same.
TEST_F(EmcOverflowTest, OverflowedProgramsKeepTheirMeaning)
{
	const EMC_LIMITS sLimits = {6U, 4U};
	StructuredGenOptions sOptions;
	sOptions.bLoops = false;
	sOptions.bSwitches = false;
	sOptions.uMaxDepth = 10;
	sOptions.uMaxStatements = 4;
	const std::vector<ZEL_UINT64> auTrials = {1, 2, 3, 4, 5, 6};
	ZEL_UINT32 uBracketed = 0;
	for (ZEL_UINT64 uSeed = 1; uSeed <= 600; uSeed += kSeedStride) {
		FUNC *psFunc = nullptr;
		Ok([&] { psFunc = GenerateStructuredProgram(B, uSeed, sOptions); });
		const std::string sBefore = PrintFunc(psFunc);
		MaskReport sReport = CheckLoweringKeepsMeaningInPlace(
		    psState, psFunc, [&](ZOR_STATE *psS) { Lower(psS, psFunc, &sLimits); }, auTrials);
		ASSERT_TRUE(sReport.bSame) << "seed " << uSeed << "\n" << sBefore << "\n" << sReport.sText;
		const ZEL_UINT32 uResets = CountOpcode(psFunc, IRESETEMC);
		uBracketed += uResets != 0 ? 1U : 0U;
		EXPECT_EQ(uResets, CountOpcode(psFunc, IRESTOREEMC)) << "seed " << uSeed;
		Ok([&] {
			FreeEMCOverflowTemps(psState);
			FreeFunction(psState, psFunc);
		});
	}
	// Many programs must have been deep enough to need a bracket.
	EXPECT_GT(uBracketed, 30U / kSeedStride);
}

// A counter too small for the return marker: brackets cannot bring the
// program under it, and the search must neither loop nor assert but refuse
// the program as the caller's.
TEST_F(EmcOverflowTest, LevelsNoBracketLowersAreRefused)
{
	const EMC_LIMITS sLimits = {3U, 2U};
	StructuredGenOptions sOptions;
	sOptions.bLoops = false;
	sOptions.bSwitches = false;
	sOptions.uMaxDepth = 8;
	ZEL_UINT32 uRefused = 0;
	for (ZEL_UINT64 uSeed = 1; uSeed <= 60; uSeed++) {
		FUNC *psFunc = nullptr;
		Ok([&] { psFunc = GenerateStructuredProgram(B, uSeed, sOptions); });
		const ZEL_UINT32 eCode = S.Run([&] { Lower(psState, psFunc, &sLimits); });
		ASSERT_TRUE(eCode == TV_OK || eCode == TV_ERR_INVALID_PROG_STRUCT) << "seed " << uSeed << " code " << eCode;
		uRefused += eCode == TV_ERR_INVALID_PROG_STRUCT ? 1U : 0U;
		Ok([&] {
			FreeEMCOverflowTemps(psState);
			FreeFunction(psState, psFunc);
		});
	}
	EXPECT_GT(uRefused, 0U);
}

// Every region takes a temporary of its own, pinned from 4 per input link
// of a pixel shader upwards: a program needing more than the temporary file
// holds comes from the caller and is refused.
class EmcOverflowTempFileTest : public EmcOverflowTest {
protected:
	ZEL_UINT32 LowerPixelProgram(ZEL_UINT64 uSeed, ZEL_UINT32 uMaxDepth, ZEL_UINT32 uLinks, FUNC **ppsFunc)
	{
		const EMC_LIMITS sLimits = {6U, 4U};
		StructuredGenOptions sOptions;
		sOptions.bLoops = false;
		sOptions.bSwitches = false;
		sOptions.uMaxDepth = uMaxDepth;
		sParams.eShaderType = ZOR_SHADERTYPE_PIXEL;
		psState->psSAOffsets = &sParams;
		psState->uInputLinkInOutRegisterCount = uLinks;
		Ok([&] { *ppsFunc = GenerateStructuredProgram(B, uSeed, sOptions); });
		return S.Run([&] { Lower(psState, *ppsFunc, &sLimits); });
	}
	TALVERN_COMPILE_PARAMS sParams = {};
};

TEST_F(EmcOverflowTempFileTest, RegionsFitAboveTheInputLinks)
{
	FUNC *psFunc = nullptr;
	ASSERT_EQ(LowerPixelProgram(4, 10, 10, &psFunc), TV_OK);
	const ZEL_UINT32 uRegions = CountOpcode(psFunc, IRESETEMC);
	EXPECT_GT(uRegions, 20U);
	// The reserved four and one per region.
	EXPECT_EQ(psState->uNumEMCOverflowTemps, uRegions + ZOR_EMCOVERFLOW_RESERVED_TEMP_COUNT);
	// Pinned from 4 per link upwards in allocation order.
	ZEL_UINT32 uExpect = 40;
	for (ZOR_LIST_ENTRY *psEntry = psState->sEMCOverflowTempList.psHead; psEntry != nullptr;
	     psEntry = psEntry->psNext) {
		const OVERFLOW_TEMP *psTemp = OVERFLOW_TEMP_FROM_ENTRY(psEntry);
		ASSERT_NE(psTemp->psInFixedReg, nullptr);
		EXPECT_EQ(psTemp->psInFixedReg->sPReg.uNumber, uExpect);
		EXPECT_EQ(psTemp->psOutFixedReg->sPReg.uNumber, uExpect++);
	}
}

TEST_F(EmcOverflowTempFileTest, RegionsBeyondTheFileAreRefused)
{
	// The same program with 60 input links leaves 16 temporaries.
	FUNC *psFunc = nullptr;
	EXPECT_EQ(LowerPixelProgram(4, 10, 60, &psFunc), TV_ERR_GENERIC);
}

// A program that stays under the limit gets no bracket and keeps no
// overflow temporaries.
TEST_F(EmcOverflowTest, ShallowProgramGetsNoRegion)
{
	StructuredGenOptions sOptions;
	sOptions.bLoops = false;
	sOptions.bSwitches = false;
	sOptions.uMaxDepth = 3;
	FUNC *psFunc = nullptr;
	Ok([&] { psFunc = GenerateStructuredProgram(B, 7, sOptions); });
	Ok([&] { Lower(psState, psFunc, &g_sDefaultEMCLimits); });
	EXPECT_EQ(CountOpcode(psFunc, IRESETEMC), 0U);
	EXPECT_EQ(psState->uNumEMCOverflowTemps, 0U);
}

// The expansions refuse malformed pseudo-instructions.
TEST_F(EmcOverflowTest, ExpansionChecksItsOperands)
{
	struct Case {
		const char *pszName;
		IOPCODE eOpcode;
		ZEL_UINT32 uArgs;
		ZEL_UINT32 uNonImmediateArg;
	};
	const Case asCases[] = {
	    {"reset with five sources", IRESETEMC, 5, ZOR_UNDEF},
	    {"reset with a register disabled value", IRESETEMC, 6, 1},
	    {"restore with a register break value", IRESTOREEMC, 9, 3},
	    {"restore with eight sources", IRESTOREEMC, 8, ZOR_UNDEF},
	};
	for (const Case &sCase : asCases) {
		INST *psInst = nullptr;
		Ok([&] {
			FUNC *psFunc = B.Func(0, "F");
			psInst = AllocateInst(psState, nullptr);
			SetOpcode(psState, psInst, sCase.eOpcode);
			SetArgumentCount(psState, psInst, sCase.uArgs);
			SetDest(psState, psInst, 0, ZOR_REGTYPE_EMC, 0);
			SetSrc(psState, psInst, 0, ZOR_REGTYPE_EMC, 0);
			for (ZEL_UINT32 uArg = 1; uArg < sCase.uArgs; uArg++) {
				SetSrc(psState, psInst, uArg, uArg == sCase.uNonImmediateArg ? ZOR_REGTYPE_TEMP : ZOR_REGTYPE_IMMEDIATE,
				       uArg == sCase.uNonImmediateArg ? 20U : 2U);
			}
			AppendInst(psState, psFunc->sCfg.psEntry, psInst);
		});
		EXPECT_EQ(S.Run([&] {
			          if (sCase.eOpcode == IRESETEMC) {
				          InsertResetEMC(psState, psInst);
			          } else {
				          InsertRestoreEMC(psState, psInst);
			          }
		          }),
		          TV_ERR_INTERNAL)
		    << sCase.pszName;
	}
}

// The expansions of a well-formed save and restore: their instructions, in
// order, with their operands (the counter t22, overflow temporary r21,
// reserved temporaries r30 to r33, disabled 2, break 7, return 9; slot
// register 0 is t9, the hardware constants of 1, 2, 3 and 4 are hc33, hc45,
// hc50 and hc61), and the bracket instruction gone.
TEST_F(EmcOverflowTest, SaveAndRestoreExpandIntoTheirSequences)
{
	struct Case {
		IOPCODE eOpcode;
		std::vector<std::string> asExpected;
	};
	const Case asCases[] = {
	    {IRESETEMC,
	     {"IEXECPRED184 r21 <- t22:0", "IINITEMC t22:0", "IMOVC_U32.GT r30 <- r21, hc0, hc45, hc0",
	      "IEXECPRED183 t22:0 <- r30", "ICNDEND t22:0 <- t22:0, #0x0"}},
	    {IRESTOREEMC,
	     {"IEXECPRED184 r31 <- t22:0", "IINITEMC t22:0", "IMOV r32 <- t9:0", "ICPS r33 <- hc33, hc0, p0", "IMOV r30 <- r31",
	      "IUCOMP32.EQ p0 <- r21, hc0", "ILIMM t9:0 <- #0x7", "IMOVC_U32.NEQ r30(old r30) <- r31, hc50, r30, t9:0 if p0",
	      "ILIMM t9:0 <- #0x9", "IMOVC_U32.NEQ r30(old r30) <- r31, hc61, r30, t9:0 if p0",
	      "IMOV r30(old r30) <- r21 if !p0", "IEXECPRED183 t22:0 <- r30", "IMOV t9:0 <- r32",
	      "IUCOMP32.NEQ p0 <- r33, hc0", "ICNDEND t22:0 <- t22:0, #0x0"}},
	};
	for (const Case &sCase : asCases) {
		std::vector<std::string> asActual;
		Ok([&] {
			FUNC *psFunc = B.Func(1, "F");
			INST *psInst = AllocateInst(psState, nullptr);
			const bool bReset = sCase.eOpcode == IRESETEMC;
			SetOpcodeAndDestCount(psState, psInst, sCase.eOpcode, bReset ? 2U : 1U);
			SetArgumentCount(psState, psInst, bReset ? 6U : 9U);
			SetDest(psState, psInst, 0, ZOR_REGTYPE_EMC, 0);
			SetSrc(psState, psInst, 0, ZOR_REGTYPE_EMC, 0);
			ZEL_UINT32 uArg = 1;
			if (bReset) {
				SetDest(psState, psInst, 1, ZOR_REGTYPE_TEMP, 21);
			} else {
				SetSrc(psState, psInst, uArg++, ZOR_REGTYPE_TEMP, 21);
			}
			SetSrc(psState, psInst, uArg++, ZOR_REGTYPE_IMMEDIATE, 2);
			if (!bReset) {
				SetSrc(psState, psInst, uArg++, ZOR_REGTYPE_IMMEDIATE, 7);
				SetSrc(psState, psInst, uArg++, ZOR_REGTYPE_IMMEDIATE, 9);
			}
			for (ZEL_UINT32 uTemp = 0; uTemp < ZOR_EMCOVERFLOW_RESERVED_TEMP_COUNT; uTemp++) {
				SetSrc(psState, psInst, uArg++, ZOR_REGTYPE_TEMP, 30 + uTemp);
			}
			AppendInst(psState, psFunc->sCfg.psEntry, psInst);
			if (bReset) {
				InsertResetEMC(psState, psInst);
			} else {
				InsertRestoreEMC(psState, psInst);
			}
			// The bracket instruction held its block alone: what is appended
			// may go to blocks of its own behind it.
			for (const CODEBLOCK *psBlock = psFunc->sCfg.psEntry; psBlock != nullptr;
			     psBlock = psBlock->uNumSuccs == 1 ? psBlock->asSuccs[0].psDest : nullptr) {
				for (const INST *ps = GetFirstInst(psBlock); ps != nullptr; ps = GetNextInst(ps)) {
					asActual.push_back(PrintInst(ps));
				}
			}
		});
		EXPECT_EQ(asActual, sCase.asExpected) << sCase.eOpcode;
	}
}

} // namespace
