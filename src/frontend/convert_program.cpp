/*
 * Drives the conversion of a whole input program and owns the working data it needs.
 * ConvertInputProgram validates the program, scans it for register counts, expands it into a
 * private list, reserves registers from the final counts, and then converts the main function and
 * an optional second one. That order matters: expansion draws new temporaries from the scanned
 * counts, and reservation has to see the total. ConvertInputFunction brackets the conversion of
 * one function between BeginInputFunction and EndInputFunction, which save and restore the nesting
 * level kept in INPUT_CALL_DATA. A separate group of functions keeps a map from intermediate
 * registers back to input registers, present only when certain compiler flags ask for it.
 */
#include "frontend/convert_program.h"

#include <cstring>

#include "data/tree_map.h"
#include "frontend/composite.h"
#include "frontend/converters.h"
#include "frontend/convert_sequence.h"
#include "frontend/validate.h"
#include "ir/operand.h"
#include "ir/vec_array.h"
#include "base/pool_alloc.h"
#include "ir/shader_state.h"
#include "base/state_flags.h"

// Expansion may emit many instructions for one; beyond this the program is refused.
#define ZOR_MAX_EXPANDED_INPUT_INSTS (ZOR_MAX_INPUT_INSTS * 8U)
// The front end's registers must stay clear of ZOR_UNDEF.
#define ZOR_MAX_FRONT_END_REGISTERS 0x7FFFFFFFULL

/*
 * The expanded copy list.
 */

INPUT_INST *NewExpandedInputInst(ZOR_STATE *psState, INPUT_INST_LIST *psList, const INPUT_INST *psOrigInst)
{
	// The limit applies to the expanded list, so a short program made of costly composites can
	// reach it too.
	if (psList->uCount >= ZOR_MAX_EXPANDED_INPUT_INSTS) {
		ZOR_USER_ERROR(TV_ERR_TOO_MANY_INSTS, "Too many input instructions.");
	}
	INPUT_INST *psInst = ZorAllocType<INPUT_INST>(psState);
	// Expansion relies on this clearing: operands it doesn't set, the second destination and
	// psNext have to read as 0.
	std::memset(psInst, 0, sizeof(*psInst));
	if (psOrigInst != nullptr) {
		psInst->sSrcPosition = psOrigInst->sSrcPosition;
	} else {
		psInst->sSrcPosition.uSrcLine = ZOR_SRCLINE_UNDEFINED;
	}
	// The new instruction goes at the tail, so list order is execution order. An empty list has a
	// null tail, and then the head is set as well.
	psInst->psPrev = psList->psLast;
	if (psList->psLast != nullptr) {
		psList->psLast->psNext = psInst;
	} else {
		psList->psFirst = psInst;
	}
	psList->psLast = psInst;
	psList->uCount++;
	return psInst;
}

// Leaves psPrev and psNext alone, so a destination already linked into a list stays linked.
// Operands beyond the opcode's source count aren't copied and keep what psDst held, which is 0 for
// a fresh instruction.
void CopyInputInst(ZOR_STATE *psState, INPUT_INST *psDst, const INPUT_INST *psSrc)
{
	const INPUT_INST_DESC *psDesc = GetInputInstDesc(psState, psSrc->eOpCode);
	psDst->eOpCode = psSrc->eOpCode;
	psDst->sDest = psSrc->sDest;
	psDst->sDest2 = psSrc->sDest2;
	psDst->uPredicate = psSrc->uPredicate;
	psDst->uMemoryFlags = psSrc->uMemoryFlags;
	psDst->sSrcPosition = psSrc->sSrcPosition;
	for (ZEL_UINT32 uSrc = 0; uSrc < psDesc->uNumSrcArgs; uSrc++) {
		psDst->asSrc[uSrc] = psSrc->asSrc[uSrc];
	}
}

void FreeInputInstList(ZOR_STATE *psState, INPUT_INST_LIST *psList)
{
	while (psList->psFirst != nullptr) {
		INPUT_INST *psInst = psList->psFirst;
		// The next pointer is read before the node that holds it is freed.
		psList->psFirst = psInst->psNext;
		ZorFree(psState, &psInst, static_cast<ZEL_UINT32>(sizeof(INPUT_INST)));
	}
	psList->psLast = nullptr;
	psList->uCount = 0;
}

/*
 * The input register map.
 */

void FreeInputRegisterMapEntry(void *pvState, void *pvEntry)
{
	// Matches the callback form TreeMapDestroyEx expects; the state arrives as the untyped first
	// argument.
	ZOR_STATE *psState = static_cast<ZOR_STATE *>(pvState);
	INPUT_REG_MAP_ENTRY *psEntry = static_cast<INPUT_REG_MAP_ENTRY *>(pvEntry);
	ZorFree(psState, &psEntry, static_cast<ZEL_UINT32>(sizeof(INPUT_REG_MAP_ENTRY)));
}

