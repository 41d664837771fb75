// Use/def queries: definitions, single uses, the set-uses walk and replacing
// every use of a register.
#include <cstring>
#include <set>
#include <vector>

#include "base/pool_alloc.h"
#include "ir/dwarf_hooks.h"
#include "ir/fixed_reg.h"
#include "ir/inst_copy.h"
#include "ir/usedef_query.h"
#include "support/ir_block_fixture.h"

namespace {

// Builds small pieces of control flow by hand and queries the chains that result. The helpers
// return new register numbers and instructions so that the tests can look up chains and compare
// pointers; passing a null block to Def or UseIn leaves the instruction outside any block.
class UseDefQueryTest : public IrBlockTest {
protected:
	// IMOV of an immediate into a new temporary, appended to psBlock (or in no block).
	INST *Def(CODEBLOCK *psBlock, ZEL_UINT32 *puTemp)
	{
		INST *psInst = B.Inst(IMOV);
		*puTemp = Temp();
		SetDest(psState, psInst, 0, ZOR_REGTYPE_TEMP, *puTemp);
		SetSrc(psState, psInst, 0, ZOR_REGTYPE_IMMEDIATE, 1);
		if (psBlock != nullptr) {
			AppendInst(psState, psBlock, psInst);
		}
		return psInst;
	}

	// The source count follows the list and not the opcode, which lets a test build an IFADD with
	// 33 sources. No destination is set.
	INST *UseIn(CODEBLOCK *psBlock, IOPCODE eOpcode, std::vector<ZEL_UINT32> auTemps)
	{
		INST *psInst = B.Inst(eOpcode);
		SetArgumentCount(psState, psInst, static_cast<ZEL_UINT32>(auTemps.size()));
		for (size_t i = 0; i < auTemps.size(); i++) {
			SetSrc(psState, psInst, static_cast<ZEL_UINT32>(i), ZOR_REGTYPE_TEMP, auTemps[i]);
		}
		if (psBlock != nullptr) {
			AppendInst(psState, psBlock, psInst);
		}
		return psInst;
	}

	// Fills a function's input or output list with new temporaries, allocating the four parallel
	// arrays with one entry per parameter. The returned numbers are in parameter order.
	std::vector<ZEL_UINT32> Params(FUNC *psFunc, ZEL_BOOL bInputs, ZEL_UINT32 uCount)
	{
		FUNC_PARAMS *psParams = bInputs ? &psFunc->sIn : &psFunc->sOut;
		psParams->uCount = uCount;
		psParams->asArray = ZorAllocArray<ARG>(psState, uCount);
		psParams->asArrayUseDef = ZorAllocArray<USEDEF>(psState, uCount);
		psParams->auChanMask = ZorAllocArray<ZEL_UINT32>(psState, uCount);
		psParams->apsDbgData = ZorAllocArray<SRC_DEF_SET_ENTRY *>(psState, uCount);
		std::vector<ZEL_UINT32> auTemps;
		for (ZEL_UINT32 i = 0; i < uCount; i++) {
			ZEL_UINT32 uTemp = Temp();
			auTemps.push_back(uTemp);
			InitInstArg(psState, ZOR_REGTYPE_TEMP, uTemp, &psParams->asArray[i]);
			psParams->auChanMask[i] = 15;
			psParams->apsDbgData[i] = nullptr;
			USEDEF *psRecord = &psParams->asArrayUseDef[i];
			// The record is cleared and initialised before it joins the chain; doing either
			// afterwards would wipe its links.
			std::memset(psRecord, 0, sizeof(*psRecord));
			UseDefInitRecord(psRecord, psFunc, bInputs ? DEF_TYPE_FUNCINPUT : USE_TYPE_FUNCOUTPUT, i);
			UseDefAddUseForReg(psState, ZOR_REGTYPE_TEMP, uTemp, psRecord);
		}
		return auTemps;
	}

