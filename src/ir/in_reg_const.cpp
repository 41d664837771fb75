/*
 * Creates, finds and frees the records of constants that the driver loads into registers. A record
 * is tied to a driver-loaded result and linked on the state's list in order of creation; a literal
 * is also filed under its value in psConstValueMap, where FindInRegisterConsts looks for one to
 * reuse. New records go through AddInRegisterConstant, and RemoveInRegisterConstant also clears
 * the pointers that the state and the buffer records hold to the one it frees. The phase flags in
 * psState steer the rest: once the secondary program's registers are assigned, a search only
 * reuses constants, and operands name the assigned registers instead of temporaries.
 */
#include "ir/in_reg_const.h"

#include <cstring>

#include "base/pool_alloc.h"
#include "base/state_flags.h"
#include "ir/fixed_reg.h"
#include "data/tree_map.h"
#include "ir/operand.h"
#include "ir/reg_groups.h"
#include "ir/bank_rules.h"
#include "ir/saprog_result.h"
#include "ir/static_consts.h"
#include "ir/usedef.h"
#include "ir/vec_array.h"
#include "ir/vreg.h"

// The input register wins when a result has both. psResult is dereferenced unchecked, so callers
// must first make sure that the constant has one.
static const FIXED_REG *GetConstFixedReg(const DRIVER_CONST *psConst)
{
	const SAPROG_RESULT *psResult = psConst->psResult;
	return psResult->psInFixedReg != nullptr ? psResult->psInFixedReg : psResult->psOutFixedReg;
}

// Follows sListEntry, the creation order of all constants, and not sValueEntry, which links only
// literals of one value.
static DRIVER_CONST *NextConstOnList(const DRIVER_CONST *psConst)
{
	return psConst->sListEntry.psNext != nullptr ? DRIVER_CONST_FROM_ENTRY(psConst->sListEntry.psNext) : nullptr;
}

// Whether the constant holds uValue: a literal of that value, or a word of the
// buffer that stands for literals whose value the caller told us.
static ZEL_BOOL ConstHoldsValue(ZOR_STATE *psState, const DRIVER_CONST *psConst, ZEL_UINT32 uValue)
{
	if (psConst->eFormat == INREGISTER_CONST_FORMAT_LITERAL) {
		return psConst->uNum == uValue ? ZEL_TRUE : ZEL_FALSE;
	}
	ZEL_UINT32 uKnown;
	// The order of the tests matters: uKnown is set by GetStaticConstValue and may be read only
	// after that call succeeds. The word number is split into a group of four and a place in it,
	// so uNum 10 asks for group 2, word 2.
	if (psConst->eFormat == INREGISTER_CONST_FORMAT_BUFFER_WORD &&
	    psConst->uSrcBuffer == psState->sConstCalcProg.uUndefConstsBuffer &&
	    GetStaticConstValue(psState, psConst->uNum / 4U, psConst->uNum % 4U, &uKnown) && uKnown == uValue) {
		return ZEL_TRUE;
	}
	return ZEL_FALSE;
}

// Whether the constants after psFirst on the state list hold auValues[1..]
// in the registers that follow psFirst's in its register group.
static ZEL_BOOL ConstRunMatches(ZOR_STATE *psState, const DRIVER_CONST *psFirst, const ZEL_UINT32 *auValues,
                                ZEL_UINT32 uCount)
{
	// The first value is not compared here, because the caller took psFirst from that value's own
	// list. Without a register group nothing says which register follows psFirst's, so no run can
	// start there.
	const REGISTER_GROUP *psGroup = FindRegisterGroup(psState, GetConstFixedReg(psFirst)->auVRegNum[0]);
	if (psGroup == nullptr) {
		return ZEL_FALSE;
	}
	const ZEL_BOOL bNumbered = (psState->uFlags & ZOR_FLAGS_ASSIGNED_SHARED_REGNUMS) ? ZEL_TRUE : ZEL_FALSE;
	const DRIVER_CONST *psPrev = psFirst;
	for (ZEL_UINT32 uIdx = 1; uIdx < uCount; uIdx++) {
		const DRIVER_CONST *psNext = NextConstOnList(psPrev);
		// The state list and the register group advance in step. For the values 5 and 7, with 5
		// held by psFirst, the next constant on the list must hold 7 and its temporary must also
		// be the next one in the group.
		psGroup = psGroup->psNext;
		// psResult has to be tested before GetConstFixedReg reads through it.
		if (psNext == nullptr || psGroup == nullptr || psNext->psResult == nullptr) {
			return ZEL_FALSE;
		}
		const FIXED_REG *psNextConstFixedReg = GetConstFixedReg(psNext);
		ZOR_ASSERT(psNextConstFixedReg->uVRegType == ZOR_REGTYPE_TEMP);
		if (psNextConstFixedReg->auVRegNum[0] != psGroup->uRegister ||
		    !ConstHoldsValue(psState, psNext, auValues[uIdx])) {
			return ZEL_FALSE;
		}
		// Once shared numbers are given out, a pair is also refused if its registers lie in
		// different banks or if either still has no definite number.
		if (bNumbered) {
			const FIXED_REG_PREG *psPrevReg = &GetConstFixedReg(psPrev)->sPReg;
			const FIXED_REG_PREG *psNextReg = &psNextConstFixedReg->sPReg;
			if (psPrevReg->uType != psNextReg->uType || psPrevReg->uNumber == ANY_REG_NUMBER ||
			    psNextReg->uNumber == ANY_REG_NUMBER) {
				return ZEL_FALSE;
			}
		}
		psPrev = psNext;
	}
	return ZEL_TRUE;
}

