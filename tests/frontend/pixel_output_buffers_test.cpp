// Colour outputs through the render-target layout: copies to output-buffer
// registers, tile-buffer loads and stores (paired, per sample), and the
// layouts a caller may not give.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/state_flags.h"
#include "frontend/operand_helpers.h"
#include "frontend/pixel_output_buffers.h"
#include "ir/inst.h"
#include "ir/fixed_reg.h"
#include "ir/inst_types.h"
#include "ir/memdeps.h"
#include "ir/shader_state.h"
#include "support/front_end_harness.h"
#include "support/talvern_builder.h"

using namespace tv;

namespace {

// Owns the resources that sSetup points into, so a Layout has to outlive the conversion using it.
// A copy would still point at the resources of the object it was copied from, which is why the
// tests build each one in place and pass its address.
struct Layout {
	std::vector<TALVERN_MRT_RESOURCE> asRes;
	TALVERN_RT_SETUP sSetup = {};
	Layout(std::vector<TALVERN_MRT_RESOURCE> asResources, ZEL_UINT32 uChunks) : asRes(std::move(asResources))
	{
		// Reads asRes and not the parameter, whose contents have been moved out by now.
		sSetup.ui32NumRenderTargets = static_cast<ZEL_UINT32>(asRes.size());
		// Output registers 0 to 7 are available; the refusal of an eight-byte output at register 7
		// depends on this number.
		sSetup.ui32NumOutputRegisters = 8;
		sSetup.ui32NumTileBufferChunks = uChunks;
		sSetup.psResources = asRes.data();
	}
};

// Writes (or, with bRead, reads) the given channels of colour outputs.
void AddOutputs(Program &p, const std::vector<std::pair<ZEL_UINT32, ZEL_UINT32>> &asOutputs, bool bRead = false)
{
	p.Func();
	for (const auto &sOut : asOutputs) {
		// Each pair is an output number and a channel mask. Reads go to r1 under that mask, writes
		// come from r1, so r13 is the source of x and r14 of y.
		if (bRead) {
			p.Add(TVOP_MOV, RDst(1, sOut.second), {Src(TVREG_TYPE_PIXELOUTPUT, sOut.first, "xyzw")});
		} else {
			p.Add(TVOP_MOV, Dst(TVREG_TYPE_PIXELOUTPUT, sOut.first, sOut.second), {R(1, "xyzw")});
		}
	}
	p.Op(TVOP_RET);
}

// fnParams adjusts the pixel shader defaults before the conversion and fnInspect sees the state
// during it. Pointers that fnParams stores must stay valid until this returns.
ConvertResult Convert(Program &p, const std::function<void(TALVERN_COMPILE_PARAMS &)> &fnParams,
                      const std::function<void(ZOR_STATE *)> &fnInspect = {})
{
	TestContext sContext;
	TALVERN_COMPILE_PARAMS sParams = FrontEndParams(ZOR_SHADERTYPE_PIXEL);
	fnParams(sParams);
	return ConvertProgram(sContext, sParams, p.First(), nullptr, fnInspect);
}

// Collects the instructions of one opcode in the order of the state's own list. The pointers
// belong to the state and may be used only inside the inspecting callback.
std::vector<const INST *> Insts(ZOR_STATE *psState, IOPCODE eOpcode)
{
	std::vector<const INST *> apsInsts;
	for (const ZOR_LIST_ENTRY *psEntry = psState->asOpcodeInstList[eOpcode].psHead; psEntry != nullptr;
	     psEntry = psEntry->psNext) {
		apsInsts.push_back(INST_FROM_OPCODE_ENTRY(psEntry));
	}
	return apsInsts;
}

// Returns the tile-buffer columns an instruction depends on, numbered 8 x tile buffer + column:
// column 2 of tile buffer 1 is 10. The check on the buffer type keeps dependencies on other memory
// from passing as columns.
std::vector<ZEL_UINT32> Deps(ZOR_STATE *psState, const INST *psInst)
{
	std::vector<ZEL_UINT32> auDeps;
	const INST_MEMDEPS *psDeps = GetMemDeps(psState, psInst);
	for (ZEL_UINT32 i = 0; i < psDeps->uCount; i++) {
		EXPECT_EQ(psDeps->asBuffers[i].eBufferType, 5U);
		auDeps.push_back(psDeps->asBuffers[i].uBufferNum);
	}
	return auDeps;
}

TEST(PixelOutputBuffers, OutputsAboveZeroReachTheirRegistersAndTileBuffers)
{
	// Output 0 in registers 2-3; output 1 in tile buffer 1 column 2; output 2
	// in columns 3-5. Columns 2 and 3 pair into one store; 4 stays single.
	Layout sLayout({InRegisters(8, 2), InMemory(4, 1, 2), InMemory(12, 1, 3)}, 2);
	Program p;
	// Output 2 has room for three dwords, but only x and y are written, so column 5 gets no store.
	// Output 1 in column 2 and output 2 x in column 3 are neighbours, and one store covers both
	// although they belong to different outputs.
	AddOutputs(p, {{0, 0x3}, {1, 0x1}, {2, 0x3}});
	ConvertResult r = Convert(
	    p,
	    [&](TALVERN_COMPILE_PARAMS &s) {
		    s.uCompilerFlags2 |= TV2_MRT;
		    s.psMRTSetup = &sLayout.sSetup;
	    },
	    [](ZOR_STATE *psState) {
		    std::vector<const INST *> apsStores = Insts(psState, ISTTILED);
		    ASSERT_EQ(apsStores.size(), 2U);
		    EXPECT_EQ(Deps(psState, apsStores[0]), (std::vector<ZEL_UINT32>{10, 11}));
		    EXPECT_EQ(Deps(psState, apsStores[1]), (std::vector<ZEL_UINT32>{12}));
		    EXPECT_EQ(apsStores[0]->u.psLdSt->uWord6, 1U);
		    EXPECT_EQ(apsStores[0]->u.psLdSt->uBurstLengthInBytes, 8U);
		    EXPECT_EQ(apsStores[1]->u.psLdSt->uBurstLengthInBytes, 4U);
	    });
	ASSERT_EQ(r.uCode, TV_OK) << r.sPrinted;
	EXPECT_EQ(r.sIrReport, "");
	// Outputs are r25 + 4t + d, output registers r89 on; r102 is the sample
	// mask, r105 and r107 the bank-0 offsets of columns 2 and 4.
	EXPECT_EQ(r.sDump, "func MAIN FUNCTION (nesting 0)\n"
	                   "B0:\n"
	                   "  IMOVPRED p1, #0x1\n"
	                   "  IMOV r25, r13\n"
	                   "  IMOV r26, r14\n"
	                   "  IMOV r29, r13\n"
	                   "  IMOV r33, r13\n"
	                   "  IMOV r34, r14\n"
	                   "  -> B1\n"
	                   "B1:\n"
	                   "  IMOV r91, r25\n"
	                   "  IMOV r92, r26\n"
	                   "  ILOADCONST r103, #0x16, #0x2, #0x0\n"
	                   "  ILOADCONST r104, #0x16, #0x3, #0x0\n"
	                   "  op123 r106, r102, #0x1\n"
	                   "  IUCOMP32.ne p2, r106, #0x0\n"
	                   "  (p2) op93 #0x8, #0x1, r103, r104, r105, -, -, -, -, -, -, -, r29, r33\n"
	                   "  op123 r108, r102, #0x1\n"
	                   "  IUCOMP32.ne p3, r108, #0x0\n"
	                   "  (p3) op93 #0x4, #0x1, r103, r104, r107, -, -, -, -, -, -, -, r34\n"
	                   "  exit\n");
}

TEST(PixelOutputBuffers, FourSamplesStoreEachColumnFourTimesAtTheSampleStride)
{
	// A single column makes the count plain: one store for each of the four samples.
	Layout sLayout({InMemory(4, 0, 0)}, 1);
	Program p;
	AddOutputs(p, {{0, 0x1}});
	ConvertResult r = Convert(
	    p,
	    [&](TALVERN_COMPILE_PARAMS &s) {
		    s.uCompilerFlags2 |= TV2_MRT;
		    // The flag and the sample count are set together, here and in the coverage tests.
		    s.uCompilerFlags |= TV_MSAA_RT;
		    s.uSampleCount = 4;
		    s.psMRTSetup = &sLayout.sSetup;
	    },
	    [](ZOR_STATE *psState) { EXPECT_EQ(Insts(psState, ISTTILED).size(), 4U); });
	ASSERT_EQ(r.uCode, TV_OK) << r.sPrinted;
	EXPECT_EQ(r.sIrReport, "");
	// Offsets grow by 4096 bytes per sample; each sample has its coverage bit.
	for (const char *pszLine : {"#0x1000", "#0x2", "#0x4", "#0x8"}) {
		EXPECT_NE(r.sDump.find(pszLine), std::string::npos) << pszLine << "\n" << r.sDump;
	}
}

TEST(PixelOutputBuffers, ReadOutputsLoadFromTheLoadLayout)
{
	// The load layout puts output 0 in tile buffer 0 columns 0-1 (one paired
	// load); the store layout keeps it in registers.
	Layout sLoad({InMemory(8, 0, 0)}, 1);
	Layout sStore({InRegisters(8, 0)}, 0);
	Program p;
	// Only reads the output, so the load comes from the load layout and the program itself writes
	// no colour.
	AddOutputs(p, {{0, 0x3}}, true);
	ConvertResult r = Convert(
	    p,
	    [&](TALVERN_COMPILE_PARAMS &s) {
		    s.uCompilerFlags2 |= TV2_MRT_LOADSTORE;
		    // Alt0 is the layout for loads and Alt1 the one for stores.
		    s.psMRTSetupAlt0 = &sLoad.sSetup;
		    s.psMRTSetupAlt1 = &sStore.sSetup;
	    },
	    [](ZOR_STATE *psState) {
		    std::vector<const INST *> apsLoads = Insts(psState, ILD);
		    // One load fills both channels: two destinations, eight bytes and the dependencies on
		    // columns 0 and 1. Losing one of those dependencies would let a later store to that
		    // column move ahead of the load.
		    ASSERT_EQ(apsLoads.size(), 1U);
		    EXPECT_EQ(apsLoads[0]->uDestCount, 2U);
		    EXPECT_EQ(apsLoads[0]->u.psLdSt->uBurstLengthInBytes, 8U);
		    EXPECT_EQ(Deps(psState, apsLoads[0]), (std::vector<ZEL_UINT32>{0, 1}));
		    EXPECT_TRUE(Insts(psState, ISTTILED).empty());
	    });
	ASSERT_EQ(r.uCode, TV_OK) << r.sPrinted;
	EXPECT_EQ(r.sIrReport, "");
}

// The program writes x and y of output 0 and x of output 1, and each layout fails on one point.
// Eight bytes at register 7 would need register 8 of 0 to 7, tile buffer 2 lies past chunks 0 and
// 1, and eight bytes from column 7 would run into column 8. In the shared-column case output 0
// covers columns 0-1 and output 1 claims column 1 again.
TEST(PixelOutputBuffers, RefusesLayoutsThatCannotHoldTheOutputs)
{
	struct Case {
		const char *pszName;
		std::vector<TALVERN_MRT_RESOURCE> asRes;
		ZEL_UINT32 uChunks;
		ZEL_UINT32 uSamples;
	};
	std::vector<Case> asCases = {
	    {"past the output registers", {InRegisters(8, 7)}, 0, 1},
	    {"tile buffer not in the layout", {InMemory(4, 2, 0)}, 2, 1},
	    {"column past the tile buffer", {InMemory(8, 0, 7)}, 1, 1},
	    {"two outputs on one column", {InMemory(8, 0, 0), InMemory(4, 0, 1)}, 1, 1},
	    {"render target not placed", {{}}, 0, 1},
	    {"three samples", {InMemory(4, 0, 0)}, 1, 3},
	    {"seventeen render targets", std::vector<TALVERN_MRT_RESOURCE>(17, InRegisters(4, 0)), 0, 1},
	};
	for (const Case &sCase : asCases) {
		// Adds the case name to a failure, which otherwise would not tell which layout it came
		// from.
		SCOPED_TRACE(sCase.pszName);
		Layout sLayout(sCase.asRes, sCase.uChunks);
		Program p;
		AddOutputs(p, {{0, 0x3}, {1, 0x1}});
		ConvertResult r = Convert(p, [&](TALVERN_COMPILE_PARAMS &s) {
			s.uCompilerFlags2 |= TV2_MRT_LOADSTORE;
			// Set for all the cases so that the sample count is taken into account; the other
			// cases pass one sample.
			s.uCompilerFlags |= TV_MSAA_RT;
			s.uSampleCount = sCase.uSamples;
			s.psMRTSetupAlt1 = &sLayout.sSetup;
		});
		EXPECT_EQ(r.uCode, TV_ERR_GENERIC) << r.sPrinted;
	}
	Program p;
	AddOutputs(p, {{0, 0x1}});
	// Asking for load and store layouts without giving either is refused too, and must not end in
	// reading a null setup.
	ConvertResult r = Convert(p, [](TALVERN_COMPILE_PARAMS &s) { s.uCompilerFlags2 |= TV2_MRT_LOADSTORE; });
	EXPECT_EQ(r.uCode, TV_ERR_GENERIC) << r.sPrinted;
}

} // namespace

