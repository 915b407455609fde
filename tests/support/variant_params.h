// SPDX-License-Identifier: MIT
// Rows of the compression table as test parameters, named by the variant in
// test names and failure messages.
#pragma once

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "engine/compress.h"

// The rows of one kind: those that compress one message at a time, or
// those that compress several in lanes.
inline std::vector<compress_variant> variant_rows(bool of_lanes)
{
    std::vector<compress_variant> rows;
    for (const compress_variant &row : compress_variants())
        if ((row.compress_lanes != nullptr) == of_lanes)
            rows.push_back(row);
    return rows;
}

inline void PrintTo(const compress_variant &row, std::ostream *out)
{
    *out << row.name;
}

inline std::string variant_test_name(const testing::TestParamInfo<compress_variant> &info)
{
    return info.param.name;
}
