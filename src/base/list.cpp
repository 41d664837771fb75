/*
 * Keeps doubly linked lists whose walks survive changes made on the way. A list chains its
 * registered iterators, and an iterator carries its own copy of the neighbours, so removal and
 * append patch these copies before relinking the entries. An iterator is on that chain from init
 * to ListItr_Finish, so its storage must outlive that span. Sorted insertion and sorting change
 * entry links, head and tail but leave iterators alone.
 */
#include "base/list.h"

static void LinkIterator(ZOR_LIST *psList, LIST_ITERATOR *psItr)
{
	psItr->psList = psList;
	psItr->psNextItr = nullptr;
	psItr->psPrevItr = psList->psLastItr;
	if (psList->psLastItr != nullptr) {
		psList->psLastItr->psNextItr = psItr;
	} else {
		psList->psFirstItr = psItr;
	}
	psList->psLastItr = psItr;
}

// A null entry, as from an empty list, makes the iterator invalid at once, so the walk's loop body
// never runs.
static void StandOn(LIST_ITERATOR *psItr, ZOR_LIST_ENTRY *psEntry)
{
	psItr->psCurrent = psEntry;
	if (psEntry != nullptr) {
		psItr->psPrevEntry = psEntry->psPrev;
		psItr->psNextEntry = psEntry->psNext;
		psItr->bValid = ZEL_TRUE;
	} else {
		psItr->psPrevEntry = nullptr;
		psItr->psNextEntry = nullptr;
		psItr->bValid = ZEL_FALSE;
	}
}

void ListItr_Init(ZOR_LIST *psList, LIST_ITERATOR *psItr)
{
	StandOn(psItr, psList->psHead);
	LinkIterator(psList, psItr);
}

void ListItr_InitReverse(ZOR_LIST *psList, LIST_ITERATOR *psItr)
{
	StandOn(psItr, psList->psTail);
	LinkIterator(psList, psItr);
}

void ListItr_Next(LIST_ITERATOR *psItr)
{
	// Steps to the saved neighbour, not through psCurrent, which is null if the entry was removed.
	// With A, B, C and B removed while current, psNextEntry still holds C.
	ZOR_LIST_ENTRY *psEntry = psItr->psNextEntry;
	psItr->psCurrent = psEntry;
	if (psEntry != nullptr) {
		psItr->psPrevEntry = psEntry->psPrev;
		psItr->psNextEntry = psEntry->psNext;
	} else {
		psItr->psPrevEntry = nullptr;
		psItr->bValid = ZEL_FALSE;
	}
}

void ListItr_Prev(LIST_ITERATOR *psItr)
{
	ZOR_LIST_ENTRY *psEntry = psItr->psPrevEntry;
	psItr->psCurrent = psEntry;
	if (psEntry != nullptr) {
		psItr->psPrevEntry = psEntry->psPrev;
		psItr->psNextEntry = psEntry->psNext;
	} else {
		psItr->psNextEntry = nullptr;
		psItr->bValid = ZEL_FALSE;
	}
}

void ListItr_Finish(LIST_ITERATOR *psItr)
{
	// A null psList means the iterator is no longer registered, so a repeated call skips the
	// unlinking.
	ZOR_LIST *psList = psItr->psList;
	if (psList != nullptr) {
		if (psItr->psPrevItr != nullptr) {
			psItr->psPrevItr->psNextItr = psItr->psNextItr;
		} else {
			psList->psFirstItr = psItr->psNextItr;
		}
		if (psItr->psNextItr != nullptr) {
			psItr->psNextItr->psPrevItr = psItr->psPrevItr;
		} else {
			psList->psLastItr = psItr->psPrevItr;
		}
	}
	psItr->psList = nullptr;
	psItr->psPrevItr = nullptr;
	psItr->psNextItr = nullptr;
	psItr->psNextEntry = nullptr;
	psItr->psPrevEntry = nullptr;
	psItr->psCurrent = nullptr;
}

