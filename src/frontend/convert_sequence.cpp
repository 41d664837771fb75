/*
 * Walks a linked list of input instructions and builds the control flow graph of one function, and
 * of the functions it calls, in a single loop. Ordinary instructions go to a converter picked by
 * opcode or, failing that, by register format, and append code to the current block. Constructs
 * and calls push a frame on an explicit stack; a terminator or the end of the list pops the top
 * frame, whose finisher wires up the blocks and says where to resume. A null current block means
 * the position is unreachable: constructs there are still matched and called functions still
 * converted, but no code is emitted until a labelled BLOCK makes the position live again.
 * Conditions pass through predicate 0 or a mapped input predicate, and negation is expressed by
 * swapping branch targets.
 */
#include "frontend/convert_sequence.h"

#include <cstdint>
#include <cstring>

#include "data/stack.h"
#include "data/tree_map.h"
#include "frontend/converters.h"
#include "frontend/operand_helpers.h"
#include "frontend/source_operand.h"
#include "ir/emit.h"
#include "ir/operand.h"
#include "base/pool_alloc.h"
#include "ir/shader_state.h"
#include "base/state_flags.h"

// A block takes at most this many instructions before conversion starts a new one.
#define ZOR_MAX_BLOCK_INSTS_WHILE_CONVERTING 9999U
// An input predicate word holds the register number in bits 0 to 27, a mode in bits 28 to 30 and
// the negate flag in bit 31. For example 0xD0000003 is negated, mode 5, register 3.
#define ZOR_INPUT_PRED_MODE_SHIFT 28U
#define ZOR_INPUT_PRED_NEGATE 0x80000000U
#define ZOR_INPUT_PRED_REG_MASK 0x0FFFFFFFU
// Memory-flag bit: a pixel shader's MEMST needs no live-pixel guard.
#define ZOR_MEMFLAG_NO_PIXEL_GUARD 0x200000U

// A null converter makes DispatchInstruction choose by format, so NOP needs a real entry that
// emits nothing.
static void ConvertNop(ZOR_STATE *, INPUT_CONV *, const INPUT_INST *) {}

// A null result is not an error: it tells DispatchInstruction to choose the float or integer
// converter from the operand formats. The range tests depend on the numeric order of the opcode
// enumeration, so an opcode inserted inside one of these ranges is routed to that range's
// converter.
PFN_INPUT_CONVERTER GetInputOpcodeConverter(ZEL_INT32 eOpCode)
{
	if ((eOpCode >= TVOP_IMAGE_ATOMIC_ADD && eOpCode <= TVOP_IMAGE_ATOMIC_CMPXCHG) ||
	    (eOpCode >= TVOP_LOCK && eOpCode <= TVOP_BARRIER) ||
	    (eOpCode >= TVOP_MEM_ADD && eOpCode <= TVOP_ATOM_FLAT_CMPXCHG) ||
	    (eOpCode >= TVOP_TEXEL_ATOMIC_ADD && eOpCode <= TVOP_TEXEL_ATOMIC_CMPXCHG)) {
		return ConvertAtomicInstruction;
	}
	// This range goes to the float converter whatever the register format is, because the format
	// is looked at only after a null result.
	if (eOpCode >= TVOP_SETANYINSTANCESTRUE && eOpCode <= TVOP_BROADCAST_SAFE) {
		return ConvertFloatInstruction;
	}
	if (eOpCode >= TVOP_SUBGROUP_ADD && eOpCode <= TVOP_SUBGROUP_XOR64) {
		return ConvertSubgroupArith;
	}
	switch (eOpCode) {
	case TVOP_IMAGE_FENCE:
	case TVOP_FENCE_G:
	case TVOP_FENCE_L:
	case TVOP_FENCE:
	case TVOP_CACHE_MOD:
		return ConvertFence;
	case TVOP_TEXWRITE:
	case TVOP_TEXELADDR:
	case TVOP_TEXELST:
	case TVOP_PROGPACK:
		return ConvertTexelInstruction;
	case TVOP_2DLOAD:
	case TVOP_2DSTORE:
		return Convert2DTransfer;
	case TVOP_SUBGROUP_BALLOT:
		return ConvertSubgroupBallot;
	case TVOP_SUBGROUP_SHUFFLE:
		return ConvertSubgroupShuffle;
	case TVOP_SUBGROUP_BROADCAST:
		return ConvertSubgroupBroadcast;
	case TVOP_NOP:
		return ConvertNop;
	case TVOP_UNPACKF32:
		return ConvertUnpack;
	case TVOP_PACKF32:
		return ConvertPack;
	case TVOP_MEMLD:
		return ConvertMemLoad;
	case TVOP_FLAT_MEMLD:
		return ConvertFlatMemLoad;
	case TVOP_MKFLAT_ADRS:
	case TVOP_MKFLAT_ADRS_GLOABL:
		return ConvertMakeFlatAddress;
	case TVOP_CSLOAD:
		return ConvertCSLoadStore;
	case TVOP_MEMST:
		return ConvertMemStore;
	case TVOP_LOCALCOPY:
		return ConvertLocalCopy;
	case TVOP_INTERLEAVED_DOT:
		return ConvertInterleavedDot;
	// Listed here so that the integer converter is used without consulting the operand formats.
	case TVOP_MOVA_INT:
	case TVOP_DOTU8:
		return ConvertIntegerInstruction;
	default:
		return nullptr;
	}
}

/*
 * Predicates and comparison operators.
 */

ZEL_UINT32 GetInputPredicateRegister(ZOR_STATE *psState, ZEL_UINT32 uInputNum, ZEL_UINT32 uChan)
{
	// Each input predicate register takes four consecutive intermediate predicates, one per
	// channel. With a base of 8, register 2 channel 3 becomes 8 + 4 * 2 + 3 = 19.
	ZOR_ASSERT(uInputNum < psState->uInputPredicateRegisterCount);
	ZOR_ASSERT(uChan < 4);
	// The sum is formed in 64 bits so that a large register number cannot wrap around and pass the
	// bound check below.
	ZEL_UINT64 uReg = static_cast<ZEL_UINT64>(psState->uInputPredicateRegisterBase) + 4ULL * uInputNum + uChan;
	ZOR_ASSERT(uReg < psState->uNumPredicates);
	RecordInputRegisterMappingByNumber(psState, TVREG_TYPE_PREDICATE, uInputNum, uChan, ZOR_REGTYPE_PREDICATE,
	                                   static_cast<ZEL_UINT32>(uReg), ZEL_TRUE);
	return static_cast<ZEL_UINT32>(uReg);
}

static ZEL_UINT32 PredicateMode(ZEL_UINT32 uPredicate)
{
	// The mask drops the negate flag, which the shift leaves in bit 3.
	return (uPredicate >> ZOR_INPUT_PRED_MODE_SHIFT) & 7U;
}

// Mode 1 follows the channel being converted, modes 4 to 7 name channels 0 to 3, and the rest read
// channel 0. For example 0xE0000002 gives the negated channel 2 of register 2, whatever uChan is.
// Mode 0 is not treated as "no predicate" here, so callers that allow an unpredicated instruction
// must test for it first.
ZEL_UINT32 DecodeInputPredicate(ZOR_STATE *psState, ZEL_UINT32 *puPred, ZEL_BOOL *pbNegate, ZEL_UINT32 uPredicate,
                                ZEL_UINT32 uChan)
{
	ZEL_UINT32 uMode = PredicateMode(uPredicate);
	ZEL_UINT32 uPredChan = 0;
	if (uMode == 1) {
		uPredChan = uChan;
	} else if (uMode >= 4) {
		uPredChan = uMode - 4;
	}
	*pbNegate = (uPredicate & ZOR_INPUT_PRED_NEGATE) ? ZEL_TRUE : ZEL_FALSE;
	*puPred = GetInputPredicateRegister(psState, uPredicate & ZOR_INPUT_PRED_REG_MASK, uPredChan);
	return *puPred;
}

// Mode 0 means unpredicated and yields ZOR_PREDREG_NONE; the register bits are then ignored and no
// register mapping is recorded.
void DecodeOptionalInputPredicate(ZOR_STATE *psState, ZEL_UINT32 *puPred, ZEL_BOOL *pbNegate, ZEL_UINT32 uPredicate,
                                  ZEL_UINT32 uChan)
{
	if (PredicateMode(uPredicate) == 0) {
		*puPred = ZOR_PREDREG_NONE;
		*pbNegate = ZEL_FALSE;
		return;
	}
	DecodeInputPredicate(psState, puPred, pbNegate, uPredicate, uChan);
}

// Leaves the instruction's predicate untouched when the input has none, so it can be called for
// predicated and unpredicated input alike.
void SetInstPredicateFromInput(ZOR_STATE *psState, INST *psInst, ZEL_UINT32 uPredicate, ZEL_UINT32 uChan)
{
	ZEL_UINT32 uPred;
	ZEL_BOOL bNegate;
	DecodeOptionalInputPredicate(psState, &uPred, &bNegate, uPredicate, uChan);
	if (uPred != ZOR_PREDREG_NONE) {
		SetPredSrc(psState, psInst, uPred, bNegate);
	}
}

