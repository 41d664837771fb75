// Dominance between instructions and between a definition and a use.
#ifndef ZOR_CFG_INST_DOMINANCE_H
#define ZOR_CFG_INST_DOMINANCE_H

#include "ir/inst.h"
#include "ir/usedef.h"

// Strict within a block.
ZEL_BOOL InstDominates(ZOR_STATE *psState, const INST *psDomInst, const INST *psChildInst);
// As InstDominates, first rebuilding a dominator tree that edits left stale.
ZEL_BOOL InstDominatesRefresh(ZOR_STATE *psState, const INST *psDomInst, const INST *psChildInst);
// Whether psPDomInst post-dominates psChildInst.
ZEL_BOOL InstPostDominates(ZOR_STATE *psState, const INST *psChildInst, const INST *psPDomInst);
void MoveInstToDominate(ZOR_STATE *psState, INST *psInst, INST *psUseInst);

// Bit 0 of uFlags: an instruction's own sources do not see its result.
#define INST_DOMINATES_USE_STRICT 0x1U
// Whether psInst's result is available at psUse.
ZEL_BOOL InstDominatesUse(ZOR_STATE *psState, const USEDEF *psUse, const INST *psInst, ZEL_UINT32 uFlags);

#endif // ZOR_CFG_INST_DOMINANCE_H
