// Copying blocks and graphs.
//
// Nested graphs are copied from a pending stack rather than by recursion, so
// deep nesting costs heap, not native stack.
#include "cfg/cfg_copy.h"

#include <cstring>

#include "base/pool_alloc.h"
#include "base/state_flags.h"
#include "data/stack.h"
#include "data/tree_map.h"
#include "ir/dwarf_hooks.h"
#include "ir/inst_copy.h"
#include "ir/operand.h"
#include "ir/reg_groups.h"
#include "ir/usedef_query.h"
#include "ir/vreg.h"

namespace {

// A block whose nested graph still has to be copied from psSrcCfg.
typedef struct NESTED_COPY_TAG {
	// Receives the copied graph in u.psNestedCfg once DrainNestedCopies reaches this entry.
	CODEBLOCK *psNewBlock;
	CFG *psSrcCfg;
} NESTED_COPY;

// Names the register types that get new numbers in an SSA copy. CopyBlockInsts leaves destinations
// of these types alone and CopyCfgIntoPending fills them in, so both must go by the same test.
ZEL_BOOL IsRenamedType(ZEL_UINT32 uType)
{
	return (uType == ZOR_REGTYPE_TEMP || uType == ZOR_REGTYPE_PREDICATE) ? ZEL_TRUE : ZEL_FALSE;
}

// Copies the instructions in order and queues a nested graph instead of copying it. In SSA form
// the sources still name the old registers afterwards; CopyCfgIntoPending renames them once all
// blocks have been copied.
void CopyBlockInsts(ZOR_STATE *psState, CODEBLOCK *psNewBlock, const CODEBLOCK *psSrcBlock, ZOR_STACK *psPending)
{
	ZEL_BOOL bSSA = (psState->uFlags2 & ZOR_FLAGS2_SSA_FORM) != 0 ? ZEL_TRUE : ZEL_FALSE;
	FUNC *psFunc = psNewBlock->psOwner != NULL ? psNewBlock->psOwner->psFunc : NULL;
	for (INST *psCurrInst = GetFirstInst(psSrcBlock); psCurrInst != NULL; psCurrInst = GetNextInst(psCurrInst)) {
		INST *psCopy;
		if (bSSA) {
			psCopy = CopyInst(psState, psCurrInst);
			if (psCurrInst->uDestCount > 0) {
				ZOR_ASSERT(psCurrInst->asDest);
			}
			for (ZEL_UINT32 uDest = 0; uDest < psCurrInst->uDestCount; uDest++) {
				const SRC_DEF_SET_ENTRY *psSet =
				    psCurrInst->apsDestDbgData != NULL ? psCurrInst->apsDestDbgData[uDest] : NULL;
				// Debug data is carried over for every destination, including those whose register
				// is chosen later.
				DwarfInitDestDbgData(psState, psCopy, uDest, psSet, psFunc);
				// Temporaries and predicates get fresh registers from CopyCfgInto.
				if (!IsRenamedType(psCurrInst->asDest[uDest].uType)) {
					SetDestFromArg(psState, psCopy, uDest, &psCurrInst->asDest[uDest]);
				}
			}
		} else {
			// Outside SSA form a register may have several definitions, so the copy can keep the
			// same destinations.
			psCopy = CopyInstWithDestDebugData(psState, psCurrInst);
		}
		AppendInst(psState, psNewBlock, psCopy);
	}
	psNewBlock->sSrcPosition = psSrcBlock->sSrcPosition;

	// The new block gets its nested graph and the matching flag in DrainNestedCopies, so the stack
	// must be drained before the block is used.
	if ((psSrcBlock->uFlags & ZOR_CODEBLOCK_NESTED_CFG) != 0) {
		CFG *psSrcCfg = psSrcBlock->u.psNestedCfg;
		ZOR_ASSERT(psSrcCfg != NULL);
		ZOR_ASSERT(psSrcCfg->uNumBlocks > 0);
		NESTED_COPY sPending = {psNewBlock, psSrcCfg};
		ZorStackPush(psState, psPending, &sPending);
	}
}

void CopyCfgIntoPending(ZOR_STATE *psState, CFG *psSrcCfg, CFG *psDestCfg, FUNC *psSrcFunc, FUNC_INOUT_REMAP *psRemap,
                        CODEBLOCK **ppsNewEntry, CODEBLOCK **ppsNewExit, ZOR_STACK *psPending);

// Copies every queued nested graph; copies of nested graphs inside them queue more.
void DrainNestedCopies(ZOR_STATE *psState, ZOR_STACK *psPending)
{
	while (!ZorStackEmpty(psPending)) {
		// Taken by value before the pop, because the copy below pushes further entries onto the
		// same stack.
		NESTED_COPY sItem = *static_cast<NESTED_COPY *>(ZorStackTop(psPending));
		ZorStackPop(psState, psPending);

		CFG *psNewCfg = ZorAllocType<CFG>(psState);
		std::memset(psNewCfg, 0, sizeof(*psNewCfg));
		// The nested copy stays attached to the same function as its source.
		psNewCfg->psFunc = sItem.psSrcCfg->psFunc;
		psNewCfg->bCheckInfiniteLoops = sItem.psSrcCfg->bCheckInfiniteLoops;
		CODEBLOCK *psEntry = NULL;
		CODEBLOCK *psExit = NULL;
		// The new graph is empty, so its blocks get the same indices as the source blocks. No
		// function or remap is passed: function inputs and outputs are dealt with in the copy of
		// the outer graph.
		CopyCfgIntoPending(psState, sItem.psSrcCfg, psNewCfg, NULL, NULL, &psEntry, &psExit, psPending);
		psNewCfg->psEntry = psEntry;
		SetExitBlock(psState, psExit);
		sItem.psNewBlock->u.psNestedCfg = psNewCfg;
		sItem.psNewBlock->uFlags |= ZOR_CODEBLOCK_NESTED_CFG;
	}
}

ZEL_UINT32 BlockArraySize(ZOR_STATE *psState, ZEL_UINT32 uCount)
{
	return ZorArraySize(psState, uCount, static_cast<ZEL_UINT32>(sizeof(CODEBLOCK *)));
}

ZEL_UINT32 NewRegister(ZOR_STATE *psState, ZEL_UINT32 uType)
{
	return GetNextRegister(psState, uType, nullptr);
}

// Redirects the copy's uses of an old register to the new one. A register without a use-def chain
// has nothing to redirect.
void RenameRegister(ZOR_STATE *psState, ZEL_UINT32 uType, ZEL_UINT32 uOldNum, const ARG *psNewArg, CFG *psDestCfg,
                    ZEL_UINT32 uFirstNewBlock, FUNC *psSrcFunc, ZEL_UINT32 *auOutput)
{
	USEDEF_CHAIN *psChain = GetRegisterUseDefChain(psState, uType, uOldNum);
	if (psChain != NULL) {
		RenameUsesInCopy(psState, psChain, psNewArg, psDestCfg, uFirstNewBlock, psSrcFunc, auOutput);
	}
}

// What the register group step needs to find or make the copy's counterpart of an old temporary.
typedef struct GROUP_COPY_CONTEXT_TAG {
	// From old temporary number to the new destination operand. A source input is present as a key
	// with a NULL value, and its new number is looked up in auInput.
	TREE_MAP *psRenameMap;
	CFG *psDestCfg;
	// Blocks of psDestCfg from this index on belong to the copy; lower ones were there before.
	ZEL_UINT32 uFirstNewBlock;
	FUNC *psSrcFunc;
	ZEL_UINT32 *auOutput;
	CODEBLOCK *psNewEntry;
	// The copy's registers for the source function's inputs, or NULL.
	const ZEL_UINT32 *auInput;
} GROUP_COPY_CONTEXT;

// The copy's register for an old member of a group: the renamed one, or a
// new temporary set from the old register at the copy's entry.
static ZEL_UINT32 GetCopiedGroupMember(ZOR_STATE *psState, GROUP_COPY_CONTEXT *psContext, ZEL_UINT32 uOldTemp)
{
	// NULL covers two cases, a key without a value for a function input and no key at all; the
	// code below tells them apart.
	const ARG *psDupDest = static_cast<const ARG *>(TreeMapGetUInt(psContext->psRenameMap, uOldTemp));
	if (psDupDest != nullptr) {
		ZOR_ASSERT(psDupDest->uType == ZOR_REGTYPE_TEMP);
		return psDupDest->uNumber;
	}
	// A function input of the source has its register in the copy already.
	if (psContext->auInput != nullptr) {
		const FUNC_PARAMS *psIn = &psContext->psSrcFunc->sIn;
		for (ZEL_UINT32 uIn = 0; uIn < psIn->uCount; uIn++) {
			if (psIn->asArray[uIn].uType == ZOR_REGTYPE_TEMP && psIn->asArray[uIn].uNumber == uOldTemp) {
				return psContext->auInput[uIn];
			}
		}
	}
	// The member is not defined in the copied graph. If old 10 and 11 are grouped and 11 comes
	// from outside, the copy gets a new temporary set by an IMOV from 11, so that the new group
	// does not claim 11 itself.
	ARG sOld;
	InitInstArg(psState, ZOR_REGTYPE_TEMP, uOldTemp, &sOld);
	ARG sNew;
	InitInstArg(psState, ZOR_REGTYPE_TEMP, NewRegister(psState, ZOR_REGTYPE_TEMP), &sNew);
	// The copy's own reads move over before the move that feeds them is made.
	RenameRegister(psState, ZOR_REGTYPE_TEMP, uOldTemp, &sNew, psContext->psDestCfg, psContext->uFirstNewBlock,
	               psContext->psSrcFunc, psContext->auOutput);
	// Created earlier, this move's source would be among the uses just renamed, and it would read
	// its own result.
	INST *psMove = AllocateInst(psState, nullptr);
	SetOpcode(psState, psMove, IMOV);
	SetDestFromArg(psState, psMove, 0, &sNew);
	SetSrcFromArg(psState, psMove, 0, &sOld);
	InsertInstBefore(psState, psContext->psNewEntry, psMove, GetBlockStartInsertPoint(psContext->psNewEntry));
	// Recorded so that a later request for the same old member reuses this temporary instead of
	// adding another move.
	TreeMapSetUInt(psState, psContext->psRenameMap, uOldTemp, &psMove->asDest[0]);
	return sNew.uNumber;
}

// Rebuilds the whole chain that uOldTemp belongs to out of the copy's registers. A register
// without neighbours has no grouping to carry over.
void CopyRegisterGroupForCopy(ZOR_STATE *psState, GROUP_COPY_CONTEXT *psContext, ZEL_UINT32 uOldTemp)
{
	const REGISTER_GROUP *psGroup = FindRegisterGroup(psState, uOldTemp);
	if (psGroup == NULL || (psGroup->psPrev == nullptr && psGroup->psNext == nullptr)) {
		return;
	}
	const REGISTER_GROUP *psOldHead = psGroup->psHead;
	// Every renamed member of a chain leads here; the chain is copied once.
	ZEL_UINT32 uFirstNew = GetCopiedGroupMember(psState, psContext, psOldHead->uRegister);
	// A link behind the new head shows that an earlier key from the same chain has already done
	// the work.
	const REGISTER_GROUP *psFirstNew = FindRegisterGroup(psState, uFirstNew);
	if (psFirstNew != nullptr && psFirstNew->psNext != nullptr) {
		return;
	}
	REGISTER_GROUP *psPrevNew = nullptr;
	const REGISTER_GROUP *psPrevOld = nullptr;
	// Links neighbours pairwise, taking the link's properties from the earlier old member. Chain
	// 10, 11, 12 copied as 40, 41, 42 gives 40-41 the properties stored at 10 and 41-42 those
	// stored at 11.
	for (const REGISTER_GROUP *psOld = psOldHead; psOld != nullptr; psOld = psOld->psNext) {
		ZEL_UINT32 uNew = GetCopiedGroupMember(psState, psContext, psOld->uRegister);
		REGISTER_GROUP *psNew = GetOrCreateRegisterGroup(psState, uNew);
		if (psPrevNew != nullptr) {
			ZEL_BOOL bRet = AddRegisterGroupLink(psState, psPrevNew->uRegister, psPrevNew, uNew, psNew,
			                                     psPrevOld->bOperandLink, psPrevOld->ePriority);
			ZOR_ASSERT(bRet);
		}
		psPrevNew = psNew;
		psPrevOld = psOld;
	}
	// Raises the alignment to that of the old group but leaves a stricter one in place. The loop
	// ran at least once, so psPrevNew is set.
	if (psPrevNew->uSHAlignLog2 < psOldHead->uSHAlignLog2) {
		SetGroupAlignment(psState, psPrevNew, psOldHead->uSHAlignLog2);
	}
}

typedef struct KEY_COLLECTOR_TAG {
	ZOR_STATE *psState;
	ZOR_STACK *psKeys;
} KEY_COLLECTOR;

// Pushes the key's value rather than the element, so the stack stays usable while the map grows.
void CollectMapKey(void *pvData, void *pvElem)
{
	KEY_COLLECTOR *psCollector = static_cast<KEY_COLLECTOR *>(pvData);
	const TREE_MAP_UINT_ELEMENT *psElem = static_cast<const TREE_MAP_UINT_ELEMENT *>(pvElem);
	ZorStackPush(psCollector->psState, psCollector->psKeys, &psElem->uKey);
}

// Every PHI of the copy gets its arguments in the copy's predecessor order.
void ReorderCopiedPhis(ZOR_STATE *psState, const CODEBLOCK *psOrigBlock, CODEBLOCK *psDuplicateBlock,
                       const CFG *psSrcCfg, CFG *psDestCfg, ZEL_UINT32 uOrigDestNumBlocks)
{
	// Without PHIs the order of predecessors does not matter to the block's instructions.
	if (psDuplicateBlock->sPHIInstList.psHead == nullptr) {
		return;
	}
	ZEL_UINT32 uNumPreds = psDuplicateBlock->uNumPreds;
	ZOR_ASSERT(psDuplicateBlock->uNumPreds == psOrigBlock->uNumPreds);
	// Copy position of each source predecessor position.
	ZEL_UINT32 *auNewPos = ZorAllocArray<ZEL_UINT32>(psState, uNumPreds);
	ZEL_BOOL bIdentity = ZEL_TRUE;
	for (ZEL_UINT32 uPred = 0; uPred < uNumPreds; uPred++) {
		const CODEBLOCK_EDGE *psOrigPred = &psOrigBlock->asPreds[uPred];
		ZOR_ASSERT(psOrigPred->psDest->uIdx < psSrcCfg->uNumBlocks);
		// Predecessor positions cannot be matched directly, but successor positions can: the
		// copied predecessor has its successors in source order, so the same successor slot leads
		// to the matching edge, whose uDestIdx is the position in the copy.
		CODEBLOCK *psNewPredBlock = psDestCfg->apsAllBlocks[uOrigDestNumBlocks + psOrigPred->psDest->uIdx];
		ZOR_ASSERT(psOrigPred->uDestIdx < psNewPredBlock->uNumSuccs);
		const CODEBLOCK_EDGE *psNewSucc = &psNewPredBlock->asSuccs[psOrigPred->uDestIdx];
		ZOR_ASSERT(psNewSucc->psDest == psDuplicateBlock);
		// If source predecessors P and Q arrive at the copy as Q, P, the array becomes {1, 0}:
		// argument 0 moves to position 1 and argument 1 to position 0.
		auNewPos[uPred] = psNewSucc->uDestIdx;
		if (auNewPos[uPred] != uPred) {
			bIdentity = ZEL_FALSE;
		}
	}
	if (!bIdentity) {
		// The arguments are gathered here first, since writing them in place would overwrite some
		// that are still to be read.
		ARG *asArgs = ZorAllocArray<ARG>(psState, uNumPreds);
		for (INST *psPHIInst = GetFirstInst(psDuplicateBlock); psPHIInst != NULL; psPHIInst = GetNextInst(psPHIInst)) {
			if (psPHIInst->eOpcode != IPHI) {
				continue;
			}
			ZOR_ASSERT(GetArgumentCount(psPHIInst) == psDuplicateBlock->uNumPreds);
			for (ZEL_UINT32 uPred = 0; uPred < uNumPreds; uPred++) {
				asArgs[auNewPos[uPred]] = psPHIInst->asArg[uPred];
			}
			for (ZEL_UINT32 uPred = 0; uPred < uNumPreds; uPred++) {
				SetSrcFromArg(psState, psPHIInst, uPred, &asArgs[uPred]);
			}
		}
		ZorFree(psState, &asArgs, ZorArraySize(psState, uNumPreds, static_cast<ZEL_UINT32>(sizeof(ARG))));
	}
	ZorFree(psState, &auNewPos, ZorArraySize(psState, uNumPreds, static_cast<ZEL_UINT32>(sizeof(ZEL_UINT32))));
}

// Adds a copy of psSrcCfg to the blocks of psDestCfg. Instructions come first, then edges, then
// new registers, then register groups and PHI order; each step uses what the earlier ones set up.
// Nested graphs are left on psPending for the caller to drain.
void CopyCfgIntoPending(ZOR_STATE *psState, CFG *psSrcCfg, CFG *psDestCfg, FUNC *psSrcFunc, FUNC_INOUT_REMAP *psRemap,
                        CODEBLOCK **ppsNewEntry, CODEBLOCK **ppsNewExit, ZOR_STACK *psPending)
{
	ZOR_ASSERT(psSrcCfg->psExit != NULL);
	ZOR_ASSERT(psSrcCfg != psDestCfg);
	// Fixes the mapping used throughout: source block i becomes block uOrigDestNumBlocks + i. With
	// 10 blocks already present, source block 2 becomes block 12.
	ZEL_UINT32 uOrigDestNumBlocks = psDestCfg->uNumBlocks;
	ZEL_UINT32 uNumSrcBlocks = psSrcCfg->uNumBlocks;
	ReserveCfgBlocks(psState, psDestCfg, uNumSrcBlocks);

	for (ZEL_UINT32 uBlock = 0; uBlock < uNumSrcBlocks; uBlock++) {
		CODEBLOCK *psDuplicateBlock = AllocateBlock(psState, psDestCfg);
		// The index mapping holds only while blocks are allocated consecutively, with none added
		// in between.
		ZOR_ASSERT(psDuplicateBlock->uIdx == (uOrigDestNumBlocks + uBlock));
		CopyBlockInsts(psState, psDuplicateBlock, psSrcCfg->apsAllBlocks[uBlock], psPending);
	}

	// Kinds and edges.
	ZEL_UINT32 uSuccCap = 0;
	CODEBLOCK **apsNewSuccs = NULL;
	// Edges need a pass of their own because a successor may have a higher index than its
	// predecessor, so all copies have to exist first.
	for (ZEL_UINT32 uBlock = 0; uBlock < uNumSrcBlocks; uBlock++) {
		const CODEBLOCK *psOrigBlock = psSrcCfg->apsAllBlocks[uBlock];
		if (psOrigBlock->uNumSuccs > uSuccCap) {
			// The buffer's old contents are not needed, so it is replaced rather than extended;
			// the free uses the old capacity, before uSuccCap changes.
			ZorFree(psState, &apsNewSuccs, BlockArraySize(psState, uSuccCap));
			uSuccCap = psOrigBlock->uNumSuccs;
			apsNewSuccs = ZorAllocArray<CODEBLOCK *>(psState, uSuccCap);
		}
		for (ZEL_UINT32 uSucc = 0; uSucc < psOrigBlock->uNumSuccs; uSucc++) {
			const CODEBLOCK *psOrigSucc = psOrigBlock->asSuccs[uSucc].psDest;
			ZOR_ASSERT(psOrigSucc->uIdx < psSrcCfg->uNumBlocks);
			apsNewSuccs[uSucc] = psDestCfg->apsAllBlocks[uOrigDestNumBlocks + psOrigSucc->uIdx];
		}
		CopyBlockType(psState, psDestCfg->apsAllBlocks[uOrigDestNumBlocks + uBlock], psOrigBlock,
		                        apsNewSuccs);
	}
	ZorFree(psState, &apsNewSuccs, BlockArraySize(psState, uSuccCap));

	// In SSA form a register has one definition, so the copy cannot define the source's registers
	// again. Outside SSA form the copied operands stand as they are, and psRemap is not written.
	if ((psState->uFlags2 & ZOR_FLAGS2_SSA_FORM) != 0) {
		TREE_MAP *psRenameMap = NULL;
		if ((psState->uFlags2 & ZOR_FLAGS2_TRACK_REG_GROUPS) != 0) {
			// Needed to rebuild register groups, so it is made only while groups are tracked; a
			// NULL map switches off the bookkeeping below.
			psRenameMap = TreeMapCreateUInt(psState);
		}
		ZEL_UINT32 *auOutput = NULL;
		if (psSrcFunc != NULL && psRemap != NULL) {
			psRemap->uNumOutputs = psSrcFunc->sOut.uCount;
			psRemap->uNumInputs = psSrcFunc->sIn.uCount;
			psRemap->auOutput = psRemap->uNumOutputs > 0 ? ZorAllocArray<ZEL_UINT32>(psState, psRemap->uNumOutputs) : NULL;
			psRemap->auInput = psRemap->uNumInputs > 0 ? ZorAllocArray<ZEL_UINT32>(psState, psRemap->uNumInputs) : NULL;
			for (ZEL_UINT32 uOut = 0; uOut < psRemap->uNumOutputs; uOut++) {
				// Starts with the source's own register numbers. RenameUsesInCopy replaces an
				// entry when its register is renamed, so an output not defined in the copied graph
				// and not an input keeps its old number.
				psRemap->auOutput[uOut] = psSrcFunc->sOut.asArray[uOut].uNumber;
			}
			auOutput = psRemap->auOutput;
			if (psRemap->uNumInputs > 0) {
				ZOR_ASSERT(psSrcFunc->sIn.asArray);
			}
			for (ZEL_UINT32 uIn = 0; uIn < psRemap->uNumInputs; uIn++) {
				const ARG *psSrcIn = &psSrcFunc->sIn.asArray[uIn];
				if (psSrcIn->uType != ZOR_REGTYPE_TEMP) {
					ZOR_ASSERT(psSrcIn->uType == ZOR_REGTYPE_PREDICATE);
				}
				ARG sNewArg;
				// The copy reads its inputs from new registers, reported in auInput by input
				// position, so that the caller can feed them.
				InitInstArg(psState, psSrcIn->uType, NewRegister(psState, psSrcIn->uType), &sNewArg);
				psRemap->auInput[uIn] = sNewArg.uNumber;
				RenameRegister(psState, psSrcIn->uType, psSrcIn->uNumber, &sNewArg, psDestCfg, uOrigDestNumBlocks,
				               psSrcFunc, auOutput);
				if (psRenameMap != NULL && psSrcIn->uType == ZOR_REGTYPE_TEMP) {
					// Enters the key so that the input's group is visited later; the NULL value
					// sends GetCopiedGroupMember to auInput.
					TreeMapSetUInt(psState, psRenameMap, psSrcIn->uNumber, NULL);
				}
			}
		}

		for (ZEL_UINT32 uBlock = 0; uBlock < uNumSrcBlocks; uBlock++) {
			const CODEBLOCK *psOrigBlock = psSrcCfg->apsAllBlocks[uBlock];
			CODEBLOCK *psDuplicateBlock = psDestCfg->apsAllBlocks[uOrigDestNumBlocks + uBlock];
			INST *psDupInst = GetFirstInst(psDuplicateBlock);
			// Walks source and copy in step. This relies on both having the same instructions, so
			// the moves for register groups may be inserted only after this loop.
			for (const INST *psOrigInst = GetFirstInst(psOrigBlock); psOrigInst != NULL;
			     psOrigInst = GetNextInst(psOrigInst), psDupInst = GetNextInst(psDupInst)) {
				ZOR_ASSERT(psDupInst != NULL);
				ZOR_ASSERT(psDupInst->uDestCount == psOrigInst->uDestCount);
				for (ZEL_UINT32 uDest = 0; uDest < psOrigInst->uDestCount; uDest++) {
					const ARG *psOrigDest = &psOrigInst->asDest[uDest];
					if (!IsRenamedType(psOrigDest->uType)) {
						continue;
					}
					if (psOrigDest->uType != ZOR_REGTYPE_TEMP) {
						ZOR_ASSERT(psOrigDest->uType == ZOR_REGTYPE_PREDICATE);
					}
					SetDest(psState, psDupInst, uDest, psOrigDest->uType, NewRegister(psState, psOrigDest->uType));
					ARG sNewArg = psDupInst->asDest[uDest];
					// Every block has been copied by now, so uses reached over a loop's back edge
					// are renamed as well.
					RenameRegister(psState, psOrigDest->uType, psOrigDest->uNumber, &sNewArg, psDestCfg,
					               uOrigDestNumBlocks, psSrcFunc, auOutput);
					if (psRenameMap != NULL && psOrigDest->uType == ZOR_REGTYPE_TEMP) {
						// The map points into the copied instruction, whose destination array must
						// therefore stay in place until the map is destroyed.
						TreeMapSetUInt(psState, psRenameMap, psOrigDest->uNumber, &psDupInst->asDest[uDest]);
					}
				}
			}
			ZOR_ASSERT(psDupInst == NULL);
		}

		if (psRenameMap != NULL) {
			ZOR_ASSERT(psSrcFunc != NULL);
			// The callback adds members to the map, so the keys are taken first.
			ZOR_STACK *psKeys = ZorStackCreate(psState, static_cast<ZEL_UINT32>(sizeof(ZEL_UINT32)));
			KEY_COLLECTOR sCollector = {psState, psKeys};
			TreeMapForEach(psRenameMap, CollectMapKey, &sCollector);
			GROUP_COPY_CONTEXT sContext = {psRenameMap,
			                               psDestCfg,
			                               uOrigDestNumBlocks,
			                               psSrcFunc,
			                               auOutput,
			                               psDestCfg->apsAllBlocks[uOrigDestNumBlocks + psSrcCfg->psEntry->uIdx],
			                               psRemap != NULL ? psRemap->auInput : NULL};
			// One chain can come up under several keys; CopyRegisterGroupForCopy recognises the
			// repeats.
			while (!ZorStackEmpty(psKeys)) {
				ZEL_UINT32 uKey = *static_cast<ZEL_UINT32 *>(ZorStackTop(psKeys));
				ZorStackPop(psState, psKeys);
				CopyRegisterGroupForCopy(psState, &sContext, uKey);
			}
			ZorStackDelete(psState, psKeys);
			TreeMapDestroy(psState, psRenameMap);
		}

		// Needs the copied edges, since the new order of arguments is read from them.
		for (ZEL_UINT32 uBlock = 0; uBlock < uNumSrcBlocks; uBlock++) {
			ReorderCopiedPhis(psState, psSrcCfg->apsAllBlocks[uBlock],
			                  psDestCfg->apsAllBlocks[uOrigDestNumBlocks + uBlock], psSrcCfg, psDestCfg,
			                  uOrigDestNumBlocks);
		}
	}

	// The new entry and exit are handed back without changing those of psDestCfg, so the caller
	// decides how to connect them.
	ZOR_ASSERT(psSrcCfg->psEntry != NULL && psSrcCfg->psEntry->uIdx < uNumSrcBlocks);
	*ppsNewEntry = psDestCfg->apsAllBlocks[uOrigDestNumBlocks + psSrcCfg->psEntry->uIdx];
	*ppsNewExit = psDestCfg->apsAllBlocks[uOrigDestNumBlocks + psSrcCfg->psExit->uIdx];
}

} // namespace

