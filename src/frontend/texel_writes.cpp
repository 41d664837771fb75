// Image writes, texel addresses and stores, and programmable texel packing:
// the texel opcodes that input conversion hands to ConvertTexelInstruction.
#include "frontend/converters.h"
#include "frontend/dest_operand.h"
#include "frontend/operand_helpers.h"
#include "frontend/source_operand.h"
#include "frontend/texture_image.h"
#include "ir/cfg.h"
#include "ir/emit.h"
#include "ir/operand.h"
#include "ir/test_type.h"
#include "base/pool_alloc.h"

// PLAIN stores the four data channels as they are. PACKED first converts them by the parameters in
// source 5. BY_FORMAT chooses the parameters at run time from the format code in the texel
// address. BY_FORMAT_OR_PACKED uses source 5 unless it holds TEXWRITE_FORMAT_FROM_STATE, and then
// chooses as BY_FORMAT does. The order matters: ConvertTexWrite takes every mode from BY_FORMAT up
// as needing a format table, and rejects values above the last.
#define TEXWRITE_MODE_PLAIN 0U
#define TEXWRITE_MODE_PACKED 1U
#define TEXWRITE_MODE_BY_FORMAT 2U
#define TEXWRITE_MODE_BY_FORMAT_OR_PACKED 3U
// Pack parameters of this value ask for the format found in the image state.
#define TEXWRITE_FORMAT_FROM_STATE 0xFFFFFFFFU
// Where the hardware format code sits in the second word of a texel address.
#define TEXEL_ADDRESS_FORMAT_MASK 0x03FC0000U
// The mask covers bits 18 to 25, so a code lies between 0 and 255. Code 49, for example, is stored
// as 0x00C40000 in the second word.
#define TEXEL_ADDRESS_FORMAT_SHIFT 18U
// A null address (both words zero) is not written or read through.
#define TEXEL_MEMFLAG_NULL_GUARD 0x8000000U

// One case of the run-time format switch: a format code and the pack parameters it selects. Rows
// with the same parameters stand together, and only the last of the group carries them, so row
// order is part of the data.
struct TEXEL_FORMAT_ROW {
	ZEL_UINT32 uCode;
	// Shares the block of the next row without this flag.
	ZEL_UINT32 bShared;
	// The two halves are joined as uParamLow | (uParamHigh << 16), so uParamLow must fit in 16
	// bits. The row {30, 0, 68, 12816} gives 0x32100044. In a shared row both are ignored.
	ZEL_UINT32 uParamLow;
	ZEL_UINT32 uParamHigh;
};

// Nine rows make three blocks: codes 25, 36 and 49 share the first, 10, 16 and 30 the second, 1, 8
// and 13 the third. The last row must have bShared clear, and its block also serves codes the
// table lacks, so appending a row changes that default.
static const TEXEL_FORMAT_ROW g_asTexelFormatsI32[] = {
    {25, 1, 0, 0}, {36, 1, 0, 0},      {49, 0, 0, 12816}, {10, 1, 0, 0}, {16, 1, 0, 0},
    {30, 0, 68, 12816}, {1, 1, 0, 0}, {8, 1, 0, 0},      {13, 0, 69, 12816},
};
// Eleven rows, five blocks. None of these codes occurs in the I32 table; the same grouping and
// last-row rules apply.
static const TEXEL_FORMAT_ROW g_asTexelFormatsU32[] = {
    {24, 1, 0, 0},     {35, 1, 0, 0}, {48, 0, 0, 12816}, {9, 1, 0, 0},       {15, 1, 0, 0},       {29, 0, 87, 12816},
    {0, 1, 0, 0},      {7, 1, 0, 0},  {12, 0, 88, 12816}, {14, 0, 86, 12816}, {58, 0, 86, 12576},
};
// Holds every code of the I32 and U32 tables as well as its own, mostly with a different
// uParamLow, because the parameters depend on the data's register format and not on the format
// code alone. A code added to one of the integer tables may therefore need a row here too.
static const TEXEL_FORMAT_ROW g_asTexelFormatsF32[] = {
    {18, 1, 0, 0},      {34, 1, 0, 0},      {47, 0, 0, 12816},  {11, 1, 0, 0},      {17, 1, 0, 0},
    {28, 0, 15, 12816}, {61, 0, 13, 12816}, {27, 0, 13, 12816}, {46, 0, 7, 12816},  {24, 1, 0, 0},
    {35, 1, 0, 0},      {48, 0, 49, 12816}, {9, 1, 0, 0},       {15, 1, 0, 0},      {29, 0, 57, 12816},
    {0, 1, 0, 0},       {7, 1, 0, 0},       {12, 0, 59, 12816}, {14, 0, 55, 12816}, {58, 0, 55, 12576},
    {5, 0, 58, 12306},  {25, 1, 0, 0},      {36, 1, 0, 0},      {49, 0, 29, 12816}, {10, 1, 0, 0},
    {16, 1, 0, 0},      {30, 0, 39, 12816}, {1, 1, 0, 0},       {8, 1, 0, 0},       {13, 0, 41, 12816},
};

