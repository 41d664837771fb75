// Fixed registers: virtual registers pinned to physical registers of one
// program, kept per program in a list ordered by location and register.
#include <cstring>

#include "base/pool_alloc.h"
#include "base/state_flags.h"
#include "ir/dwarf_hooks.h"
#include "ir/fixed_reg.h"
#include "ir/operand.h"
#include "ir/reg_groups.h"
#include "ir/vec_array.h"

// Creates, finds, rebinds, trims and deletes the records that tie runs of virtual registers to
// physical registers, with one sorted list per program. CreateFixedReg puts a record in its list
// with a USEDEF for each register, and the virtual register numbers stay ZOR_UNDEF until they are
// filled in, as GetFixedRegForSpecialReg does. The program's list must already exist in
// psState->apsProgram. The sort keys may change only while a record is out of its list, and
// deletion runs the same release path as shrinking, with a new count of zero.
static ZEL_INT32 CompareFixedRegEntries(const ZOR_LIST_ENTRY *psA, const ZOR_LIST_ENTRY *psB)
{
	return CompareFixedRegs(FIXED_REG_FROM_ENTRY(const_cast<ZOR_LIST_ENTRY *>(psA)),
	                        FIXED_REG_FROM_ENTRY(const_cast<ZOR_LIST_ENTRY *>(psB)));
}

// Compares location first, then register type, then register number. Zero means only that these
// three match, so two distinct records can compare equal.
ZEL_INT32 CompareFixedRegs(const FIXED_REG *psA, const FIXED_REG *psB)
{
	if (psA->eLocation != psB->eLocation) {
		// The operands are unsigned, so a smaller location wraps and the cast makes it negative:
		// input (0) against output (1) gives 0xFFFFFFFF, read as -1.
		return static_cast<ZEL_INT32>(psA->eLocation - psB->eLocation);
	}
	if (psA->sPReg.uType != psB->sPReg.uType) {
		return static_cast<ZEL_INT32>(psA->sPReg.uType - psB->sPReg.uType);
	}
	if (psA->sPReg.uNumber != psB->sPReg.uNumber) {
		// Numbers are compared, not subtracted, because a wide gap would flip the sign: 0 minus
		// 0x80000001 wraps to 0x7FFFFFFF, which reads as positive.
		return psA->sPReg.uNumber < psB->sPReg.uNumber ? -1 : 1;
	}
	return 0;
}

FIXED_REG_LIST *AllocFixedRegList(ZOR_STATE *psState)
{
	FIXED_REG_LIST *psList = ZorAllocType<FIXED_REG_LIST>(psState);
	// Zeroing makes the list empty: the walk in GetFixedRegForSpecialReg stops at a null head.
	std::memset(psList, 0, sizeof(*psList));
	return psList;
}

static ZOR_LIST *GetProgramFixedRegList(ZOR_STATE *psState, ZEL_UINT32 eProgram)
{
	ZOR_ASSERT(eProgram < PROGRAM_MAX);
	ZOR_ASSERT(psState->apsProgram[eProgram] != NULL);
	return &psState->apsProgram[eProgram]->sList;
}

