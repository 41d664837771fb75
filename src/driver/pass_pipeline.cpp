// The pass pipeline: its steps, their gates and their order.
#include "driver/pass_pipeline.h"

#include "backend/brn71823.h"
#include "backend/loadstore.h"
#include "backend/brlt.h"
#include "backend/ps_output.h"
#include "base/state_flags.h"
#include "cfg/cleanup.h"
#include "cfg/dce.h"
#include "cfg/dominators.h"
#include "cfg/if_convert.h"
#include "cfg/inline.h"
#include "cfg/predicate_select.h"
#include "cfg/reg_array_ssa.h"
#include "cfg/walk.h"
#include "data/tree_map.h"
#include "driver/early_passes.h"
#include "driver/finalise.h"
#include "driver/expand_ops_table.h"
#include "execpred/predication_stage.h"
#include "execpred/switch_pred.h"
#include "frontend/iterations.h"
#include "frontend/pending_passes.h"
#include "frontend/pixel_blend.h"
#include "frontend/texture_sample.h"
#include "frontend/temp_arrays.h"
#include "ir/bank_rules.h"
#include "ir/fixed_reg.h"
#include "ir/reg_groups.h"
#include "ir/shader_state.h"
#include "ir/usedef.h"
#include "opt/remove_sat.h"
#include "ir/vec_array.h"
#include "opt/cse.h"
#include "opt/fop_expand.h"
#include "opt/intdiv.h"
#include "opt/iteration_wcache.h"
#include "opt/licm.h"
#include "opt/movhw.h"
#include "opt/pending_passes.h"
#include "opt/uniform.h"
#include "opt/reassociate.h"
#include "regalloc/bank_moves.h"
#include "regalloc/pending_passes.h"
#include "regalloc/pregalloc.h"
#include "regalloc/prealloc_fixups.h"
#include "regalloc/reg_group_setup.h"

// uFlags2: input registers are being packed.
#define ZOR_FLAGS2_PACKING_INPUT_REGISTERS 0x20U
// uFlags2: the feedback instruction's sources are final.
#define ZOR_FLAGS2_FEEDBACK_SOURCES_FIXED 0x4000U
// uFlags: moves are hardware moves from here on.
#define ZOR_FLAGS_MOVES_LOWERED 0x4000000U
// uFlags: every operand is in a bank its slot accepts.
#define ZOR_FLAGS_BANKS_ASSIGNED 0x400000U

namespace {

// Runs the compiler's passes over one shader state by walking a constant table of named steps from
// top to bottom. Each step pairs an optional gate, which reads the optimisation level, compiler
// flags, shader type or other state, with a function that takes nothing but the state. Steps
// therefore talk to each other through ZOR_STATE: flags in uFlags and uFlags2, array records,
// opcode lists and hook pointers. Many step functions are thin adapters that walk instructions by
// opcode or blocks by function and pass each one to a callback. Since later steps rely on what
// earlier ones left behind, table order is part of the behaviour.
typedef struct PIPELINE_STEP_TAG {
	// Also the key handed to DriverStepRuns before the step runs, so renaming a step changes what
	// that check sees.
	const char *pszName;
	// NULL: always runs.
	ZEL_BOOL (*pfnGate)(ZOR_STATE *psState);
	void (*pfnRun)(ZOR_STATE *psState);
} PIPELINE_STEP;

} // namespace

static const IOPCODE g_aeSampleOpcodes[] = {ISMP, ISMPBIAS, ISMPLOD, ISMPGRAD};
static const IOPCODE g_aeArrayAccessOpcodes[] = {ILDARR, ISTARR};

// Takes the array before its count, while ForAllInstsWithOpcodes wants the count first; the swap
// happens here.
static void ForOpcodes(ZOR_STATE *psState, const IOPCODE *aeOpcodes, ZEL_UINT32 uCount, PFN_INST_CALLBACK pfCallback,
                       void *pvUserData)
{
	ForAllInstsWithOpcodes(psState, uCount, aeOpcodes, pfCallback, pvUserData);
}

// Derives the count with sizeof, so aeOpcodes must be a real array in scope and not a pointer. It
// also picks up a variable called psState from the calling function.
#define FOR_OPCODES(aeOpcodes, pfCallback, pvUserData)                                                         \
	ForOpcodes(psState, aeOpcodes, static_cast<ZEL_UINT32>(sizeof(aeOpcodes) / sizeof((aeOpcodes)[0])), pfCallback, \
	           pvUserData)

