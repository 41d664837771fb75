// Functions in call-graph order, for the passes whose result for a function
// depends on its callees (or its callers) having been handled first.
#ifndef ZOR_CFG_CALL_ORDER_H
#define ZOR_CFG_CALL_ORDER_H

#include "ir/cfg.h"

// Every function of the state, callers before their callees (or the reverse
// with bCalleesFirst); among functions free to come next, the state's list
// order decides. Functions on a call cycle follow the others in list order.
// The array has *puCount entries and is freed with ZorFreeArray.
FUNC **GetFuncsInCallOrder(ZOR_STATE *psState, ZEL_BOOL bCalleesFirst, ZEL_UINT32 *puCount);

#endif // ZOR_CFG_CALL_ORDER_H
