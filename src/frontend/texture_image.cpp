/*
 * Emits code that works from the texture state descriptors: image address calculation, the texel
 * store and the queries for size, levels and samples, along with a packing instruction. Descriptor
 * words are loaded from a table whose base is kept in psState, and the bit-field helpers cut
 * fields out of pairs of those words. ConvertImageAccess yields an address and a predicate that is
 * true when the access must be skipped, in the form ConvertImageStore can take. Code goes to the
 * block passed in or to psInputConv->psBlock, which ConvertTextureDimensions moves on to its join
 * block.
 */
#include "frontend/texture_image.h"

#include "frontend/dest_operand.h"
#include "frontend/memory_flags.h"
#include "frontend/operand_helpers.h"
#include "frontend/source_operand.h"
#include "frontend/texture_sample.h"
#include "ir/emit.h"
#include "ir/fixed_reg.h"
#include "ir/in_reg_const.h"
#include "ir/inst_query.h"
#include "ir/inst_types.h"
#include "ir/memdeps.h"
#include "ir/operand.h"
#include "ir/shader_state.h"
#include "ir/test_type.h"
#include "ir/vreg.h"

// Buffer type of the descriptor loads.
#define TEXTURE_STATE_BUFFER_TYPE 1U
#define TEXEL_STORE_BUFFER_TYPE 7U
#define TEXEL_STORE_DATA_SIZE 16U
// The four data channels take operands 12 to 15, which makes 16 the smallest count that holds
// them.
#define TEXEL_STORE_ARG_COUNT 16U
#define TEXEL_STORE_ADDRESS_ARG 2U
#define TEXEL_STORE_DATA_ARG 12U

// Fields of the texture state descriptor: pair, bit position, width.
#define TEXSTATE_KIND 0U, 0U, 3U
// A field may cross from the low to the high word of its pair: the width covers bits 27 to 41,
// five in the low word and ten in the high one.
#define TEXSTATE_WIDTH 0U, 27U, 15U
#define TEXSTATE_HEIGHT 0U, 42U, 15U
#define TEXSTATE_DEPTH 1U, 48U, 11U
#define TEXSTATE_BASE_LEVEL 2U, 0U, 4U
#define TEXSTATE_SAMPLES_LOG2 2U, 6U, 2U
#define TEXSTATE_LEVELS 2U, 10U, 4U
#define TEXSTATE_BUFFER_WIDTH 2U, 31U, 16U
// Value of the kind field that marks a buffer, whose width is kept in a field of its own.
#define TEXTURE_KIND_BUFFER 5U

// IGROUP14 operands.
#define GROUP14_ADDRESS_ARG_COUNT 4U
// The state operand follows the four address slots whether or not they are all in use, so unused
// slots are marked and not closed up.
#define GROUP14_STATE_ARG 4U

static ARG ImmArg(ZOR_STATE *psState, ZEL_UINT32 uValue)
{
	ARG sArg;
	InitInstArg(psState, ZOR_REGTYPE_IMMEDIATE, uValue, &sArg);
	return sArg;
}

// The driver puts the 64-bit base of the texture state descriptors in two
// shared registers, its low and high word.
#define INREGISTER_CONST_FORMAT_TEXTURE_STATE_BASE 12U

// The base address of the texture state descriptors: made on first use and
// kept for the rest of the compile.
static void GetTextureStateBase(ZOR_STATE *psState, ARG *asBase)
{
	// The registers are reserved and declared to the driver just once per compile; later calls
	// only wrap the stored numbers in operands. Without the flag, each descriptor load would claim
	// another pair.
	if (!psState->bTextureStateBaseMade) {
		ZEL_UINT32 uFirst = GetNextTempRegisters(psState, 2);
		for (ZEL_UINT32 uWord = 0; uWord < 2; uWord++) {
			psState->auTextureStateBase[uWord] = uFirst + uWord;
			// The word's offset is given in bits: 0 for the low half of the base and 32 for the
			// high half.
			AddInRegisterConstant(psState, uWord * 32U, INREGISTER_CONST_FORMAT_TEXTURE_STATE_BASE,
			                      ZOR_DRIVER_CONSTS_BUFFER, uFirst + uWord, ZOR_UNDEF, ZOR_UNDEF, nullptr, nullptr);
		}
		psState->bTextureStateBaseMade = ZEL_TRUE;
	}
	InitInstArg(psState, ZOR_REGTYPE_TEMP, psState->auTextureStateBase[0], &asBase[0]);
	InitInstArg(psState, ZOR_REGTYPE_TEMP, psState->auTextureStateBase[1], &asBase[1]);
}

