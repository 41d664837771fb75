// Register array SSA conversion.
//
// Every reference of the array is gathered with the function it belongs to;
// the references are sorted by function, element and dominator preorder, and
// each element is renamed in that order with a stack of the dominator
// subtrees entered, instead of a walk down the tree.
#include "cfg/reg_array_ssa.h"

#include "base/pool_alloc.h"
#include "cfg/call_order.h"
#include "cfg/dce.h"
#include "cfg/ssa.h"
#include "data/sort.h"
#include "ir/fixed_reg.h"
#include "ir/operand.h"
#include "ir/reg_access.h"
#include "ir/usedef_query.h"
#include "ir/vec_array.h"
#include "ir/vreg.h"

namespace {

// Maps an argument to its variable index, which is the constant offset itself. An argument that is
// not in this array gives ZOR_UNDEF.
ZEL_UINT32 GetElementVar(ZOR_STATE *psState, const SSA_VAR_DATA *psData, const ARG *psArg)
{
	if (psArg->uType != ZOR_REGTYPE_REGARRAY || psArg->uNumber != psData->uArrayNum) {
		return ZOR_UNDEF;
	}
	ZOR_ASSERT_TEXT(psArg->uArrayOffset < psData->uVarCount, "uArrayOffset < psValNumData->uVarCount");
	return psArg->uArrayOffset;
}

// The inverse of GetElementVar: the argument built for uVar maps back to uVar.
void GetElementVarArg(ZOR_STATE *psState, const SSA_VAR_DATA *psData, ZEL_UINT32 uVar, ARG *psArg)
{
	InitArrayArg(psState, psData->uArrayNum, uVar, psArg);
}

/* The references of the array. */

typedef struct ARRAY_RECORD_TAG {
	// Borrowed from the use-def tree, so the entry goes stale once that reference is removed.
	USEDEF *psRecord;
	// ZOR_UNDEF past every element.
	ZEL_UINT32 uElement;
	// Its label picks the function's marks and, after sorting, its renaming group.
	FUNC *psFunc;
} ARRAY_RECORD;

// A snapshot of the array's references. Steps that add or delete references make it stale, so it
// is freed and gathered again after them.
typedef struct ARRAY_RECORDS_TAG {
	ARRAY_RECORD *asRecords;
	ZEL_UINT32 uCount;
	ZEL_UINT32 uAllocated;
} ARRAY_RECORDS;

// Only instruction operands can carry a run-time index. An old destination shares its location
// with the destination it belongs to, so one query answers for both.
ZEL_BOOL IsIndexedRecord(ZOR_STATE *psState, const USEDEF *psRecord)
{
	switch (psRecord->eType) {
	case USE_TYPE_SRC:
		return IsSrcIndexed(psState, psRecord->u.psInst, psRecord->uLocation);
	case USE_TYPE_OLDDEST:
	case DEF_TYPE_INST:
		return IsDestIndexed(psState, psRecord->u.psInst, psRecord->uLocation);
	default:
		return ZEL_FALSE;
	}
}

// The result is not checked against the array's size. Callers compare it with uVarCount and treat
// anything beyond as undefined.
ZEL_UINT32 RecordElement(ZOR_STATE *psState, const USEDEF *psRecord, ZEL_UINT32 uArrayNum)
{
	const ARG *psArg;
	switch (psRecord->eType) {
	case USE_TYPE_FIXEDREG:
	case DEF_TYPE_FIXEDREG: {
		const FIXED_REG *psFixedReg = psRecord->u.psFixedReg;
		ZOR_ASSERT(psFixedReg->uRegArrayIdx == uArrayNum);
		// Added in 64 bits so that a large offset cannot wrap into a valid element: 0xFFFFFFFE
		// plus 3 would become element 1 in 32 bits. A sum that reaches ZOR_UNDEF is reported as
		// ZOR_UNDEF.
		ZEL_UINT64 uElement = static_cast<ZEL_UINT64>(psFixedReg->uRegArrayOffset) + psRecord->uLocation;
		return uElement < ZOR_UNDEF ? static_cast<ZEL_UINT32>(uElement) : ZOR_UNDEF;
	}
	// Parameters are read straight from the function's own lists, with the location as the index.
	case USE_TYPE_FUNCOUTPUT:
		ZOR_ASSERT(psRecord->uLocation < psRecord->u.psFunc->sOut.uCount);
		psArg = &psRecord->u.psFunc->sOut.asArray[psRecord->uLocation];
		break;
	case DEF_TYPE_FUNCINPUT:
		ZOR_ASSERT(psRecord->uLocation < psRecord->u.psFunc->sIn.uCount);
		psArg = &psRecord->u.psFunc->sIn.asArray[psRecord->uLocation];
		break;
	case USE_TYPE_SRC:
	case USE_TYPE_OLDDEST:
	case DEF_TYPE_INST:
	case USE_TYPE_SWITCH:
	case USE_TYPE_COND:
		psArg = UseDefGetArg(psState, psRecord);
		break;
	default:
		ZOR_UNREACHABLE();
	}
	// The whole array, or an element chosen at run time, is no constant offset.
	ZOR_ASSERT(psArg->uType == ZOR_REGTYPE_REGARRAY && psArg->uNumber == uArrayNum);
	ZOR_ASSERT(!IsIndexedRecord(psState, psRecord));
	return psArg->uArrayOffset;
}

// The function whose renaming handles the reference: fixed registers belong
// to the main program's first (inputs) or last (outputs) fragment.
FUNC *RecordFunc(ZOR_STATE *psState, const USEDEF *psRecord)
{
	switch (psRecord->eType) {
	case DEF_TYPE_FIXEDREG:
		return psState->psMainFirstFragment;
	case USE_TYPE_FIXEDREG:
		return psState->psMainLastFragment;
	default:
		return UseDefGetOwnerFunc(psRecord);
	}
}

// Every reference on the chain, taken off the tree first since renaming moves them.
void GatherRecords(ZOR_STATE *psState, ZEL_UINT32 uArrayNum, ARRAY_RECORDS *psRecords)
{
	const USEDEF_CHAIN *psChain = &psState->apsVecArrayReg[uArrayNum]->sArrayVReg.sUseDefChain;
	psRecords->uCount = 0;
	psRecords->uAllocated = psChain->uUseDefCount;
	// An empty chain leaves a null pointer, which FreeRecords accepts.
	psRecords->asRecords =
	    psRecords->uAllocated != 0 ? ZorAllocArray<ARRAY_RECORD>(psState, psRecords->uAllocated) : nullptr;
	TREE_ITERATOR sIter;
	for (TreeMapFirst(&psChain->sTree, &sIter); sIter.psCurrent != nullptr; TreeMapNext(&sIter)) {
		ZOR_ASSERT(psRecords->uCount < psChain->uUseDefCount);
		ARRAY_RECORD *psOut = &psRecords->asRecords[psRecords->uCount++];
		psOut->psRecord = UseDefFromTreeNode(sIter.psCurrent);
		psOut->uElement = RecordElement(psState, psOut->psRecord, uArrayNum);
		psOut->psFunc = RecordFunc(psState, psOut->psRecord);
		ZOR_ASSERT(psOut->psFunc != NULL);
		ZOR_ASSERT_TEXT(psOut->psFunc != psState->psConstCalcProg, "psUseFunc != psState->psConstCalcProg");
	}
	ZOR_ASSERT(psRecords->uCount == psChain->uUseDefCount);
}

// The size passed must be the one allocated, hence uAllocated and not uCount.
void FreeRecords(ZOR_STATE *psState, ARRAY_RECORDS *psRecords)
{
	if (psRecords->asRecords != nullptr) {
		ZorFreeArray(psState, &psRecords->asRecords, psRecords->uAllocated);
	}
}

// Nothing is written, and zero or a register nothing writes is read.
void MakeUndefined(ZOR_STATE *psState, USEDEF *psRecord)
{
	ARG sValue;
	switch (psRecord->eType) {
	case DEF_TYPE_INST:
		SetDestUnused(psState, psRecord->u.psInst, psRecord->uLocation);
		return;
	case USE_TYPE_SRC:
		SetSrc(psState, psRecord->u.psInst, psRecord->uLocation, ZOR_REGTYPE_IMMEDIATE, 0);
		return;
	case USE_TYPE_OLDDEST:
		// An undefined old value is dropped altogether, where a source gets an immediate zero.
		SetPartialDest(psState, psRecord->u.psInst, psRecord->uLocation, nullptr);
		return;
	case USE_TYPE_SWITCH:
	case USE_TYPE_COND:
		InitInstArg(psState, ZOR_REGTYPE_IMMEDIATE, 0, &sValue);
		break;
	default:
		// Fixed registers and parameters name a register.
		InitInstArg(psState, ZOR_REGTYPE_TEMP, GetNextTempRegister(psState), &sValue);
		break;
	}
	UseDefReplaceUse(psState, psRecord, &sValue);
}

// Callback for ForAllFixedRegs, with pvArrayNum pointing at the array number. It must run after
// renaming, because RecordElement still reads the link and asserts that it names the array.
void DetachFixedReg(ZOR_STATE *psState, FIXED_REG *psFixedReg, void *pvArrayNum)
{
	(void)psState;
	if (psFixedReg->uRegArrayIdx == *static_cast<const ZEL_UINT32 *>(pvArrayNum)) {
		psFixedReg->uRegArrayIdx = ZOR_UNDEF;
	}
}

/* Steps before renaming. */

// Marks, by label, the functions the references belong to.
void MarkReferringFuncs(ZOR_STATE *psState, const ARRAY_RECORDS *psRecords, ZEL_UINT8 *abMarks, ZEL_UINT32 uNumLabels)
{
	// Cleared here, so callers may pass a fresh allocation.
	for (ZEL_UINT32 uLabel = 0; uLabel < uNumLabels; uLabel++) {
		abMarks[uLabel] = 0;
	}
	for (ZEL_UINT32 uRec = 0; uRec < psRecords->uCount; uRec++) {
		const FUNC *psFunc = psRecords->asRecords[uRec].psFunc;
		ZOR_ASSERT_TEXT(psFunc->uLabel < uNumLabels, "psUseFunc->uLabel < psState->uMaxLabel");
		abMarks[psFunc->uLabel] = 1;
	}
}

// Functions without a description string count as ordinary. Only these get elements as parameters
// here; the others are left out of the parameter step.
ZEL_BOOL IsOrdinaryFunc(const FUNC *psFunc)
{
	return psFunc->pchDesc == nullptr ? ZEL_TRUE : ZEL_FALSE;
}

// One reference in an ordinary function is enough. If there is none, the caller skips both dead
// code elimination and the parameter step.
ZEL_BOOL CrossesFunctions(ZOR_STATE *psState, const ARRAY_RECORDS *psRecords)
{
	for (ZEL_UINT32 uRec = 0; uRec < psRecords->uCount; uRec++) {
		if (IsOrdinaryFunc(psRecords->asRecords[uRec].psFunc)) {
			return ZEL_TRUE;
		}
	}
	(void)psState;
	return ZEL_FALSE;
}

void CollectDefBlocks(ZOR_STATE *psState, SSA_BUILD *psBuild, const ARRAY_RECORDS *psRecords)
{
	for (ZEL_UINT32 uRec = 0; uRec < psRecords->uCount; uRec++) {
		const ARRAY_RECORD *psRec = &psRecords->asRecords[uRec];
		// Only writes by instructions count here. Input fixed registers and function inputs are
		// defined at the entry block, where MakeEntry puts them. Elements past the array have no
		// variable to record a block for.
		if (psRec->psRecord->eType == DEF_TYPE_INST && psRec->uElement < psBuild->sData.uVarCount) {
			AddDefBlock(psState, psBuild, psRec->uElement, psRec->psRecord->u.psInst->psBlock);
		}
	}
}

// Elements read in, or written by, ordinary functions become their parameters.
void AddArrayFuncParams(ZOR_STATE *psState, SSA_BUILD *psBuild, const ARRAY_RECORDS *psRecords)
{
	ZEL_UINT8 *abReferring = ZorAllocArray<ZEL_UINT8>(psState, psBuild->uNumLabels);
	MarkReferringFuncs(psState, psRecords, abReferring, psBuild->uNumLabels);
	for (ZOR_LIST_ENTRY *psEntry = psState->sFuncList.psHead; psEntry != nullptr; psEntry = psEntry->psNext) {
		FUNC *psFunc = FUNC_FROM_LIST_ENTRY(psEntry);
		// Dominators are needed just for the functions the Dominates test below is asked about.
		if (IsOrdinaryFunc(psFunc) && abReferring[psFunc->uLabel]) {
			CalcDominators(psState, &psFunc->sCfg);
		}
	}
	ZorFreeArray(psState, &abReferring, psBuild->uNumLabels);
	for (ZEL_UINT32 uRec = 0; uRec < psRecords->uCount; uRec++) {
		const ARRAY_RECORD *psRec = &psRecords->asRecords[uRec];
		FUNC *psFunc = psRec->psFunc;
		// Elements past the array are skipped, since renaming makes them undefined and nothing has
		// to be passed for them.
		if (!IsOrdinaryFunc(psFunc) || psRec->uElement >= psBuild->sData.uVarCount) {
			continue;
		}
		const USEDEF *psRecord = psRec->psRecord;
		if (UseDefIsDef(psRecord->eType)) {
			MarkFuncVar(psState, psBuild, &psBuild->asDefined[psFunc->uLabel], psRec->uElement);
			// A definition that is not an instruction is taken to happen at the function's entry.
			const CODEBLOCK *psBlock = psRecord->eType == DEF_TYPE_INST ? psRecord->u.psInst->psBlock
			                                                            : psFunc->sCfg.psEntry;
			// Where the write may be passed by, the old value can reach the exit.
			if (!Dominates(psState, psBlock, psFunc->sCfg.psExit)) {
				MarkFuncVar(psState, psBuild, &psBuild->asUsed[psFunc->uLabel], psRec->uElement);
			}
		} else if (psRecord->eType >= USE_TYPE_FIRST && psRecord->eType <= USE_TYPE_LAST) {
			MarkFuncVar(psState, psBuild, &psBuild->asUsed[psFunc->uLabel], psRec->uElement);
		}
	}
	ZEL_UINT32 uNumFuncs;
	FUNC **apsFuncs = GetFuncsInCallOrder(psState, ZEL_TRUE, &uNumFuncs);
	// This covers the ordinary functions in the call order, including those with no reference of
	// their own, since a function may merely call one that uses an element.
	for (ZEL_UINT32 uFunc = 0; uFunc < uNumFuncs; uFunc++) {
		if (IsOrdinaryFunc(apsFuncs[uFunc])) {
			AddImplicitFuncParams(psState, psBuild, apsFuncs[uFunc], ZOR_REGTYPE_TEMP);
		}
	}
	ZorFreeArray(psState, &apsFuncs, uNumFuncs);
}

// PHIs of every element at the joins of the functions that refer to the
// array (unpruned: dead code elimination removes those nothing reads).
void PlaceElementPhis(ZOR_STATE *psState, SSA_BUILD *psBuild, const ZEL_UINT8 *abInScope)
{
	for (ZOR_LIST_ENTRY *psEntry = psState->sFuncList.psHead; psEntry != nullptr; psEntry = psEntry->psNext) {
		FUNC *psFunc = FUNC_FROM_LIST_ENTRY(psEntry);
		if (!abInScope[psFunc->uLabel]) {
			continue;
		}
		CFG *psCfg = &psFunc->sCfg;
		// This may add blocks, so the dominators have to be computed after it.
		InsertJoinPredecessorBlocks(psState, nullptr, psCfg);
		// Computed even for a function without definitions, because SetEntryBlock reads the
		// preorder numbers for its uses. The test for an empty definition list therefore comes
		// later.
		CalcDominators(psState, psCfg);
		SSA_FUNC_DEFS *psDefs = &psBuild->asFuncDefs[psFunc->uLabel];
		if (psDefs->uCount == 0) {
			continue;
		}
		FRONTIER_SET *asFrontiers = nullptr;
		CalcDominanceFrontiers(psState, psCfg, &asFrontiers);
		SortDefBlocks(psDefs);
		PlacePhis(psState, psFunc, asFrontiers, &psBuild->sData, psDefs->asDefs, psDefs->uCount, ZEL_FALSE);
		ZorFreePairArray(psState, psCfg, &asFrontiers);
	}
}

/* Renaming. */

typedef enum ARRAY_REF_POS_TAG : ZEL_UINT32 {
	// The values are the sort order inside a block, as CompareEntries compares them as numbers.
	ARRAY_REF_POS_START = 0,
	ARRAY_REF_POS_INST = 1,
	ARRAY_REF_POS_END = 2,
} ARRAY_REF_POS;

// One reference with its sort key worked out in advance, so that comparing two entries rarely has
// to look beyond them.
typedef struct ARRAY_REF_ENTRY_TAG {
	USEDEF *psRecord;
	// The instruction of an ARRAY_REF_POS_INST entry.
	INST *psInst;
	ZEL_UINT32 uLabel;
	ZEL_UINT32 uElement;
	// The block's dominator preorder number counted from the function's
	// entry, and the last number of its dominator subtree.
	ZEL_UINT32 uPreNum;
	ZEL_UINT32 uLastNum;
	ZEL_UINT32 ePos;
	// Zero for a use and nonzero for a definition, which sorts a use first when both are at one
	// instruction.
	ZEL_UINT32 bDef;
	// An input fixed register's creation number; ZOR_UNDEF for any other reference.
	ZEL_UINT32 uFixedRegId;
} ARRAY_REF_ENTRY;

void SetEntryBlock(const CODEBLOCK *psBlock, ARRAY_REF_ENTRY *psEntry)
{
	// The forest of the dominator tree is numbered from 1; the entry's tree
	// comes first whatever its place.
	const CFG *psCfg = psBlock->psOwner;
	const ZEL_UINT32 uNumBlocks = psCfg->uNumBlocks;
	const ZEL_UINT32 uEntryNum = psCfg->psEntry->sDomNode.uPreNum;
	const CODEBLOCK_TREE_NODE *psNode = &psBlock->sDomNode;
	// Rotates the numbering so that the entry gets 0. With 6 blocks and the entry numbered 3,
	// block 3 becomes 0, 5 becomes 2, and 1 becomes 1 + (6 - 3) = 4.
	psEntry->uPreNum = psNode->uPreNum >= uEntryNum ? psNode->uPreNum - uEntryNum
	                                                 : psNode->uPreNum + (uNumBlocks - uEntryNum);
	// The subtree keeps its width, so a block covering 3 to 5 under an entry numbered 3 now covers
	// 0 to 2.
	psEntry->uLastNum = psEntry->uPreNum + (psNode->uLastNum - psNode->uPreNum);
}

// Turns a reference into the block and position where it takes effect. The dominators of its
// function must be current.
void MakeEntry(ZOR_STATE *psState, const ARRAY_RECORD *psRec, ARRAY_REF_ENTRY *psEntry)
{
	USEDEF *psRecord = psRec->psRecord;
	const CFG *psCfg = &psRec->psFunc->sCfg;
	psEntry->psRecord = psRecord;
	psEntry->psInst = nullptr;
	psEntry->uLabel = psRec->psFunc->uLabel;
	psEntry->uElement = psRec->uElement;
	psEntry->bDef = UseDefIsDef(psRecord->eType);
	psEntry->uFixedRegId = ZOR_UNDEF;
	const CODEBLOCK *psBlock;
	switch (psRecord->eType) {
	case DEF_TYPE_FIXEDREG:
		psEntry->uFixedRegId = psRecord->u.psFixedReg->uFixedRegId;
		psBlock = psCfg->psEntry;
		psEntry->ePos = ARRAY_REF_POS_START;
		break;
	case DEF_TYPE_FUNCINPUT:
		psBlock = psCfg->psEntry;
		psEntry->ePos = ARRAY_REF_POS_START;
		break;
	case USE_TYPE_FIXEDREG:
	// Outputs are read after everything in the exit block, so they see the last definition that
	// reaches it.
	case USE_TYPE_FUNCOUTPUT:
		psBlock = psCfg->psExit;
		psEntry->ePos = ARRAY_REF_POS_END;
		break;
	case USE_TYPE_SWITCH:
	case USE_TYPE_COND:
		psBlock = psRecord->u.psBlock;
		psEntry->ePos = ARRAY_REF_POS_END;
		break;
	default: {
		ZOR_ASSERT(UseDefIsInstUseDef(psRecord->eType));
		INST *psInst = psRecord->u.psInst;
		const CODEBLOCK *psUseBlock = psInst->psBlock;
		// Source 1 of a PHI whose block has predecessors 3 and 5 is placed at the end of 5. Placed
		// at the PHI itself, it would see the names of the join instead of those of the incoming
		// path.
		if (psInst->eOpcode == IPHI && psRecord->eType == USE_TYPE_SRC) {
			// Read at the end of the predecessor it comes from.
			ZOR_ASSERT_TEXT(psRecord->uLocation < psUseBlock->uNumPreds, "psUseDef->uLocation < psUseBlock->uNumPreds");
			psBlock = psUseBlock->asPreds[psRecord->uLocation].psDest;
			psEntry->ePos = ARRAY_REF_POS_END;
		} else {
			// PHI destinations come here too, since they are defined in the PHI's own block.
			psBlock = psUseBlock;
			psEntry->psInst = psInst;
			psEntry->ePos = ARRAY_REF_POS_INST;
		}
		break;
	}
	}
	// Preorder numbers can be compared only within one graph, so the block must belong to the
	// function whose label the entry carries.
	ZOR_ASSERT(psBlock != NULL && psBlock->psOwner == psCfg);
	SetEntryBlock(psBlock, psEntry);
}

// A tie-breaker built on ids, so that the order does not depend on memory addresses. It is
// compared only between records of the same type, so ids of different containers are not mixed.
ZEL_UINT32 EntryContainerId(const ARRAY_REF_ENTRY *psEntry)
{
	const USEDEF *psRecord = psEntry->psRecord;
	switch (UseDefGetContainerType(psRecord->eType)) {
	case USEDEF_CONTAINER_TYPE_INST:
		return psRecord->u.psInst->uGlobalId;
	case USEDEF_CONTAINER_TYPE_BLOCK:
		return psRecord->u.psBlock->uGlobalIdx;
	case USEDEF_CONTAINER_TYPE_FIXEDREG:
		return psRecord->u.psFixedReg->uFixedRegId;
	default:
		return psRecord->u.psFunc->uLabel;
	}
}

// Function, element; input fixed registers oldest first; dominator
// preorder; in a block its start, its instructions (a use before a
// definition at one), its end. The rest only makes the order total.
ZEL_INT32 CompareEntries(const void *pvA, const void *pvB, void *pvContext)
{
	(void)pvContext;
	const ARRAY_REF_ENTRY *psA = static_cast<const ARRAY_REF_ENTRY *>(pvA);
	const ARRAY_REF_ENTRY *psB = static_cast<const ARRAY_REF_ENTRY *>(pvB);
	// Label and element come first so that each group RenameElement handles is one contiguous run.
	if (psA->uLabel != psB->uLabel) {
		return CompareUInt32(psA->uLabel, psB->uLabel);
	}
	if (psA->uElement != psB->uElement) {
		return CompareUInt32(psA->uElement, psB->uElement);
	}
	// Other references hold ZOR_UNDEF here and so follow the input registers. Of two inputs that
	// cover one element, the one created later is defined last.
	if (psA->uFixedRegId != psB->uFixedRegId) {
		return CompareUInt32(psA->uFixedRegId, psB->uFixedRegId);
	}
	if (psA->uPreNum != psB->uPreNum) {
		return CompareUInt32(psA->uPreNum, psB->uPreNum);
	}
	if (psA->ePos != psB->ePos) {
		return CompareUInt32(psA->ePos, psB->ePos);
	}
	// The earlier keys are equal, so both entries lie in one block at one kind of position. Either
	// both instructions are null and this is skipped, or both exist in the same block and have an
	// order.
	if (psA->psInst != psB->psInst) {
		return InstGetOrder(psA->psInst, psB->psInst);
	}
	// An instruction that reads and writes the same element must read the old name before its own
	// definition replaces it.
	if (psA->bDef != psB->bDef) {
		return CompareUInt32(psA->bDef, psB->bDef);
	}
	if (psA->psRecord->eType != psB->psRecord->eType) {
		return CompareUInt32(psA->psRecord->eType, psB->psRecord->eType);
	}
	ZEL_UINT32 uContainerA = EntryContainerId(psA);
	ZEL_UINT32 uContainerB = EntryContainerId(psB);
	if (uContainerA != uContainerB) {
		return CompareUInt32(uContainerA, uContainerB);
	}
	return CompareUInt32(psA->psRecord->uLocation, psB->psRecord->uLocation);
}

// A block that has been entered, with its range of preorder numbers. Scopes on the stack are
// nested, each inside the one below.
typedef struct DOM_SCOPE_TAG {
	ZEL_UINT32 uPreNum;
	ZEL_UINT32 uLastNum;
	// The names pushed before the block.
	ZEL_UINT32 uDepth;
} DOM_SCOPE;

void RenameElementUse(ZOR_STATE *psState, SSA_VAR_DATA *psData, const ARG *psElem, USEDEF *psRecord)
{
	const ZEL_UINT32 eType = psRecord->eType;
	// Only instruction sources and old destinations may have no definition reaching them. The
	// fallback below handles just these two.
	const ZEL_BOOL bMayBeUndefined = (eType == USE_TYPE_SRC || eType == USE_TYPE_OLDDEST) ? ZEL_TRUE : ZEL_FALSE;
	if (RenameUse(psState, psData, psElem, psRecord, bMayBeUndefined)) {
		return;
	}
	if (eType == USE_TYPE_OLDDEST) {
		SetPartialDest(psState, psRecord->u.psInst, psRecord->uLocation, nullptr);
	} else {
		// A read inside the array that no definition reaches becomes uninitialized, unlike a read
		// past the array, which MakeUndefined turns into zero.
		SetSrc(psState, psRecord->u.psInst, psRecord->uLocation, ZOR_REGTYPE_UNINITIALIZED, 0);
	}
}

// Renames the entries of one element of one function, in their order.
void RenameElement(ZOR_STATE *psState, SSA_VAR_DATA *psData, const ARRAY_REF_ENTRY *asEntries, ZEL_UINT32 uCount,
                   ZOR_STACK *psScopes)
{
	// The names start afresh for each group, so nothing carries over from another element or
	// function.
	InitRenameStacks(psState, psData);
	for (ZEL_UINT32 uIdx = 0; uIdx < uCount; uIdx++) {
		const ARRAY_REF_ENTRY *psEntry = &asEntries[uIdx];
		DOM_SCOPE *psTop = static_cast<DOM_SCOPE *>(ZorStackTop(psScopes));
		// Consecutive entries in one block share its scope, so names defined earlier in the block
		// stay visible.
		if (psTop == nullptr || psTop->uPreNum != psEntry->uPreNum) {
			// Leave the subtrees the block is not in.
			while ((psTop = static_cast<DOM_SCOPE *>(ZorStackTop(psScopes))) != nullptr &&
			       (psEntry->uPreNum < psTop->uPreNum || psEntry->uPreNum > psTop->uLastNum)) {
				// Done before the pop, because psTop points at the stack's own element.
				PopVariableNames(psState, psData, psTop->uDepth);
				ZorStackPop(psState, psScopes);
			}
			// The depth is taken before this block defines anything, so leaving the scope later
			// drops exactly the names pushed since.
			DOM_SCOPE sScope = {psEntry->uPreNum, psEntry->uLastNum, psData->uPushedCount};
			psTop = static_cast<DOM_SCOPE *>(ZorStackPush(psState, psScopes, &sScope));
			ZOR_ASSERT(psTop != NULL);
		}
		ARG sElem;
		InitArrayArg(psState, psData->uArrayNum, psEntry->uElement, &sElem);
		if (psEntry->bDef) {
			DefineVariable(psState, psData, &sElem, psEntry->psRecord);
		} else {
			RenameElementUse(psState, psData, &sElem, psEntry->psRecord);
		}
	}
	// The caller reuses the stack for the next group, whose numbers may belong to another
	// function. The names themselves are released below and need no popping.
	while (!ZorStackEmpty(psScopes)) {
		ZorStackPop(psState, psScopes);
	}
	FreeRenameStacks(psState, psData);
}

// Expects current dominators and PHIs already in place, with the records gathered after the PHIs
// were added.
void RenameElements(ZOR_STATE *psState, SSA_VAR_DATA *psData, const ARRAY_RECORDS *psRecords,
                    const ZEL_UINT8 *abInScope)
{
	if (psRecords->uCount == 0) {
		return;
	}
	ARRAY_REF_ENTRY *asEntries = ZorAllocArray<ARRAY_REF_ENTRY>(psState, psRecords->uCount);
	ZEL_UINT32 uCount = 0;
	for (ZEL_UINT32 uRec = 0; uRec < psRecords->uCount; uRec++) {
		const ARRAY_RECORD *psRec = &psRecords->asRecords[uRec];
		// References past the array are settled at once and stay out of the sort, so uCount may
		// end up below the number of records.
		if (psRec->uElement >= psData->uVarCount) {
			MakeUndefined(psState, psRec->psRecord);
			continue;
		}
		// Dominators were computed only for marked functions, so an unmarked one would have no
		// valid numbers.
		ZOR_ASSERT(abInScope[psRec->psFunc->uLabel]);
		MakeEntry(psState, psRec, &asEntries[uCount++]);
	}
	// The sort takes the first and the last element, and with no entries the last would lie before
	// the array.
	if (uCount > 1) {
		HeapSortWithContext(asEntries, asEntries + uCount - 1, sizeof(ARRAY_REF_ENTRY), CompareEntries, nullptr);
	}
	ZOR_STACK *psScopes = ZorStackCreate(psState, static_cast<ZEL_UINT32>(sizeof(DOM_SCOPE)));
	for (ZEL_UINT32 uFirst = 0; uFirst < uCount;) {
		ZEL_UINT32 uEnd = uFirst + 1;
		// Sorted pairs of label and element (2,0), (2,0), (2,1), (5,1) give three groups, of two,
		// one and one entries.
		while (uEnd < uCount && asEntries[uEnd].uLabel == asEntries[uFirst].uLabel &&
		       asEntries[uEnd].uElement == asEntries[uFirst].uElement) {
			uEnd++;
		}
		RenameElement(psState, psData, &asEntries[uFirst], uEnd - uFirst, psScopes);
		uFirst = uEnd;
	}
	ZorStackDelete(psState, psScopes);
	// Freed with the allocated size, which counts the records left out as well.
	ZorFreeArray(psState, &asEntries, psRecords->uCount);
}

} // namespace

