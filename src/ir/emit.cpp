/*
 * Turns requests for an operation into instructions of the intermediate representation, from plain
 * arithmetic up to memory atomics. An emitter allocates an instruction, gives it an opcode, fills
 * destinations and sources from ARG operands, and then links it into a block. The opcode goes on
 * before the operands and parameter fields, since it sets up what they are written into. The
 * larger emitters are built from the smaller ones: a load or store may first emit arithmetic for
 * its offset, and a multi-core atomic is wrapped in a mutex, barriers and a fence. Instructions
 * meant to run in sequence are linked in that sequence, because they share one insertion point or
 * are appended to the same block.
 */
#include "ir/emit.h"

#include "hw/hw_const.h"
#include "ir/atomics.h"
#include "ir/bank_rules.h"
#include "ir/cfg.h"
#include "ir/in_reg_const.h"
#include "ir/inst_query.h"
#include "ir/inst_types.h"
#include "ir/memdeps.h"
#include "ir/operand.h"
#include "ir/srcmod.h"
#include "ir/test_type.h"
#include "ir/vreg.h"

// Operand layout of loads, stores and memory atomics.
#define LD_ADDRESS_ARGINDEX 0U
// The address is a register pair in sources 0 and 1, so the offset follows at 2; for a store the
// pair is at 2 and 3 and the offset at 4.
#define LD_OFFSET_ARGINDEX 2U
#define LD_ARGUMENT_COUNT 12U
#define ST_ADDRESS_ARGINDEX 2U
#define ST_OFFSET_ARGINDEX 4U
// Store data starts right after the last optional source, 11. A load has no data sources, so its
// 12 sources end there.
#define ST_DATA_START_ARGINDEX 12U
#define LDST_FIRST_OPTIONAL_ARGINDEX 5U
#define LDST_LAST_OPTIONAL_ARGINDEX 11U
#define MEMATOM_ADDRESS_ARGINDEX 0U
#define MEMATOM_OOB_ARGINDEX 2U
#define MEMATOM_DATA_ARGINDEX 3U
#define MEMATOM_COMPARE_ARGINDEX 4U
#define MEMATOM_BOUNDS_ARGUMENT_COUNT 8U

// Atomic kinds the emitter rewrites into other operations.
#define ATOMIC_KIND_ADD 1U
#define ATOMIC_KIND_SUB 2U
#define ATOMIC_KIND_CMPXCHG 11U
#define ATOMIC_KIND_SUB_PRE 12U
#define ATOMIC_KIND_INCREMENT 16U
// The increment and decrement kinds never reach the hardware operation field: EmitMemAtomic turns
// them into an add or a subtract of 1.
#define ATOMIC_KIND_DECREMENT 17U

// Cache words of the barriers and fence that make an atomic visible to other cores.
#define MULTICORE_BARRIER_CACHE_MODE 2U
#define MULTICORE_BARRIER_PERSISTENCE 1U
#define MULTICORE_IDF_LEVEL 5U
#define MULTICORE_IDF_SCOPE 5U
#define MULTICORE_IDF_OPERATION 1U
#define MULTICORE_IDF_CACHE_MODE 1U
#define MULTICORE_ATOMIC_MUTEX 0U

/*
 * New registers.
 */

static ARG MakeNewRegisterArg(ZOR_STATE *psState, ZEL_UINT32 eType)
{
	ARG sArg;
	VREGISTER *psVReg;
	sArg.uType = eType;
	sArg.uNumber = GetNextRegister(psState, eType, &psVReg);
	sArg.psRegister = psVReg;
	sArg.uArrayOffset = 0;
	return sArg;
}

ARG MakeNewTempArg(ZOR_STATE *psState)
{
	return MakeNewRegisterArg(psState, ZOR_REGTYPE_TEMP);
}

ARG MakeNewPredicateArg(ZOR_STATE *psState)
{
	return MakeNewRegisterArg(psState, ZOR_REGTYPE_PREDICATE);
}

void MakeNewTempArgPair(ZOR_STATE *psState, ARG *psPairOut)
{
	psPairOut[0] = MakeNewTempArg(psState);
	psPairOut[1] = MakeNewTempArg(psState);
}

// Uniform registers may also live in slot registers.
static void MarkNewTempUniform(const ARG *psArg)
{
	MarkUniformRegister(psArg);
	SetRegisterSlotValid(psArg, ZEL_TRUE);
}

void MakeNewTempArgLike(ZOR_STATE *psState, const ARG *psSrcArg, ARG *psOut)
{
	ARG sNew = MakeNewTempArg(psState);
	// An uninitialized source has no defined value that could differ between instances, so its
	// copy may be uniform too. The new operand is complete before psOut is written, so psOut may
	// point at the same ARG as psSrcArg.
	if (IsUniformRegister(psSrcArg) || psSrcArg->uType == ZOR_REGTYPE_UNINITIALIZED) {
		MarkNewTempUniform(&sNew);
	}
	*psOut = sNew;
}

ARG MakeNewUniformTempArg(ZOR_STATE *psState)
{
	ARG sNew = MakeNewTempArg(psState);
	MarkNewTempUniform(&sNew);
	return sNew;
}

ARG MakeImmediateArg(ZOR_STATE *psState, ZEL_UINT32 uValue)
{
	ARG sArg;
	InitInstArg(psState, ZOR_REGTYPE_IMMEDIATE, uValue, &sArg);
	return sArg;
}

/*
 * Plain emitters.
 */