void FreeInputRegisterMaps(ZOR_STATE *psState)
{
	if (psState->apsInputRegMap != nullptr) {
		for (ZEL_UINT32 uType = 0; uType < ZOR_REGTYPE_MAXIMUM; uType++) {
			TreeMapDestroyEx(psState, psState->apsInputRegMap[uType], FreeInputRegisterMapEntry, psState);
		}
		ZorFree(psState, &psState->apsInputRegMap, ZorArraySize(psState, ZOR_REGTYPE_MAXIMUM, sizeof(TREE_MAP *)));
	}
	// The size is worked out from the current range count, four words per range, so the count can
	// be reset only after this.
	ZorFree(psState, &psState->auAccessedOutputRanges,
	        ZorArraySize(psState, psState->uAccessedOutputRangeCount * 4U, sizeof(ZEL_UINT32)));
	psState->uAccessedOutputRangeCount = 0;
}

static ZEL_BOOL IsLinkType(ZEL_UINT32 eType)
{
	return (eType == TVREG_TYPE_LINK_IN || eType == TVREG_TYPE_LINK_OUT) ? ZEL_TRUE : ZEL_FALSE;
}

// Remembers which input register and channel an intermediate register stands for. The first call
// for a register creates the entry; later calls check that they agree with it and note whether it
// is written.
void RecordInputRegisterMapping(ZOR_STATE *psState, const INPUT_REGISTER *psInputReg, ZEL_UINT32 uChan,
                                const ARG *psArg, ZEL_BOOL bWritten)
{
	// The maps exist only when debug tables or one of the two error checks were requested; without
	// them recording does nothing.
	if (psState->apsInputRegMap == nullptr) {
		return;
	}
	switch (psInputReg->eType) {
	case TVREG_TYPE_TEMP:
		// Numbers at or above the limit were made up by expansion, or are its spare temporary, and
		// mean nothing to the author of the program.
		if (psInputReg->uNum >= psState->uMappedInputTempLimit) {
			return;
		}
		break;
	case TVREG_TYPE_PREDICATE:
		if (psInputReg->uNum >= psState->uMappedInputPredicateLimit) {
			return;
		}
		break;
	case 1: case 2: case 5: case 6: case 7: case 8: case 12: case 13: case 14: case 18: case 21: case 22: case 23:
		break;
	case 3: case 4: case 15: case 17: case 27: case 28:
		return;
	default:
		ZOR_UNREACHABLE();
	}
	// With a relative index the register is known only at run time, so no fixed pairing can be
	// recorded.
	if (psInputReg->eRelativeIndex != TVREG_RELATIVEINDEX_NONE) {
		return;
	}
	ZEL_UINT32 uType = psArg->uType;
	ZEL_UINT32 uNumber = psArg->uNumber;
	// Array elements are recorded under the plain register behind them: base register 40 with
	// offset 3 is entered as 43.
	if (uType == ZOR_REGTYPE_REGARRAY) {
		ZOR_ASSERT(uNumber < psState->uNumVecArrayRegs);
		const VEC_ARRAY_REG *psArray = psState->apsVecArrayReg[uNumber];
		uType = psArray->uRegType;
		uNumber = psArray->uBaseReg + psArg->uArrayOffset;
	}
	if (uType == ZOR_REGTYPE_TEMP && uNumber == 8) {
		return;
	}
	ZOR_ASSERT(uNumber != ZOR_UNDEF);
	ZOR_ASSERT(uType < ZOR_REGTYPE_MAXIMUM);

	TREE_MAP *psMap = psState->apsInputRegMap[uType];
	INPUT_REG_MAP_ENTRY *psEntry = static_cast<INPUT_REG_MAP_ENTRY *>(TreeMapGetUInt(psMap, uNumber));
	INPUT_REGISTER sReg = *psInputReg;
	// Channels past 3 run on into the following input registers, so channel 6 of register 2 is
	// stored as register 3, channel 2.
	sReg.uNum = psInputReg->uNum + uChan / 4;
	ZEL_UINT32 uEntryChan = uChan % 4;
	if (psEntry == nullptr) {
		psEntry = ZorAllocType<INPUT_REG_MAP_ENTRY>(psState);
		psEntry->sInputReg = sReg;
		psEntry->uChan = uEntryChan;
		psEntry->bWritten = bWritten;
		TreeMapSetUInt(psState, psMap, uNumber, psEntry);
		return;
	}
	const INPUT_REGISTER *psOld = &psEntry->sInputReg;
	if (IsLinkType(psOld->eType) || IsLinkType(sReg.eType)) {
		ZOR_ASSERT(IsLinkType(psOld->eType) && IsLinkType(sReg.eType) && psOld->uNum == sReg.uNum);
	} else {
		ZOR_ASSERT(psOld->eType == sReg.eType);
		if (sReg.eType == TVREG_TYPE_OUTPUT) {
			// Output operands are compared by the sum of register number and channel: number 4
			// with channel 1 matches number 5 with channel 0, since both make 5. The other types
			// must agree on the number itself.
			ZOR_ASSERT(psOld->uNum + psEntry->uChan == sReg.uNum + uEntryChan);
			// The first write replaces the spelling an earlier read left behind, so the entry
			// names the output the way the writing instruction did.
			if (bWritten && !psEntry->bWritten) {
				psEntry->sInputReg.uNum = sReg.uNum;
				psEntry->uChan = uEntryChan;
			}
		} else {
			ZOR_ASSERT(psOld->uNum == sReg.uNum);
			// TVREG_TYPE_MISC registers may map one intermediate register from different channels,
			// so they are exempt from the channel check.
			if (sReg.eType != TVREG_TYPE_MISC) {
				ZOR_ASSERT(psEntry->uChan == uEntryChan);
			}
		}
	}
	// The flag is set but not cleared again, so a later read doesn't hide an earlier write.
	if (bWritten) {
		psEntry->bWritten = ZEL_TRUE;
	}
}