// Computes base + index x stride in 64 bits and loads the words one by one into new temporaries.
// Words 2p and 2p + 1 form pair p, low word first, so the caller must ask for enough words: a
// field of pair 2 needs six. Sampler and texture descriptors both go through here and share the
// base and stride.
void LoadTextureStateWords(ZOR_STATE *psState, CODEBLOCK *psBlock, const ARG *psIndex, ARG *asWords,
                           ZEL_UINT32 uWordCount)
{
	ARG asBase[2];
	GetTextureStateBase(psState, asBase);
	ARG asAddress[2];
	MakeNewTempArgPair(psState, asAddress);
	ARG sStride = ImmArg(psState, TEXTURE_STATE_STRIDE);
	EmitMulAdd64(psState, psBlock, nullptr, asAddress, psIndex, &sStride, asBase, ZEL_FALSE);
	for (ZEL_UINT32 uWord = 0; uWord < uWordCount; uWord++) {
		INST *psLoad = EmitLoadStore(psState, psBlock, nullptr, nullptr, ZEL_TRUE, 0, 1, LONG_SIZE, asAddress,
		                             uWord * LONG_SIZE, ZOR_SIGNEDNESS_UNSIGNED, nullptr, 0, ZOR_SIGNEDNESS_UNKNOWN);
		asWords[uWord] = MakeNewTempArg(psState);
		SetDestFromArg(psState, psLoad, 0, &asWords[uWord]);
		AddMemDepAny(psState, psLoad, TEXTURE_STATE_BUFFER_TYPE);
	}
}

// Masks the field in place and then shifts it down to bit 0. uInvMask has zeros at the field's
// bits within the 64-bit pair and must agree with uBitPos. The result is a single 32-bit word, so
// wider fields do not fit.
void FilterEmuExtractBitField(ZOR_STATE *psState, CODEBLOCK *psBlock, const ARG *psDest, const ARG *asWords,
                              ZEL_UINT32 uPair, ZEL_UINT32 uBitPos, ZEL_UINT64 uInvMask, ZEL_BOOL bAddOne)
{
	ZEL_UINT64 uMask = ~uInvMask;
	ZEL_UINT32 uLowMask = static_cast<ZEL_UINT32>(uMask);
	ZEL_UINT32 uHighMask = static_cast<ZEL_UINT32>(uMask >> 32);
	const ARG *psLow = &asWords[2 * uPair];
	const ARG *psHigh = &asWords[2 * uPair + 1];
	ARG sValue;
	if (uBitPos < 32) {
		ARG sMasked = MakeNewTempArg(psState);
		ARG sMaskArg = ImmArg(psState, uLowMask);
		EmitInst2Src(psState, psBlock, nullptr, nullptr, IAND, &sMasked, psLow, &sMaskArg);
		sValue = MakeNewTempArg(psState);
		ARG sShift = ImmArg(psState, uBitPos);
		EmitInst2Src(psState, psBlock, nullptr, nullptr, ISHR, &sValue, &sMasked, &sShift);
		// Bits left over in the high word belong above those taken from the low word. For a field
		// at bit 27 with 15 bits, the low word gives 5 bits, and the high word is masked with
		// 0x3FF and shifted left by 32 - 27 = 5.
		if (uHighMask != 0) {
			ARG sHighMasked = MakeNewTempArg(psState);
			ARG sHighMaskArg = ImmArg(psState, uHighMask);
			EmitInst2Src(psState, psBlock, nullptr, nullptr, IAND, &sHighMasked, psHigh, &sHighMaskArg);
			ARG sHighShifted = MakeNewTempArg(psState);
			ARG sHighShift = ImmArg(psState, 32 - uBitPos);
			EmitInst2Src(psState, psBlock, nullptr, nullptr, ISHL, &sHighShifted, &sHighMasked, &sHighShift);
			ARG sCombined = MakeNewTempArg(psState);
			EmitInst2Src(psState, psBlock, nullptr, nullptr, IOR, &sCombined, &sValue, &sHighShifted);
			sValue = sCombined;
		}
	} else {
		// A field that starts at bit 32 or above lies wholly in the high word: bit 42 becomes a
		// shift by 10.
		ARG sMasked = MakeNewTempArg(psState);
		ARG sMaskArg = ImmArg(psState, uHighMask);
		EmitInst2Src(psState, psBlock, nullptr, nullptr, IAND, &sMasked, psHigh, &sMaskArg);
		sValue = MakeNewTempArg(psState);
		ARG sShift = ImmArg(psState, uBitPos - 32);
		EmitInst2Src(psState, psBlock, nullptr, nullptr, ISHR, &sValue, &sMasked, &sShift);
	}
	// Sizes and level counts are stored less one, so a field of 1023 stands for 1024 and 0 for 1.
	if (bAddOne) {
		ARG sOne = ImmArg(psState, 1);
		EmitInst2Src(psState, psBlock, nullptr, nullptr, IUADD32, psDest, &sValue, &sOne);
	} else {
		EmitInst1Src(psState, psBlock, nullptr, nullptr, IMOV, psDest, &sValue);
	}
}

