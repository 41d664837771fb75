// The intermediate instruction record and its operands: how instructions are
// created, given opcodes, resized and freed, and the per-opcode lists.
#ifndef ZOR_IR_INST_H
#define ZOR_IR_INST_H

#include "base/list.h"
#include "data/bit_utils.h"
#include "ir/opcode.h"
#include "ir/regtype.h"
#include "ir/usedef.h"

// Declared by name only, since the records below hold just pointers to them.
struct VREGISTER_TAG;
struct CODEBLOCK_TAG;
struct SRC_DEF_SET_ENTRY_TAG;
struct WEAK_REF_TAG;

// An operand: source, destination, old destination or predicate.
typedef struct ARG_TAG {
	// One of the ZOR_REGTYPE values; it decides how uNumber is read. ZOR_REGTYPE_DUMMY marks an
	// empty operand.
	ZEL_UINT32 uType;
	// The register number; the value itself for immediates; the array number
	// for register arrays.
	ZEL_UINT32 uNumber;
	struct VREGISTER_TAG *psRegister;
	// The element within the register array that uNumber names; zero in an empty operand.
	ZEL_UINT32 uArrayOffset;
} ARG;

// Bit numbers of auFlag, tested with GetBit/SetBit.
#define INST_PRED_NEG 1U
// These are positions, not masks: flag 5 is the bit with value 32. Pass them to GetInstFlag and
// SetInstFlag rather than combining them with bitwise operators.
#define INST_NOEMIT 2U
#define INST_LOCAL0 3U
#define INST_IN_CONVERT_LIST 4U
// ModifyOpcode clears this flag; ModifyOpcodeKeepLowP carries it over to the new opcode.
#define INST_LOW_PRECISION 5U
#define INST_IN_DEAD_LIST 6U
#define INST_RESERVED7 7U
#define INST_ALWAYS_EXECUTE 8U
#define INST_RESERVED9 9U
#define INST_CONSTCALC_CANDIDATE 10U
#define INST_PRECISE0 11U
#define INST_PRECISE1 12U
// auFlag is a single word, so a flag numbered 32 or higher would need a longer array.
#define INST_NO_DEST_REG_GROUPS 13U

// Fence words the back end's fence placement fills.
typedef struct INST_FENCE_TAG {
	ZEL_UINT32 eType;
	ZEL_UINT32 uNum;
} INST_FENCE;

// INST_FENCE::eType: what the instruction sets.
#define INST_SET_FENCE_NONE 0U
// A new instruction is zero-filled and so starts as INST_SET_FENCE_NONE.
#define INST_SET_FENCE_STALL 1U
#define INST_SET_FENCE_DESCHED 2U

// One bit per source; up to 32 sources the bits stay in the inline word.
typedef struct INST_ARG_BITS_TAG {
	// Equal to the instruction's uArgumentCount; SetArgumentCount changes both.
	ZEL_UINT32 uLength;
	// Points at auSmallVec up to 32 sources and at a heap array above that. Read the bits through
	// this pointer, since the inline word is stale once the heap is in use: 33 sources take two
	// heap words.
	ZEL_UINT32 *puVec;
	ZEL_UINT32 auSmallVec[1];
} INST_ARG_BITS;

// The weak references that refer to one instruction. FreeInst releases them before the instruction
// goes away.
typedef struct WEAK_REF_TARGET_LIST_TAG {
	struct WEAK_REF_TAG *psHead;
	struct WEAK_REF_TAG *psTail;
} WEAK_REF_TARGET_LIST;

