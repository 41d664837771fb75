// ISA_CTRL (branches, calls and returns through slot registers, jumps
// through a slot, load immediate, the counted loop, no-ops and END) and
// ISA_CND (the execution-mask counter, run by emc_model).
#include "support/hwsim/hwsim_exec.h"
#include "support/interp/emc_model.h"

namespace {

// Control operations (OP).
enum CtrlKind {
	CTRL_BRANCH,          // relative to the instruction; LINK saves the return address
	CTRL_BRANCH_ABSOLUTE, // to the word address in IMM32
	CTRL_COUNTED_LOOP,    // decrements a slot and branches while the count lasts
	CTRL_JUMP_SLOT,       // to the word address in a slot
	CTRL_JUMP_SLOT_REL,   // relative to the instruction by the slot's value
	CTRL_LOAD_IMMEDIATE,
	CTRL_NO_OP,
	CTRL_END,
	CTRL_NOT_MODELLED,
};

// Rows are picked by OP with no lookup, so the order of the table below is the encoding; a row
// moved or inserted changes the meaning of the codes after it.
struct CtrlOpRow {
	CtrlKind eKind;
	const char *pszName;
};

const CtrlOpRow g_asCtrlOps[13] = {
	/* 0 */ {CTRL_BRANCH, "branch"},
	/* 1 */ {CTRL_BRANCH_ABSOLUTE, "absolute branch"},
	/* 2 */ {CTRL_COUNTED_LOOP, "counted loop"},
	/* 3 */ {CTRL_JUMP_SLOT, "jump through a slot"},
	/* 4 */ {CTRL_JUMP_SLOT_REL, "relative jump through a slot"},
	/* 5 */ {CTRL_NOT_MODELLED, "operation 5"},
	/* 6 */ {CTRL_LOAD_IMMEDIATE, "load immediate"},
	/* 7 */ {CTRL_NO_OP, "overlap wait"},
	/* 8 */ {CTRL_NOT_MODELLED, "operation 8"},
	/* 9 */ {CTRL_NOT_MODELLED, "locks"},
	/* 10 */ {CTRL_NO_OP, "NOP"},
	/* 11 */ {CTRL_NO_OP, "phase"},
	/* 12 */ {CTRL_END, "END"},
};

// Relative branch offsets are 30-bit two's complement words.
ZEL_INT64 RelativeOffset(ZEL_UINT32 uImm)
{
	// Bits 30 and 31 are dropped first, then bit 29 serves as the sign: 0x3FFFFFFF becomes
	// 0x3FFFFFFF - 0x40000000 = -1, while 0x1FFFFFFF stays the largest forward offset.
	uImm &= 0x3FFFFFFFU;
	return (uImm & 0x20000000U) != 0 ? static_cast<ZEL_INT64>(uImm) - 0x40000000LL : static_cast<ZEL_INT64>(uImm);
}

// A branch condition over the group.
bool Condition(HwSimExec &sExec, ZEL_UINT32 uBcc)
{
	switch (uBcc) {
	case 0:
		return true;
	case 1:
	case 2: {
		// Both codes scan the execution counters and never touch P0: 1 holds when at least one
		// instance is enabled, 2 when none is.
		bool bAny = false;
		for (ZEL_UINT32 uInstance = 0; uInstance < sExec.Instances(); uInstance++) {
			bAny = bAny || sExec.Enabled(uInstance);
		}
		return bAny == (uBcc == 1);
	}
	case 4:
	case 5:
	case 6: {
		std::vector<bool> abView = sExec.GroupView();
		bool bAny = false;
		bool bAll = true;
		for (ZEL_UINT32 uInstance = 0; uInstance < sExec.Instances(); uInstance++) {
			if (abView[uInstance]) {
				// P0 is fetched before the logical operators so that they cannot skip the call: an
				// undefined P0 in a later instance is reported even when an earlier one already
				// settled the answer.
				bool bP0 = sExec.P0(uInstance);
				bAny = bAny || bP0;
				bAll = bAll && bP0;
			}
		}
		// 4 asks for P0 in at least one viewed instance, 5 for P0 in none, 6 for P0 in all of
		// them.
		return uBcc == 4 ? bAny : (uBcc == 5 ? !bAny : bAll);
	}
	default:
		sExec.NotModelled("branch condition " + std::to_string(uBcc));
	}
}

// Slots are read, and below written, through instance 0 alone, which stands for the whole group.
// An undefined slot stops the run here, so callers can use the returned bits directly.
ZEL_UINT32 ReadSlot(HwSimExec &sExec, const ISA_OPERAND &sSlot, const char *pszWhat)
{
	HwSimValue sValue = sExec.ReadReg(0, sSlot.eBank, sSlot.uOffset, "DST_REG");
	if (!sValue.Defined()) {
		sExec.Fail(HwSimOutcome::Undefined, std::string(pszWhat) + " through an undefined slot");
	}
	return sValue.uBits;
}

// The target arrives as a signed 64-bit value so that it can be checked before narrowing: an
// offset of -3 at word 2 gives -1 and is reported instead of wrapping to a high address.
void Jump(HwSimExec &sExec, ZEL_INT64 iTarget)
{
	if (iTarget < 0 || iTarget > 0xFFFFFFFFLL) {
		sExec.Fail(HwSimOutcome::Finding, "a branch to word " + std::to_string(iTarget));
	}
	sExec.uNextPc = static_cast<ZEL_UINT32>(iTarget);
}

} // namespace

