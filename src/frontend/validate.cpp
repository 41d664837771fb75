/*
 * Walks an input program's instruction list and raises a user error at the first thing that is out
 * of range or of a form the converters do not take. ValidateInputProgram checks the output ranges
 * first, then for each instruction its opcode, destinations, sources, predicate and
 * opcode-specific forms. The opcode has to be checked first, because it indexes the descriptor
 * table that says how many operands to look at. The width functions work out how many consecutive
 * registers an operand covers, so that range checks reach the last register and not just the
 * first. The program itself is only read.
 */
#include "frontend/validate.h"

#include "ir/shader_state.h"

// An empty mask gives 0, so a TVOP_MEMLD with no mask bits is measured from channel x, in line
// with GetInputDestWriteMask.
static ZEL_UINT32 LowestMaskChannel(ZEL_UINT32 uMask)
{
	for (ZEL_UINT32 uChan = 0; uChan < 4; uChan++) {
		if (uMask & (1U << uChan)) {
			return uChan;
		}
	}
	return 0;
}

// The default stands in for a value known only at run time. The 64-bit result lets callers
// multiply two counts without overflow.
static ZEL_UINT64 ImmediateOr(const INPUT_REGISTER *psReg, ZEL_UINT64 uDefault)
{
	return psReg->eType == TVREG_TYPE_IMMEDIATE ? psReg->uNum : uDefault;
}

// Bytes of an element of a local-memory copy, from the register operand's format.
static ZEL_UINT64 LocalCopyElementBytes(const INPUT_REGISTER *psRegOperand)
{
	switch (psRegOperand->eFormat) {
	case TV_REGFORMAT_F16:
	case TV_REGFORMAT_I16:
	case TV_REGFORMAT_U16:
		return 2;
	case TV_REGFORMAT_U8:
	case TV_REGFORMAT_I8_UN:
	case TV_REGFORMAT_U8_UN:
		return 1;
	default:
		return 4;
	}
}

// Registers covered by uDwords consecutive channels from channel uStart.
static ZEL_UINT64 ChannelRunWidth(ZEL_UINT64 uStart, ZEL_UINT64 uDwords)
{
	// A zero-length run still counts as one register, so an operand's first register is checked in
	// any case.
	if (uDwords == 0) {
		uDwords = 1;
	}
	// Rounds up to whole registers: 2 dwords from channel w give (3 + 2 + 3) / 4 = 2, and 4 dwords
	// from channel x give 7 / 4 = 1.
	return (uStart + uDwords + 3) / 4;
}

// CheckDest skips a destination whose mask comes out as 0. Opcodes that write regardless of their
// mask therefore have to be corrected here, or their register would go unchecked.
ZEL_UINT32 GetInputDestWriteMask(const INPUT_INST *psInst, ZEL_UINT32 uDest)
{
	const INPUT_REGISTER *psDest = uDest == 0 ? &psInst->sDest : &psInst->sDest2;
	// The dot product's two results go to channels x and y whatever the mask says.
	if (psInst->eOpCode == TVOP_INTERLEAVED_DOT && uDest == 0) {
		return psDest->u.byMask | 3U;
	}
	// A memory load writes its whole run from channel x even when the mask is empty.
	if ((psInst->eOpCode == TVOP_MEMLD || psInst->eOpCode == TVOP_FLAT_MEMLD) && uDest == 0 &&
	    psDest->u.byMask == 0) {
		return 1U;
	}
	return psDest->u.byMask;
}

