// TVOP_LOCALCOPY: runs of elements between compute local memory and
// registers, by indexed moves of whole dwords or packed sub-dword moves.
#include "frontend/local_copy.h"

#include "frontend/convert_program.h"
#include "frontend/converters.h"
#include "frontend/dest_operand.h"
#include "frontend/memory_access.h"
#include "frontend/memory_flags.h"
#include "frontend/source_operand.h"
#include "ir/cfg.h"
#include "ir/emit.h"
#include "ir/inst.h"
#include "ir/inst_query.h"
#include "ir/inst_types.h"
#include "ir/memdeps.h"
#include "ir/operand.h"
#include "ir/vec_array.h"

// Input format 8: a 32-bit unsigned integer format without a name.
#define TV_REGFORMAT_8 8U

// Shared by the size helper and ConvertLocalCopy, so both report the same text for the same
// misuse.
static const char *const g_pszBothLocal = "TVOP_LOCALCOPY: either dest or src0 must be TVREG_TYPE_LOCAL, but not both";

// The size comes from whichever operand is not local, so the format on the local side has no
// influence. Two local operands raise a user error. Having no local operand only trips the
// assertion, so a caller must rule that out first, as ConvertLocalCopy does before it calls here.
ZEL_UINT32 GetLocalCopyElementSize(ZOR_STATE *psState, const INPUT_INST *psInputInst)
{
	const INPUT_REGISTER *psRegOperand;
	if (psInputInst->asSrc[0].eType == TVREG_TYPE_LOCAL) {
		if (psInputInst->sDest.eType == TVREG_TYPE_LOCAL) {
			ZOR_USER_ERROR(TV_ERR_GENERIC, g_pszBothLocal);
		}
		psRegOperand = &psInputInst->sDest;
	} else {
		ZOR_ASSERT(psInputInst->sDest.eType == TVREG_TYPE_LOCAL);
		psRegOperand = &psInputInst->asSrc[0];
	}
	switch (psRegOperand->eFormat) {
	case TV_REGFORMAT_F32:
	case TV_REGFORMAT_I32:
	case TV_REGFORMAT_U32:
	case TV_REGFORMAT_8:
		return 4;
	case TV_REGFORMAT_F16:
	case TV_REGFORMAT_I16:
	case TV_REGFORMAT_U16:
		return 2;
	case TV_REGFORMAT_U8:
	case TV_REGFORMAT_I8_UN:
	case TV_REGFORMAT_U8_UN:
		return 1;
	default:
		return ZOR_UNDEF;
	}
}

// The scan stops at channel 3, so an empty mask would also give 3. ConvertLocalCopy returns early
// on an empty mask, which keeps that answer from being used. A mask of binary 1100 gives 2.
static ZEL_UINT32 LowestChannel(ZEL_UINT32 uMask)
{
	ZEL_UINT32 uChan = 0;
	while (uChan < 3 && ((uMask >> uChan) & 1U) == 0) {
		uChan++;
	}
	return uChan;
}

// The channel that a source's x selector names.
static ZEL_UINT32 SelectorX(ZOR_STATE *psState, const INPUT_REGISTER *psSrc)
{
	// The x selector is the low three bits of the swizzle. Values past W name no register channel
	// and are refused, so the result is always 0 to 3.
	ZEL_UINT32 uSel = psSrc->u.uSwiz & 7U;
	if (uSel > TVREG_SWIZ_W) {
		ZOR_USER_ERROR(TV_ERR_INVALID_SRC_REG, "TVOP_LOCALCOPY: src0 must select a register channel");
	}
	return uSel;
}

static ARG ImmArg(ZOR_STATE *psState, ZEL_UINT32 uValue)
{
	ARG sArg;
	InitInstArg(psState, ZOR_REGTYPE_IMMEDIATE, uValue, &sArg);
	return sArg;
}

