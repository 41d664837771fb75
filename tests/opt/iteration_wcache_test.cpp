// The iteration W cache: which perspective-correct iterations write the
// cache and which read it, in small programs and, against a model that
// follows every path through random graphs with calls, that each reader finds
// its sample mode written last and that no writer is predicated.
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "ir/inst_types.h"
#include "ir/operand.h"
#include "opt/iteration_wcache.h"
#include "support/graph_oracle.h"
#include "support/ir_block_fixture.h"

namespace {

class WCacheTest : public IrBlockTest {
protected:
	// An IFITERATIONP of sample mode uMode appended to psBlock.
	INST *Itr(CODEBLOCK *psBlock, ZEL_UINT32 uMode, bool bPredicated = false, ZEL_UINT32 uFlag = 0)
	{
		INST *psInst = B.Append(psBlock, IFITERATIONP);
		psInst->u.psIteration->eSampleMode = uMode;
		if (bPredicated) {
			SetPredSrc(psState, psInst, 0, ZEL_FALSE);
		}
		if (uFlag != 0) {
			SetBit(psInst->auFlag, uFlag, ZEL_TRUE);
		}
		return psInst;
	}

	// Fills a block from a text: a digit is an iteration of that sample
	// mode, "p" before it predicates it, "x" before it leaves it out of the
	// bookkeeping, "i" before it makes it a plain IFITERATION. Returns the
	// iterations.
	std::vector<INST *> Fill(CODEBLOCK *psBlock, const std::string &sText)
	{
		std::vector<INST *> apsInsts;
		bool bPredicated = false, bLeftOut = false, bPlain = false;
		for (char c : sText) {
			if (c == 'p') {
				bPredicated = true;
			} else if (c == 'x') {
				bLeftOut = true;
			} else if (c == 'i') {
				bPlain = true;
			} else if (c >= '0' && c <= '2') {
				INST *psInst = Itr(psBlock, static_cast<ZEL_UINT32>(c - '0'), bPredicated,
				                   bLeftOut ? INST_NO_DEST_REG_GROUPS : 0U);
				if (bPlain) {
					ModifyOpcode(psState, psInst, IFITERATION);
				}
				apsInsts.push_back(psInst);
				bPredicated = bLeftOut = bPlain = false;
			}
		}
		return apsInsts;
	}

	// 'o' iterates its own W, 'W' also writes the cache, 'R' reads it, '-' for a plain IFITERATION.
	static std::string Modes(const std::vector<INST *> &apsInsts)
	{
		std::string s;
		for (const INST *psInst : apsInsts) {
			if (psInst->eOpcode != IFITERATIONP) {
				s += '-';
				continue;
			}
			const char acModes[] = "?oWR";
			ZEL_UINT32 eMode = psInst->u.psIteration->eWCacheMode;
			s += eMode <= 3U ? acModes[eMode] : '?';
		}
		return s;
	}

	// A chain of blocks (block i falls into block i + 1) filled from the texts.
	FUNC *Chain(const std::vector<std::string> &asBlocks, const char *pszDesc, std::vector<INST *> *papsInsts)
	{
		FUNC *psFunc = B.Func(static_cast<ZEL_UINT32>(asBlocks.size()), pszDesc);
		for (size_t i = 0; i < asBlocks.size(); i++) {
			CODEBLOCK *psBlock = B.Block(psFunc, static_cast<ZEL_UINT32>(i));
			if (i + 1 < asBlocks.size()) {
				B.Uncond(psBlock, B.Block(psFunc, static_cast<ZEL_UINT32>(i + 1)));
			}
			std::vector<INST *> apsInsts = Fill(psBlock, asBlocks[i]);
			papsInsts->insert(papsInsts->end(), apsInsts.begin(), apsInsts.end());
		}
		return psFunc;
	}
};

// The model: the set of cache contents each point can see, over every path,
// with each callee followed once per content it can be entered with.
class WCacheModel {
public:
	// Cache contents: sample modes 0 to 2, 3 for anything else.
	static constexpr unsigned kUnknown = 3;

	std::vector<std::string> asFaults;