// Frees both arrays with the sizes given by the counts, so the counts must not be changed after
// CopyCfgInto has filled them in.
void FreeFuncInOutRemap(ZOR_STATE *psState, FUNC_INOUT_REMAP *psRemap)
{
	ZEL_UINT32 uElem = static_cast<ZEL_UINT32>(sizeof(ZEL_UINT32));
	ZorFree(psState, &psRemap->auInput, ZorArraySize(psState, psRemap->uNumInputs, uElem));
	ZorFree(psState, &psRemap->auOutput, ZorArraySize(psState, psRemap->uNumOutputs, uElem));
	psRemap->uNumInputs = 0;
	psRemap->uNumOutputs = 0;
}

// Makes room for uExtra more blocks without changing uNumBlocks. With 10 blocks and room for 12,
// asking for 2 does nothing and asking for 4 grows the array to 14.
void ReserveCfgBlocks(ZOR_STATE *psState, CFG *psCfg, ZEL_UINT32 uExtra)
{
	ZEL_UINT32 uWanted = psCfg->uNumBlocks + uExtra;
	// Fails if the 32-bit sum wraps around, which would otherwise pass for enough room.
	ZOR_ASSERT(uWanted >= psCfg->uNumBlocks);
	if (uWanted <= psCfg->uNumBlocksAllocated) {
		return;
	}
	psCfg->apsAllBlocks = static_cast<CODEBLOCK **>(ZorRealloc(psState, psCfg->apsAllBlocks,
	                                                           BlockArraySize(psState, psCfg->uNumBlocksAllocated),
	                                                           BlockArraySize(psState, uWanted)));
	psCfg->uNumBlocksAllocated = uWanted;
}