// The condition is set after the instruction is emitted, and the instruction is returned so that
// the caller can still put a predicate on it.
static INST *EmitCompare(ZOR_STATE *psState, CODEBLOCK *psBlock, IOPCODE eOpcode, const ARG *psDest,
                         const ARG *psSrc0, const ARG *psSrc1, TEST_TYPE eTestType)
{
	INST *psTest = EmitInst2Src(psState, psBlock, nullptr, nullptr, eOpcode, psDest, psSrc0, psSrc1);
	SetInstTestType(psState, psTest, eTestType);
	return psTest;
}

// A descriptor field into psDest.
static void ExtractFieldInto(ZOR_STATE *psState, CODEBLOCK *psBlock, const ARG *psDest, const ARG *asWords,
                             ZEL_UINT32 uPair, ZEL_UINT32 uBitPos, ZEL_UINT32 uWidth, ZEL_BOOL bAddOne)
{
	// Writing into a temporary of the caller lets different branches fill the same one, which
	// ConvertTextureDimensions relies on.
	FilterEmuExtractBitField(psState, psBlock, psDest, asWords, uPair, uBitPos, DescriptorFieldInvMask(uBitPos, uWidth),
	                         bAddOne);
}

// A descriptor field into a new temporary.
static ARG ExtractField(ZOR_STATE *psState, CODEBLOCK *psBlock, const ARG *asWords, ZEL_UINT32 uPair,
                        ZEL_UINT32 uBitPos, ZEL_UINT32 uWidth, ZEL_BOOL bAddOne)
{
	ARG sResult = MakeNewTempArg(psState);
	FilterEmuExtractBitField(psState, psBlock, &sResult, asWords, uPair, uBitPos,
	                         DescriptorFieldInvMask(uBitPos, uWidth), bAddOne);
	return sResult;
}

// 1 << the sample-count field.
static ARG EmitSampleCount(ZOR_STATE *psState, CODEBLOCK *psBlock, const ARG *asWords)
{
	// The field holds the logarithm, so nothing is added to it: 0, 1, 2 and 3 stand for 1, 2, 4
	// and 8 samples.
	ARG sLog2 = ExtractField(psState, psBlock, asWords, TEXSTATE_SAMPLES_LOG2, ZEL_FALSE);
	ARG sOne = ImmArg(psState, 1);
	ARG sCount = MakeNewTempArg(psState);
	EmitInst2Src(psState, psBlock, nullptr, nullptr, ISHL, &sCount, &sOne, &sLog2);
	return sCount;
}

static ARG ConvertImageCoordinate(ZOR_STATE *psState, CODEBLOCK *psBlock, const INPUT_REGISTER *psCoordSrc,
                                  ZEL_UINT32 uChan)
{
	ARG sArg;
	if (psCoordSrc->eFormat == TV_REGFORMAT_F32) {
		// The bits are the address as they are.
		sArg = MakeNewTempArg(psState);
		EmitSourceChannelMove(psState, psBlock, psCoordSrc, uChan, sArg.uNumber);
	} else if (psCoordSrc->eFormat == TV_REGFORMAT_I32) {
		// Integer coordinates need a conversion into a temporary, unlike the F32 case, where a
		// plain move keeps the bits.
		ConvertIntegerSourceToTemp(psState, psBlock, psCoordSrc, uChan, &sArg);
	} else {
		ZOR_USER_ERROR(TV_ERR_INVALID_SRC_REG, "Image coordinates must be F32 or I32.");
	}
	return sArg;
}

