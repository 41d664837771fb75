// Register groups: random link, drop, relink, replace and align sequences
// against a plain model of chains; the index's invariants after every step;
// refusals that change nothing; the edge cases of links, bindings and fixed
// registers.
#include <algorithm>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "base/state_flags.h"
#include "ir/cfg.h"
#include "ir/emit.h"
#include "ir/fixed_reg.h"
#include "ir/inst_copy.h"
#include "ir/operand.h"
#include "ir/reg_groups.h"
#include "ir/vreg.h"
#include "support/interp/harness.h"
#include "support/ir_builder.h"
#include "support/ir_fixture.h"
#include "support/usedef_check.h"
#include "support/zor_test.h"

namespace {

// The index's own invariants, as text (empty when they hold).
std::string CheckIndex(ZOR_STATE *psState)
{
	// Problems are collected so that one failure shows them together; only a null index and a node
	// met twice end the check early.
	std::string sOut;
	const REGISTER_GROUP_INDEX *psIndex = psState->psRegGroupIndex;
	if (psIndex == nullptr) {
		return "no index";
	}
	// Serves two ends: catching a node that is reached again, and counting the nodes for the
	// comparison with the map.
	std::set<const REGISTER_GROUP *> sOnChains;
	for (const ZOR_LIST_ENTRY *psEntry = psIndex->sHeadList.psHead; psEntry != nullptr; psEntry = psEntry->psNext) {
		const REGISTER_GROUP *psHead = REGISTER_GROUP_FROM_HEAD_ENTRY(psEntry);
		if (psHead->psPrev != nullptr) {
			sOut += "head " + std::to_string(psHead->uRegister) + " has a predecessor\n";
		}
		for (const REGISTER_GROUP *psNode = psHead; psNode != nullptr; psNode = psNode->psNext) {
			// Has to return at once, because a chain that loops back on itself would keep this
			// walk going for ever.
			if (!sOnChains.insert(psNode).second) {
				return sOut + "node " + std::to_string(psNode->uRegister) + " reached twice\n";
			}
			// Head and alignment are stored in each node of a chain, so an edit that updates only
			// part of the chain shows up here.
			if (psNode->psHead != psHead || psNode->uSHAlignLog2 != psHead->uSHAlignLog2) {
				sOut += "node " + std::to_string(psNode->uRegister) + " has another head or alignment\n";
			}
			if (psNode->psNext != nullptr && psNode->psNext->psPrev != psNode) {
				sOut += "links after " + std::to_string(psNode->uRegister) + " are not mutual\n";
			}
			// The priority belongs to the link towards the next node. It must be none at the tail
			// and must not be none elsewhere, so both a leftover and a lost priority are caught.
			if ((psNode->psNext == nullptr) != (psNode->ePriority == REG_GROUP_PRI_NONE)) {
				sOut += "priority of " + std::to_string(psNode->uRegister) + " does not match its link\n";
			}
			if (FindRegisterGroup(psState, psNode->uRegister) != psNode) {
				sOut += "node " + std::to_string(psNode->uRegister) + " is not found by its register\n";
			}
		}
	}
	TREE_ITERATOR sIter;
	size_t uMapped = 0;
	for (TreeMapFirst(&psIndex->sGroupMap, &sIter); sIter.psCurrent != nullptr; TreeMapNext(&sIter)) {
		uMapped++;
	}
	// Chain nodes were each found in the map by their own register, so equal counts mean the map
	// holds no others. A node dropped from the head list but left in the map would give, say, 5
	// against 4.
	if (uMapped != sOnChains.size()) {
		sOut += "map holds " + std::to_string(uMapped) + " nodes, chains " + std::to_string(sOnChains.size()) + "\n";
	}
	return sOut;
}

// The plain model: per register its links, priority, operand flag, chain
// alignment and binding; the head list in order.
struct ModelFixed {
	// A uNumber of ZOR_UNDEF stands for a fixed register whose hardware number is not known;
	// uCount is how many consecutive registers it spans.
	ZEL_UINT32 uType;
	ZEL_UINT32 uNumber;
	ZEL_UINT32 uCount;
};

// Links are indices into Model::asNodes, with -1 for none. The defaults describe a node without
// links, alignment or binding, which is what Create and Replace rely on.
struct ModelNode {
	bool bExists = false;
	int iPrev = -1;
	int iNext = -1;
	// Priority and operand flag describe the link to iNext and go back to 0 and false when that
	// link is dropped.
	ZEL_UINT32 uPriority = 0;
	bool bOperand = false;
	// Log2 of the alignment, the same throughout a chain.
	ZEL_UINT32 uAlign = 0;
	// Index of the fixed register this one is bound to, or -1; uOffset is the position inside it.
	int iFixed = -1;
	ZEL_UINT32 uOffset = ZOR_UNDEF;

