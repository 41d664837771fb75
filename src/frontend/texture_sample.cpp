/*
 * Turns a texture read of the input program into one sample instruction plus the arithmetic around
 * it, and gives later passes a few rewrites of that instruction. ConvertSampleInstruction collects
 * the operands in a zeroed SAMPLE_PARAMS in a fixed order of steps, and EmitSampleByLODMode lays
 * them out as the arguments of ISMP, ISMPBIAS, ISMPLOD or ISMPGRAD. A gradient read of a cube
 * first calls a shared function, built once and kept in the state, which moves the conversion to a
 * new block; callers must go on in the returned block. FoldProjectionIntoSample and
 * UnpackSampleResults edit finished instructions and depend on the argument and result order the
 * emitter produces.
 */
#include "frontend/texture_sample.h"

#include <cstring>

#include "frontend/memory_flags.h"
#include "frontend/operand_helpers.h"
#include "frontend/source_operand.h"
#include "frontend/texture_image.h"
#include "base/pool_alloc.h"
#include "ir/dwarf_hooks.h"
#include "ir/emit.h"
#include "ir/inst_copy.h"
#include "ir/inst_query.h"
#include "ir/memdeps.h"
#include "ir/operand.h"
#include "ir/usedef_query.h"
#include "ir/vreg.h"
#include "base/state_flags.h"

// Memory-flag bits a texture read looks at.
#define SMP_MEMFLAG_PERSIST_1 0x1U
#define SMP_MEMFLAG_PERSIST_2 0x2U
#define SMP_MEMFLAG_PERSIST_3 0x4U
// Makes a depth comparison of a read whose opcode has none. The reference then comes from the
// coordinate source, in the channel after the coordinates and the array index.
#define SMP_MEMFLAG_FORCE_COMPARE 0x8U
#define SMP_MEMFLAG_COPIED_FLAG 0x100000U
#define SMP_MEMFLAG_FILTER_EMULATION 0x10000000U

// Buffer types of texture memory dependencies.
#define SMP_BUFFER_TYPE_IMAGE 7U
#define SMP_BUFFER_TYPE_READONLY_IMAGE 8U

// The constants are IEEE single-precision bit patterns, because ImmArg takes a raw 32-bit word:
// 0x437F0000 is 255.0 and 0x3F7F0000 is 0.99609375. A C float passed there would be converted to
// an integer.
#define FLOAT_255 0x437F0000U
#define FLOAT_MINUS_128 0xC3000000U
#define FLOAT_255_OVER_256 0x3F7F0000U
#define FLOAT_HALF 0x3F000000U

static ARG TempArg(ZOR_STATE *psState, ZEL_UINT32 uNum)
{
	ARG sArg;
	InitInstArg(psState, ZOR_REGTYPE_TEMP, uNum, &sArg);
	return sArg;
}

static ARG ImmArg(ZOR_STATE *psState, ZEL_UINT32 uValue)
{
	ARG sArg;
	InitInstArg(psState, ZOR_REGTYPE_IMMEDIATE, uValue, &sArg);
	return sArg;
}

static ARG UnusedSrcArg(ZOR_STATE *psState)
{
	ARG sArg;
	InitInstArg(psState, ZOR_REGTYPE_UNUSEDSOURCE, 0, &sArg);
	return sArg;
}

static ZEL_BOOL IsFloatRegFormat(ZEL_UINT32 eFormat)
{
	return (eFormat == TV_REGFORMAT_F32 || eFormat == TV_REGFORMAT_F16 || eFormat == TV_REGFORMAT_C10) ? ZEL_TRUE
	                                                                                                   : ZEL_FALSE;
}

// The integer formats allowed for coordinates. The 8-bit formats that IsIntegerResultFormat
// accepts for results are not among them, so ConvertCoordinates reports an error for those.
static ZEL_BOOL IsSampleIntFormat(ZEL_UINT32 eFormat)
{
	return (eFormat == TV_REGFORMAT_I32 || eFormat == TV_REGFORMAT_U32 || eFormat == TV_REGFORMAT_I16 ||
	        eFormat == TV_REGFORMAT_U16)
	           ? ZEL_TRUE
	           : ZEL_FALSE;
}

/*
 * The dimensionality operand.
 */

ZEL_UINT32 GetDimensionalitySourceIndex(ZOR_STATE *psState, const INPUT_INST *psInputInst)
{
	// The position is counted from the end because the operands in front of it differ by opcode: a
	// bias, an LOD, a depth reference or gradients shift it. For plain loads the texture number
	// follows as the last source.
	ZEL_INT32 eOpCode = psInputInst->eOpCode;
	ZOR_ASSERT(eOpCode >= 0 && eOpCode < TVOP_MAXIMUM);
	ZEL_UINT32 uSrcCount = g_asInputInstDesc[eOpCode].uNumSrcArgs;
	if ((eOpCode >= TVOP_LD && eOpCode <= TVOP_LDLOD) || eOpCode == TVOP_LD2DMS ||
	    (eOpCode >= TVOP_IMAGE_ATOMIC_ADD && eOpCode <= TVOP_IMAGE_ATOMIC_CMPXCHG)) {
		return uSrcCount - 2;
	}
	// Gathers have one more source behind the dimensionality than the other loads, the channel
	// select.
	if (eOpCode >= TVOP_LDGATHER4 && eOpCode <= TVOP_LDGATHER4_C_PO) {
		return uSrcCount - 3;
	}
	if (eOpCode == TVOP_TEXDIM || eOpCode == TVOP_IMAGEDIM || eOpCode == TVOP_TEXWRITE || eOpCode == TVOP_TEXELADDR) {
		return uSrcCount - 1;
	}
	// Callers must pass an opcode that has a dimensionality operand; there is no fallback index.
	ZOR_UNREACHABLE();
}

void DecodeImageDimensionality(ZOR_STATE *psState, const INPUT_INST *psInputInst, ZEL_UINT32 *peDim,
                               ZEL_BOOL *pbArray, ZEL_BOOL *pbSampleIndex)
{
	const INPUT_REGISTER *psDimSource = &psInputInst->asSrc[GetDimensionalitySourceIndex(psState, psInputInst)];
	// The type is checked before decoding, since uNum of another kind of operand would be misread
	// as dimension and flag bits.
	if (psDimSource->eType != TVREG_TYPE_IMAGE_DIMENSIONALITY) {
		ZOR_USER_ERROR(TV_ERR_INVALID_SRC_REG, "psDimSource->eType == TVREG_TYPE_IMAGE_DIMENSIONALITY");
	}
	*peDim = psDimSource->uNum & 3U;
	*pbArray = (psDimSource->uNum & TALVERN_DIMENSIONALITY_ARRAY) ? ZEL_TRUE : ZEL_FALSE;
	// The sample index flag is optional: a caller that has no use for it passes null, as
	// ConvertSampleInstruction does.
	if (pbSampleIndex != nullptr) {
		*pbSampleIndex = (psDimSource->uNum & TALVERN_DIMENSIONALITY_SAMPLE_INDEX) ? ZEL_TRUE : ZEL_FALSE;
	}
}

ZEL_UINT32 GetDimensionalityCoordCount(ZEL_UINT32 eDim)
{
	// Indexed by dimension type. The mask keeps the lookup inside the four entries even when
	// higher bits are set in eDim.
	static const ZEL_UINT32 auCounts[] = {1, 2, 3, 3};
	return auCounts[eDim & 3U];
}

/*
 * Operand helpers.
 */

void ConvertSampleStateSources(ZOR_STATE *psState, CODEBLOCK *psBlock, const INPUT_REGISTER *psTexture,
                               const INPUT_REGISTER *psSampler, ARG *psTextureOut, ARG *psSamplerOut)
{
	// Without a sampler operand psSamplerOut is left untouched, so the caller must not read it in
	// that case.
	ConvertInputSourceChannel(psState, psBlock, psTexture, 0, psTextureOut, ZEL_FALSE, nullptr, ZEL_FALSE);
	if (psSampler != nullptr) {
		ConvertInputSourceChannel(psState, psBlock, psSampler, 0, psSamplerOut, ZEL_FALSE, nullptr, ZEL_FALSE);
	}
}

// One channel of a float source in a new temporary (IFMOV when it has negate or absolute).
static ARG MoveFloatChannelToNewTemp(ZOR_STATE *psState, CODEBLOCK *psBlock, const INPUT_REGISTER *psSource,
                                     ZEL_UINT32 uChan)
{
	ZEL_UINT32 uTemp = GetNextTempRegister(psState);
	EmitSourceChannelMove(psState, psBlock, psSource, uChan, uTemp);
	return TempArg(psState, uTemp);
}

static ARG MoveChannelByFormat(ZOR_STATE *psState, CODEBLOCK *psBlock, const INPUT_REGISTER *psSource,
                               ZEL_UINT32 uChan)
{
	// Whatever is not F32, F16 or C10 takes the integer path, so the format has to be validated
	// beforehand, as ConvertCoordinates does for the coordinate source.
	if (IsFloatRegFormat(psSource->eFormat)) {
		return MoveFloatChannelToNewTemp(psState, psBlock, psSource, uChan);
	}
	ARG sArg;
	ConvertIntegerSourceToTemp(psState, psBlock, psSource, uChan, &sArg);
	return sArg;
}

void ConvertTextureArrayIndex(ZOR_STATE *psState, CODEBLOCK *psBlock, const INPUT_REGISTER *psCoordSrc,
                              ZEL_UINT32 eDim, ZEL_UINT32 uCoordCount, ARG *psArgOut)
{
	// The array index sits in the channel right after the coordinates: channel 2 with two
	// coordinates, channel 3 for a cube. Volumes are rejected before a move is emitted.
	if (eDim == TALVERN_DIMENSIONALITY_TYPE_3D) {
		ZOR_USER_ERROR(TV_ERR_INVALID_PROG, "Image arrays of volumes aren't supported");
	}
	*psArgOut = MoveChannelByFormat(psState, psBlock, psCoordSrc, uCoordCount);
}

