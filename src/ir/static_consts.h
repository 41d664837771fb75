// Constant-buffer values that the caller knows when the program is compiled.
#ifndef ZOR_IR_STATIC_CONSTS_H
#define ZOR_IR_STATIC_CONSTS_H

#include "base/state.h"

// The known value of channel uChan of static constant uNum.
ZEL_BOOL GetStaticConstValue(ZOR_STATE *psState, ZEL_UINT32 uNum, ZEL_UINT32 uChan, ZEL_UINT32 *puValue);

#endif // ZOR_IR_STATIC_CONSTS_H
