// Work-list data-flow solver over blocks, and the program-wide graph that
// joins call sites to their callees.
#include "cfg/dataflow.h"

#include <cstring>

#include "base/pool_alloc.h"
#include "data/stack.h"
#include "ir/inst_types.h"

namespace {

// Allocation, growth and release of the vertex array all take their byte size from here, so the
// sizes given to the pool agree.
ZEL_UINT32 VertexArraySize(ZOR_STATE *psState, ZEL_UINT32 uCount)
{
	return ZorArraySize(psState, uCount, static_cast<ZEL_UINT32>(sizeof(DFG_VERTEX)));
}

// The first instruction of a block when it steers execution-predicated flow.
const INST *EmittedCndInst(const CODEBLOCK *psBlock)
{
	const INST *psFirst = GetFirstInst(psBlock);
	if (psFirst == NULL || GetInstFlag(psFirst, INST_NOEMIT)) {
		return NULL;
	}
	// Other opcodes, an empty block or an unemitted first instruction give NULL, and
	// ExecPredSuccessor then follows the plain graph edges.
	switch (psFirst->eOpcode) {
	case ICNDST:
	case ICNDEF:
	case ICNDSM:
	case ICNDLT:
		return psFirst;
	default:
		return NULL;
	}
}

// An argument the instruction does not have counts as not immediate, so callers need not check the
// argument count. uValue matters only when bCheckValue is set.
ZEL_BOOL IsImmediateArg(const INST *psInst, ZEL_UINT32 uArg, ZEL_BOOL bCheckValue, ZEL_UINT32 uValue)
{
	if (uArg >= psInst->uArgumentCount || psInst->asArg[uArg].uType != ZOR_REGTYPE_IMMEDIATE) {
		return ZEL_FALSE;
	}
	return (!bCheckValue || psInst->asArg[uArg].uNumber == uValue) ? ZEL_TRUE : ZEL_FALSE;
}

// Whether every instruction of the block is dropped before encoding (a
// break marker keeps a block of its own before the block it marks).
ZEL_BOOL HoldsOnlyUnemitted(const CODEBLOCK *psBlock)
{
	for (const INST *psInst = GetFirstInst(psBlock); psInst != NULL; psInst = GetNextInst(psInst)) {
		if (!GetInstFlag(psInst, INST_NOEMIT)) {
			return ZEL_FALSE;
		}
	}
	// An empty block also ends here with TRUE, which is why SkipTarget asks separately for a first
	// instruction.
	return ZEL_TRUE;
}

// The block that a start's skip edge reaches past blocks holding only
// unemitted instructions, so that a break marker between the start and its
// else block does not hide the else region from the instances that skip.
CODEBLOCK *SkipTarget(CODEBLOCK *psSucc)
{
	// The owner's block count bounds the walk, so a ring of such blocks cannot hold it forever. A
	// block without an owner allows a single step.
	const ZEL_UINT32 uBound = psSucc->psOwner != NULL ? psSucc->psOwner->uNumBlocks : 1;
	for (ZEL_UINT32 uStep = 0; uStep < uBound && psSucc->uNumSuccs == 1 && psSucc->eType == CBTYPE_UNCOND &&
	                           GetFirstInst(psSucc) != NULL && HoldsOnlyUnemitted(psSucc);
	     uStep++) {
		psSucc = psSucc->asSuccs[0].psDest;
	}
	return psSucc;
}

// Where successor edge uSucc of the block leads once control flow runs on the
// execution mask; NULL when the edge is never taken that way.
CODEBLOCK *ExecPredSuccessor(const CODEBLOCK *psBlock, ZEL_UINT32 uSucc)
{
	CODEBLOCK *psSucc = psBlock->asSuccs[uSucc].psDest;
	// The third edge of this block type carries no flow on the execution mask.
	if (psBlock->eType == CBTYPE_EXECPRED_COND && uSucc == 2) {
		return NULL;
	}
	const INST *psCnd = EmittedCndInst(psBlock);
	if (psCnd == NULL) {
		return psSucc;
	}
	switch (psCnd->eOpcode) {
	case ICNDST:
		// Suppose a start leads to T and E, and E begins with ICNDEF and leads to B and N. The
		// start then gets edges to T and B, and E keeps only its edge to N. Data of instances that
		// skip T thus reaches B without passing through T's results.
		if (psBlock->uNumSuccs == 2 && uSucc == 1) {
			CODEBLOCK *psElse = SkipTarget(psSucc);
			const INST *psSuccCnd = EmittedCndInst(psElse);
			if (psSuccCnd != NULL && psSuccCnd->eOpcode == ICNDEF && psElse->uNumSuccs > 0) {
				return psElse->asSuccs[0].psDest;
			}
		}
		return psSucc;
	case ICNDEF:
		// The counterpart of the case above: B is fed directly from the start, so the first edge
		// of the ICNDEF block is dropped.
		return uSucc == 0 ? NULL : psSucc;
	case ICNDSM:
		// The first edge disappears only if argument 1 is an immediate, whatever its value.
		return (uSucc == 0 && IsImmediateArg(psCnd, 1, ZEL_FALSE, 0)) ? NULL : psSucc;
	// The second edge disappears only for the exact pair of immediates 0 in argument 1 and 1 in
	// argument 2; with any other arguments both edges stay.
	case ICNDLT:
		return (uSucc == 1 && IsImmediateArg(psCnd, 1, ZEL_TRUE, 0) && IsImmediateArg(psCnd, 2, ZEL_TRUE, 1))
		           ? NULL
		           : psSucc;
	default:
		return psSucc;
	}
}

// A vertex that is alone in the list has two NULL links, just like one outside it, so the head is
// compared as well. This relies on PopWorkHead clearing the links of what it removes.
ZEL_BOOL IsQueued(const DFG *psDFG, const DFG_VERTEX *psVertex)
{
	return (psVertex->sWorkLink.psPrev != NULL || psVertex->sWorkLink.psNext != NULL || psDFG->psWorkHead == psVertex)
	           ? ZEL_TRUE
	           : ZEL_FALSE;
}

// Does not check for a vertex already in the list. Seeding can rely on that because the search
// finishes each vertex once.
void PushWorkHead(DFG *psDFG, DFG_VERTEX *psVertex)
{
	psVertex->sWorkLink.psPrev = NULL;
	psVertex->sWorkLink.psNext = psDFG->psWorkHead;
	if (psDFG->psWorkHead != NULL) {
		psDFG->psWorkHead->sWorkLink.psPrev = psVertex;
	} else {
		psDFG->psWorkTail = psVertex;
	}
	psDFG->psWorkHead = psVertex;
}

// Callers test IsQueued first; appending a queued vertex again would overwrite its links and break
// the list.
void AppendWorkTail(DFG *psDFG, DFG_VERTEX *psVertex)
{
	psVertex->sWorkLink.psNext = NULL;
	psVertex->sWorkLink.psPrev = psDFG->psWorkTail;
	if (psDFG->psWorkTail != NULL) {
		psDFG->psWorkTail->sWorkLink.psNext = psVertex;
	} else {
		psDFG->psWorkHead = psVertex;
	}
	psDFG->psWorkTail = psVertex;
}

DFG_VERTEX *PopWorkHead(DFG *psDFG)
{
	DFG_VERTEX *psVertex = psDFG->psWorkHead;
	if (psVertex == NULL) {
		return NULL;
	}
	psDFG->psWorkHead = psVertex->sWorkLink.psNext;
	if (psDFG->psWorkHead != NULL) {
		psDFG->psWorkHead->sWorkLink.psPrev = NULL;
	} else {
		psDFG->psWorkTail = NULL;
	}
	psVertex->sWorkLink.psPrev = NULL;
	psVertex->sWorkLink.psNext = NULL;
	return psVertex;
}

// Flow starts at the entry when solving forward and at the exit when solving backward. Blocks
// without an owning graph are never an end.
ZEL_BOOL IsGraphEnd(const CODEBLOCK *psBlock, ZEL_BOOL bForward)
{
	const CFG *psCfg = psBlock->psOwner;
	if (psCfg == NULL) {
		return ZEL_FALSE;
	}
	return (bForward ? psCfg->psEntry == psBlock : psCfg->psExit == psBlock) ? ZEL_TRUE : ZEL_FALSE;
}

ZEL_UINT32 VertexNum(const DFG *psDFG, const DFG_VERTEX *psVertex)
{
	return static_cast<ZEL_UINT32>(psVertex - psDFG->asVertices);
}

// Seeds the work list in reverse post-order of depth-first searches along
// the outputs, from the roots (vertices without inputs), highest number first.
void SeedWorkList(ZOR_STATE *psState, DFG *psDFG, ZEL_BOOL bForward)
{
	AGRAPH *psGraph = psDFG->psGraph;
	for (ZEL_UINT32 uVertex = 0; uVertex < psDFG->uNumVertices; uVertex++) {
		DFG_VERTEX *psVertex = &psDFG->asVertices[uVertex];
		// uDfsEdge serves two purposes: the special value means not yet visited, any other value
		// is the index of the next output edge to follow.
		psVertex->uDfsEdge = DFG_VERTEX_UNREACHED;
		psVertex->sWorkLink.psPrev = NULL;
		psVertex->sWorkLink.psNext = NULL;
	}
	psDFG->psWorkHead = NULL;
	psDFG->psWorkTail = NULL;

	ZOR_STACK *psStack = ZorStackCreate(psState, static_cast<ZEL_UINT32>(sizeof(ZEL_UINT32)));
	// A graph's entry (forward) or exit (backward) can have inputs of its
	// own, a loop back into it; those left unreached become roots after the others.
	for (ZEL_UINT32 uRound = 0; uRound < 2; uRound++) {
		// Counting down through the post-decrement ends cleanly after vertex 0 although the index
		// is unsigned.
		for (ZEL_UINT32 uRoot = psDFG->uNumVertices; uRoot-- > 0;) {
			if (psDFG->asVertices[uRoot].uDfsEdge != DFG_VERTEX_UNREACHED) {
				continue;
			}
			// The direction flag is inverted to count inputs: predecessors when solving forward,
			// successors when solving backward.
			if (uRound == 0 && AGraph_GetNumAdjacent(psState, psGraph, uRoot, bForward ? ZEL_FALSE : ZEL_TRUE) != 0) {
				continue;
			}
			if (uRound == 1 && !IsGraphEnd(psDFG->asVertices[uRoot].psBlock, bForward)) {
				continue;
			}
			psDFG->asVertices[uRoot].uDfsEdge = 0;
			ZorStackPush(psState, psStack, &uRoot);
			while (!ZorStackEmpty(psStack)) {
				ZEL_UINT32 uTop = *static_cast<ZEL_UINT32 *>(ZorStackTop(psStack));
				DFG_VERTEX *psTop = &psDFG->asVertices[uTop];
				if (psTop->uDfsEdge < AGraph_GetNumAdjacent(psState, psGraph, uTop, bForward)) {
					const AGRAPH_VERTEX *psGraphVertex = &psGraph->asVertices[uTop];
					const AGRAPH_EDGE_LIST *psOut = bForward ? &psGraphVertex->sSuccessors : &psGraphVertex->sPredecessors;
					// The edge index moves on before the search descends, so when this vertex is
					// on top again it continues with its next output.
					ZEL_UINT32 uNext = psOut->auAdjacent[psTop->uDfsEdge++];
					ZOR_ASSERT(uNext < psDFG->uNumVertices);
					if (psDFG->asVertices[uNext].uDfsEdge == DFG_VERTEX_UNREACHED) {
						psDFG->asVertices[uNext].uDfsEdge = 0;
						ZorStackPush(psState, psStack, &uNext);
					}
					continue;
				}
				ZorStackPop(psState, psStack);
				// A vertex goes to the head once all its outputs are done. For a chain 0, 1, 2 the
				// search finishes 2, then 1, then 0, and the list reads 0, 1, 2, so inputs tend to
				// be ready before they are needed.
				PushWorkHead(psDFG, psTop);
			}
		}
	}
	ZorStackDelete(psState, psStack);
}

// Upper bound on the steps of one solve, in 64 bits because the product can exceed 32. With 3
// vertices, 2 edges and a height of 64 it is (3 + 2 + 1) * 65 = 390. A height of 0 selects the
// default.
ZEL_UINT64 VisitLimit(const DFG *psDFG)
{
	ZEL_UINT64 uEdges = 0;
	for (ZEL_UINT32 uVertex = 0; uVertex < psDFG->uNumVertices; uVertex++) {
		uEdges += psDFG->psGraph->asVertices[uVertex].sSuccessors.uNumAdjacent;
	}
	ZEL_UINT64 uHeight = psDFG->uLatticeHeight != 0 ? psDFG->uLatticeHeight : DFG_DEFAULT_LATTICE_HEIGHT;
	// Each change of a block's data queues at most its outputs once.
	return (static_cast<ZEL_UINT64>(psDFG->uNumVertices) + uEdges + 1U) * (uHeight + 1U);
}

void SolvePass(ZOR_STATE *psState, DFG *psDFG, ZEL_BOOL bForward, DFG_GET_DATA_FN pfGetData, void *pvGetDataArg,
               DFG_PROCESS_FN pfProcess, void *pvUserData)
{
	DFG_StartSolve(psState, psDFG, bForward);
	while (DFG_SolveStep(psState, psDFG, bForward, pfGetData, pvGetDataArg, pfProcess, pvUserData)) {
	}
}

// Lives on the stack of DFG_SolveCfg for the length of one solve. The element array belongs to the
// caller and is indexed by the block's position in its graph.
typedef struct DFG_CFG_BLOCK_DATA_TAG {
	void *pvBlockData;
	ZEL_UINT32 uElemSize;
} DFG_CFG_BLOCK_DATA;

void *DFG_GetCfgBlockData(ZOR_STATE *psState, DFG_VERTEX *psVertex, void *pvArg)
{
	(void)psState;
	const DFG_CFG_BLOCK_DATA *psData = static_cast<const DFG_CFG_BLOCK_DATA *>(pvArg);
	// Both factors are widened before multiplying, so a large array does not wrap at 32 bits. No
	// vertex base is added, so this fits a solve over a single graph.
	return static_cast<ZEL_UINT8 *>(psData->pvBlockData) +
	       static_cast<size_t>(psVertex->psBlock->uIdx) * static_cast<size_t>(psData->uElemSize);
}

} // namespace