	bool operator==(const ModelNode &sOther) const
	{
		return bExists == sOther.bExists && iPrev == sOther.iPrev && iNext == sOther.iNext &&
		       uPriority == sOther.uPriority && bOperand == sOther.bOperand && uAlign == sOther.uAlign &&
		       iFixed == sOther.iFixed && uOffset == sOther.uOffset;
	}
};

// Repeats the chain rules on plain indices, so the real index can be compared with it after each
// edit. Registers without a node keep an entry whose bExists is false.
struct Model {
	std::vector<ModelFixed> asFixed;
	std::vector<ModelNode> asNodes;
	std::vector<int> aiHeads;

	// The head lists are compared in order, so each operation must append and erase heads in the
	// same sequence as the real one. The fixed registers are left out because no edit changes
	// them.
	bool operator==(const Model &sOther) const { return asNodes == sOther.asNodes && aiHeads == sOther.aiHeads; }

	// A new node is a chain of one and joins the end of the head list; an existing node is left as
	// it is.
	void Create(int i)
	{
		if (!asNodes[i].bExists) {
			asNodes[i] = ModelNode();
			asNodes[i].bExists = true;
			aiHeads.push_back(i);
		}
	}
	// Ends only because chains have no cycles, which CanLink sees to.
	int Head(int i) const
	{
		while (asNodes[i].iPrev >= 0) {
			i = asNodes[i].iPrev;
		}
		return i;
	}
	// Number of nodes before i, so 0 for a head.
	ZEL_UINT32 Position(int i) const
	{
		ZEL_UINT32 u = 0;
		for (i = asNodes[i].iPrev; i >= 0; i = asNodes[i].iPrev) {
			u++;
		}
		return u;
	}
	void SetAlign(int i, ZEL_UINT32 uAlign)
	{
		for (int j = Head(i); j >= 0; j = asNodes[j].iNext) {
			asNodes[j].uAlign = uAlign;
		}
	}
	// Takes -1 for a register without a node and counts it as unbound.
	bool Bound(int i) const { return i >= 0 && asNodes[i].bExists && asNodes[i].iFixed >= 0; }

	bool CanFixed(int iP, int iN) const
	{
		// Two unbound registers may be neighbours; a bound one next to an unbound one may not.
		if (!Bound(iP)) {
			return !Bound(iN);
		}
		if (!Bound(iN)) {
			return false;
		}
		const ModelFixed &sP = asFixed[asNodes[iP].iFixed];
		const ModelFixed &sN = asFixed[asNodes[iN].iFixed];
		if (sP.uType != sN.uType) {
			return false;
		}
		if (sP.uNumber != ZOR_UNDEF && sN.uNumber != ZOR_UNDEF) {
			// Known numbers are compared as hardware positions: number 10 at offset 0 is followed
			// by number 10 at offset 1, since 10 + 0 + 1 = 10 + 1. The sum is taken in 64 bits so
			// that it cannot wrap.
			return ZEL_UINT64(sP.uNumber) + asNodes[iP].uOffset + 1 == ZEL_UINT64(sN.uNumber) + asNodes[iN].uOffset;
		}
		// A known position cannot be compared with an unknown one, so the mixed case is refused.
		if (sP.uNumber != ZOR_UNDEF || sN.uNumber != ZOR_UNDEF) {
			return false;
		}
		if (asNodes[iP].iFixed == asNodes[iN].iFixed) {
			return asNodes[iP].uOffset + 1 == asNodes[iN].uOffset;
		}
		// Two different registers of unknown number may only meet end to start: with a count of 3
		// the first must be at offset 2 and the second at offset 0.
		return asNodes[iP].uOffset + 1 == sP.uCount && asNodes[iN].uOffset == 0;
	}

	bool CanLink(int iP, int iN, ZEL_UINT32 uPri, bool *pbBreak) const
	{
		*pbBreak = false;
		// A register without a node has no links or alignment that could object.
		if (iN < 0 || !asNodes[iN].bExists) {
			return true;
		}
		int iPrevOfN = asNodes[iN].iPrev;
		if (iPrevOfN >= 0 && iPrevOfN != iP) {
			// An equal priority is not enough to take the successor away from its present
			// predecessor.
			if (asNodes[iPrevOfN].uPriority >= uPri) {
				return false;
			}
			*pbBreak = true;
		}
		// If P is found by walking on from N, linking P to N would close a loop.
		for (int j = iN; j >= 0; j = asNodes[j].iNext) {
			if (j == iP) {
				return false;
			}
		}
		if (asNodes[iN].uAlign == 0 || iP < 0 || !asNodes[iP].bExists || iPrevOfN == iP) {
			return true;
		}
		// N's chain must start on a multiple of its alignment within the joined chain. For
		// alignment 2, which means 4 registers, P at position 3 gives 4 % 4 = 0 and is accepted,
		// while position 2 gives 3 and is refused.
		return ((1 + Position(iP)) % (1U << asNodes[iN].uAlign)) == 0;
	}

	// The node must have a successor, as iNext is used as an index without a check. The successor
	// becomes a head at the end of the list, and both parts keep their alignment.
	void Drop(int i)
	{
		int iNext = asNodes[i].iNext;
		asNodes[i].uPriority = 0;
		asNodes[i].bOperand = false;
		asNodes[iNext].iPrev = -1;
		aiHeads.push_back(iNext);
		asNodes[i].iNext = -1;
	}

