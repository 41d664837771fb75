// Every function the shared library exports, called with hostile arguments
// through the library itself. An entry point that reached the abort path
// without its guard would end the process here rather than in a driver; one
// that gains an export without a row here fails the first test.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "api/talvern.h"

namespace {

// Keeps a table from exported function name to a lambda that misuses that function, and two tests
// that walk it. The first test asks nm for the library's symbols and compares them with the
// table's keys in both directions. The second runs every lambda and expects g_iLive, the number of
// blocks handed out by Alloc and not yet returned to Free, to be zero after each. The cases share
// this count and the g_bFailAlloc switch, so each must leave both as it found them.
int g_iLive = 0;
// While set, Alloc refuses every request. Cases raise it just around the call under test, after
// their Context is built, and must lower it again or later cases would get no context.
bool g_bFailAlloc = false;

void *Alloc(void *, ZEL_UINT32 uSize)
{
	if (g_bFailAlloc) {
		return nullptr;
	}
	// Reached only for requests that are not refused, so simulated failures do not disturb the
	// balance.
	g_iLive++;
	return std::malloc(uSize);
}

void Free(void *, void *pvBlock)
{
	// A null block was never counted by Alloc, so releasing one must not pull the count below
	// zero.
	if (pvBlock != nullptr) {
		g_iLive--;
	}
	std::free(pvBlock);
}

// Drops all messages; the cases judge refusals by return values and output records, not by text.
void Print(void *, const char *, ...) {}

// Ties a context to the scope of a case. It is destroyed when the lambda returns, before the
// second test reads g_iLive, so a case needs no teardown of its own.
struct Context {
	TALVERN_CONTEXT *psContext = QXRTalvernCreateContext(nullptr, Alloc, Free, nullptr, Print, nullptr, nullptr, nullptr);
	~Context() { QXRTalvernDestroyContext(psContext); }
};

// A parameter block with values a careless caller might leave: every count
// and limit at its worst, and no pointers (those the caller must make valid).
TALVERN_COMPILE_PARAMS HostileParams(ZEL_UINT32 uFill)
{
	TALVERN_COMPILE_PARAMS s;
	// Leaves every pointer null and every field not set below at 0.
	std::memset(&s, 0, sizeof(s));
	// The remainder keeps the type within 0 to 7: a fill of 0x80000000 gives 0 and 0xFFFFFFFF
	// gives 7.
	s.eShaderType = uFill % 8;
	// This flag stays clear for every fill; with 0xFFFFFFFF all the other bits of the word are
	// set.
	s.uCompilerFlags = uFill & ~TV_USE_CONSTBUFFER_DESCS;
	s.uCompilerFlags2 = uFill;
	s.uCompilerFlags3 = uFill;
	s.uTempRegisterLimit = uFill;
	s.uInRegisterConstantOffset = uFill;
	s.uInRegisterConstantLimit = uFill;
	s.uIndexableTempArrayCount = uFill;
	s.uOptimisationLevel = uFill;
	s.uSchedulingLimit = uFill;
	return s;
}

using HostileCase = std::function<void()>;

// Built once, on the first call, and shared by both tests. Keys must be spelled exactly as nm
// prints the symbols. Cases run in name order, not in the order written here, and a second entry
// under an existing key would be dropped silently by std::map.
const std::map<std::string, HostileCase> &Cases()
{
	static const std::map<std::string, HostileCase> s_mCases = {
	    {"QXRTalvernCreateContext",
	     [] {
		     // First the allocation callback is missing, then the free callback; after that both
		     // are present but the allocation itself fails.
		     EXPECT_EQ(QXRTalvernCreateContext(nullptr, nullptr, Free, nullptr, Print, nullptr, nullptr, nullptr), nullptr);
		     EXPECT_EQ(QXRTalvernCreateContext(nullptr, Alloc, nullptr, nullptr, Print, nullptr, nullptr, nullptr), nullptr);
		     g_bFailAlloc = true;
		     EXPECT_EQ(QXRTalvernCreateContext(nullptr, Alloc, Free, nullptr, Print, nullptr, nullptr, nullptr), nullptr);
		     g_bFailAlloc = false;
	     }},
	    {"QXRTalvernDestroyContext", [] { QXRTalvernDestroyContext(nullptr); }},
	    {"QXRTalvernCompileToHw",
	     [] {
		     Context c;
		     TALVERN_HW sHw;
		     EXPECT_NE(QXRTalvernCompileToHw(nullptr, nullptr, nullptr, nullptr, nullptr), TV_OK);
		     EXPECT_NE(QXRTalvernCompileToHw(c.psContext, nullptr, nullptr, nullptr, nullptr), TV_OK);
		     for (ZEL_UINT32 uFill : {0U, 1U, 7U, 0x80000000U, 0xFFFFFFFFU}) {
			     TALVERN_COMPILE_PARAMS sParams = HostileParams(uFill);
			     // Refilled on every pass, so the cleanup below meets garbage pointers unless the
			     // refused compile has reset the record.
			     std::memset(&sHw, 0xA5, sizeof(sHw));
			     EXPECT_NE(QXRTalvernCompileToHw(c.psContext, nullptr, nullptr, &sParams, &sHw), TV_OK) << uFill;
			     QXRCleanupTalvernHw(c.psContext, &sHw);
			     g_bFailAlloc = true;
			     // The exact code matters here: with the same arguments, running out of memory is
			     // reported ahead of whatever made the previous call fail.
			     EXPECT_EQ(QXRTalvernCompileToHw(c.psContext, nullptr, nullptr, &sParams, &sHw), TV_ERR_NO_MEMORY);
			     g_bFailAlloc = false;
		     }
	     }},
	    {"QXRTalvernGetErrorString",
	     [] {
		     EXPECT_STREQ(QXRTalvernGetErrorString(0xFFFFFFFFU), "Unknown Error");
		     // Code 12 is a gap between named codes, not a value past the end of the list.
		     EXPECT_STREQ(QXRTalvernGetErrorString(12), "Unknown Error");
	     }},
	    {"QXRTalvernGetInputInstDesc",
	     [] {
		     // Covers both sides of the table: negative opcodes down to the smallest integer, and
		     // TVOP_MAXIMUM, the first value above it.
		     EXPECT_EQ(QXRTalvernGetInputInstDesc(-1), nullptr);
		     EXPECT_EQ(QXRTalvernGetInputInstDesc(INT32_MIN), nullptr);
		     EXPECT_EQ(QXRTalvernGetInputInstDesc(static_cast<ZEL_INT32>(TVOP_MAXIMUM)), nullptr);
	     }},
	    {"QXRTalvernInitInst", [] { QXRTalvernInitInst(nullptr, nullptr); }},
	    {"QXRTalvernDecodePixelBlend", [] { QXRTalvernDecodePixelBlend(0xFFFFFFFFU, nullptr); }},
	    {"QXRTalvernEncodePixelBlendParams",
	     [] {
		     INPUT_REGISTER sReg;
		     TALVERN_PIXEL_BLEND sBlend;
		     std::memset(&sBlend, 0xFF, sizeof(sBlend));
		     EXPECT_EQ(QXRTalvernEncodePixelBlendParams(nullptr, &sBlend), nullptr);
		     EXPECT_EQ(QXRTalvernEncodePixelBlendParams(&sReg, nullptr), nullptr);
		     // Oversized field values are no reason to refuse; only null pointers are.
		     EXPECT_EQ(QXRTalvernEncodePixelBlendParams(&sReg, &sBlend), &sReg);
	     }},
	    {"QXRTalvernPixToPackFormat",
	     [] {
		     // No results are compared; the case passes as long as each call returns.
		     for (ZEL_UINT32 uKind : {0U, 1U, 2U, 0xFFFFFFFFU}) {
			     QXRTalvernPixToPackFormat(0xFFFFFFFFU, uKind);
			     QXRTalvernPixToPackFormat(0, uKind);
		     }
	     }},
	    {"QXRTalvernWriteHWBinary", [] { EXPECT_EQ(QXRTalvernWriteHWBinary(nullptr, nullptr), 0U); }},
	    {"QXRTalvernReadHWBinaryEx",
	     [] {
		     Context c;
		     TALVERN_HW sHw;
		     std::vector<unsigned char> abyGarbage(4096, 0xFF);
		     // The first three calls each withhold one pointer. The last two supply them all, with
		     // garbage bytes and then with a length of zero. A return of 0 means refused.
		     EXPECT_EQ(QXRTalvernReadHWBinaryEx(nullptr, abyGarbage.data(), 4096, &sHw), 0U);
		     EXPECT_EQ(QXRTalvernReadHWBinaryEx(c.psContext, nullptr, 4096, &sHw), 0U);
		     EXPECT_EQ(QXRTalvernReadHWBinaryEx(c.psContext, abyGarbage.data(), 4096, nullptr), 0U);
		     EXPECT_EQ(QXRTalvernReadHWBinaryEx(c.psContext, abyGarbage.data(), 4096, &sHw), 0U);
		     EXPECT_EQ(QXRTalvernReadHWBinaryEx(c.psContext, abyGarbage.data(), 0, &sHw), 0U);
	     }},
	    {"QXRTalvernReadHWBinary",
	     [] {
		     Context c;
		     TALVERN_HW sHw;
		     // This variant takes no length, so only a null buffer is offered, never garbage it
		     // could run past.
		     EXPECT_EQ(QXRTalvernReadHWBinary(nullptr, nullptr, &sHw), 0U);
		     EXPECT_EQ(QXRTalvernReadHWBinary(c.psContext, nullptr, &sHw), 0U);
	     }},
	    {"QXRTalvernSerialise",
	     [] {
		     TALVERN_COMPILE_PARAMS sParams = HostileParams(0xFFFFFFFFU);
		     TALVERN_KERNEL sKernel;
		     std::memset(&sKernel, 0xFF, sizeof(sKernel));
		     // Starts with a count of 0xFFFFFFFF and no kernel array. The steps below add an array
		     // holding a single garbage kernel, then lower the count to 1, so that the kernel's
		     // own fields are what must be refused.
		     TALVERN_COMPUTE_PROGRAM sProgram = {0, 0, 0xFFFFFFFFU, 0, nullptr, &sParams};
		     ZEL_UINT32 uSize = 0;
		     EXPECT_EQ(QXRTalvernSerialise(nullptr, &uSize), nullptr);
		     EXPECT_EQ(QXRTalvernSerialise(&sProgram, nullptr), nullptr);
		     EXPECT_EQ(QXRTalvernSerialise(&sProgram, &uSize), nullptr);
		     sProgram.psKernels = &sKernel;
		     // The count still claims far more kernels than the one that exists, so the refusal
		     // must come before the array is walked.
		     EXPECT_EQ(QXRTalvernSerialise(&sProgram, &uSize), nullptr);
		     sProgram.uNumKernels = 1;
		     EXPECT_EQ(QXRTalvernSerialise(&sProgram, &uSize), nullptr);
		     // No refused call may report a size, so the initial 0 has to survive all of them.
		     EXPECT_EQ(uSize, 0U);
	     }},
	    {"QXRTalvernDeserialiseBuffer",
	     [] {
		     TALVERN_COMPUTE_PROGRAM sProgram;
		     std::vector<unsigned char> abyGarbage(4096, 0xFF);
		     EXPECT_EQ(QXRTalvernDeserialiseBuffer(abyGarbage.data(), 4096, nullptr), 0U);
		     EXPECT_EQ(QXRTalvernDeserialiseBuffer(nullptr, 4096, &sProgram), 0U);
		     EXPECT_EQ(QXRTalvernDeserialiseBuffer(abyGarbage.data(), 4096, &sProgram), 0U);
		     // With these four bytes in front the rest is still garbage, so a matching start alone
		     // must not get the buffer accepted.
		     std::memcpy(abyGarbage.data(), "TVIR", 4);
		     EXPECT_EQ(QXRTalvernDeserialiseBuffer(abyGarbage.data(), 4096, &sProgram), 0U);
		     EXPECT_EQ(QXRTalvernDeserialiseBuffer(abyGarbage.data(), 0, &sProgram), 0U);
		     // sProgram was never initialised here, so the null pointers show that a refused read
		     // resets its output.
		     EXPECT_EQ(sProgram.psKernels, nullptr);
		     EXPECT_EQ(sProgram.psParams, nullptr);
	     }},
	    {"QXRTalvernDeserialise",
	     [] {
		     TALVERN_COMPUTE_PROGRAM sProgram;
		     EXPECT_EQ(QXRTalvernDeserialise(nullptr, &sProgram), 0U);
		     // /dev/null opens but reads as empty, and "/" is a directory rather than a file, so
		     // they fail at other points than the path that does not exist.
		     EXPECT_EQ(QXRTalvernDeserialise("/dev/null", nullptr), 0U);
		     EXPECT_EQ(QXRTalvernDeserialise("/nonexistent/zor.tvir", &sProgram), 0U);
		     EXPECT_EQ(QXRTalvernDeserialise("/dev/null", &sProgram), 0U);
		     EXPECT_EQ(QXRTalvernDeserialise("/", &sProgram), 0U);
		     EXPECT_EQ(sProgram.psParams, nullptr);
	     }},
	    {"QXRTalvernCompileKernels",
	     [] {
		     Context c;
		     TALVERN_KERNEL asKernels[2];
		     std::memset(asKernels, 0, sizeof(asKernels));
		     // Each kernel has one impossible count while its pointers stay null, so following
		     // either count would read through a null pointer.
		     asKernels[0].uNameLength = 0xFFFFFFFFU;
		     asKernels[1].uNumConstRanges = 0xFFFFFFFFU;
		     TALVERN_COMPUTE_PROGRAM sProgram = {0, 0, 0xFFFFFFFFU, 0, nullptr, nullptr};
		     EXPECT_EQ(QXRTalvernCompileKernels(&sProgram, nullptr), 0U);
		     EXPECT_EQ(QXRTalvernCompileKernels(nullptr, c.psContext), 0U);
		     EXPECT_EQ(QXRTalvernCompileKernels(&sProgram, c.psContext), 0U);
		     for (ZEL_UINT32 uFill : {0U, 7U, 0xFFFFFFFFU}) {
			     TALVERN_COMPILE_PARAMS sParams = HostileParams(uFill);
			     sProgram.psParams = &sParams;
			     // Each pass begins with the oversized count and no array, moves on to the two bad
			     // kernels, and then repeats that call with allocation failing.
			     EXPECT_EQ(QXRTalvernCompileKernels(&sProgram, c.psContext), 0U) << uFill;
			     sProgram.uNumKernels = 2;
			     sProgram.psKernels = asKernels;
			     EXPECT_EQ(QXRTalvernCompileKernels(&sProgram, c.psContext), 0U) << uFill;
			     g_bFailAlloc = true;
			     EXPECT_EQ(QXRTalvernCompileKernels(&sProgram, c.psContext), 0U) << uFill;
			     g_bFailAlloc = false;
			     EXPECT_EQ(asKernels[0].psHw, nullptr);
			     // The caller's parameter block must come back with the value it was given, even
			     // from a failed call.
			     EXPECT_EQ(sParams.uIndexableTempArrayCount, uFill);
			     // Restores the starting state, so the next fill also begins with a huge count and
			     // no array.
			     sProgram.uNumKernels = 0xFFFFFFFFU;
			     sProgram.psKernels = nullptr;
		     }
	     }},
	    {"QXRTalvernFreeComputeProgram",
	     [] {
		     Context c;
		     // A huge count beside a null array: the release must not walk the count, must manage
		     // without a context, and must leave the count at 0.
		     TALVERN_COMPUTE_PROGRAM sProgram = {0, 0, 0xFFFFFFFFU, 1, nullptr, nullptr};
		     QXRTalvernFreeComputeProgram(nullptr, c.psContext);
		     QXRTalvernFreeComputeProgram(&sProgram, nullptr);
		     EXPECT_EQ(sProgram.uNumKernels, 0U);
	     }},
	    {"QXRCleanupTalvernHw",
	     [] {
		     Context c;
		     TALVERN_HW sHw;
		     std::memset(&sHw, 0, sizeof(sHw));
		     QXRCleanupTalvernHw(nullptr, &sHw);
		     QXRCleanupTalvernHw(c.psContext, nullptr);
		     QXRCleanupTalvernHw(c.psContext, &sHw);
	     }},
	    {"QXRTalvernCreateMRTDesc",
	     [] {
		     TALVERN_MRT_DESC sDesc;
		     EXPECT_EQ(QXRTalvernCreateMRTDesc(0, 4, 0, 0, 0, nullptr), 0U);
		     // Format -1 is not in this list because the library accepts it for a descriptor. The
		     // other arguments are at their maximum as well.
		     for (ZEL_INT32 iFormat : {INT32_MIN, -2, 11, 14, 15, INT32_MAX}) {
			     EXPECT_EQ(QXRTalvernCreateMRTDesc(0xFFFFFFFFU, 0xFFFFFFFFU, iFormat, 0xFFFFFFFFU, 0xFFFFFFFFU, &sDesc), 0U);
		     }
	     }},
	    {"QXRTalvernCreateRenderTargetSetup",
	     [] {
		     Context c;
		     // Seventeen entries back the largest count passed below, so even a call that read
		     // them all would stay inside the vector.
		     std::vector<TALVERN_MRT_DESC> asDescs(17);
		     std::memset(asDescs.data(), 0xFF, asDescs.size() * sizeof(TALVERN_MRT_DESC));
		     EXPECT_EQ(QXRTalvernCreateRenderTargetSetup(nullptr, asDescs.data(), 1, 0, 0), nullptr);
		     EXPECT_EQ(QXRTalvernCreateRenderTargetSetup(c.psContext, nullptr, 1, 0, 0), nullptr);
		     EXPECT_EQ(QXRTalvernCreateRenderTargetSetup(c.psContext, asDescs.data(), 17, 0, 0), nullptr);
		     EXPECT_EQ(QXRTalvernCreateRenderTargetSetup(c.psContext, asDescs.data(), 16, 0xFFFFFFFFU, 0), nullptr);
		     g_bFailAlloc = true;
		     // A count of 0 needs no descriptors, so this call is about the failing allocation and
		     // not the missing array.
		     EXPECT_EQ(QXRTalvernCreateRenderTargetSetup(c.psContext, nullptr, 0, 0, 0), nullptr);
		     g_bFailAlloc = false;
	     }},
	    {"QXRTalvernDestroyRenderTargetSetup",
	     [] {
		     Context c;
		     QXRTalvernDestroyRenderTargetSetup(nullptr, nullptr);
		     QXRTalvernDestroyRenderTargetSetup(c.psContext, nullptr);
	     }},
	    {"QXRTalvernGetTileBufferSize", [] { EXPECT_EQ(QXRTalvernGetTileBufferSize(), 0x400000U); }},
	    {"QXRTalvernGenerateEndOfTileProgram",
	     [] {
		     Context c;
		     TALVERN_EOT_DESTS sDests;
		     TALVERN_EOT_PROGRAM sProgram;
		     std::memset(&sDests, 0xFF, sizeof(sDests));
		     EXPECT_NE(QXRTalvernGenerateEndOfTileProgram(nullptr, nullptr, nullptr, &sDests, &sProgram), TV_OK);
		     EXPECT_NE(QXRTalvernGenerateEndOfTileProgram(c.psContext, nullptr, nullptr, nullptr, &sProgram), TV_OK);
		     EXPECT_NE(QXRTalvernGenerateEndOfTileProgram(c.psContext, nullptr, nullptr, &sDests, nullptr), TV_OK);
		     // A setup full of garbage, with an order list to match.
		     std::vector<TALVERN_MRT_RESOURCE> asRes(16);
		     std::memset(asRes.data(), 0xFF, asRes.size() * sizeof(TALVERN_MRT_RESOURCE));
		     TALVERN_RT_SETUP sSetup;
		     std::memset(&sSetup, 0xFF, sizeof(sSetup));
		     // The only valid pointer in the setup. It covers 16 resources, so counts of 17 and
		     // 0xFFFFFFFF must be refused before the array is read that far.
		     sSetup.psResources = asRes.data();
		     // No targets: just the end instruction.
		     sSetup.ui32NumRenderTargets = 0;
		     EXPECT_EQ(QXRTalvernGenerateEndOfTileProgram(c.psContext, &sSetup, nullptr, &sDests, &sProgram), TV_OK);
		     // The empty program still succeeds, so whatever it holds must be released for the
		     // count to return to zero.
		     QXRTalvernCleanupEndOfTileProgram(c.psContext, &sProgram);
		     for (ZEL_UINT32 uCount : {1U, 16U, 17U, 0xFFFFFFFFU}) {
			     sSetup.ui32NumRenderTargets = uCount;
			     // Only the first entry takes the count; the other sixteen are 0.
			     ZEL_UINT32 auList[17] = {uCount};
			     // Garbage beforehand makes the null puCode below proof that the failed call reset
			     // it.
			     std::memset(&sProgram, 0xA5, sizeof(sProgram));
			     EXPECT_NE(QXRTalvernGenerateEndOfTileProgram(c.psContext, &sSetup, nullptr, &sDests, &sProgram), TV_OK);
			     EXPECT_EQ(sProgram.puCode, nullptr);
			     EXPECT_NE(QXRTalvernGenerateEndOfTileProgram(c.psContext, &sSetup, auList, &sDests, &sProgram), TV_OK);
			     EXPECT_EQ(sProgram.puCode, nullptr);
		     }
		     g_bFailAlloc = true;
		     // The setup is null here and the expected error is about memory, so a null setup is
		     // not refused in itself.
		     EXPECT_EQ(QXRTalvernGenerateEndOfTileProgram(c.psContext, nullptr, nullptr, &sDests, &sProgram),
		               TV_ERR_NO_MEMORY);
		     g_bFailAlloc = false;
	     }},
	    {"QXRTalvernCleanupEndOfTileProgram",
	     [] {
		     Context c;
		     TALVERN_EOT_PROGRAM sProgram;
		     std::memset(&sProgram, 0, sizeof(sProgram));
		     QXRTalvernCleanupEndOfTileProgram(nullptr, &sProgram);
		     QXRTalvernCleanupEndOfTileProgram(c.psContext, nullptr);
		     QXRTalvernCleanupEndOfTileProgram(c.psContext, &sProgram);
	     }},
	};
	return s_mCases;
}

std::set<std::string> ExportedNames()
{
	// Both paths come from the environment. If either is missing, a failure is recorded and an
	// empty set returned, which the caller reports too.
	const char *pszNm = std::getenv("ZOR_TEST_NM");
	const char *pszLib = std::getenv("ZOR_TEST_LIB");
	std::set<std::string> sNames;
	if (pszNm == nullptr || pszLib == nullptr) {
		ADD_FAILURE() << "ZOR_TEST_NM and ZOR_TEST_LIB name nm and the shared library";
		return sNames;
	}
	// The quotes let either path contain spaces. -D lists the dynamic symbols, and --defined-only
	// leaves out those the library merely imports.
	std::string sCommand = std::string("'") + pszNm + "' -D --defined-only '" + pszLib + "'";
	FILE *pFile = popen(sCommand.c_str(), "r");
	if (pFile == nullptr) {
		ADD_FAILURE() << "cannot run " << sCommand;
		return sNames;
	}
	char acLine[512];
	while (std::fgets(acLine, sizeof(acLine), pFile) != nullptr) {
		std::string sLine(acLine);
		while (!sLine.empty() && (sLine.back() == '\n' || sLine.back() == '\r')) {
			sLine.pop_back();
		}
		// The name is the last field, so a line such as "0000 T foo" yields "foo"; the line ending
		// had to go first or no key would match.
		size_t uSpace = sLine.rfind(' ');
		// Version nodes are not functions.
		if (uSpace == std::string::npos || sLine.find(" A ") != std::string::npos) {
			continue;
		}
		sNames.insert(sLine.substr(uSpace + 1));
	}
	// A failing nm is recorded as a test failure, but the names gathered so far are still
	// returned.
	EXPECT_EQ(pclose(pFile), 0);
	return sNames;
}

TEST(ExportedFunctions, EveryExportHasAHostileCase)
{
	std::set<std::string> sExported = ExportedNames();
	// With an empty set the first loop below would pass without checking anything.
	EXPECT_FALSE(sExported.empty());
	for (const std::string &sName : sExported) {
		EXPECT_EQ(Cases().count(sName), 1U) << sName << " is exported but has no hostile case";
	}
	// The reverse direction catches rows left behind after a function was renamed or is no longer
	// exported.
	for (const auto &sCase : Cases()) {
		EXPECT_EQ(sExported.count(sCase.first), 1U) << sCase.first << " has a case but is not exported";
	}
}

TEST(ExportedFunctions, HostileArgumentsAreRefusedAndLeaveNothing)
{
	for (const auto &sCase : Cases()) {
		// Adds the function's name to any failure reported from inside its lambda.
		SCOPED_TRACE(sCase.first);
		sCase.second();
		// The count is not reset between cases, so one leak also shows up in the cases after it;
		// the first one reported is the place to look.
		EXPECT_EQ(g_iLive, 0) << "blocks left allocated";
	}
}

} // namespace