// Gathers coordinates, array index and sample index as address components and lets one IGROUP14
// instruction produce the address pair and the skip predicate. Later checks may only turn that
// predicate from false to true, so an access already ruled out stays ruled out.
void ConvertImageAccess(ZOR_STATE *psState, CODEBLOCK *psBlock, const INPUT_INST *psInputInst,
                        const INPUT_REGISTER *psImage, const INPUT_REGISTER *psSampleIndex, ARG *asAddress,
                        const ARG *psSkipPred)
{
	ZOR_ASSERT(psSkipPred->uType == ZOR_REGTYPE_PREDICATE);
	ARG sImageState;
	ConvertSampleStateSources(psState, psBlock, psImage, nullptr, &sImageState, nullptr);
	ZEL_UINT32 eDim;
	ZEL_BOOL bArray;
	ZEL_BOOL bSampleIndex;
	DecodeImageDimensionality(psState, psInputInst, &eDim, &bArray, &bSampleIndex);
	ZEL_UINT32 uCoordCount = GetDimensionalityCoordCount(eDim);

	ARG asComponents[GROUP14_ADDRESS_ARG_COUNT];
	ZEL_UINT32 uComponentCount = 0;
	for (ZEL_UINT32 uCoord = 0; uCoord < uCoordCount; uCoord++) {
		// Components are packed without gaps in the order coordinates, array index, sample index.
		// A 2D array with samples uses 2 + 1 + 1 = 4, which fills the address slots.
		asComponents[uComponentCount++] = ConvertImageCoordinate(psState, psBlock, &psInputInst->asSrc[0], uCoord);
	}
	if (bArray) {
		ARG sArrayIndex;
		ConvertTextureArrayIndex(psState, psBlock, &psInputInst->asSrc[0], eDim, uCoordCount, &sArrayIndex);
		// A cube array's layer is part of its third coordinate.
		if (eDim != TALVERN_DIMENSIONALITY_TYPE_CUBE) {
			asComponents[uComponentCount++] = sArrayIndex;
		}
	}
	ARG sSampleIndex;
	if (bSampleIndex) {
		ConvertInputSourceChannel(psState, psBlock, psSampleIndex, 0, &sSampleIndex, ZEL_FALSE, nullptr, ZEL_FALSE);
		ARG sShifted = MakeNewTempArg(psState);
		ARG sSixteen = ImmArg(psState, 16);
		// The address takes the sample index in the upper half of its word: index 3 becomes
		// 0x30000. The unshifted value is kept for the range check further down.
		EmitInst2Src(psState, psBlock, nullptr, nullptr, ISHL, &sShifted, &sSampleIndex, &sSixteen);
		asComponents[uComponentCount++] = sShifted;
	}

	ZEL_INT32 eOpCode = psInputInst->eOpCode;
	// The range test relies on the atomic opcodes being numbered without a break from ADD to
	// CMPXCHG.
	ZEL_BOOL bAtomic = (eOpCode >= TVOP_IMAGE_ATOMIC_ADD && eOpCode <= TVOP_IMAGE_ATOMIC_CMPXCHG) ? ZEL_TRUE : ZEL_FALSE;
	INST *psAddr = AllocateInst(psState, nullptr);
	SetOpcodeAndDestCount(psState, psAddr, IGROUP14, 3);
	SetDestFromArg(psState, psAddr, 0, &asAddress[0]);
	SetDestFromArg(psState, psAddr, 1, &asAddress[1]);
	SetDestFromArg(psState, psAddr, 2, psSkipPred);
	for (ZEL_UINT32 uArg = 0; uArg < GROUP14_ADDRESS_ARG_COUNT; uArg++) {
		if (uArg < uComponentCount) {
			SetSrcFromArg(psState, psAddr, uArg, &asComponents[uArg]);
		} else {
			SetSrcUnused(psState, psAddr, uArg);
		}
	}
	SetSrcFromArg(psState, psAddr, GROUP14_STATE_ARG, &sImageState);
	SetSrc(psState, psAddr, GROUP14_STATE_ARG + 1, ZOR_REGTYPE_IMMEDIATE, 0);
	GROUP14_PARAMS *psParams = psAddr->u.psGroup14;
	psParams->uWord0 = uComponentCount;
	psParams->uCount = uCoordCount;
	const INPUT_REGISTER *psLast = &psInputInst->asSrc[g_asInputInstDesc[eOpCode].uNumSrcArgs - 1];
	// Only an atomic whose last source is an immediate carries a texture number; otherwise the
	// field is ZOR_UNDEF, which the range check below has to let through.
	psParams->uSamplerIndex = (bAtomic && psLast->eType == TVREG_TYPE_IMMEDIATE) ? psLast->uNum : ZOR_UNDEF;
	if (psParams->uSamplerIndex != ZOR_UNDEF && psParams->uSamplerIndex >= TV_MAX_SAMPLERS) {
		ZOR_USER_ERROR(TV_ERR_INVALID_SRC_REG, "Texture number out of range.");
	}
	psParams->bCountSampler = bAtomic;
	psParams->uWord4 = bArray;
	psParams->uWord5 = bSampleIndex;
	AppendInst(psState, psBlock, psAddr);

	if (bSampleIndex) {
		// An index at or past the sample count is out of bounds: skip the access too.
		ARG asWords[TEXTURE_STATE_WORD_COUNT];
		LoadTextureStateWords(psState, psBlock, &sImageState, asWords, TEXTURE_STATE_WORD_COUNT);
		ARG sCount = EmitSampleCount(psState, psBlock, asWords);
		// With four samples, index 3 passes and index 4 sets the skip predicate.
		INST *psTest = EmitCompare(psState, psBlock, IUCOMP32, psSkipPred, &sSampleIndex, &sCount, TEST_TYPE_GTE);
		// The test runs only while the predicate is still false. Unpredicated, a valid sample
		// index would clear a skip that the address instruction had already decided.
		SetPredSrc(psState, psTest, psSkipPred->uNumber, ZEL_TRUE);
	}
	if (psState->psSAOffsets->eShaderType == ZOR_SHADERTYPE_PIXEL) {
		EmitPixelWritePredicate(psState, psBlock, ZEL_TRUE, ZEL_TRUE, psSkipPred);
	}
}

