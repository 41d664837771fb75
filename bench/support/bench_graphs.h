// Functions of a given shape for the benchmarks of graph analyses and transforms.
#ifndef ZOR_BENCH_SUPPORT_BENCH_GRAPHS_H
#define ZOR_BENCH_SUPPORT_BENCH_GRAPHS_H

#include <vector>

#include "ir/cfg.h"

// A function whose block i has the successors aa[i]: one gives an
// unconditional block, two a conditional, more a switch; the last block is
// the exit. bMovePerBlock puts one move into every block.
FUNC *BuildBenchFunc(ZOR_STATE *psState, const std::vector<std::vector<int>> &aa, bool bMovePerBlock);

// The state's main program: a chain of straight blocks, each falling into
// the next, with use/def chains in SSA form on, to fill with instructions.
FUNC *BuildStraightMainProgram(ZOR_STATE *psState, ZEL_UINT32 uBlocks);

#endif // ZOR_BENCH_SUPPORT_BENCH_GRAPHS_H
