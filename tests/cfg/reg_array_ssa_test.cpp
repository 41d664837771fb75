// Register arrays into SSA temporaries: elements that become temporaries,
// PHIs at joins, undefined reads and lost old values, elements that cross
// calls, fixed registers into the array, empty arrays, and what the pass
// refuses.
#include "cfg/dce.h"
#include "cfg/program_fixture.h"
#include "cfg/reg_array_ssa.h"
#include "cfg/ssa.h"
#include "ir/fixed_reg.h"
#include "ir/usedef_query.h"
#include "ir/vec_array.h"
#include "support/interp/harness.h"
#include "support/interp/program_gen.h"
#include "support/interp/structured_gen.h"

namespace {

// Builds small programs by hand, brings them into SSA form and converts one register array, then
// checks what is left in the instructions, function parameters, fixed registers and the array's
// record. A case that converts successfully first builds its code and declares its outputs, then
// calls ToSSA, then converts. The outputs must come before ToSSA, because it starts with dead code
// elimination. INST pointers taken while building are read again after the conversion, so the same
// instruction is compared across it. The last test swaps the hand-built programs for generated
// ones and compares what they compute.
class RegArraySsaTest : public ProgramTest {
protected:
	ZEL_UINT32 Array(ZEL_UINT32 uRegs)
	{
		return AddVecArrayReg(psState, ARRAY_TYPE_NORMAL, ZOR_UNDEF, ZOR_REGTYPE_TEMP, uRegs);
	}
	// The operand for one element: the array's number with uElem as the index. uElem is not
	// checked against the array's size here, and the out-of-range test depends on that.
	ARG E(ZEL_UINT32 uArray, ZEL_UINT32 uElem)
	{
		ARG sArg;
		InitArrayArg(psState, uArray, uElem, &sArg);
		return sArg;
	}

	// sLiveness is filled by dead code elimination, read by SSA construction and freed last, so
	// the three calls cannot be reordered.
	void ToSSA()
	{
		EliminateDeadCode(psState, &sLiveness);
		ConvertToSSAForm(psState, &sLiveness);
		FreeProgramLiveness(psState, &sLiveness);
	}

	INST *DefOf(const ARG &sArg) { return UseDefGetDefInst(psState, sArg.uType, sArg.uNumber, nullptr); }

