// Spill code: generated programs under tiny budgets keep their meaning when
// colouring, spilling and rebuilding repeat until every node has a colour,
// with the private scratch area modelled per instance; the scratch address
// arithmetic, rematerialisation, blocks that keep their code to themselves,
// immediates, the neighbour choice and the refusals.
#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "base/state_flags.h"
#include "cfg/dominators.h"
#include "cfg/liveness.h"
#include "cfg/walk.h"
#include "ir/emit.h"
#include "ir/arg_precolour.h"
#include "ir/bank_rules.h"
#include "ir/fixed_reg.h"
#include "ir/in_reg_const.h"
#include "ir/saprog_result.h"
#include "ir/inst_types.h"
#include "ir/operand.h"
#include "ir/reg_groups.h"
#include "ir/regtype.h"
#include "ir/test_type.h"
#include "ir/inst_query.h"
#include "ir/vreg.h"
#include "ir/vec_array.h"
#include "regalloc/prealloc_fixups.h"
#include "regalloc/regalloc_spill.h"
#include "regalloc/regalloc_state.h"
#include "support/interp/const_driver_model.h"
#include "support/interp/harness.h"
#include "support/interp/program_gen.h"
#include "support/ir_builder.h"
#include "support/ir_check.h"
#include "support/reg_check.h"
#include "support/usedef_check.h"
#include "support/zor_test.h"

