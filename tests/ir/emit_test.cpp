// Instruction emitters: operands, positions, source positions and the
// instruction forms they encode.
#include <cstring>
#include <string>
#include <vector>

#include "base/state_flags.h"
#include "ir/atomics.h"
#include "ir/bank_rules.h"
#include "ir/cfg.h"
#include "ir/emit.h"
#include "ir/inst_types.h"
#include "ir/memdeps.h"
#include "ir/operand.h"
#include "ir/srcmod.h"
#include "ir/test_type.h"
#include "ir/vreg.h"
#include "support/ir_check.h"
#include "support/ir_fixture.h"
#include "support/usedef_check.h"
#include "support/zor_test.h"

namespace {

class EmitTest : public IrBuilderTest {
protected:
	FUNC *psFunc = nullptr;
	CODEBLOCK *psBlock = nullptr;
	// The instruction whose source position new instructions take.
	INST *psPos = nullptr;

	void SetUp() override
	{
		Ok([&] {
			B.SetCodeGenerated();
			EnableUseDefInfo(psState, false);
			psFunc = B.Func();
			psBlock = psFunc->sCfg.psEntry;
			// Made with B.Inst and not appended, so psPos is in no expected block listing. It only
			// lends its source position.
			psPos = B.Inst(INOP);
			psPos->sSrcPosition.uSrcLine = 42;
		});
	}

	ARG Arg(ZEL_UINT32 uType, ZEL_UINT32 uNumber)
	{
		ARG sArg;
		InitInstArg(psState, uType, uNumber, &sArg);
		return sArg;
	}

	ARG Imm(ZEL_UINT32 uValue) { return Arg(ZOR_REGTYPE_IMMEDIATE, uValue); }

	// Checks that the instruction reads the register of psArg in source uArg.
	static void ExpectSrc(const INST *psInst, ZEL_UINT32 uArg, const ARG &sArg)
	{
		// A failed ASSERT leaves only this helper, not the calling test, and it protects the array
		// access below. Type and number are compared; the register record and the array offset are
		// not.
		ASSERT_LT(uArg, psInst->uArgumentCount);
		EXPECT_EQ(psInst->asArg[uArg].uType, sArg.uType) << "source " << uArg;
		EXPECT_EQ(psInst->asArg[uArg].uNumber, sArg.uNumber) << "source " << uArg;
	}

	static void ExpectDest(const INST *psInst, ZEL_UINT32 uDest, const ARG &sArg)
	{
		ASSERT_LT(uDest, psInst->uDestCount);
		EXPECT_EQ(psInst->asDest[uDest].uType, sArg.uType) << "destination " << uDest;
		EXPECT_EQ(psInst->asDest[uDest].uNumber, sArg.uNumber) << "destination " << uDest;
	}

	static void ExpectImm(const INST *psInst, ZEL_UINT32 uArg, ZEL_UINT32 uValue)
	{
		ASSERT_LT(uArg, psInst->uArgumentCount);
		EXPECT_EQ(psInst->asArg[uArg].uType, ZOR_REGTYPE_IMMEDIATE) << "source " << uArg;
		EXPECT_EQ(psInst->asArg[uArg].uNumber, uValue) << "source " << uArg;
	}

