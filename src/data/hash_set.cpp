#include "data/hash_set.h"

#include "base/pool_alloc.h"

namespace {

// Fibonacci hashing spreads hashes that differ only in their high bits.
ZEL_UINT32 HomeSlot(const HASH_SET *psSet, ZEL_UINT32 uHash)
{
	return static_cast<ZEL_UINT32>((static_cast<ZEL_UINT64>(uHash) * 0x9E3779B97F4A7C15ULL) >> 32) &
	       (psSet->uSlots - 1U);
}

// The slot holding an element equal to pvKey, or the empty slot ending its probe.
ZEL_UINT32 FindSlot(const HASH_SET *psSet, ZEL_UINT32 uHash, const void *pvKey)
{
	const ZEL_UINT32 uMask = psSet->uSlots - 1U;
	ZEL_UINT32 uSlot = HomeSlot(psSet, uHash);
	for (;;) {
		const HASH_SET_SLOT *psSlot = &psSet->asSlots[uSlot];
		if (psSlot->pvElem == nullptr ||
		    (psSlot->uHash == uHash && psSet->pfEqual(psSet->pvUserData, psSlot->pvElem, pvKey))) {
			return uSlot;
		}
		uSlot = (uSlot + 1U) & uMask;
	}
}

// Room for one more element with the load kept at three quarters or less,
// so every probe ends at an empty slot.
void Reserve(ZOR_STATE *psState, HASH_SET *psSet)
{
	const ZEL_UINT64 uNeed = (static_cast<ZEL_UINT64>(psSet->uCount) + 1U) * 4U / 3U + 1U;
	if (uNeed <= psSet->uSlots) {
		return;
	}
	ZOR_ASSERT(uNeed <= 0x80000000ULL);
	const ZEL_UINT32 uNewSlots = ZorGrownCount(psSet->uSlots, static_cast<ZEL_UINT32>(uNeed));
	ZOR_ASSERT((uNewSlots & (uNewSlots - 1U)) == 0U);
	HASH_SET_SLOT *asOld = psSet->asSlots;
	const ZEL_UINT32 uOldSlots = psSet->uSlots;
	psSet->asSlots = ZorAllocArray<HASH_SET_SLOT>(psState, uNewSlots);
	psSet->uSlots = uNewSlots;
	for (ZEL_UINT32 uSlot = 0; uSlot < uNewSlots; uSlot++) {
		psSet->asSlots[uSlot].pvElem = nullptr;
	}
	// Old slot order keeps the new layout a function of the history alone.
	const ZEL_UINT32 uMask = uNewSlots - 1U;
	for (ZEL_UINT32 uSlot = 0; uSlot < uOldSlots; uSlot++) {
		if (asOld[uSlot].pvElem == nullptr) {
			continue;
		}
		ZEL_UINT32 uNew = HomeSlot(psSet, asOld[uSlot].uHash);
		while (psSet->asSlots[uNew].pvElem != nullptr) {
			uNew = (uNew + 1U) & uMask;
		}
		psSet->asSlots[uNew] = asOld[uSlot];
	}
	ZorFreeArray(psState, &asOld, uOldSlots);
}

} // namespace

void HashSetInit(HASH_SET *psSet, PFN_HASH_SET_EQUAL pfEqual, void *pvUserData)
{
	psSet->asSlots = nullptr;
	psSet->uSlots = 0;
	psSet->uCount = 0;
	psSet->pfEqual = pfEqual;
	psSet->pvUserData = pvUserData;
}

void *HashSetFind(const HASH_SET *psSet, ZEL_UINT32 uHash, const void *pvKey)
{
	if (psSet->uCount == 0U) {
		return nullptr;
	}
	return psSet->asSlots[FindSlot(psSet, uHash, pvKey)].pvElem;
}

void *HashSetInsert(ZOR_STATE *psState, HASH_SET *psSet, ZEL_UINT32 uHash, void *pvElem)
{
	ZOR_ASSERT(pvElem != nullptr);
	// Room first, so one probe both finds an equal element and places a new one.
	Reserve(psState, psSet);
	HASH_SET_SLOT *psSlot = &psSet->asSlots[FindSlot(psSet, uHash, pvElem)];
	if (psSlot->pvElem != nullptr) {
		return psSlot->pvElem;
	}
	psSlot->pvElem = pvElem;
	psSlot->uHash = uHash;
	psSet->uCount++;
	return nullptr;
}

ZEL_BOOL HashSetRemove(HASH_SET *psSet, ZEL_UINT32 uHash, const void *pvElem)
{
	if (psSet->uCount == 0U || pvElem == nullptr) {
		return ZEL_FALSE;
	}
	const ZEL_UINT32 uMask = psSet->uSlots - 1U;
	ZEL_UINT32 uHole = HomeSlot(psSet, uHash);
	while (psSet->asSlots[uHole].pvElem != pvElem) {
		if (psSet->asSlots[uHole].pvElem == nullptr) {
			return ZEL_FALSE;
		}
		uHole = (uHole + 1U) & uMask;
	}
	// Backward shift: pull later members of the run into the hole when the
	// hole lies on their probe path, so no probe stops short of them.
	for (ZEL_UINT32 uNext = (uHole + 1U) & uMask; psSet->asSlots[uNext].pvElem != nullptr;
	     uNext = (uNext + 1U) & uMask) {
		const ZEL_UINT32 uHome = HomeSlot(psSet, psSet->asSlots[uNext].uHash);
		if (((uNext - uHome) & uMask) >= ((uNext - uHole) & uMask)) {
			psSet->asSlots[uHole] = psSet->asSlots[uNext];
			uHole = uNext;
		}
	}
	psSet->asSlots[uHole].pvElem = nullptr;
	psSet->uCount--;
	return ZEL_TRUE;
}

void HashSetForEach(const HASH_SET *psSet, PFN_HASH_SET_ELEMENT_CALLBACK pfCallback, void *pvCallbackData)
{
	for (ZEL_UINT32 uSlot = 0; uSlot < psSet->uSlots; uSlot++) {
		if (psSet->asSlots[uSlot].pvElem != nullptr) {
			pfCallback(pvCallbackData, psSet->asSlots[uSlot].pvElem);
		}
	}
}

void HashSetFree(ZOR_STATE *psState, HASH_SET *psSet)
{
	ZorFreeArray(psState, &psSet->asSlots, psSet->uSlots);
	psSet->asSlots = nullptr;
	psSet->uSlots = 0;
	psSet->uCount = 0;
}
