// The dispatch of intermediate opcodes to their translations and the operand
// conversions every translation shares.
#include "backend/asm.h"

#include "hw/hw_const.h"
#include "hw/hw_tables.h"
#include "ir/bank_rules.h"
#include "ir/inst_types.h"
#include "ir/operand.h"

// Values of the in-place rows.
#define ISA_FOP_OP_MAD 0U
#define ISA_FOP_OP_MUL 1U
#define ISA_FOP_OP_ADD 2U
#define ISA_FOP_OP_DSX_FINE 3U
#define ISA_FOP_OP_DSY_FINE 4U
#define ISA_FOP_OP_DSX_ALT 5U
#define ISA_FOP_OP_DSY_ALT 6U
#define ISA_FOP_OP_FRC 11U
#define ISA_CTRL_OP_NOP 10U
#define ISA_CTRL_OP_END 12U

// ISA_CTRL rows that only select the operation: BCC and VAL6 in uAux.
#define CTRL_AUX(uBCC, uVal6) ((uBCC) | ((uVal6) << 8))

// The function pointer is null here, so the group value is what marks the row. Code that takes a
// row from the table must test for ENCODE_GROUP_LOWERED before it calls pfEncode, as
// EncodeInstruction does.
#define LOWERED {ENCODE_GROUP_LOWERED, nullptr, 0, 0}
// The last two fields are parameters for a function that serves several opcodes. ROW and ROWV fill
// the ones they do not take with 0, so a 0 stored in a row may be a real parameter or just filler;
// only the function named in the row can tell which.
#define ROW(group, fn) {group, fn, 0, 0}
#define ROWV(group, fn, value) {group, fn, value, 0}
// The second parameter of the logic rows is a four-bit truth table: 8 is 1000b, set only where
// both inputs are 1; 6 is 0110b, set where they differ; 14 is 1110b, set where at least one is 1.
#define ROWVA(group, fn, value, aux) {group, fn, value, aux}

