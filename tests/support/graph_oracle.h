// Random control-flow graphs for the dominator tests, and brute-force models
// of dominance, post-dominance, loop headers and frontiers to check against.
#ifndef ZOR_TESTS_SUPPORT_GRAPH_ORACLE_H
#define ZOR_TESTS_SUPPORT_GRAPH_ORACLE_H

#include <random>
#include <set>
#include <vector>

#include "ir/cfg.h"
#include "support/ir_builder.h"

// A graph as successor lists; block 0 is the entry, the last one the exit.
struct GraphShape {
	std::vector<std::vector<int>> aaSuccs;
	// Blocks without successors that are not the exit.
	std::vector<bool> abNoReturn;
	int Size() const { return static_cast<int>(aaSuccs.size()); }
	int Exit() const { return Size() - 1; }
	std::vector<std::vector<int>> Preds() const;
};

struct GraphGenOptions {
	int iBlocks = 12;
	// Only back edges into a dominator: the graph stays reducible.
	bool bReducible = true;
	// Some blocks end the program (CBTYPE_NORETURN).
	bool bNoReturn = false;
	// Some blocks branch only backwards, which can leave infinite loops.
	bool bInfiniteLoops = false;
};

// Every block is reachable from the entry.
GraphShape RandomGraph(std::mt19937 &sRng, const GraphGenOptions &sOptions);

// Builds the shape as a function (block i is apsAllBlocks[i]); the front end
// must be marked finished so that blocks keep predecessor arrays.
FUNC *BuildGraph(IrBuilder &B, const GraphShape &sShape);

// Per block, the immediate dominator (-1 for none), from the dominator sets
// of the iterative data-flow definition.
std::vector<int> NaiveIDoms(const GraphShape &sShape);
// The same on the reversed graph, from a virtual sink after the exit and
// every no-return block; -1 for a root or a block that reaches no sink.
// When some block reaches no sink and nothing leads to the exit, every entry is -1.
std::vector<int> NaiveIPostDoms(const GraphShape &sShape);
// Whether each block is in a post-dominator tree at all.
std::vector<bool> ReachesSink(const GraphShape &sShape);
// Innermost enclosing loop header by natural loops over dominance back edges (-1 none).
std::vector<int> NaiveLoopHeaders(const GraphShape &sShape, const std::vector<int> &aiIDom);
std::vector<std::set<int>> NaiveFrontiers(const GraphShape &sShape, const std::vector<int> &aiIDom);
bool DominatesByIDom(const std::vector<int> &aiIDom, int iDom, int iBlock);

#endif // ZOR_TESTS_SUPPORT_GRAPH_ORACLE_H
