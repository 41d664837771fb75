// Memory ordering between texel writes and samples: where barriers go, the
// cache persistence of the accesses involved and the samples' dependencies.
#include <functional>
#include <string>
#include <vector>

#include "driver/pass_pipeline.h"
#include "ir/inst_query.h"
#include "ir/memdeps.h"
#include "ir/operand.h"
#include "support/interp/ir_print.h"
#include "support/ir_block_fixture.h"

namespace {

// Runs OrderMemoryAccesses over small control flow graphs and checks where barriers land, which
// persistence the accesses keep and which dependences samples end up with. Each table row is
// spelled as letters: the test turns them into instructions with Add, links blocks where there are
// several, runs the pass once and reads the result back as text through Shape and Deps. The
// fixture's state is shared by the rows of a test, so each row sets the compile flags first and
// frees its functions last.
class MemoryOrderTest : public IrBlockTest {
protected:
	INST *Add(CODEBLOCK *psBlock, IOPCODE eOpcode)
	{
		INST *psInst = B.Append(psBlock, eOpcode);
		// Rows never supply operands, so each source is marked unused before the pass can look at
		// the instruction.
		for (ZEL_UINT32 uSrc = 0; uSrc < GetArgumentCount(psInst); uSrc++) {
			SetSrcUnused(psState, psInst, uSrc);
		}
		// Only the atomic gets its {7, any} dependence here; it is the same pair that the barrier
		// after a texel store is expected to carry.
		if (eOpcode == IMEMATOM) {
			AddMemDepAny(psState, psInst, 7);
		}
		return psInst;
	}

	static std::string Deps(ZOR_STATE *psState, const INST *psInst)
	{
		std::string sText;
		const INST_MEMDEPS *psDeps = GetMemDeps(psState, psInst);
		// Entries print in stored order, so comparisons are order sensitive; a null list and an
		// empty one both give an empty string.
		for (ZEL_UINT32 uDep = 0; psDeps != nullptr && uDep < psDeps->uCount; uDep++) {
			sText += "{" + std::to_string(psDeps->asBuffers[uDep].eBufferType) + "," +
			         (psDeps->asBuffers[uDep].uBufferNum == LDST_BUFFER_ANY
			              ? std::string("any")
			              : std::to_string(psDeps->asBuffers[uDep].uBufferNum)) +
			         "}";
		}
		return sText;
	}