// Gates.
static ZEL_BOOL Opt(ZOR_STATE *psState) { return psState->uOptimisationLevel != 0; }
static ZEL_BOOL ShaderIs(ZOR_STATE *psState, ZEL_UINT32 eType) { return psState->psSAOffsets->eShaderType == eType; }
static ZEL_BOOL GateGeometry(ZOR_STATE *psState) { return ShaderIs(psState, ZOR_SHADERTYPE_GEOMETRY); }
static ZEL_BOOL GatePixel(ZOR_STATE *psState) { return ShaderIs(psState, ZOR_SHADERTYPE_PIXEL); }
static ZEL_BOOL GateCompute(ZOR_STATE *psState) { return ShaderIs(psState, ZOR_SHADERTYPE_COMPUTE); }
static ZEL_BOOL GateBudget(ZOR_STATE *psState) { return psState->uArrayRegisterBudget != 0; }
static ZEL_BOOL StrictFPMath(ZOR_STATE *psState) { return (psState->uCompilerFlags2 & TV2_STRICT_FPMATH) != 0; }
static ZEL_BOOL ExtractConstCalcs(ZOR_STATE *psState) { return (psState->uCompilerFlags & TV_EXTRACTCONSTANTCALCS) != 0; }
// All three conditions must hold, because reordering floating-point operations can change
// rounding. For example, a GLSL shader at a nonzero level still skips the step once
// TV2_STRICT_FPMATH is set.
static ZEL_BOOL GateReassociate(ZOR_STATE *psState)
{
	return Opt(psState) && (psState->uCompilerFlags & TV_GLSL) != 0 && !StrictFPMath(psState);
}
// Constant extraction opens this gate even at level 0: StepSelection then skips selection itself
// but still makes its closing EndConstCalc call.
static ZEL_BOOL GateSelection(ZOR_STATE *psState) { return Opt(psState) || ExtractConstCalcs(psState); }
static ZEL_BOOL GateFMadRewrite(ZOR_STATE *psState) { return Opt(psState) && !StrictFPMath(psState); }
static ZEL_BOOL GateOpenCL(ZOR_STATE *psState) { return (psState->uCompilerFlags & TV_OPENCL) != 0; }
static ZEL_BOOL GateVertexGenerator(ZOR_STATE *psState) { return IsVertexGeneratorShader(psState); }
// The shader type is tested first, so psPS is read for pixel shaders alone.
static ZEL_BOOL GateBlend(ZOR_STATE *psState)
{
	return GatePixel(psState) && psState->sShader.psPS->psPixelOutputFixedReg != nullptr;
}
// Either the no-reorder flag or a scheduling limit of 0 turns scheduling off, whatever the nonzero
// optimisation level.
static ZEL_BOOL GateScheduling(ZOR_STATE *psState)
{
	return Opt(psState) && (psState->uCompilerFlags2 & TV2_NO_LATENCY_REORDER) == 0 && psState->uSchedulingLimit != 0;
}
static ZEL_BOOL GateOptPixel(ZOR_STATE *psState) { return Opt(psState) && GatePixel(psState); }

/* Steps without a written-out body of their own */

static void StepPredOldDestsAndProjection(ZOR_STATE *psState)
{
	DoOnAllFuncs(psState, nullptr, DropUnneededPredOldDestCallback, ZEL_TRUE, nullptr);
	FOR_OPCODES(g_aeSampleOpcodes, FoldProjectionIntoSample, nullptr);
}

// Works in three rounds: fold constant indices, set bConstIndexed on the arrays in use, then visit
// the accesses again for dynamic indices. The last walk must follow the loop, or the loop would
// overwrite whatever it recorded in that flag. StepRegisterArraysToSSA reads the flag later.
static void StepTempArrayIndices(ZOR_STATE *psState)
{
	FOR_OPCODES(g_aeArrayAccessOpcodes, FoldTempArrayConstIndex, nullptr);
	for (ZEL_UINT32 uArray = 0; uArray < psState->uIndexableTempArrayCount; uArray++) {
		TEMP_VEC_ARRAY *psArray = psState->apsTempVecArray[uArray];
		// Empty slots are skipped, and an array with neither loads nor stores keeps the flag value
		// it had.
		if (psArray != nullptr && (psArray->uLoads != 0 || psArray->uStores != 0)) {
			psArray->bConstIndexed = ZEL_TRUE;
		}
	}
	FOR_OPCODES(g_aeArrayAccessOpcodes, MarkTempArrayDynamicIndex, nullptr);
}

static void StepPromoteConstantBuffers(ZOR_STATE *psState) { PromoteConstantBufferLoads(psState); }

