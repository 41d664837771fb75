// Input register packing: how many input and output registers each shader
// type uses, with unused vertex inputs removed and the used ones moved down
// in blocks of four, and trailing pixel link registers nothing reads dropped.
#include "regalloc/input_packing.h"

#include "base/state_flags.h"
#include "data/bit_utils.h"
#include "ir/fixed_reg.h"
#include "ir/shader_state.h"
#include "ir/usedef.h"
#include "ir/usedef_query.h"
#include "ir/vec_array.h"
#include "ir/vreg.h"
#include "regalloc/pending_passes.h"

// Inputs that one packed-input entry describes.
#define VERTEX_INPUT_BLOCK_SIZE 4U

// Tells a fixed register's own use or definition apart from the other entries in a use-define
// chain. The queries below rely on it to tell program references from the link that merely carries
// a value in or out.
static ZEL_BOOL IsFixedRegLink(const USEDEF *psUseDef)
{
	return (psUseDef->eType == USE_TYPE_FIXEDREG || psUseDef->eType == DEF_TYPE_FIXEDREG) ? ZEL_TRUE : ZEL_FALSE;
}

// Answers conservatively: a register in an array, or one whose virtual register is not a
// temporary, counts as used without a look at its chain. Otherwise any chain entry except this
// fixed register's own reference at location 0 makes it used. A link-in whose temporary is also
// read by a different fixed register is therefore used, unlike in IsLinkInRegUsed.
ZEL_BOOL IsFixedRegUsed(ZOR_STATE *psState, const FIXED_REG *psFixedReg)
{
	ZOR_ASSERT(psFixedReg->uConsecutiveRegsCount == 1);
	if (psFixedReg->uRegArrayIdx != ZOR_UNDEF) {
		return ZEL_TRUE;
	}
	if (psFixedReg->uVRegType != ZOR_REGTYPE_TEMP) {
		return ZEL_TRUE;
	}
	const USEDEF_CHAIN *psChain = GetRegisterUseDefChain(psState, ZOR_REGTYPE_TEMP, psFixedReg->auVRegNum[0]);
	if (psChain == nullptr) {
		return ZEL_FALSE;
	}
	TREE_ITERATOR sItr;
	for (TreeMapFirst(&psChain->sTree, &sItr); sItr.psCurrent != nullptr; TreeMapNext(&sItr)) {
		const USEDEF *psUseDef = UseDefFromTreeNode(sItr.psCurrent);
		// The pointer comparison matters as much as the type: a second fixed register sharing the
		// temporary needs its value, so it must keep this one alive.
		if (!IsFixedRegLink(psUseDef) || psUseDef->u.psFixedReg != psFixedReg || psUseDef->uLocation != 0) {
			return ZEL_TRUE;
		}
	}
	return ZEL_FALSE;
}

// Ignores references from every fixed register, not just from one, so a temporary that only passes
// from a link-in to a link-out counts as unused here.
ZEL_BOOL IsLinkInRegUsed(ZOR_STATE *psState, ZEL_UINT32 uRegNum)
{
	const USEDEF_CHAIN *psChain = GetRegisterUseDefChain(psState, ZOR_REGTYPE_TEMP, uRegNum);
	if (psChain == nullptr) {
		return ZEL_FALSE;
	}
	TREE_ITERATOR sItr;
	for (TreeMapFirst(&psChain->sTree, &sItr); sItr.psCurrent != nullptr; TreeMapNext(&sItr)) {
		if (!IsFixedRegLink(UseDefFromTreeNode(sItr.psCurrent))) {
			return ZEL_TRUE;
		}
	}
	return ZEL_FALSE;
}

