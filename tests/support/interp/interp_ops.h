// The interpreter's opcode table: one row per opcode with its evaluation, and
// the operand access the evaluations share. Private to the interpreter.
#ifndef ZOR_TESTS_SUPPORT_INTERP_INTERP_OPS_H
#define ZOR_TESTS_SUPPORT_INTERP_INTERP_OPS_H

#include <vector>

#include "ir/srcmod.h"
#include "support/interp/interp.h"

struct InterpOpRow;

// One instruction evaluated in one instance. Sources read with Raw, Float or
// Int taint every result when undefined; Value reads without tainting, for
// evaluations that decide definedness themselves (selects, memory).
class InterpExec {
public:
	InterpExec(Interp &sInterpIn, ZEL_UINT32 uInstanceIn, const INST *psInstIn, const InterpOpRow &sRowIn)
	    : sInterp(sInterpIn), uInstance(uInstanceIn), psInst(psInstIn), sRow(sRowIn)
	{
	}

	Interp &sInterp;
	ZEL_UINT32 uInstance;
	const INST *psInst;
	const InterpOpRow &sRow;
	bool bUndefinedRead = false;
	// The evaluation wrote its destinations itself (stores into arrays).
	bool bOwnWrites = false;
	bool bOpenResult = false;
	// Destination index and value, applied in order after the evaluation.
	std::vector<std::pair<ZEL_UINT32, InterpValue>> asResults;

	InterpInstance &Instance() { return sInterp.asInstances[uInstance]; }

	[[noreturn]] void Fail(InterpOutcome eOutcome, const std::string &sMessage) const;
	[[noreturn]] void NotModelled(const std::string &sWhat) const;
	// The descriptions leave the result open for these values: every
	// destination becomes undefined, and the interpreter counts the case.
	void OpenResult(const std::string &sWhat);

	ZEL_UINT32 ArgCount() const { return psInst->uArgumentCount; }
	const ARG &Arg(ZEL_UINT32 uArg) const;
	bool IsUnusedSrc(ZEL_UINT32 uArg) const;
	InterpValue Value(ZEL_UINT32 uArg);
	ZEL_UINT32 Raw(ZEL_UINT32 uArg);
	// A predicate register or a value that counts as true when non-zero.
	bool Bool(ZEL_UINT32 uArg);
	// The source's modifier record by instruction type, or NULL.
	const SRC_MOD *Mod(ZEL_UINT32 uArg) const;
	// A float source with its float modifier applied.
	float Float(ZEL_UINT32 uArg);
	// An integer source of the given width and signedness with its integer
	// modifier (component select, absolute value, negate), widened to 64 bits.
	ZEL_INT64 Int(ZEL_UINT32 uArg, ZEL_UINT32 uWidth, bool bSigned);
	// A source of the given width as a plain value: cut to the width and
	// sign-extended when signed; no modifier allowed.
	ZEL_INT64 Plain(ZEL_UINT32 uArg, ZEL_UINT32 uWidth, bool bSigned);
	bool DestModFlag() const;

	void Dest(ZEL_UINT32 uDest, ZEL_UINT32 uBits);
	void DestValue(ZEL_UINT32 uDest, const InterpValue &sValue);
	// A float result: the canonical NaN and flushed denormals where the
	// opcode's descriptor says so.
	void DestFloat(ZEL_UINT32 uDest, float fValue);
	ZEL_UINT32 DestCount() const { return psInst->uDestCount; }
	bool IsUnusedDest(ZEL_UINT32 uDest) const;
};

typedef void (*PFN_INTERP_EVAL)(InterpExec &sExec);

struct InterpOpRow {
	IOPCODE eOpcode;
	const char *pszName;
	// NULL: not modelled, for the reason in pszNote.
	PFN_INTERP_EVAL pfEval;
	// Bit width and signedness of the integer families; the operation kind
	// within a family; the cross-instance opcodes wait for their group.
	ZEL_UINT32 uWidth;
	bool bSigned;
	ZEL_UINT32 uKind;
	bool bGroup;
	const char *pszNote;
};

extern const InterpOpRow g_asInterpOps[IOPCODE_MAX];

// Runs a cross-instance instruction for the instances of one group, which all
// wait at it.
void InterpEvalGroupInst(Interp &sInterp, const INST *psInst, const std::vector<ZEL_UINT32> &auGroup);

// Helpers shared by the engine, the evaluations and the printer.
// The modifier record of source uArg by the instruction's type, or NULL.
const SRC_MOD *InterpSrcMod(const INST *psInst, ZEL_UINT32 uArg);
InterpValue InterpReadArg(Interp &sInterp, ZEL_UINT32 uInstance, const INST *psInst, const ARG &sArg);
void InterpWriteArg(Interp &sInterp, ZEL_UINT32 uInstance, const INST *psInst, const ARG &sArg,
                    const InterpValue &sValue);
// Applies a float modifier as the modifier description orders it: floor,
// absolute value, clamp to [0, 1], negate.
float InterpApplyFloatMod(const SRC_MOD *psMod, float fValue);

// Number conversions.
ZEL_UINT32 InterpFloatToHalf(ZEL_UINT32 uFloatBits, bool bTruncate);
ZEL_UINT32 InterpHalfToFloat(ZEL_UINT32 uHalf);

#endif // ZOR_TESTS_SUPPORT_INTERP_INTERP_OPS_H
