/*
 * Works out which bits of each temporary are really read and simplifies instructions whose effect
 * falls on unread bits. Seeding marks what is read by ordinary instructions and by readers that
 * are not instructions; a work list then carries live bits backwards from results to sources
 * through the opcodes in g_asBitPreciseOpcodes until nothing changes. Only then are masks, shifts,
 * packs and element moves rewritten, mostly into moves, which are collected in sMoveList and
 * eliminated at the end. DEAD_BITS_STATE carries the live masks, work list and move list through
 * all steps.
 */
#include "opt/bitdce.h"

#include "base/pool_alloc.h"
#include "base/state_flags.h"
#include "cfg/cleanup.h"
#include "cfg/move_elim.h"
#include "data/queue.h"
#include "ir/cfg.h"
#include "ir/inst_query.h"
#include "ir/inst_types.h"
#include "ir/live_chans.h"
#include "ir/operand.h"
#include "ir/srcmod.h"
#include "ir/usedef_query.h"
#include "opt/pending_passes.h"

#define ALL_BITS 0xFFFFFFFFU

typedef struct DEAD_BITS_STATE_TAG {
	// Live bits of each temporary defined by a bit-precise instruction (0: none yet).
	ZEL_UINT32 *auLiveBits;
	// The register count when the pass started and the length of auLiveBits. Higher numbers are
	// ignored when marking and count as fully live when queried.
	ZEL_UINT32 uNumRegs;
	// Holds INST pointers; INST_LOCAL0 is set on an instruction exactly while it waits here.
	QUEUE *psWorkList;
	WEAK_REF_LIST sMoveList;
} DEAD_BITS_STATE;

/* Source masks of the bit-precise opcodes. */

// The bits of uLive that source uSrc of psInst can affect.
typedef ZEL_UINT32 (*PFN_SRC_LIVE_BITS)(ZOR_STATE *psState, const INST *psInst, ZEL_UINT32 uSrc, ZEL_UINT32 uLive);

// Widens each byte bit to eight bits: 0x5 becomes 0x00FF00FF.
static ZEL_UINT32 BytesToBits(ZEL_UINT32 uByteMask)
{
	ZEL_UINT32 uBits = 0;
	for (ZEL_UINT32 uByte = 0; uByte < 4; uByte++) {
		if ((uByteMask & (1U << uByte)) != 0) {
			uBits |= 0xFFU << (8U * uByte);
		}
	}
	return uBits;
}

// One live bit is enough to make its byte live: 0x00000100 gives 0x2. Going to bytes and back can
// therefore widen a mask, here to 0x0000FF00, but never lose a bit.
static ZEL_UINT32 BitsToBytes(ZEL_UINT32 uBits)
{
	ZEL_UINT32 uBytes = 0;
	for (ZEL_UINT32 uByte = 0; uByte < 4; uByte++) {
		if ((uBits & (0xFFU << (8U * uByte))) != 0) {
			uBytes |= 1U << uByte;
		}
	}
	return uBytes;
}

// The low uCount bits.
static ZEL_UINT32 LowBits(ZEL_UINT32 uCount)
{
	// A shift by 32 is undefined on a 32-bit value, so a full width needs its own answer.
	// LowBits(8) is 0xFF.
	return uCount >= 32U ? ALL_BITS : ((1U << uCount) - 1U);
}

static ZEL_UINT32 ElementMask(const INST *psInst)
{
	const ELEMMOV_PARAMS *psParams = psInst->u.psElemMov;
	ZEL_UINT64 uStart = psParams->uElemStartInBytes;
	ZEL_UINT64 uSize = psParams->uElemSizeInBytes;
	if (uSize >= 4 || uStart >= 4) {
		return uSize >= 4 ? ALL_BITS : 0U;
	}
	// Start 1 and size 2 give 0x00FFFF00. The 64-bit arithmetic lets an element run past the top:
	// start 3 and size 2 give 0xFF000000 after the cast.
	ZEL_UINT64 uMask = ((1ULL << (8U * uSize)) - 1ULL) << (8U * uStart);
	return static_cast<ZEL_UINT32>(uMask);
}

