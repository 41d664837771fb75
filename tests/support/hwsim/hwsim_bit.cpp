// ISA_BIT: the bitwise unit, modelled for the field patterns the translation
// produces. Four truth-table inputs: the mask stage (or source B passed
// through), the shift stage (or source E passed through), source 2 or 3, and
// source 0; a 16-bit truth table combines them bit by bit; a final shift by
// source 0; a test of the result against zero may combine into P0.
#include "support/hwsim/hwsim_exec.h"

namespace {

const ISA_OPERAND &Source(const ISA_BIT_INST &s, ZEL_UINT32 uSource)
{
	switch (uSource) {
	case 0:
		return s.SRC0_REG;
	case 1:
		return s.SRC1_REG;
	case 2:
		return s.SRC2_REG;
	default:
		return s.SRC3_REG;
	}
}

const char *const g_apszSources[4] = {"SRC0_REG", "SRC1_REG", "SRC2_REG", "SRC3_REG"};

HwSimValue ReadSource(HwSimExec &sExec, ZEL_UINT32 uInstance, const ISA_BIT_INST &s, ZEL_UINT32 uSource)
{
	return sExec.Read(uInstance, Source(s, uSource), g_apszSources[uSource]);
}

// A 5-bit amount held in one byte of a source: the select is 4 x source +
// byte.
HwSimValue ReadAmount(HwSimExec &sExec, ZEL_UINT32 uInstance, const ISA_BIT_INST &s, ZEL_UINT32 uSelect)
{
	ZEL_UINT32 uByte = uSelect & 3U;
	HwSimValue sValue = ReadSource(sExec, uInstance, s, uSelect >> 2);
	bool bDefined = ((sValue.uDefined >> uByte) & 1U) != 0;
	return HwSimValue{(sValue.uBits >> (8 * uByte)) & 0x1FU, bDefined ? 0xFU : 0U};
}

// Whether the truth table's result depends on input uInput.
bool TableReads(ZEL_UINT32 uTable, ZEL_UINT32 uInput)
{
	for (ZEL_UINT32 uIndex = 0; uIndex < 16; uIndex++) {
		if (((uTable >> uIndex) & 1U) != ((uTable >> (uIndex ^ (1U << uInput))) & 1U)) {
			return true;
		}
	}
	return false;
}

ZEL_UINT32 Reverse(ZEL_UINT32 uValue)
{
	ZEL_UINT32 uResult = 0;
	for (ZEL_UINT32 uBit = 0; uBit < 32; uBit++) {
		uResult |= ((uValue >> uBit) & 1U) << (31 - uBit);
	}
	return uResult;
}

// The final shifts by source 0 (modulo 32, as the shift opcodes they
// translate take it).
const char *const g_apszFinalShifts[8] = {"none", "ISHL", "ISHR", "IASR", "IASR16",
                                          "shift 5 (its arithmetic is not described)",
                                          "shift 6 (its arithmetic is not described)", "shift 7"};

ZEL_UINT32 FinalShift(ZEL_UINT32 uOp, ZEL_UINT32 uValue, ZEL_UINT32 uAmount)
{
	uAmount &= 31U;
	switch (uOp) {
	case 1:
		return uValue << uAmount;
	case 2:
		return uValue >> uAmount;
	case 3:
		return static_cast<ZEL_UINT32>(static_cast<ZEL_INT32>(uValue) >> uAmount);
	case 4:
		return static_cast<ZEL_UINT32>(static_cast<ZEL_INT32>(static_cast<ZEL_INT16>(uValue & 0xFFFFU)) >> uAmount);
	default:
		return uValue;
	}
}

} // namespace