// Merges the pixel's state into psPred, which means skip or write depending on bSkipSense. With
// bPredicated, the test can only add a reason not to write, and psPred must already be set;
// otherwise the test overwrites it. Other shader types return with psPred untouched, so their
// callers cannot count on it being initialised here.
void EmitPixelWritePredicate(ZOR_STATE *psState, CODEBLOCK *psBlock, ZEL_BOOL bSkipSense, ZEL_BOOL bPredicated,
                             const ARG *psPred)
{
	if (psState->psSAOffsets->eShaderType != ZOR_SHADERTYPE_PIXEL) {
		return;
	}
	ARG sValid;
	GetFixedRegForSpecialReg48(psState, &sValid);
	ARG sZero = ImmArg(psState, 0);
	INST *psTest =
	    EmitCompare(psState, psBlock, IUCOMP32, psPred, &sValid, &sZero, bSkipSense ? TEST_TYPE_EQ : TEST_TYPE_NEQ);
	if (bPredicated) {
		// In skip sense the test runs where psPred is false and may set it; in write sense it runs
		// where psPred is true and may clear it.
		SetPredSrc(psState, psTest, psPred->uNumber, bSkipSense);
	}
	const ARG *psLive = &psState->sShader.psPS->sDiscardPred;
	if (psLive->uType == ZOR_REGTYPE_PREDICATE) {
		ARG sValue = ImmArg(psState, bSkipSense ? 1U : 0U);
		INST *psMove = EmitInst1Src(psState, psBlock, nullptr, nullptr, IMOVPRED, psPred, &sValue);
		// The move runs where sDiscardPred is false and forces the outcome that prevents the
		// write: 1 in skip sense, 0 in write sense.
		SetPredSrc(psState, psMove, psLive->uNumber, ZEL_TRUE);
	}
}