// Visits one opcode's instructions from the tail of its list to the head. The loop has no early
// exit, so ListItr_Finish is reached for each iterator that was started.
static void ForOpcodeBackwards(ZOR_STATE *psState, IOPCODE eOpcode, PFN_INST_CALLBACK pfCallback)
{
	LIST_ITERATOR sItr;
	for (ListItr_InitReverse(&psState->asOpcodeInstList[eOpcode], &sItr); sItr.bValid; ListItr_Prev(&sItr)) {
		// The iterator can be valid without a current entry; such a position is stepped over,
		// since there is no instruction to recover from it.
		if (sItr.psCurrent != nullptr) {
			pfCallback(psState, INST_FROM_OPCODE_ENTRY(sItr.psCurrent), nullptr);
		}
	}
	ListItr_Finish(&sItr);
}

// Adapts the two-argument SplitRegArrayLoadStore to the callback signature.
static void SplitRegArrayLoadStoreCallback(ZOR_STATE *psState, INST *psInst, void *pvUserData)
{
	(void)pvUserData;
	SplitRegArrayLoadStore(psState, psInst);
}

// Finishes all loads before it starts on the stores, each in reverse list order.
static void StepSplitRegArrayLoadStore(ZOR_STATE *psState)
{
	ForOpcodeBackwards(psState, ILD, SplitRegArrayLoadStoreCallback);
	ForOpcodeBackwards(psState, IST, SplitRegArrayLoadStoreCallback);
}

// The order decides which path an array takes: constant arrays are promoted first, then memory
// lowering runs, and the two register walks see the ILDARR and ISTARR instructions that are left.
// Bounds are checked before the second walk rewrites the accesses, while the array form is still
// there to check.
static void StepLowerTempArrays(ZOR_STATE *psState)
{
	PromoteConstantTempArrays(psState);
	LowerTempArraysToMemory(psState);
	FOR_OPCODES(g_aeArrayAccessOpcodes, CheckTempArrayBounds, nullptr);
	FOR_OPCODES(g_aeArrayAccessOpcodes, LowerTempArrayAccessToRegs, nullptr);
}

// Converts an array only if it lives in registers and is still marked as constant-indexed, because
// SSA needs to know at compile time which element an access names. An array in registers with a
// dynamic index stays an array.
static void StepRegisterArraysToSSA(ZOR_STATE *psState)
{
	ZEL_BOOL bConverted = ZEL_FALSE;
	for (ZEL_UINT32 uArray = 0; uArray < psState->uIndexableTempArrayCount; uArray++) {
		const TEMP_VEC_ARRAY *psArray = psState->apsTempVecArray[uArray];
		if (psArray != nullptr && psArray->bInRegs && psArray->bConstIndexed) {
			ConvertRegisterArrayToSSA(psState, psArray->uRegArray);
			bConverted = ZEL_TRUE;
		}
	}
	// The clean-up runs once after all conversions, not once per array, and is skipped when
	// nothing was converted.
	if (bConverted) {
		EliminateDeadCode(psState, nullptr);
		EliminateMoves(psState);
		SimplifyArithmetic(psState);
	}
}

// Unpacks are processed before inlining. The inliner is called again from StepFloatOps, with 3
// instead of 1.
static void StepUnpack16AndInlining1(ZOR_STATE *psState)
{
	ProcessUNPCK16Insts(psState);
	InlineFunctions(psState, 1);
}

// Shared by the early and the late if-conversion steps and by StepIfConvertAndUnpack. Moves are
// eliminated only when the conversion reports a change.
static void StepIfConvert(ZOR_STATE *psState)
{
	if (IfConvert(psState)) {
		EliminateMoves(psState);
	}
}

// Sets the shared flag but never clears it, so one converted move among many is enough to trigger
// the clean-up in StepPredicatedMoves.
static void ConvertMoveToMovc(ZOR_STATE *psState, INST *psInst, void *pvChanged)
{
	if (ConvertPredicatedMovesToMovc(psState, psInst) != 0) {
		*static_cast<ZEL_BOOL *>(pvChanged) = ZEL_TRUE;
	}
}

static void StepPredicatedMoves(ZOR_STATE *psState)
{
	ZEL_BOOL bChanged = ZEL_FALSE;
	ForAllInstsWithOpcode(psState, IMOV, ConvertMoveToMovc, &bChanged);
	if (bChanged) {
		UseDefEliminateDeadInsts(psState);
	}
}

