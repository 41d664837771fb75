#include "ir/inst_copy.h"

ZEL_BOOL EqualArgNumbers(const ARG *psArgA, const ARG *psArgB)
{
	return (psArgA->uNumber == psArgB->uNumber && psArgA->uArrayOffset == psArgB->uArrayOffset) ? ZEL_TRUE : ZEL_FALSE;
}

ZEL_BOOL EqualArgs(const ARG *psArgA, const ARG *psArgB)
{
	return (psArgA->uType == psArgB->uType && EqualArgNumbers(psArgA, psArgB)) ? ZEL_TRUE : ZEL_FALSE;
}