void RemoveFromListFixItrs(ZOR_LIST *psList, ZOR_LIST_ENTRY *psEntry)
{
	// Must run before the unlinking below, since the repairs read the entry's own links. bValid
	// stays set when the current entry goes, so the walk continues with a null psCurrent.
	for (LIST_ITERATOR *psItr = psList->psFirstItr; psItr != nullptr; psItr = psItr->psNextItr) {
		// The walk goes on from the saved neighbours.
		if (psItr->psCurrent == psEntry) {
			psItr->psCurrent = nullptr;
		}
		if (psItr->psNextEntry == psEntry) {
			psItr->psNextEntry = psEntry->psNext;
		}
		if (psItr->psPrevEntry == psEntry) {
			psItr->psPrevEntry = psEntry->psPrev;
		}
	}

	if (psEntry->psPrev != nullptr) {
		psEntry->psPrev->psNext = psEntry->psNext;
	} else {
		psList->psHead = psEntry->psNext;
	}
	if (psEntry->psNext != nullptr) {
		psEntry->psNext->psPrev = psEntry->psPrev;
	} else {
		psList->psTail = psEntry->psPrev;
	}
	// IsEntryInList relies on the cleared psPrev to tell that the entry has left.
	psEntry->psPrev = nullptr;
	psEntry->psNext = nullptr;
}

void AppendToListFixItrs(ZOR_LIST *psList, ZOR_LIST_ENTRY *psEntry)
{
	ZOR_LIST_ENTRY *psOldTail = psList->psTail;
	for (LIST_ITERATOR *psItr = psList->psFirstItr; psItr != nullptr; psItr = psItr->psNextItr) {
		// An iterator past the old tail, either way, meets the new entry next.
		if (psItr->psPrevEntry == psOldTail) {
			psItr->psPrevEntry = psEntry;
		}
		if (psItr->psNextEntry == nullptr) {
			psItr->psNextEntry = psEntry;
		}
	}

	psEntry->psPrev = psOldTail;
	psEntry->psNext = nullptr;
	if (psOldTail != nullptr) {
		psOldTail->psNext = psEntry;
	} else {
		psList->psHead = psEntry;
	}
	psList->psTail = psEntry;
}

// A null psBefore means insertion at the tail. The old psPrev of psBefore is read before it is
// overwritten, and the last step then links the predecessor or moves the head.
static void InsertBefore(ZOR_LIST *psList, ZOR_LIST_ENTRY *psBefore, ZOR_LIST_ENTRY *psEntry)
{
	psEntry->psNext = psBefore;
	if (psBefore != nullptr) {
		psEntry->psPrev = psBefore->psPrev;
		psBefore->psPrev = psEntry;
	} else {
		psEntry->psPrev = psList->psTail;
		psList->psTail = psEntry;
	}
	if (psEntry->psPrev != nullptr) {
		psEntry->psPrev->psNext = psEntry;
	} else {
		psList->psHead = psEntry;
	}
}

void SortedListInsert(ZOR_LIST *psList, PFN_LIST_COMPARE pfCompare, ZOR_LIST_ENTRY *psEntry)
{
	ZOR_LIST_ENTRY *psBefore = psList->psHead;
	// Passing equal entries keeps the order stable: inserting 2 into 1, 2, 3 stops at 3 and lands
	// after the existing 2.
	while (psBefore != nullptr && pfCompare(psEntry, psBefore) >= 0) {
		psBefore = psBefore->psNext;
	}
	InsertBefore(psList, psBefore, psEntry);
}

void SortListByInsertion(ZOR_LIST *psList, PFN_LIST_COMPARE pfCompare)
{
	ZOR_LIST sSorted = {};
	ZOR_LIST_ENTRY *psEntry = psList->psHead;
	while (psEntry != nullptr) {
		// Saved first because the insertion overwrites the entry's links.
		ZOR_LIST_ENTRY *psNext = psEntry->psNext;
		SortedListInsert(&sSorted, pfCompare, psEntry);
		psEntry = psNext;
	}
	// Only the ends are copied back, so the iterators registered on psList stay chained.
	psList->psHead = sSorted.psHead;
	psList->psTail = sSorted.psTail;
}

ZEL_INT32 OrderedList_Compare(const ORDERED_LIST *psList, const ORDERED_LIST_ENTRY *psEntryA,
                              const ORDERED_LIST_ENTRY *psEntryB)
{
	// Distances from the base are what increase along the list, wherever the keys wrap.
	ZEL_UINT64 uDistA = psEntryA->uOrderKey - psList->uBaseKey;
	// Unsigned subtraction handles the wrap: with base 2^64-2, keys 2^64-1 and 3 give distances 1
	// and 5, so the first orders earlier although its key is larger.
	ZEL_UINT64 uDistB = psEntryB->uOrderKey - psList->uBaseKey;
	if (uDistA < uDistB) {
		return -1;
	}
	return uDistA != uDistB ? 1 : 0;
}
