// Fix-ups the predication stage runs right before allocation: constraints no
// colouring can express (a destination tied to a source, destination groups
// with foreign old values, composite dot products) become copies and fresh
// temporaries, SSA form is left, and the copies that need not stay are
// coalesced away.
#ifndef ZOR_REGALLOC_PREALLOC_FIXUPS_H
#define ZOR_REGALLOC_PREALLOC_FIXUPS_H

#include "cfg/liveness.h"
#include "ir/cfg.h"

typedef struct DOT_INTRIN_ACCUMULATORS_TAG {
	ARG asAcc[2];
} DOT_INTRIN_ACCUMULATORS;

typedef struct DEST_GROUP_RANGE_TAG {
	INST *psRangeStart;
	// The instruction after the run; NULL when the run ends the block.
	INST *psRangeEnd;
} DEST_GROUP_RANGE;

void RegAlloc_TieDestToSource(ZOR_STATE *psState, INST *psInst, ZEL_UINT32 uDestIdx, ZEL_UINT32 uArg);
void RegAlloc_FixFop(ZOR_STATE *psState, INST *psInst, void *pvUnused);
void RegAlloc_FixPackF16F32(ZOR_STATE *psState, INST *psInst, void *pvUnused);
// pvAccumulators: DOT_INTRIN_ACCUMULATORS.
void RegAlloc_FixDotIntrinsic(ZOR_STATE *psState, INST *psInst, void *pvAccumulators);
// pvRange: DEST_GROUP_RANGE.
void RegAlloc_FixDestGroup(ZOR_STATE *psState, INST *psInst, ZEL_BOOL bDest, const struct INST_REG_GROUP_TAG *psGroup,
                           void *pvRange);
void RegAlloc_GroupBlockDests(ZOR_STATE *psState, CODEBLOCK *psBlock, void *pvUnused);
void RegAlloc_FixIndexedRW(ZOR_STATE *psState, INST *psInst, void *pvUnused);
void RegAlloc_LowerPhiToCopies(ZOR_STATE *psState, INST *psInst, void *pvUnused);
void RegAlloc_ReplacePhiWithMoves(ZOR_STATE *psState, INST *psInst, void *pvUnused);

// Every fix-up over the whole program, in order; afterwards no IPHI is left.
void RunPreAllocationFixups(ZOR_STATE *psState);

// Builds the program's allocator state from the two livenesses (the second
// feeds the slot graph) and merges copies until a pass changes nothing.
void RegAlloc_CoalesceRegisters(ZOR_STATE *psState, ZEL_UINT32 eProgram, PROGRAM_LIVENESS *psLiveness,
                                PROGRAM_LIVENESS *psSlotLiveness);

#endif // ZOR_REGALLOC_PREALLOC_FIXUPS_H
