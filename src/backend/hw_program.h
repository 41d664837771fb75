// The output program builder: lays out and assembles the main and the
// secondary program into the caller's output record and fills every field
// of it. The record's arrays come from the context's allocator; each is
// zero-filled and hung on the record with its count as soon as it exists,
// so that after an abort the compile entry frees exactly what is there.
#ifndef ZOR_BACKEND_HW_PROGRAM_H
#define ZOR_BACKEND_HW_PROGRAM_H

#include "ir/cfg.h"

// Source formats of a constant mapping entry (eSrcFormat): F32 buffer words
// and literal values; the others are known by number only.
#define TALVERN_CONST_FORMAT_F32 0U
#define TALVERN_CONST_FORMAT_LITERAL 1U
#define TALVERN_CONST_FORMAT_COUNT 11U
// The load format of an in-register constant that has none.
#define TALVERN_CONST_FORMAT_NONE 16U

// Fills psHw; failures abort. Returns TV_OK.
ZEL_UINT32 GenerateHwProgram(ZOR_STATE *psState, TALVERN_HW *psHw);

// Block callback: adds the block's instruction count to *(ZEL_UINT64 *)pvCount.
void CountBlockInsts(ZOR_STATE *psState, CODEBLOCK *psBlock, void *pvCount);
// The source format the driver loads an in-register constant of eFormat with.
ZEL_UINT32 ConstFormatToLoadFormat(ZOR_STATE *psState, ZEL_UINT32 eFormat);
// Entries one load of a source format takes in a mapping table.
ZEL_UINT32 ConstLoadEntryCount(ZOR_STATE *psState, ZEL_UINT32 eSrcFormat);
// Writes one mapping entry; returns the entry after it.
CONST_LOAD_ENTRY *WriteConstLoadEntry(ZOR_STATE *psState, ZEL_UINT32 uDest, ZEL_UINT32 uBuffer, ZEL_UINT32 uSrc,
                                      ZEL_UINT32 eSrcFormat, ZEL_UINT32 uCount, CONST_LOAD_ENTRY *psEntry);

#endif // ZOR_BACKEND_HW_PROGRAM_H
