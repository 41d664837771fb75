// The end-to-end comparison: the harness against hand-assembled records, a
// fixed corpus of one program per construct, and the generated programs
// over optimisation and SYNCMEMOPS on and off.
#include <functional>
#include <iterator>
#include <map>
#include <sstream>

#include "base/state.h"
#include "hwsim_fixture.h"
#include "support/hwsim/talvern_gen.h"

namespace {

// Compiles return code: the corpus and the generated programs are compared
// end to end (false checks that the harness refuses them cleanly instead).
constexpr bool kCompilesReturnCode = true;

const ZEL_UINT64 kOutputBase = 0x100000000ULL;
const ZEL_UINT64 kInputBase = 0x200000000ULL;
const ZEL_UINT32 kInstances = 8;

INPUT_REGISTER U(ZEL_UINT32 uReg, ZEL_UINT32 eFormat = TV_REGFORMAT_U32)
{
	return tv::R(uReg, "xxxx", eFormat);
}
INPUT_REGISTER UDst(ZEL_UINT32 uReg, ZEL_UINT32 eFormat = TV_REGFORMAT_U32)
{
	return tv::RDst(uReg, 1, eFormat);
}
INPUT_REGISTER Const(ZEL_UINT32 uWord, ZEL_UINT32 eFormat = TV_REGFORMAT_U32)
{
	static const char *const s_apszSwiz[4] = {"xxxx", "yyyy", "zzzz", "wwww"};
	return tv::Src(TVREG_TYPE_CONST, uWord / 4, s_apszSwiz[uWord % 4], eFormat);
}

// Constant buffer 0: the output and input buffer addresses, then 5, 3, and
// the floats 1.5 and -2.0 at words 8 and 9. The input buffer's byte i is i;
// special register 11 holds the instance's number.
EndToEndInputs CorpusInputs()
{
	EndToEndInputs sInputs;
	sInputs.uInstances = kInstances;
	sInputs.sDriver.mConstBuffers[0] = {static_cast<ZEL_UINT32>(kOutputBase), static_cast<ZEL_UINT32>(kOutputBase >> 32),
	                                    static_cast<ZEL_UINT32>(kInputBase), static_cast<ZEL_UINT32>(kInputBase >> 32),
	                                    5, 3, 0, 0, F(1.5f), F(-2.0f)};
	sInputs.sDriver.asBuffers.emplace_back(kOutputBase, std::vector<ZEL_UINT8>(kInstances * 64, 0));
	std::vector<ZEL_UINT8> abInput(256);
	for (ZEL_UINT32 u = 0; u < abInput.size(); u++) {
		abInput[u] = static_cast<ZEL_UINT8>(u);
	}
	sInputs.sDriver.asBuffers.emplace_back(kInputBase, abInput);
	for (ZEL_UINT32 u = 0; u < kInstances; u++) {
		sInputs.sDriver.amSpecials.push_back({{11, u}});
	}
	return sInputs;
}

// r8 is the instance, r0-r3 start at 0 and end in the instance's first four
// output words; fnFunctions appends the functions the body calls.
struct CorpusCase {
	const char *pszName;
	std::function<void(tv::Program &)> fnBody;
	std::function<void(tv::Program &)> fnFunctions;
	std::function<std::vector<ZEL_UINT32>(ZEL_UINT32 uInstance)> fnExpected;
};

void BuildCorpusProgram(tv::Program &p, const CorpusCase &c)
{
	p.Func();
	p.Add(TVOP_MOV, UDst(8), {tv::Src(TVREG_TYPE_MISC, 8, "xxxx", TV_REGFORMAT_U32)});
	p.Add(TVOP_MOV, UDst(12), {Const(1)});
	p.Add(TVOP_MAD, UDst(13), {U(8), tv::Imm(64), Const(0)});
	for (ZEL_UINT32 uReg = 0; uReg < 4; uReg++) {
		p.Add(TVOP_MOV, UDst(uReg), {tv::Imm(0)});
	}
	c.fnBody(p);
	for (ZEL_UINT32 uReg = 0; uReg < 4; uReg++) {
		p.Add(TVOP_ADD, UDst(16), {U(13), tv::Imm(4 * uReg)});
		p.Add(TVOP_MEMST, {U(12), U(16), tv::Imm(1), tv::Imm(0), U(uReg)});
	}
	p.Op(TVOP_RET);
	if (c.fnFunctions) {
		c.fnFunctions(p);
	}
}

std::vector<CorpusCase> Corpus()
{
	return {
	    {"FloatArithmetic",
	     [](tv::Program &p) {
		     p.Add(TVOP_MOV, tv::RDst(4, 1), {Const(8, TV_REGFORMAT_F32)});
		     p.Add(TVOP_MAD, tv::RDst(0, 1), {tv::R(4), tv::R(4, "2222"), Const(9, TV_REGFORMAT_F32)});
		     p.Add(TVOP_MUL, tv::RDst(1, 1), {tv::R(4), tv::R(4, "hhhh")});
		     p.Add(TVOP_ADD, tv::RDst(2, 1), {tv::R(4), tv::Neg(Const(9, TV_REGFORMAT_F32))});
		     p.Add(TVOP_FRC, tv::RDst(3, 1), {tv::R(4)});
	     },
	     nullptr, [](ZEL_UINT32) { return std::vector<ZEL_UINT32>{F(1.0f), F(0.75f), F(3.5f), F(0.5f)}; }},
	    {"IntegerArithmetic",
	     [](tv::Program &p) {
		     p.Add(TVOP_MAD, UDst(0), {U(8), tv::Imm(3), tv::Imm(7)});
		     p.Add(TVOP_SUB, UDst(1, TV_REGFORMAT_I32), {U(0, TV_REGFORMAT_I32), Const(4, TV_REGFORMAT_I32)});
		     p.Add(TVOP_MUL, UDst(2), {U(8), U(8)});
		     p.Add(TVOP_ADD, UDst(3), {U(8), tv::Imm(0xFFFFFFFFU)});
	     },
	     nullptr, [](ZEL_UINT32 i) { return std::vector<ZEL_UINT32>{3 * i + 7, 3 * i + 2, i * i, i - 1}; }},
	    {"Bitwise",
	     [](tv::Program &p) {
		     p.Add(TVOP_SHL, UDst(0), {U(8), tv::Imm(4)});
		     p.Add(TVOP_OR, UDst(0), {U(0), tv::Imm(0xF0F0)});
		     p.Add(TVOP_NOT, UDst(1), {U(8)});
		     p.Add(TVOP_XOR, UDst(2), {U(8), tv::Imm(0x5A)});
		     p.Add(TVOP_AND, UDst(2), {U(2), tv::Imm(0xF)});
		     p.Add(TVOP_OR, UDst(3), {U(8), tv::Imm(0x80000000U)});
		     p.Add(TVOP_ASR, UDst(3, TV_REGFORMAT_I32), {U(3, TV_REGFORMAT_I32), tv::Imm(4)});
		     p.Add(TVOP_SHR, UDst(3), {U(3), tv::Imm(1)});
	     },
	     nullptr,
	     [](ZEL_UINT32 i) {
		     return std::vector<ZEL_UINT32>{(i << 4) | 0xF0F0U, ~i, (i ^ 0x5AU) & 0xFU, 0x7C000000U};
	     }},
	    {"Moves",
	     [](tv::Program &p) {
		     p.Add(TVOP_MOV, UDst(0), {U(8)});
		     p.Add(TVOP_MOV, UDst(1), {Const(4)});
		     p.Add(TVOP_MOV, UDst(2), {tv::Imm(0x12345678U)});
		     p.Add(TVOP_MOV, UDst(3), {U(0)});
	     },
	     nullptr, [](ZEL_UINT32 i) { return std::vector<ZEL_UINT32>{i, 5, 0x12345678U, i}; }},
	    {"MinMaxCeil",
	     [](tv::Program &p) {
		     p.Add(TVOP_MIN, UDst(0), {U(8), tv::Imm(3)});
		     p.Add(TVOP_MAX, UDst(1, TV_REGFORMAT_I32), {U(8, TV_REGFORMAT_I32), Const(5, TV_REGFORMAT_I32)});
		     p.Add(TVOP_CEIL, tv::RDst(2, 1), {tv::Neg(Const(8, TV_REGFORMAT_F32))});
		     p.Add(TVOP_MIN, tv::RDst(3, 1), {Const(8, TV_REGFORMAT_F32), Const(9, TV_REGFORMAT_F32)});
	     },
	     nullptr,
	     [](ZEL_UINT32 i) { return std::vector<ZEL_UINT32>{i < 3 ? i : 3U, i > 3 ? i : 3U, F(-1.0f), F(-2.0f)}; }},
	    {"Selects",
	     [](tv::Program &p) {
		     p.Add(TVOP_AND, UDst(2), {U(8), tv::Imm(1)});
		     p.Add(TVOP_MOVCBIT, UDst(0), {U(2), tv::Imm(7), U(8)});
		     p.Add(TVOP_CMP, tv::RDst(1, 1), {Const(9, TV_REGFORMAT_F32), Const(8, TV_REGFORMAT_F32), Const(9, TV_REGFORMAT_F32)});
		     p.Add(TVOP_CMP, tv::RDst(3, 1), {tv::Neg(Const(9, TV_REGFORMAT_F32)), Const(8, TV_REGFORMAT_F32), Const(9, TV_REGFORMAT_F32)});
	     },
	     nullptr,
	     [](ZEL_UINT32 i) { return std::vector<ZEL_UINT32>{(i & 1U) != 0 ? 7U : i, F(-2.0f), i & 1U, F(1.5f)}; }},
	    {"UniformIf",
	     [](tv::Program &p) {
		     p.Add(TVOP_IFC, {Const(4), tv::CompOp(1), tv::Imm(2)});
		     p.Add(TVOP_MOV, UDst(0), {tv::Imm(1)});
		     p.Op(TVOP_ELSE);
		     p.Add(TVOP_MOV, UDst(0), {tv::Imm(2)});
		     p.Op(TVOP_ENDIF);
	     },
	     nullptr, [](ZEL_UINT32) { return std::vector<ZEL_UINT32>{1, 0, 0, 0}; }},
	    {"DivergentIf",
	     [](tv::Program &p) {
		     p.Add(TVOP_IFC, {U(8), tv::CompOp(4), tv::Imm(4)});
		     p.Add(TVOP_MOV, UDst(0), {tv::Imm(10)});
		     p.Add(TVOP_MOV, UDst(1), {U(8)});
		     p.Op(TVOP_ELSE);
		     p.Add(TVOP_MOV, UDst(0), {tv::Imm(20)});
		     p.Op(TVOP_ENDIF);
	     },
	     nullptr, [](ZEL_UINT32 i) { return std::vector<ZEL_UINT32>{i < 4 ? 10U : 20U, i < 4 ? i : 0U, 0, 0}; }},
	    {"LoopWithBreak",
	     [](tv::Program &p) {
		     p.Op(TVOP_GLSLLOOP);
		     p.Add(TVOP_BREAKC, {U(1), tv::CompOp(3), U(8)});
		     p.Add(TVOP_ADD, UDst(0), {U(0), U(1)});
		     p.Add(TVOP_ADD, UDst(1), {U(1), tv::Imm(1)});
		     p.Op(TVOP_GLSLENDLOOP);
	     },
	     nullptr, [](ZEL_UINT32 i) { return std::vector<ZEL_UINT32>{i * (i - 1) / 2, i, 0, 0}; }},
	    {"LoopWithContinue",
	     [](tv::Program &p) {
		     p.Op(TVOP_GLSLLOOP);
		     p.Add(TVOP_ADD, UDst(1), {U(1), tv::Imm(1)});
		     p.Add(TVOP_BREAKC, {U(1), tv::CompOp(1), U(8)});
		     p.Add(TVOP_AND, UDst(2), {U(1), tv::Imm(1)});
		     p.Add(TVOP_CONTINUENZBIT, {U(2)});
		     p.Add(TVOP_ADD, UDst(0), {U(0), U(1)});
		     p.Op(TVOP_GLSLENDLOOP);
	     },
	     nullptr,
	     [](ZEL_UINT32 i) {
		     ZEL_UINT32 uEvens = 0;
		     for (ZEL_UINT32 k = 2; k <= i; k += 2) {
			     uEvens += k;
		     }
		     return std::vector<ZEL_UINT32>{uEvens, i + 1, i & 1U, 0};
	     }},
	    {"DenseSwitch",
	     [](tv::Program &p) {
		     p.Add(TVOP_AND, UDst(3), {U(8), tv::Imm(3)});
		     p.Add(TVOP_SWITCH, {U(3)});
		     for (ZEL_UINT32 uCase = 0; uCase < 3; uCase++) {
			     p.Add(TVOP_CASE, {tv::Imm(uCase)});
			     p.Add(TVOP_MOV, UDst(0), {tv::Imm(100 + uCase)});
			     p.Op(TVOP_BREAK);
		     }
		     p.Op(TVOP_DEFAULT);
		     p.Add(TVOP_MOV, UDst(0), {tv::Imm(199)});
		     p.Op(TVOP_BREAK);
		     p.Op(TVOP_ENDSWITCH);
	     },
	     nullptr,
	     [](ZEL_UINT32 i) { return std::vector<ZEL_UINT32>{(i & 3U) == 3 ? 199U : 100U + (i & 3U), 0, 0, i & 3U}; }},
	    {"SparseSwitch",
	     [](tv::Program &p) {
		     p.Add(TVOP_MUL, UDst(3), {U(8), tv::Imm(5)});
		     p.Add(TVOP_SWITCH, {U(3)});
		     p.Add(TVOP_CASE, {tv::Imm(0)});
		     p.Add(TVOP_MOV, UDst(0), {tv::Imm(1)});
		     p.Op(TVOP_BREAK);
		     p.Add(TVOP_CASE, {tv::Imm(10)});
		     p.Add(TVOP_CASE, {tv::Imm(35)});
		     p.Add(TVOP_MOV, UDst(0), {tv::Imm(2)});
		     p.Op(TVOP_BREAK);
		     p.Op(TVOP_ENDSWITCH);
	     },
	     nullptr,
	     [](ZEL_UINT32 i) { return std::vector<ZEL_UINT32>{i == 0 ? 1U : (i == 2 || i == 7 ? 2U : 0U), 0, 0, 5 * i}; }},
	    {"Call",
	     [](tv::Program &p) {
		     p.Add(TVOP_MOV, UDst(0), {U(8)});
		     p.Add(TVOP_CALL, {tv::Label(1)});
		     p.Add(TVOP_CALL, {tv::Label(1)});
	     },
	     [](tv::Program &p) {
		     p.Func(1);
		     p.Add(TVOP_ADD, UDst(0), {U(0), tv::Imm(100)});
		     p.Add(TVOP_ADD, UDst(1), {U(1), tv::Imm(1)});
		     p.Op(TVOP_RET);
	     },
	     [](ZEL_UINT32 i) { return std::vector<ZEL_UINT32>{i + 200, 2, 0, 0}; }},
	    {"LoadAndStore",
	     [](tv::Program &p) {
		     p.Add(TVOP_MOV, UDst(14), {Const(3)});
		     p.Add(TVOP_MAD, UDst(15), {U(8), tv::Imm(4), Const(2)});
		     p.Add(TVOP_MEMLD, UDst(0), {U(14), U(15), tv::Imm(2), tv::Imm(0), tv::Imm(1)});
		     p.Add(TVOP_MEMLD, UDst(1), {U(14), U(15), tv::Imm(0), tv::Imm(0), tv::Imm(1)});
	     },
	     nullptr,
	     [](ZEL_UINT32 i) {
		     auto Word = [](ZEL_UINT32 b) { return b | ((b + 1) << 8) | ((b + 2) << 16) | ((b + 3) << 24); };
		     return std::vector<ZEL_UINT32>{Word(4 * i + 8), Word(4 * i), 0, 0};
	     }},
	};
}

ZEL_UINT32 OutputWord(const InterpBuffer &sBuffer, ZEL_UINT32 uOffset)
{
	ZEL_UINT32 uWord = 0;
	for (ZEL_UINT32 u = 0; u < 4; u++) {
		EXPECT_TRUE(sBuffer.abDefined[uOffset + u]);
		uWord |= static_cast<ZEL_UINT32>(sBuffer.abBytes[uOffset + u]) << (8 * u);
	}
	return uWord;
}

// The refusal for missing code generation, from the spill step.
bool IsSpillStepRefusal(const std::string &sReason)
{
	return sReason.find(ZOR_MSG_NO_CODE_GENERATION) != std::string::npos &&
	       sReason.find("regalloc_spill(") != std::string::npos;
}

// What every comparison must give while compiles return no code, and once
// they do.
void ExpectComparison(const EndToEndReport &sReport, std::map<std::string, ZEL_UINT32> *pmSkipped,
                      ZEL_UINT32 *puSpillRefusals = nullptr)
{
	if (!kCompilesReturnCode) {
		EXPECT_EQ(sReport.eOutcome, EndToEndOutcome::NoCode) << sReport.sText;
		EXPECT_NE(sReport.sReason.find(ZOR_MSG_NO_CODE_GENERATION), std::string::npos) << sReport.sReason;
		return;
	}
	EXPECT_NE(sReport.eOutcome, EndToEndOutcome::Different) << sReport.sText;
	if (sReport.eOutcome == EndToEndOutcome::NoCode && IsSpillStepRefusal(sReport.sReason)) {
		// A program that needs spilling stops at the spill step, not built yet.
		EXPECT_NE(puSpillRefusals, nullptr) << sReport.sText;
		if (puSpillRefusals != nullptr) {
			(*puSpillRefusals)++;
		}
		return;
	}
	EXPECT_NE(sReport.eOutcome, EndToEndOutcome::NoCode) << sReport.sText;
	if (sReport.eOutcome == EndToEndOutcome::Skipped) {
		(*pmSkipped)[sReport.sReason]++;
	}
}

// Skipped comparisons are no passes: they are listed, and the generator must
// keep them rare.
void ReportSkipped(const std::map<std::string, ZEL_UINT32> &mSkipped, ZEL_UINT32 uRuns)
{
	ZEL_UINT32 uSkipped = 0;
	for (const auto &sSkip : mSkipped) {
		std::printf("skipped %u x: %s\n", sSkip.second, sSkip.first.c_str());
		uSkipped += sSkip.second;
	}
	EXPECT_LE(4 * uSkipped, uRuns) << uSkipped << " of " << uRuns << " comparisons skipped";
}

TEST(EndToEnd, CorpusRunsOnTheInterpreterAndCompares)
{
	std::map<std::string, ZEL_UINT32> mSkipped;
	for (const CorpusCase &c : Corpus()) {
		tv::Program p;
		BuildCorpusProgram(p, c);
		EndToEndInputs sInputs = CorpusInputs();
		ConvertedRun sRun = RunConverted(p.First(), sInputs);
		ASSERT_EQ(sRun.sConverted.uCode, TV_OK) << c.pszName << ": " << sRun.sConverted.sPrinted;
		ASSERT_TRUE(sRun.sResult.Ok()) << c.pszName << ": " << sRun.sResult.Describe();
		for (ZEL_UINT32 uInstance = 0; uInstance < kInstances; uInstance++) {
			std::vector<ZEL_UINT32> auExpected = c.fnExpected(uInstance);
			for (ZEL_UINT32 uSlot = 0; uSlot < auExpected.size(); uSlot++) {
				EXPECT_EQ(OutputWord(sRun.asBuffers[0], 64 * uInstance + 4 * uSlot), auExpected[uSlot])
				    << c.pszName << " instance " << uInstance << " slot " << uSlot;
			}
		}
		ExpectComparison(CompareEndToEnd(p.First(), sInputs), &mSkipped);
	}
	ReportSkipped(mSkipped, static_cast<ZEL_UINT32>(Corpus().size()));
}

// Both fence strategies, with the optimising passes on and off.
struct GeneratedConfig {
	bool bOptimise;
	bool bSyncMemOps;
};
const GeneratedConfig kGeneratedConfigs[] = {{false, false}, {true, false}, {false, true}, {true, true}};

EndToEndReport CompareGenerated(ZEL_UINT64 uSeed, const GeneratedConfig &sConfig,
                                const TalvernGenOptions &sOptions = TalvernGenOptions())
{
	GeneratedTalvern sGenerated = GenerateTalvernProgram(uSeed, sOptions);
	EndToEndInputs sInputs = sGenerated.sInputs;
	sInputs.bOptimise = sConfig.bOptimise;
	sInputs.uCompilerFlags2 = sConfig.bSyncMemOps ? TV2_SYNCMEMOPS : 0U;
	return CompareEndToEnd(sGenerated.sProgram.First(), sInputs);
}

// The generated programs under every configuration.
TEST(EndToEnd, GeneratedPrograms)
{
	std::map<std::string, ZEL_UINT32> mSkipped;
	ZEL_UINT32 uRuns = 0;
	ZEL_UINT32 uSpillRefusals = 0;
	for (ZEL_UINT64 uSeed = 1; uSeed <= 18; uSeed += kSeedStride) {
		for (const GeneratedConfig &sConfig : kGeneratedConfigs) {
			ExpectComparison(CompareGenerated(uSeed, sConfig), &mSkipped, &uSpillRefusals);
			uRuns++;
		}
	}
	std::printf("refused by the spill step: %u of %u\n", uSpillRefusals, uRuns);
	EXPECT_LE(2 * uSpillRefusals, uRuns);
	ReportSkipped(mSkipped, uRuns - uSpillRefusals);
}

// Generated programs beyond the seed range above that once compiled to wrong
// code or stopped at an internal error. In internal-register copies: 47 and
// 57 read a copy of a result, 107 a copy taken from an instruction that also
// rewrites the value, 127 found no free internal register. 19, 79 and 96:
// the inner counter starts of a merged nest of divergent ifs were encoded
// without their test, so every instance ran the inner regions. In the
// liveness of execution-predicated flow, where a break marker hid an else
// part from its if-start inside a loop: 16, 20, 27, 68, 198, 238 and 271
// stored wrong words or read undefined values, 285 never ended, and 444 went
// wrong once move grouping ran before colouring. 26 moved a call's result,
// the instance number, with a move that cannot read it; in 129 and 173 a
// function whose loop may stop before its call lost the value the call would
// have replaced, as 120 did where the function skipped the call. 303 and 318
// stored floor(-x) as -floor(x): a negating move was folded into a floor
// modifier. 329 merged values after a divergent switch that a uniform branch
// could skip and kept the result in a per-group register. 317 and 437 (with
// the optimising passes) branched on predicate 0 after a float select had
// overwritten it, and so did 739. In 266, 683 and 724 the scratch base the
// spill code keeps from the entry on shared its register with a temporary of
// a called function. 921 stored a wrong word once move grouping made double
// moves of registers before colouring. 1182 hoisted a value made from a
// call's result above the call, whose block loop-invariant code motion had
// split.
TEST(EndToEnd, GeneratedProgramsOnceWrong)
{
	// Under the sanitizers each seed runs in one configuration, a different
	// one from seed to seed.
	for (ZEL_UINT64 uSeed :
	     {16U, 19U, 20U, 26U, 27U, 47U, 57U, 68U, 79U, 96U, 107U, 120U, 127U, 129U, 173U, 198U, 238U, 266U, 271U,
	      285U, 303U, 317U, 318U, 329U, 437U, 444U, 683U, 724U, 739U, 921U, 1182U}) {
		for (size_t uConfig = uSeed % kSeedStride; uConfig < std::size(kGeneratedConfigs); uConfig += kSeedStride) {
			const EndToEndReport sReport = CompareGenerated(uSeed, kGeneratedConfigs[uConfig]);
			EXPECT_TRUE(sReport.Same()) << "seed " << uSeed << " configuration " << uConfig << ": " << sReport.sText;
		}
	}
}

// Larger generated programs (more statements, deeper nesting, more
// functions) need spilling at the default budget. In 11 spill code's own
// temporaries took every slot register from a loaded immediate that only a
// slot register can hold, and the compile stopped for want of registers.
// 29 and 35, once they compiled, ran their spill code past the step limit
// the interpreter has.
TEST(EndToEnd, LargerGeneratedProgramsOnceWrong)
{
	TalvernGenOptions sOptions;
	sOptions.uStatements = 12;
	sOptions.uMaxDepth = 3;
	sOptions.uFunctions = 4;
	// Each run takes seconds: one configuration per seed.
	const struct {
		ZEL_UINT64 uSeed;
		size_t uConfig;
	} asCases[] = {{11, 1}, {29, 0}, {31, 2}, {35, 0}};
	for (size_t uCase = 0; uCase < std::size(asCases); uCase += kSeedStride) {
		const EndToEndReport sReport =
		    CompareGenerated(asCases[uCase].uSeed, kGeneratedConfigs[asCases[uCase].uConfig], sOptions);
		EXPECT_TRUE(sReport.Same()) << "seed " << asCases[uCase].uSeed << " configuration " << asCases[uCase].uConfig
		                            << ": " << sReport.sReason;
	}
}

// A generated program with the given generator arrays, added compile flags
// and temporary budget (0: the default).
EndToEndReport CompareGeneratedWith(ZEL_UINT64 uSeed, bool bArrays, ZEL_UINT32 uFlags2, ZEL_UINT32 uLimit,
                                    const GeneratedConfig &sConfig)
{
	TalvernGenOptions sOptions;
	sOptions.bIndexedArrays = bArrays;
	GeneratedTalvern sGenerated = GenerateTalvernProgram(uSeed, sOptions);
	EndToEndInputs sInputs = sGenerated.sInputs;
	sInputs.bOptimise = sConfig.bOptimise;
	sInputs.uCompilerFlags2 = uFlags2 | (sConfig.bSyncMemOps ? TV2_SYNCMEMOPS : 0U);
	sInputs.uTempRegisterLimit = uLimit;
	return CompareEndToEnd(sGenerated.sProgram.First(), sInputs);
}

// A run that must compare equal (TV_OK), or be refused with uCode.
void ExpectCompiledOrRefused(const EndToEndReport &sReport, ZEL_UINT32 uCode, const std::string &sLabel)
{
	if (uCode == TV_OK) {
		EXPECT_TRUE(sReport.Same()) << sLabel << ": " << sReport.sText;
	} else {
		EXPECT_EQ(sReport.eOutcome, EndToEndOutcome::NoCode) << sLabel << ": " << sReport.sText;
		EXPECT_EQ(sReport.uCompileCode, uCode) << sLabel << ": " << sReport.sReason;
	}
}

// Without internal registers: integer selects whose value if false varies by
// instance take their values the other way round (seed 4) or become two
// selects and an OR (seeds 1, 4 and 9; every one of them stopped as unable to
// spill before). Seed 266's 64-bit multiply-add can write its high word only
// to an internal register: refused as the caller's choice, not internally.
TEST(EndToEnd, GeneratedProgramsWithoutInternalRegisters)
{
	const struct {
		ZEL_UINT64 uSeed;
		ZEL_UINT32 uCode;
	} aCases[] = {{1, TV_OK}, {4, TV_OK}, {9, TV_OK}, {266, TV_ERR_GENERIC}};
	for (const auto &c : aCases) {
		for (size_t uConfig = c.uSeed % kSeedStride; uConfig < std::size(kGeneratedConfigs); uConfig += kSeedStride) {
			const EndToEndReport sReport =
			    CompareGeneratedWith(c.uSeed, false, TV2_NO_INTERNALREGS_ALLOC, 0, kGeneratedConfigs[uConfig]);
			ExpectCompiledOrRefused(sReport, c.uCode,
			                        "seed " + std::to_string(c.uSeed) + " configuration " + std::to_string(uConfig));
		}
	}
}

// Tiny temporary budgets, with and without NEVERSPILL. Seeds 8, 25 and 29
// read spilled values through a scratch address that a called function had
// overwritten; 9 and 1 with arrays under NEVERSPILL stopped at the internal
// check against spill code (a neighbour's run spilled from a head that could
// not be recomputed). Refusals are the caller's: "Spilling" under NEVERSPILL,
// else the budget is too small for an instruction.
TEST(EndToEnd, GeneratedProgramsWithTinyBudgets)
{
	const struct {
		ZEL_UINT64 uSeed;
		ZEL_UINT32 uLimit;
		bool bNeverSpill;
		bool bArrays;
		ZEL_UINT32 uCode;
	} aCases[] = {
	    {8, 10, false, false, TV_OK}, {25, 7, false, false, TV_OK},        {29, 8, false, false, TV_OK},
	    {9, 8, true, true, TV_OK},    {1, 8, true, true, TV_ERR_GENERIC}, {1, 4, false, false, TV_ERR_GENERIC},
	};
	for (const auto &c : aCases) {
		for (size_t uConfig = c.uSeed % kSeedStride; uConfig < std::size(kGeneratedConfigs); uConfig += kSeedStride) {
			const EndToEndReport sReport = CompareGeneratedWith(c.uSeed, c.bArrays, c.bNeverSpill ? TV2_NEVERSPILL : 0U,
			                                                    c.uLimit, kGeneratedConfigs[uConfig]);
			ExpectCompiledOrRefused(sReport, c.uCode,
			                        "seed " + std::to_string(c.uSeed) + " limit " + std::to_string(c.uLimit) +
			                            " configuration " + std::to_string(uConfig));
		}
	}
}

EndToEndReport CompareGeneratedWithArrays(ZEL_UINT64 uSeed, ZEL_UINT32 uLimit, const GeneratedConfig &sConfig)
{
	return CompareGeneratedWith(uSeed, true, 0, uLimit, sConfig);
}

// Generated programs with the indexable array: in registers by default, and
// every other seed in scratch memory with a budget of 24 registers (the array
// is over the register budget then, and other values spill).
TEST(EndToEnd, GeneratedProgramsWithIndexedArrays)
{
	std::map<std::string, ZEL_UINT32> mSkipped;
	ZEL_UINT32 uRuns = 0;
	for (ZEL_UINT64 uSeed = 1; uSeed <= 5; uSeed += kSeedStride) {
		const ZEL_UINT32 uLimit = uSeed % 2 == 0 ? 24U : 0U;
		for (const GeneratedConfig &sConfig : kGeneratedConfigs) {
			ExpectComparison(CompareGeneratedWithArrays(uSeed, uLimit, sConfig), &mSkipped);
			uRuns++;
		}
	}
	ReportSkipped(mSkipped, uRuns);
}

// Generated programs with the indexable array that once compiled to wrong
// code or stopped at an internal error, with the register budget they
// failed under (0: the default). 4, 21, 122, 197 and 200: a move's negate
// was folded under a floor as if floor(-x) were -floor(x). 88, 217, 238,
// 287 and 300: an indexed load's unused test destination got a register,
// which turned the test on. 37, 88, 90, 142, 160, 180, 185 and 240: the
// scratch address of spill code was live across a call but not inside the
// callee, whose values took its register. 245: a loop's continue edge and
// a divergent switch's cases met at the latch, and the merged value was
// taken for uniform and kept in a per-group register.
TEST(EndToEnd, GeneratedProgramsWithIndexedArraysOnceWrong)
{
	struct OnceWrong {
		ZEL_UINT64 uSeed;
		ZEL_UINT32 uLimit;
		// One seed of each cause also runs under the sanitizers.
		bool bSanitized;
	};
	const OnceWrong asSeeds[] = {{4, 0, true},    {21, 0, false},   {37, 24, true},   {88, 0, true},
	                             {88, 24, false}, {90, 24, false},  {122, 0, false},  {142, 24, false},
	                             {160, 24, false}, {180, 24, false}, {185, 24, false}, {197, 0, false},
	                             {200, 0, false}, {217, 0, false},  {238, 0, false},  {240, 24, false},
	                             {245, 0, true},  {287, 0, false},  {300, 0, false}};
	// Each runs unoptimised without SYNCMEMOPS and optimised with it (the
	// faults showed in the first, some in the first only); under the
	// sanitizers one seed per cause runs in one configuration, a different
	// one from seed to seed.
	for (const OnceWrong &sCase : asSeeds) {
		if (kSeedStride > 1 && !sCase.bSanitized) {
			continue;
		}
		std::vector<size_t> auConfigs = {0, std::size(kGeneratedConfigs) - 1};
		if (kSeedStride > 1) {
			auConfigs = {sCase.uSeed % std::size(kGeneratedConfigs)};
		}
		for (size_t uConfig : auConfigs) {
			const EndToEndReport sReport = CompareGeneratedWithArrays(sCase.uSeed, sCase.uLimit, kGeneratedConfigs[uConfig]);
			EXPECT_TRUE(sReport.Same()) << "seed " << sCase.uSeed << " budget " << sCase.uLimit << " configuration "
			                            << uConfig << ": " << sReport.sText;
		}
	}
}

// ---------------------------------------------------------------------------
// Indexable temporary arrays read and written through register indices, kept
// in registers, lowered to scratch memory, and in registers while other
// values spill.

const ZEL_UINT32 kNoIndex = 0xFFFFFFFFU;

// Channel x of vector uVec of array tag 0, indexed by temporary uIndexReg.
INPUT_REGISTER ArrayElement(bool bDest, ZEL_UINT32 uVec, ZEL_UINT32 uIndexReg = kNoIndex)
{
	INPUT_REGISTER s = bDest ? tv::Dst(TVREG_TYPE_INDEXABLETEMP, uVec, 1, TV_REGFORMAT_U32)
	                         : tv::Src(TVREG_TYPE_INDEXABLETEMP, uVec, "xxxx", TV_REGFORMAT_U32);
	return uIndexReg != kNoIndex ? tv::Indexed(s, TVREG_RELATIVEINDEX_REGISTER, uIndexReg) : s;
}

struct TempArrayCase {
	const char *pszName;
	// The array holds uVecs vectors (a power of two), 4 x uVecs dwords.
	ZEL_UINT32 uVecs;
	ZEL_UINT32 uTempRegisterLimit;
	// Values live across the array's accesses and used in a loop after them.
	ZEL_UINT32 uLive;
	// An index far past the array, read and written: only where the array
	// is in scratch memory, whose accesses are kept inside the array.
	bool bOutOfRange;
	bool bScratch;
};

// r8 the instance i; the array is filled in a loop, then read and written at
// i and i + 1 (modulo its size) and at a constant index; the instance stores
// r0-r5 into its output words.
void BuildTempArrayProgram(tv::Program &p, const TempArrayCase &c)
{
	const ZEL_UINT32 uMask = c.uVecs - 1;
	p.Func();
	p.Add(TVOP_MOV, UDst(8), {tv::Src(TVREG_TYPE_MISC, 8, "xxxx", TV_REGFORMAT_U32)});
	p.Add(TVOP_MOV, UDst(12), {Const(1)});
	p.Add(TVOP_MAD, UDst(13), {U(8), tv::Imm(64), Const(0)});
	for (ZEL_UINT32 j = 0; j < c.uLive; j++) {
		p.Add(TVOP_MAD, UDst(20 + j), {U(8), tv::Imm(j + 3), tv::Imm(7 * j + 1)});
	}
	p.Add(TVOP_MOV, UDst(9), {tv::Imm(0)});
	p.Op(TVOP_GLSLLOOP);
	p.Add(TVOP_BREAKC, {U(9), tv::CompOp(2), tv::Imm(c.uVecs)});
	p.Add(TVOP_MAD, ArrayElement(true, 0, 9), {U(9), tv::Imm(3), U(8)});
	p.Add(TVOP_ADD, UDst(9), {U(9), tv::Imm(1)});
	p.Op(TVOP_GLSLENDLOOP);
	p.Add(TVOP_AND, UDst(11), {U(8), tv::Imm(uMask)});
	p.Add(TVOP_ADD, UDst(10), {U(8), tv::Imm(1)});
	p.Add(TVOP_AND, UDst(10), {U(10), tv::Imm(uMask)});
	p.Add(TVOP_MUL, ArrayElement(true, 0, 11), {U(8), tv::Imm(5)});
	p.Add(TVOP_MOV, UDst(0), {ArrayElement(false, 0, 10)});
	p.Add(TVOP_ADD, UDst(1), {ArrayElement(false, 0, 11), tv::Imm(100)});
	p.Add(TVOP_MOV, UDst(2), {ArrayElement(false, uMask)});
	p.Add(TVOP_MOV, UDst(3), {tv::Imm(0)});
	p.Add(TVOP_MOV, UDst(9), {tv::Imm(0)});
	p.Op(TVOP_GLSLLOOP);
	p.Add(TVOP_BREAKC, {U(9), tv::CompOp(2), tv::Imm(2)});
	for (ZEL_UINT32 j = 0; j < c.uLive; j++) {
		p.Add(TVOP_ADD, UDst(3), {U(3), U(20 + j)});
	}
	p.Add(TVOP_ADD, UDst(9), {U(9), tv::Imm(1)});
	p.Op(TVOP_GLSLENDLOOP);
	// What an index past the array reads is left open (the interpreter's
	// value is undefined); the write may change the last element only, so
	// element 0 read afterwards must still hold the loop's value.
	ZEL_UINT32 uStored = 4;
	if (c.bOutOfRange) {
		p.Add(TVOP_ADD, UDst(14), {U(8), tv::Imm(0xFFFFFFF0U)});
		p.Add(TVOP_MOV, UDst(4), {ArrayElement(false, 0, 14)});
		p.Add(TVOP_MOV, ArrayElement(true, 0, 14), {tv::Imm(0x5555U)});
		p.Add(TVOP_MOV, UDst(5), {ArrayElement(false, 0)});
		uStored = 6;
	}
	for (ZEL_UINT32 uReg = 0; uReg < uStored; uReg++) {
		p.Add(TVOP_ADD, UDst(16), {U(13), tv::Imm(4 * uReg)});
		p.Add(TVOP_MEMST, {U(12), U(16), tv::Imm(1), tv::Imm(0), U(uReg)});
	}
	p.Op(TVOP_RET);
}

TEST(EndToEnd, IndexedTemporaryArrays)
{
	const TempArrayCase asCases[] = {
	    {"InRegisters", 4, 64, 8, false, false},
	    // The array is over the register budget (the limit less 20).
	    {"InScratchMemory", 4, 24, 0, true, true},
	    {"InRegistersWhileOthersSpill", 2, 28, 24, false, true},
	};
	for (const TempArrayCase &c : asCases) {
		tv::Program p;
		BuildTempArrayProgram(p, c);
		for (const GeneratedConfig &sConfig : kGeneratedConfigs) {
			EndToEndInputs sInputs = CorpusInputs();
			sInputs.asTempArrays = {{0, 4 * c.uVecs}};
			sInputs.uTempRegisterLimit = c.uTempRegisterLimit;
			sInputs.bOptimise = sConfig.bOptimise;
			sInputs.uCompilerFlags2 = sConfig.bSyncMemOps ? TV2_SYNCMEMOPS : 0U;
			ConvertedRun sRun = RunConverted(p.First(), sInputs);
			ASSERT_TRUE(sRun.sResult.Ok()) << c.pszName << ": " << sRun.sResult.Describe();
			// Instance 1 as the interpreter sees it: the loop gave element k
			// 3k + 1, then element 1 became 5 and element 0 is read at 2 (mod
			// the size).
			EXPECT_EQ(OutputWord(sRun.asBuffers[0], 64), c.uVecs > 2 ? 7U : 1U) << c.pszName;
			EXPECT_EQ(OutputWord(sRun.asBuffers[0], 68), 105U) << c.pszName;

			const EndToEndReport sReport = CompareEndToEnd(p.First(), sInputs);
			EXPECT_TRUE(sReport.Same()) << c.pszName << ": " << sReport.sText;
			EXPECT_EQ(sReport.uMemorySizeInBytes != 0, c.bScratch) << c.pszName << ": " << sReport.uMemorySizeInBytes;
		}
	}
}

// An indexed load whose array registers are reused right after it: the
// reuse must wait until the move unit has read them (instance i stores
// element i mod 4 after writing its own number there).
TEST(EndToEnd, IndexedMoveBeforeTheArrayRegistersAreReused)
{
	tv::Program p;
	p.Func();
	p.Add(TVOP_MOV, UDst(8), {tv::Src(TVREG_TYPE_MISC, 8, "xxxx", TV_REGFORMAT_U32)});
	p.Add(TVOP_MOV, UDst(12), {Const(1)});
	p.Add(TVOP_MAD, UDst(13), {U(8), tv::Imm(64), Const(0)});
	for (ZEL_UINT32 uVec = 0; uVec < 4; uVec++) {
		p.Add(TVOP_MOV, ArrayElement(true, uVec), {tv::Imm(100 + uVec)});
	}
	p.Add(TVOP_AND, UDst(9), {U(8), tv::Imm(3)});
	p.Add(TVOP_MOV, ArrayElement(true, 0, 9), {U(8)});
	p.Add(TVOP_MOV, UDst(0), {ArrayElement(false, 0, 9)});
	for (ZEL_UINT32 uReg = 1; uReg < 4; uReg++) {
		p.Add(TVOP_MOV, UDst(uReg), {ArrayElement(false, uReg)});
	}
	for (ZEL_UINT32 uReg = 0; uReg < 4; uReg++) {
		p.Add(TVOP_ADD, UDst(16), {U(13), tv::Imm(4 * uReg)});
		p.Add(TVOP_MEMST, {U(12), U(16), tv::Imm(1), tv::Imm(0), U(uReg)});
	}
	p.Op(TVOP_RET);
	for (const GeneratedConfig &sConfig : kGeneratedConfigs) {
		EndToEndInputs sInputs = CorpusInputs();
		sInputs.asTempArrays = {{0, 16}};
		sInputs.bOptimise = sConfig.bOptimise;
		sInputs.uCompilerFlags2 = sConfig.bSyncMemOps ? TV2_SYNCMEMOPS : 0U;
		const EndToEndReport sReport = CompareEndToEnd(p.First(), sInputs);
		EXPECT_TRUE(sReport.Same()) << sReport.sText;
	}
}

// ---------------------------------------------------------------------------
// The harness against a record assembled by hand: each instance stores three
// times its number into its first output word.

void StoreTripleProgram(tv::Program &p)
{
	p.Func();
	p.Add(TVOP_MOV, UDst(8), {tv::Src(TVREG_TYPE_MISC, 8, "xxxx", TV_REGFORMAT_U32)});
	p.Add(TVOP_MOV, UDst(12), {Const(1)});
	p.Add(TVOP_MAD, UDst(13), {U(8), tv::Imm(64), Const(0)});
	p.Add(TVOP_MUL, UDst(0), {U(8), tv::Imm(3)});
	p.Add(TVOP_MEMST, {U(12), U(13), tv::Imm(1), tv::Imm(0), U(0)});
	p.Op(TVOP_RET);
}

// The instance's output address: r<uLow> = instance << 6 (the amount in
// hardware constant 79), setting stall counter 0.
ISA_INST InstanceOffset(ZEL_UINT32 uLow)
{
	return Synced(BitShiftInst(R(uLow), Hw(79), Sr(11), 1), 0, 0, 1, 0);
}

// A store of uBytes from r<uData> on at the pair r<uBase>, after the stall waits.
ISA_INST StoreFrom(ZEL_UINT32 uData, ZEL_UINT32 uBase, ZEL_UINT32 uBytes, ZEL_UINT32 uStallWait)
{
	ISA_INST sInst = DmaInst(4, R(uBase), uBytes);
	sInst.u.sDMAInst.SRC0_REG = R(uData);
	sInst.u.sDMAInst.STALL_WAIT = uStallWait;
	return sInst;
}

// The output buffer's address from register constants (shared registers 0
// and 1); r2, r3 = that address + 64 x instance; r0 = 3 x instance, stored.
struct HandRecord {
	std::vector<ZEL_UINT32> auCode;
	std::vector<CONST_LOAD_ENTRY> asEntries = {{{0, 0}, 0, 0, 2}};
	TALVERN_CONST_BUFFER_SET sSet = {};
	TALVERN_HW sHw = {};

