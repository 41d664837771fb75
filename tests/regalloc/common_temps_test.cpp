// Common temporaries of a pixel program split into a pixel-rate and a
// sample-rate phase, through the whole allocation driver: the values live
// across the phase change land in the lowest hardware temporaries, a value
// the sample-rate phase redefines is copied out of them first, and a
// placement that cannot be made gives up the split. The program's meaning is
// judged by the interpreter, with every hardware temporary above the common
// ones lost at the phase change as the hardware loses it, and each colouring
// by the register checker.
#include <algorithm>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "base/state_flags.h"
#include "ir/emit.h"
#include "ir/fixed_reg.h"
#include "ir/inst_types.h"
#include "ir/operand.h"
#include "ir/reg_groups.h"
#include "ir/shader_state.h"
#include "ir/vec_array.h"
#include "opt/pending_passes.h"
#include "regalloc/assign_registers.h"
#include "regalloc/common_temps.h"
#include "regalloc/pending_passes.h"
#include "regalloc/prealloc_fixups.h"
#include "regalloc/regalloc_state.h"
#include "support/interp/interp.h"
#include "support/interp/ir_print.h"
#include "support/interp/program_gen.h"
#include "support/ir_builder.h"
#include "support/reg_check.h"
#include "support/usedef_check.h"
#include "support/zor_test.h"

namespace {

typedef std::vector<std::pair<ZEL_UINT32, ZEL_UINT32>> RegList;

// Before allocation the virtual registers, after it the hardware ones (a
// program allocated as one sample-rate phase leaves the main program's fixed
// registers naming virtual ones).
RegList MainFixedRegs(ZOR_STATE *psState, ZEL_UINT32 eLocation, bool bPhysical)
{
	RegList asRegs;
	const FIXED_REG_LIST *psList = psState->apsProgram[PROGRAM_MAIN];
	for (const ZOR_LIST_ENTRY *psEntry = psList->sList.psHead; psEntry != nullptr; psEntry = psEntry->psNext) {
		const FIXED_REG *psFixedReg = FIXED_REG_FROM_ENTRY(psEntry);
		if (psFixedReg->eLocation == eLocation) {
			for (ZEL_UINT32 uReg = 0; uReg < psFixedReg->uConsecutiveRegsCount; uReg++) {
				asRegs.emplace_back(bPhysical ? psFixedReg->sPReg.uType : psFixedReg->uVRegType,
				                    bPhysical ? psFixedReg->sPReg.uNumber + uReg : psFixedReg->auVRegNum[uReg]);
			}
		}
	}
	return asRegs;
}

const FIXED_REG *SampleRateInputFixedReg(ZOR_STATE *psState)
{
	const FIXED_REG_LIST *psList = psState->apsProgram[PROGRAM_MAIN];
	for (const ZOR_LIST_ENTRY *psEntry = psList->sList.psHead; psEntry != nullptr; psEntry = psEntry->psNext) {
		if (FIXED_REG_FROM_ENTRY(psEntry)->eLocation == FIXED_REG_LOCATION_SAMPLE_RATE_INPUT) {
			return FIXED_REG_FROM_ENTRY(psEntry);
		}
	}
	return nullptr;
}

// The two program livenesses the allocator starts from (the second one
// without the execution-mask flow); freed by Free or at the end of the scope.
struct Livenesses {
	ZOR_STATE *psState;
	PROGRAM_LIVENESS asLiveness[2];
	PROGRAM_LIVENESS *apsLiveness[2];
	bool bLive = true;