// The shift count of an immediate source 1, taken modulo 32, or ZOR_UNDEF.
static ZEL_UINT32 GetShiftCount(ZOR_STATE *psState, const INST *psInst)
{
	ZEL_UINT32 uCount;
	if (psInst->uArgumentCount < 2 || !IsImmediateSrc(psState, &psInst->asArg[1], &uCount)) {
		return ZOR_UNDEF;
	}
	// A count is at most 31, so it can't be confused with ZOR_UNDEF; an immediate of 33 acts as 1.
	return uCount & 31U;
}

static ZEL_UINT32 ElemMovSrcBits(ZOR_STATE *psState, const INST *psInst, ZEL_UINT32 uSrc, ZEL_UINT32 uLive)
{
	ZOR_ASSERT(uSrc <= 1);
	ZEL_UINT32 uMask = ElementMask(psInst);
	// Source 0 supplies the element and source 1 the rest. With an element in bytes 0 and 1 and
	// live bits 0x00FFFF00, source 0 gets 0x0000FF00 and source 1 gets 0x00FF0000.
	if (uSrc == 0) {
		return uLive & uMask;
	}
	ZOR_ASSERT(uSrc == 1);
	return uLive & ~uMask;
}

// For opcodes where each result bit depends only on the same bit of a source.
static ZEL_UINT32 SameBits(ZOR_STATE *, const INST *, ZEL_UINT32, ZEL_UINT32 uLive)
{
	return uLive;
}

static ZEL_UINT32 PackSrcBits(ZOR_STATE *psState, const INST *psInst, ZEL_UINT32 uSrc, ZEL_UINT32 uLive)
{
	if (uSrc == 0) {
		// Source 0 matters just for live bytes outside the mask of the pack: with all bits live
		// and a mask of 0x3 it gets 0xFFFF0000. Source 1 is taken as wholly read.
		return BytesToBits(BitsToBytes(uLive) & ~GetPCKMASKDestMask(psState, psInst));
	}
	ZOR_ASSERT(uSrc == 1);
	return ALL_BITS;
}

static ZEL_UINT32 ShiftSrcBits(ZOR_STATE *psState, const INST *psInst, ZEL_UINT32 uSrc, ZEL_UINT32 uLive)
{
	ZEL_UINT32 uCount = GetShiftCount(psState, psInst);
	// The count itself is always wholly read, and with an unknown count a live result bit could
	// come from anywhere in source 0.
	if (uSrc != 0 || uCount == ZOR_UNDEF) {
		return ALL_BITS;
	}
	// Liveness travels against the shift. For a left shift by 8, live result bits 0xFF00 come from
	// source bits 0xFF.
	if (psInst->eOpcode == ISHL) {
		return uLive >> uCount;
	}
	// For a right shift by 8, live result bits 0xFF come from source bits 0xFF00.
	ZEL_UINT32 uBits = uLive << uCount;
	// The bits shifted in at the top are copies of the sign bit.
	if (psInst->eOpcode == IASR && uCount > 0 && (uLive & ~LowBits(32U - uCount)) != 0) {
		// Arithmetic shift by 4 with only bit 31 live: the shifted mask is 0, yet the result bit
		// is a copy of source bit 31, which would be lost without this.
		uBits |= 0x80000000U;
	}
	return uBits;
}

static ZEL_UINT32 AndSrcBits(ZOR_STATE *psState, const INST *psInst, ZEL_UINT32 uSrc, ZEL_UINT32 uLive)
{
	ZEL_UINT32 uValue;
	// Where the immediate has a 0 the result is 0 whatever the other source holds: live bits
	// 0xFFFF with an immediate of 0xFF00 leave 0xFF00.
	if (psInst->uArgumentCount == 2 && IsImmediateSrc(psState, &psInst->asArg[1U - uSrc], &uValue)) {
		return uLive & uValue;
	}
	return uLive;
}

