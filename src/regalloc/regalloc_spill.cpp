/*
 * Frees registers for the allocator by moving values into a private scratch area in memory, by
 * recomputing them next to their readers, or by splitting a run that may not live in hardware
 * temporaries into a new run plus short copies. RegAlloc_SpillStep empties the allocator's spill
 * list; a node that cannot be spilled makes a neighbour in the interference graph give way
 * instead. RegAlloc_SpillNode picks the method for a run, and loads and stores are emitted by
 * RegAlloc_EmitSpillAccess. REGALLOC_STATE ties the steps together: it holds the temporaries that
 * must stay in registers, the list of spilled registers and the cached scratch address. Live sets
 * still name the spilled registers while code is rewritten, so they are brought up to date at the
 * end of the step.
 */
#include "regalloc/regalloc_spill.h"

#include <algorithm>

#include "base/pool_alloc.h"
#include "base/state.h"
#include "cfg/dataflow.h"
#include "cfg/liveness.h"
#include "cfg/walk.h"
#include "data/bit_utils.h"
#include "hw/hw_const.h"
#include "ir/bank_rules.h"
#include "ir/dwarf_hooks.h"
#include "ir/emit.h"
#include "ir/hw_moves.h"
#include "ir/in_reg_const.h"
#include "ir/inst_copy.h"
#include "ir/inst_query.h"
#include "ir/inst_types.h"
#include "ir/memdeps.h"
#include "ir/operand.h"
#include "ir/reg_access.h"
#include "ir/scratch_area.h"
#include "ir/usedef_query.h"
#include "ir/vec_array.h"
#include "ir/vreg.h"

// Operand layout of ILD and IST.
#define SPILL_LD_ARGUMENT_COUNT 12U
// The address takes two consecutive sources from here, so ILD has it in sources 0 and 1 and its
// offset in 2; IST has it in 2 and 3 and its offset in 4.
#define SPILL_LD_ADDRESS_ARG 0U
#define SPILL_LD_OFFSET_ARG 2U
#define SPILL_ST_ADDRESS_ARG 2U
#define SPILL_ST_OFFSET_ARG 4U
// Data sources run from here to the end of the IST, one per dword: a store of three dwords has 15
// arguments.
#define SPILL_ST_DATA_ARG 12U
// Spill accesses depend on each other through this buffer type, at any index.
#define SPILL_MEMDEP_BUFFER_TYPE 2U
// Bytes between one dword of an instance and the next in a one-dword block.
#define SCRATCH_DWORD_STRIDE_IN_BYTES (SCRATCH_AREA_INSTANCE_SLOTS * LONG_SIZE)
// Pools of hardware temporaries.
#define SPILL_TEMP_POOLS 0x60U

/* Immediates. */

// Stand-in: ConvertIntALUToIntHw and CanUseImmediateIntHwSrc of instruction selection (an integer instruction keeps its form and an immediate its slot takes)
static ZEL_BOOL KeepsImmediate(ZOR_STATE *psState, const INST *psInst, ZEL_UINT32 uArg, ZEL_UINT32 uValue)
{
	// Both conditions are needed: for an opcode of another pipe the answer is FALSE even where
	// CanUseSrc would take the value, and the caller goes on to find it a register.
	return g_psInstDesc[psInst->eOpcode].ePipe == INST_PIPE_IALU &&
	               CanUseSrc(psState, psInst, uArg, ZOR_REGTYPE_IMMEDIATE, uValue)
	           ? ZEL_TRUE
	           : ZEL_FALSE;
}

// The in-register constant that already holds the value (shared registers
// are laid out by now: none is made here), or NULL.
static const DRIVER_CONST *FindHeldInRegisterConst(ZOR_STATE *psState, ZEL_UINT32 uValue)
{
	// Constants with the same value hang on one list, and those without a psResult are passed over
	// because no register holds them. An absent map and a NULL list both end in NULL.
	const TREE_MAP *psMap = psState->sConstCalcProg.psConstValueMap;
	const ZOR_LIST *psList = psMap != nullptr ? static_cast<const ZOR_LIST *>(TreeMapGetUInt(psMap, uValue)) : nullptr;
	for (const ZOR_LIST_ENTRY *psEntry = psList != nullptr ? psList->psHead : nullptr; psEntry != nullptr;
	     psEntry = psEntry->psNext) {
		const DRIVER_CONST *psConst = ZOR_CONTAINING_RECORD(psEntry, DRIVER_CONST, sValueEntry);
		if (psConst->psResult != nullptr) {
			return psConst;
		}
	}
	return nullptr;
}

// The block walk hands its callback a single pointer, so the allocator state and the register to
// mark travel together. The register must be filled in before the walk starts.
typedef struct CONST_LIVE_CONTEXT_TAG {
	REGALLOC_STATE *psRegState;
	ARG sReg;
} CONST_LIVE_CONTEXT;

static void SetConstLiveBlock(ZOR_STATE *psState, CODEBLOCK *psBlock, void *pvContext)
{
	CONST_LIVE_CONTEXT *psCtx = static_cast<CONST_LIVE_CONTEXT *>(pvContext);
	RegAlloc_SetRegLiveInBlockBoth(psState, psCtx->psRegState, psBlock, &psCtx->sReg);
}

// The source reads an in-register constant holding the value, where the slot
// takes its shared register; the secondary program then keeps it live.
static ZEL_BOOL ReadHeldInRegisterConst(ZOR_STATE *psState, REGALLOC_STATE *psRegState, INST *psUseInst,
                                        ZEL_UINT32 uUseSrc, ZEL_UINT32 uValue)
{
	const DRIVER_CONST *psConst = FindHeldInRegisterConst(psState, uValue);
	// This asks about shared registers in general, before the constant's register is looked up.
	// The second test below asks about that very register, which a slot open to shared registers
	// may still refuse.
	if (psConst == nullptr || !CanUseSrc(psState, psUseInst, uUseSrc, ZOR_REGTYPE_SHARED, ANY_REG_NUMBER)) {
		return ZEL_FALSE;
	}
	CONST_LIVE_CONTEXT sCtx = {psRegState, {}};
	GetInRegisterConstArg(psState, psConst, &sCtx.sReg);
	if (!CanUseSrcArg(psState, psUseInst, uUseSrc, &sCtx.sReg)) {
		return ZEL_FALSE;
	}
	SetSrcFromArg(psState, psUseInst, uUseSrc, &sCtx.sReg);
	DoOnProgramFuncs(psState, nullptr, SetConstLiveBlock, &sCtx, PROGRAM_SECONDARY);
	return ZEL_TRUE;
}

// The temporary is marked as not to be spilled, since spilling it would call for another one just
// as short-lived. psUseInst may be NULL, which puts the load at the end of psBlock; that is why
// the block is a parameter of its own.
void RegAlloc_LoadImmediate(ZOR_STATE *psState, REGALLOC_STATE *psRegState, CODEBLOCK *psBlock, INST *psUseInst,
                            ZEL_UINT32 uValue, ARG *psOut)
{
	*psOut = MakeNewUniformTempArg(psState);
	BitVectorTree_SetBit(psState, &psRegState->sNoSpillRegs, psOut->uNumber, 1);
	SetRegisterSlotValid(psOut, ZEL_TRUE);
	const ARG sImmediate = MakeImmediateArg(psState, uValue);
	EmitInst1Src(psState, psBlock, psUseInst, psUseInst, ILIMM, psOut, &sImmediate);
}

// Ways that add no instruction are tried first: a hardware constant, the immediate itself, then a
// constant already held in a shared register. Only when all three fail is the value loaded with
// ILIMM. The instruction must already be in a block, because the load is placed in front of it.
void RegAlloc_ReplaceImmediateSrc(ZOR_STATE *psState, REGALLOC_STATE *psRegState, INST *psUseInst, ZEL_UINT32 uUseSrc)
{
	ZOR_ASSERT_TEXT(psUseInst->psBlock != NULL, "psUseInst->psBlock != NULL");
	ZOR_ASSERT_TEXT(uUseSrc < GetArgumentCount(psUseInst), "uUseSrc < GetArgumentCount(psUseInst)");
	const ARG *psSrc = &psUseInst->asArg[uUseSrc];
	ZOR_ASSERT_TEXT(psSrc->uType == ZOR_REGTYPE_IMMEDIATE, "psSrc->uType == ZOR_REGTYPE_IMMEDIATE");
	const ZEL_UINT32 uValue = psSrc->uNumber;
	const ZEL_UINT32 uConst = FindHardwareConstantInt(psState, uValue);
	if (uConst != ZOR_UNDEF && CanUseSrc(psState, psUseInst, uUseSrc, ZOR_REGTYPE_HWCONST, uConst)) {
		SetSrc(psState, psUseInst, uUseSrc, ZOR_REGTYPE_HWCONST, uConst);
		return;
	}
	if (KeepsImmediate(psState, psUseInst, uUseSrc, uValue)) {
		return;
	}
	if (ReadHeldInRegisterConst(psState, psRegState, psUseInst, uUseSrc, uValue)) {
		return;
	}
	ARG sImmSrc;
	RegAlloc_LoadImmediate(psState, psRegState, psUseInst->psBlock, psUseInst, uValue, &sImmSrc);
	// The load writes only registers the slot may not read (slot registers
	// for an address offset): one more copy.
	const INST *psLoad = GetPrevInst(psUseInst);
	// An empty intersection means that no pool is both writable by the load and readable by the
	// slot. The previous instruction is the ILIMM just emitted, so nothing may be inserted between
	// emitting it and this test.
	if ((RegAlloc_GetSrcPoolMask(psState, psRegState, psUseInst, uUseSrc, 0) &
	     RegAlloc_GetDestPoolMask(psState, psRegState, psLoad, 0, 0)) == 0) {
		const ARG sLoaded = sImmSrc;
		sImmSrc = RegAlloc_MakeNoSpillTemp(psState, psRegState);
		EmitInst1Src(psState, psUseInst->psBlock, psUseInst, psUseInst, IMOV, &sImmSrc, &sLoaded);
	}
	ZOR_ASSERT_TEXT(CanUseSrcArg(psState, psUseInst, uUseSrc, &sImmSrc),
	                "CanUseSrcArg(psState, psUseInst, uUseSrc, &sImmSrc)");
	SetSrcFromArg(psState, psUseInst, uUseSrc, &sImmSrc);
}

// A replacement puts instructions in front of psInst but leaves its argument count alone, so the
// loop can go on by index.
void RegAlloc_LegaliseImmediates(REGALLOC_STATE *psRegState, INST *psInst)
{
	ZOR_STATE *psState = psRegState->psState;
	for (ZEL_UINT32 uArg = 0; uArg < GetArgumentCount(psInst); uArg++) {
		if (psInst->asArg[uArg].uType == ZOR_REGTYPE_IMMEDIATE) {
			RegAlloc_ReplaceImmediateSrc(psState, psRegState, psInst, uArg);
		}
	}
}

/* Addresses. */

static void MarkDestsNoSpill(ZOR_STATE *psState, REGALLOC_STATE *psRegState, const INST *psInst)
{
	// If one of these were spilled, its spill code would need another temporary in the same place,
	// and the rounds of spilling could go on without end.
	for (ZEL_UINT32 uDest = 0; uDest < psInst->uDestCount; uDest++) {
		if (psInst->asDest[uDest].uType == ZOR_REGTYPE_TEMP) {
			BitVectorTree_SetBit(psState, &psRegState->sNoSpillRegs, psInst->asDest[uDest].uNumber, 1);
		}
	}
}

// A temporary of new code whose slot refuses hardware temporaries (the high
// word of a 64-bit product, say) goes through a copy that may live there.
static void RouteThroughCopies(ZOR_STATE *psState, REGALLOC_STATE *psRegState, INST *psInst)
{
	// The instruction writes the copy, and an IMOV directly after it moves the copy into the
	// register that was asked for. With two refused destinations the second IMOV lands in front of
	// the first, which does no harm as they write different registers.
	for (ZEL_UINT32 uDest = 0; uDest < psInst->uDestCount; uDest++) {
		// Taken by value, because SetDestFromArg overwrites the slot before the IMOV reads the old
		// operand.
		const ARG sDest = psInst->asDest[uDest];
		if (sDest.uType != ZOR_REGTYPE_TEMP ||
		    (RegAlloc_GetDestPoolMask(psState, psRegState, psInst, uDest, 0) & SPILL_TEMP_POOLS) != 0) {
			continue;
		}
		const ARG sCopy = RegAlloc_MakeNoSpillTemp(psState, psRegState);
		SetDestFromArg(psState, psInst, uDest, &sCopy);
		EmitInst1Src(psState, psInst->psBlock, psInst, GetNextInst(psInst), IMOV, &sDest, &sCopy);
	}
	for (ZEL_UINT32 uArg = 0; uArg < GetArgumentCount(psInst); uArg++) {
		// Only registers the graph knows have a node to look up. With uTempStart 40 and
		// uNrRegisters 100, temporaries 0 to 59 have nodes 40 to 99; temporary 60, made by the
		// spill code itself, has none and must not be used as an index.
		const ARG sSrc = psInst->asArg[uArg];
		// A register the allocator does not colour (a constant of the
		// secondary program) is placed by its own rules.
		const ZEL_BOOL bNonAlloc = sSrc.uType == ZOR_REGTYPE_TEMP &&
		                           sSrc.uNumber < psRegState->uNrRegisters - psRegState->uTempStart &&
		                           (RegAlloc_Node(psRegState, psRegState->uTempStart + sSrc.uNumber)->auFlags &
		                            NODE_FLAG_NONALLOC) != 0;
		if (bNonAlloc) {
			// Its shared register may still not fit the slot (the second and
			// fourth sources of the integer unit take none): then it is copied.
			ZEL_UINT32 uMax = ZOR_UNDEF;
			if (CanUseSrcWithLimit(psState, psInst, uArg, ZOR_REGTYPE_SHARED, ZOR_UNDEF, &uMax)) {
				continue;
			}
		} else if (sSrc.uType != ZOR_REGTYPE_TEMP ||
		           (RegAlloc_GetSrcPoolMask(psState, psRegState, psInst, uArg, 0) & SPILL_TEMP_POOLS) != 0) {
			continue;
		}
		const ARG sCopy = RegAlloc_MakeNoSpillTemp(psState, psRegState);
		EmitInst1Src(psState, psInst->psBlock, psInst, psInst, IMOV, &sCopy, &sSrc);
		SetSrcFromArg(psState, psInst, uArg, &sCopy);
	}
}

// New code of the allocator: its temporaries stay in registers, its
// immediates go where the slots take them and its operand groups are linked.
static void FinishNewInst(ZOR_STATE *psState, REGALLOC_STATE *psRegState, INST *psInst)
{
	// The order matters: legalising an immediate can put a temporary in its slot, which
	// RouteThroughCopies then has to check, and the groups are linked last, when the operands no
	// longer change.
	MarkDestsNoSpill(psState, psRegState, psInst);
	RegAlloc_LegaliseImmediates(psRegState, psInst);
	RouteThroughCopies(psState, psRegState, psInst);
	RegAlloc_RelinkInstGroups(psState, psInst, nullptr, nullptr);
}

