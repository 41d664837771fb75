// The output record's arrays: release, and the flat hardware binary.
#ifndef ZOR_DRIVER_HW_BINARY_H
#define ZOR_DRIVER_HW_BINARY_H

#include "api/talvern.h"

// Returns every array hung on psHw through pfnFree and leaves every pointer
// of the record NULL and every count and size 0. The parameter-block
// pointer is cleared, not freed: the caller owns that block.
void FreeHwArrays(void *pvAllocHandle, PFN_TALVERN_FREE pfnFree, TALVERN_HW *psHw);

// Forgets the record's arrays without freeing them (a record the caller
// hands in may hold anything): every pointer NULL, every count and size 0.
void ClearHwArrays(TALVERN_HW *psHw);

#endif // ZOR_DRIVER_HW_BINARY_H