// The map is made when the first literal is added. Until then a null map reads as an empty list.
static const ZOR_LIST *GetValueList(ZOR_STATE *psState, ZEL_UINT32 uValue)
{
	const TREE_MAP *psMap = psState->sConstCalcProg.psConstValueMap;
	return psMap != nullptr ? static_cast<const ZOR_LIST *>(TreeMapGetUInt(psMap, uValue)) : nullptr;
}

// Searches for an existing run first, then for room to add one. With asArgs null, true may mean
// only that the constants would fit, and nothing is created. With asArgs set, missing constants
// are added and their operands filled in. *puFirstSharedReg stays ZOR_UNDEF when no register
// number can be given.
ZEL_BOOL FindInRegisterConsts(ZOR_STATE *psState, const ZEL_UINT32 *auValues, ZEL_UINT32 uCount,
                              ZEL_UINT32 *puFirstSharedReg, DRIVER_CONST **apsConsts, ARG *asArgs)
{
	if (puFirstSharedReg != nullptr) {
		*puFirstSharedReg = ZOR_UNDEF;
	}
	ZOR_ASSERT(uCount > 0);
	// Only literals are filed by value, so a run can start only at a literal. Its later members
	// may also be buffer words whose value is known.
	const ZOR_LIST *psValueList = GetValueList(psState, auValues[0]);
	for (const ZOR_LIST_ENTRY *psEntry = psValueList != nullptr ? psValueList->psHead : nullptr; psEntry != nullptr;
	     psEntry = psEntry->psNext) {
		const DRIVER_CONST *psFirst = ZOR_CONTAINING_RECORD(psEntry, DRIVER_CONST, sValueEntry);
		if (psFirst->psResult == nullptr || (uCount >= 2 && !ConstRunMatches(psState, psFirst, auValues, uCount))) {
			continue;
		}
		// Before shared numbers are assigned a match still succeeds, but *puFirstSharedReg keeps
		// ZOR_UNDEF.
		if (puFirstSharedReg != nullptr && (psState->uFlags & ZOR_FLAGS_ASSIGNED_SHARED_REGNUMS)) {
			const FIXED_REG_PREG *psPReg = &GetConstFixedReg(psFirst)->sPReg;
			ZOR_ASSERT(psPReg->uType == ZOR_REGTYPE_SHARED);
			*puFirstSharedReg = psPReg->uNumber;
		}
		const DRIVER_CONST *psConst = psFirst;
		// The step moves along the list only while another value remains, so nothing past the last
		// member of the run is read. With uCount 1 it does not move at all.
		for (ZEL_UINT32 uIdx = 0; uIdx < uCount; uIdx++, psConst = uIdx < uCount ? NextConstOnList(psConst) : psConst) {
			if (asArgs != nullptr) {
				GetInRegisterConstArg(psState, psConst, &asArgs[uIdx]);
			}
			if (apsConsts != nullptr) {
				// Null marks a reused constant. Records are handed back only for constants created
				// below, so a caller can tell the two apart.
				apsConsts[uIdx] = nullptr;
			}
		}
		return ZEL_TRUE;
	}

	// From this phase on no constant is added here, so a value not found above is a failure.
	if (psState->uFlags & ZOR_FLAGS_ASSIGNEDSECPROGREGISTERS) {
		return ZEL_FALSE;
	}
	ZEL_UINT32 uFirstFree;
	if (!CheckSharedRegsAvailable(psState, uCount, &uFirstFree)) {
		// A caller that wants the operands must have asked whether they fit first.
		ZOR_ASSERT(asArgs == NULL);
		return ZEL_FALSE;
	}
	// This was only a question: there is room, but nothing is created and no register number is
	// reported.
	if (asArgs == nullptr) {
		return ZEL_TRUE;
	}
	if (puFirstSharedReg != nullptr) {
		*puFirstSharedReg = uFirstFree;
	}
	// Creating the constants back to back makes them neighbours on the state list, which
	// ConstRunMatches relies on when the same run is wanted again. Equal values in auValues still
	// get a record each, since each needs its own place in the run.
	for (ZEL_UINT32 uIdx = 0; uIdx < uCount; uIdx++) {
		DRIVER_CONST *psConst;
		AddInRegisterConstant(psState, auValues[uIdx], INREGISTER_CONST_FORMAT_LITERAL,
		                      psState->sConstCalcProg.uUndefConstsBuffer, ZOR_UNDEF, ZOR_UNDEF, ZOR_UNDEF, &psConst,
		                      nullptr);
		if (apsConsts != nullptr) {
			apsConsts[uIdx] = psConst;
		}
		GetInRegisterConstArg(psState, psConst, &asArgs[uIdx]);
	}
	return ZEL_TRUE;
}

