// Questions answered from use/def chains (who defines this, is it read once
// and where), walks over several chains at once, replacing every use of a
// register, and whether an instruction's result is available at a use.
#ifndef ZOR_IR_USEDEF_QUERY_H
#define ZOR_IR_USEDEF_QUERY_H

#include "ir/inst.h"

struct CODEBLOCK_TAG;
struct FUNC_TAG;
struct VEC_ARRAY_REG_TAG;
struct SIMPLIFY_WORKLIST_TAG;

// The record that holds a chain node.
inline USEDEF *UseDefFromTreeNode(const TREE_NODE *psNode)
{
	return ZOR_CONTAINING_RECORD(const_cast<TREE_NODE *>(psNode), USEDEF, sNode);
}

// Chain walks: the record behind psIterator->psCurrent may be replaced or
// unlinked before the iterator steps on.
void UseDefGetUseIterator(ZOR_STATE *psState, const ARG *psArg, TREE_ITERATOR *psIterator);
void UseDefGetArrayUseIterator(struct VEC_ARRAY_REG_TAG *psVecArray, TREE_ITERATOR *psIterator);

ARG *UseDefGetArg(ZOR_STATE *psState, const USEDEF *psRecord);
INST *UseDefGetInst(const USEDEF *psRecord);
struct CODEBLOCK_TAG *UseDefGetOwnerBlock(const USEDEF *psRecord);
struct FUNC_TAG *UseDefGetOwnerFunc(const USEDEF *psRecord);
// A PROGRAM_* value; PROGRAM_UNASSIGNED when no program is known.
ZEL_UINT32 UseDefGetRefProgram(const USEDEF *psRecord);
ZEL_BOOL UseDefIsUsedInProgram(const USEDEF_CHAIN *psChain, ZEL_UINT32 eProgram);

// Single definition.
INST *UseDefChainGetDefInst(const USEDEF_CHAIN *psChain, ZEL_UINT32 *puDestIdx);
INST *UseDefGetDefInst(ZOR_STATE *psState, ZEL_UINT32 uType, ZEL_UINT32 uNumber, ZEL_UINT32 *puDestIdx);
INST *UseDefGetArgDefInst(ZOR_STATE *psState, const INST *psInst, const ARG *psArg, ZEL_UINT32 *puDestIdx);
INST *UseDefGetDefInstOfSrc(ZOR_STATE *psState, const INST *psInst, ZEL_UINT32 uSrcIdx, ZEL_UINT32 *puDestIdx);
USEDEF *UseDefGetUniqueInstDef(const USEDEF_CHAIN *psChain);
ZEL_BOOL IsConstCalcDef(ZOR_STATE *psState, const USEDEF_CHAIN *psChain);

// Single use.
ZEL_BOOL UseDefGetSingleUse(const USEDEF_CHAIN *psChain, void **ppvContainer, USEDEF_TYPE *peType,
                            ZEL_UINT32 *puLocation);
ZEL_BOOL GetSoleUseOfRegister(const USEDEF_CHAIN *psChain, void **ppvContainer, USEDEF_TYPE *peType,
                              ZEL_UINT32 *puLocation);
ZEL_BOOL GetSoleInstUseOfArg(const ARG *psArg, INST **ppsInst, USEDEF_TYPE *peType, ZEL_UINT32 *puLocation);
INST *UseDefGetSoleUseInst(ZOR_STATE *psState, const ARG *psDestArg, ZEL_UINT32 *puSrcIdx);
INST *UseDefGetSoleUseInstSamePred(ZOR_STATE *psState, const INST *psDefInst, const ARG *psDestArg,
                                   ZEL_UINT32 *puSrcIdx);
