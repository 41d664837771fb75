#include "ir/inst_query.h"

#include "cfg/cfg.h"
#include "ir/bank_rules.h"
#include "ir/inst_types.h"
#include "ir/memdeps.h"
#include "ir/operand.h"
#include "ir/vec_array.h"

ZEL_UINT32 GetSINCOSParam0(ZOR_STATE *psState, const INST *psInst)
{
	ZOR_ASSERT(psInst != NULL);
	ZOR_ASSERT(psInst->eOpcode < IOPCODE_MAX);
	ZOR_ASSERT(g_psInstDesc[psInst->eOpcode].eType == ZOR_INST_TYPE_SINCOS);
	return psInst->u.psSinCos->uForm;
}

INST_PIPE GetInstPipe(ZOR_STATE *psState, const INST *psInst)
{
	ZOR_ASSERT(psInst->eOpcode < IOPCODE_MAX);
	if (psInst->eOpcode == ILD && g_psInstDesc[psInst->eOpcode].eType == ZOR_INST_TYPE_LDST) {
		const INST_MEMDEPS *psDeps = &psInst->u.psLdSt->sMemDeps;
		return (psDeps->uCount == 1 && psDeps->asBuffers[0].eBufferType == 1) ? INST_PIPE_LOAD_ALT : INST_PIPE_LOAD;
	}
	INST_PIPE ePipe = g_psInstDesc[psInst->eOpcode].ePipe;
	switch (ePipe) {
	case INST_PIPE_MEMBARRIER: {
		ZOR_ASSERT(g_psInstDesc[psInst->eOpcode].eType == ZOR_INST_TYPE_MEMBARRIER);
		const MEMBARRIER_PARAMS *psBarrier = psInst->u.psMemBarrier;
		// Words 7 and 8 of the record: an ordering is asked for.
		if (psBarrier->sCacheDetails.ePersistence != 0 || psBarrier->uWord8 != 0) {
			return INST_PIPE_MEMBARRIER_ORDERED;
		}
		return ePipe;
	}
	case INST_PIPE_SFU:
		ZOR_ASSERT(psInst->uDestCount == 1);
		return psInst->asDest[0].uType == ZOR_REGTYPE_SLOT ? INST_PIPE_SFU_SLOT : ePipe;
	case INST_PIPE_MOV:
		return (psInst->uDestCount > 0 && psInst->asDest[0].uType == ZOR_REGTYPE_SLOT) ? INST_PIPE_MOV_SLOT : ePipe;
	default:
		return ePipe;
	}
}

ZEL_UINT32 GetAF32Latency(ZOR_STATE *psState, const INST *psInst)
{
	switch (psInst->eOpcode) {
	case IFRCP:
	case IFRSQ:
		return 4;
	case IFLOG:
	case IFEXP:
	case IFSQRT:
	case IFGCMP:
	case IFGEXP:
		return 16;
	case IFLOG_HP:
		return 24;
	case IFSIN:
	case IFCOS:
		return GetSINCOSParam0(psState, psInst) != 0 ? 56U : 64U;
	case IFATANHP:
		return 48;
	default:
		return ZOR_UNDEF;
	}
}

ZEL_BOOL IsNonSSARegister(ZOR_STATE *psState, const INST *psScopeInst, ZEL_UINT32 uType, ZEL_UINT32 uNumber)
{
	if (uType == ZOR_REGTYPE_REGARRAY) {
		ZOR_ASSERT(uNumber < psState->uNumVecArrayRegs);
		const VEC_ARRAY_REG *psArray = psState->apsVecArrayReg[uNumber];
		ZOR_ASSERT(psArray != NULL);
		switch (psArray->eArrayType) {
		case 0:
		case 4:
		case 7:
		case 9:
		case 12:
			return ZEL_TRUE;
		default:
			ZOR_ASSERT(psArray->eArrayType <= 12);
			return ZEL_FALSE;
		}
	}
	ZOR_ASSERT(psScopeInst->psBlock != NULL);
	if (uType != ZOR_REGTYPE_SHARED || psState->psConstCalcProg == NULL) {
		return ZEL_FALSE;
	}
	const CFG *psCfg = psScopeInst->psBlock->psOwner;
	return (psCfg != NULL && psCfg->psFunc == psState->psConstCalcProg) ? ZEL_TRUE : ZEL_FALSE;
}

ZEL_BOOL IsNonSSAArg(ZOR_STATE *psState, const INST *psScopeInst, const ARG *psArg)
{
	return IsNonSSARegister(psState, psScopeInst, psArg->uType, psArg->uNumber);
}