TEST_TYPE GetTestTypeForInputCompOp(ZOR_STATE *psState, ZEL_UINT32 eCompOp)
{
	static const TEST_TYPE aeTestTypes[] = {TEST_TYPE_GT, TEST_TYPE_EQ, TEST_TYPE_GTE,
	                                        TEST_TYPE_LT, TEST_TYPE_NEQ, TEST_TYPE_LTE};
	// The operator comes from the caller's program: every converter checks it,
	// and this last check keeps a missed one a user error.
	if (eCompOp < 1 || eCompOp > 6) {
		ZOR_USER_ERROR(TV_ERR_INVALID_SRC_REG, "Invalid comparison operator.");
	}
	// The table follows the operator numbers 1 to 6, so operator 5 reads entry 4, TEST_TYPE_NEQ.
	// Reordering it would silently change comparisons.
	return aeTestTypes[eCompOp - 1];
}

/*
 * Branch conditions.
 */

static ZEL_BOOL IsFloatFormat(ZEL_UINT32 eFormat)
{
	return (eFormat == TV_REGFORMAT_F32 || eFormat == TV_REGFORMAT_F16 || eFormat == TV_REGFORMAT_C10) ? ZEL_TRUE
	                                                                                                   : ZEL_FALSE;
}

// Must stay disjoint from IsFloatFormat; a format that neither accepts is refused by
// DispatchInstruction.
static ZEL_BOOL IsIntegerFormat(ZEL_UINT32 eFormat)
{
	switch (eFormat) {
	case TV_REGFORMAT_I32:
	case TV_REGFORMAT_U32:
	case TV_REGFORMAT_I16:
	case TV_REGFORMAT_U16:
	case TV_REGFORMAT_I8_UN:
	case TV_REGFORMAT_U8_UN:
		return ZEL_TRUE;
	default:
		return ZEL_FALSE;
	}
}

// IICOMP32 (not equal) of channel uChan of the operand against 0 into predicate 0.
static void EmitNonZeroTest(ZOR_STATE *psState, CODEBLOCK *psBlock, const INPUT_REGISTER *psOperand, ZEL_UINT32 uChan)
{
	ARG sSrc;
	ConvertInputSourceChannel(psState, psBlock, psOperand, uChan, &sSrc, ZEL_FALSE, nullptr, ZEL_FALSE);
	ARG sZero;
	ARG sPred;
	InitHwConstArg(psState, 0, &sZero);
	// The result goes to predicate 0 because callers branch on that number. It is overwritten by
	// the next test, so the branch must directly follow.
	InitInstArg(psState, ZOR_REGTYPE_PREDICATE, 0, &sPred);
	INST *psTest = EmitInst2Src(psState, psBlock, nullptr, nullptr, IICOMP32, &sPred, &sSrc, &sZero);
	SetInstTestType(psState, psTest, TEST_TYPE_NEQ);
}

// Emits whatever test the instruction needs into psBlock and describes the branch in psOut, but
// leaves the block open. The caller passes psOut to CloseBlockForBranch once it is ready to end
// the block.
void ConvertBranchCondition(ZOR_STATE *psState, const INPUT_INST *psInst, CODEBLOCK *psBlock, CODEBLOCK *psTaken,
                            CODEBLOCK *psNotTaken, ZEL_BOOL bStatic, INPUT_BRANCH *psOut)
{
	// Predicate 0 is the register the comparisons below write; the cases that read an existing
	// input predicate replace this number.
	ZEL_UINT32 uPred = 0;
	ZEL_BOOL bNegate = ZEL_FALSE;
	ZEL_BOOL bStaticOut = ZEL_FALSE;
	switch (psInst->eOpCode) {
	case TVOP_IFC:
	case TVOP_BREAKC: {
		ZEL_UINT32 eFormat = psInst->asSrc[0].eFormat;
		ZEL_UINT32 uCompOp = psInst->asSrc[1].uNum;
		// The operator travels as the number of the second source. It is checked before a compare
		// converter sees it, because it comes straight from the input program.
		if (psInst->asSrc[1].eType != TVREG_TYPE_COMPOP || uCompOp < 1 || uCompOp > 6) {
			ZOR_USER_ERROR(TV_ERR_INVALID_SRC_REG, "Invalid comparison operator.");
		}
		if (IsFloatFormat(eFormat)) {
			ConvertFloatCompare(psState, psBlock, 0, uCompOp, &psInst->asSrc[0], &psInst->asSrc[2], 0,
			                    ZOR_PREDREG_NONE, ZEL_FALSE);
		} else if (eFormat == TV_REGFORMAT_I32 || eFormat == TV_REGFORMAT_U32) {
			ConvertIntCompare32(psState, psBlock, 0, uCompOp, &psInst->asSrc[0], &psInst->asSrc[2], 0,
			                    ZOR_PREDREG_NONE, ZEL_FALSE);
		} else if (eFormat == TV_REGFORMAT_I16 || eFormat == TV_REGFORMAT_U16) {
			ConvertIntCompare16(psState, psBlock, 0, uCompOp, &psInst->asSrc[0], &psInst->asSrc[2], 0,
			                    ZOR_PREDREG_NONE, ZEL_FALSE);
		} else {
			ZOR_USER_ERROR(TV_ERR_INVALID_SRC_REG, "Unsupported comparison format.");
		}
		break;
	}
	case TVOP_IFP:
	case TVOP_BREAKP: {
		ZEL_UINT32 uChan;
		// A swizzle has three bits per channel, and only one channel repeated four times is
		// accepted. 0x249 is 001 001 001 001, so channel 1; 0x492 repeats 2 and 0x6DB repeats 3.
		switch (psInst->asSrc[0].u.uSwiz) {
		case 0:
		case TVREG_SWIZ_NONE:
			uChan = 0;
			break;
		case 0x249:
			uChan = 1;
			break;
		case 0x492:
			uChan = 2;
			break;
		case 0x6DB:
			uChan = 3;
			break;
		default:
			ZOR_USER_ERROR(TV_ERR_GENERIC, "{IF/BREAK/CALL}P with invalid swizzle.");
		}
		uPred = GetInputPredicateRegister(psState, psInst->asSrc[0].uNum, uChan);
		bNegate = (psInst->asSrc[0].byMod & TVREG_SOURCE_NEGATE) ? ZEL_TRUE : ZEL_FALSE;
		break;
	}
	case TVOP_GLSLLOOP:
	case TVOP_GLSLSTATICLOOP:
	case TVOP_GLSLENDLOOP:
	case TVOP_GLSLCONTINUE:
		// A loop instruction without a predicate has no false side: the loop is entered, continued
		// or repeated unconditionally. With a null target the kind is INPUT_BRANCH_NONE, which
		// closes nothing.
		if (PredicateMode(psInst->uPredicate) == 0) {
			psOut->eKind = psTaken != nullptr ? INPUT_BRANCH_UNCOND : INPUT_BRANCH_NONE;
			psOut->psTrueSucc = psTaken;
			psOut->psFalseSucc = nullptr;
			psOut->uPredReg = ZOR_PREDREG_NONE;
			psOut->bNegate = ZEL_FALSE;
			psOut->bStatic = ZEL_FALSE;
			return;
		}
		DecodeInputPredicate(psState, &uPred, &bNegate, psInst->uPredicate, 0);
		// The end of a loop does not say what kind of loop it closes, so FinishLoop passes that in
		// through bStatic.
		bStaticOut = (psInst->eOpCode == TVOP_GLSLSTATICLOOP || bStatic) ? ZEL_TRUE : ZEL_FALSE;
		break;
	case TVOP_BREAKNZBIT:
	case TVOP_RETNZBIT:
	case TVOP_CONTINUENZBIT:
	case TVOP_IFNZBIT:
	case TVOP_RETNZBIT_NEVERFIRST:
	case TVOP_CALLNZBIT: {
		// CALLNZBIT keeps the called label in source 0, which moves the tested operand to source
		// 1.
		const INPUT_REGISTER *psOperand = &psInst->asSrc[psInst->eOpCode == TVOP_CALLNZBIT ? 1 : 0];
		EmitNonZeroTest(psState, psBlock, psOperand, 2);
		bNegate = (psOperand->byMod & TVREG_SOURCE_NEGATE) ? ZEL_TRUE : ZEL_FALSE;
		break;
	}
	default:
		ZOR_UNREACHABLE();
	}
	// Negation is settled here by swapping the two targets, so the predicate itself is tested as
	// it is. With negate set, a true predicate goes to psNotTaken. CloseBlockForBranch therefore
	// ignores bNegate; applying it again would undo the swap.
	psOut->psTrueSucc = bNegate ? psNotTaken : psTaken;
	psOut->psFalseSucc = bNegate ? psTaken : psNotTaken;
	psOut->uPredReg = uPred;
	psOut->bNegate = bNegate;
	psOut->bStatic = bStaticOut;
	// Two equal targets need just one edge, and the computed predicate then has no effect on the
	// flow.
	psOut->eKind = psOut->psTrueSucc == psOut->psFalseSucc ? INPUT_BRANCH_UNCOND : INPUT_BRANCH_COND;
}

// INPUT_BRANCH_NONE matches neither test, so the block is left without a successor.
void CloseBlockForBranch(ZOR_STATE *psState, CODEBLOCK *psBlock, const INPUT_BRANCH *psBranch)
{
	if (psBranch->eKind == INPUT_BRANCH_UNCOND) {
		SetBlockUnconditional(psState, psBlock, psBranch->psTrueSucc);
	} else if (psBranch->eKind == INPUT_BRANCH_COND) {
		SetBlockConditional(psState, psBlock, psBranch->uPredReg, psBranch->psTrueSucc, psBranch->psFalseSucc,
		                    psBranch->bStatic);
	}
}

