// The per-shader-type part of the compiler state.
#ifndef ZOR_IR_SHADER_STATE_H
#define ZOR_IR_SHADER_STATE_H

#include "ir/inst.h"

#define ZOR_MAX_SHADER_OUTPUTS 256U
#define DVQ_MAXIMUM_OUTPUT_REGISTERS_PER_PIXEL 8U

typedef struct PIXELSHADER_STATE_TAG {
	ZEL_UINT32 uInputCount;
	ZOR_LIST sInputList;
	ARG sDiscardPred;
	ARG sStencilOutput;
	ARG sZOutput;
	ARG sCoverageMaskOutput;
	// One bit per output register whose writes need no overlap check.
	ZEL_UINT32 uOutputRegsNoOverlapCheck;

	// Pixel outputs as the front end converts them: 64 temporaries for colour
	// outputs 0-15 (four channels each) and 8 backing the output registers,
	// both ZOR_UNDEF until the entry set-up makes them; which channels were
	// written and read (bit 4 x output + channel, modulo 32); which colour
	// outputs were written; and whether the stencil reference is.
	ZEL_UINT32 uPixelOutputVRegBase;
	ZEL_UINT32 uHwPixelOutputTempReg;
	ZEL_UINT32 uOutputWrittenMask;
	ZEL_UINT32 uOutputReadMask;
	ZEL_UINT32 uOutputRegsWrittenMask;
	ZEL_UINT32 bWritesStencilOutput;
} PIXELSHADER_STATE;

struct HULLSHADER_STATE_TAG;

typedef struct VERTEXSHADER_STATE_TAG {
	ARG asOutputArgs[3];
	ZEL_UINT32 auOutputRemap[ZOR_MAX_SHADER_OUTPUTS];
	ZEL_UINT32 auOutputWidths[ZOR_MAX_SHADER_OUTPUTS];
	void *pvOutputData;
	// Some vertex word of the parameter block is set.
	ZEL_UINT32 bVertexWordsUsed;
	// Domain shaders hang their hull state here.
	struct HULLSHADER_STATE_TAG *psHull;
} VERTEXSHADER_STATE;

typedef struct HULLSHADER_STATE_TAG {
	ZEL_UINT32 uReserved;
} HULLSHADER_STATE;

// One local-memory region of a compute shader.
typedef struct COMPUTE_LOCAL_MEM_TAG {
	ZEL_UINT32 uArrayIdx;
	ZEL_UINT32 eLocation;
	ZEL_UINT32 uOffset;
	ZEL_UINT32 bFlatAddressed;
	ZEL_UINT32 uDwordOffset;
} COMPUTE_LOCAL_MEM;

typedef struct COMPUTESHADER_STATE_TAG {
	ZEL_UINT32 uCount;
	ZEL_UINT32 uWord0;
	ZEL_UINT32 uWord1;
	COMPUTE_LOCAL_MEM *asLocalMem;
	ZEL_UINT32 uLocalMemCount;
	void *pvReserved;
	ZEL_UINT32 uWord2;
} COMPUTESHADER_STATE;

// Shader type 6 and the context-switch shader: the index of their fixed array.
typedef struct FIXED_ARRAY_SHADER_STATE_TAG {
	ZEL_UINT32 uArrayIdx;
} FIXED_ARRAY_SHADER_STATE;


void AllocVertexShaderState(ZOR_STATE *psState);
void FreeVertexShaderState(ZOR_STATE *psState);
void AllocHullShaderState(ZOR_STATE *psState);
void FreeHullShaderState(ZOR_STATE *psState);

// Vertex, geometry and domain shaders.
ZEL_BOOL IsVertexGeneratorShader(ZOR_STATE *psState);

// Builds and releases the state of the parameter block's shader type.
void CreateShaderState(ZOR_STATE *psState);
void FreeShaderState(ZOR_STATE *psState);

#endif // ZOR_IR_SHADER_STATE_H