void RecordInputRegisterMappingByNumber(ZOR_STATE *psState, ZEL_UINT32 eInputType, ZEL_UINT32 uInputNum,
                                        ZEL_UINT32 uChan, ZEL_UINT32 uIntermediateType, ZEL_UINT32 uIntermediateNum,
                                        ZEL_BOOL bWritten)
{
	// Builds an operand for callers that have numbers rather than an instruction, and sends it
	// through the same filters and consistency checks.
	INPUT_REGISTER sReg;
	std::memset(&sReg, 0, sizeof(sReg));
	sReg.uNum = uInputNum;
	sReg.eType = eInputType;
	sReg.eFormat = 8;
	sReg.u.byMask = 0xF;
	ARG sArg;
	InitInstArg(psState, uIntermediateType, uIntermediateNum, &sArg);
	RecordInputRegisterMapping(psState, &sReg, uChan, &sArg, bWritten);
}

void MarkAccessedShaderOutputRange(ZOR_STATE *psState, const INPUT_REGISTER *psInputReg, ZEL_UINT32 *abAccessed)
{
	const TALVERN_COMPILE_PARAMS *psParams = psState->psSAOffsets;
	ZOR_ASSERT(abAccessed != NULL);
	for (ZEL_UINT32 uRange = 0; uRange < psParams->uNumShaderOutputRanges; uRange++) {
		const TALVERN_SHADER_OUTPUT_RANGE *psRange = GetShaderOutputRange(psParams, uRange);
		// Ranges are half-open: a range from 4 to 8 covers outputs 4 to 7. The loop doesn't stop
		// at a match, so overlapping ranges are marked together.
		if (psRange->uStart <= psInputReg->uNum && psInputReg->uNum < psRange->uEnd) {
			abAccessed[uRange] = 1;
		}
	}
}

/*
 * The register scan.
 */

typedef struct INPUT_REG_REACH_TAG {
	// Each field is one past the highest register seen, so 0 means none. The 64-bit type keeps a
	// number plus its width from wrapping.
	ZEL_UINT64 uTemps;
	ZEL_UINT64 uPredicates;
	ZEL_UINT64 uVertexInputs;
	ZEL_UINT64 uLinks;
} INPUT_REG_REACH;

static void Reach(ZEL_UINT64 *puReach, ZEL_UINT64 uEnd)
{
	if (uEnd > *puReach) {
		*puReach = uEnd;
	}
}

static void ScanOperand(INPUT_REG_REACH *psReach, const INPUT_REGISTER *psReg, ZEL_UINT64 uWidth)
{
	// An operand may span several registers, as a matrix does: three registers starting at 5 give
	// a reach of 8.
	ZEL_UINT64 uEnd = static_cast<ZEL_UINT64>(psReg->uNum) + uWidth;
	switch (psReg->eType) {
	case TVREG_TYPE_TEMP:
		Reach(&psReach->uTemps, uEnd);
		break;
	case TVREG_TYPE_LINK_IN:
	case TVREG_TYPE_LINK_OUT:
		Reach(&psReach->uLinks, uEnd);
		break;
	case TVREG_TYPE_VERTEXINPUT:
		Reach(&psReach->uVertexInputs, uEnd);
		break;
	case TVREG_TYPE_PREDICATE:
		// Predicates only read are counted too: reading one the program never
		// writes gives an undefined value, not a missing register.
		Reach(&psReach->uPredicates, uEnd);
		break;
	default:
		break;
	}
	// A temporary that only indexes another operand is still a temporary of the program.
	if (psReg->eRelativeIndex == TVREG_RELATIVEINDEX_REGISTER && psReg->eIndexRegType == TVREG_TYPE_TEMP) {
		Reach(&psReach->uTemps, static_cast<ZEL_UINT64>(psReg->uIndexRegNum) + 1U);
	}
}

