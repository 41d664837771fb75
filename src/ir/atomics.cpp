/*
 * Builds a mutex lock or release, with no destination and the mutex number as an immediate source,
 * and appends it to the given block.
 */
#include "ir/atomics.h"

#include "ir/cfg.h"
#include "ir/operand.h"

INST *EmitMutexInst(ZOR_STATE *psState, CODEBLOCK *psBlock, const INST *psSrcPosInst, ZEL_BOOL bLock,
                    ZEL_UINT32 uMutex)
{
	ZOR_ASSERT(uMutex < DVQ_ZOR_MUTEX_COUNT);
	INST *psInst = AllocateInst(psState, psSrcPosInst);
	SetOpcodeAndDestCount(psState, psInst, bLock ? ILOCK : IRELEASE, 0);
	SetSrc(psState, psInst, 0, ZOR_REGTYPE_IMMEDIATE, uMutex);
	AppendInst(psState, psBlock, psInst);
	return psInst;
}
