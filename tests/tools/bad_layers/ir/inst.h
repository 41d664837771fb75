#include "driver/entry.h"
