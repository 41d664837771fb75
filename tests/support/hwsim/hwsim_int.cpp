// ISA_INT: the integer pipeline instruction. Sources are read by format,
// element select, absolute value and negate; the ALU operation runs on the
// exact values; the output stage chooses between the result and the bypassed
// slots by the test or P0, and the test may combine into P0.
#include "support/hwsim/hwsim_exec.h"

namespace {

// Products of 32-bit sources plus an addend fit without wrapping, so saturation sees the true
// result and not its low bits.
typedef __int128 Wide;

// The format codes of the integer fields: {bit width, signed}.
struct IntFormat {
	ZEL_UINT32 uWidth;
	bool bSigned;
};

// The format code is the index: odd codes are signed, and the width doubles every two codes.
const IntFormat g_asIntFormats[8] = {{8, false},  {8, true},  {16, false}, {16, true},
                                     {32, false}, {32, true}, {64, false}, {64, true}};

// The ALU operations (ALU_OP) and the slots of their inputs a, b, c.
struct IntOpRow {
	const char *pszName;
	// Zero inputs marks an operation that the executor refuses.
	ZEL_UINT32 uInputs;
	// Only the first uInputs entries count, the rest are filler. MAD multiplies slots 0 and 2 and
	// adds slot 1.
	ZEL_UINT32 auSlots[3];
};

const IntOpRow g_asIntOps[] = {
	/* 0 */ {"ADD", 2, {0, 1, 0}},
	/* 1 */ {"MUL", 2, {0, 2, 0}},
	/* 2 */ {"MAD", 3, {0, 2, 1}},
	/* 3 */ {"MOV", 1, {0, 0, 0}},
	/* 4 */ {"operation 4", 0, {0, 0, 0}},
	/* 5 */ {"operation 5", 0, {0, 0, 0}},
};

struct IntSlot {
	const ISA_OPERAND *psReg;
	ZEL_UINT32 uFmt;
	ZEL_UINT32 uSel;
	ZEL_UINT32 bAbs;
	ZEL_UINT32 bNeg;
	const char *pszName;
};

IntSlot Slot(const ISA_INT_INST &s, ZEL_UINT32 uSlot)
{
	switch (uSlot) {
	case 0:
		return IntSlot{&s.SRC0_REG, s.SRC0_FMT, s.SRC0_SEL, s.SRC0_ABS, s.SRC0_NEG, "SRC0_REG"};
	case 1:
		return IntSlot{&s.SRC1_REG, s.SRC1_FMT, s.SRC1_SEL, s.SRC1_ABS, s.SRC1_NEG, "SRC1_REG"};
	case 2:
		return IntSlot{&s.SRC2_REG, s.SRC2_FMT, s.SRC2_SEL, s.SRC2_ABS, s.SRC2_NEG, "SRC2_REG"};
	default:
		// Slot 3 is given no select and no modifiers, so it reads element 0 unless the caller
		// passes its own select.
		return IntSlot{&s.SRC3_REG, s.SRC3_FMT, 0, 0, 0, "SRC3_REG"};
	}
}

struct IntValue {
	Wide iValue = 0;
	bool bDefined = true;
};

// Wraps a value to the format's width and reads it back with its sign: 200 as signed 8-bit is 0xC8
// with bit 7 set, giving 200 - 256 = -56.
Wide Truncate(Wide iValue, const IntFormat &sFormat)
{
	unsigned __int128 uMask = (static_cast<unsigned __int128>(1) << sFormat.uWidth) - 1U;
	unsigned __int128 uBits = static_cast<unsigned __int128>(iValue) & uMask;
	if (sFormat.bSigned && ((uBits >> (sFormat.uWidth - 1)) & 1U) != 0) {
		return static_cast<Wide>(uBits) - (static_cast<Wide>(1) << sFormat.uWidth);
	}
	return static_cast<Wide>(uBits);
}

// The element a slot reads, by its format and select (in units of the
// format's width); a 64-bit source takes its high word from the partner slot.
IntValue ReadElement(HwSimExec &sExec, ZEL_UINT32 uInstance, const ISA_INT_INST &s, ZEL_UINT32 uSlot,
                     ZEL_UINT32 uSelect)
{
	IntSlot sSlot = Slot(s, uSlot);
	const IntFormat &sFormat = g_asIntFormats[sSlot.uFmt];
	HwSimValue sLow = sExec.Read(uInstance, *sSlot.psReg, sSlot.pszName);
	IntValue sOut;
	if (sFormat.uWidth == 64) {
		// Slots pair as 0 with 2 and 1 with 3, in both directions. The partner supplies its raw
		// register; its own format, select and modifiers are ignored.
		IntSlot sPartner = Slot(s, (uSlot + 2) % 4);
		HwSimValue sHigh = sExec.Read(uInstance, *sPartner.psReg, sPartner.pszName);
		sOut.iValue = Truncate((static_cast<Wide>(sHigh.uBits) << 32) | sLow.uBits, sFormat);
		// A 64-bit source has no second element, so a nonzero select yields an undefined value.
		sOut.bDefined = sLow.Defined() && sHigh.Defined() && uSelect == 0;
		return sOut;
	}
	ZEL_UINT32 uFirstBit = uSelect * sFormat.uWidth;
	// Select 1 of a 16-bit format ends exactly at bit 32 and passes; select 2 would start there
	// and is undefined.
	if (uFirstBit + sFormat.uWidth > 32) {
		// The register holds no such element.
		sOut.bDefined = false;
		return sOut;
	}
	// One bit per byte the element covers: a 16-bit element at select 1 gives 3 << 2 = 0xC.
	// Undefined bytes elsewhere in the register do not taint it.
	ZEL_UINT32 uBytes = ((1U << (sFormat.uWidth / 8)) - 1U) << (uFirstBit / 8);
	sOut.iValue = Truncate(static_cast<Wide>(sLow.uBits >> uFirstBit), sFormat);
	sOut.bDefined = (sLow.uDefined & uBytes) == uBytes;
	return sOut;
}

IntValue ReadSource(HwSimExec &sExec, ZEL_UINT32 uInstance, const ISA_INT_INST &s, ZEL_UINT32 uSlot)
{
	IntSlot sSlot = Slot(s, uSlot);
	IntValue sValue = ReadElement(sExec, uInstance, s, uSlot, sSlot.uSel);
	// Absolute value comes before negate, so both together give minus the magnitude. Neither
	// wraps: -128 from a signed 8-bit source becomes 128. Unsigned formats ignore the absolute
	// flag.
	if (sSlot.bAbs && g_asIntFormats[sSlot.uFmt].bSigned && sValue.iValue < 0) {
		sValue.iValue = -sValue.iValue;
	}
	if (sSlot.bNeg) {
		sValue.iValue = -sValue.iValue;
	}
	return sValue;
}

// Codes 0 to 2 compare with zero and ignore iRhs. The caller refuses codes above 8, so the default
// is code 8.
bool Test(ZEL_UINT32 uCode, Wide iValue, Wide iRhs)
{
	switch (uCode) {
	case 0:
		return iValue == 0;
	case 1:
		return iValue > 0;
	case 2:
		return iValue >= 0;
	case 3:
		return iValue == iRhs;
	case 4:
		return iValue > iRhs;
	case 5:
		return iValue >= iRhs;
	case 6:
		return iValue != iRhs;
	case 7:
		return iValue < iRhs;
	default:
		return iValue <= iRhs;
	}
}

// A slot routed unchanged to the output stage: its whole register.
HwSimValue Bypass(HwSimExec &sExec, ZEL_UINT32 uInstance, const ISA_INT_INST &s, ZEL_UINT32 uSlot)
{
	// Format, absolute value and negate of the slot are not applied; definedness stays per byte.
	IntSlot sSlot = Slot(s, uSlot);
	if (sSlot.uSel != 0) {
		sExec.NotModelled("a bypass of a slot with an element select");
	}
	return sExec.Read(uInstance, *sSlot.psReg, sSlot.pszName);
}

// The register that receives the upper word of a 64-bit result.
bool UpperDest(const ISA_INT_INST &s, ISA_OPERAND *psUpper)
{
	// With this bank the upper word goes to the register after DST0_REG. The return value is false
	// when there is nowhere to write it.
	if (s.DST1_REG.eBank == HWSIM_BANK_UPPER_PAIR) {
		*psUpper = ISA_OPERAND{s.DST0_REG.eBank, s.DST0_REG.uOffset + 1};
		return s.DST0_REG.eBank != ISA_REGISTER_BANK_NONE;
	}
	*psUpper = s.DST1_REG;
	return s.DST1_REG.eBank != ISA_REGISTER_BANK_NONE;
}

} // namespace