void HwSimExecuteCtrl(HwSimExec &sExec)
{
	const ISA_CTRL_INST &s = sExec.sIsa.u.sCTRLInst;
	const CtrlOpRow &sOp = g_asCtrlOps[s.OP];
	ZEL_INT64 iHere = sExec.sInst.uAddress;
	switch (sOp.eKind) {
	case CTRL_BRANCH:
		if (Condition(sExec, s.BCC)) {
			if (s.LINK != 0) {
				// The return address has to be taken before Jump, which overwrites uNextPc. A
				// branch that is not taken leaves the link slot alone.
				sExec.WriteReg(0, s.DST_REG.eBank, s.DST_REG.uOffset, HwSimValue::Of(sExec.uNextPc), 0xFU, "DST_REG");
			}
			Jump(sExec, iHere + RelativeOffset(s.IMM32));
		}
		break;
	case CTRL_BRANCH_ABSOLUTE:
		if (Condition(sExec, s.BCC)) {
			Jump(sExec, s.IMM32);
		}
		break;
	case CTRL_COUNTED_LOOP: {
		ZEL_UINT32 uCount = ReadSlot(sExec, s.DST_REG, "a counted loop");
		if (uCount > 0x7FFFFFFFU) {
			sExec.Fail(HwSimOutcome::Undefined, "a counted loop whose count is above 0x7FFFFFFF");
		}
		// The slot is decremented whether or not the branch is taken, and the old count decides. A
		// count of 3 branches at 3, 2 and 1; at 0 it falls through and leaves 0xFFFFFFFF, which
		// the check above refuses if the loop is entered again without a reload.
		sExec.WriteReg(0, s.DST_REG.eBank, s.DST_REG.uOffset, HwSimValue::Of(uCount - 1U), 0xFU, "DST_REG");
		if (uCount != 0 && Condition(sExec, s.BCC)) {
			Jump(sExec, iHere + RelativeOffset(s.IMM32));
		}
		break;
	}
	case CTRL_JUMP_SLOT:
	case CTRL_JUMP_SLOT_REL: {
		// The slot is read before the condition is looked at, so an undefined slot is an error
		// even for a jump that would not be taken.
		ZEL_UINT32 uSlot = ReadSlot(sExec, s.DST_REG, "a jump");
		if (Condition(sExec, s.BCC)) {
			// The absolute form takes the slot as unsigned, the relative form as signed:
			// 0xFFFFFFFE moves two words back.
			Jump(sExec, sOp.eKind == CTRL_JUMP_SLOT ? static_cast<ZEL_INT64>(uSlot)
			                                        : iHere + static_cast<ZEL_INT32>(uSlot));
		}
		break;
	}
	case CTRL_LOAD_IMMEDIATE: {
		if (s.BCC != 0 && s.BCC != 1 && s.BCC != 4) {
			sExec.NotModelled("a load immediate under condition " + std::to_string(s.BCC));
		}
		bool bAny = false;
		// The branch condition is turned into the PRED code that Running expects: 0 stays 0, 1
		// stays 1, and 4 becomes 3.
		std::vector<bool> abRun = sExec.Running(s.BCC == 0 ? 0 : (s.BCC == 1 ? 1 : 3));
		for (bool bRun : abRun) {
			bAny = bAny || bRun;
		}
		// One write serves the group, and it happens if at least one instance runs; otherwise the
		// slot keeps its value.
		if (bAny) {
			sExec.WriteReg(0, s.DST_REG.eBank, s.DST_REG.uOffset, HwSimValue::Of(s.IMM32), 0xFU, "DST_REG");
		}
		break;
	}
	case CTRL_NO_OP:
		if (s.VAL6 != 0) {
			sExec.NotModelled("a NOP with VAL6 set");
		}
		break;
	case CTRL_END:
		sExec.bEnd = true;
		break;
	case CTRL_NOT_MODELLED:
		sExec.NotModelled(sOp.pszName);
	}
}

