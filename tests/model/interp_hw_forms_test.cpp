// The interpreter's hardware-form instructions: the fused float operation
// stage by stage and the plain hardware moves, on hand-computed values.
#include "interp_fixture.h"
#include "ir/hw_forms.h"
#include "ir/vec_array.h"

namespace {

// A source or destination slot left unused.
const ZEL_UINT32 NONE = 0xDEADBEEFU;

// Both kinds of test here build a function around hardware instructions, run it on raw 32-bit
// patterns and compare bits, not float values, so that NaN payloads, signed zeros and denormals
// count. Cases for the fused operation come from a table; the moves are built by hand because they
// need an array and several instructions in a row.
class InterpHwFormsTest : public InterpTest {};

// One IFOP on five source values (NONE: unused) into three destinations
// (NONE expected: left unused).
struct FopCase {
	// Shown by SCOPED_TRACE when a check fails, which is how a failure in the shared loop is
	// traced to its row.
	const char *pszName;
	// Runs after the unused operands are marked and fills in the operation, the test and the
	// modifiers.
	std::function<void(FOP_PARAMS *)> fnParams;
	// Always five entries. Sources 0 to 2 are the float operands, source 3 is the old register
	// that an F16 result is merged into, and source 4 is the incoming predicate, given as 0 or 1.
	std::vector<ZEL_UINT32> auSrcs;
	// Always three entries: the main result, the second destination and the predicate from the
	// test stage. NONE is a marker, so a case cannot expect that bit pattern as a real result.
	std::vector<ZEL_UINT32> auExpected;
};

TEST_F(InterpHwFormsTest, FusedFloatStages)
{
	// Returns a function that holds the parameters by value. The capture must copy, because it is
	// called from the loop long after Op has returned.
	auto Op = [](ZEL_UINT32 eOp, ZEL_UINT32 eTest = FOP_TEST_UNUSED, ZEL_UINT32 eMovc = FOP_MOVC_UNDEF) {
		return [=](FOP_PARAMS *psFOP) {
			// F32 is the default for each case; the F16 cases override it through With.
			psFOP->eDestFormat = FLOAT_FMT_F32;
			psFOP->eOp = eOp;
			psFOP->eTestOp0 = eTest;
			psFOP->eMovc = eMovc;
		};
	};
	// Runs fnBase first and fnMore second, so the extra settings win over those made by Op, such
	// as the destination format.
	auto With = [](std::function<void(FOP_PARAMS *)> fnBase, std::function<void(FOP_PARAMS *)> fnMore) {
		return [=](FOP_PARAMS *psFOP) {
			fnBase(psFOP);
			fnMore(psFOP);
		};
	};
	// In the select cases the name gives the choice for a true test first. ZERO_ONE with 2 > 2 is
	// false and yields one; SRC2_SRC0 with 3 == 4 is false and yields source 0, which is 3;
	// SRC0_SRC2 with 3 <= 4 is true and yields source 0 as well. PMOVC takes source 2 for a
	// predicate of 1 and source 0 for 0.
	const FopCase asCases[] = {
	    {"multiply-add", Op(FOP_OP_FMAD), {F(2.0f), F(3.0f), F(0.5f), NONE, NONE}, {F(6.5f), NONE, NONE}},
	    {"multiply", Op(FOP_OP_FMUL), {F(2.0f), F(-3.0f), NONE, NONE, NONE}, {F(-6.0f), NONE, NONE}},
	    {"add reads sources 0 and 2", Op(FOP_OP_FADD), {F(2.0f), NONE, F(0.25f), NONE, NONE}, {F(2.25f), NONE, NONE}},
	    {"move", Op(FOP_OP_FMOV), {NONE, NONE, F(7.0f), NONE, NONE}, {F(7.0f), NONE, NONE}},
	    {"move keeps a denormal", Op(FOP_OP_FMOV), {NONE, NONE, DENORM, NONE, NONE}, {DENORM, NONE, NONE}},
	    {"move of an F32 NaN is canonical", Op(FOP_OP_FMOV), {NONE, NONE, NAN_PAYLOAD, NONE, NONE}, {QNAN, NONE, NONE}},
	    {"arithmetic flushes a denormal", Op(FOP_OP_FMUL), {DENORM, ONE, NONE, NONE, NONE}, {0, NONE, NONE}},
	    {"fraction", Op(FOP_OP_FFRC), {F(-1.25f), NONE, NONE, NONE, NONE}, {F(0.75f), NONE, NONE}},
	    {"predicate select, true", Op(FOP_OP_PMOVC), {F(1.0f), NONE, F(2.0f), NONE, 1}, {F(2.0f), NONE, NONE}},
	    {"predicate select keeps NaN bits", Op(FOP_OP_PMOVC), {NAN_PAYLOAD, NONE, F(2.0f), NONE, 0},
	     {NAN_PAYLOAD, NONE, NONE}},
	    {"compare writes only the predicate", Op(FOP_OP_FTEST, FOP_TEST_LT), {F(1.0f), NONE, F(2.0f), NONE, NONE},
	     {NONE, NONE, 1}},
	    {"minimum compare is true when unordered", Op(FOP_OP_FTEST, FOP_TEST_MINCMP), {QNAN, NONE, F(2.0f), NONE, NONE},
	     {NONE, NONE, 1}},
	    {"maximum compare", Op(FOP_OP_FTEST, FOP_TEST_MAXCMP), {F(1.0f), NONE, F(2.0f), NONE, NONE}, {NONE, NONE, 0}},
	    {"not-equal of a NaN", Op(FOP_OP_FTEST, FOP_TEST_NE), {QNAN, NONE, QNAN, NONE, NONE}, {NONE, NONE, 1}},
	    {"test of the result: NaN", Op(FOP_OP_FMOV, FOP_TEST_NAN), {NONE, NONE, QNAN, NONE, NONE}, {QNAN, NONE, 1}},
	    {"test of the result: infinity", Op(FOP_OP_FMOV, FOP_TEST_INF), {NONE, NONE, POS_INF, NONE, NONE},
	     {POS_INF, NONE, 1}},
	    {"test of the result: below zero", Op(FOP_OP_FADD, FOP_TEST_LTZ), {F(1.0f), NONE, F(-2.0f), NONE, NONE},
	     {F(-1.0f), NONE, 1}},
	    {"test of the result: zero", Op(FOP_OP_FMUL, FOP_TEST_ZERO), {NEG_ZERO, ONE, NONE, NONE, NONE},
	     {NEG_ZERO, NONE, 1}},
	    {"test of the result: at most zero", Op(FOP_OP_FMOV, FOP_TEST_LEZ), {NONE, NONE, ONE, NONE, NONE},
	     {ONE, NONE, 0}},
	    {"select one or zero", Op(FOP_OP_FMOVC, FOP_TEST_GE, FOP_MOVC_ONE_ZERO), {F(2.0f), NONE, F(2.0f), NONE, NONE},
	     {ONE, NONE, 1}},
	    {"select zero or one", Op(FOP_OP_FMOVC, FOP_TEST_GT, FOP_MOVC_ZERO_ONE), {F(2.0f), NONE, F(2.0f), NONE, NONE},
	     {ONE, NONE, 0}},
	    {"select source 2 or 0", Op(FOP_OP_FMOVC, FOP_TEST_EQ, FOP_MOVC_SRC2_SRC0), {F(3.0f), NONE, F(4.0f), NONE, NONE},
	     {F(3.0f), NONE, NONE}},
	    {"select source 0 or 2", Op(FOP_OP_FMOVC, FOP_TEST_LE, FOP_MOVC_SRC0_SRC2), {F(3.0f), NONE, F(4.0f), NONE, NONE},
	     {F(3.0f), NONE, NONE}},
	    {"saturation", With(Op(FOP_OP_FADD), [](FOP_PARAMS *p) { p->bSaturate = 1; }),
	     {F(1.0f), NONE, F(0.5f), NONE, NONE}, {ONE, NONE, NONE}},
	    {"saturation below zero", With(Op(FOP_OP_FMOV), [](FOP_PARAMS *p) { p->bSaturate = 1; }),
	     {NONE, NONE, F(-4.0f), NONE, NONE}, {0, NONE, NONE}},
	    {"modifiers: floor, absolute, negate", With(Op(FOP_OP_FMOV), [](FOP_PARAMS *p) {
		     // The modifiers apply in the order floor, absolute, negate: -1.5 becomes -2, then 2,
		     // then -2. Taking the absolute value before the floor would give 1.5, 1 and finally
		     // -1.
		     p->asSrc[2].sMod.bFlr = 1;
		     p->asSrc[2].sMod.bAbsolute = 1;
		     p->asSrc[2].sMod.bNegate = 1;
	     }),
	     {NONE, NONE, F(-1.5f), NONE, NONE}, {F(-2.0f), NONE, NONE}},
	    {"clamp before negate", With(Op(FOP_OP_FMOV), [](FOP_PARAMS *p) {
		     // 3 is clamped to 1 and then negated to -1. In the other order -3 would be clamped to
		     // 0.
		     p->asSrc[2].sMod.bClamp = 1;
		     p->asSrc[2].sMod.bNegate = 1;
	     }),
	     {NONE, NONE, F(3.0f), NONE, NONE}, {F(-1.0f), NONE, NONE}},
	    {"F16 sources by component", With(Op(FOP_OP_FADD), [](FOP_PARAMS *p) {
		     // Component 1 is the high half: 0x3C00 is 1.0 in F16. Source 2 uses its low half,
		     // 0x4000, which is 2.0, and the sum 3.0 comes out as F32.
		     p->asSrc[0].eFormat = FLOAT_FMT_F16;
		     p->asSrc[0].uComponent = 1;
		     p->asSrc[2].eFormat = FLOAT_FMT_F16;
		     p->asSrc[2].uComponent = 0;
	     }),
	     {0x3C000000U, NONE, 0x00004000U, NONE, NONE}, {F(3.0f), NONE, NONE}},
	    {"F16 result into the high half keeps the low one", With(Op(FOP_OP_FMOV), [](FOP_PARAMS *p) {
		     // -2.0 is 0xC000 in F16 and goes to the high half. The low half, 0x5678, comes from
		     // source 3.
		     p->eDestFormat = FLOAT_FMT_F16;
		     p->uDestComponent = 1;
	     }),
	     {NONE, NONE, F(-2.0f), 0x12345678U, NONE}, {0xC0005678U, NONE, NONE}},
	    {"F16 result into the low half", With(Op(FOP_OP_FMOV), [](FOP_PARAMS *p) {
		     // 0.5 is 0x3800 in F16 and replaces the low half, while 0x1234 from source 3 stays
		     // above it.
		     p->eDestFormat = FLOAT_FMT_F16;
		     p->uDestComponent = 0;
	     }),
	     {NONE, NONE, F(0.5f), 0x12345678U, NONE}, {0x12343800U, NONE, NONE}},
	    {"test combined by AND", With(Op(FOP_OP_FTEST, FOP_TEST_GT), [](FOP_PARAMS *p) {
		     // 2 > 1 is true, but the incoming predicate in source 4 is 0, so the AND gives 0.
		     p->eTestOp1 = ISA_FOP_TST_OP1_AND_TST;
	     }),
	     {F(2.0f), NONE, F(1.0f), NONE, 0}, {NONE, NONE, 0}},
	    {"test combined by OR", With(Op(FOP_OP_FTEST, FOP_TEST_GT), [](FOP_PARAMS *p) {
		     // 0 > 1 is false; the incoming predicate of 1 makes the OR true.
		     p->eTestOp1 = ISA_FOP_TST_OP1_OR_TST;
	     }),
	     {F(0.0f), NONE, F(1.0f), NONE, 1}, {NONE, NONE, 1}},
	    {"test combined by XOR", With(Op(FOP_OP_FTEST, FOP_TEST_GT), [](FOP_PARAMS *p) {
		     // 2 > 1 is true and the incoming predicate is 1, so the XOR gives 0.
		     p->eTestOp1 = ISA_FOP_TST_OP1_XOR_TST;
	     }),
	     {F(2.0f), NONE, F(1.0f), NONE, 1}, {NONE, NONE, 0}},
	    {"second destination routes a source unchanged",
	     With(Op(FOP_OP_FMUL), [](FOP_PARAMS *p) {
		     // The value 1 picks source 1 for the second destination, and the value 3 in the last
		     // case picks the result of the operation.
		     p->uSecondDestSrc = 1;
		     // The negation affects only the product, 2 x -3 = -6; the second destination still
		     // gets the plain 3.
		     p->asSrc[1].sMod.bNegate = 1;
	     }),
	     {F(2.0f), F(3.0f), NONE, NONE, NONE}, {F(-6.0f), F(3.0f), NONE}},
	    {"second destination takes the result", With(Op(FOP_OP_FMOV), [](FOP_PARAMS *p) { p->uSecondDestSrc = 3; }),
	     {NONE, NONE, F(5.0f), NONE, NONE}, {F(5.0f), F(5.0f), NONE}},
	};
	for (const FopCase &sCase : asCases) {
		SCOPED_TRACE(sCase.pszName);
		std::vector<ZEL_UINT32> auInputs;
		for (ZEL_UINT32 uSrc : sCase.auSrcs) {
			// Each function has five inputs, so an unused slot needs a placeholder value. It
			// cannot affect the result because the source itself is marked unused below.
			auInputs.push_back(uSrc == NONE ? 0 : uSrc);
		}
		FUNC *psFunc = OneInst(IFOP, 5, 3, [&](INST *psInst) {
			for (ZEL_UINT32 uSrc = 0; uSrc < 5; uSrc++) {
				// Marking the source unused checks that the operation reads only the sources it
				// needs. For example, an add must not touch source 1.
				if (sCase.auSrcs[uSrc] == NONE) {
					SetSrcUnused(psState, psInst, uSrc);
				}
			}
			for (ZEL_UINT32 uDest = 0; uDest < 3; uDest++) {
				if (sCase.auExpected[uDest] == NONE) {
					SetDestUnused(psState, psInst, uDest);
				}
			}
			sCase.fnParams(psInst->u.psFOP);
		});
		OpRun sRun = RunFunc(psFunc, auInputs);
		// ASSERT ends the whole test at the first case that does not run, since its destinations
		// would mean nothing. The value checks below use EXPECT and let the remaining cases go on.
		ASSERT_TRUE(sRun.sResult.Ok()) << sRun.sResult.Describe();
		for (ZEL_UINT32 uDest = 0; uDest < 3; uDest++) {
			if (sCase.auExpected[uDest] != NONE) {
				// Checked apart from the bits, because an undefined destination could still happen
				// to hold the expected pattern.
				EXPECT_TRUE(sRun.asDests[uDest].bDefined) << "destination " << uDest;
				EXPECT_EQ(sRun.Dest(uDest), sCase.auExpected[uDest]) << "destination " << uDest;
			}
		}
	}
}

TEST_F(InterpHwFormsTest, FusedFloatRefusesWhatTheEncoderRefuses)
{
	// A compare test on an arithmetic result, and a select without a compare.
	const std::pair<ZEL_UINT32, ZEL_UINT32> asBad[] = {{FOP_OP_FADD, FOP_TEST_EQ}, {FOP_OP_FMOVC, FOP_TEST_ZERO},
	                                                   {FOP_OP_FTEST, FOP_TEST_UNUSED}, {0, FOP_TEST_UNUSED}};
	for (const auto &sBad : asBad) {
		FUNC *psFunc = OneInst(IFOP, 5, 3, [&](INST *psInst) {
			psInst->u.psFOP->eOp = sBad.first;
			psInst->u.psFOP->eTestOp0 = sBad.second;
			// Set for all rows, so that the select row is refused for its test and not for lack of
			// a select mode.
			psInst->u.psFOP->eMovc = FOP_MOVC_ONE_ZERO;
		});
		// All five sources are given values, so the refusal has to come from the combination of
		// parameters and not from an unused or undefined operand.
		OpRun sRun = RunFunc(psFunc, {F(1.0f), F(1.0f), F(1.0f), 0, 0});
		EXPECT_EQ(sRun.sResult.eOutcome, InterpOutcome::BadProgram) << sBad.first << " " << sBad.second;
	}
}

TEST_F(InterpHwFormsTest, PlainMovesWithBurstAndIndex)
{
	ZEL_UINT32 uArray = 0;
	Ok([&] {
		// With an index of 1 the highest element used below is 3 + 1 = 4.
		uArray = AddVecArrayReg(psState, ARRAY_TYPE_NORMAL, 0, ZOR_REGTYPE_TEMP, 5);
	});
	// A burst of two plain moves, then an indexed store of both into the
	// array at 2 + index, then an indexed load of the second back.
	FUNC *psFunc = nullptr;
	Ok([&] {
		psFunc = B.Func();
		std::vector<ZEL_UINT32> auIn = B.Params(psFunc, true, 3);
		std::vector<ZEL_UINT32> auOut = B.Params(psFunc, false, 3);
		CODEBLOCK *psBlock = psFunc->sCfg.psEntry;
		// Appends a move with its operand layout prepared: source 0 is the format, source 1 the
		// index, source 2 unused, and the data starts at source 3. The caller must still set the
		// destinations and the data sources.
		auto Move = [&](ZEL_UINT32 uCount, ZEL_UINT32 eIndexType) {
			INST *psMove = B.Append(psBlock, IMOVHW);
			SetDestCount(psState, psMove, uCount);
			// Three fixed sources and one data source for each register of the burst.
			SetArgumentCount(psState, psMove, 3 + uCount);
			psMove->u.psMovHw->uBurstCount = uCount;
			psMove->u.psMovHw->eIndexType = eIndexType;
			// The copy size matters only with an index, where LONG_SIZE makes one index step move
			// by one 32-bit element.
			psMove->u.psMovHw->uCopySizeInBytes = eIndexType == MOVHW_INDEX_NONE ? ZOR_UNDEF : LONG_SIZE;
			// Format 0 is the plain 32-bit move. The narrow moves below overwrite it with 1 for 16
			// bits and 2 for 8 bits.
			SetSrc(psState, psMove, 0, ZOR_REGTYPE_IMMEDIATE, 0);
			if (eIndexType == MOVHW_INDEX_NONE) {
				SetSrcUnused(psState, psMove, 1);
			} else {
				SetSrc(psState, psMove, 1, ZOR_REGTYPE_TEMP, auIn[2]);
			}
			SetSrcUnused(psState, psMove, 2);
			return psMove;
		};
		ZEL_UINT32 auTemps[2] = {B.Temp(), B.Temp()};
		INST *psBurst = Move(2, MOVHW_INDEX_NONE);
		for (ZEL_UINT32 uReg = 0; uReg < 2; uReg++) {
			SetDest(psState, psBurst, uReg, ZOR_REGTYPE_TEMP, auTemps[uReg]);
			SetSrc(psState, psBurst, 3 + uReg, ZOR_REGTYPE_TEMP, auIn[uReg]);
		}
		// The index applies to the destinations: with an index of 1, elements 2 and 3 become 3 and
		// 4.
		INST *psStore = Move(2, MOVHW_INDEX_DST);
		for (ZEL_UINT32 uReg = 0; uReg < 2; uReg++) {
			SetArrayDest(psState, psStore, uReg, uArray, 2 + uReg);
			SetSrc(psState, psStore, 3 + uReg, ZOR_REGTYPE_TEMP, auTemps[uReg]);
		}
		INST *psLoad = Move(1, MOVHW_INDEX_SRC);
		SetDest(psState, psLoad, 0, ZOR_REGTYPE_TEMP, auOut[0]);
		// Here the index applies to the source, so element 3 with an index of 1 reads element 4,
		// the second register of the store.
		SetArraySrc(psState, psLoad, 3, uArray, 3);
		// A 16-bit move takes the low half and keeps the rest of the old value.
		INST *psHalf = Move(1, MOVHW_INDEX_NONE);
		SetSrc(psState, psHalf, 0, ZOR_REGTYPE_IMMEDIATE, 1);
		SetDest(psState, psHalf, 0, ZOR_REGTYPE_TEMP, auOut[1]);
		SetSrc(psState, psHalf, 3, ZOR_REGTYPE_TEMP, auIn[0]);
		ARG sOld = Temp(auIn[1]);
		// The old value supplies the bits that a narrow move leaves alone. Both narrow moves use
		// the second input for it.
		SetPartialDest(psState, psHalf, 0, &sOld);
		INST *psByte = Move(1, MOVHW_INDEX_NONE);
		SetSrc(psState, psByte, 0, ZOR_REGTYPE_IMMEDIATE, 2);
		SetDest(psState, psByte, 0, ZOR_REGTYPE_TEMP, auOut[2]);
		SetSrc(psState, psByte, 3, ZOR_REGTYPE_TEMP, auIn[0]);
		SetPartialDest(psState, psByte, 0, &sOld);
	});
	// The third input is the index shared by the store and the load.
	OpRun sRun = RunFunc(psFunc, {0x11112222U, 0x33334444U, 1});
	ASSERT_TRUE(sRun.sResult.Ok()) << sRun.sResult.Describe();
	// Element 3 + 1 holds the second register.
	EXPECT_EQ(sRun.Dest(0), 0x33334444U);
	// The 16-bit move puts 0x2222 under the old 0x3333, and the 8-bit move below replaces only the
	// last byte, 0x44 by 0x22.
	EXPECT_EQ(sRun.Dest(1), 0x33332222U);
	EXPECT_EQ(sRun.Dest(2), 0x33334422U);
	// An index past the array is undefined behaviour.
	EXPECT_EQ(RunFunc(psFunc, {1, 2, 7}).sResult.eOutcome, InterpOutcome::Undefined);
}

TEST_F(InterpHwFormsTest, ConvertingMovesAreNotModelled)
{
	FUNC *psFunc = OneInst(IMOVHW, 4, 1, [&](INST *psInst) {
		// Stands in the same source as the formats 0, 1 and 2 of the plain moves, but asks for a
		// conversion of the value.
		SetSrc(psState, psInst, 0, ZOR_REGTYPE_IMMEDIATE, 5);
		SetSrcUnused(psState, psInst, 1);
		SetSrcUnused(psState, psInst, 2);
	});
	// The fourth input is the data; the first three only fill the places of the format, index and
	// unused sources.
	OpRun sRun = RunFunc(psFunc, {0, 0, 0, 0x01020304U});
	EXPECT_EQ(sRun.sResult.eOutcome, InterpOutcome::NotModelled);
	// The message has to carry the format number, so that a user can tell which conversion was
	// met.
	EXPECT_NE(sRun.sResult.sMessage.find("conversion format 5"), std::string::npos) << sRun.sResult.sMessage;
}

} // namespace
