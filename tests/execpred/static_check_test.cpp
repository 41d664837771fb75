// Static determination over hand-built lowered regions: which loops keep
// their real branches (ICNDLT adjust 3) and which are left to the counter.
#include <string>
#include <vector>

#include "execpred/cf_abstraction.h"
#include "execpred/exec_mask.h"
#include "execpred/static_check.h"
#include "ir/fixed_reg.h"
#include "ir/inst_types.h"
#include "ir/operand.h"
#include "ir/vreg.h"
#include "support/ir_fixture.h"

namespace {

// Builds the regions the abstraction leaves before its jumps are lowered,
// from a small text:
//   x         a plain block
//   b c r     an unconditional break, continue or return
//   B / K     a conditional break marked divergent / uniform
//   R         a conditional return marked divergent
//   S{..}     an if on a uniform predicate, S{..|..} with an else
//   D{..}     the same on a divergent predicate
//   L{..}     a loop whose test is uniform (adjust 3); l{..} a divergent one
//   W{..|..}  a switch loop on a uniform selector, one region per case;
//             w{..|..} on a divergent one
class ShapeBuilder {
public:
	ShapeBuilder(ZOR_STATE *psStateIn, IrBuilder &B) : psState(psStateIn)
	{
		psFunc = B.Func(2, "SHAPE");
		psFunc->eProgram = PROGRAM_MAIN;
		if (psState->apsProgram[PROGRAM_MAIN] == nullptr) {
			psState->apsProgram[PROGRAM_MAIN] = AllocFixedRegList(psState);
		}
		InitEMCRegs(asEMC);
	}

	void Build(const char *pszShape)
	{
		const char *p = pszShape;
		CODEBLOCK *psLast = Seq(p, psFunc->sCfg.psEntry);
		ZOR_ASSERT(*p == '\0');
		SetBlockUnconditional(psState, psLast, psFunc->sCfg.psExit);
	}

	FUNC *psFunc;
	// ICNDLT of each loop, in the order the loops open.
	std::vector<INST *> apsLoopTests;

private:
	ZOR_STATE *psState;
	EXECPRED_EMC_REGS asEMC;

	CODEBLOCK *NewBlock() { return AllocateBlock(psState, &psFunc->sCfg); }

	CODEBLOCK *CndBlock(IOPCODE eOpcode, const ARG *psCond, ZEL_UINT32 bSense, ZEL_UINT32 uAdjust)
	{
		CODEBLOCK *psBlock = NewBlock();
		EmitCndInst(psState, asEMC, psBlock, eOpcode, psCond, bSense,
		            eOpcode == ICNDLT ? GetNextPredicateRegister(psState) : 0, uAdjust);
		return psBlock;
	}

	ARG NewPred()
	{
		ARG sPred;
		InitInstArg(psState, ZOR_REGTYPE_PREDICATE, GetNextPredicateRegister(psState), &sPred);
		return sPred;
	}

	CODEBLOCK *Jump(CODEBLOCK *psCur, IOPCODE eOpcode, bool bConditional, bool bStatic)
	{
		CODEBLOCK *psJump = NewBlock();
		INST *psInst = AllocateInst(psState, nullptr);
		SetOpcode(psState, psInst, eOpcode);
		if (bConditional) {
			SetArgumentCount(psState, psInst, 2);
			ARG sPred = NewPred();
			SetSrcFromArg(psState, psInst, 0, &sPred);
			SetSrc(psState, psInst, 1, ZOR_REGTYPE_IMMEDIATE, 1);
			psInst->u.psEPJump->bStatic = bStatic ? 1U : 0U;
		} else {
			SetArgumentCount(psState, psInst, 0);
		}
		AppendInst(psState, psJump, psInst);
		SetBlockUnconditional(psState, psCur, psJump);
		CODEBLOCK *psNext = NewBlock();
		SetBlockExecPredCond(psState, psJump, psNext, psFunc->sCfg.psExit, ZEL_FALSE);
		return psNext;
	}

	CODEBLOCK *If(const char *&p, CODEBLOCK *psCur, ZEL_BOOL bStatic)
	{
		ARG sPred = NewPred();
		CODEBLOCK *psSt = CndBlock(ICNDST, &sPred, 0, 1);
		SetBlockUnconditional(psState, psCur, psSt);
		CODEBLOCK *psThen = NewBlock();
		CODEBLOCK *psThenLast = Seq(p, psThen);
		CODEBLOCK *psEnd = CndBlock(ICNDEND, nullptr, 0, 1);
		if (*p == '|') {
			p++;
			CODEBLOCK *psEf = CndBlock(ICNDEF, nullptr, 1, 1);
			CODEBLOCK *psElse = NewBlock();
			SetBlockUnconditional(psState, Seq(p, psElse), psEnd);
			SetBlockExecPredCond(psState, psEf, psElse, psEnd, bStatic);
			SetBlockExecPredCond(psState, psSt, psThen, psEf, bStatic);
			SetBlockUnconditional(psState, psThenLast, psEf);
		} else {
			SetBlockExecPredCond(psState, psSt, psThen, psEnd, bStatic);
			SetBlockUnconditional(psState, psThenLast, psEnd);
		}
		return psEnd;
	}