// Finds the block by scanning the graph, so its cost grows with the number of blocks, and creates
// it on the first request. LabelBlock does the same job through a per-function map.
CODEBLOCK *GetBlockForInputLabel(ZOR_STATE *psState, CFG *psCfg, ZEL_UINT32 uLabel)
{
	for (ZEL_UINT32 uBlock = 0; uBlock < psCfg->uNumBlocks; uBlock++) {
		if (psCfg->apsAllBlocks[uBlock]->uLabel == uLabel) {
			return psCfg->apsAllBlocks[uBlock];
		}
	}
	CODEBLOCK *psBlock = AllocateBlock(psState, psCfg);
	psBlock->uLabel = uLabel;
	ZOR_ASSERT(psBlock->psOwner == psCfg);
	return psBlock;
}

/*
 * The sequence converter. Nested constructs and calls are frames on an
 * explicit stack, so neither nesting depth nor call chains use native stack.
 */

typedef enum SEQ_FRAME_KIND_TAG : ZEL_UINT32 {
	// The caller's own sequence. Popping it ends the main loop, so it does not reach FinishFrame.
	SEQ_FRAME_ROOT,
	SEQ_FRAME_FUNC,
	// Popped at ELSE or ENDIF; ELSE replaces it with an IF_ELSE frame that carries over its
	// blocks.
	SEQ_FRAME_IF_THEN,
	SEQ_FRAME_IF_ELSE,
	// Popped at GLSLLOOPTAIL or GLSLENDLOOP; the former replaces it with a LOOP_TAIL frame.
	SEQ_FRAME_LOOP_BODY,
	SEQ_FRAME_LOOP_TAIL,
	// One frame serves the whole switch: it is popped at each CASE or DEFAULT that ends a body and
	// pushed back for the next one.
	SEQ_FRAME_SWITCH,
} SEQ_FRAME_KIND;

// The labelled blocks of one function: made by a jump or a BLOCK, defined by a BLOCK.
typedef struct SEQ_LABELS_TAG {
	TREE_MAP *psBlocks;
	TREE_MAP *psDefined;
	// Counts distinct labels that a jump or a BLOCK has mentioned. A BLOCK raises this too when it
	// is the first mention, so uCreated equals uDefined exactly when no mentioned label lacks its
	// BLOCK.
	ZEL_UINT32 uCreated;
	ZEL_UINT32 uDefined;
} SEQ_LABELS;

// One open construct or function. Frames are stored by value, and a finisher works on a copy taken
// before the pop, so it may push new frames while reading the old one.
typedef struct SEQ_FRAME_TAG {
	SEQ_FRAME_KIND eKind;
	// The body this frame converts.
	CFG *psCfg;
	// Where the next instruction goes; null while the position is unreachable.
	CODEBLOCK *psBlock;
	CODEBLOCK *psBreak;
	CODEBLOCK *psContinue;
	ZEL_BOOL bUniform;
	// Shared by the frames of one function and released once, when the root or function frame
	// ends.
	SEQ_LABELS *psLabels;
	// The construct: IF (then, join, then-body end), loop (head, continue,
	// exit), switch (switch block, block after it), call (call block, continuation).
	const INPUT_INST *psConstruct;
	CODEBLOCK *psA;
	CODEBLOCK *psB;
	CODEBLOCK *psC;
	const INPUT_INST *psElse;
	// Switch cases recorded so far.
	ARG sSelector;
	// ZOR_UNDEF for an unreachable switch, whose case values are not looked at.
	ZEL_UINT32 eSelectorFormat;
	CODEBLOCK *psDefault;
	// Needed beside psDefault, which starts out as the block after the switch and so cannot show
	// whether a DEFAULT was met.
	ZEL_BOOL bDefaultSeen;
	ZEL_UINT32 uNumCases;
	ZEL_UINT32 uCasesAllocated;
	// Runs in parallel with auCaseValues: entry i of both describes one case. uNumCases entries
	// are in use and uCasesAllocated bounds both arrays.
	CODEBLOCK **apsCaseBlocks;
	ZEL_UINT32 *auCaseValues;
	TREE_MAP *psCaseValueSet;
	// Called function.
	FUNC *psFunc;
	// The saved values and psResume let FinishCallee put the caller's state back after the
	// callee's body has been converted in between.
	ZEL_UINT32 uSavedMaxCallee;
	ZEL_UINT32 uSavedFuncIdx;
	ZOR_SRC_POSITION sSavedPos;
	const INPUT_INST *psResume;
} SEQ_FRAME;

typedef struct SEQ_CONTEXT_TAG {
	ZOR_STATE *psState;
	INPUT_CALL_DATA *psCallData;
	ZOR_STACK *psStack;
} SEQ_CONTEXT;

// Points at the frame that is on top now, so fetch it again after a push or pop.
static SEQ_FRAME *Top(SEQ_CONTEXT *psCtx)
{
	return static_cast<SEQ_FRAME *>(ZorStackTop(psCtx->psStack));
}

static void Push(SEQ_CONTEXT *psCtx, const SEQ_FRAME *psFrame)
{
	ZorStackPush(psCtx->psState, psCtx->psStack, psFrame);
}

// Carries over what belongs to the surrounding code and zeroes the rest, so a construct in
// unreachable code keeps null blocks unless its opener fills them. Inheriting the targets lets a
// BREAK inside an IF leave the enclosing loop or switch. Not meant for a called function, which
// must not see its caller's targets.
static SEQ_FRAME NestedFrame(const SEQ_FRAME *psParent, SEQ_FRAME_KIND eKind)
{
	SEQ_FRAME sFrame;
	std::memset(&sFrame, 0, sizeof(sFrame));
	sFrame.eKind = eKind;
	sFrame.psCfg = psParent->psCfg;
	sFrame.psBreak = psParent->psBreak;
	sFrame.psContinue = psParent->psContinue;
	sFrame.bUniform = psParent->bUniform;
	sFrame.psLabels = psParent->psLabels;
	return sFrame;
}

static SEQ_LABELS *NewLabels(ZOR_STATE *psState)
{
	SEQ_LABELS *psLabels = ZorAllocType<SEQ_LABELS>(psState);
	psLabels->psBlocks = TreeMapCreateUInt(psState);
	psLabels->psDefined = TreeMapCreateUInt(psState);
	psLabels->uCreated = 0;
	psLabels->uDefined = 0;
	return psLabels;
}

// Refuses jumps to labels the function never defines, then frees the record.
static void FinishLabels(ZOR_STATE *psState, SEQ_LABELS *psLabels)
{
	// Compared before the record goes away but reported only after it is freed. A JUMP to label 5
	// without a BLOCK 5 leaves one created and none defined.
	ZEL_BOOL bUndefined = psLabels->uCreated != psLabels->uDefined ? ZEL_TRUE : ZEL_FALSE;
	TreeMapDestroy(psState, psLabels->psBlocks);
	TreeMapDestroy(psState, psLabels->psDefined);
	ZorFree(psState, &psLabels, sizeof(SEQ_LABELS));
	if (bUndefined) {
		ZOR_USER_ERROR(TV_ERR_INVALID_PROG_STRUCT, "Jump to undefined label");
	}
}

// Whichever comes first, jump or BLOCK, creates the block, which is what makes forward jumps work.
// The later mention finds the same block in the map.
static CODEBLOCK *LabelBlock(ZOR_STATE *psState, SEQ_FRAME *psFrame, ZEL_UINT32 uLabel)
{
	SEQ_LABELS *psLabels = psFrame->psLabels;
	CODEBLOCK *psBlock = static_cast<CODEBLOCK *>(TreeMapGetUInt(psLabels->psBlocks, uLabel));
	if (psBlock == nullptr) {
		psBlock = AllocateBlock(psState, psFrame->psCfg);
		psBlock->uLabel = uLabel;
		TreeMapSetUInt(psState, psLabels->psBlocks, uLabel, psBlock);
		psLabels->uCreated++;
	}
	return psBlock;
}

static ZOR_SRC_POSITION InputSrcPosition(const INPUT_INST *psInst)
{
	return ZOR_SRC_POSITION{psInst->sSrcPosition.uSrcLine, psInst->sSrcPosition.uSrcAux,
	                        psInst->sSrcPosition.pvSrcAux, psInst->sSrcPosition.uSrcAux64};
}

// Opcodes that end the body of the top frame instead of being converted. The frame's finisher
// decides whether the terminator fits its construct, so a mismatch such as an ELSE inside a loop
// is refused there.
static ZEL_BOOL IsSequenceTerminator(ZEL_INT32 eOpCode)
{
	switch (eOpCode) {
	case TVOP_ELSE:
	case TVOP_ENDIF:
	case TVOP_LABEL:
	case TVOP_GLSLENDLOOP:
	case TVOP_GLSLLOOPTAIL:
	case TVOP_CASE:
	case TVOP_DEFAULT:
	case TVOP_ENDSWITCH:
		return ZEL_TRUE;
	default:
		return ZEL_FALSE;
	}
}

static void FreeSwitchCases(ZOR_STATE *psState, SEQ_FRAME *psFrame)
{
	// The sizes come from the allocated count, not from the number of cases in use, to match what
	// RecordCase obtained.
	ZorFree(psState, &psFrame->apsCaseBlocks, ZorArraySize(psState, psFrame->uCasesAllocated, sizeof(CODEBLOCK *)));
	ZorFree(psState, &psFrame->auCaseValues, ZorArraySize(psState, psFrame->uCasesAllocated, sizeof(ZEL_UINT32)));
	if (psFrame->psCaseValueSet != nullptr) {
		TreeMapDestroy(psState, psFrame->psCaseValueSet);
		psFrame->psCaseValueSet = nullptr;
	}
}