namespace {

/* The scratch area as the driver sets it up. */

// Bytes of one core's area: every dword of an instance has a block of 32768
// instance slots, four bytes each (the test's own statement of the layout).
ZEL_UINT64 ModelCoreAreaBytes(ZOR_STATE *psState)
{
	return 4ULL * (static_cast<ZEL_UINT64>(psState->uPrivateScratchAreaSizeInDwords) * 32768ULL +
	               psState->uPrivateScratchPrefixInDwords);
}

// Each instance i runs in instance slot i of core i % 2; special register 32
// carries junk above its low 15 bits; the driver fills the scratch
// constants. Memory exists only where the instances' four-dword blocks
// lie, undefined until stored.
void PrepareScratch(ZOR_STATE *psState, Interp &sInterp)
{
	const ZEL_UINT32 uInstances = sInterp.InstanceCount();
	const ZEL_UINT32 uDwords = psState->uPrivateScratchAreaSizeInDwords;
	const ZEL_UINT64 uCoreBytes = ModelCoreAreaBytes(psState);
	for (ZEL_UINT32 uInstance = 0; uInstance < uInstances; uInstance++) {
		sInterp.SetReg(uInstance, ZOR_REGTYPE_SPECIAL_REGISTER, 32, uInstance | (0x2D5U << 15));
		sInterp.SetReg(uInstance, ZOR_REGTYPE_SPECIAL_REGISTER, 58, uInstance % 2);
	}
	ConstDriverPrepare(psState, sInterp);
	// A block of four dwords holds, for each instance slot in turn, its four
	// dwords; a dword of a one-dword block (an array indexed by single
	// dwords) holds one dword per slot, 32768 x 4 bytes after the previous
	// dword: the first of the four shares the four-dword block's start.
	for (ZEL_UINT32 uCore = 0; uCore < 2 && uDwords > 0; uCore++) {
		for (ZEL_UINT32 uBlock = 0; uBlock < (uDwords + 3) / 4; uBlock++) {
			const ZEL_UINT64 uBase = CONST_DRIVER_SCRATCH_BASE + uCore * uCoreBytes +
			                         4ULL * psState->uPrivateScratchPrefixInDwords + uBlock * 4ULL * 4 * 32768;
			for (ZEL_UINT32 uDword = 0; uDword < 4; uDword++) {
				const ZEL_UINT32 uBytes = (uDword == 0 ? 16U : 4U) * uInstances;
				const ZEL_UINT32 uIndex = sInterp.AddBuffer(uBase + uDword * 4ULL * 32768, std::vector<ZEL_UINT8>(uBytes, 0));
				sInterp.asBuffers[uIndex].abDefined.assign(uBytes, false);
			}
		}
	}
}

// What the output builder tells the driver about the area's size.
void SetScratchSizeConstant(ZOR_STATE *psState)
{
	psState->psScratchSizeConst->eFormat = INREGISTER_CONST_FORMAT_LITERAL;
	psState->psScratchSizeConst->uNum = static_cast<ZEL_UINT32>(ModelCoreAreaBytes(psState));
}

// The secondary program's results are not the main program's to colour (the
// build leaves that step to a stand-in): the scratch constants' temporaries.
void MarkScratchConstantsNonAlloc(ZOR_STATE *psState, REGALLOC_STATE *psRegState)
{
	const DRIVER_CONST *apsConsts[3] = {psState->apsTempBaseConst[0], psState->apsTempBaseConst[1],
	                                    psState->psScratchSizeConst};
	for (const DRIVER_CONST *psConst : apsConsts) {
		RegAlloc_MarkNodeNonAlloc(psRegState, psConst->psResult->psInFixedReg->auVRegNum[0]);
	}
}

/* The allocation loop of one program. */

struct SpillOutcome {
	ZEL_UINT32 uRounds = 0;
	ZEL_UINT32 uScratchDwords = 0;
	bool bColoured = false;
};

// Build, coalesce until nothing changes, then colour, spill and rebuild
// until every node has a colour (at most uMaxRounds spill rounds), and write
// the colours back.
SpillOutcome AllocateWithSpills(ZOR_STATE *psState, ZEL_UINT32 eProgram, ZEL_UINT32 uMaxRounds)
{
	SpillOutcome sOutcome;
	PROGRAM_LIVENESS sLiveness;
	PROGRAM_LIVENESS sSlotLiveness;
	CreateProgramLiveness(psState, &sLiveness, ZEL_TRUE, ZEL_TRUE);
	CreateProgramLiveness(psState, &sSlotLiveness, ZEL_FALSE, ZEL_TRUE);
	CalcLoopHeadersAllFuncs(psState);
	PROGRAM_LIVENESS *apsLiveness[2] = {&sLiveness, &sSlotLiveness};
	COALESCE_CONTEXT sCtx = {nullptr, 1};
	while (sCtx.bChanged != 0) {
		sCtx.bChanged = 0;
		RegAlloc_BuildRegState(psState, &sCtx.psRegState, eProgram, apsLiveness, ZEL_TRUE);
		MarkScratchConstantsNonAlloc(psState, sCtx.psRegState);
		DoOnProgramFuncs(psState, nullptr, RegAlloc_CoalesceBlock, &sCtx, eProgram);
	}
	REGALLOC_STATE *psRegState = sCtx.psRegState;
	for (ZEL_UINT32 uAttempt = 0; uAttempt < uMaxRounds + 8; uAttempt++) {
		ZEL_BOOL bRestart = ZEL_FALSE;
		RegAlloc_SimplifyAndSelect(psState, psRegState, &bRestart);
		if (psRegState->uSpillListHead != ZOR_UNDEF) {
			if (sOutcome.uRounds == uMaxRounds) {
				break;
			}
			RegAlloc_SpillStep(psState, psRegState);
			sOutcome.uRounds++;
		} else if (!bRestart) {
			sOutcome.bColoured = true;
			break;
		}
		RegAlloc_BuildRegState(psState, &psRegState, eProgram, apsLiveness, ZEL_TRUE);
		MarkScratchConstantsNonAlloc(psState, psRegState);
	}
	if (sOutcome.bColoured) {
		RegAlloc_ApplyColouring(psState, psRegState);
	}
	RegAlloc_FreeRegState(psState, &psRegState, ZEL_TRUE);
	FreeProgramLiveness(psState, &sLiveness);
	FreeProgramLiveness(psState, &sSlotLiveness);
	sOutcome.uScratchDwords = psState->uPrivateScratchAreaSizeInDwords;
	return sOutcome;
}

struct GeneratedRun {
	HarnessReport sReport;
	std::string sChecks;
	SpillOutcome sOutcome;
	ZEL_UINT32 uCode = TV_OK;
	std::string sPrinted;
};

// With bCompare the allocation runs inside the pass-equivalence harness;
// without, on its own (an abort then ends the run, as it ends a compile).
GeneratedRun RunGenerated(ZEL_UINT64 uSeed, ZEL_UINT32 uTempLimit, ZEL_UINT32 uFlags2, bool bDiamonds,
                          bool bCompare = true)
{
	GeneratedRun sRun;
	TestState sState;
	ZOR_STATE *psState = sState.psState;
	TALVERN_COMPILE_PARAMS sParams;
	std::memset(&sParams, 0, sizeof(sParams));
	sParams.uTempRegisterLimit = uTempLimit;
	sParams.uSampleCount = 1;
	std::string sColouring;
	sRun.uCode = sState.Run([&] {
		psState->psSAOffsets = &sParams;
		psState->uCompilerFlags2 |= uFlags2;
		IrBuilder sBuilder(psState);
		GeneratedProgram sProgram = GenerateMainProgram(psState, uSeed, bDiamonds);
		BindMainInputsToTemporaries(psState);
		// The core number and instance slot the scratch address reads, made
		// before the pass so that the main program's inputs keep their order.
		ARG sSpecial;
		GetFixedRegForSpecialReg(psState, ZOR_REGTYPE_SPECIAL_REGISTER, 58, PROGRAM_MAIN, &sSpecial, ZEL_FALSE);
		GetFixedRegForSpecialReg(psState, ZOR_REGTYPE_SPECIAL_REGISTER, 32, PROGRAM_MAIN, &sSpecial, ZEL_FALSE);
		HarnessCase sCase = sProgram.HarnessCaseFor(uSeed);
		sCase.bFixedRegIO = true;
		sCase.uTrials = 8;
		sCase.fnPrepare = PrepareScratch;
		InstallRegisterColouringCheck(psState, &sColouring);
		HarnessPass fnPass = [&](ZOR_STATE *psPassState) {
			psPassState->uFlags2 &= ~ZOR_FLAGS2_SSA_FORM;
			RunPreAllocationFixups(psPassState);
			EnsureScratchConstants(psPassState);
			CreateRegisterGroupIndex(psPassState);
			sRun.sOutcome = AllocateWithSpills(psPassState, PROGRAM_MAIN, 24);
			FreeRegisterGroupIndex(psPassState);
			SetScratchSizeConstant(psPassState);
		};
		if (!bCompare) {
			fnPass(psState);
			return;
		}
		sRun.sReport = CheckPassKeepsMeaning(psState, sCase, fnPass);
		sRun.sChecks = CheckIr(psState);
		psState->pfnRegAllocApplyHook = nullptr;
		sBuilder.ReleaseAll();
		psState->psSAOffsets = nullptr;
	});
	sRun.sChecks += sColouring;
	sRun.sPrinted = sState.Alloc().sPrinted;
	return sRun;
}

// Budgets from 4 to 16 temporaries: spilling until the colouring succeeds
// ends in a few rounds, the checker finds no two live values in one
// register, and the program computes the same outputs and memory, its
// spilled values going through each instance's own scratch slots.
TEST(RegAllocSpillTest, GeneratedProgramsKeepTheirMeaningUnderTinyBudgets)
{
	ZEL_UINT32 uSpilling = 0;
	for (ZEL_UINT64 uSeed = 1; uSeed <= 12; uSeed++) {
		for (ZEL_UINT32 uLimit : {8U, 10U, 12U, 16U}) {
			SCOPED_TRACE("seed " + std::to_string(uSeed) + " limit " + std::to_string(uLimit));
			GeneratedRun sRun = RunGenerated(uSeed, uLimit, 0, uSeed % 2 == 0);
			ASSERT_EQ(sRun.uCode, TV_OK) << sRun.sPrinted;
			ASSERT_TRUE(sRun.sOutcome.bColoured) << sRun.sOutcome.uRounds << sRun.sPrinted << sRun.sReport.sText.substr(0, 3000);
			EXPECT_TRUE(sRun.sReport.bSame) << sRun.sReport.sText;
			EXPECT_GT(sRun.sReport.uTrialsCompared, 0U);
			EXPECT_EQ(sRun.sChecks, "");
			uSpilling += sRun.sOutcome.uRounds > 0 ? 1U : 0U;
		}
	}
	EXPECT_GT(uSpilling, 10U);
}

// Without spilling, a program that cannot be coloured unless a value that
// cannot be recomputed goes to memory is refused with "Spilling".
TEST(RegAllocSpillTest, NeverSpillRefusesWithSpilling)
{
	ZEL_UINT32 uRefused = 0;
	for (ZEL_UINT64 uSeed = 1; uSeed <= 4; uSeed++) {
		SCOPED_TRACE("seed " + std::to_string(uSeed));
		GeneratedRun sRun = RunGenerated(uSeed, 8, TV2_NEVERSPILL, false, false);
		if (sRun.uCode == TV_OK) {
			EXPECT_EQ(sRun.sOutcome.uScratchDwords, 0U);
			continue;
		}
		EXPECT_EQ(sRun.uCode, static_cast<ZEL_UINT32>(TV_ERR_GENERIC));
		EXPECT_NE(sRun.sPrinted.find("Spilling"), std::string::npos) << sRun.sPrinted;
		uRefused++;
	}
	EXPECT_GT(uRefused, 0U);
}

/* Temporary arrays. */

// One array access of the array program: an indexed load from array 0 at
// uLoadOffset + (input 2 AND uLoadMask), stored indexed into array 1 at
// uStoreOffset + (input 3 AND uStoreMask), both indices stepping by uStride
// dwords; every element of both arrays and a few plain values reach the
// outputs. A mask too wide for its array makes the access undefined for
// some inputs (the harness then skips them).
struct ArrayProgram {
	ZEL_UINT32 uLenA = 12;
	ZEL_UINT32 uLenB = 8;
	ZEL_UINT32 uStride = 1;
	ZEL_UINT32 uLoadOffset = 1;
	ZEL_UINT32 uLoadMask = 7;
	ZEL_UINT32 uStoreOffset = 2;
	ZEL_UINT32 uStoreMask = 3;
	// The store is predicated by a test of input 3 (so it may not happen).
	bool bPredicatedStore = false;
};

struct ArrayRun {
	HarnessReport sReport;
	// Without the harness: the code after the pass run on given inputs.
	std::string sRunFailure;
	std::vector<std::vector<ZEL_UINT32>> aauOutputs;
	std::string sChecks;
	SpillOutcome sOutcome;
	ZEL_UINT32 uCode = TV_OK;
	std::string sPrinted;
	ZEL_UINT32 uSpilledArrays = 0;
	bool bArrayRefsLeft = false;
};

// The main program's own input or output registers in order, as its fixed
// registers name them (not the special registers the scratch address reads).
std::vector<std::pair<ZEL_UINT32, ZEL_UINT32>> MainIoRegs(ZOR_STATE *psState, ZEL_UINT32 eLocation)
{
	std::vector<std::pair<ZEL_UINT32, ZEL_UINT32>> asRegs;
	const FIXED_REG_LIST *psList = psState->apsProgram[PROGRAM_MAIN];
	for (ZOR_LIST_ENTRY *psEntry = psList->sList.psHead; psEntry != nullptr; psEntry = psEntry->psNext) {
		const FIXED_REG *psFixedReg = FIXED_REG_FROM_ENTRY(psEntry);
		if (psFixedReg->eLocation != eLocation || psFixedReg->sPReg.uType == ZOR_REGTYPE_SPECIAL_REGISTER) {
			continue;
		}
		for (ZEL_UINT32 uReg = 0; uReg < psFixedReg->uConsecutiveRegsCount; uReg++) {
			asRegs.emplace_back(psFixedReg->uVRegType, psFixedReg->auVRegNum[uReg]);
		}
	}
	return asRegs;
}

// With aauInputs the allocation runs on its own and the code after it runs
// on those inputs (one row per instance); else inside the harness.
ArrayRun RunArrayProgram(const ArrayProgram &sShape, ZEL_UINT32 uTempLimit, ZEL_UINT64 uSeed,
                         const std::vector<std::vector<ZEL_UINT32>> &aauInputs = {})
{
	ArrayRun sRun;
	TestState sState;
	ZOR_STATE *psState = sState.psState;
	TALVERN_COMPILE_PARAMS sParams;
	std::memset(&sParams, 0, sizeof(sParams));
	sParams.uTempRegisterLimit = uTempLimit;
	sParams.uSampleCount = 1;
	std::string sColouring;
	sRun.uCode = sState.Run([&] {
		psState->psSAOffsets = &sParams;
		IrBuilder sBuilder(psState);
		sBuilder.SetCodeGenerated();
		EnableUseDefInfo(psState, false);
		FUNC *psMain = sBuilder.Func(1, "MAIN");
		const std::vector<ZEL_UINT32> auIn = sBuilder.Params(psMain, true, 4);
		const std::vector<ZEL_UINT32> auOut = sBuilder.Params(psMain, false, 2);
		CODEBLOCK *psBlock = sBuilder.Block(psMain, 0);
		const ZEL_UINT32 auArray[2] = {AddVecArrayReg(psState, ARRAY_TYPE_NORMAL, 0, ZOR_REGTYPE_TEMP, sShape.uLenA),
		                               AddVecArrayReg(psState, ARRAY_TYPE_NORMAL, 1, ZOR_REGTYPE_TEMP, sShape.uLenB)};
		const ZEL_UINT32 auLen[2] = {sShape.uLenA, sShape.uLenB};
		auto fnTemp = [&](ZEL_UINT32 uNumber) {
			ARG sArg;
			InitInstArg(psState, ZOR_REGTYPE_TEMP, uNumber, &sArg);
			return sArg;
		};
		auto fnElem = [&](ZEL_UINT32 uArray, ZEL_UINT32 uOffset) {
			ARG sArg;
			InitArrayArg(psState, auArray[uArray], uOffset, &sArg);
			return sArg;
		};
		auto fnOp2 = [&](IOPCODE eOpcode, const ARG &sDest, const ARG &sA, const ARG &sB) {
			INST *psInst = sBuilder.Append(psBlock, eOpcode);
			SetDestFromArg(psState, psInst, 0, &sDest);
			SetSrcFromArg(psState, psInst, 0, &sA);
			SetSrcFromArg(psState, psInst, 1, &sB);
			return psInst;
		};
		const ARG sImmStride = MakeImmediateArg(psState, sShape.uStride);
		for (ZEL_UINT32 uArray = 0; uArray < 2; uArray++) {
			for (ZEL_UINT32 uElem = 0; uElem < auLen[uArray]; uElem++) {
				fnOp2(IIADD32, fnElem(uArray, uElem), fnTemp(auIn[uArray]), MakeImmediateArg(psState, 3 * uElem + 1));
			}
		}
		// Values live across the accesses, for register pressure.
		std::vector<ARG> asLive;
		for (ZEL_UINT32 uValue = 0; uValue < 6; uValue++) {
			asLive.push_back(fnTemp(sBuilder.Temp()));
			fnOp2(IIMUL32, asLive.back(), fnTemp(auIn[uValue % 4]), MakeImmediateArg(psState, 5 + uValue));
		}
		const ARG sLoadIndex = fnTemp(sBuilder.Temp());
		const ARG sLoadMasked = fnTemp(sBuilder.Temp());
		fnOp2(IAND, sLoadMasked, fnTemp(auIn[2]), MakeImmediateArg(psState, sShape.uLoadMask));
		fnOp2(IIMUL32, sLoadIndex, sLoadMasked, sImmStride);
		const ARG sLoaded = fnTemp(sBuilder.Temp());
		const ARG sLoadElem = fnElem(0, sShape.uLoadOffset);
		INST *psLoad = EmitIndexedLoadStore(psState, psBlock, nullptr, nullptr, IIDXLOAD, &sLoaded, &sLoadElem,
		                                    &sLoadIndex);
		SetIdxRWParam1(psState, psLoad, sShape.uStride);
		const ARG sStoreIndex = fnTemp(sBuilder.Temp());
		const ARG sStoreMasked = fnTemp(sBuilder.Temp());
		fnOp2(IAND, sStoreMasked, fnTemp(auIn[3]), MakeImmediateArg(psState, sShape.uStoreMask));
		fnOp2(IIMUL32, sStoreIndex, sStoreMasked, sImmStride);
		ZEL_UINT32 uPred = ZOR_UNDEF;
		if (sShape.bPredicatedStore) {
			uPred = GetNextPredicateRegister(psState);
			INST *psTest = sBuilder.Append(psBlock, IUCOMP32);
			SetDest(psState, psTest, 0, ZOR_REGTYPE_PREDICATE, uPred);
			SetSrcFromArg(psState, psTest, 0, &sStoreMasked);
			SetSrc(psState, psTest, 1, ZOR_REGTYPE_IMMEDIATE, 0);
			SetInstTestType(psState, psTest, TEST_TYPE_EQ);
		}
		const ARG sStoreElem = fnElem(1, sShape.uStoreOffset);
		INST *psStore =
		    EmitIndexedLoadStore(psState, psBlock, nullptr, nullptr, IIDXSTORE, &sStoreElem, &sLoaded, &sStoreIndex);
		SetIdxRWParam1(psState, psStore, sShape.uStride);
		if (uPred != ZOR_UNDEF) {
			SetPredSrc(psState, psStore, uPred, ZEL_FALSE);
		}
		// Every element and value reaches an output.
		ARG asSum[2] = {sLoaded, asLive[0]};
		for (ZEL_UINT32 uArray = 0; uArray < 2; uArray++) {
			for (ZEL_UINT32 uElem = 0; uElem < auLen[uArray]; uElem++) {
				const ARG sNext = fnTemp(sBuilder.Temp());
				fnOp2(IIADD32, sNext, asSum[uArray], fnElem(uArray, uElem));
				asSum[uArray] = sNext;
			}
		}
		for (ZEL_UINT32 uValue = 1; uValue < asLive.size(); uValue++) {
			const ARG sNext = fnTemp(sBuilder.Temp());
			fnOp2(IXOR, sNext, asSum[1], asLive[uValue]);
			asSum[1] = sNext;
		}
		for (ZEL_UINT32 uOut = 0; uOut < 2; uOut++) {
			INST *psMove = sBuilder.Append(psBlock, IMOV);
			SetDest(psState, psMove, 0, ZOR_REGTYPE_TEMP, auOut[uOut]);
			SetSrcFromArg(psState, psMove, 0, &asSum[uOut]);
		}
		MakeMainProgram(psState, psMain);
		BindMainInputsToTemporaries(psState);
		ARG sSpecial;
		GetFixedRegForSpecialReg(psState, ZOR_REGTYPE_SPECIAL_REGISTER, 58, PROGRAM_MAIN, &sSpecial, ZEL_FALSE);
		GetFixedRegForSpecialReg(psState, ZOR_REGTYPE_SPECIAL_REGISTER, 32, PROGRAM_MAIN, &sSpecial, ZEL_FALSE);
		HarnessCase sCase;
		sCase.psMain = psMain;
		sCase.uSeed = uSeed;
		sCase.bFixedRegIO = true;
		sCase.uTrials = 12;
		sCase.fnPrepare = PrepareScratch;
		InstallRegisterColouringCheck(psState, &sColouring);
		HarnessPass fnPass = [&](ZOR_STATE *psPassState) {
			RunPreAllocationFixups(psPassState);
			EnsureScratchConstants(psPassState);
			// Each array one mandatory run, as the register-group set-up links it.
			CreateRegisterGroupIndex(psPassState);
			for (ZEL_UINT32 uArray : auArray) {
				const VEC_ARRAY_REG *psArray = psPassState->apsVecArrayReg[uArray];
				for (ZEL_UINT32 uElem = 1; uElem < psArray->uRegs; uElem++) {
					const ZEL_UINT32 uReg = psArray->uBaseReg + uElem;
					AddRegisterGroupLink(psPassState, uReg - 1, GetOrCreateRegisterGroup(psPassState, uReg - 1), uReg,
					                     GetOrCreateRegisterGroup(psPassState, uReg), ZEL_FALSE, REG_GROUP_PRI_MANDATORY);
				}
			}
			sRun.sOutcome = AllocateWithSpills(psPassState, PROGRAM_MAIN, 24);
			FreeRegisterGroupIndex(psPassState);
			SetScratchSizeConstant(psPassState);
			sRun.uSpilledArrays = 0;
			for (ZEL_UINT32 uArray : auArray) {
				const VEC_ARRAY_REG *psArray = psPassState->apsVecArrayReg[uArray];
				sRun.uSpilledArrays += psArray->uSpillAddress != ZOR_UNDEF ? 1U : 0U;
				sRun.bArrayRefsLeft = sRun.bArrayRefsLeft || (psArray->uSpillAddress != ZOR_UNDEF &&
				                                              psArray->sArrayVReg.sUseDefChain.sTree.psBase != nullptr);
			}
		};
		if (!aauInputs.empty()) {
			fnPass(psState);
			const ZEL_UINT32 uInstances = static_cast<ZEL_UINT32>(aauInputs.size());
			Interp sInterp(psState, uInstances);
			const auto asIn = MainIoRegs(psState, FIXED_REG_LOCATION_INPUT);
			const auto asOut = MainIoRegs(psState, FIXED_REG_LOCATION_OUTPUT);
			for (ZEL_UINT32 uInstance = 0; uInstance < uInstances; uInstance++) {
				for (size_t uIn = 0; uIn < aauInputs[uInstance].size(); uIn++) {
					sInterp.SetReg(uInstance, asIn[uIn].first, asIn[uIn].second, aauInputs[uInstance][uIn]);
				}
			}
			PrepareScratch(psState, sInterp);
			const InterpResult sResult = sInterp.Run(psMain);
			sRun.sRunFailure = sResult.Ok() ? "" : sResult.Describe();
			for (ZEL_UINT32 uInstance = 0; uInstance < uInstances && sResult.Ok(); uInstance++) {
				sRun.aauOutputs.emplace_back();
				for (const auto &sReg : asOut) {
					const InterpValue sValue = sInterp.Reg(uInstance, sReg.first, sReg.second);
					sRun.aauOutputs.back().push_back(sValue.bDefined ? sValue.uBits : 0xDEADDEADU);
				}
			}
		} else {
			sRun.sReport = CheckPassKeepsMeaning(psState, sCase, fnPass);
		}
		sRun.sChecks = CheckIr(psState);
		psState->pfnRegAllocApplyHook = nullptr;
		sBuilder.ReleaseAll();
		psState->psSAOffsets = nullptr;
	});
	sRun.sChecks += sColouring;
	sRun.sPrinted = sState.Alloc().sPrinted;
	return sRun;
}

// Arrays that cannot stay in registers move into the scratch area: with
// indices stepping by one dword (one-dword blocks) and by four (four-dword
// blocks, the low bits of the offset static), loads, indexed loads and
// indexed stores, predicated or not, keep the program's outputs.
TEST(RegAllocSpillTest, SpilledArraysKeepTheirMeaning)
{
	struct Case {
		const char *pszName;
		ArrayProgram sShape;
		ZEL_UINT32 uLimit;
	};
	ArrayProgram sSingle;
	ArrayProgram sBlocks;
	sBlocks.uStride = 4;
	sBlocks.uLoadOffset = 3;
	sBlocks.uLoadMask = 1;
	sBlocks.uStoreOffset = 1;
	sBlocks.uStoreMask = 1;
	ArrayProgram sPredicated = sSingle;
	sPredicated.bPredicatedStore = true;
	ArrayProgram sBlocksPredicated = sBlocks;
	sBlocksPredicated.bPredicatedStore = true;
	const Case asCases[] = {
	    {"one-dword blocks", sSingle, 10},      {"one-dword blocks, roomier", sSingle, 12},
	    {"four-dword blocks", sBlocks, 8},      {"predicated store", sPredicated, 10},
	    {"four-dword blocks, predicated", sBlocksPredicated, 10},
	};
	for (const Case &sCase : asCases) {
		for (ZEL_UINT64 uSeed = 1; uSeed <= 2; uSeed++) {
			SCOPED_TRACE(std::string(sCase.pszName) + " seed " + std::to_string(uSeed));
			ArrayRun sRun = RunArrayProgram(sCase.sShape, sCase.uLimit, uSeed);
			EXPECT_EQ(sRun.uCode, TV_OK) << sRun.sPrinted;
			EXPECT_TRUE(sRun.sOutcome.bColoured) << sRun.sOutcome.uRounds << sRun.sPrinted;
			if (sRun.uCode != TV_OK || !sRun.sOutcome.bColoured) {
				continue;
			}
			EXPECT_GT(sRun.uSpilledArrays, 0U);
			EXPECT_FALSE(sRun.bArrayRefsLeft);
			EXPECT_TRUE(sRun.sReport.bSame) << sRun.sReport.sText;
			EXPECT_GT(sRun.sReport.uTrialsCompared, 0U);
			EXPECT_EQ(sRun.sChecks, "");
		}
	}
}

// Hostile indices: the load and store indices are whatever the inputs hold
// (all ones, the sign bit, just past the array). Clamped to the array, each
// access stays in its own array and its own instance's slots: the load reads
// the last element of array 0 and the store writes the last of array 1,
// every instance computes from its own inputs, and nothing runs outside
// the scratch memory the driver gave.
TEST(RegAllocSpillTest, HostileArrayIndexStaysInItsArray)
{
	ArrayProgram sShape;
	sShape.uLoadMask = 0xFFFFFFFFU;
	sShape.uStoreMask = 0xFFFFFFFFU;
	ArrayProgram sBlocks = sShape;
	sBlocks.uStride = 4;
	sBlocks.uLoadOffset = 3;
	sBlocks.uStoreOffset = 1;
	for (const ArrayProgram &sCase : {sShape, sBlocks}) {
		SCOPED_TRACE("stride " + std::to_string(sCase.uStride));
		const std::vector<ZEL_UINT32> auIndices = {0xFFFFFFFFU, 0x80000000U, 0x7FFFFFFFU, 12, 0xFFFFFFF0U, 40};
		std::vector<std::vector<ZEL_UINT32>> aauInputs;
		for (ZEL_UINT32 uInstance = 0; uInstance < auIndices.size(); uInstance++) {
			aauInputs.push_back({100 * uInstance, 7000 + uInstance, auIndices[uInstance],
			                     auIndices[(uInstance + 1) % auIndices.size()]});
		}
		ArrayRun sRun = RunArrayProgram(sCase, 12, 1, aauInputs);
		ASSERT_EQ(sRun.uCode, TV_OK) << sRun.sPrinted;
		ASSERT_TRUE(sRun.sOutcome.bColoured);
		ASSERT_EQ(sRun.uSpilledArrays, 2U);
		ASSERT_EQ(sRun.sRunFailure, "");
		ASSERT_EQ(sRun.aauOutputs.size(), aauInputs.size());
		for (ZEL_UINT32 uInstance = 0; uInstance < aauInputs.size(); uInstance++) {
			const std::vector<ZEL_UINT32> &auIn = aauInputs[uInstance];
			std::vector<ZEL_UINT32> auA;
			std::vector<ZEL_UINT32> auB;
			for (ZEL_UINT32 uElem = 0; uElem < sCase.uLenA; uElem++) {
				auA.push_back(auIn[0] + 3 * uElem + 1);
			}
			for (ZEL_UINT32 uElem = 0; uElem < sCase.uLenB; uElem++) {
				auB.push_back(auIn[1] + 3 * uElem + 1);
			}
			// The index (input times the step, in 32 bits) clamped to the
			// largest one in whole steps that keeps the element in the array.
			auto fnElement = [&](ZEL_UINT32 uInput, ZEL_UINT32 uOffset, ZEL_UINT32 uLen) {
				const ZEL_UINT32 uIndex = uInput * sCase.uStride;
				const ZEL_UINT32 uMax = (uLen - 1 - uOffset) / sCase.uStride * sCase.uStride;
				return uOffset + std::min(uIndex, uMax);
			};
			const ZEL_UINT32 uLoaded = auA[fnElement(auIn[2], sCase.uLoadOffset, sCase.uLenA)];
			auB[fnElement(auIn[3], sCase.uStoreOffset, sCase.uLenB)] = uLoaded;
			ZEL_UINT32 uOut0 = uLoaded;
			for (ZEL_UINT32 uValue : auA) {
				uOut0 += uValue;
			}
			ZEL_UINT32 uOut1 = auIn[0] * 5;
			for (ZEL_UINT32 uValue : auB) {
				uOut1 += uValue;
			}
			for (ZEL_UINT32 uValue = 1; uValue < 6; uValue++) {
				uOut1 ^= auIn[uValue % 4] * (5 + uValue);
			}
			EXPECT_EQ(sRun.aauOutputs[uInstance], (std::vector<ZEL_UINT32>{uOut0, uOut1})) << "instance " << uInstance;
		}
	}
}

/* Small programs. */

// One small program on a fresh state: made by the test, then built into an
// allocator state.
class SpillCase {
public:
	TestState S;
	ZOR_STATE *psState = S.psState;
	TALVERN_COMPILE_PARAMS sParams;
	PROGRAM_LIVENESS asLiveness[2];
	PROGRAM_LIVENESS *apsLiveness[2] = {&asLiveness[0], &asLiveness[1]};
	REGALLOC_STATE *psRegState = nullptr;
	IrBuilder *psBuilder = nullptr;
	FUNC *psMain = nullptr;
	std::vector<ZEL_UINT32> auIn;
	std::vector<ZEL_UINT32> auOut;

