// Two-dimensional block transfers and context-switch register copies.
#include "frontend/transfer_2d.h"

#include "frontend/converters.h"
#include "frontend/dest_operand.h"
#include "frontend/memory_access.h"
#include "frontend/memory_flags.h"
#include "frontend/operand_helpers.h"
#include "frontend/source_operand.h"
#include "frontend/validate.h"
#include "ir/emit.h"
#include "ir/inst_query.h"
#include "ir/inst_types.h"
#include "ir/memdeps.h"
#include "ir/operand.h"
#include "ir/vec_array.h"

// Operand slots of a load (ILD) and a store (IST) that a block transfer fills.
#define LD_OFFSET_SRC 2U
#define LD_XBURST_SRC 3U
#define LD_YBURST_SRC 4U
#define ST_XBURST_SRC 0U
#define ST_YBURST_SRC 1U
#define ST_OFFSET_SRC 4U
// Loads and stores take the index and the row stride in the same slots, which lets EmitAccess fill
// both once, after its load and store branches have met.
#define LDST_INDEX_SRC 5U
#define LDST_ROW_STRIDE_SRC 6U
#define ST_ARRAY_ELEMENT_SRC 12U
#define ST_WHOLE_ARRAY_SRC 13U

// A load of one row of at most this many bytes writes array elements one by one.
#define DMA2D_MAX_ELEMENTWISE_BYTES 256U
// Shared registers a 2D store of a context-switch program writes to memory.
#define DMA2D_STORE_BUFFER_TYPE 2U
// Buffer type of the memory a context-switch copy reads and writes.
#define CS_COPY_BUFFER_TYPE 6U

// Holds what stays the same for every access of one transfer. Whatever changes from pass to pass
// in the row loop (address, index, row count) is passed to EmitAccess separately, so one record
// serves the short, the looped and the last access.
typedef struct DMA2D_ACCESS_TAG {
	const INPUT_INST *psInputInst;
	INPUT_CONV *psInputConv;
	const DMA2D_TARGET *psTarget;
	ZEL_BOOL bLoad;
	// Filled for loads; a store leaves it 0 and uses DMA2D_STORE_BUFFER_TYPE instead.
	ZEL_UINT32 eBufferType;
	ARG sRowStride;
} DMA2D_ACCESS;

static ARG ImmArg(ZOR_STATE *psState, ZEL_UINT32 uValue)
{
	ARG sArg;
	InitInstArg(psState, ZOR_REGTYPE_IMMEDIATE, uValue, &sArg);
	return sArg;
}

// Counts up from channel x until it meets a set bit, so mask 0xC gives 2. An empty mask would give
// 3, which is why both converters return on an empty mask before they call this.
static ZEL_UINT32 LowestChannel(ZEL_UINT32 uMask)
{
	ZEL_UINT32 uChan = 0;
	while (uChan < 3 && ((uMask >> uChan) & 1U) == 0) {
		uChan++;
	}
	return uChan;
}

// Refuses a run of uDwords array elements from the target's element that
// leaves its array.
static void CheckArrayRun(ZOR_STATE *psState, const DMA2D_TARGET *psTarget, ZEL_UINT64 uDwords)
{
	const VEC_ARRAY_REG *psArray = psState->apsVecArrayReg[psTarget->uArray];
	// The sum is taken in 64 bits so that it cannot wrap. A run ending exactly at the array's size
	// passes: with 16 registers and start element 12, 4 dwords fit and 5 are refused.
	if (static_cast<ZEL_UINT64>(psTarget->uElement) + uDwords > psArray->uRegs) {
		ZOR_USER_ERROR(TV_ERR_GENERIC, "A block transfer runs past the end of its register array.");
	}
}

