// Texture reads lowered onto the sample instruction: the opcode chosen by the
// level-of-detail mode, the data arguments in group order, the fixed state
// sources, and the refusals of malformed reads.
#include <gtest/gtest.h>
#include <algorithm>
#include <cstring>
#include <functional>
#include <cmath>

#include "frontend/texture_image.h"
#include "frontend/texture_sample.h"
#include "ir/cfg.h"
#include "ir/inst_query.h"
#include "ir/inst_types.h"
#include "support/front_end_harness.h"
#include "support/interp/interp.h"
#include "support/ir_dump.h"
#include "support/talvern_builder.h"

using namespace tv;

namespace {

INPUT_REGISTER Dim(ZEL_UINT32 uValue)
{
	return Src(TVREG_TYPE_IMAGE_DIMENSIONALITY, uValue);
}

INPUT_REGISTER ChanSel(ZEL_UINT32 uChan)
{
	return Src(TVREG_TYPE_CHANNEL_SELECT, uChan);
}

// Holds copies made inside the conversion callback, so that the tests can check them after
// ConvertProgram has returned. ConvertSample overwrites the fields for each sample instruction it
// meets, so they describe the last one.
struct SampleOutcome {
	ZEL_UINT32 uCode = TV_OK;
	std::string sPrinted;
	// Stays IINVALID if no sample instruction turns up, which makes the opcode checks fail.
	IOPCODE eOpcode = IINVALID;
	ZEL_UINT32 uDestCount = 0;
	ZEL_UINT32 uDataSize = 0;
	ZEL_UINT32 uChannelCount = 0;
	ZEL_UINT32 eReturnData = 0;
	ZEL_UINT32 uLODType = 0;
	ZEL_UINT32 uLODNumber = 0;
	ZEL_UINT32 bProjected = 0;
	ZEL_UINT32 bArrayIndex = 0;
	ZEL_UINT32 bOffsets = 0;
	ZEL_UINT32 bSampleIndex = 0;
	ZEL_UINT32 uTextureNum = 0;
	// In the cases below this equals the number of data arguments ahead of the packed word or the
	// gradients: 2 for a plain 2D read, 3 with a divisor, and still 2 for a read with offsets,
	// although that has three data arguments.
	ZEL_UINT32 uLODArgIndex = 0;
	// Register types of the data arguments 0 .. uDataSize-1, and source 15 / 17.
	std::vector<ZEL_UINT32> auDataTypes;
	ZEL_UINT32 uSrc15 = 0;
	ZEL_UINT32 uSrc17 = 0;
	ZEL_UINT32 uFirstResult = 0;
	ZEL_UINT32 uFirstDest = 0;
	std::string sDump;
};

// Converts one texture read at the end of the main function's first block.
SampleOutcome ConvertSample(const INPUT_INST &sRead, ZEL_UINT32 eShaderType)
{
	SampleOutcome sOut;
	Program p;
	p.Func();
	p.Op(TVOP_TRIGGER);
	p.Op(TVOP_RET);
	// Unreachable: only makes the read's registers part of the program.
	p.Add(TVOP_MOV, RDst(20), {R(5)});
	TestContext sContext;
	ConvertResult r = ConvertProgram(sContext, FrontEndParams(eShaderType), p.First(), nullptr, [&](ZOR_STATE *psState) {
		CODEBLOCK *psBlock = psState->psMainFirstFragment->sCfg.psEntry;
		INPUT_CONV sConv = {nullptr, psBlock, nullptr};
		// Conversion may go on in another block, so the search below covers the returned one, not
		// the entry block.
		CODEBLOCK *psAfter = ConvertSampleInstruction(psState, &sConv, psBlock, &sRead, &sOut.uFirstResult);
		for (INST *psInst = GetFirstInst(psAfter); psInst != nullptr; psInst = GetNextInst(psInst)) {
			// u.psSmp is read only for instructions of the sample type, as the parameters sit in a
			// member shared with other kinds.
			if (g_psInstDesc[psInst->eOpcode].eType != ZOR_INST_TYPE_SMP) {
				continue;
			}
			SMP_PARAMS *psSmp = psInst->u.psSmp;
			sOut.eOpcode = psInst->eOpcode;
			sOut.uDestCount = psInst->uDestCount;
			sOut.uFirstDest = psInst->asDest[0].uNumber;
			sOut.uDataSize = psSmp->uDataSize;
			sOut.uChannelCount = psSmp->uChannelCount;
			sOut.eReturnData = psSmp->eReturnData;
			sOut.uLODType = psInst->asArg[SMP_LOD_ARG_START].uType;
			sOut.uLODNumber = psInst->asArg[SMP_LOD_ARG_START].uNumber;
			sOut.bProjected = psSmp->bProjected;
			sOut.bArrayIndex = psSmp->bArrayIndex;
			sOut.bOffsets = SmpOffsets(psSmp);
			sOut.bSampleIndex = SmpSampleIndex(psSmp);
			sOut.uTextureNum = psSmp->uTextureNum;
			sOut.uLODArgIndex = GetSmpLODArgIndex(psState, psInst);
			// uDataSize bounds the used part of the data arguments; slots past it are not
			// recorded.
			for (ZEL_UINT32 u = 0; u < psSmp->uDataSize; u++) {
				sOut.auDataTypes.push_back(psInst->asArg[SMP_DATA_ARG_START + u].uType);
			}
			// The second source of the texture state and of the sampler state; the form tests
			// expect both to be immediates.
			sOut.uSrc15 = psInst->asArg[SMP_TEXTURE_ARG_START + 1].uType;
			sOut.uSrc17 = psInst->asArg[SMP_SAMPLER_ARG_START + 1].uType;
		}
		// Taken while the state is at hand, after the sample is lowered, so it also shows the
		// moves and arithmetic around it.
		sOut.sDump = DumpProgram(psState);
	});
	sOut.uCode = r.uCode;
	sOut.sPrinted = r.sPrinted + r.sIrReport;
	// A refused read may leave a half-built program, so the IR report has to be empty only after
	// success.
	if (r.uCode == TV_OK) {
		EXPECT_EQ(r.sIrReport, "");
	}
	return sOut;
}

// Returns a single instruction that writes all four channels of r20. The link is cleared because
// the copy outlives the local program it was built in.
INPUT_INST Read(ZEL_INT32 eOpCode, std::initializer_list<INPUT_REGISTER> asSrcs,
                ZEL_UINT32 eDestFormat = TV_REGFORMAT_F32, ZEL_UINT32 uMemoryFlags = 0)
{
	Program p;
	INPUT_INST sInst = p.Add(eOpCode, RDst(20, 0xF, eDestFormat), asSrcs);
	sInst.psNext = nullptr;
	sInst.uMemoryFlags = uMemoryFlags;
	return sInst;
}

constexpr ZEL_UINT32 DIM_2D = TALVERN_DIMENSIONALITY_TYPE_2D;
// The array flag is ORed onto the base type, so the two can be combined freely, including into the
// refused array of volumes.
constexpr ZEL_UINT32 DIM_2D_ARRAY = TALVERN_DIMENSIONALITY_TYPE_2D | TALVERN_DIMENSIONALITY_ARRAY;
// Short names for the register types in the case table. U in the LOD column means that the sample
// has no LOD argument.
constexpr ZEL_UINT32 T = ZOR_REGTYPE_TEMP;
constexpr ZEL_UINT32 I = ZOR_REGTYPE_IMMEDIATE;
constexpr ZEL_UINT32 U = ZOR_REGTYPE_UNUSEDSOURCE;

// Each case pairs one read with the opcode, LOD argument and data arguments it should become. The
// shader type matters: the same LD gives an implicit level in a pixel shader and an explicit level
// 0 in a vertex shader.
TEST(TextureSample, FormsLowerOntoTheSampleUnit)
{
	struct Case {
		const char *pszName;
		INPUT_INST sRead;
		ZEL_UINT32 eShaderType;
		IOPCODE eOpcode;
		// An immediate means the fixed level 0, a temporary means a level or bias taken from a
		// register, and the unused type means that the hardware or the gradients decide.
		ZEL_UINT32 uLODType;
		// The coordinates come first and the extra groups after them. The gradient read has six:
		// two coordinates, then two axes times two directions.
		std::vector<ZEL_UINT32> auDataTypes;
		ZEL_UINT32 uLODArgIndex;
	} asCases[] = {
	    {"LD vertex: explicit level 0", Read(TVOP_LD, {R(0), R(1), R(2), Imm(0), Dim(DIM_2D), Imm(3)}),
	     ZOR_SHADERTYPE_VERTEX, ISMPLOD, I, {T, T}, 2},
	    {"LD pixel: implicit level", Read(TVOP_LD, {R(0), R(1), R(2), Imm(0), Dim(DIM_2D), Imm(3)}),
	     ZOR_SHADERTYPE_PIXEL, ISMP, U, {T, T}, 2},
	    {"LDB pixel: bias", Read(TVOP_LDB, {R(0), R(1), R(2), R(3), Imm(0), Dim(DIM_2D), Imm(0)}),
	     ZOR_SHADERTYPE_PIXEL, ISMPBIAS, T, {T, T}, 2},
	    {"LDB vertex: bias unused, level 0", Read(TVOP_LDB, {R(0), R(1), R(2), R(3), Imm(0), Dim(DIM_2D), Imm(0)}),
	     ZOR_SHADERTYPE_VERTEX, ISMPLOD, I, {T, T}, 2},
	    {"LDL: explicit level", Read(TVOP_LDL, {R(0), R(1), R(2), R(3), Imm(0), Dim(DIM_2D), Imm(0)}),
	     ZOR_SHADERTYPE_PIXEL, ISMPLOD, T, {T, T}, 2},
	    {"LDP: divisor in group 1", Read(TVOP_LDP, {R(0), R(1), R(2), Imm(0), Dim(DIM_2D), Imm(0)}),
	     ZOR_SHADERTYPE_PIXEL, ISMP, U, {T, T, T}, 3},
	    {"LD array: index in group 2", Read(TVOP_LD, {R(0), R(1), R(2), Imm(0), Dim(DIM_2D_ARRAY), Imm(0)}),
	     ZOR_SHADERTYPE_PIXEL, ISMP, U, {T, T, T}, 3},
	    {"LDC: reference in group 3", Read(TVOP_LDC, {R(0), R(1), R(2), R(3), Imm(0), Dim(DIM_2D), Imm(0)}),
	     ZOR_SHADERTYPE_PIXEL, ISMP, U, {T, T, T}, 3},
	    {"LDCLZ: level 0 everywhere", Read(TVOP_LDCLZ, {R(0), R(1), R(2), R(3), Imm(0), Dim(DIM_2D), Imm(0)}),
	     ZOR_SHADERTYPE_PIXEL, ISMPLOD, I, {T, T, T}, 3},
	    {"LD with offsets: packed word last",
	     Read(TVOP_LD, {R(0), R(1), R(2), Imm(0x12345), Dim(DIM_2D), Imm(0)}), ZOR_SHADERTYPE_PIXEL, ISMP, U,
	     {T, T, T}, 2},
	    {"LD2DMS: sample index in the packed word",
	     Read(TVOP_LD2DMS, {R(0), R(1), R(2), R(3), R(4), Imm(0), Dim(DIM_2D), Imm(0)}), ZOR_SHADERTYPE_PIXEL,
	     ISMPLOD, T, {T, T, T}, 2},
	    {"LDD: interleaved gradients", Read(TVOP_LDD, {R(0), R(1), R(2), R(3), R(4), Imm(0), Dim(DIM_2D), Imm(0)}),
	     ZOR_SHADERTYPE_PIXEL, ISMPGRAD, U, {T, T, T, T, T, T}, 2},
	    {"LDCB projected array: every group",
	     Read(TVOP_LDCB, {R(0), R(1), R(2), R(3), R(4), Imm(0), Dim(DIM_2D_ARRAY), Imm(0)}), ZOR_SHADERTYPE_PIXEL,
	     ISMPBIAS, T, {T, T, T, T}, 4},
	};
	for (const Case &c : asCases) {
		SCOPED_TRACE(c.pszName);
		SampleOutcome s = ConvertSample(c.sRead, c.eShaderType);
		ASSERT_EQ(s.uCode, TV_OK) << s.sPrinted;
		EXPECT_EQ(s.eOpcode, c.eOpcode);
		// Four results come back whatever the number of coordinates or extra arguments.
		EXPECT_EQ(s.uDestCount, 4U);
		EXPECT_EQ(s.uChannelCount, 4U);
		EXPECT_EQ(s.eReturnData, SMP_RETURNDATA_NORMAL);
		EXPECT_EQ(s.uLODType, c.uLODType);
		// Checks the value as well as the type: a vertex LDB, for example, must drop its bias and
		// read level 0.
		if (c.uLODType == I) {
			EXPECT_EQ(s.uLODNumber, 0U);
		}
		EXPECT_EQ(s.auDataTypes, c.auDataTypes);
		EXPECT_EQ(s.uLODArgIndex, c.uLODArgIndex);
		EXPECT_EQ(s.uSrc15, I);
		EXPECT_EQ(s.uSrc17, I);
	}
}

// Covers the parameters that the form table leaves out: the projection, offset and sample index
// flags, and the texture number taken from the last source.
TEST(TextureSample, FlagsAndStaticTextureNumber)
{
	// The offset word 0x70005 keeps only 0x0005, and the last source makes this texture 7.
	SampleOutcome s = ConvertSample(Read(TVOP_LDP, {R(0), R(1), R(2), Imm(0x70005), Dim(DIM_2D), Imm(7)}),
	                                ZOR_SHADERTYPE_PIXEL);
	ASSERT_EQ(s.uCode, TV_OK) << s.sPrinted;
	EXPECT_EQ(s.bProjected, 1U);
	EXPECT_EQ(s.bOffsets, 1U);
	EXPECT_EQ(s.uTextureNum, 7U);
	// Only the low 16 bits of the offset word are kept.
	EXPECT_NE(s.sDump.find("#0x5, #0x0"), std::string::npos) << s.sDump;
	// The full word must be gone from the dump, which shows that the upper bits were cut off and
	// not just ignored later.
	EXPECT_EQ(s.sDump.find("0x70005"), std::string::npos) << s.sDump;

	// A register as the last source leaves the texture unknown; no offsets add no word.
	s = ConvertSample(Read(TVOP_LD, {R(0), R(1), R(2), Imm(0x10000), Dim(DIM_2D), R(5)}), ZOR_SHADERTYPE_PIXEL);
	ASSERT_EQ(s.uCode, TV_OK) << s.sPrinted;
	EXPECT_EQ(s.uTextureNum, ZOR_UNDEF);
	// 0x10000 has nothing in its low 16 bits, so it counts as no offsets, and only the two
	// coordinates remain as data.
	EXPECT_EQ(s.bOffsets, 0U);
	EXPECT_EQ(s.uDataSize, 2U);

	s = ConvertSample(Read(TVOP_LD2DMS, {R(0), R(1), R(2), R(3), R(4), Imm(0), Dim(DIM_2D), Imm(0)}),
	                  ZOR_SHADERTYPE_PIXEL);
	ASSERT_EQ(s.uCode, TV_OK) << s.sPrinted;
	// The sample index travels in the packed word without setting the offsets flag, so the two
	// flags must be told apart by whoever reads that word.
	EXPECT_EQ(s.bSampleIndex, 1U);
	EXPECT_EQ(s.bOffsets, 0U);
}

TEST(TextureSample, GatherAndLevelInformationResults)
{
	// Channel 2 gathers 4 x 3 values; result 0 is texel 2's channel 2.
	SampleOutcome s = ConvertSample(
	    Read(TVOP_LDGATHER4, {R(0), R(1), R(2), Imm(0), Dim(DIM_2D), ChanSel(2), Imm(0)}), ZOR_SHADERTYPE_PIXEL);
	ASSERT_EQ(s.uCode, TV_OK) << s.sPrinted;
	EXPECT_EQ(s.eOpcode, ISMPLOD);
	EXPECT_EQ(s.uDestCount, 12U);
	// The hardware returns channels from 0 up to the selected one, so selecting channel 2 costs
	// three channels for each of the four texels.
	EXPECT_EQ(s.uChannelCount, 3U);
	EXPECT_EQ(s.eReturnData, SMP_RETURNDATA_GATHER);
	// Results 0..3 take texels 2, 3, 1, 0 of the selected channel.
	for (ZEL_UINT32 uRes = 0; uRes < 4; uRes++) {
		// Gather results come in a different order from the texels: results 0 to 3 read offsets 8,
		// 11, 5 and 2 from the sample's first destination.
		static const ZEL_UINT32 auTexel[] = {2, 3, 1, 0};
		// The line break at the end of the pattern closes the register number; without it r1 would
		// also match r12.
		std::string sMove = "IMOV r" + std::to_string(s.uFirstResult + uRes) + ", r" +
		                    std::to_string(s.uFirstDest + auTexel[uRes] * 3 + 2) + "\n";
		EXPECT_NE(s.sDump.find(sMove), std::string::npos) << sMove << s.sDump;
	}

	s = ConvertSample(Read(TVOP_LDLOD, {R(0), R(1), R(2), Imm(0), Dim(DIM_2D), Imm(0)}), ZOR_SHADERTYPE_PIXEL);
	ASSERT_EQ(s.uCode, TV_OK) << s.sPrinted;
	// Seven values for each of two levels, the layout that the scaling below relies on.
	EXPECT_EQ(s.uDestCount, 14U);
	EXPECT_EQ(s.eReturnData, SMP_RETURNDATA_SAMPLEINFO);
	// Results 3 and 10 are scaled by 255, 4 and 11 by 255 less 128, the rest by 255/256.
	size_t uMuls = 0, uMads = 0;
	// The search resumes one character after each hit, so every occurrence is counted once.
	for (size_t u = s.sDump.find("IFMUL"); u != std::string::npos; u = s.sDump.find("IFMUL", u + 1)) {
		uMuls++;
	}
	for (size_t u = s.sDump.find("IFMAD"); u != std::string::npos; u = s.sDump.find("IFMAD", u + 1)) {
		uMads++;
	}
	// The two integer LOD parts need a multiply and an add because of their bias; the other 12 of
	// the 14 results need only a multiply.
	EXPECT_EQ(uMuls, 12U) << s.sDump;
	EXPECT_EQ(uMads, 2U) << s.sDump;
}

// Malformed input has to end in an error code that the user can see. Only the array of volumes is
// refused as an invalid program; the other cases blame a source operand.
TEST(TextureSample, MalformedReadsAreRefusedWithUserCodes)
{
	struct Case {
		const char *pszName;
		INPUT_INST sRead;
		ZEL_UINT32 uCode;
	} asCases[] = {
	    {"array of volumes",
	     Read(TVOP_LD, {R(0), R(1), R(2), Imm(0),
	                    Dim(TALVERN_DIMENSIONALITY_TYPE_3D | TALVERN_DIMENSIONALITY_ARRAY), Imm(0)}),
	     TV_ERR_INVALID_PROG},
	    {"gather channel select of another type",
	     Read(TVOP_LDGATHER4, {R(0), R(1), R(2), Imm(0), Dim(DIM_2D), Imm(1), Imm(0)}), TV_ERR_INVALID_SRC_REG},
	    {"gather channel 4", Read(TVOP_LDGATHER4, {R(0), R(1), R(2), Imm(0), Dim(DIM_2D), ChanSel(4), Imm(0)}),
	     TV_ERR_INVALID_SRC_REG},
	    {"offsets in a register", Read(TVOP_LD, {R(0), R(1), R(2), R(3), Dim(DIM_2D), Imm(0)}),
	     TV_ERR_INVALID_SRC_REG},
	    {"dimensionality of another type", Read(TVOP_LD, {R(0), R(1), R(2), Imm(0), Imm(1), Imm(0)}),
	     TV_ERR_INVALID_SRC_REG},
	    {"integer gradients",
	     Read(TVOP_LDD, {R(0), R(1), R(2), R(3, "xyzw", TV_REGFORMAT_I32), R(4), Imm(0), Dim(DIM_2D), Imm(0)}),
	     TV_ERR_INVALID_SRC_REG},
	    {"forced comparison past the last channel",
	     Read(TVOP_LD,
	          {R(0), R(1), R(2), Imm(0), Dim(TALVERN_DIMENSIONALITY_TYPE_CUBE | TALVERN_DIMENSIONALITY_ARRAY),
	           Imm(0)},
	          TV_REGFORMAT_F32, 0x8),
	     TV_ERR_INVALID_SRC_REG},
	};
	for (const Case &c : asCases) {
		SCOPED_TRACE(c.pszName);
		SampleOutcome s = ConvertSample(c.sRead, ZOR_SHADERTYPE_PIXEL);
		// A mismatch does not end the loop, so one run shows the outcome of all the cases.
		EXPECT_EQ(s.uCode, c.uCode) << s.sPrinted;
	}
}

// Converts a cube-gradient read uReads times at the end of the main
// function's first block, handing the state to fnAfterRead after each.
ConvertResult ConvertCubeGradientReads(ZEL_UINT32 uReads,
                                       const std::function<void(ZOR_STATE *, ZEL_UINT32)> &fnAfterRead)
{
	Program p;
	p.Func();
	p.Op(TVOP_TRIGGER);
	p.Op(TVOP_RET);
	p.Add(TVOP_MOV, RDst(20), {R(5)});
	// Gradients on a cube are the form that calls the shared gradient function, so this read
	// brings that function into being.
	INPUT_INST sRead = Read(TVOP_LDD, {R(0), R(1), R(2), R(3), R(4), Imm(0), Dim(TALVERN_DIMENSIONALITY_TYPE_CUBE),
	                                   Imm(0)});
	TestContext sContext;
	return ConvertProgram(sContext, FrontEndParams(ZOR_SHADERTYPE_PIXEL), p.First(), nullptr,
	                      [&](ZOR_STATE *psState) {
		                      CODEBLOCK *psBlock = psState->psMainFirstFragment->sCfg.psEntry;
		                      INPUT_CONV sConv = {nullptr, psBlock, nullptr};
		                      // psBlock moves on with each read: the next conversion starts in the
		                      // block where the previous one ended. Reusing the entry block would
		                      // put code in the wrong place.
		                      for (ZEL_UINT32 uRead = 0; uRead < uReads; uRead++) {
			                      ZEL_UINT32 uFirst;
			                      psBlock = ConvertSampleInstruction(psState, &sConv, psBlock, &sRead, &uFirst);
			                      // Runs inside the conversion, while the state and the functions
			                      // it refers to can still be inspected.
			                      fnAfterRead(psState, uRead);
		                      }
		                      // The sequence converter links the block it continues in.
		                      SetBlockUnconditional(psState, psBlock, psState->psMainFirstFragment->sCfg.psExit);
	                      });
}

// The first read creates the function and the second must reuse it. Only the call count may grow,
// otherwise each cube gradient would add another copy to the program.
TEST(TextureSample, CubeGradientsShareOneFunction)
{
	// The pointers are kept for comparison only and are not followed once the conversion has
	// returned.
	const FUNC *apsFunc[2] = {nullptr, nullptr};
	ZEL_UINT32 uCalls = 0;
	ConvertResult r = ConvertCubeGradientReads(2, [&](ZOR_STATE *psState, ZEL_UINT32 uRead) {
		apsFunc[uRead] = psState->psCubeGradientFunc;
		uCalls = psState->uCubeGradientCallCount;
	});
	ASSERT_EQ(r.uCode, TV_OK) << r.sPrinted;
	EXPECT_EQ(r.sIrReport, "");
	EXPECT_NE(apsFunc[0], nullptr);
	EXPECT_EQ(apsFunc[0], apsFunc[1]);
	EXPECT_EQ(uCalls, 2U);
}

// What the cube gradient function computes, from its description: the major
// axis of the largest coordinate (ties to the later axis), the face's s and t
// axes, and (ma x du - u x dma) / (2 ma^2) for d in d/dx, d/dy and u in s, t.
std::vector<float> CubeGradientModel(const float afIn[9])
{
	// afIn: triples (coordinate, d/dx, d/dy) of x, y, z.
	auto fnAbs = [&](int a) { return std::fabs(afIn[3 * a]); };
	// The comparisons are strict, so an axis wins only by being larger than each later one. (2, 2,
	// 1) therefore goes to y, while (1, 3, 3) and (-2, 1, -2) go to z.
	int iAxis = fnAbs(0) > fnAbs(2) ? (fnAbs(0) > fnAbs(1) ? 0 : 1) : (fnAbs(1) > fnAbs(2) ? 1 : 2);
	// Faces 0 to 2 are the positive directions of x, y and z, and 3 to 5 the negative ones.
	int iFace = afIn[3 * iAxis] >= 0.0f ? iAxis : iAxis + 3;
	struct Row {
		int iMa, iS, iT;
		bool bNegMa, bNegS, bNegT;
	};
	// Indexed by iFace. For (-3, 1, 2) the face is 3, so ma = -x = 3, s = z = 2 and t = -y = -1.
	// The negated major axis keeps ma positive on the negative faces.
	const Row asRows[6] = {{0, 2, 1, false, true, true}, {1, 0, 2, false, false, false}, {2, 0, 1, false, false, true},
	                       {0, 2, 1, true, false, true},  {1, 0, 2, true, false, true},   {2, 0, 1, true, true, true}};
	const Row &r = asRows[iFace];
	// k picks the coordinate (0), its d/dx (1) or its d/dy (2). The sign applies to all three
	// alike, since negating an axis negates its derivatives too.
	auto fnTriple = [&](int a, bool bNeg, int k) { return bNeg ? -afIn[3 * a + k] : afIn[3 * a + k]; };
	const float fMa = fnTriple(r.iMa, r.bNegMa, 0);
	// Needs a vector that is not all zero, or this divides by zero; the vectors tested below all
	// have a largest coordinate of at least 2.
	const float fK = 0.5f * (1.0f / (fMa * fMa));
	std::vector<float> afOut;
	// The outputs come as ds/dx, ds/dy, dt/dx, dt/dy, and the test compares them with the
	// function's four output registers in that order.
	for (int iU = 0; iU < 2; iU++) {
		const int iAxisU = iU == 0 ? r.iS : r.iT;
		const bool bNegU = iU == 0 ? r.bNegS : r.bNegT;
		for (int iD = 1; iD <= 2; iD++) {
			const float fDu = fnTriple(iAxisU, bNegU, iD);
			const float fU = fnTriple(iAxisU, bNegU, 0);
			const float fDma = fnTriple(r.iMa, r.bNegMa, iD);
			// For (2, 0.5, -0.25) with d/dx of (0.125, 0.25, 0.375), ma is 2 and s is 0.25, so
			// ds/dx = (2 * -0.375 - 0.25 * 0.125) / 8, about -0.0977.
			afOut.push_back((fMa * fDu - fU * fDma) * fK);
		}
	}
	return afOut;
}

// The function shared by cube gradients, run on vectors pointing at each of
// the six faces (and at the ties between axes), against the model.
TEST(TextureSample, CubeGradientFunctionProjectsOntoEachFace)
{
	// The first six vectors reach faces 0, 3, 1, 4, 2 and 5. The last three are ties, settled as
	// y, z and negative z.
	const float aafCoords[][3] = {{2.0f, 0.5f, -0.25f}, {-3.0f, 1.0f, 2.0f}, {0.5f, 4.0f, 1.0f},  {1.0f, -5.0f, 2.0f},
	                              {0.5f, 1.0f, 3.0f},   {1.0f, -2.0f, -6.0f}, {2.0f, 2.0f, 1.0f},  {1.0f, 3.0f, 3.0f},
	                              {-2.0f, 1.0f, -2.0f}};
	ConvertResult r = ConvertCubeGradientReads(1, [&](ZOR_STATE *psState, ZEL_UINT32) {
		const FUNC *psFunc = psState->psCubeGradientFunc;
		ASSERT_NE(psFunc, nullptr);
		for (const auto &afCoord : aafCoords) {
			float afIn[9];
			for (int a = 0; a < 3; a++) {
				afIn[3 * a] = afCoord[a];
				// The derivatives differ by axis and by direction: 0.125, 0.25, 0.375 for d/dx and
				// -0.75, -0.25, 0.25 for d/dy. Mixing up axes or directions therefore changes the
				// result.
				afIn[3 * a + 1] = 0.125f * static_cast<float>(a + 1);
				afIn[3 * a + 2] = -0.75f + 0.5f * static_cast<float>(a);
			}
			// A new interpreter for each vector, so that no register value from an earlier one can
			// hide a missing write.
			Interp sInterp(psState, 1);
			// The callers pass the triples in nine temporaries and read four.
			for (ZEL_UINT32 uIn = 0; uIn < 9; uIn++) {
				ZEL_UINT32 uBits;
				std::memcpy(&uBits, &afIn[uIn], sizeof(uBits));
				// The inputs follow the layout of afIn: the three values of x, then those of y,
				// then those of z.
				sInterp.SetReg(0, ZOR_REGTYPE_TEMP, psState->uCubeGradientInputBase + uIn, uBits);
			}
			// Runs the shared function directly instead of through main, so the test depends only
			// on its input and output registers.
			InterpResult sRes = sInterp.Run(psFunc);
			ASSERT_TRUE(sRes.Ok()) << sRes.Describe();
			const std::vector<float> afExpected = CubeGradientModel(afIn);
			for (ZEL_UINT32 uOut = 0; uOut < 4; uOut++) {
				InterpValue sValue = sInterp.Reg(0, ZOR_REGTYPE_TEMP, psState->uCubeGradientOutputBase + uOut);
				ASSERT_TRUE(sValue.bDefined) << uOut;
				float fGot;
				std::memcpy(&fGot, &sValue.uBits, sizeof(fGot));
				// The tolerance is relative for large values but never falls below 1e-5, so
				// results near zero are not held to an impossible precision.
				EXPECT_NEAR(fGot, afExpected[uOut], 1e-5f * std::max(1.0f, std::fabs(afExpected[uOut])))
				    << "output " << uOut << " at (" << afCoord[0] << ", " << afCoord[1] << ", " << afCoord[2]
				    << ")";
			}
		}
	});
	// A failed ASSERT in the callback leaves only the callback, so the conversion's own outcome
	// still needs a check here.
	ASSERT_EQ(r.uCode, TV_OK) << r.sPrinted;
}

} // namespace

