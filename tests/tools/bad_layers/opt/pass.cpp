#include "regalloc/colour.h"
#include "ir/inst.h"