FIXED_REG *CreateFixedReg(ZOR_STATE *psState, ZEL_UINT32 eProgram, ZEL_UINT32 eLocation, ZEL_UINT32 uType,
                          ZEL_UINT32 uNumber, ZEL_UINT32 uCount)
{
	USEDEF_TYPE eUseDefType;
	// Outputs read their virtual registers and so count as uses, while an input supplies the value
	// and counts as a def. ReleaseFixedRegUseDefs makes the same split by location, so the two
	// must stay in step.
	if (eLocation == FIXED_REG_LOCATION_OUTPUT || eLocation == FIXED_REG_LOCATION_SAMPLE_RATE_INPUT) {
		// Both are read at the program's exit.
		eUseDefType = USE_TYPE_FIXEDREG;
	} else {
		ZOR_ASSERT(eLocation == FIXED_REG_LOCATION_INPUT);
		eUseDefType = DEF_TYPE_FIXEDREG;
	}
	ZOR_LIST *psList = GetProgramFixedRegList(psState, eProgram);

	FIXED_REG *psFixedReg = ZorAllocType<FIXED_REG>(psState);
	std::memset(psFixedReg, 0, sizeof(*psFixedReg));
	psFixedReg->uVRegType = ZOR_REGTYPE_FIXEDREG_UNSET;
	psFixedReg->sPReg.uType = uType;
	psFixedReg->sPReg.uNumber = uNumber;
	psFixedReg->eLocation = static_cast<FIXED_REG_LOCATION>(eLocation);
	psFixedReg->eProgram = eProgram;
	psFixedReg->uConsecutiveRegsCount = uCount;
	psFixedReg->uRegArrayIdx = ZOR_UNDEF;
	psFixedReg->uRegArrayOffset = ZOR_UNDEF;
	psFixedReg->uFixedRegId = psState->uNextFixedRegId++;
	// With a count of zero both arrays stay null from the memset above.
	if (uCount > 0) {
		psFixedReg->auVRegNum = ZorAllocArray<ZEL_UINT32>(psState, uCount);
		psFixedReg->asVRegUseDef = ZorAllocArray<USEDEF>(psState, uCount);
		for (ZEL_UINT32 uReg = 0; uReg < uCount; uReg++) {
			psFixedReg->auVRegNum[uReg] = ZOR_UNDEF;
			std::memset(&psFixedReg->asVRegUseDef[uReg], 0, sizeof(USEDEF));
			UseDefInitRecord(&psFixedReg->asVRegUseDef[uReg], psFixedReg, eUseDefType, uReg);
		}
	}
	// Insertion waits until location, type and number are set, because the comparison reads them.
	SortedListInsert(psList, CompareFixedRegEntries, &psFixedReg->sListEntry);
	return psFixedReg;
}

// Rebinds the record to another physical register. It leaves the list before its type and number
// change and is then inserted again, since changing a key in place would break the sort order.
void ModifyFixedRegPhysicalReg(ZOR_STATE *psState, FIXED_REG *psFixedReg, ZEL_UINT32 uType, ZEL_UINT32 uNumber)
{
	ZOR_ASSERT(psFixedReg->eProgram < PROGRAM_MAX);
	ZOR_LIST *psList = GetProgramFixedRegList(psState, psFixedReg->eProgram);
	RemoveFromListFixItrs(psList, &psFixedReg->sListEntry);
	psFixedReg->pvRegAllocData = NULL;
	psFixedReg->uRegAllocWord = 0;
	psFixedReg->sPReg.uType = uType;
	psFixedReg->sPReg.uNumber = uNumber;
	SortedListInsert(psList, CompareFixedRegEntries, &psFixedReg->sListEntry);
}

// Eight registers share one mask word, four bits each. Register 10 is in word 1 at shift 8.
// Without a mask array the result is 15, all four channels.
ZEL_UINT32 GetFixedRegChanMask(const FIXED_REG *psFixedReg, ZEL_UINT32 uReg)
{
	if (psFixedReg->puChanMasks == NULL) {
		return 15U;
	}
	return (psFixedReg->puChanMasks[uReg / 8U] >> (4U * (uReg % 8U))) & 15U;
}

static ZEL_UINT32 ChanMaskArraySize(ZEL_UINT32 uRegCount)
{
	// Rounds up to whole words: 9 registers need (9 + 7) / 8 = 2 words, and 0 registers need none.
	return ((uRegCount + 7U) / 8U) * static_cast<ZEL_UINT32>(sizeof(ZEL_UINT32));
}

