/*
 * Converts the subgroup operations (broadcast, shuffle, arithmetic and ballot) into instructions
 * that exchange values between the instances of a slot. Most of them share one pattern: a loop
 * counts through the instance numbers, the instance whose turn it is broadcasts its value, and the
 * others select or combine it. StartInstanceLoop and EndInstanceLoop build that loop and split the
 * current block, so each converter stores the exit block in psInputConv->psBlock before it writes
 * destinations. Results are gathered in temporaries first, because a destination may also be a
 * source. Arithmetic over a whole slot into local memory can skip the loop and use one atomic per
 * channel.
 */
#include "frontend/subgroup.h"

#include "frontend/converters.h"
#include "frontend/dest_operand.h"
#include "ir/int64_sequences.h"
#include "frontend/memory_access.h"
#include "frontend/memory_flags.h"
#include "frontend/operand_helpers.h"
#include "frontend/source_operand.h"
#include "ir/emit.h"
#include "ir/fixed_reg.h"
#include "ir/inst_query.h"
#include "ir/memdeps.h"
#include "ir/operand.h"
#include "ir/srcmod.h"

// Input format 8: a 32-bit unsigned integer format without a name.
#define TV_REGFORMAT_8 8U
#define FLOAT_POS_INFINITY 0x7F800000U
#define FLOAT_NEG_INFINITY 0xFF800000U
#define FLOAT_ONE 0x3F800000U

// Operations of the arithmetic family, by opcode offset from TVOP_SUBGROUP_ADD.
#define SUBGROUP_OP_ADD 0U
// The numbering is relied upon: it follows the opcode order, indexes the rows of the combine
// table, and lets range tests such as "below AND" separate arithmetic from bitwise operations.
#define SUBGROUP_OP_MUL 1U
#define SUBGROUP_OP_MIN 2U
#define SUBGROUP_OP_MAX 3U
#define SUBGROUP_OP_AND 4U
#define SUBGROUP_OP_OR 5U
#define SUBGROUP_OP_XOR 6U

static ARG Imm(ZOR_STATE *psState, ZEL_UINT32 uValue)
{
	ARG sArg;
	InitInstArg(psState, ZOR_REGTYPE_IMMEDIATE, uValue, &sArg);
	return sArg;
}

// The instance's own index in the slot.
static ARG OwnIndex(ZOR_STATE *psState)
{
	ARG sArg;
	GetFixedRegForSpecialReg(psState, ZOR_REGTYPE_SPECIAL_REGISTER, 14, PROGRAM_MAIN, &sArg, ZEL_FALSE);
	return sArg;
}

static ARG EqualPredicate(ZOR_STATE *psState, CODEBLOCK *psBlock, const ARG *psA, const ARG *psB)
{
	ARG sPred;
	EmitTestToNewPredicate(psState, psBlock, nullptr, nullptr, IUCOMP32, &sPred, TEST_TYPE_EQ, psA, psB);
	return sPred;
}

static ZEL_UINT32 Log2(ZEL_UINT32 uPowerOfTwo)
{
	// Counts up until the shifted bit reaches the input: 4 passes 1 and 2 and stops at 4, giving
	// 2. Inputs 0 and 1 both give 0. Other values would be rounded up, so callers check for a
	// power of two first.
	ZEL_UINT32 uLog = 0;
	while ((1U << uLog) < uPowerOfTwo) {
		uLog++;
	}
	return uLog;
}

void StartInstanceLoop(ZOR_STATE *psState, CODEBLOCK *psBlock, CODEBLOCK **ppsLoopBlock, ARG *psCounter,
                       ZEL_UINT32 uStart)
{
	*psCounter = MakeNewTempArg(psState);
	ARG sStart = Imm(psState, uStart);
	// The counter is set in the block before the loop, since a start value inside the loop block
	// would be reloaded on each round.
	EmitInst1Src(psState, psBlock, nullptr, nullptr, IMOV, psCounter, &sStart);
	CODEBLOCK *psLoop = CreateBlockInCfg(psState, psBlock);
	// This closes psBlock. Anything that must run once before the loop has to be appended before
	// StartInstanceLoop is called.
	SetBlockUnconditional(psState, psBlock, psLoop);
	*ppsLoopBlock = psLoop;
}

void EndInstanceLoop(ZOR_STATE *psState, CODEBLOCK *psLoopHead, CODEBLOCK *psLast, const ARG *psCounter,
                     ZEL_UINT32 uLimit, CODEBLOCK **ppsExit)
{
	ARG sOne = Imm(psState, 1);
	ARG sLimit = Imm(psState, uLimit);
	// The step comes before the test and the test sits at the bottom, so the body runs at least
	// once and uLimit is exclusive. Start 0 with limit 4 gives turns 0, 1, 2 and 3.
	EmitInst2Src(psState, psLast, nullptr, nullptr, IUADD32, psCounter, psCounter, &sOne);
	ARG sPred;
	EmitTestToNewPredicate(psState, psLast, nullptr, nullptr, IUCOMP32, &sPred, TEST_TYPE_LT, psCounter, &sLimit);
	CODEBLOCK *psExit = CreateBlockInCfg(psState, psLast);
	// psLoopHead and psLast are the same block for a straight body. They differ when the body
	// branches, as in the clustered broadcast, where the join block carries the step and the test.
	SetBlockConditional(psState, psLast, sPred.uNumber, psLoopHead, psExit, ZEL_TRUE);
	*ppsExit = psExit;
}

/*
 * Checks shared by the converters.
 */

static ZEL_BOOL IsPredicated(const INPUT_INST *psInputInst)
{
	// A nonzero value in bits 28 to 30 of the predicate word marks the instruction as predicated.
	return ((psInputInst->uPredicate >> 28) & 7U) != 0 ? ZEL_TRUE : ZEL_FALSE;
}

static void Refuse(ZOR_STATE *psState, const char *pszText)
{
	// Callers rely on this not coming back: after a failed check they carry on with values that
	// only a passed check makes meaningful.
	ZOR_USER_ERROR(TV_ERR_GENERIC, pszText);
}

static ZEL_UINT32 CheckControl(ZOR_STATE *psState, const INPUT_REGISTER *psSrc, const char *pszImmediate,
                               const char *pszModifiers)
{
	// Control operands decide which instructions are emitted, so their value has to be known
	// during conversion and cannot come from a register.
	if (psSrc->eType != TVREG_TYPE_IMMEDIATE) {
		Refuse(psState, pszImmediate);
	}
	if (psSrc->byMod != 0) {
		Refuse(psState, pszModifiers);
	}
	return psSrc->uNum;
}

/*
 * TVOP_SUBGROUP_BROADCAST.
 */

