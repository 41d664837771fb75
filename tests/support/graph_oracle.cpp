/*
 * Generates random control-flow graphs and computes dominance facts about them straight from the
 * definitions, trading speed for simplicity. RandomGraph produces a GraphShape, BuildGraph turns
 * it into real blocks, and the Naive functions work on the shape alone. Dominators and
 * post-dominators share one set iteration that differs only in edge direction and roots. Loop
 * headers and frontiers are derived from an immediate-dominator array the caller passes in, which
 * must belong to the same shape. RandomGraph itself needs NaiveIDoms, once its forward edges are
 * complete, to place back edges.
 */
#include "support/graph_oracle.h"

#include <algorithm>
#include <deque>

std::vector<std::vector<int>> GraphShape::Preds() const
{
	std::vector<std::vector<int>> aaPreds(aaSuccs.size());
	for (int i = 0; i < Size(); i++) {
		for (int iSucc : aaSuccs[i]) {
			aaPreds[iSucc].push_back(i);
		}
	}
	return aaPreds;
}

// Successor lists hold no duplicates: adding an edge that exists changes nothing, so a random draw
// may yield fewer edges than attempts.
static void AddEdge(GraphShape &sShape, int iFrom, int iTo)
{
	std::vector<int> &aSuccs = sShape.aaSuccs[iFrom];
	if (std::find(aSuccs.begin(), aSuccs.end(), iTo) == aSuccs.end()) {
		aSuccs.push_back(iTo);
	}
}

GraphShape RandomGraph(std::mt19937 &sRng, const GraphGenOptions &sOptions)
{
	const int n = std::max(sOptions.iBlocks, 2);
	const int iExit = n - 1;
	GraphShape sShape;
	sShape.aaSuccs.assign(n, {});
	sShape.abNoReturn.assign(n, false);
	std::vector<bool> abLoopOnly(n, false);
	std::uniform_real_distribution<double> sCoin(0.0, 1.0);
	// Block 0 and the exit are never marked. Block 0 can therefore always branch forward, which
	// keeps the candidate list of the spanning tree non-empty and its size() - 1 from wrapping.
	for (int i = 1; i < iExit; i++) {
		if (sOptions.bNoReturn && sCoin(sRng) < 0.12) {
			sShape.abNoReturn[i] = true;
		} else if (sOptions.bInfiniteLoops && sCoin(sRng) < 0.12) {
			abLoopOnly[i] = true;
		}
	}
	auto fnCanBranchForward = [&](int i) { return i != iExit && !sShape.abNoReturn[i] && !abLoopOnly[i]; };

	// A spanning tree of forward edges keeps every block reachable.
	for (int j = 1; j < n; j++) {
		std::vector<int> aiCandidates;
		for (int i = 0; i < j; i++) {
			if (fnCanBranchForward(i)) {
				aiCandidates.push_back(i);
			}
		}
		std::uniform_int_distribution<size_t> sPick(0, aiCandidates.size() - 1);
		AddEdge(sShape, aiCandidates[sPick(sRng)], j);
	}
	for (int i = 0; i < iExit; i++) {
		if (!fnCanBranchForward(i)) {
			continue;
		}
		while (sCoin(sRng) < 0.35) {
			std::uniform_int_distribution<int> sPick(i + 1, iExit);
			AddEdge(sShape, i, sPick(sRng));
		}
		// A block that got no tree child and no extra edge goes to the exit, so an ordinary block
		// never ends up without successors.
		if (sShape.aaSuccs[i].empty()) {
			AddEdge(sShape, i, iExit);
		}
	}

	// Computed from the forward edges only, yet still right after the loop below in reducible
	// mode: an edge from a block back to one of its dominators opens no new way around any
	// dominator.
	std::vector<int> aiIDom = NaiveIDoms(sShape);
	for (int i = 0; i < iExit; i++) {
		if (sShape.abNoReturn[i]) {
			continue;
		}
		// A loop-only block tries one or two back edges and so always gets a successor; other
		// blocks try none or one.
		int iBackEdges = abLoopOnly[i] ? 1 + static_cast<int>(sCoin(sRng) < 0.3) : static_cast<int>(sCoin(sRng) < 0.3);
		for (int k = 0; k < iBackEdges; k++) {
			int iTarget;
			if (abLoopOnly[i] && sCoin(sRng) < 0.5) {
				iTarget = i;
			} else if (sOptions.bReducible) {
				// Some dominator of i, i itself included.
				std::vector<int> aiDoms;
				for (int d = i; d != -1; d = aiIDom[d]) {
					aiDoms.push_back(d);
				}
				std::uniform_int_distribution<size_t> sPick(0, aiDoms.size() - 1);
				iTarget = aiDoms[sPick(sRng)];
			} else {
				// Any block up to i, dominating or not, so a loop may be entered at more than one
				// block.
				std::uniform_int_distribution<int> sPick(0, i);
				iTarget = sPick(sRng);
			}
			AddEdge(sShape, i, iTarget);
		}
	}
	for (auto &aSuccs : sShape.aaSuccs) {
		std::shuffle(aSuccs.begin(), aSuccs.end(), sRng);
	}
	return sShape;
}

