// Every opcode 1..254: a minimal instance translates into a record the
// assembler accepts, or aborts because an earlier pass must have replaced it.
#include <gtest/gtest.h>

#include <functional>

#include "asm_fixture.h"
#include "ir/bank_rules.h"
#include "ir/hw_forms.h"
#include "ir/inst_types.h"
#include "ir/test_type.h"

namespace {

// Walks the encode table opcode by opcode and checks that a minimal instance has the outcome its
// case declares. ENCODES must give an accepted record, LOWERED belongs to the lowered group and
// must abort, and NO_FORM has a group of its own but must abort too. The cases lie in opcode
// order, so one index serves both g_asCases and g_asEncodeTable. A second test reuses the ENCODES
// cases, raising one register at a time to the largest number the bank rules accept. The instances
// share one function and layout state, and are removed after use.
enum Outcome { ENCODES, LOWERED, NO_FORM };

// The strings hold one token per operand, a letter for the register type and then the number, with
// "-" for an unused slot. The strings of a LOWERED case are not used: the test builds that
// instruction without operands. A null fixup means the operands alone are enough.
struct OpcodeCase {
	IOPCODE eOpcode;
	Outcome eOutcome;
	const char *pszDests;
	const char *pszSrcs;
	FIXUP pfFixup;
};

// Compares and selects need a test type before they can be translated; a float compare without one
// is refused. GT suits the whole table, which can't be said of every type: ICOMPMASK221 with
// TEST_TYPE_LT is refused.
void TestType(ZOR_STATE *psState, INST *psInst)
{
	SetInstTestType(psState, psInst, TEST_TYPE_GT);
}

#define LOW(op) {op, LOWERED, "", "", nullptr}
#define ENC(op, d, s) {op, ENCODES, d, s, nullptr}
// The fixup is a macro argument, so a comma in its body must stand inside parentheses. Braces and
// square brackets don't protect it, and a capture list or declaration with a bare comma would be
// split into extra arguments.
#define ENCF(op, d, s, f) {op, ENCODES, d, s, f}

// Twelve load operands: base, -, offset, X burst, Y burst, the rest unused.
#define LD_SRCS "T4 - T5 I1 I1 - - - - - - -"
// Thirteen store operands: X burst, Y burst, base, -, offset, ..., data.
#define ST_SRCS "I1 I1 T4 - T5 - - - - - - - T6"
// Nineteen sample operands: coordinates first, state 14-17 left at the defaults.
#define SMP_SRCS "T2 - - - - - - - - - - - - - - - - - -"

// The settings a sample must have before it translates. A channel count below 1 is refused.
void SampleParams(ZOR_STATE *, INST *psInst)
{
	// Zero has to be written out: a sample whose return kind was left unset is refused even when
	// its channel count is valid.
	psInst->u.psSmp->eReturnData = 0;
	psInst->u.psSmp->uChannelCount = 4;
	psInst->u.psSmp->uCoordCount = 2;
	psInst->u.psSmp->uDataSize = 1;
}

// The length is in bytes and is encoded as a count of 4-byte registers: 8 bytes give a count of 2
// and 16 give 4. So 4 is the smallest whole burst, one register.
void LoadSize(ZOR_STATE *, INST *psInst)
{
	psInst->u.psLdSt->uBurstLengthInBytes = 4;
}

// Unlike the byte length above, this count is encoded as it stands: a packed load with 3 expects
// 12:3.
void PackCount(ZOR_STATE *, INST *psInst)
{
	psInst->u.psPackCount->uCount = 1;
}

const OpcodeCase g_asCases[] = {
	ENC(IMOV, "T1", "T2"),
	ENC(IPOUTWRITE, "O0", "T1"),
	ENC(IPOUTREAD, "T1", "O0"),
	ENC(IMOVPRED, "P0", "P0"),
	ENCF(IELEMMOV, "T1", "T2 N0",
	     [](ZOR_STATE *, INST *p) {
		     // Start 1 and size 2 become 8 and 16 bits, and both numbers exist as hardware
		     // constants.
		     p->u.psElemMov->uElemStartInBytes = 1;
		     p->u.psElemMov->uElemSizeInBytes = 2;
	     }),
	LOW(IPHI),
	LOW(IUNIFORMCOPY),
	LOW(IUNINIT),
	LOW(ISIDEEFFECTMARK),
	ENC(IFFLUSHDENORM, "T1", "T2 T3"),
	ENC(IMOVLOAD, "T1 - -", "T0 T2 -"),
	ENC(IIDXLOAD, "T1 - -", "T3 T2 -"),
	ENC(IIDXSTORE, "T1 - -", "T3 T2 -"),
	ENC(IDIRECTLOAD, "T1", "T2"),
	ENC(ILMREAD, "T1", "L0"),
	ENC(ILMWRITE, "L0", "T1"),
	ENC(ISELECT_FIRST_VALID, "T1", "T2"),
	ENC(IBROADCAST, "T1", "T2 P0"),
	LOW(IBROADCAST_SAFE),
	ENC(ISWITCHVALUE, "X0", "T2"),
	ENC(ILIMM, "X0", "I5"),
	ENC(IMOV_BIT, "T1", "T2"),
	ENC(IREADSPECIAL, "T1", "R0"),
	ENC(IFMOV, "T1", "T2"),
	ENC(IFADD, "T1", "T2 T3"),
	ENCF(IFCOMP, "P0", "T1 T2", TestType),
	ENC(IFMUL, "T1", "T2 T3"),
	ENC(IFMAD, "T1", "T2 T3 T4"),
	ENC(IFFRC, "T1", "T2"),
	ENC(IUMOV8, "T1", "T2"),
	ENC(IUADD8, "T1", "T2 T3"),
	ENC(IUMUL8, "T1", "T2 T3"),
	ENC(IUMAD8, "T1", "T2 T3 T4"),
	ENC(IUDOT8, "T1 -", "T2 T3 T4"),
	ENC(IIMOV8, "T1", "T2"),
	ENC(IIADD8, "T1", "T2 T3"),
	ENC(IIMUL8, "T1", "T2 T3"),
	ENC(IIMAD8, "T1", "T2 T3 T4"),
	ENC(IUMOV16, "T1", "T2"),
	ENC(IUADD16, "T1", "T2 T3"),
	ENC(IUMUL16, "T1", "T2 T3"),
	ENC(IUMAD16, "T1", "T2 T3 T4"),
	ENC(IIMOV16, "T1", "T2"),
	ENC(IIADD16, "T1", "T2 T3"),
	ENC(IIMUL16, "T1", "T2 T3"),
	ENC(IIMAD16, "T1", "T2 T3 T4"),
	ENC(IUMIN8, "T1", "T2 T3"),
	ENC(IUMIN16, "T1", "T2 T3"),
	ENC(IUMIN32, "T1", "T2 T3"),
	ENC(IIMIN8, "T1", "T2 T3"),
	ENC(IIMIN16, "T1", "T2 T3"),
	ENC(IIMIN32, "T1", "T2 T3"),
	ENC(IUMAX8, "T1", "T2 T3"),
	ENC(IUMAX16, "T1", "T2 T3"),
	ENC(IUMAX32, "T1", "T2 T3"),
	ENC(IIMAX8, "T1", "T2 T3"),
	ENC(IIMAX16, "T1", "T2 T3"),
	ENC(IIMAX32, "T1", "T2 T3"),
	ENC(IFRCP, "T1", "T2 -"),
	ENC(IFRSQ, "T1", "T2 -"),
	ENC(IFLOG, "T1", "T2 -"),
	ENC(IFLOG_HP, "T1", "T2 -"),
	ENC(IFEXP, "T1", "T2 -"),
	ENC(IFSQRT, "T1", "T2 -"),
	ENC(IFGCMP, "T1", "T2 -"),
	ENC(IFGEXP, "T1", "T2 -"),
	ENC(IFSIN, "T1", "T2 -"),
	ENC(IFCOS, "T1", "T2 -"),
	LOW(IFDSX),
	LOW(IFDSY),
	ENC(IFDSX_FINE, "T1", "T2"),
	ENC(IFDSY_FINE, "T1", "T2"),
	ENC(IFDSX_ALT, "T1", "T2"),
	ENC(IFDSY_ALT, "T1", "T2"),
	LOW(IFMIN),
	LOW(IFMAX),
	LOW(IFTRC),
	LOW(IFCEIL),
	LOW(ILOADCONST),
	LOW(IMKFLATADRS),
	ENC(ILD, "T1", LD_SRCS),
	ENC(ILDFLAT, "T1", LD_SRCS),
	ENC(ILDFLATGLOBAL, "T1", LD_SRCS),
	ENCF(ILDMOVPACKED, "T1", "T2 - - - - - - - - - - -", PackCount),
	ENCF(ILDMOVLOCAL, "T1", "T2 - - - - - - - - - - -", LoadSize),
	ENCF(ILDMOVPRIVATE, "T1", "T2 - - - - - - - - - - -", LoadSize),
	ENC(IST, "", ST_SRCS),
	ENC(ISTFLAT, "", ST_SRCS),
	ENC(ISTFLATGLOBAL, "", ST_SRCS),
	ENCF(ISTMOVPACKED, "", "- - T2 - - - - - - - - - T3", PackCount),
	ENCF(ISTMOVLOCAL, "", "- - T2 - - - - - - - - - T3", LoadSize),
	ENCF(ISTMOVPRIVATE, "", "- - T2 - - - - - - - - - T3", LoadSize),
	ENC(ISTTILED, "", "I4 I1 T4 - T5 - - - - - - - T6"),
	ENC(IMEMBARRIER, "", ""),
	ENC(IIDF, "", "T4 - T5"),
	ENC(ILOAD_PHAS_OFFSET, "X0", ""),
	ENCF(IPHAS, "", "X0", [](ZOR_STATE *, INST *p) { p->u.psPhas->uWord0 = 2; }),
	ENCF(IPCKF16F32, "T1", "- T2", [](ZOR_STATE *, INST *p) { p->u.psPckMask->uDestElem = 1; }),
	ENCF(IPCK, "T1", "T2",
	     [](ZOR_STATE *, INST *p) {
		     // uParam2 is left alone on purpose. Format 0 with uParam2 and uParam3 both at 1 has
		     // no conversion and is refused.
		     p->u.psPckTo->uParam0 = 0;
		     p->u.psPckTo->uParam3 = 1;
	     }),
	LOW(IUNPCK),
	ENC(IMOVHW, "T1", "I0 - - T2"),
	LOW(IUNPCKU32U16),
	LOW(IUNPCKS32S16),
	ENCF(IPROGPACK, "T1", "S0 T2 - - -", PackCount),
	ENCF(ISMP, "T1", SMP_SRCS, SampleParams),
	ENCF(ISMPBIAS, "T1", SMP_SRCS, SampleParams),
	ENCF(ISMPLOD, "T1", SMP_SRCS, SampleParams),
	ENCF(ISMPGRAD, "T1", SMP_SRCS, SampleParams),
	ENC(IGROUP14, "T1 - -", "T2 - - - S0 T3"),
	ENC(IST_TEXEL, "", ST_SRCS),
	ENC(ISHL, "T1", "T2 T3"),
	ENC(ISHR, "T1", "T2 T3"),
	ENC(IASR, "T1", "T2 T3"),
	ENC(IASR16, "T1", "T2 T3"),
	ENC(IASR8, "T1", "T2 T3"),
	ENC(IASRMLB, "T1", "T2 T3 T4"),
	ENC(IROL, "T1", "N0 T3"),
	ENC(IROL16, "T1", "N0 T3"),
	ENC(IROL8, "T1", "T2 T3"),
	ENC(ICPS, "T1", "T2 T3 -"),
	ENC(IBITOP121, "T1", "T2 T3"),
	ENC(IREV, "T1", "T2"),
	ENC(IAND, "T1", "T2 T3"),
	ENC(IXOR, "T1", "T2 T3"),
	ENC(IOR, "T1", "T2 T3"),
	ENC(IBITOP126, "T1", "T2 T3"),
	ENC(IBITOP127, "T1", "T2 T3"),
	ENC(IBITOP128, "T1", "T2 T3"),
	ENC(INOT, "T1", "T2"),
	ENC(IUBFE, "T1", "T2 T3 T4"),
	ENC(IIBFE, "T1", "T2 T3 T4"),
	ENC(ILASTSETBIT_D3D, "N1", "T2"),
	ENC(ILASTSETBIT_S, "N1", "T2"),
	ENC(IBFI, "T1", "T2 T3 T4 N0"),
	ENC(ILASTSETBIT, "N1", "T2"),
	ENC(ICOUNTBITS, "N1", "T2"),
	ENC(IBITOP137, "T1", "T2 T3"),
	ENCF(IBR, "", "", [](ZOR_STATE *, INST *p) { p->u.psBranch->eBCC = 0; p->u.psBranch->uWord1 = 0; }),
	ENCF(IBRC, "X1", "X1", [](ZOR_STATE *, INST *p) { p->u.psBranch->eBCC = 1; p->u.psBranch->uWord1 = 0; }),
	ENC(ICALL, "", ""),
	ENC(ILAPC_ABS, "", "X0"),
	ENC(ILAPC_REL, "", "X0"),
	LOW(IPCSAVE),
	LOW(IPCRESTORE),
	ENC(INOP, "", ""),
	ENC(IEND, "", ""),
	ENCF(ICTRL147, "", "", [](ZOR_STATE *, INST *p) { p->u.psCtrlMark->uWord0 = 1; }),
	LOW(IPLACEHOLDER148),
	LOW(IMOVC),
	ENCF(IMOVC_I8, "T1", "T2 T3 T4 N0", TestType),
	ENCF(IMOVC_U8, "T1", "T2 T3 T4 N0", TestType),
	ENCF(IMOVC_I32, "T1", "T2 T3 T4 N0", TestType),
	ENCF(IMOVC_U32, "T1", "T2 T3 T4 N0", TestType),
	ENCF(IMOVC_I16, "T1", "T2 T3 T4 N0", TestType),
	ENCF(IMOVC_U16, "T1", "T2 T3 T4 N0", TestType),
	ENC(IMOVC_PRED, "T1", "P0 T2 T3"),
	ENCF(IPREDCOMBINE, "P0", "T1 P0",
	     [](ZOR_STATE *, INST *p) {
		     p->u.psPredCombine->uWord0 = 1;
		     p->u.psPredCombine->uWord2 = 1;
	     }),
	LOW(ILDARR),
	LOW(ISTARR),
	ENCF(IEMIT, "", "-",
	     [](ZOR_STATE *psState, INST *p) {
		     // Emits are refused outside geometry shaders, so the shader type is changed through
		     // the state's const pointer. The change belongs to the state, not to this
		     // instruction: nothing sets it back, and the cases after this one in the same test
		     // run as a geometry shader too.
		     const_cast<TALVERN_COMPILE_PARAMS *>(psState->psSAOffsets)->eShaderType = ZOR_SHADERTYPE_GEOMETRY;
		     p->u.psEmit->eOperation = EMIT_OPERATION_EMIT;
		     p->u.psEmit->uStream = 0;
	     }),
	ENC(IFITERATION, "T1", "- - - - - - - - K0 - -"),
	ENC(IFITERATIONP, "T1", "- - - - - K3 - - K0 - -"),
	ENC(IEMIT163, "", "T1 S0"),
	ENC(IADD64, "T1 -", "T2 T3 T4 N0"),
	ENC(IUADD6432, "T1 -", "T2 T3 T4"),
	ENC(ISADD6432, "T1 -", "T2 T3 T4"),
	ENC(IUMOV32, "T1", "T2"),
	ENC(IUADD32, "T1 -", "T2 T3"),
	ENC(IUMUL32, "T1 -", "T2 T3"),
	ENC(IUMAD32, "T1 -", "T2 T3 T4"),
	ENC(IIMOV32, "T1", "T2"),
	ENC(IIADD32, "T1 -", "T2 T3"),
	ENC(IIMUL32, "T1 -", "T2 T3"),
	ENC(IIMAD32, "T1 -", "T2 T3 T4"),
	ENC(IMOV64, "T1 -", "T2 T3"),
	ENC(IUMADD64, "T1 -", "T2 T3 T4 N0"),
	ENC(ISMADD64, "T1 -", "T2 T3 T4 N0"),
	ENC(IISPFEEDBACK, "", "P0 - -"),
	ENC(IISPCFB, "", "P0 - -"),
	ENCF(IISP_READ_STENCIL, "T1", "- -", [](ZOR_STATE *, INST *p) { p->psBlock->bUniformPred = ZEL_TRUE; }),
	ENCF(IISP_READ_DEPTH, "T1", "- -", [](ZOR_STATE *, INST *p) { p->psBlock->bUniformPred = ZEL_TRUE; }),
	ENC(IFSAT01, "T1", "T2"),
	ENC(IEXECPRED183, "T1", "T2"),
	ENC(IEXECPRED184, "T1", "T2"),
	ENC(IINITEMC, "", ""),
	LOW(IRESETEMC),
	LOW(IRESTOREEMC),
	ENC(ICNDST, "", "E0 P0 E1 I1"),
	ENC(ICNDEF, "", "E0 P0 E1 I1"),
	ENC(ICNDSM, "", "E0 P0 E1 I1"),
	ENC(ICNDLT, "", "E0 P0 E1 I1"),
	ENC(ICNDEND, "", "E0 I1"),
	LOW(ICNDEND_NOEMIT),
	LOW(ICNDSETLSWITCH),
	ENC(ICNDLPCSWITCH, "", "E0"),
	ENC(ICNDSTSWITCH, "", "E0 P0 E1 I1"),
	ENC(ICNDSMSWITCH, "", "E0 P0 E1 I1"),
	ENC(ICNDENDSWITCH, "", "E0 I1"),
	ENC(ICNDSTLOOP, "", "E0 P0 E1 I1"),
	ENC(ICNDEFLOOP, "", "E0 P0 E1 I1"),
	LOW(IBREAK),
	LOW(ICONTINUE),
	LOW(IRETURN),
	ENC(ICNDENDFUNC, "", "E0 I1"),
	LOW(ICNDCASE),
	ENC(ICNDSMDISCARD, "", "E0 P0 E1 I1"),
	ENC(ICNDSTDISCARD, "", "E0 P0 E1 I1"),
	LOW(ICNDBRKMARK),
	ENC(ILOCK, "", "I0"),
	ENC(IRELEASE, "", "I0"),
	ENC(ILFENCE, "", "-"),
	ENCF(IMEMATOM, "T1", "T4 - T5 T6 -", [](ZOR_STATE *, INST *p) { p->u.psMemAtomic->eOperation = 1; }),
	ENC(IOP213, "T1", "T2 S0"),
	ENC(ITRIGGER, "", ""),
	ENC(IEXECPRED215, "", ""),
	ENC(IEXECPRED216, "", ""),
	ENCF(IUCOMPMASK8, "T1", "T2 T3", TestType),
	ENCF(IUCOMPMASK16, "T1", "T2 T3", TestType),
	ENCF(IUCOMPMASK32, "T1", "T2 T3", TestType),
	{ICOMPMASK220, NO_FORM, "T1", "T2 T3 T4 N0", TestType},
	ENCF(ICOMPMASK221, "T1", "T2 T3", TestType),
	ENCF(IICOMPMASK8, "T1", "T2 T3", TestType),
	ENCF(IICOMPMASK16, "T1", "T2 T3", TestType),
	ENCF(IICOMPMASK32, "T1", "T2 T3", TestType),
	{ICOMPMASK225, NO_FORM, "T1", "T2 T3 T4 N0", TestType},
	ENCF(ICOMPMASK226, "T1", "T2 T3", TestType),
	LOW(IFCOMPBOOL),
	ENCF(IUCOMP8, "P0", "T2 T3", TestType),
	ENCF(IUCOMP16, "P0", "T2 T3", TestType),
	ENCF(IUCOMP32, "P0", "T2 T3", TestType),
	ENCF(ICOMP231, "P0", "T2 T3 T4 N0", TestType),
	ENCF(IICOMP8, "P0", "T2 T3", TestType),
	ENCF(IICOMP16, "P0", "T2 T3", TestType),
	ENCF(IICOMP32, "P0", "T2 T3", TestType),
	ENCF(ICOMP235, "P0", "T2 T3 T4 N0", TestType),
	ENC(IFATANHP, "T1", "T2 -"),
	LOW(IUDIVMOD32),
	LOW(IIDIVMOD32),
	LOW(IUDIVMOD8),
	LOW(IIDIVMOD8),
	LOW(IUDIVMOD16),
	LOW(IIDIVMOD16),
	ENCF(IISP243, "", "T1 S0", [](ZOR_STATE *, INST *p) { p->u.psISPMisc->uWord0 = 1; }),
	LOW(IOP244),
	LOW(IOP245),
	LOW(ISHADERGROUP),
	ENCF(ILMATOM, "L0 T1", "L0 T2 T3", [](ZOR_STATE *, INST *p) { p->u.psLMAtom->eOperation = 1; }),
	ENCF(ILMATOM_BARRIER, "L0 -", "L0 - -", [](ZOR_STATE *, INST *p) { p->u.psLMAtom->eOperation = 19; }),
	ENCF(IINTHW, "T1 - -", "T2 T3 - - -",
	     [](ZOR_STATE *, INST *p) {
		     // An operation must be chosen; an instruction of this kind without one is refused.
		     p->u.psIntHw->eOp = INTHW_OPCODE_ADD;
		     p->u.psIntHw->uResultElementMask = 1;
		     p->u.psIntHw->eResultFormat = INTHW_FORMAT_U32;
	     }),
	ENC(IOP250, "T1", "T2 T3"),
	ENC(IUNORM8_TO_F16, "T1 N0", "T3"),
	ENCF(IFOP, "T1 - -", "T2 T3 T4 - -",
	     [](ZOR_STATE *, INST *p) {
		     // The destination format has to be set as well as the operation: with FMAD alone the
		     // translation aborts on the format.
		     p->u.psFOP->eDestFormat = FLOAT_FMT_F32;
		     p->u.psFOP->eOp = FOP_OP_FMAD;
	     }),
	ENCF(IPSB_BLEND, "O0", "T2 - - - - - -",
	     [](ZOR_STATE *, INST *p) {
		     ZEL_UINT32 *auW = p->u.psPSBBlend->auWords;
		     auW[0] = 1;
		     auW[1] = 1;
		     // Word 5 at 1 is accepted because word 4 is left alone; the same setting with word 4
		     // at 7 is refused.
		     auW[5] = 1;
		     auW[7] = 1;
		     // The channel count, which must be at least 1.
		     auW[12] = 4;
	     }),
	ENCF(IGROUPBITWISE, "T1 -", "T2 T3 - - -",
	     [](ZOR_STATE *, INST *p) {
		     p->u.psGroupBitwise->eFinalShift = 0;
		     p->u.psGroupBitwise->uLUT = 0xAAAA;
	     }),
};

// The loop below runs to ENCODE_TABLE_SIZE and indexes this table with the same number, so a
// missing case would read past its end. The length is checked here at compile time, the order of
// the cases at run time.
static_assert(sizeof(g_asCases) / sizeof(g_asCases[0]) == ENCODE_TABLE_SIZE, "one case per opcode 1..254");

// Adds what single instructions elsewhere do without: a second function for calls to aim at, and a
// layout state that is passed to each Encode in this suite and lives as long as the test.
class AsmOpcodesTest : public AsmTest {
protected:
	FUNC *psCallee = nullptr;
	LAYOUT_STATE sLayout = {};