// Stores the highest used input number plus one, not the number of used inputs: with only inputs 0
// and 5 used, the result is 6. Slot number and physical register number must agree, and empty
// slots are skipped. apsLinkOut may be null, as may auUsed when the caller wants only the extent.
void ScanLinkIns(ZOR_STATE *psState, ZEL_UINT32 *auUsed, ZEL_UINT32 *puNumUsed, ZEL_UINT32 uCount,
                 FIXED_REG *const *apsLinkIn, FIXED_REG *const *apsLinkOut)
{
	ZOR_ASSERT(uCount <= ZOR_MAXIMUM_VERTEX_INPUTS_IN_SCALARS);
	*puNumUsed = 0;
	for (ZEL_UINT32 uInput = 0; uInput < uCount; uInput++) {
		const FIXED_REG *psLinkIn = apsLinkIn[uInput];
		if (psLinkIn == nullptr) {
			continue;
		}
		ZOR_ASSERT(psLinkIn->sPReg.uType == ZOR_REGTYPE_VERTEX_INPUT);
		ZOR_ASSERT(psLinkIn->sPReg.uNumber == uInput);
		ZOR_ASSERT(psLinkIn->uConsecutiveRegsCount == 1);
		const FIXED_REG *psLinkOut = apsLinkOut != nullptr ? apsLinkOut[uInput] : nullptr;
		if (psLinkOut != nullptr) {
			ZOR_ASSERT(psLinkOut->sPReg.uType == psLinkIn->sPReg.uType);
			ZOR_ASSERT(psLinkOut->sPReg.uNumber == psLinkIn->sPReg.uNumber);
			ZOR_ASSERT(psLinkOut->uConsecutiveRegsCount == psLinkIn->uConsecutiveRegsCount);
		}
		// A pair is kept or dropped as a whole, so a reference to either side's temporary keeps
		// the input.
		if (IsFixedRegUsed(psState, psLinkIn) || (psLinkOut != nullptr && IsFixedRegUsed(psState, psLinkOut))) {
			// Bits are only ever set here. Callers clear the mask first, and PackComputeInputs
			// depends on this to merge two scans into one mask.
			if (auUsed != nullptr) {
				SetBit(auUsed, uInput, ZEL_TRUE);
			}
			*puNumUsed = uInput + 1U;
		}
	}
}

// Keeps the slot index and the physical register number in step, as ScanLinkIns asserts. The
// source slot must be filled and the target empty, so a move onto the same slot would fail the
// assertion; callers skip that case.
void MoveLinkInOut(ZOR_STATE *psState, FIXED_REG **apsLinkInOut, ZEL_UINT32 uOrigVI, ZEL_UINT32 uNewVI)
{
	ZOR_ASSERT(uOrigVI < ZOR_MAXIMUM_VERTEX_INPUTS_IN_SCALARS);
	ZOR_ASSERT(uNewVI < ZOR_MAXIMUM_VERTEX_INPUTS_IN_SCALARS);
	ZOR_ASSERT(apsLinkInOut[uNewVI] == NULL);
	apsLinkInOut[uNewVI] = apsLinkInOut[uOrigVI];
	apsLinkInOut[uOrigVI] = nullptr;
	ZOR_ASSERT(apsLinkInOut[uNewVI] != NULL);
	ModifyFixedRegPhysicalReg(psState, apsLinkInOut[uNewVI], ZOR_REGTYPE_VERTEX_INPUT, uNewVI);
}

// Deletes the link-in of one input and its link-out; an array whose last
// element the link-in was goes with it.
static void DeleteLinkIn(ZOR_STATE *psState, FIXED_REG **apsLinkIn, FIXED_REG **apsLinkOut, ZEL_UINT32 uInput)
{
	FIXED_REG *psLinkIn = apsLinkIn[uInput];
	apsLinkIn[uInput] = nullptr;
	if (apsLinkOut != nullptr && apsLinkOut[uInput] != nullptr) {
		DeleteFixedReg(psState, apsLinkOut[uInput]);
		apsLinkOut[uInput] = nullptr;
	}
	// The array index and offset are read before the link-in is deleted, because the decision to
	// free the array depends on them.
	const ZEL_UINT32 uArrayIdx = psLinkIn->uRegArrayIdx;
	// Only the element at the highest offset takes the array with it: in an array of four
	// registers that is offset 3. Deleting in ascending input order lets the earlier elements go
	// first when offsets rise with the input number.
	const ZEL_BOOL bLastOfArray = uArrayIdx != ZOR_UNDEF && uArrayIdx < psState->uNumVecArrayRegs &&
	                              psState->apsVecArrayReg[uArrayIdx] != nullptr &&
	                              psLinkIn->uRegArrayOffset + 1U == psState->apsVecArrayReg[uArrayIdx]->uRegs;
	DeleteFixedReg(psState, psLinkIn);
	if (bLastOfArray) {
		FreeVecArrayReg(psState, uArrayIdx);
	}
}

