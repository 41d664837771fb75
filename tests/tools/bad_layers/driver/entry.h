#include "opt/pass.h"