// Picks the block's ending by its successor count: none marks it no-return, one is unconditional,
// two conditional, more a switch. The exit is left as B.Func made it.
FUNC *BuildGraph(IrBuilder &B, const GraphShape &sShape)
{
	FUNC *psFunc = B.Func(static_cast<ZEL_UINT32>(sShape.Size()));
	for (int i = 0; i < sShape.Size(); i++) {
		if (i == sShape.Exit()) {
			continue;
		}
		CODEBLOCK *psBlock = B.Block(psFunc, i);
		std::vector<CODEBLOCK *> apsSuccs;
		for (int iSucc : sShape.aaSuccs[i]) {
			apsSuccs.push_back(B.Block(psFunc, iSucc));
		}
		if (apsSuccs.empty()) {
			SetBlockNoReturn(B.psState, psBlock);
		} else if (apsSuccs.size() == 1) {
			B.Uncond(psBlock, apsSuccs[0]);
		} else if (apsSuccs.size() == 2) {
			B.Cond(psBlock, apsSuccs[0], apsSuccs[1]);
		} else {
			B.Switch(psBlock, apsSuccs);
		}
	}
	return psFunc;
}

// Breadth-first search from all roots. Blocks are marked when queued, not when taken out, so each
// enters the queue at most once even with cycles or repeated roots.
static std::vector<bool> Reachable(const std::vector<std::vector<int>> &aaAdj, const std::vector<int> &aiRoots)
{
	std::vector<bool> abSeen(aaAdj.size(), false);
	std::deque<int> aiQueue;
	for (int iRoot : aiRoots) {
		if (!abSeen[iRoot]) {
			abSeen[iRoot] = true;
			aiQueue.push_back(iRoot);
		}
	}
	while (!aiQueue.empty()) {
		int i = aiQueue.front();
		aiQueue.pop_front();
		for (int j : aaAdj[i]) {
			if (!abSeen[j]) {
				abSeen[j] = true;
				aiQueue.push_back(j);
			}
		}
	}
	return abSeen;
}

// Dominator sets of the iterative definition over aaIn (the edges into each
// block), restricted to abLive blocks; the roots dominate only themselves.
static std::vector<int> IDomsFromSets(const std::vector<std::vector<int>> &aaIn, const std::vector<bool> &abLive,
                                      const std::vector<bool> &abRoot)
{
	const int n = static_cast<int>(aaIn.size());
	// Sets start full and only shrink, which leads to the largest solution. Starting them empty
	// would lose dominators around loops, because a back edge would intersect with a set not yet
	// filled.
	std::vector<std::vector<bool>> aaDom(n, std::vector<bool>(n, true));
	for (int i = 0; i < n; i++) {
		if (abRoot[i] || !abLive[i]) {
			aaDom[i].assign(n, false);
			aaDom[i][i] = abLive[i];
		}
	}
	bool bChanged = true;
	while (bChanged) {
		bChanged = false;
		for (int i = 0; i < n; i++) {
			if (abRoot[i] || !abLive[i]) {
				continue;
			}
			std::vector<bool> abNew(n, true);
			for (int p : aaIn[i]) {
				// A block that is not live has an empty set; intersecting with it would wipe out
				// the real dominators.
				if (!abLive[p]) {
					continue;
				}
				for (int k = 0; k < n; k++) {
					abNew[k] = abNew[k] && aaDom[p][k];
				}
			}
			abNew[i] = true;
			if (abNew != aaDom[i]) {
				aaDom[i] = abNew;
				bChanged = true;
			}
		}
	}
	std::vector<int> aiIDom(n, -1);
	for (int i = 0; i < n; i++) {
		if (!abLive[i]) {
			continue;
		}
		int iSize = static_cast<int>(std::count(aaDom[i].begin(), aaDom[i].end(), true));
		for (int d = 0; d < n; d++) {
			// The strict dominators of a block form a chain, so the nearest one has a set exactly
			// one smaller. For 0 -> 1 -> 2 the sets are {0}, {0,1} and {0,1,2}; block 2 has size 3
			// and only block 1 has size 2.
			if (d != i && aaDom[i][d] && std::count(aaDom[d].begin(), aaDom[d].end(), true) == iSize - 1) {
				aiIDom[i] = d;
			}
		}
	}
	return aiIDom;
}

std::vector<int> NaiveIDoms(const GraphShape &sShape)
{
	std::vector<bool> abLive = Reachable(sShape.aaSuccs, {0});
	std::vector<bool> abRoot(sShape.Size(), false);
	abRoot[0] = true;
	return IDomsFromSets(sShape.Preds(), abLive, abRoot);
}

static std::vector<int> Sinks(const GraphShape &sShape)
{
	std::vector<int> aiSinks{sShape.Exit()};
	for (int i = 0; i < sShape.Size(); i++) {
		if (sShape.abNoReturn[i]) {
			aiSinks.push_back(i);
		}
	}
	return aiSinks;
}

