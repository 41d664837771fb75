/*
 * Tests the IR for inner consistency and gathers the mismatches as text in a stream, so that one
 * run can report several. CheckAllFuncs goes from functions to graphs to blocks, comparing links
 * from both ends and recounting stored counters. If the state is in SSA form, CheckSSA then
 * collects the definitions and uses of all functions and tests dominance, and the use/def chains
 * come last. Register groups are a separate pass that needs the group index to exist. The free
 * functions near the end wrap one checker each and return its report, and InternalErrorText cuts
 * the message out of a captured abort.
 */
#include "support/ir_check.h"

#include <algorithm>
#include <map>
#include <utility>
#include <vector>

#include "base/state_flags.h"
#include "ir/cfg_phi.h"
#include "ir/bank_rules.h"
#include "ir/inst_query.h"
#include "ir/inst_reg_groups.h"
#include "ir/inst_types.h"
#include "ir/reg_access.h"
#include "ir/reg_groups.h"
#include "ir/vec_array.h"
#include "ir/vreg.h"
#include "ir/fixed_reg.h"
#include "support/usedef_check.h"

// Starts a new line of the report and returns the stream, so that the caller completes the message
// with <<.
std::ostream &IrChecker::Fail()
{
	return sOut << "\n";
}

std::ostream &IrChecker::Fail(const CODEBLOCK *psBlock)
{
	return sOut << "\nblock " << psBlock->uGlobalIdx << " (idx " << psBlock->uIdx << "): ";
}

static ZEL_UINT32 ExpectedSuccCount(const CODEBLOCK *psBlock)
{
	// A switch may have any number of successors, so it is compared with its own count and cannot
	// fail here; CheckBlockEdges tests its default index instead. ZOR_UNDEF stands for a kind
	// without a valid count, such as the undefined one Func leaves on unlinked blocks.
	switch (psBlock->eType) {
	case CBTYPE_EXIT:
	case CBTYPE_NORETURN:
		return 0;
	case CBTYPE_UNCOND:
		return 1;
	case CBTYPE_COND:
	case CBTYPE_BRLT:
		return 2;
	case CBTYPE_EXECPRED_COND:
		return CFG_EXECPRED_COND_SUCC_COUNT;
	case CBTYPE_SWITCH:
		return psBlock->uNumSuccs;
	default:
		return ZOR_UNDEF;
	}
}

// Each edge is stored twice, and each half holds the index of the other. If successor 1 of A is B
// with uDestIdx 0, then entry 0 of B's predecessors must name A with uDestIdx 1. The indices also
// keep two edges between the same pair of blocks apart.
void IrChecker::CheckBlockEdges(const CODEBLOCK *psBlock)
{
	ZEL_UINT32 uExpected = ExpectedSuccCount(psBlock);
	if (uExpected == ZOR_UNDEF) {
		Fail(psBlock) << "no kind (eType " << psBlock->eType << ")";
	} else if (uExpected != psBlock->uNumSuccs) {
		Fail(psBlock) << "kind " << psBlock->eType << " with " << psBlock->uNumSuccs << " successors";
	}
	if (psBlock->eType == CBTYPE_SWITCH && psBlock->u.sSwitch.uDefaultSucc >= psBlock->uNumSuccs) {
		Fail(psBlock) << "switch default " << psBlock->u.sSwitch.uDefaultSucc << " out of range";
	}
	// The loops below would read through the null array, so the block is given up here.
	if (psBlock->uNumSuccs > 0 && psBlock->asSuccs == nullptr) {
		Fail(psBlock) << "successor count without array";
		return;
	}
	for (ZEL_UINT32 uSucc = 0; uSucc < psBlock->uNumSuccs; uSucc++) {
		const CODEBLOCK_EDGE *psEdge = &psBlock->asSuccs[uSucc];
		const CODEBLOCK *psSucc = psEdge->psDest;
		if (psSucc == nullptr || psSucc->psOwner != psBlock->psOwner) {
			Fail(psBlock) << "successor " << uSucc << " outside the graph";
			continue;
		}
		// Without a predecessor array there is nothing to match; CheckCfg compares the plain
		// counts in that case.
		if (psSucc->asPreds == nullptr) {
			continue;
		}
		// The index is tested first, which keeps the two reads after it inside the array.
		if (psEdge->uDestIdx >= psSucc->uNumPreds || psSucc->asPreds[psEdge->uDestIdx].psDest != psBlock ||
		    psSucc->asPreds[psEdge->uDestIdx].uDestIdx != uSucc) {
			Fail(psBlock) << "successor " << uSucc << " not matched at predecessor " << psEdge->uDestIdx << " of block "
			              << psSucc->uGlobalIdx;
		}
	}
	if (psBlock->asPreds == nullptr) {
		// A count without an array is allowed only while the front end is still at work.
		if (psBlock->uNumPreds > 0 && (psState->uFlags & ZOR_FLAGS_INTERMEDIATE_CODE_GENERATED) != 0) {
			Fail(psBlock) << psBlock->uNumPreds << " predecessors without array";
		}
		return;
	}
	// The same test from the other end finds predecessor entries that no successor edge refers to,
	// such as one left behind when an edge was moved.
	for (ZEL_UINT32 uPred = 0; uPred < psBlock->uNumPreds; uPred++) {
		const CODEBLOCK_EDGE *psEdge = &psBlock->asPreds[uPred];
		const CODEBLOCK *psPred = psEdge->psDest;
		if (psPred == nullptr || psPred->psOwner != psBlock->psOwner) {
			Fail(psBlock) << "predecessor " << uPred << " outside the graph";
			continue;
		}
		if (psEdge->uDestIdx >= psPred->uNumSuccs || psPred->asSuccs[psEdge->uDestIdx].psDest != psBlock ||
		    psPred->asSuccs[psEdge->uDestIdx].uDestIdx != uPred) {
			Fail(psBlock) << "predecessor " << uPred << " not matched at successor " << psEdge->uDestIdx << " of block "
			              << psPred->uGlobalIdx;
		}
	}
}