namespace {

// The special register whose main-program fixed register binds psArg.
ZEL_UINT32 SpecialRegOf(ZOR_STATE *psState, const ARG *psArg)
{
	for (const ZOR_LIST_ENTRY *psEntry = psState->apsProgram[PROGRAM_MAIN]->sList.psHead; psEntry != nullptr;
	     psEntry = psEntry->psNext) {
		const FIXED_REG *psFixed = FIXED_REG_FROM_ENTRY(psEntry);
		// A fixed register can cover several consecutive hardware registers, so entry i stands for
		// the base number plus i.
		for (ZEL_UINT32 i = 0; i < psFixed->uConsecutiveRegsCount; i++) {
			if (psFixed->sPReg.uType == ZOR_REGTYPE_SPECIAL_REGISTER && psArg->uType == ZOR_REGTYPE_TEMP &&
			    psFixed->auVRegNum[i] == psArg->uNumber) {
				return psFixed->sPReg.uNumber + i;
			}
		}
	}
	// No binding was found, which makes the comparisons in the tests fail, as they expect real
	// register numbers.
	return ZOR_UNDEF;
}

// Colour output 0 (two dwords, tile buffer 0 columns 0-1) plus the
// coverage-mask output written from r2.
Program CoverageProgram()
{
	Program p;
	p.Func();
	p.Add(TVOP_MOV, Dst(TVREG_TYPE_PIXELOUTPUT, 0, 0x3), {R(1, "xyzw")});
	// The mask is moved as U32, so its bits reach the output unchanged. r2 channel x is r17.
	p.Add(TVOP_MOV, Dst(TVREG_TYPE_PIXELOUTPUT, ZOR_PIXEL_OUTPUT_COVERAGE_MASK, 0x1, TV_REGFORMAT_U32),
	      {R(2, "xyzw", TV_REGFORMAT_U32)});
	p.Op(TVOP_RET);
	return p;
}

TEST(PixelOutputBuffers, CoverageMaskOutputNarrowsEverySampleStore)
{
	Layout sLayout({InMemory(8, 0, 0)}, 1);
	Program p = CoverageProgram();
	ConvertResult r = Convert(
	    p,
	    [&](TALVERN_COMPILE_PARAMS &s) {
		    s.uCompilerFlags2 |= TV2_MRT;
		    s.uCompilerFlags |= TV_MSAA_RT;
		    s.uSampleCount = 2;
		    s.psMRTSetup = &sLayout.sSetup;
	    },
	    [](ZOR_STATE *psState) {
		    // The AND reads the MSAA sample mask and the coverage-mask output;
		    // the stores start from the bank-0 offset of column 0.
		    std::vector<const INST *> apsStores = Insts(psState, ISTTILED);
		    ASSERT_EQ(apsStores.size(), 2U);
		    // Operand 4 of the store is the offset. The first sample uses the special register
		    // directly, and later samples add to it.
		    EXPECT_EQ(SpecialRegOf(psState, &apsStores[0]->asArg[4]), 21U);
		    const INST *psAnd = Insts(psState, IAND).front();
		    EXPECT_EQ(SpecialRegOf(psState, &psAnd->asArg[0]), 48U);
		    EXPECT_EQ(psAnd->asArg[1].uNumber, psState->sShader.psPS->sCoverageMaskOutput.uNumber);
	    });
	ASSERT_EQ(r.uCode, TV_OK) << r.sPrinted;
	EXPECT_EQ(r.sIrReport, "");
	// r103 is the coverage-mask output, r106 the sample mask: their AND r107
	// is split per sample (bits 0 and 1), the offset r110 growing by 8192.
	EXPECT_EQ(r.sDump, "func MAIN FUNCTION (nesting 0)\n"
	                   "B0:\n"
	                   "  IMOVPRED p1, #0x1\n"
	                   "  IMOV r29, r13\n"
	                   "  IMOV r30, r14\n"
	                   "  IMOV r103, r17\n"
	                   "  -> B1\n"
	                   "B1:\n"
	                   "  op111 r105, r103, #0x8\n"
	                   "  op178 #0x1, r105, -\n"
	                   "  -> B2\n"
	                   "B2:\n"
	                   "  op123 r107, r106, r103\n"
	                   "  ILOADCONST r108, #0x16, #0x0, #0x0\n"
	                   "  ILOADCONST r109, #0x16, #0x1, #0x0\n"
	                   "  op123 r111, r107, #0x1\n"
	                   "  IUCOMP32.ne p2, r111, #0x0\n"
	                   "  (p2) op93 #0x8, #0x1, r108, r109, r110, -, -, -, -, -, -, -, r29, r30\n"
	                   "  op168 r112, r110, #0x2000\n"
	                   "  op123 r113, r107, #0x2\n"
	                   "  IUCOMP32.ne p3, r113, #0x0\n"
	                   "  (p3) op93 #0x8, #0x1, r108, r109, r112, -, -, -, -, -, -, -, r29, r30\n"
	                   "  exit\n");
}

// The program and the layout are those of the test before, so the differences in the dump come
// from the MSAA mode and the sample count.
TEST(PixelOutputBuffers, EdgeSampleModeStoresOnceFromTheBankOneOffset)
{
	Layout sLayout({InMemory(8, 0, 0)}, 1);
	Program p = CoverageProgram();
	ConvertResult r = Convert(
	    p,
	    [&](TALVERN_COMPILE_PARAMS &s) {
		    s.uCompilerFlags2 |= TV2_MRT;
		    s.uCompilerFlags |= TV_MSAA_RT;
		    s.uSampleCount = 4;
		    // This mode turns off the loop over samples: the count of four must not lead to four
		    // stores.
		    s.eMSAAMode = 3;
		    s.psMRTSetup = &sLayout.sSetup;
	    },
	    [](ZOR_STATE *psState) {
		    std::vector<const INST *> apsStores = Insts(psState, ISTTILED);
		    ASSERT_EQ(apsStores.size(), 1U);
		    // The offset comes from special register 17, where the per-sample stores start from
		    // 21. With a single store nothing is added to it, hence the empty list of additions
		    // below.
		    EXPECT_EQ(SpecialRegOf(psState, &apsStores[0]->asArg[4]), 17U);
		    EXPECT_TRUE(Insts(psState, IUADD32).empty());
	    });
	ASSERT_EQ(r.uCode, TV_OK) << r.sPrinted;
	EXPECT_EQ(r.sIrReport, "");
	// Four samples, yet one store predicated on the whole coverage r107 (the
	// sample mask ANDed with the coverage-mask output).
	EXPECT_EQ(r.sDump, "func MAIN FUNCTION (nesting 0)\n"
	                   "B0:\n"
	                   "  IMOVPRED p1, #0x1\n"
	                   "  IMOV r29, r13\n"
	                   "  IMOV r30, r14\n"
	                   "  IMOV r103, r17\n"
	                   "  -> B1\n"
	                   "B1:\n"
	                   "  op111 r105, r103, #0x8\n"
	                   "  op178 #0x1, r105, -\n"
	                   "  -> B2\n"
	                   "B2:\n"
	                   "  op123 r107, r106, r103\n"
	                   "  ILOADCONST r108, #0x16, #0x0, #0x0\n"
	                   "  ILOADCONST r109, #0x16, #0x1, #0x0\n"
	                   "  IUCOMP32.ne p2, r107, #0x0\n"
	                   "  (p2) op93 #0x8, #0x1, r108, r109, r110, -, -, -, -, -, -, -, r29, r30\n"
	                   "  exit\n");
}

} // namespace
