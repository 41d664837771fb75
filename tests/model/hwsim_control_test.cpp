// The simulator's control instructions (branches and their conditions over
// the group, calls and returns through slots, jump tables, the counted loop,
// load immediate, END) and the execution-mask counter instructions.
#include <functional>

#include "hwsim_fixture.h"

namespace {

ISA_INST Ctrl(ZEL_UINT32 uOp, ZEL_UINT32 uBcc = 0)
{
	ISA_INST sInst = Inst(ISA_CTRL);
	sInst.u.sCTRLInst.OP = uOp;
	sInst.u.sCTRLInst.BCC = uBcc;
	return sInst;
}

ISA_INST LoadImmediate(ZEL_UINT32 uSlot, ZEL_UINT32 uValue, ZEL_UINT32 uBcc = 0)
{
	ISA_INST sInst = Ctrl(6, uBcc);
	sInst.u.sCTRLInst.DST_REG = Sl(uSlot);
	sInst.u.sCTRLInst.IMM32 = uValue;
	return sInst;
}

// r<n> = the hardware constant, in the enabled instances (PRED 1).
ISA_INST Mark(ZEL_UINT32 uReg, ZEL_UINT32 uHwConst)
{
	ISA_INST sInst = FMovInst(R(uReg), Hw(uHwConst));
	sInst.u.sFOPInst.PRED = 1;
	return sInst;
}

// Hardware constants holding 8, 16 and 24.
const ZEL_UINT32 kHw8 = 46;
const ZEL_UINT32 kHw16 = 39;
const ZEL_UINT32 kHw24 = 48;

// A branch on BCC over the group: r1 = 1 when it is taken, 2 when not.
struct BranchCase {
	const char *pszName;
	ZEL_UINT32 uBcc;
	// Per instance: counter, P0 (-1 undefined).
	std::vector<std::pair<ZEL_UINT32, ZEL_INT32>> asInstances;
	bool bTaken;
};

const BranchCase g_asBranchCases[] = {
	{"AlwaysTaken", 0, {{1, 0}}, true},
	{"AnyEnabled", 1, {{1, 0}, {0, 0}}, true},
	{"NoneEnabled", 1, {{1, 0}, {2, 0}}, false},
	{"NoneEnabledTakesTheSkip", 2, {{1, 0}, {2, 0}}, true},
	{"AnyP0AmongTheEnabled", 4, {{0, 0}, {0, 1}, {1, 1}}, true},
	{"DisabledInstancesDoNotCount", 4, {{0, 0}, {1, 1}}, false},
	{"NoP0", 5, {{0, 0}, {1, 1}}, true},
	{"AllP0", 6, {{0, 1}, {0, 1}, {1, 0}}, true},
	{"NotAllP0", 6, {{0, 1}, {0, 0}}, false},
	// With no instance enabled the group looks at all of them.
	{"AllInstancesWhenNoneIsEnabled", 6, {{1, 1}, {2, 1}}, true},
	{"UndefinedP0OfADisabledInstanceDoesNotMatter", 4, {{0, 1}, {1, -1}}, true},
};

class HwSimBranchTest : public ::testing::TestWithParam<BranchCase> {};

TEST_P(HwSimBranchTest, Conditions)
{
	const BranchCase &c = GetParam();
	HwSim sSim(static_cast<ZEL_UINT32>(c.asInstances.size()));
	for (ZEL_UINT32 u = 0; u < c.asInstances.size(); u++) {
		sSim.SetEmc(u, c.asInstances[u].first);
		if (c.asInstances[u].second >= 0) {
			sSim.SetP0(u, c.asInstances[u].second != 0);
		}
	}
	SimCode sCode;
	sCode.Branch(Ctrl(0, c.uBcc), 1);
	sCode.Add(LoadImmediate(1, 2));
	sCode.Add(EndInst());
	sCode.Label(1);
	sCode.Add(LoadImmediate(1, 1));
	sCode.Add(EndInst());
	HwSimResult sResult = RunCode(sSim, sCode);
	ASSERT_TRUE(sResult.Ok()) << sResult.Describe();
	EXPECT_EQ(sSim.Reg(0, HWSIM_BANK_SLOT, 1).uBits, c.bTaken ? 1U : 2U);
}

INSTANTIATE_TEST_SUITE_P(Table, HwSimBranchTest, ::testing::ValuesIn(g_asBranchCases),
                         [](const ::testing::TestParamInfo<BranchCase> &s) { return std::string(s.param.pszName); });

TEST(HwSimCtrl, UndefinedP0OfAnEnabledInstanceIsUndefinedBehaviour)
{
	HwSim sSim(2);
	sSim.SetP0(0, true);
	SimCode sCode;
	sCode.Branch(Ctrl(0, 6), 1);
	sCode.Label(1);
	sCode.Add(EndInst());
	EXPECT_EQ(RunCode(sSim, sCode).eOutcome, HwSimOutcome::Undefined);
}

// A loop that counts a slot down with backward branches, a call that saves
// its return address in a slot and returns through it, and the counted loop.
TEST(HwSimCtrl, LoopsCallsAndReturns)
{
	HwSim sSim(1);
	SimCode sCode;
	sCode.Add(LoadImmediate(0, 3));  // the counted loop's count
	sCode.Add(LoadImmediate(2, 0));  // how often the body ran
	sCode.Label(1);                  // body
	ISA_INST sCall = Ctrl(0);
	sCall.u.sCTRLInst.LINK = 1;
	sCall.u.sCTRLInst.DST_REG = Sl(3);
	sCode.Branch(sCall, 10);
	ISA_INST sLoop = Ctrl(2, 1);
	sLoop.u.sCTRLInst.DST_REG = Sl(0);
	sCode.Branch(sLoop, 1);
	sCode.Add(EndInst());
	sCode.Label(10); // the callee: r0 += 1, return through slot 3
	// The add sets stall counter 0 and the return waits for it, so that the
	// next trip reads the sum.
	ISA_INST sAdd = Synced(IntOp(0, R(0), R(0), Hw(33)), 0, 0, 1, 0);
	sCode.Add(sAdd);
	ISA_INST sReturn = Ctrl(3);
	sReturn.u.sCTRLInst.DST_REG = Sl(3);
	sReturn.u.sCTRLInst.STALL_WAIT = 1;
	sCode.Add(sReturn);
	sSim.SetReg(0, HWSIM_BANK_TEMP, 0, 0);
	HwSimResult sResult = RunCode(sSim, sCode);
	ASSERT_TRUE(sResult.Ok()) << sResult.Describe();
	// Counts 3, 2, 1 continue and 0 stops: the body runs four times.
	EXPECT_EQ(sSim.Reg(0, HWSIM_BANK_TEMP, 0).uBits, 4U);
	EXPECT_EQ(sSim.Reg(0, HWSIM_BANK_SLOT, 0).uBits, 0xFFFFFFFFU);
}

// A jump table: the slot holds the case's offset from the jump.
TEST(HwSimCtrl, RelativeJumpThroughASlot)
{
	HwSim sSim(1);
	SimCode sCode;
	sCode.Add(LoadImmediate(0, 0));
	ISA_INST sJump = Ctrl(4);
	sJump.u.sCTRLInst.DST_REG = Sl(0);
	size_t uJump = sCode.Add(sJump);
	sCode.Add(LoadImmediate(1, 1));
	sCode.Add(EndInst());
	size_t uCase = sCode.Add(LoadImmediate(1, 2));
	sCode.Add(EndInst());
	sCode.Assemble();
	ZEL_UINT32 uOffset = sCode.auAddress[uCase] - sCode.auAddress[uJump];
	SimCode sFinal;
	sFinal.Add(LoadImmediate(0, uOffset));
	sFinal.Add(sJump);
	sFinal.Add(LoadImmediate(1, 1));
	sFinal.Add(EndInst());
	sFinal.Add(LoadImmediate(1, 2));
	sFinal.Add(EndInst());
	HwSimResult sResult = RunCode(sSim, sFinal);
	ASSERT_TRUE(sResult.Ok()) << sResult.Describe();
	EXPECT_EQ(sSim.Reg(0, HWSIM_BANK_SLOT, 1).uBits, 2U);
}

TEST(HwSimCtrl, LoadImmediateConditions)
{
	// BCC 4 loads when an enabled instance has P0; BCC 1 when one is enabled.
	HwSim sSim(2);
	sSim.SetP0(0, false);
	sSim.SetP0(1, true);
	sSim.SetEmc(1, 1);
	SimCode sCode;
	sCode.Add(LoadImmediate(1, 7, 4));
	sCode.Add(LoadImmediate(2, 8, 1));
	sCode.Add(LoadImmediate(3, 9, 0));
	sCode.Add(EndInst());
	ASSERT_TRUE(RunCode(sSim, sCode).Ok());
	EXPECT_FALSE(sSim.Reg(0, HWSIM_BANK_SLOT, 1).Defined());
	EXPECT_EQ(sSim.Reg(0, HWSIM_BANK_SLOT, 2).uBits, 8U);
	EXPECT_EQ(sSim.Reg(0, HWSIM_BANK_SLOT, 3).uBits, 9U);
}

TEST(HwSimCtrl, FindingsAndRefusals)
{
	// A branch into the middle of an instruction.
	{
		HwSim sSim(1);
		SimCode sCode;
		ISA_INST sBranch = Ctrl(1);
		sBranch.u.sCTRLInst.IMM32 = 2;
		sCode.Add(sBranch);
		sCode.Add(LoadImmediate(0, 0xFFFFFFFFU));
		sCode.Add(EndInst());
		HwSimResult sResult = RunCode(sSim, sCode);
		EXPECT_EQ(sResult.eOutcome, HwSimOutcome::Finding);
		EXPECT_NE(sResult.sMessage.find("inside an instruction"), std::string::npos) << sResult.Describe();
	}
	// Running past the end.
	{
		HwSim sSim(1);
		SimCode sCode;
		sCode.Add(Mark(0, kHw8));
		HwSimResult sResult = RunCode(sSim, sCode);
		EXPECT_EQ(sResult.eOutcome, HwSimOutcome::Finding);
		EXPECT_NE(sResult.sMessage.find("past the end"), std::string::npos) << sResult.Describe();
	}
	// An endless loop meets the step limit.
	{
		HwSim sSim(1);
		sSim.SetStepLimit(1000);
		SimCode sCode;
		sCode.Label(1);
		sCode.Branch(Ctrl(0), 1);
		EXPECT_EQ(RunCode(sSim, sCode).eOutcome, HwSimOutcome::StepLimit);
	}
	// Locks and branch condition 3 are refused; NOP, overlap waits and phases do nothing.
	{
		HwSim sSim(1);
		SimCode sCode;
		sCode.Add(Ctrl(10));
		ISA_INST sWait = Ctrl(7);
		sWait.u.sCTRLInst.IMM32 = 1;
		sCode.Add(sWait);
		sCode.Add(Ctrl(11));
		sCode.Add(Ctrl(9, 1));
		HwSimResult sResult = RunCode(sSim, sCode);
		EXPECT_EQ(sResult.eOutcome, HwSimOutcome::NotModelled);
		EXPECT_NE(sResult.sMessage.find("locks"), std::string::npos) << sResult.Describe();
		HwSim sOther(1);
		SimCode sBcc3;
		sBcc3.Branch(Ctrl(0, 3), 1);
		sBcc3.Label(1);
		sBcc3.Add(EndInst());
		EXPECT_EQ(RunCode(sOther, sBcc3).eOutcome, HwSimOutcome::NotModelled);
	}
	// A counted loop whose count is out of range.
	{
		HwSim sSim(1);
		SimCode sCode;
		sCode.Add(LoadImmediate(0, 0x80000000U));
		sCode.Label(1);
		ISA_INST sLoop = Ctrl(2, 1);
		sLoop.u.sCTRLInst.DST_REG = Sl(0);
		sCode.Branch(sLoop, 1);
		sCode.Add(EndInst());
		EXPECT_EQ(RunCode(sSim, sCode).eOutcome, HwSimOutcome::Undefined);
	}
}

// ---------------------------------------------------------------------------
// The execution-mask counter.

ISA_INST Cnd(ZEL_UINT32 uClass, ZEL_UINT32 uTest, ZEL_UINT32 uAdjust)
{
	ISA_INST sInst = Inst(ISA_CND);
	ISA_CND_INST &s = sInst.u.sCNDInst;
	s.CTL0 = uClass;
	s.CTL1 = uTest;
	if (uClass == 2) {
		s.VAL7 = uAdjust;
	} else {
		s.VAL1 = uAdjust;
	}
	return sInst;
}

// An if/else lowered onto the counter: instances with P0 run the then-part,
// the others the else-part, and all of them continue afterwards.
TEST(HwSimCnd, IfElseOverTheGroup)
{
	HwSim sSim(4);
	for (ZEL_UINT32 u = 0; u < 4; u++) {
		sSim.SetP0(u, u % 2 == 0);
	}
	SimCode sCode;
	// IINITEMC: a start that ignores the counter and never disables.
	ISA_INST sInit = Cnd(0, 0, 0);
	sInit.u.sCNDInst.VAL2 = 1;
	sCode.Add(sInit);
	sCode.Add(Cnd(0, 1, 1)); // start: disable where P0 is false
	sCode.Branch(Ctrl(0, 2), 1);
	sCode.Add(Mark(0, kHw8));
	sCode.Label(1);
	sCode.Add(Cnd(1, 0, 1)); // else
	sCode.Branch(Ctrl(0, 2), 2);
	sCode.Add(Mark(0, kHw16));
	sCode.Label(2);
	sCode.Add(Cnd(4, 0, 1)); // end
	sCode.Add(Mark(1, kHw24));
	sCode.Add(EndInst());
	HwSimResult sResult = RunCode(sSim, sCode);
	ASSERT_TRUE(sResult.Ok()) << sResult.Describe();
	for (ZEL_UINT32 u = 0; u < 4; u++) {
		EXPECT_EQ(sSim.Reg(u, HWSIM_BANK_TEMP, 0).uBits, u % 2 == 0 ? 8U : 16U) << u;
		EXPECT_EQ(sSim.Reg(u, HWSIM_BANK_TEMP, 1).uBits, 24U);
		EXPECT_EQ(sSim.Emc(u), 0U);
	}
}

TEST(HwSimCnd, ClassesTestsAndLimits)
{
	struct {
		const char *pszName;
		std::function<ISA_INST()> fnInst;
		std::vector<ZEL_UINT32> auEmcIn;
		std::vector<ZEL_INT32> aiP0In;
		std::vector<ZEL_UINT32> auEmcOut;
		std::vector<ZEL_INT32> aiP0Out;
	} asCases[] = {
	    {"StartRaisesTheDisabled", [] { return Cnd(0, 3, 2); }, {0, 0, 1}, {1, 0, 0}, {2, 0, 3}, {1, 0, 0}},
	    {"StartWithALimitLeavesHigherCounters",
	     [] {
		     ISA_INST s = Cnd(0, 2, 1);
		     s.u.sCNDInst.VAL5 = 1;
		     s.u.sCNDInst.VAL4 = 2;
		     return s;
	     },
	     {0, 2, 3}, {0, 0, 0}, {1, 3, 3}, {0, 0, 0}},
	    {"SetMaskOnAFailedTest", [] { return Cnd(2, 3, 5); }, {0, 0, 1}, {1, 0, 0}, {0, 5, 1}, {1, 0, 0}},
	    {"EndLowersNotBelowZero", [] { return Cnd(4, 0, 2); }, {0, 1, 3}, {0, 0, 0}, {0, 0, 1}, {0, 0, 0}},
	    // The loop test: P0 of every instance says whether the loop runs again.
	    {"LoopTestAgain", [] { return Cnd(3, 3, 1); }, {0, 0}, {1, 0}, {1, 0}, {1, 1}},
	    {"LoopTestOver", [] { return Cnd(3, 2, 1); }, {0, 1}, {0, 0}, {0, 0}, {0, 0}},
	    {"SwitchLoopStepsByTwo", [] { return Cnd(5, 0, 0); }, {0, 1, 3}, {0, 0, 0}, {2, 0, 3}, {0, 0, 0}},
	};
	for (const auto &c : asCases) {
		HwSim sSim(static_cast<ZEL_UINT32>(c.auEmcIn.size()));
		for (ZEL_UINT32 u = 0; u < c.auEmcIn.size(); u++) {
			sSim.SetEmc(u, c.auEmcIn[u]);
			sSim.SetP0(u, c.aiP0In[u] != 0);
		}
		HwSimResult sResult = RunOne(sSim, c.fnInst());
		ASSERT_TRUE(sResult.Ok()) << c.pszName << ": " << sResult.Describe();
		for (ZEL_UINT32 u = 0; u < c.auEmcIn.size(); u++) {
			EXPECT_EQ(sSim.Emc(u), c.auEmcOut[u]) << c.pszName << " instance " << u;
			EXPECT_EQ(sSim.P0(u), c.aiP0Out[u]) << c.pszName << " instance " << u;
		}
	}
}

TEST(HwSimCnd, UndefinedTestsAndOverflow)
{
	// The test of an enabled instance on an undefined P0.
	HwSim sSim(2);
	sSim.SetP0(0, true);
	sSim.SetEmc(1, 0);
	EXPECT_EQ(RunOne(sSim, Cnd(0, 3, 1)).eOutcome, HwSimOutcome::Undefined);
	// A disabled instance's undefined P0 is never looked at by a start.
	HwSim sDisabled(2);
	sDisabled.SetP0(0, true);
	sDisabled.SetEmc(1, 1);
	EXPECT_TRUE(RunOne(sDisabled, Cnd(0, 3, 1)).Ok());
	// A counter past 2047.
	HwSim sHigh(2);
	sHigh.SetEmc(1, HWSIM_EMC_LIMIT);
	sHigh.SetP0(0, true);
	HwSimResult sResult = RunOne(sHigh, Cnd(0, 3, 1));
	EXPECT_EQ(sResult.eOutcome, HwSimOutcome::Finding);
	EXPECT_EQ(sResult.uInstance, 1U);
}

} // namespace
