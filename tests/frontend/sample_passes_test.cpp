// The two pipeline callbacks on samples: folding a reciprocal-multiplied
// coordinate set into a projected sample, and dropping the results no one
// reads. Samples come from the texture-read conversion and are then reshaped
// by hand where a form (a projection pattern, a texel-and-weight reply)
// comes from another pass.
#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <vector>

#include "frontend/texture_sample.h"
#include "ir/inst_query.h"
#include "ir/emit.h"
#include "ir/inst_copy.h"
#include "ir/inst_types.h"
#include "ir/operand.h"
#include "ir/srcmod.h"
#include "ir/usedef_query.h"
#include "support/ir_block_fixture.h"

namespace {

constexpr ZEL_UINT32 DIM_2D = TALVERN_DIMENSIONALITY_TYPE_2D;
constexpr ZEL_UINT32 DIM_2D_ARRAY = TALVERN_DIMENSIONALITY_TYPE_2D | TALVERN_DIMENSIONALITY_ARRAY;
constexpr ZEL_UINT32 DIM_3D = TALVERN_DIMENSIONALITY_TYPE_3D;

ARG TempArg(ZOR_STATE *psState, ZEL_UINT32 uNumber)
{
	ARG s;
	InitInstArg(psState, ZOR_REGTYPE_TEMP, uNumber, &s);
	return s;
}

class SamplePassTest : public IrBlockTest {
protected:
	bool bChains = false;

public:
	void RunSample(ZEL_UINT32 eDim, const std::function<void(INST *)> &fnBody) { WithSample(eDim, fnBody); }

protected:
	// A plain sample of a 2D array (x, y, array index) or of another
	// dimensionality without an index, four results, at the end of a block;
	// fnBody runs on it with chains on.
	void WithSample(ZEL_UINT32 eDim, const std::function<void(INST *)> &fnBody)
	{
		if (!bChains) {
			Chains(true);
			bChains = true;
		}
		Ok([&] {
			FUNC *psFunc = B.Func();
			CODEBLOCK *psBlock = psFunc->sCfg.psEntry;
			SAMPLE_PARAMS sParams = {};
			ARG sUnused;
			InitInstArg(psState, ZOR_REGTYPE_UNUSEDSOURCE, 0, &sUnused);
			sParams.sLOD = sParams.sExtraComponent = sParams.sArrayIndex = sParams.sDepthReference =
			    sParams.sSampleIndex = sUnused;
			for (ARG &sArg : sParams.asGradients) {
				sArg = sUnused;
			}
			for (ARG &sArg : sParams.asOffsets) {
				sArg = sUnused;
			}
			sParams.sTextureState = TempArg(psState, Temp());
			sParams.sSamplerState = TempArg(psState, Temp());
			sParams.eDimensionality = eDim & 3U;
			sParams.uCoordCount = GetDimensionalityCoordCount(eDim & 3U);
			sParams.uTextureNum = ZOR_UNDEF;
			for (ZEL_UINT32 u = 0; u < 3; u++) {
				sParams.asCoords[u] = u < sParams.uCoordCount ? TempArg(psState, Temp()) : sUnused;
			}
			if (eDim & TALVERN_DIMENSIONALITY_ARRAY) {
				sParams.bArrayIndex = ZEL_TRUE;
				sParams.sArrayIndex = TempArg(psState, Temp());
			}
			sParams.bFloatResult = ZEL_TRUE;
			ARG asDest[4];
			for (ARG &sDest : asDest) {
				sDest = TempArg(psState, Temp());
			}
			INST *psSmp = EmitSampleByLODMode(psState, psBlock, 4, asDest, 4, SMP_RETURNDATA_NORMAL, &sParams);
			fnBody(psSmp);
		});
	}
};

ARG ImmArg(ZOR_STATE *psState, ZEL_UINT32 uValue)
{
	ARG s;
	InitInstArg(psState, ZOR_REGTYPE_IMMEDIATE, uValue, &s);
	return s;
}

// A new temporary defined by an IMOV of an immediate before psBefore.
ARG DefinedTemp(ZOR_STATE *psState, INST *psBefore, ZEL_UINT32 uValue)
{
	ARG sTemp = MakeNewTempArg(psState);
	ARG sImm = ImmArg(psState, uValue);
	EmitInst1Src(psState, psBefore->psBlock, nullptr, psBefore, IMOV, &sTemp, &sImm);
	return sTemp;
}

TEST_F(SamplePassTest, ReciprocalMultipliedCoordinatesFold)
{
	// Coordinate j of the sample is IFMUL(a_j, b_j); the slots name x, y, the
	// reciprocal r = IFRCP(w), a second reciprocal r2, or an IFMUL-made value.
	enum Slot { X, Y, Rcp, Rcp2, NotRcp };
	struct Case {
		const char *pszName;
		Slot aeOps[2][2];
		// Negate on operand k of coordinate j's IFMUL.
		int iNegCoord = -1;
		int iNegOp = -1;
		bool bFolds;
	} asCases[] = {
	    {"x r, y r", {{X, Rcp}, {Y, Rcp}}, -1, -1, true},
	    {"r x, y r: the common operand found in either place", {{Rcp, X}, {Y, Rcp}}, -1, -1, true},
	    {"negated x is copied with its negate", {{X, Rcp}, {Y, Rcp}}, 0, 0, true},
	    {"negated r on one coordinate", {{X, Rcp}, {Y, Rcp}}, 1, 1, false},
	    {"two different reciprocals", {{X, Rcp}, {Y, Rcp2}}, -1, -1, false},
	    {"the common factor is not a reciprocal", {{X, NotRcp}, {Y, NotRcp}}, -1, -1, false},
	};
	for (const Case &c : asCases) {
		SCOPED_TRACE(c.pszName);
		ARG asWant[4];
		ZEL_UINT32 auBefore[4] = {};
		ZEL_UINT32 uOldDataSize = 0;
		WithSample(DIM_2D_ARRAY, [&](INST *psSmp) {
			SMP_PARAMS *psP = psSmp->u.psSmp;
			ASSERT_EQ(psP->uDataSize, 3U);
			ARG sX = DefinedTemp(psState, psSmp, 0x3F800000);
			ARG sY = DefinedTemp(psState, psSmp, 0x40000000);
			ARG sW = DefinedTemp(psState, psSmp, 0x40800000);
			ARG sR = MakeNewTempArg(psState);
			EmitInst1Src(psState, psSmp->psBlock, nullptr, psSmp, IFRCP, &sR, &sW);
			ARG sR2 = MakeNewTempArg(psState);
			EmitInst1Src(psState, psSmp->psBlock, nullptr, psSmp, IFRCP, &sR2, &sW);
			ARG sNotRcp = MakeNewTempArg(psState);
			EmitInst2Src(psState, psSmp->psBlock, nullptr, psSmp, IFMUL, &sNotRcp, &sW, &sW);
			const ARG *apsSlot[] = {&sX, &sY, &sR, &sR2, &sNotRcp};
			for (ZEL_UINT32 j = 0; j < 2; j++) {
				ARG sCoord = MakeNewTempArg(psState);
				INST *psMul = EmitInst2Src(psState, psSmp->psBlock, nullptr, psSmp, IFMUL, &sCoord,
				                           apsSlot[c.aeOps[j][0]], apsSlot[c.aeOps[j][1]]);
				if (c.iNegCoord == static_cast<int>(j)) {
					SetNegateModifier(psState, psMul, static_cast<ZEL_UINT32>(c.iNegOp), ZEL_TRUE);
				}
				SetSrcFromArg(psState, psSmp, SMP_DATA_ARG_START + j, &sCoord);
			}
			uOldDataSize = psP->uDataSize;
			for (ZEL_UINT32 u = 0; u < uOldDataSize; u++) {
				auBefore[u] = psSmp->asArg[SMP_DATA_ARG_START + u].uNumber;
			}
			asWant[0] = sX;
			asWant[1] = sY;
			asWant[2] = sW;
			asWant[3] = psSmp->asArg[SMP_DATA_ARG_START + 2];

			FoldProjectionIntoSample(psState, psSmp, nullptr);
			if (!c.bFolds) {
				EXPECT_EQ(psP->bProjected, 0U);
				ASSERT_EQ(psP->uDataSize, uOldDataSize);
				for (ZEL_UINT32 u = 0; u < uOldDataSize; u++) {
					EXPECT_EQ(psSmp->asArg[SMP_DATA_ARG_START + u].uNumber, auBefore[u]) << u;
				}
				return;
			}
			EXPECT_EQ(psP->bProjected, 1U);
			ASSERT_EQ(psP->uDataSize, 4U);
			// The divisor is the projection group, the array index moves after it.
			EXPECT_EQ(GetSmpLODArgIndex(psState, psSmp), 4U);
			for (ZEL_UINT32 u = 0; u < 4; u++) {
				const ARG *psArg = &psSmp->asArg[SMP_DATA_ARG_START + u];
				EXPECT_FALSE(HasAnySourceModifier(psState, psSmp, SMP_DATA_ARG_START + u)) << u;
				if (c.iNegCoord >= 0 && u == static_cast<ZEL_UINT32>(c.iNegCoord)) {
					// A new temporary holding -x.
					INST *psDef = UseDefGetDefInst(psState, ZOR_REGTYPE_TEMP, psArg->uNumber, nullptr);
					ASSERT_NE(psDef, nullptr);
					EXPECT_EQ(psDef->eOpcode, IFMOV);
					EXPECT_TRUE(EqualArgs(&psDef->asArg[0], &asWant[u]));
					EXPECT_TRUE(GetNegateModifier(psState, psDef, 0));
					continue;
				}
				EXPECT_TRUE(EqualArgs(psArg, &asWant[u])) << u;
			}
			// Folding twice changes nothing.
			FoldProjectionIntoSample(psState, psSmp, nullptr);
			EXPECT_EQ(psP->uDataSize, 4U);
		});
	}
}

// Outcome of unpacking: the surviving destinations as indices of the
// destinations before, the channel count, or the sample gone.
struct Unpacked {
	bool bRemoved = false;
	ZEL_UINT32 uChannelCount = 0;
	std::vector<ZEL_UINT32> auDests;
};

// Reshapes the sample (fnShape may grow its results), reads the destinations
// in auRead with IMOVs after it, and unpacks.
Unpacked Unpack(SamplePassTest &t, ZOR_STATE *psState, ZEL_UINT32 eDim,
                const std::function<void(ZOR_STATE *, INST *)> &fnShape, const std::set<ZEL_UINT32> &auRead)
{
	Unpacked sOut;
	t.RunSample(eDim, [&](INST *psSmp) {
		fnShape(psState, psSmp);
		std::vector<ZEL_UINT32> auRegs;
		for (ZEL_UINT32 d = 0; d < psSmp->uDestCount; d++) {
			auRegs.push_back(psSmp->asDest[d].uNumber);
		}
		for (ZEL_UINT32 d : auRead) {
			ARG sCopy = MakeNewTempArg(psState);
			ARG sResult = psSmp->asDest[d];
			EmitInst1Src(psState, psSmp->psBlock, nullptr, nullptr, IMOV, &sCopy, &sResult);
		}
		CODEBLOCK *psBlock = psSmp->psBlock;
		UnpackSampleResults(psState, psSmp, nullptr);
		for (INST *i = GetFirstInst(psBlock); i != nullptr; i = GetNextInst(i)) {
			if (i == psSmp) {
				sOut.uChannelCount = psSmp->u.psSmp->uChannelCount;
				for (ZEL_UINT32 d = 0; d < psSmp->uDestCount; d++) {
					ZEL_UINT32 uOld = 0;
					while (uOld < auRegs.size() && auRegs[uOld] != psSmp->asDest[d].uNumber) {
						uOld++;
					}
					sOut.auDests.push_back(uOld);
				}
				return;
			}
		}
		sOut.bRemoved = true;
	});
	return sOut;
}

void Keep(ZOR_STATE *, INST *) {}

// Texels and weights per level: uLevels x (groups x 4 channels, then one weight per group).
std::function<void(ZOR_STATE *, INST *)> TexelsAndWeights(ZEL_UINT32 uLevels, ZEL_UINT32 uGroups)
{
	return [=](ZOR_STATE *psState, INST *psSmp) {
		SMP_PARAMS *psP = psSmp->u.psSmp;
		psP->eReturnData = SMP_RETURNDATA_BOTH;
		psP->eFilterMode = uLevels;
		ZEL_UINT32 uCount = uLevels * (uGroups * 4 + uGroups);
		SetDestCount(psState, psSmp, uCount);
		for (ZEL_UINT32 d = 0; d < uCount; d++) {
			ARG sTemp = MakeNewTempArg(psState);
			SetDestFromArg(psState, psSmp, d, &sTemp);
		}
	};
}

std::vector<ZEL_UINT32> Range(std::initializer_list<std::pair<ZEL_UINT32, ZEL_UINT32>> asRuns)
{
	std::vector<ZEL_UINT32> au;
	for (auto [uFirst, uCount] : asRuns) {
		for (ZEL_UINT32 u = 0; u < uCount; u++) {
			au.push_back(uFirst + u);
		}
	}
	return au;
}

TEST_F(SamplePassTest, UnusedResultChannelsAreDropped)
{
	struct Case {
		const char *pszName;
		ZEL_UINT32 eDim;
		std::function<void(ZOR_STATE *, INST *)> fnShape;
		std::set<ZEL_UINT32> auRead;
		bool bRemoved;
		ZEL_UINT32 uChannelCount;
		std::vector<ZEL_UINT32> auDests;
	} asCases[] = {
	    {"nothing read: the sample goes", DIM_2D, Keep, {}, true, 0, {}},
	    {"x read", DIM_2D, Keep, {0}, false, 1, {0}},
	    {"y read keeps x before it", DIM_2D, Keep, {1}, false, 2, {0, 1}},
	    {"w read keeps all", DIM_2D, Keep, {3}, false, 4, {0, 1, 2, 3}},
	    // Bilinear 2D: groups at 0, 4, 8, 12, weights 16..19.
	    {"bilinear, y of texel 2 and weight 3", DIM_2D, TexelsAndWeights(1, 4), {9, 19}, false, 2,
	     Range({{0, 2}, {4, 2}, {8, 2}, {12, 2}, {16, 4}})},
	    {"bilinear, nothing read", DIM_2D, TexelsAndWeights(1, 4), {}, true, 0, {}},
	    {"bilinear, only a weight read keeps x", DIM_2D, TexelsAndWeights(1, 4), {17}, false, 1,
	     Range({{0, 1}, {4, 1}, {8, 1}, {12, 1}, {16, 4}})},
	    // Trilinear 3D: per level 8 groups then 8 weights; level 1 starts at 40.
	    {"trilinear volume, x of level 1's last texel", DIM_3D, TexelsAndWeights(2, 8), {40 + 7 * 4}, false, 1,
	     Range({{0, 1}, {4, 1}, {8, 1}, {12, 1}, {16, 1}, {20, 1}, {24, 1}, {28, 1}, {32, 8}, {40, 1}, {44, 1},
	            {48, 1}, {52, 1}, {56, 1}, {60, 1}, {64, 1}, {68, 1}, {72, 8}})},
	};
	for (const Case &c : asCases) {
		SCOPED_TRACE(c.pszName);
		Unpacked s = Unpack(*this, psState, c.eDim, c.fnShape, c.auRead);
		EXPECT_EQ(s.bRemoved, c.bRemoved);
		if (!c.bRemoved) {
			EXPECT_EQ(s.uChannelCount, c.uChannelCount);
			EXPECT_EQ(s.auDests, c.auDests);
		}
	}
}

// The result layout is the compiler's own record: a broken one is an internal error.
TEST_F(SamplePassTest, FootprintNotAMultipleOfTheChannelCount)
{
	std::string sText;
	INST *psSample = nullptr;
	WithSample(DIM_2D, [&](INST *psSmp) {
		psSmp->u.psSmp->eReturnData = SMP_RETURNDATA_RAWSAMPLES;
		psSmp->u.psSmp->uChannelCount = 3;
		psSample = psSmp;
	});
	sText = Abort([&] { UnpackSampleResults(psState, psSample, nullptr); });
	EXPECT_EQ(sText, "(psInst->uDestCount % psInst->u.psSmp->uChannelCount) == 0");
}

TEST_F(SamplePassTest, FilterModePastTrilinear)
{
	std::string sText;
	INST *psSample = nullptr;
	WithSample(DIM_2D, [&](INST *psSmp) {
		TexelsAndWeights(1, 4)(psState, psSmp);
		psSmp->u.psSmp->eFilterMode = 3;
		psSample = psSmp;
	});
	sText = Abort([&] { UnpackSampleResults(psState, psSample, nullptr); });
	EXPECT_EQ(sText, "eFilterMode == HARDWARE_FILTER_MODE_TRILINEAR");
}

} // namespace
