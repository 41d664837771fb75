/*
 * Turns a finished colouring into hardware registers throughout one program.
 * RegAlloc_ApplyColouring drives the order: steps that need temporary numbers and liveness run
 * first, then arrays receive their hardware base, then instruction and block operands are
 * rewritten, and fixed registers follow. RegAlloc_GetHwRegForTemp is the shared translation; it
 * also raises the usage maxima in the allocation state, from which the program's temporary count
 * is stored at the end. For the secondary program, uses elsewhere of its results are redirected to
 * the registers that hold them.
 */
#include "base/state_flags.h"
#include "cfg/liveness.h"
#include "cfg/walk.h"
#include "ir/bank_rules.h"
#include "ir/dwarf_hooks.h"
#include "ir/fop.h"
#include "ir/inst_copy.h"
#include "ir/inst_query.h"
#include "ir/liveset.h"
#include "ir/operand.h"
#include "ir/regtype.h"
#include "ir/usedef_query.h"
#include "ir/vec_array.h"
#include "ir/vreg.h"
#include "regalloc/iregcopy.h"
#include "regalloc/regalloc_state.h"

// Types an undefined source may read instead, in order of preference.
static const ZEL_UINT32 g_aeUninitSrcRegTypes[] = {
    ZOR_REGTYPE_HWCONST,
    ZOR_REGTYPE_INTERNAL,
    ZOR_REGTYPE_HWTEMP,
    ZOR_REGTYPE_SLOT,
};

// Tells whether a register has a node at all. Callers check this before RegAlloc_GetNode, since
// other types and numbers beyond these counts have no colour to look up.
static ZEL_BOOL IsNodeArg(const REGALLOC_STATE *psRegState, ZEL_UINT32 eType, ZEL_UINT32 uNumber)
{
	ZOR_STATE *psState = psRegState->psState;
	switch (eType) {
	case ZOR_REGTYPE_TEMP:
		return uNumber < psState->uNumRegisters ? ZEL_TRUE : ZEL_FALSE;
	case ZOR_REGTYPE_VERTEX_INPUT:
		return uNumber < psRegState->uVertexInputCount ? ZEL_TRUE : ZEL_FALSE;
	case ZOR_REGTYPE_SHARED:
		return uNumber < psRegState->uSharedCount ? ZEL_TRUE : ZEL_FALSE;
	default:
		return ZEL_FALSE;
	}
}

// Yields COLOUR_TYPE_NONE both for operands without a node and for nodes not marked used, whose
// colour field carries no assignment. Array elements are looked up through their own node query.
COLOUR RegAlloc_GetArgColour(const REGALLOC_STATE *psRegState, const ARG *psArg)
{
	if (psArg->uType == ZOR_REGTYPE_REGARRAY && RegAlloc_IsArgNode(psRegState, psArg, ZEL_FALSE)) {
		const ALLOC_NODE *psNode = RegAlloc_Node(psRegState, RegAlloc_GetArgNode(psRegState, psArg));
		if ((psNode->auFlags & NODE_FLAG_USED) != 0) {
			return psNode->sColour;
		}
	} else if (IsNodeArg(psRegState, psArg->uType, psArg->uNumber)) {
		const ALLOC_NODE *psNode = RegAlloc_Node(psRegState, RegAlloc_GetNode(psRegState, psArg->uType, psArg->uNumber));
		if ((psNode->auFlags & NODE_FLAG_USED) != 0) {
			return psNode->sColour;
		}
	}
	return COLOUR{COLOUR_TYPE_NONE, ZOR_UNDEF};
}

// An uncoloured operand gives ZOR_REGTYPE_FIXEDREG_UNSET with number ZOR_UNDEF, so callers must
// test the type before using the number.
ZEL_UINT32 RegAlloc_GetArgHwReg(const REGALLOC_STATE *psRegState, const ARG *psArg, ZEL_UINT32 *puNumber)
{
	const COLOUR sColour = RegAlloc_GetArgColour(psRegState, psArg);
	if (sColour.eType == COLOUR_TYPE_NONE) {
		*puNumber = ZOR_UNDEF;
		return ZOR_REGTYPE_FIXEDREG_UNSET;
	}
	ZEL_UINT32 eRegType = 0;
	RegAlloc_ColourToHwReg(psRegState, sColour.eType, sColour.uNum, &eRegType, puNumber);
	return eRegType;
}

