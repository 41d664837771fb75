/*
 * Walks a basic block backwards and replaces reads of ordinary registers with reads of free
 * internal registers, filled by an earlier IFOP through its second destination.
 * IRegCopy_ProcessBlock keeps the set of internal registers live at the current point and hands an
 * instruction's sources to TryCopyForSource. That function finds the stretch before the reader
 * where an internal register stays free, picks the IFOP there whose copy serves the most reads,
 * and redirects them. The live set is shared by these steps, so a new copy must be entered in it
 * before the walk goes on.
 */
#include "regalloc/iregcopy.h"

#include "ir/bank_rules.h"
#include "ir/hw_forms.h"
#include "ir/inst_types.h"
#include "ir/live_chans.h"
#include "ir/operand.h"

#define IREG_ALL_CHANS 0xFU

typedef struct LINKED_SRC_TAG {
	IOPCODE eOpcode;
	ZEL_UINT32 uArg;
} LINKED_SRC;

// Sources listed here keep their register: both the search for a copy and the rewriting of reads
// skip them, so adding an entry blocks that operand in both places.
static const LINKED_SRC g_asLinkedSrcs[] = {
    {IMOVLOAD, 1}, {IIDXLOAD, 1}, {IIDXSTORE, 1}, {IPCKF16F32, 0}, {IFOP, FOP_MASKDEST_SOURCE_IDX},
};

ZEL_BOOL IsLinkedSrc(const INST *psInst, ZEL_UINT32 uArg)
{
	for (const LINKED_SRC &sLinked : g_asLinkedSrcs) {
		if (sLinked.eOpcode == psInst->eOpcode && sLinked.uArg == uArg) {
			return ZEL_TRUE;
		}
	}
	return ZEL_FALSE;
}

// Eight registers share a word, four bits each: register 10 sits in word 1, shifted right by 8.
// The index is not checked here, so callers must keep uReg below IREGCOPY_MAX_IREGS.
static ZEL_UINT32 GetChans(const IREG_LIVESET *psLiveSet, ZEL_UINT32 uReg)
{
	return (psLiveSet->auChans[uReg / 8U] >> (4U * (uReg % 8U))) & IREG_ALL_CHANS;
}

// uIRegCount counts registers with at least one busy channel, not channels, so it rises only when
// the first channel is added. Adding 0x3 and then 0xC to register 9 leaves 0xF0 in word 1 and
// counts once. An empty mask or a register out of range changes nothing.
void IRegLiveSet_AddChans(IREG_LIVESET *psLiveSet, ZEL_UINT32 uReg, ZEL_UINT32 uMask)
{
	uMask &= IREG_ALL_CHANS;
	if (uMask == 0 || uReg >= IREGCOPY_MAX_IREGS) {
		return;
	}
	if (GetChans(psLiveSet, uReg) == 0) {
		psLiveSet->uIRegCount++;
	}
	psLiveSet->auChans[uReg / 8U] |= uMask << (4U * (uReg % 8U));
}

// Frees the whole register whichever channels were written. Channels that a partial write
// preserves come back through IRegCopy_AddInstUses, which must therefore run after this for the
// same instruction.
static void IRegLiveSet_Remove(ZOR_STATE *psState, IREG_LIVESET *psLiveSet, ZEL_UINT32 uReg)
{
	if (uReg >= IREGCOPY_MAX_IREGS || GetChans(psLiveSet, uReg) == 0) {
		return;
	}
	ZOR_ASSERT_TEXT(psLiveSet->uIRegCount > 0, "psLiveSet->uIRegCount > 0");
	psLiveSet->uIRegCount--;
	psLiveSet->auChans[uReg / 8U] &= ~(IREG_ALL_CHANS << (4U * (uReg % 8U)));
}