void ConvertSubgroupBroadcast(ZOR_STATE *psState, INPUT_CONV *psInputConv, const INPUT_INST *psInputInst)
{
	if (IsPredicated(psInputInst)) {
		Refuse(psState, "TVOP_SUBGROUP_BROADCAST cannot be predicated");
	}
	if (psInputInst->sDest.byMod != 0) {
		Refuse(psState, "TVOP_SUBGROUP_BROADCAST: dest cannot have any modifiers");
	}
	if (psInputInst->asSrc[0].byMod != 0) {
		Refuse(psState, "TVOP_SUBGROUP_BROADCAST: src0 cannot have any modifiers");
	}
	if (psInputInst->asSrc[1].byMod != 0) {
		Refuse(psState, "TVOP_SUBGROUP_BROADCAST: src1 cannot have any modifiers");
	}
	ZEL_UINT32 uCluster = CheckControl(psState, &psInputInst->asSrc[2], "TVOP_SUBGROUP_BROADCAST: src2 must be immediate",
	                                   "TVOP_SUBGROUP_BROADCAST: src2 cannot have any modifiers");
	// Clearing the lowest set bit leaves 0 for a power of two: 4 & 3 = 0, while 6 & 5 = 4 is
	// refused. Zero also passes and is given its meaning below.
	if ((uCluster & (uCluster - 1)) != 0) {
		Refuse(psState, "TVOP_SUBGROUP_BROADCAST: src2 must be power-of-two");
	}
	if (uCluster > DVQ_INSTANCES_PER_SLOT) {
		Refuse(psState, "TVOP_SUBGROUP_BROADCAST: src2 must be a factor of the slot size");
	}
	if (uCluster == 0) {
		// A cluster size of 0 stands for the whole slot.
		uCluster = DVQ_INSTANCES_PER_SLOT;
	}

	CODEBLOCK *psBlock = psInputConv->psBlock;
	ARG sOwn = OwnIndex(psState);
	ARG asTemp[4], asValue[4], asIndex[4];
	ZEL_UINT32 uMask = psInputInst->sDest.u.byMask & 0xFU;
	for (ZEL_UINT32 uChan = 0; uChan < 4; uChan++) {
		// All channels of both sources are converted before the first result is written, and
		// results stay in asTemp until the end, so a destination that overlaps a source does no
		// harm.
		if ((uMask >> uChan) & 1U) {
			asTemp[uChan] = MakeNewTempArg(psState);
			ConvertSourceChannel(psState, psBlock, &psInputInst->asSrc[0], uChan, &asValue[uChan], ZEL_FALSE, nullptr);
			ConvertSourceChannel(psState, psBlock, &psInputInst->asSrc[1], uChan, &asIndex[uChan], ZEL_FALSE, nullptr);
		}
	}

	if (uCluster == DVQ_INSTANCES_PER_SLOT) {
		for (ZEL_UINT32 uChan = 0; uChan < 4; uChan++) {
			if ((uMask >> uChan) & 1U) {
				// The predicate holds in the one instance whose own number equals the requested
				// index, and that instance supplies the value for the slot.
				ARG sPred = EqualPredicate(psState, psBlock, &asIndex[uChan], &sOwn);
				EmitInst2Src(psState, psBlock, nullptr, nullptr, IBROADCAST, &asTemp[uChan], &asValue[uChan], &sPred);
			}
		}
	} else if (uCluster == 1) {
		for (ZEL_UINT32 uChan = 0; uChan < 4; uChan++) {
			if ((uMask >> uChan) & 1U) {
				// In a cluster of one, an instance can only receive its own value, so the index is
				// not used.
				EmitInst1Src(psState, psBlock, nullptr, nullptr, IMOV, &asTemp[uChan], &asValue[uChan]);
			}
		}
	} else {
		// Each cluster in turn broadcasts among its own instances.
		ARG sCluster = MakeNewTempArg(psState);
		ARG sShift = Imm(psState, Log2(uCluster));
		ARG sSize = Imm(psState, uCluster);
		// The cluster number is the instance number divided by the cluster size. With size 4,
		// instance 6 is in cluster 1.
		EmitInst2Src(psState, psBlock, nullptr, nullptr, IASR, &sCluster, &sOwn, &sShift);
		ARG asTarget[4];
		for (ZEL_UINT32 uChan = 0; uChan < 4; uChan++) {
			if ((uMask >> uChan) & 1U) {
				asTarget[uChan] = MakeNewTempArg(psState);
				// Turns an index within the cluster into an index within the slot: cluster 1 of
				// size 4 with index 2 gives 1 * 4 + 2 = 6.
				EmitInst3Src(psState, psBlock, nullptr, nullptr, IUMAD32, &asTarget[uChan], &sCluster, &sSize,
				             &asIndex[uChan]);
				// The first real write to this temporary sits in a conditional block inside the
				// loop, so it is given a starting definition here without a defined value.
				EmitInst0Src(psState, psBlock, nullptr, nullptr, IUNINIT, &asTemp[uChan]);
			}
		}
		CODEBLOCK *psLoop;
		ARG sCounter;
		StartInstanceLoop(psState, psBlock, &psLoop, &sCounter, 0);
		ARG sTurn = EqualPredicate(psState, psLoop, &sCluster, &sCounter);
		CODEBLOCK *psInner = CreateBlockInCfg(psState, psLoop);
		CODEBLOCK *psJoin = CreateBlockInCfg(psState, psLoop);
		// The instances of one cluster enter psInner together while the others go directly to the
		// join. The broadcast inside therefore stays within that cluster, and different clusters
		// can ask for different source instances.
		SetBlockConditional(psState, psLoop, sTurn.uNumber, psInner, psJoin, ZEL_FALSE);
		for (ZEL_UINT32 uChan = 0; uChan < 4; uChan++) {
			if ((uMask >> uChan) & 1U) {
				ARG sPred = EqualPredicate(psState, psInner, &asTarget[uChan], &sOwn);
				EmitInst2Src(psState, psInner, nullptr, nullptr, IBROADCAST, &asTemp[uChan], &asValue[uChan], &sPred);
			}
		}
		SetBlockUnconditional(psState, psInner, psJoin);
		// One round is needed per cluster, not per instance: clusters of a quarter of the slot
		// take 4 rounds. Control returns to psLoop from the join, and psBlock becomes the exit
		// block.
		EndInstanceLoop(psState, psLoop, psJoin, &sCounter, DVQ_INSTANCES_PER_SLOT / uCluster, &psBlock);
	}

	// Converting a destination may emit code through psInputConv, so it must already point at the
	// block after the loop.
	psInputConv->psBlock = psBlock;
	for (ZEL_UINT32 uChan = 0; uChan < 4; uChan++) {
		if ((uMask >> uChan) & 1U) {
			ARG sDest;
			ConvertInputDestChannel(psState, psInputConv, &psInputInst->sDest, uChan, &sDest);
			EmitInst1Src(psState, psBlock, nullptr, nullptr, IMOV, &sDest, &asTemp[uChan]);
		}
	}
}

/*
 * TVOP_SUBGROUP_SHUFFLE.
 */