// Keeps a running maximum. The bound is 64 bits wide so that a register number plus one is
// compared before it could wrap.
static void RaiseTo(ZEL_UINT32 *puValue, ZEL_UINT64 uAtLeast)
{
	if (*puValue < uAtLeast) {
		*puValue = static_cast<ZEL_UINT32>(uAtLeast);
	}
}

// Translates a temporary to its hardware register. False means the operand is to stay as it is,
// and psHwArg is then not filled in. With bCount set, the register also enters the usage maxima.
ZEL_BOOL RegAlloc_GetHwRegForTemp(ZOR_STATE *psState, REGALLOC_STATE *psRegState, ZEL_UINT32 eType,
                                  ZEL_UINT32 uNumber, ZEL_BOOL bCount, ARG *psHwArg)
{
	if (eType != ZOR_REGTYPE_TEMP) {
		return ZEL_FALSE;
	}
	const ZEL_UINT32 uNode = RegAlloc_GetNode(psRegState, ZOR_REGTYPE_TEMP, uNumber);
	const ALLOC_NODE *psNode = RegAlloc_Node(psRegState, uNode);
	ZEL_UINT32 eHwType = 0;
	ZEL_UINT32 uHwNum = 0;
	RegAlloc_ColourToHwReg(psRegState, psNode->sColour.eType, psNode->sColour.uNum, &eHwType, &uHwNum);
	// A temporary of another program that sits in a shared register belongs to the secondary
	// program's results. It is not translated here; RewriteSecondaryOutputs redirects such uses.
	if (eHwType == ZOR_REGTYPE_SHARED && psRegState->eProgram != PROGRAM_SECONDARY) {
		ZOR_ASSERT((psNode->auFlags & NODE_FLAG_NONALLOC) != 0);
		return ZEL_FALSE;
	}
	InitInstArg(psState, eHwType, uHwNum, psHwArg);
	if (!bCount) {
		return ZEL_TRUE;
	}
	if (eHwType == ZOR_REGTYPE_HWTEMP) {
		// The maxima are counts, not indices: using register 5 raises the value to 6.
		RaiseTo(&psRegState->uMaxHwTempUsed, static_cast<ZEL_UINT64>(uHwNum) + 1);
	} else if (eHwType == ZOR_REGTYPE_VERTEX_INPUT) {
		RaiseTo(&psRegState->uMaxVertexInputUsed, static_cast<ZEL_UINT64>(uHwNum) + 1);
	} else if (eHwType == ZOR_REGTYPE_SHARED) {
		const ZEL_UINT32 uOffset = psState->psSAOffsets->uInRegisterConstantOffset;
		const ZEL_UINT64 uEnd = static_cast<ZEL_UINT64>(uOffset) + psState->psSAOffsets->uInRegisterConstantLimit;
		// Only registers inside the in-register constant window count, and relative to its start.
		// With offset 16 and limit 8, register 18 raises both counts to 3, while register 24 lies
		// outside.
		if (uHwNum >= uOffset && uHwNum < uEnd) {
			ZOR_ASSERT(psRegState->eProgram == PROGRAM_SECONDARY);
			ZOR_CONSTCALC_STATE *psConstCalc = &psState->sConstCalcProg;
			RaiseTo(&psConstCalc->uConstSharedRegCount, static_cast<ZEL_UINT64>(uHwNum) - uOffset + 1);
			RaiseTo(&psConstCalc->uSharedRegHighWaterMark, static_cast<ZEL_UINT64>(uHwNum) - uOffset + 1);
		}
	}
	return ZEL_TRUE;
}

static ZEL_BOOL IsInConstCalcProg(ZOR_STATE *psState, const INST *psInst)
{
	return psState->psConstCalcProg != nullptr && psInst->psBlock != nullptr &&
	               psInst->psBlock->psOwner == &psState->psConstCalcProg->sCfg
	           ? ZEL_TRUE
	           : ZEL_FALSE;
}

