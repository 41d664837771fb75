// ISA_FOP: the fused float unit. Operation codes and test codes are read
// back through the translation's documented mappings (FOP_OP_*, TEST_TYPE
// and FOP_TEST onto OP, TST and TST_OP1); source modifiers apply floor,
// absolute value and negate in that order.
#include <cmath>

#include "support/hwsim/hwsim_exec.h"
#include "support/interp/interp_ops.h"

namespace {

enum FopKind {
	FOP_KIND_ARITH,  // a float result, rounded, flushed and canonical
	FOP_KIND_COPY,   // the bits of a source
	FOP_KIND_PMOVC,  // the bits of a source chosen by P0
	FOP_KIND_TEST,   // P0 from a compare of source 0 with source 2
	FOP_KIND_SELECT, // a compare of source 0 with source 2 chooses the result
	FOP_KIND_QUAD,   // reads the other instances of a 2x2 quad
};

// Sources read, as a mask of slots 0-2.
struct FopOpRow {
	const char *pszName;
	FopKind eKind;
	ZEL_UINT32 uSources;
};

const FopOpRow g_asFopOps[] = {
	/* 0 */ {"FMAD", FOP_KIND_ARITH, 0x7},
	/* 1 */ {"FMUL", FOP_KIND_ARITH, 0x3},
	/* 2 */ {"FADD", FOP_KIND_ARITH, 0x5},
	/* 3 */ {"quad operation 3", FOP_KIND_QUAD, 0},
	/* 4 */ {"quad operation 4", FOP_KIND_QUAD, 0},
	/* 5 */ {"quad operation 5", FOP_KIND_QUAD, 0},
	/* 6 */ {"quad operation 6", FOP_KIND_QUAD, 0},
	/* 7 */ {"PMOVC", FOP_KIND_PMOVC, 0x5},
	/* 8 */ {"FMOV", FOP_KIND_COPY, 0x4},
	/* 9 */ {"FTEST", FOP_KIND_TEST, 0x5},
	/* 10 */ {"FMOVC", FOP_KIND_SELECT, 0x5},
	/* 11 */ {"FFRC", FOP_KIND_ARITH, 0x1},
};

const ZEL_UINT32 kCanonicalNaN = 0x7FC00000U;

bool IsNaN(ZEL_UINT32 uBits)
{
	return (uBits & 0x7F800000U) == 0x7F800000U && (uBits & 0x007FFFFFU) != 0;
}

struct FopSrc {
	ZEL_UINT32 uBits = 0;
	bool bDefined = true;
	float F() const { return HwSimBitsFloat(uBits); }
};

struct FopSlot {
	const ISA_OPERAND *psReg;
	ZEL_UINT32 uHalf;
	ZEL_UINT32 bAbs;
	ZEL_UINT32 bNeg;
	ZEL_UINT32 bFlr;
	const char *pszName;
};

FopSlot Slot(const ISA_FOP_INST &s, ZEL_UINT32 uSlot)
{
	switch (uSlot) {
	case 0:
		return FopSlot{&s.SRC0_REG, s.SRC0_HALF, s.SRC0_ABS, s.SRC0_NEG, 0, "SRC0_REG"};
	case 1:
		return FopSlot{&s.SRC1_REG, s.SRC1_HALF, s.SRC1_ABS, s.SRC1_NEG, 0, "SRC1_REG"};
	default:
		return FopSlot{&s.SRC2_REG, s.SRC2_HALF, s.SRC2_ABS, s.SRC2_NEG, s.SRC2_FLR, "SRC2_REG"};
	}
}

// A source as F32 bits: its half widened, then floor, absolute value and
// negate; the last two act on the sign bit alone.
FopSrc ReadSource(HwSimExec &sExec, ZEL_UINT32 uInstance, const FopSlot &sSlot)
{
	HwSimValue sRaw = sExec.Read(uInstance, *sSlot.psReg, sSlot.pszName);
	FopSrc sSrc;
	if (sSlot.uHalf == 2) {
		sSrc.uBits = sRaw.uBits;
		sSrc.bDefined = sRaw.Defined();
	} else {
		ZEL_UINT32 uShift = 16 * sSlot.uHalf;
		sSrc.uBits = InterpHalfToFloat((sRaw.uBits >> uShift) & 0xFFFFU);
		sSrc.bDefined = ((sRaw.uDefined >> (2 * sSlot.uHalf)) & 3U) == 3U;
	}
	if (sSlot.bFlr) {
		sSrc.uBits = IsNaN(sSrc.uBits) ? kCanonicalNaN : HwSimFloatBits(std::floor(sSrc.F()));
	}
	if (sSlot.bAbs) {
		sSrc.uBits &= 0x7FFFFFFFU;
	}
	if (sSlot.bNeg) {
		sSrc.uBits ^= 0x80000000U;
	}
	return sSrc;
}

ZEL_UINT32 ArithResult(float fValue)
{
	ZEL_UINT32 uBits = HwSimFloatBits(fValue);
	if (IsNaN(uBits)) {
		return kCanonicalNaN;
	}
	if ((uBits & 0x7F800000U) == 0) {
		return uBits & 0x80000000U;
	}
	return uBits;
}

// The compare codes of TST for FTEST and FMOVC.
bool Compare(ZEL_UINT32 uCode, float fA, float fB)
{
	switch (uCode) {
	case 0:
		return fA != fB;
	case 1:
		return fA == fB;
	case 2:
		return !(fA >= fB);
	case 3:
		return !(fA < fB);
	case 4:
		return fA > fB;
	case 5:
		return fA >= fB;
	case 6:
		return fA <= fB;
	default:
		return fA < fB;
	}
}

// The value tests of TST for the other operations (code 0: no test).
bool ValueTest(ZEL_UINT32 uCode, float fValue)
{
	switch (uCode) {
	case 1:
		return fValue == 0.0f;
	case 2:
		return std::isnan(fValue);
	case 3:
		return std::isinf(fValue);
	case 4:
		return fValue > 0.0f;
	case 5:
		return fValue >= 0.0f;
	case 6:
		return fValue <= 0.0f;
	default:
		return fValue < 0.0f;
	}
}

// TST_OP1: the test alone, or with P0 by XOR, AND, OR. An undefined P0
// taints the result.
void CombineIntoP0(HwSimExec &sExec, ZEL_UINT32 uInstance, ZEL_UINT32 uCombine, bool bTest, bool bDefined)
{
	const HwSim::Instance &sInstance = sExec.sSim.asInstances[uInstance];
	bool bP0 = sInstance.bP0;
	if (uCombine != 0) {
		bDefined = bDefined && sInstance.bP0Defined;
	}
	bool bResult = uCombine == 0 ? bTest : (uCombine == 1 ? (bTest != bP0) : (uCombine == 2 ? (bTest && bP0) : (bTest || bP0)));
	sExec.WriteP0(uInstance, bResult, bDefined);
}

} // namespace

