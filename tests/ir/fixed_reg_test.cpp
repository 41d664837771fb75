// Fixed registers: records, per-program order, special-register look-up and
// releasing registers.
#include <cstring>
#include <memory>
#include <vector>

#include "base/pool_alloc.h"
#include "base/state_flags.h"
#include "ir/fixed_reg.h"
#include "ir/operand.h"
#include "ir/vec_array.h"
#include "ir/vreg.h"
#include "support/ir_builder.h"
#include "support/ir_check.h"
#include "support/usedef_check.h"
#include "support/zor_test.h"

namespace {

// Fixture that gives every program slot its own fixed register list before a test and releases the
// IR afterwards. The tests create records through the IR calls, then read the lists back with List
// and compare pointers, so both membership and order are checked. BindTemps gives a run virtual
// registers where a test needs them, and ChainCount shows how many uses and definitions are linked
// to a temporary.
class FixedRegTest : public PooledStateTest {
protected:
	void SetUp() override
	{
		Ok([&] {
			for (ZEL_UINT32 eProgram = 0; eProgram < PROGRAM_MAX; eProgram++) {
				psState->apsProgram[eProgram] = AllocFixedRegList(psState);
			}
		});
	}

	void TearDown() override
	{
		// The release runs only if nothing aborted, while the base class teardown has to run in
		// both cases.
		if (!S.bAborted) {
			Ok([&] { IrBuilder(psState).ReleaseAll(); });
		}
		PooledStateTest::TearDown();
	}

	std::vector<FIXED_REG *> List(ZEL_UINT32 eProgram) const
	{
		std::vector<FIXED_REG *> apsRegs;
		// The links sit inside the records, so each entry is converted back to the record that
		// holds it. The result is a snapshot in list order: it doesn't follow later insertions or
		// deletions, so tests call List again after each change.
		for (ZOR_LIST_ENTRY *psEntry = psState->apsProgram[eProgram]->sList.psHead; psEntry != nullptr;
		     psEntry = psEntry->psNext) {
			apsRegs.push_back(FIXED_REG_FROM_ENTRY(psEntry));
		}
		return apsRegs;
	}

	// Binds every register of the run to a new temporary.
	void BindTemps(FIXED_REG *psFixedReg)
	{
		// The register type is stored once for the whole run, while numbers are stored per
		// register. Nothing is linked to a use-def chain here; a test that needs chains makes the
		// UseDefSet calls afterwards.
		psFixedReg->uVRegType = ZOR_REGTYPE_TEMP;
		for (ZEL_UINT32 uReg = 0; uReg < psFixedReg->uConsecutiveRegsCount; uReg++) {
			psFixedReg->auVRegNum[uReg] = GetNextTempRegister(psState);
		}
	}