DFG *DFG_Create(ZOR_STATE *psState)
{
	DFG *psDFG = ZorAllocType<DFG>(psState);
	// Zeroing gives an empty work list, no input slots and a lattice height of 0, which VisitLimit
	// reads as the default.
	std::memset(psDFG, 0, sizeof(*psDFG));
	psDFG->psGraph = AGraph_Create(psState);
	return psDFG;
}

// Accepts NULL. The arrays are released with the counts stored in the structure, so those must
// match what was last allocated.
void DFG_Destroy(ZOR_STATE *psState, DFG *psDFG)
{
	if (psDFG == NULL) {
		return;
	}
	ZorFree(psState, &psDFG->asVertices, VertexArraySize(psState, psDFG->uNumVertices));
	ZorFreeArray(psState, &psDFG->apvInputs, psDFG->uInputSlots);
	AGraph_Destroy(psState, psDFG->psGraph);
	ZorFree(psState, &psDFG, static_cast<ZEL_UINT32>(sizeof(DFG)));
}

void DFG_AddVertices(ZOR_STATE *psState, ZEL_UINT32 uNumBlocks, CODEBLOCK *const *apsBlocks, DFG *psDFG,
                     ZEL_BOOL bExecPredFlow, DFG_FUNC_DATA *psFuncData)
{
	ZEL_UINT32 uOldNumVertices = psDFG->uNumVertices;
	ZEL_UINT32 uGraphOldNumVertices = AGraph_AddVertices(psState, psDFG->psGraph, uNumBlocks);
	// The graph and the vertex array are parallel: number n means the same block in both. The
	// assert catches vertices added to the graph by any other route.
	ZOR_ASSERT(uGraphOldNumVertices == uOldNumVertices);
	ZEL_UINT32 uNewNumVertices = uOldNumVertices + uNumBlocks;
	if (uNumBlocks > 0) {
		// Growing the array can move it, so a DFG_VERTEX pointer obtained before this call must
		// not be used after it.
		psDFG->asVertices = static_cast<DFG_VERTEX *>(ZorRealloc(psState, psDFG->asVertices,
		                                                         VertexArraySize(psState, uOldNumVertices),
		                                                         VertexArraySize(psState, uNewNumVertices)));
	}
	psDFG->uNumVertices = uNewNumVertices;

	for (ZEL_UINT32 uBlock = 0; uBlock < uNumBlocks; uBlock++) {
		CODEBLOCK *psBlock = apsBlocks[uBlock];
		ZEL_UINT32 uVertex = uOldNumVertices + uBlock;
		DFG_VERTEX *psVertex = &psDFG->asVertices[uVertex];
		psVertex->psBlock = psBlock;
		psVertex->sWorkLink.psPrev = NULL;
		psVertex->sWorkLink.psNext = NULL;
		psVertex->uDfsEdge = DFG_VERTEX_UNREACHED;
		AGraph_SetVertex(psState, psDFG->psGraph, uVertex, psBlock, psBlock->uNumSuccs);
		for (ZEL_UINT32 uSucc = 0; uSucc < psBlock->uNumSuccs; uSucc++) {
			CODEBLOCK *psSucc = bExecPredFlow ? ExecPredSuccessor(psBlock, uSucc) : psBlock->asSuccs[uSucc].psDest;
			if (psSucc == NULL) {
				continue;
			}
			ZOR_ASSERT(psSucc->uIdx < uNumBlocks);
			// uIdx counts within one function, so the base turns it into a vertex number: with 5
			// vertices already present, successor 2 becomes vertex 7. This needs apsBlocks in uIdx
			// order.
			AGraph_AddEdge(psState, psDFG->psGraph, uVertex, uOldNumVertices + psSucc->uIdx, ZEL_TRUE);
		}
	}
	if (uNumBlocks > 0) {
		// Runs after all successor edges of the new range exist. The range is complete in itself,
		// because the assert above keeps each edge inside the blocks just added.
		AGraph_ComputePredecessors(psState, psDFG->psGraph, uOldNumVertices, uNewNumVertices);
	}
	// The largest input counts in either direction are tracked here so that DFG_StartSolve can
	// size one input array that fits every vertex.
	for (ZEL_UINT32 uVertex = uOldNumVertices; uVertex < uNewNumVertices; uVertex++) {
		const AGRAPH_VERTEX *psGraphVertex = &psDFG->psGraph->asVertices[uVertex];
		if (psGraphVertex->sPredecessors.uNumAdjacent > psDFG->uMaxNumPreds) {
			psDFG->uMaxNumPreds = psGraphVertex->sPredecessors.uNumAdjacent;
		}
		if (psGraphVertex->sSuccessors.uNumAdjacent > psDFG->uMaxNumSuccs) {
			psDFG->uMaxNumSuccs = psGraphVertex->sSuccessors.uNumAdjacent;
		}
	}
	if (psFuncData != NULL) {
		psFuncData->uVertexBase = uOldNumVertices;
	}
}

