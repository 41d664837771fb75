// Unordered set of element pointers under a caller's hash and equality:
// open addressing with linear probing, grown by doubling through the state's
// allocator. The caller hashes what its equality compares (equal elements
// must hash alike); the set keeps each element's hash, so neither growth nor
// removal hashes again. Where an element lands depends only on the hashes and
// the order of insertions and removals, never on pointer values.
#ifndef ZOR_DATA_HASH_SET_H
#define ZOR_DATA_HASH_SET_H

#include "base/state.h"

// ZEL_TRUE when the stored element and the key are equal.
typedef ZEL_BOOL (*PFN_HASH_SET_EQUAL)(void *pvUserData, const void *pvStored, const void *pvKey);
typedef void (*PFN_HASH_SET_ELEMENT_CALLBACK)(void *pvData, void *pvElem);

// An empty slot has a NULL element.
typedef struct HASH_SET_SLOT_TAG {
	void *pvElem;
	ZEL_UINT32 uHash;
} HASH_SET_SLOT;

typedef struct HASH_SET_TAG {
	HASH_SET_SLOT *asSlots;
	// 0 or a power of two.
	ZEL_UINT32 uSlots;
	ZEL_UINT32 uCount;
	PFN_HASH_SET_EQUAL pfEqual;
	void *pvUserData;
} HASH_SET;

// Starts empty; nothing is allocated until the first insertion.
void HashSetInit(HASH_SET *psSet, PFN_HASH_SET_EQUAL pfEqual, void *pvUserData);
// The stored element equal to pvKey (whose hash is uHash), or NULL.
void *HashSetFind(const HASH_SET *psSet, ZEL_UINT32 uHash, const void *pvKey);
// Stores pvElem (not NULL) unless an equal element is stored: returns that
// one, or NULL when pvElem went in.
void *HashSetInsert(ZOR_STATE *psState, HASH_SET *psSet, ZEL_UINT32 uHash, void *pvElem);
// Removes pvElem itself (not an equal one), stored with hash uHash; returns
// whether it was there.
ZEL_BOOL HashSetRemove(HASH_SET *psSet, ZEL_UINT32 uHash, const void *pvElem);
// Visits every element in slot order (not sorted); the callback must not
// change the set.
void HashSetForEach(const HASH_SET *psSet, PFN_HASH_SET_ELEMENT_CALLBACK pfCallback, void *pvCallbackData);
// Frees the slots and leaves the set empty and usable.
void HashSetFree(ZOR_STATE *psState, HASH_SET *psSet);

// Mixes one more 32-bit word into a running hash.
inline ZEL_UINT32 HashCombine(ZEL_UINT32 uHash, ZEL_UINT32 uWord)
{
	uHash ^= uWord + 0x9E3779B9U + (uHash << 6) + (uHash >> 2);
	return uHash;
}

#endif // ZOR_DATA_HASH_SET_H