	SpillCase()
	{
		std::memset(&sParams, 0, sizeof(sParams));
		sParams.uTempRegisterLimit = 64;
		sParams.uSampleCount = 1;
		psState->psSAOffsets = &sParams;
	}
	~SpillCase() { psState->psSAOffsets = nullptr; }

	// Runs the body on the state with a builder, then releases what it made.
	template <typename F>
	AbortResult Run(F &&fnBody)
	{
		return S.RunCapture([&] {
			IrBuilder sBuilder(psState);
			psBuilder = &sBuilder;
			fnBody();
			FreeState();
		});
	}
	// The same; the test fails on an abort.
	template <typename F>
	void Ok(F &&fnBody)
	{
		AbortResult sResult = Run(fnBody);
		ASSERT_EQ(sResult.uCode, TV_OK) << sResult.sPrinted;
	}

	// in -> v -> out, v an ordinary value; returns v.
	ZEL_UINT32 MakeOneValueProgram()
	{
		MakeProgram(1, 1, 1);
		const ZEL_UINT32 uValue = psBuilder->Temp();
		Op2(Block(0), IIADD32, uValue, Temp(auIn[0]), Temp(auIn[0]));
		Op2(Block(0), IIADD32, auOut[0], Temp(uValue), Temp(auIn[0]));
		BuildState();
		return uValue;
	}