static INST *NewInst(ZOR_STATE *psState, const INST *psSrcPosInst, IOPCODE eOpcode, const ARG *psDest)
{
	// The instruction belongs to no block yet; each caller fills in the sources and then links it.
	INST *psInst = AllocateInst(psState, psSrcPosInst);
	SetOpcodeAndDestCount(psState, psInst, eOpcode, 1);
	// Without a destination operand, destination 0 stays as the opcode set-up left it; it is not
	// marked unused.
	if (psDest != nullptr) {
		SetDestFromArg(psState, psInst, 0, psDest);
	}
	return psInst;
}

// A null source leaves the slot untouched, unlike EmitInst3Src, which marks such a slot unused.
static void SetSrcIfGiven(ZOR_STATE *psState, INST *psInst, ZEL_UINT32 uSrcIdx, const ARG *psSrc)
{
	if (psSrc != nullptr) {
		SetSrcFromArg(psState, psInst, uSrcIdx, psSrc);
	}
}

INST *EmitInst0Src(ZOR_STATE *psState, CODEBLOCK *psBlock, const INST *psSrcPosInst, INST *psInsertBefore,
                   IOPCODE eOpcode, const ARG *psDest)
{
	INST *psInst = NewInst(psState, psSrcPosInst, eOpcode, psDest);
	InsertInstBefore(psState, psBlock, psInst, psInsertBefore);
	return psInst;
}

INST *EmitInst1Src(ZOR_STATE *psState, CODEBLOCK *psBlock, const INST *psSrcPosInst, INST *psInsertBefore,
                   IOPCODE eOpcode, const ARG *psDest, const ARG *psSrc0)
{
	ZOR_ASSERT(psSrc0 != NULL);
	INST *psInst = NewInst(psState, psSrcPosInst, eOpcode, psDest);
	SetSrcFromArg(psState, psInst, 0, psSrc0);
	InsertInstBefore(psState, psBlock, psInst, psInsertBefore);
	return psInst;
}

INST *EmitInst2Src(ZOR_STATE *psState, CODEBLOCK *psBlock, const INST *psSrcPosInst, INST *psInsertBefore,
                   IOPCODE eOpcode, const ARG *psDest, const ARG *psSrc0, const ARG *psSrc1)
{
	INST *psInst = NewInst(psState, psSrcPosInst, eOpcode, psDest);
	SetSrcIfGiven(psState, psInst, 0, psSrc0);
	SetSrcIfGiven(psState, psInst, 1, psSrc1);
	InsertInstBefore(psState, psBlock, psInst, psInsertBefore);
	return psInst;
}

INST *EmitInst3Src(ZOR_STATE *psState, CODEBLOCK *psBlock, const INST *psSrcPosInst, INST *psInsertBefore,
                   IOPCODE eOpcode, const ARG *psDest, const ARG *psSrc0, const ARG *psSrc1, const ARG *psSrc2)
{
	// The range check has to come first, because the next line uses the opcode as an index into
	// the description table.
	ZOR_ASSERT(eOpcode < IOPCODE_MAX);
	ZOR_ASSERT(g_psInstDesc[eOpcode].uDefaultArgumentCount == 3);
	INST *psInst = NewInst(psState, psSrcPosInst, eOpcode, psDest);
	const ARG *apsSrcs[] = {psSrc0, psSrc1, psSrc2};
	for (ZEL_UINT32 uSrc = 0; uSrc < 3; uSrc++) {
		if (apsSrcs[uSrc] != nullptr) {
			SetSrcFromArg(psState, psInst, uSrc, apsSrcs[uSrc]);
		} else {
			SetSrcUnused(psState, psInst, uSrc);
		}
	}
	InsertInstBefore(psState, psBlock, psInst, psInsertBefore);
	return psInst;
}

INST *EmitInst4Src(ZOR_STATE *psState, CODEBLOCK *psBlock, const INST *psSrcPosInst, INST *psInsertBefore,
                   IOPCODE eOpcode, const ARG *psDest, const ARG *psSrc0, const ARG *psSrc1, const ARG *psSrc2,
                   const ARG *psSrc3)
{
	// None of the four sources may be left out here; a caller with an absent operand must pass an
	// ARG that says so.
	ZOR_ASSERT(psSrc0 != NULL && psSrc1 != NULL && psSrc2 != NULL && psSrc3 != NULL);
	INST *psInst = NewInst(psState, psSrcPosInst, eOpcode, psDest);
	SetSrcFromArg(psState, psInst, 0, psSrc0);
	SetSrcFromArg(psState, psInst, 1, psSrc1);
	SetSrcFromArg(psState, psInst, 2, psSrc2);
	SetSrcFromArg(psState, psInst, 3, psSrc3);
	InsertInstBefore(psState, psBlock, psInst, psInsertBefore);
	return psInst;
}

/*
 * Compares.
 */

INST *EmitTestInst(ZOR_STATE *psState, CODEBLOCK *psBlock, const INST *psSrcPosInst, INST *psInsertBefore,
                   IOPCODE eOpcode, const ARG *psDest, const ARG *psSrc0, const ARG *psSrc2, const ARG *psSrc3,
                   TEST_TYPE eTestType)
{
	// No hardware constant need hold the zero: the immediate serves then.
	ARG sZero;
	InitHwConstOrImmediateArg(psState, 0, &sZero);
	// The zero takes source 1, so the caller's psSrc2 and psSrc3 land in the slots their names
	// give. All three caller sources must be non-null, as EmitInst4Src asserts.
	INST *psInst =
	    EmitInst4Src(psState, psBlock, psSrcPosInst, psInsertBefore, eOpcode, psDest, psSrc0, &sZero, psSrc2, psSrc3);
	SetInstTestType(psState, psInst, eTestType);
	return psInst;
}

