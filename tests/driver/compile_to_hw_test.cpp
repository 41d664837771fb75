// Whole compiles through QXRTalvernCompileToHw into hardware code, as far
// as the passes built so far take a program: the code decodes completely,
// the record's fields match a table, two compiles give the same bytes, the
// hardware binary round-trips, failing each context allocation leaks
// nothing, and the caller's render targets and sample count are checked at
// the entry.
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "driver/compile_entry.h"
#include "support/front_end_harness.h"
#include "support/hw_decoder.h"
#include "support/talvern_builder.h"
#include "support/zor_test.h"

namespace {

// The smallest program: a main function that returns.
tv::Program EmptyProgram()
{
	tv::Program sProgram;
	sProgram.Func();
	sProgram.Op(TVOP_RET);
	return sProgram;
}

struct Compiled {
	ZEL_UINT32 uCode;
	std::string sPrinted;
	std::vector<ZEL_UINT8> abyBinary;
};

// Compiles into psHw (which the caller releases) and flattens the record.
Compiled CompileInto(TestContext &sContext, const TALVERN_COMPILE_PARAMS &sParams, TALVERN_HW *psHw)
{
	tv::Program sProgram = EmptyProgram();
	std::memset(psHw, 0xA5, sizeof(*psHw));
	size_t uBefore = sContext.sAlloc.sPrinted.size();
	Compiled sOut;
	sOut.uCode = QXRTalvernCompileToHw(sContext.psContext, sProgram.First(), nullptr, &sParams, psHw);
	sOut.sPrinted = sContext.sAlloc.sPrinted.substr(uBefore);
	if (sOut.uCode == TV_OK) {
		sOut.abyBinary.resize(QXRTalvernWriteHWBinary(nullptr, psHw));
		QXRTalvernWriteHWBinary(sOut.abyBinary.data(), psHw);
	}
	return sOut;
}

TEST(CompileToHw, AnEmptyVertexProgramBecomesItsEmitAndEnd)
{
	TestContext sContext;
	TALVERN_COMPILE_PARAMS sParams = FrontEndParams(ZOR_SHADERTYPE_VERTEX);
	TALVERN_HW sHw;
	Compiled sFirst = CompileInto(sContext, sParams, &sHw);
	ASSERT_EQ(sFirst.uCode, TV_OK) << sFirst.sPrinted;

	std::string sErrors;
	std::vector<PlacedInst> asCode = DecodeProgram(sHw.puMainCode, sHw.uMainCodeSizeInBytes, &sErrors);
	EXPECT_EQ(sErrors, "");
	EXPECT_EQ(CheckBranchTargets(asCode, sHw.uMainCodeSizeInBytes), "");
	ASSERT_EQ(asCode.size(), 2U);
	EXPECT_EQ(asCode[0].sDecoded.sInst.uInstType, static_cast<ZEL_UINT32>(ISA_EMIT));
	EXPECT_EQ(asCode[1].sDecoded.sInst.uInstType, static_cast<ZEL_UINT32>(ISA_CTRL));

	const std::map<std::string, std::pair<ZEL_UINT32, ZEL_UINT32>> asFields = {
	    // The program ends, and its main program is one empty block.
	    {"uHwFlags", {sHw.uHwFlags, 0x80U | 0x10000U}},
	    {"uMainInstCount", {sHw.uMainInstCount, 2}},
	    {"uMainEntryOffsetInBytes", {sHw.uMainEntryOffsetInBytes, 0}},
	    {"uCoeffUpdateEntryOffsetInBytes", {sHw.uCoeffUpdateEntryOffsetInBytes, ZOR_UNDEF}},
	    {"uSecondaryCodeSizeInBytes", {sHw.uSecondaryCodeSizeInBytes, 0}},
	    {"uSecondaryInstCount", {sHw.uSecondaryInstCount, 0}},
	    {"uIterationCount", {sHw.uIterationCount, 0}},
	    {"uConstBufferSetCount", {sHw.uConstBufferSetCount, 1}},
	    // The scratch-area constants are laid out from the caller's offset.
	    {"uInRegisterConstantOffset", {sHw.uInRegisterConstantOffset, sParams.uInRegisterConstantOffset}},
	    {"uMemorySizeInBytes", {sHw.uMemorySizeInBytes, 0}},
	    {"uGSWord", {sHw.uGSWord, ZOR_UNDEF}},
	    {"uPerPixelTempCount", {sHw.uPerPixelTempCount, ZOR_UNDEF}},
	    {"auOutputRemap[0]", {sHw.auOutputRemap[0], ZOR_UNDEF}},
	    {"eFirstPhaseMode", {sHw.eFirstPhaseMode, 0}},
	    {"uSampleCount", {sHw.uSampleCount, ZOR_UNDEF}},
	    {"uDebugImageSize", {sHw.uDebugImageSize, 0}},
	    {"uOPTDWD_LastISPFeedbackOffsetInDwords", {sHw.uOPTDWD_LastISPFeedbackOffsetInDwords, ZOR_UNDEF}},
	    {"eShaderType", {sHw.eShaderType, ZOR_SHADERTYPE_VERTEX}},
	    {"bPhaseFlag", {sHw.bPhaseFlag, 0}},
	    {"uLineCostCount", {sHw.uLineCostCount, 0}},
	    {"uExtraEntryCount", {sHw.uExtraEntryCount, 0}},
	};
	for (const auto &sField : asFields) {
		EXPECT_EQ(sField.second.first, sField.second.second) << sField.first;
	}
	EXPECT_EQ(sHw.psSAOffsets, &sParams);
	EXPECT_EQ(sHw.puSecondaryCode, nullptr);
	EXPECT_EQ(sHw.psExtraEntries, nullptr);

	// The binary reads back into the same record and writes the same bytes.
	TALVERN_HW sRead;
	std::memset(&sRead, 0, sizeof(sRead));
	ASSERT_EQ(QXRTalvernReadHWBinaryEx(sContext.psContext, sFirst.abyBinary.data(),
	                                   static_cast<ZEL_UINT32>(sFirst.abyBinary.size()), &sRead),
	          sFirst.abyBinary.size());
	std::vector<ZEL_UINT8> abyAgain(sFirst.abyBinary.size());
	QXRTalvernWriteHWBinary(abyAgain.data(), &sRead);
	EXPECT_EQ(abyAgain, sFirst.abyBinary);
	QXRCleanupTalvernHw(sContext.psContext, &sRead);
	QXRCleanupTalvernHw(sContext.psContext, &sHw);

	// A second compile gives the same bytes.
	Compiled sSecond = CompileInto(sContext, sParams, &sHw);
	ASSERT_EQ(sSecond.uCode, TV_OK);
	EXPECT_EQ(sSecond.abyBinary, sFirst.abyBinary);
	QXRCleanupTalvernHw(sContext.psContext, &sHw);
	EXPECT_EQ(sContext.sAlloc.Outstanding(), 1U) << "only the context itself";
}

TEST(CompileToHw, WithoutTheEndFlagNothingIsAppended)
{
	TestContext sContext;
	TALVERN_COMPILE_PARAMS sParams = FrontEndParams(ZOR_SHADERTYPE_VERTEX);
	sParams.uCompilerFlags = TV_NOENDFLAG;
	TALVERN_HW sHw;
	Compiled sResult = CompileInto(sContext, sParams, &sHw);
	ASSERT_EQ(sResult.uCode, TV_OK) << sResult.sPrinted;
	EXPECT_EQ(sHw.uMainCodeSizeInBytes, 0U);
	EXPECT_EQ(sHw.uMainInstCount, 0U);
	EXPECT_EQ(sHw.uHwFlags & 0x80U, 0U);
	QXRCleanupTalvernHw(sContext.psContext, &sHw);
}

TEST(CompileToHw, FailingEachContextAllocationInTurnLeaksNothing)
{
	TestContext sContext;
	TALVERN_COMPILE_PARAMS sParams = FrontEndParams(ZOR_SHADERTYPE_VERTEX);
	sParams.uCompilerFlags = TV_ENABLE_SOURCE_LINE_COSTS;
	const size_t uFirst = sContext.sAlloc.uAllocCalls + 1;
	bool bReachedTheEnd = false;
	size_t uFailures = 0;
	for (size_t uFail = 0; uFail < 1000 && !bReachedTheEnd; uFail++) {
		sContext.sAlloc.uFailAt = uFirst + uFail;
		sContext.sAlloc.uAllocCalls = uFirst - 1;
		TALVERN_HW sHw;
		Compiled sResult = CompileInto(sContext, sParams, &sHw);
		if (sResult.uCode == TV_OK) {
			bReachedTheEnd = true;
			QXRCleanupTalvernHw(sContext.psContext, &sHw);
		} else {
			EXPECT_EQ(sResult.uCode, TV_ERR_NO_MEMORY) << "failing allocation " << uFail << sResult.sPrinted;
			EXPECT_EQ(sHw.puMainCode, nullptr);
			EXPECT_EQ(sHw.psLineRecords, nullptr);
			uFailures++;
		}
		EXPECT_EQ(sContext.sAlloc.Outstanding(), 1U) << "failing allocation " << uFail;
	}
	sContext.sAlloc.uFailAt = 0;
	EXPECT_TRUE(bReachedTheEnd);
	EXPECT_GT(uFailures, 10U);
}

struct EntryRefusal {
	const char *pszName;
	ZEL_UINT32 uRegister;
	ZEL_UINT32 uOffset;
	ZEL_UINT32 uSize;
	ZEL_UINT32 eMSAAMode;
	ZEL_UINT32 uSampleCount;
	const char *pszField;
};

// What the output record reads of the caller's setup is refused as the
// caller's mistake, naming the field, before anything is compiled.
TEST(CompileToHw, RenderTargetsAndSampleCountsTheRecordCannotHoldAreRefused)
{
	const EntryRefusal asCases[] = {
	    {"start past the register", 0, 4, 1, ZOR_MSAA_MODE_PIXEL, 1, "ui32StartByteOffset"},
	    {"past the setup's registers", 3, 2, 4, ZOR_MSAA_MODE_PIXEL, 1, "ui32NumOutputRegisters"},
	    {"far past them", 0xFFFFFFFFU, 0, 4, ZOR_MSAA_MODE_PIXEL, 1, "ui32NumOutputRegisters"},
	    {"per sample without samples", 0, 0, 4, 2, 0, "uSampleCount"},
	};
	for (const EntryRefusal &c : asCases) {
		SCOPED_TRACE(c.pszName);
		TestContext sContext;
		TALVERN_MRT_RESOURCE sTarget;
		std::memset(&sTarget, 0, sizeof(sTarget));
		sTarget.eRenderTargetDest = TV_RT_OUTPUT_REGISTERS;
		sTarget.ui32IntermediateSizeInBytes = c.uSize;
		sTarget.u.sOutputRegisters.ui32RegisterIndex = c.uRegister;
		sTarget.u.sOutputRegisters.ui32StartByteOffset = c.uOffset;
		TALVERN_RT_SETUP sSetup;
		std::memset(&sSetup, 0, sizeof(sSetup));
		sSetup.ui32NumRenderTargets = 1;
		sSetup.ui32NumOutputRegisters = 4;
		sSetup.psResources = &sTarget;
		TALVERN_COMPILE_PARAMS sParams = FrontEndParams(ZOR_SHADERTYPE_PIXEL);
		sParams.psMRTSetup = &sSetup;
		sParams.eMSAAMode = c.eMSAAMode;
		sParams.uSampleCount = c.uSampleCount;
		TALVERN_HW sHw;
		Compiled sResult = CompileInto(sContext, sParams, &sHw);
		EXPECT_EQ(sResult.uCode, TV_ERR_GENERIC);
		EXPECT_NE(sResult.sPrinted.find(c.pszField), std::string::npos) << sResult.sPrinted;
		EXPECT_EQ(sContext.sAlloc.Outstanding(), 1U);
	}
}

} // namespace

