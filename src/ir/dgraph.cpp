/*
 * Builds the dependency graph of one block, in which an edge says that one instruction must stay
 * ahead of another. DGraph_BuildBlock makes a vertex per instruction, then walks them in order and
 * turns operands and memory dependencies into accesses. An access map leads from a register or
 * buffer key to the earlier accesses that can still conflict; a new access gets edges from those
 * and then joins the list. The maps live only during the build, while the graph lasts from
 * DGraph_Create to DGraph_Destroy. Building is allowed once per graph, and the queries and
 * removals at the end need a built one.
 */
#include "ir/dgraph.h"

#include "base/pool_alloc.h"
#include "base/state_flags.h"
#include "data/tree_map.h"
#include "ir/arg_precolour.h"
#include "ir/cfg.h"
#include "ir/inst_query.h"
#include "ir/memdeps.h"
#include "ir/reg_access.h"
#include "ir/vec_array.h"

namespace {

// The hardware has this many shared registers, whatever the parameter block claims.
constexpr ZEL_UINT32 DGRAPH_MAXIMUM_SHARED_REGISTERS = 512U;

// Buffer types that order nothing, and the one keyed by buffer number.
constexpr ZEL_UINT32 BUFFER_TYPE_UNORDERED_1 = 1U;
constexpr ZEL_UINT32 BUFFER_TYPE_UNORDERED_8 = 8U;
constexpr ZEL_UINT32 BUFFER_TYPE_UNORDERED_10 = 10U;
constexpr ZEL_UINT32 BUFFER_TYPE_NUMBERED = 5U;

// Special registers whose reads keep their place among side effects.
constexpr ZEL_UINT32 ORDERED_SPECIAL_REG_FIRST = 48U;
constexpr ZEL_UINT32 ORDERED_SPECIAL_REG_LAST = 55U;

// Index of the IMOVHW source that decides whether the instruction reads local memory.
constexpr ZEL_UINT32 MOVHW_LOCAL_MEMORY_SRC = 3U;

// The order matters: DGraph_BuildBlock treats every map from DGRAPH_MAP_MEMORY_KINDS up to
// DGRAPH_MAP_COUNT as a pseudo map, so a new register map belongs before that entry and a new
// memory map after it.
typedef enum DGRAPH_MAP_TAG : ZEL_UINT32 {
	DGRAPH_MAP_TEMP,
	DGRAPH_MAP_VERTEX_INPUT,
	DGRAPH_MAP_REGTYPE_7,
	DGRAPH_MAP_PREDICATE,
	DGRAPH_MAP_INTERNAL,
	DGRAPH_MAP_SLOT,
	DGRAPH_MAP_PIXEL_OUTPUT,
	DGRAPH_MAP_REGTYPE_25,
	DGRAPH_MAP_SHARED,
	// Pseudo maps of memory dependencies.
	DGRAPH_MAP_MEMORY_KINDS,
	// Keyed by buffer number, with LDST_BUFFER_ANY as a key of its own.
	DGRAPH_MAP_BUFFER_TYPE_5,
	// Keyed by region tag, or by 0 alone when no regions are declared.
	DGRAPH_MAP_LOCAL_MEMORY,
	DGRAPH_MAP_COUNT,
	// For register types that are not tracked; accesses to them produce no edges.
	DGRAPH_MAP_NONE = 0xFFFFFFFFU,
} DGRAPH_MAP;

typedef enum DGRAPH_ARG_KIND_TAG : ZEL_UINT32 {
	DGRAPH_ARG_KIND_SOURCE = 0,
	DGRAPH_ARG_KIND_DEST = 1,
	DGRAPH_ARG_KIND_OTHER_READ = 2,
} DGRAPH_ARG_KIND;

typedef struct DGRAPH_ACCESS_TAG {
	ZEL_UINT32 uInst;
	// Source or destination index; -1 for predicates, old values and memory.
	ZEL_INT32 uArgIdx;
	// Compared only when neither access covers the whole; elsewhere it is 0.
	ZEL_UINT32 uArrayOffset;
	ZEL_UINT32 bWrite;
	// May touch any part of what the list stands for.
	ZEL_UINT32 bWholeReg;
	ZOR_LIST_ENTRY sAllEntry;
	// Linked only when bWrite is set, so it must not be unlinked for a read.
	ZOR_LIST_ENTRY sWriteEntry;
} DGRAPH_ACCESS;

// Both oldest first: every access a later one can still conflict with, and
// the writes among them.
typedef struct DGRAPH_ACCESS_LIST_TAG {
	ZOR_LIST sAll;
	ZOR_LIST sWrites;
} DGRAPH_ACCESS_LIST;

typedef struct DGRAPH_ACCESS_MAP_TAG {
	// Memory maps use a different choice of edge filter than register maps.
	ZEL_UINT32 bPseudo;
	// Key to DGRAPH_ACCESS_LIST, made on demand. Keys are whole 32-bit words
	// (buffer numbers and region tags come from the caller).
	TREE_MAP *psLists;
} DGRAPH_ACCESS_MAP;

typedef struct DGRAPH_BUILD_TAG {
	DGRAPH *psDGraph;
	// May be null, and so may a single entry; the edge is then added without asking.
	const DGRAPH_EDGE_FILTER *apfnFilters;
	DGRAPH_ACCESS_MAP asMaps[DGRAPH_MAP_COUNT];
	// Taken once at the start of the build; it bounds the array numbers and gives the size for
	// freeing asRegArrayUsers.
	ZEL_UINT32 uNumVecArrayRegs;
	// Accesses to each vector array as a whole, before registers are assigned.
	DGRAPH_ACCESS_MAP *asRegArrayUsers;
} DGRAPH_BUILD;

DGRAPH_ACCESS *AccessFromAllEntry(ZOR_LIST_ENTRY *psEntry)
{
	return ZOR_CONTAINING_RECORD(psEntry, DGRAPH_ACCESS, sAllEntry);
}

DGRAPH_ACCESS *AccessFromWriteEntry(ZOR_LIST_ENTRY *psEntry)
{
	return ZOR_CONTAINING_RECORD(psEntry, DGRAPH_ACCESS, sWriteEntry);
}

// ZOR_REGTYPE_TEMP and ZOR_REGTYPE_HWTEMP share one map, so equal numbers of the two types count
// as the same register and conflict.
DGRAPH_MAP MapForRegType(ZEL_UINT32 uType)
{
	switch (uType) {
	case ZOR_REGTYPE_TEMP:
	case ZOR_REGTYPE_HWTEMP:
		return DGRAPH_MAP_TEMP;
	case ZOR_REGTYPE_VERTEX_INPUT:
		return DGRAPH_MAP_VERTEX_INPUT;
	case ZOR_REGTYPE_VSOUTPUT:
		return DGRAPH_MAP_REGTYPE_7;
	case ZOR_REGTYPE_PREDICATE:
		return DGRAPH_MAP_PREDICATE;
	case ZOR_REGTYPE_INTERNAL:
		return DGRAPH_MAP_INTERNAL;
	case ZOR_REGTYPE_SLOT:
		return DGRAPH_MAP_SLOT;
	case ZOR_REGTYPE_PIXEL_OUTPUT:
		return DGRAPH_MAP_PIXEL_OUTPUT;
	case ZOR_REGTYPE_WCACHE:
		return DGRAPH_MAP_REGTYPE_25;
	case ZOR_REGTYPE_SHARED:
		return DGRAPH_MAP_SHARED;
	default:
		return DGRAPH_MAP_NONE;
	}
}

INST *VertexInst(const DGRAPH_BUILD *psBuild, ZEL_UINT32 uVertex)
{
	return DGraph_GetVertexInst(psBuild->psDGraph, uVertex);
}

// Unlike GetAccessList this creates nothing, so a null result means the key has not been accessed
// yet.
DGRAPH_ACCESS_LIST *FindAccessList(const DGRAPH_ACCESS_MAP *psMap, ZEL_UINT32 uKey)
{
	if (psMap->psLists == nullptr) {
		return nullptr;
	}
	return static_cast<DGRAPH_ACCESS_LIST *>(TreeMapGetUInt(psMap->psLists, uKey));
}

// The tree as well as the list is made on first use, so a map that the block never touches stays
// null and costs no allocation.
DGRAPH_ACCESS_LIST *GetAccessList(ZOR_STATE *psState, DGRAPH_ACCESS_MAP *psMap, ZEL_UINT32 uKey)
{
	if (psMap->psLists == nullptr) {
		psMap->psLists = TreeMapCreateUInt(psState);
	}
	DGRAPH_ACCESS_LIST *psList = static_cast<DGRAPH_ACCESS_LIST *>(TreeMapGetUInt(psMap->psLists, uKey));
	if (psList == nullptr) {
		psList = ZorAllocType<DGRAPH_ACCESS_LIST>(psState);
		psList->sAll = ZOR_LIST{};
		psList->sWrites = ZOR_LIST{};
		TreeMapSetUInt(psState, psMap->psLists, uKey, psList);
	}
	return psList;
}

// Unlinks the access from both lists before its memory goes. Missing the write list would leave a
// dangling entry there for the next read to walk.
void FreeAccess(ZOR_STATE *psState, DGRAPH_ACCESS_LIST *psList, DGRAPH_ACCESS *psAccess)
{
	RemoveFromListFixItrs(&psList->sAll, &psAccess->sAllEntry);
	if (psAccess->bWrite) {
		RemoveFromListFixItrs(&psList->sWrites, &psAccess->sWriteEntry);
	}
	ZorFree(psState, &psAccess, static_cast<ZEL_UINT32>(sizeof(DGRAPH_ACCESS)));
}

void FreeAccessListValue(void *pvUserData, void *pvValue)
{
	ZOR_STATE *psState = static_cast<ZOR_STATE *>(pvUserData);
	DGRAPH_ACCESS_LIST *psList = static_cast<DGRAPH_ACCESS_LIST *>(pvValue);
	// Emptying sAll empties sWrites as well, because each write is in both lists.
	while (psList->sAll.psHead != nullptr) {
		FreeAccess(psState, psList, AccessFromAllEntry(psList->sAll.psHead));
	}
	ZorFree(psState, &psList, static_cast<ZEL_UINT32>(sizeof(DGRAPH_ACCESS_LIST)));
}

void DGraph_FreeAccessMap(ZOR_STATE *psState, DGRAPH_ACCESS_MAP *psMap)
{
	if (psMap->psLists != nullptr) {
		TreeMapDestroyEx(psState, psMap->psLists, FreeAccessListValue, psState);
		psMap->psLists = nullptr;
	}
}

// A filter can waive an edge. A memory read has none, so its edges always stand; a memory write
// uses the same filter whether the earlier access read or wrote. For registers, a new read can
// only have met an earlier write, so psEarlier need not be tested there.
DGRAPH_EDGE_FILTER ChooseFilter(const DGRAPH_BUILD *psBuild, ZEL_BOOL bPseudo, const DGRAPH_ACCESS *psEarlier,
                                const DGRAPH_ACCESS *psNew)
{
	if (psBuild->apfnFilters == nullptr) {
		return nullptr;
	}
	if (bPseudo) {
		return psNew->bWrite ? psBuild->apfnFilters[DGRAPH_FILTER_MEMORY_WRITE] : nullptr;
	}
	if (!psNew->bWrite) {
		return psBuild->apfnFilters[DGRAPH_FILTER_READ_AFTER_WRITE];
	}
	return psEarlier->bWrite ? psBuild->apfnFilters[DGRAPH_FILTER_WRITE_AFTER_WRITE]
	                         : psBuild->apfnFilters[DGRAPH_FILTER_WRITE_AFTER_READ];
}

// Orders psNew after the earlier accesses of the list it conflicts with. A
// read meets earlier writes, a write every earlier access (in predicate mode
// only earlier reads). With bSupersede, the accesses it is ordered after
// leave the list: later accesses meet psNew instead.
void DGraph_AddAccessEdges(DGRAPH_BUILD *psBuild, ZEL_BOOL bPseudo, DGRAPH_ACCESS_LIST *psList,
                           const DGRAPH_ACCESS *psNew, ZEL_BOOL bPredicateMode, ZEL_BOOL bSupersede)
{
	DGRAPH *psDGraph = psBuild->psDGraph;
	ZOR_STATE *psState = psDGraph->psState;
	ZOR_LIST *psWalk = psNew->bWrite ? &psList->sAll : &psList->sWrites;

	ZOR_LIST_ENTRY *psNext;
	for (ZOR_LIST_ENTRY *psEntry = psWalk->psHead; psEntry != nullptr; psEntry = psNext) {
		// Fetched now, because psEntry may be freed below.
		psNext = psEntry->psNext;
		DGRAPH_ACCESS *psEarlier = psNew->bWrite ? AccessFromAllEntry(psEntry) : AccessFromWriteEntry(psEntry);

		// An instruction gets no edge to itself, for instance when it reads and writes one
		// register. Its earlier access is still dropped if the new one supersedes it.
		if (psEarlier->uInst == psNew->uInst) {
			if (bSupersede) {
				FreeAccess(psState, psList, psEarlier);
			}
			continue;
		}

		// Two partial accesses conflict only at the same offset; a whole access conflicts with
		// everything in the list.
		ZEL_BOOL bOverlap = psEarlier->bWholeReg || psNew->bWholeReg || psEarlier->uArrayOffset == psNew->uArrayOffset;
		if (!bOverlap) {
			continue;
		}
		ZEL_BOOL bDue = psNew->bWrite ? (!bPredicateMode || !psEarlier->bWrite) : !bPredicateMode;
		if (!bDue) {
			continue;
		}

		DGRAPH_EDGE_FILTER pfnFilter = ChooseFilter(psBuild, bPseudo, psEarlier, psNew);
		// When the filter waives the edge, the earlier access stays in the list even with
		// bSupersede. Nothing orders it before psNew, so later accesses must still meet it
		// directly.
		if (pfnFilter != nullptr && pfnFilter(psState, VertexInst(psBuild, psEarlier->uInst), psEarlier->uArgIdx,
		                                      VertexInst(psBuild, psNew->uInst), psNew->uArgIdx)) {
			continue;
		}
		// Dropping the earlier access is enough because order carries over. If 2 writes a
		// register, 4 and 5 read it and 7 writes it, 7 gets edges from 2, 4 and 5, and a read in 9
		// then needs only the edge from 7.
		DGraph_AddEdge(psDGraph, psEarlier->uInst, psNew->uInst);
		if (bSupersede) {
			FreeAccess(psState, psList, psEarlier);
		}
	}
}

// The result is linked into no list yet; the caller has to append it, and from then on the list
// owns it.
DGRAPH_ACCESS *NewAccess(ZOR_STATE *psState, ZEL_UINT32 uInst, ZEL_INT32 uArgIdx, ZEL_BOOL bWholeReg, ZEL_BOOL bWrite,
                         ZEL_UINT32 uArrayOffset)
{
	DGRAPH_ACCESS *psAccess = ZorAllocType<DGRAPH_ACCESS>(psState);
	psAccess->uInst = uInst;
	psAccess->uArgIdx = uArgIdx;
	psAccess->uArrayOffset = uArrayOffset;
	psAccess->bWrite = bWrite;
	psAccess->bWholeReg = bWholeReg;
	psAccess->sAllEntry = ZOR_LIST_ENTRY{nullptr, nullptr};
	psAccess->sWriteEntry = ZOR_LIST_ENTRY{nullptr, nullptr};
	return psAccess;
}

void AppendAccess(DGRAPH_ACCESS_LIST *psList, DGRAPH_ACCESS *psAccess)
{
	AppendToListFixItrs(&psList->sAll, &psAccess->sAllEntry);
	if (psAccess->bWrite) {
		AppendToListFixItrs(&psList->sWrites, &psAccess->sWriteEntry);
	}
}

void DGraph_RecordAccess(DGRAPH_BUILD *psBuild, ZEL_UINT32 uInst, ZEL_INT32 uArgIdx, ZEL_BOOL bWholeReg,
                         ZEL_BOOL bWrite, ZEL_UINT32 uArrayOffset, DGRAPH_ACCESS_MAP *psMap, ZEL_UINT32 uKey)
{
	ZOR_STATE *psState = psBuild->psDGraph->psState;
	DGRAPH_ACCESS *psAccess = NewAccess(psState, uInst, uArgIdx, bWholeReg, bWrite, uArrayOffset);
	DGRAPH_ACCESS_LIST *psList = GetAccessList(psState, psMap, uKey);
	// Edges come before the append so that the access does not meet itself. Only a write of the
	// whole supersedes: after a write to offset 1, an earlier write to offset 2 still matters to
	// later readers.
	DGraph_AddAccessEdges(psBuild, psMap->bPseudo, psList, psAccess, ZEL_FALSE,
	                      (bWholeReg && bWrite) ? ZEL_TRUE : ZEL_FALSE);
	AppendAccess(psList, psAccess);
}

// An instruction that both reads and writes a buffer has its read superseded
// by its own write.
void DGraph_RecordPseudoAccess(DGRAPH_BUILD *psBuild, ZEL_UINT32 uInst, DGRAPH_ACCESS_MAP *psMap, ZEL_UINT32 uKey,
                               ZEL_BOOL bRead, ZEL_BOOL bWrite)
{
	if (bRead) {
		DGraph_RecordAccess(psBuild, uInst, -1, ZEL_TRUE, ZEL_FALSE, 0, psMap, uKey);
	}
	if (bWrite) {
		DGraph_RecordAccess(psBuild, uInst, -1, ZEL_TRUE, ZEL_TRUE, 0, psMap, uKey);
	}
}

// Numbered buffers: a dependency on any buffer of the type (number -1) meets
// every numbered one as well as the other "any" dependencies.
void RecordNumberedBufferAccess(DGRAPH_BUILD *psBuild, ZEL_UINT32 uInst, ZEL_UINT32 uBufferNum, ZEL_BOOL bWrite)
{
	ZOR_STATE *psState = psBuild->psDGraph->psState;
	DGRAPH_ACCESS_MAP *psMap = &psBuild->asMaps[DGRAPH_MAP_BUFFER_TYPE_5];
	DGRAPH_ACCESS *psAccess = NewAccess(psState, uInst, -1, ZEL_TRUE, bWrite, 0);
	// Made before the walk below, which therefore finds an existing tree and does not have a key
	// inserted under its iterator.
	DGRAPH_ACCESS_LIST *psList = GetAccessList(psState, psMap, uBufferNum);

	// A write to any buffer supersedes accesses under every number, not just those in its own
	// list, since all later accesses will meet it there.
	if (uBufferNum == LDST_BUFFER_ANY) {
		TREE_ITERATOR sIter;
		for (TreeMapFirst(psMap->psLists, &sIter); sIter.psCurrent != nullptr; TreeMapNext(&sIter)) {
			TREE_MAP_UINT_ELEMENT *psElem = static_cast<TREE_MAP_UINT_ELEMENT *>(TreeNodeElement(sIter.psCurrent));
			DGraph_AddAccessEdges(psBuild, ZEL_TRUE, static_cast<DGRAPH_ACCESS_LIST *>(psElem->pvValue), psAccess,
			                      ZEL_FALSE, bWrite);
		}
	} else {
		DGraph_AddAccessEdges(psBuild, ZEL_TRUE, psList, psAccess, ZEL_FALSE, bWrite);
		// Accesses to any buffer stay: they still meet the other numbers.
		DGRAPH_ACCESS_LIST *psAnyList = FindAccessList(psMap, LDST_BUFFER_ANY);
		// If 3 writes any buffer, 5 writes buffer 2 and 6 reads buffer 4, then 6 still needs its
		// edge from 3. Letting 5 remove the entry of 3 would lose it.
		if (psAnyList != nullptr) {
			DGraph_AddAccessEdges(psBuild, ZEL_TRUE, psAnyList, psAccess, ZEL_FALSE, ZEL_FALSE);
		}
	}
	AppendAccess(psList, psAccess);
}

// Translates one operand into accesses to the registers behind it. A fixed register gives one
// access; a register chosen at run time gives one for each register it could be. Elements of
// arrays without registers are told apart by offset instead.
void DGraph_AddArgAccess(DGRAPH_BUILD *psBuild, ZEL_UINT32 uInst, const INST *psInst, DGRAPH_ARG_KIND eKind,
                         ZEL_UINT32 uIdx, const ARG *psArg)
{
	ZOR_STATE *psState = psBuild->psDGraph->psState;
	ZEL_BOOL bWrite = eKind == DGRAPH_ARG_KIND_DEST ? ZEL_TRUE : ZEL_FALSE;
	ZEL_BOOL bWholeReg = psArg->uType == ZOR_REGTYPE_WHOLEARRAY ? ZEL_TRUE : ZEL_FALSE;
	if (eKind == DGRAPH_ARG_KIND_DEST && IsDestIndexed(psState, psInst, uIdx)) {
		bWholeReg = ZEL_TRUE;
	} else if (eKind == DGRAPH_ARG_KIND_SOURCE && IsSrcIndexed(psState, psInst, uIdx)) {
		bWholeReg = ZEL_TRUE;
	}
	// A predicate or an old destination value has no source or destination index to hand to the
	// filters.
	ZEL_INT32 uArgIdx = eKind == DGRAPH_ARG_KIND_OTHER_READ ? -1 : static_cast<ZEL_INT32>(uIdx);

	ZEL_UINT32 eArgType = psArg->uType;
	ZEL_UINT32 uArgNumber = psArg->uNumber;
	ZEL_UINT32 uArrayRegs = 0;
	if (eArgType == ZOR_REGTYPE_REGARRAY || eArgType == ZOR_REGTYPE_WHOLEARRAY) {
		ZOR_ASSERT(psArg->uNumber < psBuild->uNumVecArrayRegs);
		ZEL_UINT32 uRegNum = psArg->uNumber;
		const VEC_ARRAY_REG *psArray = psState->apsVecArrayReg[uRegNum];
		ZOR_ASSERT(psArray != NULL);
		// The array has no register numbers to use as keys, so it gets a map of its own with the
		// single key 0. Here the offset counts: accesses to elements 1 and 2 do not conflict.
		// Arrays in local memory stay on this path after assignment.
		if ((psState->uFlags & ZOR_FLAGS_REGISTERS_ASSIGNED) == 0 || psArray->uRegType == ZOR_REGTYPE_LOCAL_MEM) {
			ZOR_ASSERT(uRegNum < psBuild->uNumVecArrayRegs);
			ZOR_ASSERT(psBuild->asRegArrayUsers != NULL);
			DGraph_RecordAccess(psBuild, uInst, uArgIdx, bWholeReg, bWrite, psArg->uArrayOffset,
			                    &psBuild->asRegArrayUsers[uRegNum], 0);
			return;
		}
		// Assigned arrays are runs of registers of their type.
		uArrayRegs = psArray->uRegs;
		// With base register 10, element 3 is register 13, and it then conflicts with any plain
		// use of register 13.
		uArgNumber = psArray->uBaseReg;
		if (!bWholeReg) {
			ZOR_ASSERT(eArgType != ZOR_REGTYPE_WHOLEARRAY);
			uArgNumber += psArg->uArrayOffset;
		}
		eArgType = psArray->uRegType;
		if (bWholeReg) {
			DGRAPH_MAP eMap = MapForRegType(eArgType);
			if (eMap == DGRAPH_MAP_NONE) {
				return;
			}
			// One access per register, so that an operand naming just one of them still conflicts.
			// A base of 10 with 4 registers covers 10 to 13.
			for (ZEL_UINT32 uReg = 0; uReg < uArrayRegs; uReg++) {
				DGraph_RecordAccess(psBuild, uInst, uArgIdx, ZEL_TRUE, bWrite, 0, &psBuild->asMaps[eMap],
				                    uArgNumber + uReg);
			}
			return;
		}
	}

	DGRAPH_MAP eMap = MapForRegType(eArgType);
	if (eMap == DGRAPH_MAP_NONE) {
		return;
	}
	DGRAPH_ACCESS_MAP *psMap = &psBuild->asMaps[eMap];
	if (!bWholeReg) {
		DGraph_RecordAccess(psBuild, uInst, uArgIdx, ZEL_TRUE, bWrite, 0, psMap, uArgNumber);
		return;
	}
	// An indexed shared operand outside any array may reach each shared register, so all up to the
	// limit are recorded. The cap bounds this loop when the parameter block gives a larger number.
	if (eArgType == ZOR_REGTYPE_SHARED) {
		ZOR_ASSERT(psState->psSAOffsets != NULL);
		ZEL_UINT32 uLimit = psState->psSAOffsets->uInRegisterConstantLimit;
		if (uLimit > DGRAPH_MAXIMUM_SHARED_REGISTERS) {
			uLimit = DGRAPH_MAXIMUM_SHARED_REGISTERS;
		}
		for (ZEL_UINT32 uReg = 0; uReg < uLimit; uReg++) {
			DGraph_RecordAccess(psBuild, uInst, uArgIdx, ZEL_TRUE, bWrite, 0, psMap, uReg);
		}
		return;
	}
	// Outside arrays, run-time indexing is handled for shared registers only.
	ZOR_UNREACHABLE();
}

void RecordLocalMemoryAccess(DGRAPH_BUILD *psBuild, ZEL_UINT32 uInst, const INST_MEMDEP *psBuffer, ZEL_BOOL bRead,
                             ZEL_BOOL bWrite)
{
	ZOR_STATE *psState = psBuild->psDGraph->psState;
	DGRAPH_ACCESS_MAP *psMap = &psBuild->asMaps[DGRAPH_MAP_LOCAL_MEMORY];
	const TALVERN_COMPILE_PARAMS *psSAOffsets = psState->psSAOffsets;
	ZEL_UINT32 uRegionCount = 0;
	const TALVERN_LOCAL_MEMORY *asRegions = nullptr;
	if (psSAOffsets != nullptr && psSAOffsets->psLocalMemory != nullptr) {
		uRegionCount = psSAOffsets->uLocalMemoryCount;
		asRegions = psSAOffsets->psLocalMemory;
	}

	// An access to any region is recorded under each region's tag. It therefore meets accesses to
	// single regions without a separate list for the unknown case.
	if (psBuffer->uBufferNum == LDST_BUFFER_ANY) {
		if (uRegionCount == 0) {
			DGraph_RecordPseudoAccess(psBuild, uInst, psMap, 0, bRead, bWrite);
		}
		for (ZEL_UINT32 uRegion = 0; uRegion < uRegionCount; uRegion++) {
			DGraph_RecordPseudoAccess(psBuild, uInst, psMap, asRegions[uRegion].uTag, bRead, bWrite);
		}
		return;
	}
	if (uRegionCount == 0) {
		// With no regions declared all accesses share key 0, so another number here would land in
		// a list that unknown accesses do not visit.
		ZOR_ASSERT(psBuffer->uBufferNum == 0);
		DGraph_RecordPseudoAccess(psBuild, uInst, psMap, 0, bRead, bWrite);
		return;
	}
	ZEL_BOOL bArrayDefined = ZEL_FALSE;
	for (ZEL_UINT32 uRegion = 0; uRegion < uRegionCount && !bArrayDefined; uRegion++) {
		bArrayDefined = asRegions[uRegion].uTag == psBuffer->uBufferNum ? ZEL_TRUE : ZEL_FALSE;
	}
	// An undeclared tag would likewise be missed by accesses to any region, which go through the
	// declared tags only.
	ZOR_ASSERT(bArrayDefined);
	DGraph_RecordPseudoAccess(psBuild, uInst, psMap, psBuffer->uBufferNum, bRead, bWrite);
}

// Whether the instruction reads and writes the memory its dependencies name.
void GetMemoryAccessKind(ZOR_STATE *psState, const INST *psInst, ZEL_BOOL *pbRead, ZEL_BOOL *pbWrite)
{
	const INST_DESC *psDesc = &g_psInstDesc[psInst->eOpcode];
	*pbRead = ZEL_FALSE;
	*pbWrite = ZEL_FALSE;

	// Only the operands' registers tell what this opcode does. Both answers can stay false, and
	// then no memory access is recorded.
	if (psInst->eOpcode == IMOVHW) {
		if (GetArgumentCount(psInst) > MOVHW_LOCAL_MEMORY_SRC &&
		    GetArgPrecolouredRegister(psState, &psInst->asArg[MOVHW_LOCAL_MEMORY_SRC], nullptr) ==
		        ZOR_REGTYPE_LOCAL_MEM) {
			*pbRead = ZEL_TRUE;
		}
		if (psInst->uDestCount > 0 &&
		    GetArgPrecolouredRegister(psState, &psInst->asDest[0], nullptr) == ZOR_REGTYPE_LOCAL_MEM) {
			*pbWrite = ZEL_TRUE;
		}
		return;
	}
	// Fences, barriers and atomics count as read and write, which orders them against both loads
	// and stores of the memory they name.
	if (psInst->eOpcode == ILFENCE || psInst->eOpcode == IISP243 || psInst->eOpcode == IMEMBARRIER ||
	    psInst->eOpcode == ILMATOM || psInst->eOpcode == ILMATOM_BARRIER ||
	    (psDesc->uFlags2 & DESC_FLAGS2_MEMATOMIC) != 0 || GetMemC11Level(psState, psInst) > 1) {
		*pbRead = ZEL_TRUE;
		*pbWrite = ZEL_TRUE;
		return;
	}
	if ((psDesc->uFlags & (DESC_FLAGS_MEMSTORE | DESC_FLAGS_TEXELSTORE)) != 0 || psInst->eOpcode == IIDXSTORE ||
	    psInst->eOpcode == ILMWRITE) {
		*pbWrite = ZEL_TRUE;
		return;
	}
	// What is left must be a known kind of load. The assertion catches an opcode that carries
	// memory dependencies but has not been classified here.
	ZOR_ASSERT((g_psInstDesc[psInst->eOpcode].uFlags & DESC_FLAGS_MEMLOAD) != 0 ||
	           (g_psInstDesc[psInst->eOpcode].uFlags & DESC_FLAGS_TEXTURESAMPLE) != 0 || psInst->eOpcode == IIDF ||
	           psInst->eOpcode == IIDXLOAD || psInst->eOpcode == ILMREAD || psInst->eOpcode == IDOT_INTRIN);
	*pbRead = ZEL_TRUE;
}

void RecordMemoryAccesses(DGRAPH_BUILD *psBuild, ZEL_UINT32 uInst, const INST *psInst)
{
	ZOR_STATE *psState = psBuild->psDGraph->psState;
	const INST_MEMDEPS *psMemDeps = GetMemDeps(psState, psInst);
	if (psMemDeps == nullptr || psMemDeps->uCount == 0) {
		return;
	}
	ZEL_BOOL bRead;
	ZEL_BOOL bWrite;
	GetMemoryAccessKind(psState, psInst, &bRead, &bWrite);

	for (ZEL_UINT32 uDep = 0; uDep < psMemDeps->uCount; uDep++) {
		const INST_MEMDEP *psBuffer = &psMemDeps->asBuffers[uDep];
		switch (psBuffer->eBufferType) {
		// The read goes in before the write, so a write by the same instruction then supersedes
		// it.
		case BUFFER_TYPE_NUMBERED:
			if (bRead) {
				RecordNumberedBufferAccess(psBuild, uInst, psBuffer->uBufferNum, ZEL_FALSE);
			}
			if (bWrite) {
				RecordNumberedBufferAccess(psBuild, uInst, psBuffer->uBufferNum, ZEL_TRUE);
			}
			break;
		case LDST_BUFFER_TYPE_LOCALM:
			RecordLocalMemoryAccess(psBuild, uInst, psBuffer, bRead, bWrite);
			break;
		// Dependencies of these types leave no access behind and so add no edges.
		case BUFFER_TYPE_UNORDERED_1:
		case BUFFER_TYPE_UNORDERED_8:
		case BUFFER_TYPE_UNORDERED_10:
			break;
		default:
			// Every other type has one list for the whole type: the key is the type and the buffer
			// number is ignored.
			DGraph_RecordPseudoAccess(psBuild, uInst, &psBuild->asMaps[DGRAPH_MAP_MEMORY_KINDS],
			                          psBuffer->eBufferType, bRead, bWrite);
			break;
		}
	}
}

// After a predicate write: later predicate writes must wait for the reads of
// the previous one.
void OrderAfterPredicateReads(DGRAPH_BUILD *psBuild, ZEL_UINT32 uInst, ZEL_UINT32 uDestIdx, ZEL_UINT32 uLastPredicate)
{
	DGRAPH_ACCESS_MAP *psMap = &psBuild->asMaps[DGRAPH_MAP_PREDICATE];
	DGRAPH_ACCESS_LIST *psList = FindAccessList(psMap, uLastPredicate);
	if (psList == nullptr) {
		return;
	}
	// A temporary on the stack, used only to find conflicts and never appended, so the list of the
	// other predicate keeps its contents.
	DGRAPH_ACCESS sWrite = {};
	sWrite.uInst = uInst;
	sWrite.uArgIdx = static_cast<ZEL_INT32>(uDestIdx);
	sWrite.bWrite = ZEL_TRUE;
	sWrite.bWholeReg = ZEL_TRUE;
	// In predicate mode only earlier reads count. If 1 writes predicate 0, 2 reads it and 3 writes
	// predicate 1, this adds an edge from 2 to 3 but none from 1 to 3.
	DGraph_AddAccessEdges(psBuild, ZEL_FALSE, psList, &sWrite, ZEL_TRUE, ZEL_FALSE);
}

void AddEdgesFromRange(DGRAPH *psDGraph, ZEL_UINT32 uFirst, ZEL_UINT32 uInst)
{
	for (ZEL_UINT32 uEarlier = uFirst; uEarlier < uInst; uEarlier++) {
		DGraph_AddEdge(psDGraph, uEarlier, uInst);
	}
}

// Unlike the other steps this also looks ahead in the block, which works because every vertex
// exists before the first edge is added. Earlier instructions are placed before uInst and later
// ones after it. With uFlags 0 only instructions with side effects take part, otherwise all do.
void AddFeedbackEdges(DGRAPH_BUILD *psBuild, ZEL_UINT32 uInst, ZEL_UINT32 uFlags)
{
	DGRAPH *psDGraph = psBuild->psDGraph;
	ZOR_STATE *psState = psDGraph->psState;
	for (ZEL_UINT32 uOther = 0; uOther < psDGraph->uNumInsts; uOther++) {
		if (uOther == uInst) {
			continue;
		}
		if (uFlags == 0 && !DGraph_InstHasSideEffects(psState, VertexInst(psBuild, uOther))) {
			continue;
		}
		if (uOther < uInst) {
			DGraph_AddEdge(psDGraph, uOther, uInst);
		} else {
			DGraph_AddEdge(psDGraph, uInst, uOther);
		}
	}
}

ZEL_BOOL IsOrderingPoint(IOPCODE eOpcode)
{
	return (eOpcode == ILOCK || eOpcode == IRELEASE || eOpcode == IREADSPECIAL ||
	        (g_psInstDesc[eOpcode].uFlags2 & DESC_FLAGS2_EXECPRED) != 0)
	           ? ZEL_TRUE
	           : ZEL_FALSE;
}

// Adds the edges that end at uInst, given that all earlier instructions were handled before it.
// The two pointers carry state from call to call: the last instruction that everything after it
// must follow, and the number of the last predicate written. Both are ZOR_UNDEF until there is
// one.
void BuildInstEdges(DGRAPH_BUILD *psBuild, ZEL_UINT32 uInst, INST *psInst, ZEL_UINT32 uFlags, ZEL_UINT32 *puLastOrder,
                    ZEL_UINT32 *puLastPredicate)
{
	DGRAPH *psDGraph = psBuild->psDGraph;
	ZOR_STATE *psState = psDGraph->psState;
	ZOR_ASSERT(psInst->eOpcode < IOPCODE_MAX);
	IOPCODE eOpcode = psInst->eOpcode;
	const INST_DESC *psDesc = &g_psInstDesc[eOpcode];

	// Block ends wait for everything and order nothing themselves.
	if (eOpcode == IEND || eOpcode == IPHAS || (psDesc->uFlags & DESC_FLAGS_BRANCH) != 0) {
		AddEdgesFromRange(psDGraph, 0, uInst);
		return;
	}
	if (*puLastOrder != ZOR_UNDEF) {
		DGraph_AddEdge(psDGraph, *puLastOrder, uInst);
	}
	if (IsOrderingPoint(eOpcode)) {
		// The last ordering point already has its edge from above, so the range starts just behind
		// it. With the last one at 3 and this one at 7, edges come from 4, 5 and 6.
		AddEdgesFromRange(psDGraph, *puLastOrder == ZOR_UNDEF ? 0 : *puLastOrder + 1, uInst);
		*puLastOrder = uInst;
	} else if (eOpcode == ITRIGGER) {
		// A trigger waits for each earlier instruction flagged as a memory store, not just the
		// latest.
		for (ZEL_UINT32 uEarlier = 0; uEarlier < uInst; uEarlier++) {
			if (g_psInstDesc[VertexInst(psBuild, uEarlier)->eOpcode].uFlags & DESC_FLAGS_MEMSTORE) {
				DGraph_AddEdge(psDGraph, uEarlier, uInst);
			}
		}
		return;
	}

	// Reads are recorded before writes. The other way round, an instruction that reads and writes
	// one register could find only its own write there, and the earlier writer would not be put to
	// the read-after-write filter.
	for (ZEL_UINT32 uSrc = 0; uSrc < GetArgumentCount(psInst); uSrc++) {
		DGraph_AddArgAccess(psBuild, uInst, psInst, DGRAPH_ARG_KIND_SOURCE, uSrc, &psInst->asArg[uSrc]);
	}
	// Passed on without testing for a predicate, since an operand type that has no map is dropped.
	DGraph_AddArgAccess(psBuild, uInst, psInst, DGRAPH_ARG_KIND_OTHER_READ, 0, &psInst->sPredSrc);
	for (ZEL_UINT32 uDest = 0; uDest < psInst->uDestCount; uDest++) {
		// The old value of a destination is an input, so it needs edges from its writers just as a
		// source does.
		const ARG *psOldDest = psInst->apsOldDest[uDest];
		if (psOldDest != nullptr) {
			DGraph_AddArgAccess(psBuild, uInst, psInst, DGRAPH_ARG_KIND_OTHER_READ, uDest, psOldDest);
		}
	}
	if (psInst->uDestCount > 0) {
		ZOR_ASSERT_TEXT(psInst->asDest != nullptr, "psInst->asDest");
	}
	for (ZEL_UINT32 uDest = 0; uDest < psInst->uDestCount; uDest++) {
		const ARG *psDest = &psInst->asDest[uDest];
		DGraph_AddArgAccess(psBuild, uInst, psInst, DGRAPH_ARG_KIND_DEST, uDest, psDest);
		// The new predicate's own list was handled in the line above; this step adds the reads of
		// the previously written one, then remembers the new number.
		if (psDest->uType == ZOR_REGTYPE_PREDICATE) {
			if (*puLastPredicate != ZOR_UNDEF) {
				OrderAfterPredicateReads(psBuild, uInst, uDest, *puLastPredicate);
			}
			*puLastPredicate = psDest->uNumber;
		} else if (psDest->uType == ZOR_REGTYPE_EMC) {
			*puLastOrder = uInst;
		}
	}

	RecordMemoryAccesses(psBuild, uInst, psInst);

	if (eOpcode == IISPFEEDBACK || eOpcode == IISPCFB) {
		AddFeedbackEdges(psBuild, uInst, uFlags);
	}
}

void InitAccessMap(DGRAPH_ACCESS_MAP *psMap, ZEL_BOOL bPseudo)
{
	psMap->bPseudo = bPseudo;
	psMap->psLists = nullptr;
}

} // namespace