static ZEL_UINT32 SelectSrcBits(ZOR_STATE *psState, const INST *, ZEL_UINT32 uSrc, ZEL_UINT32 uLive)
{
	// The first two sources decide which result is taken, so they count as wholly read; the two
	// candidate results pass the live bits straight through.
	if (uSrc <= 1) {
		return ALL_BITS;
	}
	ZOR_ASSERT_TEXT(uSrc == 2 || uSrc == 3, "uSrc == MOVC_IFRESULT_ARGINDEX || uSrc == MOVC_ELSERESULT_ARGINDEX");
	return uLive;
}

// Carries only run upwards: bits up to the highest live one.
static ZEL_UINT32 CarrySrcBits(ZOR_STATE *psState, const INST *psInst, ZEL_UINT32 uSrc, ZEL_UINT32 uLive)
{
	// The absolute value of a source depends on its sign bit.
	if (HasAbsoluteOrFloorModifier(psState, psInst, uSrc)) {
		return ALL_BITS;
	}
	// The search below needs a set bit to stop at.
	if (uLive == 0) {
		return 0;
	}
	ZEL_UINT32 uHighest = 31U;
	while ((uLive & (1U << uHighest)) == 0) {
		uHighest--;
	}
	// With only bit 8 live the sources get 0x1FF: bits 0 to 8 can influence it by carries, bits 9
	// and up can't. The low bits of a product follow the same rule.
	return LowBits(uHighest + 1U);
}

typedef struct BIT_PRECISE_ROW_TAG {
	IOPCODE eOpcode;
	PFN_SRC_LIVE_BITS pfSrcBits;
} BIT_PRECISE_ROW;

// Being in this table does two things: the opcode's results get tracked live bits, and its sources
// are marked through the given function. A new entry needs a function that gives an answer for
// each of its sources, and too few bits there would let RewriteInst drop something that is read.
static const BIT_PRECISE_ROW g_asBitPreciseOpcodes[] = {
    {IELEMMOV, ElemMovSrcBits}, {IPHI, SameBits},         {IPCKF16F32, PackSrcBits},  {ISHL, ShiftSrcBits},
    {ISHR, ShiftSrcBits},       {IASR, ShiftSrcBits},     {IAND, AndSrcBits},         {IXOR, SameBits},
    {IOR, SameBits},            {IMOVC, SelectSrcBits},   {IMOVC_I8, SelectSrcBits},  {IMOVC_U8, SelectSrcBits},
    {IMOVC_I32, SelectSrcBits}, {IMOVC_U32, SelectSrcBits}, {IMOVC_I16, SelectSrcBits}, {IMOVC_U16, SelectSrcBits},
    {IUADD32, CarrySrcBits},    {IUMUL32, CarrySrcBits},  {IIADD32, CarrySrcBits},    {IIMUL32, CarrySrcBits},
};

static const BIT_PRECISE_ROW *GetBitPreciseRow(IOPCODE eOpcode)
{
	for (const BIT_PRECISE_ROW &sRow : g_asBitPreciseOpcodes) {
		if (sRow.eOpcode == eOpcode) {
			return &sRow;
		}
	}
	return nullptr;
}

ZEL_BOOL IsBitPreciseOpcode(IOPCODE eOpcode)
{
	return GetBitPreciseRow(eOpcode) != nullptr ? ZEL_TRUE : ZEL_FALSE;
}

/* Propagation. */

void MarkRegBitsLive(ZOR_STATE *psState, DEAD_BITS_STATE *psData, ZEL_UINT32 uRegNum, ZEL_UINT32 uBits)
{
	INST *psDefInst = UseDefGetDefInst(psState, ZOR_REGTYPE_TEMP, uRegNum, nullptr);
	// Results of other opcodes need no mask, as SeedInst already marks the sources of those
	// instructions.
	if (psDefInst == nullptr || !IsBitPreciseOpcode(psDefInst->eOpcode) || uRegNum >= psData->uNumRegs) {
		return;
	}
	ZEL_UINT32 uOld = psData->auLiveBits[uRegNum];
	// Bits are only ever added, and a register without new bits queues nothing. With 32 bits per
	// register the work list must run dry, even around loops.
	if ((uBits & ~uOld) == 0) {
		return;
	}
	psData->auLiveBits[uRegNum] = uOld | uBits;
	// An instruction already waiting will see the enlarged mask when it is popped, so it isn't
	// queued twice.
	if (!GetInstFlag(psDefInst, INST_LOCAL0)) {
		SetInstFlag(psDefInst, INST_LOCAL0, ZEL_TRUE);
		Queue_Push(psState, psData->psWorkList, &psDefInst);
	}
}

