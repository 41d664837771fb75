// Input packing: the input and output register counts per shader type, and
// packed vertex inputs that still reach the code that reads them.
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "base/pool_alloc.h"
#include "base/state_flags.h"
#include "ir/fixed_reg.h"
#include "ir/operand.h"
#include "ir/shader_state.h"
#include "ir/usedef.h"
#include "regalloc/input_packing.h"
#include "regalloc/pending_passes.h"
#include "support/ir_block_fixture.h"

namespace {

// Builds small programs by hand for each shader type, runs the input packing pass over them and
// compares the register counts, link-in tables and vertex input map it leaves. Setup comes first,
// since it clears the parameters and creates the function and per-type state that the later steps
// fill. VertexInputs then creates the link-ins and records each one's temporary in original order.
// After packing, CheckReadInputsKeepTheirValues uses that record, through MappedInput, to find
// where each value went. ReleaseExtra frees the state by the shader type held in the parameters.
class InputPackingTest : public IrBlockTest {
protected:
	TALVERN_COMPILE_PARAMS sParams;
	FUNC *psFunc = nullptr;
	// The temporary each original input was bound to.
	std::vector<ZEL_UINT32> auInputTemp;

	void Setup(ZEL_UINT32 eShaderType, ZEL_UINT32 uFlags, ZEL_UINT32 uFlags2)
	{
		std::memset(&sParams, 0, sizeof(sParams));
		sParams.eShaderType = eShaderType;
		// The state keeps a pointer to this member, so what a test writes to sParams after Setup,
		// such as the caller's mask or another shader type, is what the pass reads.
		psState->psSAOffsets = &sParams;
		psState->uCompilerFlags = uFlags;
		psState->uCompilerFlags2 = uFlags2;
		Chains(true);
		Ok([&] {
			// VertexInputs and the link tests create their fixed registers for PROGRAM_MAIN, so
			// its list is allocated here, ahead of them.
			psState->apsProgram[PROGRAM_MAIN] = AllocFixedRegList(psState);
			psFunc = B.Func();
			if (eShaderType == ZOR_SHADERTYPE_PIXEL) {
				psState->sShader.psPS = ZorAllocType<PIXELSHADER_STATE>(psState);
				std::memset(psState->sShader.psPS, 0, sizeof(PIXELSHADER_STATE));
			} else if (eShaderType == ZOR_SHADERTYPE_COMPUTE) {
				psState->sShader.psCS = ZorAllocType<COMPUTESHADER_STATE>(psState);
				std::memset(psState->sShader.psCS, 0, sizeof(COMPUTESHADER_STATE));
			} else if (eShaderType != ZOR_SHADERTYPE_HULL && eShaderType != 6U) {
				// Vertex, geometry and domain shaders share this state. Hull and type 6 get none,
				// and RegCountsTest relies on psVS being null for them.
				AllocVertexShaderState(psState);
			}
		});
	}

	void ReleaseExtra() override
	{
		if (sParams.eShaderType == ZOR_SHADERTYPE_PIXEL) {
			ZorFree(psState, &psState->sShader.psPS, sizeof(PIXELSHADER_STATE));
		} else if (sParams.eShaderType == ZOR_SHADERTYPE_COMPUTE) {
			ZorFree(psState, &psState->sShader.psCS, sizeof(COMPUTESHADER_STATE));
		} else if (psState->sShader.psVS != nullptr) {
			// Also reached with type 8 from the abort test, where the null check skips the free
			// because Setup ran as hull and allocated nothing.
			FreeVertexShaderState(psState);
		}
	}