// The new predicate is written to psDestOut before the sources are read, so psDestOut must not
// point at the same ARG as psSrc0 or psSrc1. The caller uses it afterwards as the operand that
// holds the test's result.
INST *EmitTestToNewPredicate(ZOR_STATE *psState, CODEBLOCK *psBlock, const INST *psSrcPosInst,
                             INST *psInsertBefore, IOPCODE eOpcode, ARG *psDestOut, TEST_TYPE eTestType,
                             const ARG *psSrc0, const ARG *psSrc1)
{
	*psDestOut = MakeNewPredicateArg(psState);
	INST *psInst =
	    EmitInst2Src(psState, psBlock, psSrcPosInst, psInsertBefore, eOpcode, psDestOut, psSrc0, psSrc1);
	SetInstTestType(psState, psInst, eTestType);
	return psInst;
}

/*
 * 64-bit forms.
 */

static INST *NewPairInst(ZOR_STATE *psState, IOPCODE eOpcode, const ARG *psDestPair)
{
	// The 64-bit pair forms that use this helper take no source position from another instruction,
	// hence the null. Destination 0 is the low word and destination 1 the high word.
	INST *psInst = AllocateInst(psState, nullptr);
	SetOpcodeAndDestCount(psState, psInst, eOpcode, 2);
	SetDestFromArg(psState, psInst, 0, &psDestPair[0]);
	SetDestFromArg(psState, psInst, 1, &psDestPair[1]);
	return psInst;
}

INST *EmitAdd6432(ZOR_STATE *psState, CODEBLOCK *psBlock, INST *psInsertBefore, const ARG *psDestPair,
                  const ARG *psSrc32, const ARG *psSrcPair, ZEL_BOOL bSigned)
{
	INST *psInst = NewPairInst(psState, bSigned ? ISADD6432 : IUADD6432, psDestPair);
	// The operand order differs from the parameter order: the 64-bit pair fills sources 0 and 1,
	// and the 32-bit addend comes last.
	SetSrcFromArg(psState, psInst, 0, &psSrcPair[0]);
	SetSrcFromArg(psState, psInst, 1, &psSrcPair[1]);
	SetSrcFromArg(psState, psInst, 2, psSrc32);
	InsertInstBefore(psState, psBlock, psInst, psInsertBefore);
	return psInst;
}

INST *EmitMulAdd64(ZOR_STATE *psState, CODEBLOCK *psBlock, INST *psInsertBefore, const ARG *psDestPair,
                   const ARG *psSrc0, const ARG *psSrc1, const ARG *psAddPair, ZEL_BOOL bSigned)
{
	INST *psInst = NewPairInst(psState, bSigned ? ISMADD64 : IUMADD64, psDestPair);
	SetSrcFromArg(psState, psInst, 0, psSrc0);
	SetSrcFromArg(psState, psInst, 1, psSrc1);
	// The two factors are single registers in sources 0 and 1; the 64-bit addend follows as a
	// pair, low word in source 2.
	SetSrcFromArg(psState, psInst, 2, &psAddPair[0]);
	SetSrcFromArg(psState, psInst, 3, &psAddPair[1]);
	InsertInstBefore(psState, psBlock, psInst, psInsertBefore);
	return psInst;
}

INST *EmitMulHigh32(ZOR_STATE *psState, CODEBLOCK *psBlock, const INST *psSrcPosInst, INST *psInsertBefore,
                    ZEL_BOOL bSigned, const ARG *psDestHigh, const ARG *psSrc0, const ARG *psSrc1)
{
	INST *psInst = AllocateInst(psState, psSrcPosInst);
	SetOpcodeAndDestCount(psState, psInst, bSigned ? IIMUL32 : IUMUL32, 2);
	// The multiply writes the low word to destination 0 and the high word to destination 1, so
	// both must exist even though the low one is dropped. For 0x80000000 x 4 the high word is 2
	// unsigned, but 0xFFFFFFFE signed, which is why bSigned matters here.
	SetDestUnused(psState, psInst, 0);
	SetDestFromArg(psState, psInst, 1, psDestHigh);
	SetSrcFromArg(psState, psInst, 0, psSrc0);
	SetSrcFromArg(psState, psInst, 1, psSrc1);
	InsertInstBefore(psState, psBlock, psInst, psInsertBefore);
	return psInst;
}

/*
 * PHIs.
 */

INST *EmitPhiInst(ZOR_STATE *psState, CODEBLOCK *psBlock, const INST *psSrcPosInst, const ARG *psDest)
{
	INST *psInst = AllocateInst(psState, psSrcPosInst);
	SetOpcode(psState, psInst, IPHI);
	// The argument list starts empty and grows as SetPhiArgForEdge is called for the incoming
	// edges.
	SetArgumentCount(psState, psInst, 0);
	SetDestFromArg(psState, psInst, 0, psDest);
	// PHIs go to the front because they take their values on entry to the block, ahead of its
	// ordinary instructions.
	PrependInst(psState, psBlock, psInst);
	return psInst;
}

INST *EmitPhiTakingDest(ZOR_STATE *psState, CODEBLOCK *psBlock, INST *psFrom, ZEL_UINT32 uDest)
{
	INST *psInst = AllocateInst(psState, psFrom);
	SetOpcode(psState, psInst, IPHI);
	SetArgumentCount(psState, psInst, 0);
	// The destination is moved, not copied, so that the register keeps a single definition; psFrom
	// is therefore changed by this call.
	MoveDest(psState, psInst, 0, psFrom, uDest);
	PrependInst(psState, psBlock, psInst);
	return psInst;
}

