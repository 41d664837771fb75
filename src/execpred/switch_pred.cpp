#include "execpred/switch_pred.h"

#include "api/talvern.h"
#include "base/pool_alloc.h"
#include "ir/bank_rules.h"
#include "ir/emit.h"
#include "ir/operand.h"
#include "ir/test_type.h"
#include "ir/vreg.h"

// A table entry per case value counts ten times a compare: a table up to ten
// entries per case (plus ten) beats a chain of compares.
#define SWITCH_DENSITY_ENTRIES_PER_CASE 10U
#define SWITCH_DENSITY_EXTRA_ENTRIES 10U

// Integer bit width of each input format (0: no integer form).
static const ZEL_UINT32 g_auSelectorFormatBits[TV_REGFORMAT_COUNT] = {32, 16, 0, 8, 32, 32, 16, 16, 0, 8, 8, 0};

ZEL_UINT64 SwitchTableSize(const ZEL_UINT32 *auValues, ZEL_UINT32 uCount)
{
	if (uCount == 0) {
		return 1;
	}
	ZEL_UINT32 uMin = auValues[0];
	ZEL_UINT32 uMax = auValues[0];
	for (ZEL_UINT32 i = 1; i < uCount; i++) {
		uMin = auValues[i] < uMin ? auValues[i] : uMin;
		uMax = auValues[i] > uMax ? auValues[i] : uMax;
	}
	return static_cast<ZEL_UINT64>(uMax) - uMin + 2U;
}

ZEL_BOOL SwitchTableIsDense(ZEL_UINT32 uNumCases, ZEL_UINT64 uTableSize)
{
	ZEL_UINT64 uBudget =
	    static_cast<ZEL_UINT64>(uNumCases) * SWITCH_DENSITY_ENTRIES_PER_CASE + SWITCH_DENSITY_EXTRA_ENTRIES;
	return uBudget >= uTableSize ? ZEL_TRUE : ZEL_FALSE;
}

ZEL_BOOL SwitchSelectorIs32Bit(ZEL_UINT32 eSelectorFormat)
{
	if (eSelectorFormat >= TV_REGFORMAT_COUNT) {
		return ZEL_TRUE;
	}
	return g_auSelectorFormatBits[eSelectorFormat] == 32 ? ZEL_TRUE : ZEL_FALSE;
}

void MarkDenseSwitch(ZOR_STATE *psState, CODEBLOCK *psBlock, void *pvUserData)
{
	(void)psState;
	(void)pvUserData;
	if (psBlock->eType != CBTYPE_SWITCH || psBlock->uNumSuccs <= 1) {
		return;
	}
	const CODEBLOCK_SWITCH *psSwitch = &psBlock->u.sSwitch;
	if (psSwitch->uNumCases == 0) {
		return;
	}
	if (SwitchTableIsDense(psSwitch->uNumCases, SwitchTableSize(psSwitch->auCaseValues, psSwitch->uNumCases))) {
		psBlock->u.sSwitch.bExecPred = ZEL_TRUE;
	}
}

// The loop a block placed on the edge psFrom -> psTo lies in: the innermost
// loop holding both ends.
static CODEBLOCK *EdgeLoopHeader(CODEBLOCK *psFrom, CODEBLOCK *psTo)
{
	if (psTo == psFrom) {
		return psTo;
	}
	for (CODEBLOCK *psHeader = psFrom->psLoopHeader; psHeader != nullptr; psHeader = psHeader->psLoopHeader) {
		if (psHeader == psTo) {
			return psTo;
		}
	}
	if (psTo->psLoopHeader == psFrom) {
		return psFrom;
	}
	return psTo->psLoopHeader;
}

