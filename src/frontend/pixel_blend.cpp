// The fixed-function colour blend applied in shader code.
#include "frontend/pixel_blend.h"
#include "frontend/operand_helpers.h"

// Stand-in: the IPSB_BLEND and arithmetic blend forms replace this refusal.
void ConvertPixelBlend(ZOR_STATE *psState, INPUT_CONV *, const INPUT_INST *)
{
	ZOR_USER_ERROR(TV_ERR_GENERIC, "PIXEL_BLEND conversion is not available yet.");
}
