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

#endif // ZOR_IR_CFG_PHI_H