// Turns live result bits into live source bits. For an opcode outside the table the given mask
// doesn't matter to the sources; they are marked from their live channels, widened to whole bytes.
void MarkInstSourcesLive(ZOR_STATE *psState, DEAD_BITS_STATE *psData, INST *psInst, ZEL_UINT32 uLiveBitsInDest)
{
	const BIT_PRECISE_ROW *psRow = GetBitPreciseRow(psInst->eOpcode);
	for (ZEL_UINT32 uSrc = 0; uSrc < psInst->uArgumentCount; uSrc++) {
		const ARG *psSrc = &psInst->asArg[uSrc];
		if (psSrc->uType != ZOR_REGTYPE_TEMP) {
			continue;
		}
		ZEL_UINT32 uBits = psRow != nullptr ? psRow->pfSrcBits(psState, psInst, uSrc, uLiveBitsInDest)
		                                    : BytesToBits(GetLiveChansInArg(psState, psInst, uSrc));
		MarkRegBitsLive(psState, psData, psSrc->uNumber, uBits);
	}
	// An old destination gets the result's live bits unshifted, whatever the opcode.
	for (ZEL_UINT32 uDest = 0; uDest < psInst->uDestCount; uDest++) {
		const ARG *psOld = psInst->apsOldDest[uDest];
		if (psOld != nullptr && psOld->uType == ZOR_REGTYPE_TEMP) {
			MarkRegBitsLive(psState, psData, psOld->uNumber, uLiveBitsInDest);
		}
	}
}

void MarkSwitchSelectorLive(ZOR_STATE *psState, CODEBLOCK *psBlock, DEAD_BITS_STATE *psData)
{
	if (psBlock->eType == CBTYPE_SWITCH && psBlock->u.sSwitch.sArg.uType == ZOR_REGTYPE_TEMP) {
		// Any bit of the selector may decide which way the switch goes.
		MarkRegBitsLive(psState, psData, psBlock->u.sSwitch.sArg.uNumber, ALL_BITS);
	}
}

// Readers that are not instructions (selectors, function outputs, fixed
// output registers, counters) of a bit-precise result.
static void MarkOtherReadersLive(ZOR_STATE *psState, DEAD_BITS_STATE *psData, const INST *psInst)
{
	for (ZEL_UINT32 uDest = 0; uDest < psInst->uDestCount; uDest++) {
		const ARG *psDest = &psInst->asDest[uDest];
		if (psDest->uType != ZOR_REGTYPE_TEMP) {
			continue;
		}
		USEDEF_CHAIN *psChain = GetRegisterUseDefChain(psState, psDest->uType, psDest->uNumber);
		if (psChain == nullptr) {
			continue;
		}
		TREE_ITERATOR sIter;
		for (TreeMapFirst(&psChain->sTree, &sIter); sIter.psCurrent != nullptr; TreeMapNext(&sIter)) {
			const USEDEF *psUse = UseDefFromTreeNode(sIter.psCurrent);
			// Definitions are not reads, and instructions mark their own sources during seeding or
			// from the work list, so both are passed over.
			if (!UseDefIsUse(psUse->eType) || UseDefIsInstUseDef(psUse->eType)) {
				continue;
			}
			if (psUse->eType == USE_TYPE_SWITCH) {
				MarkSwitchSelectorLive(psState, psUse->u.psBlock, psData);
			} else if (psUse->eType == USE_TYPE_FIXEDREG) {
				// A fixed output register may read some of the bytes only; the remaining kinds of
				// reader count as reading the whole register.
				MarkRegBitsLive(psState, psData, psDest->uNumber, BytesToBits(UseDefGetUseChanMask(psState, psUse)));
			} else {
				MarkRegBitsLive(psState, psData, psDest->uNumber, ALL_BITS);
			}
		}
	}
}