	// The contents possible after psFunc entered with uIn.
	unsigned Run(ZOR_STATE *psState, FUNC *psFunc, unsigned uIn)
	{
		auto sKey = std::make_pair(psFunc->uLabel, uIn);
		auto it = mSummaries.find(sKey);
		if (it != mSummaries.end()) {
			return it->second;
		}
		const CFG *psCfg = &psFunc->sCfg;
		std::vector<unsigned> auIn(psCfg->uNumBlocks, 0);
		auIn[psCfg->psEntry->uIdx] = 1U << uIn;
		unsigned uExitOut = 0;
		std::vector<bool> abQueued(psCfg->uNumBlocks, false);
		std::vector<ZEL_UINT32> auWork = {psCfg->psEntry->uIdx};
		abQueued[psCfg->psEntry->uIdx] = true;
		while (!auWork.empty()) {
			ZEL_UINT32 uBlock = auWork.back();
			auWork.pop_back();
			abQueued[uBlock] = false;
			const CODEBLOCK *psBlock = psCfg->apsAllBlocks[uBlock];
			unsigned uSet = Through(psState, psBlock, auIn[uBlock], false);
			if (psBlock == psCfg->psExit) {
				uExitOut |= uSet;
			}
			for (const CODEBLOCK *psSucc : BlockSuccs(psBlock)) {
				if ((auIn[psSucc->uIdx] | uSet) != auIn[psSucc->uIdx]) {
					auIn[psSucc->uIdx] |= uSet;
					if (!abQueued[psSucc->uIdx]) {
						abQueued[psSucc->uIdx] = true;
						auWork.push_back(psSucc->uIdx);
					}
				}
			}
		}
		for (ZEL_UINT32 uBlock = 0; uBlock < psCfg->uNumBlocks; uBlock++) {
			Through(psState, psCfg->apsAllBlocks[uBlock], auIn[uBlock], true);
		}
		mSummaries[sKey] = uExitOut;
		return uExitOut;
	}

private:
	std::map<std::pair<ZEL_UINT32, unsigned>, unsigned> mSummaries;