	static void ExpectUnused(const INST *psInst, ZEL_UINT32 uArg)
	{
		// Unused is a register type of its own, so a slot that still holds the opcode's dummy
		// operand fails this check.
		ASSERT_LT(uArg, psInst->uArgumentCount);
		EXPECT_EQ(psInst->asArg[uArg].uType, ZOR_REGTYPE_UNUSEDSOURCE) << "source " << uArg;
	}
};

TEST_F(EmitTest, NewRegistersAreFreshAndInheritUniformity)
{
	Ok([&] {
		ARG sA = MakeNewTempArg(psState);
		ARG sB = MakeNewTempArg(psState);
		EXPECT_EQ(sA.uType, ZOR_REGTYPE_TEMP);
		// Numbers are handed out in sequence, so this holds only while no other temporary is made
		// between the two calls.
		EXPECT_EQ(sB.uNumber, sA.uNumber + 1);
		EXPECT_EQ(sA.psRegister, GetVRegister(psState, ZOR_REGTYPE_TEMP, sA.uNumber));
		EXPECT_NE(sA.psRegister, nullptr);
		EXPECT_EQ(sA.uArrayOffset, 0U);

		ARG sPred = MakeNewPredicateArg(psState);
		EXPECT_EQ(sPred.uType, ZOR_REGTYPE_PREDICATE);
		EXPECT_EQ(sPred.psRegister, GetVRegister(psState, ZOR_REGTYPE_PREDICATE, sPred.uNumber));

		ARG asPair[2];
		MakeNewTempArgPair(psState, asPair);
		EXPECT_EQ(asPair[1].uNumber, asPair[0].uNumber + 1);

		// Uniform sources, immediates and uninitialised values make uniform
		// temporaries that may live in slot registers.
		const ZEL_UINT32 uSlotBit = 1U << ZOR_REGTYPE_SLOT;
		ARG sLike;
		// sLike is overwritten by each call, so it is checked before the next one. sA is not
		// uniform yet and its copy lacks the slot bit; once sA is marked, a second copy of the
		// same register has it.
		MakeNewTempArgLike(psState, &sA, &sLike);
		EXPECT_FALSE(IsUniformRegister(&sLike));
		EXPECT_EQ(sLike.psRegister->sValidHwRegisterMask & uSlotBit, 0U);
		MarkUniformRegister(&sA);
		MakeNewTempArgLike(psState, &sA, &sLike);
		EXPECT_TRUE(IsUniformRegister(&sLike));
		EXPECT_NE(sLike.psRegister->sValidHwRegisterMask & uSlotBit, 0U);
		ARG sUninit = Arg(ZOR_REGTYPE_UNINITIALIZED, 0);
		MakeNewTempArgLike(psState, &sUninit, &sLike);
		EXPECT_TRUE(IsUniformRegister(&sLike));
		ARG sImm = Imm(3);
		MakeNewTempArgLike(psState, &sImm, &sLike);
		EXPECT_TRUE(IsUniformRegister(&sLike));

		ARG sUniform = MakeNewUniformTempArg(psState);
		EXPECT_TRUE(IsUniformRegister(&sUniform));
		EXPECT_NE(sUniform.psRegister->sValidHwRegisterMask & uSlotBit, 0U);
	});
	// Without register tables the numbers still come, without records.
	Ok([&] {
		// Comes last because it drops the register records that the checks above look up.
		// Numbering continues: the second temporary still follows the first.
		B.ReleaseAll();
		ARG sA = MakeNewTempArg(psState);
		EXPECT_EQ(sA.psRegister, nullptr);
		ARG sLike;
		MakeNewTempArgLike(psState, &sA, &sLike);
		EXPECT_EQ(sLike.uNumber, sA.uNumber + 1);
	});
}

TEST_F(EmitTest, PlainEmittersInsertBeforeTheGivenInstructionWithItsSourcePosition)
{
	Ok([&] {
		// A given instruction means insertion right before it, and null means the end of the
		// block. So ps0 and ps1 go before psLast in that order, ps2 goes behind it, and ps3 and
		// then ps4 go before ps0, which gives ps3, ps4, ps0, ps1, psLast, ps2.
		INST *psLast = B.Append(psBlock, INOP);
		ARG sDest = MakeNewTempArg(psState);
		ARG sSrc0 = MakeNewTempArg(psState);
		ARG sSrc1 = MakeNewTempArg(psState);
		ARG sSrc2 = MakeNewTempArg(psState);
		ARG sSrc3 = MakeNewTempArg(psState);

		INST *ps0 = EmitInst0Src(psState, psBlock, psPos, psLast, IUNINIT, &sDest);
		INST *ps1 = EmitInst1Src(psState, psBlock, psPos, psLast, IMOV, &sDest, &sSrc0);
		INST *ps2 = EmitInst2Src(psState, psBlock, psPos, nullptr, IAND, &sDest, &sSrc0, &sSrc1);
		// Has neither a position instruction nor a middle source. The line falls back to the
		// internal marker, and slot 1 becomes unused while sSrc2 stays in slot 2.
		INST *ps3 = EmitInst3Src(psState, psBlock, nullptr, ps0, IUMAD32, &sDest, &sSrc0, nullptr, &sSrc2);
		INST *ps4 = EmitInst4Src(psState, psBlock, psPos, ps0, IBFI, &sDest, &sSrc0, &sSrc1, &sSrc2, &sSrc3);

		EXPECT_EQ(BlockInsts(psBlock), (std::vector<INST *>{ps3, ps4, ps0, ps1, psLast, ps2}));
		for (INST *psInst : {ps0, ps1, ps2, ps4}) {
			EXPECT_EQ(psInst->sSrcPosition.uSrcLine, 42);
			ASSERT_EQ(psInst->uDestCount, 1U);
			ExpectDest(psInst, 0, sDest);
		}
		EXPECT_EQ(ps3->sSrcPosition.uSrcLine, ZOR_SRCLINE_INTERNAL);
		// One destination even where the opcode has two by default.
		EXPECT_EQ(ps3->uDestCount, 1U);
		ExpectSrc(ps1, 0, sSrc0);
		ExpectSrc(ps2, 1, sSrc1);
		ExpectSrc(ps3, 0, sSrc0);
		ExpectUnused(ps3, 1);
		ExpectSrc(ps3, 2, sSrc2);
		ExpectSrc(ps4, 3, sSrc3);

		// A source not given to the two-source emitter keeps what the opcode gave it.
		INST *psKeep = EmitInst2Src(psState, psBlock, psPos, nullptr, IAND, nullptr, nullptr, &sSrc1);
		EXPECT_EQ(psKeep->asArg[0].uType, ZOR_REGTYPE_DUMMY);
		ExpectSrc(psKeep, 1, sSrc1);
		EXPECT_EQ(psKeep->asDest[0].uType, ZOR_REGTYPE_DUMMY);
		// The dummy operands are placeholders, so real registers replace them before the IR is
		// validated.
		SetSrcFromArg(psState, psKeep, 0, &sSrc0);
		SetDestFromArg(psState, psKeep, 0, &sDest);
		EXPECT_IR_VALID(psState);
	});
	AbortResult sResult = S.RunCapture([&] {
		ARG sSrc = Imm(1);
		// IAND takes two sources by default, and the three-source emitter accepts only opcodes
		// whose default count is 3.
		EmitInst3Src(psState, psBlock, psPos, nullptr, IAND, nullptr, &sSrc, &sSrc, &sSrc);
	});
	EXPECT_EQ(InternalErrorText(sResult), "g_psInstDesc[eOpcode].uDefaultArgumentCount == 3");
	// Clears the mark left by the captured abort.
	S.bAborted = false;
}

TEST_F(EmitTest, TestsCompareWithZeroOrWriteANewPredicate)
{
	Ok([&] {
		ARG sPred = MakeNewPredicateArg(psState);
		ARG sA = MakeNewTempArg(psState);
		ARG sB = MakeNewTempArg(psState);
		ARG sC = MakeNewTempArg(psState);
		// The caller passes three sources and the instruction gets four: the emitter puts the zero
		// into slot 1, which moves sB and sC to slots 2 and 3.
		INST *psTest = EmitTestInst(psState, psBlock, psPos, nullptr, ICOMP231, &sPred, &sA, &sB, &sC, TEST_TYPE_LTE);
		ExpectDest(psTest, 0, sPred);
		ExpectSrc(psTest, 0, sA);
		// Hardware constant 0 holds the zero.
		EXPECT_EQ(psTest->asArg[1].uType, ZOR_REGTYPE_HWCONST);
		EXPECT_EQ(psTest->asArg[1].uNumber, 0U);
		ExpectSrc(psTest, 2, sB);
		ExpectSrc(psTest, 3, sC);
		EXPECT_EQ(psTest->u.psIntCompare->eTestType, static_cast<ZEL_UINT32>(TEST_TYPE_LTE));
		EXPECT_EQ(psTest->sSrcPosition.uSrcLine, 42);

		ARG sNewPred;
		// The predicate is an output here: the emitter creates it and hands it back in sNewPred.
		// With psTest as the insertion point, this comparison ends up ahead of the one emitted
		// earlier.
		INST *psToPred =
		    EmitTestToNewPredicate(psState, psBlock, psPos, psTest, IUCOMP32, &sNewPred, TEST_TYPE_NEQ, &sA, &sB);
		EXPECT_EQ(sNewPred.uType, ZOR_REGTYPE_PREDICATE);
		EXPECT_NE(sNewPred.uNumber, sPred.uNumber);
		ExpectDest(psToPred, 0, sNewPred);
		ExpectSrc(psToPred, 0, sA);
		ExpectSrc(psToPred, 1, sB);
		EXPECT_EQ(psToPred->u.psIntCompare->eTestType, static_cast<ZEL_UINT32>(TEST_TYPE_NEQ));
		EXPECT_EQ(GetNextInst(psToPred), psTest);
		EXPECT_IR_VALID(psState);
	});
}

TEST_F(EmitTest, SixtyFourBitFormsUseRegisterPairsLowWordFirst)
{
	Ok([&] {
		INST *psLast = B.Append(psBlock, INOP);
		ARG asDest[2];
		ARG asSrc[2];
		ARG asAdd[2];
		MakeNewTempArgPair(psState, asDest);
		MakeNewTempArgPair(psState, asSrc);
		MakeNewTempArgPair(psState, asAdd);
		ARG sX = MakeNewTempArg(psState);
		ARG sY = MakeNewTempArg(psState);

		for (ZEL_BOOL bSigned : {ZEL_FALSE, ZEL_TRUE}) {
			// The 32-bit addend is passed before the 64-bit pair but lands behind it: the pair
			// fills sources 0 and 1, the addend source 2.
			INST *psAdd = EmitAdd6432(psState, psBlock, psLast, asDest, &sX, asSrc, bSigned);
			EXPECT_EQ(psAdd->eOpcode, bSigned ? ISADD6432 : IUADD6432);
			ExpectDest(psAdd, 0, asDest[0]);
			ExpectDest(psAdd, 1, asDest[1]);
			ExpectSrc(psAdd, 0, asSrc[0]);
			ExpectSrc(psAdd, 1, asSrc[1]);
			ExpectSrc(psAdd, 2, sX);
			EXPECT_EQ(GetNextInst(psAdd), psLast);

			// In the multiply-add the order is the other way round. The two 32-bit factors come
			// first and the 64-bit addend takes sources 2 and 3.
			INST *psMad = EmitMulAdd64(psState, psBlock, psLast, asDest, &sX, &sY, asAdd, bSigned);
			EXPECT_EQ(psMad->eOpcode, bSigned ? ISMADD64 : IUMADD64);
			ExpectDest(psMad, 1, asDest[1]);
			ExpectSrc(psMad, 0, sX);
			ExpectSrc(psMad, 1, sY);
			ExpectSrc(psMad, 2, asAdd[0]);
			ExpectSrc(psMad, 3, asAdd[1]);

			// Only the upper word is wanted, so destination 0, the place of the low word, is
			// marked unused and the result sits in destination 1.
			INST *psHigh = EmitMulHigh32(psState, psBlock, psPos, psLast, bSigned, &asDest[1], &sX, &sY);
			EXPECT_EQ(psHigh->eOpcode, bSigned ? IIMUL32 : IUMUL32);
			ASSERT_EQ(psHigh->uDestCount, 2U);
			EXPECT_EQ(psHigh->asDest[0].uType, ZOR_REGTYPE_UNUSEDDEST);
			ExpectDest(psHigh, 1, asDest[1]);
			EXPECT_EQ(psHigh->sSrcPosition.uSrcLine, 42);
		}
		// Three instructions for each of the two passes plus psLast make 7, so none of the
		// emitters added a helper instruction.
		EXPECT_EQ(BlockInsts(psBlock).size(), 7U);
		EXPECT_IR_VALID(psState);
	});
}

TEST_F(EmitTest, PhiArgumentsBelongToTheIncomingEdges)
{
	Ok([&] {
		FUNC *psDiamond = B.Func(5);
		CODEBLOCK *psEntry = B.Block(psDiamond, 0);
		CODEBLOCK *psA = B.Block(psDiamond, 1);
		CODEBLOCK *psB = B.Block(psDiamond, 2);
		CODEBLOCK *psC = B.Block(psDiamond, 3);
		CODEBLOCK *psJoin = B.Block(psDiamond, 4);
		// The join numbers its incoming edges in the order they are connected, so A, B and C
		// arrive on edges 0, 1 and 2. PHI arguments use the same numbers.
		B.Switch(psEntry, {psA, psB, psC});
		B.Uncond(psA, psJoin);
		B.Uncond(psB, psJoin);
		B.Uncond(psC, psJoin);
		INST *psExisting = B.Append(psJoin, INOP);

		ARG sDest = MakeNewTempArg(psState);
		// Goes in front of the instruction already in the block and starts without arguments; they
		// are added one edge at a time.
		INST *psPhi = EmitPhiInst(psState, psJoin, psPos, &sDest);
		EXPECT_EQ(GetFirstInst(psJoin), psPhi);
		EXPECT_EQ(GetNextInst(psPhi), psExisting);
		EXPECT_EQ(psPhi->uArgumentCount, 0U);
		ExpectDest(psPhi, 0, sDest);
		EXPECT_EQ(psPhi->sSrcPosition.uSrcLine, 42);

		// The third edge first: the arguments before it are uninitialised.
		ARG sFromC = Imm(3);
		// The edge is named by its source block and the successor index there, and its uDestIdx
		// selects the argument. Writing argument 2 of an empty PHI makes the list three long, and
		// the gap is filled so that the IR is valid at once.
		SetPhiArgForEdge(psState, psPhi, psC, 0, &sFromC);
		ASSERT_EQ(psPhi->uArgumentCount, 3U);
		ZEL_UINT32 uCIdx = psC->asSuccs[0].uDestIdx;
		EXPECT_EQ(uCIdx, 2U);
		EXPECT_EQ(psPhi->asArg[0].uType, ZOR_REGTYPE_UNINITIALIZED);
		EXPECT_EQ(psPhi->asArg[1].uType, ZOR_REGTYPE_UNINITIALIZED);
		ExpectImm(psPhi, 2, 3);
		EXPECT_IR_VALID(psState);

		ARG sFromA = MakeNewTempArg(psState);
		ARG sFromB = Imm(2);
		// Filling the earlier arguments must neither lengthen the list nor disturb argument 2.
		SetPhiArgForEdge(psState, psPhi, psA, 0, &sFromA);
		SetPhiArgForEdge(psState, psPhi, psB, 0, &sFromB);
		EXPECT_EQ(psPhi->uArgumentCount, 3U);
		ExpectSrc(psPhi, psA->asSuccs[0].uDestIdx, sFromA);
		ExpectImm(psPhi, psB->asSuccs[0].uDestIdx, 2);
		ExpectImm(psPhi, 2, 3);
		EXPECT_IR_VALID(psState);
	});
	// An edge that does not lead to the PHI's block.
	AbortResult sResult = S.RunCapture([&] {
		FUNC *psTwo = B.Func(3);
		B.Uncond(B.Block(psTwo, 0), B.Block(psTwo, 1));
		B.Uncond(B.Block(psTwo, 1), B.Block(psTwo, 2));
		ARG sDest = MakeNewTempArg(psState);
		INST *psPhi = EmitPhiInst(psState, B.Block(psTwo, 2), nullptr, &sDest);
		ARG sArg = Imm(0);
		// Block 0 leads to block 1, while the PHI is in block 2, so this edge has no argument
		// there.
		SetPhiArgForEdge(psState, psPhi, B.Block(psTwo, 0), 0, &sArg);
	});
	EXPECT_EQ(InternalErrorText(sResult), "psOutEdge->psDest == psPhiInst->psBlock");
}

TEST_F(EmitTest, IndexedMovesAndLoadStoreSkeletons)
{
	Ok([&] {
		ARG sDest = MakeNewTempArg(psState);
		ARG sBase = MakeNewTempArg(psState);
		ARG sIndex = MakeNewTempArg(psState);
		// The emitter gives the instruction three destinations but fills only the first. The other
		// two, and source 2, are marked unused.
		INST *psLoad = EmitIndexedLoadStore(psState, psBlock, psPos, nullptr, IIDXLOAD, &sDest, &sBase, &sIndex);
		ASSERT_EQ(psLoad->uDestCount, 3U);
		ExpectDest(psLoad, 0, sDest);
		EXPECT_EQ(psLoad->asDest[1].uType, ZOR_REGTYPE_UNUSEDDEST);
		EXPECT_EQ(psLoad->asDest[2].uType, ZOR_REGTYPE_UNUSEDDEST);
		ExpectSrc(psLoad, 0, sBase);
		ExpectSrc(psLoad, 1, sIndex);
		ExpectUnused(psLoad, 2);
		EXPECT_EQ(psLoad->u.psIdxRW->eIdxOperation, ISA_MOV_IDX_OP_NONE);
		EXPECT_EQ(psLoad->u.psIdxRW->eTestOperation, ISA_MOV_TST_OP_ECOUNT);
		EXPECT_EQ(psLoad->sSrcPosition.uSrcLine, 42);

		// Only creates the instruction and inserts it nowhere. No block owns it, so the test frees
		// it itself.
		INST *psLd = CreateLoadStoreInst(psState, psPos, ILD);
		EXPECT_EQ(psLd->psBlock, nullptr);
		EXPECT_EQ(psLd->uDestCount, 1U);
		INST *psSt = CreateLoadStoreInst(psState, psPos, IST_TEXEL);
		EXPECT_EQ(psSt->uDestCount, 0U);
		for (INST *psInst : {psLd, psSt}) {
			// Sources 5 to 11 start out unused for loads and stores alike, so a caller fills only
			// those it needs.
			for (ZEL_UINT32 uArg = 5; uArg <= 11; uArg++) {
				ExpectUnused(psInst, uArg);
			}
			EXPECT_EQ(psInst->sSrcPosition.uSrcLine, 42);
			FreeInst(psState, psInst);
		}
		EXPECT_IR_VALID(psState);
	});
	// An opcode the function does not accept ends at the assertion that lists the stores, even
	// though the name of this one is that of a load.
	AbortResult sResult = S.RunCapture([&] { CreateLoadStoreInst(psState, psPos, ILDFLATGLOBAL); });
	EXPECT_EQ(InternalErrorText(sResult),
	          "(eOpcode == IST) || (eOpcode == ISTTILED) || (eOpcode == IST_TEXEL) || (eOpcode == ISTFLAT)");
	S.bAborted = false;
	sResult = S.RunCapture([&] {
		ARG sArg = Imm(0);
		EmitIndexedLoadStore(psState, psBlock, psPos, nullptr, IMOVLOAD, &sArg, &sArg, &sArg);
	});
	EXPECT_EQ(InternalErrorText(sResult), "eOpcode == IIDXLOAD || eOpcode == IIDXSTORE");
	S.bAborted = false;
}

/*
 * Loads and stores.
 */

struct OffsetCase {
	// Each row describes one EmitLoadStore call and the form its byte offset must take. The offset
	// is uStatic plus the dynamic part times uScale.
	const char *pszName;
	ZEL_UINT32 uStatic;
	// Signedness decides whether a static offset can stay an immediate: 0xFFFFFFFC with value 1 is
	// folded as it stands, while 0xFFFFFFFF with value 2 has to be computed.
	ZEL_UINT32 eStaticSigned;
	// ZOR_UNDEF: no dynamic offset; ZOR_REGTYPE_TEMP: a register; else an immediate of that value.
	ZEL_UINT32 uDynamicImm;
	// When set, uDynamicImm is ignored and a new temporary supplies the dynamic offset.
	bool bDynamicReg;
	ZEL_UINT32 uScale;
	ZEL_UINT32 eDynSigned;
	// The offset source: an immediate (eOpcode IINVALID), the dynamic register
	// itself (IMOV) or a temporary computed by eOpcode.
	IOPCODE eOpcode;
	ZEL_UINT32 uImmediate;
	// Expected only in the two rows whose offset is computed with a signed opcode, IIMAD32 or
	// IIADD32.
	bool bWarning;
};

TEST_F(EmitTest, LoadStoreOffsetsFoldOrAreComputedBeforeTheAccess)
{
	// In the first row 8 + 3 x 4 = 20 folds into one immediate. In the third, 0xFFFFFFF9 counts as
	// a large positive value, so adding 8 no longer fits 32 bits and an IUADD32 is emitted in
	// place of a wrapped immediate 1.
	const OffsetCase asCases[] = {
		{"static plus immediate x scale", 8, 3, 3, false, 4, 2, IINVALID, 20, false},
		{"negative signed static", static_cast<ZEL_UINT32>(-4), 1, ZOR_UNDEF, false, 1, 0, IINVALID, 0xFFFFFFFCU,
		 false},
		{"a signed immediate offset is not sign-extended", 8, 3, 0xFFFFFFF9U, false, 1, 1, IUADD32, 0, false},
		{"largest unsigned static", 0xFFFFFFFFU, 2, ZOR_UNDEF, false, 1, 0, IUADD32, 0, false},
		{"register alone", 0, 2, 0, true, 1, 2, IMOV, 0, false},
		{"register x scale + static", 16, 2, 0, true, 4, 2, IUMAD32, 0, false},
		{"register x scale + signed static", 16, 1, 0, true, 4, 2, IIMAD32, 0, true},
		{"register x scale", 0, 1, 0, true, 8, 2, IUMUL32, 0, false},
		{"register + signed static, both signed", 4, 1, 0, true, 1, 1, IUADD32, 0, false},
		{"register + signed static, unsigned register", 4, 1, 0, true, 1, 3, IIADD32, 0, true},
	};
	for (const OffsetCase &sCase : asCases) {
		SCOPED_TRACE(sCase.pszName);
		Ok([&] {
			psState->uCompilerFlags2 |= TV2_ERRORCHECK_UNINITIALISED_TEMPS;
			// The mark lives in psState and would carry over from one row to the next. A new
			// function for each row likewise keeps the instruction counts exact.
			psState->bWarningPrinted = ZEL_FALSE;
			FUNC *psCaseFunc = B.Func();
			CODEBLOCK *psCaseBlock = psCaseFunc->sCfg.psEntry;
			INST *psLast = B.Append(psCaseBlock, INOP);
			ARG asAddress[2];
			MakeNewTempArgPair(psState, asAddress);
			ARG sDyn;
			const ARG *psDyn = nullptr;
			if (sCase.bDynamicReg) {
				sDyn = MakeNewTempArg(psState);
				psDyn = &sDyn;
			} else if (sCase.uDynamicImm != ZOR_UNDEF) {
				sDyn = Imm(sCase.uDynamicImm);
				psDyn = &sDyn;
			}
			INST *psLoad = EmitLoadStore(psState, psCaseBlock, psPos, psLast, ZEL_TRUE, 0, 1, 4, asAddress,
			                             sCase.uStatic, sCase.eStaticSigned, psDyn, sCase.uScale, sCase.eDynSigned);
			EXPECT_EQ(psLoad->eOpcode, ILD);
			EXPECT_EQ(GetNextInst(psLoad), psLast);
			ExpectSrc(psLoad, 0, asAddress[0]);
			ExpectSrc(psLoad, 1, asAddress[1]);
			const ARG *psOffset = &psLoad->asArg[2];
			// The block holds the access and psLast, and one instruction more in front if the
			// offset had to be computed.
			std::vector<INST *> apsInsts = BlockInsts(psCaseBlock);
			if (sCase.eOpcode == IINVALID) {
				EXPECT_EQ(apsInsts.size(), 2U);
				ExpectImm(psLoad, 2, sCase.uImmediate);
			} else if (sCase.eOpcode == IMOV) {
				EXPECT_EQ(apsInsts.size(), 2U);
				ExpectSrc(psLoad, 2, sDyn);
			} else {
				ASSERT_EQ(apsInsts.size(), 3U);
				INST *psCalc = apsInsts[0];
				EXPECT_EQ(psCalc->eOpcode, sCase.eOpcode);
				EXPECT_EQ(psCalc->sSrcPosition.uSrcLine, 42);
				EXPECT_EQ(psOffset->uType, ZOR_REGTYPE_TEMP);
				ExpectDest(psCalc, 0, *psOffset);
				// Without a dynamic offset the computation starts from an immediate 0, as in 0 +
				// 0xFFFFFFFF.
				ExpectSrc(psCalc, 0, psDyn != nullptr ? sDyn : Imm(0));
				// A scale above 1 takes source 1 and moves the static offset to source 2. With
				// scale 1 nothing is multiplied and the static offset is in source 1. A static
				// offset of 0 leaves a plain multiplication, so there is no source 2 to check.
				if (sCase.uScale > 1) {
					ExpectImm(psCalc, 1, sCase.uScale);
					if (sCase.uStatic != 0) {
						ExpectImm(psCalc, 2, sCase.uStatic);
					}
				} else {
					ExpectImm(psCalc, 1, sCase.uStatic);
				}
			}
			EXPECT_EQ(psState->bWarningPrinted != 0, sCase.bWarning);
			// The emitter leaves the register for the loaded value to its caller, so one is set
			// before the IR is validated.
			ARG sDest = MakeNewTempArg(psState);
			SetDestFromArg(psState, psLoad, 0, &sDest);
			EXPECT_IR_VALID(psState);
		});
	}
	// The text is looked up once for the whole table; the check of bWarningPrinted inside the loop
	// tells which rows caused it.
	EXPECT_NE(S.Alloc().sPrinted.find("Possible overflow when calculating final offset for load/store"),
	          std::string::npos);
}

TEST_F(EmitTest, LoadsAndStoresPlaceAddressBurstAndData)
{
	Ok([&] {
		ARG asAddress[2];
		MakeNewTempArgPair(psState, asAddress);

		// Three registers of 4 bytes: a burst of 12 bytes in one row.
		INST *psLoad = EmitLoadStore(psState, psBlock, psPos, nullptr, ZEL_TRUE, 0, 3, 4, asAddress, 0,
		                             ZOR_SIGNEDNESS_UNSIGNED, nullptr, 1, ZOR_SIGNEDNESS_UNKNOWN);
		EXPECT_EQ(psLoad->uDestCount, 3U);
		EXPECT_EQ(psLoad->uArgumentCount, 12U);
		EXPECT_EQ(psLoad->u.psLdSt->uBurstLengthInBytes, 12U);
		// A load has the address in sources 0 and 1 and the offset in 2, followed by the bytes in
		// a row and the number of rows, here 3 x 4 = 12 bytes and 1 row.
		ExpectImm(psLoad, 3, 12);
		ExpectImm(psLoad, 4, 1);
		ExpectImm(psLoad, 2, 0);
		for (ZEL_UINT32 uArg = 5; uArg <= 11; uArg++) {
			ExpectUnused(psLoad, uArg);
		}
		for (ZEL_UINT32 uDest = 0; uDest < 3; uDest++) {
			ARG sDest = MakeNewTempArg(psState);
			SetDestFromArg(psState, psLoad, uDest, &sDest);
		}

		// A store of 1024 registers: rows of 2048 bytes.
		INST *psStore = EmitLoadStore(psState, psBlock, psPos, nullptr, ZEL_FALSE, 0, 1024, 4, asAddress, 64,
		                              ZOR_SIGNEDNESS_UNSIGNED, nullptr, 1, ZOR_SIGNEDNESS_UNKNOWN);
		EXPECT_EQ(psStore->eOpcode, IST);
		EXPECT_EQ(psStore->uDestCount, 0U);
		EXPECT_EQ(psStore->uArgumentCount, 12U + 1024U);
		// A store puts the burst first: 1024 x 4 = 4096 bytes become 2 rows of 2048. The address
		// follows in 2 and 3 and the offset in 4, so source indices of a load do not carry over to
		// a store.
		ExpectImm(psStore, 0, 2048);
		ExpectImm(psStore, 1, 2);
		ExpectSrc(psStore, 2, asAddress[0]);
		ExpectSrc(psStore, 3, asAddress[1]);
		ExpectImm(psStore, 4, 64);
		// The data of a store begins at source 12, one source for each register, behind the twelve
		// that a load has as well. The emitter leaves them to the caller.
		for (ZEL_UINT32 uArg = 12; uArg < psStore->uArgumentCount; uArg++) {
			SetSrc(psState, psStore, uArg, ZOR_REGTYPE_IMMEDIATE, uArg);
		}

		// Flat accesses take no offset.
		INST *psFlat = EmitLoadStore(psState, psBlock, psPos, nullptr, ZEL_FALSE, 1, 1, 4, asAddress, 0,
		                             ZOR_SIGNEDNESS_UNKNOWN, nullptr, 0, ZOR_SIGNEDNESS_UNKNOWN);
		// Flat accesses accept an unknown signedness, which the other kind refuses. Source 4 still
		// exists and holds an immediate 0.
		EXPECT_EQ(psFlat->eOpcode, ISTFLAT);
		ExpectImm(psFlat, 4, 0);
		SetSrc(psState, psFlat, 12, ZOR_REGTYPE_IMMEDIATE, 0);
		EXPECT_EQ(BlockInsts(psBlock), (std::vector<INST *>{psLoad, psStore, psFlat}));
		EXPECT_IR_VALID(psState);
	});
	struct AbortCase {
		ZEL_UINT32 uFlatKind;
		ZEL_UINT32 uCount;
		ZEL_UINT32 uStatic;
		ZEL_UINT32 eStaticSigned;
		bool bDynamic;
		ZEL_UINT32 eDynSigned;
		const char *pszText;
	};
	// Each row breaks one rule and keeps the rest. The second gives a known signedness, so only
	// the presence of a dynamic offset in a flat access is wrong. The fourth shows that the static
	// signedness must be known even if the offset is 0.
	const AbortCase asAborts[] = {
		{0, 0, 0, 2, false, 0, "uSourceDestCount > 0"},
		{1, 1, 0, 2, true, 2, "psDynamicOffset == NULL"},
		{1, 1, 4, 2, false, 0, "uStaticOffsetInBytes == 0"},
		{0, 1, 0, 0, false, 0, "eStaticOffsetSigned != ZOR_SIGNEDNESS_UNKNOWN"},
		{0, 1, 0, 2, true, 0, "eDynOffsetSigned != ZOR_SIGNEDNESS_UNKNOWN"},
	};
	for (const AbortCase &sCase : asAborts) {
		SCOPED_TRACE(sCase.pszText);
		ARG asAddress[2];
		ARG sDyn;
		Ok([&] {
			MakeNewTempArgPair(psState, asAddress);
			sDyn = MakeNewTempArg(psState);
		});
		INST *psCreated = nullptr;
		AbortResult sResult = S.RunCapture([&] {
			psCreated = EmitLoadStore(psState, psBlock, psPos, nullptr, ZEL_TRUE, sCase.uFlatKind, sCase.uCount, 4,
			                          asAddress, sCase.uStatic, sCase.eStaticSigned, sCase.bDynamic ? &sDyn : nullptr,
			                          2, sCase.eDynSigned);
		});
		EXPECT_EQ(InternalErrorText(sResult), sCase.pszText);
		// The abort leaves the call before its result is assigned, so the pointer keeps its
		// initial null.
		EXPECT_EQ(psCreated, nullptr);
		S.bAborted = false;
	}
}

/*
 * Memory atomics.
 */

class MemAtomicTest : public EmitTest {
protected:
	ARG asAddress[2];
	ARG sData;
	// In order: buffer type, buffer number, cache level, scope and persistence, as the checks
	// below read them back from the instruction.
	ATOMIC_MODS sMods = {6, LDST_BUFFER_ANY, 3, 2, 1};

