/*
 * Reads back the registers that a finished shared-register layout gave out and reports broken
 * rules as lines of text, without changing the state. CheckSharedLayout first walks the result
 * list and builds a map from temporary to hardware register. It then compares list lengths with
 * the recorded counts, calls CheckExplicitRanges, and finally judges the register chains. The
 * chains have to come after the result walk, because they are looked up in the map it fills.
 * Findings are appended as the checks go on, so one bad layout can yield several lines.
 */
#include "support/shared_layout_check.h"

#include <map>
#include <set>

#include "ir/fixed_reg.h"
#include "ir/in_reg_const.h"
#include "ir/reg_groups.h"
#include "ir/saprog_result.h"

namespace {

const FIXED_REG *ResultFixedReg(const SAPROG_RESULT *psResult)
{
	// The incoming register wins when a result has both; CheckSharedLayout compares the two
	// itself. At least one must be set, since the callers read through the pointer without a test.
	return psResult->psInFixedReg != nullptr ? psResult->psInFixedReg : psResult->psOutFixedReg;
}

std::string CheckExplicitRanges(const ZOR_STATE *psState);

} // namespace

ZEL_UINT32 SharedRegOfConst(const DRIVER_CONST *psConst)
{
	// Null is accepted because CheckExplicitRanges passes base pair entries in untested. A result
	// placed in another register type also counts as having no shared register.
	if (psConst == nullptr || psConst->psResult == nullptr) {
		return ZOR_UNDEF;
	}
	const FIXED_REG *psFixedReg = ResultFixedReg(psConst->psResult);
	return psFixedReg->sPReg.uType == ZOR_REGTYPE_SHARED ? psFixedReg->sPReg.uNumber : ZOR_UNDEF;
}

std::string CheckSharedLayout(ZOR_STATE *psState, bool bAlignmentFitted)
{
	std::string sOut;
	const ZOR_CONSTCALC_STATE *psConstCalc = &psState->sConstCalcProg;
	// The start is capped at 512, so an offset of 600 is treated as 512. The sum is 64-bit so that
	// a large limit cannot wrap the end below the start. With offset 4 and limit 8, registers 4 to
	// 11 pass.
	const ZEL_UINT64 uOffset = psState->psSAOffsets->uInRegisterConstantOffset < 512U
	                               ? psState->psSAOffsets->uInRegisterConstantOffset
	                               : 512U;
	const ZEL_UINT64 uEnd = uOffset + psConstCalc->uInRegisterConstantLimit;
	// Temporary of each result -> its shared register.
	std::map<ZEL_UINT32, ZEL_UINT32> sTempToHw;
	std::set<ZEL_UINT32> sUsed;
	std::set<ZEL_UINT32> sDriverLoadedTemps;
	ZEL_UINT64 uLast = 0;
	// uLast starts at 0, which is also a valid register number; this flag keeps a first result in
	// register 0 from being reported as out of order.
	bool bFirst = true;
	ZEL_UINT32 uResults = 0;
	for (const ZOR_LIST_ENTRY *psEntry = psConstCalc->sResultList.psHead; psEntry != nullptr; psEntry = psEntry->psNext) {
		const SAPROG_RESULT *psResult = ZOR_CONTAINING_RECORD(psEntry, SAPROG_RESULT, sListEntry);
		uResults++;
		const FIXED_REG *psFixedReg = ResultFixedReg(psResult);
		const ZEL_UINT32 uHw = psFixedReg->sPReg.uNumber;
		const std::string sName = "result of temporary " + std::to_string(psFixedReg->auVRegNum[0]);
		if (psFixedReg->sPReg.uType != ZOR_REGTYPE_SHARED || uHw < uOffset || uHw >= uEnd) {
			sOut += sName + " is not a shared register in the caller's range\n";
			// A rejected result is still counted but stays out of the map, so a chain that reaches
			// it after its head is reported as not consecutive too.
			continue;
		}
		if (psResult->psInFixedReg != nullptr && psResult->psOutFixedReg != nullptr &&
		    (psResult->psOutFixedReg->sPReg.uType != ZOR_REGTYPE_SHARED ||
		     psResult->psOutFixedReg->sPReg.uNumber != uHw)) {
			sOut += sName + " has two different registers\n";
		}
		if (!sUsed.insert(uHw).second) {
			sOut += "shared register " + std::to_string(uHw) + " is numbered twice\n";
		}
		// Dropping the last result gives its register back: the list must follow the numbers.
		if (!bFirst && uHw <= uLast) {
			sOut += sName + " is out of numbering order on the result list\n";
		}
		bFirst = false;
		uLast = uHw;
		sTempToHw[psFixedReg->auVRegNum[0]] = uHw;
		if (psResult->eType == SAPROG_RESULT_TYPE_DRIVERLOADED) {
			sDriverLoadedTemps.insert(psFixedReg->auVRegNum[0]);
		}
	}
	if (uResults != psConstCalc->uNumResults) {
		sOut += "the result list does not hold every result\n";
	}
	// With no accepted result there is no last number to compare with, so the counter is not
	// judged. If the last result took register 9, the counter must be 10.
	if (!bFirst && psConstCalc->uNextSharedRegisterHardwareNum != uLast + 1U) {
		sOut += "the next free shared register is not after the last result\n";
	}

	ZEL_UINT32 uConsts = 0;
	for (const ZOR_LIST_ENTRY *psEntry = psConstCalc->sInRegisterConstList.psHead; psEntry != nullptr;
	     psEntry = psEntry->psNext) {
		uConsts++;
		const DRIVER_CONST *psConst = DRIVER_CONST_FROM_ENTRY(psEntry);
		if (SharedRegOfConst(psConst) == ZOR_UNDEF) {
			sOut += "a constant has no shared register\n";
		}
	}
	if (uConsts != psConstCalc->uInRegisterConstantCount) {
		sOut += "the constant list does not hold every constant\n";
	}

	sOut += CheckExplicitRanges(psState);

	if (psState->psRegGroupIndex != nullptr) {
		for (const ZOR_LIST_ENTRY *psEntry = psState->psRegGroupIndex->sHeadList.psHead; psEntry != nullptr;
		     psEntry = psEntry->psNext) {
			const REGISTER_GROUP *psHead = REGISTER_GROUP_FROM_HEAD_ENTRY(psEntry);
			auto sHeadHw = sTempToHw.find(psHead->uRegister);
			if (sHeadHw == sTempToHw.end()) {
				// A chain whose head is not an accepted result is skipped whole, even if a later
				// member has a shared register.
				continue;
			}
			// Only driver-loaded constants get padding; a computed result's chain starts where it starts.
			const ZEL_UINT32 uAlign = 1U << (psHead->uSHAlignLog2 < 2U ? psHead->uSHAlignLog2 : 2U);
			const bool bDriverLoaded = sDriverLoadedTemps.count(psHead->uRegister) != 0;
			// The exponent is capped at 2, so an exponent of 3 still asks for a multiple of 4: a
			// head in register 6 is reported, one in 8 passes.
			if (bAlignmentFitted && bDriverLoaded && sHeadHw->second % uAlign != 0) {
				sOut += "chain of temporary " + std::to_string(psHead->uRegister) + " is not aligned\n";
			}
			ZEL_UINT32 uPos = 0;
			// Each member must sit at the head's register plus its position, so a head in 8 needs
			// 9 and then 10. The break keeps a broken chain to one line.
			for (const REGISTER_GROUP *psNode = psHead; psNode != nullptr; psNode = psNode->psNext, uPos++) {
				auto sHw = sTempToHw.find(psNode->uRegister);
				if (sHw == sTempToHw.end() || sHw->second != sHeadHw->second + uPos) {
					sOut += "chain of temporary " + std::to_string(psHead->uRegister) + " is not consecutive\n";
					break;
				}
			}
		}
	}
	return sOut;
}

