#include "regalloc/pending_passes.h"

#include "ir/inst.h"

// Leaves the unpack as it is.
// Stand-in: SimplifyUNPCKS32S16 of instruction selection, reached through a driver-installed hook
static void SimplifyUNPCK16Inst(ZOR_STATE *psState, INST *psInst)
{
	ZOR_ASSERT(psInst->eOpcode == IUNPCKU32U16 || psInst->eOpcode == IUNPCKS32S16);
}

void ProcessUNPCK16Insts(ZOR_STATE *psState)
{
	static const IOPCODE aeOpcodes[] = {IUNPCKU32U16, IUNPCKS32S16};
	for (IOPCODE eOpcode : aeOpcodes) {
		LIST_ITERATOR sItr;
		// The iterator survives the simplification removing or replacing the current instruction.
		for (ListItr_Init(&psState->asOpcodeInstList[eOpcode], &sItr); sItr.bValid; ListItr_Next(&sItr)) {
			if (sItr.psCurrent == nullptr) {
				continue;
			}
			SimplifyUNPCK16Inst(psState, INST_FROM_OPCODE_ENTRY(sItr.psCurrent));
		}
		ListItr_Finish(&sItr);
	}
}
