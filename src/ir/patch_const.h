// The patch-constant accesses of a hull shader at one base address, by byte
// offset: what the front end and loop-invariant code motion track of the
// stores and loads of the patch-constant buffer.
#ifndef ZOR_IR_PATCH_CONST_H
#define ZOR_IR_PATCH_CONST_H

#include "ir/inst.h"

// Patch-constant accesses seen so far at one base address, by byte offset.
typedef struct PATCH_CONST_ACCESS_TAG {
	INST *psInst;
	ZEL_UINT32 uOffset;
} PATCH_CONST_ACCESS;

typedef struct PATCH_CONST_TRACKER_TAG {
	ZEL_BOOL bFirstUse;
	ARG asBaseAddr[2];
	PATCH_CONST_ACCESS *asEntries;
	ZEL_UINT32 uCount;
	ZEL_UINT32 uCapacity;
} PATCH_CONST_TRACKER;

void InitPatchConstantTracker(PATCH_CONST_TRACKER *psTracker);
// Records psInst; false when it is not a 4-byte patch-constant access at the
// tracker's base and an immediate offset. An access to an offset already
// seen replaces the earlier one (bReplace: it is removed and freed, and
// *pbRemoved set) or leaves the offset with no instruction.
ZEL_BOOL TrackPatchConstantAccess(ZOR_STATE *psState, PATCH_CONST_TRACKER *psTracker, INST *psInst, ZEL_BOOL bReplace,
                                  ZEL_BOOL *pbRemoved);
void FreePatchConstantAccessList(ZOR_STATE *psState, PATCH_CONST_TRACKER *psTracker);
ZEL_BOOL InstHasPatchConstantMemDep(ZOR_STATE *psState, const INST *psInst);

#endif // ZOR_IR_PATCH_CONST_H
