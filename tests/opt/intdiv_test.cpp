// Integer division expansion, judged by running the expanded code in the
// interpreter: every width and signedness against the quotient and remainder
// it must give, the reciprocal read from the secondary program, the table the
// pipeline walks, and generated programs before and after.
#include <cstdint>
#include <vector>

#include "division_fixture.h"

#include "cfg/cleanup.h"
#include "data/tree_map.h"
#include "ir/emit.h"
#include "ir/inst_types.h"
#include "ir/operand.h"
#include "ir/test_type.h"
#include "ir/vreg.h"
#include "opt/intdiv.h"
#include "support/interp/harness.h"
#include "support/interp/program_gen.h"
#include "support/ir_check.h"
#include "support/usedef_check.h"

namespace {

// Builds a function around one divide, expands it through the opcode table, runs the result in the
// interpreter and compares it with ExpectedDivision. The normal order is DivideFunc, Expand,
// RunSets; CheckPairs does all three for a list of operand pairs.
class IntDivTest : public DivisionTest {
protected:
	// A function whose inputs are the divide's sources and whose outputs are
	// its destinations; destinations outside uUsedMask stay unused.
	FUNC *DivideFunc(IOPCODE eOpcode, ZEL_UINT32 uUsedMask, INST **ppsDivide = nullptr)
	{
		FUNC *psFunc = nullptr;
		Ok([&] {
			psFunc = B.Func();
			INST *psDivide = B.Inst(eOpcode);
			ZEL_UINT32 uSrcs = psDivide->uArgumentCount;
			// A divide has as many destinations as sources, because the quotient takes the
			// dividend's words and the remainder the divisor's. The 8-, 16- and 32-bit forms have
			// two of each. The 64-bit forms have four, with the low word first: quotient low,
			// quotient high, remainder low, remainder high.
			ZEL_UINT32 uDests = uSrcs;
			std::vector<ZEL_UINT32> auIn = B.Params(psFunc, true, uSrcs);
			// Output registers are made for unused destinations too. They keep their place in the
			// output rows, so a test can check that nothing was written to them.
			std::vector<ZEL_UINT32> auOut = B.Params(psFunc, false, uDests);
			SetDestCount(psState, psDivide, uDests);
			for (ZEL_UINT32 uSrc = 0; uSrc < uSrcs; uSrc++) {
				SetSrc(psState, psDivide, uSrc, ZOR_REGTYPE_TEMP, auIn[uSrc]);
			}
			for (ZEL_UINT32 uDest = 0; uDest < uDests; uDest++) {
				// The loop stops at uDests, so mask bits above the last destination have no
				// effect. That lets CheckPairs pass 0xF for the two-destination forms as well.
				if ((uUsedMask >> uDest) & 1U) {
					SetDest(psState, psDivide, uDest, ZOR_REGTYPE_TEMP, auOut[uDest]);
				} else {
					SetDestUnused(psState, psDivide, uDest);
				}
			}
			AppendInst(psState, psFunc->sCfg.psEntry, psDivide);
			if (ppsDivide != nullptr) {
				*ppsDivide = psDivide;
			}
		});
		return psFunc;
	}

	// Expands psDivide as the pipeline does (its table row), then cleans the graph.
	void Expand(INST *psDivide, TREE_MAP *psMap = nullptr)
	{
		// Counted beforehand because the state may hold other divides. With two in one main
		// function, the first Expand must leave exactly one.
		ZEL_UINT32 uDividesBefore = CountDivides();
		Ok([&] {
			// The graph is fetched first: the expansion removes the divide, so its block can't be
			// reached through psDivide afterwards. The break below likewise stops the loop from
			// reading psDivide->eOpcode again.
			CFG *psCfg = psDivide->psBlock->psOwner;
			for (const INTDIV_EXPANSION &sRow : g_asIntDivExpansions) {
				if (sRow.eOpcode == psDivide->eOpcode) {
					sRow.pfExpand(psState, psDivide, psMap);
					break;
				}
			}
			CleanupCfg(psState, psCfg, nullptr, nullptr);
		});
		CheckIrOfFirstFunctions();
		EXPECT_EQ(CountDivides(), uDividesBefore - 1) << "a divide is left";
	}

	// Sums over the opcodes in the expansion table, across the whole state and not just one
	// function. An expansion that emitted another divide from the table would therefore show up in
	// Expand's check.
	ZEL_UINT32 CountDivides() const
	{
		ZEL_UINT32 uCount = 0;
		for (const INTDIV_EXPANSION &sRow : g_asIntDivExpansions) {
			uCount += CountInstsWithOpcode(psState, static_cast<IOPCODE>(sRow.eOpcode));
		}
		return uCount;
	}

