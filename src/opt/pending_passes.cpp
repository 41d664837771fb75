#include "opt/pending_passes.h"

#include <cstring>

#include "base/pool_alloc.h"
#include "base/state_flags.h"
#include "data/bit_utils.h"
#include "ir/emit.h"
#include "ir/int64_sequences.h"
#include "ir/inst_types.h"
#include "ir/operand.h"
#include "ir/shader_state.h"
#include "ir/srcmod.h"

// Stand-in: the simplifier's IFMOV handler (constant sources to IMOV, else IFMOV elimination)
void SimplifyFMOV(ZOR_STATE *psState, INST *psInst, SIMPLIFY_WORKLIST *psSimplifyList)
{
	(void)psState;
	(void)psInst;
	(void)psSimplifyList;
}

// Stand-in: the simplifier's IPCKF16F32 handler
void SimplifyPCKF16F32(ZOR_STATE *psState, INST *psInst, SIMPLIFY_WORKLIST *psSimplifyList)
{
	(void)psState;
	(void)psInst;
	(void)psSimplifyList;
}

// Stand-in: arithmetic simplification
void SimplifyArithmetic(ZOR_STATE *psState) { (void)psState; }

// Stand-in: bit-level constant propagation
void BitConstantPropagation(ZOR_STATE *psState) { (void)psState; }

// Stand-in: instruction selection
void SelectInstructions(ZOR_STATE *psState) { (void)psState; }

// Stand-in: instruction selection's multiply-add rewrite
void RewriteFMadOfFMulFAdd(ZOR_STATE *psState, CODEBLOCK *psBlock, void *pvUserData)
{
	(void)psState;
	(void)psBlock;
	(void)pvUserData;
}

// Stand-in: grouped bitwise operations
void GroupBitwiseInstructions(ZOR_STATE *psState, CODEBLOCK *psBlock, void *pvUserData)
{
	(void)psState;
	(void)psBlock;
	(void)pvUserData;
}

// Stand-in: constant calculation (opening it finds no candidate)
void BeginConstCalc(ZOR_STATE *psState, CONST_CALC_STATE *psCState)
{
	(void)psState;
	std::memset(psCState, 0, sizeof(*psCState));
}

// Stand-in: constant calculation's candidate search
void MarkConstCalcCandidates(ZOR_STATE *psState, CONST_CALC_STATE *psCState)
{
	(void)psState;
	(void)psCState;
}

// Stand-in: constant calculation's move into the secondary program
void MoveConstCalcRegions(ZOR_STATE *psState, CONST_CALC_STATE *psCState, FUNC *psFunc)
{
	(void)psState;
	(void)psCState;
	(void)psFunc;
}

// Stand-in: constant calculation's marking of one instruction (marks nothing)
void MarkConstCalcCandidate(ZOR_STATE *psState, CONST_CALC_STATE *psCState, INST *psInst)
{
	(void)psState;
	(void)psCState;
	(void)psInst;
}

// Stand-in: constant calculation's multiply-add split
void SplitConstFMAD(ZOR_STATE *psState, INST *psInst, void *pvUserData)
{
	(void)psState;
	(void)psInst;
	(void)pvUserData;
}

// Stand-in: constant calculation's sample fix-up
void ConstCalcFixSample(ZOR_STATE *psState, INST *psInst, void *pvUserData)
{
	(void)psState;
	(void)psInst;
	(void)pvUserData;
}

// Stand-in: constant calculation's results
void FixupConstCalcResults(ZOR_STATE *psState, CONST_CALC_STATE *psCState)
{
	// Nothing moves into the secondary program, so there is nothing to fix up.
	ZOR_ASSERT(psCState->uNumResults == 0);
}

// Stand-in: closing the constant calculation
void EndConstCalc(ZOR_STATE *psState, CONST_CALC_STATE *psCState)
{
	(void)psState;
	(void)psCState;
}

// Stand-in: the precision upgrades
static void UpgradePrecision(ZOR_STATE *psState, INST *psInst)
{
	(void)psState;
	(void)psInst;
}

