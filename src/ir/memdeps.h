// Memory dependency lists: which buffers a memory instruction may touch.
#ifndef ZOR_IR_MEMDEPS_H
#define ZOR_IR_MEMDEPS_H

#include "base/state.h"

struct INST_TAG;

// Buffer types named by the compiler; the others are used by number.
#define LDST_BUFFER_TYPE_LOCALM 3U
#define LDST_BUFFER_TYPE_TESSELLATION_PATCH_CONSTANT 9U
// Index meaning any buffer of a type.
#define LDST_BUFFER_ANY 0xFFFFFFFFU

typedef struct INST_MEMDEP_TAG {
	ZEL_UINT32 eBufferType;
	ZEL_UINT32 uBufferNum;
} INST_MEMDEP;

// Count, padded to a pointer, then the entries in order of addition.
typedef struct INST_MEMDEPS_TAG {
	ZEL_UINT32 uCount;
	ZEL_UINT32 uPad;
	INST_MEMDEP *asBuffers;
} INST_MEMDEPS;

void FreeMemDepsBuffer(ZOR_STATE *psState, INST_MEMDEPS *psMemDeps);
void DuplicateMemDeps(ZOR_STATE *psState, INST_MEMDEPS *psDest, const INST_MEMDEPS *psSrc);

// The instruction's list itself (callers may change it in place), or NULL
// for types without one.
INST_MEMDEPS *GetMemDeps(ZOR_STATE *psState, struct INST_TAG *psInst);
const INST_MEMDEPS *GetMemDeps(ZOR_STATE *psState, const struct INST_TAG *psInst);

void AddMemDep(ZOR_STATE *psState, struct INST_TAG *psInst, ZEL_UINT32 eBufferType, ZEL_UINT32 uBufferNum);
void AddMemDepAny(ZOR_STATE *psState, struct INST_TAG *psInst, ZEL_UINT32 eBufferType);
// Leaves exactly one dependency: any buffer of eBufferType.
void ResetMemDeps(ZOR_STATE *psState, struct INST_TAG *psInst, ZEL_UINT32 eBufferType);
// Any local-memory buffer and any buffer of types 6 and 7.
void AddDefaultMemDeps(ZOR_STATE *psState, struct INST_TAG *psInst);
// The destination's list becomes a copy of the source's (empty when the source has none).
void CopyMemDeps(ZOR_STATE *psState, struct INST_TAG *psDestInst, const struct INST_TAG *psSrcInst);

ZEL_BOOL MemDepsIncludeBufferType7(ZOR_STATE *psState, const struct INST_TAG *psInst);
// Some dependency is on a buffer type other than 1, 4, 8 and 10.
ZEL_BOOL MemDepsIncludeOtherBufferTypes(ZOR_STATE *psState, const struct INST_TAG *psInst);

#endif // ZOR_IR_MEMDEPS_H