namespace {

// Runs a texture query at the end of the main function's first block.
ConvertResult ConvertQuery(const INPUT_INST &sQuery, std::string *psDump)
{
	Program p;
	p.Func();
	p.Op(TVOP_TRIGGER);
	p.Op(TVOP_RET);
	p.Add(TVOP_MOV, RDst(20), {R(5)});
	TestContext sContext;
	return ConvertProgram(sContext, FrontEndParams(ZOR_SHADERTYPE_COMPUTE), p.First(), nullptr,
	                      [&](ZOR_STATE *psState) {
		                      CFG *psCfg = &psState->psMainFirstFragment->sCfg;
		                      // The query converters return no block; they move sConv.psBlock
		                      // along as they add blocks.
		                      INPUT_CONV sConv = {nullptr, psCfg->psEntry, nullptr};
		                      if (sQuery.eOpCode == TVOP_TEXDIM || sQuery.eOpCode == TVOP_IMAGEDIM) {
			                      ConvertTextureDimensions(psState, &sConv, &sQuery);
		                      } else {
			                      ConvertImageSamples(psState, &sConv, &sQuery);
		                      }
		                      // Links the block the query ended in, not the entry block, to the
		                      // exit. A query that tests the texture kind ends in a later block.
		                      SetBlockUnconditional(psState, sConv.psBlock, psCfg->psExit);
		                      *psDump = DumpProgram(psState);
	                      });
}

TEST(TextureQueries, DimensionsPerChannelAndRefusals)
{
	// A flat cube array: two sizes shifted by the level, the array size divided by 6, w zero.
	std::string sDump;
	// The third source is the flat cube argument, here set; all four result channels are written.
	INPUT_INST sQuery = Read(TVOP_TEXDIM, {R(0, "xxxx", TV_REGFORMAT_U32), R(1, "xxxx", TV_REGFORMAT_U32), Imm(1),
	                                       Dim(TALVERN_DIMENSIONALITY_TYPE_CUBE | TALVERN_DIMENSIONALITY_ARRAY)},
	                         TV_REGFORMAT_U32);
	ConvertResult r = ConvertQuery(sQuery, &sDump);
	ASSERT_EQ(r.uCode, TV_OK) << r.sPrinted;
	EXPECT_EQ(r.sIrReport, "");
	// Reads sDump by reference, so it counts in whichever dump was made last.
	auto Count = [&](const std::string &sWhat) {
		size_t uCount = 0;
		for (size_t u = sDump.find(sWhat); u != std::string::npos; u = sDump.find(sWhat, u + 1)) {
			uCount++;
		}
		return uCount;
	};
	// op55 is IUMAX32, op237 IUDIVMOD32 by 6, ending in the last written channel's zero.
	EXPECT_EQ(Count("op55 "), 2U) << sDump;
	EXPECT_EQ(Count("op237 "), 1U) << sDump;
	// The divisor is directly followed by a move, which ties the division to the array size
	// result. A change in the order of the emitted code would break this pattern.
	EXPECT_EQ(Count(", #0x6\n  IMOV r"), 1U) << sDump;
	// This spells out a register number and a block label, so changes to register or block
	// numbering need a new string here even if the query still works.
	EXPECT_NE(sDump.find("\n  IMOV r92, #0x0\n  -> B3"), std::string::npos) << sDump;
	// Width is bits 27..41 of pair 0: five bits of word 0 and ten of word 1.
	EXPECT_NE(sDump.find(", #0xf8000000\n"), std::string::npos) << sDump;
	// Ten bits of word 1 are bits 32 to 41 of the pair; with bits 27 to 31 from word 0 they make
	// up the 15-bit width.
	EXPECT_NE(sDump.find(", #0x3ff\n"), std::string::npos) << sDump;

	// A 1D texture may be a buffer texture: one more block tests the kind.
	sQuery = Read(TVOP_IMAGEDIM, {R(0, "xxxx", TV_REGFORMAT_U32), R(1, "xxxx", TV_REGFORMAT_U32), Imm(0),
	                              Dim(TALVERN_DIMENSIONALITY_TYPE_1D)},
	              TV_REGFORMAT_U32);
	r = ConvertQuery(sQuery, &sDump);
	ASSERT_EQ(r.uCode, TV_OK) << r.sPrinted;
	EXPECT_EQ(r.sIrReport, "");
	// A predicate in the dump shows that the block ends in a conditional branch, which the choice
	// between buffer and ordinary texture needs.
	EXPECT_NE(sDump.find("? p"), std::string::npos) << sDump;

	// Same query form with a register as the third source. It must be refused, because the
	// converter needs that value while it is choosing the code to emit.
	sQuery = Read(TVOP_TEXDIM, {R(0, "xxxx", TV_REGFORMAT_U32), R(1, "xxxx", TV_REGFORMAT_U32), R(2),
	                            Dim(TALVERN_DIMENSIONALITY_TYPE_2D)},
	              TV_REGFORMAT_U32);
	r = ConvertQuery(sQuery, &sDump);
	EXPECT_EQ(r.uCode, TV_ERR_INVALID_SRC_REG);
	EXPECT_NE(r.sPrinted.find("The 'flat cube' argument to TEXDIM/IMAGEDIM must be an immediate."),
	          std::string::npos);
}

} // namespace