/* IF, ELSE, ENDIF. */

static const INPUT_INST *BeginIf(SEQ_CONTEXT *psCtx, const INPUT_INST *psInst)
{
	ZOR_STATE *psState = psCtx->psState;
	SEQ_FRAME *psTop = Top(psCtx);
	SEQ_FRAME sThen = NestedFrame(psTop, SEQ_FRAME_IF_THEN);
	CODEBLOCK *psC = psTop->psBlock;
	// An unreachable IF still pushes a frame so that its ELSE and ENDIF pair up correctly, but the
	// frame has no blocks.
	if (psC != nullptr) {
		sThen.psA = AllocateBlock(psState, psTop->psCfg);
		// This block is the false side. Without an ELSE it is also where the code continues; with
		// one it becomes the first block of the else body.
		sThen.psB = AllocateBlock(psState, psTop->psCfg);
		INPUT_BRANCH sBranch;
		ConvertBranchCondition(psState, psInst, psC, sThen.psA, sThen.psB, ZEL_FALSE, &sBranch);
		CloseBlockForBranch(psState, psC, &sBranch);
		// ConvertBranchCondition reports static only for loop opcodes, so flow inside a reachable
		// IF counts as not uniform and a static loop in it does not either.
		sThen.bUniform = sBranch.bStatic;
		psC->sSrcPosition = psState->sCurSrcPosition;
	}
	sThen.psBlock = sThen.psA;
	sThen.psConstruct = psInst;
	Push(psCtx, &sThen);
	return psInst->psNext;
}

static const INPUT_INST *FinishIfThen(SEQ_CONTEXT *psCtx, const SEQ_FRAME *psDone, const INPUT_INST *psStop)
{
	ZOR_STATE *psState = psCtx->psState;
	if (psStop == nullptr || (psStop->eOpCode != TVOP_ELSE && psStop->eOpCode != TVOP_ENDIF)) {
		ZOR_USER_ERROR(TV_ERR_INVALID_PROG_STRUCT, "IF without ENDIF.");
	}
	CODEBLOCK *psLast = psDone->psBlock;
	CODEBLOCK *psJoin = psDone->psB;
	if (psStop->eOpCode == TVOP_ENDIF) {
		// The then body may have ended in a transfer such as BREAK, in which case it has no edge
		// to the join.
		if (psLast != nullptr && psJoin != nullptr) {
			SetBlockUnconditional(psState, psLast, psJoin);
			psLast->sSrcPosition = InputSrcPosition(psStop);
		}
		// The join is missing only for an unreachable IF. A labelled BLOCK inside it may still
		// have made the position live, and then the code goes on from there.
		Top(psCtx)->psBlock = psJoin != nullptr ? psJoin : psLast;
		return psStop->psNext;
	}
	SEQ_FRAME sElse = *psDone;
	sElse.eKind = SEQ_FRAME_IF_ELSE;
	// The false side of the condition now receives the else body, and the live end of the then
	// body waits in psC until ENDIF.
	sElse.psBlock = psJoin;
	sElse.psC = psLast;
	sElse.psElse = psStop;
	Push(psCtx, &sElse);
	return psStop->psNext;
}

static const INPUT_INST *FinishIfElse(SEQ_CONTEXT *psCtx, const SEQ_FRAME *psDone, const INPUT_INST *psStop)
{
	ZOR_STATE *psState = psCtx->psState;
	if (psStop == nullptr || psStop->eOpCode != TVOP_ENDIF) {
		ZOR_USER_ERROR(TV_ERR_INVALID_PROG_STRUCT, "IF without ENDIF.");
	}
	CODEBLOCK *psThenLast = psDone->psC;
	CODEBLOCK *psElseLast = psDone->psBlock;
	CODEBLOCK *psCurrent;
	// A join block is made only if both bodies reach ENDIF. If one ended in a transfer, the code
	// simply continues in the other's last block; if both did, the result is null and what follows
	// is unreachable.
	if (psThenLast == nullptr) {
		psCurrent = psElseLast;
	} else if (psElseLast != nullptr) {
		psCurrent = AllocateBlock(psState, psDone->psCfg);
		SetBlockUnconditional(psState, psThenLast, psCurrent);
		psThenLast->sSrcPosition = InputSrcPosition(psDone->psElse);
		SetBlockUnconditional(psState, psElseLast, psCurrent);
		psElseLast->sSrcPosition = InputSrcPosition(psStop);
	} else {
		psCurrent = psThenLast;
	}
	Top(psCtx)->psBlock = psCurrent;
	return psStop->psNext;
}

/* Loops. */

static const INPUT_INST *BeginLoop(SEQ_CONTEXT *psCtx, const INPUT_INST *psInst)
{
	ZOR_STATE *psState = psCtx->psState;
	SEQ_FRAME *psTop = Top(psCtx);
	SEQ_FRAME sBody = NestedFrame(psTop, SEQ_FRAME_LOOP_BODY);
	CODEBLOCK *psC = psTop->psBlock;
	if (psC != nullptr) {
		// Three blocks are needed up front: psA is the loop head, psB collects continues and the
		// end of the body, and psC is the exit. Nested frames can then branch to them before the
		// end of the loop is known.
		sBody.psA = AllocateBlock(psState, psTop->psCfg);
		sBody.psB = AllocateBlock(psState, psTop->psCfg);
		sBody.psC = AllocateBlock(psState, psTop->psCfg);
		INPUT_BRANCH sBranch;
		// The predicate on the opening instruction is an entry test: when it fails, control goes
		// straight to the exit and the body does not run at all.
		ConvertBranchCondition(psState, psInst, psC, sBody.psA, sBody.psC, ZEL_FALSE, &sBranch);
		CloseBlockForBranch(psState, psC, &sBranch);
		psC->sSrcPosition = psState->sCurSrcPosition;
	}
	// Only a static loop can keep the surrounding uniformity; a plain loop clears it for its body.
	sBody.bUniform = psInst->eOpCode == TVOP_GLSLSTATICLOOP ? psTop->bUniform : ZEL_FALSE;
	sBody.psBlock = sBody.psA;
	sBody.psBreak = sBody.psC;
	sBody.psContinue = sBody.psB;
	sBody.psConstruct = psInst;
	Push(psCtx, &sBody);
	return psInst->psNext;
}

static const INPUT_INST *FinishLoop(SEQ_CONTEXT *psCtx, const SEQ_FRAME *psDone, CODEBLOCK *psContinue,
                                    const INPUT_INST *psStop)
{
	ZOR_STATE *psState = psCtx->psState;
	if (psStop == nullptr) {
		ZOR_USER_ERROR(TV_ERR_GENERIC, "No loop terminator.");
	}
	if (psStop->eOpCode != TVOP_GLSLENDLOOP) {
		ZOR_USER_ERROR(TV_ERR_INVALID_PROG_STRUCT, "Loop ended by another construct's terminator.");
	}
	// A null block means that nothing reaches the end of the loop, so there is no back edge to
	// create.
	if (psContinue != nullptr) {
		psState->sCurSrcPosition = InputSrcPosition(psStop);
		INPUT_BRANCH sBranch;
		// The taken side is the loop head. An unpredicated end therefore goes back
		// unconditionally, and the exit is reached only by other branches such as a BREAK.
		ConvertBranchCondition(psState, psStop, psContinue, psDone->psA, psDone->psC,
		                       psDone->psConstruct->eOpCode == TVOP_GLSLSTATICLOOP, &sBranch);
		CloseBlockForBranch(psState, psContinue, &sBranch);
		psContinue->sSrcPosition = psState->sCurSrcPosition;
	}
	Top(psCtx)->psBlock = psDone->psC;
	return psStop->psNext;
}

static const INPUT_INST *FinishLoopBody(SEQ_CONTEXT *psCtx, const SEQ_FRAME *psDone, const INPUT_INST *psStop)
{
	ZOR_STATE *psState = psCtx->psState;
	CODEBLOCK *psContinue = psDone->psB;
	if (psDone->psBlock != nullptr) {
		// A live body without a continue block can arise only when a labelled BLOCK restarted code
		// inside an unreachable loop, which has nowhere to branch to.
		if (psContinue == nullptr) {
			ZOR_USER_ERROR(TV_ERR_INVALID_PROG_STRUCT, "Labelled block inside an unreachable loop.");
		}
		SetBlockUnconditional(psState, psDone->psBlock, psContinue);
	}
	if (psStop == nullptr) {
		ZOR_USER_ERROR(TV_ERR_GENERIC, "No loop terminator.");
	}
	// A body that ends in BREAK and has no CONTINUE leaves this block without predecessors. The
	// test must follow the edge made above, or a plain fall through would not be counted. The
	// pointer is cleared so that no back edge is built from the freed block.
	if (psContinue != nullptr && psContinue->uNumPreds == 0) {
		FreeBlockIfUnreachable(psState, psContinue);
		psContinue = nullptr;
	}
	if (psStop->eOpCode == TVOP_GLSLLOOPTAIL) {
		// The tail's code goes into the continue block, so a CONTINUE in the body still runs it.
		// Its own continue target is null, which makes a CONTINUE in the tail an error, while
		// BREAK keeps its target.
		SEQ_FRAME sTail = *psDone;
		sTail.eKind = SEQ_FRAME_LOOP_TAIL;
		sTail.psB = psContinue;
		sTail.psBlock = psContinue;
		sTail.psContinue = nullptr;
		Push(psCtx, &sTail);
		return psStop->psNext;
	}
	return FinishLoop(psCtx, psDone, psContinue, psStop);
}