	CODEBLOCK *Loop(const char *&p, CODEBLOCK *psCur, ZEL_UINT32 uAdjust)
	{
		CODEBLOCK *psStLoop = CndBlock(ICNDSTLOOP, nullptr, 1, 2);
		SetBlockUnconditional(psState, psCur, psStLoop);
		CODEBLOCK *psHeader = NewBlock();
		SetBlockUnconditional(psState, psStLoop, psHeader);
		const size_t uIndex = apsLoopTests.size();
		apsLoopTests.push_back(nullptr);
		CODEBLOCK *psBodyLast = Seq(p, psHeader);
		CODEBLOCK *psEfLoop = CndBlock(ICNDEFLOOP, nullptr, 1, 0);
		SetBlockUnconditional(psState, psBodyLast, psEfLoop);
		ARG sNever;
		InitInstArg(psState, ZOR_REGTYPE_IMMEDIATE, 0, &sNever);
		CODEBLOCK *psLt = CndBlock(ICNDLT, &sNever, 1, uAdjust);
		SetBlockUnconditional(psState, psEfLoop, psLt);
		CODEBLOCK *psNext = NewBlock();
		SetBlockConditional(psState, psLt, GetFirstInst(psLt)->asDest[1].uNumber, psHeader, psNext, ZEL_TRUE);
		apsLoopTests[uIndex] = GetFirstInst(psLt);
		return psNext;
	}

	CODEBLOCK *Switch(const char *&p, CODEBLOCK *psCur, ZEL_BOOL bStatic)
	{
		CODEBLOCK *psStSwitch = CndBlock(ICNDSTSWITCH, nullptr, 1, 2);
		SetBlockUnconditional(psState, psCur, psStSwitch);
		CODEBLOCK *psSwitch = CndBlock(ICNDSETLSWITCH, nullptr, 0, 0);
		SetBlockUnconditional(psState, psStSwitch, psSwitch);
		CODEBLOCK *psLpc = CndBlock(ICNDLPCSWITCH, nullptr, 0, 0);
		std::vector<CODEBLOCK *> apsCases;
		for (;;) {
			CODEBLOCK *psCase = NewBlock();
			apsCases.push_back(psCase);
			SetBlockUnconditional(psState, Seq(p, psCase), psLpc);
			if (*p != '|') {
				break;
			}
			p++;
		}
		const ZEL_UINT32 uCases = static_cast<ZEL_UINT32>(apsCases.size()) - 1U;
		ZOR_ASSERT(uCases > 0U);
		ZEL_UINT32 *auValues = ZorAllocArray<ZEL_UINT32>(psState, uCases);
		ZEL_UINT32 *auSuccs = ZorAllocArray<ZEL_UINT32>(psState, uCases);
		for (ZEL_UINT32 uCase = 0; uCase < uCases; uCase++) {
			auValues[uCase] = uCase;
			auSuccs[uCase] = uCase;
		}
		ARG sSelector;
		InitInstArg(psState, ZOR_REGTYPE_TEMP, GetNextTempRegister(psState), &sSelector);
		SetBlockSwitch(psState, psSwitch, uCases + 1U, apsCases.data(), &sSelector, TV_REGFORMAT_U32, bStatic, uCases,
		               uCases, auValues, auSuccs);
		CODEBLOCK *psEndSwitch = CndBlock(ICNDENDSWITCH, nullptr, 0, 2);
		SetBlockExecPredCond(psState, psLpc, psSwitch, psEndSwitch, bStatic);
		return psEndSwitch;
	}

