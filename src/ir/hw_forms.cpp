/*
 * Holds the format and operation tables of the integer hardware instructions and answers which
 * destinations and bytes an FOP-type instruction writes or reads. The byte queries all end in
 * GetFloatSrcChannelMask, which turns a format and component into a mask with one bit per register
 * byte. The same mapping therefore serves both sources and destinations.
 */
#include "ir/hw_forms.h"

#include "ir/inst.h"

// Rows are in format order. The last column gives the unsigned format of the same width, so I16
// leads to U16 and an unsigned format to itself.
const INTHW_FORMAT_DESC g_asFormat[INTHW_FORMAT_COUNT] = {
    /* U8 */ {8, 0, INTHW_FORMAT_U8},
    /* I8 */ {8, 1, INTHW_FORMAT_U8},
    /* U16 */ {16, 0, INTHW_FORMAT_U16},
    /* I16 */ {16, 1, INTHW_FORMAT_U16},
    /* U32 */ {32, 0, INTHW_FORMAT_U32},
    /* I32 */ {32, 1, INTHW_FORMAT_U32},
    /* U64 */ {64, 0, INTHW_FORMAT_U64},
    /* I64 */ {64, 1, INTHW_FORMAT_U64},
};

// The mask has one bit for each slot listed: MAD uses slots 0, 2 and 1, giving 0x7, and MUL uses 0
// and 2, giving 0x5. Slots past the source count are padding.
const INTHW_OP_DESC g_asIntHwOpDesc[INTHW_OPCODE_COUNT] = {
    /* INTHW_OPCODE_NONE */ {0, 0x0, {0, 0, 0}},
    /* INTHW_OPCODE_MOV */ {1, 0x1, {0, 0, 0}},
    /* INTHW_OPCODE_MUL */ {2, 0x5, {0, 2, 0}},
    /* INTHW_OPCODE_ADD */ {2, 0x3, {0, 1, 0}},
    /* INTHW_OPCODE_MAD */ {3, 0x7, {0, 2, 1}},
};

// The mapping is its own inverse: slot 0 gives 2, and slot 2 gives 0.
ZEL_UINT32 GetIntHwHighWordSlot(ZOR_STATE *psState, ZEL_UINT32 uSlot)
{
	ZOR_ASSERT(uSlot < PIP_ALU_SOURCE_COUNT);
	// Slots pair up as 0/2 and 1/3.
	return uSlot ^ 2U;
}

static void CheckFOPType(ZOR_STATE *psState, const INST *psInst)
{
	// The range check comes first because the opcode indexes g_psInstDesc.
	ZOR_ASSERT(psInst->eOpcode < IOPCODE_MAX);
	ZOR_ASSERT(g_psInstDesc[psInst->eOpcode].eType == ZOR_INST_TYPE_FOP);
}

// The count is tested before the entry is read, so a missing destination counts as not written.
static ZEL_BOOL IsDestWritten(const INST *psInst, ZEL_UINT32 uDestIdx)
{
	return (psInst->uDestCount > uDestIdx && psInst->asDest[uDestIdx].uType != ZOR_REGTYPE_UNUSEDDEST) ? ZEL_TRUE
	                                                                                                   : ZEL_FALSE;
}

ZEL_BOOL FOP_WritesPredicate(ZOR_STATE *psState, const INST *psInst)
{
	CheckFOPType(psState, psInst);
	return IsDestWritten(psInst, FOP_PREDICATE_DEST_IDX);
}

ZEL_BOOL InstClobbersHwPredicate(const INST *psInst)
{
	// A select's test drives the choice, and what the hardware then leaves
	// in predicate 0 is not defined.
	return (psInst->eOpcode == IFOP && psInst->u.psFOP != nullptr && psInst->u.psFOP->eOp == FOP_OP_FMOVC)
	           ? ZEL_TRUE
	           : ZEL_FALSE;
}

ZEL_BOOL FOP_WritesSecondDest(ZOR_STATE *psState, const INST *psInst)
{
	CheckFOPType(psState, psInst);
	return IsDestWritten(psInst, FOP_DST1_DEST_IDX);
}

ZEL_BOOL FOP_WritesMainDest(ZOR_STATE *psState, const INST *psInst)
{
	CheckFOPType(psState, psInst);
	// A pure test has no main result, whatever destination 0 holds.
	if (psInst->u.psFOP->eOp == FOP_OP_FTEST) {
		return ZEL_FALSE;
	}
	return IsDestWritten(psInst, FOP_DST0_DEST_IDX);
}

ZEL_UINT32 FOP_GetDestWriteMask(ZOR_STATE *psState, const INST *psInst)
{
	CheckFOPType(psState, psInst);
	ZOR_ASSERT(psInst->eOpcode == IFOP);
	const FOP_PARAMS *psFOP = psInst->u.psFOP;
	return GetFloatSrcChannelMask(psState, psFOP->eDestFormat, psFOP->uDestComponent);
}

ZEL_UINT32 FOP_GetSrcLiveMask(ZOR_STATE *psState, const INST *psInst, ZEL_UINT32 uArg)
{
	CheckFOPType(psState, psInst);
	ZOR_ASSERT(psInst->eOpcode == IFOP);
	ZOR_ASSERT(uArg < GetArgumentCount(psInst));
	// An unused source is dealt with first, since its format and component need not be meaningful.
	if (psInst->asArg[uArg].uType == ZOR_REGTYPE_UNUSEDSOURCE) {
		return 0;
	}
	switch (uArg) {
	case FOP_PREDICATE_SOURCE_IDX:
		return ALL_BYTES_LIVE;
	case FOP_MASKDEST_SOURCE_IDX:
		// The old destination supplies just the bytes this instruction leaves unwritten: writing
		// half 1 (mask 12) leaves bytes 0 and 1 live.
		return ~FOP_GetDestWriteMask(psState, psInst) & ALL_BYTES_LIVE;
	default: {
		ZOR_ASSERT(uArg < FOP_ALU_SOURCE_COUNT);
		const FOP_SRC *psSrc = &psInst->u.psFOP->asSrc[uArg];
		return GetFloatSrcChannelMask(psState, psSrc->eFormat, psSrc->uComponent);
	}
	}
}

ZEL_UINT32 GetFloatSrcChannelMask(ZOR_STATE *psState, ZEL_UINT32 eFormat, ZEL_UINT32 uComponent)
{
	// Components are checked so that no mask reaches past the register.
	switch (eFormat) {
	case FLOAT_FMT_F16:
		if (uComponent == FLOAT_COMPONENT_WHOLE_REG) {
			return ALL_BYTES_LIVE;
		}
		ZOR_ASSERT(uComponent <= 1);
		// Half 0 gives mask 3 and half 1 gives mask 12.
		return 3U << (2U * uComponent);
	case FLOAT_FMT_F32:
		return ALL_BYTES_LIVE;
	case FLOAT_FMT_UNORM8:
		ZOR_ASSERT(uComponent <= 3);
		return 1U << uComponent;
	case FLOAT_FMT_BYTES16: {
		// Each component is a pair of neighbouring bytes starting at byte 0, 1 or 2, so the pairs
		// overlap.
		static const ZEL_UINT32 s_auMask[] = {3, 6, 12};
		ZOR_ASSERT(uComponent <= 2);
		return s_auMask[uComponent];
	}
	default:
		ZOR_UNREACHABLE();
	}
}