static void ScanInputRegisters(ZOR_STATE *psState, const INPUT_INST *psFirstInputInst)
{
	const TALVERN_COMPILE_PARAMS *psParams = psState->psSAOffsets;
	INPUT_REG_REACH sReach = {0, 0, 0, 0};
	if (psParams->eShaderType == ZOR_SHADERTYPE_PIXEL) {
		for (ZEL_UINT32 uRange = 0; uRange < psParams->uNumShaderOutputRanges; uRange++) {
			// Range ends count single components, so they are rounded up to whole registers of
			// four: an end of 10 gives (10 + 3) / 4 = 3.
			Reach(&sReach.uLinks, (static_cast<ZEL_UINT64>(GetShaderOutputRange(psParams, uRange)->uEnd) + 3U) / 4U);
		}
	}
	for (const INPUT_INST *psInst = psFirstInputInst; psInst != nullptr; psInst = psInst->psNext) {
		const INPUT_INST_DESC *psDesc = &g_asInputInstDesc[psInst->eOpCode];
		for (ZEL_UINT32 uDest = 0; uDest < psDesc->uNumDests; uDest++) {
			const INPUT_REGISTER *psDest = uDest == 0 ? &psInst->sDest : &psInst->sDest2;
			// A destination with an empty write mask writes nothing and doesn't make its register
			// count as used.
			if (GetInputDestWriteMask(psInst, uDest) != 0) {
				ScanOperand(&sReach, psDest, GetInputDestWidth(psInst, uDest));
			}
		}
		if (psInst->uPredicate != TV_PRED_NONE) {
			// Strips the mode and negate bits, leaving the register number. Adding 1 turns the
			// number into a reach.
			Reach(&sReach.uPredicates, static_cast<ZEL_UINT64>(psInst->uPredicate & 0x0FFFFFFFU) + 1U);
		}
		for (ZEL_UINT32 uSrc = 0; uSrc < psDesc->uNumSrcArgs; uSrc++) {
			ScanOperand(&sReach, &psInst->asSrc[uSrc], GetInputSrcWidth(psInst, uSrc));
		}
	}
	// Validation bounds every reach well inside 32 bits.
	psState->uInputTempRegisterCount = static_cast<ZEL_UINT32>(sReach.uTemps) + 1U;
	psState->uInputPredicateRegisterCount = static_cast<ZEL_UINT32>(sReach.uPredicates);
	psState->uInputVIRegisterCount = static_cast<ZEL_UINT32>(sReach.uVertexInputs);
	psState->uInputLinkInOutRegisterCount = static_cast<ZEL_UINT32>(sReach.uLinks);
	// The limits are fixed before expansion raises the counts, and they leave out the spare
	// temporary, so they mark off the program's own registers.
	psState->uMappedInputTempLimit = static_cast<ZEL_UINT32>(sReach.uTemps);
	psState->uMappedInputPredicateLimit = static_cast<ZEL_UINT32>(sReach.uPredicates);
}

/*
 * Expansion and the facts gathered from the expanded copies.
 */

static void ScanRelativeIndexFlags(ZOR_STATE *psState, const INPUT_INST *psInst, ZEL_UINT32 *abAccessed)
{
	// Runs on expanded instructions, so operands that expansion created or changed are the ones
	// looked at. Operands without a relative index are skipped.
	const INPUT_INST_DESC *psDesc = &g_asInputInstDesc[psInst->eOpCode];
	for (ZEL_UINT32 uDest = 0; uDest < psDesc->uNumDests; uDest++) {
		const INPUT_REGISTER *psDest = uDest == 0 ? &psInst->sDest : &psInst->sDest2;
		if (psDest->eRelativeIndex == TVREG_RELATIVEINDEX_NONE) {
			continue;
		}
		if (psDest->eType == TVREG_TYPE_OUTPUT) {
			psState->uFlags |= ZOR_FLAGS_INDEXED_OUTPUTS;
			// abAccessed is null when the compile parameters list no output ranges; the flag above
			// is set either way.
			if (abAccessed != nullptr) {
				MarkAccessedShaderOutputRange(psState, psDest, abAccessed);
			}
		} else if (psDest->eType == TVREG_TYPE_LINK_OUT) {
			psState->uFlags |= ZOR_FLAGS_INDEXED_LINK_OUTPUTS;
		}
	}
	for (ZEL_UINT32 uSrc = 0; uSrc < psDesc->uNumSrcArgs; uSrc++) {
		const INPUT_REGISTER *psSrc = &psInst->asSrc[uSrc];
		if (psSrc->eRelativeIndex == TVREG_RELATIVEINDEX_NONE) {
			continue;
		}
		switch (psSrc->eType) {
		case TVREG_TYPE_OUTPUT:
			psState->uFlags |= ZOR_FLAGS_INDEXED_OUTPUTS;
			if (abAccessed != nullptr) {
				MarkAccessedShaderOutputRange(psState, psSrc, abAccessed);
			}
			break;
		case TVREG_TYPE_LINK_OUT:
			psState->uFlags |= ZOR_FLAGS_INDEXED_LINK_OUTPUTS;
			break;
		case TVREG_TYPE_VARYING:
		case TVREG_TYPE_VERTEXINPUT:
			psState->uFlags |= ZOR_FLAGS_INDEXED_INPUTS;
			break;
		default:
			break;
		}
	}
}

