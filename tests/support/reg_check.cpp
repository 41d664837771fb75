/*
 * Checks a finished register colouring against the code it belongs to and returns the faults as
 * text. Temps turns an operand into the temporaries it may reach and Hw turns a temporary into its
 * hardware register; the checks build on these two. CheckInterference works out liveness per byte
 * across blocks and calls and reports writes that land on a live value, while the other checks
 * cover register groups, fixed registers and operand slots. FindSecondaryResults must run before
 * them, because Hw and IsChosen consult the set it fills. The check can be called directly or hung
 * on the allocator's hook.
 */
#include "support/reg_check.h"

#include <map>
#include <set>
#include <utility>
#include <vector>

#include "ir/bank_rules.h"
#include "ir/fixed_reg.h"
#include "ir/hw_forms.h"
#include "ir/inst_query.h"
#include "ir/live_chans.h"
#include "ir/opcode.h"
#include "ir/reg_access.h"
#include "ir/vec_array.h"
#include "ir/reg_groups.h"
#include "ir/regtype.h"
#include "regalloc/regalloc_state.h"

namespace {

using HwReg = std::pair<ZEL_UINT32, ZEL_UINT32>;
// Marks a temporary without a register of its own here. Two such temporaries compare equal, so a
// check has to test for this value before it takes equal pairs for a clash.
const HwReg kNoReg = {ZOR_UNDEF, ZOR_UNDEF};

// Register type of each colour type, read off the hardware description: the
// ordinary temporaries sit above the common ones.
const ZEL_UINT32 kColourRegType[] = {
    ZOR_REGTYPE_SLOT,   ZOR_REGTYPE_INTERNAL, ZOR_REGTYPE_SHARED, ZOR_REGTYPE_VERTEX_INPUT, ZOR_REGTYPE_HWTEMP,
    ZOR_REGTYPE_PIXEL_OUTPUT, 7, ZOR_REGTYPE_COEFFICIENT, ZOR_REGTYPE_SPECIAL_REGISTER, ZOR_REGTYPE_EMC, 26,
    ZOR_REGTYPE_HWTEMP, ZOR_REGTYPE_LOCAL_MEM,
};

struct Checker {
	ZOR_STATE *psState;
	const REGALLOC_STATE *psRegState;
	std::string sOut;
	std::map<std::string, int> mCounts;

	Checker(ZOR_STATE *psStateIn, const REGALLOC_STATE *psRegStateIn) : psState(psStateIn), psRegState(psRegStateIn) {}

	void Fault(const std::string &sKind, const std::string &sText)
	{
		// Only the first four faults of each kind are written; later ones are just counted, so one
		// broken rule cannot bury the others.
		if (++mCounts[sKind] <= 4) {
			sOut += sKind + ": " + sText + "\n";
		}
	}

	// The bound keeps an operand with an out-of-range number from being used as an index into the
	// allocator's nodes.
	bool IsTemp(const ARG &sArg) const { return sArg.uType == ZOR_REGTYPE_TEMP && sArg.uNumber < psState->uNumRegisters; }

	const VEC_ARRAY_REG *TempArray(const ARG &sArg) const
	{
		// Null covers every case in which the operand reaches no temporaries through an array:
		// another operand kind, a number beyond the table, an empty slot or an array of another
		// register type.
		if ((sArg.uType != ZOR_REGTYPE_REGARRAY && sArg.uType != ZOR_REGTYPE_WHOLEARRAY) ||
		    sArg.uNumber >= psState->uNumVecArrayRegs) {
			return nullptr;
		}
		const VEC_ARRAY_REG *psArray = psState->apsVecArrayReg[sArg.uNumber];
		return psArray != nullptr && psArray->uRegType == ZOR_REGTYPE_TEMP ? psArray : nullptr;
	}

	// The temporaries an operand may reach: its own, an array element's, or
	// every element of an array read or written through an index or whole.
	std::vector<ZEL_UINT32> Temps(const ARG &sArg, bool bIndexed) const
	{
		// For an array at base 40 with 4 registers, element 2 gives 42, and an indexed or whole
		// access gives 40 to 43. A fixed offset past the end gives nothing.
		if (IsTemp(sArg)) {
			return {sArg.uNumber};
		}
		const VEC_ARRAY_REG *psArray = TempArray(sArg);
		if (psArray == nullptr) {
			return {};
		}
		if (sArg.uType == ZOR_REGTYPE_REGARRAY && !bIndexed) {
			if (sArg.uArrayOffset >= psArray->uRegs) {
				return {};
			}
			return {psArray->uBaseReg + sArg.uArrayOffset};
		}
		std::vector<ZEL_UINT32> auTemps;
		for (ZEL_UINT32 uReg = 0; uReg < psArray->uRegs; uReg++) {
			auTemps.push_back(psArray->uBaseReg + uReg);
		}
		return auTemps;
	}

