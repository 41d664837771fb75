#include "frontend/pending_passes.h"

#include "ir/shader_state.h"