// The hardware register of a coloured temporary; false when it has none.
static ZEL_BOOL GetTempHwReg(const IREGCOPY_CONTEXT *psContext, const ARG *psArg, ZEL_UINT32 *peType,
                             ZEL_UINT32 *puNum)
{
	const REGALLOC_STATE *psRegState = psContext->psRegState;
	// Without allocation state, or for a number at or past uNumRegisters, the allocator is not
	// asked and the temporary counts as having no hardware register.
	if (psArg->uType != ZOR_REGTYPE_TEMP || psRegState == nullptr ||
	    psArg->uNumber >= psRegState->psState->uNumRegisters) {
		return ZEL_FALSE;
	}
	*peType = RegAlloc_GetArgHwReg(psRegState, psArg, puNum);
	return *peType != ZOR_REGTYPE_FIXEDREG_UNSET ? ZEL_TRUE : ZEL_FALSE;
}

// Matches an operand that names an internal register directly as well as a temporary coloured to
// one. A null operand gives false, so old-destination entries can be passed without a test. Use
// *puNum only on true: the lookup of a temporary coloured elsewhere is given the same pointer.
ZEL_BOOL IRegCopy_GetInternalReg(const IREGCOPY_CONTEXT *psContext, const ARG *psArg, ZEL_UINT32 *puNum)
{
	if (psArg == nullptr) {
		return ZEL_FALSE;
	}
	if (psArg->uType == ZOR_REGTYPE_INTERNAL) {
		*puNum = psArg->uNumber;
		return ZEL_TRUE;
	}
	ZEL_UINT32 eType;
	if (GetTempHwReg(psContext, psArg, &eType, puNum) && eType == ZOR_REGTYPE_INTERNAL) {
		return ZEL_TRUE;
	}
	return ZEL_FALSE;
}

static void IRegCopy_AddInstUses(ZOR_STATE *psState, const IREGCOPY_CONTEXT *psContext, IREG_LIVESET *psLiveSet,
                                 const INST *psInst)
{
	ZEL_UINT32 uReg;
	for (ZEL_UINT32 uArg = 0; uArg < psInst->uArgumentCount; uArg++) {
		if (IRegCopy_GetInternalReg(psContext, &psInst->asArg[uArg], &uReg)) {
			IRegLiveSet_AddChans(psLiveSet, uReg, GetLiveChansInArg(psState, psInst, uArg));
		}
	}
	// An old destination supplies the channels the instruction does not overwrite, so it counts as
	// a read and keeps its register live further back.
	for (ZEL_UINT32 uDest = 0; psInst->apsOldDest != nullptr && uDest < psInst->uDestCount; uDest++) {
		if (IRegCopy_GetInternalReg(psContext, psInst->apsOldDest[uDest], &uReg)) {
			IRegLiveSet_AddChans(psLiveSet, uReg, GetLiveChansInOldDest(psState, psInst, uDest));
		}
	}
}

// Internal registers an instruction writes, into the set (busy).
static void AddInstDefs(ZOR_STATE *psState, const IREGCOPY_CONTEXT *psContext, IREG_LIVESET *psLiveSet,
                        const INST *psInst)
{
	for (ZEL_UINT32 uDest = 0; uDest < psInst->uDestCount; uDest++) {
		ZEL_UINT32 uReg;
		if (!IRegCopy_GetInternalReg(psContext, &psInst->asDest[uDest], &uReg)) {
			continue;
		}
		// A written register is taken as busy in full, except for the main result of an IFOP,
		// where the real write mask is used. If that mask is 0, the register stays free.
		ZEL_UINT32 uMask = IREG_ALL_CHANS;
		if (psInst->eOpcode == IFOP && uDest == FOP_DST0_DEST_IDX) {
			uMask = FOP_GetDestWriteMask(psState, psInst);
		}
		IRegLiveSet_AddChans(psLiveSet, uReg, uMask);
	}
}

static ZEL_BOOL WritesTemp(const INST *psInst, ZEL_UINT32 uTemp)
{
	for (ZEL_UINT32 uDest = 0; uDest < psInst->uDestCount; uDest++) {
		if (psInst->asDest[uDest].uType == ZOR_REGTYPE_TEMP && psInst->asDest[uDest].uNumber == uTemp) {
			return ZEL_TRUE;
		}
	}
	return ZEL_FALSE;
}

