// The simulator's fences: a result is read only once the fence its
// instruction set has been waited for; the in-order float pipe needs none
// towards itself; delivering one result delivers the pipe's earlier ones;
// writes after pending writes and reads are findings.
#include <functional>

#include "hwsim_fixture.h"

namespace {

const ZEL_UINT64 kBase = 0x2000;

// A load of one word at kBase into r<uDest> that sets deschedule fence 0.
ISA_INST Load(ZEL_UINT32 uDest, ZEL_UINT32 uWaitMask = 0)
{
	ISA_INST sInst = DmaInst(5, R(8), 4);
	sInst.u.sDMAInst.DST0_REG = R(uDest);
	sInst.u.sDMAInst.DESCHED_WAIT = uWaitMask;
	return sInst;
}

// A store of r<uData> that sets deschedule fence 0 and does not wait for it.
ISA_INST Store(ZEL_UINT32 uData)
{
	ISA_INST sInst = DmaInst(4, R(8), 4);
	sInst.u.sDMAInst.SRC0_REG = R(uData);
	sInst.u.sDMAInst.DESCHED_WAIT = 0;
	return sInst;
}

// r<uDest> = r<uSrc>, in the float unit, setting nothing.
ISA_INST FMov(ZEL_UINT32 uDest, ZEL_UINT32 uSrc, ZEL_UINT32 uStallWait = 0)
{
	return Synced(FMovInst(R(uDest), R(uSrc)), uStallWait, 0, 0, 0);
}

// r<uDest> = r<uSrc> in the integer unit; sets stall counter iSet (or nothing).
ISA_INST IMov(ZEL_UINT32 uDest, ZEL_UINT32 uSrc, ZEL_INT32 iSet = -1)
{
	return Synced(IntOp(3, R(uDest), R(uSrc)), 0, 0, iSet >= 0 ? 1 : 0, iSet >= 0 ? static_cast<ZEL_UINT32>(iSet) : 0);
}

ISA_INST WaitNop(ZEL_UINT32 uStall, ZEL_UINT32 uDesched)
{
	ISA_INST sInst = Inst(ISA_CTRL);
	sInst.u.sCTRLInst.OP = 10;
	sInst.u.sCTRLInst.STALL_WAIT = uStall;
	sInst.u.sCTRLInst.DESCHED_WAIT = uDesched;
	return sInst;
}

struct FenceCase {
	const char *pszName;
	std::vector<ISA_INST> asInsts;
	HwSimOutcome eOutcome;
	const char *pszWhy;
};

std::vector<FenceCase> FenceCases()
{
	return {
	    {"LoadReadBeforeItsFence", {Load(3), FMov(4, 3)}, HwSimOutcome::Finding, "reads r3 before the fence"},
	    {"LoadThatWaitsOnItself", {Load(3, 1), FMov(4, 3)}, HwSimOutcome::Ok, ""},
	    {"LoadWaitedForByANop", {Load(3), WaitNop(0, 1), FMov(4, 3)}, HwSimOutcome::Ok, ""},
	    {"WaitOnAnotherFenceDoesNotDeliver", {Load(3), WaitNop(0, 2), FMov(4, 3)}, HwSimOutcome::Finding,
	     "reads r3"},
	    {"IntegerResultWithoutAWait", {IMov(3, 1, 0), FMov(4, 3)}, HwSimOutcome::Finding, "reads r3"},
	    {"StallWaitBeforeIssue", {IMov(3, 1, 0), FMov(4, 3, 1)}, HwSimOutcome::Ok, ""},
	    {"FloatPipeInOrderTowardsItself", {FMov(3, 1), FMov(4, 3)}, HwSimOutcome::Ok, ""},
	    {"FloatResultReadByTheIntegerPipe", {FMov(3, 1), IMov(4, 3)}, HwSimOutcome::Finding, "reads r3"},
	    // Delivering the second integer result delivers the first.
	    {"PipeDeliversInIssueOrder", {IMov(3, 1), IMov(4, 1, 1), WaitNop(2, 0), FMov(5, 3)}, HwSimOutcome::Ok, ""},
	    {"WriteAfterAPendingLoad", {Load(3), FMov(3, 1)}, HwSimOutcome::Finding, "while the write"},
	    {"LoadsMayCompleteOutOfOrder", {Load(3), Load(3, 1)}, HwSimOutcome::Finding, "while the write"},
	    {"IntegerWritesCompleteInOrder", {IMov(3, 1), IMov(3, 2, 0), WaitNop(1, 0)}, HwSimOutcome::Ok, ""},
	    {"WriteOfAStoresPendingData", {Store(5), FMov(5, 1)}, HwSimOutcome::Finding, "may still read it"},
	    {"WriteAfterTheStoreIsWaitedFor", {Store(5), WaitNop(0, 1), FMov(5, 1)}, HwSimOutcome::Ok, ""},
	};
}

TEST(HwSimFence, PendingResults)
{
	for (const FenceCase &c : FenceCases()) {
		HwSim sSim(2);
		for (ZEL_UINT32 u = 0; u < 2; u++) {
			sSim.SetReg(u, HWSIM_BANK_TEMP, 8, static_cast<ZEL_UINT32>(kBase));
			sSim.SetReg(u, HWSIM_BANK_TEMP, 9, 0);
			sSim.SetReg(u, HWSIM_BANK_TEMP, 1, 1);
			sSim.SetReg(u, HWSIM_BANK_TEMP, 2, 2);
			sSim.SetReg(u, HWSIM_BANK_TEMP, 5, 5);
		}
		sSim.AddBuffer(kBase, std::vector<ZEL_UINT8>(16, 7));
		SimCode sCode;
		for (const ISA_INST &sInst : c.asInsts) {
			sCode.Add(sInst);
		}
		sCode.Add(EndInst());
		HwSimResult sResult = RunCode(sSim, sCode);
		EXPECT_EQ(sResult.eOutcome, c.eOutcome) << c.pszName << ": " << sResult.Describe();
		EXPECT_NE(sResult.sMessage.find(c.pszWhy), std::string::npos) << c.pszName << ": " << sResult.Describe();
	}
}

// An instance that did not run the load has nothing pending.
TEST(HwSimFence, OnlyTheInstancesThatRanHavePendingResults)
{
	HwSim sSim(2);
	for (ZEL_UINT32 u = 0; u < 2; u++) {
		sSim.SetReg(u, HWSIM_BANK_TEMP, 8, static_cast<ZEL_UINT32>(kBase));
		sSim.SetReg(u, HWSIM_BANK_TEMP, 9, 0);
		sSim.SetP0(u, u == 0);
	}
	sSim.AddBuffer(kBase, std::vector<ZEL_UINT8>(16, 7));
	ISA_INST sLoad = Load(3);
	sLoad.u.sDMAInst.PRED = 3;
	ISA_INST sRead = FMov(4, 3);
	sRead.u.sFOPInst.PRED = 2;
	SimCode sCode;
	sCode.Add(sLoad);
	sCode.Add(sRead);
	sCode.Add(WaitNop(0, 1));
	sCode.Add(EndInst());
	HwSimResult sResult = RunCode(sSim, sCode);
	EXPECT_TRUE(sResult.Ok()) << sResult.Describe();
}

} // namespace