const PRECISION_UPGRADE_PASS g_asPrecisionUpgradePasses[PRECISION_UPGRADE_PASS_COUNT] = {
    {IFEXP, UpgradePrecision}, {IFMUL, UpgradePrecision}, {IFRCP, UpgradePrecision},
    {IFMUL, UpgradePrecision}, {IFRSQ, UpgradePrecision}, {IMOVC, UpgradePrecision},
};

// Stand-in: the integer pipeline's conversion of additions and multiplications
void ConvertIntAddMulToIntHw(ZOR_STATE *psState, INST *psInst, void *pvUserData)
{
	(void)psState;
	(void)psInst;
	(void)pvUserData;
}

// Stand-in: the integer pipeline's conversion of multiply-adds
void ConvertIntMadToIntHw(ZOR_STATE *psState, INST *psInst, void *pvUserData)
{
	(void)psState;
	(void)psInst;
	(void)pvUserData;
}

// Stand-in: the integer pipeline's conversion of the other integer operations
void ConvertIntALUToIntHwCallback(ZOR_STATE *psState, INST *psInst, void *pvUserData)
{
	(void)pvUserData;
	// The hardware's fourth 64-bit slot has no modifier bits: a negated
	// second pair (a subtraction) is added as its two's complement.
	SRC_MOD *psMod = psInst->eOpcode == IADD64 ? GetSourceModifier(psState, psInst, 3) : nullptr;
	if (psMod == nullptr || (!psMod->bNegate && !psMod->bAbsolute)) {
		return;
	}
	if (psMod->bAbsolute) {
		ZOR_REFUSE_NO_CODE_GENERATION();
	}
	CODEBLOCK *psBlock = psInst->psBlock;
	ARG asSrc[4];
	for (ZEL_UINT32 uWord = 0; uWord < 2; uWord++) {
		asSrc[uWord] = MakeNewTempArg(psState);
		EmitInst1Src(psState, psBlock, psInst, psInst, INOT, &asSrc[uWord], &psInst->asArg[2 + uWord]);
	}
	InitInstArg(psState, ZOR_REGTYPE_IMMEDIATE, 1, &asSrc[2]);
	InitInstArg(psState, ZOR_REGTYPE_IMMEDIATE, 0, &asSrc[3]);
	ARG asNegated[2] = {MakeNewTempArg(psState), MakeNewTempArg(psState)};
	EmitInt64AddInst(psState, psBlock, psInst, psInst, ZOR_INT64_ADD_64, asNegated, ZOR_PREDREG_NONE, ZEL_FALSE, asSrc,
	                 nullptr, ZEL_FALSE);
	SetSrcFromArg(psState, psInst, 2, &asNegated[0]);
	SetSrcFromArg(psState, psInst, 3, &asNegated[1]);
	psMod->bNegate = ZEL_FALSE;
}

// Stand-in: the integer pipeline's conversion of tests
void ConvertTestToIntHw(ZOR_STATE *psState, INST *psInst, void *pvUserData)
{
	(void)psState;
	(void)psInst;
	(void)pvUserData;
}

// Stand-in: the integer pipeline's bypass simplification
void SimplifyIntHwBypass(ZOR_STATE *psState, INST *psInst, void *pvUserData)
{
	(void)psState;
	(void)psInst;
	(void)pvUserData;
}

// Stand-in: the integer pipeline's mask simplification
void SimplifyIntHwMasks(ZOR_STATE *psState, INST *psInst, void *pvUserData)
{
	(void)psState;
	(void)psInst;
	(void)pvUserData;
}

// Stand-in: the integer pipeline's test folding
void FoldTestIntoIntHw(ZOR_STATE *psState, INST *psInst, void *pvUserData)
{
	(void)psState;
	(void)psInst;
	(void)pvUserData;
}

// Stand-in: the integer pipeline's conditional-move folding
void FoldMovcIntoIntHw(ZOR_STATE *psState, INST *psInst, void *pvUserData)
{
	(void)psState;
	(void)psInst;
	(void)pvUserData;
}

