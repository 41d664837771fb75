/*
 * Turns atomic, mutex and barrier instructions of the input program into IR instructions.
 * ConvertAtomicInstruction picks a converter by opcode range; a typical converter resolves
 * destination, address and operands, asks GetAtomicOp for the operation and emits the atomic.
 * Control flow is carried in the conversion state's current block: a converter that splits the
 * block must leave it at the join, because later instructions are appended there. Operands are
 * therefore converted in the block in front of a split, where they reach both sides. Image and
 * texel atomics share one conditional emitter, while atomics on local memory go through a
 * register-array element and an index.
 */
#include "frontend/atomics.h"

#include "frontend/converters.h"
#include "frontend/dest_operand.h"
#include "frontend/integer_convert.h"
#include "frontend/memory_access.h"
#include "frontend/memory_flags.h"
#include "frontend/operand_helpers.h"
#include "frontend/source_operand.h"
#include "frontend/texture_image.h"
#include "ir/shader_state.h"
#include "ir/atomics.h"
#include "ir/emit.h"
#include "ir/inst_types.h"
#include "ir/memdeps.h"
#include "ir/operand.h"
#include "ir/test_type.h"

// Raw-address atomics and the global side of flat ones are tagged with this buffer, image and
// texel atomics with the next. The tags feed the memory dependencies, so ConvertBarrier has to
// name both.
#define ATOMIC_BUFFER_GLOBAL 6U
#define ATOMIC_BUFFER_IMAGE 7U
// Tested by ConvertTexelAtomic alone, and just when the instruction has no predicate of its own.
#define ATOMIC_MEMFLAG_NULL_GUARD 0x8000000U

static ZEL_BOOL InRange(ZEL_INT32 eOpCode, ZEL_INT32 eFirst, ZEL_INT32 eLast)
{
	return (eOpCode >= eFirst && eOpCode <= eLast) ? ZEL_TRUE : ZEL_FALSE;
}

// The position of an opcode inside its family of nine (add .. cmpxchg), or -1.
static ZEL_INT32 FamilyIndex(ZEL_INT32 eOpCode)
{
	if (InRange(eOpCode, TVOP_IMAGE_ATOMIC_ADD, TVOP_IMAGE_ATOMIC_CMPXCHG)) {
		return eOpCode - TVOP_IMAGE_ATOMIC_ADD;
	}
	if (InRange(eOpCode, TVOP_TEXEL_ATOMIC_ADD, TVOP_TEXEL_ATOMIC_CMPXCHG)) {
		return eOpCode - TVOP_TEXEL_ATOMIC_ADD;
	}
	if (InRange(eOpCode, TVOP_ATOM_FLAT_ADD, TVOP_ATOM_FLAT_CMPXCHG)) {
		return eOpCode - TVOP_ATOM_FLAT_ADD;
	}
	// The range stops at XOR, and compare-and-exchange gets its slot 8 by hand below, so the
	// result does not depend on where that opcode sits in the enum.
	if (InRange(eOpCode, TVOP_ATOM_ADD, TVOP_ATOM_XOR)) {
		return eOpCode - TVOP_ATOM_ADD;
	}
	if (eOpCode == TVOP_ATOM_CMPXCHG) {
		return 8;
	}
	if (InRange(eOpCode, TVOP_MEM_ADD, TVOP_MEM_SUB)) {
		return eOpCode - TVOP_MEM_ADD;
	}
	// This family is numbered in two runs. Add and subtract take slots 0 and 1, so the second run
	// is shifted by 2: TVOP_MEM_XCHG gives 0 + 2 = 2, the slot of ATOMIC_OP_XCHG.
	if (InRange(eOpCode, TVOP_MEM_XCHG, TVOP_MEM_CMPXCHG)) {
		return eOpCode - TVOP_MEM_XCHG + 2;
	}
	return -1;
}

// The opcode gives the operation and the data format gives the signedness of minimum and maximum.
// Callers pass the format of the value operand, not that of the destination or the compare
// operand.
ZEL_UINT32 GetAtomicOp(ZOR_STATE *psState, ZEL_INT32 eInputOpcode, ZEL_UINT32 eDataFormat)
{
	// Atomics on floats are not something the hardware's integer atomics can do.
	if (eDataFormat != TV_REGFORMAT_I32 && eDataFormat != TV_REGFORMAT_U32) {
		ZOR_USER_ERROR(TV_ERR_GENERIC, "Atomic operations need I32 or U32 data.");
	}
	// These four have no slot in the family of nine, so they must be answered before FamilyIndex,
	// which would return -1 or a wrong position for them.
	switch (eInputOpcode) {
	case TVOP_MEM_SUB_PRE:
		return ATOMIC_OP_SUB_PRE;
	case TVOP_ATOM_ANDNR:
		return ATOMIC_OP_AND_NR;
	case TVOP_ATOM_ORNR:
		return ATOMIC_OP_OR_NR;
	case TVOP_ATOM_XORNR:
		return ATOMIC_OP_XOR_NR;
	default:
		break;
	}
	// The order is a contract with FamilyIndex: slot 2 is exchange, slots 3 and 4 are minimum and
	// maximum, slot 8 is compare-and-exchange. Changing one side alone silently selects another
	// operation.
	static const ZEL_UINT32 auOps[] = {ATOMIC_OP_ADD, ATOMIC_OP_SUB, ATOMIC_OP_XCHG, ATOMIC_OP_UMIN, ATOMIC_OP_UMAX,
	                                   ATOMIC_OP_AND, ATOMIC_OP_OR,  ATOMIC_OP_XOR,  ATOMIC_OP_CMPXCHG};
	ZEL_INT32 iIndex = FamilyIndex(eInputOpcode);
	ZOR_ASSERT(iIndex >= 0 && iIndex < 9);
	ZEL_UINT32 uOp = auOps[iIndex];
	// Signed minimum and maximum follow their unsigned forms.
	if ((uOp == ATOMIC_OP_UMIN || uOp == ATOMIC_OP_UMAX) && eDataFormat == TV_REGFORMAT_I32) {
		// Relies on each signed operation being numbered directly after its unsigned one. A
		// minimum opcode on I32 data finds ATOMIC_OP_UMIN in slot 3 and leaves with ATOMIC_OP_UMIN
		// + 1; on U32 data it stays as found.
		uOp++;
	}
	return uOp;
}

