// Division by constants: the multiplier choice, the multiply-and-shift forms
// of every width and signedness and the remainder tests through the modular
// inverse, judged by running the rewritten code in the interpreter.
#include <string>
#include <vector>

#include "division_fixture.h"

#include "ir/emit.h"
#include "ir/inst_types.h"
#include "ir/operand.h"
#include "ir/test_type.h"
#include "ir/vreg.h"
#include "opt/intdiv_const.h"
#include "support/interp/harness.h"
#include "support/ir_check.h"

namespace {

// Checks that rewriting an integer division by a constant keeps its meaning. The multiplier choice
// is tested first, against known values and over the whole 8-bit range. After that the tests build
// functions whose entry block holds the divides, rewrite them, run the result in the interpreter
// and compare it with ExpectedDivision or with a remainder worked out directly. IntDivConstTest
// covers divides whose quotient and remainder are both outputs, IntDivRemainderTest those whose
// remainder feeds an equality test. Divisor, divide instruction and output are paired by position,
// so the builders and the checkers must keep the same order.
TEST(DivisionMultiplierTest, KnownMultipliers)
{
	// In these rows the multiplier is floor(2^(width + post-shift) / divisor) + 1, and uLog2Ceil
	// is the smallest exponent whose power of two reaches the divisor. For 10 at 8 bits, 2^11 / 10
	// is 204.8, which gives 205 (0xCD) with a post-shift of 3, and 2^4 is the first power not
	// below 10.
	struct MultiplierCase {
		ZEL_UINT32 uDivisor;
		ZEL_UINT32 uWidth;
		// The number of low dividend bits the multiplier must be exact for. One bit fewer than the
		// width can save a multiplier bit: 7 needs 33 bits at width 32 and full precision, but
		// fits 8 bits at width 8 and precision 7.
		ZEL_UINT32 uPrecision;
		ZEL_UINT64 uMultiplier;
		ZEL_UINT32 uPostShift;
		ZEL_UINT32 uLog2Ceil;
	};
	// The row for 641 shows that the post-shift can fall well below uLog2Ceil: 641 * 0x663D81 is
	// 2^32 + 1, so the upper half of the product is already the quotient and no shift is left.
	const MultiplierCase asCases[] = {
	    {3, 32, 32, 0xAAAAAAABULL, 1, 2},
	    // One bit too wide: the unsigned expansion rounds down instead.
	    {7, 32, 32, 0x124924925ULL, 3, 3},
	    {1, 32, 32, 0x100000001ULL, 0, 0},
	    {641, 32, 32, 0x663D81ULL, 0, 10},
	    {0xFFFFFFFFU, 32, 32, 0x80000001ULL, 31, 32},
	    {5, 32, 31, 0x66666667ULL, 1, 3},
	    {0x80000000U, 32, 31, 0x80000001ULL, 30, 31},
	    {10, 8, 8, 0xCD, 3, 4},
	    {7, 8, 7, 0x93, 2, 3},
	    {6, 16, 16, 0xAAAB, 2, 3},
	};
	for (const MultiplierCase &sCase : asCases) {
		DIVISION_MULTIPLIER sMul;
		ChooseDivisionMultiplier(sCase.uDivisor, sCase.uWidth, sCase.uPrecision, &sMul);
		EXPECT_EQ(sMul.uMultiplier, sCase.uMultiplier) << sCase.uDivisor << " at " << sCase.uWidth;
		EXPECT_EQ(sMul.uPostShift, sCase.uPostShift) << sCase.uDivisor << " at " << sCase.uWidth;
		EXPECT_EQ(sMul.uLog2Ceil, sCase.uLog2Ceil) << sCase.uDivisor << " at " << sCase.uWidth;
	}
}

// The multiplier divides every value of the precision exactly (in 64-bit
// arithmetic, whatever its width).
TEST(DivisionMultiplierTest, EveryEightBitDivisorDividesEveryValue)
{
	// Precision 8 runs the dividends up to 255 and precision 7 up to 127, while the divisors go to
	// 255 in both, so divisors larger than the dividend are covered too.
	for (ZEL_UINT32 uPrecision : {8U, 7U}) {
		for (ZEL_UINT64 uD = 1; uD < 256; uD++) {
			DIVISION_MULTIPLIER sMul;
			ChooseDivisionMultiplier(static_cast<ZEL_UINT32>(uD), 8, uPrecision, &sMul);
			for (ZEL_UINT64 uX = 0; uX < (1ULL << uPrecision); uX++) {
				// With the known multiplier for 10 (205, post-shift 3), 99 * 205 is 20295, and
				// shifted right by 8 + 3 that is 9, which is 99 / 10.
				ASSERT_EQ((uX * sMul.uMultiplier) >> (8 + sMul.uPostShift), uX / uD)
				    << uX << " / " << uD << " at precision " << uPrecision;
			}
		}
	}
}

// DividesByConstants puts many divides of one input into a single function; CheckDivisors rewrites
// them and runs that function once per dividend. A sweep over many divisors thus pays for building
// and running a function once per group, not once per divisor.
class IntDivConstTest : public DivisionTest {
protected:
	// One function dividing its single input by each divisor in turn; outputs
	// quotient and remainder per divisor.
	FUNC *DividesByConstants(IOPCODE eOpcode, const std::vector<ZEL_UINT32> &auDivisors, std::vector<INST *> *papsDivides)
	{
		FUNC *psFunc = nullptr;
		Ok([&] {
			psFunc = B.Func();
			std::vector<ZEL_UINT32> auIn = B.Params(psFunc, true, 1);
			std::vector<ZEL_UINT32> auOut =
			    B.Params(psFunc, false, 2 * static_cast<ZEL_UINT32>(auDivisors.size()));
			// Divisor u writes its quotient to output 2 * u and its remainder to output 2 * u + 1.
			// The instructions are handed back in the same order, which CheckDivisors relies on
			// when it expands them and reads the outputs.
			for (size_t u = 0; u < auDivisors.size(); u++) {
				INST *psDivide = B.Append(psFunc->sCfg.psEntry, eOpcode);
				SetDestCount(psState, psDivide, 2);
				SetDest(psState, psDivide, 0, ZOR_REGTYPE_TEMP, auOut[2 * u]);
				SetDest(psState, psDivide, 1, ZOR_REGTYPE_TEMP, auOut[2 * u + 1]);
				SetSrc(psState, psDivide, 0, ZOR_REGTYPE_TEMP, auIn[0]);
				SetSrc(psState, psDivide, 1, ZOR_REGTYPE_IMMEDIATE, auDivisors[u]);
				papsDivides->push_back(psDivide);
			}
		});
		return psFunc;
	}