// Clears every slot from uFirstUnused to the end of the table, not just to the program's input
// count. A link-out must not exist without its link-in, since it is deleted only along with one.
void DropUnusedLinkIns(ZOR_STATE *psState, ZEL_UINT32 uFirstUnused, FIXED_REG **apsLinkIn, FIXED_REG **apsLinkOut)
{
	for (ZEL_UINT32 uInput = uFirstUnused; uInput < ZOR_MAXIMUM_VERTEX_INPUTS_IN_SCALARS; uInput++) {
		if (apsLinkIn[uInput] != nullptr) {
			DeleteLinkIn(psState, apsLinkIn, apsLinkOut, uInput);
		} else {
			ZOR_ASSERT(!(apsLinkOut != NULL && apsLinkOut[uInput] != NULL));
		}
	}
}

// Drops the trailing registers whose temporaries only the links reference at
// that position: a definition by psDefLink or a use by psUseLink (either may
// be NULL). The registers are those of psUseLink, else of psDefLink.
static void TrimTrailingLinkRegs(ZOR_STATE *psState, FIXED_REG *psDefLink, FIXED_REG *psUseLink)
{
	FIXED_REG *psRegs = psUseLink != nullptr ? psUseLink : psDefLink;
	if (psRegs->uVRegType != ZOR_REGTYPE_TEMP) {
		return;
	}
	// The last index is taken afresh from the count on each pass, and nothing else in the loop
	// alters that count, so progress rests on the release calls below shrinking it.
	while (psRegs->uConsecutiveRegsCount > 0) {
		const ZEL_UINT32 uLast = psRegs->uConsecutiveRegsCount - 1U;
		const USEDEF_CHAIN *psChain = GetRegisterUseDefChain(psState, ZOR_REGTYPE_TEMP, psRegs->auVRegNum[uLast]);
		// A temporary without a chain has no references at all, so its register is released
		// without further checks.
		if (psChain != nullptr) {
			TREE_ITERATOR sItr;
			for (TreeMapFirst(&psChain->sTree, &sItr); sItr.psCurrent != nullptr; TreeMapNext(&sItr)) {
				const USEDEF *psUseDef = UseDefFromTreeNode(sItr.psCurrent);
				// The location has to match as well: if the same temporary also sits at another
				// position of the link, that reference is not this register's own and the trim
				// stops.
				const ZEL_BOOL bOwnLink =
				    psUseDef->uLocation == uLast &&
				    ((psUseDef->eType == DEF_TYPE_FIXEDREG && psDefLink != nullptr && psUseDef->u.psFixedReg == psDefLink) ||
				     (psUseDef->eType == USE_TYPE_FIXEDREG && psUseLink != nullptr && psUseDef->u.psFixedReg == psUseLink));
				if (!bOwnLink) {
					// The first register with an outside reference ends the trim, so unused
					// registers below it stay and no remaining register changes position. With
					// four registers of which only register 1 is read, 3 and 2 go, and 0 and 1
					// stay.
					return;
				}
			}
		}
		if (psDefLink != nullptr) {
			ReleaseFixedRegUseDefs(psState, psDefLink, uLast);
		}
		if (psUseLink != nullptr) {
			ReleaseFixedRegUseDefs(psState, psUseLink, uLast);
		}
	}
}

// psOutput must not be null, while psInput may be. Both links need the same length because one
// index, taken from the output, releases a register in each. If either belongs to an array,
// neither is trimmed.
void TrimLinkRegPair(ZOR_STATE *psState, FIXED_REG *psInput, FIXED_REG *psOutput)
{
	ZOR_ASSERT(psInput == NULL || psInput->uConsecutiveRegsCount == psOutput->uConsecutiveRegsCount);
	if ((psInput != nullptr && psInput->uRegArrayIdx != ZOR_UNDEF) || psOutput->uRegArrayIdx != ZOR_UNDEF) {
		return;
	}
	TrimTrailingLinkRegs(psState, psInput, psOutput);
}