void HwSimExecuteFop(HwSimExec &sExec)
{
	const ISA_FOP_INST &s = sExec.sIsa.u.sFOPInst;
	const FopOpRow &sOp = g_asFopOps[s.OP];
	if (sOp.eKind == FOP_KIND_QUAD) {
		sExec.NotModelled(std::string(sOp.pszName) + " (the quad layout of instances is not described)");
	}
	if (s.DST1_REG.eBank != ISA_REGISTER_BANK_NONE && s.DST1_SRC != 3) {
		FopSlot sSlot = Slot(s, s.DST1_SRC);
		if (sSlot.uHalf != 2 || sSlot.bAbs || sSlot.bNeg || sSlot.bFlr) {
			sExec.NotModelled("a second destination from a half or a modified source");
		}
	}
	// Selector 3 copies the result: where that is a half, or where the
	// operation writes no result, what the copy holds is not described.
	if (s.DST1_REG.eBank != ISA_REGISTER_BANK_NONE && s.DST1_SRC == 3 &&
	    (s.DST0_HALF != 2 || sOp.eKind == FOP_KIND_TEST)) {
		sExec.NotModelled("a second destination copying a half result or a test");
	}
	std::vector<bool> abRun = sExec.Running(s.PRED);
	for (ZEL_UINT32 uInstance = 0; uInstance < sExec.Instances(); uInstance++) {
		if (!abRun[uInstance]) {
			continue;
		}
		FopSrc asSrc[3];
		for (ZEL_UINT32 uSlot = 0; uSlot < 3; uSlot++) {
			if ((sOp.uSources >> uSlot) & 1U) {
				asSrc[uSlot] = ReadSource(sExec, uInstance, Slot(s, uSlot));
			}
		}
		FopSrc sResult;
		bool bWritesResult = true;
		switch (sOp.eKind) {
		case FOP_KIND_ARITH:
			if (s.OP == 0) {
				// Whether the product is rounded before the addition is not
				// described: where it matters the result is undefined.
				float fFused = std::fma(asSrc[0].F(), asSrc[1].F(), asSrc[2].F());
				volatile float fProduct = asSrc[0].F() * asSrc[1].F();
				ZEL_UINT32 uSeparate = ArithResult(fProduct + asSrc[2].F());
				sResult.uBits = ArithResult(fFused);
				sResult.bDefined = asSrc[0].bDefined && asSrc[1].bDefined && asSrc[2].bDefined && uSeparate == sResult.uBits;
			} else if (s.OP == 1) {
				sResult.uBits = ArithResult(asSrc[0].F() * asSrc[1].F());
				sResult.bDefined = asSrc[0].bDefined && asSrc[1].bDefined;
			} else if (s.OP == 2) {
				sResult.uBits = ArithResult(asSrc[0].F() + asSrc[2].F());
				sResult.bDefined = asSrc[0].bDefined && asSrc[2].bDefined;
			} else {
				sResult.uBits = ArithResult(asSrc[0].F() - std::floor(asSrc[0].F()));
				sResult.bDefined = asSrc[0].bDefined;
			}
			break;
		case FOP_KIND_COPY:
			sResult = asSrc[2];
			break;
		case FOP_KIND_PMOVC: {
			const HwSim::Instance &sInstance = sExec.sSim.asInstances[uInstance];
			sResult = sInstance.bP0 ? asSrc[2] : asSrc[0];
			sResult.bDefined = sResult.bDefined && sInstance.bP0Defined;
			break;
		}
		case FOP_KIND_TEST:
			bWritesResult = false;
			CombineIntoP0(sExec, uInstance, s.TST_OP1, Compare(s.TST, asSrc[0].F(), asSrc[2].F()),
			              asSrc[0].bDefined && asSrc[2].bDefined);
			break;
		case FOP_KIND_SELECT: {
			bool bTest = Compare(s.TST, asSrc[0].F(), asSrc[2].F());
			static const ZEL_UINT32 s_auOneZero[2] = {0, 0x3F800000U};
			switch (s.TST_OP1) {
			case 0:
				sResult = bTest ? asSrc[2] : asSrc[0];
				break;
			case 1:
				sResult = bTest ? asSrc[0] : asSrc[2];
				break;
			case 2:
				sResult.uBits = s_auOneZero[bTest ? 1 : 0];
				break;
			default:
				sResult.uBits = s_auOneZero[bTest ? 0 : 1];
				break;
			}
			sResult.bDefined = asSrc[0].bDefined && asSrc[2].bDefined;
			// TST_OP1 chooses the select here, so nothing says what P0 gets.
			sExec.WriteP0(uInstance, false, false);
			break;
		}
		case FOP_KIND_QUAD:
			break;
		}
		if (!bWritesResult) {
			continue;
		}
		if (s.SAT) {
			float fValue = sResult.F();
			if (fValue < 0.0f) {
				sResult.uBits = 0;
			} else if (fValue > 1.0f) {
				sResult.uBits = 0x3F800000U;
			}
		}
		if (s.TST != 0 && sOp.eKind != FOP_KIND_SELECT) {
			CombineIntoP0(sExec, uInstance, s.TST_OP1, ValueTest(s.TST, sResult.F()), sResult.bDefined);
		}
		HwSimValue sValue;
		ZEL_UINT32 uMask = 0xFU;
		if (s.DST0_HALF == 2) {
			sValue.uBits = sResult.uBits;
		} else {
			sValue.uBits = InterpFloatToHalf(sResult.uBits, false) << (16 * s.DST0_HALF);
			uMask = 3U << (2 * s.DST0_HALF);
		}
		sValue.uDefined = sResult.bDefined ? 0xFU : 0U;
		sExec.Write(uInstance, s.DST0_REG, sValue, uMask, "DST0_REG");
		if (s.DST1_REG.eBank != ISA_REGISTER_BANK_NONE && s.DST1_SRC == 3) {
			sExec.Write(uInstance, s.DST1_REG, sValue, uMask, "DST1_REG");
		} else if (s.DST1_REG.eBank != ISA_REGISTER_BANK_NONE) {
			FopSlot sSlot = Slot(s, s.DST1_SRC);
			sExec.Write(uInstance, s.DST1_REG, sExec.Read(uInstance, *sSlot.psReg, sSlot.pszName), 0xFU, "DST1_REG");
		}
	}
}
