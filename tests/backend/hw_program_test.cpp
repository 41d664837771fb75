// The output program builder: finalised allocated programs decoded word by
// word (lengths adding up, every branch landing on an instruction), the
// record's fields against tables, the hardware binary round trip, every
// context allocation failed in turn, and the Part's edge cases: samplers,
// iterations, render targets, per-sample temporaries, line costs, jump
// tables, constant mapping, the phase load and the scratch size.
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "backend/hw_program.h"
#include "base/state_flags.h"
#include "driver/finalise.h"
#include "driver/hw_binary.h"
#include "execpred/switch_pred.h"
#include "final_code_fixture.h"
#include "ir/in_reg_const.h"
#include "ir/inst_types.h"
#include "ir/operand.h"
#include "ir/shader_state.h"
#include "support/ir_check.h"

namespace {

// Fixture for the builder tests. A test changes the inherited state and program, calls
// FinaliseAndBuild, or Finalise and then Build, and compares the record sHw with what it expects.
// Tests that build more than once release the record with FreeRecord in between.
class HwProgramTest : public FinalCodeTest {
protected:
	// Reads the code through sHw, so it is meaningful after a successful build and before
	// FreeRecord. The sizes are in bytes, while the decoded instructions carry addresses in
	// dwords.
	std::vector<PlacedInst> MainCode() { return DecodeCode(sHw.puMainCode, sHw.uMainCodeSizeInBytes); }

	// A side function: its instructions are counted by opcode but never laid out.
	CODEBLOCK *SideBlock()
	{
		// Created on first use, so repeated calls within a test add to the same block and a test
		// that never asks for it has no extra function.
		if (psSide == nullptr) {
			psSide = AddFunc(1, "SIDE");
		}
		return psSide->sCfg.psEntry;
	}

