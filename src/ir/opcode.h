// Intermediate opcodes and the per-opcode descriptor table that every pass
// consults instead of listing opcodes.
#ifndef ZOR_IR_OPCODE_H
#define ZOR_IR_OPCODE_H

#include "base/state.h"

// A fixed underlying type keeps every stored value well defined, so an opcode
// read from a damaged record can still be range-checked against IOPCODE_MAX.
typedef enum IOPCODE_TAG : ZEL_UINT32 {
	// Numbers follow from position alone, so an opcode inserted in the middle shifts all later
	// ones, and every table indexed by opcode must shift with them. Being 0, this is also what a
	// zero-filled opcode field reads as.
	IINVALID, /* 0 */
	IMOV, /* 1 */
	IPOUTWRITE, /* 2 */
	IPOUTREAD, /* 3 */
	IMOVPRED, /* 4 */
	IELEMMOV, /* 5 */
	// Its result is one of its sources unchanged. The NaN analysis therefore ties the sources to
	// the result: they count as observed only once the result is, and the result is canonical only
	// if all of them are.
	IPHI, /* 6 */
	IUNIFORMCOPY, /* 7 */
	IUNINIT, /* 8 */
	ISIDEEFFECTMARK, /* 9 */
	IFFLUSHDENORM, /* 10 */
	IMOVLOAD, /* 11 */
	IIDXLOAD, /* 12 */
	IIDXSTORE, /* 13 */
	IDIRECTLOAD, /* 14 */
	ILMREAD, /* 15 */
	ILMWRITE, /* 16 */
	ISELECT_FIRST_VALID, /* 17 */
	IBROADCAST, /* 18 */
	IBROADCAST_SAFE, /* 19 */
	ISWITCHVALUE, /* 20 */
	ILIMM, /* 21 */
	IMOV_BIT, /* 22 */
	IREADSPECIAL, /* 23 */
	IFMOV, /* 24 */
	IFADD, /* 25 */
	IFCOMP, /* 26 */
	IFMUL, /* 27 */
	IFMAD, /* 28 */
	IFFRC, /* 29 */
	IUMOV8, /* 30 */
	IUADD8, /* 31 */
	IUMUL8, /* 32 */
	IUMAD8, /* 33 */
	IUDOT8, /* 34 */
	IIMOV8, /* 35 */
	IIADD8, /* 36 */
	IIMUL8, /* 37 */
	IIMAD8, /* 38 */
	IUMOV16, /* 39 */
	IUADD16, /* 40 */
	IUMUL16, /* 41 */
	IUMAD16, /* 42 */
	IIMOV16, /* 43 */
	IIADD16, /* 44 */
	IIMUL16, /* 45 */
	IIMAD16, /* 46 */
	IUMIN8, /* 47 */
	IUMIN16, /* 48 */
	IUMIN32, /* 49 */
	IIMIN8, /* 50 */
	IIMIN16, /* 51 */
	IIMIN32, /* 52 */
	IUMAX8, /* 53 */
	IUMAX16, /* 54 */
	IUMAX32, /* 55 */
	IIMAX8, /* 56 */
	IIMAX16, /* 57 */
	IIMAX32, /* 58 */
	IFRCP, /* 59 */
	IFRSQ, /* 60 */
	IFLOG, /* 61 */
	IFLOG_HP, /* 62 */
	IFEXP, /* 63 */
	IFSQRT, /* 64 */
	IFGCMP, /* 65 */
	IFGEXP, /* 66 */
	IFSIN, /* 67 */
	IFCOS, /* 68 */
	IFDSX, /* 69 */
	IFDSY, /* 70 */
	IFDSX_FINE, /* 71 */
	IFDSY_FINE, /* 72 */
	IFDSX_ALT, /* 73 */
	IFDSY_ALT, /* 74 */
	IFMIN, /* 75 */
	IFMAX, /* 76 */
	IFTRC, /* 77 */
	IFCEIL, /* 78 */
	ILOADCONST, /* 79 */
	IMKFLATADRS, /* 80 */
	ILD, /* 81 */
	ILDFLAT, /* 82 */
	ILDFLATGLOBAL, /* 83 */
	ILDMOVPACKED, /* 84 */
	ILDMOVLOCAL, /* 85 */
	ILDMOVPRIVATE, /* 86 */
	IST, /* 87 */
	ISTFLAT, /* 88 */
	ISTFLATGLOBAL, /* 89 */
	ISTMOVPACKED, /* 90 */
	ISTMOVLOCAL, /* 91 */
	ISTMOVPRIVATE, /* 92 */
	ISTTILED, /* 93 */
	IMEMBARRIER, /* 94 */
	IIDF, /* 95 */
	ILOAD_PHAS_OFFSET, /* 96 */
	IPHAS, /* 97 */
	// The NaN analysis treats only source 0 as observed here, so the order of this opcode's
	// sources matters to it.
	IPCKF16F32, /* 98 */
	IPCK, /* 99 */
	IUNPCK, /* 100 */
	IMOVHW, /* 101 */
	IUNPCKU32U16, /* 102 */
	IUNPCKS32S16, /* 103 */
	IPROGPACK, /* 104 */
	ISMP, /* 105 */
	ISMPBIAS, /* 106 */
	ISMPLOD, /* 107 */
	ISMPGRAD, /* 108 */
	IGROUP14, /* 109 */
	IST_TEXEL, /* 110 */
	ISHL, /* 111 */
	ISHR, /* 112 */
	IASR, /* 113 */
	IASR16, /* 114 */
	IASR8, /* 115 */
	IASRMLB, /* 116 */
	IROL, /* 117 */
	IROL16, /* 118 */
	IROL8, /* 119 */
	ICPS, /* 120 */
	IBITOP121, /* 121 */
	IREV, /* 122 */
	IAND, /* 123 */
	IXOR, /* 124 */
	IOR, /* 125 */
	IBITOP126, /* 126 */
	IBITOP127, /* 127 */
	IBITOP128, /* 128 */
	INOT, /* 129 */
	IUBFE, /* 130 */
	IIBFE, /* 131 */
	ILASTSETBIT_D3D, /* 132 */
	ILASTSETBIT_S, /* 133 */
	IBFI, /* 134 */
	ILASTSETBIT, /* 135 */
	ICOUNTBITS, /* 136 */
	IBITOP137, /* 137 */
	IBR, /* 138 */
	IBRC, /* 139 */
	ICALL, /* 140 */
	ILAPC_ABS, /* 141 */
	ILAPC_REL, /* 142 */
	IPCSAVE, /* 143 */
	IPCRESTORE, /* 144 */
	INOP, /* 145 */
	IEND, /* 146 */
	ICTRL147, /* 147 */
	IPLACEHOLDER148, /* 148 */
	IMOVC, /* 149 */
	// First of six integer conditional moves that must stay together. The NaN analysis recognises
	// them by the range IMOVC_I8 to IMOVC_U16, and an opcode placed between them would be taken to
	// compare sources 0 and 1 and select from 2 and 3.
	IMOVC_I8, /* 150 */
	IMOVC_U8, /* 151 */
	IMOVC_I32, /* 152 */
	IMOVC_U32, /* 153 */
	IMOVC_I16, /* 154 */
	// Upper end of that range; a further integer conditional move added after it would not be
	// recognised until the range test is widened.
	IMOVC_U16, /* 155 */
	IMOVC_PRED, /* 156 */
	IPREDCOMBINE, /* 157 */
	ILDARR, /* 158 */
	ISTARR, /* 159 */
	IEMIT, /* 160 */
	IFITERATION, /* 161 */
	IFITERATIONP, /* 162 */
	IEMIT163, /* 163 */
	IADD64, /* 164 */
	IUADD6432, /* 165 */
	ISADD6432, /* 166 */
	IUMOV32, /* 167 */
	IUADD32, /* 168 */
	IUMUL32, /* 169 */
	IUMAD32, /* 170 */
	IIMOV32, /* 171 */
	IIADD32, /* 172 */
	IIMUL32, /* 173 */
	IIMAD32, /* 174 */
	IMOV64, /* 175 */
	IUMADD64, /* 176 */
	ISMADD64, /* 177 */
	IISPFEEDBACK, /* 178 */
	IISPCFB, /* 179 */
	IISP_READ_STENCIL, /* 180 */
	IISP_READ_DEPTH, /* 181 */
	IFSAT01, /* 182 */
	IEXECPRED183, /* 183 */
	IEXECPRED184, /* 184 */
	IINITEMC, /* 185 */
	IRESETEMC, /* 186 */
	IRESTOREEMC, /* 187 */
	ICNDST, /* 188 */
	ICNDEF, /* 189 */
	ICNDSM, /* 190 */
	ICNDLT, /* 191 */
	ICNDEND, /* 192 */
	ICNDEND_NOEMIT, /* 193 */
	ICNDSETLSWITCH, /* 194 */
	ICNDLPCSWITCH, /* 195 */
	ICNDSTSWITCH, /* 196 */
	ICNDSMSWITCH, /* 197 */
	ICNDENDSWITCH, /* 198 */
	ICNDSTLOOP, /* 199 */
	ICNDEFLOOP, /* 200 */
	IBREAK, /* 201 */
	ICONTINUE, /* 202 */
	IRETURN, /* 203 */
	ICNDENDFUNC, /* 204 */
	ICNDCASE, /* 205 */
	ICNDSMDISCARD, /* 206 */
	ICNDSTDISCARD, /* 207 */
	ICNDBRKMARK, /* 208 */
	ILOCK, /* 209 */
	IRELEASE, /* 210 */
	ILFENCE, /* 211 */
	IMEMATOM, /* 212 */
	IOP213, /* 213 */
	ITRIGGER, /* 214 */
	IEXECPRED215, /* 215 */
	IEXECPRED216, /* 216 */
	IUCOMPMASK8, /* 217 */
	IUCOMPMASK16, /* 218 */
	IUCOMPMASK32, /* 219 */
	ICOMPMASK220, /* 220 */
	ICOMPMASK221, /* 221 */
	IICOMPMASK8, /* 222 */
	IICOMPMASK16, /* 223 */
	IICOMPMASK32, /* 224 */
	ICOMPMASK225, /* 225 */
	ICOMPMASK226, /* 226 */
	IFCOMPBOOL, /* 227 */
	IUCOMP8, /* 228 */
	IUCOMP16, /* 229 */
	IUCOMP32, /* 230 */
	ICOMP231, /* 231 */
	IICOMP8, /* 232 */
	IICOMP16, /* 233 */
	IICOMP32, /* 234 */
	ICOMP235, /* 235 */
	IFATANHP, /* 236 */
	IUDIVMOD32, /* 237 */
	IIDIVMOD32, /* 238 */
	IUDIVMOD8, /* 239 */
	IIDIVMOD8, /* 240 */
	IUDIVMOD16, /* 241 */
	IIDIVMOD16, /* 242 */
	IISP243, /* 243 */
	IOP244, /* 244 */
	IOP245, /* 245 */
	ISHADERGROUP, /* 246 */
	ILMATOM, /* 247 */
	ILMATOM_BARRIER, /* 248 */
	IINTHW, /* 249 */
	IOP250, /* 250 */
	IUNORM8_TO_F16, /* 251 */
	IFOP, /* 252 */
	IPSB_BLEND, /* 253 */
	IGROUPBITWISE, /* 254 */
	IFOP255, /* 255 */
	IFPOW, /* 256 */
	IOP257, /* 257 */
	IDOT_INTRIN, /* 258 */
	IOPCODE259, /* 259 */
	// A bound, not an opcode. It sizes the descriptor table, ends loops over all opcodes, and is
	// what an opcode is checked against before it is used as an index.
	IOPCODE_MAX /* 260 */
} IOPCODE;