// One bit per register of the link-in that code reads (every register of one in an array).
static ZEL_UINT32 MarkLinkRegsUsed(ZOR_STATE *psState, const FIXED_REG *psLink, ZEL_UINT32 *auUsed,
                                   ZEL_UINT32 uMaxBits)
{
	// The mask is cleared before the null check, so an absent link leaves an empty record rather
	// than old bits. uMaxBits must be a multiple of 32 for every word to be covered.
	for (ZEL_UINT32 uWord = 0; uWord < uMaxBits / 32U; uWord++) {
		auUsed[uWord] = 0;
	}
	if (psLink == nullptr) {
		return 0;
	}
	// The output record has a bit for each register it can describe.
	if (psLink->uConsecutiveRegsCount > uMaxBits) {
		ZOR_USER_ERROR(TV_ERR_GENERIC, "Too many pixel link registers for the output record.");
	}
	const ZEL_UINT32 uCount = psLink->uConsecutiveRegsCount;
	for (ZEL_UINT32 uReg = 0; uReg < uCount; uReg++) {
		if (psLink->uRegArrayIdx != ZOR_UNDEF ||
		    (psLink->uVRegType == ZOR_REGTYPE_TEMP && IsLinkInRegUsed(psState, psLink->auVRegNum[uReg]))) {
			SetBit(auUsed, uReg, ZEL_TRUE);
		}
	}
	// The result is the link's full length, not the number of bits set: six registers with 0 and 3
	// used give a mask of 0x9 and a count of 6.
	return uCount;
}

// Overwrites all four counts, including the pixel output count, so a shader type that needs a
// nonzero pixel output count must set it after this call.
static void SetRegCounts(ZOR_STATE *psState, ZEL_UINT32 uInputs, ZEL_UINT32 uOutputs)
{
	psState->sHWRegs.uNumCommonTemporaryRegisters = 0;
	psState->sHWRegs.uNumInputRegisters = uInputs;
	psState->sHWRegs.uNumOutputRegisters = uOutputs;
	psState->sHWRegs.uPixelOutputRegCount = 0;
}

static void PackPixelInputs(ZOR_STATE *psState)
{
	PIXELSHADER_STATE *psPS = psState->sShader.psPS;
	ZOR_ASSERT(psPS != NULL);
	const ZEL_UINT32 uMaxBits = 32U * static_cast<ZEL_UINT32>(sizeof(psPS->auLinkInRegistersUsed) / sizeof(ZEL_UINT32));
	// Masks and counts are recorded before any trimming below, so they describe the links at their
	// full length.
	psPS->uLinkInRegCount = MarkLinkRegsUsed(psState, psPS->psPixelLinkInFixedReg, psPS->auLinkInRegistersUsed, uMaxBits);
	psPS->uLinkOutRegCount =
	    MarkLinkRegsUsed(psState, psPS->psPixelLinkOutFixedReg, psPS->auLinkOutRegistersUsed, uMaxBits);
	SetRegCounts(psState, 0, 0);
	// Has to follow SetRegCounts, which zeroes this field.
	psState->sHWRegs.uPixelOutputRegCount = 4;
	// A link-in outside any array loses the trailing registers only its own definitions reference.
	if (psPS->psPixelLinkInFixedReg != nullptr && psPS->psPixelLinkInFixedReg->uRegArrayIdx == ZOR_UNDEF) {
		TrimTrailingLinkRegs(psState, psPS->psPixelLinkInFixedReg, nullptr);
	}
	if ((psState->uCompilerFlags2 & TV2_MRT) == 0 && psPS->psOutAccumBufferFixedReg != nullptr) {
		TrimLinkRegPair(psState, psPS->psInAccumBufferFixedReg, psPS->psOutAccumBufferFixedReg);
	}
}

