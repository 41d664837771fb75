// Making a control-flow graph reducible: every loop gets a single entry by
// duplicating the code of regions that are entered from several places.
#ifndef ZOR_CFG_REDUCIBLE_H
#define ZOR_CFG_REDUCIBLE_H

#include "ir/cfg.h"

// Node splitting may add at most this many times the graph's size (blocks
// plus instructions), plus REDUCIBLE_GROWTH_SLACK; a graph that needs more is
// refused as a malformed program rather than grown without bound.
#define REDUCIBLE_GROWTH_FACTOR 8U
#define REDUCIBLE_GROWTH_SLACK 1024U

// Runs before SSA construction. On return the graph is reducible and cleaned up.
void MakeCfgReducible(ZOR_STATE *psState, CFG *psCfg);

#endif // ZOR_CFG_REDUCIBLE_H