	// in -> out = in + in, with the state built; returns the add, where
	// spill code goes.
	INST *MakeOneUseProgram()
	{
		MakeProgram(1, 1, 1);
		INST *psUse = Op2(Block(0), IIADD32, auOut[0], Temp(auIn[0]), Temp(auIn[0]));
		BuildState();
		return psUse;
	}

	// A main program of uBlocks blocks in a row; the code is added by the test.
	void MakeProgram(ZEL_UINT32 uBlocks, ZEL_UINT32 uInputs, ZEL_UINT32 uOutputs)
	{
		psBuilder->SetCodeGenerated();
		EnableUseDefInfo(psState, false);
		psMain = psBuilder->Func(uBlocks, "MAIN");
		auIn = psBuilder->Params(psMain, true, uInputs);
		auOut = psBuilder->Params(psMain, false, uOutputs);
		CreateRegisterGroupIndex(psState);
	}
	CODEBLOCK *Block(ZEL_UINT32 uIdx) const { return psBuilder->Block(psMain, uIdx); }

	INST *Op2(CODEBLOCK *psBlock, IOPCODE eOpcode, ZEL_UINT32 uDest, const ARG &sA, const ARG &sB)
	{
		INST *psInst = psBuilder->Append(psBlock, eOpcode);
		SetDest(psState, psInst, 0, ZOR_REGTYPE_TEMP, uDest);
		SetSrcFromArg(psState, psInst, 0, &sA);
		SetSrcFromArg(psState, psInst, 1, &sB);
		return psInst;
	}
	ARG Temp(ZEL_UINT32 uNumber) const
	{
		ARG sArg;
		InitInstArg(psState, ZOR_REGTYPE_TEMP, uNumber, &sArg);
		return sArg;
	}
	ARG Imm(ZEL_UINT32 uValue) const { return MakeImmediateArg(psState, uValue); }

	// The program as the allocator takes it, with its state built.
	// fnSecondary adds to the secondary program once it exists.
	void BuildState(const std::function<void()> &fnSecondary = nullptr)
	{
		MakeMainProgram(psState, psMain);
		EnsureScratchConstants(psState);
		if (fnSecondary) {
			fnSecondary();
		}
		CreateProgramLiveness(psState, &asLiveness[0], ZEL_TRUE, ZEL_TRUE);
		CreateProgramLiveness(psState, &asLiveness[1], ZEL_FALSE, ZEL_TRUE);
		CalcLoopHeadersAllFuncs(psState);
		RegAlloc_BuildRegState(psState, &psRegState, PROGRAM_MAIN, apsLiveness, ZEL_TRUE);
	}
	// The spill step with uNode alone on the spill list.
	void SpillStepFrom(ZEL_UINT32 uNode)
	{
		psRegState->asNodes[uNode].auFlags |= NODE_FLAG_ON_SPILL_LIST;
		psRegState->uSpillListHead = uNode;
		psRegState->uSpillListTail = uNode;
		RegAlloc_SpillStep(psState, psRegState);
	}
	void FreeState()
	{
		if (psRegState != nullptr) {
			RegAlloc_FreeRegState(psState, &psRegState, ZEL_TRUE);
			FreeProgramLiveness(psState, &asLiveness[0]);
			FreeProgramLiveness(psState, &asLiveness[1]);
		}
		FreeRegisterGroupIndex(psState);
		psBuilder->ReleaseAll();
	}

	// The value a source holds, followed back through moves and immediate
	// loads in its block; ZOR_UNDEF when it is computed otherwise.
	static ZEL_UINT32 KnownValue(const INST *psInst, ZEL_UINT32 uArg)
	{
		ARG sArg = psInst->asArg[uArg];
		for (const INST *psPrev = GetPrevInst(psInst); psPrev != nullptr; psPrev = GetPrevInst(psPrev)) {
			if (sArg.uType == ZOR_REGTYPE_IMMEDIATE) {
				return sArg.uNumber;
			}
			if (psPrev->uDestCount == 1 && psPrev->asDest[0].uType == sArg.uType &&
			    psPrev->asDest[0].uNumber == sArg.uNumber) {
				if (psPrev->eOpcode != IMOV && psPrev->eOpcode != ILIMM) {
					return ZOR_UNDEF;
				}
				sArg = psPrev->asArg[0];
			}
		}
		return sArg.uType == ZOR_REGTYPE_IMMEDIATE ? sArg.uNumber : ZOR_UNDEF;
	}