	static bool IsRange(const ARG &sArg, bool bIndexed)
	{
		// For such an operand it is not known which register is hit, so Step lets a write kill
		// none of them and a read need all four bytes of each.
		return sArg.uType == ZOR_REGTYPE_WHOLEARRAY || (bIndexed && sArg.uType == ZOR_REGTYPE_REGARRAY);
	}

	// Registers the allocator chose, not bindings the caller fixed.
	bool IsChosen(ZEL_UINT32 uTemp) const
	{
		return sSecondaryResults.count(uTemp) == 0 && psRegState->asNodes[psRegState->uTempStart + uTemp].sColour.eType < COLOUR_TYPE_ALLOCABLE_COUNT;
	}

	// Outside the secondary program, what the secondary program computes
	// is read from shared registers placed later, not coloured here.
	std::set<ZEL_UINT32> sSecondaryResults;
	void FindSecondaryResults()
	{
		// While the secondary program itself is checked the set stays empty, so that its results
		// are judged by their own colours.
		if (psRegState->eProgram == PROGRAM_SECONDARY) {
			return;
		}
		const FIXED_REG_LIST *psList = psState->apsProgram[PROGRAM_SECONDARY];
		for (ZOR_LIST_ENTRY *psEntry = psList != nullptr ? psList->sList.psHead : nullptr; psEntry != nullptr;
		     psEntry = psEntry->psNext) {
			const FIXED_REG *psFixedReg = FIXED_REG_FROM_ENTRY(psEntry);
			// Fixed registers tied to an array are passed over; the loop below adds arrays by
			// their kind instead.
			if (psFixedReg->uVRegType != ZOR_REGTYPE_TEMP || psFixedReg->uRegArrayIdx != ZOR_UNDEF) {
				continue;
			}
			for (ZEL_UINT32 uReg = 0; uReg < psFixedReg->uConsecutiveRegsCount; uReg++) {
				sSecondaryResults.insert(psFixedReg->auVRegNum[uReg]);
			}
		}
		for (ZEL_UINT32 uArray = 0; uArray < psState->uNumVecArrayRegs; uArray++) {
			const VEC_ARRAY_REG *psArray = psState->apsVecArrayReg[uArray];
			if (psArray == nullptr ||
			    (psArray->eArrayType != ARRAY_TYPE_DRIVER_CONSTS && psArray->eArrayType != ARRAY_TYPE_EXPLICIT_SECATTR)) {
				continue;
			}
			for (ZEL_UINT32 uReg = 0; uReg < psArray->uRegs; uReg++) {
				sSecondaryResults.insert(psArray->uBaseReg + uReg);
			}
		}
	}

	// A colour type at or above COLOUR_TYPE_COUNT means uncoloured and must not reach the table
	// lookup.
	HwReg Hw(ZEL_UINT32 uTemp) const
	{
		if (sSecondaryResults.count(uTemp) != 0) {
			return kNoReg;
		}
		const ALLOC_NODE &sNode = psRegState->asNodes[psRegState->uTempStart + uTemp];
		if (sNode.sColour.eType >= COLOUR_TYPE_COUNT) {
			return kNoReg;
		}
		ZEL_UINT32 uNumber = sNode.sColour.uNum;
		// Ordinary temporaries are numbered from zero above the common ones: with 4 common
		// registers, colour 3 is hardware temporary 7. Without the offset it would seem to share a
		// register with common temporary 3.
		if (sNode.sColour.eType == COLOUR_TYPE_TEMP) {
			uNumber += psState->uNumCommonTemporaryRegisters;
		}
		return {kColourRegType[sNode.sColour.eType], uNumber};
	}

