// Switches under execution predication: which are dense enough for a jump
// table, case grouping by successor, and the compare form of a case.
#ifndef ZOR_EXECPRED_SWITCH_PRED_H
#define ZOR_EXECPRED_SWITCH_PRED_H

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

#endif // ZOR_EXECPRED_SWITCH_PRED_H
