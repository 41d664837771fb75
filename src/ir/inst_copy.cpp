#include "ir/inst_copy.h"

ZEL_BOOL EqualArgs(const ARG *psArgA, const ARG *psArgB)
{
	return (psArgA->uType == psArgB->uType && psArgA->uNumber == psArgB->uNumber &&
	        psArgA->uArrayOffset == psArgB->uArrayOffset)
	           ? ZEL_TRUE
	           : ZEL_FALSE;
}