ZEL_UINT64 GetInputDestWidth(const INPUT_INST *psInst, ZEL_UINT32 uDest)
{
	const INPUT_REGISTER *psDest = uDest == 0 ? &psInst->sDest : &psInst->sDest2;
	if (uDest != 0) {
		return 1;
	}
	ZEL_UINT64 uStart = LowestMaskChannel(psDest->u.byMask);
	switch (psInst->eOpCode) {
	case TVOP_MEMLD:
		return ChannelRunWidth(uStart, ImmediateOr(&psInst->asSrc[4], 1));
	case TVOP_FLAT_MEMLD:
		// The run is measured from channel x whatever the mask says, unlike TVOP_MEMLD, which
		// starts at the mask's lowest channel.
		return ChannelRunWidth(0, ImmediateOr(&psInst->asSrc[2], 1));
	case TVOP_LOCALCOPY:
		if (psInst->asSrc[0].eType == TVREG_TYPE_LOCAL) {
			// The byte count is rounded up to dwords: 5 elements of a 16-bit format are 10 bytes,
			// so 3 dwords.
			ZEL_UINT64 uBytes = ImmediateOr(&psInst->asSrc[2], 1) * LocalCopyElementBytes(psDest);
			return ChannelRunWidth(uStart, (uBytes + 3) / 4);
		}
		return 1;
	case TVOP_2DLOAD:
		if (psDest->eType == TVREG_TYPE_TEMP) {
			// CheckDest gets here before CheckOpcodeForms has insisted on immediates, so unknown
			// lengths fall back to one dword (4 bytes, 1 row). Known ones multiply: 32 bytes by 3
			// rows is 24 dwords, or 6 registers from channel x.
			ZEL_UINT64 uBytes = ImmediateOr(&psInst->asSrc[2], 4) * ImmediateOr(&psInst->asSrc[3], 1);
			return ChannelRunWidth(uStart, uBytes / 4);
		}
		// Local and shared targets are array runs, whose length ConvertDMA2D checks.
		return 1;
	default:
		return 1;
	}
}

ZEL_UINT64 GetInputSrcWidth(const INPUT_INST *psInst, ZEL_UINT32 uSrc)
{
	const INPUT_REGISTER *psSrc = &psInst->asSrc[uSrc];
	ZEL_UINT64 uSelX = psSrc->u.uSwiz & 3U;
	switch (psInst->eOpCode) {
	// Source 1 of these opcodes spans as many registers as the opcode's second digit: 4 for M3X4,
	// 3 for M4X3.
	case TVOP_M4X4:
	case TVOP_M3X4:
		return uSrc == 1 ? 4 : 1;
	case TVOP_M4X3:
	case TVOP_M3X3:
		return uSrc == 1 ? 3 : 1;
	case TVOP_M3X2:
		return uSrc == 1 ? 2 : 1;
	case TVOP_LOCALCOPY:
		// The run is counted only when registers are copied into local memory; the opposite
		// direction is measured in GetInputDestWidth.
		if (uSrc == 0 && psInst->sDest.eType == TVREG_TYPE_LOCAL && psSrc->eType != TVREG_TYPE_LOCAL) {
			ZEL_UINT64 uBytes = ImmediateOr(&psInst->asSrc[2], 1) * LocalCopyElementBytes(psSrc);
			return ChannelRunWidth(uSelX, (uBytes + 3) / 4);
		}
		return 1;
	case TVOP_MEMST:
		if (uSrc == 4) {
			// Counts one register per element with no packing into channels: a count of 6 gives 6
			// here, while TVOP_FLAT_MEMST gives (0 + 6 + 3) / 4 = 2.
			ZEL_UINT64 uCount = ImmediateOr(&psInst->asSrc[2], 1);
			return uCount == 0 ? 1 : uCount;
		}
		return 1;
	case TVOP_FLAT_MEMST:
		return uSrc == 3 ? ChannelRunWidth(0, ImmediateOr(&psInst->asSrc[2], 1)) : 1;
	case TVOP_INTERLEAVED_DOT: {
		ZEL_UINT64 uCount = ImmediateOr(&psInst->asSrc[3], 0);
		if (uSrc == 0) {
			return ChannelRunWidth(uSelX, uCount);
		}
		if (uSrc == 1) {
			// Source 1 supplies two channels for each one of source 0. With a count of 3 from
			// channel x, source 0 covers 1 register and source 1 covers 2.
			return ChannelRunWidth(uSelX, 2 * uCount);
		}
		return 1;
	}
	default:
		return 1;
	}
}