// The result points into the vertex array and is good only until more vertices are added.
DFG_VERTEX *DFG_GetAdjacent(ZOR_STATE *psState, const DFG *psDFG, ZEL_UINT32 uVertex, ZEL_BOOL bSuccessors,
                            ZEL_UINT32 uIdx)
{
	ZEL_UINT32 uAdjVertex = bSuccessors ? AGraph_GetSuccessor(psState, psDFG->psGraph, uVertex, uIdx)
	                                    : AGraph_GetPredecessor(psState, psDFG->psGraph, uVertex, uIdx);
	ZOR_ASSERT(uAdjVertex < psDFG->uNumVertices);
	return &psDFG->asVertices[uAdjVertex];
}

void DFG_Solve(ZOR_STATE *psState, DFG *psDFG, ZEL_BOOL bForward, DFG_GET_DATA_FN pfGetData, void *pvGetDataArg,
               DFG_PROCESS_FN pfProcess, DFG_PROCESS_FN pfProcess2, void *pvUserData)
{
	SolvePass(psState, psDFG, bForward, pfGetData, pvGetDataArg, pfProcess, pvUserData);
	// The second function gets a newly seeded list and a new visit budget, but starts from the
	// block data the first one left behind.
	if (pfProcess2 != NULL) {
		SolvePass(psState, psDFG, bForward, pfGetData, pvGetDataArg, pfProcess2, pvUserData);
	}
}

