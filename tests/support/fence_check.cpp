/*
 * Replays a function's instructions against a set of results still in flight and reports, as lines
 * of text, where the fences fail to hold the order the dependences need. FenceModel first records
 * every block's instructions and dependences, then simulates the blocks until the results pending
 * at their exits stop changing, and only then runs each block once more to write faults. All
 * descriptions must exist before the first simulation, because a pending result is just a block
 * and position that is looked up in them, often from another block.
 */
#include "support/fence_check.h"

#include <map>
#include <set>
#include <sstream>
#include <utility>
#include <vector>

#include "hw/hw_pipes.h"
#include "ir/dgraph.h"
#include "ir/inst_query.h"
#include "ir/operand.h"
#include "support/interp/ir_print.h"

namespace {

// Fence numbers start at zero, so descheduling fences are 0 to 2 and stall counters 0 and 1. The
// same counts serve as shifts: any mask bit left after the shift names a fence out of range.
constexpr ZEL_UINT32 kDeschedFences = 3;
constexpr ZEL_UINT32 kStallCounters = 2;
// Values of sSetFence.eType. Zero means no fence is set, and Simulate reports any value above two.
constexpr ZEL_UINT32 kSetStall = 1;
constexpr ZEL_UINT32 kSetDesched = 2;

// Intermediate opcodes that become instructions of the floating-point unit
// (group 0) or the dot-product group (group 1).
const std::set<ZEL_UINT32> &FopGroupOpcodes()
{
	static const std::set<ZEL_UINT32> s_aeOpcodes = {IMOV,   IMOVPRED, IFFLUSHDENORM, ISELECT_FIRST_VALID, IBROADCAST,
	                                                 ISWITCHVALUE, IFMOV, IFADD, IFCOMP, IFMUL, IFMAD, IFFRC,
	                                                 IUDOT8, 71, 72, 73, 74, IPCKF16F32, IMOVC_PRED, 182, IOP213,
	                                                 IFOP};
	return s_aeOpcodes;
}

// The fence pair tests, as the pipe table states them: TRUE where the
// dependence needs no fence.
ZEL_BOOL SamePipe(ZOR_STATE *psState, INST *psA, ZEL_INT32, INST *psB, ZEL_INT32)
{
	return GetInstPipe(psState, psA) == GetInstPipe(psState, psB) ? ZEL_TRUE : ZEL_FALSE;
}

// The range test must come first: an instruction without a pipe has a value that would index past
// g_asPipeDesc.
ZEL_BOOL SamePipeInOrderWrites(ZOR_STATE *psState, INST *psA, ZEL_INT32, INST *psB, ZEL_INT32)
{
	INST_PIPE ePipe = GetInstPipe(psState, psA);
	return (ePipe < INST_PIPE_COUNT && ePipe == GetInstPipe(psState, psB) && !g_asPipeDesc[ePipe].bWritesOutOfOrder)
	           ? ZEL_TRUE
	           : ZEL_FALSE;
}

// Only a dependence through source 1 of psB is exempt; one through source 0 between the same two
// instructions still becomes an edge.
ZEL_BOOL SfuSecondSource(ZOR_STATE *psState, INST *psA, ZEL_INT32, INST *psB, ZEL_INT32 iArg)
{
	return (GetInstPipe(psState, psA) == INST_PIPE_SFU && GetInstPipe(psState, psB) == INST_PIPE_SFU && iArg == 1)
	           ? ZEL_TRUE
	           : ZEL_FALSE;
}

bool MemoryPipe(INST_PIPE ePipe)
{
	return ePipe == INST_PIPE_LOAD || ePipe == INST_PIPE_STORE || ePipe == INST_PIPE_MEMBARRIER ||
	       ePipe == INST_PIPE_MEMBARRIER_ORDERED;
}

// Two separate grounds suffice: both cache modes are at most 1 and the pipes are equal, or both
// instructions run in memory pipes. A load followed by a store passes on the second ground
// whatever their cache modes.
ZEL_BOOL OrderedMemoryWrite(ZOR_STATE *psState, INST *psA, ZEL_INT32, INST *psB, ZEL_INT32)
{
	INST_PIPE eA = GetInstPipe(psState, psA);
	INST_PIPE eB = GetInstPipe(psState, psB);
	bool bPlain = GetMemCacheMode(psState, psA) <= 1 && GetMemCacheMode(psState, psB) <= 1 && eA == eB;
	return (bPlain || (MemoryPipe(eA) && MemoryPipe(eB))) ? ZEL_TRUE : ZEL_FALSE;
}

// The tests are found by position, so their order has to follow the graph's filter numbering.
const DGRAPH_EDGE_FILTER g_apfnModelPairTests[DGRAPH_FILTER_COUNT] = {SamePipe, SamePipeInOrderWrites,
                                                                      SfuSecondSource, OrderedMemoryWrite};

// A pending result: its block and position.
typedef std::pair<ZEL_UINT32, ZEL_UINT32> WriterKey;

struct WriterInfo {
	const INST *psInst = nullptr;
	bool bControl = true;
	INST_PIPE ePipe = INST_PIPE_UNDEF;
	ZEL_UINT32 uPredReg = ZOR_PREDREG_NONE;
	bool bPredNegate = false;
	// Writes of the predicate register earlier in the block.
	ZEL_UINT32 uPredEpoch = 0;
	// The fence it sets: kind (0 none) and number.
	ZEL_UINT32 eSetKind = 0;
	ZEL_UINT32 uSetNum = 0;
	// Vertices this instruction depends on.
	std::vector<ZEL_UINT32> auDependsOn;
};

// The index into asInsts is at once the dependence graph's vertex number and the position in a
// WriterKey, so entries must be added in vertex order without gaps.
struct BlockModel {
	const CODEBLOCK *psBlock = nullptr;
	std::vector<WriterInfo> asInsts;
};

class FenceModel {
public:
	FenceModel(ZOR_STATE *psStateIn, const FUNC *psFuncIn) : psState(psStateIn), psFunc(psFuncIn) {}

