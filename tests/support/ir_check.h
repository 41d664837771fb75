// Test-only checker of the intermediate code's invariants. Each check returns
// the broken invariants as text, one per line, or an empty string.
//
// Graph side: blocks sit at their uIdx in their graph, edges are stored on
// both sides with matching back indices, successor counts fit the block kind,
// entry and exit are right, uInstCount and uCallCount are exact, order keys
// increase strictly from the list's base, the PHI list holds exactly the
// block's PHIs in order and every PHI has one argument per predecessor.
//
// In SSA form: every temporary and predicate has at most one definition (an
// instruction, a function input or an input fixed register), and the
// definition dominates every use (a PHI argument is used at the end of its
// predecessor); only a definition in the main program's first fragment or in
// the secondary program (which runs first) may reach another function.
//
// Liveness (CheckLiveness): the sets of a program liveness record equal, for
// temporaries and predicates, a from-scratch least fixed point over the
// main program's functions: classic backward liveness in which every
// instruction counts (as after dead code elimination), PHI results dropped
// and live PHIs' arguments added per edge, a callee's exit live-out the
// union of what is live after its calls, and a call passing through what its
// callee never reads or writes. The main program's exit live-out is taken
// as given.
//
// CheckAllFuncs also runs the use/def chain checks of usedef_check.h. Further
// checks belong in IrChecker as members called from CheckFunc or
// CheckAllFuncs, so that every test that already checks picks them up.
#ifndef ZOR_TESTS_SUPPORT_IR_CHECK_H
#define ZOR_TESTS_SUPPORT_IR_CHECK_H

#include <sstream>
#include <string>

#include "ir/cfg.h"
#include "support/zor_test.h"

class IrChecker {
public:
	explicit IrChecker(ZOR_STATE *psStateIn) : psState(psStateIn) {}

	void CheckAllFuncs();
	void CheckFunc(const FUNC *psFunc);
	void CheckCfg(const CFG *psCfg);
	void CheckBlockEdges(const CODEBLOCK *psBlock);
	void CheckBlockInsts(const CODEBLOCK *psBlock);
	// The predicate or selector use of a COND or SWITCH block.
	void CheckBlockUses(const CODEBLOCK *psBlock);
	// After the register-group step: every run of consecutive operands of
	// every instruction is a mandatory chain in order (or consecutive
	// non-temporaries), aligned, with register types left that its slot takes.
	void CheckRegisterGroups();
	void CheckInstRegisterGroups(const INST *psInst);
	void CheckRegisterGroupRun(const INST *psInst, bool bDest, const struct INST_REG_GROUP_TAG &sRun);
	void CheckSSA();
	void CheckLiveness(struct PROGRAM_LIVENESS_TAG *psLiveness);

	std::string Report() const { return sOut.str(); }

protected:
	std::ostream &FailAt(const INST *psInst);
	std::ostream &Fail(const CODEBLOCK *psBlock);
	std::ostream &Fail();

	ZOR_STATE *psState;
	std::ostringstream sOut;
};

// Every function on the state's list.
std::string CheckIr(ZOR_STATE *psState);
std::string CheckIrFunc(ZOR_STATE *psState, const FUNC *psFunc);
// CheckIr and the register-group checks.
std::string CheckIrWithRegisterGroups(ZOR_STATE *psState);
std::string CheckLiveness(ZOR_STATE *psState, struct PROGRAM_LIVENESS_TAG *psLiveness);

#define EXPECT_IR_VALID(psState) EXPECT_EQ(CheckIr(psState), "")

// The check text of an internal error ("" for one without text), or a note
// saying how the body ended otherwise.
std::string InternalErrorText(const AbortResult &sResult);

#endif // ZOR_TESTS_SUPPORT_IR_CHECK_H
