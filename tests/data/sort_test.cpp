/*
 * Tests the context-passing quicksort and heap sort on random, ordered, reversed and
 * single-element input. Elements carry a key to sort by and a tag that shows whether each
 * survived, and the context pointer takes a call counter or a stack probe to the comparator. That
 * way the tests can bound comparisons and stack depth as well as check the order.
 */
#include "data/sort.h"

#include <algorithm>
#include <random>
#include <vector>

#include <gtest/gtest.h>

namespace {

struct Keyed {
	int iKey;
	// Tells elements with equal keys apart; the comparators ignore it.
	int iTag;
};

int CompareKeys(const void *pvA, const void *pvB, void *pvContext)
{
	int *piCalls = static_cast<int *>(pvContext);
	(*piCalls)++;
	int a = static_cast<const Keyed *>(pvA)->iKey;
	int b = static_cast<const Keyed *>(pvB)->iKey;
	// Yields -1, 0 or 1 without the overflow that a plain subtraction could cause.
	return (a > b) - (a < b);
}

TEST(QuickSort, SortsRandomInputsWithEveryElementKept)
{
	std::mt19937 sRng(7);
	for (int iRound = 0; iRound < 200; iRound++) {
		size_t uCount = 1 + sRng() % 60;
		std::vector<Keyed> v(uCount);
		for (size_t i = 0; i < uCount; i++) {
			// Ten possible keys for up to 60 elements make duplicates common, while the tags run
			// from 0 to uCount - 1.
			v[i] = Keyed{static_cast<int>(sRng() % 10), static_cast<int>(i)};
		}
		int iCalls = 0;
		// The second pointer is the last element itself, not one past it, so the range must hold
		// at least one element.
		QuickSortWithContext(&v.front(), &v.back(), sizeof(Keyed), CompareKeys, &iCalls);
		EXPECT_TRUE(std::is_sorted(v.begin(), v.end(), [](const Keyed &a, const Keyed &b) { return a.iKey < b.iKey; }));
		std::vector<int> aiTags;
		for (const Keyed &k : v) {
			aiTags.push_back(k.iTag);
		}
		// Equal keys may come out in any order, so the tags are sorted before looking for gaps or
		// repeats.
		std::sort(aiTags.begin(), aiTags.end());
		for (size_t i = 0; i < uCount; i++) {
			EXPECT_EQ(aiTags[i], static_cast<int>(i));
		}
	}
}

// Records how far below its first call the comparator's frame ever sat.
struct DepthProbe {
	const char *pcTop = nullptr;
	const char *pcLowest = nullptr;
};

int CompareProbingDepth(const void *pvA, const void *pvB, void *pvContext)
{
	DepthProbe *psProbe = static_cast<DepthProbe *>(pvContext);
	char cHere = 0;
	const char *pcHere = &cHere;
	// Keeping both the highest and lowest address makes the difference positive whichever way the
	// stack grows.
	if (psProbe->pcTop == nullptr || pcHere > psProbe->pcTop) {
		psProbe->pcTop = pcHere;
	}
	if (psProbe->pcLowest == nullptr || pcHere < psProbe->pcLowest) {
		psProbe->pcLowest = pcHere;
	}
	int a = static_cast<const Keyed *>(pvA)->iKey;
	int b = static_cast<const Keyed *>(pvB)->iKey;
	return (a > b) - (a < b);
}

TEST(QuickSort, OrderedAndReversedInputsKeepTheStackShallow)
{
	// Ordered input is the worst case for a first-element pivot: a sort that
	// recursed into both sides would go one frame deeper per element.
	for (bool bReverse : {false, true}) {
		std::vector<Keyed> v(5000);
		for (size_t i = 0; i < v.size(); i++) {
			v[i] = Keyed{bReverse ? static_cast<int>(v.size() - i) : static_cast<int>(i), 0};
		}
		DepthProbe sProbe;
		QuickSortWithContext(&v.front(), &v.back(), sizeof(Keyed), CompareProbingDepth, &sProbe);
		EXPECT_TRUE(std::is_sorted(v.begin(), v.end(), [](const Keyed &a, const Keyed &b) { return a.iKey < b.iKey; }));
		// 16 KB over 5000 elements is about 3 bytes each, so one frame per element could not fit.
		EXPECT_LT(sProbe.pcTop - sProbe.pcLowest, 16 * 1024);
	}
}

TEST(QuickSort, SingleElementIsNotCompared)
{
	Keyed k{1, 0};
	int iCalls = 0;
	QuickSortWithContext(&k, &k, sizeof(k), CompareKeys, &iCalls);
	EXPECT_EQ(iCalls, 0);
}

// The heap sort keeps every element and needs O(n log n) comparisons even
// where the quicksort's first-element pivot makes it quadratic.
TEST(HeapSort, SortsEveryOrderWithinNLogNComparisons)
{
	std::mt19937 sRng(11);
	for (int iRound = 0; iRound < 200; iRound++) {
		size_t uCount = 1 + sRng() % 60;
		std::vector<Keyed> v(uCount);
		for (size_t i = 0; i < uCount; i++) {
			v[i] = Keyed{static_cast<int>(sRng() % 10), static_cast<int>(i)};
		}
		int iCalls = 0;
		HeapSortWithContext(&v.front(), &v.back(), sizeof(Keyed), CompareKeys, &iCalls);
		EXPECT_TRUE(std::is_sorted(v.begin(), v.end(), [](const Keyed &a, const Keyed &b) { return a.iKey < b.iKey; }));
		std::vector<int> aiTags;
		for (const Keyed &k : v) {
			aiTags.push_back(k.iTag);
		}
		std::sort(aiTags.begin(), aiTags.end());
		for (size_t i = 0; i < uCount; i++) {
			EXPECT_EQ(aiTags[i], static_cast<int>(i));
		}
	}
	for (bool bReverse : {false, true}) {
		std::vector<Keyed> v(4096);
		for (size_t i = 0; i < v.size(); i++) {
			v[i] = Keyed{bReverse ? static_cast<int>(v.size() - i) : static_cast<int>(i), 0};
		}
		int iCalls = 0;
		HeapSortWithContext(&v.front(), &v.back(), sizeof(Keyed), CompareKeys, &iCalls);
		EXPECT_TRUE(std::is_sorted(v.begin(), v.end(), [](const Keyed &a, const Keyed &b) { return a.iKey < b.iKey; }));
		// 2 n log2 n, far below the n^2 / 2 of a quadratic sort.
		EXPECT_LT(iCalls, 2 * 4096 * 12);
	}
	Keyed k{1, 0};
	int iCalls = 0;
	HeapSortWithContext(&k, &k, sizeof(k), CompareKeys, &iCalls);
	EXPECT_EQ(iCalls, 0);
}

} // namespace