/* SWITCH. */

static const ZEL_UINT32 g_auSwitchFormatMax[TV_REGFORMAT_COUNT] = {
	0xFFFFFFFFU, 0xFFFFU, 0x3FFU, 0xFFU, 0xFFFFFFFFU, 0xFFFFFFFFU, 0xFFFFU, 0xFFFFU, 0U, 0xFFU, 0xFFU, 0U,
};

// A case value must be known during conversion: either an immediate, or a static constant read
// without relative indexing through the first channel of its swizzle. Anything else is refused.
static ZEL_UINT32 GetCaseValue(ZOR_STATE *psState, const INPUT_INST *psCase)
{
	const INPUT_REGISTER *psValue = &psCase->asSrc[0];
	if (psValue->eType == TVREG_TYPE_IMMEDIATE) {
		return psValue->uNum;
	}
	ZEL_UINT32 uValue;
	ZEL_UINT32 uChan = psValue->u.uSwiz & 7U;
	if (psValue->eType == TVREG_TYPE_CONST && psValue->uArrayTag == psState->uStaticConstBuffer &&
	    psValue->eRelativeIndex == TVREG_RELATIVEINDEX_NONE && uChan <= TVREG_SWIZ_W &&
	    GetStaticConstValue(psState, psValue->uNum, uChan, &uValue)) {
		return uValue;
	}
	ZOR_USER_ERROR(TV_ERR_INVALID_SRC_REG, "CASE value is not a constant.");
}

static void RecordCase(ZOR_STATE *psState, SEQ_FRAME *psFrame, CODEBLOCK *psCaseBlock, ZEL_UINT32 uValue)
{
	if (psFrame->psCaseValueSet == nullptr) {
		psFrame->psCaseValueSet = TreeMapCreateUInt(psState);
	}
	// Values are looked up in a set: a switch may have many cases.
	if (TreeMapGetUInt(psFrame->psCaseValueSet, uValue) != nullptr) {
		ZOR_USER_ERROR(TV_ERR_INVALID_PROG_STRUCT, "Duplicate case label");
	}
	// The map serves as a set, so the frame pointer is only a non-null marker. It must not be read
	// back as a frame, since the frame is popped and pushed between cases.
	TreeMapSetUInt(psState, psFrame->psCaseValueSet, uValue, psFrame);
	// Capacity goes 0, 4, 8, 16 and so on. Both arrays grow together, because the single capacity
	// describes the two of them.
	if (psFrame->uNumCases == psFrame->uCasesAllocated) {
		ZEL_UINT32 uOld = psFrame->uCasesAllocated;
		ZEL_UINT32 uNew = uOld == 0 ? 4U : uOld * 2U;
		psFrame->apsCaseBlocks = static_cast<CODEBLOCK **>(
		    ZorRealloc(psState, psFrame->apsCaseBlocks, ZorArraySize(psState, uOld, sizeof(CODEBLOCK *)),
		               ZorArraySize(psState, uNew, sizeof(CODEBLOCK *))));
		psFrame->auCaseValues = static_cast<ZEL_UINT32 *>(ZorRealloc(
		    psState, psFrame->auCaseValues, ZorArraySize(psState, uOld, sizeof(ZEL_UINT32)),
		    ZorArraySize(psState, uNew, sizeof(ZEL_UINT32))));
		psFrame->uCasesAllocated = uNew;
	}
	psFrame->apsCaseBlocks[psFrame->uNumCases] = psCaseBlock;
	psFrame->auCaseValues[psFrame->uNumCases] = uValue;
	psFrame->uNumCases++;
}

// Starts the next case body at psCur (a run of CASE and DEFAULT, or the first body).
static const INPUT_INST *StartCase(SEQ_CONTEXT *psCtx, SEQ_FRAME *psFrame, CODEBLOCK *psPrevLast,
                                   const INPUT_INST *psCur)
{
	ZOR_STATE *psState = psCtx->psState;
	CODEBLOCK *psCase = psFrame->psA != nullptr ? AllocateBlock(psState, psFrame->psCfg) : nullptr;
	// A body that did not end in a transfer falls through into the next one.
	if (psPrevLast != nullptr) {
		if (psCase == nullptr) {
			ZOR_USER_ERROR(TV_ERR_INVALID_PROG_STRUCT, "Labelled block inside an unreachable switch.");
		}
		SetBlockUnconditional(psState, psPrevLast, psCase);
	}
	// A run such as CASE 1, CASE 2, DEFAULT gives one block to three labels. When the first
	// instruction after SWITCH is neither, the loop does nothing and the body gets a block that no
	// case refers to.
	for (; psCur != nullptr && (psCur->eOpCode == TVOP_CASE || psCur->eOpCode == TVOP_DEFAULT); psCur = psCur->psNext) {
		psState->sCurSrcPosition = InputSrcPosition(psCur);
		if (psCur->eOpCode == TVOP_DEFAULT) {
			if (psFrame->bDefaultSeen) {
				ZOR_USER_ERROR(TV_ERR_INVALID_PROG_STRUCT, "Second DEFAULT in a switch.");
			}
			psFrame->bDefaultSeen = ZEL_TRUE;
			psFrame->psDefault = psCase;
			continue;
		}
		// An unreachable switch has no selector format to check values against. DEFAULT is handled
		// before this, so a second one is still refused.
		if (psFrame->psA == nullptr) {
			continue;
		}
		ZEL_UINT32 uValue = GetCaseValue(psState, psCur);
		ZOR_ASSERT(psFrame->eSelectorFormat < TV_REGFORMAT_COUNT);
		// A value above the limit for the selector's format gets no entry: with a limit of 0xFF,
		// CASE 256 is dropped. It also skips the duplicate check, and its body is still converted.
		if (uValue <= g_auSwitchFormatMax[psFrame->eSelectorFormat]) {
			RecordCase(psState, psFrame, psCase, uValue);
		}
	}
	psFrame->psBlock = psCase;
	return psCur;
}

static const INPUT_INST *BeginSwitch(SEQ_CONTEXT *psCtx, const INPUT_INST *psInst)
{
	ZOR_STATE *psState = psCtx->psState;
	SEQ_FRAME *psTop = Top(psCtx);
	CODEBLOCK *psC = psTop->psBlock;
	const INPUT_INST *psNext = psInst->psNext;
	SEQ_FRAME sSwitch = NestedFrame(psTop, SEQ_FRAME_SWITCH);
	sSwitch.psConstruct = psInst;
	if (psC != nullptr) {
		// The selector's block is remembered and stays open, as its successors are known only at
		// ENDSWITCH.
		sSwitch.psA = psC;
		sSwitch.psB = AllocateBlock(psState, psTop->psCfg);
		SRC_MOD sMod;
		ARG sSelector;
		ConvertInputSourceChannel(psState, psC, &psInst->asSrc[0], 2, &sSelector, ZEL_TRUE, &sMod, ZEL_TRUE);
		ZEL_UINT32 eFormat = psInst->asSrc[0].eFormat;
		ApplySourceModifiers(psState, psC, &sSelector, &sSwitch.sSelector, &sMod,
		                     (eFormat == TV_REGFORMAT_F16 || eFormat == TV_REGFORMAT_C10) ? ZEL_TRUE : ZEL_FALSE);
		// The format indexes the case-value limits: validation keeps it in range.
		ZOR_ASSERT(eFormat < TV_REGFORMAT_COUNT);
		sSwitch.eSelectorFormat = eFormat;
	} else {
		sSwitch.eSelectorFormat = ZOR_UNDEF;
	}
	// An empty switch is finished on the spot, without a frame or a case block. The selector has
	// been converted by now, but the flow does not depend on it.
	if (psNext != nullptr && psNext->eOpCode == TVOP_ENDSWITCH) {
		if (psC != nullptr) {
			SetBlockUnconditional(psState, psC, sSwitch.psB);
		}
		psTop->psBlock = sSwitch.psB;
		return psNext->psNext;
	}
	// Until a DEFAULT is met, a selector that matches no case goes to the block after the switch.
	// Only the break target is replaced; CONTINUE still reaches the enclosing loop.
	sSwitch.psDefault = sSwitch.psB;
	sSwitch.psBreak = sSwitch.psB;
	Push(psCtx, &sSwitch);
	// The stack holds a copy, so the first case must be recorded in the frame on top and not in
	// sSwitch.
	return StartCase(psCtx, Top(psCtx), nullptr, psNext);
}