// With a predicate, psBlock ends in a branch to a new atomic block or straight to a new join, and
// the join is returned. Without one everything goes into psBlock, which is returned itself. The
// caller must continue in the returned block. Nothing is written to *psDest on the skipping path.
CODEBLOCK *EmitConditionalMemAtomic(ZOR_STATE *psState, CODEBLOCK *psBlock, ZEL_UINT32 uOp, const ARG *psDest,
                                    const ARG *psAddrPair, const ARG *psValue, const ARG *psCompare,
                                    const ARG *psCondPred, ZEL_BOOL bSkipWhenTrue)
{
	ATOMIC_MODS sMods = {ATOMIC_BUFFER_IMAGE, LDST_BUFFER_ANY, 0, 0, 1};
	CODEBLOCK *psAtomicBlock = psBlock;
	CODEBLOCK *psJoin = psBlock;
	if (psCondPred != nullptr) {
		ZOR_ASSERT(psCondPred->uType == ZOR_REGTYPE_PREDICATE);
		psAtomicBlock = CreateBlockInCfg(psState, psBlock);
		psJoin = CreateBlockInCfg(psState, psBlock);
		if (bSkipWhenTrue) {
			// The first successor is taken when the predicate is true. Skipping on true is done by
			// swapping the successors, so the predicate needs no inverting instruction.
			SetBlockConditional(psState, psBlock, psCondPred->uNumber, psJoin, psAtomicBlock, ZEL_FALSE);
		} else {
			SetBlockConditional(psState, psBlock, psCondPred->uNumber, psAtomicBlock, psJoin, ZEL_FALSE);
		}
	}
	EmitMemAtomic(psState, psAtomicBlock, nullptr, uOp, &sMods, psDest, psAddrPair, nullptr, psCompare, psValue,
	              ZEL_FALSE, nullptr, nullptr);
	// The barrier follows the atomic inside the same block, so a skipped atomic skips its barrier
	// too.
	INST *psBarrier = AllocateInst(psState, nullptr);
	SetOpcodeAndDestCount(psState, psBarrier, IMEMBARRIER, 0);
	AddMemDepAny(psState, psBarrier, ATOMIC_BUFFER_IMAGE);
	AppendInst(psState, psAtomicBlock, psBarrier);
	// Without a predicate the atomic block and the join are the same block, and this edge would
	// make it its own successor.
	if (psCondPred != nullptr) {
		SetBlockUnconditional(psState, psAtomicBlock, psJoin);
	}
	return psJoin;
}

// The one channel an atomic's destination writes.
static ZEL_UINT32 GetSingleDestChannel(ZOR_STATE *psState, const INPUT_INST *psInputInst, const char *pszMessage)
{
	switch (psInputInst->sDest.u.byMask & 0xFU) {
	case 1:
		return 0;
	case 2:
		return 1;
	case 4:
		return 2;
	case 8:
		return 3;
	default:
		ZOR_USER_ERROR(TV_ERR_GENERIC, pszMessage);
	}
}

// Source 4 is the value, or for compare-and-exchange the compare operand, with the value moved to
// source 5. ConvertImageAccess supplies both the address and a predicate that is true when the
// access must be skipped. That predicate fills the one condition EmitConditionalMemAtomic takes,
// which leaves no place for an instruction predicate.
static void ConvertImageAtomic(ZOR_STATE *psState, INPUT_CONV *psInputConv, const INPUT_INST *psInputInst)
{
	if (psInputInst->uPredicate != TV_PRED_NONE) {
		ZOR_USER_ERROR(TV_ERR_GENERIC, "IMAGE_ATOMIC cannot be predicated");
	}
	ZEL_UINT32 uChan = GetSingleDestChannel(psState, psInputInst, "IMAGE_ATOMIC dest write-mask must have one component");
	CODEBLOCK *psBlock = psInputConv->psBlock;
	ARG sDest;
	ConvertInputDestChannel(psState, psInputConv, &psInputInst->sDest, uChan, &sDest);
	ARG asAddress[2];
	MakeNewTempArgPair(psState, asAddress);
	ARG sSkip = MakeNewPredicateArg(psState);
	ZEL_BOOL bCmpXchg = psInputInst->eOpCode == TVOP_IMAGE_ATOMIC_CMPXCHG ? ZEL_TRUE : ZEL_FALSE;
	const INPUT_REGISTER *psValueSrc = &psInputInst->asSrc[bCmpXchg ? 5 : 4];
	ARG sValue;
	ConvertSourceChannel(psState, psBlock, psValueSrc, 0, &sValue, ZEL_FALSE, nullptr);
	ARG sCompare;
	if (bCmpXchg) {
		ConvertSourceChannel(psState, psBlock, &psInputInst->asSrc[4], 0, &sCompare, ZEL_FALSE, nullptr);
	}
	ZEL_UINT32 uOp = GetAtomicOp(psState, psInputInst->eOpCode, psValueSrc->eFormat);
	// The image state is source 2 and the sample index source 3, as in texture reads.
	ConvertImageAccess(psState, psBlock, psInputInst, &psInputInst->asSrc[2], &psInputInst->asSrc[3], asAddress,
	                   &sSkip);
	// All operands were emitted into the old block, ahead of the branch. The current block becomes
	// the join, where the next instruction is converted.
	psInputConv->psBlock = EmitConditionalMemAtomic(psState, psBlock, uOp, &sDest, asAddress, &sValue,
	                                                bCmpXchg ? &sCompare : nullptr, &sSkip, ZEL_TRUE);
}