void SetPhiArgForEdge(ZOR_STATE *psState, INST *psPhiInst, const CODEBLOCK *psEdgeSrc, ZEL_UINT32 uEdgeNum,
                      const ARG *psArg)
{
	// Both the edge and the PHI must already be in place: the edge number has to exist in the
	// source block, and the PHI must be linked into the block that the edge leads to.
	ZOR_ASSERT(uEdgeNum < psEdgeSrc->uNumSuccs);
	const CODEBLOCK_EDGE *psOutEdge = &psEdgeSrc->asSuccs[uEdgeNum];
	ZOR_ASSERT(psOutEdge->psDest == psPhiInst->psBlock);
	ZOR_ASSERT(psPhiInst->eOpcode == IPHI);

	// The argument of an edge sits at the edge's place among the predecessors.
	ZEL_UINT32 uArgIdx = psOutEdge->uDestIdx;
	ZEL_UINT32 uOldCount = GetArgumentCount(psPhiInst);
	// Edges may be given in any order. If the PHI is empty and the edge has place 2, the count
	// becomes 3, arguments 0 and 1 are filled as uninitialized, and argument 2 is set below. A
	// later call for place 1 finds the slot there and just replaces the filler.
	if (uArgIdx >= uOldCount) {
		SetArgumentCount(psState, psPhiInst, uArgIdx + 1);
		for (ZEL_UINT32 uArg = uOldCount; uArg < uArgIdx; uArg++) {
			SetSrc(psState, psPhiInst, uArg, ZOR_REGTYPE_UNINITIALIZED, 0);
		}
	}
	SetSrcFromArg(psState, psPhiInst, uArgIdx, psArg);
}

/*
 * Memory access.
 */

INST *EmitIndexedLoadStore(ZOR_STATE *psState, CODEBLOCK *psBlock, const INST *psSrcPosInst, INST *psInsertBefore,
                           IOPCODE eOpcode, const ARG *psDest, const ARG *psBase, const ARG *psIndex)
{
	ZOR_ASSERT(eOpcode == IIDXLOAD || eOpcode == IIDXSTORE);
	INST *psInst = AllocateInst(psState, psSrcPosInst);
	SetOpcodeAndDestCount(psState, psInst, eOpcode, 3);
	if (psDest != nullptr) {
		SetDestFromArg(psState, psInst, 0, psDest);
	}
	// The opcode is given three destinations, but this form produces only the first, so the other
	// two must be marked unused.
	SetDestUnused(psState, psInst, 1);
	SetDestUnused(psState, psInst, 2);
	SetSrcIfGiven(psState, psInst, 0, psBase);
	SetSrcIfGiven(psState, psInst, 1, psIndex);
	SetSrcUnused(psState, psInst, 2);
	// Neither an index update nor a test is asked for, so the instruction does nothing but the
	// indexed move.
	psInst->u.psIdxRW->eIdxOperation = ISA_MOV_IDX_OP_NONE;
	psInst->u.psIdxRW->eTestOperation = ISA_MOV_TST_OP_ECOUNT;
	InsertInstBefore(psState, psBlock, psInst, psInsertBefore);
	return psInst;
}

INST *EmitIndexedArrayLoadStore(ZOR_STATE *psState, CODEBLOCK *psBlock, const INST *psTemplateInst,
                                INST *psInsertBefore, const ARG *psValue, const ARG *psElement, const ARG *psIndex,
                                ZEL_UINT32 uStride, ZEL_BOOL bLoad)
{
	ARG sScaledIndex = *psIndex;
	// The index counts elements and is scaled to registers first: index 5 with stride 4 gives 20.
	// A stride of 0 or 1 emits no multiply and uses the index as it is.
	if (uStride > 1) {
		ARG sStride;
		InitInstArg(psState, ZOR_REGTYPE_IMMEDIATE, uStride, &sStride);
		sScaledIndex = MakeNewTempArg(psState);
		EmitInst2Src(psState, psBlock, psTemplateInst, psInsertBefore, IUMUL16, &sScaledIndex, psIndex, &sStride);
	}
	INST *psInst;
	if (bLoad) {
		psInst = EmitIndexedLoadStore(psState, psBlock, psTemplateInst, psInsertBefore, IIDXLOAD, psValue, psElement,
		                              &sScaledIndex);
	} else {
		// For a store the roles swap: the array element goes in as the destination and the value
		// as the base source.
		psInst = EmitIndexedLoadStore(psState, psBlock, psTemplateInst, psInsertBefore, IIDXSTORE, psElement, psValue,
		                              &sScaledIndex);
	}
	// The stride is recorded on the instruction as well, even when the multiply above has already
	// been applied to the index.
	SetIdxRWParam1(psState, psInst, uStride);
	return psInst;
}

INST *CreateLoadStoreInst(ZOR_STATE *psState, const INST *psSrcPosInst, IOPCODE eOpcode)
{
	// Whatever is not one of these two loads is handled as a store, and the assert below then
	// limits it to the four store opcodes.
	ZEL_BOOL bLoad = (eOpcode == ILD || eOpcode == ILDFLAT) ? ZEL_TRUE : ZEL_FALSE;
	if (!bLoad) {
		ZOR_ASSERT((eOpcode == IST) || (eOpcode == ISTTILED) || (eOpcode == IST_TEXEL) || (eOpcode == ISTFLAT));
	}
	INST *psInst = AllocateInst(psState, psSrcPosInst);
	if (bLoad) {
		SetOpcode(psState, psInst, eOpcode);
	} else {
		// A store writes no register, so its destination count is forced to 0; a load keeps the
		// opcode's count until EmitLoadStore sets the real one.
		SetOpcodeAndDestCount(psState, psInst, eOpcode, 0);
	}
	for (ZEL_UINT32 uArg = LDST_FIRST_OPTIONAL_ARGINDEX; uArg <= LDST_LAST_OPTIONAL_ARGINDEX; uArg++) {
		SetSrcUnused(psState, psInst, uArg);
	}
	return psInst;
}

