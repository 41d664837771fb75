// The debug-information steps of the early-pass driver. They run only with
// a debug state, which no compile has yet: debug tables are refused at entry.
#ifndef ZOR_DWARF_PENDING_PASSES_H
#define ZOR_DWARF_PENDING_PASSES_H

#include "base/state.h"

void DwarfBuildDebugTree(ZOR_STATE *psState);
void DwarfSetDebugLocations(ZOR_STATE *psState);

#endif // ZOR_DWARF_PENDING_PASSES_H
