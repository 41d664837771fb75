// Translations into the memory unit (ISA_DMA) and the local-memory atomics
// (ISA_LMATOM).
#include "backend/asm.h"

#include "ir/inst_copy.h"
#include "ir/inst_query.h"
#include "ir/inst_types.h"
#include "ir/memdeps.h"

// CTL0 of ISA_DMA.
#define ISA_DMA_OP_LOAD 5U
#define ISA_DMA_OP_ATOMIC 6U
#define ISA_DMA_OP_DATA_FENCE 8U

// A shared-register base address is a register pair starting at an even number.
#define DVQ_DMA_ADDR_BASE_SH_ALIGN 2U
// Largest persistence priority of the cache details.
#define DMA_MAX_PERSISTENCE 4U

// Load and store operands.
#define LD_BASE_ARGINDEX 0U
// The index skips one argument because the base address is a pair, of which only the first
// argument is encoded.
#define LD_OFFSET_ARGINDEX 2U
#define LD_XBURST_ARGINDEX 3U
#define LD_YBURST_ARGINDEX 4U
// The LDST_ positions hold for loads and stores alike, while the LD_ and ST_ positions differ
// between the two.
#define LDST_INDEX_ARGINDEX 5U
#define LDST_YSTRIDE_ARGINDEX 7U
#define LDST_SLOT_ARGINDEX 8U
#define ST_XBURST_ARGINDEX 0U
#define ST_YBURST_ARGINDEX 1U
#define ST_BASE_ARGINDEX 2U
#define ST_OFFSET_ARGINDEX 4U
#define ST_DATA_START_ARGINDEX 12U
#define MEMATOM_BASE_ARGINDEX 0U
#define MEMATOM_OFFSET_ARGINDEX 2U
#define MEMATOM_DATA_ARGINDEX 3U
#define MEMATOM_SLOT_ARGINDEX 5U
// Must agree with the last entry of the operation table in EncodeMemAtomic.
#define MEMATOM_OP_CMPXCHG 11U
// Memory dependencies on this buffer type alone allow the load's fast path.
#define LD_SINGLE_BUFFER_TYPE 1U

// Encodes the base address from its first register alone. For shared registers that number must be
// even, so 6 is accepted and 7 fails the assertion; other register types are not checked.
void EncodeDMABaseAddress(ZOR_STATE *psState, const INST *psIn, ZEL_UINT32 uArg, ISA_DMA_INST *psDMA)
{
	const ARG *psArg = EncodeSrcArg(psState, psIn, uArg);
	if (psArg->uType == ZOR_REGTYPE_SHARED) {
		ZOR_ASSERT_TEXT((psArg->uNumber % DVQ_DMA_ADDR_BASE_SH_ALIGN) == 0U,
		                "(psIn->uNumber % DVQ_DMA_ADDR_BASE_SH_ALIGN) == 0");
	}
	EncodeRegisterOperand(psState, psArg->uType, psArg->uNumber, &psDMA->SRC2_REG);
}

void EncodeDMAOffset(ZOR_STATE *psState, const INST *psIn, ZEL_UINT32 uArg, ISA_DMA_INST *psDMA)
{
	const ARG *psArg = EncodeSrcArg(psState, psIn, uArg);
	if (psArg->uType == ZOR_REGTYPE_IMMEDIATE) {
		// The slot has no immediate: only a zero offset can be left out.
		ZOR_ASSERT(psArg->uNumber == 0U);
		// Leaving the operand out stands for an offset of zero. Any other immediate must have been
		// moved to a register before this point.
		SetNoOperand(&psDMA->OPND0_REG);
	} else {
		EncodeRegisterOperand(psState, psArg->uType, psArg->uNumber, &psDMA->OPND0_REG);
	}
}