static ZEL_UINT32 FixedRegProgram(const REGALLOC_STATE *psRegState)
{
	// Code at sample rate uses the fixed registers of the main program, while any other program
	// uses its own.
	return psRegState->eProgram == PROGRAM_MAIN_SAMPLERATE ? PROGRAM_MAIN : psRegState->eProgram;
}

static void LinkConsecutive(ZOR_STATE *psState, const ARG *asRegs, ZEL_UINT32 uCount)
{
	// Walks the neighbouring pairs and makes a mandatory link for each pair not yet linked. A pair
	// that is already consecutive is skipped, so registers that went through an earlier access can
	// be passed again; a count of one links nothing.
	for (ZEL_UINT32 uReg = 1; uReg < uCount; uReg++) {
		REGISTER_GROUP *psPrev = FindRegisterGroup(psState, asRegs[uReg - 1].uNumber);
		REGISTER_GROUP *psNext = FindRegisterGroup(psState, asRegs[uReg].uNumber);
		if (psPrev != nullptr && psPrev->psNext != nullptr && psPrev->psNext == psNext) {
			continue;
		}
		const ZEL_BOOL bRet = AddRegisterGroupLink(psState, asRegs[uReg - 1].uNumber, psPrev, asRegs[uReg].uNumber,
		                                           psNext, ZEL_TRUE, REG_GROUP_PRI_MANDATORY);
		ZOR_ASSERT_TEXT(bRet, "bRet");
	}
}

void RegAlloc_EmitScratchAddress(ZOR_STATE *psState, REGALLOC_STATE *psRegState, CODEBLOCK *psBlock,
                                 const INST *psSrcPosInst, INST *psBeforeInst, ARG *psOut, ZEL_UINT32 uStrideInBytes)
{
	// The scratch base is a 64-bit address held as two constants, one per dword. Both must exist
	// before the first spill.
	ARG asBase[2];
	for (ZEL_UINT32 uDword = 0; uDword < 2; uDword++) {
		ZOR_ASSERT_TEXT(psState->apsTempBaseConst[uDword] != NULL, "psState->apsTempBaseConst[uDword] != NULL");
		GetInRegisterConstArg(psState, psState->apsTempBaseConst[uDword], &asBase[uDword]);
	}
	psOut[0] = RegAlloc_MakeNoSpillTemp(psState, psRegState);
	psOut[1] = RegAlloc_MakeNoSpillTemp(psState, psRegState);
	INST *apsInsts[SCRATCH_ADDRESS_INST_COUNT];
	EmitScratchAddressAt(psState, psBlock, psSrcPosInst, psBeforeInst, FixedRegProgram(psRegState), psOut, asBase,
	                     uStrideInBytes, apsInsts);
	// Finishing an instruction can insert loads and copies around it, so the loop goes through the
	// array filled by the emitter and not through the block.
	for (INST *psInst : apsInsts) {
		FinishNewInst(psState, psRegState, psInst);
	}
	// Accesses read the address as one register pair.
	LinkConsecutive(psState, psOut, 2);
}

// Whether the program's shared scratch address, computed once at its entry,
// reaches the block: only inside the program's own function, and only when
// the entry block may take code in front.
static ZEL_BOOL CanUseResolveReg(ZOR_STATE *psState, const REGALLOC_STATE *psRegState, const CODEBLOCK *psBlock)
{
	// A block of another function is turned down, as is a program without a function or an entry
	// block. The access then computes the address on the spot.
	FUNC *psFunc = GetProgramFunction(psState, psRegState->eProgram);
	if (psFunc == nullptr || psBlock->psOwner != &psFunc->sCfg) {
		return ZEL_FALSE;
	}
	const CODEBLOCK *psEntry = psFunc->sCfg.psEntry;
	return psEntry != nullptr && !BlockHasCallOrFlaggedInst(psState, psEntry) ? ZEL_TRUE : ZEL_FALSE;
}

// The instance's scratch address (a pair) for an access in psBlock before psBefore.
static void GetInstanceAddress(ZOR_STATE *psState, REGALLOC_STATE *psRegState, CODEBLOCK *psBlock, INST *psBefore,
                               const INST *psSrcPosInst, ZEL_BOOL bSingleDwordBlocks, ARG *asPair)
{
	// The shared address is computed for four-dword blocks. One-dword blocks step between
	// instances by LONG_SIZE instead, so such an access needs an address of its own.
	if (bSingleDwordBlocks || !CanUseResolveReg(psState, psRegState, psBlock)) {
		RegAlloc_EmitScratchAddress(psState, psRegState, psBlock, psSrcPosInst, psBefore, asPair,
		                            bSingleDwordBlocks ? LONG_SIZE : SPILL_BLOCK_SIZE_IN_BYTES);
		return;
	}
	// A dummy register means that the address has not been made yet. The first access that wants
	// it emits the code in front of the entry block's first instruction, and later ones reuse the
	// pair kept in the state.
	if (psRegState->sResolveReg.uType == ZOR_REGTYPE_DUMMY) {
		CODEBLOCK *psEntry = GetProgramFunction(psState, psRegState->eProgram)->sCfg.psEntry;
		ARG asResolve[2];
		RegAlloc_EmitScratchAddress(psState, psRegState, psEntry, nullptr, GetFirstInst(psEntry), asResolve,
		                            SPILL_BLOCK_SIZE_IN_BYTES);
		psRegState->sResolveReg = asResolve[0];
		psRegState->sResolveRegHigh = asResolve[1];
	}
	// Notes the block as a reader of the address. The flag makes the spill step solve its liveness
	// once at the end, however many blocks read it.
	if (BitVectorTree_GetBit(&psRegState->sResolveBlocks, psBlock->uGlobalIdx) == 0) {
		BitVectorTree_SetBit(psState, &psRegState->sResolveBlocks, psBlock->uGlobalIdx, 1);
		psRegState->bResolveLiveness = 1;
	}
	asPair[0] = psRegState->sResolveReg;
	asPair[1] = psRegState->sResolveRegHigh;
}

/* Spill loads and stores. */

// Where one access's code goes: before psBefore in psBlock (at its end when
// NULL). psSplitNew/psSplitOld name a block split made for it, whose live
// sets are recomputed once the code is in.
typedef struct SPILL_PLACE_TAG {
	CODEBLOCK *psBlock;
	INST *psBefore;
	// NULL when no block was split, which is how FinishSpillPlace knows that it has nothing to do.
	CODEBLOCK *psSplitNew;
	CODEBLOCK *psSplitOld;
} SPILL_PLACE;

static void ChooseSpillPlace(ZOR_STATE *psState, INST *psSpillInst, ZEL_BOOL bLoad, SPILL_PLACE *psPlace)
{
	// The address, the clamped index and the accesses all have to go to the place chosen here, so
	// it must be chosen before any of them is emitted.
	CODEBLOCK *psBlock = psSpillInst->psBlock;
	psPlace->psSplitNew = nullptr;
	psPlace->psSplitOld = nullptr;
	if (!BlockHasCallOrFlaggedInst(psState, psBlock)) {
		psPlace->psBlock = psBlock;
		// A load goes in front of the instruction and a store in front of the one that follows.
		// For the last instruction of the block that is NULL, which stands for the end of the
		// block.
		psPlace->psBefore = bLoad ? psSpillInst : GetNextInst(psSpillInst);
		return;
	}
	// The block keeps its code to itself: loads go in a block before it,
	// stores in the block itself once its code has moved into one before it.
	if (bLoad) {
		psPlace->psSplitNew = InsertBlockBefore(psState, psBlock);
		psPlace->psBlock = psPlace->psSplitNew;
	} else {
		ZOR_ASSERT_TEXT(psSpillInst->eOpcode < IOPCODE_MAX, "psSpillInst->eOpcode < IOPCODE_MAX");
		// A store has to run after its instruction, in a block that follows it unconditionally. An
		// instruction with this flag is ruled out here, so its results must not reach this path.
		ZOR_ASSERT_TEXT((g_psInstDesc[psSpillInst->eOpcode].uFlags2 & DESC_FLAGS2_EXECPRED) == 0,
		                "!(!bLoad && (g_psInstDesc[psSpillInst->eOpcode].uFlags2 & DESC_FLAGS2_EXECPRED) != 0)");
		// After the split the new block holds the instructions, the spilled one among them, and
		// runs straight on into psBlock. The stores are then appended to psBlock.
		psPlace->psSplitNew = SplitBlock(psState, psBlock, SPLIT_POS_END, NULL);
		SetBlockUnconditional(psState, psPlace->psSplitNew, psBlock);
		psPlace->psBlock = psBlock;
	}
	psPlace->psSplitOld = psBlock;
	psPlace->psBefore = nullptr;
}

static void FinishSpillPlace(ZOR_STATE *psState, REGALLOC_STATE *psRegState, const SPILL_PLACE *psPlace,
                             ZEL_BOOL bLoad, const ARG *asRegs, ZEL_UINT32 uCount)
{
	if (psPlace->psSplitNew == nullptr) {
		return;
	}
	// Live sets of added blocks may still name spilled registers, so ClearSpilledFromLiveSets is
	// told to walk the blocks as well.
	psRegState->bSpillBlocksAdded = 1;
	ZEL_BOOL bOldIsCall = IsCall(psState, psPlace->psSplitOld, NULL);
	for (ZEL_UINT32 uLiveness = 0; uLiveness < 2; uLiveness++) {
		PROGRAM_LIVENESS *psLiveness = psRegState->apsLiveness[uLiveness];
		// Both entries may point to the same liveness. It is then handled once; the other loops
		// over the two entries make the same test.
		if (uLiveness == 1 && psLiveness == psRegState->apsLiveness[0]) {
			break;
		}
		if (bLoad && bOldIsCall) {
			// A call is not stepped over outside the solve: what the loads
			// give it joins what it needed.
			REGISTER_LIVESET *psLiveIn = DceGetBlockLiveSet(psState, psLiveness, psPlace->psSplitOld, ZEL_FALSE);
			for (ZEL_UINT32 uReg = 0; uReg < uCount; uReg++) {
				LiveSet_SetArgument(psState, psLiveIn, &asRegs[uReg]);
			}
		}
		// For loads in front of a call the last argument is FALSE, because the call's live-in set
		// has just been completed by hand. In the other cases it is TRUE.
		RecomputeSplitBlockLiveness(psState, psLiveness, psPlace->psSplitNew, psPlace->psSplitOld,
		                   bLoad && bOldIsCall ? ZEL_FALSE : ZEL_TRUE);
	}
}

static void InsertAtPlace(ZOR_STATE *psState, const SPILL_PLACE *psPlace, INST *psInst)
{
	// A NULL psBefore means the end of the block, the same convention as in SPILL_PLACE.
	if (psPlace->psBefore != nullptr) {
		InsertInstBefore(psState, psPlace->psBlock, psInst, psPlace->psBefore);
	} else {
		AppendInst(psState, psPlace->psBlock, psInst);
	}
}

static INST *EmitAtPlace(ZOR_STATE *psState, REGALLOC_STATE *psRegState, const SPILL_PLACE *psPlace,
                         const INST *psSrcPosInst, IOPCODE eOpcode, const ARG *psDest, const ARG *psSrc0,
                         const ARG *psSrc1, const ARG *psSrc2)
{
	// A NULL third source selects the two-source form. The new instruction is finished at once, so
	// callers may pass immediates and need not care which slots take them.
	INST *psInst = psSrc2 != nullptr ? EmitInst3Src(psState, psPlace->psBlock, psSrcPosInst, psPlace->psBefore, eOpcode,
	                                                psDest, psSrc0, psSrc1, psSrc2)
	                                 : EmitInst2Src(psState, psPlace->psBlock, psSrcPosInst, psPlace->psBefore, eOpcode,
	                                                psDest, psSrc0, psSrc1);
	FinishNewInst(psState, psRegState, psInst);
	return psInst;
}

// The immediate offset as the access's offset source, or a register when the slot refuses it.
static void SetOffsetSource(ZOR_STATE *psState, REGALLOC_STATE *psRegState, INST *psMem, ZEL_UINT32 uArg,
                            ZEL_UINT64 uOffset)
{
	// The offset is computed in 64 bits so that a value past the 32-bit source is seen here before
	// the cast cuts it off.
	if (uOffset > 0xFFFFFFFFULL) {
		ZOR_USER_ERROR(TV_ERR_GENERIC, "The private scratch area needs more than 4 GB per core.");
	}
	// The immediate is written into the slot before it is tested, because
	// RegAlloc_ReplaceImmediateSrc takes its value from there. It also needs psMem to be in a
	// block by now, as it may put a load in front of it.
	SetSrc(psState, psMem, uArg, ZOR_REGTYPE_IMMEDIATE, static_cast<ZEL_UINT32>(uOffset));
	if (!CanUseSrc(psState, psMem, uArg, ZOR_REGTYPE_IMMEDIATE, static_cast<ZEL_UINT32>(uOffset))) {
		RegAlloc_ReplaceImmediateSrc(psState, psRegState, psMem, uArg);
	}
}

