// Overlap checks of pixel shaders: before an instance touches memory, the
// depth/stencil feedback path or the tile's output registers, it waits for
// earlier overlapping instances. The checks go as early as they can and
// outside loops, and a check that an earlier one covers is left out.
#ifndef ZOR_CFG_OVERLAP_CHECKS_H
#define ZOR_CFG_OVERLAP_CHECKS_H

#include "ir/cfg.h"

// What an instruction (or function) needs, or what a check waits for. It is
// also the parameter record of the overlap-check instruction ICTRL147.
typedef struct OVERLAP_CHECK_INFO_TAG {
	// Memory or the depth/stencil feedback path.
	ZEL_UINT32 bWaitISP;
	// Pixel output state as a whole.
	ZEL_UINT32 bWaitPS;
	// Particular output registers, those of uPSUMask.
	ZEL_UINT32 bWaitPSUMask;
	ZEL_UINT32 uPSUMask;
} OVERLAP_CHECK_INFO;

// Whether the argument is pixel output state; *puOutputReg (when given)
// receives the output register when it is checked by mask, -1 otherwise.
ZEL_BOOL IsOverlapCheckedArg(ZOR_STATE *psState, const ARG *psArg, ZEL_UINT32 *puOutputReg);
// The needs of one instruction; a call takes its callee's entry of
// asFuncInfo (indexed by function label).
void GetInstOverlapCheckInfo(ZOR_STATE *psState, const INST *psInst, const OVERLAP_CHECK_INFO *asFuncInfo,
                             OVERLAP_CHECK_INFO *psInfo);
// Whether a check waiting for A makes a later one waiting for B unnecessary.
ZEL_BOOL OverlapCheckCovers(const OVERLAP_CHECK_INFO *psA, const OVERLAP_CHECK_INFO *psB);
// Places the checks that psTrigger's kinds of access need in one function;
// true when it placed any. *pbCoversExit: some check dominates the end of
// the function's exit block.
ZEL_BOOL InsertOverlapChecks(ZOR_STATE *psState, FUNC *psFunc, const OVERLAP_CHECK_INFO *psTrigger,
                             const OVERLAP_CHECK_INFO *asFuncInfo, ZEL_BOOL *pbCoversExit);
// The checks of the main program: its first fragment, then its last when that
// is another function and the first's checks do not cover its end.
ZEL_BOOL PlaceOverlapChecks(ZOR_STATE *psState, const OVERLAP_CHECK_INFO *psTrigger,
                            const OVERLAP_CHECK_INFO *asFuncInfo);

#endif // ZOR_CFG_OVERLAP_CHECKS_H
