// Register-bank rules: which registers each slot takes, and the rewrites that
// make operands fit.
#include <cstring>
#include <string>
#include <vector>

#include "base/state_flags.h"
#include "ir/bank_rules.h"
#include "ir/cfg.h"
#include "ir/emit.h"
#include "ir/inst_types.h"
#include "ir/operand.h"
#include "ir/test_type.h"
#include "ir/vec_array.h"
#include "ir/vreg.h"
#include "support/ir_check.h"
#include "support/ir_fixture.h"
#include "support/usedef_check.h"
#include "support/zor_test.h"

namespace {

constexpr ZEL_UINT32 ANY = ANY_REG_NUMBER;
// Limit reported where the rule sets no largest register number, as against 0, which allows
// register 0 alone.
constexpr ZEL_UINT32 NOLIMIT = 0xFFFFFFFFU;

class BankRulesTest : public IrBuilderTest {
protected:
	void SetUp() override
	{
		Ok([&] {
			B.SetCodeGenerated();
			EnableUseDefInfo(psState, false);
		});
	}

	ARG Arg(ZEL_UINT32 uType, ZEL_UINT32 uNumber)
	{
		ARG sArg;
		InitInstArg(psState, uType, uNumber, &sArg);
		return sArg;
	}

	// Each call takes a number from the builder; the tests rely on two calls giving different
	// temporaries.
	ARG Temp() { return Arg(ZOR_REGTYPE_TEMP, B.Temp()); }

	// An array of uRegs registers of uRegType starting at uBase.
	ZEL_UINT32 HwArray(ZEL_UINT32 uRegType, ZEL_UINT32 uBase, ZEL_UINT32 uRegs)
	{
		ZEL_UINT32 uArray = AddVecArrayReg(psState, ARRAY_TYPE_NORMAL, ZOR_UNDEF, uRegType, uRegs);
		// uBase is a register number, except when uRegType is ZOR_REGTYPE_REGARRAY: then it is the
		// number of the array underneath.
		psState->apsVecArrayReg[uArray]->uBaseReg = uBase;
		return uArray;
	}

