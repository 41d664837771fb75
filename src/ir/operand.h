// Operand editing: every write of a source, destination, old destination or
// predicate drops the slot's old chain link, writes, and links the new one.
#ifndef ZOR_IR_OPERAND_H
#define ZOR_IR_OPERAND_H

#include "ir/inst.h"

// Declared here because only a pointer to it is needed, which spares users of this header the full
// definition.
struct FIXED_REG_TAG;

// Constructors: fill an ARG, link nothing.
void InitInstArg(ZOR_STATE *psState, ZEL_UINT32 uType, ZEL_UINT32 uNumber, ARG *psArg);
void InitArrayArg(ZOR_STATE *psState, ZEL_UINT32 uArrayNum, ZEL_UINT32 uArrayOffset, ARG *psArg);
// uIdx counts within the fixed register's run and must be below uConsecutiveRegsCount.
void InitArgFromFixedReg(ZOR_STATE *psState, const struct FIXED_REG_TAG *psFixedReg, ZEL_UINT32 uIdx, ARG *psArg);
void InitHwConstOrImmediateArg(ZOR_STATE *psState, ZEL_UINT32 uValue, ARG *psArg);
// Use InitHwConstOrImmediateArg when the value may not be available as a constant.
void InitHwConstArg(ZOR_STATE *psState, ZEL_UINT32 uValue, ARG *psArg);

// Sources.
void SetSrc(ZOR_STATE *psState, INST *psInst, ZEL_UINT32 uSrcIdx, ZEL_UINT32 uType, ZEL_UINT32 uNumber);
// psArg may point into an instruction, even at the slot being written.
void SetSrcFromArg(ZOR_STATE *psState, INST *psInst, ZEL_UINT32 uSrcIdx, const ARG *psArg);
void SetArraySrc(ZOR_STATE *psState, INST *psInst, ZEL_UINT32 uSrcIdx, ZEL_UINT32 uArrayNum, ZEL_UINT32 uArrayOffset);
void SetWholeArraySrc(ZOR_STATE *psState, INST *psInst, ZEL_UINT32 uSrcIdx, ZEL_UINT32 uArrayNum);
void SetSrcUnused(ZOR_STATE *psState, INST *psInst, ZEL_UINT32 uSrcIdx);
// The slot must already hold an immediate.
void SetSrcImmediateValue(ZOR_STATE *psState, INST *psInst, ZEL_UINT32 uSrcIdx, ZEL_UINT32 uValue);
// uValue is the value to look up, not the index of a constant.
void SetSrcHwConst(ZOR_STATE *psState, INST *psInst, ZEL_UINT32 uSrcIdx, ZEL_UINT32 uValue);
void SetSrcFloatConst(ZOR_STATE *psState, INST *psInst, ZEL_UINT32 uSrcIdx, ZEL_FLOAT fValue);

// Destinations.
void ClearDest(ZOR_STATE *psState, INST *psInst, ZEL_UINT32 uDestIdx);
// Stores the ARG as given, including its register pointer, unlike SetSrcFromArg, which looks the
// register up again.
void SetDestFromArg(ZOR_STATE *psState, INST *psInst, ZEL_UINT32 uDestIdx, const ARG *psArg);
void SetDest(ZOR_STATE *psState, INST *psInst, ZEL_UINT32 uDestIdx, ZEL_UINT32 uType, ZEL_UINT32 uNumber);
void SetArrayDest(ZOR_STATE *psState, INST *psInst, ZEL_UINT32 uDestIdx, ZEL_UINT32 uArrayNum,
                  ZEL_UINT32 uArrayOffset);
void SetWholeArrayDest(ZOR_STATE *psState, INST *psInst, ZEL_UINT32 uDestIdx, ZEL_UINT32 uArrayNum);
// The slot stays in place and the destination count does not change.
void SetDestUnused(ZOR_STATE *psState, INST *psInst, ZEL_UINT32 uDestIdx);