static ARG Imm(ZOR_STATE *psState, ZEL_UINT32 uValue)
{
	ARG sArg;
	InitInstArg(psState, ZOR_REGTYPE_IMMEDIATE, uValue, &sArg);
	return sArg;
}

// Appends the conversion of channels 0 to uCount - 1 to psBlock. asOut must have room for uCount
// entries.
static void ConvertChannels(ZOR_STATE *psState, CODEBLOCK *psBlock, const INPUT_REGISTER *psSrc, ZEL_UINT32 uCount,
                            ARG *asOut)
{
	for (ZEL_UINT32 uChan = 0; uChan < uCount; uChan++) {
		ConvertSourceChannel(psState, psBlock, psSrc, uChan, &asOut[uChan], ZEL_FALSE, nullptr);
	}
}

// The four data channels converted by the pack parameters into new temporaries.
static void EmitPackedData(ZOR_STATE *psState, CODEBLOCK *psBlock, const INPUT_REGISTER *psData,
                           const ARG *psParams, ARG *asOut)
{
	// The parameters are read in psBlock, so psParams must have been written on every path that
	// leads there. That is why the by-format modes call this only after the switch has joined.
	ARG asValues[4];
	ConvertChannels(psState, psBlock, psData, 4, asValues);
	for (ZEL_UINT32 uChan = 0; uChan < 4; uChan++) {
		asOut[uChan] = MakeNewTempArg(psState);
	}
	EmitProgrammablePack(psState, psBlock, 4, asValues, psParams, asOut);
}

/*
 * TVOP_TEXWRITE.
 */

static const TEXEL_FORMAT_ROW *GetTexelFormatRows(ZOR_STATE *psState, ZEL_UINT32 eFormat, ZEL_UINT32 *puCount)
{
	switch (eFormat) {
	case TV_REGFORMAT_I32:
		*puCount = sizeof(g_asTexelFormatsI32) / sizeof(g_asTexelFormatsI32[0]);
		return g_asTexelFormatsI32;
	case TV_REGFORMAT_U32:
		*puCount = sizeof(g_asTexelFormatsU32) / sizeof(g_asTexelFormatsU32[0]);
		return g_asTexelFormatsU32;
	case TV_REGFORMAT_F32:
		*puCount = sizeof(g_asTexelFormatsF32) / sizeof(g_asTexelFormatsF32[0]);
		return g_asTexelFormatsF32;
	default:
		// No return follows, so this relies on ZOR_USER_ERROR not coming back.
		ZOR_USER_ERROR(TV_ERR_GENERIC, "Unhandled TV_REGFORMAT for eDataFormat");
	}
}