// Moves uCount registers to or from consecutive dwords: register i goes with dword
// uSpillAddressInDwords + uArrayOffsetInDwords + i, further on by the index if there is one. Loads
// take effect before psSpillInst and stores after it. The array length is used only with an index,
// to bound it.
void RegAlloc_EmitSpillAccess(ZOR_STATE *psState, REGALLOC_STATE *psRegState, INST *psSpillInst, ZEL_UINT32 uCount,
                              const ARG *asRegs, SRC_DEF_SET_ENTRY *const *apsDbgData, ZEL_BOOL bLoad,
                              ZEL_UINT32 uSpillAddressInDwords, ZEL_UINT32 uArrayOffsetInDwords, const ARG *psDynIndex,
                              ZEL_UINT32 uDynIndexAlignmentInBytes, ZEL_BOOL bSingleDwordBlocks,
                              ZEL_UINT32 uArrayLengthInDwords)
{
	ZOR_ASSERT_TEXT((psState->uCompilerFlags2 & TV2_NEVERSPILL) == 0,
	                "(psState->uCompilerFlags2 & TV2_NEVER_SPILL) == 0");
	ZOR_ASSERT(uCount > 0);
	RegAlloc_InitSpillState(psRegState);
	const ZEL_UINT32 uBlockSize = bSingleDwordBlocks ? 1U : 4U;

	// The static slot and what of the array offset the index carries.
	ZEL_UINT64 uFirstDword = static_cast<ZEL_UINT64>(uSpillAddressInDwords) + uArrayOffsetInDwords;
	ZEL_UINT32 uIndexOffsetInDwords = 0;
	if (psDynIndex != nullptr) {
		ZOR_ASSERT_TEXT(apsDbgData == NULL, "apsDbgData == NULL");
		ZOR_ASSERT_TEXT(bSingleDwordBlocks || (uDynIndexAlignmentInBytes % SPILL_BLOCK_SIZE_IN_BYTES) == 0,
		                "psDynIndex == NULL || (uDynIndexAlignmentInBytes % SPILL_BLOCK_SIZE_IN_BYTES) == 0");
		ZOR_ASSERT(uDynIndexAlignmentInBytes % LONG_SIZE == 0);
		// With an index, the offset is split into a part inside a block and a part in whole
		// blocks. Offset 6 with four-dword blocks gives 2 and 4: the 2 joins the static dword and
		// the 4 is added to the scaled index. With one-dword blocks the first part is 0 and the
		// whole offset goes with the index.
		const ZEL_UINT32 uStatic = uArrayOffsetInDwords % uBlockSize;
		uFirstDword = static_cast<ZEL_UINT64>(uSpillAddressInDwords) + uStatic;
		uIndexOffsetInDwords = uArrayOffsetInDwords - uStatic;
		ZOR_ASSERT_TEXT((uIndexOffsetInDwords % uBlockSize) == 0, "(uArrayOffsetInDwords % uBlockSizeInDwords) == 0");
	}
	ZOR_ASSERT_TEXT(uFirstDword < psState->uPrivateScratchAreaSizeInDwords,
	                "uSpillAddressInDwords < psState->uPrivateScratchAreaSizeInDwords");

	SPILL_PLACE sPlace;
	// The block is read from psSpillInst on each call, as an access emitted earlier for the same
	// instruction may have split it.
	ChooseSpillPlace(psState, psSpillInst, bLoad, &sPlace);
	ARG asAddress[2];
	GetInstanceAddress(psState, psRegState, sPlace.psBlock, sPlace.psBefore, psSpillInst, bSingleDwordBlocks,
	                   asAddress);
	const ZEL_UINT64 uFirstOffset =
	    ScratchDwordOffsetInBytes(psState->uPrivateScratchPrefixInDwords, uFirstDword, uBlockSize);

	// With an index the offset is a register: the index (in dwords) x 131072
	// plus the static offset and the index's share of the array offset. The
	// index is clamped first, so that whatever it holds the access stays
	// inside the array: past it lie other arrays and other instances' slots.
	ARG sDynOffset;
	InitInstArg(psState, ZOR_REGTYPE_DUMMY, 0, &sDynOffset);
	if (psDynIndex != nullptr) {
		// The assertion keeps the subtraction below from wrapping. For a 16-dword array, offset 6
		// and two registers in four-dword blocks, (16 - 6 - 2) / 4 * 4 gives a largest index of 8,
		// and the last dword touched is 6 + 8 + 1 = 15. An index of 12 would reach dword 19.
		ZOR_ASSERT(uArrayOffsetInDwords < uArrayLengthInDwords && uCount <= uArrayLengthInDwords - uArrayOffsetInDwords);
		// The largest index that keeps the access in the array, in whole blocks.
		const ZEL_UINT32 uMaxIndex = (uArrayLengthInDwords - uArrayOffsetInDwords - uCount) / uBlockSize * uBlockSize;
		ARG sIndex = *psDynIndex;
		// A constant index is clamped right here and only loaded: in the example above 12 becomes
		// 8. Other indices are clamped by an instruction at run time.
		if (sIndex.uType == ZOR_REGTYPE_IMMEDIATE) {
			const ZEL_UINT32 uIndex = sIndex.uNumber < uMaxIndex ? sIndex.uNumber : uMaxIndex;
			RegAlloc_LoadImmediate(psState, psRegState, sPlace.psBlock, sPlace.psBefore, uIndex, &sIndex);
		} else {
			const ARG sMax = MakeImmediateArg(psState, uMaxIndex);
			const ARG sClamped = RegAlloc_MakeNoSpillTemp(psState, psRegState);
			EmitAtPlace(psState, psRegState, &sPlace, psSpillInst, IUMIN32, &sClamped, &sIndex, &sMax, nullptr);
			sIndex = sClamped;
		}
		// Whole blocks of the array offset cost one stride per dword, just as the index does, so
		// both can use the same scale. The sum is kept in 64 bits for the range check that
		// follows.
		const ZEL_UINT64 uBase = uFirstOffset + static_cast<ZEL_UINT64>(uIndexOffsetInDwords) * SCRATCH_DWORD_STRIDE_IN_BYTES;
		if (uBase > 0xFFFFFFFFULL) {
			ZOR_USER_ERROR(TV_ERR_GENERIC, "The private scratch area needs more than 4 GB per core.");
		}
		const ARG sScale = MakeImmediateArg(psState, SCRATCH_DWORD_STRIDE_IN_BYTES);
		const ARG sBase = MakeImmediateArg(psState, static_cast<ZEL_UINT32>(uBase));
		sDynOffset = RegAlloc_MakeNoSpillTemp(psState, psRegState);
		EmitAtPlace(psState, psRegState, &sPlace, psSpillInst, IUMAD32, &sDynOffset, &sIndex, &sScale, &sBase);
	}

	// uCount entries are enough even if each burst holds a single register.
	SCRATCH_BURST *asBursts = ZorAllocArray<SCRATCH_BURST>(psState, uCount);
	const ZEL_UINT32 uBursts = SplitScratchBursts(psState, uFirstDword, uCount, uBlockSize, asBursts, uCount);
	ZEL_UINT32 uDone = 0;
	for (ZEL_UINT32 uBurst = 0; uBurst < uBursts; uBurst++) {
		const SCRATCH_BURST *psBurst = &asBursts[uBurst];
		const ZEL_UINT64 uOffset =
		    ScratchDwordOffsetInBytes(psState->uPrivateScratchPrefixInDwords, psBurst->uFirstDword, uBlockSize);
		INST *psMem = CreateLoadStoreInst(psState, psSpillInst, bLoad ? ILD : IST);
		// uDone counts the registers of the bursts already emitted, so this burst's data begins
		// there in asRegs and in the debug data.
		const ARG *asData = &asRegs[uDone];
		if (bLoad) {
			SetDestCount(psState, psMem, psBurst->uCount);
			SetArgumentCount(psState, psMem, SPILL_LD_ARGUMENT_COUNT);
			for (ZEL_UINT32 uReg = 0; uReg < psBurst->uCount; uReg++) {
				SetDestFromArg(psState, psMem, uReg, &asData[uReg]);
			}
		} else {
			SetArgumentCount(psState, psMem, SPILL_ST_DATA_ARG + psBurst->uCount);
			for (ZEL_UINT32 uReg = 0; uReg < psBurst->uCount; uReg++) {
				SetSrcFromArg(psState, psMem, SPILL_ST_DATA_ARG + uReg, &asData[uReg]);
			}
			// Recorded in dwords, hence the shift by two: byte offset 64 is dword 16. With an
			// index the place is not known here, and the largest value a 32-bit byte offset can
			// give is recorded instead.
			psMem->u.psLdSt->uFirstDword =
			    psDynIndex != nullptr ? (0xFFFFFFFFU >> 2) : static_cast<ZEL_UINT32>(uOffset >> 2);
		}
		SetMemLoadStoreDataSize(psState, psMem, psBurst->uCount * LONG_SIZE);
		AddMemDepAny(psState, psMem, SPILL_MEMDEP_BUFFER_TYPE);
		// The access is inserted before its address and offset are set, since the code for those
		// may have to go in front of it and finds the place through psMem.
		InsertAtPlace(psState, &sPlace, psMem);
		RegAlloc_SetSourcePair(psState, psRegState, sPlace.psBlock, psMem, psMem,
		                       bLoad ? SPILL_LD_ADDRESS_ARG : SPILL_ST_ADDRESS_ARG, asAddress);
		const ZEL_UINT32 uOffsetArg = bLoad ? SPILL_LD_OFFSET_ARG : SPILL_ST_OFFSET_ARG;
		if (psDynIndex == nullptr) {
			// Without an index each burst carries its own full offset as an immediate.
			SetOffsetSource(psState, psRegState, psMem, uOffsetArg, uOffset);
		} else if (uOffset == uFirstOffset) {
			SetSrcFromArg(psState, psMem, uOffsetArg, &sDynOffset);
		} else {
			// sDynOffset was built for the first burst, so a later one adds its distance from that
			// burst in a temporary of its own. The sum goes directly in front of the access that
			// reads it.
			const ARG sAdvance = MakeImmediateArg(psState, static_cast<ZEL_UINT32>(uOffset - uFirstOffset));
			ARG sBurstOffset = RegAlloc_MakeNoSpillTemp(psState, psRegState);
			const SPILL_PLACE sBefore = {sPlace.psBlock, psMem, nullptr, nullptr};
			EmitAtPlace(psState, psRegState, &sBefore, psSpillInst, IUADD32, &sBurstOffset, &sDynOffset, &sAdvance,
			            nullptr);
			SetSrcFromArg(psState, psMem, uOffsetArg, &sBurstOffset);
		}
		if (!bLoad && apsDbgData != nullptr) {
			for (ZEL_UINT32 uReg = 0; uReg < psBurst->uCount; uReg++) {
				if (apsDbgData[uDone + uReg] == nullptr) {
					continue;
				}
				// The array is allocated at the first dword that has debug data, so a burst
				// without such data keeps a NULL pointer.
				if (psMem->u.psLdSt->apsDwordDbgData == nullptr) {
					psMem->u.psLdSt->apsDwordDbgData = ZorAllocArray<SRC_DEF_SET_ENTRY *>(psState, psBurst->uCount);
				}
				psMem->u.psLdSt->apsDwordDbgData[uReg] = DwarfMergeSrcDefSets(psState, apsDbgData[uDone + uReg], nullptr);
			}
		}
		// An access reads or writes its data as consecutive registers. Only registers inside one
		// burst are linked here; two bursts put no demand on each other.
		LinkConsecutive(psState, asData, psBurst->uCount);
		uDone += psBurst->uCount;
	}
	ZorFreeArray(psState, &asBursts, uCount);
	// Left until the code is in, because the live sets of split blocks are recomputed from what
	// the blocks contain.
	FinishSpillPlace(psState, psRegState, &sPlace, bLoad, asRegs, uCount);
}

/* Spilling a run of registers. */

static void UnlinkFromSpillList(REGALLOC_STATE *psRegState, ZEL_UINT32 uNode)
{
	// The list is doubly linked by node numbers, with ZOR_UNDEF at both ends. Removing 7 from 5,
	// 7, 9 makes 9 follow 5; removing 5 instead makes 7 the head. A node that is not on the list
	// is left alone, so callers need not ask first.
	ALLOC_NODE *psNode = RegAlloc_Node(psRegState, uNode);
	if ((psNode->auFlags & NODE_FLAG_ON_SPILL_LIST) == 0) {
		return;
	}
	if (psNode->uSpillPrev != ZOR_UNDEF) {
		RegAlloc_Node(psRegState, psNode->uSpillPrev)->uSpillNext = psNode->uSpillNext;
	} else {
		psRegState->uSpillListHead = psNode->uSpillNext;
	}
	if (psNode->uSpillNext != ZOR_UNDEF) {
		RegAlloc_Node(psRegState, psNode->uSpillNext)->uSpillPrev = psNode->uSpillPrev;
	} else {
		psRegState->uSpillListTail = psNode->uSpillPrev;
	}
	psNode->uSpillPrev = ZOR_UNDEF;
	psNode->uSpillNext = ZOR_UNDEF;
	psNode->auFlags &= ~NODE_FLAG_ON_SPILL_LIST;
}

// One reference of a run member inside the container being rewritten.
typedef struct GROUP_REF_TAG {
	// uMember is the position in the run being handled, not a register number. It indexes auRegs
	// and asNew alike.
	USEDEF *psRef;
	ZEL_UINT32 uMember;
} GROUP_REF;

typedef struct GROUP_REFS_TAG {
	GROUP_REF *asRefs;
	ZEL_UINT32 uCount;
	ZEL_UINT32 uAllocated;
} GROUP_REFS;

// The references of the iterator's current container, and steps past it.
static void TakeContainerRefs(ZOR_STATE *psState, USEDEF_SET_USES_ITERATOR *psIter, GROUP_REFS *psRefs)
{
	// The count starts again for each container while the allocated array is kept, so the storage
	// grows to the largest container. References are gathered member by member, not in operand
	// order.
	psRefs->uCount = 0;
	for (ZEL_UINT32 uMember = 0; uMember < psIter->uCount; uMember++) {
		while (UseDefSetUsesIterator_InCurrentContainer(psIter, uMember)) {
			ZorReserveArray(psState, &psRefs->asRefs, &psRefs->uAllocated, psRefs->uCount + 1, 0);
			psRefs->asRefs[psRefs->uCount++] = {UseDefSetUsesIterator_GetUse(psIter, uMember), uMember};
			UseDefSetUsesIterator_AdvanceChain(psIter, uMember);
		}
	}
	// The iterator moves on before the caller rewrites anything, so changing the references just
	// gathered does not pull the current container from under it.
	UseDefSetUsesIterator_Next(psIter);
}

// The instructions that reference the chains, each once, in chain order.
static ZEL_UINT32 CollectRefInsts(ZOR_STATE *psState, ZEL_UINT32 uCount, USEDEF_CHAIN *const *apsChains,
                                  INST ***papsInsts, ZEL_UINT32 *puAllocated)
{
	// The instructions are gathered before any is rewritten, because rewriting takes references
	// off the very chains walked here. Block references are ruled out by CanSpillRun before a run
	// goes into memory.
	USEDEF_SET_USES_ITERATOR *psIter = UseDefSetUsesIterator_Create(psState, uCount, apsChains);
	ZEL_UINT32 uInsts = 0;
	while (psIter->pvCurrentContainer != nullptr) {
		ZOR_ASSERT_TEXT(UseDefSetUsesIterator_CurrentContainerType(psIter) == USEDEF_CONTAINER_TYPE_INST,
		                "UseDefSetUsesIterator_CurrentContainerType(psIter) == USEDEF_CONTAINER_TYPE_INST");
		ZorReserveArray(psState, papsInsts, puAllocated, uInsts + 1, 0);
		(*papsInsts)[uInsts++] = static_cast<INST *>(psIter->pvCurrentContainer);
		UseDefSetUsesIterator_Next(psIter);
	}
	UseDefSetUsesIterator_Destroy(psState, psIter);
	return uInsts;
}

static ZEL_UINT32 FindMember(const ZEL_UINT32 *auRegs, ZEL_UINT32 uCount, const ARG *psArg)
{
	// Gives the position in the run, or ZOR_UNDEF for an absent operand, an operand that is no
	// temporary, or a register outside the run.
	if (psArg == nullptr || psArg->uType != ZOR_REGTYPE_TEMP) {
		return ZOR_UNDEF;
	}
	for (ZEL_UINT32 uMember = 0; uMember < uCount; uMember++) {
		if (auRegs[uMember] == psArg->uNumber) {
			return uMember;
		}
	}
	return ZOR_UNDEF;
}

// Per member while one instruction is rewritten.
typedef struct SPILL_MEMBER_TAG {
	// A dummy until the member is first needed in the instruction. A member can be marked for both
	// a load and a store, when the instruction reads and writes it.
	ARG sTemp;
	ZEL_BOOL bLoad;
	ZEL_BOOL bStore;
	SRC_DEF_SET_ENTRY *psStoreDbgData;
} SPILL_MEMBER;

static const ARG *MemberTemp(ZOR_STATE *psState, REGALLOC_STATE *psRegState, SPILL_MEMBER *psMember,
                             ZEL_UINT32 uRegister)
{
	// The first operand that names the member creates the temporary and later ones reuse it, so a
	// value read twice is loaded once and a read-modify-write works on one register. Slot validity
	// and uniformity follow the spilled register.
	if (psMember->sTemp.uType == ZOR_REGTYPE_DUMMY) {
		psMember->sTemp = RegAlloc_MakeNoSpillTemp(psState, psRegState);
		CopyRegisterSlotValid(psState, psMember->sTemp.uNumber, uRegister);
		CopyRegisterUniform(psState, psMember->sTemp.uNumber, uRegister);
	}
	return &psMember->sTemp;
}