static ZEL_INT32 ExpandProgram(ZOR_STATE *psState, const INPUT_INST *psFirstInputInst, INPUT_CALL_DATA *psCallData,
                               ZEL_UINT32 *abAccessed)
{
	const TALVERN_COMPILE_PARAMS *psParams = psState->psSAOffsets;
	// Must be read before the loop, since expansion raises the count and the last number would
	// then no longer be the spare.
	ZEL_UINT32 uSpareTemp = psState->uInputTempRegisterCount - 1U;
	// Starting at -1 makes the caller's line total 0 for a program without instructions.
	ZEL_INT32 iMaxLine = -1;
	for (const INPUT_INST *psInst = psFirstInputInst; psInst != nullptr; psInst = psInst->psNext) {
		if (psInst->sSrcPosition.uSrcLine > iMaxLine) {
			iMaxLine = psInst->sSrcPosition.uSrcLine;
		}
		if (psInst->eOpCode == TVOP_MKFLAT_ADRS && psInst->asSrc[0].uNum == 2 &&
		    psParams->eShaderType == ZOR_SHADERTYPE_COMPUTE && psParams->uLocalMemoryCount != 0) {
			MarkLocalMemoryFlatAddressed(psState, psInst->asSrc[1].uNum);
		}
		INPUT_INST *psOldTail = psCallData->sExpanded.psLast;
		ExpandCompositeInputInst(psState, psInst, &psCallData->sExpanded, uSpareTemp);
		// Visits just what this one instruction added. The old tail gives the starting point; if
		// the list was empty there is none, and its head is used.
		INPUT_INST *psNew = psOldTail != nullptr ? psOldTail->psNext : psCallData->sExpanded.psFirst;
		for (; psNew != nullptr; psNew = psNew->psNext) {
			ScanRelativeIndexFlags(psState, psNew, abAccessed);
		}
	}
	return iMaxLine;
}

static ZEL_BOOL IsOutputInSet(const ZEL_UINT32 *auSet, ZEL_UINT32 uOut)
{
	// Bits are packed 32 to a word: output 70 is bit 6 of word 2. Numbers from 256 on lie outside
	// the set and count as absent.
	return uOut < 256U && ((auSet[uOut / 32] >> (uOut % 32)) & 1U) ? ZEL_TRUE : ZEL_FALSE;
}

static void RecordAccessedOutputRanges(ZOR_STATE *psState, const ZEL_UINT32 *abAccessed)
{
	const TALVERN_COMPILE_PARAMS *psParams = psState->psSAOffsets;
	ZEL_UINT32 uCount = 0;
	// The first pass counts the ranges to keep and the second fills them in. Both must apply the
	// same tests, because the array is sized from the first and freed by the count the second
	// reaches.
	for (ZEL_UINT32 uPass = 0; uPass < 2; uPass++) {
		for (ZEL_UINT32 uRange = 0; uRange < psParams->uNumShaderOutputRanges; uRange++) {
			const TALVERN_SHADER_OUTPUT_RANGE *psRange = GetShaderOutputRange(psParams, uRange);
			if (!abAccessed[uRange]) {
				continue;
			}
			ZEL_BOOL bUsed = ZEL_FALSE;
			for (ZEL_UINT32 uOut = psRange->uStart; uOut < psRange->uEnd && uOut < 256U && !bUsed; uOut++) {
				bUsed = IsOutputInSet(psState->auShaderOutputsUsed, uOut);
			}
			if (!bUsed) {
				continue;
			}
			if (uPass == 1) {
				// Counts the live outputs below the range to find where it starts once unused ones
				// are squeezed out. A range from 8 to 12 with 5 live outputs before it is stored
				// as 8, 12, 5, 9.
				ZEL_UINT32 uPacked = 0;
				for (ZEL_UINT32 uOut = 0; uOut < psRange->uStart && uOut < 256U; uOut++) {
					uPacked += IsOutputInSet(psState->auShaderOutputsLive, uOut);
				}
				ZEL_UINT32 *puEntry = &psState->auAccessedOutputRanges[4 * psState->uAccessedOutputRangeCount++];
				puEntry[0] = psRange->uStart;
				puEntry[1] = psRange->uEnd;
				puEntry[2] = uPacked;
				puEntry[3] = psRange->uEnd - psRange->uStart + uPacked;
			} else {
				uCount++;
			}
		}
		if (uPass == 0) {
			if (uCount == 0) {
				// Leaves the array unallocated and the count untouched when no range is both
				// indexed and used.
				return;
			}
			psState->auAccessedOutputRanges = ZorAllocArray<ZEL_UINT32>(psState, uCount * 4U);
			psState->uAccessedOutputRangeCount = 0;
		}
	}
}

