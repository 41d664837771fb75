// Fused float operations: the conversion of every plain float instruction it
// takes, judged by the interpreter on the edge values for every modifier on
// every source, the shapes the conversion must give, its refusals, and the
// slot, builder and select-form queries.
#include <functional>
#include <string>
#include <vector>

#include "ir/fop.h"
#include "ir/inst_copy.h"
#include "ir/inst_query.h"
#include "model/interp_fixture.h"
#include "support/interp/harness.h"
#include "support/ir_check.h"
#include "support/interp/program_gen.h"

namespace {

// Checks that replacing a plain float instruction with an IFOP leaves its result unchanged.
// OneInst builds a program round a single instruction, a setup callback shapes it, the interpreter
// runs it on edge values, ConvertToFOP rewrites it, and the same inputs run again. Mods makes
// setup callbacks that carry source modifiers, so one comparison loop serves the opcode and
// modifier sweeps. Other tests read fields of the converted record directly, or expect an internal
// error from a refused shape. The last test converts whole generated programs and compares their
// meaning before and after.
class FopTest : public InterpTest {
protected:
	// Input tuples: every pair of edge values over every two inputs, the
	// others 1.5.
	static std::vector<std::vector<ZEL_UINT32>> EdgeTuples(ZEL_UINT32 uInputs)
	{
		const std::vector<ZEL_UINT32> &auEdges = HarnessEdgeValues();
		std::vector<std::vector<ZEL_UINT32>> aauTuples;
		// A single input has no partner, so the pair loops below would yield no tuples for it.
		// Each edge value is used alone instead.
		if (uInputs == 1) {
			for (ZEL_UINT32 uValue : auEdges) {
				aauTuples.push_back({uValue});
			}
			return aauTuples;
		}
		// Keeping uFirst below uSecond visits each pair of positions once. Three inputs give
		// (0,1), (0,2) and (1,2), so with E edge values there are 3 * E * E tuples.
		for (ZEL_UINT32 uFirst = 0; uFirst < uInputs; uFirst++) {
			for (ZEL_UINT32 uSecond = uFirst + 1; uSecond < uInputs; uSecond++) {
				for (ZEL_UINT32 uA : auEdges) {
					for (ZEL_UINT32 uB : auEdges) {
						std::vector<ZEL_UINT32> auTuple(uInputs, F(1.5f));
						auTuple[uFirst] = uA;
						auTuple[uSecond] = uB;
						aauTuples.push_back(auTuple);
					}
				}
			}
		}
		return aauTuples;
	}