// The position of a row is its key: opcode n sits at index n - 1, so IFMAD, opcode 28, is element
// 27. The numbers in the row comments are not checked by the compiler, so a row inserted or
// removed in the middle shifts the translation of each later opcode. In the rows of
// EncodeIntCompareMinMax, values 0 to 5 give width and sign: 0, 2, 4 are unsigned 8, 16, 32 bits
// and 1, 3, 5 the signed ones, so IIMIN16 has 3.
const ENCODE_ROW g_asEncodeTable[ENCODE_TABLE_SIZE] = {
	/* 1 IMOV */ ROW(ISA_FOP, EncodeFloatMoveRow),
	/* 2 IPOUTWRITE */ ROW(ISA_POUTW, EncodePixelOutputWrite),
	/* 3 IPOUTREAD */ ROW(ISA_POUTR, EncodePixelOutputRead),
	/* 4 IMOVPRED */ ROW(ISA_FOP, EncodePredicateMoveRow),
	/* 5 IELEMMOV */ ROW(ISA_BIT, EncodeElementMoveRow),
	/* 6 IPHI */ LOWERED,
	/* 7 IUNIFORMCOPY */ LOWERED,
	/* 8 IUNINIT */ LOWERED,
	/* 9 ISIDEEFFECTMARK */ LOWERED,
	/* 10 IFFLUSHDENORM */ ROWV(ISA_FOP, EncodeFloatArithRow, ISA_FOP_OP_MUL),
	/* 11 IMOVLOAD */ ROW(ISA_MOV, EncodeMoveLoad),
	/* 12 IIDXLOAD */ ROW(ISA_MOV, EncodeIndexedMove),
	/* 13 IIDXSTORE */ ROW(ISA_MOV, EncodeIndexedMove),
	/* 14 IDIRECTLOAD */ ROW(ISA_MOV, EncodeMoveRow),
	/* 15 ILMREAD */ ROW(ISA_MOV, EncodeMoveRow),
	/* 16 ILMWRITE */ ROW(ISA_MOV, EncodeMoveRow),
	/* 17 ISELECT_FIRST_VALID */ ROW(ISA_FOP, EncodeFloatMoveRow),
	/* 18 IBROADCAST */ ROW(ISA_FOP, EncodeFloatMoveRow),
	/* 19 IBROADCAST_SAFE */ LOWERED,
	/* 20 ISWITCHVALUE */ ROW(ISA_FOP, EncodeFloatMoveRow),
	/* 21 ILIMM */ ROW(ISA_CTRL, EncodeLoadImmediate),
	/* 22 IMOV_BIT */ ROWV(ISA_BIT, EncodeBitRecipeRow, BIT_RECIPE_BIT_MOVE),
	/* 23 IREADSPECIAL */ ROWV(ISA_BIT, EncodeBitRecipeRow, BIT_RECIPE_BIT_MOVE),
	/* 24 IFMOV */ ROWV(ISA_FOP, EncodeFloatUnaryRow, 0),
	/* 25 IFADD */ ROWV(ISA_FOP, EncodeFloatArithRow, ISA_FOP_OP_ADD),
	/* 26 IFCOMP */ ROW(ISA_FOP, EncodeFloatCompareRow),
	/* 27 IFMUL */ ROWV(ISA_FOP, EncodeFloatArithRow, ISA_FOP_OP_MUL),
	/* 28 IFMAD */ ROWV(ISA_FOP, EncodeFloatArithRow, ISA_FOP_OP_MAD),
	/* 29 IFFRC */ ROWV(ISA_FOP, EncodeFloatArithRow, ISA_FOP_OP_FRC),
	/* 30 IUMOV8 */ ROW(ISA_INT, EncodeIntArithmetic),
	/* 31 IUADD8 */ ROW(ISA_INT, EncodeIntArithmetic),
	/* 32 IUMUL8 */ ROW(ISA_INT, EncodeIntArithmetic),
	/* 33 IUMAD8 */ ROW(ISA_INT, EncodeIntArithmetic),
	/* 34 IUDOT8 */ ROW(ISA_UDOT8, EncodeDot8Row),
	/* 35 IIMOV8 */ ROW(ISA_INT, EncodeIntArithmetic),
	/* 36 IIADD8 */ ROW(ISA_INT, EncodeIntArithmetic),
	/* 37 IIMUL8 */ ROW(ISA_INT, EncodeIntArithmetic),
	/* 38 IIMAD8 */ ROW(ISA_INT, EncodeIntArithmetic),
	/* 39 IUMOV16 */ ROW(ISA_INT, EncodeIntArithmetic),
	/* 40 IUADD16 */ ROW(ISA_INT, EncodeIntArithmetic),
	/* 41 IUMUL16 */ ROW(ISA_INT, EncodeIntArithmetic),
	/* 42 IUMAD16 */ ROW(ISA_INT, EncodeIntArithmetic),
	/* 43 IIMOV16 */ ROW(ISA_INT, EncodeIntArithmetic),
	/* 44 IIADD16 */ ROW(ISA_INT, EncodeIntArithmetic),
	/* 45 IIMUL16 */ ROW(ISA_INT, EncodeIntArithmetic),
	/* 46 IIMAD16 */ ROW(ISA_INT, EncodeIntArithmetic),
	/* 47 IUMIN8 */ ROWVA(ISA_INT, EncodeIntCompareMinMax, 0, INTCMP_MIN),
	/* 48 IUMIN16 */ ROWVA(ISA_INT, EncodeIntCompareMinMax, 2, INTCMP_MIN),
	/* 49 IUMIN32 */ ROWVA(ISA_INT, EncodeIntCompareMinMax, 4, INTCMP_MIN),
	/* 50 IIMIN8 */ ROWVA(ISA_INT, EncodeIntCompareMinMax, 1, INTCMP_MIN),
	/* 51 IIMIN16 */ ROWVA(ISA_INT, EncodeIntCompareMinMax, 3, INTCMP_MIN),
	/* 52 IIMIN32 */ ROWVA(ISA_INT, EncodeIntCompareMinMax, 5, INTCMP_MIN),
	/* 53 IUMAX8 */ ROWVA(ISA_INT, EncodeIntCompareMinMax, 0, INTCMP_MAX),
	/* 54 IUMAX16 */ ROWVA(ISA_INT, EncodeIntCompareMinMax, 2, INTCMP_MAX),
	/* 55 IUMAX32 */ ROWVA(ISA_INT, EncodeIntCompareMinMax, 4, INTCMP_MAX),
	/* 56 IIMAX8 */ ROWVA(ISA_INT, EncodeIntCompareMinMax, 1, INTCMP_MAX),
	/* 57 IIMAX16 */ ROWVA(ISA_INT, EncodeIntCompareMinMax, 3, INTCMP_MAX),
	/* 58 IIMAX32 */ ROWVA(ISA_INT, EncodeIntCompareMinMax, 5, INTCMP_MAX),
	/* 59 IFRCP */ ROWV(ISA_SFU, EncodeSpecialFunction, 0),
	/* 60 IFRSQ */ ROWV(ISA_SFU, EncodeSpecialFunction, 1),
	/* 61 IFLOG */ ROWV(ISA_SFU, EncodeSpecialFunction, 3),
	/* 62 IFLOG_HP */ ROWV(ISA_SFU, EncodeSpecialFunction, 4),
	/* 63 IFEXP */ ROWV(ISA_SFU, EncodeSpecialFunction, 5),
	/* 64 IFSQRT */ ROWV(ISA_SFU, EncodeSpecialFunction, 2),
	/* 65 IFGCMP */ ROWV(ISA_SFU, EncodeSpecialFunction, 6),
	/* 66 IFGEXP */ ROWV(ISA_SFU, EncodeSpecialFunction, 7),
	// Sine and cosine take the next function when their form word is 0.
	/* 67 IFSIN */ ROWVA(ISA_SFU, EncodeSpecialFunction, 8, 9),
	/* 68 IFCOS */ ROWVA(ISA_SFU, EncodeSpecialFunction, 10, 11),
	/* 69 IFDSX */ LOWERED,
	/* 70 IFDSY */ LOWERED,
	/* 71 IFDSX_FINE */ ROWV(ISA_FOP, EncodeFloatArithRow, ISA_FOP_OP_DSX_FINE),
	/* 72 IFDSY_FINE */ ROWV(ISA_FOP, EncodeFloatArithRow, ISA_FOP_OP_DSY_FINE),
	/* 73 IFDSX_ALT */ ROWV(ISA_FOP, EncodeFloatArithRow, ISA_FOP_OP_DSX_ALT),
	/* 74 IFDSY_ALT */ ROWV(ISA_FOP, EncodeFloatArithRow, ISA_FOP_OP_DSY_ALT),
	/* 75 IFMIN */ LOWERED,
	/* 76 IFMAX */ LOWERED,
	/* 77 IFTRC */ LOWERED,
	/* 78 IFCEIL */ LOWERED,
	/* 79 ILOADCONST */ LOWERED,
	/* 80 IMKFLATADRS */ LOWERED,
	/* 81 ILD */ ROW(ISA_DMA, EncodeLoad),
	/* 82 ILDFLAT */ ROW(ISA_DMA, EncodeLoad),
	/* 83 ILDFLATGLOBAL */ ROW(ISA_DMA, EncodeLoad),
	/* 84 ILDMOVPACKED */ ROW(ISA_MOV, EncodeMoveUnitLoadRow),
	/* 85 ILDMOVLOCAL */ ROW(ISA_MOV, EncodeMoveUnitLoadRow),
	/* 86 ILDMOVPRIVATE */ ROW(ISA_MOV, EncodeMoveUnitLoadRow),
	/* 87 IST */ ROWV(ISA_DMA, EncodeStore, 4),
	/* 88 ISTFLAT */ ROWV(ISA_DMA, EncodeStore, 4),
	/* 89 ISTFLATGLOBAL */ ROWV(ISA_DMA, EncodeStore, 4),
	/* 90 ISTMOVPACKED */ ROW(ISA_MOV, EncodeMoveUnitStoreRow),
	/* 91 ISTMOVLOCAL */ ROW(ISA_MOV, EncodeMoveUnitStoreRow),
	/* 92 ISTMOVPRIVATE */ ROW(ISA_MOV, EncodeMoveUnitStoreRow),
	/* 93 ISTTILED */ ROWV(ISA_DMA, EncodeStore, 9),
	/* 94 IMEMBARRIER */ ROW(ISA_DMA, EncodeMemBarrierRow),
	/* 95 IIDF */ ROW(ISA_DMA, EncodeDataFenceRow),
	/* 96 ILOAD_PHAS_OFFSET */ ROW(ISA_CTRL, EncodeLoadImmediate),
	/* 97 IPHAS */ ROW(ISA_CTRL, EncodePhaseRow),
	/* 98 IPCKF16F32 */ ROW(ISA_FOP, EncodePackHalfRow),
	/* 99 IPCK */ ROW(ISA_MOV, EncodePackRow),
	/* 100 IUNPCK */ LOWERED,
	/* 101 IMOVHW */ ROW(ISA_MOV, EncodeMOVHW),
	/* 102 IUNPCKU32U16 */ LOWERED,
	/* 103 IUNPCKS32S16 */ LOWERED,
	/* 104 IPROGPACK */ ROW(ISA_MOV, EncodeProgPackRow),
	/* 105 ISMP */ ROWV(ISA_SMP, EncodeSample, 3),
	/* 106 ISMPBIAS */ ROWV(ISA_SMP, EncodeSample, 0),
	/* 107 ISMPLOD */ ROWV(ISA_SMP, EncodeSample, 1),
	/* 108 ISMPGRAD */ ROWV(ISA_SMP, EncodeSample, 2),
	/* 109 IGROUP14 */ ROW(ISA_GTA, EncodeTextureAddressRow),
	/* 110 IST_TEXEL */ ROWV(ISA_DMA, EncodeStore, 10),
	/* 111 ISHL */ ROWVA(ISA_BIT, EncodeBitRecipeRow, BIT_RECIPE_SHIFT, 1),
	/* 112 ISHR */ ROWVA(ISA_BIT, EncodeBitRecipeRow, BIT_RECIPE_SHIFT, 2),
	/* 113 IASR */ ROWVA(ISA_BIT, EncodeBitRecipeRow, BIT_RECIPE_SHIFT, 3),
	/* 114 IASR16 */ ROWVA(ISA_BIT, EncodeBitRecipeRow, BIT_RECIPE_SHIFT, 4),
	/* 115 IASR8 */ ROWVA(ISA_BIT, EncodeBitRecipeRow, BIT_RECIPE_SHIFT_ASR8, 5),
	/* 116 IASRMLB */ ROWVA(ISA_BIT, EncodeBitRecipeRow, BIT_RECIPE_SHIFT_ASRMLB, 5),
	/* 117 IROL */ ROWV(ISA_BIT, EncodeBitRecipeRow, BIT_RECIPE_ROTATE8),
	/* 118 IROL16 */ ROWV(ISA_BIT, EncodeBitRecipeRow, BIT_RECIPE_ROTATE16),
	/* 119 IROL8 */ ROWVA(ISA_BIT, EncodeBitRecipeRow, BIT_RECIPE_SHIFT, 6),
	/* 120 ICPS */ ROWV(ISA_BIT, EncodeBitRecipeRow, BIT_RECIPE_CPS),
	/* 121 IBITOP121 */ ROWV(ISA_BIT, EncodeBitRecipeRow, BIT_RECIPE_121),
	/* 122 IREV */ ROWV(ISA_BIT, EncodeBitRecipeRow, BIT_RECIPE_REV),
	// Logic: the truth table of the two inputs, repeated in every nibble.
	/* 123 IAND */ ROWVA(ISA_BIT, EncodeBitRecipeRow, BIT_RECIPE_LOGIC, 8),
	/* 124 IXOR */ ROWVA(ISA_BIT, EncodeBitRecipeRow, BIT_RECIPE_LOGIC, 6),
	/* 125 IOR */ ROWVA(ISA_BIT, EncodeBitRecipeRow, BIT_RECIPE_LOGIC, 14),
	/* 126 IBITOP126 */ ROWVA(ISA_BIT, EncodeBitRecipeRow, BIT_RECIPE_LOGIC, 7),
	/* 127 IBITOP127 */ ROWVA(ISA_BIT, EncodeBitRecipeRow, BIT_RECIPE_LOGIC, 1),
	/* 128 IBITOP128 */ ROWVA(ISA_BIT, EncodeBitRecipeRow, BIT_RECIPE_LOGIC, 9),
	/* 129 INOT */ ROWVA(ISA_BIT, EncodeBitRecipeRow, BIT_RECIPE_LOGIC_NOT, 5),
	/* 130 IUBFE */ ROWVA(ISA_BIT, EncodeBitRecipeRow, BIT_RECIPE_BFE, 2),
	/* 131 IIBFE */ ROWVA(ISA_BIT, EncodeBitRecipeRow, BIT_RECIPE_BFE, 5),
	/* 132 ILASTSETBIT_D3D */ ROWVA(ISA_BIT, EncodeBitRecipeRow, BIT_RECIPE_SCAN, 3),
	/* 133 ILASTSETBIT_S */ ROWVA(ISA_BIT, EncodeBitRecipeRow, BIT_RECIPE_SCAN, 2),
	/* 134 IBFI */ ROWV(ISA_BIT, EncodeBitRecipeRow, BIT_RECIPE_BFI),
	/* 135 ILASTSETBIT */ ROWVA(ISA_BIT, EncodeBitRecipeRow, BIT_RECIPE_SCAN, 1),
	/* 136 ICOUNTBITS */ ROWVA(ISA_BIT, EncodeBitRecipeRow, BIT_RECIPE_SCAN, 0),
	/* 137 IBITOP137 */ ROWV(ISA_BIT, EncodeBitRecipeRow, BIT_RECIPE_137),
	/* 138 IBR */ ROWV(ISA_CTRL, EncodeBranchRow, 0),
	/* 139 IBRC */ ROWV(ISA_CTRL, EncodeBranchRow, 2),
	/* 140 ICALL */ ROW(ISA_CTRL, EncodeCallRow),
	/* 141 ILAPC_ABS */ ROWV(ISA_CTRL, EncodeJumpThroughRow, 3),
	/* 142 ILAPC_REL */ ROWV(ISA_CTRL, EncodeJumpThroughRow, 4),
	/* 143 IPCSAVE */ LOWERED,
	/* 144 IPCRESTORE */ LOWERED,
	/* 145 INOP */ ROWVA(ISA_CTRL, EncodeControlRow, ISA_CTRL_OP_NOP, CTRL_AUX(0U, 0U)),
	/* 146 IEND */ ROWVA(ISA_CTRL, EncodeControlRow, ISA_CTRL_OP_END, CTRL_AUX(0U, 0U)),
	/* 147 ICTRL147 */ ROW(ISA_CTRL, EncodeOverlapWaitRow),
	/* 148 IPLACEHOLDER148 */ LOWERED,
	/* 149 IMOVC */ LOWERED,
	/* 150 IMOVC_I8 */ ROWVA(ISA_INT, EncodeIntCompareMinMax, 1, INTCMP_MOVC_SIGNED),
	/* 151 IMOVC_U8 */ ROWVA(ISA_INT, EncodeIntCompareMinMax, 0, INTCMP_MOVC_UNSIGNED),
	/* 152 IMOVC_I32 */ ROWVA(ISA_INT, EncodeIntCompareMinMax, 5, INTCMP_MOVC_SIGNED),
	/* 153 IMOVC_U32 */ ROWVA(ISA_INT, EncodeIntCompareMinMax, 4, INTCMP_MOVC_UNSIGNED),
	/* 154 IMOVC_I16 */ ROWVA(ISA_INT, EncodeIntCompareMinMax, 3, INTCMP_MOVC_SIGNED),
	/* 155 IMOVC_U16 */ ROWVA(ISA_INT, EncodeIntCompareMinMax, 2, INTCMP_MOVC_UNSIGNED),
	/* 156 IMOVC_PRED */ ROW(ISA_FOP, EncodePredicateSelectRow),
	/* 157 IPREDCOMBINE */ ROW(ISA_BIT, EncodePredCombine),
	/* 158 ILDARR */ LOWERED,
	/* 159 ISTARR */ LOWERED,
	/* 160 IEMIT */ ROW(ISA_EMIT, EncodeEmit),
	/* 161 IFITERATION */ ROW(ISA_ITR, EncodeIteration),
	/* 162 IFITERATIONP */ ROW(ISA_ITR, EncodeIteration),
	/* 163 IEMIT163 */ ROW(ISA_EMIT, EncodeEmitStreamRow),
	/* 164 IADD64 */ ROW(ISA_INT, EncodeInt64Row),
	/* 165 IUADD6432 */ ROW(ISA_INT, EncodeInt64Row),
	/* 166 ISADD6432 */ ROW(ISA_INT, EncodeInt64Row),
	/* 167 IUMOV32 */ ROW(ISA_INT, EncodeIntArithmetic),
	/* 168 IUADD32 */ ROW(ISA_INT, EncodeIntArithmetic),
	/* 169 IUMUL32 */ ROW(ISA_INT, EncodeIntArithmetic),
	/* 170 IUMAD32 */ ROW(ISA_INT, EncodeIntArithmetic),
	/* 171 IIMOV32 */ ROW(ISA_INT, EncodeIntArithmetic),
	/* 172 IIADD32 */ ROW(ISA_INT, EncodeIntArithmetic),
	/* 173 IIMUL32 */ ROW(ISA_INT, EncodeIntArithmetic),
	/* 174 IIMAD32 */ ROW(ISA_INT, EncodeIntArithmetic),
	/* 175 IMOV64 */ ROW(ISA_INT, EncodeInt64Row),
	/* 176 IUMADD64 */ ROW(ISA_INT, EncodeInt64Row),
	/* 177 ISMADD64 */ ROW(ISA_INT, EncodeInt64Row),
	/* 178 IISPFEEDBACK */ ROWV(ISA_EMIT, EncodeISPFeedback, 4),
	/* 179 IISPCFB */ ROWV(ISA_EMIT, EncodeISPFeedback, 2),
	/* 180 IISP_READ_STENCIL */ ROWV(ISA_EMIT, EncodeISPReadRow, 12),
	/* 181 IISP_READ_DEPTH */ ROWV(ISA_EMIT, EncodeISPReadRow, 13),
	/* 182 IFSAT01 */ ROWV(ISA_FOP, EncodeFloatUnaryRow, 1),
	/* 183 IEXECPRED183 */ ROW(ISA_MOV, EncodeMoveRow),
	/* 184 IEXECPRED184 */ ROW(ISA_MOV, EncodeMoveRow),
	/* 185 IINITEMC */ ROWVA(ISA_CND, EncodeCounterRow, 0, 1),
	/* 186 IRESETEMC */ LOWERED,
	/* 187 IRESTOREEMC */ LOWERED,
	/* 188 ICNDST */ ROWVA(ISA_CND, EncodeConditional, 0, CND_ADJUST_ARG3),
	/* 189 ICNDEF */ ROWVA(ISA_CND, EncodeConditional, 1, CND_ADJUST_ARG3),
	/* 190 ICNDSM */ ROWVA(ISA_CND, EncodeConditional, 2, CND_ADJUST_ARG3_VAL7),
	/* 191 ICNDLT */ ROWVA(ISA_CND, EncodeConditional, 3, CND_ADJUST_ARG3),
	/* 192 ICNDEND */ ROWVA(ISA_CND, EncodeConditional, 4, CND_ADJUST_ARG1),
	/* 193 ICNDEND_NOEMIT */ LOWERED,
	/* 194 ICNDSETLSWITCH */ LOWERED,
	/* 195 ICNDLPCSWITCH */ ROWVA(ISA_CND, EncodeConditional, 5, CND_ADJUST_NONE),
	/* 196 ICNDSTSWITCH */ ROWVA(ISA_CND, EncodeConditional, 0, CND_ADJUST_ARG3),
	/* 197 ICNDSMSWITCH */ ROWVA(ISA_CND, EncodeConditional, 2, CND_ADJUST_ARG3_VAL7),
	/* 198 ICNDENDSWITCH */ ROWVA(ISA_CND, EncodeConditional, 4, CND_ADJUST_ARG1),
	/* 199 ICNDSTLOOP */ ROWVA(ISA_CND, EncodeConditional, 0, CND_ADJUST_ARG3),
	/* 200 ICNDEFLOOP */ ROWVA(ISA_CND, EncodeConditional, 1, CND_ADJUST_ARG3),
	/* 201 IBREAK */ LOWERED,
	/* 202 ICONTINUE */ LOWERED,
	/* 203 IRETURN */ LOWERED,
	/* 204 ICNDENDFUNC */ ROWVA(ISA_CND, EncodeConditional, 4, CND_ADJUST_ARG1),
	/* 205 ICNDCASE */ LOWERED,
	/* 206 ICNDSMDISCARD */ ROWVA(ISA_CND, EncodeConditional, 2, CND_ADJUST_ARG3_VAL7),
	/* 207 ICNDSTDISCARD */ ROWVA(ISA_CND, EncodeConditional, 0, CND_ADJUST_ARG3),
	/* 208 ICNDBRKMARK */ LOWERED,
	/* 209 ILOCK */ ROWV(ISA_CTRL, EncodeMutexRow, 0),
	/* 210 IRELEASE */ ROWV(ISA_CTRL, EncodeMutexRow, 1),
	/* 211 ILFENCE */ ROWVA(ISA_CTRL, EncodeControlRow, ISA_CTRL_OP_NOP, CTRL_AUX(0U, 0U)),
	/* 212 IMEMATOM */ ROW(ISA_DMA, EncodeMemAtomic),
	/* 213 IOP213 */ ROW(ISA_FOP, EncodeFloatMoveRow),
	/* 214 ITRIGGER */ ROWVA(ISA_CTRL, EncodeControlRow, ISA_CTRL_OP_NOP, CTRL_AUX(ISA_BCC_T_ANYPET, 1U)),
	/* 215 IEXECPRED215 */ ROWVA(ISA_CND, EncodeCounterRow, 2, 0),
	/* 216 IEXECPRED216 */ ROWVA(ISA_CND, EncodeCounterRow, 0, 0),
	/* 217 IUCOMPMASK8 */ ROWVA(ISA_INT, EncodeIntCompareMinMax, 0, INTCMP_MASK_UNSIGNED),
	/* 218 IUCOMPMASK16 */ ROWVA(ISA_INT, EncodeIntCompareMinMax, 2, INTCMP_MASK_UNSIGNED),
	/* 219 IUCOMPMASK32 */ ROWVA(ISA_INT, EncodeIntCompareMinMax, 4, INTCMP_MASK_UNSIGNED),
	/* 220 ICOMPMASK220 */ ROWVA(ISA_INT, EncodeIntCompareMinMax, 6, INTCMP_PRED_SELECT),
	/* 221 ICOMPMASK221 */ ROWVA(ISA_INT, EncodeIntCompareMinMax, 6, INTCMP_MASK64),
	/* 222 IICOMPMASK8 */ ROWVA(ISA_INT, EncodeIntCompareMinMax, 1, INTCMP_MASK_SIGNED),
	/* 223 IICOMPMASK16 */ ROWVA(ISA_INT, EncodeIntCompareMinMax, 3, INTCMP_MASK_SIGNED),
	/* 224 IICOMPMASK32 */ ROWVA(ISA_INT, EncodeIntCompareMinMax, 5, INTCMP_MASK_SIGNED),
	/* 225 ICOMPMASK225 */ ROWVA(ISA_INT, EncodeIntCompareMinMax, 7, INTCMP_PRED_SELECT),
	/* 226 ICOMPMASK226 */ ROWVA(ISA_INT, EncodeIntCompareMinMax, 7, INTCMP_MASK64),
	/* 227 IFCOMPBOOL */ LOWERED,
	/* 228 IUCOMP8 */ ROWVA(ISA_INT, EncodeIntCompareMinMax, 0, INTCMP_PRED),
	/* 229 IUCOMP16 */ ROWVA(ISA_INT, EncodeIntCompareMinMax, 2, INTCMP_PRED),
	/* 230 IUCOMP32 */ ROWVA(ISA_INT, EncodeIntCompareMinMax, 4, INTCMP_PRED),
	/* 231 ICOMP231 */ ROWVA(ISA_INT, EncodeIntCompareMinMax, 6, INTCMP_PRED),
	/* 232 IICOMP8 */ ROWVA(ISA_INT, EncodeIntCompareMinMax, 1, INTCMP_PRED),
	/* 233 IICOMP16 */ ROWVA(ISA_INT, EncodeIntCompareMinMax, 3, INTCMP_PRED),
	/* 234 IICOMP32 */ ROWVA(ISA_INT, EncodeIntCompareMinMax, 5, INTCMP_PRED),
	/* 235 ICOMP235 */ ROWVA(ISA_INT, EncodeIntCompareMinMax, 7, INTCMP_PRED),
	/* 236 IFATANHP */ ROWV(ISA_SFU, EncodeSpecialFunction, 12),
	/* 237 IUDIVMOD32 */ LOWERED,
	/* 238 IIDIVMOD32 */ LOWERED,
	/* 239 IUDIVMOD8 */ LOWERED,
	/* 240 IIDIVMOD8 */ LOWERED,
	/* 241 IUDIVMOD16 */ LOWERED,
	/* 242 IIDIVMOD16 */ LOWERED,
	/* 243 IISP243 */ ROW(ISA_EMIT, EncodeTessWriteRow),
	/* 244 IOP244 */ LOWERED,
	/* 245 IOP245 */ LOWERED,
	/* 246 ISHADERGROUP */ LOWERED,
	/* 247 ILMATOM */ ROW(ISA_LMATOM, EncodeLocalMemAtomic),
	/* 248 ILMATOM_BARRIER */ ROW(ISA_LMATOM, EncodeLocalMemAtomic),
	/* 249 IINTHW */ ROW(ISA_INT, EncodeIntHw),
	/* 250 IOP250 */ ROWV(ISA_INT, EncodeIntOpRow, 4),
	/* 251 IUNORM8_TO_F16 */ ROWV(ISA_INT, EncodeIntOpRow, 5),
	/* 252 IFOP */ ROW(ISA_FOP, EncodeFOP),
	/* 253 IPSB_BLEND */ ROW(ISA_POUTW, EncodePixelBlend),
	/* 254 IGROUPBITWISE */ ROW(ISA_BIT, EncodeGroupBitwise),
};

