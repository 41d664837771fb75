/*
 * Decides whether operands of an instruction can sit in consecutive hardware registers, and which
 * register types such a run may use. A run that starts with a temporary is walked against the
 * chains of REGISTER_GROUP nodes; other runs are compared by type and number alone.
 * CanSrcJoinRegisterGroup picks between the two checks and then asks CanConsecutiveArgsUseSlot
 * about the operand slot. The checks change neither groups nor operands; only the mask setters at
 * the end write to registers.
 */
#include "ir/consecutive_args.h"

#include <cstring>

#include "data/bit_utils.h"
#include "ir/bank_rules.h"
#include "ir/vec_array.h"
#include "ir/vreg.h"

namespace {

// The walk of one run against the groups.
typedef struct RUN_CHECK_TAG {
	const ARG *asArg;
	// Null when the caller only wants a yes or no; the walk then stops at the first failure.
	ZEL_UINT32 *auReplaceMask;
	// The node of argument 0, and the node accepted for the previous argument.
	const REGISTER_GROUP *psBase;
	// Null when the previous argument has no group node or is itself to be copied, so nothing ties
	// the next argument to it.
	const REGISTER_GROUP *psPrev;
	ZEL_BOOL bFailed;
} RUN_CHECK;

ZEL_BOOL IsAmongSuccessors(const REGISTER_GROUP *psNode, const REGISTER_GROUP *psOther)
{
	for (const REGISTER_GROUP *psSucc = psNode->psNext; psSucc != nullptr; psSucc = psSucc->psNext) {
		if (psSucc == psOther) {
			return ZEL_TRUE;
		}
	}
	return ZEL_FALSE;
}

// Relies on the caller having checked that argument uArg is a temporary. One register cannot stand
// at two places of a run, so the later use needs a copy.
ZEL_BOOL RepeatsEarlierArg(const ARG *asArg, ZEL_UINT32 uArg)
{
	for (ZEL_UINT32 uEarlier = 0; uEarlier < uArg; uEarlier++) {
		if (asArg[uEarlier].uType == ZOR_REGTYPE_TEMP && asArg[uEarlier].uNumber == asArg[uArg].uNumber) {
			return ZEL_TRUE;
		}
	}
	return ZEL_FALSE;
}

// Marks the previous arguments that the chain of the previous node holds:
// they must be copied together.
void MarkPreviousArgs(ZOR_STATE *psState, RUN_CHECK *psCheck, ZEL_UINT32 uArg)
{
	const REGISTER_GROUP *psReplaceStart = psCheck->psPrev;
	ZOR_ASSERT(psReplaceStart != NULL);
	const REGISTER_GROUP *psReplace = psReplaceStart;
	// Goes back through arguments and chain nodes in step. For uArg 3 and a previous node with one
	// predecessor, bits 2 and 1 are set and the walk ends where the chain starts.
	for (ZEL_UINT32 iReplace = uArg - 1U;; iReplace--) {
		ZOR_ASSERT(GetBit(psCheck->auReplaceMask, iReplace) == 0);
		SetBit(psCheck->auReplaceMask, iReplace, ZEL_TRUE);
		if (iReplace == 0) {
			ZOR_ASSERT_TEXT(psCheck->psBase == psReplace, "*ppsBaseNode == psReplace");
			psCheck->psBase = nullptr;
			break;
		}
		psReplace = psReplace->psPrev;
		if (psReplace == nullptr) {
			break;
		}
	}
}

} // namespace