// Whole values are compared, not single bits. A static offset with both signedness bits set (3) is
// no mismatch, while a dynamic offset of 3 against a signed static one (1) is.
static ZEL_BOOL IsSignedMismatch(ZEL_UINT32 eStaticOffsetSigned, ZEL_UINT32 eDynOffsetSigned)
{
	return (eStaticOffsetSigned == ZOR_SIGNEDNESS_SIGNED && eDynOffsetSigned != ZOR_SIGNEDNESS_SIGNED) ? ZEL_TRUE
	                                                                                                  : ZEL_FALSE;
}

static void WarnOffsetOverflow(ZOR_STATE *psState)
{
	ZorWarning(psState, "Possible overflow when calculating final offset for load/store");
}

// The offset source of a non-flat access: static + dynamic x scale.
static void SetLoadStoreOffset(ZOR_STATE *psState, CODEBLOCK *psBlock, const INST *psSrcPosInst,
                               INST *psInsertBefore, INST *psInst, ZEL_UINT32 uOffsetArg,
                               ZEL_UINT32 uStaticOffsetInBytes, ZEL_UINT32 eStaticOffsetSigned,
                               const ARG *psDynamicOffset, ZEL_UINT32 uDynOffsetScale, ZEL_UINT32 eDynOffsetSigned)
{
	ZOR_ASSERT(eStaticOffsetSigned != ZOR_SIGNEDNESS_UNKNOWN);
	ARG sDynamicOffset;
	// A missing dynamic offset becomes the immediate 0, so the folding below handles it: a static
	// offset of 16 alone gives the immediate 16 and emits no instruction.
	if (psDynamicOffset == nullptr || psDynamicOffset->uType == ZOR_REGTYPE_UNUSEDSOURCE) {
		sDynamicOffset = MakeImmediateArg(psState, 0);
		eDynOffsetSigned = ZOR_SIGNEDNESS_UNSIGNED;
	} else {
		ZOR_ASSERT(eDynOffsetSigned != ZOR_SIGNEDNESS_UNKNOWN);
		sDynamicOffset = *psDynamicOffset;
	}

	if (sDynamicOffset.uType == ZOR_REGTYPE_IMMEDIATE) {
		// The sum is done in 64 bits so that the static part keeps its sign. The value 0xFFFFFFF0
		// read as signed is -16, and with a dynamic 4 x 8 the total is 16. Read as unsigned, the
		// same sum is 4294967312, which is over the limit, so it is left to emitted arithmetic.
		ZEL_INT64 iStatic = eStaticOffsetSigned == ZOR_SIGNEDNESS_SIGNED
		                        ? static_cast<ZEL_INT64>(static_cast<ZEL_INT32>(uStaticOffsetInBytes))
		                        : static_cast<ZEL_INT64>(uStaticOffsetInBytes);
		ZEL_INT64 iOffset = iStatic + static_cast<ZEL_INT64>(sDynamicOffset.uNumber) *
		                                  static_cast<ZEL_INT64>(uDynOffsetScale);
		// A negative total wraps to the 32-bit offset the hardware adds.
		if (iOffset <= static_cast<ZEL_INT64>(0xFFFFFFFEU)) {
			// A total of -16 is stored as 0xFFFFFFF0. A total of exactly 0xFFFFFFFF is not folded
			// and goes on to the code below.
			SetSrc(psState, psInst, uOffsetArg, ZOR_REGTYPE_IMMEDIATE, static_cast<ZEL_UINT32>(iOffset));
			return;
		}
	}
	// With nothing to add and a scale of 1, the dynamic operand can serve directly and no
	// temporary is needed.
	if (uStaticOffsetInBytes == 0 && uDynOffsetScale == 1) {
		SetSrcFromArg(psState, psInst, uOffsetArg, &sDynamicOffset);
		return;
	}

	ARG sTotal = MakeNewTempArg(psState);
	ARG sStatic = MakeImmediateArg(psState, uStaticOffsetInBytes);
	ZEL_BOOL bMismatch = IsSignedMismatch(eStaticOffsetSigned, eDynOffsetSigned);
	// The cheapest form that covers the case is chosen. A scale of 4 with a static offset of 16
	// becomes one multiply-add, dynamic x 4 + 16; without a static offset it is a plain multiply;
	// a scale of 1 needs just the add.
	if (uDynOffsetScale > 1) {
		ARG sScale = MakeImmediateArg(psState, uDynOffsetScale);
		if (uStaticOffsetInBytes != 0) {
			// The warning does not stop the emission: a signed static offset beside a dynamic one
			// not marked signed switches to the signed opcode. The pure multiply has no static
			// part, so it skips this check.
			if (bMismatch) {
				WarnOffsetOverflow(psState);
			}
			EmitInst3Src(psState, psBlock, psSrcPosInst, psInsertBefore, bMismatch ? IIMAD32 : IUMAD32, &sTotal,
			             &sDynamicOffset, &sScale, &sStatic);
		} else {
			EmitInst2Src(psState, psBlock, psSrcPosInst, psInsertBefore, IUMUL32, &sTotal, &sDynamicOffset,
			             &sScale);
		}
	} else {
		if (bMismatch) {
			WarnOffsetOverflow(psState);
		}
		EmitInst2Src(psState, psBlock, psSrcPosInst, psInsertBefore, bMismatch ? IIADD32 : IUADD32, &sTotal,
		             &sDynamicOffset, &sStatic);
	}
	SetSrcFromArg(psState, psInst, uOffsetArg, &sTotal);
}