	ZEL_UINT32 ChainCount(ZEL_UINT32 uTemp)
	{
		// A temporary without a chain gives ZOR_UNDEF rather than 0, so a test expecting 0 also
		// proves that the chain still exists and is merely empty.
		USEDEF_CHAIN *psChain = GetRegisterUseDefChain(psState, ZOR_REGTYPE_TEMP, uTemp);
		return psChain != nullptr ? psChain->uUseDefCount : ZOR_UNDEF;
	}
};

TEST_F(FixedRegTest, CreateFixedRegFillsTheRecordByLocation)
{
	Ok([&] {
		// Read before the first creation, because each new record takes the next id: the three
		// cases must get uFirstId, uFirstId + 1 and uFirstId + 2.
		const ZEL_UINT32 uFirstId = psState->uNextFixedRegId;
		const struct {
			ZEL_UINT32 eLocation;
			USEDEF_TYPE eRecordType;
		} asCases[] = {{FIXED_REG_LOCATION_INPUT, DEF_TYPE_FIXEDREG},
		               {FIXED_REG_LOCATION_OUTPUT, USE_TYPE_FIXEDREG},
		               // Read at the exit, like an output.
		               {FIXED_REG_LOCATION_SAMPLE_RATE_INPUT, USE_TYPE_FIXEDREG}};
		ZEL_UINT32 uCase = 0;
		for (const auto &sCase : asCases) {
			FIXED_REG *psFixedReg = CreateFixedReg(psState, PROGRAM_SECONDARY, sCase.eLocation, ZOR_REGTYPE_SHARED, 40, 3);
			// The physical register is known from creation, but the virtual side stays unset, in
			// type and in every number, until a caller binds it.
			EXPECT_EQ(psFixedReg->uVRegType, ZOR_REGTYPE_FIXEDREG_UNSET);
			EXPECT_EQ(psFixedReg->sPReg.uType, static_cast<ZEL_UINT32>(ZOR_REGTYPE_SHARED));
			EXPECT_EQ(psFixedReg->sPReg.uNumber, 40U);
			EXPECT_EQ(psFixedReg->eProgram, static_cast<ZEL_UINT32>(PROGRAM_SECONDARY));
			EXPECT_EQ(psFixedReg->uConsecutiveRegsCount, 3U);
			EXPECT_EQ(psFixedReg->uRegArrayIdx, ZOR_UNDEF);
			EXPECT_EQ(psFixedReg->uRegArrayOffset, ZOR_UNDEF);
			EXPECT_EQ(psFixedReg->puChanMasks, nullptr);
			EXPECT_EQ(psFixedReg->uFixedRegId, uFirstId + uCase);
			for (ZEL_UINT32 uReg = 0; uReg < 3; uReg++) {
				EXPECT_EQ(psFixedReg->auVRegNum[uReg], ZOR_UNDEF);
				const USEDEF *psRecord = &psFixedReg->asVRegUseDef[uReg];
				// Each record leads back to its owner and holds its index in the run, so code that
				// reaches it through a chain can find the matching entry in auVRegNum.
				EXPECT_EQ(psRecord->u.psFixedReg, psFixedReg);
				EXPECT_EQ(psRecord->eType, sCase.eRecordType);
				EXPECT_EQ(psRecord->uLocation, uReg);
				EXPECT_EQ(psRecord->psUseDefChain, nullptr);
				// Without a mask array every register reads as 15, all four channel bits set.
				EXPECT_EQ(GetFixedRegChanMask(psFixedReg, uReg), 15U);
			}
			uCase++;
		}
	});
	// Location 3 is none of the accepted locations. The expected string is the text of the failed
	// condition, so rewording that condition means changing this test too.
	EXPECT_EQ(InternalErrorText(S.RunCapture([&] { CreateFixedReg(psState, PROGRAM_MAIN, 3, ZOR_REGTYPE_SHARED, 0, 1); })),
	          "eLocation == FIXED_REG_LOCATION_INPUT");
}

TEST_F(FixedRegTest, ListsAreOrderedByLocationTypeAndNumberKeepingCreationOrder)
{
	Ok([&] {
		// Creation order is deliberately mixed. Location counts first, so output 5 lands behind
		// input 7; then type, so special register 3 lands behind shared 7; the number decides
		// last.
		FIXED_REG *psOut = CreateFixedReg(psState, PROGRAM_MAIN, FIXED_REG_LOCATION_OUTPUT, ZOR_REGTYPE_SHARED, 5, 1);
		FIXED_REG *psSpecialA = CreateFixedReg(psState, PROGRAM_MAIN, FIXED_REG_LOCATION_INPUT, ZOR_REGTYPE_SPECIAL_REGISTER, 3, 1);
		FIXED_REG *psShared7A = CreateFixedReg(psState, PROGRAM_MAIN, FIXED_REG_LOCATION_INPUT, ZOR_REGTYPE_SHARED, 7, 1);
		// ZOR_UNDEF used as a register number must sort as a large value, behind 2 and 7.
		FIXED_REG *psHigh = CreateFixedReg(psState, PROGRAM_MAIN, FIXED_REG_LOCATION_INPUT, ZOR_REGTYPE_SHARED, ZOR_UNDEF, 1);
		FIXED_REG *psShared2 = CreateFixedReg(psState, PROGRAM_MAIN, FIXED_REG_LOCATION_INPUT, ZOR_REGTYPE_SHARED, 2, 1);
		// Differs from psShared7A only in run length, which isn't part of the sort key, so the two
		// compare as equal and keep their creation order.
		FIXED_REG *psShared7B = CreateFixedReg(psState, PROGRAM_MAIN, FIXED_REG_LOCATION_INPUT, ZOR_REGTYPE_SHARED, 7, 2);
		FIXED_REG *psSpecialB = CreateFixedReg(psState, PROGRAM_MAIN, FIXED_REG_LOCATION_INPUT, ZOR_REGTYPE_SPECIAL_REGISTER, 3, 1);
		EXPECT_EQ(List(PROGRAM_MAIN), (std::vector<FIXED_REG *>{psShared2, psShared7A, psShared7B, psHigh, psSpecialA,
		                                                         psSpecialB, psOut}));
		EXPECT_TRUE(List(PROGRAM_SECONDARY).empty());
		EXPECT_LT(CompareFixedRegs(psShared2, psHigh), 0);
		EXPECT_EQ(CompareFixedRegs(psShared7A, psShared7B), 0);

		// A new physical register re-sorts the record (after its equals) and
		// forgets what register allocation cached for the old one.
		psShared2->pvRegAllocData = psShared2;
		psShared2->uRegAllocWord = 9;
		ModifyFixedRegPhysicalReg(psState, psShared2, ZOR_REGTYPE_SPECIAL_REGISTER, 3);
		EXPECT_EQ(psShared2->pvRegAllocData, nullptr);
		EXPECT_EQ(psShared2->uRegAllocWord, 0U);
		// psShared2 now ties with both special registers. It goes behind psSpecialB although it
		// was created earlier, so ties follow the time of insertion, not the age of the record.
		EXPECT_EQ(List(PROGRAM_MAIN), (std::vector<FIXED_REG *>{psShared7A, psShared7B, psHigh, psSpecialA, psSpecialB,
		                                                         psShared2, psOut}));

		DeleteFixedReg(psState, psSpecialA);
		DeleteFixedReg(psState, psHigh);
		EXPECT_EQ(List(PROGRAM_MAIN),
		          (std::vector<FIXED_REG *>{psShared7A, psShared7B, psSpecialB, psShared2, psOut}));
	});
}

TEST_F(FixedRegTest, SpecialRegistersAreFoundInTheRunOfAnEarlierInput)
{
	Ok([&] {
		FIXED_REG *psRun =
		    CreateFixedReg(psState, PROGRAM_MAIN, FIXED_REG_LOCATION_INPUT, ZOR_REGTYPE_SPECIAL_REGISTER, 30, 4);
		BindTemps(psRun);
		// An output of the same register never answers.
		FIXED_REG *psOut =
		    CreateFixedReg(psState, PROGRAM_MAIN, FIXED_REG_LOCATION_OUTPUT, ZOR_REGTYPE_SPECIAL_REGISTER, 40, 1);
		BindTemps(psOut);

		ARG sArg;
		// The run covers 30 to 33, so 32 is answered by index 32 - 30 = 2. The list keeps its two
		// records, which shows that nothing was created.
		GetFixedRegForSpecialReg(psState, ZOR_REGTYPE_SPECIAL_REGISTER, 32, PROGRAM_MAIN, &sArg, ZEL_FALSE);
		EXPECT_EQ(sArg.uType, static_cast<ZEL_UINT32>(ZOR_REGTYPE_TEMP));
		EXPECT_EQ(sArg.uNumber, psRun->auVRegNum[2]);
		EXPECT_EQ(List(PROGRAM_MAIN).size(), 2U);

		// Past the run and for the output's register: new one-register inputs.
		ARG sFirst;
		ARG sAgain;
		// 34 is the first number behind the run (30 + 4). The first look-up creates a record and
		// the second must find it again.
		GetFixedRegForSpecialReg(psState, ZOR_REGTYPE_SPECIAL_REGISTER, 34, PROGRAM_MAIN, &sFirst, ZEL_FALSE);
		GetFixedRegForSpecialReg(psState, ZOR_REGTYPE_SPECIAL_REGISTER, 34, PROGRAM_MAIN, &sAgain, ZEL_FALSE);
		EXPECT_EQ(sFirst.uType, static_cast<ZEL_UINT32>(ZOR_REGTYPE_TEMP));
		EXPECT_EQ(sAgain.uNumber, sFirst.uNumber);
		GetFixedRegForSpecialReg(psState, ZOR_REGTYPE_SPECIAL_REGISTER, 40, PROGRAM_MAIN, &sArg, ZEL_FALSE);
		EXPECT_NE(sArg.uNumber, psOut->auVRegNum[0]);
		// Another program has its own.
		GetFixedRegForSpecialReg(psState, ZOR_REGTYPE_SPECIAL_REGISTER, 34, PROGRAM_SECONDARY, &sArg, ZEL_FALSE);
		EXPECT_NE(sArg.uNumber, sFirst.uNumber);

		std::vector<FIXED_REG *> apsMain = List(PROGRAM_MAIN);
		// Two original records plus new inputs for 34 and 40; the repeated look-up added none, and
		// the secondary program's record is in its own list. In sorted order the inputs are 30,
		// 34, 40, so index 1 is the record for 34.
		ASSERT_EQ(apsMain.size(), 4U);
		FIXED_REG *psNew = apsMain[1];
		EXPECT_EQ(psNew->sPReg.uNumber, 34U);
		EXPECT_EQ(psNew->eLocation, FIXED_REG_LOCATION_INPUT);
		EXPECT_EQ(psNew->uVRegType, static_cast<ZEL_UINT32>(ZOR_REGTYPE_TEMP));
		EXPECT_EQ(psNew->uConsecutiveRegsCount, 1U);
		EXPECT_EQ(psNew->auVRegNum[0], sFirst.uNumber);
	});
}

TEST_F(FixedRegTest, ConstantCalculationSpecialRegistersBelongToTheSecondaryProgram)
{
	const std::string sConstCalcCheck = "!(eSpecialRegType == ZOR_REGTYPE_SPECIAL_REGISTER && "
	                                    "IsConstCalcSpecialRegister(uSpecialRegNum) && eProgram != PROGRAM_SECONDARY)";
	for (ZEL_UINT32 uReg = 0; uReg < 10; uReg++) {
		// Of the first ten numbers, 0 to 3, 5 and 9 are refused in the main program; the secondary
		// program accepts all ten.
		bool bConstCalc = uReg <= 3 || uReg == 5 || uReg == 9;
		EXPECT_EQ(IsConstCalcSpecialRegister(uReg), bConstCalc ? ZEL_TRUE : ZEL_FALSE);
		ARG sArg;
		AbortResult sMain = S.RunCapture(
		    [&] { GetFixedRegForSpecialReg(psState, ZOR_REGTYPE_SPECIAL_REGISTER, uReg, PROGRAM_MAIN, &sArg, ZEL_FALSE); });
		EXPECT_EQ(sMain.uCode, bConstCalc ? TV_ERR_INTERNAL : TV_OK) << uReg;
		if (bConstCalc) {
			EXPECT_EQ(InternalErrorText(sMain), sConstCalcCheck);
		}
		EXPECT_EQ(S.Run([&] {
			          GetFixedRegForSpecialReg(psState, ZOR_REGTYPE_SPECIAL_REGISTER, uReg, PROGRAM_SECONDARY, &sArg,
			                                   ZEL_FALSE);
		          }),
		          TV_OK)
		    << uReg;
	}
	ARG sArg;
	// Number 0 is refused above as a special register but accepted here, because the restriction
	// applies to ZOR_REGTYPE_SPECIAL_REGISTER alone.
	EXPECT_EQ(S.Run([&] { GetFixedRegForSpecialReg(psState, ZOR_REGTYPE_EMC, 0, PROGRAM_MAIN, &sArg, ZEL_FALSE); }),
	          TV_OK);
	EXPECT_EQ(InternalErrorText(S.RunCapture(
	              [&] { GetFixedRegForSpecialReg(psState, ZOR_REGTYPE_TEMP, 0, PROGRAM_MAIN, &sArg, ZEL_FALSE); })),
	          "eSpecialRegType == ZOR_REGTYPE_SPECIAL_REGISTER || eSpecialRegType == ZOR_REGTYPE_SHARED || "
	          "eSpecialRegType == ZOR_REGTYPE_EMC");
}

TEST_F(FixedRegTest, SpecialRegisterInAVectorArray)
{
	Ok([&] {
		// The count before the call is also the index the new array will get.
		ZEL_UINT32 uArrays = psState->uNumVecArrayRegs;
		ARG sArg;
		GetFixedRegForSpecialReg(psState, ZOR_REGTYPE_SPECIAL_REGISTER, 21, PROGRAM_MAIN, &sArg, ZEL_TRUE);
		ASSERT_EQ(psState->uNumVecArrayRegs, uArrays + 1);
		const VEC_ARRAY_REG *psArray = psState->apsVecArrayReg[uArrays];
		EXPECT_EQ(psArray->eArrayType, static_cast<ZEL_UINT32>(ARRAY_TYPE_SHADER_FIXED));
		EXPECT_EQ(psArray->uRegs, 1U);
		FIXED_REG *psFixedReg = List(PROGRAM_MAIN).at(0);
		EXPECT_EQ(psFixedReg->uRegArrayIdx, uArrays);
		EXPECT_EQ(psFixedReg->uRegArrayOffset, 0U);
		// The record is bound to the array's own base register, while the returned argument names
		// the array by index and offset instead of naming a temporary.
		EXPECT_EQ(psFixedReg->auVRegNum[0], psArray->uBaseReg);
		EXPECT_EQ(sArg.uType, static_cast<ZEL_UINT32>(ZOR_REGTYPE_REGARRAY));
		EXPECT_EQ(sArg.uNumber, uArrays);
		EXPECT_EQ(sArg.uArrayOffset, 0U);
	});
}

TEST_F(FixedRegTest, SampleMaskRegisterDependsOnMsaaModeAndFlag)
{
	auto psParams = std::make_unique<TALVERN_COMPILE_PARAMS>();
	std::memset(psParams.get(), 0, sizeof(TALVERN_COMPILE_PARAMS));
	// The state only borrows this pointer, so it is cleared at the end of the test, before the
	// parameters are destroyed and TearDown runs.
	psState->psSAOffsets = psParams.get();
	const struct {
		ZEL_UINT32 eMSAAMode;
		ZEL_UINT32 uFlags;
		ZEL_UINT32 uExpected;
	} asCases[] = {{3, TV_MSAA_RT, 48}, {3, 0, 49}, {1, TV_MSAA_RT, 49}};
	for (const auto &sCase : asCases) {
		Ok([&] {
			psParams->eMSAAMode = sCase.eMSAAMode;
			psState->uCompilerFlags = sCase.uFlags;
			ARG sArg;
			GetFixedRegForSpecialReg48(psState, &sArg);
			std::vector<FIXED_REG *> apsMain = List(PROGRAM_MAIN);
			bool bFound = false;
			for (FIXED_REG *psFixedReg : apsMain) {
				// Records from earlier cases stay in the list, so by the third case both 48 and 49
				// are present. The number alone would prove nothing; the record must also hold the
				// virtual register just returned.
				if (psFixedReg->sPReg.uNumber == sCase.uExpected && psFixedReg->auVRegNum[0] == sArg.uNumber) {
					bFound = true;
				}
			}
			EXPECT_TRUE(bFound) << sCase.eMSAAMode << " " << sCase.uFlags;
		});
	}
	psState->psSAOffsets = nullptr;
}

TEST_F(FixedRegTest, ReleaseFixedRegUseDefsCutsTheRunAndUnlinksTheCutRegisters)
{
	Ok([&] {
		EnableUseDefInfo(psState, false);
		FIXED_REG *psIn = CreateFixedReg(psState, PROGRAM_MAIN, FIXED_REG_LOCATION_INPUT, ZOR_REGTYPE_SHARED, 0, 10);
		FIXED_REG *psOut =
		    CreateFixedReg(psState, PROGRAM_MAIN, FIXED_REG_LOCATION_SAMPLE_RATE_INPUT, ZOR_REGTYPE_SHARED, 20, 3);
		BindTemps(psIn);
		BindTemps(psOut);
		for (ZEL_UINT32 uReg = 0; uReg < 10; uReg++) {
			UseDefSetFixedRegDef(psState, psIn, uReg);
			EXPECT_EQ(ChainCount(psIn->auVRegNum[uReg]), 1U);
		}
		for (ZEL_UINT32 uReg = 0; uReg < 3; uReg++) {
			UseDefSetFixedRegUse(psState, psOut, uReg);
		}
		// Register i has channel mask i + 1 (two words for ten registers).
		psIn->puChanMasks = ZorAllocArray<ZEL_UINT32>(psState, 2);
		// Masks are packed four bits each, eight to a word, lowest bits first. Register 7 is the
		// top digit of word 0, giving 8; register 9 is the second digit of word 1, giving 0xA =
		// 10.
		psIn->puChanMasks[0] = 0x87654321U;
		psIn->puChanMasks[1] = 0x000000A9U;
		EXPECT_EQ(GetFixedRegChanMask(psIn, 7), 8U);
		EXPECT_EQ(GetFixedRegChanMask(psIn, 9), 10U);
		// Copied because the cut shortens the run, and the numbers of the dropped registers are
		// still needed to look up their chains.
		std::vector<ZEL_UINT32> auTemps(psIn->auVRegNum, psIn->auVRegNum + 10);

		// Cutting to the current length changes nothing.
		ReleaseFixedRegUseDefs(psState, psIn, 10);
		EXPECT_EQ(psIn->uConsecutiveRegsCount, 10U);
		EXPECT_EQ(ChainCount(auTemps[9]), 1U);

		ReleaseFixedRegUseDefs(psState, psIn, 3);
		EXPECT_EQ(psIn->uConsecutiveRegsCount, 3U);
		for (ZEL_UINT32 uReg = 0; uReg < 10; uReg++) {
			// Registers 3 to 9 must each lose their definition, while 0 to 2 keep exactly one.
			EXPECT_EQ(ChainCount(auTemps[uReg]), uReg < 3 ? 1U : 0U) << uReg;
		}
		for (ZEL_UINT32 uReg = 0; uReg < 3; uReg++) {
			EXPECT_EQ(psIn->auVRegNum[uReg], auTemps[uReg]);
			// Each kept record must still point to the chain found through its temporary, and
			// masks 1, 2 and 3 must survive the cut.
			EXPECT_EQ(psIn->asVRegUseDef[uReg].psUseDefChain,
			          GetRegisterUseDefChain(psState, ZOR_REGTYPE_TEMP, auTemps[uReg]));
			EXPECT_EQ(GetFixedRegChanMask(psIn, uReg), uReg + 1);
		}

		ZEL_UINT32 uOutTemp = psOut->auVRegNum[0];
		EXPECT_EQ(ChainCount(uOutTemp), 1U);
		// Cutting to zero unlinks every use but leaves the empty record in place until it is
		// deleted.
		ReleaseFixedRegUseDefs(psState, psOut, 0);
		EXPECT_EQ(ChainCount(uOutTemp), 0U);
		EXPECT_EQ(psOut->uConsecutiveRegsCount, 0U);

		// psIn still has three linked definitions here. Deleting it must unlink them as well,
		// which the count of 0 for its first temporary confirms.
		DeleteFixedReg(psState, psIn);
		DeleteFixedReg(psState, psOut);
		EXPECT_EQ(ChainCount(auTemps[0]), 0U);
		EXPECT_TRUE(List(PROGRAM_MAIN).empty());
	});
}

} // namespace
