// Image writes by mode, texel addresses and stores with their guards, and
// programmable packing, through the whole conversion of small programs.
#include <gtest/gtest.h>

#include <map>
#include <regex>

#include "frontend/texture_image.h"
#include "frontend/texture_sample.h"
#include "ir/emit.h"
#include "ir/operand.h"
#include "ir/shader_state.h"
#include "ir/test_type.h"
#include "support/front_end_harness.h"
#include "support/talvern_builder.h"

using namespace tv;

namespace {

// Wraps the body in one compute function, converts it and returns the result for the caller to
// judge. The IR report must be empty only for a conversion that succeeded, since refused programs
// also come through here and are checked by code and message.
ConvertResult ConvertOne(const std::function<void(Program &)> &fnBody)
{
	Program p;
	p.Func();
	fnBody(p);
	p.Op(TVOP_RET);
	TestContext sContext;
	ConvertResult r = ConvertProgram(sContext, FrontEndParams(ZOR_SHADERTYPE_COMPUTE), p.First());
	if (r.uCode == TV_OK) {
		EXPECT_EQ(r.sIrReport, "");
	}
	return r;
}

// Counts overlapping matches as well. Needles such as "op110 " end in a space, so a longer opcode
// number beginning with the same digits is not counted.
size_t Count(const std::string &sText, const std::string &sWhat)
{
	size_t uCount = 0;
	for (size_t u = sText.find(sWhat); u != std::string::npos; u = sText.find(sWhat, u + 1)) {
		uCount++;
	}
	return uCount;
}

INPUT_REGISTER Dim2D()
{
	return Src(TVREG_TYPE_IMAGE_DIMENSIONALITY, TALVERN_DIMENSIONALITY_TYPE_2D);
}

// Fixes the operands that the tests do not vary, leaving the data format, the packing parameters
// and the mode open. Returns the instruction itself, so that a caller can still set its predicate.
INPUT_INST &AddTexWrite(Program &p, ZEL_UINT32 eDataFormat, const INPUT_REGISTER &sParams,
                        const INPUT_REGISTER &sMode)
{
	return p.Add(TVOP_TEXWRITE, {R(0, "xyzw", TV_REGFORMAT_I32), R(1, "xyzw", eDataFormat), R(2), R(3), R(4), sParams, sMode,
	                      Dim2D()});
}

// The switch line of the dump: case value -> block name, and the default.
struct SwitchCases {
	std::map<ZEL_UINT32, std::string> aCases;
	// Stays empty when the dump has no switch or the switch names no default block.
	std::string sDefault;
};

// Reads just the first switch in the dump and returns an empty result if there is none, so a test
// should check the number of cases before it looks at single blocks.
SwitchCases ParseSwitch(const std::string &sDump)
{
	SwitchCases s;
	size_t uAt = sDump.find("  switch ");
	if (uAt == std::string::npos) {
		return s;
	}
	// Cuts the text to this one line so that the patterns cannot match later blocks. If no newline
	// follows, the length is huge and substr stops at the end of the string.
	std::string sLine = sDump.substr(uAt, sDump.find('\n', uAt) - uAt);
	// Matches pairs such as " 25:B7"; the digits keep "default:B3" out. The regex needs a name
	// because the iterator keeps a pointer to it, and a temporary would be gone by the first step.
	std::regex sCase(" (\\d+):(B\\d+)");
	for (std::sregex_iterator it(sLine.begin(), sLine.end(), sCase), end; it != end; ++it) {
		s.aCases[static_cast<ZEL_UINT32>(std::stoul((*it)[1]))] = (*it)[2];
	}
	std::smatch m;
	if (std::regex_search(sLine, m, std::regex("default:(B\\d+)"))) {
		s.sDefault = m[1];
	}
	return s;
}

// The modes differ in where the packing parameters come from, and the dump shows it: mode 0 does
// not pack, mode 1 packs with the operand given, mode 2 picks parameters in a switch on the
// image's format, and mode 3 first tests a value against 0xffffffff to choose between the two.
TEST(TexWrite, ModesChooseTheDataConversion)
{
	struct Case {
		const char *pszName;
		ZEL_UINT32 eFormat;
		INPUT_REGISTER sParams;
		ZEL_UINT32 uMode;
		size_t uPacks;
		size_t uSwitches;
		size_t uFormatTests;
	} asCases[] = {
	    {"plain data", TV_REGFORMAT_F32, Imm(0), 0, 0, 0, 0},
	    {"packed by the given parameters", TV_REGFORMAT_F32, R(5, "xxxx", TV_REGFORMAT_U32), 1, 1, 0, 0},
	    {"packed by the image's format", TV_REGFORMAT_U32, Imm(0), 2, 1, 1, 0},
	    {"format or given parameters", TV_REGFORMAT_I32, R(5, "xxxx", TV_REGFORMAT_U32), 3, 1, 1, 1},
	};
	for (const Case &c : asCases) {
		SCOPED_TRACE(c.pszName);
		ConvertResult r = ConvertOne([&](Program &p) { AddTexWrite(p, c.eFormat, c.sParams, Imm(c.uMode)); });
		ASSERT_EQ(r.uCode, TV_OK) << r.sPrinted;
		EXPECT_EQ(Count(r.sDump, "op104 "), c.uPacks) << r.sDump;
		EXPECT_EQ(Count(r.sDump, "  switch "), c.uSwitches) << r.sDump;
		// The constant must be absent in modes 0 to 2, so the count also shows that nothing else
		// in these programs uses it.
		EXPECT_EQ(Count(r.sDump, "#0xffffffff"), c.uFormatTests) << r.sDump;
		// Exactly one texel store (op110), skipped by the address guard.
		EXPECT_EQ(Count(r.sDump, "op110 "), 1U) << r.sDump;
		// The guard shows up as a branch on a predicate, printed with "? p".
		EXPECT_NE(r.sDump.find("? p"), std::string::npos) << r.sDump;
	}
}

TEST(TexWrite, FormatSwitchSharesBlocksBetweenRows)
{
	ConvertResult r = ConvertOne([](Program &p) { AddTexWrite(p, TV_REGFORMAT_I32, Imm(0), Imm(2)); });
	ASSERT_EQ(r.uCode, TV_OK) << r.sPrinted;
	SwitchCases s = ParseSwitch(r.sDump);
	// Has to come before the lookups: operator[] on the map adds an empty name for a missing key,
	// which would change the size and make two missing rows look equal.
	ASSERT_EQ(s.aCases.size(), 9U) << r.sDump;
	// Rows 25 and 36 share the block of 49, 10 and 16 that of 30, 1 and 8 that of 13.
	EXPECT_EQ(s.aCases[25], s.aCases[49]);
	EXPECT_EQ(s.aCases[36], s.aCases[49]);
	EXPECT_EQ(s.aCases[10], s.aCases[30]);
	EXPECT_EQ(s.aCases[16], s.aCases[30]);
	EXPECT_EQ(s.aCases[1], s.aCases[13]);
	EXPECT_EQ(s.aCases[8], s.aCases[13]);
	// Together with the lines above, this sorts the nine rows into groups of three, with one block
	// per distinct set of parameters.
	EXPECT_NE(s.aCases[49], s.aCases[30]);
	EXPECT_NE(s.aCases[30], s.aCases[13]);
	// Each block sets the parameters low | high << 16.
	EXPECT_NE(r.sDump.find(s.aCases[49] + ":\n  IMOV r"), std::string::npos) << r.sDump;
	// The three groups share the high half 0x3210 and differ in the low half: 0, 0x44 and 0x45.
	EXPECT_NE(r.sDump.find(", #0x32100000\n"), std::string::npos) << r.sDump;
	EXPECT_NE(r.sDump.find(", #0x32100044\n"), std::string::npos) << r.sDump;
	EXPECT_NE(r.sDump.find(", #0x32100045\n"), std::string::npos) << r.sDump;

	// F32 data: 30 rows; the lone 5 has parameters 58 | 12306 << 16.
	r = ConvertOne([](Program &p) { AddTexWrite(p, TV_REGFORMAT_F32, Imm(0), Imm(2)); });
	ASSERT_EQ(r.uCode, TV_OK) << r.sPrinted;
	s = ParseSwitch(r.sDump);
	EXPECT_EQ(s.aCases.size(), 30U) << r.sDump;
	// In hex, 58 is 0x3a and 12306 is 0x3012, so the joined word is 0x3012003a.
	EXPECT_NE(r.sDump.find(", #0x3012003a\n"), std::string::npos) << r.sDump;
}

TEST(TexWrite, Refusals)
{
	// Every case returns the same generic code, so the message is what shows which rule refused
	// it. Mode 4 is the first value past the valid 0 to 3, and F16 data is refused with mode 2,
	// where the format switch needs a table for the data's type.
	struct Case {
		const char *pszName;
		ZEL_UINT32 eFormat;
		INPUT_REGISTER sMode;
		ZEL_UINT32 uPredicate;
		const char *pszMessage;
	} asCases[] = {
	    {"predicated", TV_REGFORMAT_F32, Imm(0), Pred(0), "TEXWRITE cannot be predicated"},
	    {"mode in a register", TV_REGFORMAT_F32, R(6), TV_PRED_NONE, "TEXWRITE MODE source must be immediate"},
	    {"mode 4", TV_REGFORMAT_F32, Imm(4), TV_PRED_NONE, "Invalid TEXWRITE MODE source"},
	    {"format switch on F16 data", TV_REGFORMAT_F16, Imm(2), TV_PRED_NONE, "Unhandled TV_REGFORMAT for eDataFormat"},
	};
	for (const Case &c : asCases) {
		SCOPED_TRACE(c.pszName);
		ConvertResult r = ConvertOne([&](Program &p) {
			// Applies to the unpredicated cases too, where TV_PRED_NONE leaves the instruction
			// unconditional.
			AddTexWrite(p, c.eFormat, Imm(0), c.sMode).uPredicate = c.uPredicate;
		});
		EXPECT_EQ(r.uCode, TV_ERR_GENERIC) << r.sPrinted;
		EXPECT_NE(r.sPrinted.find(c.pszMessage), std::string::npos) << r.sPrinted;
	}
}

TEST(TexelAddress, DestinationsAndGuard)
{
	// The return type is spelled out because a plain lambda would deduce a copy, and later changes
	// to the destination would then miss the program's instruction.
	auto Add = [](Program &p, const INPUT_REGISTER &sDest, ZEL_UINT32 uFlags) -> INPUT_INST & {
		INPUT_INST &s = p.Add(TVOP_TEXELADDR, sDest,
		                      {R(0, "xyzw", TV_REGFORMAT_I32), R(1), R(2), R(3), Dim2D()});
		s.uMemoryFlags = uFlags;
		return s;
	};
	// x and w carry the address; under the guard bit both are zeroed where the access is skipped.
	ConvertResult r = ConvertOne([&](Program &p) {
		// Mask 0x9 selects x and w, so the two address words need not sit in neighbouring
		// channels; two channels in total are what counts.
		Add(p, RDst(7, 0x9, TV_REGFORMAT_U32), 0x8000000U);
		p.Add(TVOP_MOV, RDst(8, 0x3, TV_REGFORMAT_U32), {R(7, "xwxx", TV_REGFORMAT_U32)});
	});
	ASSERT_EQ(r.uCode, TV_OK) << r.sPrinted;
	std::smatch m;
	// Captures both address registers and the guard predicate, so the checks below can look for
	// exactly these names and not for any zeroing move.
	ASSERT_TRUE(std::regex_search(r.sDump, m, std::regex("op109 (r\\d+), (r\\d+), (p\\d+)"))) << r.sDump;
	// The move runs where the predicate is true, which here means that the access is skipped.
	EXPECT_NE(r.sDump.find("(" + std::string(m[3]) + ") IMOV " + std::string(m[1]) + ", #0x0"), std::string::npos)
	    << r.sDump;
	EXPECT_NE(r.sDump.find("(" + std::string(m[3]) + ") IMOV " + std::string(m[2]) + ", #0x0"), std::string::npos)
	    << r.sDump;

	// Without the bit nothing is zeroed; with a predicate destination the guard goes there.
	r = ConvertOne([&](Program &p) {
		INPUT_INST &s = Add(p, RDst(7, 0x3, TV_REGFORMAT_U32), 0);
		s.sDest2 = Src(TVREG_TYPE_PREDICATE, 1);
		// Src builds an operand for reading, so the write mask is set separately; 0x4 selects a
		// single channel, as a guard destination must.
		s.sDest2.u.byMask = 0x4;
	});
	ASSERT_EQ(r.uCode, TV_OK) << r.sPrinted;
	// No predicated move may appear at all, whatever its registers, because the caller now
	// receives the guard and can act on it.
	EXPECT_FALSE(std::regex_search(r.sDump, std::regex("\\(p\\d+\\) IMOV"))) << r.sDump;
	EXPECT_TRUE(std::regex_search(r.sDump, std::regex("op109 r\\d+, r\\d+, p\\d+,"))) << r.sDump;

	// The first two cases leave the second mask at 0, so that destination is unused and only the
	// address mask can be at fault. The last two keep a valid two-channel address and break the
	// guard, once by its register type and once by its channel count.
	struct Refusal {
		const char *pszName;
		ZEL_UINT32 uDestMask;
		ZEL_UINT32 eDest2Type;
		ZEL_UINT32 uDest2Mask;
		const char *pszMessage;
	} asRefusals[] = {
	    {"one address channel", 0x1, TVREG_TYPE_PREDICATE, 0, "first destination must be unused or have 2 components"},
	    {"three address channels", 0x7, TVREG_TYPE_PREDICATE, 0,
	     "first destination must be unused or have 2 components"},
	    {"guard in a temporary", 0x3, TVREG_TYPE_TEMP, 0x1, "second destination must be a single-component predicate"},
	    {"guard in two channels", 0x3, TVREG_TYPE_PREDICATE, 0x3,
	     "second destination must be a single-component predicate"},
	};
	for (const Refusal &c : asRefusals) {
		SCOPED_TRACE(c.pszName);
		r = ConvertOne([&](Program &p) {
			INPUT_INST &s = Add(p, RDst(7, c.uDestMask, TV_REGFORMAT_U32), 0);
			s.sDest2 = Src(c.eDest2Type, 1);
			s.sDest2.u.byMask = static_cast<ZEL_UINT8>(c.uDest2Mask);
		});
		EXPECT_EQ(r.uCode, TV_ERR_GENERIC) << r.sPrinted;
		EXPECT_NE(r.sPrinted.find(c.pszMessage), std::string::npos) << r.sPrinted;
	}
}

// Shows which condition ends up on the store in three situations: the null guard, the
// instruction's own predicate, or none.
TEST(TexelStore, GuardOfTheStore)
{
	auto Add = [](Program &p, ZEL_UINT32 uFlags) -> INPUT_INST & {
		INPUT_INST &s = p.Add(TVOP_TEXELST, {R(0, "xxxx", TV_REGFORMAT_U32), R(1, "xxxx", TV_REGFORMAT_U32),
		                                     R(2, "xyzw", TV_REGFORMAT_F32)});
		s.uMemoryFlags = uFlags;
		return s;
	};
	// The null guard: true when both words are zero, and the store runs where it is false.
	ConvertResult r = ConvertOne([&](Program &p) { Add(p, 0x8000000U); });
	ASSERT_EQ(r.uCode, TV_OK) << r.sPrinted;
	std::smatch m;
	// The first compare runs unconditionally and its predicate is captured, because the second
	// compare and the store must use the same one.
	ASSERT_TRUE(std::regex_search(r.sDump, m, std::regex("IICOMP32.eq (p\\d+), r\\d+, #0x0"))) << r.sDump;
	std::string sPred = m[1];
	// The second compare runs under the first one's result and writes the same predicate, which
	// makes a logical AND. With words 0 and 1 it turns the predicate false and the store runs;
	// with a first word of 5 it is skipped and the predicate stays false. Only 0 and 0 leaves it
	// true.
	EXPECT_NE(r.sDump.find("(" + sPred + ") IICOMP32.eq " + sPred), std::string::npos) << r.sDump;
	EXPECT_NE(r.sDump.find("(!" + sPred + ") op110"), std::string::npos) << r.sDump;

	// The instruction's predicate wins over the guard; without either the store is unconditional.
	r = ConvertOne([&](Program &p) { Add(p, 0x8000000U).uPredicate = Pred(0); });
	ASSERT_EQ(r.uCode, TV_OK) << r.sPrinted;
	// The guard bit is still set here, so the absence of compares shows that the predicate
	// replaced the guard and was not combined with it.
	EXPECT_EQ(Count(r.sDump, "IICOMP32"), 0U) << r.sDump;
	EXPECT_TRUE(std::regex_search(r.sDump, std::regex("\\(p\\d+\\) op110"))) << r.sDump;
	r = ConvertOne([&](Program &p) { Add(p, 0); });
	ASSERT_EQ(r.uCode, TV_OK) << r.sPrinted;
	// The opcode directly after the indentation means that no predicate is printed in front of it.
	EXPECT_NE(r.sDump.find("\n  op110"), std::string::npos) << r.sDump;
}

TEST(ProgPack, PacksUpToTheHighestWrittenChannel)
{
	// Only y written: two channels packed, y takes the second result.
	ConvertResult r = ConvertOne([](Program &p) {
		p.Add(TVOP_PROGPACK, RDst(7, 0x2, TV_REGFORMAT_U32),
		      {R(0, "xyzw", TV_REGFORMAT_F32), R(1, "xxxx", TV_REGFORMAT_U32)});
		// Reads the packed y back, giving the result a use in the program.
		p.Add(TVOP_MOV, RDst(8, 0x1, TV_REGFORMAT_U32), {R(7, "yyyy", TV_REGFORMAT_U32)});
	});
	ASSERT_EQ(r.uCode, TV_OK) << r.sPrinted;
	std::smatch m;
	// Two results and three sources: the data channels x and y plus the parameters. Channels z and
	// w of the data are left out because nothing above y is written.
	ASSERT_TRUE(std::regex_search(r.sDump, m, std::regex("op104 (r\\d+), (r\\d+), r\\d+, r\\d+, r\\d+\n")))
	    << r.sDump;
	EXPECT_TRUE(std::regex_search(r.sDump, std::regex("IMOV r\\d+, " + std::string(m[2]) + "\n"))) << r.sDump;
	// The first result belongs to x, which the mask leaves out, so it must not be moved into a
	// destination.
	EXPECT_FALSE(std::regex_search(r.sDump, std::regex("IMOV r\\d+, " + std::string(m[1]) + "\n"))) << r.sDump;

	// With an empty mask there is no highest channel to pack up to, and the destination is
	// refused.
	r = ConvertOne([](Program &p) {
		p.Add(TVOP_PROGPACK, RDst(7, 0x0, TV_REGFORMAT_U32),
		      {R(0, "xyzw", TV_REGFORMAT_F32), R(1, "xxxx", TV_REGFORMAT_U32)});
	});
	EXPECT_EQ(r.uCode, TV_ERR_INVALID_DST_REG) << r.sPrinted;
}

TEST(PixelWritePredicate, DiscardedPixelsNeverAccessInEitherSense)
{
	// The discard predicate is true for live pixels, so the folding move runs
	// under its negation in both senses: a discarded pixel is "skip" (1) in the
	// skip sense and "do not execute" (0) in the execute sense.
	struct Case {
		// The sense decides what a true predicate means, skip or execute, and bPredicated whether
		// the predicate passed in already holds a condition to be narrowed. The four cases cover
		// each combination.
		bool bSkipSense;
		bool bPredicated;
	} asCases[] = {{true, true}, {true, false}, {false, true}, {false, false}};
	for (const Case &c : asCases) {
		SCOPED_TRACE(std::string(c.bSkipSense ? "skip sense" : "execute sense") +
		             (c.bPredicated ? ", predicated" : ""));
		Program p;
		p.Func();
		p.Op(TVOP_RET);
		TestContext sContext;
		// Set at the end of the callback, so the final check fails if the callback did not run or
		// left early through an ASSERT.
		bool bChecked = false;
		ConvertResult r =
		    ConvertProgram(sContext, FrontEndParams(ZOR_SHADERTYPE_PIXEL), p.First(), nullptr, [&](ZOR_STATE *psState) {
			    const ARG *psLive = &psState->sShader.psPS->sDiscardPred;
			    ASSERT_EQ(psLive->uType, ZOR_REGTYPE_PREDICATE);
			    CODEBLOCK *psBlock = psState->psMainLastFragment->sCfg.psEntry;
			    ARG sPred = MakeNewPredicateArg(psState);
			    // Marks the end of the block before the emission; whatever is added starts at its
			    // psNext. The block must therefore already hold an instruction.
			    ORDERED_LIST_ENTRY *psBefore = psBlock->sInstList.psTail;
			    EmitPixelWritePredicate(psState, psBlock, c.bSkipSense, c.bPredicated, &sPred);
			    ASSERT_NE(psBlock->sInstList.psTail, psBefore);
			    INST *psTest = INST_FROM_BLOCK_ENTRY(psBefore->psNext);
			    // The folding move has to come last: in the unpredicated cases a compare placed
			    // after it would overwrite the value set for discarded pixels.
			    INST *psMove = INST_FROM_BLOCK_ENTRY(psBlock->sInstList.psTail);
			    ASSERT_EQ(psTest->eOpcode, IUCOMP32);
			    // Both senses make the same comparison with opposite tests, so the result reads
			    // directly as skip or as execute.
			    EXPECT_EQ(GetInstTestType(psState, psTest), c.bSkipSense ? TEST_TYPE_EQ : TEST_TYPE_NEQ);
			    EXPECT_EQ(psTest->asDest[0].uNumber, sPred.uNumber);
			    if (c.bPredicated) {
				    // The compare only narrows: it runs where the access is still allowed.
				    ZEL_UINT32 uPred;
				    ZEL_BOOL bNegate;
				    GetPredicate(psTest, &uPred, &bNegate);
				    EXPECT_EQ(uPred, sPred.uNumber);
				    // In the skip sense the compare runs while the predicate is false, that is,
				    // not yet skipped; in the execute sense it runs while the predicate is true.
				    EXPECT_EQ(bNegate ? true : false, c.bSkipSense);
			    } else {
				    // Without an earlier condition the predicate holds nothing worth testing, so
				    // the compare must run unconditionally and define it.
				    EXPECT_NE(psTest->sPredSrc.uType, ZOR_REGTYPE_PREDICATE);
			    }
			    ASSERT_EQ(psMove->eOpcode, IMOVPRED);
			    EXPECT_EQ(psMove->asDest[0].uNumber, sPred.uNumber);
			    EXPECT_EQ(psMove->asArg[0].uType, ZOR_REGTYPE_IMMEDIATE);
			    EXPECT_EQ(psMove->asArg[0].uNumber, c.bSkipSense ? 1U : 0U);
			    ZEL_UINT32 uLivePred;
			    ZEL_BOOL bLiveNegate;
			    GetPredicate(psMove, &uLivePred, &bLiveNegate);
			    EXPECT_EQ(uLivePred, psLive->uNumber);
			    // Negated because the live predicate is false for discarded pixels, the ones whose
			    // value the move has to force.
			    EXPECT_TRUE(bLiveNegate);
			    bChecked = true;
		    });
		ASSERT_EQ(r.uCode, TV_OK) << r.sPrinted;
		EXPECT_TRUE(bChecked);
	}
}

} // namespace