// ZOR_UNDEF unless the single use is a source of psInst.
ZEL_UINT32 UseDefGetSoleUseSrcIdx(ZOR_STATE *psState, const INST *psInst, const ARG *psDestArg);
ZEL_BOOL UseDefIsSoleUseAtSrc(ZOR_STATE *psState, const INST *psInst, ZEL_UINT32 uSrcIdx, const ARG *psDestArg);
INST *UseDefGetSoleDefOfSrc(ZOR_STATE *psState, const INST *psInst, ZEL_UINT32 uSrcIdx, ZEL_UINT32 *puDestIdx);
INST *UseDefGetSoleDefOfSrcSamePred(ZOR_STATE *psState, const INST *psInst, ZEL_UINT32 uSrcIdx,
                                    ZEL_UINT32 *puDestIdx);
struct CODEBLOCK_TAG *UseDefGetSoleCondUseBlock(ZOR_STATE *psState, const ARG *psArg);
INST *UseDefGetSoleInstUsingPred(ZOR_STATE *psState, const ARG *psArg);
INST *UseDefGetSoleUseInstMasks(ZOR_STATE *psState, ZEL_UINT32 uType, ZEL_UINT32 uNumber, ZEL_UINT32 *puSrcMask,
                                ZEL_UINT32 *puOldDestMask);
// ZOR_UNDEF unless psInst alone reads the register, as sources only.
ZEL_UINT32 UseDefGetSrcMaskInInst(ZOR_STATE *psState, const INST *psInst, const ARG *psArg);
ZEL_UINT32 GetArgRegUsedChanMask(ZOR_STATE *psState, const ARG *psArg);

// A merged walk over several chains, container by container in chain order.
typedef struct USEDEF_SET_USES_ITERATOR_TAG {
	ZEL_UINT32 uCount;
	ZEL_UINT32 eCurrentContainerType;
	// NULL at the end.
	void *pvCurrentContainer;
	TREE_ITERATOR *asChainPositions;
} USEDEF_SET_USES_ITERATOR;

inline USEDEF_CONTAINER_TYPE UseDefSetUsesIterator_CurrentContainerType(const USEDEF_SET_USES_ITERATOR *psIter)
{
	return static_cast<USEDEF_CONTAINER_TYPE>(psIter->eCurrentContainerType);
}

USEDEF_SET_USES_ITERATOR *UseDefSetUsesIterator_Create(ZOR_STATE *psState, ZEL_UINT32 uCount,
                                                       USEDEF_CHAIN *const *apsChains);
void UseDefSetUsesIterator_Destroy(ZOR_STATE *psState, USEDEF_SET_USES_ITERATOR *psIter);
ZEL_BOOL UseDefSetUsesIterator_InCurrentContainer(const USEDEF_SET_USES_ITERATOR *psIter, ZEL_UINT32 uIdx);
USEDEF *UseDefSetUsesIterator_GetUse(const USEDEF_SET_USES_ITERATOR *psIter, ZEL_UINT32 uIdx);
void UseDefSetUsesIterator_AdvanceChain(USEDEF_SET_USES_ITERATOR *psIter, ZEL_UINT32 uIdx);
void UseDefSetUsesIterator_Next(USEDEF_SET_USES_ITERATOR *psIter);

// Replacement.
ZEL_BOOL UseDefCanReplaceReg(ZOR_STATE *psState, const ARG *psFrom, const ARG *psTo);
void UseDefReplaceUse(ZOR_STATE *psState, USEDEF *psRecord, const ARG *psReplacement);
void UseDefReplaceChainUses(ZOR_STATE *psState, const ZOR_SRC_POSITION *psSrcPos, USEDEF_CHAIN *psChain,
                            const ARG *psReplacement, struct SIMPLIFY_WORKLIST_TAG *psSimplifyList);
void UseDefReplaceAllUsesEx(ZOR_STATE *psState, const ARG *psFrom, const ARG *psTo, const ZOR_SRC_POSITION *psSrcPos,
                            struct SIMPLIFY_WORKLIST_TAG *psSimplifyList);
void UseDefReplaceAllUses(ZOR_STATE *psState, const ARG *psFrom, const ARG *psTo);


#endif // ZOR_IR_USEDEF_QUERY_H