namespace {

// Pixel programs that write some output registers and leave the others to
// pass through: the accumulation input and output fixed registers then share
// the pass-through temporaries, and the written ones differ. Group set-up
// must bind the input's run first; any internal error other than the marked
// code-generation refusal is a fault.
TEST(CompileToHw, PixelProgramsWritingSomeOutputsAndPassingOthersThrough)
{
	using namespace tv;
	struct Case {
		const char *pszName;
		ZEL_UINT32 uFlags;
		ZEL_UINT32 uFlags2;
		ZEL_UINT32 uTargets;    // render targets of the layout, 0 for none
		ZEL_UINT32 auMask[3];   // channels written of outputs 0..2
	};
	const Case asCases[] = {
	    {"one channel of output 0", 0, 0, 0, {0x1, 0, 0}},
	    {"outputs 0 and 2, whole", 0, 0, 0, {0xF, 0, 0xF}},
	    {"two channels and one", 0, 0, 0, {0x3, 0, 0x1}},
	    {"render targets in registers", 0, TV2_MRT, 2, {0x3, 0x1, 0}},
	    {"loaded and stored targets", 0, TV2_MRT | TV2_MRT_LOADSTORE, 2, {0x3, 0x1, 0}},
	    {"one target in memory", 0, TV2_MRT, 3, {0x1, 0x3, 0x1}},
	    {"no end flag, loaded and stored", TV_NOENDFLAG, TV2_MRT | TV2_MRT_LOADSTORE, 3, {0x1, 0x3, 0x1}},
	};
	for (const Case &c : asCases) {
		SCOPED_TRACE(c.pszName);
		TALVERN_MRT_RESOURCE asRes[3] = {InRegisters(8, 2), InRegisters(4, 0), InMemory(8, 0, 0)};
		TALVERN_RT_SETUP sSetup;
		std::memset(&sSetup, 0, sizeof(sSetup));
		sSetup.ui32NumRenderTargets = c.uTargets;
		sSetup.ui32NumOutputRegisters = 8;
		sSetup.ui32NumTileBufferChunks = 1;
		sSetup.psResources = asRes;

		Program p;
		p.Func();
		for (ZEL_UINT32 uOut = 0; uOut < 3; uOut++) {
			if (c.auMask[uOut] != 0) {
				p.Add(TVOP_MOV, Dst(TVREG_TYPE_PIXELOUTPUT, uOut, c.auMask[uOut]), {C(uOut)});
			}
		}
		p.Op(TVOP_RET);

		TestContext sContext;
		TALVERN_COMPILE_PARAMS sParams = FrontEndParams(ZOR_SHADERTYPE_PIXEL);
		sParams.uCompilerFlags = c.uFlags;
		sParams.uCompilerFlags2 = c.uFlags2;
		sParams.psMRTSetup = c.uTargets != 0 ? &sSetup : nullptr;
		// The constants are fetched from memory through their buffer's base address.
		sParams.uInRegisterConstantLimit = 8;
		TALVERN_HW sHw;
		std::memset(&sHw, 0, sizeof(sHw));
		ZEL_UINT32 bRefused = ZEL_FALSE;
		ZEL_UINT32 uCode = CompileToHw(sContext.psContext, p.First(), nullptr, &sParams, &sHw, &bRefused);
		EXPECT_TRUE(uCode == TV_OK || (uCode == TV_ERR_INTERNAL && bRefused)) << uCode << sContext.sAlloc.sPrinted;
		if (uCode == TV_OK) {
			QXRCleanupTalvernHw(sContext.psContext, &sHw);
		}
		EXPECT_EQ(sContext.sAlloc.Outstanding(), 1U);
	}
}

} // namespace

