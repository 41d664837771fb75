// Subgroup operations: broadcasts, shuffles, reductions and scans over the
// instances of a slot, built from broadcasts inside uniform loops over
// instance numbers.
#ifndef ZOR_FRONTEND_SUBGROUP_H
#define ZOR_FRONTEND_SUBGROUP_H

#include "frontend/convert_sequence.h"

// Instances that run together in one slot.
#define DVQ_INSTANCES_PER_SLOT 128U

// The counter (a new temporary) starts at uStart at the end of psBlock; the
// loop block, linked after psBlock, comes back in *ppsLoopBlock.
void StartInstanceLoop(ZOR_STATE *psState, CODEBLOCK *psBlock, CODEBLOCK **ppsLoopBlock, ARG *psCounter,
                       ZEL_UINT32 uStart);
// Counts up and branches back to psLoopHead while the counter is below
// uLimit; the block after the loop comes back in *ppsExit.
void EndInstanceLoop(ZOR_STATE *psState, CODEBLOCK *psLoopHead, CODEBLOCK *psLast, const ARG *psCounter,
                     ZEL_UINT32 uLimit, CODEBLOCK **ppsExit);

typedef enum SUBGROUP_KIND_TAG : ZEL_UINT32 {
	SUBGROUP_KIND_FLOAT = 0,
	SUBGROUP_KIND_UNSIGNED = 1,
	SUBGROUP_KIND_SIGNED = 2,
} SUBGROUP_KIND;

// The operation of a TVOP_SUBGROUP_ADD .. XOR opcode (0 ADD .. 6 XOR), kind
// and width class (8, 16, 32) to the combining opcode; IINVALID when none.
IOPCODE GetSubgroupCombineOpcode(ZEL_UINT32 uOperation, SUBGROUP_KIND eKind, ZEL_UINT32 uWidthClass);
// The start value of an accumulator for a bit width (0 counts as 32, at most 32).
ZEL_UINT32 GetSubgroupIdentity(ZEL_UINT32 uOperation, SUBGROUP_KIND eKind, ZEL_UINT32 uBitWidth);

// When uResultMask holds uChan: asResult = asAcc under uPred
// (ZOR_PREDREG_NONE for none), both words for a bit width of 64.
void CopyAccumulatorToResult(ZOR_STATE *psState, CODEBLOCK *psBlock, ZEL_UINT32 uAccMask, ZEL_UINT32 uResultMask,
                             ZEL_UINT32 uBitWidth, ZEL_UINT32 uChan, ZEL_UINT32 uPred, const ARG *asAcc,
                             const ARG *asResult);

#endif // ZOR_FRONTEND_SUBGROUP_H
