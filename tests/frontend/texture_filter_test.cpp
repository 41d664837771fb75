// Filtering of marked samples in shader code, run on the interpreter: the
// sampler descriptor picks the path, the hardware's replies (texels, weights,
// sample information) are stood in by known values, and the blended results
// are checked against a direct model of each filter.
#include <gtest/gtest.h>

#include <cstring>
#include <cmath>
#include <map>
#include <set>
#include <vector>

#include "frontend/operand_helpers.h"
#include "frontend/texture_filter.h"
#include "frontend/texture_sample.h"
#include "ir/emit.h"
#include "ir/in_reg_const.h"
#include "ir/inst_types.h"
#include "ir/saprog_result.h"
#include "ir/operand.h"
#include "support/front_end_harness.h"
#include "support/interp/interp.h"
#include "support/talvern_builder.h"

using namespace tv;

namespace {

// Goes into the read's uMemoryFlags ahead of conversion; RunFilter then expects exactly one sample
// for which SampleNeedsFilterEmulation holds.
constexpr ZEL_UINT32 FILTER_EMULATION_FLAG = 1U << 28;
// Fits in 32 bits, so the low base word carries the whole address and RunFilter sets the high word
// to 0.
constexpr ZEL_UINT64 DESCRIPTOR_BASE = 0x10000;
// The model scales the fraction replies by this, so even a reply of 1.0 stays below 1. The level
// fraction 0.375 becomes about 0.3735.
constexpr float MAX_FRACTION = 255.0f / 256.0f;

// Goes through memcpy because reading a float through an integer pointer would break the aliasing
// rules.
ZEL_UINT32 FloatBits(float f)
{
	ZEL_UINT32 u;
	std::memcpy(&u, &f, 4);
	return u;
}

float BitsFloat(ZEL_UINT32 u)
{
	float f;
	std::memcpy(&f, &u, 4);
	return f;
}

// Filled by position in the cases: minification filter, magnification filter, mip, then minimum
// and maximum LOD. {LINEAR, POINT, 0} is thus linear only when minifying.
struct Sampler {
	ZEL_UINT32 uMinFilter;
	ZEL_UINT32 uMagFilter;
	ZEL_UINT32 uMip;
	// 8.8 fixed point.
	ZEL_UINT32 uMinLOD = 0;
	// 4095 / 256, about 15.996, which lies above the LODs used in the cases that leave it alone.
	ZEL_UINT32 uMaxLOD = 0xFFF;
};

std::vector<ZEL_UINT8> DescriptorBytes(const Sampler &s)
{
	// The fields are ORed in unmasked, so a minimum LOD wider than 12 bits would run into the
	// maximum LOD at bit 25.
	ZEL_UINT64 uPair = (static_cast<ZEL_UINT64>(s.uMinLOD) << 13) | (static_cast<ZEL_UINT64>(s.uMaxLOD) << 25) |
	                   (static_cast<ZEL_UINT64>(s.uMagFilter) << 40) |
	                   (static_cast<ZEL_UINT64>(s.uMinFilter) << 42) | (static_cast<ZEL_UINT64>(s.uMip) << 44);
	std::vector<ZEL_UINT8> ab(16, 0);
	// Low byte first; the second half of the 16 bytes stays zero. A minimum LOD of 0x80 (0.5) is
	// bit 20 of the pair, so it appears as 0x10 in byte 2.
	for (ZEL_UINT32 u = 0; u < 8; u++) {
		ab[u] = static_cast<ZEL_UINT8>(uPair >> (8 * u));
	}
	return ab;
}

// The stand-in replies of the hardware. Sample information: per level, the
// fractions u, v, w, the implicit LOD's integer (result 4, scaled by 255 and
// biased by 128) and fraction (6), and the fraction between levels (5).
struct Replies {
	// Seven values per level, so level e starts at 7 * e. Entry 4 is 0, which makes the default
	// implicit LOD -128. The level fractions of the two levels differ (0.375 and 0.5), so blending
	// by the second one would change the result.
	float afInfo[14] = {0.25f, 0.75f, 0.5f, 0, 0, 0.375f, 0, 0.125f, 0.625f, 0.875f, 0, 0, 0.5f, 0};
	// A texel result d of a footprint or a combined sample.
	static float Texel(ZEL_UINT32 d) { return 10.0f + static_cast<float>(d); }
	// Weight k of level e of a combined sample.
	static float Weight(ZEL_UINT32 e, ZEL_UINT32 k) { return 0.0625f * static_cast<float>(k + 1) + 0.5f * e; }
	// Result d of a sample the hardware filters itself.
	static float Plain(ZEL_UINT32 d) { return 1000.0f + static_cast<float>(d); }
};

float ReplyFor(const Replies &r, const INST *psSmp, ZEL_UINT32 uDest)
{
	const SMP_PARAMS *p = psSmp->u.psSmp;
	ZEL_UINT32 uChan = p->uChannelCount;
	switch (p->eReturnData) {
	case SMP_RETURNDATA_SAMPLEINFO:
		return r.afInfo[uDest];
	case SMP_RETURNDATA_RAWSAMPLES:
		return Replies::Texel(uDest);
	case SMP_RETURNDATA_BOTH: {
		// Each level gives four texels and then four weights: 20 results with four channels.
		// Result 37 is level 1, k = 17, so weight 1 of that level: 0.0625 * 2 + 0.5 = 0.625.
		ZEL_UINT32 uLevelSize = 4 * uChan + 4;
		ZEL_UINT32 e = uDest / uLevelSize;
		ZEL_UINT32 k = uDest % uLevelSize;
		// Texel takes the index over both levels, not k, so level 1 starts at texel value 30 and
		// cannot be confused with level 0.
		return k < 4 * uChan ? Replies::Texel(uDest) : Replies::Weight(e, k - 4 * uChan);
	}
	default:
		// Starting at 1000, these values lie far above the blended results of the cases, so taking
		// the hardware path by mistake shows up at once.
		return Replies::Plain(uDest);
	}
}

// sFault reports trouble met inside the conversion callback, where uCode may still be TV_OK. Check
// both before reading afResult, which stays short when the callback returns early.
struct FilterRun {
	ZEL_UINT32 uCode = TV_OK;
	std::string sPrinted;
	std::string sFault;
	std::vector<float> afResult;
	// eReturnData of the samples left after the emulation, in block order.
	std::multiset<ZEL_UINT32> aeSamples;
	// Keyed by eReturnData. Samples of the same kind overwrite each other's entry, so it holds the
	// count of the last one in block order.
	std::map<ZEL_UINT32, ZEL_UINT32> mDestCounts;
};

// Converts a read from the coordinates in r0, state 0 and the LOD in r3.x, emulates its filter, stands in for the samples left and runs it.
FilterRun RunFilter(ZEL_INT32 eRead, ZEL_UINT32 eShaderType, ZEL_UINT32 eDim, const Sampler &sSampler, float fLOD,
                    const Replies &sReplies)
{
	FilterRun sOut;
	Program p;
	p.Func();
	p.Op(TVOP_RET);
	// Unreachable: only makes the read's registers part of the program.
	for (ZEL_UINT32 u = 0; u < 4; u++) {
		p.Add(TVOP_MOV, RDst(20 + u), {R(u)});
	}
	INPUT_REGISTER sDim = Src(TVREG_TYPE_IMAGE_DIMENSIONALITY, eDim);
	// The read is built in a program of its own, so that p is converted without it and the
	// callback can convert it by hand.
	Program sReadProgram;
	// LDL takes one source more than LD: the LOD in r3 sits between the state registers and the
	// offsets, moving the later operands up by one.
	INPUT_INST sRead = eRead == TVOP_LDL
	                       ? sReadProgram.Add(eRead, RDst(20), {R(0), R(1), R(2), R(3), Imm(0), sDim, Imm(0)})
	                       : sReadProgram.Add(eRead, RDst(20), {R(0), R(1), R(2), Imm(0), sDim, Imm(0)});
	// sRead is a copy that is converted alone, so it must not lead on into another instruction.
	sRead.psNext = nullptr;
	sRead.uMemoryFlags = FILTER_EMULATION_FLAG;

	TestContext sContext;
	ConvertResult r = ConvertProgram(sContext, FrontEndParams(eShaderType), p.First(), nullptr, [&](ZOR_STATE *psState) {
		CODEBLOCK *psEntry = psState->psMainFirstFragment->sCfg.psEntry;
		INPUT_CONV sConv = {nullptr, psEntry, nullptr};
		ZEL_UINT32 uFirstResult = 0;
		ConvertSampleInstruction(psState, &sConv, psEntry, &sRead, &uFirstResult);
		FUNC *psMain = psState->psMainFirstFragment;
		// The marked samples are gathered before anything is emulated, so this walk does not run
		// over instructions while they are being replaced.
		std::vector<INST *> apsMarked;
		for (ZEL_UINT32 b = 0; b < psMain->sCfg.uNumBlocks; b++) {
			for (INST *i = GetFirstInst(psMain->sCfg.apsAllBlocks[b]); i != nullptr; i = GetNextInst(i)) {
				if (g_psInstDesc[i->eOpcode].eType == ZOR_INST_TYPE_SMP && SampleNeedsFilterEmulation(psState, i)) {
					apsMarked.push_back(i);
				}
			}
		}
		// Leaves only the callback; the caller learns of it through sFault. Without this check an
		// empty vector would be indexed below.
		if (apsMarked.size() != 1) {
			sOut.sFault = "expected one marked sample";
			return;
		}
		EmulateSampleFilter(psState, apsMarked[0]);

		// Each sample left becomes moves of the stand-in replies under its predicate.
		std::vector<INST *> apsSamples;
		// The block count is read anew, so that samples in blocks added by the emulation are found
		// too.
		for (ZEL_UINT32 b = 0; b < psMain->sCfg.uNumBlocks; b++) {
			for (INST *i = GetFirstInst(psMain->sCfg.apsAllBlocks[b]); i != nullptr; i = GetNextInst(i)) {
				if (g_psInstDesc[i->eOpcode].eType == ZOR_INST_TYPE_SMP) {
					apsSamples.push_back(i);
				}
			}
		}
		for (INST *psSmp : apsSamples) {
			// The emulation must not leave a sample that still asks for emulation.
			EXPECT_EQ(SmpFilterEmulation(psSmp->u.psSmp), 0U);
			sOut.aeSamples.insert(psSmp->u.psSmp->eReturnData);
			sOut.mDestCounts[psSmp->u.psSmp->eReturnData] = psSmp->uDestCount;
			for (ZEL_UINT32 d = 0; d < psSmp->uDestCount; d++) {
				ARG sValue;
				InitInstArg(psState, ZOR_REGTYPE_IMMEDIATE, FloatBits(ReplyFor(sReplies, psSmp, d)), &sValue);
				// Each move writes the very register the sample would have written, so the
				// blending code that reads it needs no change.
				INST *psMove =
				    EmitInst1Src(psState, psSmp->psBlock, nullptr, psSmp, IMOV, &psSmp->asDest[d], &sValue);
				// A sample whose predicate is false writes nothing. Moves without the predicate
				// would write their values on that path as well.
				CopyPredicate(psState, psMove, psSmp);
			}
			// Comes after the moves, which still need the sample's parameters, destinations and
			// predicate. Walking the collected list rather than the block avoids stepping on from
			// a freed instruction.
			RemoveAndFreeInst(psState, psSmp);
		}

		Interp sInterp(psState, 1);
		// These are the registers the converted read takes as inputs: coordinates of 0.5, state
		// registers of 0, and the LOD copied to all channels of r3.
		for (ZEL_UINT32 c = 0; c < 4; c++) {
			sInterp.SetReg(0, ZOR_REGTYPE_TEMP, GetInputTempRegister(psState, 0, c), FloatBits(0.5f));
			sInterp.SetReg(0, ZOR_REGTYPE_TEMP, GetInputTempRegister(psState, 1, c), 0);
			sInterp.SetReg(0, ZOR_REGTYPE_TEMP, GetInputTempRegister(psState, 2, c), 0);
			sInterp.SetReg(0, ZOR_REGTYPE_TEMP, GetInputTempRegister(psState, 3, c), FloatBits(fLOD));
		}
		// The driver fills the base pair: two constants of buffer 39, low word then high word.
		ZEL_UINT32 uBaseWords = 0;
		for (const ZOR_LIST_ENTRY *psEntry = psState->sConstCalcProg.sInRegisterConstList.psHead; psEntry != nullptr;
		     psEntry = psEntry->psNext) {
			const DRIVER_CONST *psConst = DRIVER_CONST_FROM_ENTRY(psEntry);
			if (psConst->eFormat == 12U) {
				EXPECT_EQ(psConst->uSrcBuffer, ZOR_DRIVER_CONSTS_BUFFER);
				// The position is counted in bits: the low word is at 0 and the high word at 32.
				EXPECT_EQ(psConst->uNum, 32U * uBaseWords);
				EXPECT_EQ(psConst->psResult->psOutFixedReg->auVRegNum[0], psState->auTextureStateBase[uBaseWords]);
				uBaseWords++;
			}
		}
		// With fewer than two words, the descriptor address set below would be incomplete.
		EXPECT_EQ(uBaseWords, 2U);
		sInterp.SetReg(0, ZOR_REGTYPE_TEMP, psState->auTextureStateBase[0], static_cast<ZEL_UINT32>(DESCRIPTOR_BASE));
		sInterp.SetReg(0, ZOR_REGTYPE_TEMP, psState->auTextureStateBase[1], 0);
		// State 0 has its descriptor at offset 0, so the sampler's bytes go right at the base.
		sInterp.AddBuffer(DESCRIPTOR_BASE, DescriptorBytes(sSampler));
		InterpResult sRes = sInterp.Run(psMain);
		if (!sRes.Ok()) {
			sOut.sFault = sRes.Describe();
			return;
		}
		for (ZEL_UINT32 c = 0; c < 4; c++) {
			InterpValue v = sInterp.Reg(0, ZOR_REGTYPE_TEMP, uFirstResult + c);
			// Catches a channel that the taken path never wrote, instead of comparing whatever the
			// register holds.
			if (!v.bDefined) {
				sOut.sFault = "result " + std::to_string(c) + " is undefined";
				return;
			}
			sOut.afResult.push_back(BitsFloat(v.uBits));
		}
	});
	sOut.uCode = r.uCode;
	sOut.sPrinted = r.sPrinted + r.sIrReport;
	return sOut;
}

// The models of the filters over the stand-in replies, four channels.
enum class Path { Hardware, Combined, Footprint, PointLevels };

// uLevels matters to the combined and footprint paths, uLayers to the footprint alone. The point
// path blends two levels in any case.
std::vector<float> Expected(Path ePath, ZEL_UINT32 uLevels, ZEL_UINT32 uLayers, const Replies &r)
{
	const ZEL_UINT32 uChan = 4;
	std::vector<float> af(uChan, 0.0f);
	float fLevelFraction = r.afInfo[5] * MAX_FRACTION;
	for (ZEL_UINT32 c = 0; c < uChan; c++) {
		switch (ePath) {
		case Path::Hardware:
			af[c] = Replies::Plain(c);
			break;
		case Path::Combined:
			for (ZEL_UINT32 e = 0; e < uLevels; e++) {
				for (ZEL_UINT32 i = 0; i < 4; i++) {
					// Weights run opposite to texels: texel i takes weight 3 - i. For channel 0 of
					// level 0 this is 10 * 0.25 + 14 * 0.1875 + 18 * 0.125 + 22 * 0.0625 = 8.75.
					af[c] += Replies::Texel(e * (4 * uChan + 4) + i * uChan + c) * Replies::Weight(e, 3 - i);
				}
			}
			break;
		case Path::PointLevels:
			// The second level's texel follows the first's four channels. Channel 0 blends 10 and
			// 14 by 0.3735, giving about 11.494.
			af[c] = (1 - fLevelFraction) * Replies::Texel(c) + fLevelFraction * Replies::Texel(uChan + c);
			break;
		case Path::Footprint:
			for (ZEL_UINT32 e = 0; e < uLevels; e++) {
				// A single level keeps its full weight; with two, the weights add up to 1.
				float fLevelWeight = uLevels == 1 ? 1.0f : (e == 0 ? 1 - fLevelFraction : fLevelFraction);
				float fU = r.afInfo[7 * e + 0] * MAX_FRACTION;
				float fV = r.afInfo[7 * e + 1] * MAX_FRACTION;
				float fW = r.afInfo[7 * e + 2] * MAX_FRACTION;
				ZEL_UINT32 uTexel = 0;
				for (ZEL_UINT32 z = 0; z < uLayers; z++) {
					for (ZEL_UINT32 y = 0; y < 2; y++) {
						for (ZEL_UINT32 x = 0; x < 2; x++) {
							// x runs fastest, then y, then z, matching the order in which uTexel
							// counts. A set coordinate takes the fraction, a clear one the
							// remainder.
							float fWeight = (x ? fU : 1 - fU) * (y ? fV : 1 - fV);
							if (uLayers == 2) {
								fWeight *= z ? fW : 1 - fW;
							}
							// Level 1 starts after all texels of level 0: at result 32 for two
							// layers and four channels.
							ZEL_UINT32 d = e * uLayers * 4 * uChan + uTexel * uChan + c;
							af[c] += fWeight * fLevelWeight * Replies::Texel(d);
							uTexel++;
						}
					}
				}
			}
			break;
		}
	}
	return af;
}

constexpr ZEL_UINT32 POINT = 0;
constexpr ZEL_UINT32 LINEAR = 1;
constexpr ZEL_UINT32 DIM_2D = TALVERN_DIMENSIONALITY_TYPE_2D;
constexpr ZEL_UINT32 DIM_3D = TALVERN_DIMENSIONALITY_TYPE_3D;

// Each case names the path and level count that its sampler and LOD should lead to. The descriptor
// is read when the program runs, so the blended values themselves show which arm was taken.
TEST(TextureFilter, SamplerStateSelectsAndBlends)
{
	// An implicit LOD of floor(255 x r4 - 128) + r6 x 255/256: r4 = 130/255 gives 2.
	Replies sPositiveLOD;
	sPositiveLOD.afInfo[4] = 130.0f / 255.0f;
	Replies sNegativeLOD;
	sNegativeLOD.afInfo[4] = 120.0f / 255.0f;
	struct Case {
		const char *pszName;
		ZEL_INT32 eRead;
		ZEL_UINT32 eShaderType;
		ZEL_UINT32 eDim;
		Sampler sSampler;
		float fLOD;
		Replies sReplies;
		// The filter follows from the sign of the final LOD. The half added by the mip flag lifts
		// -0.25 above 0 and so picks the minification filter; a minimum of 0x80 turns an explicit
		// 0 into 0.5 with the same effect.
		Path ePath;
		ZEL_UINT32 uLevels;
	} asCases[] = {
	    {"2D linear, one level: four texels of level 0", TVOP_LD, ZOR_SHADERTYPE_PIXEL, DIM_2D, {LINEAR, LINEAR, 0},
	     0, Replies(), Path::Combined, 1},
	    {"2D linear, two levels", TVOP_LD, ZOR_SHADERTYPE_PIXEL, DIM_2D, {LINEAR, LINEAR, 1}, 0, Replies(),
	     Path::Combined, 2},
	    {"2D point, one level: the hardware filters", TVOP_LD, ZOR_SHADERTYPE_PIXEL, DIM_2D, {POINT, POINT, 0}, 0,
	     Replies(), Path::Hardware, 1},
	    {"2D point, two levels blended by the level fraction", TVOP_LD, ZOR_SHADERTYPE_PIXEL, DIM_2D,
	     {POINT, POINT, 1}, 0, Replies(), Path::PointLevels, 2},
	    {"3D linear, one level: eight texels", TVOP_LD, ZOR_SHADERTYPE_PIXEL, DIM_3D, {LINEAR, LINEAR, 0}, 0,
	     Replies(), Path::Footprint, 1},
	    {"3D linear, two levels", TVOP_LD, ZOR_SHADERTYPE_PIXEL, DIM_3D, {LINEAR, LINEAR, 1}, 0, Replies(),
	     Path::Footprint, 2},
	    {"3D point, two levels", TVOP_LD, ZOR_SHADERTYPE_PIXEL, DIM_3D, {POINT, POINT, 1}, 0, Replies(),
	     Path::PointLevels, 2},
	    {"explicit LOD -3 clamps to 0: magnification", TVOP_LDL, ZOR_SHADERTYPE_PIXEL, DIM_2D,
	     {LINEAR, POINT, 0, 0, 0xF00}, -3.0f, Replies(), Path::Hardware, 1},
	    {"explicit LOD 2: minification", TVOP_LDL, ZOR_SHADERTYPE_PIXEL, DIM_2D, {LINEAR, POINT, 0, 0, 0xF00}, 2.0f,
	     Replies(), Path::Combined, 1},
	    {"explicit LOD 2 above a maximum of 0: magnification", TVOP_LDL, ZOR_SHADERTYPE_PIXEL, DIM_2D,
	     {LINEAR, POINT, 0, 0, 0}, 2.0f, Replies(), Path::Hardware, 1},
	    {"explicit LOD -0.25 raised by the mip flag's half: minification", TVOP_LDL, ZOR_SHADERTYPE_PIXEL, DIM_2D,
	     {LINEAR, POINT, 1, 0x0, 0xF00}, -0.25f, Replies(), Path::Combined, 2},
	    {"minimum LOD 0.5 over an explicit 0: minification", TVOP_LDL, ZOR_SHADERTYPE_PIXEL, DIM_2D,
	     {POINT, LINEAR, 0, 0x80, 0xF00}, 0.0f, Replies(), Path::Hardware, 1},
	    {"implicit LOD 2: minification", TVOP_LD, ZOR_SHADERTYPE_PIXEL, DIM_2D, {LINEAR, POINT, 0}, 0, sPositiveLOD,
	     Path::Combined, 1},
	    {"implicit LOD -8: magnification", TVOP_LD, ZOR_SHADERTYPE_PIXEL, DIM_2D, {LINEAR, POINT, 0}, 0,
	     sNegativeLOD, Path::Hardware, 1},
	    {"vertex read at level 0: magnification", TVOP_LD, ZOR_SHADERTYPE_VERTEX, DIM_2D, {POINT, LINEAR, 0}, 0,
	     Replies(), Path::Combined, 1},
	};
	for (const Case &c : asCases) {
		SCOPED_TRACE(c.pszName);
		FilterRun s = RunFilter(c.eRead, c.eShaderType, c.eDim, c.sSampler, c.fLOD, c.sReplies);
		ASSERT_EQ(s.uCode, TV_OK) << s.sPrinted;
		ASSERT_EQ(s.sFault, "");
		ASSERT_EQ(s.afResult.size(), 4U);
		// Only volumes have a second layer; the other paths ignore the layer count.
		std::vector<float> afWant = Expected(c.ePath, c.uLevels, c.eDim == DIM_3D ? 2U : 1U, c.sReplies);
		for (ZEL_UINT32 u = 0; u < 4; u++) {
			// The tolerance grows with the expected value: 8.75 allows a difference of about
			// 0.00975.
			EXPECT_NEAR(s.afResult[u], afWant[u], 1e-3f * (1.0f + std::fabs(afWant[u]))) << "channel " << u;
		}
	}
}

// The counts cover the samples of all arms in the program, whichever one the sampler would pick,
// because RunFilter records them before the run.
TEST(TextureFilter, HardwareRequestsPerTextureKind)
{
	// What the emulation asks of the texture unit: result counts of each
	// reply for four channels.
	FilterRun s = RunFilter(TVOP_LD, ZOR_SHADERTYPE_PIXEL, DIM_2D, {LINEAR, LINEAR, 0}, 0, Replies());
	ASSERT_EQ(s.sFault, "") << s.sPrinted;
	// Sample information for the implicit LOD and for the point path's two levels.
	EXPECT_EQ(s.aeSamples.count(SMP_RETURNDATA_BOTH), 1U);
	// Two levels of 20 results each, although this sampler's mip field is 0: the request is the
	// same for one level and two.
	EXPECT_EQ(s.mDestCounts[SMP_RETURNDATA_BOTH], 8U * 4U + 8U);
	EXPECT_EQ(s.aeSamples.count(SMP_RETURNDATA_SAMPLEINFO), 2U);
	EXPECT_EQ(s.mDestCounts[SMP_RETURNDATA_SAMPLEINFO], 14U);
	// One texel of four channels from each of two levels, for the point path.
	EXPECT_EQ(s.mDestCounts[SMP_RETURNDATA_RAWSAMPLES], 2U * 4U);
	EXPECT_EQ(s.aeSamples.count(SMP_RETURNDATA_NORMAL), 1U);

	s = RunFilter(TVOP_LD, ZOR_SHADERTYPE_PIXEL, DIM_3D, {LINEAR, POINT, 0}, 0, Replies());
	ASSERT_EQ(s.sFault, "") << s.sPrinted;
	// The LOD choice, the two linear arms and the point arm each read sample information.
	EXPECT_EQ(s.aeSamples.count(SMP_RETURNDATA_SAMPLEINFO), 4U);
	EXPECT_EQ(s.aeSamples.count(SMP_RETURNDATA_RAWSAMPLES), 3U);
	// A volume has no combined sample here; its weights are worked out from the fractions in the
	// sample information.
	EXPECT_EQ(s.aeSamples.count(SMP_RETURNDATA_BOTH), 0U);
}

} // namespace