	// Converts the one instruction of a program built by fnSetup and compares
	// the program's result before and after on the edge tuples. A minimum or
	// maximum may give a denormal where the plain instruction gives the zero
	// of its sign: the Parts make both denormal-free and give them the same
	// select as a conditional move, which keeps one.
	void CheckConverts(const std::string &sName, IOPCODE eOpcode, ZEL_UINT32 uInputs,
	                   const std::function<void(INST *)> &fnSetup, ZEL_UINT32 *puLegalised = nullptr)
	{
		SCOPED_TRACE(sName);
		INST *psInst = nullptr;
		FUNC *psFunc = OneInst(eOpcode, uInputs, 1, fnSetup, &psInst);
		std::vector<std::vector<ZEL_UINT32>> aauTuples = EdgeTuples(uInputs);
		// These runs must come first. ConvertToFOP changes psFunc itself, so the plain program can
		// no longer be run afterwards.
		std::vector<OpRun> asBefore;
		for (const auto &auTuple : aauTuples) {
			asBefore.push_back(RunFunc(psFunc, auTuple));
		}
		INST *psFOP = nullptr;
		Ok([&] { psFOP = ConvertToFOP(psState, psInst); });
		// A failed assertion leaves only this helper, so the caller's sweep still goes on to its
		// next case.
		ASSERT_NE(psFOP, nullptr);
		EXPECT_EQ(psFOP->eOpcode, IFOP);
		// The IFOP must end the block, as the plain instruction did. The loop below walks from the
		// start of the block and stops when it meets this instruction.
		EXPECT_EQ(GetLastInst(psFunc->sCfg.psEntry), psFOP);
		// Anything before the IFOP is a move carrying a refused modifier: a
		// clamp goes through a saturating IFOP, which needs no further move.
		ZEL_UINT32 uLegalised = 0;
		for (INST *psOther = GetFirstInst(psFunc->sCfg.psEntry); psOther != psFOP; psOther = GetNextInst(psOther)) {
			EXPECT_TRUE(psOther->eOpcode == IFMOV ||
			            (psOther->eOpcode == IFOP && psOther->u.psFOP->eOp == FOP_OP_FMOV && psOther->u.psFOP->bSaturate))
			    << InterpOpcodeName(psOther->eOpcode);
			uLegalised++;
		}
		// Added to rather than assigned, so a sweep can pass one counter through all its calls and
		// ask at the end whether any move was made.
		if (puLegalised != nullptr) {
			*puLegalised += uLegalised;
		}
		bool bMinMax = eOpcode == IFMIN || eOpcode == IFMAX;
		ZEL_UINT32 uCompared = 0;
		for (size_t uTuple = 0; uTuple < aauTuples.size(); uTuple++) {
			const OpRun &sBefore = asBefore[uTuple];
			// A tuple that the plain program could not run, or that left its result undefined,
			// gives the IFOP no value to match.
			if (!sBefore.sResult.Ok() || !sBefore.asDests[0].bDefined) {
				continue;
			}
			OpRun sAfter = RunFunc(psFunc, aauTuples[uTuple]);
			ASSERT_TRUE(sAfter.sResult.Ok()) << sAfter.sResult.Describe();
			ZEL_UINT32 uWant = sBefore.Dest();
			ZEL_UINT32 uGot = sAfter.Dest();
			// True when the new result has a zero exponent field and the old one is nothing but
			// the same sign bit. A result of 0x80000001 against 0x80000000 passes, while
			// 0x00000001 against 0x80000000 does not, as the signs differ. Two equal zeros pass as
			// well, so for a minimum or maximum they are not counted in uCompared.
			bool bFlushedDenormal = (uGot & 0x7F800000U) == 0 && uWant == (uGot & 0x80000000U);
			if (bMinMax && bFlushedDenormal) {
				continue;
			}
			EXPECT_TRUE(sAfter.asDests[0].bDefined);
			EXPECT_EQ(uGot, uWant) << "inputs " << ::testing::PrintToString(aauTuples[uTuple]);
			// One mismatch is enough to show the fault. Going on could print a failure for every
			// remaining tuple.
			if (uGot != uWant) {
				break;
			}
			uCompared++;
		}
		// Fails a case whose tuples were all skipped, which would otherwise pass without having
		// compared anything.
		EXPECT_GT(uCompared, 0U);
	}

