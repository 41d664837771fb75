// The class translations: each instruction class from its parameter record,
// translated, assembled, decoded and compared by field; then the refusals of
// the translation, every one an internal error.
#include <gtest/gtest.h>

#include <functional>

#include "asm_fixture.h"
#include "ir/hw_forms.h"
#include "ir/inst_query.h"
#include "ir/inst_types.h"
#include "ir/memdeps.h"
#include "ir/srcmod.h"
#include "ir/test_type.h"

namespace {

// The comparison is captured by value, so the closure can outlive this call inside the case table.
// The expected TST_OP depends on the comparison and not on the opcode: TEST_TYPE_LT is expected as
// 7 both in the SelectI8 row and in the 64-bit Compare64 row.
FIXUP Test(TEST_TYPE eTest)
{
	return [eTest](ZOR_STATE *psState, INST *p) { SetInstTestType(psState, p, eTest); };
}

// uArg counts argument slots and uComponent counts bytes within the register. The 8-bit rows
// expect the byte number itself, so component 3 of argument 0 gives SRC0_SEL=3. The 16-bit rows
// expect the half instead, so component 2 gives SRC0_SEL=1 in UnsignedMove16.
FIXUP Component(ZEL_UINT32 uArg, ZEL_UINT32 uComponent)
{
	return [=](ZOR_STATE *psState, INST *p) { SetSourceComponent(psState, p, uArg, uComponent); };
}

// An F32 fused operation with the given operation and tests.
FIXUP Fop(ZEL_UINT32 eOp, ZEL_UINT32 eTest0 = 0, ZEL_UINT32 eTest1 = 0, ZEL_UINT32 eMovc = 0)
{
	return [=](ZOR_STATE *, INST *p) {
		FOP_PARAMS *ps = p->u.psFOP;
		// Only the destination format is forced to F32 here; the source formats stay as the fresh
		// record has them. FopMad relies on that, since it expects a HALF value of 2 for every
		// source as well as for the destination.
		ps->eDestFormat = FLOAT_FMT_F32;
		ps->eOp = eOp;
		ps->eTestOp0 = eTest0;
		ps->eTestOp1 = eTest1;
		// For the FMOVC selects this choice, not eTestOp1, decides the expected TST_OP1.
		// FopSelectOneZero passes 0 as its second test and still expects 2, while
		// FOP_MOVC_SRC2_SRC0 in FopSelect expects 0.
		ps->eMovc = eMovc;
	};
}

// Builds the smallest 32-bit add that the integer pipeline rows start from. pfMore is copied into
// the closure and runs last, so a row can override any default set here, as IntHwTest does with
// the format of source 1.
FIXUP IntHwAdd(std::function<void(INTHW_PARAMS *)> pfMore = nullptr)
{
	return [=](ZOR_STATE *, INST *p) {
		INTHW_PARAMS *ps = p->u.psIntHw;
		ps->eOp = INTHW_OPCODE_ADD;
		ps->uResultElementMask = 1;
		ps->eResultFormat = INTHW_FORMAT_U32;
		// U32 is expected as format 4 in SRC0_FMT, SRC1_FMT and RES_FMT. Sources past the second
		// get no format here, so a row that uses them for more than a plain operand has to set it.
		ps->asSrcMod[0].eFormat = INTHW_FORMAT_U32;
		ps->asSrcMod[1].eFormat = INTHW_FORMAT_U32;
		// The default argument leaves pfMore empty, and calling an empty std::function throws, so
		// the plain IntHwAdd row needs this check.
		if (pfMore) {
			pfMore(ps);
		}
	};
}

// The repeat count is expected in VAL3 and wraps at 16: Iteration(15) gives VAL3=15 and
// Iteration(16) gives VAL3=0. ProjectedIteration does not use this helper, and its untouched
// record expects VAL3=1. Coefficient operands are expected at a third of their number, so K3
// becomes 6:1 here and K6 becomes 6:2 in the projected row.
FIXUP Iteration(ZEL_UINT32 uRepeat)
{
	return [=](ZOR_STATE *, INST *p) {
		ITERATION_PARAMS *ps = p->u.psIteration;
		ps->eSampleMode = 2;
		ps->uWord1 = 1;
		ps->uRepeat = uRepeat;
		ps->bF16Result = 1;
	};
}

// Channel and coordinate counts are expected as one less than given. Sample(3, 3, 2) leads to
// CTL2=2 and CTL3=1, and Sample(1, 4, 3) to CTL2=0 and CTL3=2. The return data number is
// translated rather than copied: 3 is expected as CTL1=2 and 0 as CTL1=3, while 1 and 4 keep their
// value.
FIXUP Sample(ZEL_UINT32 uChannels, ZEL_UINT32 eReturnData, ZEL_UINT32 uCoords)
{
	return [=](ZOR_STATE *, INST *p) {
		SMP_PARAMS *ps = p->u.psSmp;
		ps->uChannelCount = uChannels;
		ps->eReturnData = eReturnData;
		ps->uCoordCount = uCoords;
	};
}

// The arguments are passed on in the field order of ISPFEEDBACK_PARAMS, so the two orders must
// stay the same. The set of outputs picks the expected operation in CTL0: coverage alone gives 5,
// coverage with depth 7, and depth with stencil 10.
FIXUP Feedback(ZEL_UINT32 uCoverage, ZEL_UINT32 uDepth, ZEL_UINT32 uStencil, ZEL_UINT32 uInvert)
{
	return [=](ZOR_STATE *, INST *p) {
		*p->u.psISPFeedback = ISPFEEDBACK_PARAMS{uCoverage, uDepth, uStencil, uInvert};
	};
}

// Wraps another fixup and changes the compile state as well as the instruction. With the flag set,
// plain and conditional coverage feedback are both expected as CTL0=1, where they are 5 and 3
// without it.
FIXUP InhibitFeedback(FIXUP pfFixup)
{
	return [=](ZOR_STATE *psState, INST *p) {
		// The flag is read from the state and not from the instruction, so it must be set before
		// Encode runs, and it stays set for whatever is translated with this state afterwards.
		psState->uCompilerFlags2 |= TV2_DISCARD_INHIBIT_FEEDBACK;
		pfFixup(psState, p);
	};
}

// Words 0, 1 and 12 of a blend record with every channel.
FIXUP Blend(std::function<void(ZEL_UINT32 *)> pfWords)
{
	return [=](ZOR_STATE *, INST *p) {
		ZEL_UINT32 *auW = p->u.psPSBBlend->auWords;
		// These defaults come first and pfWords runs after them, so a row may replace them, as
		// Blend does with words 0 and 1. pfWords is called without a check and must not be empty.
		auW[0] = 1;
		auW[1] = 1;
		auW[12] = 4;
		pfWords(auW);
	};
}

// The translation of an emit depends on the shader type as well as on the record, so both are set
// here. The expected CTL0 is the operation plus 14: operation 3 gives 17 and operation 5 gives 19.
// An undefined stream, as in VertexEmit, is expected as VAL2=0.
FIXUP Emit(ZEL_UINT32 eShaderType, ZEL_UINT32 eOperation, ZEL_UINT32 uStream)
{
	return [=](ZOR_STATE *psState, INST *p) {
		// The state holds the parameters through a pointer to const. Casting that away is valid
		// because AsmTest::SetUp points it at sParams, a non-const member of the fixture.
		const_cast<TALVERN_COMPILE_PARAMS *>(psState->psSAOffsets)->eShaderType = eShaderType;
		p->u.psEmit->eOperation = eOperation;
		p->u.psEmit->uStream = uStream;
	};
}

// The number is the record's own numbering and differs from the hardware one: 11 is expected as
// CTL2=3, while 4 happens to stay 4.
FIXUP AtomicOp(ZEL_UINT32 eOperation)
{
	return [=](ZOR_STATE *, INST *p) { p->u.psMemAtomic->eOperation = eOperation; };
}

// Local atomics number their hardware operations differently from memory atomics. Operation 11 is
// expected as CTL1=5 here but as CTL2=3 in AtomicSwap; 16 is expected as 3 and 19 as 14.
FIXUP LocalAtomicOp(ZEL_UINT32 eOperation, ZEL_UINT32 bReinit = 0)
{
	return [=](ZOR_STATE *, INST *p) {
		p->u.psLMAtom->eOperation = eOperation;
		p->u.psLMAtom->bReinitBarrier = bReinit;
	};
}

// Slot order matters, since '-' keeps its place. T4 is expected in SRC2, T5 in OPND0 and the two
// immediates in SRC3 and BL_Y. SRC4 repeats SRC3 unless a later slot gives a stride: LoadYStride
// has I16, I2 and I64 and expects 12:16, 12:2 and 12:64.
#define LD_SRCS "T4 - T5 I1 I1 - - - - - - -"
// Stores put the two immediates ahead of the address and the data register T6 in the last slot,
// where it is expected as SRC0_REG=4:6. The address and offset then end up in the same fields as
// for a load.
#define ST_SRCS "I1 I1 T4 - T5 - - - - - - - T6"
// The last slot is the optional operand that goes to SRC4; SampleLod spells the list out again to
// put S7 there and expects 7:7. With the slot empty SRC4 is 0:0, and the bias opcode is then also
// expected to set VAL5=1, which the plain and gradient samples leave at 0.
#define SMP_SRCS "T2 - - - - - - - - - - - - - S0 T3 S1 T4 -"

// One row is one test: name, opcode, destinations, sources, optional fixup and expected fields.
// Only the listed fields are compared with the text; the round trip in ExpectFields covers the
// record beyond them. In the expectations a register reads bank:offset, so T1 is 4:1, S3 is 7:3,
// an immediate 1 is 12:1 and an unused slot is mostly 0:0.
const FieldCase g_asCases[] = {
	// Fused float operations.
	{"FopMad", IFOP, "T1 - -", "T2 T3 T4 - -", Fop(FOP_OP_FMAD),
	 "OP=0 DST0_REG=4:1 DST0_HALF=2 SRC0_REG=4:2 SRC1_REG=4:3 SRC2_REG=4:4 SRC0_HALF=2 SRC1_HALF=2 SRC2_HALF=2 "
	 "DST1_REG=0:0 TST=0 SAT=0"},
	{"FopHalves", IFOP, "T1 - -", "T2 - T4 - -",
	 [](ZOR_STATE *psState, INST *p) {
		 // The shared helper has to run first, because it sets the destination format to F32 and
		 // would undo the F16 set below.
		 Fop(FOP_OP_FADD)(psState, p);
		 FOP_PARAMS *ps = p->u.psFOP;
		 ps->eDestFormat = FLOAT_FMT_F16;
		 // For an F16 operand the HALF field is expected to hold the component, here 1. F32
		 // operands expect 2, as SRC1_HALF and SRC2_HALF still do in this row.
		 ps->uDestComponent = 1;
		 ps->bSaturate = 1;
		 ps->asSrc[0].eFormat = FLOAT_FMT_F16;
		 ps->asSrc[0].uComponent = 1;
		 ps->asSrc[0].sMod.bNegate = 1;
		 // The second addend T4 sits in slot 2, so its modifier belongs to asSrc[2]. The empty
		 // middle slot is still expected to name a register, 8:0.
		 ps->asSrc[2].sMod.bFlr = 1;
	 },
	 "OP=2 DST0_HALF=1 SAT=1 SRC0_HALF=1 SRC0_NEG=1 SRC1_REG=8:0 SRC1_HALF=2 SRC2_HALF=2 SRC2_FLR=1"},
	{"FopTest", IFOP, "- - P0", "T2 - T4 - -", Fop(FOP_OP_FTEST, FOP_TEST_LT, ISA_FOP_TST_OP1_TST),
	 "OP=9 DST0_REG=0:0 TST=7 TST_OP1=0"},
	{"FopTestNotEqual", IFOP, "- - P0", "T2 - T4 - P0", Fop(FOP_OP_FTEST, FOP_TEST_NE, ISA_FOP_TST_OP1_OR_TST),
	 "TST=0 TST_OP1=3"},
	{"FopSelect", IFOP, "T1 - -", "T2 - T4 - -", Fop(FOP_OP_FMOVC, FOP_TEST_EQ, 0, FOP_MOVC_SRC2_SRC0),
	 "OP=10 TST=1 TST_OP1=0 DST0_REG=4:1"},
	{"FopSelectOneZero", IFOP, "T1 - -", "T2 - T4 - -", Fop(FOP_OP_FMOVC, FOP_TEST_MAXCMP, 0, FOP_MOVC_ONE_ZERO),
	 "TST=3 TST_OP1=2"},
	{"FopResultTest", IFOP, "T1 - P0", "T2 T3 - - P0", Fop(FOP_OP_FMUL, FOP_TEST_GTZ, ISA_FOP_TST_OP1_AND_TST),
	 "OP=1 TST=4 TST_OP1=2 DST0_REG=4:1"},
	{"FopSecondDest", IFOP, "T1 N0 -", "T2 T3 T4 - -",
	 [](ZOR_STATE *psState, INST *p) {
		 Fop(FOP_OP_FMAD)(psState, p);
		 // Matters only together with the second destination N0, which is expected as
		 // DST1_REG=1:0.
		 p->u.psFOP->uSecondDestSrc = 1;
	 },
	 "DST1_REG=1:0 DST1_SRC=1"},
	{"FopPredicatedSelect", IFOP, "T1 - -", "T2 - T4 - P0", Fop(FOP_OP_PMOVC), "OP=7"},
	// Integer arithmetic by data type.
	{"IntAdd8", IUADD8, "T1", "T2 T3", Component(0, 3),
	 "ALU_OP=0 SRC0_REG=4:2 SRC1_REG=4:3 SRC0_SEL=3 SRC0_FMT=0 SRC1_FMT=0 SRC2_FMT=0 RES_FMT=0 RESULT_MASK=1 "
	 "BYPASS0=3 MOVC=0 DST1_REG=0:0 SRC3_REG=8:0"},
	{"IntMad16", IIMAD16, "T1", "T2 T3 T4", Component(1, 2),
	 "ALU_OP=2 SRC0_REG=4:2 SRC1_REG=4:4 SRC2_REG=4:3 SRC2_SEL=1 SRC0_FMT=3 RES_FMT=3"},
	{"UnsignedMove16", IUMOV16, "T1", "T2", Component(0, 2), "ALU_OP=3 SRC0_SEL=1 SRC0_FMT=2 RES_FMT=2"},
	{"IntMul32TwoDests", IUMUL32, "T1 N0", "T2 T3",
	 [](ZOR_STATE *psState, INST *p) {
		 // Argument 1 of this multiply is expected in SRC2 and not in SRC1, so negating it has to
		 // show up as SRC2_NEG.
		 SetNegateModifier(psState, p, 1, ZEL_TRUE);
		 SetDestModFlag(psState, p);
	 },
	 "ALU_OP=1 SRC2_REG=4:3 SRC2_NEG=1 DST1_REG=1:0 SRC0_FMT=4 RES_FMT=6 DEST_MOD=1"},
	{"SignedAdd32", IIADD32, "T1 -", "T2 T3", nullptr, "ALU_OP=0 SRC0_FMT=5 RES_FMT=7 DST1_REG=0:0"},
	// Compares, selects, minimum and maximum.
	{"UnsignedMin16", IUMIN16, "T1", "T2 T3", nullptr,
	 "SRC0_FMT=2 SRC1_FMT=2 RES_FMT=2 TST_OP=7 MOVC=2 BYPASS0=1 RESULT_MASK=1 ALU_OP=3 SRC1_REG=4:3 DST1_REG=0:0"},
	{"SignedMax32", IIMAX32, "T1", "T2 T3", nullptr, "SRC0_FMT=5 TST_OP=4 MOVC=2"},
	{"SelectU16", IMOVC_U16, "T1", "T2 T3 T4 N0", Test(TEST_TYPE_LTE),
	 "TST_OP=8 SRC0_FMT=2 RES_FMT=4 MOVC=1 SRC2_REG=4:4 SRC3_REG=1:0 BYPASS0=3 BYPASS1=2"},
	{"SelectI8", IMOVC_I8, "T1", "T2 T3 T4 N0", Test(TEST_TYPE_LT), "TST_OP=7 SRC0_FMT=1 RES_FMT=5"},
	{"CompareMaskU32", IUCOMPMASK32, "T1", "T2 T3", Test(TEST_TYPE_EQ),
	 "TST_OP=3 SRC0_FMT=4 RES_FMT=4 MOVC=1 SRC1_REG=4:3 SRC2_REG=8:36 SRC3_REG=8:0 BYPASS0=3 BYPASS1=2"},
	{"CompareMaskI8", IICOMPMASK8, "T1", "T2 T3", Test(TEST_TYPE_NEQ), "TST_OP=6 SRC0_FMT=1 RES_FMT=5"},
	{"CompareMask64", ICOMPMASK221, "T1", "T2 T3", Test(TEST_TYPE_GTE),
	 "TST_OP=2 SRC0_FMT=6 SRC1_FMT=0 RES_FMT=6 SRC2_REG=4:3 SRC1_REG=8:36 BYPASS1=1 BYPASS0=3 SRC3_REG=8:0"},
	{"CompareU32", IUCOMP32, "P0", "T2 T3", Test(TEST_TYPE_GT), "TST_OP=4 PDST=1 DST0_REG=0:0 SRC0_FMT=4 RES_FMT=4"},
	{"Compare64", ICOMP235, "P0", "T2 T3 T4 N0", Test(TEST_TYPE_LT),
	 "TST_OP=7 SRC0_FMT=7 SRC2_REG=4:3 SRC1_REG=4:4 SRC3_REG=1:0"},
	// Integer pipeline instructions.
	{"IntHwAdd", IINTHW, "T1 - -", "T2 T3 - - -", IntHwAdd(),
	 "ALU_OP=0 SRC0_FMT=4 SRC1_FMT=4 RES_FMT=4 RESULT_MASK=1 SRC0_REG=4:2 SRC1_REG=4:3 SRC2_REG=8:0 DST1_REG=0:0"},
	{"IntHw64BitSource", IINTHW, "T1 - -", "T2 T3 T4 - -",
	 IntHwAdd([](INTHW_PARAMS *ps) {
		 // A 64-bit source 0 takes a second register from slot 2, here T4 in SRC2 with format 0.
		 // The negate and absolute flags are set once, on source 0, and are expected on SRC0 and
		 // SRC2 alike.
		 ps->asSrcMod[0].eFormat = INTHW_FORMAT_I64;
		 ps->asSrcMod[0].bNegate = 1;
		 ps->asSrcMod[0].bAbsolute = 1;
	 }),
	 "SRC0_FMT=7 SRC0_NEG=1 SRC0_ABS=1 SRC2_FMT=0 SRC2_NEG=1 SRC2_ABS=1 SRC2_REG=4:4"},
	{"IntHw64BitDest", IINTHW, "T4 T5 -", "T2 T3 - - -", IntHwAdd([](INTHW_PARAMS *ps) { ps->b64BitDest = 1; }),
	 "DST0_REG=4:4 DST1_REG=13:0"},
	{"IntHwTest", IINTHW, "- - P0", "T2 T3 - N0 P0",
	 IntHwAdd([](INTHW_PARAMS *ps) {
		 ps->eTestOp = 5;
		 // Together with component 2 of source 3 this is expected as TST_RHS=1 and TST_RHS_SEL=2,
		 // so the number 3 is not copied into the field.
		 ps->uTestRHS = 3;
		 ps->asSrcMod[3].uComponent = 2;
		 ps->ePredCombine = 1;
		 ps->eMOVC = ISA_INT_MOVC_PB1B0;
		 ps->uBypass1 = 2;
		 // Sources 1 and 3 get different 16-bit formats, expected as 2 and 3, so a translation
		 // that mixed up the two slots would fail the row.
		 ps->asSrcMod[3].eFormat = INTHW_FORMAT_I16;
		 ps->asSrcMod[1].eFormat = INTHW_FORMAT_U16;
	 }),
	 "TST_OP=5 TST_RHS=1 TST_RHS_SEL=2 PRED_COMBINE=1 MOVC=3 BYPASS1=2 PDST=1 SRC3_FMT=3 SRC1_FMT=2 SRC3_REG=1:0"},
	// Predicate combines and grouped bitwise operations.
	{"PredCombineAnd", IPREDCOMBINE, "P0", "T1 P0",
	 [](ZOR_STATE *, INST *p) { *p->u.psPredCombine = PREDCOMBINE_PARAMS{1, 0, 1}; },
	 "SRC0_REG=4:1 DST0_REG=0:0 CTL1=0 CTL2=1 LOGIC_TABLE=0xAAAA SHIFT_OP=0 CTL10=1 CTL11=0 CTL12=1 VAL2=1"},
	{"PredCombineOrNot", IPREDCOMBINE, "P0", "T1 P0",
	 [](ZOR_STATE *, INST *p) { *p->u.psPredCombine = PREDCOMBINE_PARAMS{2, 1, 2}; }, "CTL11=1 CTL12=4"},
	{"GroupBitwiseStages", IGROUPBITWISE, "T1 P0", "T2 T3 T4 N0 -",
	 [](ZOR_STATE *, INST *p) {
		 GROUPBITWISE_PARAMS *ps = p->u.psGroupBitwise;
		 // A byte operand is packed as its first member times four plus its second. {1, 2} is
		 // expected as CTL0=6, {0, 3} below as CTL1=3 and the {2, 1} of sSH_C as CTL3=9.
		 ps->sMSK_MLB_A = GROUPBITWISE_BYTE_OPERAND{1, 2};
		 ps->sMSK_MLB_B = GROUPBITWISE_BYTE_OPERAND{0, 3};
		 ps->eMSK_MLB_OP = 0;
		 ps->sSH_C = GROUPBITWISE_BYTE_OPERAND{2, 1};
		 // A half operand packs its first member times two plus its second, so {3, 1} is expected
		 // as CTL4=7.
		 ps->sSH_E = GROUPBITWISE_HALF_OPERAND{3, 1};
		 ps->eSH_OP = 2;
		 ps->uLUT_F = 3;
		 // An asymmetric table shows that the bits reach LOGIC_TABLE unchanged and in order.
		 ps->uLUT = 0x1234;
		 ps->uAuxStageSel = 1;
		 ps->eAuxStageOp = 2;
		 ps->eFinalShift = 3;
		 ps->bTestEnable = 1;
		 ps->bTestNotEqual = 1;
		 ps->ePredCombine = 0;
	 },
	 "CTL0=6 CTL1=3 CTL2=0 CTL3=9 CTL4=7 CTL5=2 CTL6=1 VAL0=0 LOGIC_TABLE=0x1234 CTL7=1 CTL8=2 SHIFT_OP=3 CTL10=1 "
	 "CTL11=1 CTL12=0 VAL2=1 SRC3_REG=1:0"},
	{"GroupBitwiseNoStages", IGROUPBITWISE, "T1 -", "T2 T3 - - -",
	 [](ZOR_STATE *, INST *p) {
		 // Nothing is set for the mask, shift and auxiliary stages, so the row checks how a fresh
		 // record translates. The unused shift stage is expected as CTL5=3, not 0.
		 p->u.psGroupBitwise->eFinalShift = 0;
		 p->u.psGroupBitwise->uLUT = 0xCCCC;
	 },
	 "CTL0=0 CTL1=0 CTL2=0 CTL5=3 CTL6=0 CTL8=0 VAL2=0 LOGIC_TABLE=0xCCCC"},
	// Moves through the move unit.
	{"MoveLoad", IMOVLOAD, "T1 - -", "T7 T2 -", nullptr,
	 "CTL1=1 SRC0_REG=4:0 OPND0_REG=4:2 SRC2_REG=12:0 SRC1_REG=12:0 SRC3_REG=12:1 DST0_REG=4:1"},
	{"MoveLoadCoefficients", IMOVLOAD, "T1 - -", "K7 T2 -", nullptr, "SRC0_REG=6:0 CTL0=0"},
	{"IndexedLoadHalf", IIDXLOAD, "T1 - -", "T3 T2 -", [](ZOR_STATE *, INST *p) { p->u.psIdxRW->uCopySizeInBytes = 2; },
	 "CTL1=1 SRC0_REG=4:3 OPND0_REG=4:2 SRC2_REG=12:1 CTL2=0 VAL1=0"},
	{"IndexedStoreByte", IIDXSTORE, "T1 - -", "T3 T2 -", [](ZOR_STATE *, INST *p) { p->u.psIdxRW->uCopySizeInBytes = 1; },
	 "CTL1=2 SRC2_REG=12:2"},
	{"HardwareMove", IMOVHW, "T1 T2", "I0 - - T5 T6", [](ZOR_STATE *, INST *p) { p->u.psMovHw->uBurstCount = 2; },
	 "DST0_REG=4:1 SRC0_REG=4:5 CTL1=0 OPND0_REG=0:0 CTL2=0 SRC1_REG=12:0 SRC2_REG=12:0 SRC3_REG=12:2"},
	{"HardwareMoveIndexed", IMOVHW, "T1", "S2 T9 X1 T5", [](ZOR_STATE *, INST *p) { p->u.psMovHw->eIndexType = 1; },
	 "CTL1=1 OPND0_REG=4:9 SRC2_REG=7:2 SRC3_REG=2:1"},
	// Iterations.
	{"Iteration", IFITERATION, "T1", "S0 S1 X1 - - - - - K3 - -", Iteration(15),
	 "SRC0_REG=6:1 SRC1_REG=2:1 OPND0_REG=6:0 SRC2_REG=0:0 CTL0=0 OPND1_REG=4:1 CTL1=2 VAL1=1 VAL2=0 VAL3=15 "
	 "SRC3_REG=7:0 OPND2_REG=7:1 VAL0=1"},
	{"IterationRepeat16", IFITERATION, "T1", "- - - - - - - - K0 - -", Iteration(16),
	 "VAL3=0 SRC3_REG=0:0 OPND2_REG=0:0 SRC1_REG=0:0"},
	{"ProjectedIteration", IFITERATIONP, "T1", "- - - - - K6 - - K0 - -",
	 [](ZOR_STATE *, INST *p) { p->u.psIteration->eWCacheMode = 3; }, "OPND0_REG=6:2 CTL0=3 SRC0_REG=6:0 VAL3=1"},
	// Loads, stores and atomics.
	{"Load", ILD, "T1", LD_SRCS, nullptr,
	 "CTL0=5 CTL1=0 SRC2_REG=4:4 OPND0_REG=4:5 SRC0_REG=0:0 DST0_REG=4:1 SRC1_REG=0:0 SRC3_REG=12:1 BL_Y=12:1 "
	 "SRC4_REG=12:1 SRC5_REG=0:0 VAL0=0 CTL3=0 CTL4=0 VAL2=0"},
	{"LoadLongBurst", ILD, "T1", "S2 - I0 I2048 I2 X1 - - S4 - - -",
	 [](ZOR_STATE *psState, INST *p) {
		 // This row also checks the largest count: I2048 is expected as 12:0 in SRC3, and in SRC4
		 // too because no stride is given, while I2 remains 12:2 in BL_Y.
		 ResetMemDeps(psState, p, 1);
		 // The two cache settings are expected as CTL3=1, CTL4=1 and VAL2=2. The plain Load row
		 // leaves them alone and expects 0 in all three.
		 p->u.psLdSt->sCacheDetails.ePersistence = 2;
		 p->u.psLdSt->sCacheDetails.eCacheMode = 3;
	 },
	 "CTL1=1 SRC2_REG=7:2 OPND0_REG=0:0 SRC3_REG=12:0 BL_Y=12:2 SRC4_REG=12:0 SRC1_REG=2:1 SRC5_REG=7:4 CTL3=1 "
	 "CTL4=1 VAL2=2"},
	{"LoadYStride", ILD, "T1", "T4 - T5 I16 I2 - - I64 - - - -", nullptr, "SRC3_REG=12:16 BL_Y=12:2 SRC4_REG=12:64"},
	{"Store", IST, "", ST_SRCS, nullptr,
	 "CTL0=4 CTL1=0 SRC2_REG=4:4 OPND0_REG=4:5 SRC0_REG=4:6 DST0_REG=0:0 SRC3_REG=12:1 BL_Y=12:1 SRC4_REG=12:1"},
	{"TiledStore", ISTTILED, "", "I8 I1 T4 - T5 - - - - - - - T6", nullptr,
	 "CTL0=9 SRC3_REG=12:8 BL_Y=12:1 SRC4_REG=0:0"},
	{"TexelStore", IST_TEXEL, "", "I9 I9 T4 - T5 - - - - - - - T6", nullptr,
	 "CTL0=10 SRC3_REG=12:4 BL_Y=12:1 SRC4_REG=0:0 SRC2_REG=4:4"},
	{"AtomicSwap", IMEMATOM, "T1", "T4 - T5 T6 -", AtomicOp(11),
	 "CTL0=6 CTL1=0 CTL2=3 SRC0_REG=4:6 DST0_REG=4:1 SRC3_REG=12:8 BL_Y=12:1 SRC4_REG=0:0 SRC1_REG=0:0 SRC5_REG=0:0"},
	{"AtomicAdd", IMEMATOM, "-", "T4 - T5 T6 - S8", AtomicOp(4), "CTL2=4 SRC3_REG=12:4 DST0_REG=0:0 SRC5_REG=7:8"},
	// Emits and feedback.
	{"GeometryEmit", IEMIT, "", "-", Emit(ZOR_SHADERTYPE_GEOMETRY, 3, 2),
	 "CTL0=17 VAL1=0 VAL2=2 SRC0_REG=0:0 SRC1_REG=0:0 OPND0_REG=0:0"},
	{"VertexEmit", IEMIT, "", "-", Emit(ZOR_SHADERTYPE_VERTEX, 5, ZOR_UNDEF), "CTL0=19 VAL2=0"},
	{"FeedbackCoverage", IISPFEEDBACK, "", "P0 S3 -", Feedback(1, 0, 0, 0),
	 "PRED=0 CTL0=5 SRC0_REG=7:3 SRC1_REG=0:0 VAL0=0"},
	{"FeedbackInhibited", IISPFEEDBACK, "", "P0 S3 -", InhibitFeedback(Feedback(1, 0, 0, 1)), "CTL0=1 VAL0=1"},
	{"ConditionalFeedback", IISPCFB, "", "P0 S3 -", Feedback(1, 0, 0, 0), "CTL0=3"},
	{"ConditionalFeedbackInhibited", IISPCFB, "", "P0 S3 -", InhibitFeedback(Feedback(1, 0, 0, 0)), "CTL0=1"},
	{"FeedbackDepth", IISPFEEDBACK, "", "P0 S3 T4", Feedback(1, 1, 0, 0), "CTL0=7 SRC0_REG=7:3 SRC1_REG=4:4"},
	{"FeedbackStencil", IISPFEEDBACK, "", "P0 S3 T4", Feedback(0, 1, 1, 0), "CTL0=10 SRC0_REG=7:3"},
	// Pixel outputs.
	{"OutputWrite", IPOUTWRITE, "O2", "T1", nullptr,
	 "PRED=0 CTL0=1 SRC0_REG=4:1 SRC1_REG=0:0 OPND0_REG=3:2 VAL0=0 CTL3=1 CTL1=2 CTL2=2 VAL1=0"},
	{"OutputWritePair", IPOUTWRITE, "O2 O3", "T4 T5", [](ZOR_STATE *, INST *p) { p->u.psPOutWrite->bLast = 1; },
	 "VAL0=1 CTL3=3 VAL1=1 OPND0_REG=3:2"},
	{"BlendPassThrough", IPSB_BLEND, "O1", "T2 - S4 - - - -",
	 Blend([](ZEL_UINT32 *auW) {
		 // With this setup the source passes straight through, expected as CTL0=1. S4 is still
		 // listed as an operand, but SRC1_REG has to come out as 0:0.
		 auW[5] = 1;
		 // Replaces the four channels of the helper. CTL3 is expected as the channel count less
		 // one, so 2 here and 3 in the Blend row.
		 auW[12] = 3;
		 // Alpha words do not matter with three channels.
		 auW[3] = 4;
		 auW[6] = 7;
	 }),
	 "CTL0=1 CTL3=2 CTL4=0 CTL5=0 CTL6=0 SRC1_REG=0:0 SRC0_REG=4:2 OPND0_REG=3:1 CTL1=2 CTL2=2 VAL0=0"},
	{"Blend", IPSB_BLEND, "O1", "T2 T3 S4 - - - -",
	 Blend([](ZEL_UINT32 *auW) {
		 // Real blending, expected as CTL0=0, and now S4 is used and lands in SRC1 as 7:4. Word 2
		 // is expected unchanged in CTL4: 2 here, 1 in BlendAlphaFactors.
		 auW[0] = 3;
		 auW[1] = 3;
		 auW[2] = 2;
		 auW[3] = 5;
		 auW[4] = 3;
		 auW[5] = 1;
		 auW[6] = 1;
		 auW[8] = 5;
		 auW[10] = 2;
		 auW[11] = 1;
		 auW[13] = 1;
		 auW[14] = 1;
	 }),
	 "CTL0=0 CTL1=0 CTL2=0 CTL3=3 CTL4=2 CTL5=0 CTL6=8 CTL7=11 CTL8=2 CTL9=3 VAL2=1 VAL1=1 VAL0=1 SRC1_REG=7:4"},
	{"BlendAlphaFactors", IPSB_BLEND, "O1", "T2 - S4 - - - -",
	 Blend([](ZEL_UINT32 *auW) {
		 // Words 0, 1 and 12 keep the helper's values, so all four channels are active and the
		 // alpha words count, unlike in BlendPassThrough.
		 auW[2] = 1;
		 auW[3] = 1;
		 auW[6] = 2;
		 auW[10] = 1;
		 auW[11] = 1;
		 auW[4] = 7;
	 }),
	 "CTL4=1 CTL5=1 CTL6=6 CTL8=2 CTL9=3"},
	{"OutputRead", IPOUTREAD, "T1", "O4", nullptr, "OPND1_REG=3:4 OPND0_REG=4:1 VAL0=0"},
	{"OutputReadPair", IPOUTREAD, "T1 T2", "O4 O5", nullptr, "OPND1_REG=3:4 VAL0=1"},
	// Samples.
	{"Sample", ISMP, "T1", SMP_SRCS,
	 [](ZOR_STATE *psState, INST *p) {
		 // Fills in the counts first; the lines after it set only what the helper does not cover.
		 Sample(3, 3, 2)(psState, p);
		 SMP_PARAMS *ps = p->u.psSmp;
		 ps->uWord16 = 0;
		 ps->uWord29 = 1;
		 ps->uWord1 = 1;
		 ps->bArrayIndex = 1;
	 },
	 "CTL0=3 CTL2=2 CTL1=2 CTL3=1 VAL0=0 VAL1=1 VAL3=1 VAL8=1 OPND0_REG=4:2 OPND1_REG=4:1 SRC0_REG=7:0 "
	 "SRC1_REG=4:3 SRC2_REG=7:1 SRC3_REG=4:4 SRC4_REG=0:0 VAL5=0"},
	{"SampleBiasNone", ISMPBIAS, "T1", SMP_SRCS, Sample(4, 0, 1), "CTL0=0 CTL1=3 CTL2=3 CTL3=0 VAL5=1 SRC4_REG=0:0"},
	{"SampleLod", ISMPLOD, "T1", "T2 - - - - - - - - - - - - - S0 T3 S1 T4 S7",
	 [](ZOR_STATE *psState, INST *p) {
		 Sample(1, 4, 3)(psState, p);
		 // Set on a sample, persistence 1 and cache mode 4 are expected as CTL4=1, CTL5=0 and
		 // VAL13=3, so samples use other fields for them than loads do.
		 p->u.psSmp->sCacheDetails.ePersistence = 1;
		 p->u.psSmp->sCacheDetails.eCacheMode = 4;
	 },
	 "CTL0=1 CTL1=4 CTL2=0 CTL3=2 VAL5=0 SRC4_REG=7:7 CTL4=1 CTL5=0 VAL13=3"},
	{"SampleGrad", ISMPGRAD, "T1", SMP_SRCS, Sample(2, 1, 2), "CTL0=2 CTL1=1 VAL5=0"},
	// Special functions.
	{"Reciprocal", IFRCP, "T1", "T2 -", nullptr, "CTL0=0 CTL1=0 CTL3=0 OPND0_REG=4:1 OPND1_REG=4:2 VAL0=0 VAL1=0"},
	{"SineShortForm", IFSIN, "T1", "T2 -", nullptr, "CTL3=9"},
	{"CosineLongForm", IFCOS, "T1", "T2 -", [](ZOR_STATE *psState, INST *p) { SetSINCOSParam0(psState, p, 1); },
	 "CTL3=10"},
	{"ExpHalfSource", IFEXP, "T1", "T2 -",
	 [](ZOR_STATE *psState, INST *p) {
		 AF32_PARAMS *ps = GetAF32Params(psState, p);
		 ps->eSrcFormat = FLOAT_FMT_F16;
		 // Components count bytes, so 2 means the upper half of the register. The expectation
		 // holds no 2, because the field selects a half and gets 1.
		 ps->sSrcMod.uComponent = 2;
		 ps->sSrcMod.bNegate = 1;
		 ps->sSrcMod.bAbsolute = 1;
		 ps->uWord6 = FLOAT_FMT_F16;
	 },
	 "CTL3=5 CTL1=1 CTL2=1 VAL1=1 VAL0=1 CTL0=1"},
	{"ArcTanh", IFATANHP, "T1", "T2 -", nullptr, "CTL3=12"},
	// The execution-mask counter.
	{"CounterStartPredicate", ICNDST, "", "E0 P0 E1 I3", nullptr, "PRED=0 CTL0=0 CTL1=3 VAL0=0 VAL1=3 VAL2=0"},
	{"CounterStartCount", ICNDEFLOOP, "", "E0 E0 E2 I1", nullptr, "CTL0=1 CTL1=2 VAL1=1"},
	{"CounterStartPredicateOther", ICNDSTLOOP, "", "E0 P0 E0 I0", nullptr, "CTL1=1"},
	{"CounterStartOne", ICNDLT, "", "E0 E0 E1 I2", nullptr, "CTL0=3 CTL1=0"},
	// An inner start of a merged nest still tests its predicate; CTL1 0
	// ("never") would let every instance run the inner region.
	{"CounterStartLimit", ICNDST, "", "E0 P0 E1 I3",
	 [](ZOR_STATE *, INST *p) { *p->u.psCnd = CND_PARAMS{1, 1, 5}; }, "CTL1=3 VAL2=1 VAL3=0 VAL5=1 VAL4=5 VAL1=3"},
	{"CounterStartLimitSenseZero", ICNDST, "", "E0 P0 E0 I1",
	 [](ZOR_STATE *, INST *p) { *p->u.psCnd = CND_PARAMS{0, 1, 2}; }, "CTL1=1 VAL5=1 VAL4=2 VAL1=1"},
	{"CounterSetMask", ICNDSM, "", "E0 P0 E1 I9", nullptr, "CTL0=2 CTL1=3 VAL6=0 VAL7=9"},
	{"CounterEnd", ICNDEND, "", "E0 I2", nullptr, "CTL0=4 CTL1=0 VAL0=0 VAL1=2"},
	{"CounterSwitch", ICNDLPCSWITCH, "", "E0", nullptr, "CTL0=5 CTL1=0 VAL1=0"},
	{"CounterDiscard", ICNDSMDISCARD, "", "E0 P0 E1 I4", nullptr, "CTL0=2 VAL7=4"},
	// Local-memory atomics.
	{"LocalAtomic", ILMATOM, "L2 T1", "L2 T3 T4", LocalAtomicOp(11),
	 "CTL1=5 CTL0=0 OPND0_REG=4:1 OPND1_REG=9:2 OPND2_REG=4:3 OPND3_REG=4:4"},
	{"LocalAtomicZeroData", ILMATOM, "L2 -", "L2 I0 -", LocalAtomicOp(16), "CTL1=3 OPND0_REG=0:0 OPND2_REG=0:0 OPND3_REG=0:0"},
	{"LocalAtomicBarrier", ILMATOM_BARRIER, "L2 -", "L2 - -", LocalAtomicOp(19, 1), "CTL1=14 CTL0=2 VAL0=1"},
};

// GoogleTest builds a new fixture object for each row, so the shader type that Emit writes into
// sParams cannot leak into another row.
class AsmClassTest : public AsmTest, public testing::WithParamInterface<FieldCase> {};

// Every row is a test of its own, so one failing translation does not hide the results of the
// others.
TEST_P(AsmClassTest, EncodesTheRecordIntoItsFields)
{
	ExpectFields(GetParam());
}

// The row name becomes part of the test name, so names must be unique and made of letters, digits
// and underscores only.
INSTANTIATE_TEST_SUITE_P(Classes, AsmClassTest, testing::ValuesIn(g_asCases),
                         [](const testing::TestParamInfo<FieldCase> &sInfo) { return sInfo.param.pszName; });

} // namespace
