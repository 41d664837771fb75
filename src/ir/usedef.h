// Use/def chains: for every tracked register, the ordered set of all places
// that define or use it, kept exact by every operand edit.
#ifndef ZOR_IR_USEDEF_H
#define ZOR_IR_USEDEF_H

#include "base/list.h"
#include "base/state.h"
#include "data/tree_map.h"

struct INST_TAG;
struct CODEBLOCK_TAG;
struct FIXED_REG_TAG;
struct FUNC_TAG;
struct VREGISTER_TAG;
struct ARG_TAG;
struct REGISTER_LIVESET_TAG;

typedef enum USEDEF_TYPE_TAG : ZEL_UINT32 {
	USEDEF_TYPE_UNDEF = 0,
	USE_TYPE_OLDDEST = 1,
	USE_TYPE_SRC = 2,
	USE_TYPE_PREDICATE = 3,
	USE_TYPE_FIXEDREG = 4,
	USE_TYPE_FUNCOUTPUT = 5,
	USE_TYPE_SWITCH = 6,
	USE_TYPE_COND = 7,
	USE_TYPE_BRLT = 8,
	DEF_TYPE_INST = 9,
	DEF_TYPE_FIXEDREG = 10,
	DEF_TYPE_FUNCINPUT = 11,
	DEF_TYPE_BRLT = 12,
} USEDEF_TYPE;

#define USE_TYPE_FIRST 1U
#define USE_TYPE_FIRSTINSTUSE 1U
#define USE_TYPE_LASTINSTUSE 3U
#define USE_TYPE_LAST 8U
#define DEF_TYPE_FIRST 9U
#define DEF_TYPE_LAST 12U

typedef enum USEDEF_CONTAINER_TYPE_TAG : ZEL_UINT32 {
	USEDEF_CONTAINER_TYPE_NONE = 0,
	USEDEF_CONTAINER_TYPE_INST = 1,
	USEDEF_CONTAINER_TYPE_BLOCK = 2,
	USEDEF_CONTAINER_TYPE_FIXEDREG = 3,
	USEDEF_CONTAINER_TYPE_FUNC = 4,
} USEDEF_CONTAINER_TYPE;

extern const USEDEF_CONTAINER_TYPE g_aeUseDefContainerType[DEF_TYPE_LAST + 1];

struct USEDEF_CHAIN_TAG;

// One use or definition, embedded in its container. The container sets u,
// eType and uLocation once; only the link fields change afterwards.
typedef struct USEDEF_TAG {
	union {
		struct INST_TAG *psInst;
		struct CODEBLOCK_TAG *psBlock;
		struct FIXED_REG_TAG *psFixedReg;
		struct FUNC_TAG *psFunc;
		void *pvContainer;
	} u;
	USEDEF_TYPE eType;
	ZEL_UINT32 uLocation;
	TREE_NODE sNode;
	struct USEDEF_CHAIN_TAG *psUseDefChain;
} USEDEF;

// The chain of one register, at the start of the register's record.
typedef struct USEDEF_CHAIN_TAG {
	struct VREGISTER_TAG *psRegister;
	void *pvReserved;
	USEDEF *psDef;
	ZEL_UINT32 uUseDefCount;
	TREE_MAP_CORE sTree;
	ZOR_LIST_ENTRY sDeadChainListEntry;
	void *pvLinkData;
	void *psLinkAlways;
} USEDEF_CHAIN;

inline ZEL_BOOL UseDefIsUse(ZEL_UINT32 eType)
{
	return (eType >= USE_TYPE_FIRST && eType <= USE_TYPE_LAST) ? ZEL_TRUE : ZEL_FALSE;
}
inline ZEL_BOOL UseDefIsDef(ZEL_UINT32 eType)
{
	return (eType >= DEF_TYPE_FIRST && eType <= DEF_TYPE_LAST) ? ZEL_TRUE : ZEL_FALSE;
}
inline ZEL_BOOL UseDefIsInstUseDef(ZEL_UINT32 eType)
{
	return ((eType >= USE_TYPE_FIRSTINSTUSE && eType <= USE_TYPE_LASTINSTUSE) || eType == DEF_TYPE_INST) ? ZEL_TRUE
	                                                                                                     : ZEL_FALSE;
}
inline ZEL_BOOL UseDefIsBlockUseDef(ZEL_UINT32 eType)
{
	return (eType == USE_TYPE_SWITCH || eType == USE_TYPE_COND) ? ZEL_TRUE : ZEL_FALSE;
}
inline USEDEF_CONTAINER_TYPE UseDefGetContainerType(ZEL_UINT32 eType)
{
	return eType <= DEF_TYPE_LAST ? g_aeUseDefContainerType[eType] : USEDEF_CONTAINER_TYPE_NONE;
}

// Fills a record's fixed fields and leaves it unlinked.
inline void UseDefInitRecord(USEDEF *psRecord, void *pvContainer, USEDEF_TYPE eType, ZEL_UINT32 uLocation)
{
	psRecord->u.pvContainer = pvContainer;
	psRecord->eType = eType;
	psRecord->uLocation = uLocation;
	psRecord->sNode.psLeft = nullptr;
	psRecord->sNode.psRight = nullptr;
	psRecord->sNode.psParent = nullptr;
	psRecord->sNode.bRed = 0;
	psRecord->psUseDefChain = nullptr;
}

