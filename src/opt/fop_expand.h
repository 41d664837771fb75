// Expansions of the float selects and screen-space derivatives: what the
// operation-expansion table runs on IMOVC, IFMIN, IFMAX, IFCOMPBOOL, IFDSX
// and IFDSY.
#ifndef ZOR_OPT_FOP_EXPAND_H
#define ZOR_OPT_FOP_EXPAND_H

#include "ir/inst.h"

struct TREE_MAP_TAG;

// The compares an expansion may reuse, by content, predicate and function,
// kept for one walk over the selects so that each lookup is a map search.
typedef struct MOVC_EXPANSION_TAG {
	struct TREE_MAP_TAG *psCompareMap;
	// Reusable compares of each map element, chained in list order.
	struct MOVC_COMPARE_NODE_TAG *asNodes;
	ZEL_UINT32 uNodeCount;
	ZEL_UINT32 uNodesAllocated;
} MOVC_EXPANSION;

// A walk that expands many selects brackets them with these: while it is
// open, ExpandMovcToPredMovc finds compares through the walk's map.
void BeginMovcExpansion(ZOR_STATE *psState, MOVC_EXPANSION *psExpansion);
void EndMovcExpansion(ZOR_STATE *psState, MOVC_EXPANSION *psExpansion);

// IFMIN, IFMAX, IFCOMPBOOL and an IMOVC with a fused select become IFOP; any
// other IMOVC becomes a compare (an equal dominating one when there is one)
// and a predicate select. Outside a walk each call looks at every compare.
void ExpandMovcToPredMovc(ZOR_STATE *psState, INST *psInst);

// A coarse derivative: the fine one of the quad's first row (IFDSX) or
// column (IFDSY), exchanged into the other.
void ExpandQuadDerivative(ZOR_STATE *psState, INST *psInst);

#endif // ZOR_OPT_FOP_EXPAND_H