static void EmitRematerialisation(ZOR_STATE *psState, INST *psInst, const SPILL_SLOT *psSlot, const ARG *psTemp)
{
	// Repeats the value's only definition directly in front of the reading instruction, writing
	// the new temporary. The definition must therefore still be in the program; RegAlloc_SpillNode
	// removes it only after all readers have been rewritten.
	const USEDEF_CHAIN *psChain = GetRegisterUseDefChain(psState, ZOR_REGTYPE_TEMP, psSlot->uRematReg);
	const USEDEF *psDef = psChain != nullptr ? UseDefGetUniqueInstDef(psChain) : nullptr;
	ZOR_ASSERT_TEXT(psDef != nullptr, "psDef && psDef->eType == DEF_TYPE_INST");
	INST *psDefine = psDef->u.psInst;
	const ZEL_UINT32 uDefDest = psDef->uLocation;
	ZOR_ASSERT_TEXT(uDefDest < psDefine->uDestCount, "uDefDestIdx < psInst->uDestCount");
	INST *psRematInst = CopyInst(psState, psDefine);
	ZOR_ASSERT_TEXT(psRematInst->uDestCount == 1, "psRematInst->uDestCount == 1");
	ZOR_ASSERT_TEXT(psTemp->uType == ZOR_REGTYPE_TEMP, "psNewDest->uType == ZOR_REGTYPE_TEMP");
	SetDestFromArg(psState, psRematInst, 0, psTemp);
	DwarfCopyDestDbgData(psState, psRematInst, 0, psDefine, uDefDest);
	// The copy takes the reader's source position, because that is where it now runs.
	psRematInst->sSrcPosition = psInst->sSrcPosition;
	SetRegisterSlotValid(psTemp, ZEL_TRUE);
	InsertInstBefore(psState, psInst->psBlock, psRematInst, psInst);
}

static void SpillGroupInst(ZOR_STATE *psState, REGALLOC_STATE *psRegState, INST *psInst, ZEL_UINT32 uCount,
                           const ZEL_UINT32 *auRegs, const SPILL_SLOT *asSpill, SPILL_MEMBER *asMembers)
{
	// Such a mark goes away as a whole when it refers to a spilled register; it gets no load and
	// no temporary.
	if (psInst->eOpcode == ISIDEEFFECTMARK && GetInstFlag(psInst, INST_NO_DEST_REG_GROUPS)) {
		RemoveAndFreeInst(psState, psInst);
		return;
	}
	for (ZEL_UINT32 uMember = 0; uMember < uCount; uMember++) {
		// The array is shared by all instructions of the run, so the temporaries and marks of the
		// previous instruction have to be wiped first.
		asMembers[uMember] = {};
		InitInstArg(psState, ZOR_REGTYPE_DUMMY, 0, &asMembers[uMember].sTemp);
	}
	const ZEL_UINT32 uArgs = GetArgumentCount(psInst);
	// One bit more than needed, so that the array is not empty for an instruction without
	// destinations; the sources do the same.
	ZEL_UINT32 *auDestMask = ZorAllocBitArray(psState, psInst->uDestCount + 1);
	ZEL_UINT32 *auSrcMask = ZorAllocBitArray(psState, uArgs + 1);
	// A predicated write that does not run leaves the register as it was: the
	// stored value must start from the slot's.
	const ZEL_BOOL bPredicated = psInst->sPredSrc.uType == ZOR_REGTYPE_PREDICATE ? ZEL_TRUE : ZEL_FALSE;
	for (ZEL_UINT32 uDest = 0; uDest < psInst->uDestCount; uDest++) {
		const ZEL_UINT32 uMember = FindMember(auRegs, uCount, &psInst->asDest[uDest]);
		// The destination of a recomputable member is left as it is: this is the definition that
		// EmitRematerialisation copies, and it is deleted later.
		if (uMember != ZOR_UNDEF && asSpill[uMember].bRemat == 0) {
			SPILL_MEMBER *psMember = &asMembers[uMember];
			psMember->bStore = ZEL_TRUE;
			psMember->bLoad = psMember->bLoad || bPredicated;
			// If several destinations name one member, the debug data of the first that has any is
			// kept for the store.
			if (psInst->apsDestDbgData != nullptr && psInst->apsDestDbgData[uDest] != nullptr &&
			    psMember->psStoreDbgData == nullptr) {
				psMember->psStoreDbgData = psInst->apsDestDbgData[uDest];
			}
			SetDestFromArg(psState, psInst, uDest, MemberTemp(psState, psRegState, psMember, auRegs[uMember]));
			SetBit(auDestMask, uDest, ZEL_TRUE);
		}
		const ARG *psOld = psInst->apsOldDest != nullptr ? psInst->apsOldDest[uDest] : nullptr;
		const ZEL_UINT32 uOldMember = FindMember(auRegs, uCount, psOld);
		// An old value has to be in the register before the instruction runs, hence the load. If
		// the destination is the same member, both use one temporary, so the merged result is what
		// gets stored.
		if (uOldMember != ZOR_UNDEF) {
			asMembers[uOldMember].bLoad = ZEL_TRUE;
			SetPartialDest(psState, psInst, uDest,
			               MemberTemp(psState, psRegState, &asMembers[uOldMember], auRegs[uOldMember]));
		}
	}
	for (ZEL_UINT32 uArg = 0; uArg < uArgs; uArg++) {
		const ZEL_UINT32 uMember = FindMember(auRegs, uCount, &psInst->asArg[uArg]);
		if (uMember != ZOR_UNDEF) {
			asMembers[uMember].bLoad = ZEL_TRUE;
			SetSrcFromArg(psState, psInst, uArg, MemberTemp(psState, psRegState, &asMembers[uMember], auRegs[uMember]));
			SetBit(auSrcMask, uArg, ZEL_TRUE);
		}
	}

	// Loads, then stores, of the runs of marked members (uCount closes the last run).
	ARG *asRun = ZorAllocArray<ARG>(psState, uCount);
	SRC_DEF_SET_ENTRY **apsRunDbg = ZorAllocArray<SRC_DEF_SET_ENTRY *>(psState, uCount);
	// The first pass emits loads and the second stores. One round past the last member closes a
	// run that reaches the end: with members 0, 1 and 3 of four marked, it emits one access for 0
	// and 1 and another for 3.
	for (ZEL_UINT32 uPass = 0; uPass < 2; uPass++) {
		const ZEL_BOOL bLoad = uPass == 0 ? ZEL_TRUE : ZEL_FALSE;
		ZEL_UINT32 uStart = ZOR_UNDEF;
		ZEL_BOOL bAnyDbg = ZEL_FALSE;
		for (ZEL_UINT32 uGroup = 0; uGroup <= uCount; uGroup++) {
			const SPILL_MEMBER *psMember = uGroup < uCount ? &asMembers[uGroup] : nullptr;
			const ZEL_BOOL bMarked = psMember != nullptr && (bLoad ? psMember->bLoad : psMember->bStore);
			if (bMarked && asSpill[uGroup].bRemat == 0) {
				if (uStart == ZOR_UNDEF) {
					uStart = uGroup;
					bAnyDbg = ZEL_FALSE;
				}
				// Slots are handed out one dword at a time in member order, so neighbours in a run
				// lie side by side. With the area at 10 and a recomputable middle member, members
				// 0 and 2 get dwords 10 and 11, and the middle one ends the run.
				ZOR_ASSERT_TEXT((asSpill[uStart].uSpillAddress + (uGroup - uStart)) == asSpill[uGroup].uSpillAddress,
				                "(asSpill[uStart].uSpillAddress + (uGroup - uStart)) == asSpill[uGroup].uSpillAddress");
				asRun[uGroup - uStart] = psMember->sTemp;
				apsRunDbg[uGroup - uStart] = psMember->psStoreDbgData;
				bAnyDbg = bAnyDbg || psMember->psStoreDbgData != nullptr;
				continue;
			}
			if (uStart != ZOR_UNDEF) {
				RegAlloc_EmitSpillAccess(psState, psRegState, psInst, uGroup - uStart, asRun,
				                         !bLoad && bAnyDbg ? apsRunDbg : nullptr, bLoad, asSpill[uStart].uSpillAddress,
				                         0, nullptr, ZOR_UNDEF, ZEL_FALSE, 0);
				uStart = ZOR_UNDEF;
			}
			// A marked member that reaches this point is recomputable. The run before it has been
			// emitted, and it gets its own instruction; stores are not marked for such members,
			// hence the assertion.
			if (bMarked) {
				ZOR_ASSERT(bLoad);
				EmitRematerialisation(psState, psInst, &asSpill[uGroup], &psMember->sTemp);
			}
		}
	}
	ZorFreeArray(psState, &apsRunDbg, uCount);
	ZorFreeArray(psState, &asRun, uCount);
	// The operands now name other registers, so the groups the instruction asks for are linked
	// anew, with the replaced slots given in the masks.
	RegAlloc_RelinkInstGroups(psState, psInst, auDestMask, auSrcMask);
	ZorFree(psState, &auSrcMask, ZorBitArraySize(uArgs + 1));
	ZorFree(psState, &auDestMask, ZorBitArraySize(psInst->uDestCount + 1));
}

void RegAlloc_SpillGroup(ZOR_STATE *psState, REGALLOC_STATE *psRegState, ZEL_UINT32 uCount,
                         USEDEF_CHAIN *const *apsChains, const SPILL_SLOT *asSpill)
{
	ZEL_UINT32 *auRegs = ZorAllocArray<ZEL_UINT32>(psState, uCount);
	for (ZEL_UINT32 uMember = 0; uMember < uCount; uMember++) {
		ZOR_ASSERT_TEXT(apsChains[uMember] != nullptr && apsChains[uMember]->psRegister != nullptr, "psUseDefChain");
		// Register numbers are noted up front, as they identify the members in operands throughout
		// the rewriting.
		auRegs[uMember] = apsChains[uMember]->psRegister->uNumber;
	}
	INST **apsInsts = nullptr;
	ZEL_UINT32 uAllocated = 0;
	const ZEL_UINT32 uInsts = CollectRefInsts(psState, uCount, apsChains, &apsInsts, &uAllocated);
	SPILL_MEMBER *asMembers = ZorAllocArray<SPILL_MEMBER>(psState, uCount);
	for (ZEL_UINT32 uInst = 0; uInst < uInsts; uInst++) {
		SpillGroupInst(psState, psRegState, apsInsts[uInst], uCount, auRegs, asSpill, asMembers);
	}
	ZorFreeArray(psState, &asMembers, uCount);
	ZorFreeArray(psState, &apsInsts, uAllocated);
	ZorFreeArray(psState, &auRegs, uCount);
}

/* Splitting a run that may not live in hardware temporaries. */

static ZEL_BOOL CompareDefsFirst(const GROUP_REF *psA, const GROUP_REF *psB)
{
	return psA->psRef->eType == DEF_TYPE_INST && psB->psRef->eType != DEF_TYPE_INST ? ZEL_TRUE : ZEL_FALSE;
}

// A temporary for an operand slot that refuses hardware temporaries.
static ARG MakeSlotTemp(ZOR_STATE *psState, REGALLOC_STATE *psRegState, ZEL_UINT32 uMemberReg, ZEL_BOOL bSlot)
{
	// The temporary may also live in slot registers if the caller asks for it or the register it
	// stands for could. In that case it is marked uniform too.
	ARG sTemp = RegAlloc_MakeNoSpillTemp(psState, psRegState);
	if (bSlot || IsRegisterSlotValid(psState, uMemberReg)) {
		MarkUniformRegister(&sTemp);
		SetRegisterSlotValid(&sTemp, ZEL_TRUE);
	}
	return sTemp;
}

static void SplitInstRefs(ZOR_STATE *psState, REGALLOC_STATE *psRegState, INST *psInst, GROUP_REFS *psRefs,
                          const ZEL_UINT32 *auRegs, const ARG *asNew)
{
	// Definitions first, so that an old value of the same register can share
	// the destination's replacement.
	for (ZEL_UINT32 uIdx = 1; uIdx < psRefs->uCount; uIdx++) {
		// A stable insertion sort: references in the order source, old value, definition become
		// definition, source, old value. The lists are one instruction long, so its cost stays
		// small.
		for (ZEL_UINT32 uPos = uIdx; uPos > 0 && CompareDefsFirst(&psRefs->asRefs[uPos], &psRefs->asRefs[uPos - 1]);
		     uPos--) {
			const GROUP_REF sSwap = psRefs->asRefs[uPos];
			psRefs->asRefs[uPos] = psRefs->asRefs[uPos - 1];
			psRefs->asRefs[uPos - 1] = sSwap;
		}
	}
	ZEL_UINT32 *auDestMask = ZorAllocBitArray(psState, psInst->uDestCount + 1);
	ZEL_UINT32 *auSrcMask = ZorAllocBitArray(psState, GetArgumentCount(psInst) + 1);
	ZEL_UINT32 *auModifiedDests = ZorAllocBitArray(psState, psInst->uDestCount + 1);
	// Taken before any copy is added, so that the copies of all destinations go in front of the
	// same instruction and keep their order.
	INST *psAfter = GetNextInst(psInst);
	// An ILIMM without a predicate may write a slot register, so its replacement is made valid for
	// one even if the member was not.
	const ZEL_BOOL bLoadImm = psInst->eOpcode == ILIMM && psInst->sPredSrc.uType != ZOR_REGTYPE_PREDICATE;
	for (ZEL_UINT32 uIdx = 0; uIdx < psRefs->uCount; uIdx++) {
		const USEDEF *psGroupRef = psRefs->asRefs[uIdx].psRef;
		const ZEL_UINT32 uMember = psRefs->asRefs[uIdx].uMember;
		const ZEL_UINT32 uLoc = psGroupRef->uLocation;
		const ARG *psNew = &asNew[uMember];
		if (psGroupRef->eType == DEF_TYPE_INST) {
			SetBit(auDestMask, uLoc, ZEL_TRUE);
			// Where the slot takes hardware temporaries the new register goes in directly.
			// Otherwise the instruction writes a short-lived temporary and an IMOV after it fills
			// the new register.
			if ((RegAlloc_GetDestPoolMask(psState, psRegState, psInst, uLoc, 0) & SPILL_TEMP_POOLS) != 0) {
				SetDestFromArg(psState, psInst, uLoc, psNew);
				continue;
			}
			const ARG sSlotTemp = MakeSlotTemp(psState, psRegState, auRegs[uMember], bLoadImm);
			SetDestFromArg(psState, psInst, uLoc, &sSlotTemp);
			SetBit(auModifiedDests, uLoc, ZEL_TRUE);
			FinishNewInst(psState, psRegState,
			              EmitInst1Src(psState, psInst->psBlock, psInst, psAfter, IMOV, psNew, &sSlotTemp));
			continue;
		}
		if (psGroupRef->eType == USE_TYPE_OLDDEST) {
			if ((RegAlloc_GetDestPoolMask(psState, psRegState, psInst, uLoc, 0) & SPILL_TEMP_POOLS) != 0) {
				SetPartialDest(psState, psInst, uLoc, psNew);
				continue;
			}
			// The destination's replacement carries the old value in.
			const ZEL_BOOL bShared = GetBit(auModifiedDests, uLoc);
			// If the destination was already given a temporary, the old value is moved into that
			// same one in front of the instruction, so a partial write merges with it. This is why
			// definitions have to come first.
			const ARG sSlotTemp = bShared ? psInst->asDest[uLoc] : MakeSlotTemp(psState, psRegState, auRegs[uMember], ZEL_FALSE);
			FinishNewInst(psState, psRegState, EmitInst1Src(psState, psInst->psBlock, psInst, psInst, IMOV, &sSlotTemp, psNew));
			SetPartialDest(psState, psInst, uLoc, &sSlotTemp);
			continue;
		}
		ZOR_ASSERT_TEXT(psGroupRef->eType == USE_TYPE_SRC, "psGroupRef->eType == USE_TYPE_SRC");
		SetBit(auSrcMask, uLoc, ZEL_TRUE);
		if ((RegAlloc_GetSrcPoolMask(psState, psRegState, psInst, uLoc, 0) & SPILL_TEMP_POOLS) != 0) {
			SetSrcFromArg(psState, psInst, uLoc, psNew);
			continue;
		}
		// The read needs no hardware temporary in the slot itself: the value stays in the new
		// register and is moved into a fitting one just before the instruction.
		const ARG sSlotTemp = MakeSlotTemp(psState, psRegState, auRegs[uMember], ZEL_FALSE);
		FinishNewInst(psState, psRegState, EmitInst1Src(psState, psInst->psBlock, psInst, psInst, IMOV, &sSlotTemp, psNew));
		SetSrcFromArg(psState, psInst, uLoc, &sSlotTemp);
	}
	RegAlloc_RelinkInstGroups(psState, psInst, auDestMask, auSrcMask);
	ZorFree(psState, &auModifiedDests, ZorBitArraySize(psInst->uDestCount + 1));
	ZorFree(psState, &auSrcMask, ZorBitArraySize(GetArgumentCount(psInst) + 1));
	ZorFree(psState, &auDestMask, ZorBitArraySize(psInst->uDestCount + 1));
}