	// Expands a divide of sOp with both results used and checks every pair.
	void CheckPairs(const DivOp &sOp, const std::vector<std::pair<ZEL_UINT64, ZEL_UINT64>> &asPairs)
	{
		INST *psDivide = nullptr;
		FUNC *psFunc = DivideFunc(sOp.eOpcode, 0xFU, &psDivide);
		// No map is passed, so the 32- and 64-bit forms have no reciprocal to find here.
		Expand(psDivide);
		std::vector<std::vector<ZEL_UINT32>> aauInputs;
		for (const auto &sPair : asPairs) {
			// Each input row follows the divide's source order. A 64-bit operand is split into low
			// and high words; a narrower one goes in as its low 32 bits, including bits above the
			// width, which is how the 16-bit test gets its garbage to the expansion.
			if (sOp.uWidth == 64) {
				aauInputs.push_back({static_cast<ZEL_UINT32>(sPair.first), static_cast<ZEL_UINT32>(sPair.first >> 32),
				                     static_cast<ZEL_UINT32>(sPair.second),
				                     static_cast<ZEL_UINT32>(sPair.second >> 32)});
			} else {
				aauInputs.push_back({static_cast<ZEL_UINT32>(sPair.first), static_cast<ZEL_UINT32>(sPair.second)});
			}
		}
		std::vector<std::vector<ZEL_UINT32>> aauOutputs;
		RunSets(psFunc, aauInputs, &aauOutputs);
		ZEL_UINT32 uFailures = 0;
		// Stops after five mismatches, since a broken expansion could otherwise report thousands
		// of pairs.
		for (size_t u = 0; u < asPairs.size() && uFailures < 5; u++) {
			Expected sWant = ExpectedDivision(sOp, asPairs[u].first, asPairs[u].second);
			// An open result is one for which no particular value is demanded, so the pair is run
			// but not compared.
			if (sWant.bOpen) {
				continue;
			}
			const std::vector<ZEL_UINT32> &auOut = aauOutputs[u];
			ZEL_UINT64 uQuot = auOut[0];
			// The remainder starts at output 2 for 64-bit divides, after the two quotient words,
			// and at output 1 for the others.
			ZEL_UINT64 uRem = sOp.uWidth == 64 ? auOut[2] : auOut[1];
			if (sOp.uWidth == 64) {
				uQuot |= static_cast<ZEL_UINT64>(auOut[1]) << 32;
				uRem |= static_cast<ZEL_UINT64>(auOut[3]) << 32;
			}
			if (uQuot != sWant.uQuot || uRem != sWant.uRem) {
				uFailures++;
				ADD_FAILURE() << InterpOpcodeName(sOp.eOpcode) << " of 0x" << std::hex << asPairs[u].first << " by 0x"
				              << asPairs[u].second << ": 0x" << uQuot << " remainder 0x" << uRem << ", want 0x"
				              << sWant.uQuot << " remainder 0x" << sWant.uRem;
			}
		}
	}
};

std::vector<std::pair<ZEL_UINT64, ZEL_UINT64>> RandomPairs(ZEL_UINT32 uWidth, ZEL_UINT32 uCount, ZEL_UINT64 uSeed)
{
	// The sequence depends only on the seed, so a failing pair comes back on the next run.
	HarnessRng sRng(uSeed);
	std::vector<std::pair<ZEL_UINT64, ZEL_UINT64>> asPairs;
	ZEL_UINT64 uMask = WidthMask(uWidth);
	for (ZEL_UINT32 u = 0; u < uCount; u++) {
		// Divisors of every size: a random value shifted right by a random amount.
		ZEL_UINT64 uA = (sRng.Next() & uMask) >> sRng.Below(uWidth / 2);
		// The divisor's shift range is twice the dividend's, so divisors tend to be the smaller
		// operand and many quotients are well above zero. A divisor can also be shifted down to 0.
		ZEL_UINT64 uB = (sRng.Next() & uMask) >> sRng.Below(uWidth);
		asPairs.emplace_back(uA, uB);
	}
	return asPairs;
}

// Dividends and divisors at the edges of the width.
std::vector<std::pair<ZEL_UINT64, ZEL_UINT64>> EdgePairs(ZEL_UINT32 uWidth)
{
	ZEL_UINT64 uMask = WidthMask(uWidth);
	// For 32 bits this is 0x80000000, so the list holds the largest positive value, the most
	// negative one and the one after it.
	ZEL_UINT64 uSignBit = 1ULL << (uWidth - 1);
	const ZEL_UINT64 auValues[] = {0,        1,           2,          3,          7,      uSignBit - 1, uSignBit,
	                               uSignBit + 1, uMask - 1, uMask,      uMask >> 16, 65537,  0xFFFFFFFFULL, 0x100000000ULL};
	std::vector<std::pair<ZEL_UINT64, ZEL_UINT64>> asPairs;
	// Crosses the 14 values with themselves, giving 196 pairs. They include zero divisors and the
	// most negative value divided by -1 (uSignBit by uMask), whose quotient doesn't fit a signed
	// result. Masking folds values that are too wide: at 32 bits 0x100000000 becomes 0, which only
	// repeats a pair.
	for (ZEL_UINT64 uA : auValues) {
		for (ZEL_UINT64 uB : auValues) {
			asPairs.emplace_back(uA & uMask, uB & uMask);
		}
	}
	return asPairs;
}

TEST_F(IntDivTest, EightBitDivisionIsExactForEveryPair)
{
	for (const DivOp &sOp : {g_asNarrowOps[0], g_asNarrowOps[1]}) {
		SCOPED_TRACE(InterpOpcodeName(sOp.eOpcode));
		std::vector<std::pair<ZEL_UINT64, ZEL_UINT64>> asPairs;
		for (ZEL_UINT64 uA = 0; uA < 256; uA++) {
			// A stride above 1 thins the pairs, and the start moves with the dividend so that no
			// divisor is skipped. With a stride of 4, dividend 5 meets 1, 5, 9 and so on, and
			// dividend 6 meets 2, 6, 10. With a stride of 1 all 65536 pairs run.
			for (ZEL_UINT64 uB = uA % kSeedStride; uB < 256; uB += kSeedStride) {
				asPairs.emplace_back(uA, uB);
			}
		}
		CheckPairs(sOp, asPairs);
	}
}

// Every divisor with the dividends where a float quotient is closest to
// rounding wrong: the edges and the neighbours of the divisor's multiples.
// Odd sets carry garbage above the width, which the expansion must ignore.
TEST_F(IntDivTest, SixteenBitDivisionIsExactForEveryDivisor)
{
	for (const DivOp &sOp : {g_asNarrowOps[2], g_asNarrowOps[3]}) {
		SCOPED_TRACE(InterpOpcodeName(sOp.eOpcode));
		std::vector<std::pair<ZEL_UINT64, ZEL_UINT64>> asPairs;
		for (ZEL_UINT64 uB = 0; uB < 0x10000; uB += kSeedStride) {
			ZEL_INT64 iB = sOp.bSigned ? SignExtend(uB, 16) : static_cast<ZEL_INT64>(uB);
			// Computed in 64 bits, so the magnitude of -32768 is 32768 and doesn't overflow.
			ZEL_INT64 iMagnitude = iB < 0 ? -iB : iB;
			ZEL_INT64 iTop = sOp.bSigned ? 32767 : 65535;
			// The largest multiple of the divisor within range. For an unsigned divisor of 7 it is
			// 65535 / 7 * 7 = 65534, quotient 9362 with remainder 0, while one less, 65533, gives
			// 9361 with remainder 6. A quotient off by one shows at this step. A zero divisor has
			// no multiples, so iTop stands in and the division by zero is avoided.
			ZEL_INT64 iLargest = iMagnitude == 0 ? iTop : (iTop / iMagnitude) * iMagnitude;
			const ZEL_INT64 aiDividends[] = {iTop, iMagnitude - 1, iLargest - 1, iLargest};
			for (ZEL_INT64 iA : aiDividends) {
				// Signed divisions alternate the dividend's sign.
				ZEL_INT64 iSigned = sOp.bSigned && (asPairs.size() & 2) != 0 ? -iA : iA;
				// The low bit of the pair count picks the garbage and the next bit picks the sign,
				// so the two vary independently. The garbage fills bits 16 to 31 of both operands.
				ZEL_UINT64 uGarbage = (asPairs.size() & 1) != 0 ? 0xA5C30000ULL : 0;
				asPairs.emplace_back((static_cast<ZEL_UINT64>(iSigned) & 0xFFFF) | uGarbage, uB | uGarbage);
			}
			// Adds -32768, which negating iTop (32767) never produces. This fifth pair also shifts
			// the sign and garbage pattern from one divisor to the next; with four pairs each
			// dividend would get the same combination every time.
			if (sOp.bSigned) {
				asPairs.emplace_back(0x8000, uB);
			}
		}
		CheckPairs(sOp, asPairs);
	}
}


// Opcode, width in bits and signedness. IOP244 is the unsigned 64-bit divide and IOP245 the signed
// one.
const DivOp g_asWideOps[] = {
    {IUDIVMOD32, 32, false}, {IIDIVMOD32, 32, true}, {IOP244, 64, false}, {IOP245, 64, true}};

// Without a reciprocal the 32- and 64-bit forms test the special cases and
// run the shift-and-subtract loop.
TEST_F(IntDivTest, WideDivisionIsExactOnEdgesAndRandomPairs)
{
	for (const DivOp &sOp : g_asWideOps) {
		SCOPED_TRACE(InterpOpcodeName(sOp.eOpcode));
		std::vector<std::pair<ZEL_UINT64, ZEL_UINT64>> asPairs = EdgePairs(sOp.uWidth);
		// Seeding with the opcode gives each form its own repeatable pairs.
		std::vector<std::pair<ZEL_UINT64, ZEL_UINT64>> asRandom =
		    RandomPairs(sOp.uWidth, 1200 / kSeedStride, sOp.eOpcode);
		asPairs.insert(asPairs.end(), asRandom.begin(), asRandom.end());
		// The shift-and-subtract example: s = 1, one round.
		asPairs.emplace_back(7, 2);
		// 7 by 2 must give quotient 3 and remainder 1.
		CheckPairs(sOp, asPairs);
	}
}

// A destination that is not used is not written, and the others still are:
// the 64-bit quotient's low word alone takes 32-bit arithmetic.
TEST_F(IntDivTest, UnusedResultsAreLeftOutAndTheRestStayExact)
{
	// Bit n of uUsedMask keeps destination n. For the 64-bit forms 0x1 is the quotient's low word,
	// 0x2 its high word, 0x4 the remainder's low word and 0xC the whole remainder; for the others
	// 0x1 is the quotient and 0x2 the remainder.
	struct MaskCase {
		IOPCODE eOpcode;
		ZEL_UINT32 uWidth;
		bool bSigned;
		ZEL_UINT32 uUsedMask;
	};
	const MaskCase asCases[] = {
	    {IUDIVMOD8, 8, false, 0x1},  {IIDIVMOD16, 16, true, 0x2}, {IUDIVMOD32, 32, false, 0x1},
	    {IIDIVMOD32, 32, true, 0x2}, {IOP244, 64, false, 0x1},    {IOP244, 64, false, 0xC},
	    {IOP245, 64, true, 0x2},     {IOP245, 64, true, 0x4},
	};
	// One 64-bit list serves every case. Narrower divides receive the low 32 bits of each value,
	// so the 8- and 16-bit ones again see set bits above their width.
	std::vector<std::pair<ZEL_UINT64, ZEL_UINT64>> asPairs = EdgePairs(64);
	for (const MaskCase &sCase : asCases) {
		SCOPED_TRACE(std::string(InterpOpcodeName(sCase.eOpcode)) + " mask " + std::to_string(sCase.uUsedMask));
		INST *psDivide = nullptr;
		FUNC *psFunc = DivideFunc(sCase.eOpcode, sCase.uUsedMask, &psDivide);
		Expand(psDivide);
		DivOp sOp = {sCase.eOpcode, sCase.uWidth, sCase.bSigned};
		std::vector<std::vector<ZEL_UINT32>> aauInputs;
		for (const auto &sPair : asPairs) {
			std::vector<ZEL_UINT32> auIn = {static_cast<ZEL_UINT32>(sPair.first), static_cast<ZEL_UINT32>(sPair.second)};
			if (sCase.uWidth == 64) {
				auIn = {static_cast<ZEL_UINT32>(sPair.first), static_cast<ZEL_UINT32>(sPair.first >> 32),
				        static_cast<ZEL_UINT32>(sPair.second), static_cast<ZEL_UINT32>(sPair.second >> 32)};
			}
			aauInputs.push_back(auIn);
		}
		std::vector<std::vector<ZEL_UINT32>> aauOutputs;
		RunSets(psFunc, aauInputs, &aauOutputs);
		for (size_t u = 0; u < asPairs.size(); u++) {
			Expected sWant = ExpectedDivision(sOp, asPairs[u].first, asPairs[u].second);
			// Expected words in destination order. Below 64 bits destination 1 is the remainder
			// and not the quotient's high word, so slot 1 is replaced: 100 by 7 gives 14 and 2.
			// The comparison casts to 32 bits, so leftover high bits in a slot don't matter.
			ZEL_UINT64 auWords[4] = {sWant.uQuot, sWant.uQuot >> 32, sWant.uRem, sWant.uRem >> 32};
			if (sCase.uWidth != 64) {
				auWords[1] = sWant.uRem;
			}
			for (ZEL_UINT32 uDest = 0; uDest < aauOutputs[u].size(); uDest++) {
				bool bUsed = ((sCase.uUsedMask >> uDest) & 1U) != 0;
				// Tested before bOpen, because an unused destination must stay unwritten even for
				// pairs whose result is open.
				if (!bUsed) {
					EXPECT_EQ(aauOutputs[u][uDest], ZOR_UNDEF) << "destination " << uDest << " written";
				} else if (!sWant.bOpen) {
					EXPECT_EQ(aauOutputs[u][uDest], static_cast<ZEL_UINT32>(auWords[uDest]))
					    << "destination " << uDest << " of pair " << u;
				}
			}
		}
		Ok([&] { B.FreeAllFuncs(); });
	}
}

// The narrow forms branch nowhere and keep the divide's predicate: where it
// is false the destinations keep their old values.
TEST_F(IntDivTest, NarrowDivisionKeepsItsPredicate)
{
	INST *psDivide = nullptr;
	FUNC *psFunc = DivideFunc(IUDIVMOD16, 0x3U, &psDivide);
	Ok([&] {
		// The predicate is true when the dividend is at least 100. The compare reads the divide's
		// own first source and goes in before the divide, so the predicate is defined when the
		// divide reads it.
		ZEL_UINT32 uPred = GetNextPredicateRegister(psState);
		INST *psTest = B.Inst(IUCOMP32);
		SetDest(psState, psTest, 0, ZOR_REGTYPE_PREDICATE, uPred);
		SetSrcFromArg(psState, psTest, 0, &psDivide->asArg[0]);
		SetSrc(psState, psTest, 1, ZOR_REGTYPE_IMMEDIATE, 100);
		SetInstTestType(psState, psTest, TEST_TYPE_GTE);
		InsertInstBefore(psState, psDivide->psBlock, psTest, psDivide);
		SetPredSrc(psState, psDivide, uPred, ZEL_FALSE);
		// Gives each destination a distinct old value, 0xEE00 and 0xEE01, so a lost or swapped one
		// can be told apart.
		for (ZEL_UINT32 uDest = 0; uDest < 2; uDest++) {
			ARG sOld = MakeImmediateArg(psState, 0xEE00U + uDest);
			SetPartialDest(psState, psDivide, uDest, &sOld);
		}
	});
	// Read before the expansion; an equal count afterwards shows that no blocks were added.
	ZEL_UINT32 uBlocks = psFunc->sCfg.uNumBlocks;
	Expand(psDivide);
	EXPECT_EQ(psFunc->sCfg.uNumBlocks, uBlocks);
	std::vector<std::vector<ZEL_UINT32>> aauOutputs;
	RunSets(psFunc, {{1000, 7}, {99, 7}, {200, 0}}, &aauOutputs);
	// 1000 passes the test and 142 * 7 + 6 = 1000. The next set's 99 fails it, so both old values
	// come through.
	EXPECT_EQ(aauOutputs[0], (std::vector<ZEL_UINT32>{142, 6}));
	EXPECT_EQ(aauOutputs[1], (std::vector<ZEL_UINT32>{0xEE00U, 0xEE01U}));
	// 200 by 0: the largest quotient and the table's remainder.
	EXPECT_EQ(aauOutputs[2], (std::vector<ZEL_UINT32>{0xFFFF, 0xFFFF}));
}

// A reciprocal is floor((2^32 - 1) / b) or one less (65537 is the first
// divisor that gets one less).
TEST_F(IntDivTest, ReciprocalIsTheFloorOrOneBelow)
{
	FUNC *psFunc = nullptr;
	Ok([&] {
		psFunc = B.Func();
		std::vector<ZEL_UINT32> auIn = B.Params(psFunc, true, 1);
		std::vector<ZEL_UINT32> auOut = B.Params(psFunc, false, 1);
		ARG sB;
		ARG sR;
		InitInstArg(psState, ZOR_REGTYPE_TEMP, auIn[0], &sB);
		InitInstArg(psState, ZOR_REGTYPE_TEMP, auOut[0], &sR);
		EmitDivisorReciprocal(psState, psFunc->sCfg.psEntry, nullptr, &sB, &sR);
	});
	// The checks on outputs 2, 6 and 9 below refer to 3, 65537 and 0x80000000 by position, so new
	// divisors belong after these.
	std::vector<ZEL_UINT32> auDivisors = {1, 2, 3, 7, 65535, 65536, 65537, 65538, 0x7FFFFFFFU, 0x80000000U, 0xFFFFFFFFU};
	HarnessRng sRng(5);
	for (ZEL_UINT32 u = 0; u < 2000; u++) {
		ZEL_UINT32 uB = static_cast<ZEL_UINT32>(sRng.Next()) >> sRng.Below(32);
		// Zero is replaced by 1 because the floor below divides by this value.
		auDivisors.push_back(uB == 0 ? 1 : uB);
	}
	std::vector<std::vector<ZEL_UINT32>> aauInputs;
	for (ZEL_UINT32 uB : auDivisors) {
		aauInputs.push_back({uB});
	}
	std::vector<std::vector<ZEL_UINT32>> aauOutputs;
	RunSets(psFunc, aauInputs, &aauOutputs);
	EXPECT_EQ(aauOutputs[2][0], 1431655765U);
	// 65535 * 65537 is exactly 2^32 - 1, so the floor is 65535 and the emitted code gives one
	// less.
	EXPECT_EQ(aauOutputs[6][0], 65534U);
	EXPECT_EQ(aauOutputs[9][0], 1U);
	for (size_t u = 0; u < auDivisors.size(); u++) {
		// No divisor exceeds 2^32 - 1, so the floor is at least 1 and uFloor - 1 can't wrap.
		ZEL_UINT32 uFloor = 0xFFFFFFFFU / auDivisors[u];
		EXPECT_TRUE(aauOutputs[u][0] == uFloor || aauOutputs[u][0] == uFloor - 1)
		    << auDivisors[u] << ": " << aauOutputs[u][0];
	}
}

// Sets up two programs that share registers: the secondary one writes sDivisor and sReciprocal,
// and main functions read them without defining them. psMap links a divisor's register number to
// its reciprocal's, which is where the expansion looks it up.
class IntDivReciprocalTest : public IntDivTest {
protected:
	FUNC *psSecondary = nullptr;
	ARG sDivisor;
	ARG sReciprocal;
	TREE_MAP *psMap = nullptr;