	// The opcodes of every block, "|" between blocks.
	static std::string Shape(const FUNC *psFunc)
	{
		std::string sText;
		for (ZEL_UINT32 uBlock = 0; uBlock < psFunc->sCfg.uNumBlocks; uBlock++) {
			sText += uBlock > 0 ? "|" : "";
			for (const INST *psInst : BlockInsts(psFunc->sCfg.apsAllBlocks[uBlock])) {
				// Any opcode other than these three prints as A, and an empty block prints
				// nothing, so "|TSB|" is three blocks with the outer two empty.
				sText += psInst->eOpcode == IST_TEXEL ? "S" : psInst->eOpcode == ISMP ? "T" : psInst->eOpcode == IMEMBARRIER ? "B" : "A";
			}
		}
		return sText;
	}
};

// Blocks given as strings: S texel store, T sample, B barrier, A image
// atomic; blocks run in order, the last one exits, "loop" makes the middle
// block loop on itself.
struct OrderCase {
	const char *pszName;
	std::vector<const char *> apszBlocks;
	bool bLoop;
	ZEL_UINT32 uCompilerFlags;
	const char *pszExpected;
	// Persistence of the first texel store afterwards.
	ZEL_UINT32 uStorePersistence;
};

TEST_F(MemoryOrderTest, BarriersGoAfterTexelWritesThatASampleFollows)
{
	// A persistence of 1 is expected exactly where the pass itself puts a barrier after a texel
	// store. In the loop row T precedes S in the block, yet the back edge makes T follow S, so TS
	// becomes TSB; without the loop TS stays as it is.
	const OrderCase asCases[] = {
	    {"store then sample", {"ST"}, false, 0, "SBT", 1},
	    {"store, barrier, sample", {"SBT"}, false, 0, "SBT", 0},
	    {"sample then store", {"TS"}, false, 0, "TS", 0},
	    {"atomic then sample", {"AT"}, false, 0, "ABT", 0},
	    {"store ends a block whose successor samples", {"S", "T"}, false, 0, "SB|T", 1},
	    {"successor starts with a barrier", {"S", "BT"}, false, 0, "S|BT", 0},
	    {"store then a block without samples", {"S", ""}, false, 0, "S|", 0},
	    {"loop samples after the store of the previous iteration", {"", "TS", ""}, true, 0, "|TSB|", 1},
	    {"OpenCL without read-write images", {"ST"}, false, TV_OPENCL, "ST", 0},
	    {"OpenCL with read-write images", {"ST"}, false, TV_OPENCL | TV_IMAGES_ARE_READ_WRITE, "SBT", 1},
	};
	for (const OrderCase &sCase : asCases) {
		SCOPED_TRACE(sCase.pszName);
		FUNC *psFunc = nullptr;
		INST *psStore = nullptr;
		Ok([&] {
			psState->uCompilerFlags = sCase.uCompilerFlags;
			ZEL_UINT32 uBlocks = static_cast<ZEL_UINT32>(sCase.apszBlocks.size());
			psFunc = B.Func(uBlocks);
			for (ZEL_UINT32 uBlock = 0; uBlock < uBlocks; uBlock++) {
				CODEBLOCK *psBlock = B.Block(psFunc, uBlock);
				for (const char *pc = sCase.apszBlocks[uBlock]; *pc != '\0'; pc++) {
					IOPCODE eOpcode = *pc == 'S' ? IST_TEXEL : *pc == 'T' ? ISMP : *pc == 'B' ? IMEMBARRIER : IMEMATOM;
					INST *psInst = Add(psBlock, eOpcode);
					if (eOpcode == IST_TEXEL && psStore == nullptr) {
						psStore = psInst;
					}
				}
				if (uBlock + 1 == uBlocks) {
					continue;
				}
				CODEBLOCK *psNext = B.Block(psFunc, uBlock + 1);
				// The last block is skipped above, so a loop row needs at least three blocks for
				// block 1 to get both its back edge and its exit.
				if (sCase.bLoop && uBlock == 1) {
					B.Cond(psBlock, psBlock, psNext);
				} else {
					B.Uncond(psBlock, psNext);
				}
			}
			OrderMemoryAccesses(psState);
		});
		EXPECT_EQ(Shape(psFunc), sCase.pszExpected) << PrintFunc(psFunc);
		if (psStore != nullptr) {
			EXPECT_EQ(GetMemCachePersistence(psState, psStore), sCase.uStorePersistence);
			const INST *psAfter = GetNextInst(psStore);
			// The expected persistence of 1 tells a barrier made by the pass from one that the row
			// supplies, to which Add gives no dependence.
			if (psAfter != nullptr && psAfter->eOpcode == IMEMBARRIER && sCase.uStorePersistence == 1) {
				EXPECT_EQ(Deps(psState, psAfter), "{7,any}");
			}
		}
		Ok([&] { B.FreeAllFuncs(); });
	}
}

// Samples drop their persistence whenever ordering is analysed; their
// dependencies become {8, any} unless barriers now order them.
TEST_F(MemoryOrderTest, SampleDependenciesAndPersistence)
{
	struct Case {
		const char *pszName;
		const char *pszBlock;
		ZEL_UINT32 uCompilerFlags;
		bool bImageDep;
		const char *pszSampleDeps;
		ZEL_UINT32 uSamplePersistence;
	};
	// Every sample starts with persistence 2, so 2 afterwards means untouched and 0 means dropped;
	// only the lone sample without flags keeps it. The {7, any} entry survives just in the row
	// where a texel store is present, the sample had the entry and OpenCL is off.
	const Case asCases[] = {
	    {"samples only", "T", 0, true, "{8,any}", 2},
	    {"samples only, OpenCL", "T", TV_OPENCL, true, "{8,any}", 0},
	    {"a texel store and a sample", "ST", 0, true, "{8,any}{7,any}", 0},
	    {"a sample without an image dependence", "ST", 0, false, "{8,any}", 0},
	    {"OpenCL without read-write images", "ST", TV_OPENCL, true, "{8,any}", 0},
	};
	for (const Case &sCase : asCases) {
		SCOPED_TRACE(sCase.pszName);
		INST *psSample = nullptr;
		Ok([&] {
			psState->uCompilerFlags = sCase.uCompilerFlags;
			FUNC *psFunc = B.Func();
			for (const char *pc = sCase.pszBlock; *pc != '\0'; pc++) {
				INST *psInst = Add(psFunc->sCfg.psEntry, *pc == 'S' ? IST_TEXEL : ISMP);
				if (*pc == 'T') {
					psSample = psInst;
					if (sCase.bImageDep) {
						AddMemDepAny(psState, psInst, 7);
					}
					SetMemCachePersistence(psState, psInst, 2);
				}
			}
			OrderMemoryAccesses(psState);
		});
		EXPECT_EQ(Deps(psState, psSample), sCase.pszSampleDeps);
		EXPECT_EQ(GetMemCachePersistence(psState, psSample), sCase.uSamplePersistence);
		Ok([&] { B.FreeAllFuncs(); });
	}
}

} // namespace
