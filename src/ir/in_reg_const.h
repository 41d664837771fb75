// In-register constants: values the secondary program leaves in shared
// registers for the main program to read.
#ifndef ZOR_IR_IN_REG_CONST_H
#define ZOR_IR_IN_REG_CONST_H

#include "ir/inst.h"

// Whether an in-register constant holds uValue; gives its shared register's
// number and an operand that reads it.
ZEL_BOOL FindInRegisterConst(ZOR_STATE *psState, ZEL_UINT32 uValue, ZEL_UINT32 *puSharedRegNum, ARG *psArgOut);

#endif // ZOR_IR_IN_REG_CONST_H