/*
 * The cube gradient function: projects coordinate gradients onto the face
 * that the coordinates select. Made once per compile and called from every
 * gradient sample of a cube texture.
 */

// Inputs: three triples (coordinate, d/dx, d/dy) for x, y, z; outputs ds/dx, ds/dy, dt/dx, dt/dy.
#define CUBE_GRAD_INPUT_COUNT 9U
// A cube face has two coordinates, s and t, with a derivative in each of two screen directions,
// which makes 2 x 2 outputs. The major axis is divided out and has none.
#define CUBE_GRAD_OUTPUT_COUNT 4U

// Entry 0 of both arrays is the major axis, entry 1 is s and entry 2 is t; axes 0, 1, 2 are x, y,
// z. Face 0 with {0, 2, 1} and {false, true, true} reads ma = x, s = -z, t = -y. Faces 3 to 5
// negate the major axis, so that ma is the absolute value of the coordinate there too.
typedef struct CUBE_FACE_AXES_TAG {
	ZEL_UINT32 auAxis[3];
	ZEL_BOOL abNegate[3];
} CUBE_FACE_AXES;

// Per face: the major axis, the s axis and the t axis, each with its negation.
static const CUBE_FACE_AXES g_asCubeFaceAxes[6] = {
    {{0, 2, 1}, {ZEL_FALSE, ZEL_TRUE, ZEL_TRUE}},   {{1, 0, 2}, {ZEL_FALSE, ZEL_FALSE, ZEL_FALSE}},
    {{2, 0, 1}, {ZEL_FALSE, ZEL_FALSE, ZEL_TRUE}},  {{0, 2, 1}, {ZEL_TRUE, ZEL_FALSE, ZEL_TRUE}},
    {{1, 0, 2}, {ZEL_TRUE, ZEL_FALSE, ZEL_TRUE}},   {{2, 0, 1}, {ZEL_TRUE, ZEL_TRUE, ZEL_TRUE}},
};

static INST *EmitMovOptionalNegate(ZOR_STATE *psState, CODEBLOCK *psBlock, const ARG *psDest, const ARG *psSrc,
                                   ZEL_BOOL bNegate)
{
	// A plain copy needs no float move; IFMOV is chosen because it can carry the negate modifier.
	if (!bNegate) {
		return EmitInst1Src(psState, psBlock, nullptr, nullptr, IMOV, psDest, psSrc);
	}
	INST *psMove = EmitInst1Src(psState, psBlock, nullptr, nullptr, IFMOV, psDest, psSrc);
	SetNegateModifier(psState, psMove, 0, ZEL_TRUE);
	return psMove;
}

// Face of axis a: coordinate a >= 0 ? a : a + 3.
static void EmitCubeFaceSelect(ZOR_STATE *psState, CODEBLOCK *psBlock, const ARG *psFace, const ARG *psCoord,
                               ZEL_UINT32 uAxis)
{
	// The face numbers must match the order of g_asCubeFaceAxes: 0 to 2 are the positive x, y and
	// z faces, 3 to 5 the negative ones. For axis 1 and y = -0.3 the result is 1 + 3 = 4.
	ARG sPos = ImmArg(psState, uAxis);
	ARG sNeg = ImmArg(psState, uAxis + 3);
	ARG sZero = ImmArg(psState, 0);
	INST *psSelect = AllocateInst(psState, nullptr);
	SetOpcodeAndDestCount(psState, psSelect, IMOVC, 1);
	SetDestFromArg(psState, psSelect, 0, psFace);
	SetSrcFromArg(psState, psSelect, 0, psCoord);
	SetSrcFromArg(psState, psSelect, 1, &sZero);
	SetSrcFromArg(psState, psSelect, 2, &sPos);
	SetSrcFromArg(psState, psSelect, 3, &sNeg);
	SetInstTestType(psState, psSelect, TEST_TYPE_GTE);
	AppendInst(psState, psBlock, psSelect);
}

// |a| > |b| chooses axis a, else axis b; both sides write the face and join.
static void EmitCubeAxisCompare(ZOR_STATE *psState, CODEBLOCK *psBlock, const ARG *asAbs, const ARG *asCoord,
                                ZEL_UINT32 uAxisA, ZEL_UINT32 uAxisB, const ARG *psFace, CODEBLOCK *psJoin)
{
	// The comparison is strict, so a tie goes to axis B: with |x| equal to |y| in the x-y compare,
	// y becomes the major axis. Both successors write the same face register, which is what lets
	// the switch read it after the join.
	ARG sPred;
	EmitTestToNewPredicate(psState, psBlock, nullptr, nullptr, IFCOMP, &sPred, TEST_TYPE_GT, &asAbs[uAxisA],
	                       &asAbs[uAxisB]);
	CODEBLOCK *psTrue = CreateBlockInCfg(psState, psBlock);
	CODEBLOCK *psFalse = CreateBlockInCfg(psState, psBlock);
	SetBlockConditional(psState, psBlock, sPred.uNumber, psTrue, psFalse, ZEL_FALSE);
	EmitCubeFaceSelect(psState, psTrue, psFace, &asCoord[uAxisA], uAxisA);
	EmitCubeFaceSelect(psState, psFalse, psFace, &asCoord[uAxisB], uAxisB);
	SetBlockUnconditional(psState, psTrue, psJoin);
	SetBlockUnconditional(psState, psFalse, psJoin);
}

static FUNC *GetCubeGradientFunc(ZOR_STATE *psState)
{
	// Building happens on the first request; later requests share the function and the input and
	// output registers recorded with it.
	if (psState->psCubeGradientFunc != nullptr) {
		return psState->psCubeGradientFunc;
	}
	FUNC *psFunc = CreateFunction(psState, "CUBE GRADIENTS");
	psFunc->uNestingLevel = 0;
	CFG *psCfg = &psFunc->sCfg;
	CODEBLOCK *psEntry = AllocateBlock(psState, psCfg);
	psCfg->psEntry = psEntry;
	// These registers are the calling convention. The ICALL carries no operands of its own, so
	// arguments and results pass through the two runs of temporaries, whose first numbers are kept
	// in the state for ProjectCubeGradients.
	ZEL_UINT32 uIn = GetNextTempRegisters(psState, CUBE_GRAD_INPUT_COUNT);
	ZEL_UINT32 uOut = GetNextTempRegisters(psState, CUBE_GRAD_OUTPUT_COUNT);
	psState->uCubeGradientInputBase = uIn;
	psState->uCubeGradientOutputBase = uOut;
	psState->psCubeGradientFunc = psFunc;

	// Triple a: coordinate uIn + 3a, d/dx uIn + 3a + 1, d/dy uIn + 3a + 2.
	ARG asCoord[3];
	ARG asAbs[3];
	for (ZEL_UINT32 uAxis = 0; uAxis < 3; uAxis++) {
		asCoord[uAxis] = TempArg(psState, uIn + 3 * uAxis);
		asAbs[uAxis] = MakeNewTempArg(psState);
		INST *psAbs = EmitInst1Src(psState, psEntry, nullptr, nullptr, IFMOV, &asAbs[uAxis], &asCoord[uAxis]);
		SetAbsoluteModifier(psState, psAbs, 0, ZEL_TRUE);
	}
	ARG sFace = MakeNewTempArg(psState);
	ARG sXZ;
	// Comparing |x| with |z| first rules out one axis, and one more comparison settles the rest.
	// For (0.2, -0.9, 0.5), 0.2 > 0.5 fails and x is out; 0.9 > 0.5 then picks y, which is
	// negative, giving face 4.
	EmitTestToNewPredicate(psState, psEntry, nullptr, nullptr, IFCOMP, &sXZ, TEST_TYPE_GT, &asAbs[0], &asAbs[2]);
	CODEBLOCK *psXY = CreateBlockInCfg(psState, psEntry);
	CODEBLOCK *psYZ = CreateBlockInCfg(psState, psEntry);
	SetBlockConditional(psState, psEntry, sXZ.uNumber, psXY, psYZ, ZEL_FALSE);
	// Created ahead of the two compares because all four of their leaf blocks jump to it.
	CODEBLOCK *psSwitch = CreateBlockInCfg(psState, psEntry);
	EmitCubeAxisCompare(psState, psXY, asAbs, asCoord, 0, 1, &sFace, psSwitch);
	EmitCubeAxisCompare(psState, psYZ, asAbs, asCoord, 1, 2, &sFace, psSwitch);

	// Per face the major axis, s and t triples, copied into fixed temporaries.
	ARG asMa[3];
	ARG asS[3];
	ARG asT[3];
	// The six cases write the same nine temporaries, so the arithmetic after the join is emitted
	// once instead of per face.
	for (ZEL_UINT32 uPart = 0; uPart < 3; uPart++) {
		asMa[uPart] = MakeNewTempArg(psState);
		asS[uPart] = MakeNewTempArg(psState);
		asT[uPart] = MakeNewTempArg(psState);
	}
	CODEBLOCK *psJoin = CreateBlockInCfg(psState, psEntry);
	CODEBLOCK *apsCases[6];
	ZEL_UINT32 *auCaseValues = ZorAllocArray<ZEL_UINT32>(psState, 6);
	ZEL_UINT32 *auCaseSuccs = ZorAllocArray<ZEL_UINT32>(psState, 6);
	for (ZEL_UINT32 uFace = 0; uFace < 6; uFace++) {
		CODEBLOCK *psCase = CreateBlockInCfg(psState, psEntry);
		apsCases[uFace] = psCase;
		auCaseValues[uFace] = uFace;
		auCaseSuccs[uFace] = uFace;
		const CUBE_FACE_AXES *psAxes = &g_asCubeFaceAxes[uFace];
		const ARG *apsTriples[3] = {asMa, asS, asT};
		for (ZEL_UINT32 uRole = 0; uRole < 3; uRole++) {
			for (ZEL_UINT32 uPart = 0; uPart < 3; uPart++) {
				// Part 0 is the coordinate, parts 1 and 2 its d/dx and d/dy. The negation covers
				// all three parts, because the derivative of -z is the negated derivative of z.
				ARG sSrc = TempArg(psState, uIn + 3 * psAxes->auAxis[uRole] + uPart);
				EmitMovOptionalNegate(psState, psCase, &apsTriples[uRole][uPart], &sSrc, psAxes->abNegate[uRole]);
			}
		}
		SetBlockUnconditional(psState, psCase, psJoin);
	}
	SetBlockSwitch(psState, psSwitch, 6, apsCases, &sFace, TV_REGFORMAT_U32, ZEL_FALSE, 5, 6, auCaseValues,
	               auCaseSuccs);

	// k = 0.5 / (ma x ma); du/dd = (ma x du - u x dma) x k.
	ARG sMaSq = MakeNewTempArg(psState);
	// The face coordinate is u / (2 x ma) plus a constant, so the quotient rule gives its
	// derivative. With ma = 2, u = 1, du = 0.5 and dma = 0, k is 0.5 / 4 = 0.125 and the result is
	// (2 x 0.5 - 0) x 0.125 = 0.125.
	EmitInst2Src(psState, psJoin, nullptr, nullptr, IFMUL, &sMaSq, &asMa[0], &asMa[0]);
	ARG sRcp = MakeNewTempArg(psState);
	EmitInst1Src(psState, psJoin, nullptr, nullptr, IFRCP, &sRcp, &sMaSq);
	ARG sK = MakeNewTempArg(psState);
	ARG sHalf = ImmArg(psState, FLOAT_HALF);
	EmitInst2Src(psState, psJoin, nullptr, nullptr, IFMUL, &sK, &sRcp, &sHalf);
	const ARG *apsUV[2] = {asS, asT};
	ZEL_UINT32 uOutIdx = 0;
	// The loop order fixes the output order: both derivatives of s, then both of t.
	// ProjectCubeGradients copies the outputs back in that order.
	for (ZEL_UINT32 uU = 0; uU < 2; uU++) {
		for (ZEL_UINT32 uD = 1; uD <= 2; uD++) {
			const ARG *psU = apsUV[uU];
			ARG sProd = MakeNewTempArg(psState);
			EmitInst2Src(psState, psJoin, nullptr, nullptr, IFMUL, &sProd, &asMa[0], &psU[uD]);
			ARG sDiff = MakeNewTempArg(psState);
			INST *psMad = EmitInst3Src(psState, psJoin, nullptr, nullptr, IFMAD, &sDiff, &psU[0], &asMa[uD], &sProd);
			// Negating the first factor turns the multiply-add into ma x du - u x dma; the product
			// ma x du is already in sProd.
			SetNegateModifier(psState, psMad, 0, ZEL_TRUE);
			ARG sResult = TempArg(psState, uOut + uOutIdx++);
			EmitInst2Src(psState, psJoin, nullptr, nullptr, IFMUL, &sResult, &sDiff, &sK);
		}
	}
	SetBlockUnconditional(psState, psJoin, psCfg->psExit);
	return psFunc;
}

