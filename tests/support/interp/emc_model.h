// Test model of the execution-mask counter: what one CND instruction does to
// the counters of a group of instances running in lock step. Written from the
// counter rules alone; it never calls the lowering.
//
// Use: keep one counter per instance (0 = enabled), and for every CND
// instruction that lacks INST_NOEMIT call EmcStep with each instance's test
// result (condition value == sense; an immediate condition is its value).
// The block after the instruction is then chosen by the group:
//   - a COND block on the execution predicate (ICNDST, ICNDEF): successor 0
//     when EmcAnyEnabled, else successor 1 (the skip);
//   - a CBTYPE_EXECPRED_COND block (ICNDSM, ends after a lowered jump):
//     successor 0 when EmcAnyEnabled, else successor 2 (the re-enable point);
//   - an ICNDLT block: successor 0 (again) when EmcStep returned true;
//   - an ICNDLPCSWITCH block: successor 0 (next case) when EmcAnyEnabled.
// Only enabled instances execute ordinary instructions.
#ifndef ZOR_TESTS_SUPPORT_INTERP_EMC_MODEL_H
#define ZOR_TESTS_SUPPORT_INTERP_EMC_MODEL_H

#include <vector>

#include "ir/inst.h"

enum class EmcClass { None, Init, Start, Else, SetMask, LoopTest, End, SwitchLoop };

EmcClass EmcClassOf(IOPCODE eOpcode);

// The step (or mask level) the instruction applies: its adjust source, or 2
// for ICNDLPCSWITCH.
ZEL_UINT32 EmcAdjustOf(const INST *psInst);

// Applies one CND instruction. abTest[i] is instance i's test (condition ==
// sense). bLimitSet/uLimit: a start whose limit is below an incoming counter
// leaves that counter alone. Returns, for ICNDLT, whether the loop runs again
// (some instance still enabled); for the other classes, whether some instance
// is enabled afterwards.
bool EmcStep(EmcClass eClass, ZEL_UINT32 uAdjust, const std::vector<bool> &abTest, std::vector<ZEL_UINT32> &auEmc,
             bool bLimitSet = false, ZEL_UINT32 uLimit = 0);

bool EmcAnyEnabled(const std::vector<ZEL_UINT32> &auEmc);

#endif // ZOR_TESTS_SUPPORT_INTERP_EMC_MODEL_H