// Catches an opcode added or removed without a matching change here. Two opcodes swapped keep the
// count at 260 and pass, so order has to be checked by hand.
static_assert(IOPCODE_MAX == 260, "opcode numbers are shared with tables indexed by them");

// Selects the parameter record an instruction carries and its four operations.
typedef enum ZOR_INST_TYPE_TAG : ZEL_UINT32 {
	ZOR_INST_TYPE_NONE, /* 0 */
	ZOR_INST_TYPE_FLOAT, /* 1 */
	ZOR_INST_TYPE_INT8ALU, /* 2 */
	ZOR_INST_TYPE_INT16ALU, /* 3 */
	ZOR_INST_TYPE_INT32MOD, /* 4 */
	// One of eleven types whose records hold a memory dependency list; the others are LDST, MOVHW,
	// ISPMISC, IDF, MEMATOMIC, IDXRW, LOCALMEM, LMATOM, MEMBARRIER and DOT_INTRIN. A new type with
	// such a list also needs a case in FindMemDeps, or GetMemDeps returns NULL for it and
	// AddMemDep asserts.
	ZOR_INST_TYPE_SMP, /* 5 */
	ZOR_INST_TYPE_LDST, /* 6 */
	ZOR_INST_TYPE_LOADCONST, /* 7 */
	ZOR_INST_TYPE_CALL, /* 8 */
	ZOR_INST_TYPE_EMIT, /* 9 */
	ZOR_INST_TYPE_EMITSTREAM, /* 10 */
	ZOR_INST_TYPE_UNPCK, /* 11 */
	ZOR_INST_TYPE_MOVHW, /* 12 */
	ZOR_INST_TYPE_PCKMASK, /* 13 */
	ZOR_INST_TYPE_PCKTO, /* 14 */
	ZOR_INST_TYPE_PACKCOUNT, /* 15 */
	ZOR_INST_TYPE_LDSTARR, /* 16 */
	ZOR_INST_TYPE_MUTEX, /* 17 */
	ZOR_INST_TYPE_PHI, /* 18 */
	ZOR_INST_TYPE_MOVP, /* 19 */
	ZOR_INST_TYPE_ELEMMOV, /* 20 */
	ZOR_INST_TYPE_ITERATION, /* 21 */
	ZOR_INST_TYPE_INTCOMPARE, /* 22 */
	ZOR_INST_TYPE_FLTCOMPARE, /* 23 */
	ZOR_INST_TYPE_CNDSWITCH, /* 24 */
	ZOR_INST_TYPE_ISPFEEDBACK, /* 25 */
	ZOR_INST_TYPE_PHAS, /* 26 */
	ZOR_INST_TYPE_ISPMISC, /* 27 */
	ZOR_INST_TYPE_IDF, /* 28 */
	ZOR_INST_TYPE_MEMATOMIC, /* 29 */
	ZOR_INST_TYPE_EPJUMP, /* 30 */
	ZOR_INST_TYPE_MARK, /* 31 */
	ZOR_INST_TYPE_SHADERGROUP, /* 32 */
	// For this type and AF32 the NaN analysis also asks for the source format, because the
	// descriptor flags alone do not settle whether the bits of a source are observed.
	ZOR_INST_TYPE_SINCOS, /* 33 */
	ZOR_INST_TYPE_CND, /* 34 */
	ZOR_INST_TYPE_IDXRW, /* 35 */
	ZOR_INST_TYPE_LOCALMEM, /* 36 */
	ZOR_INST_TYPE_LMATOM, /* 37 */
	ZOR_INST_TYPE_LOADPHASOFFSET, /* 38 */
	ZOR_INST_TYPE_GROUP14, /* 39 */
	ZOR_INST_TYPE_MEMBARRIER, /* 40 */
	ZOR_INST_TYPE_AF32, /* 41 */
	ZOR_INST_TYPE_INTHW, /* 42 */
	ZOR_INST_TYPE_FOP, /* 43 */
	ZOR_INST_TYPE_PSBBLEND, /* 44 */
	ZOR_INST_TYPE_POUTWRITE, /* 45 */
	ZOR_INST_TYPE_BRANCH, /* 46 */
	ZOR_INST_TYPE_GROUPBITWISE, /* 47 */
	ZOR_INST_TYPE_PREDCOMBINE, /* 48 */
	ZOR_INST_TYPE_CTRLMARK, /* 49 */
	ZOR_INST_TYPE_DOT8, /* 50 */
	ZOR_INST_TYPE_MOV, /* 51 */
	ZOR_INST_TYPE_DOT_INTRIN, /* 52 */
	// Distinct from ZOR_INST_TYPE_NONE, which is 0: a zero-filled type field reads as NONE and not
	// as this.
	ZOR_INST_TYPE_INVALID, /* 53 */
	ZOR_INST_TYPE_COUNT /* 54 */
} ZOR_INST_TYPE;