namespace {

// The driver loads an explicit-range buffer's dwords as one run from the
// register the layout records, and its base address into the recorded pair.
std::string CheckExplicitRanges(const ZOR_STATE *psState)
{
	std::string sOut;
	for (ZEL_UINT32 uExplicit = 0; uExplicit < ZOR_EXPLICIT_CONST_BUFFER_COUNT; uExplicit++) {
		const ZOR_EXPLICIT_CONST_BUFFER *psExplicit = &psState->asExplicitConstBuffer[uExplicit];
		const ZEL_UINT32 uBuffer = ZOR_EXPLICIT_RANGE_FIRST_BUFFER + uExplicit;
		const std::string sName = "explicit-range buffer " + std::to_string(uBuffer);
		const ZOR_LIST_ENTRY *psHead = psExplicit->sConstList.psHead;
		if (psHead == nullptr && psExplicit->uExplicitConstStartOffset != ZOR_UNDEF) {
			sOut += sName + " records a first register without constants\n";
		}
		if (psHead != nullptr) {
			const DRIVER_CONST *psFirst = DRIVER_CONST_FROM_EXPLICIT_ENTRY(psHead);
			const ZEL_UINT32 uFirstHw = SharedRegOfConst(psFirst);
			if (psExplicit->uExplicitConstStartOffset != uFirstHw) {
				sOut += sName + " does not record the register of its first constant\n";
			}
			ZEL_UINT32 uPrevNum = psFirst->uNum;
			for (const ZOR_LIST_ENTRY *psEntry = psHead->psNext; psEntry != nullptr; psEntry = psEntry->psNext) {
				const DRIVER_CONST *psConst = DRIVER_CONST_FROM_EXPLICIT_ENTRY(psEntry);
				const ZEL_UINT32 uHw = SharedRegOfConst(psConst);
				// Dword numbers may have gaps, but the registers must show the same gaps: with
				// dword 2 first in register 10, dword 5 must be in 13. The numbers must also rise
				// strictly, so a repeated dword is reported.
				if (psConst->uNum <= uPrevNum || uHw == ZOR_UNDEF || uFirstHw == ZOR_UNDEF ||
				    static_cast<ZEL_UINT64>(uHw) - uFirstHw != static_cast<ZEL_UINT64>(psConst->uNum) - psFirst->uNum) {
					sOut += sName + ": dword " + std::to_string(psConst->uNum) +
					        " is not in the run of registers in dword order\n";
				}
				uPrevNum = psConst->uNum;
			}
		}
		if (!psExplicit->bNeedsBaseConsts) {
			if (psExplicit->uBaseAddressRegister != ZOR_UNDEF) {
				sOut += sName + " records a base address register it does not need\n";
			}
			continue;
		}
		const DRIVER_CONST *const *apsBase = psState->asConstantBuffer[uBuffer].apsBaseConst;
		const ZEL_UINT32 uLow = SharedRegOfConst(apsBase[0]);
		const ZEL_UINT32 uHigh = SharedRegOfConst(apsBase[1]);
		// The pair must be adjacent with entry 0 in the lower register: entry 0 in 6 needs entry 1
		// in 7 and a recorded base of 6.
		if (uLow == ZOR_UNDEF || uHigh != uLow + 1U || psExplicit->uBaseAddressRegister != uLow) {
			sOut += sName + " does not have its base address in the recorded register pair\n";
		}
	}
	return sOut;
}

} // namespace