	// Only functions of the program being coloured are taken, since the colours in psRegState say
	// nothing about the other programs.
	std::vector<CODEBLOCK *> Blocks() const
	{
		std::vector<CODEBLOCK *> apsBlocks;
		for (ZOR_LIST_ENTRY *psEntry = psState->sFuncList.psHead; psEntry != nullptr; psEntry = psEntry->psNext) {
			FUNC *psFunc = FUNC_FROM_LIST_ENTRY(psEntry);
			if (psFunc->eProgram != psRegState->eProgram) {
				continue;
			}
			for (ZEL_UINT32 uBlock = 0; uBlock < psFunc->sCfg.uNumBlocks; uBlock++) {
				apsBlocks.push_back(psFunc->sCfg.apsAllBlocks[uBlock]);
			}
		}
		return apsBlocks;
	}

	using LiveMap = std::map<ZEL_UINT32, ZEL_UINT32>;

	// One bit per byte of the register. Only the first destination of an IFOP has a narrower mask;
	// other writes count as all four bytes.
	static ZEL_UINT32 WrittenChans(ZOR_STATE *psState, const INST *psInst, ZEL_UINT32 uDest)
	{
		return psInst->eOpcode == IFOP && uDest == 0 ? FOP_GetDestWriteMask(psState, psInst) : 0xFU;
	}

	// Steps the live map back over one instruction; with bCheck, reports
	// definitions that land on a live value's bytes.
	void Step(const INST *psInst, LiveMap &mLive, bool bCheck)
	{
		// mLive holds what is live after the instruction on entry and what is live before it on
		// return. Destinations are handled first and reads added last, so a temporary that is both
		// read and written stays live above the instruction.
		const bool bPredicated = psInst->sPredSrc.uType == ZOR_REGTYPE_PREDICATE;
		std::vector<ZEL_UINT32> auCopySource;
		// A move whose source is one known temporary may write into that source's register even
		// while the source stays live, because both then hold the same value.
		if (psInst->eOpcode == IMOV) {
			auCopySource = Temps(psInst->asArg[0], IsSrcIndexed(psState, psInst, 0) != 0);
		}
		for (ZEL_UINT32 uDest = 0; uDest < psInst->uDestCount; uDest++) {
			const ARG &sDest = psInst->asDest[uDest];
			const bool bIndexed = IsDestIndexed(psState, psInst, uDest) != 0;
			const ZEL_UINT32 uWritten = WrittenChans(psState, psInst, uDest);
			for (ZEL_UINT32 uDestTemp : Temps(sDest, bIndexed)) {
				// The test runs before this destination is taken out of the map and also for
				// results nobody reads, since a dead write still overwrites its register. Two live
				// results of one instruction in the same register are caught because the second is
				// still in the map.
				if (bCheck && psInst->eOpcode != ISIDEEFFECTMARK) {
					const HwReg sDestHw = Hw(uDestTemp);
					const bool bCopy = auCopySource.size() == 1;
					for (const auto &[uOther, uChans] : mLive) {
						// Sharing is allowed as long as the bytes differ: a value live in bytes
						// 0xC is not hurt by a write with mask 0x3, but is by one with mask 0xF.
						if (sDestHw == kNoReg || uOther == uDestTemp || (uChans & uWritten) == 0 || Hw(uOther) != sDestHw ||
						    (bCopy && auCopySource[0] == uOther)) {
							continue;
						}
						Fault("shared register", "t" + std::to_string(uDestTemp) + " written while t" +
						                             std::to_string(uOther) + " is live in the same register (" +
						                             std::to_string(sDestHw.first) + ", " +
						                             std::to_string(sDestHw.second) + "), bytes " + std::to_string(uChans & uWritten) + " at opcode " + std::to_string(psInst->eOpcode));
					}
				}
				// An indexed write may leave any one element as it was.
				if (!bPredicated && !IsRange(sDest, bIndexed) && sDest.uType != ZOR_REGTYPE_WHOLEARRAY) {
					// Only the written bytes die: 0xF live and a write of 0x3 leave 0xC. The entry
					// goes once no byte is left. A predicated write may not happen, so it does not
					// get here.
					auto it = mLive.find(uDestTemp);
					if (it != mLive.end() && (it->second &= ~uWritten) == 0) {
						mLive.erase(it);
					}
				}
			}
		}
		for (ZEL_UINT32 uDest = 0; psInst->apsOldDest != nullptr && uDest < psInst->uDestCount; uDest++) {
			const ARG *psOld = psInst->apsOldDest[uDest];
			if (psOld == nullptr) {
				continue;
			}
			const bool bIndexed = IsDestIndexed(psState, psInst, uDest) != 0;
			// The old destination is a read of the value that was there before, limited to the
			// bytes live in the destination unless a whole range may be involved.
			const ZEL_UINT32 uChans = IsRange(*psOld, bIndexed) ? 0xFU : GetLiveBytesInDest(psState, psInst, uDest) & 0xFU;
			for (ZEL_UINT32 uTemp : Temps(*psOld, bIndexed)) {
				mLive[uTemp] |= uChans;
			}
		}
		for (ZEL_UINT32 uArg = 0; uArg < GetArgumentCount(psInst); uArg++) {
			const ARG &sArg = psInst->asArg[uArg];
			const bool bIndexed = IsSrcIndexed(psState, psInst, uArg) != 0;
			const ZEL_UINT32 uChans = IsRange(sArg, bIndexed) ? 0xFU : GetLiveChansInArg(psState, psInst, uArg) & 0xFU;
			// A source whose bytes are all unused must not make its temporary live, or the check
			// would report clashes with a value nobody needs.
			if (uChans == 0) {
				continue;
			}
			for (ZEL_UINT32 uTemp : Temps(sArg, bIndexed)) {
				mLive[uTemp] |= uChans;
			}
		}
	}

