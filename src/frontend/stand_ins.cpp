// Entry points of converters and set-up steps that other modules of the front
// end provide. Until a module lands, its converters refuse what they are
// given with a user code that names it, and its set-up steps do nothing:
// every operand that would need that set-up is refused by its accessor.
#include "frontend/converters.h"
#include "frontend/convert_program.h"
#include "frontend/operand_helpers.h"
#include "ir/vreg.h"
#include "ir/shader_state.h"
#include "base/state_flags.h"

// Stand-in: the shader input, output and stage set-up modules replace these.
void GetSharedRegisterArg(ZOR_STATE *psState, CODEBLOCK *, const INPUT_REGISTER *, ZEL_UINT32, ZEL_BOOL, ARG *)
{
	ZOR_USER_ERROR(TV_ERR_GENERIC, "Shared register operands are not available yet.");
}
// Stand-in: the context-switch program set-up and its shared-register array replace this.
ZEL_UINT32 GetContextSwitchSharedArray(ZOR_STATE *psState)
{
	ZOR_USER_ERROR(TV_ERR_GENERIC, "Shared register operands are not available yet.");
}

