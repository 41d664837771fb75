// The from-scratch liveness reference of IrChecker::CheckLiveness: plain
// sets of (type, number) pairs and rounds over every block until nothing
// changes.
#include <map>
#include <set>
#include <utility>
#include <vector>

#include "cfg/liveness.h"
#include "ir/fixed_reg.h"
#include "ir/inst_types.h"
#include "ir/reg_access.h"
#include "ir/vec_array.h"
#include "support/ir_check.h"
#include "support/ir_dump.h"

namespace {

// The type comes first, so r3 and p3 are different entries and the sets sort by type, then by
// number.
typedef std::pair<ZEL_UINT32, ZEL_UINT32> Reg;
typedef std::set<Reg> RegSet;

// Check runs the steps in order: CollectFuncs, ComputeTouched, then Round until bChanged stays
// false. The maps start empty and a round only adds to what they hold, which is why the rounds end
// and give the smallest solution.
class LivenessReference {
public:
	LivenessReference(ZOR_STATE *psStateIn, PROGRAM_LIVENESS *psLivenessIn)
	    : psState(psStateIn), psLiveness(psLivenessIn)
	{
	}

	// Writes the differences, one per line.
	void Check(std::ostream &sOut);

private:
	ZOR_STATE *psState;
	PROGRAM_LIVENESS *psLiveness;
	std::vector<FUNC *> apsFuncs;
	std::map<const FUNC *, RegSet> mTouched;
	// What is live after each function returns. TransferCall adds to it at each call, and Round
	// reads it for the function's exit block.
	std::map<const FUNC *, RegSet> mExitOut;
	std::map<const CODEBLOCK *, RegSet> mIn;
	std::map<const CODEBLOCK *, RegSet> mOut;
	// Set when a block's sets change and also when an entry of mExitOut grows, since the callee
	// may already have been visited in the current round.
	bool bChanged = false;

	// The registers an operand names: one, an array's run, or none.
	void Regs(const ARG *psArg, bool bIndexed, RegSet *psSet, bool bAdd = true)
	{
		// With bAdd false the same registers are removed instead of added; Kill relies on this.
		switch (psArg->uType) {
		case ZOR_REGTYPE_TEMP:
		case ZOR_REGTYPE_PREDICATE:
			Put(psSet, Reg(psArg->uType, psArg->uNumber), bAdd);
			return;
		case ZOR_REGTYPE_REGARRAY:
		case ZOR_REGTYPE_WHOLEARRAY: {
			if (psArg->uNumber >= psState->uNumVecArrayRegs || psState->apsVecArrayReg[psArg->uNumber] == nullptr) {
				return;
			}
			const VEC_ARRAY_REG *psArray = psState->apsVecArrayReg[psArg->uNumber];
			if (psArray->uRegType != ZOR_REGTYPE_TEMP) {
				return;
			}
			// A known element names one register: base 20 with offset 2 is r22. An indexed access
			// could hit any element, so it names the whole run, as a whole array does.
			if (psArg->uType == ZOR_REGTYPE_REGARRAY && !bIndexed) {
				Put(psSet, Reg(ZOR_REGTYPE_TEMP, psArray->uBaseReg + psArg->uArrayOffset), bAdd);
				return;
			}
			for (ZEL_UINT32 u = 0; u < psArray->uRegs; u++) {
				Put(psSet, Reg(ZOR_REGTYPE_TEMP, psArray->uBaseReg + u), bAdd);
			}
			return;
		}
		default:
			return;
		}
	}
	static void Put(RegSet *psSet, const Reg &sReg, bool bAdd)
	{
		if (bAdd) {
			psSet->insert(sReg);
		} else {
			psSet->erase(sReg);
		}
	}