	// Builds a setup callback that writes one modifier code per source and then runs fnMore. The
	// bits of a code add up: 5 sets negate and floor and clears the other two. Everything is
	// captured by value because the callback is called after this method has returned.
	static std::function<void(INST *)> Mods(ZOR_STATE *psState, std::vector<ZEL_UINT32> auCodes,
	                                        std::function<void(INST *)> fnMore = nullptr)
	{
		return [=](INST *psInst) {
			for (ZEL_UINT32 uArg = 0; uArg < auCodes.size(); uArg++) {
				SRC_MOD *psMod = GetSourceModifier(psState, psInst, uArg);
				// A source with no modifier record is left as it is, so one sweep can serve
				// opcodes with and without modifiers.
				if (psMod == nullptr) {
					continue;
				}
				psMod->bNegate = (auCodes[uArg] & 1) != 0;
				psMod->bAbsolute = (auCodes[uArg] & 2) != 0;
				psMod->bFlr = (auCodes[uArg] & 4) != 0;
				psMod->bClamp = (auCodes[uArg] & 8) != 0;
			}
			// An empty function is skipped, which lets the opcode table give nullptr where no
			// further setup is needed. Running last, fnMore may replace a source after its
			// modifier has been written.
			if (fnMore) {
				fnMore(psInst);
			}
		};
	}
};

// Every opcode the conversion takes, with every modifier combination on each
// source in turn.
TEST_F(FopTest, EveryFloatOperationConvertsOnTheEdgeValues)
{
	struct Operation {
		IOPCODE eOpcode;
		ZEL_UINT32 uInputs;
		std::function<void(INST *)> fnSetup;
	};
	// The two compare opcodes need a test type on the instruction, so Test wraps one in a setup
	// callback that Mods can run as its fnMore.
	auto Test = [this](TEST_TYPE eType) { return [this, eType](INST *psInst) { SetInstTestType(psState, psInst, eType); }; };
	const Operation asOps[] = {
	    {IFMAD, 3, nullptr},      {IFMUL, 2, nullptr},           {IFADD, 2, nullptr},
	    {IFMOV, 1, nullptr},      {IFSAT01, 1, nullptr},         {IFFRC, 1, nullptr},
	    {IFMIN, 2, nullptr},      {IFMAX, 2, nullptr},           {IFCOMP, 2, Test(TEST_TYPE_LT)},
	    {IFCOMPBOOL, 2, Test(TEST_TYPE_GTE)},
	};
	ZEL_UINT32 uLegalised = 0;
	// The inputs in the table add up to 18, which makes 18 * 16 = 288 conversions. Only the source
	// being tested has a modifier and the others keep code 0, so the trace of a failure points to
	// one source and one code.
	for (const Operation &sOp : asOps) {
		for (ZEL_UINT32 uArg = 0; uArg < sOp.uInputs; uArg++) {
			for (ZEL_UINT32 uCode = 0; uCode < 16; uCode++) {
				std::vector<ZEL_UINT32> auCodes(sOp.uInputs, 0);
				auCodes[uArg] = uCode;
				CheckConverts(std::string(InterpOpcodeName(sOp.eOpcode)) + " source " + std::to_string(uArg) +
				                  " modifier " + std::to_string(uCode),
				              sOp.eOpcode, sOp.uInputs, Mods(psState, auCodes, sOp.fnSetup), &uLegalised);
			}
		}
	}
	// Floors off source 2 and every clamp go through a move.
	EXPECT_GT(uLegalised, 0U);
}

TEST_F(FopTest, ComparesAndSelectsConvertForEveryTestType)
{
	// The loop starts at TEST_TYPE_GT, so a value numbered below it is left out. A test type added
	// before TEST_TYPE_COUNT is picked up without a change here.
	for (ZEL_UINT32 uType = TEST_TYPE_GT; uType < TEST_TYPE_COUNT; uType++) {
		TEST_TYPE eType = static_cast<TEST_TYPE>(uType);
		std::string sType = " test " + std::to_string(uType);
		auto fnTest = [this, eType](INST *psInst) { SetInstTestType(psState, psInst, eType); };
		CheckConverts("IFCOMP" + sType, IFCOMP, 2, fnTest);
		CheckConverts("IFCOMPBOOL" + sType, IFCOMPBOOL, 2, fnTest);
		// IMOVC in each of its four select forms.
		const std::pair<const char *, std::function<void(INST *)>> asForms[] = {
		    {"a, b, a, b", [&](INST *psInst) { CopySrc(psState, psInst, 2, psInst, 0); CopySrc(psState, psInst, 3, psInst, 1); }},
		    {"a, b, b, a", [&](INST *psInst) { CopySrc(psState, psInst, 2, psInst, 1); CopySrc(psState, psInst, 3, psInst, 0); }},
		    {"a, b, 1, 0", [&](INST *psInst) { SetSrc(psState, psInst, 2, ZOR_REGTYPE_IMMEDIATE, ONE); SetSrc(psState, psInst, 3, ZOR_REGTYPE_IMMEDIATE, 0); }},
		    {"a, b, 0, 1", [&](INST *psInst) { SetSrcHwConst(psState, psInst, 2, 0); SetSrcHwConst(psState, psInst, 3, ONE); }},
		};
		// Each form rewrites sources 2 and 3 of the select. The program keeps its four inputs, so
		// EdgeTuples still varies all six pairs, although the rewritten select depends on the
		// first two alone.
		for (const auto &sForm : asForms) {
			CheckConverts(std::string("IMOVC ") + sForm.first + sType, IMOVC, 4, [&](INST *psInst) {
				fnTest(psInst);
				sForm.second(psInst);
			});
		}
	}
	// The x != x and |x| == infinity forms, with and without further
	// modifiers the shortcut must not lose.
	for (ZEL_UINT32 uCode = 0; uCode < 16; uCode++) {
		// Both operands get the same code before operand 1 becomes a copy of operand 0. The two
		// sides therefore stay the same value, and only a NaN can make the test true.
		CheckConverts("IFCOMP x != x, modifier " + std::to_string(uCode), IFCOMP, 2,
		              Mods(psState, {uCode, uCode}, [&](INST *psInst) {
			              SetInstTestType(psState, psInst, TEST_TYPE_NEQ);
			              CopySrc(psState, psInst, 1, psInst, 0);
		              }));
		for (IOPCODE eOpcode : {IFCOMP, IFCOMPBOOL}) {
			// OR with 2 keeps the absolute value on source 0 in every round, and AND with 5 lets
			// just negate and floor reach the infinity. Code 13 gives source 0 all four modifiers
			// (15) and source 1 negate and floor (5), so |x| is compared with negative infinity
			// too.
			CheckConverts(std::string(InterpOpcodeName(eOpcode)) + " |x| == inf, modifier " + std::to_string(uCode),
			              eOpcode, 2, Mods(psState, {uCode | 2U, uCode & 5U}, [&](INST *psInst) {
				              SetInstTestType(psState, psInst, TEST_TYPE_EQ);
				              SetSrc(psState, psInst, 1, ZOR_REGTYPE_IMMEDIATE, POS_INF);
			              }));
		}
	}
}

TEST_F(FopTest, PacksUnpacksAndPredicateSelectsConvert)
{
	// The half number picks the half the unpack reads and the half the pack writes. Both are run
	// because a conversion that ignored the number would still pass for one of them.
	for (ZEL_UINT32 uHalf = 0; uHalf < 2; uHalf++) {
		CheckConverts("IUNPCK F16F16 half " + std::to_string(uHalf), IUNPCK, 1, [&](INST *psInst) {
			SetUNPCKSrcFormat(psState, psInst, TV_PCK_FORMAT_F16F16);
			SetUNPCKParam0(psState, psInst, uHalf);
		});
		CheckConverts("IPCKF16F32 half " + std::to_string(uHalf), IPCKF16F32, 2,
		              [&](INST *psInst) { psInst->u.psPckMask->uDestElem = uHalf; });
	}
	CheckConverts("IMOVC_PRED", IMOVC_PRED, 3, nullptr);
}

// Instruction shapes of the Part's worked cases.
TEST_F(FopTest, TestShortcutsAndModifierPlacement)
{
	INST *psInst = nullptr;
	// Builds and converts one instruction per call and returns its IFOP without interpreting it.
	// Every call overwrites psInst, and the checks below finish with one result before they ask
	// for the next.
	auto Convert = [&](IOPCODE eOpcode, ZEL_UINT32 uInputs, const std::function<void(INST *)> &fnSetup) {
		OneInst(eOpcode, uInputs, 1, fnSetup, &psInst);
		INST *psFOP = nullptr;
		Ok([&] { psFOP = ConvertToFOP(psState, psInst); });
		return psFOP;
	};
	// x != x: a one-source move with the NaN test into destination 2.
	INST *psNaN = Convert(IFCOMP, 2, [&](INST *psI) {
		SetInstTestType(psState, psI, TEST_TYPE_NEQ);
		CopySrc(psState, psI, 1, psI, 0);
	});
	EXPECT_EQ(psNaN->u.psFOP->eOp, FOP_OP_FMOV);
	EXPECT_EQ(psNaN->u.psFOP->eTestOp0, FOP_TEST_NAN);
	// The destinations are the main result, the second result and the predicate, in that order.
	// The compare wants just the predicate, so the count must reach three while the main result
	// stays unused.
	EXPECT_EQ(psNaN->uDestCount, 3U);
	EXPECT_EQ(psNaN->asDest[FOP_DST0_DEST_IDX].uType, static_cast<ZEL_UINT32>(ZOR_REGTYPE_UNUSEDDEST));
	// A move reads its operand from source 2, so the register leaves source 0 of the compare and
	// turns up in source 2 of the IFOP.
	EXPECT_EQ(psNaN->asArg[0].uType, static_cast<ZEL_UINT32>(ZOR_REGTYPE_UNUSEDSOURCE));
	EXPECT_EQ(psNaN->asArg[2].uType, static_cast<ZEL_UINT32>(ZOR_REGTYPE_TEMP));
	// With different modifiers the sources differ: a two-source compare.
	INST *psNE = Convert(IFCOMP, 2, Mods(psState, {1, 0}, [&](INST *psI) {
		                     SetInstTestType(psState, psI, TEST_TYPE_NEQ);
		                     CopySrc(psState, psI, 1, psI, 0);
	                     }));
	EXPECT_EQ(psNE->u.psFOP->eOp, FOP_OP_FTEST);
	EXPECT_EQ(psNE->u.psFOP->eTestOp0, FOP_TEST_NE);
	// |x| == +inf: a move of x, the absolute value dropped.
	auto fnInf = [&](INST *psI) {
		SetInstTestType(psState, psI, TEST_TYPE_EQ);
		SetSrc(psState, psI, 1, ZOR_REGTYPE_IMMEDIATE, POS_INF);
	};
	INST *psInf = Convert(IFCOMP, 2, Mods(psState, {2, 0}, fnInf));
	EXPECT_EQ(psInf->u.psFOP->eOp, FOP_OP_FMOV);
	EXPECT_EQ(psInf->u.psFOP->eTestOp0, FOP_TEST_INF);
	// Dropping the absolute value loses nothing, because the infinity test has to hold for both
	// signs.
	EXPECT_FALSE(psInf->u.psFOP->asSrc[2].sMod.bAbsolute);
	// -|x| == +inf never holds: it stays a compare.
	EXPECT_EQ(Convert(IFCOMP, 2, Mods(psState, {3, 0}, fnInf))->u.psFOP->eTestOp0, FOP_TEST_EQ);
	// The boolean form keeps both sources and the absolute value.
	INST *psBool = Convert(IFCOMPBOOL, 2, Mods(psState, {2, 0}, fnInf));
	EXPECT_EQ(psBool->u.psFOP->eOp, FOP_OP_FMOVC);
	EXPECT_EQ(psBool->u.psFOP->eTestOp0, FOP_TEST_EQ);
	// The boolean result is a number, so it comes from a select that gives 1 when the test holds
	// and 0 when it fails.
	EXPECT_EQ(psBool->u.psFOP->eMovc, FOP_MOVC_ONE_ZERO);
	EXPECT_TRUE(psBool->u.psFOP->asSrc[0].sMod.bAbsolute);
	// So does a conditional move on the same test.
	INST *psMovc = Convert(IMOVC, 4, Mods(psState, {2, 0}, [&](INST *psI) {
		                       fnInf(psI);
		                       SetSrc(psState, psI, 2, ZOR_REGTYPE_IMMEDIATE, ONE);
		                       SetSrc(psState, psI, 3, ZOR_REGTYPE_IMMEDIATE, 0);
	                       }));
	EXPECT_EQ(psMovc->u.psFOP->eTestOp0, FOP_TEST_EQ);
	EXPECT_EQ(psMovc->u.psFOP->eMovc, FOP_MOVC_ONE_ZERO);
	// The IFOP has its own number of source slots, whatever number the plain instruction had.
	EXPECT_EQ(GetArgumentCount(psMovc), FOP_SOURCE_COUNT);

	// A floor on an addend lands in source 2; on a factor it needs a move.
	INST *psAdd = Convert(IFADD, 2, Mods(psState, {0, 4}));
	// Code 4 puts a floor on the second addend. That operand goes to the one slot that supports a
	// floor, so nothing has to be inserted in front of the IFOP.
	EXPECT_TRUE(psAdd->u.psFOP->asSrc[2].sMod.bFlr);
	EXPECT_EQ(GetPrevInst(psAdd), nullptr);
	INST *psMul = Convert(IFMUL, 2, Mods(psState, {4, 0}));
	INST *psMove = GetPrevInst(psMul);
	ASSERT_NE(psMove, nullptr);
	EXPECT_EQ(psMove->eOpcode, IFMOV);
	EXPECT_TRUE(GetFloorModifier(psState, psMove, 0));
	// The inserted move applies the floor and its result feeds source 0. The floor flag of that
	// source must then be clear, since the slot has no support for it.
	EXPECT_TRUE(EqualArgs(&psMove->asDest[0], &psMul->asArg[0]));
	EXPECT_FALSE(psMul->u.psFOP->asSrc[0].sMod.bFlr);

	// The pack writes its half, keeping the other from source 3.
	INST *psPack = Convert(IPCKF16F32, 2, [&](INST *psI) {
		// Element 1 is the upper half. The live mask 12 is binary 1100, bytes 2 and 3, which are
		// the bytes that half covers.
		psI->u.psPckMask->uDestElem = 1;
		psI->u.psPckMask->uLiveBytesInDest = 12;
	});
	EXPECT_EQ(psPack->u.psFOP->eDestFormat, FLOAT_FMT_F16);
	EXPECT_EQ(psPack->u.psFOP->uDestComponent, 1U);
	EXPECT_EQ(psPack->u.psFOP->auLiveBytesInDest[0], 12U);
	EXPECT_EQ(psPack->asArg[FOP_MASKDEST_SOURCE_IDX].uType, static_cast<ZEL_UINT32>(ZOR_REGTYPE_TEMP));
	EXPECT_IR_VALID(psState);
}

TEST_F(FopTest, FlagsPredicateAndOldValueCarryOver)
{
	INST *psInst = nullptr;
	ZEL_UINT32 uPred = 0;
	OneInst(IFADD, 3, 1, [&](INST *psI) {
		uPred = GetNextPredicateRegister(psState);
		SetPredSrc(psState, psI, uPred, ZEL_TRUE);
		// The third input exists only to supply a register for the old value. It is copied while
		// it is still a source, before the count drops to the two that the addition reads, and is
		// then given to destination 0 as its old value.
		ARG sOld = psI->asArg[2];
		SetArgumentCount(psState, psI, 2);
		SetPartialDest(psState, psI, 0, &sOld);
		SetInstFlag(psI, INST_LOW_PRECISION, ZEL_TRUE);
		SetInstPreciseFlags(psState, psI, ZEL_TRUE, ZEL_FALSE);
	}, &psInst);
	// Copied before the conversion, which has to hand this destination over to the IFOP. psInst is
	// not read again afterwards.
	ARG sDest = psInst->asDest[0];
	INST *psFOP = nullptr;
	Ok([&] { psFOP = ConvertToFOP(psState, psInst); });
	ZEL_UINT32 uGotPred = 0;
	ZEL_BOOL bNegate = ZEL_FALSE;
	// The predicate was set negated, so the register and the negation must both arrive. Without
	// the negation the addition would run in exactly the opposite cases.
	GetPredicate(psFOP, &uGotPred, &bNegate);
	EXPECT_EQ(uGotPred, uPred);
	EXPECT_TRUE(bNegate);
	EXPECT_TRUE(GetInstFlag(psFOP, INST_LOW_PRECISION));
	EXPECT_TRUE(IsInstPrecise(psFOP));
	EXPECT_TRUE(EqualArgs(&psFOP->asDest[0], &sDest));
	ASSERT_NE(psFOP->apsOldDest[0], nullptr);
	// The destination, the old value and the predicate all pass to a new instruction, so the links
	// between definitions and uses must have moved with them.
	EXPECT_EQ(CheckUseDefChains(psState), "");
}

TEST_F(FopTest, RefusedConversionsAreInternalErrors)
{
	const std::pair<const char *, std::function<void(INST *)>> asBad[] = {
	    // IMOVC whose values are neither its sources nor 1 and 0.
	    {"IMOVC", [&](INST *psI) { SetInstTestType(psState, psI, TEST_TYPE_LT); }},
	    // An unpack of a format other than F16F16.
	    {"IUNPCK", [&](INST *psI) { SetUNPCKSrcFormat(psState, psI, 0); }},
	    // An opcode the conversion does not take.
	    {"IFRCP", nullptr},
	};
	for (const auto &sBad : asBad) {
		IOPCODE eOpcode = std::string(sBad.first) == "IMOVC" ? IMOVC : (std::string(sBad.first) == "IUNPCK" ? IUNPCK : IFRCP);
		INST *psInst = nullptr;
		// The select gets four separate registers, so its two values match neither the compared
		// sources nor the constant pair. The other two opcodes are built with one input.
		OneInst(eOpcode, eOpcode == IMOVC ? 4 : 1, 1, sBad.second, &psInst);
		// Run hands the internal error back as a code, so the loop can go on to the next refusal.
		EXPECT_EQ(S.Run([&] { ConvertToFOP(psState, psInst); }), TV_ERR_INTERNAL) << sBad.first;
	}
	// The callback leaves other unpacks alone.
	INST *psUnpack = nullptr;
	OneInst(IUNPCK, 1, 1, [&](INST *psI) { SetUNPCKSrcFormat(psState, psI, 2); }, &psUnpack);
	// ConvertToFOP raises an error for an unpack of another format, so the callback has to look at
	// the format first and return normally with the instruction untouched.
	EXPECT_EQ(S.Run([&] { ConvertToFOPCallback(psState, psUnpack, nullptr); }), TV_OK);
	EXPECT_EQ(psUnpack->eOpcode, IUNPCK);
}

// Asks the query directly, without building a program. Floor is accepted on source 2 but refused
// on sources 0 and 1, and clamp is refused on sources 0 and 2. Source 1 passes formats 0 and 9,
// while source 0 refuses UNORM8 and source 2 refuses BYTES16, so the format check differs between
// slots.
TEST(FopQueryTest, SourceModifierSupportPerSlot)
{
	TestState sState;
	ZOR_STATE *psState = sState.psState;
	struct Case {
		ZEL_UINT32 uSrc;
		ZEL_UINT32 uCode;
		ZEL_UINT32 eFormat;
		bool bSupported;
	};
	// uCode: 1 negate, 2 absolute, 4 floor, 8 clamp.
	const Case asCases[] = {
	    {0, 0, FLOAT_FMT_F32, true},     {0, 3, FLOAT_FMT_F16, true},     {0, 4, FLOAT_FMT_F32, false},
	    {1, 4, FLOAT_FMT_F32, false},    {2, 4, FLOAT_FMT_F32, true},     {2, 7, FLOAT_FMT_F16, true},
	    {2, 8, FLOAT_FMT_F32, false},    {0, 8, FLOAT_FMT_F32, false},    {0, 0, FLOAT_FMT_UNORM8, false},
	    {2, 0, FLOAT_FMT_BYTES16, false}, {1, 0, 0, true},                 {1, 1, 9, true},
	};
	for (const Case &sCase : asCases) {
		FOP_SRC_FORMAT_AND_MOD sMod = {};
		sMod.eFormat = sCase.eFormat;
		// Each flag is one bit of the code: 7 sets negate, absolute and floor and leaves clamp at
		// 0.
		sMod.sMod.bNegate = sCase.uCode & 1;
		sMod.sMod.bAbsolute = (sCase.uCode >> 1) & 1;
		sMod.sMod.bFlr = (sCase.uCode >> 2) & 1;
		sMod.sMod.bClamp = (sCase.uCode >> 3) & 1;
		ZEL_BOOL bGot = ZEL_FALSE;
		ASSERT_EQ(sState.Run([&] { bGot = IsFOPSrcModSupported(psState, IFOP, sCase.uSrc, &sMod); }), TV_OK);
		EXPECT_EQ(bGot != 0, sCase.bSupported) << sCase.uSrc << " " << sCase.uCode << " " << sCase.eFormat;
	}
	FOP_SRC_FORMAT_AND_MOD sPlain = {};
	for (const auto &sBad : {std::make_pair(IFOP, 3U), std::make_pair(IFADD, 0U)}) {
		// Slot 3 lies past the sources that carry modifiers, and IFADD is not an IFOP. Each
		// refusal gets a state of its own, so one raised error cannot affect the next.
		TestState sBadState;
		EXPECT_EQ(sBadState.Run([&] { IsFOPSrcModSupported(sBadState.psState, sBad.first, sBad.second, &sPlain); }),
		          TV_ERR_INTERNAL);
	}
}

TEST_F(FopTest, SelectFormsInTheirOrder)
{
	ARG a = Temp(B.Temp());
	ARG b = Temp(B.Temp());
	ARG c = Temp(B.Temp());
	ARG sOne = Imm(ONE);
	ARG sZero = Imm(0);
	// The constants 1 and 0 may be written as immediates or as hardware constants, and the query
	// must recognise both kinds. An immediate of 0x80000000 is negative zero and does not count as
	// 0.
	ARG sHwOne, sHwZero;
	Ok([&] {
		InitHwConstArg(psState, ONE, &sHwOne);
		InitHwConstArg(psState, 0, &sHwZero);
	});
	struct Case {
		std::vector<ARG> asArgs;
		ZEL_UINT32 eForm;
	};
	const Case asCases[] = {
	    {{a, b, a, b}, FOP_MOVC_SRC0_SRC2}, {{a, b, b, a}, FOP_MOVC_SRC2_SRC0},
	    // Both source forms hold: the first listed wins.
	    {{a, a, a, a}, FOP_MOVC_SRC0_SRC2}, {{a, b, sOne, sZero}, FOP_MOVC_ONE_ZERO},
	    {{a, b, sHwOne, sHwZero}, FOP_MOVC_ONE_ZERO}, {{a, b, sZero, sOne}, FOP_MOVC_ZERO_ONE},
	    {{a, b, c, sZero}, FOP_MOVC_UNDEF}, {{a, b, sOne, Imm(0x80000000U)}, FOP_MOVC_UNDEF},
	};
	for (const Case &sCase : asCases) {
		ZEL_UINT32 eForm = ~0U;
		Ok([&] { eForm = GetMovcFOPForm(psState, IMOVC, sCase.asArgs.data()); });
		EXPECT_EQ(eForm, sCase.eForm) << PrintArg(sCase.asArgs[2]) << " " << PrintArg(sCase.asArgs[3]);
	}
	// A compared source read through a modifier cannot be passed on as it is.
	INST *psInst = nullptr;
	OneInst(IMOVC, 4, 1, Mods(psState, {2, 0}, [&](INST *psI) {
		        CopySrc(psState, psI, 2, psI, 0);
		        CopySrc(psState, psI, 3, psI, 1);
	        }), &psInst);
	Ok([&] {
		// GetMovcFOPForm compares the bare arguments and finds a form. GetInstMovcFOPForm also
		// sees the absolute value on source 0 and rejects it, so code that decides whether to
		// convert an instruction needs the second answer.
		EXPECT_EQ(GetMovcFOPForm(psState, IMOVC, psInst->asArg), FOP_MOVC_SRC0_SRC2);
		EXPECT_EQ(GetInstMovcFOPForm(psState, psInst), FOP_MOVC_UNDEF);
	});
	EXPECT_EQ(S.Run([&] { GetMovcFOPForm(psState, IFMIN, psInst->asArg); }), TV_ERR_INTERNAL);
}

TEST_F(FopTest, CreatedMoveWritesAnF16Half)
{
	ARG sDest = Temp(B.Temp());
	ARG sSrc = Temp(B.Temp());
	INST *psInst = nullptr;
	// The destination half comes first and the source half last. Both are 1 here, so the upper
	// half is moved to the upper half.
	Ok([&] { psInst = CreateFOPInst(psState, &sDest, 1, &sSrc, FLOAT_FMT_F16, 1); });
	// The new instruction belongs to no block. Its creator has to insert it or free it, as the end
	// of this test does.
	EXPECT_EQ(psInst->psBlock, nullptr);
	EXPECT_EQ(psInst->u.psFOP->eOp, FOP_OP_FMOV);
	EXPECT_EQ(psInst->u.psFOP->eDestFormat, FLOAT_FMT_F16);
	EXPECT_EQ(psInst->u.psFOP->uDestComponent, 1U);
	EXPECT_EQ(psInst->u.psFOP->asSrc[2].eFormat, FLOAT_FMT_F16);
	EXPECT_EQ(psInst->u.psFOP->asSrc[2].uComponent, 1U);
	EXPECT_TRUE(EqualArgs(&psInst->asArg[2], &sSrc));
	for (ZEL_UINT32 uArg : {0U, 1U, 3U, 4U}) {
		EXPECT_EQ(psInst->asArg[uArg].uType, static_cast<ZEL_UINT32>(ZOR_REGTYPE_UNUSEDSOURCE));
	}
	INST *psF32 = nullptr;
	ARG sOtherDest = Temp(B.Temp());
	Ok([&] { psF32 = CreateFOPInst(psState, &sOtherDest, 0, &sSrc, FLOAT_FMT_F32, 1); });
	// An F32 value fills the register, so there is no half to choose: component 1 is passed in and
	// 0 is stored.
	EXPECT_EQ(psF32->u.psFOP->asSrc[2].uComponent, 0U);
	Ok([&] {
		FreeInst(psState, psInst);
		FreeInst(psState, psF32);
	});
}

// Tells beforehand whether ConvertToFOP will take an instruction, and so must match its refusals
// of selects without a form and of unpacks in other formats. The default answer holds only for
// opcodes the conversion supports: IFRCP would get true here and then raise the internal error.
bool ConvertibleToFOP(ZOR_STATE *psState, INST *psInst)
{
	switch (psInst->eOpcode) {
	case IMOVC:
		return GetInstMovcFOPForm(psState, psInst) != FOP_MOVC_UNDEF;
	case IUNPCK:
		return GetUNPCKSrcFormat(psState, psInst) == TV_PCK_FORMAT_F16F16;
	default:
		return true;
	}
}

TEST(FopEquivalenceTest, GeneratedProgramsKeepTheirMeaning)
{
	// The opcodes are converted in this order. IFMAD, IFMUL and IFADD come before IFMOV, so a move
	// inserted to carry a floor for one of them can become an IFOP itself, while such moves made
	// for later opcodes stay plain.
	static const IOPCODE s_aeOpcodes[] = {IFMAD, IFMUL, IFADD, IFMOV, IFSAT01, IUNPCK, IPCKF16F32, IFFRC,
	                                      IMOVC_PRED, IFCOMP, IFCOMPBOOL, IMOVC, IFMIN, IFMAX};
	ZEL_UINT32 uConverted = 0;
	for (ZEL_UINT64 uSeed = 1; uSeed <= 40; uSeed += kSeedStride) {
		SCOPED_TRACE("seed " + std::to_string(uSeed));
		FreshStateCheck sCheck = CheckPassOnFreshState(
		    [&](ZOR_STATE *psState, IrBuilder &) {
			    ProgramGenOptions sOptions;
			    sOptions.uRegions = 6;
			    sOptions.bRangeTests = true;
			    return GenerateProgram(psState, uSeed, sOptions).HarnessCaseFor(uSeed);
		    },
		    [&](ZOR_STATE *psState) {
			    for (IOPCODE eOpcode : s_aeOpcodes) {
				    ForAllInstsWithOpcode(
				        psState, eOpcode,
				        [](ZOR_STATE *psS, INST *psInst, void *pvCount) {
					        // Asking first matters because a single refused instruction would end
					        // the pass with an error. The lambda captures nothing, so the counter
					        // reaches it through pvCount.
					        if (ConvertibleToFOP(psS, psInst)) {
						        ConvertToFOP(psS, psInst);
						        (*static_cast<ZEL_UINT32 *>(pvCount))++;
					        }
				        },
				        &uConverted);
			    }
		    });
		ASSERT_EQ(sCheck.uCode, TV_OK);
		EXPECT_TRUE(sCheck.sReport.bSame) << sCheck.sReport.sText;
		// Guards against agreement being reported without a single trial having been compared.
		EXPECT_GT(sCheck.sReport.uTrialsCompared, 0U);
		EXPECT_EQ(sCheck.sIrReport, "");
	}
	// The required number shrinks with the number of seeds. A stride of 1 runs 40 seeds and needs
	// more than 100 conversions, while a stride of 4 runs 10 seeds and needs more than 25.
	EXPECT_GT(uConverted, 100U / kSeedStride);
}

} // namespace