	// Null until SideBlock is first called.
	FUNC *psSide = nullptr;
};

// The parameter is the random seed. It also picks the optimisation level and the size of the
// program.
class RandomBuildTest : public HwProgramTest, public ::testing::WithParamInterface<unsigned> {};

TEST_P(RandomBuildTest, CodeDecodesCompletelyAndTheBinaryRoundTrips)
{
	// Seeds divisible by 3 build at level 0, the others with the level unset, and the size
	// argument runs from 2 to 15. Seed 20 leaves a remainder of 2, so its level is unset and its
	// size is 2 + 6 = 8.
	std::mt19937 sRng(GetParam());
	psState->uOptimisationLevel = (GetParam() % 3U == 0) ? 0U : ZOR_UNDEF;
	Ok([&] { BuildRandomMain(psState, B, psFunc, 2 + GetParam() % 14, sRng); });
	FinaliseAndBuild();
	ASSERT_FALSE(HasFailure());

	std::vector<PlacedInst> asCode = MainCode();
	// The count in the record and the number of instructions decoded from the words are reached
	// separately. A wrong length in the code would shift the decoding and break the match.
	EXPECT_EQ(asCode.size(), sHw.uMainInstCount);
	EXPECT_EQ(CheckBranchTargets(asCode, sHw.uMainCodeSizeInBytes), "");
	EXPECT_EQ(sHw.uMainEntryOffsetInBytes, 0U);
	EXPECT_EQ(sHw.uCoeffUpdateEntryOffsetInBytes, ZOR_UNDEF);
	// The secondary program is one empty block: no code, not even an end.
	EXPECT_EQ(sHw.puSecondaryCode, nullptr);
	EXPECT_EQ(sHw.uSecondaryCodeSizeInBytes, 0U);
	EXPECT_EQ(sHw.uSecondaryInstCount, 0U);
	// One line record per instruction, highest address first.
	std::vector<ZEL_UINT32> auLineAddresses;
	// Line records hold byte addresses and decoded instructions dword addresses, hence the
	// division by 4.
	for (const LINE_RECORD *psLine = sHw.psLineRecords; psLine != nullptr; psLine = psLine->psNext) {
		auLineAddresses.push_back(psLine->uAddressInBytes / 4U);
	}
	// The sizes have to match before the loop, which indexes one vector by the length of the
	// other. With three instructions, i = 0 compares the last line record with the first
	// instruction.
	ASSERT_EQ(auLineAddresses.size(), asCode.size());
	for (size_t i = 0; i < asCode.size(); i++) {
		EXPECT_EQ(auLineAddresses[asCode.size() - 1U - i], asCode[i].uAddressInDwords);
	}
	// The program ends where the main program's exit ends.
	EXPECT_EQ(asCode.back().sDecoded.sInst.uInstType, static_cast<ZEL_UINT32>(ISA_CTRL));

	// With a null buffer the writer only returns the size it needs. The second call, into a buffer
	// of that size, has to report the same number.
	ZEL_UINT32 uSize = QXRTalvernWriteHWBinary(nullptr, &sHw);
	ASSERT_NE(uSize, 0U);
	std::vector<ZEL_UINT8> abyFirst(uSize);
	ASSERT_EQ(QXRTalvernWriteHWBinary(abyFirst.data(), &sHw), uSize);
	TALVERN_HW sRead;
	std::memset(&sRead, 0, sizeof(sRead));
	ASSERT_EQ(QXRTalvernReadHWBinaryEx(S.sContext.psContext, abyFirst.data(), uSize, &sRead), uSize);
	// A plain byte comparison covers only the first TALVERN_HW_HEAD_SIZE bytes, and the code is
	// compared through its pointer, since the record read back has arrays at other addresses.
	EXPECT_EQ(std::memcmp(&sRead, &sHw, TALVERN_HW_HEAD_SIZE), 0);
	EXPECT_EQ(std::memcmp(sRead.puMainCode, sHw.puMainCode, sHw.uMainCodeSizeInBytes), 0);
	// Writing the record just read gives a second binary to hold against the first, which covers
	// whatever else the writer stores without comparing each array here.
	std::vector<ZEL_UINT8> abySecond(uSize);
	ASSERT_EQ(QXRTalvernWriteHWBinary(abySecond.data(), &sRead), uSize);
	EXPECT_EQ(abyFirst, abySecond);
	// The reader allocated arrays for sRead, so they are released here, apart from those of sHw.
	QXRCleanupTalvernHw(S.sContext.psContext, &sRead);
}

// Seeds lie between 1 and 40, as the upper bound is left out, and kSeedStride sets how many of
// them are run.
INSTANTIATE_TEST_SUITE_P(Seeds, RandomBuildTest, ::testing::Range(1U, 41U, kSeedStride));

// Each field of the record, as the builder fills it from the state.
TEST_F(HwProgramTest, RecordFieldsOfAVertexProgram)
{
	Add(psBlock, IFADD, "T1", "T2 T3");
	// One instruction is enough to give the secondary program code. The record then counts two, as
	// the block also gets its end, whereas an empty secondary program has no code at all.
	Add(psSecondary->sCfg.psEntry, IFADD, "T4", "T1 T2");
	VERTEXSHADER_STATE *psVS = psState->sShader.psVS;
	psVS->uVertexShaderOutputRegCount = 7;
	psVS->aui64VertexWords[0] = 0x0123456789ABCDEFULL;
	psVS->aui64VertexWords[1] = 42;
	psVS->asVertexInputMap[3] = TALVERN_VERTEX_INPUT_MAP_ENTRY{9, 1, {}};
	psVS->auOutputRemap[5] = 2;
	// The record keeps only the upper half of a table entry: 0x77771234 becomes 0x7777 in
	// auOutputRemapValues[2], and the low half 0x1234 has no part in it.
	sParams.auOutputRegisterTable[2] = 0x77770000U | 0x1234U;
	sParams.uCompilerFlags = TV_RENAMEVERTEXOUT;
	sParams.uCompilerFlags2 = TV2_PACK_VERTEX_INPUTS | TV2_FIRST_PHASE;
	// The flags exist in the parameters and in the state. Both are set alike, so the result does
	// not depend on which of the two a step reads.
	psState->uCompilerFlags = sParams.uCompilerFlags;
	psState->uCompilerFlags2 = sParams.uCompilerFlags2;
	psState->sHWRegs.uNumInputRegisters = 5;
	// The three programs get different counts, 12, 3 and 6, so that a count stored in another
	// program's field shows up.
	psState->sHWRegs.auHwTempCount[PROGRAM_MAIN] = 12;
	psState->sHWRegs.auHwTempCount[PROGRAM_SECONDARY] = 3;
	psState->sHWRegs.auHwTempCount[PROGRAM_LOCAL_MEMORY_UPDATE] = 6;
	psState->auShaderOutputsUsed[1] = 0xF0U;
	psState->asStateRecords[7] = TALVERN_HW_STATE_RECORD{{1, 2, 3, 4, 5}};
	psState->uFlags |= ZOR_FLAGS_PS_DISCARD;
	psState->uFlags2 |= ZOR_FLAGS2_PRIMITIVE_ID_READ | ZOR_FLAGS2_MSAA_OUTPUTS_UNMERGED;
	psState->bWarningPrinted = ZEL_TRUE;
	FinaliseAndBuild();
	ASSERT_FALSE(HasFailure());

	// Maps a field's name to its actual and its expected value. Both are widened to 64 bits so
	// that the vertex words fit, and uHwFlags is compared whole, so an extra bit fails just as a
	// missing one does.
	const std::map<std::string, std::pair<ZEL_UINT64, ZEL_UINT64>> asFields = {
	    {"uHwFlags", {sHw.uHwFlags, 0x1U | 0x10U | 0x80U | 0x200U | 0x40000U | 0x80000U}},
	    {"uInputRegisterCount", {sHw.uInputRegisterCount, 5}},
	    {"uTemporaryRegisterCount", {sHw.uTemporaryRegisterCount, 12}},
	    {"uSecondaryTemporaryRegisterCount", {sHw.uSecondaryTemporaryRegisterCount, 3}},
	    {"uCoeffUpdateTemporaryRegisterCount", {sHw.uCoeffUpdateTemporaryRegisterCount, 6}},
	    {"uOutputRegisterCount", {sHw.uOutputRegisterCount, 7}},
	    {"uIterationCount", {sHw.uIterationCount, 0}},
	    {"uConstBufferSetCount", {sHw.uConstBufferSetCount, 1}},
	    {"uInRegisterConstCount", {sHw.uInRegisterConstCount, 0}},
	    {"uInRegisterConstantOffset", {sHw.uInRegisterConstantOffset, ZOR_UNDEF}},
	    {"uMemorySizeInBytes", {sHw.uMemorySizeInBytes, 0}},
	    {"vertex word 0", {sHw.u.auVertexWords[0], 0x0123456789ABCDEFULL}},
	    {"vertex word 1", {sHw.u.auVertexWords[1], 42}},
	    {"input map 3", {sHw.asVertexInputMap[3].uMappedRegister, 9}},
	    {"input map 3 flags", {sHw.asVertexInputMap[3].byFlags, 1}},
	    {"input map 4", {sHw.asVertexInputMap[4].uMappedRegister, 0}},
	    {"uGSWord", {sHw.uGSWord, ZOR_UNDEF}},
	    {"uPerPixelTempCount", {sHw.uPerPixelTempCount, ZOR_UNDEF}},
	    {"auOutputMask[1]", {sHw.auOutputMask[1], 0xF0U}},
	    {"auOutputRemap[5]", {sHw.auOutputRemap[5], 2}},
	    {"auOutputRemap[6]", {sHw.auOutputRemap[6], ZOR_UNDEF}},
	    {"auOutputRemapValues[2]", {sHw.auOutputRemapValues[2], 0x7777}},
	    {"auOutputRemapValues[5]", {sHw.auOutputRemapValues[5], 0}},
	    {"eFirstPhaseMode", {sHw.eFirstPhaseMode, 0}},
	    {"uSampleCount", {sHw.uSampleCount, ZOR_UNDEF}},
	    {"uDebugImageSize", {sHw.uDebugImageSize, 0}},
	    {"uOPTDWD_LastISPFeedbackOffsetInDwords", {sHw.uOPTDWD_LastISPFeedbackOffsetInDwords, ZOR_UNDEF}},
	    {"uOPTDWD_ISPCFB_Count", {sHw.uOPTDWD_ISPCFB_Count, 0}},
	    {"state record 7 word 4", {sHw.asStateRecords[7].auWords[4], 5}},
	    {"eShaderType", {sHw.eShaderType, ZOR_SHADERTYPE_VERTEX}},
	    {"bPhaseFlag", {sHw.bPhaseFlag, 0}},
	    {"uLineCostCount", {sHw.uLineCostCount, 0}},
	    {"uSecondaryInstCount", {sHw.uSecondaryInstCount, 2}},
	    {"uExtraEntryCount", {sHw.uExtraEntryCount, 0}},
	};
	// EXPECT rather than ASSERT lets a run report each wrong field by name instead of stopping at
	// the first.
	for (const auto &sField : asFields) {
		EXPECT_EQ(sField.second.first, sField.second.second) << sField.first;
	}
	// The record points at the caller's parameter block itself and not at a copy, so the block has
	// to live as long as the record is used.
	EXPECT_EQ(sHw.psSAOffsets, &sParams);
	EXPECT_EQ(sHw.psLineCosts, nullptr);
	EXPECT_EQ(sHw.pvDebugImage, nullptr);
	EXPECT_EQ(sHw.psIterations, nullptr);
	EXPECT_EQ(DecodeCode(sHw.puSecondaryCode, sHw.uSecondaryCodeSizeInBytes).size(), 2U);
	// Without packing every input maps to nothing.
	EXPECT_EQ(sHw.psConstBufferSets[0].uInRegisterConstantOffset, ZOR_UNDEF);
}

// Sets the same map entry as the test above but leaves TV2_PACK_VERTEX_INPUTS out. The state's map
// is then ignored and each entry reads ZOR_UNDEF with no flags, while with packing an entry nobody
// set, such as 4 above, reads 0.
TEST_F(HwProgramTest, VertexInputsMapToNothingWithoutPacking)
{
	psState->sShader.psVS->asVertexInputMap[3] = TALVERN_VERTEX_INPUT_MAP_ENTRY{9, 1, {}};
	FinaliseAndBuild();
	for (const TALVERN_VERTEX_INPUT_MAP_ENTRY &sEntry : sHw.asVertexInputMap) {
		EXPECT_EQ(sEntry.uMappedRegister, ZOR_UNDEF);
		EXPECT_EQ(sEntry.byFlags, 0U);
	}
}

// A sampler's field never drops below 3 here: sampler 6 with one channel, sampler 31 with two and
// samplers nobody reads all report 3. Only a read of four channels (5) and a counted IGROUP14 (9)
// give 4. The sample without a sampler index touches no field.
TEST_F(HwProgramTest, SamplersRecordTheMostChannelsReadFromEach)
{
	struct Sample {
		IOPCODE eOpcode;
		ZEL_UINT32 uSampler;
		ZEL_UINT32 uChannels;
		bool bCount;
	};
	const Sample asSamples[] = {
	    {ISMP, ZOR_UNDEF, 3, true}, {ISMPLOD, 5, 4, true}, {ISMPGRAD, 6, 1, true},
	    {IGROUP14, 9, 0, true},      {IGROUP14, 10, 0, false}, {ISMPBIAS, 31, 2, true},
	};
	for (const Sample &sSample : asSamples) {
		INST *psInst = Add(SideBlock(), sSample.eOpcode, "T1", "T2");
		// The instruction's data is a union chosen by opcode, so an IGROUP14 has to be filled
		// through psGroup14. It has no channel count to set, and bCountSampler decides whether it
		// raises its sampler: 9 becomes 4, 10 stays at 3.
		if (sSample.eOpcode == IGROUP14) {
			psInst->u.psGroup14->uSamplerIndex = sSample.uSampler;
			psInst->u.psGroup14->bCountSampler = sSample.bCount ? 1U : 0U;
		} else {
			psInst->u.psSmp->uTextureNum = sSample.uSampler;
			psInst->u.psSmp->uChannelCount = sSample.uChannels;
		}
	}
	FinaliseAndBuild();
	ASSERT_FALSE(HasFailure());
	const std::map<ZEL_UINT32, ZEL_UINT32> mExpected = {{5, 4}, {9, 4}, {31, 3}};
	for (ZEL_UINT32 uSampler = 0; uSampler < TV_MAX_SAMPLERS; uSampler++) {
		// Eight samplers share a word, four bits each. Sampler 9 sits in word 1 at bits 4 to 7,
		// sampler 31 in word 3 at bits 28 to 31.
		const ZEL_UINT32 uField = (sHw.auSamplerChannels[uSampler / 8U] >> (4U * (uSampler % 8U))) & 0xFU;
		const ZEL_UINT32 uExpected = mExpected.count(uSampler) != 0 ? mExpected.at(uSampler) : 3U;
		EXPECT_EQ(uField, uExpected) << "sampler " << uSampler;
	}
	EXPECT_NE(sHw.uHwFlags & 0x100000U, 0U) << "the program samples";

	FreeRecord();
	// TV_MAX_SAMPLERS is the first index without a field. The program is already finalised, so
	// Build alone is enough to reach the check.
	Add(SideBlock(), ISMP, "T1", "T2")->u.psSmp->uTextureNum = TV_MAX_SAMPLERS;
	// InternalErrorText is compared with the text of the failed condition. Rewording a condition
	// in the builder therefore means changing the string in its test too.
	EXPECT_EQ(InternalErrorText(Build()), "uSamplerIdx < TV_MAX_SAMPLERS");
}

TEST_F(HwProgramTest, SamplesReadingMoreThanARegisterAreRefused)
{
	INST *psSample = Add(SideBlock(), ISMP, "T1", "T2");
	psSample->u.psSmp->uTextureNum = 0;
	// Four channels are accepted in the test above, so 5 is the smallest count the builder
	// refuses.
	psSample->u.psSmp->uChannelCount = 5;
	EXPECT_EQ(InternalErrorText(Build()), "uChannelsRead <= CHANS_PER_REGISTER");
}

// One set of pixel shader inputs and the iterations the builder should make of them. An expected
// row has type, destination, first source and count, without the flag word an input row ends with.
struct IterationCase {
	const char *pszName;
	// Per input: type, destination, first source, count, flag word.
	std::vector<std::vector<ZEL_UINT32>> aauInputs;
	std::vector<std::vector<ZEL_UINT32>> aauExpected;
	// Expected value of auIteratedInputs[0], one bit per source component. In the table only
	// inputs of type 0 set bits; those of types 1, 2 and 5 leave it at 0.
	ZEL_UINT32 uIteratedBits;
};

TEST_F(HwProgramTest, AdjacentIterationsMergeWithinAGroupOfFour)
{
	// Two inputs merge when type and flags agree, destination and source both continue, and the
	// result stays within one group of four sources. In "continuing", destinations 10-11 and 12-13
	// with sources 4-5 and 6-7 become one run of 4, setting bits 4 to 7 (0xF0). In "across groups
	// of four", sources 2-3 and 4-5 lie on both sides of a boundary and stay apart.
	const IterationCase asCases[] = {
	    {"continuing", {{0, 10, 4, 2, 0}, {0, 12, 6, 2, 0}}, {{0, 10, 4, 4}}, 0xF0U},
	    {"across groups of four", {{0, 10, 2, 2, 0}, {0, 12, 4, 2, 0}}, {{0, 10, 2, 2}, {0, 12, 4, 2}}, 0x3CU},
	    {"destinations apart", {{0, 10, 4, 2, 0}, {0, 13, 6, 2, 0}}, {{0, 10, 4, 2}, {0, 13, 6, 2}}, 0xF0U},
	    {"other flags", {{1, 10, 4, 2, 0}, {1, 12, 6, 2, 2}}, {{1, 10, 4, 2}, {1, 12, 6, 2}}, 0},
	    {"too many", {{0, 0, 0, 3, 0}, {0, 3, 3, 2, 0}}, {{0, 0, 0, 3}, {0, 3, 3, 2}}, 0x1FU},
	    {"four singles", {{0, 0, 0, 1, 0}, {0, 1, 1, 1, 0}, {0, 2, 2, 1, 0}, {0, 3, 3, 1, 0}}, {{0, 0, 0, 4}}, 0xFU},
	    {"not mergeable", {{2, 0, 0, 1, 0}, {2, 1, 1, 1, 0}}, {{2, 0, 0, 1}, {2, 1, 1, 1}}, 0},
	    {"point sprites", {{5, 0, 0, 2, 0}, {5, 2, 2, 2, 0}}, {{5, 0, 0, 4}}, 0},
	};
	UseShaderType(ZOR_SHADERTYPE_PIXEL);
	// The code is finalised once for the whole table. The cases change only the pixel shader's
	// inputs, which Build reads afresh each time.
	ASSERT_EQ(Finalise().uCode, TV_OK);
	for (const IterationCase &c : asCases) {
		SCOPED_TRACE(c.pszName);
		// Each case expects iterations from its own inputs alone, so the shader state is set up
		// again before they are added.
		UseShaderType(ZOR_SHADERTYPE_PIXEL);
		PIXELSHADER_STATE *psPS = psState->sShader.psPS;
		// Not derived from the inputs: the word has to arrive unchanged in auShaderWords[0].
		psPS->uIterationWord = 0x55;
		Ok([&] {
			for (const std::vector<ZEL_UINT32> &auInput : c.aauInputs) {
				PIXELSHADER_INPUT *psInput = ZorAllocType<PIXELSHADER_INPUT>(psState);
				std::memset(psInput, 0, sizeof(*psInput));
				*psInput = PIXELSHADER_INPUT{auInput[0], auInput[1], auInput[2], auInput[3], auInput[4], nullptr, {}};
				// Inputs are appended in table order. The order matters, because a merge looks for
				// an input that continues the one before it.
				AppendToListFixItrs(&psPS->sInputList, &psInput->sListEntry);
				psPS->uInputCount++;
			}
		});
		ASSERT_EQ(Build().uCode, TV_OK);
		// Stops here on a mismatch, since the loop below reads psIterations by the expected
		// length.
		ASSERT_EQ(sHw.uIterationCount, c.aauExpected.size());
		for (size_t i = 0; i < c.aauExpected.size(); i++) {
			const TALVERN_ITERATION &sEntry = sHw.psIterations[i];
			EXPECT_EQ((std::vector<ZEL_UINT32>{sEntry.eIterationType, sEntry.uDest, sEntry.uSrcStart, sEntry.uCount}),
			          c.aauExpected[i]);
		}
		EXPECT_EQ(sHw.auIteratedInputs[0], c.uIteratedBits);
		EXPECT_EQ(sHw.auShaderWords[0], 0x55U);
		FreeRecord();
	}
}

// The condition is tested on the input that opens a run. The "point sprites" case above passes
// although its second input starts at 2, because that one is merged into a run starting at 0. Here
// a single input starts at 1 and is refused.
TEST_F(HwProgramTest, APointSpriteIterationMustStartAtZero)
{
	UseShaderType(ZOR_SHADERTYPE_PIXEL);
	ASSERT_EQ(Finalise().uCode, TV_OK);
	Ok([&] {
		PIXELSHADER_INPUT *psInput = ZorAllocType<PIXELSHADER_INPUT>(psState);
		*psInput = PIXELSHADER_INPUT{5, 0, 1, 1, 0, nullptr, {}};
		AppendToListFixItrs(&psState->sShader.psPS->sInputList, &psInput->sListEntry);
	});
	EXPECT_EQ(InternalErrorText(Build()), "psFirst->eIterationType != TALVERN_ITERATION_TYPE_POINT_SPRITE_COORD || "
	                                      "psFirst->uSrcStart == 0");
}

struct TargetCase {
	const char *pszName;
	ZEL_UINT32 eDest;
	ZEL_UINT32 uRegister;
	ZEL_UINT32 uOffset;
	ZEL_UINT32 uSize;
	ZEL_UINT32 uExpected;
};

// Registers are counted up to the highest one a target reaches, not by how many are written. One
// byte in register 2 gives 3, although register 1 is unused.
TEST_F(HwProgramTest, RenderTargetsCountTheOutputRegistersTheyReach)
{
	const TargetCase asCases[] = {
	    {"one byte in register 2", TV_RT_OUTPUT_REGISTERS, 2, 0, 1, 3},
	    {"four bytes from byte 2 of register 2", TV_RT_OUTPUT_REGISTERS, 2, 2, 4, 4},
	    {"eight bytes in register 0", TV_RT_OUTPUT_REGISTERS, 0, 0, 8, 2},
	    {"in memory", TV_RT_MEMORY, 6, 0, 16, 0},
	    {"nothing", TV_RT_OUTPUT_REGISTERS, 5, 0, 0, 5},
	};
	UseShaderType(ZOR_SHADERTYPE_PIXEL);
	ASSERT_EQ(Finalise().uCode, TV_OK);
	for (const TargetCase &c : asCases) {
		SCOPED_TRACE(c.pszName);
		TALVERN_MRT_RESOURCE asTargets[2];
		std::memset(asTargets, 0, sizeof(asTargets));
		// The first target takes the four bytes of register 0, so at least one output register is
		// in use whatever the second target does.
		asTargets[0].eRenderTargetDest = TV_RT_OUTPUT_REGISTERS;
		asTargets[0].ui32IntermediateSizeInBytes = 4;
		asTargets[1].eRenderTargetDest = c.eDest;
		asTargets[1].ui32IntermediateSizeInBytes = c.uSize;
		asTargets[1].u.sOutputRegisters.ui32RegisterIndex = c.uRegister;
		asTargets[1].u.sOutputRegisters.ui32StartByteOffset = c.uOffset;
		TALVERN_RT_SETUP sSetup;
		std::memset(&sSetup, 0, sizeof(sSetup));
		sSetup.ui32NumRenderTargets = 2;
		sSetup.ui32NumOutputRegisters = 8;
		sSetup.psResources = asTargets;
		sParams.psMRTSetup = &sSetup;
		ASSERT_EQ(Build().uCode, TV_OK);
		EXPECT_EQ(sHw.uOutputRegisterCount, std::max(c.uExpected, 1U));
		FreeRecord();
		// The builder checks again what the compile entry refused.
		sSetup.ui32NumOutputRegisters = c.uExpected - (c.uExpected > 1U ? 1U : 0U);
		if (c.uExpected > 1U) {
			EXPECT_EQ(InternalErrorText(Build()), "psHw->uOutputRegisterCount <= psMRT->ui32NumOutputRegisters");
			return;
		}
		sParams.psMRTSetup = nullptr;
	}
}

// One combination of register counts and phase mode. uExpectedTotal is the temporary count of the
// record, and uExpectedPerPixel the part of it shared by the samples of a pixel.
struct TempCase {
	const char *pszName;
	ZEL_UINT32 eLastPhase;
	ZEL_UINT32 uCommon;
	ZEL_UINT32 uSampleRate;
	ZEL_UINT32 uMain;
	ZEL_UINT32 uSamples;
	ZEL_UINT32 uExpectedTotal;
	ZEL_UINT32 uExpectedPerPixel;
};

TEST_F(HwProgramTest, PerSampleShadersCountTemporariesOncePerSample)
{
	// Common registers count once and the rest once per sample: 8 + (12 - 8) * 4 = 24. If the main
	// program needs more, the share per sample grows: 30 leaves 22 beyond the common 8, which
	// rounds up to 6 per sample and gives 8 + 6 * 4 = 32. With 28 the share is exactly 5 and the
	// total stays 28. In pixel mode the main count is taken as it is.
	const TempCase asCases[] = {
	    {"per sample", 2, 8, 12, 10, 4, 24, 8},
	    {"main count larger", 2, 8, 12, 30, 4, 32, 8},
	    {"main count fits", 3, 8, 12, 28, 4, 28, 8},
	    {"no common temporaries", 2, 0, 5, 3, 2, 10, 0},
	    {"per pixel", ZOR_MSAA_MODE_PIXEL, 8, 12, 10, 4, 10, ZOR_UNDEF},
	};
	UseShaderType(ZOR_SHADERTYPE_PIXEL);
	ASSERT_EQ(Finalise().uCode, TV_OK);
	for (const TempCase &c : asCases) {
		SCOPED_TRACE(c.pszName);
		// The first phase stays at pixel rate, so the last phase alone decides whether a case
		// counts per sample.
		psState->sShader.psPS->eMSAAFirstPhaseMode = ZOR_MSAA_MODE_PIXEL;
		psState->sShader.psPS->eMSAASecondPhaseMode = c.eLastPhase;
		psState->sHWRegs.uNumCommonTemporaryRegisters = c.uCommon;
		psState->sHWRegs.auHwTempCount[PROGRAM_MAIN_SAMPLERATE] = c.uSampleRate;
		psState->sHWRegs.auHwTempCount[PROGRAM_MAIN] = c.uMain;
		sParams.uSampleCount = c.uSamples;
		ASSERT_EQ(Build().uCode, TV_OK);
		EXPECT_EQ(sHw.uTemporaryRegisterCount, c.uExpectedTotal);
		EXPECT_EQ(sHw.uPerPixelTempCount, c.uExpectedPerPixel);
		EXPECT_EQ(sHw.eLastPhaseMode, c.eLastPhase);
		EXPECT_EQ(sHw.uSampleCount, c.uSamples);
		FreeRecord();
	}
	// The caller's sample count can make the total too large for the record.
	psState->sShader.psPS->eMSAASecondPhaseMode = 2;
	// The last case left 8 common and 12 sample-rate registers, so the total would be 8 + 4 *
	// 0x80000000. In 32 bits the product wraps to 0 and leaves a believable 8, which is why the
	// size has to be checked and not just stored.
	sParams.uSampleCount = 0x80000000U;
	AbortResult sResult = Build();
	// The sample count comes from the caller, so this is reported as an ordinary compile error
	// naming the parameter, not as an internal error.
	EXPECT_EQ(sResult.uCode, TV_ERR_GENERIC);
	EXPECT_NE(sResult.sPrinted.find("uSampleCount"), std::string::npos);
}

TEST_F(HwProgramTest, LineCostsCountEachLineByHowOftenItRuns)
{
	// A called function (two calls) on line 3; main code on lines 2 and 5,
	// and code of the compiler's own that counts with line 0.
	FUNC *psCalled = AddFunc(1);
	psCalled->uPCSaveReg = 1;
	psCalled->uPCRestoreReg = 1;
	Add(psCalled->sCfg.psEntry, IFADD, "T1", "T2 T3")->sSrcPosition.uSrcLine = 3;
	CODEBLOCK *psCall1 = nullptr;
	CODEBLOCK *psCall2 = nullptr;
	Ok([&] {
		psCall1 = B.NewBlock(psFunc);
		psCall2 = B.NewBlock(psFunc);
		B.Uncond(psFunc->sCfg.psEntry, psCall1);
		B.Uncond(psCall1, psCall2);
		B.Uncond(psCall2, psFunc->sCfg.psExit);
		B.Call(psCall1, psCalled);
		B.Call(psCall2, psCalled);
	});
	Add(psBlock, IFADD, "T1", "T2 T3")->sSrcPosition.uSrcLine = 2;
	Add(psBlock, IAND, "T4", "T2 T3")->sSrcPosition.uSrcLine = 5;
	// An instruction marked as the compiler's own makes no entry of its own, so the list stays at
	// four entries.
	Add(psBlock, IXOR, "T5", "T2 T3")->sSrcPosition.uSrcLine = ZOR_SRCLINE_INTERNAL;
	// Without this flag the record has no line costs, as the test of the vertex record's fields
	// shows.
	psState->uCompilerFlags |= TV_ENABLE_SOURCE_LINE_COSTS;
	FinaliseAndBuild();
	ASSERT_FALSE(HasFailure());
	std::vector<std::pair<ZEL_UINT32, ZEL_UINT32>> asCosts;
	for (ZEL_UINT32 i = 0; i < sHw.uLineCostCount; i++) {
		asCosts.push_back({sHw.psLineCosts[i].uLine, sHw.psLineCosts[i].uCost});
	}
	// Entry 0 holds the line count and the cost of code without a line; the
	// end, emit and return the finaliser added count with the compiler's code.
	ASSERT_EQ(asCosts.size(), 4U);
	EXPECT_EQ(asCosts[0].first, psState->uTotalLines);
	EXPECT_EQ(asCosts[1], (std::pair<ZEL_UINT32, ZEL_UINT32>{2, 1}));
	EXPECT_EQ(asCosts[2], (std::pair<ZEL_UINT32, ZEL_UINT32>{3, 2}));
	EXPECT_EQ(asCosts[3], (std::pair<ZEL_UINT32, ZEL_UINT32>{5, 4}));
	// The cost of entry 0 is not fixed by a number above, but it has to be part of the total along
	// with the costs of the three lines.
	ZEL_UINT32 uSum = 0;
	for (const auto &sCost : asCosts) {
		uSum += sCost.second;
	}
	EXPECT_EQ(sHw.uTotalLineCost, uSum);
	EXPECT_EQ(CheckBranchTargets(MainCode(), sHw.uMainCodeSizeInBytes), "");
}

// The table has one entry per value from the lowest case to the highest and one more for the
// default. Cases 3, 4 and 6 give entries 0 to 3 for the values 3 to 6, with value 5 going to the
// default, and entry 4 for values out of range.
TEST_F(HwProgramTest, JumpTablesHoldEachCaseSuccessorsOffsetFromTheJump)
{
	// Cases 3, 4 and 6 of a switch through slot 0, default the fourth successor.
	CODEBLOCK *psSwitch = psFunc->sCfg.psEntry;
	std::vector<CODEBLOCK *> apsSuccs;
	Ok([&] {
		psState->uFlags |= ZOR_FLAGS_ASSIGNED_SHARED_REGNUMS;
		// Room for the table: its five entries each take a register that counts against this
		// limit, which is kept both in the parameters and in the constant program.
		sParams.uInRegisterConstantLimit = 32;
		psState->sConstCalcProg.uInRegisterConstantLimit = 32;
		for (int i = 0; i < 4; i++) {
			apsSuccs.push_back(B.NewBlock(psFunc));
			B.Uncond(apsSuccs.back(), psFunc->sCfg.psExit);
		}
		ZEL_UINT32 *auValues = ZorAllocArray<ZEL_UINT32>(psState, 3);
		ZEL_UINT32 *auCaseSuccs = ZorAllocArray<ZEL_UINT32>(psState, 3);
		auValues[0] = 3;
		auValues[1] = 4;
		auValues[2] = 6;
		auCaseSuccs[0] = 0;
		auCaseSuccs[1] = 1;
		auCaseSuccs[2] = 2;
		ARG sSlot;
		InitInstArg(psState, ZOR_REGTYPE_SLOT, 0, &sSlot);
		// auCaseSuccs holds indices into the successor array, so value 6 goes to apsSuccs[2]. The
		// fourth successor, index 3, is named by no case and serves as the default.
		SetBlockSwitch(psState, psSwitch, 4, apsSuccs.data(), &sSlot, ZOR_UNDEF, ZEL_FALSE, 3, 3, auValues, auCaseSuccs);
		psSwitch->u.sSwitch.bExecPred = ZEL_TRUE;
		// The table's constants are made before the code is laid out. Their values are offsets in
		// the final code, so it is the build that fills them in.
		AllocSwitchJumpTable(psState, 5, SWITCH_TABLE_SRC_BUFFER, ZEL_FALSE, &psSwitch->u.sSwitch.sSH);
	});
	// An instruction in each successor makes the blocks take up space, so that they start at
	// different addresses. The check for four distinct targets depends on this.
	for (CODEBLOCK *psSucc : apsSuccs) {
		Add(psSucc, IFADD, "T1", "T2 T3");
	}
	FinaliseAndBuild();
	ASSERT_FALSE(HasFailure());
	std::vector<PlacedInst> asCode = MainCode();
	EXPECT_EQ(CheckBranchTargets(asCode, sHw.uMainCodeSizeInBytes), "");
	ZEL_UINT32 uJump = ZOR_UNDEF;
	std::set<ZEL_UINT32> sStarts;
	for (const PlacedInst &sInst : asCode) {
		sStarts.insert(sInst.uAddressInDwords);
		// Finds the jump by its decoded form. Its own address is the base the table's offsets are
		// counted from.
		if (sInst.sDecoded.sInst.uInstType == ISA_CTRL && sInst.sDecoded.sInst.u.sCTRLInst.OP == 4U) {
			uJump = sInst.uAddressInDwords;
		}
	}
	ASSERT_NE(uJump, ZOR_UNDEF);
	const CODEBLOCK_SWITCH_SH *psTable = &psSwitch->u.sSwitch.sSH;
	ASSERT_EQ(psTable->uSuccAddrConstRegCount, 5U);
	std::vector<ZEL_UINT32> auTargets;
	for (ZEL_UINT32 uEntry = 0; uEntry < 5; uEntry++) {
		const DRIVER_CONST *psConst = psTable->apsSuccAddrConstReg[uEntry];
		EXPECT_EQ(psConst->eFormat, INREGISTER_CONST_FORMAT_LITERAL);
		// Offsets are in dwords and relative to the jump, so adding them to its address has to
		// give the start of an instruction.
		auTargets.push_back(uJump + psConst->uNum);
		EXPECT_EQ(sStarts.count(uJump + psConst->uNum), 1U) << "entry " << uEntry;
	}
	// Entries 0, 1 and 3 go to the cases' blocks; 2 (value 5) and 4 to the default.
	EXPECT_EQ(std::set<ZEL_UINT32>(auTargets.begin(), auTargets.end()).size(), 4U);
	// Value 5 and the values out of range share the default block, which is why five entries have
	// only four distinct targets.
	EXPECT_EQ(auTargets[2], auTargets[4]);
	EXPECT_NE(auTargets[0], auTargets[1]);
	EXPECT_NE(auTargets[1], auTargets[3]);
	EXPECT_NE(auTargets[0], auTargets[2]);
	// The table's entries are reported as constants loaded into their registers.
	EXPECT_EQ(sHw.uInRegisterConstCount, 5U);
	const TALVERN_CONST_BUFFER_MAP *psMap = &sHw.psConstBufferSets[0].asBuffers[SWITCH_TABLE_SRC_BUFFER];
	ASSERT_EQ(psMap->uRegConstCount, 5U);
	for (ZEL_UINT32 uEntry = 0; uEntry < 5; uEntry++) {
		EXPECT_EQ(psMap->psRegConsts[uEntry].eSrcFormat, TALVERN_CONST_FORMAT_LITERAL);
		EXPECT_EQ(psMap->psRegConsts[uEntry].auSrc[0], psTable->apsSuccAddrConstReg[uEntry]->uNum);
		EXPECT_EQ(psMap->psRegConsts[uEntry].uDest, uEntry);
	}
}

TEST_F(HwProgramTest, ConstantsAreMappedPerBufferList)
{
	Ok([&] {
		psState->uFlags |= ZOR_FLAGS_ASSIGNED_SHARED_REGNUMS;
		sParams.uInRegisterConstantOffset = 16;
		// The offset is the first shared register given to constants. The mapping stores
		// destinations relative to it, so a constant in register 17 is listed with destination 1.
		sParams.uInRegisterConstantLimit = 32;
		psState->sConstCalcProg.uInRegisterConstantLimit = 32;
		psState->sConstCalcProg.uNextSharedRegisterHardwareNum = 16;
		// Buffer 3 loads four runs: four F32 words, a literal, a format-3 word,
		// and two F32 words that take an entry each.
		ZOR_CONST_BUFFER *psBuffer = &psState->asConstantBuffer[3];
		psBuffer->auMapWords[0] = 0xAA;
		psBuffer->auMapWords[1] = 0xBB;
		const MEM_CONST_LOAD asLoads[] = {
		    {{}, 0, 5, 4, 0}, {{}, 1, 0x3F800000U, 1, 0}, {{}, 3, 9, 1, 0}, {{}, 0, 20, 2, 1}};
		for (const MEM_CONST_LOAD &sLoad : asLoads) {
			MEM_CONST_LOAD *psLoad = ZorAllocType<MEM_CONST_LOAD>(psState);
			*psLoad = sLoad;
			// The copy above also brought the list links of the table row. They are cleared before
			// the new node is linked in.
			psLoad->sListEntry = ZOR_LIST_ENTRY{};
			AppendToListFixItrs(&psBuffer->sMemConstList, &psLoad->sListEntry);
		}
		// Register constants: a word of buffer 7, a literal without a buffer,
		// and an explicit-range base (a list the mapping leaves out).
		AddInRegisterConstant(psState, 12, INREGISTER_CONST_FORMAT_BUFFER_WORD, 7, ZOR_UNDEF, ZOR_UNDEF, ZOR_UNDEF,
		                      nullptr, nullptr);
		AddInRegisterConstant(psState, 99, INREGISTER_CONST_FORMAT_LITERAL, ZOR_UNDEF, ZOR_UNDEF, ZOR_UNDEF, ZOR_UNDEF,
		                      nullptr, nullptr);
		AddInRegisterConstant(psState, 4, INREGISTER_CONST_FORMAT_BUFFER_BASE, 33, ZOR_UNDEF, ZOR_UNDEF, ZOR_UNDEF,
		                      nullptr, nullptr);
	});
	FinaliseAndBuild();
	ASSERT_FALSE(HasFailure());
	const TALVERN_CONST_BUFFER_SET *psSet = &sHw.psConstBufferSets[0];
	EXPECT_EQ(psSet->uInRegisterConstantOffset, 16U);
	EXPECT_EQ(sHw.uInRegisterConstantOffset, 16U);
	// Three registers are taken, though only two constants are mapped at the end of this test: the
	// base of buffer 33 has its register but no entry.
	EXPECT_EQ(psSet->uConstSharedRegCount, 3U);
	const TALVERN_CONST_BUFFER_MAP *psBuffer3 = &psSet->asBuffers[3];
	// Four loads make five entries, because the last one asks for an entry per word. Destinations
	// follow on from each other: the run of four takes 0 to 3, the literal 4, the format-3 word 5
	// and the split pair 6 and 7.
	ASSERT_EQ(psBuffer3->uMemConstCount, 5U);
	// Puts an entry into one vector so that a single comparison covers it: both source words,
	// destination, format, count.
	auto fnEntry = [](const CONST_LOAD_ENTRY &s) {
		return std::vector<ZEL_UINT32>{s.auSrc[0], s.auSrc[1], s.uDest, s.eSrcFormat, s.uCount};
	};
	EXPECT_EQ(fnEntry(psBuffer3->psMemConsts[0]), (std::vector<ZEL_UINT32>{5, 3, 0, 0, 4}));
	EXPECT_EQ(fnEntry(psBuffer3->psMemConsts[1]), (std::vector<ZEL_UINT32>{0x3F800000U, 0, 4, 1, 1}));
	EXPECT_EQ(fnEntry(psBuffer3->psMemConsts[2]), (std::vector<ZEL_UINT32>{0xFFFFFFFFU, 9, 5, 3, 1}));
	EXPECT_EQ(fnEntry(psBuffer3->psMemConsts[3]), (std::vector<ZEL_UINT32>{20, 3, 6, 0, 1}));
	EXPECT_EQ(fnEntry(psBuffer3->psMemConsts[4]), (std::vector<ZEL_UINT32>{21, 3, 7, 0, 1}));
	EXPECT_EQ(psBuffer3->auBufferWords[0], 0xAAU);
	EXPECT_EQ(psBuffer3->auBufferWords[1], 0xBBU);
	ASSERT_EQ(psSet->asBuffers[7].uRegConstCount, 1U);
	EXPECT_EQ(fnEntry(psSet->asBuffers[7].psRegConsts[0]), (std::vector<ZEL_UINT32>{12, 7, 0, 0, 1}));
	// Constants that belong to no buffer, such as the literal 99, are collected in list 40.
	ASSERT_EQ(psSet->asBuffers[40].uRegConstCount, 1U);
	EXPECT_EQ(fnEntry(psSet->asBuffers[40].psRegConsts[0]), (std::vector<ZEL_UINT32>{99, 0, 1, 1, 1}));
	EXPECT_EQ(psSet->asBuffers[40].uMemConstCount, 0U);
	for (ZEL_UINT32 uList = 31; uList <= 38; uList++) {
		EXPECT_EQ(psSet->asBuffers[uList].uRegConstCount + psSet->asBuffers[uList].uMemConstCount, 0U);
	}
	EXPECT_EQ(sHw.uInRegisterConstCount, 2U);
}

// An explicit-range buffer's entry tells the driver where the run of its
// dwords starts and, when it is read from memory, where its base pair goes,
// from the records the shared-register layout leaves.
class ExplicitRangeMappingTest : public HwProgramTest {
protected:
	// Guarded: constants take shared registers from 16 on, in creation order.
	void UseSharedRegisters()
	{
		psState->uFlags |= ZOR_FLAGS_ASSIGNED_SHARED_REGNUMS;
		sParams.uInRegisterConstantOffset = 16;
		sParams.uInRegisterConstantLimit = 32;
		psState->sConstCalcProg.uInRegisterConstantLimit = 32;
		psState->sConstCalcProg.uNextSharedRegisterHardwareNum = 16;
		// ZOR_UNDEF marks a buffer that has no run and no base pair. Run and BasePair overwrite it
		// for the buffers a test uses.
		for (ZOR_EXPLICIT_CONST_BUFFER &sExplicit : psState->asExplicitConstBuffer) {
			sExplicit.uExplicitConstStartOffset = ZOR_UNDEF;
			sExplicit.uBaseAddressRegister = ZOR_UNDEF;
		}
	}