	// The secondary program copies its input into the divisor and computes
	// the divisor's reciprocal.
	void SetUp() override
	{
		IntDivTest::SetUp();
		Ok([&] {
			psSecondary = B.Func(1, "SECONDARY UPDATE");
			psSecondary->eProgram = PROGRAM_SECONDARY;
			psState->psConstCalcProg = psSecondary;
			std::vector<ZEL_UINT32> auIn = B.Params(psSecondary, true, 1);
			sDivisor = MakeNewTempArg(psState);
			sReciprocal = MakeNewTempArg(psState);
			ARG sIn;
			InitInstArg(psState, ZOR_REGTYPE_TEMP, auIn[0], &sIn);
			// Both emits append to the exit block, so the move must come first: the reciprocal
			// code reads sDivisor.
			EmitInst1Src(psState, psSecondary->sCfg.psExit, nullptr, nullptr, IMOV, &sDivisor, &sIn);
			EmitDivisorReciprocal(psState, psSecondary->sCfg.psExit, nullptr, &sDivisor, &sReciprocal);
			psMap = TreeMapCreateUInt(psState);
		});
	}

	// The map is released through psState. A test may replace psMap, but must leave a live map
	// here for this call to destroy.
	void ReleaseExtra() override { TreeMapDestroy(psState, psMap); }

