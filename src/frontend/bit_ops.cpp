/*
 * Converts input bit operations, 64-bit shifts, rotates and top-bit scans, and shader accesses to
 * vertices and control points into intermediate instructions in the conversion's current block.
 * Converters read their sources one channel at a time and write just the channels that the
 * destination mask selects. Where a write could spoil a source still to be read, results wait in
 * temporaries and are moved afterwards. The control point paths check operands here and leave
 * addressing to the tessellation helpers. The geometry paths compute a vertex base, then read
 * through one local-memory array that is created on first use and kept in the shader state.
 */
#include "frontend/bit_ops.h"

#include "frontend/dest_operand.h"
#include "ir/int64_sequences.h"
#include "frontend/operand_helpers.h"
#include "frontend/source_operand.h"
#include "frontend/shader_io_helpers.h"
#include "frontend/tessellation.h"
#include "ir/shader_state.h"
#include "ir/vec_array.h"
#include "ir/emit.h"
#include "ir/operand.h"

// An opcode that converts directly needs a case here and another in GetBitOpOpcode, whose default
// branch is unreachable.
ZEL_BOOL IsInputBitOp(ZEL_INT32 eOpCode)
{
	switch (eOpCode) {
	case TVOP_AND:
	case TVOP_SHL:
	case TVOP_ASR:
	case TVOP_NOT:
	case TVOP_OR:
	case TVOP_SHR:
	case TVOP_XOR:
	case TVOP_ROL:
	case TVOP_LASTSETBIT:
	case TVOP_FIRSTSETBIT:
	case TVOP_LASTSETBIT_S:
	case TVOP_LASTSETBIT_D3D:
	case TVOP_LASTSETBIT_S_D3D:
	case TVOP_COUNTBITS:
	case TVOP_BITREV:
	case TVOP_BFI:
	case TVOP_UBFE:
	case TVOP_IBFE:
	case TVOP_UBFE_GLSL:
	case TVOP_IBFE_GLSL:
		return ZEL_TRUE;
	default:
		return ZEL_FALSE;
	}
}

// Signed and unsigned formats count alike, because the callers need only the width; whether a
// shift copies the sign bit is decided by the opcode.
static ZEL_BOOL Is16BitFormat(ZEL_UINT32 eFormat)
{
	return (eFormat == TV_REGFORMAT_I16 || eFormat == TV_REGFORMAT_U16) ? ZEL_TRUE : ZEL_FALSE;
}

static ZEL_BOOL Is8BitFormat(ZEL_UINT32 eFormat)
{
	return (eFormat == TV_REGFORMAT_I8_UN || eFormat == TV_REGFORMAT_U8_UN) ? ZEL_TRUE : ZEL_FALSE;
}

// The width comes from source 0 alone and matters only to the arithmetic shift and the rotate,
// whose results depend on where the top bit lies. Rotating 0x8001 left by 1 gives 0x0003 in 16
// bits, but 0x10002 in 32 bits. The other operations use one opcode for every format, and the GLSL
// forms of the bit-field extracts share the opcode of the plain forms.
static IOPCODE GetBitOpOpcode(ZOR_STATE *psState, const INPUT_INST *psInputInst)
{
	ZEL_UINT32 eFormat = psInputInst->asSrc[0].eFormat;
	switch (psInputInst->eOpCode) {
	case TVOP_AND:
		return IAND;
	case TVOP_OR:
		return IOR;
	case TVOP_XOR:
		return IXOR;
	case TVOP_NOT:
		return INOT;
	case TVOP_SHL:
		return ISHL;
	case TVOP_SHR:
		return ISHR;
	case TVOP_ASR:
		return Is16BitFormat(eFormat) ? IASR16 : Is8BitFormat(eFormat) ? IASR8 : IASR;
	case TVOP_ROL:
		return Is16BitFormat(eFormat) ? IROL16 : Is8BitFormat(eFormat) ? IROL8 : IROL;
	case TVOP_LASTSETBIT:
		return ILASTSETBIT;
	case TVOP_LASTSETBIT_S:
		return ILASTSETBIT_S;
	case TVOP_LASTSETBIT_D3D:
		return ILASTSETBIT_D3D;
	case TVOP_COUNTBITS:
		return ICOUNTBITS;
	case TVOP_BITREV:
		return IREV;
	case TVOP_BFI:
		return IBFI;
	case TVOP_UBFE:
	case TVOP_UBFE_GLSL:
		return IUBFE;
	case TVOP_IBFE:
	case TVOP_IBFE_GLSL:
		return IIBFE;
	default:
		// The other bit operations are expanded before conversion.
		ZOR_UNREACHABLE();
	}
}

