// Test model of the hardware fences: runs the fence words of a function's
// blocks and reports where a result could be read before it arrives. It
// reads the instructions' fence words, the pipe table and the block
// dependency graph; it never calls the fence insertion it judges.
//
// The model:
// - Every instruction that is not a control instruction (descriptor flag
//   0x400) issues a result that is pending until it is delivered.
// - A wait on a hardware fence delivers every pending result that set that
//   fence before the wait (a fence set again before its wait counts the new
//   setter in: one wait then orders both). Stall waits act before the
//   waiting instruction issues, deschedule waits once it has issued (so an
//   instruction may wait on the deschedule fence it sets).
// - A pipe signals its fences in issue order: delivering a result delivers
//   every earlier result of the same pipe in the same block that the
//   delivered instruction executes with (it is unpredicated, or has the same
//   predicate with no write of that predicate in between).
// - The pipe whose table row says it delivers in order (the floating-point
//   pipe) needs no fence towards a reader of its own pipe, and a later
//   instruction of it delivers the earlier ones whether it runs or not.
// - Pending results flow from a block's end into its successors (to a fixed
//   point over loops); what a successor waits for at its entry delivers them.
//
// Reported: a dependence (an edge of the block's dependency graph under the
// fence pair tests) whose earlier instruction's result is still pending when
// the later one issues; a fence set while results that flowed in from a
// predecessor are pending on it (its entry wait is missing); a fence number
// or mask beyond the hardware's 3 deschedule fences and 2 stall counters; a
// wait on the stall counter the instruction sets; an instruction of a pipe
// that must always set a fence setting none; two neighbouring instructions of
// the floating-point and dot-product groups that set the same stall counter
// or share a stall wait; results still pending at the end of a block without
// successors.
#ifndef ZOR_TESTS_SUPPORT_FENCE_CHECK_H
#define ZOR_TESTS_SUPPORT_FENCE_CHECK_H

#include <string>

#include "ir/cfg.h"

// One line per fault, or "". Builds each block's dependency graph, which
// renumbers the instructions' uId.
std::string CheckFences(ZOR_STATE *psState, const FUNC *psFunc);

#endif // ZOR_TESTS_SUPPORT_FENCE_CHECK_H