// One walk over the instruction list recomputes links, order keys and counters and collects the
// PHIs; a second walk compares those with the separate PHI list.
void IrChecker::CheckBlockInsts(const CODEBLOCK *psBlock)
{
	const ORDERED_LIST *psList = &psBlock->sInstList;
	ZEL_UINT32 uCount = 0;
	ZEL_UINT32 uCalls = 0;
	ZEL_UINT64 uLastDist = 0;
	// The map sorts by uGlobalId, so iterating over it gives the PHIs in creation order wherever
	// they stand in the block.
	std::map<ZEL_UINT32, const INST *> sPhis;
	const ORDERED_LIST_ENTRY *psPrev = nullptr;
	for (const ORDERED_LIST_ENTRY *psEntry = psList->psHead; psEntry != nullptr; psEntry = psEntry->psNext) {
		const INST *psInst = INST_FROM_BLOCK_ENTRY(const_cast<ORDERED_LIST_ENTRY *>(psEntry));
		if (psEntry->psPrev != psPrev) {
			Fail(psBlock) << "broken back link at instruction " << uCount;
		}
		if (psInst->psBlock != psBlock) {
			Fail(psBlock) << "instruction " << uCount << " names another block";
		}
		// Keys count as distances from the list's base key and must grow strictly. With base 100,
		// keys 110 and 120 give 10 and 20. A first key equal to the base gives 0 and is reported,
		// as uLastDist starts at 0.
		ZEL_UINT64 uDist = psEntry->uOrderKey - psList->uBaseKey;
		if (uDist <= uLastDist) {
			Fail(psBlock) << "order key of instruction " << uCount << " does not increase";
		}
		uLastDist = uDist;
		if (psInst->eOpcode == ICALL) {
			uCalls++;
		}
		if (psInst->eOpcode == IPHI) {
			sPhis[psInst->uGlobalId] = psInst;
			// Uses the count rather than the array, so it also works before predecessor arrays
			// exist.
			if (psInst->uArgumentCount != psBlock->uNumPreds) {
				Fail(psBlock) << "PHI " << psInst->uGlobalId << " has " << psInst->uArgumentCount << " arguments for "
				              << psBlock->uNumPreds << " predecessors";
			}
		}
		psPrev = psEntry;
		uCount++;
	}
	// For an empty list psPrev is still null, so the tail must be null too.
	if (psList->psTail != psPrev) {
		Fail(psBlock) << "tail is not the last instruction";
	}
	if (uCount != psBlock->uInstCount) {
		Fail(psBlock) << "uInstCount " << psBlock->uInstCount << ", " << uCount << " instructions";
	}
	if (uCalls != psBlock->uCallCount) {
		Fail(psBlock) << "uCallCount " << psBlock->uCallCount << ", " << uCalls << " calls";
	}

	// Both sequences advance in step. If the block holds PHIs 4 and 9 and the list only 4, the
	// walk ends with itPhi at 9, which is then reported as missing.
	auto itPhi = sPhis.begin();
	const ZOR_LIST_ENTRY *psPrevPhi = nullptr;
	for (const ZOR_LIST_ENTRY *psEntry = psBlock->sPHIInstList.psHead; psEntry != nullptr; psEntry = psEntry->psNext) {
		const INST *psPhi = PhiFromListEntry(psEntry);
		if (psEntry->psPrev != psPrevPhi) {
			Fail(psBlock) << "broken back link in the PHI list";
		}
		if (itPhi == sPhis.end() || itPhi->second != psPhi) {
			Fail(psBlock) << "PHI list does not hold the block's PHIs in creation order";
			// After one mismatch the two sequences are out of step, and further comparisons would
			// only repeat the error.
			break;
		}
		psPrevPhi = psEntry;
		++itPhi;
	}
	if (itPhi != sPhis.end()) {
		Fail(psBlock) << "PHI " << itPhi->first << " missing from the PHI list";
	}
}

