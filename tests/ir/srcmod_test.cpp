// Source modifiers: combining, per-opcode support, constants, and moving,
// copying and swapping sources with their modifiers.
#include <cmath>
#include <sstream>
#include <string>
#include <vector>

#include "ir/inst_types.h"
#include "ir/srcmod.h"
#include "support/ir_builder.h"
#include "support/ir_check.h"
#include "support/ir_core_fixture.h"

namespace {

class SrcModTest : public IrCoreTest {
protected:
	void SetUp() override { Chains(false); }

	// Bit 0 of the code is absolute, bit 1 clamp, bit 2 negate and bit 3 floor, so 13 = 8 + 4 + 1
	// is floor, absolute and negate. The rows and columns of the combination table use the same
	// codes. All five fields are assigned because sMod starts uninitialised and results are
	// compared with memcmp.
	static SRC_MOD Mod(ZEL_UINT32 uCode, ZEL_UINT32 uComponent = 0)
	{
		SRC_MOD sMod;
		sMod.bAbsolute = (uCode & 1) != 0;
		sMod.bClamp = (uCode & 2) != 0;
		sMod.bNegate = (uCode & 4) != 0;
		sMod.bFlr = (uCode & 8) != 0;
		sMod.uComponent = uComponent;
		return sMod;
	}