// Returns a pointer into the constant table, so the caller neither owns nor changes the row.
// Besides the dispatch, this is the way for a translation to get back to the value and auxiliary
// parameters of its own opcode.
const ENCODE_ROW *GetEncodeRow(ZOR_STATE *psState, const INST *psIn)
{
	ZEL_UINT32 eOpcode = psIn->eOpcode;
	// Opcodes start at 1. An opcode of 0 would wrap in the unsigned subtraction below and index
	// far outside the table, hence the lower bound as well as the upper one.
	ZOR_ASSERT(eOpcode >= 1U && eOpcode <= ENCODE_TABLE_SIZE);
	return &g_asEncodeTable[eOpcode - 1U];
}

// Encodes one instruction into one record. The opcode picks the row, the row's group sets up the
// record, and the row's function then fills in the fields. psLayout is not used here, only handed
// on to that function.
void EncodeInstruction(ZOR_STATE *psState, const struct LAYOUT_STATE_TAG *psLayout, const INST *psIn,
                       ISA_INST_RECORD *psRecord)
{
	const ENCODE_ROW *psRow = GetEncodeRow(psState, psIn);
	// This test has to come before the call through pfEncode, which is null in lowered rows.
	if (psRow->uGroup == ENCODE_GROUP_LOWERED) {
		// No hardware form: an earlier pass should have replaced it.
		ZOR_UNREACHABLE();
	}
	// The record is set up for the group before the translation runs, because the translation
	// writes its operands and fields into this same record.
	HwAsm_InitInst(psRecord, psRow->uGroup);
	// The row itself is not passed on. Rows such as IUADD8 and IUMUL8 are identical, so a shared
	// function has to tell them apart by the opcode in psIn, and one that needs the row's
	// parameters must look the row up again.
	psRow->pfEncode(psState, psLayout, psIn, psRecord);
}