// A conditional or switch block reads an operand without any instruction, so its use record lies
// in the block itself. Such a record must point back to the block, carry the matching use type and
// have ZOR_UNDEF as its location.
void IrChecker::CheckBlockUses(const CODEBLOCK *psBlock)
{
	const ARG *psArg;
	const USEDEF *psUse;
	USEDEF_TYPE eType;
	if (psBlock->eType == CBTYPE_COND) {
		psArg = &psBlock->u.sCond.sPredSrc;
		psUse = &psBlock->u.sCond.sPredSrcUse;
		eType = USE_TYPE_COND;
	} else if (psBlock->eType == CBTYPE_SWITCH) {
		psArg = &psBlock->u.sSwitch.sArg;
		psUse = &psBlock->u.sSwitch.sArgUse;
		eType = USE_TYPE_SWITCH;
	} else {
		return;
	}
	if (psUse->u.psBlock != psBlock || psUse->eType != eType || psUse->uLocation != ZOR_UNDEF) {
		Fail(psBlock) << "use record does not describe the block";
	}
	// Looks the chain up again from the operand and compares pointers. This catches a record that
	// stayed on the old register's chain after the operand was changed.
	USEDEF_CHAIN *psChain = GetRegisterUseDefChain(psState, psArg->uType, psArg->uNumber);
	if (psUse->psUseDefChain != psChain) {
		Fail(psBlock) << "use of its " << (eType == USE_TYPE_COND ? "predicate" : "selector")
		              << " not linked into that register's chain";
	}
}

void IrChecker::CheckCfg(const CFG *psCfg)
{
	if (psCfg->uNumBlocks > psCfg->uNumBlocksAllocated) {
		Fail() << "graph holds " << psCfg->uNumBlocks << " blocks in room for " << psCfg->uNumBlocksAllocated;
		// The slots past the allocated room cannot be read, so nothing else in this graph is
		// tested.
		return;
	}
	ZEL_UINT32 uCalls = 0;
	for (ZEL_UINT32 uBlock = 0; uBlock < psCfg->uNumBlocks; uBlock++) {
		const CODEBLOCK *psBlock = psCfg->apsAllBlocks[uBlock];
		if (psBlock == nullptr) {
			Fail() << "empty slot " << uBlock;
			continue;
		}
		if (psBlock->uIdx != uBlock || psBlock->psOwner != psCfg) {
			Fail(psBlock) << "sits at " << uBlock;
		}
		// psExit names one block, so a second block of exit kind shows up here.
		if (psBlock->eType == CBTYPE_EXIT && psCfg->psExit != psBlock) {
			Fail(psBlock) << "exit kind but not the exit";
		}
		uCalls += psBlock->uCallCount;
		CheckBlockEdges(psBlock);
		CheckBlockInsts(psBlock);
		CheckBlockUses(psBlock);
	}
	if (psCfg->psEntry == nullptr || psCfg->psEntry->psOwner != psCfg) {
		Fail() << "entry not in the graph";
	}
	// A graph may have no exit, but one that is named must belong to the graph and have the exit
	// kind.
	if (psCfg->psExit != nullptr && (psCfg->psExit->psOwner != psCfg || psCfg->psExit->eType != CBTYPE_EXIT)) {
		Fail() << "exit not an exit block of the graph";
	}
	if (psCfg->psFunc == nullptr) {
		// The function's call counter covers its own graph, so the sum is compared only if this is
		// that graph.
		Fail() << "graph without function";
	} else if (psCfg == &psCfg->psFunc->sCfg && uCalls != psCfg->psFunc->uCallCount) {
		Fail() << "function uCallCount " << psCfg->psFunc->uCallCount << ", blocks hold " << uCalls;
	}
	// Without predecessor arrays the counts must still match the edges.
	if ((psState->uFlags & ZOR_FLAGS_INTERMEDIATE_CODE_GENERATED) == 0) {
		std::map<const CODEBLOCK *, ZEL_UINT32> sIncoming;
		for (ZEL_UINT32 uBlock = 0; uBlock < psCfg->uNumBlocks; uBlock++) {
			const CODEBLOCK *psBlock = psCfg->apsAllBlocks[uBlock];
			for (ZEL_UINT32 uSucc = 0; psBlock != nullptr && uSucc < psBlock->uNumSuccs; uSucc++) {
				// Counts edges, not distinct blocks: a conditional with both arms on one target
				// adds 2 to it.
				sIncoming[psBlock->asSuccs[uSucc].psDest]++;
			}
		}
		for (ZEL_UINT32 uBlock = 0; uBlock < psCfg->uNumBlocks; uBlock++) {
			const CODEBLOCK *psBlock = psCfg->apsAllBlocks[uBlock];
			// The lookup gives 0 for a block that no edge enters, so its uNumPreds must be 0 as
			// well.
			if (psBlock != nullptr && psBlock->uNumPreds != sIncoming[psBlock]) {
				Fail(psBlock) << "uNumPreds " << psBlock->uNumPreds << ", " << sIncoming[psBlock] << " incoming edges";
			}
		}
	}
}

void IrChecker::CheckFunc(const FUNC *psFunc)
{
	if (psFunc->sCfg.psFunc != psFunc) {
		Fail() << "function " << psFunc->uLabel << ": graph names another function";
	}
	CheckCfg(&psFunc->sCfg);
}

