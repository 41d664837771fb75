#include "support/interp/emc_model.h"

EmcClass EmcClassOf(IOPCODE eOpcode)
{
	switch (eOpcode) {
	case IINITEMC: return EmcClass::Init;
	case ICNDST:
	case ICNDSTSWITCH:
	case ICNDSTLOOP:
	case ICNDSTDISCARD: return EmcClass::Start;
	case ICNDEF:
	case ICNDEFLOOP: return EmcClass::Else;
	case ICNDSM:
	case ICNDSMSWITCH:
	case ICNDSMDISCARD: return EmcClass::SetMask;
	case ICNDLT: return EmcClass::LoopTest;
	case ICNDEND:
	case ICNDENDSWITCH:
	case ICNDENDFUNC: return EmcClass::End;
	case ICNDLPCSWITCH: return EmcClass::SwitchLoop;
	default: return EmcClass::None;
	}
}

ZEL_UINT32 EmcAdjustOf(const INST *psInst)
{
	switch (psInst->eOpcode) {
	case ICNDLPCSWITCH: return 2;
	case ICNDEND:
	case ICNDENDSWITCH:
	case ICNDENDFUNC: return psInst->asArg[1].uNumber;
	default: return psInst->uArgumentCount > 3 ? psInst->asArg[3].uNumber : 0;
	}
}

bool EmcAnyEnabled(const std::vector<ZEL_UINT32> &auEmc)
{
	for (ZEL_UINT32 uEmc : auEmc) {
		if (uEmc == 0) {
			return true;
		}
	}
	return false;
}

bool EmcStep(EmcClass eClass, ZEL_UINT32 uAdjust, const std::vector<bool> &abTest, std::vector<ZEL_UINT32> &auEmc,
             bool bLimitSet, ZEL_UINT32 uLimit)
{
	for (size_t uInst = 0; uInst < auEmc.size(); uInst++) {
		ZEL_UINT32 &uEmc = auEmc[uInst];
		bool bTest = abTest[uInst];
		switch (eClass) {
		case EmcClass::None: break;
		case EmcClass::Init: uEmc = 0; break;
		case EmcClass::Start:
			// Enabled instances whose test holds are disabled; every disabled
			// one rises by the step.
			if (uEmc == 0) {
				uEmc = bTest ? uAdjust : 0;
			} else if (!(bLimitSet && uEmc > uLimit)) {
				uEmc += uAdjust;
			}
			break;
		case EmcClass::Else:
		case EmcClass::SwitchLoop:
			// Those that ran the first part wait; those the start (or the
			// switch mask, or a continue) left one level down run. The test
			// holds back an instance that would be re-enabled.
			if (uEmc == 0) {
				uEmc = uAdjust;
			} else if (uEmc == 1 && !bTest) {
				uEmc = 0;
			}
			break;
		case EmcClass::SetMask:
			if (uEmc == 0 && !bTest) {
				uEmc = uAdjust;
			}
			break;
		case EmcClass::LoopTest:
			if (uEmc == 0 && bTest) {
				uEmc = uAdjust;
			}
			break;
		case EmcClass::End: uEmc = uEmc > uAdjust ? uEmc - uAdjust : 0; break;
		}
	}
	if (eClass == EmcClass::LoopTest) {
		if (EmcAnyEnabled(auEmc)) {
			return true;
		}
		// The loop is over: everyone it disabled comes back.
		for (ZEL_UINT32 &uEmc : auEmc) {
			uEmc = uEmc > uAdjust ? uEmc - uAdjust : 0;
		}
		return false;
	}
	return EmcAnyEnabled(auEmc);
}