	CODEBLOCK *Seq(const char *&p, CODEBLOCK *psCur)
	{
		while (*p != '\0' && *p != '}' && *p != '|') {
			const char c = *p++;
			const bool bBody = c == 'S' || c == 'D' || c == 'L' || c == 'l' || c == 'W' || c == 'w';
			if (bBody) {
				ZOR_ASSERT(*p == '{');
				p++;
			}
			switch (c) {
			case 'x': {
				CODEBLOCK *psPlain = NewBlock();
				SetBlockUnconditional(psState, psCur, psPlain);
				psCur = psPlain;
				break;
			}
			case 'b': psCur = Jump(psCur, IBREAK, false, false); break;
			case 'c': psCur = Jump(psCur, ICONTINUE, false, false); break;
			case 'r': psCur = Jump(psCur, IRETURN, false, false); break;
			case 'B': psCur = Jump(psCur, IBREAK, true, false); break;
			case 'K': psCur = Jump(psCur, IBREAK, true, true); break;
			case 'R': psCur = Jump(psCur, IRETURN, true, false); break;
			case 'S': psCur = If(p, psCur, ZEL_TRUE); break;
			case 'D': psCur = If(p, psCur, ZEL_FALSE); break;
			case 'L': psCur = Loop(p, psCur, 3); break;
			case 'l': psCur = Loop(p, psCur, 2); break;
			case 'W': psCur = Switch(p, psCur, ZEL_TRUE); break;
			case 'w': psCur = Switch(p, psCur, ZEL_FALSE); break;
			default: ZOR_ASSERT(!"unknown shape letter");
			}
			if (bBody) {
				ZOR_ASSERT(*p == '}');
				p++;
			}
		}
		return psCur;
	}
};

struct StaticCase {
	const char *pszShape;
	// ICNDLT adjust of each loop, in opening order.
	const char *pszAdjusts;
	bool bHasReturn;
};

class StaticCheckTest : public IrBuilderTest, public ::testing::WithParamInterface<StaticCase> {};

TEST_P(StaticCheckTest, LoopsKeepRealBranchesOnlyWhileEveryJumpIsUniform)
{
	const StaticCase &sCase = GetParam();
	std::string sAdjusts;
	STATIC_CHECK_DATA sResult = {};
	Ok([&] {
		ShapeBuilder sShape(psState, B);
		sShape.Build(sCase.pszShape);
		sResult = ExecPredCheckStatic(psState, sShape.psFunc->sCfg.psEntry);
		for (const INST *psTest : sShape.apsLoopTests) {
			sAdjusts += std::to_string(psTest->asArg[3].uNumber);
		}
	});
	EXPECT_EQ(sAdjusts, sCase.pszAdjusts) << sCase.pszShape;
	EXPECT_EQ(sResult.bHasReturn != 0, sCase.bHasReturn) << sCase.pszShape;
}

const StaticCase g_asStaticCases[] = {
    // Breaks and continues against the loop they leave.
    {"L{S{b}x}", "3", false},
    {"L{S{x|c}}", "3", false},
    {"L{D{b}}", "2", false},
    {"L{D{x|c}}", "2", false},
    {"l{S{b}}", "2", false},
    {"L{D{x}}", "3", false},
    {"L{K}", "3", false},
    {"L{B}", "2", false},
    // Loops inside loops: a break belongs to its own loop only.
    {"L{l{B}}", "32", false},
    {"l{L{S{b}}}", "23", false},
    {"L{L{x}D{b}}", "23", false},
    // Returns leave every loop around them.
    {"r", "", true},
    {"L{S{r}}", "3", true},
    {"L{R}", "2", true},
    {"D{L{S{r}}}", "2", true},
    {"L{l{S{r}}}", "22", true},
    {"L{L{S{r}}}", "33", true},
    {"l{L{S{r}}}", "22", true},
    // The outer loop turns divergent only after the inner one closed.
    {"L{L{S{r}}D{b}}", "22", true},
    {"L{L{L{S{r}}}D{c}}", "222", true},
    {"L{L{S{r}}}L{D{b}}", "332", true},
    // Switch loops: the case regions of a divergent switch diverge.
    {"L{W{b|c}}", "3", false},
    {"L{w{x|b}}", "2", false},
    {"L{w{x|x}}", "3", false},
    {"W{L{S{r}}|x}", "3", true},
    {"w{L{S{r}}|x}", "2", true},
    {"L{W{x|w{x|x|b}|S{c}}}", "2", false},
    {"W{x|L{b}|x}L{S{b}}", "33", false},
};

INSTANTIATE_TEST_SUITE_P(Shapes, StaticCheckTest, ::testing::ValuesIn(g_asStaticCases));

// A lowered jump: the ICNDSM takes the jump's condition and sense (an
// instance jumps when its condition differs from the sense); a static jump
// keeps a real branch and its ICNDSM is not emitted, a dynamic one branches
// on the counter with the re-enable point as third successor.
struct JumpCase {
	bool bConditional;
	ZEL_UINT32 uSense;
	bool bStatic;
	CBTYPE eType;
	// Successor index of the target when the predicate holds (real branch).
	ZEL_UINT32 uTargetSucc;
};

class StaticJumpTest : public IrBuilderTest, public ::testing::WithParamInterface<JumpCase> {};

TEST_P(StaticJumpTest, JumpLowersToTheCounterOrARealBranch)
{
	const JumpCase &sCase = GetParam();
	Ok([&] {
		FUNC *psFunc = B.Func(2, "JUMP");
		psFunc->eProgram = PROGRAM_MAIN;
		if (psState->apsProgram[PROGRAM_MAIN] == nullptr) {
			psState->apsProgram[PROGRAM_MAIN] = AllocFixedRegList(psState);
		}
		EXECPRED_EMC_REGS asEMC;
		InitEMCRegs(asEMC);
		CODEBLOCK *psJump = psFunc->sCfg.psEntry;
		CODEBLOCK *psNext = B.NewBlock(psFunc);
		CODEBLOCK *psTarget = B.NewBlock(psFunc);
		CODEBLOCK *psReenable = B.NewBlock(psFunc);
		SetBlockUnconditional(psState, psNext, psReenable);
		SetBlockUnconditional(psState, psTarget, psReenable);
		SetBlockUnconditional(psState, psReenable, psFunc->sCfg.psExit);
		INST *psInst = B.Inst(IBREAK);
		const ZEL_UINT32 uPred = GetNextPredicateRegister(psState);
		if (sCase.bConditional) {
			SetArgumentCount(psState, psInst, 2);
			SetSrc(psState, psInst, 0, ZOR_REGTYPE_PREDICATE, uPred);
			SetSrc(psState, psInst, 1, ZOR_REGTYPE_IMMEDIATE, sCase.uSense);
		} else {
			SetArgumentCount(psState, psInst, 0);
		}
		AppendInst(psState, psJump, psInst);
		SetBlockExecPredCond(psState, psJump, psNext, psTarget, ZEL_FALSE);
		CODEBLOCK *psClosest = psReenable;
		ZEL_UINT32 bJumpLowered = ZEL_FALSE;
		CODEBLOCK *psCursor = nullptr;
		LowerEPJump(psState, asEMC, psJump, sCase.bStatic ? ZEL_TRUE : ZEL_FALSE, psTarget, 4, &psClosest,
		            &bJumpLowered, &psCursor);
		EXPECT_TRUE(bJumpLowered);
		EXPECT_EQ(psCursor, psNext);
		const INST *psSm = GetFirstInst(psJump);
		ASSERT_NE(psSm, nullptr);
		EXPECT_EQ(psSm->eOpcode, ICNDSM);
		EXPECT_EQ(GetNextInst(psSm), nullptr);
		EXPECT_EQ(psSm->asArg[1].uType, sCase.bConditional ? ZOR_REGTYPE_PREDICATE : ZOR_REGTYPE_IMMEDIATE);
		EXPECT_EQ(psSm->asArg[2].uNumber, sCase.bConditional ? sCase.uSense : 1U);
		EXPECT_EQ(psSm->asArg[3].uNumber, 4U);
		EXPECT_EQ(GetInstFlag(psSm, INST_NOEMIT) != 0, sCase.bStatic);
		ASSERT_EQ(psJump->eType, sCase.eType);
		switch (sCase.eType) {
		case CBTYPE_EXECPRED_COND:
			ASSERT_EQ(psJump->uNumSuccs, 3U);
			EXPECT_EQ(psJump->asSuccs[0].psDest, psNext);
			EXPECT_EQ(psJump->asSuccs[1].psDest, psTarget);
			EXPECT_EQ(psJump->asSuccs[2].psDest, psReenable);
			EXPECT_FALSE(psJump->bStatic);
			break;
		case CBTYPE_COND:
			ASSERT_EQ(psJump->uNumSuccs, 2U);
			EXPECT_TRUE(psJump->bStatic);
			EXPECT_EQ(psJump->u.sCond.sPredSrc.uType, ZOR_REGTYPE_PREDICATE);
			EXPECT_EQ(psJump->u.sCond.sPredSrc.uNumber, uPred);
			EXPECT_EQ(psJump->asSuccs[sCase.uTargetSucc].psDest, psTarget);
			EXPECT_EQ(psJump->asSuccs[1U - sCase.uTargetSucc].psDest, psNext);
			break;
		default:
			ASSERT_EQ(psJump->uNumSuccs, 1U);
			EXPECT_EQ(psJump->asSuccs[0].psDest, psTarget);
			break;
		}
	});
}

const JumpCase g_asJumpCases[] = {
    {false, 1, false, CBTYPE_EXECPRED_COND, 0},
    {true, 0, false, CBTYPE_EXECPRED_COND, 0},
    {false, 1, true, CBTYPE_UNCOND, 0},
    // Sense 1: the instances whose predicate is false jump.
    {true, 1, true, CBTYPE_COND, 1},
    {true, 0, true, CBTYPE_COND, 0},
};

INSTANTIATE_TEST_SUITE_P(Jumps, StaticJumpTest, ::testing::ValuesIn(g_asJumpCases));

} // namespace