	std::string Abort(const std::function<void()> &fnBody) { return InternalErrorText(S.RunCapture(fnBody)); }
};

// The combination table: rows are the applied modifier (the move's, so it
// acts first), columns the one already there; "-" cannot be expressed. A
// sign or magnitude change applied under an existing floor has no single form
// (floor(-x) is not -floor(x)).
const char *const g_apszCombineRows[16] = {
    "0 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15",
    "1 1 3 3 5 5 7 7 - - - - - - - -",
    "2 - 2 - 6 - 6 - 10 - 10 - 14 - 14 -",
    "3 - 3 - 7 - 7 - - - - - - - - -",
    "4 1 - 3 0 5 - 7 - - - - - - - -",
    "5 1 - 3 1 5 - 7 - - - - - - - -",
    "6 - - - 2 - - - - - - - - - - -",
    "7 - - - 3 - - - - - - - - - - -",
    "8 - - - - - - - 8 - - - - - - -",
    "9 9 - - - - - - 9 9 - - - - - -",
    "10 - - - - - - - 10 - - - - - - -",
    "11 - - - - - - - 11 - - - - - - -",
    "12 - - - - - - - 12 - - - - - - -",
    "13 - - - - - - - 13 - - - - - - -",
    "14 - - - - - - - 14 - - - - - - -",
    "15 - - - - - - - 15 - - - - - - -",
};

TEST_F(SrcModTest, CombiningFollowsTheTableAndKeepsTheExistingComponent)
{
	for (ZEL_UINT32 uFirst = 0; uFirst < 16; uFirst++) {
		std::istringstream sRow(g_apszCombineRows[uFirst]);
		for (ZEL_UINT32 uSecond = 0; uSecond < 16; uSecond++) {
			std::string sCell;
			// The cell is read before the "-" check, so the stream stays in step with uSecond even
			// for combinations that are skipped.
			sRow >> sCell;
			// Three different components show where the result's comes from: 3 is the applied
			// modifier's, 2 the existing one's, and 9 would mean that the output was left
			// unwritten. As a table example, row 4 column 4 is 0, since two negations cancel, and
			// row 4 column 1 is 1, since the absolute value hides an earlier negation.
			SRC_MOD sFirst = Mod(uFirst, 3), sSecond = Mod(uSecond, 2), sOut = Mod(0, 9);
			ZEL_BOOL bCombined = CombineSourceModifiers(&sFirst, &sSecond, &sOut);
			if (sCell == "-") {
				EXPECT_FALSE(bCombined) << uFirst << " over " << uSecond;
				continue;
			}
			ASSERT_TRUE(bCombined) << uFirst << " over " << uSecond;
			SRC_MOD sExpected = Mod(static_cast<ZEL_UINT32>(std::stoi(sCell)), 2);
			EXPECT_EQ(std::memcmp(&sOut, &sExpected, sizeof(SRC_MOD)), 0) << uFirst << " over " << uSecond;
		}
	}
	// A missing modifier is code 0; without an output only the answer is given.
	SRC_MOD sNegate = Mod(4), sOut = Mod(0, 5);
	// The component is also taken from the missing modifier, so it becomes 0 and the 5 already in
	// sOut does not survive.
	EXPECT_TRUE(CombineSourceModifiers(&sNegate, nullptr, &sOut));
	EXPECT_TRUE(sOut.bNegate);
	EXPECT_EQ(sOut.uComponent, 0U);
	EXPECT_TRUE(CombineSourceModifiers(nullptr, &sNegate, nullptr));
}

// Every combination the table accepts means the same as the applied modifier
// followed by the existing one, to the bit, over values that tell floor,
// sign, magnitude and clamp apart.
TEST_F(SrcModTest, AcceptedCombinationsKeepTheValue)
{
	const float afValues[] = {-2.5f, -1.5f, -1.0f, -0.5f, -0.0f, 0.0f, 0.25f, 0.5f, 1.0f, 1.5f, 2.5f};
	for (ZEL_UINT32 uFirst = 0; uFirst < 16; uFirst++) {
		for (ZEL_UINT32 uSecond = 0; uSecond < 16; uSecond++) {
			SRC_MOD sFirst = Mod(uFirst), sSecond = Mod(uSecond), sOut;
			if (!CombineSourceModifiers(&sFirst, &sSecond, &sOut)) {
				continue;
			}
			for (float f : afValues) {
				// The applied modifier acts first and its result goes through the existing one.
				// With clamp over negate at 1.5, the two steps give 1.0 and then -1.0; the table's
				// combined code 6 must give -1.0 as well.
				float fTwoSteps = ApplyFloatSourceModifiers(&sSecond, ApplyFloatSourceModifiers(&sFirst, f));
				float fCombined = ApplyFloatSourceModifiers(&sOut, f);
				// Floating-point equality treats -0.0 and 0.0 as the same, so the sign needs a
				// check of its own.
				EXPECT_EQ(std::signbit(fTwoSteps), std::signbit(fCombined)) << uFirst << " over " << uSecond << " at " << f;
				EXPECT_EQ(fTwoSteps, fCombined) << uFirst << " over " << uSecond << " at " << f;
			}
		}
	}
}

TEST_F(SrcModTest, ApplyingNeedsARecordAndAPossibleCombination)
{
	INST *psFAdd = nullptr, *psFComp = nullptr, *psMov = nullptr;
	SRC_MOD sNegate = Mod(4), sFloor = Mod(8), sOut;
	Ok([&] {
		psFAdd = New(IFADD);
		psFComp = New(IMOVC);
		psMov = New(IMOV);
		// Source 1 starts out negated with component 2. Applying a second negation cancels the
		// first and must leave the component as it was.
		SetNegateModifier(psState, psFAdd, 1, ZEL_TRUE);
		SetSourceComponent(psState, psFAdd, 1, 2);
		// Asking must not change the instruction: had it already cancelled the negation, the
		// ApplySourceModifier call below would put one back and the check after it would fail.
		EXPECT_TRUE(CanApplySourceModifier(psState, psFAdd, 1, &sNegate, &sOut));
		EXPECT_FALSE(sOut.bNegate);
		EXPECT_EQ(sOut.uComponent, 2U);
		ApplySourceModifier(psState, psFAdd, 1, &sNegate);
		EXPECT_FALSE(HasAnySourceModifier(psState, psFAdd, 1));
		EXPECT_EQ(GetSourceComponent(psState, psFAdd, 1), 2U);
		// Float compares keep modifiers for their first two sources only.
		EXPECT_TRUE(CanApplySourceModifier(psState, psFComp, 1, &sNegate, nullptr));
		EXPECT_FALSE(CanApplySourceModifier(psState, psFComp, 2, &sNegate, nullptr));
		EXPECT_FALSE(CanApplySourceModifier(psState, psMov, 0, &sNegate, nullptr));
		SetSourceModifier(psState, psFAdd, 0, &sFloor);
		SRC_MOD sClamp = Mod(2);
		// With a clamp in place, a floor acting before it is row 8, column 2 of the table, which
		// is "-". The instruction keeps this state for the bRet abort after the block.
		SetSourceModifier(psState, psFAdd, 1, &sClamp);
		EXPECT_FALSE(CanApplySourceModifier(psState, psFAdd, 1, &sFloor, nullptr));
	});
	// The two aborts have different causes. Source 2 of the IMOVC has no modifier to combine with,
	// while source 1 of the IFADD has one but no single form exists for the pair.
	EXPECT_EQ(Abort([&] { ApplySourceModifier(psState, psFComp, 2, &sNegate); }), "psExistingSourceMod != NULL");
	EXPECT_EQ(Abort([&] { ApplySourceModifier(psState, psFAdd, 1, &sFloor); }), "bRet");
}

TEST_F(SrcModTest, SupportDependsOnOpcodeAndSource)
{
	struct Case {
		IOPCODE eOpcode;
		ZEL_UINT32 uArg;
		ZEL_BOOL bNegate, bAbsolute, bFloor;
		ZEL_UINT32 uComponent;
		bool bExpected;
	};
	// Floor depends on the source as well as the opcode: IFADD takes it at source 1 but not 0,
	// IFMAD at 2 but not 1. The same goes for a nonzero component, which IUMOV8 and IIMAD16 accept
	// here and IFADD and IUADD32 refuse.
	const Case asCases[] = {
	    {IFADD, 0, 0, 0, 1, 0, false},  {IFADD, 1, 0, 0, 1, 0, true},   {IFADD, 0, 1, 1, 0, 0, true},
	    {IFMOV, 0, 1, 1, 1, 0, true},   {IFMAD, 2, 0, 0, 1, 0, true},   {IFMAD, 1, 0, 0, 1, 0, false},
	    {IFSIN, 0, 1, 0, 0, 0, true},   {IFSIN, 0, 0, 0, 1, 0, false},  {IFADD, 0, 0, 0, 0, 1, false},
	    {IUMOV8, 0, 1, 1, 0, 3, true},  {IUMOV8, 0, 0, 0, 1, 0, false}, {IIMAD16, 2, 0, 0, 0, 1, true},
	    {IUADD32, 1, 1, 1, 0, 0, true}, {IUADD32, 1, 0, 0, 0, 1, false}, {IMOV, 0, 1, 0, 0, 0, false},
	    // Nothing asked for is always supported, whatever the source.
	    {IMOV, 7, 0, 0, 0, 0, true},    {IFMAD, 9, 0, 0, 0, 0, true},
	    // The 64-bit add's source 3 (the second operand's high word) lies past the table.
	    {IADD64, 3, 1, 0, 0, 0, false}, {IADD64, 2, 1, 0, 0, 0, true},
	};
	Ok([&] {
		for (const Case &sCase : asCases) {
			INST *psInst = New(sCase.eOpcode);
			EXPECT_EQ(IsSourceModifierSupported(psState, psInst, sCase.uArg, sCase.bNegate, sCase.bAbsolute,
			                                    sCase.bFloor, sCase.uComponent),
			          sCase.bExpected ? ZEL_TRUE : ZEL_FALSE)
			    << sCase.eOpcode << " source " << sCase.uArg;
		}
	});
	INST *psMad = nullptr;
	Ok([&] { psMad = New(IFMAD); });
	// With a real request an index past the modifier count aborts, yet the table above passes
	// IFMAD source 9 with nothing asked for. The empty request therefore has to be answered before
	// the index is checked.
	EXPECT_EQ(Abort([&] { IsSourceModifierSupported(psState, psMad, 3, ZEL_TRUE, 0, 0, 0); }), "uArg < uModCount");
}

TEST_F(SrcModTest, ConstantsGoThroughFloorAbsoluteClampNegateInThatOrder)
{
	struct Case {
		ZEL_UINT32 uCode;
		ZEL_FLOAT fIn;
		ZEL_FLOAT fOut;
	};
	// The first case runs through three steps: -1.5 is floored to -2.0, made absolute as 2.0 and
	// negated to -2.0. In the third, 1.5 is clamped to 1.0 before it is negated; negating first
	// would clamp -1.5 to 0.
	const Case asCases[] = {
	    {8 | 1 | 4, -1.5f, -2.0f}, {2, 1.5f, 1.0f}, {2 | 4, 1.5f, -1.0f}, {1, -0.25f, 0.25f},
	    {8, -0.5f, -1.0f},         {4, 3.0f, -3.0f}, {2, 0.5f, 0.5f},       {0, -7.0f, -7.0f},
	};
	for (const Case &sCase : asCases) {
		SRC_MOD sMod = Mod(sCase.uCode);
		EXPECT_EQ(ApplyFloatSourceModifiers(&sMod, sCase.fIn), sCase.fOut) << sCase.uCode << " on " << sCase.fIn;
	}
	// Clamping -0.5 gives +0.0, which the negation turns into -0.0. The equality check accepts
	// either zero, so signbit settles which one it is.
	SRC_MOD sClampNeg = Mod(2 | 4);
	ZEL_FLOAT fZero = ApplyFloatSourceModifiers(&sClampNeg, -0.5f);
	EXPECT_EQ(fZero, 0.0f);
	EXPECT_TRUE(std::signbit(fZero));
	// The absolute value of -0.0 is +0.0, as the hardware clears the sign.
	SRC_MOD sAbs = Mod(1);
	EXPECT_FALSE(std::signbit(ApplyFloatSourceModifiers(&sAbs, -0.0f)));
	SRC_MOD sAbsNeg = Mod(1 | 4);
	EXPECT_TRUE(std::signbit(ApplyFloatSourceModifiers(&sAbsNeg, -0.0f)));
	SRC_MOD sClamp = Mod(2);
	EXPECT_FALSE(std::signbit(ApplyFloatSourceModifiers(&sClamp, -0.5f)));
	// A NaN must come out of the clamp as a NaN and not as one of the bounds.
	EXPECT_TRUE(std::isnan(ApplyFloatSourceModifiers(&sClamp, std::nanf(""))));
	Ok([&] {
		INST *psInst = New(IFADD);
		SetAbsoluteModifier(psState, psInst, 1, ZEL_TRUE);
		EXPECT_EQ(ApplySourceModifierToValue(psState, psInst, 1, -2.0f), 2.0f);
		// An instruction without a modifier record returns the value unchanged instead of
		// aborting.
		EXPECT_EQ(ApplySourceModifierToValue(psState, New(IMOV), 0, -2.0f), -2.0f);
	});
}

TEST_F(SrcModTest, FlagAccessorsNeedARecordToWrite)
{
	INST *psMov = nullptr;
	Ok([&] {
		INST *psAdd = New(IFADD);
		psMov = New(IMOV);
		SetFloorModifier(psState, psAdd, 0, ZEL_TRUE);
		EXPECT_TRUE(GetFloorModifier(psState, psAdd, 0));
		EXPECT_TRUE(HasAbsoluteOrFloorModifier(psState, psAdd, 0));
		InvertNegateModifier(psState, psAdd, 0);
		EXPECT_TRUE(GetNegateModifier(psState, psAdd, 0));
		EXPECT_FALSE(GetAbsoluteModifier(psState, psAdd, 0));
		EXPECT_TRUE(InstHasAnySourceModifier(psState, psAdd));
		// The component select alone is no modifier.
		ResetSourceModifier(psState, psAdd, 0);
		// The reset above is needed first, since the floor and negate set earlier would themselves
		// count as modifiers.
		SetSourceComponent(psState, psAdd, 0, 1);
		EXPECT_FALSE(InstHasAnySourceModifier(psState, psAdd));
		// On an IMOV this setter does nothing, while SetNegateModifier aborts in the check after
		// the block.
		SetNegateModifierIfAny(psState, psMov, 0, ZEL_TRUE);
		EXPECT_FALSE(GetNegateModifier(psState, psMov, 0));
		// Selecting component 0 is accepted without a record because it is what such a source
		// reads as anyway. Component 2 cannot be stored and aborts below.
		SetSourceComponent(psState, psMov, 0, 0);
		EXPECT_EQ(GetSourceComponent(psState, psMov, 0), 0U);
		// Float compares keep no component select.
		INST *psComp = New(IFCOMP);
		// The field is written directly to put a nonzero value in the record, which the getter
		// must ignore for this opcode.
		psComp->u.psFltCompare->asSrcMod[0].uComponent = 3;
		EXPECT_EQ(GetSourceComponent(psState, psComp, 0), 0U);
		EXPECT_FALSE(GetDestModFlag(psState, psMov));
		SetDestModFlag(psState, psAdd);
		EXPECT_TRUE(GetDestModFlag(psState, psAdd));
	});
	EXPECT_EQ(Abort([&] { SetNegateModifier(psState, psMov, 0, ZEL_TRUE); }), "psMod != NULL");
	EXPECT_EQ(Abort([&] { SetSourceComponent(psState, psMov, 0, 2); }), "uComponent == 0");
	EXPECT_EQ(Abort([&] { HasAnySourceModifier(psState, psMov, 1); }), "uArgIdx < GetArgumentCount(psInst)");
	EXPECT_EQ(Abort([&] { SetDestModFlag(psState, psMov); }), "");
}

TEST_F(SrcModTest, EqualityComparesEveryFieldIncludingClamp)
{
	INST *psA = nullptr, *psB = nullptr, *psMov = nullptr;
	Ok([&] {
		psA = New(IFADD);
		psB = New(IFADD);
		psMov = New(IMOV);
		ZEL_UINT32 uT = Temp();
		SetSrc(psState, psA, 0, ZOR_REGTYPE_TEMP, uT);
		SetSrc(psState, psB, 1, ZOR_REGTYPE_TEMP, uT);
		EXPECT_TRUE(EqualSrcsAndModifiers(psState, psA, 0, psB, 1));
		// The operands are still equal here, so the clamp flag alone must make both comparisons
		// fail.
		psB->u.psModifier->asSrcMod[1].bClamp = ZEL_TRUE;
		EXPECT_FALSE(EqualSourceModifiers(psState, psA, 0, psB, 1));
		EXPECT_FALSE(EqualSrcsAndModifiers(psState, psA, 0, psB, 1));
		psB->u.psModifier->asSrcMod[1].bClamp = ZEL_FALSE;
		// The modifiers match again and just the temporary differs, which leaves the operand
		// comparison to find the difference.
		SetSrc(psState, psB, 1, ZOR_REGTYPE_TEMP, Temp());
		EXPECT_FALSE(EqualSrcsAndModifiers(psState, psA, 0, psB, 1));
	});
	// A missing record is not treated as "no modifiers": comparing against an IMOV aborts.
	EXPECT_EQ(Abort([&] { EqualSourceModifiers(psState, psMov, 0, psA, 0); }), "psMod1 != NULL");
}

TEST_F(SrcModTest, SwappingSourcesTakesTheirTypeSpecificPartsAlong)
{
	INST *psMovc = nullptr;
	Ok([&] {
		// Float operations: the records swap with the operands.
		INST *psAdd = New(IFADD);
		SetSrc(psState, psAdd, 0, ZOR_REGTYPE_IMMEDIATE, 10);
		SetSrc(psState, psAdd, 1, ZOR_REGTYPE_IMMEDIATE, 20);
		SetNegateModifier(psState, psAdd, 0, ZEL_TRUE);
		CommuteSrc01(psState, psAdd);
		EXPECT_EQ(SrcValues(psAdd), (std::vector<ZEL_UINT32>{20, 10}));
		EXPECT_TRUE(GetNegateModifier(psState, psAdd, 1));
		EXPECT_FALSE(GetNegateModifier(psState, psAdd, 0));

		// Float compares: sources 2 and 3 have no modifiers to swap.
		psMovc = New(IMOVC);
		SetNegateModifier(psState, psMovc, 0, ZEL_TRUE);
		// This swap must leave the negation on source 0 alone; the next one then carries it to
		// source 1.
		SwapSrcsAndModifiers(psState, psMovc, 2, 3);
		SwapSrcsAndModifiers(psState, psMovc, 0, 1);
		EXPECT_TRUE(GetNegateModifier(psState, psMovc, 1));

		// Integer pipeline: the source descriptors swap and the bypasses follow.
		INST *psHw = New(IINTHW);
		psHw->u.psIntHw->asSrcMod[1].eFormat = 7;
		// The bypass fields hold source indices, so after sources 1 and 4 trade places the stored
		// 1 and 4 must trade as well, or they would name the wrong operands.
		psHw->u.psIntHw->uBypass0 = 1;
		psHw->u.psIntHw->uBypass1 = 4;
		SwapSrcsAndModifiers(psState, psHw, 1, 4);
		EXPECT_EQ(psHw->u.psIntHw->asSrcMod[4].eFormat, 7U);
		EXPECT_EQ(psHw->u.psIntHw->uBypass0, 4U);
		EXPECT_EQ(psHw->u.psIntHw->uBypass1, 1U);

		// Dot products: which product the second destination takes flips while it is used.
		INST *psDot = New(IUDOT8);
		SetDest(psState, psDot, 1, ZOR_REGTYPE_TEMP, Temp());
		psDot->u.psDot8->uWord0 = 0;
		SwapSrcsAndModifiers(psState, psDot, 0, 1);
		EXPECT_EQ(psDot->u.psDot8->uWord0, 1U);
		// A value other than 0 or 1 is left alone by the swap, even while the second destination
		// is in use.
		psDot->u.psDot8->uWord0 = 5;
		SwapSrcsAndModifiers(psState, psDot, 0, 1);
		EXPECT_EQ(psDot->u.psDot8->uWord0, 5U);
		psDot->u.psDot8->uWord0 = 1;
		SetDestUnused(psState, psDot, 1);
		SwapSrcsAndModifiers(psState, psDot, 1, 0);
		EXPECT_EQ(psDot->u.psDot8->uWord0, 1U);
	});
	// Source 0 has a modifier and source 2 has no place for one, so a swap across that boundary
	// aborts instead of losing it.
	EXPECT_EQ(Abort([&] { SwapSrcsAndModifiers(psState, psMovc, 0, 2); }), "uSrc2Idx < MAX_FLTCOMPARE_MODIFIER_SOURCES");
}

TEST_F(SrcModTest, MovingAndCopyingCarryTheModifierRecord)
{
	INST *psAdd = nullptr, *psMov = nullptr;
	Ok([&] {
		// The two opcodes and the two source indices differ on purpose: the modifier has to follow
		// the operand from source 1 to source 0, and the move leaves a dummy operand behind.
		INST *psFrom = New(IUADD16);
		INST *psTo = New(IIMUL16);
		ZEL_UINT32 uT = Temp();
		SetSrc(psState, psFrom, 1, ZOR_REGTYPE_TEMP, uT);
		SetAbsoluteModifier(psState, psFrom, 1, ZEL_TRUE);
		SetSourceComponent(psState, psFrom, 1, 2);
		MoveSrcAndModifier(psState, psTo, 0, psFrom, 1);
		EXPECT_EQ(psTo->asArg[0].uNumber, uT);
		EXPECT_TRUE(GetAbsoluteModifier(psState, psTo, 0));
		EXPECT_EQ(GetSourceComponent(psState, psTo, 0), 2U);
		EXPECT_EQ(psFrom->asArg[1].uType, static_cast<ZEL_UINT32>(ZOR_REGTYPE_DUMMY));

		psAdd = New(IFADD);
		// Unlike the move, the copy leaves psTo as it was. It also crosses from an integer
		// instruction's record to a float one.
		CopySrcAndModifier(psState, psAdd, 1, psTo, 0);
		EXPECT_EQ(psAdd->asArg[1].uNumber, uT);
		EXPECT_EQ(psTo->asArg[0].uNumber, uT);
		EXPECT_TRUE(GetAbsoluteModifier(psState, psAdd, 1));
		Check();
		psMov = New(IMOV);
	});
	// Float instructions keep their modifiers in place.
	EXPECT_EQ(Abort([&] { MoveSrcAndModifier(psState, psAdd, 0, New(IFMUL), 0); }), "");
	// Source 1 of psAdd carries the absolute flag and an IMOV has no record to hold it, so the
	// copy aborts instead of dropping it.
	EXPECT_EQ(Abort([&] { CopySrcAndModifier(psState, psMov, 0, psAdd, 1); }), "psDestModifier != NULL");
}

} // namespace