void ConvertSubgroupShuffle(ZOR_STATE *psState, INPUT_CONV *psInputConv, const INPUT_INST *psInputInst)
{
	if (IsPredicated(psInputInst)) {
		Refuse(psState, "SUBGROUP_SHUFFLE cannot be predicated");
	}
	if (psInputInst->sDest.byMod != 0) {
		Refuse(psState, "SUBGROUP_SHUFFLE: dest cannot have any modifiers");
	}
	if (psInputInst->asSrc[0].byMod != 0) {
		Refuse(psState, "SUBGROUP_SHUFFLE: src0 cannot have any modifiers");
	}
	if (psInputInst->asSrc[1].byMod != 0) {
		Refuse(psState, "SUBGROUP_SHUFFLE: src1 cannot have any modifiers");
	}
	ZEL_UINT32 uMode = CheckControl(psState, &psInputInst->asSrc[2], "SUBGROUP_SHUFFLE: src2 must be immediate",
	                                "SUBGROUP_SHUFFLE: src2 cannot have any modifiers");
	// Four modes exist. The selector is the target itself in mode 0, and is combined with the
	// instance's own number by XOR in mode 1, by subtraction in mode 2 and by addition in mode 3.
	if (uMode > 3) {
		Refuse(psState, "SUBGROUP_SHUFFLE: Bad src2 mode value (see TV_SUBGROUP_SHUFFLE_MODE)");
	}

	CODEBLOCK *psBlock = psInputConv->psBlock;
	ZEL_UINT32 uMask = psInputInst->sDest.u.byMask & 0xFU;
	ARG sOwn = OwnIndex(psState);
	ARG sSelector;
	// Only channel 0 of the selector is read, so all result channels come from the same instance.
	ConvertSourceChannel(psState, psBlock, &psInputInst->asSrc[1], 0, &sSelector, ZEL_FALSE, nullptr);
	ARG asValue[4], asTemp[4];
	for (ZEL_UINT32 uChan = 0; uChan < 4; uChan++) {
		if ((uMask >> uChan) & 1U) {
			ConvertSourceChannel(psState, psBlock, &psInputInst->asSrc[0], uChan, &asValue[uChan], ZEL_FALSE, nullptr);
			asTemp[uChan] = MakeNewTempArg(psState);
		}
	}

	ZEL_UINT32 uImmediate;
	// An exchange by a constant XOR of 0, 1 or 2 needs no loop. XOR with 0 is the instance itself,
	// hence a move; 1 and 2 each have a single instruction. Larger or unknown values take the
	// general path.
	if (uMode == 1 && IsImmediateSrc(psState, &sSelector, &uImmediate) && uImmediate <= 2) {
		static const IOPCODE s_aeExchange[] = {IMOV, IFDSX_ALT, IFDSY_ALT};
		for (ZEL_UINT32 uChan = 0; uChan < 4; uChan++) {
			if ((uMask >> uChan) & 1U) {
				EmitInst1Src(psState, psBlock, nullptr, nullptr, s_aeExchange[uImmediate], &asTemp[uChan],
				             &asValue[uChan]);
			}
		}
	} else {
		ARG sTarget = MakeNewTempArg(psState);
		// For instance 6 with selector 3 the target is 3 in mode 0, 6 ^ 3 = 5 in mode 1, 6 - 3 = 3
		// in mode 2 and 6 + 3 = 9 in mode 3.
		switch (uMode) {
		case 0:
			EmitInst1Src(psState, psBlock, nullptr, nullptr, IMOV, &sTarget, &sSelector);
			break;
		case 1:
			EmitInst2Src(psState, psBlock, nullptr, nullptr, IXOR, &sTarget, &sOwn, &sSelector);
			break;
		case 2: {
			INST *psSub = EmitInst2Src(psState, psBlock, nullptr, nullptr, IUADD32, &sTarget, &sOwn, &sSelector);
			// The subtraction is an addition with the selector negated. A result below 0 wraps to
			// a large unsigned number that equals no turn of the loop.
			SetNegateModifier(psState, psSub, 1, ZEL_TRUE);
			break;
		}
		default:
			EmitInst2Src(psState, psBlock, nullptr, nullptr, IUADD32, &sTarget, &sOwn, &sSelector);
			break;
		}
		// Results go to temporaries so that a destination that is also a
		// source is read unchanged by every turn.
		for (ZEL_UINT32 uChan = 0; uChan < 4; uChan++) {
			if ((uMask >> uChan) & 1U) {
				// The loop writes this temporary only under a predicate. If the target is no
				// instance of the slot, no turn matches and the result keeps this undefined value.
				EmitInst0Src(psState, psBlock, nullptr, nullptr, IUNINIT, &asTemp[uChan]);
			}
		}
		CODEBLOCK *psLoop;
		ARG sCounter;
		StartInstanceLoop(psState, psBlock, &psLoop, &sCounter, 0);
		ARG sZero = Imm(psState, 0);
		for (ZEL_UINT32 uChan = 0; uChan < 4; uChan++) {
			if ((uMask >> uChan) & 1U) {
				// The turn predicate picks the sender and sWanted below picks the receivers.
				// Instances may want different senders, so each one sees all the values and keeps
				// the one from its own target.
				ARG sTurn = EqualPredicate(psState, psLoop, &sCounter, &sOwn);
				ARG sValue = MakeNewTempArg(psState);
				// The last source is the value to deliver for a turn that no running instance
				// claims.
				EmitInst3Src(psState, psLoop, nullptr, nullptr, IBROADCAST_SAFE, &sValue, &asValue[uChan], &sTurn,
				             &sZero);
				ARG sWanted = EqualPredicate(psState, psLoop, &sTarget, &sCounter);
				INST *psMov = EmitInst1Src(psState, psLoop, nullptr, nullptr, IMOV, &asTemp[uChan], &sValue);
				// Without the predicate each turn would overwrite the result and the last
				// instance's value would remain.
				SetPredSrc(psState, psMov, sWanted.uNumber, ZEL_FALSE);
			}
		}
		// The body is a single block, so it is both the loop head and the block that carries the
		// step and the test.
		EndInstanceLoop(psState, psLoop, psLoop, &sCounter, DVQ_INSTANCES_PER_SLOT, &psBlock);
	}

	psInputConv->psBlock = psBlock;
	for (ZEL_UINT32 uChan = 0; uChan < 4; uChan++) {
		if ((uMask >> uChan) & 1U) {
			ARG sDest;
			ConvertInputDestChannel(psState, psInputConv, &psInputInst->sDest, uChan, &sDest);
			EmitInst1Src(psState, psBlock, nullptr, nullptr, IMOV, &sDest, &asTemp[uChan]);
		}
	}
}

/*
 * The arithmetic family.
 */

IOPCODE GetSubgroupCombineOpcode(ZEL_UINT32 uOperation, SUBGROUP_KIND eKind, ZEL_UINT32 uWidthClass)
{
	// [operation][kind][8, 16, 32]
	static const IOPCODE s_aeTable[4][3][3] = {
	    {{IFADD, IFADD, IFADD}, {IUADD8, IUADD16, IUADD32}, {IIADD8, IIADD16, IIADD32}},
	    {{IFMUL, IFMUL, IFMUL}, {IUMUL8, IUMUL16, IUMUL32}, {IIMUL8, IIMUL16, IIMUL32}},
	    {{IFMIN, IFMIN, IFMIN}, {IUMIN8, IUMIN16, IUMIN32}, {IIMIN8, IIMIN16, IIMIN32}},
	    {{IFMAX, IFMAX, IFMAX}, {IUMAX8, IUMAX16, IUMAX32}, {IIMAX8, IIMAX16, IIMAX32}},
	};
	ZEL_UINT32 uWidthIdx;
	switch (uWidthClass) {
	case 8:
		uWidthIdx = 0;
		break;
	case 16:
		uWidthIdx = 1;
		break;
	case 32:
		uWidthIdx = 2;
		break;
	default:
		// Width classes other than 8, 16 and 32 have no single instruction; 64-bit values are
		// combined by Combine64.
		return IINVALID;
	}
	// Bitwise operations come before the kind is checked, because the same opcode serves floats,
	// signed and unsigned values at all three widths.
	switch (uOperation) {
	case SUBGROUP_OP_AND:
		return IAND;
	case SUBGROUP_OP_OR:
		return IOR;
	case SUBGROUP_OP_XOR:
		return IXOR;
	default:
		break;
	}
	// Guards the table, which has four rows and three kinds.
	if (uOperation > SUBGROUP_OP_MAX || eKind > SUBGROUP_KIND_SIGNED) {
		return IINVALID;
	}
	// Floats have no 8-bit class.
	if (eKind == SUBGROUP_KIND_FLOAT && uWidthClass == 8) {
		return IINVALID;
	}
	// The kind index runs float, unsigned, signed. MIN of signed 16-bit values is row 2, kind 2,
	// width 1, which is IIMIN16.
	return s_aeTable[uOperation][eKind][uWidthIdx];
}

ZEL_UINT32 GetSubgroupIdentity(ZEL_UINT32 uOperation, SUBGROUP_KIND eKind, ZEL_UINT32 uBitWidth)
{
	// Width 0 means unspecified and is taken as 32, as is anything above 32. This also keeps the
	// shift below in the range 0 to 31.
	ZEL_UINT32 uWidth = (uBitWidth == 0 || uBitWidth > 32) ? 32 : uBitWidth;
	// 2^W - 1 without shifting by the full width.
	ZEL_UINT32 uMask = uWidth == 32 ? 0xFFFFFFFFU : (1U << uWidth) - 1;
	// Highest bit of the width, the sign bit of a signed value. For width 8 it is 0x80 and uMask
	// is 0xFF, so MIN starts at 0x7F signed or 0xFF unsigned, and MAX at 0x80 signed or 0
	// unsigned.
	ZEL_UINT32 uTopBit = 1U << (uWidth - 1);
	switch (uOperation) {
	case SUBGROUP_OP_MUL:
		// Float identities are 32-bit patterns whatever the width, since 16-bit floats are also
		// accumulated at full precision.
		return eKind == SUBGROUP_KIND_FLOAT ? FLOAT_ONE : 1U;
	case SUBGROUP_OP_MIN:
		if (eKind == SUBGROUP_KIND_FLOAT) {
			return FLOAT_POS_INFINITY;
		}
		return eKind == SUBGROUP_KIND_SIGNED ? uTopBit - 1 : uMask;
	case SUBGROUP_OP_MAX:
		if (eKind == SUBGROUP_KIND_FLOAT) {
			return FLOAT_NEG_INFINITY;
		}
		return eKind == SUBGROUP_KIND_SIGNED ? uTopBit : 0U;
	case SUBGROUP_OP_AND:
		return uMask;
	default:
		// ADD, OR and XOR all leave a value unchanged when combined with 0.
		return 0;
	}
}