// Runs in a fixed order: gather, add parameters where functions are crossed, place PHIs, rename,
// free the array. The references are gathered again whenever a step has changed them.
void ConvertRegisterArrayToSSA(ZOR_STATE *psState, ZEL_UINT32 uArrayNum)
{
	ZOR_ASSERT_TEXT(uArrayNum < psState->uNumVecArrayRegs, "uArrayNum < psState->uNumVecArrayRegs");
	ZOR_ASSERT(psState->apsVecArrayReg[uArrayNum] != NULL);
	// All work starts from the array's use-def chain, so a stale chain would leave accesses
	// behind.
	ZOR_ASSERT(UseDefInfoValidForRegType(&psState->uFlags2, ZOR_REGTYPE_REGARRAY));
	const ZEL_UINT32 uRegs = psState->apsVecArrayReg[uArrayNum]->uRegs;
	ARRAY_RECORDS sRecords;

	// Without elements there is nothing to rename, so this path returns before the array would be
	// freed.
	if (uRegs == 0) {
		GatherRecords(psState, uArrayNum, &sRecords);
		for (ZEL_UINT32 uRec = 0; uRec < sRecords.uCount; uRec++) {
			MakeUndefined(psState, sRecords.asRecords[uRec].psRecord);
		}
		FreeRecords(psState, &sRecords);
		ForAllFixedRegs(psState, DetachFixedReg, &uArrayNum);
		return;
	}

	// An element that crosses a call becomes a parameter, which takes the
	// liveness of what dead code elimination leaves.
	GatherRecords(psState, uArrayNum, &sRecords);
	const ZEL_BOOL bCrosses = CrossesFunctions(psState, &sRecords);
	PROGRAM_LIVENESS sLiveness;
	if (bCrosses) {
		// Dead code elimination can delete instructions the records point to, so they are dropped
		// before it and gathered after it.
		FreeRecords(psState, &sRecords);
		EliminateDeadCode(psState, &sLiveness);
		GatherRecords(psState, uArrayNum, &sRecords);
	}

	SSA_BUILD sBuild = {};
	SSA_VAR_DATA *psData = &sBuild.sData;
	psData->uVarCount = uRegs;
	psData->uArrayNum = uArrayNum;
	psData->pfGetVar = GetElementVar;
	psData->pfGetVarArg = GetElementVarArg;
	psData->psLiveness = bCrosses ? &sLiveness : nullptr;
	InitSSABuild(psState, &sBuild);

	CollectDefBlocks(psState, &sBuild, &sRecords);
	if (bCrosses) {
		AddArrayFuncParams(psState, &sBuild, &sRecords);
		FreeProgramLiveness(psState, &sLiveness);
		// The pointer refers to the local liveness, which has just been freed.
		psData->psLiveness = nullptr;
		// The calls now pass elements.
		FreeRecords(psState, &sRecords);
		GatherRecords(psState, uArrayNum, &sRecords);
	}

	ZEL_UINT8 *abInScope = ZorAllocArray<ZEL_UINT8>(psState, sBuild.uNumLabels);
	// Marked only now, so that functions whose calls have gained elements are in scope too.
	MarkReferringFuncs(psState, &sRecords, abInScope, sBuild.uNumLabels);
	PlaceElementPhis(psState, &sBuild, abInScope);
	// With the PHIs' references.
	FreeRecords(psState, &sRecords);
	GatherRecords(psState, uArrayNum, &sRecords);
	RenameElements(psState, psData, &sRecords, abInScope);
	FreeRecords(psState, &sRecords);
	ZorFreeArray(psState, &abInScope, sBuild.uNumLabels);

	FreeSSABuild(psState, &sBuild);
	ForAllFixedRegs(psState, DetachFixedReg, &uArrayNum);
	// A reference left over would name an array number that is about to be released.
	ZOR_ASSERT(psState->apsVecArrayReg[uArrayNum]->sArrayVReg.sUseDefChain.uUseDefCount == 0);
	FreeVecArrayReg(psState, uArrayNum);
}