void DFG_SolveCfg(ZOR_STATE *psState, CFG *psCfg, ZEL_BOOL bForward, ZEL_BOOL bExecPredFlow, ZEL_UINT32 uElemSize,
                  void *pvBlockData, DFG_PROCESS_FN pfProcess, DFG_PROCESS_FN pfProcess2, void *pvUserData)
{
	DFG *psDFG = DFG_Create(psState);
	DFG_AddVertices(psState, psCfg->uNumBlocks, psCfg->apsAllBlocks, psDFG, bExecPredFlow, NULL);
	// An element of uElemSize bytes holds at most that many bits to change.
	ZEL_UINT64 uBits = static_cast<ZEL_UINT64>(uElemSize) * 8U;
	// For a 32-byte element this gives 256 bits. The product is formed in 64 bits and capped:
	// 0x20000000 bytes would be 2^32 bits, one more than the field can hold.
	psDFG->uLatticeHeight = uBits > DFG_DEFAULT_LATTICE_HEIGHT ? static_cast<ZEL_UINT32>(uBits < 0xFFFFFFFFU ? uBits : 0xFFFFFFFFU)
	                                                             : DFG_DEFAULT_LATTICE_HEIGHT;
	DFG_CFG_BLOCK_DATA sData = {pvBlockData, uElemSize};
	DFG_Solve(psState, psDFG, bForward, DFG_GetCfgBlockData, &sData, pfProcess, pfProcess2, pvUserData);
	DFG_Destroy(psState, psDFG);
}

