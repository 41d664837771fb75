// Control-flow abstraction for the execution-mask counter: the pieces that
// loops with several ways out use to dispatch on their exit selector.
#ifndef ZOR_EXECPRED_CF_ABSTRACTION_H
#define ZOR_EXECPRED_CF_ABSTRACTION_H

#include "ir/cfg.h"

// A new block of psCfg computing into a new predicate (*puPredOut) whether
// the selector temporary equals uValue.
CODEBLOCK *EmitExitSelectorTest(ZOR_STATE *psState, ZEL_UINT32 uSelectorReg, ZEL_UINT32 uValue, ZEL_UINT32 *puPredOut,
                                CFG *psCfg, const ZOR_SRC_POSITION *psSrcPos);
// Comparator of the 64-bit keys of the level size map (unsigned).
ZEL_INT32 CompareUInt64(void *pvUserData, const void *pvElemA, const void *pvElemB);

#endif // ZOR_EXECPRED_CF_ABSTRACTION_H
