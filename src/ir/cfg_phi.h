// How the block code reaches a PHI's entry in its block's PHI list. The entry
// lives in the PHI's parameter record; the block code goes through these
// helpers only.
#ifndef ZOR_IR_CFG_PHI_H
#define ZOR_IR_CFG_PHI_H

#include "ir/inst_types.h"

inline ZOR_LIST_ENTRY *PhiListEntry(INST *psPhi)
{
	return &psPhi->u.psPhi->sListEntry;
}

inline INST *PhiFromListEntry(const ZOR_LIST_ENTRY *psEntry)
{
	return PhiListEntryInst(psEntry);
}

// The one order of a block's PHI list, shared with the PHI record's own insertion.
inline ZEL_INT32 CompareBlockPhis(const ZOR_LIST_ENTRY *psA, const ZOR_LIST_ENTRY *psB)
{
	return ComparePhiListEntries(psA, psB);
}

#endif // ZOR_IR_CFG_PHI_H
