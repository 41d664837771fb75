// Which bytes of a register an instruction reads through a source or keeps
// through an old destination.
#ifndef ZOR_IR_LIVE_CHANS_H
#define ZOR_IR_LIVE_CHANS_H

#include "ir/inst.h"

ZEL_UINT32 GetLiveChansInOldDest(ZOR_STATE *psState, const INST *psInst, ZEL_UINT32 uDestIdx);
ZEL_UINT32 GetLiveChansInArg(ZOR_STATE *psState, const INST *psInst, ZEL_UINT32 uArg);

#endif // ZOR_IR_LIVE_CHANS_H
