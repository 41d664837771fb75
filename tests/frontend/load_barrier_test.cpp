// A load asking for the highest cache persistence is put behind an ordered
// memory barrier, the same barrier that samples get.
#include <gtest/gtest.h>

#include <vector>

#include "frontend/memory_flags.h"
#include "ir/inst_query.h"
#include "ir/inst_types.h"
#include "support/front_end_harness.h"
#include "support/ir_builder.h"
#include "support/talvern_builder.h"

using namespace tv;

namespace {

TEST(LoadBarrier, PersistThreeLoadsWaitBehindAnOrderedBarrier)
{
	Program p;
	p.Func();
	p.Add(TVOP_MEMLD, RDst(3, 0x1, TV_REGFORMAT_U32),
	      {R(1, "xxxx", TV_REGFORMAT_U32), R(2, "xxxx", TV_REGFORMAT_U32), Imm(0), Imm(1), Imm(17)})
	    .uMemoryFlags = TV_MEMFLAG_PERSIST_3;
	p.Op(TVOP_RET);
	TestContext sContext;
	std::vector<INST_PIPE> aePipes;
	ConvertResult r = ConvertProgram(sContext, FrontEndParams(ZOR_SHADERTYPE_COMPUTE), p.First(), nullptr,
	                                 [&](ZOR_STATE *psState) {
		                                 FUNC *psMain = psState->psMainFirstFragment;
		                                 for (ZEL_UINT32 u = 0; u < psMain->sCfg.uNumBlocks; u++) {
			                                 for (INST *psInst : BlockInsts(psMain->sCfg.apsAllBlocks[u])) {
				                                 if (psInst->eOpcode == IMEMBARRIER) {
					                                 aePipes.push_back(GetInstPipe(psState, psInst));
				                                 }
			                                 }
		                                 }
	                                 });
	ASSERT_EQ(r.uCode, TV_OK) << r.sPrinted;
	// Seventeen dwords load in two bursts, each behind its barrier.
	EXPECT_EQ(aePipes, (std::vector<INST_PIPE>{INST_PIPE_MEMBARRIER_ORDERED, INST_PIPE_MEMBARRIER_ORDERED}));
}

} // namespace
