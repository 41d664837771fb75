#include "execpred/pending_passes.h"

// Stand-in: the feedback split
void InsertFeedbackSplit(ZOR_STATE *psState, FUNC **ppsRemaining, FUNC **ppsFeedback, FUNC **ppsPostFeedback)
{
	(void)ppsRemaining;
	(void)ppsFeedback;
	(void)ppsPostFeedback;
	ZOR_REFUSE_NO_CODE_GENERATION();
}

// Stand-in: the predication stage
void RunPredicationStage(ZOR_STATE *psState)
{
	if (AnyFuncHasCode(psState)) {
		ZOR_REFUSE_NO_CODE_GENERATION();
	}
}
