// Register groups: chains of temporaries that must occupy consecutive
// hardware registers of one bank, some bound to fixed registers, with a
// priority per link so that a weaker requirement gives way to a stronger one.
#ifndef ZOR_IR_REG_GROUPS_H
#define ZOR_IR_REG_GROUPS_H

#include "data/tree_map.h"

struct FIXED_REG_TAG;
struct ARG_TAG;
struct CREG_MOVE_TAG;

// Link priorities: a link is only broken for a strictly higher one.
#define REG_GROUP_PRI_NONE 0U
#define REG_GROUP_PRI_LOW 1U
#define REG_GROUP_PRI_HIGH 2U
#define REG_GROUP_PRI_MANDATORY 3U

// One node per grouped temporary; owned by the index.
typedef struct REGISTER_GROUP_TAG {
	// Entry of the index, keyed by uRegister.
	TREE_NODE sMapNode;
	// The register directly before and after this one; NULL at the ends.
	struct REGISTER_GROUP_TAG *psPrev;
	struct REGISTER_GROUP_TAG *psNext;
	struct REGISTER_GROUP_TAG *psHead;
	struct FIXED_REG_TAG *psFixedReg;
	// Log2 of the alignment of the chain head's hardware register; the same
	// on every node of a chain.
	ZEL_UINT32 uSHAlignLog2;
	// Index of this register in psFixedReg; ZOR_UNDEF when unbound.
	ZEL_UINT32 uFixedRegOffset;
	ZEL_UINT32 uRegister;
	// Priority of the link to psNext; REG_GROUP_PRI_NONE without one.
	ZEL_UINT32 ePriority;
	// The link to psNext was asked for by instruction operands.
	ZEL_UINT32 bOperandLink;
	// On the index's head list while psPrev is NULL.
	ZOR_LIST_ENTRY sHeadListEntry;
	union {
		// Set while the register is a group copy of the per-block set-up.
		struct CREG_MOVE_TAG *psCRegMove;
	} u;
} REGISTER_GROUP;

#define REGISTER_GROUP_FROM_HEAD_ENTRY(psEntry) ZOR_CONTAINING_RECORD(psEntry, REGISTER_GROUP, sHeadListEntry)

// The per-compile index of nodes (psState->psRegGroupIndex).
typedef struct REGISTER_GROUP_INDEX_TAG {
	TREE_MAP_CORE sGroupMap;
	// Chain heads in creation order.
	ZOR_LIST sHeadList;
} REGISTER_GROUP_INDEX;

// The index exists from the register-group step until register allocation;
// outside it no register has a group. Creating and freeing it sets and
// clears ZOR_FLAGS2_REGISTER_GROUPS_ACTIVE.
void CreateRegisterGroupIndex(ZOR_STATE *psState);
// Frees every node and the index.
void FreeRegisterGroupIndex(ZOR_STATE *psState);
void FreeRegisterGroupIndexElem(ZOR_STATE *psState, REGISTER_GROUP *psNode);
ZEL_INT32 CompareRegisterGroupKeys(void *pvUnused, const TREE_NODE *psA, const TREE_NODE *psB);

// The node of a temporary, or NULL when it has none or no index exists.
REGISTER_GROUP *FindRegisterGroup(ZOR_STATE *psState, ZEL_UINT32 uRegister);
REGISTER_GROUP *GetOrCreateRegisterGroup(ZOR_STATE *psState, ZEL_UINT32 uRegister);

// Number of nodes before and after the node in its chain.
ZEL_UINT32 GetGroupNodePosition(const REGISTER_GROUP *psNode);
ZEL_UINT32 GetGroupNodeSuccessorCount(const REGISTER_GROUP *psNode);

void SetGroupAlignment(ZOR_STATE *psState, REGISTER_GROUP *psNode, ZEL_UINT32 uAlignLog2);

// Whether psNode may directly follow psPrevNode (either may be NULL);
// *pbBreakNodeLink says psNode's present predecessor link must be cut first.
ZEL_BOOL CanLinkGroupNodes(ZOR_STATE *psState, const REGISTER_GROUP *psPrevNode, const REGISTER_GROUP *psNode,
                           ZEL_UINT32 ePriority, ZEL_BOOL *pbBreakNodeLink);
// Whether the bindings allow psNode's register directly after psPrevNode's.
ZEL_BOOL CanFixedRegsBeConsecutive(ZOR_STATE *psState, const REGISTER_GROUP *psPrevNode,
                                   const REGISTER_GROUP *psNode);

// Makes uNextReg directly follow uPrevReg; FALSE, with nothing changed, when
// refused. Missing nodes are created only when the link is made.
ZEL_BOOL AddRegisterGroupLink(ZOR_STATE *psState, ZEL_UINT32 uPrevReg, REGISTER_GROUP *psPrevNode,
                              ZEL_UINT32 uNextReg, REGISTER_GROUP *psNextNode, ZEL_BOOL bOperandLink,
                              ZEL_UINT32 ePriority);
// Cuts the chain after psNode, which must have a successor.
void DropRegisterGroupLink(ZOR_STATE *psState, REGISTER_GROUP *psNode);
// Cuts after psCutNode and links psNextNode after psPrevNode with the cut
// link's priority and operand flag; the link must succeed.
void RelinkRegisterGroupNode(ZOR_STATE *psState, REGISTER_GROUP *psCutNode, REGISTER_GROUP *psPrevNode,
                             REGISTER_GROUP *psNextNode);
// Temporary psTo (which has no node) takes psFrom's place in its chain and
// its binding; FALSE when psFrom's register has no links and no binding.
ZEL_BOOL ReplaceRegisterInGroup(ZOR_STATE *psState, const struct ARG_TAG *psFrom, const struct ARG_TAG *psTo);

// Links the temporaries of asSetArg in order (each link must be allowed).
void MakeArgsConsecutive(ZOR_STATE *psState, const struct ARG_TAG *asSetArg, ZEL_UINT32 uCount,
                         ZEL_UINT32 ePriority, ZEL_UINT32 uSHAlignLog2);
// psSecond occupies the register after psFirst's: linked for temporaries,
// checked for every other operand.
void RequireConsecutiveArgs(ZOR_STATE *psState, const struct ARG_TAG *psFirst, const struct ARG_TAG *psSecond,
                            ZEL_UINT32 ePriority);
// FALSE for temporaries while no index exists.
ZEL_BOOL CanMakeArgsConsecutive(ZOR_STATE *psState, const struct ARG_TAG *psFirst, const struct ARG_TAG *psSecond,
                                ZEL_UINT32 ePriority);
// Whether psArg may follow asArg[uIdx - 1] in a burst (or repeat asArg[0]).
ZEL_BOOL CanAppendBurstArgs(ZOR_STATE *psState, const struct ARG_TAG *asArg, const struct ARG_TAG *psArg,
                            ZEL_UINT32 uIdx, ZEL_BOOL bSameValue);

// Binds the temporaries of a fixed register to it in one mandatory chain,
// copying those that cannot be bound where the fixed register is an output.
void SetupFixedVRegGroups(ZOR_STATE *psState, struct FIXED_REG_TAG *psFixedVReg);

#endif // ZOR_IR_REG_GROUPS_H