// Gives an empty graph for forward order. psGraph stays null until DGraph_BuildBlock, which uses
// that to detect a second build.
DGRAPH *DGraph_Create(ZOR_STATE *psState)
{
	DGRAPH *psDGraph = ZorAllocType<DGRAPH>(psState);
	psDGraph->psState = psState;
	psDGraph->uNumInsts = 0;
	psDGraph->psVertexInsts = nullptr;
	psDGraph->psGraph = nullptr;
	psDGraph->bReverse = ZEL_FALSE;
	psDGraph->uRemovedCount = 0;
	psDGraph->bCheckSmpDependency = ZEL_FALSE;
	psDGraph->puSmpDependency = nullptr;
	psDGraph->psVertexInsts = BitVectorTree_CreateElementArray(psState, 0);
	return psDGraph;
}

void DGraph_BuildBlock(DGRAPH *psDGraph, CODEBLOCK *psBlock, const DGRAPH_EDGE_FILTER *apfnFilters, ZEL_UINT32 uFlags)
{
	ZOR_STATE *psState = psDGraph->psState;
	ZOR_ASSERT(psBlock != NULL);
	// A second build would leak the first graph.
	ZOR_ASSERT(psDGraph->psGraph == NULL);

	// The graph is created for a known number of vertices, so the instructions are counted first.
	ZEL_UINT32 uCount = 0;
	for (INST *psInst = GetFirstInst(psBlock); psInst != nullptr; psInst = GetNextInst(psInst)) {
		uCount++;
	}
	psDGraph->psGraph = DAGraph_Create(psState, uCount);
	for (INST *psInst = GetFirstInst(psBlock); psInst != nullptr; psInst = GetNextInst(psInst)) {
		ZEL_UINT32 uVertex = DAGraph_AddVertex(psState, psDGraph->psGraph, psInst);
		// Vertex numbers follow block order, and the build depends on it: comparing two numbers
		// tells which instruction comes first. The uId set here is also how later calls find the
		// vertex, so it must not change while the graph is in use.
		psInst->uId = uVertex;
		BitVectorTree_SetElement(psState, psDGraph->psVertexInsts, uVertex,
		                         static_cast<ZEL_UINT64>(reinterpret_cast<uintptr_t>(psInst)));
	}
	psDGraph->uNumInsts = uCount;
	psDGraph->uRemovedCount = 0;

	DGRAPH_BUILD sBuild;
	DGRAPH_BUILD *psBuild = &sBuild;
	psBuild->psDGraph = psDGraph;
	psBuild->apfnFilters = apfnFilters;
	for (ZEL_UINT32 uMap = 0; uMap < DGRAPH_MAP_COUNT; uMap++) {
		InitAccessMap(&psBuild->asMaps[uMap], uMap >= DGRAPH_MAP_MEMORY_KINDS ? ZEL_TRUE : ZEL_FALSE);
	}
	psBuild->uNumVecArrayRegs = psState->uNumVecArrayRegs;
	psBuild->asRegArrayUsers = nullptr;
	if (psBuild->uNumVecArrayRegs > 0) {
		psBuild->asRegArrayUsers = ZorAllocArray<DGRAPH_ACCESS_MAP>(psState, psBuild->uNumVecArrayRegs);
		for (ZEL_UINT32 uArray = 0; uArray < psBuild->uNumVecArrayRegs; uArray++) {
			InitAccessMap(&psBuild->asRegArrayUsers[uArray], ZEL_FALSE);
		}
	}

	ZEL_UINT32 uLastOrder = ZOR_UNDEF;
	ZEL_UINT32 uLastPredicate = ZOR_UNDEF;
	ZEL_UINT32 uInst = 0;
	for (INST *psInst = GetFirstInst(psBlock); psInst != nullptr; psInst = GetNextInst(psInst), uInst++) {
		ZOR_ASSERT(psInst->uId == uInst);
		BuildInstEdges(psBuild, uInst, psInst, uFlags, &uLastOrder, &uLastPredicate);
	}

	// Lists still hold every access that was not superseded, so the maps must be emptied here; the
	// edges in the graph do not refer to them.
	for (ZEL_UINT32 uMap = 0; uMap < DGRAPH_MAP_COUNT; uMap++) {
		DGraph_FreeAccessMap(psState, &psBuild->asMaps[uMap]);
	}
	if (psBuild->asRegArrayUsers != nullptr) {
		for (ZEL_UINT32 uArray = 0; uArray < psBuild->uNumVecArrayRegs; uArray++) {
			DGraph_FreeAccessMap(psState, &psBuild->asRegArrayUsers[uArray]);
		}
		// The size has to match the allocation, hence the count saved in the build state.
		ZorFree(psState, &psBuild->asRegArrayUsers,
		        ZorArraySize(psState, psBuild->uNumVecArrayRegs, static_cast<ZEL_UINT32>(sizeof(DGRAPH_ACCESS_MAP))));
	}
}