	unsigned Through(ZOR_STATE *psState, const CODEBLOCK *psBlock, unsigned uSet, bool bCheck)
	{
		if (uSet == 0) {
			return 0;
		}
		for (const INST *psInst = GetFirstInst(psBlock); psInst != nullptr; psInst = GetNextInst(psInst)) {
			if (psInst->eOpcode == ICALL) {
				unsigned uOut = 0;
				for (unsigned u = 0; u <= kUnknown; u++) {
					if (uSet & (1U << u)) {
						uOut |= Run(psState, psInst->u.psCall->psTarget, u);
					}
				}
				uSet = uOut;
				continue;
			}
			if (psInst->eOpcode != IFITERATIONP) {
				continue;
			}
			unsigned uMode = psInst->u.psIteration->eSampleMode;
			bool bPredicated = !NoPredicate(psState, psInst);
			switch (psInst->u.psIteration->eWCacheMode) {
			case ITERATION_WCACHE_MODE_READ:
				if (bCheck && uSet != (1U << uMode)) {
					asFaults.push_back("a reader of mode " + std::to_string(uMode) + " may find " +
					                   std::to_string(uSet) + " in block " + std::to_string(psBlock->uIdx) +
					                   " of function " + std::to_string(psBlock->psOwner->psFunc->uLabel));
				}
				break;
			case ITERATION_WCACHE_MODE_WRITE:
				if (bCheck && bPredicated) {
					asFaults.push_back("a predicated writer");
				}
				uSet = bPredicated ? (uSet | (1U << uMode)) : (1U << uMode);
				break;
			default:
				break;
			}
		}
		return uSet;
	}
};

TEST_F(WCacheTest, IterationsOfOneProgram)
{
	struct Case {
		const char *pszName;
		std::vector<std::string> asBlocks;
		const char *pszExpected;
	};
	const Case asCases[] = {
	    {"two of one mode: the first writes, the second reads", {"00"}, "WR"},
	    {"three of one mode", {"111"}, "WRR"},
	    {"two of different modes", {"01"}, "oo"},
	    {"nothing is cached at the start", {"2"}, "o"},
	    {"a predicated one never writes", {"p00"}, "oo"},
	    {"a predicated one reads", {"00p0"}, "WRR"},
	    {"another mode between a writer and its reader", {"010"}, "WoR"},
	    {"the write goes to the next one of its mode", {"0110"}, "WooR"},
	    {"left-out iterations take no part", {"0x0"}, "oo"},
	    {"plain iterations take no part", {"0i0"}, "o-"},
	    {"the next block reads what this one wrote", {"0", "", "0"}, "WR"},
	    {"successors keep the mode they read", {"00", "1", "0"}, "WRoR"},
	};
	for (const Case &c : asCases) {
		SCOPED_TRACE(c.pszName);
		std::vector<INST *> apsInsts;
		Ok([&] {
			FUNC *psMain = Chain(c.asBlocks, "MAIN", &apsInsts);
			ComputeIterationWriteCache(psState);
			WCacheModel sModel;
			sModel.Run(psState, psMain, WCacheModel::kUnknown);
			EXPECT_EQ(sModel.asFaults, std::vector<std::string>{});
		});
		EXPECT_EQ(Modes(apsInsts), c.pszExpected);
		for (const INST *psInst : apsInsts) {
			ZEL_UINT32 eMode = psInst->u.psIteration->eWCacheMode;
			if (eMode == ITERATION_WCACHE_MODE_READ) {
				EXPECT_EQ(psInst->asArg[ITERATION_WCACHE_SRC].uType, static_cast<ZEL_UINT32>(ZOR_REGTYPE_WCACHE));
			}
			if (eMode == ITERATION_WCACHE_MODE_WRITE) {
				EXPECT_EQ(psInst->asDest[psInst->uDestCount - 1].uType, static_cast<ZEL_UINT32>(ZOR_REGTYPE_WCACHE));
			}
		}
		Ok([&] { B.FreeAllFuncs(); });
	}
}

TEST_F(WCacheTest, CalleeReadsWhatEveryCallSiteLeaves)
{
	struct Case {
		const char *pszName;
		// The main program: a block before each call, the callee once per
		// entry; then the block after the last call.
		std::vector<std::string> asBeforeCalls;
		std::vector<std::string> asCallee;
		std::string sAfter;
		// Modes of the main program's iterations, then the callee's.
		const char *pszMain;
		const char *pszCallee;
	};
	const Case asCases[] = {
	    {"one call site", {"1"}, {"1"}, "", "W", "R"},
	    {"call sites that agree", {"1", "1"}, {"1"}, "", "WR", "R"},
	    {"call sites that disagree", {"1", "2"}, {"1"}, "", "oo", "o"},
	    {"a callee that leaves the cache alone", {"0"}, {""}, "0", "WR", ""},
	    {"a callee whose write the caller reads", {""}, {"22"}, "2", "R", "WR"},
	    // Mode 0 stays cached through a subroutine's other iterations only
	    // when its callers know it.
	    {"a callee entered with mode 0 cached", {"00"}, {"1"}, "1", "WRR", "W"},
	    // What the callers want reaches the callee's last block only in the
	    // second pass.
	    {"a callee whose end the caller wants", {"", ""}, {"1", "021"}, "0", "R", "WWoo"},
	};
	for (const Case &c : asCases) {
		SCOPED_TRACE(c.pszName);
		std::vector<INST *> apsMain, apsCallee;
		Ok([&] {
			FUNC *psCallee = Chain(c.asCallee, nullptr, &apsCallee);
			// Per call: a block with iterations, then the call block.
			std::vector<std::string> asBlocks;
			for (const std::string &s : c.asBeforeCalls) {
				asBlocks.push_back(s);
				asBlocks.push_back("");
			}
			asBlocks.push_back(c.sAfter);
			FUNC *psMain = Chain(asBlocks, "MAIN", &apsMain);
			for (size_t i = 0; i < c.asBeforeCalls.size(); i++) {
				B.Call(B.Block(psMain, static_cast<ZEL_UINT32>(2 * i + 1)), psCallee);
			}
			ComputeIterationWriteCache(psState);
			WCacheModel sModel;
			sModel.Run(psState, psMain, WCacheModel::kUnknown);
			EXPECT_EQ(sModel.asFaults, std::vector<std::string>{});
		});
		EXPECT_EQ(Modes(apsMain), c.pszMain);
		EXPECT_EQ(Modes(apsCallee), c.pszCallee);
		Ok([&] { B.FreeAllFuncs(); });
	}
}

TEST_F(WCacheTest, RandomProgramsWithCallsReadWhatWasWrittenLast)
{
	for (unsigned uSeed = 0; uSeed < 1500; uSeed += kSeedStride) {
		SCOPED_TRACE("seed " + std::to_string(uSeed));
		std::mt19937 sRng(uSeed);
		std::vector<std::string> asFaults;
		Ok([&] {
			// Up to three functions; each may call those made before it, and
			// the main program is made between them, so that creation order
			// and call order differ.
			unsigned uFuncs = 1 + sRng() % 3;
			unsigned uMainIdx = sRng() % uFuncs;
			std::vector<FUNC *> apsFuncs;
			FUNC *psMain = nullptr;
			for (unsigned uFunc = 0; uFunc < uFuncs; uFunc++) {
				GraphGenOptions sOptions;
				sOptions.iBlocks = 1 + static_cast<int>(sRng() % 7);
				GraphShape sShape = RandomGraph(sRng, sOptions);
				FUNC *psFunc = BuildGraph(B, sShape);
				for (int i = 0; i < sShape.Size(); i++) {
					CODEBLOCK *psBlock = B.Block(psFunc, static_cast<ZEL_UINT32>(i));
					// Some blocks of one successor become calls of older functions.
					if (sShape.aaSuccs[i].size() == 1 && !apsFuncs.empty() && sRng() % 3 == 0) {
						B.Call(psBlock, apsFuncs[sRng() % apsFuncs.size()]);
						continue;
					}
					for (unsigned uInst = sRng() % 4; uInst > 0; uInst--) {
						unsigned uKind = sRng() % 20;
						Itr(psBlock, sRng() % 3, uKind < 3, uKind == 3 ? INST_NO_DEST_REG_GROUPS : 0U);
					}
				}
				if (uFunc == uMainIdx) {
					psFunc->pchDesc = "MAIN";
					psMain = psFunc;
				} else {
					apsFuncs.push_back(psFunc);
				}
			}
			ComputeIterationWriteCache(psState);
			WCacheModel sModel;
			sModel.Run(psState, psMain, WCacheModel::kUnknown);
			asFaults = sModel.asFaults;
		});
		EXPECT_EQ(asFaults, std::vector<std::string>{});
		Ok([&] { B.FreeAllFuncs(); });
	}
}

} // namespace
