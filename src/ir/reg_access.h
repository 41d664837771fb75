// Register accesses: which bytes of which registers an operand may reach,
// directly or through an index register, and whether two such accesses or an
// instruction and an access can meet.
#ifndef ZOR_IR_REG_ACCESS_H
#define ZOR_IR_REG_ACCESS_H

#include "ir/inst.h"

// Bytes from (register number, or array offset for an array element) x 4:
// uUnitSizeInBytes x uUnitCount of them, and with an index operand starting
// at any multiple of uUnitSizeInBytes x uIndexScale bytes further on.
typedef struct REG_ACCESS_TAG {
	const ARG *psRegArg;
	// The operand the access is indexed by, or NULL.
	const ARG *psIndexArg;
	ZEL_UINT32 uUnitSizeInBytes;
	ZEL_UINT32 uIndexScale;
	ZEL_UINT32 uUnitCount;
} REG_ACCESS;

// The access of a plain operand: one register, no index.
void InitPlainRegAccess(const ARG *psArg, REG_ACCESS *psAccess);

void GetSrcRegAccess(ZOR_STATE *psState, const INST *psInst, ZEL_UINT32 uSrcIdx, REG_ACCESS *psAccess);
void GetDestRegAccess(ZOR_STATE *psState, const INST *psInst, ZEL_UINT32 uDestIdx, REG_ACCESS *psAccess);
ZEL_BOOL IsSrcIndexed(ZOR_STATE *psState, const INST *psInst, ZEL_UINT32 uSrcIdx);
ZEL_BOOL IsDestIndexed(ZOR_STATE *psState, const INST *psInst, ZEL_UINT32 uDestIdx);

// Bytes an indexed register move copies (12 for the three-register form).
ZEL_UINT32 GetIdxRWCopySize(ZOR_STATE *psState, const INST *psInst);

// Whether the two accesses may touch a common byte.
ZEL_BOOL RegAccessesOverlap(ZOR_STATE *psState, const REG_ACCESS *psAccessA, const REG_ACCESS *psAccessB);

ZEL_BOOL InstWritesRegAccess(ZOR_STATE *psState, const INST *psInst, const REG_ACCESS *psAccess);
// Sources, old destination values and the predicate.
ZEL_BOOL InstReadsRegAccess(ZOR_STATE *psState, const INST *psInst, const REG_ACCESS *psAccess);
// Whether psReader reads something psWriter writes.
ZEL_BOOL InstReadsResultOf(ZOR_STATE *psState, const INST *psWriter, const INST *psReader, ZEL_BOOL bSkipOldDests);

// Whether an instruction from psFirst up to, not including, psLast writes the
// access (or with bAlsoReads reads it). TRUE whenever nothing can be proven:
// no psFirst, or the two in different blocks.
ZEL_BOOL IsRegAccessWrittenInRange(ZOR_STATE *psState, const REG_ACCESS *psAccess, const INST *psFirst,
                                   const INST *psLast, ZEL_BOOL bAlsoReads);

#endif // ZOR_IR_REG_ACCESS_H
