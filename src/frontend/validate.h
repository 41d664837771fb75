// The checks of the caller's program that run before anything is converted:
// whatever a hostile or broken program gets wrong is refused here with its
// user code, so that conversion meets only the forms it can handle.
#ifndef ZOR_FRONTEND_VALIDATE_H
#define ZOR_FRONTEND_VALIDATE_H

#include "frontend/input_program.h"

// Input instructions a program may have (a longer list, or a cycle, is refused).
#define ZOR_MAX_INPUT_INSTS 0x40000U
// Registers of one input register space: temporaries, predicates, vertex inputs, links.
#define ZOR_MAX_INPUT_REGISTERS 0x10000U
// Elements a single burst or copy operand may cover.
#define ZOR_MAX_INPUT_ELEMENTS 0x10000U

// Walks the whole list once; aborts with the code of the first fault.
void ValidateInputProgram(ZOR_STATE *psState, const INPUT_INST *psFirstInputInst);

// The channels conversion writes through a destination: its mask, with the
// channels an opcode writes whatever the mask. 0 when nothing is written.
ZEL_UINT32 GetInputDestWriteMask(const INPUT_INST *psInst, ZEL_UINT32 uDest);

// The registers an operand of the instruction covers from its uNum, computed
// without wrapping; 0 when the operand covers no register of its space.
ZEL_UINT64 GetInputDestWidth(const INPUT_INST *psInst, ZEL_UINT32 uDest);
ZEL_UINT64 GetInputSrcWidth(const INPUT_INST *psInst, ZEL_UINT32 uSrc);

// Whether the register type may appear as a source or as a destination.
ZEL_BOOL IsValidInputSrcType(ZEL_UINT32 eType);
ZEL_BOOL IsValidInputDestType(ZEL_UINT32 eType);

#endif // ZOR_FRONTEND_VALIDATE_H