// Parameter records, one kind per instruction type.
struct MODIFIER_PARAMS_TAG;
struct SMP_PARAMS_TAG;
struct LDST_PARAMS_TAG;
struct LOADCONST_PARAMS_TAG;
struct CALL_PARAMS_TAG;
struct EMIT_PARAMS_TAG;
struct EMITSTREAM_PARAMS_TAG;
struct UNPCK_PARAMS_TAG;
struct MOVHW_PARAMS_TAG;
struct PCKMASK_PARAMS_TAG;
struct PCKTO_PARAMS_TAG;
struct PACKCOUNT_PARAMS_TAG;
struct LDSTARR_PARAMS_TAG;
struct MUTEX_PARAMS_TAG;
struct PHI_PARAMS_TAG;
struct MOVP_PARAMS_TAG;
struct ELEMMOV_PARAMS_TAG;
struct ITERATION_PARAMS_TAG;
struct INT_COMPARE_PARAMS_TAG;
struct FLT_COMPARE_PARAMS_TAG;
struct CNDSWITCH_PARAMS_TAG;
struct ISPFEEDBACK_PARAMS_TAG;
struct PHAS_PARAMS_TAG;
struct ISPMISC_PARAMS_TAG;
struct IDF_PARAMS_TAG;
struct MEMATOMIC_PARAMS_TAG;
struct EPJUMP_PARAMS_TAG;
struct MARK_PARAMS_TAG;
struct SHADERGROUP_PARAMS_TAG;
struct SINCOS_PARAMS_TAG;
struct CND_PARAMS_TAG;
struct IDXRW_PARAMS_TAG;
struct LOCALMEM_PARAMS_TAG;
struct LMATOM_PARAMS_TAG;
struct LOADPHASOFFSET_PARAMS_TAG;
struct GROUP14_PARAMS_TAG;
struct MEMBARRIER_PARAMS_TAG;
struct AF32_PARAMS_TAG;
struct INTHW_PARAMS_TAG;
struct FOP_PARAMS_TAG;
struct PSBBLEND_PARAMS_TAG;
struct POUTWRITE_PARAMS_TAG;
struct BRANCH_PARAMS_TAG;
struct GROUPBITWISE_PARAMS_TAG;
struct PREDCOMBINE_PARAMS_TAG;
struct CTRLMARK_PARAMS_TAG;
struct DOT8_PARAMS_TAG;
struct MOV_PARAMS_TAG;
struct DOT_INTRIN_PARAMS_TAG;

// All members overlay one pointer. The type that g_psInstDesc gives for eOpcode tells which member
// is valid; reading through another would treat the record as the wrong structure.
typedef union INST_PARAMS_TAG {
	// The same pointer without a type, for code that does not care which record it is.
	void *pvRecord;
	struct MODIFIER_PARAMS_TAG *psModifier;
	// Has the same record structure as psModifier, under a name of its own.
	struct MODIFIER_PARAMS_TAG *psInt816;
	struct SMP_PARAMS_TAG *psSmp;
	struct LDST_PARAMS_TAG *psLdSt;
	struct LOADCONST_PARAMS_TAG *psLoadConst;
	// Holds the call's target and its link in the target's list of calls; change the target
	// through SetCallTarget so that the list stays right.
	struct CALL_PARAMS_TAG *psCall;
	struct EMIT_PARAMS_TAG *psEmit;
	struct EMITSTREAM_PARAMS_TAG *psEmitStream;
	struct UNPCK_PARAMS_TAG *psUnpck;
	struct MOVHW_PARAMS_TAG *psMovHw;
	struct PCKMASK_PARAMS_TAG *psPckMask;
	struct PCKTO_PARAMS_TAG *psPckTo;
	struct PACKCOUNT_PARAMS_TAG *psPackCount;
	struct LDSTARR_PARAMS_TAG *psLdStArray;
	struct MUTEX_PARAMS_TAG *psMutex;
	struct PHI_PARAMS_TAG *psPhi;
	struct MOVP_PARAMS_TAG *psMovp;
	struct ELEMMOV_PARAMS_TAG *psElemMov;
	struct ITERATION_PARAMS_TAG *psIteration;
	struct INT_COMPARE_PARAMS_TAG *psIntCompare;
	struct FLT_COMPARE_PARAMS_TAG *psFltCompare;
	struct CNDSWITCH_PARAMS_TAG *psCndSwitch;
	struct ISPFEEDBACK_PARAMS_TAG *psISPFeedback;
	struct PHAS_PARAMS_TAG *psPhas;
	struct ISPMISC_PARAMS_TAG *psISPMisc;
	struct IDF_PARAMS_TAG *psIdf;
	struct MEMATOMIC_PARAMS_TAG *psMemAtomic;
	struct EPJUMP_PARAMS_TAG *psEPJump;
	struct MARK_PARAMS_TAG *psMark;
	struct SHADERGROUP_PARAMS_TAG *psShaderGroup;
	struct SINCOS_PARAMS_TAG *psSinCos;
	struct CND_PARAMS_TAG *psCnd;
	struct IDXRW_PARAMS_TAG *psIdxRW;
	struct LOCALMEM_PARAMS_TAG *psLocalMem;
	struct LMATOM_PARAMS_TAG *psLMAtom;
	struct LOADPHASOFFSET_PARAMS_TAG *psLoadPHASOffset;
	struct GROUP14_PARAMS_TAG *psGroup14;
	struct MEMBARRIER_PARAMS_TAG *psMemBarrier;
	struct AF32_PARAMS_TAG *psAF32;
	struct INTHW_PARAMS_TAG *psIntHw;
	struct FOP_PARAMS_TAG *psFOP;
	struct PSBBLEND_PARAMS_TAG *psPSBBlend;
	struct POUTWRITE_PARAMS_TAG *psPOutWrite;
	struct BRANCH_PARAMS_TAG *psBranch;
	struct GROUPBITWISE_PARAMS_TAG *psGroupBitwise;
	struct PREDCOMBINE_PARAMS_TAG *psPredCombine;
	struct CTRLMARK_PARAMS_TAG *psCtrlMark;
	struct DOT8_PARAMS_TAG *psDot8;
	struct MOV_PARAMS_TAG *psMov;
	struct DOT_INTRIN_PARAMS_TAG *psDot_Intrin;
} INST_PARAMS;

