/*
 * Pins down the bookkeeping for results that the secondary program hands to the main one: the
 * fixed registers and use-def chains behind a result, the counters that limit how many there may
 * be, and the constants kept in shared registers. Results are created directly, taken through a
 * reservation budget, or made as a side effect of looking up a constant by value. These paths
 * share the counters in psState->sConstCalcProg, so most tests perform one operation and then read
 * the counters back. Numbering starts once ZOR_FLAGS_ASSIGNED_SHARED_REGNUMS is set; before that a
 * result is only counted. Refusals come back as a false return, while misuse ends in an internal
 * error caught by RunCapture.
 */
#include "ir/saprog_result.h"
#include "ir/shared_reg_budget.h"

#include <cstring>

#include "data/tree_map.h"
#include "ir/in_reg_const.h"
#include "ir/inst.h"
#include "ir/operand.h"
#include "ir/reg_groups.h"
#include "ir/vec_array.h"
#include "support/ir_core_fixture.h"

namespace {

// Gives the state an empty secondary program and room for two shared registers, 4 and 5. The
// numbers depend on each other: 508 free registers is 512 minus the offset of 4, and the next
// hardware number starts at that same offset.
class SAProgResultTest : public IrCoreTest {
protected:
	// The state holds a pointer to this, so it has to outlive the calls made by a test; tests may
	// also change it in place.
	TALVERN_COMPILE_PARAMS sParams;

	void SetUp() override
	{
		std::memset(&sParams, 0, sizeof(sParams));
		sParams.uInRegisterConstantOffset = 4;
		psState->psSAOffsets = &sParams;
		psState->uNumFreeSharedRegisters = 508;
		psState->sConstCalcProg.uInRegisterConstantLimit = 2;
		psState->sConstCalcProg.uNextSharedRegisterHardwareNum = 4;
		Ok([&] {
			psState->apsProgram[PROGRAM_SECONDARY] = AllocFixedRegList(psState);
			// Use-def tracking is on before a result is made, because the tests read the chains
			// that creation leaves behind.
			EnableUseDefInfo(psState, true);
		});
	}