// Stand-in: the integer pipeline's conversion of minimum and maximum
void ConvertIntMinMaxToIntHw(ZOR_STATE *psState, INST *psInst, void *pvUserData)
{
	(void)psState;
	(void)psInst;
	(void)pvUserData;
}

// Stand-in: the integer pipeline's final form (nothing makes integer-pipeline instructions yet)
void FinaliseIntHw(ZOR_STATE *psState, INST *psInst, void *pvUserData)
{
	(void)psInst;
	(void)pvUserData;
	ZOR_REFUSE_NO_CODE_GENERATION();
}

// Stand-in: the integer pipeline's select folding
void FoldSelectIntoIntHw(ZOR_STATE *psState, INST *psInst, void *pvUserData)
{
	(void)psState;
	(void)psInst;
	(void)pvUserData;
}

// Stand-in: the integer pipeline's source-format folding
void FoldSourceFormatsIntoIntHw(ZOR_STATE *psState, INST *psInst, void *pvUserData)
{
	(void)psState;
	(void)psInst;
	(void)pvUserData;
}

// Stand-in: the integer pipeline's destination grouping
void GroupIntHwDests(ZOR_STATE *psState, INST *psInst, void *pvUserData)
{
	(void)psState;
	(void)psInst;
	(void)pvUserData;
}

// Stand-in: fused float operations' pack folding
void FoldPackIntoFOP(ZOR_STATE *psState, INST *psInst, void *pvUserData)
{
	(void)psState;
	(void)psInst;
	(void)pvUserData;
}

// Stand-in: fused float operations' block fix-up
void FOPBlockFixup(ZOR_STATE *psState, CODEBLOCK *psBlock, void *pvUserData)
{
	(void)psState;
	(void)psBlock;
	(void)pvUserData;
}

// Stand-in: format-conversion folding
void FoldFormatConversions(ZOR_STATE *psState) { (void)psState; }

// Stand-in: format-conversion folding's unpack-into-pack rewrite (refuses every use)
ZEL_BOOL FoldUnpackIntoPackCallback(ZOR_STATE *psState, CODEBLOCK *psBlock, INST *psUseInst, USE_SLOT_SET *psUseSlots,
                                    const ARG *psReplacement, const ARG *psMoveDest, void *pvContext,
                                    ZEL_BOOL bCheckOnly)
{
	(void)psState;
	(void)psBlock;
	(void)psUseInst;
	(void)psUseSlots;
	(void)psReplacement;
	(void)psMoveDest;
	(void)pvContext;
	(void)bCheckOnly;
	return ZEL_FALSE;
}

// Stand-in: pack-conversion folding
ZEL_BOOL FoldPackConversion(ZOR_STATE *psState, INST *psInst)
{
	(void)psState;
	(void)psInst;
	return ZEL_FALSE;
}

// Stand-in: element-move folding
void FoldELEMMOV(ZOR_STATE *psState, INST *psInst, void *pvUserData)
{
	(void)psState;
	(void)psInst;
	(void)pvUserData;
}

// Stand-in: the float and low-precision peephole driver
void OptimiseFloatOps(ZOR_STATE *psState) { (void)psState; }

// Stand-in: the sample-input analysis (every register counts as feeding a sample)
void CollectSampleInputRegisters(ZOR_STATE *psState, SAMPLE_INPUT_REGS *psRegs)
{
	std::memset(psRegs, 0, sizeof(*psRegs));
	psRegs->uNumTemps = psState->uNumRegisters;
	psRegs->auTemps = ZorAllocBitArray(psState, psRegs->uNumTemps);
	for (ZEL_UINT32 uReg = 0; uReg < psRegs->uNumTemps; uReg++) {
		SetBit(psRegs->auTemps, uReg, ZEL_TRUE);
	}
	psRegs->uNumPreds = psState->uNumPredicates;
	psRegs->auPreds = ZorAllocBitArray(psState, psRegs->uNumPreds);
	for (ZEL_UINT32 uReg = 0; uReg < psRegs->uNumPreds; uReg++) {
		SetBit(psRegs->auPreds, uReg, ZEL_TRUE);
	}
}

// Stand-in: memory-fetch merging
void MergeMemoryFetches(ZOR_STATE *psState) { (void)psState; }