// Builds the store from an address pair and four data channels. A predicate that means skip, as
// ConvertImageAccess produces, has to come with bNegate set, so that the store runs where it is
// false.
INST *ConvertImageStore(ZOR_STATE *psState, CODEBLOCK *psBlock, const INPUT_INST *psInputInst, const ARG *asData,
                        const ARG *asAddress, const ARG *psPred, ZEL_BOOL bNegate)
{
	INST *psStore = CreateLoadStoreInst(psState, nullptr, IST_TEXEL);
	ZOR_ASSERT(g_psInstDesc[psStore->eOpcode].eType == ZOR_INST_TYPE_LDST);
	SetArgumentCount(psState, psStore, TEXEL_STORE_ARG_COUNT);
	// The memory order is set early because the choice of dependencies at the end reads the C11
	// level back from the store.
	SetC11MemoryOrder(psState, psInputInst, psStore);
	SetSrcUnused(psState, psStore, 0);
	SetSrcUnused(psState, psStore, 1);
	// Sources 0 and 1 stay unused: the size is not the burst operands of a memory store.
	psStore->u.psLdSt->uBurstLengthInBytes = TEXEL_STORE_DATA_SIZE;
	SetSrcFromArg(psState, psStore, TEXEL_STORE_ADDRESS_ARG, &asAddress[0]);
	SetSrcFromArg(psState, psStore, TEXEL_STORE_ADDRESS_ARG + 1, &asAddress[1]);
	SetSrc(psState, psStore, TEXEL_STORE_ADDRESS_ARG + 2, ZOR_REGTYPE_IMMEDIATE, 0);
	for (ZEL_UINT32 uChan = 0; uChan < 4; uChan++) {
		SetSrcFromArg(psState, psStore, TEXEL_STORE_DATA_ARG + uChan, &asData[uChan]);
	}
	if (psPred != nullptr) {
		SetPredSrc(psState, psStore, psPred->uNumber, bNegate);
	}
	for (ZEL_UINT32 uLevel = 0; uLevel < 3; uLevel++) {
		// Bits 0 to 2 of the flags map to consecutive persistence values: bit 1 selects
		// LDST_CACHE_PERSIST_PRIORITY_1 + 1. If several are set, the highest is applied last.
		if (psInputInst->uMemoryFlags & (1U << uLevel)) {
			SetMemCachePersistence(psState, psStore, LDST_CACHE_PERSIST_PRIORITY_1 + uLevel);
		}
	}
	// A store with a C11 atomic level gets the default dependencies, while a plain one depends
	// only on the texel buffer type.
	if (GetMemC11Level(psState, psStore) != LDST_C11ATOMIC_LEVEL_NONE) {
		AddDefaultMemDeps(psState, psStore);
	} else {
		AddMemDepAny(psState, psStore, TEXEL_STORE_BUFFER_TYPE);
	}
	AppendInst(psState, psBlock, psStore);
	return psStore;
}

// Source 0 is the control operand, so value i sits in source i + 1 and its result in destination
// i. For three values that makes four sources and three destinations, and the count is also stored
// in the instruction's parameters.
INST *EmitProgrammablePack(ZOR_STATE *psState, CODEBLOCK *psBlock, ZEL_UINT32 uCount, const ARG *asValues,
                           const ARG *psControl, const ARG *asDests)
{
	ZOR_ASSERT(uCount >= 1 && uCount <= 4);
	INST *psPack = AllocateInst(psState, nullptr);
	SetOpcodeAndDestCount(psState, psPack, IPROGPACK, uCount);
	SetArgumentCount(psState, psPack, uCount + 1);
	SetSrcFromArg(psState, psPack, 0, psControl);
	for (ZEL_UINT32 uValue = 0; uValue < uCount; uValue++) {
		SetSrcFromArg(psState, psPack, 1 + uValue, &asValues[uValue]);
		SetDestFromArg(psState, psPack, uValue, &asDests[uValue]);
	}
	psPack->u.psPackCount->uCount = uCount;
	AppendInst(psState, psBlock, psPack);
	return psPack;
}

/*
 * Queries.
 */

// Moves the value into written channel uChan of the destination under the channel's predicate.
static void WriteQueryChannel(ZOR_STATE *psState, INPUT_CONV *psInputConv, const INPUT_INST *psInputInst,
                              ZEL_UINT32 uChan, const ARG *psValue)
{
	ARG sDest;
	ConvertInputDestChannel(psState, psInputConv, &psInputInst->sDest, uChan, &sDest);
	// The move goes to the current block of psInputConv, so a caller that has branched must set
	// the join block there before writing results.
	INST *psMove = EmitInst1Src(psState, psInputConv->psBlock, nullptr, nullptr, IMOV, &sDest, psValue);
	SetInstPredicateFromInput(psState, psMove, psInputInst->uPredicate, uChan);
}

// Serves two queries with the same shape: one number read from the descriptor. It goes to channel
// 0, and the other written channels get zero.
void ConvertImageSamples(ZOR_STATE *psState, INPUT_CONV *psInputConv, const INPUT_INST *psInputInst)
{
	CODEBLOCK *psBlock = psInputConv->psBlock;
	ARG sImage;
	ConvertSampleStateSources(psState, psBlock, &psInputInst->asSrc[0], nullptr, &sImage, nullptr);
	ARG asWords[TEXTURE_STATE_WORD_COUNT];
	LoadTextureStateWords(psState, psBlock, &sImage, asWords, TEXTURE_STATE_WORD_COUNT);
	ARG sValue;
	if (psInputInst->eOpCode == TVOP_IMAGELEVELS) {
		// The level count is stored less one, so a field of 9 reports 10 levels.
		sValue = ExtractField(psState, psBlock, asWords, TEXSTATE_LEVELS, ZEL_TRUE);
	} else {
		ZOR_ASSERT(psInputInst->eOpCode == TVOP_IMAGESAMPLES);
		sValue = EmitSampleCount(psState, psBlock, asWords);
	}
	ARG sZero = ImmArg(psState, 0);
	for (ZEL_UINT32 uChan = 0; uChan < 4; uChan++) {
		if (psInputInst->sDest.u.byMask & (1U << uChan)) {
			WriteQueryChannel(psState, psInputConv, psInputInst, uChan, uChan == 0 ? &sValue : &sZero);
		}
	}
}

