// The translations the dispatcher does itself: one row per kind of row, with
// the edge cases as rows of their own. Each instruction is translated,
// assembled and decoded, and the decoded fields compared.
#include <gtest/gtest.h>

#include <functional>

#include "asm_fixture.h"
#include "ir/inst_query.h"
#include "ir/inst_types.h"
#include "ir/test_type.h"

namespace {

// Checks which encoded fields a translated instruction ends up with. A row gives an opcode,
// operand strings, an optional fixup and the fields to compare; ExpectFields takes it from there,
// and fields a row leaves out are not compared. The functions at the top build fixups: they
// capture values now and write them into the instruction's parameters once it exists, for settings
// the operand strings don't carry. The float compare has a test of its own because it loops over
// the test types and builds its expected string as it goes.
FIXUP LiveBytes(ZEL_UINT32 uMask)
{
	// The mask has one bit per byte of destination 0. 0xC covers bytes 2 and 3 and gives half 1,
	// 0x3 gives half 0, and 0x6 touches both halves, so the whole register (2) is moved. An empty
	// mask also falls back to 2.
	return [uMask](ZOR_STATE *psState, INST *p) { SetLiveBytesInDest(psState, p, 0, uMask); };
}

// The word flips the value being moved. With P0 as source, 1 turns the copy into a negating test.
// With a constant source the two combine as exclusive or: I1 with 0 and I0 with 1 are both true
// and expect TST=1, while I1 with 1 is false and expects TST=4.
FIXUP MovpInvert(ZEL_UINT32 uInvert)
{
	return [uInvert](ZOR_STATE *, INST *p) { p->u.psMovp->uWord0 = uInvert; };
}

FIXUP Barrier(ZEL_UINT32 uFirst, ZEL_UINT32 uSecond, ZEL_UINT32 uScope)
{
	// The first ordering word is kept in ePersistence, the second in uWord8. The pair selects
	// CTL0: (1,1) gives 2, (1,0) gives 1, (0,1) gives 0 and (0,0) gives 3. Scope 0 clears CTL3 and
	// CTL4, scope 1 sets CTL3, and scope 2 sets both.
	return [=](ZOR_STATE *, INST *p) {
		p->u.psMemBarrier->sCacheDetails.ePersistence = uFirst;
		p->u.psMemBarrier->uWord8 = uSecond;
		p->u.psMemBarrier->sCacheDetails.eCacheMode = uScope;
	};
}

// Destination 1 writes the operands with CTL0=14, or 20 when uFinal is set. ZOR_UNDEF as
// destination with uFinal set leaves just the close: CTL0=18, and both source fields are expected
// as 0:0 although the row still passes T1 and S0.
FIXUP TessWrite(ZEL_UINT32 uDest, ZEL_UINT32 uFinal)
{
	return [=](ZOR_STATE *, INST *p) {
		p->u.psISPMisc->uWord0 = uDest;
		p->u.psISPMisc->uWord1 = uFinal;
	};
}

// The two waits are separate bits of IMM32: uISP adds 2 and uPS adds 1, so both together give 3.
// At least one must be set, since a wait for nothing is refused.
FIXUP OverlapWait(ZEL_UINT32 uISP, ZEL_UINT32 uPS)
{
	return [=](ZOR_STATE *, INST *p) {
		p->u.psCtrlMark->uWord0 = uISP;
		p->u.psCtrlMark->uWord1 = uPS;
	};
}

// Marks the block rather than the instruction, so the instruction must already sit in a block when
// the fixup runs. The depth and stencil reads need it: without the flag the translation aborts on
// bUniformPred.
void UniformBlock(ZOR_STATE *, INST *p)
{
	p->psBlock->bUniformPred = ZEL_TRUE;
}

// Hardware constants: 7 at 59, 8 at 46, 16 at 39, 24 at 48.
const FieldCase g_asCases[] = {
	// Moves: the half follows the destination's live bytes.
	{"MoveHighHalf", IMOV, "T1", "T2", LiveBytes(0xC),
	 "OP=8 PRED=1 DST0_REG=4:1 SRC2_REG=4:2 DST0_HALF=1 SRC2_HALF=1 SRC0_REG=8:0 SRC1_REG=8:0 DST1_REG=0:0 TST=0"},
	{"MoveLowHalf", IMOV, "T1", "T2", LiveBytes(0x3), "DST0_HALF=0 SRC2_HALF=0"},
	{"MoveBothHalves", IMOV, "T1", "T2", LiveBytes(0x6), "DST0_HALF=2 SRC2_HALF=2"},
	{"MoveNoLiveBytes", IMOV, "T1", "T2", LiveBytes(0), "DST0_HALF=2 SRC2_HALF=2"},
	{"Broadcast", IBROADCAST, "T1", "T2 P0", nullptr, "OP=8 PRED=3 DST0_HALF=2 SRC2_REG=4:2"},
	{"ForcedSampleCount", IOP213, "T1", "T2 S0", nullptr, "OP=8 SRC2_REG=4:2 SRC2_HALF=2 SRC0_REG=8:0"},
	// Arithmetic: argument i in slot i, but the adder's second input in slot 2.
	{"Multiply", IFMUL, "T1", "T2 T3", nullptr,
	 "OP=1 DST0_HALF=2 SRC0_REG=4:2 SRC1_REG=4:3 SRC2_REG=8:0 SRC0_HALF=2 SRC1_HALF=2"},
	{"Add", IFADD, "T1", "T2 T3", nullptr, "OP=2 SRC0_REG=4:2 SRC1_REG=8:0 SRC2_REG=4:3 SRC2_HALF=2"},
	{"MultiplyAdd", IFMAD, "T1", "T2 T3 T4",
	 [](ZOR_STATE *psState, INST *p) {
		 // A different modifier on each argument shows up any mix-up of slots. SRC0_ABS=0 in the
		 // expected fields checks that the absolute value of argument 1 doesn't leak into slot 0.
		 SetNegateModifier(psState, p, 0, ZEL_TRUE);
		 SetAbsoluteModifier(psState, p, 1, ZEL_TRUE);
		 SetFloorModifier(psState, p, 2, ZEL_TRUE);
	 },
	 "OP=0 SRC0_REG=4:2 SRC1_REG=4:3 SRC2_REG=4:4 SRC0_NEG=1 SRC0_ABS=0 SRC1_ABS=1 SRC2_FLR=1"},
	{"Fraction", IFFRC, "T1", "T2", nullptr, "OP=11 SRC0_REG=4:2"},
	{"FlushDenorm", IFFLUSHDENORM, "T1", "T2 T3", nullptr, "OP=1"},
	{"FineDerivativeX", IFDSX_FINE, "T1", "T2", nullptr, "OP=3 SRC0_HALF=2 DST0_HALF=2"},
	{"AltDerivativeY", IFDSY_ALT, "T1", "T2", nullptr, "OP=6"},
	{"FloatMove", IFMOV, "T1", "T2", nullptr, "OP=8 DST0_HALF=2 SRC2_REG=4:2 SRC2_HALF=2 SAT=0"},
	{"Saturate", IFSAT01, "T1", "T2", nullptr, "OP=8 SAT=1"},
	// Predicate moves into P0: from P0 (negated by the word) or a constant.
	{"PredicateCopy", IMOVPRED, "P0", "P0", MovpInvert(0), "OP=8 SRC2_HALF=0 TST=0 TST_OP1=0 DST0_REG=0:0"},
	{"PredicateNegate", IMOVPRED, "P0", "P0", MovpInvert(1), "SRC2_HALF=2 TST=1 TST_OP1=1 SRC2_REG=8:0"},
	{"PredicateTrue", IMOVPRED, "P0", "I1", MovpInvert(0), "SRC2_HALF=2 TST=1 TST_OP1=0"},
	{"PredicateFalse", IMOVPRED, "P0", "I1", MovpInvert(1), "TST=4"},
	{"PredicateFromZero", IMOVPRED, "P0", "I0", MovpInvert(1), "TST=1"},
	{"PackHalf", IPCKF16F32, "T1", "T1 T2", [](ZOR_STATE *, INST *p) { p->u.psPckMask->uDestElem = 1; },
	 "OP=8 DST0_HALF=1 SRC2_REG=4:2 SRC2_HALF=2 SRC2_ABS=0"},
	{"PredicateSelect", IMOVC_PRED, "T1", "P0 T2 T3", nullptr,
	 "OP=7 DST0_HALF=2 SRC2_REG=4:2 SRC2_HALF=2 SRC0_REG=4:3 SRC0_HALF=2 SRC1_REG=8:0"},
	{"Dot8", IUDOT8, "T1 -", "T2 T3 T4", [](ZOR_STATE *, INST *p) { p->u.psDot8->uWord0 = 2; },
	 "DST0_REG=4:1 DST1_REG=0:0 SRC0_REG=4:2 SRC1_REG=4:3 SRC2_REG=4:4 MODE=2"},
	// 64-bit integer arithmetic: arguments 0-3 into slots 0, 2, 1, 3.
	{"Add64", IADD64, "T1 N0", "T2 T3 T4 N1", nullptr,
	 "SRC0_REG=4:2 SRC2_REG=4:3 SRC1_REG=4:4 SRC3_REG=1:1 SRC0_FMT=7 SRC1_FMT=7 RES_FMT=6 ALU_OP=0 BYPASS0=1 "
	 "DST1_REG=1:0 RESULT_MASK=1"},
	{"UnsignedAdd6432", IUADD6432, "T1 -", "T2 T3 T4",
	 [](ZOR_STATE *psState, INST *p) { SetNegateModifier(psState, p, 0, ZEL_TRUE); },
	 "SRC0_FMT=6 SRC1_FMT=4 RES_FMT=6 SRC0_NEG=1 SRC2_NEG=1 SRC1_NEG=0 DST1_REG=0:0"},
	{"Move64", IMOV64, "T1 -", "T2 T3", nullptr, "SRC0_FMT=7 RES_FMT=7 ALU_OP=3 RESULT_MASK=1"},
	{"SignedMulAdd64", ISMADD64, "T1 -", "T2 T3 T4 N0", nullptr, "SRC0_FMT=5 SRC1_FMT=7 SRC2_FMT=5 RES_FMT=7 ALU_OP=2"},
	{"IntOp4", IOP250, "T1", "T2 T3", nullptr, "ALU_OP=4 SRC0_REG=4:2 SRC1_REG=4:3 DST0_REG=4:1"},
	{"Unorm8ToF16", IUNORM8_TO_F16, "T1 N0", "T3", nullptr, "ALU_OP=5 DST1_REG=1:0 SRC0_REG=4:3 SRC1_REG=8:0"},
	// The bitwise unit's recipes.
	{"ElementInsert", IELEMMOV, "T1", "T2 N0",
	 [](ZOR_STATE *, INST *p) {
		 // Start and size are given in bytes but encoded in bits, as hardware constants. Start 1
		 // becomes 8, constant 46 in slot 1; size 3 becomes 24, constant 48 in slot 2. Other
		 // values need a constant of their own.
		 p->u.psElemMov->uElemStartInBytes = 1;
		 p->u.psElemMov->uElemSizeInBytes = 3;
	 },
	 "SRC0_REG=4:2 SRC1_REG=8:46 SRC2_REG=8:48 SRC3_REG=1:0 CTL0=8 CTL1=4 CTL2=0 CTL5=3 CTL6=1 LOGIC_TABLE=0xD8D8 "
	 "SHIFT_OP=0"},
	{"BitMove", IMOV_BIT, "T1", "T2", nullptr, "SRC0_REG=4:2 CTL1=0 CTL2=1 CTL5=3 LOGIC_TABLE=0xAAAA SHIFT_OP=0"},
	{"ShiftLeft", ISHL, "T1", "T2 T3", nullptr,
	 "SRC0_REG=4:3 SRC1_REG=4:2 SRC2_REG=8:0 CTL0=0 CTL1=4 CTL2=1 CTL5=3 SHIFT_OP=1"},
	{"ShiftRight16", IASR16, "T1", "T2 T3", nullptr, "SHIFT_OP=4"},
	{"ShiftRight8", IASR8, "T1", "T2 T3", nullptr, "SRC2_REG=8:59 CTL0=8 SHIFT_OP=5"},
	{"ShiftRightMLB", IASRMLB, "T1", "T2 T3 T4", nullptr, "SRC0_REG=4:4 SRC1_REG=4:2 SRC2_REG=4:3 CTL0=8 SHIFT_OP=5"},
	{"Rotate8", IROL8, "T1", "T2 T3", nullptr, "SHIFT_OP=6 CTL1=4"},
	{"Rotate", IROL, "T1", "N0 T3", nullptr,
	 "SRC0_REG=4:3 SRC1_REG=8:46 SRC2_REG=8:48 SRC3_REG=1:0 CTL0=4 CTL1=8 CTL3=8 CTL4=6 CTL5=2 CTL6=1 "
	 "LOGIC_TABLE=0xD8D8 SHIFT_OP=6"},
	{"Rotate16", IROL16, "T1", "N0 T3", nullptr, "SRC1_REG=8:39 SRC2_REG=8:39"},
	{"Cps", ICPS, "T1", "T2 T3 -", nullptr, "VAL0=1 LOGIC_TABLE=0xAAAACCCC CTL2=1 CTL4=2 CTL5=3 SRC1_REG=4:3"},
	{"BitOp121", IBITOP121, "T1", "T2 T3", nullptr, "CTL3=4 CTL4=0 CTL5=0 LOGIC_TABLE=0xCCCC SRC1_REG=4:3"},
	{"Reverse", IREV, "T1", "T2", nullptr, "CTL5=1 LOGIC_TABLE=0xCCCC SRC1_REG=8:0"},
	{"And", IAND, "T1", "T2 T3", nullptr, "LOGIC_TABLE=0x8888 CTL2=1 CTL4=2 CTL5=3"},
	{"Xor", IXOR, "T1", "T2 T3", nullptr, "LOGIC_TABLE=0x6666"},
	{"Or", IOR, "T1", "T2 T3", nullptr, "LOGIC_TABLE=0xEEEE"},
	{"Nand", IBITOP126, "T1", "T2 T3", nullptr, "LOGIC_TABLE=0x7777"},
	{"Nor", IBITOP127, "T1", "T2 T3", nullptr, "LOGIC_TABLE=0x1111"},
	{"Xnor", IBITOP128, "T1", "T2 T3", nullptr, "LOGIC_TABLE=0x9999"},
	{"Not", INOT, "T1", "T2", nullptr, "LOGIC_TABLE=0x5555 SRC1_REG=8:0"},
	{"UnsignedBitField", IUBFE, "T1", "T2 T3 T4", nullptr,
	 "SRC0_REG=4:3 SRC1_REG=4:4 SRC2_REG=4:2 CTL0=8 CTL2=0 CTL4=2 CTL5=3 LOGIC_TABLE=0x8888 SHIFT_OP=2"},
	{"SignedBitField", IIBFE, "T1", "T2 T3 T4", nullptr, "SHIFT_OP=5"},
	{"LastSetBitD3D", ILASTSETBIT_D3D, "N1", "T2", nullptr,
	 "DST0_REG=0:0 DST1_REG=1:1 SRC1_REG=4:2 CTL7=1 CTL4=2 CTL5=1 CTL8=3"},
	{"LastSetBitSigned", ILASTSETBIT_S, "N1", "T2", nullptr, "CTL8=2"},
	{"LastSetBit", ILASTSETBIT, "N1", "T2", nullptr, "CTL8=1"},
	{"CountBits", ICOUNTBITS, "X1", "T2", nullptr, "CTL8=0 DST1_REG=2:1"},
	{"BitFieldInsert", IBFI, "T1", "T2 T3 T4 N0", nullptr,
	 "SRC0_REG=4:4 SRC1_REG=4:2 SRC2_REG=4:3 SRC3_REG=1:0 CTL0=4 CTL1=8 CTL3=8 CTL5=2 CTL6=1 LOGIC_TABLE=0xD8D8"},
	{"BitOp137", IBITOP137, "T1", "T2 T3", nullptr, "CTL0=0 CTL1=4 CTL2=0 LOGIC_TABLE=0xAAAA"},
	// Moves through the move unit.
	{"DirectLoad", IDIRECTLOAD, "T1", "L3", nullptr,
	 "DST0_REG=4:1 SRC0_REG=9:3 CTL0=0 CTL1=0 CTL2=0 VAL1=0 SRC1_REG=12:0 SRC2_REG=12:0 SRC3_REG=12:1"},
	{"CoefficientComponent1", ILMREAD, "T1", "K7", nullptr, "SRC0_REG=6:2 CTL0=1"},
	{"CoefficientComponent0", ILMREAD, "T1", "K9", nullptr, "SRC0_REG=6:3 CTL0=0"},
	{"CoefficientDest", ILMWRITE, "K8", "T1", nullptr, "DST0_REG=6:2 CTL0=2 SRC0_REG=4:1"},
	{"ExecPredMove", IEXECPRED184, "T1", "T2", nullptr, "PRED=0 SRC0_REG=4:2"},
	{"MoveUnitLoad", ILDMOVPACKED, "T1", "T2 - - - - - - - - - - -",
	 [](ZOR_STATE *, INST *p) { p->u.psPackCount->uCount = 3; },
	 "CTL1=1 VAL0=1 OPND0_REG=4:2 DST0_REG=4:1 SRC0_REG=4:0 CTL2=0 SRC1_REG=12:0 SRC2_REG=12:0 SRC3_REG=12:3"},
	{"MoveUnitLocalLoad", ILDMOVLOCAL, "T1", "T2 - - - - - - - - - - -",
	 [](ZOR_STATE *, INST *p) { p->u.psLdSt->uBurstLengthInBytes = 8; }, "SRC3_REG=12:2"},
	{"MoveUnitStore", ISTMOVPRIVATE, "", "- - T2 - - - - - - - - - T3",
	 [](ZOR_STATE *, INST *p) { p->u.psLdSt->uBurstLengthInBytes = 16; },
	 "CTL1=2 VAL0=1 OPND0_REG=4:2 SRC0_REG=4:3 DST0_REG=4:0 SRC3_REG=12:4"},
	{"Pack", IPCK, "T1", "T2",
	 [](ZOR_STATE *, INST *p) {
		 // The channel count 4 comes out as 12:4 in slot 3. The other three parameters together
		 // choose the conversion, which is the 12:25 in slot 2.
		 p->u.psPckTo->uParam0 = 3;
		 p->u.psPckTo->uParam2 = 0;
		 p->u.psPckTo->uParam3 = 2;
		 p->u.psPckTo->uChanCount = 4;
	 },
	 "SRC0_REG=4:2 DST0_REG=4:1 CTL1=0 OPND0_REG=0:0 SRC1_REG=12:0 SRC2_REG=12:25 SRC3_REG=12:4"},
	{"PackColumnD", IPCK, "T1", "T2",
	 [](ZOR_STATE *, INST *p) {
		 // Another column of the pack table, reached with uParam2 at 1 and uParam3 at 0. The
		 // channel count is not set because this row compares just the conversion in slot 2.
		 p->u.psPckTo->uParam0 = 7;
		 p->u.psPckTo->uParam2 = 1;
		 p->u.psPckTo->uParam3 = 0;
	 },
	 "SRC2_REG=12:37"},
	{"ProgPack", IPROGPACK, "T1", "S0 T2 - - -", [](ZOR_STATE *, INST *p) { p->u.psPackCount->uCount = 2; },
	 "SRC0_REG=4:2 SRC2_REG=7:0 SRC3_REG=12:2 OPND0_REG=0:0 SRC1_REG=12:0"},
	// Memory barriers: the two ordering words and the scope.
	{"BarrierBothOrders", IMEMBARRIER, "", "", Barrier(1, 1, 0),
	 "CTL0=2 CTL1=0 VAL1=0 VAL2=2 CTL3=0 CTL4=0 SRC0_REG=0:0 SRC2_REG=0:0 BL_Y=0:0 DST0_REG=0:0 OPND0_REG=0:0"},
	{"BarrierFirstOrder", IMEMBARRIER, "", "", Barrier(1, 0, 1), "CTL0=1 CTL3=1 CTL4=0"},
	{"BarrierSecondOrder", IMEMBARRIER, "", "", Barrier(0, 1, 2), "CTL0=0 CTL3=1 CTL4=1"},
	{"BarrierNoOrder", IMEMBARRIER, "", "", Barrier(0, 0, 0), "CTL0=3"},
	{"DataFence", IIDF, "", "T4 - T5", nullptr,
	 "CTL0=8 CTL1=0 SRC2_REG=4:4 OPND0_REG=4:5 BL_Y=12:1 SRC3_REG=12:1 SRC0_REG=0:0 DST0_REG=0:0 CTL3=0 VAL0=0"},
	{"DataFenceCached", IIDF, "", "S4 - I0",
	 [](ZOR_STATE *, INST *p) {
		 // With both settings at 1 the row expects CTL3=1 and CTL4=1. A barrier with the same
		 // cache mode expects CTL4=0, so don't carry the barrier's mapping over to this opcode.
		 p->u.psIdf->uWord0 = 1;
		 p->u.psIdf->sCacheDetails.eCacheMode = 1;
	 },
	 "SRC2_REG=7:4 OPND0_REG=0:0 CTL3=1 CTL4=1"},
	// Emits and reads of the depth and stencil.
	{"StreamWrite", IEMIT163, "", "T1 S0", nullptr, "CTL0=14 SRC1_REG=4:1 SRC0_REG=7:0 OPND0_REG=0:0 PRED=1"},
	{"StreamWriteFinal", IEMIT163, "", "T1 S0", [](ZOR_STATE *, INST *p) { p->u.psEmitStream->uStream = 1; },
	 "CTL0=20"},
	{"ReadStencil", IISP_READ_STENCIL, "T1", "- -", UniformBlock, "PRED=0 CTL0=12 OPND0_REG=4:1 SRC0_REG=0:0"},
	{"ReadDepth", IISP_READ_DEPTH, "T1", "- -", UniformBlock, "CTL0=13"},
	{"TessWrite", IISP243, "", "T1 S0", TessWrite(1, 0), "CTL0=14 SRC1_REG=4:1 SRC0_REG=7:0"},
	{"TessWriteFinal", IISP243, "", "T1 S0", TessWrite(1, 1), "CTL0=20 SRC1_REG=4:1"},
	{"TessClose", IISP243, "", "T1 S0", TessWrite(ZOR_UNDEF, 1), "CTL0=18 SRC1_REG=0:0 SRC0_REG=0:0"},
	// Control.
	{"LoadImmediate", ILIMM, "X0", "I0x12345", nullptr, "BCC=1 OP=6 DST_REG=2:0 IMM32=0x12345"},
	{"LoadImmediateAlways", ILIMM, "X1", "I7",
	 [](ZOR_STATE *, INST *p) { SetInstFlag(p, INST_ALWAYS_EXECUTE, ZEL_TRUE); }, "BCC=0 DST_REG=2:1"},
	{"LoadImmediatePredicated", ILIMM, "X1", "I7",
	 [](ZOR_STATE *, INST *p) {
		 // The predicate is not part of either operand string, so it is set by hand. It changes
		 // the condition field: BCC is 1 for a plain load, 0 with INST_ALWAYS_EXECUTE and 4 under
		 // P0.
		 p->sPredSrc.uType = ZOR_REGTYPE_PREDICATE;
		 p->sPredSrc.uNumber = 0;
	 },
	 "BCC=4"},
	{"PhaseToSampleRate", IPHAS, "", "X2", [](ZOR_STATE *, INST *p) { p->u.psPhas->uWord0 = 2; },
	 "BCC=0 OP=11 CTL3=0 DST_REG=2:2 VAL5=1"},
	{"PhaseSampleRate", IPHAS, "", "X2", [](ZOR_STATE *, INST *p) { p->u.psPhas->uWord0 = 3; }, "CTL3=1"},
	{"JumpAbsolute", ILAPC_ABS, "", "X3", nullptr, "BCC=0 OP=3 DST_REG=2:3"},
	{"JumpRelative", ILAPC_REL, "", "X3", nullptr, "OP=4"},
	{"Nop", INOP, "", "", nullptr, "BCC=0 OP=10"},
	{"End", IEND, "", "", nullptr, "BCC=0 OP=12"},
	{"LocalFence", ILFENCE, "", "-", nullptr, "OP=10"},
	{"Trigger", ITRIGGER, "", "", nullptr, "BCC=1 OP=10 VAL6=1"},
	{"OverlapWaitISP", ICTRL147, "", "", OverlapWait(1, 0), "BCC=0 OP=7 IMM32=2"},
	{"OverlapWaitPS", ICTRL147, "", "", OverlapWait(0, 1), "IMM32=1"},
	{"OverlapWaitBoth", ICTRL147, "", "", OverlapWait(1, 1), "IMM32=3"},
	{"Lock", ILOCK, "", "I3", nullptr, "BCC=1 OP=9 VAL3=0 VAL4=3 CTL1=0 CTL2=0"},
	{"Release", IRELEASE, "", "I3", [](ZOR_STATE *, INST *p) { p->u.psMutex->uMutexNum = 1; }, "CTL1=1 CTL2=1"},
	// The execution-mask counter.
	{"InitCounter", IINITEMC, "", "", nullptr, "PRED=0 CTL0=0 CTL1=0 VAL0=0 VAL1=0 VAL2=1"},
	{"CounterOp215", IEXECPRED215, "", "", nullptr, "PRED=0 CTL0=2 VAL2=0 VAL7=0"},
	{"CounterOp216", IEXECPRED216, "", "", nullptr, "PRED=0 CTL0=0 VAL2=0"},
	// Texture address generation.
	{"TextureAddress", IGROUP14, "T1 - P0", "T2 - - - S0 T3",
	 [](ZOR_STATE *, INST *p) {
		 // This row has a count of 2, uWord5 at 1 and P0 as third destination, and expects VAL0=1
		 // VAL1=0 VAL4=1. The next raises the count to 3, drops the other two and expects VAL0=0
		 // VAL1=1.
		 p->u.psGroup14->uCount = 2;
		 p->u.psGroup14->uWord5 = 1;
	 },
	 "OPND0_REG=4:1 SRC0_REG=7:0 SRC1_REG=4:3 OPND1_REG=4:2 VAL0=1 VAL1=0 VAL2=1 VAL4=1"},
	{"TextureAddressMany", IGROUP14, "T1 - -", "T2 - - - S0 T3", [](ZOR_STATE *, INST *p) { p->u.psGroup14->uCount = 3; },
	 "VAL0=0 VAL1=1 VAL2=1"},
};

// An empty class of its own is needed because googletest doesn't allow TEST_P and TEST_F in one
// suite, and plain tests already use AsmTest directly.
class AsmInPlaceTest : public AsmTest, public testing::WithParamInterface<FieldCase> {};

TEST_P(AsmInPlaceTest, EncodesTheListedFields)
{
	ExpectFields(GetParam());
}

// The row name becomes the last part of the test name, so it must be unique in the table and made
// of letters, digits and underscores. A duplicate or a space stops the suite from registering
// properly.
INSTANTIATE_TEST_SUITE_P(Rows, AsmInPlaceTest, testing::ValuesIn(g_asCases),
                         [](const testing::TestParamInfo<FieldCase> &sInfo) { return sInfo.param.pszName; });

// A float compare writes P0 and encodes its test.
TEST_F(AsmTest, FloatCompareTestsByType)
{
	// Indexed by the test type's own value, so the entries must follow the enum's order: test type
	// 3, for example, expects TST=1. The nine entries cover indices 0 to 8, which means
	// TEST_TYPE_COUNT must not grow past 9 without a new entry here.
	static const ZEL_UINT32 s_auTST[] = {0, 4, 5, 1, 7, 6, 0, 2, 3};
	for (ZEL_UINT32 eTest = TEST_TYPE_GT; eTest < TEST_TYPE_COUNT; eTest++) {
		INST *psInst = Make(IFCOMP, "P0", "T1 T2");
		Ok([&] {
			SetInstTestType(psState, psInst, static_cast<TEST_TYPE>(eTest));
			// The negation goes on argument 1 but is expected as SRC2_NEG: like the adder, a
			// compare puts its second input in slot 2.
			SetNegateModifier(psState, psInst, 1, ZEL_TRUE);
		});
		Encoded sEnc = Encode(psInst);
		// A failed translation leaves nothing worth decoding, so the test ends here and later test
		// types are not tried. A wrong field further down is reported and the loop goes on.
		ASSERT_EQ(sEnc.uCode, TV_OK) << sEnc.sPrinted;
		std::string sExpect = "OP=9 TST_OP1=0 SRC0_REG=4:1 SRC2_REG=4:2 SRC2_NEG=1 DST0_REG=0:0 TST=" +
		                      std::to_string(s_auTST[eTest]);
		EXPECT_EQ(CheckFields(sEnc.sDecoded, sExpect), "") << "test type " << eTest;
	}
}

} // namespace
