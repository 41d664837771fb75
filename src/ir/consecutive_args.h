// Runs of operands that must occupy consecutive hardware registers, checked
// against the register groups as they stand, and the register types (banks)
// left to the temporaries of a run.
#ifndef ZOR_IR_CONSECUTIVE_ARGS_H
#define ZOR_IR_CONSECUTIVE_ARGS_H

#include "ir/inst.h"
#include "ir/reg_groups.h"

// Words of a replace mask for a run of uCount operands (one bit each).
constexpr ZEL_UINT32 ReplaceMaskWords(ZEL_UINT32 uCount)
{
	return (uCount + 31U) / 32U;
}

// Whether the run can occupy consecutive registers, its first aligned to
// 2^uSHAlignLog2, with the groups as they are. With auReplaceMask it marks
// the operands that must first be copied into new temporaries.
ZEL_BOOL CheckArgsAgainstRegisterGroups(ZOR_STATE *psState, ZEL_UINT32 uCount, const ARG *asArg,
                                        ZEL_UINT32 uSHAlignLog2, ZEL_UINT32 *auReplaceMask);
// Whether a run whose first operand is no temporary already is consecutive.
ZEL_BOOL CanNonTempArgsBeConsecutive(ZOR_STATE *psState, const ARG *asArg, ZEL_UINT32 uCount,
                                     ZEL_UINT32 uSHAlignLog2);
// Whether sources uSrc onwards may form the run as they are (*pbConsecutive)
// and the slot accepts them (*pbSlotValid).
ZEL_BOOL CanSrcJoinRegisterGroup(ZOR_STATE *psState, const INST *psInst, ZEL_UINT32 uSrc, ZEL_UINT32 uCount,
                                 ZEL_UINT32 uSHAlignLog2, ZEL_BOOL *pbConsecutive, ZEL_BOOL *pbSlotValid);
// Whether the run that starts with psArg may stand in operand slot uIdx.
ZEL_BOOL CanConsecutiveArgsUseSlot(ZOR_STATE *psState, const INST *psInst, ZEL_BOOL bDest, ZEL_UINT32 uIdx,
                                   ZEL_UINT32 uCount, const ARG *psArg);
// The register types every operand of the run may take, and the first one's
// hardware number (ZOR_UNDEF while unknown).
ZEL_UINT32 GetArgsRegTypeMask(ZOR_STATE *psState, ZEL_UINT32 uCount, const ARG *asArg, ZEL_UINT32 *puFirstHwReg);
// Narrows the register types of the run's temporaries (their whole chain) or
// register array to what operand slot uIdx accepts.
void RestrictArgValidHwRegMask(ZOR_STATE *psState, const INST *psInst, ZEL_BOOL bDest, ZEL_UINT32 uIdx,
                               ZEL_UINT32 uCount);
// Sets the register types of every temporary of the node's chain.
void SetGroupValidHwRegMask(ZOR_STATE *psState, const REGISTER_GROUP *psNode, ZEL_UINT32 uMask);

#endif // ZOR_IR_CONSECUTIVE_ARGS_H
