// Grouped bitwise operations and the integer pipeline: immediates their
// slots can take.
#ifndef ZOR_IR_GROUP_BITWISE_H
#define ZOR_IR_GROUP_BITWISE_H

#include "data/tree_map.h"
#include "ir/inst.h"

// Makes every immediate source of an IINTHW or IGROUPBITWISE that its slot
// refuses legal.
void LegaliseBitwiseImmediates(ZOR_STATE *psState, TREE_MAP *psBankState, INST *psInst);

#endif // ZOR_IR_GROUP_BITWISE_H