// Ends psSwitchBlock with a switch on the format code in the address that sets
// psParams to the format's pack parameters; returns the join block.
static CODEBLOCK *EmitFormatSwitch(ZOR_STATE *psState, CODEBLOCK *psSwitchBlock, const ARG *asAddress,
                                   const TEXEL_FORMAT_ROW *asRows, ZEL_UINT32 uRowCount, const ARG *psParams)
{
	// Masking comes before shifting: it clears bit 31, so the right shift gives the plain code
	// whether or not it extends the sign.
	ARG sMasked = MakeNewTempArg(psState);
	ARG sMask = Imm(psState, TEXEL_ADDRESS_FORMAT_MASK);
	EmitInst2Src(psState, psSwitchBlock, nullptr, nullptr, IAND, &sMasked, &asAddress[1], &sMask);
	ARG sShifted = MakeNewTempArg(psState);
	ARG sShift = Imm(psState, TEXEL_ADDRESS_FORMAT_SHIFT);
	EmitInst2Src(psState, psSwitchBlock, nullptr, nullptr, ISHR, &sShifted, &sMasked, &sShift);
	ARG sFormat = MakeNewTempArg(psState);
	EmitInst1Src(psState, psSwitchBlock, nullptr, nullptr, ISELECT_FIRST_VALID, &sFormat, &sShifted);

	// The join block is returned without a successor. The caller has to end it, or go on emitting
	// into it and end it later.
	CODEBLOCK *psJoin = CreateBlockInCfg(psState, psSwitchBlock);
	ZEL_UINT32 uBlockCount = 0;
	for (ZEL_UINT32 uRow = 0; uRow < uRowCount; uRow++) {
		uBlockCount += asRows[uRow].bShared ? 0U : 1U;
	}
	CODEBLOCK **apsSuccs = ZorAllocArray<CODEBLOCK *>(psState, uBlockCount);
	ZEL_UINT32 *auValues = ZorAllocArray<ZEL_UINT32>(psState, uRowCount);
	ZEL_UINT32 *auSuccs = ZorAllocArray<ZEL_UINT32>(psState, uRowCount);
	// uFirstSharing is the first row not yet tied to a block. When a row with bShared clear is
	// reached, the inner loop ties that row and the shared ones before it to the new block. For
	// the I32 table auSuccs becomes 0, 0, 0, 1, 1, 1, 2, 2, 2.
	ZEL_UINT32 uFirstSharing = 0;
	ZEL_UINT32 uBlock = 0;
	for (ZEL_UINT32 uRow = 0; uRow < uRowCount; uRow++) {
		auValues[uRow] = asRows[uRow].uCode;
		if (asRows[uRow].bShared) {
			continue;
		}
		CODEBLOCK *psCase = CreateBlockInCfg(psState, psSwitchBlock);
		ARG sValue = Imm(psState, asRows[uRow].uParamLow | (asRows[uRow].uParamHigh << 16));
		// Each case writes the same register, psParams, so code after the join can read it without
		// knowing which case ran. It must therefore be a writable register.
		EmitInst1Src(psState, psCase, nullptr, nullptr, IMOV, psParams, &sValue);
		SetBlockUnconditional(psState, psCase, psJoin);
		apsSuccs[uBlock] = psCase;
		for (; uFirstSharing <= uRow; uFirstSharing++) {
			auSuccs[uFirstSharing] = uBlock;
		}
		uBlock++;
	}
	// Every table ends with a row of its own, so no row is left without a block.
	ZOR_ASSERT(uFirstSharing == uRowCount && uBlock == uBlockCount);
	// The image's format is one of the rows; an unknown code takes the last.
	SetBlockSwitch(psState, psSwitchBlock, uBlockCount, apsSuccs, &sFormat, TV_REGFORMAT_U32, ZEL_FALSE,
	               uBlockCount - 1, uRowCount, auValues, auSuccs);
	ZorFree(psState, &apsSuccs, ZorArraySize(psState, uBlockCount, sizeof(CODEBLOCK *)));
	return psJoin;
}