	void AddTerminatorUses(const CODEBLOCK *psBlock, LiveMap &mLive) const
	{
		// A conditional block's predicate needs no entry, because the map holds only temporaries.
		if (psBlock->eType == CBTYPE_SWITCH && IsTemp(psBlock->u.sSwitch.sArg)) {
			mLive[psBlock->u.sSwitch.sArg.uNumber] |= 0xFU;
		}
		// The counted loop reads its counter after the block's instructions.
		if (psBlock->eType == CBTYPE_BRLT && IsTemp(psBlock->u.sBRLT.sSource)) {
			mLive[psBlock->u.sBRLT.sSource.uNumber] |= 0xFU;
		}
	}

	static bool IsImmediate(const ARG &sArg, ZEL_UINT32 uValue)
	{
		return sArg.uType == ZOR_REGTYPE_IMMEDIATE && sArg.uNumber == uValue;
	}

	// A block's successors as instances flow once divergent branches are
	// execution-predicated: the allocator's main graph is built on that
	// liveness, so a value the skipped-over path cannot read again may share
	// a register with one the predicated path writes. Judged by the block's
	// first instruction when it is an emitted CND instruction.
	static std::vector<const CODEBLOCK *> FlowSuccs(const CODEBLOCK *psBlock)
	{
		std::vector<const CODEBLOCK *> apsSuccs;
		const INST *psFirst = GetFirstInst(psBlock);
		const bool bCnd = psFirst != nullptr && !GetInstFlag(psFirst, INST_NOEMIT);
		// IOPCODE_MAX matches none of the opcode tests below, so a block without an emitted first
		// instruction keeps its ordinary edges.
		const IOPCODE eCnd = bCnd ? psFirst->eOpcode : IOPCODE_MAX;
		for (ZEL_UINT32 uSucc = 0; uSucc < psBlock->uNumSuccs; uSucc++) {
			const CODEBLOCK *psSucc = psBlock->asSuccs[uSucc].psDest;
			// The third successor of this block kind is left out whatever its first instruction
			// is.
			if (psBlock->eType == CBTYPE_EXECPRED_COND && uSucc == 2) {
				continue;
			}
			if (uSucc == 0 && (eCnd == ICNDEF || (eCnd == ICNDSM && psFirst->asArg[1].uType == ZOR_REGTYPE_IMMEDIATE))) {
				continue;
			}
			if (uSucc == 1 && eCnd == ICNDLT && IsImmediate(psFirst->asArg[1], 0) && IsImmediate(psFirst->asArg[2], 1)) {
				continue;
			}
			// If successor 1 starts with an emitted ICNDEF, the edge leads past it to that block's
			// successor 0. This is the same edge that the ICNDEF block drops by the first opcode
			// test above, so the path is entered from here and not from there.
			if (uSucc == 1 && eCnd == ICNDST && psBlock->uNumSuccs == 2) {
				const INST *psSuccFirst = GetFirstInst(psSucc);
				if (psSuccFirst != nullptr && psSuccFirst->eOpcode == ICNDEF && !GetInstFlag(psSuccFirst, INST_NOEMIT) &&
				    psSucc->uNumSuccs > 0) {
					psSucc = psSucc->asSuccs[0].psDest;
				}
			}
			apsSuccs.push_back(psSucc);
		}
		return apsSuccs;
	}