// A switch whose case bodies return sits in a loop that two paths of an
// outer switch reach: the loop is copied for one path, its jump table no
// longer fits the constant budget and becomes compares, and each case body
// leaves through a branch rather than a jump.
TEST(CompileToHw, CopiedSwitchLoopWhoseCasesReturnBecomesCompares)
{
	tv::Program p;
	p.Func();
	p.Add(TVOP_SWITCH, {tv::R(1, "xxxx", TV_REGFORMAT_U32)});
	for (ZEL_UINT32 uCase = 0; uCase <= 4; uCase++) {
		p.Add(TVOP_CASE, {tv::Imm(uCase)});
	}
	p.Add(TVOP_RETNZBIT, {tv::Fixed(0)});
	for (ZEL_UINT32 uCase = 5; uCase <= 10; uCase++) {
		p.Add(TVOP_CASE, {tv::Imm(uCase)});
	}
	p.Op(TVOP_GLSLSTATICLOOP);
	p.Add(TVOP_SWITCH, {tv::R(7, "zzzz", TV_REGFORMAT_U32)});
	for (ZEL_UINT32 uCase = 0; uCase <= 7; uCase++) {
		p.Add(TVOP_CASE, {tv::Imm(uCase)});
	}
	p.Op(TVOP_RET);
	p.Op(TVOP_ENDSWITCH);
	p.Op(TVOP_GLSLENDLOOP);
	p.Op(TVOP_ENDSWITCH);
	p.Op(TVOP_RET);

	TestContext sContext;
	TALVERN_COMPILE_PARAMS sParams = FrontEndParams(ZOR_SHADERTYPE_PIXEL);
	sParams.uTempRegisterLimit = 64;
	sParams.uInRegisterConstantLimit = 32;
	EXPECT_EQ(CompileToHwAndRelease(sContext, sParams, p.First()), TV_OK) << sContext.sAlloc.sPrinted;
}