/*
 * Operands.
 */

void EncodeRegisterOperand(ZOR_STATE *psState, ZEL_UINT32 uType, ZEL_UINT32 uNumber, ISA_OPERAND *psOperand)
{
	// Only the register type is translated, into a hardware bank; the number goes into the operand
	// unchanged and is not checked against the size of the bank.
	ZEL_UINT32 eBank = GetRegTypeHwBank(uType);
	// A type without a hardware bank cannot be encoded as a register. Operands that may be absent
	// therefore have to be filtered out first, as EncodeSrcOrNone and EncodeDestOperand do, and
	// written with SetNoOperand instead.
	if (eBank == ISA_REGISTER_BANK_NONE) {
		ZOR_UNREACHABLE();
	}
	SetOperand(psOperand, eBank, uNumber);
}

// The other operand helpers end up here. What uOffset means depends on the bank: a register
// number, the index of a hardware constant, a coefficient set, or the immediate value itself.
void SetOperand(ISA_OPERAND *psOperand, ZEL_UINT32 eBank, ZEL_UINT32 uOffset)
{
	psOperand->eBank = eBank;
	psOperand->uOffset = uOffset;
}

// The offset is fixed at 0 so that all absent operands come out the same.
void SetNoOperand(ISA_OPERAND *psOperand)
{
	SetOperand(psOperand, ISA_REGISTER_BANK_NONE, 0);
}