// With a count of 1 no run check is made. A null psArgOut turns the call into a query that creates
// nothing.
ZEL_BOOL FindInRegisterConst(ZOR_STATE *psState, ZEL_UINT32 uValue, ZEL_UINT32 *puSharedRegNum, ARG *psArgOut)
{
	return FindInRegisterConsts(psState, &uValue, 1, puSharedRegNum, nullptr, psArgOut);
}

// On a miss *ppsConst is set to null, so a caller may test either the result or the pointer. A map
// that does not exist counts as a miss.
ZEL_BOOL GetConstantForRegister(ZOR_STATE *psState, ZEL_UINT32 uRegNum, DRIVER_CONST **ppsConst)
{
	const TREE_MAP *psMap = psState->sConstCalcProg.psInRegisterConstSharedRegister;
	DRIVER_CONST *psConst =
	    psMap != nullptr ? static_cast<DRIVER_CONST *>(TreeMapGetUInt(psMap, uRegNum)) : nullptr;
	if (ppsConst != nullptr) {
		*ppsConst = psConst;
	}
	return psConst != nullptr ? ZEL_TRUE : ZEL_FALSE;
}

// For words and literals the answer is the source buffer itself. For a base or range constant
// uSrcBuffer names the buffer being described, not the place its value comes from, so the answer
// is redirected. The test for ZOR_UNDEF comes first because such a constant has no buffer number
// to check against a range.
ZEL_UINT32 GetBufferListForSharedRegister(ZOR_STATE *psState, const DRIVER_CONST *psConst)
{
	if (psConst->uSrcBuffer == ZOR_UNDEF) {
		return ZOR_CONST_LIST_NO_BUFFER;
	}
	if (psConst->eFormat == INREGISTER_CONST_FORMAT_BUFFER_BASE ||
	    psConst->eFormat == INREGISTER_CONST_FORMAT_CONSTS_BUFFER_RANGE) {
		return (psConst->uSrcBuffer >= ZOR_EXPLICIT_RANGE_FIRST_BUFFER &&
		        psConst->uSrcBuffer <= ZOR_EXPLICIT_RANGE_LAST_BUFFER)
		           ? ZOR_CONST_LIST_EXPLICIT_RANGE_BASES
		           : ZOR_DRIVER_CONSTS_BUFFER;
	}
	ZOR_ASSERT(psConst->uSrcBuffer < ZOR_CONSTBUFFERID_COUNT);
	return psConst->uSrcBuffer;
}

// The temporary that holds a driver-loaded constant; its register group must exist.
static REGISTER_GROUP *GetConstantGroup(ZOR_STATE *psState, const DRIVER_CONST *psConst)
{
	const SAPROG_RESULT *psResult = psConst->psResult;
	ZOR_ASSERT(psResult != NULL);
	const FIXED_REG *psFixedReg = psResult->psInFixedReg != nullptr ? psResult->psInFixedReg : psResult->psOutFixedReg;
	ZOR_ASSERT(psFixedReg->uVRegType == ZOR_REGTYPE_TEMP);
	ZOR_ASSERT(psFixedReg->uConsecutiveRegsCount == 1);
	REGISTER_GROUP *psNode = FindRegisterGroup(psState, psFixedReg->auVRegNum[0]);
	ZOR_ASSERT(psNode != NULL);
	return psNode;
}

// Both constants must have a result of one temporary that already belongs to a register group. The
// link is mandatory: a refusal trips the assertion and is not reported to the caller.
void JoinSharedRegGroups(ZOR_STATE *psState, const DRIVER_CONST *psConstA, const DRIVER_CONST *psConstB)
{
	REGISTER_GROUP *psNodeA = GetConstantGroup(psState, psConstA);
	REGISTER_GROUP *psNodeB = GetConstantGroup(psState, psConstB);
	ZEL_BOOL bSuccess = AddRegisterGroupLink(psState, psNodeA->uRegister, psNodeA, psNodeB->uRegister, psNodeB,
	                                         ZEL_FALSE, REG_GROUP_PRI_MANDATORY);
	ZOR_ASSERT(bSuccess);
}

