// Pixel inputs after conversion: inputs cut to the coefficient sets read,
// point-sprite arrays dissolved, coefficient registers assigned with every
// read moved onto them, and adjacent iterations merged.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "base/state_flags.h"
#include "frontend/iterations.h"
#include "frontend/operand_helpers.h"
#include "frontend/pixel_inputs.h"
#include "frontend/shader_io_helpers.h"
#include "ir/emit.h"
#include "ir/fixed_reg.h"
#include "ir/inst_copy.h"
#include "ir/operand.h"
#include "ir/usedef_query.h"
#include "ir/vreg.h"
#include "ir/inst_types.h"
#include "ir/shader_state.h"
#include "ir/vec_array.h"
#include "ir/reg_groups.h"
#include "regalloc/reg_group_setup.h"
#include "driver/compile_entry.h"
#include "frontend/convert_program.h"
#include "support/front_end_harness.h"
#include "support/usedef_check.h"
#include "support/ir_block_fixture.h"
#include "support/talvern_builder.h"

using namespace tv;

namespace {

struct InputView {
	ZEL_UINT32 eKind;
	ZEL_UINT32 uSrcStart;
	ZEL_UINT32 uSets;
	bool operator==(const InputView &o) const
	{
		return eKind == o.eKind && uSrcStart == o.uSrcStart && uSets == o.uSets;
	}
};

std::vector<InputView> Inputs(ZOR_STATE *psState)
{
	std::vector<InputView> asInputs;
	const PIXELSHADER_STATE *psPS = psState->sShader.psPS;
	for (ZOR_LIST_ENTRY *psEntry = psPS->sInputList.psHead; psEntry != nullptr; psEntry = psEntry->psNext) {
		const PIXELSHADER_INPUT *psInput = PIXELSHADER_INPUT_FROM_ENTRY(psEntry);
		asInputs.push_back({psInput->eIterationType, psInput->uSrcStart, psInput->uCoeffSetCount});
	}
	EXPECT_EQ(asInputs.size(), psPS->uInputCount);
	return asInputs;
}

std::vector<INST *> AllInsts(ZOR_STATE *psState)
{
	std::vector<INST *> apsInsts;
	for (ZOR_LIST_ENTRY *psEntry = psState->sFuncList.psHead; psEntry != nullptr; psEntry = psEntry->psNext) {
		const CFG *psCfg = &FUNC_FROM_LIST_ENTRY(psEntry)->sCfg;
		for (ZEL_UINT32 uBlock = 0; uBlock < psCfg->uNumBlocks; uBlock++) {
			for (INST *psInst = GetFirstInst(psCfg->apsAllBlocks[uBlock]); psInst != nullptr;
			     psInst = GetNextInst(psInst)) {
				apsInsts.push_back(psInst);
			}
		}
	}
	return apsInsts;
}

bool IsIteration(const INST *psInst) { return psInst->eOpcode == IFITERATION || psInst->eOpcode == IFITERATIONP; }

struct HookData {
	const std::function<void(ZOR_STATE *)> *pfnInspect;
	std::string *psIrReport;
};

void AfterConversion(ZOR_STATE *psState, void *pvData)
{
	HookData *psData = static_cast<HookData *>(pvData);
	(*psData->pfnInspect)(psState);
	for (ZOR_LIST_ENTRY *psEntry = psState->sFuncList.psHead; psEntry != nullptr; psEntry = psEntry->psNext) {
		CFG *psCfg = &FUNC_FROM_LIST_ENTRY(psEntry)->sCfg;
		for (ZEL_UINT32 uBlock = 0; uBlock < psCfg->uNumBlocks; uBlock++) {
			SetSuccessorPredecessors(psState, psCfg->apsAllBlocks[uBlock]);
		}
	}
	psState->uFlags |= ZOR_FLAGS_INTERMEDIATE_CODE_GENERATED;
	*psData->psIrReport = CheckIr(psState);
}

// Converts with use/def chains kept from the start, as the passes after
// conversion need them, and runs fnInspect on the result.
// With bSSA every temporary has one definition, as after SSA construction.
ConvertResult ConvertPixel(Program &sProg, const std::function<void(ZOR_STATE *)> &fnInspect, bool bSSA = false)
{
	TestContext sContext;
	TALVERN_COMPILE_PARAMS sParams = FrontEndParams(ZOR_SHADERTYPE_PIXEL);
	ConvertResult sResult{TV_OK, "", "", ""};
	HookData sHook = {&fnInspect, &sResult.sIrReport};
	ZOR_STATE *psState = ZorCreateState(sContext.psContext);
	sResult.uCode = ZorCallGuarded(psState, [&] {
		SetUpCompileState(psState, &sParams, nullptr);
		EnableUseDefInfo(psState, bSSA);
		psState->pfnInputConversionHook = AfterConversion;
		psState->pvInputConversionHookData = &sHook;
		ConvertInputProgram(psState, sProg.First());
		TearDownCompileState(psState);
	});
	if (sResult.uCode != TV_OK) {
		ZorDropAllocationList(psState);
	}
	ZorDestroyState(psState);
	sResult.sPrinted = sContext.sAlloc.sPrinted;
	return sResult;
}

// The input passes in pipeline order.
void RunInputPasses(ZOR_STATE *psState)
{
	SetupIndexedCoefficientArrays(psState);
	// Coefficients are placed while register groups exist.
	SetupRegisterGroups(psState);
	GroupPointSpriteInputs(psState);
	AllocatePixelInputCoefficients(psState);
	FreeRegisterGroupIndex(psState);
}

// Reads of varying 0 (x and z) and point-sprite coordinates 0 and 1; the
// depth and the other coordinates are never read.
Program ReadsSomeInputs()
{
	Program p;
	p.Func();
	p.Add(TVOP_ADD, Dst(TVREG_TYPE_PIXELOUTPUT, 0, 0x3),
	      {Src(TVREG_TYPE_VARYING, 0, "xzxx"), Src(TVREG_TYPE_POINTSPRITE, 0, "xyxx")});
	p.Op(TVOP_RET);
	return p;
}

TEST(PixelInputs, UnreadSetsAndCoordinatesDisappearAndPointSpritesLeaveTheirArray)
{
	Program p = ReadsSomeInputs();
	ConvertResult r = ConvertPixel(p, [](ZOR_STATE *psState) {
		PIXELSHADER_STATE *psPS = psState->sShader.psPS;
		ASSERT_EQ(psPS->uTexCoordArrayCount, 1U);
		SetupIndexedCoefficientArrays(psState);
		EXPECT_EQ(psPS->asTexCoordArrays[0].uRegArrayIdx, ZOR_UNDEF);
		std::vector<InputView> asExpected = {
		    {TALVERN_ITERATION_TYPE_W, 0, 1},
		    {TALVERN_ITERATION_TYPE_VARYING, 0, 1},
		    {TALVERN_ITERATION_TYPE_POINT_SPRITE_COORD, 0, 1},
		    {TALVERN_ITERATION_TYPE_POINT_SPRITE_COORD, 1, 1},
		    {TALVERN_ITERATION_TYPE_VARYING, 2, 1},
		};
		EXPECT_EQ(Inputs(psState), asExpected);
		// No read is left on the dissolved array.
		for (INST *psInst : AllInsts(psState)) {
			for (ZEL_UINT32 uArg = 0; uArg < GetArgumentCount(psInst); uArg++) {
				EXPECT_NE(psInst->asArg[uArg].uType, ZOR_REGTYPE_REGARRAY) << "opcode " << psInst->eOpcode;
			}
		}
	});
	ASSERT_EQ(r.uCode, TV_OK) << r.sPrinted;
	EXPECT_EQ(r.sIrReport, "");
}

// An input of three sets whose middle set is never read becomes two inputs
// that keep the registers of the sets they hold.
TEST(PixelInputs, InputWithAnUnreadMiddleSetIsSplitInTwo)
{
	Program p;
	p.Func();
	p.Op(TVOP_RET);
	ConvertResult r = ConvertPixel(p, [](ZOR_STATE *psState) {
		PIXELSHADER_STATE *psPS = psState->sShader.psPS;
		PIXELSHADER_INPUT *psInput = CreatePixelInput(psState, TALVERN_ITERATION_TYPE_VARYING, 4, ZOR_UNDEF);
		// Widen it to three sets.
		ZEL_UINT32 uBase = GetNextTempRegisters(psState, 9);
		DeleteFixedReg(psState, psInput->psFixedReg);
		psInput->psFixedReg =
		    CreateFixedReg(psState, PROGRAM_MAIN, FIXED_REG_LOCATION_INPUT, ZOR_REGTYPE_COEFFICIENT, ZOR_UNDEF, 9);
		BindFixedRegVRegs(psState, psInput->psFixedReg, ZOR_REGTYPE_TEMP, uBase, ZOR_UNDEF);
		psInput->uCoeffSetCount = 3;
		CODEBLOCK *psEntry = FUNC_FROM_LIST_ENTRY(psState->sFuncList.psHead)->sCfg.psEntry;
		for (ZEL_UINT32 uReg : {1U, 6U}) {
			ARG sCoeff, sDest = MakeNewTempArg(psState);
			InitInstArg(psState, ZOR_REGTYPE_TEMP, uBase + uReg, &sCoeff);
			EmitInst1Src(psState, psEntry, nullptr, GetFirstInst(psEntry), IDIRECTLOAD, &sDest, &sCoeff);
		}
		SetupIndexedCoefficientArrays(psState);
		std::vector<InputView> asExpected = {{TALVERN_ITERATION_TYPE_VARYING, 4, 1},
		                                     {TALVERN_ITERATION_TYPE_VARYING, 6, 1}};
		ASSERT_EQ(Inputs(psState), asExpected);
		ZEL_UINT32 auFirst[] = {uBase, uBase + 6};
		ZEL_UINT32 uIdx = 0;
		for (ZOR_LIST_ENTRY *psE = psPS->sInputList.psHead; psE != nullptr; psE = psE->psNext, uIdx++) {
			const FIXED_REG *psFixedReg = PIXELSHADER_INPUT_FROM_ENTRY(psE)->psFixedReg;
			ASSERT_EQ(psFixedReg->uConsecutiveRegsCount, 3U);
			for (ZEL_UINT32 k = 0; k < 3; k++) {
				EXPECT_EQ(psFixedReg->auVRegNum[k], auFirst[uIdx] + k);
			}
		}
		// The pipeline goes on with the split inputs.
		SetupRegisterGroups(psState);
		GroupPointSpriteInputs(psState);
		AllocatePixelInputCoefficients(psState);
		FreeRegisterGroupIndex(psState);
		EXPECT_EQ(psPS->uCoeffRegCount, 6U);
	});
	ASSERT_EQ(r.uCode, TV_OK) << r.sPrinted;
	EXPECT_EQ(r.sIrReport, "");
}

// Each input gets its own coefficient set, point-sprite coordinates in one
// run in index order; every coefficient read of an iteration then names the
// input's coefficient registers through the one coefficient array.
TEST(PixelInputs, CoefficientsAreAssignedAndReadsMoveOntoThem)
{
	Program p = ReadsSomeInputs();
	ConvertResult r = ConvertPixel(p, [](ZOR_STATE *psState) {
		PIXELSHADER_STATE *psPS = psState->sShader.psPS;
		RunInputPasses(psState);
		EXPECT_NE(psState->uFlags & 0x100000U, 0U);
		ASSERT_EQ(psPS->uInputCount, 5U);
		EXPECT_EQ(psPS->uCoeffRegCount, 15U);
		// Sorted by set, every set taken once, coordinates 0 and 1 adjacent.
		std::vector<ZEL_UINT32> auSets;
		ZEL_UINT32 auSpriteSet[2] = {ZOR_UNDEF, ZOR_UNDEF};
		const FIXED_REG *psW = nullptr;
		for (ZOR_LIST_ENTRY *psE = psPS->sInputList.psHead; psE != nullptr; psE = psE->psNext) {
			const PIXELSHADER_INPUT *psInput = PIXELSHADER_INPUT_FROM_ENTRY(psE);
			auSets.push_back(psInput->uCoeffSetIndex);
			const FIXED_REG *psFixedReg = psInput->psFixedReg;
			EXPECT_EQ(psFixedReg->sPReg.uNumber, 3 * psInput->uCoeffSetIndex);
			EXPECT_EQ(psFixedReg->uVRegType, ZOR_REGTYPE_COEFFICIENT);
			EXPECT_EQ(psFixedReg->auVRegNum[2], psFixedReg->sPReg.uNumber + 2);
			if (psInput->eIterationType == TALVERN_ITERATION_TYPE_POINT_SPRITE_COORD) {
				auSpriteSet[psInput->uSrcStart] = psInput->uCoeffSetIndex;
			}
			if (psInput->eIterationType == TALVERN_ITERATION_TYPE_W) {
				psW = psFixedReg;
			}
		}
		EXPECT_EQ(auSets, (std::vector<ZEL_UINT32>{0, 1, 2, 3, 4}));
		EXPECT_EQ(auSpriteSet[1], auSpriteSet[0] + 1);
		ASSERT_NE(psW, nullptr);

		ZEL_UINT32 uIterations = 0;
		for (INST *psInst : AllInsts(psState)) {
			if (!IsIteration(psInst)) {
				continue;
			}
			uIterations++;
			const ARG *psCoeff = &psInst->asArg[8];
			ASSERT_EQ(psCoeff->uType, ZOR_REGTYPE_REGARRAY);
			const VEC_ARRAY_REG *psArray = psState->apsVecArrayReg[psCoeff->uNumber];
			EXPECT_EQ(psArray->uRegType, ZOR_REGTYPE_COEFFICIENT);
			EXPECT_EQ(psArray->uRegs, 15U);
			EXPECT_EQ(psCoeff->uArrayOffset % 3, 0U);
			for (ZEL_UINT32 k = 1; k < 3; k++) {
				EXPECT_EQ(psInst->asArg[8 + k].uType, ZOR_REGTYPE_REGARRAY);
				EXPECT_EQ(psInst->asArg[8 + k].uNumber, psCoeff->uNumber);
				EXPECT_EQ(psInst->asArg[8 + k].uArrayOffset, psCoeff->uArrayOffset + k);
			}
			if (psInst->eOpcode == IFITERATIONP) {
				EXPECT_EQ(psInst->asArg[5].uType, ZOR_REGTYPE_REGARRAY);
				EXPECT_EQ(psInst->asArg[5].uArrayOffset, psW->sPReg.uNumber);
			}
		}
		EXPECT_EQ(uIterations, 4U);
	});
	ASSERT_EQ(r.uCode, TV_OK) << r.sPrinted;
	EXPECT_EQ(r.sIrReport, "");
}

// A coordinate read without the ones below it gets them made and chained in
// one register group, so that the run starts at coordinate 0.
TEST(PixelInputs, LoneHigherPointSpriteCoordinateGetsTheLowerOnesBeforeIt)
{
	Program p;
	p.Func();
	p.Add(TVOP_MOV, Dst(TVREG_TYPE_PIXELOUTPUT, 0, 0x1), {Src(TVREG_TYPE_POINTSPRITE, 1, "zzzz")});
	p.Op(TVOP_RET);
	ConvertResult r = ConvertPixel(p, [](ZOR_STATE *psState) {
		RunInputPasses(psState);
		std::vector<ZEL_UINT32> auSet(4, ZOR_UNDEF);
		for (ZOR_LIST_ENTRY *psE = psState->sShader.psPS->sInputList.psHead; psE != nullptr; psE = psE->psNext) {
			const PIXELSHADER_INPUT *psInput = PIXELSHADER_INPUT_FROM_ENTRY(psE);
			if (psInput->eIterationType == TALVERN_ITERATION_TYPE_POINT_SPRITE_COORD) {
				ASSERT_LT(psInput->uSrcStart, 4U);
				auSet[psInput->uSrcStart] = psInput->uCoeffSetIndex;
			}
		}
		// Coordinates 0 and 1 were made and come first, in order.
		ASSERT_NE(auSet[0], ZOR_UNDEF);
		for (ZEL_UINT32 uCoord = 1; uCoord < 4 && auSet[uCoord] != ZOR_UNDEF; uCoord++) {
			EXPECT_EQ(auSet[uCoord], auSet[0] + uCoord);
		}
		EXPECT_NE(auSet[1], ZOR_UNDEF);
	});
	ASSERT_EQ(r.uCode, TV_OK) << r.sPrinted;
}

// Without chains every set would look unread and the inputs would go while
// iterations still read them: the pipeline always builds them first.
TEST(PixelInputs, SplittingWithoutUseDefChainsIsAnInternalFault)
{
	TestContext sContext;
	Program p = ReadsSomeInputs();
	ConvertResult r = ConvertProgram(sContext, FrontEndParams(ZOR_SHADERTYPE_PIXEL), p.First(), nullptr,
	                                 [](ZOR_STATE *psState) { SetupIndexedCoefficientArrays(psState); });
	EXPECT_EQ(r.uCode, TV_ERR_INTERNAL);
	EXPECT_NE(r.sPrinted.find("UseDefInfoValidForRegType"), std::string::npos) << r.sPrinted;
}

/* Coefficient arrays read through an index multiply */

// Runs fnInspect on an empty pixel program converted with SSA chains; the
// compile must succeed and leave valid code.
void InspectAfterConversion(const std::function<void(ZOR_STATE *)> &fnInspect)
{
	Program p;
	p.Func();
	p.Op(TVOP_RET);
	ConvertResult r = ConvertPixel(p, fnInspect, true);
	ASSERT_EQ(r.uCode, TV_OK) << r.sPrinted;
	EXPECT_EQ(r.sIrReport, "");
}

// Builds reads of coefficient arrays in front of the main program's first
// instruction (or at the end of the secondary program).
struct CoeffArrayCode {
	ZOR_STATE *psState;
	CODEBLOCK *psMain;
	INST *psBefore;

