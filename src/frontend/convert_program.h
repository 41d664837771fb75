// The front end's entry: turns the caller's Talvern program into functions,
// blocks and intermediate instructions. Also the private expanded copy of the
// program and the map from intermediate registers back to input registers.
#ifndef ZOR_FRONTEND_CONVERT_PROGRAM_H
#define ZOR_FRONTEND_CONVERT_PROGRAM_H

#include "ir/cfg.h"
#include "frontend/input_program.h"

// Labels of the two functions the conversion starts from.
#define ZOR_INPUT_LABEL_MAIN 0xFFFFFFFFU
#define ZOR_INPUT_LABEL_COEFF_UPDATE 0xFFFFFFFDU

// A doubly linked list of private INPUT_INST copies.
typedef struct INPUT_INST_LIST_TAG {
	INPUT_INST *psFirst;
	INPUT_INST *psLast;
	ZEL_UINT32 uCount;
} INPUT_INST_LIST;

// A called label and the function it became.
typedef struct INPUT_FUNC_TAG {
	ZEL_UINT32 uLabel;
	FUNC *psFunc;
} INPUT_FUNC;

// What one conversion shares between functions.
typedef struct INPUT_CALL_DATA_TAG {
	// Largest callee nesting level + 1 met while the current function converts.
	ZEL_UINT32 uMaxCalleeNestingLevel;
	ZEL_UINT32 uNumInputFuncs;
	ZEL_UINT32 uInputFuncsAllocated;
	INPUT_FUNC *asInputFuncs;
	// Label -> row + 1 of asInputFuncs.
	struct TREE_MAP_TAG *psInputFuncMap;
	// Row of the function being converted; ZOR_UNDEF for main and coefficient update.
	ZEL_UINT32 uCurrentFuncIdx;
	INPUT_INST_LIST sExpanded;
	// Label -> the first LABEL instruction of that number in sExpanded.
	struct TREE_MAP_TAG *psLabelMap;
} INPUT_CALL_DATA;

// Converts the whole program; refuses invalid input with its code.
void ConvertInputProgram(ZOR_STATE *psState, const INPUT_INST *psFirstInputInst);

// Converts the function that starts after LABEL uLabel of the expanded list.
FUNC *ConvertInputFunction(ZOR_STATE *psState, const char *pszDesc, INPUT_CALL_DATA *psCallData, ZEL_UINT32 uLabel,
                           ZEL_BOOL bUniformFlow);

// The two halves of ConvertInputFunction, so that calls can be converted
// without recursion: the first creates the function and returns the first
// instruction of its body; the second checks how the body ended.
FUNC *BeginInputFunction(ZOR_STATE *psState, const char *pszDesc, INPUT_CALL_DATA *psCallData, ZEL_UINT32 uLabel,
                         const INPUT_INST **ppsBodyStart, ZEL_UINT32 *puSavedMaxCallee);
void EndInputFunction(ZOR_STATE *psState, INPUT_CALL_DATA *psCallData, FUNC *psFunc, CODEBLOCK *psLastBlock,
                      const INPUT_INST *psStop, ZEL_UINT32 uSavedMaxCallee);

// Appends a zeroed copy with psOrigInst's source position (line -1 without one).
INPUT_INST *NewExpandedInputInst(ZOR_STATE *psState, INPUT_INST_LIST *psList, const INPUT_INST *psOrigInst);
// Copies the operands the opcode reads, the predicate, memory flags and position.
void CopyInputInst(ZOR_STATE *psState, INPUT_INST *psDst, const INPUT_INST *psSrc);
void FreeInputInstList(ZOR_STATE *psState, INPUT_INST_LIST *psList);

// The input register map; they do nothing when the map does not exist.
void RecordInputRegisterMapping(ZOR_STATE *psState, const INPUT_REGISTER *psInputReg, ZEL_UINT32 uChan,
                                const ARG *psArg, ZEL_BOOL bWritten);
void RecordInputRegisterMappingByNumber(ZOR_STATE *psState, ZEL_UINT32 eInputType, ZEL_UINT32 uInputNum,
                                        ZEL_UINT32 uChan, ZEL_UINT32 uIntermediateType, ZEL_UINT32 uIntermediateNum,
                                        ZEL_BOOL bWritten);
// The entry destroy callback (pvState is the state).
void FreeInputRegisterMapEntry(void *pvState, void *pvEntry);
// Destroys the maps, and the accessed-output-range list, when they exist.
void FreeInputRegisterMaps(ZOR_STATE *psState);

// Flags every output range of the parameter block that holds the register.
void MarkAccessedShaderOutputRange(ZOR_STATE *psState, const INPUT_REGISTER *psInputReg, ZEL_UINT32 *abAccessed);

#endif // ZOR_FRONTEND_CONVERT_PROGRAM_H