// Each successor that reads the counter's old register gets it back from N
// on an edge of its own; the branch block then carries N out instead.
static void SplitCountedLoopEdges(ZOR_STATE *psState, REGALLOC_STATE *psRegState, CODEBLOCK *psRefBlock,
                                  ZEL_UINT32 uOrigReg, const ARG *psNew, const ARG *psSlotTemp)
{
	// A counted loop's branch both reads and rewrites its counter, so after the rewrite the value
	// leaves the block in the slot temporary. There is no place after the branch in its own block
	// to move it back, hence the code on the outgoing edges.
	ZOR_ASSERT_TEXT(psRefBlock->uNumSuccs == 2, "psRefBlock->uNumSuccs == 2");
	for (ZEL_UINT32 uSucc = 0; uSucc < psRefBlock->uNumSuccs; uSucc++) {
		CODEBLOCK *psSucc = psRefBlock->asSuccs[uSucc].psDest;
		const ZEL_UINT32 uPredIdx = psRefBlock->asSuccs[uSucc].uDestIdx;
		REGISTER_LIVESET *psSuccLiveIn = DceGetBlockLiveSet(psState, psRegState->apsLiveness[0], psSucc, ZEL_FALSE);
		// Holds because SplitRun replaces the spilled register in the live sets before it visits
		// any reference.
		ZOR_ASSERT_TEXT(!LiveSet_CheckRegister(psState, psSuccLiveIn, ZOR_REGTYPE_TEMP, uOrigReg, 0),
		                "!LiveSet_CheckRegister(psState, psSuccLiveIn, psOrigReg->eType, psOrigReg->uNumber, 0 )");
		// A successor that does not need the counter gets no extra block.
		if (!LiveSet_CheckArgument(psState, psSuccLiveIn, psNew)) {
			continue;
		}
		CODEBLOCK *psEdge = SplitPredEdge(psState, psSucc, uPredIdx);
		psRegState->bSpillBlocksAdded = 1;
		for (ZEL_UINT32 uLiveness = 0; uLiveness < 2; uLiveness++) {
			PROGRAM_LIVENESS *psLiveness = psRegState->apsLiveness[uLiveness];
			if (uLiveness == 1 && psLiveness == psRegState->apsLiveness[0]) {
				break;
			}
			REGISTER_LIVESET *psFrom = DceGetBlockLiveSet(psState, psLiveness, psSucc, ZEL_FALSE);
			BLOCK_LIVENESS *psEdgeLive = DceGetBlockLiveInfo(psState, psLiveness, psEdge, ZEL_TRUE);
			// Out of the new block flows what the successor needs; into it
			// flows N in place of the register the move defines.
			LiveSet_Copy(psState, psFrom, &psEdgeLive->sLiveOut);
			// If the successor needs a value V and the new register, the edge block has both live
			// out, and V and the slot temporary live in.
			LiveSet_Copy(psState, psFrom, &psEdgeLive->sLiveIn);
			LiveSet_ClearArgument(psState, &psEdgeLive->sLiveIn, psNew);
			LiveSet_SetArgument(psState, &psEdgeLive->sLiveIn, psSlotTemp);
			ZOR_ASSERT_TEXT(LiveSet_CheckArgument(psState, &psEdgeLive->sLiveIn, psSlotTemp),
			                "LiveSet_CheckRegister(psState, &psNew_LiveInOut->sLiveIn, psReplaceTemp->uType, psReplaceTemp->uNumber, 0 )");
		}
		// The only instruction of the edge block: it moves the counter back into the register that
		// the successor reads.
		EmitInst1Src(psState, psEdge, nullptr, nullptr, IMOV, psNew, psSlotTemp);
	}
	for (ZEL_UINT32 uLiveness = 0; uLiveness < 2; uLiveness++) {
		PROGRAM_LIVENESS *psLiveness = psRegState->apsLiveness[uLiveness];
		if (uLiveness == 1 && psLiveness == psRegState->apsLiveness[0]) {
			break;
		}
		REGISTER_LIVESET *psLiveOut = DceGetBlockLiveSet(psState, psLiveness, psRefBlock, ZEL_TRUE);
		// Done once per liveness after both edges: the new register is no longer carried out of
		// the branch block, whichever successor asked for it.
		if (LiveSet_CheckArgument(psState, psLiveOut, psNew)) {
			LiveSet_ClearArgument(psState, psLiveOut, psNew);
			LiveSet_SetArgument(psState, psLiveOut, psSlotTemp);
		}
	}
}

static void SplitBlockRefs(ZOR_STATE *psState, REGALLOC_STATE *psRegState, CODEBLOCK *psRefBlock,
                           const GROUP_REFS *psRefs, const ZEL_UINT32 *auRegs, const ARG *asNew)
{
	ZOR_ASSERT_TEXT(psRefBlock->eType == CBTYPE_SWITCH || psRefBlock->eType == CBTYPE_BRLT,
	                "psRefBlock->eType == CBTYPE_SWITCH || psRefBlock->eType == CBTYPE_BRLT");
	ZOR_ASSERT_TEXT(psRefs->uCount > 0, "psGroupRef != NULL");
	// The counter's read and its rewrite take one replacement.
	const ZEL_UINT32 uMember = psRefs->asRefs[0].uMember;
	ZOR_ASSERT_TEXT(IsRegisterSlotValid(psState, auRegs[uMember]), "IsRegisterSlotValid(psState, psOrigReg->uNumber)");
	const ARG sSlotTemp = MakeSlotTemp(psState, psRegState, auRegs[uMember], ZEL_TRUE);
	for (ZEL_UINT32 uIdx = 0; uIdx < psRefs->uCount; uIdx++) {
		USEDEF *psRef = psRefs->asRefs[uIdx].psRef;
		ZOR_ASSERT_TEXT(psRefs->asRefs[uIdx].uMember == uMember, "!bReplaced");
		ZOR_ASSERT_TEXT((psRefBlock->eType == CBTYPE_SWITCH && psRef->eType == USE_TYPE_SWITCH) ||
		                    (psRefBlock->eType == CBTYPE_BRLT &&
		                     (psRef->eType == USE_TYPE_BRLT || psRef->eType == DEF_TYPE_BRLT)),
		                "psRefBlock->eType == CBTYPE_SWITCH || psRefBlock->eType == CBTYPE_BRLT");
		// Used for the branch's definition of the counter as well as for its read, so both end up
		// on the same temporary.
		UseDefReplaceUse(psState, psRef, &sSlotTemp);
	}
	INST *psMove = AllocateInst(psState, nullptr);
	SetOpcode(psState, psMove, IMOV);
	SetDestFromArg(psState, psMove, 0, &sSlotTemp);
	SetSrcFromArg(psState, psMove, 0, &asNew[uMember]);
	// The switch or branch reads its value at the end of the block, so the move is the last
	// instruction there. The live sets are kept valid by the call.
	InsertInstAtEndKeepLiveness(psState, psRegState->apsLiveness[0], psRegState->apsLiveness[1], psRefBlock, psMove);
	MarkDestsNoSpill(psState, psRegState, psMove);
	if (psRefBlock->eType == CBTYPE_BRLT) {
		SplitCountedLoopEdges(psState, psRegState, psRefBlock, auRegs[uMember], &asNew[uMember], &sSlotTemp);
	}
}

static void SplitRun(ZOR_STATE *psState, REGALLOC_STATE *psRegState, ZEL_UINT32 uCount, USEDEF_CHAIN *const *apsChains,
                     const ZEL_UINT32 *auRegs, const REGISTER_GROUP *psHeadGroup)
{
	ARG *asNew = ZorAllocArray<ARG>(psState, uCount);
	for (ZEL_UINT32 uMember = 0; uMember < uCount; uMember++) {
		// These are ordinary temporaries, not entered in sNoSpillRegs here: they take over the
		// whole life of the run, while only the copies at refusing slots have to stay in
		// registers.
		asNew[uMember] = MakeNewTempArg(psState);
		CopyRegisterSlotValid(psState, asNew[uMember].uNumber, auRegs[uMember]);
		CopyRegisterUniform(psState, asNew[uMember].uNumber, auRegs[uMember]);
		if (uMember > 0) {
			// The new run gets the same mandatory order as the old one, linked pair by pair; a
			// register just made has no group yet, so NULL is passed for it.
			const ZEL_BOOL bRet = AddRegisterGroupLink(psState, asNew[uMember - 1].uNumber,
			                                           FindRegisterGroup(psState, asNew[uMember - 1].uNumber),
			                                           asNew[uMember].uNumber, nullptr, ZEL_FALSE, REG_GROUP_PRI_MANDATORY);
			ZOR_ASSERT_TEXT(bRet, "bRet");
		}
		ARG sOld;
		InitInstArg(psState, ZOR_REGTYPE_TEMP, auRegs[uMember], &sOld);
		// The new register is live wherever the old one was, since it takes its place outside the
		// refusing slots. Replacing it in the sets avoids a new solve.
		ReplaceRegInLiveSets(psState, psRegState->apsLiveness[0], &sOld, &asNew[uMember]);
		if (psRegState->apsLiveness[1] != psRegState->apsLiveness[0]) {
			ReplaceRegInLiveSets(psState, psRegState->apsLiveness[1], &sOld, &asNew[uMember]);
		}
	}
	// The alignment demanded of the old run's head has to hold for the new run too, or the
	// accesses behind it could get a misplaced register.
	if (psHeadGroup != nullptr && psHeadGroup->uSHAlignLog2 > 0) {
		SetGroupAlignment(psState, GetOrCreateRegisterGroup(psState, asNew[0].uNumber), psHeadGroup->uSHAlignLog2);
	}

	GROUP_REFS sRefs = {};
	USEDEF_SET_USES_ITERATOR *psIter = UseDefSetUsesIterator_Create(psState, uCount, apsChains);
	while (psIter->pvCurrentContainer != nullptr) {
		const ZEL_UINT32 eContainer = UseDefSetUsesIterator_CurrentContainerType(psIter);
		void *pvContainer = psIter->pvCurrentContainer;
		TakeContainerRefs(psState, psIter, &sRefs);
		if (eContainer == USEDEF_CONTAINER_TYPE_INST) {
			SplitInstRefs(psState, psRegState, static_cast<INST *>(pvContainer), &sRefs, auRegs, asNew);
		} else if (eContainer == USEDEF_CONTAINER_TYPE_BLOCK) {
			SplitBlockRefs(psState, psRegState, static_cast<CODEBLOCK *>(pvContainer), &sRefs, auRegs, asNew);
		} else {
			// References held by neither an instruction nor a block take the new register as it
			// is, with no copy.
			for (ZEL_UINT32 uIdx = 0; uIdx < sRefs.uCount; uIdx++) {
				UseDefReplaceUse(psState, sRefs.asRefs[uIdx].psRef, &asNew[sRefs.asRefs[uIdx].uMember]);
			}
		}
	}
	UseDefSetUsesIterator_Destroy(psState, psIter);
	ZorFreeArray(psState, &sRefs.asRefs, sRefs.uAllocated);
	ZorFreeArray(psState, &asNew, uCount);
}

/* Spilling a node. */

/* Spilling a temporary vector array. */

// A spilled array: where it lies and how its blocks are laid out.
typedef struct ARRAY_SPILL_TAG {
	ZEL_UINT32 uArray;
	ZEL_UINT32 uSpillAddress;
	// The array's own length without padding, which is what indices are clamped against.
	ZEL_UINT32 uRegs;
	ZEL_BOOL bSingleDwordBlocks;
} ARRAY_SPILL;

// Indexes registers through an access rewritten here (or is none).
static ZEL_BOOL IsIndexedArrayOpcode(IOPCODE eOpcode)
{
	// These are the opcodes that DropArrayIndex can turn into accesses without an index; an
	// indexed operand of another opcode keeps the array from being spilled.
	return eOpcode == IIDXLOAD || eOpcode == IIDXSTORE || eOpcode == IMOVHW ? ZEL_TRUE : ZEL_FALSE;
}

static ZEL_BOOL IsArrayOperand(const ARG *psArg, ZEL_UINT32 uArray)
{
	return psArg != nullptr && psArg->uType == ZOR_REGTYPE_REGARRAY && psArg->uNumber == uArray ? ZEL_TRUE : ZEL_FALSE;
}

// The access of an array reference; FALSE for a reference spill code cannot rewrite.
static ZEL_BOOL GetArrayRefAccess(ZOR_STATE *psState, const USEDEF *psRef, ZEL_UINT32 uArray, REG_ACCESS *psAccess)
{
	// Besides answering whether the reference can be rewritten, it fills psAccess with the
	// register operand and its index, which the caller uses to choose the block size.
	if (UseDefGetContainerType(psRef->eType) != USEDEF_CONTAINER_TYPE_INST) {
		return ZEL_FALSE;
	}
	const INST *psInst = psRef->u.psInst;
	if (psRef->eType == USE_TYPE_SRC) {
		GetSrcRegAccess(psState, psInst, psRef->uLocation, psAccess);
	} else if (psRef->eType == DEF_TYPE_INST) {
		GetDestRegAccess(psState, psInst, psRef->uLocation, psAccess);
	} else if (psRef->eType == USE_TYPE_OLDDEST) {
		// An old value is taken as a plain access, without an index.
		InitPlainRegAccess(psInst->apsOldDest[psRef->uLocation], psAccess);
	} else {
		return ZEL_FALSE;
	}
	if (!IsArrayOperand(psAccess->psRegArg, uArray)) {
		return ZEL_FALSE;
	}
	// An index into the array itself would be rewritten with the element.
	return psAccess->psIndexArg == nullptr ||
	               (IsIndexedArrayOpcode(psInst->eOpcode) && !IsArrayOperand(psAccess->psIndexArg, uArray))
	           ? ZEL_TRUE
	           : ZEL_FALSE;
}

