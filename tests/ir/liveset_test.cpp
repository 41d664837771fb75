/*
 * Checks the register live set: one bit per register for the tracked types, with a register that
 * has no bit generally reported as live. The tests share one set made by the fixture and add local
 * sets where two operands are needed. They set registers directly or through an operand's range,
 * then read the result back with single checks, counts or a walk over the whole set. Array
 * elements are stored as registers of their element type, so the array tests look for them under
 * that type. Local sets must be initialised before use and deinitialised by the test that owns
 * them.
 */
#include "ir/liveset.h"

#include <utility>
#include <vector>

#include "ir/cfg.h"
#include "ir/fixed_reg.h"
#include "ir/operand.h"
#include "ir/vec_array.h"
#include "support/ir_fixture.h"
#include "support/zor_test.h"

namespace {

// Owns the set under test. It starts out empty for each test.
class LiveSetTest : public IrBuilderTest {
protected:
	REGISTER_LIVESET *psLive = nullptr;

	void SetUp() override
	{
		Ok([&] { psLive = LiveSet_Create(psState); });
	}

	// Destroying the set needs psState, so this has to run while the state still exists.
	void ReleaseExtra() override { LiveSet_Destroy(psState, psLive); }
};

TEST_F(LiveSetTest, TrackedTypesHoldBitsAndOthersAreAlwaysLive)
{
	Ok([&] {
		// Register 41 is checked beside 40 to show that setting a bit does not spill over to its
		// neighbour.
		for (ZEL_UINT32 uType : g_aeLivesetTypes) {
			EXPECT_FALSE(LiveSet_CheckRegister(psState, psLive, uType, 40, 0)) << uType;
			LiveSet_SetRegister(psState, psLive, uType, 40, 0);
			EXPECT_TRUE(LiveSet_CheckRegister(psState, psLive, uType, 40, 0)) << uType;
			EXPECT_FALSE(LiveSet_CheckRegister(psState, psLive, uType, 41, 0)) << uType;
			LiveSet_ClearRegister(psState, psLive, uType, 40, 0);
			EXPECT_FALSE(LiveSet_CheckRegister(psState, psLive, uType, 40, 0)) << uType;
		}
		for (ZEL_UINT32 uType : {ZOR_REGTYPE_COEFFICIENT, ZOR_REGTYPE_HWCONST, ZOR_REGTYPE_IMMEDIATE, ZOR_REGTYPE_EMC}) {
			EXPECT_TRUE(LiveSet_CheckRegister(psState, psLive, uType, 3, 0)) << uType;
			// There is no bit to clear, so the register stays live afterwards.
			LiveSet_ClearRegister(psState, psLive, uType, 3, 0);
			EXPECT_TRUE(LiveSet_CheckRegister(psState, psLive, uType, 3, 0)) << uType;
		}
		// The two queries differ for an unused destination: the register check reports it dead,
		// while the bit test falls back to live because the type has no bit.
		EXPECT_FALSE(LiveSet_CheckRegister(psState, psLive, ZOR_REGTYPE_UNUSEDDEST, 3, 0));
		EXPECT_TRUE(LiveSet_TestRegisterBit(psState, psLive, ZOR_REGTYPE_UNUSEDDEST, 3, 0));
	});
}

TEST_F(LiveSetTest, ArrayElementsShareTheBitsOfTheirElementType)
{
	Ok([&] {
		ZEL_UINT32 uArray = AddVecArrayReg(psState, ARRAY_TYPE_NORMAL, ZOR_UNDEF, ZOR_REGTYPE_TEMP, 4);
		ZEL_UINT32 uBase = psState->apsVecArrayReg[uArray]->uBaseReg;
		// Element 2 of the array is the temporary uBase + 2, so the bit set here is found under
		// ZOR_REGTYPE_TEMP as well.
		LiveSet_SetRegister(psState, psLive, ZOR_REGTYPE_REGARRAY, uArray, 2);
		EXPECT_TRUE(LiveSet_CheckRegister(psState, psLive, ZOR_REGTYPE_TEMP, uBase + 2, 0));
		EXPECT_FALSE(LiveSet_CheckRegister(psState, psLive, ZOR_REGTYPE_REGARRAY, uArray, 1));
		// Beyond the array there is no bit: live.
		EXPECT_TRUE(LiveSet_CheckRegister(psState, psLive, ZOR_REGTYPE_REGARRAY, uArray, 4));
		// Nothing is ever set for this array, yet its element 0 reads as live: its elements have
		// no tracked bits behind them.
		ZEL_UINT32 uOther = AddVecArrayReg(psState, ARRAY_TYPE_VERTEX_SHADER_OUTPUT, ZOR_UNDEF, 7U, 4);
		EXPECT_TRUE(LiveSet_CheckRegister(psState, psLive, ZOR_REGTYPE_REGARRAY, uOther, 0));
	});
	// The test has added two arrays, so number 9 fails the bound check. A bad array number aborts,
	// unlike a bad element index, which just reads as live.
	AbortResult r = S.RunCapture([&] { LiveSet_CheckRegister(psState, psLive, ZOR_REGTYPE_REGARRAY, 9, 0); });
	EXPECT_EQ(r.uCode, TV_ERR_INTERNAL);
	EXPECT_NE(r.sPrinted.find("uArrayNumber < psState->uNumVecArrayRegs"), std::string::npos);
}

TEST_F(LiveSetTest, CountLiveFuncIOCountsMaskedLiveRegisters)
{
	Ok([&] {
		FUNC *psFunc = B.Func(1);
		// Bit n of word w stands for register 32 * w + n, so 0x2D gives 0, 2, 3 and 5, and bit 0
		// of the second word gives 32.
		ZEL_UINT32 auMask[2] = {0x0000002DU, 0x1U}; // registers 0, 2, 3, 5 and 32
		for (ZEL_UINT32 uReg : {2U, 5U, 32U, 33U}) {
			LiveSet_SetRegister(psState, psLive, ZOR_REGTYPE_SHARED, uReg, 0);
		}
		// Registers 2, 5 and 32 are both live and in the mask. Register 33 is live but not in the
		// mask; 0 and 3 are in the mask but not live.
		EXPECT_EQ(CountLiveFuncIO(psState, psLive, auMask, ZOR_REGTYPE_SHARED, 40, 0, psFunc, ZEL_TRUE, nullptr, 0), 3U);
		// A limit of 32 covers registers 0 to 31, so 32 drops out and two remain.
		EXPECT_EQ(CountLiveFuncIO(psState, psLive, auMask, ZOR_REGTYPE_SHARED, 32, 0, psFunc, ZEL_TRUE, nullptr, 0), 2U);
		// Untracked types are live wherever the mask says so.
		EXPECT_EQ(CountLiveFuncIO(psState, psLive, auMask, ZOR_REGTYPE_COEFFICIENT, 64, 0, psFunc, ZEL_FALSE, nullptr, 0),
		          5U);
	});
}

// The registers of a set in walk order.
std::vector<std::pair<ZEL_UINT32, ZEL_UINT32>> Walk(ZOR_STATE *psState, REGISTER_LIVESET *psSet)
{
	std::vector<std::pair<ZEL_UINT32, ZEL_UINT32>> asRegs;
	REGISTER_LIVESET_ITERATOR sIter;
	// The current type and number are read only after LiveSet_IterContinue has confirmed there is
	// an entry, so an empty set gives an empty list.
	for (LiveSet_IterFirst(psState, psSet, &sIter); LiveSet_IterContinue(&sIter); LiveSet_IterNext(&sIter)) {
		asRegs.emplace_back(LiveSet_IterCurrentType(&sIter), LiveSet_IterCurrentNumber(&sIter));
	}
	return asRegs;
}

TEST_F(LiveSetTest, WalkGoesTypeByTypeInTableOrderThenByNumber)
{
	Ok([&] {
		EXPECT_TRUE(Walk(psState, psLive).empty());
		// Registers go in out of order, by type and by number, so the sorted result can't come
		// from insertion order.
		LiveSet_SetRegister(psState, psLive, ZOR_REGTYPE_PREDICATE, 2, 0);
		LiveSet_SetRegister(psState, psLive, ZOR_REGTYPE_TEMP, 900, 0);
		LiveSet_SetRegister(psState, psLive, ZOR_REGTYPE_TEMP, 5, 0);
		LiveSet_SetRegister(psState, psLive, ZOR_REGTYPE_HWTEMP, 1, 0);
		using R = std::pair<ZEL_UINT32, ZEL_UINT32>;
		EXPECT_EQ(Walk(psState, psLive), (std::vector<R>{{ZOR_REGTYPE_TEMP, 5},
		                                                   {ZOR_REGTYPE_TEMP, 900},
		                                                   {ZOR_REGTYPE_HWTEMP, 1},
		                                                   {ZOR_REGTYPE_PREDICATE, 2}}));
	});
}

TEST_F(LiveSetTest, SetAlgebraCopyAndEquality)
{
	REGISTER_LIVESET sA;
	REGISTER_LIVESET sB;
	Ok([&] {
		// From here sA holds temporaries 1, 2 and 700 plus shared register 9, and sB holds
		// temporaries 2 and 3.
		LiveSet_Initialise(psState, &sA);
		LiveSet_Initialise(psState, &sB);
		for (ZEL_UINT32 uReg : {1U, 2U, 700U}) {
			LiveSet_SetRegister(psState, &sA, ZOR_REGTYPE_TEMP, uReg, 0);
		}
		LiveSet_SetRegister(psState, &sA, ZOR_REGTYPE_SHARED, 9, 0);
		for (ZEL_UINT32 uReg : {2U, 3U}) {
			LiveSet_SetRegister(psState, &sB, ZOR_REGTYPE_TEMP, uReg, 0);
		}
		// Temporary 2 is the one register they have in common.
		EXPECT_TRUE(LiveSet_Intersects(psState, &sA, &sB));
		// The source comes first and the destination second, the reverse of LiveSet_Combine and
		// LiveSet_Union, which change their first set.
		LiveSet_Copy(psState, &sA, psLive);
		EXPECT_TRUE(LiveSet_Equal(psState, &sA, psLive));
		// An absent set copies nothing.
		LiveSet_Copy(psState, nullptr, psLive);
		LiveSet_Copy(psState, psLive, nullptr);
		EXPECT_TRUE(LiveSet_Equal(psState, &sA, psLive));

		// Removes temporary 2. Temporary 3 is in sB only and has no effect.
		LiveSet_Combine(psState, psLive, &sB, BVT_OP_DIFFERENCE);
		using R = std::pair<ZEL_UINT32, ZEL_UINT32>;
		EXPECT_EQ(Walk(psState, psLive),
		          (std::vector<R>{{ZOR_REGTYPE_TEMP, 1}, {ZOR_REGTYPE_TEMP, 700}, {ZOR_REGTYPE_SHARED, 9}}));
		EXPECT_FALSE(LiveSet_Intersects(psState, psLive, &sB));
		// What is left is already a subset of sA, so intersecting with it changes nothing.
		LiveSet_Combine(psState, psLive, &sA, BVT_OP_INTERSECT);
		EXPECT_EQ(Walk(psState, psLive),
		          (std::vector<R>{{ZOR_REGTYPE_TEMP, 1}, {ZOR_REGTYPE_TEMP, 700}, {ZOR_REGTYPE_SHARED, 9}}));
		// Three registers plus temporaries 2 and 3 make five; temporary 3 is what now sets it
		// apart from sA.
		LiveSet_Union(psState, psLive, &sB);
		EXPECT_EQ(Walk(psState, psLive).size(), 5U);
		EXPECT_FALSE(LiveSet_Equal(psState, &sA, psLive));
		LiveSet_ClearVectors(psState, psLive);
		EXPECT_TRUE(LiveSet_IsEmpty(psLive));
		// The fixture releases only psLive, so the local sets are released here.
		LiveSet_Deinitialise(psState, &sA);
		LiveSet_Deinitialise(psState, &sB);
	});
}

TEST_F(LiveSetTest, IndexedOperandsReachTheirWholeRange)
{
	TALVERN_COMPILE_PARAMS sParams = {};
	// Offset 4 and limit 3 describe shared registers 4, 5 and 6.
	sParams.uInRegisterConstantOffset = 4;
	sParams.uInRegisterConstantLimit = 3;
	Ok([&] {
		// The state keeps a pointer to this local, so later changes to sParams take effect at
		// once, and the pointer has to be reset before the function ends.
		psState->psSAOffsets = &sParams;
		ZEL_UINT32 uArray = AddVecArrayReg(psState, ARRAY_TYPE_NORMAL, ZOR_UNDEF, ZOR_REGTYPE_TEMP, 3);
		ZEL_UINT32 uBase = psState->apsVecArrayReg[uArray]->uBaseReg;
		ARG sElem, sWhole, sShared, sTemp;
		InitArrayArg(psState, uArray, 1, &sElem);
		// The same array operand with only its type changed, so it names the whole array instead
		// of element 1.
		sWhole = sElem;
		sWhole.uType = ZOR_REGTYPE_WHOLEARRAY;
		InitInstArg(psState, ZOR_REGTYPE_SHARED, 0, &sShared);
		InitInstArg(psState, ZOR_REGTYPE_TEMP, 40, &sTemp);

		// Without an index an element is one register; a whole array is all of them.
		LiveSet_SetArgumentRange(psState, psLive, &sElem, ZEL_FALSE);
		EXPECT_EQ(Walk(psState, psLive).size(), 1U);
		EXPECT_TRUE(LiveSet_CheckRegister(psState, psLive, ZOR_REGTYPE_TEMP, uBase + 1, 0));
		// Element 1 is already in the set, so adding all three elements gives three registers, not
		// four.
		LiveSet_SetArgumentRange(psState, psLive, &sWhole, ZEL_FALSE);
		EXPECT_EQ(Walk(psState, psLive).size(), 3U);
		LiveSet_ClearVectors(psState, psLive);
		EXPECT_FALSE(LiveSet_CheckArgumentRange(psState, psLive, &sElem));
		// The operand names element 1 but element 2 is made live. The check still succeeds because
		// it takes no index flag and covers the whole array.
		LiveSet_SetRegister(psState, psLive, ZOR_REGTYPE_TEMP, uBase + 2, 0);
		EXPECT_TRUE(LiveSet_CheckArgumentRange(psState, psLive, &sElem));

		// Shared registers: the in-register constants, tested and set alike.
		LiveSet_ClearVectors(psState, psLive);
		LiveSet_SetArgumentRange(psState, psLive, &sShared, ZEL_TRUE);
		using R = std::pair<ZEL_UINT32, ZEL_UINT32>;
		EXPECT_EQ(Walk(psState, psLive),
		          (std::vector<R>{{ZOR_REGTYPE_SHARED, 4}, {ZOR_REGTYPE_SHARED, 5}, {ZOR_REGTYPE_SHARED, 6}}));
		// Leaves a gap at 5. Registers 4 and 6 are still live, and one live register in the range
		// is enough for the check.
		LiveSet_ClearRegister(psState, psLive, ZOR_REGTYPE_SHARED, 5, 0);
		EXPECT_TRUE(LiveSet_CheckArgumentRange(psState, psLive, &sShared));
		LiveSet_ClearVectors(psState, psLive);
		EXPECT_FALSE(LiveSet_CheckArgumentRange(psState, psLive, &sShared));
		// A caller's huge limit stops at the hardware's shared registers.
		sParams.uInRegisterConstantLimit = 0xFFFFFFF0U;
		// The range still starts at 4 and now ends at register 511, which makes 508 registers.
		LiveSet_SetArgumentRange(psState, psLive, &sShared, ZEL_TRUE);
		EXPECT_EQ(Walk(psState, psLive).size(), 512U - 4U);
		LiveSet_ClearVectors(psState, psLive);

		// An index into memory does not change which temporary is named.
		LiveSet_SetArgumentRange(psState, psLive, &sTemp, ZEL_TRUE);
		EXPECT_EQ(Walk(psState, psLive), (std::vector<R>{{ZOR_REGTYPE_TEMP, 40}}));
		EXPECT_TRUE(LiveSet_CheckArgumentRange(psState, psLive, &sTemp));
		// Coefficients are never tracked.
		ARG sCoeff;
		InitInstArg(psState, ZOR_REGTYPE_COEFFICIENT, 3, &sCoeff);
		// Records nothing: the one register counted next is temporary 40 from the step before,
		// though the coefficient itself still checks as live.
		LiveSet_SetArgumentRange(psState, psLive, &sCoeff, ZEL_TRUE);
		EXPECT_EQ(Walk(psState, psLive).size(), 1U);
		EXPECT_TRUE(LiveSet_CheckArgumentRange(psState, psLive, &sCoeff));
		// Drops the pointer to sParams before that local goes out of scope.
		psState->psSAOffsets = nullptr;
	});
}

TEST_F(LiveSetTest, ArrayElementsOutsideTheArrayAreLive)
{
	Ok([&] {
		// An array of length 0 has no elements, so even index 0 is outside it and reads as live.
		ZEL_UINT32 uEmpty = AddVecArrayReg(psState, ARRAY_TYPE_NORMAL, ZOR_UNDEF, ZOR_REGTYPE_TEMP, 0);
		EXPECT_TRUE(LiveSet_CheckRegister(psState, psLive, ZOR_REGTYPE_REGARRAY, uEmpty, 0));
		ZEL_UINT32 uArray = AddVecArrayReg(psState, ARRAY_TYPE_NORMAL, ZOR_UNDEF, ZOR_REGTYPE_TEMP, 2);
		// With length 2, index 1 is the last element and has a real, clear bit; index 2 is the
		// first one outside.
		EXPECT_FALSE(LiveSet_CheckRegister(psState, psLive, ZOR_REGTYPE_REGARRAY, uArray, 1));
		EXPECT_TRUE(LiveSet_CheckRegister(psState, psLive, ZOR_REGTYPE_REGARRAY, uArray, 2));
		// Setting what has no bit records nothing.
		LiveSet_SetRegister(psState, psLive, ZOR_REGTYPE_REGARRAY, uArray, 2);
		LiveSet_SetRegister(psState, psLive, ZOR_REGTYPE_IMMEDIATE, 7, 0);
		EXPECT_TRUE(LiveSet_IsEmpty(psLive));
	});
}

TEST_F(LiveSetTest, CountSubtractCountsOnlyTrackedCountableTypes)
{
	REGISTER_LIVESET sSub;
	Ok([&] {
		LiveSet_Initialise(psState, &sSub);
		// The numbers lie far apart so that the count has to cover several words of the bit
		// vector, not just the first.
		for (ZEL_UINT32 uReg : {0U, 64U, 65U, 5000U}) {
			LiveSet_SetRegister(psState, psLive, ZOR_REGTYPE_TEMP, uReg, 0);
		}
		EXPECT_EQ(LiveSet_CountSubtract(psState, psLive, &sSub, ZOR_REGTYPE_TEMP), 4U);
		// Of 65 and 66 only 65 is in the base set, so the count falls from 4 to 3; 66 must not be
		// subtracted as well.
		LiveSet_SetRegister(psState, &sSub, ZOR_REGTYPE_TEMP, 65, 0);
		LiveSet_SetRegister(psState, &sSub, ZOR_REGTYPE_TEMP, 66, 0);
		EXPECT_EQ(LiveSet_CountSubtract(psState, psLive, &sSub, ZOR_REGTYPE_TEMP), 3U);
		EXPECT_EQ(LiveSet_CountSubtract(psState, psLive, &sSub, ZOR_REGTYPE_PREDICATE), 0U);
		LiveSet_Deinitialise(psState, &sSub);
	});
	// Shared registers can be set and walked, but they have no vector that this count accepts, so
	// asking for them aborts instead of returning 0.
	AbortResult r = S.RunCapture([&] { LiveSet_CountSubtract(psState, psLive, psLive, ZOR_REGTYPE_SHARED); });
	EXPECT_EQ(r.uCode, TV_ERR_INTERNAL);
	EXPECT_NE(r.sPrinted.find("psBaseVector != NULL && psSubtractVector != NULL"), std::string::npos);
}

} // namespace