// Calls the cube gradient function on the coordinates and gradients; the
// gradients become ds/dx, ds/dy, dt/dx, dt/dy and two undefined values.
static CODEBLOCK *ProjectCubeGradients(ZOR_STATE *psState, INPUT_CONV *psInputConv, CODEBLOCK *psBlock,
                                       SAMPLE_PARAMS *psParams)
{
	// Must run before the two register bases are read, since the first call for a compile is what
	// sets them.
	FUNC *psFunc = GetCubeGradientFunc(psState);
	ZEL_UINT32 uIn = psState->uCubeGradientInputBase;
	ZEL_UINT32 uOut = psState->uCubeGradientOutputBase;
	// Interleaves the parameters into triples: axis a takes asCoords[a], then asGradients[2a] and
	// asGradients[2a + 1], the layout the function reads.
	for (ZEL_UINT32 uAxis = 0; uAxis < 3; uAxis++) {
		ARG sDest = TempArg(psState, uIn + 3 * uAxis);
		EmitInst1Src(psState, psBlock, nullptr, nullptr, IMOV, &sDest, &psParams->asCoords[uAxis]);
		for (ZEL_UINT32 uD = 0; uD < 2; uD++) {
			sDest = TempArg(psState, uIn + 3 * uAxis + 1 + uD);
			EmitInst1Src(psState, psBlock, nullptr, nullptr, IMOV, &sDest, &psParams->asGradients[2 * uAxis + uD]);
		}
	}
	// The call gets a block of its own. The argument copies stay in the block before it and the
	// result copies go into the block after it, which is also where the caller must continue.
	CODEBLOCK *psCallBlock = CreateBlockInCfg(psState, psBlock);
	CODEBLOCK *psAfter = CreateBlockInCfg(psState, psBlock);
	SetBlockUnconditional(psState, psBlock, psCallBlock);
	SetBlockUnconditional(psState, psCallBlock, psAfter);
	INST *psCall = AllocateInst(psState, nullptr);
	SetOpcodeAndDestCount(psState, psCall, ICALL, 0);
	SetCallTarget(psState, psCall, psFunc);
	AppendInst(psState, psCallBlock, psCall);
	psState->uCubeGradientCallCount++;
	// Records that the calling code now reaches one level deeper than the callee. The function has
	// level 0, so the recorded maximum becomes at least 1.
	if (psInputConv != nullptr && psInputConv->psCallData != nullptr &&
	    psInputConv->psCallData->uMaxCalleeNestingLevel < psFunc->uNestingLevel + 1U) {
		psInputConv->psCallData->uMaxCalleeNestingLevel = psFunc->uNestingLevel + 1U;
	}
	// The results are copied to fresh temporaries because the output registers are shared: the
	// next cube gradient call would overwrite them.
	for (ZEL_UINT32 uGrad = 0; uGrad < 6; uGrad++) {
		ARG sNew = MakeNewTempArg(psState);
		if (uGrad < CUBE_GRAD_OUTPUT_COUNT) {
			ARG sOut = TempArg(psState, uOut + uGrad);
			EmitInst1Src(psState, psAfter, nullptr, nullptr, IMOV, &sNew, &sOut);
		} else {
			// ConvertGradients set the gradient count to 6 for a cube, and the emitter appends
			// that many arguments. The last two therefore still need a defined register, although
			// a face has four gradients.
			EmitInst0Src(psState, psAfter, nullptr, nullptr, IUNINIT, &sNew);
		}
		psParams->asGradients[uGrad] = sNew;
	}
	return psAfter;
}

/*
 * Conversion of one texture read.
 */

static ZEL_UINT32 GetImmOffsetSourceIndex(ZEL_INT32 eOpCode)
{
	// The offset word follows the opcode's own operands, which start at source 3. A bias, an LOD
	// or a depth reference alone pushes it to 4; two such operands, as in LDCB, or the two
	// gradients of LDD push it to 5.
	switch (eOpCode) {
	case TVOP_LDD:
	case TVOP_LD2DMS:
	case TVOP_LDCB:
	case TVOP_LDCL:
		return 5;
	case TVOP_LDB:
	case TVOP_LDL:
	case TVOP_LDC:
	case TVOP_LDCLZ:
	case TVOP_LDGATHER4_C:
		return 4;
	default:
		return 3;
	}
}

static ZEL_BOOL IsCompareOpcode(ZEL_INT32 eOpCode)
{
	// For these opcodes the depth reference is channel 3 of source 3, which is where
	// ConvertSampleInstruction fetches it.
	return (eOpCode == TVOP_LDCB || eOpCode == TVOP_LDCL || eOpCode == TVOP_LDC || eOpCode == TVOP_LDCLZ ||
	        eOpCode == TVOP_LDGATHER4_C || eOpCode == TVOP_LDGATHER4_C_PO)
	           ? ZEL_TRUE
	           : ZEL_FALSE;
}

static ZEL_BOOL IsGatherOpcode(ZEL_INT32 eOpCode)
{
	// Relies on the gather opcodes having consecutive values, from LDGATHER4 to LDGATHER4_C_PO.
	return (eOpCode >= TVOP_LDGATHER4 && eOpCode <= TVOP_LDGATHER4_C_PO) ? ZEL_TRUE : ZEL_FALSE;
}

// Channel 3 of the LOD source, converted to the coordinates' kind of number.
static ARG ConvertSampleLODValue(ZOR_STATE *psState, CODEBLOCK *psBlock, const INPUT_REGISTER *psLODSrc,
                                 ZEL_BOOL bIntegerCoords)
{
	if (IsFloatRegFormat(psLODSrc->eFormat)) {
		ARG sValue = MoveFloatChannelToNewTemp(psState, psBlock, psLODSrc, 3);
		// Float coordinates take the float level as it is. Integer coordinates need an integer
		// level, so the value is packed to a signed 32-bit integer below.
		if (!bIntegerCoords) {
			return sValue;
		}
		ARG sInt = MakeNewTempArg(psState);
		INST *psPack = EmitInst1Src(psState, psBlock, nullptr, nullptr, IPCK, &sInt, &sValue);
		psPack->u.psPckTo->uParam0 = TV_PCK_FORMAT_S32;
		psPack->u.psPckTo->uParam2 = 0;
		psPack->u.psPckTo->uParam3 = 0;
		return sInt;
	}
	ARG sValue;
	ConvertIntegerSourceToTemp(psState, psBlock, psLODSrc, 3, &sValue);
	if (bIntegerCoords) {
		return sValue;
	}
	ARG sFloat = MakeNewTempArg(psState);
	INST *psUnpack = EmitInst1Src(psState, psBlock, nullptr, nullptr, IUNPCK, &sFloat, &sValue);
	psUnpack->u.psUnpck->eSrcFormat = TV_PCK_FORMAT_U32;
	return sFloat;
}