static ZEL_BOOL GetSubgroupKind(ZEL_UINT32 eFormat, SUBGROUP_KIND *peKind, ZEL_UINT32 *puWidthClass)
{
	// Maps the source format to the kind of arithmetic and the width of the combine opcode. On
	// ZEL_FALSE neither output has been written, so the caller must stop there.
	switch (eFormat) {
	case TV_REGFORMAT_F32:
		*peKind = SUBGROUP_KIND_FLOAT;
		*puWidthClass = 32;
		return ZEL_TRUE;
	case TV_REGFORMAT_F16:
		*peKind = SUBGROUP_KIND_FLOAT;
		*puWidthClass = 16;
		return ZEL_TRUE;
	case TV_REGFORMAT_U32:
	case TV_REGFORMAT_8:
		*peKind = SUBGROUP_KIND_UNSIGNED;
		*puWidthClass = 32;
		return ZEL_TRUE;
	case TV_REGFORMAT_U16:
		*peKind = SUBGROUP_KIND_UNSIGNED;
		*puWidthClass = 16;
		return ZEL_TRUE;
	case TV_REGFORMAT_U8_UN:
		*peKind = SUBGROUP_KIND_UNSIGNED;
		*puWidthClass = 8;
		return ZEL_TRUE;
	case TV_REGFORMAT_I32:
		*peKind = SUBGROUP_KIND_SIGNED;
		*puWidthClass = 32;
		return ZEL_TRUE;
	case TV_REGFORMAT_I16:
		*peKind = SUBGROUP_KIND_SIGNED;
		*puWidthClass = 16;
		return ZEL_TRUE;
	case TV_REGFORMAT_I8_UN:
		*peKind = SUBGROUP_KIND_SIGNED;
		*puWidthClass = 8;
		return ZEL_TRUE;
	default:
		return ZEL_FALSE;
	}
}

// A 16-bit float sum or product computed at full precision is rounded back
// after every step, so that the running value is what half-precision
// arithmetic would give.
static void RoundToHalf(ZOR_STATE *psState, CODEBLOCK *psBlock, const ARG *psValue, ZEL_UINT32 uPred)
{
	// Packing to half and unpacking again drops the extra precision: 1 + 2^-12 comes back as 1.0,
	// because half floats near 1 are 2^-10 apart.
	ARG sPacked = MakeNewTempArg(psState);
	INST *psPack = EmitInst1Src(psState, psBlock, nullptr, nullptr, IPCK, &sPacked, psValue);
	psPack->u.psPckTo->uParam0 = TV_PCK_FORMAT_F16F16;
	psPack->u.psPckTo->uChanCount = 1;
	psPack->u.psPckTo->uParam2 = 0;
	psPack->u.psPckTo->uParam3 = 0;
	// Pack and unpack carry the same predicate. If the unpack ran alone it would overwrite the
	// accumulator from a temporary that was not written.
	SetOptionalPredicate(psState, psPack, uPred, ZEL_FALSE);
	INST *psUnpack = EmitInst1Src(psState, psBlock, nullptr, nullptr, IUNPCK, psValue, &sPacked);
	psUnpack->u.psUnpck->eSrcFormat = TV_PCK_FORMAT_F16F16;
	psUnpack->u.psUnpck->uParam0 = 0;
	psUnpack->u.psUnpck->uParam1 = 0;
	psUnpack->u.psUnpck->uParam2 = 0;
	SetOptionalPredicate(psState, psUnpack, uPred, ZEL_FALSE);
}

static void GetSubgroupIdentity64(ZEL_UINT32 uOperation, SUBGROUP_KIND eKind, ZEL_UINT32 *puLow, ZEL_UINT32 *puHigh)
{
	// Any kind other than signed is treated as unsigned. Signed MIN starts at 0x7FFFFFFF:FFFFFFFF
	// and signed MAX at 0x80000000:00000000, the two ends of the signed 64-bit range.
	ZEL_BOOL bSigned = eKind == SUBGROUP_KIND_SIGNED ? ZEL_TRUE : ZEL_FALSE;
	switch (uOperation) {
	case SUBGROUP_OP_MUL:
		*puLow = 1;
		*puHigh = 0;
		return;
	case SUBGROUP_OP_MIN:
		*puLow = 0xFFFFFFFFU;
		*puHigh = bSigned ? 0x7FFFFFFFU : 0xFFFFFFFFU;
		return;
	case SUBGROUP_OP_MAX:
		*puLow = 0;
		*puHigh = bSigned ? 0x80000000U : 0;
		return;
	case SUBGROUP_OP_AND:
		*puLow = 0xFFFFFFFFU;
		*puHigh = 0xFFFFFFFFU;
		return;
	default:
		*puLow = 0;
		*puHigh = 0;
		return;
	}
}

void CopyAccumulatorToResult(ZOR_STATE *psState, CODEBLOCK *psBlock, ZEL_UINT32 uAccMask, ZEL_UINT32 uResultMask,
                             ZEL_UINT32 uBitWidth, ZEL_UINT32 uChan, ZEL_UINT32 uPred, const ARG *asAcc,
                             const ARG *asResult)
{
	(void)uAccMask;
	if (((uResultMask >> uChan) & 1U) == 0) {
		return;
	}
	// A 64-bit value takes two entries of asAcc and asResult, low word first; narrower values take
	// one.
	ZEL_UINT32 uWords = uBitWidth == 64 ? 2U : 1U;
	for (ZEL_UINT32 uWord = 0; uWord < uWords; uWord++) {
		// Callers pass the turn predicate, so an instance captures the accumulator in its own turn
		// and keeps that snapshot through the later rounds.
		INST *psMov = EmitInst1Src(psState, psBlock, nullptr, nullptr, IMOV, &asResult[uWord], &asAcc[uWord]);
		SetOptionalPredicate(psState, psMov, uPred, ZEL_FALSE);
	}
}

// Combines the broadcast pair into the accumulator pair under uPred.
// Starts the loop over the instances: sTurn holds in the instance whose turn
// it is; the predicate returned holds where the turn's instance shares this
// instance's cluster (ZOR_PREDREG_NONE when the cluster is the whole slot).
static ZEL_UINT32 StartClusterLoop(ZOR_STATE *psState, CODEBLOCK *psBlock, ZEL_UINT32 uCluster, const ARG *psOwn,
                                   CODEBLOCK **ppsLoop, ARG *psCounter, ARG *psTurn)
{
	ZEL_UINT32 uLog = Log2(uCluster);
	ARG sOwnCluster;
	// The instance's own cluster does not change from turn to turn, so it is computed once. It has
	// to be emitted before StartInstanceLoop closes psBlock.
	if (uCluster < DVQ_INSTANCES_PER_SLOT) {
		sOwnCluster = MakeNewTempArg(psState);
		ARG sShift = Imm(psState, uLog);
		EmitInst2Src(psState, psBlock, nullptr, nullptr, IASR, &sOwnCluster, psOwn, &sShift);
	}
	StartInstanceLoop(psState, psBlock, ppsLoop, psCounter, 0);
	*psTurn = EqualPredicate(psState, *ppsLoop, psCounter, psOwn);
	if (uCluster >= DVQ_INSTANCES_PER_SLOT) {
		// With one cluster per slot each turn counts for each instance, so the combine step needs
		// no predicate.
		return ZOR_PREDREG_NONE;
	}
	ARG sTurnCluster = MakeNewTempArg(psState);
	ARG sShift = Imm(psState, uLog);
	// The turn's cluster depends on the counter and is computed again in each round. With size 4,
	// instance 6 (cluster 1) accepts turns 4 to 7, whose numbers shifted right by 2 give 1.
	EmitInst2Src(psState, *ppsLoop, nullptr, nullptr, IASR, &sTurnCluster, psCounter, &sShift);
	return EqualPredicate(psState, *ppsLoop, &sTurnCluster, &sOwnCluster).uNumber;
}

