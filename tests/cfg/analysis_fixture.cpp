/*
 * Supplies graph walks that check analysis results, and a runner that executes a test body on a
 * small stack.
 */
#include "cfg/analysis_fixture.h"

#include <pthread.h>

#include <deque>

void RunOnSmallStack(const std::function<void()> &fnBody)
{
	pthread_attr_t sAttr;
	pthread_attr_init(&sAttr);
	pthread_attr_setstacksize(&sAttr, 1U << 20);
	pthread_t sThread;
	auto fnTrampoline = [](void *pv) -> void * {
		(*static_cast<const std::function<void()> *>(pv))();
		return nullptr;
	};
	// Only the address of fnBody is passed, which is valid because the join below waits for the
	// thread.
	ASSERT_EQ(pthread_create(&sThread, &sAttr, fnTrampoline, const_cast<std::function<void()> *>(&fnBody)), 0);
	pthread_join(sThread, nullptr);
	pthread_attr_destroy(&sAttr);
}

std::vector<bool> ReachableFrom(const GraphShape &sShape, int iFrom)
{
	std::vector<bool> abSeen(sShape.Size(), false);
	std::deque<int> aiQueue{iFrom};
	abSeen[iFrom] = true;
	while (!aiQueue.empty()) {
		int i = aiQueue.front();
		aiQueue.pop_front();
		for (int j : sShape.aaSuccs[i]) {
			if (!abSeen[j]) {
				// Marked when queued, so a block enters the queue once even in a loop.
				abSeen[j] = true;
				aiQueue.push_back(j);
			}
		}
	}
	return abSeen;
}

bool PostDominatesByIPDom(const std::vector<int> &aiIPDom, int iPostDom, int iBlock)
{
	// A block post-dominates itself; -1 ends the chain.
	for (int i = iBlock; i != -1; i = aiIPDom[i]) {
		if (i == iPostDom) {
			return true;
		}
	}
	return false;
}