	void CheckInterference()
	{
		// Works in three stages: gather the program's outputs and what each function touches,
		// repeat the backward walk until no block's live-in changes, then walk each block once
		// more with reporting on.
		const std::vector<CODEBLOCK *> apsBlocks = Blocks();
		std::map<const CODEBLOCK *, LiveMap> mLiveIn;
		// The program's outputs are read after its last block.
		LiveMap mExitOut;
		for (FIXED_REG_LIST *psList : psRegState->apsFixedRegList) {
			for (ZOR_LIST_ENTRY *psEntry = psList != nullptr ? psList->sList.psHead : nullptr; psEntry != nullptr;
			     psEntry = psEntry->psNext) {
				const FIXED_REG *psFixedReg = FIXED_REG_FROM_ENTRY(psEntry);
				// Inputs are set before the program starts, so only the other locations count as
				// read at its end, each with all four bytes.
				if (psFixedReg->eLocation == FIXED_REG_LOCATION_INPUT || psFixedReg->uVRegType != ZOR_REGTYPE_TEMP) {
					continue;
				}
				for (ZEL_UINT32 uReg = 0; uReg < psFixedReg->uConsecutiveRegsCount; uReg++) {
					mExitOut[psFixedReg->auVRegNum[uReg]] |= 0xFU;
				}
			}
		}
		// Functions share the program's registers. A callee's exit sees what
		// is live after each of its calls; before a call, what the callee
		// touches is live only as its entry needs it, the rest passes by.
		std::map<const CODEBLOCK *, const FUNC *> mCallee;
		// Maps a function's exit block to the blocks that its calls continue in, so that the exit
		// can see what is live after each of them.
		std::map<const CODEBLOCK *, std::vector<const CODEBLOCK *>> mReturnPoints;
		std::map<const FUNC *, std::set<ZEL_UINT32>> mTouched;
		std::map<const FUNC *, std::vector<const FUNC *>> mCalls;
		for (const CODEBLOCK *psBlock : apsBlocks) {
			std::set<ZEL_UINT32> &sTouched = mTouched[psBlock->psOwner->psFunc];
			for (const INST *psInst = GetFirstInst(psBlock); psInst != nullptr; psInst = GetNextInst(psInst)) {
				for (ZEL_UINT32 uDest = 0; uDest < psInst->uDestCount; uDest++) {
					for (ZEL_UINT32 uTemp : Temps(psInst->asDest[uDest], IsDestIndexed(psState, psInst, uDest) != 0)) {
						sTouched.insert(uTemp);
					}
				}
				for (ZEL_UINT32 uArg = 0; uArg < GetArgumentCount(psInst); uArg++) {
					for (ZEL_UINT32 uTemp : Temps(psInst->asArg[uArg], IsSrcIndexed(psState, psInst, uArg) != 0)) {
						sTouched.insert(uTemp);
					}
				}
			}
			const INST *psLast = GetLastInst(psBlock);
			// Only a call that ends its block and has a single successor is linked to its callee,
			// because LiveOut models calls on block edges and not in the middle of a block.
			if (psLast != nullptr && psLast->eOpcode == ICALL && psLast->u.psCall != nullptr &&
			    psLast->u.psCall->psTarget != nullptr && psBlock->uNumSuccs == 1) {
				const FUNC *psTarget = psLast->u.psCall->psTarget;
				mCallee[psBlock] = psTarget;
				mReturnPoints[psTarget->sCfg.psExit].push_back(psBlock->asSuccs[0].psDest);
				mCalls[psBlock->psOwner->psFunc].push_back(psTarget);
			}
		}
		// Repeats until no set grows, so registers touched deep in a chain of calls reach each
		// caller, whatever order the map is walked in.
		for (bool bGrew = true; bGrew;) {
			bGrew = false;
			for (auto &[psFunc, apsCallees] : mCalls) {
				for (const FUNC *psCallee : apsCallees) {
					const size_t uBefore = mTouched[psFunc].size();
					// The copy keeps a function that calls itself from inserting a set's range
					// into that same set.
					const std::set<ZEL_UINT32> sCallee = mTouched[psCallee];
					mTouched[psFunc].insert(sCallee.begin(), sCallee.end());
					bGrew = bGrew || mTouched[psFunc].size() != uBefore;
				}
			}
		}
		// Picks one of four sources for what is live after a block: callee and return point for a
		// call, the return points for the exit of a called function, the program's outputs for
		// another block without successors, and the flow successors otherwise.
		auto LiveOut = [&](const CODEBLOCK *psBlock) {
			LiveMap mOut;
			std::vector<const CODEBLOCK *> apsSuccs = FlowSuccs(psBlock);
			if (mCallee.count(psBlock) != 0) {
				const FUNC *psCallee = mCallee[psBlock];
				const std::set<ZEL_UINT32> &sTouched = mTouched[psCallee];
				// If t4 and t6 are live at the return point and the callee touches only t6, t4
				// passes by. t6 is live before the call only if the callee's entry needs it, which
				// the next loop decides.
				for (const auto &[uTemp, uChans] : mLiveIn[psBlock->asSuccs[0].psDest]) {
					if (sTouched.count(uTemp) == 0) {
						mOut[uTemp] |= uChans;
					}
				}
				for (const auto &[uTemp, uChans] : mLiveIn[psCallee->sCfg.psEntry]) {
					if (sTouched.count(uTemp) != 0) {
						mOut[uTemp] |= uChans;
					}
				}
				// The return point has been filtered above; following its edge as well would bring
				// the touched registers back.
				apsSuccs.clear();
			} else if (mReturnPoints.count(psBlock) != 0) {
				apsSuccs = mReturnPoints[psBlock];
			} else if (psBlock->uNumSuccs == 0) {
				mOut = mExitOut;
			}
			for (const CODEBLOCK *psSucc : apsSuccs) {
				for (const auto &[uTemp, uChans] : mLiveIn[psSucc]) {
					mOut[uTemp] |= uChans;
				}
			}
			AddTerminatorUses(psBlock, mOut);
			return mOut;
		};
		// Nothing is reported during these rounds. The same clash would show up again in each
		// round and use up the few messages Fault prints for its kind.
		for (bool bChanged = true; bChanged;) {
			bChanged = false;
			// Going backwards through the blocks lets liveness travel further in one round; the
			// final sets are the same in either order.
			for (auto it = apsBlocks.rbegin(); it != apsBlocks.rend(); ++it) {
				LiveMap mLive = LiveOut(*it);
				for (const INST *psInst = GetLastInst(*it); psInst != nullptr; psInst = GetPrevInst(psInst)) {
					Step(psInst, mLive, false);
				}
				if (mLive != mLiveIn[*it]) {
					mLiveIn[*it] = mLive;
					bChanged = true;
				}
			}
		}
		for (CODEBLOCK *psBlock : apsBlocks) {
			LiveMap mLive = LiveOut(psBlock);
			for (const INST *psInst = GetLastInst(psBlock); psInst != nullptr; psInst = GetPrevInst(psInst)) {
				Step(psInst, mLive, true);
			}
		}
	}