ZEL_BOOL CheckArgsAgainstRegisterGroups(ZOR_STATE *psState, ZEL_UINT32 uCount, const ARG *asArg,
                                        ZEL_UINT32 uSHAlignLog2, ZEL_UINT32 *auReplaceMask)
{
	ZOR_ASSERT(uSHAlignLog2 < 32U);
	ZOR_ASSERT(psState->psSAOffsets != NULL);
	const ZEL_UINT64 uTempLimit = psState->psSAOffsets->uTempRegisterLimit;
	if (auReplaceMask != nullptr) {
		std::memset(auReplaceMask, 0, ReplaceMaskWords(uCount) * sizeof(ZEL_UINT32));
	}
	if (uCount == 0) {
		return uTempLimit > 0 ? ZEL_TRUE : ZEL_FALSE;
	}
	const ZEL_UINT32 uRunAlign = 1U << uSHAlignLog2;
	RUN_CHECK sCheck = {asArg, auReplaceMask, nullptr, nullptr, ZEL_FALSE};
	const REGISTER_GROUP *psLast = nullptr;
	// The place the current argument would have in the joined chain, which can run ahead of its
	// index in the run.
	ZEL_UINT32 uChainPos = 0;
	for (ZEL_UINT32 uArg = 0; uArg < uCount; uArg++) {
		const REGISTER_GROUP *psNode = nullptr;
		ZEL_BOOL bMarkPrev = ZEL_FALSE;
		ZEL_BOOL bMarkThis = ZEL_FALSE;
		ZEL_BOOL bAlignChecks = ZEL_TRUE;
		if (asArg[uArg].uType != ZOR_REGTYPE_TEMP) {
			bMarkThis = ZEL_TRUE;
		} else {
			psNode = FindRegisterGroup(psState, asArg[uArg].uNumber);
		}
		if (uArg > 0) {
			const REGISTER_GROUP *psPrev = sCheck.psPrev;
			// The previous node already has a different successor, so the place after it is taken.
			// Copying the previous arguments frees this one from that chain.
			if (psPrev != nullptr && psPrev->psNext != nullptr && psPrev->psNext != psNode) {
				bMarkPrev = ZEL_TRUE;
				psPrev = nullptr;
			}
			// This temporary cannot follow: it occurs earlier in the run, its own chain puts
			// another node before it, or linking it would close the chain into a loop through
			// argument 0.
			if (asArg[uArg].uType == ZOR_REGTYPE_TEMP &&
			    (RepeatsEarlierArg(asArg, uArg) ||
			     (psNode != nullptr && ((psNode->psPrev != nullptr && psNode->psPrev != psPrev) ||
			                            psNode == sCheck.psBase ||
			                            (sCheck.psBase != nullptr && IsAmongSuccessors(psNode, sCheck.psBase)))))) {
				bMarkThis = ZEL_TRUE;
				psNode = nullptr;
			}
			// A clash of fixed registers is blamed on whichever side has one, possibly both.
			if (!CanFixedRegsBeConsecutive(psState, psPrev, psNode)) {
				ZEL_BOOL bPrevBound = (psPrev != nullptr && psPrev->psFixedReg != nullptr) ? ZEL_TRUE : ZEL_FALSE;
				ZEL_BOOL bBound = (psNode != nullptr && psNode->psFixedReg != nullptr) ? ZEL_TRUE : ZEL_FALSE;
				if (bPrevBound) {
					bMarkPrev = ZEL_TRUE;
				}
				if (bBound) {
					bMarkThis = ZEL_TRUE;
					psNode = nullptr;
					bAlignChecks = ZEL_FALSE;
				}
				sCheck.bFailed = ZEL_TRUE;
			}
		}
		if (bAlignChecks) {
			// The run's alignment holds while chain position and argument index agree modulo it.
			// With alignment 2 and argument 0 at position 1, argument 1 gets position 2, and 2 % 2
			// differs from 1 % 2.
			if (uRunAlign > 1U && (uChainPos % uRunAlign) != (uArg % uRunAlign)) {
				bMarkThis = ZEL_TRUE;
				psNode = nullptr;
			}
			// An aligned node must keep its remainder in the joined chain, or its register would
			// lose the alignment its own group asks for.
			if (psNode != nullptr && psNode->uSHAlignLog2 > 0) {
				ZOR_ASSERT(psNode->uSHAlignLog2 < 32U);
				ZEL_UINT32 uNodeAlign = 1U << psNode->uSHAlignLog2;
				if ((GetGroupNodePosition(psNode) % uNodeAlign) != (uChainPos % uNodeAlign)) {
					bMarkThis = ZEL_TRUE;
					psNode = nullptr;
				}
			}
		}
		if (bMarkPrev || bMarkThis) {
			sCheck.bFailed = ZEL_TRUE;
		}
		if (sCheck.bFailed && auReplaceMask == nullptr) {
			return ZEL_FALSE;
		}
		if (auReplaceMask != nullptr) {
			if (bMarkPrev) {
				MarkPreviousArgs(psState, &sCheck, uArg);
			}
			if (bMarkThis) {
				SetBit(auReplaceMask, uArg, ZEL_TRUE);
			}
		}
		if (uArg == 0) {
			sCheck.psBase = psNode;
		}
		sCheck.psPrev = psNode;
		psLast = psNode;
		if (psNode != nullptr) {
			ZEL_UINT32 uNodePos = GetGroupNodePosition(psNode);
			// Nodes ahead of the run push the position up: if argument 0 is at position 2 of its
			// chain, argument 1 is expected at 3.
			uChainPos = uNodePos > uChainPos ? uNodePos : uChainPos;
		}
		uChainPos++;
	}
	if (sCheck.bFailed) {
		return ZEL_FALSE;
	}
	if (sCheck.psBase != nullptr && sCheck.psBase->psFixedReg != nullptr) {
		return ZEL_TRUE;
	}
	// The whole chain must fit the temporary registers; exactly filling them is allowed.
	ZEL_UINT64 uChainLength = static_cast<ZEL_UINT64>(uCount);
	// Nodes before and after the run need registers too: 3 arguments, 1 node before and 2 after
	// make 6, which passes with a limit of 6.
	if (sCheck.psBase != nullptr) {
		uChainLength += GetGroupNodePosition(sCheck.psBase);
	}
	if (psLast != nullptr) {
		uChainLength += GetGroupNodeSuccessorCount(psLast);
	}
	return uChainLength <= uTempLimit ? ZEL_TRUE : ZEL_FALSE;
}

