// Container tests check that no pooled block is left in use.
#ifndef ZOR_TESTS_SUPPORT_POOL_CHECK_H
#define ZOR_TESTS_SUPPORT_POOL_CHECK_H

#include "support/zor_test.h"

using PooledContainerTest = PooledStateTest;

#endif // ZOR_TESTS_SUPPORT_POOL_CHECK_H