// Turns the persistence level into two flags that switch on in turn: level 0 gives 0 and 0, level
// 1 gives 1 and 0, and levels 2 and 3 both give 1 and 1.
void EncodeCacheMode(ZOR_STATE *psState, const INST *psIn, ZEL_UINT32 *puCTL3, ZEL_UINT32 *puCTL4)
{
	ZEL_UINT32 uLevel = GetMemCachePersistence(psState, psIn);
	ZOR_ASSERT(uLevel <= LDST_CACHE_PERSIST_PRIORITY_3);
	*puCTL3 = uLevel >= 1U ? 1U : 0U;
	*puCTL4 = uLevel >= 2U ? 1U : 0U;
}

ZEL_UINT32 EncodeCachePersistence(ZOR_STATE *psState, const INST *psIn)
{
	const MEM_CACHE_DETAILS *psDetails = GetLdStCacheDetailsChecked(psState, psIn->eOpcode, &psIn->u);
	ZEL_UINT32 uPriority = psDetails->eCacheMode;
	ZOR_ASSERT(uPriority <= DMA_MAX_PERSISTENCE);
	// Priorities 1 to 4 are written as 0 to 3. Priority 0 also becomes 0, which keeps the unsigned
	// subtraction from wrapping.
	return uPriority != 0U ? uPriority - 1U : 0U;
}

// Does the common start of the memory instructions. It doesn't reset the record, so a field that
// no later step writes keeps what it held on entry.
static ISA_DMA_INST *StartDMAInst(ZOR_STATE *psState, const INST *psIn, ISA_INST_RECORD *psRecord)
{
	EncodeConditionAndSync(psState, psIn, &psRecord->sInst, EncodeExecutionCondition(psState, psIn));
	ISA_DMA_INST *psDMA = &psRecord->sInst.u.sDMAInst;
	// The index and slot operands are optional. Marking both absent here means that an encoder
	// only has to write them when the argument exists.
	SetNoOperand(&psDMA->SRC5_REG);
	SetNoOperand(&psDMA->SRC1_REG);
	psDMA->VAL0 = 0;
	return psDMA;
}

// A burst length of 2048 dwords is written as 0.
static void EncodeXBurst(ZOR_STATE *psState, const INST *psIn, ZEL_UINT32 uArg, ISA_OPERAND *psOperand)
{
	const ARG *psArg = EncodeSrcArg(psState, psIn, uArg);
	// Only an immediate length can be recognised as the maximum; a length held in a register is
	// passed on unchanged.
	if (psArg->uType == ZOR_REGTYPE_IMMEDIATE && psArg->uNumber == DVQ_DMA_MAXIMUM_IMMEDIATE_X_BURST_SIZE) {
		SetImmediateOperand(psOperand, 0);
	} else {
		EncodeRegisterOperand(psState, psArg->uType, psArg->uNumber, psOperand);
	}
}

// The Y stride: none for a single row, else its argument or the X burst.
static void EncodeYStride(ZOR_STATE *psState, const INST *psIn, ISA_DMA_INST *psDMA)
{
	// Reads back the operands already encoded, so BL_Y and SRC3_REG must be filled in before this
	// is called. A row count held in a register can't be known to be 1 and takes one of the other
	// branches.
	if (psDMA->BL_Y.eBank == ISA_REGISTER_BANK_IMM && psDMA->BL_Y.uOffset == 1U) {
		SetImmediateOperand(&psDMA->SRC4_REG, 1);
	} else if (IsSrcPresent(psIn, LDST_YSTRIDE_ARGINDEX)) {
		EncodeSrcOperand(psState, psIn, LDST_YSTRIDE_ARGINDEX, &psDMA->SRC4_REG);
	} else {
		// With no stride argument the rows follow each other without a gap, so the distance
		// between them is the X burst.
		psDMA->SRC4_REG = psDMA->SRC3_REG;
	}
}

static void EncodeDMACache(ZOR_STATE *psState, const INST *psIn, ISA_DMA_INST *psDMA)
{
	// The flags and VAL2 come from two separate queries on the instruction, the persistence level
	// and the cache details.
	EncodeCacheMode(psState, psIn, &psDMA->CTL3, &psDMA->CTL4);
	psDMA->VAL2 = EncodeCachePersistence(psState, psIn);
}

