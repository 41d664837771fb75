// The instruction dependency graph: adjacency of small blocks, removal, the
// ready set and the distance filter.
#include <functional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "base/state_flags.h"
#include "ir/cfg.h"
#include "ir/dgraph.h"
#include "ir/inst_types.h"
#include "ir/memdeps.h"
#include "ir/operand.h"
#include "ir/vec_array.h"
#include "support/ir_fixture.h"
#include "support/zor_test.h"

namespace {

using Edges = std::set<std::pair<ZEL_UINT32, ZEL_UINT32>>;

// Builds the dependency graph of small hand-made blocks and checks which instruction pairs it
// orders. A test appends instructions with Add or Op, gives them registers or memory dependencies,
// calls Build, then compares the direct edges from GetEdges, where a vertex number is the
// instruction's position in the block. Other tests walk the ready set, the instructions with no
// predecessor left, or pass input that must be refused to ExpectAbort. Operands have to be in
// place before Build, since the graph is computed from them at that moment.
class DGraphTest : public IrBuilderTest {
protected:
	TALVERN_COMPILE_PARAMS sParams = {};
	CODEBLOCK *psBlock = nullptr;
	DGRAPH *psDGraph = nullptr;

	void SetUp() override
	{
		psState->psSAOffsets = &sParams;
		Ok([&] { psBlock = B.Func()->sCfg.psEntry; });
	}

	// Releases the graph that psDGraph holds when the test ends. Only this one pointer is kept, so
	// a test that builds twice destroys the first graph before Build overwrites the pointer.
	void ReleaseExtra() override { DGraph_Destroy(psState, &psDGraph); }

	void TearDown() override
	{
		// The base teardown runs while psState still points at sParams. The pointer is cleared
		// afterwards, before the fixture that owns sParams goes away.
		IrBuilderTest::TearDown();
		psState->psSAOffsets = nullptr;
	}

	INST *Add(IOPCODE eOpcode)
	{
		INST *psInst = nullptr;
		Ok([&] { psInst = B.Append(psBlock, eOpcode); });
		return psInst;
	}

	// An instruction writing uDest from the given sources (register type and number each).
	INST *Op(IOPCODE eOpcode, std::pair<ZEL_UINT32, ZEL_UINT32> sDest,
	         std::vector<std::pair<ZEL_UINT32, ZEL_UINT32>> asSrcs = {})
	{
		INST *psInst = Add(eOpcode);
		Ok([&] {
			// Operand counts follow the lists passed in, not the defaults of the opcode, and are
			// set before the operands so that each index written exists.
			SetArgumentCount(psState, psInst, static_cast<ZEL_UINT32>(asSrcs.size()));
			for (size_t uSrc = 0; uSrc < asSrcs.size(); uSrc++) {
				SetSrc(psState, psInst, static_cast<ZEL_UINT32>(uSrc), asSrcs[uSrc].first, asSrcs[uSrc].second);
			}
			if (sDest.first == ZOR_REGTYPE_UNUSEDDEST) {
				SetDestCount(psState, psInst, 0);
			} else {
				SetDestCount(psState, psInst, 1);
				SetDest(psState, psInst, 0, sDest.first, sDest.second);
			}
		});
		return psInst;
	}

	// Covers the instructions in psBlock so far. apfnFilters has DGRAPH_FILTER_COUNT entries, one
	// for each kind of edge, and a null entry names no filter for its kind. A uFlags value of 1
	// widens the ordering around feedback instructions, as FeedbackStaysInOrderWithSideEffects
	// shows.
	void Build(const DGRAPH_EDGE_FILTER *apfnFilters = nullptr, ZEL_UINT32 uFlags = 0)
	{
		Ok([&] {
			psDGraph = DGraph_Create(psState);
			DGraph_BuildBlock(psDGraph, psBlock, apfnFilters, uFlags);
		});
	}

	// Asks about each pair in both directions, so an edge from a later to an earlier instruction
	// would show up too. Only direct edges count: with 0 before 1 and 1 before 2, the pair 0, 2
	// appears only if the graph stores that edge itself.
	Edges GetEdges()
	{
		Edges asEdges;
		Ok([&] {
			for (ZEL_UINT32 uFrom = 0; uFrom < psDGraph->uNumInsts; uFrom++) {
				for (ZEL_UINT32 uTo = 0; uTo < psDGraph->uNumInsts; uTo++) {
					if (uFrom != uTo && DAGraph_IsEdge(psState, psDGraph->psGraph, uFrom, uTo)) {
						asEdges.insert({uFrom, uTo});
					}
				}
			}
		});
		return asEdges;
	}