// Old destinations (the value a partial or predicated write keeps).
void SetPartialDest(ZOR_STATE *psState, INST *psInst, ZEL_UINT32 uDestIdx, const ARG *psArg);
// Always installs an old destination; to remove one, pass null to SetPartialDest.
void SetPartialDestReg(ZOR_STATE *psState, INST *psInst, ZEL_UINT32 uDestIdx, ZEL_UINT32 uType, ZEL_UINT32 uNumber);

// Predicate.
void SetPredSrc(ZOR_STATE *psState, INST *psInst, ZEL_UINT32 uPredNum, ZEL_BOOL bNegate);
void ClearPredicate(ZOR_STATE *psState, INST *psInst);
void CopyPredicate(ZOR_STATE *psState, INST *psInst, const INST *psFromInst);
// Both outputs are written in every case, so callers need not preset them.
void GetPredicate(const INST *psInst, ZEL_UINT32 *puPredNum, ZEL_BOOL *pbNegate);
// The sign is usable for sorting; the size of the result has no meaning.
ZEL_INT32 ComparePredicates(const INST *psInstA, const INST *psInstB);
ZEL_BOOL EqualPredicates(const INST *psInstA, const INST *psInstB);
// Not symmetric: the order of the two instructions matters.
ZEL_BOOL PredicateContains(const INST *psInstA, const INST *psInstB);
ZEL_BOOL ComplementaryPredicates(const INST *psInstA, const INST *psInstB);
ZEL_BOOL NoPredicate(ZOR_STATE *psState, const INST *psInst);
// True also covers cases that could not be decided, so only false permits a conclusion.
ZEL_BOOL DestUsedUnderOtherPredicate(ZOR_STATE *psState, const INST *psInst, ZEL_UINT32 uDestIdx);

// Moving and copying between instructions (which may be the same one).
void MoveDest(ZOR_STATE *psState, INST *psToInst, ZEL_UINT32 uToIdx, INST *psFromInst, ZEL_UINT32 uFromIdx);
// Leaves an empty argument behind; the source's argument count stays the same.
void MoveSrc(ZOR_STATE *psState, INST *psToInst, ZEL_UINT32 uToIdx, INST *psFromInst, ZEL_UINT32 uFromIdx);
void CopySrc(ZOR_STATE *psState, INST *psToInst, ZEL_UINT32 uToIdx, const INST *psFromInst, ZEL_UINT32 uFromIdx);
// The source instruction must have an old destination at uFromIdx, and the target argument must
// not be linked.
void MovePartialDestToSrc(ZOR_STATE *psState, INST *psToInst, ZEL_UINT32 uToIdx, INST *psFromInst,
                          ZEL_UINT32 uFromIdx);
// Also clears the target's old destination when the source has none.
void MovePartialDest(ZOR_STATE *psState, INST *psToInst, ZEL_UINT32 uToIdx, INST *psFromInst, ZEL_UINT32 uFromIdx);
void MoveDestAndPartialDest(ZOR_STATE *psState, INST *psToInst, ZEL_UINT32 uToIdx, INST *psFromInst,
                            ZEL_UINT32 uFromIdx);
void MoveDestAndCopyPredicate(ZOR_STATE *psState, INST *psToInst, INST *psFromInst, ZEL_UINT32 uFromIdx);
// Resizes the target to the source's destination count. The source keeps its predicate and its now
// empty slots.
void MoveDestsAndPredicate(ZOR_STATE *psState, INST *psToInst, INST *psFromInst);
// Grows the target if uToIdx lies beyond its destinations, and carries the live flag along.
void TransferDest(ZOR_STATE *psState, INST *psToInst, ZEL_UINT32 uToIdx, INST *psFromInst, ZEL_UINT32 uFromIdx);
// Both slots may belong to the same instruction.
void SwapSrcs(ZOR_STATE *psState, INST *psInst1, ZEL_UINT32 uSrc1Idx, INST *psInst2, ZEL_UINT32 uSrc2Idx);

#endif // ZOR_IR_OPERAND_H