static ZEL_BOOL IsIntegerResultFormat(ZEL_UINT32 eFormat)
{
	switch (eFormat) {
	case TV_REGFORMAT_I32:
	case TV_REGFORMAT_U32:
	case TV_REGFORMAT_I16:
	case TV_REGFORMAT_U16:
	case TV_REGFORMAT_I8_UN:
	case TV_REGFORMAT_U8_UN:
		return ZEL_TRUE;
	default:
		return ZEL_FALSE;
	}
}

static void SetLODMode(ZOR_STATE *psState, CODEBLOCK *psBlock, const INPUT_INST *psInputInst,
                       SAMPLE_PARAMS *psParams)
{
	// Leaving the level to the hardware needs screen-space derivatives, which exist in pixel
	// shaders. In other stages the same opcodes switch to an explicit level.
	ZEL_BOOL bPixel = psState->psSAOffsets->eShaderType == ZOR_SHADERTYPE_PIXEL ? ZEL_TRUE : ZEL_FALSE;
	ZEL_UINT32 uLODSrc = ZOR_UNDEF;
	switch (psInputInst->eOpCode) {
	case TVOP_LD:
	case TVOP_LDP:
	case TVOP_LDC:
	case TVOP_LDLOD:
		psParams->eLODMode = bPixel ? SMP_LOD_MODE_NONE : SMP_LOD_MODE_REPLACE;
		break;
	case TVOP_LDB:
	case TVOP_LDCB:
		// LDCB keeps its depth reference in source 3, so its bias comes one source later than that
		// of LDB.
		uLODSrc = psInputInst->eOpCode == TVOP_LDB ? 3U : 4U;
		psParams->eLODMode = bPixel ? SMP_LOD_MODE_BIAS : SMP_LOD_MODE_REPLACE;
		break;
	case TVOP_LDL:
		uLODSrc = 3;
		psParams->eLODMode = SMP_LOD_MODE_REPLACE;
		break;
	case TVOP_LDCL:
	case TVOP_LD2DMS:
		// Source 3 is already taken, by the depth reference for LDCL and by the sample index for
		// LD2DMS.
		uLODSrc = 4;
		psParams->eLODMode = SMP_LOD_MODE_REPLACE;
		break;
	case TVOP_LDD:
		psParams->eLODMode = SMP_LOD_MODE_GRADIENTS;
		break;
	default:
		// Gathers and LDCLZ end up here. They name no level, so the code at the end gives them
		// level 0.
		psParams->eLODMode = SMP_LOD_MODE_REPLACE;
		break;
	}
	if (uLODSrc != ZOR_UNDEF) {
		// Needs bIntegerCoords, so the coordinates must have been converted before this function
		// is called.
		ARG sValue = ConvertSampleLODValue(psState, psBlock, &psInputInst->asSrc[uLODSrc], psParams->bIntegerCoords);
		// Outside pixel shaders a bias has no derivatives to act on: level 0 is sampled.
		ZEL_BOOL bUsed = (bPixel || (psInputInst->eOpCode != TVOP_LDB && psInputInst->eOpCode != TVOP_LDCB))
		                     ? ZEL_TRUE
		                     : ZEL_FALSE;
		if (bUsed) {
			psParams->bLODPresent = ZEL_TRUE;
			psParams->sLOD = sValue;
			return;
		}
	}
	// Covers the replace modes that found no usable operand, such as a plain read in a vertex
	// shader. The mode selects ISMPLOD, which has to be given a level, hence the immediate 0.
	if (psParams->eLODMode == SMP_LOD_MODE_REPLACE) {
		psParams->bLODPresent = ZEL_TRUE;
		psParams->sLOD = ImmArg(psState, 0);
	}
}

static void ConvertTexelOffsets(ZOR_STATE *psState, CODEBLOCK *psBlock, const INPUT_INST *psInputInst,
                                SAMPLE_PARAMS *psParams)
{
	// Marks all three first, because the gather path below fills as many entries as the texture
	// has coordinates.
	for (ZEL_UINT32 uCoord = 0; uCoord < 3; uCoord++) {
		psParams->asOffsets[uCoord] = UnusedSrcArg(psState);
	}
	ZEL_INT32 eOpCode = psInputInst->eOpCode;
	if (eOpCode == TVOP_LDGATHER4_PO || eOpCode == TVOP_LDGATHER4_C_PO) {
		// In LDGATHER4_C_PO source 3 is the depth reference, which moves the offsets to source 4.
		const INPUT_REGISTER *psOffsets = &psInputInst->asSrc[eOpCode == TVOP_LDGATHER4_PO ? 3 : 4];
		for (ZEL_UINT32 uCoord = 0; uCoord < psParams->uCoordCount; uCoord++) {
			ConvertInputSourceChannel(psState, psBlock, psOffsets, uCoord, &psParams->asOffsets[uCoord], ZEL_FALSE,
			                          nullptr, ZEL_FALSE);
		}
		psParams->bOffsets = ZEL_TRUE;
		psParams->bPerCoordOffsets = ZEL_TRUE;
		return;
	}
	const INPUT_REGISTER *psOffsetsArg = &psInputInst->asSrc[GetImmOffsetSourceIndex(eOpCode)];
	if (psOffsetsArg->eFormat != TV_REGFORMAT_U32 || psOffsetsArg->eType != TVREG_TYPE_IMMEDIATE) {
		ZOR_USER_ERROR(TV_ERR_INVALID_SRC_REG,
		               "(GetRegisterFormat(psState, psOffsetsArg) == TV_REGFORMAT_U32) && "
		               "(psOffsetsArg->eType == TVREG_TYPE_IMMEDIATE)");
	}
	// The immediate is already in the packed 16-bit layout, so EmitPackedOffsetWord uses it
	// unchanged. A zero word counts as having no offsets and spares the sample an argument.
	psParams->uImmOffsets = psOffsetsArg->uNum & 0xFFFFU;
	psParams->bOffsets = psParams->uImmOffsets != 0 ? ZEL_TRUE : ZEL_FALSE;
}

static void ConvertCoordinates(ZOR_STATE *psState, CODEBLOCK *psBlock, const INPUT_REGISTER *psCoordSrc,
                               SAMPLE_PARAMS *psParams)
{
	ZEL_UINT32 eFormat = psCoordSrc->eFormat;
	if (!IsFloatRegFormat(eFormat) && !IsSampleIntFormat(eFormat)) {
		ZOR_USER_ERROR(TV_ERR_INVALID_SRC_REG, "Texture coordinates of an unsupported format.");
	}
	for (ZEL_UINT32 uCoord = 0; uCoord < psParams->uCoordCount; uCoord++) {
		// Moving the channels into temporaries also gives ProjectCubeGradients plain arguments to
		// copy from.
		psParams->asCoords[uCoord] = MoveChannelByFormat(psState, psBlock, psCoordSrc, uCoord);
	}
	psParams->bF16Coords = (eFormat == TV_REGFORMAT_F16 || eFormat == TV_REGFORMAT_C10) ? ZEL_TRUE : ZEL_FALSE;
	psParams->bIntegerCoords = IsSampleIntFormat(eFormat);
	psParams->bCoordModBit5 = (psCoordSrc->byMod & 0x20U) ? ZEL_TRUE : ZEL_FALSE;
}

static void ConvertGradients(ZOR_STATE *psState, CODEBLOCK *psBlock, const INPUT_INST *psInputInst,
                             SAMPLE_PARAMS *psParams)
{
	// Both gradient sources are checked before the first move, since the move used below handles
	// float channels.
	for (ZEL_UINT32 uSrc = 3; uSrc <= 4; uSrc++) {
		if (!IsFloatRegFormat(psInputInst->asSrc[uSrc].eFormat)) {
			ZOR_USER_ERROR(TV_ERR_INVALID_SRC_REG,
			               "eFormat == TV_REGFORMAT_F32 || eFormat == TV_REGFORMAT_F16 || eFormat == TV_REGFORMAT_C10");
		}
	}
	// Sources 3 and 4 hold one derivative direction each, while the result groups by coordinate.
	// With two coordinates the order is s from source 3, s from source 4, t from source 3, t from
	// source 4.
	for (ZEL_UINT32 uCoord = 0; uCoord < psParams->uCoordCount; uCoord++) {
		for (ZEL_UINT32 uD = 0; uD < 2; uD++) {
			psParams->asGradients[2 * uCoord + uD] =
			    MoveFloatChannelToNewTemp(psState, psBlock, &psInputInst->asSrc[3 + uD], uCoord);
		}
	}
	psParams->uGradientCount = 2 * psParams->uCoordCount;
}