ZEL_BOOL IsValidInputSrcType(ZEL_UINT32 eType)
{
	// Relies on the numeric order of the type values: a type added above TVREG_TYPE_SHARED is
	// refused until this bound moves.
	return (eType <= TVREG_TYPE_SHARED && eType != 16U && eType != 20U) ? ZEL_TRUE : ZEL_FALSE;
}

ZEL_BOOL IsValidInputDestType(ZEL_UINT32 eType)
{
	switch (eType) {
	case TVREG_TYPE_TEMP:
	case TVREG_TYPE_PIXELOUTPUT:
	case TVREG_TYPE_LINK_IN:
	case TVREG_TYPE_LINK_OUT:
	case TVREG_TYPE_PREDICATE:
	case TVREG_TYPE_VERTEXINPUT:
	case TVREG_TYPE_OUTPUT:
	case TVREG_TYPE_ADDRESS:
	case TVREG_TYPE_INDEXABLETEMP:
	case TVREG_TYPE_COEFFICIENT:
	case TVREG_TYPE_GLOBAL:
	case TVREG_TYPE_LOCAL:
	case TVREG_TYPE_PATCHCONSTANT:
	case TVREG_TYPE_CONTROLPOINT:
	case TVREG_TYPE_CONTROLPOINTDATA:
	case TVREG_TYPE_MEMORY_BUFFER:
	case TVREG_TYPE_MEMORY_BUFFER_COHERENT:
	case TVREG_TYPE_SHARED:
		return ZEL_TRUE;
	default:
		return ZEL_FALSE;
	}
}

// Types whose registers the register scan counts.
static ZEL_BOOL IsCountedRegType(ZEL_UINT32 eType)
{
	// CheckSrc lists the same five types in its switch, so a change here has to be made there too.
	return (eType == TVREG_TYPE_TEMP || eType == TVREG_TYPE_PREDICATE || eType == TVREG_TYPE_VERTEXINPUT ||
	        eType == TVREG_TYPE_LINK_IN || eType == TVREG_TYPE_LINK_OUT)
	           ? ZEL_TRUE
	           : ZEL_FALSE;
}

static ZEL_BOOL IsValidMiscValue(ZEL_UINT32 uNum)
{
	return (uNum <= 19U || uNum == 255U) ? ZEL_TRUE : ZEL_FALSE;
}

// The relative-index fields of an operand; false when they are not a form conversion handles.
static ZEL_BOOL IsValidRelativeIndex(const INPUT_REGISTER *psReg)
{
	ZEL_UINT32 eIndex = psReg->eRelativeIndex;
	if (eIndex <= TVREG_RELATIVEINDEX_A0W) {
		return ZEL_TRUE;
	}
	if (eIndex != TVREG_RELATIVEINDEX_REGISTER) {
		return ZEL_FALSE;
	}
	// The index register is read like a source, so its type must pass the source test, and its
	// number has the same limit if it is of a counted type.
	if (psReg->byIndexRegChan >= 4 || !IsValidInputSrcType(psReg->eIndexRegType)) {
		return ZEL_FALSE;
	}
	if (IsCountedRegType(psReg->eIndexRegType) && psReg->uIndexRegNum >= ZOR_MAX_INPUT_REGISTERS) {
		return ZEL_FALSE;
	}
	return ZEL_TRUE;
}