// Callers always name the earlier instruction first, and bReverse alone decides how the edge is
// stored. DGraph_IsConnected swaps its arguments by the same flag, so changing it after edges
// exist would make answers wrong.
void DGraph_AddEdge(DGRAPH *psDGraph, ZEL_UINT32 uEarlier, ZEL_UINT32 uLater)
{
	if (psDGraph->bReverse) {
		DAGraph_AddEdge(psDGraph->psState, psDGraph->psGraph, uLater, uEarlier);
	} else {
		DAGraph_AddEdge(psDGraph->psState, psDGraph->psGraph, uEarlier, uLater);
	}
}

ZEL_BOOL DGraph_IsConnected(DGRAPH *psDGraph, ZEL_UINT32 uA, ZEL_UINT32 uB)
{
	if (psDGraph->bReverse) {
		return DAGraph_IsConnected(psDGraph->psState, psDGraph->psGraph, uB, uA);
	}
	return DAGraph_IsConnected(psDGraph->psState, psDGraph->psGraph, uA, uB);
}

// Empties the vertex's slot, leaving the other numbers as they are. The count of removals also
// moves the position from which DGraph_IsWithinDistance measures.
void DGraph_RemoveInst(ZOR_STATE *psState, DGRAPH *psDepState, INST *psInst)
{
	ZOR_ASSERT(psDepState != NULL);
	ZOR_ASSERT(psDepState->psGraph != NULL);
	ZEL_UINT32 uVertex = psInst->uId;
	DAGraph_RemoveVertex(psState, psDepState->psGraph, uVertex);
	psDepState->uRemovedCount++;
	BitVectorTree_SetElement(psState, psDepState->psVertexInsts, uVertex, 0);
}