// Picks the register in one of three ways: an array element takes its place in the array, whatever
// *puRegNum held; otherwise a given number is kept; and ZOR_UNDEF asks for a new temporary. The
// choice is written back through puRegNum. It must run before temporaries are numbered.
static SAPROG_RESULT *AddConstantResult(ZOR_STATE *psState, ZEL_UINT32 *puRegNum, ZEL_UINT32 uRegArrayIdx,
                                        ZEL_UINT32 uArrayOffset)
{
	ZOR_ASSERT((psState->uFlags2 & ZOR_FLAGS2_ASSIGNED_TEMPORARY_REGNUMS) == 0);
	if (uRegArrayIdx != ZOR_UNDEF) {
		ZOR_ASSERT(uRegArrayIdx < psState->uNumVecArrayRegs);
		const VEC_ARRAY_REG *psArray = psState->apsVecArrayReg[uRegArrayIdx];
		ZOR_ASSERT(uArrayOffset < psArray->uRegs);
		*puRegNum = psArray->uBaseReg + uArrayOffset;
	} else if (*puRegNum == ZOR_UNDEF) {
		*puRegNum = GetNextTempRegister(psState);
	}
	return CreateSAProgResult(psState, *puRegNum, SAPROG_RESULT_TYPE_DRIVERLOADED, uRegArrayIdx != ZOR_UNDEF,
	                          uRegArrayIdx, uArrayOffset);
}

static DRIVER_CONST *LinkNewConstant(ZOR_STATE *psState, ZEL_UINT32 uNum, ZEL_UINT32 eFormat, ZEL_UINT32 uSrcBuffer,
                                     SAPROG_RESULT *psResult)
{
	ZOR_CONSTCALC_STATE *psConstCalc = &psState->sConstCalcProg;
	// A constant may lack a source buffer only after shared registers have been numbered.
	ZOR_ASSERT((uSrcBuffer != ZOR_UNDEF) || (psState->uFlags & ZOR_FLAGS_ASSIGNED_SHARED_REGNUMS));
	// The flag is set by the first constant that arrives without a buffer, and it changes how
	// later ones are stored: a constant that still names uUndefConstsBuffer is then recorded with
	// ZOR_UNDEF too.
	if (uSrcBuffer == ZOR_UNDEF) {
		psConstCalc->bUndefConstsBufferInUse = ZEL_TRUE;
	} else if ((psState->uFlags & ZOR_FLAGS_ASSIGNED_SHARED_REGNUMS) && psConstCalc->bUndefConstsBufferInUse &&
	           uSrcBuffer == psConstCalc->uUndefConstsBuffer) {
		// The layout has given the literals' buffer number away; literals made now have none.
		uSrcBuffer = ZOR_UNDEF;
	}
	DRIVER_CONST *psConst = ZorAllocType<DRIVER_CONST>(psState);
	// Clearing the record leaves it outside the value map and outside any array until those links
	// are made explicitly.
	std::memset(psConst, 0, sizeof(*psConst));
	psConst->eFormat = eFormat;
	psConst->uNum = uNum;
	psConst->uSrcBuffer = uSrcBuffer;
	psConst->psResult = psResult;
	// Result and constant point at each other, so code that starts from either can reach the
	// other.
	psResult->psDriverConst = psConst;
	AppendToListFixItrs(&psConstCalc->sInRegisterConstList, &psConst->sListEntry);
	psConstCalc->uInRegisterConstantCount++;
	// Two literals of value 7 share one list under key 7, each linked by its own sValueEntry. The
	// list is made with the first of them and goes away with the last. bInValueMap records the
	// filing, so that removal knows whether there is anything to undo.
	if (eFormat == INREGISTER_CONST_FORMAT_LITERAL) {
		if (psConstCalc->psConstValueMap == nullptr) {
			psConstCalc->psConstValueMap = TreeMapCreateUInt(psState);
		}
		ZOR_LIST *psValueList = static_cast<ZOR_LIST *>(TreeMapGetUInt(psConstCalc->psConstValueMap, uNum));
		if (psValueList == nullptr) {
			psValueList = ZorAllocType<ZOR_LIST>(psState);
			*psValueList = ZOR_LIST{};
			TreeMapSetUInt(psState, psConstCalc->psConstValueMap, uNum, psValueList);
		}
		AppendToListFixItrs(psValueList, &psConst->sValueEntry);
		psConst->bInValueMap = ZEL_TRUE;
	}
	return psConst;
}