// The address comes directly from registers: source 1 holds the low word and source 0 the high
// word. The atomic is conditional on the instruction's predicate if it has one, otherwise on the
// null guard if its flag is set, and is unconditional when psCond stays null.
static void ConvertTexelAtomic(ZOR_STATE *psState, INPUT_CONV *psInputConv, const INPUT_INST *psInputInst)
{
	ZEL_UINT32 uChan = GetSingleDestChannel(psState, psInputInst, "TEXEL_ATOMIC dest write-mask must have one component");
	CODEBLOCK *psBlock = psInputConv->psBlock;
	ARG sDest;
	ConvertInputDestChannel(psState, psInputConv, &psInputInst->sDest, uChan, &sDest);
	ARG asAddress[2];
	ConvertSourceChannel(psState, psBlock, &psInputInst->asSrc[1], 0, &asAddress[0], ZEL_FALSE, nullptr);
	ConvertSourceChannel(psState, psBlock, &psInputInst->asSrc[0], 0, &asAddress[1], ZEL_FALSE, nullptr);

	ARG sCond;
	const ARG *psCond = nullptr;
	ZEL_BOOL bSkipWhenTrue = ZEL_FALSE;
	ZEL_UINT32 uPred;
	ZEL_BOOL bNegate;
	DecodeOptionalInputPredicate(psState, &uPred, &bNegate, psInputInst->uPredicate, 0);
	if (uPred != ZOR_PREDREG_NONE) {
		InitInstArg(psState, ZOR_REGTYPE_PREDICATE, uPred, &sCond);
		psCond = &sCond;
		// A negated predicate means the atomic runs when the register is false, which is the same
		// as skipping it when true.
		bSkipWhenTrue = bNegate;
	} else if (psInputInst->uMemoryFlags & ATOMIC_MEMFLAG_NULL_GUARD) {
		// True only for the null address: both words zero.
		ARG sZero;
		InitInstArg(psState, ZOR_REGTYPE_IMMEDIATE, 0, &sZero);
		EmitTestToNewPredicate(psState, psBlock, nullptr, nullptr, IICOMP32, &sCond, TEST_TYPE_EQ, &asAddress[0],
		                       &sZero);
		// The second compare runs only if the low word was zero and overwrites the same predicate.
		// Address 0x10 fails the first compare and stays false; 0x100000000 passes it, then its
		// high word 1 makes the predicate false. Only 0 leaves it true, and the atomic is skipped.
		INST *psHigh = EmitInst2Src(psState, psBlock, nullptr, nullptr, IICOMP32, &sCond, &asAddress[1], &sZero);
		SetInstTestType(psState, psHigh, TEST_TYPE_EQ);
		SetPredSrc(psState, psHigh, sCond.uNumber, ZEL_FALSE);
		psCond = &sCond;
		bSkipWhenTrue = ZEL_TRUE;
	}

	ZEL_BOOL bCmpXchg = psInputInst->eOpCode == TVOP_TEXEL_ATOMIC_CMPXCHG ? ZEL_TRUE : ZEL_FALSE;
	const INPUT_REGISTER *psValueSrc = &psInputInst->asSrc[bCmpXchg ? 3 : 2];
	ARG sValue;
	ConvertSourceChannel(psState, psBlock, psValueSrc, 0, &sValue, ZEL_FALSE, nullptr);
	ARG sCompare;
	if (bCmpXchg) {
		ConvertSourceChannel(psState, psBlock, &psInputInst->asSrc[2], 0, &sCompare, ZEL_FALSE, nullptr);
	}
	ZEL_UINT32 uOp = GetAtomicOp(psState, psInputInst->eOpCode, psValueSrc->eFormat);
	psInputConv->psBlock = EmitConditionalMemAtomic(psState, psBlock, uOp, &sDest, asAddress, &sValue,
	                                                bCmpXchg ? &sCompare : nullptr, psCond, bSkipWhenTrue);
}

// The mutex is chosen by an immediate, checked here against the number of mutexes, so an index
// held in a register is refused. Opcodes other than the two lock forms are emitted as a release.
static void ConvertMutex(ZOR_STATE *psState, INPUT_CONV *psInputConv, const INPUT_INST *psInputInst)
{
	const INPUT_REGISTER *psMutex = &psInputInst->asSrc[0];
	if (psMutex->eType != TVREG_TYPE_IMMEDIATE) {
		ZOR_USER_ERROR(TV_ERR_INVALID_SRC_REG, "psInst->asSrc[0].eType == TVREG_TYPE_IMMEDIATE");
	}
	if (psMutex->uNum >= DVQ_ZOR_MUTEX_COUNT) {
		ZOR_USER_ERROR(TV_ERR_INVALID_SRC_REG, "psInst->asSrc[0].uNum < DVQ_ZOR_MUTEX_COUNT");
	}
	ZEL_INT32 eOpCode = psInputInst->eOpCode;
	ZEL_BOOL bLock = (eOpCode == TVOP_LOCK || eOpCode == TVOP_LOCK_GLOBAL) ? ZEL_TRUE : ZEL_FALSE;
	INST *psInst = EmitMutexInst(psState, psInputConv->psBlock, nullptr, bLock, psMutex->uNum);
	// The local forms differ from the global ones only in this word.
	if (eOpCode == TVOP_LOCK || eOpCode == TVOP_RELEASE) {
		psInst->u.psMutex->uMutexNum = 1;
	}
}

