// The register checker judged on hand-made colourings: it must accept what
// the allocator may legitimately share and still report real clashes.
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ir/cfg.h"
#include "ir/fixed_reg.h"
#include "ir/inst.h"
#include "ir/operand.h"
#include "ir/reg_groups.h"
#include "regalloc/regalloc_state.h"
#include "support/ir_builder.h"
#include "support/reg_check.h"
#include "support/zor_test.h"

namespace {

ARG Temp(ZOR_STATE *psState, ZEL_UINT32 uNumber)
{
	ARG sArg;
	InitInstArg(psState, ZOR_REGTYPE_TEMP, uNumber, &sArg);
	return sArg;
}

ARG Imm(ZOR_STATE *psState, ZEL_UINT32 uValue)
{
	ARG sArg;
	InitInstArg(psState, ZOR_REGTYPE_IMMEDIATE, uValue, &sArg);
	return sArg;
}

INST *Mov(IrBuilder &B, CODEBLOCK *psBlock, ZEL_UINT32 uDest, const ARG &sSrc)
{
	INST *psInst = B.Append(psBlock, IMOV);
	const ARG sDest = Temp(B.psState, uDest);
	SetDestFromArg(B.psState, psInst, 0, &sDest);
	SetSrcFromArg(B.psState, psInst, 0, &sSrc);
	return psInst;
}

// Judges the code with each temporary in the hardware temporary its map
// entry names (the rest uncoloured).
std::string Judge(ZOR_STATE *psState, const std::map<ZEL_UINT32, ZEL_UINT32> &mHwTemp,
                  const std::vector<ZEL_UINT32> &auSharedPlaceholder = {})
{
	std::vector<ALLOC_NODE> asNodes(psState->uNumRegisters);
	for (ALLOC_NODE &sNode : asNodes) {
		sNode.sColour = {COLOUR_TYPE_NONE, 0};
	}
	for (const auto &[uTemp, uHw] : mHwTemp) {
		asNodes[uTemp].sColour = {COLOUR_TYPE_TEMP, uHw};
	}
	for (ZEL_UINT32 uTemp : auSharedPlaceholder) {
		asNodes[uTemp].sColour = {COLOUR_TYPE_SHARED, 0};
	}
	REGALLOC_STATE sRegState = {};
	sRegState.psState = psState;
	sRegState.eProgram = PROGRAM_MAIN;
	sRegState.asNodes = asNodes.data();
	return CheckRegisterColouring(psState, &sRegState);
}

class RegCheckTest : public ::testing::Test {
protected:
	TestState S;
	ZOR_STATE *psState = S.psState;
	IrBuilder B{S.psState};

	void TearDown() override
	{
		S.Run([&] { B.ReleaseAll(); });
	}

