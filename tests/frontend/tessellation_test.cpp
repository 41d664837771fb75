// Hull and domain shaders: state set-up by control-point count, the factor
// epilogue per domain, the patch-constant accesses and their refusals.
#include <gtest/gtest.h>

#include "frontend/converters.h"
#include "frontend/tessellation.h"
#include "ir/inst_types.h"
#include "ir/memdeps.h"
#include "ir/shader_state.h"
#include "ir/vec_array.h"
#include "support/front_end_harness.h"
#include "support/ir_dump.h"
#include "support/talvern_builder.h"

using namespace tv;

namespace {

size_t CountOpcode(ZOR_STATE *psState, IOPCODE eOpcode)
{
	size_t uCount = 0;
	for (ZOR_LIST_ENTRY *psEntry = psState->asOpcodeInstList[eOpcode].psHead; psEntry != nullptr;
	     psEntry = psEntry->psNext) {
		uCount++;
	}
	return uCount;
}

TALVERN_TESSELLATION_DESC Desc(ZEL_UINT32 eDomain, ZEL_UINT32 uPoints)
{
	return TALVERN_TESSELLATION_DESC{eDomain, {10, 11, 12, 13}, {14, 15}, uPoints, uPoints, 4, 0};
}

ConvertResult Convert(Program &p, ZEL_UINT32 eShaderType, TALVERN_TESSELLATION_DESC *psDesc,
                      const std::function<void(ZOR_STATE *)> &fnInspect = {})
{
	TestContext sContext;
	TALVERN_COMPILE_PARAMS sParams = FrontEndParams(eShaderType);
	sParams.psTessellationDesc = psDesc;
	return ConvertProgram(sContext, sParams, p.First(), nullptr, fnInspect);
}

TEST(Tessellation, HullOutputArrayHolds128RegistersPerControlPoint)
{
	for (ZEL_UINT32 uPoints : {1U, 3U, 32U}) {
		for (ZEL_UINT32 eType : {ZOR_SHADERTYPE_HULL, ZOR_SHADERTYPE_DOMAIN}) {
			SCOPED_TRACE(std::to_string(uPoints) + " points, type " + std::to_string(eType));
			Program p;
			p.Func();
			p.Op(TVOP_RET);
			TALVERN_TESSELLATION_DESC sDesc = Desc(TALVERN_TESS_DOMAIN_TRIANGLE, uPoints);
			ConvertResult r = Convert(p, eType, &sDesc, [&](ZOR_STATE *psState) {
				const HULLSHADER_STATE *psHull = GetTessellationState(psState);
				if (eType == ZOR_SHADERTYPE_HULL) {
					ASSERT_NE(psHull->uOutputCPArrayIdx, ZOR_UNDEF);
					EXPECT_EQ(psState->apsVecArrayReg[psHull->uOutputCPArrayIdx]->uRegs, 128U * uPoints);
					EXPECT_EQ(psHull->uKindWord, 0U);
				} else {
					EXPECT_EQ(psHull->uOutputCPArrayIdx, ZOR_UNDEF);
					EXPECT_EQ(psHull->uKindWord, 3U);
					ASSERT_NE(psHull->psDomainLocFixedReg, nullptr);
					EXPECT_EQ(psHull->psDomainLocFixedReg->uConsecutiveRegsCount, 2U);
				}
				EXPECT_NE(psHull->uInputValueTemp, ZOR_UNDEF);
			});
			ASSERT_EQ(r.uCode, TV_OK) << r.sPrinted;
			EXPECT_EQ(r.sIrReport, "");
		}
	}
}

TEST(Tessellation, HullEpilogueWritesTheDomainsFactorsInOrderThenCloses)
{
	struct Case {
		ZEL_UINT32 eDomain;
		std::vector<std::string> asFactors;
	} asCases[] = {
	    {TALVERN_TESS_DOMAIN_ISOLINE, {"1", "2", "0"}},
	    {TALVERN_TESS_DOMAIN_TRIANGLE, {"1", "2", "3", "4", "0"}},
	    {TALVERN_TESS_DOMAIN_QUAD, {"1", "2", "3", "6", "4", "5", "0"}},
	};
	for (const Case &c : asCases) {
		SCOPED_TRACE(c.eDomain);
		Program p;
		p.Func();
		p.Op(TVOP_RET);
		TALVERN_TESSELLATION_DESC sDesc = Desc(c.eDomain, 3);
		std::vector<std::string> asSeen;
		size_t uLoads = 0, uBarriers = 0;
		ConvertResult r = Convert(p, ZOR_SHADERTYPE_HULL, &sDesc, [&](ZOR_STATE *psState) {
			uLoads = CountOpcode(psState, ILD);
			uBarriers = CountOpcode(psState, IMEMBARRIER);
			for (ZOR_LIST_ENTRY *psEntry = psState->asOpcodeInstList[IISP243].psHead; psEntry != nullptr;
			     psEntry = psEntry->psNext) {
				INST *psInst = INST_FROM_OPCODE_ENTRY(psEntry);
				asSeen.push_back(std::to_string(psInst->u.psISPMisc->uWord0));
			}
		});
		ASSERT_EQ(r.uCode, TV_OK) << r.sPrinted;
		EXPECT_EQ(asSeen, c.asFactors);
		// Each factor but the closing one reads its patch constant; one barrier follows.
		EXPECT_EQ(uLoads, c.asFactors.size() - 1) << r.sDump;
		EXPECT_EQ(uBarriers, 1U) << r.sDump;
		EXPECT_EQ(r.sIrReport, "");
	}
}

TEST(Tessellation, DomainThirdCoordinateIsOneMinusUVOnlyForTriangles)
{
	for (ZEL_UINT32 eDomain : {TALVERN_TESS_DOMAIN_ISOLINE, TALVERN_TESS_DOMAIN_TRIANGLE, TALVERN_TESS_DOMAIN_QUAD}) {
		SCOPED_TRACE(eDomain);
		Program p;
		p.Func();
		p.Op(TVOP_RET);
		TALVERN_TESSELLATION_DESC sDesc = Desc(eDomain, 3);
		size_t uAdds = 0, uFactors = 0;
		ConvertResult r = Convert(p, ZOR_SHADERTYPE_DOMAIN, &sDesc, [&](ZOR_STATE *psState) {
			uAdds = CountOpcode(psState, IFADD);
			uFactors = CountOpcode(psState, IISP243);
		});
		ASSERT_EQ(r.uCode, TV_OK) << r.sPrinted;
		EXPECT_EQ(uAdds, eDomain == TALVERN_TESS_DOMAIN_TRIANGLE ? 2U : 0U) << r.sDump;
		EXPECT_EQ(uFactors, 0U);
		EXPECT_EQ(r.sIrReport, "");
	}
}

TEST(Tessellation, PatchConstantAccessesUseTheirBufferTypeAndOffset)
{
	for (ZEL_UINT32 eType : {ZOR_SHADERTYPE_HULL, ZOR_SHADERTYPE_DOMAIN}) {
		SCOPED_TRACE(eType);
		Program p;
		p.Func();
		p.Add(TVOP_ADD, RDst(0, 0x1), {Src(TVREG_TYPE_PATCHCONSTANT, 2, "wwww"), R(1)});
		p.Op(TVOP_RET);
		TALVERN_TESSELLATION_DESC sDesc = Desc(TALVERN_TESS_DOMAIN_QUAD, 3);
		ZEL_UINT32 uExpectType = eType == ZOR_SHADERTYPE_HULL ? LDST_BUFFER_TYPE_TESSELLATION_PATCH_CONSTANT
		                                                      : LDST_BUFFER_TYPE_DOMAIN_PATCH_CONSTANT;
		ConvertResult r = Convert(p, eType, &sDesc, [&](ZOR_STATE *psState) {
			// Channel w of register 2 is dword 11: byte 44.
			bool bFound = false;
			for (ZOR_LIST_ENTRY *psEntry = psState->asOpcodeInstList[ILD].psHead; psEntry != nullptr;
			     psEntry = psEntry->psNext) {
				INST *psInst = INST_FROM_OPCODE_ENTRY(psEntry);
				const INST_MEMDEPS *psDeps = GetMemDeps(psState, psInst);
				ASSERT_EQ(psDeps->uCount, 1U);
				EXPECT_EQ(psDeps->asBuffers[0].eBufferType, uExpectType);
				if (DumpInst(psState, psInst).find("#0x2c") != std::string::npos) {
					bFound = true;
				}
			}
			EXPECT_TRUE(bFound);
		});
		ASSERT_EQ(r.uCode, TV_OK) << r.sPrinted;
		EXPECT_EQ(r.sIrReport, "");
	}
}

TEST(Tessellation, RefusesCallerMistakesWithUserCodes)
{
	struct Case {
		const char *pszName;
		ZEL_UINT32 eType;
		ZEL_UINT32 uPoints;
		ZEL_UINT32 eDomain;
		bool bDesc;
		bool bStore;
		ZEL_UINT32 uCode;
	} asCases[] = {
	    {"no description", ZOR_SHADERTYPE_HULL, 3, 1, false, false, TV_ERR_GENERIC},
	    {"unknown domain", ZOR_SHADERTYPE_DOMAIN, 3, 3, true, false, TV_ERR_GENERIC},
	    {"no control points", ZOR_SHADERTYPE_HULL, 0, 1, true, false, TV_ERR_GENERIC},
	    {"33 control points", ZOR_SHADERTYPE_HULL, 33, 1, true, false, TV_ERR_GENERIC},
	    {"2^30 control points", ZOR_SHADERTYPE_HULL, 1U << 30, 1, true, false, TV_ERR_GENERIC},
	    {"domain patch store", ZOR_SHADERTYPE_DOMAIN, 3, 1, true, true, TV_ERR_INVALID_DST_REG},
	    {"vertex patch read", ZOR_SHADERTYPE_VERTEX, 3, 1, true, false, TV_ERR_INVALID_SRC_REG},
	};
	for (const Case &c : asCases) {
		SCOPED_TRACE(c.pszName);
		Program p;
		p.Func();
		if (c.bStore) {
			p.Add(TVOP_ADD, Dst(TVREG_TYPE_PATCHCONSTANT, 0, 0x1), {R(0), R(1)});
		} else if (c.eType == ZOR_SHADERTYPE_VERTEX) {
			p.Add(TVOP_ADD, RDst(0, 0x1), {Src(TVREG_TYPE_PATCHCONSTANT, 0), R(1)});
		}
		p.Op(TVOP_RET);
		TALVERN_TESSELLATION_DESC sDesc = Desc(c.eDomain, c.uPoints);
		ConvertResult r = Convert(p, c.eType, c.bDesc ? &sDesc : nullptr);
		EXPECT_EQ(r.uCode, c.uCode) << r.sPrinted;
	}
}

} // namespace
