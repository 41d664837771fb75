#include "data/assignment.h"

#include <algorithm>
#include <cstdint>
#include <numeric>
#include <random>
#include <vector>

#include "support/zor_test.h"

namespace {

using Weights = std::vector<ZEL_UINT32>;
using Result = std::vector<ZEL_UINT32>;

const ZEL_UINT32 NONE = ZOR_UNDEF;

class Assignment : public ZorStateTest {
protected:
	Result Solve(ZEL_UINT32 uSize, const Weights &auWeights)
	{
		// Guard words past the end catch writes beyond row n - 1.
		Result auResult(uSize + 2, 0xA5A5A5A5U);
		Weights auCopy = auWeights;
		ASSIGNMENT_MATRIX sMatrix = {uSize, auCopy.data()};
		Ok([&] { SolveMaxWeightAssignment(psState, &sMatrix, auResult.data()); });
		EXPECT_EQ(auCopy, auWeights) << "matrix changed";
		EXPECT_EQ(auResult[uSize], 0xA5A5A5A5U);
		EXPECT_EQ(auResult[uSize + 1], 0xA5A5A5A5U);
		auResult.resize(uSize);
		return auResult;
	}
};

ZEL_UINT32 W(ZEL_UINT32 uSize, const Weights &auWeights, ZEL_UINT32 uRow, ZEL_UINT32 uCol)
{
	return auWeights[static_cast<size_t>(uRow) * uSize + uCol];
}

// What a full pairing is reported as: zero-weight pairs become NONE.
Result Reported(ZEL_UINT32 uSize, const Weights &auWeights, const std::vector<ZEL_UINT32> &auPerm)
{
	Result auOut(uSize);
	for (ZEL_UINT32 r = 0; r < uSize; r++) {
		auOut[r] = W(uSize, auWeights, r, auPerm[r]) != 0 ? auPerm[r] : NONE;
	}
	return auOut;
}

// The reported pairs are distinct columns of non-zero weight; returns their total.
uint64_t CheckValidAndTotal(ZEL_UINT32 uSize, const Weights &auWeights, const Result &auResult)
{
	std::vector<bool> abUsed(uSize, false);
	uint64_t uTotal = 0;
	for (ZEL_UINT32 r = 0; r < uSize; r++) {
		if (auResult[r] == NONE) {
			continue;
		}
		EXPECT_LT(auResult[r], uSize) << "row " << r;
		if (auResult[r] >= uSize) {
			continue;
		}
		EXPECT_FALSE(abUsed[auResult[r]]) << "column " << auResult[r] << " used twice";
		abUsed[auResult[r]] = true;
		EXPECT_NE(W(uSize, auWeights, r, auResult[r]), 0U) << "row " << r << " reported on a zero weight";
		uTotal += W(uSize, auWeights, r, auResult[r]);
	}
	return uTotal;
}

// Independent model of the labelled search with slacks recomputed from
// scratch over the tree rows in the order they joined, so the tie-breaking
// (lowest row and column, earliest tree row as slack source, zero-slack
// columns taken in ascending order as rows join) is checked without sharing
// any bookkeeping with the solver.
Result ModelAssignment(ZEL_UINT32 n, const Weights &auWeights)
{
	std::vector<int64_t> lx(n, 0), ly(n, 0);
	std::vector<int> xy(n, -1), yx(n, -1);
	auto w = [&](int r, int c) { return static_cast<int64_t>(W(n, auWeights, r, c)); };
	for (ZEL_UINT32 r = 0; r < n; r++) {
		for (ZEL_UINT32 c = 0; c < n; c++) {
			lx[r] = std::max(lx[r], w(r, c));
		}
	}
	for (ZEL_UINT32 r = 0; r < n; r++) {
		for (ZEL_UINT32 c = 0; c < n; c++) {
			if (yx[c] < 0 && w(r, c) == lx[r] + ly[c]) {
				xy[r] = c;
				yx[c] = r;
				break;
			}
		}
	}
	for (;;) {
		int root = -1;
		for (ZEL_UINT32 r = 0; r < n && root < 0; r++) {
			if (xy[r] < 0) {
				root = static_cast<int>(r);
			}
		}
		if (root < 0) {
			break;
		}
		std::vector<int> treeRows{root}, pred(n, -1);
		std::vector<bool> inS(n, false), inT(n, false);
		inS[root] = true;
		pred[root] = -2;
		size_t head = 0;
		auto augment = [&](int r, int c) {
			while (r != -2) {
				int old = xy[r];
				xy[r] = c;
				yx[c] = r;
				r = pred[r];
				c = old;
			}
		};
		auto join = [&](int c, int from) {
			inT[c] = true;
			int r = yx[c];
			if (!inS[r]) {
				inS[r] = true;
				pred[r] = from;
				treeRows.push_back(r);
			}
		};
		auto slackOf = [&](int c, int *pSrc) {
			int64_t best = INT64_MAX;
			for (int r : treeRows) {
				int64_t s = lx[r] + ly[c] - w(r, c);
				if (s < best) {
					best = s;
					*pSrc = r;
				}
			}
			return best;
		};
		bool bDone = false;
		while (!bDone) {
			while (!bDone && head < treeRows.size()) {
				int r = treeRows[head++];
				for (int c = 0; c < static_cast<int>(n) && !bDone; c++) {
					if (!inT[c] && w(r, c) == lx[r] + ly[c]) {
						if (yx[c] < 0) {
							augment(r, c);
							bDone = true;
						} else {
							join(c, r);
						}
					}
				}
			}
			if (bDone) {
				break;
			}
			int64_t delta = INT64_MAX;
			for (ZEL_UINT32 c = 0; c < n; c++) {
				int src;
				if (!inT[c]) {
					delta = std::min(delta, slackOf(static_cast<int>(c), &src));
				}
			}
			for (ZEL_UINT32 u = 0; u < n; u++) {
				if (inS[u]) {
					lx[u] -= delta;
				}
				if (inT[u]) {
					ly[u] += delta;
				}
			}
			for (int c = 0; c < static_cast<int>(n) && !bDone; c++) {
				int src = -1;
				if (!inT[c] && slackOf(c, &src) == 0) {
					if (yx[c] < 0) {
						augment(src, c);
						bDone = true;
					} else {
						join(c, src);
					}
				}
			}
		}
	}
	Result auOut(n);
	for (ZEL_UINT32 r = 0; r < n; r++) {
		auOut[r] = w(r, xy[r]) != 0 ? static_cast<ZEL_UINT32>(xy[r]) : NONE;
	}
	return auOut;
}

// Best total over subsets of columns, for sizes past brute force.
uint64_t BestTotalByDp(ZEL_UINT32 n, const Weights &auWeights)
{
	std::vector<int64_t> best(size_t{1} << n, -1);
	best[0] = 0;
	for (size_t mask = 0; mask < best.size(); mask++) {
		if (best[mask] < 0) {
			continue;
		}
		ZEL_UINT32 r = static_cast<ZEL_UINT32>(__builtin_popcountll(mask));
		if (r == n) {
			continue;
		}
		for (ZEL_UINT32 c = 0; c < n; c++) {
			if (!(mask & (size_t{1} << c))) {
				size_t next = mask | (size_t{1} << c);
				best[next] = std::max(best[next], best[mask] + static_cast<int64_t>(W(n, auWeights, r, c)));
			}
		}
	}
	return static_cast<uint64_t>(best.back());
}

struct HandCase {
	const char *pszWhat;
	ZEL_UINT32 uSize;
	Weights auWeights;
	Result auExpected;
};

TEST_F(Assignment, HandWorkedCases)
{
	const HandCase asCases[] = {
	    {"heavier total beats the greedy column", 2, {3, 1, 3, 2}, {0, 1}},
	    {"zero row is matched but reported as none", 2, {0, 0, 5, 1}, {NONE, 0}},
	    {"all zeros", 3, Weights(9, 0), {NONE, NONE, NONE}},
	    {"equal weights give the identity", 4, Weights(16, 7), {0, 1, 2, 3}},
	    {"single zero", 1, {0}, {NONE}},
	    {"single weight", 1, {9}, {0}},
	    // Greedy leaves row 2 open; the search from it walks row 0 before
	    // row 1, and row 0 finds column 2 free, so of the two optima the one
	    // with row 0 on column 2 is reported.
	    {"search order picks among equal optima", 3, {1, 1, 1, 1, 1, 1, 1, 0, 0}, {2, 1, 0}},
	    // Both tree rows give column 1 the same slack; the root set it first
	    // and keeps it, so the root takes the zero-weight column.
	    {"equal slack keeps the earlier source row", 2, {3, 0, 3, 0}, {0, NONE}},
	    // A 2 x 3 problem padded to square with a zero row.
	    {"padded rectangular input", 3, {4, 5, 1, 4, 9, 2, 0, 0, 0}, {0, 1, NONE}},
	};
	for (const HandCase &c : asCases) {
		EXPECT_EQ(Solve(c.uSize, c.auWeights), c.auExpected) << c.pszWhat;
	}
}

TEST_F(Assignment, EmptyMatrixWritesNothing)
{
	ZEL_UINT32 uGuard = 0x12345678U;
	ASSIGNMENT_MATRIX sMatrix = {0, nullptr};
	Ok([&] { SolveMaxWeightAssignment(psState, &sMatrix, &uGuard); });
	EXPECT_EQ(uGuard, 0x12345678U);
}

// Random matrices up to 6 x 6, many of them full of equal weights and zeros,
// against every permutation.
TEST_F(Assignment, MatchesBruteForceAndTieBreaking)
{
	std::mt19937 sRng(1146);
	const ZEL_UINT32 auRanges[] = {1, 2, 3, 5, 30, 1000};
	for (int iRound = 0; iRound < 3000; iRound++) {
		ZEL_UINT32 n = 1 + sRng() % 6;
		ZEL_UINT32 uRange = auRanges[sRng() % 6];
		Weights auWeights(n * n);
		for (ZEL_UINT32 &u : auWeights) {
			u = sRng() % (uRange + 1);
		}
		// Zero rows or columns stand for a rectangular problem padded to square.
		if (sRng() % 4 == 0) {
			ZEL_UINT32 uPad = sRng() % n;
			bool bRow = sRng() % 2 == 0;
			for (ZEL_UINT32 i = 0; i < n; i++) {
				auWeights[bRow ? uPad * n + i : i * n + uPad] = 0;
			}
		}

		Result auResult = Solve(n, auWeights);
		uint64_t uTotal = CheckValidAndTotal(n, auWeights, auResult);

		std::vector<ZEL_UINT32> auPerm(n);
		std::iota(auPerm.begin(), auPerm.end(), 0U);
		uint64_t uBest = 0;
		std::vector<Result> aauOptima;
		do {
			uint64_t uSum = 0;
			for (ZEL_UINT32 r = 0; r < n; r++) {
				uSum += W(n, auWeights, r, auPerm[r]);
			}
			if (uSum > uBest || aauOptima.empty()) {
				uBest = uSum;
				aauOptima.clear();
			}
			if (uSum == uBest) {
				aauOptima.push_back(Reported(n, auWeights, auPerm));
			}
		} while (std::next_permutation(auPerm.begin(), auPerm.end()));

		ASSERT_EQ(uTotal, uBest) << "round " << iRound;
		ASSERT_NE(std::find(aauOptima.begin(), aauOptima.end(), auResult), aauOptima.end()) << "round " << iRound;
		ASSERT_EQ(auResult, ModelAssignment(n, auWeights)) << "round " << iRound;
	}
}

// Past the sizes brute force reaches, and past the pooled block sizes so that
// the working memory comes from (and must go back to) the caller's allocator.
TEST_F(Assignment, LargerMatricesAreOptimal)
{
	std::mt19937 sRng(77);
	for (int iRound = 0; iRound < 150; iRound++) {
		ZEL_UINT32 n = 7 + sRng() % 8;
		ZEL_UINT32 uRange = 1 + sRng() % 20;
		Weights auWeights(n * n);
		for (ZEL_UINT32 &u : auWeights) {
			u = sRng() % (uRange + 1);
		}
		Result auResult = Solve(n, auWeights);
		ASSERT_EQ(CheckValidAndTotal(n, auWeights, auResult), BestTotalByDp(n, auWeights)) << "round " << iRound;
		ASSERT_EQ(auResult, ModelAssignment(n, auWeights)) << "round " << iRound;
	}
}

// Weights beyond what the labels can hold without wrapping may cost the
// optimum but must still give a valid pairing and finish.
TEST_F(Assignment, OutsizedWeightsStillFinish)
{
	std::mt19937 sRng(5);
	for (int iRound = 0; iRound < 200; iRound++) {
		ZEL_UINT32 n = 1 + sRng() % 12;
		Weights auWeights(n * n);
		for (ZEL_UINT32 &u : auWeights) {
			u = sRng() % 3 == 0 ? 0xFFFFFFFFU - sRng() % 4 : static_cast<ZEL_UINT32>(sRng());
		}
		CheckValidAndTotal(n, auWeights, Solve(n, auWeights));
	}
}

} // namespace