	// Binds a fixed output register of the given program to a temporary. The program's list is
	// allocated on first need, so a test can ask for several outputs. Tests that go on using the
	// state drop the use again with UseDefDropFixedRegUse.
	FIXED_REG *FixedOutput(ZEL_UINT32 eProgram, ZEL_UINT32 uTemp)
	{
		if (psState->apsProgram[eProgram] == nullptr) {
			psState->apsProgram[eProgram] = AllocFixedRegList(psState);
		}
		FIXED_REG *psFixedReg = CreateFixedReg(psState, eProgram, FIXED_REG_LOCATION_OUTPUT, ZOR_REGTYPE_HWTEMP, 0, 1);
		// The virtual register's type and number are filled in before the use at index 0 is
		// recorded, because they say which register is being used.
		psFixedReg->uVRegType = ZOR_REGTYPE_TEMP;
		psFixedReg->auVRegNum[0] = uTemp;
		UseDefSetFixedRegUse(psState, psFixedReg, 0);
		return psFixedReg;
	}
};

TEST_F(UseDefQueryTest, SingleUseAndUseMasks)
{
	Chains(true);
	Ok([&] {
		FUNC *psFunc = B.Func(1);
		CODEBLOCK *psBlock = B.Block(psFunc, 0);
		ZEL_UINT32 uT;
		INST *psDef = Def(psBlock, &uT);
		INST *psUse = UseIn(psBlock, IFADD, {uT, uT});
		void *pvContainer;
		USEDEF_TYPE eType;
		ZEL_UINT32 uLocation;
		// Two sources of one instruction are two uses.
		EXPECT_FALSE(UseDefGetSingleUse(Chain(ZOR_REGTYPE_TEMP, uT), &pvContainer, &eType, &uLocation));
		// The masks start at 99 to show that both are written. Sources 0 and 1 give 1 | 2 = 3, and
		// the old-destination mask becomes 0.
		ZEL_UINT32 uSrcMask = 99, uOldMask = 99;
		EXPECT_EQ(UseDefGetSoleUseInstMasks(psState, ZOR_REGTYPE_TEMP, uT, &uSrcMask, &uOldMask), psUse);
		EXPECT_EQ(uSrcMask, 3U);
		EXPECT_EQ(uOldMask, 0U);
		EXPECT_EQ(UseDefGetSrcMaskInInst(psState, psUse, &psDef->asDest[0]), 3U);
		EXPECT_EQ(UseDefGetSrcMaskInInst(psState, psDef, &psDef->asDest[0]), ZOR_UNDEF);
		// This query wants a single use, not merely a single instruction, so it gives null where
		// the mask query above found psUse.
		EXPECT_EQ(UseDefGetSoleUseInst(psState, &psDef->asDest[0], nullptr), nullptr);

		// One use left: it is found, with its index.
		SetSrc(psState, psUse, 0, ZOR_REGTYPE_IMMEDIATE, 0);
		ASSERT_TRUE(UseDefGetSingleUse(Chain(ZOR_REGTYPE_TEMP, uT), &pvContainer, &eType, &uLocation));
		EXPECT_EQ(pvContainer, psUse);
		EXPECT_EQ(eType, USE_TYPE_SRC);
		EXPECT_EQ(uLocation, 1U);
		ZEL_UINT32 uSrcIdx = 9;
		EXPECT_EQ(UseDefGetSoleUseInst(psState, &psDef->asDest[0], &uSrcIdx), psUse);
		EXPECT_EQ(uSrcIdx, 1U);
		EXPECT_EQ(UseDefGetSoleUseSrcIdx(psState, psUse, &psDef->asDest[0]), 1U);
		EXPECT_EQ(UseDefGetSoleUseSrcIdx(psState, psDef, &psDef->asDest[0]), ZOR_UNDEF);
		EXPECT_TRUE(UseDefIsSoleUseAtSrc(psState, psUse, 1, &psDef->asDest[0]));
		EXPECT_FALSE(UseDefIsSoleUseAtSrc(psState, psUse, 0, &psDef->asDest[0]));
		ZEL_UINT32 uDestIdx = 9;
		EXPECT_EQ(UseDefGetSoleDefOfSrc(psState, psUse, 1, &uDestIdx), psDef);
		EXPECT_EQ(uDestIdx, 0U);
		// Source 0 now holds an immediate, which has no defining instruction.
		EXPECT_EQ(UseDefGetSoleDefOfSrc(psState, psUse, 0, nullptr), nullptr);
		EXPECT_EQ(UseDefGetDefInstOfSrc(psState, psUse, 1, &uDestIdx), psDef);

		// Predicates: the definer must be at least as unconditional as the user.
		SetPredSrc(psState, psDef, Pred(), ZEL_FALSE);
		// psDef now writes under a predicate while psUse reads unconditionally, so psUse may see a
		// value psDef did not write, and the definition is not reported.
		EXPECT_EQ(UseDefGetSoleDefOfSrcSamePred(psState, psUse, 1, nullptr), nullptr);
		EXPECT_EQ(UseDefGetArgDefInst(psState, psUse, &psUse->asArg[1], nullptr), nullptr);
		// Under the same predicate, psUse runs exactly when psDef has written, so the queries find
		// the definition again.
		CopyPredicate(psState, psUse, psDef);
		EXPECT_EQ(UseDefGetSoleDefOfSrcSamePred(psState, psUse, 1, nullptr), psDef);
		EXPECT_EQ(UseDefGetSoleUseInstSamePred(psState, psDef, &psDef->asDest[0], nullptr), psUse);
		EXPECT_EQ(UseDefGetArgDefInst(psState, psUse, &psUse->asArg[1], nullptr), psDef);

		// A use at source 32 does not fit the mask.
		INST *psWide = UseIn(psBlock, IFADD, std::vector<ZEL_UINT32>(33, uT));
		// Clearing sources 0 to 31 leaves psWide with one use, at index 32. Once psUse has lost
		// its last use too, psWide is the sole user, yet a 32-bit mask ends at bit 31 and the
		// query gives null.
		for (ZEL_UINT32 i = 0; i < 32; i++) {
			SetSrc(psState, psWide, i, ZOR_REGTYPE_IMMEDIATE, 0);
		}
		SetSrc(psState, psUse, 1, ZOR_REGTYPE_IMMEDIATE, 0);
		EXPECT_EQ(UseDefGetSoleUseInstMasks(psState, ZOR_REGTYPE_TEMP, uT, &uSrcMask, &uOldMask), nullptr);
		// Cutting the count to 32 removes source 32 and with it the last use of the temporary.
		SetArgumentCount(psState, psWide, 32);
		// No uses at all: empty, and both masks 0.
		EXPECT_EQ(UseDefGetSoleUseInstMasks(psState, ZOR_REGTYPE_TEMP, uT, &uSrcMask, &uOldMask), nullptr);
		EXPECT_EQ(uSrcMask | uOldMask, 0U);
		EXPECT_EQ(GetArgRegUsedChanMask(psState, &psDef->asDest[0]), 0U);
	});
}

TEST_F(UseDefQueryTest, OneOtherDefinitionIsToleratedOutsideSSA)
{
	Chains(false);
	Ok([&] {
		ZEL_UINT32 uT;
		INST *psDef = Def(nullptr, &uT);
		INST *psUse = UseIn(nullptr, IMOV, {uT});
		void *pvContainer;
		USEDEF_TYPE eType;
		ZEL_UINT32 uLocation;
		// Outside SSA form no definition is the chain's psDef: one is passed over.
		EXPECT_EQ(Chain(ZOR_REGTYPE_TEMP, uT)->psDef, nullptr);
		EXPECT_TRUE(GetSoleUseOfRegister(Chain(ZOR_REGTYPE_TEMP, uT), &pvContainer, &eType, &uLocation));
		EXPECT_EQ(pvContainer, psUse);
		EXPECT_EQ(UseDefGetUniqueInstDef(Chain(ZOR_REGTYPE_TEMP, uT)), &psDef->asDestUseDef[0]);
		// A second definition ends the tolerance: the chain now has one use but two definitions,
		// so neither a sole use nor a unique definition is reported.
		INST *psDef2 = B.Inst(IMOV);
		SetDest(psState, psDef2, 0, ZOR_REGTYPE_TEMP, uT);
		EXPECT_FALSE(GetSoleUseOfRegister(Chain(ZOR_REGTYPE_TEMP, uT), &pvContainer, &eType, &uLocation));
		EXPECT_EQ(UseDefGetUniqueInstDef(Chain(ZOR_REGTYPE_TEMP, uT)), nullptr);
		// A null chain is accepted and answered with false.
		EXPECT_FALSE(GetSoleUseOfRegister(nullptr, &pvContainer, &eType, &uLocation));
	});
}

TEST_F(UseDefQueryTest, PredicateUsesByBlocksAndByOneInstruction)
{
	Chains(true);
	Ok([&] {
		FUNC *psFunc = B.Func(3);
		CODEBLOCK *psEntry = B.Block(psFunc, 0);
		ZEL_UINT32 uP = Pred();
		INST *psTest = B.Inst(IUCOMP32);
		SetDest(psState, psTest, 0, ZOR_REGTYPE_PREDICATE, uP);
		AppendInst(psState, psEntry, psTest);
		B.Cond(psEntry, B.Block(psFunc, 1), B.Block(psFunc, 2), uP);
		B.Uncond(B.Block(psFunc, 1), B.Block(psFunc, 2));
		// The branch at the end of psEntry is the one use of the predicate, so the block query
		// finds it and the instruction query does not. The answers swap once the predicate guards
		// an instruction instead.
		EXPECT_EQ(UseDefGetSoleCondUseBlock(psState, &psTest->asDest[0]), psEntry);
		EXPECT_EQ(UseDefGetSoleInstUsingPred(psState, &psTest->asDest[0]), nullptr);
		ARG *psCondArg = UseDefGetArg(psState, &psEntry->u.sCond.sPredSrcUse);
		EXPECT_EQ(psCondArg, &psEntry->u.sCond.sPredSrc);
		EXPECT_EQ(UseDefGetOwnerBlock(&psEntry->u.sCond.sPredSrcUse), psEntry);
		EXPECT_EQ(UseDefGetOwnerFunc(&psEntry->u.sCond.sPredSrcUse), psFunc);
		// A use held by a block leads to that block and its function, but to no instruction.
		EXPECT_EQ(UseDefGetInst(&psEntry->u.sCond.sPredSrcUse), nullptr);

		// The predicate now only guards one instruction, as predicate and old destination.
		SetCondBlockPredicate(psState, psEntry, Pred());
		INST *psGuarded = B.Inst(IMOVPRED);
		SetDest(psState, psGuarded, 0, ZOR_REGTYPE_PREDICATE, Pred());
		// The predicate is now used twice by psGuarded, as old destination and as guard. Both
		// belong to one instruction, so it still counts as the sole user.
		SetPartialDestReg(psState, psGuarded, 0, ZOR_REGTYPE_PREDICATE, uP);
		SetPredSrc(psState, psGuarded, uP, ZEL_TRUE);
		AppendInst(psState, psEntry, psGuarded);
		EXPECT_EQ(UseDefGetSoleInstUsingPred(psState, &psTest->asDest[0]), psGuarded);
		EXPECT_EQ(UseDefGetSoleCondUseBlock(psState, &psTest->asDest[0]), nullptr);
		EXPECT_EQ(UseDefGetArg(psState, &psGuarded->sPredSrcUseDef), &psGuarded->sPredSrc);
		EXPECT_EQ(UseDefGetArg(psState, psGuarded->apsOldDestUseDef[0]), psGuarded->apsOldDest[0]);
		INST *psOther = B.Inst(IMOVPRED);
		// A second guarded instruction is enough to make the answer null, even though it was not
		// put in any block.
		SetPredSrc(psState, psOther, uP, ZEL_FALSE);
		EXPECT_EQ(UseDefGetSoleInstUsingPred(psState, &psTest->asDest[0]), nullptr);
		ClearPredicate(psState, psOther);
		SetPartialDest(psState, psGuarded, 0, nullptr);
		ClearPredicate(psState, psGuarded);
	});
}

TEST_F(UseDefQueryTest, ProgramsOfReferencesAndSecondaryDefinitions)
{
	Chains(true);
	Ok([&] {
		FUNC *psSecondary = B.Func(1, "SECONDARY UPDATE");
		psSecondary->eProgram = PROGRAM_SECONDARY;
		psState->psConstCalcProg = psSecondary;
		FUNC *psMain = B.Func(1);
		psMain->eProgram = PROGRAM_MAIN;
		ZEL_UINT32 uT, uU;
		// uT is defined in the secondary program and read in the main one, while uU stays in the
		// main program, where a fixed output uses it.
		INST *psSecDef = Def(B.Block(psSecondary, 0), &uT);
		INST *psMainDef = Def(B.Block(psMain, 0), &uU);
		UseIn(B.Block(psMain, 0), IMOV, {uT});
		FIXED_REG *psOut = FixedOutput(PROGRAM_MAIN, uU);

		EXPECT_EQ(UseDefGetRefProgram(&psSecDef->asDestUseDef[0]), static_cast<ZEL_UINT32>(PROGRAM_SECONDARY));
		EXPECT_EQ(UseDefGetRefProgram(&psOut->asVRegUseDef[0]), static_cast<ZEL_UINT32>(PROGRAM_MAIN));
		// With no block there is no function to take a program from, so the reference counts as
		// unassigned.
		INST *psLoose = B.Inst(IMOV);
		SetSrc(psState, psLoose, 0, ZOR_REGTYPE_TEMP, uU);
		EXPECT_EQ(UseDefGetRefProgram(&psLoose->asArgUseDef[0]), static_cast<ZEL_UINT32>(PROGRAM_UNASSIGNED));
		EXPECT_TRUE(UseDefIsUsedInProgram(Chain(ZOR_REGTYPE_TEMP, uT), PROGRAM_MAIN));
		// The definition counts here: uT is not read in the secondary program, just written there.
		EXPECT_TRUE(UseDefIsUsedInProgram(Chain(ZOR_REGTYPE_TEMP, uT), PROGRAM_SECONDARY));
		EXPECT_FALSE(UseDefIsUsedInProgram(Chain(ZOR_REGTYPE_TEMP, uU), PROGRAM_SECONDARY));

		EXPECT_TRUE(IsConstCalcDef(psState, Chain(ZOR_REGTYPE_TEMP, uT)));
		// uU is defined in the main program, so it does not qualify until its defining instruction
		// carries the candidate flag. A register without a definition, checked last, does not
		// qualify either.
		EXPECT_FALSE(IsConstCalcDef(psState, Chain(ZOR_REGTYPE_TEMP, uU)));
		SetInstFlag(psMainDef, INST_CONSTCALC_CANDIDATE, ZEL_TRUE);
		EXPECT_TRUE(IsConstCalcDef(psState, Chain(ZOR_REGTYPE_TEMP, uU)));
		EXPECT_FALSE(IsConstCalcDef(psState, Chain(ZOR_REGTYPE_TEMP, Temp())));
		UseDefDropFixedRegUse(psState, psOut, 0);
		psState->psConstCalcProg = nullptr;
	});
}

TEST_F(UseDefQueryTest, ReplaceAllUsesKeepsTheDefinitionAndRepointsEveryUse)
{
	Chains(true);
	Ok([&] {
		FUNC *psFunc = B.Func(3);
		CODEBLOCK *psEntry = B.Block(psFunc, 0);
		B.Cond(psEntry, B.Block(psFunc, 1), B.Block(psFunc, 2), Pred());
		B.Uncond(B.Block(psFunc, 1), B.Block(psFunc, 2));
		ZEL_UINT32 uT, uNew;
		INST *psDef = Def(psEntry, &uT);
		INST *psNewDef = Def(psEntry, &uNew);
		INST *psUse1 = UseIn(psEntry, IMOV, {uT});
		// Together with the old destination and the function output added below, uT ends up with
		// five uses in two blocks and the function's own list.
		INST *psUse2 = UseIn(B.Block(psFunc, 1), IFADD, {uT, uT});
		psUse1->sSrcPosition.uSrcLine = ZOR_SRCLINE_INTERNAL;
		psUse2->sSrcPosition.uSrcLine = 7;
		SetPartialDestReg(psState, psUse1, 0, ZOR_REGTYPE_TEMP, uT);
		std::vector<ZEL_UINT32> auOut = Params(psFunc, ZEL_FALSE, 1);
		// Params gave the output a temporary of its own; pointing it at uT adds a function output
		// to the uses that must be replaced.
		UseDefReplaceUse(psState, &psFunc->sOut.asArrayUseDef[0], &psDef->asDest[0]);
		EXPECT_EQ(psFunc->sOut.asArray[0].uNumber, uT);

		ZOR_SRC_POSITION sPos = {};
		sPos.uSrcLine = 3;
		UseDefReplaceAllUsesEx(psState, &psDef->asDest[0], &psNewDef->asDest[0], &sPos, nullptr);
		// The old chain keeps just its definition. The new one holds its own definition and the
		// five moved uses: psUse1's old destination and source, psUse2's two sources, and the
		// function output.
		EXPECT_EQ(DescribeChain(psState, ZOR_REGTYPE_TEMP, uT), "dest:0");
		EXPECT_EQ(DescribeChain(psState, ZOR_REGTYPE_TEMP, uNew), "dest:0 olddest:0 src:0 src:0 src:1 funcout:0");
		EXPECT_EQ(psUse1->asArg[0].uNumber, uNew);
		EXPECT_EQ(psUse1->apsOldDest[0]->uNumber, uNew);
		EXPECT_EQ(psFunc->sOut.asArray[0].uNumber, uNew);
		// Only a use with an internal position takes the given one.
		EXPECT_EQ(psUse1->sSrcPosition.uSrcLine, 3);
		EXPECT_EQ(psUse2->sSrcPosition.uSrcLine, 7);

		// An undefined position changes nothing.
		ZEL_UINT32 uThird;
		INST *psThird = Def(psEntry, &uThird);
		// The position is made internal again because this is the state in which a given position
		// would be taken over.
		psUse2->sSrcPosition.uSrcLine = ZOR_SRCLINE_INTERNAL;
		UseDefReplaceAllUses(psState, &psNewDef->asDest[0], &psThird->asDest[0]);
		EXPECT_EQ(psUse2->sSrcPosition.uSrcLine, ZOR_SRCLINE_INTERNAL);
		EXPECT_EQ(psUse2->asArg[1].uNumber, uThird);
		EXPECT_EQ(CheckUseDefChains(psState), "");
		(void)auOut;
	});
	// The replacement for a temporary must itself be a temporary here, so passing an immediate
	// aborts.
	EXPECT_EQ(Abort([&] {
		ARG sImm = Arg(ZOR_REGTYPE_IMMEDIATE, 1), sTemp = Arg(ZOR_REGTYPE_TEMP, Temp());
		UseDefReplaceAllUses(psState, &sTemp, &sImm);
	}),
	          "psTo->uType == ZOR_REGTYPE_TEMP");
}

TEST_F(UseDefQueryTest, ReplacingAFixedRegisterUseRebindsTheFixedRegister)
{
	Chains(true);
	Ok([&] {
		ZEL_UINT32 uT, uU;
		Def(nullptr, &uT);
		INST *psNew = Def(nullptr, &uU);
		FIXED_REG *psOut = FixedOutput(PROGRAM_MAIN, uT);
		// Replacing this use has to change both the register number kept in the fixed register and
		// the chain its record belongs to; the two checks below cover one each.
		UseDefReplaceUse(psState, &psOut->asVRegUseDef[0], &psNew->asDest[0]);
		EXPECT_EQ(psOut->auVRegNum[0], uU);
		EXPECT_EQ(psOut->asVRegUseDef[0].psUseDefChain, Chain(ZOR_REGTYPE_TEMP, uU));
		UseDefDropFixedRegUse(psState, psOut, 0);
	});
	// The fixed register was bound to a temporary, and its type is not changed to suit the
	// replacement, so a predicate aborts.
	EXPECT_EQ(Abort([&] {
		FIXED_REG *psOut = FixedOutput(PROGRAM_MAIN, Temp());
		ARG sPred = Arg(ZOR_REGTYPE_PREDICATE, Pred());
		UseDefReplaceUse(psState, &psOut->asVRegUseDef[0], &sPred);
	}),
	          "psReplacement->uType == psFixedReg->uVRegType");
}

TEST_F(UseDefQueryTest, WhetherARegisterMayBeReplaced)
{
	Chains(true);
	Ok([&] {
		ZEL_UINT32 uP = Pred();
		ARG sP = Arg(ZOR_REGTYPE_PREDICATE, uP), sImm = Arg(ZOR_REGTYPE_IMMEDIATE, 1);
		ARG sP2 = Arg(ZOR_REGTYPE_PREDICATE, Pred());
		// An ordinary source can hold an immediate, so this reader does not stand in the way of
		// replacing the predicate by one.
		INST *psReader = B.Inst(IMOVPRED);
		SetSrc(psState, psReader, 0, ZOR_REGTYPE_PREDICATE, uP);
		EXPECT_TRUE(UseDefCanReplaceReg(psState, &sP, &sImm));
		INST *psGuarded = B.Inst(IMOV);
		// A guard has to be a predicate register. Once uP guards an instruction an immediate is
		// refused, while another predicate is still accepted.
		SetPredSrc(psState, psGuarded, uP, ZEL_FALSE);
		EXPECT_FALSE(UseDefCanReplaceReg(psState, &sP, &sImm));
		EXPECT_TRUE(UseDefCanReplaceReg(psState, &sP, &sP2));

		ZEL_UINT32 uT;
		INST *psDef = Def(nullptr, &uT);
		ARG sArray = Arg(ZOR_REGTYPE_IMMEDIATE, 0);
		// The operand is built as an immediate and then retyped, giving a register array that must
		// be refused both as the replacement and as the register replaced.
		sArray.uType = ZOR_REGTYPE_REGARRAY;
		EXPECT_TRUE(UseDefCanReplaceReg(psState, &psDef->asDest[0], &sImm));
		EXPECT_FALSE(UseDefCanReplaceReg(psState, &psDef->asDest[0], &sArray));
		EXPECT_FALSE(UseDefCanReplaceReg(psState, &sArray, &psDef->asDest[0]));
		// The program of the fixed output matters: one in the secondary program still permits an
		// immediate, and one in the main program forbids it.
		FIXED_REG *psSecOut = FixedOutput(PROGRAM_SECONDARY, uT);
		EXPECT_TRUE(UseDefCanReplaceReg(psState, &psDef->asDest[0], &sImm));
		FIXED_REG *psMainOut = FixedOutput(PROGRAM_MAIN, uT);
		EXPECT_FALSE(UseDefCanReplaceReg(psState, &psDef->asDest[0], &sImm));
		// Temporary by temporary, without register groups: always.
		EXPECT_TRUE(UseDefCanReplaceReg(psState, &psDef->asDest[0], &psDef->asDest[0]));
		UseDefDropFixedRegUse(psState, psSecOut, 0);
		UseDefDropFixedRegUse(psState, psMainOut, 0);
		FUNC *psFunc = B.Func(1);
		std::vector<ZEL_UINT32> auOut = Params(psFunc, ZEL_FALSE, 1);
		ARG sOutArg = Arg(ZOR_REGTYPE_TEMP, auOut[0]);
		// A function output forbids an immediate in the same way as the main program's fixed
		// output.
		EXPECT_FALSE(UseDefCanReplaceReg(psState, &sOutArg, &sImm));
		ClearPredicate(psState, psGuarded);
	});
	// Asking to replace a predicate by a temporary aborts instead of answering false.
	EXPECT_EQ(Abort([&] {
		ARG sP = Arg(ZOR_REGTYPE_PREDICATE, Pred()), sT = Arg(ZOR_REGTYPE_TEMP, Temp());
		UseDefCanReplaceReg(psState, &sP, &sT);
	}),
	          "psTo->uType == ZOR_REGTYPE_PREDICATE || psTo->uType == ZOR_REGTYPE_IMMEDIATE");
}

TEST_F(UseDefQueryTest, SetUsesWalkVisitsEachContainerOnceWithEveryChainsRecords)
{
	Chains(true);
	Ok([&] {
		FUNC *psFunc = B.Func(1);
		CODEBLOCK *psBlock = B.Block(psFunc, 0);
		ZEL_UINT32 uA, uB;
		INST *psDefA = Def(psBlock, &uA);
		INST *psDefB = Def(psBlock, &uB);
		INST *psOnlyA = UseIn(psBlock, IMOV, {uA});
		INST *psBoth = UseIn(psBlock, IFMAD, {uB, uA, uB});
		INST *psOnlyB = UseIn(psBlock, IMOV, {uB});
		// The empty third slot is deliberate: the walk must accept a null chain and report no
		// records for it.
		USEDEF_CHAIN *apsChains[3] = {Chain(ZOR_REGTYPE_TEMP, uA), Chain(ZOR_REGTYPE_TEMP, uB), nullptr};
		USEDEF_SET_USES_ITERATOR *psIter = UseDefSetUsesIterator_Create(psState, 3, apsChains);
		std::vector<void *> apvContainers;
		std::vector<std::vector<ZEL_UINT32>> aauLocations;
		for (; psIter->pvCurrentContainer != nullptr; UseDefSetUsesIterator_Next(psIter)) {
			EXPECT_EQ(UseDefSetUsesIterator_CurrentContainerType(psIter), USEDEF_CONTAINER_TYPE_INST);
			apvContainers.push_back(psIter->pvCurrentContainer);
			std::vector<ZEL_UINT32> auLocations;
			// Walk every record of the container, chain by chain.
			for (ZEL_UINT32 uChain = 0; uChain < 3; uChain++) {
				// GetUse does not move on by itself. Without the AdvanceChain call the same record
				// would come back and the loop would not end.
				while (USEDEF *psRecord = UseDefSetUsesIterator_GetUse(psIter, uChain)) {
					// Chain and operand index are packed into one number. psBoth reads uB, uA, uB,
					// so chain 0 gives 1 for source 1 and chain 1 gives 10 and 12 for sources 0
					// and 2.
					auLocations.push_back(uChain * 10 + psRecord->uLocation);
					UseDefSetUsesIterator_AdvanceChain(psIter, uChain);
				}
			}
			aauLocations.push_back(auLocations);
		}
		UseDefSetUsesIterator_Destroy(psState, psIter);
		// The defining instructions are visited as well, so the walk covers definitions and not
		// just reads. psBoth belongs to two chains and still appears once.
		EXPECT_EQ(apvContainers, (std::vector<void *>{psDefA, psDefB, psOnlyA, psBoth, psOnlyB}));
		EXPECT_EQ(aauLocations[3], (std::vector<ZEL_UINT32>{1, 10, 12}));
		EXPECT_EQ(aauLocations[0], (std::vector<ZEL_UINT32>{0}));
	});
}

TEST_F(UseDefQueryTest, OperandsOfRecordsAndTheirChecks)
{
	Chains(true);
	INST *psInst = nullptr;
	Ok([&] {
		psInst = B.Inst(IFADD);
		EXPECT_EQ(UseDefGetArg(psState, &psInst->asArgUseDef[1]), &psInst->asArg[1]);
		EXPECT_EQ(UseDefGetArg(psState, &psInst->asDestUseDef[0]), &psInst->asDest[0]);
		EXPECT_EQ(UseDefGetInst(&psInst->asDestUseDef[0]), psInst);
		EXPECT_EQ(UseDefGetOwnerBlock(&psInst->asDestUseDef[0]), nullptr);
		// Source 0 was not given a register, and the answer is the full mask 15. An unused
		// destination below gives 0.
		EXPECT_EQ(GetArgRegUsedChanMask(psState, &psInst->asArg[0]), 15U);
		ARG sUnused = Arg(ZOR_REGTYPE_UNUSEDDEST, 0);
		EXPECT_EQ(GetArgRegUsedChanMask(psState, &sUnused), 0U);
	});
	EXPECT_EQ(Abort([&] {
		// The record is made by hand because an instruction has none for a source it lacks. The
		// IFADD has sources 0 and 1, so 2 is the first index out of range.
		USEDEF sRecord;
		UseDefInitRecord(&sRecord, psInst, USE_TYPE_SRC, 2);
		UseDefGetArg(psState, &sRecord);
	}),
	          "uUseLocation < GetArgumentCount(psUseInst)");
}

} // namespace