// Drops the bindings from uNewCount up to the old count and keeps the lower ones. Groups, use-defs
// and debug locations are released first, while the arrays still hold the entries being dropped.
void ReleaseFixedRegUseDefs(ZOR_STATE *psState, FIXED_REG *psFixedReg, ZEL_UINT32 uNewCount)
{
	ZEL_UINT32 uOldCount = psFixedReg->uConsecutiveRegsCount;
	ZOR_ASSERT(uNewCount <= uOldCount);

	if ((psState->uFlags2 & ZOR_FLAGS2_REG_GROUPS_VALID) != 0 && psFixedReg->uVRegType == ZOR_REGTYPE_TEMP) {
		for (ZEL_UINT32 uRegIdx = uNewCount; uRegIdx < uOldCount; uRegIdx++) {
			// A register may be unbound (a fixed register of no known type) or
			// bound to the output that passes it on.
			REGISTER_GROUP *psGroup = FindRegisterGroup(psState, psFixedReg->auVRegNum[uRegIdx]);
			if (psGroup == nullptr || psGroup->psFixedReg != psFixedReg) {
				continue;
			}
			// A group that points back here must agree on the position in the run, or the link
			// being cut belongs to another register.
			ZOR_ASSERT(psGroup->uFixedRegOffset == uRegIdx);
			psGroup->psFixedReg = NULL;
			psGroup->uFixedRegOffset = ZOR_UNDEF;
		}
	}

	for (ZEL_UINT32 uRegIdx = uNewCount; uRegIdx < uOldCount; uRegIdx++) {
		if (psFixedReg->eLocation == FIXED_REG_LOCATION_INPUT) {
			UseDefDropFixedRegDef(psState, psFixedReg, uRegIdx);
		} else {
			UseDefDropFixedRegUse(psState, psFixedReg, uRegIdx);
		}
	}

	DwarfClearFixedRegLocations(psState, psFixedReg, uNewCount);

	// Nothing was dropped, so the arrays already have the right size.
	if (uNewCount == uOldCount) {
		return;
	}
	if (psFixedReg->puChanMasks != NULL) {
		psFixedReg->puChanMasks = static_cast<ZEL_UINT32 *>(
		    ZorRealloc(psState, psFixedReg->puChanMasks, ChanMaskArraySize(uOldCount), ChanMaskArraySize(uNewCount)));
	}
	psFixedReg->asVRegUseDef = UseDefResizeRefArray(psState, psFixedReg->asVRegUseDef, uOldCount, uNewCount);
	psFixedReg->auVRegNum = static_cast<ZEL_UINT32 *>(
	    ZorRealloc(psState, psFixedReg->auVRegNum, ZorArraySize(psState, uOldCount, static_cast<ZEL_UINT32>(sizeof(ZEL_UINT32))),
	               ZorArraySize(psState, uNewCount, static_cast<ZEL_UINT32>(sizeof(ZEL_UINT32)))));
	// The count changes last, once the arrays have been resized to match it.
	psFixedReg->uConsecutiveRegsCount = uNewCount;
}

// Unlinks the record, releases all its bindings, then frees it. Only the local pointer is handed
// to ZorFree, so callers must discard their own copy.
void DeleteFixedReg(ZOR_STATE *psState, FIXED_REG *psFixedReg)
{
	ZOR_ASSERT_TEXT(psFixedReg->eProgram < ZOR_PROGRAM_COUNT, "psFixedReg->eProgram < ARRAY_SIZE(psState->apsProgram)");
	RemoveFromListFixItrs(GetProgramFixedRegList(psState, psFixedReg->eProgram), &psFixedReg->sListEntry);
	ReleaseFixedRegUseDefs(psState, psFixedReg, 0);
	ZorFree(psState, &psFixedReg, static_cast<ZEL_UINT32>(sizeof(FIXED_REG)));
}

// GetFixedRegForSpecialReg accepts these special registers only for the secondary program.
ZEL_BOOL IsConstCalcSpecialRegister(ZEL_UINT32 uSpecialRegNum)
{
	switch (uSpecialRegNum) {
	case 0:
	case 1:
	case 2:
	case 3:
	case 5:
	case 9:
		return ZEL_TRUE;
	default:
		return ZEL_FALSE;
	}
}

