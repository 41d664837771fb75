// The private scratch area: every instance owns the same number of dwords,
// laid out block-major so that one block of D dwords (D = 4 or 1) of all
// 32768 instance slots of a core lie together. Offsets and sizes are 64-bit
// here; whoever places code checks that what it emits fits 32 bits.
#ifndef ZOR_IR_SCRATCH_AREA_H
#define ZOR_IR_SCRATCH_AREA_H

#include "ir/inst.h"

// Instance slots of one core.
#define SCRATCH_AREA_INSTANCE_SLOTS 32768U
// The block of the four-dword layout, in bytes.
#define SPILL_BLOCK_SIZE_IN_BYTES 16U

// Byte offset of dword uDword of instance slot 0 within its core's area,
// behind uPrefixInDwords dwords: 4 x (P + k mod D + (k div D) x D x 32768).
ZEL_UINT64 ScratchDwordOffsetInBytes(ZEL_UINT32 uPrefixInDwords, ZEL_UINT64 uDword, ZEL_UINT32 uBlockSizeInDwords);

// Bytes of one core's area: 4 x (dwords x 32768 + P).
ZEL_UINT64 ScratchAreaSizeInBytes(ZEL_UINT64 uSizeInDwords, ZEL_UINT32 uPrefixInDwords);

// One access of consecutive dwords that stays inside one block; the address
// advances by uAdvanceInBytes before it (0 for the first).
typedef struct SCRATCH_BURST_TAG {
	ZEL_UINT32 uFirstDword;
	ZEL_UINT32 uCount;
	ZEL_UINT64 uAdvanceInBytes;
} SCRATCH_BURST;

// Cuts uCount dwords from uFirstDword at block boundaries into at most uMax
// bursts; returns how many. The dwords must fit uMax bursts.
ZEL_UINT32 SplitScratchBursts(ZOR_STATE *psState, ZEL_UINT64 uFirstDword, ZEL_UINT32 uCount,
                              ZEL_UINT32 uBlockSizeInDwords, SCRATCH_BURST *asBursts, ZEL_UINT32 uMax);

// The per-instance address of the private scratch area (base + core's area +
// instance slot x stride) as a 64-bit pair, computed at the start of the
// main program from the base pair and the per-core size constant.
void EmitScratchAddress(ZOR_STATE *psState, const ARG *psAddressPair, const ARG *psBasePair,
                        ZEL_UINT32 uInstanceStrideInDwords);

// Instructions that make one per-instance scratch address.
#define SCRATCH_ADDRESS_INST_COUNT 3U

// The same address inserted before psBefore in psBlock (appended when NULL),
// reading the core number and instance slot through eProgram's fixed inputs;
// the instructions made go to apsInsts, for callers that treat them further.
// 64-bit throughout: the core's area times the core number may pass 32 bits.
void EmitScratchAddressAt(ZOR_STATE *psState, struct CODEBLOCK_TAG *psBlock, const INST *psSrcPosInst,
                          INST *psBefore, ZEL_UINT32 eProgram, const ARG *psAddressPair, const ARG *psBasePair,
                          ZEL_UINT32 uStrideInBytes, INST **apsInsts);

#endif // ZOR_IR_SCRATCH_AREA_H