namespace {

// The type is part of the key because a temporary and a predicate may have the same number.
typedef std::pair<ZEL_UINT32, ZEL_UINT32> SSA_REG;

// A definition or use: its function, block and position in the block (-1
// before every instruction, INT32_MAX after them).
struct SsaSite {
	const FUNC *psFunc;
	const CODEBLOCK *psBlock;
	int iPos;
};

// With these bounds a plain < orders all sites of a block: a function input comes before
// instruction 0, and a branch operand after the last instruction.
constexpr int SITE_START = -1;
constexpr int SITE_END = 0x7FFFFFFF;

// Only virtual temporaries and predicates are held to the SSA rules; Def and Use drop other
// operands.
bool IsSSAReg(const ARG &sArg)
{
	return sArg.uType == ZOR_REGTYPE_TEMP || sArg.uType == ZOR_REGTYPE_PREDICATE;
}

struct SsaChecker {
	ZOR_STATE *psState;
	// All definitions are kept, not just the first, so that CheckSSA can report a register that
	// has several.
	std::map<SSA_REG, std::vector<SsaSite>> mDefs;
	std::vector<std::pair<SSA_REG, SsaSite>> asUses;
	// Per function and block: pre-order number in the dominator tree and the
	// largest number in its subtree (-1 for a block the entry does not reach).
	std::map<const FUNC *, std::vector<std::pair<int, int>>> mDomIntervals;

	void Def(const ARG &sArg, const SsaSite &sSite)
	{
		if (IsSSAReg(sArg)) {
			mDefs[SSA_REG(sArg.uType, sArg.uNumber)].push_back(sSite);
		}
	}
	void Use(const ARG &sArg, const SsaSite &sSite)
	{
		if (IsSSAReg(sArg)) {
			asUses.emplace_back(SSA_REG(sArg.uType, sArg.uNumber), sSite);
		}
	}

	// Treats the fixed registers of one program as definitions (inputs) or uses (outputs) at the
	// given site. A program without a list adds nothing.
	void FixedRegs(ZEL_UINT32 eProgram, ZEL_UINT32 eLocation, const SsaSite &sSite)
	{
		const FIXED_REG_LIST *psList = psState->apsProgram[eProgram];
		for (const ZOR_LIST_ENTRY *psEntry = psList != nullptr ? psList->sList.psHead : nullptr; psEntry != nullptr;
		     psEntry = psEntry->psNext) {
			const FIXED_REG *psFixedReg = FIXED_REG_FROM_ENTRY(psEntry);
			// Skips entries of the other location and those tied to a register array.
			if (psFixedReg->eLocation != eLocation || psFixedReg->uRegArrayIdx != ZOR_UNDEF) {
				continue;
			}
			for (ZEL_UINT32 uReg = 0; uReg < psFixedReg->uConsecutiveRegsCount; uReg++) {
				// Def and Use read only the type and the number, so the remaining fields can stay
				// empty.
				ARG sArg = {psFixedReg->uVRegType, psFixedReg->auVRegNum[uReg], nullptr, 0};
				if (eLocation == FIXED_REG_LOCATION_INPUT) {
					Def(sArg, sSite);
				} else {
					Use(sArg, sSite);
				}
			}
		}
	}

	// Immediate dominators by the iterative algorithm over reverse post-order
	// (-1 for the entry and unreachable blocks).
	static std::vector<int> IDoms(const CFG *psCfg)
	{
		const int iCount = static_cast<int>(psCfg->uNumBlocks);
		// Maps a block index to its place in reverse post-order; blocks the entry does not reach
		// keep -1.
		std::vector<int> aiOrder(iCount, -1);
		std::vector<int> aiRpo;
		if (psCfg->psEntry == nullptr) {
			return std::vector<int>(iCount, -1);
		}
		// A depth-first walk with its own stack, where each entry holds a block and the next
		// successor to try. A block is added once all its successors are done, which gives
		// post-order, and the reversal below turns that round.
		std::vector<std::pair<const CODEBLOCK *, ZEL_UINT32>> asStack = {{psCfg->psEntry, 0}};
		std::vector<bool> abSeen(iCount, false);
		abSeen[psCfg->psEntry->uIdx] = true;
		while (!asStack.empty()) {
			auto &sTop = asStack.back();
			if (sTop.second < sTop.first->uNumSuccs) {
				// The successor index must advance before emplace_back, which may move the stack's
				// storage and leave sTop dangling.
				const CODEBLOCK *psSucc = sTop.first->asSuccs[sTop.second++].psDest;
				if (!abSeen[psSucc->uIdx]) {
					abSeen[psSucc->uIdx] = true;
					asStack.emplace_back(psSucc, 0);
				}
				continue;
			}
			aiRpo.push_back(static_cast<int>(sTop.first->uIdx));
			asStack.pop_back();
		}
		std::reverse(aiRpo.begin(), aiRpo.end());
		for (size_t u = 0; u < aiRpo.size(); u++) {
			aiOrder[aiRpo[u]] = static_cast<int>(u);
		}
		std::vector<int> aiIDom(iCount, -1);
		const int iEntry = static_cast<int>(psCfg->psEntry->uIdx);
		// While the algorithm runs the entry is its own dominator. That marks it as processed and
		// stops the upward walks there; the value goes back to -1 at the end.
		aiIDom[iEntry] = iEntry;
		// One pass may not be enough for loops, since the source of a back edge stands later in
		// the order than its target. Passes repeat until nothing changes.
		for (bool bChanged = true; bChanged;) {
			bChanged = false;
			for (size_t u = 1; u < aiRpo.size(); u++) {
				const CODEBLOCK *psBlock = psCfg->apsAllBlocks[aiRpo[u]];
				int iNew = -1;
				// Reads asPreds directly, so a block with predecessors must have the array by the
				// time SSA form is checked.
				for (ZEL_UINT32 uPred = 0; uPred < psBlock->uNumPreds; uPred++) {
					int iPred = static_cast<int>(psBlock->asPreds[uPred].psDest->uIdx);
					// This predecessor is unreachable or has not been visited yet, so it says
					// nothing for now.
					if (aiIDom[iPred] < 0) {
						continue;
					}
					if (iNew < 0) {
						iNew = iPred;
						continue;
					}
					// Climbs from both blocks to their nearest common dominator, each time moving
					// the one later in the order. In a diamond 0 to 1 and 2 to 3 the order is 0,
					// 2, 1, 3. For block 3, iA is 2 and iB is 1; iB climbs to 0, then iA does too,
					// so 0 dominates 3.
					int iA = iPred, iB = iNew;
					while (iA != iB) {
						while (aiOrder[iA] > aiOrder[iB]) {
							iA = aiIDom[iA];
						}
						while (aiOrder[iB] > aiOrder[iA]) {
							iB = aiIDom[iB];
						}
					}
					iNew = iA;
				}
				if (iNew != aiIDom[aiRpo[u]]) {
					aiIDom[aiRpo[u]] = iNew;
					bChanged = true;
				}
			}
		}
		aiIDom[iEntry] = -1;
		return aiIDom;
	}