// Like the opcode check above, this guards the number of types but not their order.
static_assert(ZOR_INST_TYPE_COUNT == 54, "instruction types are numbered like the type table's rows");

// Execution pipes; per-pipe tables are indexed by these numbers.
typedef enum INST_PIPE_TAG : ZEL_UINT32 {
	INST_PIPE_FALU = 0,
	INST_PIPE_IALU = 1,
	INST_PIPE_MOV = 2,
	// Which register is written is known only from the instruction, so a descriptor, being per
	// opcode, cannot tell this pipe from INST_PIPE_MOV.
	INST_PIPE_MOV_SLOT = 3, // a MOV-pipe instruction writing a slot register
	INST_PIPE_ITR = 4,
	INST_PIPE_LOAD = 5,
	INST_PIPE_STORE = 6,
	INST_PIPE_LOAD_ALT = 7, // loads of the single-function kind 1
	INST_PIPE_MEMBARRIER = 8,
	INST_PIPE_MEMBARRIER_ORDERED = 9, // a barrier with an ordering word
	INST_PIPE_SMP = 10,
	// Holds its number so that the pipes from INST_PIPE_SMP on keep their rows in the per-pipe
	// tables.
	INST_PIPE_RESERVED11 = 11, // no opcode runs here
	INST_PIPE_SFU = 12,
	INST_PIPE_SFU_SLOT = 13, // an SFU-pipe instruction writing a slot register
	INST_PIPE_CONTROL = 14,
	INST_PIPE_CND = 15, // execution-mask counter
	INST_PIPE_GTA = 16, // texture address generation
	INST_PIPE_EMIT = 17,
	INST_PIPE_LMATOM = 18,
	INST_PIPE_OP3 = 19, // IPOUTREAD
	INST_PIPE_POUT = 20,
	// Tables of this size have rows 0 to 20. INST_PIPE_UNDEF is 22 and lies past the end, so it
	// has to be ruled out before a pipe is used as an index.
	INST_PIPE_COUNT = 21,
	// Pseudo-instructions that are gone before code generation run in no pipe.
	INST_PIPE_UNDEF = 22
} INST_PIPE;