ZEL_BOOL IsInstReferencingNonSSAData(ZOR_STATE *psState, const INST *psInst)
{
	ZOR_ASSERT(psInst != NULL);
	for (ZEL_UINT32 uDest = 0; uDest < psInst->uDestCount; uDest++) {
		ZEL_UINT32 uType = psInst->asDest[uDest].uType;
		if (uType != ZOR_REGTYPE_TEMP && uType != ZOR_REGTYPE_PREDICATE && uType != ZOR_REGTYPE_UNUSEDDEST) {
			return ZEL_TRUE;
		}
		const ARG *psOldDest = psInst->apsOldDest[uDest];
		if (psOldDest != nullptr && IsNonSSAArg(psState, psInst, psOldDest)) {
			return ZEL_TRUE;
		}
	}
	for (ZEL_UINT32 uArg = 0; uArg < GetArgumentCount(psInst); uArg++) {
		if (IsNonSSAArg(psState, psInst, &psInst->asArg[uArg])) {
			return ZEL_TRUE;
		}
	}
	return ZEL_FALSE;
}

void SetMemLoadStoreDataSize(ZOR_STATE *psState, INST *psInst, ZEL_UINT32 uBurstLengthInBytes)
{
	ZOR_ASSERT(psInst->eOpcode < IOPCODE_MAX);
	ZOR_ASSERT(g_psInstDesc[psInst->eOpcode].eType == ZOR_INST_TYPE_LDST);
	ZEL_UINT32 uBurstLengthXSrc;
	ZEL_UINT32 uBurstLengthYSrc;
	if ((g_psInstDesc[psInst->eOpcode].uFlags & DESC_FLAGS_MEMLOAD) != 0) {
		uBurstLengthXSrc = 3;
		uBurstLengthYSrc = 4;
	} else {
		ZOR_ASSERT((g_psInstDesc[psInst->eOpcode].uFlags & DESC_FLAGS_MEMSTORE) != 0);
		uBurstLengthXSrc = 0;
		uBurstLengthYSrc = 1;
	}
	psInst->u.psLdSt->uBurstLengthInBytes = uBurstLengthInBytes;
	ZEL_UINT32 uX;
	ZEL_UINT32 uY;
	if (uBurstLengthInBytes <= DVQ_DMA_MAXIMUM_IMMEDIATE_X_BURST_SIZE) {
		uX = uBurstLengthInBytes;
		uY = 1;
	} else {
		ZOR_ASSERT((uBurstLengthInBytes % DVQ_DMA_MAXIMUM_IMMEDIATE_X_BURST_SIZE) == 0);
		uX = DVQ_DMA_MAXIMUM_IMMEDIATE_X_BURST_SIZE;
		uY = uBurstLengthInBytes / DVQ_DMA_MAXIMUM_IMMEDIATE_X_BURST_SIZE;
	}
	SetSrc(psState, psInst, uBurstLengthXSrc, ZOR_REGTYPE_IMMEDIATE, uX);
	SetSrc(psState, psInst, uBurstLengthYSrc, ZOR_REGTYPE_IMMEDIATE, uY);
	ZOR_ASSERT(CanUseSrcArg(psState, psInst, uBurstLengthXSrc, &psInst->asArg[uBurstLengthXSrc]));
	ZOR_ASSERT(CanUseSrcArg(psState, psInst, uBurstLengthYSrc, &psInst->asArg[uBurstLengthYSrc]));
}

void SetMemStartAddrSrcs(ZOR_STATE *psState, INST *psInst, const ARG *psStartAddrPair)
{
	ZEL_UINT32 uStartAddrArgIdx;
	switch (psInst->eOpcode) {
	case ILD:
	case IST:
		uStartAddrArgIdx = 8;
		break;
	case IMEMATOM:
		uStartAddrArgIdx = 5;
		break;
	default:
		uStartAddrArgIdx = ZOR_UNDEF;
		break;
	}
	ZOR_ASSERT(uStartAddrArgIdx != ZOR_UNDEF);
	SetSrcFromArg(psState, psInst, uStartAddrArgIdx, &psStartAddrPair[0]);
	SetSrcFromArg(psState, psInst, uStartAddrArgIdx + 1, &psStartAddrPair[1]);
}

void SetMemBufferSizeSrc(ZOR_STATE *psState, INST *psInst, const ARG *psBufferSize)
{
	ZEL_UINT32 uBufferSizeArgIdx;
	switch (psInst->eOpcode) {
	case ILD:
	case IST:
		uBufferSizeArgIdx = 10;
		break;
	case IMEMATOM:
		uBufferSizeArgIdx = 7;
		break;
	default:
		uBufferSizeArgIdx = ZOR_UNDEF;
		break;
	}
	ZOR_ASSERT(uBufferSizeArgIdx != ZOR_UNDEF);
	SetSrcFromArg(psState, psInst, uBufferSizeArgIdx, psBufferSize);
}