static void ConvertCacheHints(ZOR_STATE *psState, const INPUT_INST *psInputInst, SAMPLE_PARAMS *psParams)
{
	ZEL_UINT32 uFlags = psInputInst->uMemoryFlags;
	psParams->abCachePersistence[0] = (uFlags & SMP_MEMFLAG_PERSIST_1) ? ZEL_TRUE : ZEL_FALSE;
	psParams->abCachePersistence[1] = (uFlags & SMP_MEMFLAG_PERSIST_2) ? ZEL_TRUE : ZEL_FALSE;
	psParams->abCachePersistence[2] = (uFlags & SMP_MEMFLAG_PERSIST_3) ? ZEL_TRUE : ZEL_FALSE;
	// Entry n belongs to flag bit 14 + n. The loop stops at the lowest bit that is set: flags
	// 0x30000 have bits 16 and 17, so entry 2 wins and the mode is 2. With none of the six bits
	// set the mode stays 0.
	static const ZEL_UINT32 auModes[] = {1, 1, 2, 3, 4, 4};
	psParams->eCacheMode = 0;
	for (ZEL_UINT32 uBit = 0; uBit < 6; uBit++) {
		if (uFlags & (0x4000U << uBit)) {
			psParams->eCacheMode = auModes[uBit];
			break;
		}
	}
	psParams->bFilterEmulation = (uFlags & SMP_MEMFLAG_FILTER_EMULATION) ? ZEL_TRUE : ZEL_FALSE;
	psParams->bMemFlag20 = (uFlags & SMP_MEMFLAG_COPIED_FLAG) ? ZEL_TRUE : ZEL_FALSE;
	GetC11MemoryOrder(psState, psInputInst, &psParams->eC11Level, &psParams->eC11Scope);
}

CODEBLOCK *ConvertSampleInstruction(ZOR_STATE *psState, INPUT_CONV *psInputConv, CODEBLOCK *psBlock,
                                    const INPUT_INST *psInputInst, ZEL_UINT32 *puFirstResultTemp)
{
	ZEL_INT32 eOpCode = psInputInst->eOpCode;
	ZOR_ASSERT(eOpCode >= TVOP_LD && eOpCode <= TVOP_LD2DMS);
	ZEL_UINT32 uSrcCount = g_asInputInstDesc[eOpCode].uNumSrcArgs;
	SAMPLE_PARAMS sParams;
	// The later steps set just the fields their opcode needs. The emitter tests the remaining
	// flags and counts, so they have to start as false or zero.
	std::memset(&sParams, 0, sizeof(sParams));

	// 1. Dimensionality, state operands, static texture.
	ZEL_BOOL bArray;
	DecodeImageDimensionality(psState, psInputInst, &sParams.eDimensionality, &bArray, nullptr);
	sParams.uCoordCount = GetDimensionalityCoordCount(sParams.eDimensionality);
	ConvertSampleStateSources(psState, psBlock, &psInputInst->asSrc[2], &psInputInst->asSrc[1], &sParams.sTextureState,
	                          &sParams.sSamplerState);
	const INPUT_REGISTER *psLast = &psInputInst->asSrc[uSrcCount - 1];
	// A number is known at compile time when the last source is an immediate; otherwise the field
	// stays ZOR_UNDEF and the range check is skipped.
	sParams.uTextureNum = psLast->eType == TVREG_TYPE_IMMEDIATE ? psLast->uNum : ZOR_UNDEF;
	if (sParams.uTextureNum != ZOR_UNDEF && sParams.uTextureNum >= TV_MAX_SAMPLERS) {
		ZOR_USER_ERROR(TV_ERR_INVALID_SRC_REG, "Texture number out of range.");
	}

	// 2. Comparison and projection.
	ZEL_BOOL bForcedCompare = (eOpCode != TVOP_LDLOD && !IsCompareOpcode(eOpCode) &&
	                           (psInputInst->uMemoryFlags & SMP_MEMFLAG_FORCE_COMPARE) != 0)
	                              ? ZEL_TRUE
	                              : ZEL_FALSE;
	// Both kinds of comparison look the same to the emitter. They differ in where the reference is
	// read, so bForcedCompare is kept for step 9.
	sParams.bDepthCompare = (IsCompareOpcode(eOpCode) || bForcedCompare) ? ZEL_TRUE : ZEL_FALSE;
	ZEL_BOOL bProject = eOpCode == TVOP_LDP ? ZEL_TRUE : ZEL_FALSE;

	// 3. Result kind.
	ZEL_UINT32 eDestFormat = psInputInst->sDest.eFormat;
	sParams.bFloatResult = IsIntegerResultFormat(eDestFormat) ? ZEL_FALSE : ZEL_TRUE;
	sParams.bF16Result = (eDestFormat == TV_REGFORMAT_F16 || eDestFormat == TV_REGFORMAT_C10) ? ZEL_TRUE : ZEL_FALSE;

	// 4. Cache hints.
	ConvertCacheHints(psState, psInputInst, &sParams);

	// 5. Result registers.
	ZEL_UINT32 uResultCount = eOpCode == TVOP_LDLOD ? 2 * DVQ_ZORINST_SMP_SAMPLEINFO_RESULT_COUNT : 4U;
	// The registers are consecutive, so the caller can find all results from the first number
	// alone. LDLOD returns two sets of sample information, the other opcodes four channels.
	ZEL_UINT32 uFirstResult = GetNextTempRegisters(psState, uResultCount);
	*puFirstResultTemp = uFirstResult;

	// 6. Coordinates.
	const INPUT_REGISTER *psCoordSrc = &psInputInst->asSrc[0];
	// Has to precede the cube projection, which reads asCoords, and the LOD conversion, which
	// depends on bIntegerCoords.
	ConvertCoordinates(psState, psBlock, psCoordSrc, &sParams);

	// 7. Projection divisor.
	if (bProject) {
		ZEL_UINT32 eFormat = psCoordSrc->eFormat;
		if (!IsFloatRegFormat(eFormat) && eFormat != TV_REGFORMAT_U32) {
			ZOR_USER_ERROR(TV_ERR_INVALID_SRC_REG,
			               "eCoordFormat == TV_REGFORMAT_F32 || eCoordFormat == TV_REGFORMAT_F16 || "
			               "eCoordFormat == TV_REGFORMAT_C10 || eCoordFormat == TV_REGFORMAT_U32");
		}
		ARG sDivisor;
		SRC_MOD sMod;
		// The divisor is the fourth channel of the coordinate source. Its modifier is returned
		// apart in sMod; if the move applies one, the new temporary replaces the unmodified
		// channel.
		ConvertInputSourceChannel(psState, psBlock, psCoordSrc, 3, &sDivisor, ZEL_TRUE, &sMod, ZEL_FALSE);
		ARG sModified;
		if (EmitModifiedFloatMove(psState, psBlock, &sModified, &sDivisor, &sMod, ZEL_FALSE)) {
			sDivisor = sModified;
		}
		sParams.bExtraComponent = ZEL_TRUE;
		sParams.sExtraComponent = sDivisor;
	}

	// 8. Array index.
	if (bArray) {
		ConvertTextureArrayIndex(psState, psBlock, psCoordSrc, sParams.eDimensionality, sParams.uCoordCount,
		                         &sParams.sArrayIndex);
		sParams.bArrayIndex = ZEL_TRUE;
	}

	// 9. Depth reference.
	if (IsCompareOpcode(eOpCode)) {
		sParams.sDepthReference = MoveFloatChannelToNewTemp(psState, psBlock, &psInputInst->asSrc[3], 3);
	} else if (bForcedCompare) {
		// The reference follows the coordinates and the array index, if there is one. With two
		// coordinates it is channel 2, and channel 3 for an array of such images.
		ZEL_UINT32 uPCFReferenceChan = sParams.uCoordCount + (bArray ? 1U : 0U);
		if (uPCFReferenceChan >= VECTOR_LENGTH) {
			ZOR_USER_ERROR(TV_ERR_INVALID_SRC_REG, "uPCFReferenceChan < VECTOR_LENGTH");
		}
		sParams.sDepthReference = MoveFloatChannelToNewTemp(psState, psBlock, psCoordSrc, uPCFReferenceChan);
	}

	// 10. Gradients, projected onto the cube face for cube textures.
	if (eOpCode == TVOP_LDD) {
		ConvertGradients(psState, psBlock, psInputInst, &sParams);
		if (sParams.eDimensionality == TALVERN_DIMENSIONALITY_TYPE_CUBE) {
			// The calls after this must append to the block returned here. Code put in the old
			// block would run before the projected gradients exist.
			psBlock = ProjectCubeGradients(psState, psInputConv, psBlock, &sParams);
		}
	}

	// 11. Sample index, at bit 16 of the packed offset word.
	if (eOpCode == TVOP_LD2DMS) {
		ARG sIndex;
		ConvertInputSourceChannel(psState, psBlock, &psInputInst->asSrc[3], 0, &sIndex, ZEL_FALSE, nullptr, ZEL_FALSE);
		// The index is shifted above the 16 bits of texel offsets so that the two can later be
		// combined with a plain OR. Sample 3 becomes 0x30000.
		ARG sMoved = MakeNewTempArg(psState);
		EmitInst1Src(psState, psBlock, nullptr, nullptr, IMOV, &sMoved, &sIndex);
		ARG sShifted = MakeNewTempArg(psState);
		ARG sSixteen = ImmArg(psState, 16);
		EmitInst2Src(psState, psBlock, nullptr, nullptr, ISHL, &sShifted, &sMoved, &sSixteen);
		sParams.bSampleIndex = ZEL_TRUE;
		sParams.sSampleIndex = sShifted;
	}

	// 12. LOD mode and value.
	SetLODMode(psState, psBlock, psInputInst, &sParams);

	// 13. Texel offsets.
	ConvertTexelOffsets(psState, psBlock, psInputInst, &sParams);

	// 14. A projected comparison compares with the projected reference.
	if (sParams.bExtraComponent && sParams.bDepthCompare) {
		// The divisor travels with the sample as an argument for the coordinates, while the
		// reference is divided here. A reference of 0.5 with a divisor of 2 becomes 0.25. This has
		// to follow steps 7 and 9, which supply both values.
		ARG sRcp = MakeNewTempArg(psState);
		EmitInst1Src(psState, psBlock, nullptr, nullptr, IFRCP, &sRcp, &sParams.sExtraComponent);
		ARG sRef = MakeNewTempArg(psState);
		EmitInst2Src(psState, psBlock, nullptr, nullptr, IFMUL, &sRef, &sParams.sDepthReference, &sRcp);
		sParams.sDepthReference = sRef;
	}

	// The sample is appended to this block later, so a barrier inserted now ends up ahead of it.
	if (psInputInst->uMemoryFlags & SMP_MEMFLAG_PERSIST_3) {
		InsertMemBarrierBefore(psState, psBlock, SMP_BUFFER_TYPE_IMAGE, nullptr);
	}

	// 15. Emission by kind of result.
	if (eOpCode == TVOP_LDLOD) {
		ARG asDest[2 * DVQ_ZORINST_SMP_SAMPLEINFO_RESULT_COUNT];
		for (ZEL_UINT32 uRes = 0; uRes < uResultCount; uRes++) {
			asDest[uRes] = TempArg(psState, uFirstResult + uRes);
		}
		EmitSampleByLODMode(psState, psBlock, uResultCount, asDest, 4, SMP_RETURNDATA_SAMPLEINFO, &sParams);
		ARG sScale = ImmArg(psState, FLOAT_255);
		ARG sBias = ImmArg(psState, FLOAT_MINUS_128);
		ARG sFraction = ImmArg(psState, FLOAT_255_OVER_256);
		// Rescales each result in place. An input of n/255 becomes n for kind 3, n - 128 for kind
		// 4 and n/256 for the others; for n = 64 that is 64, -64 and 0.25. The modulo applies the
		// same rule to both sets.
		for (ZEL_UINT32 uRes = 0; uRes < uResultCount; uRes++) {
			ZEL_UINT32 uKind = uRes % DVQ_ZORINST_SMP_SAMPLEINFO_RESULT_COUNT;
			if (uKind == 3) {
				EmitInst2Src(psState, psBlock, nullptr, nullptr, IFMUL, &asDest[uRes], &asDest[uRes], &sScale);
			} else if (uKind == 4) {
				EmitInst3Src(psState, psBlock, nullptr, nullptr, IFMAD, &asDest[uRes], &asDest[uRes], &sScale,
				             &sBias);
			} else {
				EmitInst2Src(psState, psBlock, nullptr, nullptr, IFMUL, &asDest[uRes], &asDest[uRes], &sFraction);
			}
		}
	} else if (IsGatherOpcode(eOpCode)) {
		ZEL_UINT32 uChannelSelectSource =
		    (eOpCode == TVOP_LDGATHER4 || eOpCode == TVOP_LDGATHER4_PO) ? 5U : 6U;
		ZOR_ASSERT(uChannelSelectSource < uSrcCount);
		const INPUT_REGISTER *psSelect = &psInputInst->asSrc[uChannelSelectSource];
		if (psSelect->eType != TVREG_TYPE_CHANNEL_SELECT) {
			ZOR_USER_ERROR(TV_ERR_INVALID_SRC_REG, "In bindless mode the last gather4 source must be a channel select.");
		}
		// This bound is also what keeps the register count below within the 16 entries of asDest.
		if (psSelect->uNum > 3) {
			ZOR_USER_ERROR(TV_ERR_INVALID_SRC_REG, "Invalid channel number.");
		}
		ZEL_UINT32 uChan = psSelect->uNum;
		// A sample returns leading channels, so reaching channel c means fetching c + 1 channels
		// for each of the four texels. Channel 1 needs 8 registers, channel 3 needs 16.
		ZEL_UINT32 uGatherCount = 4 * (uChan + 1);
		ZEL_UINT32 uGatherBase = GetNextTempRegisters(psState, uGatherCount);
		ARG asDest[16];
		for (ZEL_UINT32 uRes = 0; uRes < uGatherCount; uRes++) {
			asDest[uRes] = TempArg(psState, uGatherBase + uRes);
		}
		EmitSampleByLODMode(psState, psBlock, uGatherCount, asDest, uChan + 1, SMP_RETURNDATA_GATHER, &sParams);
		// The texels come back in the order (2, 3, 1, 0) of the result channels.
		static const ZEL_UINT32 auTexel[] = {2, 3, 1, 0};
		for (ZEL_UINT32 uRes = 0; uRes < 4; uRes++) {
			ARG sDest = TempArg(psState, uFirstResult + uRes);
			// Texel t starts at t x (uChan + 1), and the wanted channel is the last one of its
			// group. For channel 1 the four results come from registers 5, 7, 3 and 1 of the
			// gather block.
			ARG sSrc = TempArg(psState, uGatherBase + auTexel[uRes] * (uChan + 1) + uChan);
			EmitInst1Src(psState, psBlock, nullptr, nullptr, IMOV, &sDest, &sSrc);
		}
	} else {
		ARG asDest[4];
		for (ZEL_UINT32 uRes = 0; uRes < 4; uRes++) {
			asDest[uRes] = TempArg(psState, uFirstResult + uRes);
		}
		EmitSampleByLODMode(psState, psBlock, 4, asDest, 4, SMP_RETURNDATA_NORMAL, &sParams);
	}
	return psBlock;
}