// Points source operands outside the constant calculation program at a shared register.
// Definitions, fixed registers and the uses inside that program are left alone.
void RegAlloc_ReplaceUsesWithSharedReg(ZOR_STATE *psState, const ARG *psChainArg, const ARG *psSharedArg)
{
	TREE_ITERATOR sIter;
	for (UseDefGetUseIterator(psState, psChainArg, &sIter); sIter.psCurrent != nullptr;) {
		USEDEF *psRef = UseDefFromTreeNode(sIter.psCurrent);
		// Step on first; the replacement removes this reference from the chain.
		TreeMapNext(&sIter);
		if (psRef->eType != USE_TYPE_SRC || IsInConstCalcProg(psState, psRef->u.psInst)) {
			continue;
		}
		INST *psInst = psRef->u.psInst;
		ZOR_ASSERT(psRef->uLocation < GetArgumentCount(psInst));
		ARG sReplacement = *psSharedArg;
		if (psInst->asArg[psRef->uLocation].uType == ZOR_REGTYPE_REGARRAY) {
			// psSharedArg names the array's first register, so the element offset is added for
			// each use: base 10 with offset 3 reads register 13.
			sReplacement.uNumber += psInst->asArg[psRef->uLocation].uArrayOffset;
			ZOR_ASSERT(sReplacement.uType == ZOR_REGTYPE_SHARED);
		}
		UseDefReplaceUse(psState, psRef, &sReplacement);
	}
}

/* IFOP mask sources. */

typedef struct APPLY_CONTEXT_TAG {
	REGALLOC_STATE *psRegState;
	// One live set reused from block to block, each of which refills it. It exists only during the
	// IFOP pass and is null afterwards.
	REGISTER_LIVESET *psLive;
} APPLY_CONTEXT;

// Resolves an array element to the plain register behind it, so that base 20 and offset 2 give
// register 22, and returns that register's colour. It relies on the array still naming
// temporaries, so it has to run before AssignArrayRegisters.
static void DestColourAndReg(const REGALLOC_STATE *psRegState, const ARG *psDest, COLOUR *psColour, ARG *psReg)
{
	ZOR_STATE *psState = psRegState->psState;
	*psReg = *psDest;
	if (psDest->uType == ZOR_REGTYPE_REGARRAY) {
		ZOR_ASSERT(psDest->uNumber < psState->uNumVecArrayRegs);
		const VEC_ARRAY_REG *psArray = psState->apsVecArrayReg[psDest->uNumber];
		ZOR_ASSERT(psArray != nullptr);
		psReg->uType = psArray->uRegType;
		psReg->uNumber = psArray->uBaseReg + psDest->uArrayOffset;
	}
	*psColour = RegAlloc_GetArgColour(psRegState, psReg);
}

// Looks for a value that is live after the instruction and was given the same colour as its
// destination. That value shares the register being written, so it is made source 3 of the
// instruction.
static void FixFopInst(ZOR_STATE *psState, REGALLOC_STATE *psRegState, INST *psInst, REGISTER_LIVESET *psLive)
{
	COLOUR sDestColour;
	ARG sDestReg;
	DestColourAndReg(psRegState, &psInst->asDest[0], &sDestColour, &sDestReg);
	if (sDestColour.eType == COLOUR_TYPE_NONE) {
		return;
	}
	static const ZEL_UINT32 aeClassTypes[] = {ZOR_REGTYPE_VERTEX_INPUT, ZOR_REGTYPE_SHARED, ZOR_REGTYPE_TEMP};
	for (ZEL_UINT32 eType : aeClassTypes) {
		BVT_ITERATOR sIter;
		for (LiveSet_IterInitForType(psState, psLive, eType, &sIter); BitVectorTree_IterContinue(&sIter);
		     BitVectorTree_IterNext(&sIter)) {
			ARG sLive = {};
			sLive.uType = eType;
			sLive.uNumber = BitVectorTree_IterCurrent(&sIter);
			// The destination is normally live here itself and trivially has its own colour, so it
			// must not be taken for a second value.
			if ((sLive.uType == sDestReg.uType && sLive.uNumber == sDestReg.uNumber) ||
			    !IsNodeArg(psRegState, eType, sLive.uNumber)) {
				continue;
			}
			const COLOUR sColour = RegAlloc_GetArgColour(psRegState, &sLive);
			if (sColour.eType != sDestColour.eType || sColour.uNum != sDestColour.uNum) {
				continue;
			}
			// Source 3 has to be free. This also means that at most one other live value may share
			// the destination's colour.
			ZOR_ASSERT(GetArgumentCount(psInst) > 3 && psInst->asArg[3].uType == ZOR_REGTYPE_UNUSEDSOURCE);
			// Only temporaries have a virtual register record to attach; the operand was otherwise
			// built by hand from the live set.
			sLive.psRegister = eType == ZOR_REGTYPE_TEMP ? GetVRegister(psState, ZOR_REGTYPE_TEMP, sLive.uNumber) : nullptr;
			SetSrcFromArg(psState, psInst, 3, &sLive);
		}
	}
}