// Arithmetic is simplified afterwards, when merged values may expose new simplifications.
static void StepCommonSubexpressions(ZOR_STATE *psState)
{
	EliminateCommonSubexpressions(psState);
	SimplifyArithmetic(psState);
}

// With constant extraction on, the candidates are marked first and the same tracking state goes to
// each block as user data, between its begin and end calls. Otherwise ReassociateBlock gets a null
// pointer and must work without tracking.
static void StepReassociate(ZOR_STATE *psState)
{
	if (ExtractConstCalcs(psState)) {
		CONST_CALC_STATE sCState;
		BeginConstCalc(psState, &sCState);
		MarkConstCalcCandidates(psState, &sCState);
		DoOnAllFuncs(psState, nullptr, ReassociateBlock, ZEL_FALSE, &sCState);
		EndConstCalc(psState, &sCState);
	} else {
		DoOnAllFuncs(psState, nullptr, ReassociateBlock, ZEL_FALSE, nullptr);
	}
}

static void StepHoistLoopInvariants(ZOR_STATE *psState) { HoistLoopInvariants(psState); }

// Has three paths. At a nonzero level without extraction it selects with no tracking. At a nonzero
// level with extraction it selects between BeginConstCalc and EndConstCalc. At level 0, which the
// gate admits only with extraction on, it goes straight to the final call.
static void StepSelection(ZOR_STATE *psState)
{
	if (Opt(psState)) {
		// Saturation removal and bit propagation come before selection, so the selector works on
		// the simplified instructions.
		RemoveRedundantSaturation(psState);
		BitConstantPropagation(psState);
		if (ExtractConstCalcs(psState)) {
			CONST_CALC_STATE sCState;
			BeginConstCalc(psState, &sCState);
			MarkConstCalcCandidates(psState, &sCState);
			SelectInstructions(psState);
			EndConstCalc(psState, &sCState);
		} else {
			SelectInstructions(psState);
		}
	}
	// Passes null rather than a tracking state. With optimisation on, this is a second
	// EndConstCalc call after the one that closed the local state; at level 0 it is the only one.
	if (ExtractConstCalcs(psState)) {
		EndConstCalc(psState, nullptr);
	}
}

static void StepFMadRewrite(ZOR_STATE *psState)
{
	DoOnAllFuncs(psState, nullptr, RewriteFMadOfFMulFAdd, ZEL_FALSE, nullptr);
}

// If-conversion goes first, so sample results are unpacked in the control flow that it leaves.
static void StepIfConvertAndUnpack(ZOR_STATE *psState)
{
	StepIfConvert(psState);
	FOR_OPCODES(g_aeSampleOpcodes, UnpackSampleResults, nullptr);
}

// The graphs are cleaned up whether or not a switch was marked.
static void StepDenseSwitches(ZOR_STATE *psState)
{
	DoOnAllFuncs(psState, nullptr, MarkDenseSwitch, ZEL_FALSE, nullptr);
	CleanupAllCfgs(psState);
}

// The flag goes up before packing starts, so code called from PackInputRegisters can test it. It
// is not lowered here and stays visible to later steps.
static void StepPackInputs(ZOR_STATE *psState)
{
	psState->uFlags2 |= ZOR_FLAGS2_PACKING_INPUT_REGISTERS;
	PackInputRegisters(psState);
}

static void StepMergeFetches(ZOR_STATE *psState) { MergeMemoryFetches(psState); }

static void SetFlatAccessPredicateCallback(ZOR_STATE *psState, INST *psInst, void *pvUserData)
{
	(void)pvUserData;
	SetFlatAccessPredicate(psState, psInst);
}

static void StepFlatAccess(ZOR_STATE *psState)
{
	static const IOPCODE aeFlat[] = {ILDFLAT, ISTFLAT};
	FOR_OPCODES(aeFlat, SetFlatAccessPredicateCallback, nullptr);
}

static void StepCoefficientArrays(ZOR_STATE *psState) { SetupIndexedCoefficientArrays(psState); }

static void StepIntDivision(ZOR_STATE *psState) { ExpandIntegerDivisions(psState); }

static void StepFoldPackIntoFOP(ZOR_STATE *psState) { ForAllInstsWithOpcode(psState, IPCK, FoldPackIntoFOP, nullptr); }

static void StepUniformity(ZOR_STATE *psState) { AnalyseUniformity(psState); }