/*
 * The sample instruction.
 */

// The packed word of texel offsets (bits 0-15) and sample index (from bit 16).
static ARG EmitPackedOffsetWord(ZOR_STATE *psState, CODEBLOCK *psBlock, const SAMPLE_PARAMS *psParams)
{
	ARG sOffsets;
	// The word is also needed for a sample index alone, in which case the offset part is zero.
	if (!psParams->bOffsets) {
		sOffsets = ImmArg(psState, 0);
	} else if (!psParams->bPerCoordOffsets) {
		sOffsets = ImmArg(psState, psParams->uImmOffsets);
	} else {
		// Fields of 6, 6 and 4 bits fill bits 0 to 15 exactly, leaving bit 16 upward to the sample
		// index. Masking keeps a negative offset inside its field: (-1, 2) gives 63 | (2 << 6) =
		// 191.
		static const ZEL_UINT32 auWidth[] = {6, 6, 4};
		static const ZEL_UINT32 auShift[] = {0, 6, 12};
		for (ZEL_UINT32 uCoord = 0; uCoord < psParams->uCoordCount; uCoord++) {
			ARG sMask = ImmArg(psState, (1U << auWidth[uCoord]) - 1U);
			ARG sTerm = MakeNewTempArg(psState);
			EmitInst2Src(psState, psBlock, nullptr, nullptr, IAND, &sTerm, &psParams->asOffsets[uCoord], &sMask);
			if (uCoord == 0) {
				sOffsets = sTerm;
				continue;
			}
			ARG sShift = ImmArg(psState, auShift[uCoord]);
			ARG sShifted = MakeNewTempArg(psState);
			EmitInst2Src(psState, psBlock, nullptr, nullptr, ISHL, &sShifted, &sTerm, &sShift);
			ARG sCombined = MakeNewTempArg(psState);
			EmitInst2Src(psState, psBlock, nullptr, nullptr, IOR, &sCombined, &sOffsets, &sShifted);
			sOffsets = sCombined;
		}
	}
	// ConvertSampleInstruction has already shifted the index by 16, so it is ORed in as it stands.
	// Offsets 191 with sample 3 give 0x30000 | 191 = 196799.
	ARG sIndex = psParams->bSampleIndex ? psParams->sSampleIndex : ImmArg(psState, 0);
	ARG sWord = MakeNewTempArg(psState);
	EmitInst2Src(psState, psBlock, nullptr, nullptr, IOR, &sWord, &sOffsets, &sIndex);
	return sWord;
}

// uDataSize is both the argument count and the next free slot, so the order of the calls decides
// the argument order.
static void AppendDataArg(ZOR_STATE *psState, INST *psInst, const ARG *psArg)
{
	SMP_PARAMS *psSmp = psInst->u.psSmp;
	ZOR_ASSERT(psSmp->uDataSize < SMP_MAX_DATA_ARGS);
	SetSrcFromArg(psState, psInst, SMP_DATA_ARG_START + psSmp->uDataSize, psArg);
	psSmp->uDataSize++;
}