INST *EmitLoadStore(ZOR_STATE *psState, CODEBLOCK *psBlock, const INST *psSrcPosInst, INST *psInsertBefore,
                    ZEL_BOOL bLoad, ZEL_UINT32 uFlatKind, ZEL_UINT32 uSourceDestCount, ZEL_UINT32 uRegSizeInBytes,
                    const ARG *psAddressPair, ZEL_UINT32 uStaticOffsetInBytes, ZEL_UINT32 eStaticOffsetSigned,
                    const ARG *psDynamicOffset, ZEL_UINT32 uDynOffsetScale, ZEL_UINT32 eDynOffsetSigned)
{
	ZOR_ASSERT(uSourceDestCount > 0);
	const ARG *psAddress = psAddressPair;
	ZOR_ASSERT(psAddress != NULL);

	INST *psInst;
	ZEL_UINT32 uAddressArg;
	ZEL_UINT32 uOffsetArg;
	if (bLoad) {
		// The flat kind is a distance between opcodes: 0 keeps ILD, and another kind must land on
		// ILDFLAT, or CreateLoadStoreInst would take the opcode for a store.
		psInst = CreateLoadStoreInst(psState, psSrcPosInst, static_cast<IOPCODE>(ILD + uFlatKind));
		SetDestCount(psState, psInst, uSourceDestCount);
		SetArgumentCount(psState, psInst, LD_ARGUMENT_COUNT);
		uAddressArg = LD_ADDRESS_ARGINDEX;
		uOffsetArg = LD_OFFSET_ARGINDEX;
	} else {
		psInst = CreateLoadStoreInst(psState, psSrcPosInst, static_cast<IOPCODE>(IST + uFlatKind));
		// Keeps the source count computed in the next line from wrapping past 32 bits.
		ZOR_ASSERT(uSourceDestCount <= 0xFFFFFFFFU - ST_DATA_START_ARGINDEX);
		// A store of 3 registers gets 15 sources. Sources 12 to 14 are still to be filled by the
		// caller after this method returns.
		SetArgumentCount(psState, psInst, ST_DATA_START_ARGINDEX + uSourceDestCount);
		uAddressArg = ST_ADDRESS_ARGINDEX;
		uOffsetArg = ST_OFFSET_ARGINDEX;
	}
	// The product is formed in 64 bits so that the assert can catch an overflow: 0x40000000
	// registers of 4 bytes would wrap to a size of 0 in 32 bits.
	ZEL_UINT64 uDataSize = static_cast<ZEL_UINT64>(uSourceDestCount) * uRegSizeInBytes;
	ZOR_ASSERT(uDataSize <= 0xFFFFFFFFU);
	SetMemLoadStoreDataSize(psState, psInst, static_cast<ZEL_UINT32>(uDataSize));
	SetSrcFromArg(psState, psInst, uAddressArg, &psAddress[0]);
	SetSrcFromArg(psState, psInst, uAddressArg + 1, &psAddress[1]);

	if (uFlatKind != 0) {
		// A flat address already holds every offset.
		ZOR_ASSERT(psDynamicOffset == NULL);
		ZOR_ASSERT(uStaticOffsetInBytes == 0);
		SetSrc(psState, psInst, uOffsetArg, ZOR_REGTYPE_IMMEDIATE, 0);
	} else {
		SetLoadStoreOffset(psState, psBlock, psSrcPosInst, psInsertBefore, psInst, uOffsetArg, uStaticOffsetInBytes,
		                   eStaticOffsetSigned, psDynamicOffset, uDynOffsetScale, eDynOffsetSigned);
	}
	// The access is linked after its offset is worked out. Both use the same insertion point, so
	// the offset arithmetic ends up ahead of the access that reads it.
	InsertInstBefore(psState, psBlock, psInst, psInsertBefore);
	return psInst;
}

INST *InsertMemBarrierBefore(ZOR_STATE *psState, CODEBLOCK *psBlock, ZEL_UINT32 eBufferType, INST *psBeforeInst)
{
	INST *psBarrier = AllocateInst(psState, nullptr);
	SetOpcodeAndDestCount(psState, psBarrier, IMEMBARRIER, 0);
	MEMBARRIER_PARAMS *psParams = psBarrier->u.psMemBarrier;
	psParams->sCacheDetails.eCacheMode = MULTICORE_BARRIER_CACHE_MODE;
	psParams->sCacheDetails.ePersistence = MULTICORE_BARRIER_PERSISTENCE;
	psParams->uWord8 = 1;
	// The dependency covers a whole buffer type rather than one address, so the barrier orders
	// accesses to any buffer of that type.
	AddMemDepAny(psState, psBarrier, eBufferType);
	InsertInstBefore(psState, psBlock, psBarrier, psBeforeInst);
	return psBarrier;
}

static ZEL_BOOL PolicySetsAtomicPersistence(const ZOR_STATE *psState)
{
	// The pointer is tested before it is followed below. A true result makes EmitMemAtomic leave
	// the persistence field as the opcode set-up left it, instead of taking it from the memory
	// descriptor.
	if (psState->psSAOffsets == nullptr || (psState->uCompilerFlags & TV_OPENCL) == 0) {
		return ZEL_FALSE;
	}
	const TALVERN_MEMORY_CACHE_POLICY *psPolicy = psState->psSAOffsets->psMemoryCachePolicy;
	return (psPolicy != nullptr && psPolicy->bApplyToAtomics != 0) ? ZEL_TRUE : ZEL_FALSE;
}