	// All refusals come before the first change, so a false result leaves the model untouched.
	bool Add(int iP, int iN, bool bOperand, ZEL_UINT32 uPri)
	{
		// Read before Create runs, because the checks depend on whether the nodes existed when the
		// call was made.
		bool bPExists = asNodes[iP].bExists;
		bool bNExists = asNodes[iN].bExists;
		if (iP == iN || !CanFixed(bPExists ? iP : -1, bNExists ? iN : -1)) {
			return false;
		}
		bool bBreak = false;
		bool bCutPrev = false;
		if (bPExists) {
			if (asNodes[iP].iNext >= 0 && asNodes[iP].iNext != iN) {
				if (asNodes[iP].uPriority >= uPri) {
					return false;
				}
				bCutPrev = true;
			}
			if (!CanLink(iP, bNExists ? iN : -1, uPri, &bBreak)) {
				return false;
			}
			// Create comes before Drop since both append to the head list: a new N has to stand
			// ahead of P's cut-off successor.
			Create(iN);
			if (bCutPrev) {
				Drop(iP);
			}
		} else {
			// Without a node P cannot be N's predecessor already, so passing -1 makes whatever
			// precedes N count as a rival link.
			if (!CanLink(-1, bNExists ? iN : -1, uPri, &bBreak)) {
				return false;
			}
			Create(iP);
			Create(iN);
		}
		// Cutting off the old predecessor turns N into a head, which the erase further down
		// depends on.
		if (bBreak) {
			Drop(asNodes[iN].iPrev);
		}
		// Repeating an existing link can raise its priority or set the operand flag but never
		// lowers or clears them.
		asNodes[iP].uPriority = std::max(asNodes[iP].uPriority, uPri);
		asNodes[iP].bOperand = asNodes[iP].bOperand || bOperand;
		// The joined chain takes the larger alignment. It is set on both parts before they are
		// linked, since SetAlign walks only the chain it is given.
		ZEL_UINT32 uAlign = std::max(asNodes[iP].uAlign, asNodes[iN].uAlign);
		SetAlign(iP, uAlign);
		SetAlign(iN, uAlign);
		asNodes[iP].iNext = iN;
		// Unless it already follows P, N is a head at this point, so find is sure to return an
		// entry to erase.
		if (asNodes[iN].iPrev != iP) {
			aiHeads.erase(std::find(aiHeads.begin(), aiHeads.end(), iN));
			asNodes[iN].iPrev = iP;
		}
		return true;
	}

	// The new register takes the old one's place; the old one is left alone.
	bool Replace(int iFrom, int iTo)
	{
		// The reference survives Create, which assigns in place and never resizes asNodes.
		ModelNode &sOld = asNodes[iFrom];
		// A register without links or binding has nothing to pass on; returning here leaves iTo
		// without a node.
		if (!sOld.bExists || (sOld.iPrev < 0 && sOld.iNext < 0 && sOld.iFixed < 0)) {
			return false;
		}
		Create(iTo);
		ModelNode sNew = sOld;
		// Create listed iTo as a head, but it now stands in the middle or at the end of a chain,
		// while the old register is left as a chain of one. If the old register was a head, it
		// keeps its entry and iTo keeps the new one.
		if (sOld.iPrev >= 0) {
			asNodes[sOld.iPrev].iNext = iTo;
			aiHeads.erase(std::find(aiHeads.begin(), aiHeads.end(), iTo));
			aiHeads.push_back(iFrom);
		}
		if (sOld.iNext >= 0) {
			asNodes[sOld.iNext].iPrev = iTo;
		}
		asNodes[iTo] = sNew;
		// The reset also clears binding and alignment, so these now belong to the new register
		// only.
		asNodes[iFrom] = ModelNode();
		asNodes[iFrom].bExists = true;
		return true;
	}
};

class RegisterGroupTest : public IrBuilderTest {
protected:
	static constexpr ZEL_UINT32 kBase = 100;
	// A small pool makes the random picks collide often, so that occupied links, cycles and
	// refusals come up.
	static constexpr int kRegs = 12;

	// Nodes point at these elements, so the vector must not be refilled while an index built on it
	// is alive.
	std::vector<FIXED_REG> asFixedRegs;

	void SetUp() override
	{
		Ok([&] {
			psState->psSAOffsets = &sParams;
			CreateRegisterGroupIndex(psState);
		});
	}

	// Null for a register without a group; the tests hand that straight on as the node argument.
	REGISTER_GROUP *Node(int i) { return FindRegisterGroup(psState, kBase + static_cast<ZEL_UINT32>(i)); }