static void ConvertTexWrite(ZOR_STATE *psState, INPUT_CONV *psInputConv, const INPUT_INST *psInputInst)
{
	if (psInputInst->uPredicate != TV_PRED_NONE) {
		ZOR_USER_ERROR(TV_ERR_GENERIC, "TEXWRITE cannot be predicated");
	}
	// The mode decides which blocks and instructions are created, so its value must be known
	// during conversion. This and the other operand checks come before anything is emitted.
	const INPUT_REGISTER *psModeSrc = &psInputInst->asSrc[6];
	if (psModeSrc->eType != TVREG_TYPE_IMMEDIATE) {
		ZOR_USER_ERROR(TV_ERR_GENERIC, "TEXWRITE MODE source must be immediate");
	}
	ZEL_UINT32 uMode = psModeSrc->uNum;
	if (uMode > TEXWRITE_MODE_BY_FORMAT_OR_PACKED) {
		ZOR_USER_ERROR(TV_ERR_GENERIC, "Invalid TEXWRITE MODE source");
	}
	const INPUT_REGISTER *psData = &psInputInst->asSrc[1];
	const TEXEL_FORMAT_ROW *asRows = nullptr;
	ZEL_UINT32 uRowCount = 0;
	if (uMode >= TEXWRITE_MODE_BY_FORMAT) {
		asRows = GetTexelFormatRows(psState, psData->eFormat, &uRowCount);
	}

	CODEBLOCK *psBlock = psInputConv->psBlock;
	ARG asData[4];
	// These two modes need nothing from the address, so their data is ready before the branch
	// below. The by-format modes fill asData later, in the block that stores.
	if (uMode == TEXWRITE_MODE_PLAIN) {
		ConvertChannels(psState, psBlock, psData, 4, asData);
	} else if (uMode == TEXWRITE_MODE_PACKED) {
		ARG sParams;
		ConvertSourceChannel(psState, psBlock, &psInputInst->asSrc[5], 0, &sParams, ZEL_FALSE, nullptr);
		EmitPackedData(psState, psBlock, psData, &sParams, asData);
	}

	ARG asAddress[2];
	MakeNewTempArgPair(psState, asAddress);
	// ConvertImageAccess sets this predicate along with the address. Where it is true, the branch
	// goes straight to psContinue, and neither the format switch nor the store runs.
	ARG sSkip = MakeNewPredicateArg(psState);
	ConvertImageAccess(psState, psBlock, psInputInst, &psInputInst->asSrc[3], &psInputInst->asSrc[4], asAddress,
	                   &sSkip);
	CODEBLOCK *psContinue = CreateBlockInCfg(psState, psBlock);
	CODEBLOCK *psWrite = CreateBlockInCfg(psState, psBlock);
	SetBlockConditional(psState, psBlock, sSkip.uNumber, psContinue, psWrite, ZEL_FALSE);

	// psStoreBlock follows the end of the write path as blocks are added. It stays psWrite for
	// PLAIN and PACKED, becomes the switch's join for BY_FORMAT, and is a separate block for
	// BY_FORMAT_OR_PACKED.
	CODEBLOCK *psStoreBlock = psWrite;
	if (uMode >= TEXWRITE_MODE_BY_FORMAT) {
		// The switch writes a temporary of its own so that the caller's
		// register (or an immediate) is never the destination.
		ARG sParams = MakeNewTempArg(psState);
		CODEBLOCK *psSwitchBlock = psWrite;
		if (uMode == TEXWRITE_MODE_BY_FORMAT_OR_PACKED) {
			ARG sGiven;
			ConvertSourceChannel(psState, psWrite, &psInputInst->asSrc[5], 0, &sGiven, ZEL_FALSE, nullptr);
			// The given parameters are copied before the test, so sParams is already right on the
			// path that bypasses the switch. On the other path a case block overwrites the copy.
			// With 0xFFFFFFFF in source 5 the switch runs; any other value is used as it is.
			EmitInst1Src(psState, psWrite, nullptr, nullptr, IMOV, &sParams, &sGiven);
			ARG sFromState;
			ARG sAllOnes = Imm(psState, TEXWRITE_FORMAT_FROM_STATE);
			EmitTestToNewPredicate(psState, psWrite, nullptr, nullptr, IUCOMP32, &sFromState, TEST_TYPE_EQ, &sGiven,
			                       &sAllOnes);
			psSwitchBlock = CreateBlockInCfg(psState, psWrite);
			psStoreBlock = CreateBlockInCfg(psState, psWrite);
			SetBlockConditional(psState, psWrite, sFromState.uNumber, psSwitchBlock, psStoreBlock, ZEL_TRUE);
		}
		CODEBLOCK *psJoin = EmitFormatSwitch(psState, psSwitchBlock, asAddress, asRows, uRowCount, &sParams);
		// Here the store block has two predecessors, psWrite and the join, so the join needs an
		// explicit jump to it. In BY_FORMAT mode the join itself takes the store.
		if (uMode == TEXWRITE_MODE_BY_FORMAT_OR_PACKED) {
			SetBlockUnconditional(psState, psJoin, psStoreBlock);
		} else {
			psStoreBlock = psJoin;
		}
		EmitPackedData(psState, psStoreBlock, psData, &sParams, asData);
	}
	// No predicate is passed because the branch on sSkip already keeps skipped writes out of this
	// block.
	ConvertImageStore(psState, psStoreBlock, psInputInst, asData, asAddress, nullptr, ZEL_FALSE);
	SetBlockUnconditional(psState, psStoreBlock, psContinue);
	// The old block now ends in a branch, so the instructions converted next must go into the
	// block where the written and skipped paths meet.
	psInputConv->psBlock = psContinue;
}

