// Judges the shared-register layout from the records it leaves: every result
// of the secondary program numbered once inside the caller's range, register
// chains consecutive and aligned, the state's lists in numbering order, each
// explicit-range buffer's dwords one run in dword order from the register the
// layout records, and its base pair where the layout records it.
#ifndef ZOR_TESTS_SUPPORT_SHARED_LAYOUT_CHECK_H
#define ZOR_TESTS_SUPPORT_SHARED_LAYOUT_CHECK_H

#include <string>

#include "base/state.h"

struct DRIVER_CONST_TAG;

// One line per violation; "" when the layout holds. bAlignmentFitted: the
// budget had room for every padding register, so every chain of driver-loaded
// constants must start at a multiple of its alignment.
std::string CheckSharedLayout(ZOR_STATE *psState, bool bAlignmentFitted);

// The shared register a constant's result took (ZOR_UNDEF when it has none).
ZEL_UINT32 SharedRegOfConst(const struct DRIVER_CONST_TAG *psConst);

#endif // ZOR_TESTS_SUPPORT_SHARED_LAYOUT_CHECK_H