// The result is made first because it settles the register: uRegNum may come in as ZOR_UNDEF and
// holds the real number afterwards, which the register map and *puRegNum then use.
void AddInRegisterConstant(ZOR_STATE *psState, ZEL_UINT32 uNum, ZEL_UINT32 eFormat, ZEL_UINT32 uSrcBuffer,
                           ZEL_UINT32 uRegNum, ZEL_UINT32 uRegArrayIdx, ZEL_UINT32 uArrayOffset,
                           DRIVER_CONST **ppsConst, ZEL_UINT32 *puRegNum)
{
	SAPROG_RESULT *psResult = AddConstantResult(psState, &uRegNum, uRegArrayIdx, uArrayOffset);
	DRIVER_CONST *psConst = LinkNewConstant(psState, uNum, eFormat, uSrcBuffer, psResult);
	TREE_MAP *psRegMap = psState->sConstCalcProg.psInRegisterConstSharedRegister;
	// The register map is filled only if it already exists. Constants added before that are not
	// entered by this function.
	if (psRegMap != nullptr) {
		TreeMapSetUInt(psState, psRegMap, uRegNum, psConst);
	}
	if (ppsConst != nullptr) {
		*ppsConst = psConst;
	}
	if (puRegNum != nullptr) {
		*puRegNum = uRegNum;
	}
}

void AddArrayInRegisterConstant(ZOR_STATE *psState, ZEL_UINT32 uNum, ZEL_UINT32 eFormat, ZEL_UINT32 uSrcBuffer,
                                ZEL_UINT32 uResultRegNum, EXPLICIT_CONST_ARRAY *psArrayNode, DRIVER_CONST **ppsConst)
{
	DRIVER_CONST *psConst;
	if (psArrayNode == nullptr) {
		AddInRegisterConstant(psState, uNum, eFormat, uSrcBuffer, uResultRegNum, ZOR_UNDEF, ZOR_UNDEF, &psConst,
		                      nullptr);
	} else {
		// The offset is the register less the array's base: base 40 and register 43 give offset 3,
		// from which AddConstantResult arrives at 43 again. The assertion keeps a register below
		// the base from wrapping to a huge offset.
		const VEC_ARRAY_REG *psArray = psState->apsVecArrayReg[psArrayNode->uRegArrayIdx];
		ZOR_ASSERT(uResultRegNum >= psArray->uBaseReg && uResultRegNum - psArray->uBaseReg < psArray->uRegs);
		AddInRegisterConstant(psState, uNum, eFormat, uSrcBuffer, uResultRegNum, psArrayNode->uRegArrayIdx,
		                      uResultRegNum - psArray->uBaseReg, &psConst, nullptr);
		// The constant is now on two lists through separate entries, the state's and the array's.
		AppendToListFixItrs(&psArrayNode->sConstList, &psConst->sArrayEntry);
		psConst->psArray = psArrayNode;
	}
	if (ppsConst != nullptr) {
		*ppsConst = psConst;
	}
}

// Reserves uLength registers as one array but creates no constants. AddArrayInRegisterConstant
// adds the elements one at a time, using the node returned here.
EXPLICIT_CONST_ARRAY *AddExplicitConstArray(ZOR_STATE *psState, ZEL_UINT32 eFormat, ZEL_UINT32 uSrcBuffer,
                                            ZEL_UINT32 uLength)
{
	EXPLICIT_CONST_ARRAY *psNode = ZorAllocType<EXPLICIT_CONST_ARRAY>(psState);
	std::memset(psNode, 0, sizeof(*psNode));
	psNode->eFormat = eFormat;
	psNode->uSrcBuffer = uSrcBuffer;
	psNode->uRegArrayIdx = AddVecArrayReg(psState, ARRAY_TYPE_DRIVER_CONSTS, ZOR_UNDEF, ZOR_REGTYPE_TEMP, uLength);
	AppendToListFixItrs(&psState->sConstCalcProg.sExplicitConstArrayList, &psNode->sListEntry);
	return psNode;
}

