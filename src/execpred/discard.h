// Discards and the depth/discard feedback under the execution-mask counter:
// cutting the main function around the feedback so that no predicated region
// encloses it, rewriting conditional feedback of non-uniform blocks, and the
// per-program fix-up of discards and of the counter's initial value.
#ifndef ZOR_EXECPRED_DISCARD_H
#define ZOR_EXECPRED_DISCARD_H

#include "ir/cfg.h"

// The highest counter value any instance may reach.
#define EXECPRED_ABSOLUTE_EMC_LIMIT 2047U
// A discard's mask level above its block's entry level.
#define EMC_OVERFLOW_DISCARD_EMC 5U
// The step of a start-class discard: one past the largest ordinary step, so
// nothing re-enables a discarded instance.
#define EXECPRED_START_DISCARD_ADJUST 6U

// Everything behind psNewExit (an unconditional block with one successor)
// moves into a new function of the same program described pchDesc;
// psNewExit becomes its own function's exit.
FUNC *CutRegionFunction(ZOR_STATE *psState, CODEBLOCK *psNewExit, const char *pchDesc);

// Cuts the function of psPreFeedbackBlock into the code before the feedback
// region (*ppsRemaining), the region that leads into the feedback
// ("FEEDBACK") and the code behind it ("POST-FEEDBACK"). Clears
// psPreFeedbackBlock and its do-not-merge flag. Returns false, changing
// nothing but the clean-up, when the code behind the feedback is also
// entered from elsewhere (an infinite loop's exit edge).
ZEL_BOOL InsertFeedbackSplit(ZOR_STATE *psState, FUNC **ppsRemaining, FUNC **ppsFeedback, FUNC **ppsPostFeedback);

// Every IISPCFB of a block whose predicate is not uniform gets its condition
// through a select and a predicate move, with the invert word folded in.
void FixNonUniformConditionalFeedback(ZOR_STATE *psState);

// Once per program whose counter psEMC is used, on its entry block: a
// program whose only CND instructions are discards gets start-class
// discards; the first start instruction reached on a straight path from the
// entry stops reading the incoming counter, or else the entry initialises it.
void ExecPredFixDiscards(ZOR_STATE *psState, CODEBLOCK *psEntry, const ARG *psEMC);

// Gives an ICNDSMDISCARD whose level is not yet fixed the level of its
// block's highest entry counter value uEntryLevel. A discard nested too
// deeply for the counter is the program's fault.
void SetDiscardMaskLevel(ZOR_STATE *psState, INST *psDiscard, ZEL_UINT32 uEntryLevel);

#endif // ZOR_EXECPRED_DISCARD_H