static void Combine64(ZOR_STATE *psState, CODEBLOCK *psBlock, ZEL_UINT32 uOperation, SUBGROUP_KIND eKind,
                      ZEL_UINT32 uPred, ARG *asAcc, const ARG *asTheirs)
{
	ZEL_BOOL bSigned = eKind == SUBGROUP_KIND_SIGNED ? ZEL_TRUE : ZEL_FALSE;
	// The 64-bit helpers take two operands as four words: low and high of the accumulator, then
	// low and high of the incoming value.
	ARG asSrc[4] = {asAcc[0], asAcc[1], asTheirs[0], asTheirs[1]};
	ARG asNew[2];
	switch (uOperation) {
	case SUBGROUP_OP_ADD:
		// The addition writes the accumulator directly under uPred, so it returns without the
		// predicated copy at the end.
		EmitInt64AddInst(psState, psBlock, nullptr, nullptr, ZOR_INT64_ADD_64, asAcc, uPred, ZEL_FALSE, asSrc, nullptr,
		                 bSigned);
		return;
	case SUBGROUP_OP_MUL:
		// The product goes to new temporaries, so neither accumulator word changes before both
		// result words are known. The predicate is applied by the final copy instead.
		asNew[0] = MakeNewTempArg(psState);
		asNew[1] = MakeNewTempArg(psState);
		EmitInt64Mul(psState, psBlock, nullptr, asNew, ZOR_PREDREG_NONE, ZEL_FALSE, asSrc, nullptr, bSigned);
		break;
	case SUBGROUP_OP_MIN:
	case SUBGROUP_OP_MAX: {
		// Theirs replaces the accumulator when it is below (MIN) or above (MAX) it.
		ARG asCompared[4] = {asTheirs[0], asTheirs[1], asAcc[0], asAcc[1]};
		ARG sTake = MakeNewTempArg(psState);
		EmitInt64Compare(psState, psBlock, nullptr, &sTake, asCompared,
		                 uOperation == SUBGROUP_OP_MIN ? TEST_TYPE_LT : TEST_TYPE_GT, bSigned);
		ARG sZero = Imm(psState, 0);
		for (ZEL_UINT32 uWord = 0; uWord < 2; uWord++) {
			asNew[uWord] = MakeNewTempArg(psState);
			// Selects the incoming word where sTake is not 0. Both words use the same comparison
			// result, so the new value is never made of halves from two different values.
			INST *psSelect = EmitInst4Src(psState, psBlock, nullptr, nullptr, IMOVC_U32, &asNew[uWord], &sTake, &sZero,
			                              &asTheirs[uWord], &asAcc[uWord]);
			SetInstTestType(psState, psSelect, TEST_TYPE_NEQ);
		}
		break;
	}
	case SUBGROUP_OP_AND:
	case SUBGROUP_OP_OR:
	case SUBGROUP_OP_XOR: {
		IOPCODE eOpcode = uOperation == SUBGROUP_OP_AND ? IAND : uOperation == SUBGROUP_OP_OR ? IOR : IXOR;
		for (ZEL_UINT32 uWord = 0; uWord < 2; uWord++) {
			// Bitwise operations have no carry between the words, so each word can be combined in
			// place on its own.
			INST *psInst =
			    EmitInst2Src(psState, psBlock, nullptr, nullptr, eOpcode, &asAcc[uWord], &asAcc[uWord], &asTheirs[uWord]);
			SetOptionalPredicate(psState, psInst, uPred, ZEL_FALSE);
		}
		return;
	}
	default:
		ZOR_ASSERT(ZEL_FALSE);
		return;
	}
	for (ZEL_UINT32 uWord = 0; uWord < 2; uWord++) {
		// Instances outside the turn's cluster compute asNew too, but the predicate keeps their
		// accumulator as it was.
		INST *psMov = EmitInst1Src(psState, psBlock, nullptr, nullptr, IMOV, &asAcc[uWord], &asNew[uWord]);
		SetOptionalPredicate(psState, psMov, uPred, ZEL_FALSE);
	}
}

// The 64-bit opcodes: value words in sources 0 and 1, result words in the
// two destinations, accumulators in temporaries.
static void ConvertSubgroupArith64(ZOR_STATE *psState, INPUT_CONV *psInputConv, const INPUT_INST *psInputInst,
                                   ZEL_UINT32 uOperation, SUBGROUP_KIND eKind, ZEL_UINT32 uMode, ZEL_UINT32 uCluster)
{
	// The two destinations here are the low and high words of one result. In the 32-bit opcodes
	// they are instead the accumulator and the per-instance result.
	const INPUT_REGISTER *psLowDest = &psInputInst->sDest;
	const INPUT_REGISTER *psHighDest = &psInputInst->sDest2;
	ZEL_UINT32 uLowMask = psLowDest->u.byMask & 0xFU;
	ZEL_UINT32 uHighMask = psHighDest->u.byMask & 0xFU;
	// A channel is processed if either word of it is wanted, because the combine step always needs
	// both words.
	ZEL_UINT32 uChanMask = uLowMask | uHighMask;
	CODEBLOCK *psBlock = psInputConv->psBlock;
	ARG sOwn = OwnIndex(psState);
	ZEL_UINT32 auIdentity[2];
	GetSubgroupIdentity64(uOperation, eKind, &auIdentity[0], &auIdentity[1]);
	ARG asIdentity[2] = {Imm(psState, auIdentity[0]), Imm(psState, auIdentity[1])};
	ARG aasValue[4][2], aasAcc[4][2], aasResult[4][2];
	for (ZEL_UINT32 uChan = 0; uChan < 4; uChan++) {
		if (((uChanMask >> uChan) & 1U) == 0) {
			continue;
		}
		for (ZEL_UINT32 uWord = 0; uWord < 2; uWord++) {
			ConvertSourceChannel(psState, psBlock, &psInputInst->asSrc[uWord], uChan, &aasValue[uChan][uWord], ZEL_FALSE,
			                     nullptr);
			aasAcc[uChan][uWord] = MakeNewTempArg(psState);
			// Starting from the identity makes the first combine return the first value unchanged,
			// and defines the result in mode 2 for the first instance of a cluster.
			EmitInst1Src(psState, psBlock, nullptr, nullptr, ILIMM, &aasAcc[uChan][uWord], &asIdentity[uWord]);
			aasResult[uChan][uWord] = MakeNewTempArg(psState);
			// In mode 0 the accumulator is the result and this temporary stays unused. In modes 1
			// and 2 its writes are predicated, so it needs a starting definition.
			if (uMode != 0) {
				EmitInst0Src(psState, psBlock, nullptr, nullptr, IUNINIT, &aasResult[uChan][uWord]);
			}
		}
	}

	CODEBLOCK *psLoop;
	ARG sCounter, sTurn;
	ZEL_UINT32 uAccPred = StartClusterLoop(psState, psBlock, uCluster, &sOwn, &psLoop, &sCounter, &sTurn);
	for (ZEL_UINT32 uChan = 0; uChan < 4; uChan++) {
		if (((uChanMask >> uChan) & 1U) == 0) {
			continue;
		}
		ARG asTheirs[2];
		for (ZEL_UINT32 uWord = 0; uWord < 2; uWord++) {
			asTheirs[uWord] = MakeNewTempArg(psState);
			// The identity is also the value for a turn without a running instance, so such a turn
			// leaves the accumulator unchanged.
			EmitInst3Src(psState, psLoop, nullptr, nullptr, IBROADCAST_SAFE, &asTheirs[uWord], &aasValue[uChan][uWord],
			             &sTurn, &asIdentity[uWord]);
		}
		// Copying before the combine leaves the instance's own value out (mode 2), and copying
		// after it takes the value in (mode 1). Moving either copy across Combine64 would swap the
		// two meanings.
		if (uMode == 2) {
			CopyAccumulatorToResult(psState, psLoop, uChanMask, uChanMask, 64, uChan, sTurn.uNumber, aasAcc[uChan],
			                        aasResult[uChan]);
		}
		Combine64(psState, psLoop, uOperation, eKind, uAccPred, aasAcc[uChan], asTheirs);
		if (uMode == 1) {
			CopyAccumulatorToResult(psState, psLoop, uChanMask, uChanMask, 64, uChan, sTurn.uNumber, aasAcc[uChan],
			                        aasResult[uChan]);
		}
	}
	EndInstanceLoop(psState, psLoop, psLoop, &sCounter, DVQ_INSTANCES_PER_SLOT, &psBlock);
	psInputConv->psBlock = psBlock;

	for (ZEL_UINT32 uChan = 0; uChan < 4; uChan++) {
		// Modes 1 and 2 deliver the snapshot taken in the instance's own turn; mode 0 delivers the
		// accumulator after the last turn.
		const ARG *asFinal = uMode == 0 ? aasAcc[uChan] : aasResult[uChan];
		ARG sDest;
		if ((uLowMask >> uChan) & 1U) {
			ConvertInputDestChannel(psState, psInputConv, psLowDest, uChan, &sDest);
			EmitInst1Src(psState, psBlock, nullptr, nullptr, IMOV, &sDest, &asFinal[0]);
		}
		if ((uHighMask >> uChan) & 1U) {
			ConvertInputDestChannel(psState, psInputConv, psHighDest, uChan, &sDest);
			EmitInst1Src(psState, psBlock, nullptr, nullptr, IMOV, &sDest, &asFinal[1]);
		}
	}
}