// The local-memory element of an operand channel: the register-array
// element, its relative index in dwords (or the immediate 0) and the array.
static void GetLocalMemoryElement(ZOR_STATE *psState, CODEBLOCK *psBlock, const INPUT_REGISTER *psOperand,
                                  ZEL_UINT32 uChannel, ZEL_BOOL bSwizzle, ARG *psElemOut, ARG *psIndexOut,
                                  ZEL_UINT32 *puArrayOut)
{
	if (psState->psSAOffsets->eShaderType != ZOR_SHADERTYPE_COMPUTE) {
		ZOR_USER_ERROR(TV_ERR_INVALID_SRC_REG, "psState->psSAOffsets->eShaderType == ZOR_SHADERTYPE_COMPUTE");
	}
	if (psOperand->eType != TVREG_TYPE_LOCAL) {
		ZOR_USER_ERROR(TV_ERR_INVALID_SRC_REG, "Local-memory atomics need a local-memory operand.");
	}
	ZEL_UINT32 uChan = uChannel;
	if (bSwizzle) {
		// Each channel's selector takes three bits. With uSwiz 0x688 and channel 2, the shift by 6
		// leaves 0x1A and the mask gives 2, the z channel. Selectors from 4 up name constants,
		// which have no memory location.
		uChan = (psOperand->u.uSwiz >> (3U * uChannel)) & 7U;
		if (uChan >= 4) {
			ZOR_USER_ERROR(TV_ERR_INVALID_SRC_REG, "A local-memory operand cannot select a constant channel.");
		}
	}
	ZEL_UINT32 uArray;
	ZEL_UINT32 uOffset;
	GetLocalMemoryRegister(psState, psOperand, uChan, &uArray, &uOffset);
	InitArrayArg(psState, uArray, uOffset, psElemOut);
	if (psOperand->eRelativeIndex != TVREG_RELATIVEINDEX_NONE) {
		GetRelativeIndexInDwords(psState, psBlock, psOperand, psIndexOut);
	} else {
		InitInstArg(psState, ZOR_REGTYPE_IMMEDIATE, 0, psIndexOut);
	}
	// The array number is wanted only by callers that record it in the atomic's modifiers; the
	// barrier passes null.
	if (puArrayOut != nullptr) {
		*puArrayOut = uArray;
	}
}

// Dependencies of a local-memory access under an ordering level.
static void AddLocalOrderDeps(ZOR_STATE *psState, INST *psInst, ZEL_UINT32 eLevel, ZEL_UINT32 uArray)
{
	// Below level 2 the access depends on its own array alone. Levels 2 to 4 widen this to every
	// local array, and from level 5 global memory is added.
	if (eLevel < 2) {
		AddMemDep(psState, psInst, LDST_BUFFER_TYPE_LOCALM, uArray);
		return;
	}
	AddMemDepAny(psState, psInst, LDST_BUFFER_TYPE_LOCALM);
	if (eLevel > 4) {
		AddMemDepAny(psState, psInst, ATOMIC_BUFFER_GLOBAL);
	}
}

// The barrier is built by hand as an operation on one local-memory element, selected by the x
// swizzle of source 0, and not through EmitLocalMemoryAtomic.
static void ConvertBarrier(ZOR_STATE *psState, INPUT_CONV *psInputConv, const INPUT_INST *psInputInst)
{
	CODEBLOCK *psBlock = psInputConv->psBlock;
	ARG sElem;
	ARG sIndex;
	GetLocalMemoryElement(psState, psBlock, &psInputInst->asSrc[0], 0, ZEL_TRUE, &sElem, &sIndex, nullptr);
	INST *psInst = AllocateInst(psState, nullptr);
	SetOpcodeAndDestCount(psState, psInst, ILMATOM_BARRIER, 2);
	// The same element is destination 0 and source 0, which shows later passes that the
	// instruction both reads and changes it. The second destination and sources 2 and 3 have no
	// operand here and are marked unused.
	SetDestFromArg(psState, psInst, 0, &sElem);
	SetDestUnused(psState, psInst, 1);
	SetSrcFromArg(psState, psInst, 0, &sElem);
	SetSrcFromArg(psState, psInst, 1, &sIndex);
	SetSrcUnused(psState, psInst, 2);
	SetSrcUnused(psState, psInst, 3);
	psInst->u.psLMAtom->eOperation = 16;
	psInst->u.psLMAtom->bReinitBarrier = 1;
	AttachLocalMemoryArrays(psState, psInst, 2, 4);
	// Dependencies cover local, global and image memory, so accesses tagged with those buffers are
	// ordered against the barrier and not just those to its own element.
	AddMemDepAny(psState, psInst, LDST_BUFFER_TYPE_LOCALM);
	AddMemDepAny(psState, psInst, ATOMIC_BUFFER_GLOBAL);
	AddMemDepAny(psState, psInst, ATOMIC_BUFFER_IMAGE);
	AppendInst(psState, psBlock, psInst);
}

// A source that an atomic must read: an immediate or a register, never a gap.
static void RequireSource(ZOR_STATE *psState, const INPUT_INST *psInputInst, ZEL_UINT32 uSrc)
{
	const INPUT_INST_DESC *psDesc = GetInputInstDesc(psState, psInputInst->eOpCode);
	if (uSrc >= psDesc->uNumSrcArgs) {
		ZOR_USER_ERROR(TV_ERR_INVALID_SRC_REG, "The atomic's comparison and new value must both be given.");
	}
}

// The value operand of a memory atomic with its absolute value, then its
// negation, applied by integer instructions.
static void ConvertAtomicValue(ZOR_STATE *psState, CODEBLOCK *psBlock, const INPUT_REGISTER *psSrc, ARG *psValue)
{
	SRC_MOD sMod;
	// The modifiers are returned in sMod rather than left for the atomic to apply. The order below
	// matters when both are set: for -5 the absolute value gives 5 and the negation -5, while the
	// reverse order would end at 5.
	ConvertSourceChannel(psState, psBlock, psSrc, 0, psValue, ZEL_TRUE, &sMod);
	if (sMod.bAbsolute) {
		ARG sAbs;
		EmitIntAbsMove(psState, psBlock, psValue, psSrc->eFormat, &sAbs);
		*psValue = sAbs;
	}
	if (sMod.bNegate) {
		ARG sNeg;
		EmitIntNegateMove(psState, psBlock, psValue, psSrc->eFormat, &sNeg);
		*psValue = sNeg;
	}
}

// The value operand (source 2, or 3 after the compare of a compare-and-exchange)
// and the compare operand; gives the value's input operand.
static const INPUT_REGISTER *ConvertAtomicValueAndCompare(ZOR_STATE *psState, CODEBLOCK *psBlock,
                                                          const INPUT_INST *psInputInst, ZEL_BOOL bCmpXchg,
                                                          ARG *psValue, ARG *psCompare)
{
	// Source 3 is required for compare-and-exchange, which also vouches for the compare in source
	// 2. For other operations *psCompare is left unset, and callers must pass a null compare to
	// the emitter. The returned operand is needed for its format, which GetAtomicOp takes.
	ZEL_UINT32 uValueSrc = bCmpXchg ? 3U : 2U;
	RequireSource(psState, psInputInst, uValueSrc);
	const INPUT_REGISTER *psValueSrc = &psInputInst->asSrc[uValueSrc];
	ConvertAtomicValue(psState, psBlock, psValueSrc, psValue);
	if (bCmpXchg) {
		ConvertAtomicValue(psState, psBlock, &psInputInst->asSrc[2], psCompare);
	}
	return psValueSrc;
}