	// Old destinations count as reads, with the same indexing as the destination they belong to.
	void AddUses(const INST *psInst, RegSet *psSet)
	{
		if (psInst->sPredSrc.uType == ZOR_REGTYPE_PREDICATE) {
			Regs(&psInst->sPredSrc, false, psSet);
		}
		for (ZEL_UINT32 uDest = 0; uDest < psInst->uDestCount; uDest++) {
			if (psInst->apsOldDest[uDest] != nullptr) {
				Regs(psInst->apsOldDest[uDest], IsDestIndexed(psState, psInst, uDest) != ZEL_FALSE, psSet);
			}
		}
		for (ZEL_UINT32 uArg = 0; uArg < psInst->uArgumentCount; uArg++) {
			Regs(&psInst->asArg[uArg], IsSrcIndexed(psState, psInst, uArg) != ZEL_FALSE, psSet);
		}
	}
	void AddTerminatorUses(const CODEBLOCK *psBlock, RegSet *psSet)
	{
		if (psBlock->eType == CBTYPE_COND) {
			Regs(&psBlock->u.sCond.sPredSrc, false, psSet);
		} else if (psBlock->eType == CBTYPE_SWITCH) {
			Regs(&psBlock->u.sSwitch.sArg, false, psSet);
		}
	}
	// A whole write kills; one that may miss part of its range does not.
	void Kill(const INST *psInst, RegSet *psSet)
	{
		// The predicate is not looked at: a predicated write kills too, and the old value becomes
		// live again through the old destination that AddUses adds afterwards.
		for (ZEL_UINT32 uDest = 0; uDest < psInst->uDestCount; uDest++) {
			const ARG *psDest = &psInst->asDest[uDest];
			if (psDest->uType != ZOR_REGTYPE_WHOLEARRAY && !IsDestIndexed(psState, psInst, uDest)) {
				Regs(psDest, false, psSet, false);
			}
		}
	}

