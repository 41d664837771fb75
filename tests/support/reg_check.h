// Independent check of a finished colouring, run from the allocator's apply
// hook before any operand is rewritten: with each temporary's hardware
// register read from the allocator's node records and a byte liveness of its
// own, it reports two values live at one point in one hardware register
// byte (except a copy's two ends), a chain that is not consecutive in one
// register type or misaligned, a fixed register off its number, an operand
// whose register its slot cannot encode, and a temporary at or past the
// budget.
#ifndef ZOR_TESTS_SUPPORT_REG_CHECK_H
#define ZOR_TESTS_SUPPORT_REG_CHECK_H

#include <string>

#include "ir/cfg.h"

// pvRegState is the allocator state the hook receives. "" when all hold,
// else one line per fault (the first few of each kind).
std::string CheckRegisterColouring(ZOR_STATE *psState, const void *pvRegState);

// Installs a hook that appends CheckRegisterColouring's findings to *psOut.
void InstallRegisterColouringCheck(ZOR_STATE *psState, std::string *psOut);

#endif // ZOR_TESTS_SUPPORT_REG_CHECK_H