// Encodes a load. Apart from the Y stride, which depends on the two burst operands, the operands
// can be written in any order.
void EncodeLoad(ZOR_STATE *psState, const struct LAYOUT_STATE_TAG *psLayout, const INST *psIn,
                ISA_INST_RECORD *psRecord)
{
	(void)psLayout;
	ISA_DMA_INST *psDMA = StartDMAInst(psState, psIn, psRecord);
	psDMA->CTL0 = ISA_DMA_OP_LOAD;
	const INST_MEMDEPS *psDeps = &psIn->u.psLdSt->sMemDeps;
	// The fast path needs exactly one dependency, of the single allowed type. The count is tested
	// first, so the first buffer entry is read only when it exists. No dependency, or two of the
	// right type, gives 0.
	psDMA->CTL1 = (psDeps->uCount == 1U && psDeps->asBuffers[0].eBufferType == LD_SINGLE_BUFFER_TYPE) ? 1U : 0U;
	EncodeDMABaseAddress(psState, psIn, LD_BASE_ARGINDEX, psDMA);
	EncodeDMAOffset(psState, psIn, LD_OFFSET_ARGINDEX, psDMA);
	// SRC0 carries the data of stores and atomics, and a load has none.
	SetNoOperand(&psDMA->SRC0_REG);
	EncodeDestOperand(psState, psIn, 0, &psDMA->DST0_REG);
	EncodeSrcIfPresent(psState, psIn, LDST_INDEX_ARGINDEX, &psDMA->SRC1_REG);
	EncodeXBurst(psState, psIn, LD_XBURST_ARGINDEX, &psDMA->SRC3_REG);
	EncodeSrcOperand(psState, psIn, LD_YBURST_ARGINDEX, &psDMA->BL_Y);
	EncodeYStride(psState, psIn, psDMA);
	EncodeSrcIfPresent(psState, psIn, LDST_SLOT_ARGINDEX, &psDMA->SRC5_REG);
	EncodeDMACache(psState, psIn, psDMA);
}

// The store forms: CTL0 4 (87-89), 9 (tiled), 10 (texel).
#define ISA_DMA_OP_TILED_STORE 9U
#define ISA_DMA_OP_TEXEL_STORE 10U
#define TEXEL_STORE_XBURST 4U

// Encodes the three store forms. CTL0 comes from the encode row and then decides which burst and
// stride operands are used, so it has to be set before the branches below.
void EncodeStore(ZOR_STATE *psState, const struct LAYOUT_STATE_TAG *psLayout, const INST *psIn,
                 ISA_INST_RECORD *psRecord)
{
	(void)psLayout;
	ISA_DMA_INST *psDMA = StartDMAInst(psState, psIn, psRecord);
	psDMA->CTL0 = GetEncodeRow(psState, psIn)->uValue;
	psDMA->CTL1 = 0;
	EncodeDMABaseAddress(psState, psIn, ST_BASE_ARGINDEX, psDMA);
	EncodeDMAOffset(psState, psIn, ST_OFFSET_ARGINDEX, psDMA);
	// Only the first data register is named; the burst operands give the amount.
	EncodeSrcOperand(psState, psIn, ST_DATA_START_ARGINDEX, &psDMA->SRC0_REG);
	SetNoOperand(&psDMA->DST0_REG);
	EncodeSrcIfPresent(psState, psIn, LDST_INDEX_ARGINDEX, &psDMA->SRC1_REG);
	if (psDMA->CTL0 == ISA_DMA_OP_TEXEL_STORE) {
		// A texel store has a fixed size, so its burst arguments are not read.
		SetImmediateOperand(&psDMA->SRC3_REG, TEXEL_STORE_XBURST);
		SetImmediateOperand(&psDMA->BL_Y, 1);
	} else {
		EncodeXBurst(psState, psIn, ST_XBURST_ARGINDEX, &psDMA->SRC3_REG);
		EncodeSrcOperand(psState, psIn, ST_YBURST_ARGINDEX, &psDMA->BL_Y);
	}
	if (psDMA->CTL0 == ISA_DMA_OP_TILED_STORE) {
		// A tiled store covers a single row, and the count must be an immediate so that this can
		// be checked here.
		ZOR_ASSERT_TEXT(psDMA->BL_Y.eBank == ISA_REGISTER_BANK_IMM && psDMA->BL_Y.uOffset == 1U,
		                "psDMA->BL_Y.eBank == ISA_REGISTER_BANK_IMM && psDMA->BL_Y.uOffset == 1");
	}
	if (psDMA->CTL0 == ISA_DMA_OP_TILED_STORE || psDMA->CTL0 == ISA_DMA_OP_TEXEL_STORE) {
		// Both forms handle one row, so there is no distance between rows to encode.
		SetNoOperand(&psDMA->SRC4_REG);
	} else {
		EncodeYStride(psState, psIn, psDMA);
	}
	EncodeSrcIfPresent(psState, psIn, LDST_SLOT_ARGINDEX, &psDMA->SRC5_REG);
	EncodeDMACache(psState, psIn, psDMA);
}

