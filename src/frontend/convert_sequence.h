// Conversion of a run of input instructions inside one function's graph:
// structured control flow becomes blocks and edges, every other opcode goes
// to its converter. Also the decoding of input predicates and comparison
// operators that every converter shares.
#ifndef ZOR_FRONTEND_CONVERT_SEQUENCE_H
#define ZOR_FRONTEND_CONVERT_SEQUENCE_H

#include "frontend/convert_program.h"
#include "ir/test_type.h"

// The conversion context of one input instruction.
typedef struct INPUT_CONV_TAG {
	INPUT_CALL_DATA *psCallData;
	// The block receiving the code; a converter may replace it.
	CODEBLOCK *psBlock;
	// Writes that must follow the instruction: a block made on first need,
	// linked after psBlock once the converter returns.
	CODEBLOCK *psPostBlock;
} INPUT_CONV;

// A converter of one kind of input instruction.
typedef void (*PFN_INPUT_CONVERTER)(ZOR_STATE *psState, INPUT_CONV *psInputConv, const INPUT_INST *psInputInst);

// The converter the dispatch uses for an opcode, or NULL for the opcodes
// that go by destination format or that the sequence converts itself.
PFN_INPUT_CONVERTER GetInputOpcodeConverter(ZEL_INT32 eOpCode);

// Converts from *ppsInst until a terminator (left in *ppsInst) or the end of
// the list (*ppsInst NULL). Returns the block open at that point, or NULL.
CODEBLOCK *ConvertInstructionSequence(ZOR_STATE *psState, INPUT_CALL_DATA *psCallData, CFG *psCfg,
                                      const INPUT_INST **ppsInst, CODEBLOCK *psBlock, CODEBLOCK *psBreakTarget,
                                      CODEBLOCK *psContinueTarget, ZEL_BOOL bUniformFlow);

// How a block ending in a branching instruction is closed.
typedef enum INPUT_BRANCH_KIND_TAG : ZEL_UINT32 {
	INPUT_BRANCH_NONE = 0,
	INPUT_BRANCH_UNCOND = 1,
	INPUT_BRANCH_COND = 2,
} INPUT_BRANCH_KIND;

typedef struct INPUT_BRANCH_TAG {
	INPUT_BRANCH_KIND eKind;
	CODEBLOCK *psTrueSucc;
	CODEBLOCK *psFalseSucc;
	ZEL_UINT32 uPredReg;
	ZEL_BOOL bNegate;
	ZEL_BOOL bStatic;
} INPUT_BRANCH;

// Emits the condition of a branching input instruction into psBlock and says
// how to close it; CloseBlockForBranch applies the answer.
void ConvertBranchCondition(ZOR_STATE *psState, const INPUT_INST *psInst, CODEBLOCK *psBlock, CODEBLOCK *psTaken,
                            CODEBLOCK *psNotTaken, ZEL_BOOL bStatic, INPUT_BRANCH *psOut);
void CloseBlockForBranch(ZOR_STATE *psState, CODEBLOCK *psBlock, const INPUT_BRANCH *psBranch);

// The block of psCfg with the input label, made when there is none.
CODEBLOCK *GetBlockForInputLabel(ZOR_STATE *psState, CFG *psCfg, ZEL_UINT32 uLabel);

// Input predicates: the register of the word's channel and its negate bit.
ZEL_UINT32 DecodeInputPredicate(ZOR_STATE *psState, ZEL_UINT32 *puPred, ZEL_BOOL *pbNegate, ZEL_UINT32 uPredicate,
                                ZEL_UINT32 uChan);
// As DecodeInputPredicate; channel mode 0 gives ZOR_PREDREG_NONE and no negate.
void DecodeOptionalInputPredicate(ZOR_STATE *psState, ZEL_UINT32 *puPred, ZEL_BOOL *pbNegate, ZEL_UINT32 uPredicate,
                                  ZEL_UINT32 uChan);
ZEL_UINT32 GetInputPredicateRegister(ZOR_STATE *psState, ZEL_UINT32 uInputNum, ZEL_UINT32 uChan);
void SetInstPredicateFromInput(ZOR_STATE *psState, INST *psInst, ZEL_UINT32 uPredicate, ZEL_UINT32 uChan);

// The test type of an input comparison operator (1 to 6).
TEST_TYPE GetTestTypeForInputCompOp(ZOR_STATE *psState, ZEL_UINT32 eCompOp);

#endif // ZOR_FRONTEND_CONVERT_SEQUENCE_H