// A result that is not a tracked temporary counts as wholly read.
static ZEL_BOOL HasUntrackedDest(const INST *psInst)
{
	// Unused and dummy destinations are read by nobody and so don't force the sources live.
	for (ZEL_UINT32 uDest = 0; uDest < psInst->uDestCount; uDest++) {
		ZEL_UINT32 uType = psInst->asDest[uDest].uType;
		if (uType != ZOR_REGTYPE_TEMP && uType != ZOR_REGTYPE_UNUSEDDEST && uType != ZOR_REGTYPE_DUMMY) {
			return ZEL_TRUE;
		}
	}
	return ZEL_FALSE;
}

// Provides the starting points. Sources of ordinary instructions are marked at once, while a
// bit-precise instruction waits until a reader of its result is found; if none is, its live mask
// gains no bits. A destination that is not a temporary has no entry in auLiveBits, so there the
// sources are marked as if all bits were read.
static void SeedInst(ZOR_STATE *psState, INST *psInst, void *pvData)
{
	DEAD_BITS_STATE *psData = static_cast<DEAD_BITS_STATE *>(pvData);
	if (!IsBitPreciseOpcode(psInst->eOpcode)) {
		MarkInstSourcesLive(psState, psData, psInst, ALL_BITS);
		return;
	}
	MarkOtherReadersLive(psState, psData, psInst);
	if (HasUntrackedDest(psInst)) {
		MarkInstSourcesLive(psState, psData, psInst, ALL_BITS);
	}
}

/* Rewrites. */

static ZEL_UINT32 GetDestLiveBits(const DEAD_BITS_STATE *psData, const INST *psInst)
{
	ZEL_UINT32 uReg = psInst->asDest[0].uNumber;
	// A register without an entry is taken as fully live, which keeps the rewrites from dropping
	// any of its bits.
	return uReg < psData->uNumRegs ? psData->auLiveBits[uReg] : ALL_BITS;
}

static void MakeMove(ZOR_STATE *psState, DEAD_BITS_STATE *psData, INST *psInst, ZEL_UINT32 uFromSrc)
{
	// A move reads source 0, so the operand to keep has to be brought there first.
	if (uFromSrc != 0) {
		MoveSrc(psState, psInst, 0, psInst, uFromSrc);
	}
	SetOpcode(psState, psInst, IMOV);
	// The list holds weak references, so an instruction freed before the moves are processed
	// simply drops out of it.
	WeakRefListAddInst(psState, &psData->sMoveList, psInst);
}

static void MakeImmediateMove(ZOR_STATE *psState, DEAD_BITS_STATE *psData, INST *psInst, ZEL_UINT32 uValue)
{
	SetOpcode(psState, psInst, IMOV);
	SetSrc(psState, psInst, 0, ZOR_REGTYPE_IMMEDIATE, uValue);
	WeakRefListAddInst(psState, &psData->sMoveList, psInst);
}

static void SimplifyMask(ZOR_STATE *psState, DEAD_BITS_STATE *psData, INST *psInst, ZEL_UINT32 uLive)
{
	ZEL_UINT32 uValue;
	ZEL_UINT32 uImmSrc = GetFirstImmediateSrc(psState, psInst, &uValue);
	// Handles an immediate in either of the two positions; the other source is then 1 minus its
	// index.
	if (uImmSrc == ZOR_UNDEF || uImmSrc > 1 || psInst->uArgumentCount != 2) {
		return;
	}
	ZEL_UINT32 uOtherSrc = 1U - uImmSrc;
	if (psInst->eOpcode == IAND) {
		// With live bits 0x0F, a mask of 0xF0 clears all that is read, giving the constant 0, and
		// a mask of 0xFF changes nothing that is read, giving a move of the other source.
		if ((uLive & uValue) == 0) {
			MakeImmediateMove(psState, psData, psInst, 0);
		} else if ((uLive & ~uValue) == 0) {
			MakeMove(psState, psData, psInst, uOtherSrc);
		}
		return;
	}
	// For OR the roles swap: if the immediate sets every live bit the result can be the immediate
	// itself, and if it sets none of them the other source passes through. Dead bits may change in
	// both cases.
	if ((uLive & uValue) == uLive) {
		MakeImmediateMove(psState, psData, psInst, uValue);
	} else if ((uLive & uValue) == 0) {
		MakeMove(psState, psData, psInst, uOtherSrc);
	}
}

