// Bank legalisation: immediates against the whole hardware constant table,
// negated constants through a modifier, swaps of commutative sources, moves
// shared within a function, and sources an instruction does not read.
#include <cstring>
#include <string>
#include <vector>

#include "cfg/dominators.h"
#include "hw/hw_const.h"
#include "ir/bank_fix.h"
#include "ir/bank_rules.h"
#include "ir/emit.h"
#include "ir/inst_types.h"
#include "ir/inst_query.h"
#include "ir/live_chans.h"
#include "ir/usedef_query.h"
#include "ir/operand.h"
#include "ir/srcmod.h"
#include "ir/vreg.h"
#include "regalloc/bank_moves.h"
#include "support/ir_block_fixture.h"

namespace {

class BankFixTest : public IrBlockTest {
protected:
	FUNC *psFunc = nullptr;
	CODEBLOCK *psBlock = nullptr;

	void SetUp() override
	{
		IrBlockTest::SetUp();
		Ok([&] {
			EnableUseDefInfo(psState, true);
			psFunc = B.Func(1);
			psBlock = psFunc->sCfg.psEntry;
			psState->pfnMoveInstToDominate = MoveBankMoveToDominate;
		});
	}

	// A two-source instruction reading a defined temporary and an immediate.
	INST *WithImmediate(CODEBLOCK *psTo, IOPCODE eOpcode, ZEL_UINT32 uImmArg, ZEL_UINT32 uValue)
	{
		INST *psInst = B.Append(psTo, eOpcode);
		ARG sDest = Arg(ZOR_REGTYPE_TEMP, Temp());
		SetDestFromArg(psState, psInst, 0, &sDest);
		for (ZEL_UINT32 uArg = 0; uArg < GetArgumentCount(psInst); uArg++) {
			if (uArg == uImmArg) {
				SetSrc(psState, psInst, uArg, ZOR_REGTYPE_IMMEDIATE, uValue);
			} else {
				ARG sValue = Defined(psTo, psInst, uArg + 1);
				SetSrcFromArg(psState, psInst, uArg, &sValue);
			}
		}
		return psInst;
	}

