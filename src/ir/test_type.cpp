#include "ir/test_type.h"

#include "ir/inst_types.h"

void SetInstTestType(ZOR_STATE *psState, INST *psInst, TEST_TYPE eTestType)
{
	ZOR_ASSERT(psInst->eOpcode < IOPCODE_MAX);
	ZOR_ASSERT(eTestType != TEST_TYPE_INVALID);
	ZOR_ASSERT(eTestType < TEST_TYPE_COUNT);
	switch (g_psInstDesc[psInst->eOpcode].eType) {
	case ZOR_INST_TYPE_INTCOMPARE:
		psInst->u.psIntCompare->eTestType = eTestType;
		break;
	case ZOR_INST_TYPE_FLTCOMPARE:
		psInst->u.psFltCompare->eTestType = eTestType;
		break;
	default:
		ZOR_UNREACHABLE();
	}
}
