// SPDX-License-Identifier: MIT
#include "support/python_oracle.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include "support/run_program.h"

namespace {

// Runs short Python scripts through run_program and hands back what they print, so that digests
// can be compared with those of hashlib. Values go in as command-line arguments, which the scripts
// read from sys.argv[1] on, so the order of arguments in each function must match its script. A
// script that fails is reported as a test failure in run_python.
constexpr char python[] = "/usr/bin/python3";

// The file is read in pieces, so a file of gigabytes costs no memory.
constexpr char file_digest_script[] = R"(
import hashlib, sys
h = hashlib.blake2b(digest_size=int(sys.argv[2]))
with open(sys.argv[1], 'rb') as f:
    for piece in iter(lambda: f.read(1 << 20), b''):
        h.update(piece)
print(h.hexdigest())
)";

// Lengths form the outer loop: "512,256" with files a and b gives a and b at 512 bits, then both
// at 256. The tag form names the length except at 512: "BLAKE2b (a)", then "BLAKE2b-256 (a)".
constexpr char keyed_lines_script[] = R"(
import hashlib, sys
key = open(sys.argv[1], 'rb').read()
tag = sys.argv[2] == 'tag'
for bits in map(int, sys.argv[3].split(',')):
    for name in sys.argv[4:]:
        digest = hashlib.blake2b(open(name, 'rb').read(), digest_size=bits // 8, key=key)
        if tag:
            length = '' if bits == 512 else '-%d' % bits
            print('BLAKE2b%s (%s) = %s' % (length, name, digest.hexdigest()))
        else:
            print('%s  %s' % (digest.hexdigest(), name))
)";

// One pass: the digest of each candidate prefix is read off a running state.
constexpr char prefix_script[] = R"(
import hashlib, sys
path, start, step, want = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), sys.argv[4]
data = open(path, 'rb').read()
h = hashlib.blake2b(data[:start])
at = start
while h.hexdigest() != want and at < len(data):
    h.update(data[at:at + step])
    at += step
print(at if h.hexdigest() == want else -1)
)";

// What the script prints, less the last newline when `trim`.
std::string run_python(const std::vector<std::string> &args, bool trim = true)
{
    program_run run;
    run.program = python;
    // The program is started by its full path, so this is just the name it sees as its own.
    run.argv = {"python3"};
    run.argv.insert(run.argv.end(), args.begin(), args.end());
    program_result r = run_program(run);
    // The check does not stop the test, so callers still get whatever was printed.
    EXPECT_EQ(r.status, 0) << r.err;
    if (trim && !r.out.empty() && r.out.back() == '\n')
        r.out.pop_back();
    return r.out;
}

}  // namespace

bool python_available()
{
    return access(python, X_OK) == 0;
}

std::string python_file_digest(const std::string &path, size_t digest_bytes)
{
    return run_python({"-c", file_digest_script, path, std::to_string(digest_bytes)});
}

std::string python_keyed_lines(const std::string &key_path, const std::vector<size_t> &digest_bits,
                               bool tag, const std::vector<std::string> &files)
{
    std::string lengths;
    // Joins the lengths by commas, {512, 256} into "512,256". They are in bits here, and the
    // script divides them by 8.
    for (size_t bits : digest_bits)
        lengths.append(lengths.empty() ? "" : ",").append(std::to_string(bits));
    std::vector<std::string> args = {"-c", keyed_lines_script, key_path, tag ? "tag" : "plain",
                                     lengths};
    args.insert(args.end(), files.begin(), files.end());
    // The last newline is kept, since these lines are compared as whole output.
    return run_python(args, false);
}

std::optional<size_t> python_prefix_with_digest(const std::string &path, size_t from,
                                                size_t step, const std::string &digest_hex)
{
    // From 8 in steps of 4, a file of 20 bytes is tried at 8, 12, 16 and 20.
    std::string found = run_python(
        {"-c", prefix_script, path, std::to_string(from), std::to_string(step), digest_hex});
    // Must come before stoull, which would take "-1" for a huge length and throw on an empty text.
    if (found.empty() || found == "-1")
        return std::nullopt;
    return std::stoull(found);
}