	// Turns the immediate dominators into a numbered tree, then records each definition and use of
	// the function with its site. The sites are compared only in CheckSSA, after all functions are
	// collected.
	void Collect(const FUNC *psFunc)
	{
		const CFG *psCfg = &psFunc->sCfg;
		std::vector<int> aiIDom = IDoms(psCfg);
		std::vector<std::vector<int>> aaChildren(aiIDom.size());
		for (size_t u = 0; u < aiIDom.size(); u++) {
			// The entry and unreachable blocks have -1 and become nobody's child.
			if (aiIDom[u] >= 0) {
				aaChildren[aiIDom[u]].push_back(static_cast<int>(u));
			}
		}
		std::vector<std::pair<int, int>> &asIntervals = mDomIntervals[psFunc];
		asIntervals.assign(aiIDom.size(), std::pair<int, int>(-1, -1));
		if (psCfg->psEntry != nullptr) {
			// Numbers the tree in pre-order, so that a subtree covers one unbroken range. In the
			// diamond, blocks 1, 2 and 3 are all children of 0, which gives 0 the interval 0 to 3
			// and the others 1 to 1, 2 to 2 and 3 to 3.
			int iNext = 0;
			std::vector<std::pair<int, size_t>> asStack = {{static_cast<int>(psCfg->psEntry->uIdx), 0}};
			asIntervals[psCfg->psEntry->uIdx].first = iNext++;
			while (!asStack.empty()) {
				auto &sTop = asStack.back();
				if (sTop.second < aaChildren[sTop.first].size()) {
					// As in IDoms, the child is fetched and the index moved on before the push can
					// invalidate sTop.
					int iChild = aaChildren[sTop.first][sTop.second++];
					asIntervals[iChild].first = iNext++;
					asStack.emplace_back(iChild, 0);
					continue;
				}
				// The last number handed out belongs to the last block of this subtree.
				asIntervals[sTop.first].second = iNext - 1;
				asStack.pop_back();
			}
		}

		const CODEBLOCK *psEntry = psCfg->psEntry;
		const CODEBLOCK *psExit = psCfg->psExit;
		// The main program may be split into fragments: fixed inputs are defined at the start of
		// the first and fixed outputs read at the end of the last. Those of the secondary program
		// are placed at the same two points.
		if (psFunc == psState->psMainFirstFragment) {
			FixedRegs(PROGRAM_MAIN, FIXED_REG_LOCATION_INPUT, {psFunc, psEntry, SITE_START});
			FixedRegs(PROGRAM_SECONDARY, FIXED_REG_LOCATION_INPUT, {psFunc, psEntry, SITE_START});
		}
		if (psFunc == psState->psMainLastFragment && psExit != nullptr) {
			FixedRegs(PROGRAM_MAIN, FIXED_REG_LOCATION_OUTPUT, {psFunc, psExit, SITE_END});
			FixedRegs(PROGRAM_SECONDARY, FIXED_REG_LOCATION_OUTPUT, {psFunc, psExit, SITE_END});
		}
		for (ZEL_UINT32 uIn = 0; uIn < psFunc->sIn.uCount; uIn++) {
			Def(psFunc->sIn.asArray[uIn], {psFunc, psEntry, SITE_START});
		}
		// Without an exit block there is no point at which the outputs would be read.
		for (ZEL_UINT32 uOut = 0; psExit != nullptr && uOut < psFunc->sOut.uCount; uOut++) {
			Use(psFunc->sOut.asArray[uOut], {psFunc, psExit, SITE_END});
		}
		for (ZEL_UINT32 uBlock = 0; uBlock < psCfg->uNumBlocks; uBlock++) {
			const CODEBLOCK *psBlock = psCfg->apsAllBlocks[uBlock];
			int iPos = 0;
			for (const INST *psInst = GetFirstInst(psBlock); psInst != nullptr; psInst = GetNextInst(psInst), iPos++) {
				SsaSite sSite = {psFunc, psBlock, iPos};
				for (ZEL_UINT32 uDest = 0; uDest < psInst->uDestCount; uDest++) {
					Def(psInst->asDest[uDest], sSite);
					// The old value of a destination is an input of the instruction, so it must be
					// defined before this position, not at it.
					if (psInst->apsOldDest[uDest] != nullptr) {
						Use(*psInst->apsOldDest[uDest], sSite);
					}
				}
				// A PHI reads argument i at the end of predecessor i, not where it stands. That
				// lets a loop header take a value that is computed later in the loop body. The
				// bound on uNumPreds keeps a PHI with too many arguments, already reported
				// elsewhere, from reading past the array.
				if (psInst->eOpcode == IPHI) {
					for (ZEL_UINT32 uArg = 0; uArg < psInst->uArgumentCount && uArg < psBlock->uNumPreds; uArg++) {
						Use(psInst->asArg[uArg], {psFunc, psBlock->asPreds[uArg].psDest, SITE_END});
					}
					continue;
				}
				for (ZEL_UINT32 uArg = 0; uArg < psInst->uArgumentCount; uArg++) {
					Use(psInst->asArg[uArg], sSite);
				}
				Use(psInst->sPredSrc, sSite);
			}
			// The block's own branch or switch operand is read after all its instructions, so a
			// definition anywhere in the block is early enough.
			if (psBlock->eType == CBTYPE_COND) {
				Use(psBlock->u.sCond.sPredSrc, {psFunc, psBlock, SITE_END});
			} else if (psBlock->eType == CBTYPE_SWITCH) {
				Use(psBlock->u.sSwitch.sArg, {psFunc, psBlock, SITE_END});
			}
		}
	}