	// Guarded: dwords uFirst.. of explicit-range buffer 31 + uExplicit, at the next registers.
	void Run(ZEL_UINT32 uExplicit, ZEL_UINT32 uFirst, ZEL_UINT32 uCount)
	{
		ZOR_EXPLICIT_CONST_BUFFER *psExplicit = &psState->asExplicitConstBuffer[uExplicit];
		// Has to be read before the loop, since each constant added moves the next register number
		// on. Later it would give the end of the run and not its start.
		psExplicit->uExplicitConstStartOffset = psState->sConstCalcProg.uNextSharedRegisterHardwareNum;
		for (ZEL_UINT32 i = 0; i < uCount; i++) {
			DRIVER_CONST *psConst;
			AddInRegisterConstant(psState, uFirst + i, INREGISTER_CONST_FORMAT_EXPLICIT,
			                      ZOR_EXPLICIT_RANGE_FIRST_BUFFER + uExplicit, ZOR_UNDEF, ZOR_UNDEF, ZOR_UNDEF, &psConst,
			                      nullptr);
			// Links the constants in dword order, so the list matches the consecutive registers
			// they were given.
			AppendToListFixItrs(&psExplicit->sConstList, &psConst->sExplicitEntry);
		}
	}

	// Guarded: the base pair of explicit-range buffer 31 + uExplicit, at the next registers.
	void BasePair(ZEL_UINT32 uExplicit)
	{
		const ZEL_UINT32 uBuffer = ZOR_EXPLICIT_RANGE_FIRST_BUFFER + uExplicit;
		ZOR_EXPLICIT_CONST_BUFFER *psExplicit = &psState->asExplicitConstBuffer[uExplicit];
		psExplicit->bNeedsBaseConsts = ZEL_TRUE;
		// As in Run, the register is noted before the two constants are added and take it and the
		// one after it.
		psExplicit->uBaseAddressRegister = psState->sConstCalcProg.uNextSharedRegisterHardwareNum;
		for (ZEL_UINT32 uWord = 0; uWord < 2; uWord++) {
			// The word's source value is 0 for the low and 32 for the high half of the address,
			// and it comes back as the second source word of the mapped entry.
			AddInRegisterConstant(psState, uWord * 32U, INREGISTER_CONST_FORMAT_BUFFER_BASE, uBuffer, ZOR_UNDEF,
			                      ZOR_UNDEF, ZOR_UNDEF, &psState->asConstantBuffer[uBuffer].apsBaseConst[uWord], nullptr);
		}
	}
};

TEST_F(ExplicitRangeMappingTest, RunsAndBasePairsAreMappedInTheirBuffersEntries)
{
	Ok([&] {
		UseSharedRegisters();
		// Takes register 16 first, so the run starts at 17 and a destination that ignored the
		// offset or the order would be noticed.
		AddInRegisterConstant(psState, 99, INREGISTER_CONST_FORMAT_LITERAL, ZOR_UNDEF, ZOR_UNDEF, ZOR_UNDEF, ZOR_UNDEF,
		                      nullptr, nullptr);
		Run(0, 6, 3);
		BasePair(3);
	});
	FinaliseAndBuild();
	ASSERT_FALSE(HasFailure());
	auto fnEntry = [](const CONST_LOAD_ENTRY &s) {
		return std::vector<ZEL_UINT32>{s.auSrc[0], s.auSrc[1], s.uDest, s.eSrcFormat, s.uCount};
	};
	const TALVERN_CONST_BUFFER_SET *psSet = &sHw.psConstBufferSets[0];
	// Dwords 6 to 8 of buffer 31 into registers 17 to 19 (1 to 3 past the offset).
	ASSERT_EQ(psSet->asBuffers[31].uRegConstCount, 1U);
	EXPECT_EQ(fnEntry(psSet->asBuffers[31].psRegConsts[0]), (std::vector<ZEL_UINT32>{6, 31, 1, 0, 3}));
	// Buffer 34's base address, low and high word, into registers 20 and 21.
	ASSERT_EQ(psSet->asBuffers[34].uRegConstCount, 2U);
	EXPECT_EQ(fnEntry(psSet->asBuffers[34].psRegConsts[0]), (std::vector<ZEL_UINT32>{34, 0, 4, 2, 1}));
	EXPECT_EQ(fnEntry(psSet->asBuffers[34].psRegConsts[1]), (std::vector<ZEL_UINT32>{34, 32, 5, 2, 1}));
	for (ZEL_UINT32 uList : {32U, 33U, 35U, 36U, 37U, 38U}) {
		EXPECT_EQ(psSet->asBuffers[uList].uRegConstCount + psSet->asBuffers[uList].uMemConstCount, 0U) << uList;
	}
	ASSERT_EQ(psSet->asBuffers[40].uRegConstCount, 1U);
	// Counts entries, not registers: one for the literal, one for the run of three and two for the
	// base pair make 4, while six registers are in use.
	EXPECT_EQ(sHw.uInRegisterConstCount, 4U);
}

// The run's first dword goes in a 16-bit field: a larger one is refused, not cut.
TEST_F(ExplicitRangeMappingTest, ARunPastTheMappingTablesSourceFieldIsRefused)
{
	Ok([&] {
		UseSharedRegisters();
		// 0xFFFF is the last dword a 16-bit field can hold, so 0x10000 is the first one refused.
		// Cut to 16 bits it would read as dword 0.
		Run(2, 0x10000, 2);
	});
	// Finalising has to succeed, so that the error checked below is known to come from the
	// builder.
	ASSERT_EQ(Finalise().uCode, TV_OK);
	AbortResult sResult = Build();
	EXPECT_EQ(sResult.uCode, TV_ERR_GENERIC);
	EXPECT_NE(sResult.sPrinted.find("Too many constant-buffer dwords for the constant mapping table."),
	          std::string::npos)
	    << sResult.sPrinted;
}

TEST_F(HwProgramTest, ConstantFormatsAndEntriesFollowTheirTables)
{
	Ok([&] {
		// Indexed by the constant's format. ZOR_UNDEF stands for the formats 9 to 11 without a
		// load format, which the loop leaves out because asking for one is an internal error, as
		// the last check shows for 10.
		const ZEL_UINT32 auLoadFormats[] = {16, 0, 1, 2, 5, 3, 4, 6, 7, ZOR_UNDEF, ZOR_UNDEF, ZOR_UNDEF, 8, 10, 9};
		for (ZEL_UINT32 eFormat = 0; eFormat < std::size(auLoadFormats); eFormat++) {
			if (auLoadFormats[eFormat] != ZOR_UNDEF) {
				EXPECT_EQ(ConstFormatToLoadFormat(psState, eFormat), auLoadFormats[eFormat]) << eFormat;
			}
		}
		// Source words by format: offset 0x1234, buffer 7, value as the offset.
		const std::vector<std::vector<ZEL_UINT32>> aauWords = {
		    {0x1234, 7}, {0x1234, 0}, {7, 0x1234}, {0xFFFFFFFFU, 0x1234}, {}, {7, 0x1234},
		    {0, 0},      {0, 0},      {0, 0},      {0, 0},                {0xFFFFFFFFU, 0x1234},
		};
		for (ZEL_UINT32 eFormat = 0; eFormat < aauWords.size(); eFormat++) {
			// The empty row is format 4, which the writer does not accept. It is tried among the
			// refusals below.
			if (aauWords[eFormat].empty()) {
				continue;
			}
			CONST_LOAD_ENTRY asEntries[2];
			// Filled with a pattern so that a field the writer leaves alone cannot pass as a zero.
			// The returned pointer has to be one entry further on, where the next write would go.
			std::memset(asEntries, 0xCD, sizeof(asEntries));
			EXPECT_EQ(WriteConstLoadEntry(psState, 21, 7, 0x1234, eFormat, 1, asEntries), &asEntries[1]);
			EXPECT_EQ((std::vector<ZEL_UINT32>{asEntries[0].auSrc[0], asEntries[0].auSrc[1]}), aauWords[eFormat])
			    << eFormat;
			EXPECT_EQ(asEntries[0].uDest, 21U);
			EXPECT_EQ(asEntries[0].eSrcFormat, eFormat);
			EXPECT_EQ(ConstLoadEntryCount(psState, eFormat), 1U);
		}
	});
	CONST_LOAD_ENTRY sEntry;
	const struct {
		ZEL_UINT32 eFormat;
		ZEL_UINT32 uSrc;
		ZEL_UINT32 uCount;
		const char *pszCheck;
	} asRefusals[] = {
	    {4, 0, 1, "eSrcFormat == TALVERN_CONST_FORMAT_F32"},
	    {TALVERN_CONST_FORMAT_NONE, 0, 1, "eSrcFormat == TALVERN_CONST_FORMAT_F32"},
	    {2, 0, 2, "eSrcFormat == TALVERN_CONST_FORMAT_F32 || uCount == 1"},
	    {0, 0x10000, 1, "uSrc <= 0xFFFFU"},
	};
	// The refusals are two formats that cannot be written, a count of 2 for a format other than
	// F32, and a source of 0x10000, one past what the 16-bit field holds.
	for (const auto &sRefusal : asRefusals) {
		EXPECT_EQ(InternalErrorText(Guarded([&] {
			          WriteConstLoadEntry(psState, 0, 0, sRefusal.uSrc, sRefusal.eFormat, sRefusal.uCount, &sEntry);
		          })),
		          sRefusal.pszCheck);
	}
	EXPECT_EQ(InternalErrorText(Guarded([&] { ConstFormatToLoadFormat(psState, 10); })),
	          "g_auConstLoadFormat[eFormat] != NO_LOAD_FORMAT");
}

// A constant may be created before its value is known, but something has to give it a format
// before the mapping is written. The writer's format check catches one that was forgotten.
TEST_F(HwProgramTest, AConstantLeftWithoutAFormatIsRefused)
{
	Ok([&] {
		psState->uFlags |= ZOR_FLAGS_ASSIGNED_SHARED_REGNUMS;
		sParams.uInRegisterConstantLimit = 32;
		psState->sConstCalcProg.uInRegisterConstantLimit = 32;
		AddInRegisterConstant(psState, 0, INREGISTER_CONST_FORMAT_UNDEF, 39, ZOR_UNDEF, ZOR_UNDEF, ZOR_UNDEF, nullptr,
		                      nullptr);
	});
	ASSERT_EQ(Finalise().uCode, TV_OK);
	EXPECT_EQ(InternalErrorText(Build()), "eSrcFormat == TALVERN_CONST_FORMAT_F32");
}

TEST_F(HwProgramTest, TheScratchAreaSizesTheMemoryAndItsConstant)
{
	Ok([&] { EnsureScratchConstants(psState); });
	psState->uPrivateScratchAreaSizeInDwords = 2;
	psState->uPrivateScratchPrefixInDwords = 100;
	FinaliseAndBuild();
	// The area counts in units of 32768 dwords and the prefix in single dwords: 2 * 32768 + 100 =
	// 65636 dwords, or 262544 bytes.
	EXPECT_EQ(sHw.uMemorySizeInBytes, (2U * 32768U + 100U) * 4U);
	EXPECT_EQ(psState->psScratchSizeConst->eFormat, INREGISTER_CONST_FORMAT_LITERAL);
	// The constant holds the area alone in bytes, without the prefix: 2 * 32768 * 4 is 2 << 17.
	EXPECT_EQ(psState->psScratchSizeConst->uNum, 2U << 17);
	FreeRecord();
	// Past 32 bits the area cannot be given to the driver.
	psState->psScratchSizeConst->eFormat = INREGISTER_CONST_FORMAT_UNDEF;
	// 32768 * 32768 * 4 bytes is exactly 2 to the power of 32, the first size that no longer fits,
	// even before the prefix is added.
	psState->uPrivateScratchAreaSizeInDwords = 32768;
	AbortResult sResult = Build();
	EXPECT_EQ(sResult.uCode, TV_ERR_GENERIC);
	EXPECT_NE(sResult.sPrinted.find("Private memory too large."), std::string::npos);
}

TEST_F(HwProgramTest, ThePhaseLoadGetsTheDistanceToTheSampleRateFragment)
{
	UseShaderType(ZOR_SHADERTYPE_PIXEL);
	// Overlap checks are not built yet; this program needs none.
	sSkippedSteps.insert("Finalise.OverlapChecks");
	// A second function serves as the sample-rate part of the main program. It is laid out behind
	// the pixel-rate part, and the phase change has to know where it begins.
	FUNC *psSampleRate = AddFunc(1, "SAMPLE RATE");
	psSampleRate->eProgram = PROGRAM_MAIN_SAMPLERATE;
	psState->psMainLastFragment = psSampleRate;
	psState->uFlags2 |= ZOR_FLAGS2_SPLITCALC;
	psState->uCompilerFlags |= TV_NOENDFLAG;
	Add(psSampleRate->sCfg.psEntry, IFADD, "T1", "T2 T3");
	// The load puts the distance into X0 and the phase change at the exit reads it. The distance
	// depends on the layout, so the load's immediate is patched after both are placed.
	INST *psLoad = Add(psBlock, ILOAD_PHAS_OFFSET, "X0", "");
	Add(psBlock, IFMUL, "T4", "T1 T2");
	INST *psPhas = Add(psFunc->sCfg.psExit, IPHAS, "", "X0");
	psPhas->u.psPhas->uWord0 = 2;
	psPhas->u.psPhas->psLoadInst = psLoad;
	// The two instructions refer to each other, and the builder checks that the links agree before
	// it patches the load.
	psLoad->u.psLoadPHASOffset->psPHASInst = psPhas;
	FinaliseAndBuild();
	ASSERT_FALSE(HasFailure());
	std::vector<PlacedInst> asCode = MainCode();
	const PlacedInst *psLoadPlaced = nullptr;
	const PlacedInst *psPhasPlaced = nullptr;
	for (const PlacedInst &sInst : asCode) {
		const ISA_INST &sDecoded = sInst.sDecoded.sInst;
		if (sDecoded.uInstType == ISA_CTRL && sDecoded.u.sCTRLInst.OP == ISA_CTRL_OP_LIMM) {
			psLoadPlaced = &sInst;
		}
		if (sDecoded.uInstType == ISA_CTRL && sDecoded.u.sCTRLInst.OP == 11U) {
			psPhasPlaced = &sInst;
		}
	}
	ASSERT_NE(psLoadPlaced, nullptr);
	ASSERT_NE(psPhasPlaced, nullptr);
	// The sample-rate fragment starts right after the phase change.
	const ZEL_UINT32 uNext = psPhasPlaced->uAddressInDwords + psPhasPlaced->sDecoded.uLength;
	// The distance is counted from the phase change, not from the load. As the fragment follows
	// directly, it equals the length of the phase change itself.
	EXPECT_EQ(psLoadPlaced->sDecoded.sInst.u.sCTRLInst.IMM32, uNext - psPhasPlaced->uAddressInDwords);
	EXPECT_EQ(psLoadPlaced->sDecoded.uLength, 2U) << "patched at the length it was laid out with";
	EXPECT_NE(sHw.uHwFlags & 0x40U, 0U) << "a phase change was placed";
	FreeRecord();

	// Breaks one direction of the link only. The phase change still names the load, but the load
	// no longer names it, and the build is refused.
	psLoad->u.psLoadPHASOffset->psPHASInst = nullptr;
	EXPECT_EQ(InternalErrorText(Build()), "psLoad != NULL && psLoad->eOpcode == ILOAD_PHAS_OFFSET && "
	                                      "psLoad->u.psLoadPHASOffset->psPHASInst == psPhas");
}

// Every context allocation of the builder failed in turn, on a fresh
// compile each time: the compile leaves with TV_ERR_NO_MEMORY, and the
// arrays it hung on the record and the state's blocks are all released.
TEST(HwProgramAllocation, EveryAllocationFailedInTurnLeavesNothing)
{
	bool bReachedTheEnd = false;
	size_t uFailures = 0;
	// Each round fails a later allocation until a build gets through. The limit of 400 only keeps
	// the loop from running on if that never happens.
	for (size_t uFail = 1; uFail < 400 && !bReachedTheEnd; uFail++) {
		// A compile that was left halfway cannot be continued, so each round starts from a state
		// of its own.
		TestState sOwn;
		ZOR_STATE *psState = sOwn.psState;
		IrBuilder sB(psState);
		TALVERN_COMPILE_PARAMS sParams = {};
		sParams.eShaderType = ZOR_SHADERTYPE_VERTEX;
		// Line costs are switched on so that their table is among the allocations that fail.
		sParams.uCompilerFlags = TV_ENABLE_SOURCE_LINE_COSTS;
		// The fixed seed builds the same program in each round, so that number uFail refers to the
		// same allocation sequence every time.
		std::mt19937 sRng(7);
		ASSERT_EQ(sOwn.Run([&] {
			psState->uCompilerFlags = sParams.uCompilerFlags;
			FUNC *psMain = sB.Func(2);
			sB.Uncond(psMain->sCfg.psEntry, psMain->sCfg.psExit);
			SetUpAllocatedProgram(psState, sB, &sParams, psMain);
			BuildRandomMain(psState, sB, psMain, 12, sRng);
			FinaliseIntermediateCode(psState);
		}),
		          TV_OK);
		TALVERN_HW sHw;
		std::memset(&sHw, 0, sizeof(sHw));
		// Counted from the calls made so far, so 1 fails the builder's first allocation. Setting
		// it only now keeps the allocations of the setup and of finalising out of the test.
		sOwn.Alloc().uFailAt = sOwn.Alloc().uAllocCalls + uFail;
		const ZEL_UINT32 uCode = sOwn.Run([&] { GenerateHwProgram(psState, &sHw); });
		// Switched off before the cleanup, which must not run into a planned failure.
		sOwn.Alloc().uFailAt = 0;
		// Success means the builder made fewer than uFail allocations, so each of them has been
		// failed in an earlier round.
		if (uCode == TV_OK) {
			bReachedTheEnd = true;
			EXPECT_EQ(sOwn.Run([&] { ReleaseAllocatedProgram(psState, sB); }), TV_OK);
		} else {
			EXPECT_EQ(uCode, TV_ERR_NO_MEMORY) << "failing allocation " << uFail;
			uFailures++;
		}
		// Needed after a failure as well, as arrays may already hang on the record. Clearing sHw
		// before the build is what makes this work: pointers the builder never reached are still
		// null.
		FreeHwArrays(sOwn.sContext.psContext->pvAllocHandle, sOwn.sContext.psContext->pfnFree, &sHw);
		EXPECT_EQ(sHw.puMainCode, nullptr);
	}
	// Shows that the loop ended with a complete build and not at its limit, with allocations left
	// untried.
	EXPECT_TRUE(bReachedTheEnd);
	// The code buffer, the line records and the tables each failed once at least.
	EXPECT_GE(uFailures, 20U);
}

} // namespace