// Packed move of uCount sub-dword elements between a register channel and
// the local element.
static INST *EmitPackedMove(ZOR_STATE *psState, CODEBLOCK *psBlock, ZEL_BOOL bLoad, ZEL_UINT32 uCount,
                            ZEL_UINT32 uElemSize, ZEL_UINT32 uKind, const ARG *psIndex, const ARG *psLocal,
                            const ARG *psReg)
{
	INST *psInst = AllocateInst(psState, nullptr);
	SetOpcodeAndDestCount(psState, psInst, IMOVHW, 1);
	MOVHW_PARAMS *psParams = psInst->u.psMovHw;
	psParams->uBurstCount = uCount;
	// The index applies to the local side only: the source of a load or the destination of a
	// store.
	psParams->eIndexType = bLoad ? MOVHW_INDEX_SRC : MOVHW_INDEX_DST;
	psParams->uCopySizeInBytes = uElemSize;
	psParams->uIndexAlignment = 1;
	psParams->eConversion = uKind;
	SetDestFromArg(psState, psInst, 0, bLoad ? psReg : psLocal);
	// The kind is given twice, as a parameter and as source 0. The data goes in source 3, which is
	// where RewriteSpilledBurstMove looks for it when the array is spilled.
	ARG sKind = ImmArg(psState, uKind);
	SetSrcFromArg(psState, psInst, 0, &sKind);
	SetSrcFromArg(psState, psInst, 1, psIndex);
	SetSrcUnused(psState, psInst, 2);
	SetSrcFromArg(psState, psInst, 3, bLoad ? psLocal : psReg);
	AppendInst(psState, psBlock, psInst);
	return psInst;
}

