// Graph transforms that the compile drivers call by their final names and
// that are not built yet. Until then each changes nothing a caller relies on:
// if-conversion leaves the code as it is.
#ifndef ZOR_CFG_PENDING_TRANSFORMS_H
#define ZOR_CFG_PENDING_TRANSFORMS_H

#include "ir/cfg.h"

// TRUE when a function changed.
ZEL_BOOL IfConvert(ZOR_STATE *psState);
// The opcode used, or 0 when the move stays.
ZEL_UINT32 ConvertPredicatedMovesToMovc(ZOR_STATE *psState, INST *psFirstMoveInst);

#endif // ZOR_CFG_PENDING_TRANSFORMS_H