	std::string Run();

private:
	void Describe(const CODEBLOCK *psBlock);
	std::set<WriterKey> Simulate(ZEL_UINT32 uBlock, std::set<WriterKey> sPending, bool bReport);
	void Deliver(std::set<WriterKey> &sPending, const std::set<WriterKey> &sDue);
	bool Covers(const WriterInfo &sLater, const WriterInfo &sEarlier) const;
	// The reference stays valid during simulation because asBlocks no longer grows once Run has
	// described the blocks.
	const WriterInfo &Info(const WriterKey &sKey) const { return asBlocks[sKey.first].asInsts[sKey.second]; }
	std::ostream &Fault(const CODEBLOCK *psBlock, const INST *psInst);

	ZOR_STATE *psState;
	const FUNC *psFunc;
	// Filled in apsAllBlocks order. Run looks up predecessors by uIdx, so a block's uIdx has to
	// equal its place in that array.
	std::vector<BlockModel> asBlocks;
	std::ostringstream sOut;
};

// Writes only the prefix and hands back the stream; the caller adds the message and the newline. A
// null psInst gives a fault about the block as a whole.
std::ostream &FenceModel::Fault(const CODEBLOCK *psBlock, const INST *psInst)
{
	sOut << "block " << psBlock->uIdx;
	if (psInst != nullptr) {
		sOut << " [" << PrintInst(psInst) << "]";
	}
	sOut << ": ";
	return sOut;
}

// Works in two passes, since an edge can only be stored once the entry it points to exists. What
// is needed is copied out before the graph is destroyed.
void FenceModel::Describe(const CODEBLOCK *psBlock)
{
	BlockModel sModel;
	sModel.psBlock = psBlock;
	DGRAPH *psDGraph = DGraph_Create(psState);
	DGraph_BuildBlock(psDGraph, const_cast<CODEBLOCK *>(psBlock), g_apfnModelPairTests, 1);
	std::map<ZEL_UINT32, ZEL_UINT32> mPredWrites;
	for (ZEL_UINT32 uVertex = 0; uVertex < psDGraph->uNumInsts; uVertex++) {
		const INST *psInst = DGraph_GetVertexInst(psDGraph, uVertex);
		WriterInfo sInfo;
		sInfo.psInst = psInst;
		sInfo.bControl = (g_psInstDesc[psInst->eOpcode].uFlags & DESC_FLAGS_CONTROL) != 0;
		sInfo.ePipe = GetInstPipe(psState, psInst);
		ZEL_BOOL bNegate = ZEL_FALSE;
		GetPredicate(psInst, &sInfo.uPredReg, &bNegate);
		sInfo.bPredNegate = bNegate != 0;
		// Taken before this instruction's own destinations are counted. An instruction that is
		// guarded by a predicate and also rewrites it gets epoch 0, and the next one guarded by it
		// gets epoch 1.
		sInfo.uPredEpoch = sInfo.uPredReg == ZOR_PREDREG_NONE ? 0U : mPredWrites[sInfo.uPredReg];
		sInfo.eSetKind = psInst->sSetFence.eType;
		sInfo.uSetNum = psInst->sSetFence.uNum;
		sModel.asInsts.push_back(sInfo);
		for (ZEL_UINT32 uDest = 0; uDest < psInst->uDestCount; uDest++) {
			if (psInst->asDest[uDest].uType == ZOR_REGTYPE_PREDICATE) {
				mPredWrites[psInst->asDest[uDest].uNumber]++;
			}
		}
	}
	// The graph lists successors; Simulate asks what an instruction waits for, so the edges are
	// stored reversed.
	for (ZEL_UINT32 uVertex = 0; uVertex < psDGraph->uNumInsts; uVertex++) {
		DAGRAPH_SUCC_ITERATOR sIter;
		for (DAGraph_SuccIterInit(psState, psDGraph->psGraph, uVertex, &sIter); sIter.uCurrentVertex != ZOR_UNDEF;
		     DAGraph_SuccIterNext(&sIter)) {
			sModel.asInsts[sIter.uCurrentVertex].auDependsOn.push_back(uVertex);
		}
	}
	DGraph_Destroy(psState, &psDGraph);
	asBlocks.push_back(sModel);
}

// Tells whether the arrival of the later result proves that the earlier one has arrived. Different
// pipes have no common order. A predicated later instruction may be skipped, so outside the
// in-order pipe it proves something only when both share register, sense and epoch and thus run or
// are skipped together.
bool FenceModel::Covers(const WriterInfo &sLater, const WriterInfo &sEarlier) const
{
	if (sLater.ePipe != sEarlier.ePipe) {
		return false;
	}
	// The in-order pipe delivers in issue order, whether an instruction runs or not.
	if (sLater.uPredReg == ZOR_PREDREG_NONE || g_asPipeDesc[sLater.ePipe].bInOrder) {
		return true;
	}
	return sLater.uPredReg == sEarlier.uPredReg && sLater.bPredNegate == sEarlier.bPredNegate &&
	       sLater.uPredEpoch == sEarlier.uPredEpoch;
}

// Clears the awaited results and the older ones they cover. With unpredicated writers at positions
// 2 and 5 of one pipe, waiting for 5 also clears 2, even if 2 sets no fence. Positions are
// compared only within a block, as they give no order between blocks.
void FenceModel::Deliver(std::set<WriterKey> &sPending, const std::set<WriterKey> &sDue)
{
	for (const WriterKey &sKey : sDue) {
		sPending.erase(sKey);
	}
	// The pipe signals in issue order.
	for (auto sIt = sPending.begin(); sIt != sPending.end();) {
		bool bCovered = false;
		for (const WriterKey &sKey : sDue) {
			if (sKey.first == sIt->first && sKey.second > sIt->second && Covers(Info(sKey), Info(*sIt))) {
				bCovered = true;
				break;
			}
		}
		sIt = bCovered ? sPending.erase(sIt) : std::next(sIt);
	}
}

// Takes the pending set by value, changes its copy and returns what is left at the block's end.
// The state changes are the same with or without bReport, so the reporting run sees what the last
// silent round settled on.
std::set<WriterKey> FenceModel::Simulate(ZEL_UINT32 uBlock, std::set<WriterKey> sPending, bool bReport)
{
	const BlockModel &sModel = asBlocks[uBlock];
	const CODEBLOCK *psBlock = sModel.psBlock;
	// Results that flowed in and are still pending, by fence.
	auto fnInflowOnFence = [&](ZEL_UINT32 eKind, ZEL_UINT32 uNum) {
		for (const WriterKey &sKey : sPending) {
			if (sKey.first != uBlock && Info(sKey).eSetKind == eKind && Info(sKey).uSetNum == uNum) {
				return true;
			}
		}
		return false;
	};
	// Returns a copy, so Deliver can erase from sPending while it reads the due set. Mask 2 picks
	// the results on fence number 1.
	auto fnWaiting = [&](ZEL_UINT32 eKind, ZEL_UINT32 uMask) {
		std::set<WriterKey> sDue;
		for (const WriterKey &sKey : sPending) {
			const WriterInfo &sInfo = Info(sKey);
			if (sInfo.eSetKind == eKind && ((uMask >> sInfo.uSetNum) & 1U) != 0) {
				sDue.insert(sKey);
			}
		}
		return sDue;
	};
	const INST *psPrev = nullptr;
	for (ZEL_UINT32 uPos = 0; uPos < sModel.asInsts.size(); uPos++) {
		const WriterInfo &sInfo = sModel.asInsts[uPos];
		const INST *psInst = sInfo.psInst;
		if (bReport) {
			if (sInfo.ePipe >= INST_PIPE_COUNT) {
				Fault(psBlock, psInst) << "runs in no pipe\n";
			}
			// A descheduling mask of 7 passes, while 8 leaves a bit after the shift by three and
			// is reported.
			if ((psInst->uDeschedFenceMask >> kDeschedFences) != 0 || (psInst->uStallFenceMask >> kStallCounters) != 0) {
				Fault(psBlock, psInst) << "waits on a fence the hardware does not have\n";
			}
			bool bBadSet = (sInfo.eSetKind == kSetStall && sInfo.uSetNum >= kStallCounters) ||
			               (sInfo.eSetKind == kSetDesched && sInfo.uSetNum >= kDeschedFences) || sInfo.eSetKind > 2;
			if (bBadSet) {
				Fault(psBlock, psInst) << "sets a fence the hardware does not have\n";
			}
			// The stall wait is applied before the instruction's own result becomes pending. The
			// descheduling wait comes after it, so setting and awaiting the same descheduling
			// fence is allowed.
			if (sInfo.eSetKind == kSetStall && ((psInst->uStallFenceMask >> sInfo.uSetNum) & 1U) != 0) {
				Fault(psBlock, psInst) << "waits on the stall counter it sets\n";
			}
			if (!sInfo.bControl && sInfo.ePipe < INST_PIPE_COUNT && g_asPipeDesc[sInfo.ePipe].bAlwaysAttachFence &&
			    sInfo.eSetKind == 0) {
				Fault(psBlock, psInst) << "sets no fence in a pipe that needs one\n";
			}
			// Neighbours are compared within a block only, as psPrev starts out null. Stall masks
			// 1 and 3 share bit 0 and break the rule; masks 1 and 2 do not.
			if (psPrev != nullptr && FopGroupOpcodes().count(psPrev->eOpcode) != 0 &&
			    FopGroupOpcodes().count(psInst->eOpcode) != 0) {
				bool bSameSet = psPrev->sSetFence.eType == kSetStall && sInfo.eSetKind == kSetStall &&
				                psPrev->sSetFence.uNum == sInfo.uSetNum;
				if (bSameSet || (psPrev->uStallFenceMask & psInst->uStallFenceMask) != 0) {
					Fault(psBlock, psInst) << "breaks the stall rule of neighbouring floating-point instructions\n";
				}
			}
		}
		psPrev = psInst;

		// Stall waits take effect before the dependence check below and can therefore satisfy this
		// instruction's own dependences.
		Deliver(sPending, fnWaiting(kSetStall, psInst->uStallFenceMask));
		if (bReport) {
			for (ZEL_UINT32 uDep : sInfo.auDependsOn) {
				const WriterInfo &sWriter = sModel.asInsts[uDep];
				// A writer in the same in-order pipe may still be pending, because that pipe keeps
				// the two in sequence without a fence.
				bool bInOrder = sWriter.ePipe < INST_PIPE_COUNT && g_asPipeDesc[sWriter.ePipe].bInOrder &&
				                sWriter.ePipe == sInfo.ePipe;
				if (sPending.count(WriterKey(uBlock, uDep)) != 0 && !bInOrder) {
					Fault(psBlock, psInst) << "issues before the result of [" << PrintInst(sWriter.psInst)
					                       << "] it depends on has arrived\n";
				}
			}
			// A descheduling wait on this same instruction comes too late to clear the
			// predecessor's result.
			if (sInfo.eSetKind != 0 && fnInflowOnFence(sInfo.eSetKind, sInfo.uSetNum)) {
				Fault(psBlock, psInst) << "sets a fence that a predecessor's result is still pending on\n";
			}
		}
		if (!sInfo.bControl) {
			sPending.insert(WriterKey(uBlock, uPos));
		}
		// Must follow the insertion, so that the wait can cover this instruction's own result. It
		// helps the instructions after this one, not this one's dependences.
		Deliver(sPending, fnWaiting(kSetDesched, psInst->uDeschedFenceMask));
	}
	// Only blocks without successors have to end with nothing pending; elsewhere the leftovers
	// flow on.
	if (bReport && psBlock->uNumSuccs == 0 && !sPending.empty()) {
		Fault(psBlock, nullptr) << sPending.size() << " results still pending at the end, the first ["
		                        << PrintInst(Info(*sPending.begin()).psInst) << "]\n";
	}
	return sPending;
}

std::string FenceModel::Run()
{
	const CFG *psCfg = &psFunc->sCfg;
	for (ZEL_UINT32 uBlock = 0; uBlock < psCfg->uNumBlocks; uBlock++) {
		Describe(psCfg->apsAllBlocks[uBlock]);
	}
	std::vector<std::set<WriterKey>> asExit(psCfg->uNumBlocks);
	// Joins the exits of all predecessors: a result pending on one incoming path counts as
	// pending.
	auto fnEntry = [&](ZEL_UINT32 uBlock) {
		std::set<WriterKey> sEntry;
		const CODEBLOCK *psBlock = psCfg->apsAllBlocks[uBlock];
		for (ZEL_UINT32 uPred = 0; psBlock->asPreds != nullptr && uPred < psBlock->uNumPreds; uPred++) {
			const std::set<WriterKey> &sPredExit = asExit[psBlock->asPreds[uPred].psDest->uIdx];
			sEntry.insert(sPredExit.begin(), sPredExit.end());
		}
		return sEntry;
	};
	// Exit sets start empty, so a block that loops to itself sees its own leftovers only in the
	// second round. Reporting earlier could miss faults that depend on them.
	for (bool bChanged = true; bChanged;) {
		bChanged = false;
		for (ZEL_UINT32 uBlock = 0; uBlock < psCfg->uNumBlocks; uBlock++) {
			std::set<WriterKey> sExit = Simulate(uBlock, fnEntry(uBlock), false);
			if (sExit != asExit[uBlock]) {
				asExit[uBlock] = sExit;
				bChanged = true;
			}
		}
	}
	for (ZEL_UINT32 uBlock = 0; uBlock < psCfg->uNumBlocks; uBlock++) {
		Simulate(uBlock, fnEntry(uBlock), true);
	}
	return sOut.str();
}

} // namespace

// An empty string means that no fault was found.
std::string CheckFences(ZOR_STATE *psState, const FUNC *psFunc)
{
	FenceModel sModel(psState, psFunc);
	return sModel.Run();
}
