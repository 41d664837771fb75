// Adjacency-array graph and the data-flow solver: edge bookkeeping, visiting
// order, termination, the program-wide graph, execution-predicated edges, and
// a forward and a backward problem against a naive fixed point.
#include <algorithm>
#include <random>
#include <vector>

#include "cfg/analysis_fixture.h"
#include "cfg/dataflow.h"
#include "ir/operand.h"

namespace {

// Checks the adjacency-array graph by itself, then the data-flow solver built on it. The graph
// tests read edges back through Succs and Preds. The solver tests pass a callback and a user
// pointer to DFG_SolveCfg; callbacks that log each visit in a VisitLog let a test compare the
// exact visiting order, and callbacks over bit sets are compared with NaiveFixedPoint. Further
// tests build vertices without solving, to look at call edges and at edges dropped for execution
// predication. Block data is one array indexed by block number, so it needs an element for each
// block and must be reset before it is reused.
class DataflowTest : public CfgAnalysisTest {};

// Copies the successors in slot order without sorting, so a test that compares the result also
// pins down the order in which the graph stores its edges.
std::vector<ZEL_UINT32> Succs(ZOR_STATE *psState, AGRAPH *psGraph, ZEL_UINT32 uVertex)
{
	std::vector<ZEL_UINT32> au;
	for (ZEL_UINT32 i = 0; i < AGraph_GetNumSuccessors(psState, psGraph, uVertex); i++) {
		au.push_back(AGraph_GetSuccessor(psState, psGraph, uVertex, i));
	}
	return au;
}

// Reads only the stored predecessor side. Edges added with ZEL_TRUE as the last argument do not
// show up here until AGraph_ComputePredecessors has run.
std::vector<ZEL_UINT32> Preds(ZOR_STATE *psState, AGRAPH *psGraph, ZEL_UINT32 uVertex)
{
	std::vector<ZEL_UINT32> au;
	for (ZEL_UINT32 i = 0; i < AGraph_GetNumPredecessors(psState, psGraph, uVertex); i++) {
		au.push_back(AGraph_GetPredecessor(psState, psGraph, uVertex, i));
	}
	return au;
}

TEST_F(DataflowTest, AdjacencyGraphKeepsEdgesOnBothSides)
{
	Ok([&] {
		AGRAPH *psGraph = AGraph_Create(psState);
		// AGraph_AddVertices returns the number of the first new vertex: 0 for the first ten, then
		// 10 for the next two.
		EXPECT_EQ(AGraph_AddVertices(psState, psGraph, 10), 0U);
		EXPECT_EQ(AGraph_AddVertices(psState, psGraph, 2), 10U);
		AGraph_AddEdge(psState, psGraph, 1, 5, ZEL_FALSE);
		// Adding the same edge again must have no effect: the checks below expect 5 once among the
		// successors of 1, and 1 once among the predecessors of 5.
		AGraph_AddEdge(psState, psGraph, 1, 5, ZEL_FALSE);
		AGraph_AddEdge(psState, psGraph, 1, 7, ZEL_FALSE);
		AGraph_AddEdge(psState, psGraph, 1, 9, ZEL_FALSE);
		AGraph_AddEdge(psState, psGraph, 3, 9, ZEL_FALSE);
		EXPECT_EQ(Succs(psState, psGraph, 1), (std::vector<ZEL_UINT32>{5, 7, 9}));
		EXPECT_EQ(Preds(psState, psGraph, 5), (std::vector<ZEL_UINT32>{1}));
		// The last entry fills the hole.
		AGraph_RemoveEdge(psState, psGraph, 1, 0);
		// Slot 0 held 5. The last successor, 9, moves into it and the list shrinks, so {5, 7, 9}
		// becomes {9, 7}. Code that removes edges while walking by index has to look at the same
		// slot again.
		EXPECT_EQ(Succs(psState, psGraph, 1), (std::vector<ZEL_UINT32>{9, 7}));
		EXPECT_TRUE(Preds(psState, psGraph, 5).empty());
		// Removing the edge to 5 must leave the other edges of vertex 1 intact on the predecessor
		// side, even though 9 changed its successor slot.
		EXPECT_EQ(Preds(psState, psGraph, 9), (std::vector<ZEL_UINT32>{1, 3}));
		AGraph_Destroy(psState, psGraph);
	});
}

TEST_F(DataflowTest, PredecessorsComeFromSuccessorsInSourceOrder)
{
	Ok([&] {
		AGRAPH *psGraph = AGraph_Create(psState);
		AGraph_AddVertices(psState, psGraph, 4);
		AGraph_SetVertex(psState, psGraph, 2, psGraph, 2);
		// ZEL_TRUE records the successor side only. Source 2 is added before source 0 on purpose,
		// so that insertion order and vertex order differ.
		AGraph_AddEdge(psState, psGraph, 2, 1, ZEL_TRUE);
		AGraph_AddEdge(psState, psGraph, 2, 3, ZEL_TRUE);
		AGraph_AddEdge(psState, psGraph, 0, 3, ZEL_TRUE);
		AGraph_AddEdge(psState, psGraph, 3, 3, ZEL_TRUE);
		EXPECT_TRUE(Preds(psState, psGraph, 3).empty());
		AGraph_ComputePredecessors(psState, psGraph, 0, 4);
		// The edges into 3 were added from 2, 0 and 3, yet the predecessors come out by rising
		// source number. The self edge of 3 counts as well.
		EXPECT_EQ(Preds(psState, psGraph, 3), (std::vector<ZEL_UINT32>{0, 2, 3}));
		// The capacity equals the number of predecessors, so the array is sized from a count and
		// not grown in steps.
		EXPECT_EQ(psGraph->asVertices[3].sPredecessors.uMaxNumAdjacent, 3U);
		EXPECT_EQ(AGraph_GetVertexData(psState, psGraph, 2), psGraph);
		AGraph_Destroy(psState, psGraph);
	});
}

TEST_F(DataflowTest, BadVertexNumbersAreInternalErrors)
{
	struct Case {
		const char *pszName;
		std::function<void(AGRAPH *)> fnBad;
		const char *pszText;
	};
	// The graph has three vertices, 0 to 2, so 3 is the first bad vertex number and 4 is past the
	// largest allowed range end. Vertex 0 has no edges, which makes successor index 0 out of range
	// already. In the vertex data case the first call succeeds, and the second fails because the
	// data pointer is no longer null.
	const std::vector<Case> asCases = {
	    {"edge source", [&](AGRAPH *g) { AGraph_AddEdge(psState, g, 3, 0, ZEL_FALSE); }, "uSrcVertex < psGraph->uNumVertices"},
	    {"edge destination", [&](AGRAPH *g) { AGraph_AddEdge(psState, g, 0, 3, ZEL_FALSE); }, "uDestVertex < psGraph->uNumVertices"},
	    {"successor index", [&](AGRAPH *g) { AGraph_GetSuccessor(psState, g, 0, 0); }, "uSucc < psVertex->sSuccessors.uNumAdjacent"},
	    {"vertex data twice", [&](AGRAPH *g) { AGraph_SetVertex(psState, g, 1, g, 0); AGraph_SetVertex(psState, g, 1, g, 0); }, "psVertex->pvData == NULL"},
	    {"range end", [&](AGRAPH *g) { AGraph_ComputePredecessors(psState, g, 0, 4); }, "uVertexEnd <= psGraph->uNumVertices"},
	};
	for (const Case &sCase : asCases) {
		// Each case aborts its state, so each gets a new one and the fixture's own state is left
		// out of it.
		TestState sLocal;
		ZOR_STATE *psLocal = sLocal.psState;
		AbortResult sResult = sLocal.RunCapture([&] {
			ZOR_STATE *psState = psLocal;
			AGRAPH *psGraph = AGraph_Create(psState);
			AGraph_AddVertices(psState, psGraph, 3);
			// Run the case against this state.
			struct Swap {
				// Holds the address of the fixture's pointer and its old value. The destructor
				// writes the value back when the scope is left.
				ZOR_STATE **pp;
				ZOR_STATE *ps;
				~Swap() { *pp = ps; }
			} sSwap{&this->psState, this->psState};
			// The lambdas in asCases use the fixture's member psState, not the local of the same
			// name, so the member has to point at the local state during the call. sSwap must be
			// built before this assignment, or it would save the new value.
			this->psState = psLocal;
			sCase.fnBad(psGraph);
		});
		EXPECT_EQ(sResult.uCode, TV_ERR_INTERNAL) << sCase.pszName;
		EXPECT_NE(sResult.sPrinted.find(sCase.pszText), std::string::npos) << sCase.pszName << ": " << sResult.sPrinted;
	}
}

// Records the order of visits; each block's counter grows until a limit.
struct VisitLog {
	std::vector<ZEL_UINT32> auOrder;
	// How many visits to a block report a change. With 1, a block's first visit does and its
	// second does not; with 0, no visit does, so nothing is queued again.
	ZEL_UINT32 uLimit = 1;
	ZEL_BOOL bAlwaysChanged = ZEL_FALSE;
};

// Counts visits in the block's own data and reports a change while the count is below uLimit. It
// ignores the inputs, so the order in the log depends only on the solver's queueing.
ZEL_BOOL CountingTransfer(ZOR_STATE *, DFG *, CODEBLOCK *psBlock, void *pvData, ZEL_UINT32, void **, void *pvUser)
{
	VisitLog *psLog = static_cast<VisitLog *>(pvUser);
	psLog->auOrder.push_back(psBlock->uIdx);
	ZEL_UINT32 *puCount = static_cast<ZEL_UINT32 *>(pvData);
	// Returns before the counter is touched, so uLimit cannot end the run.
	if (psLog->bAlwaysChanged) {
		return ZEL_TRUE;
	}
	if (*puCount < psLog->uLimit) {
		(*puCount)++;
		return ZEL_TRUE;
	}
	return ZEL_FALSE;
}

TEST_F(DataflowTest, WorkListStartsInReversePostOrderAndRequeuesBehindTheTail)
{
	Ok([&] {
		// entry(0) -> A(1) -> exit(2), A -> A.
		FUNC *psFunc = B.Func(3);
		// The block branches to itself, so a change in it queues it again.
		B.Cond(Blk(psFunc, 1), Blk(psFunc, 1), Blk(psFunc, 2));
		B.Uncond(Blk(psFunc, 0), Blk(psFunc, 1));
		std::vector<ZEL_UINT32> auData(3, 0);
		VisitLog sLog;
		// Block 0 changes, but 1 is already waiting. Block 1 changes and queues itself behind 2.
		// Block 2 changes and has no successors. The second visit to 1 finds its count at the
		// limit and the queue runs empty.
		DFG_SolveCfg(psState, &psFunc->sCfg, ZEL_TRUE, ZEL_FALSE, sizeof(ZEL_UINT32), auData.data(), CountingTransfer,
		             NULL, &sLog);
		// A changes on its first visit and is queued again behind the exit.
		EXPECT_EQ(sLog.auOrder, (std::vector<ZEL_UINT32>{0, 1, 2, 1}));

		// Backward: seeded from the exit; a second pass starts afresh.
		std::fill(auData.begin(), auData.end(), 0);
		sLog = VisitLog{};
		// With no changes reported, each pass visits each block exactly once, which makes the
		// boundary between the two passes visible in the shared log.
		sLog.uLimit = 0;
		DFG_SolveCfg(psState, &psFunc->sCfg, ZEL_FALSE, ZEL_FALSE, sizeof(ZEL_UINT32), auData.data(), CountingTransfer,
		             CountingTransfer, &sLog);
		// The second callback runs as a full pass of its own after the first has finished: 2, 1, 0
		// and then 2, 1, 0 again.
		EXPECT_EQ(sLog.auOrder, (std::vector<ZEL_UINT32>{2, 1, 0, 2, 1, 0}));
	});
}

TEST_F(DataflowTest, BackwardSolveReachesAnInfiniteLoopOnlyThroughAChange)
{
	Ok([&] {
		// entry(0) -> L(1) -> L; entry -> exit(2). L reaches no block without successors.
		FUNC *psFunc = B.Func(3);
		B.Cond(Blk(psFunc, 0), Blk(psFunc, 1), Blk(psFunc, 2));
		B.Uncond(Blk(psFunc, 1), Blk(psFunc, 1));
		std::vector<ZEL_UINT32> auData(3, 0);
		VisitLog sLog;
		sLog.uLimit = 0;
		DFG_SolveCfg(psState, &psFunc->sCfg, ZEL_FALSE, ZEL_FALSE, sizeof(ZEL_UINT32), auData.data(), CountingTransfer,
		             NULL, &sLog);
		// Walking predecessors from block 2 finds only block 0. Block 1 is a predecessor of
		// nothing but itself and so is not visited; its data keeps its initial value.
		EXPECT_EQ(sLog.auOrder, (std::vector<ZEL_UINT32>{2, 0}));
	});
}

TEST_F(DataflowTest, TransferThatNeverSettlesAbortsInsteadOfHanging)
{
	// Declared outside the first lambda because the graph is built there and solved in a separate
	// captured run that is expected to abort.
	FUNC *psFunc = nullptr;
	Ok([&] {
		psFunc = B.Func(3);
		B.Uncond(Blk(psFunc, 0), Blk(psFunc, 1));
		B.Cond(Blk(psFunc, 1), Blk(psFunc, 1), Blk(psFunc, 2));
	});
	std::vector<ZEL_UINT32> auData(3, 0);
	VisitLog sLog;
	sLog.bAlwaysChanged = ZEL_TRUE;
	AbortResult sResult = S.RunCapture([&] {
		DFG_SolveCfg(psState, &psFunc->sCfg, ZEL_TRUE, ZEL_FALSE, sizeof(ZEL_UINT32), auData.data(), CountingTransfer,
		             NULL, &sLog);
	});
	EXPECT_EQ(sResult.uCode, TV_ERR_INTERNAL);
	// The solver has to allow well over a thousand visits, even for three blocks, before it gives
	// up, so that a slow but finite problem is not cut short.
	EXPECT_GT(sLog.auOrder.size(), 1000U);
}

ZEL_BOOL RequeueEntryOnce(ZOR_STATE *psState, DFG *psDFG, CODEBLOCK *psBlock, void *pvData, ZEL_UINT32, void **,
                          void *pvUser)
{
	VisitLog *psLog = static_cast<VisitLog *>(pvUser);
	psLog->auOrder.push_back(psBlock->uIdx);
	ZEL_UINT32 *puCount = static_cast<ZEL_UINT32 *>(pvData);
	(*puCount)++;
	// The count test limits the request to the first visit of block 2.
	if (psBlock->uIdx == 2 && *puCount == 1) {
		CODEBLOCK *psEntry = psBlock->psOwner->psEntry;
		DFG_QueueBlock(psState, psDFG, psEntry);
		// The second request finds the entry already waiting and must not add another visit.
		DFG_QueueBlock(psState, psDFG, psEntry);
	}
	// Reporting no change means the extra visit can come only from DFG_QueueBlock.
	return ZEL_FALSE;
}

TEST_F(DataflowTest, QueueBlockPutsABlockBackOnce)
{
	Ok([&] {
		FUNC *psFunc = B.Func(3);
		B.Uncond(Blk(psFunc, 0), Blk(psFunc, 1));
		B.Uncond(Blk(psFunc, 1), Blk(psFunc, 2));
		std::vector<ZEL_UINT32> auData(3, 0);
		VisitLog sLog;
		DFG_SolveCfg(psState, &psFunc->sCfg, ZEL_TRUE, ZEL_FALSE, sizeof(ZEL_UINT32), auData.data(), RequeueEntryOnce,
		             NULL, &sLog);
		EXPECT_EQ(sLog.auOrder, (std::vector<ZEL_UINT32>{0, 1, 2, 0}));
	});
}

TEST_F(DataflowTest, ProgramGraphJoinsEveryCallSiteToTheCallee)
{
	Ok([&] {
		FUNC *psCallee = B.Func(2);
		B.Uncond(Blk(psCallee, 0), Blk(psCallee, 1));
		// main: 0 call -> 1 call -> 2 exit
		FUNC *psMain = B.Func(3, "MAIN");
		B.Call(Blk(psMain, 0), psCallee);
		B.Call(Blk(psMain, 1), psCallee);
		B.Uncond(Blk(psMain, 0), Blk(psMain, 1));
		B.Uncond(Blk(psMain, 1), Blk(psMain, 2));
		// Eight bytes of data per block; the address check below relies on this size.
		DFG_PROGRAM_DATA *psProg = DFG_CreateProgramData(psState, 8, ZEL_FALSE);
		DFG *psDFG = psProg->psDFG;
		ZEL_UINT32 uCalleeBase = psProg->asFuncData[psCallee->uLabel].uVertexBase;
		ZEL_UINT32 uMainBase = psProg->asFuncData[psMain->uLabel].uVertexBase;
		AGRAPH *psGraph = psDFG->psGraph;
		// Sorts a copy, since the order in which call sites are joined is not part of what is
		// checked.
		auto fnSorted = [](std::vector<ZEL_UINT32> au) {
			std::sort(au.begin(), au.end());
			return au;
		};
		EXPECT_EQ(fnSorted(Preds(psState, psGraph, uCalleeBase + 0)),
		          (std::vector<ZEL_UINT32>{uMainBase + 0, uMainBase + 1}));
		// The callee's last block leads to the block after each call: block 1 for the call in
		// block 0, and block 2 for the call in block 1.
		EXPECT_EQ(fnSorted(Succs(psState, psGraph, uCalleeBase + 1)),
		          (std::vector<ZEL_UINT32>{uMainBase + 1, uMainBase + 2}));
		// A calling block leads only to the callee's entry. Its direct edge to the next block is
		// gone, so flow must pass through the callee.
		EXPECT_EQ(Succs(psState, psGraph, uMainBase + 0), (std::vector<ZEL_UINT32>{uCalleeBase + 0}));
		EXPECT_EQ(psDFG->uMaxNumPreds, 2U);
		EXPECT_EQ(psDFG->uMaxNumSuccs, 2U);
		// Each function's block data is its own zeroed array.
		ZEL_UINT8 *pbData = static_cast<ZEL_UINT8 *>(DFG_GetBlockData(psState, psProg, Blk(psMain, 2)));
		// Blocks 2 and 0 of the same function are two elements of 8 bytes apart, hence 16.
		EXPECT_EQ(pbData, static_cast<ZEL_UINT8 *>(DFG_GetBlockData(psState, psProg, Blk(psMain, 0))) + 16);
		EXPECT_EQ(DFG_GetVertexData(psState, &psDFG->asVertices[uCalleeBase + 1], psProg),
		          DFG_GetBlockData(psState, psProg, Blk(psCallee, 1)));
		DFG_DestroyProgramData(psState, psProg);
	});
}

TEST_F(DataflowTest, ExecutionPredicatedFlowDropsEdgesTheMaskTakesCareOf)
{
	Ok([&] {
		// 0: ICNDEF, COND -> {1, 2}; 1: ICNDLT 0,1 COND -> {2, 3}; 2 -> 3.
		FUNC *psFunc = B.Func(4);
		B.Append(Blk(psFunc, 0), ICNDEF);
		B.Cond(Blk(psFunc, 0), Blk(psFunc, 1), Blk(psFunc, 2));
		INST *psLt = B.Append(Blk(psFunc, 1), ICNDLT);
		SetSrc(psState, psLt, 1, ZOR_REGTYPE_IMMEDIATE, 0);
		SetSrc(psState, psLt, 2, ZOR_REGTYPE_IMMEDIATE, 1);
		B.Cond(Blk(psFunc, 1), Blk(psFunc, 2), Blk(psFunc, 3));
		B.Uncond(Blk(psFunc, 2), Blk(psFunc, 3));
		DFG *psDFG = DFG_Create(psState);
		DFG_AddVertices(psState, 4, psFunc->sCfg.apsAllBlocks, psDFG, ZEL_TRUE, NULL);
		// The ICNDEF in block 0 drops the edge to 1 and keeps the one to 2.
		EXPECT_EQ(Succs(psState, psDFG->psGraph, 0), (std::vector<ZEL_UINT32>{2}));
		// The ICNDLT with immediates 0 and 1 likewise drops the edge to 3, so flow goes on through
		// block 2.
		EXPECT_EQ(Succs(psState, psDFG->psGraph, 1), (std::vector<ZEL_UINT32>{2}));
		DFG_Destroy(psState, psDFG);
		// A NOEMIT instruction steers nothing.
		SetInstFlag(GetFirstInst(Blk(psFunc, 0)), INST_NOEMIT, ZEL_TRUE);
		// Edges are chosen while vertices are added, so the flag change shows only in a newly
		// built graph.
		psDFG = DFG_Create(psState);
		DFG_AddVertices(psState, 4, psFunc->sCfg.apsAllBlocks, psDFG, ZEL_TRUE, NULL);
		EXPECT_EQ(Succs(psState, psDFG->psGraph, 0), (std::vector<ZEL_UINT32>{1, 2}));
		DFG_Destroy(psState, psDFG);
	});
}

// An if-start's skip leads into the else part also when the else-start is
// reached through blocks that only pass control on (a break's mark block):
// else-only code would otherwise look unreachable, and its sources dead.
TEST_F(DataflowTest, IfStartSkipPassesThroughBlocksBeforeTheElseStart)
{
	for (ZEL_UINT32 uBetween : {0U, 1U, 2U}) {
		SCOPED_TRACE("blocks between the skip and the else-start: " + std::to_string(uBetween));
		Ok([&] {
			// 0: ICNDST, COND -> {1, 2}; 1 -> 2; 2 .. 2+n-1 pass on to the else-start
			// E = 2+n: ICNDEF, COND -> {else E+1, join E+2}; E+1 -> E+2.
			const ZEL_UINT32 uElseStart = 2 + uBetween;
			// Blocks 0 and 1, the uBetween blocks, then else-start, else part and join. With
			// uBetween = 2 the else-start is 4, the else part 5 and the join 6, which makes seven
			// blocks.
			FUNC *psFunc = B.Func(uElseStart + 3);
			B.Append(Blk(psFunc, 0), ICNDST);
			B.Cond(Blk(psFunc, 0), Blk(psFunc, 1), Blk(psFunc, 2));
			B.Uncond(Blk(psFunc, 1), Blk(psFunc, 2));
			for (ZEL_UINT32 u = 2; u < uElseStart; u++) {
				// As the lowering places it: not emitted.
				SetInstFlag(B.Append(Blk(psFunc, u), ICNDBRKMARK), INST_NOEMIT, ZEL_TRUE);
				B.Uncond(Blk(psFunc, u), Blk(psFunc, u + 1));
			}
			B.Append(Blk(psFunc, uElseStart), ICNDEF);
			B.Cond(Blk(psFunc, uElseStart), Blk(psFunc, uElseStart + 1), Blk(psFunc, uElseStart + 2));
			B.Uncond(Blk(psFunc, uElseStart + 1), Blk(psFunc, uElseStart + 2));
			DFG *psDFG = DFG_Create(psState);
			DFG_AddVertices(psState, uElseStart + 3, psFunc->sCfg.apsAllBlocks, psDFG, ZEL_TRUE, NULL);
			// The branch target 2 is replaced by the else part. For uBetween = 2 the expected
			// successors are {1, 5}.
			EXPECT_EQ(Succs(psState, psDFG->psGraph, 0), (std::vector<ZEL_UINT32>{1, uElseStart + 1}));
			// The else-start itself leads only to the join: the then part's
			// instances skip the else part.
			EXPECT_EQ(Succs(psState, psDFG->psGraph, uElseStart), (std::vector<ZEL_UINT32>{uElseStart + 2}));
			DFG_Destroy(psState, psDFG);
		});
	}
}

// The walk stops at any other code: an inner if whose skip lands on its own
// end, followed by an outer else-start, keeps its skip to its end (else the
// outer then part's instances would seem to run the outer else part).
TEST_F(DataflowTest, IfStartSkipStopsAtAnIfEnd)
{
	Ok([&] {
		// 0: ICNDST, COND -> {1, 2}; 1 -> 2; 2: ICNDEND -> 3; 3: ICNDEF, COND -> {4, 5}; 4 -> 5.
		FUNC *psFunc = B.Func(6);
		B.Append(Blk(psFunc, 0), ICNDST);
		B.Cond(Blk(psFunc, 0), Blk(psFunc, 1), Blk(psFunc, 2));
		B.Uncond(Blk(psFunc, 1), Blk(psFunc, 2));
		B.Append(Blk(psFunc, 2), ICNDEND);
		B.Uncond(Blk(psFunc, 2), Blk(psFunc, 3));
		B.Append(Blk(psFunc, 3), ICNDEF);
		B.Cond(Blk(psFunc, 3), Blk(psFunc, 4), Blk(psFunc, 5));
		B.Uncond(Blk(psFunc, 4), Blk(psFunc, 5));
		DFG *psDFG = DFG_Create(psState);
		DFG_AddVertices(psState, 6, psFunc->sCfg.apsAllBlocks, psDFG, ZEL_TRUE, NULL);
		// Block 2 holds an ICNDEND, so the skip target stays 2 and is not moved on to block 4, the
		// else part of block 3.
		EXPECT_EQ(Succs(psState, psDFG->psGraph, 0), (std::vector<ZEL_UINT32>{1, 2}));
		DFG_Destroy(psState, psDFG);
	});
}

/* A forward and a backward problem against a naive fixed point. */

struct BitProblem {
	// Per block: registers written (gen/def) and read (use); 16 registers.
	std::vector<ZEL_UINT32> auDef, auUse;
};

// Used in both directions. Forward, neighbours read uOut; backward, they read uIn. The other half
// is kept so that the final comparison can check it too.
struct BitData {
	ZEL_UINT32 uIn;
	ZEL_UINT32 uOut;
};

// Reaching definitions as the set of registers with a definition that
// reaches: out = def | in, in = union of the predecessors' out.
ZEL_BOOL ReachingTransfer(ZOR_STATE *, DFG *, CODEBLOCK *psBlock, void *pvData, ZEL_UINT32 uNumInputs,
                          void **apvInputs, void *pvUser)
{
	const BitProblem *psProblem = static_cast<const BitProblem *>(pvUser);
	BitData *psData = static_cast<BitData *>(pvData);
	ZEL_UINT32 uIn = 0;
	for (ZEL_UINT32 i = 0; i < uNumInputs; i++) {
		uIn |= static_cast<BitData *>(apvInputs[i])->uOut;
	}
	ZEL_UINT32 uOut = psProblem->auDef[psBlock->uIdx] | uIn;
	// Compared before the old value is overwritten. Only uOut decides, because that is all the
	// successors read; a new uIn that leaves uOut the same needs no further visits.
	ZEL_BOOL bChanged = uOut != psData->uOut ? ZEL_TRUE : ZEL_FALSE;
	psData->uIn = uIn;
	psData->uOut = uOut;
	return bChanged;
}

// Liveness: out = union of the successors' in, in = use | (out & ~def).
ZEL_BOOL LivenessTransfer(ZOR_STATE *, DFG *, CODEBLOCK *psBlock, void *pvData, ZEL_UINT32 uNumInputs,
                          void **apvInputs, void *pvUser)
{
	const BitProblem *psProblem = static_cast<const BitProblem *>(pvUser);
	BitData *psData = static_cast<BitData *>(pvData);
	ZEL_UINT32 uOut = 0;
	// In a backward solve the inputs are the successors' data. A block with none gets an empty
	// uOut.
	for (ZEL_UINT32 i = 0; i < uNumInputs; i++) {
		uOut |= static_cast<BitData *>(apvInputs[i])->uIn;
	}
	// With use 0x1, def 0x2 and out 0x6 the result is 0x1 | 0x4 = 0x5. A register both read and
	// written in the block stays live on entry, because use is added after def is removed.
	ZEL_UINT32 uIn = psProblem->auUse[psBlock->uIdx] | (uOut & ~psProblem->auDef[psBlock->uIdx]);
	ZEL_BOOL bChanged = uIn != psData->uIn ? ZEL_TRUE : ZEL_FALSE;
	psData->uIn = uIn;
	psData->uOut = uOut;
	return bChanged;
}

// Sweeps over all blocks in index order until a whole sweep changes nothing, with no work list or
// visiting order to get wrong. Sets start empty and can only gain bits, so the loop ends at the
// smallest solution.
std::vector<BitData> NaiveFixedPoint(const GraphShape &sShape, const BitProblem &sProblem, bool bForward)
{
	const int n = sShape.Size();
	std::vector<std::vector<int>> aaPreds = sShape.Preds();
	std::vector<BitData> asData(n, BitData{0, 0});
	for (bool bChanged = true; bChanged;) {
		bChanged = false;
		for (int i = 0; i < n; i++) {
			BitData sNew{0, 0};
			if (bForward) {
				for (int p : aaPreds[i]) {
					sNew.uIn |= asData[p].uOut;
				}
				sNew.uOut = sProblem.auDef[i] | sNew.uIn;
			} else {
				for (int s : sShape.aaSuccs[i]) {
					sNew.uOut |= asData[s].uIn;
				}
				sNew.uIn = sProblem.auUse[i] | (sNew.uOut & ~sProblem.auDef[i]);
			}
			if (sNew.uIn != asData[i].uIn || sNew.uOut != asData[i].uOut) {
				asData[i] = sNew;
				bChanged = true;
			}
		}
	}
	return asData;
}

TEST_F(DataflowTest, ReachingDefinitionsAndLivenessMatchANaiveFixedPoint)
{
	// The fixed seed makes a failing round repeatable.
	std::mt19937 sRng(1515);
	for (bool bReducible : {true, false}) {
		for (int iRound = 0; iRound < 60; iRound++) {
			GraphGenOptions sOptions;
			// Sizes run from 2 to 26 blocks and then start over: round 24 gives 26, round 25 gives
			// 2.
			sOptions.iBlocks = 2 + iRound % 25;
			sOptions.bReducible = bReducible;
			GraphShape sShape = RandomGraph(sRng, sOptions);
			BitProblem sProblem;
			std::uniform_int_distribution<ZEL_UINT32> sBits(0, 0xFFFF);
			for (int i = 0; i < sShape.Size(); i++) {
				// Combining two draws with AND leaves each bit set about one time in four, and
				// three draws one time in eight. Sparse sets keep the results from filling up and
				// looking alike in all blocks.
				sProblem.auDef.push_back(sBits(sRng) & sBits(sRng));
				sProblem.auUse.push_back(sBits(sRng) & sBits(sRng) & sBits(sRng));
			}
			for (bool bForward : {true, false}) {
				std::vector<BitData> asExpected = NaiveFixedPoint(sShape, sProblem, bForward);
				// Must start from empty sets, as NaiveFixedPoint does, since the solver works on
				// the caller's array.
				std::vector<BitData> asData(sShape.Size(), BitData{0, 0});
				Ok([&] {
					FUNC *psFunc = BuildGraph(B, sShape);
					DFG_SolveCfg(psState, &psFunc->sCfg, bForward ? ZEL_TRUE : ZEL_FALSE, ZEL_FALSE, sizeof(BitData),
					             asData.data(), bForward ? ReachingTransfer : LivenessTransfer, NULL, &sProblem);
					B.FreeAllFuncs();
				});
				for (int i = 0; i < sShape.Size(); i++) {
					ASSERT_EQ(asData[i].uIn, asExpected[i].uIn)
					    << "block " << i << " forward " << bForward << " round " << iRound;
					ASSERT_EQ(asData[i].uOut, asExpected[i].uOut) << "block " << i << " forward " << bForward;
				}
			}
		}
	}
}

TEST_F(DataflowTest, LongChainSolvesOnASmallStack)
{
	RunOnSmallStack([&] {
		Ok([&] {
			const ZEL_UINT32 uBlocks = 50000;
			FUNC *psFunc = LongFunc(uBlocks);
			// The bound leaves the last block without a successor, which gives the backward solve
			// its starting point.
			for (ZEL_UINT32 i = 0; i + 1 < uBlocks; i++) {
				B.Uncond(Blk(psFunc, static_cast<int>(i)), Blk(psFunc, static_cast<int>(i + 1)));
			}
			std::vector<ZEL_UINT32> auData(uBlocks, 0);
			VisitLog sLog;
			sLog.uLimit = 0;
			DFG_SolveCfg(psState, &psFunc->sCfg, ZEL_FALSE, ZEL_FALSE, sizeof(ZEL_UINT32), auData.data(),
			             CountingTransfer, NULL, &sLog);
			// With uLimit 0 each block is visited once, so the count shows that the whole chain
			// was covered. A walk that recursed per block would go 50000 calls deep here.
			EXPECT_EQ(sLog.auOrder.size(), uBlocks);
		});
	});
}

} // namespace