	// The model of what the index holds.
	Model Snapshot(const std::vector<ModelFixed> &asFixed)
	{
		// Registers outside kBase to kBase + 11 have no place in the model, so the tests must stay
		// within that range.
		Model sModel;
		sModel.asFixed = asFixed;
		sModel.asNodes.resize(kRegs);
		for (int i = 0; i < kRegs; i++) {
			const REGISTER_GROUP *psNode = Node(i);
			if (psNode == nullptr) {
				continue;
			}
			ModelNode &sNode = sModel.asNodes[i];
			sNode.bExists = true;
			sNode.iPrev = psNode->psPrev != nullptr ? static_cast<int>(psNode->psPrev->uRegister - kBase) : -1;
			sNode.iNext = psNode->psNext != nullptr ? static_cast<int>(psNode->psNext->uRegister - kBase) : -1;
			sNode.uPriority = psNode->ePriority;
			sNode.bOperand = psNode->bOperandLink != 0;
			sNode.uAlign = psNode->uSHAlignLog2;
			sNode.iFixed = -1;
			for (size_t f = 0; f < asFixedRegs.size(); f++) {
				// Nodes hold a pointer, so the binding is turned into an index by comparing
				// addresses.
				if (psNode->psFixedReg == &asFixedRegs[f]) {
					sNode.iFixed = static_cast<int>(f);
				}
			}
			sNode.uOffset = psNode->uFixedRegOffset;
		}
		for (const ZOR_LIST_ENTRY *psEntry = psState->psRegGroupIndex->sHeadList.psHead; psEntry != nullptr;
		     psEntry = psEntry->psNext) {
			sModel.aiHeads.push_back(static_cast<int>(REGISTER_GROUP_FROM_HEAD_ENTRY(psEntry)->uRegister - kBase));
		}
		return sModel;
	}

	ARG Temp(int i)
	{
		return ARG{ZOR_REGTYPE_TEMP, kBase + static_cast<ZEL_UINT32>(i), nullptr, 0};
	}