/*
 * TVOP_TEXELADDR and TVOP_TEXELST.
 */

static void ConvertTexelAddress(ZOR_STATE *psState, INPUT_CONV *psInputConv, const INPUT_INST *psInputInst)
{
	if (psInputInst->uPredicate != TV_PRED_NONE) {
		ZOR_USER_ERROR(TV_ERR_GENERIC, "TEXELADDR cannot be predicated");
	}
	// Collects the channels that receive the two address words, lowest first: mask 0x5 puts word 0
	// in channel 0 and word 1 in channel 2. A count of 3 marks a bad mask, meaning a third channel
	// or a bit above 3; a single channel fails the check below as well.
	ZEL_UINT32 uAddrMask = psInputInst->sDest.u.byMask;
	ZEL_UINT32 uAddrChanCount = 0;
	ZEL_UINT32 auAddrChans[2] = {0, 0};
	for (ZEL_UINT32 uChan = 0; uChan < 8; uChan++) {
		if ((uAddrMask >> uChan) & 1U) {
			if (uChan >= 4 || uAddrChanCount == 2) {
				uAddrChanCount = 3;
				break;
			}
			auAddrChans[uAddrChanCount++] = uChan;
		}
	}
	if (uAddrChanCount != 0 && uAddrChanCount != 2) {
		ZOR_USER_ERROR(TV_ERR_GENERIC, "TEXELADDR first destination must be unused or have 2 components");
	}
	const INPUT_REGISTER *psGuardDest = &psInputInst->sDest2;
	ZEL_UINT32 uGuardMask = psGuardDest->u.byMask;
	// An empty mask means the destination is absent, so its type is not looked at. Otherwise the
	// mask must be 1, 2, 4 or 8: 6 fails because 6 & 5 is 4.
	if (uGuardMask != 0 &&
	    (psGuardDest->eType != TVREG_TYPE_PREDICATE || uGuardMask > 8 || (uGuardMask & (uGuardMask - 1)) != 0)) {
		ZOR_USER_ERROR(TV_ERR_GENERIC, "TEXELADDR second destination must be a single-component predicate");
	}

	ARG asAddress[2];
	for (ZEL_UINT32 uWord = 0; uWord < 2; uWord++) {
		if (uAddrChanCount == 2) {
			ConvertInputDestChannel(psState, psInputConv, &psInputInst->sDest, auAddrChans[uWord], &asAddress[uWord]);
		} else {
			// With no address wanted the access is still emitted, since the predicate may be the
			// only result asked for.
			InitInstArg(psState, ZOR_REGTYPE_UNUSEDDEST, 0, &asAddress[uWord]);
		}
	}
	ARG sGuard;
	ZEL_BOOL bNullOnSkip = ZEL_FALSE;
	if (uGuardMask != 0) {
		ZEL_UINT32 uPred = GetInputPredicateRegister(psState, psGuardDest->uNum, GetSingleChannelIndex(psState, uGuardMask));
		InitInstArg(psState, ZOR_REGTYPE_PREDICATE, uPred, &sGuard);
	} else {
		// Without the guard bit nobody reads the predicate; the access still needs one.
		sGuard = MakeNewPredicateArg(psState);
		// Nulling applies only when no predicate destination is given; with one, the shader gets
		// the skip condition itself and the address is left as computed.
		bNullOnSkip = (psInputInst->uMemoryFlags & TEXEL_MEMFLAG_NULL_GUARD) ? ZEL_TRUE : ZEL_FALSE;
	}
	CODEBLOCK *psBlock = psInputConv->psBlock;
	ConvertImageAccess(psState, psBlock, psInputInst, &psInputInst->asSrc[2], &psInputInst->asSrc[3], asAddress,
	                   &sGuard);
	// These moves must follow the access, which writes both the address and the predicate. They
	// replace the address with zero only where the predicate is true, which a TEXELST with the
	// null guard flag can then detect.
	if (bNullOnSkip && uAddrChanCount == 2) {
		ARG sZero = Imm(psState, 0);
		for (ZEL_UINT32 uWord = 0; uWord < 2; uWord++) {
			INST *psMove = EmitInst1Src(psState, psBlock, nullptr, nullptr, IMOV, &asAddress[uWord], &sZero);
			SetPredSrc(psState, psMove, sGuard.uNumber, ZEL_FALSE);
		}
	}
}