// One instruction with its operands, use and definition records, and links for the lists it can be
// on. The entries are embedded, so it can be on several kinds of list at once but on only one list
// through each entry.
typedef struct INST_TAG {
	// Do not assign this directly: the opcode list and the parameter record have to change with
	// it, which SetOpcode and ModifyOpcode take care of.
	IOPCODE eOpcode;
	ZEL_UINT32 auFlag[1];
	// An empty operand when the instruction has no predicate.
	ARG sPredSrc;
	USEDEF sPredSrcUseDef;
	// One pointer per destination, null where there is no old destination. Each operand is
	// allocated on its own, and its use record sits at the same index in apsOldDestUseDef.
	ARG **apsOldDest;
	USEDEF **apsOldDestUseDef;
	// The common length of asDest, asDestUseDef, apsOldDest, apsOldDestUseDef, abDestLive and
	// apsDestDbgData.
	ZEL_UINT32 uDestCount;
	ARG *asDest;
	USEDEF *asDestUseDef;
	// The common length of asArg and asArgUseDef, and of the bits in sArgGrouped.
	ZEL_UINT32 uArgumentCount;
	ARG *asArg;
	USEDEF *asArgUseDef;
	// A whole word per destination, not a bit; new destinations start as ZEL_TRUE.
	ZEL_UINT32 *abDestLive;
	INST_FENCE sSetFence;
	ZEL_UINT32 uDeschedFenceMask;
	ZEL_UINT32 uStallFenceMask;
	ZOR_SRC_POSITION sSrcPosition;
	struct SRC_DEF_SET_ENTRY_TAG **apsDestDbgData;
	INST_PARAMS u;
	// Position in the block as last numbered by a pass; ZOR_UNDEF until then.
	ZEL_UINT32 uId;
	ZOR_LIST_ENTRY sTempListEntry;
	// Links the instruction into the list of its current opcode; unused while the opcode is
	// IINVALID or IOPCODE259.
	ZOR_LIST_ENTRY sOpcodeListEntry;
	ORDERED_LIST_ENTRY sBlockListEntry;
	// Null while the instruction is in no block, which FreeInst requires.
	struct CODEBLOCK_TAG *psBlock;
	// Creation number: orders the instruction's records in every chain.
	ZEL_UINT32 uGlobalId;
	WEAK_REF_TARGET_LIST sWeakRefsToInst;
	ZOR_LIST_ENTRY sLocalListEntry;
	INST_ARG_BITS sArgGrouped;
} INST;

// The instruction that holds a list entry of each kind.
#define INST_FROM_OPCODE_ENTRY(psEntry) ZOR_CONTAINING_RECORD(psEntry, INST, sOpcodeListEntry)
// These take the address of the embedded entry and step back to the instruction, so the entry must
// be of the kind the macro names.
#define INST_FROM_BLOCK_ENTRY(psEntry) ZOR_CONTAINING_RECORD(psEntry, INST, sBlockListEntry)
#define INST_FROM_TEMP_ENTRY(psEntry) ZOR_CONTAINING_RECORD(psEntry, INST, sTempListEntry)
#define INST_FROM_LOCAL_ENTRY(psEntry) ZOR_CONTAINING_RECORD(psEntry, INST, sLocalListEntry)

