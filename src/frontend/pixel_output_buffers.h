// The pixel shader's colour outputs between their temporaries and the places
// the render-target layout gives them: output-buffer registers or tile
// buffers in memory.
#ifndef ZOR_FRONTEND_PIXEL_OUTPUT_BUFFERS_H
#define ZOR_FRONTEND_PIXEL_OUTPUT_BUFFERS_H

#include "frontend/convert_sequence.h"

// A tiled ILD or ISTTILED skeleton of one output dword (two with bDouble,
// uOutputOffset then even) depending on the tile-buffer slots it touches.
INST *CreateTiledLoadStore(ZOR_STATE *psState, IOPCODE eOpcode, ZEL_UINT32 uOutputOffset, ZEL_BOOL bDouble);
// An ISTTILED of temporary uReg (and uReg2 unless ZOR_UNDEF) at psOffset from
// the base pair, predicated on psCoverage != 0; inserted before psBefore
// (appended when NULL).
INST *EmitTiledStore(ZOR_STATE *psState, struct CODEBLOCK_TAG *psBlock, INST *psBefore, const ARG *psCoverage,
                     const ARG *psBasePair, const ARG *psOffset, ZEL_UINT32 uOutputOffset, ZEL_UINT32 uReg,
                     ZEL_UINT32 uReg2);
// bLoad: the colour outputs read, loaded at the start of the main program;
// else the colour outputs written, stored at its end.
void ConvertPixelOutputBuffers(ZOR_STATE *psState, ZEL_BOOL bLoad);

#endif // ZOR_FRONTEND_PIXEL_OUTPUT_BUFFERS_H