void HwSimExecuteInt(HwSimExec &sExec)
{
	const ISA_INT_INST &s = sExec.sIsa.u.sINTInst;
	const IntOpRow &sOp = g_asIntOps[s.ALU_OP];
	if (sOp.uInputs == 0) {
		sExec.NotModelled(std::string(sOp.pszName) + " is not described");
	}
	if (s.AUX != 0) {
		sExec.NotModelled("AUX " + std::to_string(s.AUX));
	}
	// The test is evaluated only if P0 is written or MOVC chooses by it; otherwise TST_OP may hold
	// anything.
	bool bNeedsTest = s.PDST != 0 || s.MOVC == 1 || s.MOVC == 2;
	if (bNeedsTest && s.TST_OP > 8) {
		sExec.NotModelled("test " + std::to_string(s.TST_OP));
	}
	const IntFormat &sResFormat = g_asIntFormats[s.RES_FMT];
	bool bWide = sResFormat.uWidth == 64;
	// A 64-bit result also needs MOVC 0, because the choice further down replaces only the low
	// word.
	if (bWide ? (s.RESULT_MASK & ~1U) != 0 || s.MOVC != 0 : s.RESULT_MASK > 1) {
		sExec.NotModelled("RESULT_MASK " + std::to_string(s.RESULT_MASK) + " of format " + std::to_string(s.RES_FMT));
	}
	if (!bWide && s.DST1_REG.eBank != ISA_REGISTER_BANK_NONE) {
		sExec.NotModelled("a second destination of a result of at most 32 bits");
	}
	if (s.DEST_MOD != 0 && bWide) {
		sExec.NotModelled("a saturated 64-bit result");
	}
	std::vector<bool> abRun = sExec.Running(s.PRED);
	for (ZEL_UINT32 uInstance = 0; uInstance < sExec.Instances(); uInstance++) {
		if (!abRun[uInstance]) {
			continue;
		}
		IntValue asIn[3];
		bool bDefined = true;
		for (ZEL_UINT32 uInput = 0; uInput < sOp.uInputs; uInput++) {
			asIn[uInput] = ReadSource(sExec, uInstance, s, sOp.auSlots[uInput]);
			bDefined = bDefined && asIn[uInput].bDefined;
		}
		Wide iResult;
		switch (s.ALU_OP) {
		case 0:
			iResult = asIn[0].iValue + asIn[1].iValue;
			break;
		case 1:
			iResult = asIn[0].iValue * asIn[1].iValue;
			break;
		case 2:
			iResult = asIn[0].iValue * asIn[1].iValue + asIn[2].iValue;
			break;
		default:
			iResult = asIn[0].iValue;
			break;
		}
		// Clamping must come before truncation: 200 into a signed 8-bit result saturates to 127,
		// but truncated first it would be -56 and pass as in range.
		if (s.DEST_MOD != 0) {
			Wide iMax = (static_cast<Wide>(1) << (sResFormat.uWidth - (sResFormat.bSigned ? 1 : 0))) - 1;
			Wide iMin = sResFormat.bSigned ? -iMax - 1 : 0;
			if (!sResFormat.bSigned && iResult < 0) {
				// The saturation of an unsigned result below zero is not described.
				bDefined = false;
			}
			iResult = iResult > iMax ? iMax : (iResult < iMin ? iMin : iResult);
		}
		iResult = Truncate(iResult, sResFormat);

		bool bTest = false;
		bool bTestDefined = bDefined;
		if (bNeedsTest) {
			// The test sees the saturated and truncated result: an unsaturated unsigned 8-bit 255
			// + 1 compares as 0. Codes below 3 leave the right-hand side unread.
			Wide iRhs = 0;
			if (s.TST_OP >= 3) {
				ZEL_UINT32 uRhsSlot = s.TST_RHS == 0 ? 1 : 3;
				IntSlot sRhs = Slot(s, uRhsSlot);
				if (sRhs.bAbs || sRhs.bNeg) {
					sExec.NotModelled("a test against a modified source");
				}
				// The right-hand side uses its slot's format but TST_RHS_SEL in place of the
				// slot's own select.
				IntValue sRhsValue = ReadElement(sExec, uInstance, s, uRhsSlot, s.TST_RHS_SEL);
				iRhs = sRhsValue.iValue;
				bTestDefined = bTestDefined && sRhsValue.bDefined;
			}
			bTest = Test(s.TST_OP, iResult, iRhs);
		}

		unsigned __int128 uResultBits = static_cast<unsigned __int128>(iResult);
		HwSimValue sLow{static_cast<ZEL_UINT32>(uResultBits), bDefined ? 0xFU : 0U};
		HwSimValue sHigh{static_cast<ZEL_UINT32>(uResultBits >> 32), bDefined ? 0xFU : 0U};
		// MOVC 1 and 2 choose by the test, higher codes by P0. A false choice takes bypass 0; a
		// true one keeps the result for 2 and 4 and takes bypass 1 otherwise.
		if (s.MOVC != 0) {
			bool bChoice;
			bool bChoiceDefined;
			if (s.MOVC <= 2) {
				bChoice = bTest;
				bChoiceDefined = bTestDefined;
			} else {
				const HwSim::Instance &sInstance = sExec.sSim.asInstances[uInstance];
				bChoice = sInstance.bP0;
				// An undefined P0 does not stop the run here, it only makes the chosen word
				// undefined.
				bChoiceDefined = sInstance.bP0Defined;
			}
			bool bResultOnTrue = s.MOVC == 2 || s.MOVC == 4;
			if (!bChoice) {
				sLow = Bypass(sExec, uInstance, s, s.BYPASS0);
			} else if (!bResultOnTrue) {
				sLow = Bypass(sExec, uInstance, s, s.BYPASS1);
			}
			if (!bChoiceDefined) {
				sLow.uDefined = 0;
			}
		}
		if (s.RESULT_MASK & 1U) {
			ZEL_UINT32 uBytes = bWide ? 0xFU : (1U << (sResFormat.uWidth / 8)) - 1U;
			if (uBytes != 0xFU) {
				// A narrow result takes the bytes above it from bypass 0.
				HwSimValue sRest = Bypass(sExec, uInstance, s, s.BYPASS0);
				// An 8-bit result 0x12 over a bypass of 0xAABBCCDD writes 0xAABBCC12, and
				// definedness is merged byte by byte in the same way.
				sLow.uBits = (sLow.uBits & HwSimByteBits(uBytes)) | (sRest.uBits & ~HwSimByteBits(uBytes));
				sLow.uDefined = (sLow.uDefined & uBytes) | (sRest.uDefined & ~uBytes & 0xFU);
				uBytes = 0xFU;
			}
			sExec.Write(uInstance, s.DST0_REG, sLow, uBytes, "DST0_REG");
			ISA_OPERAND sUpper;
			if (bWide && UpperDest(s, &sUpper)) {
				sExec.Write(uInstance, sUpper, sHigh, 0xFU, "DST1_REG");
			}
		}
		// P0 is written even when RESULT_MASK suppresses the register. The old P0 matters to
		// definedness only if PRED_COMBINE uses it.
		if (s.PDST != 0) {
			const HwSim::Instance &sInstance = sExec.sSim.asInstances[uInstance];
			bool bResult = HwSimCombineWithP0(s.PRED_COMBINE, bTest, sInstance.bP0);
			sExec.WriteP0(uInstance, bResult, bTestDefined && (s.PRED_COMBINE == 0 || sInstance.bP0Defined));
		}
	}
}