INST *EmitSampleByLODMode(ZOR_STATE *psState, CODEBLOCK *psBlock, ZEL_UINT32 uDestCount, const ARG *asDest,
                          ZEL_UINT32 uChannelCount, ZEL_UINT32 eReturnData, const SAMPLE_PARAMS *psParams)
{
	// Indexed by eLODMode, so the order of the opcodes must match the values of the SMP_LOD_MODE
	// constants.
	static const IOPCODE aeOpcodes[] = {ISMP, ISMPBIAS, ISMPLOD, ISMPGRAD};
	ZOR_ASSERT_TEXT(psParams->eLODMode < 4, "psParams->eLODMode < ARRAY_SIZE(aeOpcodes)");
	IOPCODE eOpcode = aeOpcodes[psParams->eLODMode];

	INST *psInst = AllocateInst(psState, nullptr);
	SetOpcodeAndDestCount(psState, psInst, eOpcode, uDestCount);
	SMP_PARAMS *psSmp = psInst->u.psSmp;
	psSmp->eImageType = psParams->eDimensionality;
	psSmp->uCoordCount = psParams->uCoordCount;
	// Starts after the coordinates, which are written directly; AppendDataArg continues from here.
	psSmp->uDataSize = psParams->uCoordCount;
	psSmp->eReturnData = eReturnData;
	psSmp->bArrayIndex = psParams->bArrayIndex;
	psSmp->uChannelCount = uChannelCount;
	psSmp->uTextureNum = ZOR_UNDEF;
	SmpSampleIndex(psSmp) = psParams->bSampleIndex;
	SmpFilterEmulation(psSmp) = psParams->bFilterEmulation;
	SmpMemFlag20(psSmp) = psParams->bMemFlag20;
	SmpOffsets(psSmp) = psParams->bOffsets;
	SmpFloatResult(psSmp) = psParams->bFloatResult;
	SmpF16Result(psSmp) = psParams->bF16Result;
	SmpF16Coords(psSmp) = psParams->bF16Coords;
	SmpIntegerCoords(psSmp) = psParams->bIntegerCoords;
	SmpCoordModBit5(psSmp) = psParams->bCoordModBit5;
	// Must use the same condition as the append of the depth reference below, or the flag would
	// announce an argument that is not in the list.
	SmpDepthCompare(psSmp) = (psParams->bDepthCompare && eReturnData != SMP_RETURNDATA_SAMPLEINFO) ? 1U : 0U;
	psSmp->sCacheDetails.eLevel = psParams->eC11Level;
	psSmp->sCacheDetails.eScope = psParams->eC11Scope;
	psSmp->sCacheDetails.eCacheMode = psParams->eCacheMode;
	for (ZEL_UINT32 uDest = 0; uDest < uDestCount; uDest++) {
		SetDestFromArg(psState, psInst, uDest, &asDest[uDest]);
	}

	// Gives each data slot a defined content first. The appends that follow replace the unused
	// markers from slot uCoordCount on.
	for (ZEL_UINT32 uArg = 0; uArg < SMP_MAX_DATA_ARGS; uArg++) {
		if (uArg < psParams->uCoordCount) {
			SetSrcFromArg(psState, psInst, SMP_DATA_ARG_START + uArg, &psParams->asCoords[uArg]);
		} else {
			SetSrcUnused(psState, psInst, SMP_DATA_ARG_START + uArg);
		}
	}
	// The order from here on is divisor, array index, depth reference, gradients, offset word.
	// FoldProjectionIntoSample inserts its divisor directly behind the coordinates and so depends
	// on this layout.
	psSmp->bProjected = psParams->bExtraComponent;
	if (psParams->bExtraComponent) {
		AppendDataArg(psState, psInst, &psParams->sExtraComponent);
	}
	if (psParams->bArrayIndex) {
		AppendDataArg(psState, psInst, &psParams->sArrayIndex);
	}
	if (psParams->bDepthCompare && eReturnData != SMP_RETURNDATA_SAMPLEINFO) {
		AppendDataArg(psState, psInst, &psParams->sDepthReference);
	}
	if (eOpcode == ISMPGRAD) {
		for (ZEL_UINT32 uGrad = 0; uGrad < psParams->uGradientCount; uGrad++) {
			AppendDataArg(psState, psInst, &psParams->asGradients[uGrad]);
		}
		psSmp->uGradientArgCount = psParams->uGradientCount;
	}
	if (psParams->bOffsets || psParams->bSampleIndex) {
		// The instructions that build the word are appended to the block here, while the sample
		// itself is appended further down, so the word is defined before it is used.
		ARG sWord = EmitPackedOffsetWord(psState, psBlock, psParams);
		AppendDataArg(psState, psInst, &sWord);
	}

	SetSrcFromArg(psState, psInst, SMP_TEXTURE_ARG_START, &psParams->sTextureState);
	SetSrc(psState, psInst, SMP_TEXTURE_ARG_START + 1, ZOR_REGTYPE_IMMEDIATE, 0);
	SetSrcFromArg(psState, psInst, SMP_SAMPLER_ARG_START, &psParams->sSamplerState);
	SetSrc(psState, psInst, SMP_SAMPLER_ARG_START + 1, ZOR_REGTYPE_IMMEDIATE, 0);
	// A level or bias is an operand in the bias and replace modes alone. With implicit levels or
	// gradients the slot is marked unused.
	if (psParams->bLODPresent && psParams->eLODMode != SMP_LOD_MODE_NONE &&
	    psParams->eLODMode != SMP_LOD_MODE_GRADIENTS) {
		SetSrcFromArg(psState, psInst, SMP_LOD_ARG_START, &psParams->sLOD);
	} else {
		SetSrcUnused(psState, psInst, SMP_LOD_ARG_START);
	}

	AppendInst(psState, psBlock, psInst);
	psSmp->uTextureNum = psParams->uTextureNum;
	// Read-only images of compute programs never see the program's own writes.
	ZEL_BOOL bReadOnly = ((psState->uCompilerFlags & TV_OPENCL) != 0 &&
	                      (psState->uCompilerFlags & TV_IMAGES_ARE_READ_WRITE) == 0)
	                         ? ZEL_TRUE
	                         : ZEL_FALSE;
	ResetMemDeps(psState, psInst, bReadOnly ? SMP_BUFFER_TYPE_READONLY_IMAGE : SMP_BUFFER_TYPE_IMAGE);
	for (ZEL_UINT32 uLevel = 0; uLevel < 3; uLevel++) {
		if (psParams->abCachePersistence[uLevel]) {
			// Relies on the three persistence priorities having consecutive values, in the order
			// of the flags.
			SetMemCachePersistence(psState, psInst, LDST_CACHE_PERSIST_PRIORITY_1 + uLevel);
		}
	}
	return psInst;
}

/*
 * Services of later passes.
 */

// The source as a plain temporary: a source with a modifier is copied with it
// into a new temporary before the sample.
static void CopySampleSource(ZOR_STATE *psState, INST *psSmpInst, ZEL_UINT32 uToArg, INST *psFrom,
                             ZEL_UINT32 uFromArg)
{
	if (!HasAnySourceModifier(psState, psFrom, uFromArg)) {
		CopySrc(psState, psSmpInst, uToArg, psFrom, uFromArg);
		return;
	}
	ARG sTemp = MakeNewTempArg(psState);
	INST *psMove = AllocateInst(psState, psSmpInst);
	SetOpcodeAndDestCount(psState, psMove, IFMOV, 1);
	SetDestFromArg(psState, psMove, 0, &sTemp);
	CopySrcAndModifier(psState, psMove, 0, psFrom, uFromArg);
	// The copy goes directly in front of the sample, so the new temporary is defined before the
	// sample reads it.
	InsertInstBefore(psState, psSmpInst->psBlock, psMove, psSmpInst);
	SetSrcFromArg(psState, psSmpInst, uToArg, &sTemp);
}

// The unpredicated instruction of the opcode that defines the source, when it reads only SSA data.
static INST *GetPlainDefInst(ZOR_STATE *psState, const ARG *psArg, IOPCODE eOpcode)
{
	if (psArg->uType != ZOR_REGTYPE_TEMP) {
		return nullptr;
	}
	INST *psDef = UseDefGetDefInst(psState, ZOR_REGTYPE_TEMP, psArg->uNumber, nullptr);
	// The caller will read the operands of this definition at the sample, which comes later. That
	// gives the same value only if the definition runs unconditionally and its operands cannot
	// change in between, hence the predicate and SSA tests.
	if (psDef == nullptr || psDef->eOpcode != eOpcode || !NoPredicate(psState, psDef) ||
	    IsInstReferencingNonSSAData(psState, psDef)) {
		return nullptr;
	}
	return psDef;
}

// Recognizes a projection written out by hand: coordinates s x r and t x r with r = 1 / w become
// the arguments s, t, w with bProjected set. All checks come before the first change, so a
// mismatch leaves the sample as it was. The multiplies and the reciprocal are not removed here, as
// other code may read them.
void FoldProjectionIntoSample(ZOR_STATE *psState, INST *psInst, void *)
{
	SMP_PARAMS *psSmp = psInst->u.psSmp;
	// The argument list holds a single divisor, so a sample that already has one is left alone.
	if (psSmp->bProjected) {
		return;
	}
	ZEL_UINT32 uCoordCount = psSmp->uCoordCount;
	INST *apsMul[3];
	for (ZEL_UINT32 uCoord = 0; uCoord < uCoordCount; uCoord++) {
		apsMul[uCoord] = GetPlainDefInst(psState, &psInst->asArg[SMP_DATA_ARG_START + uCoord], IFMUL);
		if (apsMul[uCoord] == nullptr) {
			return;
		}
	}
	// The operand of each IFMUL that is the common reciprocal, and the IFRCP making it.
	ZEL_UINT32 auRcpOperand[3];
	INST *psRcp = nullptr;
	// Either operand of the first multiply may be the reciprocal, so both are tried against the
	// other multiplies. The loop stops at the first success, which leaves auRcpOperand describing
	// that match.
	for (ZEL_UINT32 uOp = 0; uOp < 2 && psRcp == nullptr; uOp++) {
		const ARG *psCommon = &apsMul[0]->asArg[uOp];
		if (psCommon->uType != ZOR_REGTYPE_TEMP || HasAnySourceModifier(psState, apsMul[0], uOp)) {
			continue;
		}
		auRcpOperand[0] = uOp;
		ZEL_BOOL bAll = ZEL_TRUE;
		for (ZEL_UINT32 uCoord = 1; uCoord < uCoordCount && bAll; uCoord++) {
			ZEL_BOOL bFound = ZEL_FALSE;
			for (ZEL_UINT32 uOther = 0; uOther < 2 && !bFound; uOther++) {
				// The shared factor may stand on either side in each multiply. A modifier on it
				// disqualifies the match, since a negated reciprocal would not equal the one in
				// the other multiplies.
				if (EqualArgs(&apsMul[uCoord]->asArg[uOther], psCommon) &&
				    !HasAnySourceModifier(psState, apsMul[uCoord], uOther)) {
					auRcpOperand[uCoord] = uOther;
					bFound = ZEL_TRUE;
				}
			}
			bAll = bFound;
		}
		// With one coordinate there is nothing to compare, and the operand qualifies if an IFRCP
		// defines it.
		if (bAll) {
			psRcp = GetPlainDefInst(psState, psCommon, IFRCP);
		}
	}
	if (psRcp == nullptr) {
		return;
	}
	// Works from the top down so that no argument is overwritten before it has been moved. With
	// two coordinates and four data arguments, slot 3 moves to 4 and slot 2 to 3, which frees slot
	// 2 for the divisor.
	for (ZEL_UINT32 uArg = psSmp->uDataSize; uArg > uCoordCount; uArg--) {
		MoveSrc(psState, psInst, SMP_DATA_ARG_START + uArg, psInst, SMP_DATA_ARG_START + uArg - 1);
	}
	CopySampleSource(psState, psInst, SMP_DATA_ARG_START + uCoordCount, psRcp, 0);
	for (ZEL_UINT32 uCoord = 0; uCoord < uCoordCount; uCoord++) {
		// 1 - operand selects the other factor of the multiply, which is the coordinate before the
		// division.
		CopySampleSource(psState, psInst, SMP_DATA_ARG_START + uCoord, apsMul[uCoord], 1 - auRcpOperand[uCoord]);
	}
	psSmp->uDataSize++;
	psSmp->bProjected = ZEL_TRUE;
}