	void SetUp() override
	{
		// The base goes first, since the lines below use the state and the function it sets up.
		AsmTest::SetUp();
		Ok([&] {
			psCallee = B.Func(1);
			psCallee->eProgram = psFunc->eProgram;
			psCallee->uPCSaveReg = 0;
			InitLayoutState(psState, &sLayout, nullptr);
		});
	}
	// The layout state is freed through psState, so this has to run before the state itself is
	// released.
	void ReleaseExtra() override { FreeLayoutState(psState, &sLayout); }

	// The case's minimal instance, a call given its callee.
	INST *MakeCase(const OpcodeCase &sCase)
	{
		FIXUP pfFixup = sCase.pfFixup;
		// A call needs a function that exists only while the test runs, which the constant table
		// can't hold. Its case therefore has no fixup, and one that sets psCallee as target is
		// supplied here.
		if (sCase.eOpcode == ICALL) {
			pfFixup = [this](ZOR_STATE *, INST *p) { SetCallTarget(psState, p, psCallee); };
		}
		return MakeFixed(sCase.eOpcode, sCase.pszDests, sCase.pszSrcs, pfFixup);
	}
};

TEST_F(AsmOpcodesTest, EveryOpcodeEncodesOrIsRefusedAsLowered)
{
	for (ZEL_UINT32 u = 0; u < ENCODE_TABLE_SIZE; u++) {
		const OpcodeCase &sCase = g_asCases[u];
		// Index 0 must hold opcode 1, and so on. One case out of place would pair the rest with
		// the wrong encode rows, so the test stops at the first mismatch.
		ASSERT_EQ(static_cast<ZEL_UINT32>(sCase.eOpcode), u + 1U) << "table out of order";
		const ENCODE_ROW &sRow = g_asEncodeTable[u];
		SCOPED_TRACE(testing::Message() << "opcode " << sCase.eOpcode);
		if (sCase.eOutcome == LOWERED) {
			// The table must agree that the opcode is lowered, and the translation must really
			// abort. Checking just one of them would miss a row whose group and behaviour have
			// drifted apart.
			EXPECT_EQ(sRow.uGroup, ENCODE_GROUP_LOWERED);
			INST *psInst = Make(sCase.eOpcode, "", "");
			// The result is kept in sEnc, so the instruction can be removed before the outcome is
			// checked.
			Encoded sEnc = Encode(psInst, &sLayout);
			Ok([&] { RemoveAndFreeInst(psState, psInst); });
			EXPECT_EQ(sEnc.uCode, TV_ERR_INTERNAL);
			continue;
		}
		// The reverse check: an opcode this table expects to have a group of its own must not be
		// marked lowered in the encode table.
		ASSERT_NE(sRow.uGroup, ENCODE_GROUP_LOWERED);
		INST *psInst = MakeCase(sCase);
		Encoded sEnc = Encode(psInst, &sLayout);
		// Some instructions must end their block: each case has it to itself.
		Ok([&] { RemoveAndFreeInst(psState, psInst); });
		// The two 64-bit mask selects, opcodes 220 and 225, come through here. They have operands
		// and a test type like their neighbours, and still must end in an internal error.
		if (sCase.eOutcome == NO_FORM) {
			EXPECT_EQ(sEnc.uCode, TV_ERR_INTERNAL);
			continue;
		}
		// The checks below read the record, which is meaningful after a successful translation.
		// The group must match the record's instruction type, the assembler must report success
		// with a count above 0, and the round trip must leave no text.
		ASSERT_EQ(sEnc.uCode, TV_OK) << sEnc.sPrinted;
		EXPECT_EQ(sEnc.sRecord.sInst.uInstType, sRow.uGroup);
		EXPECT_EQ(sEnc.uAsmError, WELKOASM_ERROR_SUCCESS);
		EXPECT_GT(sEnc.iCount, 0);
		EXPECT_EQ(sEnc.sRoundTrip, "");
	}
}

} // namespace

