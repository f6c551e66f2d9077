// Helpers of the sort tool's unit tests: standard error captured around a
// call, and a temporary directory for control files and record files that
// is CFGPATH while it lives.
#pragma once

#include "util/test_support.h"
#include <gtest/gtest.h>


namespace recsort_test {

// A temporary directory for control files and record files that is
// CFGPATH while it lives.
using TempDir = qelta_test::CfgPathDir;

} // namespace recsort_test