	HandRecord(ZEL_UINT32 uFactorConst, bool bWaitBeforeStore)
	{
		SimCode sCode;
		sCode.Add(InstanceOffset(2));
		sCode.Add(Synced(IntOp(0, R(2), R(2), Sh(0)), 1, 0, 1, 1));
		sCode.Add(IntOp(3, R(3), Sh(1)));
		sCode.Add(Synced(IntOp(1, R(0), Sr(11), Hw(0), Hw(uFactorConst)), 0, 0, 1, 0));
		sCode.Add(StoreFrom(0, 2, 4, bWaitBeforeStore ? 3 : 0));
		sCode.Add(EndInst());
		auCode = sCode.Assemble();
		sSet.asBuffers[0].uRegConstCount = 1;
		sSet.asBuffers[0].psRegConsts = asEntries.data();
		sHw.uConstBufferSetCount = 1;
		sHw.psConstBufferSets = &sSet;
		sHw.puMainCode = auCode.data();
		sHw.uMainCodeSizeInBytes = static_cast<ZEL_UINT32>(4 * auCode.size());
	}
};

TEST(EndToEnd, HarnessAgainstHandAssembledRecords)
{
	tv::Program p;
	StoreTripleProgram(p);
	EndToEndInputs sInputs = CorpusInputs();

	HandRecord sRight(50, true);
	EndToEndReport sSame = CompareWithRecord(p.First(), sInputs, sRight.sHw);
	EXPECT_TRUE(sSame.Same()) << sSame.sText;

	// Twice the instance instead of three times: instance 1's first byte.
	HandRecord sWrongValue(45, true);
	EndToEndReport sDifferent = CompareWithRecord(p.First(), sInputs, sWrongValue.sHw);
	EXPECT_EQ(sDifferent.eOutcome, EndToEndOutcome::Different);
	EXPECT_NE(sDifferent.sReason.find("buffer 0 byte 64 "), std::string::npos) << sDifferent.sReason;
	// The report carries the seed line, the program and the decoded listing.
	EXPECT_NE(sDifferent.sText.find("MEMST"), std::string::npos);
	EXPECT_NE(sDifferent.sText.find("ISA_DMA"), std::string::npos);

	// The store no longer waits for the address: a finding, with the place.
	HandRecord sMissingWait(50, false);
	EndToEndReport sFence = CompareWithRecord(p.First(), sInputs, sMissingWait.sHw);
	EXPECT_EQ(sFence.eOutcome, EndToEndOutcome::Different);
	EXPECT_NE(sFence.sReason.find("reads r2 before the fence"), std::string::npos) << sFence.sReason;

	// A group the simulator leaves out: skipped with its reason, not passed.
	HandRecord sSample(50, true);
	ISA_INST sSmp;
	HwAsm_InitISAInst(&sSmp, ISA_SMP);
	ASSERT_TRUE(HwAsm_SetSyncFields(&sSmp, 0, 1, 2, 0));
	ZEL_UINT32 auWords[HWASM_MAX_DWORDS];
	ZEL_UINT32 uCount = 0;
	ASSERT_EQ(HwAsm_EncodeInst(&sSmp, 0, auWords, &uCount), WELKOASM_ERROR_SUCCESS);
	sSample.auCode.insert(sSample.auCode.begin(), auWords, auWords + uCount);
	sSample.sHw.puMainCode = sSample.auCode.data();
	sSample.sHw.uMainCodeSizeInBytes = static_cast<ZEL_UINT32>(4 * sSample.auCode.size());
	EndToEndReport sSkipped = CompareWithRecord(p.First(), sInputs, sSample.sHw);
	EXPECT_EQ(sSkipped.eOutcome, EndToEndOutcome::Skipped);
	EXPECT_NE(sSkipped.sReason.find("sampler state"), std::string::npos) << sSkipped.sReason;
}

// A divergent if lowered onto the execution-mask counter, by hand: instances
// below 4 set r0 = 8 and r1 = their number, the others r0 = 16.
TEST(EndToEnd, HarnessRunsALoweredDivergentIf)
{
	CorpusCase sCase = {"DivergentIf",
	                    [](tv::Program &p) {
		                    p.Add(TVOP_IFC, {U(8), tv::CompOp(4), tv::Imm(4)});
		                    p.Add(TVOP_MOV, UDst(0), {tv::Imm(8)});
		                    p.Add(TVOP_MOV, UDst(1), {U(8)});
		                    p.Op(TVOP_ELSE);
		                    p.Add(TVOP_MOV, UDst(0), {tv::Imm(16)});
		                    p.Op(TVOP_ENDIF);
	                    },
	                    nullptr, nullptr};
	tv::Program p;
	BuildCorpusProgram(p, sCase);

	auto Cnd = [](ZEL_UINT32 uClass, ZEL_UINT32 uTest, ZEL_UINT32 uNoSource) {
		ISA_INST sInst = Inst(ISA_CND);
		sInst.u.sCNDInst.CTL0 = uClass;
		sInst.u.sCNDInst.CTL1 = uTest;
		sInst.u.sCNDInst.VAL1 = uNoSource != 0 ? 0 : 1;
		sInst.u.sCNDInst.VAL2 = uNoSource;
		return sInst;
	};
	auto SkipBranch = [] {
		ISA_INST sInst = Inst(ISA_CTRL);
		sInst.u.sCTRLInst.BCC = 2;
		return sInst;
	};
	// Integer moves under the mask; the last of a run sets stall counter 1.
	auto Move = [](ISA_OPERAND sDst, ISA_OPERAND sSrc, bool bSet) {
		ISA_INST sInst = Synced(IntOp(3, sDst, sSrc), 0, 0, bSet ? 1 : 0, bSet ? 1 : 0);
		sInst.u.sINTInst.PRED = 1;
		return sInst;
	};
	SimCode sCode;
	sCode.Add(Cnd(0, 0, 1)); // the counter starts at 0 everywhere
	for (ZEL_UINT32 uReg = 0; uReg < 4; uReg++) {
		sCode.Add(Move(R(uReg), Hw(0), false));
	}
	ISA_INST sCompare = IntOp(3, None(), Sr(11), Hw(61));
	sCompare.u.sINTInst.TST_OP = 7;
	sCompare.u.sINTInst.PDST = 1;
	sCode.Add(sCompare);
	sCode.Add(Cnd(0, 1, 0)); // disable where the instance is not below 4
	sCode.Branch(SkipBranch(), 1);
	sCode.Add(Move(R(0), Hw(46), false));
	sCode.Add(Move(R(1), Sr(11), true));
	sCode.Label(1);
	sCode.Add(Cnd(1, 0, 0)); // else
	sCode.Branch(SkipBranch(), 2);
	sCode.Add(Move(R(0), Hw(39), true));
	sCode.Label(2);
	sCode.Add(Cnd(4, 0, 0)); // end
	sCode.Add(InstanceOffset(8));
	sCode.Add(Synced(IntOp(0, R(8), R(8), Sh(0)), 1, 0, 0, 0));
	sCode.Add(Synced(IntOp(3, R(9), Sh(1)), 0, 0, 1, 0));
	ISA_INST sStore = StoreFrom(0, 8, 16, 3);
	sStore.u.sDMAInst.PRED = 1;
	sCode.Add(sStore);
	sCode.Add(EndInst());

	HandRecord sRecord(50, true);
	sRecord.auCode = sCode.Assemble();
	sRecord.sHw.puMainCode = sRecord.auCode.data();
	sRecord.sHw.uMainCodeSizeInBytes = static_cast<ZEL_UINT32>(4 * sRecord.auCode.size());
	EndToEndInputs sInputs = CorpusInputs();
	EndToEndReport sReport = CompareWithRecord(p.First(), sInputs, sRecord.sHw);
	EXPECT_TRUE(sReport.Same()) << sReport.sText;
}

// The interpreter's fault names its instruction after the converted program
// is freed: the report keeps the text, not a pointer into the freed state.
TEST(EndToEnd, InterpreterFaultKeepsItsInstructionAsText)
{
	CorpusCase sCase = {"LoadOutsideEveryBuffer",
	                    [](tv::Program &p) {
		                    p.Add(TVOP_MOV, UDst(14), {Const(3)});
		                    p.Add(TVOP_MOV, UDst(15), {tv::Imm(0x100000)});
		                    p.Add(TVOP_MEMLD, UDst(0), {U(14), U(15), tv::Imm(2), tv::Imm(0), tv::Imm(1)});
	                    },
	                    nullptr, nullptr};
	tv::Program p;
	BuildCorpusProgram(p, sCase);
	const EndToEndReport sReport = CompareEndToEnd(p.First(), CorpusInputs());
	EXPECT_EQ(sReport.eOutcome, EndToEndOutcome::Skipped) << sReport.sText;
	EXPECT_NE(sReport.sReason.find("outside every buffer"), std::string::npos) << sReport.sReason;
	EXPECT_NE(sReport.sReason.find("[at "), std::string::npos) << sReport.sReason;
}

TEST(EndToEnd, OtherShaderTypesAreSkipped)
{
	tv::Program p;
	StoreTripleProgram(p);
	EndToEndInputs sInputs = CorpusInputs();
	sInputs.eShaderType = ZOR_SHADERTYPE_VERTEX;
	EndToEndReport sReport = CompareEndToEnd(p.First(), sInputs);
	EXPECT_EQ(sReport.eOutcome, EndToEndOutcome::Skipped);
	EXPECT_NE(sReport.sReason.find("shader type 1"), std::string::npos) << sReport.sReason;
}

} // namespace

// The register checker on every colouring of whole compiles of generated
// programs (calls, execution-predicated flow, in-register constants).
TEST(EndToEnd, GeneratedProgramsPassTheRegisterChecker)
{
	for (ZEL_UINT64 uSeed = 1; uSeed <= 40; uSeed += kSeedStride) {
		for (const GeneratedConfig &sConfig : kGeneratedConfigs) {
			GeneratedTalvern sGenerated = GenerateTalvernProgram(uSeed, TalvernGenOptions());
			EndToEndInputs sInputs = sGenerated.sInputs;
			sInputs.bOptimise = sConfig.bOptimise;
			sInputs.uCompilerFlags2 = sConfig.bSyncMemOps ? TV2_SYNCMEMOPS : 0U;
			EXPECT_EQ(CheckRegistersOfCompile(sGenerated.sProgram.First(), sInputs), "")
			    << "seed " << uSeed << ", optimised " << sConfig.bOptimise << ", synchronised " << sConfig.bSyncMemOps;
		}
	}
}