void GetInRegisterConstArg(ZOR_STATE *psState, const DRIVER_CONST *psConst, ARG *psArg)
{
	const SAPROG_RESULT *psResult = psConst->psResult;
	ZOR_ASSERT(psResult != NULL);
	const FIXED_REG *psFixedReg = psResult->psInFixedReg != nullptr ? psResult->psInFixedReg : psResult->psOutFixedReg;
	ZOR_ASSERT(psFixedReg->uConsecutiveRegsCount == 1);
	// The phase is tested before the range flag, so after assignment even an array element is
	// named by its own register. Before that it has to be given as array and offset, and any other
	// constant by its temporary.
	if (psState->uFlags & ZOR_FLAGS_ASSIGNEDSECPROGREGISTERS) {
		InitInstArg(psState, psFixedReg->sPReg.uType, psFixedReg->sPReg.uNumber, psArg);
	} else if (psResult->bPartOfRange) {
		InitArrayArg(psState, psFixedReg->uRegArrayIdx, psFixedReg->uRegArrayOffset, psArg);
	} else {
		InitInstArg(psState, psFixedReg->uVRegType, psFixedReg->auVRegNum[0], psArg);
	}
}

static void RemoveFromValueMap(ZOR_STATE *psState, DRIVER_CONST *psConst)
{
	ZOR_CONSTCALC_STATE *psConstCalc = &psState->sConstCalcProg;
	// Constants that are not literals were never filed, so leaving here is normal for them.
	if (!psConst->bInValueMap) {
		return;
	}
	psConst->bInValueMap = ZEL_FALSE;
	ZOR_ASSERT(psConstCalc->psConstValueMap != NULL);
	// uNum is the key the literal was filed under, so it must not change while bInValueMap is set,
	// or the list would not be found.
	ZOR_LIST *psValueList = static_cast<ZOR_LIST *>(TreeMapGetUInt(psConstCalc->psConstValueMap, psConst->uNum));
	ZOR_ASSERT(psValueList != NULL);
	RemoveFromListFixItrs(psValueList, &psConst->sValueEntry);
	// An empty list is taken out of the map before it is freed, so that a later lookup of the
	// value cannot reach freed memory.
	if (psValueList->psHead == nullptr) {
		TREE_MAP_UINT_ELEMENT sKey = {psConst->uNum, nullptr};
		TreeMapRemove(psState, psConstCalc->psConstValueMap, &sKey, nullptr, nullptr);
		ZorFree(psState, &psValueList, static_cast<ZEL_UINT32>(sizeof(ZOR_LIST)));
	}
}

// The buffer records name their base and size constants: never leave one
// pointing at a freed record.
static void ForgetBufferConstant(ZOR_STATE *psState, const DRIVER_CONST *psConst)
{
	if (psConst->uSrcBuffer >= TV_CONSTBUFFERID_COUNT) {
		return;
	}
	ZOR_CONST_BUFFER *psBuffer = &psState->asConstantBuffer[psConst->uSrcBuffer];
	// The loop variable refers to the slot itself, so assigning null clears the pointer inside the
	// buffer record.
	for (DRIVER_CONST *&psBase : psBuffer->apsBaseConst) {
		if (psBase == psConst) {
			psBase = nullptr;
		}
	}
	if (psConst->eFormat != INREGISTER_CONST_FORMAT_CONSTS_BUFFER_RANGE) {
		return;
	}
	for (ZOR_LIST_ENTRY *psEntry = psBuffer->sBufferRangeConstList.psHead; psEntry != nullptr; psEntry = psEntry->psNext) {
		BUFFER_RANGE_CONST *psNode = BUFFER_RANGE_CONST_FROM_ENTRY(psEntry);
		if (psNode->psConst == psConst) {
			RemoveFromListFixItrs(&psBuffer->sBufferRangeConstList, &psNode->sListEntry);
			ZorFree(psState, &psNode, static_cast<ZEL_UINT32>(sizeof(BUFFER_RANGE_CONST)));
			// The loop has to end here: psEntry lies inside the node just freed, and stepping on
			// would read it.
			return;
		}
	}
}

// The record is unlinked from its result, the value map and the state list before it is freed. The
// caller's pointer is invalid afterwards.
void RemoveInRegisterConstant(ZOR_STATE *psState, DRIVER_CONST *psConst)
{
	ZOR_CONSTCALC_STATE *psConstCalc = &psState->sConstCalcProg;
	if (psConst->psResult != nullptr) {
		DropConstCalcResult(psState, psConst->psResult);
	}
	RemoveFromValueMap(psState, psConst);
	RemoveFromListFixItrs(&psConstCalc->sInRegisterConstList, &psConst->sListEntry);
	ZOR_ASSERT(psConstCalc->uInRegisterConstantCount > 0);
	psConstCalc->uInRegisterConstantCount--;
	// The scratch constants are named by the state: never leave it pointing at a freed record.
	for (DRIVER_CONST *&psNamed : psState->apsTempBaseConst) {
		if (psNamed == psConst) {
			psNamed = nullptr;
		}
	}
	if (psState->psScratchSizeConst == psConst) {
		psState->psScratchSizeConst = nullptr;
	}
	// This reads the source buffer and format of the constant, so it has to come before the free.
	ForgetBufferConstant(psState, psConst);
	ZorFree(psState, &psConst, static_cast<ZEL_UINT32>(sizeof(DRIVER_CONST)));
}