// Copies one block's instructions and any graphs nested in it, but not its kind or edges. In SSA
// form this step does not choose registers for temporary and predicate destinations of the block's
// own instructions; the caller has to.
void CopyBlockContents(ZOR_STATE *psState, CODEBLOCK *psNewBlock, const CODEBLOCK *psSrcBlock)
{
	ZOR_STACK *psPending = ZorStackCreate(psState, static_cast<ZEL_UINT32>(sizeof(NESTED_COPY)));
	CopyBlockInsts(psState, psNewBlock, psSrcBlock, psPending);
	DrainNestedCopies(psState, psPending);
	ZorStackDelete(psState, psPending);
}

void CopyCfgInto(ZOR_STATE *psState, CFG *psSrcCfg, CFG *psDestCfg, FUNC *psSrcFunc, FUNC_INOUT_REMAP *psRemap,
                 CODEBLOCK **ppsNewEntry, CODEBLOCK **ppsNewExit)
{
	ZOR_STACK *psPending = ZorStackCreate(psState, static_cast<ZEL_UINT32>(sizeof(NESTED_COPY)));
	CopyCfgIntoPending(psState, psSrcCfg, psDestCfg, psSrcFunc, psRemap, ppsNewEntry, ppsNewExit, psPending);
	// The outer graph is complete by now, and nested graphs are copied one after another from the
	// same stack, whatever their depth.
	DrainNestedCopies(psState, psPending);
	ZorStackDelete(psState, psPending);
}

