// SPDX-License-Identifier: MIT
// Files hashed through the 32 KiB read loop give the known-answer digests,
// whatever their length relative to the buffer and to a block.
#include <gtest/gtest.h>

#include "driver/globals.h"
#include "engine/hash_file.h"
#include "support/hex.h"
#include "support/temp_dir.h"
#include "support/vectors.h"

namespace {

class hash_file_test : public temp_dir_test {
protected:
    void SetUp() override
    {
        temp_dir_test::SetUp();
        reset_globals();
    }
};

TEST_F(hash_file_test, files_around_the_buffer_size)
{
    for (size_t length : {0, 1, 128, 129, 32767, 32768, 32769, 65536, 100000}) {
        std::string name = write_file("f", vector_message(length));
        for (size_t digest_bytes : {64, 32}) {
            digest_bits = 8 * digest_bytes;
            unsigned char digest[64];
            bool missing = true;
            ASSERT_TRUE(hash_named_file(name.c_str(), digest, &missing)) << length;
            EXPECT_FALSE(missing);
            EXPECT_EQ(to_hex(digest, digest_bytes), vector_digest(digest_bytes, length))
                << "length " << length << ", digest " << digest_bytes;
        }
    }
}

}  // namespace
