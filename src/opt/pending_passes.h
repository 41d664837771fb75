// Optimisation, instruction-selection, precision and scheduling passes that
// the compile drivers call by their final names. Until each is built it
// changes nothing a caller relies on: optimisations leave the code as it is
// and report no change; rewrites the hardware needs refuse the compile.
#ifndef ZOR_OPT_PENDING_PASSES_H
#define ZOR_OPT_PENDING_PASSES_H

#include "cfg/move_elim.h"
#include "ir/cfg.h"

struct PROGRAM_LIVENESS_TAG;
struct CTRL_DEP_TABLE_TAG;


// Arithmetic simplification, selection and constant calculation.
// The simplifier's handlers that other passes run on single instructions.
void SimplifyFMOV(ZOR_STATE *psState, INST *psInst, SIMPLIFY_WORKLIST *psSimplifyList);
void SimplifyPCKF16F32(ZOR_STATE *psState, INST *psInst, SIMPLIFY_WORKLIST *psSimplifyList);
void SimplifyArithmetic(ZOR_STATE *psState);
void BitConstantPropagation(ZOR_STATE *psState);
void SelectInstructions(ZOR_STATE *psState);
void RewriteFMadOfFMulFAdd(ZOR_STATE *psState, CODEBLOCK *psBlock, void *pvUserData);
void GroupBitwiseInstructions(ZOR_STATE *psState, CODEBLOCK *psBlock, void *pvUserData);

// The open constant calculation: what it found and what it produced.
typedef struct CONST_CALC_STATE_TAG {
	ZEL_UINT32 uNumCandidates;
	ZEL_UINT32 uNumResults;
} CONST_CALC_STATE;
void BeginConstCalc(ZOR_STATE *psState, CONST_CALC_STATE *psCState);
void MarkConstCalcCandidates(ZOR_STATE *psState, CONST_CALC_STATE *psCState);
// Marks psInst as computed in the secondary program while the budget lasts.
void MarkConstCalcCandidate(ZOR_STATE *psState, CONST_CALC_STATE *psCState, INST *psInst);
void MoveConstCalcRegions(ZOR_STATE *psState, CONST_CALC_STATE *psCState, FUNC *psFunc);
void SplitConstFMAD(ZOR_STATE *psState, INST *psInst, void *pvUserData);
void ConstCalcFixSample(ZOR_STATE *psState, INST *psInst, void *pvUserData);
void FixupConstCalcResults(ZOR_STATE *psState, CONST_CALC_STATE *psCState);
// psCState NULL closes without a calculation.
void EndConstCalc(ZOR_STATE *psState, CONST_CALC_STATE *psCState);

// Per-opcode tables the pipeline walks in order.
typedef void (*PFN_PRECISION_UPGRADE)(ZOR_STATE *psState, INST *psInst);
typedef struct PRECISION_UPGRADE_PASS_TAG {
	ZEL_UINT32 eOpcode;
	PFN_PRECISION_UPGRADE pfUpgrade;
} PRECISION_UPGRADE_PASS;
#define PRECISION_UPGRADE_PASS_COUNT 6U
extern const PRECISION_UPGRADE_PASS g_asPrecisionUpgradePasses[PRECISION_UPGRADE_PASS_COUNT];

// Integer pipeline, in the order the pipeline runs them.
void ConvertIntAddMulToIntHw(ZOR_STATE *psState, INST *psInst, void *pvUserData);
void ConvertIntMadToIntHw(ZOR_STATE *psState, INST *psInst, void *pvUserData);
void ConvertIntALUToIntHwCallback(ZOR_STATE *psState, INST *psInst, void *pvUserData);
void ConvertTestToIntHw(ZOR_STATE *psState, INST *psInst, void *pvUserData);
void SimplifyIntHwBypass(ZOR_STATE *psState, INST *psInst, void *pvUserData);
void SimplifyIntHwMasks(ZOR_STATE *psState, INST *psInst, void *pvUserData);
void FoldTestIntoIntHw(ZOR_STATE *psState, INST *psInst, void *pvUserData);
void FoldMovcIntoIntHw(ZOR_STATE *psState, INST *psInst, void *pvUserData);
void ConvertIntMinMaxToIntHw(ZOR_STATE *psState, INST *psInst, void *pvUserData);
void FinaliseIntHw(ZOR_STATE *psState, INST *psInst, void *pvUserData);
void FoldSelectIntoIntHw(ZOR_STATE *psState, INST *psInst, void *pvUserData);
void FoldSourceFormatsIntoIntHw(ZOR_STATE *psState, INST *psInst, void *pvUserData);
void GroupIntHwDests(ZOR_STATE *psState, INST *psInst, void *pvUserData);