static void FixFopMaskSourcesBlock(ZOR_STATE *psState, CODEBLOCK *psBlock, void *pvContext)
{
	APPLY_CONTEXT *psCtx = static_cast<APPLY_CONTEXT *>(pvContext);
	// Liveness is known at the end of the block, so instructions are walked backwards from there.
	GetLiveSetAtBlockEnd(psState, psCtx->psRegState->apsLiveness[0], psBlock, psCtx->psLive);
	for (INST *psInst = GetLastInst(psBlock); psInst != nullptr; psInst = GetPrevInst(psInst)) {
		// Done before the liveness update, while the set still describes the point just after this
		// instruction.
		if (psInst->eOpcode == IFOP) {
			FixFopInst(psState, psCtx->psRegState, psInst, psCtx->psLive);
		}
		// Phi instructions do not take part in the backward update.
		if (psInst->eOpcode != IPHI) {
			UpdateInstLiveness(psState, psInst, psCtx->psLive);
		}
	}
}

/* Operands. */

static void RewriteDest(ZOR_STATE *psState, REGALLOC_STATE *psRegState, INST *psInst, ZEL_UINT32 uDest, ZEL_BOOL bCount)
{
	const ARG sOld = psInst->asDest[uDest];
	ARG sHw;
	if (!RegAlloc_GetHwRegForTemp(psState, psRegState, sOld.uType, sOld.uNumber, bCount, &sHw)) {
		return;
	}
	SetDestFromArg(psState, psInst, uDest, &sHw);
	// A partial write keeps the untouched bytes in place, so the old value must have been coloured
	// to the same register as the destination; the assert below checks that.
	const ARG *psOldValue = psInst->apsOldDest != nullptr ? psInst->apsOldDest[uDest] : nullptr;
	if (psOldValue != nullptr) {
		ARG sOldHw = *psOldValue;
		if (RegAlloc_GetHwRegForTemp(psState, psRegState, psOldValue->uType, psOldValue->uNumber, bCount, &sOldHw)) {
			SetPartialDest(psState, psInst, uDest, &sOldHw);
		}
		ZOR_ASSERT(EqualArgs(psInst->apsOldDest[uDest], &psInst->asDest[uDest]));
	} else if (psInst->sPredSrc.uType == ZOR_REGTYPE_PREDICATE) {
		// A predicated write keeps the register's other value.
		SetPartialDest(psState, psInst, uDest, &sHw);
	}
}

static void RewriteSource(ZOR_STATE *psState, REGALLOC_STATE *psRegState, INST *psInst, ZEL_UINT32 uArg, ZEL_BOOL bCount)
{
	const ARG *psArg = &psInst->asArg[uArg];
	ARG sHw;
	// The value is undefined, so it needs no particular register. The first type in the table that
	// this slot accepts is used, with number 0.
	if (psArg->uType == ZOR_REGTYPE_UNINITIALIZED) {
		for (ZEL_UINT32 eType : g_aeUninitSrcRegTypes) {
			if (CanUseSrc(psState, psInst, uArg, eType, 0)) {
				InitInstArg(psState, eType, 0, &sHw);
				SetSrcFromArg(psState, psInst, uArg, &sHw);
				return;
			}
		}
		ZOR_ASSERT_TEXT(ZEL_FALSE, "bReplaced");
	}
	if (RegAlloc_GetHwRegForTemp(psState, psRegState, psArg->uType, psArg->uNumber, bCount, &sHw)) {
		SetSrcFromArg(psState, psInst, uArg, &sHw);
	}
}

