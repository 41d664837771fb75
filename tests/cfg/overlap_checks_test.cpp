// Overlap checks of pixel shaders: what each instruction needs, which check
// covers which, where the checks go in small programs and, on random graphs,
// that every need has a dominating covering check outside loops and that no
// check is covered by another.
#include <algorithm>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "cfg/analysis_fixture.h"
#include "cfg/overlap_checks.h"
#include "cfg/walk.h"
#include "ir/inst_types.h"
#include "ir/operand.h"
#include "ir/shader_state.h"

namespace {

// Output registers 1 and 2 belong to render targets that ask for checks.
constexpr ZEL_UINT32 kCheckedOutputs = (1U << 1) | (1U << 2);

// Fixture of a pixel shader state in which output registers 1 and 2 ask for overlap checks. Tests
// build programs with Add or the builder, run a function of the pass, and read the result back as
// text through Show and ShowFunc.
class OverlapChecksTest : public CfgAnalysisTest {
protected:
	// The shader state keeps a pointer to this through psSAOffsets, so it is a member of the
	// fixture and not a local of SetUp.
	TALVERN_COMPILE_PARAMS sParams;

	// The parameters are filled in and attached before CreateShaderState runs, and psPS is written
	// only after it.
	void SetUp() override
	{
		CfgAnalysisTest::SetUp();
		std::memset(&sParams, 0, sizeof(sParams));
		sParams.eShaderType = ZOR_SHADERTYPE_PIXEL;
		sParams.uSampleCount = 1;
		psState->psSAOffsets = &sParams;
		Ok([&] { CreateShaderState(psState); });
		// A set bit exempts a register from checks, hence the inversion: bits 1 and 2 end up
		// clear, so writes to outputs 1 and 2 need a check while output 3 and the others need
		// none.
		psState->sShader.psPS->uOutputRegsNoOverlapCheck = ~kCheckedOutputs;
	}

	void TearDown() override
	{
		// After an abort the shader state is not freed here; otherwise it is released before the
		// base class takes down what it set up itself.
		if (!S.bAborted) {
			Ok([&] { FreeShaderState(psState); });
		}
		CfgAnalysisTest::TearDown();
	}

	// Kinds of instruction the programs are made of.
	enum Kind { PLAIN, MEMORY, OUTPUT_WRITE, UNCHECKED_OUTPUT_WRITE, OUTPUT_READ };

	// Appends one instruction of the given kind to the block and returns it, so that a caller can
	// still change its operands, as the read cases of InstructionNeeds do.
	INST *Add(CODEBLOCK *psBlock, Kind eKind)
	{
		switch (eKind) {
		case MEMORY: {
			INST *psInst = B.Append(psBlock, IST);
			// This word is what makes the store need an ISP wait. The same IST without it needs
			// nothing, which the "plain store" case of InstructionNeeds pins down.
			psInst->u.psLdSt->uWord7 = 1;
			return psInst;
		}
		case OUTPUT_WRITE:
		case UNCHECKED_OUTPUT_WRITE: {
			INST *psInst = B.Append(psBlock, IMOV);
			// Register 2 is in kCheckedOutputs and register 3 is not, so the two kinds differ in
			// nothing but whether the write needs a check.
			SetDest(psState, psInst, 0, ZOR_REGTYPE_PIXEL_OUTPUT, eKind == OUTPUT_WRITE ? 2 : 3);
			SetSrc(psState, psInst, 0, ZOR_REGTYPE_IMMEDIATE, 0);
			return psInst;
		}
		case OUTPUT_READ: {
			INST *psInst = B.Append(psBlock, IFADD);
			// Reading special register 40 counts as reading a pixel output, so this needs a
			// pixel-shader wait although no operand has the pixel output type.
			SetSrc(psState, psInst, 0, ZOR_REGTYPE_SPECIAL_REGISTER, 40);
			SetSrc(psState, psInst, 1, ZOR_REGTYPE_IMMEDIATE, 0);
			return psInst;
		}
		// PLAIN: both sources are immediates, so neither operand creates a need.
		default: {
			INST *psInst = B.Append(psBlock, IFADD);
			SetSrc(psState, psInst, 0, ZOR_REGTYPE_IMMEDIATE, 0);
			SetSrc(psState, psInst, 1, ZOR_REGTYPE_IMMEDIATE, 0);
			return psInst;
		}
		}
	}

	static bool IsCheck(const INST *psInst) { return psInst->eOpcode == ICTRL147; }

