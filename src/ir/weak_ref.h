// Weak references: list entries naming an instruction or a block that drop
// out of their list when the target is freed, so a list only yields live targets.
#ifndef ZOR_IR_WEAK_REF_H
#define ZOR_IR_WEAK_REF_H

#include "ir/inst.h"

typedef enum WEAK_REF_TYPE_TAG : ZEL_UINT32 {
	WEAK_REF_TYPE_INST = 0,
	WEAK_REF_TYPE_BLOCK = 1,
} WEAK_REF_TYPE;

struct WEAK_REF_LIST_TAG;

typedef struct WEAK_REF_LINK_TAG {
	struct WEAK_REF_TAG *psPrev;
	struct WEAK_REF_TAG *psNext;
} WEAK_REF_LINK;

typedef struct WEAK_REF_TAG {
	WEAK_REF_TYPE eType;
	void *psTarget;
	WEAK_REF_LINK sTargetLink;
	struct WEAK_REF_LIST_TAG *psOwnerList;
	WEAK_REF_LINK sListLink;
} WEAK_REF;

typedef struct WEAK_REF_LIST_TAG {
	WEAK_REF *psHead;
	WEAK_REF *psTail;
} WEAK_REF_LIST;

void WeakRefListAddInst(ZOR_STATE *psState, WEAK_REF_LIST *psList, INST *psInst);
// At the head: popped next.
void WeakRefListPushInst(ZOR_STATE *psState, WEAK_REF_LIST *psList, INST *psInst);
void WeakRefListAddBlock(ZOR_STATE *psState, WEAK_REF_LIST *psList, struct CODEBLOCK_TAG *psBlock);
ZEL_BOOL WeakRefListPop(ZOR_STATE *psState, WEAK_REF_LIST *psList, INST **ppsInst, struct CODEBLOCK_TAG **ppsBlock);
// Frees every reference of a list.
void WeakRefListClear(ZOR_STATE *psState, WEAK_REF_LIST *psList);

// Called when a target is freed: every reference naming it leaves its list.
void WeakRefsReleaseTarget(ZOR_STATE *psState, WEAK_REF_TARGET_LIST *psTargetRefs);

#endif // ZOR_IR_WEAK_REF_H