	// A main function with one unsigned divide per dividend input, all by the divisor.
	FUNC *MainDividingBy(ZEL_UINT32 uDivides, std::vector<INST *> *papsDivides)
	{
		FUNC *psMain = nullptr;
		Ok([&] {
			psMain = B.Func();
			std::vector<ZEL_UINT32> auIn = B.Params(psMain, true, uDivides);
			// Outputs come in pairs: divide u writes its quotient to output 2u and its remainder
			// to 2u + 1.
			std::vector<ZEL_UINT32> auOut = B.Params(psMain, false, 2 * uDivides);
			for (ZEL_UINT32 u = 0; u < uDivides; u++) {
				INST *psDivide = B.Append(psMain->sCfg.psEntry, IUDIVMOD32);
				SetDestCount(psState, psDivide, 2);
				SetDest(psState, psDivide, 0, ZOR_REGTYPE_TEMP, auOut[2 * u]);
				SetDest(psState, psDivide, 1, ZOR_REGTYPE_TEMP, auOut[2 * u + 1]);
				SetSrc(psState, psDivide, 0, ZOR_REGTYPE_TEMP, auIn[u]);
				SetSrcFromArg(psState, psDivide, 1, &sDivisor);
				papsDivides->push_back(psDivide);
			}
		});
		return psMain;
	}
};

// The secondary program runs first; both divides by its divisor read the
// one reciprocal and need at most two corrections.
TEST_F(IntDivReciprocalTest, DivisionsBySecondaryDivisorShareOneReciprocal)
{
	psState->uCompilerFlags |= TV_EXTRACTCONSTANTCALCS;
	Ok([&] { SetDivisorReciprocal(psState, psMap, sDivisor.uNumber, sReciprocal.uNumber); });
	std::vector<INST *> apsDivides;
	FUNC *psMain = MainDividingBy(2, &apsDivides);
	// An unchanged count after both expansions shows that they used the mapped register and added
	// no second reciprocal to the secondary program.
	ZEL_UINT32 uSecondaryInsts = psSecondary->sCfg.psExit->uInstCount;
	for (INST *psDivide : apsDivides) {
		Expand(psDivide, psMap);
	}
	EXPECT_EQ(psSecondary->sCfg.psExit->uInstCount, uSecondaryInsts);
	// ILASTSETBIT serves as the marker of the shift-and-subtract loop, so a count of zero means
	// both divides took the reciprocal path.
	EXPECT_EQ(CountInstsWithOpcode(psState, ILASTSETBIT), 0U) << "a shift-and-subtract loop";

	std::vector<std::vector<ZEL_UINT32>> aauFirst;
	std::vector<std::vector<ZEL_UINT32>> aauInputs;
	HarnessRng sRng(11);
	const ZEL_UINT32 auDivisors[] = {0, 1, 3, 7, 65537, 65538, 0x80000000U, 0xFFFFFFFFU};
	for (ZEL_UINT32 u = 0; u < 3000 / kSeedStride; u++) {
		// The first 64 sets cross the eight divisors with eight dividends just below 2^32. Set 10
		// takes divisor 3 (10 % 8 = 2) and dividend 0xFFFFFFFE (10 / 8 = 1). Later sets are
		// random.
		ZEL_UINT32 uB = u < 8 * 8 ? auDivisors[u % 8] : static_cast<ZEL_UINT32>(sRng.Next()) >> sRng.Below(32);
		ZEL_UINT32 uA = u < 8 * 8 ? 0xFFFFFFFFU - auDivisors[u / 8] : static_cast<ZEL_UINT32>(sRng.Next());
		aauFirst.push_back({uB});
		// The second dividend is a third of the first, so the two divides give different results
		// from the same reciprocal.
		aauInputs.push_back({uA, uA / 3});
	}
	std::vector<std::vector<ZEL_UINT32>> aauOutputs;
	RunSets(psMain, aauInputs, &aauOutputs, psSecondary, &aauFirst);
	const DivOp sOp = {IUDIVMOD32, 32, false};
	for (size_t u = 0; u < aauInputs.size(); u++) {
		for (ZEL_UINT32 uDivide = 0; uDivide < 2; uDivide++) {
			Expected sWant = ExpectedDivision(sOp, aauInputs[u][uDivide], aauFirst[u][0]);
			ASSERT_EQ(aauOutputs[u][2 * uDivide], sWant.uQuot) << aauInputs[u][uDivide] << " / " << aauFirst[u][0];
			ASSERT_EQ(aauOutputs[u][2 * uDivide + 1], sWant.uRem) << aauInputs[u][uDivide] << " % " << aauFirst[u][0];
		}
	}
}

// The reciprocal path needs the compile flag, a divisor from the secondary
// program and a reciprocal register: the map's, or one the shared-register
// budget grants (none yet); otherwise the loop runs.
TEST_F(IntDivReciprocalTest, ReciprocalPathNeedsFlagSecondaryDivisorAndRegister)
{
	// bFlag, bMapped and bSecondaryDivisor are the conditions; bReciprocal is the expected path.
	// Each case after the first drops one condition.
	struct PathCase {
		const char *pszName;
		bool bFlag;
		bool bMapped;
		bool bSecondaryDivisor;
		bool bReciprocal;
	};
	const PathCase asCases[] = {
	    {"all hold", true, true, true, true},
	    {"no flag", false, true, true, false},
	    {"no register", true, false, true, false},
	    {"main-program divisor", true, true, false, false},
	};
	for (const PathCase &sCase : asCases) {
		SCOPED_TRACE(sCase.pszName);
		// Assigned and not or'ed in, so the flag from an earlier case doesn't carry over. The map
		// is rebuilt for the same reason.
		psState->uCompilerFlags = sCase.bFlag ? TV_EXTRACTCONSTANTCALCS : 0U;
		Ok([&] {
			TreeMapDestroy(psState, psMap);
			psMap = TreeMapCreateUInt(psState);
			if (sCase.bMapped) {
				SetDivisorReciprocal(psState, psMap, sDivisor.uNumber, sReciprocal.uNumber);
			}
		});
		std::vector<INST *> apsDivides;
		FUNC *psMain = MainDividingBy(1, &apsDivides);
		// Copies the divisor into a main-program register and maps that register to the reciprocal
		// too. The lookup would succeed, so only the divisor's origin can turn the reciprocal path
		// down.
		if (!sCase.bSecondaryDivisor) {
			Ok([&] {
				ARG sLocal = MakeNewTempArg(psState);
				EmitInst1Src(psState, psMain->sCfg.psEntry, nullptr, apsDivides[0], IMOV, &sLocal, &sDivisor);
				SetSrcFromArg(psState, apsDivides[0], 1, &sLocal);
				SetDivisorReciprocal(psState, psMap, sLocal.uNumber, sReciprocal.uNumber);
			});
		}
		ZEL_UINT32 uSecondaryInsts = psSecondary->sCfg.psExit->uInstCount;
		Expand(apsDivides[0], psMap);
		EXPECT_EQ(CountInstsWithOpcode(psState, ILASTSETBIT) == 0, sCase.bReciprocal);
		EXPECT_EQ(psSecondary->sCfg.psExit->uInstCount, uSecondaryInsts);
		// The expansion must not add an entry for the divisor: in the "no register" case the
		// lookup still gives ZOR_UNDEF afterwards.
		EXPECT_EQ(GetDivisorReciprocal(psMap, sDivisor.uNumber) != ZOR_UNDEF, sCase.bMapped);
		// The opcode count covers the whole state, so a loop left over from this case would let a
		// later one pass without having its own.
		Ok([&] { FreeFunction(psState, psMain); });
	}
}

// Runs the whole ExpandIntegerDivisions pass on generated programs, where divides sit among other
// code and control flow, and compares their behaviour before and after.
TEST(IntDivEquivalenceTest, GeneratedProgramsComputeTheSameAfterExpansion)
{
	ZEL_UINT32 uDivisions = 0;
	for (ZEL_UINT64 uSeed = 1; uSeed <= 40; uSeed += kSeedStride) {
		SCOPED_TRACE("seed " + std::to_string(uSeed));
		TestState sState;
		ZOR_STATE *psState = sState.psState;
		HarnessReport sReport;
		ASSERT_EQ(sState.Run([&] {
			IrBuilder sBuilder(psState);
			sBuilder.SetCodeGenerated();
			EnableUseDefInfo(psState, true);
			ProgramGenOptions sOptions;
			sOptions.uRegions = 6;
			sOptions.bCalls = uSeed % 3 == 0;
			GeneratedProgram sProgram = GenerateProgram(psState, uSeed, sOptions);
			// Counted before the pass, which expands these divides away.
			uDivisions += CountInstsWithOpcode(psState, IUDIVMOD32) + CountInstsWithOpcode(psState, IIDIVMOD32);
			sReport = CheckPassKeepsMeaning(psState, sProgram.HarnessCaseFor(uSeed), ExpandIntegerDivisions);
			EXPECT_EQ(CheckIr(psState), "");
			sBuilder.ReleaseAll();
		}),
		          TV_OK);
		EXPECT_TRUE(sReport.bSame) << sReport.sText;
	}
	// Guards against an empty test: without divides in the generated programs the comparisons
	// would prove nothing. The bound shrinks with the number of seeds run.
	EXPECT_GT(uDivisions, 10U / kSeedStride);
}

// Refusals of the branchy forms are internal errors with their texts.
TEST(IntDivFailureTest, MalformedDividesAreInternalErrors)
{
	// Each row breaks one rule only. Predicated rows have a valid destination count, and the
	// others have one destination too many, so the text identifies the check that fired.
	struct FailCase {
		IOPCODE eOpcode;
		ZEL_UINT32 uDests;
		bool bPredicated;
		const char *pszText;
	};
	const FailCase asCases[] = {
	    {IUDIVMOD32, 2, true, "NoPredicate(psState, psDivideInst)"},
	    {IIDIVMOD32, 2, true, "NoPredicate(psState, psDivideInst)"},
	    {IOP245, 4, true, "NoPredicate(psState, psDivideInst)"},
	    {IUDIVMOD32, 3, false, "psDivideInst->uDestCount <= 2"},
	    {IIDIVMOD32, 3, false, "psDivideInst->uDestCount <= 2"},
	    {IOP244, 5, false, "psDivideInst->uDestCount <= 4"},
	    {IOP245, 5, false, "psDivideInst->uDestCount <= 4"},
	};
	for (const FailCase &sCase : asCases) {
		SCOPED_TRACE(sCase.pszText);
		// A fresh state for each row, because the error abandons the previous one partway through.
		TestState sState;
		ZOR_STATE *psState = sState.psState;
		AbortResult sResult = sState.RunCapture([&] {
			IrBuilder sBuilder(psState);
			sBuilder.SetCodeGenerated();
			EnableUseDefInfo(psState, true);
			FUNC *psFunc = sBuilder.Func();
			INST *psDivide = sBuilder.Append(psFunc->sCfg.psEntry, sCase.eOpcode);
			SetDestCount(psState, psDivide, sCase.uDests);
			for (ZEL_UINT32 uDest = 0; uDest < sCase.uDests; uDest++) {
				SetDest(psState, psDivide, uDest, ZOR_REGTYPE_TEMP, sBuilder.Temp());
			}
			for (ZEL_UINT32 uSrc = 0; uSrc < psDivide->uArgumentCount; uSrc++) {
				SetSrc(psState, psDivide, uSrc, ZOR_REGTYPE_TEMP, sBuilder.Temp());
			}
			if (sCase.bPredicated) {
				SetPredSrc(psState, psDivide, GetNextPredicateRegister(psState), ZEL_FALSE);
			}
			for (const INTDIV_EXPANSION &sRow : g_asIntDivExpansions) {
				if (sRow.eOpcode == sCase.eOpcode) {
					sRow.pfExpand(psState, psDivide, nullptr);
				}
			}
		});
		EXPECT_EQ(sResult.uCode, TV_ERR_INTERNAL);
		EXPECT_EQ(InternalErrorText(sResult), sCase.pszText);
	}
	TestState sState;
	ZOR_STATE *psState = sState.psState;
	AbortResult sResult = sState.RunCapture([&] {
		IrBuilder sBuilder(psState);
		FUNC *psFunc = sBuilder.Func();
		// ExpandNarrowDivide handles the 8- and 16-bit forms, so a 32-bit divide passed to it
		// directly must end in an internal error.
		ExpandNarrowDivide(psState, sBuilder.Append(psFunc->sCfg.psEntry, IUDIVMOD32));
	});
	EXPECT_EQ(sResult.uCode, TV_ERR_INTERNAL);
	EXPECT_EQ(InternalErrorText(sResult), "");
}

} // namespace