// One access of psX bytes by psY rows at the address pair, with the
// target's dynamic index psIndex.
static void EmitAccess(ZOR_STATE *psState, CODEBLOCK *psBlock, const DMA2D_ACCESS *psAccess, const ARG *psAddress,
                       const ARG *psIndex, const ARG *psX, const ARG *psY)
{
	// One of four forms comes out of this: a store, a load into temporaries with a destination per
	// dword, a short one-row array load with a destination per element, or a whole-array load. The
	// length operands may be immediates or run-time values, and the form is chosen from that.
	const DMA2D_TARGET *psTarget = psAccess->psTarget;
	INST *psInst;
	if (!psAccess->bLoad) {
		psInst = CreateStoreInst(psState, psAccess->psInputInst);
		SetSrcFromArg(psState, psInst, ST_XBURST_SRC, psX);
		SetSrcFromArg(psState, psInst, ST_YBURST_SRC, psY);
		SetSrcFromArg(psState, psInst, 2, &psAddress[0]);
		SetSrcFromArg(psState, psInst, 3, &psAddress[1]);
		SetSrc(psState, psInst, ST_OFFSET_SRC, ZOR_REGTYPE_IMMEDIATE, 0);
		// The element operand says where the run starts. The whole array is named as well because
		// the run's length is in the burst operands and cannot be read from the operand list.
		SetArraySrc(psState, psInst, ST_ARRAY_ELEMENT_SRC, psTarget->uArray, psTarget->uElement);
		SetWholeArraySrc(psState, psInst, ST_WHOLE_ARRAY_SRC, psTarget->uArray);
		ResetMemDeps(psState, psInst, DMA2D_STORE_BUFFER_TYPE);
		AppendInst(psState, psBlock, psInst);
	} else {
		ZEL_UINT32 uX = 0, uY = 0;
		ZEL_BOOL bImmediate = (IsImmediateSrc(psState, psX, &uX) && IsImmediateSrc(psState, psY, &uY)) ? ZEL_TRUE
		                                                                                                 : ZEL_FALSE;
		if (!psTarget->bArray) {
			// Temporaries: the caller has checked both lengths are immediates.
			ZOR_ASSERT(bImmediate);
			// ConvertDMA2D has refused row lengths that are not whole dwords, so the division
			// loses nothing: 8 bytes by 3 rows is 2 * 3 = 6 destinations.
			ZEL_UINT32 uDwords = uX / LONG_SIZE * uY;
			psInst = EmitLoadStore(psState, psBlock, nullptr, nullptr, ZEL_TRUE, 0, uDwords, LONG_SIZE, psAddress, 0,
			                       ZOR_SIGNEDNESS_UNSIGNED, nullptr, 0, ZOR_SIGNEDNESS_UNKNOWN);
			const INPUT_REGISTER *psDest = psTarget->psOperand;
			ZEL_UINT32 uFirst = LowestChannel(psDest->u.byMask);
			for (ZEL_UINT32 uDword = 0; uDword < uDwords; uDword++) {
				INPUT_REGISTER sReg = *psDest;
				// The run fills consecutive channels from the mask's lowest one and spills into
				// the following registers; the other mask bits play no part in the placement. With
				// the lowest channel z (2), dword 3 is at position 5, which is register uNum + 1,
				// channel y.
				ZEL_UINT64 uPos = static_cast<ZEL_UINT64>(uFirst) + uDword;
				sReg.uNum = static_cast<ZEL_UINT32>(psDest->uNum + uPos / 4);
				ARG sDest;
				ConvertInputDestChannel(psState, psAccess->psInputConv, &sReg, static_cast<ZEL_UINT32>(uPos % 4),
				                        &sDest);
				SetDestFromArg(psState, psInst, uDword, &sDest);
			}
			// EmitLoadStore was given the total dword count alone, so the split into row length
			// and row count has to be set here.
			SetSrcFromArg(psState, psInst, LD_XBURST_SRC, psX);
			SetSrcFromArg(psState, psInst, LD_YBURST_SRC, psY);
		} else if (bImmediate && uY == 1 && uX <= DMA2D_MAX_ELEMENTWISE_BYTES) {
			// Rounds up so that a partly filled last dword still has a destination: 10 bytes name
			// 3 elements, while the exact 10 goes to SetMemLoadStoreDataSize below. CheckArrayRun
			// rounds the same way, so the last element named here is inside the array.
			ZEL_UINT32 uDwords = (uX + LONG_SIZE - 1) / LONG_SIZE;
			psInst = EmitLoadStore(psState, psBlock, nullptr, nullptr, ZEL_TRUE, 0, uDwords, LONG_SIZE, psAddress, 0,
			                       ZOR_SIGNEDNESS_UNSIGNED, nullptr, 0, ZOR_SIGNEDNESS_UNKNOWN);
			for (ZEL_UINT32 uDword = 0; uDword < uDwords; uDword++) {
				SetArrayDest(psState, psInst, uDword, psTarget->uArray, psTarget->uElement + uDword);
			}
			SetMemLoadStoreDataSize(psState, psInst, uX);
		} else {
			// Whole-array form: the burst lengths say how much is written.
			psInst = EmitLoadStore(psState, psBlock, nullptr, nullptr, ZEL_TRUE, 0, 2, LONG_SIZE, psAddress, 0,
			                       ZOR_SIGNEDNESS_UNSIGNED, nullptr, 0, ZOR_SIGNEDNESS_UNKNOWN);
			SetArrayDest(psState, psInst, 0, psTarget->uArray, psTarget->uElement);
			SetWholeArrayDest(psState, psInst, 1, psTarget->uArray);
			SetSrcFromArg(psState, psInst, LD_XBURST_SRC, psX);
			SetSrcFromArg(psState, psInst, LD_YBURST_SRC, psY);
			// The 2 dwords passed to EmitLoadStore stand for the two destinations, not for the
			// amount moved, so no byte length may be taken from them.
			psInst->u.psLdSt->uBurstLengthInBytes = ZOR_UNDEF;
		}
		SetSrc(psState, psInst, LD_OFFSET_SRC, ZOR_REGTYPE_IMMEDIATE, 0);
		AddMemDepAny(psState, psInst, psAccess->eBufferType);
	}
	SetSrcFromArg(psState, psInst, LDST_INDEX_SRC, psIndex);
	SetSrcFromArg(psState, psInst, LDST_ROW_STRIDE_SRC, &psAccess->sRowStride);
	// Block transfers carry 0 in this word, where ConvertCSLoadStore sets 1.
	psInst->u.psLdSt->uWord5 = 0;
}