	static std::vector<INST *> Accesses(const CODEBLOCK *psBlock)
	{
		std::vector<INST *> apsAccesses;
		for (INST *psInst : BlockInsts(psBlock)) {
			if (psInst->eOpcode == ILD || psInst->eOpcode == IST) {
				apsAccesses.push_back(psInst);
			}
		}
		return apsAccesses;
	}
};

// The address arithmetic of the block-major layout: bursts cut at four-dword
// blocks, each with its static offset; a prefix before the blocks; offset 0
// straight in the instruction; stores record their first dword.
TEST(RegAllocSpillSmallTest, StaticSlotsGiveBurstsAndOffsets)
{
	struct Case {
		ZEL_UINT32 uPrefix;
		ZEL_UINT32 uSlot;
		ZEL_UINT32 uCount;
		bool bLoad;
		std::vector<ZEL_UINT32> auBurstCounts;
		std::vector<ZEL_UINT32> auOffsets;
	};
	const Case asCases[] = {
	    // Slots 6 to 9: 2 + 2, the second 4 x (131072 - 2) bytes further.
	    {0, 6, 4, true, {2, 2}, {4U * (2 + 131072), 4U * 2 * 131072}},
	    {0, 0, 1, true, {1}, {0}},
	    {0, 3, 3, false, {1, 2}, {12, 4U * 131072}},
	    {5, 1, 2, false, {2}, {4U * 6}},
	    {0, 8, 4, true, {4}, {4U * 2 * 131072}},
	};
	for (const Case &sCase : asCases) {
		SCOPED_TRACE("slot " + std::to_string(sCase.uSlot) + " count " + std::to_string(sCase.uCount));
		SpillCase C;
		C.Ok([&] {
			INST *psUse = C.MakeOneUseProgram();
			ZOR_STATE *psState = C.psState;
			REGALLOC_STATE *psRegState = C.psRegState;
			psState->uPrivateScratchPrefixInDwords = sCase.uPrefix;
			psState->uPrivateScratchAreaSizeInDwords = 16;
			std::vector<ARG> asRegs;
			for (ZEL_UINT32 uReg = 0; uReg < sCase.uCount; uReg++) {
				asRegs.push_back(RegAlloc_MakeNoSpillTemp(psState, psRegState));
			}
			RegAlloc_EmitSpillAccess(psState, psRegState, psUse, sCase.uCount, asRegs.data(), nullptr, sCase.bLoad,
			                         sCase.uSlot, 0, nullptr, ZOR_UNDEF, ZEL_FALSE, 0);
			std::vector<INST *> apsAccesses = SpillCase::Accesses(C.Block(0));
			ASSERT_EQ(apsAccesses.size(), sCase.auBurstCounts.size());
			ZEL_UINT32 uReg = 0;
			for (size_t uBurst = 0; uBurst < apsAccesses.size(); uBurst++) {
				const INST *psMem = apsAccesses[uBurst];
				EXPECT_EQ(psMem->eOpcode, sCase.bLoad ? ILD : IST);
				EXPECT_EQ(psMem->u.psLdSt->uBurstLengthInBytes, 4 * sCase.auBurstCounts[uBurst]);
				EXPECT_EQ(SpillCase::KnownValue(psMem, sCase.bLoad ? 2 : 4), sCase.auOffsets[uBurst]);
				for (ZEL_UINT32 uData = 0; uData < sCase.auBurstCounts[uBurst]; uData++, uReg++) {
					const ARG &sData = sCase.bLoad ? psMem->asDest[uData] : psMem->asArg[12 + uData];
					EXPECT_EQ(sData.uNumber, asRegs[uReg].uNumber);
				}
				if (!sCase.bLoad) {
					EXPECT_EQ(psMem->u.psLdSt->uFirstDword, sCase.auOffsets[uBurst] / 4);
				}
				// Loads before the instruction, stores after it.
				EXPECT_EQ(InstIsBefore(psState, psMem, psUse), sCase.bLoad ? ZEL_TRUE : ZEL_FALSE);
			}
			if (sCase.auOffsets[0] == 0) {
				EXPECT_EQ(apsAccesses[0]->asArg[2].uType, ZOR_REGTYPE_IMMEDIATE);
			}
			// Consecutive data of one burst share one chain.
			if (sCase.auBurstCounts[0] > 1) {
				const REGISTER_GROUP *psGroup = FindRegisterGroup(psState, asRegs[0].uNumber);
				ASSERT_NE(psGroup, nullptr);
				ASSERT_NE(psGroup->psNext, nullptr);
				EXPECT_EQ(psGroup->psNext->uRegister, asRegs[1].uNumber);
			}
			EXPECT_EQ(CheckIr(psState), "");
		});
	}
}

// Code the allocator adds is not legalised again: every operand of the
// scratch address arithmetic that is not a temporary still to be coloured
// (the driver's base and size constants, the core and instance numbers)
// sits in a slot that can read its bank, in both block layouts.
TEST(RegAllocSpillSmallTest, ScratchAddressOperandsFitTheirSlots)
{
	for (bool bSingle : {false, true}) {
		SCOPED_TRACE(bSingle ? "one-dword blocks" : "four-dword blocks");
		SpillCase C;
		C.Ok([&] {
			INST *psUse = C.MakeOneUseProgram();
			ZOR_STATE *psState = C.psState;
			psState->uPrivateScratchAreaSizeInDwords = 16;
			ARG sReg = RegAlloc_MakeNoSpillTemp(psState, C.psRegState);
			RegAlloc_EmitSpillAccess(psState, C.psRegState, psUse, 1, &sReg, nullptr, ZEL_TRUE, 2, 0, nullptr,
			                         ZOR_UNDEF, bSingle ? ZEL_TRUE : ZEL_FALSE, 0);
			ZEL_UINT32 uFixedSources = 0;
			for (INST *psInst : BlockInsts(C.Block(0))) {
				for (ZEL_UINT32 uArg = 0; uArg < GetArgumentCount(psInst); uArg++) {
					const ARG *psArg = &psInst->asArg[uArg];
					const ZEL_UINT32 eType = GetArgPrecolouredRegister(psState, psArg, nullptr);
					if (eType == ZOR_REGTYPE_TEMP || eType == ZOR_REGTYPE_UNUSEDSOURCE) {
						continue;
					}
					uFixedSources++;
					EXPECT_TRUE(CanUseSrcArg(psState, psInst, uArg, psArg))
					    << "opcode " << psInst->eOpcode << " source " << uArg << " type " << eType;
				}
			}
			EXPECT_GT(uFixedSources, 0U);
			EXPECT_EQ(CheckIr(psState), "");
		});
	}
}

// Indexed access: the index (in dwords) is first clamped, unsigned, to the
// last position that keeps the access inside the array (in whole blocks);
// in one-dword blocks the static slot keeps none of the array offset, the
// index times 131072 plus the offset times 131072 forms the offset register,
// and one load reads the dword; in four-dword blocks the offset's low two
// bits stay static. The index step only says how the index is aligned.
TEST(RegAllocSpillSmallTest, IndexedAccessClampsAndScalesTheIndex)
{
	struct Case {
		bool bSingle;
		ZEL_UINT32 uSlot;
		ZEL_UINT32 uArrayOffset;
		ZEL_UINT32 uStep;
		ZEL_UINT32 uCount;
		ZEL_UINT32 uMaxIndex;
		ZEL_UINT32 uBase;
	};
	const ZEL_UINT32 uLength = 64;
	const Case asCases[] = {
	    {true, 8, 3, 4, 1, 60, 4U * 8 * 32768 + 3 * 131072},
	    {true, 8, 0, 8, 1, 63, 4U * 8 * 32768},
	    {true, 8, 50, 4, 2, 12, 4U * 8 * 32768 + 50 * 131072},
	    {false, 4, 5, 16, 1, 56, 4U * (1 + 1 * 4 * 32768) + 4 * 131072},
	    {false, 4, 5, 16, 4, 52, 4U * (1 + 1 * 4 * 32768) + 4 * 131072},
	};
	for (const Case &sCase : asCases) {
		SCOPED_TRACE("offset " + std::to_string(sCase.uArrayOffset) + " count " + std::to_string(sCase.uCount));
		SpillCase C;
		C.Ok([&] {
			C.MakeProgram(1, 2, 1);
			INST *psUse = C.Op2(C.Block(0), IIADD32, C.auOut[0], C.Temp(C.auIn[0]), C.Temp(C.auIn[0]));
			C.BuildState();
			ZOR_STATE *psState = C.psState;
			REGALLOC_STATE *psRegState = C.psRegState;
			psState->uPrivateScratchAreaSizeInDwords = 16;
			std::vector<ARG> asData;
			for (ZEL_UINT32 uReg = 0; uReg < sCase.uCount; uReg++) {
				asData.push_back(RegAlloc_MakeNoSpillTemp(psState, psRegState));
			}
			const ARG sIndex = C.Temp(C.auIn[1]);
			RegAlloc_EmitSpillAccess(psState, psRegState, psUse, sCase.uCount, asData.data(), nullptr, ZEL_TRUE,
			                         sCase.uSlot, sCase.uArrayOffset, &sIndex, sCase.uStep,
			                         sCase.bSingle ? ZEL_TRUE : ZEL_FALSE, uLength);
			std::vector<INST *> apsAccesses = SpillCase::Accesses(C.Block(0));
			ASSERT_GE(apsAccesses.size(), 1U);
			const ARG &sOffset = apsAccesses[0]->asArg[2];
			ASSERT_EQ(sOffset.uType, ZOR_REGTYPE_TEMP);
			const INST *psMad = nullptr;
			const INST *psMin = nullptr;
			for (INST *psInst : BlockInsts(C.Block(0))) {
				if (psInst->eOpcode == IUMAD32 && psInst->asDest[0].uNumber == sOffset.uNumber) {
					psMad = psInst;
				}
				if (psInst->eOpcode == IUMIN32) {
					psMin = psInst;
				}
			}
			ASSERT_NE(psMad, nullptr);
			ASSERT_NE(psMin, nullptr);
			EXPECT_EQ(psMin->asArg[0].uNumber, sIndex.uNumber);
			EXPECT_EQ(SpillCase::KnownValue(psMin, 1), sCase.uMaxIndex);
			EXPECT_EQ(psMad->asArg[0].uNumber, psMin->asDest[0].uNumber);
			EXPECT_EQ(SpillCase::KnownValue(psMad, 1), 131072U);
			EXPECT_EQ(SpillCase::KnownValue(psMad, 2), sCase.uBase);
		});
	}
}

// An instruction that keeps its block to itself: loads for it go into a
// new block in front; its stores stay in its block behind it, once it has
// moved into a new block in front.
TEST(RegAllocSpillSmallTest, BlockKeepingItsCodeGetsSpillCodeAroundIt)
{
	for (bool bLoad : {true, false}) {
		SpillCase C;
		C.Ok([&] {
			C.MakeProgram(1, 1, 1);
			INST *psOwn = C.psBuilder->Append(C.Block(0), ILOAD_PHAS_OFFSET);
			C.Op2(C.Block(0), IIADD32, C.auOut[0], C.Temp(C.auIn[0]), C.Temp(C.auIn[0]));
			C.BuildState();
			ZOR_STATE *psState = C.psState;
			REGALLOC_STATE *psRegState = C.psRegState;
			CODEBLOCK *psBlock = psOwn->psBlock;
			ASSERT_EQ(GetFirstInst(psBlock), psOwn);
			psState->uPrivateScratchAreaSizeInDwords = 4;
			const ARG sData = RegAlloc_MakeNoSpillTemp(psState, psRegState);
			if (!bLoad) {
				SetDestFromArg(psState, psOwn, 0, &sData);
			}
			RegAlloc_EmitSpillAccess(psState, psRegState, psOwn, 1, &sData, nullptr, bLoad ? ZEL_TRUE : ZEL_FALSE, 1, 0,
			                         nullptr, ZOR_UNDEF, ZEL_FALSE, 0);
			ASSERT_EQ(psBlock->uNumPreds, 1U);
			CODEBLOCK *psBefore = psBlock->asPreds[0].psDest;
			EXPECT_EQ(psBefore->uNumSuccs, 1U);
			if (bLoad) {
				EXPECT_EQ(psOwn->psBlock, psBlock);
				EXPECT_EQ(BlockInsts(psBlock).size(), 1U);
				ASSERT_EQ(SpillCase::Accesses(psBefore).size(), 1U);
				EXPECT_EQ(GetLastInst(psBefore)->eOpcode, ILD);
			} else {
				EXPECT_EQ(psOwn->psBlock, psBefore);
				EXPECT_EQ(BlockInsts(psBefore).size(), 1U);
				ASSERT_EQ(SpillCase::Accesses(psBlock).size(), 1U);
				EXPECT_EQ(GetLastInst(psBlock)->eOpcode, IST);
				// The stored value crosses the new edge.
				REGISTER_LIVESET *psLiveIn = DceGetBlockLiveSet(psState, &C.asLiveness[0], psBlock, ZEL_FALSE);
				EXPECT_TRUE(LiveSet_CheckArgument(psState, psLiveIn, &sData));
			}
			EXPECT_EQ(CheckIr(psState), "");
		});
	}
}

// Immediates of new code: a value a hardware constant holds becomes that
// constant where the slot takes it; a value an in-register constant already
// holds is read from it (and the secondary program keeps its register
// live); another goes through a load into a uniform temporary that is never
// spilled.
TEST(RegAllocSpillSmallTest, ImmediatesBecomeConstantsOrLoads)
{
	SpillCase C;
	C.Ok([&] {
		ZOR_STATE *psState = C.psState;
		C.MakeProgram(1, 1, 1);
		INST *psMad = C.psBuilder->Append(C.Block(0), IUMAD32);
		SetDest(psState, psMad, 0, ZOR_REGTYPE_TEMP, C.auOut[0]);
		const ARG asSrcs[3] = {C.Temp(C.auIn[0]), C.Imm(0x3F800000), C.Imm(0x12345677)};
		for (ZEL_UINT32 uArg = 0; uArg < 3; uArg++) {
			SetSrcFromArg(psState, psMad, uArg, &asSrcs[uArg]);
		}
		INST *psAdd = C.Op2(C.Block(0), IIADD32, C.auOut[0], C.Temp(C.auOut[0]), C.Imm(0x0BADF00D));
		DRIVER_CONST *psConst = nullptr;
		C.BuildState([&] {
			AddInRegisterConstant(psState, 0x0BADF00D, INREGISTER_CONST_FORMAT_LITERAL,
			                      psState->sConstCalcProg.uUndefConstsBuffer, ZOR_UNDEF, ZOR_UNDEF,
			                      ZOR_UNDEF, &psConst, nullptr);
		});
		REGALLOC_STATE *psRegState = C.psRegState;
		RegAlloc_ReplaceImmediateSrc(psState, psRegState, psMad, 1);
		RegAlloc_ReplaceImmediateSrc(psState, psRegState, psMad, 2);
		EXPECT_EQ(psMad->asArg[1].uType, ZOR_REGTYPE_HWCONST);
		ASSERT_EQ(psMad->asArg[2].uType, ZOR_REGTYPE_TEMP);
		EXPECT_EQ(SpillCase::KnownValue(psMad, 2), 0x12345677U);
		EXPECT_NE(BitVectorTree_GetBit(&psRegState->sNoSpillRegs, psMad->asArg[2].uNumber), 0U);
		const INST *psLoad = GetFirstInst(C.Block(0));
		EXPECT_EQ(psLoad->eOpcode, ILIMM);
		EXPECT_TRUE(IsUniformRegister(&psLoad->asDest[0]));

		const INST *psBeforeAdd = GetPrevInst(psAdd);
		RegAlloc_ReplaceImmediateSrc(psState, psRegState, psAdd, 1);
		ARG sConstArg;
		GetInRegisterConstArg(psState, psConst, &sConstArg);
		EXPECT_EQ(psAdd->asArg[1].uType, sConstArg.uType);
		EXPECT_EQ(psAdd->asArg[1].uNumber, sConstArg.uNumber);
		EXPECT_EQ(GetPrevInst(psAdd), psBeforeAdd);
		CODEBLOCK *psSecondaryEntry = psState->psConstCalcProg->sCfg.psEntry;
		for (PROGRAM_LIVENESS &sLiveness : C.asLiveness) {
			for (ZEL_BOOL bOut : {ZEL_FALSE, ZEL_TRUE}) {
				EXPECT_TRUE(LiveSet_CheckArgument(psState, DceGetBlockLiveSet(psState, &sLiveness, psSecondaryEntry, bOut),
				                                  &sConstArg));
			}
		}
	});
}

// A run of three whose middle member is a constant: one load for the first,
// the constant's definition copied for the second, one load for the third;
// stores only after the other two definitions, and the constant's own
// definition is gone.
TEST(RegAllocSpillSmallTest, RematerialisedMemberInARun)
{
	SpillCase C;
	C.Ok([&] {
		ZOR_STATE *psState = C.psState;
		C.MakeProgram(1, 1, 1);
		CODEBLOCK *psBlock = C.Block(0);
		const ZEL_UINT32 auRun[3] = {C.psBuilder->Temp(), C.psBuilder->Temp(), C.psBuilder->Temp()};
		INST *psFirstDef = C.Op2(psBlock, IIADD32, auRun[0], C.Temp(C.auIn[0]), C.Temp(C.auIn[0]));
		INST *psConst = C.psBuilder->Append(psBlock, IMOV);
		SetDest(psState, psConst, 0, ZOR_REGTYPE_TEMP, auRun[1]);
		SetSrc(psState, psConst, 0, ZOR_REGTYPE_HWCONST, 1);
		INST *psLastDef = C.Op2(psBlock, IIADD32, auRun[2], C.Temp(auRun[0]), C.Temp(C.auIn[0]));
		INST *psUse = C.psBuilder->Append(psBlock, IUMAD32);
		SetDest(psState, psUse, 0, ZOR_REGTYPE_TEMP, C.auOut[0]);
		for (ZEL_UINT32 uArg = 0; uArg < 3; uArg++) {
			SetSrc(psState, psUse, uArg, ZOR_REGTYPE_TEMP, auRun[uArg]);
		}
		for (ZEL_UINT32 uLink = 0; uLink < 2; uLink++) {
			ASSERT_TRUE(AddRegisterGroupLink(psState, auRun[uLink], FindRegisterGroup(psState, auRun[uLink]),
			                                 auRun[uLink + 1], FindRegisterGroup(psState, auRun[uLink + 1]), ZEL_TRUE,
			                                 REG_GROUP_PRI_MANDATORY));
		}
		C.BuildState();
		REGALLOC_STATE *psRegState = C.psRegState;
		EXPECT_EQ(RegAlloc_SpillNode(psState, psRegState, psRegState->uTempStart + auRun[0], ZEL_FALSE), 1U);
		EXPECT_EQ(psState->uPrivateScratchAreaSizeInDwords, 2U);
		std::vector<INST *> apsInsts = BlockInsts(psBlock);
		EXPECT_EQ(std::find(apsInsts.begin(), apsInsts.end(), psConst), apsInsts.end());
		// What lies between the last definition's store and the use.
		std::vector<IOPCODE> aeBeforeUse;
		std::vector<INST *> apsStores;
		for (INST *psInst : apsInsts) {
			if (psInst->eOpcode == IST) {
				apsStores.push_back(psInst);
			}
		}
		ASSERT_EQ(apsStores.size(), 2U);
		EXPECT_EQ(SpillCase::KnownValue(apsStores[0], 4), 0U);
		EXPECT_EQ(SpillCase::KnownValue(apsStores[1], 4), 4U);
		EXPECT_TRUE(InstIsBefore(psState, psFirstDef, apsStores[0]));
		EXPECT_TRUE(InstIsBefore(psState, psLastDef, apsStores[1]));
		EXPECT_TRUE(InstIsBefore(psState, apsStores[0], psLastDef));
		std::vector<const INST *> apsFeeds;
		for (ZEL_UINT32 uArg = 0; uArg < 3; uArg++) {
			const ARG &sArg = psUse->asArg[uArg];
			const INST *psFeed = nullptr;
			for (INST *psInst : apsInsts) {
				for (ZEL_UINT32 uDest = 0; uDest < psInst->uDestCount; uDest++) {
					if (psInst->asDest[uDest].uType == sArg.uType && psInst->asDest[uDest].uNumber == sArg.uNumber) {
						psFeed = psInst;
					}
				}
			}
			ASSERT_NE(psFeed, nullptr);
			apsFeeds.push_back(psFeed);
		}
		EXPECT_EQ(apsFeeds[0]->eOpcode, ILD);
		EXPECT_EQ(SpillCase::KnownValue(apsFeeds[0], 2), 0U);
		EXPECT_EQ(apsFeeds[1]->eOpcode, IMOV);
		EXPECT_EQ(apsFeeds[1]->asArg[0].uType, ZOR_REGTYPE_HWCONST);
		EXPECT_EQ(apsFeeds[2]->eOpcode, ILD);
		EXPECT_EQ(SpillCase::KnownValue(apsFeeds[2], 2), 4U);
		EXPECT_TRUE(InstIsBefore(psState, apsFeeds[0], apsFeeds[1]));
		EXPECT_TRUE(InstIsBefore(psState, apsFeeds[1], apsFeeds[2]));
		for (ZEL_UINT32 uReg : auRun) {
			EXPECT_NE(psRegState->asNodes[psRegState->uTempStart + uReg].auFlags & NODE_FLAG_SPILL, 0U);
		}
		EXPECT_EQ(psRegState->uResolveCount, 3U);
		EXPECT_EQ(CheckIr(psState), "");
	});
}

// A temporary the colouring could not place but which must not be spilled:
// a neighbour that shares its pools goes instead, as the head of its run.
TEST(RegAllocSpillSmallTest, UnspillableNodeSpillsANeighbour)
{
	SpillCase C;
	C.Ok([&] {
		ZOR_STATE *psState = C.psState;
		C.MakeProgram(1, 1, 1);
		CODEBLOCK *psBlock = C.Block(0);
		const ZEL_UINT32 uKept = C.psBuilder->Temp();
		const ZEL_UINT32 uOther = C.psBuilder->Temp();
		C.Op2(psBlock, IIADD32, uKept, C.Temp(C.auIn[0]), C.Temp(C.auIn[0]));
		C.Op2(psBlock, IIADD32, uOther, C.Temp(uKept), C.Temp(C.auIn[0]));
		C.Op2(psBlock, IIADD32, C.auOut[0], C.Temp(uKept), C.Temp(uOther));
		C.BuildState();
		REGALLOC_STATE *psRegState = C.psRegState;
		const ZEL_UINT32 uKeptNode = psRegState->uTempStart + uKept;
		const ZEL_UINT32 uOtherNode = psRegState->uTempStart + uOther;
		ASSERT_TRUE(IntfGraphIsEdge(psRegState->psIntfGraph, uKeptNode, uOtherNode));
		BitVectorTree_SetBit(psState, &psRegState->sNoSpillRegs, uKept, 1);
		C.SpillStepFrom(uKeptNode);
		EXPECT_EQ(psRegState->uSpillListHead, ZOR_UNDEF);
		EXPECT_EQ(psRegState->asNodes[uKeptNode].auFlags & NODE_FLAG_SPILL, 0U);
		EXPECT_NE(psRegState->asNodes[uOtherNode].auFlags & NODE_FLAG_SPILL, 0U);
		EXPECT_EQ(GetRegisterUseDefChain(psState, ZOR_REGTYPE_TEMP, uOther)->uUseDefCount, 0U);
		EXPECT_NE(GetRegisterUseDefChain(psState, ZOR_REGTYPE_TEMP, uKept)->uUseDefCount, 0U);
		// The spilled register is live nowhere any more.
		for (PROGRAM_LIVENESS *psLiveness : C.apsLiveness) {
			EXPECT_FALSE(LiveSet_CheckRegister(psState, DceGetBlockLiveSet(psState, psLiveness, psBlock, ZEL_FALSE),
			                                   ZOR_REGTYPE_TEMP, uOther, 0));
		}
		EXPECT_EQ(CheckIr(psState), "");
	});
}

// The scratch address is made once at the program's entry; spill code after
// a call reads it, so it stays live through the callee as well, where
// nothing the callee makes may take its register.
TEST(RegAllocSpillSmallTest, ScratchAddressStaysLiveThroughACallee)
{
	SpillCase C;
	C.Ok([&] {
		ZOR_STATE *psState = C.psState;
		C.MakeProgram(3, 1, 1);
		const ZEL_UINT32 uX = C.psBuilder->Temp();
		const ZEL_UINT32 uInCallee = C.psBuilder->Temp();
		const ZEL_UINT32 uSpilled = C.psBuilder->Temp();
		C.Op2(C.Block(0), IIADD32, uX, C.Temp(C.auIn[0]), C.Temp(C.auIn[0]));
		FUNC *psCallee = C.psBuilder->Func(1, "CALLEE");
		psCallee->eProgram = PROGRAM_MAIN;
		CODEBLOCK *psCalleeBlock = C.psBuilder->Block(psCallee, 0);
		C.Op2(psCalleeBlock, IIADD32, uInCallee, C.Temp(uX), C.Temp(uX));
		C.Op2(psCalleeBlock, IIADD32, uX, C.Temp(uInCallee), C.Temp(uX));
		INST *psCall = C.psBuilder->Call(C.Block(1), psCallee);
		SetDestCount(psState, psCall, 0);
		SetArgumentCount(psState, psCall, 0);
		C.psBuilder->Uncond(C.Block(0), C.Block(1));
		C.psBuilder->Uncond(C.Block(1), C.Block(2));
		C.Op2(C.Block(2), IIADD32, uSpilled, C.Temp(uX), C.Temp(uX));
		C.Op2(C.Block(2), IIADD32, C.auOut[0], C.Temp(uSpilled), C.Temp(uX));
		C.BuildState();
		REGALLOC_STATE *psRegState = C.psRegState;
		const ZEL_UINT32 uNode = psRegState->uTempStart + uSpilled;
		C.SpillStepFrom(uNode);
		ASSERT_EQ(psRegState->sResolveReg.uType, ZOR_REGTYPE_TEMP);
		ASSERT_EQ(SpillCase::Accesses(C.Block(2)).size(), 2U);
		for (PROGRAM_LIVENESS *psLiveness : C.apsLiveness) {
			for (const CODEBLOCK *psBlock : {C.Block(0), C.Block(1), psCalleeBlock}) {
				for (ZEL_BOOL bLiveOut : {ZEL_FALSE, ZEL_TRUE}) {
					if (psBlock == C.Block(0) && !bLiveOut) {
						continue;
					}
					EXPECT_TRUE(LiveSet_CheckArgument(
					    psState, DceGetBlockLiveSet(psState, psLiveness, psBlock, bLiveOut), &psRegState->sResolveReg))
					    << (psBlock == psCalleeBlock ? "callee" : "main block ") << psBlock->uIdx
					    << (bLiveOut ? " live out" : " live in");
				}
			}
		}
		EXPECT_EQ(CheckIr(psState), "");
	});
}

// The same through a callee's own call: read after the outer call, the
// address is live throughout both functions.
TEST(RegAllocSpillSmallTest, ScratchAddressStaysLiveThroughNestedCallees)
{
	SpillCase C;
	C.Ok([&] {
		ZOR_STATE *psState = C.psState;
		C.MakeProgram(3, 1, 1);
		FUNC *psOuter = C.psBuilder->Func(3, "OUTER");
		FUNC *psInner = C.psBuilder->Func(1, "INNER");
		const ZEL_UINT32 uLocal = C.psBuilder->Temp();
		C.Op2(C.psBuilder->Block(psInner, 0), IIADD32, uLocal, C.Imm(1), C.Imm(2));
		C.psBuilder->Uncond(C.psBuilder->Block(psOuter, 0), C.psBuilder->Block(psOuter, 1));
		for (INST *psCall : {C.psBuilder->Call(C.psBuilder->Block(psOuter, 1), psInner),
		                     C.psBuilder->Call(C.Block(1), psOuter)}) {
			SetArgumentCount(psState, psCall, 0);
			SetDestCount(psState, psCall, 0);
		}
		C.psBuilder->Uncond(C.psBuilder->Block(psOuter, 1), C.psBuilder->Block(psOuter, 2));
		const ZEL_UINT32 uValue = C.psBuilder->Temp();
		C.Op2(C.Block(0), IIADD32, uValue, C.Temp(C.auIn[0]), C.Temp(C.auIn[0]));
		C.psBuilder->Uncond(C.Block(0), C.Block(1));
		C.psBuilder->Uncond(C.Block(1), C.Block(2));
		C.Op2(C.Block(2), IIADD32, C.auOut[0], C.Temp(uValue), C.Temp(C.auIn[0]));
		C.BuildState();
		REGALLOC_STATE *psRegState = C.psRegState;
		const ZEL_UINT32 uNode = psRegState->uTempStart + uValue;
		C.SpillStepFrom(uNode);
		ASSERT_EQ(psRegState->sResolveReg.uType, ZOR_REGTYPE_TEMP);
		for (PROGRAM_LIVENESS *psLiveness : C.apsLiveness) {
			for (FUNC *psFunc : {psOuter, psInner}) {
				for (bool bOut : {false, true}) {
					REGISTER_LIVESET *psSet =
					    DceGetBlockLiveSet(psState, psLiveness, psFunc->sCfg.psEntry, bOut ? ZEL_TRUE : ZEL_FALSE);
					EXPECT_TRUE(LiveSet_CheckArgument(psState, psSet, &psRegState->sResolveReg)) << bOut;
					EXPECT_TRUE(LiveSet_CheckArgument(psState, psSet, &psRegState->sResolveRegHigh)) << bOut;
				}
			}
		}
		EXPECT_EQ(CheckIr(psState), "");
	});
}

// A neighbour is spilled with the whole mandatory run it belongs to, from the
// run's head: whether that may be spilled is the head's question. Here the
// neighbour is a recomputable constant whose head may not go to memory
// (NEVERSPILL: its value cannot be recomputed; or a register the allocator
// made): the step refuses instead of spilling the head anyway.
TEST(RegAllocSpillSmallTest, NeighbourRunIsSpilledOnlyWhenItsHeadMayBe)
{
	const struct {
		bool bNeverSpill;
		const char *pszText;
	} aCases[] = {{true, "Spilling"}, {false, "uTempRegisterLimit"}};
	for (const auto &c : aCases) {
		SpillCase C;
		AbortResult sResult = C.Run([&] {
			ZOR_STATE *psState = C.psState;
			if (c.bNeverSpill) {
				psState->uCompilerFlags2 |= TV2_NEVERSPILL;
			}
			C.MakeProgram(1, 1, 1);
			CODEBLOCK *psBlock = C.Block(0);
			const ZEL_UINT32 uKept = C.psBuilder->Temp();
			const ZEL_UINT32 uHead = C.psBuilder->Temp();
			const ZEL_UINT32 uConst = C.psBuilder->Temp();
			C.Op2(psBlock, IIADD32, uKept, C.Temp(C.auIn[0]), C.Temp(C.auIn[0]));
			C.Op2(psBlock, IIADD32, uHead, C.Temp(C.auIn[0]), C.Temp(uKept));
			INST *psConst = C.psBuilder->Append(psBlock, IMOV);
			SetDest(psState, psConst, 0, ZOR_REGTYPE_TEMP, uConst);
			SetSrc(psState, psConst, 0, ZOR_REGTYPE_HWCONST, 1);
			INST *psUse = C.psBuilder->Append(psBlock, IUMAD32);
			SetDest(psState, psUse, 0, ZOR_REGTYPE_TEMP, C.auOut[0]);
			SetSrc(psState, psUse, 0, ZOR_REGTYPE_TEMP, uHead);
			SetSrc(psState, psUse, 1, ZOR_REGTYPE_TEMP, uConst);
			SetSrc(psState, psUse, 2, ZOR_REGTYPE_TEMP, uKept);
			ASSERT_TRUE(AddRegisterGroupLink(psState, uHead, FindRegisterGroup(psState, uHead), uConst,
			                                 FindRegisterGroup(psState, uConst), ZEL_TRUE, REG_GROUP_PRI_MANDATORY));
			C.BuildState();
			REGALLOC_STATE *psRegState = C.psRegState;
			const ZEL_UINT32 uKeptNode = psRegState->uTempStart + uKept;
			ASSERT_TRUE(IntfGraphIsEdge(psRegState->psIntfGraph, uKeptNode, psRegState->uTempStart + uConst));
			ASSERT_TRUE(RegAlloc_IsRematerialisable(psState, psRegState, uConst));
			BitVectorTree_SetBit(psState, &psRegState->sNoSpillRegs, uKept, 1);
			if (!c.bNeverSpill) {
				BitVectorTree_SetBit(psState, &psRegState->sNoSpillRegs, uHead, 1);
			}
			C.SpillStepFrom(uKeptNode);
		});
		EXPECT_EQ(sResult.uCode, static_cast<ZEL_UINT32>(TV_ERR_GENERIC)) << sResult.sPrinted;
		EXPECT_NE(sResult.sPrinted.find(c.pszText), std::string::npos) << sResult.sPrinted;
	}
}

// A node that only slot or only internal registers can hold, whose
// neighbours may not be spilled but could live in hardware temporaries: the
// step takes that register type from a neighbour's record for good, which the
// next build's pools honour; once no neighbour has it to give, the step
// refuses (so rounds of this end).
TEST(RegAllocSpillSmallTest, NeighbourGivesUpSlotOrInternalRegisters)
{
	const struct {
		ZEL_UINT32 eHwType;
		ZEL_UINT32 uPool;
		bool bSlotGraph;
	} aCases[] = {{ZOR_REGTYPE_SLOT, 1U, true}, {ZOR_REGTYPE_INTERNAL, 2U, false}};
	for (const auto &c : aCases) {
		SpillCase C;
		bool bFreed = false;
		AbortResult sResult = C.Run([&] {
			ZOR_STATE *psState = C.psState;
			C.MakeProgram(1, 1, 1);
			const ZEL_UINT32 uKept = C.psBuilder->Temp();
			const ZEL_UINT32 uOther = C.psBuilder->Temp();
			// Uniform values, so that slot registers are theirs to take.
			C.Op2(C.Block(0), IIADD32, uKept, C.Imm(3), C.Imm(4));
			C.Op2(C.Block(0), IIADD32, uOther, C.Imm(5), C.Temp(uKept));
			C.Op2(C.Block(0), IIADD32, C.auOut[0], C.Temp(uKept), C.Temp(uOther));
			for (ZEL_UINT32 uTemp : {uKept, uOther}) {
				const ARG sArg = C.Temp(uTemp);
				MarkUniformRegister(&sArg);
				SetRegisterSlotValid(&sArg, ZEL_TRUE);
			}
			C.BuildState();
			REGALLOC_STATE *psRegState = C.psRegState;
			const ZEL_UINT32 uKeptNode = psRegState->uTempStart + uKept;
			const ZEL_UINT32 uOtherNode = psRegState->uTempStart + uOther;
			ASSERT_TRUE(IntfGraphIsEdge(c.bSlotGraph ? psRegState->psSlotIntfGraph : psRegState->psIntfGraph,
			                            uKeptNode, uOtherNode));
			if (!c.bSlotGraph) {
				ASSERT_NE(psRegState->asNodes[uOtherNode].uPoolFlags & c.uPool, 0U);
			}
			BitVectorTree_SetBit(psState, &psRegState->sNoSpillRegs, uKept, 1);
			BitVectorTree_SetBit(psState, &psRegState->sNoSpillRegs, uOther, 1);
			const auto SetPools = [&] {
				psRegState->asNodes[uKeptNode].uPoolFlags = c.uPool;
				psRegState->asNodes[uOtherNode].uPoolFlags = c.uPool | 0x70U;
			};
			SetPools();
			C.SpillStepFrom(uKeptNode);
			bFreed = true;
			EXPECT_FALSE(IsRegisterHwTypeValid(psState, uOther, c.eHwType));
			EXPECT_TRUE(IsRegisterHwTypeValid(psState, uKept, ZOR_REGTYPE_INTERNAL));
			RegAlloc_BuildRegState(psState, &C.psRegState, PROGRAM_MAIN, C.apsLiveness, ZEL_TRUE);
			psRegState = C.psRegState;
			EXPECT_EQ(psRegState->asNodes[uOtherNode].uPoolFlags & c.uPool, 0U)
			    << std::hex << psRegState->asNodes[uOtherNode].uPoolFlags;
			EXPECT_NE(psRegState->asNodes[uOtherNode].uPoolFlags & 0x60U, 0U);
			// Nothing is left to give.
			BitVectorTree_SetBit(psState, &psRegState->sNoSpillRegs, uKept, 1);
			BitVectorTree_SetBit(psState, &psRegState->sNoSpillRegs, uOther, 1);
			SetPools();
			C.SpillStepFrom(uKeptNode);
		});
		EXPECT_TRUE(bFreed) << c.eHwType << sResult.sPrinted;
		EXPECT_EQ(sResult.uCode, static_cast<ZEL_UINT32>(TV_ERR_GENERIC)) << c.eHwType << sResult.sPrinted;
		EXPECT_NE(sResult.sPrinted.find("uTempRegisterLimit"), std::string::npos) << sResult.sPrinted;
	}
}

// Nothing on the list or around it can be spilled: without NEVERSPILL the
// refusal names the budget, and it is the caller's error, not internal.
TEST(RegAllocSpillSmallTest, NothingToSpillIsRefused)
{
	SpillCase C;
	AbortResult sResult = C.Run([&] {
		ZOR_STATE *psState = C.psState;
		const ZEL_UINT32 uKept = C.MakeOneValueProgram();
		REGALLOC_STATE *psRegState = C.psRegState;
		for (ZEL_UINT32 uTemp = 0; uTemp < psState->uNumRegisters; uTemp++) {
			BitVectorTree_SetBit(psState, &psRegState->sNoSpillRegs, uTemp, 1);
		}
		const ZEL_UINT32 uKeptNode = psRegState->uTempStart + uKept;
		C.SpillStepFrom(uKeptNode);
	});
	EXPECT_EQ(sResult.uCode, static_cast<ZEL_UINT32>(TV_ERR_GENERIC));
	EXPECT_NE(sResult.sPrinted.find("uTempRegisterLimit"), std::string::npos) << sResult.sPrinted;
}

// A slot that would take the area past 4 GB per core is refused.
TEST(RegAllocSpillSmallTest, ScratchAreaPast32BitsIsRefused)
{
	for (ZEL_UINT32 uUsed : {32766U, 32767U}) {
		SpillCase C;
		AbortResult sResult = C.Run([&] {
			const ZEL_UINT32 uValue = C.MakeOneValueProgram();
			C.psState->uPrivateScratchAreaSizeInDwords = uUsed;
			RegAlloc_SpillNode(C.psState, C.psRegState, C.psRegState->uTempStart + uValue, ZEL_FALSE);
		});
		if (uUsed == 32766U) {
			EXPECT_EQ(sResult.uCode, TV_OK) << sResult.sPrinted;
		} else {
			EXPECT_EQ(sResult.uCode, static_cast<ZEL_UINT32>(TV_ERR_GENERIC));
			EXPECT_NE(sResult.sPrinted.find("4 GB"), std::string::npos) << sResult.sPrinted;
		}
	}
}

// A value whose definition may only go to internal or slot registers is
// split rather than spilled: a new temporary that may live in hardware
// temporaries takes its place, the definition writes a copy that is never
// spilled and a move carries it over, and a reader that takes hardware
// temporaries reads the new temporary.
TEST(RegAllocSpillSmallTest, NodeWithoutTemporaryPoolsIsSplit)
{
	SpillCase C;
	C.Ok([&] {
		ZOR_STATE *psState = C.psState;
		C.MakeProgram(1, 1, 1);
		CODEBLOCK *psBlock = C.Block(0);
		const ZEL_UINT32 uLow = C.psBuilder->Temp();
		const ZEL_UINT32 uHigh = C.psBuilder->Temp();
		INST *psMad = C.psBuilder->Append(psBlock, IUMADD64);
		SetDestCount(psState, psMad, 2);
		SetDest(psState, psMad, 0, ZOR_REGTYPE_TEMP, uLow);
		SetDest(psState, psMad, 1, ZOR_REGTYPE_TEMP, uHigh);
		for (ZEL_UINT32 uArg = 0; uArg < 4; uArg++) {
			SetSrc(psState, psMad, uArg, ZOR_REGTYPE_TEMP, C.auIn[0]);
		}
		INST *psUse = C.Op2(psBlock, IIADD32, C.auOut[0], C.Temp(uHigh), C.Temp(uLow));
		C.BuildState();
		REGALLOC_STATE *psRegState = C.psRegState;
		const ZEL_UINT32 uNode = psRegState->uTempStart + uHigh;
		ASSERT_EQ(psRegState->asNodes[uNode].uPoolFlags & 0x60U, 0U);
		EXPECT_EQ(RegAlloc_SpillNode(psState, psRegState, uNode, ZEL_TRUE), 1U);
		const ARG sCopy = psMad->asDest[1];
		ASSERT_EQ(sCopy.uType, ZOR_REGTYPE_TEMP);
		EXPECT_NE(sCopy.uNumber, uHigh);
		EXPECT_NE(BitVectorTree_GetBit(&psRegState->sNoSpillRegs, sCopy.uNumber), 0U);
		const INST *psMove = GetNextInst(psMad);
		ASSERT_EQ(psMove->eOpcode, IMOV);
		EXPECT_EQ(psMove->asArg[0].uNumber, sCopy.uNumber);
		const ARG sSplit = psMove->asDest[0];
		EXPECT_NE(sSplit.uNumber, uHigh);
		EXPECT_EQ(psUse->asArg[0].uType, ZOR_REGTYPE_TEMP);
		EXPECT_EQ(psUse->asArg[0].uNumber, sSplit.uNumber);
		EXPECT_EQ(GetRegisterUseDefChain(psState, ZOR_REGTYPE_TEMP, uHigh)->uUseDefCount, 0U);
		EXPECT_NE(psRegState->asNodes[uNode].auFlags & NODE_FLAG_SPILL, 0U);
		EXPECT_EQ(psState->uPrivateScratchAreaSizeInDwords, 0U);
		EXPECT_EQ(CheckIr(psState), "");
	});
}

} // namespace

