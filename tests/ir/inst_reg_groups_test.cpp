// Register groups per opcode, as tables.
#include <array>
#include <functional>
#include <string>
#include <vector>

#include "ir/inst_reg_groups.h"
#include "ir/inst_types.h"
#include "ir/operand.h"
#include "ir/vec_array.h"
#include "support/ir_fixture.h"
#include "support/zor_test.h"

namespace {

using Group = std::array<ZEL_UINT32, 3>;
using Groups = std::vector<Group>;

// Builds instructions operand by operand and reads their register groups back as plain {start,
// count, kind} triples, so that a table row can be compared with a single ==.
class RegGroupsTest : public IrBuilderTest {
protected:
	// An instruction with uArgs sources (every one a temporary unless listed
	// as unused) and uDests destinations.
	INST *New(IOPCODE eOpcode, ZEL_UINT32 uArgs, ZEL_UINT32 uDests, std::vector<ZEL_UINT32> auUnused = {})
	{
		INST *psInst = nullptr;
		Ok([&] {
			psInst = B.Inst(eOpcode);
			SetArgumentCount(psState, psInst, uArgs);
			SetDestCount(psState, psInst, uDests);
			// Sources are filled only after the counts are set, so each index written lies inside
			// the instruction's list. The unused marks follow in a second loop, because a later
			// SetSrc on the same index would replace them.
			for (ZEL_UINT32 uArg = 0; uArg < uArgs; uArg++) {
				SetSrc(psState, psInst, uArg, ZOR_REGTYPE_TEMP, uArg);
			}
			for (ZEL_UINT32 uArg : auUnused) {
				SetSrcUnused(psState, psInst, uArg);
			}
			for (ZEL_UINT32 uDest = 0; uDest < uDests; uDest++) {
				// Destination temporaries start at 20 to stay apart from the sources: the largest
				// instruction built here has 19 sources, which take temporaries 0 to 18.
				SetDest(psState, psInst, uDest, ZOR_REGTYPE_TEMP, 20 + uDest);
			}
		});
		return psInst;
	}

	// Copies the groups in the order the getter produced them, so the tables check that order as
	// well as the contents.
	Groups Get(const INST *psInst, bool bDest)
	{
		Groups asGroups;
		Ok([&] {
			INST_REG_GROUPS sGroups;
			if (bDest) {
				GetDestRegGroups(psState, psInst, &sGroups);
			} else {
				GetSrcRegGroups(psState, psInst, &sGroups);
			}
			for (ZEL_UINT32 uGroup = 0; uGroup < sGroups.uCount; uGroup++) {
				const INST_REG_GROUP &s = sGroups.asGroups[uGroup];
				asGroups.push_back({s.uStart, s.uCount, s.uKind});
			}
		});
		return asGroups;
	}

	// The text is matched between ": " and " ***", so it has to be the complete asserted
	// condition. Passing "uDestCount >= 1" would not match "psInst->uDestCount >= 1", and
	// rewording a condition in the library means changing the string here.
	void ExpectAbort(const char *pszText, const std::function<void()> &fnBody)
	{
		AbortResult sResult = S.RunCapture(fnBody);
		EXPECT_EQ(sResult.uCode, TV_ERR_INTERNAL);
		EXPECT_NE(sResult.sPrinted.find(std::string(": ") + pszText + " ***"), std::string::npos) << sResult.sPrinted;
	}