inline ZEL_UINT32 GetArgumentCount(const INST *psInst)
{
	return psInst->uArgumentCount;
}

inline ZEL_BOOL GetInstFlag(const INST *psInst, ZEL_UINT32 uFlag)
{
	return GetBit(psInst->auFlag, uFlag);
}

inline void SetInstFlag(INST *psInst, ZEL_UINT32 uFlag, ZEL_BOOL bValue)
{
	SetBit(psInst->auFlag, uFlag, bValue);
}

// The empty operand: new sources, new destinations and a missing predicate.
inline void InitEmptyArg(ARG *psArg)
{
	psArg->uType = ZOR_REGTYPE_DUMMY;
	psArg->uNumber = 0;
	psArg->psRegister = nullptr;
	psArg->uArrayOffset = 0;
}

// Tests for code that has no source line, which differs from the internal marker given to
// instructions made after intermediate code generation without a source instruction.
inline ZEL_BOOL IsUndefinedSrcPosition(const ZOR_SRC_POSITION *psPos)
{
	return psPos->uSrcLine == ZOR_SRCLINE_UNDEFINED ? ZEL_TRUE : ZEL_FALSE;
}

inline ZEL_BOOL IsInternalSrcPosition(const ZOR_SRC_POSITION *psPos)
{
	return psPos->uSrcLine == ZOR_SRCLINE_INTERNAL ? ZEL_TRUE : ZEL_FALSE;
}

// May give the instruction another opcode or append new ones during a walk; pvUserData is handed
// through untouched.
typedef void (*PFN_INST_CALLBACK)(ZOR_STATE *psState, INST *psInst, void *pvUserData);

INST *AllocateInst(ZOR_STATE *psState, const INST *psSrcPosInst);
void SetOpcode(ZOR_STATE *psState, INST *psInst, IOPCODE eOpcode);
void SetOpcodeAndDestCount(ZOR_STATE *psState, INST *psInst, IOPCODE eOpcode, ZEL_UINT32 uDestCount);
// The number of destinations an opcode implies.
ZEL_UINT32 GetOpcodeDefaultDestCount(IOPCODE eOpcode);
// For opcodes of the same instruction type only; the parameter record and the destination count
// stay as they are.
void ModifyOpcode(ZOR_STATE *psState, INST *psInst, IOPCODE eNewOpcode);
void ModifyOpcodeKeepLowP(ZOR_STATE *psState, INST *psInst, IOPCODE eNewOpcode);
void ClearInstTypeData(ZOR_STATE *psState, INST *psInst);
void SetArgumentCount(ZOR_STATE *psState, INST *psInst, ZEL_UINT32 uNewCount);
void SetDestCount(ZOR_STATE *psState, INST *psInst, ZEL_UINT32 uNewCount);
void FreeInst(ZOR_STATE *psState, INST *psInst);
void RemoveAndFreeInst(ZOR_STATE *psState, INST *psInst);

// For a walk that the caller steps itself; ForAllInstsWithOpcode shows the pattern, with
// ListItr_Finish at the end.
void InstListItrInit(ZOR_STATE *psState, IOPCODE eOpcode, LIST_ITERATOR *psIterator);
ZEL_BOOL AnyInstWithOpcode(ZOR_STATE *psState, IOPCODE eOpcode);
ZEL_UINT32 CountInstsWithOpcode(ZOR_STATE *psState, IOPCODE eOpcode);
void ForAllInstsWithOpcode(ZOR_STATE *psState, IOPCODE eOpcode, PFN_INST_CALLBACK pfCallback, void *pvUserData);
void ForAllInstsWithOpcodes(ZOR_STATE *psState, ZEL_UINT32 uCount, const IOPCODE *aeOpcodes,
                            PFN_INST_CALLBACK pfCallback, void *pvUserData);

// psCallInst must already have its call record, and must be on its old target's list when it has
// one.
void SetCallTarget(ZOR_STATE *psState, INST *psCallInst, struct FUNC_TAG *psNewTarget);

// ICALL, or an opcode that does more than write its destinations.
ZEL_BOOL InstHasSideEffects(const INST *psInst);

// Whether an opcode may carry INST_LOW_PRECISION.
ZEL_BOOL OperationSupportsLowP(IOPCODE eOpcode);

#endif // ZOR_IR_INST_H