// Whether spill code can move the array into memory: an ordinary array of
// temporaries that only instructions reference, through the array.
static ZEL_BOOL CanSpillArray(ZOR_STATE *psState, ZEL_UINT32 uArray)
{
	VEC_ARRAY_REG *psArray = psState->apsVecArrayReg[uArray];
	// A set spill address means the array is in memory already, so it cannot be picked a second
	// time.
	if (psArray->eArrayType != ARRAY_TYPE_NORMAL || psArray->uSpillAddress != ZOR_UNDEF || psArray->uRegs == 0) {
		return ZEL_FALSE;
	}
	for (ZEL_UINT32 uReg = 0; uReg < psArray->uRegs; uReg++) {
		// A direct use of one of the array's registers would bypass the array operand and miss the
		// rewriting, so a single such reference is enough to refuse.
		const USEDEF_CHAIN *psChain = GetRegisterUseDefChain(psState, ZOR_REGTYPE_TEMP, psArray->uBaseReg + uReg);
		if (psChain != nullptr && psChain->sTree.psBase != nullptr) {
			return ZEL_FALSE;
		}
	}
	TREE_ITERATOR sIter;
	for (UseDefGetArrayUseIterator(psArray, &sIter); sIter.psCurrent != nullptr; TreeMapNext(&sIter)) {
		// The same test is asserted again by SpillTempVecArray, so whatever is refused here must
		// not reach it.
		REG_ACCESS sAccess;
		if (!GetArrayRefAccess(psState, UseDefFromTreeNode(sIter.psCurrent), uArray, &sAccess)) {
			return ZEL_FALSE;
		}
	}
	return ZEL_TRUE;
}

// One array operand of the instruction being rewritten.
typedef struct ARRAY_OPERAND_TAG {
	// The reference points at the operand inside the instruction, so its array offset can be read
	// only until that operand is replaced.
	ARRAY_REF sRef;
	ZEL_UINT32 eKind;
	ZEL_UINT32 uLocation;
	ARG sIndex;
	ZEL_UINT32 uIndexStepInBytes;
} ARRAY_OPERAND;

static ZEL_BOOL SameIndex(const ARRAY_OPERAND *psA, const ARRAY_OPERAND *psB)
{
	// Two operands without an index match whatever their other fields hold. Indexed ones must
	// agree on the index register and on the step, or one load could not serve both.
	return psA->sRef.bIndexed == psB->sRef.bIndexed &&
	               (psA->sRef.bIndexed == 0 ||
	                (psA->sIndex.uType == psB->sIndex.uType && psA->sIndex.uNumber == psB->sIndex.uNumber &&
	                 psA->sIndex.uArrayOffset == psB->sIndex.uArrayOffset &&
	                 psA->uIndexStepInBytes == psB->uIndexStepInBytes))
	           ? ZEL_TRUE
	           : ZEL_FALSE;
}

// A destination whose old value is the same element of the array: the
// destination's temporary carries that value in.
static ZEL_BOOL OldDestIsDestElement(const INST *psInst, ZEL_UINT32 uDest)
{
	const ARG *psOld = psInst->apsOldDest != nullptr ? psInst->apsOldDest[uDest] : nullptr;
	const ARG *psDest = &psInst->asDest[uDest];
	return psOld != nullptr && psOld->uType == psDest->uType && psOld->uNumber == psDest->uNumber &&
	               psOld->uArrayOffset == psDest->uArrayOffset
	           ? ZEL_TRUE
	           : ZEL_FALSE;
}

// Loads (or, for destinations, stores) of the operands asOps[0 .. uCount),
// sorted, in bursts of consecutive elements with one index.
static void SpillArrayOperands(ZOR_STATE *psState, REGALLOC_STATE *psRegState, const ARRAY_SPILL *psSpill,
                               INST *psInst, ARRAY_OPERAND *asOps, ZEL_UINT32 uCount, ZEL_BOOL bDests,
                               ZEL_UINT32 *auDestMask, ZEL_UINT32 *auSrcMask)
{
	// Sorting brings neighbouring elements together, so one access can cover them. Unindexed
	// offsets 7, 4 and 5 become 4, 5 and 7: a burst of two and a burst of one.
	std::stable_sort(asOps, asOps + uCount, [](const ARRAY_OPERAND &sA, const ARRAY_OPERAND &sB) {
		return RegAlloc_CompareArrayRefs(&sA.sRef, &sB.sRef) < 0;
	});
	const ZEL_BOOL bPredicated = psInst->sPredSrc.uType == ZOR_REGTYPE_PREDICATE ? ZEL_TRUE : ZEL_FALSE;
	ARG *asTemps = ZorAllocArray<ARG>(psState, uCount);
	ZEL_UINT32 uStart = 0;
	while (uStart < uCount) {
		const ARRAY_OPERAND *psFirst = &asOps[uStart];
		const ZEL_UINT32 uFirstOffset = psFirst->sRef.psArg->uArrayOffset;
		ZEL_UINT32 uEnd = uStart + 1;
		// An element named twice ends the burst, because the next offset must be exactly one
		// higher: 4, 5, 5, 6 gives 4-5 and 5-6. The loop looks back no further than uStart, whose
		// operands are still untouched; those of earlier bursts already name temporaries.
		while (uEnd < uCount && SameIndex(&asOps[uEnd], psFirst) &&
		       asOps[uEnd].sRef.psArg->uArrayOffset == asOps[uEnd - 1].sRef.psArg->uArrayOffset + 1) {
			uEnd++;
		}
		const ZEL_UINT32 uBurst = asOps[uEnd - 1].sRef.psArg->uArrayOffset - uFirstOffset + 1;
		ZOR_ASSERT(uBurst <= uCount);
		for (ZEL_UINT32 uReg = 0; uReg < uBurst; uReg++) {
			asTemps[uReg] = RegAlloc_MakeNoSpillTemp(psState, psRegState);
		}
		// Index and offset are copied now, as the operands they come from are about to be
		// overwritten.
		const ARG sIndex = psFirst->sIndex;
		const ZEL_BOOL bIndexed = psFirst->sRef.bIndexed != 0 ? ZEL_TRUE : ZEL_FALSE;
		// A write that may not happen, or that keeps part of the element,
		// starts from the element's value.
		ZEL_BOOL bLoad = bDests ? ZEL_FALSE : ZEL_TRUE;
		for (ZEL_UINT32 uOp = uStart; uOp < uEnd; uOp++) {
			const ARRAY_OPERAND *psOp = &asOps[uOp];
			// Must be worked out before the operand is replaced: element 5 of a burst starting at
			// 4 takes temporary 1.
			const ARG *psTemp = &asTemps[psOp->sRef.psArg->uArrayOffset - uFirstOffset];
			if (psOp->eKind == DEF_TYPE_INST) {
				// A write that may not happen keeps the loaded element: as an
				// old value, so that liveness sees it read.
				const ZEL_BOOL bHasOld = psInst->apsOldDest != nullptr && psInst->apsOldDest[psOp->uLocation] != nullptr;
				// An old value that is another element of the array is not counted here; it is
				// loaded with the sources, and the destination's own element then needs no load.
				const ZEL_BOOL bKeepsOld =
				    OldDestIsDestElement(psInst, psOp->uLocation) || (bPredicated && !bHasOld) ? ZEL_TRUE : ZEL_FALSE;
				SetDestFromArg(psState, psInst, psOp->uLocation, psTemp);
				if (bKeepsOld) {
					SetPartialDest(psState, psInst, psOp->uLocation, psTemp);
					bLoad = ZEL_TRUE;
				}
				SetBit(auDestMask, psOp->uLocation, ZEL_TRUE);
			} else if (psOp->eKind == USE_TYPE_OLDDEST) {
				SetPartialDest(psState, psInst, psOp->uLocation, psTemp);
			} else {
				SetSrcFromArg(psState, psInst, psOp->uLocation, psTemp);
				SetBit(auSrcMask, psOp->uLocation, ZEL_TRUE);
			}
		}
		const ZEL_UINT32 uAlignment = bIndexed ? psFirst->uIndexStepInBytes : ZOR_UNDEF;
		if (bLoad) {
			RegAlloc_EmitSpillAccess(psState, psRegState, psInst, uBurst, asTemps, nullptr, ZEL_TRUE,
			                         psSpill->uSpillAddress, uFirstOffset, bIndexed ? &sIndex : nullptr, uAlignment,
			                         psSpill->bSingleDwordBlocks, psSpill->uRegs);
		}
		// Placed after the instruction and written from the same temporaries, so for a partial or
		// predicated write the store puts back the loaded value where nothing new was written.
		if (bDests) {
			RegAlloc_EmitSpillAccess(psState, psRegState, psInst, uBurst, asTemps, nullptr, ZEL_FALSE,
			                         psSpill->uSpillAddress, uFirstOffset, bIndexed ? &sIndex : nullptr, uAlignment,
			                         psSpill->bSingleDwordBlocks, psSpill->uRegs);
		}
		uStart = uEnd;
	}
	ZorFreeArray(psState, &asTemps, uCount);
}

// An indexed access whose element is now a temporary becomes a plain move.
static void DropArrayIndex(ZOR_STATE *psState, INST *psInst)
{
	if (psInst->eOpcode == IMOVHW) {
		MOVHW_PARAMS *psMovHw = psInst->u.psMovHw;
		psMovHw->eIndexType = MOVHW_INDEX_NONE;
		SetSrcUnused(psState, psInst, MOVHW_INDEX_ARGINDEX);
		ZEL_UINT32 uValue;
		// With any other value in source 0 the instruction stays an IMOVHW, now without an index.
		if (!IsImmediateSrc(psState, &psInst->asArg[0], &uValue) || uValue != 0) {
			return;
		}
		// Without conversion the burst is moves of its registers.
		const ZEL_UINT32 uRegs = psInst->uDestCount;
		INST *psAfter = GetNextInst(psInst);
		// Working from the last register down, with each move put in front of the one before,
		// leaves them in rising order. For three registers the result is the instruction itself
		// for 0, then moves for 1 and 2, all ahead of the stores already emitted.
		for (ZEL_UINT32 uReg = uRegs - 1; uReg > 0; uReg--) {
			INST *psMove = EmitInst1Src(psState, psInst->psBlock, psInst, psAfter, IMOV, &psInst->asDest[uReg],
			                            &psInst->asArg[MOVHW_DATA_START_ARGINDEX + uReg]);
			CopyPredicate(psState, psMove, psInst);
			psAfter = psMove;
		}
		// Saved first, because the change to IMOV leaves no such source behind.
		const ARG sData = psInst->asArg[MOVHW_DATA_START_ARGINDEX];
		SetOpcodeAndDestCount(psState, psInst, IMOV, 1);
		SetSrcFromArg(psState, psInst, 0, &sData);
		return;
	}
	ZOR_ASSERT_TEXT(psInst->eOpcode == IIDXSTORE || psInst->eOpcode == IIDXLOAD,
	                "psInst->eOpcode == IIDXSTORE || psInst->eOpcode == IIDXLOAD");
	// Source 0 holds the value in both forms, so it is kept and becomes the source of the move.
	SetOpcodeAndDestCount(psState, psInst, IMOV, 1);
}

// An indexed access that also writes its advanced index: that sum becomes
// an instruction of its own, since the access turns into a move.
static void SplitIndexWriteBack(ZOR_STATE *psState, REGALLOC_STATE *psRegState, INST *psInst)
{
	if ((psInst->eOpcode != IIDXLOAD && psInst->eOpcode != IIDXSTORE) || psInst->uDestCount < 2 ||
	    psInst->asDest[1].uType == ZOR_REGTYPE_UNUSEDDEST) {
		return;
	}
	// The sum is emitted before the stores, which later go directly behind the access and so in
	// front of the sum. They still read the index as it was, even when the sum overwrites it.
	INST *psAdd = EmitInst2Src(psState, psInst->psBlock, psInst, GetNextInst(psInst), IUADD16, &psInst->asDest[1],
	                           &psInst->asArg[1], &psInst->asArg[2]);
	SetDestUnused(psState, psInst, 1);
	RegAlloc_LegaliseImmediates(psRegState, psAdd);
	RouteThroughCopies(psState, psRegState, psAdd);
}