// The value travels in the offset field, with no range check at this point, so the caller must
// pass one that the target field can hold.
void SetImmediateOperand(ISA_OPERAND *psOperand, ZEL_UINT32 uValue)
{
	SetOperand(psOperand, ISA_REGISTER_BANK_IMM, uValue);
}

// Names hardware constant 0 directly. Unlike SetHwConstOperand it needs no search and no compiler
// state, which lets InitFloatInst use it for default sources.
void SetHwConstZero(ISA_OPERAND *psOperand)
{
	SetOperand(psOperand, GetRegTypeHwBank(ZOR_REGTYPE_HWCONST), 0);
}

// The operand receives the index of the constant, not the value: uValue is first looked up among
// the hardware constants, and the index found is then encoded like any other register number.
void SetHwConstOperand(ZOR_STATE *psState, ISA_OPERAND *psOperand, ZEL_UINT32 uValue)
{
	ZEL_UINT32 uConst = FindHardwareConstantInt(psState, uValue);
	// The search result has to be a real constant index before it becomes a register number.
	// Callers may therefore pass only values that exist as hardware constants; there is no
	// fallback to an immediate here.
	ZOR_ASSERT_TEXT(uConst < ISA_C_ECOUNT, "eElemStartConst < ISA_C_ECOUNT");
	EncodeRegisterOperand(psState, ZOR_REGTYPE_HWCONST, uConst, psOperand);
}

