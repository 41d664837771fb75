// Constant buffers as the parameter block describes them: the range of
// buffer numbers that a run-time buffer index may select, the per-buffer
// layout words, and whether a buffer is compacted or range-checked.
#ifndef ZOR_IR_CONST_BUFFER_RANGE_H
#define ZOR_IR_CONST_BUFFER_RANGE_H

#include "ir/inst.h"

// The buffer-number range (end exclusive) that holds uIndexStaticPart, the
// fixed part of a run-time buffer index; false when no range holds it.
ZEL_BOOL GetIndexedConstStaticPart(ZOR_STATE *psState, ZEL_UINT32 uIndexStaticPart, TALVERN_CONST_RANGE *psRange);

// The layout words of a buffer's description (the defaults when the block's
// descriptions are not taken).
typedef struct CONST_BUFFER_DESC_INFO_TAG {
	ZEL_UINT32 uBufferKind;
	ZEL_UINT32 uSizeInDwords;
	ZEL_UINT32 bExplicitBaseRange;
	ZEL_UINT32 uBaseRangeBuffer;
	ZEL_UINT32 uBaseAddressOffset;
	ZEL_UINT32 uSizeOffset;
	ZEL_UINT32 bDoNotRemap;
} CONST_BUFFER_DESC_INFO;

void GetConstBufferDesc(const ZOR_STATE *psState, ZEL_UINT32 uBuffer, CONST_BUFFER_DESC_INFO *psInfo);

// Whether the driver gives the program a compacted copy of the buffer (only
// the dword ranges the program reads).
ZEL_BOOL IsConstBufferInRegisters(ZOR_STATE *psState, ZEL_UINT32 uBuffer);
// Whether fetches of the buffer are range-checked; ZOR_UNDEF (a buffer chosen
// at run time) answers with the compile flag.
ZEL_BOOL IsConstBufferRangeChecked(ZOR_STATE *psState, ZEL_UINT32 uBuffer);
// The described size in dwords, ZOR_UNDEF when unknown.
ZEL_UINT32 GetConstBufferSizeInDwords(ZOR_STATE *psState, ZEL_UINT32 uBuffer);
// Whether declared range uRange of the buffer is kept in registers whole or not at all.
ZEL_BOOL IsConstRangeNoRemap(const ZOR_STATE *psState, ZEL_UINT32 uBuffer, ZEL_UINT32 uRange);

#endif // ZOR_IR_CONST_BUFFER_RANGE_H
