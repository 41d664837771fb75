// Execution-predication passes that the compile drivers call by their final
// names. Until each is built it changes nothing a caller relies on; the
// predication stage refuses any program with code.
#ifndef ZOR_EXECPRED_PENDING_PASSES_H
#define ZOR_EXECPRED_PENDING_PASSES_H

#include "ir/cfg.h"

// Cuts the main function at psPreFeedbackBlock into three functions.
void InsertFeedbackSplit(ZOR_STATE *psState, FUNC **ppsRemaining, FUNC **ppsFeedback, FUNC **ppsPostFeedback);
void RunPredicationStage(ZOR_STATE *psState);

#endif // ZOR_EXECPRED_PENDING_PASSES_H