static const INPUT_INST *FinishSwitchBody(SEQ_CONTEXT *psCtx, const SEQ_FRAME *psDone, const INPUT_INST *psStop)
{
	ZOR_STATE *psState = psCtx->psState;
	if (psStop == nullptr ||
	    (psStop->eOpCode != TVOP_CASE && psStop->eOpCode != TVOP_DEFAULT && psStop->eOpCode != TVOP_ENDSWITCH)) {
		ZOR_USER_ERROR(TV_ERR_INVALID_PROG_STRUCT, "SWITCH without ENDSWITCH.");
	}
	if (psStop->eOpCode != TVOP_ENDSWITCH) {
		// Pushing the frame back keeps the cases recorded so far. The end of the finished body
		// goes to StartCase as the source of a fall through.
		Push(psCtx, psDone);
		return StartCase(psCtx, Top(psCtx), psDone->psBlock, psStop);
	}
	SEQ_FRAME sSwitch = *psDone;
	CODEBLOCK *psC = sSwitch.psA;
	CODEBLOCK *psAfter = sSwitch.psB;
	if (sSwitch.psBlock != nullptr) {
		if (psAfter == nullptr) {
			ZOR_USER_ERROR(TV_ERR_INVALID_PROG_STRUCT, "Labelled block inside an unreachable switch.");
		}
		SetBlockUnconditional(psState, sSwitch.psBlock, psAfter);
	}
	if (psC != nullptr) {
		ZEL_UINT32 uNumCases = sSwitch.uNumCases;
		// Without a recorded case, control goes to DEFAULT or, if there is none, past the switch.
		if (uNumCases == 0) {
			SetBlockUnconditional(psState, psC, sSwitch.psDefault);
		} else {
			// One slot more than the cases, for the default at index uNumCases. Cases 3 and 7 give
			// values {3, 7}, successor indices {0, 1} and successors {block of 3, block of 7,
			// default}.
			CODEBLOCK **apsSuccs = ZorAllocArray<CODEBLOCK *>(psState, uNumCases + 1U);
			ZEL_UINT32 *auValues = ZorAllocArray<ZEL_UINT32>(psState, uNumCases);
			ZEL_UINT32 *auSuccs = ZorAllocArray<ZEL_UINT32>(psState, uNumCases);
			for (ZEL_UINT32 uCase = 0; uCase < uNumCases; uCase++) {
				apsSuccs[uCase] = sSwitch.apsCaseBlocks[uCase];
				auValues[uCase] = sSwitch.auCaseValues[uCase];
				auSuccs[uCase] = uCase;
			}
			apsSuccs[uNumCases] = sSwitch.psDefault;
			SetBlockSwitch(psState, psC, uNumCases + 1U, apsSuccs, &sSwitch.sSelector, sSwitch.eSelectorFormat,
			               ZEL_FALSE, uNumCases, uNumCases, auValues, auSuccs);
			ZorFree(psState, &apsSuccs, ZorArraySize(psState, uNumCases + 1U, sizeof(CODEBLOCK *)));
		}
		// The current position has moved on to ENDSWITCH, so the block takes that of the SWITCH
		// itself.
		psC->sSrcPosition = InputSrcPosition(sSwitch.psConstruct);
	}
	FreeSwitchCases(psState, &sSwitch);
	Top(psCtx)->psBlock = psAfter;
	return psStop->psNext;
}

/* Calls. */

static void CompleteCall(SEQ_CONTEXT *psCtx, CODEBLOCK *psCallBlock, CODEBLOCK *psContinuation, FUNC *psCallee)
{
	ZOR_STATE *psState = psCtx->psState;
	SEQ_FRAME *psTop = Top(psCtx);
	// A call in unreachable code emits nothing and does not affect nesting levels, though its
	// callee has been converted by this point.
	if (psCallBlock == nullptr) {
		psTop->psBlock = nullptr;
		return;
	}
	INST *psCall = AllocateInst(psState, nullptr);
	psCall->sSrcPosition = psCallBlock->sSrcPosition;
	SetOpcodeAndDestCount(psState, psCall, ICALL, 0);
	SetCallTarget(psState, psCall, psCallee);
	AppendInst(psState, psCallBlock, psCall);
	INPUT_CALL_DATA *psCallData = psCtx->psCallData;
	// Calling a function of level 2 raises the caller's figure to at least 3. The callee must be
	// finished before this, since its level is ZOR_UNDEF until then.
	if (psCallee->uNestingLevel + 1U > psCallData->uMaxCalleeNestingLevel) {
		psCallData->uMaxCalleeNestingLevel = psCallee->uNestingLevel + 1U;
	}
	psTop->psBlock = psContinuation;
}

static ZEL_UINT32 AddInputFunc(ZOR_STATE *psState, INPUT_CALL_DATA *psCallData, ZEL_UINT32 uLabel)
{
	if (psCallData->uNumInputFuncs == psCallData->uInputFuncsAllocated) {
		ZEL_UINT32 uOld = psCallData->uInputFuncsAllocated;
		ZEL_UINT32 uNew = uOld == 0 ? 4U : uOld * 2U;
		psCallData->asInputFuncs = static_cast<INPUT_FUNC *>(
		    ZorRealloc(psState, psCallData->asInputFuncs, ZorArraySize(psState, uOld, sizeof(INPUT_FUNC)),
		               ZorArraySize(psState, uNew, sizeof(INPUT_FUNC))));
		psCallData->uInputFuncsAllocated = uNew;
	}
	ZEL_UINT32 uRow = psCallData->uNumInputFuncs++;
	psCallData->asInputFuncs[uRow].uLabel = uLabel;
	// A row with a null function marks a callee whose conversion has started but not got far
	// enough to have one.
	psCallData->asInputFuncs[uRow].psFunc = nullptr;
	// The map stores the row plus one, because a lookup gives null for a missing label and row 0
	// would look the same.
	TreeMapSetUInt(psState, psCallData->psInputFuncMap, uLabel,
	               reinterpret_cast<void *>(static_cast<uintptr_t>(uRow) + 1U));
	return uRow;
}

static const INPUT_INST *BeginCall(SEQ_CONTEXT *psCtx, const INPUT_INST *psInst)
{
	ZOR_STATE *psState = psCtx->psState;
	INPUT_CALL_DATA *psCallData = psCtx->psCallData;
	SEQ_FRAME *psTop = Top(psCtx);
	CODEBLOCK *psC = psTop->psBlock;
	CODEBLOCK *psCallBlock = nullptr;
	CODEBLOCK *psContinuation = nullptr;
	if (psC != nullptr) {
		// The call gets a block of its own so that a conditional call can branch around it to the
		// continuation.
		psCallBlock = AllocateBlock(psState, psTop->psCfg);
		psContinuation = AllocateBlock(psState, psTop->psCfg);
		SetBlockUnconditional(psState, psCallBlock, psContinuation);
		psCallBlock->sSrcPosition = psState->sCurSrcPosition;
		if (psInst->eOpCode == TVOP_CALL) {
			SetBlockUnconditional(psState, psC, psCallBlock);
		} else {
			INPUT_BRANCH sBranch;
			ConvertBranchCondition(psState, psInst, psC, psCallBlock, psContinuation, ZEL_FALSE, &sBranch);
			CloseBlockForBranch(psState, psC, &sBranch);
		}
	}
	ZEL_UINT32 uLabel = psInst->asSrc[0].uNum;
	uintptr_t uRowPlusOne = reinterpret_cast<uintptr_t>(TreeMapGetUInt(psCallData->psInputFuncMap, uLabel));
	if (uRowPlusOne != 0) {
		FUNC *psCallee = psCallData->asInputFuncs[uRowPlusOne - 1U].psFunc;
		// A row without a function or with an undefined level belongs to a function still being
		// converted, so reaching it again means that it calls itself, directly or through others.
		// This check also keeps the frame stack from growing without end.
		if (psCallee == nullptr || psCallee->uNestingLevel == ZOR_UNDEF) {
			ZOR_USER_ERROR(TV_ERR_INVALID_PROG_STRUCT, "Recursive call.");
		}
		// A second call to the same label reuses the finished function and does not convert its
		// body again.
		CompleteCall(psCtx, psCallBlock, psContinuation, psCallee);
		return psInst->psNext;
	}

	SEQ_FRAME sFunc;
	// Starts from zero and not from NestedFrame, so a BREAK or CONTINUE in the callee cannot
	// target a loop of the caller.
	std::memset(&sFunc, 0, sizeof(sFunc));
	sFunc.eKind = SEQ_FRAME_FUNC;
	sFunc.psConstruct = psInst;
	sFunc.psA = psCallBlock;
	sFunc.psB = psContinuation;
	sFunc.uSavedFuncIdx = psCallData->uCurrentFuncIdx;
	sFunc.sSavedPos = psState->sCurSrcPosition;
	sFunc.psResume = psInst->psNext;
	// The row is added before the body is converted, so that a recursive call inside it finds the
	// label.
	ZEL_UINT32 uRow = AddInputFunc(psState, psCallData, uLabel);
	psCallData->uCurrentFuncIdx = uRow;
	const INPUT_INST *psBody;
	FUNC *psCallee = BeginInputFunction(psState, nullptr, psCallData, uLabel, &psBody, &sFunc.uSavedMaxCallee);
	// Stored through the row index, because asInputFuncs may be moved when it grows.
	psCallData->asInputFuncs[uRow].psFunc = psCallee;
	sFunc.psFunc = psCallee;
	sFunc.psCfg = &psCallee->sCfg;
	sFunc.psBlock = psCallee->sCfg.psEntry;
	sFunc.psLabels = NewLabels(psState);
	Push(psCtx, &sFunc);
	return psBody;
}

static const INPUT_INST *FinishCallee(SEQ_CONTEXT *psCtx, const SEQ_FRAME *psDone, const INPUT_INST *psStop)
{
	ZOR_STATE *psState = psCtx->psState;
	INPUT_CALL_DATA *psCallData = psCtx->psCallData;
	FinishLabels(psState, psDone->psLabels);
	// Ends the callee before CompleteCall reads its nesting level. The saved maximum goes back
	// here first, so that the callee's own calls do not remain mixed into the caller's figure.
	EndInputFunction(psState, psCallData, psDone->psFunc, psDone->psBlock, psStop, psDone->uSavedMaxCallee);
	psCallData->uCurrentFuncIdx = psDone->uSavedFuncIdx;
	psState->sCurSrcPosition = psDone->sSavedPos;
	CompleteCall(psCtx, psDone->psA, psDone->psB, psDone->psFunc);
	return psDone->psResume;
}