// Each operand is compared with the first, so a run of one passes whatever its type or alignment.
ZEL_BOOL CanNonTempArgsBeConsecutive(ZOR_STATE *psState, const ARG *asArg, ZEL_UINT32 uCount,
                                     ZEL_UINT32 uSHAlignLog2)
{
	ZOR_ASSERT(uSHAlignLog2 < 32U);
	const ZEL_UINT64 uAlign = 1ULL << uSHAlignLog2;
	const ARG *psFirst = &asArg[0];
	for (ZEL_UINT32 uArg = 1; uArg < uCount; uArg++) {
		const ARG *psArg = &asArg[uArg];
		if (psArg->uType != psFirst->uType || psFirst->uType == ZOR_REGTYPE_IMMEDIATE ||
		    psFirst->uType == ZOR_REGTYPE_HWCONST) {
			return ZEL_FALSE;
		}
		if (psArg->uType == ZOR_REGTYPE_UNUSEDSOURCE) {
			continue;
		}
		if (psArg->uType == ZOR_REGTYPE_REGARRAY) {
			// Widened to 64 bits so that the sum cannot wrap and match a small offset. With
			// alignment 4 and a first offset of 2, argument 1 has offset 3 and fails, since 3 % 4
			// is not 1.
			ZEL_UINT64 uOffset = static_cast<ZEL_UINT64>(psFirst->uArrayOffset) + uArg;
			if (psArg->uNumber != psFirst->uNumber || psArg->uArrayOffset != uOffset ||
			    (uOffset % uAlign) != (uArg % uAlign)) {
				return ZEL_FALSE;
			}
			continue;
		}
		ZEL_UINT64 uNumber = static_cast<ZEL_UINT64>(psFirst->uNumber) + uArg;
		if (psArg->uNumber != uNumber) {
			return ZEL_FALSE;
		}
		if (psArg->uType == ZOR_REGTYPE_SHARED && (uNumber % uAlign) != (uArg % uAlign)) {
			return ZEL_FALSE;
		}
	}
	return ZEL_TRUE;
}