// Lets a caller have a block processed again during a solve. It takes uIdx as the vertex number,
// which holds for a graph built from one function; the second assert catches other cases. Use it
// after DFG_StartSolve, whose seeding discards whatever was queued.
void DFG_QueueBlock(ZOR_STATE *psState, DFG *psDFG, CODEBLOCK *psBlock)
{
	ZOR_ASSERT(psBlock->uIdx < psDFG->uNumVertices);
	DFG_VERTEX *psVertex = &psDFG->asVertices[psBlock->uIdx];
	ZOR_ASSERT(psVertex->psBlock == psBlock);
	if (!IsQueued(psDFG, psVertex)) {
		AppendWorkTail(psDFG, psVertex);
	}
}

// Must run before the first DFG_SolveStep of each pass and in the same direction: it sizes the
// inputs, fills the work list and resets the visit budget.
void DFG_StartSolve(ZOR_STATE *psState, DFG *psDFG, ZEL_BOOL bForward)
{
	ZEL_UINT32 uNumInputSlots = bForward ? psDFG->uMaxNumPreds : psDFG->uMaxNumSuccs;
	// The array only grows. Its old contents need no copying, since each step writes the inputs it
	// uses.
	if (uNumInputSlots > psDFG->uInputSlots) {
		ZorFreeArray(psState, &psDFG->apvInputs, psDFG->uInputSlots);
		psDFG->apvInputs = ZorAllocArray<void *>(psState, uNumInputSlots);
		psDFG->uInputSlots = uNumInputSlots;
	}
	SeedWorkList(psState, psDFG, bForward);
	psDFG->uVisits = 0;
	psDFG->uMaxVisits = VisitLimit(psDFG);
}