static ZEL_BOOL WritesPredicate(const INST *psInst)
{
	for (ZEL_UINT32 uDest = 0; uDest < psInst->uDestCount; uDest++) {
		if (psInst->asDest[uDest].uType == ZOR_REGTYPE_PREDICATE) {
			return ZEL_TRUE;
		}
	}
	return ZEL_FALSE;
}

// The format in which source uArg reads its register.
static void GetSrcFormat(const INST *psInst, ZEL_UINT32 uArg, ZEL_UINT32 *peFormat, ZEL_UINT32 *puComponent)
{
	// Only the ALU sources of an IFOP carry a format of their own; other operands are treated as
	// F32, component 0.
	if (psInst->eOpcode == IFOP && uArg < FOP_ALU_SOURCE_COUNT) {
		*peFormat = psInst->u.psFOP->asSrc[uArg].eFormat;
		*puComponent = psInst->u.psFOP->asSrc[uArg].uComponent;
		return;
	}
	*peFormat = FLOAT_FMT_F32;
	*puComponent = 0;
}

// The component matters for F16 alone: F16 component 0 and F16 component 2 differ, while F32
// matches F32 whatever the components say.
static ZEL_BOOL SameFormat(ZEL_UINT32 eFormatA, ZEL_UINT32 uComponentA, ZEL_UINT32 eFormatB, ZEL_UINT32 uComponentB)
{
	return (eFormatA == eFormatB && (eFormatA != FLOAT_FMT_F16 || uComponentA == uComponentB)) ? ZEL_TRUE : ZEL_FALSE;
}

// Counts, and with psReplacement rewrites, the reads of temporary uTemp after
// psCopyInst up to and including psEndInst that can take the copy.
static ZEL_UINT32 IRegCopy_ReplaceUses(ZOR_STATE *psState, INST *psCopyInst, INST *psEndInst, ZEL_UINT32 uTemp,
                                       ZEL_UINT32 eFormat, ZEL_UINT32 uComponent, const ARG *psReplacement)
{
	ZOR_ASSERT_TEXT(psCopyInst->psBlock == psEndInst->psBlock, "psStartInst->psBlock == psEndInst->psBlock");
	ZOR_ASSERT_TEXT(eFormat == FLOAT_FMT_F32 || eFormat == FLOAT_FMT_F16, "eFormat == FLOAT_FMT_F32");
	ZEL_UINT32 uCount = 0;
	// The walk starts after the copying instruction, whose own sources must stay as they are, and
	// handles psEndInst before stopping. Counting and rewriting share this loop, so a second call
	// with the same arguments rewrites the reads the first one counted.
	for (INST *psInst = GetNextInst(psCopyInst);; psInst = GetNextInst(psInst)) {
		ZOR_ASSERT_TEXT(psInst != nullptr, "InstIsBefore(psState, psStartInst, psEndInst)");
		if (psInst != psEndInst) {
			// A write of the temporary in between would leave the copy holding a stale value. The
			// end instruction may write it, since its sources are read first.
			ZOR_ASSERT_TEXT(!WritesTemp(psInst, uTemp),
			                "!(psRef->eType == DEF_TYPE_INST && psRef->u.psInst->psBlock == psStartInst->psBlock && "
			                "InstIsAfter(psState, psRef->u.psInst, psStartInst) && InstIsBefore(psState, "
			                "psRef->u.psInst, psEndInst))");
		}
		// A read is redirected only where the copying instruction is sure to have run too;
		// otherwise the internal register might not hold the value.
		if (PredicateContains(psCopyInst, psInst)) {
			for (ZEL_UINT32 uArg = 0; uArg < psInst->uArgumentCount; uArg++) {
				const ARG *psArg = &psInst->asArg[uArg];
				if (psArg->uType != ZOR_REGTYPE_TEMP || psArg->uNumber != uTemp || IsLinkedSrc(psInst, uArg) ||
				    !CanUseSrc(psState, psInst, uArg, ZOR_REGTYPE_INTERNAL, ANY_REG_NUMBER)) {
					continue;
				}
				// An F16 copy serves just the IFOP ALU sources that read the same format and
				// component. For an F32 copy the read format is not compared.
				if (eFormat == FLOAT_FMT_F16) {
					ZEL_UINT32 eReadFormat;
					ZEL_UINT32 uReadComponent;
					GetSrcFormat(psInst, uArg, &eReadFormat, &uReadComponent);
					if (psInst->eOpcode != IFOP || uArg >= FOP_ALU_SOURCE_COUNT ||
					    !SameFormat(eReadFormat, uReadComponent, eFormat, uComponent)) {
						continue;
					}
				}
				uCount++;
				if (psReplacement != nullptr) {
					SetSrcFromArg(psState, psInst, uArg, psReplacement);
				}
			}
		}
		if (psInst == psEndInst) {
			break;
		}
	}
	return uCount;
}