void EncodeMemAtomic(ZOR_STATE *psState, const struct LAYOUT_STATE_TAG *psLayout, const INST *psIn,
                     ISA_INST_RECORD *psRecord)
{
	(void)psLayout;
	ISA_DMA_INST *psDMA = StartDMAInst(psState, psIn, psRecord);
	const ZEL_UINT32 eOperation = psIn->u.psMemAtomic->eOperation;
	psDMA->CTL0 = ISA_DMA_OP_ATOMIC;
	psDMA->CTL1 = 0;
	// By operation 1 to 11.
	static const ZEL_UINT32 s_auAtomicOp[] = {ZOR_UNDEF, 0, 1, 2, 4, 5, 6, 7, 8, 9, 10, 3};
	// Rejects operation 0 and anything above 11. The bound is tested first, so the table is not
	// read past its end.
	ZOR_ASSERT(eOperation < sizeof(s_auAtomicOp) / sizeof(s_auAtomicOp[0]) && s_auAtomicOp[eOperation] != ZOR_UNDEF);
	// Operations 1 to 3 become 0 to 2, operations 4 to 10 keep their number, and 11, the
	// compare-and-swap, takes the 3 that is left between them.
	psDMA->CTL2 = s_auAtomicOp[eOperation];
	EncodeDMABaseAddress(psState, psIn, MEMATOM_BASE_ARGINDEX, psDMA);
	EncodeDMAOffset(psState, psIn, MEMATOM_OFFSET_ARGINDEX, psDMA);
	EncodeSrcOperand(psState, psIn, MEMATOM_DATA_ARGINDEX, &psDMA->SRC0_REG);
	EncodeDestOperand(psState, psIn, 0, &psDMA->DST0_REG);
	// A compare-and-swap moves two values.
	SetImmediateOperand(&psDMA->SRC3_REG, eOperation == MEMATOM_OP_CMPXCHG ? 8U : 4U);
	// An atomic works on a single row, so it needs no stride.
	SetImmediateOperand(&psDMA->BL_Y, 1);
	SetNoOperand(&psDMA->SRC4_REG);
	EncodeSrcIfPresent(psState, psIn, MEMATOM_SLOT_ARGINDEX, &psDMA->SRC5_REG);
	EncodeCacheMode(psState, psIn, &psDMA->CTL3, &psDMA->CTL4);
	// The second cache flag must stay clear for an atomic, which limits the persistence level to 0
	// or 1.
	ZOR_ASSERT(psDMA->CTL4 == 0U);
	psDMA->VAL2 = EncodeCachePersistence(psState, psIn);
}

// Marks all nine operands as absent, for instructions that use few or none. It has to run before
// any operand is encoded, since it would wipe those already written.
static void SetNoDMAOperands(ISA_DMA_INST *psDMA)
{
	SetNoOperand(&psDMA->SRC0_REG);
	SetNoOperand(&psDMA->SRC1_REG);
	SetNoOperand(&psDMA->SRC2_REG);
	SetNoOperand(&psDMA->SRC3_REG);
	SetNoOperand(&psDMA->SRC4_REG);
	SetNoOperand(&psDMA->SRC5_REG);
	SetNoOperand(&psDMA->OPND0_REG);
	SetNoOperand(&psDMA->DST0_REG);
	SetNoOperand(&psDMA->BL_Y);
}