	// A block's instructions as text: "I" ISP check, "P" pixel-shader check,
	// "IP" both, "." anything else.
	static std::string Show(const CODEBLOCK *psBlock)
	{
		std::string s;
		for (const INST *psInst : BlockInsts(psBlock)) {
			if (!IsCheck(psInst)) {
				s += '.';
				continue;
			}
			const CTRLMARK_PARAMS *ps = psInst->u.psCtrlMark;
			// The brackets keep neighbouring checks apart: one check with both waits shows as
			// "[IP]", two separate ones as "[I][P]".
			s += std::string("[") + (ps->uWord0 ? "I" : "") + (ps->uWord1 ? "P" : "") + "]";
		}
		return s;
	}

	// One string per block in array order. The block count is read at the time of the call, so a
	// block added by the pass would lengthen the list and fail a comparison with the expected one.
	std::vector<std::string> ShowFunc(const FUNC *psFunc)
	{
		std::vector<std::string> as;
		for (ZEL_UINT32 i = 0; i < psFunc->sCfg.uNumBlocks; i++) {
			as.push_back(Show(B.Block(psFunc, i)));
		}
		return as;
	}
};

// The fields are bWaitISP, bWaitPS, bWaitPSUMask and uPSUMask, in that order. As a trigger they
// choose which kinds of access are given checks: with kTriggerISP an output write stays unchecked
// even though it has a need.
const OVERLAP_CHECK_INFO kTriggerAll = {1, 1, 1, 0};
const OVERLAP_CHECK_INFO kTriggerISP = {1, 0, 0, 0};
const OVERLAP_CHECK_INFO kTriggerPS = {0, 1, 1, 0};

// Asks GetInstOverlapCheckInfo about one instruction at a time, each in a fresh single-block
// function, and compares all four result words.
TEST_F(OverlapChecksTest, InstructionNeeds)
{
	struct Case {
		const char *pszName;
		// A function and not a ready instruction, because the instruction has to be made inside Ok
		// and in the block of the case's own function.
		std::function<INST *(CODEBLOCK *)> fnMake;
		// bWaitISP, bWaitPS; the other two words always end up 0.
		ZEL_UINT32 bISP, bPS;
		ZEL_UINT32 uCompilerFlags2 = 0;
	};
	const Case asCases[] = {
	    {"feedback", [&](CODEBLOCK *p) { return B.Append(p, IISPFEEDBACK); }, 1, 0},
	    {"feedback when discards inhibit it", [&](CODEBLOCK *p) { return B.Append(p, IISPFEEDBACK); }, 0, 0,
	     TV2_DISCARD_INHIBIT_FEEDBACK},
	    {"depth feedback when discards inhibit it",
	     [&](CODEBLOCK *p) {
		     INST *psInst = B.Append(p, IISPFEEDBACK);
		     // The flag drops the need of a feedback that leaves bDepth at zero; with bDepth set
		     // the ISP wait stays, as the expected 1 shows.
		     psInst->u.psISPFeedback->bDepth = 1;
		     return psInst;
	     },
	     1, 0, TV2_DISCARD_INHIBIT_FEEDBACK},
	    {"stencil read", [&](CODEBLOCK *p) { return B.Append(p, IISP_READ_STENCIL); }, 1, 0},
	    {"depth read", [&](CODEBLOCK *p) { return B.Append(p, IISP_READ_DEPTH); }, 1, 0},
	    {"marked store", [&](CODEBLOCK *p) { return Add(p, MEMORY); }, 1, 0},
	    {"plain store", [&](CODEBLOCK *p) { return B.Append(p, IST); }, 0, 0},
	    {"load of pixel output memory",
	     [&](CODEBLOCK *p) {
		     INST *psInst = B.Append(p, ILD);
		     // Loads are marked through uWord6 and lead to a pixel-shader wait, unlike the stores
		     // of Add, which are marked through uWord7 and lead to an ISP wait.
		     psInst->u.psLdSt->uWord6 = 1;
		     return psInst;
	     },
	     0, 1},
	    {"sample of pixel output memory",
	     [&](CODEBLOCK *p) {
		     INST *psInst = B.Append(p, ISMP);
		     psInst->u.psSmp->uWord17 = 1;
		     return psInst;
	     },
	     0, 1},
	    {"write of a checked output", [&](CODEBLOCK *p) { return Add(p, OUTPUT_WRITE); }, 0, 1},
	    {"write of an unchecked output", [&](CODEBLOCK *p) { return Add(p, UNCHECKED_OUTPUT_WRITE); }, 0, 0},
	    {"read of a checked output",
	     [&](CODEBLOCK *p) {
		     INST *psInst = Add(p, PLAIN);
		     // Replaces one immediate of the plain instruction by output 1, which is in
		     // kCheckedOutputs; the other source stays an immediate, so the need can come from
		     // this operand alone.
		     SetSrc(psState, psInst, 1, ZOR_REGTYPE_PIXEL_OUTPUT, 1);
		     return psInst;
	     },
	     0, 1},
	    {"read of output special register 17", [&](CODEBLOCK *p) {
		     INST *psInst = Add(p, PLAIN);
		     SetSrc(psState, psInst, 0, ZOR_REGTYPE_SPECIAL_REGISTER, 17);
		     return psInst;
	     }, 0, 1},
	    {"read of output special register 45", [&](CODEBLOCK *p) {
		     INST *psInst = Add(p, PLAIN);
		     SetSrc(psState, psInst, 0, ZOR_REGTYPE_SPECIAL_REGISTER, 45);
		     return psInst;
	     }, 0, 1},
	    {"read of special register 25", [&](CODEBLOCK *p) {
		     INST *psInst = Add(p, PLAIN);
		     // The counterpart to registers 17 and 45: being a special register is not enough to
		     // create a need.
		     SetSrc(psState, psInst, 0, ZOR_REGTYPE_SPECIAL_REGISTER, 25);
		     return psInst;
	     }, 0, 0},
	};
	for (const Case &c : asCases) {
		SCOPED_TRACE(c.pszName);
		// Set for every case, so that the flag of one case does not carry over to the next, whose
		// default is 0.
		psState->uCompilerFlags2 = c.uCompilerFlags2;
		// The nines are neither 0 nor 1, so a word the function fails to write shows up in the
		// comparisons below.
		OVERLAP_CHECK_INFO sInfo = {9, 9, 9, 9};
		Ok([&] {
			FUNC *psFunc = B.Func(1);
			// No case is a call, so no table of callee summaries is passed.
			GetInstOverlapCheckInfo(psState, c.fnMake(psFunc->sCfg.psEntry), nullptr, &sInfo);
		});
		EXPECT_EQ(sInfo.bWaitISP, c.bISP);
		EXPECT_EQ(sInfo.bWaitPS, c.bPS);
		EXPECT_EQ(sInfo.bWaitPSUMask, 0U);
		EXPECT_EQ(sInfo.uPSUMask, 0U);
		Ok([&] { B.FreeAllFuncs(); });
	}
}

// The callee's summary waits for ISP and for the pixel-shader mask 0x4. At the call the ISP wait
// is kept, while the masked wait turns into a full one: bWaitPS becomes 1 and both mask words
// become 0.
TEST_F(OverlapChecksTest, CallTakesItsCalleeSummaryWithTheMaskWidened)
{
	OVERLAP_CHECK_INFO sInfo = {};
	Ok([&] {
		FUNC *psCallee = B.Func(1);
		FUNC *psCaller = B.Func(2);
		B.Uncond(B.Block(psCaller, 0), B.Block(psCaller, 1));
		INST *psCall = B.Call(B.Block(psCaller, 0), psCallee);
		// The table is indexed by function label, so it is sized from uMaxLabel after both
		// functions exist; made earlier, it might have no entry for the callee.
		std::vector<OVERLAP_CHECK_INFO> asFuncInfo(psState->uMaxLabel, OVERLAP_CHECK_INFO{});
		asFuncInfo[psCallee->uLabel] = {1, 0, 1, 0x4};
		GetInstOverlapCheckInfo(psState, psCall, asFuncInfo.data(), &sInfo);
	});
	EXPECT_EQ(sInfo.bWaitISP, 1U);
	EXPECT_EQ(sInfo.bWaitPS, 1U);
	EXPECT_EQ(sInfo.bWaitPSUMask, 0U);
	EXPECT_EQ(sInfo.uPSUMask, 0U);
}

TEST_F(OverlapChecksTest, OutputRegisterOutsideThePixelRangeIsAnInternalError)
{
	// RunCapture is used in place of Ok because the body is expected to abort; its result holds
	// the error code and the printed text.
	AbortResult sResult = S.RunCapture([&] {
		FUNC *psFunc = B.Func(1);
		INST *psInst = B.Append(psFunc->sCfg.psEntry, IMOV);
		SetDest(psState, psInst, 0, ZOR_REGTYPE_PIXEL_OUTPUT, 8);
		OVERLAP_CHECK_INFO sInfo;
		GetInstOverlapCheckInfo(psState, psInst, nullptr, &sInfo);
	});
	EXPECT_EQ(sResult.uCode, TV_ERR_INTERNAL);
	// The code alone would accept any internal error, so the text of the failed condition is
	// looked for as well.
	EXPECT_NE(sResult.sPrinted.find("uHwRegisterNumber < DVQ_MAXIMUM_OUTPUT_REGISTERS_PER_PIXEL"), std::string::npos);
}

TEST_F(OverlapChecksTest, Covers)
{
	struct Case {
		OVERLAP_CHECK_INFO sA, sB;
		bool bCovers;
	};
	// A full pixel-shader wait covers any mask, but even mask 0xFF does not cover a full wait.
	// Between masks, A must contain every bit of B: 0x7 covers 0x6, whereas 0x3 does not, since
	// 0x6 & ~0x3 leaves 0x4. A check with some wait also covers an empty one.
	const Case asCases[] = {
	    {{0, 0, 0, 0}, {0, 0, 0, 0}, false}, // an empty check covers nothing
	    {{1, 0, 0, 0}, {0, 0, 0, 0}, true},  {{1, 0, 0, 0}, {1, 0, 0, 0}, true},
	    {{1, 0, 0, 0}, {0, 1, 0, 0}, false}, {{0, 1, 0, 0}, {1, 0, 0, 0}, false},
	    {{1, 1, 0, 0}, {1, 1, 0, 0}, true},  {{1, 1, 0, 0}, {0, 1, 0, 0}, true},
	    {{0, 1, 0, 0}, {1, 1, 0, 0}, false}, {{0, 1, 0, 0}, {0, 0, 1, 0x6}, true},
	    {{0, 0, 1, 0x7}, {0, 0, 1, 0x6}, true}, {{0, 0, 1, 0x3}, {0, 0, 1, 0x6}, false},
	    {{0, 0, 1, 0xFF}, {0, 1, 0, 0}, false},
	};
	for (const Case &c : asCases) {
		// The result is compared with ZEL_FALSE so that any nonzero value counts as true; the
		// streamed words identify the failing pair, as these cases have no names.
		EXPECT_EQ(OverlapCheckCovers(&c.sA, &c.sB) != ZEL_FALSE, c.bCovers)
		    << c.sA.bWaitISP << c.sA.bWaitPS << c.sA.bWaitPSUMask << " " << c.sA.uPSUMask << " / " << c.sB.bWaitISP
		    << c.sB.bWaitPS << c.sB.bWaitPSUMask << " " << c.sB.uPSUMask;
	}
}

// Builds each small graph, runs InsertOverlapChecks on it, and compares the text of every block
// and the returned flag with the expected ones.
TEST_F(OverlapChecksTest, PlacementInSmallPrograms)
{
	struct Case {
		const char *pszName;
		// Successors per block, kinds per block.
		std::vector<std::vector<int>> aaSuccs;
		std::vector<std::vector<Kind>> aaKinds;
		OVERLAP_CHECK_INFO sTrigger;
		// One string per block in array order, covering the blocks without instructions too, which
		// show as "".
		std::vector<std::string> asExpected;
		bool bInserted;
	};
	// In the first case the write is in block 2 of the loop {1, 2}. Its dominator, block 1, is in
	// the loop as well, so the check moves on to the end of block 0: ".[P]". In the memory case
	// block 1 gets only "[P]", as the "[I]" of block 0 dominates its store and covers it.
	const Case asCases[] = {
	    {"a write in a loop is checked at the end of the dominator before the loop",
	     {{1}, {2}, {1, 3}, {}},
	     {{PLAIN}, {PLAIN}, {OUTPUT_WRITE}, {}},
	     kTriggerPS,
	     {".[P]", ".", ".", ""},
	     true},
	    {"a dominating write's check covers the dominated one",
	     {{1, 2}, {2}, {}},
	     {{PLAIN, OUTPUT_WRITE}, {OUTPUT_WRITE}, {OUTPUT_WRITE}},
	     kTriggerPS,
	     {".[P].", ".", "."},
	     true},
	    {"writes in two arms each get a check",
	     {{1, 2}, {3}, {3}, {}},
	     {{}, {OUTPUT_WRITE}, {OUTPUT_READ}, {OUTPUT_WRITE}},
	     kTriggerPS,
	     {"", "[P].", "[P].", "[P]."},
	     true},
	    {"a memory access and an output write need two kinds of check",
	     {{1}, {}},
	     {{MEMORY, PLAIN}, {OUTPUT_WRITE, MEMORY}},
	     kTriggerAll,
	     {"[I]..", "[P].."},
	     true},
	    {"the trigger picks the kinds of access",
	     {{1}, {}},
	     {{MEMORY, OUTPUT_WRITE}, {MEMORY}},
	     kTriggerISP,
	     {"[I]..", "."},
	     true},
	    {"unchecked outputs need nothing", {{}}, {{UNCHECKED_OUTPUT_WRITE, PLAIN}}, kTriggerAll, {".."}, false},
	    // Block 1 comes first in the array but block 2 dominates it: its
	    // check replaces block 1's.
	    {"a later dominating check replaces a dominated one",
	     {{2}, {3}, {1, 3}, {}},
	     {{PLAIN}, {OUTPUT_WRITE}, {OUTPUT_READ}, {}},
	     kTriggerPS,
	     {".", ".", "[P].", ""},
	     true},
	};
	for (const Case &c : asCases) {
		SCOPED_TRACE(c.pszName);
		std::vector<std::string> asShown;
		bool bInserted = false;
		Ok([&] {
			// All blocks are created up front, so an edge may lead to a block whose own edges and
			// instructions have not been added yet.
			FUNC *psFunc = B.Func(static_cast<ZEL_UINT32>(c.aaSuccs.size()));
			for (size_t i = 0; i < c.aaSuccs.size(); i++) {
				CODEBLOCK *psBlock = B.Block(psFunc, static_cast<ZEL_UINT32>(i));
				// One successor makes an unconditional edge and two a conditional one. A block
				// with an empty list gets no edge and serves as the exit.
				if (c.aaSuccs[i].size() == 1) {
					B.Uncond(psBlock, B.Block(psFunc, static_cast<ZEL_UINT32>(c.aaSuccs[i][0])));
				} else if (c.aaSuccs[i].size() == 2) {
					B.Cond(psBlock, B.Block(psFunc, static_cast<ZEL_UINT32>(c.aaSuccs[i][0])),
					       B.Block(psFunc, static_cast<ZEL_UINT32>(c.aaSuccs[i][1])));
				}
				for (Kind eKind : c.aaKinds[i]) {
					Add(psBlock, eKind);
				}
			}
			// The call needs somewhere to store this result, but this test compares only the
			// placement and the return value.
			ZEL_BOOL bCoversExit;
			bInserted = InsertOverlapChecks(psState, psFunc, &c.sTrigger, nullptr, &bCoversExit) != ZEL_FALSE;
			asShown = ShowFunc(psFunc);
		});
		EXPECT_EQ(asShown, c.asExpected);
		EXPECT_EQ(bInserted, c.bInserted);
		Ok([&] { B.FreeAllFuncs(); });
	}
}

// Runs PlaceOverlapChecks on a main program whose only need comes from a call, and expects the
// check in front of the call and not inside the callee.
TEST_F(OverlapChecksTest, CallGetsACheckWhenItsCalleeWritesOutputs)
{
	std::vector<std::string> asBeforeCall;
	Ok([&] {
		FUNC *psCallee = B.Func(1);
		Add(psCallee->sCfg.psEntry, OUTPUT_WRITE);
		FUNC *psMain = B.Func(2, "MAIN");
		B.Uncond(B.Block(psMain, 0), B.Block(psMain, 1));
		INST *psCall = B.Call(B.Block(psMain, 0), psCallee);
		std::vector<OVERLAP_CHECK_INFO> asFuncInfo(psState->uMaxLabel, OVERLAP_CHECK_INFO{});
		// The summary is written by hand: the callee's output write appears as a full pixel-shader
		// wait, which is how the call gets its need.
		asFuncInfo[psCallee->uLabel] = {0, 1, 0, 0};
		// First and last fragment are the same function, so the main program consists of a single
		// fragment.
		psState->psMainFirstFragment = psMain;
		psState->psMainLastFragment = psMain;
		EXPECT_TRUE(PlaceOverlapChecks(psState, &kTriggerPS, asFuncInfo.data()));
		// A call keeps its block to itself: the check gets a block in front.
		EXPECT_EQ(Show(psCall->psBlock), ".");
		// The block is found through psCall and its predecessors and not by index, as the call has
		// its own block and the check lands in another one. The comparison below wants exactly one
		// predecessor, holding nothing but the check.
		for (const CODEBLOCK *psPred : BlockPreds(psCall->psBlock)) {
			asBeforeCall.push_back(Show(psPred));
		}
		// The callee is no fragment of the main program.
		EXPECT_EQ(Show(psCallee->sCfg.psEntry), ".");
	});
	EXPECT_EQ(asBeforeCall, std::vector<std::string>{"[P]"});
	psState->psMainFirstFragment = nullptr;
	psState->psMainLastFragment = nullptr;
}

// Whether the last fragment needs its own check depends on where the first one checks. A check in
// entry block 0 dominates exit block 3, so the last fragment shows "."; a check in arm 1 is
// bypassed through block 2, so it shows "[P].".
TEST_F(OverlapChecksTest, LastFragmentIsCheckedUnlessTheFirstCoversItsEnd)
{
	struct Case {
		const char *pszName;
		// Diamond first fragment: the write in the entry block, or in one arm.
		bool bWriteInEntry;
		std::string sLastFragment;
	};
	const Case asCases[] = {
	    {"first fragment covers its end", true, "."},
	    {"first fragment checks only an arm", false, "[P]."},
	};
	for (const Case &c : asCases) {
		SCOPED_TRACE(c.pszName);
		std::string sShown;
		Ok([&] {
			FUNC *psFirst = B.Func(4, "FIRST");
			B.Cond(B.Block(psFirst, 0), B.Block(psFirst, 1), B.Block(psFirst, 2));
			B.Uncond(B.Block(psFirst, 1), B.Block(psFirst, 3));
			B.Uncond(B.Block(psFirst, 2), B.Block(psFirst, 3));
			Add(B.Block(psFirst, c.bWriteInEntry ? 0 : 1), OUTPUT_WRITE);
			FUNC *psLast = B.Func(1, "LAST");
			Add(psLast->sCfg.psEntry, OUTPUT_WRITE);
			psState->psMainFirstFragment = psFirst;
			psState->psMainLastFragment = psLast;
			EXPECT_TRUE(PlaceOverlapChecks(psState, &kTriggerPS, nullptr));
			sShown = Show(psLast->sCfg.psEntry);
		});
		EXPECT_EQ(sShown, c.sLastFragment);
		// The fragment pointers are cleared before the functions they point to are freed.
		psState->psMainFirstFragment = nullptr;
		psState->psMainLastFragment = nullptr;
		Ok([&] { B.FreeAllFuncs(); });
	}
}

// Blocks inside some loop: loop headers and the blocks of their bodies.
std::vector<bool> LoopBlocks(const GraphShape &sShape, const std::vector<int> &aiIDom)
{
	std::vector<int> aiLoopHeader = NaiveLoopHeaders(sShape, aiIDom);
	std::vector<bool> abInLoop(sShape.Size());
	for (int i = 0; i < sShape.Size(); i++) {
		// The old value is kept because an earlier block's back edge may already have marked this
		// one as a header, while its entry in aiLoopHeader can still be -1.
		abInLoop[i] = abInLoop[i] || aiLoopHeader[i] != -1;
		for (int iSucc : sShape.aaSuccs[i]) {
			// An edge to the block itself or to one of its dominators is a back edge, and its
			// target heads a loop.
			if (iSucc == i || DominatesByIDom(aiIDom, iSucc, i)) {
				abInLoop[iSucc] = true;
			}
		}
	}
	return abInLoop;
}

// The checks the comparison of each candidate with the checks kept so far
// leaves, over a brute-force dominator and loop model of the shape: per
// block, its instructions' needs (bit 0 ISP, bit 1 PS) in order, blocks
// visited in aiOrder; the placed blocks shown as Show shows them.
std::vector<std::string> ReferencePlacement(const GraphShape &sShape, const std::vector<std::vector<int>> &aaNeeds,
                                            const std::vector<int> &aiOrder)
{
	std::vector<int> aiIDom = NaiveIDoms(sShape);
	std::vector<bool> abInLoop = LoopBlocks(sShape, aiIDom);
	// A candidate or kept check. With bEnd set it stands after all instructions of the block and
	// iInst has no meaning; otherwise it stands directly before instruction iInst. iWaits uses the
	// bits of aaNeeds.
	struct Check {
		int iBlock;
		bool bEnd;
		int iInst;
		int iWaits;
	};
	auto fnDominates = [&](const Check &a, const Check &b) {
		if (a.iBlock != b.iBlock) {
			return DominatesByIDom(aiIDom, a.iBlock, b.iBlock);
		}
		// Within a block, anything dominates a check at the end, even another one there. A check
		// at the end dominates none that stands before an instruction.
		return b.bEnd || (!a.bEnd && a.iInst <= b.iInst);
	};
	// Every wait of b must be in a: 3 covers 1, but 1 does not cover 3, as 3 & ~1 leaves 2. The
	// test for 0 keeps an empty check from covering anything.
	auto fnCovers = [](int a, int b) { return a != 0 && (b & ~a) == 0; };
	std::vector<Check> asList;
	for (int iBlock : aiOrder) {
		for (int j = 0; j < static_cast<int>(aaNeeds[iBlock].size()); j++) {
			if (aaNeeds[iBlock][j] == 0) {
				continue;
			}
			Check sCand = {iBlock, false, j, aaNeeds[iBlock][j]};
			// Climbs the dominator tree until the check is out of all loops, standing at the end
			// of the block reached. The entry has no dominator, so the climb stops there even if
			// the entry heads a loop.
			while (abInLoop[sCand.iBlock] && aiIDom[sCand.iBlock] != -1) {
				sCand = {aiIDom[sCand.iBlock], true, 0, sCand.iWaits};
			}
			bool bNeeded = true;
			for (size_t e = 0; e < asList.size();) {
				// The kept check is tested first, so it wins a tie: if two needs of 2 both move to
				// the end of block 0, the second is dropped.
				if (fnDominates(asList[e], sCand) && fnCovers(asList[e].iWaits, sCand.iWaits)) {
					bNeeded = false;
					break;
				}
				if (fnDominates(sCand, asList[e]) && fnCovers(sCand.iWaits, asList[e].iWaits)) {
					// The index stays put, because the next element moves into the freed place.
					asList.erase(asList.begin() + static_cast<long>(e));
				} else {
					e++;
				}
			}
			if (bNeeded) {
				asList.push_back(sCand);
			}
		}
	}
	auto fnShow = [](int iWaits) {
		return std::string("[") + ((iWaits & 1) ? "I" : "") + ((iWaits & 2) ? "P" : "") + "]";
	};
	std::vector<std::string> asBlocks(sShape.Size());
	for (int i = 0; i < sShape.Size(); i++) {
		// Goes one step beyond the last instruction, to show the checks at the end of the block.
		// Checks at the same place appear in the order they were kept, so the pass has to agree on
		// that order too.
		for (int j = 0; j <= static_cast<int>(aaNeeds[i].size()); j++) {
			bool bEnd = j == static_cast<int>(aaNeeds[i].size());
			for (const Check &c : asList) {
				if (c.iBlock == i && c.bEnd == bEnd && (bEnd || c.iInst == j)) {
					asBlocks[i] += fnShow(c.iWaits);
				}
			}
			if (!bEnd) {
				asBlocks[i] += '.';
			}
		}
	}
	return asBlocks;
}

// Random graphs with random needs: the placement is that of the reference,
// every need has a dominating covering check, no check is covered by another
// and none is inside a loop.
TEST_F(OverlapChecksTest, RandomGraphsHaveDominatingCoveringChecksOutsideLoops)
{
	const OVERLAP_CHECK_INFO asTriggers[] = {kTriggerISP, kTriggerPS, kTriggerAll};
	for (unsigned uSeed = 0; uSeed < 400; uSeed += kSeedStride) {
		SCOPED_TRACE("seed " + std::to_string(uSeed));
		std::mt19937 sRng(uSeed);
		GraphGenOptions sOptions;
		// Between 2 and 12 blocks.
		sOptions.iBlocks = 2 + static_cast<int>(sRng() % 11);
		GraphShape sShape = RandomGraph(sRng, sOptions);
		const OVERLAP_CHECK_INFO &sTrigger = asTriggers[sRng() % 3];
		std::vector<int> aiIDom = NaiveIDoms(sShape);
		std::vector<bool> abInLoop = LoopBlocks(sShape, aiIDom);

		// Per shape block, the needs of its instructions before and after
		// the pass; a check after it is -1 - its waits.
		std::vector<std::vector<int>> aaNeeds(sShape.Size()), aaPlaced(sShape.Size());
		std::vector<int> aiOrder;
		std::vector<std::string> asShown(sShape.Size());
		Ok([&] {
			FUNC *psFunc = BuildGraph(B, sShape);
			// Filled before the blocks are shuffled, so that a block can still be traced to its
			// shape index once its array position has changed.
			std::map<const CODEBLOCK *, int> mShapeIdx;
			for (int i = 0; i < sShape.Size(); i++) {
				CODEBLOCK *psBlock = Blk(psFunc, i);
				mShapeIdx[psBlock] = i;
				for (unsigned uInst = sRng() % 4; uInst > 0; uInst--) {
					// The cast relies on Kind having exactly five values, numbered from 0.
					Kind eKind = static_cast<Kind>(sRng() % 5);
					Add(psBlock, eKind);
					// Only the kinds the trigger asks for count as needs, so with kTriggerISP an
					// output write is recorded as 0.
					int iNeeds = ((eKind == MEMORY && sTrigger.bWaitISP) ? 1 : 0) |
					             (((eKind == OUTPUT_WRITE || eKind == OUTPUT_READ) && sTrigger.bWaitPS) ? 2 : 0);
					aaNeeds[i].push_back(iNeeds);
				}
			}
			// The walk goes in array order, which need not follow dominance.
			for (int i = 0; i < sShape.Size(); i++) {
				SwapBlockPositions(psState, &psFunc->sCfg, static_cast<ZEL_UINT32>(i),
				                   static_cast<ZEL_UINT32>(sRng() % sShape.Size()));
			}
			for (ZEL_UINT32 u = 0; u < psFunc->sCfg.uNumBlocks; u++) {
				aiOrder.push_back(mShapeIdx[psFunc->sCfg.apsAllBlocks[u]]);
			}
			ZEL_BOOL bCoversExit;
			InsertOverlapChecks(psState, psFunc, &sTrigger, nullptr, &bCoversExit);
			for (const auto &[psBlock, i] : mShapeIdx) {
				asShown[i] = Show(psBlock);
				size_t uNext = 0;
				for (const INST *psInst : BlockInsts(psBlock)) {
					if (IsCheck(psInst)) {
						const CTRLMARK_PARAMS *ps = psInst->u.psCtrlMark;
						// Checks become negative to tell them from needs, which are 0, 1 or 2: ISP
						// alone gives -2, PS alone -3, both -4.
						aaPlaced[i].push_back(-1 - static_cast<int>(ps->uWord0 + 2 * ps->uWord1));
					} else {
						// Assumes the pass keeps the original instructions in their order, so that
						// the next unused need belongs to this one.
						aaPlaced[i].push_back(aaNeeds[i][uNext++]);
					}
				}
			}
		});
		EXPECT_EQ(asShown, ReferencePlacement(sShape, aaNeeds, aiOrder));

		struct Pos {
			int iBlock, iInst;
		};
		// Strict within a block: a check has to come before the instruction it protects.
		auto fnDominates = [&](Pos a, Pos b) {
			return a.iBlock == b.iBlock ? a.iInst < b.iInst : DominatesByIDom(aiIDom, a.iBlock, b.iBlock);
		};
		auto fnCovers = [](int a, int b) { return a != 0 && (b & ~a) == 0; };
		std::vector<std::pair<Pos, int>> asChecks;
		for (int i = 0; i < sShape.Size(); i++) {
			for (int j = 0; j < static_cast<int>(aaPlaced[i].size()); j++) {
				if (aaPlaced[i][j] < 0) {
					// Undoes the encoding: -3 gives back the waits 2.
					asChecks.push_back({{i, j}, -1 - aaPlaced[i][j]});
				}
			}
		}
		for (int i = 0; i < sShape.Size(); i++) {
			for (int j = 0; j < static_cast<int>(aaPlaced[i].size()); j++) {
				// Skips the checks, which are negative, and instructions that need nothing.
				if (aaPlaced[i][j] <= 0) {
					continue;
				}
				bool bCovered = std::any_of(asChecks.begin(), asChecks.end(), [&](const auto &sCheck) {
					return fnDominates(sCheck.first, {i, j}) && fnCovers(sCheck.second, aaPlaced[i][j]);
				});
				EXPECT_TRUE(bCovered) << "block " << i << " instruction " << j;
			}
		}
		for (const auto &sCheck : asChecks) {
			// Only the entry may hold a check inside a loop, when it heads one.
			EXPECT_TRUE(!abInLoop[sCheck.first.iBlock] || sCheck.first.iBlock == 0)
			    << "check in loop block " << sCheck.first.iBlock;
			for (const auto &sOther : asChecks) {
				bool bSame = sOther.first.iBlock == sCheck.first.iBlock && sOther.first.iInst == sCheck.first.iInst;
				EXPECT_FALSE(!bSame && fnDominates(sOther.first, sCheck.first) && fnCovers(sOther.second, sCheck.second))
				    << "check in block " << sCheck.first.iBlock << " is covered by one in block " << sOther.first.iBlock;
			}
		}
		Ok([&] { B.FreeAllFuncs(); });
	}
}

} // namespace