// Where U (an IFOP) holds the value of temporary uTemp in the wanted format:
// its ALU source index, 3 when it writes it, ZOR_UNDEF when it does not.
static ZEL_UINT32 CopySelector(ZOR_STATE *psState, const IREGCOPY_CONTEXT *psContext, const INST *psInst,
                               ZEL_UINT32 uTemp, ZEL_UINT32 eFormat, ZEL_UINT32 uComponent)
{
	// The copy needs the second destination, so an IFOP already using it is ruled out, as is one
	// whose main result goes to an internal register.
	if (psInst->eOpcode != IFOP || FOP_WritesSecondDest(psState, psInst)) {
		return ZOR_UNDEF;
	}
	ZEL_UINT32 uIReg;
	if (psInst->uDestCount > FOP_DST0_DEST_IDX &&
	    IRegCopy_GetInternalReg(psContext, &psInst->asDest[FOP_DST0_DEST_IDX], &uIReg)) {
		return ZOR_UNDEF;
	}
	const FOP_PARAMS *psParams = psInst->u.psFOP;
	// An instruction that also writes the temporary holds its old value only
	// in the source: the reads after it want the result.
	const ZEL_BOOL bDefines = WritesTemp(psInst, uTemp);
	for (ZEL_UINT32 uArg = 0; !bDefines && uArg < FOP_ALU_SOURCE_COUNT && uArg < psInst->uArgumentCount; uArg++) {
		const ARG *psArg = &psInst->asArg[uArg];
		if (psArg->uType == ZOR_REGTYPE_TEMP && psArg->uNumber == uTemp &&
		    SameFormat(psParams->asSrc[uArg].eFormat, psParams->asSrc[uArg].uComponent, eFormat, uComponent)) {
			return uArg;
		}
	}
	if (psInst->uDestCount > FOP_DST0_DEST_IDX && psInst->asDest[FOP_DST0_DEST_IDX].uType == ZOR_REGTYPE_TEMP &&
	    psInst->asDest[FOP_DST0_DEST_IDX].uNumber == uTemp && FOP_WritesMainDest(psState, psInst) &&
	    SameFormat(psParams->eDestFormat, psParams->uDestComponent, eFormat, uComponent)) {
		return FOP_ALU_SOURCE_COUNT;
	}
	return ZOR_UNDEF;
}

