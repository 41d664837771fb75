// Which bytes of a register an instruction reads through a source or keeps
// through an old destination.
#ifndef ZOR_IR_LIVE_CHANS_H
#define ZOR_IR_LIVE_CHANS_H

#include "ir/inst.h"

// Bytes of the old value of destination uDestIdx that the instruction leaves
// in place: 0 for a destination written whole.
ZEL_UINT32 GetLiveChansInOldDest(ZOR_STATE *psState, const INST *psInst, ZEL_UINT32 uDestIdx);
// Bytes of source uArg that the instruction reads: for a call what the
// callee's input needs, otherwise GetArgUsedChanMask.
ZEL_UINT32 GetLiveChansInArg(ZOR_STATE *psState, const INST *psInst, ZEL_UINT32 uArg);
// Bytes of source uArg by instruction type and opcode (4-bit byte masks).
ZEL_UINT32 GetArgUsedChanMask(ZOR_STATE *psState, const INST *psInst, ZEL_UINT32 uArg);

#endif // ZOR_IR_LIVE_CHANS_H
