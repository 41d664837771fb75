// The hardware constant registers: 128 read-only words fixed by the hardware.
#ifndef ZOR_HW_HW_CONST_H
#define ZOR_HW_HW_CONST_H

#include "base/state.h"

#define ISA_C_ECOUNT 128U

extern const ZEL_UINT32 g_auHwConstants[ISA_C_ECOUNT];

// Index of the first word holding uValue under uMask at a byte position that
// is a multiple of uGranularity (stored through puByteSelect), or ZOR_UNDEF.
ZEL_UINT32 FindHardwareConstant(ZOR_STATE *psState, ZEL_UINT32 uValue, ZEL_UINT32 uMask, ZEL_UINT32 uCount,
                                ZEL_UINT32 uGranularity, ZEL_UINT32 *puByteSelect);
ZEL_UINT32 FindHardwareConstantInt(ZOR_STATE *psState, ZEL_UINT32 uValue);
ZEL_UINT32 FindHardwareConstantFloat(ZOR_STATE *psState, ZEL_FLOAT fValue);
[[noreturn]] void AbortHwConstIndexRange(ZOR_STATE *psState);

#endif // ZOR_HW_HW_CONST_H