	// The state keeps a pointer to this, so it is a fixture member and not a local of SetUp.
	TALVERN_COMPILE_PARAMS sParams{};
};

TEST_F(RegisterGroupTest, RandomEditsMatchThePlainModelAndKeepTheInvariants)
{
	// Three fixed registers: shared of unknown number (3 registers), shared at
	// 10 (2), coefficient of unknown number (1).
	const std::vector<ModelFixed> asFixed = {
	    {ZOR_REGTYPE_SHARED, ZOR_UNDEF, 3}, {ZOR_REGTYPE_SHARED, 10, 2}, {ZOR_REGTYPE_COEFFICIENT, ZOR_UNDEF, 1}};
	// Each row is register, fixed register, offset. Registers 3 and 4 thus get hardware numbers 10
	// and 11, and 0 to 2 fill the register of unknown number.
	const int aiBound[][3] = {{0, 0, 0}, {1, 0, 1}, {2, 0, 2}, {3, 1, 0}, {4, 1, 1}, {5, 2, 0}};
	for (ZEL_UINT64 uSeed = 1; uSeed <= 40; uSeed++) {
		SCOPED_TRACE("seed " + std::to_string(uSeed));
		HarnessRng sRng(uSeed);
		Ok([&] {
			// The old index goes first, as its nodes may still point into asFixedRegs, which is
			// refilled below.
			FreeRegisterGroupIndex(psState);
			CreateRegisterGroupIndex(psState);
			asFixedRegs.assign(asFixed.size(), FIXED_REG{});
			for (size_t f = 0; f < asFixed.size(); f++) {
				asFixedRegs[f].sPReg.uType = asFixed[f].uType;
				asFixedRegs[f].sPReg.uNumber = asFixed[f].uNumber;
				asFixedRegs[f].uConsecutiveRegsCount = asFixed[f].uCount;
			}
			// Half the seeds bind registers 0 to 5.
			if ((uSeed % 2) == 0) {
				for (const auto &aiBind : aiBound) {
					// The bound nodes are made before the snapshot, so the model starts with them
					// as unlinked heads.
					REGISTER_GROUP *psNode = GetOrCreateRegisterGroup(psState, kBase + aiBind[0]);
					psNode->psFixedReg = &asFixedRegs[aiBind[1]];
					psNode->uFixedRegOffset = static_cast<ZEL_UINT32>(aiBind[2]);
				}
			}
		});
		// Taken once per seed. From here on the model changes by its own rules only, so a mistake
		// in the index cannot leak into it.
		Model sModel = Snapshot(asFixed);
		for (int iStep = 0; iStep < 300; iStep++) {
			int iA = static_cast<int>(sRng.Below(kRegs));
			int iB = static_cast<int>(sRng.Below(kRegs));
			ZEL_UINT32 uOp = sRng.Below(100);
			std::string sWhat;
			Model sBefore = sModel;
			ZEL_BOOL bDone = ZEL_TRUE;
			Ok([&] {
				// Of 100 draws, 55 link, 15 drop and 10 each relink, replace and align.
				if (uOp < 55) {
					ZEL_UINT32 uPri = 1 + sRng.Below(3);
					ZEL_BOOL bOperand = sRng.Chance(50) ? ZEL_TRUE : ZEL_FALSE;
					sWhat = "link " + std::to_string(iA) + " " + std::to_string(iB) + " pri " + std::to_string(uPri);
					bDone = AddRegisterGroupLink(psState, kBase + iA, Node(iA), kBase + iB, Node(iB), bOperand, uPri);
					EXPECT_EQ(bDone != 0, sModel.Add(iA, iB, bOperand != 0, uPri)) << sWhat;
				} else if (uOp < 70) {
					sWhat = "drop after " + std::to_string(iA);
					if (Node(iA) != nullptr && Node(iA)->psNext != nullptr) {
						DropRegisterGroupLink(psState, Node(iA));
						sModel.Drop(iA);
					}
				} else if (uOp < 80) {
					// Relink within the chain after a cut: the cut node's successor
					// follows a node of the part before it.
					REGISTER_GROUP *psCut = Node(iA);
					sWhat = "relink after " + std::to_string(iA);
					if (psCut != nullptr && psCut->psNext != nullptr) {
						REGISTER_GROUP *psNext = psCut->psNext;
						// Priority and operand flag are saved first because cutting the link
						// clears them.
						ZEL_UINT32 uPri = psCut->ePriority;
						ZEL_BOOL bOperand = psCut->bOperandLink;
						RelinkRegisterGroupNode(psState, psCut, psCut, psNext);
						int iNext = static_cast<int>(psNext->uRegister - kBase);
						sModel.Drop(iA);
						ZEL_UINT32 uAlign = sModel.asNodes[iNext].uAlign;
						// Add would apply the alignment rule to a link that is only being
						// restored: with alignment 2 and the cut after the head, 1 % 4 is not 0.
						// The alignment is therefore taken off and put back afterwards.
						sModel.SetAlign(iNext, 0);
						EXPECT_TRUE(sModel.Add(iA, iNext, bOperand != 0, uPri));
						sModel.SetAlign(iA, std::max(uAlign, sModel.asNodes[iA].uAlign));
					}
				} else if (uOp < 90) {
					sWhat = "replace " + std::to_string(iA) + " by " + std::to_string(iB);
					// The target must have no node, since the model's Replace would overwrite its
					// links.
					if (Node(iB) == nullptr) {
						ARG sFrom = Temp(iA);
						ARG sTo = Temp(iB);
						bDone = ReplaceRegisterInGroup(psState, &sFrom, &sTo);
						EXPECT_EQ(bDone != 0, sModel.Replace(iA, iB)) << sWhat;
					}
				} else {
					ZEL_UINT32 uAlign = sRng.Below(3);
					sWhat = "align " + std::to_string(iA) + " to " + std::to_string(uAlign);
					if (Node(iA) != nullptr) {
						SetGroupAlignment(psState, Node(iA), uAlign);
						sModel.SetAlign(iA, uAlign);
					}
				}
			});
			// The assertions stand outside the lambda because a fatal failure inside would leave
			// only the lambda and let the loop go on.
			ASSERT_EQ(CheckIndex(psState), "") << sWhat;
			Model sActual = Snapshot(asFixed);
			ASSERT_TRUE(sActual == sModel) << sWhat << " at step " << iStep;
			if (!bDone) {
				// bDone starts as true, so this runs only when a link or replacement was refused.
				ASSERT_TRUE(sActual == sBefore) << "a refusal changed the chains: " << sWhat;
			}
		}
	}
}

TEST_F(RegisterGroupTest, LinksGiveWayOnlyToAStrictlyHigherPriority)
{
	Ok([&] {
		// B follows C with a low priority.
		ASSERT_TRUE(AddRegisterGroupLink(psState, kBase + 2, nullptr, kBase + 1, nullptr, ZEL_FALSE, REG_GROUP_PRI_LOW));
		// Low against low: an equal priority does not displace the link from register 2.
		EXPECT_FALSE(AddRegisterGroupLink(psState, kBase + 0, nullptr, kBase + 1, Node(1), ZEL_FALSE, REG_GROUP_PRI_LOW));
		EXPECT_EQ(Node(0), nullptr) << "a refused link creates no node";
		EXPECT_TRUE(AddRegisterGroupLink(psState, kBase + 0, nullptr, kBase + 1, Node(1), ZEL_TRUE,
		                                 REG_GROUP_PRI_MANDATORY));
		EXPECT_EQ(Node(1)->psPrev, Node(0));
		// The displaced link must be cleared on register 2's side too, priority included.
		EXPECT_EQ(Node(2)->psNext, nullptr);
		EXPECT_EQ(Node(2)->ePriority, REG_GROUP_PRI_NONE);
		EXPECT_EQ(Node(0)->ePriority, REG_GROUP_PRI_MANDATORY);
		EXPECT_TRUE(Node(0)->bOperandLink);
		// A mandatory link is never broken; a cycle and a self link are refused.
		EXPECT_FALSE(AddRegisterGroupLink(psState, kBase + 2, Node(2), kBase + 1, Node(1), ZEL_FALSE,
		                                  REG_GROUP_PRI_MANDATORY));
		// Register 1 already follows 0, so this link would close a loop.
		EXPECT_FALSE(AddRegisterGroupLink(psState, kBase + 1, Node(1), kBase + 0, Node(0), ZEL_FALSE,
		                                  REG_GROUP_PRI_MANDATORY));
		EXPECT_FALSE(AddRegisterGroupLink(psState, kBase + 3, nullptr, kBase + 3, nullptr, ZEL_FALSE,
		                                  REG_GROUP_PRI_MANDATORY));
	});
	EXPECT_EQ(CheckIndex(psState), "");
}

TEST_F(RegisterGroupTest, AnAlignedChainTakesOnlyPredecessorChainsOfItsAlignment)
{
	Ok([&] {
		// C0-C1 aligned to 4; a chain of 3 before it is refused, one of 4 is taken.
		ASSERT_TRUE(AddRegisterGroupLink(psState, kBase + 0, nullptr, kBase + 1, nullptr, ZEL_FALSE,
		                                 REG_GROUP_PRI_MANDATORY));
		SetGroupAlignment(psState, Node(0), 2);
		// Two links make the chain 4-5-6, in which 6 is at position 2; 2 + 1 = 3 is no multiple of
		// 4.
		for (int i = 4; i < 6; i++) {
			ASSERT_TRUE(AddRegisterGroupLink(psState, kBase + i, Node(i), kBase + i + 1, Node(i + 1), ZEL_FALSE,
			                                 REG_GROUP_PRI_MANDATORY));
		}
		EXPECT_FALSE(AddRegisterGroupLink(psState, kBase + 6, Node(6), kBase + 0, Node(0), ZEL_FALSE,
		                                  REG_GROUP_PRI_MANDATORY));
		// Putting 3 in front moves 6 to position 3, and the link just refused becomes possible.
		ASSERT_TRUE(AddRegisterGroupLink(psState, kBase + 3, nullptr, kBase + 4, Node(4), ZEL_FALSE,
		                                 REG_GROUP_PRI_MANDATORY));
		EXPECT_TRUE(AddRegisterGroupLink(psState, kBase + 6, Node(6), kBase + 0, Node(0), ZEL_FALSE,
		                                 REG_GROUP_PRI_MANDATORY));
		// Both parts carry the larger alignment.
		EXPECT_EQ(Node(3)->uSHAlignLog2, 2U);
		EXPECT_EQ(Node(1)->psHead, Node(3));
	});
	EXPECT_EQ(CheckIndex(psState), "");
}

TEST_F(RegisterGroupTest, ReplacingAMiddleRegisterKeepsTheChainAsItWas)
{
	Ok([&] {
		for (int i = 0; i < 3; i++) {
			// The links get different marks: the first has high priority, the second the operand
			// flag, the third neither. A mix-up between them would show.
			ASSERT_TRUE(AddRegisterGroupLink(psState, kBase + i, Node(i), kBase + i + 1, Node(i + 1), i == 1,
			                                 i == 0 ? REG_GROUP_PRI_HIGH : REG_GROUP_PRI_MANDATORY));
		}
		// Aligned to 4: relinking the parts of the cut chain would ask their
		// heads for that alignment.
		SetGroupAlignment(psState, Node(0), 2);
		ARG sFrom = Temp(2);
		ARG sTo = Temp(7);
		EXPECT_TRUE(ReplaceRegisterInGroup(psState, &sFrom, &sTo));
		EXPECT_EQ(Node(1)->psNext, Node(7));
		EXPECT_EQ(Node(7)->psNext, Node(3));
		EXPECT_EQ(Node(0)->ePriority, REG_GROUP_PRI_HIGH);
		EXPECT_EQ(Node(1)->bOperandLink, ZEL_TRUE);
		// Register 7 takes over the link from 2 to 3 with its priority, and the chain's alignment
		// with it.
		EXPECT_EQ(Node(7)->ePriority, REG_GROUP_PRI_MANDATORY);
		EXPECT_EQ(Node(7)->uSHAlignLog2, 2U);
		EXPECT_EQ(Node(2)->psPrev, nullptr);
		EXPECT_EQ(Node(2)->psNext, nullptr);
		// A register alone and unbound has nothing to hand over.
		ARG sLone = Temp(2);
		ARG sOther = Temp(8);
		EXPECT_FALSE(ReplaceRegisterInGroup(psState, &sLone, &sOther));
	});
	EXPECT_EQ(CheckIndex(psState), "");
}

TEST_F(RegisterGroupTest, BindingsDecideWhichRegistersMayBeNeighbours)
{
	FIXED_REG asFixed[3] = {};
	struct Case {
		// -1 leaves that side unbound; its offset then plays no part.
		int iFixedP;
		ZEL_UINT32 uOffsetP;
		int iFixedN;
		ZEL_UINT32 uOffsetN;
		bool bExpected;
	};
	// 0: two shared registers of unknown number; 1: one more of unknown
	// number; 2: shared registers at 8.
	asFixed[0].sPReg = {ZOR_REGTYPE_SHARED, ZOR_UNDEF};
	asFixed[0].uConsecutiveRegsCount = 2;
	asFixed[1].sPReg = {ZOR_REGTYPE_SHARED, ZOR_UNDEF};
	asFixed[1].uConsecutiveRegsCount = 1;
	asFixed[2].sPReg = {ZOR_REGTYPE_SHARED, 8};
	asFixed[2].uConsecutiveRegsCount = 4;
	// Offset 1 is the last of register 0, so register 1 may follow it but not offset 0. For the
	// register at 8, 8 + 1 + 1 = 10 matches offset 2 and not offset 3. Known next to unknown fails
	// both ways.
	const Case asCases[] = {
	    {0, 0, 0, 1, true},   {0, 1, 0, 0, false}, {0, 1, 1, 0, true},  {0, 0, 1, 0, false},
	    {2, 1, 2, 2, true},   {2, 1, 2, 3, false}, {0, 1, 2, 0, false}, {2, 3, 1, 0, false},
	    {-1, 0, 0, 0, false}, {0, 0, -1, 0, false}, {-1, 0, -1, 0, true},
	};
	Ok([&] {
		for (const Case &sCase : asCases) {
			// These groups belong to no index; apart from the binding they are all zero.
			REGISTER_GROUP sP{};
			REGISTER_GROUP sN{};
			sP.psFixedReg = sCase.iFixedP >= 0 ? &asFixed[sCase.iFixedP] : nullptr;
			sP.uFixedRegOffset = sCase.uOffsetP;
			sN.psFixedReg = sCase.iFixedN >= 0 ? &asFixed[sCase.iFixedN] : nullptr;
			sN.uFixedRegOffset = sCase.uOffsetN;
			EXPECT_EQ(CanFixedRegsBeConsecutive(psState, &sP, &sN) != 0, sCase.bExpected)
			    << sCase.iFixedP << ":" << sCase.uOffsetP << " then " << sCase.iFixedN << ":" << sCase.uOffsetN;
		}
	});
}

// Fixed registers as programs declare them.
class FixedRegGroupChainTest : public IrBuilderTest {
protected:
	void SetUp() override
	{
		Ok([&] {
			B.SetCodeGenerated();
			EnableUseDefInfo(psState, true);
			// Each program gets its list before a test creates fixed registers in one of them.
			for (ZEL_UINT32 eProgram = 0; eProgram < PROGRAM_MAX; eProgram++) {
				psState->apsProgram[eProgram] = AllocFixedRegList(psState);
			}
			// One function of a single block serves as both first and last fragment, so its entry
			// and exit are the same block.
			psState->psMainFirstFragment = psState->psMainLastFragment = B.Func(1, "MAIN");
			psState->psMainLastFragment->eProgram = PROGRAM_MAIN;
			CreateRegisterGroupIndex(psState);
		});
	}

