// Bank legalisation: every source of an instruction made legal for its
// slot, by the cheapest fix that works: a hardware constant holding an
// immediate, a swap of commutative sources, a shared register holding the
// constant, and only then a move into a new register, shared between the
// instructions of a function.
#ifndef ZOR_IR_BANK_FIX_H
#define ZOR_IR_BANK_FIX_H

#include "data/tree_map.h"
#include "ir/inst.h"
#include "ir/srcmod.h"

struct FUNC_TAG;

// One move made to legalise a source.
typedef struct BANK_MOVE_NODE_TAG {
	struct BANK_MOVE_NODE_TAG *psNext;
	INST *psMoveInst;
	// The register types the slot it was made for accepts.
	ZEL_UINT32 uRegTypeMask;
} BANK_MOVE_NODE;

// Kinds of move: a plain copy, or an IFMOV applying a float source modifier.
#define BANK_MOVE_KIND_PLAIN 1U
#define BANK_MOVE_KIND_FMOV 2U

// Element of the move map: the moves made for one source value in one function.
typedef struct MOVE_MAP_ENTRY_TAG {
	// Ordering key: function, source, kind, modifier.
	struct FUNC_TAG *psFunc;
	ARG sArg;
	ZEL_UINT32 eMoveKind;
	SRC_MOD sSrcMod;
	BANK_MOVE_NODE *psMoveHead;
	BANK_MOVE_NODE *psMoveTail;
} MOVE_MAP_ENTRY;

// A move map lives for one walk over the instructions.
TREE_MAP *BankFix_CreateMoveMap(ZOR_STATE *psState);
void BankFix_FreeMoveMap(ZOR_STATE *psState, TREE_MAP *psMoveMap);

// Makes every source of the instruction legal in its slot.
void BankFix_LegaliseInst(ZOR_STATE *psState, INST *psInst, TREE_MAP *psMoveMap);

// Whether psArg with those modifiers may stand in slot uSlot of the instruction.
ZEL_BOOL IsArgLegalInSlot(ZOR_STATE *psState, const INST *psInst, ZEL_UINT32 uSlot, const ARG *psArg,
                          ZEL_BOOL bNegate, ZEL_BOOL bAbsolute, ZEL_BOOL bFloor, ZEL_UINT32 uComponent);
// Whether source uArgIdx of psSrcInst, with its modifier, may stand in slot uSlot of psInst.
ZEL_BOOL IsSrcLegalInSlot(ZOR_STATE *psState, const INST *psInst, ZEL_UINT32 uSlot, const INST *psSrcInst,
                          ZEL_UINT32 uArgIdx);

// Puts in slot uSlot, instead of immediate source uArgIdx, a hardware
// constant register that holds the bits the instruction reads (or their
// negation, with a negate modifier), when the slot takes it. With bCheckOnly
// only answers.
ZEL_BOOL ReplaceImmWithHwConst(ZOR_STATE *psState, INST *psInst, ZEL_UINT32 uSlot, ZEL_UINT32 uArgIdx,
                               ZEL_BOOL bCheckOnly);
// Puts in slot uSlot, instead of the immediate or hardware constant source
// uArgIdx, an in-register constant that holds its value.
ZEL_BOOL ReplaceConstWithSharedReg(ZOR_STATE *psState, INST *psInst, ZEL_UINT32 uSlot, ZEL_UINT32 uArgIdx,
                                   ZEL_BOOL bCheckOnly);
// Whether source uArgIdx is legal in slot uSlot as it stands or after one of
// the two replacements above; the shared-register one at most once when
// pbSharedUsed is given.
ZEL_BOOL TryLegaliseSrcInSlot(ZOR_STATE *psState, INST *psInst, ZEL_UINT32 uSlot, ZEL_UINT32 uArgIdx,
                              ZEL_BOOL bCheckOnly, ZEL_BOOL *pbSharedUsed);
// Check: whether sources uA and uB may exchange slots; apply (after the
// exchange): makes both slots legal with their new sources.
ZEL_BOOL TrySwapSources(ZOR_STATE *psState, INST *psInst, ZEL_UINT32 uA, ZEL_UINT32 uB, ZEL_BOOL bCheckOnly);
// The pair rules of samples and texture-address instructions; psIllegal
// marks the sources found illegal.
void SwapSourcePairForBanks(ZOR_STATE *psState, TREE_MAP *psMoveMap, ZEL_UINT32 *psIllegal, INST *psInst,
                            ZEL_UINT32 uSrcA, ZEL_UINT32 uSrcB);

// Moves source uArg into a new register inserted before the instruction.
void BankFix_MoveSourceToReg(ZOR_STATE *psState, TREE_MAP *psMoveMap, INST *psInst, ZEL_UINT32 uArg);
// Source uArg reads the destination of a move of it, an earlier one of the
// function when one can serve (none without a map). In check mode only
// answers whether one can.
ZEL_BOOL BankFix_InsertMove(ZOR_STATE *psState, TREE_MAP *psMoveMap, INST *psInst, ZEL_UINT32 uArg,
                            ZEL_BOOL bCheckOnly);

#endif // ZOR_IR_BANK_FIX_H
