// Compute local memory: placement of the parameter block's regions in the
// hardware local memory, and the program that clears regions before the main
// program runs.
#ifndef ZOR_FRONTEND_LOCAL_MEMORY_H
#define ZOR_FRONTEND_LOCAL_MEMORY_H

#include "ir/cfg.h"
#include "ir/fixed_reg.h"
#include "ir/inst.h"

// Where a region lives (COMPUTE_LOCAL_MEM::eLocation).
#define LOCAL_MEMORY_LOCATION_UNASSIGNED 0U
#define LOCAL_MEMORY_LOCATION_LOCAL 1U
#define LOCAL_MEMORY_LOCATION_MEMORY 2U

// Dwords of hardware local memory.
#define ZOR_LOCAL_MEMORY_DWORDS 7168U

// Makes (or reuses) the coefficient-update program and prepends the zero-fill
// of every region the parameter block asks to clear.
void SetupCoeffUpdateProgram(ZOR_STATE *psState);
// Places every region: fixed starts, then first fit, the variable-length
// region last; what does not fit goes to a per-work-group memory copy.
void AssignComputeLocalMemory(ZOR_STATE *psState);

// The base address pair of the spilled regions' copy for each program kind;
// a pair is made on the first request from a program of that kind.
typedef struct SPILL_BASES_TAG {
	ARG asBase[PROGRAM_MAX][2];
	ZEL_BOOL abUsed[PROGRAM_MAX];
} SPILL_BASES;

void InitSpillBases(SPILL_BASES *psBases);
// The base pair of the program that owns psBlock.
const ARG *GetProgramSpillBase(ZOR_STATE *psState, SPILL_BASES *psBases, const CODEBLOCK *psBlock);
// A load (bStore false) or store of uRegCount registers of uRegSizeInBytes at
// the program's spill base + uStaticOffsetInBytes + 4 x uExtraDwords (+ the
// dynamic offset x scale when given). The values are psValues, or, with
// psValueInst, taken over from that instruction (its destinations for a load,
// its data sources from uFirstValue for a store, with its predicate).
INST *EmitSpillLoadStore(ZOR_STATE *psState, CODEBLOCK *psBlock, const INST *psSrcPosInst, INST *psInsertBefore,
                         ZEL_BOOL bStore, ZEL_UINT32 uRegCount, ZEL_UINT32 uRegSizeInBytes, const ARG *psValues,
                         SPILL_BASES *psBases, ZEL_UINT32 uStaticOffsetInBytes, ZEL_UINT32 uExtraDwords,
                         const ARG *psDynamicOffset, ZEL_UINT32 uDynOffsetScale, INST *psValueInst,
                         ZEL_UINT32 uFirstValue);
// Cuts an ILD or IST after its first uPrefixDwords dwords: a copy inserted
// after it moves the rest, 4 x uPrefixDwords bytes further on. Returns the copy.
INST *SplitMemAccessSuffix(ZOR_STATE *psState, INST *psInst, ZEL_UINT32 uPrefixDwords);

// A burst whose sizes are not immediates, or that moves a whole spilled
// array, becomes a loop of fixed-size rounds through the spill; false when the
// access needs no loop.
ZEL_BOOL LoopRegionBurst(ZOR_STATE *psState, INST *psInst, SPILL_BASES *psBases, ZEL_UINT32 uArrayByteOffset);
// Rewrites the run of spilled-array elements starting at reference uFirstRef
// (a destination of an ILD, a data source of an IST) into TEMPs moved from or
// to the spill copy; uArrayByteOffset is the array's byte offset in the copy.
void RedirectRegionAccessToSpill(ZOR_STATE *psState, INST *psInst, ZEL_UINT32 uFirstRef, SPILL_BASES *psBases,
                                 ZEL_UINT32 uArrayByteOffset);

#endif // ZOR_FRONTEND_LOCAL_MEMORY_H