/* Single instructions. */

// The format that picks the converter of an opcode without one of its own.
static ZEL_UINT32 GetDispatchFormat(ZOR_STATE *psState, const INPUT_INST *psInst)
{
	switch (psInst->eOpCode) {
	case TVOP_KPLT:
	case TVOP_KPLE:
	case TVOP_KPNZBIT:
	case TVOP_KILLP:
	case TVOP_MOVA_RNE:
		return psInst->asSrc[0].eFormat;
	case TVOP_SETP:
		// The first source decides if it is a temporary; otherwise the format comes from the third
		// source.
		return psInst->asSrc[0].eType != TVREG_TYPE_TEMP ? psInst->asSrc[2].eFormat : psInst->asSrc[0].eFormat;
	default:
		break;
	}
	const INPUT_INST_DESC *psDesc = GetInputInstDesc(psState, psInst->eOpCode);
	// With neither an entry in the switch above nor a destination, nothing is left to choose a
	// converter by.
	if (psDesc->uNumDests == 0) {
		ZOR_USER_ERROR(TV_ERR_INVALID_OPCODE, "Opcode not supported.");
	}
	// The second destination counts only if its mask writes something, and then its format is
	// used. If both are written their formats must agree, as one converter handles the whole
	// instruction.
	if (psDesc->uNumDests == 2 && psInst->sDest2.u.byMask != 0) {
		if (psInst->sDest.u.byMask != 0 && psInst->sDest.eFormat != psInst->sDest2.eFormat) {
			ZOR_USER_ERROR(TV_ERR_INVALID_DST_REG, "Destinations of different formats.");
		}
		return psInst->sDest2.eFormat;
	}
	return psInst->sDest.eFormat;
}

static void DispatchInstruction(SEQ_CONTEXT *psCtx, const INPUT_INST *psInst)
{
	ZOR_STATE *psState = psCtx->psState;
	INPUT_CONV sConv = {psCtx->psCallData, Top(psCtx)->psBlock, nullptr};
	PFN_INPUT_CONVERTER pfnConvert = GetInputOpcodeConverter(psInst->eOpCode);
	if (pfnConvert == nullptr) {
		ZEL_UINT32 eFormat = GetDispatchFormat(psState, psInst);
		if (IsFloatFormat(eFormat)) {
			pfnConvert = ConvertFloatInstruction;
		} else if (IsIntegerFormat(eFormat)) {
			pfnConvert = ConvertIntegerInstruction;
		} else {
			ZOR_USER_ERROR(TV_ERR_INVALID_DST_REG, "Unsupported destination format.");
		}
	}
	// In a pixel shader, MEMST goes through ConvertInPixelLiveBlock unless the instruction carries
	// the flag that waives the guard.
	if (psInst->eOpCode == TVOP_MEMST && psState->psSAOffsets->eShaderType == ZOR_SHADERTYPE_PIXEL &&
	    (psInst->uMemoryFlags & ZOR_MEMFLAG_NO_PIXEL_GUARD) == 0) {
		ConvertInPixelLiveBlock(psState, pfnConvert, &sConv, psInst);
	} else {
		pfnConvert(psState, &sConv, psInst);
	}
	SEQ_FRAME *psTop = Top(psCtx);
	// A converter may split the flow, so the current block is taken back from sConv and not
	// assumed to be the one passed in.
	psTop->psBlock = sConv.psBlock;
	// When the converter leaves a post block, its last block is joined to it and the code
	// continues there.
	if (sConv.psPostBlock != nullptr) {
		SetBlockUnconditional(psState, sConv.psBlock, sConv.psPostBlock);
		psTop->psBlock = sConv.psPostBlock;
	}
}

// Code after an unconditional transfer emits nothing, but still says which special pixel outputs exist.
static void NoteUnreachableDests(ZOR_STATE *psState, const INPUT_INST *psInst)
{
	const INPUT_INST_DESC *psDesc = GetInputInstDesc(psState, psInst->eOpCode);
	for (ZEL_UINT32 uDest = 0; uDest < psDesc->uNumDests; uDest++) {
		const INPUT_REGISTER *psDest = uDest == 0 ? &psInst->sDest : &psInst->sDest2;
		// A destination with an empty mask writes nothing and so must not declare the output.
		if (psDest->u.byMask == 0 || psDest->eType != TVREG_TYPE_PIXELOUTPUT) {
			continue;
		}
		if (psDest->uNum == ZOR_PIXEL_OUTPUT_DEPTH) {
			psState->uFlags |= ZOR_FLAGS_PS_DEPTH_OUTPUT;
		} else if (psDest->uNum == ZOR_PIXEL_OUTPUT_COVERAGE_MASK) {
			psState->uFlags |= ZOR_FLAGS_PS_COVERAGE_MASK_OUTPUT;
		} else if (psDest->uNum == ZOR_PIXEL_OUTPUT_STENCIL_REF) {
			ZOR_ASSERT(psState->psSAOffsets->eShaderType == ZOR_SHADERTYPE_PIXEL);
			psState->sShader.psPS->bWritesStencilOutput = ZEL_TRUE;
		}
	}
}

// Closes the current block on a branching instruction whose taken side is psTaken.
static void ConvertConditionalExit(SEQ_CONTEXT *psCtx, const INPUT_INST *psInst, CODEBLOCK *psTaken)
{
	ZOR_STATE *psState = psCtx->psState;
	SEQ_FRAME *psTop = Top(psCtx);
	// Holds the code that runs when the branch is not taken. Callers make sure the current block
	// is live before coming here.
	CODEBLOCK *psRest = AllocateBlock(psState, psTop->psCfg);
	INPUT_BRANCH sBranch;
	ConvertBranchCondition(psState, psInst, psTop->psBlock, psTaken, psRest, ZEL_FALSE, &sBranch);
	CloseBlockForBranch(psState, psTop->psBlock, &sBranch);
	psTop->psBlock = psRest;
}

