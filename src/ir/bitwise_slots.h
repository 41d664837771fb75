// Slots of the integer pipeline and grouped bitwise instructions: their four
// ALU sources may sit in any of four hardware slots that accept different
// banks, so the sources are permuted over the slots (a maximum-weight
// assignment), and only sources that no permutation can place are moved.
#ifndef ZOR_IR_BITWISE_SLOTS_H
#define ZOR_IR_BITWISE_SLOTS_H

#include "data/tree_map.h"
#include "ir/inst.h"

struct GROUPBITWISE_PARAMS_TAG;

#define PIP_ALU_SOURCE_COUNT 4U
#define ALL_PIP_ALU_SLOTS ((1U << PIP_ALU_SOURCE_COUNT) - 1U)

// Weights of a source in a slot; 0 means the slot cannot take it.
#define LOWEST_BENEFIT 24U
#define NEUTRAL_BENEFIT 28U

typedef struct BITWISE_SRC_DATA_TAG {
	ZEL_UINT32 uSrcNum;
	// The instruction defining the source's temporary, if any.
	INST *psDefInst;
	// The definition is in another block or is a PHI.
	ZEL_UINT32 bNotLocal;
	ZEL_UINT32 uDistanceOrder;
	// Slots where the source is legal now, and where a copy of it in a
	// temporary could be.
	ZEL_UINT32 uSourceMask;
	ZEL_UINT32 uSourceNonBankMask;
	ZEL_UINT32 auBenefit[PIP_ALU_SOURCE_COUNT];
	ZEL_UINT32 bUniform;
} BITWISE_SRC_DATA;

// Bank legalisation of an IINTHW or IGROUPBITWISE.
void AssignBitwiseSources(ZOR_STATE *psState, TREE_MAP *psMoveMap, INST *psInst);
// As AssignBitwiseSources, with the slots the instruction's parameters allow
// each source given.
void AssignBitwiseSourcesToSlots(ZOR_STATE *psState, TREE_MAP *psMoveMap, INST *psInst,
                                 const ZEL_UINT32 *auAllowedSlots);
// One source's data and row of the weight matrix.
void ComputeBitwiseSrcBenefits(ZOR_STATE *psState, const INST *psInst, const ZEL_UINT32 *auSlotRegTypes,
                               ZEL_UINT32 uSrc, ZEL_UINT32 uAllowedSlots, BITWISE_SRC_DATA *psSrcData);
// Sources without a definition first, then the later local definitions, then the others.
ZEL_INT32 CompareBitwiseSrcData(ZOR_STATE *psState, const BITWISE_SRC_DATA *psA, const BITWISE_SRC_DATA *psB);

// Queries and rewrites of the instruction forms that instruction selection makes.
ZEL_UINT32 GetIntHwSourceChannelMask(ZOR_STATE *psState, const INST *psInst, ZEL_UINT32 uSrc);
void GetGroupBitwiseSrcUsage(ZOR_STATE *psState, const struct GROUPBITWISE_PARAMS_TAG *psParams, ZEL_UINT32 uSrc,
                             ZEL_UINT32 *puStages);
void PermuteIntHwSources(ZOR_STATE *psState, INST *psInst, const ZEL_UINT32 *auMap);

#endif // ZOR_IR_BITWISE_SLOTS_H