// Rewrites every reference of the spilled array in one instruction: sources
// (and old values of other destinations) through loads before it,
// destinations through stores after it.
static void RegAlloc_SpillArrayRefs(ZOR_STATE *psState, REGALLOC_STATE *psRegState, const ARRAY_SPILL *psSpill,
                                    INST *psInst)
{
	// Comes first because it gives up a destination and adds an instruction; the operands are
	// gathered only after that.
	SplitIndexWriteBack(psState, psRegState, psInst);
	const ZEL_UINT32 uArgs = GetArgumentCount(psInst);
	const ZEL_UINT32 uDests = psInst->uDestCount;
	// Old values of destinations are handled like sources, so there has to be room for all
	// arguments and all destinations.
	ARRAY_OPERAND *asSrcs = ZorAllocArray<ARRAY_OPERAND>(psState, uArgs + uDests + 1);
	ARRAY_OPERAND *asDests = ZorAllocArray<ARRAY_OPERAND>(psState, uDests + 1);
	ZEL_UINT32 uSrcCount = 0;
	ZEL_UINT32 uDestCount = 0;
	ZEL_BOOL bIndexed = ZEL_FALSE;
	// Records one operand. Only an access with an index sets bIndexed, which decides at the end
	// whether the instruction has to be turned into a move.
	auto fnAdd = [&](ARRAY_OPERAND *psOp, ZEL_UINT32 eKind, ZEL_UINT32 uLocation, ARG *psArg, const REG_ACCESS *psAccess) {
		*psOp = {};
		psOp->eKind = eKind;
		psOp->uLocation = uLocation;
		psOp->sRef.psArg = psArg;
		InitInstArg(psState, ZOR_REGTYPE_DUMMY, 0, &psOp->sIndex);
		if (psAccess != nullptr && psAccess->psIndexArg != nullptr) {
			psOp->sRef.bIndexed = 1;
			psOp->sIndex = *psAccess->psIndexArg;
			psOp->uIndexStepInBytes = psAccess->uUnitSizeInBytes * psAccess->uIndexScale;
			bIndexed = ZEL_TRUE;
		}
	};
	for (ZEL_UINT32 uArg = 0; uArg < uArgs; uArg++) {
		if (IsArrayOperand(&psInst->asArg[uArg], psSpill->uArray)) {
			REG_ACCESS sAccess;
			GetSrcRegAccess(psState, psInst, uArg, &sAccess);
			fnAdd(&asSrcs[uSrcCount++], USE_TYPE_SRC, uArg, &psInst->asArg[uArg], &sAccess);
		}
	}
	for (ZEL_UINT32 uDest = 0; uDest < uDests; uDest++) {
		ARG *psOld = psInst->apsOldDest != nullptr ? psInst->apsOldDest[uDest] : nullptr;
		const ZEL_BOOL bDest = IsArrayOperand(&psInst->asDest[uDest], psSpill->uArray);
		if (bDest) {
			REG_ACCESS sAccess;
			GetDestRegAccess(psState, psInst, uDest, &sAccess);
			fnAdd(&asDests[uDestCount++], DEF_TYPE_INST, uDest, &psInst->asDest[uDest], &sAccess);
		}
		// An old value that is the destination's own element is left out here; SpillArrayOperands
		// carries it in through the destination's temporary.
		if (IsArrayOperand(psOld, psSpill->uArray) && !(bDest && OldDestIsDestElement(psInst, uDest))) {
			fnAdd(&asSrcs[uSrcCount++], USE_TYPE_OLDDEST, uDest, psOld, nullptr);
		}
	}
	ZOR_ASSERT_TEXT(uSrcCount + uDestCount > 0, "uRefCount > 0");
	ZEL_UINT32 *auDestMask = ZorAllocBitArray(psState, uDests + 1);
	ZEL_UINT32 *auSrcMask = ZorAllocBitArray(psState, uArgs + 1);
	// Sources go first so that loads stand before the instruction and its stores after it. Either
	// call does nothing for a count of zero.
	SpillArrayOperands(psState, psRegState, psSpill, psInst, asSrcs, uSrcCount, ZEL_FALSE, auDestMask, auSrcMask);
	SpillArrayOperands(psState, psRegState, psSpill, psInst, asDests, uDestCount, ZEL_TRUE, auDestMask, auSrcMask);
	if (bIndexed) {
		DropArrayIndex(psState, psInst);
	}
	// The masks have one bit per operand as counted before the rewriting. Should the instruction
	// have grown since, its mask is left out rather than read past its end.
	RegAlloc_RelinkInstGroups(psState, psInst, psInst->uDestCount <= uDests ? auDestMask : nullptr,
	                          GetArgumentCount(psInst) <= uArgs ? auSrcMask : nullptr);
	// Freed with the counts saved earlier, because DropArrayIndex may have changed the
	// instruction's own.
	ZorFree(psState, &auSrcMask, ZorBitArraySize(uArgs + 1));
	ZorFree(psState, &auDestMask, ZorBitArraySize(uDests + 1));
	ZorFreeArray(psState, &asDests, uDests + 1);
	ZorFreeArray(psState, &asSrcs, uArgs + uDests + 1);
}

typedef struct ARRAY_LIVE_OUT_CONTEXT_TAG {
	REGALLOC_STATE *psRegState;
	ZEL_UINT32 uArray;
} ARRAY_LIVE_OUT_CONTEXT;

static void ClearArrayLiveOutBlock(ZOR_STATE *psState, CODEBLOCK *psBlock, void *pvContext)
{
	const ARRAY_LIVE_OUT_CONTEXT *psCtx = static_cast<const ARRAY_LIVE_OUT_CONTEXT *>(pvContext);
	// The array's registers are cleared from both livenesses here, since spilled arrays are not
	// entered in psResolveList.
	RegAlloc_ClearArrayLiveOut(psState, psCtx->psRegState->apsLiveness[0], psBlock, psCtx->uArray);
	if (psCtx->psRegState->apsLiveness[1] != psCtx->psRegState->apsLiveness[0]) {
		RegAlloc_ClearArrayLiveOut(psState, psCtx->psRegState->apsLiveness[1], psBlock, psCtx->uArray);
	}
}

static ZEL_UINT32 TakeScratchDwords(ZOR_STATE *psState, ZEL_UINT32 uCount);

// Moves the whole array into the private scratch area: every reference
// becomes loads or stores around its instruction.
static void SpillTempVecArray(ZOR_STATE *psState, REGALLOC_STATE *psRegState, ZEL_UINT32 uArray)
{
	VEC_ARRAY_REG *psArray = psState->apsVecArrayReg[uArray];
	ZOR_ASSERT_TEXT(psArray->uSpillAddress == ZOR_UNDEF, "psArray->uSpillAddress == ZOR_UNDEF");
	// An index that steps by less than a four-dword block needs one-dword blocks.
	ARRAY_SPILL sSpill = {uArray, 0, psArray->uRegs, ZEL_FALSE};
	TREE_ITERATOR sIter;
	for (UseDefGetArrayUseIterator(psArray, &sIter); sIter.psCurrent != nullptr; TreeMapNext(&sIter)) {
		REG_ACCESS sAccess;
		const ZEL_BOOL bRewritable = GetArrayRefAccess(psState, UseDefFromTreeNode(sIter.psCurrent), uArray, &sAccess);
		ZOR_ASSERT(bRewritable);
		// One such index anywhere decides for the whole array, because an element must lie at the
		// same place for all its accesses. A step of 4 or 8 bytes needs one-dword blocks; one of
		// 16 does not.
		if (sAccess.psIndexArg != nullptr &&
		    (static_cast<ZEL_UINT64>(sAccess.uUnitSizeInBytes) * sAccess.uIndexScale) % SPILL_BLOCK_SIZE_IN_BYTES != 0) {
			sSpill.bSingleDwordBlocks = ZEL_TRUE;
		}
	}
	// One-dword and four-dword blocks arrange the instances differently within the same group of
	// four dwords, so the array must not share a group with other slots. Start and length are
	// rounded up to four: at 10 with six registers, 2 dwords are skipped and 8 are taken from 12
	// on.
	if (sSpill.bSingleDwordBlocks) {
		const ZEL_UINT32 uStart = psState->uPrivateScratchAreaSizeInDwords;
		TakeScratchDwords(psState, (4U - uStart % 4U) % 4U);
		sSpill.uSpillAddress = TakeScratchDwords(psState, psArray->uRegs + (4U - psArray->uRegs % 4U) % 4U);
	} else {
		sSpill.uSpillAddress = TakeScratchDwords(psState, psArray->uRegs);
	}
	psArray->uSpillAddress = sSpill.uSpillAddress;
	// Each round rewrites every reference of one instruction, so the chain
	// shrinks until it is empty.
	for (UseDefGetArrayUseIterator(psArray, &sIter); sIter.psCurrent != nullptr;
	     UseDefGetArrayUseIterator(psArray, &sIter)) {
		// The iterator is made afresh each round because the rewriting edits the tree it walks.
		// The assertion catches an instruction that keeps a reference, which would make the loop
		// run for ever.
		INST *psInst = UseDefFromTreeNode(sIter.psCurrent)->u.psInst;
		RegAlloc_SpillArrayRefs(psState, psRegState, &sSpill, psInst);
		UseDefGetArrayUseIterator(psArray, &sIter);
		ZOR_ASSERT(sIter.psCurrent == nullptr || UseDefFromTreeNode(sIter.psCurrent)->u.psInst != psInst);
	}
	const ZEL_UINT32 uBaseNode = RegAlloc_GetNode(psRegState, ZOR_REGTYPE_TEMP, psArray->uBaseReg);
	// The array's registers have consecutive nodes. All are marked and taken off the spill list,
	// so the spill step does not meet another element of the same array again.
	for (ZEL_UINT32 uNode = uBaseNode; uNode < uBaseNode + psArray->uRegs; uNode++) {
		ALLOC_NODE *psSpillNode = RegAlloc_Node(psRegState, uNode);
		UnlinkFromSpillList(psRegState, uNode);
		ZOR_ASSERT_TEXT((psSpillNode->auFlags & NODE_FLAG_SPILL) == 0, "!GetBit(psSpillNode->auFlags, NODE_FLAG_SPILL)");
		psSpillNode->auFlags |= NODE_FLAG_SPILL;
	}
	ARRAY_LIVE_OUT_CONTEXT sCtx = {psRegState, uArray};
	DoOnAllFuncs(psState, nullptr, ClearArrayLiveOutBlock, ZEL_TRUE, &sCtx);
}

// Takes uCount dwords of the private scratch area; the whole area must stay addressable.
static ZEL_UINT32 TakeScratchDwords(ZOR_STATE *psState, ZEL_UINT32 uCount)
{
	// The sum is made in 64 bits, so a request that would wrap the 32-bit size is caught by the
	// check. The result is the first dword taken; a count of zero takes nothing and gives the
	// present end.
	const ZEL_UINT64 uStart = psState->uPrivateScratchAreaSizeInDwords;
	const ZEL_UINT64 uEnd = uStart + uCount;
	if (ScratchAreaSizeInBytes(uEnd, psState->uPrivateScratchPrefixInDwords) > 0xFFFFFFFFULL) {
		ZOR_USER_ERROR(TV_ERR_GENERIC, "The private scratch area needs more than 4 GB per core.");
	}
	psState->uPrivateScratchAreaSizeInDwords = static_cast<ZEL_UINT32>(uEnd);
	return static_cast<ZEL_UINT32>(uStart);
}

ZEL_UINT32 RegAlloc_SpillNode(ZOR_STATE *psState, REGALLOC_STATE *psRegState, ZEL_UINT32 uNode, ZEL_BOOL bNoTemp)
{
	// uNode must be the head of its mandatory run, which is then spilled as a whole. With bNoTemp
	// the run is split into new registers and nothing goes to memory, except that an array always
	// does.
	RegAlloc_InitSpillState(psRegState);
	ZEL_UINT32 uBaseRegType;
	ZEL_UINT32 uRegister;
	RegAlloc_GetNodeRegister(psRegState, uNode, &uBaseRegType, &uRegister);
	ZOR_ASSERT_TEXT(uBaseRegType == ZOR_REGTYPE_TEMP, "uBaseRegType == ZOR_REGTYPE_TEMP");
	REGISTER_GROUP *psBaseNode = FindRegisterGroup(psState, uRegister);
	if (psBaseNode != nullptr) {
		ZOR_ASSERT_TEXT(!(psBaseNode->psPrev != NULL && psBaseNode->psPrev->ePriority == REG_GROUP_PRI_MANDATORY),
		                "!(psBaseNode->psPrev != NULL && psBaseNode->psPrev->ePriority == REG_GROUP_PRI_MANDATORY)");
		// Frees the run from its group link before its registers are replaced; a link from an
		// earlier register may exist only if it is not mandatory, as asserted above.
		RegAlloc_DropForwardGroupLink(psState, psBaseNode);
	}
	const ZEL_UINT32 uArray = GetTempVecArrayIndex(psState, uRegister);
	if (uArray != ZOR_UNDEF) {
		SpillTempVecArray(psState, psRegState, uArray);
		return 1;
	}
	USEDEF_CHAIN **apsChains = nullptr;
	ZEL_UINT32 *auRegs = nullptr;
	const ZEL_UINT32 uCount = RegAlloc_GetGroupChains(psState, uRegister, psBaseNode, &apsChains, &auRegs);
	SPILL_SLOT *asSpill = nullptr;
	if (bNoTemp) {
		SplitRun(psState, psRegState, uCount, apsChains, auRegs, psBaseNode);
	} else {
		asSpill = ZorAllocArray<SPILL_SLOT>(psState, uCount);
		for (ZEL_UINT32 uMember = 0; uMember < uCount; uMember++) {
			SPILL_SLOT *psSlot = &asSpill[uMember];
			// A member that can be recomputed takes no scratch dword and remembers its own
			// register, through which the definition is found.
			psSlot->bRemat = RegAlloc_IsRematerialisable(psState, psRegState, auRegs[uMember]) ? 1U : 0U;
			psSlot->uSpillAddress = psSlot->bRemat != 0 ? ZOR_UNDEF : TakeScratchDwords(psState, 1);
			psSlot->uRematReg = psSlot->bRemat != 0 ? auRegs[uMember] : ZOR_UNDEF;
		}
		RegAlloc_SpillGroup(psState, psRegState, uCount, apsChains, asSpill);
	}
	for (ZEL_UINT32 uMember = 0; uMember < uCount; uMember++) {
		const ZEL_UINT32 uMemberNode = RegAlloc_GetNode(psRegState, ZOR_REGTYPE_TEMP, auRegs[uMember]);
		ALLOC_NODE *psSpillNode = RegAlloc_Node(psRegState, uMemberNode);
		UnlinkFromSpillList(psRegState, uMemberNode);
		ZOR_ASSERT_TEXT((psSpillNode->auFlags & NODE_FLAG_SPILL) == 0, "!GetBit(psSpillNode->auFlags, NODE_FLAG_SPILL)");
		psSpillNode->auFlags |= NODE_FLAG_SPILL;
		// A split run needs no entry, as SplitRun has already put its new registers into the live
		// sets in place of the old ones.
		if (!bNoTemp) {
			ZorReserveArray(psState, &psRegState->psResolveList, &psRegState->uResolveAllocated,
			                psRegState->uResolveCount + 1, 0);
			psRegState->psResolveList[psRegState->uResolveCount++] = auRegs[uMember];
		}
	}
	// The definitions go last because each reader was given a copy of them. asSpill is NULL after
	// a split, and then there is nothing to remove.
	for (ZEL_UINT32 uMember = 0; asSpill != nullptr && uMember < uCount; uMember++) {
		if (asSpill[uMember].bRemat == 0) {
			continue;
		}
		const USEDEF *psDefine = UseDefGetUniqueInstDef(apsChains[uMember]);
		ZOR_ASSERT_TEXT(psDefine != nullptr && psDefine->eType == DEF_TYPE_INST, "psDefine && psDefine->eType == DEF_TYPE_INST");
		INST *psDefInst = psDefine->u.psInst;
		DwarfFreeDestDbgData(psState, psDefInst, psDefine->uLocation);
		RemoveAndFreeInst(psState, psDefInst);
	}
	ZorFreeArray(psState, &asSpill, uCount);
	ZorFreeArray(psState, &apsChains, uCount);
	ZorFreeArray(psState, &auRegs, uCount);
	return 1;
}

/* The spill step of the allocation driver. */

// Whether every reference of the register is an instruction's: the chain is
// ordered by container kind, instructions first.
static ZEL_BOOL HasOnlyInstRefs(ZOR_STATE *psState, ZEL_UINT32 uRegister)
{
	// Only the rightmost node of the tree has to be looked at: if the last reference in that order
	// belongs to an instruction, so do those before it. A register without references passes.
	const USEDEF_CHAIN *psChain = GetRegisterUseDefChain(psState, ZOR_REGTYPE_TEMP, uRegister);
	const TREE_NODE *psLast = psChain != nullptr ? psChain->sTree.psBase : nullptr;
	while (psLast != nullptr && psLast->psRight != nullptr) {
		psLast = psLast->psRight;
	}
	return psLast == nullptr || UseDefGetContainerType(UseDefFromTreeNode(psLast)->eType) == USEDEF_CONTAINER_TYPE_INST
	           ? ZEL_TRUE
	           : ZEL_FALSE;
}