// Stand-in: feedback placement's immediate-source legalisation
void MoveImmediateFeedbackSource(ZOR_STATE *psState, INST *psInst, void *pvUserData)
{
	(void)psInst;
	(void)pvUserData;
	ZOR_REFUSE_NO_CODE_GENERATION();
}

static void RememberFirstInst(ZOR_STATE *psState, INST *psInst, void *pvFirst)
{
	(void)psState;
	INST **ppsFirst = static_cast<INST **>(pvFirst);
	if (*ppsFirst == nullptr) {
		*ppsFirst = psInst;
	}
}

// Stand-in: feedback placement's search (the first feedback instruction on its list)
INST *FindISPFeedbackInst(ZOR_STATE *psState)
{
	INST *psFirst = nullptr;
	ForAllInstsWithOpcode(psState, IISPFEEDBACK, RememberFirstInst, &psFirst);
	return psFirst;
}

// Stand-in: feedback placement
void PlaceISPFeedback(ZOR_STATE *psState)
{
	if (AnyInstWithOpcode(psState, IISPFEEDBACK)) {
		ZOR_REFUSE_NO_CODE_GENERATION();
	}
}

// Stand-in: the sample-rate split point
CODEBLOCK *CreateSampleRateSplitBlock(ZOR_STATE *psState)
{
	ZOR_REFUSE_NO_CODE_GENERATION();
}

// Stand-in: the pixel-rate/sample-rate split
void SplitPixelAndSampleRate(ZOR_STATE *psState, CODEBLOCK *psBlock, ZEL_UINT32 eMSAAMode)
{
	(void)psBlock;
	(void)eMSAAMode;
	ZOR_REFUSE_NO_CODE_GENERATION();
}

// Stand-in: the phase merge of the pixel-rate/sample-rate split, to be built with the split itself
void MergeToSinglePhase(ZOR_STATE *psState, ZEL_BOOL bSampleRate)
{
	ZOR_ASSERT(psState->psSAOffsets->eShaderType == ZOR_SHADERTYPE_PIXEL);
	ZOR_ASSERT((psState->uFlags2 & ZOR_FLAGS2_SPLITCALC) != 0);
	FUNC *psPixelRate = psState->psMainFirstFragment;
	FUNC *psSampleRate = psState->psMainLastFragment;
	ZOR_ASSERT(psPixelRate != nullptr && psSampleRate != nullptr && psPixelRate != psSampleRate);
	psState->uFlags2 &= ~ZOR_FLAGS2_SPLITCALC;
	PIXELSHADER_STATE *psPS = psState->sShader.psPS;
	ZEL_UINT32 eFrom;
	ZEL_UINT32 eTo;
	if (bSampleRate) {
		ZOR_ASSERT(psPS->eMSAASecondPhaseMode != ZOR_MSAA_MODE_PIXEL);
		psPS->eMSAAFirstPhaseMode = psPS->eMSAASecondPhaseMode;
		eFrom = PROGRAM_MAIN;
		eTo = PROGRAM_MAIN_SAMPLERATE;
	} else {
		ZOR_ASSERT(psPS->eMSAAFirstPhaseMode == ZOR_MSAA_MODE_PIXEL);
		psPS->eMSAASecondPhaseMode = psPS->eMSAAFirstPhaseMode;
		eFrom = PROGRAM_MAIN_SAMPLERATE;
		eTo = PROGRAM_MAIN;
	}
	for (ZOR_LIST_ENTRY *psEntry = psState->sFuncList.psHead; psEntry != nullptr; psEntry = psEntry->psNext) {
		FUNC *psFunc = FUNC_FROM_LIST_ENTRY(psEntry);
		if (psFunc->eProgram == eFrom) {
			psFunc->eProgram = eTo;
		}
	}

	CODEBLOCK *psPhasBlock = psPixelRate->sCfg.psExit;
	INST *psPhas = psPhasBlock != nullptr ? GetFirstInst(psPhasBlock) : nullptr;
	ZOR_ASSERT_TEXT(psPhas != nullptr && psPhas->eOpcode == IPHAS, "psPHASInst != NULL");
	INST *psLoad = psPhas->u.psPhas->psLoadInst;
	if (psLoad != nullptr) {
		psLoad->u.psLoadPHASOffset->psPHASInst = nullptr;
		psPhas->u.psPhas->psLoadInst = nullptr;
		RemoveInst(psState, psLoad->psBlock, psLoad);
		FreeInst(psState, psLoad);
	}
	RemoveInst(psState, psPhasBlock, psPhas);
	FreeInst(psState, psPhas);

	// The sample-rate blocks move back behind the phase change's block, in
	// their order, and its exit becomes the program's.
	CFG *psFrom = &psSampleRate->sCfg;
	CFG *psTo = &psPixelRate->sCfg;
	CODEBLOCK *psSampleEntry = psFrom->psEntry;
	CODEBLOCK *psSampleExit = psFrom->psExit;
	const ZEL_UINT32 uBlocks = psFrom->uNumBlocks;
	CODEBLOCK **apsBlocks = ZorAllocArray<CODEBLOCK *>(psState, uBlocks);
	for (ZEL_UINT32 uBlock = 0; uBlock < uBlocks; uBlock++) {
		apsBlocks[uBlock] = psFrom->apsAllBlocks[uBlock];
	}
	for (ZEL_UINT32 uBlock = 0; uBlock < uBlocks; uBlock++) {
		RemoveBlockFromCfg(psState, apsBlocks[uBlock], psFrom);
		AddBlockToCfg(psState, apsBlocks[uBlock], psTo);
	}
	ZorFreeArray(psState, &apsBlocks, uBlocks);
	psFrom->psEntry = nullptr;
	SetBlockUnconditional(psState, psPhasBlock, psSampleEntry);
	SetExitBlock(psState, psSampleExit);
	const ZEL_BOOL bFreed = FreeFunction(psState, psSampleRate);
	ZOR_ASSERT(bFreed && psState->psMainLastFragment == nullptr);
	psState->psMainLastFragment = psPixelRate;
}