// The result points into the instruction, so it lives only as long as psIn does. The assertion
// covers the index alone: an argument of type ZOR_REGTYPE_UNUSEDSOURCE is still returned, and
// callers that care must ask IsSrcPresent.
const ARG *EncodeSrcArg(ZOR_STATE *psState, const INST *psIn, ZEL_UINT32 uArg)
{
	ZOR_ASSERT(uArg < psIn->uArgumentCount);
	return &psIn->asArg[uArg];
}

ZEL_BOOL IsSrcPresent(const INST *psIn, ZEL_UINT32 uArg)
{
	// A source can be absent in two ways: the index lies past the argument count, or the slot
	// exists but is marked unused. The count is tested first so that the array is not read beyond
	// its valid entries.
	return (uArg < psIn->uArgumentCount && psIn->asArg[uArg].uType != ZOR_REGTYPE_UNUSEDSOURCE) ? ZEL_TRUE
	                                                                                           : ZEL_FALSE;
}

// Same two tests as for sources, but destinations have their own marker, ZOR_REGTYPE_UNUSEDDEST;
// the source marker would not be recognised here.
ZEL_BOOL IsDestPresent(const INST *psIn, ZEL_UINT32 uDest)
{
	return (uDest < psIn->uDestCount && psIn->asDest[uDest].uType != ZOR_REGTYPE_UNUSEDDEST) ? ZEL_TRUE : ZEL_FALSE;
}

// For sources that must be there. An index past the argument count fails the assertion in
// EncodeSrcArg; use EncodeSrcIfPresent or EncodeSrcOrNone where the source is optional.
void EncodeSrcOperand(ZOR_STATE *psState, const INST *psIn, ZEL_UINT32 uArg, ISA_OPERAND *psOperand)
{
	const ARG *psArg = EncodeSrcArg(psState, psIn, uArg);
	EncodeRegisterOperand(psState, psArg->uType, psArg->uNumber, psOperand);
}

// An absent source leaves *psOperand untouched, so the caller must have given it a default
// beforehand, such as the constant zero that InitFloatInst stores. EncodeSrcOrNone differs in that
// it overwrites the operand in both cases.
void EncodeSrcIfPresent(ZOR_STATE *psState, const INST *psIn, ZEL_UINT32 uArg, ISA_OPERAND *psOperand)
{
	if (IsSrcPresent(psIn, uArg)) {
		EncodeSrcOperand(psState, psIn, uArg, psOperand);
	}
}