// RegAlloc_IsNodeSpillable, and for a spill into memory a run that only
// instructions reference: a value a fixed register or a function parameter
// carries in or out must be in its register there.
static ZEL_BOOL CanSpillRun(ZOR_STATE *psState, REGALLOC_STATE *psRegState, ZEL_UINT32 uNode, ZEL_BOOL bNoTemp)
{
	const ZEL_UINT32 uRegister = uNode - psRegState->uTempStart;
	const ZEL_UINT32 uArray = GetTempVecArrayIndex(psState, uRegister);
	if (uArray != ZOR_UNDEF) {
		// An array always goes into memory, whatever pools it may take: never
		// under NEVERSPILL, even when its elements could be recomputed.
		return (psState->uCompilerFlags2 & TV2_NEVERSPILL) == 0 &&
		       RegAlloc_IsNodeSpillable(psState, psRegState, uNode, ZEL_FALSE) && CanSpillArray(psState, uArray);
	}
	if (!RegAlloc_IsNodeSpillable(psState, psRegState, uNode, bNoTemp)) {
		return ZEL_FALSE;
	}
	// SplitRun also handles references by blocks and other containers, so splitting needs no
	// further test.
	if (bNoTemp) {
		return ZEL_TRUE;
	}
	const REGISTER_GROUP *psGroup = FindRegisterGroup(psState, uRegister);
	if (psGroup == nullptr) {
		return HasOnlyInstRefs(psState, uRegister);
	}
	// Goes forward only, along mandatory links, which is the run as RegAlloc_SpillNode takes it
	// from its head. One member with another kind of reference keeps the whole run in registers.
	for (; psGroup != nullptr; psGroup = psGroup->ePriority == REG_GROUP_PRI_MANDATORY ? psGroup->psNext : nullptr) {
		if (!HasOnlyInstRefs(psState, psGroup->uRegister)) {
			return ZEL_FALSE;
		}
	}
	return ZEL_TRUE;
}

// The head of the mandatory run through a node: the spill code takes the run
// from there.
static ZEL_UINT32 MandatoryRunHead(const REGALLOC_STATE *psRegState, ZEL_UINT32 uNode)
{
	// A link's priority is stored in its earlier register. If 3 to 4 is optional and 4 to 5 and 5
	// to 6 are mandatory, the head for 6 is 4. A node without a group is its own head.
	const REGISTER_GROUP *psGroup = RegAlloc_GetNodeGroup(psRegState, uNode);
	while (psGroup != nullptr && psGroup->psPrev != nullptr && psGroup->psPrev->ePriority == REG_GROUP_PRI_MANDATORY) {
		psGroup = psGroup->psPrev;
	}
	return psGroup != nullptr ? RegAlloc_GroupNodeToNode(psRegState, psGroup) : uNode;
}

// The neighbour to spill in place of a node that may not be spilled, as the
// head of its mandatory run; ZOR_UNDEF when none qualifies. Whether the run
// may be spilled is asked of its head, which is what gets spilled: a member
// further on may be recomputable where the head is not (under NEVERSPILL the
// head would otherwise go to memory).
static ZEL_UINT32 ChooseSpillNeighbour(ZOR_STATE *psState, REGALLOC_STATE *psRegState, ZEL_UINT32 uNode,
                                       ZEL_BOOL bNoTemp, ZEL_BOOL *pbNeighbourNoTemp)
{
	const ALLOC_NODE *psNode = RegAlloc_Node(psRegState, uNode);
	// A node whose only pool is bit 0 is looked up in the slot graph, since its conflicts are
	// recorded there.
	const INTF_GRAPH *psGraph =
	    (psNode->uPoolFlags & ~1U) == 0 ? psRegState->psSlotIntfGraph : psRegState->psIntfGraph;
	ZEL_UINT32 uWithTemps = ZOR_UNDEF;
	ADJACENCY_LIST_ITERATOR sIter;
	for (AdjacencyList_IterFirst(&psGraph->asVertices[uNode].sAdjacent, &sIter); AdjacencyList_IterContinue(&sIter);
	     AdjacencyList_IterNext(&sIter)) {
		const ZEL_UINT32 uOther = AdjacencyList_IterCurrent(&sIter);
		ZOR_ASSERT(uOther != uNode);
		// Nodes below uTempStart do not stand for temporaries, and spill code is written for
		// temporaries only.
		if (uOther < psRegState->uTempStart) {
			continue;
		}
		const ALLOC_NODE *psOther = RegAlloc_Node(psRegState, uOther);
		const REGISTER_GROUP *psGroup = RegAlloc_GetNodeGroup(psRegState, uOther);
		// Fixed, already spilled and unused neighbours are of no help, and neither is one that
		// shares no pool with the node, as its register would not suit the node anyway.
		if ((psGroup != nullptr && psGroup->psFixedReg != nullptr) || (psOther->auFlags & NODE_FLAG_SPILL) != 0 ||
		    (psOther->auFlags & NODE_FLAG_USED) == 0 || (psOther->uPoolFlags & psNode->uPoolFlags) == 0) {
			continue;
		}
		const ZEL_UINT32 uHead = MandatoryRunHead(psRegState, uOther);
		if (!CanSpillRun(psState, psRegState, uHead, bNoTemp)) {
			continue;
		}
		const ZEL_BOOL bOtherNoTemp = (psOther->uPoolFlags & SPILL_TEMP_POOLS) == 0 ? ZEL_TRUE : ZEL_FALSE;
		// The first neighbour that fits is taken, with no weighing of costs. When the node cannot
		// use hardware temporaries, a neighbour that cannot either is preferred, as it can be
		// split without touching memory.
		if (!bNoTemp || bOtherNoTemp) {
			*pbNeighbourNoTemp = bNoTemp;
			return uHead;
		}
		// The first neighbour that could live in hardware temporaries is only remembered, in case
		// no better one turns up.
		if (uWithTemps == ZOR_UNDEF) {
			uWithTemps = uHead;
		}
	}
	// Spilled into memory after all: it must be spillable that way too.
	if (uWithTemps != ZOR_UNDEF && CanSpillRun(psState, psRegState, uWithTemps, ZEL_FALSE)) {
		*pbNeighbourNoTemp = ZEL_FALSE;
		return uWithTemps;
	}
	return ZOR_UNDEF;
}

// A node that only slot registers (a loaded immediate) or internal registers
// (an internal-register copy) can hold may find every such register taken by
// neighbours that may not be spilled, spill code's own temporaries among them,
// though they could live in hardware temporaries: the first such neighbour
// gives up that register type for good. Each call takes one register's
// validity for one type, so rounds of this end.
static ZEL_BOOL FreePoolFromNeighbour(ZOR_STATE *psState, REGALLOC_STATE *psRegState, ZEL_UINT32 uNode)
{
	const ALLOC_NODE *psNode = RegAlloc_Node(psRegState, uNode);
	// The remedy is meant for nodes tied to the special registers; one that may live in hardware
	// temporaries is left to the caller's error handling.
	if ((psNode->uPoolFlags & SPILL_TEMP_POOLS) != 0) {
		return ZEL_FALSE;
	}
	for (const REVOCABLE_POOL &sRow : g_asRevocablePools) {
		if ((psNode->uPoolFlags & sRow.uPoolMask) == 0) {
			continue;
		}
		// Slot registers conflict in their own graph.
		const INTF_GRAPH *psGraph =
		    sRow.eHwType == ZOR_REGTYPE_SLOT ? psRegState->psSlotIntfGraph : psRegState->psIntfGraph;
		ADJACENCY_LIST_ITERATOR sIter;
		for (AdjacencyList_IterFirst(&psGraph->asVertices[uNode].sAdjacent, &sIter); AdjacencyList_IterContinue(&sIter);
		     AdjacencyList_IterNext(&sIter)) {
			const ZEL_UINT32 uOther = AdjacencyList_IterCurrent(&sIter);
			if (uOther < psRegState->uTempStart) {
				continue;
			}
			const ALLOC_NODE *psOther = RegAlloc_Node(psRegState, uOther);
			const REGISTER_GROUP *psGroup = RegAlloc_GetNodeGroup(psRegState, uOther);
			const ZEL_UINT32 uOtherReg = uOther - psRegState->uTempStart;
			// The neighbour must have somewhere else to go, so it needs a hardware temporary pool
			// besides the one it loses. The last test skips registers that have given up this type
			// already.
			if ((psGroup != nullptr && psGroup->psFixedReg != nullptr) || (psOther->auFlags & NODE_FLAG_USED) == 0 ||
			    (psOther->uPoolFlags & sRow.uPoolMask) == 0 || (psOther->uPoolFlags & SPILL_TEMP_POOLS) == 0 ||
			    GetVRegister(psState, ZOR_REGTYPE_TEMP, uOtherReg) == nullptr ||
			    !IsRegisterHwTypeValid(psState, uOtherReg, sRow.eHwType)) {
				continue;
			}
			ARG sOther = {};
			InitInstArg(psState, ZOR_REGTYPE_TEMP, uOtherReg, &sOther);
			SetRegisterHwTypeValid(&sOther, sRow.eHwType, ZEL_FALSE);
			// One change per call is enough to count as progress: the next round of allocation
			// sees the neighbour without that pool.
			return ZEL_TRUE;
		}
	}
	return ZEL_FALSE;
}

static void ClearSpilledFromLiveSets(ZOR_STATE *psState, REGALLOC_STATE *psRegState)
{
	ZEL_BOOL bWalkBlocks = psRegState->bSpillBlocksAdded != 0 ? ZEL_TRUE : ZEL_FALSE;
	// Reset once the request has been read, so that blocks added in a later step are noted anew.
	psRegState->bSpillBlocksAdded = 0;
	for (ZEL_UINT32 uLiveness = 0; uLiveness < 2; uLiveness++) {
		PROGRAM_LIVENESS *psLiveness = psRegState->apsLiveness[uLiveness];
		if (uLiveness == 1 && psLiveness == psRegState->apsLiveness[0]) {
			break;
		}
		// The list of sets that hold a temporary touches only where it is live.
		for (ZEL_UINT32 uIdx = 0; uIdx < psRegState->uResolveCount; uIdx++) {
			const ZEL_UINT32 uTemp = psRegState->psResolveList[uIdx];
			// Without a map entry range covering the temporary, its sets cannot be found this way,
			// and the walk over the blocks has to clear it.
			if (psLiveness->psRegSetMap == nullptr || uTemp >= psLiveness->uRegSetMapCount) {
				bWalkBlocks = ZEL_TRUE;
				continue;
			}
			for (LIVESET_LIST_ENTRY *psEntry =
			         static_cast<LIVESET_LIST_ENTRY *>(TreeMapGetUInt(psLiveness->psRegSetMap, uTemp));
			     psEntry != nullptr; psEntry = psEntry->psNext) {
				LiveSet_ClearRegister(psState, psEntry->psSet, ZOR_REGTYPE_TEMP, uTemp, 0);
			}
		}
	}
	if (bWalkBlocks) {
		DoOnProgramFuncs(psState, nullptr, RegAlloc_FixupLiveSetsBlock, psRegState, psRegState->eProgram);
	}
}

// The scratch address is made once at the program's entry and read in
// callees too: the solve runs over every function with its call edges, so
// that it stays live from each call site through the callee that reads it,
// and through a callee that a caller's later read outlives.
static void ResolveScratchAddressLiveness(ZOR_STATE *psState, REGALLOC_STATE *psRegState)
{
	for (ZEL_UINT32 uLiveness = 0; uLiveness < 2; uLiveness++) {
		PROGRAM_LIVENESS *psLiveness = psRegState->apsLiveness[uLiveness];
		if (uLiveness == 1 && psLiveness == psRegState->apsLiveness[0]) {
			break;
		}
		// Each liveness gets a solve of its own, because the two follow different flow edges and
		// so can differ on where the address is live.
		REGALLOC_RESOLVE_CONTEXT sCtx = {psRegState, psLiveness};
		// The first liveness follows execution-predicated flow, the second does not.
		DFG_PROGRAM_DATA *psProgData = DFG_CreateProgramData(psState, static_cast<ZEL_UINT32>(sizeof(ZEL_UINT32)),
		                                                     uLiveness == 0 ? ZEL_TRUE : ZEL_FALSE);
		DFG_Solve(psState, psProgData->psDFG, ZEL_FALSE, DFG_GetVertexData, psProgData, RegAlloc_UpdateRegLivenessBlock,
		          nullptr, &sCtx);
		DFG_DestroyProgramData(psState, psProgData);
	}
	// Cleared only after both are solved; a later access from a new block sets it again.
	psRegState->bResolveLiveness = 0;
}

void RegAlloc_SpillStep(ZOR_STATE *psState, REGALLOC_STATE *psRegState)
{
	RegAlloc_InitSpillState(psRegState);
	psRegState->uResolveCount = 0;
	ZEL_BOOL bSpilled = ZEL_FALSE;
	// The head is read afresh each time, as spilling one node can take the other members of its
	// run, or a whole array, off the list.
	while (psRegState->uSpillListHead != ZOR_UNDEF) {
		const ZEL_UINT32 uNode = psRegState->uSpillListHead;
		UnlinkFromSpillList(psRegState, uNode);
		const ALLOC_NODE *psNode = RegAlloc_Node(psRegState, uNode);
		ZOR_ASSERT_TEXT((psNode->auFlags & NODE_FLAG_SPILL) == 0, "!GetBit(psSpillNode->auFlags, NODE_FLAG_SPILL)");
		// True for a node that no hardware temporary can hold. Spilling it then means splitting,
		// so that its value can wait in a hardware temporary between uses.
		const ZEL_BOOL bNoTemp = (psNode->uPoolFlags & SPILL_TEMP_POOLS) == 0 ? ZEL_TRUE : ZEL_FALSE;
		if (CanSpillRun(psState, psRegState, uNode, bNoTemp)) {
			// The call stands to the left of the || on purpose: the other way round, it would be
			// skipped once something had been spilled.
			bSpilled = RegAlloc_SpillNode(psState, psRegState, uNode, bNoTemp) != 0 || bSpilled;
			continue;
		}
		ZEL_BOOL bNeighbourNoTemp = ZEL_FALSE;
		// The node itself stays as it is when a neighbour gives way; the next allocation should
		// find the freed register for it.
		const ZEL_UINT32 uNeighbour = ChooseSpillNeighbour(psState, psRegState, uNode, bNoTemp, &bNeighbourNoTemp);
		if (uNeighbour != ZOR_UNDEF) {
			bSpilled = RegAlloc_SpillNode(psState, psRegState, uNeighbour, bNeighbourNoTemp) != 0 || bSpilled;
		} else {
			bSpilled = FreePoolFromNeighbour(psState, psRegState, uNode) || bSpilled;
		}
	}
	// It is enough that one node of the list made progress. If none did, another round would face
	// the same conflicts, so the failure is reported to the user.
	if (!bSpilled) {
		if ((psState->uCompilerFlags2 & TV2_NEVERSPILL) != 0) {
			ZOR_USER_ERROR(TV_ERR_GENERIC, "Spilling");
		}
		ZOR_USER_ERROR(TV_ERR_GENERIC,
		               "An instruction needs more temporary registers than the budget gives (uTempRegisterLimit).");
	}
	// The spilled registers are cleared from the live sets together, after all rewriting, and the
	// scratch address is solved last. Splits and spilled arrays add nothing to the list, so a step
	// of these alone skips the first part.
	if (psRegState->uResolveCount > 0) {
		ClearSpilledFromLiveSets(psState, psRegState);
	}
	if (psRegState->bResolveLiveness != 0) {
		ResolveScratchAddressLiveness(psState, psRegState);
	}
}
