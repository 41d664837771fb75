// Execution-predication passes that the compile drivers call by their final
// names. Until each is built it changes nothing a caller relies on; the
// predication stage refuses any program with code.
#ifndef ZOR_EXECPRED_PENDING_PASSES_H
#define ZOR_EXECPRED_PENDING_PASSES_H

#include "ir/cfg.h"

void RunPredicationStage(ZOR_STATE *psState);

#endif // ZOR_EXECPRED_PENDING_PASSES_H