// Handles inner loops before the loops around them. An outer header dominates the headers nested
// in it, and a post-order walk of the dominator tree reaches children before parents.
static void StepLoopCounters(ZOR_STATE *psState)
{
	// Loop headers must be known for all functions first, as the iterator below stops at headers.
	CalcLoopHeadersAllFuncs(psState);
	for (ZOR_LIST_ENTRY *psEntry = psState->sFuncList.psHead; psEntry != nullptr; psEntry = psEntry->psNext) {
		CFG *psCfg = &FUNC_FROM_LIST_ENTRY(psEntry)->sCfg;
		DOMTREE_POST_ITR sItr;
		for (DomTreePostItr_InitAtLoopHeader(psState, psCfg, &sItr); sItr.psCurrent != nullptr;
		     DomTreePostItr_SkipToLoopHeader(&sItr)) {
			CODEBLOCK *psHeader = sItr.psCurrent;
			// The iterator moves on before FormLoopCounter gets the header, so the walk does not
			// depend on a block that is being rewritten. The loop's own step then skips ahead to
			// the next header.
			DomTreePostItr_Next(&sItr);
			FormLoopCounter(psState, psHeader);
		}
		DomTreePostItr_End(&sItr);
	}
}

static void StepErratum(ZOR_STATE *psState) { ApplyBRN71823(psState); }

static void StepRegisterGroups(ZOR_STATE *psState) { SetupRegisterGroups(psState); }

static void StepInstRegisterGroups(ZOR_STATE *psState)
{
	// The register types of the instructions' runs live in the registers'
	// records, which SSA construction made.
	ZOR_ASSERT_TEXT(psState->psTempVRegTable != nullptr || !AnyFuncHasCode(psState),
	                "psState->psTempVRegTable != NULL");
	// Blends that the hardware cannot place become the front end's arithmetic.
	psState->pfnEmitBlendEquation = EmitBlendEquation;
	// Point sprite inputs are grouped before the per-block set-up. That set-up belongs after
	// StepRegisterGroups, the table entry just ahead of this one.
	GroupPointSpriteInputs(psState);
	DoOnAllFuncs(psState, nullptr, SetupInstRegisterGroups, ZEL_FALSE, nullptr);
}

// Carries a function pointer through the void pointer of the callback interface. C++ does not
// guarantee a direct conversion between the two, so a pointer to this small structure is passed
// instead.
typedef struct PRECISION_ROW_CTX_TAG {
	PFN_PRECISION_UPGRADE pfUpgrade;
} PRECISION_ROW_CTX;

static void UpgradeCallback(ZOR_STATE *psState, INST *psInst, void *pvCtx)
{
	static_cast<PRECISION_ROW_CTX *>(pvCtx)->pfUpgrade(psState, psInst);
}

// Makes one complete walk per table row, so an opcode named by two rows is visited twice, in row
// order. The context lives on the stack, which is enough because the walk ends before the row
// does.
static void StepPrecisionUpgrades(ZOR_STATE *psState)
{
	for (const PRECISION_UPGRADE_PASS &sRow : g_asPrecisionUpgradePasses) {
		PRECISION_ROW_CTX sCtx = {sRow.pfUpgrade};
		ForAllInstsWithOpcode(psState, static_cast<IOPCODE>(sRow.eOpcode), UpgradeCallback, &sCtx);
	}
}

static void StepFloatOps(ZOR_STATE *psState)
{
	OptimiseFloatOps(psState);
	InlineFunctions(psState, 3);
}