static void CheckDest(ZOR_STATE *psState, const INPUT_INST *psInst, ZEL_UINT32 uDest)
{
	const INPUT_REGISTER *psDest = uDest == 0 ? &psInst->sDest : &psInst->sDest2;
	ZEL_UINT32 uMask = GetInputDestWriteMask(psInst, uDest);
	// A destination that is not written may hold anything in its other fields.
	if (uMask == 0) {
		return;
	}
	if (uMask > 0xFU || !IsValidInputDestType(psDest->eType) || psDest->eFormat >= TV_REGFORMAT_COUNT ||
	    !IsValidRelativeIndex(psDest)) {
		ZOR_USER_ERROR(TV_ERR_INVALID_DST_REG, "Invalid destination register.");
	}
	// The modifier byte holds two fields, checked apart: the low four bits go up to 3 and the high
	// four up to 7.
	if ((psDest->byMod & 0xFU) > 3U || (psDest->byMod >> 4) > 7U) {
		ZOR_USER_ERROR(TV_ERR_INVALID_DST_MOD, "Invalid destination modifier.");
	}
	// One past the last register written, so a run that ends exactly at the limit passes. 64 bits
	// keep a large register number from wrapping below it.
	ZEL_UINT64 uEnd = static_cast<ZEL_UINT64>(psDest->uNum) + GetInputDestWidth(psInst, uDest);
	if (IsCountedRegType(psDest->eType) && uEnd > ZOR_MAX_INPUT_REGISTERS) {
		ZOR_USER_ERROR(TV_ERR_INVALID_DST_REG, "Destination register number out of range.");
	}
	if (psDest->eType == TVREG_TYPE_PIXELOUTPUT &&
	    (psState->psSAOffsets->eShaderType != ZOR_SHADERTYPE_PIXEL || psDest->uNum > 18U)) {
		ZOR_USER_ERROR(TV_ERR_INVALID_DST_REG, "Invalid pixel output register.");
	}
	// Output numbers count single channels, not registers of four, so the highest written channel
	// is added to the number. Mask 0x5 gives 2, which makes uNum + 2 the last output touched.
	ZEL_UINT32 uTopChan = (uMask & 8U) ? 3U : (uMask & 4U) ? 2U : (uMask & 2U) ? 1U : 0U;
	if (psDest->eType == TVREG_TYPE_OUTPUT &&
	    static_cast<ZEL_UINT64>(psDest->uNum) + uTopChan >= ZOR_MAX_SHADER_OUTPUTS) {
		ZOR_USER_ERROR(TV_ERR_INVALID_DST_REG, "Output register number out of range.");
	}
}

static void CheckSrc(ZOR_STATE *psState, const INPUT_INST *psInst, ZEL_UINT32 uSrc)
{
	const INPUT_REGISTER *psSrc = &psInst->asSrc[uSrc];
	if (!IsValidInputSrcType(psSrc->eType) || psSrc->eFormat >= TV_REGFORMAT_COUNT || !IsValidRelativeIndex(psSrc)) {
		ZOR_USER_ERROR(TV_ERR_INVALID_SRC_REG, "Invalid source register.");
	}
	// Transforms 5 to 7 have no meaning.
	if ((psSrc->byMod & 0x7U) > TVREG_SOURCE_X2) {
		ZOR_USER_ERROR(TV_ERR_INVALID_SRC_MOD, "Invalid source modifier.");
	}
	ZEL_UINT64 uEnd = static_cast<ZEL_UINT64>(psSrc->uNum) + GetInputSrcWidth(psInst, uSrc);
	ZEL_BOOL bBad = ZEL_FALSE;
	switch (psSrc->eType) {
	case TVREG_TYPE_TEMP:
	case TVREG_TYPE_PREDICATE:
	case TVREG_TYPE_VERTEXINPUT:
	case TVREG_TYPE_LINK_IN:
	case TVREG_TYPE_LINK_OUT:
		bBad = uEnd > ZOR_MAX_INPUT_REGISTERS;
		break;
	case TVREG_TYPE_FIXEDCONST:
		bBad = psSrc->uNum > 3U;
		break;
	case TVREG_TYPE_CONST:
		// For constants the buffer identifier is checked here, not the register number.
		bBad = psSrc->uArrayTag >= TV_CONSTBUFFERID_COUNT;
		break;
	case TVREG_TYPE_GLOBAL:
		bBad = psSrc->uNum >= 4U || psSrc->eRelativeIndex != TVREG_RELATIVEINDEX_NONE;
		break;
	case TVREG_TYPE_MISC:
		bBad = !IsValidMiscValue(psSrc->uNum);
		break;
	case TVREG_TYPE_PIXELOUTPUT:
		bBad = psState->psSAOffsets->eShaderType != ZOR_SHADERTYPE_PIXEL || psSrc->uNum > 18U;
		break;
	case TVREG_TYPE_OUTPUT:
		// The swizzle is not consulted, so all four channels from uNum on must lie inside the
		// outputs.
		bBad = static_cast<ZEL_UINT64>(psSrc->uNum) + 3U >= ZOR_MAX_SHADER_OUTPUTS;
		break;
	default:
		break;
	}
	if (bBad) {
		ZOR_USER_ERROR(TV_ERR_INVALID_SRC_REG, "Source register out of range.");
	}
}

