// Spill code: moves values the colouring could not place into the private
// scratch area (or recomputes them), so the next attempt needs fewer registers.
#ifndef ZOR_REGALLOC_REGALLOC_SPILL_H
#define ZOR_REGALLOC_REGALLOC_SPILL_H

#include "ir/dwarf_hooks.h"
#include "regalloc/regalloc_state.h"

// One member of a spilled run.
typedef struct SPILL_SLOT_TAG {
	// Dword slot in the private scratch area; ZOR_UNDEF when rematerialised.
	ZEL_UINT32 uSpillAddress;
	ZEL_UINT32 bRemat;
	// The temporary whose definition is recomputed; ZOR_UNDEF otherwise.
	ZEL_UINT32 uRematReg;
} SPILL_SLOT;

// Spills the node (the head of its mandatory run) into the scratch area, or
// recomputes its rematerialisable members; with bNoTemp splits it instead so
// that it may live in hardware temporaries. Returns 1.
ZEL_UINT32 RegAlloc_SpillNode(ZOR_STATE *psState, REGALLOC_STATE *psRegState, ZEL_UINT32 uNode, ZEL_BOOL bNoTemp);
// Rewrites every instruction that references the run's members (chains in
// run order) to work on new temporaries loaded before and stored after it.
void RegAlloc_SpillGroup(ZOR_STATE *psState, REGALLOC_STATE *psRegState, ZEL_UINT32 uCount,
                         USEDEF_CHAIN *const *apsChains, const SPILL_SLOT *asSpill);
// Loads of asRegs before psSpillInst, or stores of them after it, from uCount
// dwords at slot uSpillAddressInDwords + uArrayOffsetInDwords (plus the
// dynamic index psDynIndex, in dwords, a multiple of
// uDynIndexAlignmentInBytes / 4, when given). The index is clamped (unsigned)
// so that the access stays inside the array's uArrayLengthInDwords dwords.
void RegAlloc_EmitSpillAccess(ZOR_STATE *psState, REGALLOC_STATE *psRegState, INST *psSpillInst, ZEL_UINT32 uCount,
                              const ARG *asRegs, SRC_DEF_SET_ENTRY *const *apsDbgData, ZEL_BOOL bLoad,
                              ZEL_UINT32 uSpillAddressInDwords, ZEL_UINT32 uArrayOffsetInDwords, const ARG *psDynIndex,
                              ZEL_UINT32 uDynIndexAlignmentInBytes, ZEL_BOOL bSingleDwordBlocks,
                              ZEL_UINT32 uArrayLengthInDwords);
// The instance's scratch address (a pair of new temporaries in psOut[0..1])
// for instance slots uStrideInBytes apart, before psBeforeInst in psBlock.
void RegAlloc_EmitScratchAddress(ZOR_STATE *psState, REGALLOC_STATE *psRegState, CODEBLOCK *psBlock,
                                 const INST *psSrcPosInst, INST *psBeforeInst, ARG *psOut, ZEL_UINT32 uStrideInBytes);
// uValue into a new uniform temporary that slot registers may hold, before psUseInst.
void RegAlloc_LoadImmediate(ZOR_STATE *psState, REGALLOC_STATE *psRegState, CODEBLOCK *psBlock, INST *psUseInst,
                            ZEL_UINT32 uValue, ARG *psOut);
// The immediate source as a hardware constant, or through a register, where the slot refuses it as it is.
void RegAlloc_ReplaceImmediateSrc(ZOR_STATE *psState, REGALLOC_STATE *psRegState, INST *psUseInst, ZEL_UINT32 uUseSrc);
void RegAlloc_LegaliseImmediates(REGALLOC_STATE *psRegState, INST *psInst);

// Empties the state's spill list, spilling each node or a neighbour in its
// place, then fixes the live sets the new code changed. Aborts when nothing
// could be spilled.
void RegAlloc_SpillStep(ZOR_STATE *psState, REGALLOC_STATE *psRegState);

#endif // ZOR_REGALLOC_REGALLOC_SPILL_H
