/*
 * Turns the flag word of an input instruction into cache details and dependencies on an
 * intermediate load or store. The load and store entry points share one routine, which sets memory
 * order first, then the cache mode, then persistence. The mode comes from the flags or, failing
 * that, from a policy in the shader's parameter block that can apply to loads and stores
 * separately. Contradictory order flags are reported as user errors. A separate lookup maps
 * address spaces to the buffer types used for memory dependencies.
 */
#include "frontend/memory_flags.h"

#include "ir/inst_query.h"
#include "ir/inst_types.h"
#include "ir/memdeps.h"

// Cache modes of the flag bits 0x4000 to 0x80000, lowest bit first.
static const ZEL_UINT32 g_auCacheModeOfFlag[] = {1, 1, 2, 3, 4, 4};

// The 1-based position of the single set bit of a field, 0 when none; a
// second bit is the caller's mistake.
static ZEL_UINT32 DecodeOneHotField(ZOR_STATE *psState, ZEL_UINT32 uField, const char *pszCheck)
{
	ZEL_UINT32 uValue = 0;
	// Field 0x4 has bit 2 set and gives 3; field 0x5 is refused when the second set bit is
	// reached. Counting from 1 leaves 0 free to mean that no bit was set.
	for (ZEL_UINT32 uBit = 0; uField != 0; uBit++, uField >>= 1) {
		if ((uField & 1U) == 0) {
			continue;
		}
		// The flags come from the caller: refuse rather than assert.
		if (uValue != 0) {
			ZOR_USER_ERROR(TV_ERR_GENERIC, pszCheck);
		}
		uValue = uBit + 1;
	}
	return uValue;
}

void GetC11MemoryOrder(ZOR_STATE *psState, const INPUT_INST *psInputInst, ZEL_UINT32 *peLevel, ZEL_UINT32 *peScope)
{
	ZEL_UINT32 uFlags = psInputInst->uMemoryFlags;
	// Flag 0x40 becomes field 0x4 after the shift, hence level 3.
	ZEL_UINT32 eLevel = DecodeOneHotField(psState, (uFlags & TV_MEMFLAG_C11_LEVEL_MASK) >> TV_MEMFLAG_C11_LEVEL_SHIFT,
	                                      "eLevel == LDST_C11ATOMIC_LEVEL_NONE");
	ZEL_UINT32 eScope = DecodeOneHotField(psState, (uFlags & TV_MEMFLAG_C11_SCOPE_MASK) >> TV_MEMFLAG_C11_SCOPE_SHIFT,
	                                      "eScope == LDST_C11ATOMIC_SCOPE_NONE");
	if (eScope != LDST_C11ATOMIC_SCOPE_NONE && eLevel == LDST_C11ATOMIC_LEVEL_NONE) {
		ZOR_USER_ERROR(TV_ERR_GENERIC, "eLevel != LDST_C11ATOMIC_LEVEL_NONE");
	}
	*peLevel = eLevel;
	*peScope = eScope;
}

void SetC11MemoryOrder(ZOR_STATE *psState, const INPUT_INST *psInputInst, INST *psInst)
{
	ZEL_UINT32 eLevel, eScope;
	GetC11MemoryOrder(psState, psInputInst, &eLevel, &eScope);
	if (eLevel == LDST_C11ATOMIC_LEVEL_NONE) {
		return;
	}
	if (eScope == LDST_C11ATOMIC_SCOPE_NONE) {
		ZOR_USER_ERROR(TV_ERR_GENERIC, "eScope != LDST_C11ATOMIC_SCOPE_NONE");
	}
	// Reached with both values present, so an instruction without order flags keeps its cache
	// details untouched.
	MEM_CACHE_DETAILS_REF sRef = GetMemCacheDetailsChecked(psState, psInst);
	*MemCacheDetailsLevel(&sRef) = eLevel;
	*MemCacheDetailsScope(&sRef) = eScope;
}