static void RequireImmediate(ZOR_STATE *psState, const INPUT_REGISTER *psSrc, ZEL_UINT32 uMax)
{
	// The maximum itself is allowed, and so is 0. Passing 0xFFFFFFFF asks for an immediate of any
	// value.
	if (psSrc->eType != TVREG_TYPE_IMMEDIATE || psSrc->uNum > uMax) {
		ZOR_USER_ERROR(TV_ERR_INVALID_SRC_REG, "Count source must be a small immediate.");
	}
}

static void RequireLabel(ZOR_STATE *psState, const INPUT_REGISTER *psSrc, ZEL_BOOL bAllowAll)
{
	// Label number 0xFFFFFFFF is accepted for TVOP_LABEL alone; calls, jumps, blocks and branches
	// cannot name it.
	if (psSrc->eType != TVREG_TYPE_LABEL || (!bAllowAll && psSrc->uNum == 0xFFFFFFFFU)) {
		ZOR_USER_ERROR(TV_ERR_INVALID_PROG_STRUCT, "Invalid label operand.");
	}
}

// Operand forms the converters assume of particular opcodes.
static void CheckOpcodeForms(ZOR_STATE *psState, const INPUT_INST *psInst)
{
	switch (psInst->eOpCode) {
	case TVOP_LABEL:
		RequireLabel(psState, &psInst->asSrc[0], ZEL_TRUE);
		break;
	case TVOP_CALL:
		RequireLabel(psState, &psInst->asSrc[0], ZEL_FALSE);
		if (psInst->uPredicate != TV_PRED_NONE) {
			ZOR_USER_ERROR(TV_ERR_INVALID_PROG_STRUCT, "CALL can't be predicated.");
		}
		break;
	case TVOP_CALLNZBIT:
		RequireLabel(psState, &psInst->asSrc[0], ZEL_FALSE);
		if (psInst->uPredicate != TV_PRED_NONE) {
			ZOR_USER_ERROR(TV_ERR_INVALID_PROG_STRUCT, "CALL can't be predicated.");
		}
		break;
	case TVOP_JUMP:
	case TVOP_BLOCK:
		RequireLabel(psState, &psInst->asSrc[0], ZEL_FALSE);
		break;
	case TVOP_BRANCH:
		RequireLabel(psState, &psInst->asSrc[1], ZEL_FALSE);
		RequireLabel(psState, &psInst->asSrc[2], ZEL_FALSE);
		break;
	case TVOP_IFP:
	case TVOP_BREAKP:
		if (psInst->asSrc[0].eType != TVREG_TYPE_PREDICATE) {
			ZOR_USER_ERROR(TV_ERR_INVALID_SRC_REG, "IFP and BREAKP test a predicate register.");
		}
		break;
	case TVOP_MEMLD:
		// The count source differs by opcode and must match the one GetInputDestWidth and
		// GetInputSrcWidth read.
		RequireImmediate(psState, &psInst->asSrc[4], ZOR_MAX_INPUT_ELEMENTS);
		break;
	case TVOP_MEMST:
	case TVOP_LOCALCOPY:
	case TVOP_FLAT_MEMLD:
	case TVOP_FLAT_MEMST:
		RequireImmediate(psState, &psInst->asSrc[2], ZOR_MAX_INPUT_ELEMENTS);
		break;
	case TVOP_INTERLEAVED_DOT:
		RequireImmediate(psState, &psInst->asSrc[3], ZOR_MAX_INPUT_ELEMENTS);
		// GetInputSrcWidth keeps two selector bits, so a selector beyond w would look like a real
		// channel there and has to be refused here.
		if ((psInst->asSrc[0].u.uSwiz & 7U) > TVREG_SWIZ_W || (psInst->asSrc[1].u.uSwiz & 7U) > TVREG_SWIZ_W) {
			ZOR_USER_ERROR(TV_ERR_INVALID_SRC_REG, "INTERLEAVED_DOT needs register channels.");
		}
		break;
	case TVOP_2DLOAD:
		// Only temporaries need known lengths; array targets can take run-time ones, and an empty
		// mask loads nothing.
		if (psInst->sDest.u.byMask != 0 && psInst->sDest.eType == TVREG_TYPE_TEMP) {
			RequireImmediate(psState, &psInst->asSrc[2], ZOR_MAX_INPUT_ELEMENTS);
			RequireImmediate(psState, &psInst->asSrc[3], ZOR_MAX_INPUT_ELEMENTS);
		}
		break;
	case TVOP_MKFLAT_ADRS:
		RequireImmediate(psState, &psInst->asSrc[0], 0xFFFFFFFFU);
		// The second source must be an immediate only when the first is 2.
		if (psInst->asSrc[0].uNum == 2) {
			RequireImmediate(psState, &psInst->asSrc[1], 0xFFFFFFFFU);
		}
		break;
	default:
		break;
	}
}

