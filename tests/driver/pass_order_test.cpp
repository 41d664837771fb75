// The order of the early passes and of the pipeline under the optimisation
// level, the compile flags and the shader type, seen through the step hook.
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "driver/compile_entry.h"
#include "driver/early_passes.h"
#include "ir/fixed_reg.h"
#include "ir/shader_state.h"
#include "support/zor_test.h"

namespace {

// Compiles with a step hook in place and compares the recorded step names with expected lists.
// RunDrivers sets up a state, installs the hook and runs the whole compile; RecordStep notes each
// name and answers whether that step may run. The golden order is made by taking the full early
// and pipeline lists and removing what the level, flags or shader type leave out, so a new step
// has to be entered at its exact position. With an empty sRun no step runs and just the order is
// tested; the last test lets nearly all of them run.
const std::vector<std::string> kEarlySteps = {
    "ConvertInputProgram", "BuildDebugTree",     "ResetSourcePosition", "OrderFunctions",
    "SetUpGraphs",         "InsertEntryBlocks",  "MakeCfgsReducible",   "SetDebugLocations",
    "CheckAbortPath",      "EmulateTextureFilters", "EliminateDeadCode", "ConvertToSSAForm",
    "FixLoopEntries",      "PropagatePrecise",   "EliminateMoves",      "InlineFunctions0",
    "CleanupFeedbackPhis", "SimplifyArithmetic", "FoldPacking",         "EliminateMovesAfterFolding",
    "EliminateDeadBits",   "ExpandEarlyOpcodes",
};

// Follows kEarlySteps directly in a recording. Steps that depend on shader type, flags or level
// are listed too, since Without can only remove names, not insert them.
const std::vector<std::string> kPipelineSteps = {
    "GeometryShaderInstanceCount", "FoldProjectionIntoSample", "TempArrayIndices", "TempArraysInRegisters",
    "MemoryOrdering", "PromoteConstantBufferLoads", "ComputeLocalMemory", "SplitRegArrayLoadStore",
    "LowerTempArrays", "RegisterArraysToSSA", "InlineFunctions1", "IfConvert", "PredicatedMovesToMovc",
    "CommonSubexpressions", "Reassociate", "HoistLoopInvariants", "SelectInstructions", "RewriteFMadOfFMulFAdd",
    "FlushDenormals", "ConstantCalculation", "IfConvertAndUnpackSamples", "DenseSwitches", "VertexOutputs",
    "PackInputRegisters", "MergeMemoryFetches", "FlatAccessPredicates", "CachedAccessBarriers",
    "IndexedCoefficientArrays", "IntegerDivision", "FoldPackIntoFOP", "AnalyseUniformity", "LoopCounters",
    "ApplyBRN71823", "FinalLoadForms", "RegisterGroups", "InstRegisterGroups", "FeedbackAndPhaseSplit",
    "PrecisionUpgrades", "OptimiseFloatOps", "IntegerPipeline", "MoveLowering", "Expansions", "FeedbackSources",
    "IfConvertLate", "PixelBlend", "GroupBitwise", "Scheduling", "Banks", "PixelInputsOutputs",
    "PredicationStage", "RegisterAllocation", "MergeIterations", "MoveBursts", "LocalMemoryBarriers",
    "FinaliseIntermediateCode",
};

// Reported from inside FinaliseIntermediateCode, so they show up only when the hook lets that step
// run; the golden test holds it back and expects none of them.
const std::vector<std::string> kFinaliseSteps = {
    "Finalise.CheckOutOfSSA",     "Finalise.IfExitPredicates", "Finalise.CounterSaves",
    "Finalise.OverlapChecks",     "Finalise.PerOpcodeRewrites", "Finalise.RemoveMarkedInsts",
    "Finalise.ExecPredConds",     "Finalise.EmptyMainProgram", "Finalise.ProgramEnds",
    "Finalise.LayoutOrder",       "Finalise.DoubleBarriers",   "Finalise.BlockEndBranches",
    "Finalise.FlatAccesses",      "Finalise.FreezeGraphs",     "Finalise.Fences",
    "Finalise.CoveredSampleIndices", "Finalise.RegisterArrays",
};

// Left out at level 0 unless a row names the step in sGatedRun. Reassociate and MergeIterations
// are gated by flags or shader type as well, so they need both conditions.
const std::set<std::string> kOptSteps = {
    "FoldProjectionIntoSample", "RegisterArraysToSSA", "IfConvert",        "PredicatedMovesToMovc",
    "CommonSubexpressions",     "Reassociate",         "SelectInstructions", "RewriteFMadOfFMulFAdd",
    "IfConvertAndUnpackSamples", "MergeMemoryFetches",  "IfConvertLate",    "GroupBitwise",
    "Scheduling",               "MergeIterations",
};

struct Recorder {
	std::vector<std::string> asSteps;
	// Names the hook lets run; left empty, each step is recorded but skipped.
	std::set<std::string> sRun;
};

ZEL_BOOL RecordStep(ZOR_STATE *, const char *pszStep, void *pvRecorder)
{
	Recorder *psRec = static_cast<Recorder *>(pvRecorder);
	// Recorded before the decision, so steps held back appear in the order too.
	psRec->asSteps.push_back(pszStep);
	return psRec->sRun.count(pszStep) != 0 ? ZEL_TRUE : ZEL_FALSE;
}

TALVERN_COMPILE_PARAMS Params(ZEL_UINT32 eShaderType)
{
	TALVERN_COMPILE_PARAMS s;
	// Zeroing leaves TV_OPTIMISATION_LEVEL_VALID clear, so the level of 0 in the block does not
	// count until a test sets that flag.
	std::memset(&s, 0, sizeof(s));
	s.eShaderType = eShaderType;
	s.eMSAAMode = ZOR_MSAA_MODE_PIXEL;
	s.uSampleCount = 1;
	s.uTempRegisterLimit = 64;
	// Room for the scratch-area constants that every compile that may spill makes.
	s.uInRegisterConstantLimit = 8;
	return s;
}

// Runs the drivers on a fresh state set up from the block; the hook records
// every step and lets the named ones run. fnBefore may add to the state.
template <typename F>
ZEL_UINT32 RunDrivers(TestContext &sContext, const TALVERN_COMPILE_PARAMS &sParams, Recorder &sRec, F &&fnBefore)
{
	ZOR_STATE *psState = ZorCreateState(sContext.psContext);
	ZEL_UINT32 uCode = ZorCallGuarded(psState, [&] {
		SetUpCompileState(psState, &sParams, nullptr);
		psState->pfnDriverStepHook = RecordStep;
		psState->pvDriverStepHookData = &sRec;
		// Called after set-up because it may use what exists by then, such as sShader.psPS, and
		// before the compile so that the steps see its changes.
		fnBefore(psState);
		CompileIntermediateProgram(psState, nullptr);
		TearDownCompileState(psState);
	});
	// An error leaves the guarded call before TearDownCompileState has finished, so the remaining
	// allocations are dropped here, ahead of destroying the state.
	if (uCode != TV_OK) {
		ZorDropAllocationList(psState);
	}
	ZorDestroyState(psState);
	return uCode;
}

ZEL_UINT32 RunDrivers(TestContext &sContext, const TALVERN_COMPILE_PARAMS &sParams, Recorder &sRec)
{
	return RunDrivers(sContext, sParams, sRec, [](ZOR_STATE *) {});
}

// Keeps the order of asAll. Names that asAll lacks are ignored, which lets one set filter both the
// early and the pipeline list.
std::vector<std::string> Without(const std::vector<std::string> &asAll, const std::set<std::string> &sLeftOut)
{
	std::vector<std::string> asOut;
	for (const std::string &s : asAll) {
		if (sLeftOut.count(s) == 0) {
			asOut.push_back(s);
		}
	}
	return asOut;
}

std::vector<std::string> Prepended(const std::string &sFirst, const std::vector<std::string> &asRest)
{
	std::vector<std::string> asOut = {sFirst};
	asOut.insert(asOut.end(), asRest.begin(), asRest.end());
	return asOut;
}

// sA is a copy, so the shared constant sets passed in stay unchanged.
std::set<std::string> Union(std::set<std::string> sA, const std::set<std::string> &sB)
{
	sA.insert(sB.begin(), sB.end());
	return sA;
}

// Steps every compile without debug tables, precise values, feedback or a
// folding change leaves out of the early list.
const std::set<std::string> kEarlyGated = {"BuildDebugTree", "SetDebugLocations", "PropagatePrecise",
                                           "CleanupFeedbackPhis", "EliminateMovesAfterFolding"};

// Absent by default; a row lists in sGatedRun those its shader type brings in. No row lists
// PixelBlend, because it also needs an output register that the golden test does not create.
const std::set<std::string> kShaderGated = {"GeometryShaderInstanceCount", "ComputeLocalMemory", "VertexOutputs",
                                            "IndexedCoefficientArrays",    "FeedbackAndPhaseSplit", "FeedbackSources",
                                            "PixelBlend",                  "PixelInputsOutputs", "MergeIterations",
                                            "LocalMemoryBarriers"};
// Across the rows, TV_GLSL brings in Reassociate, the OpenCL compute row FlushDenormals, and
// TV_EXTRACTCONSTANTCALCS ConstantCalculation.
const std::set<std::string> kFlagGated = {"Reassociate", "FlushDenormals", "ConstantCalculation"};

TEST(PassOrder, GoldenOrderUnderLevelsFlagsAndShaderTypes)
{
	struct Case {
		const char *pszName;
		ZEL_UINT32 eShaderType;
		ZEL_UINT32 uFlags;
		ZEL_UINT32 uFlags2;
		// ZOR_UNDEF: no level given (counts as -1).
		ZEL_UINT32 uLevel;
		ZEL_UINT32 eInlining;
		ZEL_UINT32 uTempLimit;
		// Steps of kShaderGated and kFlagGated that run.
		std::set<std::string> sGatedRun;
		// Steps that are left out beyond the gated ones and, at level 0, the opt steps.
		std::set<std::string> sAlsoLeftOut;
	};
	// GLSL strict loses two steps: Reassociate is missing from sGatedRun despite TV_GLSL, and the
	// multiply-add rewrite is in sAlsoLeftOut. In the level 0 constant calculation row
	// SelectInstructions is named as running, which overrides its place in kOptSteps.
	const Case asCases[] = {
	    {"vertex, level -1", ZOR_SHADERTYPE_VERTEX, 0, 0, ZOR_UNDEF, 0, 64, {"VertexOutputs"}, {}},
	    {"vertex, level 0", ZOR_SHADERTYPE_VERTEX, 0, 0, 0, 0, 64, {"VertexOutputs"}, {}},
	    {"vertex, level 2", ZOR_SHADERTYPE_VERTEX, 0, 0, 2, 0, 64, {"VertexOutputs"}, {}},
	    {"pixel", ZOR_SHADERTYPE_PIXEL, 0, 0, ZOR_UNDEF, 0, 64,
	     {"IndexedCoefficientArrays", "FeedbackAndPhaseSplit", "FeedbackSources", "PixelInputsOutputs",
	      "MergeIterations"},
	     {}},
	    {"pixel, level 0", ZOR_SHADERTYPE_PIXEL, 0, 0, 0, 0, 64,
	     {"IndexedCoefficientArrays", "FeedbackAndPhaseSplit", "FeedbackSources", "PixelInputsOutputs"},
	     {}},
	    {"geometry", ZOR_SHADERTYPE_GEOMETRY, 0, 0, ZOR_UNDEF, 0, 64,
	     {"GeometryShaderInstanceCount", "VertexOutputs"}, {}},
	    {"domain", ZOR_SHADERTYPE_DOMAIN, 0, 0, ZOR_UNDEF, 0, 64, {"VertexOutputs"}, {}},
	    {"hull", ZOR_SHADERTYPE_HULL, 0, 0, ZOR_UNDEF, 0, 64, {}, {}},
	    {"compute, OpenCL", ZOR_SHADERTYPE_COMPUTE, TV_OPENCL, 0, ZOR_UNDEF, 0, 64,
	     {"ComputeLocalMemory", "LocalMemoryBarriers", "FlushDenormals"}, {}},
	    {"GLSL reassociates", ZOR_SHADERTYPE_VERTEX, TV_GLSL, 0, ZOR_UNDEF, 0, 64, {"VertexOutputs", "Reassociate"}, {}},
	    {"GLSL strict", ZOR_SHADERTYPE_VERTEX, TV_GLSL, TV2_STRICT_FPMATH, ZOR_UNDEF, 0, 64, {"VertexOutputs"},
	     {"RewriteFMadOfFMulFAdd"}},
	    {"GLSL at level 0", ZOR_SHADERTYPE_VERTEX, TV_GLSL, 0, 0, 0, 64, {"VertexOutputs"}, {}},
	    {"constant calculation at level 0", ZOR_SHADERTYPE_VERTEX, TV_EXTRACTCONSTANTCALCS, 0, 0, 0, 64,
	     {"VertexOutputs", "ConstantCalculation", "SelectInstructions"}, {}},
	    {"no latency reordering", ZOR_SHADERTYPE_VERTEX, 0, TV2_NO_LATENCY_REORDER, ZOR_UNDEF, 0, 64,
	     {"VertexOutputs"}, {"Scheduling"}},
	    {"inlining left to the pipeline", ZOR_SHADERTYPE_VERTEX, 0, 0, ZOR_UNDEF, 3, 64, {"VertexOutputs"},
	     {"InlineFunctions0"}},
	    {"no array budget", ZOR_SHADERTYPE_VERTEX, 0, 0, ZOR_UNDEF, 0, 20, {"VertexOutputs"},
	     {"TempArraysInRegisters"}},
	};
	for (const Case &c : asCases) {
		SCOPED_TRACE(c.pszName);
		TestContext sContext;
		TALVERN_COMPILE_PARAMS sParams = Params(c.eShaderType);
		sParams.uCompilerFlags = c.uFlags;
		sParams.uCompilerFlags2 = c.uFlags2;
		// Without a given level the flag stays clear and the optimising steps are expected. With
		// one, the scheduling limit must be raised from the zeroed block's 0, or Scheduling would
		// be missing at level 2 as well.
		if (c.uLevel != ZOR_UNDEF) {
			sParams.uCompilerFlags |= TV_OPTIMISATION_LEVEL_VALID;
			sParams.uOptimisationLevel = c.uLevel;
			sParams.uSchedulingLimit = ZOR_UNDEF;
		}
		sParams.eInliningStrategy = c.eInlining;
		sParams.uTempRegisterLimit = c.uTempLimit;
		Recorder sRec;
		ASSERT_EQ(RunDrivers(sContext, sParams, sRec), TV_OK);

		std::set<std::string> sLeftOut = Union(kEarlyGated, c.sAlsoLeftOut);
		for (const std::string &s : Union(kShaderGated, kFlagGated)) {
			if (c.sGatedRun.count(s) == 0) {
				sLeftOut.insert(s);
			}
		}
		if (c.uLevel == 0) {
			for (const std::string &s : kOptSteps) {
				if (c.sGatedRun.count(s) == 0) {
					sLeftOut.insert(s);
				}
			}
		}
		// For the first row, 22 early names lose 5 and 55 pipeline names lose 12 (nine
		// shader-gated, three flag-gated), giving 17 + 43 = 60 steps. Level 0 takes away 12 more,
		// as two of the 14 optimising steps are already out.
		std::vector<std::string> asExpected = Without(kEarlySteps, sLeftOut);
		std::vector<std::string> asPipeline = Without(kPipelineSteps, sLeftOut);
		asExpected.insert(asExpected.end(), asPipeline.begin(), asPipeline.end());
		EXPECT_EQ(sRec.asSteps, asExpected);
		EXPECT_EQ(sContext.sAlloc.Outstanding(), 1U) << "only the context itself";
	}
}

TEST(PassOrder, PixelBlendRunsOnlyWithPixelOutputsAndSchedulingNeedsALimit)
{
	TestContext sContext;
	TALVERN_COMPILE_PARAMS sParams = Params(ZOR_SHADERTYPE_PIXEL);
	sParams.uCompilerFlags = TV_OPTIMISATION_LEVEL_VALID;
	sParams.uOptimisationLevel = 0;
	Recorder sRec;
	// The golden pixel rows lack this output register and expect no PixelBlend; here the callback
	// creates it, and the step is expected.
	ASSERT_EQ(RunDrivers(sContext, sParams, sRec,
	                     [](ZOR_STATE *psState) {
		                     psState->sShader.psPS->psPixelOutputFixedReg = CreateFixedReg(
		                         psState, PROGRAM_MAIN, FIXED_REG_LOCATION_OUTPUT, ZOR_REGTYPE_TEMP, ZOR_UNDEF, 1);
	                     }),
	          TV_OK);
	std::set<std::string> sRecorded(sRec.asSteps.begin(), sRec.asSteps.end());
	EXPECT_EQ(sRecorded.count("PixelBlend"), 1U) << "blend folding runs at level 0 too";

	// A scheduling limit of 0 leaves the scheduler out even when optimising.
	sParams.uOptimisationLevel = 1;
	sParams.uSchedulingLimit = 0;
	// A fresh recorder, since the hook only appends and the first run's names would otherwise
	// still be there.
	Recorder sRec2;
	ASSERT_EQ(RunDrivers(sContext, sParams, sRec2), TV_OK);
	std::set<std::string> sRecorded2(sRec2.asSteps.begin(), sRec2.asSteps.end());
	EXPECT_EQ(sRecorded2.count("Scheduling"), 0U);
	// GroupBitwise shows that optimisation was on, so the missing Scheduling comes from the limit.
	EXPECT_EQ(sRecorded2.count("GroupBitwise"), 1U);
}

// With only input conversion held back, every step runs on a program of
// empty functions and the compile reaches the output builder.
TEST(PassOrder, EveryShaderTypeRunsThroughBothDriversOnAnEmptyProgram)
{
	std::set<std::string> sAll(kEarlySteps.begin(), kEarlySteps.end());
	sAll.insert(kPipelineSteps.begin(), kPipelineSteps.end());
	sAll.insert(kFinaliseSteps.begin(), kFinaliseSteps.end());
	// Held back so that the functions stay empty; the name is still recorded.
	sAll.erase("ConvertInputProgram");
	// The shader types go by plain number here, each with level 0 and with no level given.
	for (ZEL_UINT32 eType : {0U, 1U, 2U, 3U, 4U, 5U, 6U, 7U}) {
		for (ZEL_UINT32 uLevel : {0U, ZOR_UNDEF}) {
			SCOPED_TRACE(eType);
			TestContext sContext;
			TALVERN_COMPILE_PARAMS sParams = Params(eType);
			if (uLevel != ZOR_UNDEF) {
				sParams.uCompilerFlags = TV_OPTIMISATION_LEVEL_VALID;
				sParams.uOptimisationLevel = uLevel;
			}
			Recorder sRec;
			sRec.sRun = sAll;
			EXPECT_EQ(RunDrivers(sContext, sParams, sRec), TV_OK) << sContext.sAlloc.sPrinted;
			// Finalisation runs its steps in order, last of all.
			ASSERT_GE(sRec.asSteps.size(), kFinaliseSteps.size() + 1U);
			// Takes the last 18 names, the step itself plus its 17 sub-steps; the size check above
			// keeps the start iterator inside the vector. Anything recorded after finalisation
			// would shift the window and fail the comparison.
			EXPECT_EQ(std::vector<std::string>(sRec.asSteps.end() - kFinaliseSteps.size() - 1, sRec.asSteps.end()),
			          Prepended("FinaliseIntermediateCode", kFinaliseSteps));
			EXPECT_EQ(sContext.sAlloc.Outstanding(), 1U);
		}
	}
}

} // namespace