	// uCount link-ins as the front end makes them (with their output twins
	// under NOENDFLAG); the inputs in auRead are read by a move each.
	void VertexInputs(FIXED_REG **apsTable, ZEL_UINT32 uCount, const std::set<ZEL_UINT32> &auRead,
	                  FIXED_REG **apsTwins = nullptr)
	{
		Ok([&] {
			for (ZEL_UINT32 u = 0; u < uCount; u++) {
				// Each input is a fixed register of its own, one register long, so a single input
				// can be dropped or moved without splitting another.
				FIXED_REG *psLinkIn =
				    CreateFixedReg(psState, PROGRAM_MAIN, FIXED_REG_LOCATION_INPUT, ZOR_REGTYPE_VERTEX_INPUT, u, 1);
				psLinkIn->uVRegType = ZOR_REGTYPE_TEMP;
				psLinkIn->auVRegNum[0] = Temp();
				// The link-in counts as the definition of its temporary. An input outside auRead
				// therefore has a definition but no move that reads it.
				UseDefSetFixedRegDef(psState, psLinkIn, 0);
				apsTable[u] = psLinkIn;
				// Packing may move or remove table entries, so the temporary is what identifies
				// original input u afterwards. The index in this vector is the original input
				// number.
				auInputTemp.push_back(psLinkIn->auVRegNum[0]);
				if (apsTwins != nullptr) {
					FIXED_REG *psTwin =
					    CreateFixedReg(psState, PROGRAM_MAIN, FIXED_REG_LOCATION_OUTPUT, ZOR_REGTYPE_VERTEX_INPUT, u, 1);
					psTwin->uVRegType = ZOR_REGTYPE_TEMP;
					// The twin names the link-in's own temporary and is recorded as a use of it,
					// so with twins even an input no move reads still has a reference.
					psTwin->auVRegNum[0] = psLinkIn->auVRegNum[0];
					UseDefSetFixedRegUse(psState, psTwin, 0);
					apsTwins[u] = psTwin;
				}
				if (auRead.count(u) != 0) {
					INST *psMove = B.Append(B.Block(psFunc, 0), IMOV);
					SetDest(psState, psMove, 0, ZOR_REGTYPE_TEMP, Temp());
					SetSrc(psState, psMove, 0, ZOR_REGTYPE_TEMP, psLinkIn->auVRegNum[0]);
				}
			}
		});
	}

	// Where the driver puts original input u after packing: the map entry of
	// its block of four, or ZOR_UNDEF when the block keeps no input that far.
	ZEL_UINT32 MappedInput(ZEL_UINT32 u)
	{
		const TALVERN_VERTEX_INPUT_MAP_ENTRY &sEntry = psState->sShader.psVS->asVertexInputMap[u / 4U];
		// byFlags is read as the number of inputs the block keeps. With entry {3, 2} for block 1,
		// input 5 has offset 1 and maps to 3 + 1 = 4, while input 6 has offset 2, which is not
		// below 2, and gives ZOR_UNDEF.
		return (u % 4U) < sEntry.byFlags ? sEntry.uMappedRegister + u % 4U : ZOR_UNDEF;
	}

	// Every read input's temporary is bound to the register the map sends its value to.
	std::string CheckReadInputsKeepTheirValues(const std::set<ZEL_UINT32> &auRead)
	{
		std::string sOut;
		for (ZEL_UINT32 u : auRead) {
			const ZEL_UINT32 uTo = MappedInput(u);
			// The range check precedes the lookup, so a position of 128 or more is never used as
			// an index and is reported as a failure instead.
			const FIXED_REG *psLinkIn = uTo < 128U ? psState->sShader.psVS->apsInputFixedReg[uTo] : nullptr;
			if (psLinkIn == nullptr || psLinkIn->auVRegNum[0] != auInputTemp[u] ||
			    psLinkIn->sPReg.uType != ZOR_REGTYPE_VERTEX_INPUT || psLinkIn->sPReg.uNumber != uTo) {
				// Failures are collected rather than stopping at the first, so one run names each
				// lost input. An empty string means all of them arrived.
				sOut += "input " + std::to_string(u) + " does not reach its reader\n";
			}
		}
		return sOut;
	}

