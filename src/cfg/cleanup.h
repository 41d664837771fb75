// Clean-up of control-flow graphs after passes change them: unreachable
// blocks go, straight-line chains merge, loops that never reach the exit get
// an exit edge so that every block has a post-dominator.
#ifndef ZOR_CFG_CLEANUP_H
#define ZOR_CFG_CLEANUP_H

#include "ir/cfg.h"

struct SIMPLIFY_WORKLIST_TAG;
// The block liveness of dead-code elimination.
struct PROGRAM_LIVENESS_TAG;

// Two blocks merge only while their instruction counts add up to at most this.
#define CLEANUP_MERGE_INST_LIMIT 9999U

// TRUE when at least one block was merged away, or when the function emptied
// and, having no description, went with its last call.
ZEL_BOOL CleanupCfg(ZOR_STATE *psState, CFG *psCfg, struct SIMPLIFY_WORKLIST_TAG *psSimplifyList,
                    struct PROGRAM_LIVENESS_TAG *psLiveData);
void CleanupAllCfgs(ZOR_STATE *psState);
void CleanupAllCfgsEx(ZOR_STATE *psState, struct SIMPLIFY_WORKLIST_TAG *psSimplifyList);

// Predecessors of a loop header from outside its loop; their positions go to
// auPredIdx when given. Needs current loop headers.
ZEL_UINT32 GetLoopEntryPredecessors(ZOR_STATE *psState, const CODEBLOCK *psHeader, ZEL_UINT32 *auPredIdx);

// Gives the value read by psUse a PHI at the exit whose argument for
// predecessor uNewPredIdx is uninitialised.
void InfLoop_AddExitPhi(ZOR_STATE *psState, USEDEF *psUse, CODEBLOCK *psExit, ZEL_UINT32 uNewPredIdx);

#endif // ZOR_CFG_CLEANUP_H