static void CheckOutputRanges(ZOR_STATE *psState)
{
	const TALVERN_COMPILE_PARAMS *psParams = psState->psSAOffsets;
	// With no ranges the pointer is not looked at, so it may be null.
	if (psParams->uNumShaderOutputRanges == 0) {
		return;
	}
	if (psParams->psShaderOutputRanges == nullptr || psParams->uNumShaderOutputRanges > ZOR_MAX_INPUT_REGISTERS) {
		ZOR_USER_ERROR(TV_ERR_GENERIC, "Invalid shader output ranges.");
	}
	for (ZEL_UINT32 uRange = 0; uRange < psParams->uNumShaderOutputRanges; uRange++) {
		const TALVERN_SHADER_OUTPUT_RANGE *psRange = GetShaderOutputRange(psParams, uRange);
		// In pixel shaders the ranges size the link registers.
		if (psRange->uStart > psRange->uEnd ||
		    (static_cast<ZEL_UINT64>(psRange->uEnd) + 3U) / 4U > ZOR_MAX_INPUT_REGISTERS) {
			ZOR_USER_ERROR(TV_ERR_GENERIC, "Invalid shader output ranges.");
		}
	}
}

void ValidateInputProgram(ZOR_STATE *psState, const INPUT_INST *psFirstInputInst)
{
	CheckOutputRanges(psState);
	ZEL_UINT32 uCount = 0;
	for (const INPUT_INST *psInst = psFirstInputInst; psInst != nullptr; psInst = psInst->psNext) {
		// A cycle through psNext also ends here.
		if (++uCount > ZOR_MAX_INPUT_INSTS) {
			ZOR_USER_ERROR(TV_ERR_TOO_MANY_INSTS, "Too many input instructions.");
		}
		// The opcode is signed, so a negative value needs its own test before it is used as a
		// table index.
		if (psInst->eOpCode < 0 || psInst->eOpCode >= static_cast<ZEL_INT32>(TVOP_MAXIMUM)) {
			ZOR_USER_ERROR(TV_ERR_INVALID_OPCODE, "Invalid opcode.");
		}
		const INPUT_INST_DESC *psDesc = &g_asInputInstDesc[psInst->eOpCode];
		for (ZEL_UINT32 uDest = 0; uDest < psDesc->uNumDests; uDest++) {
			CheckDest(psState, psInst, uDest);
		}
		for (ZEL_UINT32 uSrc = 0; uSrc < psDesc->uNumSrcArgs; uSrc++) {
			CheckSrc(psState, psInst, uSrc);
		}
		// The register number is in the low 28 bits; the top four are masked off before the
		// comparison.
		if (psInst->uPredicate != TV_PRED_NONE && (psInst->uPredicate & 0x0FFFFFFFU) >= ZOR_MAX_INPUT_REGISTERS) {
			ZOR_USER_ERROR(TV_ERR_INVALID_SRC_REG, "Predicate register out of range.");
		}
		CheckOpcodeForms(psState, psInst);
	}
}
