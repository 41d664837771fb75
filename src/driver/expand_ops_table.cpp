/*
 * Binds opcodes to their late expansion routines as constant data; a routine listed for several
 * opcodes receives only the state and the instruction.
 */
#include "driver/expand_ops_table.h"

#include "backend/expand_ops.h"
#include "frontend/integer_convert.h"
#include "frontend/iterations.h"
#include "opt/fop_expand.h"
#include "opt/pending_passes.h"

// No row sets bStrictOnly. Keep EXPAND_OPS_TABLE_COUNT equal to the rows: a larger count would
// leave zeroed rows with a null routine.
const EXPAND_OP g_asExpandOpsTable[EXPAND_OPS_TABLE_COUNT] = {
    {IUNPCKU32U16, LowerUnpack16Inst, 0},
    {IUNPCKS32S16, LowerUnpack16Inst, 0},
    {IFCEIL, ExpandFCEIL, 0},
    {ISHADERGROUP, ExpandShaderGroup, 0},
    {IFITERATION, ExpandIterationIfNotCoefficients, 0},
    {IFITERATIONP, ExpandIterationIfNotCoefficients, 0},
    {ICOMPMASK220, ExpandInt64CompareMask, 0},
    {ICOMPMASK225, ExpandInt64CompareMask, 0},
    {IFMAX, ExpandMovcToPredMovc, 0},
    {IFMIN, ExpandMovcToPredMovc, 0},
    {IMOVC, ExpandMovcToPredMovc, 0},
    {IFCOMPBOOL, ExpandMovcToPredMovc, 0},
    {IFDSX, ExpandQuadDerivative, 0},
    {IFDSY, ExpandQuadDerivative, 0},
};