// Used on both sides of a multi-core atomic. It does not touch uWord8; EmitMemAtomic sets that on
// the leading barrier alone.
static INST *AppendMultiCoreBarrier(ZOR_STATE *psState, CODEBLOCK *psBlock, const INST *psSrcPosInst,
                                    ZEL_UINT32 eBufferType)
{
	INST *psBarrier = AllocateInst(psState, psSrcPosInst);
	SetOpcodeAndDestCount(psState, psBarrier, IMEMBARRIER, 0);
	psBarrier->u.psMemBarrier->sCacheDetails.eCacheMode = MULTICORE_BARRIER_CACHE_MODE;
	psBarrier->u.psMemBarrier->sCacheDetails.ePersistence = MULTICORE_BARRIER_PERSISTENCE;
	AddMemDepAny(psState, psBarrier, eBufferType);
	AppendInst(psState, psBlock, psBarrier);
	return psBarrier;
}

static void SetSrcOrZero(ZOR_STATE *psState, INST *psInst, ZEL_UINT32 uSrcIdx, const ARG *psArg)
{
	if (psArg != nullptr) {
		SetSrcFromArg(psState, psInst, uSrcIdx, psArg);
	} else {
		// An absent operand is written as an immediate 0, not as an unused source, so the
		// instruction still has a value to read there.
		SetSrc(psState, psInst, uSrcIdx, ZOR_REGTYPE_IMMEDIATE, 0);
	}
}

INST *EmitMemAtomic(ZOR_STATE *psState, CODEBLOCK *psBlock, const INST *psSrcPosInst, ZEL_UINT32 eAtomicKind,
                    const ATOMIC_MODS *psMemDesc, const ARG *psDest, const ARG *psAddressPair,
                    const ARG *psOOBPredicate, const ARG *psCompare, const ARG *psData, ZEL_BOOL bWithBounds,
                    const ARG *psStartAddrPair, const ARG *psBufferSize)
{
	// In multi-core mode the block receives, in this order: mutex taken, barrier, atomic, barrier,
	// fence, mutex released. Everything is appended, so the order of the code here is the order in
	// the block.
	ZEL_BOOL bMultiCore = (psState->uCompilerFlags & TV_MULTICORE_ATOMICS) != 0 ? ZEL_TRUE : ZEL_FALSE;
	if (bMultiCore) {
		// Other cores' atomics on the same memory are held off by a mutex.
		EmitMutexInst(psState, psBlock, psSrcPosInst, ZEL_TRUE, MULTICORE_ATOMIC_MUTEX);
		INST *psBarrier = AppendMultiCoreBarrier(psState, psBlock, psSrcPosInst, psMemDesc->eBufferType);
		psBarrier->u.psMemBarrier->uWord8 = 1;
	}

	INST *psAtomic = AllocateInst(psState, psSrcPosInst);
	SetOpcode(psState, psAtomic, IMEMATOM);
	MEMATOMIC_PARAMS *psParams = psAtomic->u.psMemAtomic;
	// The increment and decrement cases supply their own 1 and never read psData. A kind not
	// listed is passed on with its number unchanged, so it must already be a valid operation
	// value.
	switch (eAtomicKind) {
	case ATOMIC_KIND_INCREMENT:
		psParams->eOperation = ATOMIC_KIND_ADD;
		SetSrc(psState, psAtomic, MEMATOM_DATA_ARGINDEX, ZOR_REGTYPE_IMMEDIATE, 1);
		break;
	case ATOMIC_KIND_DECREMENT:
		psParams->eOperation = ATOMIC_KIND_SUB;
		SetSrc(psState, psAtomic, MEMATOM_DATA_ARGINDEX, ZOR_REGTYPE_IMMEDIATE, 1);
		break;
	case ATOMIC_KIND_SUB_PRE:
		psParams->eOperation = ATOMIC_KIND_SUB;
		SetSrcFromArg(psState, psAtomic, MEMATOM_DATA_ARGINDEX, psData);
		break;
	default:
		psParams->eOperation = eAtomicKind;
		SetSrcFromArg(psState, psAtomic, MEMATOM_DATA_ARGINDEX, psData);
		break;
	}
	psParams->uWord11 = bWithBounds;
	if (bWithBounds) {
		// Sources 0 to 4 are set in this method; the count of 8 leaves three more for the start
		// address pair and the buffer size filled in further down.
		SetArgumentCount(psState, psAtomic, MEMATOM_BOUNDS_ARGUMENT_COUNT);
	}

	// The atomic always returns the old value into a register.
	if (psDest->uType == ZOR_REGTYPE_UNUSEDDEST) {
		// A caller that does not want the old value passes an operand of the unused type, not a
		// null pointer; the result then goes to a temporary that nobody reads.
		ARG sResult = MakeNewTempArg(psState);
		SetDestFromArg(psState, psAtomic, 0, &sResult);
	} else {
		SetDestFromArg(psState, psAtomic, 0, psDest);
	}
	SetSrcFromArg(psState, psAtomic, MEMATOM_ADDRESS_ARGINDEX, &psAddressPair[0]);
	SetSrcFromArg(psState, psAtomic, MEMATOM_ADDRESS_ARGINDEX + 1, &psAddressPair[1]);
	SetSrcOrZero(psState, psAtomic, MEMATOM_OOB_ARGINDEX, psOOBPredicate);
	// Compare-exchange is the one kind that reads psCompare, and it must have it; for other kinds
	// the argument is ignored and the slot marked unused.
	if (eAtomicKind == ATOMIC_KIND_CMPXCHG) {
		ZOR_ASSERT(psCompare != NULL);
		SetSrcFromArg(psState, psAtomic, MEMATOM_COMPARE_ARGINDEX, psCompare);
	} else {
		SetSrcUnused(psState, psAtomic, MEMATOM_COMPARE_ARGINDEX);
	}

	AddMemDepAny(psState, psAtomic, psMemDesc->eBufferType);
	psParams->sCacheDetails.eLevel = psMemDesc->eLevel;
	psParams->sCacheDetails.eScope = psMemDesc->eScope;
	if (!PolicySetsAtomicPersistence(psState)) {
		psParams->sCacheDetails.ePersistence = psMemDesc->eCachePersistence;
	}
	if (bWithBounds) {
		SetMemStartAddrSrcs(psState, psAtomic, psStartAddrPair);
		SetMemBufferSizeSrc(psState, psAtomic, psBufferSize);
	}
	AppendInst(psState, psBlock, psAtomic);

	if (bMultiCore) {
		// The barrier and the fence on the same address pair come before the mutex is released.
		// Released earlier, the mutex would let another core start its atomic before this one has
		// been made visible.
		AppendMultiCoreBarrier(psState, psBlock, psSrcPosInst, psMemDesc->eBufferType);
		INST *psFence = AllocateInst(psState, psSrcPosInst);
		SetOpcodeAndDestCount(psState, psFence, IIDF, 0);
		SetSrcFromArg(psState, psFence, 0, &psAddressPair[0]);
		SetSrcFromArg(psState, psFence, 1, &psAddressPair[1]);
		SetSrcOrZero(psState, psFence, 2, psOOBPredicate);
		AddMemDepAny(psState, psFence, psMemDesc->eBufferType);
		IDF_PARAMS *psIdf = psFence->u.psIdf;
		psIdf->sCacheDetails.eLevel = MULTICORE_IDF_LEVEL;
		psIdf->sCacheDetails.eScope = MULTICORE_IDF_SCOPE;
		psIdf->uWord0 = MULTICORE_IDF_OPERATION;
		psIdf->sCacheDetails.eCacheMode = MULTICORE_IDF_CACHE_MODE;
		AppendInst(psState, psBlock, psFence);
		EmitMutexInst(psState, psBlock, psSrcPosInst, ZEL_FALSE, MULTICORE_ATOMIC_MUTEX);
	}

	if (eAtomicKind == ATOMIC_KIND_SUB_PRE && psDest->uType != ZOR_REGTYPE_UNUSEDDEST) {
		// The atomic returned the old value; the caller wants old - data.
		INST *psAdjust = EmitInst2Src(psState, psBlock, psSrcPosInst, nullptr, IUADD32, psDest, psDest, psData);
		// Negating source 1 turns the add into a subtract. With 10 in memory and data 3, the
		// atomic stores 7 and returns 10, and this instruction makes the result 7. It works on
		// registers alone, so it can stand after the mutex release.
		InvertNegateModifier(psState, psAdjust, 1);
	}
	// The atomic is returned even though barrier, fence, mutex or adjusting instructions may
	// follow it in the block.
	return psAtomic;
}