// Initialises an empty chain owned by psRegister.
void UseDefInitChain(USEDEF_CHAIN *psChain, struct VREGISTER_TAG *psRegister);

ZEL_INT32 UseDefCompare(void *pvUnused, const TREE_NODE *psNodeA, const TREE_NODE *psNodeB);
ZEL_INT32 UseDefCompareContainerOrder(USEDEF_CONTAINER_TYPE eContainerType, const void *pvContainerA,
                                      const void *pvContainerB);

ZEL_BOOL UseDefInfoValidForRegType(const ZEL_UINT32 *puFlags2, ZEL_UINT32 uType);
USEDEF_CHAIN *GetRegisterUseDefChain(ZOR_STATE *psState, ZEL_UINT32 uType, ZEL_UINT32 uNumber);
ZEL_BOOL SkipUseDefForArg(ZOR_STATE *psState, struct CODEBLOCK_TAG *psBlock, const struct ARG_TAG *psArg,
                          struct VREGISTER_TAG **ppsRegister);

void UseDefAddUse(ZOR_STATE *psState, USEDEF_CHAIN *psChain, USEDEF *psRecord);
void UseDefRemoveUse(ZOR_STATE *psState, USEDEF_CHAIN *psChain, USEDEF *psRecord);
void UseDefAddUseForReg(ZOR_STATE *psState, ZEL_UINT32 uType, ZEL_UINT32 uNumber, USEDEF *psRecord);
void UseDefAddUseForArg(ZOR_STATE *psState, const struct ARG_TAG *psArg, USEDEF *psRecord);
void UseDefDropUse(ZOR_STATE *psState, USEDEF *psRecord);
void UseDefDropDef(ZOR_STATE *psState, USEDEF *psRecord);

// Moves records to a new array of uNewCount (linked ones keep their chains);
// records past the old count are left for the caller. Frees the old array.
USEDEF *UseDefResizeRefArray(ZOR_STATE *psState, USEDEF *asOld, ZEL_UINT32 uOldCount, ZEL_UINT32 uNewCount);

void UseDefClearChain(ZOR_STATE *psState, USEDEF_CHAIN *psChain);
void UseDefDropInfoForType(ZOR_STATE *psState, ZEL_UINT32 uType);

void UseDefQueueChainForDCE(ZOR_STATE *psState, USEDEF_CHAIN *psChain);
ZEL_BOOL UseDefIsChainQueued(const ZOR_STATE *psState, const USEDEF_CHAIN *psChain);
// Takes a chain off the dead-chain list when it is on it.
void UseDefUnqueueChain(ZOR_STATE *psState, USEDEF_CHAIN *psChain);
void UseDefEliminateDeadInsts(ZOR_STATE *psState);

ZEL_UINT32 UseDefGetUseChanMask(ZOR_STATE *psState, const USEDEF *psUse);
ZEL_UINT32 UseDefGetUsedChanMask(ZOR_STATE *psState, const USEDEF_CHAIN *psChain);

void UseDefSetFixedRegDef(ZOR_STATE *psState, struct FIXED_REG_TAG *psFixedReg, ZEL_UINT32 uRegIdx);
void UseDefSetFixedRegUse(ZOR_STATE *psState, struct FIXED_REG_TAG *psFixedReg, ZEL_UINT32 uRegIdx);
void UseDefDropFixedRegDef(ZOR_STATE *psState, struct FIXED_REG_TAG *psFixedReg, ZEL_UINT32 uRegIdx);
void UseDefDropFixedRegUse(ZOR_STATE *psState, struct FIXED_REG_TAG *psFixedReg, ZEL_UINT32 uRegIdx);

void UseDefDropFuncInput(ZOR_STATE *psState, struct FUNC_TAG *psFunc, ZEL_UINT32 uIdx);
void UseDefMoveFuncInput(ZOR_STATE *psState, struct FUNC_TAG *psFunc, ZEL_UINT32 uToIdx, ZEL_UINT32 uFromIdx);

// Counts the registers j < uCount set in auMask and live in psLiveSet (of type
// uType, or elements j of array uArrayNum for ZOR_REGTYPE_REGARRAY). With
// asEntries, entry i gets the i-th counted register (whole: channel mask 15 in
// the function's parameter uFirstEntry + i), and array entries link the
// function's input or output record uFirstEntry + i into the array's chain.
ZEL_UINT32 CountLiveFuncIO(ZOR_STATE *psState, struct REGISTER_LIVESET_TAG *psLiveSet, const ZEL_UINT32 *auMask,
                           ZEL_UINT32 uType, ZEL_UINT32 uCount, ZEL_UINT32 uArrayNum, struct FUNC_TAG *psFunc,
                           ZEL_BOOL bInputs, struct ARG_TAG *asEntries, ZEL_UINT32 uFirstEntry);

#endif // ZOR_IR_USEDEF_H