// Emits one scalar instruction for each channel in the destination mask, with each source read at
// that same channel through its swizzle. Source and destination modifiers are refused as user
// errors before anything is emitted. An empty mask emits nothing.
void ConvertBitOp(ZOR_STATE *psState, INPUT_CONV *psInputConv, const INPUT_INST *psInputInst)
{
	if (psInputInst->sDest.byMod != 0) {
		ZOR_USER_ERROR(TV_ERR_INVALID_DST_MOD, "psInputInst->sDest.byMod == 0");
	}
	ZEL_UINT32 uSrcCount = GetInputInstDesc(psState, psInputInst->eOpCode)->uNumSrcArgs;
	for (ZEL_UINT32 uSrc = 0; uSrc < uSrcCount; uSrc++) {
		if (psInputInst->asSrc[uSrc].byMod != 0) {
			ZOR_USER_ERROR(TV_ERR_INVALID_SRC_MOD, "psInputInst->asSrc[uSrc].byMod == 0");
		}
	}
	IOPCODE eOpcode = GetBitOpOpcode(psState, psInputInst);
	// Channels are written one after another, so a destination that is also a source could be
	// changed too early. With r0.xy computed from r0.yx, writing x first would make the y channel
	// read the new x. On overlap all the results go to temporaries and are moved once every source
	// has been read.
	ZEL_BOOL bOverlap = DestOverlapsSource(psInputInst);
	CODEBLOCK *psBlock = psInputConv->psBlock;
	ZEL_UINT32 uMask = psInputInst->sDest.u.byMask;
	ARG asTemp[4];
	for (ZEL_UINT32 uChan = 0; uChan < 4; uChan++) {
		if (((uMask >> uChan) & 1U) == 0) {
			continue;
		}
		// The instruction is appended only after its operands are converted, so whatever the
		// source conversion adds to the block comes ahead of it.
		INST *psInst = AllocateInst(psState, nullptr);
		SetOpcodeAndDestCount(psState, psInst, eOpcode, 1);
		ZOR_ASSERT(uSrcCount <= GetArgumentCount(psInst));
		for (ZEL_UINT32 uSrc = 0; uSrc < uSrcCount; uSrc++) {
			ARG sArg;
			ConvertInputSourceChannel(psState, psBlock, &psInputInst->asSrc[uSrc], uChan, &sArg, ZEL_FALSE, nullptr,
			                          ZEL_FALSE);
			SetSrcFromArg(psState, psInst, uSrc, &sArg);
		}
		// A temporary is written without a predicate, since nothing else can see it; the predicate
		// goes on the later move, which is what changes the real destination.
		if (bOverlap) {
			asTemp[uChan] = MakeNewTempArg(psState);
			SetDestFromArg(psState, psInst, 0, &asTemp[uChan]);
		} else {
			ARG sDest;
			ConvertInputDestChannel(psState, psInputConv, &psInputInst->sDest, uChan, &sDest);
			SetDestFromArg(psState, psInst, 0, &sDest);
			SetInstPredicateFromInput(psState, psInst, psInputInst->uPredicate, uChan);
		}
		AppendInst(psState, psBlock, psInst);
	}
	if (!bOverlap) {
		return;
	}
	// Second pass for the overlapping case: by now all sources have been read, so the destination
	// channels can be overwritten in any order. Only entries of asTemp whose mask bit is set were
	// filled, hence the same mask test.
	for (ZEL_UINT32 uChan = 0; uChan < 4; uChan++) {
		if (((uMask >> uChan) & 1U) != 0) {
			ARG sDest;
			ConvertInputDestChannel(psState, psInputConv, &psInputInst->sDest, uChan, &sDest);
			INST *psMove = EmitInst1Src(psState, psBlock, nullptr, nullptr, IMOV, &sDest, &asTemp[uChan]);
			SetInstPredicateFromInput(psState, psMove, psInputInst->uPredicate, uChan);
		}
	}
}

// The channel of a one-channel destination of a 64-bit form, without modifier.
static ZEL_UINT32 SingleDestChannel(ZOR_STATE *psState, const INPUT_REGISTER *psDest)
{
	ZEL_UINT32 uMask = psDest->u.byMask;
	// Clearing the lowest set bit leaves zero only if there was just one: 0x4 & 0x3 is 0 and
	// passes, while 0x6 & 0x5 is 0x4 and is refused. An empty mask needs its own test, because it
	// would pass this one.
	if (uMask == 0 || (uMask & (uMask - 1U)) != 0) {
		ZOR_USER_ERROR(TV_ERR_INVALID_DST_REG, "A 64-bit result half must write exactly one channel.");
	}
	if (psDest->byMod != 0) {
		ZOR_USER_ERROR(TV_ERR_INVALID_DST_MOD, "psSrc->sDest.byMod == 0");
	}
	return GetSingleChannelIndex(psState, uMask);
}

// Reads channel 0 after the swizzle, which is how the scalar operands of the 64-bit, vertex and
// control point forms are supplied.
static void SourceX(ZOR_STATE *psState, CODEBLOCK *psBlock, const INPUT_INST *psInputInst, ZEL_UINT32 uSrc, ARG *psArg)
{
	ConvertInputSourceChannel(psState, psBlock, &psInputInst->asSrc[uSrc], 0, psArg, ZEL_FALSE, nullptr, ZEL_FALSE);
}