	// Expands a divide of every divisor and checks it on every dividend.
	void CheckDivisors(const DivOp &sOp, const std::vector<ZEL_UINT32> &auDivisors,
	                   const std::vector<ZEL_UINT64> &auDividends)
	{
		std::vector<INST *> apsDivides;
		FUNC *psFunc = DividesByConstants(sOp.eOpcode, auDivisors, &apsDivides);
		Ok([&] {
			for (size_t u = 0; u < auDivisors.size(); u++) {
				// The list holds raw bits, but the signed expansion takes a value, so the bits are
				// sign-extended from the operation's width first: 0xFF at 8 bits becomes -1, and
				// 0xFFFFFFFE at 32 bits becomes -2.
				if (sOp.bSigned) {
					ExpandSignedDivideByConstant(psState, apsDivides[u],
					                             static_cast<ZEL_INT32>(SignExtend(auDivisors[u], sOp.uWidth)));
				} else {
					ExpandUnsignedDivideByConstant(psState, apsDivides[u], auDivisors[u]);
				}
			}
		});
		// The allowance is six checks per test, shared by the calls made in it. In a long sweep
		// the later functions are judged by their results alone.
		CheckIrOfFirstFunctions();
		// A divide left in place could still give the right values, so the comparison below would
		// not reveal that nothing was expanded.
		EXPECT_EQ(CountInstsWithOpcode(psState, sOp.eOpcode), 0U);
		std::vector<std::vector<ZEL_UINT32>> aauOutputs;
		RunOnEach(psFunc, auDividends, &aauOutputs);
		// Both loops stop at five mismatches, because one wrong multiplier can spoil the results
		// of a great many dividends.
		ZEL_UINT32 uFailures = 0;
		for (size_t uA = 0; uA < auDividends.size() && uFailures < 5; uA++) {
			for (size_t uD = 0; uD < auDivisors.size() && uFailures < 5; uD++) {
				Expected sWant = ExpectedDivision(sOp, auDividends[uA], auDivisors[uD]);
				// The quotient is right in the width's bits: a negated narrow one
				// has its bits above set.
				ZEL_UINT64 uQuot = aauOutputs[uA][2 * uD] & WidthMask(sOp.uWidth);
				// The remainder is compared uncut, so a narrow one must arrive with the bits above
				// the width clear: -7 divided by 2 at 8 bits has to give 0xFF, not 0xFFFFFFFF.
				ZEL_UINT64 uRem = aauOutputs[uA][2 * uD + 1];
				// bOpen drops the smallest signed value divided by -1 at 8 and 16 bits. At 32 bits
				// that case is compared, and must give 0x80000000 with remainder 0.
				if (!sWant.bOpen && (uQuot != sWant.uQuot || uRem != sWant.uRem)) {
					uFailures++;
					ADD_FAILURE() << InterpOpcodeName(sOp.eOpcode) << " of 0x" << std::hex << auDividends[uA]
					              << " by 0x" << auDivisors[uD] << ": 0x" << uQuot << " remainder 0x" << uRem
					              << ", want 0x" << sWant.uQuot << " remainder 0x" << sWant.uRem;
				}
			}
		}
		// The functions live in the fixture's state, which the calls of one test share, so each
		// group is released before the next one is built.
		Ok([&] { B.FreeAllFuncs(); });
	}
};

// Divisors start at 1, as the expansions treat zero as an internal error. For the signed operation
// 128 to 255 stand for -128 to -1. A kSeedStride above 1 thins the divisors out, while the 256
// dividends stay complete.
TEST_F(IntDivConstTest, EightBitDivisionByEveryConstantIsExact)
{
	std::vector<ZEL_UINT64> auDividends;
	for (ZEL_UINT64 uA = 0; uA < 256; uA++) {
		// Half carry garbage above the width.
		auDividends.push_back(uA | ((uA & 1) != 0 ? 0x5A5A00ULL : 0));
	}
	for (const DivOp &sOp : {g_asNarrowOps[0], g_asNarrowOps[1]}) {
		SCOPED_TRACE(InterpOpcodeName(sOp.eOpcode));
		std::vector<ZEL_UINT32> auDivisors;
		for (ZEL_UINT32 uD = 1; uD < 256; uD += kSeedStride) {
			auDivisors.push_back(uD);
		}
		CheckDivisors(sOp, auDivisors, auDividends);
	}
}

// Running the full dividend range for each divisor would be too much work, so a handful of
// dividends stands in for it. 0x1FFFF is 0xFFFF with a stray bit above the width: 65535 for the
// unsigned operation and -1 for the signed one.
TEST_F(IntDivConstTest, SixteenBitDivisionByEveryConstantIsExactOnSampledDividends)
{
	HarnessRng sRng(3);
	// The largest of each signedness, the smallest signed, and random values
	// with bits above the width.
	std::vector<ZEL_UINT64> auDividends = {0x7FFF, 0x8000, 0x1FFFF};
	for (ZEL_UINT32 u = 0; u < 2; u++) {
		auDividends.push_back(sRng.Next() & 0xFFFFFFFFU);
	}
	for (const DivOp &sOp : {g_asNarrowOps[2], g_asNarrowOps[3]}) {
		SCOPED_TRACE(InterpOpcodeName(sOp.eOpcode));
		// A few hundred divisors per function.
		for (ZEL_UINT32 uFirst = 1; uFirst < 0x10000; uFirst += 512 * kSeedStride) {
			std::vector<ZEL_UINT32> auDivisors;
			// A group spans 512 * kSeedStride values and so holds at most 512 divisors. With a
			// stride of 1 the groups begin at 1, 513, 1025 and so on, and the second bound ends
			// the last one at 0xFFFF with 511 divisors.
			for (ZEL_UINT32 uD = uFirst; uD < uFirst + 512 * kSeedStride && uD < 0x10000; uD += kSeedStride) {
				auDivisors.push_back(uD);
			}
			CheckDivisors(sOp, auDivisors, auDividends);
		}
	}
}

TEST_F(IntDivConstTest, ThirtyTwoBitDivisionByRandomConstantsIsExact)
{
	HarnessRng sRng(17);
	std::vector<ZEL_UINT32> auDivisors = {1, 2, 3, 5, 6, 7, 10, 641, 0x7FFFFFFFU, 0x80000000U, 0x80000001U,
	                                      0xFFFFFFFEU, 0xFFFFFFFFU};
	for (ZEL_UINT32 u = 0; u < 120; u++) {
		// The random right shift varies the magnitude, so small divisors turn up as well as large
		// ones. It can also leave zero, which the expansions refuse, hence the 9 in its place.
		ZEL_UINT32 uD = static_cast<ZEL_UINT32>(sRng.Next()) >> sRng.Below(32);
		auDivisors.push_back(uD == 0 ? 9 : uD);
	}
	std::vector<ZEL_UINT64> auDividends = {0, 1, 2, 6, 7, 0x7FFFFFFFU, 0x80000000U, 0x80000001U, 0xFFFFFFF9U,
	                                       0xFFFFFFFEU, 0xFFFFFFFFU};
	for (ZEL_UINT32 u = 0; u < 200; u++) {
		auDividends.push_back(static_cast<ZEL_UINT32>(sRng.Next()) >> sRng.Below(32));
	}
	CheckDivisors({IUDIVMOD32, 32, false}, auDivisors, auDividends);
	// The same bits now read as signed: 0xFFFFFFFE divides by -2, and 0x80000000 by 0xFFFFFFFF is
	// the overflowing quotient.
	CheckDivisors({IIDIVMOD32, 32, true}, auDivisors, auDividends);
}

// The forms the edge cases name: shifts for powers of two, a move for 1 and
// -1, the round-down multiply-add for 7.
TEST_F(IntDivConstTest, FormsOfParticularDivisors)
{
	struct FormCase {
		IOPCODE eDivide;
		ZEL_INT32 iDivisor;
		// The opcodes the entry block must hold, complete and in order. A change that adds or
		// reorders an instruction fails here even if the results stay right.
		std::vector<IOPCODE> aeOpcodes;
	};
	// The multiplier for 3 fits 32 bits and takes a plain multiply, while the one for 7 needs 33
	// and takes the multiply-add. The signed divide by 2 needs more than one shift: an arithmetic
	// shift of -7 by one gives -4, but the quotient is -3, so a correction is added before the
	// last IASR.
	const FormCase asCases[] = {
	    {IUDIVMOD8, 8, {IAND, ISHR, IAND}},
	    {IUDIVMOD32, 7, {IUMAD32, ISHR, IUMAD32}},
	    {IUDIVMOD32, 3, {IUMUL32, ISHR, IUMAD32}},
	    {IIDIVMOD32, 1, {IMOV, IMOV, IIMAD32}},
	    {IIDIVMOD32, -1, {IMOV, IIMOV32, IMOV, IIMAD32}},
	    {IIDIVMOD32, 2, {IASR, ISHR, IIADD32, IASR, IMOV, IIMAD32}},
	};
	for (const FormCase &sCase : asCases) {
		SCOPED_TRACE(std::string(InterpOpcodeName(sCase.eDivide)) + " by " + std::to_string(sCase.iDivisor));
		std::vector<INST *> apsDivides;
		FUNC *psFunc = DividesByConstants(sCase.eDivide, {static_cast<ZEL_UINT32>(sCase.iDivisor)}, &apsDivides);
		Ok([&] {
			// The expansion is picked by comparing with this one opcode. A row with a signed
			// divide of another width would go to the unsigned expansion unless this condition is
			// extended.
			if (sCase.eDivide == IIDIVMOD32) {
				ExpandSignedDivideByConstant(psState, apsDivides[0], sCase.iDivisor);
			} else {
				ExpandUnsignedDivideByConstant(psState, apsDivides[0], static_cast<ZEL_UINT32>(sCase.iDivisor));
			}
		});
		std::vector<IOPCODE> aeGot;
		for (INST *psInst : BlockInsts(psFunc->sCfg.psEntry)) {
			aeGot.push_back(psInst->eOpcode);
		}
		EXPECT_EQ(aeGot, sCase.aeOpcodes);
		Ok([&] { B.FreeAllFuncs(); });
	}
	// -7 / 2 and -7 / -2.
	CheckDivisors({IIDIVMOD32, 32, true}, {2, 0xFFFFFFFEU}, {0xFFFFFFF9U, 7});
}

// A remainder compared with a constant: the use's form (mask or predicate,
// either signedness), the test and k vary.
struct RemainderTestForm {
	// True for a compare that writes all ones or zero to a register, false for one that sets a
	// predicate, which a select then turns into 1 or 0.
	bool bMask;
	// Takes the compare opcode of the opposite signedness to the divide's. An equality gives the
	// same answer either way, so the rewrite has to accept both.
	bool bSignedUse;
	// EQ or NEQ; CheckRemainderTests takes whatever is not EQ as NEQ.
	TEST_TYPE eTest;
};

// RemainderTests builds one divide and one test per k, and CheckRemainderTests rewrites them and
// works out the wanted answers itself. Both pick the form for a k by its position modulo the
// number of forms, and those two expressions must stay the same.
class IntDivRemainderTest : public DivisionTest {
protected:
	// One function: per k, a divide by d whose remainder only a test against k reads.
	FUNC *RemainderTests(const DivOp &sOp, ZEL_UINT32 uDivisor, const std::vector<ZEL_UINT32> &auK,
	                     const std::vector<RemainderTestForm> &asForms, std::vector<INST *> *papsDivides)
	{
		const INTEGER_DATA_TYPE_DESC *psType = nullptr;
		FUNC *psFunc = nullptr;
		Ok([&] {
			psFunc = B.Func();
			std::vector<ZEL_UINT32> auIn = B.Params(psFunc, true, 1);
			std::vector<ZEL_UINT32> auOut = B.Params(psFunc, false, static_cast<ZEL_UINT32>(auK.size()));
			CODEBLOCK *psBlock = psFunc->sCfg.psEntry;
			for (size_t u = 0; u < auK.size(); u++) {
				const RemainderTestForm &sForm = asForms[u % asForms.size()];
				INST *psDivide = B.Append(psBlock, sOp.eOpcode);
				psType = GetIntegerDataTypeDesc(psState, psDivide);
				const INTEGER_DATA_TYPE_DESC *psUseType =
				    sForm.bSignedUse ? &g_asIntegerDataType[psType->eOtherSignedness] : psType;
				ARG sRemainder = MakeNewTempArg(psState);
				SetDestCount(psState, psDivide, 2);
				// The quotient has to be marked unused, since the rewrite refuses a divide whose
				// quotient is still wanted.
				SetDestUnused(psState, psDivide, 0);
				SetDestFromArg(psState, psDivide, 1, &sRemainder);
				SetSrc(psState, psDivide, 0, ZOR_REGTYPE_TEMP, auIn[0]);
				SetSrc(psState, psDivide, 1, ZOR_REGTYPE_IMMEDIATE, uDivisor);
				ARG sK = MakeImmediateArg(psState, auK[u]);
				ARG sOut;
				InitInstArg(psState, ZOR_REGTYPE_TEMP, auOut[u], &sOut);
				// The remainder sits on either side of the test.
				const ARG *psFirst = (u & 2) != 0 ? &sK : &sRemainder;
				// Positions 0 and 1 of each four put the remainder first, 2 and 3 the constant.
				// With the eight forms in their plain order this coincides with bSignedUse, so it
				// takes a rotated list to try a form on both sides.
				const ARG *psSecond = (u & 2) != 0 ? &sRemainder : &sK;
				if (sForm.bMask) {
					INST *psTest = EmitInst2Src(psState, psBlock, nullptr, nullptr, psUseType->eMaskCompOp, &sOut,
					                            psFirst, psSecond);
					SetInstTestType(psState, psTest, sForm.eTest);
				} else {
					ARG sPred;
					EmitTestToNewPredicate(psState, psBlock, nullptr, nullptr, psUseType->ePredCompOp, &sPred,
					                       sForm.eTest, psFirst, psSecond);
					// A predicate is not an output register, so the select makes it readable as 1
					// or 0. The wanted value in CheckRemainderTests depends on these two
					// constants.
					ARG sOne = MakeImmediateArg(psState, 1);
					ARG sZero = MakeImmediateArg(psState, 0);
					EmitInst3Src(psState, psBlock, nullptr, nullptr, IMOVC_PRED, &sOut, &sPred, &sOne, &sZero);
				}
				papsDivides->push_back(psDivide);
			}
		});
		return psFunc;
	}