// The caller's used-input mask, or what the program reads. A read input the
// caller left out stays: deleting its link-in would leave the read undefined.
static void GetVertexInputsUsedMask(ZOR_STATE *psState, const VERTEXSHADER_STATE *psVS, ZEL_UINT32 *auMask)
{
	const ZEL_UINT32 uWords = ZOR_MAXIMUM_VERTEX_INPUTS_IN_SCALARS / 32U;
	for (ZEL_UINT32 uWord = 0; uWord < uWords; uWord++) {
		auMask[uWord] = psVS->auVertexInputsUsed[uWord];
		// The caller's mask can only add inputs to those the scan found, never remove one. Without
		// this flag the scan result stands alone.
		if (psState->uCompilerFlags2 & TV2_PROCESS_VI_USE_AND_PACK) {
			auMask[uWord] |= psState->psSAOffsets->auInputPacking[uWord];
		}
	}
}

// Moves the used inputs down in blocks of four; the new input count.
static ZEL_UINT32 PackVertexInputBlocks(ZOR_STATE *psState, VERTEXSHADER_STATE *psVS, ZEL_UINT32 uNumLinkIns)
{
	// Each block keeps its inputs up to the last used one, holes included, and lands directly
	// after the previous block's kept inputs. With eight inputs of which 1 and 6 are used, block 0
	// keeps two at register 0, and block 1 keeps three, moving inputs 4, 5 and 6 to 2, 3 and 4.
	// The new count is 5.
	ZOR_ASSERT(psState->psSAOffsets->eShaderType == ZOR_SHADERTYPE_VERTEX);
	ZEL_UINT32 auMask[ZOR_MAXIMUM_VERTEX_INPUTS_IN_SCALARS / 32U];
	GetVertexInputsUsedMask(psState, psVS, auMask);
	// Blocks with no used input keep this entry, so ZOR_UNDEF marks them as unmapped.
	for (TALVERN_VERTEX_INPUT_MAP_ENTRY &sEntry : psVS->asVertexInputMap) {
		sEntry = TALVERN_VERTEX_INPUT_MAP_ENTRY{ZOR_UNDEF, 0, {}};
	}
	FIXED_REG **apsLinkOut = (psState->uCompilerFlags & TV_NOENDFLAG) != 0 ? psVS->apsInputTwinFixedReg : nullptr;
	ZEL_UINT32 uCount = 0;
	for (ZEL_UINT32 uOff = 0; uOff < uNumLinkIns; uOff += VERTEX_INPUT_BLOCK_SIZE) {
		// The last block is shorter when the input count is not a multiple of four.
		const ZEL_UINT32 uBlock = uNumLinkIns - uOff < VERTEX_INPUT_BLOCK_SIZE ? uNumLinkIns - uOff : VERTEX_INPUT_BLOCK_SIZE;
		ZEL_UINT32 uKept = 0;
		for (ZEL_UINT32 i = 0; i < uBlock; i++) {
			if (GetBit(auMask, uOff + i)) {
				uKept = i + 1U;
			}
		}
		if (uKept > 0) {
			TALVERN_VERTEX_INPUT_MAP_ENTRY *psEntry = &psVS->asVertexInputMap[uOff / VERTEX_INPUT_BLOCK_SIZE];
			psEntry->uMappedRegister = uCount;
			psEntry->byFlags = static_cast<ZEL_UINT8>(uKept);
			// Nothing moves while the blocks so far are full, since source and target are then the
			// same slot. Otherwise targets lie below their sources, and ascending order is
			// required: in a move from 4, 5, 6 to 2, 3, 4, slot 4 must be vacated before input 6
			// arrives.
			for (ZEL_UINT32 i = 0; uCount != uOff && i < uKept; i++) {
				if (psVS->apsInputFixedReg[uOff + i] == nullptr) {
					ZOR_ASSERT(apsLinkOut == NULL || apsLinkOut[uOff + i] == NULL);
					continue;
				}
				MoveLinkInOut(psState, psVS->apsInputFixedReg, uOff + i, uCount + i);
				if (apsLinkOut != nullptr && apsLinkOut[uOff + i] != nullptr) {
					MoveLinkInOut(psState, apsLinkOut, uOff + i, uCount + i);
				}
			}
			uCount += uKept;
		}
		// The unused tail is deleted before the next block is handled, because that block may move
		// its inputs into these slots and MoveLinkInOut requires them to be empty.
		for (ZEL_UINT32 i = uKept; i < uBlock; i++) {
			if (psVS->apsInputFixedReg[uOff + i] != nullptr) {
				DeleteLinkIn(psState, psVS->apsInputFixedReg, apsLinkOut, uOff + i);
			}
		}
	}
	// Records the inputs the caller added as well. The bits keep the original input numbers, not
	// the packed ones; asVertexInputMap gives the translation.
	if (psState->uCompilerFlags2 & TV2_PROCESS_VI_USE_AND_PACK) {
		for (ZEL_UINT32 uWord = 0; uWord < ZOR_MAXIMUM_VERTEX_INPUTS_IN_SCALARS / 32U; uWord++) {
			psVS->auVertexInputsUsed[uWord] = auMask[uWord];
		}
	}
	return uCount;
}

