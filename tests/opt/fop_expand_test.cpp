// Expansions of the float selects and derivatives: which selects become
// IFOP, the compare and predicate select of the others with the reuse of an
// equal dominating compare, their meaning on the interpreter, and the
// derivative's instruction sequence.
#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "cfg/dominators.h"
#include "base/state_flags.h"
#include "ir/emit.h"
#include "ir/fixed_reg.h"
#include "ir/fop.h"
#include "ir/hw_forms.h"
#include "ir/inst_copy.h"
#include "ir/inst_query.h"
#include "ir/vec_array.h"
#include "model/interp_fixture.h"
#include "opt/fop_expand.h"
#include "support/interp/harness.h"
#include "support/ir_check.h"

namespace {

class FopExpandTest : public InterpTest {
protected:
	void SetUp() override
	{
		InterpTest::SetUp();
		Ok([&] { psState->apsProgram[PROGRAM_MAIN] = AllocFixedRegList(psState); });
	}

	FUNC *MainInst(IOPCODE eOpcode, const std::function<void(INST *)> &fnSetup, INST **ppsInst)
	{
		FUNC *psFunc = OneInst(eOpcode, 1, 1, fnSetup, ppsInst);
		psFunc->eProgram = PROGRAM_MAIN;
		return psFunc;
	}

	ZEL_UINT32 Count(IOPCODE eOpcode)
	{
		ZEL_UINT32 uCount = 0;
		for (const ZOR_LIST_ENTRY *psEntry = psState->asOpcodeInstList[eOpcode].psHead; psEntry != nullptr;
		     psEntry = psEntry->psNext) {
			uCount++;
		}
		return uCount;
	}

