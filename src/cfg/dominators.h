// Dominator and post-dominator trees kept in the blocks, dominance frontiers,
// innermost loop headers and walks over the dominator tree.
#ifndef ZOR_CFG_DOMINATORS_H
#define ZOR_CFG_DOMINATORS_H

#include "data/stack.h"
#include "ir/cfg.h"

// The dominance frontier of one block, in insertion order.
typedef struct FRONTIER_SET_TAG {
	ZEL_UINT32 uCount;
	CODEBLOCK **asBlocks;
} FRONTIER_SET;

// Pre-order walk of a dominator subtree.
typedef struct DOMTREE_ITR_TAG {
	ZOR_STATE *psState;
	// The block the walk stands on; NULL at the end.
	CODEBLOCK *psCurrent;
	ZOR_STACK *psStack;
	// When set, only blocks in this loop are visited below the root.
	CODEBLOCK *psLoopHeader;
	// A child left out together with its subtree.
	CODEBLOCK *psSkipBlock;
} DOMTREE_ITR;

// Post-order walk of a dominator tree.
typedef struct DOMTREE_POST_ITR_TAG {
	ZOR_STATE *psState;
	// {block, index of the child being walked} entries.
	ZOR_STACK *psStack;
	CODEBLOCK *psCurrent;
} DOMTREE_POST_ITR;

void CalcDominators(ZOR_STATE *psState, CFG *psCfg);
// bForward: the dominator tree; otherwise the post-dominator tree.
void CalcDominatorTree(ZOR_STATE *psState, CFG *psCfg, ZEL_BOOL bForward);

// Both answer in constant time from the numbering the trees carry.
ZEL_BOOL Dominates(ZOR_STATE *psState, const CODEBLOCK *psDom, const CODEBLOCK *psBlock);
// Whether psPostDom post-dominates psBlock.
ZEL_BOOL PostDominates(ZOR_STATE *psState, const CODEBLOCK *psBlock, const CODEBLOCK *psPostDom);
// NULL when the two blocks have no common (post-)dominator.
CODEBLOCK *FindCommonDominator(ZOR_STATE *psState, CODEBLOCK *psBlock1, CODEBLOCK *psBlock2, ZEL_BOOL bPostDom);

void CalcLoopHeaders(ZOR_STATE *psState, CFG *psCfg);
void CalcLoopHeadersAllFuncs(ZOR_STATE *psState);
ZEL_BOOL BlockInLoop(const CODEBLOCK *psBlock, const CODEBLOCK *psLoopHeader);
ZEL_BOOL IsLoopHeader(ZOR_STATE *psState, const CODEBLOCK *psBlock);
ZEL_UINT32 GetLoopNestingLevel(ZOR_STATE *psState, const CODEBLOCK *psBlock);

// One set per block, indexed by uIdx; released with ZorFreePairArray.
void CalcDominanceFrontiers(ZOR_STATE *psState, CFG *psCfg, FRONTIER_SET **ppsFrontiers);
void ZorFreePairArray(ZOR_STATE *psState, const CFG *psCfg, FRONTIER_SET **ppsArray);

void DomTreeItr_Init(ZOR_STATE *psState, CODEBLOCK *psRoot, CODEBLOCK *psSkipBlock, ZEL_BOOL bOnlyInLoop,
                     DOMTREE_ITR *psItr);
void DomTreeItr_Next(DOMTREE_ITR *psItr);
// Children in array order, without skip block or loop restriction.
void DomTreeItr_InitRev(ZOR_STATE *psState, CODEBLOCK *psRoot, DOMTREE_ITR *psItr);
void DomTreeItr_NextRev(DOMTREE_ITR *psItr);
void DomTreeItr_End(DOMTREE_ITR *psItr);

// Post-order of psRoot's dominator subtree, children in array order.
void DomTreePostItr_Init(ZOR_STATE *psState, CODEBLOCK *psRoot, DOMTREE_POST_ITR *psItr);
void DomTreePostItr_Descend(CODEBLOCK *psBlock, DOMTREE_POST_ITR *psItr);
void DomTreePostItr_Next(DOMTREE_POST_ITR *psItr);
void DomTreePostItr_End(DOMTREE_POST_ITR *psItr);
void DomTreePostItr_InitAtLoopHeader(ZOR_STATE *psState, CFG *psCfg, DOMTREE_POST_ITR *psItr);
void DomTreePostItr_SkipToLoopHeader(DOMTREE_POST_ITR *psItr);

// Moves psRoot's dominator subtree from psSrcCfg to psDestCfg; psPredBlock,
// when given, then jumps to psRoot, otherwise psRoot becomes the entry.
void MoveDomSubtreeToCfg(ZOR_STATE *psState, CFG *psDestCfg, CFG *psSrcCfg, CODEBLOCK *psRoot,
                         CODEBLOCK *psPredBlock);

#endif // ZOR_CFG_DOMINATORS_H