	explicit Livenesses(ZOR_STATE *psStateIn) : psState(psStateIn), apsLiveness{&asLiveness[0], &asLiveness[1]}
	{
		CreateProgramLiveness(psState, &asLiveness[0], ZEL_TRUE, ZEL_TRUE);
		CreateProgramLiveness(psState, &asLiveness[1], ZEL_FALSE, ZEL_TRUE);
	}
	~Livenesses() { Free(); }
	void Free()
	{
		if (bLive) {
			FreeProgramLiveness(psState, &asLiveness[1]);
			FreeProgramLiveness(psState, &asLiveness[0]);
			bLive = false;
		}
	}
};

const ZEL_UINT32 kInstances = 4;
const ZEL_UINT32 kInputs[kInstances][2] = {{1, 2}, {0xFFFFFFFFU, 7}, {0x80000000U, 0x80000000U}, {12345, 678}};

// The outputs of every instance, each defined or not, after the sample-rate
// phase has run for two samples in turn, each from what the pixel-rate phase
// left. Before allocation each sample starts from a copy of the registers;
// once allocated (bPhysical) the hardware keeps only the common temporaries
// (below uCommonTemps) from one sample to the next, and nothing else.
std::vector<std::string> RunPhases(ZOR_STATE *psState, ZEL_UINT32 uCommonTemps, std::string *psFailure)
{
	const bool bPhysical = (psState->uFlags2 & ZOR_FLAGS2_ASSIGNED_TEMPORARY_REGNUMS) != 0;
	Interp sInterp(psState, kInstances);
	const RegList asInputs = MainFixedRegs(psState, FIXED_REG_LOCATION_INPUT, bPhysical);
	for (ZEL_UINT32 uInstance = 0; uInstance < kInstances; uInstance++) {
		for (size_t uInput = 0; uInput < asInputs.size(); uInput++) {
			sInterp.SetReg(uInstance, asInputs[uInput].first, asInputs[uInput].second, kInputs[uInstance][uInput]);
		}
	}
	InterpResult sResult = sInterp.Run(psState->psMainFirstFragment);
	if (!sResult.Ok()) {
		*psFailure += sResult.Describe() + "\n";
	}
	if (psState->psMainLastFragment != psState->psMainFirstFragment) {
		std::vector<std::map<ZEL_UINT64, InterpValue>> amPixelRate;
		for (const InterpInstance &sInstance : sInterp.asInstances) {
			amPixelRate.push_back(sInstance.mRegs);
		}
		for (ZEL_UINT32 uSample = 0; uSample < 2; uSample++) {
			for (ZEL_UINT32 uInstance = 0; uInstance < kInstances; uInstance++) {
				std::map<ZEL_UINT64, InterpValue> &mRegs = sInterp.asInstances[uInstance].mRegs;
				if (!bPhysical) {
					mRegs = amPixelRate[uInstance];
				} else {
					mRegs.erase(mRegs.lower_bound(InterpKey(ZOR_REGTYPE_HWTEMP, uCommonTemps)),
					            mRegs.lower_bound(InterpKey(ZOR_REGTYPE_HWTEMP + 1U, 0)));
				}
			}
			sResult = sInterp.Run(psState->psMainLastFragment);
			if (!sResult.Ok()) {
				*psFailure += sResult.Describe() + "\n";
			}
		}
	}
	std::vector<std::string> asOutputs;
	for (ZEL_UINT32 uInstance = 0; uInstance < kInstances; uInstance++) {
		for (const auto &sReg : MainFixedRegs(psState, FIXED_REG_LOCATION_OUTPUT, bPhysical)) {
			const InterpValue sValue = sInterp.Reg(uInstance, sReg.first, sReg.second);
			asOutputs.push_back(sValue.bDefined ? std::to_string(sValue.uBits) : "undefined");
		}
	}
	return asOutputs;
}

class CommonTempsFixture : public PooledStateTest {
protected:
	TALVERN_COMPILE_PARAMS sParams;
	PIXELSHADER_STATE sPS;
	std::string sColouring;
	// The temporaries the fixture names.
	ZEL_UINT32 uA = 0;
	ZEL_UINT32 uB = 0;
	ZEL_UINT32 uC = 0;
	// What Build makes: the two phases' first blocks, the inputs and outputs.
	CODEBLOCK *psPixelEntry = nullptr;
	CODEBLOCK *psSampleEntry = nullptr;
	std::vector<ZEL_UINT32> auIn;
	std::vector<ZEL_UINT32> auOut;

	void SetUp() override
	{
		std::memset(&sParams, 0, sizeof(sParams));
		sParams.eShaderType = ZOR_SHADERTYPE_PIXEL;
		sParams.uTempRegisterLimit = 32;
		sParams.uSampleCount = 1;
		sParams.uInRegisterConstantLimit = 16;
		AttachState();
	}
	void TearDown() override
	{
		DetachState();
		PooledStateTest::TearDown();
	}

	// A split pixel program's state: the pixel state in its starting phase modes.
	void AttachState()
	{
		std::memset(&sPS, 0, sizeof(sPS));
		sPS.eMSAAFirstPhaseMode = ZOR_MSAA_MODE_PIXEL;
		sPS.eMSAASecondPhaseMode = ZOR_MSAA_MODE_PIXEL + 1U;
		psState->psSAOffsets = &sParams;
		psState->sShader.psPS = &sPS;
		psState->uNumVertexInputRegisters = 32;
		psState->pfnMergeToSinglePhase = MergeToSinglePhase;
	}
	void DetachState()
	{
		psState->psSAOffsets = nullptr;
		psState->sShader.psPS = nullptr;
		psState->pfnRegAllocApplyHook = nullptr;
	}

	// One case of a table on a fresh state (psState meanwhile), which may abort.
	template <typename F>
	AbortResult RunCase(F &&fnBody)
	{
		TestState sState;
		ZOR_STATE *psFixtureState = psState;
		psState = sState.psState;
		AttachState();
		sColouring.clear();
		const AbortResult sResult = sState.RunCapture(fnBody);
		DetachState();
		psState = psFixtureState;
		return sResult;
	}

	// One case that must end without an abort.
	template <typename F>
	void RunOkCase(F &&fnBody)
	{
		const AbortResult sResult = RunCase(fnBody);
		EXPECT_EQ(sResult.uCode, TV_OK) << sResult.sPrinted;
	}

	INST *Op(IrBuilder &sBuilder, CODEBLOCK *psBlock, IOPCODE eOpcode, ZEL_UINT32 uDest, ZEL_UINT32 uSrc0,
	         ZEL_UINT32 uSrc1)
	{
		INST *psInst = sBuilder.Append(psBlock, eOpcode);
		SetDest(psState, psInst, 0, ZOR_REGTYPE_TEMP, uDest);
		SetSrc(psState, psInst, 0, ZOR_REGTYPE_TEMP, uSrc0);
		SetSrc(psState, psInst, 1, ZOR_REGTYPE_TEMP, uSrc1);
		return psInst;
	}

