// The generator of Talvern programs: seeds replay, options leave constructs
// out, and the programs convert and run on the interpreter to defined
// results in every instance.
#include <gtest/gtest.h>

#include <functional>

#include "support/hwsim/talvern_gen.h"
#include "support/zor_test.h"

namespace {

// Prints the whole instruction list from its first entry, so that two programs can be compared as
// strings, searched for an opcode by name and shown in a failure message.
std::string Text(GeneratedTalvern &sGenerated)
{
	return tv::FormatList(sGenerated.sProgram.First());
}

TEST(TalvernGen, SeedsReplay)
{
	TalvernGenOptions sOptions;
	GeneratedTalvern sA = GenerateTalvernProgram(7, sOptions);
	GeneratedTalvern sB = GenerateTalvernProgram(7, sOptions);
	GeneratedTalvern sC = GenerateTalvernProgram(8, sOptions);
	EXPECT_EQ(Text(sA), Text(sB));
	// The inputs are compared as well as the text: a seed replays a failing run only if the
	// constants and buffer contents come back the same too.
	EXPECT_EQ(sA.sInputs.sDriver.mConstBuffers, sB.sInputs.sDriver.mConstBuffers);
	EXPECT_EQ(sA.sInputs.sDriver.asBuffers, sB.sInputs.sDriver.asBuffers);
	// Without a second seed, a generator that ignores its seed would pass the checks above.
	EXPECT_NE(Text(sA), Text(sC));
}

// Over a range of seeds a construct appears exactly when its option allows it.
TEST(TalvernGen, OptionsDecideTheConstructs)
{
	// A case counts as seen when any one of its texts occurs. The texts are plain substrings of
	// the printed program, so each must be one that no other enabled construct prints.
	struct {
		std::vector<const char *> apszTexts;
		std::function<void(TalvernGenOptions &, bool)> fnSet;
	} asCases[] = {
	    {{"GLSLLOOP"}, [](TalvernGenOptions &o, bool b) { o.bLoops = b; }},
	    {{"SWITCH"}, [](TalvernGenOptions &o, bool b) { o.bSwitches = b; }},
	    {{"CALL"}, [](TalvernGenOptions &o, bool b) { o.bCalls = b; }},
	    {{"MEMLD"}, [](TalvernGenOptions &o, bool b) { o.bLoads = b; }},
	    {{"FRC"}, [](TalvernGenOptions &o, bool b) { o.bFloat = b; }},
	    {{"SHL"}, [](TalvernGenOptions &o, bool b) { o.bBitwise = b; }},
	    // Integer arithmetic writes r0-r3 (the prologue's multiply-adds others).
	    {{"MAD r0.", "MAD r1.", "MAD r2.", "MAD r3."}, [](TalvernGenOptions &o, bool b) { o.bInteger = b; }},
	    {{"MIN", "MAX"}, [](TalvernGenOptions &o, bool b) { o.bMinMax = b; }},
	    {{"CEIL"}, [](TalvernGenOptions &o, bool b) { o.bCeil = b; }},
	    {{"CMP", "MOVCBIT"}, [](TalvernGenOptions &o, bool b) { o.bSelects = b; }},
	    {{"IFC", "IFNZBIT"}, [](TalvernGenOptions &o, bool b) { o.bUniformIfs = o.bDivergentIfs = b; }},
	    {{"x0[r17.x]", "MOV r0.x, x"}, [](TalvernGenOptions &o, bool b) { o.bIndexedArrays = b; }},
	};
	for (const auto &c : asCases) {
		for (bool bOn : {false, true}) {
			TalvernGenOptions sOptions;
			// Only this option is changed; the others keep their defaults, so a text found with
			// the option off points to this construct.
			c.fnSet(sOptions, bOn);
			bool bSeen = false;
			// The search stops at the first hit. With the option off, a passing case goes through
			// all 40 seeds.
			for (ZEL_UINT64 uSeed = 1; uSeed <= 40 && !bSeen; uSeed++) {
				GeneratedTalvern sGenerated = GenerateTalvernProgram(uSeed, sOptions);
				std::string sText = Text(sGenerated);
				for (const char *pszText : c.apszTexts) {
					bSeen = bSeen || sText.find(pszText) != std::string::npos;
				}
			}
			EXPECT_EQ(bSeen, bOn) << c.apszTexts[0] << (bOn ? " never appears" : " appears although left out");
		}
	}
}

// Every instance finishes and leaves its registers in the output buffer.
TEST(TalvernGen, ProgramsRunOnTheInterpreter)
{
	TalvernGenOptions sOptions;
	ZEL_UINT32 uRuns = 0;
	for (ZEL_UINT64 uSeed = 1; uSeed <= 400; uSeed += kSeedStride) {
		// Every other seed with the indexable array, which the inputs declare.
		sOptions.bIndexedArrays = (uSeed / kSeedStride) % 2 != 0;
		GeneratedTalvern sGenerated = GenerateTalvernProgram(uSeed, sOptions);
		ConvertedRun sRun = RunConverted(sGenerated.sProgram.First(), sGenerated.sInputs);
		ASSERT_EQ(sRun.sConverted.uCode, TV_OK) << "seed " << uSeed << ": " << sRun.sConverted.sPrinted << "\n"
		                                        << Text(sGenerated);
		ASSERT_TRUE(sRun.sResult.Ok()) << "seed " << uSeed << ": " << sRun.sResult.Describe() << "\n"
		                               << Text(sGenerated);
		const InterpBuffer &sOutput = sRun.asBuffers[0];
		for (ZEL_UINT32 uInstance = 0; uInstance < sGenerated.sInputs.uInstances; uInstance++) {
			EXPECT_TRUE(sRun.abReturned[uInstance]);
			// Each instance owns 64 bytes of the buffer, and the first seven 32-bit words of them
			// must be written: for instance 2 these are bytes 128 to 155.
			for (ZEL_UINT32 uByte = 0; uByte < 7 * 4; uByte++) {
				ASSERT_TRUE(sOutput.abDefined[64 * uInstance + uByte])
				    << "seed " << uSeed << " instance " << uInstance << " byte " << uByte << "\n"
				    << Text(sGenerated);
			}
		}
		uRuns++;
	}
	EXPECT_GT(uRuns, 0U);
}

} // namespace