// Source 0 holds the low word and source 1 the high word, and the single result goes to one
// channel.
void ConvertFindTopBit64(ZOR_STATE *psState, INPUT_CONV *psInputConv, const INPUT_INST *psInputInst)
{
	ZEL_UINT32 uChan = SingleDestChannel(psState, &psInputInst->sDest);
	CODEBLOCK *psBlock = psInputConv->psBlock;
	ARG sLow;
	ARG sHigh;
	SourceX(psState, psBlock, psInputInst, 0, &sLow);
	SourceX(psState, psBlock, psInputInst, 1, &sHigh);
	ARG sDest;
	ConvertInputDestChannel(psState, psInputConv, &psInputInst->sDest, uChan, &sDest);
	ZEL_UINT32 uPred;
	ZEL_BOOL bNeg;
	// The predicate is decoded here and handed over as a number and a negate flag, because
	// EmitInt64FindTopBit emits the instructions itself and this function has none to attach it
	// to.
	DecodeOptionalInputPredicate(psState, &uPred, &bNeg, psInputInst->uPredicate, uChan);
	EmitInt64FindTopBit(psState, psBlock, nullptr, &sDest, &sLow, &sHigh, uPred, bNeg);
}

// Rotates left the 64-bit value formed by source 0 (low) and source 1 (high) by source 2. Both
// words are first built as for an amount below 32, then swapped if bit 5 of the amount is set.
// With low 0x80000001, high 0 and amount 4, a is 8 and b is 0x10, giving high 8 and low 0x10; with
// amount 36 the two words change places.
void ConvertRotate64(ZOR_STATE *psState, INPUT_CONV *psInputConv, const INPUT_INST *psInputInst)
{
	ZEL_UINT32 uLowChan = SingleDestChannel(psState, &psInputInst->sDest);
	ZEL_UINT32 uHighChan = SingleDestChannel(psState, &psInputInst->sDest2);
	CODEBLOCK *psBlock = psInputConv->psBlock;
	ARG sLow;
	ARG sHigh;
	ARG sAmount;
	SourceX(psState, psBlock, psInputInst, 0, &sLow);
	SourceX(psState, psBlock, psInputInst, 1, &sHigh);
	SourceX(psState, psBlock, psInputInst, 2, &sAmount);
	ARG sImm;
	ARG sCross = MakeNewTempArg(psState);
	InitInstArg(psState, ZOR_REGTYPE_IMMEDIATE, 32, &sImm);
	// Isolates bit 5 of the amount, which is nonzero for amounts 32 to 63 and means that the words
	// trade places.
	EmitInst2Src(psState, psBlock, nullptr, nullptr, IAND, &sCross, &sAmount, &sImm);
	ARG sReverse = MakeNewTempArg(psState);
	InitInstArg(psState, ZOR_REGTYPE_IMMEDIATE, 31, &sImm);
	INST *psSub = EmitInst2Src(psState, psBlock, nullptr, nullptr, IUADD32, &sReverse, &sImm, &sAmount);
	// Negating source 1 turns the addition into 31 - amount.
	SetNegateModifier(psState, psSub, 1, ZEL_TRUE);
	ARG sOne;
	InitInstArg(psState, ZOR_REGTYPE_IMMEDIATE, 1, &sOne);
	// a = (high << s) | ((low >> r) >> 1); b = (low << s) | ((high >> r) >> 1).
	const ARG *apsKeep[2] = {&sHigh, &sLow};
	const ARG *apsFrom[2] = {&sLow, &sHigh};
	ARG asWord[2];
	for (ZEL_UINT32 uWord = 0; uWord < 2; uWord++) {
		ARG sShifted = MakeNewTempArg(psState);
		EmitInst2Src(psState, psBlock, nullptr, nullptr, ISHL, &sShifted, apsKeep[uWord], &sAmount);
		ARG sPart1 = MakeNewTempArg(psState);
		// The right shift by 32 - s is split into 31 - s and then 1. For s = 0 a single shift
		// would need an amount of 32, which does not fit in five bits and would leave the word
		// unchanged; the two steps together give the required 0.
		EmitInst2Src(psState, psBlock, nullptr, nullptr, ISHR, &sPart1, apsFrom[uWord], &sReverse);
		ARG sPart2 = MakeNewTempArg(psState);
		EmitInst2Src(psState, psBlock, nullptr, nullptr, ISHR, &sPart2, &sPart1, &sOne);
		asWord[uWord] = MakeNewTempArg(psState);
		EmitInst2Src(psState, psBlock, nullptr, nullptr, IOR, &asWord[uWord], &sShifted, &sPart2);
	}
	ARG sDestLow;
	ARG sDestHigh;
	ConvertInputDestChannel(psState, psInputConv, &psInputInst->sDest2, uHighChan, &sDestHigh);
	ConvertInputDestChannel(psState, psInputConv, &psInputInst->sDest, uLowChan, &sDestLow);
	// With the bit set the high result takes b and the low result takes a, otherwise the reverse.
	// Both selects read only temporaries, so writing the high word first cannot disturb the low
	// one even if the destinations are also sources.
	INST *psHigh = EmitTestInst(psState, psBlock, nullptr, nullptr, IMOVC_I32, &sDestHigh, &sCross, &asWord[1],
	                            &asWord[0], TEST_TYPE_NEQ);
	SetInstPredicateFromInput(psState, psHigh, psInputInst->uPredicate, uHighChan);
	INST *psLowSel = EmitTestInst(psState, psBlock, nullptr, nullptr, IMOVC_I32, &sDestLow, &sCross, &asWord[0],
	                              &asWord[1], TEST_TYPE_NEQ);
	SetInstPredicateFromInput(psState, psLowSel, psInputInst->uPredicate, uLowChan);
}