	void SetUp() override
	{
		EmitTest::SetUp();
		Ok([&] {
			MakeNewTempArgPair(psState, asAddress);
			sData = MakeNewTempArg(psState);
		});
	}
};

TEST_F(MemAtomicTest, KindsMapOntoOperationsAndDataSources)
{
	struct KindCase {
		ZEL_UINT32 eKind;
		ZEL_UINT32 eOperation;
		bool bDataIsOne;
	};
	// Kinds 16 and 17 have a fixed operand: the emitter puts an immediate 1 into the data source
	// and ignores sData. Kinds 12 and 17 share operation 2, but 12 uses the caller's data.
	const KindCase asCases[] = {{16, 1, true}, {17, 2, true}, {12, 2, false}, {5, 5, false}, {1, 1, false}};
	Ok([&] {
		for (const KindCase &sCase : asCases) {
			SCOPED_TRACE("kind " + std::to_string(sCase.eKind));
			ARG sDest = MakeNewTempArg(psState);
			INST *psAtomic = EmitMemAtomic(psState, psBlock, psPos, sCase.eKind, &sMods, &sDest, asAddress, nullptr,
			                               nullptr, &sData, ZEL_FALSE, nullptr, nullptr);
			EXPECT_EQ(psAtomic->eOpcode, IMEMATOM);
			EXPECT_EQ(psAtomic->u.psMemAtomic->eOperation, sCase.eOperation);
			if (sCase.bDataIsOne) {
				ExpectImm(psAtomic, 3, 1);
			} else {
				ExpectSrc(psAtomic, 3, sData);
			}
			ExpectDest(psAtomic, 0, sDest);
			ExpectSrc(psAtomic, 0, asAddress[0]);
			ExpectSrc(psAtomic, 1, asAddress[1]);
			// Source 2 is the place of the out-of-bounds predicate and holds 0 when none is given.
			// Source 4 is for the compare value. Without bounds there are five sources.
			ExpectImm(psAtomic, 2, 0);
			ExpectUnused(psAtomic, 4);
			EXPECT_EQ(psAtomic->uArgumentCount, 5U);
			EXPECT_EQ(psAtomic->u.psMemAtomic->uWord11, 0U);
			const INST_MEMDEPS *psDeps = GetMemDeps(psState, psAtomic);
			ASSERT_EQ(psDeps->uCount, 1U);
			EXPECT_EQ(psDeps->asBuffers[0].eBufferType, 6U);
			EXPECT_EQ(psDeps->asBuffers[0].uBufferNum, LDST_BUFFER_ANY);
			const MEM_CACHE_DETAILS *psDetails = &psAtomic->u.psMemAtomic->sCacheDetails;
			EXPECT_EQ(psDetails->eLevel, 3U);
			EXPECT_EQ(psDetails->eScope, 2U);
			EXPECT_EQ(psDetails->ePersistence, 1U);
			EXPECT_EQ(psAtomic->sSrcPosition.uSrcLine, 42);
			// Kind 12 turns the returned old value into old - data.
			if (sCase.eKind == 12) {
				// With an old value of 10 and data 3, sDest first receives 10, and this addition
				// of the negated data makes it 7. It reads and overwrites the same register, so it
				// has to come after the atomic.
				INST *psFix = GetNextInst(psAtomic);
				ASSERT_NE(psFix, nullptr);
				EXPECT_EQ(psFix->eOpcode, IUADD32);
				ExpectDest(psFix, 0, sDest);
				ExpectSrc(psFix, 0, sDest);
				ExpectSrc(psFix, 1, sData);
				EXPECT_TRUE(GetSourceModifier(psState, psFix, 1)->bNegate);
				EXPECT_FALSE(GetSourceModifier(psState, psFix, 0)->bNegate);
			} else {
				// Atomics are appended to the block, so a following instruction could only be an
				// extra one from the emitter.
				EXPECT_EQ(GetNextInst(psAtomic), nullptr);
			}
		}
		EXPECT_IR_VALID(psState);
	});
}

TEST_F(MemAtomicTest, UnusedResultsStillGetARegister)
{
	Ok([&] {
		ARG sUnused;
		InitInstArg(psState, ZOR_REGTYPE_UNUSEDDEST, 0, &sUnused);
		// Read before the call, because uNumRegisters is the number the next temporary will get.
		ZEL_UINT32 uNextTemp = psState->uNumRegisters;
		// Kind 12 is used because it adds a subtraction when its result is wanted, so leaving that
		// out can be seen.
		INST *psAtomic = EmitMemAtomic(psState, psBlock, psPos, 12, &sMods, &sUnused, asAddress, nullptr, nullptr,
		                               &sData, ZEL_FALSE, nullptr, nullptr);
		EXPECT_EQ(psAtomic->asDest[0].uType, ZOR_REGTYPE_TEMP);
		EXPECT_EQ(psAtomic->asDest[0].uNumber, uNextTemp);
		// Nobody reads the result, so the subtraction is left out.
		EXPECT_EQ(BlockInsts(psBlock), std::vector<INST *>{psAtomic});
		EXPECT_IR_VALID(psState);
	});
}

TEST_F(MemAtomicTest, CompareExchangeBoundsAndOutOfBoundsPredicate)
{
	Ok([&] {
		ARG sDest = MakeNewTempArg(psState);
		ARG sCompare = MakeNewTempArg(psState);
		ARG sOOB = MakeNewPredicateArg(psState);
		ARG asStart[2];
		MakeNewTempArgPair(psState, asStart);
		ARG sSize = MakeNewTempArg(psState);
		// The bounds arrive as three more sources, the start address pair in 5 and 6 and the size
		// in 7, which raises the count from 5 to 8. The predicate takes the place of the immediate
		// 0 in source 2.
		INST *psAtomic = EmitMemAtomic(psState, psBlock, psPos, 11, &sMods, &sDest, asAddress, &sOOB, &sCompare,
		                               &sData, ZEL_TRUE, asStart, &sSize);
		EXPECT_EQ(psAtomic->u.psMemAtomic->eOperation, 11U);
		ExpectSrc(psAtomic, 2, sOOB);
		ExpectSrc(psAtomic, 4, sCompare);
		ASSERT_EQ(psAtomic->uArgumentCount, 8U);
		EXPECT_EQ(psAtomic->u.psMemAtomic->uWord11, 1U);
		ExpectSrc(psAtomic, 5, asStart[0]);
		ExpectSrc(psAtomic, 6, asStart[1]);
		ExpectSrc(psAtomic, 7, sSize);
		EXPECT_IR_VALID(psState);
	});
	AbortResult sResult = S.RunCapture([&] {
		ARG sDest = MakeNewTempArg(psState);
		// Kind 11 cannot work without a value to compare with, so a null compare argument is
		// refused and source 4 is not simply left unused.
		EmitMemAtomic(psState, psBlock, psPos, 11, &sMods, &sDest, asAddress, nullptr, nullptr, &sData, ZEL_FALSE,
		              nullptr, nullptr);
	});
	EXPECT_EQ(InternalErrorText(sResult), "psCompare != NULL");
}

TEST_F(MemAtomicTest, MultiCoreAtomicsAreLockedAndFenced)
{
	Ok([&] {
		// The flag turns one atomic into a sequence: lock, barrier, atomic, barrier, fence,
		// release. The subtraction of kind 12 comes after the release, as it works on registers
		// alone and does not need the mutex.
		psState->uCompilerFlags |= TV_MULTICORE_ATOMICS;
		ARG sDest = MakeNewTempArg(psState);
		ARG sOOB = MakeNewPredicateArg(psState);
		INST *psAtomic = EmitMemAtomic(psState, psBlock, psPos, 12, &sMods, &sDest, asAddress, &sOOB, nullptr,
		                               &sData, ZEL_FALSE, nullptr, nullptr);
		std::vector<INST *> apsInsts = BlockInsts(psBlock);
		// Stops here on a wrong count, because the lines below index both the block listing and
		// aeOrder up to 6.
		ASSERT_EQ(apsInsts.size(), 7U);
		const IOPCODE aeOrder[] = {ILOCK, IMEMBARRIER, IMEMATOM, IMEMBARRIER, IIDF, IRELEASE, IUADD32};
		for (size_t i = 0; i < apsInsts.size(); i++) {
			EXPECT_EQ(apsInsts[i]->eOpcode, aeOrder[i]) << "instruction " << i;
			EXPECT_EQ(apsInsts[i]->sSrcPosition.uSrcLine, 42) << "instruction " << i;
		}
		// The caller still gets the atomic itself, not the first or last instruction of the
		// sequence.
		EXPECT_EQ(apsInsts[2], psAtomic);
		// Mutex 0 around the whole sequence.
		ExpectImm(apsInsts[0], 0, 0);
		ExpectImm(apsInsts[5], 0, 0);
		EXPECT_EQ(apsInsts[0]->uDestCount, 0U);
		for (INST *psBarrier : {apsInsts[1], apsInsts[3]}) {
			const MEMBARRIER_PARAMS *psParams = psBarrier->u.psMemBarrier;
			EXPECT_EQ(psParams->sCacheDetails.eCacheMode, 2U);
			EXPECT_EQ(psParams->sCacheDetails.ePersistence, 1U);
			const INST_MEMDEPS *psDeps = GetMemDeps(psState, psBarrier);
			ASSERT_EQ(psDeps->uCount, 1U);
			EXPECT_EQ(psDeps->asBuffers[0].eBufferType, 6U);
		}
		// The barriers share their cache settings and buffer type and differ in uWord8, which is 1
		// ahead of the atomic and 0 behind it.
		EXPECT_EQ(apsInsts[1]->u.psMemBarrier->uWord8, 1U);
		EXPECT_EQ(apsInsts[3]->u.psMemBarrier->uWord8, 0U);
		INST *psFence = apsInsts[4];
		// The fence receives the address and the out-of-bounds predicate of the atomic, so both
		// depend on the same condition.
		ExpectSrc(psFence, 0, asAddress[0]);
		ExpectSrc(psFence, 1, asAddress[1]);
		ExpectSrc(psFence, 2, sOOB);
		EXPECT_EQ(psFence->u.psIdf->uWord0, 1U);
		EXPECT_EQ(psFence->u.psIdf->sCacheDetails.eLevel, 5U);
		EXPECT_EQ(psFence->u.psIdf->sCacheDetails.eScope, 5U);
		EXPECT_EQ(psFence->u.psIdf->sCacheDetails.eCacheMode, 1U);
		EXPECT_EQ(GetMemDeps(psState, psFence)->uCount, 1U);
		EXPECT_IR_VALID(psState);
	});
}

TEST_F(MemAtomicTest, AnOpenCLPolicyForAtomicsKeepsItsPersistence)
{
	TALVERN_COMPILE_PARAMS sParams;
	std::memset(&sParams, 0, sizeof(sParams));
	TALVERN_MEMORY_CACHE_POLICY sPolicy = {1, 0, 0, 0, 0, 1};
	sParams.psMemoryCachePolicy = &sPolicy;
	Ok([&] {
		psState->psSAOffsets = &sParams;
		ATOMIC_MODS sNoPersistence = sMods;
		// Persistence 3 has to come back unchanged while TV_OPENCL is off, although the policy is
		// already reachable. With the flag on, the policy replaces the persistence and leaves the
		// cache level at 3.
		sNoPersistence.eCachePersistence = 3;
		ARG sDest = MakeNewTempArg(psState);
		INST *psPlain = EmitMemAtomic(psState, psBlock, psPos, 1, &sNoPersistence, &sDest, asAddress, nullptr,
		                              nullptr, &sData, ZEL_FALSE, nullptr, nullptr);
		EXPECT_EQ(psPlain->u.psMemAtomic->sCacheDetails.ePersistence, 3U);
		psState->uCompilerFlags |= TV_OPENCL;
		INST *psPolicy = EmitMemAtomic(psState, psBlock, psPos, 1, &sNoPersistence, &sDest, asAddress, nullptr,
		                               nullptr, &sData, ZEL_FALSE, nullptr, nullptr);
		EXPECT_EQ(psPolicy->u.psMemAtomic->sCacheDetails.ePersistence, LDST_CACHE_PERSIST_PRIORITY_1);
		EXPECT_EQ(psPolicy->u.psMemAtomic->sCacheDetails.eLevel, 3U);
		// sParams is local to this test, so psState must not keep pointing at it.
		psState->psSAOffsets = nullptr;
	});
}

TEST_F(EmitTest, MutexInstructionsAreAppended)
{
	Ok([&] {
		INST *psFirst = B.Append(psBlock, INOP);
		// The emitter takes no insertion point, so lock and release go to the end of the block in
		// the order of the calls.
		INST *psLock = EmitMutexInst(psState, psBlock, psPos, ZEL_TRUE, 15);
		INST *psRelease = EmitMutexInst(psState, psBlock, nullptr, ZEL_FALSE, 3);
		EXPECT_EQ(BlockInsts(psBlock), (std::vector<INST *>{psFirst, psLock, psRelease}));
		EXPECT_EQ(psLock->eOpcode, ILOCK);
		EXPECT_EQ(psRelease->eOpcode, IRELEASE);
		EXPECT_EQ(psLock->uDestCount, 0U);
		ExpectImm(psLock, 0, 15);
		ExpectImm(psRelease, 0, 3);
		EXPECT_EQ(psLock->sSrcPosition.uSrcLine, 42);
		EXPECT_TRUE(CanUseSrcArg(psState, psLock, 0, &psLock->asArg[0]));
	});
	// Mutex numbers run from 0 to 15: 15 was accepted above and 16 is the first to be refused.
	AbortResult sResult = S.RunCapture([&] { EmitMutexInst(psState, psBlock, psPos, ZEL_TRUE, 16); });
	EXPECT_EQ(InternalErrorText(sResult), "uMutex < DVQ_ZOR_MUTEX_COUNT");
}

/*
 * Constants in sources.
 */

TEST_F(EmitTest, ConstantsGoWhereTheSlotTakesThem)
{
	Ok([&] {
		ARG sDest = MakeNewTempArg(psState);
		ARG sSrc = MakeNewTempArg(psState);

		// An immediate where the slot takes one.
		INST *psMin = EmitInst2Src(psState, psBlock, psPos, nullptr, IFMIN, &sDest, &sSrc, &sSrc);
		// SetSrcToImmediate picks the cheapest form the slot allows, and the cases below go
		// through them in turn: the immediate itself, a hardware constant, a move rewritten as a
		// load, and a separate load into a new register.
		SetSrcToImmediate(psState, psMin, 1, 0x12345678U);
		ExpectImm(psMin, 1, 0x12345678U);

		// A hardware constant holding the value.
		INST *psMove = EmitInst1Src(psState, psBlock, psPos, nullptr, IMOV, &sDest, &sSrc);
		SetSrcToImmediate(psState, psMove, 0, 0xBF800000U);
		EXPECT_EQ(psMove->eOpcode, IMOV);
		EXPECT_EQ(psMove->asArg[0].uType, ZOR_REGTYPE_HWCONST);
		EXPECT_EQ(psMove->asArg[0].uNumber, 58U);

		// A move of a value no constant holds loads it itself.
		SetSrcToImmediate(psState, psMove, 0, 0x12345678U);
		// The move is rewritten in place and keeps its destination, so neither an instruction nor
		// a register is added.
		EXPECT_EQ(psMove->eOpcode, ILIMM);
		ExpectImm(psMove, 0, 0x12345678U);
		ExpectDest(psMove, 0, sDest);

		// Anything else reads it from a new uniform register loaded just before.
		INST *psAdd = EmitInst2Src(psState, psBlock, psPos, nullptr, IUADD16, &sDest, &sSrc, &sSrc);
		// Differs from the 42 of psPos to show that the helper load takes its source position from
		// the instruction it serves.
		psAdd->sSrcPosition.uSrcLine = 7;
		SetSrcToImmediate(psState, psAdd, 1, 0x12345678U);
		INST *psLoad = GetPrevInst(psAdd);
		ASSERT_EQ(psLoad->eOpcode, ILIMM);
		EXPECT_EQ(psLoad->sSrcPosition.uSrcLine, 7);
		ExpectImm(psLoad, 0, 0x12345678U);
		ExpectSrc(psAdd, 1, psLoad->asDest[0]);
		EXPECT_TRUE(IsUniformRegister(&psAdd->asArg[1]));
		EXPECT_TRUE(IsRegisterSlotValid(psState, psAdd->asArg[1].uNumber));

		// A float move with a modifier is not turned into a load.
		INST *psFMove = EmitInst1Src(psState, psBlock, psPos, nullptr, IFMOV, &sDest, &sSrc);
		// The negation still has to be applied to the value, so the move keeps its opcode and
		// modifier and reads the constant from a register that a separate ILIMM fills just before
		// it.
		GetSourceModifier(psState, psFMove, 0)->bNegate = ZEL_TRUE;
		SetSrcToImmediate(psState, psFMove, 0, 0x12345678U);
		EXPECT_EQ(psFMove->eOpcode, IFMOV);
		EXPECT_EQ(GetPrevInst(psFMove)->eOpcode, ILIMM);
		EXPECT_IR_VALID(psState);
	});
}

} // namespace