ZEL_BOOL DFG_SolveStep(ZOR_STATE *psState, DFG *psDFG, ZEL_BOOL bForward, DFG_GET_DATA_FN pfGetData,
                       void *pvGetDataArg, DFG_PROCESS_FN pfProcess, void *pvUserData)
{
	// The vertex leaves the list before it is processed, so a block that is its own successor can
	// queue itself again when its data changes.
	DFG_VERTEX *psProcess = PopWorkHead(psDFG);
	if (psProcess == NULL) {
		return ZEL_FALSE;
	}
	// A transfer function that never settles must not hang the compile.
	psDFG->uVisits++;
	ZOR_ASSERT(psDFG->uVisits <= psDFG->uMaxVisits);
	AGRAPH *psGraph = psDFG->psGraph;
	ZEL_UINT32 uVertex = VertexNum(psDFG, psProcess);
	const AGRAPH_VERTEX *psGraphVertex = &psGraph->asVertices[uVertex];
	const AGRAPH_EDGE_LIST *psIn = bForward ? &psGraphVertex->sPredecessors : &psGraphVertex->sSuccessors;
	const AGRAPH_EDGE_LIST *psOut = bForward ? &psGraphVertex->sSuccessors : &psGraphVertex->sPredecessors;
	ZEL_UINT32 uNumInputs = psIn->uNumAdjacent;
	ZOR_ASSERT(uNumInputs <= psDFG->uInputSlots);
	for (ZEL_UINT32 uInput = 0; uInput < uNumInputs; uInput++) {
		// All steps share one input array, so the pointers a process function receives are valid
		// only during that call. A root gets a count of 0.
		psDFG->apvInputs[uInput] = pfGetData(psState, &psDFG->asVertices[psIn->auAdjacent[uInput]], pvGetDataArg);
	}
	void *pvData = pfGetData(psState, psProcess, pvGetDataArg);
	// The process function updates pvData in place and returns TRUE when it changed. Outputs are
	// queued only then, and this is what lets the solve come to an end.
	if (pfProcess(psState, psDFG, psProcess->psBlock, pvData, uNumInputs, psDFG->apvInputs, pvUserData)) {
		// The graph may not change under a running solve, so psOut stays valid.
		for (ZEL_UINT32 uOutput = psOut->uNumAdjacent; uOutput-- > 0;) {
			DFG_VERTEX *psOutVertex = &psDFG->asVertices[psOut->auAdjacent[uOutput]];
			if (!IsQueued(psDFG, psOutVertex)) {
				AppendWorkTail(psDFG, psOutVertex);
			}
		}
	}
	return ZEL_TRUE;
}