// Encodes a barrier, which has no operands and is described by its control fields alone.
void EncodeMemBarrierRow(ZOR_STATE *psState, const struct LAYOUT_STATE_TAG *psLayout, const INST *psIn,
                         ISA_INST_RECORD *psRecord)
{
	(void)psLayout;
	const MEMBARRIER_PARAMS *psParams = psIn->u.psMemBarrier;
	ISA_DMA_INST *psDMA = StartDMAInst(psState, psIn, psRecord);
	SetNoDMAOperands(psDMA);
	psDMA->CTL1 = 0;
	// The two ordering words: both, the first only, the second only, neither.
	ZEL_BOOL bFirst = psParams->sCacheDetails.ePersistence != 0U ? ZEL_TRUE : ZEL_FALSE;
	ZEL_BOOL bSecond = psParams->uWord8 != 0U ? ZEL_TRUE : ZEL_FALSE;
	// Both words set gives 2, the first alone 1, the second alone 0, and neither 3.
	psDMA->CTL0 = bFirst ? (bSecond ? 2U : 1U) : (bSecond ? 0U : 3U);
	psDMA->VAL1 = 0;
	psDMA->VAL2 = 2;
	// Sets the same two flags as EncodeCacheMode, but from the cache mode, and accepts only 0 to
	// 2.
	switch (psParams->sCacheDetails.eCacheMode) {
	case 0:
		psDMA->CTL3 = 0;
		psDMA->CTL4 = 0;
		break;
	case 1:
		psDMA->CTL3 = 1;
		psDMA->CTL4 = 0;
		break;
	case 2:
		psDMA->CTL3 = 1;
		psDMA->CTL4 = 1;
		break;
	default:
		ZOR_UNREACHABLE();
	}
}

#define IDF_BASE_ARGINDEX 0U
#define IDF_OFFSET_ARGINDEX 2U

void EncodeDataFenceRow(ZOR_STATE *psState, const struct LAYOUT_STATE_TAG *psLayout, const INST *psIn,
                        ISA_INST_RECORD *psRecord)
{
	(void)psLayout;
	const IDF_PARAMS *psParams = psIn->u.psIdf;
	ISA_DMA_INST *psDMA = StartDMAInst(psState, psIn, psRecord);
	// Clears the operands first; the base, the offset and the two burst lengths are then filled in
	// again.
	SetNoDMAOperands(psDMA);
	psDMA->CTL0 = ISA_DMA_OP_DATA_FENCE;
	psDMA->CTL1 = 0;
	EncodeDMABaseAddress(psState, psIn, IDF_BASE_ARGINDEX, psDMA);
	EncodeDMAOffset(psState, psIn, IDF_OFFSET_ARGINDEX, psDMA);
	SetImmediateOperand(&psDMA->BL_Y, 1);
	SetImmediateOperand(&psDMA->SRC3_REG, 1);
	// The cache mode counts only when uWord0 is set. CTL3 is then 1, and any nonzero mode sets
	// CTL4 as well.
	if (psParams->uWord0 != 0U) {
		psDMA->CTL3 = 1;
		psDMA->CTL4 = psParams->sCacheDetails.eCacheMode != 0U ? 1U : 0U;
	} else {
		psDMA->CTL3 = 0;
	}
}

/*
 * Local-memory atomics.
 */

#define LMATOM_DESTLM_DESTIDX 0U
#define LMATOM_RESULT_DESTIDX 1U
#define LMATOM_SRCLM_SRCIDX 0U
#define LMATOM_DATA_SRCIDX 1U
#define LMATOM_PARAM_SRCIDX 2U