	// Both sites must lie in the same function, because the intervals are looked up through the
	// definition's function alone; CheckSSA sorts out the other pairs first.
	bool Dominates(const SsaSite &sDef, const SsaSite &sUse)
	{
		if (sDef.psBlock == sUse.psBlock) {
			// The comparison is strict, so an instruction does not count as defining a register
			// that it reads itself.
			return sDef.iPos < sUse.iPos;
		}
		// A block dominates another if the other's number lies in its interval. In the diamond a
		// definition in block 0 (0 to 3) covers a use in block 3, while one in block 1 (1 to 1)
		// does not.
		const std::vector<std::pair<int, int>> &asIntervals = mDomIntervals[sDef.psFunc];
		const std::pair<int, int> &sD = asIntervals[sDef.psBlock->uIdx];
		const std::pair<int, int> &sU = asIntervals[sUse.psBlock->uIdx];
		// A use the entry does not reach runs never.
		return sU.first < 0 || (sD.first >= 0 && sD.first <= sU.first && sU.first <= sD.second);
	}
};

std::string RegText(const SSA_REG &sReg)
{
	return std::string(sReg.first == ZOR_REGTYPE_TEMP ? "r" : "p") + std::to_string(sReg.second);
}

} // namespace

void IrChecker::CheckSSA()
{
	// All functions are collected before any use is tested, since a register may be defined in a
	// function that comes later in the list.
	SsaChecker sChecker{psState, {}, {}, {}};
	for (ZOR_LIST_ENTRY *psEntry = psState->sFuncList.psHead; psEntry != nullptr; psEntry = psEntry->psNext) {
		sChecker.Collect(FUNC_FROM_LIST_ENTRY(psEntry));
	}
	for (const auto &sDefs : sChecker.mDefs) {
		if (sDefs.second.size() > 1) {
			Fail() << "SSA: " << RegText(sDefs.first) << " has " << sDefs.second.size() << " definitions";
		}
	}
	for (const auto &sUse : sChecker.asUses) {
		auto itDef = sChecker.mDefs.find(sUse.first);
		if (itDef == sChecker.mDefs.end()) {
			// Read where nothing writes: undefined, not wrong.
			continue;
		}
		// If a register has several definitions, which the loop above reports, only the first one
		// is tested for dominance.
		const SsaSite &sDef = itDef->second[0];
		if (sDef.psFunc != sUse.second.psFunc) {
			// Positions in different functions cannot be compared by dominance. A register may
			// cross functions only if it is defined in the first main fragment or in a function of
			// the secondary program.
			if (sDef.psFunc != psState->psMainFirstFragment && sDef.psFunc->eProgram != PROGRAM_SECONDARY) {
				Fail() << "SSA: " << RegText(sUse.first) << " defined in function " << sDef.psFunc->uLabel
				       << " and used in function " << sUse.second.psFunc->uLabel;
			}
			continue;
		}
		if (!sChecker.Dominates(sDef, sUse.second)) {
			Fail(sUse.second.psBlock) << "SSA: " << RegText(sUse.first) << " used at " << sUse.second.iPos
			                          << " where its definition in block " << sDef.psBlock->uGlobalIdx << " at "
			                          << sDef.iPos << " does not dominate";
		}
	}
}

void IrChecker::CheckAllFuncs()
{
	for (ZOR_LIST_ENTRY *psEntry = psState->sFuncList.psHead; psEntry != nullptr; psEntry = psEntry->psNext) {
		CheckFunc(FUNC_FROM_LIST_ENTRY(psEntry));
	}
	// Outside SSA form a register may have several definitions, so these rules would not hold.
	if (psState->uFlags2 & ZOR_FLAGS2_SSA_FORM) {
		CheckSSA();
	}
	std::string sChains = CheckUseDefChains(psState);
	if (!sChains.empty()) {
		Fail() << "use/def chains: " << sChains;
	}
}