// Returns an argument for a special, shared or EMC register, reusing an input that already covers
// it and creating a one-register input otherwise. bArray matters only on creation; a reused record
// keeps the form it has.
void GetFixedRegForSpecialReg(ZOR_STATE *psState, ZEL_UINT32 eSpecialRegType, ZEL_UINT32 uSpecialRegNum,
                              ZEL_UINT32 eProgram, ARG *psArgOut, ZEL_BOOL bArray)
{
	ZOR_ASSERT(!(eSpecialRegType == ZOR_REGTYPE_SPECIAL_REGISTER && IsConstCalcSpecialRegister(uSpecialRegNum) &&
	             eProgram != PROGRAM_SECONDARY));
	ZOR_ASSERT(eSpecialRegType == ZOR_REGTYPE_SPECIAL_REGISTER || eSpecialRegType == ZOR_REGTYPE_SHARED ||
	           eSpecialRegType == ZOR_REGTYPE_EMC);

	ZOR_LIST *psList = GetProgramFixedRegList(psState, eProgram);
	for (ZOR_LIST_ENTRY *psEntry = psList->psHead; psEntry != nullptr; psEntry = psEntry->psNext) {
		FIXED_REG *psFixedReg = FIXED_REG_FROM_ENTRY(psEntry);
		// The number is tested first so that the unsigned subtraction cannot wrap. A run of 3
		// starting at 4 covers 4 to 6, and asking for 6 gives offset 2.
		if (psFixedReg->eLocation == FIXED_REG_LOCATION_INPUT && psFixedReg->sPReg.uType == eSpecialRegType &&
		    psFixedReg->sPReg.uNumber <= uSpecialRegNum &&
		    uSpecialRegNum - psFixedReg->sPReg.uNumber < psFixedReg->uConsecutiveRegsCount) {
			InitArgFromFixedReg(psState, psFixedReg, uSpecialRegNum - psFixedReg->sPReg.uNumber, psArgOut);
			return;
		}
	}

	FIXED_REG *psFixedReg = CreateFixedReg(psState, eProgram, FIXED_REG_LOCATION_INPUT, eSpecialRegType, uSpecialRegNum, 1);
	psFixedReg->uVRegType = ZOR_REGTYPE_TEMP;
	if (bArray) {
		// The array has a single register, so its base register is the one bound and the offset is
		// 0.
		ZEL_UINT32 uArray = AddVecArrayReg(psState, ARRAY_TYPE_SHADER_FIXED, ZOR_UNDEF, ZOR_REGTYPE_TEMP, 1);
		ZOR_ASSERT(uArray < psState->uNumVecArrayRegs);
		psFixedReg->auVRegNum[0] = psState->apsVecArrayReg[uArray]->uBaseReg;
		psFixedReg->uRegArrayIdx = uArray;
		psFixedReg->uRegArrayOffset = 0;
	} else {
		psFixedReg->auVRegNum[0] = GetNextTempRegister(psState);
	}
	// The def is recorded only after auVRegNum[0] holds the real register instead of ZOR_UNDEF.
	UseDefSetFixedRegDef(psState, psFixedReg, 0);
	if ((psState->uFlags2 & ZOR_FLAGS2_TRACK_REG_GROUPS) != 0) {
		SetupFixedVRegGroups(psState, psFixedReg);
	}
	InitArgFromFixedReg(psState, psFixedReg, 0, psArgOut);
}

void GetFixedRegForSpecialReg48(ZOR_STATE *psState, ARG *psArgOut)
{
	// Register 48 needs all three conditions; a null psSAOffsets or any other mode gives 49.
	// Neither number is one that IsConstCalcSpecialRegister reserves for the secondary program, so
	// PROGRAM_MAIN passes the assertion.
	ZEL_BOOL bSampleMask48 = (psState->psSAOffsets != NULL && psState->psSAOffsets->eMSAAMode == 3 &&
	                          (psState->uCompilerFlags & TV_MSAA_RT) != 0)
	                             ? ZEL_TRUE
	                             : ZEL_FALSE;
	GetFixedRegForSpecialReg(psState, ZOR_REGTYPE_SPECIAL_REGISTER, bSampleMask48 ? 48U : 49U, PROGRAM_MAIN, psArgOut,
	                         ZEL_FALSE);
}

void ForAllFixedRegs(ZOR_STATE *psState, PFN_FIXED_REG_CALLBACK pfCallback, void *pvUserData)
{
	for (FIXED_REG_LIST *psProgram : psState->apsProgram) {
		// A program slot may have no list; it is skipped here, whereas GetProgramFixedRegList
		// asserts on it.
		if (psProgram == nullptr) {
			continue;
		}
		LIST_ITERATOR sItr;
		for (ListItr_Init(&psProgram->sList, &sItr); sItr.bValid; ListItr_Next(&sItr)) {
			if (sItr.psCurrent != nullptr) {
				pfCallback(psState, FIXED_REG_FROM_ENTRY(sItr.psCurrent), pvUserData);
			}
		}
		ListItr_Finish(&sItr);
	}
}