static CODEBLOCK *NewBlockAfter(ZOR_STATE *psState, CODEBLOCK *psBlock)
{
	return CreateBlockInCfg(psState, psBlock);
}

// Rows beyond one access's limit: whole accesses of DMA2D_MAX_ROWS rows in a
// counted loop, then the remainder. Returns the join block.
static CODEBLOCK *EmitRowLoop(ZOR_STATE *psState, CODEBLOCK *psBlock, const DMA2D_ACCESS *psAccess,
                              const ARG *psAddress, const ARG *psIndex, const ARG *psX, const ARG *psY)
{
	// psBlock branches to psShort or psLong. psLong sets up the counters and enters psLoop, which
	// repeats itself and then leaves for psAfter; psAfter goes to psLast if rows are left, and
	// every path ends in psJoin. For 5000 rows the loop runs 5000 >> 11 = 2 times and moves 4096
	// rows, and psLast moves the other 904.
	CODEBLOCK *psJoin = NewBlockAfter(psState, psBlock);
	CODEBLOCK *psShort = NewBlockAfter(psState, psBlock);
	CODEBLOCK *psLong = NewBlockAfter(psState, psBlock);
	ARG sMaxRows = ImmArg(psState, DMA2D_MAX_ROWS);
	ARG sFits;
	EmitTestToNewPredicate(psState, psBlock, nullptr, nullptr, IUCOMP32, &sFits, TEST_TYPE_LTE, psY, &sMaxRows);
	SetBlockConditional(psState, psBlock, sFits.uNumber, psShort, psLong, ZEL_TRUE);

	EmitAccess(psState, psShort, psAccess, psAddress, psIndex, psX, psY);
	SetBlockUnconditional(psState, psShort, psJoin);

	// Every access of the loop moves DMA2D_MAX_ROWS rows.
	ARG sCount = MakeNewTempArg(psState);
	// 11 is the base-2 logarithm of DMA2D_MAX_ROWS and has to change with it. The limit must also
	// stay a power of two, because the remainder is taken with a mask. Only counts above 2048 get
	// here, so the result is at least 1 and the loop may test at its end.
	ARG sShift = ImmArg(psState, 11);
	EmitInst2Src(psState, psLong, nullptr, nullptr, ISHR, &sCount, psY, &sShift);
	ARG asCurAddress[2];
	// The loop advances the address in place, so it works on its own copy and leaves the caller's
	// operands as they were.
	MakeNewTempArgPair(psState, asCurAddress);
	EmitInst1Src(psState, psLong, nullptr, nullptr, IMOV, &asCurAddress[0], &psAddress[0]);
	EmitInst1Src(psState, psLong, nullptr, nullptr, IMOV, &asCurAddress[1], &psAddress[1]);
	// Each pass moves the index on, so the loop needs one even when the
	// operand has none.
	ARG sCurIndex = MakeNewTempArg(psState);
	if (psIndex->uType == ZOR_REGTYPE_UNUSEDSOURCE) {
		ARG sZero = ImmArg(psState, 0);
		EmitInst1Src(psState, psLong, nullptr, nullptr, IMOV, &sCurIndex, &sZero);
	} else {
		EmitInst1Src(psState, psLong, nullptr, nullptr, IMOV, &sCurIndex, psIndex);
	}
	CODEBLOCK *psLoop = NewBlockAfter(psState, psBlock);
	SetBlockUnconditional(psState, psLong, psLoop);

	// The count can exceed 16 bits (rows up to 2^32 - 1), so it is
	// decremented as a full word.
	ARG sMinusOne = ImmArg(psState, 0xFFFFFFFFU);
	// The count is lowered before the access and tested after it, so it holds the passes still to
	// come: starting from 2, the first pass leaves 1 and repeats, the second leaves 0 and exits.
	EmitInst2Src(psState, psLoop, nullptr, nullptr, IUADD32, &sCount, &sCount, &sMinusOne);
	EmitAccess(psState, psLoop, psAccess, asCurAddress, &sCurIndex, psX, &sMaxRows);
	// Moves the address on by 2048 strides, in 64 bits so that a carry reaches the high word. It
	// has to follow the access, which uses the old address; a stride of 4096 bytes advances it by
	// 8388608.
	EmitMulAdd64(psState, psLoop, nullptr, asCurAddress, &psAccess->sRowStride, &sMaxRows, asCurAddress, ZEL_FALSE);
	// On the register side rows are packed with no stride between them, so the index grows by the
	// bytes moved: rows of 64 bytes add 64 * 2048 = 131072 per pass.
	EmitInst3Src(psState, psLoop, nullptr, nullptr, IUMAD32, &sCurIndex, psX, &sMaxRows, &sCurIndex);
	ARG sZero = ImmArg(psState, 0);
	ARG sMore;
	EmitTestToNewPredicate(psState, psLoop, nullptr, nullptr, IUCOMP32, &sMore, TEST_TYPE_NEQ, &sCount, &sZero);
	CODEBLOCK *psAfter = NewBlockAfter(psState, psBlock);
	SetBlockConditional(psState, psLoop, sMore.uNumber, psLoop, psAfter, ZEL_TRUE);

	ARG sRest = MakeNewTempArg(psState);
	ARG sRowMask = ImmArg(psState, DMA2D_MAX_ROWS - 1);
	// Rows modulo 2048. An exact multiple such as 4096 leaves 0, and the branch below then skips
	// the last access.
	EmitInst2Src(psState, psAfter, nullptr, nullptr, IAND, &sRest, psY, &sRowMask);
	ARG sAny;
	EmitTestToNewPredicate(psState, psAfter, nullptr, nullptr, IUCOMP32, &sAny, TEST_TYPE_GT, &sRest, &sZero);
	CODEBLOCK *psLast = NewBlockAfter(psState, psBlock);
	SetBlockConditional(psState, psAfter, sAny.uNumber, psLast, psJoin, ZEL_TRUE);

	ARG sLastIndex = MakeNewTempArg(psState);
	EmitInst1Src(psState, psLast, nullptr, nullptr, ISELECT_FIRST_VALID, &sLastIndex, &sCurIndex);
	// Address and index were advanced at the end of the final pass, so they already point at the
	// first row left over.
	EmitAccess(psState, psLast, psAccess, asCurAddress, &sLastIndex, psX, &sRest);
	SetBlockUnconditional(psState, psLast, psJoin);
	return psJoin;
}