// Goes through all uses of the old register, but changes those in the copy alone, so the source
// graph goes on reading the old register.
void RenameUsesInCopy(ZOR_STATE *psState, USEDEF_CHAIN *psChain, const ARG *psNewArg, CFG *psDestCfg,
                      ZEL_UINT32 uFirstNewBlock, FUNC *psSrcFunc, ZEL_UINT32 *auOutput)
{
	ARG sNewArg = *psNewArg;
	TREE_ITERATOR sIter;
	for (TreeMapFirst(&psChain->sTree, &sIter); sIter.psCurrent != nullptr; TreeMapNext(&sIter)) {
		USEDEF *psUse = UseDefFromTreeNode(sIter.psCurrent);
		if (psUse->eType == USE_TYPE_FUNCOUTPUT) {
			// An output of the source function is recorded in auOutput and the function itself is
			// left as it was. Without a remap there is nowhere to record it, so the use is
			// skipped.
			if (psSrcFunc == NULL || psUse->u.psFunc != psSrcFunc || auOutput == NULL) {
				continue;
			}
			ZOR_ASSERT(psUse->uLocation < psSrcFunc->sOut.uCount);
			// The slot must still hold the old register; another value would mean that this output
			// had been renamed before.
			ZOR_ASSERT(auOutput[psUse->uLocation] == psChain->psRegister->uNumber);
			ZOR_ASSERT(psChain->psRegister->eType == sNewArg.uType);
			auOutput[psUse->uLocation] = sNewArg.uNumber;
			continue;
		}
		const CODEBLOCK *psBlock = UseDefGetOwnerBlock(psUse);
		// Skips uses outside any block, in another graph, or in blocks that psDestCfg had before.
		// With uFirstNewBlock 10, a use in block 3 stays and one in block 12 is replaced.
		if (psBlock == NULL || psBlock->psOwner != psDestCfg || psBlock->uIdx < uFirstNewBlock) {
			continue;
		}
		UseDefReplaceUse(psState, psUse, &sNewArg);
	}
}