// eShift moves each word in the direction asked for, and eCross is the opposite shift that carries
// bits from one word into the other. Shifting high 1, low 0 right by 4 needs 1 << 28 in the low
// word, so a right shift has ISHL as its cross shift. The arithmetic form differs from the logical
// one only in eShift, as the carried bits have no sign to extend.
void ConvertShift64(ZOR_STATE *psState, INPUT_CONV *psInputConv, const INPUT_INST *psInputInst)
{
	IOPCODE eShift;
	IOPCODE eCross;
	switch (psInputInst->eOpCode) {
	case TVOP_SHR64:
		eShift = ISHR;
		eCross = ISHL;
		break;
	case TVOP_SHL64:
		eShift = ISHL;
		eCross = ISHR;
		break;
	case TVOP_ASR64:
		eShift = IASR;
		eCross = ISHL;
		break;
	default:
		ZOR_UNREACHABLE();
	}
	ZEL_UINT32 uLowChan = SingleDestChannel(psState, &psInputInst->sDest);
	ZEL_UINT32 uHighChan = SingleDestChannel(psState, &psInputInst->sDest2);
	CODEBLOCK *psBlock = psInputConv->psBlock;
	ARG sLow;
	ARG sHigh;
	ARG sAmount;
	SourceX(psState, psBlock, psInputInst, 0, &sLow);
	SourceX(psState, psBlock, psInputInst, 1, &sHigh);
	SourceX(psState, psBlock, psInputInst, 2, &sAmount);
	ARG sDestLow;
	ARG sDestHigh;
	ConvertInputDestChannel(psState, psInputConv, &psInputInst->sDest, uLowChan, &sDestLow);
	ConvertInputDestChannel(psState, psInputConv, &psInputInst->sDest2, uHighChan, &sDestHigh);
	// Each result word takes the predicate of the channel it writes.
	INT64_HALF_PREDS sPreds;
	DecodeOptionalInputPredicate(psState, &sPreds.auPredNum[0], &sPreds.abPredNeg[0], psInputInst->uPredicate,
	                             uLowChan);
	DecodeOptionalInputPredicate(psState, &sPreds.auPredNum[1], &sPreds.abPredNeg[1], psInputInst->uPredicate,
	                             uHighChan);
	EmitInt64Shift(psState, psBlock, nullptr, &sPreds, eShift, eCross, &sDestLow, &sDestHigh, &sLow, &sHigh,
	               &sAmount);
}

void EmitMoveToInputDest(ZOR_STATE *psState, INPUT_CONV *psInputConv, const INPUT_REGISTER *psDest, ZEL_UINT32 uChan,
                         const ARG *psSrc)
{
	ARG sDest;
	ConvertInputDestChannel(psState, psInputConv, psDest, uChan, &sDest);
	INST *psMove = EmitInst1Src(psState, psInputConv->psBlock, nullptr, nullptr, IMOV, &sDest, psSrc);
	// Modifiers come after the move because they act on the instruction and the destination it has
	// just written.
	ApplyDestModifiers(psState, psInputConv->psBlock, &sDest, psDest, psMove, uChan);
}

// The two strings are the conditions that must hold, reported as the error text when the type or
// the modifier check fails.
static void RequireControlPointOperand(ZOR_STATE *psState, const INPUT_REGISTER *psOperand, ZEL_UINT32 eType,
                                      const char *pszType, const char *pszMod)
{
	if (psOperand->eType != eType) {
		ZOR_USER_ERROR(TV_ERR_INVALID_SRC_REG, pszType);
	}
	if (psOperand->byMod != 0) {
		ZOR_USER_ERROR(TV_ERR_INVALID_SRC_REG, pszMod);
	}
}

// False stands for an input control point, so callers assert beforehand that the opcode belongs to
// their own pair.
static ZEL_BOOL IsOutputControlPointRead(ZEL_INT32 eOpCode)
{
	return (eOpCode == TVOP_GETOCPBASE || eOpCode == TVOP_GETOCP || eOpCode == TVOP_GETOCP2) ? ZEL_TRUE : ZEL_FALSE;
}

