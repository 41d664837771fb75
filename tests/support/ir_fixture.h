// Fixture for tests that build intermediate code: a pooled state, a builder,
// and a teardown that frees everything the builder can reach and then checks
// that no pooled block is left.
#ifndef ZOR_TESTS_SUPPORT_IR_FIXTURE_H
#define ZOR_TESTS_SUPPORT_IR_FIXTURE_H

#include "support/ir_builder.h"
#include "support/zor_test.h"

class IrBuilderTest : public PooledStateTest {
protected:
	IrBuilder B{psState};

	// Runs guarded before the builder releases everything: fixtures free
	// what they made beside the program here.
	virtual void ReleaseExtra() {}

	void TearDown() override
	{
		if (!S.bAborted) {
			Ok([&] {
				ReleaseExtra();
				B.ReleaseAll();
			});
		}
		PooledStateTest::TearDown();
	}
};

#endif // ZOR_TESTS_SUPPORT_IR_FIXTURE_H