	// Keeps the order of iteration. Callers compare the result as a vector, so their expected
	// lists also rely on ascending vertex numbers.
	std::vector<ZEL_UINT32> Ready()
	{
		std::vector<ZEL_UINT32> auReady;
		DAGRAPH_SET_ITERATOR sIter;
		for (DAGraph_SetIterFirst(psDGraph->psGraph, &psDGraph->psGraph->sZeroInSet, &sIter);
		     DAGraph_SetIterContinue(&sIter); DAGraph_SetIterNext(&sIter)) {
			auReady.push_back(DAGraph_SetIterCurrentVertex(&sIter));
		}
		return auReady;
	}

	// Expects fnBody to stop with an internal error that prints the failed condition. The colon in
	// front and the asterisks behind pin both ends of the text, so a longer condition that merely
	// contains pszText does not match.
	void ExpectAbort(const char *pszText, const std::function<void()> &fnBody)
	{
		AbortResult sResult = S.RunCapture(fnBody);
		EXPECT_EQ(sResult.uCode, TV_ERR_INTERNAL);
		EXPECT_NE(sResult.sPrinted.find(std::string(": ") + pszText + " ***"), std::string::npos) << sResult.sPrinted;
	}
};

constexpr ZEL_UINT32 T = ZOR_REGTYPE_TEMP;
constexpr ZEL_UINT32 IMM = ZOR_REGTYPE_IMMEDIATE;
constexpr ZEL_UINT32 PRED = ZOR_REGTYPE_PREDICATE;
constexpr ZEL_UINT32 SH = ZOR_REGTYPE_SHARED;

// Covers the three register conflicts in one block. Instruction 3 overwrites T1, so it follows 0
// (write after write) and 2 (write after read), and it follows 1 because it reads T2. Instruction
// 4 takes T1 from 3, which is why there is no direct edge from 0 to 4.
TEST_F(DGraphTest, FiveInstructionBlock)
{
	INST *apsInsts[5];
	apsInsts[0] = Op(IMOV, {T, 1}, {{IMM, 1}});
	apsInsts[1] = Op(IMOV, {T, 2}, {{IMM, 2}});
	apsInsts[2] = Op(IFADD, {T, 3}, {{T, 1}, {T, 2}});
	// Overwrites T1 after it was written by 0 and read by 2.
	apsInsts[3] = Op(IFADD, {T, 1}, {{T, 2}, {T, 2}});
	// Reads the new T1: only 3 wrote it last.
	apsInsts[4] = Op(IFMUL, {T, 4}, {{T, 1}, {T, 3}});
	Build();

	EXPECT_EQ(GetEdges(), (Edges{{0, 2}, {1, 2}, {0, 3}, {1, 3}, {2, 3}, {2, 4}, {3, 4}}));
	EXPECT_EQ(psDGraph->uNumInsts, 5U);
	for (ZEL_UINT32 uInst = 0; uInst < 5; uInst++) {
		EXPECT_EQ(apsInsts[uInst]->uId, uInst);
		EXPECT_EQ(DGraph_GetVertexInst(psDGraph, uInst), apsInsts[uInst]);
	}

	// Taking instructions out makes their dependants ready.
	EXPECT_EQ(Ready(), (std::vector<ZEL_UINT32>{0, 1}));
	// This satisfies one of the two edges into 2, so 0 is alone in the ready set. Vertex numbers
	// do not shift: the slot of 1 becomes null and uVertexCount stays 5.
	Ok([&] { DGraph_RemoveInst(psState, psDGraph, apsInsts[1]); });
	EXPECT_EQ(psDGraph->uRemovedCount, 1U);
	EXPECT_EQ(DGraph_GetVertexInst(psDGraph, 1), nullptr);
	EXPECT_EQ(psDGraph->psGraph->uVertexCount, 5U);
	EXPECT_EQ(Ready(), (std::vector<ZEL_UINT32>{0}));
	// Now 2 has no predecessor left, while 3 still waits for 2 although its edges from 0 and 1 are
	// gone.
	Ok([&] { DGraph_RemoveInst(psState, psDGraph, apsInsts[0]); });
	EXPECT_EQ(Ready(), (std::vector<ZEL_UINT32>{2}));
	Ok([&] { DGraph_RemoveInst(psState, psDGraph, apsInsts[2]); });
	EXPECT_EQ(Ready(), (std::vector<ZEL_UINT32>{3}));
	EXPECT_EQ(psDGraph->uRemovedCount, 3U);
	ExpectAbort("psDepState != NULL", [&] { DGraph_RemoveInst(psState, nullptr, apsInsts[3]); });
}

TEST_F(DGraphTest, ClosureAndReverseDirection)
{
	Op(IMOV, {T, 1}, {{IMM, 1}});
	Op(IMOV, {T, 2}, {{T, 1}});
	Op(IMOV, {T, 3}, {{T, 2}});
	Op(IMOV, {T, 4}, {{IMM, 4}});
	Build();
	Ok([&] {
		// Connection queries are about paths, not single edges, so the matrix has to be computed
		// first. Here 0 reaches 2 through 1.
		DAGraph_ComputeConnectedMatrix(psState, psDGraph->psGraph);
		EXPECT_TRUE(DGraph_IsConnected(psDGraph, 0, 2));
		EXPECT_FALSE(DGraph_IsConnected(psDGraph, 2, 0));
		EXPECT_FALSE(DGraph_IsConnected(psDGraph, 0, 3));
		// With bReverse set, both queries and insertions swap their ends: asking for 2 to 0 finds
		// the path from 0 to 2, and adding 3 to 0 stores 0 to 3. The last check reads psGraph
		// itself and so sees the stored direction.
		psDGraph->bReverse = ZEL_TRUE;
		EXPECT_TRUE(DGraph_IsConnected(psDGraph, 2, 0));
		DGraph_AddEdge(psDGraph, 3, 0);
		psDGraph->bReverse = ZEL_FALSE;
		EXPECT_TRUE(DAGraph_IsEdge(psState, psDGraph->psGraph, 0, 3));
	});
}

TEST_F(DGraphTest, ReadsOfOneRegisterAreNotOrdered)
{
	Op(IMOV, {T, 1}, {{IMM, 1}});
	Op(IMOV, {T, 2}, {{T, 1}});
	Op(IMOV, {T, 3}, {{T, 1}});
	// A write after the two reads, then a read that depends on it alone.
	Op(IMOV, {T, 1}, {{IMM, 2}});
	Op(IMOV, {T, 4}, {{T, 1}});
	Build();
	EXPECT_EQ(GetEdges(), (Edges{{0, 1}, {0, 2}, {0, 3}, {1, 3}, {2, 3}, {3, 4}}));
}

TEST_F(DGraphTest, VectorArrayElementsBeforeRegisterAssignment)
{
	ZEL_UINT32 uArray = 0;
	Ok([&] { uArray = AddVecArrayReg(psState, ARRAY_TYPE_NORMAL, ZOR_UNDEF, ZOR_REGTYPE_TEMP, 4); });
	// The registers and immediates given to Op here are partly placeholders: the array operands
	// set below replace the destination of psWrite and the sources of psOther and psWhole.
	INST *psWrite = Op(IMOV, {T, 9}, {{IMM, 1}});
	INST *psOther = Op(IMOV, {T, 2}, {{IMM, 1}});
	INST *psIndexed = Add(IIDXLOAD);
	INST *psWhole = Op(IMOV, {T, 5}, {{IMM, 1}});
	Ok([&] {
		SetArrayDest(psState, psWrite, 0, uArray, 0);
		SetArraySrc(psState, psOther, 0, uArray, 1);
		// The read names element 1, but the index in T20 may select another one, so it has to wait
		// for the write of element 0. psOther reads element 1 directly and stays independent of
		// that write.
		SetArraySrc(psState, psIndexed, 0, uArray, 1);
		SetSrc(psState, psIndexed, 1, T, 20);
		SetSrc(psState, psIndexed, 2, IMM, 0);
		SetDest(psState, psIndexed, 0, T, 21);
		SetWholeArraySrc(psState, psWhole, 0, uArray);
	});
	Build();
	// Element 1 and element 0 are apart; an indexed read and the whole array are not.
	EXPECT_EQ(GetEdges(), (Edges{{0, 2}, {0, 3}}));
}

TEST_F(DGraphTest, AssignedVectorArraysAreRegistersOfTheirType)
{
	ZEL_UINT32 uArray = 0;
	Ok([&] {
		uArray = AddVecArrayReg(psState, ARRAY_TYPE_NORMAL, ZOR_UNDEF, ZOR_REGTYPE_HWTEMP, 4);
		psState->apsVecArrayReg[uArray]->uBaseReg = 10;
	});
	// A plain register write that meets the array only once element 1 resolves to base 10 plus 1.
	Op(IMOV, {ZOR_REGTYPE_HWTEMP, 11}, {{IMM, 1}});
	INST *psElem = Op(IMOV, {T, 1}, {{IMM, 1}});
	INST *psOtherElem = Op(IMOV, {T, 2}, {{IMM, 1}});
	INST *psWhole = Op(IMOV, {T, 3}, {{IMM, 1}});
	Op(IMOV, {ZOR_REGTYPE_HWTEMP, 30}, {{ZOR_REGTYPE_HWTEMP, 13}});
	Ok([&] {
		SetArraySrc(psState, psElem, 0, uArray, 1);
		SetArraySrc(psState, psOtherElem, 0, uArray, 2);
		SetArrayDest(psState, psWhole, 0, uArray, 0);
		SetWholeArrayDest(psState, psWhole, 0, uArray);
	});
	// With the flag set, array operands resolve to uBaseReg plus their offset, so it must be on
	// during Build. Element 2 is register 12 and misses the write of 11, while the plain read of
	// 13 at the end hits the last element of the array.
	psState->uFlags |= ZOR_FLAGS_REGISTERS_ASSIGNED;
	Build();
	psState->uFlags &= ~ZOR_FLAGS_REGISTERS_ASSIGNED;
	// Element 1 is hardware register 11; the whole array covers 10 to 13.
	EXPECT_EQ(GetEdges(), (Edges{{0, 1}, {0, 3}, {1, 3}, {2, 3}, {3, 4}}));
}

// The lock shares no register with its neighbours, yet it separates them in both directions. There
// is no direct edge from 0 to 3, because that order already follows from 0 to 2 and 2 to 3.
TEST_F(DGraphTest, LockOrdersEverythingAroundIt)
{
	Op(IMOV, {T, 1}, {{IMM, 1}});
	Op(IMOV, {T, 2}, {{IMM, 2}});
	INST *psLock = Add(ILOCK);
	Ok([&] { SetSrc(psState, psLock, 0, IMM, 0); });
	Op(IMOV, {T, 3}, {{IMM, 3}});
	Op(IMOV, {T, 4}, {{IMM, 4}});
	Build();
	EXPECT_EQ(GetEdges(), (Edges{{0, 2}, {1, 2}, {2, 3}, {2, 4}}));
}

TEST_F(DGraphTest, TriggerWaitsForStoresAndTheLastOrderingPoint)
{
	Op(IMOV, {T, 1}, {{IMM, 1}});
	Add(IST);
	INST *psLock = Add(ILOCK);
	Ok([&] { SetSrc(psState, psLock, 0, IMM, 0); });
	Add(IST);
	Op(IMOV, {T, 2}, {{IMM, 1}});
	Add(ITRIGGER);
	Build();
	Edges asEdges = GetEdges();
	// Only edges into vertex 5 are checked. The two stores and the lock have one; the moves do
	// not, not even 4, which stands after the lock.
	for (ZEL_UINT32 uFrom : {0U, 1U, 2U, 3U, 4U}) {
		bool bExpected = uFrom == 1 || uFrom == 2 || uFrom == 3;
		EXPECT_EQ(asEdges.count({uFrom, 5U}) == 1, bExpected) << uFrom;
	}
}

TEST_F(DGraphTest, BlockEndsWaitForEverything)
{
	Op(IMOV, {T, 1}, {{IMM, 1}});
	Op(IMOV, {T, 2}, {{IMM, 1}});
	Add(IBR);
	Build();
	EXPECT_EQ(GetEdges(), (Edges{{0, 2}, {1, 2}}));
}

TEST_F(DGraphTest, PredicateWritesWaitForReadsOfThePreviousOne)
{
	Op(IMOVPRED, {PRED, 0}, {{IMM, 1}});
	INST *psUse = Op(IMOV, {T, 1}, {{IMM, 1}});
	// This read goes through SetPredSrc and not through the source list, and it must count all the
	// same: it gives the edge from 0 to 1 and is what instruction 2 waits for.
	Ok([&] { SetPredSrc(psState, psUse, 0, ZEL_FALSE); });
	// Another predicate register: no register conflict, but its write must
	// follow the read of the previous one.
	Op(IMOVPRED, {PRED, 1}, {{IMM, 1}});
	Build();
	EXPECT_EQ(GetEdges(), (Edges{{0, 1}, {1, 2}}));
}

// The two loads of type 6 may swap, but the store of that type waits for both. The load of type 7
// conflicts with none of them, and type 8 orders nothing, so the last store gets no edge, not even
// from the store before it.
TEST_F(DGraphTest, MemoryLoadsAndStores)
{
	INST *psLoadA = Add(ILD);
	INST *psLoadB = Add(ILD);
	INST *psStore = Add(IST);
	INST *psOtherBuffer = Add(ILD);
	INST *psUnordered = Add(IST);
	Ok([&] {
		for (INST *psInst : {psLoadA, psLoadB, psStore}) {
			ResetMemDeps(psState, psInst, 6);
		}
		ResetMemDeps(psState, psOtherBuffer, 7);
		ResetMemDeps(psState, psUnordered, 8);
	});
	Build();
	EXPECT_EQ(GetEdges(), (Edges{{0, 2}, {1, 2}}));
}

// A true result drops the edge under consideration, so the slot of the filter array that holds
// this function decides which kind of edge disappears.
ZEL_BOOL VetoMemoryWrites(ZOR_STATE *, INST *, ZEL_INT32, INST *, ZEL_INT32)
{
	return ZEL_TRUE;
}

std::vector<std::pair<ZEL_INT32, ZEL_INT32>> g_asFilterCalls;

// Packs instruction and argument into one number, the id times 100 plus the argument index, so
// source 1 of instruction 1 is recorded as 101. A false result keeps the edge.
ZEL_BOOL RecordAndAllow(ZOR_STATE *, INST *psEarlier, ZEL_INT32 uEarlierArgIdx, INST *psLater, ZEL_INT32 uLaterArgIdx)
{
	g_asFilterCalls.push_back({static_cast<ZEL_INT32>(psEarlier->uId * 100) + uEarlierArgIdx,
	                           static_cast<ZEL_INT32>(psLater->uId * 100) + uLaterArgIdx});
	return ZEL_FALSE;
}

TEST_F(DGraphTest, FiltersVetoEdgesByKind)
{
	INST *psLoadA = Add(ILD);
	INST *psLoadB = Add(ILD);
	INST *psStore = Add(IST);
	Ok([&] {
		for (INST *psInst : {psLoadA, psLoadB, psStore}) {
			ResetMemDeps(psState, psInst, 6);
		}
	});
	// Without the filter, these instructions give the edges 0 to 2 and 1 to 2, as in
	// MemoryLoadsAndStores.
	const DGRAPH_EDGE_FILTER apfnFilters[DGRAPH_FILTER_COUNT] = {nullptr, nullptr, nullptr, VetoMemoryWrites};
	Build(apfnFilters, 1);
	EXPECT_EQ(GetEdges(), Edges{});
}

TEST_F(DGraphTest, FiltersSeeTheArgumentsOfEachRegisterEdge)
{
	Op(IMOV, {T, 1}, {{IMM, 1}});
	Op(IFADD, {T, 2}, {{T, 2}, {T, 1}});
	Op(IMOV, {T, 1}, {{IMM, 2}});
	// The record is a global that outlives a test, so it is emptied before the build under test.
	// The order of the calls is compared too: for instruction 2, the earlier write is offered
	// before the earlier read. Instruction 1 also reads T2, but nothing wrote it before, so no
	// call comes from that.
	g_asFilterCalls.clear();
	const DGRAPH_EDGE_FILTER apfnFilters[DGRAPH_FILTER_COUNT] = {RecordAndAllow, RecordAndAllow, RecordAndAllow,
	                                                             nullptr};
	Build(apfnFilters);
	// Read after write (0 dest 0 -> 1 src 1), write after read (1 src 1 -> 2
	// dest 0), write after write (0 -> 2).
	EXPECT_EQ(g_asFilterCalls, (std::vector<std::pair<ZEL_INT32, ZEL_INT32>>{{0, 101}, {0, 200}, {101, 200}}));
	EXPECT_EQ(GetEdges(), (Edges{{0, 1}, {0, 2}, {1, 2}}));
}

TEST_F(DGraphTest, LocalMemoryRegions)
{
	INST *psStore = Add(ILMWRITE);
	INST *psLoadOther = Add(ILMREAD);
	INST *psLoadAny = Add(ILMREAD);
	INST *psLoadSame = Add(ILMREAD);
	// The first value of each region is the buffer number used below. The store names 5, so the
	// load of 9 may pass it, while the load of any region and the load of 5 wait.
	TALVERN_LOCAL_MEMORY asRegions[2] = {{5, 16, 0, 0, 0}, {9, 16, 0, 0, 0}};
	sParams.uLocalMemoryCount = 2;
	sParams.psLocalMemory = asRegions;
	Ok([&] {
		AddMemDep(psState, psStore, LDST_BUFFER_TYPE_LOCALM, 5);
		AddMemDep(psState, psLoadOther, LDST_BUFFER_TYPE_LOCALM, 9);
		AddMemDepAny(psState, psLoadAny, LDST_BUFFER_TYPE_LOCALM);
		AddMemDep(psState, psLoadSame, LDST_BUFFER_TYPE_LOCALM, 5);
	});
	Build();
	// asRegions is local to this test, whereas psState can reach sParams until TearDown, so
	// pointer and count are cleared here.
	sParams.psLocalMemory = nullptr;
	sParams.uLocalMemoryCount = 0;
	EXPECT_EQ(GetEdges(), (Edges{{0, 2}, {0, 3}}));
}

TEST_F(DGraphTest, LocalMemoryWithoutRegionsTakesOnlyBufferZero)
{
	INST *psStore = Add(ILMWRITE);
	INST *psLoad = Add(ILMREAD);
	Ok([&] {
		AddMemDep(psState, psStore, LDST_BUFFER_TYPE_LOCALM, 0);
		AddMemDepAny(psState, psLoad, LDST_BUFFER_TYPE_LOCALM);
	});
	Build();
	EXPECT_EQ(GetEdges(), (Edges{{0, 1}}));
	// Without declared regions, buffer number 2 is refused. The graph is replaced first because
	// the old one has already been built.
	Ok([&] {
		DGraph_Destroy(psState, &psDGraph);
		AddMemDep(psState, psLoad, LDST_BUFFER_TYPE_LOCALM, 2);
		psDGraph = DGraph_Create(psState);
	});
	ExpectAbort("psBuffer->uBufferNum == 0", [&] { DGraph_BuildBlock(psDGraph, psBlock, nullptr, 0); });
}

// A dependency on any buffer of the numbered type meets every numbered one.
TEST_F(DGraphTest, AnyNumberedBufferMeetsEachNumber)
{
	// This store precedes the other four. After it only the store of 3 and the load of any buffer
	// conflict, since the loads of 2 and 4 touch other numbers and loads do not order each other.
	INST *psStoreAny = Add(IST);
	INST *psLoad2 = Add(ILD);
	INST *psStore3 = Add(IST);
	INST *psLoadAny = Add(ILD);
	INST *psLoad4 = Add(ILD);
	Ok([&] {
		ResetMemDeps(psState, psStoreAny, 5);
		// Type 8 causes no ordering by itself, so the numbered buffer added next is the only one
		// that counts.
		ResetMemDeps(psState, psLoad2, 8);
		AddMemDep(psState, psLoad2, 5, 2);
		ResetMemDeps(psState, psStore3, 8);
		AddMemDep(psState, psStore3, 5, 3);
		ResetMemDeps(psState, psLoadAny, 5);
		ResetMemDeps(psState, psLoad4, 8);
		AddMemDep(psState, psLoad4, 5, 4);
	});
	Build();
	EXPECT_EQ(GetEdges(), (Edges{{0, 1}, {0, 2}, {0, 3}, {0, 4}, {2, 3}}));
}

// A hardware move touches memory only through operands that live in local memory.
TEST_F(DGraphTest, HardwareMovesTouchMemoryThroughLocalMemoryOperands)
{
	ZEL_UINT32 uArray = 0;
	Ok([&] { uArray = AddVecArrayReg(psState, ARRAY_TYPE_LOCAL_MEMORY, ZOR_UNDEF, ZOR_REGTYPE_LOCAL_MEM, 4); });
	INST *psToMemory = Add(IMOVHW);
	INST *psFromMemory = Add(IMOVHW);
	INST *psInRegisters = Add(IMOVHW);
	Ok([&] {
		for (INST *psInst : {psToMemory, psFromMemory, psInRegisters}) {
			for (ZEL_UINT32 uArg = 0; uArg < 4; uArg++) {
				SetSrc(psState, psInst, uArg, IMM, 0);
			}
			// Separate destinations keep write-after-write edges out of the result. All three
			// moves get the same memory dependency, so a difference between them can come only
			// from the array operands set below.
			SetDest(psState, psInst, 0, T, 10 + psInst->uGlobalId);
			AddMemDepAny(psState, psInst, 6);
		}
		// Elements 0 and 1 differ and the edge is still expected: the two moves conflict as memory
		// accesses, not as accesses to one array element.
		SetArrayDest(psState, psToMemory, 0, uArray, 0);
		SetArraySrc(psState, psFromMemory, 3, uArray, 1);
	});
	Build();
	EXPECT_EQ(GetEdges(), (Edges{{0, 1}}));
}

TEST_F(DGraphTest, IndexedSharedRegistersStopAtTheHardwareCount)
{
	Op(IMOV, {SH, 1}, {{IMM, 1}});
	Op(IMOV, {SH, 511}, {{IMM, 1}});
	Op(IMOV, {SH, 600}, {{IMM, 1}});
	INST *psIndexed = Add(IIDXLOAD);
	Ok([&] {
		SetSrc(psState, psIndexed, 0, SH, 0);
		SetSrc(psState, psIndexed, 1, T, 20);
		SetSrc(psState, psIndexed, 2, IMM, 0);
		SetDest(psState, psIndexed, 0, T, 21);
	});
	// A limit beyond the hardware count is capped, so the indexed read waits for registers 1 and
	// 511 but not for 600. With a limit of 2, only register 1 is in range.
	sParams.uInRegisterConstantLimit = 0xFFFFFFF0U;
	Build();
	EXPECT_EQ(GetEdges(), (Edges{{0, 3}, {1, 3}}));

	Ok([&] { DGraph_Destroy(psState, &psDGraph); });
	sParams.uInRegisterConstantLimit = 2;
	Build();
	EXPECT_EQ(GetEdges(), (Edges{{0, 3}}));
}

TEST_F(DGraphTest, FeedbackStaysInOrderWithSideEffects)
{
	Op(IMOV, {T, 1}, {{IMM, 1}});
	Add(IST);
	Add(IISPFEEDBACK);
	Op(IMOV, {T, 2}, {{IMM, 1}});
	Op(IMOV, {T, 3}, {{ZOR_REGTYPE_SPECIAL_REGISTER, 50}});
	Build();
	EXPECT_EQ(GetEdges(), (Edges{{1, 2}, {2, 4}}));

	Ok([&] { DGraph_Destroy(psState, &psDGraph); });
	// Without the flag, the feedback is ordered only with the store before it and the special
	// register read after it. Flag value 1 adds the plain moves on both sides.
	Build(nullptr, 1);
	EXPECT_EQ(GetEdges(), (Edges{{0, 2}, {1, 2}, {2, 3}, {2, 4}}));
}

// No graph is needed, as the answer depends on the instruction alone. The opcode does not settle
// it: a store loses its side effect once uWord8 is set, a sample gains one with uWord30, and a
// move has one for special register 55 but not for 56.
TEST_F(DGraphTest, SideEffectsOfInstructions)
{
	INST *psStore = Add(IST);
	INST *psSmp = Add(ISMP);
	INST *psDepth = Add(IISP_READ_DEPTH);
	INST *psSpecial = Op(IMOV, {T, 1}, {{ZOR_REGTYPE_SPECIAL_REGISTER, 55}});
	INST *psOtherSpecial = Op(IMOV, {T, 1}, {{ZOR_REGTYPE_SPECIAL_REGISTER, 56}});
	INST *psOldValue = Op(IMOV, {T, 1}, {{IMM, 1}});
	Ok([&] {
		EXPECT_TRUE(DGraph_InstHasSideEffects(psState, psStore));
		psStore->u.psLdSt->uWord8 = 1;
		EXPECT_FALSE(DGraph_InstHasSideEffects(psState, psStore));
		EXPECT_FALSE(DGraph_InstHasSideEffects(psState, psSmp));
		psSmp->u.psSmp->uWord30 = 1;
		EXPECT_TRUE(DGraph_InstHasSideEffects(psState, psSmp));
		EXPECT_TRUE(DGraph_InstHasSideEffects(psState, psDepth));
		EXPECT_TRUE(DGraph_InstHasSideEffects(psState, psSpecial));
		EXPECT_FALSE(DGraph_InstHasSideEffects(psState, psOtherSpecial));
		EXPECT_FALSE(DGraph_InstHasSideEffects(psState, psOldValue));
		// The old value that a partial write keeps counts as a read, so this move gains a side
		// effect although its listed source is an immediate.
		SetPartialDestReg(psState, psOldValue, 0, ZOR_REGTYPE_SPECIAL_REGISTER, 48);
		EXPECT_TRUE(DGraph_InstHasSideEffects(psState, psOldValue));
	});
}

TEST_F(DGraphTest, DistanceFilterOfTheReadySet)
{
	std::vector<INST *> apsInsts;
	for (ZEL_UINT32 uInst = 0; uInst < 8; uInst++) {
		// Moves to separate registers have no edges, so each one not removed is ready and only the
		// distance decides.
		apsInsts.push_back(Op(IMOV, {T, uInst}, {{IMM, uInst}}));
	}
	Build();
	Ok([&] {
		DGraph_RemoveInst(psState, psDGraph, apsInsts[0]);
		DGraph_RemoveInst(psState, psDGraph, apsInsts[1]);
	});
	// The limit is the largest distance allowed between an instruction's id and the position being
	// filled. With two instructions removed and a limit of 3, ids up to 2 + 3 = 5 pass.
	psState->uSchedulingLimit = 3;
	// The filter judges the vertex the iterator stands on, so it is called inside the walk with
	// its switches set beforehand. After the walk there is no current vertex and it has to answer
	// false.
	auto Passing = [&](ZEL_BOOL bTopDown, ZEL_BOOL bApplyLimit, ZEL_BOOL bIgnoreLimit) {
		std::vector<ZEL_UINT32> auPassing;
		DGRAPH_READY_ITERATOR sIter;
		sIter.psDGraph = psDGraph;
		sIter.bApplyLimit = bApplyLimit;
		sIter.bTopDown = bTopDown;
		sIter.bIgnoreLimit = bIgnoreLimit;
		for (DAGraph_SetIterFirst(psDGraph->psGraph, &psDGraph->psGraph->sZeroInSet, &sIter.sSetIter);
		     DAGraph_SetIterContinue(&sIter.sSetIter); DAGraph_SetIterNext(&sIter.sSetIter)) {
			if (DGraph_IsWithinDistance(&sIter)) {
				auPassing.push_back(static_cast<INST *>(DAGraph_IterGetInst(&sIter.sSetIter))->uId);
			}
		}
		EXPECT_FALSE(DGraph_IsWithinDistance(&sIter));
		return auPassing;
	};
	// Top down the position filled is 2.
	EXPECT_EQ(Passing(ZEL_TRUE, ZEL_TRUE, ZEL_FALSE), (std::vector<ZEL_UINT32>{2, 3, 4, 5}));
	EXPECT_EQ(Passing(ZEL_TRUE, ZEL_FALSE, ZEL_FALSE), (std::vector<ZEL_UINT32>{2, 3, 4, 5, 6, 7}));
	EXPECT_EQ(Passing(ZEL_TRUE, ZEL_TRUE, ZEL_TRUE), (std::vector<ZEL_UINT32>{2, 3, 4, 5, 6, 7}));
	// Bottom up it is 8 - 1 - 2 = 5.
	psState->uSchedulingLimit = 1;
	// The distance counts both ways from 5, so 4 and 6 pass and 7, two away, does not. ZOR_UNDEF
	// turns the limit off.
	EXPECT_EQ(Passing(ZEL_FALSE, ZEL_TRUE, ZEL_FALSE), (std::vector<ZEL_UINT32>{4, 5, 6}));
	psState->uSchedulingLimit = ZOR_UNDEF;
	EXPECT_EQ(Passing(ZEL_FALSE, ZEL_TRUE, ZEL_FALSE), (std::vector<ZEL_UINT32>{2, 3, 4, 5, 6, 7}));
}

TEST_F(DGraphTest, DestroyReleasesTheSampleDependencies)
{
	Op(IMOV, {T, 1}, {{IMM, 1}});
	Op(IMOV, {T, 2}, {{IMM, 1}});
	Build();
	Ok([&] {
		// Array and flag go together. Destroying the first graph, which has both, also clears the
		// caller's pointer; the second one gets the array without the flag and is refused.
		psDGraph->bCheckSmpDependency = ZEL_TRUE;
		psDGraph->puSmpDependency = ZorAllocArray<ZEL_UINT32>(psState, psDGraph->uNumInsts);
		DGraph_Destroy(psState, &psDGraph);
		EXPECT_EQ(psDGraph, nullptr);
		psDGraph = DGraph_Create(psState);
		psDGraph->puSmpDependency = ZorAllocArray<ZEL_UINT32>(psState, 1);
	});
	ExpectAbort("psDGraph->bCheckSmpDependency", [&] { DGraph_Destroy(psState, &psDGraph); });
}

// A block without instructions still gives a graph whose ready set can be walked.
TEST_F(DGraphTest, EmptyBlock)
{
	Build();
	EXPECT_EQ(psDGraph->uNumInsts, 0U);
	EXPECT_EQ(Ready(), std::vector<ZEL_UINT32>{});
}

} // namespace
