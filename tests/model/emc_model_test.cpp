#include <gtest/gtest.h>

#include "support/interp/emc_model.h"

namespace {

using Emc = std::vector<ZEL_UINT32>;
using Tests = std::vector<bool>;

// One instruction of a scenario: class, step, tests, counters afterwards and
// what the step reports.
struct EmcRow {
	EmcClass eClass;
	ZEL_UINT32 uAdjust;
	Tests abTest;
	Emc auAfter;
	bool bResult;
};

void RunRows(Emc auEmc, const std::vector<EmcRow> &asRows)
{
	for (size_t uRow = 0; uRow < asRows.size(); uRow++) {
		SCOPED_TRACE(uRow);
		bool bResult = EmcStep(asRows[uRow].eClass, asRows[uRow].uAdjust, asRows[uRow].abTest, auEmc);
		EXPECT_EQ(auEmc, asRows[uRow].auAfter);
		EXPECT_EQ(bResult, asRows[uRow].bResult);
	}
}

const Tests kNone = {false, false, false, false};
const Tests kAll = {true, true, true, true};

TEST(EmcModel, IfElseRestoresEveryCounter)
{
	// if (p) with p = 1, 0, 1 and a fourth instance already off at level 3:
	// the start disables where p == 0 (sense 0).
	RunRows({0, 0, 0, 3}, {
		{EmcClass::Start, 1, {false, true, false, true}, {0, 1, 0, 4}, true},
		{EmcClass::Else, 1, kNone, {1, 0, 1, 4}, true},
		{EmcClass::End, 1, kNone, {0, 0, 0, 3}, true},
	});
}

TEST(EmcModel, LoopWithBreakAndContinue)
{
	RunRows({0, 0, 0, 0}, {
		{EmcClass::Start, 2, kNone, {0, 0, 0, 0}, true},
		// Instance 0 breaks (level 2), instance 1 continues (level 1).
		{EmcClass::SetMask, 2, {false, true, true, true}, {2, 0, 0, 0}, true},
		{EmcClass::SetMask, 1, {true, false, true, true}, {2, 1, 0, 0}, true},
		{EmcClass::Else, 0, kNone, {2, 0, 0, 0}, true},
		// Instance 2 leaves at the test; the others go round again.
		{EmcClass::LoopTest, 2, {false, false, true, false}, {2, 0, 2, 0}, true},
		// Everyone leaves: the loop ends and re-enables them all.
		{EmcClass::LoopTest, 2, kAll, {0, 0, 0, 0}, false},
	});
}

TEST(EmcModel, MergedNestEndsInOneStep)
{
	// Two nested dynamic ifs with one end of step 2: the outer start steps by
	// 2, the inner one has the limit 1.
	Emc auEmc = {0, 0, 0, 5};
	EmcStep(EmcClass::Start, 2, {true, false, false, false}, auEmc);
	EXPECT_EQ(auEmc, (Emc{2, 0, 0, 7}));
	EmcStep(EmcClass::Start, 1, {false, true, false, false}, auEmc, true, 1);
	EXPECT_EQ(auEmc, (Emc{2, 1, 0, 7}));
	EmcStep(EmcClass::End, 2, kNone, auEmc);
	EXPECT_EQ(auEmc, (Emc{0, 0, 0, 5}));
}

TEST(EmcModel, SwitchLoopRunsEachSelectorGroupOnce)
{
	RunRows({0, 0, 0, 0}, {
		{EmcClass::Start, 2, kNone, {0, 0, 0, 0}, true},
		// First trip: instances 0 and 2 share the first selector.
		{EmcClass::SetMask, 1, {true, false, true, false}, {0, 1, 0, 1}, true},
		{EmcClass::SwitchLoop, 2, kNone, {2, 0, 2, 0}, true},
		{EmcClass::SetMask, 1, kAll, {2, 0, 2, 0}, true},
		{EmcClass::SwitchLoop, 2, kNone, {2, 2, 2, 2}, false},
		{EmcClass::End, 2, kNone, {0, 0, 0, 0}, true},
	});
}

} // namespace
