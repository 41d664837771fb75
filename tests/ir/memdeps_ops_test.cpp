// Memory dependency list operations: reset, defaults, copies and the
// buffer-type queries.
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "ir/memdeps.h"
#include "support/ir_fixture.h"
#include "support/zor_test.h"

namespace {

using Deps = std::vector<std::pair<ZEL_UINT32, ZEL_UINT32>>;

// Helpers that build single instructions and turn their dependency lists into pairs that can be
// compared.
class MemDepsOpsTest : public IrBuilderTest {
protected:
	INST *New(IOPCODE eOpcode)
	{
		INST *psInst = nullptr;
		Ok([&] { psInst = B.Inst(eOpcode); });
		return psInst;
	}

	// Returns the list as pairs of buffer type and buffer number, in stored order. An instruction
	// with no list gives the same empty result as one whose list is empty, so tests that care
	// about the difference call GetMemDeps directly.
	Deps Get(INST *psInst)
	{
		Deps asDeps;
		Ok([&] {
			const INST_MEMDEPS *psDeps = GetMemDeps(psState, psInst);
			for (ZEL_UINT32 uIdx = 0; psDeps != nullptr && uIdx < psDeps->uCount; uIdx++) {
				asDeps.emplace_back(psDeps->asBuffers[uIdx].eBufferType, psDeps->asBuffers[uIdx].uBufferNum);
			}
		});
		return asDeps;
	}