	FUNC *MainFunc(ZEL_UINT32 uBlocks)
	{
		FUNC *psFunc = B.Func(uBlocks, "main");
		psFunc->eProgram = PROGRAM_MAIN;
		return psFunc;
	}
};

// a is read only behind the branch block's third successor, the re-enable
// point that no instance reaches from the block itself once the branch is
// execution-predicated (or behind the exit of a loop end); x takes a's
// register before the branch.
struct SkipEdgeCase {
	const char *pszName;
	// 0: execution-predicated block; 1: ordinary branch to the reader;
	// 2, 3: ordinary branch led by a loop-end CND instruction that does not
	// (2) or does (3) stay in the emitted code.
	int iKind;
	bool bFault;
};

TEST_F(RegCheckTest, ExecutionPredicatedFlowDecidesWhatIsLive)
{
	const SkipEdgeCase asCases[] = {
	    {"re-enable successor", 0, false},
	    {"ordinary branch", 1, true},
	    {"emitted loop end", 2, false},
	    {"loop end left out of the code", 3, true},
	};
	for (const SkipEdgeCase &c : asCases) {
		std::string sFound;
		ASSERT_EQ(S.Run([&] {
			FUNC *psMain = MainFunc(5);
			CODEBLOCK *apsB[5];
			for (ZEL_UINT32 i = 0; i < 5; i++) {
				apsB[i] = B.Block(psMain, i);
			}
			const ZEL_UINT32 uA = B.Temp(), uX = B.Temp(), uY = B.Temp();
			Mov(B, apsB[0], uA, Imm(psState, 1));
			Mov(B, apsB[0], uX, Imm(psState, 2));
			B.Uncond(apsB[0], apsB[1]);
			if (c.iKind >= 2) {
				INST *psEnd = B.Append(apsB[1], ICNDLT);
				for (ZEL_UINT32 uArg = 0; uArg < GetArgumentCount(psEnd); uArg++) {
					const ARG sImm = Imm(psState, uArg == 2 ? 1 : 0);
					SetSrcFromArg(psState, psEnd, uArg, &sImm);
				}
				SetInstFlag(psEnd, INST_NOEMIT, c.iKind == 3 ? ZEL_TRUE : ZEL_FALSE);
			}
			if (c.iKind == 0) {
				CODEBLOCK *apsSuccs[CFG_EXECPRED_COND_SUCC_COUNT] = {apsB[2], apsB[2], apsB[3]};
				SetBlockSuccessors(psState, apsB[1], CFG_EXECPRED_COND_SUCC_COUNT, apsSuccs);
				SetBlockType(apsB[1], CBTYPE_EXECPRED_COND);
			} else {
				B.Cond(apsB[1], apsB[2], apsB[3]);
			}
			Mov(B, apsB[2], uY, Temp(psState, uX));
			B.Uncond(apsB[2], apsB[4]);
			Mov(B, apsB[3], uY, Temp(psState, uA));
			B.Uncond(apsB[3], apsB[4]);
			sFound = Judge(psState, {{uA, 0}, {uX, 0}, {uY, 1}});
		}), TV_OK) << c.pszName;
		EXPECT_EQ(sFound.find("shared register") != std::string::npos, c.bFault) << c.pszName << "\n" << sFound;
		S.Run([&] { B.ReleaseAll(); });
	}
}

// a is written before a call and read after it; x takes a's register
// between the two. Whether a's first value is still needed depends on what
// the callee does with a.
struct CallCase {
	const char *pszName;
	// 0: the callee writes a; 1: it reads a; 2: it leaves a alone.
	int iCallee;
	bool bFault;
};

TEST_F(RegCheckTest, CallsFollowTheCallee)
{
	const CallCase asCases[] = {
	    {"callee redefines", 0, false},
	    {"callee reads", 1, true},
	    {"callee leaves it", 2, true},
	};
	for (const CallCase &c : asCases) {
		std::string sFound;
		ASSERT_EQ(S.Run([&] {
			FUNC *psCallee = B.Func(1);
			psCallee->eProgram = PROGRAM_MAIN;
			FUNC *psMain = MainFunc(2);
			const ZEL_UINT32 uA = B.Temp(), uX = B.Temp(), uY = B.Temp(), uZ = B.Temp();
			CODEBLOCK *psCallBlock = B.Block(psMain, 0);
			Mov(B, psCallBlock, uA, Imm(psState, 1));
			Mov(B, psCallBlock, uX, Imm(psState, 2));
			Mov(B, psCallBlock, uY, Temp(psState, uX));
			B.Call(psCallBlock, psCallee);
			B.Uncond(psCallBlock, B.Block(psMain, 1));
			Mov(B, B.Block(psMain, 1), uY, Temp(psState, uA));
			if (c.iCallee == 0) {
				Mov(B, psCallee->sCfg.psEntry, uA, Imm(psState, 3));
			} else if (c.iCallee == 1) {
				Mov(B, psCallee->sCfg.psEntry, uZ, Temp(psState, uA));
			} else {
				Mov(B, psCallee->sCfg.psEntry, uZ, Imm(psState, 4));
			}
			sFound = Judge(psState, {{uA, 0}, {uX, 0}, {uY, 1}, {uZ, 2}});
		}), TV_OK) << c.pszName;
		EXPECT_EQ(sFound.find("shared register") != std::string::npos, c.bFault) << c.pszName << "\n" << sFound;
		S.Run([&] { B.ReleaseAll(); });
	}
}

// a, b, c are one mandatory chain; the program names a and c, and b only
// when bNameMiddle. Members never named take no register, but the named
// ones keep their distance.
struct ChainCase {
	const char *pszName;
	bool bNameMiddle;
	ZEL_UINT32 uHwB, uHwC;
	bool bFault;
};

TEST_F(RegCheckTest, ChainsAreJudgedOnTheMembersTheProgramNames)
{
	const ChainCase asCases[] = {
	    {"middle unnamed, distance kept", false, 7, 2, false},
	    {"middle unnamed, distance lost", false, 7, 1, true},
	    {"middle named, off its place", true, 7, 2, true},
	    {"middle named, consecutive", true, 1, 2, false},
	};
	for (const ChainCase &c : asCases) {
		std::string sFound;
		ASSERT_EQ(S.Run([&] {
			CreateRegisterGroupIndex(psState);
			FUNC *psMain = MainFunc(1);
			const ZEL_UINT32 uA = B.Temp(), uB = B.Temp(), uC = B.Temp(), uY = B.Temp();
			ASSERT_TRUE(AddRegisterGroupLink(psState, uA, GetOrCreateRegisterGroup(psState, uA), uB,
			                                 GetOrCreateRegisterGroup(psState, uB), ZEL_FALSE, REG_GROUP_PRI_MANDATORY));
			ASSERT_TRUE(AddRegisterGroupLink(psState, uB, GetOrCreateRegisterGroup(psState, uB), uC,
			                                 GetOrCreateRegisterGroup(psState, uC), ZEL_FALSE, REG_GROUP_PRI_MANDATORY));
			CODEBLOCK *psBlock = psMain->sCfg.psEntry;
			Mov(B, psBlock, uA, Imm(psState, 1));
			Mov(B, psBlock, uC, Imm(psState, 2));
			if (c.bNameMiddle) {
				Mov(B, psBlock, uB, Imm(psState, 3));
			}
			sFound = Judge(psState, {{uA, 0}, {uB, c.uHwB}, {uC, c.uHwC}, {uY, 9}});
		}), TV_OK) << c.pszName;
		EXPECT_EQ(sFound.find("chain") != std::string::npos, c.bFault) << c.pszName << "\n" << sFound;
		S.Run([&] { B.ReleaseAll(); });
	}
}

// Temporaries the secondary program computes are read from shared registers
// placed after this colouring: their placeholder colours are no clash and
// no register to judge, while an ordinary pair in one register still is.
TEST_F(RegCheckTest, SecondaryProgramResultsAreNotColouredHere)
{
	std::string sFound;
	ZEL_UINT32 uR0 = 0;
	const AbortResult sRun = S.RunCapture([&] {
		FUNC *psMain = MainFunc(1);
		uR0 = B.Temp();
		const ZEL_UINT32 uR1 = B.Temp(), uX = B.Temp(), uY = B.Temp(), uZ = B.Temp();
		psState->apsProgram[PROGRAM_SECONDARY] = AllocFixedRegList(psState);
		FIXED_REG *psResults =
		    CreateFixedReg(psState, PROGRAM_SECONDARY, FIXED_REG_LOCATION_OUTPUT, ZOR_REGTYPE_SHARED, 0, 2);
		psResults->auVRegNum[0] = uR0;
		psResults->auVRegNum[1] = uR1;
		CODEBLOCK *psBlock = psMain->sCfg.psEntry;
		Mov(B, psBlock, uX, Temp(psState, uR0));
		Mov(B, psBlock, uY, Temp(psState, uR1));
		Mov(B, psBlock, uZ, Temp(psState, uX));
		sFound = Judge(psState, {{uX, 0}, {uY, 0}, {uZ, 1}}, {uR0, uR1});
	});
	ASSERT_EQ(sRun.uCode, TV_OK) << sRun.sPrinted;
	EXPECT_EQ(sFound.find("uncoloured"), std::string::npos) << sFound;
	EXPECT_EQ(sFound.find("t" + std::to_string(uR0) + " "), std::string::npos) << sFound;
	EXPECT_NE(sFound.find("shared register"), std::string::npos) << sFound;
}

} // namespace