void GroupSwitchCasesBySucc(ZOR_STATE *psState, CODEBLOCK *psBlock, void *pvUserData)
{
	(void)pvUserData;
	if (psBlock->eType != CBTYPE_SWITCH || psBlock->uNumSuccs <= 1) {
		return;
	}
	CODEBLOCK_SWITCH *psSwitch = &psBlock->u.sSwitch;
	const ZEL_UINT32 uNumCases = psSwitch->uNumCases;
	const ZEL_UINT32 uOldSuccs = psBlock->uNumSuccs;

	// Distinct successors in the order of their first case; the default last
	// when no case reaches it.
	CODEBLOCK **apsDistinct = ZorAllocArray<CODEBLOCK *>(psState, uOldSuccs);
	ZEL_UINT32 uNumDistinct = 0;
	ZEL_UINT32 *auNewCaseSuccs = uNumCases != 0 ? ZorAllocArray<ZEL_UINT32>(psState, uNumCases) : nullptr;
	ZEL_UINT32 *auNewCaseValues = uNumCases != 0 ? ZorAllocArray<ZEL_UINT32>(psState, uNumCases) : nullptr;
	auto FindOrAdd = [&](CODEBLOCK *psSucc) {
		for (ZEL_UINT32 i = 0; i < uNumDistinct; i++) {
			if (apsDistinct[i] == psSucc) {
				return i;
			}
		}
		apsDistinct[uNumDistinct] = psSucc;
		return uNumDistinct++;
	};
	for (ZEL_UINT32 uCase = 0; uCase < uNumCases; uCase++) {
		ZEL_UINT32 uOldSucc = psSwitch->auCaseSuccs[uCase];
		ZOR_ASSERT(uOldSucc < uOldSuccs);
		auNewCaseValues[uCase] = psSwitch->auCaseValues[uCase];
		auNewCaseSuccs[uCase] = FindOrAdd(psBlock->asSuccs[uOldSucc].psDest);
	}
	ZEL_UINT32 uNewDefault = ZOR_UNDEF;
	if (psSwitch->uDefaultSucc != ZOR_UNDEF) {
		ZOR_ASSERT(psSwitch->uDefaultSucc < uOldSuccs);
		uNewDefault = FindOrAdd(psBlock->asSuccs[psSwitch->uDefaultSucc].psDest);
	}

	// Rebuilding clears the kind, which would free the jump table: it stays.
	CODEBLOCK_SWITCH_SH sSH = psSwitch->sSH;
	ZEL_UINT32 bExecPred = psSwitch->bExecPred;
	psSwitch->sSH.apsSuccAddrConstReg = nullptr;
	psSwitch->sSH.uSuccAddrConstRegCount = 0;
	ARG sSelector = psSwitch->sArg;
	SetBlockSwitch(psState, psBlock, uNumDistinct, apsDistinct, &sSelector, psSwitch->eSelectorFormat,
	               psBlock->bStatic, uNewDefault, uNumCases, auNewCaseValues, auNewCaseSuccs);
	psBlock->u.sSwitch.sSH = sSH;
	psBlock->u.sSwitch.bExecPred = bExecPred;
	ZorFree(psState, &apsDistinct, ZorArraySize(psState, uOldSuccs, static_cast<ZEL_UINT32>(sizeof(CODEBLOCK *))));

	for (ZEL_UINT32 uSucc = 0; uSucc < psBlock->uNumSuccs; uSucc++) {
		CODEBLOCK *psCase = psBlock->asSuccs[uSucc].psDest;
		CODEBLOCK *psCaseBlock = AllocateBlock(psState, psBlock->psOwner);
		psCaseBlock->sSrcPosition = psBlock->sSrcPosition;
		psCaseBlock->psLoopHeader = EdgeLoopHeader(psBlock, psCase);
		INST *psCaseInst = AllocateInst(psState, nullptr);
		psCaseInst->sSrcPosition = psBlock->sSrcPosition;
		SetOpcode(psState, psCaseInst, ICNDCASE);
		SetDest(psState, psCaseInst, 0, ZOR_REGTYPE_DUMMY, 0);
		SetInstFlag(psCaseInst, INST_NOEMIT, ZEL_TRUE);
		AppendInst(psState, psCaseBlock, psCaseInst);
		SetBlockUnconditional(psState, psCaseBlock, psCase);
		SetBlockSuccessor(psState, psBlock, uSucc, psCaseBlock);
	}
}

void SetSrcOrMoveToTemp(ZOR_STATE *psState, INST *psInst, ZEL_UINT32 uSrc, ARG *psArg)
{
	if (!CanUseSrcArg(psState, psInst, uSrc, psArg)) {
		ARG sTemp;
		MakeNewTempArgLike(psState, psArg, &sTemp);
		EmitInst1Src(psState, psInst->psBlock, psInst, psInst, IMOV, &sTemp, psArg);
		*psArg = sTemp;
	}
	SetSrcFromArg(psState, psInst, uSrc, psArg);
}

CODEBLOCK *EmitCaseCompare(ZOR_STATE *psState, ZEL_UINT32 uNumValues, const ZEL_UINT32 *auValues,
                           ZEL_UINT32 *puPredOut, const ARG *psSelector, ZEL_UINT32 eSelectorFormat, CFG *psCfg,
                           const CODEBLOCK *psSrcPosBlock)
{
	ZOR_ASSERT(uNumValues > 0);
	CODEBLOCK *psBlock = AllocateBlock(psState, psCfg);
	psBlock->sSrcPosition = psSrcPosBlock->sSrcPosition;
	const ZEL_UINT32 uPred = GetNextPredicateRegister(psState);
	const IOPCODE eOpcode = SwitchSelectorIs32Bit(eSelectorFormat) ? IICOMP32 : IICOMP16;
	ARG sSelector = *psSelector;
	for (ZEL_UINT32 i = 0; i < uNumValues; i++) {
		INST *psInst = AllocateInst(psState, nullptr);
		psInst->sSrcPosition = psSrcPosBlock->sSrcPosition;
		SetOpcode(psState, psInst, eOpcode);
		SetInstTestType(psState, psInst, TEST_TYPE_EQ);
		SetDest(psState, psInst, 0, ZOR_REGTYPE_PREDICATE, uPred);
		AppendInst(psState, psBlock, psInst);
		// Later values only set the predicate where no earlier one matched.
		if (i > 0) {
			SetPredSrc(psState, psInst, uPred, ZEL_TRUE);
			SetPartialDestReg(psState, psInst, 0, ZOR_REGTYPE_PREDICATE, uPred);
		}
		SetSrcOrMoveToTemp(psState, psInst, 0, &sSelector);
		SetSrc(psState, psInst, 1, ZOR_REGTYPE_IMMEDIATE, auValues[i]);
	}
	*puPredOut = uPred;
	return psBlock;
}

ZEL_INT32 CompareCaseSuccIdx(const void *pvA, const void *pvB)
{
	const ZEL_UINT32 *puA = static_cast<const ZEL_UINT32 *>(pvA);
	const ZEL_UINT32 *puB = static_cast<const ZEL_UINT32 *>(pvB);
	// Records are {value, successor index}.
	if (puA[1] != puB[1]) {
		return puA[1] < puB[1] ? -1 : 1;
	}
	if (puA[0] != puB[0]) {
		return puA[0] < puB[0] ? -1 : 1;
	}
	return 0;
}