static void ConvertTexelStore(ZOR_STATE *psState, INPUT_CONV *psInputConv, const INPUT_INST *psInputInst)
{
	ZOR_ASSERT(psInputInst->eOpCode == TVOP_TEXELST);
	CODEBLOCK *psBlock = psInputConv->psBlock;
	ARG asAddress[2];
	// The operands are in reverse order: source 1 supplies the first address word and source 0 the
	// second. Swapping them would also misplace the word that holds the format code.
	ConvertSourceChannel(psState, psBlock, &psInputInst->asSrc[1], 0, &asAddress[0], ZEL_FALSE, nullptr);
	ConvertSourceChannel(psState, psBlock, &psInputInst->asSrc[0], 0, &asAddress[1], ZEL_FALSE, nullptr);
	ARG asData[4];
	ConvertChannels(psState, psBlock, &psInputInst->asSrc[2], 4, asData);

	ARG sPred;
	const ARG *psPred = nullptr;
	ZEL_BOOL bNegate = ZEL_FALSE;
	ZEL_UINT32 uPred;
	DecodeOptionalInputPredicate(psState, &uPred, &bNegate, psInputInst->uPredicate, 0);
	if (uPred != ZOR_PREDREG_NONE) {
		InitInstArg(psState, ZOR_REGTYPE_PREDICATE, uPred, &sPred);
		// Either the input predicate, with the negation decoded for it, or the null test below
		// governs the store. With neither, psPred stays null and the store is unconditional.
		psPred = &sPred;
	} else if (psInputInst->uMemoryFlags & TEXEL_MEMFLAG_NULL_GUARD) {
		// True for the null address only: the store runs where it is false.
		ARG sZero = Imm(psState, 0);
		EmitTestToNewPredicate(psState, psBlock, nullptr, nullptr, IICOMP32, &sPred, TEST_TYPE_EQ, &asAddress[0],
		                       &sZero);
		// The second compare runs only where the first was true and overwrites the same predicate,
		// so the result is the AND of both. For {0, 0} it ends true and the store is held back.
		// For {0, 0x00C40000} it turns false, and for {5, 0} it stays false, so both are stored.
		INST *psHigh = EmitInst2Src(psState, psBlock, nullptr, nullptr, IICOMP32, &sPred, &asAddress[1], &sZero);
		SetInstTestType(psState, psHigh, TEST_TYPE_EQ);
		SetPredSrc(psState, psHigh, sPred.uNumber, ZEL_FALSE);
		psPred = &sPred;
		bNegate = ZEL_TRUE;
	}
	ConvertImageStore(psState, psBlock, psInputInst, asData, asAddress, psPred, bNegate);
}

