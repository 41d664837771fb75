// Reassociation of float multiplication trees: a tree of IFMULs that feed
// only each other inside one block becomes a balanced tree over its sorted
// factors, constants first, so constant sub-products can be computed once
// and the dependency chain gets shorter.
#ifndef ZOR_OPT_REASSOCIATE_H
#define ZOR_OPT_REASSOCIATE_H

#include "ir/cfg.h"

// Block callback. pvUserData is the open CONST_CALC_STATE, or NULL when no
// constant calculation is active.
void ReassociateBlock(ZOR_STATE *psState, CODEBLOCK *psBlock, void *pvUserData);

#endif // ZOR_OPT_REASSOCIATE_H