// Converts one instruction and returns the next one to visit. That is usually its successor in the
// list, but for the first call to a function it is the start of the callee's body.
static const INPUT_INST *ConvertOneInstruction(SEQ_CONTEXT *psCtx, const INPUT_INST *psInst)
{
	ZOR_STATE *psState = psCtx->psState;
	SEQ_FRAME *psTop = Top(psCtx);
	// Set before anything is emitted, because the blocks closed below copy their position from
	// here.
	psState->sCurSrcPosition = InputSrcPosition(psInst);
	// Checked between input instructions, so the expansion of a single one may push a block beyond
	// the limit before it is split. This has to come before psBlock is read below, or the code
	// would go on in the closed block.
	if (psTop->psBlock != nullptr && psTop->psBlock->uInstCount > ZOR_MAX_BLOCK_INSTS_WHILE_CONVERTING) {
		CODEBLOCK *psNew = AllocateBlock(psState, psTop->psCfg);
		SetBlockUnconditional(psState, psTop->psBlock, psNew);
		psTop->psBlock = psNew;
	}
	CODEBLOCK *psBlock = psTop->psBlock;
	switch (psInst->eOpCode) {
	case TVOP_IFC:
	case TVOP_IFP:
	case TVOP_IFNZBIT:
		return BeginIf(psCtx, psInst);
	case TVOP_GLSLLOOP:
	case TVOP_GLSLSTATICLOOP:
		return BeginLoop(psCtx, psInst);
	case TVOP_SWITCH:
		return BeginSwitch(psCtx, psInst);
	case TVOP_CALL:
	case TVOP_CALLNZBIT:
		return BeginCall(psCtx, psInst);
	case TVOP_BREAK:
		if (psBlock != nullptr) {
			if (psTop->psBreak == nullptr) {
				ZOR_USER_ERROR(TV_ERR_INVALID_PROG_STRUCT, "BREAK outside a loop or switch.");
			}
			SetBlockUnconditional(psState, psBlock, psTop->psBreak);
			// Marks what follows as unreachable until a BLOCK or the end of the enclosing
			// construct supplies a new block.
			psTop->psBlock = nullptr;
		}
		break;
	case TVOP_BREAKC:
	case TVOP_BREAKP:
	case TVOP_BREAKNZBIT:
		if (psBlock != nullptr) {
			if (psTop->psBreak == nullptr) {
				ZOR_USER_ERROR(TV_ERR_INVALID_PROG_STRUCT, "BREAK outside a loop or switch.");
			}
			ConvertConditionalExit(psCtx, psInst, psTop->psBreak);
		}
		break;
	case TVOP_RETNZBIT:
	case TVOP_RETNZBIT_NEVERFIRST:
		if (psBlock != nullptr) {
			ConvertConditionalExit(psCtx, psInst, psTop->psCfg->psExit);
		}
		break;
	case TVOP_CONTINUENZBIT:
		if (psBlock != nullptr) {
			if (psTop->psContinue == nullptr) {
				ZOR_USER_ERROR(TV_ERR_INVALID_PROG_STRUCT, "CONTINUE outside a loop.");
			}
			ConvertConditionalExit(psCtx, psInst, psTop->psContinue);
		}
		break;
	case TVOP_GLSLCONTINUE:
		if (psBlock != nullptr) {
			if (psTop->psContinue == nullptr) {
				ZOR_USER_ERROR(TV_ERR_INVALID_PROG_STRUCT, "CONTINUE outside a loop.");
			}
			if (PredicateMode(psInst->uPredicate) == 0) {
				SetBlockUnconditional(psState, psBlock, psTop->psContinue);
				psTop->psBlock = nullptr;
			} else {
				ConvertConditionalExit(psCtx, psInst, psTop->psContinue);
			}
		}
		break;
	case TVOP_RET: {
		ZOR_SRC_POSITION *psCur = &psState->sCurSrcPosition;
		CODEBLOCK *psExit = psTop->psCfg->psExit;
		if (psCur->uSrcLine != ZOR_SRCLINE_INTERNAL &&
		    (psExit->sSrcPosition.uSrcLine == ZOR_SRCLINE_INTERNAL ||
		     static_cast<ZEL_UINT32>(psExit->sSrcPosition.uSrcLine) < static_cast<ZEL_UINT32>(psCur->uSrcLine))) {
			psExit->sSrcPosition = *psCur;
		}
		if (psBlock != nullptr) {
			SetBlockUnconditional(psState, psBlock, psExit);
			psTop->psBlock = nullptr;
		}
		break;
	}
	case TVOP_JUMP:
		if (psBlock != nullptr) {
			SetBlockUnconditional(psState, psBlock, LabelBlock(psState, psTop, psInst->asSrc[0].uNum));
			psTop->psBlock = nullptr;
		}
		break;
	case TVOP_BRANCH:
		if (psBlock != nullptr) {
			// The test reads channel 0 here, unlike the NZBIT opcodes, which test channel 2.
			EmitNonZeroTest(psState, psBlock, &psInst->asSrc[0], 0);
			CODEBLOCK *psTrue = LabelBlock(psState, psTop, psInst->asSrc[1].uNum);
			CODEBLOCK *psFalse = LabelBlock(psState, psTop, psInst->asSrc[2].uNum);
			// Both sides may name the same label; a single edge is then used.
			if (psTrue == psFalse) {
				SetBlockUnconditional(psState, psBlock, psTrue);
			} else {
				SetBlockConditional(psState, psBlock, 0, psTrue, psFalse, ZEL_FALSE);
			}
			psTop->psBlock = nullptr;
		}
		break;
	case TVOP_BLOCK: {
		ZEL_UINT32 uLabel = psInst->asSrc[0].uNum;
		CODEBLOCK *psLabelled = LabelBlock(psState, psTop, uLabel);
		SEQ_LABELS *psLabels = psTop->psLabels;
		// The map catches a repeated BLOCK even when the first one is still empty; the instruction
		// count catches a block that already holds code.
		if (TreeMapGetUInt(psLabels->psDefined, uLabel) != nullptr || psLabelled->uInstCount != 0) {
			ZOR_USER_ERROR(TV_ERR_INVALID_PROG_STRUCT, "Label defined twice.");
		}
		TreeMapSetUInt(psState, psLabels->psDefined, uLabel, psLabelled);
		psLabels->uDefined++;
		// Code running into a label falls through to it. After a transfer there is no such edge,
		// and only jumps lead here.
		if (psBlock != nullptr) {
			SetBlockUnconditional(psState, psBlock, psLabelled);
		}
		psTop->psBlock = psLabelled;
		break;
	}
	case TVOP_EMIT:
	case TVOP_CUT:
	case TVOP_EMITCUT:
	case TVOP_EMIT_STREAM:
	case TVOP_CUT_STREAM:
	case TVOP_EMITCUT_STREAM:
		if (psBlock != nullptr) {
			// Indexed by the distance from TVOP_EMIT, so the six opcodes must stay consecutive and
			// in this order. CUT_STREAM is index 4: kind 2 with the stream flag set.
			static const ZEL_UINT32 auKinds[] = {1, 2, 3, 1, 2, 3};
			ZEL_UINT32 uIdx = static_cast<ZEL_UINT32>(psInst->eOpCode - TVOP_EMIT);
			psTop->psBlock = EmitGSEmitInst(psState, psBlock, psInst, auKinds[uIdx], uIdx >= 3 ? ZEL_TRUE : ZEL_FALSE);
		}
		break;
	case TVOP_TRIGGER:
		if (psBlock != nullptr) {
			INST *psTrigger = AllocateInst(psState, nullptr);
			SetOpcodeAndDestCount(psState, psTrigger, ITRIGGER, 0);
			AppendInst(psState, psBlock, psTrigger);
		}
		break;
	case TVOP_FLAT_MEMST:
	case TVOP_CSSTORE:
		if (psBlock != nullptr) {
			// GetInputOpcodeConverter has no entry for these two opcodes, so their converters are
			// called directly.
			INPUT_CONV sConv = {psCtx->psCallData, psBlock, nullptr};
			if (psInst->eOpCode == TVOP_FLAT_MEMST) {
				ConvertFlatMemStore(psState, &sConv, psInst);
			} else {
				ConvertCSLoadStore(psState, &sConv, psInst);
			}
			Top(psCtx)->psBlock = sConv.psBlock;
		}
		break;
	default:
		if (psBlock == nullptr) {
			NoteUnreachableDests(psState, psInst);
		} else {
			DispatchInstruction(psCtx, psInst);
		}
		break;
	}
	return psInst->psNext;
}

// The finished frame has already been popped, so inside the finishers Top is the parent, which
// receives the block where the code continues.
static const INPUT_INST *FinishFrame(SEQ_CONTEXT *psCtx, const SEQ_FRAME *psDone, const INPUT_INST *psStop)
{
	switch (psDone->eKind) {
	case SEQ_FRAME_FUNC:
		return FinishCallee(psCtx, psDone, psStop);
	case SEQ_FRAME_IF_THEN:
		return FinishIfThen(psCtx, psDone, psStop);
	case SEQ_FRAME_IF_ELSE:
		return FinishIfElse(psCtx, psDone, psStop);
	case SEQ_FRAME_LOOP_BODY:
		return FinishLoopBody(psCtx, psDone, psStop);
	case SEQ_FRAME_LOOP_TAIL:
		if (psStop == nullptr) {
			ZOR_STATE *psState = psCtx->psState;
			ZOR_USER_ERROR(TV_ERR_GENERIC, "No loop terminator.");
		}
		// An unreachable loop has no header or exit for a labelled block in its tail to branch to.
		if (psDone->psBlock != nullptr && psDone->psA == nullptr) {
			ZOR_STATE *psState = psCtx->psState;
			ZOR_USER_ERROR(TV_ERR_INVALID_PROG_STRUCT, "Labelled block inside an unreachable loop.");
		}
		// The block the tail ended in carries the branch back to the head. It is null when the
		// tail ended in a transfer.
		return FinishLoop(psCtx, psDone, psDone->psBlock, psStop);
	case SEQ_FRAME_SWITCH:
		return FinishSwitchBody(psCtx, psDone, psStop);
	default: {
		ZOR_STATE *psState = psCtx->psState;
		ZOR_UNREACHABLE();
	}
	}
}

// On entry *ppsInst is the first instruction; on return it is the terminator that ended the
// sequence, or null at the end of the list. The caller must check that terminator itself, as the
// root frame accepts them all. The result is the block left open, or null if the end is
// unreachable.
CODEBLOCK *ConvertInstructionSequence(ZOR_STATE *psState, INPUT_CALL_DATA *psCallData, CFG *psCfg,
                                      const INPUT_INST **ppsInst, CODEBLOCK *psBlock, CODEBLOCK *psBreakTarget,
                                      CODEBLOCK *psContinueTarget, ZEL_BOOL bUniformFlow)
{
	SEQ_CONTEXT sCtx = {psState, psCallData, ZorStackCreate(psState, static_cast<ZEL_UINT32>(sizeof(SEQ_FRAME)))};
	SEQ_FRAME sRoot;
	std::memset(&sRoot, 0, sizeof(sRoot));
	sRoot.eKind = SEQ_FRAME_ROOT;
	sRoot.psCfg = psCfg;
	sRoot.psBlock = psBlock;
	sRoot.psBreak = psBreakTarget;
	sRoot.psContinue = psContinueTarget;
	sRoot.bUniform = bUniformFlow;
	sRoot.psLabels = NewLabels(psState);
	Push(&sCtx, &sRoot);

	const INPUT_INST *psInst = *ppsInst;
	CODEBLOCK *psResult;
	for (;;) {
		if (psInst != nullptr && !IsSequenceTerminator(psInst->eOpCode)) {
			psInst = ConvertOneInstruction(&sCtx, psInst);
			continue;
		}
		// Copied before the pop, because a finisher may push a frame into the slot that has just
		// been given up.
		SEQ_FRAME sDone = *Top(&sCtx);
		ZorStackPop(psState, sCtx.psStack);
		if (sDone.eKind == SEQ_FRAME_ROOT) {
			FinishLabels(psState, sDone.psLabels);
			psResult = sDone.psBlock;
			break;
		}
		// At the end of the list there is no terminator to take a position from, so that of the
		// last instruction stays in force.
		if (psInst != nullptr) {
			psState->sCurSrcPosition = InputSrcPosition(psInst);
		}
		// Finishers consume the terminator by returning the instruction after it. A finished
		// callee instead resumes after the caller's CALL, so the LABEL that ended its body does
		// not end the caller too.
		psInst = FinishFrame(&sCtx, &sDone, psInst);
	}
	ZorStackDelete(psState, sCtx.psStack);
	*ppsInst = psInst;
	return psResult;
}
