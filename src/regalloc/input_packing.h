// Input register packing: the input and output register counts of each
// shader type, with the link-in registers nothing reads removed.
#ifndef ZOR_REGALLOC_INPUT_PACKING_H
#define ZOR_REGALLOC_INPUT_PACKING_H

#include "ir/fixed_reg.h"

// A fixed register of one register counts as read unless only its own link
// references its temporary (one in a register array always counts).
ZEL_BOOL IsFixedRegUsed(ZOR_STATE *psState, const FIXED_REG *psFixedReg);
// Whether anything but a fixed register references the temporary.
ZEL_BOOL IsLinkInRegUsed(ZOR_STATE *psState, ZEL_UINT32 uRegNum);

// Input u (below uCount) is used when its link-in, or else its link-out (when
// apsLinkOut is given), is read; used inputs are set in auUsed (when given)
// and *puNumUsed is one past the highest (0 when none).
void ScanLinkIns(ZOR_STATE *psState, ZEL_UINT32 *auUsed, ZEL_UINT32 *puNumUsed, ZEL_UINT32 uCount,
                 FIXED_REG *const *apsLinkIn, FIXED_REG *const *apsLinkOut);
// Moves a link from slot uOrigVI to the empty slot uNewVI and renumbers it.
void MoveLinkInOut(ZOR_STATE *psState, FIXED_REG **apsLinkInOut, ZEL_UINT32 uOrigVI, ZEL_UINT32 uNewVI);
// Deletes every link-in (with its link-out) from uFirstUnused on.
void DropUnusedLinkIns(ZOR_STATE *psState, ZEL_UINT32 uFirstUnused, FIXED_REG **apsLinkIn, FIXED_REG **apsLinkOut);
// Drops the trailing registers of an input/output pair that nothing but the
// two links references (psInput may be NULL).
void TrimLinkRegPair(ZOR_STATE *psState, FIXED_REG *psInput, FIXED_REG *psOutput);

#endif // ZOR_REGALLOC_INPUT_PACKING_H