// Stand-in: pixel-output write folding
ZEL_BOOL FoldPixelOutputWrite(ZOR_STATE *psState, INST *psInst)
{
	(void)psState;
	(void)psInst;
	return ZEL_FALSE;
}

// Stand-in: blend folding into outputs
ZEL_BOOL FoldBlendIntoOutput(ZOR_STATE *psState, FIXED_REG *psFixedReg, ZEL_UINT32 uRegIdx)
{
	(void)psState;
	(void)psFixedReg;
	(void)uRegIdx;
	return ZEL_FALSE;
}

// Stand-in: the blend expansion's collection (blend instructions need expanding)
void PSBCollectBlendInsts(ZOR_STATE *psState, INST *psInst, void *pvList)
{
	(void)psInst;
	(void)pvList;
	ZOR_REFUSE_NO_CODE_GENERATION();
}

// Stand-in: the blend expansion
void ExpandPSBInit(ZOR_STATE *psState, PSB_BLEND_ENTRY *psEntry)
{
	(void)psEntry;
	ZOR_REFUSE_NO_CODE_GENERATION();
}

// Stand-in: the blend expansion's array-source folding
void PSBFoldRegArraySources(ZOR_STATE *psState, INST *psInst, void *pvUserData)
{
	(void)psState;
	(void)psInst;
	(void)pvUserData;
}

// Stand-in: the blend expansion's output-write folding
void PSBFoldPOutWrite(ZOR_STATE *psState, INST *psInst, void *pvUserData)
{
	(void)psState;
	(void)psInst;
	(void)pvUserData;
}

// Stand-in: register-pressure scheduling
void RegisterPressureScheduleBlock(ZOR_STATE *psState, CODEBLOCK *psBlock, void *pvPressure)
{
	(void)psState;
	(void)psBlock;
	(void)pvPressure;
}

// Stand-in: the per-block instruction scheduler
void ScheduleBlock(ZOR_STATE *psState, CODEBLOCK *psBlock, void *pvScheduleData)
{
	(void)psState;
	(void)psBlock;
	(void)pvScheduleData;
}