static void PackVertexInputs(ZOR_STATE *psState)
{
	VERTEXSHADER_STATE *psVS = psState->sShader.psVS;
	ZOR_ASSERT(psVS != NULL);
	const ZEL_UINT32 uNumLinkIns = psVS->uInputScalarCount;
	FIXED_REG **apsLinkOut = (psState->uCompilerFlags & TV_NOENDFLAG) != 0 ? psVS->apsInputTwinFixedReg : nullptr;
	// ScanLinkIns only sets bits, so old ones must be cleared first.
	for (ZEL_UINT32 &uWord : psVS->auVertexInputsUsed) {
		uWord = 0;
	}
	ZEL_UINT32 uInputRegistersUsed;
	ScanLinkIns(psState, psVS->auVertexInputsUsed, &uInputRegistersUsed, uNumLinkIns, psVS->apsInputFixedReg,
	            apsLinkOut);
	if (psState->uCompilerFlags2 & (TV2_PACK_VERTEX_INPUTS | TV2_PROCESS_VI_USE_AND_PACK)) {
		// The packed count replaces the scanned extent, which no longer matches the slots once the
		// inputs have moved.
		uInputRegistersUsed = PackVertexInputBlocks(psState, psVS, uNumLinkIns);
	}
	if ((psState->uCompilerFlags & TV_NOENDFLAG) == 0) {
		// Rounds up to an even count, so 5 becomes 6. The count before rounding cannot exceed
		// uNumLinkIns, so the loop creates at most one link-in, and only when rounding goes past
		// the existing inputs.
		uInputRegistersUsed += uInputRegistersUsed % 2U;
		for (ZEL_UINT32 uInput = uNumLinkIns; uInput < uInputRegistersUsed; uInput++) {
			ZOR_ASSERT(uInput < ZOR_MAXIMUM_VERTEX_INPUTS_IN_SCALARS);
			FIXED_REG *psLinkIn =
			    CreateFixedReg(psState, PROGRAM_MAIN, FIXED_REG_LOCATION_INPUT, ZOR_REGTYPE_VERTEX_INPUT, uInput, 1);
			psLinkIn->uVRegType = ZOR_REGTYPE_TEMP;
			// The padding input gets a fresh temporary and a recorded definition, giving it the
			// same form as the other link-ins.
			psLinkIn->auVRegNum[0] = GetNextTempRegister(psState);
			UseDefSetFixedRegDef(psState, psLinkIn, 0);
			psVS->apsInputFixedReg[uInput] = psLinkIn;
		}
		ZOR_ASSERT(uInputRegistersUsed <= ZOR_MAXIMUM_VERTEX_INPUTS_IN_SCALARS);
	}
	psVS->uNumInputsUsed = uInputRegistersUsed;
	// Runs after the rounding so that the padding slot lies below the first dropped input and
	// survives.
	DropUnusedLinkIns(psState, uInputRegistersUsed, psVS->apsInputFixedReg, apsLinkOut);
	SetRegCounts(psState, uInputRegistersUsed, psVS->uVertexShaderOutputRegCount);
}

// The input count depends only on whether the instance flag is set; no link-ins are scanned or
// removed.
static void PackGeometryInputs(ZOR_STATE *psState)
{
	SetRegCounts(psState, (psState->uFlags2 & ZOR_FLAGS2_GS_INSTANCE_READ) != 0 ? 2U : 1U,
	             psState->sShader.psVS->uVertexShaderOutputRegCount);
}