// Builds one graph for the whole program in two passes: first the blocks of every function, then
// the edges between calls and callees. Call edges need the callee's vertex base, which is known
// only after the first pass.
DFG_PROGRAM_DATA *DFG_CreateProgramData(ZOR_STATE *psState, ZEL_UINT32 uElemSize, ZEL_BOOL bExecPredFlow)
{
	DFG_PROGRAM_DATA *psProgData = ZorAllocType<DFG_PROGRAM_DATA>(psState);
	psProgData->uElemSize = uElemSize;
	// The label count is stored because releasing the array later needs the size from this moment,
	// even if more labels have been handed out since.
	psProgData->uNumFuncData = psState->uMaxLabel;
	psProgData->asFuncData = NULL;
	psProgData->psDFG = NULL;
	if (psState->uMaxLabel > 0) {
		psProgData->asFuncData = ZorAllocArray<DFG_FUNC_DATA>(psState, psState->uMaxLabel);
		// Labels are the index here, and one without a function keeps a zeroed entry with no
		// blocks and no data.
		std::memset(psProgData->asFuncData, 0, sizeof(DFG_FUNC_DATA) * psState->uMaxLabel);
	}
	DFG *psDFG = DFG_Create(psState);
	psProgData->psDFG = psDFG;

	for (ZOR_LIST_ENTRY *psEntry = psState->sFuncList.psHead; psEntry != NULL; psEntry = psEntry->psNext) {
		FUNC *psFunc = FUNC_FROM_LIST_ENTRY(psEntry);
		ZOR_ASSERT(psFunc->uLabel < psState->uMaxLabel);
		DFG_FUNC_DATA *psFuncData = &psProgData->asFuncData[psFunc->uLabel];
		ZEL_UINT32 uNumBlocks = psFunc->sCfg.uNumBlocks;
		ZEL_UINT32 uBytes = ZorArraySize(psState, uNumBlocks, uElemSize);
		psFuncData->uNumBlocks = uNumBlocks;
		if (uBytes > 0) {
			psFuncData->pvBlockData = ZorAlloc(psState, uBytes);
			// Every block starts with all-zero data, which is the initial value the process
			// functions see.
			std::memset(psFuncData->pvBlockData, 0, uBytes);
		}
		DFG_AddVertices(psState, uNumBlocks, psFunc->sCfg.apsAllBlocks, psDFG, bExecPredFlow, psFuncData);
	}

	// Data flows into a callee from every call site and out of it to every return point.
	for (ZOR_LIST_ENTRY *psEntry = psState->sFuncList.psHead; psEntry != NULL; psEntry = psEntry->psNext) {
		FUNC *psFunc = FUNC_FROM_LIST_ENTRY(psEntry);
		const DFG_FUNC_DATA *psCalleeData = &psProgData->asFuncData[psFunc->uLabel];
		for (INST *psCallInst = psFunc->psCallSiteHead; psCallInst != NULL;
		     psCallInst = psCallInst->u.psCall->psNextCallSite) {
			// The next asserts state what a call site must look like: the call is the last
			// instruction of an unconditional block, whose only successor is the point of return.
			ZOR_ASSERT(psCallInst->u.psCall->psTarget == psFunc);
			ZOR_ASSERT_TEXT(GetNextInst(psCallInst) == NULL, "IsLastInst(psCallInst)");
			CODEBLOCK *psCallBlock = psCallInst->psBlock;
			ZOR_ASSERT(psCallBlock != NULL && psCallBlock->psOwner != NULL);
			ZOR_ASSERT(psCallBlock->eType == CBTYPE_UNCOND);
			ZOR_ASSERT(psCallBlock->uNumSuccs == 1);
			FUNC *psCaller = psCallBlock->psOwner->psFunc;
			ZOR_ASSERT(psCaller->uLabel < psState->uMaxLabel);
			ZEL_UINT32 uCallBlock_Vertex = psProgData->asFuncData[psCaller->uLabel].uVertexBase + psCallBlock->uIdx;
			ZOR_ASSERT(AGraph_GetNumSuccessors(psState, psDFG->psGraph, uCallBlock_Vertex) == 1U);
			ZOR_ASSERT(DFG_GetAdjacent(psState, psDFG, uCallBlock_Vertex, ZEL_TRUE, 0)->psBlock ==
			           psCallBlock->asSuccs[0].psDest);
			// The return point must be read before the edge to it is removed, as that edge is the
			// only record of it in the graph.
			ZEL_UINT32 uReturnVertex = AGraph_GetSuccessor(psState, psDFG->psGraph, uCallBlock_Vertex, 0);
			// Say block 2 calls a function whose entry is vertex 10 and exit 14, and returns to 3.
			// The edge 2 to 3 is replaced by 2 to 10 and 14 to 3, so data can pass the call only
			// through the callee.
			AGraph_RemoveEdge(psState, psDFG->psGraph, uCallBlock_Vertex, 0);
			ZOR_ASSERT(psFunc->sCfg.psEntry != NULL && psFunc->sCfg.psExit != NULL);
			ZEL_UINT32 uEntryVertex = psCalleeData->uVertexBase + psFunc->sCfg.psEntry->uIdx;
			ZEL_UINT32 uExitVertex = psCalleeData->uVertexBase + psFunc->sCfg.psExit->uIdx;
			AGraph_AddEdge(psState, psDFG->psGraph, uCallBlock_Vertex, uEntryVertex, ZEL_FALSE);
			AGraph_AddEdge(psState, psDFG->psGraph, uExitVertex, uReturnVertex, ZEL_FALSE);
			const ZEL_UINT32 auTouched[] = {uCallBlock_Vertex, uEntryVertex, uExitVertex, uReturnVertex};
			// Call edges come after DFG_AddVertices took its maxima, so these are raised again. An
			// entry gains an input per call site and an exit an output per return point; without
			// this the input array could be too short.
			for (ZEL_UINT32 uVertex : auTouched) {
				const AGRAPH_VERTEX *psGraphVertex = &psDFG->psGraph->asVertices[uVertex];
				if (psGraphVertex->sPredecessors.uNumAdjacent > psDFG->uMaxNumPreds) {
					psDFG->uMaxNumPreds = psGraphVertex->sPredecessors.uNumAdjacent;
				}
				if (psGraphVertex->sSuccessors.uNumAdjacent > psDFG->uMaxNumSuccs) {
					psDFG->uMaxNumSuccs = psGraphVertex->sSuccessors.uNumAdjacent;
				}
			}
		}
	}
	return psProgData;
}