// The register types a register may take: a temporary's own, an array's
// register, or the operand's own type.
static ZEL_UINT32 OperandTypeMask(ZOR_STATE *psState, const ARG *psArg)
{
	// The result has one bit per register type. ZOR_UNDEF, for a temporary without a register
	// record, means no restriction to the caller.
	if (psArg->uType == ZOR_REGTYPE_TEMP) {
		const VREGISTER *psVReg = GetVRegister(psState, ZOR_REGTYPE_TEMP, psArg->uNumber);
		return psVReg != nullptr ? psVReg->sValidHwRegisterMask : ZOR_UNDEF;
	}
	if (psArg->uType == ZOR_REGTYPE_REGARRAY && psArg->uNumber < psState->uNumVecArrayRegs &&
	    psState->apsVecArrayReg[psArg->uNumber] != nullptr) {
		const VEC_ARRAY_REG *psArray = psState->apsVecArrayReg[psArg->uNumber];
		// An array of temporaries has its own mask, while an array of any other type allows just
		// that type.
		return psArray->uRegType == ZOR_REGTYPE_TEMP ? psArray->sArrayVReg.sValidHwRegisterMask
		                                             : 1U << psArray->uRegType;
	}
	// Type 3 gives 1 << 3 = 8; a type of 32 or more has no bit in the mask and gives 0.
	return psArg->uType < 32 ? 1U << psArg->uType : 0U;
}

// Checks that the operands of one run can sit in consecutive registers. The numbers of temporaries
// say nothing about where they will end up, so those runs are checked through their group chains,
// and all others by number.
void IrChecker::CheckRegisterGroupRun(const INST *psInst, bool bDest, const INST_REG_GROUP &sRun)
{
	const ARG *asRun = bDest ? &psInst->asDest[sRun.uStart] : &psInst->asArg[sRun.uStart];
	const char *pszKind = bDest ? "destination" : "source";
	ZEL_UINT32 uSlotMask = bDest ? GetDestRegTypeMask(psState, psInst, sRun.uStart)
	                             : GetSrcRegTypeMask(psState, psInst, sRun.uStart);
	// uKind is the exponent of the alignment: 0, 1 and 2 ask for multiples of 1, 2 and 4.
	ZEL_UINT32 uAlign = 1U << sRun.uKind;
	if (asRun[0].uType == ZOR_REGTYPE_TEMP) {
		const REGISTER_GROUP *psPrev = nullptr;
		for (ZEL_UINT32 uArg = 0; uArg < sRun.uCount; uArg++) {
			const ARG *psArg = &asRun[uArg];
			if (psArg->uType != ZOR_REGTYPE_TEMP) {
				FailAt(psInst) << pszKind << " " << sRun.uStart + uArg << " of a temporary run is no temporary";
				return;
			}
			const REGISTER_GROUP *psNode = FindRegisterGroup(psState, psArg->uNumber);
			ZEL_UINT32 uMask = OperandTypeMask(psState, psArg);
			if (uMask == 0) {
				FailAt(psInst) << pszKind << " " << sRun.uStart + uArg << " may take no register type";
			}
			// A node bound to a fixed register is exempt from the slot's type mask.
			bool bBound = psNode != nullptr && psNode->psFixedReg != nullptr;
			if (!bBound && uMask != ZOR_UNDEF && (uMask & uSlotMask) == 0) {
				FailAt(psInst) << pszKind << " " << sRun.uStart + uArg << " may take no type its slot takes";
			}
			// A single operand has no neighbours, so it needs no group and its chain position is
			// not tested.
			if (sRun.uCount < 2) {
				continue;
			}
			if (psNode == nullptr) {
				FailAt(psInst) << pszKind << " " << sRun.uStart + uArg << " of a run has no group";
				return;
			}
			if (uArg == 0) {
				// The position is the number of nodes before this one in its chain. A run that
				// starts at the third node is at 2, which suits an alignment of 2 but is reported
				// for 4.
				ZEL_UINT32 uPosition = 0;
				for (const REGISTER_GROUP *psBefore = psNode->psPrev; psBefore != nullptr; psBefore = psBefore->psPrev) {
					uPosition++;
				}
				if (uPosition % uAlign != 0) {
					FailAt(psInst) << pszKind << " run at " << sRun.uStart << " starts at chain position "
					                           << uPosition << ", not a multiple of " << uAlign;
				}
			} else if (psNode->psPrev != psPrev || psPrev->ePriority != REG_GROUP_PRI_MANDATORY) {
				// The node must directly follow the previous operand's node, and the priority
				// stored on that earlier node must be mandatory; a looser link would not force the
				// two together.
				FailAt(psInst) << pszKind << " " << sRun.uStart + uArg
				                           << " does not follow the one before it in a mandatory chain";
			}
			psPrev = psNode;
		}
		return;
	}
	for (ZEL_UINT32 uArg = 1; uArg < sRun.uCount; uArg++) {
		const ARG *psArg = &asRun[uArg];
		// Each operand is compared with the first of the run. From register 4 the next ones must
		// be 5 and 6; within a register array the array stays the same and the offset rises by one
		// instead. Unused sources may fill gaps.
		bool bConsecutive = psArg->uType == asRun[0].uType &&
		                    (psArg->uType == ZOR_REGTYPE_REGARRAY
		                         ? (psArg->uNumber == asRun[0].uNumber &&
		                            psArg->uArrayOffset == asRun[0].uArrayOffset + uArg)
		                         : psArg->uNumber == asRun[0].uNumber + uArg);
		if (!bConsecutive && psArg->uType != ZOR_REGTYPE_UNUSEDSOURCE) {
			FailAt(psInst) << pszKind << " " << sRun.uStart + uArg << " does not follow the one before it";
		}
	}
}