ZEL_BOOL CanSrcJoinRegisterGroup(ZOR_STATE *psState, const INST *psInst, ZEL_UINT32 uSrc, ZEL_UINT32 uCount,
                                 ZEL_UINT32 uSHAlignLog2, ZEL_BOOL *pbConsecutive, ZEL_BOOL *pbSlotValid)
{
	ZOR_ASSERT(uCount > 0 && uSrc < GetArgumentCount(psInst) && uCount <= GetArgumentCount(psInst) - uSrc);
	const ARG *asRun = &psInst->asArg[uSrc];
	ZEL_BOOL bConsecutive = asRun[0].uType != ZOR_REGTYPE_TEMP
	                            ? CanNonTempArgsBeConsecutive(psState, asRun, uCount, uSHAlignLog2)
	                            : CheckArgsAgainstRegisterGroups(psState, uCount, asRun, uSHAlignLog2, nullptr);
	*pbConsecutive = bConsecutive;
	if (!bConsecutive) {
		*pbSlotValid = ZEL_FALSE;
		return ZEL_FALSE;
	}
	*pbSlotValid = CanConsecutiveArgsUseSlot(psState, psInst, ZEL_FALSE, uSrc, uCount, &asRun[0]);
	return *pbSlotValid;
}

ZEL_BOOL CanConsecutiveArgsUseSlot(ZOR_STATE *psState, const INST *psInst, ZEL_BOOL bDest, ZEL_UINT32 uIdx,
                                   ZEL_UINT32 uCount, const ARG *psArg)
{
	if (psArg->uType != ZOR_REGTYPE_TEMP && psArg->uType != ZOR_REGTYPE_REGARRAY) {
		return bDest ? CanUseDest(psState, psInst, uIdx, psArg->uType, psArg->uType, psArg->uNumber, nullptr)
		             : CanUseSrc(psState, psInst, uIdx, psArg->uType, psArg->uNumber);
	}
	if (!bDest && psArg->uType == ZOR_REGTYPE_REGARRAY && psInst->eOpcode == IPHI) {
		return ZEL_FALSE;
	}
	ZEL_UINT32 uSlotMask = bDest ? GetDestRegTypeMask(psState, psInst, uIdx) : GetSrcRegTypeMask(psState, psInst, uIdx);
	ZEL_UINT32 uFirstHwReg;
	ZEL_UINT32 uRunMask = GetArgsRegTypeMask(psState, uCount, psArg, &uFirstHwReg);
	// No hardware number is known yet, so one register type that both slot and run allow is
	// enough.
	if (uFirstHwReg == ZOR_UNDEF) {
		return (uSlotMask & uRunMask) != 0 ? ZEL_TRUE : ZEL_FALSE;
	}
	// A run with a number is pinned to one register type.
	if (uRunMask == 0 || (uRunMask & (uRunMask - 1U)) != 0 || uRunMask >= (1U << ZOR_REGTYPE_MAXIMUM)) {
		ZOR_UNREACHABLE();
	}
	// With a single bit set, its index is the type: mask 8 gives type 3.
	ZEL_UINT32 eType = static_cast<ZEL_UINT32>(__builtin_ctz(uRunMask));
	return bDest ? CanUseDest(psState, psInst, uIdx, psArg->uType, eType, uFirstHwReg, nullptr)
	             : CanUseSrc(psState, psInst, uIdx, eType, uFirstHwReg);
}

