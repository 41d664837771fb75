#include "dwarf/pending_passes.h"

// Stand-in: building the tree of debugging information entries
void DwarfBuildDebugTree(ZOR_STATE *psState)
{
	ZOR_USER_ERROR(TV_ERR_GENERIC, "Debug tables are not available.");
}

// Stand-in: the debug locations of arrays, constants and fixed registers
void DwarfSetDebugLocations(ZOR_STATE *psState)
{
	ZOR_USER_ERROR(TV_ERR_GENERIC, "Debug tables are not available.");
}
