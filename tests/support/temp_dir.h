// SPDX-License-Identifier: MIT
// A fresh temporary directory per test, removed afterwards.
#pragma once

#include <gtest/gtest.h>
#include <string>

// The whole file, as bytes; fails the test when it cannot be opened.
std::string read_whole_file(const std::string &path);

class temp_dir_test : public testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Absolute path of a name inside the directory.
    std::string path(const std::string &name) const;
    // Creates (or replaces) a file with exactly these bytes; returns its path.
    std::string write_file(const std::string &name, const std::string &bytes) const;
    std::string read_file(const std::string &name) const;

    std::string dir;
};