	void CheckChains()
	{
		if (psState->psRegGroupIndex == nullptr) {
			return;
		}
		for (ZOR_LIST_ENTRY *psEntry = psState->psRegGroupIndex->sHeadList.psHead; psEntry != nullptr;
		     psEntry = psEntry->psNext) {
			const REGISTER_GROUP *psHead = REGISTER_GROUP_FROM_HEAD_ENTRY(psEntry);
			const HwReg sHeadHw = Hw(psHead->uRegister);
			// Alignment is required of heads in shared registers only. With uSHAlignLog2 of 2 the
			// mask is 3, so register 8 passes and register 6 does not.
			if (sHeadHw != kNoReg && psHead->uSHAlignLog2 != 0 && sHeadHw.first == ZOR_REGTYPE_SHARED &&
			    (sHeadHw.second & ((1U << psHead->uSHAlignLog2) - 1)) != 0) {
				Fault("chain", "head t" + std::to_string(psHead->uRegister) + " is misaligned");
			}
			// Members this program never references take no register; the
			// referenced ones keep their distance along each mandatory run.
			const REGISTER_GROUP *psLast = nullptr;
			// Counts the steps since the last referenced member. If t1, t2 and t3 form a mandatory
			// run, t2 is never referenced and t1 sits in register 8, the distance at t3 is 2 and
			// t3 must sit in register 10.
			ZEL_UINT32 uDistance = 0;
			for (const REGISTER_GROUP *psNode = psHead; psNode != nullptr; psNode = psNode->psNext) {
				if (psLast != nullptr && Referenced().count(psNode->uRegister) != 0) {
					const HwReg sA = Hw(psLast->uRegister);
					const HwReg sB = Hw(psNode->uRegister);
					if (sA != kNoReg && sB != kNoReg && (sA.first != sB.first || sB.second != sA.second + uDistance)) {
						Fault("chain", "t" + std::to_string(psNode->uRegister) + " does not follow t" +
						                   std::to_string(psLast->uRegister));
					}
				}
				if (Referenced().count(psNode->uRegister) != 0) {
					psLast = psNode;
					uDistance = 0;
				}
				uDistance++;
				// A member's priority speaks for its link to the next one. After an optional link
				// the next member starts a new run and may sit anywhere.
				if (psNode->ePriority != REG_GROUP_PRI_MANDATORY) {
					psLast = nullptr;
				}
			}
		}
	}