	void ExpectAbort(const char *pszText, const std::function<void()> &fnBody)
	{
		AbortResult sResult = S.RunCapture(fnBody);
		EXPECT_EQ(sResult.uCode, TV_ERR_INTERNAL);
		// The condition is matched together with the text around it, so a longer condition that
		// merely contains pszText does not pass.
		EXPECT_NE(sResult.sPrinted.find(std::string(": ") + pszText + " ***"), std::string::npos) << sResult.sPrinted;
	}
};

constexpr ZEL_UINT32 ANY = LDST_BUFFER_ANY;

TEST_F(MemDepsOpsTest, ResetLeavesOneDependencyOnAnyBufferOfTheType)
{
	INST *psInst = New(IST);
	Ok([&] {
		AddMemDep(psState, psInst, 4, 2);
		AddMemDep(psState, psInst, 9, 0);
		// Both earlier entries go, although neither is of type 8, and a single {8, any} takes
		// their place.
		ResetMemDeps(psState, psInst, 8);
	});
	EXPECT_EQ(Get(psInst), (Deps{{8, ANY}}));
	// A sample starts with {8, any}; resetting to the same type leaves it alone.
	INST *psSmp = New(ISMP);
	Ok([&] { ResetMemDeps(psState, psSmp, 8); });
	EXPECT_EQ(Get(psSmp), (Deps{{8, ANY}}));
}

TEST_F(MemDepsOpsTest, DefaultsAreLocalMemoryAndTypesSixAndSevenInOrder)
{
	INST *psInst = New(IMEMBARRIER);
	Ok([&] {
		// Type 6 is present before the defaults are added. It must keep its place at the front and
		// not be added again, so only local memory and type 7 follow it.
		AddMemDepAny(psState, psInst, 6);
		AddDefaultMemDeps(psState, psInst);
	});
	EXPECT_EQ(Get(psInst), (Deps{{6, ANY}, {LDST_BUFFER_TYPE_LOCALM, ANY}, {7, ANY}}));
}

TEST_F(MemDepsOpsTest, CopyReplacesTheListAndEmptiesItForASourceWithout)
{
	INST *psFrom = New(ILD);
	INST *psTo = New(IMEMBARRIER);
	Ok([&] {
		AddMemDep(psState, psFrom, 3, 1);
		AddMemDep(psState, psFrom, 7, ANY);
		// This entry must be gone after the copy, which replaces the list instead of merging into
		// it.
		AddMemDep(psState, psTo, 5, 5);
		CopyMemDeps(psState, psTo, psFrom);
	});
	EXPECT_EQ(Get(psTo), (Deps{{3, 1}, {7, ANY}}));
	// The copy has its own storage. With shared storage, changing or freeing one list would damage
	// the other.
	EXPECT_NE(GetMemDeps(psState, psTo)->asBuffers, GetMemDeps(psState, psFrom)->asBuffers);

	// A move has no dependency list. As a source it empties the destination's list.
	Ok([&] { CopyMemDeps(psState, psTo, New(IMOV)); });
	EXPECT_EQ(Get(psTo), Deps{});

	// Onto itself the list survives.
	Ok([&] { CopyMemDeps(psState, psFrom, psFrom); });
	EXPECT_EQ(Get(psFrom), (Deps{{3, 1}, {7, ANY}}));

	INST *psMov = New(IMOV);
	// As a destination, an instruction without a list is an error, because there is nowhere to put
	// the entries.
	ExpectAbort("psDestMemDeps != NULL", [&] { CopyMemDeps(psState, psMov, psFrom); });
}

TEST_F(MemDepsOpsTest, LongListsKeepEveryBufferInOrderThroughCopies)
{
	// The list's room doubles; copies and frees must agree on its size (the
	// fixture finds a block freed with the wrong size among those in use).
	INST *psFrom = New(ILD);
	INST *psTo = New(ILD);
	Deps asExpected;
	Ok([&] {
		for (ZEL_UINT32 u = 0; u < 37; u++) {
			AddMemDep(psState, psFrom, 3, u);
			// Each dependency is added twice and must be stored once, so 74 calls leave 37
			// entries.
			AddMemDep(psState, psFrom, 3, u);
			asExpected.emplace_back(3, u);
		}
		CopyMemDeps(psState, psTo, psFrom);
		// Appending after the copy tests that the copied list can still take entries, and that
		// psFrom stays at 37.
		AddMemDep(psState, psTo, 4, 0);
	});
	EXPECT_EQ(Get(psFrom), asExpected);
	asExpected.emplace_back(4, 0);
	EXPECT_EQ(Get(psTo), asExpected);
}

TEST_F(MemDepsOpsTest, BufferTypeQueries)
{
	struct {
		Deps asDeps;
		bool bType7;
		// Type 7 counts here too, so {7, 3} makes both answers true. Types 1, 4, 8 and 10 do not
		// count, while 0 and 9 do.
		bool bOther;
	} asCases[] = {
	    {{}, false, false},
	    {{{1, ANY}, {4, 2}, {8, ANY}, {10, 0}}, false, false},
	    {{{1, ANY}, {7, 3}}, true, true},
	    {{{0, 0}}, false, true},
	    {{{9, 1}, {4, 4}}, false, true},
	};
	for (const auto &sCase : asCases) {
		INST *psInst = New(IIDXLOAD);
		Ok([&] {
			for (const auto &sDep : sCase.asDeps) {
				AddMemDep(psState, psInst, sDep.first, sDep.second);
			}
			EXPECT_EQ(MemDepsIncludeBufferType7(psState, psInst), sCase.bType7 ? ZEL_TRUE : ZEL_FALSE);
			EXPECT_EQ(MemDepsIncludeOtherBufferTypes(psState, psInst), sCase.bOther ? ZEL_TRUE : ZEL_FALSE);
		});
	}
	INST *psMov = New(IMOV);
	// The two queries treat an instruction without a list differently: this one answers false,
	// while the type 7 query aborts.
	Ok([&] { EXPECT_EQ(MemDepsIncludeOtherBufferTypes(psState, psMov), ZEL_FALSE); });
	ExpectAbort("psMemDeps != NULL", [&] { MemDepsIncludeBufferType7(psState, psMov); });
	INST *psMov2 = New(IMOV);
	ExpectAbort("psMemDeps != NULL", [&] { ResetMemDeps(psState, psMov2, 3); });
}

TEST_F(MemDepsOpsTest, PointerGetterGivesTheListItself)
{
	INST *psInst = New(ILMATOM);
	INST *psMov = New(IMOV);
	Ok([&] {
		// Repeated calls give the same pointer, so the caller sees the instruction's own list and
		// not a fresh copy.
		EXPECT_EQ(GetMemDeps(psState, psInst), GetMemDeps(psState, psInst));
		EXPECT_EQ(GetMemDeps(psState, psMov), nullptr);
	});
}

} // namespace
