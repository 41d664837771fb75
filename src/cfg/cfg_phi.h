// How the block code reaches a PHI's entry in its block's PHI list. The entry
// lives in the PHI's parameter record; everything here goes through these
// three helpers so the list order has one definition.
#ifndef ZOR_CFG_CFG_PHI_H
#define ZOR_CFG_CFG_PHI_H

#include "ir/inst_types.h"

inline ZOR_LIST_ENTRY *PhiListEntry(INST *psPhi)
{
	return &psPhi->u.psPhi->sListEntry;
}

inline INST *PhiFromListEntry(const ZOR_LIST_ENTRY *psEntry)
{
	return ZOR_CONTAINING_RECORD(const_cast<ZOR_LIST_ENTRY *>(psEntry), PHI_PARAMS, sListEntry)->psInst;
}

// Ascending creation number; equal ones stay in insertion order.
inline ZEL_INT32 CompareBlockPhis(const ZOR_LIST_ENTRY *psA, const ZOR_LIST_ENTRY *psB)
{
	ZEL_UINT32 uIdA = PhiFromListEntry(psA)->uGlobalId;
	ZEL_UINT32 uIdB = PhiFromListEntry(psB)->uGlobalId;
	return uIdA < uIdB ? -1 : (uIdA > uIdB ? 1 : 0);
}

#endif // ZOR_CFG_CFG_PHI_H