static ZEL_BOOL SameRegister(const ARG *psA, const ARG *psB)
{
	return (psA->uType == psB->uType && psA->uNumber == psB->uNumber) ? ZEL_TRUE : ZEL_FALSE;
}

// The buffer's base plus the byte offset of the operand's x channel (and its index).
static void GetMemoryBufferAtomicAddress(ZOR_STATE *psState, CODEBLOCK *psBlock, const INPUT_REGISTER *psSrc,
                                         ARG *psAddrPair)
{
	// The low three bits of the swizzle are the x selector, the only channel an atomic address
	// uses.
	ZEL_UINT32 uSel = psSrc->u.uSwiz & 7U;
	if (uSel >= 4) {
		ZOR_USER_ERROR(TV_ERR_INVALID_SRC_REG, "Memory buffer operand must select a channel.");
	}
	// Registers are four dwords wide: register 3, channel z gives 4 * (2 + 4 * 3) = 56 bytes. The
	// product is formed in 64 bits so that register 0x10000000, at 2^32 bytes, is reported instead
	// of wrapping to offset 0.
	ZEL_UINT64 uByteOffset = 4ULL * (uSel + 4ULL * psSrc->uNum);
	if (uByteOffset > 0xFFFFFFFFULL) {
		ZOR_USER_ERROR(TV_ERR_INVALID_SRC_REG, "Memory buffer offset out of range.");
	}
	ARG asBase[2];
	GetMemoryBufferBase(psState, psBlock, psSrc->uArrayTag, asBase);
	ARG sOffset;
	InitInstArg(psState, ZOR_REGTYPE_IMMEDIATE, static_cast<ZEL_UINT32>(uByteOffset), &sOffset);
	if (psSrc->eRelativeIndex != TVREG_RELATIVEINDEX_NONE) {
		ARG sIndex;
		ZEL_UINT32 uStride;
		GetRelativeIndexArg(psState, psBlock, psSrc, &sIndex, &uStride);
		ARG sStride;
		InitInstArg(psState, ZOR_REGTYPE_IMMEDIATE, uStride, &sStride);
		ARG sIndexed = MakeNewTempArg(psState);
		// The index is scaled by its stride and the constant offset added in one instruction.
		// Index 2 with a stride of 16 and the offset 56 above would give 88. The result replaces
		// the immediate, so the add to the base is the same for both cases.
		EmitInst3Src(psState, psBlock, nullptr, nullptr, IUMAD32, &sIndexed, &sIndex, &sStride, &sOffset);
		sOffset = sIndexed;
	}
	// A fresh pair receives the sum, leaving the registers that hold the buffer's base unchanged.
	MakeNewTempArgPair(psState, psAddrPair);
	EmitAdd6432(psState, psBlock, nullptr, psAddrPair, &sOffset, asBase, ZEL_FALSE);
}

// Element 0 of the pair is the low word and element 1 the high word. A memory-buffer operand is
// resolved to base plus offset; for other types, source 1 supplies the low word and source 0 the
// high word.
void GetAtomicAddress(ZOR_STATE *psState, CODEBLOCK *psBlock, const INPUT_INST *psInputInst, ARG *psAddrPair)
{
	ZEL_UINT32 eType = psInputInst->asSrc[0].eType;
	if (eType == TVREG_TYPE_MEMORY_BUFFER || eType == TVREG_TYPE_MEMORY_BUFFER_COHERENT) {
		GetMemoryBufferAtomicAddress(psState, psBlock, &psInputInst->asSrc[0], psAddrPair);
		return;
	}
	ConvertSourceChannel(psState, psBlock, &psInputInst->asSrc[1], 0, &psAddrPair[0], ZEL_FALSE, nullptr);
	ConvertSourceChannel(psState, psBlock, &psInputInst->asSrc[0], 0, &psAddrPair[1], ZEL_FALSE, nullptr);
}

// Atomics on global memory, emitted into the current block without a split. For pixel shaders the
// dispatcher calls this through ConvertInPixelLiveBlock, so the signature must stay that of an
// input converter.
void ConvertMemAtomic(ZOR_STATE *psState, INPUT_CONV *psInputConv, const INPUT_INST *psInputInst)
{
	ZEL_UINT32 uChan = GetSingleDestChannel(psState, psInputInst, "dest write-mask must have one component");
	CODEBLOCK *psBlock = psInputConv->psBlock;
	ARG sDest;
	ConvertInputDestChannel(psState, psInputConv, &psInputInst->sDest, uChan, &sDest);
	ARG asAddress[2];
	GetAtomicAddress(psState, psBlock, psInputInst, asAddress);

	ZEL_BOOL bCmpXchg = psInputInst->eOpCode == TVOP_MEM_CMPXCHG ? ZEL_TRUE : ZEL_FALSE;
	ARG sValue;
	ARG sCompare;
	const INPUT_REGISTER *psValueSrc =
	    ConvertAtomicValueAndCompare(psState, psBlock, psInputInst, bCmpXchg, &sValue, &sCompare);
	ZEL_UINT32 uOp = GetAtomicOp(psState, psInputInst->eOpCode, psValueSrc->eFormat);
	if (uOp == ATOMIC_OP_SUB_PRE && SameRegister(&sValue, &sDest)) {
		// The operand is added back after the atomic has overwritten the destination.
		ARG sCopy = MakeNewTempArg(psState);
		EmitInst1Src(psState, psBlock, nullptr, nullptr, IMOV, &sCopy, &sValue);
		sValue = sCopy;
	}

	ZEL_BOOL bBounds = (psInputInst->uMemoryFlags & TV_MEMFLAG_RANGE_CHECK) != 0 ? ZEL_TRUE : ZEL_FALSE;
	ARG asStart[2];
	ARG sSize;
	if (bBounds) {
		// The range follows the value: sources 3 and 4 normally, 4 and 5 for compare-and-exchange.
		// The first holds the start address in channels x (low) and y (high), the second the size
		// in x. Requiring the later source covers both.
		ZEL_UINT32 uRangeSrc = (bCmpXchg ? 3U : 2U) + 1;
		RequireSource(psState, psInputInst, uRangeSrc + 1);
		ConvertSourceChannel(psState, psBlock, &psInputInst->asSrc[uRangeSrc], 0, &asStart[0], ZEL_FALSE, nullptr);
		ConvertSourceChannel(psState, psBlock, &psInputInst->asSrc[uRangeSrc], 1, &asStart[1], ZEL_FALSE, nullptr);
		ConvertSourceChannel(psState, psBlock, &psInputInst->asSrc[uRangeSrc + 1], 0, &sSize, ZEL_FALSE, nullptr);
	}
	ATOMIC_MODS sMods = {ATOMIC_BUFFER_GLOBAL, LDST_BUFFER_ANY, 0, 0, 1};
	GetC11MemoryOrder(psState, psInputInst, &sMods.eLevel, &sMods.eScope);
	EmitMemAtomic(psState, psBlock, nullptr, uOp, &sMods, &sDest, asAddress, nullptr, bCmpXchg ? &sCompare : nullptr,
	              &sValue, bBounds, bBounds ? asStart : nullptr, bBounds ? &sSize : nullptr);
}