// Encodes an atomic on local memory. The old value goes out through OPND0, OPND1 names the memory,
// OPND2 the data and OPND3 the extra parameter.
void EncodeLocalMemAtomic(ZOR_STATE *psState, const struct LAYOUT_STATE_TAG *psLayout, const INST *psIn,
                          ISA_INST_RECORD *psRecord)
{
	(void)psLayout;
	const LMATOM_PARAMS *psParams = psIn->u.psLMAtom;
	if (psIn->eOpcode == ILMATOM_BARRIER) {
		// A barrier must not carry a deschedule fence mask; this is checked before the sync fields
		// are encoded.
		ZOR_ASSERT(psIn->uDeschedFenceMask == 0U);
	}
	EncodeConditionAndSync(psState, psIn, &psRecord->sInst, EncodeExecutionCondition(psState, psIn));
	ISA_LMATOM_INST *psLM = &psRecord->sInst.u.sLMATOMInst;
	EncodeDestOperand(psState, psIn, LMATOM_RESULT_DESTIDX, &psLM->OPND0_REG);
	// The local memory is read and written in place.
	ZOR_ASSERT(psIn->uDestCount > LMATOM_DESTLM_DESTIDX);
	// The instruction has one field for the local memory, used for both reading and writing, so
	// source and destination must be the same register. Only the destination is encoded.
	ZOR_ASSERT(EqualArgs(&psIn->asDest[LMATOM_DESTLM_DESTIDX], EncodeSrcArg(psState, psIn, LMATOM_SRCLM_SRCIDX)));
	EncodeDestOperand(psState, psIn, LMATOM_DESTLM_DESTIDX, &psLM->OPND1_REG);
	const ARG *psData = IsSrcPresent(psIn, LMATOM_DATA_SRCIDX) ? &psIn->asArg[LMATOM_DATA_SRCIDX] : nullptr;
	// A missing argument and an immediate zero are encoded alike, as no operand.
	if (psData == nullptr || (psData->uType == ZOR_REGTYPE_IMMEDIATE && psData->uNumber == 0U)) {
		SetNoOperand(&psLM->OPND2_REG);
	} else {
		EncodeRegisterOperand(psState, psData->uType, psData->uNumber, &psLM->OPND2_REG);
	}

	// By operation 0 to 19.
	static const ZEL_UINT32 s_auOperation[] = {ZOR_UNDEF, 0,         1,         2,         6, 7,  8,
	                                           9,         10,        11,        12,        5, ZOR_UNDEF,
	                                           ZOR_UNDEF, ZOR_UNDEF, ZOR_UNDEF, 3,         4, ZOR_UNDEF,
	                                           14};
	const ZEL_UINT32 eOperation = psParams->eOperation;
	// Operations 0, 12 to 15 and 18 have no encoding and stop here, as does anything above 19.
	ZOR_ASSERT(eOperation < sizeof(s_auOperation) / sizeof(s_auOperation[0]) &&
	           s_auOperation[eOperation] != ZOR_UNDEF);
	// Operations 1 to 3 become 0 to 2 and 4 to 10 become 6 to 12. The codes 3, 4 and 5 belong to
	// operations 16, 17 and 11, and operation 19 becomes 14.
	psLM->CTL1 = s_auOperation[eOperation];
	// Increment, decrement and the barrier forms take no parameter.
	if (eOperation == 16U || eOperation == 17U || eOperation == 19U) {
		// A parameter on one of these operations would be dropped without notice, so it must be
		// absent.
		ZOR_ASSERT(!IsSrcPresent(psIn, LMATOM_PARAM_SRCIDX));
		SetNoOperand(&psLM->OPND3_REG);
	} else {
		EncodeSrcOrNone(psState, psIn, LMATOM_PARAM_SRCIDX, &psLM->OPND3_REG);
	}
	// This tests the opcode and not the operation number, so CTL0 and VAL0 are written only for
	// the barrier instruction.
	if (psIn->eOpcode == ILMATOM_BARRIER) {
		psLM->CTL0 = 2;
		psLM->VAL0 = psParams->bReinitBarrier;
	}
}
