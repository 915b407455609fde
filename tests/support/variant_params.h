// SPDX-License-Identifier: MIT
// Rows of the compression table as test parameters, named by the variant in
// test names and failure messages.
#pragma once

#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "engine/compress.h"

inline void PrintTo(const compress_variant &row, std::ostream *out)
{
    *out << row.name;
}

inline std::string variant_test_name(const testing::TestParamInfo<compress_variant> &info)
{
    return info.param.name;
}