// True means that the record is gone and psConst must not be used again. False means that it is
// still there, either because it is read or because it is an array element that keeps its place.
ZEL_BOOL RemoveUnusedInRegisterConstant(ZOR_STATE *psState, DRIVER_CONST *psConst)
{
	if (psConst->psResult != nullptr) {
		const FIXED_REG *psFixedReg = GetConstFixedReg(psConst);
		// Uses of an array are tracked for the whole array, so a read of one element keeps all of
		// its constants. For a single temporary only its own uses count.
		const USEDEF_CHAIN *psChain =
		    psConst->psResult->bPartOfRange
		        ? GetRegisterUseDefChain(psState, ZOR_REGTYPE_REGARRAY, psFixedReg->uRegArrayIdx)
		        : GetRegisterUseDefChain(psState, ZOR_REGTYPE_TEMP, psFixedReg->auVRegNum[0]);
		if (psChain != nullptr && UseDefGetUsedChanMask(psState, psChain) != 0) {
			return ZEL_FALSE;
		}
	}
	// An array's elements keep their places: an unread one only tells the driver it need not fill it.
	if (psConst->eFormat == INREGISTER_CONST_FORMAT_EXPLICIT_UNREAD) {
		return ZEL_FALSE;
	}
	if (psConst->eFormat == INREGISTER_CONST_FORMAT_EXPLICIT) {
		// The record stays, so the answer is false. A later call finds the unread format and
		// leaves by the branch above.
		psConst->eFormat = INREGISTER_CONST_FORMAT_EXPLICIT_UNREAD;
		return ZEL_FALSE;
	}
	RemoveInRegisterConstant(psState, psConst);
	return ZEL_TRUE;
}

// Can be called repeatedly, since only missing constants are made. RemoveInRegisterConstant clears
// these same pointers, so a constant removed as unused is created again when next asked for.
void EnsureScratchConstants(ZOR_STATE *psState)
{
	for (ZEL_UINT32 uDword = 0; uDword < 2; uDword++) {
		// The two base dwords are told apart by uNum, 0 for the first and 32 for the second.
		if (psState->apsTempBaseConst[uDword] == nullptr) {
			AddInRegisterConstant(psState, uDword * 32U, INREGISTER_CONST_FORMAT_SCRATCH_BASE, ZOR_DRIVER_CONSTS_BUFFER,
			                      ZOR_UNDEF, ZOR_UNDEF, ZOR_UNDEF, &psState->apsTempBaseConst[uDword], nullptr);
		}
	}
	if (psState->psScratchSizeConst == nullptr) {
		// The size is known only once the whole area is laid out; the output builder fills it in.
		AddInRegisterConstant(psState, ZOR_UNDEF, INREGISTER_CONST_FORMAT_UNDEF, ZOR_DRIVER_CONSTS_BUFFER, ZOR_UNDEF,
		                      ZOR_UNDEF, ZOR_UNDEF, &psState->psScratchSizeConst, nullptr);
	}
}

// Frees only the list head. The entries are embedded in constants that ReleaseInRegisterConstants
// has already freed, so they must not be walked.
static void FreeValueList(void *pvState, void *pvList)
{
	ZOR_LIST *psList = static_cast<ZOR_LIST *>(pvList);
	ZorFree(static_cast<ZOR_STATE *>(pvState), &psList, static_cast<ZEL_UINT32>(sizeof(ZOR_LIST)));
}

