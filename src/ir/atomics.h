// Atomics, mutexes and barriers of the front end: what the emitters share.
#ifndef ZOR_IR_ATOMICS_H
#define ZOR_IR_ATOMICS_H

#include "ir/inst.h"

struct CODEBLOCK_TAG;

// Mutexes the hardware provides.
#define DVQ_ZOR_MUTEX_COUNT 16U

// The memory an atomic touches and how it is ordered.
typedef struct ATOMIC_MODS_TAG {
	// Memory-dependency buffer type.
	ZEL_UINT32 eBufferType;
	// Buffer index, LDST_BUFFER_ANY for any.
	ZEL_UINT32 uIndex;
	// C11 ordering level and scope; 0 for none.
	ZEL_UINT32 eLevel;
	ZEL_UINT32 eScope;
	ZEL_UINT32 eCachePersistence;
} ATOMIC_MODS;

// Appends ILOCK (bLock) or IRELEASE of mutex uMutex to psBlock.
INST *EmitMutexInst(ZOR_STATE *psState, struct CODEBLOCK_TAG *psBlock, const INST *psSrcPosInst, ZEL_BOOL bLock,
                    ZEL_UINT32 uMutex);

#endif // ZOR_IR_ATOMICS_H