// Writes the operand on both paths, so no default is needed beforehand, and one set earlier is
// lost.
void EncodeSrcOrNone(ZOR_STATE *psState, const INST *psIn, ZEL_UINT32 uArg, ISA_OPERAND *psOperand)
{
	if (IsSrcPresent(psIn, uArg)) {
		EncodeSrcOperand(psState, psIn, uArg, psOperand);
	} else {
		SetNoOperand(psOperand);
	}
}

// An absent destination becomes the none bank rather than an error, so an instruction whose result
// is not wanted, or one with no destinations at all, can be passed in as it is.
void EncodeDestOperand(ZOR_STATE *psState, const INST *psIn, ZEL_UINT32 uDest, ISA_OPERAND *psOperand)
{
	if (IsDestPresent(psIn, uDest)) {
		EncodeRegisterOperand(psState, psIn->asDest[uDest].uType, psIn->asDest[uDest].uNumber, psOperand);
	} else {
		SetNoOperand(psOperand);
	}
}

ZEL_BOOL IsPredicateRegister0(const ARG *psArg)
{
	return (psArg->uType == ZOR_REGTYPE_PREDICATE && psArg->uNumber == 0U) ? ZEL_TRUE : ZEL_FALSE;
}

void CheckPredicateRegister0(ZOR_STATE *psState, const ARG *psArg)
{
	ZOR_ASSERT(IsPredicateRegister0(psArg));
}

/*
 * Execution condition and synchronisation.
 */

ZEL_UINT32 EncodeExecutionCondition(ZOR_STATE *psState, const INST *psIn)
{
	// The flag is looked at before the predicate, and the two exclude each other: an instruction
	// that always executes must not carry a predicate, since the single condition value returned
	// could not express both.
	if (GetInstFlag(psIn, INST_ALWAYS_EXECUTE)) {
		ZOR_ASSERT(NoPredicate(psState, psIn));
		return ISA_PRED_ALWAYS;
	}
	if (psIn->sPredSrc.uType == ZOR_REGTYPE_PREDICATE) {
		// The condition names no register: it tests predicate register 0.
		CheckPredicateRegister0(psState, &psIn->sPredSrc);
		// The negate flag picks the sense of the test: with predicate register 0 as the source, a
		// set INST_PRED_NEG gives ISA_PRED_P0_FALSE, a clear one ISA_PRED_P0_TRUE.
		return GetInstFlag(psIn, INST_PRED_NEG) ? ISA_PRED_P0_FALSE : ISA_PRED_P0_TRUE;
	}
	// The ordinary case, with neither flag nor predicate: the instruction follows the execution
	// mask.
	return ISA_PRED_EXEC_MASK;
}

// IBROADCAST carries its predicate as source argument 1 and not in sPredSrc, so
// EncodeExecutionCondition would miss it and return the execution mask. This function turns that
// argument into the condition instead. The result is the true sense in all cases, and the
// assertions rule out a second condition on the same instruction.
ZEL_UINT32 EncodePredicatedMoveCondition(ZOR_STATE *psState, const INST *psIn)
{
	ZOR_ASSERT(psIn->eOpcode == IBROADCAST);
	CheckPredicateRegister0(psState, EncodeSrcArg(psState, psIn, 1));
	ZOR_ASSERT(NoPredicate(psState, psIn));
	ZOR_ASSERT(!GetInstFlag(psIn, INST_ALWAYS_EXECUTE));
	return ISA_PRED_P0_TRUE;
}

// Forces unconditional execution without looking at INST_ALWAYS_EXECUTE. The instruction must have
// no predicate, because it would be dropped without a trace.
ZEL_UINT32 EncodeAlwaysCondition(ZOR_STATE *psState, const INST *psIn)
{
	ZOR_ASSERT(NoPredicate(psState, psIn));
	return ISA_PRED_ALWAYS;
}

// Passes on the fences to wait for, as the stall and deschedule masks, together with the one fence
// the instruction sets. The setter reports whether it accepted them, and a refusal fails the
// assertion, as an instruction without its fences could run too early.
void CopyInstSyncFields(ZOR_STATE *psState, const INST *psIn, ISA_INST *psISAInst)
{
	ZEL_BOOL bRet = HwAsm_SetSyncFields(psISAInst, psIn->uStallFenceMask, psIn->uDeschedFenceMask,
	                                    psIn->sSetFence.eType, psIn->sSetFence.uNum);
	ZOR_ASSERT(bRet);
}

void EncodeConditionAndSync(ZOR_STATE *psState, const INST *psIn, ISA_INST *psISAInst, ZEL_UINT32 uCondition)
{
	// ISA_CTRL is kept out because the word written below is located through the FOP layout, which
	// holds only for groups with a PRED field. The record must already be initialised for its
	// group when this runs.
	ZOR_ASSERT(psISAInst->uInstType != ISA_CTRL);
	// PRED is the first field of every group that has one.
	HwAsm_SetWord(psISAInst, ISA_FIELD_WORD(FOP, PRED), uCondition);
	CopyInstSyncFields(psState, psIn, psISAInst);
}

/*
 * Float sources.
 */

#define ISA_HALF_WHOLE 2U

// Gives all operands of a float instruction a valid default: sources read constant zero,
// destinations are none. Call it before EncodeFloatSource, since it would overwrite sources
// already encoded. The half, absolute and negate fields are not set here; they are written per
// slot by EncodeFloatSourceModifier.
void InitFloatInst(ISA_FOP_INST *psFOP)
{
	SetHwConstZero(&psFOP->SRC0_REG);
	SetHwConstZero(&psFOP->SRC1_REG);
	SetHwConstZero(&psFOP->SRC2_REG);
	SetNoOperand(&psFOP->DST0_REG);
	SetNoOperand(&psFOP->DST1_REG);
	psFOP->TST = 0;
}