// Frees the records directly instead of calling RemoveInRegisterConstant for each one, because the
// maps and lists they are linked into are torn down as well. No pointer to a constant, array node
// or result may be kept across this call.
void ReleaseInRegisterConstants(ZOR_STATE *psState)
{
	ZOR_CONSTCALC_STATE *psConstCalc = &psState->sConstCalcProg;
	while (psConstCalc->sInRegisterConstList.psHead != nullptr) {
		// Taking the head each time avoids stepping through a record that has just been freed.
		DRIVER_CONST *psConst = DRIVER_CONST_FROM_ENTRY(psConstCalc->sInRegisterConstList.psHead);
		RemoveFromListFixItrs(&psConstCalc->sInRegisterConstList, &psConst->sListEntry);
		ZorFree(psState, &psConst, static_cast<ZEL_UINT32>(sizeof(DRIVER_CONST)));
	}
	psConstCalc->uInRegisterConstantCount = 0;
	if (psConstCalc->psConstValueMap != nullptr) {
		TreeMapDestroyEx(psState, psConstCalc->psConstValueMap, FreeValueList, psState);
		psConstCalc->psConstValueMap = nullptr;
	}
	while (psConstCalc->sExplicitConstArrayList.psHead != nullptr) {
		EXPLICIT_CONST_ARRAY *psNode =
		    ZOR_CONTAINING_RECORD(psConstCalc->sExplicitConstArrayList.psHead, EXPLICIT_CONST_ARRAY, sListEntry);
		RemoveFromListFixItrs(&psConstCalc->sExplicitConstArrayList, &psNode->sListEntry);
		ZorFree(psState, &psNode, static_cast<ZEL_UINT32>(sizeof(EXPLICIT_CONST_ARRAY)));
	}
	while (psConstCalc->sResultList.psHead != nullptr) {
		SAPROG_RESULT *psResult = ZOR_CONTAINING_RECORD(psConstCalc->sResultList.psHead, SAPROG_RESULT, sListEntry);
		RemoveFromListFixItrs(&psConstCalc->sResultList, &psResult->sListEntry);
		ZorFree(psState, &psResult, static_cast<ZEL_UINT32>(sizeof(SAPROG_RESULT)));
	}
	// This list is emptied without a walk, since the results were freed through sResultList above.
	psConstCalc->sDriverLoadedResultList = ZOR_LIST{};
	psConstCalc->uNumResults = 0;
	psConstCalc->uNumInstResults = 0;
	psState->apsTempBaseConst[0] = nullptr;
	psState->apsTempBaseConst[1] = nullptr;
	psState->psScratchSizeConst = nullptr;
	ReleaseConstBufferLists(psState);
}

// Frees the load and range nodes that hang from the buffers. The base constants are not freed
// here, only their pointers are cleared, so a caller that keeps the constants has to release them
// separately.
void ReleaseConstBufferLists(ZOR_STATE *psState)
{
	for (ZOR_CONST_BUFFER &sBuffer : psState->asConstantBuffer) {
		while (sBuffer.sMemConstList.psHead != nullptr) {
			MEM_CONST_LOAD *psLoad = MEM_CONST_LOAD_FROM_ENTRY(sBuffer.sMemConstList.psHead);
			RemoveFromListFixItrs(&sBuffer.sMemConstList, &psLoad->sListEntry);
			ZorFree(psState, &psLoad, static_cast<ZEL_UINT32>(sizeof(MEM_CONST_LOAD)));
		}
		while (sBuffer.sBufferRangeConstList.psHead != nullptr) {
			BUFFER_RANGE_CONST *psNode = BUFFER_RANGE_CONST_FROM_ENTRY(sBuffer.sBufferRangeConstList.psHead);
			RemoveFromListFixItrs(&sBuffer.sBufferRangeConstList, &psNode->sListEntry);
			ZorFree(psState, &psNode, static_cast<ZEL_UINT32>(sizeof(BUFFER_RANGE_CONST)));
		}
		sBuffer.uNumLoadedRanges = 0;
		sBuffer.apsBaseConst[0] = nullptr;
		sBuffer.apsBaseConst[1] = nullptr;
		sBuffer.psExplicitConstRange = nullptr;
	}
	for (ZOR_EXPLICIT_CONST_BUFFER &sExplicit : psState->asExplicitConstBuffer) {
		sExplicit.sConstList = ZOR_LIST{};
	}
}

// Load format -> in-register constant format; 0 where no constant holds it.
static const ZEL_UINT32 g_aeConstFormatToInternal[TALVERN_LOAD_FORMAT_COUNT] = {
    1, 2, 3, 5, 6, 4, 7, 8, 12, 14, 13, 0, 0, 0, 0, 0, 0,
};

// The table does not keep the numeric order: load format 3 gives 5, while load format 5 gives 4.
// Formats 11 to 16 give 0, which a caller must treat as having no in-register form. The assertions
// bound the index before it is used.
ZEL_UINT32 GetInRegisterConstFormat(ZOR_STATE *psState, ZEL_UINT32 eFormat)
{
	ZOR_ASSERT_TEXT(eFormat < TALVERN_CONST_FORMAT_RAY_STATE_PAYLOAD_BASE ||
	                    eFormat > TALVERN_CONST_FORMAT_HIT_ATTRIBUTE_HEAP_STRIDE,
	                "eFormat < TALVERN_CONST_FORMAT_RAY_STATE_PAYLOAD_BASE || eFormat > "
	                "TALVERN_CONST_FORMAT_HIT_ATTRIBUTE_HEAP_STRIDE");
	ZOR_ASSERT_TEXT(eFormat < TALVERN_LOAD_FORMAT_COUNT, "eFormat < ARRAY_SIZE(g_aeConstFormatToInternal)");
	return g_aeConstFormatToInternal[eFormat];
}