// Tries to give source uArg of B a copy; whether one was made.
static ZEL_BOOL TryCopyForSource(ZOR_STATE *psState, IREGCOPY_CONTEXT *psContext, IREG_LIVESET *psLiveSet,
                                 INST *psReader, ZEL_UINT32 uArg)
{
	const ARG *psSrc = &psReader->asArg[uArg];
	ZEL_UINT32 eHwType;
	ZEL_UINT32 uHwNum;
	if (psSrc->uType != ZOR_REGTYPE_TEMP || !GetTempHwReg(psContext, psSrc, &eHwType, &uHwNum) ||
	    eHwType == ZOR_REGTYPE_INTERNAL || eHwType == ZOR_REGTYPE_SLOT || IsLinkedSrc(psReader, uArg) ||
	    !CanUseSrc(psState, psReader, uArg, ZOR_REGTYPE_INTERNAL, ANY_REG_NUMBER)) {
		return ZEL_FALSE;
	}
	const ZEL_UINT32 uTemp = psSrc->uNumber;
	ZEL_UINT32 eFormat;
	ZEL_UINT32 uComponent;
	GetSrcFormat(psReader, uArg, &eFormat, &uComponent);
	if (eFormat != FLOAT_FMT_F32 && eFormat != FLOAT_FMT_F16) {
		return ZEL_FALSE;
	}

	// The start: the latest definition before the reader, else as far back
	// as the window reaches.
	INST *psStart = nullptr;
	ZEL_UINT32 uSteps = 0;
	for (INST *psInst = GetPrevInst(psReader); psInst != nullptr && uSteps < IREGCOPY_WINDOW_MAX_INSTS;
	     psInst = GetPrevInst(psInst), uSteps++) {
		psStart = psInst;
		if (WritesTemp(psInst, uTemp)) {
			break;
		}
	}
	// A reader that comes first in its block has nothing before it to carry the copy.
	if (psStart == nullptr) {
		return ZEL_FALSE;
	}

	// The window: back from the reader while an internal register stays free.
	IREG_LIVESET sWindowSet = *psLiveSet;
	// What the copy may take: the window's set without the reads of its
	// first instruction, which come before that instruction writes.
	IREG_LIVESET sFreeSet = sWindowSet;
	INST *psWindowStart = nullptr;
	for (INST *psInst = GetPrevInst(psReader);; psInst = GetPrevInst(psInst)) {
		// The set only grows on the way back, so a register absent from it is untouched up to the
		// reader. With two internal registers and register 0 live, a preceding instruction that
		// writes register 1 fills the set, and the window starts after it. If it merely reads
		// register 1, the window can start at it, because the copy is written after that read.
		AddInstDefs(psState, psContext, &sWindowSet, psInst);
		if (sWindowSet.uIRegCount >= psContext->uNumIRegs) {
			psWindowStart = GetNextInst(psInst);
			break;
		}
		sFreeSet = sWindowSet;
		if (psInst == psStart) {
			psWindowStart = psInst;
			break;
		}
		IRegCopy_AddInstUses(psState, psContext, &sWindowSet, psInst);
		if (sWindowSet.uIRegCount >= psContext->uNumIRegs) {
			psWindowStart = psInst;
			break;
		}
	}
	// The instruction just before the reader already used up the last free register, so the window
	// is empty.
	if (psWindowStart == psReader) {
		return ZEL_FALSE;
	}

	// With a predicated reader, a candidate predicated before the last
	// predicate write may have run under another value.
	INST *psLastPredWriter = nullptr;
	if (!NoPredicate(psState, psReader)) {
		for (INST *psInst = GetPrevInst(psReader); psInst != nullptr && psLastPredWriter == nullptr;
		     psInst = GetPrevInst(psInst)) {
			if (WritesPredicate(psInst)) {
				psLastPredWriter = psInst;
			}
			if (psInst == psWindowStart) {
				break;
			}
		}
	}

	INST *psBest = nullptr;
	ZEL_UINT32 uBestSelector = ZOR_UNDEF;
	ZEL_UINT32 uBestWorth = 0;
	ZEL_BOOL bBeforeLastPredWriter = psLastPredWriter != nullptr ? ZEL_TRUE : ZEL_FALSE;
	for (INST *psInst = psWindowStart; psInst != psReader; psInst = GetNextInst(psInst)) {
		// The flag drops at the predicate writer itself, so from there on a predicated candidate
		// is judged by PredicateContains alone.
		if (psInst == psLastPredWriter) {
			bBeforeLastPredWriter = ZEL_FALSE;
		}
		if ((bBeforeLastPredWriter && !NoPredicate(psState, psInst)) || !PredicateContains(psInst, psReader)) {
			continue;
		}
		const ZEL_UINT32 uSelector = CopySelector(psState, psContext, psInst, uTemp, eFormat, uComponent);
		if (uSelector == ZOR_UNDEF) {
			continue;
		}
		const ZEL_UINT32 uWorth = IRegCopy_ReplaceUses(psState, psInst, psReader, uTemp, eFormat, uComponent, nullptr);
		// Starting from 0 rejects a candidate that serves no read, and the strict comparison keeps
		// the earliest one on a tie.
		if (uWorth > uBestWorth) {
			psBest = psInst;
			uBestSelector = uSelector;
			uBestWorth = uWorth;
		}
	}
	if (psBest == nullptr) {
		return ZEL_FALSE;
	}

	// The registers busy from the winner to the reader: the whole window's
	// set can be full when the window begins before the winner.
	if (psBest != psWindowStart) {
		sFreeSet = *psLiveSet;
		for (INST *psInst = GetPrevInst(psReader);; psInst = GetPrevInst(psInst)) {
			AddInstDefs(psState, psContext, &sFreeSet, psInst);
			if (psInst == psBest) {
				break;
			}
			IRegCopy_AddInstUses(psState, psContext, &sFreeSet, psInst);
		}
	}
	// Takes the lowest free register. One must exist, because the window was cut while the set
	// still held fewer than uNumIRegs registers, and the recomputed set covers no more than that.
	ZEL_UINT32 uAllocatedIReg = ZOR_UNDEF;
	for (ZEL_UINT32 uReg = 0; uReg < psContext->uNumIRegs && uAllocatedIReg == ZOR_UNDEF; uReg++) {
		if (GetChans(&sFreeSet, uReg) == 0) {
			uAllocatedIReg = uReg;
		}
	}
	ZOR_ASSERT_TEXT(uAllocatedIReg != ZOR_UNDEF, "uAllocatedIReg != ZOR_UNDEF");
	ZOR_ASSERT_TEXT(psBest->eOpcode == IFOP, "psInsertPoint->eOpcode == IFOP");
	psContext->bChanged = 1;
	// The copy goes in destination 1, so an IFOP without destinations first gets a destination 0
	// marked unused, with no live bytes.
	if (psBest->uDestCount < 2) {
		const ZEL_UINT32 uOldCount = psBest->uDestCount;
		SetDestCount(psState, psBest, 2);
		if (uOldCount == 0) {
			SetDestUnused(psState, psBest, FOP_DST0_DEST_IDX);
			psBest->u.psFOP->auLiveBytesInDest[FOP_DST0_DEST_IDX] = 0;
		}
	}
	SetDest(psState, psBest, FOP_DST1_DEST_IDX, ZOR_REGTYPE_INTERNAL, uAllocatedIReg);
	psBest->abDestLive[FOP_DST1_DEST_IDX] = ZEL_TRUE;
	psBest->u.psFOP->auLiveBytesInDest[FOP_DST1_DEST_IDX] = IREG_ALL_CHANS;
	psBest->u.psFOP->uSecondDestSrc = uBestSelector;
	ARG sIReg;
	InitInstArg(psState, ZOR_REGTYPE_INTERNAL, uAllocatedIReg, &sIReg);
	// This also rewrites other matching sources of the reader, which TryCopyForSource then passes
	// over because they are no longer temporaries.
	IRegCopy_ReplaceUses(psState, psBest, psReader, uTemp, eFormat, uComponent, &sIReg);
	// The register is now live before the reader, so later sources cannot take it. The block walk
	// removes it again on reaching the IFOP that writes it.
	IRegLiveSet_AddChans(psLiveSet, uAllocatedIReg, IREG_ALL_CHANS);
	return ZEL_TRUE;
}