// A new predicate: the pixel covers a sample and is not discarded (with
// bInvert: the opposite).
static void EmitPixelLivePredicate(ZOR_STATE *psState, CODEBLOCK *psBlock, ZEL_BOOL bInvert, ZEL_BOOL bPredicated,
                                   ARG *psPredOut)
{
	*psPredOut = MakeNewPredicateArg(psState);
	EmitPixelWritePredicate(psState, psBlock, bInvert, bPredicated, psPredOut);
}

// In a pixel shader the whole conversion, operands included, is placed in a block entered only by
// live pixels, so the others cause no memory side effect. Other shader types convert in place.
void ConvertInPixelLiveBlock(ZOR_STATE *psState, PFN_INPUT_CONVERTER pfnConvert, INPUT_CONV *psInputConv,
                             const INPUT_INST *psInputInst)
{
	if (psState->psSAOffsets->eShaderType != ZOR_SHADERTYPE_PIXEL) {
		pfnConvert(psState, psInputConv, psInputInst);
		return;
	}
	CODEBLOCK *psBlock = psInputConv->psBlock;
	ARG sLive;
	EmitPixelLivePredicate(psState, psBlock, ZEL_FALSE, ZEL_FALSE, &sLive);
	CODEBLOCK *psLiveBlock = CreateBlockInCfg(psState, psBlock);
	CODEBLOCK *psJoin = CreateBlockInCfg(psState, psBlock);
	SetBlockConditional(psState, psBlock, sLive.uNumber, psLiveBlock, psJoin, ZEL_FALSE);
	psInputConv->psBlock = psLiveBlock;
	pfnConvert(psState, psInputConv, psInputInst);
	// The converter may have split the block itself, so the edge to the join must leave from
	// wherever it ended and not from psLiveBlock.
	SetBlockUnconditional(psState, psInputConv->psBlock, psJoin);
	psInputConv->psBlock = psJoin;
}

// The register array flat addresses reach local memory through: the whole
// local memory without regions, the shared array of the flat-addressed
// regions with several, the one region's array otherwise.
static ZEL_UINT32 GetFlatLocalArray(ZOR_STATE *psState)
{
	const COMPUTESHADER_STATE *psCS = psState->sShader.psCS;
	// An array for the whole local memory wins over the region count, which is consulted only when
	// there is none.
	if (psCS->uLocalMemArrayIdx != ZOR_UNDEF) {
		return psCS->uLocalMemArrayIdx;
	}
	ZEL_UINT32 uRegions = psState->psSAOffsets->uLocalMemoryCount;
	if (uRegions >= 2) {
		// No region is flat-addressed: the parameter block gives flat addresses nothing to reach.
		if (psCS->uFlatAddressLocalMemArrayIdx == ZOR_UNDEF) {
			ZOR_USER_ERROR(TV_ERR_GENERIC, "psState->sShader.psCS->uFlatAddressLocalMemArrayIdx != ZOR_UNDEF");
		}
		return psCS->uFlatAddressLocalMemArrayIdx;
	}
	ZOR_ASSERT_TEXT(uRegions == 1 && psCS->asLocalMem != nullptr, "psState->psSAOffsets->uLocalMemoryCount == 1");
	ZOR_ASSERT_TEXT(psCS->asLocalMem[0].uArrayIdx != ZOR_UNDEF, "psCS->asLocalMem[0].uArrayIdx != ZOR_UNDEF");
	return psCS->asLocalMem[0].uArrayIdx;
}

// Both constants apply to the high word, where bits 16 and 17 are address bits 48 and 49. A high
// word of 0x20012 has type 0x20000, so it is global, and the address proper keeps 0x12.
#define FLAT_ADDRESS_TYPE_MASK 0x30000U
#define FLAT_ADDRESS_TYPE_GLOBAL 0x20000U

