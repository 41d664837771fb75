// The iterative data-flow solver: one vertex per block, over one graph or
// over every function of the program with call edges between them.
#ifndef ZOR_CFG_DATAFLOW_H
#define ZOR_CFG_DATAFLOW_H

#include "cfg/agraph.h"
#include "ir/cfg.h"

typedef struct DFG_VERTEX_TAG DFG_VERTEX;

typedef struct DFG_WORK_LINK_TAG {
	DFG_VERTEX *psPrev;
	DFG_VERTEX *psNext;
} DFG_WORK_LINK;

struct DFG_VERTEX_TAG {
	CODEBLOCK *psBlock;
	DFG_WORK_LINK sWorkLink;
	// Next edge of the ordering search; DFG_VERTEX_UNREACHED before it.
	ZEL_UINT32 uDfsEdge;
};

#define DFG_VERTEX_UNREACHED 0xFFFFFFFFU

typedef struct DFG_TAG {
	AGRAPH *psGraph;
	ZEL_UINT32 uNumVertices;
	// Parallel to the graph's vertices.
	DFG_VERTEX *asVertices;
	// The largest in- and out-degree: they size the solver's input array.
	ZEL_UINT32 uMaxNumPreds;
	ZEL_UINT32 uMaxNumSuccs;
	DFG_VERTEX *psWorkHead;
	DFG_VERTEX *psWorkTail;
	// How often a block's data can change at most; 0 means unknown and the
	// solver assumes DFG_DEFAULT_LATTICE_HEIGHT. It only bounds the solve.
	ZEL_UINT32 uLatticeHeight;
	// The running solve: blocks run so far and the most it may run; the
	// inputs handed to the transfer function.
	ZEL_UINT64 uVisits;
	ZEL_UINT64 uMaxVisits;
	ZEL_UINT32 uInputSlots;
	void **apvInputs;
} DFG;

// Only a transfer function that never settles gets near this many changes
// per block; the solve then aborts instead of running on.
#define DFG_DEFAULT_LATTICE_HEIGHT 4096U

typedef struct DFG_FUNC_DATA_TAG {
	// The block with uIdx i is vertex uVertexBase + i.
	ZEL_UINT32 uVertexBase;
	// uNumBlocks elements of uElemSize bytes, element i for uIdx i.
	void *pvBlockData;
	ZEL_UINT32 uNumBlocks;
} DFG_FUNC_DATA;

typedef struct DFG_PROGRAM_DATA_TAG {
	ZEL_UINT32 uElemSize;
	// One per function label (uMaxLabel entries).
	DFG_FUNC_DATA *asFuncData;
	ZEL_UINT32 uNumFuncData;
	DFG *psDFG;
} DFG_PROGRAM_DATA;

// The transfer function: the block's data and its inputs' data (predecessors
// forward, successors backward); non-zero when the block's data changed.
typedef ZEL_BOOL (*DFG_PROCESS_FN)(ZOR_STATE *psState, DFG *psDFG, CODEBLOCK *psBlock, void *pvBlockData,
                                   ZEL_UINT32 uNumInputs, void **apvInputData, void *pvUserData);
// Maps a vertex to its data.
typedef void *(*DFG_GET_DATA_FN)(ZOR_STATE *psState, DFG_VERTEX *psVertex, void *pvArg);

DFG *DFG_Create(ZOR_STATE *psState);
void DFG_Destroy(ZOR_STATE *psState, DFG *psDFG);
// One vertex per block, in array order; with bExecPredFlow the edges follow
// the flow after execution predication.
void DFG_AddVertices(ZOR_STATE *psState, ZEL_UINT32 uNumBlocks, CODEBLOCK *const *apsBlocks, DFG *psDFG,
                     ZEL_BOOL bExecPredFlow, DFG_FUNC_DATA *psFuncData);
DFG_VERTEX *DFG_GetAdjacent(ZOR_STATE *psState, const DFG *psDFG, ZEL_UINT32 uVertex, ZEL_BOOL bSuccessors,
                            ZEL_UINT32 uIdx);
// One pass per transfer function; pfProcess2 (or NULL) runs as a fresh second pass.
void DFG_Solve(ZOR_STATE *psState, DFG *psDFG, ZEL_BOOL bForward, DFG_GET_DATA_FN pfGetData, void *pvGetDataArg,
               DFG_PROCESS_FN pfProcess, DFG_PROCESS_FN pfProcess2, void *pvUserData);
// Solves over one graph with element uIdx of pvBlockData per block.
void DFG_SolveCfg(ZOR_STATE *psState, CFG *psCfg, ZEL_BOOL bForward, ZEL_BOOL bExecPredFlow, ZEL_UINT32 uElemSize,
                  void *pvBlockData, DFG_PROCESS_FN pfProcess, DFG_PROCESS_FN pfProcess2, void *pvUserData);
// For a solve over one graph: puts the block back at the tail unless queued.
void DFG_QueueBlock(ZOR_STATE *psState, DFG *psDFG, CODEBLOCK *psBlock);

// Solving a block at a time, so that one solve can wait while another runs
// (a caller's while its callee's does) without recursion between them: seed
// the work list, then step until no block is queued. Blocks queued with
// DFG_QueueBlock between steps run too.
void DFG_StartSolve(ZOR_STATE *psState, DFG *psDFG, ZEL_BOOL bForward);
ZEL_BOOL DFG_SolveStep(ZOR_STATE *psState, DFG *psDFG, ZEL_BOOL bForward, DFG_GET_DATA_FN pfGetData,
                       void *pvGetDataArg, DFG_PROCESS_FN pfProcess, void *pvUserData);

DFG_PROGRAM_DATA *DFG_CreateProgramData(ZOR_STATE *psState, ZEL_UINT32 uElemSize, ZEL_BOOL bExecPredFlow);
void *DFG_GetBlockData(ZOR_STATE *psState, const DFG_PROGRAM_DATA *psProgData, const CODEBLOCK *psBlock);
// The data callback for program data (pvArg is the DFG_PROGRAM_DATA).
void *DFG_GetVertexData(ZOR_STATE *psState, DFG_VERTEX *psVertex, void *pvArg);
void DFG_DestroyProgramData(ZOR_STATE *psState, DFG_PROGRAM_DATA *psProgData);

#endif // ZOR_CFG_DATAFLOW_H