/*
 * TVOP_PROGPACK.
 */

static void ConvertProgPack(ZOR_STATE *psState, INPUT_CONV *psInputConv, const INPUT_INST *psInputInst)
{
	ZEL_UINT32 uMask = psInputInst->sDest.u.byMask & 0xFU;
	if (uMask == 0) {
		ZOR_USER_ERROR(TV_ERR_INVALID_DST_REG, "PROGPACK must write at least one channel.");
	}
	// Counts up to the highest written channel, since the pack takes a run of channels starting at
	// 0. Mask 0xA gives 4, and the results for channels 0 and 2 are then dropped.
	ZEL_UINT32 uCount = 1;
	while ((uMask >> uCount) != 0) {
		uCount++;
	}
	CODEBLOCK *psBlock = psInputConv->psBlock;
	ARG asValues[4];
	ConvertChannels(psState, psBlock, &psInputInst->asSrc[0], uCount, asValues);
	ARG sParams;
	ConvertSourceChannel(psState, psBlock, &psInputInst->asSrc[1], 0, &sParams, ZEL_FALSE, nullptr);
	// The pack writes temporaries, and only the moves below touch the destination. Unwritten
	// channels thus keep their value, and each move can take the predicate of its own channel,
	// while the pack itself runs unpredicated.
	ARG asPacked[4];
	for (ZEL_UINT32 uChan = 0; uChan < uCount; uChan++) {
		asPacked[uChan] = MakeNewTempArg(psState);
	}
	EmitProgrammablePack(psState, psBlock, uCount, asValues, &sParams, asPacked);
	for (ZEL_UINT32 uChan = 0; uChan < uCount; uChan++) {
		if ((uMask >> uChan) & 1U) {
			ARG sDest;
			ConvertInputDestChannel(psState, psInputConv, &psInputInst->sDest, uChan, &sDest);
			INST *psMove = EmitInst1Src(psState, psBlock, nullptr, nullptr, IMOV, &sDest, &asPacked[uChan]);
			SetInstPredicateFromInput(psState, psMove, psInputInst->uPredicate, uChan);
		}
	}
}

// Instructions are appended at psInputConv->psBlock. Of the four converters only ConvertTexWrite
// ends that block and sets a new one, so a caller must read psBlock again afterwards and not keep
// an earlier copy. Any other opcode is a caller error.
void ConvertTexelInstruction(ZOR_STATE *psState, INPUT_CONV *psInputConv, const INPUT_INST *psInputInst)
{
	switch (psInputInst->eOpCode) {
	case TVOP_TEXWRITE:
		ConvertTexWrite(psState, psInputConv, psInputInst);
		break;
	case TVOP_TEXELADDR:
		ConvertTexelAddress(psState, psInputConv, psInputInst);
		break;
	case TVOP_TEXELST:
		ConvertTexelStore(psState, psInputConv, psInputInst);
		break;
	case TVOP_PROGPACK:
		ConvertProgPack(psState, psInputConv, psInputInst);
		break;
	default:
		ZOR_UNREACHABLE();
	}
}
