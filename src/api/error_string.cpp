/*
 * Turns a result code into its macro's name by indexing a table laid out in code order.
 */
#include "api/talvern.h"

extern "C" TALVERN_EXPORT const char *QXRTalvernGetErrorString(ZEL_UINT32 uError)
{
	static const char *const apszNames[] = {
	    "TV_OK",
	    "TV_ERR_INVALID_OPCODE",
	    "TV_ERR_INVALID_DST_REG",
	    "TV_ERR_INVALID_SRC_REG",
	    "TV_ERR_INVALID_DST_MOD",
	    "TV_ERR_INVALID_SRC_MOD",
	    "TV_ERR_TOO_MANY_INSTS",
	    "TV_ERR_GENERIC",
	    "TV_ERR_INTERNAL",
	    "TV_ERR_NO_MEMORY",
	    "TV_ERR_INVALID_PROG_STRUCT",
	    "TV_ERR_INVALID_PROG",
	    nullptr,
	    "TV_ERR_LOCAL_MEMORY_LIMIT_EXHAUSTED",
	};
	// Slot 12 is null to keep 13 in place, so 12 and anything from 14 up get the fallback.
	if (uError < sizeof(apszNames) / sizeof(apszNames[0]) && apszNames[uError] != nullptr) {
		return apszNames[uError];
	}
	return "Unknown Error";
}