// Computes the two-part base of a control point so that later reads can reuse it. The first part
// is copied to every written channel of sDest and the second to every written channel of sDest2;
// an empty mask drops that part.
void ConvertGetCPBase(ZOR_STATE *psState, INPUT_CONV *psInputConv, const INPUT_INST *psInputInst)
{
	ZOR_ASSERT(psInputInst->eOpCode == TVOP_GETICPBASE || psInputInst->eOpCode == TVOP_GETOCPBASE);
	const INPUT_REGISTER *psCPSrc = &psInputInst->asSrc[0];
	RequireControlPointOperand(psState, psCPSrc, TVREG_TYPE_CONTROLPOINT, "psCPSrc->eType == TVREG_TYPE_CONTROLPOINT",
	                           "psCPSrc->byMod == 0");
	ARG asBase[2];
	GetControlPointBase(psState, psInputConv->psBlock, IsOutputControlPointRead(psInputInst->eOpCode), psCPSrc,
	                    asBase);
	for (ZEL_UINT32 uChan = 0; uChan < 4; uChan++) {
		if (psInputInst->sDest.u.byMask & (1U << uChan)) {
			EmitMoveToInputDest(psState, psInputConv, &psInputInst->sDest, uChan, &asBase[0]);
		}
	}
	for (ZEL_UINT32 uChan = 0; uChan < 4; uChan++) {
		if (psInputInst->sDest2.u.byMask & (1U << uChan)) {
			EmitMoveToInputDest(psState, psInputConv, &psInputInst->sDest2, uChan, &asBase[1]);
		}
	}
}

// Source 0 names the control point and source 1 the data register within it. The address is worked
// out again for each written channel, unlike ConvertGetCP2, which starts from a base already held
// in registers.
void ConvertGetCP(ZOR_STATE *psState, INPUT_CONV *psInputConv, const INPUT_INST *psInputInst)
{
	ZOR_ASSERT(psInputInst->eOpCode == TVOP_GETICP || psInputInst->eOpCode == TVOP_GETOCP);
	const INPUT_REGISTER *psCPSrc = &psInputInst->asSrc[0];
	const INPUT_REGISTER *psAttribSrc = &psInputInst->asSrc[1];
	RequireControlPointOperand(psState, psCPSrc, TVREG_TYPE_CONTROLPOINT, "psCPSrc->eType == TVREG_TYPE_CONTROLPOINT",
	                           "psCPSrc->byMod == 0");
	RequireControlPointOperand(psState, psAttribSrc, TVREG_TYPE_CONTROLPOINTDATA,
	                           "psAttribSrc->eType == TVREG_TYPE_CONTROLPOINTDATA", "psAttribSrc->byMod == 0");
	ZEL_BOOL bOutput = IsOutputControlPointRead(psInputInst->eOpCode);
	for (ZEL_UINT32 uChan = 0; uChan < 4; uChan++) {
		if (psInputInst->sDest.u.byMask & (1U << uChan)) {
			ARG sValue;
			ReadControlPoint(psState, psInputConv->psBlock, bOutput, psCPSrc, psAttribSrc, uChan, &sValue);
			EmitMoveToInputDest(psState, psInputConv, &psInputInst->sDest, uChan, &sValue);
		}
	}
}

// Takes the base as two ordinary values, from the x channels of sources 0 and 1, in the same order
// in which ConvertGetCPBase hands out its two parts.
void ConvertGetCP2(ZOR_STATE *psState, INPUT_CONV *psInputConv, const INPUT_INST *psInputInst)
{
	ZOR_ASSERT(psInputInst->eOpCode == TVOP_GETICP2 || psInputInst->eOpCode == TVOP_GETOCP2);
	CODEBLOCK *psBlock = psInputConv->psBlock;
	ARG asBase[2];
	SourceX(psState, psBlock, psInputInst, 0, &asBase[0]);
	SourceX(psState, psBlock, psInputInst, 1, &asBase[1]);
	ZEL_BOOL bOutput = IsOutputControlPointRead(psInputInst->eOpCode);
	for (ZEL_UINT32 uChan = 0; uChan < 4; uChan++) {
		if (psInputInst->sDest.u.byMask & (1U << uChan)) {
			ARG sValue;
			ReadControlPointData(psState, psBlock, bOutput, asBase, uChan, &sValue);
			EmitMoveToInputDest(psState, psInputConv, &psInputInst->sDest, uChan, &sValue);
		}
	}
}

// Channel uChan of a source copied into a new temporary, for a store.
static ARG SourceChannelToTemp(ZOR_STATE *psState, CODEBLOCK *psBlock, const INPUT_REGISTER *psSource, ZEL_UINT32 uChan)
{
	ARG sSrc;
	ConvertInputSourceChannel(psState, psBlock, psSource, uChan, &sSrc, ZEL_FALSE, nullptr, ZEL_FALSE);
	ARG sTemp = MakeNewTempArg(psState);
	EmitInst1Src(psState, psBlock, nullptr, nullptr, IMOV, &sTemp, &sSrc);
	return sTemp;
}

