// Conversion of control flow: each structured form becomes the blocks and
// edges expected, and the graphs pass the invariant checker. Bodies hold
// TRIGGER, which converts to one ITRIGGER, as a visible marker.
#include <gtest/gtest.h>

#include "ir/cfg.h"
#include "support/front_end_harness.h"
#include "support/talvern_builder.h"
#include "base/state_flags.h"

using namespace tv;

namespace {

// Input temporary n channel c is r(9 + 4n + c); input predicate n channel c is
// p(1 + 4n + c). Functions are named by their creation number: the secondary
// program is 0, main 1, callees from 2 in the order they are first called.
ConvertResult Convert(Program &sProg, ZEL_UINT32 eShaderType = ZOR_SHADERTYPE_VERTEX,
                      const std::function<void(ZOR_STATE *)> &fnInspect = {})
{
	// The context ends with this call, so a test that needs the ZOR_STATE reads it inside
	// fnInspect and keeps copies of what it wants.
	TestContext sContext;
	return ConvertProgram(sContext, FrontEndParams(eShaderType), sProg.First(), nullptr, fnInspect);
}

// The code is asserted first because the report and dump mean little after a refusal. A failed
// ASSERT_EQ leaves this helper but not the calling test, so code placed after a call still runs.
void ExpectConverts(Program &sProg, const std::string &sExpected)
{
	ConvertResult r = Convert(sProg);
	ASSERT_EQ(r.uCode, TV_OK) << r.sPrinted;
	EXPECT_EQ(r.sIrReport, "");
	EXPECT_EQ(r.sDump, sExpected);
}

// IFNZBIT tests channel z, so temporary 0 gives r(9 + 0 + 2) = r11. Blocks are numbered by
// following the first successor to its end before the second: the then side is B1, the join B2,
// the exit B3, and the else side comes last as B4.
TEST(ControlFlow, IfElseJoinsBothSides)
{
	Program p;
	p.Func();
	p.Add(TVOP_IFNZBIT, {R(0)});
	p.Op(TVOP_TRIGGER);
	p.Op(TVOP_ELSE);
	p.Op(TVOP_TRIGGER).Op(TVOP_TRIGGER);
	p.Op(TVOP_ENDIF);
	p.Op(TVOP_RET);
	ExpectConverts(p, "func MAIN FUNCTION (nesting 0)\n"
	                  "B0:\n  IICOMP32.ne p0, r11, hw0\n  ? p0 B1 : B4\n"
	                  "B1:\n  ITRIGGER\n  -> B2\n"
	                  "B2:\n  -> B3\n"
	                  "B3:\n  exit\n"
	                  "B4:\n  ITRIGGER\n  ITRIGGER\n  -> B2\n");
}

// With the negate, a nonzero r15 (9 + 4 + 2) goes to B1, the code after ENDIF, and zero goes to
// B3, the then side. B3 holds just the return, so it is an empty block with an edge to the exit B2
// and none to the join.
TEST(ControlFlow, IfWhoseThenSideReturnsContinuesOnTheElseSide)
{
	Program p;
	p.Func();
	p.Add(TVOP_IFNZBIT, {Neg(R(1))});
	p.Op(TVOP_RET);
	p.Op(TVOP_ENDIF);
	p.Op(TVOP_TRIGGER);
	p.Op(TVOP_RET);
	// The negate bit swaps the successors.
	ExpectConverts(p, "func MAIN FUNCTION (nesting 0)\n"
	                  "B0:\n  IICOMP32.ne p0, r15, hw0\n  ? p0 B1 : B3\n"
	                  "B1:\n  ITRIGGER\n  -> B2\n"
	                  "B2:\n  exit\n"
	                  "B3:\n  -> B2\n");
}

// A predicate swizzle has three bits per channel and must name one channel four times: 0x249 is
// 1,1,1,1 and picks y, which is p(1 + 0 + 1) = p2. TVREG_SWIZ_NONE reads channel x, as swizzle 0
// does.
TEST(ControlFlow, IfOnAPredicateChannel)
{
	struct {
		ZEL_UINT16 uSwiz;
		ZEL_UINT32 uPredReg;
	} asCases[] = {{0, 1}, {TVREG_SWIZ_NONE, 1}, {0x249, 2}, {0x492, 3}, {0x6DB, 4}};
	for (auto &c : asCases) {
		Program p;
		p.Func();
		p.Add(TVOP_SETP, PDst(0, 0xF), {R(0), CompOp(1), R(0)});
		INPUT_REGISTER sPred = P(0);
		sPred.u.uSwiz = c.uSwiz;
		p.Add(TVOP_IFP, {Neg(sPred)});
		p.Op(TVOP_TRIGGER);
		p.Op(TVOP_ENDIF);
		p.Op(TVOP_RET);
		// SETP has no converter yet: check the branch on a program without it.
		Program q;
		q.Func();
		q.Add(TVOP_IFP, {Neg(sPred)});
		q.Op(TVOP_TRIGGER);
		q.Op(TVOP_ENDIF);
		q.Op(TVOP_RET);
		ConvertResult r = Convert(q);
		ASSERT_EQ(r.uCode, TV_OK) << r.sPrinted;
		// Negated: true goes past the body.
		std::string sBranch = "? p" + std::to_string(c.uPredReg) + " B1 : B3\n";
		// B1 is the code after ENDIF, B2 the exit and B3 the body. The newline in the pattern
		// keeps B3 from matching a longer block number.
		EXPECT_NE(r.sDump.find(sBranch), std::string::npos) << r.sDump;
	}
	Program p;
	p.Func();
	INPUT_REGISTER sBad = P(0);
	// 0x123 splits into the selectors 3, 4, 4, 0 from the low bits up, so the channels disagree
	// and there is no single predicate to branch on.
	sBad.u.uSwiz = 0x123;
	p.Add(TVOP_IFP, {sBad});
	p.Op(TVOP_ENDIF).Op(TVOP_RET);
	ConvertResult r = Convert(p);
	EXPECT_EQ(r.uCode, TV_ERR_GENERIC);
	EXPECT_NE(r.sPrinted.find("{IF/BREAK/CALL}P with invalid swizzle."), std::string::npos);
}

// Both ways out of the body lead to B2, the block after the loop: the conditional break directly,
// and the plain BREAK through B4. Nothing reaches the end of the body, so no edge returns to B1
// and no continue block shows in the dump.
TEST(ControlFlow, LoopLeftOnlyThroughBreakDropsItsUnusedContinueBlock)
{
	Program p;
	p.Func();
	p.Op(TVOP_GLSLLOOP);
	p.Op(TVOP_TRIGGER);
	p.Add(TVOP_BREAKNZBIT, {R(0)});
	p.Op(TVOP_TRIGGER);
	p.Op(TVOP_BREAK);
	p.Op(TVOP_GLSLENDLOOP);
	p.Op(TVOP_RET);
	ExpectConverts(p, "func MAIN FUNCTION (nesting 0)\n"
	                  "B0:\n  -> B1\n"
	                  "B1:\n  ITRIGGER\n  IICOMP32.ne p0, r11, hw0\n  ? p0 B2 : B4\n"
	                  "B2:\n  -> B3\n"
	                  "B3:\n  exit\n"
	                  "B4:\n  ITRIGGER\n  -> B2\n");
}

// A labelled block that a jump reaches inside an unreachable loop has no
// header or exit to branch to, in the loop's body or its tail.
TEST(ControlFlow, LabelledBlockInsideAnUnreachableLoopIsRefused)
{
	for (bool bTail : {false, true}) {
		Program p;
		p.Func();
		// The jump ends the block, so the loop header that follows has no way in. Label 10 is then
		// the sole live entry to the loop's inside.
		p.Add(TVOP_JUMP, {Label(10)});
		p.Op(TVOP_GLSLLOOP);
		// With the tail marker the label falls in the loop's tail, and without it in the body.
		// Both must give the same refusal.
		if (bTail) {
			p.Op(TVOP_GLSLLOOPTAIL);
		}
		p.Add(TVOP_BLOCK, {Label(10)});
		p.Op(TVOP_TRIGGER);
		p.Op(TVOP_GLSLENDLOOP);
		p.Op(TVOP_RET);
		ConvertResult r = Convert(p);
		EXPECT_EQ(r.uCode, TV_ERR_INVALID_PROG_STRUCT) << bTail << r.sPrinted;
		EXPECT_NE(r.sPrinted.find("Labelled block inside an unreachable loop."), std::string::npos) << bTail;
	}
}

// The second argument of Pred picks the channel, with 4 for x, 5 for y and 6 for z. The predicate
// on the loop's start is tested once before entry (p1, else B4), and the one on its end decides
// after the tail whether to go round again (p2, back to B1).
TEST(ControlFlow, LoopWithContinueConditionAndTail)
{
	Program p;
	p.Func();
	p.Add(TVOP_GLSLSTATICLOOP).uPredicate = Pred(0, 4);
	p.Add(TVOP_GLSLCONTINUE).uPredicate = Pred(1, 6, true);
	p.Op(TVOP_TRIGGER);
	p.Op(TVOP_GLSLLOOPTAIL);
	p.Op(TVOP_TRIGGER).Op(TVOP_TRIGGER);
	p.Add(TVOP_GLSLENDLOOP).uPredicate = Pred(0, 5);
	p.Op(TVOP_RET);
	// Predicates 0 and 1: p1..p4 and p5..p8. The continue with p1.z negated
	// goes to the continue block (the tail, B3) when p1.z is false.
	ExpectConverts(p, "func MAIN FUNCTION (nesting 0)\n"
	                  "B0:\n  ? static p1 B1 : B4\n"
	                  "B1:\n  ? p7 B2 : B3\n"
	                  "B2:\n  ITRIGGER\n  -> B3\n"
	                  "B3:\n  ITRIGGER\n  ITRIGGER\n  ? static p2 B1 : B4\n"
	                  "B4:\n  -> B5\n"
	                  "B5:\n  exit\n");
}

// Stacked labels share one block: 5 takes B1, while 7 has no code of its own before DEFAULT and so
// shares B4 with it. The BREAK after the first body leads to B2, past ENDSWITCH.
TEST(ControlFlow, SwitchRecordsCasesWithinTheSelectorFormat)
{
	Program p;
	p.Func();
	p.Add(TVOP_SWITCH, {R(0, "xyzw", TV_REGFORMAT_U8)});
	p.Add(TVOP_CASE, {Imm(5)});
	// U8 holds at most 255, so a selector in that format can never equal 300.
	p.Add(TVOP_CASE, {Imm(300)});
	p.Op(TVOP_TRIGGER);
	p.Op(TVOP_BREAK);
	p.Add(TVOP_CASE, {Imm(7)});
	p.Op(TVOP_DEFAULT);
	p.Op(TVOP_TRIGGER).Op(TVOP_TRIGGER);
	p.Op(TVOP_ENDSWITCH);
	p.Op(TVOP_RET);
	// 300 does not fit U8 and is dropped; the selector is channel z.
	ExpectConverts(p, "func MAIN FUNCTION (nesting 0)\n"
	                  "B0:\n  switch r11 5:B1 7:B4 default:B4\n"
	                  "B1:\n  ITRIGGER\n  -> B2\n"
	                  "B2:\n  -> B3\n"
	                  "B3:\n  exit\n"
	                  "B4:\n  ITRIGGER\n  ITRIGGER\n  -> B2\n");
}

// With no case and no default there is nothing to choose between, so the selector is not read and
// B0 gets a plain edge to the code after the switch.
TEST(ControlFlow, EmptySwitchFallsStraightThrough)
{
	Program p;
	p.Func();
	p.Add(TVOP_SWITCH, {R(0)});
	p.Op(TVOP_ENDSWITCH);
	p.Op(TVOP_TRIGGER);
	p.Op(TVOP_RET);
	ExpectConverts(p, "func MAIN FUNCTION (nesting 0)\n"
	                  "B0:\n  -> B1\n"
	                  "B1:\n  ITRIGGER\n  -> B2\n"
	                  "B2:\n  exit\n");
}

// Label 2 is called from main and from label 1 but appears once, as L3. Nesting is one more than
// the deepest callee's: L3 calls nothing and has 0, L2 has 1 and main has 2. Each call sits in a
// block of its own, which lets the conditional one be stepped over by the edge from B2 to B4.
TEST(ControlFlow, CallsConvertEachCalleeOnceAndCountNesting)
{
	Program p;
	p.Func();
	p.Add(TVOP_CALL, {Label(1)});
	p.Add(TVOP_CALLNZBIT, {Label(2), R(0)});
	p.Op(TVOP_RET);
	p.Func(1);
	p.Add(TVOP_CALL, {Label(2)});
	p.Op(TVOP_RET);
	p.Func(2);
	p.Op(TVOP_TRIGGER);
	p.Op(TVOP_RET);
	ExpectConverts(p, "func MAIN FUNCTION (nesting 2)\n"
	                  "B0:\n  -> B1\n"
	                  "B1:\n  ICALL L2\n  -> B2\n"
	                  "B2:\n  IICOMP32.ne p0, r11, hw0\n  ? p0 B3 : B4\n"
	                  "B3:\n  ICALL L3\n  -> B4\n"
	                  "B4:\n  -> B5\n"
	                  "B5:\n  exit\n"
	                  "func L2 (nesting 1)\n"
	                  "B0:\n  -> B1\n"
	                  "B1:\n  ICALL L3\n  -> B2\n"
	                  "B2:\n  -> B3\n"
	                  "B3:\n  exit\n"
	                  "func L3 (nesting 0)\n"
	                  "B0:\n  ITRIGGER\n  -> B1\n"
	                  "B1:\n  exit\n");
}

// The dead call leaves no ICALL and adds nothing to main's nesting, which stays 0, yet label 4 is
// still given a number and a body as L2.
TEST(ControlFlow, CodeAfterReturnIsSkippedButItsCalleeIsConverted)
{
	Program p;
	p.Func();
	p.Op(TVOP_RET);
	p.Op(TVOP_TRIGGER);
	p.Add(TVOP_CALL, {Label(4)});
	p.Add(TVOP_IFNZBIT, {R(0)});
	p.Op(TVOP_TRIGGER);
	p.Op(TVOP_ENDIF);
	p.Func(4);
	p.Op(TVOP_RET);
	ExpectConverts(p, "func MAIN FUNCTION (nesting 0)\n"
	                  "B0:\n  -> B1\n"
	                  "B1:\n  exit\n"
	                  "func L2 (nesting 0)\n"
	                  "B0:\n  -> B1\n"
	                  "B1:\n  exit\n");
}

// BRANCH tests channel x, so temporary 1 gives r(9 + 4 + 0) = r13, where IFNZBIT would read z.
// Nonzero goes to the first label, 10, and zero to the second, 20. Both labels are used before
// their blocks appear, and label 20's block comes first in the program though it is numbered last.
TEST(ControlFlow, LabelledBlocksJumpsAndBranches)
{
	Program p;
	p.Func();
	p.Add(TVOP_BRANCH, {R(1), Label(10), Label(20)});
	p.Add(TVOP_BLOCK, {Label(20)});
	p.Op(TVOP_TRIGGER);
	p.Add(TVOP_JUMP, {Label(10)});
	p.Add(TVOP_BLOCK, {Label(10)});
	p.Op(TVOP_RET);
	ExpectConverts(p, "func MAIN FUNCTION (nesting 0)\n"
	                  "B0:\n  IICOMP32.ne p0, r13, hw0\n  ? p0 B1 : B3\n"
	                  "B1:\n  -> B2\n"
	                  "B2:\n  exit\n"
	                  "B3:\n  ITRIGGER\n  -> B1\n");
}

TEST(ControlFlow, LongStraightRunsAreSplitIntoBlocksOfTenThousand)
{
	Program p;
	p.Func();
	for (int i = 0; i < 25000; i++) {
		p.Op(TVOP_TRIGGER);
	}
	p.Op(TVOP_RET);
	std::vector<ZEL_UINT32> auCounts;
	ConvertResult r = Convert(p, ZOR_SHADERTYPE_VERTEX, [&](ZOR_STATE *psState) {
		const CFG *psCfg = &psState->psMainFirstFragment->sCfg;
		// The walk follows the single successor of each unconditional block and stops at the exit,
		// whose type differs, so the exit adds no count to the list.
		for (const CODEBLOCK *psBlock = psCfg->psEntry; psBlock->eType == CBTYPE_UNCOND;
		     psBlock = psBlock->asSuccs[0].psDest) {
			auCounts.push_back(psBlock->uInstCount);
		}
	});
	ASSERT_EQ(r.uCode, TV_OK) << r.sPrinted;
	EXPECT_EQ(auCounts, (std::vector<ZEL_UINT32>{10000, 10000, 5000}));
	EXPECT_EQ(r.sIrReport, "");
}

TEST(ControlFlow, DeepNestingAndLongCallChainsUseNoNativeRecursion)
{
	// Deep enough that a frame per level on the native stack would overflow it.
	const int kDepth = 50000;
	Program p;
	p.Func();
	for (int i = 0; i < kDepth; i++) {
		p.Add(TVOP_IFNZBIT, {R(0)});
		p.Op(TVOP_GLSLLOOP);
	}
	p.Op(TVOP_BREAK);
	// The constructs close in the reverse of the order they were opened, loop before if, making
	// 100000 nested levels in all.
	for (int i = 0; i < kDepth; i++) {
		p.Op(TVOP_GLSLENDLOOP);
		p.Op(TVOP_ENDIF);
	}
	p.Add(TVOP_CALL, {Label(0)});
	p.Op(TVOP_RET);
	const ZEL_UINT32 kChain = 10000;
	for (ZEL_UINT32 i = 0; i < kChain; i++) {
		p.Func(i);
		// The last function, label 9999, calls nothing and has nesting 0. Label 0 therefore has
		// 9999 and main, which calls it, has 10000, the value of kChain.
		if (i + 1 < kChain) {
			p.Add(TVOP_CALL, {Label(i + 1)});
		}
		p.Op(TVOP_RET);
	}
	ConvertResult r = Convert(p, ZOR_SHADERTYPE_VERTEX, [&](ZOR_STATE *psState) {
		EXPECT_EQ(psState->psMainFirstFragment->uNestingLevel, kChain);
	});
	ASSERT_EQ(r.uCode, TV_OK) << r.sPrinted;
}

} // namespace