// Brings integer arithmetic, tests, compares and min/max into IINTHW form, then folds neighbouring
// work into those instructions. Conversions and folds alternate on purpose: a walk over IINTHW
// reaches just the instructions converted so far, so moving a conversion changes what the folds
// can see.
static void StepIntegerPipeline(ZOR_STATE *psState)
{
	static const IOPCODE aeAddMul[] = {IIADD32, IUADD32, IIMUL32, IUMUL32};
	static const IOPCODE aeMad[] = {IIMAD32, IUMAD32};
	// The 32-bit add, multiply and multiply-add opcodes also appear in the two lists above. Their
	// special conversions run first, and this general one picks up those still in their old form.
	static const IOPCODE aeALU[] = {IIMOV8,  IIADD8,   IIMUL8,   IIMAD8,    IUMOV8,    IUADD8,  IUMUL8, IUMAD8,
	                                IIMOV16, IIADD16,  IIMUL16,  IIMAD16,   IUMOV16,   IUADD16, IUMUL16, IUMAD16,
	                                IIMOV32, IIADD32,  IIMUL32,  IIMAD32,   IUMOV32,   IUADD32, IUMUL32, IUMAD32,
	                                IUMADD64, ISMADD64, IUADD6432, ISADD6432, IADD64,  IMOV64};
	static const IOPCODE aeTests[] = {IMOVC_U32,    IMOVC_I32,    IMOVC_U16,    IMOVC_I16,
	                                  IMOVC_U8,     IMOVC_I8,     IUCOMPMASK32, IICOMPMASK32,
	                                  IUCOMPMASK16, IICOMPMASK16, IUCOMPMASK8,  IICOMPMASK8};
	static const IOPCODE aeCompares[] = {IUCOMP32, IICOMP32, IUCOMP16, IICOMP16, IUCOMP8, IICOMP8};
	static const IOPCODE aeMinMax[] = {IIMIN8, IIMIN16, IIMIN32, IUMIN8, IUMIN16, IUMIN32,
	                                   IIMAX8, IIMAX16, IIMAX32, IUMAX8, IUMAX16, IUMAX32};
	FOR_OPCODES(aeAddMul, ConvertIntAddMulToIntHw, nullptr);
	FOR_OPCODES(aeMad, ConvertIntMadToIntHw, nullptr);
	FOR_OPCODES(aeALU, ConvertIntALUToIntHwCallback, nullptr);
	FOR_OPCODES(aeTests, ConvertTestToIntHw, nullptr);
	ForAllInstsWithOpcode(psState, IINTHW, SimplifyIntHwBypass, nullptr);
	ForAllInstsWithOpcode(psState, IINTHW, SimplifyIntHwMasks, nullptr);
	// Cleans the graphs between simplification and the folds that combine tests and selects with
	// arithmetic.
	CleanupAllCfgs(psState);
	ForAllInstsWithOpcode(psState, IINTHW, FoldTestIntoIntHw, nullptr);
	ForAllInstsWithOpcode(psState, IINTHW, FoldMovcIntoIntHw, nullptr);
	// Plain compares and min/max are converted after the first two folds, so those folds still
	// find them under their original opcodes. The bypass and mask simplifications above have
	// already run and do not see the results.
	FOR_OPCODES(aeCompares, ConvertTestToIntHw, nullptr);
	FOR_OPCODES(aeMinMax, ConvertIntMinMaxToIntHw, nullptr);
	ForAllInstsWithOpcode(psState, IINTHW, FinaliseIntHw, nullptr);
	ForAllInstsWithOpcode(psState, IINTHW, FoldSelectIntoIntHw, nullptr);
	ForAllInstsWithOpcode(psState, IINTHW, FoldSourceFormatsIntoIntHw, nullptr);
	// Folding can leave the absorbed instructions without users. They go before GroupIntHwDests,
	// so dead results do not take part in the grouping.
	UseDefEliminateDeadInsts(psState);
	ForAllInstsWithOpcode(psState, IINTHW, GroupIntHwDests, nullptr);
}

// Raises the flag before the first conversion, so helpers called during lowering already see the
// new state. Conversion folding and pair merging follow, because both work on the IMOVHW
// instructions made here.
static void StepMoveLowering(ZOR_STATE *psState)
{
	static const IOPCODE aeMoves[] = {ILMREAD, ILMWRITE, IUNPCK, IIDXLOAD, IIDXSTORE};
	psState->uFlags |= ZOR_FLAGS_MOVES_LOWERED;
	FOR_OPCODES(aeMoves, ConvertToMOVHW, nullptr);
	ForAllInstsWithOpcode(psState, IMOVHW, FoldMOVHWConversion, nullptr);
	DoOnAllFuncs(psState, nullptr, MergeMOVHWPairs, ZEL_FALSE, nullptr);
}

typedef struct EXPAND_ROW_CTX_TAG {
	PFN_EXPAND_OP pfExpand;
} EXPAND_ROW_CTX;

static void ExpandCallback(ZOR_STATE *psState, INST *psInst, void *pvCtx)
{
	static_cast<EXPAND_ROW_CTX *>(pvCtx)->pfExpand(psState, psInst);
}

// Rows run in table order and each finishes its walk before the next starts, so a row can expand
// what an earlier row emitted.
static void StepExpansions(ZOR_STATE *psState)
{
	// One compare map for the whole walk: each select then finds an equal
	// compare without scanning them all.
	MOVC_EXPANSION sMovcExpansion;
	BeginMovcExpansion(psState, &sMovcExpansion);
	for (const EXPAND_OP &sRow : g_asExpandOpsTable) {
		// Rows marked strict-only are skipped unless TV2_STRICT_FPMATH is set; unmarked rows run
		// in both modes.
		if (sRow.bStrictOnly != 0 && !StrictFPMath(psState)) {
			continue;
		}
		EXPAND_ROW_CTX sCtx = {sRow.pfExpand};
		ForAllInstsWithOpcode(psState, static_cast<IOPCODE>(sRow.eOpcode), ExpandCallback, &sCtx);
	}
	EndMovcExpansion(psState, &sMovcExpansion);
}