void *DFG_GetBlockData(ZOR_STATE *psState, const DFG_PROGRAM_DATA *psProgData, const CODEBLOCK *psBlock)
{
	ZOR_ASSERT(psBlock->psOwner != NULL);
	const FUNC *psFunc = psBlock->psOwner->psFunc;
	ZOR_ASSERT(psFunc->uLabel < psState->uMaxLabel);
	// Catches a function created after the program data, which has no entry here. The block check
	// below does the same for blocks added since then, so indices must stay as they were at
	// creation.
	ZOR_ASSERT(psFunc->uLabel < psProgData->uNumFuncData);
	const DFG_FUNC_DATA *psFuncData = &psProgData->asFuncData[psFunc->uLabel];
	ZOR_ASSERT(psBlock->uIdx < psFuncData->uNumBlocks);
	return static_cast<ZEL_UINT8 *>(psFuncData->pvBlockData) +
	       static_cast<size_t>(psBlock->uIdx) * static_cast<size_t>(psProgData->uElemSize);
}

// Adapter in the form DFG_Solve expects for its data callback; pvArg has to be the
// DFG_PROGRAM_DATA whose graph is being solved.
void *DFG_GetVertexData(ZOR_STATE *psState, DFG_VERTEX *psVertex, void *pvArg)
{
	return DFG_GetBlockData(psState, static_cast<const DFG_PROGRAM_DATA *>(pvArg), psVertex->psBlock);
}

// Accepts NULL. Sizes are worked out from the counts saved at creation, not from the functions,
// which may have changed or gone by now.
void DFG_DestroyProgramData(ZOR_STATE *psState, DFG_PROGRAM_DATA *psProgData)
{
	if (psProgData == NULL) {
		return;
	}
	DFG_Destroy(psState, psProgData->psDFG);
	for (ZEL_UINT32 uFunc = 0; uFunc < psProgData->uNumFuncData; uFunc++) {
		DFG_FUNC_DATA *psFuncData = &psProgData->asFuncData[uFunc];
		ZorFree(psState, &psFuncData->pvBlockData,
		        ZorArraySize(psState, psFuncData->uNumBlocks, psProgData->uElemSize));
	}
	// The per-function array goes after the loop that reads block data pointers from it, and the
	// structure holding the counts goes last.
	ZorFree(psState, &psProgData->asFuncData,
	        ZorArraySize(psState, psProgData->uNumFuncData, static_cast<ZEL_UINT32>(sizeof(DFG_FUNC_DATA))));
	ZorFree(psState, &psProgData, static_cast<ZEL_UINT32>(sizeof(DFG_PROGRAM_DATA)));
}
