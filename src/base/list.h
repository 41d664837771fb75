// Intrusive doubly linked lists: the plain list with registered iterators
// that survive removals during a walk, sorted insertion, and the ordered
// list whose entries carry order keys for constant-time comparison.
//
// A list owns nothing: its entries are embedded in the listed records.
#ifndef ZOR_BASE_LIST_H
#define ZOR_BASE_LIST_H

#include <cstddef>

#include "api/talvern.h"

// The record that embeds an entry (or a tree node...) as its member `member`;
// NULL for NULL.
#define ZOR_CONTAINING_RECORD(ptr, TYPE, member)                                                         \
	((ptr) == nullptr ? static_cast<TYPE *>(nullptr)                                                     \
	                  : reinterpret_cast<TYPE *>(const_cast<char *>(reinterpret_cast<const char *>(ptr)) -          \
	                                             offsetof(TYPE, member)))

typedef struct ZOR_LIST_ENTRY_TAG {
	struct ZOR_LIST_ENTRY_TAG *psPrev;
	struct ZOR_LIST_ENTRY_TAG *psNext;
} ZOR_LIST_ENTRY;

struct LIST_ITERATOR_TAG;

// Zero-filled is empty.
typedef struct ZOR_LIST_TAG {
	ZOR_LIST_ENTRY *psHead;
	ZOR_LIST_ENTRY *psTail;
	struct LIST_ITERATOR_TAG *psFirstItr;
	struct LIST_ITERATOR_TAG *psLastItr;
} ZOR_LIST;

// A walk: ListItr_Init, then while bValid use psCurrent (NULL when the entry
// was removed meanwhile) and ListItr_Next; always ListItr_Finish at the end.
typedef struct LIST_ITERATOR_TAG {
	ZOR_LIST *psList;
	struct LIST_ITERATOR_TAG *psPrevItr;
	struct LIST_ITERATOR_TAG *psNextItr;
	ZOR_LIST_ENTRY *psNextEntry;
	ZOR_LIST_ENTRY *psPrevEntry;
	ZOR_LIST_ENTRY *psCurrent;
	ZEL_UINT32 bValid;
} LIST_ITERATOR;

// Negative when A goes before B.
typedef ZEL_INT32 (*PFN_LIST_COMPARE)(const ZOR_LIST_ENTRY *psA, const ZOR_LIST_ENTRY *psB);

void ListItr_Init(ZOR_LIST *psList, LIST_ITERATOR *psItr);
void ListItr_InitReverse(ZOR_LIST *psList, LIST_ITERATOR *psItr);
void ListItr_Next(LIST_ITERATOR *psItr);
void ListItr_Prev(LIST_ITERATOR *psItr);
void ListItr_Finish(LIST_ITERATOR *psItr);

// Removing and appending repair the saved neighbours of every registered
// iterator, so walks in progress stay valid.
void RemoveFromListFixItrs(ZOR_LIST *psList, ZOR_LIST_ENTRY *psEntry);

// Whether an entry whose links are cleared when it leaves is on psList.
inline ZEL_BOOL IsEntryInList(const ZOR_LIST *psList, const ZOR_LIST_ENTRY *psEntry)
{
	return (psEntry->psPrev != nullptr || psList->psHead == psEntry) ? ZEL_TRUE : ZEL_FALSE;
}
void AppendToListFixItrs(ZOR_LIST *psList, ZOR_LIST_ENTRY *psEntry);

// Inserts after every entry that does not order after it (so equal entries
// keep their insertion order). Iterators are not repaired.
void SortedListInsert(ZOR_LIST *psList, PFN_LIST_COMPARE pfCompare, ZOR_LIST_ENTRY *psEntry);
// Stable; quadratic in the length. Iterators are not repaired.
void SortListByInsertion(ZOR_LIST *psList, PFN_LIST_COMPARE pfCompare);

typedef struct ORDERED_LIST_ENTRY_TAG {
	struct ORDERED_LIST_ENTRY_TAG *psPrev;
	struct ORDERED_LIST_ENTRY_TAG *psNext;
	ZEL_UINT64 uOrderKey;
} ORDERED_LIST_ENTRY;

// Keys increase along the list when measured from uBaseKey modulo 2^64.
typedef struct ORDERED_LIST_TAG {
	ORDERED_LIST_ENTRY *psHead;
	ORDERED_LIST_ENTRY *psTail;
	ZEL_UINT64 uBaseKey;
} ORDERED_LIST;

// -1, 0 or 1 by the entries' positions in the list.
ZEL_INT32 OrderedList_Compare(const ORDERED_LIST *psList, const ORDERED_LIST_ENTRY *psEntryA,
                              const ORDERED_LIST_ENTRY *psEntryB);

#endif // ZOR_BASE_LIST_H