void IrChecker::CheckInstRegisterGroups(const INST *psInst)
{
	if (psInst->eOpcode == IPHI) {
		return;
	}
	INST_REG_GROUPS sGroups;
	// Destination runs are checked before the type test below, so float and compare instructions
	// skip only their source runs.
	if (!GetInstFlag(psInst, INST_NO_DEST_REG_GROUPS) && !IsWholeArrayLoad(psState, psInst)) {
		GetDestRegGroups(psState, psInst, &sGroups);
		for (ZEL_UINT32 uGroup = 0; uGroup < sGroups.uCount; uGroup++) {
			const INST_REG_GROUP &sRun = sGroups.asGroups[uGroup];
			// An indexed destination is addressed through its index, so its operands form no plain
			// run.
			if (!IsDestIndexed(psState, psInst, sRun.uStart)) {
				CheckRegisterGroupRun(psInst, true, sRun);
			}
		}
	}
	ZOR_INST_TYPE eType = g_psInstDesc[psInst->eOpcode].eType;
	if (eType == ZOR_INST_TYPE_FLOAT || eType == ZOR_INST_TYPE_FLTCOMPARE) {
		return;
	}
	GetSrcRegGroups(psState, psInst, &sGroups);
	for (ZEL_UINT32 uGroup = 0; uGroup < sGroups.uCount; uGroup++) {
		const INST_REG_GROUP &sRun = sGroups.asGroups[uGroup];
		// An indexed move reads its run through the index.
		if (psInst->eOpcode == IMOVHW && sRun.uStart == 3 && psInst->u.psMovHw->eIndexType == MOVHW_INDEX_SRC) {
			continue;
		}
		CheckRegisterGroupRun(psInst, false, sRun);
	}
}

std::ostream &IrChecker::FailAt(const INST *psInst)
{
	// The instruction must be in a block, because the message begins with that block's numbers.
	return Fail(psInst->psBlock) << "instruction " << psInst->uGlobalId << " (opcode " << psInst->eOpcode << "): ";
}

void IrChecker::CheckRegisterGroups()
{
	// Without the index there are no groups to look up, so one message replaces a failure for each
	// run.
	if (psState->psRegGroupIndex == nullptr) {
		Fail() << "no register groups";
		return;
	}
	for (ZOR_LIST_ENTRY *psEntry = psState->sFuncList.psHead; psEntry != nullptr; psEntry = psEntry->psNext) {
		const CFG *psCfg = &FUNC_FROM_LIST_ENTRY(psEntry)->sCfg;
		for (ZEL_UINT32 uBlock = 0; uBlock < psCfg->uNumBlocks; uBlock++) {
			for (const INST *psInst = GetFirstInst(psCfg->apsAllBlocks[uBlock]); psInst != nullptr;
			     psInst = GetNextInst(psInst)) {
				CheckInstRegisterGroups(psInst);
			}
		}
	}
}

std::string CheckIrWithRegisterGroups(ZOR_STATE *psState)
{
	IrChecker sChecker(psState);
	sChecker.CheckAllFuncs();
	sChecker.CheckRegisterGroups();
	return sChecker.Report();
}

std::string CheckIr(ZOR_STATE *psState)
{
	IrChecker sChecker(psState);
	sChecker.CheckAllFuncs();
	return sChecker.Report();
}

std::string CheckIrFunc(ZOR_STATE *psState, const FUNC *psFunc)
{
	// Covers one function's graph only; the SSA and chain checks work on the whole state and are
	// left to CheckIr.
	IrChecker sChecker(psState);
	sChecker.CheckFunc(psFunc);
	return sChecker.Report();
}

std::string InternalErrorText(const AbortResult &sResult)
{
	// Results in angle brackets mark an outcome other than a readable internal error, so a test
	// that expects a message shows what happened instead.
	if (sResult.uCode != TV_ERR_INTERNAL) {
		return "<ended with code " + std::to_string(sResult.uCode) + ">";
	}
	const std::string sTail = " ***";
	size_t uStart = sResult.sPrinted.find("TV_ERR_INTERNAL");
	if (uStart == std::string::npos || sResult.sPrinted.size() < sTail.size()) {
		return "<unexpected output: " + sResult.sPrinted + ">";
	}
	uStart += std::string("TV_ERR_INTERNAL").size();
	// The closing mark is cut off by its length. From "TV_ERR_INTERNAL: bad index ***" the text
	// between the colon and the mark remains, "bad index".
	size_t uEnd = sResult.sPrinted.size() - sTail.size();
	if (sResult.sPrinted.compare(uStart, 2, ": ") == 0) {
		uStart += 2;
	}
	// Without a message the name is followed directly by the closing mark, so start and end meet
	// and the result is an empty string.
	return uStart <= uEnd ? sResult.sPrinted.substr(uStart, uEnd - uStart) : std::string();
}