void ConvertLocalCopy(ZOR_STATE *psState, INPUT_CONV *psInputConv, const INPUT_INST *psInputInst)
{
	const INPUT_REGISTER *psDest = &psInputInst->sDest;
	const INPUT_REGISTER *psSrc0 = &psInputInst->asSrc[0];
	if (psDest->eRelativeIndex != TVREG_RELATIVEINDEX_NONE || psSrc0->eRelativeIndex != TVREG_RELATIVEINDEX_NONE) {
		ZOR_USER_ERROR(TV_ERR_GENERIC, "TVOP_LOCALCOPY: neither dest or src0 can use relative addressing");
	}
	// An instruction that writes no channel is dropped here, before its modifiers, formats and
	// element count are checked.
	if ((psDest->u.byMask & 0xFU) == 0) {
		return;
	}
	if (psDest->byMod != 0) {
		ZOR_USER_ERROR(TV_ERR_GENERIC, "TVOP_LOCALCOPY: dest cannot have any modifiers");
	}
	if (psSrc0->byMod != 0) {
		ZOR_USER_ERROR(TV_ERR_GENERIC, "TVOP_LOCALCOPY: src0 cannot have any modifiers");
	}

	ZEL_UINT32 eLevel, eScope;
	GetC11MemoryOrder(psState, psInputInst, &eLevel, &eScope);

	ZEL_BOOL bLoad;
	const INPUT_REGISTER *psLocal;
	ZEL_UINT32 uLocalChan;
	if (psSrc0->eType == TVREG_TYPE_LOCAL && psDest->eType != TVREG_TYPE_LOCAL) {
		bLoad = ZEL_TRUE;
		psLocal = psSrc0;
		// A load names its local channel through the source's x selector. A store has no selector
		// on its destination, so the lowest bit of the write mask plays that part.
		uLocalChan = SelectorX(psState, psSrc0);
	} else {
		if (psDest->eType != TVREG_TYPE_LOCAL || psSrc0->eType == TVREG_TYPE_LOCAL) {
			ZOR_USER_ERROR(TV_ERR_GENERIC, g_pszBothLocal);
		}
		bLoad = ZEL_FALSE;
		psLocal = psDest;
		uLocalChan = LowestChannel(psDest->u.byMask);
	}
	ZEL_UINT32 uElemSize = GetLocalCopyElementSize(psState, psInputInst);
	// Formats without an element size come back as ZOR_UNDEF and are refused here, before the
	// division below uses the size.
	if (uElemSize != 1 && uElemSize != 2 && uElemSize != 4) {
		ZOR_USER_ERROR(TV_ERR_GENERIC, "TVOP_LOCALCOPY: Unsupported dest register format");
	}
	ZEL_UINT32 uElemsPerDword = 4 / uElemSize;
	// Kind 0 stands for whole dwords, 1 for two-byte and 2 for one-byte elements. Only 1 and 2
	// reach EmitPackedMove.
	ZEL_UINT32 uKind = uElemSize == 4 ? 0 : (uElemSize == 2 ? 1 : 2);

	ZEL_UINT32 uArray, uOffset;
	GetLocalMemoryRegister(psState, psLocal, uLocalChan, &uArray, &uOffset);
	ARG sLocal;
	InitArrayArg(psState, uArray, uOffset, &sLocal);
	RecordInputRegisterMapping(psState, psLocal, uLocalChan, &sLocal, ZEL_TRUE);

	if (psInputInst->asSrc[1].eFormat != TV_REGFORMAT_U32 && psInputInst->asSrc[1].eFormat != TV_REGFORMAT_I32) {
		ZOR_USER_ERROR(TV_ERR_GENERIC, "TVOP_LOCALCOPY: Offset source eFormat must be TV_REGFORMAT_U32/I32");
	}
	CODEBLOCK *psBlock = psInputConv->psBlock;
	ARG sOffsetSrc;
	ConvertSourceChannel(psState, psBlock, &psInputInst->asSrc[1], 0, &sOffsetSrc, ZEL_FALSE, nullptr);
	// The offset is first copied to a new TEMP, because the shift below writes its result back to
	// the register it reads.
	ARG sIndex = MakeNewTempArg(psState);
	EmitInst1Src(psState, psBlock, nullptr, nullptr, IMOV, &sIndex, &sOffsetSrc);
	// Turns the byte offset into an element index. Offset 12 becomes index 3 for dwords (shift by
	// 2) and 6 for two-byte elements (shift by 1); bytes need no shift. The arithmetic shift keeps
	// the sign of a negative offset.
	if (uElemSize != 1) {
		ARG sShift = ImmArg(psState, uElemSize == 4 ? 2 : 1);
		EmitInst2Src(psState, psBlock, nullptr, nullptr, IASR, &sIndex, &sIndex, &sShift);
	}

	ARG sCountArg;
	ConvertSourceChannel(psState, psBlock, &psInputInst->asSrc[2], 0, &sCountArg, ZEL_FALSE, nullptr);
	ZEL_UINT32 uCount;
	// The count fixes how many moves the loop below emits, so it has to be known while converting.
	if (!IsImmediateSrc(psState, &sCountArg, &uCount)) {
		ZOR_USER_ERROR(TV_ERR_GENERIC, "TVOP_LOCALCOPY: Element count source for LOCALCOPYx must be immediate type");
	}

	// The register operand and its first channel.
	INPUT_REGISTER sRegOperand;
	ZEL_UINT32 uRegChan;
	if (bLoad) {
		sRegOperand = *psDest;
		uRegChan = LowestChannel(psDest->u.byMask);
	} else {
		sRegOperand = *psSrc0;
		uRegChan = SelectorX(psState, psSrc0);
		// uRegChan already holds the selected channel and is stepped by the loop, so the swizzle
		// in this private copy is reset.
		sRegOperand.u.uSwiz = TVREG_SWIZ_NONE;
	}

	// A store with a memory order becomes an atomic exchange whose old value is discarded. It
	// handles exactly one dword, hence the two checks. They run before the zero-count return, so a
	// count of 0 is an error here. Loads with a memory order continue to the common loop.
	if (!bLoad && eLevel != 0) {
		if (uCount != 1) {
			ZOR_USER_ERROR(TV_ERR_GENERIC,
			               "TVOP_LOCALCOPY: Element count for a LOCALCOPY with attached memory order must be 1");
		}
		if (uElemSize != 4) {
			ZOR_USER_ERROR(TV_ERR_GENERIC,
			               "TVOP_LOCALCOPY: Element size for a LOCALCOPY with attached memory order must be 4");
		}
		CheckLocalCopyRange(psState, uArray, uOffset, 1);
		ARG sValue;
		ConvertSourceChannel(psState, psBlock, &sRegOperand, uRegChan, &sValue, ZEL_FALSE, nullptr);
		ATOMIC_MODIFIERS sMods = {LDST_BUFFER_TYPE_LOCALM, LDST_BUFFER_ANY, eLevel, eScope};
		EmitLocalMemoryAtomic(psState, psBlock, LMATOM_OP_XCHG, &sMods, nullptr, &sLocal, &sIndex, &sValue, nullptr);
		return;
	}
	if (uCount == 0) {
		return;
	}
	// The dwords the copy touches must lie inside the local array.
	CheckLocalCopyRange(psState, uArray, uOffset, (static_cast<ZEL_UINT64>(uCount) + uElemsPerDword - 1) / uElemsPerDword);

	// Without declared local-memory regions the dependency uses tag 0.
	ZEL_UINT32 uLocalTag = psState->psSAOffsets->uLocalMemoryCount != 0 ? psLocal->uArrayTag : 0;
	// Each round moves up to one dword. Five two-byte elements take three rounds of 2, 2 and 1.
	// The 64-bit counter cannot wrap for counts close to the 32-bit limit.
	for (ZEL_UINT64 uDone = 0; uDone < uCount; uDone += uElemsPerDword) {
		ARG sReg;
		if (bLoad) {
			ConvertInputDestChannel(psState, psInputConv, &sRegOperand, uRegChan, &sReg);
		} else {
			ConvertSourceChannel(psState, psBlock, &sRegOperand, uRegChan, &sReg, ZEL_FALSE, nullptr);
		}
		// After channel w the run continues in x of the next register.
		if (++uRegChan == 4) {
			uRegChan = 0;
			sRegOperand.uNum++;
		}
		ZEL_UINT64 uLeft = uCount - uDone;
		ZEL_UINT32 uMoved = uLeft < uElemsPerDword ? static_cast<ZEL_UINT32>(uLeft) : uElemsPerDword;
		INST *psInst;
		// A lone sub-dword element, such as the last of five two-byte ones, takes the indexed load
		// or store path, where the copy size set below narrows it.
		if (uElemSize < 4 && uMoved > 1) {
			psInst = EmitPackedMove(psState, psBlock, bLoad, uMoved, uElemSize, uKind, &sIndex, &sLocal, &sReg);
		} else if (bLoad) {
			psInst = EmitIndexedLoadStore(psState, psBlock, nullptr, nullptr, IIDXLOAD, &sReg, &sLocal, &sIndex);
		} else {
			psInst = EmitIndexedLoadStore(psState, psBlock, nullptr, nullptr, IIDXSTORE, &sLocal, &sReg, &sIndex);
		}
		// The two instruction kinds keep their parameters in different members of u, so the opcode
		// must be tested before psIdxRW is touched.
		if (psInst->eOpcode != IMOVHW) {
			psInst->u.psIdxRW->uCopySizeInBytes = uElemSize;
		}
		SetInstPredicateFromInput(psState, psInst, psInputInst->uPredicate, 0);
		MEM_CACHE_DETAILS_REF sCache = GetMemCacheDetailsChecked(psState, psInst);
		*MemCacheDetailsLevel(&sCache) = eLevel;
		*MemCacheDetailsScope(&sCache) = eScope;
		// An ordered access takes the default memory dependencies, while a plain one depends only
		// on local memory with this tag.
		if (eLevel != 0) {
			AddDefaultMemDeps(psState, psInst);
		} else {
			AddMemDep(psState, psInst, LDST_BUFFER_TYPE_LOCALM, uLocalTag);
		}
		// The index register stays the same for all rounds. Only the constant array offset
		// advances, by one dword per round.
		sLocal.uArrayOffset++;
	}
}

// Both terms are added in 64 bits, so a huge count cannot wrap around and pass. The caller rounds
// elements up to dwords: five bytes count as (5 + 3) / 4 = 2. The index known only at run time
// takes no part in this check.
void CheckLocalCopyRange(ZOR_STATE *psState, ZEL_UINT32 uArray, ZEL_UINT32 uOffset, ZEL_UINT64 uDwords)
{
	const VEC_ARRAY_REG *psArray = psState->apsVecArrayReg[uArray];
	if (static_cast<ZEL_UINT64>(uOffset) + uDwords > psArray->uRegs) {
		ZOR_USER_ERROR(TV_ERR_GENERIC, "TVOP_LOCALCOPY: the copy runs past the end of its local memory region");
	}
}