// Reads the sizes of the top level from the descriptor, then shifts them down to the requested
// level. The field extraction is split into a buffer and an ordinary branch that fill the same
// temporaries, and the results are written in the join block.
void ConvertTextureDimensions(ZOR_STATE *psState, INPUT_CONV *psInputConv, const INPUT_INST *psInputInst)
{
	ZEL_BOOL bTexDim = psInputInst->eOpCode == TVOP_TEXDIM ? ZEL_TRUE : ZEL_FALSE;
	CODEBLOCK *psBlock = psInputConv->psBlock;
	ARG sImage;
	ConvertSampleStateSources(psState, psBlock, &psInputInst->asSrc[0], nullptr, &sImage, nullptr);
	ARG sLOD;
	ConvertInputSourceChannel(psState, psBlock, &psInputInst->asSrc[1], 0, &sLOD, ZEL_FALSE, nullptr, ZEL_FALSE);
	const INPUT_REGISTER *psFlatCube = &psInputInst->asSrc[2];
	// The flag has to be known at compile time, because it decides below whether a division is
	// emitted at all.
	if (psFlatCube->eType != TVREG_TYPE_IMMEDIATE) {
		ZOR_USER_ERROR(TV_ERR_INVALID_SRC_REG, "The 'flat cube' argument to TEXDIM/IMAGEDIM must be an immediate.");
	}
	ZEL_UINT32 eDim;
	ZEL_BOOL bArray;
	DecodeImageDimensionality(psState, psInputInst, &eDim, &bArray, nullptr);
	// Cubes report two sizes, like 2D images; the array size, if there is one, goes into the
	// channel right after the sizes.
	ZEL_UINT32 uSizeCount = eDim == TALVERN_DIMENSIONALITY_TYPE_3D ? 3U : (eDim == TALVERN_DIMENSIONALITY_TYPE_1D ? 1U : 2U);

	// Made before the branch, since both the buffer block and the main block write these
	// temporaries and the join block reads them.
	ARG sWidth = MakeNewTempArg(psState);
	ARG sHeight = MakeNewTempArg(psState);
	ARG sDepth = MakeNewTempArg(psState);
	ARG sArraySize = MakeNewTempArg(psState);
	ARG sBaseLevel;
	if (bTexDim) {
		sBaseLevel = MakeNewTempArg(psState);
	}
	ARG asWords[TEXTURE_STATE_WORD_COUNT];
	LoadTextureStateWords(psState, psBlock, &sImage, asWords, TEXTURE_STATE_WORD_COUNT);
	CODEBLOCK *psMain = CreateBlockInCfg(psState, psBlock);
	CODEBLOCK *psJoin = CreateBlockInCfg(psState, psBlock);
	ARG sOne = ImmArg(psState, 1);

	if (eDim == TALVERN_DIMENSIONALITY_TYPE_1D) {
		// A 1D query may meet a buffer, and only the kind field tells, so the choice is left to
		// run time. Other dimensionalities go straight to the main block.
		ARG sKind = ExtractField(psState, psBlock, asWords, TEXSTATE_KIND, ZEL_FALSE);
		ARG sBufferKind = ImmArg(psState, TEXTURE_KIND_BUFFER);
		ARG sIsBuffer;
		EmitTestToNewPredicate(psState, psBlock, nullptr, nullptr, IUCOMP32, &sIsBuffer, TEST_TYPE_EQ, &sKind,
		                       &sBufferKind);
		CODEBLOCK *psBuffer = CreateBlockInCfg(psState, psBlock);
		SetBlockConditional(psState, psBlock, sIsBuffer.uNumber, psBuffer, psMain, ZEL_FALSE);
		ExtractFieldInto(psState, psBuffer, &sWidth, asWords, TEXSTATE_BUFFER_WIDTH, ZEL_TRUE);
		EmitInst1Src(psState, psBuffer, nullptr, nullptr, IMOV, &sHeight, &sOne);
		EmitInst1Src(psState, psBuffer, nullptr, nullptr, IMOV, &sDepth, &sOne);
		EmitInst1Src(psState, psBuffer, nullptr, nullptr, IMOV, &sArraySize, &sOne);
		if (bTexDim) {
			ARG sZero = ImmArg(psState, 0);
			// The join block adds the base level in any case for TEXDIM, so the buffer branch has
			// to supply a zero.
			EmitInst1Src(psState, psBuffer, nullptr, nullptr, IMOV, &sBaseLevel, &sZero);
		}
		SetBlockUnconditional(psState, psBuffer, psJoin);
	} else {
		SetBlockUnconditional(psState, psBlock, psMain);
	}

	if (bTexDim) {
		ExtractFieldInto(psState, psMain, &sBaseLevel, asWords, TEXSTATE_BASE_LEVEL, ZEL_FALSE);
	}
	ExtractFieldInto(psState, psMain, &sWidth, asWords, TEXSTATE_WIDTH, ZEL_TRUE);
	if (eDim == TALVERN_DIMENSIONALITY_TYPE_CUBE) {
		// A cube's faces are square, so the height is a copy of the width, which must already have
		// been extracted.
		EmitInst1Src(psState, psMain, nullptr, nullptr, IMOV, &sHeight, &sWidth);
		ExtractFieldInto(psState, psMain, &sArraySize, asWords, TEXSTATE_DEPTH, ZEL_TRUE);
		EmitInst1Src(psState, psMain, nullptr, nullptr, IMOV, &sDepth, &sOne);
	} else if (eDim == TALVERN_DIMENSIONALITY_TYPE_3D) {
		ExtractFieldInto(psState, psMain, &sHeight, asWords, TEXSTATE_HEIGHT, ZEL_TRUE);
		ExtractFieldInto(psState, psMain, &sDepth, asWords, TEXSTATE_DEPTH, ZEL_TRUE);
		EmitInst1Src(psState, psMain, nullptr, nullptr, IMOV, &sArraySize, &sOne);
	} else {
		// 1D images that are not buffers also come here; their height is extracted but not
		// reported, as only one size is written for them.
		ExtractFieldInto(psState, psMain, &sHeight, asWords, TEXSTATE_HEIGHT, ZEL_TRUE);
		ExtractFieldInto(psState, psMain, &sArraySize, asWords, TEXSTATE_DEPTH, ZEL_TRUE);
		EmitInst1Src(psState, psMain, nullptr, nullptr, IMOV, &sDepth, &sOne);
	}
	SetBlockUnconditional(psState, psMain, psJoin);
	// Code after the branches belongs in the join block, both the results written below and what
	// the caller converts next.
	psInputConv->psBlock = psJoin;

	if (bTexDim) {
		ARG sLevel = MakeNewTempArg(psState);
		// TEXDIM counts levels from the view's base level: level 1 with a base of 2 reads the size
		// of level 3. The sum gets its own temporary, leaving the converted source operand as it
		// was.
		EmitInst2Src(psState, psJoin, nullptr, nullptr, IUADD32, &sLevel, &sLOD, &sBaseLevel);
		sLOD = sLevel;
	}
	const ARG *apsSizes[3] = {&sWidth, &sHeight, &sDepth};
	ARG sZero = ImmArg(psState, 0);
	for (ZEL_UINT32 uChan = 0; uChan < 4; uChan++) {
		if ((psInputInst->sDest.u.byMask & (1U << uChan)) == 0) {
			continue;
		}
		ARG sValue = sZero;
		if (uChan < uSizeCount) {
			ARG sShifted = MakeNewTempArg(psState);
			EmitInst2Src(psState, psJoin, nullptr, nullptr, ISHR, &sShifted, apsSizes[uChan], &sLOD);
			sValue = MakeNewTempArg(psState);
			// Small sizes shift down to nothing, but a level is at least one texel wide: 300 at
			// level 2 gives 75, and at level 9 gives 0, raised to 1.
			EmitInst2Src(psState, psJoin, nullptr, nullptr, IUMAX32, &sValue, &sShifted, &sOne);
		} else if (uChan == uSizeCount && bArray) {
			// The array size is not shifted, since it is the same at every level. Channels past it
			// keep the zero set above.
			sValue = sArraySize;
			if (psFlatCube->uNum != 0) {
				ARG sSix = ImmArg(psState, 6);
				sValue = MakeNewTempArg(psState);
				// The descriptor counts single faces, and a flat cube query wants whole cubes: 12
				// faces give 2.
				EmitInst2Src(psState, psJoin, nullptr, nullptr, IUDIVMOD32, &sValue, &sArraySize, &sSix);
			}
		}
		WriteQueryChannel(psState, psInputConv, psInputInst, uChan, &sValue);
	}
}
