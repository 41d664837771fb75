// Hardware code generation passes that the compile drivers call by their
// final names. Until each is built it changes nothing a caller relies on:
// rewrites the hardware needs refuse the compile when there is code to
// rewrite, and the output builder refuses every compile.
#ifndef ZOR_BACKEND_PENDING_PASSES_H
#define ZOR_BACKEND_PENDING_PASSES_H

#include "ir/cfg.h"

void FinaliseIntermediateCode(ZOR_STATE *psState);
// The output builder: fills the caller's record; returns a TV_ERR_* code.
ZEL_UINT32 GenerateHwProgram(ZOR_STATE *psState, TALVERN_HW *psHw);

#endif // ZOR_BACKEND_PENDING_PASSES_H