	void TearDown() override
	{
		// After an abort the lists may be half changed, so they are not walked here.
		if (!S.bAborted) {
			Ok([&] {
				FIXED_REG_LIST *psList = psState->apsProgram[PROGRAM_SECONDARY];
				// Takes the head again on every pass, so the loop ends only because deleting a
				// fixed register also unlinks it.
				while (psList->sList.psHead != nullptr) {
					DeleteFixedReg(psState, FIXED_REG_FROM_ENTRY(psList->sList.psHead));
				}
				ZorFree(psState, &psState->apsProgram[PROGRAM_SECONDARY], sizeof(FIXED_REG_LIST));
				ReleaseInRegisterConstants(psState);
				// Present only where a fixture made the index, as InRegisterConstTest does.
				if (psState->psRegGroupIndex != nullptr) {
					FreeRegisterGroupIndex(psState);
				}
			});
		}
		IrCoreTest::TearDown();
	}
};

TEST_F(SAProgResultTest, DriverLoadedResultsDefineAndUseTheirTemporary)
{
	Ok([&] {
		ZEL_UINT32 uT = Temp();
		// A driver-loaded value arrives in one fixed register and leaves through another, hence
		// both a define and a use on the chain of the same temporary.
		SAPROG_RESULT *psResult = CreateSAProgResult(psState, uT, SAPROG_RESULT_TYPE_DRIVERLOADED, ZEL_FALSE, 0, 0);
		ASSERT_NE(psResult->psInFixedReg, nullptr);
		ASSERT_NE(psResult->psOutFixedReg, nullptr);
		EXPECT_EQ(psResult->psInFixedReg->sPReg.uNumber, ZOR_UNDEF) << "shared registers not numbered yet";
		EXPECT_EQ(DescribeChain(psState, ZOR_REGTYPE_TEMP, uT), "fixeddef:0 fixeduse:0");
		EXPECT_EQ(psState->sConstCalcProg.uNumResults, 1U);
		EXPECT_EQ(psState->sConstCalcProg.uNumInstResults, 0U);
		EXPECT_EQ(psState->sConstCalcProg.uConstSharedRegCount, 1U);
		EXPECT_TRUE(GetVRegister(psState, ZOR_REGTYPE_TEMP, uT)->bUniform);
		// The list links entries embedded in the results, so the head is the address of a member
		// and not of the result itself.
		EXPECT_EQ(psState->sConstCalcProg.sDriverLoadedResultList.psHead, &psResult->sDriverLoadedListEntry);
		// The secondary program's output counts only through the main program's uses.
		EXPECT_EQ(UseDefGetUsedChanMask(psState, Chain(uT)), 0U);
	});
}

TEST_F(SAProgResultTest, CalculatedResultsOnlyUseTheirTemporary)
{
	Ok([&] {
		ZEL_UINT32 uT = Temp();
		SAPROG_RESULT *psResult = CreateSAProgResult(psState, uT, SAPROG_RESULT_TYPE_CALC, ZEL_FALSE, 0, 0);
		// The value is to be computed by instructions of the secondary program, so there is no
		// input register and nothing defines the temporary yet.
		EXPECT_EQ(psResult->psInFixedReg, nullptr);
		EXPECT_EQ(DescribeChain(psState, ZOR_REGTYPE_TEMP, uT), "fixeduse:0");
		EXPECT_EQ(psState->sConstCalcProg.uNumInstResults, 1U);
		EXPECT_EQ(psState->sConstCalcProg.sDriverLoadedResultList.psHead, nullptr);
	});
}

TEST_F(SAProgResultTest, NumberedSharedRegistersComeFromTheBudget)
{
	// With this flag set, creating a result also draws its hardware number at once.
	psState->uFlags |= ZOR_FLAGS_ASSIGNED_SHARED_REGNUMS;
	Ok([&] {
		SAPROG_RESULT *psA = CreateSAProgResult(psState, Temp(), SAPROG_RESULT_TYPE_DRIVERLOADED, ZEL_FALSE, 0, 0);
		SAPROG_RESULT *psB = CreateSAProgResult(psState, Temp(), SAPROG_RESULT_TYPE_DRIVERLOADED, ZEL_FALSE, 0, 0);
		EXPECT_EQ(psA->psInFixedReg->sPReg.uNumber, 4U);
		EXPECT_EQ(psB->psOutFixedReg->sPReg.uNumber, 5U);
		ZEL_UINT32 uFirstFree = 0;
		// Registers 4 and 5 are gone, so the next would be 6, and 6 + 1 exceeds the end at 4 + 2.
		EXPECT_FALSE(AllocConstSharedRegs(psState, 1, nullptr, &uFirstFree));
	});
	// Creating a result has no way to report a lack of registers to its caller, so the same
	// shortage is an internal error here.
	AbortResult r = S.RunCapture([&] { CreateSAProgResult(psState, Temp(), SAPROG_RESULT_TYPE_DRIVERLOADED, ZEL_FALSE, 0, 0); });
	EXPECT_EQ(r.uCode, TV_ERR_INTERNAL);
	EXPECT_NE(r.sPrinted.find("puFirstAllocatedSH == NULL"), std::string::npos);
}

TEST_F(SAProgResultTest, DroppingAResultGivesBackItsRegistersOnlyAtTheEndAboveTheHighWaterMark)
{
	struct Case {
		bool bNumbered;
		ZEL_UINT32 uDropIndex;
		// Counted from the offset and not a hardware number: a mark of 2 covers registers 4 and 5,
		// so dropping the result in register 5 leaves the count at 2.
		ZEL_UINT32 uHighWaterMark;
		ZEL_UINT32 uCountAfter;
	};
	const Case asCases[] = {
	    {false, 0, 0, 1}, // before numbering the count just drops
	    {true, 1, 0, 1},  // the last result gives its register back
	    {true, 1, 2, 2},  // unless allocation already used it
	    {true, 0, 0, 2},  // a result in the middle leaves a hole
	};
	for (const Case &c : asCases) {
		// The loop variable refers into the table, so the difference is the row number shown on
		// failure.
		SCOPED_TRACE(&c - asCases);
		psState->uFlags = c.bNumbered ? ZOR_FLAGS_ASSIGNED_SHARED_REGNUMS : 0U;
		// The rows share one state, so the counters that an earlier row may have moved are put
		// back first.
		psState->sConstCalcProg.uNextSharedRegisterHardwareNum = 4;
		psState->sConstCalcProg.uSharedRegHighWaterMark = c.uHighWaterMark;
		Ok([&] {
			SAPROG_RESULT *apsResults[2];
			// The variable is a reference to the array slot, so its address minus the array start
			// is the index, which numbers the two results 4 and 5.
			for (SAPROG_RESULT *&psResult : apsResults) {
				psResult = CreateSAProgResult(psState, Temp(), SAPROG_RESULT_TYPE_CALC, ZEL_FALSE, 0, 0);
				// Numbered results as the shared-register layout numbers them.
				ModifyFixedRegPhysicalReg(psState, psResult->psOutFixedReg, ZOR_REGTYPE_SHARED,
				                          4U + static_cast<ZEL_UINT32>(&psResult - apsResults));
			}
			DropConstCalcResult(psState, apsResults[c.uDropIndex]);
			EXPECT_EQ(psState->sConstCalcProg.uConstSharedRegCount, c.uCountAfter);
			EXPECT_EQ(psState->sConstCalcProg.uNumResults, 1U);
			// Drops the other of the two, which must empty the lists whatever the first drop did
			// to the register count.
			DropConstCalcResult(psState, apsResults[1 - c.uDropIndex]);
			EXPECT_EQ(psState->sConstCalcProg.sResultList.psHead, nullptr);
			EXPECT_EQ(psState->sConstCalcProg.uNumInstResults, 0U);
			// Rows that leave a hole or meet the high-water mark still count registers after both
			// drops, which would spoil the next row.
			psState->sConstCalcProg.uConstSharedRegCount = 0;
		});
	}
	psState->uFlags = 0;
}

TEST_F(SAProgResultTest, DroppingADriverLoadedConstantsResultUnlinksItEverywhere)
{
	Ok([&] {
		// Maps a temporary's number to its constant. The test makes it before adding the constant,
		// so that there is an entry for the drop to remove.
		psState->sConstCalcProg.psInRegisterConstSharedRegister = TreeMapCreateUInt(psState);
		EXPLICIT_CONST_ARRAY *psArray = AddExplicitConstArray(psState, INREGISTER_CONST_FORMAT_LITERAL, 18, 2);
		ZEL_UINT32 uBase = psState->apsVecArrayReg[psArray->uRegArrayIdx]->uBaseReg;
		DRIVER_CONST *psConst = nullptr;
		// Adds the constant at the array's second register, so the map key is uBase + 1.
		AddArrayInRegisterConstant(psState, 7, INREGISTER_CONST_FORMAT_LITERAL, 18, uBase + 1, psArray, &psConst);
		EXPECT_EQ(TreeMapGetUInt(psState->sConstCalcProg.psInRegisterConstSharedRegister, uBase + 1), psConst);
		DropConstCalcResult(psState, psConst->psResult);
		// The constant outlives its result: only the link is cleared, and the constant can still
		// be read here.
		EXPECT_EQ(psConst->psResult, nullptr);
		EXPECT_EQ(psArray->sConstList.psHead, nullptr);
		EXPECT_EQ(TreeMapGetUInt(psState->sConstCalcProg.psInRegisterConstSharedRegister, uBase + 1), nullptr);
		EXPECT_EQ(psState->sConstCalcProg.uNumResults, 0U);
		TreeMapDestroy(psState, psState->sConstCalcProg.psInRegisterConstSharedRegister);
		psState->sConstCalcProg.psInRegisterConstSharedRegister = nullptr;
		// TearDown calls this once more, so it has to cope with constants that are already
		// released.
		ReleaseInRegisterConstants(psState);
	});
}

// One more shared register must fit the in-register constant limit and one
// more computed result the 512 - offset results; reservations count as taken.
TEST_F(SAProgResultTest, BudgetFitsOnlyWhileOneMoreRegisterAndResultFit)
{
	struct Case {
		ZEL_UINT32 uReservedSH, uReservedResults, uSharedRegs, uInstResults, uFreeShared;
		bool bFits;
	};
	// 508 free: the shared registers above an offset of 4.
	const Case asCases[] = {
	    {0, 0, 1, 0, 508, true},    // limit 2: the last register left
	    {1, 1, 1, 0, 508, false},   // that register is already reserved
	    {0, 0, 2, 0, 508, false},   // limit reached
	    {0, 0, 0, 507, 508, true},  // the 508th result
	    {0, 1, 0, 507, 508, false}, // 509 results for 508 places
	    {0, 0, 0, 0, 0, false},     // an offset past the shared registers leaves none free, so no result
	};
	// No results are created: the counters are set by hand, since the check depends on the numbers
	// alone.
	for (const Case &c : asCases) {
		SCOPED_TRACE(&c - asCases);
		psState->uNumFreeSharedRegisters = c.uFreeShared;
		psState->sConstCalcProg.uConstSharedRegCount = c.uSharedRegs;
		psState->sConstCalcProg.uNumInstResults = c.uInstResults;
		// Registers first, then results. The check adds used, reserved and one more: the second
		// row gives 1 + 1 + 1 = 3 registers against a limit of 2.
		SHADD sBudget = {c.uReservedSH, c.uReservedResults};
		EXPECT_EQ(SHAdd_Fits(psState, &sBudget) != ZEL_FALSE, c.bFits);
	}
}

TEST_F(SAProgResultTest, TakingFromAnEmptyBudgetIsInternal)
{
	SHADD sBudget;
	SHAdd_Init(&sBudget);
	AbortResult r = S.RunCapture([&] {
		ARG sArg;
		// Nothing was reserved, and the check comes before the result is made, so the result count
		// must still be 0 afterwards.
		SHAdd_TakeSharedReg(psState, &sBudget, &sArg);
	});
	EXPECT_EQ(r.uCode, TV_ERR_INTERNAL);
	EXPECT_NE(r.sPrinted.find("psSHAdd->uNewSHCount > 0"), std::string::npos);
	EXPECT_EQ(psState->sConstCalcProg.uNumInstResults, 0U);
}

TEST_F(SAProgResultTest, TakenRegisterIsANewResultOfTheSecondaryProgram)
{
	Ok([&] {
		SHADD sBudget;
		SHAdd_Init(&sBudget);
		// The expected order is to ask for room, reserve with SHAdd_AddOne, then take; taking
		// turns the reservation into a counted result.
		ASSERT_TRUE(SHAdd_Fits(psState, &sBudget));
		SHAdd_AddOne(&sBudget);
		ARG sArg;
		SHAdd_TakeSharedReg(psState, &sBudget, &sArg);
		EXPECT_TRUE(SHAdd_IsEmptySet(&sBudget));
		EXPECT_EQ(sArg.uType, ZOR_REGTYPE_TEMP);
		EXPECT_EQ(psState->sConstCalcProg.uNumInstResults, 1U);
		EXPECT_EQ(psState->sConstCalcProg.uConstSharedRegCount, 1U);
		// Only the output use exists so far; the instruction that defines the temporary is left to
		// the caller.
		EXPECT_EQ(DescribeChain(psState, ZOR_REGTYPE_TEMP, sArg.uNumber), "fixeduse:0");
	});
}

// A literal constant made through the value map.
static DRIVER_CONST *AddLiteral(ZOR_STATE *psState, ZEL_UINT32 uValue)
{
	DRIVER_CONST *psConst = nullptr;
	// Adds without looking for an equal literal: two calls with 3 give two constants, which the
	// removal test relies on.
	AddInRegisterConstant(psState, uValue, INREGISTER_CONST_FORMAT_LITERAL, ZOR_DEFAULT_UNDEF_CONSTS_BUFFER, ZOR_UNDEF,
	                      ZOR_UNDEF, ZOR_UNDEF, &psConst, nullptr);
	return psConst;
}

// The temporary through which a constant's value is read. It follows psResult, so it must not be
// called once the constant's result has been dropped.
static ZEL_UINT32 ConstReg(const DRIVER_CONST *psConst)
{
	return psConst->psResult->psOutFixedReg->auVRegNum[0];
}

// Adds what constants need on top of the results: the buffer that literals belong to, room for
// eight registers, and tracking of register groups.
class InRegisterConstTest : public SAProgResultTest {
protected:
	void SetUp() override
	{
		SAProgResultTest::SetUp();
		// The same buffer number that AddLiteral passes, so literals from the helper and from a
		// lookup agree.
		psState->sConstCalcProg.uUndefConstsBuffer = ZOR_DEFAULT_UNDEF_CONSTS_BUFFER;
		psState->sConstCalcProg.uInRegisterConstantLimit = 8;
		// The group index has to exist before the flag below turns tracking on.
		Ok([&] { CreateRegisterGroupIndex(psState); });
		psState->uFlags2 |= ZOR_FLAGS2_TRACK_REG_GROUPS;
	}
};

TEST_F(InRegisterConstTest, FindsExistingLiteralsAndMakesMissingOnesWithinTheBudget)
{
	Ok([&] {
		DRIVER_CONST *psSeven = AddLiteral(psState, 7);
		ARG sArg;
		ASSERT_TRUE(FindInRegisterConst(psState, 7, nullptr, &sArg));
		EXPECT_EQ(sArg.uType, ZOR_REGTYPE_TEMP);
		EXPECT_EQ(sArg.uNumber, ConstReg(psSeven)) << "the existing constant is reused";
		// Still 1: the lookup reused the constant and added nothing.
		EXPECT_EQ(psState->sConstCalcProg.uInRegisterConstantCount, 1U);

		// A new value within the budget becomes a new literal of the literals' buffer.
		ZEL_UINT32 uShared = 0;
		ASSERT_TRUE(FindInRegisterConst(psState, 9, &uShared, &sArg));
		EXPECT_EQ(uShared, ZOR_UNDEF) << "not numbered yet";
		DRIVER_CONST *psNine = nullptr;
		ASSERT_TRUE(GetConstantForRegister(psState, sArg.uNumber, &psNine) || psNine == nullptr);
		EXPECT_EQ(psState->sConstCalcProg.uInRegisterConstantCount, 2U);
		ARG sAgain;
		// The constant made by the previous lookup is now found by value, so the same temporary
		// comes back.
		ASSERT_TRUE(FindInRegisterConst(psState, 9, nullptr, &sAgain));
		EXPECT_EQ(sAgain.uNumber, sArg.uNumber);
	});
}

TEST_F(InRegisterConstTest, NoRoomRefusesAndAskingForOperandsWithoutCheckingIsInternal)
{
	psState->sConstCalcProg.uInRegisterConstantLimit = 1;
	Ok([&] {
		AddLiteral(psState, 1);
		// Without an operand to fill, the call is only a question, and lack of room is an ordinary
		// false.
		EXPECT_FALSE(FindInRegisterConst(psState, 2, nullptr, nullptr));
		EXPECT_TRUE(FindInRegisterConst(psState, 1, nullptr, nullptr)) << "held values need no room";
	});
	AbortResult r = S.RunCapture([&] {
		ARG sArg;
		// Asking for the operand claims that there is room, so the same shortage is now an
		// internal error.
		FindInRegisterConst(psState, 2, nullptr, &sArg);
	});
	EXPECT_EQ(r.uCode, TV_ERR_INTERNAL);
	EXPECT_NE(r.sPrinted.find("asArgs == NULL"), std::string::npos);
}

// A run of values matches only constants that follow each other both on the
// constant list and in one register group.
TEST_F(InRegisterConstTest, RunsMatchOnlyConsecutiveConstantsOfOneGroup)
{
	Ok([&] {
		DRIVER_CONST *psA = AddLiteral(psState, 10);
		DRIVER_CONST *psB = AddLiteral(psState, 11);
		const ZEL_UINT32 auValues[2] = {10, 11};
		ARG asArgs[2];
		// Not grouped: two new constants are made.
		ASSERT_TRUE(FindInRegisterConsts(psState, auValues, 2, nullptr, nullptr, asArgs));
		// The two literals above plus a new pair; equal values alone are not enough for a run of
		// two.
		EXPECT_EQ(psState->sConstCalcProg.uInRegisterConstantCount, 4U);
		EXPECT_NE(asArgs[0].uNumber, ConstReg(psA));

		// Grouped A then B: A's run matches (it is first on the value's list).
		JoinSharedRegGroups(psState, psA, psB);
		ASSERT_TRUE(FindInRegisterConsts(psState, auValues, 2, nullptr, nullptr, asArgs));
		EXPECT_EQ(asArgs[0].uNumber, ConstReg(psA));
		EXPECT_EQ(asArgs[1].uNumber, ConstReg(psB));
		EXPECT_EQ(psState->sConstCalcProg.uInRegisterConstantCount, 4U);

		// The wrong second value does not match the group.
		const ZEL_UINT32 auOther[2] = {10, 12};
		// A holds 10, but the constant after it in the group holds 11 and not 12, so the run fails
		// at its second value. A new pair still fits: 4 + 2 = 6 of 8.
		ASSERT_TRUE(FindInRegisterConsts(psState, auOther, 2, nullptr, nullptr, asArgs));
		EXPECT_NE(asArgs[0].uNumber, ConstReg(psA));
	});
}

TEST_F(InRegisterConstTest, KnownWordsOfTheLiteralsBufferCountAsTheirValues)
{
	// One bit per word of the buffer: 0x4 is bit 2, so of the four words only word 2 has a known
	// value.
	const ZEL_UINT32 auKnown[1] = {0x4U};          // channel 2 known
	const ZEL_UINT32 auValues[4] = {0, 0, 42, 0};  // dword 2 = 42
	TALVERN_STATIC_CONSTS sStatic = {4, auKnown, auValues};
	// Points at a local, so it is cleared again before the test returns.
	psState->psStaticConsts = &sStatic;
	Ok([&] {
		DRIVER_CONST *psA = AddLiteral(psState, 5);
		DRIVER_CONST *psWord = nullptr;
		// This constant is word 2 of the buffer and not a literal, yet a search for 42 may match
		// it because that word is known.
		AddInRegisterConstant(psState, 2, INREGISTER_CONST_FORMAT_BUFFER_WORD, ZOR_DEFAULT_UNDEF_CONSTS_BUFFER,
		                      ZOR_UNDEF, ZOR_UNDEF, ZOR_UNDEF, &psWord, nullptr);
		JoinSharedRegGroups(psState, psA, psWord);
		const ZEL_UINT32 auRun[2] = {5, 42};
		ARG asArgs[2];
		ASSERT_TRUE(FindInRegisterConsts(psState, auRun, 2, nullptr, nullptr, asArgs));
		EXPECT_EQ(asArgs[1].uNumber, ConstReg(psWord));
	});
	psState->psStaticConsts = nullptr;
}

TEST_F(InRegisterConstTest, RemovingConstantsKeepsTheValueMapAndCountsRight)
{
	Ok([&] {
		DRIVER_CONST *psFirst = AddLiteral(psState, 3);
		DRIVER_CONST *psSecond = AddLiteral(psState, 3);
		EXPECT_TRUE(RemoveUnusedInRegisterConstant(psState, psFirst)) << "nothing reads it";
		ARG sArg;
		ASSERT_TRUE(FindInRegisterConst(psState, 3, nullptr, &sArg));
		// The removed constant was the first one held for 3; the map must now lead to the
		// remaining one and not to the freed one.
		EXPECT_EQ(sArg.uNumber, ConstReg(psSecond));
		RemoveInRegisterConstant(psState, psSecond);
		EXPECT_EQ(psState->sConstCalcProg.uInRegisterConstantCount, 0U);
		EXPECT_EQ(psState->sConstCalcProg.uNumResults, 0U);
		EXPECT_EQ(psState->sConstCalcProg.uConstSharedRegCount, 0U);
		// The entry goes away with the last constant of its value, so a later lookup cannot find a
		// stale one.
		EXPECT_EQ(TreeMapGetUInt(psState->sConstCalcProg.psConstValueMap, 3), nullptr);

		// Array elements are never removed: the first clean-up marks them unread.
		EXPLICIT_CONST_ARRAY *psArray = AddExplicitConstArray(psState, 0, 5, 1);
		DRIVER_CONST *psElem = nullptr;
		AddArrayInRegisterConstant(psState, 0, INREGISTER_CONST_FORMAT_EXPLICIT, 5,
		                           psState->apsVecArrayReg[psArray->uRegArrayIdx]->uBaseReg, psArray, &psElem);
		EXPECT_FALSE(RemoveUnusedInRegisterConstant(psState, psElem));
		// The refusal still has an effect: the format changes to record that nothing reads the
		// element, and a second call changes nothing more.
		EXPECT_EQ(psElem->eFormat, INREGISTER_CONST_FORMAT_EXPLICIT_UNREAD);
		EXPECT_FALSE(RemoveUnusedInRegisterConstant(psState, psElem));
		EXPECT_EQ(psState->sConstCalcProg.uInRegisterConstantCount, 1U);
	});
}

TEST_F(InRegisterConstTest, ReadConstantsStay)
{
	Ok([&] {
		DRIVER_CONST *psConst = AddLiteral(psState, 3);
		INST *psReader = AllocateInst(psState, nullptr);
		SetOpcode(psState, psReader, IMOV);
		// Setting the source is what puts a use on the constant's chain; the instruction need not
		// be in a block for that.
		SetSrc(psState, psReader, 0, ZOR_REGTYPE_TEMP, ConstReg(psConst));
		EXPECT_FALSE(RemoveUnusedInRegisterConstant(psState, psConst));
		EXPECT_EQ(psState->sConstCalcProg.uInRegisterConstantCount, 1U);
		// No block owns the reader, so it is freed by hand, which also ends its use before
		// TearDown removes the constant.
		FreeInst(psState, psReader);
	});
}

// Once the layout has numbered shared registers it hands the literals' buffer
// number to the driver: literals made later name no buffer.
TEST_F(InRegisterConstTest, LiteralsMadeAfterNumberingNameNoBufferOnceTheLayoutTookIt)
{
	psState->uFlags |= ZOR_FLAGS_ASSIGNED_SHARED_REGNUMS;
	// Stands for the layout having handed over the buffer number; from then on a new literal must
	// not refer to that buffer.
	psState->sConstCalcProg.bUndefConstsBufferInUse = ZEL_TRUE;
	Ok([&] {
		ZEL_UINT32 uShared = 0;
		ARG sArg;
		ASSERT_TRUE(FindInRegisterConst(psState, 77, &uShared, &sArg));
		EXPECT_EQ(uShared, 4U);
		// The lookup returns only registers, so the new constant is fetched from the end of the
		// list, where additions go.
		DRIVER_CONST *psConst = DRIVER_CONST_FROM_ENTRY(psState->sConstCalcProg.sInRegisterConstList.psTail);
		EXPECT_EQ(psConst->uSrcBuffer, ZOR_UNDEF);
		EXPECT_EQ(GetBufferListForSharedRegister(psState, psConst), ZOR_CONST_LIST_NO_BUFFER);
		EXPECT_EQ(psConst->psResult->psInFixedReg->sPReg.uNumber, 4U);
	});
	psState->uFlags = 0;
}

TEST_F(InRegisterConstTest, SharedRegisterRoomUsesTheSaturatedOffsetIn64Bits)
{
	struct Case {
		ZEL_UINT32 uOffset, uLimit, uNext, uCount;
		bool bFits;
	};
	// A request fits while next + count stays within offset + limit. The first row gives 4 + 8 =
	// 12 against 12, the second 13 against 12. In the third the end is 512 + 8 = 520, just
	// reached. In the fourth both sums are 0x100000003, which 32 bits would cut to 3.
	const Case asCases[] = {
	    {4, 8, 4, 8, true},
	    {4, 8, 5, 8, false},
	    {0xFFFFFFF0U, 8, 512, 8, true},    // the offset saturates at 512
	    {4, 0xFFFFFFFFU, 4, 0xFFFFFFFFU, true}, // no wrap of offset + limit
	    {4, 0, 4, 1, false},
	};
	for (const Case &c : asCases) {
		SCOPED_TRACE(&c - asCases);
		// Seen at once by the state, which points at this structure since SetUp.
		sParams.uInRegisterConstantOffset = c.uOffset;
		psState->sConstCalcProg.uInRegisterConstantLimit = c.uLimit;
		psState->sConstCalcProg.uNextSharedRegisterHardwareNum = c.uNext;
		Ok([&] {
			ZEL_UINT32 uFirst = ZOR_UNDEF;
			EXPECT_EQ(AllocConstSharedRegs(psState, c.uCount, nullptr, &uFirst) != ZEL_FALSE, c.bFits);
			if (c.bFits) {
				EXPECT_EQ(uFirst, c.uNext);
			}
		});
	}
}

TEST_F(InRegisterConstTest, BufferListsOfConstants)
{
	struct Case {
		ZEL_UINT32 eFormat, uBuffer, uList;
	};
	// The list depends on format and buffer together: buffer 7 gives list 7 when a word is loaded
	// but 39 when its base is.
	const Case asCases[] = {
	    {INREGISTER_CONST_FORMAT_BUFFER_WORD, 7, 7},
	    {INREGISTER_CONST_FORMAT_BUFFER_BASE, 7, 39},
	    {INREGISTER_CONST_FORMAT_BUFFER_BASE, 31, 41},
	    {INREGISTER_CONST_FORMAT_CONSTS_BUFFER_RANGE, 38, 41},
	    {INREGISTER_CONST_FORMAT_CONSTS_BUFFER_RANGE, 39, 39},
	    {INREGISTER_CONST_FORMAT_LITERAL, ZOR_UNDEF, 40},
	};
	for (const Case &c : asCases) {
		DRIVER_CONST sConst{};
		// The lookup needs only these two fields, so a zeroed constant without a result will do.
		sConst.eFormat = c.eFormat;
		sConst.uSrcBuffer = c.uBuffer;
		EXPECT_EQ(GetBufferListForSharedRegister(psState, &sConst), c.uList) << (&c - asCases);
	}
}

TEST_F(SAProgResultTest, TakingACalcResultForAnExistingTemporaryCountsIt)
{
	Ok([&] {
		SHADD sBudget;
		SHAdd_Init(&sBudget);
		SHAdd_AddOne(&sBudget);
		ZEL_UINT32 uT = Temp();
		ARG sArg;
		InitInstArg(psState, ZOR_REGTYPE_TEMP, uT, &sArg);
		// Unlike SHAdd_TakeSharedReg, this makes no new temporary: the caller's own becomes the
		// result, and the reservation is used up the same way.
		SAPROG_RESULT *psResult = SHAdd_TakeCalcResult(psState, &sBudget, &sArg);
		EXPECT_TRUE(SHAdd_IsEmptySet(&sBudget));
		EXPECT_EQ(GetSAProgResultRegNum(psState, psResult), uT);
		EXPECT_EQ(psState->sConstCalcProg.uNumInstResults, 1U);
		EXPECT_EQ(DescribeChain(psState, ZOR_REGTYPE_TEMP, uT), "fixeduse:0");
	});
}

TEST_F(SAProgResultTest, NewResultRegistersOnlyUnderConstantExtraction)
{
	// Room for exactly one result, so the first success uses it up.
	psState->sConstCalcProg.uInRegisterConstantLimit = 1;
	// The pass without extraction goes first; it creates nothing and so leaves the single place
	// for the second pass.
	for (bool bExtract : {false, true}) {
		SCOPED_TRACE(bExtract);
		psState->uCompilerFlags = bExtract ? TV_EXTRACTCONSTANTCALCS : 0U;
		Ok([&] {
			ARG sArg;
			EXPECT_EQ(SHAdd_TryNewResultReg(psState, &sArg) != ZEL_FALSE, bExtract);
			EXPECT_EQ(psState->sConstCalcProg.uNumInstResults, bExtract ? 1U : 0U);
			// With extraction on, this fails because 1 + 1 registers exceed the limit of 1; with
			// it off, the compiler flag alone already refuses.
			EXPECT_FALSE(SHAdd_TryNewResultReg(psState, &sArg)) << "the budget is spent";
		});
	}
	psState->uCompilerFlags = 0;
}

} // namespace