	void ExpectGroupsAbort(const INST *psInst, bool bDest, const char *pszText)
	{
		ExpectAbort(pszText, [&] {
			INST_REG_GROUPS sGroups;
			if (bDest) {
				GetDestRegGroups(psState, psInst, &sGroups);
			} else {
				GetSrcRegGroups(psState, psInst, &sGroups);
			}
		});
	}
};

TEST_F(RegGroupsTest, SourceGroupsByOpcode)
{
	INST *psStore = New(IST, 15, 0);
	INST *psWholeStore = New(IST, 14, 0);
	INST *psPck = New(IPCK, 3, 1);
	INST *psProgPack = New(IPROGPACK, 5, 1);
	INST *psSmp = New(ISMP, 19, 1);
	INST *psGroup14 = New(IGROUP14, 6, 3);
	INST *psItr = New(IFITERATION, 14, 1);
	INST *psItrP = New(IFITERATIONP, 11, 1);
	INST *psAtom2 = New(IMEMATOM, 8, 1);
	INST *psAtom1 = New(IMEMATOM, 5, 1);
	INST *psLmAtom2 = New(ILMATOM, 4, 1);
	INST *psLmAtomNone = New(ILMATOM_BARRIER, 4, 1);
	INST *psLmAtom1 = New(ILMATOM, 4, 1);
	// The grouping depends on these fields as well as on the opcode, so they are set before the
	// table calls Get. psWholeStore, psItrP and psAtom1 are left as created to cover the other
	// outcome for their opcodes.
	Ok([&] {
		psStore->u.psLdSt->uBurstLengthInBytes = 12;
		psPck->u.psPckTo->uChanCount = 3;
		psProgPack->u.psPackCount->uCount = 4;
		psSmp->u.psSmp->uDataSize = 3;
		psGroup14->u.psGroup14->uWord0 = 2;
		psItr->u.psIteration->uRepeat = 2;
		psAtom2->u.psMemAtomic->eOperation = 11;
		psLmAtom2->u.psLMAtom->eOperation = 11;
		psLmAtomNone->u.psLMAtom->eOperation = 17;
		psLmAtom1->u.psLMAtom->eOperation = 3;
	});

	// Rows follow the order of production, not of index: a load lists {8, 3, 2} before source 2.
	// Unused sources shorten or split groups. With 1, 4 and 5 unused, the blend's {0, 2, 0}
	// shrinks to {0, 1, 0} and {4, 2, 0} disappears. An empty list means that the opcode has no
	// grouping of its own.
	struct {
		INST *psInst;
		Groups asExpected;
	} asCases[] = {
	    {New(IPOUTWRITE, 1, 1), {{0, 1, 0}}},
	    {New(IPOUTWRITE, 4, 1), {{0, 2, 0}, {2, 1, 0}, {3, 1, 0}}},
	    {New(IPOUTREAD, 2, 1), {{0, 2, 0}}},
	    {New(ILD, 12, 1), {{0, 2, 1}, {8, 3, 2}, {2, 1, 0}, {3, 1, 0}, {4, 1, 0}, {5, 1, 0}, {6, 1, 0}, {7, 1, 0}}},
	    {New(ILDMOVPRIVATE, 12, 1),
	     {{0, 2, 1}, {8, 3, 2}, {2, 1, 0}, {3, 1, 0}, {4, 1, 0}, {5, 1, 0}, {6, 1, 0}, {7, 1, 0}}},
	    {psStore,
	     {{0, 1, 0}, {1, 1, 0}, {7, 1, 0}, {2, 2, 1}, {4, 1, 0}, {5, 1, 0}, {6, 1, 0}, {8, 3, 2}, {12, 3, 0}}},
	    {psWholeStore,
	     {{0, 1, 0}, {1, 1, 0}, {7, 1, 0}, {2, 2, 1}, {4, 1, 0}, {5, 1, 0}, {6, 1, 0}, {8, 3, 2}, {12, 1, 0},
	      {13, 1, 0}}},
	    {New(IIDF, 3, 0), {{0, 2, 1}, {2, 1, 0}}},
	    {psPck, {{0, 3, 0}}},
	    {New(IMOVHW, 5, 1, {2}), {{0, 1, 0}, {1, 1, 0}, {3, 2, 0}}},
	    {New(IMOVHW, 4, 1), {{0, 1, 0}, {1, 1, 0}, {2, 1, 0}, {3, 1, 0}}},
	    {psProgPack, {{0, 1, 0}, {1, 4, 0}}},
	    {psSmp, {{0, 3, 0}, {14, 1, 0}, {16, 1, 0}, {15, 1, 0}, {17, 1, 0}, {18, 1, 0}}},
	    {psGroup14, {{0, 2, 0}, {4, 1, 0}, {5, 1, 0}}},
	    {psItr, {{8, 6, 0}, {0, 1, 0}, {1, 1, 0}, {2, 1, 0}}},
	    {psItrP, {{8, 3, 0}, {5, 3, 0}, {0, 1, 0}, {1, 1, 0}, {2, 1, 0}}},
	    {psAtom2, {{0, 2, 1}, {2, 1, 0}, {3, 2, 0}, {5, 3, 2}}},
	    {psAtom1, {{0, 2, 1}, {2, 1, 0}, {3, 1, 0}}},
	    {psLmAtom2, {{0, 1, 0}, {1, 1, 0}, {2, 2, 0}}},
	    {psLmAtomNone, {{0, 1, 0}, {1, 1, 0}}},
	    {psLmAtom1, {{0, 1, 0}, {1, 1, 0}, {2, 1, 0}}},
	    {New(IPSB_BLEND, 7, 1, {1, 4, 5}), {{0, 1, 0}, {2, 2, 2}}},
	    {New(IPSB_BLEND, 7, 1), {{0, 2, 0}, {2, 2, 2}, {4, 2, 0}}},
	    {New(IMOV, 1, 1), {}},
	    {New(IFMAD, 3, 1), {}},
	};
	for (const auto &sCase : asCases) {
		EXPECT_EQ(Get(sCase.psInst, false), sCase.asExpected) << "opcode " << sCase.psInst->eOpcode;
	}
}

TEST_F(RegGroupsTest, SourceGroupChecks)
{
	ExpectGroupsAbort(New(IPOUTWRITE, 0, 1), false, "uArgCount > 0");
	ExpectGroupsAbort(New(IPOUTREAD, 3, 1), false, "uDataSrcCount == 1 || uDataSrcCount == 2");
	// The burst length is left unset, unlike in the table above. The sources from 12 on must then
	// number exactly two, but 15 - 12 leaves three.
	ExpectGroupsAbort(New(IST, 15, 0), false, "uRemainingArgumentCount == 2");
	// A count of two sources disagrees with uChanCount, which is left as created; the table's
	// passing case sets it to 3 for three sources.
	ExpectGroupsAbort(New(IPCK, 2, 1), false, "GetArgumentCount(psInst) == psInst->u.psPckTo->uChanCount");
	ExpectGroupsAbort(New(IPROGPACK, 3, 1), false,
	                  "GetArgumentCount(psInst) == (PROGPACK_DATA_START_ARG + uChanCount)");
}

TEST_F(RegGroupsTest, DestinationGroupsByOpcode)
{
	INST *psWholeLoad = New(ILD, 12, 2);
	INST *psLoad = New(ILD, 12, 3);
	INST *psIntHw = New(IINTHW, 5, 3);
	INST *psIntHwPlain = New(IINTHW, 5, 3);
	INST *psBlendUnused = New(IPSB_BLEND, 7, 4);
	Ok([&] {
		// The array register must exist before the two calls below can name it. A load that writes
		// a whole array gets one group per destination, while psLoad, with a burst length of 12,
		// gets its three destinations as one run.
		ZEL_UINT32 uArray = AddVecArrayReg(psState, ARRAY_TYPE_NORMAL, ZOR_UNDEF, ZOR_REGTYPE_TEMP, 4);
		SetArrayDest(psState, psWholeLoad, 0, uArray, 0);
		SetWholeArrayDest(psState, psWholeLoad, 1, uArray);
		psLoad->u.psLdSt->uBurstLengthInBytes = 12;
		psIntHw->u.psIntHw->b64BitDest = 1;
		// Only the pair holding the unused destination is trimmed: {0, 2, 0} becomes {0, 1, 0},
		// and {2, 2, 0} stays as it is.
		SetDestUnused(psState, psBlendUnused, 1);
	});
	struct {
		INST *psInst;
		Groups asExpected;
	} asCases[] = {
	    {New(IGROUP14, 6, 3), {{0, 2, 0}, {2, 1, 0}}},
	    {psWholeLoad, {{0, 1, 0}, {1, 1, 0}}},
	    {psLoad, {{0, 3, 0}}},
	    {psIntHw, {{0, 2, 0}, {1, 1, 0}, {2, 1, 0}}},
	    {psIntHwPlain, {}},
	    {psBlendUnused, {{0, 1, 0}, {2, 2, 0}}},
	    {New(IPSB_BLEND, 7, 1), {{0, 1, 0}}},
	    {New(IPSB_BLEND, 7, 2), {{0, 2, 0}}},
	    {New(ISMP, 19, 4), {{0, 4, 0}}},
	    {New(IFITERATIONP, 11, 2), {{0, 2, 0}}},
	    {New(IPOUTREAD, 1, 2), {{0, 2, 0}}},
	    {New(IMOVHW, 4, 0), {}},
	    {New(IMOV, 1, 1), {}},
	};
	for (const auto &sCase : asCases) {
		EXPECT_EQ(Get(sCase.psInst, true), sCase.asExpected) << "opcode " << sCase.psInst->eOpcode;
	}
}

TEST_F(RegGroupsTest, DestinationGroupChecks)
{
	ExpectGroupsAbort(New(IPOUTWRITE, 1, 3), true, "psInst->uDestCount == 1 || psInst->uDestCount == 2");
	ExpectGroupsAbort(New(IPSB_BLEND, 7, 0), true, "psInst->uDestCount >= 1");
	// Eleven groups fit; a twelfth does not.
	INST *psIntHw = New(IINTHW, 5, 10);
	// With b64BitDest set, the groups are the pair {0, 2, 0} plus a single one for each
	// destination from 1 on. Ten destinations therefore give 1 + 9 = 10 groups, and the twelve
	// used below would need 1 + 11 = 12.
	Ok([&] { psIntHw->u.psIntHw->b64BitDest = 1; });
	EXPECT_EQ(Get(psIntHw, true).size(), 10U);
	INST *psTooMany = New(IINTHW, 5, 12);
	Ok([&] { psTooMany->u.psIntHw->b64BitDest = 1; });
	ExpectGroupsAbort(psTooMany, true, "psGroups->uCount < ZOR_MAXIMUM_REGISTER_GROUP_COUNT");
}

TEST_F(RegGroupsTest, AddSourceGroupDropsTheUnusedTail)
{
	// Only source 0 is in use. The opcode plays no part, since the argument array is passed
	// directly.
	INST *psInst = New(IMOV, 4, 1, {1, 2, 3});
	Ok([&] {
		// Starts from zero because AddSrcRegGroup appends at uCount. The first call is cut from
		// two sources to one and keeps its kind of 1; the second covers only unused sources and
		// adds nothing.
		INST_REG_GROUPS sGroups = {};
		AddSrcRegGroup(psState, psInst->asArg, 0, 2, 1, &sGroups);
		AddSrcRegGroup(psState, psInst->asArg, 2, 2, 2, &sGroups);
		ASSERT_EQ(sGroups.uCount, 1U);
		EXPECT_EQ(sGroups.asGroups[0].uStart, 0U);
		EXPECT_EQ(sGroups.asGroups[0].uCount, 1U);
		EXPECT_EQ(sGroups.asGroups[0].uKind, 1U);
	});
}

TEST_F(RegGroupsTest, ForEachVisitsGroupsOrEveryOperandAlone)
{
	struct Visit {
		ZEL_BOOL bDest;
		Group sGroup;
		bool operator==(const Visit &s) const { return bDest == s.bDest && sGroup == s.sGroup; }
	};
	std::vector<Visit> asVisits;
	// The lambda captures nothing, so it can be passed as a plain function pointer; the list to
	// fill travels through pvUserData instead.
	auto pfRecord = [](ZOR_STATE *, INST *, ZEL_BOOL bDest, const INST_REG_GROUP *psGroup, void *pvUserData) {
		static_cast<std::vector<Visit> *>(pvUserData)->push_back(
		    Visit{bDest, {psGroup->uStart, psGroup->uCount, psGroup->uKind}});
	};
	INST *psIdf = New(IIDF, 3, 0);
	INST *psMad = New(IFMAD, 3, 1);
	// All three calls append to the same list, so their order fixes the expected one. IIDF is
	// visited by its two groups. IFMAD has none, so each operand arrives alone as {index, 1, 0},
	// with bDest telling its destination 0 from its source 0.
	Ok([&] {
		ForEachSrcRegGroup(psState, psIdf, pfRecord, &asVisits);
		ForEachSrcRegGroup(psState, psMad, pfRecord, &asVisits);
		ForEachDestRegGroup(psState, psMad, pfRecord, &asVisits);
	});
	std::vector<Visit> asExpected = {
	    {ZEL_FALSE, {0, 2, 1}}, {ZEL_FALSE, {2, 1, 0}}, {ZEL_FALSE, {0, 1, 0}}, {ZEL_FALSE, {1, 1, 0}},
	    {ZEL_FALSE, {2, 1, 0}}, {ZEL_TRUE, {0, 1, 0}},
	};
	EXPECT_TRUE(asVisits == asExpected);
}

} // namespace