// ---------------------------------------------------------------------------
// The execution-mask counter.

namespace {

// The counter classes of CTL0.
const EmcClass g_aeCndClasses[6] = {EmcClass::Start,   EmcClass::Else, EmcClass::SetMask,
                                    EmcClass::LoopTest, EmcClass::End,  EmcClass::SwitchLoop};

// Whether a class consults an instance's test, by its counter.
bool TestConsulted(EmcClass eClass, ZEL_UINT32 uEmc)
{
	// Start, SetMask and LoopTest look at the test of enabled instances (counter 0), Else and
	// SwitchLoop at those with counter 1. End never looks at it.
	switch (eClass) {
	case EmcClass::Start:
	case EmcClass::SetMask:
	case EmcClass::LoopTest:
		return uEmc == 0;
	case EmcClass::Else:
	case EmcClass::SwitchLoop:
		return uEmc == 1;
	default:
		return false;
	}
}

} // namespace

void HwSimExecuteCnd(HwSimExec &sExec)
{
	const ISA_CND_INST &s = sExec.sIsa.u.sCNDInst;
	EmcClass eClass = g_aeCndClasses[s.CTL0];
	if (s.PRED != 0) {
		sExec.NotModelled("a counter instruction with an execution condition");
	}
	if (s.VAL2 != 0 && eClass != EmcClass::Start) {
		sExec.NotModelled("a counter instruction of class " + std::to_string(s.CTL0) + " that ignores the counter");
	}
	// The amount handed to EmcStep comes from a different field for SetMask and is fixed at 2 for
	// SwitchLoop.
	ZEL_UINT32 uAdjust;
	switch (eClass) {
	case EmcClass::SetMask:
		uAdjust = s.VAL7;
		break;
	case EmcClass::SwitchLoop:
		uAdjust = 2;
		break;
	default:
		uAdjust = s.VAL1;
		break;
	}
	std::vector<ZEL_UINT32> auEmc(sExec.Instances());
	std::vector<bool> abTest(sExec.Instances(), false);
	for (ZEL_UINT32 uInstance = 0; uInstance < sExec.Instances(); uInstance++) {
		// VAL2 makes Start treat each counter as 0, so all instances have their test consulted.
		auEmc[uInstance] = s.VAL2 != 0 ? 0 : sExec.sSim.asInstances[uInstance].uEmc;
		// Skipping here also avoids the P0 read below, so an undefined P0 in an instance whose
		// test does not count is no error.
		if (!TestConsulted(eClass, auEmc[uInstance])) {
			continue;
		}
		// CTL1: the (condition, sense) pair: never, P0 false, always, P0 true.
		switch (s.CTL1) {
		case 0:
			abTest[uInstance] = false;
			break;
		case 2:
			abTest[uInstance] = true;
			break;
		default:
			abTest[uInstance] = sExec.P0(uInstance) == (s.CTL1 == 3);
			break;
		}
	}
	// The step needs the counters and tests of the whole group at once, hence the separate
	// collecting loop. It works on copies, which are checked against the limit before being
	// stored.
	bool bAgain = EmcStep(eClass, uAdjust, abTest, auEmc, s.VAL5 != 0, s.VAL4);
	for (ZEL_UINT32 uInstance = 0; uInstance < sExec.Instances(); uInstance++) {
		if (auEmc[uInstance] > HWSIM_EMC_LIMIT) {
			sExec.Fail(HwSimOutcome::Finding, "the counter passes " + std::to_string(HWSIM_EMC_LIMIT), uInstance);
		}
		// Counters change at once, whereas P0 is queued. After a LoopTest every instance, enabled
		// or not, gets the same P0.
		sExec.sSim.asInstances[uInstance].uEmc = auEmc[uInstance];
		if (eClass == EmcClass::LoopTest) {
			sExec.WriteP0(uInstance, bAgain);
		}
	}
}