	// Pixel rate: a = x + y, b = x ^ y, c = a + b (and with bFourth d = a ^ c),
	// then the phase change; all of them live across it. Sample rate: b is
	// redefined as b + c, then o0 = a + b and o1 = b + c (+ d). Without
	// bLiveAcross the sample-rate phase reads only the inputs.
	void Build(IrBuilder &sBuilder, bool bLiveAcross = true, bool bFourth = false, bool bPhas = true)
	{
		sBuilder.SetCodeGenerated();
		EnableUseDefInfo(psState, false);
		CreateRegisterGroupIndex(psState);
		FUNC *psPixel = sBuilder.Func(2, "PIXEL RATE MAIN");
		sBuilder.Uncond(sBuilder.Block(psPixel, 0), sBuilder.Block(psPixel, 1));
		auIn = sBuilder.Params(psPixel, true, 2);
		auOut = sBuilder.Params(psPixel, false, 2);
		MakeMainProgram(psState, psPixel);
		FUNC *psSample = sBuilder.Func(1, "SAMPLE RATE MAIN");
		psSample->eProgram = PROGRAM_MAIN_SAMPLERATE;
		psState->psMainLastFragment = psSample;
		psState->apsProgram[PROGRAM_MAIN_SAMPLERATE] = AllocFixedRegList(psState);
		psState->uFlags2 |= ZOR_FLAGS2_SPLITCALC;

		CODEBLOCK *psEntry = sBuilder.Block(psPixel, 0);
		CODEBLOCK *psSampleBlock = psSample->sCfg.psEntry;
		psPixelEntry = psEntry;
		psSampleEntry = psSampleBlock;
		if (!bLiveAcross) {
			for (ZEL_UINT32 uOut = 0; uOut < 2; uOut++) {
				INST *psMov = sBuilder.Append(psSampleBlock, IMOV);
				SetDest(psState, psMov, 0, ZOR_REGTYPE_TEMP, auOut[uOut]);
				SetSrc(psState, psMov, 0, ZOR_REGTYPE_IMMEDIATE, 5U + uOut);
			}
		} else {
			uA = sBuilder.Temp();
			uB = sBuilder.Temp();
			uC = sBuilder.Temp();
			Op(sBuilder, psEntry, IIADD32, uA, auIn[0], auIn[1]);
			Op(sBuilder, psEntry, IXOR, uB, auIn[0], auIn[1]);
			Op(sBuilder, psEntry, IIADD32, uC, uA, uB);
			ZEL_UINT32 uD = ZOR_UNDEF;
			if (bFourth) {
				uD = sBuilder.Temp();
				Op(sBuilder, psEntry, IXOR, uD, uA, uC);
			}
			Op(sBuilder, psSampleBlock, IIADD32, uB, uB, uC);
			Op(sBuilder, psSampleBlock, IIADD32, auOut[0], uA, uB);
			if (bFourth) {
				const ZEL_UINT32 uE = sBuilder.Temp();
				Op(sBuilder, psSampleBlock, IXOR, uE, uC, uD);
				Op(sBuilder, psSampleBlock, IIADD32, auOut[1], uB, uE);
			} else {
				Op(sBuilder, psSampleBlock, IIADD32, auOut[1], uB, uC);
			}
		}
		if (bPhas) {
			// The offset is the same for every instance.
			const ZEL_UINT32 uOffset = MakeNewUniformTempArg(psState).uNumber;
			INST *psLoad = sBuilder.Append(psEntry, ILOAD_PHAS_OFFSET);
			SetDest(psState, psLoad, 0, ZOR_REGTYPE_TEMP, uOffset);
			INST *psPhas = sBuilder.Append(sBuilder.Block(psPixel, 1), IPHAS);
			SetSrc(psState, psPhas, 0, ZOR_REGTYPE_TEMP, uOffset);
			psPhas->u.psPhas->uWord1 = sPS.eMSAASecondPhaseMode;
			psPhas->u.psPhas->psLoadInst = psLoad;
			psLoad->u.psLoadPHASOffset->psPHASInst = psPhas;
		}
	}

