// Hardware erratum BRN 71823: a memory atomic on image memory goes wrong
// when the instances running it together disagree on bit 26 of the
// address's high word.
#ifndef ZOR_BACKEND_BRN71823_H
#define ZOR_BACKEND_BRN71823_H

#include "ir/cfg.h"

// Every affected IMEMATOM runs in the two arms of a branch on that bit.
void ApplyBRN71823(ZOR_STATE *psState);

#endif // ZOR_BACKEND_BRN71823_H