// The flag is set before the immediate sources are moved, so the callback runs with it in place.
static void StepFeedbackSources(ZOR_STATE *psState)
{
	psState->uFlags2 |= ZOR_FLAGS2_FEEDBACK_SOURCES_FIXED;
	ForAllInstsWithOpcode(psState, IISPFEEDBACK, MoveImmediateFeedbackSource, nullptr);
}

static void StepGroupBitwise(ZOR_STATE *psState)
{
	DoOnAllFuncs(psState, nullptr, GroupBitwiseInstructions, ZEL_FALSE, nullptr);
}

// Unlike the flag in StepMoveLowering, this one is set after the work: it states a property that
// does not hold until AssignBanks returns.
static void StepBanks(ZOR_STATE *psState)
{
	AssignBanks(psState);
	psState->uFlags |= ZOR_FLAGS_BANKS_ASSIGNED;
}

static void StepPixelInputsOutputs(ZOR_STATE *psState)
{
	AllocatePixelInputCoefficients(psState);
	FixPixelShaderOutputs(psState);
}

// One word, starting at 0, is shared by the block fix-ups of all functions and dropped afterwards.
// The fix-ups come before the predication stage.
static void StepPredication(ZOR_STATE *psState)
{
	ZEL_UINT32 uFixupWord = 0;
	DoOnAllFuncs(psState, nullptr, FOPBlockFixup, ZEL_TRUE, &uFixupWord);
	RunPredicationStage(psState);
}

// With no predicates there is nothing to allocate, so the other branch drops their use-def records
// and sets the assigned flag itself. Later code can then test one flag in both cases. The group
// index is freed last, after AssignRegisters has finished with it.
static void StepRegisterAllocation(ZOR_STATE *psState)
{
	if (psState->uNumPredicates != 0) {
		AllocatePredicateRegisters(psState);
	} else {
		UseDefDropInfoForType(psState, ZOR_REGTYPE_PREDICATE);
		psState->uFlags2 |= ZOR_FLAGS2_ASSIGNED_PREDICATE_REGNUMS;
	}
	AssignRegisters(psState);
	FreeRegisterGroupIndex(psState);
}

static void StepMergeIterations(ZOR_STATE *psState)
{
	DoOnAllFuncs(psState, nullptr, MergeConsecutiveIterations, ZEL_FALSE, nullptr);
}

// Runs after register allocation, when bursts can be formed from final register numbers. The write
// cache is computed on the code with its bursts in place.
static void StepMoveBursts(ZOR_STATE *psState)
{
	DoOnAllFuncs(psState, nullptr, FormMOVHWBursts, ZEL_FALSE, nullptr);
	ComputeIterationWriteCache(psState);
	CleanupAllCfgs(psState);
}

static void StepFinalise(ZOR_STATE *psState) { FinaliseIntermediateCode(psState); }