	// The temporaries this program's code or fixed registers name.
	std::set<ZEL_UINT32> sReferenced;
	bool bReferencedKnown = false;
	// Builds the set on the first call and returns it afterwards, as CheckChains asks for it at
	// each member. A separate flag records that it is built, so an empty set is not computed
	// again.
	const std::set<ZEL_UINT32> &Referenced()
	{
		if (bReferencedKnown) {
			return sReferenced;
		}
		bReferencedKnown = true;
		for (CODEBLOCK *psBlock : Blocks()) {
			for (const INST *psInst = GetFirstInst(psBlock); psInst != nullptr; psInst = GetNextInst(psInst)) {
				for (ZEL_UINT32 uDest = 0; uDest < psInst->uDestCount; uDest++) {
					for (ZEL_UINT32 uTemp : Temps(psInst->asDest[uDest], IsDestIndexed(psState, psInst, uDest) != 0)) {
						sReferenced.insert(uTemp);
					}
					// Old destinations count as references too, even if nothing else in the
					// program names the temporary.
					const ARG *psOld = psInst->apsOldDest != nullptr ? psInst->apsOldDest[uDest] : nullptr;
					for (ZEL_UINT32 uTemp : psOld != nullptr ? Temps(*psOld, IsDestIndexed(psState, psInst, uDest) != 0)
					                                         : std::vector<ZEL_UINT32>()) {
						sReferenced.insert(uTemp);
					}
				}
				for (ZEL_UINT32 uArg = 0; uArg < GetArgumentCount(psInst); uArg++) {
					for (ZEL_UINT32 uTemp : Temps(psInst->asArg[uArg], IsSrcIndexed(psState, psInst, uArg) != 0)) {
						sReferenced.insert(uTemp);
					}
				}
			}
			LiveMap mTerminator;
			AddTerminatorUses(psBlock, mTerminator);
			for (const auto &[uTemp, uChans] : mTerminator) {
				sReferenced.insert(uTemp);
			}
		}
		for (FIXED_REG_LIST *psList : psRegState->apsFixedRegList) {
			for (ZOR_LIST_ENTRY *psEntry = psList != nullptr ? psList->sList.psHead : nullptr; psEntry != nullptr;
			     psEntry = psEntry->psNext) {
				const FIXED_REG *psFixedReg = FIXED_REG_FROM_ENTRY(psEntry);
				for (ZEL_UINT32 uReg = 0; psFixedReg->uVRegType == ZOR_REGTYPE_TEMP && uReg < psFixedReg->uConsecutiveRegsCount;
				     uReg++) {
					sReferenced.insert(psFixedReg->auVRegNum[uReg]);
				}
			}
		}
		return sReferenced;
	}

	void CheckFixedRegs()
	{
		for (FIXED_REG_LIST *psList : psRegState->apsFixedRegList) {
			for (ZOR_LIST_ENTRY *psEntry = psList != nullptr ? psList->sList.psHead : nullptr; psEntry != nullptr;
			     psEntry = psEntry->psNext) {
				const FIXED_REG *psFixedReg = FIXED_REG_FROM_ENTRY(psEntry);
				if (psFixedReg->uVRegType != ZOR_REGTYPE_TEMP) {
					continue;
				}
				for (ZEL_UINT32 uReg = 0; uReg < psFixedReg->uConsecutiveRegsCount; uReg++) {
					// Consecutive temporaries must take consecutive registers: three of them fixed
					// at number 4 need 4, 5 and 6, in the order of auVRegNum. An uncoloured one
					// yields kNoReg and is reported as well.
					const HwReg sWant = {psFixedReg->sPReg.uType, psFixedReg->sPReg.uNumber + uReg};
					if (Hw(psFixedReg->auVRegNum[uReg]) != sWant) {
						Fault("fixed register", "t" + std::to_string(psFixedReg->auVRegNum[uReg]) + " is off its register");
					}
				}
			}
		}
	}