	ARG Defined(CODEBLOCK *psTo, INST *psBefore, ZEL_UINT32 uValue)
	{
		ARG sTemp = Arg(ZOR_REGTYPE_TEMP, Temp());
		ARG sImm = Arg(ZOR_REGTYPE_IMMEDIATE, uValue);
		EmitInst1Src(psState, psTo, nullptr, psBefore, IMOV, &sTemp, &sImm);
		return sTemp;
	}
};

static float AsFloat(ZEL_UINT32 uBits)
{
	float f;
	std::memcpy(&f, &uBits, sizeof(f));
	return f;
}

static ZEL_UINT32 AsBits(float f)
{
	ZEL_UINT32 u;
	std::memcpy(&u, &f, sizeof(u));
	return u;
}

// Every word of the table, as itself and with its sign bit flipped, in a
// float slot with a modifier record (with and without a negate) and in an
// integer slot without one: the constant chosen is the first that holds the
// value, or (float only) its positive twin read through a negate; the value
// read is never changed.
TEST_F(BankFixTest, ImmediatesAgainstTheWholeConstantTable)
{
	Ok([&] {
		ZEL_UINT32 uNegated = 0;
		for (ZEL_UINT32 uWord = 0; uWord < ISA_C_ECOUNT; uWord++) {
			for (ZEL_UINT32 uSign : {0U, 0x80000000U}) {
				ZEL_UINT32 uValue = g_auHwConstants[uWord] ^ uSign;
				ZEL_UINT32 uDirect = ZOR_UNDEF;
				ZEL_UINT32 uTwin = ZOR_UNDEF;
				for (ZEL_UINT32 i = 0; i < ISA_C_ECOUNT; i++) {
					uDirect = (uDirect == ZOR_UNDEF && g_auHwConstants[i] == uValue) ? i : uDirect;
					uTwin = (uTwin == ZOR_UNDEF && g_auHwConstants[i] == (uValue ^ 0x80000000U)) ? i : uTwin;
				}
				bool bNegativeFloat = (uValue & 0x80000000U) != 0 && (uValue & 0x7FFFFFFFU) <= 0x7F800000U;

				for (bool bNegate : {false, true}) {
					INST *psAdd = WithImmediate(psBlock, IFADD, 1, uValue);
					SetNegateModifier(psState, psAdd, 1, bNegate ? ZEL_TRUE : ZEL_FALSE);
					float fBefore = ApplySourceModifierToValue(psState, psAdd, 1, AsFloat(uValue));
					ZEL_BOOL bDone = ReplaceImmWithHwConst(psState, psAdd, 1, 1, ZEL_FALSE);
					ZEL_UINT32 uExpected = uDirect != ZOR_UNDEF ? uDirect : (bNegativeFloat ? uTwin : ZOR_UNDEF);
					ASSERT_EQ(bDone != 0, uExpected != ZOR_UNDEF) << std::hex << uValue;
					if (!bDone) {
						continue;
					}
					EXPECT_EQ(psAdd->asArg[1].uType, ZOR_REGTYPE_HWCONST);
					EXPECT_EQ(psAdd->asArg[1].uNumber, uExpected) << std::hex << uValue;
					float fAfter = ApplySourceModifierToValue(psState, psAdd, 1, AsFloat(g_auHwConstants[uExpected]));
					EXPECT_EQ(AsBits(fAfter), AsBits(fBefore)) << std::hex << uValue;
					uNegated += uDirect == ZOR_UNDEF ? 1U : 0U;
				}

				// Integer sources take only the exact word.
				INST *psAnd = WithImmediate(psBlock, IAND, 1, uValue);
				ZEL_BOOL bDone = ReplaceImmWithHwConst(psState, psAnd, 1, 1, ZEL_FALSE);
				ASSERT_EQ(bDone != 0, uDirect != ZOR_UNDEF) << std::hex << uValue;
				if (bDone) {
					EXPECT_EQ(psAnd->asArg[1].uNumber, uDirect);
				}
			}
		}
		EXPECT_GT(uNegated, 20U);
	});
}

TEST_F(BankFixTest, NegatedConstantsKeepTheValueWithEveryModifier)
{
	// -0.5 is in no word; 0.5 is word 42.
	struct Case {
		bool bNegate;
		bool bAbsolute;
		bool bFloor;
		bool bReplaced;
		bool bNewNegate;
	};
	const Case asCases[] = {
	    {false, false, false, true, true},
	    {true, false, false, true, false},
	    {false, true, false, true, false},
	    {true, true, false, true, true},
	    // Floor does not commute with the sign.
	    {false, false, true, false, false},
	};
	Ok([&] {
		for (const Case &sCase : asCases) {
			INST *psAdd = WithImmediate(psBlock, IFADD, 1, 0xBF000000U);
			SRC_MOD sMod;
			ClearSourceModifier(&sMod);
			sMod.bNegate = sCase.bNegate;
			sMod.bAbsolute = sCase.bAbsolute;
			sMod.bFlr = sCase.bFloor;
			SetSourceModifier(psState, psAdd, 1, &sMod);
			ZEL_BOOL bDone = ReplaceImmWithHwConst(psState, psAdd, 1, 1, ZEL_FALSE);
			EXPECT_EQ(bDone != 0, sCase.bReplaced) << sCase.bNegate << sCase.bAbsolute << sCase.bFloor;
			if (bDone) {
				EXPECT_EQ(psAdd->asArg[1].uNumber, 42U);
				EXPECT_EQ(GetNegateModifier(psState, psAdd, 1) != 0, sCase.bNewNegate);
				EXPECT_EQ(GetAbsoluteModifier(psState, psAdd, 1) != 0, sCase.bAbsolute);
			}
		}
	});
}

TEST_F(BankFixTest, OneMoveServesEveryInstructionOfAFunctionThatNeedsTheValue)
{
	Ok([&] {
		// Diamond: 0 -> 1, 2 -> 3; both arms read the same immediate where
		// only a register is allowed.
		FUNC *psDiamond = B.Func(4);
		B.Cond(B.Block(psDiamond, 0), B.Block(psDiamond, 1), B.Block(psDiamond, 2), Pred());
		B.Uncond(B.Block(psDiamond, 1), B.Block(psDiamond, 3));
		B.Uncond(B.Block(psDiamond, 2), B.Block(psDiamond, 3));
		INST *psLeft = WithImmediate(B.Block(psDiamond, 1), IUMAD32, 1, 0x12345678U);
		INST *psRight = WithImmediate(B.Block(psDiamond, 2), IUMAD32, 1, 0x12345678U);
		ASSERT_FALSE(CanUseSrcArg(psState, psLeft, 1, &psLeft->asArg[1]));
		TREE_MAP *psMap = BankFix_CreateMoveMap(psState);
		BankFix_LegaliseInst(psState, psLeft, psMap);
		BankFix_LegaliseInst(psState, psRight, psMap);
		BankFix_FreeMoveMap(psState, psMap);
		ASSERT_EQ(psLeft->asArg[1].uType, ZOR_REGTYPE_TEMP);
		EXPECT_EQ(psRight->asArg[1].uNumber, psLeft->asArg[1].uNumber);
		// The move now sits where it dominates both.
		const INST *psMove = UseDefGetDefInst(psState, ZOR_REGTYPE_TEMP, psLeft->asArg[1].uNumber, nullptr);
		ASSERT_NE(psMove, nullptr);
		EXPECT_EQ(psMove->psBlock, B.Block(psDiamond, 0));
		EXPECT_TRUE(CanUseSrcArg(psState, psRight, 1, &psRight->asArg[1]));
	});
}

TEST_F(BankFixTest, AnIllegalCommutativeSourceSwapsWithALegalPartner)
{
	Ok([&] {
		// A register the second slot refuses and the first takes.
		INST *psMul = WithImmediate(psBlock, IUMUL8, ZOR_UNDEF, 0);
		ZEL_UINT32 eType = ZOR_UNDEF;
		ZEL_UINT32 uNumber = 0;
		for (ZEL_UINT32 t : {ZOR_REGTYPE_SHARED, ZOR_REGTYPE_COEFFICIENT, ZOR_REGTYPE_VERTEX_INPUT, ZOR_REGTYPE_HWTEMP}) {
			for (ZEL_UINT32 n = 0; n < 1024 && eType == ZOR_UNDEF; n++) {
				if (CanUseSrc(psState, psMul, 0, t, n) && !CanUseSrc(psState, psMul, 1, t, n)) {
					eType = t;
					uNumber = n;
				}
			}
		}
		ASSERT_NE(eType, ZOR_UNDEF) << "the two slots of IUMUL8 take the same registers";
		ARG sLegal = psMul->asArg[0];
		SetSrc(psState, psMul, 1, eType, uNumber);
		TREE_MAP *psMap = BankFix_CreateMoveMap(psState);
		BankFix_LegaliseInst(psState, psMul, psMap);
		BankFix_FreeMoveMap(psState, psMap);
		EXPECT_EQ(psMul->asArg[0].uType, eType);
		EXPECT_EQ(psMul->asArg[0].uNumber, uNumber);
		EXPECT_EQ(psMul->asArg[1].uNumber, sLegal.uNumber);
		EXPECT_EQ(GetPrevInst(psMul)->eOpcode, IMOV) << "no move was needed";
	});
}

// A predicate a caller's program reads before writing it may hold anything:
// the predicate move reads false instead of stopping at an internal check.
TEST_F(BankFixTest, AnUninitialisedPredicateSourceReadsFalse)
{
	Ok([&] {
		INST *psMove = B.Append(psBlock, IMOVPRED);
		ARG sDest = MakeNewPredicateArg(psState);
		SetDestFromArg(psState, psMove, 0, &sDest);
		SetSrc(psState, psMove, 0, ZOR_REGTYPE_UNINITIALIZED, 0);
		TREE_MAP *psMap = BankFix_CreateMoveMap(psState);
		BankFix_LegaliseInst(psState, psMove, psMap);
		BankFix_FreeMoveMap(psState, psMap);
		const INST *psReader = psMove;
		if (psReader->asArg[0].uType == ZOR_REGTYPE_PREDICATE) {
			psReader = GetPrevInst(psMove);
			ASSERT_NE(psReader, nullptr);
			EXPECT_EQ(psReader->eOpcode, IMOVPRED);
		}
		EXPECT_EQ(psReader->asArg[0].uType, ZOR_REGTYPE_IMMEDIATE);
		EXPECT_EQ(psReader->asArg[0].uNumber, 0U);
		EXPECT_TRUE(CanUseSrcArg(psState, psMove, 0, &psMove->asArg[0]));
	});
}

} // namespace