// Whole-slot reductions into local memory combine by one local-memory
// atomic per instance and channel instead of looping over the instances.
static void ConvertSubgroupArithLocal(ZOR_STATE *psState, INPUT_CONV *psInputConv, const INPUT_INST *psInputInst,
                                      ZEL_UINT32 uOperation, SUBGROUP_KIND eKind, ZEL_UINT32 uMode,
                                      ZEL_UINT32 uBitWidth, IOPCODE eCombine)
{
	// The caller comes here only for whole-slot operations with a non-empty accumulator mask on a
	// local-memory destination. ADD, MIN and MAX must also be 32-bit integer operations.
	const INPUT_REGISTER *psAccDest = &psInputInst->sDest;
	const INPUT_REGISTER *psResultDest = &psInputInst->sDest2;
	ZEL_UINT32 uAccMask = psAccDest->u.byMask & 0xFU;
	ZEL_UINT32 uResultMask = psResultDest->u.byMask & 0xFU;
	ZEL_UINT32 uAtomicOp;
	switch (uOperation) {
	case SUBGROUP_OP_ADD:
		ZOR_ASSERT_TEXT(eKind != SUBGROUP_KIND_FLOAT, "eDataType != DATA_TYPE_FLOAT");
		uAtomicOp = LMATOM_OP_ADD;
		break;
	case SUBGROUP_OP_MIN:
		uAtomicOp = eKind == SUBGROUP_KIND_SIGNED ? LMATOM_OP_IMIN : LMATOM_OP_UMIN;
		break;
	case SUBGROUP_OP_MAX:
		uAtomicOp = eKind == SUBGROUP_KIND_SIGNED ? LMATOM_OP_IMAX : LMATOM_OP_UMAX;
		break;
	case SUBGROUP_OP_AND:
		uAtomicOp = LMATOM_OP_AND;
		break;
	case SUBGROUP_OP_OR:
		uAtomicOp = LMATOM_OP_OR;
		break;
	case SUBGROUP_OP_XOR:
		uAtomicOp = LMATOM_OP_XOR;
		break;
	default:
		// MUL has no atomic in this switch; the caller's condition leaves it to the loop.
		ZOR_UNREACHABLE();
	}
	ATOMIC_MODIFIERS sMods = {LDST_BUFFER_TYPE_LOCALM, 0, 0, 0};
	GetC11MemoryOrder(psState, psInputInst, &sMods.eLevel, &sMods.eScope);
	// The index the operand's plain local-memory accesses depend on.
	sMods.uIndex = psState->psSAOffsets->uLocalMemoryCount != 0 ? psAccDest->uArrayTag : 0U;
	ARG sIdentity = Imm(psState, GetSubgroupIdentity(uOperation, eKind, uBitWidth));

	CODEBLOCK *psBlock = psInputConv->psBlock;
	ARG sIndex;
	if (psAccDest->eRelativeIndex != TVREG_RELATIVEINDEX_NONE) {
		// The index is computed once in front of the channel loop and shared by the atomics of all
		// channels.
		GetRelativeIndexInDwords(psState, psBlock, psAccDest, &sIndex);
	} else {
		sIndex = Imm(psState, 0);
	}
	for (ZEL_UINT32 uChan = 0; uChan < 4; uChan++) {
		if (((uAccMask >> uChan) & 1U) == 0) {
			continue;
		}
		ARG sValue;
		// The source is converted ahead of the identity store below, so any code that fetches it
		// comes before the word is overwritten.
		ConvertSourceChannel(psState, psBlock, &psInputInst->asSrc[0], uChan, &sValue, ZEL_FALSE, nullptr);
		ARG sStart;
		INST *psWrite = ConvertLocalMemoryAccess(psState, psBlock, &sStart, psAccDest, uChan, ZEL_FALSE);
		// The access returns the store instruction and, in sStart, the argument it stores. Loading
		// the identity has to be inserted before that store, not appended after it.
		EmitInst1Src(psState, psBlock, nullptr, psWrite, ILIMM, &sStart, &sIdentity);

		ZEL_UINT32 uArray, uOffset;
		GetLocalMemoryRegister(psState, psAccDest, uChan, &uArray, &uOffset);
		ARG sElement;
		InitArrayArg(psState, uArray, uOffset, &sElement);
		if (uMode == 0) {
			// In mode 0 the previous content is of no interest, so the atomic has no destination;
			// the total is read back once all channels are done.
			EmitLocalMemoryAtomic(psState, psBlock, uAtomicOp, &sMods, nullptr, &sElement, &sIndex, &sValue, nullptr);
			continue;
		}
		ARG sOld = MakeNewTempArg(psState);
		// The old value is what the word held just before this instance's contribution, which is
		// the running result without it.
		EmitLocalMemoryAtomic(psState, psBlock, uAtomicOp, &sMods, &sOld, &sElement, &sIndex, &sValue, nullptr);
		ZOR_ASSERT((uResultMask >> uChan) & 1U);
		ARG sDest;
		ConvertInputDestChannel(psState, psInputConv, psResultDest, uChan, &sDest);
		if (uMode == 1) {
			// The old value combined with the instance's own value gives the result including it.
			// If the word held 5 and the instance adds 3, mode 1 delivers 8 and mode 2 delivers 5.
			EmitInst2Src(psState, psBlock, nullptr, nullptr, eCombine, &sDest, &sOld, &sValue);
		} else {
			EmitInst1Src(psState, psBlock, nullptr, nullptr, IMOV, &sDest, &sOld);
		}
	}
	if (uMode != 0) {
		// Modes 1 and 2 have already written their per-instance results inside the loop.
		return;
	}
	// Every instance's atomic has run: the word holds the combined value.
	for (ZEL_UINT32 uChan = 0; uChan < 4; uChan++) {
		if (((uResultMask >> uChan) & 1U) == 0) {
			continue;
		}
		// Only accumulator channels were initialised and combined. The caller's mask check ensures
		// that a non-empty result mask equals the accumulator mask.
		ZOR_ASSERT_TEXT((uAccMask >> uChan) & 1U, "psInputInst->sDest.u.byMask & (1 << uChan)");
		ARG sFinal, sDest;
		ConvertLocalMemoryAccess(psState, psBlock, &sFinal, psAccDest, uChan, ZEL_TRUE);
		ConvertInputDestChannel(psState, psInputConv, psResultDest, uChan, &sDest);
		EmitInst1Src(psState, psBlock, nullptr, nullptr, IMOV, &sDest, &sFinal);
	}
}