namespace {

// A counted loop's counter that may not live in hardware temporaries is
// split: the loop block reads and rewrites a new slot temporary copied from
// the split register at its end, and each edge to a block that still needs
// the register (the loop itself and its exit) gets a block of its own that
// copies it back; the live sets stay what the code says.
TEST(RegAllocSpillSmallTest, CountedLoopCounterIsSplitOnItsEdges)
{
	SpillCase C;
	C.Ok([&] {
		ZOR_STATE *psState = C.psState;
		C.MakeProgram(3, 1, 1);
		const ARG sCounter = MakeNewUniformTempArg(psState);
		C.Op2(C.Block(0), IIADD32, sCounter.uNumber, C.Imm(3), C.Imm(0));
		C.psBuilder->Uncond(C.Block(0), C.Block(1));
		CODEBLOCK *psLoop = C.Block(1);
		CODEBLOCK *psExit = C.Block(2);
		const ZEL_UINT32 uSum = C.psBuilder->Temp();
		C.Op2(psLoop, IIADD32, uSum, C.Temp(C.auIn[0]), sCounter);
		C.psBuilder->Cond(psLoop, psLoop, psExit);
		SetBlockBRLT(psState, psLoop, &sCounter);
		C.Op2(psExit, IIADD32, C.auOut[0], C.Temp(uSum), sCounter);
		C.BuildState();
		REGALLOC_STATE *psRegState = C.psRegState;
		const ZEL_UINT32 uNode = psRegState->uTempStart + sCounter.uNumber;
		ASSERT_EQ(psRegState->asNodes[uNode].uPoolFlags & 0x60U, 0U);
		EXPECT_EQ(RegAlloc_SpillNode(psState, psRegState, uNode, ZEL_TRUE), 1U);

		const CODEBLOCK_BRLT &sBRLT = psLoop->u.sBRLT;
		const ARG sSlot = sBRLT.sSource;
		EXPECT_EQ(sBRLT.sDest.uNumber, sSlot.uNumber);
		EXPECT_NE(sSlot.uNumber, sCounter.uNumber);
		EXPECT_TRUE(IsRegisterSlotValid(psState, sSlot.uNumber));
		EXPECT_NE(BitVectorTree_GetBit(&psRegState->sNoSpillRegs, sSlot.uNumber), 0U);
		const INST *psCopy = GetLastInst(psLoop);
		ASSERT_EQ(psCopy->eOpcode, IMOV);
		EXPECT_EQ(psCopy->asDest[0].uNumber, sSlot.uNumber);
		const ARG sSplit = psCopy->asArg[0];
		EXPECT_NE(sSplit.uNumber, sCounter.uNumber);
		ASSERT_EQ(psLoop->uNumSuccs, 2U);
		const CODEBLOCK *apsTargets[2] = {psLoop, psExit};
		for (ZEL_UINT32 uSucc = 0; uSucc < 2; uSucc++) {
			const CODEBLOCK *psEdge = psLoop->asSuccs[uSucc].psDest;
			ASSERT_EQ(psEdge->uNumSuccs, 1U);
			EXPECT_EQ(psEdge->asSuccs[0].psDest, apsTargets[uSucc]);
			const std::vector<INST *> apsInsts = BlockInsts(psEdge);
			ASSERT_EQ(apsInsts.size(), 1U);
			EXPECT_EQ(apsInsts[0]->eOpcode, IMOV);
			EXPECT_EQ(apsInsts[0]->asDest[0].uNumber, sSplit.uNumber);
			EXPECT_EQ(apsInsts[0]->asArg[0].uNumber, sSlot.uNumber);
		}
		EXPECT_EQ(GetRegisterUseDefChain(psState, ZOR_REGTYPE_TEMP, sCounter.uNumber)->uUseDefCount, 0U);
		EXPECT_EQ(CheckLiveness(psState, &C.asLiveness[0]), "");
		EXPECT_EQ(CheckIr(psState), "");
	});
}

} // namespace
