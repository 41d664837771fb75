// Values of the caller's program that no hardware instruction can encode are
// refused by the front end with a user code, never left for the translation
// into hardware records to find as an internal error.
#include <gtest/gtest.h>

#include <functional>

#include "frontend/texture_sample.h"
#include "support/front_end_harness.h"
#include "support/talvern_builder.h"

using namespace tv;

namespace {

// A blend word: colour and alpha operations and four factors {type, complement}.
ZEL_UINT32 BlendWord(ZEL_UINT32 uColOp, ZEL_UINT32 uAlphaOp, ZEL_UINT32 uSrcColourType, ZEL_UINT32 bComplement)
{
	// Source alpha one, destination factors zero.
	ZEL_UINT32 uWord = uColOp | (uAlphaOp << 3);
	uWord |= (uSrcColourType | (bComplement << 3)) << 6;
	uWord |= (0U | (1U << 3)) << 10;
	return uWord;
}

struct EncodableCase {
	const char *pszName;
	ZEL_UINT32 eShaderType;
	std::function<void(Program &)> pfBuild;
	ZEL_UINT32 uCode;
};

void PackProgram(Program &p, ZEL_UINT32 eFormat, ZEL_UINT32 uScale)
{
	p.Add(TVOP_PACKF32, RDst(0, 0xF, TV_REGFORMAT_U32), {C(0, 0), Imm(eFormat), Imm(uScale), Imm(0)});
}

void BlendProgram(Program &p, ZEL_UINT32 uWord, ZEL_UINT32 eFormat)
{
	p.Add(TVOP_PIXEL_BLEND, RDst(0),
	      {C(0, 0), C(1, 0), Src(TVREG_TYPE_TEMP, 1, "xyzw", TV_REGFORMAT_U32), Imm(uWord), Imm(eFormat)});
}

void SampleProgram(Program &p, ZEL_UINT32 uTexture)
{
	INPUT_REGISTER sDim = Src(TVREG_TYPE_IMAGE_DIMENSIONALITY, TALVERN_DIMENSIONALITY_TYPE_2D);
	p.Add(TVOP_LD, RDst(0), {R(1), R(2), R(3), Imm(0), sDim, Imm(uTexture)});
}

void ImageAtomicProgram(Program &p, ZEL_UINT32 uTexture)
{
	INPUT_REGISTER sDim = Src(TVREG_TYPE_IMAGE_DIMENSIONALITY, TALVERN_DIMENSIONALITY_TYPE_2D);
	p.Add(TVOP_IMAGE_ATOMIC_ADD, RDst(6, 0x1, TV_REGFORMAT_U32),
	      {R(0, "xyzw", TV_REGFORMAT_I32), R(1), R(2), R(3), R(4, "xxxx", TV_REGFORMAT_U32), R(5), sDim,
	       Imm(uTexture)});
}

const EncodableCase g_asCases[] = {
	// The pack formats whose scaled form has no hardware conversion.
	{"ScaledPackF111110", ZOR_SHADERTYPE_VERTEX, [](Program &p) { PackProgram(p, TV_PCK_FORMAT_F111110, 1); },
	 TV_ERR_INVALID_SRC_REG},
	{"ScaledPackD24S8", ZOR_SHADERTYPE_VERTEX, [](Program &p) { PackProgram(p, TV_PCK_FORMAT_D24S8, 1); },
	 TV_ERR_INVALID_SRC_REG},
	{"ScaledPackS8D24", ZOR_SHADERTYPE_VERTEX, [](Program &p) { PackProgram(p, TV_PCK_FORMAT_S8D24, 1); },
	 TV_ERR_INVALID_SRC_REG},
	{"ScaledPackU32", ZOR_SHADERTYPE_VERTEX, [](Program &p) { PackProgram(p, TV_PCK_FORMAT_U32, 1); },
	 TV_ERR_INVALID_SRC_REG},
	{"PackReserved", ZOR_SHADERTYPE_VERTEX, [](Program &p) { PackProgram(p, TV_PCK_FORMAT_RESERVED, 0); },
	 TV_ERR_INVALID_SRC_REG},
	// Blend operations past 4 and complemented saturated alpha.
	{"BlendOperation5", ZOR_SHADERTYPE_VERTEX, [](Program &p) { BlendProgram(p, BlendWord(5, 0, 0, 1), 0); },
	 TV_ERR_INVALID_SRC_REG},
	{"BlendOperation7", ZOR_SHADERTYPE_VERTEX, [](Program &p) { BlendProgram(p, BlendWord(0, 7, 0, 1), 0); },
	 TV_ERR_INVALID_SRC_REG},
	{"BlendComplementedSrcAlphaSat", ZOR_SHADERTYPE_VERTEX,
	 [](Program &p) { BlendProgram(p, BlendWord(0, 0, 7, 1), 0); }, TV_ERR_INVALID_SRC_REG},
	// A blend's result is packed with scale: a depth format has no such pack.
	{"BlendIntoD24S8", ZOR_SHADERTYPE_VERTEX,
	 [](Program &p) { BlendProgram(p, BlendWord(0, 0, 1, 0), TV_PCK_FORMAT_D24S8); }, TV_ERR_INVALID_SRC_REG},
	// Stream numbers past the hardware's four.
	{"Stream4", ZOR_SHADERTYPE_GEOMETRY, [](Program &p) { p.Add(TVOP_EMIT_STREAM, {Imm(4)}); },
	 TV_ERR_INVALID_SRC_REG},
	// Texture numbers past the samplers the output record counts.
	{"TextureNumber32", ZOR_SHADERTYPE_PIXEL, [](Program &p) { SampleProgram(p, 32); }, TV_ERR_INVALID_SRC_REG},
	{"TextureNumberHuge", ZOR_SHADERTYPE_PIXEL, [](Program &p) { SampleProgram(p, 0x10000); }, TV_ERR_INVALID_SRC_REG},
	{"ImageAtomicTextureNumber32", ZOR_SHADERTYPE_COMPUTE, [](Program &p) { ImageAtomicProgram(p, 32); },
	 TV_ERR_INVALID_SRC_REG},
};

void PrintTo(const EncodableCase &sCase, std::ostream *psOut)
{
	*psOut << sCase.pszName;
}

class EncodableInput : public testing::TestWithParam<EncodableCase> {};

TEST_P(EncodableInput, IsRefusedWithAUserCode)
{
	const EncodableCase &sCase = GetParam();
	Program p;
	p.Func();
	sCase.pfBuild(p);
	p.Op(TVOP_RET);
	TestContext sContext;
	ConvertResult r = ConvertProgram(sContext, FrontEndParams(sCase.eShaderType), p.First());
	EXPECT_EQ(r.uCode, sCase.uCode) << r.sPrinted;
}

INSTANTIATE_TEST_SUITE_P(Table, EncodableInput, testing::ValuesIn(g_asCases),
                         [](const testing::TestParamInfo<EncodableCase> &sInfo) { return sInfo.param.pszName; });

// The same programs within the limits convert.
TEST(EncodableInput, ValuesWithinTheLimitsConvert)
{
	const std::function<void(Program &)> apfBuild[] = {
	    [](Program &p) { PackProgram(p, TV_PCK_FORMAT_U8888, 1); },
	    [](Program &p) { PackProgram(p, TV_PCK_FORMAT_D24S8, 0); },
	    [](Program &p) { BlendProgram(p, BlendWord(4, 4, 7, 0), 0); },
	};
	for (const auto &pfBuild : apfBuild) {
		Program p;
		p.Func();
		pfBuild(p);
		p.Op(TVOP_RET);
		TestContext sContext;
		ConvertResult r = ConvertProgram(sContext, FrontEndParams(ZOR_SHADERTYPE_VERTEX), p.First());
		EXPECT_EQ(r.uCode, TV_OK) << r.sPrinted;
	}
	const std::pair<ZEL_UINT32, std::function<void(Program &)>> asTextures[] = {
	    {ZOR_SHADERTYPE_PIXEL, [](Program &p) { SampleProgram(p, 31); }},
	    {ZOR_SHADERTYPE_COMPUTE, [](Program &p) { ImageAtomicProgram(p, 31); }},
	};
	for (const auto &sTexture : asTextures) {
		Program p;
		p.Func();
		sTexture.second(p);
		p.Op(TVOP_RET);
		TestContext sContext;
		ConvertResult r = ConvertProgram(sContext, FrontEndParams(sTexture.first), p.First());
		EXPECT_EQ(r.uCode, TV_OK) << r.sPrinted;
	}
}

} // namespace
