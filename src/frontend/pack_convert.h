// PACKF32 and UNPACKF32: float channels packed into the words of a pack
// format and unpacked again, merging packed bits with the destination bits
// that are not written.
#ifndef ZOR_FRONTEND_PACK_CONVERT_H
#define ZOR_FRONTEND_PACK_CONVERT_H

#include "frontend/convert_sequence.h"

// Packs the channels of uChanMask (asChannels, four entries) into the dwords
// of eFormat: apsDestDwords[d] receives dword d, merged with asOldDwords[d]
// where the dword is only partly written. Instructions go before
// psInsertBefore (appended when NULL).
void EmitPack(ZOR_STATE *psState, CODEBLOCK *psBlock, INST *psInsertBefore, const ARG *const *apsDestDwords,
              ZEL_UINT32 uChanMask, const ARG *asChannels, const ARG *asOldDwords, ZEL_UINT32 eFormat,
              ZEL_BOOL bScale, ZEL_UINT32 eRoundMode, ZEL_BOOL bLowPrecision);
// The dwords a format's channels take.
ZEL_UINT32 GetPackFormatDwordCount(ZOR_STATE *psState, ZEL_UINT32 eFormat);

void ConvertPackToFormat(ZOR_STATE *psState, INPUT_CONV *psInputConv, const INPUT_INST *psInputInst,
                         ZEL_UINT32 eFormat, ZEL_BOOL bScale, ZEL_UINT32 eRoundMode);

#endif // ZOR_FRONTEND_PACK_CONVERT_H