static void PackComputeInputs(ZOR_STATE *psState)
{
	COMPUTESHADER_STATE *psCS = psState->sShader.psCS;
	ZOR_ASSERT(psCS != NULL);
	for (ZEL_UINT32 &uWord : psCS->auInputRegistersUsed) {
		uWord = 0;
	}
	ZEL_UINT32 uMainInputRegistersUsed;
	ScanLinkIns(psState, psCS->auInputRegistersUsed, &uMainInputRegistersUsed, ZOR_MAXIMUM_VERTEX_INPUTS_IN_SCALARS,
	            psCS->apsInputFixedReg, nullptr);
	// Rounding comes before the drop, so a link-in in the padding slot is kept: with inputs 0 to 2
	// used, slot 3 stays too.
	uMainInputRegistersUsed += uMainInputRegistersUsed % 2U;
	ZOR_ASSERT(uMainInputRegistersUsed <= ZOR_MAXIMUM_VERTEX_INPUTS_IN_SCALARS);
	DropUnusedLinkIns(psState, uMainInputRegistersUsed, psCS->apsInputFixedReg, nullptr);
	ZEL_UINT32 uCount = uMainInputRegistersUsed;
	// The local memory update program has its own link-ins but shares the mask, which now collects
	// the inputs of both programs. The final count is the larger of the two: 4 for the main
	// program and 3 for the update give 4. The update's link-ins are only scanned, never dropped.
	if (psState->apsProgram[PROGRAM_LOCAL_MEMORY_UPDATE] != nullptr) {
		ZEL_UINT32 uUpdateInputsUsed;
		ScanLinkIns(psState, psCS->auInputRegistersUsed, &uUpdateInputsUsed, ZOR_MAXIMUM_VERTEX_INPUTS_IN_SCALARS,
		            psCS->apsUpdateInputFixedReg, nullptr);
		uCount = uUpdateInputsUsed > uCount ? uUpdateInputsUsed : uCount;
	}
	psCS->uCount = uCount;
	SetRegCounts(psState, uCount, 0);
}

static void PackHullInputs(ZOR_STATE *psState) { SetRegCounts(psState, 1, 0); }

static void PackDomainInputs(ZOR_STATE *psState)
{
	SetRegCounts(psState, 4, psState->sShader.psVS->uVertexShaderOutputRegCount);
}

static void PackNoInputs(ZOR_STATE *psState) { SetRegCounts(psState, 0, 0); }

// Only the extent of the used inputs is needed, so no mask is passed, and unused link-ins stay in
// place.
static void PackContextSwitchInputs(ZOR_STATE *psState)
{
	FIXED_ARRAY_SHADER_STATE *psFixed = psState->sShader.psFixedArray;
	ZOR_ASSERT(psFixed != NULL);
	ZEL_UINT32 uUsed;
	ScanLinkIns(psState, nullptr, &uUsed, ZOR_MAXIMUM_VERTEX_INPUTS_IN_SCALARS, psFixed->apsInputFixedReg, nullptr);
	SetRegCounts(psState, uUsed, 0);
}

// Each handler must end up calling SetRegCounts, because PackInputRegisters reads the input count
// from sHWRegs once the handler returns.
typedef void (*PFN_PACK_INPUTS)(ZOR_STATE *psState);

// Indexed by shader type.
static const PFN_PACK_INPUTS g_apfnPackInputs[] = {
    PackPixelInputs,   PackVertexInputs, PackGeometryInputs, PackComputeInputs,
    PackHullInputs,    PackDomainInputs, PackNoInputs,       PackContextSwitchInputs,
};

void PackInputRegisters(ZOR_STATE *psState)
{
	for (ZEL_UINT32 &uCount : psState->sHWRegs.auHwTempCount) {
		uCount = 0;
	}
	const ZEL_UINT32 eShaderType = psState->psSAOffsets->eShaderType;
	// The shader type indexes the handler table directly, so a new type needs an entry at its own
	// position.
	ZOR_ASSERT(eShaderType < sizeof(g_apfnPackInputs) / sizeof(g_apfnPackInputs[0]));
	g_apfnPackInputs[eShaderType](psState);
	// Register allocation reserves the vertex-input registers the program uses.
	psState->uNumVertexInputRegisters = psState->sHWRegs.uNumInputRegisters;
}