	void CheckOperands()
	{
		const ZEL_UINT32 uLimit = psState->psSAOffsets != nullptr ? psState->psSAOffsets->uTempRegisterLimit : ZOR_UNDEF;
		std::set<ZEL_UINT32> auSeen;
		// Results of the secondary program are exempt, because Hw deliberately gives no register
		// for them. The limit is exclusive: with a limit of 16, hardware temporaries 0 to 15 pass.
		auto CheckBudget = [&](ZEL_UINT32 uTemp) {
			const HwReg sHw = Hw(uTemp);
			if (sSecondaryResults.count(uTemp) != 0) {
				return;
			}
			if (sHw == kNoReg) {
				Fault("uncoloured", "t" + std::to_string(uTemp) + " has no register");
			} else if (sHw.first == ZOR_REGTYPE_HWTEMP && sHw.second >= uLimit) {
				Fault("budget", "t" + std::to_string(uTemp) + " is hardware temporary " + std::to_string(sHw.second));
			}
		};
		for (CODEBLOCK *psBlock : Blocks()) {
			for (const INST *psInst = GetFirstInst(psBlock); psInst != nullptr; psInst = GetNextInst(psInst)) {
				for (ZEL_UINT32 uDest = 0; uDest < psInst->uDestCount; uDest++) {
					// Array operands are passed over: budget and slot are checked here for
					// operands that name a temporary directly.
					if (!IsTemp(psInst->asDest[uDest])) {
						continue;
					}
					CheckBudget(psInst->asDest[uDest].uNumber);
					const HwReg sHw = Hw(psInst->asDest[uDest].uNumber);
					if (IsChosen(psInst->asDest[uDest].uNumber) && !CanUseDest(psState, psInst, uDest, ZOR_REGTYPE_TEMP, sHw.first, sHw.second, nullptr)) {
						Fault("slot", "destination " + std::to_string(uDest) + " of an instruction with opcode " +
						                  std::to_string(psInst->eOpcode) + " cannot take register (" +
						                  std::to_string(sHw.first) + ", " + std::to_string(sHw.second) + ")");
					}
				}
				for (ZEL_UINT32 uArg = 0; uArg < GetArgumentCount(psInst); uArg++) {
					if (!IsTemp(psInst->asArg[uArg])) {
						continue;
					}
					CheckBudget(psInst->asArg[uArg].uNumber);
					const HwReg sHw = Hw(psInst->asArg[uArg].uNumber);
					// A source placed in a shared register is accepted without asking CanUseSrc;
					// destinations have no such exception.
					if (IsChosen(psInst->asArg[uArg].uNumber) && sHw.first != ZOR_REGTYPE_SHARED &&
					    !CanUseSrc(psState, psInst, uArg, sHw.first, sHw.second)) {
						Fault("slot", "source " + std::to_string(uArg) + " of an instruction with opcode " +
						                  std::to_string(psInst->eOpcode) + " cannot take register (" +
						                  std::to_string(sHw.first) + ", " + std::to_string(sHw.second) + ")");
					}
				}
			}
		}
	}
};

// The data pointer must be the string given to InstallRegisterColouringCheck. Reports are
// appended, so those of several allocations collect in it.
void CheckHook(ZOR_STATE *psState, const void *pvRegState, void *pvData)
{
	*static_cast<std::string *>(pvData) += CheckRegisterColouring(psState, pvRegState);
}

} // namespace

// The pointer must refer to a REGALLOC_STATE, as the cast cannot verify it. A new Checker serves
// each call because its counts and cached sets belong to one colouring. An empty result means that
// no check found a fault.
std::string CheckRegisterColouring(ZOR_STATE *psState, const void *pvRegState)
{
	Checker sChecker(psState, static_cast<const REGALLOC_STATE *>(pvRegState));
	sChecker.FindSecondaryResults();
	sChecker.CheckInterference();
	sChecker.CheckChains();
	sChecker.CheckFixedRegs();
	sChecker.CheckOperands();
	return sChecker.sOut;
}

// The string's address is stored, not its content, so the string must outlive each allocation that
// runs on this state. A hook set earlier is replaced.
void InstallRegisterColouringCheck(ZOR_STATE *psState, std::string *psOut)
{
	psState->pfnRegAllocApplyHook = CheckHook;
	psState->pvRegAllocApplyHookData = psOut;
}
