#include "frontend/atomics.h"

#include "frontend/converters.h"
#include "frontend/dest_operand.h"
#include "frontend/operand_helpers.h"
#include "frontend/source_operand.h"
#include "frontend/texture_image.h"
#include "ir/atomics.h"
#include "ir/emit.h"
#include "ir/inst_types.h"
#include "ir/memdeps.h"
#include "ir/operand.h"
#include "ir/test_type.h"

#define ATOMIC_BUFFER_IMAGE 7U
#define ATOMIC_MEMFLAG_NULL_GUARD 0x8000000U

static ZEL_BOOL InRange(ZEL_INT32 eOpCode, ZEL_INT32 eFirst, ZEL_INT32 eLast)
{
	return (eOpCode >= eFirst && eOpCode <= eLast) ? ZEL_TRUE : ZEL_FALSE;
}

// The position of an opcode inside its family of nine (add .. cmpxchg), or -1.
static ZEL_INT32 FamilyIndex(ZEL_INT32 eOpCode)
{
	if (InRange(eOpCode, TVOP_IMAGE_ATOMIC_ADD, TVOP_IMAGE_ATOMIC_CMPXCHG)) {
		return eOpCode - TVOP_IMAGE_ATOMIC_ADD;
	}
	if (InRange(eOpCode, TVOP_TEXEL_ATOMIC_ADD, TVOP_TEXEL_ATOMIC_CMPXCHG)) {
		return eOpCode - TVOP_TEXEL_ATOMIC_ADD;
	}
	if (InRange(eOpCode, TVOP_ATOM_FLAT_ADD, TVOP_ATOM_FLAT_CMPXCHG)) {
		return eOpCode - TVOP_ATOM_FLAT_ADD;
	}
	if (InRange(eOpCode, TVOP_ATOM_ADD, TVOP_ATOM_XOR)) {
		return eOpCode - TVOP_ATOM_ADD;
	}
	if (eOpCode == TVOP_ATOM_CMPXCHG) {
		return 8;
	}
	if (InRange(eOpCode, TVOP_MEM_ADD, TVOP_MEM_SUB)) {
		return eOpCode - TVOP_MEM_ADD;
	}
	if (InRange(eOpCode, TVOP_MEM_XCHG, TVOP_MEM_CMPXCHG)) {
		return eOpCode - TVOP_MEM_XCHG + 2;
	}
	return -1;
}

ZEL_UINT32 GetAtomicOp(ZOR_STATE *psState, ZEL_INT32 eInputOpcode, ZEL_UINT32 eDataFormat)
{
	// Atomics on floats are not something the hardware's integer atomics can do.
	if (eDataFormat != TV_REGFORMAT_I32 && eDataFormat != TV_REGFORMAT_U32) {
		ZOR_USER_ERROR(TV_ERR_GENERIC, "Atomic operations need I32 or U32 data.");
	}
	switch (eInputOpcode) {
	case TVOP_MEM_SUB_PRE:
		return ATOMIC_OP_SUB_PRE;
	case TVOP_ATOM_ANDNR:
		return ATOMIC_OP_AND_NR;
	case TVOP_ATOM_ORNR:
		return ATOMIC_OP_OR_NR;
	case TVOP_ATOM_XORNR:
		return ATOMIC_OP_XOR_NR;
	default:
		break;
	}
	static const ZEL_UINT32 auOps[] = {ATOMIC_OP_ADD, ATOMIC_OP_SUB, ATOMIC_OP_XCHG, ATOMIC_OP_UMIN, ATOMIC_OP_UMAX,
	                                   ATOMIC_OP_AND, ATOMIC_OP_OR,  ATOMIC_OP_XOR,  ATOMIC_OP_CMPXCHG};
	ZEL_INT32 iIndex = FamilyIndex(eInputOpcode);
	ZOR_ASSERT(iIndex >= 0 && iIndex < 9);
	ZEL_UINT32 uOp = auOps[iIndex];
	// Signed minimum and maximum follow their unsigned forms.
	if ((uOp == ATOMIC_OP_UMIN || uOp == ATOMIC_OP_UMAX) && eDataFormat == TV_REGFORMAT_I32) {
		uOp++;
	}
	return uOp;
}

