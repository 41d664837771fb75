// Compute programs in the "TVIR" image form: writing, reading, releasing.
#ifndef ZOR_DRIVER_TVIR_H
#define ZOR_DRIVER_TVIR_H

#include <cstddef>
#include <cstdio>

#include "api/talvern.h"

// The heap a compute program lives on. Callers get the process heap; tests
// put a counting, failing heap in its place. Blocks from pfnZeroAlloc are
// zero-filled; pfnFree ignores NULL.
typedef struct TVIR_HEAP_TAG {
	void *pvHandle;
	void *(*pfnZeroAlloc)(void *pvHandle, size_t uBytes);
	void (*pfnFree)(void *pvHandle, void *pvBlock);
} TVIR_HEAP;

extern const TVIR_HEAP g_sTvirProcessHeap;

// The exported functions, on a given heap.
void *SerialiseComputeProgram(const TVIR_HEAP *psHeap, const TALVERN_COMPUTE_PROGRAM *psProgram, ZEL_UINT32 *puSize);
ZEL_UINT32 DeserialiseComputeProgram(const TVIR_HEAP *psHeap, const void *pvImage, ZEL_UINT32 uSize,
                                     TALVERN_COMPUTE_PROGRAM *psProgram);
// Reads the whole of an open file (from its start) and then the image in it; pszPath names it in messages.
ZEL_UINT32 DeserialiseComputeProgramFile(const TVIR_HEAP *psHeap, FILE *psFile, const char *pszPath,
                                         TALVERN_COMPUTE_PROGRAM *psProgram);

// Frees every block hung on the program except output records (they need
// the context that made them): the parameter block, each kernel's parts,
// its instruction block when the program owns it, the kernel array. Then
// clears the record, which stays the caller's.
void FreeComputeProgramParts(const TVIR_HEAP *psHeap, TALVERN_COMPUTE_PROGRAM *psProgram);

#endif // ZOR_DRIVER_TVIR_H
