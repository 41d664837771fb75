// Static determination: which loop regions of a lowered function may keep
// real branches. A loop whose test is uniform (ICNDLT adjust 3) stays so only
// while every break, continue and return it holds is taken the same way by
// every instance; otherwise its ICNDLT adjust becomes 2 and the jump
// lowering drives it through the counter.
#ifndef ZOR_EXECPRED_STATIC_CHECK_H
#define ZOR_EXECPRED_STATIC_CHECK_H

#include "ir/cfg.h"

// Data of the walk; each region works on a copy and passes a cleared
// bAllStatic and a set bHasReturn up.
typedef struct STATIC_CHECK_DATA_TAG {
	ZEL_UINT32 bAllStatic;
	ZEL_UINT32 bHasReturn;
	ZEL_UINT32 bJumpsMayBeStatic;
	ZEL_UINT32 bReturnsMayBeStatic;
} STATIC_CHECK_DATA;

// Walks the regions from psEntry (a function's flattened entry, before its
// jumps are lowered) and fixes every loop's ICNDLT adjust. Returns the data
// of the outermost level.
STATIC_CHECK_DATA ExecPredCheckStatic(ZOR_STATE *psState, CODEBLOCK *psEntry);

#endif // ZOR_EXECPRED_STATIC_CHECK_H
