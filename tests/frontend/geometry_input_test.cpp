// Geometry shaders' reads of their input vertices, and the special values a
// shader stage holds (geometry instance, domain location, primitive number,
// depth and stencil reads).
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "frontend/converters.h"
#include "frontend/tessellation.h"
#include "ir/shader_state.h"
#include "ir/vec_array.h"
#include "support/front_end_harness.h"
#include "support/ir_dump.h"
#include "support/talvern_builder.h"

using namespace tv;

namespace {

// The tessellation description is supplied for every stage, though the domain shader tests are the
// ones about it. The parameters hold a pointer to it, so it has to stay in scope until
// ConvertProgram returns.
ConvertResult Convert(Program &p, ZEL_UINT32 eShaderType, const std::function<void(ZOR_STATE *)> &fnInspect = {})
{
	TestContext sContext;
	TALVERN_COMPILE_PARAMS sParams = FrontEndParams(eShaderType);
	TALVERN_TESSELLATION_DESC sDesc{TALVERN_TESS_DOMAIN_TRIANGLE, {10, 11, 12, 13}, {14, 15}, 3, 3, 4, 0};
	sParams.psTessellationDesc = &sDesc;
	return ConvertProgram(sContext, sParams, p.First(), nullptr, fnInspect);
}

// The array elements the IIDXLOADs of the program read, in program order.
std::vector<std::string> LoadedElements(const std::string &sDump)
{
	std::vector<std::string> asElements;
	// Each match is cut from the next "arr" up to the comma after it, so an operand printed as
	// "arr0[2]," yields "arr0[2]". This relies on the dump printing another operand after the
	// array.
	for (size_t uPos = sDump.find("IIDXLOAD"); uPos != std::string::npos; uPos = sDump.find("IIDXLOAD", uPos + 1)) {
		size_t uStart = sDump.find("arr", uPos);
		size_t uEnd = sDump.find(',', uStart);
		asElements.push_back(sDump.substr(uStart, uEnd - uStart));
	}
	return asElements;
}

// This is a plain text match, so "r1" would also be counted inside "r12". Callers that look for an
// operand end the needle with a newline to prevent that.
size_t Count(const std::string &sDump, const std::string &sNeedle)
{
	size_t uCount = 0;
	for (size_t uPos = sDump.find(sNeedle); uPos != std::string::npos; uPos = sDump.find(sNeedle, uPos + 1)) {
		uCount++;
	}
	return uCount;
}

// Each channel set in the mask reads element offset + channel index. Offset 7 with mask 0xA (y and
// w) reads 7 + 1 = 8 and 7 + 3 = 10, and skipped channels cause no load.
TEST(GeometryInputs, LoadVIReadsTheElementsFromItsOffsetPerChannel)
{
	// An immediate offset 2 reads elements 2 to 5 for x to w; a register
	// offset is added to the vertex's base and reads from element 0.
	struct Case {
		const char *pszName;
		INPUT_REGISTER sOffset;
		ZEL_UINT32 uMask;
		std::vector<std::string> asElements;
	} asCases[] = {
	    {"immediate 2, xyzw", Imm(2), 0xF, {"arr0[2]", "arr0[3]", "arr0[4]", "arr0[5]"}},
	    {"immediate 7, yw", Imm(7), 0xA, {"arr0[8]", "arr0[10]"}},
	    {"register, xz", R(3, "xxxx", TV_REGFORMAT_I32), 0x5, {"arr0[0]", "arr0[2]"}},
	    // The last elements of the 128-element array.
	    {"immediate 124, xyzw", Imm(124), 0xF, {"arr0[124]", "arr0[125]", "arr0[126]", "arr0[127]"}},
	    {"immediate 127, x", Imm(127), 0x1, {"arr0[127]"}},
	};
	for (const Case &c : asCases) {
		SCOPED_TRACE(c.pszName);
		Program p;
		p.Func();
		p.Add(TVOP_LOADVI, RDst(0, c.uMask), {R(1, "xxxx", TV_REGFORMAT_U32), c.sOffset});
		p.Op(TVOP_RET);
		ZEL_UINT32 uArray = ZOR_UNDEF;
		ConvertResult r = Convert(p, ZOR_SHADERTYPE_GEOMETRY, [&](ZOR_STATE *psState) {
			uArray = psState->sShader.psVS->uGSVertexInputArray;
			// The array number is an index into apsVecArrayReg, so it must be known to be set
			// before the next line uses it. A failure here leaves the lambda, and the test body
			// goes on.
			ASSERT_NE(uArray, ZOR_UNDEF);
			EXPECT_EQ(psState->apsVecArrayReg[uArray]->uRegs, 128U);
		});
		ASSERT_EQ(r.uCode, TV_OK) << r.sPrinted;
		std::vector<std::string> asExpected = c.asElements;
		for (std::string &s : asExpected) {
			// The table is written with array 0, but the real number is known only after
			// conversion. The one character after "arr" is replaced, so array 12 would turn
			// "arr0[2]" into "arr12[2]".
			s.replace(3, 1, std::to_string(uArray));
		}
		EXPECT_EQ(LoadedElements(r.sDump), asExpected) << r.sDump;
		// The vertex stride: word 5 of driver constant buffer 23.
		EXPECT_EQ(Count(r.sDump, "ILOADCONST"), 1U);
		// The dump prints immediates in hexadecimal, and 0x17 is 23. The count of one above shows
		// that the stride is loaded once however many channels are read.
		EXPECT_NE(r.sDump.find("#0x17, #0x5"), std::string::npos) << r.sDump;
		EXPECT_EQ(r.sIrReport, "");
	}
}

// GETVIBASE writes two results, and MOVVI takes them as its two sources. Mask 0x3 on the move
// gives two loads, one each for x and y.
TEST(GeometryInputs, ByteAddressesFromGetVIBaseReadBackThroughMovVI)
{
	Program p;
	p.Func();
	INPUT_INST &sBase = p.Add(TVOP_GETVIBASE, RDst(0, 0x1, TV_REGFORMAT_U32), {R(1, "xxxx", TV_REGFORMAT_U32)});
	sBase.sDest2 = RDst(2, 0x1, TV_REGFORMAT_U32);
	p.Add(TVOP_MOVVI, RDst(3, 0x3), {R(0, "xxxx", TV_REGFORMAT_U32), R(2, "xxxx", TV_REGFORMAT_U32)});
	p.Op(TVOP_RET);
	ConvertResult r = Convert(p, ZOR_SHADERTYPE_GEOMETRY);
	ASSERT_EQ(r.uCode, TV_OK) << r.sPrinted;
	// GETVIBASE scales the element to bytes (ISHL); MOVVI scales it back (ISHR).
	EXPECT_EQ(Count(r.sDump, "IIDXLOAD"), 2U) << r.sDump;
	// The two matches are the shift left and the shift right, each by 2 bits, which is a factor of
	// 4 between elements and bytes.
	EXPECT_EQ(Count(r.sDump, ", #0x2\n"), 2U) << r.sDump;
	EXPECT_EQ(r.sIrReport, "");
}

// The array has elements 0 to 127, and the highest channel in the mask decides whether an offset
// fits. Offset 125 with all four channels ends at 125 + 3 = 128 and is refused, and so is 127 with
// channel y alone, while 127 with x is accepted in the test of LOADVI above.
TEST(GeometryInputs, RefusesCallerMistakesWithUserCodes)
{
	struct Case {
		const char *pszName;
		ZEL_UINT32 eType;
		INPUT_INST sInst;
		ZEL_UINT32 uCode;
	};
	auto Make = [](ZEL_INT32 eOp, INPUT_REGISTER sDest, INPUT_REGISTER sSrc0, INPUT_REGISTER sSrc1) {
		Program p;
		// The instruction is copied out by value because the program that built it ends with the
		// lambda. The loop below adds it again to a new program.
		INPUT_INST s = p.Add(eOp, sDest, {sSrc0, sSrc1});
		return s;
	};
	INPUT_REGISTER sVertex = R(1, "xxxx", TV_REGFORMAT_U32);
	INPUT_REGISTER sSat = RDst(0, 0xF);
	// A destination modifier is set here while the rest of the operand stays valid, so the
	// modifier is what the case tests.
	sSat.byMod = 1;
	// The order of the checks matters for the last row: in 32 bits 0xFFFFFFFF + 3 wraps to 2, so a
	// test of the sum alone would take the offset for one inside the array.
	Case asCases[] = {
	    {"LOADVI in a vertex shader", ZOR_SHADERTYPE_VERTEX, Make(TVOP_LOADVI, RDst(0), sVertex, Imm(0)),
	     TV_ERR_INVALID_OPCODE},
	    {"MOVVI in a domain shader", ZOR_SHADERTYPE_DOMAIN, Make(TVOP_MOVVI, RDst(0), sVertex, Imm(0)),
	     TV_ERR_INVALID_OPCODE},
	    {"float vertex number", ZOR_SHADERTYPE_GEOMETRY, Make(TVOP_LOADVI, RDst(0), R(1), Imm(0)),
	     TV_ERR_INVALID_SRC_REG},
	    {"float element offset", ZOR_SHADERTYPE_GEOMETRY, Make(TVOP_LOADVI, RDst(0), sVertex, R(2)),
	     TV_ERR_INVALID_SRC_REG},
	    {"modified destination", ZOR_SHADERTYPE_GEOMETRY, Make(TVOP_LOADVI, sSat, sVertex, Imm(0)),
	     TV_ERR_INVALID_DST_REG},
	    {"offset past the array", ZOR_SHADERTYPE_GEOMETRY, Make(TVOP_LOADVI, RDst(0), sVertex, Imm(126)),
	     TV_ERR_INVALID_SRC_REG},
	    {"element 128 by the mask", ZOR_SHADERTYPE_GEOMETRY, Make(TVOP_LOADVI, RDst(0), sVertex, Imm(125)),
	     TV_ERR_INVALID_SRC_REG},
	    {"element 128 by channel y", ZOR_SHADERTYPE_GEOMETRY, Make(TVOP_LOADVI, RDst(0, 0x2), sVertex, Imm(127)),
	     TV_ERR_INVALID_SRC_REG},
	    {"offset 128", ZOR_SHADERTYPE_GEOMETRY, Make(TVOP_LOADVI, RDst(0, 0x1), sVertex, Imm(128)),
	     TV_ERR_INVALID_SRC_REG},
	    {"offset 2^32 - 1", ZOR_SHADERTYPE_GEOMETRY, Make(TVOP_LOADVI, RDst(0), sVertex, Imm(0xFFFFFFFFU)),
	     TV_ERR_INVALID_SRC_REG},
	};
	for (const Case &c : asCases) {
		SCOPED_TRACE(c.pszName);
		Program p;
		p.Func();
		INPUT_INST &sInst = p.Add(c.sInst.eOpCode, c.sInst.sDest, {c.sInst.asSrc[0], c.sInst.asSrc[1]});
		(void)sInst;
		p.Op(TVOP_RET);
		ConvertResult r = Convert(p, c.eType);
		EXPECT_EQ(r.uCode, c.uCode) << r.sPrinted;
	}
}

// A null pszExpect marks a value held in a temporary whose number is chosen during conversion, so
// the inspector builds the expected text from the state. The other rows name fixed text: channel w
// of the domain location is the constant zero, whose F32 bits are 0x0.
TEST(StageSpecialValues, EachStageReadsItsOwnRegisters)
{
	struct Case {
		const char *pszName;
		ZEL_UINT32 eType;
		ZEL_UINT32 uMisc;
		const char *pszSwiz;
		ZEL_UINT32 eFormat;
		const char *pszExpect;
	} asCases[] = {
	    {"geometry instance", ZOR_SHADERTYPE_GEOMETRY, 6, "xxxx", TV_REGFORMAT_U32, nullptr},
	    {"domain location w is 0", ZOR_SHADERTYPE_DOMAIN, 11, "wwww", TV_REGFORMAT_F32, "#0x0"},
	    {"domain primitive number", ZOR_SHADERTYPE_DOMAIN, 3, "xxxx", TV_REGFORMAT_U32, nullptr},
	    {"stencil read", ZOR_SHADERTYPE_PIXEL, 17, "xxxx", TV_REGFORMAT_U32, "op180"},
	    {"depth read", ZOR_SHADERTYPE_PIXEL, 18, "xxxx", TV_REGFORMAT_F32, "op181"},
	};
	for (const Case &c : asCases) {
		SCOPED_TRACE(c.pszName);
		Program p;
		p.Func();
		p.Add(TVOP_MOV, RDst(0, 0x1, c.eFormat), {Src(TVREG_TYPE_MISC, c.uMisc, c.pszSwiz, c.eFormat)});
		p.Op(TVOP_RET);
		std::string sExpect = c.pszExpect != nullptr ? c.pszExpect : "";
		// The lambda captures sExpect by reference and runs within Convert, so the text is ready
		// when the dump is searched below.
		ConvertResult r = Convert(p, c.eType, [&](ZOR_STATE *psState) {
			if (c.pszExpect != nullptr) {
				return;
			}
			// The geometry instance is kept with the vertex stage data in psVS, while the domain
			// primitive number is kept in the tessellation state. The value of uMisc tells the two
			// rows apart.
			ZEL_UINT32 uTemp = c.uMisc == 6 ? psState->sShader.psVS->uGSInstanceTemp
			                                : GetTessellationState(psState)->uOptionalInputTemp;
			sExpect = "r" + std::to_string(uTemp);
		});
		ASSERT_EQ(r.uCode, TV_OK) << r.sPrinted;
		EXPECT_NE(r.sDump.find(sExpect), std::string::npos) << sExpect << "\n" << r.sDump;
		EXPECT_EQ(r.sIrReport, "");
	}
}

TEST(StageSpecialValues, DomainLocationChannelsAreTheStatesCoordinates)
{
	Program p;
	p.Func();
	// Mask 0x7 takes x, y and z and leaves out w, which reads as the constant zero and has no
	// coordinate temporary.
	p.Add(TVOP_MOV, RDst(0, 0x7), {Src(TVREG_TYPE_MISC, 11, "xyzw")});
	p.Op(TVOP_RET);
	std::vector<std::string> asTemps;
	ConvertResult r = Convert(p, ZOR_SHADERTYPE_DOMAIN, [&](ZOR_STATE *psState) {
		for (ZEL_UINT32 uTemp : GetTessellationState(psState)->auDomainLocTemp) {
			// The newline ties the match to the last operand of a printed line, where a move has
			// its source. It also keeps r1 from matching r12.
			asTemps.push_back("r" + std::to_string(uTemp) + "\n");
		}
	});
	ASSERT_EQ(r.uCode, TV_OK) << r.sPrinted;
	for (const std::string &sTemp : asTemps) {
		// Written by the prologue, then read by the move.
		EXPECT_GE(Count(r.sDump, sTemp), 1U) << sTemp << r.sDump;
	}
	EXPECT_EQ(r.sIrReport, "");
}

} // namespace