void HwSimExecuteBit(HwSimExec &sExec)
{
	const ISA_BIT_INST &s = sExec.sIsa.u.sBITInst;
	if (s.VAL0 & 1U) {
		sExec.NotModelled("a 32-bit truth table");
	}
	if (s.DST1_REG.eBank != ISA_REGISTER_BANK_NONE) {
		sExec.NotModelled("a second destination");
	}
	if (s.CTL7 != 0 || s.CTL8 != 0) {
		sExec.NotModelled("the auxiliary stage (CTL7 " + std::to_string(s.CTL7) + ", CTL8 " + std::to_string(s.CTL8) + ")");
	}
	if (s.SHIFT_OP >= 5) {
		sExec.NotModelled(std::string("final ") + g_apszFinalShifts[s.SHIFT_OP]);
	}
	ZEL_UINT32 uTable = s.LOGIC_TABLE & 0xFFFFU;
	bool abReads[4];
	for (ZEL_UINT32 uInput = 0; uInput < 4; uInput++) {
		abReads[uInput] = TableReads(uTable, uInput);
	}
	if (abReads[1] && (s.CTL5 == 0 || (s.CTL4 & 1U) != 0)) {
		sExec.NotModelled("shift-stage operation " + std::to_string(s.CTL5) + " with select " + std::to_string(s.CTL4));
	}
	bool bTest = s.CTL10 != 0;
	if (s.VAL2 != 0 && !bTest) {
		sExec.NotModelled("P0 written without a test");
	}
	std::vector<bool> abRun = sExec.Running(s.PRED);
	for (ZEL_UINT32 uInstance = 0; uInstance < sExec.Instances(); uInstance++) {
		if (!abRun[uInstance]) {
			continue;
		}
		HwSimValue asIn[4] = {};
		bool bDefined = true;
		if (abReads[0]) {
			if (s.CTL2 == 1) {
				asIn[0] = ReadSource(sExec, uInstance, s, s.CTL1 >> 2);
			} else {
				// A one-bits starting at bit B.
				HwSimValue sA = ReadAmount(sExec, uInstance, s, s.CTL0);
				HwSimValue sB = ReadAmount(sExec, uInstance, s, s.CTL1);
				ZEL_UINT64 uMask = ((1ULL << sA.uBits) - 1U) << sB.uBits;
				asIn[0] = HwSimValue{static_cast<ZEL_UINT32>(uMask),
				                     sA.Defined() && sB.Defined() && sA.uBits + sB.uBits <= 32 ? 0xFU : 0U};
			}
		}
		if (abReads[1]) {
			HwSimValue sE = ReadSource(sExec, uInstance, s, s.CTL4 >> 1);
			if (s.CTL5 == 2) {
				HwSimValue sC = ReadAmount(sExec, uInstance, s, s.CTL3);
				asIn[1] = HwSimValue{sE.uBits << sC.uBits, sE.Defined() && sC.Defined() ? 0xFU : 0U};
			} else if (s.CTL5 == 1) {
				asIn[1] = HwSimValue{Reverse(sE.uBits), sE.Defined() ? 0xFU : 0U};
			} else {
				asIn[1] = sE;
			}
		}
		if (abReads[2]) {
			asIn[2] = ReadSource(sExec, uInstance, s, s.CTL6 != 0 ? 3 : 2);
		}
		if (abReads[3]) {
			asIn[3] = ReadSource(sExec, uInstance, s, 0);
		}
		ZEL_UINT32 uResult = 0;
		ZEL_UINT32 uDefinedBytes = 0xFU;
		for (ZEL_UINT32 uInput = 0; uInput < 4; uInput++) {
			if (abReads[uInput]) {
				uDefinedBytes &= asIn[uInput].uDefined;
			}
		}
		for (ZEL_UINT32 uBit = 0; uBit < 32; uBit++) {
			ZEL_UINT32 uIndex = 0;
			for (ZEL_UINT32 uInput = 0; uInput < 4; uInput++) {
				uIndex |= ((asIn[uInput].uBits >> uBit) & 1U) << uInput;
			}
			uResult |= ((uTable >> uIndex) & 1U) << uBit;
		}
		if (s.SHIFT_OP != 0) {
			HwSimValue sAmount = ReadSource(sExec, uInstance, s, 0);
			uResult = FinalShift(s.SHIFT_OP, uResult, sAmount.uBits);
			// Shifted bits mix bytes: any undefined input byte taints the lot.
			uDefinedBytes = uDefinedBytes == 0xFU && sAmount.Defined() ? 0xFU : 0U;
		}
		bDefined = uDefinedBytes == 0xFU;
		sExec.Write(uInstance, s.DST0_REG, HwSimValue{uResult, uDefinedBytes}, 0xFU, "DST0_REG");
		if (bTest) {
			const HwSim::Instance &sInstance = sExec.sSim.asInstances[uInstance];
			bool bOutcome = HwSimCombineWithP0(s.CTL12, s.CTL11 != 0 ? uResult != 0 : uResult == 0, sInstance.bP0);
			bool bOutcomeDefined = bDefined && (s.CTL12 == 0 || sInstance.bP0Defined);
			// Without VAL2 nothing says where the test goes: P0 becomes undefined.
			sExec.WriteP0(uInstance, bOutcome, bOutcomeDefined && s.VAL2 != 0);
		}
	}
}