namespace {

// Register types whose number the bank rules limit per slot.
bool IsLimitedRegisterType(ZEL_UINT32 uType)
{
	// Unused operands name no register, and an immediate's number is its value. Predicates are
	// left out because translations insist on P0, so a larger number would be refused for another
	// reason.
	return uType != ZOR_REGTYPE_UNUSEDSOURCE && uType != ZOR_REGTYPE_UNUSEDDEST && uType != ZOR_REGTYPE_IMMEDIATE &&
	       uType != ZOR_REGTYPE_PREDICATE;
}

// For every operand of every minimal instance: the largest number of its
// register type that the bank rules accept in the slot translates into a
// field the assembler accepts.
TEST_F(AsmOpcodesTest, LargestRegisterTheBankRulesAcceptIsEncodable)
{
	// Counts the slots that were encoded successfully, so that the test can't pass by skipping
	// everything.
	ZEL_UINT32 uChecked = 0;
	for (const OpcodeCase &sCase : g_asCases) {
		if (sCase.eOutcome != ENCODES) {
			continue;
		}
		// Two passes over a case: sources first, then destinations.
		for (int iDest = 0; iDest < 2; iDest++) {
			const bool bDest = iDest != 0;
			// Built just to read how many operands the strings give, then removed. IFMAD, for
			// example, gives three source slots and one destination slot to try.
			INST *psProbe = Make(sCase.eOpcode, sCase.pszDests, sCase.pszSrcs);
			const ZEL_UINT32 uCount = bDest ? psProbe->uDestCount : psProbe->uArgumentCount;
			Ok([&] { RemoveAndFreeInst(psState, psProbe); });
			for (ZEL_UINT32 uSlot = 0; uSlot < uCount; uSlot++) {
				SCOPED_TRACE(testing::Message() << "opcode " << sCase.eOpcode << (bDest ? " dest " : " src ") << uSlot);
				// A new instance for each slot keeps the other operands at their small numbers, so
				// a failure points at the one register that was raised.
				INST *psInst = MakeCase(sCase);
				ARG *psArg = bDest ? &psInst->asDest[uSlot] : &psInst->asArg[uSlot];
				// Stays ZOR_UNDEF when the rules state no limit; such a slot is skipped along with
				// those the rules don't accept.
				ZEL_UINT32 uMax = ZOR_UNDEF;
				ZEL_BOOL bAccepted = ZEL_FALSE;
				if (IsLimitedRegisterType(psArg->uType)) {
					Ok([&] {
						bAccepted = bDest ? CanUseDest(psState, psInst, uSlot, psArg->uType, psArg->uType,
						                               ANY_REG_NUMBER, &uMax)
						                  : CanUseSrcWithLimit(psState, psInst, uSlot, psArg->uType, ANY_REG_NUMBER,
						                                       &uMax);
					});
				}
				if (bAccepted && uMax != ZOR_UNDEF) {
					psArg->uNumber = uMax;
					if (psArg->uType == ZOR_REGTYPE_COEFFICIENT && (sCase.eOpcode == IFITERATION ||
					                                                sCase.eOpcode == IFITERATIONP)) {
						// An iteration reads a whole set of three coefficients.
						psArg->uNumber -= uMax % 3U;
					}
					// Raising one side alone would break the pair: a local atomic that writes L1
					// but reads L2 is refused.
					if (sCase.eOpcode == IBRC || sCase.eOpcode == ILMATOM || sCase.eOpcode == ILMATOM_BARRIER) {
						// These read and write one register in place.
						psInst->asDest[0].uNumber = psArg->uNumber;
						psInst->asArg[0].uNumber = psArg->uNumber;
					}
					Encoded sEnc = Encode(psInst, &sLayout);
					// A failure is recorded without leaving the loop, so the remaining slots are
					// still tried and the instruction is still removed below.
					EXPECT_EQ(sEnc.uCode, TV_OK) << "number " << uMax << ": " << sEnc.sPrinted;
					if (sEnc.uCode == TV_OK) {
						EXPECT_EQ(sEnc.uAsmError, WELKOASM_ERROR_SUCCESS) << "number " << uMax;
						uChecked++;
					}
				}
				Ok([&] { RemoveAndFreeInst(psState, psInst); });
			}
		}
	}
	// A floor, not an exact count. It fails if a change in the rules or the table makes most slots
	// drop out unnoticed.
	EXPECT_GT(uChecked, 300U);
}

// The bank rules count coefficient registers and a move writes their sets: the
// last register the rules accept as a source is the last component of the last
// set the hardware encodes.
TEST_F(AsmTest, CoefficientRangesMeetAtTheLastSet)
{
	INST *psInst = MakeFixed(ILMREAD, "T1", "K0", nullptr);
	// Three registers make a set. 395 is 131 * 3 + 2, the last component of set 131; 396 is 132 *
	// 3, the first component of set 132.
	for (ZEL_UINT32 uNumber : {395U, 396U}) {
		SCOPED_TRACE(testing::Message() << "K" << uNumber);
		ZEL_BOOL bAccepted = ZEL_FALSE;
		Ok([&] { bAccepted = CanUseSrc(psState, psInst, 0, ZOR_REGTYPE_COEFFICIENT, uNumber); });
		psInst->asArg[0].uNumber = uNumber;
		Encoded sEnc = Encode(psInst);
		// Both numbers get through the translation. It is the assembler that tells them apart, so
		// its error code is what gets compared with the bank rules' answer.
		ASSERT_EQ(sEnc.uCode, TV_OK) << sEnc.sPrinted;
		if (uNumber == 395U) {
			EXPECT_TRUE(bAccepted);
			EXPECT_EQ(sEnc.uAsmError, WELKOASM_ERROR_SUCCESS);
			EXPECT_EQ(CheckFields(sEnc.sDecoded, "SRC0_REG=6:131 CTL0=2"), "");
		} else {
			// One past the end, the rules and the assembler must both say no. If just one limit
			// moved, one of these two checks or their counterparts above would fail.
			EXPECT_FALSE(bAccepted);
			EXPECT_NE(sEnc.uAsmError, WELKOASM_ERROR_SUCCESS);
		}
	}
}

} // namespace
