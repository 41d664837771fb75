/*
 * Checks how registers are numbered and described. Temporaries and predicates draw numbers from
 * counters, and once Chains has set up the tables, a register also has a record holding its
 * hardware mask, slot validity and uniformity. InitInstArg ties an operand to that record through
 * psRegister, so a change made through the operand is seen by calls that take the number. Register
 * arrays have their own table, and their elements resolve to a base plus an offset. A separate
 * test covers the comparison of five-key tuples.
 */
#include "ir/vec_array.h"
#include "support/ir_core_fixture.h"

namespace {

TEST_F(IrCoreTest, RegisterNumbersStartAtTheirInitialCounters)
{
	Ok([&] {
		EXPECT_EQ(GetNextTempRegister(psState), 9U);
		EXPECT_EQ(GetNextPredicateRegister(psState), 1U);
		// The call returns the first number of a run: 10, 11 and 12 are taken and the counter
		// moves to 13. Asking for zero registers just returns that counter.
		ZEL_UINT32 uFirst = GetNextTempRegisters(psState, 3);
		EXPECT_EQ(uFirst, 10U);
		EXPECT_EQ(psState->uNumRegisters, 13U);
		EXPECT_EQ(GetNextTempRegisters(psState, 0), 13U);
		// Without tables registers get numbers but no records.
		EXPECT_EQ(GetVRegister(psState, ZOR_REGTYPE_TEMP, 9), nullptr);
	});
}

TEST_F(IrCoreTest, NewTemporaryMaskExcludesConstantsAndSlots)
{
	Chains(false);
	Ok([&] {
		VREGISTER *psVReg = nullptr;
		ZEL_UINT32 uT = GetNextRegister(psState, ZOR_REGTYPE_TEMP, &psVReg);
		ASSERT_NE(psVReg, nullptr);
		EXPECT_EQ(psVReg, GetVRegister(psState, ZOR_REGTYPE_TEMP, uT));
		// The mask has one bit for each register type, tested as 1 << type. In 0x0FFFFDDE bits 0,
		// 5 and 9 and those from 28 up are clear.
		EXPECT_EQ(psVReg->sValidHwRegisterMask, 0x0FFFFDDEU);
		EXPECT_EQ(psVReg->uHwRegNum, ZOR_UNDEF);
		EXPECT_FALSE(IsRegisterSlotValid(psState, uT));
		ARG sArg;
		InitInstArg(psState, ZOR_REGTYPE_TEMP, uT, &sArg);
		// The flag is set through the operand and read back through the number, which works
		// because both reach the same record.
		SetRegisterSlotValid(&sArg, ZEL_TRUE);
		EXPECT_TRUE(IsRegisterSlotValid(psState, uT));
		ZEL_UINT32 uOther = Temp();
		CopyRegisterSlotValid(psState, uOther, uT);
		EXPECT_TRUE(IsRegisterSlotValid(psState, uOther));
		SetRegisterSlotValid(&sArg, ZEL_FALSE);
		// The copy must carry a false value too: uOther was true and has to be overwritten, not
		// merged.
		CopyRegisterSlotValid(psState, uOther, uT);
		EXPECT_FALSE(IsRegisterSlotValid(psState, uOther));
	});
}

TEST_F(IrCoreTest, UniformOperands)
{
	Chains(false);
	Ok([&] {
		ARG sArg;
		struct {
			ZEL_UINT32 uType;
			bool bUniform;
		} asCases[] = {{ZOR_REGTYPE_IMMEDIATE, true}, {ZOR_REGTYPE_HWCONST, true}, {ZOR_REGTYPE_UNUSEDSOURCE, true},
		               {ZOR_REGTYPE_SHARED, false},   {ZOR_REGTYPE_TEMP, false},   {ZOR_REGTYPE_PREDICATE, false}};
		ZEL_UINT32 uT = Temp();
		for (auto &c : asCases) {
			// Only the temporary needs a real number, since its answer comes from its record; the
			// other types use 0.
			InitInstArg(psState, c.uType, c.uType == ZOR_REGTYPE_TEMP ? uT : 0, &sArg);
			EXPECT_EQ(IsUniformRegister(&sArg) != 0, c.bUniform) << c.uType;
		}
		InitInstArg(psState, ZOR_REGTYPE_TEMP, uT, &sArg);
		// The loop above found this temporary not uniform, so the change comes from the mark
		// alone. The call also returns the record it marked.
		EXPECT_EQ(MarkUniformRegister(&sArg), sArg.psRegister);
		EXPECT_TRUE(IsUniformRegister(&sArg));
		ZEL_UINT32 uCopy = Temp();
		CopyRegisterUniform(psState, uCopy, uT);
		EXPECT_TRUE(GetVRegister(psState, ZOR_REGTYPE_TEMP, uCopy)->bUniform);
	});
}

TEST_F(IrCoreTest, PredicateRecordsVanishOnceNumbersAreAssigned)
{
	Chains(false);
	Ok([&] {
		ZEL_UINT32 uP = GetNextPredicateRegister(psState);
		EXPECT_NE(GetVRegister(psState, ZOR_REGTYPE_PREDICATE, uP), nullptr);
		psState->uFlags2 |= ZOR_FLAGS2_ASSIGNED_PREDICATE_REGNUMS;
		// Nothing but the flag has changed since the check above, yet the lookup now gives null,
		// so callers must be ready for that once numbers are assigned.
		EXPECT_EQ(GetVRegister(psState, ZOR_REGTYPE_PREDICATE, uP), nullptr);
		psState->uFlags2 &= ~ZOR_FLAGS2_ASSIGNED_PREDICATE_REGNUMS;
	});
}

TEST_F(IrCoreTest, RestrictingAMaskToNothingAborts)
{
	Chains(false);
	ARG sArg;
	Ok([&] {
		InitInstArg(psState, ZOR_REGTYPE_TEMP, Temp(), &sArg);
		// Restricting intersects the masks: of the starting bits only these two remain.
		RestrictVRegHwRegMask(psState, &sArg, (1U << ZOR_REGTYPE_SHARED) | (1U << ZOR_REGTYPE_HWTEMP));
		EXPECT_EQ(sArg.psRegister->sValidHwRegisterMask, (1U << ZOR_REGTYPE_SHARED) | (1U << ZOR_REGTYPE_HWTEMP));
	});
	// The constant type is not among the two bits left, so the intersection is empty and the
	// assertion fires.
	AbortResult r = S.RunCapture([&] { RestrictVRegHwRegMask(psState, &sArg, 1U << ZOR_REGTYPE_HWCONST); });
	EXPECT_EQ(r.uCode, TV_ERR_INTERNAL);
	EXPECT_NE(r.sPrinted.find("!IsEmptyValidHwRegMask(psVReg->sValidHwRegisterMask)"), std::string::npos);
}

TEST_F(IrCoreTest, RegisterTypeMasksOfOperands)
{
	Chains(false);
	Ok([&] {
		ZEL_UINT32 uShared = AddVecArrayReg(psState, ARRAY_TYPE_NORMAL, ZOR_UNDEF, ZOR_REGTYPE_SHARED, 8);
		// A shared array resolves from uBaseReg: 20 plus element 3 gives 23.
		psState->apsVecArrayReg[uShared]->uBaseReg = 20;
		ZEL_UINT32 uTemps = AddVecArrayReg(psState, ARRAY_TYPE_NORMAL, ZOR_UNDEF, ZOR_REGTYPE_TEMP, 4);
		// A temporary array resolves from its hardware number instead: 100 plus element 2 gives
		// 102, and the mask comes from the array's record.
		psState->apsVecArrayReg[uTemps]->sArrayVReg.uHwRegNum = 100;
		ARG sArg;
		ZEL_UINT32 uNumber = 0;
		InitArrayArg(psState, uShared, 3, &sArg);
		EXPECT_EQ(GetArgRegTypeMask(psState, &sArg, &uNumber), 1U << ZOR_REGTYPE_SHARED);
		EXPECT_EQ(uNumber, 23U);
		InitArrayArg(psState, uTemps, 2, &sArg);
		EXPECT_EQ(GetArgRegTypeMask(psState, &sArg, &uNumber), 0x0FFFFDDEU);
		EXPECT_EQ(uNumber, 102U);
		InitInstArg(psState, ZOR_REGTYPE_SHARED, 7, &sArg);
		EXPECT_EQ(GetArgRegTypeMask(psState, &sArg, &uNumber), 1U << ZOR_REGTYPE_SHARED);
		EXPECT_EQ(uNumber, 7U);
		InitInstArg(psState, ZOR_REGTYPE_TEMP, Temp(), &sArg);
		EXPECT_EQ(GetArgRegTypeMask(psState, &sArg, &uNumber), 0x0FFFFDDEU);
		// No hardware number has been chosen for this temporary, so the mask is known but the
		// number is ZOR_UNDEF.
		EXPECT_EQ(uNumber, ZOR_UNDEF);
	});
}

TEST_F(IrCoreTest, VectorArraysTakeConsecutiveTemporariesAndLeaveHolesWhenFreed)
{
	Ok([&] {
		ZEL_UINT32 uBefore = psState->uNumRegisters;
		ZEL_UINT32 uA = AddVecArrayReg(psState, ARRAY_TYPE_NORMAL, ZOR_UNDEF, ZOR_REGTYPE_TEMP, 10);
		ZEL_UINT32 uB = AddVecArrayReg(psState, ARRAY_TYPE_EXPLICIT_SECATTR, 3, ZOR_REGTYPE_SHARED, 5);
		EXPECT_EQ(psState->apsVecArrayReg[uA]->uBaseReg, uBefore);
		// Only the temporary array moves the counter, by its 10 elements; the shared array takes
		// no temporaries and starts at base 0.
		EXPECT_EQ(psState->uNumRegisters, uBefore + 10);
		EXPECT_EQ(psState->apsVecArrayReg[uB]->uBaseReg, 0U);
		EXPECT_EQ(psState->apsVecArrayReg[uB]->sArrayVReg.bUniform, 1U);
		EXPECT_EQ(psState->apsVecArrayReg[uB]->uPhaseClass, 5U);
		EXPECT_EQ(psState->apsVecArrayReg[uA]->uPhaseClass, 0U);
		// Freeing leaves a null entry and does not shift the table, so uB stays a valid index.
		// Code that walks the table must skip such holes.
		FreeVecArrayReg(psState, uA);
		EXPECT_EQ(psState->apsVecArrayReg[uA], nullptr);
		EXPECT_NE(psState->apsVecArrayReg[uB], nullptr);
	});
	// Two arrays were added, so 2 is the first index past the end.
	AbortResult r = S.RunCapture([&] { FreeVecArrayReg(psState, 2); });
	EXPECT_EQ(r.uCode, TV_ERR_INTERNAL);
	EXPECT_NE(r.sPrinted.find("uArrayIdx < psState->uNumVecArrayRegs"), std::string::npos);
}

TEST(CompareFiveKeys, FirstDifferingKeyDecides)
{
	ZEL_UINT32 auA[5] = {1, 0, 0, 0, 0};
	ZEL_UINT32 auB[5] = {0, 9, 9, 9, 9};
	// Only the last key differs from auB. The expected -1 shows that keys compare as unsigned,
	// since 0xFFFFFFFF read as signed would be -1 and sort before 9.
	ZEL_UINT32 auC[5] = {0, 9, 9, 9, 0xFFFFFFFFU};
	// The first key, 1 against 0, settles it, although every later key of auA is smaller.
	EXPECT_EQ(CompareFiveKeys(auA, auB), 1);
	EXPECT_EQ(CompareFiveKeys(auB, auA), -1);
	EXPECT_EQ(CompareFiveKeys(auB, auC), -1);
	EXPECT_EQ(CompareFiveKeys(auB, auB), 0);
}

} // namespace