CODEBLOCK *EmitConditionalMemAtomic(ZOR_STATE *psState, CODEBLOCK *psBlock, ZEL_UINT32 uOp, const ARG *psDest,
                                    const ARG *psAddrPair, const ARG *psValue, const ARG *psCompare,
                                    const ARG *psCondPred, ZEL_BOOL bSkipWhenTrue)
{
	ATOMIC_MODS sMods = {ATOMIC_BUFFER_IMAGE, LDST_BUFFER_ANY, 0, 0, 1};
	CODEBLOCK *psAtomicBlock = psBlock;
	CODEBLOCK *psJoin = psBlock;
	if (psCondPred != nullptr) {
		ZOR_ASSERT(psCondPred->uType == ZOR_REGTYPE_PREDICATE);
		psAtomicBlock = CreateBlockInCfg(psState, psBlock);
		psJoin = CreateBlockInCfg(psState, psBlock);
		if (bSkipWhenTrue) {
			SetBlockConditional(psState, psBlock, psCondPred->uNumber, psJoin, psAtomicBlock, ZEL_FALSE);
		} else {
			SetBlockConditional(psState, psBlock, psCondPred->uNumber, psAtomicBlock, psJoin, ZEL_FALSE);
		}
	}
	EmitMemAtomic(psState, psAtomicBlock, nullptr, uOp, &sMods, psDest, psAddrPair, nullptr, psCompare, psValue,
	              ZEL_FALSE, nullptr, nullptr);
	INST *psBarrier = AllocateInst(psState, nullptr);
	SetOpcodeAndDestCount(psState, psBarrier, IMEMBARRIER, 0);
	AddMemDepAny(psState, psBarrier, ATOMIC_BUFFER_IMAGE);
	AppendInst(psState, psAtomicBlock, psBarrier);
	if (psCondPred != nullptr) {
		SetBlockUnconditional(psState, psAtomicBlock, psJoin);
	}
	return psJoin;
}

// The one channel an atomic's destination writes.
static ZEL_UINT32 GetSingleDestChannel(ZOR_STATE *psState, const INPUT_INST *psInputInst, const char *pszMessage)
{
	switch (psInputInst->sDest.u.byMask & 0xFU) {
	case 1:
		return 0;
	case 2:
		return 1;
	case 4:
		return 2;
	case 8:
		return 3;
	default:
		ZOR_USER_ERROR(TV_ERR_GENERIC, pszMessage);
	}
}

static void ConvertImageAtomic(ZOR_STATE *psState, INPUT_CONV *psInputConv, const INPUT_INST *psInputInst)
{
	if (psInputInst->uPredicate != TV_PRED_NONE) {
		ZOR_USER_ERROR(TV_ERR_GENERIC, "IMAGE_ATOMIC cannot be predicated");
	}
	ZEL_UINT32 uChan = GetSingleDestChannel(psState, psInputInst, "IMAGE_ATOMIC dest write-mask must have one component");
	CODEBLOCK *psBlock = psInputConv->psBlock;
	ARG sDest;
	ConvertInputDestChannel(psState, psInputConv, &psInputInst->sDest, uChan, &sDest);
	ARG asAddress[2];
	MakeNewTempArgPair(psState, asAddress);
	ARG sSkip = MakeNewPredicateArg(psState);
	ZEL_BOOL bCmpXchg = psInputInst->eOpCode == TVOP_IMAGE_ATOMIC_CMPXCHG ? ZEL_TRUE : ZEL_FALSE;
	const INPUT_REGISTER *psValueSrc = &psInputInst->asSrc[bCmpXchg ? 5 : 4];
	ARG sValue;
	ConvertSourceChannel(psState, psBlock, psValueSrc, 0, &sValue, ZEL_FALSE, nullptr);
	ARG sCompare;
	if (bCmpXchg) {
		ConvertSourceChannel(psState, psBlock, &psInputInst->asSrc[4], 0, &sCompare, ZEL_FALSE, nullptr);
	}
	ZEL_UINT32 uOp = GetAtomicOp(psState, psInputInst->eOpCode, psValueSrc->eFormat);
	// The image state is source 2 and the sample index source 3, as in texture reads.
	ConvertImageAccess(psState, psBlock, psInputInst, &psInputInst->asSrc[2], &psInputInst->asSrc[3], asAddress,
	                   &sSkip);
	psInputConv->psBlock = EmitConditionalMemAtomic(psState, psBlock, uOp, &sDest, asAddress, &sValue,
	                                                bCmpXchg ? &sCompare : nullptr, &sSkip, ZEL_TRUE);
}