	void Allocate()
	{
		InstallRegisterColouringCheck(psState, &sColouring);
		AssignRegisters(psState);
	}
};

// Three values live across the phase change take common temporaries 0 to 2
// (rounded to 4 for both phases' budgets); the one the sample-rate phase
// redefines is copied out of its common temporary at the start of that phase,
// so every sample starts from the pixel-rate value. The outputs stay the same
// though everything above the common temporaries is lost at the change.
TEST_F(CommonTempsFixture, ValuesLiveAcrossThePhaseChangeShareTheLowestTemporaries)
{
	Ok([&] {
		IrBuilder sBuilder(psState);
		Build(sBuilder);
		std::string sFailure;
		const std::vector<std::string> asBefore = RunPhases(psState, 0, &sFailure);
		ASSERT_EQ(sFailure, "");
		Allocate();
		EXPECT_EQ(sColouring, "");
		EXPECT_EQ(CountTempOperands(psState), 0U);
		EXPECT_NE(psState->uFlags2 & ZOR_FLAGS2_COMMON_TEMPS_ASSIGNED, 0U);
		EXPECT_NE(psState->uFlags2 & ZOR_FLAGS2_SPLITCALC, 0U);
		EXPECT_EQ(psState->uNumCommonTemporaryRegisters, 4U);
		EXPECT_EQ(psState->sHWRegs.uNumCommonTemporaryRegisters, 4U);
		const FIXED_REG *psCommon = SampleRateInputFixedReg(psState);
		ASSERT_NE(psCommon, nullptr);
		EXPECT_EQ(psCommon->uConsecutiveRegsCount, 3U);
		EXPECT_EQ(psCommon->sPReg.uType, static_cast<ZEL_UINT32>(ZOR_REGTYPE_HWTEMP));
		// The sample-rate phase starts by copying the redefined value out.
		const INST *psFirst = GetFirstInst(psState->psMainLastFragment->sCfg.psEntry);
		ASSERT_NE(psFirst, nullptr);
		EXPECT_EQ(psFirst->eOpcode, IMOV);
		EXPECT_EQ(psFirst->asArg[0].uType, static_cast<ZEL_UINT32>(ZOR_REGTYPE_HWTEMP));
		EXPECT_LT(psFirst->asArg[0].uNumber, 3U);
		EXPECT_FALSE(psFirst->asDest[0].uType == ZOR_REGTYPE_HWTEMP && psFirst->asDest[0].uNumber < 4U)
		    << "the copy is the sample's own\n" << PrintFunc(psState->psMainLastFragment);
		// Nothing in the sample-rate phase writes a common temporary.
		for (const INST *psInst : BlockInsts(psState->psMainLastFragment->sCfg.psEntry)) {
			if (psInst->asDest[0].uType == ZOR_REGTYPE_HWTEMP) {
				EXPECT_GE(psInst->asDest[0].uNumber, 4U);
			}
		}
		const std::vector<std::string> asAfter = RunPhases(psState, 4, &sFailure);
		EXPECT_EQ(sFailure, "");
		EXPECT_EQ(asAfter, asBefore);
		sBuilder.ReleaseAll();
	});
}

// When the placement cannot be made the split is given up: the two phases
// become one sample-rate program (the phase change and its offset load gone,
// the sample-rate blocks behind the pixel-rate ones) that computes the same.
// Past the budget once rounded to 4, and a sample-rate phase left without a
// temporary of its own, both give up; room for both keeps the split.
TEST_F(CommonTempsFixture, APlacementThatCannotBeMadeGivesUpTheSplit)
{
	struct {
		const char *pszName;
		ZEL_UINT32 uLimit;
		ZEL_UINT32 uSamples;
		bool bFourth;
		bool bKept;
	} asCases[] = {
	    {"three in a budget of three: four once rounded", 3, 1, false, false},
	    {"four in a budget of four: nothing left per sample", 4, 1, true, false},
	    {"four in twelve over four samples: two each", 12, 4, true, true},
	};
	for (const auto &sCase : asCases) {
		SCOPED_TRACE(sCase.pszName);
		sParams.uTempRegisterLimit = sCase.uLimit;
		sParams.uSampleCount = sCase.uSamples;
		RunOkCase([&] {
			IrBuilder sBuilder(psState);
			Build(sBuilder, true, sCase.bFourth);
			FUNC *psPixel = psState->psMainFirstFragment;
			std::string sFailure;
			const std::vector<std::string> asBefore = RunPhases(psState, 0, &sFailure);
			ASSERT_EQ(sFailure, "");
			Allocate();
			EXPECT_EQ(sColouring, "");
			EXPECT_EQ(CountTempOperands(psState), 0U);
			const bool bSplit = (psState->uFlags2 & ZOR_FLAGS2_SPLITCALC) != 0;
			EXPECT_EQ(bSplit, sCase.bKept);
			if (sCase.bKept) {
				EXPECT_EQ(psState->uNumCommonTemporaryRegisters, 4U);
			} else {
				EXPECT_EQ(psState->uFlags2 & ZOR_FLAGS2_COMMON_TEMPS_ASSIGNED, 0U);
				EXPECT_EQ(psState->uNumCommonTemporaryRegisters, 0U);
				EXPECT_EQ(psState->psMainFirstFragment, psPixel);
				EXPECT_EQ(psState->psMainLastFragment, psPixel);
				EXPECT_EQ(psPixel->eProgram, static_cast<ZEL_UINT32>(PROGRAM_MAIN_SAMPLERATE));
				EXPECT_EQ(sPS.eMSAAFirstPhaseMode, sPS.eMSAASecondPhaseMode);
				EXPECT_EQ(SampleRateInputFixedReg(psState), nullptr);
				for (ZEL_UINT32 uBlock = 0; uBlock < psPixel->sCfg.uNumBlocks; uBlock++) {
					for (const INST *psInst : BlockInsts(psPixel->sCfg.apsAllBlocks[uBlock])) {
						EXPECT_NE(psInst->eOpcode, IPHAS);
						EXPECT_NE(psInst->eOpcode, ILOAD_PHAS_OFFSET);
					}
				}
			}
			const std::vector<std::string> asAfter = RunPhases(psState, psState->uNumCommonTemporaryRegisters, &sFailure);
			EXPECT_EQ(sFailure, "");
			EXPECT_EQ(asAfter, asBefore);
			sBuilder.ReleaseAll();
		});
	}
}

// The placement alone: four values and a fifth bound to one hardware
// temporary (an input at slot uBound), all read in the sample-rate phase.
// The bound one keeps its slot, the others take the lowest free slots in
// turn, an empty slot below the highest gets a fresh temporary of its own,
// and the count is rounded to 4. A binding past the budget gives up.
TEST_F(CommonTempsFixture, FirstFitAroundABoundValue)
{
	struct {
		const char *pszName;
		ZEL_UINT32 uBound;
		bool bPlaced;
		std::vector<ZEL_UINT32> auValueSlots;
		ZEL_UINT32 uCount;
	} asCases[] = {
	    {"bound above the others", 5, true, {0, 1, 2, 3}, 6},
	    {"bound among them", 1, true, {0, 2, 3, 4}, 5},
	    {"bound past the budget", 40, false, {}, 0},
	};
	for (const auto &sCase : asCases) {
		SCOPED_TRACE(sCase.pszName);
		RunOkCase([&] {
			IrBuilder sBuilder(psState);
			Build(sBuilder, false);
			FUNC *psPixel = psState->psMainFirstFragment;
			CODEBLOCK *psEntry = psPixel->sCfg.psEntry;
			CODEBLOCK *psSample = psState->psMainLastFragment->sCfg.psEntry;
			const ZEL_UINT32 uBoundTemp = sBuilder.Temp();
			FIXED_REG *psInput = CreateFixedReg(psState, PROGRAM_MAIN, FIXED_REG_LOCATION_INPUT, ZOR_REGTYPE_HWTEMP,
			                                    sCase.uBound, 1);
			psInput->uVRegType = ZOR_REGTYPE_TEMP;
			psInput->auVRegNum[0] = uBoundTemp;
			UseDefSetFixedRegDef(psState, psInput, 0);
			REGISTER_GROUP *psNode = GetOrCreateRegisterGroup(psState, uBoundTemp);
			psNode->psFixedReg = psInput;
			psNode->uFixedRegOffset = 0;
			std::vector<ZEL_UINT32> auValues;
			ZEL_UINT32 uSum = uBoundTemp;
			for (ZEL_UINT32 uValue = 0; uValue < 4; uValue++) {
				auValues.push_back(sBuilder.Temp());
				Op(sBuilder, psEntry, IIADD32, auValues.back(), uBoundTemp, uBoundTemp);
				const ZEL_UINT32 uNext = sBuilder.Temp();
				Op(sBuilder, psSample, IIADD32, uNext, uSum, auValues.back());
				uSum = uNext;
			}
			Livenesses sLive(psState);
			const ZEL_UINT32 uTempsBefore = psState->uNumRegisters;
			EXPECT_EQ(PlaceCommonTemporaries(psState, sLive.apsLiveness), sCase.bPlaced ? ZEL_TRUE : ZEL_FALSE);
			const FIXED_REG *psCommon = SampleRateInputFixedReg(psState);
			if (sCase.bPlaced) {
				ASSERT_NE(psCommon, nullptr);
				ASSERT_EQ(psCommon->uConsecutiveRegsCount, sCase.uCount);
				EXPECT_EQ(psCommon->auVRegNum[sCase.uBound], uBoundTemp);
				std::vector<ZEL_UINT32> auSlots;
				for (ZEL_UINT32 uSlot = 0; uSlot < sCase.uCount; uSlot++) {
					const ZEL_UINT32 uTemp = psCommon->auVRegNum[uSlot];
					for (ZEL_UINT32 uValue = 0; uValue < 4; uValue++) {
						if (uTemp == auValues[uValue]) {
							auSlots.push_back(uSlot);
						}
					}
					if (uSlot != sCase.uBound && std::count(auValues.begin(), auValues.end(), uTemp) == 0) {
						EXPECT_GE(uTemp, uTempsBefore) << "slot " << uSlot << " holds a fresh temporary";
					}
				}
				EXPECT_EQ(auSlots, sCase.auValueSlots);
				EXPECT_EQ(psState->uNumCommonTemporaryRegisters, 8U);
				EXPECT_EQ(psState->sHWRegs.uNumCommonTemporaryRegisters, 8U);
			} else {
				EXPECT_EQ(psCommon, nullptr);
				EXPECT_EQ(psState->psMainLastFragment, psPixel);
				EXPECT_EQ(psState->uFlags2 & (ZOR_FLAGS2_SPLITCALC | ZOR_FLAGS2_COMMON_TEMPS_ASSIGNED), 0U);
			}
			sLive.Free();
			sBuilder.ReleaseAll();
		});
	}
}

// A register array written in the pixel-rate phase and read in the
// sample-rate one keeps its elements in common temporaries; written in the
// sample-rate phase as well, it would be overwritten for every sample, so
// the split is given up.
TEST_F(CommonTempsFixture, AnArrayWrittenAtSampleRateGivesUpTheSplit)
{
	for (bool bSampleRateWrite : {false, true}) {
		SCOPED_TRACE(bSampleRateWrite ? "written at sample rate" : "read at sample rate");
		RunOkCase([&] {
			IrBuilder sBuilder(psState);
			Build(sBuilder, false);
			CODEBLOCK *psEntry = psState->psMainFirstFragment->sCfg.psEntry;
			CODEBLOCK *psSample = psState->psMainLastFragment->sCfg.psEntry;
			const ZEL_UINT32 uArray = AddVecArrayReg(psState, ARRAY_TYPE_NORMAL, ZOR_UNDEF, ZOR_REGTYPE_TEMP, 2);
			const ZEL_UINT32 uBase = psState->apsVecArrayReg[uArray]->uBaseReg;
			const ZEL_BOOL bLinked = AddRegisterGroupLink(psState, uBase, GetOrCreateRegisterGroup(psState, uBase), uBase + 1,
			                                              GetOrCreateRegisterGroup(psState, uBase + 1), ZEL_FALSE,
			                                              REG_GROUP_PRI_MANDATORY);
			ASSERT_TRUE(bLinked);
			for (ZEL_UINT32 uElement = 0; uElement < 2; uElement++) {
				INST *psWrite = sBuilder.Append(psEntry, IMOV);
				SetArrayDest(psState, psWrite, 0, uArray, uElement);
				SetSrc(psState, psWrite, 0, ZOR_REGTYPE_IMMEDIATE, 3U + uElement);
			}
			if (bSampleRateWrite) {
				INST *psWrite = sBuilder.Append(psSample, IMOV);
				SetArrayDest(psState, psWrite, 0, uArray, 1);
				SetSrc(psState, psWrite, 0, ZOR_REGTYPE_IMMEDIATE, 9U);
			}
			const ZEL_UINT32 uSum = sBuilder.Temp();
			INST *psRead = Op(sBuilder, psSample, IIADD32, uSum, uBase, uBase);
			SetArraySrc(psState, psRead, 0, uArray, 0);
			SetArraySrc(psState, psRead, 1, uArray, 1);
			Livenesses sLive(psState);
			EXPECT_EQ(PlaceCommonTemporaries(psState, sLive.apsLiveness), bSampleRateWrite ? ZEL_FALSE : ZEL_TRUE);
			if (!bSampleRateWrite) {
				const FIXED_REG *psCommon = SampleRateInputFixedReg(psState);
				ASSERT_NE(psCommon, nullptr);
				ASSERT_EQ(psCommon->uConsecutiveRegsCount, 2U);
				EXPECT_EQ(psCommon->auVRegNum[0], uBase);
				EXPECT_EQ(psCommon->auVRegNum[1], uBase + 1);
			} else {
				EXPECT_EQ(psState->psMainLastFragment, psState->psMainFirstFragment);
			}
			sLive.Free();
			sBuilder.ReleaseAll();
		});
	}
}

// Link-in registers bound to the lowest hardware temporaries keep them as
// common temporaries. When they do not fit the budget the split is given up,
// and the single sample-rate program then refuses them as it would unsplit.
TEST_F(CommonTempsFixture, LinkInRegistersPastTheBudgetAreRefusedOnceTheSplitIsGivenUp)
{
	struct {
		ZEL_UINT32 uLimit;
		ZEL_UINT32 uCode;
	} asCases[] = {{16, TV_OK}, {4, TV_ERR_GENERIC}};
	for (const auto &sCase : asCases) {
		SCOPED_TRACE(sCase.uLimit);
		sParams.uTempRegisterLimit = sCase.uLimit;
		ZEL_UINT32 uCommon = 0;
		bool bSplit = false;
		const AbortResult sResult = RunCase([&] {
			IrBuilder sBuilder(psState);
			Build(sBuilder, false);
			CODEBLOCK *psSample = psState->psMainLastFragment->sCfg.psEntry;
			FIXED_REG *psLinkIn =
			    CreateFixedReg(psState, PROGRAM_MAIN, FIXED_REG_LOCATION_INPUT, ZOR_REGTYPE_HWTEMP, 0, 5);
			psLinkIn->uVRegType = ZOR_REGTYPE_TEMP;
			ZEL_UINT32 uSum = ZOR_UNDEF;
			for (ZEL_UINT32 uReg = 0; uReg < 5; uReg++) {
				psLinkIn->auVRegNum[uReg] = sBuilder.Temp();
				UseDefSetFixedRegDef(psState, psLinkIn, uReg);
				if (uSum != ZOR_UNDEF) {
					const ZEL_UINT32 uNext = sBuilder.Temp();
					Op(sBuilder, psSample, IIADD32, uNext, uSum, psLinkIn->auVRegNum[uReg]);
					uSum = uNext;
				} else {
					uSum = psLinkIn->auVRegNum[uReg];
				}
			}
			SetupFixedVRegGroups(psState, psLinkIn);
			sPS.psPixelLinkInFixedReg = psLinkIn;
			Allocate();
			uCommon = psState->uNumCommonTemporaryRegisters;
			bSplit = (psState->uFlags2 & ZOR_FLAGS2_SPLITCALC) != 0;
			sPS.psPixelLinkInFixedReg = nullptr;
			sBuilder.ReleaseAll();
		});
		EXPECT_EQ(sResult.uCode, sCase.uCode) << sResult.sPrinted;
		if (sCase.uCode == TV_OK) {
			EXPECT_EQ(sColouring, "");
			EXPECT_TRUE(bSplit);
			EXPECT_EQ(uCommon, 8U);
		} else {
			EXPECT_NE(sResult.sPrinted.find("Too few temporary registers for the pixel inputs"), std::string::npos)
			    << sResult.sPrinted;
		}
	}
}

// A program whose sample-rate phase reads nothing of the pixel-rate phase
// still gets the sample-rate input fixed register, with no registers, and no
// common temporaries.
TEST_F(CommonTempsFixture, NothingLiveAcrossGivesAnEmptyCommonRegister)
{
	Ok([&] {
		IrBuilder sBuilder(psState);
		Build(sBuilder, false);
		Allocate();
		EXPECT_EQ(sColouring, "");
		EXPECT_NE(psState->uFlags2 & ZOR_FLAGS2_COMMON_TEMPS_ASSIGNED, 0U);
		EXPECT_EQ(psState->uNumCommonTemporaryRegisters, 0U);
		const FIXED_REG *psCommon = SampleRateInputFixedReg(psState);
		ASSERT_NE(psCommon, nullptr);
		EXPECT_EQ(psCommon->uConsecutiveRegsCount, 0U);
		sBuilder.ReleaseAll();
	});
}

// The sample-rate phase does not define what it is handed at the phase
// change: two values live into its entry that it only reads must still
// interfere there, or both could take one register. Two never-written reads
// have no definition anywhere to give them that edge: only the sample-rate
// entry of a split program adds it.
TEST_F(CommonTempsFixture, ValuesHandedToTheSampleRatePhaseInterfereAtItsEntry)
{
	struct {
		const char *pszName;
		ZEL_UINT32 eProgram;
		bool bSplit;
		bool bEdge;
	} asCases[] = {
	    {"sample-rate program of a split shader", PROGRAM_MAIN_SAMPLERATE, true, true},
	    {"sample-rate program, split flag clear", PROGRAM_MAIN_SAMPLERATE, false, false},
	    {"pixel-rate program of a split shader", PROGRAM_MAIN, true, false},
	};
	for (const auto &sCase : asCases) {
		SCOPED_TRACE(sCase.pszName);
		RunOkCase([&] {
			IrBuilder sBuilder(psState);
			Build(sBuilder, false);
			const ZEL_UINT32 uX = sBuilder.Temp();
			const ZEL_UINT32 uY = sBuilder.Temp();
			Op(sBuilder, psSampleEntry, IIADD32, auOut[0], uX, uY);
			if (!sCase.bSplit) {
				psState->uFlags2 &= ~ZOR_FLAGS2_SPLITCALC;
			}
			Livenesses sLive(psState);
			REGALLOC_STATE *psRegState = nullptr;
			RegAlloc_BuildRegState(psState, &psRegState, sCase.eProgram, sLive.apsLiveness, ZEL_FALSE);
			EXPECT_EQ(IntfGraphIsEdge(psRegState->psIntfGraph, RegAlloc_GetNode(psRegState, ZOR_REGTYPE_TEMP, uX),
			                          RegAlloc_GetNode(psRegState, ZOR_REGTYPE_TEMP, uY)) != 0,
			          sCase.bEdge);
			RegAlloc_FreeRegState(psState, &psRegState, ZEL_TRUE);
			sLive.Free();
			sBuilder.ReleaseAll();
		});
	}
}

// Coalescing in a split program keeps a value handed to the sample-rate
// phase out of a register array: a copy between it and an array element
// stays, so that its common temporary holds it alone rather than the whole
// array. A copy whose other end dies in the pixel-rate phase still merges.
// Either way the phases compute what they did.
TEST_F(CommonTempsFixture, CopiesBetweenArrayElementsAndValuesHandedOverStay)
{
	struct {
		const char *pszName;
		bool bElementIsDest;
		bool bLiveAcross;
	} asCases[] = {
	    {"into an element, value read at sample rate", true, true},
	    {"out of an element, value read at sample rate", false, true},
	    {"into an element, value dead at the change", true, false},
	    {"out of an element, value dead at the change", false, false},
	};
	for (const auto &sCase : asCases) {
		SCOPED_TRACE(sCase.pszName);
		RunOkCase([&] {
			IrBuilder sBuilder(psState);
			Build(sBuilder, false);
			const ZEL_UINT32 uArray = AddVecArrayReg(psState, ARRAY_TYPE_NORMAL, ZOR_UNDEF, ZOR_REGTYPE_TEMP, 2);
			const ZEL_UINT32 uE0 = psState->apsVecArrayReg[uArray]->uBaseReg;
			const ZEL_UINT32 uE1 = uE0 + 1;
			ASSERT_TRUE(AddRegisterGroupLink(psState, uE0, GetOrCreateRegisterGroup(psState, uE0), uE1,
			                                 GetOrCreateRegisterGroup(psState, uE1), ZEL_FALSE, REG_GROUP_PRI_MANDATORY));
			const ZEL_UINT32 uX = sBuilder.Temp();
			const ZEL_UINT32 uZ = sBuilder.Temp();
			Op(sBuilder, psPixelEntry, IIADD32, sCase.bElementIsDest ? uX : uE0, auIn[0], auIn[1]);
			INST *psCopy = sBuilder.Append(psPixelEntry, IMOV);
			SetDest(psState, psCopy, 0, ZOR_REGTYPE_TEMP, sCase.bElementIsDest ? uE0 : uX);
			SetSrc(psState, psCopy, 0, ZOR_REGTYPE_TEMP, sCase.bElementIsDest ? uX : uE0);
			Op(sBuilder, psPixelEntry, IXOR, uE1, auIn[0], auIn[1]);
			Op(sBuilder, psPixelEntry, IIADD32, uZ, uE0, uE1);
			Op(sBuilder, psSampleEntry, IIADD32, auOut[1], uZ, uZ);
			if (sCase.bLiveAcross) {
				Op(sBuilder, psSampleEntry, IIADD32, auOut[0], uX, uX);
			}
			std::string sFailure;
			const std::vector<std::string> asBefore = RunPhases(psState, 0, &sFailure);
			ASSERT_EQ(sFailure, "");

			Livenesses sLive(psState);
			RegAlloc_CoalesceRegisters(psState, PROGRAM_MAIN, sLive.apsLiveness[0], sLive.apsLiveness[1]);
			sLive.Free();
			bool bCopyLeft = false;
			for (const INST *psInst : BlockInsts(psPixelEntry)) {
				bCopyLeft = bCopyLeft || psInst == psCopy;
			}
			EXPECT_EQ(bCopyLeft, sCase.bLiveAcross) << PrintFunc(psState->psMainFirstFragment);

			Allocate();
			EXPECT_EQ(sColouring, "");
			EXPECT_NE(psState->uFlags2 & ZOR_FLAGS2_SPLITCALC, 0U);
			const FIXED_REG *psCommon = SampleRateInputFixedReg(psState);
			ASSERT_NE(psCommon, nullptr);
			// The value and the sum, not the array's two elements beside them.
			EXPECT_EQ(psCommon->uConsecutiveRegsCount, sCase.bLiveAcross ? 2U : 1U);
			const std::vector<std::string> asAfter =
			    RunPhases(psState, psState->uNumCommonTemporaryRegisters, &sFailure);
			EXPECT_EQ(sFailure, "");
			EXPECT_EQ(asAfter, asBefore);
			sBuilder.ReleaseAll();
		});
	}
}

// Values bound to registers of their own stay there across the phase
// change and take no common temporary: an input in a vertex-input register
// that the sample-rate phase reads, and an output in a pixel-output register
// that only the pixel-rate phase writes. Only the plain value handed over
// (the last of a pixel-rate chain) takes one.
TEST_F(CommonTempsFixture, ValuesBoundToInputOrOutputRegistersTakeNoCommonTemporary)
{
	Ok([&] {
		IrBuilder sBuilder(psState);
		Build(sBuilder, false);
		const FIXED_REG_LIST *psList = psState->apsProgram[PROGRAM_MAIN];
		for (ZOR_LIST_ENTRY *psFixed = psList->sList.psHead; psFixed != nullptr; psFixed = psFixed->psNext) {
			SetupFixedVRegGroups(psState, FIXED_REG_FROM_ENTRY(psFixed));
		}
		// The output the sample-rate phase leaves alone is written here.
		for (INST *psInst : BlockInsts(psSampleEntry)) {
			if (psInst->asDest[0].uNumber == auOut[1]) {
				RemoveAndFreeInst(psState, psInst);
			}
		}
		ZEL_UINT32 uLast = auIn[1];
		for (ZEL_UINT32 uStep = 0; uStep < 6; uStep++) {
			const ZEL_UINT32 uNext = sBuilder.Temp();
			Op(sBuilder, psPixelEntry, uStep % 2 != 0 ? IXOR : IIADD32, uNext, auIn[uStep % 2], uLast);
			uLast = uNext;
		}
		Op(sBuilder, psPixelEntry, IXOR, auOut[1], auIn[1], uLast);
		Op(sBuilder, psSampleEntry, IIADD32, auOut[0], auIn[0], uLast);
		std::string sFailure;
		const std::vector<std::string> asBefore = RunPhases(psState, 0, &sFailure);
		ASSERT_EQ(sFailure, "");
		Allocate();
		EXPECT_EQ(sColouring, "");
		EXPECT_NE(psState->uFlags2 & ZOR_FLAGS2_SPLITCALC, 0U);
		const FIXED_REG *psCommon = SampleRateInputFixedReg(psState);
		ASSERT_NE(psCommon, nullptr);
		EXPECT_EQ(psCommon->uConsecutiveRegsCount, 1U);
		const std::vector<std::string> asAfter = RunPhases(psState, psState->uNumCommonTemporaryRegisters, &sFailure);
		EXPECT_EQ(sFailure, "");
		EXPECT_EQ(asAfter, asBefore);
		sBuilder.ReleaseAll();
	});
}

// Broken invariants of the split are the compiler's own faults.
TEST_F(CommonTempsFixture, BrokenSplitsAreInternalErrors)
{
	struct {
		const char *pszName;
		bool bPhas;
		ZEL_UINT32 uPresetCommon;
		const char *pszText;
	} asCases[] = {
	    {"no phase change at the pixel-rate exit", false, 0, "psPHASInst != NULL"},
	    {"common temporaries already set", true, 4, "common temporaries already set"},
	};
	for (const auto &sCase : asCases) {
		SCOPED_TRACE(sCase.pszName);
		const AbortResult sResult = RunCase([&] {
			IrBuilder sBuilder(psState);
			Build(sBuilder, true, false, sCase.bPhas);
			psState->uNumCommonTemporaryRegisters = sCase.uPresetCommon;
			AssignRegisters(psState);
		});
		EXPECT_EQ(sResult.uCode, TV_ERR_INTERNAL);
		EXPECT_NE(sResult.sPrinted.find(sCase.pszText), std::string::npos) << sResult.sPrinted;
	}
}

} // namespace