std::vector<bool> ReachesSink(const GraphShape &sShape)
{
	std::vector<bool> abLive = Reachable(sShape.Preds(), Sinks(sShape));
	bool bMissed = std::find(abLive.begin(), abLive.end(), false) != abLive.end();
	// The exit is itself a sink, so it counts as live even when nothing leads to it. Clearing
	// every entry here is what makes NaiveIPostDoms return -1 throughout in this case.
	if (bMissed && sShape.Preds()[sShape.Exit()].empty()) {
		abLive.assign(abLive.size(), false);
	}
	return abLive;
}

std::vector<int> NaiveIPostDoms(const GraphShape &sShape)
{
	std::vector<bool> abLive = ReachesSink(sShape);
	std::vector<bool> abRoot(sShape.Size(), false);
	// Each sink is a root of its own, with no virtual block in the arrays. If block 1 branches to
	// no-return block 2 and exit 3, the sets {2} and {3} share nothing, block 1 keeps only itself
	// and gets -1.
	for (int iSink : Sinks(sShape)) {
		abRoot[iSink] = true;
	}
	return IDomsFromSets(sShape.aaSuccs, abLive, abRoot);
}

// Climbs the dominator tree from iBlock. A block dominates itself, and a block whose entry is -1
// is dominated by nothing else.
bool DominatesByIDom(const std::vector<int> &aiIDom, int iDom, int iBlock)
{
	for (int i = iBlock; i != -1; i = aiIDom[i]) {
		if (i == iDom) {
			return true;
		}
	}
	return false;
}

// Collects for each header the tails of its back edges, walks backwards from them to get one body
// for all of them, then gives each block the header of the smallest body around it.
std::vector<int> NaiveLoopHeaders(const GraphShape &sShape, const std::vector<int> &aiIDom)
{
	const int n = sShape.Size();
	std::vector<std::vector<int>> aaPreds = sShape.Preds();
	std::vector<bool> abReached = Reachable(sShape.aaSuccs, {0});
	std::vector<std::vector<bool>> aaBody(n);
	std::vector<int> aiBodySize(n, 0);
	for (int h = 0; h < n; h++) {
		std::vector<int> aiTails;
		for (int r : aaPreds[h]) {
			if (abReached[r] && DominatesByIDom(aiIDom, h, r)) {
				aiTails.push_back(r);
			}
		}
		if (aiTails.empty()) {
			continue;
		}
		// Blocks that reach a tail without passing the header.
		std::vector<bool> abBody(n, false);
		// Marking the header before the walk stops it there. A self loop has the header as its
		// tail, so nothing is queued and the body is one block.
		abBody[h] = true;
		std::deque<int> aiQueue;
		for (int r : aiTails) {
			if (!abBody[r]) {
				abBody[r] = true;
				aiQueue.push_back(r);
			}
		}
		while (!aiQueue.empty()) {
			int i = aiQueue.front();
			aiQueue.pop_front();
			for (int p : aaPreds[i]) {
				if (abReached[p] && !abBody[p]) {
					abBody[p] = true;
					aiQueue.push_back(p);
				}
			}
		}
		aaBody[h] = abBody;
		aiBodySize[h] = static_cast<int>(std::count(abBody.begin(), abBody.end(), true));
	}
	std::vector<int> aiHeader(n, -1);
	for (int b = 0; b < n; b++) {
		for (int h = 0; h < n; h++) {
			// A header is not its own enclosing header. With bodies {1,2,3,4} for header 1 and
			// {2,3} for header 2, block 3 gets 2 because that body is smaller, while block 2 gets
			// 1.
			if (h == b || aaBody[h].empty() || !aaBody[h][b]) {
				continue;
			}
			if (aiHeader[b] == -1 || aiBodySize[h] < aiBodySize[aiHeader[b]]) {
				aiHeader[b] = h;
			}
		}
	}
	return aiHeader;
}

// Block y is in the frontier of x when x dominates a predecessor of y but does not strictly
// dominate y.
std::vector<std::set<int>> NaiveFrontiers(const GraphShape &sShape, const std::vector<int> &aiIDom)
{
	const int n = sShape.Size();
	std::vector<bool> abReached = Reachable(sShape.aaSuccs, {0});
	std::vector<std::set<int>> aFrontiers(n);
	for (int x = 0; x < n; x++) {
		if (!abReached[x]) {
			continue;
		}
		for (int p = 0; p < n; p++) {
			if (!abReached[p] || !DominatesByIDom(aiIDom, x, p)) {
				continue;
			}
			for (int y : sShape.aaSuccs[p]) {
				// The y == x case puts a loop header into its own frontier when a block it
				// dominates branches back to it.
				if (y == x || !DominatesByIDom(aiIDom, x, y)) {
					aFrontiers[x].insert(y);
				}
			}
		}
	}
	return aFrontiers;
}