// Folds a shift by s of an opposite shift by t into one shift or a mask.
static void FoldShiftPair(ZOR_STATE *psState, DEAD_BITS_STATE *psData, INST *psInst, ZEL_UINT32 uLive,
                          ZEL_UINT32 uS)
{
	IOPCODE eInner = psInst->eOpcode == ISHL ? ISHR : ISHL;
	INST *psInner = psInst;
	INST *psDef = UseDefGetSoleDefOfSrcSamePred(psState, psInner, 0, nullptr);
	ZEL_UINT32 uDefDestIdx = 0;
	// Looks through moves between the two shifts, which earlier rewrites may have left there.
	while (psDef != nullptr && psDef->eOpcode == IMOV) {
		psDef = UseDefGetSoleDefOfSrcSamePred(psState, psDef, 0, &uDefDestIdx);
		ZOR_ASSERT(psDef == NULL || psDef->eOpcode != IMOV || uDefDestIdx == 0);
	}
	if (psDef == nullptr || psDef->eOpcode != eInner) {
		return;
	}
	ZEL_UINT32 uT = GetShiftCount(psState, psDef);
	if (uT == ZOR_UNDEF) {
		return;
	}
	ZEL_UINT32 uE;
	ZEL_UINT32 uD;
	// uE collects the bits of the inner source that the pair shifts out, and uD the places where
	// they would land after one shift by the difference. Right by 4 then left by 8 loses source
	// bits 0xF; one left shift by 4 would put them at 0xF0, where the pair leaves zeros.
	if (eInner == ISHR) {
		if (uT <= uS) {
			uE = LowBits(uT);
			uD = uE << (uS - uT);
		} else {
			uD = LowBits(uS);
			uE = uD << (uT - uS);
		}
	} else {
		// The mirrored case loses bits at the top: left by 4 then right by 8 gives uE 0xF0000000
		// and uD 0x0F000000. A count of 0 is split off because it would mean a shift by 32.
		if (uT <= uS) {
			uE = uT == 0 ? 0U : (LowBits(uT) << (32U - uT));
			uD = uE >> (uS - uT);
		} else {
			uD = uS == 0 ? 0U : (LowBits(uS) << (32U - uS));
			uE = uD >> (uT - uS);
		}
	}
	ZEL_BOOL bMasked = ZEL_FALSE;
	INST *psXDef = UseDefGetArgDefInst(psState, psDef, &psDef->asArg[0], nullptr);
	ZEL_UINT32 uMask;
	// If the inner source was already masked so that all bits in uE are zero, the pair loses
	// nothing: with uE 0xFF, a source masked by 0xFF00 qualifies.
	if (psXDef != nullptr && psXDef->eOpcode == IAND && psXDef->uArgumentCount == 2 &&
	    GetFirstImmediateSrc(psState, psXDef, &uMask) != ZOR_UNDEF && (uMask & uE) == 0) {
		bMasked = ZEL_TRUE;
	}
	if ((uD & uLive) == 0 || bMasked) {
		MakeMove(psState, psData, psDef, 0);
		// The net shift is the difference of the counts in the direction of the larger one: s = 8
		// and t = 3 keep the opcode with 5, s = 3 and t = 8 take the inner opcode with 5.
		if (uS == uT) {
			MakeMove(psState, psData, psInst, 0);
		} else if (uT < uS) {
			SetSrc(psState, psInst, 1, ZOR_REGTYPE_IMMEDIATE, uS - uT);
		} else {
			SetOpcode(psState, psInst, eInner);
			SetSrc(psState, psInst, 1, ZOR_REGTYPE_IMMEDIATE, uT - uS);
		}
		return;
	}
	if (uS == uT) {
		MakeMove(psState, psData, psDef, 0);
		SetOpcode(psState, psInst, IAND);
		SetSrc(psState, psInst, 1, ZOR_REGTYPE_IMMEDIATE, ~uE);
	}
}

