// Hull and domain shaders: state set-up by control-point count, the factor
// epilogue per domain, the patch-constant accesses and their refusals.
#include <gtest/gtest.h>

#include <algorithm>

#include "frontend/converters.h"
#include "frontend/tessellation.h"
#include "ir/inst_query.h"
#include "ir/inst_types.h"
#include "ir/memdeps.h"
#include "ir/shader_state.h"
#include "ir/vec_array.h"
#include "support/front_end_harness.h"
#include "support/ir_dump.h"
#include "support/talvern_builder.h"

using namespace tv;

namespace {

// Walks the state's list for one opcode, so the count covers the whole converted shader: set-up
// and epilogue instructions as well as those of the program's own body. An opcode that does not
// occur has a null head and counts 0.
size_t CountOpcode(ZOR_STATE *psState, IOPCODE eOpcode)
{
	size_t uCount = 0;
	for (ZOR_LIST_ENTRY *psEntry = psState->asOpcodeInstList[eOpcode].psHead; psEntry != nullptr;
	     psEntry = psEntry->psNext) {
		uCount++;
	}
	return uCount;
}

// Gives both count fields the same value; a test that needs them to differ overwrites one
// afterwards. The first list holds dword offsets of patch constants: the isoline epilogue, for
// instance, reads dwords 10 and 11, which are bytes 40 and 44. Choose offsets for test programs
// with these in mind.
TALVERN_TESSELLATION_DESC Desc(ZEL_UINT32 eDomain, ZEL_UINT32 uPoints)
{
	return TALVERN_TESSELLATION_DESC{eDomain, {10, 11, 12, 13}, {14, 15}, uPoints, uPoints, 4, 0};
}

// Runs one program through the conversion with a tessellation description, which may be null to
// test its absence. The parameters keep the caller's pointer, so the description has to stay alive
// during the call. The context dies on return, so tests read the ZOR_STATE inside fnInspect and
// copy out the numbers they judge later.
ConvertResult Convert(Program &p, ZEL_UINT32 eShaderType, TALVERN_TESSELLATION_DESC *psDesc,
                      const std::function<void(ZOR_STATE *)> &fnInspect = {})
{
	TestContext sContext;
	TALVERN_COMPILE_PARAMS sParams = FrontEndParams(eShaderType);
	sParams.psTessellationDesc = psDesc;
	return ConvertProgram(sContext, sParams, p.First(), nullptr, fnInspect);
}

// Uses a body of nothing but RET, so the state seen here comes from the set-up alone. The counts 1
// and 32 are the ends of the accepted range; 0 and 33 are refused in a later test.
TEST(Tessellation, HullOutputArrayHolds128RegistersPerControlPoint)
{
	for (ZEL_UINT32 uPoints : {1U, 3U, 32U}) {
		for (ZEL_UINT32 eType : {ZOR_SHADERTYPE_HULL, ZOR_SHADERTYPE_DOMAIN}) {
			SCOPED_TRACE(std::to_string(uPoints) + " points, type " + std::to_string(eType));
			Program p;
			p.Func();
			p.Op(TVOP_RET);
			TALVERN_TESSELLATION_DESC sDesc = Desc(TALVERN_TESS_DOMAIN_TRIANGLE, uPoints);
			// A failed ASSERT in this callback leaves the lambda and not the test, so the checks
			// on the result after the conversion still run.
			ConvertResult r = Convert(p, eType, &sDesc, [&](ZOR_STATE *psState) {
				const HULLSHADER_STATE *psHull = GetTessellationState(psState);
				if (eType == ZOR_SHADERTYPE_HULL) {
					// Must hold before the next line, which uses the value as an index into
					// apsVecArrayReg.
					ASSERT_NE(psHull->uOutputCPArrayIdx, ZOR_UNDEF);
					// The size scales with the control points: 3 points need 384 registers and 32
					// points need 4096.
					EXPECT_EQ(psState->apsVecArrayReg[psHull->uOutputCPArrayIdx]->uRegs, 128U * uPoints);
					EXPECT_EQ(psHull->uKindWord, 0U);
				} else {
					// A domain shader has no output control points to write, so the index stays
					// undefined.
					EXPECT_EQ(psHull->uOutputCPArrayIdx, ZOR_UNDEF);
					EXPECT_EQ(psHull->uKindWord, 3U);
					ASSERT_NE(psHull->psDomainLocFixedReg, nullptr);
					// Two registers hold the U and V of the domain location; a triangle's third
					// coordinate is computed from them and has no register here.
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
	// asFactors lists the uWord0 values in the order of the IISP243 opcode list. The last entry,
	// 0, closes the sequence and carries no factor, so a quad has six factors and seven entries.
	// In a quad, 6 comes before 4 and 5, so the expected order is not simply ascending.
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
			// The body is a bare RET, so each load counted here was added by the epilogue and none
			// by the program.
			uLoads = CountOpcode(psState, ILD);
			uBarriers = CountOpcode(psState, IMEMBARRIER);
			// Relies on the opcode list giving the instructions in the order they were written,
			// since the values are compared as a sequence and not as a set.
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

// Counts additions in an empty domain shader, where they can come only from the set-up of the
// domain location.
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
		// One minus U minus V takes two additions: with U 0.25 and V 0.5, the first gives 0.75 and
		// the second 0.25. The other domains have no such third coordinate and need no addition.
		EXPECT_EQ(uAdds, eDomain == TALVERN_TESS_DOMAIN_TRIANGLE ? 2U : 0U) << r.sDump;
		// Writing factors belongs to the hull epilogue, so a domain shader must contain none of
		// these instructions.
		EXPECT_EQ(uFactors, 0U);
		EXPECT_EQ(r.sIrReport, "");
	}
}

// Reads the same patch constant in both shader types. The byte offset is the same in each, but the
// buffer type differs, and a wrong type would tie the load to the wrong memory dependency.
TEST(Tessellation, PatchConstantAccessesUseTheirBufferTypeAndOffset)
{
	for (ZEL_UINT32 eType : {ZOR_SHADERTYPE_HULL, ZOR_SHADERTYPE_DOMAIN}) {
		SCOPED_TRACE(eType);
		Program p;
		p.Func();
		// The destination mask is x alone, so the replicated swizzle makes the source read one
		// channel, w.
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
				// Checked first because the next line reads entry 0 of the dependencies.
				ASSERT_EQ(psDeps->uCount, 1U);
				// Applies to every load in the state. In the hull pass that includes the
				// epilogue's six quad factor loads, which read the same patch-constant buffer.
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

// Each case breaks one rule and keeps the rest of its input valid, so the code returned can be
// traced to that rule.
TEST(Tessellation, RefusesCallerMistakesWithUserCodes)
{
	// With bDesc false a null description is passed. bStore adds a write to a patch constant, and
	// the vertex type adds a read of one; the other cases convert a bare RET, so their refusal
	// comes from the description alone. The case of 2^30 points matters because 128 registers
	// times 2^30 is 2^37, which wraps to 0 in 32 bits: the count itself must be checked before it
	// is multiplied.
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
			// The sources are plain temporaries, which leaves the destination as the operand to
			// refuse.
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

// Moves on by one character after each hit, so overlapping matches count too: "aa" occurs twice in
// "aaa".
size_t CountInDump(const std::string &sDump, const std::string &sNeedle)
{
	size_t uCount = 0;
	for (size_t uPos = sDump.find(sNeedle); uPos != std::string::npos; uPos = sDump.find(sNeedle, uPos + 1)) {
		uCount++;
	}
	return uCount;
}

// Takes a snapshot of the opcode list. Callers may then remove instructions while they loop, which
// would be risky while following psNext through the live list.
std::vector<INST *> InstsOf(ZOR_STATE *psState, IOPCODE eOpcode)
{
	std::vector<INST *> apsInsts;
	for (ZOR_LIST_ENTRY *psEntry = psState->asOpcodeInstList[eOpcode].psHead; psEntry != nullptr;
	     psEntry = psEntry->psNext) {
		apsInsts.push_back(INST_FROM_OPCODE_ENTRY(psEntry));
	}
	return apsInsts;
}

TEST(ControlPoints, InputControlPointReadsLoadFromThePatchAtTheirDataOffset)
{
	// Control point 1, data register 2, channels y and z: dwords 9 and 10 past
	// the control point's address (stride 4 dwords, base offset 0).
	for (ZEL_UINT32 eType : {ZOR_SHADERTYPE_HULL, ZOR_SHADERTYPE_DOMAIN}) {
		SCOPED_TRACE(eType);
		Program p;
		p.Func();
		// Mask 0x6 writes y and z, so two loads are expected: (2 * 4 + 1) * 4 is byte 36 and (2 *
		// 4 + 2) * 4 is byte 40. The control point number does not enter these offsets.
		p.Add(TVOP_GETICP, RDst(0, 0x6), {Src(TVREG_TYPE_CONTROLPOINT, 1), Src(TVREG_TYPE_CONTROLPOINTDATA, 2)});
		p.Op(TVOP_RET);
		TALVERN_TESSELLATION_DESC sDesc = Desc(TALVERN_TESS_DOMAIN_TRIANGLE, 3);
		std::vector<std::string> asOffsets;
		ConvertResult r = Convert(p, eType, &sDesc, [&](ZOR_STATE *psState) {
			for (INST *psInst : InstsOf(psState, ILD)) {
				const INST_MEMDEPS *psDeps = GetMemDeps(psState, psInst);
				// A hull shader also loads its tessellation factors from the patch constants, and
				// those loads must not enter the list.
				if (psDeps->asBuffers[0].eBufferType != LDST_BUFFER_TYPE_CONTROL_POINT) {
					continue;
				}
				ZEL_UINT32 uOffset = 0;
				ASSERT_TRUE(GetMemDynOffsetImmediate(psInst, &uOffset));
				asOffsets.push_back(std::to_string(uOffset));
				// The persistence setting is expected to be non-zero in domain shaders and zero in
				// hull shaders, so one program checks both sides.
				EXPECT_EQ(GetMemCachePersistence(psState, psInst) != 0, eType == ZOR_SHADERTYPE_DOMAIN);
			}
		});
		ASSERT_EQ(r.uCode, TV_OK) << r.sPrinted;
		EXPECT_EQ(asOffsets, (std::vector<std::string>{"36", "40"})) << r.sDump;
		EXPECT_EQ(r.sIrReport, "");
	}
}

// Runs with a known addressing count of 3 and with 0xFFFFFFFF, which stands for an unknown one.
// Stores, loads and array elements must come out the same in both runs; the source of the count is
// what changes.
TEST(ControlPoints, HullOutputControlPointsLiveInTheOutputArray)
{
	// SETOCP writes control point 2, data register 1, channels x and w; GETOCP
	// reads channel w back. Elements 4 and 7 of the array, indexed by the control point.
	for (ZEL_UINT32 uAddressing : {3U, 0xFFFFFFFFU}) {
		SCOPED_TRACE(uAddressing);
		Program p;
		p.Func();
		// Mask 0x9 covers x and w. Data register 1 begins at element 1 * 4, so x goes to element 4
		// and w to element 7, with one indexed store for each.
		p.Add(TVOP_SETOCP, Dst(TVREG_TYPE_CONTROLPOINT, 2, 0x9),
		      {Src(TVREG_TYPE_CONTROLPOINTDATA, 1), R(5)});
		p.Add(TVOP_GETOCP, RDst(0, 0x8), {Src(TVREG_TYPE_CONTROLPOINT, 2), Src(TVREG_TYPE_CONTROLPOINTDATA, 1)});
		p.Op(TVOP_RET);
		TALVERN_TESSELLATION_DESC sDesc = Desc(TALVERN_TESS_DOMAIN_QUAD, 3);
		sDesc.uAddressingControlPointCount = uAddressing;
		size_t uStores = 0, uLoads = 0, uUninit = 0, uCPMemory = 0;
		ZEL_UINT32 uArray = ZOR_UNDEF;
		ConvertResult r = Convert(p, ZOR_SHADERTYPE_HULL, &sDesc, [&](ZOR_STATE *psState) {
			// Copied out because the array's number forms its name in the dump, such as arr5 for
			// number 5, and the name is searched for after the state has gone.
			uArray = GetTessellationState(psState)->uOutputCPArrayIdx;
			uStores = CountOpcode(psState, IIDXSTORE);
			uLoads = CountOpcode(psState, IIDXLOAD);
			uUninit = CountOpcode(psState, IUNINIT);
			for (INST *psInst : InstsOf(psState, ILD)) {
				if (GetMemDeps(psState, psInst)->asBuffers[0].eBufferType == LDST_BUFFER_TYPE_CONTROL_POINT) {
					uCPMemory++;
				}
			}
		});
		ASSERT_EQ(r.uCode, TV_OK) << r.sPrinted;
		EXPECT_EQ(uStores, 2U) << r.sDump;
		EXPECT_EQ(uLoads, 1U) << r.sDump;
		// A hull shader's own outputs stay in the indexed array, so no load may touch
		// control-point memory.
		EXPECT_EQ(uCPMemory, 0U);
		EXPECT_GE(uUninit, 1U);
		std::string sArray = "arr" + std::to_string(uArray);
		// The addressing count from the driver's constants when it is not known.
		EXPECT_EQ(CountInDump(r.sDump, "ILOADCONST r") > 0 && CountInDump(r.sDump, "#0x17, #0x3,") == 0,
		          uAddressing != 0xFFFFFFFFU)
		    << r.sDump;
		// Element 4 is stored and not read back, so it appears once; element 7 below appears
		// twice, for the store and for the GETOCP that reads it.
		EXPECT_EQ(CountInDump(r.sDump, sArray + "[4]"), 1U) << r.sDump;
		EXPECT_EQ(CountInDump(r.sDump, sArray + "[7]"), 2U) << r.sDump;
		EXPECT_EQ(r.sIrReport, "");
	}
}

// Follows a base from the instruction that produces it into the reads and the store that use it.
// The base counts bytes while the array is indexed by dword elements, so byte 16, for example, has
// to become element 4 before use.
TEST(ControlPoints, OutputBaseIsAByteIndexThatDataReadsScaleBack)
{
	Program p;
	p.Func();
	INPUT_INST &sBase = p.Add(TVOP_GETOCPBASE, RDst(0, 0x1, TV_REGFORMAT_U32), {Src(TVREG_TYPE_CONTROLPOINT, 1)});
	// GETOCPBASE yields two values; the second destination is filled in through the reference that
	// Add returned.
	sBase.sDest2 = RDst(1, 0x1, TV_REGFORMAT_U32);
	// Mask 0x3 reads x and y, which gives two indexed loads, while the store below has mask 0x4
	// and writes z alone.
	p.Add(TVOP_GETOCP2, RDst(2, 0x3), {R(0, "xxxx", TV_REGFORMAT_U32), R(1, "xxxx", TV_REGFORMAT_U32)});
	p.Add(TVOP_SETOCP2, Dst(TVREG_TYPE_CONTROLPOINTDATA, 0, 0x4),
	      {R(0, "xxxx", TV_REGFORMAT_U32), Imm(16), R(2)});
	p.Op(TVOP_RET);
	TALVERN_TESSELLATION_DESC sDesc = Desc(TALVERN_TESS_DOMAIN_TRIANGLE, 4);
	size_t uShr = 0, uLoads = 0, uStores = 0;
	ConvertResult r = Convert(p, ZOR_SHADERTYPE_HULL, &sDesc, [&](ZOR_STATE *psState) {
		uShr = CountOpcode(psState, ISHR);
		uLoads = CountOpcode(psState, IIDXLOAD);
		uStores = CountOpcode(psState, IIDXSTORE);
	});
	ASSERT_EQ(r.uCode, TV_OK) << r.sPrinted;
	// One shift back to elements per access: two reads and one store.
	EXPECT_EQ(uShr, 3U) << r.sDump;
	EXPECT_EQ(uLoads, 2U);
	EXPECT_EQ(uStores, 1U);
	EXPECT_EQ(r.sIrReport, "");
}

// The input counterpart of the test above: a base taken from an input control point leads to
// memory loads and not to the array.
TEST(ControlPoints, InputDataReadThroughABaseLoadsFromMemory)
{
	Program p;
	p.Func();
	INPUT_INST &sBase = p.Add(TVOP_GETICPBASE, RDst(0, 0x1, TV_REGFORMAT_U32), {Src(TVREG_TYPE_CONTROLPOINT, 2)});
	sBase.sDest2 = RDst(1, 0x1, TV_REGFORMAT_U32);
	// Mask 0x5 reads x and z of data register 0, hence bytes 0 and 8 below. Control point 2 does
	// not show in those immediates, because the base already accounts for it.
	p.Add(TVOP_GETICP2, RDst(2, 0x5), {R(0, "xxxx", TV_REGFORMAT_U32), R(1, "xxxx", TV_REGFORMAT_U32)});
	p.Op(TVOP_RET);
	TALVERN_TESSELLATION_DESC sDesc = Desc(TALVERN_TESS_DOMAIN_TRIANGLE, 4);
	std::vector<std::string> asOffsets;
	ConvertResult r = Convert(p, ZOR_SHADERTYPE_DOMAIN, &sDesc, [&](ZOR_STATE *psState) {
		for (INST *psInst : InstsOf(psState, ILD)) {
			if (GetMemDeps(psState, psInst)->asBuffers[0].eBufferType == LDST_BUFFER_TYPE_CONTROL_POINT) {
				ZEL_UINT32 uOffset = 0;
				ASSERT_TRUE(GetMemDynOffsetImmediate(psInst, &uOffset));
				asOffsets.push_back(std::to_string(uOffset));
			}
		}
	});
	ASSERT_EQ(r.uCode, TV_OK) << r.sPrinted;
	EXPECT_EQ(asOffsets, (std::vector<std::string>{"0", "8"})) << r.sDump;
	EXPECT_EQ(r.sIrReport, "");
}

TEST(ControlPoints, RefusesCallerMistakesWithUserCodes)
{
	auto Cp = [](ZEL_UINT32 uNum) { return Src(TVREG_TYPE_CONTROLPOINT, uNum); };
	auto Data = [](ZEL_UINT32 uNum) { return Src(TVREG_TYPE_CONTROLPOINTDATA, uNum); };
	// fnAdd appends the one faulty instruction between the function's start and its RET. Limits
	// are tested at the first bad value: control point 32, and output data register 32, whose x is
	// dword 128 when 0 to 127 are valid. Data register 0x40000000 starts at 2^34 bytes, which
	// wraps to 0 in 32 bits, so a check made after the multiplication would miss it.
	struct Case {
		const char *pszName;
		ZEL_UINT32 eType;
		std::function<void(Program &)> fnAdd;
		ZEL_UINT32 uCode;
	} asCases[] = {
	    {"output read in a domain shader", ZOR_SHADERTYPE_DOMAIN,
	     [&](Program &p) { p.Add(TVOP_GETOCP, RDst(0, 0x1), {Cp(0), Data(0)}); }, TV_ERR_INVALID_SRC_REG},
	    {"output store in a domain shader", ZOR_SHADERTYPE_DOMAIN,
	     [&](Program &p) { p.Add(TVOP_SETOCP, Dst(TVREG_TYPE_CONTROLPOINT, 0, 0x1), {Data(0), R(1)}); },
	     TV_ERR_INVALID_DST_REG},
	    {"control point read in a vertex shader", ZOR_SHADERTYPE_VERTEX,
	     [&](Program &p) { p.Add(TVOP_GETICP, RDst(0, 0x1), {Cp(0), Data(0)}); }, TV_ERR_INVALID_SRC_REG},
	    {"base of a temporary", ZOR_SHADERTYPE_HULL,
	     [&](Program &p) { p.Add(TVOP_GETICPBASE, RDst(0, 0x1), {R(0)}); }, TV_ERR_INVALID_SRC_REG},
	    {"negated control point", ZOR_SHADERTYPE_HULL,
	     [&](Program &p) { p.Add(TVOP_GETICP, RDst(0, 0x1), {Neg(Cp(0)), Data(0)}); }, TV_ERR_INVALID_SRC_REG},
	    {"data from a temporary", ZOR_SHADERTYPE_HULL,
	     [&](Program &p) { p.Add(TVOP_GETICP, RDst(0, 0x1), {Cp(0), R(0)}); }, TV_ERR_INVALID_SRC_REG},
	    {"control point 32", ZOR_SHADERTYPE_HULL,
	     [&](Program &p) { p.Add(TVOP_GETICP, RDst(0, 0x1), {Cp(32), Data(0)}); }, TV_ERR_INVALID_SRC_REG},
	    {"output data past 128 dwords", ZOR_SHADERTYPE_HULL,
	     [&](Program &p) { p.Add(TVOP_GETOCP, RDst(0, 0x1), {Cp(0), Data(32)}); }, TV_ERR_INVALID_SRC_REG},
	    {"input data past 2^32 bytes", ZOR_SHADERTYPE_DOMAIN,
	     [&](Program &p) { p.Add(TVOP_GETICP, RDst(0, 0x1), {Cp(0), Data(0x40000000U)}); },
	     TV_ERR_INVALID_SRC_REG},
	    {"store with swizzled data register", ZOR_SHADERTYPE_HULL,
	     [&](Program &p) {
		     p.Add(TVOP_SETOCP, Dst(TVREG_TYPE_CONTROLPOINT, 0, 0x1), {Src(TVREG_TYPE_CONTROLPOINTDATA, 0, "wzyx"), R(1)});
	     },
	     TV_ERR_INVALID_SRC_REG},
	    {"store to a temporary", ZOR_SHADERTYPE_HULL,
	     [&](Program &p) { p.Add(TVOP_SETOCP, RDst(0, 0x1), {Data(0), R(1)}); }, TV_ERR_INVALID_DST_REG},
	    {"indexed store past 128 dwords", ZOR_SHADERTYPE_HULL,
	     [&](Program &p) {
		     // The indexed form has its own check of the limit: the register number alone, 32 * 4,
		     // already lies past the array's share for one control point, whatever the base holds.
		     p.Add(TVOP_SETOCP2, Dst(TVREG_TYPE_CONTROLPOINTDATA, 32, 0x1), {R(0, "xxxx", TV_REGFORMAT_U32), Imm(0), R(1)});
	     },
	     TV_ERR_INVALID_DST_REG},
	};
	for (const Case &c : asCases) {
		SCOPED_TRACE(c.pszName);
		Program p;
		p.Func();
		c.fnAdd(p);
		p.Op(TVOP_RET);
		TALVERN_TESSELLATION_DESC sDesc = Desc(TALVERN_TESS_DOMAIN_TRIANGLE, 3);
		ConvertResult r = Convert(p, c.eType, &sDesc);
		EXPECT_EQ(r.uCode, c.uCode) << r.sPrinted;
	}
}

// Feeds three loads to the tracker in both of its modes. Two share byte 20 and one stands alone at
// byte 24, so the effect of a repeated offset can be compared with that of a single access.
TEST(PatchConstantTracking, SecondAccessToAnOffsetReplacesOrClearsTheFirst)
{
	for (bool bReplace : {true, false}) {
		SCOPED_TRACE(bReplace);
		Program p;
		p.Func();
		// Naming the same channel twice yields two separate loads of dword 5, the repeated access
		// this test needs.
		p.Add(TVOP_ADD, RDst(0, 0x1), {Src(TVREG_TYPE_PATCHCONSTANT, 1, "yyyy"), Src(TVREG_TYPE_PATCHCONSTANT, 1, "yyyy")});
		p.Add(TVOP_ADD, RDst(1, 0x1), {Src(TVREG_TYPE_PATCHCONSTANT, 1, "zzzz"), R(0)});
		p.Op(TVOP_RET);
		TALVERN_TESSELLATION_DESC sDesc = Desc(TALVERN_TESS_DOMAIN_ISOLINE, 3);
		ConvertResult r = Convert(p, ZOR_SHADERTYPE_HULL, &sDesc, [&](ZOR_STATE *psState) {
			std::vector<INST *> apsLoads;
			for (INST *psInst : InstsOf(psState, ILD)) {
				ZEL_UINT32 uOffset = 0;
				// Only the program's own loads: dwords 5 and 6 (the factors read 10 and 11).
				if (InstHasPatchConstantMemDep(psState, psInst) && GetMemDynOffsetImmediate(psInst, &uOffset) &&
				    (uOffset == 20 || uOffset == 24)) {
					apsLoads.push_back(psInst);
				}
			}
			// Two loads at byte 20 and one at byte 24. The later checks index this vector, so the
			// test cannot go on with fewer.
			ASSERT_EQ(apsLoads.size(), 3U);
			PATCH_CONST_TRACKER sTracker;
			InitPatchConstantTracker(&sTracker);
			// Taken before tracking, which may delete a load from the state.
			size_t uBefore = CountOpcode(psState, ILD);
			for (INST *psInst : apsLoads) {
				ZEL_BOOL bRemoved = ZEL_FALSE;
				EXPECT_TRUE(TrackPatchConstantAccess(psState, &sTracker, psInst, bReplace ? ZEL_TRUE : ZEL_FALSE,
				                                     &bRemoved));
				(void)bRemoved;
			}
			// One entry per distinct offset, not per access: three loads leave two entries.
			ASSERT_EQ(sTracker.uCount, 2U);
			std::vector<ZEL_UINT32> auOffsets = {sTracker.asEntries[0].uOffset, sTracker.asEntries[1].uOffset};
			// Sorted because the order of the tracker's entries is not part of what is tested.
			std::sort(auOffsets.begin(), auOffsets.end());
			EXPECT_EQ(auOffsets, (std::vector<ZEL_UINT32>{20, 24}));
			for (ZEL_UINT32 i = 0; i < sTracker.uCount; i++) {
				if (sTracker.asEntries[i].uOffset == 20) {
					// In replace mode the entry moves on to the second load; otherwise a repeated
					// offset clears the entry to null, so no single instruction stands for that
					// offset.
					EXPECT_EQ(sTracker.asEntries[i].psInst, bReplace ? apsLoads[1] : nullptr);
				} else {
					EXPECT_EQ(sTracker.asEntries[i].psInst, apsLoads[2]);
				}
			}
			// Replacing deletes one of the two loads at byte 20, while clearing leaves all the
			// loads in place.
			EXPECT_EQ(CountOpcode(psState, ILD), bReplace ? uBefore - 1 : uBefore);
			// Releasing the tracker's list takes the state, so it has to happen inside the
			// callback.
			FreePatchConstantAccessList(psState, &sTracker);
		});
		ASSERT_EQ(r.uCode, TV_OK) << r.sPrinted;
	}
}

} // namespace