// Which memory is meant is known only at run time, so the atomic is emitted twice, in a global and
// a local block that both write sDest and meet at a join. Address, value, compare and memory order
// are worked out once, ahead of the branch.
void ConvertFlatAtomic(ZOR_STATE *psState, INPUT_CONV *psInputConv, const INPUT_INST *psInputInst)
{
	if (psState->psSAOffsets->eShaderType != ZOR_SHADERTYPE_COMPUTE) {
		ZOR_USER_ERROR(TV_ERR_GENERIC, "Flat-address atomics are only available in compute shaders.");
	}
	ZEL_UINT32 uChan = GetSingleDestChannel(psState, psInputInst, "dest write-mask must have one component");
	CODEBLOCK *psBlock = psInputConv->psBlock;
	ARG sDest;
	ConvertInputDestChannel(psState, psInputConv, &psInputInst->sDest, uChan, &sDest);
	ARG asAddress[2];
	GetAtomicAddress(psState, psBlock, psInputInst, asAddress);
	ARG sElem;
	// The element is the array's start, with offset 0; the position within the array comes
	// entirely from sLocalIndex.
	InitArrayArg(psState, GetFlatLocalArray(psState), 0, &sElem);

	// The compare-and-exchange form reads its sources as the memory-buffer form does.
	ZEL_BOOL bCmpXchg = psInputInst->eOpCode == TVOP_ATOM_FLAT_CMPXCHG ? ZEL_TRUE : ZEL_FALSE;
	ARG sValue;
	ARG sCompare;
	const INPUT_REGISTER *psValueSrc =
	    ConvertAtomicValueAndCompare(psState, psBlock, psInputInst, bCmpXchg, &sValue, &sCompare);
	ZEL_UINT32 uOp = GetAtomicOp(psState, psInputInst->eOpCode, psValueSrc->eFormat);
	ZEL_UINT32 eLevel;
	ZEL_UINT32 eScope;
	GetC11MemoryOrder(psState, psInputInst, &eLevel, &eScope);

	// Bits 48 and 49 of the address say which memory it points into.
	ARG sTypeMask, sClearMask, sGlobalType;
	InitInstArg(psState, ZOR_REGTYPE_IMMEDIATE, FLAT_ADDRESS_TYPE_MASK, &sTypeMask);
	InitInstArg(psState, ZOR_REGTYPE_IMMEDIATE, ~FLAT_ADDRESS_TYPE_MASK, &sClearMask);
	InitInstArg(psState, ZOR_REGTYPE_IMMEDIATE, FLAT_ADDRESS_TYPE_GLOBAL, &sGlobalType);
	ARG sType = MakeNewTempArg(psState);
	EmitInst2Src(psState, psBlock, nullptr, nullptr, IAND, &sType, &asAddress[1], &sTypeMask);
	ARG asClean[2];
	MakeNewTempArgPair(psState, asClean);
	// The type bits lie in the high word alone, so the low word is used as it is and only the high
	// word needs a masked copy.
	asClean[0] = asAddress[0];
	EmitInst2Src(psState, psBlock, nullptr, nullptr, IAND, &asClean[1], &asAddress[1], &sClearMask);
	ARG sLocalIndex = MakeNewTempArg(psState);
	EmitInst2Src(psState, psBlock, nullptr, nullptr, IAND, &sLocalIndex, &asAddress[0], &sClearMask);
	ARG sIsGlobal;
	EmitTestToNewPredicate(psState, psBlock, nullptr, nullptr, IICOMP32, &sIsGlobal, TEST_TYPE_EQ, &sType,
	                       &sGlobalType);

	CODEBLOCK *psGlobal = CreateBlockInCfg(psState, psBlock);
	CODEBLOCK *psLocal = CreateBlockInCfg(psState, psBlock);
	CODEBLOCK *psJoin = CreateBlockInCfg(psState, psBlock);
	// Only the exact global type goes to the global block. The other three values of the two bits
	// take the local path.
	SetBlockConditional(psState, psBlock, sIsGlobal.uNumber, psGlobal, psLocal, ZEL_FALSE);

	ATOMIC_MODS sGlobalMods = {ATOMIC_BUFFER_GLOBAL, LDST_BUFFER_ANY, eLevel, eScope, 1};
	EmitMemAtomic(psState, psGlobal, nullptr, uOp, &sGlobalMods, &sDest, asClean, nullptr,
	              bCmpXchg ? &sCompare : nullptr, &sValue, ZEL_FALSE, nullptr, nullptr);
	SetBlockUnconditional(psState, psGlobal, psJoin);

	ATOMIC_MODIFIERS sLocalMods = {LDST_BUFFER_TYPE_LOCALM, LDST_BUFFER_ANY, eLevel, eScope};
	EmitLocalMemoryAtomic(psState, psLocal, uOp, &sLocalMods, &sDest, &sElem, &sLocalIndex, &sValue,
	                      bCmpXchg ? &sCompare : nullptr);
	SetBlockUnconditional(psState, psLocal, psJoin);
	psInputConv->psBlock = psJoin;
}

// The address is a single operand here, so the remaining sources sit one lower than in
// ConvertMemAtomic: the value is source 1, or source 2 behind the compare. The forms from ANDNR to
// XORNR return nothing; their write mask is not examined and the emitter gets a null destination.
static void ConvertLocalAtomic(ZOR_STATE *psState, INPUT_CONV *psInputConv, const INPUT_INST *psInputInst)
{
	ZEL_INT32 eOpCode = psInputInst->eOpCode;
	ZEL_BOOL bNoResult = InRange(eOpCode, TVOP_ATOM_ANDNR, TVOP_ATOM_XORNR);
	ZEL_BOOL bCmpXchg = eOpCode == TVOP_ATOM_CMPXCHG ? ZEL_TRUE : ZEL_FALSE;
	CODEBLOCK *psBlock = psInputConv->psBlock;
	ARG sDest;
	if (!bNoResult) {
		ZEL_UINT32 uChan =
		    GetSingleDestChannel(psState, psInputInst, "TV_ATOM_X dest write-mask must have one component");
		ConvertInputDestChannel(psState, psInputConv, &psInputInst->sDest, uChan, &sDest);
	}
	ATOMIC_MODIFIERS sMods = {LDST_BUFFER_TYPE_LOCALM, 0, 0, 0};
	GetC11MemoryOrder(psState, psInputInst, &sMods.eLevel, &sMods.eScope);
	ARG sElem;
	ARG sIndex;
	// Besides the element and index, this stores the array number in the modifiers, which limits
	// the atomic to its own array.
	GetLocalMemoryElement(psState, psBlock, &psInputInst->asSrc[0], 0, ZEL_TRUE, &sElem, &sIndex, &sMods.uIndex);
	ZEL_UINT32 uValueSrc = bCmpXchg ? 2U : 1U;
	RequireSource(psState, psInputInst, uValueSrc);
	const INPUT_REGISTER *psValueSrc = &psInputInst->asSrc[uValueSrc];
	ARG sValue;
	ConvertSourceChannel(psState, psBlock, psValueSrc, 0, &sValue, ZEL_FALSE, nullptr);
	ARG sCompare;
	if (bCmpXchg) {
		ConvertSourceChannel(psState, psBlock, &psInputInst->asSrc[1], 0, &sCompare, ZEL_FALSE, nullptr);
	}
	ZEL_UINT32 uOp = GetAtomicOp(psState, eOpCode, psValueSrc->eFormat);
	EmitLocalMemoryAtomic(psState, psBlock, uOp, &sMods, bNoResult ? nullptr : &sDest, &sElem, &sIndex, &sValue,
	                      bCmpXchg ? &sCompare : nullptr);
}