static void SimplifyShift(ZOR_STATE *psState, DEAD_BITS_STATE *psData, INST *psInst, ZEL_UINT32 uLive)
{
	ZEL_UINT32 uS = GetShiftCount(psState, psInst);
	if (uS == ZOR_UNDEF) {
		return;
	}
	if (uLive != ALL_BITS) {
		ZEL_BOOL bZero;
		// With no live bit the two searches below would never stop, so this case is decided first.
		if (uLive == 0) {
			bZero = uS > 0 ? ZEL_TRUE : ZEL_FALSE;
		} else if (psInst->eOpcode == ISHL) {
			ZEL_UINT32 uHighest = 31U;
			while ((uLive & (1U << uHighest)) == 0) {
				uHighest--;
			}
			// A left shift fills the low uS bits with zeros. With live bits 0xFF and a count of 8
			// the highest live bit is 7, so all that is read is zero.
			bZero = uHighest < uS ? ZEL_TRUE : ZEL_FALSE;
		} else {
			ZEL_UINT32 uLowest = 0;
			while ((uLive & (1U << uLowest)) == 0) {
				uLowest++;
			}
			// A logical right shift fills from the top: with only bit 31 live and a count of 8, 32
			// - 31 = 1 is below 8 and the result is zero. IASR copies the sign there and is not
			// dispatched to this function.
			bZero = 32U - uLowest < uS ? ZEL_TRUE : ZEL_FALSE;
		}
		if (bZero) {
			MakeImmediateMove(psState, psData, psInst, 0);
			return;
		}
	}
	FoldShiftPair(psState, psData, psInst, uLive, uS);
}

static void SimplifyElemMov(ZOR_STATE *psState, DEAD_BITS_STATE *psData, INST *psInst, ZEL_UINT32 uLive)
{
	ZEL_UINT32 uMask = ElementMask(psInst);
	// No live bit inside the element means only source 1 shows through; none outside it means only
	// source 0 does. If nothing is live the first test wins.
	if ((uLive & uMask) == 0) {
		MakeMove(psState, psData, psInst, 1);
	} else if ((uLive & ~uMask) == 0) {
		MakeMove(psState, psData, psInst, 0);
	}
}

static void SimplifyPack(ZOR_STATE *psState, DEAD_BITS_STATE *psData, INST *psInst, ZEL_UINT32 uLive)
{
	(void)psData;
	ZEL_UINT32 uLiveBytesInDest = BitsToBytes(uLive);
	ZEL_UINT32 uExistingLiveBytesInDest = GetLiveBytesInDest(psState, psInst, 0);
	// The recorded live bytes can only be narrowed. Recorded bytes 0xF with live bits 0x0000FFFF
	// become 0x3, and the pack is simplified again only after such a change.
	ZOR_ASSERT((uExistingLiveBytesInDest & uLiveBytesInDest) == uLiveBytesInDest);
	if (uExistingLiveBytesInDest != uLiveBytesInDest) {
		SetLiveBytesInDest(psState, psInst, 0, uLiveBytesInDest);
		SimplifyPCKF16F32(psState, psInst, nullptr);
	}
}

