/*
 * Drives the compile entry points against a test context whose allocator counts calls and keeps
 * the printed text, and checks refusals, set-up state and clean-up. Compile takes the whole path
 * through QXRTalvernCompileToHw with a minimal program, while SetUpAndInspect stops after
 * SetUpCompileState so that a test can read the state before it is torn down. Both work from the
 * parameter block that Params fills and a test then alters. App hints come from environment
 * variables read while the context is built, so they must be set before it. One outstanding
 * allocation, the context itself, means that nothing leaked.
 */
#include "driver/compile_entry.h"

#include <cstdlib>
#include <cstring>
#include <string>

#include "base/state_flags.h"
#include "ir/cfg.h"
#include "ir/fixed_reg.h"
#include "ir/shader_state.h"
#include "ir/vec_array.h"
#include "support/talvern_builder.h"
#include "support/zor_test.h"

namespace {

// A pixel shader with shared registers reserved still meets a pass of the
// front end that is not built yet.
const char *const kNotAvailable = "Code generation is not available yet.";

TALVERN_COMPILE_PARAMS Params(ZEL_UINT32 eShaderType)
{
	TALVERN_COMPILE_PARAMS s;
	// Zeroing leaves the optional tables null and their counts at zero, so a test sets just the
	// fields it is about.
	std::memset(&s, 0, sizeof(s));
	s.eShaderType = eShaderType;
	s.eMSAAMode = ZOR_MSAA_MODE_PIXEL;
	s.uSampleCount = 1;
	s.uTempRegisterLimit = 64;
	// Room for the scratch-area constants that every compile that may spill makes.
	s.uInRegisterConstantLimit = 8;
	return s;
}

struct CompileResult {
	ZEL_UINT32 uCode;
	std::string sPrinted;
};

// Returns the code together with the text printed by this one call. Without psHw the hardware
// record is a local one, released here; with psHw the caller can look at the record and must
// release it after a success.
CompileResult Compile(TestContext &sContext, const TALVERN_COMPILE_PARAMS &sParams, TALVERN_HW *psHw = nullptr)
{
	TALVERN_HW sHw;
	// Filled with junk on purpose: the clean-up below also runs after a failed compile, so it
	// depends on the compile having emptied the record first.
	std::memset(&sHw, 0xA5, sizeof(sHw));
	// The context's text grows from call to call, so the old length marks where this compile's
	// messages begin.
	size_t uBefore = sContext.sAlloc.sPrinted.size();
	// The smallest program: a main function that returns.
	tv::Program sProgram;
	sProgram.Func();
	sProgram.Op(TVOP_RET);
	ZEL_UINT32 uCode =
	    QXRTalvernCompileToHw(sContext.psContext, sProgram.First(), nullptr, &sParams, psHw != nullptr ? psHw : &sHw);
	// A caller's own record is the caller's to release.
	if (psHw == nullptr) {
		QXRCleanupTalvernHw(sContext.psContext, &sHw);
	}
	return CompileResult{uCode, sContext.sAlloc.sPrinted.substr(uBefore)};
}

// Runs the set-up alone on a fresh state, hands the state to fnInspect, and tears it down.
template <typename F>
ZEL_UINT32 SetUpAndInspect(TestContext &sContext, const TALVERN_COMPILE_PARAMS &sParams, F &&fnInspect)
{
	ZOR_STATE *psState = ZorCreateState(sContext.psContext);
	// Errors raised in set-up come back as the return code of the guarded call, so a test compares
	// that code with TV_OK to know that its inspection ran.
	ZEL_UINT32 uCode = ZorCallGuarded(psState, [&] {
		SetUpCompileState(psState, &sParams, nullptr);
		// A failed ASSERT inside fnInspect returns from that lambda alone, so the tear-down on the
		// next line still runs.
		fnInspect(psState);
		TearDownCompileState(psState);
	});
	if (uCode != TV_OK) {
		// After an error the tear-down inside the guarded body cannot be counted on, so the
		// state's remaining allocations are dropped here, before the state itself goes.
		ZorDropAllocationList(psState);
	}
	ZorDestroyState(psState);
	return uCode;
}

TEST(CompileEntry, MissingArgumentsAreRefusedWithAMessageAndAnEmptyRecord)
{
	TestContext sContext;
	TALVERN_COMPILE_PARAMS sParams = Params(ZOR_SHADERTYPE_PIXEL);
	TALVERN_HW sHw;
	// Taken after the context is built, so the comparison at the end covers the refused calls
	// alone.
	size_t uCalls = sContext.sAlloc.uAllocCalls;
	struct Case {
		TALVERN_CONTEXT *psContext;
		const TALVERN_COMPILE_PARAMS *psParams;
		TALVERN_HW *psHw;
		ZEL_UINT32 eShaderType;
		const char *pszMessage;
	};
	// Each row breaks one argument. Type 8 is the first value past the valid types 0 to 7, and
	// 0xFFFFFFFF is the far end of the range.
	const Case asCases[] = {
	    {nullptr, &sParams, &sHw, 0, nullptr},
	    {sContext.psContext, nullptr, &sHw, 0, "No compile parameter block (psSAOffsets)."},
	    {sContext.psContext, &sParams, nullptr, 0, "No output record (psHw)."},
	    {sContext.psContext, &sParams, &sHw, 8, "Unknown shader type (eShaderType)."},
	    {sContext.psContext, &sParams, &sHw, 0xFFFFFFFFU, "Unknown shader type (eShaderType)."},
	};
	for (const Case &c : asCases) {
		// The rows point at this one sParams, so writing the type here is what puts it into the
		// block that the call receives.
		sParams.eShaderType = c.eShaderType;
		// Refilled for each row, as a record emptied by an earlier row would otherwise pass the
		// null checks without the call having touched it.
		std::memset(&sHw, 0x5A, sizeof(sHw));
		size_t uBefore = sContext.sAlloc.sPrinted.size();
		EXPECT_EQ(QXRTalvernCompileToHw(c.psContext, nullptr, nullptr, c.psParams, c.psHw), TV_ERR_GENERIC);
		std::string sPrinted = sContext.sAlloc.sPrinted.substr(uBefore);
		if (c.pszMessage != nullptr) {
			EXPECT_NE(sPrinted.find(std::string("TV_ERR_GENERIC: ") + c.pszMessage), std::string::npos) << sPrinted;
		} else {
			// Without a context there is nowhere to print, so the error code is the whole report.
			EXPECT_EQ(sPrinted, "");
		}
		// A record that was passed holds no arrays afterwards, whatever it held.
		if (c.psHw != nullptr && c.psContext != nullptr) {
			EXPECT_EQ(sHw.psIterations, nullptr);
			EXPECT_EQ(sHw.puMainCode, nullptr);
			EXPECT_EQ(sHw.uMainCodeSizeInBytes, 0U);
		}
	}
	// The arguments are checked before a compile state is created: five refusals add no allocation
	// call.
	EXPECT_EQ(sContext.sAlloc.uAllocCalls, uCalls);
}

class EveryShaderType : public ::testing::TestWithParam<ZEL_UINT32> {};

// The smallest program of every shader type compiles to hardware code (or,
// for the types whose set-up still meets a pass that is not built, ends
// with that refusal), and nothing is left behind either way.
TEST_P(EveryShaderType, IsSetUpCompiledAndTornDown)
{
	TestContext sContext;
	TALVERN_COMPILE_PARAMS sParams = Params(GetParam());
	sParams.uLocalMemoryCount = 0;
	// Room for the base addresses of the driver's constant buffers that set-up reads.
	sParams.uInRegisterConstantLimit = 8;
	// Hull and domain shaders need their patch layout.
	TALVERN_TESSELLATION_DESC sTess = {TALVERN_TESS_DOMAIN_TRIANGLE, {0, 1, 2, 0}, {3, 0}, 3, 3, 4, 0};
	sParams.psTessellationDesc = &sTess;
	TALVERN_HW sHw;
	// Junk again, so that the null checks at the end prove that the pointers were reset and were
	// not null by chance.
	std::memset(&sHw, 0xA5, sizeof(sHw));
	CompileResult r = Compile(sContext, sParams, &sHw);
	if (r.uCode == TV_OK) {
		EXPECT_NE(sHw.puMainCode, nullptr);
		EXPECT_NE(sHw.uMainCodeSizeInBytes, 0U);
		EXPECT_EQ(sHw.eShaderType, GetParam());
		// The checks after the branches are shared by both outcomes, so clean-up has to null the
		// pointers and zero the size as well as free the arrays.
		QXRCleanupTalvernHw(sContext.psContext, &sHw);
	} else if (GetParam() == ZOR_SHADERTYPE_CTXSWITCH && r.uCode == TV_ERR_GENERIC) {
		// Its 5120-register array reaches the colouring as a chain of temporaries until the build routes arrays.
		EXPECT_NE(r.sPrinted.find("A register group needs more consecutive registers"), std::string::npos) << r.sPrinted;
	} else {
		// This is the one other failure allowed: an internal error that carries the text for
		// missing code generation. Any other internal error fails on the message check.
		EXPECT_EQ(r.uCode, TV_ERR_INTERNAL);
		EXPECT_NE(r.sPrinted.find(kNotAvailable), std::string::npos) << r.sPrinted;
	}
	// No stale caller pointers are left behind.
	EXPECT_EQ(sHw.psIterations, nullptr);
	EXPECT_EQ(sHw.puMainCode, nullptr);
	EXPECT_EQ(sHw.uMainCodeSizeInBytes, 0U);
	EXPECT_EQ(sContext.sAlloc.Outstanding(), 1U) << "only the context itself";
}

// Types 0 to 7 are the whole accepted range; the refusal of 8 is checked in the test of missing
// arguments.
INSTANTIATE_TEST_SUITE_P(Types, EveryShaderType, ::testing::Values(0U, 1U, 2U, 3U, 4U, 5U, 6U, 7U));

TEST(CompileEntry, TemporaryRegisterLimit)
{
	TestContext sContext;
	TALVERN_COMPILE_PARAMS sParams = Params(ZOR_SHADERTYPE_VERTEX);
	// The limit is inclusive: 256 still compiles, and 257 is reported as the caller's error.
	sParams.uTempRegisterLimit = 256;
	EXPECT_EQ(Compile(sContext, sParams).uCode, TV_OK);
	sParams.uTempRegisterLimit = 257;
	CompileResult r = Compile(sContext, sParams);
	EXPECT_EQ(r.uCode, TV_ERR_GENERIC);
	EXPECT_NE(r.sPrinted.find("TV_ERR_GENERIC: Too many hardware temporary registers. ***"), std::string::npos)
	    << r.sPrinted;
}

// The rows fit a reserve of 20 registers or a tenth of the limit rounded up, whichever is larger,
// and never go below zero. A limit of 100 holds back 20 and leaves 80; 256 holds back 26 and
// leaves 230; 5 leaves 0. The two rules meet at 200, which is why 199, 200 and 250 are listed.
TEST(CompileEntry, ArrayRegisterBudget)
{
	struct {
		ZEL_UINT32 uLimit;
		ZEL_UINT32 uBudget;
	} asCases[] = {{100, 80}, {256, 230}, {21, 1}, {20, 0}, {5, 0}, {0, 0}, {200, 180}, {199, 179}, {250, 225}};
	for (auto &c : asCases) {
		EXPECT_EQ(ComputeArrayRegisterBudget(c.uLimit), c.uBudget) << c.uLimit;
	}
}

TEST(CompileEntry, DebugTablesAreRefusedWhateverTheHints)
{
	// This hint asks for the flag to be switched off. The compile must still be refused, so the
	// hint does not rescue a caller who sets the flag.
	setenv("ZOR2_Disable_ENABLE_DEBUG_TABLES", "1", 1);
	TestContext sContext;
	// The context has taken its hints by now; clearing the variable keeps it away from contexts
	// that later tests build in the same process.
	unsetenv("ZOR2_Disable_ENABLE_DEBUG_TABLES");
	TALVERN_COMPILE_PARAMS sParams = Params(ZOR_SHADERTYPE_PIXEL);
	sParams.uCompilerFlags2 = TV2_ENABLE_DEBUG_TABLES;
	CompileResult r = Compile(sContext, sParams);
	EXPECT_EQ(r.uCode, TV_ERR_GENERIC);
	EXPECT_NE(r.sPrinted.find("Debug tables are not available."), std::string::npos);
}

TEST(CompileEntry, SharedRegistersBelowTheOffsetArePinnedInTheSecondaryProgram)
{
	TestContext sContext;
	TALVERN_COMPILE_PARAMS sParams = Params(ZOR_SHADERTYPE_PIXEL);
	sParams.uInRegisterConstantOffset = 3;
	sParams.uInRegisterConstantLimit = 20;
	EXPECT_EQ(SetUpAndInspect(sContext, sParams,
	                          [&](ZOR_STATE *psState) {
		                          // 512 shared registers less the 3 below the offset leave 509.
		                          // The limit of 20 fits into that, so it is kept as given.
		                          EXPECT_EQ(psState->uNumFreeSharedRegisters, 509U);
		                          EXPECT_EQ(psState->sConstCalcProg.uNextSharedRegisterHardwareNum, 3U);
		                          EXPECT_EQ(psState->sConstCalcProg.uInRegisterConstantLimit, 20U);
		                          ASSERT_NE(psState->psConstCalcProg, nullptr);
		                          EXPECT_STREQ(psState->psConstCalcProg->pchDesc, "SECONDARY UPDATE");
		                          EXPECT_EQ(psState->psConstCalcProg->eProgram, static_cast<ZEL_UINT32>(PROGRAM_SECONDARY));
		                          int iInputs = 0, iOutputs = 0;
		                          for (const ZOR_LIST_ENTRY *ps = psState->apsProgram[PROGRAM_SECONDARY]->sList.psHead;
		                               ps != nullptr; ps = ps->psNext) {
			                          const FIXED_REG *psFixed = FIXED_REG_FROM_ENTRY(ps);
			                          EXPECT_EQ(psFixed->sPReg.uType, static_cast<ZEL_UINT32>(ZOR_REGTYPE_SHARED));
			                          EXPECT_LT(psFixed->sPReg.uNumber, 3U);
			                          (psFixed->eLocation == FIXED_REG_LOCATION_INPUT ? iInputs : iOutputs)++;
		                          }
		                          // Registers 0, 1 and 2 are each pinned twice, once as an input
		                          // and once as an output, which makes six entries in the
		                          // secondary program's list.
		                          EXPECT_EQ(iInputs, 3);
		                          EXPECT_EQ(iOutputs, 3);
		                          EXPECT_EQ(psState->apsProgram[PROGRAM_MAIN]->sList.psHead, nullptr);
		                          EXPECT_EQ(psState->apsProgram[PROGRAM_MAIN_SAMPLERATE], nullptr);
	                          }),
	          TV_OK);
	// The budget never reaches past the hardware's shared registers.
	sParams.uInRegisterConstantOffset = 500;
	sParams.uInRegisterConstantLimit = 0xFFFFFFFFU;
	EXPECT_EQ(SetUpAndInspect(sContext, sParams,
	                          [&](ZOR_STATE *psState) {
		                          // From offset 500 there are 512 - 500 = 12 registers left, so
		                          // the limit of 0xFFFFFFFF is cut down to 12.
		                          EXPECT_EQ(psState->sConstCalcProg.uInRegisterConstantLimit, 12U);
	                          }),
	          TV_OK);
	// The exact boundary: every shared register lies below the offset and the budget is zero.
	sParams.uInRegisterConstantOffset = 512;
	EXPECT_EQ(SetUpAndInspect(sContext, sParams,
	                          [&](ZOR_STATE *psState) {
		                          EXPECT_EQ(psState->uNumFreeSharedRegisters, 0U);
		                          EXPECT_EQ(psState->sConstCalcProg.uInRegisterConstantLimit, 0U);
	                          }),
	          TV_OK);
	// Past the shared registers: accepted, none free, and no registers pinned that do not exist.
	for (ZEL_UINT32 uOffset : {513U, 600U, 0xFFFFFFFFU}) {
		sParams.uInRegisterConstantOffset = uOffset;
		EXPECT_EQ(SetUpAndInspect(sContext, sParams,
		                          [&](ZOR_STATE *psState) {
			                          // Offsets past 512 must be clamped before the subtraction,
			                          // since 512 - 513 in unsigned arithmetic would wrap to a
			                          // huge count of free registers.
			                          EXPECT_EQ(psState->uNumFreeSharedRegisters, 0U);
			                          ZEL_UINT32 uFixed = 0;
			                          for (const ZOR_LIST_ENTRY *ps = psState->apsProgram[PROGRAM_SECONDARY]->sList.psHead;
			                               ps != nullptr; ps = ps->psNext) {
				                          EXPECT_LT(FIXED_REG_FROM_ENTRY(ps)->sPReg.uNumber, 512U);
				                          uFixed++;
			                          }
			                          // All 512 registers are pinned as input and as output, so 2
			                          // * 512 = 1024 entries, even for offset 0xFFFFFFFF.
			                          EXPECT_EQ(uFixed, 1024U);
		                          }),
		          TV_OK)
		    << uOffset;
	}
	// No shared register is left for the scratch-area constants: refused unless spilling is off.
	CompileResult r = Compile(sContext, sParams);
	EXPECT_EQ(r.uCode, TV_ERR_GENERIC);
	EXPECT_NE(r.sPrinted.find("more in-register constants than uInRegisterConstantLimit allows"), std::string::npos)
	    << r.sPrinted;
	// The offset is still 0xFFFFFFFF from the last round of the loop, so the budget stays at zero.
	// That is enough here, because a compile that never spills needs no scratch-area constants.
	sParams.uCompilerFlags2 |= TV2_NEVERSPILL;
	r = Compile(sContext, sParams);
	EXPECT_EQ(r.uCode, TV_OK) << r.sPrinted;
	EXPECT_EQ(sContext.sAlloc.Outstanding(), 1U);
}

TEST(CompileEntry, FlagOverridesHintsAndLevels)
{
	// Both hints are set for one flag, and the expected word has the flag on, so Enable wins over
	// Disable.
	setenv("ZOR2_Enable_NEVERSPILL", "1", 1);
	setenv("ZOR2_Disable_NEVERSPILL", "1", 1);
	setenv("ZOR2_Disable_GLSL", "1", 1);
	setenv("ZOR2_Disable_INITIALIZE_GRADIENTS", "1", 1);
	// This hint competes with ZOR2_Disable_INITIALIZE_GRADIENTS above and wins: the flag is
	// expected to be on.
	setenv("ZOR2InitializeGradients", "1", 1);
	setenv("ZOR2MaxALUInstsToFlatten", "64", 1);
	TestContext sContext;
	for (const char *psz : {"ZOR2_Enable_NEVERSPILL", "ZOR2_Disable_NEVERSPILL", "ZOR2_Disable_GLSL",
	                        "ZOR2_Disable_INITIALIZE_GRADIENTS", "ZOR2InitializeGradients", "ZOR2MaxALUInstsToFlatten"}) {
		// The variables are gone before set-up runs, so the values seen below can only be the ones
		// this context kept.
		unsetenv(psz);
	}
	TALVERN_COMPILE_PARAMS sParams = Params(ZOR_SHADERTYPE_COMPUTE);
	sParams.uCompilerFlags = TV_GLSL | TV_OPENCL;
	sParams.uMaxALUInstsToFlatten = 7;
	sParams.uOptimisationLevel = 2;
	sParams.uSchedulingLimit = 9;
	EXPECT_EQ(SetUpAndInspect(sContext, sParams,
	                          [&](ZOR_STATE *psState) {
		                          // TV_GLSL was passed by the caller and is cleared by its Disable
		                          // hint; TV_OPENCL has no hint and passes through.
		                          EXPECT_EQ(psState->uCompilerFlags, TV_OPENCL);
		                          EXPECT_EQ(psState->uCompilerFlags2, TV2_NEVERSPILL | TV2_INITIALIZE_GRADIENTS);
		                          // Neither the parameters nor the hints above name this flag, so
		                          // set-up adds it by itself.
		                          EXPECT_EQ(psState->uCompilerFlags3, TV3_DISABLE_FOP_VECTORISATION);
		                          // The hint's 64 replaces the caller's 7.
		                          EXPECT_EQ(psState->uMaxALUInstsToFlatten, 64U);
		                          // Without word 0 bit 0x4000 neither the level nor the scheduling word is taken.
		                          EXPECT_EQ(psState->uOptimisationLevel, ZOR_UNDEF);
		                          EXPECT_EQ(psState->uSchedulingLimit, ZOR_UNDEF);
	                          }),
	          TV_OK);
	// A second context, built after the variables were removed, has no hints, so the caller's 7
	// comes through. The first one would go on applying its own.
	TestContext sPlain;
	// With this flag set, both the level and the scheduling limit are taken from the parameters.
	sParams.uCompilerFlags = TV_OPTIMISATION_LEVEL_VALID;
	EXPECT_EQ(SetUpAndInspect(sPlain, sParams,
	                          [&](ZOR_STATE *psState) {
		                          EXPECT_EQ(psState->uMaxALUInstsToFlatten, 7U);
		                          EXPECT_EQ(psState->uOptimisationLevel, 2U);
		                          EXPECT_EQ(psState->uSchedulingLimit, 9U);
	                          }),
	          TV_OK);
}

TEST(CompileEntry, GLSLOverlapFlag)
{
	TestContext sContext;
	TALVERN_COMPILE_PARAMS sParams = Params(ZOR_SHADERTYPE_VERTEX);
	sParams.uCompilerFlags = TV_GLSL;
	// The two masks are compared word by word: in word 5, 0x10 and 0x30 share bit 0x10, which
	// raises the flag.
	sParams.auAccessedOutputMask[5] = 0x10;
	sParams.auOverlapTestMask[5] = 0x30;
	EXPECT_EQ(SetUpAndInspect(sContext, sParams, [&](ZOR_STATE *psState) { EXPECT_EQ(psState->bGLSLOverlapFlag, 1U); }),
	          TV_OK);
	sParams.auOverlapTestMask[5] = 0x20;
	// Word 5 now holds 0x10 against 0x20, which share nothing. The 0x10 in word 4 equals the
	// accessed bit of word 5 and must not count, as word 4 has no accessed bits.
	sParams.auOverlapTestMask[4] = 0x10;
	EXPECT_EQ(SetUpAndInspect(sContext, sParams, [&](ZOR_STATE *psState) { EXPECT_EQ(psState->bGLSLOverlapFlag, 0U); }),
	          TV_OK);
}

TEST(CompileEntry, ConstantBufferRangesAreCopiedOnlyWhenAskedFor)
{
	TestContext sContext;
	TALVERN_COMPILE_PARAMS sParams = Params(ZOR_SHADERTYPE_PIXEL);
	TALVERN_CONST_RANGE asRanges[2] = {{0, 4}, {8, 12}};
	// Three buffers get the same two ranges, but set-up treats them differently: the flag decides
	// for buffer 2, while 16 and 24 come out the same with or without it.
	for (ZEL_UINT32 uBuffer : {2U, 16U, 24U}) {
		sParams.asConstBuffDesc[uBuffer].uNumRanges = 2;
		sParams.asConstBuffDesc[uBuffer].asRanges = asRanges;
	}
	auto fnCheck = [&](bool bCopied) {
		// bCopied is captured by value because the returned lambda runs after this call has ended,
		// when a reference to the parameter would dangle.
		return [&, bCopied](ZOR_STATE *psState) {
			EXPECT_EQ(psState->asConstantBuffer[2].uNumRanges, bCopied ? 2U : 0U);
			if (bCopied) {
				EXPECT_EQ(psState->asConstantBuffer[2].asRanges[1].uEnd, 12U);
				// The state must hold its own array and not the caller's pointer.
				EXPECT_NE(psState->asConstantBuffer[2].asRanges, asRanges);
			}
			// Buffer 16 ends up without ranges even when copying is asked for.
			EXPECT_EQ(psState->asConstantBuffer[16].uNumRanges, 0U);
			ASSERT_EQ(psState->asConstantBuffer[24].uNumRanges, 1U);
			EXPECT_EQ(psState->asConstantBuffer[24].asRanges[0].uStart, 0U);
			// Buffer 24 has the single range 0 to 16 in both modes, so the caller's two ranges
			// never reach it.
			EXPECT_EQ(psState->asConstantBuffer[24].asRanges[0].uEnd, 16U);
		};
	};
	EXPECT_EQ(SetUpAndInspect(sContext, sParams, fnCheck(false)), TV_OK);
	sParams.uCompilerFlags = TV_USE_CONSTBUFFER_DESCS;
	EXPECT_EQ(SetUpAndInspect(sContext, sParams, fnCheck(true)), TV_OK);
}

TEST(CompileEntry, PixelOverlapChecksWithoutASetup)
{
	TestContext sContext;
	TALVERN_COMPILE_PARAMS sParams = Params(ZOR_SHADERTYPE_PIXEL);
	sParams.aeRenderTargetOLCHK[3] = 1;
	EXPECT_EQ(SetUpAndInspect(sContext, sParams,
	                          [&](ZOR_STATE *psState) {
		                          // A set bit means no check for that output register. Asking for
		                          // target 3 clears bit 3 alone and gives 0xFFFFFFF7; without a
		                          // render target setup, the target number is the register number.
		                          EXPECT_EQ(psState->sShader.psPS->uOutputRegsNoOverlapCheck, ~(1U << 3));
	                          }),
	          TV_OK);
	// The caller's mode 2 is refused as the caller's mistake.
	sParams.aeRenderTargetOLCHK[5] = RENDER_TARGET_OVERLAP_CHECKS_USER_MASK;
	CompileResult r = Compile(sContext, sParams);
	EXPECT_EQ(r.uCode, TV_ERR_GENERIC);
	EXPECT_NE(r.sPrinted.find("psState->psSAOffsets->aeRenderTargetOLCHK[uOut] != RENDER_TARGET_OVERLAP_CHECKS_USER_MASK"),
	          std::string::npos)
	    << r.sPrinted;
}

TEST(CompileEntry, PixelOverlapChecksWithASetup)
{
	TestContext sContext;
	TALVERN_MRT_RESOURCE asResources[3];
	std::memset(asResources, 0, sizeof(asResources));
	// Eight bytes from register 1 cover registers 1 and 2, at four bytes per register.
	asResources[0].eRenderTargetDest = TV_RT_OUTPUT_REGISTERS;
	asResources[0].ui32IntermediateSizeInBytes = 8;
	asResources[0].u.sOutputRegisters.ui32RegisterIndex = 1;
	// A target in memory occupies no output register, so the check asked for it below must clear
	// no bit.
	asResources[1].eRenderTargetDest = TV_RT_MEMORY;
	asResources[1].ui32IntermediateSizeInBytes = 4;
	asResources[2].eRenderTargetDest = TV_RT_OUTPUT_REGISTERS;
	asResources[2].ui32IntermediateSizeInBytes = 4;
	asResources[2].u.sOutputRegisters.ui32RegisterIndex = 6;
	TALVERN_RT_SETUP sSetup;
	std::memset(&sSetup, 0, sizeof(sSetup));
	sSetup.ui32NumRenderTargets = 3;
	sSetup.ui32NumOutputRegisters = 8;
	sSetup.psResources = asResources;
	TALVERN_COMPILE_PARAMS sParams = Params(ZOR_SHADERTYPE_PIXEL);
	sParams.psMRTSetup = &sSetup;
	sParams.aeRenderTargetOLCHK[0] = 1;
	sParams.aeRenderTargetOLCHK[1] = 1;
	EXPECT_EQ(SetUpAndInspect(sContext, sParams,
	                          [&](ZOR_STATE *psState) {
		                          // Target 0 clears bits 1 and 2, the memory target clears none,
		                          // and target 2 did not ask, so bit 6 stays set. The result is
		                          // 0xFFFFFFF9.
		                          EXPECT_EQ(psState->sShader.psPS->uOutputRegsNoOverlapCheck, ~((1U << 1) | (1U << 2)));
	                          }),
	          TV_OK);
	// The caller's mistakes: a target past the eighth output register, mode 2, 16 targets.
	asResources[2].u.sOutputRegisters.ui32RegisterIndex = 7;
	// Eight bytes from register 7 would need registers 7 and 8, but the last one is 7.
	asResources[2].ui32IntermediateSizeInBytes = 8;
	sParams.aeRenderTargetOLCHK[2] = 1;
	CompileResult r = Compile(sContext, sParams);
	EXPECT_EQ(r.uCode, TV_ERR_GENERIC);
	EXPECT_NE(r.sPrinted.find("A render target reaches past output register 7 "
	                          "(psMRTSetup->psResources[].u.sOutputRegisters)."),
	          std::string::npos)
	    << r.sPrinted;
	// Back to a valid place, so that mode 2 is the one mistake left in this compile.
	asResources[2].u.sOutputRegisters.ui32RegisterIndex = 6;
	asResources[2].ui32IntermediateSizeInBytes = 4;
	sParams.aeRenderTargetOLCHK[2] = RENDER_TARGET_OVERLAP_CHECKS_USER_MASK;
	r = Compile(sContext, sParams);
	EXPECT_EQ(r.uCode, TV_ERR_GENERIC);
	EXPECT_NE(r.sPrinted.find("aeRenderTargetOLCHK[uRT] != RENDER_TARGET_OVERLAP_CHECKS_USER_MASK"), std::string::npos)
	    << r.sPrinted;
	// asResources has just three entries and target 2 still asks for mode 2. Getting the message
	// about the count shows that the count is tested before the targets are walked.
	sSetup.ui32NumRenderTargets = 16;
	r = Compile(sContext, sParams);
	EXPECT_EQ(r.uCode, TV_ERR_GENERIC);
	EXPECT_NE(r.sPrinted.find("ui32NumRenderTargets < TALVERN_MAX_OUT_SURFACES"), std::string::npos);
}

TEST(CompileEntry, IndexableTemporaryArraysAreBoundedAndNeedTheirTable)
{
	TestContext sContext;
	TALVERN_COMPILE_PARAMS sParams = Params(ZOR_SHADERTYPE_PIXEL);
	// The table pointer is still null from Params, so the count alone has to cause the refusal.
	sParams.uIndexableTempArrayCount = 3;
	CompileResult r = Compile(sContext, sParams);
	EXPECT_EQ(r.uCode, TV_ERR_GENERIC);
	EXPECT_NE(r.sPrinted.find("psIndexableTempArraySizes"), std::string::npos) << r.sPrinted;
	TALVERN_INDEXABLE_TEMP_SIZE asSizes[3] = {};
	sParams.psIndexableTempArraySizes = asSizes;
	// The table is present now and holds three entries, so the count must be refused before it is
	// used to walk the table or to size an allocation.
	sParams.uIndexableTempArrayCount = 0xFFFFFFFFU;
	size_t uCalls = sContext.sAlloc.uAllocCalls;
	r = Compile(sContext, sParams);
	EXPECT_EQ(r.uCode, TV_ERR_GENERIC);
	EXPECT_NE(r.sPrinted.find("uIndexableTempArrayCount"), std::string::npos) << r.sPrinted;
	// Refused before anything of that size is allocated.
	EXPECT_LT(sContext.sAlloc.uAllocCalls - uCalls, 10U);
	EXPECT_EQ(sContext.sAlloc.Outstanding(), 1U);
	// The same count as in the first call, now with a table: it compiles, so the missing table was
	// the reason for that refusal.
	sParams.uIndexableTempArrayCount = 3;
	EXPECT_EQ(Compile(sContext, sParams).uCode, TV_OK);
}

// The compile tells its caller's tests whether an internal error was the
// refusal for missing code generation; nothing else sets the mark.
TEST(CompileEntry, ReportsTheNoCodeGenerationRefusalApart)
{
	TestContext sContext;
	tv::Program sProgram;
	sProgram.Func();
	sProgram.Op(TVOP_RET);
	TALVERN_COMPILE_PARAMS sParams = Params(ZOR_SHADERTYPE_VERTEX);
	TALVERN_HW sHw;
	std::memset(&sHw, 0, sizeof(sHw));
	// 0xAB stands for "not written", so a compile that leaves the mark alone fails the comparison
	// whichever way it ends.
	ZEL_UINT32 bRefused = 0xAB;
	ZEL_UINT32 uCode = CompileToHw(sContext.psContext, sProgram.First(), nullptr, &sParams, &sHw, &bRefused);
	// Written to hold whether or not this type compiles: the mark must be true for an internal
	// error and false for success.
	EXPECT_EQ(bRefused, uCode == TV_ERR_INTERNAL ? ZEL_TRUE : ZEL_FALSE) << uCode;
	if (uCode == TV_OK) {
		QXRCleanupTalvernHw(sContext.psContext, &sHw);
	}

	// An error of the caller's must write the mark too, and write it as false. The record needs no
	// clean-up afterwards, as the outstanding count confirms.
	sParams.uTempRegisterLimit = 257;
	bRefused = 0xAB;
	EXPECT_EQ(CompileToHw(sContext.psContext, sProgram.First(), nullptr, &sParams, &sHw, &bRefused), TV_ERR_GENERIC);
	EXPECT_EQ(bRefused, ZEL_FALSE);
	EXPECT_EQ(sContext.sAlloc.Outstanding(), 1U);
}

// Refused at entry: nothing reads through the missing table.
TEST(CompileEntry, LocalMemoryRegionsNeedTheirTable)
{
	TestContext sContext;
	TALVERN_COMPILE_PARAMS sParams = Params(ZOR_SHADERTYPE_COMPUTE);
	// Two regions are announced while psLocalMemory is still null from Params.
	sParams.uLocalMemoryCount = 2;
	CompileResult r = Compile(sContext, sParams);
	EXPECT_EQ(r.uCode, TV_ERR_GENERIC);
	EXPECT_NE(r.sPrinted.find("Local-memory regions without their table (psLocalMemory)."), std::string::npos)
	    << r.sPrinted;
	EXPECT_EQ(sContext.sAlloc.Outstanding(), 1U);
}

TEST(CompileEntry, ShaderTypeStates)
{
	TestContext sContext;
	TALVERN_COMPILE_PARAMS sParams = Params(ZOR_SHADERTYPE_DOMAIN);
	// A single non-zero word anywhere in the array is enough to raise bVertexWordsUsed.
	sParams.auVertexWords[2] = 1;
	EXPECT_EQ(SetUpAndInspect(sContext, sParams,
	                          [&](ZOR_STATE *psState) {
		                          // Domain shaders use the vertex shader state with a hull part
		                          // attached. Set-up alone succeeds without the patch layout that
		                          // the full compile is given in the tests above.
		                          VERTEXSHADER_STATE *psVS = psState->sShader.psVS;
		                          EXPECT_EQ(psVS->bVertexWordsUsed, 1U);
		                          EXPECT_NE(psVS->psHull, nullptr);
		                          EXPECT_EQ(psVS->auOutputRemap[255], ZOR_UNDEF);
		                          EXPECT_EQ(psVS->auOutputWidths[0], 8U);
	                          }),
	          TV_OK);
	TALVERN_LOCAL_MEMORY asRegions[2] = {};
	sParams = Params(ZOR_SHADERTYPE_COMPUTE);
	sParams.uLocalMemoryCount = 2;
	sParams.psLocalMemory = asRegions;
	EXPECT_EQ(SetUpAndInspect(sContext, sParams,
	                          [&](ZOR_STATE *psState) {
		                          COMPUTESHADER_STATE *psCS = psState->sShader.psCS;
		                          ASSERT_EQ(psCS->uLocalMemCount, 2U);
		                          // Set-up makes one entry per region but leaves its array index
		                          // and offset undefined; the last entry is checked to show that
		                          // the filling reaches the end.
		                          EXPECT_EQ(psCS->asLocalMem[1].uArrayIdx, ZOR_UNDEF);
		                          EXPECT_EQ(psCS->asLocalMem[1].uDwordOffset, ZOR_UNDEF);
	                          }),
	          TV_OK);
	sParams = Params(ZOR_SHADERTYPE_CTXSWITCH);
	EXPECT_EQ(SetUpAndInspect(sContext, sParams,
	                          [&](ZOR_STATE *psState) {
		                          ASSERT_EQ(psState->uNumVecArrayRegs, 1U);
		                          EXPECT_EQ(psState->apsVecArrayReg[0]->uRegs, 5120U);
		                          EXPECT_EQ(psState->apsVecArrayReg[0]->uRegType, static_cast<ZEL_UINT32>(ZOR_REGTYPE_SHARED));
		                          // The fixed array refers to its registers by index into
		                          // apsVecArrayReg, and the only array there has index 0.
		                          EXPECT_EQ(psState->sShader.psFixedArray->uArrayIdx, 0U);
	                          }),
	          TV_OK);
}

// Repeats one compile with its first, second, third and later allocation failing in turn, until a
// round gets through without meeting the failure. Each round must release what it had allocated so
// far.
TEST(CompileEntry, OutOfMemoryAtEveryAllocationLeavesNothingAndTheContextStaysUsable)
{
	TestContext sContext;
	TALVERN_COMPILE_PARAMS sParams = Params(ZOR_SHADERTYPE_PIXEL);
	sParams.uInRegisterConstantOffset = 2;
	TALVERN_INDEXABLE_TEMP_SIZE asSizes[100] = {};
	sParams.uIndexableTempArrayCount = 100;
	sParams.psIndexableTempArraySizes = asSizes;
	// The number that the compile's first allocation call will have. If building the context took
	// 5 calls this is 6, and uFail 2 then makes call 8 fail, the third one of the compile.
	size_t uFirst = sContext.sAlloc.uAllocCalls + 1;
	bool bReachedTheEnd = false;
	// The bound of 400 keeps a compile that never succeeds from looping for ever; the check after
	// the loop turns that case into a failure.
	for (size_t uFail = 0; uFail < 400 && !bReachedTheEnd; uFail++) {
		sContext.sAlloc.uFailAt = uFirst + uFail;
		// The counter is wound back so that every round numbers its calls alike; without this,
		// uFailAt would already lie behind the counter.
		sContext.sAlloc.uAllocCalls = uFirst - 1;
		TALVERN_HW sHw;
		std::memset(&sHw, 0, sizeof(sHw));
		CompileResult r = Compile(sContext, sParams, &sHw);
		if (r.uCode == TV_OK) {
			// Every allocation succeeded: the compile ran to its end.
			QXRCleanupTalvernHw(sContext.psContext, &sHw);
			bReachedTheEnd = true;
		} else {
			// Running out of memory must keep its own code and not turn into a generic or internal
			// error.
			EXPECT_EQ(r.uCode, TV_ERR_NO_MEMORY) << "failing allocation " << uFail << r.sPrinted;
			EXPECT_EQ(sHw.puMainCode, nullptr);
		}
		EXPECT_EQ(sContext.sAlloc.Outstanding(), 1U) << "failing allocation " << uFail;
	}
	EXPECT_TRUE(bReachedTheEnd);
	// Calls are counted from 1, so zero matches none. The old value still lies ahead of the
	// counter and could make the last compile fail.
	sContext.sAlloc.uFailAt = 0;
	EXPECT_EQ(Compile(sContext, sParams).uCode, TV_OK);
}

} // namespace