	void CheckRemainderTests(const DivOp &sOp, ZEL_UINT32 uDivisor, const std::vector<ZEL_UINT32> &auK,
	                         const std::vector<RemainderTestForm> &asForms, const std::vector<ZEL_UINT64> &auDividends)
	{
		std::vector<INST *> apsDivides;
		FUNC *psFunc = RemainderTests(sOp, uDivisor, auK, asForms, &apsDivides);
		Ok([&] {
			for (INST *psDivide : apsDivides) {
				// The rewrite must report success for k at or above the divisor too, where the
				// answer is a constant and not a multiply.
				EXPECT_TRUE(ReplaceRemainderTestByConstant(psState, psDivide, uDivisor,
				                                           GetIntegerDataTypeDesc(psState, psDivide)));
			}
		});
		CheckIrOfFirstFunctions();
		std::vector<std::vector<ZEL_UINT32>> aauOutputs;
		RunOnEach(psFunc, auDividends, &aauOutputs);
		ZEL_UINT32 uFailures = 0;
		for (size_t uA = 0; uA < auDividends.size() && uFailures < 5; uA++) {
			for (size_t uK = 0; uK < auK.size() && uFailures < 5; uK++) {
				const RemainderTestForm &sForm = asForms[uK % asForms.size()];
				ZEL_UINT64 uMask = WidthMask(sOp.uWidth);
				// The dividend is cut to the width before the division, because the lists carry
				// bits above it on purpose: 0xC3FF at 8 bits is 255, and 255 mod 6 is 3. A k not
				// below the divisor makes this false, as no remainder reaches it.
				bool bEqual = (auDividends[uA] & uMask) % uDivisor == (auK[uK] & uMask);
				bool bHolds = sForm.eTest == TEST_TYPE_EQ ? bEqual : !bEqual;
				ZEL_UINT32 uWant = bHolds ? (sForm.bMask ? 0xFFFFFFFFU : 1U) : 0U;
				if (aauOutputs[uA][uK] != uWant) {
					uFailures++;
					ADD_FAILURE() << std::hex << "0x" << auDividends[uA] << " mod 0x" << uDivisor
					              << (sForm.eTest == TEST_TYPE_EQ ? " == 0x" : " != 0x") << auK[uK]
					              << (sForm.bMask ? " (mask" : " (predicate") << (sForm.bSignedUse ? ", signed)" : ")")
					              << ": 0x" << aauOutputs[uA][uK];
				}
			}
		}
		Ok([&] { B.FreeAllFuncs(); });
	}
};

// The test changes fastest, then the signedness, then mask or predicate, which gives eight forms.
// RemainderTests swaps its operands by position, so this order also decides which forms get the
// constant on the left.
std::vector<RemainderTestForm> AllRemainderTestForms()
{
	std::vector<RemainderTestForm> asForms;
	for (bool bMask : {false, true}) {
		for (bool bSignedUse : {false, true}) {
			for (TEST_TYPE eTest : {TEST_TYPE_EQ, TEST_TYPE_NEQ}) {
				asForms.push_back({bMask, bSignedUse, eTest});
			}
		}
	}
	return asForms;
}

// Every 8-bit divisor and dividend; per divisor the k at the edges of its
// range and of the largest value's remainder, every form in turn; every k
// for a few divisors.
TEST_F(IntDivRemainderTest, EightBitRemainderTestsAreExact)
{
	const DivOp sOp = {IUDIVMOD8, 8, false};
	std::vector<ZEL_UINT64> auDividends;
	for (ZEL_UINT64 uA = 0; uA < 256; uA++) {
		auDividends.push_back(uA | ((uA & 1) != 0 ? 0xC300ULL : 0));
	}
	std::vector<RemainderTestForm> asForms = AllRemainderTestForms();
	for (ZEL_UINT32 uD = 2; uD < 256; uD += kSeedStride) {
		// Remainders up to uTop occur once more in the range than those above it, so the bound of
		// the rewritten test drops by one between uTop and uTop + 1. For 6, uTop is 3: 43 byte
		// values leave remainder 3 and 42 leave 4.
		ZEL_UINT32 uTop = 255 % uD;
		// Entries may coincide, as uD / 2 and uD - 1 do for 2; that does no harm, since each entry
		// has its own divide and output.
		std::vector<ZEL_UINT32> auK = {0, 1, uD / 2, uD - 1, uD, uTop, uTop + 1, 255};
		// There are eight k and eight forms, so in a fixed order each form would meet the same
		// kind of k on the same side. Starting the forms at uD % 8 shifts the pairing from one
		// divisor to the next.
		std::vector<RemainderTestForm> asTurned(asForms.begin() + uD % asForms.size(), asForms.end());
		asTurned.insert(asTurned.end(), asForms.begin(), asForms.begin() + uD % asForms.size());
		CheckRemainderTests(sOp, uD, auK, asTurned, auDividends);
	}
	for (ZEL_UINT32 uD : {6U, 12U, 128U}) {
		std::vector<ZEL_UINT32> auK;
		for (ZEL_UINT32 uK = 0; uK < 256; uK++) {
			auK.push_back(uK);
		}
		CheckRemainderTests(sOp, uD, auK, asForms, auDividends);
	}
}

TEST_F(IntDivRemainderTest, WiderRemainderTestsAreExactOnSampledValues)
{
	HarnessRng sRng(23);
	for (const DivOp &sOp : {DivOp{IUDIVMOD16, 16, false}, DivOp{IUDIVMOD32, 32, false}}) {
		SCOPED_TRACE(InterpOpcodeName(sOp.eOpcode));
		ZEL_UINT64 uMask = WidthMask(sOp.uWidth);
		std::vector<ZEL_UINT64> auDividends = {0, 1, uMask, uMask - 1, uMask >> 1};
		for (ZEL_UINT32 u = 0; u < 60; u++) {
			auDividends.push_back(sRng.Next() & 0xFFFFFFFFU);
		}
		for (ZEL_UINT32 u = 0; u < 40 / kSeedStride; u++) {
			ZEL_UINT32 uD = static_cast<ZEL_UINT32>((sRng.Next() & uMask) >> sRng.Below(sOp.uWidth));
			// The rewrite needs a divisor of at least 2, so 0 and 1 are replaced.
			uD = uD < 2 ? 6 : uD;
			ZEL_UINT32 uTop = static_cast<ZEL_UINT32>(uMask % uD);
			// Random dividends would seldom hit a given remainder of a large divisor, so the loop
			// below adds one aimed at each k. The list is kept for the following divisors and
			// grows by five each time.
			std::vector<ZEL_UINT32> auK = {0, uD - 1, uTop, uTop + 1, static_cast<ZEL_UINT32>(sRng.Next() % uD)};
			// The sum below can pass the width: at 16 bits with divisor 6 and k = 4, 10922 * 6 + 4
			// is 65536, which is cut to 0. The check still holds, because the wanted answer is
			// worked out from the cut dividend.
			for (ZEL_UINT32 uK : std::vector<ZEL_UINT32>(auK)) {
				// Dividends with each remainder.
				auDividends.push_back((uMask / uD - sRng.Below(3)) * uD + uK);
			}
			CheckRemainderTests(sOp, uD, auK, AllRemainderTestForms(), auDividends);
		}
	}
}

// a mod 6 = 4 on 32 bits: a multiply-add by the inverse of 3, a rotate by 31
// and a test against floor(0xffffffff / 6) - 1; k above the divisor gives a
// constant.
TEST_F(IntDivRemainderTest, RemainderTestsTakeTheInverseOrAConstant)
{
	const DivOp sOp = {IUDIVMOD32, 32, false};
	std::vector<INST *> apsDivides;
	FUNC *psFunc = RemainderTests(sOp, 6, {4, 7, 7},
	                              {{false, false, TEST_TYPE_EQ}, {false, false, TEST_TYPE_EQ},
	                               {true, false, TEST_TYPE_NEQ}},
	                              &apsDivides);
	Ok([&] {
		for (INST *psDivide : apsDivides) {
			EXPECT_TRUE(ReplaceRemainderTestByConstant(psState, psDivide, 6, GetIntegerDataTypeDesc(psState, psDivide)));
		}
	});
	std::vector<INST *> apsInsts = BlockInsts(psFunc->sCfg.psEntry);
	ASSERT_GE(apsInsts.size(), 7U);
	EXPECT_EQ(apsInsts[0]->eOpcode, IUMAD32);
	EXPECT_EQ(SrcValues(apsInsts[0])[1], 0xAAAAAAABU);
	// This is -4 times the inverse modulo 2^32, so the multiply-add computes (a - 4) * 0xAAAAAAAB.
	// For a = 10 that is 6 times the inverse of 3, which is 2.
	EXPECT_EQ(SrcValues(apsInsts[0])[2], 0x55555554U);
	EXPECT_EQ(apsInsts[1]->eOpcode, IROL);
	// Rotating left by 31 is rotating right by one, which divides by the factor 2 in 6. The 2 from
	// a = 10 becomes 1 and passes; an odd value has its low bit moved to the top and lands above
	// the bound.
	EXPECT_EQ(SrcValues(apsInsts[1])[1], 31U);
	EXPECT_EQ(apsInsts[2]->eOpcode, IUCOMP32);
	EXPECT_EQ(GetInstTestType(psState, apsInsts[2]), TEST_TYPE_LTE);
	// The reduced bound matters for a = 0: the multiply-add gives 0x55555554, the rotate
	// 715827882, which is floor(0xffffffff / 6) itself and must fail.
	EXPECT_EQ(SrcValues(apsInsts[2])[1], 715827881U);
	// The divide by 6 stays until the simplifier finds it dead.
	EXPECT_EQ(apsInsts[4]->eOpcode, IUDIVMOD32);
	EXPECT_EQ(apsInsts[5]->eOpcode, IMOVPRED);
	// A remainder of 6 cannot be 7, so the equality becomes a false predicate.
	EXPECT_EQ(SrcValues(apsInsts[5])[0], 0U);
	EXPECT_EQ(apsInsts[7]->eOpcode, IUDIVMOD32);
	EXPECT_EQ(apsInsts[8]->eOpcode, IMOV);
	// The mask form of "not equal to 7" holds for any dividend, hence all ones.
	EXPECT_EQ(SrcValues(apsInsts[8])[0], 0xFFFFFFFFU);
}

// Nothing changes unless the remainder alone is used, once, by an equality
// test against a constant, of an unsigned divide by at least 2.
TEST_F(IntDivRemainderTest, OtherUsesAreLeftAlone)
{
	// The rows depart from a case that would be rewritten, the 32-bit unsigned divide by 6 tested
	// for equality with 4, by breaking one condition apiece.
	struct RefuseCase {
		const char *pszName;
		IOPCODE eDivide;
		ZEL_UINT32 uDivisor;
		bool bQuotientUsed;
		IOPCODE eUse;
		TEST_TYPE eTest;
		bool bConstant;
		bool bSecondUse;
	};
	const RefuseCase asCases[] = {
	    {"signed divide", IIDIVMOD32, 6, false, IUCOMP32, TEST_TYPE_EQ, true, false},
	    {"divisor 1", IUDIVMOD32, 1, false, IUCOMP32, TEST_TYPE_EQ, true, false},
	    {"quotient used", IUDIVMOD32, 6, true, IUCOMP32, TEST_TYPE_EQ, true, false},
	    {"not a test", IUDIVMOD32, 6, false, IUADD32, TEST_TYPE_INVALID, true, false},
	    {"other width's test", IUDIVMOD32, 6, false, IUCOMP16, TEST_TYPE_EQ, true, false},
	    {"ordering test", IUDIVMOD32, 6, false, IUCOMP32, TEST_TYPE_LT, true, false},
	    {"against a register", IUDIVMOD32, 6, false, IUCOMP32, TEST_TYPE_EQ, false, false},
	    {"two uses", IUDIVMOD32, 6, false, IUCOMP32, TEST_TYPE_EQ, true, true},
	};
	for (const RefuseCase &sCase : asCases) {
		SCOPED_TRACE(sCase.pszName);
		INST *psDivide = nullptr;
		FUNC *psFunc = nullptr;
		Ok([&] {
			psFunc = B.Func();
			std::vector<ZEL_UINT32> auIn = B.Params(psFunc, true, 2);
			CODEBLOCK *psBlock = psFunc->sCfg.psEntry;
			psDivide = B.Append(psBlock, sCase.eDivide);
			ARG sRemainder = MakeNewTempArg(psState);
			SetDestCount(psState, psDivide, 2);
			if (sCase.bQuotientUsed) {
				SetDest(psState, psDivide, 0, ZOR_REGTYPE_TEMP, B.Temp());
			} else {
				SetDestUnused(psState, psDivide, 0);
			}
			SetDestFromArg(psState, psDivide, 1, &sRemainder);
			SetSrc(psState, psDivide, 0, ZOR_REGTYPE_TEMP, auIn[0]);
			SetSrc(psState, psDivide, 1, ZOR_REGTYPE_IMMEDIATE, sCase.uDivisor);
			ARG sOther = MakeImmediateArg(psState, 4);
			if (!sCase.bConstant) {
				InitInstArg(psState, ZOR_REGTYPE_TEMP, auIn[1], &sOther);
			}
			for (ZEL_UINT32 uUse = 0; uUse < (sCase.bSecondUse ? 2U : 1U); uUse++) {
				// A compare writes a predicate, but the IUADD32 row needs an ordinary register, so
				// the result is replaced for the row with no test type.
				ARG sResult = MakeNewPredicateArg(psState);
				if (sCase.eTest == TEST_TYPE_INVALID) {
					sResult = MakeNewTempArg(psState);
				}
				INST *psUse = EmitInst2Src(psState, psBlock, nullptr, nullptr, sCase.eUse, &sResult, &sRemainder, &sOther);
				if (sCase.eTest != TEST_TYPE_INVALID) {
					SetInstTestType(psState, psUse, sCase.eTest);
				}
			}
		});
		ZEL_UINT32 uInsts = psFunc->sCfg.psEntry->uInstCount;
		Ok([&] {
			EXPECT_FALSE(ReplaceRemainderTestByConstant(psState, psDivide, sCase.uDivisor,
			                                            GetIntegerDataTypeDesc(psState, psDivide)));
		});
		// Refusing must leave the block untouched: the same number of instructions, with the
		// divide still first.
		EXPECT_EQ(psFunc->sCfg.psEntry->uInstCount, uInsts);
		EXPECT_EQ(GetFirstInst(psFunc->sCfg.psEntry), psDivide);
		Ok([&] { B.FreeAllFuncs(); });
	}
}

TEST(IntDivConstFailureTest, ZeroDivisorsAndOtherOpcodesAreInternalErrors)
{
	struct FailCase {
		IOPCODE eOpcode;
		// Chooses the expansion to call, not the signedness of the opcode. The last two rows pair
		// an opcode with the expansion of the other signedness.
		bool bSigned;
		const char *pszText;
	};
	const FailCase asCases[] = {
	    {IUDIVMOD32, false, "uDivisor > 0"},
	    {IIDIVMOD16, true, "iDivisor != 0"},
	    {IIDIVMOD32, false, ""},
	    {IUDIVMOD8, true, ""},
	};
	for (const FailCase &sCase : asCases) {
		SCOPED_TRACE(InterpOpcodeName(sCase.eOpcode));
		// Each case aborts partway through an expansion, so it gets a state of its own.
		TestState sState;
		ZOR_STATE *psState = sState.psState;
		AbortResult sResult = sState.RunCapture([&] {
			IrBuilder sBuilder(psState);
			FUNC *psFunc = sBuilder.Func();
			// The divide is given no operands, as the call is expected to stop at the divisor or
			// the opcode.
			INST *psDivide = sBuilder.Append(psFunc->sCfg.psEntry, sCase.eOpcode);
			// The text doubles as a switch: a row that names one passes a zero divisor, and a row
			// without one passes 3, which leaves the opcode as the thing to refuse.
			bool bZero = sCase.pszText[0] != '\0';
			if (sCase.bSigned) {
				ExpandSignedDivideByConstant(psState, psDivide, bZero ? 0 : 3);
			} else {
				ExpandUnsignedDivideByConstant(psState, psDivide, bZero ? 0U : 3U);
			}
		});
		EXPECT_EQ(sResult.uCode, TV_ERR_INTERNAL);
		EXPECT_EQ(InternalErrorText(sResult), sCase.pszText);
	}
}

} // namespace
