// Placeholder until the instruction-type table lands; replace wholesale.
#include "ir/inst_types.h"

#include <cstring>

#include "zor/pool_alloc.h"

static void InitNone(ZOR_STATE *, INST *) {}
static void ClearNone(ZOR_STATE *, INST *) {}
static ZEL_INT32 CompareNone(ZOR_STATE *, const INST *, const INST *) { return 0; }
static void CopyNone(ZOR_STATE *, INST *, const INST *) {}

static void InitCall(ZOR_STATE *psState, INST *psInst)
{
	if (psInst->u.psCall == nullptr) {
		psInst->u.psCall = ZorAllocType<CALL_PARAMS>(psState);
	}
	std::memset(psInst->u.psCall, 0, sizeof(CALL_PARAMS));
}
static void ClearCall(ZOR_STATE *psState, INST *psInst)
{
	SetCallTarget(psState, psInst, nullptr);
	ZorFree(psState, &psInst->u.psCall, sizeof(CALL_PARAMS));
}

static void AbortInit(ZOR_STATE *psState, INST *) { ZOR_UNREACHABLE(); }
static void AbortClear(ZOR_STATE *psState, INST *) { ZOR_UNREACHABLE(); }
static ZEL_INT32 AbortCompare(ZOR_STATE *psState, const INST *, const INST *) { ZOR_UNREACHABLE(); }
static void AbortCopy(ZOR_STATE *psState, INST *, const INST *) { ZOR_UNREACHABLE(); }

#define NONE_ROW {InitNone, ClearNone, CompareNone, CopyNone}
const INST_TYPE_DESC g_asInstType[ZOR_INST_TYPE_COUNT] = {
    NONE_ROW, NONE_ROW, NONE_ROW, NONE_ROW, NONE_ROW, NONE_ROW, NONE_ROW, NONE_ROW,
    {InitCall, ClearCall, CompareNone, CopyNone}, // 8
    NONE_ROW, NONE_ROW, NONE_ROW, NONE_ROW, NONE_ROW, NONE_ROW, NONE_ROW, NONE_ROW, NONE_ROW, NONE_ROW, NONE_ROW,
    NONE_ROW, NONE_ROW, NONE_ROW, NONE_ROW, NONE_ROW, NONE_ROW, NONE_ROW, NONE_ROW, NONE_ROW, NONE_ROW, NONE_ROW,
    NONE_ROW, NONE_ROW, NONE_ROW, NONE_ROW, NONE_ROW, NONE_ROW, NONE_ROW, NONE_ROW, NONE_ROW, NONE_ROW, NONE_ROW,
    NONE_ROW, NONE_ROW, NONE_ROW, NONE_ROW, NONE_ROW, NONE_ROW, NONE_ROW, NONE_ROW, NONE_ROW, NONE_ROW, NONE_ROW,
    {AbortInit, AbortClear, AbortCompare, AbortCopy}, // 53
};
