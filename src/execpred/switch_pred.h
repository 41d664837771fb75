// Switches under execution predication: which are dense enough for a jump
// table, case grouping by successor, and the compare form of a case.
#ifndef ZOR_EXECPRED_SWITCH_PRED_H
#define ZOR_EXECPRED_SWITCH_PRED_H

#include "cfg/cdg.h"
#include "ir/cfg.h"

// Entries of a jump table over the case values: max - min + 2 with the values
// compared unsigned (the last entry serves selectors outside the range).
// Computed in 64 bits: the values 0xFFFFFFFF and 0 need 2^32 + 1 entries, not 1.
ZEL_UINT64 SwitchTableSize(const ZEL_UINT32 *auValues, ZEL_UINT32 uCount);
// Whether a table of uTableSize entries is worth it for uNumCases cases.
ZEL_BOOL SwitchTableIsDense(ZEL_UINT32 uNumCases, ZEL_UINT64 uTableSize);
// Whether a selector of this input format takes the 32-bit forms (the
// 16-bit ones otherwise); a format outside the known range is a full register.
ZEL_BOOL SwitchSelectorIs32Bit(ZEL_UINT32 eSelectorFormat);

// Block callback of the pass pipeline: a dense switch is lowered through a
// jump table.
void MarkDenseSwitch(ZOR_STATE *psState, CODEBLOCK *psBlock, void *pvUserData);
// Block callback: one switch edge per distinct successor (in the order of its
// first case, the default last when no case reaches it), each through a new
// block led by ICNDCASE.
void GroupSwitchCasesBySucc(ZOR_STATE *psState, CODEBLOCK *psBlock, void *pvUserData);
// Puts *psArg into source uSrc, or, when the bank rules refuse it there, a
// new temporary moved from it before the instruction (*psArg then names it).
void SetSrcOrMoveToTemp(ZOR_STATE *psState, INST *psInst, ZEL_UINT32 uSrc, ARG *psArg);
// A new block of psCfg computing into a new predicate (*puPredOut) whether the
// selector equals one of the values; the compares take psSrcPosBlock's source
// position.
CODEBLOCK *EmitCaseCompare(ZOR_STATE *psState, ZEL_UINT32 uNumValues, const ZEL_UINT32 *auValues,
                           ZEL_UINT32 *puPredOut, const ARG *psSelector, ZEL_UINT32 eSelectorFormat, CFG *psCfg,
                           const CODEBLOCK *psSrcPosBlock);
// Sort comparator of (value, successor) pairs on the successor's index.
ZEL_INT32 CompareCaseSuccIdx(const void *pvA, const void *pvB);

// Source buffer of the jump-table constants (their values are branch
// addresses, filled when the code is laid out).
#define SWITCH_TABLE_SRC_BUFFER 39U

// Whether uEntries more in-register constants stay within the limit.
ZEL_BOOL SwitchTableFits(ZOR_STATE *psState, ZEL_UINT64 uEntries);
// A jump table of uNumRegs constant registers in a new register array.
void AllocSwitchJumpTable(ZOR_STATE *psState, ZEL_UINT32 uNumRegs, ZEL_UINT32 uSrcBuffer, ZEL_BOOL bFlag,
                          CODEBLOCK_SWITCH_SH *psSH);
// Block callback of the constant-register layout: a switch lowered through a
// jump table gets its table, or stops being one when the table does not fit.
void AllocSwitchJumpTableConsts(ZOR_STATE *psState, CODEBLOCK *psBlock, void *pvUserData);

// Serialisation of a switch node: the register array of the jump table the
// node is lowered through, or ZOR_UNDEF for the compare form. psBranch is the
// block emitted for the node (psOrig itself, or its copy when bCopy); a new
// table is kept in its sSH.
ZEL_UINT32 ChooseSwitchJumpTable(ZOR_STATE *psState, const CODEBLOCK *psOrig, CODEBLOCK *psBranch, ZEL_BOOL bCopy,
                                 const CTRL_DEP_SWITCH *psSwitch);
// The switch loop over the emitted case regions (apsCaseFirst/apsCaseLast, one
// per successor of the node): ICNDSETLSWITCH in the switch block, the
// ICNDLPCSWITCH block after every case, a new exit. Returns the last block;
// *ppsFirst is the first (a block in front when the switch block held code).
CODEBLOCK *BuildSwitchLoop(ZOR_STATE *psState, ARG *asEMCReg, CFG *psCfg, CODEBLOCK *psBranch,
                           const CODEBLOCK *psOrig, const CTRL_DEP_SWITCH *psSwitch, CODEBLOCK *const *apsCaseFirst,
                           CODEBLOCK *const *apsCaseLast, ZEL_UINT32 uTableIdx, CODEBLOCK **ppsFirst);

// The switch block selects on *psSelector; successors, cases, table and flag
// stay.
void SetSwitchSelector(ZOR_STATE *psState, CODEBLOCK *psBlock, const ARG *psSelector);

// After flattening: every switch loop of psCfg reads its successor's address
// from its table, with the range check in front and the switch-loop start
// and end around it.
void LowerSwitchTables(ZOR_STATE *psState, ARG *asEMCReg, CFG *psCfg);

// A copied graph (and the graphs nested in it): each switch loop gets a table
// of its own, or goes back to compares when it no longer fits.
void ExecSwitchFallbackToCompares(ZOR_STATE *psState, ARG *asEMCReg, CFG *psCfg);

// Predication stage: each switch loop's trip serves the selector of the
// first enabled instance and sets the others aside.
void ExpandSwitchLoops(ZOR_STATE *psState, ARG *asEMCReg);

#endif // ZOR_EXECPRED_SWITCH_PRED_H