// The byte mask of a result register that later code reads (0 when none).
static ZEL_UINT32 GetDestUsedMask(ZOR_STATE *psState, const INST *psInst, ZEL_UINT32 uDest)
{
	const ARG *psDest = &psInst->asDest[uDest];
	// A result that is not written to a temporary counts as unused.
	if (psDest->uType != ZOR_REGTYPE_TEMP) {
		return 0;
	}
	return GetArgRegUsedChanMask(psState, psDest);
}

// The result registers of one group of channels: the count of leading
// channels up to the last one in use.
static ZEL_UINT32 GetSampleResultsUsed(ZOR_STATE *psState, const INST *psInst, ZEL_UINT32 uFirstDest,
                                       ZEL_UINT32 uChannelCount, ZEL_BOOL bPacked)
{
	ZEL_UINT32 uUsed = 0;
	for (ZEL_UINT32 uChan = 0; uChan < uChannelCount; uChan++) {
		// With packed results two channels share a register: channels 0 and 1 are in the first, 2
		// and 3 in the second.
		ZEL_UINT32 uMask = GetDestUsedMask(psState, psInst, uFirstDest + (bPacked ? uChan / 2 : uChan));
		// A packed register's high half is the bytes 2-3.
		if (uMask == 0 || (bPacked && (uChan % 2) == 1 && (uMask & 0xCU) == 0)) {
			continue;
		}
		// The count runs to the last channel in use, so gaps are kept: if channel 2 alone is read,
		// the result is 3.
		uUsed = uChan + 1;
	}
	return uUsed;
}

// Shrinks the channel count of a sample to what is read, or removes the sample if nothing is. The
// results lie level by level: the groups of channels, then the extra registers, if there are any.
// One channel count applies to all groups, so the group that needs the most decides. After a
// removal psInst must not be used.
void UnpackSampleResults(ZOR_STATE *psState, INST *psInst, void *)
{
	SMP_PARAMS *psSmp = psInst->u.psSmp;
	ZEL_UINT32 uChannelCount = psSmp->uChannelCount;
	ZEL_UINT32 uLevels = 1;
	ZEL_UINT32 uGroups = 1;
	ZEL_UINT32 uExtra = 0;
	switch (psSmp->eReturnData) {
	case SMP_RETURNDATA_SAMPLEINFO:
		return;
	case SMP_RETURNDATA_NORMAL:
		break;
	case SMP_RETURNDATA_RAWSAMPLES:
	case SMP_RETURNDATA_GATHER:
		ZOR_ASSERT((psInst->uDestCount % psInst->u.psSmp->uChannelCount) == 0);
		uGroups = psInst->uDestCount / uChannelCount;
		break;
	case SMP_RETURNDATA_BOTH:
		// Without a filter mode the results are one group of channels, as for a normal read.
		if (psSmp->eFilterMode == 0) {
			break;
		}
		ZOR_ASSERT_TEXT(psSmp->eFilterMode == HARDWARE_FILTER_MODE_BILINEAR ||
		                    psSmp->eFilterMode == HARDWARE_FILTER_MODE_TRILINEAR,
		                "eFilterMode == HARDWARE_FILTER_MODE_TRILINEAR");
		// The filter mode serves directly as the number of levels, each with its own groups and
		// extra registers.
		uLevels = psSmp->eFilterMode;
		if (psSmp->eImageType == TALVERN_DIMENSIONALITY_TYPE_3D) {
			// Filtering blends 2 x 2 x 2 texels in a volume and 2 x 2 otherwise, with one group of
			// channels per texel.
			uGroups = 8;
		} else {
			ZOR_ASSERT_TEXT(psSmp->eImageType <= TALVERN_DIMENSIONALITY_TYPE_CUBE,
			                "eImageType == TALVERN_DIMENSIONALITY_TYPE_3D");
			uGroups = 4;
		}
		// Each level ends with one extra register per group. Four unpacked channels on a 2D image
		// make 4 x 4 + 4 = 20 registers per level.
		uExtra = uGroups;
		break;
	default:
		ZOR_ASSERT(psInst->u.psSmp->eReturnData == SMP_RETURNDATA_BOTH);
	}
	ZEL_BOOL bPacked = SmpPackedResults(psSmp) ? ZEL_TRUE : ZEL_FALSE;
	// Rounds up because an odd channel count leaves the last packed register half filled: three
	// channels take two registers.
	ZEL_UINT32 uGroupRegs = bPacked ? (uChannelCount + 1) / 2 : uChannelCount;

	// The largest count of used leading channels over all groups, and whether
	// any extra result is in use.
	ZEL_UINT32 uMaxUsed = 0;
	ZEL_BOOL bExtraUsed = ZEL_FALSE;
	ZEL_UINT32 uInResultOffset = 0;
	for (ZEL_UINT32 uLevel = 0; uLevel < uLevels; uLevel++) {
		for (ZEL_UINT32 uGroup = 0; uGroup < uGroups; uGroup++) {
			ZEL_UINT32 uUsed = GetSampleResultsUsed(psState, psInst, uInResultOffset, uChannelCount, bPacked);
			uMaxUsed = uUsed > uMaxUsed ? uUsed : uMaxUsed;
			uInResultOffset += uGroupRegs;
		}
		for (ZEL_UINT32 uRes = 0; uRes < uExtra; uRes++) {
			ZOR_ASSERT(uInResultOffset < psInst->uDestCount);
			// Extra registers are not channels, so they do not raise uMaxUsed, but a single one in
			// use keeps the sample alive.
			if (GetDestUsedMask(psState, psInst, uInResultOffset) != 0) {
				bExtraUsed = ZEL_TRUE;
			}
			uInResultOffset++;
		}
	}
	ZOR_ASSERT(uInResultOffset == psInst->uDestCount);

	if (uMaxUsed == 0 && !bExtraUsed) {
		DwarfFreeInstDbgData(psState, psInst);
		RemoveAndFreeInst(psState, psInst);
		return;
	}
	if (uMaxUsed == 0) {
		// Just the extra registers are read. One channel is kept so that the channel count does
		// not drop to zero.
		uMaxUsed = 1;
	}
	if (uMaxUsed >= uChannelCount) {
		return;
	}
	// May equal uGroupRegs when results are packed: going from four channels to three still takes
	// two registers, and then the channel count alone changes.
	ZEL_UINT32 uKeepRegs = bPacked ? (uMaxUsed + 1) / 2 : uMaxUsed;
	ZEL_UINT32 uResultOffset = 0;
	uInResultOffset = 0;
	for (ZEL_UINT32 uLevel = 0; uLevel < uLevels; uLevel++) {
		for (ZEL_UINT32 uGroup = 0; uGroup < uGroups; uGroup++) {
			// The debug data of dropped results is released before later groups are moved into
			// their slots.
			for (ZEL_UINT32 uReg = uKeepRegs; uReg < uGroupRegs; uReg++) {
				DwarfFreeDestDbgData(psState, psInst, uInResultOffset + uReg);
			}
			for (ZEL_UINT32 uReg = 0; uReg < uKeepRegs; uReg++) {
				// Kept results slide down over the dropped ones. The write position is never ahead
				// of the read position, so no unread result is lost. Four groups of four channels
				// with two in use keep 0, 1, 4, 5, 8, 9, 12 and 13, which become 0 to 7.
				if (uResultOffset != uInResultOffset + uReg) {
					TransferDest(psState, psInst, uResultOffset, psInst, uInResultOffset + uReg);
				}
				uResultOffset++;
			}
			uInResultOffset += uGroupRegs;
		}
		for (ZEL_UINT32 uRes = 0; uRes < uExtra; uRes++) {
			if (uResultOffset != uInResultOffset) {
				TransferDest(psState, psInst, uResultOffset, psInst, uInResultOffset);
			}
			uResultOffset++;
			uInResultOffset++;
		}
	}
	ZOR_ASSERT(uInResultOffset == psInst->uDestCount);
	psSmp->uChannelCount = uMaxUsed;
	// The count is cut last, because the transfers above still read results beyond the new end.
	SetDestCount(psState, psInst, uResultOffset);
}

ZEL_BOOL SampleNeedsFilterEmulation(ZOR_STATE *psState, const INST *psSmpInst)
{
	ZOR_ASSERT(g_psInstDesc[psSmpInst->eOpcode].eType == ZOR_INST_TYPE_SMP);
	SMP_PARAMS *psSmp = psSmpInst->u.psSmp;
	// Requires the request flag, a float result and the normal return kind together. Gathers and
	// sample information reads are thus ruled out even when the flag is set.
	return (SmpFilterEmulation(psSmp) && SmpFloatResult(psSmp) && psSmp->eReturnData == SMP_RETURNDATA_NORMAL)
	           ? ZEL_TRUE
	           : ZEL_FALSE;
}