// uFlags bits.
#define DESC_FLAGS_CROSSINSTANCE 0x00000001U
#define DESC_FLAGS_MASKEDPACK 0x00000002U
// Each flag is a single bit, so flags are combined with OR and tested with AND. Bit 0x4 has no
// name here.
#define DESC_FLAGS_DENORMFREE 0x00000008U
#define DESC_FLAGS_MEMSTORE 0x00000010U
#define DESC_FLAGS_MEMLOAD 0x00000020U
#define DESC_FLAGS_TEXTURESAMPLE 0x00000040U
// Reads the other pixels of its 2x2 quad; both names are in use.
#define DESC_FLAGS_QUADDERIV 0x00000080U
// The same bit under a second name, so testing either gives the same answer and clearing one
// clears both.
#define DESC_FLAGS_GRADIENTS DESC_FLAGS_QUADDERIV
// A float result that is a NaN is always the canonical NaN.
#define DESC_FLAGS_CANONICALNAN 0x00000100U
#define DESC_FLAGS_ASYNC 0x00000200U
#define DESC_FLAGS_CONTROL 0x00000400U
#define DESC_FLAGS_DESTGROUP 0x00000800U
#define DESC_FLAGS_SRC01COMMUTE 0x00001000U
// Bits 0x2000 and 0x4000, just below this one, have no names here.
#define DESC_FLAGS_ADDRESSSRCS 0x00008000U
#define DESC_FLAGS_BRANCH 0x00010000U
#define DESC_FLAGS_SIDEEFFECTS 0x00020000U
#define DESC_FLAGS_PINNEDTOENTRY 0x00040000U
#define DESC_FLAGS_KEEPDEADDEST 0x00080000U
#define DESC_FLAGS_TEXELSTORE 0x00100000U
#define DESC_FLAGS_PINNEDTOEXIT 0x00200000U
// Float arithmetic that treats every NaN source alike, so the exact NaN bits
// of its sources are never observed.
#define DESC_FLAGS_NANINSENSITIVE 0x00400000U