// Keeps the choice of ready instructions near the current place in the block. Top down with 3
// removed, the position is 3, so instruction 8 is at distance 5. Bottom up with 10 instructions
// and 3 removed, it is 10 - 1 - 3 = 6, so instruction 2 is at distance 4. A distance equal to the
// limit passes.
ZEL_BOOL DGraph_IsWithinDistance(const DGRAPH_READY_ITERATOR *psIterator)
{
	const INST *psInst = static_cast<const INST *>(DAGraph_IterGetInst(&psIterator->sSetIter));
	if (psInst == nullptr) {
		return ZEL_FALSE;
	}
	if (!psIterator->bApplyLimit || psIterator->bIgnoreLimit) {
		return ZEL_TRUE;
	}
	const DGRAPH *psDGraph = psIterator->psDGraph;
	ZEL_UINT32 uPosition = psIterator->bTopDown ? psDGraph->uRemovedCount
	                                            : psDGraph->uNumInsts - 1U - psDGraph->uRemovedCount;
	// The numbers are unsigned, so the smaller is taken from the larger.
	ZEL_UINT32 uDistance = psInst->uId > uPosition ? psInst->uId - uPosition : uPosition - psInst->uId;
	return uDistance <= psDGraph->psState->uSchedulingLimit ? ZEL_TRUE : ZEL_FALSE;
}