// Rewrites the operands of one block and then those held by the block's own terminator.
static void RewriteBlockRegisters(ZOR_STATE *psState, CODEBLOCK *psBlock, void *pvContext)
{
	APPLY_CONTEXT *psCtx = static_cast<APPLY_CONTEXT *>(pvContext);
	REGALLOC_STATE *psRegState = psCtx->psRegState;
	for (INST *psInst = GetFirstInst(psBlock); psInst != nullptr;) {
		// Fetched early, as the instruction may be freed at the end of the loop body.
		INST *psNext = GetNextInst(psInst);
		// Instructions carrying this flag are translated like the others but do not raise the
		// register maxima.
		const ZEL_BOOL bCount = GetInstFlag(psInst, INST_NO_DEST_REG_GROUPS) ? ZEL_FALSE : ZEL_TRUE;
		for (ZEL_UINT32 uDest = 0; uDest < psInst->uDestCount; uDest++) {
			RewriteDest(psState, psRegState, psInst, uDest, bCount);
		}
		for (ZEL_UINT32 uArg = 0; uArg < GetArgumentCount(psInst); uArg++) {
			RewriteSource(psState, psRegState, psInst, uArg, bCount);
		}
		// Once both sides have the same hardware register, a plain move does nothing and can go.
		// Predicated moves and moves from arrays are kept; for an array the number names the
		// array, not a register.
		const ZEL_BOOL bSelfCopy =
		    psInst->eOpcode == IMOV && psInst->uDestCount == 1 && psInst->sPredSrc.uType != ZOR_REGTYPE_PREDICATE &&
		    psInst->asDest[0].uType == psInst->asArg[0].uType && psInst->asDest[0].uNumber == psInst->asArg[0].uNumber &&
		    psInst->asArg[0].uType != ZOR_REGTYPE_REGARRAY;
		if (bSelfCopy || psInst->eOpcode == IUNINIT) {
			// The debug data refers to the instruction, so it is released first.
			DwarfFreeInstDbgData(psState, psInst);
			RemoveAndFreeInst(psState, psInst);
		}
		psInst = psNext;
	}
	// The selector is held in the block, not in an instruction, so the loop above does not reach
	// it.
	if (psBlock->eType == CBTYPE_SWITCH) {
		ARG sHw;
		const ARG *psSelector = &psBlock->u.sSwitch.sArg;
		if (RegAlloc_GetHwRegForTemp(psState, psRegState, psSelector->uType, psSelector->uNumber, ZEL_TRUE, &sHw)) {
			SetBlockSourceArg(psState, psBlock, &sHw);
		}
	}
	if (psBlock->eType == CBTYPE_BRLT) {
		CODEBLOCK_BRLT *psBRLT = &psBlock->u.sBRLT;
		ARG sHw;
		if (RegAlloc_GetHwRegForTemp(psState, psRegState, psBRLT->sDest.uType, psBRLT->sDest.uNumber, ZEL_TRUE, &sHw)) {
			// The record is dropped while sDest still names the temporary and added again for the
			// hardware register; changing the operand in between keeps the chains consistent. The
			// source below follows the same steps.
			UseDefDropDef(psState, &psBRLT->sDestDef);
			psBRLT->sDest = sHw;
			UseDefAddUseForArg(psState, &psBRLT->sDest, &psBRLT->sDestDef);
		}
		if (RegAlloc_GetHwRegForTemp(psState, psRegState, psBRLT->sSource.uType, psBRLT->sSource.uNumber, ZEL_TRUE,
		                             &sHw)) {
			UseDefDropUse(psState, &psBRLT->sSourceUse);
			psBRLT->sSource = sHw;
			UseDefAddUseForArg(psState, &psBRLT->sSource, &psBRLT->sSourceUse);
		}
	}
}

/* Fixed registers. */