	void CollectFuncs(FUNC *psEntry);
	void ComputeTouched();
	void TransferCall(const INST *psCall, RegSet *psWork);
	void Round();
	RegSet Computed(const CODEBLOCK *psBlock, bool bOut);
};

// The vector is both result and work list. It grows while it is walked, so the loop uses an index;
// a push could invalidate iterators. The set keeps recursion and repeated calls from adding a
// function twice.
void LivenessReference::CollectFuncs(FUNC *psEntry)
{
	std::set<const FUNC *> sSeen{psEntry};
	apsFuncs.push_back(psEntry);
	for (size_t uNext = 0; uNext < apsFuncs.size(); uNext++) {
		const CFG *psCfg = &apsFuncs[uNext]->sCfg;
		for (ZEL_UINT32 uBlock = 0; uBlock < psCfg->uNumBlocks; uBlock++) {
			for (INST *psInst = GetFirstInst(psCfg->apsAllBlocks[uBlock]); psInst != nullptr;
			     psInst = GetNextInst(psInst)) {
				if (psInst->eOpcode == ICALL && sSeen.insert(psInst->u.psCall->psTarget).second) {
					apsFuncs.push_back(psInst->u.psCall->psTarget);
				}
			}
		}
	}
}

// Everything a function or its callees read or write, to a fixed point.
void LivenessReference::ComputeTouched()
{
	for (FUNC *psFunc : apsFuncs) {
		RegSet &sTouched = mTouched[psFunc];
		const CFG *psCfg = &psFunc->sCfg;
		for (ZEL_UINT32 uBlock = 0; uBlock < psCfg->uNumBlocks; uBlock++) {
			const CODEBLOCK *psBlock = psCfg->apsAllBlocks[uBlock];
			for (INST *psInst = GetFirstInst(psBlock); psInst != nullptr; psInst = GetNextInst(psInst)) {
				AddUses(psInst, &sTouched);
				for (ZEL_UINT32 uDest = 0; uDest < psInst->uDestCount; uDest++) {
					Regs(&psInst->asDest[uDest], IsDestIndexed(psState, psInst, uDest) != ZEL_FALSE, &sTouched);
				}
			}
			AddTerminatorUses(psBlock, &sTouched);
		}
	}
	// Callee sets move up one call level or more per pass. If A calls B and B calls C, A may first
	// take B's set without C's registers and get them in the next pass.
	for (bool bGrew = true; bGrew;) {
		bGrew = false;
		for (FUNC *psFunc : apsFuncs) {
			const CFG *psCfg = &psFunc->sCfg;
			for (ZEL_UINT32 uBlock = 0; uBlock < psCfg->uNumBlocks; uBlock++) {
				for (INST *psInst = GetFirstInst(psCfg->apsAllBlocks[uBlock]); psInst != nullptr;
				     psInst = GetNextInst(psInst)) {
					if (psInst->eOpcode != ICALL) {
						continue;
					}
					const size_t uBefore = mTouched[psFunc].size();
					// Copied because a function that calls itself would otherwise insert a set's
					// own range into that same set, which std::set does not allow.
					const RegSet sCallee = mTouched[psInst->u.psCall->psTarget];
					mTouched[psFunc].insert(sCallee.begin(), sCallee.end());
					bGrew = bGrew || mTouched[psFunc].size() != uBefore;
				}
			}
		}
	}
}

// Results become the callee's outputs; the callee sees what is live after
// the call; what it never touches passes by; its inputs become arguments.
void LivenessReference::TransferCall(const INST *psCall, RegSet *psWork)
{
	// Turns psWork from what is live after the call into what is live before it. The steps depend
	// on their order: results must be swapped for outputs before the exit set is recorded, and
	// inputs for arguments only after the callee's entry set is in.
	const FUNC *psCallee = psCall->u.psCall->psTarget;
	for (ZEL_UINT32 uDest = 0; uDest < psCall->uDestCount && uDest < psCallee->sOut.uCount; uDest++) {
		RegSet sDest;
		Regs(&psCall->asDest[uDest], false, &sDest);
		// If the call writes r5 from the callee's output r9 and r5 is live afterwards, r5 leaves
		// the set and r9 enters it. A dead result leaves without making the output live.
		bool bLive = false;
		for (const Reg &sReg : sDest) {
			bLive = bLive || psWork->count(sReg) != 0;
			psWork->erase(sReg);
		}
		if (bLive) {
			Regs(&psCallee->sOut.asArray[uDest], false, psWork);
		}
	}
	RegSet &sExitOut = mExitOut[psCallee];
	const size_t uBefore = sExitOut.size();
	sExitOut.insert(psWork->begin(), psWork->end());
	bChanged = bChanged || sExitOut.size() != uBefore;
	const RegSet &sTouched = mTouched[psCallee];
	for (const Reg &sReg : sTouched) {
		psWork->erase(sReg);
	}
	// The callee's entry set may also hold registers that merely pass through on behalf of another
	// call. Taking only touched ones keeps a register live after one call from appearing before a
	// different call.
	for (const Reg &sReg : mIn[psCallee->sCfg.psEntry]) {
		if (sTouched.count(sReg) != 0) {
			psWork->insert(sReg);
		}
	}
	// The reverse swap: if the input r2 is live at the entry and its argument is r30, r2 leaves
	// the set and r30 enters it.
	for (ZEL_UINT32 uArg = 0; uArg < psCall->uArgumentCount && uArg < psCallee->sIn.uCount; uArg++) {
		RegSet sInput;
		Regs(&psCallee->sIn.asArray[uArg], false, &sInput);
		bool bLive = false;
		for (const Reg &sReg : sInput) {
			bLive = bLive || psWork->count(sReg) != 0;
			psWork->erase(sReg);
		}
		if (bLive) {
			Regs(&psCall->asArg[uArg], IsSrcIndexed(psState, psCall, uArg) != ZEL_FALSE, psWork);
		}
	}
}

void LivenessReference::Round()
{
	for (FUNC *psFunc : apsFuncs) {
		const CFG *psCfg = &psFunc->sCfg;
		// Liveness flows backwards, so going from the last block to the first tends to need fewer
		// rounds. The result does not depend on this order.
		for (ZEL_UINT32 uBlock = psCfg->uNumBlocks; uBlock-- > 0;) {
			const CODEBLOCK *psBlock = psCfg->apsAllBlocks[uBlock];
			RegSet sOut = psBlock == psCfg->psExit ? mExitOut[psFunc] : RegSet();
			for (ZEL_UINT32 uSucc = 0; uSucc < psBlock->uNumSuccs; uSucc++) {
				const CODEBLOCK *psSucc = psBlock->asSuccs[uSucc].psDest;
				// The successor's live-in still holds its live PHI results, because the
				// instruction walk below skips PHIs. That is how a PHI is recognised as live here.
				RegSet sEdge = mIn[psSucc];
				// This edge's place among the successor's predecessors, which selects the PHI
				// argument that belongs to it.
				const ZEL_UINT32 uPredIdx = psBlock->asSuccs[uSucc].uDestIdx;
				std::vector<const INST *> apsLivePhis;
				for (const INST *psPhi = GetFirstInst(psSucc); psPhi != nullptr && psPhi->eOpcode == IPHI;
				     psPhi = GetNextInst(psPhi)) {
					RegSet sDest;
					Regs(&psPhi->asDest[0], false, &sDest);
					bool bLive = false;
					for (const Reg &sReg : sDest) {
						bLive = bLive || mIn[psSucc].count(sReg) != 0;
						if (psSucc != psBlock) {
							sEdge.erase(sReg);
						}
					}
					if (bLive) {
						apsLivePhis.push_back(psPhi);
					}
				}
				// Arguments are added only after all results have been dropped, because the PHIs
				// of a block act at once. With r1 = PHI(r2) and r2 = PHI(r1), a single loop would
				// add r2 for the first and erase it again at the second.
				for (const INST *psPhi : apsLivePhis) {
					if (uPredIdx < psPhi->uArgumentCount) {
						Regs(&psPhi->asArg[uPredIdx], false, &sEdge);
					}
				}
				sOut.insert(sEdge.begin(), sEdge.end());
			}
			RegSet sWork = sOut;
			AddTerminatorUses(psBlock, &sWork);
			for (const INST *psInst = GetLastInst(psBlock); psInst != nullptr; psInst = GetPrevInst(psInst)) {
				if (psInst->eOpcode == IPHI) {
					continue;
				}
				if (psInst->eOpcode == ICALL) {
					TransferCall(psInst, &sWork);
					continue;
				}
				// Kill must come before AddUses: for r1 = r1 + r2, r1 has to stay live before the
				// instruction.
				Kill(psInst, &sWork);
				AddUses(psInst, &sWork);
			}
			if (sOut != mOut[psBlock] || sWork != mIn[psBlock]) {
				bChanged = true;
				mOut[psBlock] = sOut;
				mIn[psBlock] = sWork;
			}
		}
	}
}

// The block must have a record, as the pointer is not tested here; Check looks for it before each
// call. Other register types are left out because the reference does not track them.
RegSet LivenessReference::Computed(const CODEBLOCK *psBlock, bool bOut)
{
	RegSet sSet;
	BLOCK_LIVENESS *psRecord = DceGetBlockLiveInfo(psState, psLiveness, psBlock, ZEL_FALSE);
	REGISTER_LIVESET *psLive = bOut ? &psRecord->sLiveOut : &psRecord->sLiveIn;
	REGISTER_LIVESET_ITERATOR sIter;
	for (LiveSet_IterFirst(psState, psLive, &sIter); LiveSet_IterContinue(&sIter); LiveSet_IterNext(&sIter)) {
		const ZEL_UINT32 uType = LiveSet_IterCurrentType(&sIter);
		if (uType == ZOR_REGTYPE_TEMP || uType == ZOR_REGTYPE_PREDICATE) {
			sSet.insert(Reg(uType, LiveSet_IterCurrentNumber(&sIter)));
		}
	}
	return sSet;
}

std::string Text(const RegSet &sSet)
{
	std::string sText;
	for (const Reg &sReg : sSet) {
		sText += (sText.empty() ? "" : " ") + std::string(sReg.first == ZOR_REGTYPE_TEMP ? "r" : "p") +
		         std::to_string(sReg.second);
	}
	return "{" + sText + "}";
}

void LivenessReference::Check(std::ostream &sOut)
{
	FUNC *psMain = psState->psMainFirstFragment;
	// A main program that is missing or split into several fragments is not compared, and nothing
	// is reported for it.
	if (psMain == nullptr || psMain != psState->psMainLastFragment) {
		return;
	}
	CollectFuncs(psMain);
	ComputeTouched();
	// The exit's record is the starting point of the whole computation, so without it no block can
	// be compared.
	if (DceGetBlockLiveInfo(psState, psLiveness, psMain->sCfg.psExit, ZEL_FALSE) == nullptr) {
		sOut << "liveness: the main program's exit has no sets\n";
		return;
	}
	mExitOut[psMain] = Computed(psMain->sCfg.psExit, true);
	do {
		bChanged = false;
		Round();
	} while (bChanged);
	for (FUNC *psFunc : apsFuncs) {
		const CFG *psCfg = &psFunc->sCfg;
		for (ZEL_UINT32 uBlock = 0; uBlock < psCfg->uNumBlocks; uBlock++) {
			const CODEBLOCK *psBlock = psCfg->apsAllBlocks[uBlock];
			if (DceGetBlockLiveInfo(psState, psLiveness, psBlock, ZEL_FALSE) == nullptr) {
				sOut << "liveness: function " << psFunc->uLabel << " block " << psBlock->uIdx << " has no sets\n";
				continue;
			}
			for (bool bOut : {false, true}) {
				const RegSet sComputed = Computed(psBlock, bOut);
				const RegSet &sExpected = bOut ? mOut[psBlock] : mIn[psBlock];
				if (sComputed != sExpected) {
					sOut << "liveness: function " << psFunc->uLabel << " block " << psBlock->uIdx
					     << (bOut ? " live-out " : " live-in ") << Text(sComputed) << ", from scratch "
					     << Text(sExpected) << "\n"
					     << DumpBlockInsts(psState, psBlock);
				}
			}
		}
	}
}

} // namespace

void IrChecker::CheckLiveness(PROGRAM_LIVENESS *psLiveness)
{
	LivenessReference sReference(psState, psLiveness);
	sReference.Check(sOut);
}

std::string CheckLiveness(ZOR_STATE *psState, PROGRAM_LIVENESS *psLiveness)
{
	IrChecker sChecker(psState);
	sChecker.CheckLiveness(psLiveness);
	return sChecker.Report();
}