ZEL_BOOL DGraph_InstHasSideEffects(ZOR_STATE *psState, const INST *psInst)
{
	ZOR_ASSERT(psInst->eOpcode < IOPCODE_MAX);
	const INST_DESC *psDesc = &g_psInstDesc[psInst->eOpcode];
	// This exception has to come before the flag test below, which could otherwise answer true for
	// the same opcode.
	if (psInst->eOpcode == IST && psDesc->eType == ZOR_INST_TYPE_LDST && psInst->u.psLdSt->uWord8 == 1) {
		return ZEL_FALSE;
	}
	if (psDesc->uFlags & DESC_FLAGS_SIDEEFFECTS) {
		return ZEL_TRUE;
	}
	if (psDesc->eType == ZOR_INST_TYPE_SMP && psInst->u.psSmp->uWord30 != 0) {
		return ZEL_TRUE;
	}
	if (psInst->eOpcode == IISP_READ_STENCIL || psInst->eOpcode == IISP_READ_DEPTH) {
		return ZEL_TRUE;
	}
	// Old destination values are checked as well as sources, because they too are reads of a
	// register. Both ends of the special register range are included.
	for (ZEL_UINT32 uDest = 0; uDest < psInst->uDestCount; uDest++) {
		const ARG *psOldDest = psInst->apsOldDest[uDest];
		if (psOldDest == nullptr) {
			continue;
		}
		ZEL_UINT32 uSpecialReg = GetArgSpecialRegNum(psState, psOldDest);
		if (uSpecialReg >= ORDERED_SPECIAL_REG_FIRST && uSpecialReg <= ORDERED_SPECIAL_REG_LAST) {
			return ZEL_TRUE;
		}
	}
	for (ZEL_UINT32 uArg = 0; uArg < GetArgumentCount(psInst); uArg++) {
		ZEL_UINT32 uSpecialReg = GetArgSpecialRegNum(psState, &psInst->asArg[uArg]);
		if (uSpecialReg >= ORDERED_SPECIAL_REG_FIRST && uSpecialReg <= ORDERED_SPECIAL_REG_LAST) {
			return ZEL_TRUE;
		}
	}
	return ZEL_FALSE;
}

// Accepts a null graph and also one that was created but never built.
void DGraph_Destroy(ZOR_STATE *psState, DGRAPH **ppsDGraph)
{
	DGRAPH *psDGraph = *ppsDGraph;
	if (psDGraph == nullptr) {
		return;
	}
	BitVectorTree_DestroyElementArray(psState, &psDGraph->psVertexInsts);
	if (psDGraph->psGraph != nullptr) {
		DAGraph_Destroy(psState, psDGraph->psGraph);
		psDGraph->psGraph = nullptr;
	}
	if (psDGraph->puSmpDependency != nullptr) {
		ZOR_ASSERT(psDGraph->bCheckSmpDependency);
		// The size comes from uNumInsts, which must therefore still be the count the array was
		// allocated with; DGraph_RemoveInst leaves it alone for that matter and counts removals
		// separately.
		ZorFree(psState, &psDGraph->puSmpDependency,
		        ZorArraySize(psState, psDGraph->uNumInsts, static_cast<ZEL_UINT32>(sizeof(ZEL_UINT32))));
		psDGraph->bCheckSmpDependency = ZEL_FALSE;
	}
	ZorFree(psState, ppsDGraph, static_cast<ZEL_UINT32>(sizeof(DGRAPH)));
}