void ConvertSubgroupArith(ZOR_STATE *psState, INPUT_CONV *psInputConv, const INPUT_INST *psInputInst)
{
	ZEL_BOOL b64 = psInputInst->eOpCode >= TVOP_SUBGROUP_ADD64 ? ZEL_TRUE : ZEL_FALSE;
	// The 64-bit opcodes form a second run in the same operation order, so subtracting the start
	// of the matching run gives the same operation number for both.
	ZEL_UINT32 uOperation = static_cast<ZEL_UINT32>(psInputInst->eOpCode - (b64 ? TVOP_SUBGROUP_ADD64 : TVOP_SUBGROUP_ADD));
	// A 64-bit value occupies sources 0 and 1, which moves the three controls (mode, bit width,
	// cluster size) from sources 1 to 3 to sources 2 to 4.
	ZEL_UINT32 uFirstControl = b64 ? 2 : 1;
	const INPUT_REGISTER *psAccDest = &psInputInst->sDest;
	const INPUT_REGISTER *psResultDest = &psInputInst->sDest2;

	if (IsPredicated(psInputInst)) {
		Refuse(psState, "SUBGROUP_X cannot be predicated");
	}
	if (psAccDest->byMod != 0) {
		Refuse(psState, "SUBGROUP_X: accumulator cannot have any modifiers");
	}
	if (psResultDest->byMod != 0) {
		Refuse(psState, "SUBGROUP_X: per-instance dest cannot have any modifiers");
	}
	if (psInputInst->asSrc[0].byMod != 0 || (b64 && psInputInst->asSrc[1].byMod != 0)) {
		Refuse(psState, "SUBGROUP_X: src0 cannot have any modifiers");
	}
	SUBGROUP_KIND eKind;
	ZEL_UINT32 uWidthClass;
	// Kind and width class come from the format of source 0 alone; in the 64-bit opcodes that is
	// the low word.
	if (!GetSubgroupKind(psInputInst->asSrc[0].eFormat, &eKind, &uWidthClass)) {
		Refuse(psState, "SUBGROUP_X: Unhandled source 0 format");
	}
	ZEL_UINT32 uMode = CheckControl(psState, &psInputInst->asSrc[uFirstControl], "SUBGROUP_X: src1 must be immediate",
	                                "SUBGROUP_X: src1 cannot have any modifiers");
	if (uMode > 2) {
		Refuse(psState, "SUBGROUP_X: Bad src1 mode value (see TV_SUBGROUP_ARITH_MODE)");
	}
	ZEL_UINT32 uBitWidth = CheckControl(psState, &psInputInst->asSrc[uFirstControl + 1],
	                                    "SUBGROUP_X: src2 must be immediate", "SUBGROUP_X: src2 cannot have any modifiers");
	if (uBitWidth > 64) {
		Refuse(psState, "SUBGROUP_X: Bad src2 bit-width (must be <= 64)");
	}
	ZEL_UINT32 uCluster = CheckControl(psState, &psInputInst->asSrc[uFirstControl + 2],
	                                   "SUBGROUP_X: src3 must be immediate", "SUBGROUP_X: src3 cannot have any modifiers");
	// Zero passes this test and later selects the whole slot; 6 is refused because 6 & 5 = 4.
	if ((uCluster & (uCluster - 1)) != 0) {
		Refuse(psState, "SUBGROUP_X: Bad src3 cluster-size (must be power of two)");
	}
	if (uCluster > DVQ_INSTANCES_PER_SLOT) {
		Refuse(psState, "SUBGROUP_X: Bad src3 cluster-size (must be factor of slot size)");
	}
	if (uCluster == 0) {
		uCluster = DVQ_INSTANCES_PER_SLOT;
	}
	// Widths 33 to 63 have no class; the 64-bit opcodes need width 64 and
	// the 32-bit ones refuse it.
	if (uBitWidth == 64) {
		uWidthClass = 64;
	} else if (uBitWidth > 32) {
		uWidthClass = 0;
	}
	// Widths up to 32 keep the format's class and affect only the identity. A U16 source with
	// width 12 combines with 16-bit opcodes, but its MIN starts from 0xFFF. Width 48 ends up in
	// class 0 and is refused.
	if (uWidthClass == 0 || (uWidthClass == 64) != (b64 != 0)) {
		Refuse(psState, "SUBGROUP_X: Unhandled source 0 format");
	}
	ZEL_UINT32 uAccMask = psAccDest->u.byMask & 0xFU;
	ZEL_UINT32 uResultMask = psResultDest->u.byMask & 0xFU;
	// A mode 0 operation may leave out the per-instance result. Modes 1 and 2 need matching masks,
	// since the local-memory path writes a result for each accumulator channel. Width 64 is exempt
	// because its masks select low and high words.
	if (uBitWidth <= 32 && uAccMask != uResultMask && (uResultMask != 0 || uMode != 0)) {
		Refuse(psState, "SUBGROUP_X: accumulator and per-instance result must have the same write-mask");
	}
	if (b64) {
		// Pairs of words have no float arithmetic: only the bitwise operations take floats.
		if (eKind == SUBGROUP_KIND_FLOAT && uOperation < SUBGROUP_OP_AND) {
			Refuse(psState, "SUBGROUP_X: Unhandled source 0 format");
		}
		ConvertSubgroupArith64(psState, psInputConv, psInputInst, uOperation, eKind, uMode, uCluster);
		return;
	}
	IOPCODE eCombine = GetSubgroupCombineOpcode(uOperation, eKind, uWidthClass);
	// The class is 8, 16 or 32 by now, and GetSubgroupKind gives no 8-bit float, so the table has
	// an entry for each operation up to XOR.
	ZOR_ASSERT(eCombine != IINVALID);
	// MIN and MAX return one of their inputs, which needs no rounding; sums and products can gain
	// precision that a half float cannot hold.
	ZEL_BOOL bRoundToHalf = (eKind == SUBGROUP_KIND_FLOAT && uWidthClass == 16 &&
	                         (uOperation == SUBGROUP_OP_ADD || uOperation == SUBGROUP_OP_MUL))
	                            ? ZEL_TRUE
	                            : ZEL_FALSE;
	// The atomic path works on the destination word itself, so it needs the whole slot as one
	// cluster. Bitwise operations qualify for any kind and width. MUL, float arithmetic and
	// narrower ADD, MIN and MAX go through the loop below.
	if (psAccDest->eType == TVREG_TYPE_LOCAL && uAccMask != 0 && uCluster == DVQ_INSTANCES_PER_SLOT &&
	    (uOperation >= SUBGROUP_OP_AND ||
	     ((uOperation == SUBGROUP_OP_ADD || uOperation == SUBGROUP_OP_MIN || uOperation == SUBGROUP_OP_MAX) &&
	      eKind != SUBGROUP_KIND_FLOAT && uWidthClass == 32))) {
		ConvertSubgroupArithLocal(psState, psInputConv, psInputInst, uOperation, eKind, uMode, uBitWidth, eCombine);
		return;
	}

	CODEBLOCK *psBlock = psInputConv->psBlock;
	ARG sOwn = OwnIndex(psState);
	ZEL_UINT32 uIdentity = GetSubgroupIdentity(uOperation, eKind, uBitWidth);
	ARG sIdentity = Imm(psState, uIdentity);
	ARG asValue[4], asAcc[4], asResult[4];
	ZEL_UINT32 uChanMask = uAccMask | uResultMask;
	for (ZEL_UINT32 uChan = 0; uChan < 4; uChan++) {
		if ((uChanMask >> uChan) & 1U) {
			ConvertSourceChannel(psState, psBlock, &psInputInst->asSrc[0], uChan, &asValue[uChan], ZEL_FALSE, nullptr);
			// A temporary accumulator: the destination may be a source.
			asAcc[uChan] = MakeNewTempArg(psState);
			// The identity is loaded before the loop; loading it inside would reset the running
			// value in each turn.
			EmitInst1Src(psState, psBlock, nullptr, nullptr, ILIMM, &asAcc[uChan], &sIdentity);
			asResult[uChan] = MakeNewTempArg(psState);
			if (uMode != 0) {
				EmitInst0Src(psState, psBlock, nullptr, nullptr, IUNINIT, &asResult[uChan]);
			}
		}
	}

	CODEBLOCK *psLoop;
	ARG sCounter, sTurn;
	ZEL_UINT32 uAccPred = StartClusterLoop(psState, psBlock, uCluster, &sOwn, &psLoop, &sCounter, &sTurn);
	for (ZEL_UINT32 uChan = 0; uChan < 4; uChan++) {
		if (((uChanMask >> uChan) & 1U) == 0) {
			continue;
		}
		ARG sTheirs = MakeNewTempArg(psState);
		// The instance whose turn it is supplies the value, and the identity stands in when no
		// running instance claims the turn, so that combining it changes nothing.
		EmitInst3Src(psState, psLoop, nullptr, nullptr, IBROADCAST_SAFE, &sTheirs, &asValue[uChan], &sTurn,
		             &sIdentity);
		// For ADD over the values 3, 1 and 4 in one cluster, mode 2 delivers 0, 3 and 4, mode 1
		// delivers 3, 4 and 8, and mode 0 delivers 8 to all three.
		if (uMode == 2) {
			INST *psCopy = EmitInst1Src(psState, psLoop, nullptr, nullptr, IMOV, &asResult[uChan], &asAcc[uChan]);
			SetPredSrc(psState, psCopy, sTurn.uNumber, ZEL_FALSE);
		}
		INST *psCombine =
		    EmitInst2Src(psState, psLoop, nullptr, nullptr, eCombine, &asAcc[uChan], &asAcc[uChan], &sTheirs);
		// The predicate limits the combine to turns from the instance's own cluster. For a
		// whole-slot cluster it is ZOR_PREDREG_NONE.
		SetOptionalPredicate(psState, psCombine, uAccPred, ZEL_FALSE);
		if (bRoundToHalf) {
			// Rounding comes before the mode 1 copy, so the captured running value is a proper
			// half-precision result too.
			RoundToHalf(psState, psLoop, &asAcc[uChan], uAccPred);
		}
		if (uMode == 1) {
			INST *psCopy = EmitInst1Src(psState, psLoop, nullptr, nullptr, IMOV, &asResult[uChan], &asAcc[uChan]);
			SetPredSrc(psState, psCopy, sTurn.uNumber, ZEL_FALSE);
		}
	}
	EndInstanceLoop(psState, psLoop, psLoop, &sCounter, DVQ_INSTANCES_PER_SLOT, &psBlock);
	// The destinations are written in the exit block, once the last turn has been combined.
	psInputConv->psBlock = psBlock;

	for (ZEL_UINT32 uChan = 0; uChan < 4; uChan++) {
		ARG sDest;
		if ((uAccMask >> uChan) & 1U) {
			ConvertInputDestChannel(psState, psInputConv, psAccDest, uChan, &sDest);
			EmitInst1Src(psState, psBlock, nullptr, nullptr, IMOV, &sDest, &asAcc[uChan]);
		}
		if ((uResultMask >> uChan) & 1U) {
			ConvertInputDestChannel(psState, psInputConv, psResultDest, uChan, &sDest);
			// In mode 0 the per-instance result equals the accumulator, and asResult was never
			// written.
			EmitInst1Src(psState, psBlock, nullptr, nullptr, IMOV, &sDest, uMode == 0 ? &asAcc[uChan] : &asResult[uChan]);
		}
	}
}

