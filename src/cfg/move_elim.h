// Move elimination: copies are removed by substituting their source into
// every reader, or by making the source's definition write the copy's
// destination; predicate copies fold into their readers; constant PHIs under
// comparisons, shader-group branches and register-array store/load pairs
// fold with them. Both a pass and a service for every pass that leaves moves.
#ifndef ZOR_CFG_MOVE_ELIM_H
#define ZOR_CFG_MOVE_ELIM_H

#include "ir/cfg.h"
#include "ir/simplify.h"
#include "ir/srcmod.h"
#include "ir/weak_ref.h"

// What one user does with the register being replaced.
typedef struct USE_SLOT_SET_TAG {
	// Bit i: source i reads the register.
	INST_ARG_BITS sSrcSlots;
	// The register is the old value of one of the user's destinations.
	ZEL_BOOL bOldDestUse;
} USE_SLOT_SET;

inline ZEL_BOOL UseSlotSetHas(const USE_SLOT_SET *psSet, ZEL_UINT32 uSlot)
{
	return uSlot < psSet->sSrcSlots.uLength ? GetBit(psSet->sSrcSlots.puVec, uSlot) : ZEL_FALSE;
}

// Asked once per user instruction (bCheckOnly: only answer; otherwise the
// slots already read psReplacement and the rewrite is finished).
typedef ZEL_BOOL (*PFN_SUBST_INST_CALLBACK)(ZOR_STATE *psState, CODEBLOCK *psBlock, INST *psUserInst,
                                            USE_SLOT_SET *psUseSlots, const ARG *psReplacement,
                                            const ARG *psMoveDest, void *pvContext, ZEL_BOOL bCheckOnly);
// Asked for a use as the selector of a SWITCH block.
typedef ZEL_BOOL (*PFN_SUBST_BLOCK_CALLBACK)(ZOR_STATE *psState, CODEBLOCK *psBlock, const ARG *psReplacement,
                                             void *pvContext, ZEL_BOOL bCheckOnly);

// The context of one forward substitution with the copy's source modifier.
typedef struct MOVE_SUBST_CONTEXT_TAG {
	ZEL_BOOL bFloatMove;
	SRC_MOD sMoveMod;
	SIMPLIFY_WORKLIST *psSimplifyList;
	INST *psMoveInst;
} MOVE_SUBST_CONTEXT;

void EliminateMoves(ZOR_STATE *psState);
// 1 when the IMOV was removed or changed. psSimplifyList (may be NULL)
// receives every instruction whose source was rewritten.
ZEL_BOOL EliminateMOV(ZOR_STATE *psState, INST *psInst, SIMPLIFY_WORKLIST *psSimplifyList);
ZEL_BOOL EliminateFMOV(ZOR_STATE *psState, INST *psInst, SIMPLIFY_WORKLIST *psSimplifyList);
void EliminateUNINIT(ZOR_STATE *psState, INST *psInst, SIMPLIFY_WORKLIST *psSimplifyList);
// Accepts IMOV, IFMOV, IUMOV32 and IIMOV32; 1 when every user took the
// source (with the copy's modifier) and the copy was deleted.
ZEL_BOOL PropagateFMOVWithModifier(ZOR_STATE *psState, CODEBLOCK *psBlock, INST *psMoveInst,
                                   SIMPLIFY_WORKLIST *psSimplifyList);
// Every use of the TEMP psMoveDest is offered psReplacement; 1 when all were
// accepted, rewritten and the move deleted, 0 (nothing changed) otherwise.
ZEL_BOOL SubstituteMoveSource(ZOR_STATE *psState, CODEBLOCK *psBlock, INST *psMoveInst, const ARG *psReplacement,
                              const ARG *psMoveDest, PFN_SUBST_INST_CALLBACK pfInstCallback,
                              PFN_SUBST_BLOCK_CALLBACK pfBlockCallback, void *pvContext);
ZEL_BOOL ReplaceRegisterUsesByInst(ZOR_STATE *psState, const ARG *psReplacement, const ARG *psMoveDest,
                                   PFN_SUBST_INST_CALLBACK pfInstCallback, PFN_SUBST_BLOCK_CALLBACK pfBlockCallback,
                                   void *pvContext, ZEL_BOOL bCheckOnly, USEDEF_CHAIN *psChain);
ZEL_BOOL SubstituteMoveIntoInst(ZOR_STATE *psState, CODEBLOCK *psBlock, INST *psUserInst, USE_SLOT_SET *psUseSlots,
                                const ARG *psReplacement, const ARG *psMoveDest, void *pvContext,
                                ZEL_BOOL bCheckOnly);
ZEL_BOOL SubstituteMoveIntoSwitch(ZOR_STATE *psState, CODEBLOCK *psBlock, const ARG *psReplacement, void *pvContext,
                                  ZEL_BOOL bCheckOnly);
// Drains a list of weak references to moves.
void EliminateMoveList(ZOR_STATE *psState, WEAK_REF_LIST *psMoveList, SIMPLIFY_WORKLIST *psSimplifyList);
void EliminateMoveListAndSimplify(ZOR_STATE *psState, WEAK_REF_LIST *psMoveList);

// The move's source definitions write its destination instead (within one
// block). Run with bCheckOnly first; in apply mode a refusal aborts.
ZEL_BOOL CoalesceMoveIntoDefinitions(ZOR_STATE *psState, CODEBLOCK *psBlock, INST *psMoveInst,
                                     ZEL_BOOL bCheckOnly);

// Predicate copies.
ZEL_BOOL EliminateMOVP(ZOR_STATE *psState, INST *psMovpInst, SIMPLIFY_WORKLIST *psSimplifyList);
// uReplacement: a predicate number, or ZOR_UNDEF to replace by bConstValue.
ZEL_BOOL ReplacePredicate(ZOR_STATE *psState, ZEL_UINT32 uPredToReplace, ZEL_UINT32 uReplacement, ZEL_BOOL bInvert,
                          ZEL_BOOL bConstValue, SIMPLIFY_WORKLIST *psSimplifyList);
ZEL_BOOL InvertPredicateUses(ZOR_STATE *psState, ZEL_UINT32 uPredicate, ZEL_BOOL bCheckOnly);
ZEL_BOOL InstGetMovpNegate(const INST *psInst);

// Rows of the move-elimination table, and the simplifier's block callback.
void FoldShaderGroupBranch(ZOR_STATE *psState, INST *psInst);
void FoldConstantPHIComparisons(ZOR_STATE *psState, INST *psPhiInst);
// apsArrayMaps: uNumVecArrayRegs map pointers, owned by the call.
void ForwardArrayElementStores(ZOR_STATE *psState, CODEBLOCK *psBlock, TREE_MAP **apsArrayMaps);

#endif // ZOR_CFG_MOVE_ELIM_H
