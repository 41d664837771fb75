#include "ir/inst_query.h"

#include "ir/bank_rules.h"
#include "ir/inst_types.h"
#include "ir/operand.h"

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