static ZEL_BOOL IsCandidateReader(const IREGCOPY_CONTEXT *psContext, const IREG_LIVESET *psLiveSet,
                                  const INST *psInst)
{
	if (GetInstFlag(psInst, INST_NO_DEST_REG_GROUPS) || psLiveSet->uIRegCount >= psContext->uNumIRegs ||
	    psInst->uArgumentCount == 0) {
		return ZEL_FALSE;
	}
	// A move whose source and destination share one hardware register, such as two temporaries
	// coloured alike, is left alone: redirecting its source would turn it into a move between
	// different registers.
	if (psInst->eOpcode == IMOV && psInst->uDestCount == 1) {
		ZEL_UINT32 aeType[2];
		ZEL_UINT32 auNum[2];
		if (GetTempHwReg(psContext, &psInst->asDest[0], &aeType[0], &auNum[0]) &&
		    GetTempHwReg(psContext, &psInst->asArg[0], &aeType[1], &auNum[1]) && aeType[0] == aeType[1] &&
		    auNum[0] == auNum[1]) {
			return ZEL_FALSE;
		}
	}
	return ZEL_TRUE;
}

void IRegCopy_ProcessBlock(ZOR_STATE *psState, CODEBLOCK *psBlock, void *pvContext)
{
	IREGCOPY_CONTEXT *psContext = static_cast<IREGCOPY_CONTEXT *>(pvContext);
	ZOR_ASSERT(psContext->uNumIRegs <= IREGCOPY_MAX_IREGS);
	// Without internal registers there is nowhere to put a copy.
	if (psContext->uNumIRegs == 0) {
		return;
	}
	IREG_LIVESET sLiveSet = {};
	PROGRAM_LIVENESS *psLiveness = psContext->psRegState != nullptr ? psContext->psRegState->apsLiveness[0] : nullptr;
	BLOCK_LIVENESS *psInfo =
	    psLiveness != nullptr ? DceGetBlockLiveInfo(psState, psLiveness, psBlock, ZEL_FALSE) : nullptr;
	if (psInfo != nullptr) {
		// Seeds the set with what is live at the end of the block. Temporaries are included
		// because one may be coloured to an internal register, and the full mask is used as the
		// iteration yields register numbers only.
		static const ZEL_UINT32 aeLiveTypes[] = {ZOR_REGTYPE_TEMP, ZOR_REGTYPE_INTERNAL};
		for (ZEL_UINT32 eType : aeLiveTypes) {
			BVT_ITERATOR sIter;
			for (LiveSet_IterInitForType(psState, &psInfo->sLiveOut, eType, &sIter); BitVectorTree_IterContinue(&sIter);
			     BitVectorTree_IterNext(&sIter)) {
				ARG sArg;
				InitInstArg(psState, eType, BitVectorTree_IterCurrent(&sIter), &sArg);
				ZEL_UINT32 uReg;
				if (IRegCopy_GetInternalReg(psContext, &sArg, &uReg)) {
					IRegLiveSet_AddChans(&sLiveSet, uReg, IREG_ALL_CHANS);
				}
			}
		}
	}
	for (INST *psInst = GetLastInst(psBlock); psInst != nullptr; psInst = GetPrevInst(psInst)) {
		// Writes are removed before reads are added, so a register that an instruction both writes
		// and reads stays live before it. After both steps the set describes the point just before
		// psInst, which is what TryCopyForSource expects.
		for (ZEL_UINT32 uDest = 0; uDest < psInst->uDestCount; uDest++) {
			ZEL_UINT32 uReg;
			if (IRegCopy_GetInternalReg(psContext, &psInst->asDest[uDest], &uReg)) {
				IRegLiveSet_Remove(psState, &sLiveSet, uReg);
			}
		}
		IRegCopy_AddInstUses(psState, psContext, &sLiveSet, psInst);
		if (!IsCandidateReader(psContext, &sLiveSet, psInst)) {
			continue;
		}
		// The count is tested again for each source because a successful copy takes one more
		// register.
		for (ZEL_UINT32 uArg = 0; uArg < psInst->uArgumentCount && sLiveSet.uIRegCount < psContext->uNumIRegs;
		     uArg++) {
			TryCopyForSource(psState, psContext, &sLiveSet, psInst, uArg);
		}
	}
}