// The two forms arrange their operands differently. SETOCP names the control point in its
// destination, the data register in source 0 and the value in source 1. SETOCP2 names the data
// register in its destination, adds sources 0 and 1 to form the index, and takes the value from
// source 2.
void ConvertSetOutputControlPoint(ZOR_STATE *psState, INPUT_CONV *psInputConv, const INPUT_INST *psInputInst)
{
	CODEBLOCK *psBlock = psInputConv->psBlock;
	const INPUT_REGISTER *psDest = &psInputInst->sDest;
	if (psInputInst->eOpCode == TVOP_SETOCP) {
		const INPUT_REGISTER *psData = &psInputInst->asSrc[0];
		if (psDest->eType != TVREG_TYPE_CONTROLPOINT || psDest->byMod != 0) {
			ZOR_USER_ERROR(TV_ERR_INVALID_DST_REG, "psDest->eType == TVREG_TYPE_CONTROLPOINT && psDest->byMod == 0");
		}
		// This operand only names a register, and the channel comes from the destination mask, so
		// a swizzle would have no meaning and is refused.
		if (psData->eType != TVREG_TYPE_CONTROLPOINTDATA || psData->byMod != 0 || psData->u.uSwiz != TVREG_SWIZ_NONE) {
			ZOR_USER_ERROR(TV_ERR_INVALID_SRC_REG, "psData->eType == TVREG_TYPE_CONTROLPOINTDATA && psData->byMod == 0 "
			                                       "&& psData->u.uSwiz == TVREG_SWIZ_NONE");
		}
		for (ZEL_UINT32 uChan = 0; uChan < 4; uChan++) {
			if (psDest->u.byMask & (1U << uChan)) {
				ARG sValue = SourceChannelToTemp(psState, psBlock, &psInputInst->asSrc[1], uChan);
				ConvertControlPointAccess(psState, psBlock, &sValue, ZEL_TRUE, psDest, psData, uChan, ZEL_FALSE);
			}
		}
		return;
	}
	ZOR_ASSERT(psInputInst->eOpCode == TVOP_SETOCP2);
	// Relative indexing is refused because the offset below is built from the register number
	// alone; the run-time part of the address comes from the sources.
	if (psDest->eType != TVREG_TYPE_CONTROLPOINTDATA || psDest->byMod != 0 ||
	    psDest->eRelativeIndex != TVREG_RELATIVEINDEX_NONE) {
		ZOR_USER_ERROR(TV_ERR_INVALID_DST_REG, "psDest->eType == TVREG_TYPE_CONTROLPOINTDATA");
	}
	ARG sPoint;
	ARG sOffset;
	SourceX(psState, psBlock, psInputInst, 0, &sPoint);
	SourceX(psState, psBlock, psInputInst, 1, &sOffset);
	// The index is the same for all channels, so it is computed once, ahead of the loop.
	ARG sIndex = MakeNewTempArg(psState);
	EmitInst2Src(psState, psBlock, nullptr, nullptr, IUADD32, &sIndex, &sPoint, &sOffset);
	// Data registers are four dwords, as in the reads.
	ZEL_UINT64 uBase = 4ULL * psDest->uNum;
	for (ZEL_UINT32 uChan = 0; uChan < 4; uChan++) {
		if (psDest->u.byMask & (1U << uChan)) {
			ARG sValue = SourceChannelToTemp(psState, psBlock, &psInputInst->asSrc[2], uChan);
			ZEL_UINT64 uOffset = uBase + uChan;
			// An offset too large for 32 bits becomes the largest value instead of wrapping:
			// register 0x40000000 would otherwise come out as offset 0 and look like register 0.
			ConvertControlPointOutputAccess(psState, psBlock, &sValue, ZEL_TRUE, &sIndex,
			                                uOffset > 0xFFFFFFFFULL ? 0xFFFFFFFFU : static_cast<ZEL_UINT32>(uOffset),
			                                ZEL_FALSE);
		}
	}
}

// The geometry shader's input vertices: 128 registers of local memory.
#define GS_VERTEX_INPUT_ARRAY_TYPE 11U
#define GS_VERTEX_INPUT_REGS 128U
// Driver constant buffer 23, word 5: the stride between input vertices.
#define GS_VERTEX_STRIDE_BUFFER 23U
#define GS_VERTEX_STRIDE_WORD 5U