	FIXED_REG *Fixed(ZEL_UINT32 eLocation, ZEL_UINT32 uType, ZEL_UINT32 uNumber, const std::vector<ZEL_UINT32> &auRegs)
	{
		FIXED_REG *psFixedReg = CreateFixedReg(psState, PROGRAM_MAIN, eLocation, uType, uNumber,
		                                       static_cast<ZEL_UINT32>(auRegs.size()));
		psFixedReg->uVRegType = ZOR_REGTYPE_TEMP;
		for (ZEL_UINT32 uReg = 0; uReg < auRegs.size(); uReg++) {
			// The number is stored before the use-def call, which is told only the fixed register
			// and the slot.
			psFixedReg->auVRegNum[uReg] = auRegs[uReg];
			// An input defines its temporary when the program starts; other locations are recorded
			// as uses.
			if (eLocation == FIXED_REG_LOCATION_INPUT) {
				UseDefSetFixedRegDef(psState, psFixedReg, uReg);
			} else {
				UseDefSetFixedRegUse(psState, psFixedReg, uReg);
			}
		}
		return psFixedReg;
	}
};

TEST_F(FixedRegGroupChainTest, AnOutputNamingATemporaryTwiceReadsACopyOfTheSecond)
{
	Ok([&] {
		ZEL_UINT32 uTemp = GetNextTempRegister(psState);
		ZEL_UINT32 uOther = GetNextTempRegister(psState);
		INST *psDef = B.Append(psState->psMainLastFragment->sCfg.psEntry, IMOV);
		SetDest(psState, psDef, 0, ZOR_REGTYPE_TEMP, uTemp);
		SetSrc(psState, psDef, 0, ZOR_REGTYPE_IMMEDIATE, 5);
		// Slots 0 and 2 name the same temporary, but one register can hold only one place in a
		// chain, so slot 2 needs another.
		FIXED_REG *psOut = Fixed(FIXED_REG_LOCATION_OUTPUT, ZOR_REGTYPE_PIXEL_OUTPUT, 0, {uTemp, uOther, uTemp});
		SetupFixedVRegGroups(psState, psOut);

		// The copy at the program's end takes the move's own source.
		std::vector<INST *> apsInsts = BlockInsts(psState->psMainLastFragment->sCfg.psExit);
		// Entry and exit are one block here, so it holds the original move and then the added
		// copy.
		ASSERT_EQ(apsInsts.size(), 2U);
		INST *psCopy = apsInsts[1];
		EXPECT_EQ(psCopy->eOpcode, IMOV);
		EXPECT_EQ(psCopy->asArg[0].uType, ZOR_REGTYPE_IMMEDIATE);
		ZEL_UINT32 uCopy = psCopy->asDest[0].uNumber;
		EXPECT_EQ(psOut->auVRegNum[2], uCopy);
		EXPECT_EQ(psOut->auVRegNum[0], uTemp);
		// One mandatory chain, bound in order.
		for (ZEL_UINT32 uReg = 0; uReg < 3; uReg++) {
			const REGISTER_GROUP *psNode = FindRegisterGroup(psState, psOut->auVRegNum[uReg]);
			ASSERT_NE(psNode, nullptr);
			EXPECT_EQ(psNode->psFixedReg, psOut);
			EXPECT_EQ(psNode->uFixedRegOffset, uReg);
			// The mask must have the pixel output bit and no other, for the copy as well as for
			// the original temporaries.
			EXPECT_EQ(GetVRegister(psState, ZOR_REGTYPE_TEMP, psOut->auVRegNum[uReg])->sValidHwRegisterMask,
			          1U << ZOR_REGTYPE_PIXEL_OUTPUT);
			if (uReg > 0) {
				EXPECT_EQ(psNode->psPrev, FindRegisterGroup(psState, psOut->auVRegNum[uReg - 1]));
				EXPECT_EQ(psNode->psPrev->ePriority, REG_GROUP_PRI_MANDATORY);
				EXPECT_FALSE(psNode->psPrev->bOperandLink);
			}
		}
	});
}

TEST_F(FixedRegGroupChainTest, FixedRegistersThatContinueEachOtherFormOneChain)
{
	Ok([&] {
		std::vector<ZEL_UINT32> auTemps;
		for (int i = 0; i < 5; i++) {
			auTemps.push_back(GetNextTempRegister(psState));
		}
		FIXED_REG *psLow = Fixed(FIXED_REG_LOCATION_INPUT, ZOR_REGTYPE_VERTEX_INPUT, 4, {auTemps[0], auTemps[1]});
		// Continues the register before it: 4 + 1 + 1 = 6. The one at 9 does not, since 6 + 1 + 1
		// = 8.
		FIXED_REG *psHigh = Fixed(FIXED_REG_LOCATION_INPUT, ZOR_REGTYPE_VERTEX_INPUT, 6, {auTemps[2], auTemps[3]});
		// A gap of one register starts a chain of its own.
		FIXED_REG *psApart = Fixed(FIXED_REG_LOCATION_INPUT, ZOR_REGTYPE_VERTEX_INPUT, 9, {auTemps[4]});
		SetupFixedVRegGroups(psState, psLow);
		SetupFixedVRegGroups(psState, psHigh);
		SetupFixedVRegGroups(psState, psApart);
		EXPECT_EQ(FindRegisterGroup(psState, auTemps[2])->psPrev, FindRegisterGroup(psState, auTemps[1]));
		// The head has to reach the far end of the joined chain, not just the node at the seam.
		EXPECT_EQ(FindRegisterGroup(psState, auTemps[3])->psHead, FindRegisterGroup(psState, auTemps[0]));
		EXPECT_EQ(FindRegisterGroup(psState, auTemps[4])->psPrev, nullptr);
	});
	EXPECT_EQ(CheckIndex(psState), "");
}

TEST_F(FixedRegGroupChainTest, AnInputThatCannotBeChainedIsAnInternalError)
{
	// The input's registers are already linked the other way round.
	AbortResult sResult = S.RunCapture([&] {
		ZEL_UINT32 uFirst = GetNextTempRegister(psState);
		ZEL_UINT32 uSecond = GetNextTempRegister(psState);
		// The setup needs uFirst before uSecond, which would close a loop with this link. Even a
		// mandatory link is refused then, so the low priority here does not help.
		ASSERT_TRUE(AddRegisterGroupLink(psState, uSecond, nullptr, uFirst, nullptr, ZEL_TRUE, REG_GROUP_PRI_LOW));
		SetupFixedVRegGroups(psState, Fixed(FIXED_REG_LOCATION_INPUT, ZOR_REGTYPE_VERTEX_INPUT, 0, {uFirst, uSecond}));
	});
	EXPECT_EQ(sResult.uCode, TV_ERR_INTERNAL);
	// The condition can fail only for an input whose link was refused; for other locations it
	// holds whatever bRet is.
	EXPECT_NE(sResult.sPrinted.find("psFixedVReg->eLocation != FIXED_REG_LOCATION_INPUT || bRet"), std::string::npos)
	    << sResult.sPrinted;
}

} // namespace