static void FinishShaderType(ZOR_STATE *psState)
{
	// Pixel shaders have a finishing routine of their own. For the rest, functions without a
	// program are assigned to the main one before the outputs or tessellation are finished.
	switch (psState->psSAOffsets->eShaderType) {
	case ZOR_SHADERTYPE_PIXEL:
		FinishPixelShader(psState);
		return;
	case ZOR_SHADERTYPE_VERTEX:
	case ZOR_SHADERTYPE_GEOMETRY:
		AssignUnsetFuncPrograms(psState, PROGRAM_MAIN);
		FinishShaderOutputs(psState);
		return;
	case ZOR_SHADERTYPE_DOMAIN:
		AssignUnsetFuncPrograms(psState, PROGRAM_MAIN);
		FinishShaderOutputs(psState);
		SetupTessellationShader(psState);
		return;
	case ZOR_SHADERTYPE_HULL:
		AssignUnsetFuncPrograms(psState, PROGRAM_MAIN);
		SetupTessellationShader(psState);
		return;
	default:
		AssignUnsetFuncPrograms(psState, PROGRAM_MAIN);
		return;
	}
}

static const INPUT_INST *FindInputLabel(const INPUT_CALL_DATA *psCallData, ZEL_UINT32 uLabel)
{
	// Returns null for an unknown label. The caller decides what that means: a missing optional
	// function is skipped, while a missing call target is an error.
	const INPUT_INST *psInst = static_cast<const INPUT_INST *>(TreeMapGetUInt(psCallData->psLabelMap, uLabel));
	return psInst;
}

static void IndexInputLabels(ZOR_STATE *psState, INPUT_CALL_DATA *psCallData)
{
	// The map points into the expanded list, so it has to be built after expansion and not used
	// once the list is freed.
	psCallData->psLabelMap = TreeMapCreateUInt(psState);
	for (const INPUT_INST *psInst = psCallData->sExpanded.psFirst; psInst != nullptr; psInst = psInst->psNext) {
		// The first LABEL of a number is the one conversion starts from.
		if (psInst->eOpCode == TVOP_LABEL && TreeMapGetUInt(psCallData->psLabelMap, psInst->asSrc[0].uNum) == nullptr) {
			TreeMapSetUInt(psState, psCallData->psLabelMap, psInst->asSrc[0].uNum, const_cast<INPUT_INST *>(psInst));
		}
	}
}

