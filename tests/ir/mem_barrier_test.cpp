// The ordered memory barrier that the front end and the load/store lowering
// put in front of accesses.
#include "ir/emit.h"
#include "ir/inst_query.h"
#include "ir/inst_types.h"
#include "ir/memdeps.h"
#include "support/ir_block_fixture.h"

namespace {

class MemBarrierTest : public IrBlockTest {};

TEST_F(MemBarrierTest, BarrierOrdersOneBufferTypeInTheOrderedPipe)
{
	Ok([&] {
		FUNC *psFunc = B.Func();
		CODEBLOCK *psBlock = psFunc->sCfg.psEntry;
		INST *psLast = B.Mov(psBlock, 1);
		// Given an instruction, the barrier goes directly in front of it; given nullptr, it goes
		// at the end of the block. The expected order below checks both.
		INST *psBefore = InsertMemBarrierBefore(psState, psBlock, 6, psLast);
		INST *psAtEnd = InsertMemBarrierBefore(psState, psBlock, 7, nullptr);
		EXPECT_EQ(BlockInsts(psBlock), (std::vector<INST *>{psBefore, psLast, psAtEnd}));
		// Both barriers must carry the same settings, whatever their position or buffer type.
		for (INST *psBarrier : {psBefore, psAtEnd}) {
			EXPECT_EQ(psBarrier->eOpcode, IMEMBARRIER);
			EXPECT_EQ(psBarrier->uDestCount, 0U);
			EXPECT_TRUE(IsInternalSrcPosition(&psBarrier->sSrcPosition));
			EXPECT_EQ(GetInstPipe(psState, psBarrier), INST_PIPE_MEMBARRIER_ORDERED);
			const MEMBARRIER_PARAMS *psParams = psBarrier->u.psMemBarrier;
			EXPECT_EQ(psParams->sCacheDetails.eCacheMode, 2U);
			EXPECT_EQ(psParams->sCacheDetails.ePersistence, 1U);
			EXPECT_EQ(psParams->uWord8, 1U);
		}
		const INST_MEMDEPS *psDeps = GetMemDeps(psState, psBefore);
		// Stops the lambda on a wrong count, so the entry below is read only if it exists. The
		// barrier depends on any buffer of the type passed in, here 6.
		ASSERT_EQ(psDeps->uCount, 1U);
		EXPECT_EQ(psDeps->asBuffers[0].eBufferType, 6U);
		EXPECT_EQ(psDeps->asBuffers[0].uBufferNum, LDST_BUFFER_ANY);
	});
}

} // namespace