// The element is vertex number times stride plus the input base, counted in dwords. Vertex 2 with
// a stride of 8 and a base of 4 gives 20, or byte address 80 when bBaseOnly is false.
void GetGSVertexInputBase(ZOR_STATE *psState, CODEBLOCK *psBlock, ARG *asOut, const ARG *psVertexNum,
                          ZEL_BOOL bBaseOnly)
{
	if (psState->psSAOffsets->eShaderType != ZOR_SHADERTYPE_GEOMETRY) {
		ZOR_USER_ERROR(TV_ERR_INVALID_OPCODE, "psState->psSAOffsets->eShaderType == ZOR_SHADERTYPE_GEOMETRY");
	}
	VERTEXSHADER_STATE *psVS = psState->sShader.psVS;
	// The temporary holding the input base must be assigned before any vertex read is converted;
	// this function only uses it.
	ZOR_ASSERT(psVS->uGSInputBaseTemp != ZOR_UNDEF);
	ARG sStride;
	LoadDriverConstant(psState, psBlock, nullptr, GS_VERTEX_STRIDE_BUFFER, GS_VERTEX_STRIDE_WORD, nullptr, 0, &sStride);
	ARG sInputBase;
	InitInstArg(psState, ZOR_REGTYPE_TEMP, psVS->uGSInputBaseTemp, &sInputBase);
	asOut[0] = MakeNewTempArg(psState);
	EmitInst3Src(psState, psBlock, nullptr, nullptr, IUMAD16, &asOut[0], psVertexNum, &sStride, &sInputBase);
	InitInstArg(psState, ZOR_REGTYPE_IMMEDIATE, 0, &asOut[1]);
	// Two left shifts' worth of scaling turns dwords into bytes, the form that ReadGSVertexInputs
	// undoes when its index is not in dwords.
	if (!bBaseOnly) {
		ARG sTwo;
		InitInstArg(psState, ZOR_REGTYPE_IMMEDIATE, 2, &sTwo);
		ARG sBytes = MakeNewTempArg(psState);
		EmitInst2Src(psState, psBlock, nullptr, nullptr, ISHL, &sBytes, &asOut[0], &sTwo);
		asOut[0] = sBytes;
	}
}

// The array is added on the first request and its number is kept in the shader state, so all
// vertex reads refer to the same registers. ZOR_UNDEF marks that it does not exist yet.
static ZEL_UINT32 GetGSVertexInputArray(ZOR_STATE *psState)
{
	VERTEXSHADER_STATE *psVS = psState->sShader.psVS;
	if (psVS->uGSVertexInputArray == ZOR_UNDEF) {
		psVS->uGSVertexInputArray = AddVecArrayReg(psState, GS_VERTEX_INPUT_ARRAY_TYPE, ZOR_UNDEF,
		                                           ZOR_REGTYPE_LOCAL_MEM, GS_VERTEX_INPUT_REGS);
	}
	return psVS->uGSVertexInputArray;
}

void ReadGSVertexInputs(ZOR_STATE *psState, INPUT_CONV *psInputConv, const ARG *psIndex, ZEL_BOOL bIndexInDwords,
                        ZEL_UINT32 uElemOffset, const INPUT_REGISTER *psDest)
{
	CODEBLOCK *psBlock = psInputConv->psBlock;
	ARG sIndex = *psIndex;
	// Byte addresses are divided by four because the array is indexed by dword, so 80 becomes
	// element 20.
	if (!bIndexInDwords) {
		ARG sTwo;
		InitInstArg(psState, ZOR_REGTYPE_IMMEDIATE, 2, &sTwo);
		sIndex = MakeNewTempArg(psState);
		EmitInst2Src(psState, psBlock, nullptr, nullptr, ISHR, &sIndex, psIndex, &sTwo);
	}
	ZEL_UINT32 uArray = GetGSVertexInputArray(psState);
	// All channels are read into temporaries before any is moved out. The caller's index may live
	// in a register that the destination also names, and writing one channel early could then
	// change the index for the next.
	ARG asTemp[4];
	for (ZEL_UINT32 uChan = 0; uChan < 4; uChan++) {
		if ((psDest->u.byMask & (1U << uChan)) == 0) {
			continue;
		}
		// The sum is 64 bits wide so that an offset near the top of the range cannot wrap and pass
		// the check. Offset 126 may fill x and y, elements 126 and 127, but z would be element 128
		// and is refused.
		ZEL_UINT64 uElement = static_cast<ZEL_UINT64>(uElemOffset) + uChan;
		if (uElement >= GS_VERTEX_INPUT_REGS) {
			ZOR_USER_ERROR(TV_ERR_INVALID_SRC_REG, "Vertex input offset out of range.");
		}
		EmitIndexedAccessAt(psState, psBlock, ZEL_TRUE, uArray, static_cast<ZEL_UINT32>(uElement), &sIndex,
		                    &asTemp[uChan]);
	}
	for (ZEL_UINT32 uChan = 0; uChan < 4; uChan++) {
		if (psDest->u.byMask & (1U << uChan)) {
			EmitMoveToInputDest(psState, psInputConv, psDest, uChan, &asTemp[uChan]);
		}
	}
}

static ZEL_BOOL IsIntegerWordFormat(ZEL_UINT32 eFormat)
{
	return (eFormat == TV_REGFORMAT_I32 || eFormat == TV_REGFORMAT_U32) ? ZEL_TRUE : ZEL_FALSE;
}