void RegAlloc_RewriteFixedRegisters(ZOR_STATE *psState, REGALLOC_STATE *psRegState, ZEL_UINT32 uList)
{
	FIXED_REG_LIST *psList = psState->apsProgram[uList];
	if (psList == nullptr) {
		return;
	}
	for (ZOR_LIST_ENTRY *psEntry = psList->sList.psHead; psEntry != nullptr; psEntry = psEntry->psNext) {
		FIXED_REG *psFixedReg = FIXED_REG_FROM_ENTRY(psEntry);
		// Entries already rewritten carry a hardware type and are passed over, which covers those
		// that RewriteSecondaryOutputs converted earlier.
		if (psFixedReg->uVRegType != ZOR_REGTYPE_TEMP) {
			continue;
		}
		ZOR_ASSERT(psFixedReg->eLocation == FIXED_REG_LOCATION_INPUT ||
		           psFixedReg->eLocation == FIXED_REG_LOCATION_OUTPUT ||
		           psFixedReg->eLocation == FIXED_REG_LOCATION_SAMPLE_RATE_INPUT);
		// The use-def records are dropped before the type and numbers change, because they were
		// registered under the temporaries.
		for (ZEL_UINT32 uReg = 0; uReg < psFixedReg->uConsecutiveRegsCount; uReg++) {
			if (psFixedReg->eLocation == FIXED_REG_LOCATION_INPUT) {
				UseDefDropFixedRegDef(psState, psFixedReg, uReg);
			} else {
				UseDefDropFixedRegUse(psState, psFixedReg, uReg);
			}
		}
		for (ZEL_UINT32 uReg = 0; uReg < psFixedReg->uConsecutiveRegsCount; uReg++) {
			const ALLOC_NODE *psNode =
			    RegAlloc_Node(psRegState, RegAlloc_GetNode(psRegState, ZOR_REGTYPE_TEMP, psFixedReg->auVRegNum[uReg]));
			ZEL_UINT32 eHwType = 0;
			ZEL_UINT32 uHwNum = 0;
			RegAlloc_ColourToHwReg(psRegState, psNode->sColour.eType, psNode->sColour.uNum, &eHwType, &uHwNum);
			ZOR_ASSERT(eHwType == psFixedReg->sPReg.uType && psFixedReg->sPReg.uNumber != ZOR_UNDEF);
			// The colouring must have honoured the binding: with a fixed register at 4 and three
			// registers, the temporaries have to sit in 4, 5 and 6. An unused destination is
			// exempt from the number check, not from the type check.
			ZOR_ASSERT(psFixedReg->sPReg.uType == ZOR_REGTYPE_UNUSEDDEST ||
			           static_cast<ZEL_UINT64>(uHwNum) == static_cast<ZEL_UINT64>(psFixedReg->sPReg.uNumber) + uReg);
		}
		psFixedReg->uVRegType = psFixedReg->sPReg.uType;
		for (ZEL_UINT32 uReg = 0; uReg < psFixedReg->uConsecutiveRegsCount; uReg++) {
			psFixedReg->auVRegNum[uReg] = psFixedReg->sPReg.uNumber + uReg;
		}
	}
}

/* The whole step. */

static ZEL_BOOL ArrayBelongsToProgram(ZOR_STATE *psState, const VEC_ARRAY_REG *psArray, ZEL_UINT32 eProgram)
{
	const ZEL_BOOL bSecondaryKind = psArray->eArrayType == ARRAY_TYPE_DRIVER_CONSTS ||
	                                psArray->eArrayType == ARRAY_TYPE_EXPLICIT_SECATTR;
	// Driver constants and explicit secondary attributes go with the secondary program alone, and
	// the other kinds with the remaining programs.
	if (bSecondaryKind != (eProgram == PROGRAM_SECONDARY)) {
		return ZEL_FALSE;
	}
	// These two kinds can be present without a reference in this program; they are then left for
	// the program that does use them.
	if (psArray->eArrayType == ARRAY_TYPE_NORMAL || psArray->eArrayType == ARRAY_TYPE_PIXEL_SHADER_LINK_OUTPUT) {
		const USEDEF_CHAIN *psChain = &psArray->sArrayVReg.sUseDefChain;
		return UseDefIsUsedInProgram(psChain, eProgram);
	}
	(void)psState;
	return ZEL_TRUE;
}