/*
 * Constants in sources.
 */

void SetSrcToImmediate(ZOR_STATE *psState, INST *psInst, ZEL_UINT32 uArgIdx, ZEL_UINT32 uValue)
{
	// The choices that need no extra instruction are tried first, and each is checked against this
	// particular source slot, since an opcode may accept a constant in one slot and not in
	// another.
	if (CanUseSrc(psState, psInst, uArgIdx, ZOR_REGTYPE_IMMEDIATE, uValue)) {
		SetSrc(psState, psInst, uArgIdx, ZOR_REGTYPE_IMMEDIATE, uValue);
		return;
	}
	ZEL_UINT32 uConst = FindHardwareConstantInt(psState, uValue);
	if (uConst != ZOR_UNDEF && CanUseSrc(psState, psInst, uArgIdx, ZOR_REGTYPE_HWCONST, uConst)) {
		SetSrc(psState, psInst, uArgIdx, ZOR_REGTYPE_HWCONST, uConst);
		return;
	}
	ARG sConstArg;
	// The first call only asks whether the value exists; the second fills sConstArg, which must
	// happen before CanUseSrcArg reads it.
	if (FindInRegisterConst(psState, uValue, nullptr, nullptr) && FindInRegisterConst(psState, uValue, nullptr, &sConstArg) &&
	    CanUseSrcArg(psState, psInst, uArgIdx, &sConstArg)) {
		SetSrcFromArg(psState, psInst, uArgIdx, &sConstArg);
		return;
	}

	// A move with a source modifier cannot be rewritten this way, because the loaded value would
	// skip the modifier; it goes through the temporary below.
	if (psInst->eOpcode == IMOV && !HasAnySourceModifier(psState, psInst, uArgIdx)) {
		// The move itself loads the value.
		ZOR_ASSERT(uArgIdx == 0);
		SetOpcode(psState, psInst, ILIMM);
		SetSrc(psState, psInst, 0, ZOR_REGTYPE_IMMEDIATE, uValue);
		return;
	}
	// The load of the constant is placed right before psInst in the same block, so an instruction
	// not yet linked in can use just the earlier choices.
	ZOR_ASSERT(psInst->psBlock != NULL);
	// A constant is the same for all instances, so the temporary can be marked uniform.
	ARG sTemp = MakeNewUniformTempArg(psState);
	ARG sImmediate = MakeImmediateArg(psState, uValue);
	EmitInst1Src(psState, psInst->psBlock, psInst, psInst, ILIMM, &sTemp, &sImmediate);
	SetSrcFromArg(psState, psInst, uArgIdx, &sTemp);
}