CODEBLOCK *ConvertDMA2D(ZOR_STATE *psState, INPUT_CONV *psInputConv, CODEBLOCK *psBlock,
                        const INPUT_INST *psInputInst, const ARG *asSrc, const DMA2D_TARGET *psTarget, ZEL_BOOL bLoad)
{
	DMA2D_ACCESS sAccess = {psInputInst, psInputConv, psTarget, bLoad, 0, asSrc[4]};
	if (bLoad) {
		// Input source 5 means different things: for a load it gives the address space, for a
		// store it is the register operand that supplies the data.
		sAccess.eBufferType = GetAddressSpaceBufferType(psState, &psInputInst->asSrc[5]);
	}
	const ARG *psX = &asSrc[2];
	const ARG *psY = &asSrc[3];
	ZEL_UINT32 uX = 0, uY = 0;
	ZEL_BOOL bImmX = IsImmediateSrc(psState, psX, &uX);
	ZEL_BOOL bImmY = IsImmediateSrc(psState, psY, &uY);
	// Rows are never split, so a row longer than one access takes is refused.
	if (bImmX && uX > DMA2D_MAX_ROW_BYTES) {
		ZOR_USER_ERROR(TV_ERR_INVALID_SRC_REG, "A block transfer row is longer than 2048 bytes.");
	}
	// A known zero in either length emits nothing, even if the other length is unknown. The test
	// comes before the temporaries' checks, so such a transfer is not refused for a run-time
	// length, but a row over 2048 bytes has been refused already.
	if ((bImmX && uX == 0) || (bImmY && uY == 0)) {
		return psBlock;
	}
	if (!psTarget->bArray) {
		// Each dword loaded into temporaries needs its own destination operand, so the number of
		// dwords must be known here.
		if (!bImmX || !bImmY) {
			ZOR_USER_ERROR(TV_ERR_INVALID_SRC_REG,
			               "psXBurstLength->uType == ZOR_REGTYPE_IMMEDIATE && psYBurstLength->uType == ZOR_REGTYPE_IMMEDIATE");
		}
		if (uX % LONG_SIZE != 0) {
			ZOR_USER_ERROR(TV_ERR_INVALID_SRC_REG, "psXBurstLength->uNumber % LONG_SIZE == 0");
		}
		// The row limit also keeps temporaries out of EmitRowLoop, whose run-time lengths the
		// assertion in EmitAccess would reject.
		if (uY > DMA2D_MAX_ROWS || static_cast<ZEL_UINT64>(uX / LONG_SIZE) * uY > ZOR_MAX_INPUT_ELEMENTS) {
			ZOR_USER_ERROR(TV_ERR_INVALID_SRC_REG, "A block transfer into temporaries is too large.");
		}
	} else if (bImmX && bImmY) {
		// Rows are packed in the array, so the run is the byte product rounded up: 10 bytes by 3
		// rows is 30 bytes, or 8 dwords. The product needs 64 bits because an immediate row count
		// can be as large as 2^32 - 1.
		CheckArrayRun(psState, psTarget, (static_cast<ZEL_UINT64>(uX) * uY + LONG_SIZE - 1) / LONG_SIZE);
	} else {
		// With a length unknown, only the start element can be checked, so a run of one dword
		// stands for the transfer.
		CheckArrayRun(psState, psTarget, 1);
	}

	ARG sIndex;
	// Emitted before any branch, so the index is ready in whichever block an access lands.
	GetUniformIndex(psState, psBlock, psTarget->psOperand, &sIndex);
	// 2048 known rows still fit one access; 2049 become one loop pass and a last access of one
	// row. An unknown row length also takes the loop path, even when the row count is small.
	if (bImmX && bImmY && uY <= DMA2D_MAX_ROWS) {
		EmitAccess(psState, psBlock, &sAccess, asSrc, &sIndex, psX, psY);
		return psBlock;
	}
	return EmitRowLoop(psState, psBlock, &sAccess, asSrc, &sIndex, psX, psY);
}