static void RewriteInst(ZOR_STATE *psState, INST *psInst, void *pvData)
{
	DEAD_BITS_STATE *psData = static_cast<DEAD_BITS_STATE *>(pvData);
	// A second result has its own readers.
	if (psInst->uDestCount != 1 || psInst->asDest[0].uType != ZOR_REGTYPE_TEMP) {
		return;
	}
	ZEL_UINT32 uLive = GetDestLiveBits(psData, psInst);
	{
		switch (psInst->eOpcode) {
		case IAND:
		case IOR:
			if (uLive != ALL_BITS) {
				SimplifyMask(psState, psData, psInst, uLive);
			}
			break;
		case ISHL:
		case ISHR:
			// Shifts go on even with all bits live, since FoldShiftPair can also act on known zero
			// bits of the inner source.
			SimplifyShift(psState, psData, psInst, uLive);
			break;
		case IPCKF16F32:
			if (uLive != ALL_BITS) {
				SimplifyPack(psState, psData, psInst, uLive);
			}
			break;
		case IELEMMOV:
			if (uLive != ALL_BITS) {
				SimplifyElemMov(psState, psData, psInst, uLive);
			}
			break;
		default:
			break;
		}
	}
}

void EliminateDeadBits(ZOR_STATE *psState)
{
	// The flag marks a work list pass in progress from here to the end, so this must not be
	// entered while another one holds it.
	ZOR_ASSERT((psState->uFlags2 & ZOR_FLAGS2_WORK_LIST_ACTIVE) == 0);
	psState->uFlags2 |= ZOR_FLAGS2_WORK_LIST_ACTIVE;
	DEAD_BITS_STATE sData;
	sData.uNumRegs = psState->uNumRegisters;
	sData.auLiveBits = nullptr;
	ZorResizeArray(psState, &sData.auLiveBits, 0, sData.uNumRegs, 0);
	sData.psWorkList = Queue_Create(psState, static_cast<ZEL_UINT32>(sizeof(INST *)));
	sData.sMoveList.psHead = nullptr;
	sData.sMoveList.psTail = nullptr;

	// The order of seeding has no effect on the outcome, because live bits only accumulate.
	for (ZEL_UINT32 uOpcode = 0; uOpcode < IOPCODE_MAX; uOpcode++) {
		ForAllInstsWithOpcode(psState, static_cast<IOPCODE>(uOpcode), SeedInst, &sData);
	}
	// Must run dry before any rewrite: until then a mask may still lack bits that a later reader
	// adds, and a rewrite based on it could drop them.
	while (!Queue_IsEmpty(sData.psWorkList)) {
		INST *psWorkInst = nullptr;
		Queue_Pop(psState, sData.psWorkList, &psWorkInst);
		ZOR_ASSERT(psWorkInst != NULL);
		ZOR_ASSERT(GetBit(psWorkInst->auFlag, INST_LOCAL0) == 1);
		// Cleared before the sources are marked, so an instruction that feeds itself through a phi
		// can be queued again by its own new bits.
		SetInstFlag(psWorkInst, INST_LOCAL0, ZEL_FALSE);
		// Several results or one that is not a temporary have no single mask, so all bits are
		// assumed live.
		ZEL_UINT32 uLive = ALL_BITS;
		if (psWorkInst->uDestCount == 1 && psWorkInst->asDest[0].uType == ZOR_REGTYPE_TEMP) {
			uLive = GetDestLiveBits(&sData, psWorkInst);
		}
		MarkInstSourcesLive(psState, &sData, psWorkInst, uLive);
	}
	// Has to match the cases in RewriteInst. The opcodes are handled in this order, so an IAND
	// made from a shift pair comes after the IAND round and is not simplified further here.
	static const IOPCODE aeRewritten[] = {IAND, IOR, ISHL, ISHR, IPCKF16F32, IELEMMOV};
	for (IOPCODE eOpcode : aeRewritten) {
		ForAllInstsWithOpcode(psState, eOpcode, RewriteInst, &sData);
	}

	EliminateMoveListAndSimplify(psState, &sData.sMoveList);
	CleanupAllCfgs(psState);
	// The size must be the count saved at the start, not the current uNumRegisters, which may have
	// grown since.
	ZorFreeArray(psState, &sData.auLiveBits, sData.uNumRegs);
	ZOR_ASSERT((psState->uFlags2 & ZOR_FLAGS2_WORK_LIST_ACTIVE) != 0);
	psState->uFlags2 &= ~ZOR_FLAGS2_WORK_LIST_ACTIVE;
	Queue_Delete(psState, sData.psWorkList);
}