	// Runs fnPass over the function's instructions of the select opcodes in
	// one walk.
	void ExpandAll(FUNC *psFunc)
	{
		Ok([&] {
			CalcDominators(psState, &psFunc->sCfg);
			MOVC_EXPANSION sExpansion;
			BeginMovcExpansion(psState, &sExpansion);
			for (IOPCODE eOpcode : {IFMAX, IFMIN, IMOVC, IFCOMPBOOL}) {
				ForAllInstsWithOpcode(
				    psState, eOpcode, [](ZOR_STATE *psS, INST *psInst, void *) { ExpandMovcToPredMovc(psS, psInst); },
				    nullptr);
			}
			EndMovcExpansion(psState, &sExpansion);
		});
	}
};

// A select whose values are neither its sources nor 1 and 0 becomes a
// compare and a predicate select that compute the same, on every test type
// and modifier of the compared sources. The select keeps the NaN it chooses
// where IMOVC gives the canonical one; both are NaN.
TEST_F(FopExpandTest, PlainSelectBecomesCompareAndPredicateSelect)
{
	const std::vector<ZEL_UINT32> &auEdges = HarnessEdgeValues();
	for (ZEL_UINT32 uType = TEST_TYPE_GT; uType < TEST_TYPE_COUNT; uType++) {
		for (ZEL_UINT32 uCode : {0U, 1U, 2U, 7U}) {
			SCOPED_TRACE("test " + std::to_string(uType) + " modifier " + std::to_string(uCode));
			INST *psInst = nullptr;
			FUNC *psFunc = OneInst(IMOVC, 4, 1, [&](INST *psI) {
				SetInstTestType(psState, psI, static_cast<TEST_TYPE>(uType));
				SRC_MOD *psMod = GetSourceModifier(psState, psI, uType % 2);
				psMod->bNegate = uCode & 1;
				psMod->bAbsolute = (uCode >> 1) & 1;
				psMod->bFlr = (uCode >> 2) & 1;
			}, &psInst);
			std::vector<std::vector<ZEL_UINT32>> aauInputs;
			for (ZEL_UINT32 uA : auEdges) {
				for (ZEL_UINT32 uB : auEdges) {
					aauInputs.push_back({uA, uB, uA ^ uB, 0x7F800001U});
				}
			}
			std::vector<OpRun> asBefore;
			for (const auto &auInputs : aauInputs) {
				asBefore.push_back(RunFunc(psFunc, auInputs));
			}
			ExpandAll(psFunc);
			std::vector<INST *> apsInsts = BlockInsts(psFunc->sCfg.psEntry);
			ASSERT_EQ(apsInsts.size(), 2U);
			EXPECT_EQ(apsInsts[0]->eOpcode, IFCOMP);
			EXPECT_EQ(apsInsts[1]->eOpcode, IMOVC_PRED);
			EXPECT_EQ(GetInstTestType(psState, apsInsts[0]), static_cast<TEST_TYPE>(uType));
			for (size_t uRun = 0; uRun < aauInputs.size(); uRun++) {
				if (!asBefore[uRun].sResult.Ok()) {
					continue;
				}
				OpRun sAfter = RunFunc(psFunc, aauInputs[uRun]);
				ASSERT_TRUE(sAfter.sResult.Ok()) << sAfter.sResult.Describe();
				ZEL_UINT32 uWant = asBefore[uRun].Dest();
				ZEL_UINT32 uGot = sAfter.Dest();
				bool bBothNaN = std::isnan(InterpBitsFloat(uWant)) && std::isnan(InterpBitsFloat(uGot));
				ASSERT_TRUE(uGot == uWant || bBothNaN) << ::testing::PrintToString(aauInputs[uRun]);
			}
		}
	}
	EXPECT_EQ(CheckUseDefChains(psState), "");
}

TEST_F(FopExpandTest, FusedFormsBecomeIFOP)
{
	const std::pair<IOPCODE, std::function<void(INST *)>> asCases[] = {
	    {IFMIN, nullptr},
	    {IFMAX, nullptr},
	    {IFCOMPBOOL, [&](INST *psI) { SetInstTestType(psState, psI, TEST_TYPE_LT); }},
	    {IMOVC, [&](INST *psI) {
		     SetInstTestType(psState, psI, TEST_TYPE_LT);
		     SetSrc(psState, psI, 2, ZOR_REGTYPE_IMMEDIATE, ONE);
		     SetSrc(psState, psI, 3, ZOR_REGTYPE_IMMEDIATE, 0);
	     }},
	};
	for (const auto &sCase : asCases) {
		ZEL_UINT32 uInputs = sCase.first == IMOVC ? 4 : 2;
		FUNC *psFunc = OneInst(sCase.first, uInputs, 1, sCase.second);
		ExpandAll(psFunc);
		std::vector<INST *> apsInsts = BlockInsts(psFunc->sCfg.psEntry);
		ASSERT_EQ(apsInsts.size(), 1U) << InterpOpcodeName(sCase.first);
		EXPECT_EQ(apsInsts[0]->eOpcode, IFOP) << InterpOpcodeName(sCase.first);
		EXPECT_EQ(apsInsts[0]->u.psFOP->eOp, FOP_OP_FMOVC);
	}
	INST *psOther = nullptr;
	OneInst(IFADD, 2, 1, nullptr, &psOther);
	EXPECT_EQ(S.Run([&] { ExpandMovcToPredMovc(psState, psOther); }), TV_ERR_INTERNAL);
}

// Selects on the same test share one compare when it dominates them, under
// the same predicate and in SSA form; others get their own.
TEST_F(FopExpandTest, EqualDominatingComparesAreReused)
{
	FUNC *psFunc = nullptr;
	std::vector<ZEL_UINT32> auIn;
	ZEL_UINT32 uGuard = 0;
	CODEBLOCK *apsArms[2] = {nullptr, nullptr};
	Ok([&] {
		psFunc = B.Func(5);
		auIn = B.Params(psFunc, true, 4);
		std::vector<ZEL_UINT32> auOut = B.Params(psFunc, false, 6);
		CODEBLOCK *psEntry = B.Block(psFunc, 0);
		apsArms[0] = B.Block(psFunc, 1);
		apsArms[1] = B.Block(psFunc, 2);
		CODEBLOCK *psJoin = B.Block(psFunc, 3);
		uGuard = GetNextPredicateRegister(psState);
		B.Cond(psEntry, apsArms[0], apsArms[1], uGuard);
		B.Uncond(apsArms[0], psJoin);
		B.Uncond(apsArms[1], psJoin);
		B.Uncond(psJoin, B.Block(psFunc, 4));
		ARG sGuard = Arg(ZOR_REGTYPE_PREDICATE, uGuard);
		ARG sA = Temp(auIn[0]);
		ARG sB = Temp(auIn[1]);
		ARG sZero = Imm(0);
		ARG sSelector = Temp(auIn[3]);
		INST *psGuard = EmitInst2Src(psState, psEntry, nullptr, nullptr, IUCOMP32, &sGuard, &sSelector, &sZero);
		SetInstTestType(psState, psGuard, TEST_TYPE_NEQ);
		// The arms write temporaries of their own: an output written there
		// would be read at the exit without a definition dominating it.
		auto Select = [&](CODEBLOCK *psBlock, ZEL_UINT32 uOut, ZEL_UINT32 uPred) {
			bool bArm = (psBlock == apsArms[0]) || (psBlock == apsArms[1]);
			ARG sDest = Temp(bArm ? GetNextRegister(psState, ZOR_REGTYPE_TEMP, nullptr) : auOut[uOut]);
			ARG sC = Temp(auIn[2]);
			INST *psSel = EmitInst4Src(psState, psBlock, nullptr, nullptr, IMOVC, &sDest, &sA, &sB, &sC, &sA);
			SetInstTestType(psState, psSel, TEST_TYPE_LT);
			if (uPred != ZOR_PREDREG_NONE) {
				SetPredSrc(psState, psSel, uPred, ZEL_FALSE);
			}
		};
		// Two in the entry block share; the arms reuse the entry's; the join
		// reuses the entry's too; a predicated one needs its own.
		Select(psEntry, 0, ZOR_PREDREG_NONE);
		Select(psEntry, 1, ZOR_PREDREG_NONE);
		Select(apsArms[0], 2, ZOR_PREDREG_NONE);
		Select(apsArms[1], 3, ZOR_PREDREG_NONE);
		Select(psJoin, 4, ZOR_PREDREG_NONE);
		Select(psJoin, 5, uGuard);
	});
	ExpandAll(psFunc);
	EXPECT_EQ(Count(IMOVC), 0U);
	EXPECT_EQ(Count(IMOVC_PRED), 6U);
	EXPECT_EQ(Count(IFCOMP), 2U);
	EXPECT_IR_VALID(psState);

	// Two selects in sibling arms: neither compare dominates the other.
	FUNC *psSiblings = nullptr;
	Ok([&] {
		psSiblings = B.Func(4);
		std::vector<ZEL_UINT32> auIn2 = B.Params(psSiblings, true, 2);
		std::vector<ZEL_UINT32> auOut2 = B.Params(psSiblings, false, 2);
		ZEL_UINT32 uPred = GetNextPredicateRegister(psState);
		B.Cond(B.Block(psSiblings, 0), B.Block(psSiblings, 1), B.Block(psSiblings, 2), uPred);
		for (ZEL_UINT32 uArm = 0; uArm < 2; uArm++) {
			B.Uncond(B.Block(psSiblings, 1 + uArm), B.Block(psSiblings, 3));
			ARG sDest = Temp(auOut2[uArm]);
			ARG sX = Temp(auIn2[0]);
			ARG sY = Temp(auIn2[1]);
			INST *psSel =
			    EmitInst4Src(psState, B.Block(psSiblings, 1 + uArm), nullptr, nullptr, IMOVC, &sDest, &sX, &sY, &sY, &sY);
			SetInstTestType(psState, psSel, TEST_TYPE_GT);
		}
	});
	ExpandAll(psSiblings);
	EXPECT_EQ(Count(IFCOMP), 4U);
}

TEST_F(FopExpandTest, NoReuseOutsideSSAForm)
{
	FUNC *psFunc = nullptr;
	Ok([&] {
		psState->uFlags2 &= ~ZOR_FLAGS2_SSA_FORM;
		psFunc = B.Func();
		std::vector<ZEL_UINT32> auIn = B.Params(psFunc, true, 3);
		std::vector<ZEL_UINT32> auOut = B.Params(psFunc, false, 2);
		for (ZEL_UINT32 uOut = 0; uOut < 2; uOut++) {
			ARG sDest = Temp(auOut[uOut]);
			ARG asSrcs[] = {Temp(auIn[0]), Temp(auIn[1]), Temp(auIn[2])};
			INST *psSel = EmitInst4Src(psState, psFunc->sCfg.psEntry, nullptr, nullptr, IMOVC, &sDest, &asSrcs[0],
			                           &asSrcs[1], &asSrcs[2], &asSrcs[0]);
			SetInstTestType(psState, psSel, TEST_TYPE_EQ);
		}
	});
	ExpandAll(psFunc);
	EXPECT_EQ(Count(IFCOMP), 2U);

	// In SSA form, but comparing an array element, which may be stored to
	// between the two.
	FUNC *psArrays = nullptr;
	Ok([&] {
		psState->uFlags2 |= ZOR_FLAGS2_SSA_FORM;
		ZEL_UINT32 uArray = AddVecArrayReg(psState, ARRAY_TYPE_NORMAL, 0, ZOR_REGTYPE_TEMP, 2);
		psArrays = B.Func();
		std::vector<ZEL_UINT32> auIn = B.Params(psArrays, true, 2);
		std::vector<ZEL_UINT32> auOut = B.Params(psArrays, false, 2);
		ARG sElem;
		InitArrayArg(psState, uArray, 1, &sElem);
		for (ZEL_UINT32 uOut = 0; uOut < 2; uOut++) {
			ARG sDest = Temp(auOut[uOut]);
			ARG asSrcs[] = {Temp(auIn[0]), Temp(auIn[1])};
			INST *psSel = EmitInst4Src(psState, psArrays->sCfg.psEntry, nullptr, nullptr, IMOVC, &sDest, &sElem,
			                           &asSrcs[0], &asSrcs[1], &asSrcs[0]);
			SetInstTestType(psState, psSel, TEST_TYPE_EQ);
		}
	});
	ExpandAll(psArrays);
	EXPECT_EQ(Count(IFCOMP), 4U);
}

TEST_F(FopExpandTest, ModifiedValuesAreCopiedThroughMoves)
{
	// A derivative of a negated value reads a plain copy.
	INST *psInst = nullptr;
	FUNC *psFunc = MainInst(IFDSX, [&](INST *psI) { SetNegateModifier(psState, psI, 0, ZEL_TRUE); }, &psInst);
	ARG sDest = psInst->asDest[0];
	Ok([&] { ExpandQuadDerivative(psState, psInst); });
	std::vector<INST *> apsInsts = BlockInsts(psFunc->sCfg.psEntry);
	const IOPCODE aeExpected[] = {IFMOV, IFDSX_FINE, IFDSY_ALT, IAND, IUCOMP32, IMOVC_PRED};
	ASSERT_EQ(apsInsts.size(), std::size(aeExpected));
	for (size_t uInst = 0; uInst < apsInsts.size(); uInst++) {
		EXPECT_EQ(apsInsts[uInst]->eOpcode, aeExpected[uInst]) << uInst;
	}
	EXPECT_TRUE(GetNegateModifier(psState, apsInsts[0], 0));
	EXPECT_TRUE(EqualArgs(&apsInsts[1]->asArg[0], &apsInsts[0]->asDest[0]));
	EXPECT_TRUE(EqualArgs(&apsInsts[2]->asArg[0], &apsInsts[1]->asDest[0]));
	EXPECT_EQ(apsInsts[3]->asArg[1].uNumber, 2U);
	EXPECT_EQ(GetInstTestType(psState, apsInsts[4]), TEST_TYPE_EQ);
	EXPECT_TRUE(IsZeroImmediateSrc(psState, &apsInsts[4]->asArg[1]));
	// The select takes the fine value in the first row, the neighbour's in
	// the second.
	INST *psSelect = apsInsts[5];
	EXPECT_TRUE(EqualArgs(&psSelect->asArg[0], &apsInsts[4]->asDest[0]));
	EXPECT_TRUE(EqualArgs(&psSelect->asArg[1], &apsInsts[1]->asDest[0]));
	EXPECT_TRUE(EqualArgs(&psSelect->asArg[2], &apsInsts[2]->asDest[0]));
	EXPECT_TRUE(EqualArgs(&psSelect->asDest[0], &sDest));

	// IFDSY works across columns and needs no copy.
	FUNC *psY = MainInst(IFDSY, nullptr, &psInst);
	Ok([&] { ExpandQuadDerivative(psState, psInst); });
	apsInsts = BlockInsts(psY->sCfg.psEntry);
	ASSERT_EQ(apsInsts.size(), 5U);
	EXPECT_EQ(apsInsts[0]->eOpcode, IFDSY_FINE);
	EXPECT_EQ(apsInsts[1]->eOpcode, IFDSX_ALT);
	EXPECT_EQ(apsInsts[2]->asArg[1].uNumber, 1U);
	EXPECT_EQ(CheckUseDefChains(psState), "");

	INST *psOther = nullptr;
	OneInst(IFDSX_FINE, 1, 1, nullptr, &psOther);
	EXPECT_EQ(S.Run([&] { ExpandQuadDerivative(psState, psOther); }), TV_ERR_INTERNAL);
}

} // namespace