static void ConvertTexelAtomic(ZOR_STATE *psState, INPUT_CONV *psInputConv, const INPUT_INST *psInputInst)
{
	ZEL_UINT32 uChan = GetSingleDestChannel(psState, psInputInst, "TEXEL_ATOMIC dest write-mask must have one component");
	CODEBLOCK *psBlock = psInputConv->psBlock;
	ARG sDest;
	ConvertInputDestChannel(psState, psInputConv, &psInputInst->sDest, uChan, &sDest);
	ARG asAddress[2];
	ConvertSourceChannel(psState, psBlock, &psInputInst->asSrc[1], 0, &asAddress[0], ZEL_FALSE, nullptr);
	ConvertSourceChannel(psState, psBlock, &psInputInst->asSrc[0], 0, &asAddress[1], ZEL_FALSE, nullptr);

	ARG sCond;
	const ARG *psCond = nullptr;
	ZEL_BOOL bSkipWhenTrue = ZEL_FALSE;
	ZEL_UINT32 uPred;
	ZEL_BOOL bNegate;
	DecodeOptionalInputPredicate(psState, &uPred, &bNegate, psInputInst->uPredicate, 0);
	if (uPred != ZOR_PREDREG_NONE) {
		InitInstArg(psState, ZOR_REGTYPE_PREDICATE, uPred, &sCond);
		psCond = &sCond;
		bSkipWhenTrue = bNegate;
	} else if (psInputInst->uMemoryFlags & ATOMIC_MEMFLAG_NULL_GUARD) {
		// True only for the null address: both words zero.
		ARG sZero;
		InitInstArg(psState, ZOR_REGTYPE_IMMEDIATE, 0, &sZero);
		EmitTestToNewPredicate(psState, psBlock, nullptr, nullptr, IICOMP32, &sCond, TEST_TYPE_EQ, &asAddress[0],
		                       &sZero);
		INST *psHigh = EmitInst2Src(psState, psBlock, nullptr, nullptr, IICOMP32, &sCond, &asAddress[1], &sZero);
		SetInstTestType(psState, psHigh, TEST_TYPE_EQ);
		SetPredSrc(psState, psHigh, sCond.uNumber, ZEL_FALSE);
		psCond = &sCond;
		bSkipWhenTrue = ZEL_TRUE;
	}

	ZEL_BOOL bCmpXchg = psInputInst->eOpCode == TVOP_TEXEL_ATOMIC_CMPXCHG ? ZEL_TRUE : ZEL_FALSE;
	const INPUT_REGISTER *psValueSrc = &psInputInst->asSrc[bCmpXchg ? 3 : 2];
	ARG sValue;
	ConvertSourceChannel(psState, psBlock, psValueSrc, 0, &sValue, ZEL_FALSE, nullptr);
	ARG sCompare;
	if (bCmpXchg) {
		ConvertSourceChannel(psState, psBlock, &psInputInst->asSrc[2], 0, &sCompare, ZEL_FALSE, nullptr);
	}
	ZEL_UINT32 uOp = GetAtomicOp(psState, psInputInst->eOpCode, psValueSrc->eFormat);
	psInputConv->psBlock = EmitConditionalMemAtomic(psState, psBlock, uOp, &sDest, asAddress, &sValue,
	                                                bCmpXchg ? &sCompare : nullptr, psCond, bSkipWhenTrue);
}

static void ConvertMutex(ZOR_STATE *psState, INPUT_CONV *psInputConv, const INPUT_INST *psInputInst)
{
	const INPUT_REGISTER *psMutex = &psInputInst->asSrc[0];
	if (psMutex->eType != TVREG_TYPE_IMMEDIATE) {
		ZOR_USER_ERROR(TV_ERR_INVALID_SRC_REG, "psInst->asSrc[0].eType == TVREG_TYPE_IMMEDIATE");
	}
	if (psMutex->uNum >= DVQ_ZOR_MUTEX_COUNT) {
		ZOR_USER_ERROR(TV_ERR_INVALID_SRC_REG, "psInst->asSrc[0].uNum < DVQ_ZOR_MUTEX_COUNT");
	}
	ZEL_INT32 eOpCode = psInputInst->eOpCode;
	ZEL_BOOL bLock = (eOpCode == TVOP_LOCK || eOpCode == TVOP_LOCK_GLOBAL) ? ZEL_TRUE : ZEL_FALSE;
	INST *psInst = EmitMutexInst(psState, psInputConv->psBlock, nullptr, bLock, psMutex->uNum);
	// The local forms differ from the global ones only in this word.
	if (eOpCode == TVOP_LOCK || eOpCode == TVOP_RELEASE) {
		psInst->u.psMutex->uMutexNum = 1;
	}
}

void ConvertAtomicInstruction(ZOR_STATE *psState, INPUT_CONV *psInputConv, const INPUT_INST *psInputInst)
{
	ZEL_INT32 eOpCode = psInputInst->eOpCode;
	if (InRange(eOpCode, TVOP_IMAGE_ATOMIC_ADD, TVOP_IMAGE_ATOMIC_CMPXCHG)) {
		ConvertImageAtomic(psState, psInputConv, psInputInst);
		return;
	}
	if (InRange(eOpCode, TVOP_TEXEL_ATOMIC_ADD, TVOP_TEXEL_ATOMIC_CMPXCHG)) {
		ConvertTexelAtomic(psState, psInputConv, psInputInst);
		return;
	}
	if (InRange(eOpCode, TVOP_LOCK, TVOP_RELEASE_GLOBAL)) {
		ConvertMutex(psState, psInputConv, psInputInst);
		return;
	}
	// Stand-in: the memory-buffer, local-memory and flat-address atomics and the workgroup barrier replace this refusal
	ZOR_USER_ERROR(TV_ERR_GENERIC, "This atomic or barrier conversion is not available yet.");
}
