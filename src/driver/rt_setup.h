// Render-target setups: describing surfaces and packing them into output
// registers and tile-buffer chunks.
#ifndef ZOR_DRIVER_RT_SETUP_H
#define ZOR_DRIVER_RT_SETUP_H

#include "api/talvern.h"

// Largest surface, in bytes, that a setup places: all eight output registers.
#define RT_SETUP_MAX_SURFACE_BYTES 32U

// Output registers that the first packing pass fills.
#define RT_SETUP_OUTPUT_REGISTERS 8U

// Sort order of resources: negative when psA goes first. Higher priority
// first, then the larger surface; equal resources compare 0 and keep their
// array order.
int CompareRenderTargets(const TALVERN_MRT_RESOURCE *psA, const TALVERN_MRT_RESOURCE *psB);

// One packing pass: places every still unplaced resource of apsSorted into
// the first free byte offset of a span of uRegCount registers (at most 8),
// as destination eDest (chunk uChunk for the tile buffer). Registers reserved
// by the caller come off the front of the span and *puReserved drops by what
// this pass took. Reports the resources placed and, when asked, the
// registers used.
void PackRenderTargets(ZEL_UINT32 uCount, TALVERN_MRT_RESOURCE *const *apsSorted, ZEL_UINT32 eDest,
                       ZEL_UINT32 uChunk, ZEL_UINT32 uRegCount, ZEL_UINT32 *puPlaced, ZEL_UINT32 *puRegsUsed,
                       ZEL_UINT32 *puReserved);

// The checksum that lets a driver recognise equal setups; it covers the
// placement, every resource word and bUserFlagClear.
ZEL_UINT32 ComputeRenderTargetChecksum(const TALVERN_RT_SETUP *psSetup);

#endif // ZOR_DRIVER_RT_SETUP_H