	explicit CoeffArrayCode(ZOR_STATE *ps)
	    : psState(ps), psMain(ps->psMainFirstFragment->sCfg.psEntry), psBefore(GetFirstInst(psMain))
	{
	}

	// A varying array of uLength sets; its position in the pixel state.
	ZEL_UINT32 Array(ZEL_UINT32 uLength)
	{
		AddTexCoordArray(psState, TALVERN_ITERATION_TYPE_VARYING, 0, uLength);
		return psState->sShader.psPS->uTexCoordArrayCount - 1;
	}
	TEXCOORD_ARRAY *At(ZEL_UINT32 uArray) { return &psState->sShader.psPS->asTexCoordArrays[uArray]; }
	ZEL_UINT32 Reg(ZEL_UINT32 uArray) { return At(uArray)->uRegArrayIdx; }

	CODEBLOCK *Block(bool bSecondary) { return bSecondary ? psState->psConstCalcProg->sCfg.psEntry : psMain; }
	INST *Before(bool bSecondary) { return bSecondary ? nullptr : psBefore; }

	// A value the multiplies scale.
	ARG Index(bool bSecondary = false)
	{
		ARG sIndex = MakeNewTempArg(psState), sOne;
		InitInstArg(psState, ZOR_REGTYPE_IMMEDIATE, 1, &sOne);
		EmitInst1Src(psState, Block(bSecondary), nullptr, Before(bSecondary), IMOV, &sIndex, &sOne);
		return sIndex;
	}
	INST *Mul(const ARG &sIndex, ZEL_UINT32 uMultiplier, bool bSecondary = false)
	{
		ARG sDest = MakeNewTempArg(psState), sImm;
		InitInstArg(psState, ZOR_REGTYPE_IMMEDIATE, uMultiplier, &sImm);
		return EmitInst2Src(psState, Block(bSecondary), nullptr, Before(bSecondary), IUMUL16, &sDest, &sIndex, &sImm);
	}
	INST *Load(ZEL_UINT32 uArray, ZEL_UINT32 uOffset, const ARG *psIndex)
	{
		ARG sDest = MakeNewTempArg(psState), sElem;
		InitArrayArg(psState, Reg(uArray), uOffset, &sElem);
		return EmitInst3Src(psState, psMain, nullptr, psBefore, IIDXLOAD, &sDest, &sElem, psIndex, nullptr);
	}
	// A one-component iteration of the set at uOffset.
	INST *Iterate(ZEL_UINT32 uArray, ZEL_UINT32 uOffset, const ARG *psIndex)
	{
		INST *psInst = AllocateInst(psState, nullptr);
		SetOpcode(psState, psInst, IFITERATION);
		SetArgumentCount(psState, psInst, 11);
		for (ZEL_UINT32 uArg = 0; uArg < 8; uArg++) {
			SetSrcUnused(psState, psInst, uArg);
		}
		if (psIndex != nullptr) {
			SetSrcFromArg(psState, psInst, 2, psIndex);
		}
		for (ZEL_UINT32 k = 0; k < 3; k++) {
			SetArraySrc(psState, psInst, 8 + k, Reg(uArray), uOffset + k);
		}
		ARG sDest = MakeNewTempArg(psState);
		SetDestFromArg(psState, psInst, 0, &sDest);
		psInst->u.psIteration->uRepeat = 1;
		InsertInstBefore(psState, psMain, psInst, psBefore);
		return psInst;
	}
};

// The instruction defining source uSrc of psInst.
INST *IndexDef(ZOR_STATE *psState, INST *psInst, ZEL_UINT32 uSrc)
{
	ZEL_UINT32 uDestIdx;
	return UseDefGetDefInstOfSrc(psState, psInst, uSrc, &uDestIdx);
}

ZEL_UINT32 Multiplier(const INST *psMul) { return psMul->asArg[1].uNumber; }

// Which varying each element stands for, and that its registers follow its place.
std::vector<ZEL_UINT32> ElementVaryings(ZOR_STATE *psState, const TEXCOORD_ARRAY *psArray)
{
	std::vector<ZEL_UINT32> auVaryings;
	const VEC_ARRAY_REG *psVecArray = psState->apsVecArrayReg[psArray->uRegArrayIdx];
	for (ZEL_UINT32 uElem = 0; uElem < psArray->uArrayLengthInCoeffSets; uElem++) {
		const PIXELSHADER_INPUT *psElem = psArray->apsElements[uElem];
		auVaryings.push_back(psElem->uSrcStart);
		const FIXED_REG *psFixedReg = psElem->psFixedReg;
		EXPECT_EQ(psFixedReg->uRegArrayOffset, 3 * uElem);
		for (ZEL_UINT32 k = 0; k < 3; k++) {
			EXPECT_EQ(psFixedReg->auVRegNum[k], psVecArray->uBaseReg + 3 * uElem + k);
		}
	}
	EXPECT_EQ(psVecArray->uRegs, 3 * psArray->uArrayLengthInCoeffSets);
	return auVaryings;
}

// Indexed as base + 4i and read only in sets 1 and 2 of each period of four:
// two sets a period remain, the index becomes 2i and every offset moves down
// one set. The constant read in the second period lands in its second pair.
TEST(CoefficientArrayCompaction, PeriodOfFourReadInTwoSetsKeepsTwoSetsAPeriod)
{
	InspectAfterConversion([](ZOR_STATE *psState) {
		CoeffArrayCode c(psState);
		ZEL_UINT32 uArray = c.Array(8);
		ARG sI = c.Index();
		INST *psMul = c.Mul(sI, 4);
		const ARG sScaled = psMul->asDest[0];
		INST *psLoadA = c.Load(uArray, 3, &sScaled);
		INST *psLoadB = c.Load(uArray, 7, &sScaled);
		INST *psIter = c.Iterate(uArray, 3, &sScaled);
		INST *psConst = c.Load(uArray, 20, nullptr);
		SetSrcUnused(psState, psConst, 1);

		SetupIndexedCoefficientArrays(psState);

		TEXCOORD_ARRAY *psArray = c.At(uArray);
		ASSERT_NE(psArray->uRegArrayIdx, ZOR_UNDEF);
		EXPECT_EQ(ElementVaryings(psState, psArray), (std::vector<ZEL_UINT32>{1, 2, 5, 6}));
		EXPECT_EQ(Inputs(psState).size(), 4U);
		EXPECT_EQ(psLoadA->asArg[0].uArrayOffset, 0U);
		EXPECT_EQ(psLoadB->asArg[0].uArrayOffset, 4U);
		for (ZEL_UINT32 k = 0; k < 3; k++) {
			EXPECT_EQ(psIter->asArg[8 + k].uArrayOffset, k);
		}
		EXPECT_EQ(psConst->asArg[0].uArrayOffset, 11U);
		// One new multiply right after the old one gives every index.
		INST *psCopy = GetNextInst(psMul);
		ASSERT_EQ(psCopy->eOpcode, IUMUL16);
		EXPECT_EQ(Multiplier(psCopy), 2U);
		EXPECT_TRUE(EqualArgs(&psCopy->asArg[0], &sI));
		for (INST *psRead : {psLoadA, psLoadB}) {
			EXPECT_EQ(IndexDef(psState, psRead, 1), psCopy);
		}
		EXPECT_EQ(IndexDef(psState, psIter, 2), psCopy);
		EXPECT_EQ(Multiplier(psMul), 4U);
		EXPECT_FALSE(GetBit(psMul->auFlag, INST_LOCAL0));
		EXPECT_FALSE(GetBit(psCopy->auFlag, INST_LOCAL0));
	});
}

// Multipliers 4 and 6 give a period of two sets; only the second set of each
// period is read, so the array halves and the multipliers become 2 and 3.
// A second array indexed by the same multiply but read in every set keeps
// its index and its sets.
TEST(CoefficientArrayCompaction, MixedMultipliersCompactByTheirCommonDivisor)
{
	InspectAfterConversion([](ZOR_STATE *psState) {
		CoeffArrayCode c(psState);
		ZEL_UINT32 uArray = c.Array(8);
		ZEL_UINT32 uFull = c.Array(4);
		ARG sI = c.Index();
		INST *psMul4 = c.Mul(sI, 4);
		INST *psMul6 = c.Mul(sI, 6);
		ARG s4 = psMul4->asDest[0], s6 = psMul6->asDest[0];
		INST *psRead4 = c.Load(uArray, 3, &s4);
		INST *psRead6 = c.Load(uArray, 9, &s6);
		INST *psOther = c.Load(uFull, 0, &s4);
		INST *psOther2 = c.Load(uFull, 5, &s4);
		c.Load(uFull, 8, &s4);
		c.Load(uFull, 11, &s4);

		SetupIndexedCoefficientArrays(psState);

		EXPECT_EQ(ElementVaryings(psState, c.At(uArray)), (std::vector<ZEL_UINT32>{1, 3, 5, 7}));
		EXPECT_EQ(psRead4->asArg[0].uArrayOffset, 0U);
		EXPECT_EQ(psRead6->asArg[0].uArrayOffset, 3U);
		INST *psNew4 = IndexDef(psState, psRead4, 1);
		INST *psNew6 = IndexDef(psState, psRead6, 1);
		ASSERT_NE(psNew4, psMul4);
		ASSERT_NE(psNew6, psMul6);
		EXPECT_EQ(Multiplier(psNew4), 2U);
		EXPECT_EQ(Multiplier(psNew6), 3U);

		EXPECT_EQ(ElementVaryings(psState, c.At(uFull)), (std::vector<ZEL_UINT32>{0, 1, 2, 3}));
		EXPECT_EQ(IndexDef(psState, psOther, 1), psMul4);
		EXPECT_EQ(psOther2->asArg[0].uArrayOffset, 5U);
		EXPECT_FALSE(GetBit(psMul4->auFlag, INST_LOCAL0));
	});
}

// An index that is not an unpredicated multiply by an immediate (or one by
// zero only) leaves the array as it is: still an array, every set and offset kept.
TEST(CoefficientArrayCompaction, IndicesNotScaledByAKnownMultiplierLeaveTheArrayAlone)
{
	enum class Index { Predicated, ByRegister, Added, ByZero };
	for (Index eCase : {Index::Predicated, Index::ByRegister, Index::Added, Index::ByZero}) {
		SCOPED_TRACE(static_cast<int>(eCase));
		InspectAfterConversion([eCase](ZOR_STATE *psState) {
			CoeffArrayCode c(psState);
			ZEL_UINT32 uArray = c.Array(8);
			ARG sI = c.Index();
			INST *psDef = c.Mul(sI, eCase == Index::ByZero ? 0 : 4);
			switch (eCase) {
			case Index::Predicated:
				SetPredSrc(psState, psDef, GetNextPredicateRegister(psState), ZEL_FALSE);
				break;
			case Index::ByRegister:
				SetSrcFromArg(psState, psDef, 1, &sI);
				break;
			case Index::Added:
				ModifyOpcode(psState, psDef, IUADD16);
				break;
			case Index::ByZero:
				break;
			}
			ARG sIdx = psDef->asDest[0];
			INST *psRead = c.Load(uArray, 3, &sIdx);
			INST *psMulOk = c.Mul(sI, eCase == Index::ByZero ? 0 : 4);
			ARG sOk = psMulOk->asDest[0];
			INST *psRead2 = c.Load(uArray, 7, &sOk);
			INST *psLast = GetPrevInst(c.psBefore);

			SetupIndexedCoefficientArrays(psState);

			TEXCOORD_ARRAY *psArray = c.At(uArray);
			ASSERT_NE(psArray->uRegArrayIdx, ZOR_UNDEF);
			EXPECT_EQ(psArray->uArrayLengthInCoeffSets, 8U);
			EXPECT_EQ(Inputs(psState).size(), 8U);
			EXPECT_EQ(psRead->asArg[0].uArrayOffset, 3U);
			EXPECT_EQ(psRead2->asArg[0].uArrayOffset, 7U);
			EXPECT_EQ(IndexDef(psState, psRead2, 1), psMulOk);
			EXPECT_EQ(GetPrevInst(c.psBefore), psLast);
			EXPECT_FALSE(GetBit(psMulOk->auFlag, INST_LOCAL0));
			EXPECT_FALSE(GetBit(psDef->auFlag, INST_LOCAL0));
		});
	}
}

// Reads that cover every set of the period leave nothing to drop: the
// multiply stays the only one and keeps no mark.
TEST(CoefficientArrayCompaction, EverySetOfThePeriodReadKeepsTheArray)
{
	InspectAfterConversion([](ZOR_STATE *psState) {
		CoeffArrayCode c(psState);
		ZEL_UINT32 uArray = c.Array(6);
		ARG sI = c.Index();
		INST *psMul = c.Mul(sI, 2);
		ARG sIdx = psMul->asDest[0];
		c.Load(uArray, 0, &sIdx);
		INST *psRead = c.Load(uArray, 5, &sIdx);
		SetupIndexedCoefficientArrays(psState);
		EXPECT_EQ(c.At(uArray)->uArrayLengthInCoeffSets, 6U);
		EXPECT_EQ(psRead->asArg[0].uArrayOffset, 5U);
		EXPECT_EQ(GetNextInst(psMul)->eOpcode, IIDXLOAD);
		EXPECT_FALSE(GetBit(psMul->auFlag, INST_LOCAL0));
	});
}

// A multiply of the secondary program needs a new result of that program
// for its copy: with room the copy writes one; with the shared registers
// used up the array stays whole.
TEST(CoefficientArrayCompaction, SecondaryProgramMultiplyTakesASharedResultOrLeavesTheArray)
{
	for (bool bRoom : {true, false}) {
		SCOPED_TRACE(bRoom);
		InspectAfterConversion([bRoom](ZOR_STATE *psState) {
			ZOR_CONSTCALC_STATE *psConstCalc = &psState->sConstCalcProg;
			psConstCalc->uInRegisterConstantLimit = psConstCalc->uConstSharedRegCount + (bRoom ? 1 : 0);
			CoeffArrayCode c(psState);
			ZEL_UINT32 uArray = c.Array(4);
			ARG sI = c.Index(true);
			INST *psMul = c.Mul(sI, 4, true);
			ARG sIdx = psMul->asDest[0];
			INST *psRead = c.Load(uArray, 6, &sIdx);
			ZEL_UINT32 uResults = psConstCalc->uNumInstResults;

			SetupIndexedCoefficientArrays(psState);

			TEXCOORD_ARRAY *psArray = c.At(uArray);
			INST *psIndexDef = IndexDef(psState, psRead, 1);
			if (!bRoom) {
				EXPECT_EQ(psArray->uArrayLengthInCoeffSets, 4U);
				EXPECT_EQ(psIndexDef, psMul);
				EXPECT_EQ(psConstCalc->uNumInstResults, uResults);
				return;
			}
			EXPECT_EQ(ElementVaryings(psState, psArray), (std::vector<ZEL_UINT32>{2}));
			EXPECT_EQ(psRead->asArg[0].uArrayOffset, 0U);
			ASSERT_EQ(psIndexDef, GetNextInst(psMul));
			EXPECT_EQ(Multiplier(psIndexDef), 1U);
			EXPECT_EQ(psIndexDef->psBlock, psState->psConstCalcProg->sCfg.psEntry);
			EXPECT_EQ(psConstCalc->uNumInstResults, uResults + 1);
			EXPECT_EQ(psConstCalc->uConstSharedRegCount, psConstCalc->uInRegisterConstantLimit);
		});
	}
}

/* Coefficient registers of arrays still indexed */

// A read of register uReg of an input that is not in an array.
INST *ReadInput(CoeffArrayCode &c, const PIXELSHADER_INPUT *psInput, ZEL_UINT32 uReg)
{
	ARG sDest = MakeNewTempArg(c.psState), sCoeff;
	InitInstArg(c.psState, ZOR_REGTYPE_TEMP, psInput->psFixedReg->auVRegNum[uReg], &sCoeff);
	return EmitInst1Src(c.psState, c.psMain, nullptr, c.psBefore, IDIRECTLOAD, &sDest, &sCoeff);
}

// An array indexed through a multiply by four (compacted to sets 1, 2, 5, 6)
// or through a multiply by a register (left whole), made before a varying and
// two point-sprite coordinates: the single inputs take the first sets, the
// coordinates in index order, the array one run after them; every read of the
// array or of an input then names the coefficient registers through one
// coefficient array, and the input array becomes coefficient-based at its run.
TEST(PixelInputCoefficients, IndexedArrayTakesOneRunAfterTheSingleInputsAndItsReadsFollow)
{
	for (bool bCompacted : {true, false}) {
		SCOPED_TRACE(bCompacted);
		InspectAfterConversion([bCompacted](ZOR_STATE *psState) {
			PIXELSHADER_STATE *psPS = psState->sShader.psPS;
			CoeffArrayCode c(psState);
			ZEL_UINT32 uArray = c.Array(8);
			ZEL_UINT32 uInputArray = c.Reg(uArray);
			PIXELSHADER_INPUT *psVarying = CreatePixelInput(psState, TALVERN_ITERATION_TYPE_VARYING, 40, ZOR_UNDEF);
			PIXELSHADER_INPUT *psSprite1 =
			    CreatePixelInput(psState, TALVERN_ITERATION_TYPE_POINT_SPRITE_COORD, 1, ZOR_UNDEF);
			PIXELSHADER_INPUT *psSprite0 =
			    CreatePixelInput(psState, TALVERN_ITERATION_TYPE_POINT_SPRITE_COORD, 0, ZOR_UNDEF);
			INST *psReadVarying = ReadInput(c, psVarying, 1);
			INST *psReadSprite1 = ReadInput(c, psSprite1, 2);
			ReadInput(c, psSprite0, 0);
			ARG sI = c.Index();
			INST *psMul = c.Mul(sI, 4);
			if (!bCompacted) {
				SetSrcFromArg(psState, psMul, 1, &sI);
			}
			const ARG sScaled = psMul->asDest[0];
			INST *psLoad = c.Load(uArray, 7, &sScaled);
			INST *psIter = c.Iterate(uArray, 3, &sScaled);
			INST *psConst = c.Load(uArray, 20, nullptr);
			SetSrcUnused(psState, psConst, 1);

			RunInputPasses(psState);

			const ZEL_UINT32 uLength = bCompacted ? 4 : 8;
			const ZEL_UINT32 uArrayFirst = 9;
			ASSERT_EQ(psPS->uInputCount, 3 + uLength);
			EXPECT_EQ(psPS->uCoeffRegCount, uArrayFirst + 3 * uLength);
			// Sorted by set: varying, coordinates 0 and 1, then the array's elements in order.
			std::vector<InputView> asExpected = {{TALVERN_ITERATION_TYPE_VARYING, 40, 1},
			                                     {TALVERN_ITERATION_TYPE_POINT_SPRITE_COORD, 0, 1},
			                                     {TALVERN_ITERATION_TYPE_POINT_SPRITE_COORD, 1, 1}};
			for (ZEL_UINT32 uVarying : bCompacted ? std::vector<ZEL_UINT32>{1, 2, 5, 6}
			                                      : std::vector<ZEL_UINT32>{0, 1, 2, 3, 4, 5, 6, 7}) {
				asExpected.push_back({TALVERN_ITERATION_TYPE_VARYING, uVarying, 1});
			}
			EXPECT_EQ(Inputs(psState), asExpected);
			ZEL_UINT32 uSet = 0;
			for (ZOR_LIST_ENTRY *psE = psPS->sInputList.psHead; psE != nullptr; psE = psE->psNext, uSet++) {
				const PIXELSHADER_INPUT *psInput = PIXELSHADER_INPUT_FROM_ENTRY(psE);
				EXPECT_EQ(psInput->uCoeffSetIndex, uSet);
				const FIXED_REG *psFixedReg = psInput->psFixedReg;
				EXPECT_EQ(psFixedReg->sPReg.uNumber, 3 * uSet);
				EXPECT_EQ(psFixedReg->uVRegType, ZOR_REGTYPE_COEFFICIENT);
				EXPECT_EQ(psFixedReg->uRegArrayIdx, ZOR_UNDEF);
				for (ZEL_UINT32 k = 0; k < 3; k++) {
					EXPECT_EQ(psFixedReg->auVRegNum[k], 3 * uSet + k);
				}
			}
			const TEXCOORD_ARRAY *psArray = c.At(uArray);
			ASSERT_EQ(psArray->uArrayLengthInCoeffSets, uLength);
			EXPECT_EQ(psArray->apsElements[0]->uCoeffSetIndex, uArrayFirst / 3);

			// The coefficient array is the last one made and spans every set.
			ZEL_UINT32 uCoeffArray = psState->uNumVecArrayRegs - 1;
			ASSERT_NE(uCoeffArray, uInputArray);
			const VEC_ARRAY_REG *psCoeffArray = psState->apsVecArrayReg[uCoeffArray];
			EXPECT_EQ(psCoeffArray->eArrayType, ARRAY_TYPE_PIXEL_INPUTS);
			EXPECT_EQ(psCoeffArray->uRegType, ZOR_REGTYPE_COEFFICIENT);
			EXPECT_EQ(psCoeffArray->uRegs, psPS->uCoeffRegCount);
			const VEC_ARRAY_REG *psInputVecArray = psState->apsVecArrayReg[uInputArray];
			EXPECT_EQ(psInputVecArray->uRegType, ZOR_REGTYPE_COEFFICIENT);
			EXPECT_EQ(psInputVecArray->uBaseReg, uArrayFirst);
			EXPECT_EQ(psInputVecArray->uRegs, 3 * uLength);
			EXPECT_EQ(psInputVecArray->sArrayVReg.sUseDefChain.uUseDefCount, 0U);

			auto ExpectCoeff = [&](const ARG &sArg, ZEL_UINT32 uReg) {
				EXPECT_EQ(sArg.uType, ZOR_REGTYPE_REGARRAY);
				EXPECT_EQ(sArg.uNumber, uCoeffArray);
				EXPECT_EQ(sArg.uArrayOffset, uReg);
			};
			ExpectCoeff(psReadVarying->asArg[0], 1);
			ExpectCoeff(psReadSprite1->asArg[0], 6 + 2);
			// Offsets within the array (compacted or not) shift to the array's run.
			ExpectCoeff(psLoad->asArg[0], uArrayFirst + (bCompacted ? 4 : 7));
			ExpectCoeff(psConst->asArg[0], uArrayFirst + (bCompacted ? 11 : 20));
			for (ZEL_UINT32 k = 0; k < 3; k++) {
				ExpectCoeff(psIter->asArg[8 + k], uArrayFirst + (bCompacted ? 0 : 3) + k);
			}
			// The dynamic indices stay: the copied multiply's result or the original one.
			INST *psIndexDef = IndexDef(psState, psLoad, 1);
			EXPECT_EQ(psIndexDef, bCompacted ? GetNextInst(psMul) : psMul);
			EXPECT_EQ(IndexDef(psState, psIter, 2), psIndexDef);
			if (bCompacted) {
				EXPECT_EQ(Multiplier(psIndexDef), 2U);
			}
		});
	}
}

// Two indexed arrays each get their own run, in the order they were made,
// and an array with no single input before it starts at set 0.
TEST(PixelInputCoefficients, TwoIndexedArraysTakeRunsInTheirOrder)
{
	InspectAfterConversion([](ZOR_STATE *psState) {
		CoeffArrayCode c(psState);
		ZEL_UINT32 uFirst = c.Array(3);
		ZEL_UINT32 uSecond = c.Array(2);
		ZEL_UINT32 auInputArray[] = {c.Reg(uFirst), c.Reg(uSecond)};
		ARG sI = c.Index();
		INST *psMul = c.Mul(sI, 1);
		const ARG sIdx = psMul->asDest[0];
		INST *psRead1 = c.Load(uFirst, 8, &sIdx);
		INST *psRead2 = c.Load(uSecond, 4, &sIdx);

		RunInputPasses(psState);

		EXPECT_EQ(psState->sShader.psPS->uCoeffRegCount, 15U);
		EXPECT_EQ(psState->apsVecArrayReg[auInputArray[0]]->uBaseReg, 0U);
		EXPECT_EQ(psState->apsVecArrayReg[auInputArray[1]]->uBaseReg, 9U);
		EXPECT_EQ(c.At(uSecond)->apsElements[1]->uCoeffSetIndex, 4U);
		EXPECT_EQ(psRead1->asArg[0].uArrayOffset, 8U);
		EXPECT_EQ(psRead2->asArg[0].uArrayOffset, 13U);
		EXPECT_EQ(psRead1->asArg[0].uNumber, psRead2->asArg[0].uNumber);
	});
}

/* Merging of adjacent iterations */

class MergeIterationsTest : public IrBlockTest {
protected:
	// A one-component iteration of coefficient set uSet into temporary uDest.
	INST *Iteration(CODEBLOCK *psBlock, ZEL_UINT32 uSet, ZEL_UINT32 uDest)
	{
		INST *psInst = B.Append(psBlock, IFITERATION);
		SetArgumentCount(psState, psInst, 11);
		for (ZEL_UINT32 uArg = 0; uArg < 8; uArg++) {
			SetSrcUnused(psState, psInst, uArg);
		}
		for (ZEL_UINT32 k = 0; k < 3; k++) {
			SetSrc(psState, psInst, 8 + k, ZOR_REGTYPE_COEFFICIENT, 3 * uSet + k);
		}
		SetDest(psState, psInst, 0, ZOR_REGTYPE_TEMP, uDest);
		return psInst;
	}
};

// Twenty iterations of consecutive sets into consecutive registers, then one
// whose set is not the next: one iteration of 16, one of 4, and the last.
TEST_F(MergeIterationsTest, RunsMergeUpToSixteenAndStopAtAGap)
{
	CODEBLOCK *psBlock = nullptr;
	Ok([&] {
		FUNC *psFunc = B.Func();
		psBlock = psFunc->sCfg.psEntry;
		for (ZEL_UINT32 i = 0; i < 20; i++) {
			Iteration(psBlock, i, 100 + i);
		}
		Iteration(psBlock, 30, 120);
		psState->uFlags2 |= ZOR_FLAGS2_ASSIGNED_TEMPORARY_REGNUMS;
		MergeConsecutiveIterations(psState, psBlock, nullptr);
	});
	std::vector<INST *> apsInsts = BlockInsts(psBlock);
	ASSERT_EQ(apsInsts.size(), 3U);
	const ZEL_UINT32 auRepeat[] = {16, 4, 1};
	const ZEL_UINT32 auFirstSet[] = {0, 16, 30};
	for (size_t i = 0; i < 3; i++) {
		const INST *psInst = apsInsts[i];
		ASSERT_EQ(psInst->u.psIteration->uRepeat, auRepeat[i]);
		ASSERT_EQ(psInst->uDestCount, auRepeat[i]);
		ASSERT_EQ(GetArgumentCount(psInst), 8 + 3 * auRepeat[i]);
		for (ZEL_UINT32 r = 0; r < auRepeat[i]; r++) {
			EXPECT_EQ(psInst->asDest[r].uNumber, 100 + auFirstSet[i] + r - (i == 2 ? 10 : 0));
			for (ZEL_UINT32 k = 0; k < 3; k++) {
				EXPECT_EQ(psInst->asArg[8 + 3 * r + k].uType, ZOR_REGTYPE_COEFFICIENT);
				EXPECT_EQ(psInst->asArg[8 + 3 * r + k].uNumber, 3 * (auFirstSet[i] + r) + k);
			}
		}
	}
}

TEST_F(MergeIterationsTest, DestinationsOutOfOrderStayApartAndUnnumberedRegistersAreInternal)
{
	CODEBLOCK *psBlock = nullptr;
	Ok([&] {
		psBlock = B.Func()->sCfg.psEntry;
		Iteration(psBlock, 0, 101);
		Iteration(psBlock, 1, 100);
		psState->uFlags2 |= ZOR_FLAGS2_ASSIGNED_TEMPORARY_REGNUMS;
		MergeConsecutiveIterations(psState, psBlock, nullptr);
	});
	EXPECT_EQ(BlockInsts(psBlock).size(), 2U);
	psState->uFlags2 &= ~ZOR_FLAGS2_ASSIGNED_TEMPORARY_REGNUMS;
	EXPECT_NE(Abort([&] { MergeConsecutiveIterations(psState, psBlock, nullptr); }), "");
}

} // namespace
