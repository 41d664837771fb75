// The pack formats of the input language (TV_PCK_FORMAT_*): how many channels
// one 32-bit register holds and how wide each channel is.
#ifndef ZOR_IR_PACK_FORMAT_H
#define ZOR_IR_PACK_FORMAT_H

#include "api/talvern.h"

// A channel width that marks a channel the format does not have.
#define PACK_FORMAT_NO_CHANNEL (-1)

typedef struct PACK_FORMAT_DESC_TAG {
	const char *pszName;
	// Channels per register; -1 for the reserved format.
	ZEL_INT32 iChannelsPerRegister;
	// Bit width of channels 0 to 3, PACK_FORMAT_NO_CHANNEL where there is none.
	ZEL_INT32 aiChannelWidth[4];
	ZEL_UINT32 bNormalised;
	ZEL_UINT32 bSigned;
} PACK_FORMAT_DESC;

// One row per format, indexed by TV_PCK_FORMAT_*.
extern const PACK_FORMAT_DESC g_asPackFormatDesc[TV_PCK_FORMAT_COUNT];

// The hardware conversion an IPCK uses, by pack format and its parameter words
// 2 (normalise) and 3 (rounding mode 1 truncates); PACK_NO_CONVERSION where
// the hardware has none, and for the formats past its table (reserved).
#define PACK_NO_CONVERSION 96U
ZEL_UINT32 GetPackConversionFormat(ZEL_UINT32 eFormat, ZEL_UINT32 uParam2, ZEL_UINT32 uParam3);

#endif // ZOR_IR_PACK_FORMAT_H
