// Front-end passes that the compile drivers call by their final names.
// Until each is built it changes nothing a caller relies on: optimisations
// leave the code as it is, lowering the hardware needs refuses the compile.
#ifndef ZOR_FRONTEND_PENDING_PASSES_H
#define ZOR_FRONTEND_PENDING_PASSES_H

#include "ir/cfg.h"


#endif // ZOR_FRONTEND_PENDING_PASSES_H