// uFlags2 bits.
#define DESC_FLAGS2_BITWISE 0x00000001U
// The two flag words reuse the same bit values: 0x2 is DESC_FLAGS_MASKEDPACK in uFlags and this
// flag in uFlags2. Testing a flag against the wrong word compiles without complaint, so match the
// prefix to the field.
#define DESC_FLAGS2_DESTINTERFERES 0x00000002U
#define DESC_FLAGS2_FLOATSRCMOD 0x00000004U
#define DESC_FLAGS2_EXECPRED 0x00000008U
#define DESC_FLAGS2_OWNBLOCK 0x00000010U
#define DESC_FLAGS2_MEMATOMIC 0x00000020U
#define DESC_FLAGS2_INITIALIZE_SOURCES 0x00000080U
// Bits 0x40 and 0x100 of this word have no names here.
#define DESC_FLAGS2_NOCOST 0x00000200U

// Declared only by name, which is enough for the pointers in PFN_SIMPLIFY and spares this header
// the full definitions.
struct INST_TAG;
struct SIMPLIFY_WORKLIST_TAG;

// Arithmetic-simplification handler for one opcode. It may rewrite, replace or
// delete the instruction and queue others; the work list may be NULL.
typedef void (*PFN_SIMPLIFY)(ZOR_STATE *psState, struct INST_TAG *psInst,
                             struct SIMPLIFY_WORKLIST_TAG *psSimplifyList);

// One row of facts that hold for every instruction of an opcode. What depends on operands has to
// be read from the instruction itself, such as the source format the NaN analysis asks for.
typedef struct INST_DESC_TAG {
	ZEL_UINT32 uFlags;
	ZEL_UINT32 uFlags2;
	// Sources a new instruction of the opcode is given.
	ZEL_UINT32 uDefaultArgumentCount;
	ZEL_BOOL bCanPredicate;
	// Decides which parameter record may be followed from an instruction. FindMemDeps, for
	// example, goes through u.psSmp only after seeing ZOR_INST_TYPE_SMP here, so a wrong type in a
	// row leads to reading the wrong record.
	ZOR_INST_TYPE eType;
	// Since a handler may delete the instruction it is given, a caller must not rely on that
	// pointer after the call.
	PFN_SIMPLIFY pfSimplify;
	// Default pipe; the pipe query refines it for some instructions.
	INST_PIPE ePipe;
} INST_DESC;

// Indexed directly by opcode, 0 to 259, so the rows must stand in the order of the enumeration.
// IOPCODE_MAX itself is out of range.
extern const INST_DESC g_psInstDesc[IOPCODE_MAX];

#endif // ZOR_IR_OPCODE_H