ZEL_UINT32 GetArgsRegTypeMask(ZOR_STATE *psState, ZEL_UINT32 uCount, const ARG *asArg, ZEL_UINT32 *puFirstHwReg)
{
	ZEL_UINT32 uMask = ~0U;
	ZEL_UINT32 uFirstHwRegNumber = ZOR_UNDEF;
	for (ZEL_UINT32 uGroup = 0; uGroup < uCount; uGroup++) {
		ZEL_UINT32 uGroupHwRegNumber;
		uMask &= GetArgRegTypeMask(psState, &asArg[uGroup], &uGroupHwRegNumber);
		if (uGroup == 0) {
			uFirstHwRegNumber = uGroupHwRegNumber;
			continue;
		}
		// Either no operand has a hardware number or all have one, and then they count up by one:
		// 8, 9, 10.
		ZOR_ASSERT((uGroupHwRegNumber == ZOR_UNDEF && uFirstHwRegNumber == ZOR_UNDEF) ||
		           (uGroupHwRegNumber != ZOR_UNDEF && uFirstHwRegNumber != ZOR_UNDEF &&
		            uGroupHwRegNumber == (uFirstHwRegNumber + uGroup)));
	}
	if (puFirstHwReg != nullptr) {
		*puFirstHwReg = uFirstHwRegNumber;
	}
	return uMask;
}

// Overwrites the masks instead of narrowing them, so uMask must already account for every member.
// Any node of the chain will do, because the walk starts at its head.
void SetGroupValidHwRegMask(ZOR_STATE *psState, const REGISTER_GROUP *psNode, ZEL_UINT32 uMask)
{
	for (const REGISTER_GROUP *psMember = psNode->psHead; psMember != nullptr; psMember = psMember->psNext) {
		VREGISTER *psVReg = GetVRegister(psState, ZOR_REGTYPE_TEMP, psMember->uRegister);
		if (psVReg != nullptr) {
			psVReg->sValidHwRegisterMask = uMask;
		}
	}
}

void RestrictArgValidHwRegMask(ZOR_STATE *psState, const INST *psInst, ZEL_BOOL bDest, ZEL_UINT32 uIdx,
                               ZEL_UINT32 uCount)
{
	const ARG *asRun = bDest ? &psInst->asDest[uIdx] : &psInst->asArg[uIdx];
	ZEL_UINT32 uSlotMask = bDest ? GetDestRegTypeMask(psState, psInst, uIdx) : GetSrcRegTypeMask(psState, psInst, uIdx);
	if (asRun[0].uType == ZOR_REGTYPE_REGARRAY) {
		ZOR_ASSERT(asRun[0].uNumber < psState->uNumVecArrayRegs);
		VREGISTER *psArrayReg = &psState->apsVecArrayReg[asRun[0].uNumber]->sArrayVReg;
		psArrayReg->sValidHwRegisterMask &= uSlotMask;
		ZOR_ASSERT(!IsEmptyValidHwRegMask(psArrayReg->sValidHwRegisterMask));
		return;
	}
	if (asRun[0].uType != ZOR_REGTYPE_TEMP) {
		return;
	}
	ZEL_UINT32 sCombinedHwRegMask = uSlotMask & GetArgsRegTypeMask(psState, uCount, asRun, nullptr);
	ZOR_ASSERT(!IsEmptyValidHwRegMask(sCombinedHwRegMask));
	// Looking up the first operand is enough to reach its whole chain; without a node only that
	// one temporary is changed.
	const REGISTER_GROUP *psNode = FindRegisterGroup(psState, asRun[0].uNumber);
	if (psNode != nullptr) {
		SetGroupValidHwRegMask(psState, psNode, sCombinedHwRegMask);
	} else {
		VREGISTER *psVReg = GetVRegister(psState, ZOR_REGTYPE_TEMP, asRun[0].uNumber);
		if (psVReg != nullptr) {
			psVReg->sValidHwRegisterMask = sCombinedHwRegMask;
		}
	}
}