	// uOffset counts registers from the array's start, so offset 11 in an array based at shared
	// register 500 stands for register 511.
	ARG Elem(ZEL_UINT32 uArray, ZEL_UINT32 uOffset)
	{
		ARG sArg;
		InitArrayArg(psState, uArray, uOffset, &sArg);
		return sArg;
	}
};

// An instruction in no block, with the parameter word the rule reads set to uParam.
INST *NewRuleInst(ZOR_STATE *psState, IOPCODE eOpcode, ZEL_UINT32 uParam)
{
	INST *psInst = AllocateInst(psState, nullptr);
	// Comes before the switch, which writes through the record in u that goes with this opcode.
	SetOpcode(psState, psInst, eOpcode);
	switch (eOpcode) {
	case IMEMATOM:
		psInst->u.psMemAtomic->eOperation = uParam;
		break;
	case ILMATOM:
	case ILMATOM_BARRIER:
		psInst->u.psLMAtom->eOperation = uParam;
		break;
	case ISMP:
		psInst->u.psSmp->uDataSize = uParam;
		break;
	case IGROUP14:
		psInst->u.psGroup14->uWord0 = uParam;
		break;
	case IDOT_INTRIN:
		psInst->u.psDot_Intrin->uCount = uParam;
		break;
	case IISPFEEDBACK:
	case IISPCFB:
		// uParam is a bit set here: 1 turns on coverage, 2 depth and 4 stencil, so a table row can
		// enable one source at a time.
		psInst->u.psISPFeedback->bCoverage = (uParam & 1) != 0;
		psInst->u.psISPFeedback->bDepth = (uParam & 2) != 0;
		psInst->u.psISPFeedback->bStencil = (uParam & 4) != 0;
		break;
	case IMOVHW:
		psInst->u.psMovHw->uBurstCount = uParam;
		break;
	case IINTHW:
		psInst->u.psIntHw->b64BitDest = uParam;
		break;
	case IFOP:
		psInst->u.psFOP->eDestFormat = uParam;
		break;
	// Other opcodes need no parameter and ignore uParam, which their table rows leave at 0.
	default:
		break;
	}
	return psInst;
}

/*
 * The core check of one register against one slot's limits.
 */

struct SlotCase {
	HWASM_SLOT_KIND eSlot;
	// Distance of this argument from the first of its group; both ends of the accepted range move
	// up by it.
	ZEL_UINT32 uGroupOffset;
	ZEL_UINT32 eType;
	ZEL_UINT32 uNumber;
	bool bLegal;
	// Largest number the slot takes, compared when bLegal is set; refused rows leave it at 0.
	ZEL_UINT32 uLimit;
};

TEST_F(BankRulesTest, RegisterAgainstSlotLimits)
{
	// With a group offset of 3 a bank of 256 registers is taken from 3 to 258: 258 passes, 259 is
	// too high and 2 too low. Asked with ANY, the check accepts the type and still reports 258.
	// The coefficient limit is 132 * 3 - 1 = 395.
	const SlotCase asCases[] = {
		// Set A: shared registers up to 511, no immediates.
		{HWASM_SLOT_KIND_34, 0, ZOR_REGTYPE_SHARED, 511, true, 511},
		{HWASM_SLOT_KIND_34, 0, ZOR_REGTYPE_SHARED, 512, false, 0},
		{HWASM_SLOT_KIND_34, 0, ZOR_REGTYPE_IMMEDIATE, 0, false, 0},
		// A group offset shifts the window.
		{HWASM_SLOT_KIND_34, 3, ZOR_REGTYPE_HWTEMP, 258, true, 258},
		{HWASM_SLOT_KIND_34, 3, ZOR_REGTYPE_HWTEMP, 259, false, 0},
		{HWASM_SLOT_KIND_34, 3, ZOR_REGTYPE_HWTEMP, 2, false, 0},
		{HWASM_SLOT_KIND_34, 3, ZOR_REGTYPE_HWTEMP, ANY, true, 258},
		// Set F reaches every component of 132 coefficient sets.
		{HWASM_SLOT_KIND_35, 0, ZOR_REGTYPE_COEFFICIENT, 395, true, 395},
		{HWASM_SLOT_KIND_35, 0, ZOR_REGTYPE_COEFFICIENT, 396, false, 0},
		{HWASM_SLOT_KIND_35, 0, ZOR_REGTYPE_EMC, 0, true, 0},
		// Types without a bank never fit.
		{HWASM_SLOT_KIND_34, 0, ZOR_REGTYPE_PREDICATE, 0, false, 0},
		{HWASM_SLOT_KIND_34, 0, ZOR_REGTYPE_REGARRAY, 0, false, 0},
		{HWASM_SLOT_KIND_34, 0, 23, 0, false, 0},
		// An uninitialised value fits anywhere.
		{HWASM_SLOT_KIND_11, 0, ZOR_REGTYPE_UNINITIALIZED, 99, true, 0},
	};
	for (const SlotCase &sCase : asCases) {
		SCOPED_TRACE("slot kind " + std::to_string(sCase.eSlot) + " type " + std::to_string(sCase.eType) +
		             " number " + std::to_string(sCase.uNumber));
		Ok([&] {
			// A marker unlike the expected limits, so a limit that was not written shows up as a
			// mismatch.
			ZEL_UINT32 uLimit = 0xDEAD;
			// The slot kind picks the entry that supplies the bank limits, so this check runs on a
			// slot directly and needs no instruction.
			ZEL_BOOL bLegal = CheckBankForSlot(psState, g_apfnHwAsmSlotMaxOffset[sCase.eSlot], sCase.uGroupOffset,
			                                   sCase.eType, sCase.uNumber, &uLimit);
			EXPECT_EQ(bLegal != 0, sCase.bLegal);
			if (sCase.bLegal) {
				EXPECT_EQ(uLimit, sCase.uLimit);
			}
		});
	}
}

// A temporary has no bank yet, so it fits when the slot reaches at least one bank that allocation
// may later choose. The flag takes internal registers out of that choice, and slots that reach
// nothing else then refuse temporaries.
TEST_F(BankRulesTest, TemporariesFitSlotsReachingAnAllocatableBank)
{
	Ok([&] {
		// Set AA reaches internal registers only.
		EXPECT_TRUE(CheckBankForSlot(psState, g_apfnHwAsmSlotMaxOffset[HWASM_SLOT_KIND_32], 0, ZOR_REGTYPE_TEMP, ANY,
		                             nullptr));
		EXPECT_FALSE(CheckBankForSlot(psState, g_apfnHwAsmSlotMaxOffset[HWASM_SLOT_KIND_11], 0, ZOR_REGTYPE_TEMP,
		                              ANY, nullptr));
		// Destination 1 of IFOP behaves like the first slot above: accepted until internal
		// registers are withdrawn, then refused.
		INST *psFop = NewRuleInst(psState, IFOP, 0);
		EXPECT_TRUE(CanUseDest(psState, psFop, 1, ZOR_REGTYPE_TEMP, ZOR_REGTYPE_TEMP, ANY, nullptr));

		psState->uCompilerFlags2 |= TV2_NO_INTERNALREGS_ALLOC;
		EXPECT_FALSE(CheckBankForSlot(psState, g_apfnHwAsmSlotMaxOffset[HWASM_SLOT_KIND_32], 0, ZOR_REGTYPE_TEMP,
		                              ANY, nullptr));
		EXPECT_FALSE(CanUseDest(psState, psFop, 1, ZOR_REGTYPE_TEMP, ZOR_REGTYPE_TEMP, ANY, nullptr));
		// Set I also reaches slot registers, which temporaries may use.
		EXPECT_TRUE(CanUseDest(psState, psFop, 0, ZOR_REGTYPE_TEMP, ZOR_REGTYPE_TEMP, ANY, nullptr));
	});
}

/*
 * Source rules.
 */

struct SrcCase {
	IOPCODE eOpcode;
	// Passed to NewRuleInst, so its meaning changes with the opcode: an atomic operation, a burst
	// count or a data size.
	ZEL_UINT32 uParam;
	ZEL_UINT32 uArg;
	ZEL_UINT32 eType;
	ZEL_UINT32 uNumber;
	bool bLegal;
	ZEL_UINT32 uLimit;
};

// Each row builds a fresh instruction and asks about one register in one argument. Where arguments
// form a group, the number is judged after taking off the argument's place in that group.
TEST_F(BankRulesTest, SourceRulesPerOpcodeAndArgument)
{
	// ILD argument 0 takes even shared registers, up to 510. Argument 1 takes 3 because 3 - 1 is
	// even, and its limit is 510 + 1 = 511. In the burst group argument 9 takes 5 because 5 - 1 is
	// a multiple of 4, with the limit 508 + 1 = 509. The same step lets ILD argument 1 reach
	// hardware temporary 256, one past the usual 255.
	const SrcCase asCases[] = {
		{IMOV, 0, 0, ZOR_REGTYPE_SHARED, 511, true, 511},
		{IMOV, 0, 0, ZOR_REGTYPE_SHARED, 512, false, 0},
		{IMOV, 0, 0, ZOR_REGTYPE_IMMEDIATE, 5, false, 0},
		{IMOV, 0, 0, ZOR_REGTYPE_HWCONST, 127, true, 127},
		{IMOV, 0, 0, ZOR_REGTYPE_SPECIAL_REGISTER, 3, false, 0},
		{IMOV, 0, 0, ZOR_REGTYPE_TEMP, ANY, true, 0},
		{IMOV_BIT, 0, 0, ZOR_REGTYPE_SPECIAL_REGISTER, 59, true, 59},
		// Load address pair: shared registers an even distance from the argument.
		{ILD, 0, 0, ZOR_REGTYPE_SHARED, 2, true, 510},
		{ILD, 0, 0, ZOR_REGTYPE_SHARED, 3, false, 0},
		{ILD, 0, 1, ZOR_REGTYPE_SHARED, 3, true, 511},
		{ILD, 0, 1, ZOR_REGTYPE_SHARED, 2, false, 0},
		{ILD, 0, 1, ZOR_REGTYPE_SHARED, 0, false, 0},
		{ILD, 0, 1, ZOR_REGTYPE_HWTEMP, 256, true, 256},
		// Dynamic offset: the immediate 0 only, else set K.
		{ILD, 0, 2, ZOR_REGTYPE_IMMEDIATE, 0, true, 0},
		{ILD, 0, 2, ZOR_REGTYPE_IMMEDIATE, 1, false, 0},
		{ILD, 0, 2, ZOR_REGTYPE_HWTEMP, 255, true, 255},
		{ILD, 0, 2, ZOR_REGTYPE_SHARED, 0, false, 0},
		// Burst length: 2048 beyond the immediate field.
		{ILD, 0, 3, ZOR_REGTYPE_IMMEDIATE, 2048, true, 2048},
		{ILD, 0, 3, ZOR_REGTYPE_IMMEDIATE, 2047, true, 2047},
		{ILD, 0, 3, ZOR_REGTYPE_IMMEDIATE, 2049, false, 0},
		{ILD, 0, 5, ZOR_REGTYPE_SLOT, 4, true, 4},
		{ILD, 0, 5, ZOR_REGTYPE_SLOT, 5, false, 0},
		{ILD, 0, 5, ZOR_REGTYPE_TEMP, ANY, true, 0},
		{ILD, 0, 5, ZOR_REGTYPE_SHARED, 0, false, 0},
		{ILD, 0, 6, ZOR_REGTYPE_UNUSEDSOURCE, 0, true, NOLIMIT},
		{ILD, 0, 6, ZOR_REGTYPE_IMMEDIATE, 0, false, 0},
		// Burst group: shared registers a multiple of 4 from the group start.
		{ILD, 0, 8, ZOR_REGTYPE_SHARED, 8, true, 508},
		{ILD, 0, 8, ZOR_REGTYPE_SHARED, 6, false, 0},
		{ILD, 0, 9, ZOR_REGTYPE_SHARED, 5, true, 509},
		{ILD, 0, 8, ZOR_REGTYPE_UNUSEDSOURCE, 0, true, NOLIMIT},
		{ILD, 0, 11, ZOR_REGTYPE_IMMEDIATE, 7, true, NOLIMIT},
		{ILD, 0, 11, ZOR_REGTYPE_HWTEMP, 7, false, 0},
		{ILDFLAT, 0, 2, ZOR_REGTYPE_UNUSEDSOURCE, 0, true, NOLIMIT},
		{ILDFLAT, 0, 3, ZOR_REGTYPE_IMMEDIATE, 2048, false, 0},
		{ILDFLAT, 0, 6, ZOR_REGTYPE_PREDICATE, 0, true, NOLIMIT},
		// Tiled stores: bursts of 4 or 8 bytes, a single row.
		{ISTTILED, 0, 0, ZOR_REGTYPE_IMMEDIATE, 4, true, 4},
		{ISTTILED, 0, 0, ZOR_REGTYPE_IMMEDIATE, 8, true, 8},
		{ISTTILED, 0, 0, ZOR_REGTYPE_IMMEDIATE, 2, false, 0},
		{ISTTILED, 0, 0, ZOR_REGTYPE_IMMEDIATE, 2048, false, 0},
		{ISTTILED, 0, 1, ZOR_REGTYPE_IMMEDIATE, 1, true, 1},
		{ISTTILED, 0, 1, ZOR_REGTYPE_IMMEDIATE, 2, false, 0},
		{ISTTILED, 0, 4, ZOR_REGTYPE_IMMEDIATE, 0, false, 0},
		{ISTTILED, 0, 4, ZOR_REGTYPE_HWTEMP, 10, true, 255},
		{ISTTILED, 0, 7, ZOR_REGTYPE_HWTEMP, 10, false, 0},
		{IST_TEXEL, 0, 0, ZOR_REGTYPE_UNUSEDSOURCE, 0, true, NOLIMIT},
		{IST_TEXEL, 0, 2, ZOR_REGTYPE_SHARED, 0, false, 0},
		{IST_TEXEL, 0, 2, ZOR_REGTYPE_VERTEX_INPUT, 0, true, 127},
		{IST, 0, 12, ZOR_REGTYPE_SHARED, 511, true, 511},
		{IST, 0, 13, ZOR_REGTYPE_SHARED, 512, true, 512},
		{IST, 0, 13, ZOR_REGTYPE_SHARED, 0, false, 0},
		{ISTFLAT, 0, 2, ZOR_REGTYPE_IMMEDIATE, 100, true, 28671},
		{ISTFLAT, 0, 3, ZOR_REGTYPE_IMMEDIATE, 0, false, 0},
		// Opcodes without slot rules: the type's largest number.
		{IFMIN, 0, 0, ZOR_REGTYPE_SHARED, 9999, true, 5119},
		{IFMIN, 0, 0, ZOR_REGTYPE_PIXEL_OUTPUT, 0, true, NOLIMIT},
		{IFMIN, 0, 0, ZOR_REGTYPE_UNUSEDSOURCE, 0, true, 0xFFFFFFFEU},
		{IFMIN, 0, 0, ZOR_REGTYPE_COEFFICIENT, 0, true, 395},
		// The execution mask counter instructions.
		{ICNDST, 0, 0, ZOR_REGTYPE_EMC, 0, true, 0},
		{ICNDST, 0, 0, ZOR_REGTYPE_EMC, 1, false, 0},
		{ICNDST, 0, 0, ZOR_REGTYPE_PREDICATE, 0, false, 0},
		{ICNDST, 0, 1, ZOR_REGTYPE_PREDICATE, 3, true, NOLIMIT},
		{ICNDST, 0, 2, ZOR_REGTYPE_IMMEDIATE, 1, true, 1},
		{ICNDST, 0, 2, ZOR_REGTYPE_IMMEDIATE, 2, false, 0},
		{ICNDST, 0, 3, ZOR_REGTYPE_IMMEDIATE, 6, true, 6},
		{ICNDST, 0, 3, ZOR_REGTYPE_IMMEDIATE, 7, false, 0},
		{ICNDSM, 0, 3, ZOR_REGTYPE_IMMEDIATE, 2047, true, 2047},
		{ICNDEND, 0, 1, ZOR_REGTYPE_IMMEDIATE, 6, true, 6},
		{ICNDEND, 0, 0, ZOR_REGTYPE_EMC, 0, true, 0},
		{ILOCK, 0, 0, ZOR_REGTYPE_IMMEDIATE, 15, true, 15},
		{ILOCK, 0, 0, ZOR_REGTYPE_IMMEDIATE, 16, false, 0},
		// Blend sources: three of each four shared registers.
		{IPSB_BLEND, 0, 2, ZOR_REGTYPE_SHARED, 3, false, 0},
		{IPSB_BLEND, 0, 2, ZOR_REGTYPE_SHARED, 4, true, 510},
		{IPSB_BLEND, 0, 3, ZOR_REGTYPE_SHARED, 1, true, 511},
		{IPSB_BLEND, 0, 3, ZOR_REGTYPE_SHARED, 0, false, 0},
		{IPSB_BLEND, 0, 0, ZOR_REGTYPE_SHARED, 0, false, 0},
		{IPSB_BLEND, 0, 6, ZOR_REGTYPE_PIXEL_OUTPUT, 3, true, NOLIMIT},
		// The indexed load's base counts as register 0 of its bank.
		{IMOVLOAD, 0, 0, ZOR_REGTYPE_SHARED, 9999, true, 511},
		{IMOVLOAD, 0, 1, ZOR_REGTYPE_IMMEDIATE, 28671, true, 28671},
		// Conversion words of hardware moves.
		{IMOVHW, 1, 0, ZOR_REGTYPE_IMMEDIATE, 0x32100005U, true, 0x32100005U},
		{IMOVHW, 1, 0, ZOR_REGTYPE_IMMEDIATE, 0x00000000U, true, 0},
		{IMOVHW, 1, 0, ZOR_REGTYPE_IMMEDIATE, 96, false, 0},
		{IMOVHW, 2, 0, ZOR_REGTYPE_IMMEDIATE, 0x32100005U, true, 0x32100005U},
		{IMOVHW, 2, 0, ZOR_REGTYPE_IMMEDIATE, 0x00010005U, false, 0},
		{IMOVHW, 1, 0, ZOR_REGTYPE_SHARED, 5, true, 511},
		{IMOVHW, 1, 4, ZOR_REGTYPE_COEFFICIENT, 396, true, 396},
		{IOP213, 0, 1, ZOR_REGTYPE_SHARED, 5, true, 0},
		{IOP213, 0, 1, ZOR_REGTYPE_HWTEMP, 5, false, 0},
		{IGROUPBITWISE, 0, 3, ZOR_REGTYPE_HWCONST, 0, true, 0},
		{IGROUPBITWISE, 0, 3, ZOR_REGTYPE_HWCONST, 1, false, 0},
		{IGROUPBITWISE, 0, 4, ZOR_REGTYPE_PREDICATE, 0, true, NOLIMIT},
		{IGROUPBITWISE, 0, 2, ZOR_REGTYPE_SPECIAL_REGISTER, 59, true, 59},
		{IDOT_INTRIN, 2, 0, ZOR_REGTYPE_IMMEDIATE, 5, true, 28671},
		{IDOT_INTRIN, 2, 4, ZOR_REGTYPE_SHARED, 5, true, 511},
		{IDOT_INTRIN, 2, 4, ZOR_REGTYPE_LOCAL_MEM, 5, false, 0},
		{IDOT_INTRIN, 2, 5, ZOR_REGTYPE_LOCAL_MEM, 5, true, 1023},
		{IDOT_INTRIN, 2, 8, ZOR_REGTYPE_SHARED, 5, true, 511},
		{IFITERATIONP, 0, 5, ZOR_REGTYPE_COEFFICIENT, 0, true, 131},
		{IFITERATIONP, 0, 10, ZOR_REGTYPE_COEFFICIENT, 1, false, 0},
		{IFITERATION, 0, 3, ZOR_REGTYPE_WCACHE, 0, true, NOLIMIT},
		{IFITERATION, 0, 0, ZOR_REGTYPE_SHARED, 511, true, 511},
		{ISMP, 3, 2, ZOR_REGTYPE_VERTEX_INPUT, 129, true, 129},
		{ISMP, 3, 14, ZOR_REGTYPE_SHARED, 3, true, 511},
		{ISMP, 3, 15, ZOR_REGTYPE_IMMEDIATE, 1023, true, 1023},
		{IGROUP14, 2, 1, ZOR_REGTYPE_HWTEMP, 256, true, 256},
		{IGROUP14, 2, 2, ZOR_REGTYPE_HWTEMP, 0, false, 0},
		{IGROUP14, 2, 2, ZOR_REGTYPE_UNUSEDSOURCE, 0, true, NOLIMIT},
		// Memory atomics: the compare value only for compare-exchange.
		{IMEMATOM, 11, 4, ZOR_REGTYPE_SHARED, 1, true, 512},
		{IMEMATOM, 1, 4, ZOR_REGTYPE_SHARED, 1, false, 0},
		{IMEMATOM, 1, 4, ZOR_REGTYPE_UNUSEDSOURCE, 0, true, NOLIMIT},
		{IMEMATOM, 1, 5, ZOR_REGTYPE_SHARED, 511, true, 511},
		{ILMATOM, 16, 2, ZOR_REGTYPE_UNUSEDSOURCE, 0, true, NOLIMIT},
		{ILMATOM, 16, 2, ZOR_REGTYPE_HWTEMP, 0, false, 0},
		{ILMATOM, 1, 2, ZOR_REGTYPE_HWTEMP, 0, true, 255},
		{ILMATOM, 1, 1, ZOR_REGTYPE_IMMEDIATE, 0, true, 0},
		{ILMATOM, 1, 1, ZOR_REGTYPE_IMMEDIATE, 1, false, 0},
		{ILMATOM, 11, 3, ZOR_REGTYPE_HWTEMP, 256, true, 256},
		{ILMATOM_BARRIER, 1, 4, ZOR_REGTYPE_WHOLEARRAY, 0, true, NOLIMIT},
		{IISPFEEDBACK, 0, 1, ZOR_REGTYPE_HWTEMP, 0, false, 0},
		{IISPFEEDBACK, 1, 1, ZOR_REGTYPE_HWTEMP, 0, true, 255},
		{IISPFEEDBACK, 2, 2, ZOR_REGTYPE_HWTEMP, 0, true, 255},
		{IISPFEEDBACK, 0, 3, ZOR_REGTYPE_SHARED, 0, true, NOLIMIT},
		{IPCSAVE, 0, 0, ZOR_REGTYPE_RETURN_ADDRESS, 0, true, 0},
		{IEMIT, 0, 0, ZOR_REGTYPE_VSOUTPUT, 0, true, NOLIMIT},
		{IEMIT, 0, 0, ZOR_REGTYPE_SHARED, 0, false, 0},
		{IEMIT163, 0, 1, ZOR_REGTYPE_HWTEMP, 0, false, 0},
		{IISP243, 0, 1, ZOR_REGTYPE_HWTEMP, 0, true, 255},
		{IINTHW, 0, 1, ZOR_REGTYPE_SHARED, 5, true, 511},
		{IINTHW, 0, 2, ZOR_REGTYPE_SHARED, 5, false, 0},
		{IINTHW, 0, 4, ZOR_REGTYPE_UNUSEDDEST, 0, true, NOLIMIT},
		{IUMADD64, 0, 1, ZOR_REGTYPE_SHARED, 5, false, 0},
		{IUMADD64, 0, 3, ZOR_REGTYPE_HWCONST, 0, true, 0},
		{IFDSX, 0, 0, ZOR_REGTYPE_SHARED, 0, false, 0},
		{IFDSX, 0, 0, ZOR_REGTYPE_VERTEX_INPUT, 5, true, 127},
		{ILFENCE, 0, 0, ZOR_REGTYPE_LOCAL_MEM, 5, true, NOLIMIT},
		{ILFENCE, 0, 0, ZOR_REGTYPE_SHARED, 5, false, 0},
		{IPREDCOMBINE, 0, 0, ZOR_REGTYPE_PREDICATE, 0, true, NOLIMIT},
		{IPREDCOMBINE, 0, 0, ZOR_REGTYPE_SPECIAL_REGISTER, 59, true, 59},
		{IMOVPRED, 0, 0, ZOR_REGTYPE_IMMEDIATE, 1, true, NOLIMIT},
		{IMOVPRED, 0, 0, ZOR_REGTYPE_TEMP, ANY, false, 0},
		{IFRCP, 0, 1, ZOR_REGTYPE_SLOT, 15, true, 15},
		{IPOUTWRITE, 0, 1, ZOR_REGTYPE_UNUSEDSOURCE, 0, true, NOLIMIT},
		{IPOUTWRITE, 0, 1, ZOR_REGTYPE_SHARED, 1, false, 0},
		{IPOUTWRITE, 0, 1, ZOR_REGTYPE_HWTEMP, 256, true, 256},
	};
	for (const SrcCase &sCase : asCases) {
		SCOPED_TRACE("opcode " + std::to_string(sCase.eOpcode) + " arg " + std::to_string(sCase.uArg) + " type " +
		             std::to_string(sCase.eType) + " number " + std::to_string(sCase.uNumber));
		Ok([&] {
			INST *psInst = NewRuleInst(psState, sCase.eOpcode, sCase.uParam);
			// Temporaries are asked with ANY and without a limit pointer, since the limit column
			// means nothing for them.
			if (sCase.eType == ZOR_REGTYPE_TEMP) {
				EXPECT_EQ(CanUseSrc(psState, psInst, sCase.uArg, sCase.eType, sCase.uNumber) != 0, sCase.bLegal);
			} else {
				ZEL_UINT32 uLimit = 0xDEAD;
				ZEL_BOOL bLegal =
				    CanUseSrcWithLimit(psState, psInst, sCase.uArg, sCase.eType, sCase.uNumber, &uLimit);
				EXPECT_EQ(bLegal != 0, sCase.bLegal);
				if (sCase.bLegal) {
					EXPECT_EQ(uLimit, sCase.uLimit);
				}
				// Without a limit asked the answer is the same.
				EXPECT_EQ(CanUseSrc(psState, psInst, sCase.uArg, sCase.eType, sCase.uNumber), bLegal);
			}
			// Freed inside the same call that built it, so a row leaves no instruction behind in
			// the shared state.
			FreeInst(psState, psInst);
		});
	}
}

struct AbortCase {
	IOPCODE eOpcode;
	ZEL_UINT32 uParam;
	ZEL_UINT32 uArg;
	ZEL_UINT32 eType;
	ZEL_UINT32 uNumber;
	// Text of the condition that stops the query, compared exactly with the captured message;
	// changing a condition in the rules means changing its row.
	const char *pszText;
};

// An argument index or a temporary number that a rule cannot handle stops at an internal check
// instead of returning a refusal, so callers must ask about slots the instruction has.
TEST_F(BankRulesTest, SlotsARuleDoesNotKnowAreInternalErrors)
{
	// The second row asks about temporary number 5, though temporaries have to be asked with ANY.
	// The first asks about argument 1 of IMOV, whose rule knows argument 0 alone.
	const AbortCase asCases[] = {
		{IMOV, 0, 1, ZOR_REGTYPE_HWTEMP, 0, "uArg == 0"},
		{IMOV, 0, 0, ZOR_REGTYPE_TEMP, 5, "uMaxHwRegNumber == ANY_REG_NUMBER"},
		{IPROGPACK, 0, 5, ZOR_REGTYPE_HWTEMP, 0, "uArg >= PROGPACK_DATA_START_ARG && uArg < PROGPACK_ARG_COUNT"},
		{ILDFLAT, 0, 5, ZOR_REGTYPE_HWTEMP, 0, "eType == ZOR_REGTYPE_UNUSEDSOURCE"},
		{IBROADCAST, 0, 2, ZOR_REGTYPE_HWTEMP, 0, "psInst->eOpcode == IBROADCAST_SAFE"},
		{INOT, 0, 1, ZOR_REGTYPE_HWTEMP, 0, "psInst->eOpcode != INOT"},
		{IAND, 0, 2, ZOR_REGTYPE_PREDICATE, 0, "psInst->eOpcode == ICPS"},
		{IPSB_BLEND, 0, 7, ZOR_REGTYPE_HWTEMP, 0, "uSrc == PSB_BLEND_ARG_POUT_OUTDEP"},
		{ISMP, 3, 13, ZOR_REGTYPE_HWTEMP, 0,
		 "IN_RANGE_UINT32(uArg, SMP_DATA_ARG_START, SMP_DATA_ARG_START + psInst->u.psSmp->uDataSize)"},
		{IDOT_INTRIN, 2, 9, ZOR_REGTYPE_HWTEMP, 0,
		 "uArg >= DOT_INTRIN_ARG_B_START(uLength) && uArg < (DOT_INTRIN_ARG_B_START(uLength) + uLength * "
		 "DOT_INTRIN_NUM_PRODUCTS)"},
		{IFRCP, 0, 2, ZOR_REGTYPE_HWTEMP, 0, "uArg == AF32_MASKSOURCE_ARGINDEX"},
		{IGROUP14, 0, 6, ZOR_REGTYPE_HWTEMP, 0, "uArg == GTA_STATE_IMAGE_OFFSET_ARG_INDEX"},
		{ILMATOM, 1, 4, ZOR_REGTYPE_LOCAL_MEM, 0, "psInst->eOpcode == ILMATOM_BARRIER"},
		{IISPCFB, 0, 3, ZOR_REGTYPE_HWTEMP, 0, "psInst->eOpcode == IISPFEEDBACK"},
		{IPOUTREAD, 0, 1, ZOR_REGTYPE_PIXEL_OUTPUT, 0, "uArg < GetArgumentCount(psInst)"},
		{IFITERATION, 0, 5, ZOR_REGTYPE_COEFFICIENT, 0, "psInst->eOpcode == IFITERATIONP"},
		{IGROUPBITWISE, 0, 5, ZOR_REGTYPE_HWTEMP, 0, ""},
	};
	for (const AbortCase &sCase : asCases) {
		SCOPED_TRACE("opcode " + std::to_string(sCase.eOpcode) + " arg " + std::to_string(sCase.uArg));
		// Declared outside both lambdas so that the instruction outlives the aborted query and can
		// still be freed.
		INST *psInst = nullptr;
		// Built in Ok, apart from the query, so an abort caught below can come from CanUseSrc
		// alone.
		Ok([&] { psInst = NewRuleInst(psState, sCase.eOpcode, sCase.uParam); });
		AbortResult sResult =
		    S.RunCapture([&] { CanUseSrc(psState, psInst, sCase.uArg, sCase.eType, sCase.uNumber); });
		EXPECT_EQ(InternalErrorText(sResult), sCase.pszText);
		// Clears the mark of the expected abort before the Ok call after it and the next row use
		// the state again.
		S.bAborted = false;
		Ok([&] { FreeInst(psState, psInst); });
	}
	AbortResult sResult = S.RunCapture([&] {
		ZEL_UINT32 uLimit;
		// The sum of limit and group offset must not wrap: 511 + 0xFFFFFF00 comes to 255 in 32
		// bits, which is below 511 and stops at the check.
		CheckBankForSlot(psState, g_apfnHwAsmSlotMaxOffset[HWASM_SLOT_KIND_34], 0xFFFFFF00U, ZOR_REGTYPE_SHARED, ANY,
		                 &uLimit);
	});
	EXPECT_EQ(InternalErrorText(sResult), "(uMaxOffset + uGroupOffset) >= uMaxOffset");
	S.bAborted = false;
}

// While shared registers have no final numbers, IOP213 takes number 5 although its reported limit
// is 0. With the flag set the number counts: 5 is refused and 0 still fits.
TEST_F(BankRulesTest, SharedRegisterNumbersAreFixedOnceAssigned)
{
	Ok([&] {
		INST *psInst = NewRuleInst(psState, IOP213, 0);
		EXPECT_TRUE(CanUseSrc(psState, psInst, 1, ZOR_REGTYPE_SHARED, 5));
		psState->uFlags |= ZOR_FLAGS_ASSIGNED_SHARED_REGNUMS;
		EXPECT_FALSE(CanUseSrc(psState, psInst, 1, ZOR_REGTYPE_SHARED, 5));
		EXPECT_TRUE(CanUseSrc(psState, psInst, 1, ZOR_REGTYPE_SHARED, 0));
		FreeInst(psState, psInst);
	});
}

/*
 * Destination rules.
 */

struct DestCase {
	IOPCODE eOpcode;
	ZEL_UINT32 uParam;
	// Destination index; the test grows the instruction's destination list when it is too short
	// for it.
	ZEL_UINT32 uDest;
	// Type the operand is written with, which can differ from eHwType, the register behind it: the
	// IEMIT row has a temporary here and a ZOR_REGTYPE_VSOUTPUT register there. The same pair is
	// refused for IMOV.
	ZEL_UINT32 eArgType;
	ZEL_UINT32 eHwType;
	ZEL_UINT32 uNumber;
	bool bLegal;
	ZEL_UINT32 uLimit;
};

TEST_F(BankRulesTest, DestinationRulesPerOpcodeAndIndex)
{
	// The two halves of IINTHW depend on uParam. With a 64-bit result the first destination may
	// not be unused and the second takes hardware temporaries up to 255 + 1 = 256; without it the
	// first may be unused and the second refuses a hardware temporary. For IFOP the destination
	// format decides: slot registers fit F32 up to 15 and are refused for F16.
	const DestCase asCases[] = {
		{IMOV, 0, 0, ZOR_REGTYPE_HWTEMP, ZOR_REGTYPE_HWTEMP, 255, true, 255},
		{IMOV, 0, 0, ZOR_REGTYPE_HWTEMP, ZOR_REGTYPE_HWTEMP, 256, false, 0},
		{IMOV, 0, 0, ZOR_REGTYPE_SHARED, ZOR_REGTYPE_SHARED, 5, false, 0},
		{IMOV, 0, 0, ZOR_REGTYPE_TEMP, ZOR_REGTYPE_TEMP, ANY, true, 0},
		{IMOV, 0, 0, ZOR_REGTYPE_TEMP, ZOR_REGTYPE_VSOUTPUT, ANY, false, 0},
		{IEMIT, 0, 0, ZOR_REGTYPE_TEMP, ZOR_REGTYPE_VSOUTPUT, ANY, true, NOLIMIT},
		{IEMIT163, 0, 0, ZOR_REGTYPE_TEMP, ZOR_REGTYPE_VSOUTPUT, 3, true, NOLIMIT},
		{IPOUTWRITE, 0, 0, ZOR_REGTYPE_PIXEL_OUTPUT, ZOR_REGTYPE_PIXEL_OUTPUT, 31, true, 31},
		{IPOUTREAD, 0, 0, ZOR_REGTYPE_HWTEMP, ZOR_REGTYPE_HWTEMP, 3, true, 255},
		{ILD, 0, 0, ZOR_REGTYPE_SHARED, ZOR_REGTYPE_SHARED, 511, true, 511},
		{ILD, 0, 0, ZOR_REGTYPE_PIXEL_OUTPUT, ZOR_REGTYPE_PIXEL_OUTPUT, 0, false, 0},
		{ILD, 0, 0, ZOR_REGTYPE_LOCAL_MEM, ZOR_REGTYPE_LOCAL_MEM, 1023, true, 1023},
		{IPHI, 0, 0, ZOR_REGTYPE_PREDICATE, ZOR_REGTYPE_PREDICATE, 4, true, 0},
		{ISELECT_FIRST_VALID, 0, 0, ZOR_REGTYPE_SLOT, ZOR_REGTYPE_SLOT, 3, true, 3},
		{ISELECT_FIRST_VALID, 0, 0, ZOR_REGTYPE_SLOT, ZOR_REGTYPE_SLOT, 4, false, 0},
		{ISWITCHVALUE, 0, 0, ZOR_REGTYPE_SLOT, ZOR_REGTYPE_SLOT, 15, true, 15},
		{ISWITCHVALUE, 0, 0, ZOR_REGTYPE_HWTEMP, ZOR_REGTYPE_HWTEMP, 0, false, 0},
		{IMOVLOAD, 0, 1, ZOR_REGTYPE_UNUSEDDEST, ZOR_REGTYPE_UNUSEDDEST, 0, true, NOLIMIT},
		{IMOVLOAD, 0, 1, ZOR_REGTYPE_HWTEMP, ZOR_REGTYPE_HWTEMP, 0, true, 255},
		{IMOVLOAD, 0, 2, ZOR_REGTYPE_PREDICATE, ZOR_REGTYPE_PREDICATE, 0, true, NOLIMIT},
		{IMOVLOAD, 0, 0, ZOR_REGTYPE_EMC, ZOR_REGTYPE_EMC, 0, true, 0},
		{IPCKF16F32, 0, 0, ZOR_REGTYPE_SLOT, ZOR_REGTYPE_SLOT, 0, false, 0},
		{IPCKF16F32, 0, 0, ZOR_REGTYPE_INTERNAL, ZOR_REGTYPE_INTERNAL, 7, true, 7},
		{ILASTSETBIT, 0, 1, ZOR_REGTYPE_INTERNAL, ZOR_REGTYPE_INTERNAL, 8, true, 8},
		{IAND, 0, 0, ZOR_REGTYPE_SHARED, ZOR_REGTYPE_SHARED, 511, true, 511},
		{IUADD16, 0, 0, ZOR_REGTYPE_INTERNAL, ZOR_REGTYPE_INTERNAL, 7, true, 7},
		{IUADD32, 0, 1, ZOR_REGTYPE_INTERNAL, ZOR_REGTYPE_INTERNAL, 7, true, 7},
		{IUADD32, 0, 1, ZOR_REGTYPE_HWTEMP, ZOR_REGTYPE_HWTEMP, 7, false, 0},
		{IUCOMP16, 0, 0, ZOR_REGTYPE_PREDICATE, ZOR_REGTYPE_PREDICATE, 0, true, NOLIMIT},
		{IUCOMP16, 0, 0, ZOR_REGTYPE_TEMP, ZOR_REGTYPE_TEMP, ANY, false, 0},
		{IMEMATOM, 0, 0, ZOR_REGTYPE_UNUSEDDEST, ZOR_REGTYPE_UNUSEDDEST, 0, true, NOLIMIT},
		{IPCRESTORE, 0, 0, ZOR_REGTYPE_RETURN_ADDRESS, ZOR_REGTYPE_RETURN_ADDRESS, 0, true, 0},
		{ILMATOM_BARRIER, 0, 2, ZOR_REGTYPE_WHOLEARRAY, ZOR_REGTYPE_TEMP, ANY, true, 0},
		// A 64-bit result writes both halves.
		{IINTHW, 1, 0, ZOR_REGTYPE_UNUSEDDEST, ZOR_REGTYPE_UNUSEDDEST, 0, false, 0},
		{IINTHW, 1, 1, ZOR_REGTYPE_HWTEMP, ZOR_REGTYPE_HWTEMP, 256, true, 256},
		{IINTHW, 0, 0, ZOR_REGTYPE_UNUSEDDEST, ZOR_REGTYPE_UNUSEDDEST, 0, true, NOLIMIT},
		{IINTHW, 0, 1, ZOR_REGTYPE_HWTEMP, ZOR_REGTYPE_HWTEMP, 0, false, 0},
		{IFOP, FLOAT_FMT_F16, 0, ZOR_REGTYPE_SLOT, ZOR_REGTYPE_SLOT, 0, false, 0},
		{IFOP, FLOAT_FMT_F32, 0, ZOR_REGTYPE_SLOT, ZOR_REGTYPE_SLOT, 0, true, 15},
		{IFMIN, 0, 0, ZOR_REGTYPE_SHARED, ZOR_REGTYPE_SHARED, 9999, true, 5119},
	};
	for (const DestCase &sCase : asCases) {
		SCOPED_TRACE("opcode " + std::to_string(sCase.eOpcode) + " dest " + std::to_string(sCase.uDest) +
		             " type " + std::to_string(sCase.eHwType) + " number " + std::to_string(sCase.uNumber));
		Ok([&] {
			INST *psInst = NewRuleInst(psState, sCase.eOpcode, sCase.uParam);
			// A new instruction may have fewer destinations than the row asks about, and the query
			// should name one that exists.
			if (sCase.uDest >= psInst->uDestCount) {
				SetDestCount(psState, psInst, sCase.uDest + 1);
			}
			// These rows pass no limit pointer, and the limit in the table is then left
			// uncompared.
			bool bNoLimit = sCase.eHwType == ZOR_REGTYPE_TEMP || sCase.eOpcode == IPHI;
			ZEL_UINT32 uLimit = 0xDEAD;
			ZEL_BOOL bLegal = CanUseDest(psState, psInst, sCase.uDest, sCase.eArgType, sCase.eHwType, sCase.uNumber,
			                             bNoLimit ? nullptr : &uLimit);
			EXPECT_EQ(bLegal != 0, sCase.bLegal);
			if (sCase.bLegal && !bNoLimit) {
				EXPECT_EQ(uLimit, sCase.uLimit);
			}
			FreeInst(psState, psInst);
		});
	}
}

// Here the answer for one slot turns on what another slot holds, so the operands are set first and
// the same question is asked before and after a change.
TEST_F(BankRulesTest, DestinationsThatDependOnTheOtherOperands)
{
	Ok([&] {
		// The internal register of a dot product holds its second result.
		INST *psDot = NewRuleInst(psState, IUDOT8, 0);
		// With the second result unused the first may go to an internal register; once the second
		// takes internal register 4 the first is refused one, even with the different number 3.
		SetDestUnused(psState, psDot, 1);
		EXPECT_TRUE(CanUseDest(psState, psDot, 0, ZOR_REGTYPE_INTERNAL, ZOR_REGTYPE_INTERNAL, 3, nullptr));
		SetDest(psState, psDot, 1, ZOR_REGTYPE_INTERNAL, 4);
		EXPECT_FALSE(CanUseDest(psState, psDot, 0, ZOR_REGTYPE_INTERNAL, ZOR_REGTYPE_INTERNAL, 3, nullptr));
		EXPECT_TRUE(CanUseDest(psState, psDot, 1, ZOR_REGTYPE_INTERNAL, ZOR_REGTYPE_INTERNAL, 7, nullptr));
		EXPECT_FALSE(CanUseDest(psState, psDot, 1, ZOR_REGTYPE_SLOT, ZOR_REGTYPE_SLOT, 0, nullptr));
		FreeInst(psState, psDot);

		// Complex maths with a mask source cannot write a slot register.
		INST *psRcp = NewRuleInst(psState, IFRCP, 0);
		// The mask source has to be marked unused before the first query, since the answer depends
		// on that argument.
		SetSrcUnused(psState, psRcp, 1);
		EXPECT_TRUE(CanUseDest(psState, psRcp, 0, ZOR_REGTYPE_SLOT, ZOR_REGTYPE_SLOT, 0, nullptr));
		SetSrc(psState, psRcp, 1, ZOR_REGTYPE_HWTEMP, 0);
		EXPECT_FALSE(CanUseDest(psState, psRcp, 0, ZOR_REGTYPE_SLOT, ZOR_REGTYPE_SLOT, 0, nullptr));
		FreeInst(psState, psRcp);

		// The second destination of a whole-array load names the array.
		ZEL_UINT32 uArray = AddVecArrayReg(psState, ARRAY_TYPE_NORMAL, ZOR_UNDEF, ZOR_REGTYPE_TEMP, 4);
		INST *psLoad = NewRuleInst(psState, ILD, 0);
		SetDestCount(psState, psLoad, 2);
		SetArrayDest(psState, psLoad, 0, uArray, 0);
		// Destination 1 names the whole array of which destination 0 is element 0, so both refer
		// to uArray; a plain hardware temporary in destination 1 is refused.
		SetWholeArrayDest(psState, psLoad, 1, uArray);
		EXPECT_TRUE(CanUseDestArg(psState, psLoad, 1, &psLoad->asDest[1]));
		EXPECT_FALSE(CanUseDest(psState, psLoad, 1, ZOR_REGTYPE_HWTEMP, ZOR_REGTYPE_HWTEMP, 0, nullptr));
		EXPECT_TRUE(CanUseDestArg(psState, psLoad, 0, &psLoad->asDest[0]));
		FreeInst(psState, psLoad);
	});
}

// The rule depends on the function an instruction sits in, so the same opcode is placed in a main
// program, in the secondary program and in no block at all.
TEST_F(BankRulesTest, OnlyTheSecondaryProgramOrAContextSwitchWritesSharedRegisters)
{
	TALVERN_COMPILE_PARAMS sParams;
	// Zeroed so that the shader type is the one field with a chosen value when the state points
	// here.
	std::memset(&sParams, 0, sizeof(sParams));
	Ok([&] {
		FUNC *psMain = B.Func();
		FUNC *psSecondary = B.Func(1, "SECONDARY UPDATE");
		// Tells the rules which function is the secondary program; it is reset at the end of the
		// test.
		psState->psConstCalcProg = psSecondary;
		INST *psMainMove = B.Append(psMain->sCfg.psEntry, IAND);
		INST *psSecondaryMove = B.Append(psSecondary->sCfg.psEntry, IAND);
		INST *psLoose = NewRuleInst(psState, IAND, 0);

		EXPECT_FALSE(CanUseDest(psState, psMainMove, 0, ZOR_REGTYPE_SHARED, ZOR_REGTYPE_SHARED, 5, nullptr));
		EXPECT_TRUE(CanUseDest(psState, psSecondaryMove, 0, ZOR_REGTYPE_SHARED, ZOR_REGTYPE_SHARED, 5, nullptr));
		EXPECT_TRUE(CanUseDest(psState, psLoose, 0, ZOR_REGTYPE_SHARED, ZOR_REGTYPE_SHARED, 5, nullptr));
		// The type mask tells the same.
		EXPECT_EQ(GetDestRegTypeMask(psState, psMainMove, 0) & (1U << ZOR_REGTYPE_SHARED), 0U);
		EXPECT_NE(GetDestRegTypeMask(psState, psSecondaryMove, 0) & (1U << ZOR_REGTYPE_SHARED), 0U);

		sParams.eShaderType = ZOR_SHADERTYPE_CTXSWITCH;
		psState->psSAOffsets = &sParams;
		// Same instruction, number and type as the first query; the shader type alone turns the
		// refusal into acceptance.
		EXPECT_TRUE(CanUseDest(psState, psMainMove, 0, ZOR_REGTYPE_SHARED, ZOR_REGTYPE_SHARED, 5, nullptr));
		// sParams lives on this test's stack while psState outlasts it, so the pointer is dropped
		// before the function returns.
		psState->psSAOffsets = nullptr;
		psState->psConstCalcProg = nullptr;
		FreeInst(psState, psLoose);
	});
}

/*
 * Status and type masks.
 */

TEST_F(BankRulesTest, ArgStatusTellsAWrongNumberFromAWrongType)
{
	// The last argument of GetArgStatus picks the destination when true and the source when false.
	Ok([&] {
		INST *psMove = NewRuleInst(psState, IMOV, 0);
		// Number 300 is past the 255 that the destination of IMOV takes, so the type fits and the
		// number does not.
		SetDest(psState, psMove, 0, ZOR_REGTYPE_HWTEMP, 300);
		SetSrc(psState, psMove, 0, ZOR_REGTYPE_SHARED, 5);
		EXPECT_EQ(GetArgStatus(psState, psMove, 0, ZEL_FALSE), ARG_STATUS_VALID);
		EXPECT_EQ(GetArgStatus(psState, psMove, 0, ZEL_TRUE), ARG_STATUS_WRONG_NUMBER);
		// 600 exceeds the source limit of 511 but is still a shared register, hence a wrong number
		// and not an invalid operand.
		SetSrc(psState, psMove, 0, ZOR_REGTYPE_SHARED, 600);
		EXPECT_EQ(GetArgStatus(psState, psMove, 0, ZEL_FALSE), ARG_STATUS_WRONG_NUMBER);
		// A move reads no pixel output at all, so number 0 is invalid outright.
		SetSrc(psState, psMove, 0, ZOR_REGTYPE_PIXEL_OUTPUT, 0);
		EXPECT_EQ(GetArgStatus(psState, psMove, 0, ZEL_FALSE), ARG_STATUS_INVALID);
		FreeInst(psState, psMove);

		// A temporary has no number yet: it fits or it does not.
		INST *psFence = NewRuleInst(psState, ILFENCE, 0);
		ARG sTemp = Temp();
		SetSrcFromArg(psState, psFence, 0, &sTemp);
		// ILFENCE takes local memory; with no number to blame, the temporary gives the invalid
		// status.
		EXPECT_EQ(GetArgStatus(psState, psFence, 0, ZEL_FALSE), ARG_STATUS_INVALID);
		FreeInst(psState, psFence);

		// An array element is judged by the register it stands for.
		ZEL_UINT32 uArray = HwArray(ZOR_REGTYPE_SHARED, 500, 40);
		INST *psLoad = NewRuleInst(psState, IIDXLOAD, 0);
		// Element 11 is shared register 500 + 11 = 511, the last in reach; element 12 below is
		// 512.
		ARG sElem = Elem(uArray, 11);
		SetSrcFromArg(psState, psLoad, 0, &sElem);
		EXPECT_EQ(GetArgStatus(psState, psLoad, 0, ZEL_FALSE), ARG_STATUS_VALID);
		sElem = Elem(uArray, 12);
		SetSrcFromArg(psState, psLoad, 0, &sElem);
		EXPECT_EQ(GetArgStatus(psState, psLoad, 0, ZEL_FALSE), ARG_STATUS_WRONG_NUMBER);
		// Also through an array laid over that one.
		ZEL_UINT32 uOuter = HwArray(ZOR_REGTYPE_REGARRAY, uArray, 40);
		// The outer array starts at element 0 of uArray, so its element 11 passes through to
		// register 511 as well and the answers must match.
		sElem = Elem(uOuter, 11);
		SetSrcFromArg(psState, psLoad, 0, &sElem);
		EXPECT_EQ(GetArgStatus(psState, psLoad, 0, ZEL_FALSE), ARG_STATUS_VALID);
		sElem = Elem(uOuter, 12);
		SetSrcFromArg(psState, psLoad, 0, &sElem);
		EXPECT_EQ(GetArgStatus(psState, psLoad, 0, ZEL_FALSE), ARG_STATUS_WRONG_NUMBER);
		FreeInst(psState, psLoad);
	});
}

TEST_F(BankRulesTest, TypeMasksListTheAcceptedTypes)
{
	Ok([&] {
		INST *psMove = NewRuleInst(psState, IMOV, 0);
		// The mask has one bit per register type, at the position of the type's number. Immediates
		// are absent because IMOV does not take them.
		const ZEL_UINT32 uSetA = (1U << ZOR_REGTYPE_INTERNAL) | (1U << ZOR_REGTYPE_SLOT) |
		                         (1U << ZOR_REGTYPE_HWTEMP) | (1U << ZOR_REGTYPE_VERTEX_INPUT) |
		                         (1U << ZOR_REGTYPE_SHARED) | (1U << ZOR_REGTYPE_HWCONST);
		EXPECT_EQ(GetSrcRegTypeMask(psState, psMove, 0), uSetA);
		// Set I.
		EXPECT_EQ(GetDestRegTypeMask(psState, psMove, 0),
		          (1U << ZOR_REGTYPE_INTERNAL) | (1U << ZOR_REGTYPE_SLOT) | (1U << ZOR_REGTYPE_HWTEMP) |
		              (1U << ZOR_REGTYPE_VERTEX_INPUT));
		FreeInst(psState, psMove);

		INST *psLoad = NewRuleInst(psState, ILD, 0);
		// The immediate bit is set although this slot takes the value 0 alone: a type is listed as
		// soon as one of its numbers fits, so the mask does not replace a check of the number.
		EXPECT_EQ(GetSrcRegTypeMask(psState, psLoad, 2),
		          (1U << ZOR_REGTYPE_HWTEMP) | (1U << ZOR_REGTYPE_VERTEX_INPUT) | (1U << ZOR_REGTYPE_IMMEDIATE));
		FreeInst(psState, psLoad);

		// Slots of the grouped bitwise instruction, by index.
		EXPECT_TRUE(CheckBankForIndexedSlot(psState, 2, ZOR_REGTYPE_SPECIAL_REGISTER, 59, nullptr));
		// Slot 3 refuses a special register even at number 0, while slot 2 took number 59.
		EXPECT_FALSE(CheckBankForIndexedSlot(psState, 3, ZOR_REGTYPE_SPECIAL_REGISTER, 0, nullptr));
		EXPECT_TRUE(CheckBankForIndexedSlot(psState, 3, ZOR_REGTYPE_TEMP, ANY, nullptr));
		EXPECT_TRUE(CheckBankForIndexedSlot(psState, 4, ZOR_REGTYPE_UNUSEDSOURCE, 0, nullptr));
	});
}

/*
 * Making operands fit.
 */

TEST_F(BankRulesTest, RefusedImmediatesBecomeConstantsOrRegisters)
{
	// Each LegaliseImmediateSources call below may insert instructions in front of its own, so the
	// checks look both at the operand and at the neighbour before it.
	Ok([&] {
		FUNC *psFunc = B.Func();
		CODEBLOCK *psBlock = psFunc->sCfg.psEntry;
		// 1.0 is hardware constant 1; 0x12345678 is in no constant.
		INST *psAdd = B.Append(psBlock, IFADD);
		ARG sDest = Temp();
		SetDestFromArg(psState, psAdd, 0, &sDest);
		// 0x3F800000 is the bit pattern of 1.0, so this source can be rewritten in place with no
		// extra instruction, unlike the next.
		SetSrc(psState, psAdd, 0, ZOR_REGTYPE_IMMEDIATE, 0x3F800000U);
		SetSrc(psState, psAdd, 1, ZOR_REGTYPE_IMMEDIATE, 0x12345678U);
		LegaliseImmediateSources(psState, psAdd, nullptr);

		EXPECT_EQ(psAdd->asArg[0].uType, ZOR_REGTYPE_HWCONST);
		EXPECT_EQ(psAdd->asArg[0].uNumber, 1U);
		std::vector<INST *> apsInsts = BlockInsts(psBlock);
		ASSERT_EQ(apsInsts.size(), 2U);
		// The move of the immediate loads it directly.
		INST *psLoad = apsInsts[0];
		EXPECT_EQ(psLoad->eOpcode, ILIMM);
		EXPECT_EQ(SrcValues(psLoad), std::vector<ZEL_UINT32>{0x12345678U});
		EXPECT_EQ(psAdd->asArg[1].uType, ZOR_REGTYPE_TEMP);
		EXPECT_EQ(psAdd->asArg[1].uNumber, psLoad->asDest[0].uNumber);
		EXPECT_TRUE(CanUseSrcArg(psState, psAdd, 1, &psAdd->asArg[1]));

		// A slot taking predicates only gets a predicate set from the immediate.
		INST *psSelect = B.Append(psBlock, IMOVC_PRED);
		SetDestFromArg(psState, psSelect, 0, &sDest);
		SetSrc(psState, psSelect, 0, ZOR_REGTYPE_IMMEDIATE, 1);
		// The other two sources are legal already, leaving the predicate as the one source to
		// rewrite.
		SetSrc(psState, psSelect, 1, ZOR_REGTYPE_HWTEMP, 0);
		SetSrc(psState, psSelect, 2, ZOR_REGTYPE_HWTEMP, 1);
		LegaliseImmediateSources(psState, psSelect, nullptr);
		INST *psPredMove = GetPrevInst(psSelect);
		EXPECT_EQ(psPredMove->eOpcode, IMOVPRED);
		EXPECT_EQ(psSelect->asArg[0].uType, ZOR_REGTYPE_PREDICATE);
		EXPECT_EQ(psPredMove->asDest[0].uNumber, psSelect->asArg[0].uNumber);

		// Slots that take any register keep their immediates.
		INST *psMin = B.Append(psBlock, IFMIN);
		SetSrc(psState, psMin, 0, ZOR_REGTYPE_IMMEDIATE, 0x12345678U);
		SetSrc(psState, psMin, 1, ZOR_REGTYPE_IMMEDIATE, 7);
		LegaliseImmediateSources(psState, psMin, nullptr);
		EXPECT_EQ(SrcValues(psMin), (std::vector<ZEL_UINT32>{0x12345678U, 7}));
		// The neighbour is still the select, which shows that nothing was inserted.
		EXPECT_EQ(GetPrevInst(psMin), psSelect);

		// The integer pipeline's immediates go the same way.
		INST *psIntHw = B.Append(psBlock, IINTHW);
		SetSrc(psState, psIntHw, 0, ZOR_REGTYPE_IMMEDIATE, 0xFFU);
		// The remaining sources are marked unused so that the immediate in argument 0 is the one
		// operand to judge.
		for (ZEL_UINT32 uArg = 1; uArg < 5; uArg++) {
			SetSrcUnused(psState, psIntHw, uArg);
		}
		LegaliseImmediateSources(psState, psIntHw, nullptr);
		EXPECT_EQ(psIntHw->asArg[0].uType, ZOR_REGTYPE_HWCONST);
		// 0xFF is word 34 of the hardware constant table, so no load is needed.
		EXPECT_EQ(psIntHw->asArg[0].uNumber, 34U);
		EXPECT_IR_VALID(psState);
	});
}

TEST_F(BankRulesTest, MovesFromASourcePickTheOpcodeItsRegisterAllows)
{
	Ok([&] {
		FUNC *psFunc = B.Func();
		CODEBLOCK *psBlock = psFunc->sCfg.psEntry;
		// Local memory is in direct reach up to register 1023: element 3 is 1020 + 3 = 1023, and
		// element 5 is 1025, which needs the indexed load.
		ZEL_UINT32 uLocal = HwArray(ZOR_REGTYPE_LOCAL_MEM, 1020, 10);
		struct MoveCase {
			ARG sSrc;
			IOPCODE eOpcode;
		};
		// Order matters: the checks after the loop pick instructions out of the block by their row
		// number, counting on one instruction per row.
		std::vector<MoveCase> asCases = {
			{Temp(), IMOV},
			{Arg(ZOR_REGTYPE_SHARED, 7), IMOV},
			{Arg(ZOR_REGTYPE_SPECIAL_REGISTER, 5), IMOV_BIT},
			{Arg(ZOR_REGTYPE_COEFFICIENT, 3), IDIRECTLOAD},
			{Arg(ZOR_REGTYPE_COEFFICIENT, 500), IMOVLOAD},
			{Arg(ZOR_REGTYPE_PIXEL_OUTPUT, 2), IPOUTREAD},
			{Arg(ZOR_REGTYPE_UNINITIALIZED, 0), IUNINIT},
			{Elem(uLocal, 3), ILMREAD},
			{Elem(uLocal, 5), IIDXLOAD},
			// An immediate that a hardware constant holds stays a move.
			{Arg(ZOR_REGTYPE_IMMEDIATE, 1), IMOV},
			{Arg(ZOR_REGTYPE_IMMEDIATE, 0x12345678U), ILIMM},
		};
		for (const MoveCase &sCase : asCases) {
			SCOPED_TRACE("source type " + std::to_string(sCase.sSrc.uType) + " number " +
			             std::to_string(sCase.sSrc.uNumber));
			ARG sDest = Temp();
			// With null for the position and the neighbour the move goes to the end of the block,
			// as checked below.
			INST *psMove = EmitMoveFromSrc(psState, psBlock, nullptr, nullptr, &sDest, &sCase.sSrc);
			EXPECT_EQ(psMove->eOpcode, sCase.eOpcode);
			EXPECT_EQ(psMove->asDest[0].uNumber, sDest.uNumber);
			EXPECT_EQ(GetLastInst(psBlock), psMove);
			for (ZEL_UINT32 uArg = 0; uArg < GetArgumentCount(psMove); uArg++) {
				// Unused sources are skipped; the others must be legal at once, as nothing
				// legalises the move afterwards.
				if (psMove->asArg[uArg].uType != ZOR_REGTYPE_UNUSEDSOURCE) {
					EXPECT_TRUE(CanUseSrcArg(psState, psMove, uArg, &psMove->asArg[uArg])) << "source " << uArg;
				}
			}
		}
		// The far coefficient is read through its number as the index.
		INST *psFar = BlockInsts(psBlock)[4];
		// Row 4, coefficient 500, is beyond the direct load, so the number appears twice: in the
		// source, which the rule counts as register 0 of its bank, and in the index.
		EXPECT_EQ(psFar->asArg[0].uNumber, 500U);
		EXPECT_EQ(psFar->asArg[1].uType, ZOR_REGTYPE_IMMEDIATE);
		EXPECT_EQ(psFar->asArg[1].uNumber, 500U);
		EXPECT_EQ(psFar->asDest[1].uType, ZOR_REGTYPE_UNUSEDDEST);
		EXPECT_EQ(psFar->asArg[2].uType, ZOR_REGTYPE_UNUSEDSOURCE);
		// The far local-memory element is indexed from the array's start.
		INST *psIndexed = BlockInsts(psBlock)[8];
		// Offset 5 moved out of the operand into the index, so array base 1020 and index 5 still
		// name register 1025.
		EXPECT_EQ(psIndexed->asArg[0].uArrayOffset, 0U);
		EXPECT_EQ(psIndexed->asArg[1].uNumber, 5U);
		// Row 9 was the immediate 1, kept as a move by reading the hardware constant that holds
		// it.
		EXPECT_EQ(BlockInsts(psBlock)[9]->asArg[0].uType, ZOR_REGTYPE_HWCONST);

		// Predicates move by IMOVPRED, and only into predicates.
		ARG sPred = MakeNewPredicateArg(psState);
		ARG sOne = Arg(ZOR_REGTYPE_IMMEDIATE, 1);
		EXPECT_EQ(EmitMoveFromSrc(psState, psBlock, nullptr, nullptr, &sPred, &sOne)->eOpcode, IMOVPRED);
		// A predicate read before any write (a caller's call argument) moves false.
		ARG sUndefined = Arg(ZOR_REGTYPE_UNINITIALIZED, 0);
		INST *psUndefined = EmitMoveFromSrc(psState, psBlock, nullptr, nullptr, &sPred, &sUndefined);
		EXPECT_EQ(psUndefined->eOpcode, IMOVPRED);
		EXPECT_EQ(psUndefined->asArg[0].uType, ZOR_REGTYPE_IMMEDIATE);
		EXPECT_EQ(psUndefined->asArg[0].uNumber, 0U);
		EXPECT_IR_VALID(psState);
	});
	ARG sTemp;
	ARG sPred;
	FUNC *psFunc = nullptr;
	// The operands and the block are made before the capture, so that the abort can come from the
	// move alone.
	Ok([&] {
		sTemp = Temp();
		sPred = MakeNewPredicateArg(psState);
		psFunc = B.Func();
	});
	AbortResult sResult =
	    S.RunCapture([&] { EmitMoveFromSrc(psState, psFunc->sCfg.psEntry, nullptr, nullptr, &sTemp, &sPred); });
	EXPECT_EQ(InternalErrorText(sResult), "eHwType != ZOR_REGTYPE_PREDICATE");
	S.bAborted = false;
}

TEST_F(BankRulesTest, MovesToADestinationPickTheOpcodeItsRegisterAllows)
{
	Ok([&] {
		FUNC *psFunc = B.Func();
		CODEBLOCK *psBlock = psFunc->sCfg.psEntry;
		// Element 30 is shared register 530, past the 511 that can be written directly, so the
		// store has to be indexed.
		ZEL_UINT32 uShared = HwArray(ZOR_REGTYPE_SHARED, 500, 40);
		struct MoveCase {
			ARG sDest;
			IOPCODE eOpcode;
		};
		std::vector<MoveCase> asCases = {
			{Temp(), IMOV},
			{Arg(ZOR_REGTYPE_PIXEL_OUTPUT, 2), IPOUTWRITE},
			{Arg(ZOR_REGTYPE_SHARED, 5), IMOV_BIT},
			{Arg(ZOR_REGTYPE_COEFFICIENT, 5), IDIRECTLOAD},
			{Arg(ZOR_REGTYPE_LOCAL_MEM, 5), ILMWRITE},
			{MakeNewPredicateArg(psState), IMOVPRED},
			{Arg(ZOR_REGTYPE_SHARED, 600), IIDXSTORE},
			{Elem(uShared, 30), IIDXSTORE},
		};
		for (const MoveCase &sCase : asCases) {
			SCOPED_TRACE("destination type " + std::to_string(sCase.sDest.uType));
			ARG sSrc = Temp();
			// A predicate destination is paired with a predicate source, since a temporary is no
			// source for a predicate move.
			if (sCase.sDest.uType == ZOR_REGTYPE_PREDICATE) {
				sSrc = MakeNewPredicateArg(psState);
			}
			INST *psMove = EmitMoveToDest(psState, psBlock, nullptr, nullptr, &sCase.sDest, &sSrc);
			EXPECT_EQ(psMove->eOpcode, sCase.eOpcode);
			// The stored value sits in argument 0 for each of these opcodes; the index of the
			// indexed stores comes after it.
			EXPECT_EQ(psMove->asArg[0].uNumber, sSrc.uNumber);
		}
		// Out of reach: stored through register 0 of the bank, or the array's start.
		std::vector<INST *> apsInsts = BlockInsts(psBlock);
		// Row 6: shared register 600 turns into base register 0 and index 600.
		EXPECT_EQ(apsInsts[6]->asDest[0].uType, ZOR_REGTYPE_SHARED);
		EXPECT_EQ(apsInsts[6]->asDest[0].uNumber, 0U);
		EXPECT_EQ(apsInsts[6]->asArg[1].uNumber, 600U);
		// Row 7 keeps the array as its base at offset 0, so the index 30 counts from the array's
		// start and not from register 0 of the bank.
		EXPECT_EQ(apsInsts[7]->asDest[0].uType, ZOR_REGTYPE_REGARRAY);
		EXPECT_EQ(apsInsts[7]->asDest[0].uArrayOffset, 0U);
		EXPECT_EQ(apsInsts[7]->asArg[1].uNumber, 30U);
		EXPECT_IR_VALID(psState);
	});
}

TEST_F(BankRulesTest, AnArrayOperandOutOfReachMovesItsOffsetIntoTheIndex)
{
	Ok([&] {
		FUNC *psFunc = B.Func();
		CODEBLOCK *psBlock = psFunc->sCfg.psEntry;
		// Element 20 is register 520, out of reach, while the array's start at 500 is within it;
		// moving the offset into the index is therefore enough.
		ZEL_UINT32 uShared = HwArray(ZOR_REGTYPE_SHARED, 500, 40);
		struct IndexCase {
			ZEL_UINT32 uIndexType;
			ZEL_UINT32 uIndex;
			// Sum of the array offset 20 and the old index: 20 with no index, 20 + 3 = 23 with the
			// immediate 3.
			ZEL_UINT32 uExpected;
		};
		const IndexCase asCases[] = {
			{ZOR_REGTYPE_UNUSEDSOURCE, 0, 20},
			{ZOR_REGTYPE_IMMEDIATE, 3, 23},
		};
		for (const IndexCase &sCase : asCases) {
			ARG sDest = Temp();
			ARG sElem = Elem(uShared, 20);
			ARG sIndex = Arg(sCase.uIndexType, sCase.uIndex);
			INST *psLoad =
			    EmitIndexedLoadStore(psState, psBlock, nullptr, nullptr, IIDXLOAD, &sDest, &sElem, &sIndex);
			LegaliseIndexedArgs(psState, psLoad);
			EXPECT_EQ(psLoad->asArg[0].uType, ZOR_REGTYPE_REGARRAY);
			EXPECT_EQ(psLoad->asArg[0].uArrayOffset, 0U);
			EXPECT_EQ(psLoad->asArg[1].uType, ZOR_REGTYPE_IMMEDIATE);
			EXPECT_EQ(psLoad->asArg[1].uNumber, sCase.uExpected);
			EXPECT_EQ(GetArgStatus(psState, psLoad, 0, ZEL_FALSE), ARG_STATUS_VALID);
		}

		// A register index gets an add into a new temporary before the load.
		ARG sDest = Temp();
		ARG sElem = Elem(uShared, 20);
		ARG sIndex = Temp();
		// The uniform mark on the index has to carry over to the new temporary, as checked below.
		MarkUniformRegister(&sIndex);
		INST *psLoad = EmitIndexedLoadStore(psState, psBlock, nullptr, nullptr, IIDXLOAD, &sDest, &sElem, &sIndex);
		// The load is predicated so that the test can see the add take over its predicate.
		SetPredSrc(psState, psLoad, MakeNewPredicateArg(psState).uNumber, ZEL_TRUE);
		LegaliseIndexedArgs(psState, psLoad);
		INST *psAdd = GetPrevInst(psLoad);
		ASSERT_EQ(psAdd->eOpcode, IUADD16);
		EXPECT_EQ(psAdd->asArg[0].uNumber, sIndex.uNumber);
		EXPECT_TRUE(EqualPredicates(psAdd, psLoad));
		EXPECT_EQ(psLoad->asArg[1].uNumber, psAdd->asDest[0].uNumber);
		EXPECT_TRUE(IsUniformRegister(&psLoad->asArg[1]));
		// 20 is in no hardware constant and the add's slot takes no immediate.
		EXPECT_EQ(psAdd->asArg[1].uType, ZOR_REGTYPE_TEMP);
		// The sequence is load of 20, add to the index, indexed load: the add that legalising
		// inserts has its own immediate legalised in turn.
		EXPECT_EQ(GetPrevInst(psAdd)->eOpcode, ILIMM);

		// An operand in reach is left alone.
		ARG sNear = Elem(uShared, 2);
		// Element 2 is register 502, so neither the offset nor the index should change.
		INST *psNear = EmitIndexedLoadStore(psState, psBlock, nullptr, nullptr, IIDXLOAD, &sDest, &sNear, nullptr);
		SetSrcUnused(psState, psNear, 1);
		LegaliseIndexedArgs(psState, psNear);
		EXPECT_EQ(psNear->asArg[0].uArrayOffset, 2U);
		EXPECT_EQ(psNear->asArg[1].uType, ZOR_REGTYPE_UNUSEDSOURCE);
		EXPECT_IR_VALID(psState);
	});
}

// An indexed load can also step its index and test the result. Those two operations work on the
// index before the array offset goes in, so they become instructions of their own when the offset
// has to move.
TEST_F(BankRulesTest, IndexOperationsAreSplitOutBeforeTheOffsetMoves)
{
	Ok([&] {
		FUNC *psFunc = B.Func();
		CODEBLOCK *psBlock = psFunc->sCfg.psEntry;
		ZEL_UINT32 uShared = HwArray(ZOR_REGTYPE_SHARED, 500, 40);
		ARG sDest = Temp();
		ARG sElem = Elem(uShared, 20);
		ARG sIndex = Temp();
		ARG sStep = Temp();
		ARG sNewIndex = Temp();
		ARG sPred = MakeNewPredicateArg(psState);
		INST *psLoad = EmitIndexedLoadStore(psState, psBlock, nullptr, nullptr, IIDXLOAD, &sDest, &sElem, &sIndex);
		SetSrcFromArg(psState, psLoad, 2, &sStep);
		SetDestFromArg(psState, psLoad, 1, &sNewIndex);
		SetDestFromArg(psState, psLoad, 2, &sPred);
		// Asks for index plus step, with the step in source 2 and the new index in destination 1.
		psLoad->u.psIdxRW->eIdxOperation = ISA_MOV_IDX_OP_ADD;
		psLoad->u.psIdxRW->eTestOperation = 7;
		// Marks the end: the split-out instructions must land between the load and this move.
		INST *psAfter = B.Append(psBlock, IMOV);

		LegaliseIndexedArgs(psState, psLoad);
		// The array offset 20 is added to the index first (through an ILIMM).
		std::vector<INST *> apsInsts = BlockInsts(psBlock);
		// In order: load of 20, offset add, the indexed load, step add, test, and the move
		// appended after it.
		ASSERT_EQ(apsInsts.size(), 6U);
		EXPECT_EQ(apsInsts[0]->eOpcode, ILIMM);
		INST *psOffsetAdd = apsInsts[1];
		INST *psStepAdd = apsInsts[3];
		INST *psTest = apsInsts[4];
		EXPECT_EQ(apsInsts[2], psLoad);
		EXPECT_EQ(apsInsts[5], psAfter);
		// new index = index + step, from the index before the array offset went in.
		ASSERT_EQ(psStepAdd->eOpcode, IUADD16);
		EXPECT_EQ(psStepAdd->asDest[0].uNumber, sNewIndex.uNumber);
		// Reading sIndex and not the sum with 20 keeps the array offset out of the new index,
		// whose readers expect plain index + step.
		EXPECT_EQ(psStepAdd->asArg[0].uNumber, sIndex.uNumber);
		EXPECT_EQ(psStepAdd->asArg[1].uNumber, sStep.uNumber);
		// Test operation 7 compares the new index with the operand: less than.
		ASSERT_EQ(psTest->eOpcode, IUCOMP16);
		EXPECT_EQ(psTest->u.psIntCompare->eTestType, static_cast<ZEL_UINT32>(TEST_TYPE_LT));
		EXPECT_EQ(psTest->asDest[0].uNumber, sPred.uNumber);
		EXPECT_EQ(psTest->asArg[0].uNumber, sNewIndex.uNumber);
		EXPECT_EQ(psTest->asArg[1].uNumber, sStep.uNumber);
		// The load is left a plain indexed read.
		EXPECT_EQ(psLoad->u.psIdxRW->eIdxOperation, ISA_MOV_IDX_OP_NONE);
		// ISA_MOV_TST_OP_ECOUNT stands for no test. With the operands cleared as well, the step
		// and the test are not carried out twice.
		EXPECT_EQ(psLoad->u.psIdxRW->eTestOperation, ISA_MOV_TST_OP_ECOUNT);
		EXPECT_EQ(psLoad->asDest[1].uType, ZOR_REGTYPE_UNUSEDDEST);
		EXPECT_EQ(psLoad->asDest[2].uType, ZOR_REGTYPE_UNUSEDDEST);
		EXPECT_EQ(psLoad->asArg[2].uType, ZOR_REGTYPE_UNUSEDSOURCE);
		ASSERT_EQ(psOffsetAdd->eOpcode, IUADD16);
		EXPECT_EQ(psLoad->asArg[1].uNumber, psOffsetAdd->asDest[0].uNumber);

		// Test operations 0 to 2 compare the index with zero.
		ARG sPred2 = MakeNewPredicateArg(psState);
		INST *psLoad2 = EmitIndexedLoadStore(psState, psBlock, nullptr, nullptr, IIDXLOAD, &sDest, &sElem, &sIndex);
		// This load has a test but no index operation, so no step add appears and the test follows
		// the load directly.
		SetDestFromArg(psState, psLoad2, 2, &sPred2);
		psLoad2->u.psIdxRW->eTestOperation = 1;
		LegaliseIndexedArgs(psState, psLoad2);
		INST *psTest2 = GetNextInst(psLoad2);
		ASSERT_EQ(psTest2->eOpcode, IUCOMP16);
		EXPECT_EQ(psTest2->u.psIntCompare->eTestType, static_cast<ZEL_UINT32>(TEST_TYPE_GT));
		EXPECT_EQ(psTest2->asArg[0].uNumber, sIndex.uNumber);
		EXPECT_EQ(psTest2->asArg[1].uType, ZOR_REGTYPE_HWCONST);
		EXPECT_EQ(psTest2->asArg[1].uNumber, 0U);
		EXPECT_IR_VALID(psState);
	});
}

// A run of data registers shares one base: when its numbers are out of reach the run is renumbered
// from the base and the distance goes into the index. The index counts bytes here, 4 for each
// register.
TEST_F(BankRulesTest, RunsOfRegistersRestartFromTheBase)
{
	Ok([&] {
		FUNC *psFunc = B.Func();
		CODEBLOCK *psBlock = psFunc->sCfg.psEntry;

		// Store data in shared registers beyond the data slot's reach.
		ARG asAddress[2] = {Temp(), Temp()};
		// The flag ZEL_FALSE makes this a store and ZEL_TRUE below a load; the store's data starts
		// at argument 12.
		INST *psStore = EmitLoadStore(psState, psBlock, nullptr, nullptr, ZEL_FALSE, 0, 2, 4, asAddress, 0,
		                              ZOR_SIGNEDNESS_UNSIGNED, nullptr, 1, ZOR_SIGNEDNESS_UNKNOWN);
		// Neighbouring numbers, so that both move down by 600 and keep their distance of 1.
		SetSrc(psState, psStore, 12, ZOR_REGTYPE_SHARED, 600);
		SetSrc(psState, psStore, 13, ZOR_REGTYPE_SHARED, 601);
		LegaliseIndexedArgs(psState, psStore);
		EXPECT_EQ(psStore->asArg[12].uNumber, 0U);
		EXPECT_EQ(psStore->asArg[13].uNumber, 1U);
		// The byte offset 2400 goes through a register into the index.
		INST *psIndexLoad = GetPrevInst(psStore);
		// The amount is 600 registers * 4 bytes = 2400.
		ASSERT_EQ(psIndexLoad->eOpcode, ILIMM);
		EXPECT_EQ(SrcValues(psIndexLoad), std::vector<ZEL_UINT32>{2400});
		EXPECT_EQ(psStore->asArg[5].uNumber, psIndexLoad->asDest[0].uNumber);

		// Load destinations, one keeping its old value, in local memory.
		ZEL_UINT32 uShared = HwArray(ZOR_REGTYPE_LOCAL_MEM, 1020, 40);
		INST *psLoad = EmitLoadStore(psState, psBlock, nullptr, nullptr, ZEL_TRUE, 0, 2, 4, asAddress, 0,
		                             ZOR_SIGNEDNESS_UNSIGNED, nullptr, 1, ZOR_SIGNEDNESS_UNKNOWN);
		ARG sElem0 = Elem(uShared, 8);
		ARG sElem1 = Elem(uShared, 9);
		SetDestFromArg(psState, psLoad, 0, &sElem0);
		SetDestFromArg(psState, psLoad, 1, &sElem1);
		// Destination 1 has an old-value operand that names the same register, so the rewrite must
		// renumber the two together.
		SetPartialDest(psState, psLoad, 1, &sElem1);
		// An index is present already, so the array offset must be added to it and not replace it.
		SetSrc(psState, psLoad, 5, ZOR_REGTYPE_IMMEDIATE, 4);
		// Element 8 is local-memory register 1020 + 8 = 1028, past 1023, which is what calls for
		// the rewrite.
		EXPECT_EQ(GetArgStatus(psState, psLoad, 0, ZEL_TRUE), ARG_STATUS_WRONG_NUMBER);
		LegaliseIndexedArgs(psState, psLoad);
		EXPECT_EQ(psLoad->asDest[0].uArrayOffset, 0U);
		EXPECT_EQ(psLoad->asDest[1].uArrayOffset, 1U);
		EXPECT_EQ(psLoad->apsOldDest[1]->uArrayOffset, 1U);
		// 8 dwords are 32 bytes, added to the index 4; the slot takes no immediate 36.
		INST *psIndexLoad2 = GetPrevInst(psLoad);
		ASSERT_EQ(psIndexLoad2->eOpcode, ILIMM);
		EXPECT_EQ(SrcValues(psIndexLoad2), std::vector<ZEL_UINT32>{36});
		EXPECT_IR_VALID(psState);
	});
}

TEST_F(BankRulesTest, MovesAndLocalAtomicsTakeTheIndexForm)
{
	Ok([&] {
		FUNC *psFunc = B.Func();
		CODEBLOCK *psBlock = psFunc->sCfg.psEntry;

		// Hardware move sources: index units are registers.
		ZEL_UINT32 uShared = HwArray(ZOR_REGTYPE_SHARED, 600, 8);
		INST *psMove = B.Append(psBlock, IMOVHW);
		// Burst count 2 goes with two destinations and with two data sources, at arguments 3 and
		// 4, which makes five arguments in all.
		psMove->u.psMovHw->uBurstCount = 2;
		SetDestCount(psState, psMove, 2);
		ARG sDest0 = Temp();
		ARG sDest1 = Temp();
		SetDestFromArg(psState, psMove, 0, &sDest0);
		SetDestFromArg(psState, psMove, 1, &sDest1);
		SetArgumentCount(psState, psMove, 5);
		SetSrc(psState, psMove, 0, ZOR_REGTYPE_IMMEDIATE, 0);
		SetSrcUnused(psState, psMove, 1);
		SetSrcUnused(psState, psMove, 2);
		// Elements 2 and 3 are shared registers 602 and 603, beyond the 511 that the slot reaches
		// directly.
		ARG sElem2 = Elem(uShared, 2);
		ARG sElem3 = Elem(uShared, 3);
		SetSrcFromArg(psState, psMove, 3, &sElem2);
		SetSrcFromArg(psState, psMove, 4, &sElem3);
		LegaliseIndexedArgs(psState, psMove);
		EXPECT_EQ(psMove->u.psMovHw->eIndexType, MOVHW_INDEX_SRC);
		EXPECT_EQ(psMove->asArg[3].uArrayOffset, 0U);
		EXPECT_EQ(psMove->asArg[4].uArrayOffset, 1U);
		EXPECT_EQ(psMove->asArg[1].uType, ZOR_REGTYPE_IMMEDIATE);
		// Moving the base from element 2 to element 0 gives index 2, not the 8 that a byte index
		// would need.
		EXPECT_EQ(psMove->asArg[1].uNumber, 2U);

		// A local atomic on a temporary goes through a new one.
		INST *psAtomic = B.Append(psBlock, ILMATOM);
		ARG sValue = Temp();
		SetDestCount(psState, psAtomic, 2);
		// The same temporary is destination and source, so the atomic's result replaces the value
		// it read.
		SetDestFromArg(psState, psAtomic, 0, &sValue);
		SetDestUnused(psState, psAtomic, 1);
		SetSrcFromArg(psState, psAtomic, 0, &sValue);
		SetSrcUnused(psState, psAtomic, 1);
		SetSrcUnused(psState, psAtomic, 2);
		SetSrcUnused(psState, psAtomic, 3);
		// A known neighbour: if no move is inserted, the next instruction is this one and the
		// assertion below fails.
		INST *psAfter = B.Append(psBlock, INOP);
		LegaliseIndexedArgs(psState, psAtomic);
		INST *psStore = GetNextInst(psAtomic);
		ASSERT_NE(psStore, psAfter);
		EXPECT_EQ(psStore->eOpcode, IMOV);
		EXPECT_EQ(psStore->asDest[0].uNumber, sValue.uNumber);
		EXPECT_EQ(psStore->asArg[0].uNumber, psAtomic->asDest[0].uNumber);
		// The atomic now writes a temporary of its own; the inserted move copies it back, so later
		// readers of sValue still see the result.
		EXPECT_NE(psAtomic->asDest[0].uNumber, sValue.uNumber);
		EXPECT_IR_VALID(psState);
	});
}

} // namespace