// Fused float operations.
void FoldPackIntoFOP(ZOR_STATE *psState, INST *psInst, void *pvUserData);
void FOPBlockFixup(ZOR_STATE *psState, CODEBLOCK *psBlock, void *pvUserData);

// Format folding.
void FoldFormatConversions(ZOR_STATE *psState);
// The fold-format-conversion callback offered to SubstituteMoveSource (a
// user reading the result at source 1 only); the context is two words: the
// unpack's scaled parameter and the pack opcode.
ZEL_BOOL FoldUnpackIntoPackCallback(ZOR_STATE *psState, CODEBLOCK *psBlock, INST *psUseInst, USE_SLOT_SET *psUseSlots,
                                    const ARG *psReplacement, const ARG *psMoveDest, void *pvContext,
                                    ZEL_BOOL bCheckOnly);
ZEL_BOOL FoldPackConversion(ZOR_STATE *psState, INST *psInst);
void FoldELEMMOV(ZOR_STATE *psState, INST *psInst, void *pvUserData);
void OptimiseFloatOps(ZOR_STATE *psState);

// Registers that feed sample and memory instructions, with the control
// dependences made while finding them (indexed by function label).
typedef struct SAMPLE_INPUT_REGS_TAG {
	ZEL_UINT32 uNumTemps;
	ZEL_UINT32 *auTemps;
	ZEL_UINT32 uNumPreds;
	ZEL_UINT32 *auPreds;
	ZEL_UINT32 uNumCtrlDeps;
	struct CTRL_DEP_TABLE_TAG **apsCtrlDeps;
} SAMPLE_INPUT_REGS;
void CollectSampleInputRegisters(ZOR_STATE *psState, SAMPLE_INPUT_REGS *psRegs);

// Memory fetches, feedback, phases and blending.
void MergeMemoryFetches(ZOR_STATE *psState);
void MoveImmediateFeedbackSource(ZOR_STATE *psState, INST *psInst, void *pvUserData);
INST *FindISPFeedbackInst(ZOR_STATE *psState);
void PlaceISPFeedback(ZOR_STATE *psState);
CODEBLOCK *CreateSampleRateSplitBlock(ZOR_STATE *psState);
void SplitPixelAndSampleRate(ZOR_STATE *psState, CODEBLOCK *psBlock, ZEL_UINT32 eMSAAMode);
void MergeToSinglePhase(ZOR_STATE *psState, ZEL_BOOL bSampleRate);
ZEL_BOOL FoldPixelOutputWrite(ZOR_STATE *psState, INST *psInst);
ZEL_BOOL FoldBlendIntoOutput(ZOR_STATE *psState, FIXED_REG *psFixedReg, ZEL_UINT32 uRegIdx);
// The blend instructions PSBCollectBlendInsts gathers, one entry each.
typedef struct PSB_BLEND_ENTRY_TAG {
	INST *psInst;
	ZOR_LIST_ENTRY sListEntry;
} PSB_BLEND_ENTRY;
void PSBCollectBlendInsts(ZOR_STATE *psState, INST *psInst, void *pvList);
void ExpandPSBInit(ZOR_STATE *psState, PSB_BLEND_ENTRY *psEntry);
void PSBFoldRegArraySources(ZOR_STATE *psState, INST *psInst, void *pvUserData);
void PSBFoldPOutWrite(ZOR_STATE *psState, INST *psInst, void *pvUserData);

// Register pressure scheduling (pvPressure: the REG_PRESSURE of liveness) and scheduling.
void RegisterPressureScheduleBlock(ZOR_STATE *psState, CODEBLOCK *psBlock, void *pvPressure);
typedef struct SCHEDULE_DATA_TAG {
	ZEL_UINT32 uRegisterLimit;
	struct PROGRAM_LIVENESS_TAG *psLiveness;
} SCHEDULE_DATA;
void ScheduleBlock(ZOR_STATE *psState, CODEBLOCK *psBlock, void *pvScheduleData);

#endif // ZOR_OPT_PENDING_PASSES_H