/*
 * The converter: checks of the register operand, then the transfer.
 */

void Convert2DTransfer(ZOR_STATE *psState, INPUT_CONV *psInputConv, const INPUT_INST *psInputInst)
{
	// The register operand is checked and resolved into sTarget before any source is converted, so
	// a refused operand stops the work before ConvertSourceChannel is called.
	CODEBLOCK *psBlock = psInputConv->psBlock;
	ZEL_BOOL bLoad = psInputInst->eOpCode == TVOP_2DLOAD ? ZEL_TRUE : ZEL_FALSE;
	ZEL_UINT32 eShaderType = psState->psSAOffsets->eShaderType;
	DMA2D_TARGET sTarget = {nullptr, ZEL_FALSE, 0, 0};
	ZEL_UINT32 uChan;
	if (bLoad) {
		sTarget.psOperand = &psInputInst->sDest;
		if ((psInputInst->sDest.u.byMask & 0xFU) == 0) {
			return;
		}
		uChan = LowestChannel(psInputInst->sDest.u.byMask);
	} else {
		sTarget.psOperand = &psInputInst->asSrc[5];
		// Three bits are kept, not two, so that a selector beyond w is seen and refused instead of
		// being folded onto x to w.
		uChan = psInputInst->asSrc[5].u.uSwiz & 7U;
		if (uChan > TVREG_SWIZ_W) {
			ZOR_USER_ERROR(TV_ERR_INVALID_SRC_REG, "A 2DSTORE register must select a register channel.");
		}
	}
	const INPUT_REGISTER *psOperand = sTarget.psOperand;
	switch (psOperand->eType) {
	case TVREG_TYPE_LOCAL:
		if (eShaderType != ZOR_SHADERTYPE_COMPUTE) {
			ZOR_USER_ERROR(TV_ERR_INVALID_PROG, "Only compute programs can write to local memory");
		}
		GetLocalMemoryRegister(psState, psOperand, uChan, &sTarget.uArray, &sTarget.uElement);
		sTarget.bArray = ZEL_TRUE;
		break;
	case TVREG_TYPE_SHARED: {
		if (eShaderType != ZOR_SHADERTYPE_CTXSWITCH) {
			ZOR_USER_ERROR(TV_ERR_INVALID_PROG, "Only context switch programs can write to shared registers");
		}
		sTarget.uArray = GetContextSwitchSharedArray(psState);
		// Shared registers are laid out as four array elements each, so register 5, channel y, is
		// element 4 * 5 + 1 = 21. The 64-bit product keeps a huge register number from wrapping
		// into range.
		ZEL_UINT64 uElement = 4ULL * psOperand->uNum + uChan;
		if (uElement >= psState->apsVecArrayReg[sTarget.uArray]->uRegs) {
			ZOR_USER_ERROR(TV_ERR_INVALID_SRC_REG, "Shared register number out of range.");
		}
		sTarget.uElement = static_cast<ZEL_UINT32>(uElement);
		sTarget.bArray = ZEL_TRUE;
		break;
	}
	case TVREG_TYPE_TEMP:
		if (!bLoad) {
			ZOR_USER_ERROR(TV_ERR_GENERIC, "Invalid source register type for a 2DSTORE instruction");
		}
		// Each loaded dword fills one whole channel, which narrower formats would not match.
		if (psOperand->eFormat != TV_REGFORMAT_F32 && psOperand->eFormat != TV_REGFORMAT_I32 &&
		    psOperand->eFormat != TV_REGFORMAT_U32) {
			ZOR_USER_ERROR(TV_ERR_INVALID_PROG, "only 32 bit destination types are accepted 2d dma");
		}
		break;
	default:
		if (bLoad) {
			ZOR_USER_ERROR(TV_ERR_INVALID_DST_REG, "Invalid destination register type for a 2DLOAD instruction");
		}
		ZOR_USER_ERROR(TV_ERR_GENERIC, "Invalid source register type for a 2DSTORE instruction");
	}

	ARG asSrc[5];
	// The input has the high address word in source 0 and the low word in source 1, while
	// ConvertDMA2D expects low first, hence the swap. Sources 2 to 4 keep their places.
	ConvertSourceChannel(psState, psBlock, &psInputInst->asSrc[1], 0, &asSrc[0], ZEL_FALSE, nullptr);
	ConvertSourceChannel(psState, psBlock, &psInputInst->asSrc[0], 0, &asSrc[1], ZEL_FALSE, nullptr);
	for (ZEL_UINT32 uSrc = 2; uSrc < 5; uSrc++) {
		ConvertSourceChannel(psState, psBlock, &psInputInst->asSrc[uSrc], 0, &asSrc[uSrc], ZEL_FALSE, nullptr);
	}
	// After a row loop, conversion has to go on in the join block; keeping the old block would put
	// later code ahead of the branch.
	psInputConv->psBlock = ConvertDMA2D(psState, psInputConv, psBlock, psInputInst, asSrc, &sTarget, bLoad);
}