// The load goes to a temporary first and is moved to the destination at the end. That keeps the
// load itself the last instruction of the block while its dependencies are being added.
static void ConvertAtomicLoad(ZOR_STATE *psState, INPUT_CONV *psInputConv, const INPUT_INST *psInputInst)
{
	ZEL_UINT32 uChan = GetSingleDestChannel(psState, psInputInst, "ATOM_LOAD dest write-mask must have one component");
	CODEBLOCK *psBlock = psInputConv->psBlock;
	const INPUT_REGISTER *psLocal = &psInputInst->asSrc[0];
	ZEL_UINT32 uSel = psLocal->u.uSwiz & 7U;
	if (psLocal->eType != TVREG_TYPE_LOCAL || uSel >= 4) {
		ZOR_USER_ERROR(TV_ERR_INVALID_SRC_REG, "ATOM_LOAD reads one channel of local memory.");
	}
	ZEL_UINT32 eLevel;
	ZEL_UINT32 eScope;
	GetC11MemoryOrder(psState, psInputInst, &eLevel, &eScope);
	ARG sTemp = MakeNewTempArg(psState);
	ConvertLocalMemoryAccess(psState, psBlock, &sTemp, psLocal, uSel, ZEL_TRUE);
	// An ordered load waits for every local access (and global ones above
	// level 4), not just its own region's.
	if (eLevel >= 2) {
		// Must directly follow ConvertLocalMemoryAccess: anything appended in between would
		// receive the dependencies instead of the load.
		INST *psLoad = GetLastInst(psBlock);
		ZOR_ASSERT(psLoad != nullptr);
		AddLocalOrderDeps(psState, psLoad, eLevel, LDST_BUFFER_ANY);
	}
	ARG sDest;
	ConvertInputDestChannel(psState, psInputConv, &psInputInst->sDest, uChan, &sDest);
	EmitInst1Src(psState, psBlock, nullptr, nullptr, IMOV, &sDest, &sTemp);
}

// A store is emitted as an exchange whose old value is dropped, by passing a null destination. The
// local-memory operand is the instruction's destination, so its channel comes from the write mask
// and not from a swizzle.
static void ConvertAtomicStore(ZOR_STATE *psState, INPUT_CONV *psInputConv, const INPUT_INST *psInputInst)
{
	ZEL_UINT32 uChan =
	    GetSingleDestChannel(psState, psInputInst, "ATOM_STORE dest write-mask must have one component");
	CODEBLOCK *psBlock = psInputConv->psBlock;
	ATOMIC_MODIFIERS sMods = {LDST_BUFFER_TYPE_LOCALM, 0, 0, 0};
	GetC11MemoryOrder(psState, psInputInst, &sMods.eLevel, &sMods.eScope);
	ARG sElem;
	ARG sIndex;
	GetLocalMemoryElement(psState, psBlock, &psInputInst->sDest, uChan, ZEL_FALSE, &sElem, &sIndex, &sMods.uIndex);
	ARG sValue;
	ConvertSourceChannel(psState, psBlock, &psInputInst->asSrc[0], 0, &sValue, ZEL_FALSE, nullptr);
	EmitLocalMemoryAtomic(psState, psBlock, ATOMIC_OP_XCHG, &sMods, nullptr, &sElem, &sIndex, &sValue, nullptr);
}

// Only the global-memory family is wrapped in the pixel-live test. Image and texel atomics carry
// their own skip condition, and the local and flat converters reject shaders other than compute.
// An opcode outside these ranges must not be passed in.
void ConvertAtomicInstruction(ZOR_STATE *psState, INPUT_CONV *psInputConv, const INPUT_INST *psInputInst)
{
	ZEL_INT32 eOpCode = psInputInst->eOpCode;
	if (InRange(eOpCode, TVOP_IMAGE_ATOMIC_ADD, TVOP_IMAGE_ATOMIC_CMPXCHG)) {
		ConvertImageAtomic(psState, psInputConv, psInputInst);
	} else if (InRange(eOpCode, TVOP_TEXEL_ATOMIC_ADD, TVOP_TEXEL_ATOMIC_CMPXCHG)) {
		ConvertTexelAtomic(psState, psInputConv, psInputInst);
	} else if (InRange(eOpCode, TVOP_LOCK, TVOP_RELEASE_GLOBAL)) {
		ConvertMutex(psState, psInputConv, psInputInst);
	} else if (eOpCode == TVOP_BARRIER) {
		ConvertBarrier(psState, psInputConv, psInputInst);
	} else if (InRange(eOpCode, TVOP_MEM_ADD, TVOP_MEM_CMPXCHG)) {
		ConvertInPixelLiveBlock(psState, ConvertMemAtomic, psInputConv, psInputInst);
	} else if (InRange(eOpCode, TVOP_ATOM_ADD, TVOP_ATOM_CMPXCHG)) {
		ConvertLocalAtomic(psState, psInputConv, psInputInst);
	} else if (eOpCode == TVOP_ATOM_LOAD) {
		ConvertAtomicLoad(psState, psInputConv, psInputInst);
	} else if (eOpCode == TVOP_ATOM_STORE) {
		ConvertAtomicStore(psState, psInputConv, psInputInst);
	} else if (InRange(eOpCode, TVOP_ATOM_FLAT_ADD, TVOP_ATOM_FLAT_CMPXCHG)) {
		ConvertFlatAtomic(psState, psInputConv, psInputInst);
	} else {
		ZOR_UNREACHABLE();
	}
}