// Execution follows this order, and several entries depend on it. TempArrayIndices sets the flag
// that RegisterArraysToSSA reads, and LowerTempArrays has to run between them. RegisterGroups
// builds the index that RegisterAllocation frees.
static const PIPELINE_STEP g_asPipelineSteps[] = {
    {"GeometryShaderInstanceCount", GateGeometry, SetGeometryShaderInstanceCount},
    {"FoldProjectionIntoSample", Opt, StepPredOldDestsAndProjection},
    {"TempArrayIndices", nullptr, StepTempArrayIndices},
    {"TempArraysInRegisters", GateBudget, PlaceTempArraysInRegisters},
    {"MemoryOrdering", nullptr, OrderMemoryAccesses},
    {"PromoteConstantBufferLoads", nullptr, StepPromoteConstantBuffers},
    {"ComputeLocalMemory", GateCompute, FinishComputeLocalMemory},
    {"SplitRegArrayLoadStore", nullptr, StepSplitRegArrayLoadStore},
    {"LowerTempArrays", nullptr, StepLowerTempArrays},
    {"RegisterArraysToSSA", Opt, StepRegisterArraysToSSA},
    {"InlineFunctions1", nullptr, StepUnpack16AndInlining1},
    {"IfConvert", Opt, StepIfConvert},
    {"PredicatedMovesToMovc", Opt, StepPredicatedMoves},
    {"CommonSubexpressions", Opt, StepCommonSubexpressions},
    {"Reassociate", GateReassociate, StepReassociate},
    {"HoistLoopInvariants", nullptr, StepHoistLoopInvariants},
    {"SelectInstructions", GateSelection, StepSelection},
    {"RewriteFMadOfFMulFAdd", GateFMadRewrite, StepFMadRewrite},
    {"FlushDenormals", GateOpenCL, FlushDenormalSources},
    {"ConstantCalculation", ExtractConstCalcs, ExtractConstantCalculations},
    {"IfConvertAndUnpackSamples", Opt, StepIfConvertAndUnpack},
    {"DenseSwitches", nullptr, StepDenseSwitches},
    {"VertexOutputs", GateVertexGenerator, PlaceVertexOutputs},
    {"PackInputRegisters", nullptr, StepPackInputs},
    {"MergeMemoryFetches", Opt, StepMergeFetches},
    {"FlatAccessPredicates", nullptr, StepFlatAccess},
    {"CachedAccessBarriers", nullptr, InsertCachedAccessBarriers},
    {"IndexedCoefficientArrays", GatePixel, StepCoefficientArrays},
    {"IntegerDivision", nullptr, StepIntDivision},
    {"FoldPackIntoFOP", nullptr, StepFoldPackIntoFOP},
    {"AnalyseUniformity", nullptr, StepUniformity},
    {"LoopCounters", nullptr, StepLoopCounters},
    {"ApplyBRN71823", nullptr, StepErratum},
    {"FinalLoadForms", nullptr, LowerFinalLoadForms},
    {"RegisterGroups", nullptr, StepRegisterGroups},
    {"InstRegisterGroups", nullptr, StepInstRegisterGroups},
    {"FeedbackAndPhaseSplit", GatePixel, PlaceFeedbackAndSplitPhases},
    {"PrecisionUpgrades", nullptr, StepPrecisionUpgrades},
    {"OptimiseFloatOps", nullptr, StepFloatOps},
    {"IntegerPipeline", nullptr, StepIntegerPipeline},
    {"MoveLowering", nullptr, StepMoveLowering},
    {"Expansions", nullptr, StepExpansions},
    {"FeedbackSources", GatePixel, StepFeedbackSources},
    {"IfConvertLate", Opt, StepIfConvert},
    {"PixelBlend", GateBlend, FoldPixelBlend},
    {"GroupBitwise", Opt, StepGroupBitwise},
    {"Scheduling", GateScheduling, ScheduleInstructions},
    {"Banks", nullptr, StepBanks},
    {"PixelInputsOutputs", GatePixel, StepPixelInputsOutputs},
    {"PredicationStage", nullptr, StepPredication},
    {"RegisterAllocation", nullptr, StepRegisterAllocation},
    {"MergeIterations", GateOptPixel, StepMergeIterations},
    {"MoveBursts", nullptr, StepMoveBursts},
    {"LocalMemoryBarriers", GateCompute, RemoveRedundantLocalMemoryBarriers},
    {"FinaliseIntermediateCode", nullptr, StepFinalise},
};

// Adding or removing a step means changing this number too, so a row can't vanish unnoticed.
static_assert(sizeof(g_asPipelineSteps) / sizeof(g_asPipelineSteps[0]) == 55, "the pipeline has 55 steps");

// Installs the hooks first, since any step may call through them. A gate is evaluated when its
// step's turn comes, not up front, so a change made by an earlier step can open or close a later
// gate.
void RunPassPipeline(ZOR_STATE *psState)
{
	psState->pfnCountedLoopBlockHook = ConvertLoopToBRLT;
	psState->pfnExpandIterationHook = ExpandIterationToArithmetic;
	psState->pfnPreAllocationFixups = RunPreAllocationFixups;
	psState->pfnCoalesceRegisters = RegAlloc_CoalesceRegisters;
	psState->pfnMergeToSinglePhase = MergeToSinglePhase;
	psState->pfnAllocSwitchJumpTableConsts = AllocSwitchJumpTableConsts;
	for (const PIPELINE_STEP &sStep : g_asPipelineSteps) {
		if (sStep.pfnGate != nullptr && !sStep.pfnGate(psState)) {
			continue;
		}
		// Asked only after the gate has passed, so this check can hold back a step but can't force
		// one whose gate is closed.
		if (DriverStepRuns(psState, sStep.pszName)) {
			sStep.pfnRun(psState);
		}
	}
}