/*
 * TVOP_SUBGROUP_BALLOT: one bit per instance, 32 instances a channel.
 */

void ConvertSubgroupBallot(ZOR_STATE *psState, INPUT_CONV *psInputConv, const INPUT_INST *psInputInst)
{
	if (IsPredicated(psInputInst)) {
		Refuse(psState, "SUBGROUP_BALLOT cannot be predicated");
	}
	if (psInputInst->sDest.byMod != 0) {
		Refuse(psState, "SUBGROUP_BALLOT: dest cannot have any modifiers");
	}
	if (psInputInst->asSrc[0].byMod != 0) {
		Refuse(psState, "SUBGROUP_BALLOT: src0 cannot have any modifiers");
	}
	ZEL_UINT32 uMask = psInputInst->sDest.u.byMask & 0xFU;
	if (uMask == 0) {
		// With no channel enabled there is nothing to deliver, so no loop is emitted.
		return;
	}
	CODEBLOCK *psBlock = psInputConv->psBlock;
	ARG sOwn = OwnIndex(psState);
	ARG sValue, sZero = Imm(psState, 0), sOne = Imm(psState, 1);
	ConvertSourceChannel(psState, psBlock, &psInputInst->asSrc[0], 0, &sValue, ZEL_FALSE, nullptr);
	ARG sBit = MakeNewTempArg(psState);
	// Rotating 1 left by the instance number gives its bit within a 32-bit word: instance 3 gives
	// 0x8, and so would instance 35. Which word the bit belongs to is decided by the loop range of
	// the channel.
	EmitInst2Src(psState, psBlock, nullptr, nullptr, IROL, &sBit, &sOne, &sOwn);
	ARG sVote = MakeNewTempArg(psState);
	// An instance votes with its bit when the source is not 0 and with 0 otherwise. Any nonzero
	// pattern counts, not just 1.
	INST *psSelect = EmitInst4Src(psState, psBlock, nullptr, nullptr, IMOVC_U32, &sVote, &sValue, &sZero, &sBit, &sZero);
	SetInstTestType(psState, psSelect, TEST_TYPE_NEQ);

	ZEL_UINT32 uStart = 0;
	ARG asWord[4];
	for (ZEL_UINT32 uChan = 0; uChan < 4; uChan++) {
		if (((uMask >> uChan) & 1U) == 0) {
			continue;
		}
		asWord[uChan] = MakeNewTempArg(psState);
		// The word starts at 0 because the loop ORs votes into it, and because a channel beyond
		// the last instance gets no loop and must read as 0.
		EmitInst1Src(psState, psBlock, nullptr, nullptr, IMOV, &asWord[uChan], &sZero);
		if (uStart >= DVQ_INSTANCES_PER_SLOT) {
			continue;
		}
		// The range is cut at the slot size, so the last word may cover fewer than 32 instances.
		ZEL_UINT32 uEnd = uStart + 32 < DVQ_INSTANCES_PER_SLOT ? uStart + 32 : DVQ_INSTANCES_PER_SLOT;
		CODEBLOCK *psLoop;
		ARG sCounter;
		StartInstanceLoop(psState, psBlock, &psLoop, &sCounter, uStart);
		ARG sTurn = EqualPredicate(psState, psLoop, &sCounter, &sOwn);
		ARG sTheirs = MakeNewTempArg(psState);
		// The fallback is 0, so a turn without a running instance leaves its bit clear.
		EmitInst3Src(psState, psLoop, nullptr, nullptr, IBROADCAST_SAFE, &sTheirs, &sVote, &sTurn, &sZero);
		// Each instance in the range owns a different bit, so the votes collect without disturbing
		// each other.
		EmitInst2Src(psState, psLoop, nullptr, nullptr, IOR, &asWord[uChan], &asWord[uChan], &sTheirs);
		// The exit block replaces psBlock, so the next channel's clear and its loop follow this
		// loop.
		EndInstanceLoop(psState, psLoop, psLoop, &sCounter, uEnd, &psBlock);
		uStart = uEnd;
	}
	psInputConv->psBlock = psBlock;
	for (ZEL_UINT32 uChan = 0; uChan < 4; uChan++) {
		if ((uMask >> uChan) & 1U) {
			ARG sDest;
			// Destinations are written after all the loops, so a destination that overlaps the
			// source cannot change a vote.
			ConvertInputDestChannel(psState, psInputConv, &psInputInst->sDest, uChan, &sDest);
			EmitInst1Src(psState, psBlock, nullptr, nullptr, IMOV, &sDest, &asWord[uChan]);
		}
	}
}