// Moves each array of this program from temporaries to its hardware base. Operands of array type
// keep naming the array, since RegAlloc_GetHwRegForTemp translates plain temporaries only, so the
// base set here is what places them.
static void AssignArrayRegisters(ZOR_STATE *psState, REGALLOC_STATE *psRegState)
{
	for (ZEL_UINT32 uArray = 0; uArray < psState->uNumVecArrayRegs; uArray++) {
		VEC_ARRAY_REG *psArray = psState->apsVecArrayReg[uArray];
		if (psArray == nullptr || psArray->uRegType != ZOR_REGTYPE_TEMP ||
		    !ArrayBelongsToProgram(psState, psArray, psRegState->eProgram)) {
			continue;
		}
		const ZEL_BOOL bUsed =
		    psArray->uRegs > 0 && psArray->uBaseReg < psState->uNumRegisters &&
		    (RegAlloc_Node(psRegState, RegAlloc_GetNode(psRegState, ZOR_REGTYPE_TEMP, psArray->uBaseReg))->auFlags &
		     NODE_FLAG_USED) != 0;
		// An array that got no colour is turned into a dummy without a base, so later steps do not
		// mistake its temporary numbers for registers.
		if (!bUsed) {
			psArray->uRegType = ZOR_REGTYPE_DUMMY;
			psArray->uBaseReg = ZOR_UNDEF;
			continue;
		}
		ARG sHw;
		RegAlloc_GetHwRegForTemp(psState, psRegState, ZOR_REGTYPE_TEMP, psArray->uBaseReg, ZEL_TRUE, &sHw);
		psArray->uRegType = sHw.uType;
		psArray->uBaseReg = sHw.uNumber;
		// The translation above counted the first register only. An array of 4 at base 8 must
		// raise the maximum to 12, as an index may reach the last element.
		const ZEL_UINT64 uEnd = static_cast<ZEL_UINT64>(sHw.uNumber) + psArray->uRegs;
		if (sHw.uType == ZOR_REGTYPE_HWTEMP) {
			RaiseTo(&psRegState->uMaxHwTempUsed, uEnd);
		} else if (sHw.uType == ZOR_REGTYPE_VERTEX_INPUT) {
			RaiseTo(&psRegState->uMaxVertexInputUsed, uEnd);
		}
	}
}

// Lets the users of the secondary program's results read the registers directly. Arrays are
// handled first, then single fixed registers.
static void RewriteSecondaryOutputs(ZOR_STATE *psState, REGALLOC_STATE *psRegState)
{
	for (ZEL_UINT32 uArray = 0; uArray < psState->uNumVecArrayRegs; uArray++) {
		const VEC_ARRAY_REG *psArray = psState->apsVecArrayReg[uArray];
		if (psArray == nullptr || (psArray->eArrayType != ARRAY_TYPE_DRIVER_CONSTS &&
		                           psArray->eArrayType != ARRAY_TYPE_EXPLICIT_SECATTR)) {
			continue;
		}
		// Holds only after AssignArrayRegisters has replaced the temporary base.
		ZOR_ASSERT(psArray->uRegType == ZOR_REGTYPE_SHARED);
		ARG sChain = {};
		// Offset 0 is enough to name the chain; RegAlloc_ReplaceUsesWithSharedReg adds the offset
		// of each use itself.
		InitArrayArg(psState, uArray, 0, &sChain);
		ARG sShared;
		InitInstArg(psState, ZOR_REGTYPE_SHARED, psArray->uBaseReg, &sShared);
		RegAlloc_ReplaceUsesWithSharedReg(psState, &sChain, &sShared);
	}
	FIXED_REG_LIST *psList = psState->apsProgram[PROGRAM_SECONDARY];
	for (ZOR_LIST_ENTRY *psEntry = psList != nullptr ? psList->sList.psHead : nullptr; psEntry != nullptr;
	     psEntry = psEntry->psNext) {
		FIXED_REG *psFixedReg = FIXED_REG_FROM_ENTRY(psEntry);
		// Fixed registers that belong to an array were served by the loop above, and those of type
		// ZOR_REGTYPE_EMC are not redirected here.
		if (psFixedReg->uVRegType != ZOR_REGTYPE_TEMP || psFixedReg->uRegArrayIdx != ZOR_UNDEF ||
		    psFixedReg->sPReg.uType == ZOR_REGTYPE_EMC) {
			continue;
		}
		for (ZEL_UINT32 uReg = 0; uReg < psFixedReg->uConsecutiveRegsCount; uReg++) {
			const ZEL_UINT32 uTemp = psFixedReg->auVRegNum[uReg];
			ZOR_ASSERT(GetRegisterUseDefChain(psState, ZOR_REGTYPE_TEMP, uTemp) != nullptr);
			const ALLOC_NODE *psNode = RegAlloc_Node(psRegState, RegAlloc_GetNode(psRegState, ZOR_REGTYPE_TEMP, uTemp));
			ARG sHw;
			ZEL_UINT32 eHwType = 0;
			ZEL_UINT32 uHwNum = 0;
			RegAlloc_ColourToHwReg(psRegState, psNode->sColour.eType, psNode->sColour.uNum, &eHwType, &uHwNum);
			InitInstArg(psState, eHwType, uHwNum, &sHw);
			ARG sTemp = {};
			InitInstArg(psState, ZOR_REGTYPE_TEMP, uTemp, &sTemp);
			RegAlloc_ReplaceUsesWithSharedReg(psState, &sTemp, &sHw);
		}
		// Changed after the loop, which still needed the temporary numbers to find the nodes and
		// chains.
		psFixedReg->uVRegType = psFixedReg->sPReg.uType;
		for (ZEL_UINT32 uReg = 0; uReg < psFixedReg->uConsecutiveRegsCount; uReg++) {
			psFixedReg->auVRegNum[uReg] = psFixedReg->sPReg.uNumber + uReg;
		}
	}
}