/*
 * Context-switch register copies: one row of a byte count between memory and
 * local memory or shared registers.
 */

// A copy of at most this many bytes names every array element it writes.
#define CS_MAX_ELEMENTWISE_BYTES 256U

// Works like a block transfer with a single row: it resolves the register operand to an array
// element, checks the run and emits one load or store. No blocks are added, so
// psInputConv->psBlock stays as it is.
void ConvertCSLoadStore(ZOR_STATE *psState, INPUT_CONV *psInputConv, const INPUT_INST *psInputInst)
{
	CODEBLOCK *psBlock = psInputConv->psBlock;
	ZEL_BOOL bLoad = psInputInst->eOpCode == TVOP_CSLOAD ? ZEL_TRUE : ZEL_FALSE;
	const INPUT_REGISTER *psOperand = bLoad ? &psInputInst->sDest : &psInputInst->asSrc[3];
	ZEL_UINT32 uChan;
	if (bLoad) {
		if ((psOperand->u.byMask & 0xFU) == 0) {
			return;
		}
		uChan = LowestChannel(psOperand->u.byMask);
	} else {
		uChan = psOperand->u.uSwiz & 7U;
		if (uChan > TVREG_SWIZ_W) {
			ZOR_USER_ERROR(TV_ERR_INVALID_SRC_REG, "A CSSTORE register must select a register channel.");
		}
	}
	ZEL_UINT32 uArray, uElement;
	switch (psOperand->eType) {
	case TVREG_TYPE_LOCAL:
		GetLocalMemoryRegister(psState, psOperand, uChan, &uArray, &uElement);
		break;
	case TVREG_TYPE_SHARED: {
		if (psState->psSAOffsets->eShaderType != ZOR_SHADERTYPE_CTXSWITCH) {
			ZOR_USER_ERROR(TV_ERR_INVALID_PROG, "Only context switch programs can write to shared registers");
		}
		uArray = GetContextSwitchSharedArray(psState);
		ZEL_UINT64 uShared = 4ULL * psOperand->uNum + uChan;
		if (uShared >= psState->apsVecArrayReg[uArray]->uRegs) {
			ZOR_USER_ERROR(TV_ERR_INVALID_SRC_REG, "Shared register number out of range.");
		}
		uElement = static_cast<ZEL_UINT32>(uShared);
		break;
	}
	// Code after the switch relies on the error not returning, since uArray and uElement have no
	// value on this path.
	default:
		ZOR_USER_ERROR(TV_ERR_GENERIC, "Invalid source register type for a CSLOAD or CSSTORE instruction");
	}
	DMA2D_TARGET sTarget = {psOperand, ZEL_TRUE, uArray, uElement};

	ARG asAddress[2], sCount;
	// Low address word first, as in Convert2DTransfer: it comes from input source 1.
	ConvertSourceChannel(psState, psBlock, &psInputInst->asSrc[1], 0, &asAddress[0], ZEL_FALSE, nullptr);
	ConvertSourceChannel(psState, psBlock, &psInputInst->asSrc[0], 0, &asAddress[1], ZEL_FALSE, nullptr);
	ConvertSourceChannel(psState, psBlock, &psInputInst->asSrc[2], 0, &sCount, ZEL_FALSE, nullptr);
	ZEL_UINT32 uBytes = 0;
	ZEL_BOOL bImmediate = IsImmediateSrc(psState, &sCount, &uBytes);
	if (bImmediate && uBytes == 0) {
		return;
	}
	// A known count must stay inside the array; an unknown one at least starts there.
	CheckArrayRun(psState, &sTarget, bImmediate ? (static_cast<ZEL_UINT64>(uBytes) + LONG_SIZE - 1) / LONG_SIZE : 1);

	ARG sIndex;
	GetUniformIndex(psState, psBlock, psOperand, &sIndex);
	// The burst operands still take a row count, so a copy passes 1; with one row, no stride is
	// set.
	ARG sOneRow = ImmArg(psState, 1);
	INST *psInst;
	if (bLoad) {
		if (bImmediate && uBytes <= CS_MAX_ELEMENTWISE_BYTES) {
			// Rounds up as EmitAccess does: 5 bytes name 2 elements and 5 is kept as the data
			// size. The count is at most 256 here, so the 32-bit sum cannot wrap and there are at
			// most 64 destinations.
			ZEL_UINT32 uDwords = (uBytes + LONG_SIZE - 1) / LONG_SIZE;
			psInst = EmitLoadStore(psState, psBlock, nullptr, nullptr, ZEL_TRUE, 0, uDwords, LONG_SIZE, asAddress, 0,
			                       ZOR_SIGNEDNESS_UNSIGNED, nullptr, 0, ZOR_SIGNEDNESS_UNKNOWN);
			for (ZEL_UINT32 uDword = 0; uDword < uDwords; uDword++) {
				SetArrayDest(psState, psInst, uDword, uArray, uElement + uDword);
			}
			SetMemLoadStoreDataSize(psState, psInst, uBytes);
		} else {
			psInst = EmitLoadStore(psState, psBlock, nullptr, nullptr, ZEL_TRUE, 0, 2, LONG_SIZE, asAddress, 0,
			                       ZOR_SIGNEDNESS_UNSIGNED, nullptr, 0, ZOR_SIGNEDNESS_UNKNOWN);
			SetArrayDest(psState, psInst, 0, uArray, uElement);
			SetWholeArrayDest(psState, psInst, 1, uArray);
			SetSrcFromArg(psState, psInst, LD_XBURST_SRC, &sCount);
			SetSrcFromArg(psState, psInst, LD_YBURST_SRC, &sOneRow);
			psInst->u.psLdSt->uBurstLengthInBytes = ZOR_UNDEF;
		}
		SetSrc(psState, psInst, LD_OFFSET_SRC, ZOR_REGTYPE_IMMEDIATE, 0);
		AddMemDepAny(psState, psInst, CS_COPY_BUFFER_TYPE);
	} else {
		psInst = CreateStoreInst(psState, psInputInst);
		SetSrcFromArg(psState, psInst, ST_XBURST_SRC, &sCount);
		SetSrcFromArg(psState, psInst, ST_YBURST_SRC, &sOneRow);
		SetSrcFromArg(psState, psInst, 2, &asAddress[0]);
		SetSrcFromArg(psState, psInst, 3, &asAddress[1]);
		SetSrc(psState, psInst, ST_OFFSET_SRC, ZOR_REGTYPE_IMMEDIATE, 0);
		SetArraySrc(psState, psInst, ST_ARRAY_ELEMENT_SRC, uArray, uElement);
		SetWholeArraySrc(psState, psInst, ST_WHOLE_ARRAY_SRC, uArray);
		psInst->u.psLdSt->uBurstLengthInBytes = ZOR_UNDEF;
		ResetMemDeps(psState, psInst, CS_COPY_BUFFER_TYPE);
		AppendInst(psState, psBlock, psInst);
	}
	SetSrcFromArg(psState, psInst, LDST_INDEX_SRC, &sIndex);
	psInst->u.psLdSt->uWord5 = 1;
}