// Takes the caller's instruction list read-only and leaves the converted functions in the state.
void ConvertInputProgram(ZOR_STATE *psState, const INPUT_INST *psFirstInputInst)
{
	const TALVERN_COMPILE_PARAMS *psParams = psState->psSAOffsets;
	// Nothing is converted from a program that fails any check.
	ValidateInputProgram(psState, psFirstInputInst);

	if (psState->uCompilerFlags2 &
	    (TV2_ENABLE_DEBUG_TABLES | TV2_ERRORCHECK_UNINITIALISED_TEMPS | TV2_ERRORCHECK_UNWRITTEN_OUTPUTS)) {
		psState->apsInputRegMap = ZorAllocArray<TREE_MAP *>(psState, ZOR_REGTYPE_MAXIMUM);
		for (ZEL_UINT32 uType = 0; uType < ZOR_REGTYPE_MAXIMUM; uType++) {
			psState->apsInputRegMap[uType] = TreeMapCreateUInt(psState);
		}
	}

	INPUT_CALL_DATA *psCallData = ZorAllocType<INPUT_CALL_DATA>(psState);
	std::memset(psCallData, 0, sizeof(*psCallData));
	// The struct is zeroed, but 0 would be a valid index, so the lack of a current function needs
	// its own marker.
	psCallData->uCurrentFuncIdx = ZOR_UNDEF;
	psCallData->psInputFuncMap = TreeMapCreateUInt(psState);

	ScanInputRegisters(psState, psFirstInputInst);

	ZEL_UINT32 uNumRanges = psParams->uNumShaderOutputRanges;
	ZEL_UINT32 *abAccessed = nullptr;
	if (uNumRanges != 0) {
		// One word per output range. ExpandProgram sets the entries that relative addressing
		// reaches.
		abAccessed = ZorAllocArray<ZEL_UINT32>(psState, uNumRanges);
		std::memset(abAccessed, 0, sizeof(ZEL_UINT32) * uNumRanges);
	}
	ZEL_INT32 iMaxLine = ExpandProgram(psState, psFirstInputInst, psCallData, abAccessed);

	if (psParams->eShaderType == ZOR_SHADERTYPE_COMPUTE) {
		SetUpComputeLocalMemory(psState);
	}

	// Eight words of 32 bits cover the 256 outputs that IsOutputInSet can look up.
	for (ZEL_UINT32 uWord = 0; uWord < 8; uWord++) {
		psState->auShaderOutputsUsed[uWord] = psParams->auAccessedOutputMask[uWord];
	}
	// Has to come before the ranges are recorded, since recording reads the used and live sets
	// passed here.
	ExtendAccessedOutputRanges(psState, psState->auShaderOutputsLive, psState->auShaderOutputsUsed, abAccessed);
	if (IsVertexGeneratorShader(psState) && abAccessed != nullptr) {
		RecordAccessedOutputRanges(psState, abAccessed);
	}
	ZorFree(psState, &abAccessed, ZorArraySize(psState, uNumRanges, sizeof(ZEL_UINT32)));

	// Every input temporary gets four registers, one per channel, including those expansion added:
	// 10 temporaries reserve 40. The sums are 64-bit so the limit test sees the true total.
	ZEL_UINT64 uNewRegisters =
	    static_cast<ZEL_UINT64>(psState->uNumRegisters) + 4ULL * psState->uInputTempRegisterCount;
	ZEL_UINT64 uNewPredicates =
	    static_cast<ZEL_UINT64>(psState->uNumPredicates) + 4ULL * psState->uInputPredicateRegisterCount;
	if (uNewRegisters > ZOR_MAX_FRONT_END_REGISTERS || uNewPredicates > ZOR_MAX_FRONT_END_REGISTERS) {
		ZOR_USER_ERROR(TV_ERR_GENERIC, "Too many input registers.");
	}
	// The bases are taken before the counts move on, so the input registers fill the block just
	// reserved.
	psState->uInputTempRegisterBase = psState->uNumRegisters;
	psState->uInputPredicateRegisterBase = psState->uNumPredicates;
	psState->uNumRegisters = static_cast<ZEL_UINT32>(uNewRegisters);
	psState->uNumPredicates = static_cast<ZEL_UINT32>(uNewPredicates);
	psState->sCurSrcPosition = ZOR_SRC_POSITION{ZOR_SRCLINE_UNDEFINED, 0, nullptr, 0};
	psState->uTotalLines = static_cast<ZEL_UINT32>(iMaxLine) + 1U;

	IndexInputLabels(psState, psCallData);
	ConvertInputFunction(psState, "MAIN FUNCTION", psCallData, ZOR_INPUT_LABEL_MAIN, ZEL_TRUE);
	// The coefficient update function is optional: without its label nothing more is converted,
	// and with it the shader has to be a compute shader.
	if (FindInputLabel(psCallData, ZOR_INPUT_LABEL_COEFF_UPDATE) != nullptr) {
		if (psParams->eShaderType != ZOR_SHADERTYPE_COMPUTE) {
			ZOR_USER_ERROR(TV_ERR_INVALID_PROG, "Only compute programs have a coefficient update function.");
		}
		ConvertInputFunction(psState, "COEFF UPDATE", psCallData, ZOR_INPUT_LABEL_COEFF_UPDATE, ZEL_TRUE);
	}

	// Nothing after this point may follow a pointer into the expanded list. The label map borrowed
	// its entries from there, so destroying it frees just the map.
	FreeInputInstList(psState, &psCallData->sExpanded);
	ZorFree(psState, &psCallData->asInputFuncs,
	        ZorArraySize(psState, psCallData->uInputFuncsAllocated, sizeof(INPUT_FUNC)));
	TreeMapDestroy(psState, psCallData->psInputFuncMap);
	TreeMapDestroy(psState, psCallData->psLabelMap);
	ZorFree(psState, &psCallData, sizeof(INPUT_CALL_DATA));

	psState->sCurSrcPosition = ZOR_SRC_POSITION{ZOR_SRCLINE_INTERNAL, 0, nullptr, 0};
	FinishShaderType(psState);

	// The hook runs last and so sees the state after the steps for the shader type are done.
	if (psState->pfnInputConversionHook != nullptr) {
		psState->pfnInputConversionHook(psState, psState->pvInputConversionHookData);
	}
}

/*
 * Functions.
 */

static void SetUpMainFunction(ZOR_STATE *psState, FUNC *psFunc)
{
	// A program has a single main function, and both fragment pointers start out on it.
	ZOR_ASSERT(psState->psMainFirstFragment == NULL && psState->psMainLastFragment == NULL);
	psState->psMainFirstFragment = psFunc;
	psState->psMainLastFragment = psFunc;
	psState->sCurSrcPosition = ZOR_SRC_POSITION{ZOR_SRCLINE_INTERNAL, 0, nullptr, 0};
	// Entry set-up depends on the shader type and comes before the body is converted.
	switch (psState->psSAOffsets->eShaderType) {
	case ZOR_SHADERTYPE_PIXEL:
		SetUpPixelShaderEntry(psState, psFunc);
		break;
	case ZOR_SHADERTYPE_VERTEX:
		CreateVertexInputFixedRegs(psState);
		SetupShaderOutputs(psState);
		break;
	case ZOR_SHADERTYPE_GEOMETRY:
		SetUpGeometryShaderEntry(psState);
		SetupShaderOutputs(psState);
		break;
	case ZOR_SHADERTYPE_COMPUTE:
	case ZOR_SHADERTYPE_CTXSWITCH:
		CreateVertexInputFixedRegs(psState);
		break;
	case ZOR_SHADERTYPE_DOMAIN:
		SetupShaderOutputs(psState);
		InitTessellationState(psState);
		break;
	case ZOR_SHADERTYPE_HULL:
		InitTessellationState(psState);
		break;
	case 6:
		break;
	default:
		ZOR_UNREACHABLE();
	}
}