// Writes the colouring of psRegState->eProgram into the code. The steps depend on their order, as
// earlier ones look up nodes by temporary number and later ones replace those numbers.
void RegAlloc_ApplyColouring(ZOR_STATE *psState, REGALLOC_STATE *psRegState)
{
	// The hook runs before anything is rewritten, so it sees temporaries together with their
	// colours.
	if (psState->pfnRegAllocApplyHook != nullptr) {
		psState->pfnRegAllocApplyHook(psState, psRegState, psState->pvRegAllocApplyHookData);
	}
	APPLY_CONTEXT sCtx = {psRegState, LiveSet_Create(psState)};
	// Needs liveness and array bases in terms of temporaries, so it comes before both are
	// overwritten.
	DoOnProgramFuncs(psState, nullptr, FixFopMaskSourcesBlock, &sCtx, psRegState->eProgram);
	LiveSet_Destroy(psState, sCtx.psLive);
	sCtx.psLive = nullptr;
	// With no internal registers in play there is nothing for this pass to process.
	if (psRegState->uInternalCount != 0) {
		IREGCOPY_CONTEXT sIRegCtx = {psRegState, psRegState->uInternalCount, 0};
		DoOnProgramFuncs(psState, nullptr, IRegCopy_ProcessBlock, &sIRegCtx, psRegState->eProgram);
	}
	AssignArrayRegisters(psState, psRegState);
	if (psRegState->eProgram == PROGRAM_SECONDARY) {
		psState->uFlags |= ZOR_FLAGS_ASSIGNEDSECPROGREGISTERS;
	} else {
		psState->uFlags2 |= ZOR_FLAGS2_ASSIGNED_PRIMARY_REGNUMS;
	}
	// The context is reused although its live set is gone; the rewrite reads psRegState alone.
	DoOnProgramFuncs(psState, nullptr, RewriteBlockRegisters, &sCtx, psRegState->eProgram);
	// Comes after the program's own operands have been rewritten, and before the fixed registers,
	// whose temporary numbers it still needs.
	if (psRegState->eProgram == PROGRAM_SECONDARY) {
		RewriteSecondaryOutputs(psState, psRegState);
	}
	if (psRegState->eProgram == PROGRAM_SECONDARY || psRegState->eProgram == PROGRAM_MAIN) {
		RegAlloc_RewriteFixedRegisters(psState, psRegState, psRegState->eProgram);
	}
	// Stored last, when the array and operand steps have finished raising the maximum.
	psState->auHwTempCount[psRegState->eProgram] = psRegState->uMaxHwTempUsed;
}