	// Array operands left anywhere in the program.
	int ArrayOperands()
	{
		// Counts destinations and sources in every function, callees included. Old destination
		// values and function parameters are not part of the count.
		int iCount = 0;
		for (ZOR_LIST_ENTRY *ps = psState->sFuncList.psHead; ps != nullptr; ps = ps->psNext) {
			const CFG *psCfg = &FUNC_FROM_LIST_ENTRY(ps)->sCfg;
			for (ZEL_UINT32 u = 0; u < psCfg->uNumBlocks; u++) {
				for (INST *psInst : BlockInsts(psCfg->apsAllBlocks[u])) {
					for (ZEL_UINT32 i = 0; i < psInst->uDestCount; i++) {
						iCount += psInst->asDest[i].uType == ZOR_REGTYPE_REGARRAY ? 1 : 0;
					}
					for (ZEL_UINT32 i = 0; i < psInst->uArgumentCount; i++) {
						iCount += psInst->asArg[i].uType == ZOR_REGTYPE_REGARRAY ? 1 : 0;
					}
				}
			}
		}
		return iCount;
	}
};

TEST_F(RegArraySsaTest, TheOnlyElementUsedBecomesOneTemporary)
{
	Ok([&] {
		Main(1);
		ZEL_UINT32 a = Array(4), t0 = Temp(), t1 = Temp();
		INST *psWrite = Op(Blk(psMain, 0), IUADD32, {E(a, 2)}, {T(t0), Imm(1)});
		INST *psRead = Op(Blk(psMain, 0), IUADD32, {T(t1)}, {E(a, 2), Imm(2)});
		Outputs({T(t1)});
		ToSSA();
		ConvertRegisterArrayToSSA(psState, a);
		// A converted array loses its record, so its number must not be used for new operands
		// afterwards.
		EXPECT_EQ(psState->apsVecArrayReg[a], nullptr);
		EXPECT_EQ(ArrayOperands(), 0);
		ASSERT_EQ(psWrite->asDest[0].uType, static_cast<ZEL_UINT32>(ZOR_REGTYPE_TEMP));
		EXPECT_EQ(psRead->asArg[0].uType, static_cast<ZEL_UINT32>(ZOR_REGTYPE_TEMP));
		// Equal numbers tie the read to the write; the temporary types alone would also hold for
		// two unrelated temporaries.
		EXPECT_EQ(psRead->asArg[0].uNumber, psWrite->asDest[0].uNumber);
		EXPECT_EQ(CheckIr(psState), "");
	});
}

TEST_F(RegArraySsaTest, WritesInBothArmsMeetInAPhiAtTheJoin)
{
	Ok([&] {
		// 0 -> {1, 2} -> 3 (exit): each arm writes element 0, 3 reads it.
		Main(4);
		ZEL_UINT32 a = Array(2), t0 = Temp(), t1 = Temp();
		ZEL_UINT32 uPred = Test(Blk(psMain, 0), t0);
		B.Cond(Blk(psMain, 0), Blk(psMain, 1), Blk(psMain, 2), uPred);
		INST *psThen = Op(Blk(psMain, 1), IMOV, {E(a, 0)}, {Imm(1)});
		INST *psElse = Op(Blk(psMain, 2), IMOV, {E(a, 0)}, {Imm(2)});
		B.Uncond(Blk(psMain, 1), Blk(psMain, 3));
		B.Uncond(Blk(psMain, 2), Blk(psMain, 3));
		INST *psRead = Op(Blk(psMain, 3), IUADD32, {T(t1)}, {E(a, 0), T(t0)});
		Outputs({T(t1)});
		ToSSA();
		ConvertRegisterArrayToSSA(psState, a);
		INST *psPhi = DefOf(psRead->asArg[0]);
		ASSERT_NE(psPhi, nullptr);
		ASSERT_EQ(psPhi->eOpcode, IPHI);
		EXPECT_EQ(psPhi->psBlock, psRead->psBlock);
		std::vector<INST *> apsArgDefs;
		for (ZEL_UINT32 i = 0; i < psPhi->uArgumentCount; i++) {
			apsArgDefs.push_back(DefOf(psPhi->asArg[i]));
		}
		// PHI arguments follow the order of the join's predecessors, which this test does not fix.
		// Sorting by uGlobalId gives a stable order in which psThen, built first, precedes psElse.
		std::sort(apsArgDefs.begin(), apsArgDefs.end(), [](INST *a, INST *b) { return a->uGlobalId < b->uGlobalId; });
		EXPECT_EQ(apsArgDefs, (std::vector<INST *>{psThen, psElse}));
		EXPECT_EQ(CheckIr(psState), "");
	});
}

TEST_F(RegArraySsaTest, ReadsOfUnwrittenElementsAreUndefinedAndPartialWritesLoseTheirOldValue)
{
	Ok([&] {
		Main(1);
		ZEL_UINT32 a = Array(3), t0 = Temp(), t1 = Temp(), t2 = Temp();
		INST *psRead = Op(Blk(psMain, 0), IUADD32, {T(t1)}, {E(a, 1), T(t0)});
		ZEL_UINT32 uPred = Test(Blk(psMain, 0), t0);
		INST *psPartial = Op(Blk(psMain, 0), IMOV, {E(a, 2)}, {T(t0)});
		// When the predicate blocks the write, element 2 keeps its earlier value, so the
		// instruction has to carry that value as an old destination.
		SetPredSrc(psState, psPartial, uPred, ZEL_FALSE);
		ARG sOld = E(a, 2);
		SetPartialDest(psState, psPartial, 0, &sOld);
		Op(Blk(psMain, 0), IUADD32, {T(t2)}, {E(a, 2), T(t1)});
		Outputs({T(t2)});
		ToSSA();
		// ToSSA leaves the array's old value in place, which shows that the null pointer checked
		// below is the conversion's doing.
		ASSERT_NE(psPartial->apsOldDest[0], nullptr);
		ConvertRegisterArrayToSSA(psState, a);
		EXPECT_EQ(psRead->asArg[0].uType, static_cast<ZEL_UINT32>(ZOR_REGTYPE_UNINITIALIZED));
		// Nothing writes element 2 before this instruction, so there is no earlier value to keep
		// and the old destination is dropped rather than replaced by a temporary.
		EXPECT_EQ(psPartial->apsOldDest[0], nullptr);
		EXPECT_EQ(psPartial->asDest[0].uType, static_cast<ZEL_UINT32>(ZOR_REGTYPE_TEMP));
		EXPECT_EQ(CheckIr(psState), "");
	});
}

TEST_F(RegArraySsaTest, AnElementReadInACalleeIsPassedByEveryCall)
{
	Ok([&] {
		// F: t2 = element 1 + 1. Main: element 1 = 7; call F; t3 = element 0.
		ZEL_UINT32 a = Array(2), t2 = Temp(), t3 = Temp();
		FUNC *psF = B.Func(1);
		Op(Blk(psF, 0), IUADD32, {T(t2)}, {E(a, 1), Imm(1)});
		Main(3);
		INST *psSeven = Op(Blk(psMain, 0), IMOV, {E(a, 1)}, {Imm(7)});
		Op(Blk(psMain, 0), IMOV, {E(a, 0)}, {Imm(9)});
		B.Uncond(Blk(psMain, 0), Blk(psMain, 1));
		INST *psCall = CallWith(Blk(psMain, 1), psF, {}, {});
		B.Uncond(Blk(psMain, 1), Blk(psMain, 2));
		Op(Blk(psMain, 2), IMOV, {T(t3)}, {E(a, 0)});
		Outputs({T(t2), T(t3)});
		ToSSA();
		// Counted after ToSSA, which already turns ordinary temporaries that cross the call, such
		// as t2, into parameters. Any difference from here on comes from the array alone.
		const ZEL_UINT32 uInputs = psF->sIn.uCount;
		const ZEL_UINT32 uOutputs = psF->sOut.uCount;
		ConvertRegisterArrayToSSA(psState, a);
		// Element 1 goes in; element 0, which F does not touch, does not.
		ASSERT_EQ(psF->sIn.uCount, uInputs + 1);
		EXPECT_EQ(psF->sOut.uCount, uOutputs);
		EXPECT_EQ(psF->sIn.asArray[uInputs].uType, static_cast<ZEL_UINT32>(ZOR_REGTYPE_TEMP));
		// Call arguments pair with the callee's inputs by index, so the new input at position
		// uInputs needs its argument at that same position, here the value 7 written before the
		// call.
		ASSERT_EQ(psCall->uArgumentCount, uInputs + 1);
		EXPECT_EQ(DefOf(psCall->asArg[uInputs]), psSeven);
		EXPECT_EQ(ArrayOperands(), 0);
		EXPECT_EQ(CheckIr(psState), "");
	});
}

TEST_F(RegArraySsaTest, AnInputFixedRegisterIntoTheArrayNamesItsTemporary)
{
	Ok([&] {
		Main(1);
		ZEL_UINT32 t1 = Temp();
		Outputs({T(t1)});
		ARG sInput;
		// The fixed register comes back as an array operand, so its number is the array to convert
		// and no call of Array is needed.
		GetFixedRegForSpecialReg(psState, ZOR_REGTYPE_SPECIAL_REGISTER, 4, PROGRAM_MAIN, &sInput, ZEL_TRUE);
		ASSERT_EQ(sInput.uType, static_cast<ZEL_UINT32>(ZOR_REGTYPE_REGARRAY));
		const ZEL_UINT32 a = sInput.uNumber;
		INST *psRead = Op(Blk(psMain, 0), IUADD32, {T(t1)}, {sInput, Imm(1)});
		ToSSA();
		ConvertRegisterArrayToSSA(psState, a);
		const FIXED_REG *psFixedReg = nullptr;
		// The main program's list also holds the output registers, so the input is picked out by
		// its location.
		for (ZOR_LIST_ENTRY *ps = psState->apsProgram[PROGRAM_MAIN]->sList.psHead; ps != nullptr; ps = ps->psNext) {
			if (FIXED_REG_FROM_ENTRY(ps)->eLocation == FIXED_REG_LOCATION_INPUT) {
				psFixedReg = FIXED_REG_FROM_ENTRY(ps);
			}
		}
		ASSERT_NE(psFixedReg, nullptr);
		// The fixed register stops pointing at the array and names the temporary in auVRegNum[0]
		// instead; the read must use that same temporary.
		EXPECT_EQ(psFixedReg->uRegArrayIdx, ZOR_UNDEF);
		EXPECT_EQ(psRead->asArg[0].uType, static_cast<ZEL_UINT32>(ZOR_REGTYPE_TEMP));
		EXPECT_EQ(psRead->asArg[0].uNumber, psFixedReg->auVRegNum[0]);
		const USEDEF_CHAIN *psChain = GetRegisterUseDefChain(psState, ZOR_REGTYPE_TEMP, psFixedReg->auVRegNum[0]);
		ASSERT_NE(psChain, nullptr);
		ASSERT_NE(psChain->psDef, nullptr);
		// No instruction writes the temporary. Its definition is the fixed register itself, and
		// without that record the read would look undefined.
		EXPECT_EQ(psChain->psDef->eType, DEF_TYPE_FIXEDREG);
		EXPECT_EQ(CheckIr(psState), "");
	});
}

// Accesses past the last element, and every access of an empty array, read
// zero and write nothing; an empty array keeps its record.
TEST_F(RegArraySsaTest, AccessesOutsideTheArrayBecomeUndefined)
{
	// With 2 elements the valid indices are 0 and 1, so 3 and 5 both lie outside; with 0 elements
	// no index is valid.
	for (ZEL_UINT32 uRegs : {0U, 2U}) {
		SCOPED_TRACE("elements " + std::to_string(uRegs));
		Ok([&] {
			Main(1);
			ZEL_UINT32 a = Array(uRegs), t0 = Temp(), t1 = Temp();
			INST *psWrite = Op(Blk(psMain, 0), IMOV, {E(a, 5)}, {T(t0)});
			INST *psRead = Op(Blk(psMain, 0), IUADD32, {T(t1)}, {E(a, 3), E(a, 5)});
			Outputs({T(t1)});
			ToSSA();
			ConvertRegisterArrayToSSA(psState, a);
			EXPECT_EQ(psWrite->asDest[0].uType, static_cast<ZEL_UINT32>(ZOR_REGTYPE_UNUSEDDEST));
			EXPECT_EQ(SrcValues(psRead), (std::vector<ZEL_UINT32>{0U, 0U}));
			EXPECT_EQ(psRead->asArg[0].uType, static_cast<ZEL_UINT32>(ZOR_REGTYPE_IMMEDIATE));
			EXPECT_EQ(psRead->asArg[1].uType, static_cast<ZEL_UINT32>(ZOR_REGTYPE_IMMEDIATE));
			EXPECT_EQ(psState->apsVecArrayReg[a] != nullptr, uRegs == 0);
			EXPECT_EQ(CheckIr(psState), "");
		});
	}
}

TEST_F(RegArraySsaTest, NoArrayOrAnArrayReadWholeIsAnInternalFault)
{
	Ok([&] {
		Main(1);
		Outputs({});
	});
	// No array has been added at this point, so the number 7 fails the range check.
	EXPECT_NE(Abort([&] { ConvertRegisterArrayToSSA(psState, 7); }).find("uArrayNum < psState->uNumVecArrayRegs"),
	          std::string::npos);
	// The expected abort ended the first half; the flag is cleared so that the second half can go
	// on with the same state.
	S.bAborted = false;
	ZEL_UINT32 a = 0;
	Ok([&] {
		a = Array(2);
		INST *psInst = Op(Blk(psMain, 0), IMOV, {T(Temp())}, {Imm(0)});
		// Replaces the placeholder immediate with the array as a whole. Such a source names no
		// single element, so no one temporary could stand for it.
		SetWholeArraySrc(psState, psInst, 0, a);
	});
	EXPECT_NE(Abort([&] { ConvertRegisterArrayToSSA(psState, a); }), "");
}

// Structured programs with calls and predicated writes that keep an array
// of four elements, put into SSA form first: the conversion keeps what
// they compute.
TEST(RegArraySsaEquivalenceTest, ConversionKeepsWhatStructuredProgramsCompute)
{
	// Counts, over all seeds, the functions other than main that have a call site. The check after
	// the loop keeps the test from passing on programs without calls.
	ZEL_UINT32 uCrossing = 0;
	for (ZEL_UINT64 uSeed = 1; uSeed <= 60; uSeed += kSeedStride) {
		SCOPED_TRACE("seed " + std::to_string(uSeed));
		TestState sState;
		ZOR_STATE *psState = sState.psState;
		TALVERN_COMPILE_PARAMS sParams = {};
		HarnessReport sReport;
		std::string sIr;
		ASSERT_EQ(sState.Run([&] {
			psState->psSAOffsets = &sParams;
			IrBuilder B(psState);
			B.SetCodeGenerated();
			StructuredGenOptions sOptions;
			sOptions.bCalls = true;
			sOptions.bPredicatedWrites = true;
			sOptions.bSwitches = false;
			sOptions.uArrayElements = 4;
			FUNC *psMain = GenerateStructuredProgram(B, uSeed, sOptions);
			// The generator's array is the last one added, so its number is taken straight after
			// generation.
			const ZEL_UINT32 uArray = psState->uNumVecArrayRegs - 1;
			MakeMainProgram(psState, psMain);
			PROGRAM_LIVENESS sLiveness;
			// SSA construction runs before the harness takes over, so a difference in results can
			// only come from the conversion.
			EliminateDeadCode(psState, &sLiveness);
			ConvertToSSAForm(psState, &sLiveness);
			FreeProgramLiveness(psState, &sLiveness);
			for (ZOR_LIST_ENTRY *ps = psState->sFuncList.psHead; ps != nullptr; ps = ps->psNext) {
				const FUNC *psFunc = FUNC_FROM_LIST_ENTRY(ps);
				uCrossing += (psFunc != psMain && psFunc->psCallSiteHead != nullptr) ? 1U : 0U;
			}
			HarnessCase sCase;
			sCase.psMain = psMain;
			sCase.uSeed = uSeed;
			sCase.bFixedRegIO = true;
			sCase.uTrials = 12;
			sReport = CheckPassKeepsMeaning(psState, sCase,
			                                [&](ZOR_STATE *psPassState) { ConvertRegisterArrayToSSA(psPassState, uArray); });
			EXPECT_EQ(psState->apsVecArrayReg[uArray], nullptr);
			sIr = CheckIr(psState);
			B.ReleaseAll();
			// sParams is declared after sState and is therefore destroyed first; the state must
			// not keep a pointer to it.
			psState->psSAOffsets = nullptr;
		}),
		          TV_OK);
		EXPECT_TRUE(sReport.bSame) << sReport.sText;
		// bSame means little if no trial was compared, so at least one is required.
		EXPECT_GT(sReport.uTrialsCompared, 0U) << sReport.sText;
		EXPECT_EQ(sIr, "");
	}
	EXPECT_GT(uCrossing, 3U);
}

} // namespace