// The mode of the first set cache-mode bit, else the parameter block's
// policy when it applies to this kind of access under OPENCL, else 0.
static ZEL_UINT32 GetCacheMode(const ZOR_STATE *psState, const INPUT_INST *psInputInst, ZEL_BOOL bStore)
{
	ZEL_UINT32 uModeBits = (psInputInst->uMemoryFlags & TV_MEMFLAG_CACHE_MODE_MASK) >> 14;
	// The lowest set bit wins: with 0x8000 and 0x10000 both set, table entry 1 is used and the
	// mode is 1.
	for (ZEL_UINT32 uBit = 0; uBit < sizeof(g_auCacheModeOfFlag) / sizeof(g_auCacheModeOfFlag[0]); uBit++) {
		if ((uModeBits >> uBit) & 1U) {
			return g_auCacheModeOfFlag[uBit];
		}
	}
	const TALVERN_MEMORY_CACHE_POLICY *psPolicy =
	    psState->psSAOffsets != nullptr ? psState->psSAOffsets->psMemoryCachePolicy : nullptr;
	if (psPolicy == nullptr) {
		return 0;
	}
	ZEL_UINT32 bApplies = bStore ? psPolicy->bApplyToStores : psPolicy->bApplyToLoads;
	if (bApplies != 0 && (psState->uCompilerFlags & TV_OPENCL) != 0) {
		// One is added because 0 already means no mode, so a base mode of 0 becomes 1.
		return psPolicy->uBaseCacheMode + 1;
	}
	return 0;
}

static void ApplyCacheFlags(ZOR_STATE *psState, const INPUT_INST *psInputInst, INST *psInst, ZEL_BOOL bStore)
{
	SetC11MemoryOrder(psState, psInputInst, psInst);

	MEM_CACHE_DETAILS *psDetails = GetLdStCacheDetailsChecked(psState, psInst->eOpcode, &psInst->u);
	psDetails->eCacheMode = GetCacheMode(psState, psInputInst, bStore);
	// Default dependencies are added just for a nonzero mode; otherwise the instruction keeps
	// those its converter gives it.
	if (psDetails->eCacheMode != 0) {
		AddDefaultMemDeps(psState, psInst);
	}

	// In turn, so that the highest requested priority is the one kept.
	static const ZEL_UINT32 s_auPersistBits[] = {TV_MEMFLAG_PERSIST_1, TV_MEMFLAG_PERSIST_2, TV_MEMFLAG_PERSIST_3};
	static const ZEL_UINT32 s_aePersist[] = {LDST_CACHE_PERSIST_PRIORITY_1, LDST_CACHE_PERSIST_PRIORITY_2,
	                                         LDST_CACHE_PERSIST_PRIORITY_3};
	for (ZEL_UINT32 u = 0; u < 3; u++) {
		if ((psInputInst->uMemoryFlags & s_auPersistBits[u]) != 0) {
			SetMemCachePersistence(psState, psInst, s_aePersist[u]);
		}
	}
}

void ApplyLoadCacheFlags(ZOR_STATE *psState, const INPUT_INST *psInputInst, INST *psInst)
{
	ApplyCacheFlags(psState, psInputInst, psInst, ZEL_FALSE);
}

void ApplyStoreCacheFlags(ZOR_STATE *psState, const INPUT_INST *psInputInst, INST *psInst)
{
	ApplyCacheFlags(psState, psInputInst, psInst, ZEL_TRUE);
}

ZEL_UINT32 GetAddressSpaceBufferType(ZOR_STATE *psState, const INPUT_REGISTER *psASpaceSrc)
{
	if (psASpaceSrc->eType != TVREG_TYPE_IMMEDIATE) {
		ZOR_USER_ERROR(TV_ERR_INVALID_SRC_REG, "psASpaceSrc->eType == TVREG_TYPE_IMMEDIATE");
	}
	// Three address spaces share type 6, so accesses to them depend on one another, while global
	// memory has type 1 to itself.
	switch (psASpaceSrc->uNum) {
	case TALVERN_ADDRESS_SPACE_PRIVATE:
	case TALVERN_ADDRESS_SPACE_LOCAL:
	case TALVERN_ADDRESS_SPACE_CONSTANT:
		return 6;
	case TALVERN_ADDRESS_SPACE_GLOBAL:
		return 1;
	default:
		ZOR_USER_ERROR(TV_ERR_INVALID_SRC_REG, "Undefined address space");
	}
}
