// Shared fixture and helpers of the control-flow analysis tests: a state with
// finished front end, random graphs, and a runner on a small stack.
#ifndef ZOR_TESTS_CFG_ANALYSIS_FIXTURE_H
#define ZOR_TESTS_CFG_ANALYSIS_FIXTURE_H

#include <functional>
#include <vector>

#include "support/graph_oracle.h"
#include "support/ir_builder.h"
#include "support/ir_check.h"
#include "support/zor_test.h"

class CfgAnalysisTest : public PooledStateTest {
protected:
	IrBuilder B{psState};

	void SetUp() override { B.SetCodeGenerated(); }

	void TearDown() override
	{
		if (!S.bAborted) {
			Ok([&] { B.ReleaseAll(); });
		}
		PooledStateTest::TearDown();
	}

	CODEBLOCK *Blk(const FUNC *psFunc, int i) { return B.Block(psFunc, static_cast<ZEL_UINT32>(i)); }

	// A function of uBlocks blocks made before the front end is marked
	// finished, so the block array doubles instead of growing by one.
	FUNC *LongFunc(ZEL_UINT32 uBlocks)
	{
		B.SetCodeGenerated(false);
		FUNC *psFunc = B.Func(uBlocks);
		B.SetCodeGenerated(true);
		return psFunc;
	}
};

// Runs fnBody on a thread with a 1 MiB stack: a walk that recursed once per
// block of a long chain would overflow it.
void RunOnSmallStack(const std::function<void()> &fnBody);

typedef std::pair<int, int> Edge;

// Blocks reachable from iFrom along successors (iFrom included).
std::vector<bool> ReachableFrom(const GraphShape &sShape, int iFrom);
// Whether iPostDom post-dominates iBlock by the immediate post-dominators.
bool PostDominatesByIPDom(const std::vector<int> &aiIPDom, int iPostDom, int iBlock);

#endif // ZOR_TESTS_CFG_ANALYSIS_FIXTURE_H