// Loads from the vertex numbered by source 0 at the element offset in source 1. The requirement
// for a geometry shader is enforced inside GetGSVertexInputBase, so it is not repeated here.
void ConvertLoadVI(ZOR_STATE *psState, INPUT_CONV *psInputConv, const INPUT_INST *psTVInst)
{
	if (psTVInst->sDest.byMod != 0) {
		ZOR_USER_ERROR(TV_ERR_INVALID_DST_REG, "psTVInst->sDest.byMod == 0");
	}
	if (psTVInst->sDest.u.byMask == 0) {
		ZOR_USER_ERROR(TV_ERR_INVALID_DST_REG, "psTVInst->sDest.u.byMask");
	}
	const INPUT_REGISTER *psVertexNumSrc = &psTVInst->asSrc[0];
	const INPUT_REGISTER *psElementOffset = &psTVInst->asSrc[1];
	if (!IsIntegerWordFormat(psVertexNumSrc->eFormat)) {
		ZOR_USER_ERROR(TV_ERR_INVALID_SRC_REG,
		               "psVertexNumSrc->eFormat == TV_REGFORMAT_I32 || psVertexNumSrc->eFormat == TV_REGFORMAT_U32");
	}
	if (!IsIntegerWordFormat(psElementOffset->eFormat)) {
		ZOR_USER_ERROR(TV_ERR_INVALID_SRC_REG,
		               "psElementOffset->eFormat == TV_REGFORMAT_I32 || psElementOffset->eFormat == TV_REGFORMAT_U32");
	}
	CODEBLOCK *psBlock = psInputConv->psBlock;
	ARG sVertexNum;
	SourceX(psState, psBlock, psTVInst, 0, &sVertexNum);
	ARG asBase[2];
	// The base is requested in dwords, because the element offset is in dwords too and the two are
	// combined without scaling.
	GetGSVertexInputBase(psState, psBlock, asBase, &sVertexNum, ZEL_TRUE);
	// An immediate offset goes into the access itself, which saves an addition and lets it be
	// range-checked during conversion. A negative one, such as -1 stored as 0xFFFFFFFF, fails that
	// check.
	if (psElementOffset->eType == TVREG_TYPE_IMMEDIATE) {
		ReadGSVertexInputs(psState, psInputConv, &asBase[0], ZEL_TRUE, psElementOffset->uNum, &psTVInst->sDest);
		return;
	}
	ARG sOffset;
	SourceX(psState, psBlock, psTVInst, 1, &sOffset);
	// An offset known only at run time is added to the base instead, leaving a constant element
	// offset of 0.
	ARG sIndex = MakeNewTempArg(psState);
	EmitInst2Src(psState, psBlock, nullptr, nullptr, IIADD16, &sIndex, &asBase[0], &sOffset);
	ReadGSVertexInputs(psState, psInputConv, &sIndex, ZEL_TRUE, 0, &psTVInst->sDest);
}

// Reads at a byte address such as ConvertGetVIBase produces. It never calls GetGSVertexInputBase,
// so it has to check the shader type itself.
void ConvertMovVI(ZOR_STATE *psState, INPUT_CONV *psInputConv, const INPUT_INST *psInputInst)
{
	if (psState->psSAOffsets->eShaderType != ZOR_SHADERTYPE_GEOMETRY) {
		ZOR_USER_ERROR(TV_ERR_INVALID_OPCODE, "psState->psSAOffsets->eShaderType == ZOR_SHADERTYPE_GEOMETRY");
	}
	ARG sAddress;
	SourceX(psState, psInputConv->psBlock, psInputInst, 0, &sAddress);
	ReadGSVertexInputs(psState, psInputConv, &sAddress, ZEL_FALSE, 0, &psInputInst->sDest);
}

// Asks for the byte form of the base, matching what ConvertMovVI expects. The second result is the
// immediate 0, which is still written to the channels of sDest2 so that both destinations end up
// defined.
void ConvertGetVIBase(ZOR_STATE *psState, INPUT_CONV *psInputConv, const INPUT_INST *psInputInst)
{
	ARG sVertexNum;
	SourceX(psState, psInputConv->psBlock, psInputInst, 0, &sVertexNum);
	ARG asBase[2];
	GetGSVertexInputBase(psState, psInputConv->psBlock, asBase, &sVertexNum, ZEL_FALSE);
	for (ZEL_UINT32 uChan = 0; uChan < 4; uChan++) {
		if (psInputInst->sDest.u.byMask & (1U << uChan)) {
			EmitMoveToInputDest(psState, psInputConv, &psInputInst->sDest, uChan, &asBase[0]);
		}
	}
	for (ZEL_UINT32 uChan = 0; uChan < 4; uChan++) {
		if (psInputInst->sDest2.u.byMask & (1U << uChan)) {
			EmitMoveToInputDest(psState, psInputConv, &psInputInst->sDest2, uChan, &asBase[1]);
		}
	}
}