	// Lists the occupied slots in ascending order and checks that each slot's physical register
	// number equals its index, so the result can be read as either.
	std::vector<ZEL_UINT32> LinkInNumbers(FIXED_REG *const *apsTable)
	{
		std::vector<ZEL_UINT32> auNums;
		for (ZEL_UINT32 u = 0; u < ZOR_MAXIMUM_VERTEX_INPUTS_IN_SCALARS; u++) {
			if (apsTable[u] != nullptr) {
				EXPECT_EQ(apsTable[u]->sPReg.uNumber, u);
				auNums.push_back(u);
			}
		}
		return auNums;
	}
};

struct VertexPackCase {
	const char *pszName;
	ZEL_UINT32 uFlags;
	ZEL_UINT32 uFlags2;
	ZEL_UINT32 uNumLinkIns;
	std::set<ZEL_UINT32> auRead;
	// One bit per input, lowest first: 0x2 in the first word marks input 1. Cases that leave it
	// empty pass zeros.
	ZEL_UINT32 auCallerMask[4];
	// Input registers left, the map entries {new start, count} of the first blocks.
	ZEL_UINT32 uInputs;
	// Blocks past the end of this list are expected to be unmapped. An empty list skips the map
	// and value checks altogether.
	std::vector<std::pair<ZEL_UINT32, ZEL_UINT32>> asMap;
	// May be shorter than uInputs: in the Packed case the count is rounded up to 6 but only slots
	// 0 to 4 hold a link-in.
	std::vector<ZEL_UINT32> auLinkIns;
};

class VertexPackTest : public InputPackingTest, public ::testing::WithParamInterface<VertexPackCase> {};

TEST_P(VertexPackTest, UsedInputsMoveDownInBlocksOfFourAndKeepTheirValues)
{
	const VertexPackCase &c = GetParam();
	const bool bTwins = (c.uFlags & TV_NOENDFLAG) != 0;
	Setup(ZOR_SHADERTYPE_VERTEX, c.uFlags, c.uFlags2);
	VERTEXSHADER_STATE *psVS = psState->sShader.psVS;
	psVS->uInputScalarCount = c.uNumLinkIns;
	psVS->uVertexShaderOutputRegCount = 5;
	// Has to follow Setup, which zeroes the whole parameter block.
	std::memcpy(sParams.auInputPacking, c.auCallerMask, sizeof(sParams.auInputPacking));
	VertexInputs(psVS->apsInputFixedReg, c.uNumLinkIns, c.auRead, bTwins ? psVS->apsInputTwinFixedReg : nullptr);
	Ok([&] { PackInputRegisters(psState); });
	EXPECT_EQ(psState->sHWRegs.uNumInputRegisters, c.uInputs);
	EXPECT_EQ(psVS->uNumInputsUsed, c.uInputs);
	// The pass should carry over the 5 set above whatever happens to the inputs.
	EXPECT_EQ(psState->sHWRegs.uNumOutputRegisters, 5U);
	EXPECT_EQ(LinkInNumbers(psVS->apsInputFixedReg), c.auLinkIns);
	if (bTwins) {
		EXPECT_EQ(LinkInNumbers(psVS->apsInputTwinFixedReg), c.auLinkIns) << "link-outs follow their link-ins";
	}
	if (!c.asMap.empty()) {
		// 32 blocks of four cover all 128 input positions, so a stray entry beyond the expected
		// ones is caught too.
		for (size_t uBlock = 0; uBlock < 32; uBlock++) {
			const TALVERN_VERTEX_INPUT_MAP_ENTRY &sEntry = psVS->asVertexInputMap[uBlock];
			std::pair<ZEL_UINT32, ZEL_UINT32> sExpected =
			    uBlock < c.asMap.size() ? c.asMap[uBlock] : std::pair<ZEL_UINT32, ZEL_UINT32>{ZOR_UNDEF, 0};
			EXPECT_EQ(sEntry.uMappedRegister, sExpected.first) << "block " << uBlock;
			EXPECT_EQ(sEntry.byFlags, sExpected.second) << "block " << uBlock;
		}
		EXPECT_EQ(CheckReadInputsKeepTheirValues(c.auRead), "");
	}
}

// A block's count is its highest used offset plus one, and its start is the sum of the counts
// before it. In EmptyBlock, input 9 has offset 1 in block 2, which gives {1, 2} and puts it in
// register 2; the total of 3 rounds up to 4. In CallerMask, input 6 has offset 2 in block 1, which
// gives {2, 3} and puts it in register 4; the total of 5 rounds up to 6.
INSTANTIATE_TEST_SUITE_P(
    Cases, VertexPackTest,
    ::testing::Values(
        // Block 0 keeps inputs 0-2, block 1 keeps 4 and 5 as 3 and 4 (4 unused
        // but below a used one); 5 rounds up to 6 within the 8 inputs.
        VertexPackCase{"Packed", 0, TV2_PACK_VERTEX_INPUTS, 8, {0, 2, 5}, {}, 6, {{0, 3}, {3, 2}}, {0, 1, 2, 3, 4}},
        // A block with no used input goes; the next moves down by four.
        VertexPackCase{"EmptyBlock", 0, TV2_PACK_VERTEX_INPUTS, 12, {0, 9}, {}, 4, {{0, 1}, {ZOR_UNDEF, 0}, {1, 2}},
                       {0, 1, 2}},
        // Without packing only the inputs past the last read one go.
        VertexPackCase{"Unpacked", 0, 0, 8, {1, 4}, {}, 6, {}, {0, 1, 2, 3, 4, 5}},
        // An odd count is rounded up with a new link-in past the program's inputs...
        VertexPackCase{"RoundedUp", 0, 0, 3, {0, 2}, {}, 4, {}, {0, 1, 2, 3}},
        // ...but not without the end flag (the twins keep every input).
        VertexPackCase{"NoEndFlag", TV_NOENDFLAG, 0, 3, {0, 2}, {}, 3, {}, {0, 1, 2}},
        // The caller's mask adds input 1; input 6, which the code reads, stays.
        VertexPackCase{"CallerMask", 0, TV2_PROCESS_VI_USE_AND_PACK, 8, {6}, {0x2}, 6, {{0, 2}, {2, 3}},
                       {0, 1, 2, 3, 4}}),
    [](const ::testing::TestParamInfo<VertexPackCase> &sInfo) { return std::string(sInfo.param.pszName); });

TEST_F(InputPackingTest, TheCallersMaskIsKeptAsTheUsedInputs)
{
	Setup(ZOR_SHADERTYPE_VERTEX, 0, TV2_PROCESS_VI_USE_AND_PACK);
	VERTEXSHADER_STATE *psVS = psState->sShader.psVS;
	psVS->uInputScalarCount = 8;
	sParams.auInputPacking[0] = 0x2;
	VertexInputs(psVS->apsInputFixedReg, 8, {6});
	Ok([&] { PackInputRegisters(psState); });
	// 0x42 is bit 1 from the caller's mask together with bit 6 from the input the code reads.
	EXPECT_EQ(psVS->auVertexInputsUsed[0], 0x42U);
}

TEST_F(InputPackingTest, ComputeInputsPastTheLastReadOneAreDropped)
{
	Setup(ZOR_SHADERTYPE_COMPUTE, 0, 0);
	COMPUTESHADER_STATE *psCS = psState->sShader.psCS;
	// The table is filled to its maximum, so every slot after the kept ones must be cleared for
	// the checks below to pass.
	VertexInputs(psCS->apsInputFixedReg, ZOR_MAXIMUM_VERTEX_INPUTS_IN_SCALARS, {0, 4});
	Ok([&] { PackInputRegisters(psState); });
	// The last input read is 4, so five are needed, and that rounds up to six.
	EXPECT_EQ(psState->sHWRegs.uNumInputRegisters, 6U);
	EXPECT_EQ(psCS->uCount, 6U);
	// Bits 0 and 4 only: inputs 1 to 3 and 5 keep their registers but are not reported as used.
	EXPECT_EQ(psCS->auInputRegistersUsed[0], 0x11U);
	EXPECT_EQ(LinkInNumbers(psCS->apsInputFixedReg), (std::vector<ZEL_UINT32>{0, 1, 2, 3, 4, 5}));
	EXPECT_EQ(psState->uNumVertexInputRegisters, 6U) << "allocation reserves the inputs left";
}

struct CountsCase {
	ZEL_UINT32 eShaderType;
	ZEL_UINT32 uFlags2;
	ZEL_UINT32 uInputs;
	ZEL_UINT32 uOutputs;
};

class RegCountsTest : public InputPackingTest, public ::testing::WithParamInterface<CountsCase> {};

TEST_P(RegCountsTest, ShaderTypesWithoutPackingSetFixedCounts)
{
	const CountsCase &c = GetParam();
	Setup(c.eShaderType, 0, 0);
	// These go into uFlags2, not the uCompilerFlags2 that Setup fills, and are added to the bits
	// already there.
	psState->uFlags2 |= c.uFlags2;
	if (psState->sShader.psVS != nullptr) {
		// A value unlike the other counts, so an output count of 7 shows it was taken from here.
		// Types without this state expect 0.
		psState->sShader.psVS->uVertexShaderOutputRegCount = 7;
	}
	// Starts nonzero so that the zero expected below proves the pass resets it.
	psState->sHWRegs.auHwTempCount[PROGRAM_MAIN] = 9;
	Ok([&] { PackInputRegisters(psState); });
	EXPECT_EQ(psState->sHWRegs.uNumInputRegisters, c.uInputs);
	EXPECT_EQ(psState->sHWRegs.uNumOutputRegisters, c.uOutputs);
	EXPECT_EQ(psState->sHWRegs.uPixelOutputRegCount, 0U);
	EXPECT_EQ(psState->sHWRegs.auHwTempCount[PROGRAM_MAIN], 0U);
}

INSTANTIATE_TEST_SUITE_P(Types, RegCountsTest,
                         ::testing::Values(CountsCase{ZOR_SHADERTYPE_GEOMETRY, 0, 1, 7},
                                           CountsCase{ZOR_SHADERTYPE_GEOMETRY, ZOR_FLAGS2_GS_INSTANCE_READ, 2, 7},
                                           CountsCase{ZOR_SHADERTYPE_HULL, 0, 1, 0},
                                           CountsCase{ZOR_SHADERTYPE_DOMAIN, 0, 4, 7}, CountsCase{6U, 0, 0, 0}));

TEST_F(InputPackingTest, AnUnknownShaderTypeAborts)
{
	Setup(ZOR_SHADERTYPE_HULL, 0, 0);
	// Changed only after Setup, which would otherwise allocate vertex state for a type it does not
	// know.
	sParams.eShaderType = 8;
	EXPECT_EQ(S.RunCapture([&] { PackInputRegisters(psState); }).uCode, TV_ERR_INTERNAL);
}

// The trailing registers of an input/output pair that only the two links
// reference go; the first one something else reads stops the trimming.
TEST_F(InputPackingTest, LinkPairsLoseTrailingRegistersOnlyTheirLinksReference)
{
	// Hull is used because it needs no per-type state; TrimLinkRegPair is called directly, not
	// through the packing pass.
	Setup(ZOR_SHADERTYPE_HULL, 0, 0);
	FIXED_REG *psIn = nullptr;
	FIXED_REG *psOut = nullptr;
	Ok([&] {
		const ZEL_UINT32 uBase = GetNextTempRegisters(psState, 4);
		psIn = CreateFixedReg(psState, PROGRAM_MAIN, FIXED_REG_LOCATION_INPUT, ZOR_REGTYPE_HWTEMP, 0, 4);
		psOut = CreateFixedReg(psState, PROGRAM_MAIN, FIXED_REG_LOCATION_OUTPUT, ZOR_REGTYPE_HWTEMP, 0, 4);
		for (FIXED_REG *psFixedReg : {psIn, psOut}) {
			psFixedReg->uVRegType = ZOR_REGTYPE_TEMP;
			for (ZEL_UINT32 i = 0; i < 4; i++) {
				// Both links name the same four temporaries, the input defining them and the
				// output using them, so without the move below nothing else would refer to them.
				psFixedReg->auVRegNum[i] = uBase + i;
				if (psFixedReg == psIn) {
					UseDefSetFixedRegDef(psState, psFixedReg, i);
				} else {
					UseDefSetFixedRegUse(psState, psFixedReg, i);
				}
			}
		}
		INST *psMove = B.Append(B.Block(psFunc, 0), IMOV);
		SetDest(psState, psMove, 0, ZOR_REGTYPE_TEMP, Temp());
		SetSrc(psState, psMove, 0, ZOR_REGTYPE_TEMP, uBase + 1);
		TrimLinkRegPair(psState, psIn, psOut);
	});
	// Registers 3 and 2 go, and the move's read of register 1 stops the trimming. Register 0 stays
	// although only the links refer to it, since only trailing registers are removed.
	EXPECT_EQ(psIn->uConsecutiveRegsCount, 2U);
	EXPECT_EQ(psOut->uConsecutiveRegsCount, 2U);
}

// A pixel link-in of uRegs registers whose register uRead a move reads. Must run guarded.
FIXED_REG *PixelLinkIn(ZOR_STATE *psState, IrBuilder &B, FUNC *psFunc, ZEL_UINT32 uRegs, ZEL_UINT32 uRead)
{
	// The temporaries are taken as one consecutive range, so register i of the link-in is uBase +
	// i and the register to read is found by adding uRead.
	const ZEL_UINT32 uBase = GetNextTempRegisters(psState, uRegs);
	FIXED_REG *psLinkIn = CreateFixedReg(psState, PROGRAM_MAIN, FIXED_REG_LOCATION_INPUT, ZOR_REGTYPE_HWTEMP, 0, uRegs);
	psLinkIn->uVRegType = ZOR_REGTYPE_TEMP;
	for (ZEL_UINT32 i = 0; i < uRegs; i++) {
		psLinkIn->auVRegNum[i] = uBase + i;
		UseDefSetFixedRegDef(psState, psLinkIn, i);
	}
	INST *psMove = B.Append(B.Block(psFunc, 0), IMOV);
	SetDest(psState, psMove, 0, ZOR_REGTYPE_TEMP, GetNextTempRegister(psState));
	SetSrc(psState, psMove, 0, ZOR_REGTYPE_TEMP, uBase + uRead);
	return psLinkIn;
}

TEST_F(InputPackingTest, PixelLinkInsReportTheRegistersReadAndLoseTheTrailingOthers)
{
	Setup(ZOR_SHADERTYPE_PIXEL, 0, 0);
	PIXELSHADER_STATE *psPS = psState->sShader.psPS;
	Ok([&] {
		psPS->psPixelLinkInFixedReg = PixelLinkIn(psState, B, psFunc, 8, 1);
		PackInputRegisters(psState);
	});
	// This is the size before trimming, while the link-in itself shrinks to 2 because register 1
	// is the last one read. The used mask 0x2 is that register's bit.
	EXPECT_EQ(psPS->uLinkInRegCount, 8U);
	EXPECT_EQ(psPS->auLinkInRegistersUsed[0], 0x2U);
	EXPECT_EQ(psPS->psPixelLinkInFixedReg->uConsecutiveRegsCount, 2U);
	EXPECT_EQ(psState->sHWRegs.uPixelOutputRegCount, 4U);
	EXPECT_EQ(psState->sHWRegs.uNumInputRegisters, 0U);
}

TEST_F(InputPackingTest, MorePixelLinkRegistersThanTheOutputRecordDescribesAreRefused)
{
	Setup(ZOR_SHADERTYPE_PIXEL, 0, 0);
	// The link-in is built in its own guarded step, so the abort captured next can only come from
	// the packing pass.
	Ok([&] { psState->sShader.psPS->psPixelLinkInFixedReg = PixelLinkIn(psState, B, psFunc, 260, 0); });
	AbortResult r = S.RunCapture([&] { PackInputRegisters(psState); });
	EXPECT_EQ(r.uCode, TV_ERR_GENERIC);
	// The generic code alone could stem from another failure, so the message is checked as well.
	EXPECT_NE(r.sPrinted.find("pixel link registers"), std::string::npos) << r.sPrinted;
}

} // namespace
