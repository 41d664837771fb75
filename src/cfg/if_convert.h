// If-conversion: short branches become code predicated in the branching
// block, nested conditions with a common target become one branch on a
// combined predicate, and predicate PHIs that choose between constants
// become predicate moves.
#ifndef ZOR_CFG_IF_CONVERT_H
#define ZOR_CFG_IF_CONVERT_H

#include "ir/cfg.h"

// The tests that compute a predicate: entry 0 defines the predicate itself;
// each further entry defines the predicate (also the kept old value) of the
// entry before it; the last one is unpredicated. With bNegate clear the
// predicated entries run where their predicate holds, so the tests are
// and-ed; with it set they run where it does not, so they are or-ed.
typedef struct IFCONV_TESTS_TAG {
	ZEL_UINT32 uTestCount;
	INST **apsTestInsts;
	ZEL_UINT32 bNegate;
	// Entries apsTestInsts has room for.
	ZEL_UINT32 uCapacity;
} IFCONV_TESTS;

// TRUE when the last phase (flattening short branches) changed a function.
// Does nothing while uMaxALUInstsToFlatten is 0.
ZEL_BOOL IfConvert(ZOR_STATE *psState);
// Flattens the branches of psBlock's dominator subtree whose arms fit in
// uMaxInsts; needs current dominator and post-dominator trees.
ZEL_BOOL IfConvertFunc(ZOR_STATE *psState, CODEBLOCK *psBlock, ZEL_UINT32 uMaxInsts);

// Whether an instruction of the opcode may carry a predicate.
ZEL_BOOL CanPredicate(ZOR_STATE *psState, IOPCODE eOpcode);
// TRUE for an unpredicated instruction or one predicated by (uPredReg, bNegate).
ZEL_BOOL PredicateMatchesSense(const INST *psInst, ZEL_UINT32 uPredReg, ZEL_BOOL bNegate);
// Moves every instruction of psArm to the end of psDest, predicated by
// (uPredReg, bNegate) unless it already carries another predicate.
void PredicateArmIntoBlock(ZOR_STATE *psState, CODEBLOCK *psArm, CODEBLOCK *psDest, ZEL_UINT32 uPredReg,
                           ZEL_BOOL bNegate);
// A move predicated by (uPredReg, bNegate) appended to psBlock takes over
// PHI argument uArgIdx, which becomes the move's new register.
INST *IfConv_InsertPhiMove(ZOR_STATE *psState, INST *psPhi, ZEL_UINT32 uArgIdx, CODEBLOCK *psBlock,
                           ZEL_UINT32 uPredReg, ZEL_BOOL bNegate);
// Gives every PHI of psDupBlock, whose last predecessor is the new edge
// psNewSucc, the argument it has for the edge psOldSucc.
void IfConv_FixPhiForDupBlock(ZOR_STATE *psState, CODEBLOCK *psDupBlock, const CODEBLOCK_EDGE *psOldSucc,
                              const CODEBLOCK_EDGE *psNewSucc);
// Predicate PHIs at psCondBlock's join that choose between two constants
// become predicate moves in psCondBlock. Needs current dominator and
// post-dominator trees.
void ConvertJoinPhisToMovp(ZOR_STATE *psState, CODEBLOCK *psCondBlock);

// Fills psTests with the tests that compute the predicate; on FALSE the
// chain is empty.
ZEL_BOOL IfConv_CollectTests(ZOR_STATE *psState, const ARG *psPredArg, IFCONV_TESTS *psTests);
void IfConv_FreeTests(ZOR_STATE *psState, IFCONV_TESTS *psTests);

#endif // ZOR_CFG_IF_CONVERT_H