// Passing a null psSrcMod is valid and means a plain source: the three flags stay 0 but are still
// written, so the fields of the slot are set in either case.
void EncodeFloatSourceModifier(ZOR_STATE *psState, ISA_FOP_INST *psFOP, ZEL_UINT32 uSlot, const SRC_MOD *psSrcMod)
{
	ZEL_UINT32 bAbsolute = 0;
	ZEL_UINT32 bNegate = 0;
	ZEL_UINT32 bFloor = 0;
	if (psSrcMod != nullptr) {
		// There is no source field for a clamp among those written below, so a clamp must not
		// reach this point.
		ZOR_ASSERT(!psSrcMod->bClamp);
		// Only case 2 writes a floor field. A floor on slot 0 or 1 would be dropped and change the
		// result, hence the assertion.
		ZOR_ASSERT(!psSrcMod->bFlr || uSlot == 2U);
		bAbsolute = psSrcMod->bAbsolute ? 1U : 0U;
		bNegate = psSrcMod->bNegate ? 1U : 0U;
		bFloor = psSrcMod->bFlr ? 1U : 0U;
	}
	switch (uSlot) {
	case 0:
		psFOP->SRC0_HALF = ISA_HALF_WHOLE;
		psFOP->SRC0_ABS = bAbsolute;
		psFOP->SRC0_NEG = bNegate;
		break;
	case 1:
		psFOP->SRC1_HALF = ISA_HALF_WHOLE;
		psFOP->SRC1_ABS = bAbsolute;
		psFOP->SRC1_NEG = bNegate;
		break;
	case 2:
		psFOP->SRC2_HALF = ISA_HALF_WHOLE;
		psFOP->SRC2_ABS = bAbsolute;
		psFOP->SRC2_NEG = bNegate;
		psFOP->SRC2_FLR = bFloor;
		break;
	default:
		ZOR_UNREACHABLE();
	}
}

// uArgIdx counts the arguments of the intermediate instruction and uSlot the hardware sources, and
// the two need not match: argument 0 may go to slot 2, for example. Register and modifier are both
// taken from the same argument, so they stay together when a translation moves it to another slot.
void EncodeFloatSource(ZOR_STATE *psState, const INST *psIn, ZEL_UINT32 uArgIdx, ISA_FOP_INST *psFOP,
                       ZEL_UINT32 uSlot)
{
	ISA_OPERAND *apsSlots[] = {&psFOP->SRC0_REG, &psFOP->SRC1_REG, &psFOP->SRC2_REG};
	// Only addresses are taken above; the slot has to be checked before it indexes the array of
	// three.
	ZOR_ASSERT(uSlot < 3U);
	EncodeSrcOperand(psState, psIn, uArgIdx, apsSlots[uSlot]);
	EncodeFloatSourceModifier(psState, psFOP, uSlot, GetSourceModifier(psState, psIn, uArgIdx));
}

/*
 * Moves.
 */

void EncodeCoefficientOperands(ZOR_STATE *psState, const ARG *psDestArg, const ARG *psSrcArg, ISA_MOV_INST *psMOV)
{
	// psDestArg may be null, for an instruction without destinations, and is tested before it is
	// read. psSrcArg is read at once and must not be null.
	ZEL_BOOL bDestCoeff = (psDestArg != nullptr && psDestArg->uType == ZOR_REGTYPE_COEFFICIENT) ? ZEL_TRUE : ZEL_FALSE;
	ZEL_BOOL bSrcCoeff = psSrcArg->uType == ZOR_REGTYPE_COEFFICIENT ? ZEL_TRUE : ZEL_FALSE;
	// Both sides keep the position within a coefficient set in the one CTL0 field. With two
	// coefficients the source would overwrite the position of the destination.
	ZOR_ASSERT(!(bDestCoeff && bSrcCoeff));
	// Cleared first, so that it stays 0 when neither side is a coefficient; the branches below
	// replace it at most once.
	psMOV->CTL0 = 0;

	if (psDestArg == nullptr || psDestArg->uType == ZOR_REGTYPE_UNUSEDDEST) {
		SetNoOperand(&psMOV->DST0_REG);
	} else if (bDestCoeff) {
		// A flat coefficient number is split into a set and a position in it. With S for the set
		// size, number 2 * S + 1 gives offset 2 in the operand and 1 in CTL0.
		SetOperand(&psMOV->DST0_REG, HWASM_COEFFICIENT_BANK, psDestArg->uNumber / DVQ_ZOR_COEFFICIENT_SET_SIZE);
		psMOV->CTL0 = psDestArg->uNumber % DVQ_ZOR_COEFFICIENT_SET_SIZE;
	} else {
		EncodeRegisterOperand(psState, psDestArg->uType, psDestArg->uNumber, &psMOV->DST0_REG);
	}

	if (bSrcCoeff) {
		// Same split as for the destination, with the remainder going to the same CTL0.
		SetOperand(&psMOV->SRC0_REG, HWASM_COEFFICIENT_BANK, psSrcArg->uNumber / DVQ_ZOR_COEFFICIENT_SET_SIZE);
		psMOV->CTL0 = psSrcArg->uNumber % DVQ_ZOR_COEFFICIENT_SET_SIZE;
	} else {
		EncodeRegisterOperand(psState, psSrcArg->uType, psSrcArg->uNumber, &psMOV->SRC0_REG);
	}
}

void EncodeMovedOperands(ZOR_STATE *psState, const INST *psIn, ZEL_UINT32 uSrcArg, ISA_MOV_INST *psMOV)
{
	// Only destination 0 is encoded. With no destinations a null pointer is passed on, which
	// EncodeCoefficientOperands turns into a none operand.
	const ARG *psDest = psIn->uDestCount > 0U ? &psIn->asDest[0] : nullptr;
	EncodeCoefficientOperands(psState, psDest, EncodeSrcArg(psState, psIn, uSrcArg), psMOV);
}

// Takes the source as an ARG and not as an index into psIn, so a caller can move something that is
// not among the instruction's arguments. Only operands and control values are written here; the
// execution condition and the fences have to be added separately, for instance with
// EncodeConditionAndSync.
void EncodeMoveInst(ZOR_STATE *psState, const INST *psIn, ISA_INST_RECORD *psRecord, const ARG *psSrcArg)
{
	// Writes through the move member of the record, so the record must have been initialised for
	// the ISA_MOV group.
	ISA_MOV_INST *psMOV = &psRecord->sInst.u.sMOVInst;
	const ARG *psDest = psIn->uDestCount > 0U ? &psIn->asDest[0] : nullptr;
	EncodeCoefficientOperands(psState, psDest, psSrcArg, psMOV);
	psMOV->VAL1 = 0;
	psMOV->CTL2 = 0;
	// The three remaining sources get fixed immediates, 0, 0 and 1, independent of psIn. A
	// translation that needs other values must set them after this call, or they are overwritten.
	SetImmediateOperand(&psMOV->SRC1_REG, 0);
	SetImmediateOperand(&psMOV->SRC2_REG, 0);
	SetImmediateOperand(&psMOV->SRC3_REG, 1);
}