// Creates the function with an empty entry block and returns, through ppsBodyStart, the
// instruction after its label. Pair it with EndInputFunction, passing back the value stored in
// puSavedMaxCallee.
FUNC *BeginInputFunction(ZOR_STATE *psState, const char *pszDesc, INPUT_CALL_DATA *psCallData, ZEL_UINT32 uLabel,
                         const INPUT_INST **ppsBodyStart, ZEL_UINT32 *puSavedMaxCallee)
{
	// ConvertInputProgram has already built the map; this covers a caller that arrives with call
	// data lacking one.
	if (psCallData->psLabelMap == nullptr) {
		IndexInputLabels(psState, psCallData);
	}
	const INPUT_INST *psLabel = FindInputLabel(psCallData, uLabel);
	if (psLabel == nullptr) {
		ZOR_USER_ERROR(TV_ERR_INVALID_PROG_STRUCT, "Call to undefined label");
	}
	FUNC *psFunc = CreateFunction(psState, pszDesc);
	psFunc->sCfg.psEntry = AllocateBlock(psState, &psFunc->sCfg);

	if (uLabel == ZOR_INPUT_LABEL_MAIN) {
		SetUpMainFunction(psState, psFunc);
	} else if (uLabel == ZOR_INPUT_LABEL_COEFF_UPDATE && pszDesc != nullptr) {
		ZOR_ASSERT(psState->apsProgram[PROGRAM_LOCAL_MEMORY_UPDATE] == NULL);
		// The fixed register list has to exist before the compute inputs are created for this
		// program. The asserts allow one such function per program.
		psState->apsProgram[PROGRAM_LOCAL_MEMORY_UPDATE] = AllocFixedRegList(psState);
		CreateComputeInputFixedRegs(psState, ZEL_FALSE);
		ZOR_ASSERT(psState->psCoeffUpdateProg == NULL);
		psState->psCoeffUpdateProg = psFunc;
		psFunc->eProgram = PROGRAM_LOCAL_MEMORY_UPDATE;
	}

	// Stays undefined while the body is being converted; EndInputFunction fills in the real level.
	psFunc->uNestingLevel = ZOR_UNDEF;
	*puSavedMaxCallee = psCallData->uMaxCalleeNestingLevel;
	// Calls in this body are tracked from 0, while the caller's running maximum waits in
	// puSavedMaxCallee. Without saving it, converting a callee midway would lose what the caller
	// had gathered.
	psCallData->uMaxCalleeNestingLevel = 0;
	*ppsBodyStart = psLabel->psNext;
	return psFunc;
}

void EndInputFunction(ZOR_STATE *psState, INPUT_CALL_DATA *psCallData, FUNC *psFunc, CODEBLOCK *psLastBlock,
                      const INPUT_INST *psStop, ZEL_UINT32 uSavedMaxCallee)
{
	// Conversion may stop at the end of the list or at the next label. Stopping at something else
	// means a terminator, such as an ENDIF, that no open construct claimed.
	if (psStop != nullptr && psStop->eOpCode != TVOP_LABEL) {
		ZOR_USER_ERROR(TV_ERR_INVALID_PROG_STRUCT, "Control-flow terminator without its construct.");
	}
	// A block still open here means control could run past the end of the function without
	// returning.
	if (psLastBlock != nullptr) {
		ZOR_USER_ERROR(TV_ERR_INVALID_PROG_STRUCT, "Function doesn't end with RET.");
	}
	psFunc->uNestingLevel = psCallData->uMaxCalleeNestingLevel;
	// Puts back the enclosing function's maximum after this function has taken its own level.
	psCallData->uMaxCalleeNestingLevel = uSavedMaxCallee;
}

FUNC *ConvertInputFunction(ZOR_STATE *psState, const char *pszDesc, INPUT_CALL_DATA *psCallData, ZEL_UINT32 uLabel,
                           ZEL_BOOL bUniformFlow)
{
	const INPUT_INST *psInst;
	ZEL_UINT32 uSavedMaxCallee;
	FUNC *psFunc = BeginInputFunction(psState, pszDesc, psCallData, uLabel, &psInst, &uSavedMaxCallee);
	// psInst enters as the first body instruction and comes back as the one where conversion
	// stopped. That and the returned block are what EndInputFunction checks.
	CODEBLOCK *psLast = ConvertInstructionSequence(psState, psCallData, &psFunc->sCfg, &psInst,
	                                               psFunc->sCfg.psEntry, nullptr, nullptr, bUniformFlow);
	EndInputFunction(psState, psCallData, psFunc, psLast, psInst, uSavedMaxCallee);
	return psFunc;
}
