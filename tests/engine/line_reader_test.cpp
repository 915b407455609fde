// SPDX-License-Identifier: MIT
// The line reader: what it reads is what getdelim reads, into a buffer grown
// the same way, and where it is asked to it pauses instead of waiting for
// input or letting a line outgrow its room, then reads on.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <unistd.h>

#include "engine/line_reader.h"
#include "support/temp_dir.h"

namespace {

class line_reader_test : public temp_dir_test {};

struct read_back {
    std::vector<std::string> lines;
    std::vector<size_t> capacities;  // the buffer's after each line
    bool at_end;
};

read_back with_getdelim(const std::string &file, int delimiter)
{
    FILE *stream = fopen(file.c_str(), "r");
    read_back got{};
    char *text = nullptr;
    size_t capacity = 0;
    for (ssize_t n; (n = getdelim(&text, &capacity, delimiter, stream)) > 0;) {
        got.lines.emplace_back(text, static_cast<size_t>(n));
        got.capacities.push_back(capacity);
    }
    got.at_end = feof(stream) != 0;
    free(text);
    fclose(stream);
    return got;
}

read_back with_reader(const std::string &file, int delimiter)
{
    FILE *stream = fopen(file.c_str(), "r");
    read_back got{};
    line_reader reader{};
    line_step step;
    while ((step = read_line(&reader, stream, delimiter, line_room_unlimited, true)) == line_step::line) {
        EXPECT_EQ(reader.text[reader.length], '\0');
        got.lines.emplace_back(reader.text, reader.length);
        got.capacities.push_back(reader.capacity);
    }
    EXPECT_EQ(step, line_step::end);
    got.at_end = feof(stream) != 0;
    release_line_reader(&reader);
    fclose(stream);
    return got;
}

// Lists of random pieces: delimiters of both kinds, carriage returns, empty
// lines, and lines short and long, past the stream's buffer, with and
// without a delimiter at the end; first, lines that with the NUL after them
// fill the first buffer and then its double exactly.
TEST_F(line_reader_test, reads_what_getdelim_reads)
{
    const std::string pieces[] = {"\n", std::string(1, '\0'), "\r\n", "ab", "x",
                                  std::string(200, 'y'), std::string(5000, 'z'),
                                  std::string(70000, 'w')};
    uint32_t seed = 7;
    auto next = [&seed](uint32_t bound) {
        seed = seed * 1103515245 + 12345;
        return ((seed >> 16) & 0x7fff) % bound;
    };
    for (int round = 0; round < 40; round++) {
        std::string text = std::string(118, 'v') + "\n" + std::string(238, 'u') + "\n";
        for (uint32_t n = next(60); n > 0; n--)
            text += pieces[next(std::size(pieces))];
        std::string file = write_file("list", text);
        for (int delimiter : {'\n', '\0'}) {
            SCOPED_TRACE("round " + std::to_string(round) + ", delimiter " +
                         std::to_string(delimiter));
            read_back expected = with_getdelim(file, delimiter), got = with_reader(file, delimiter);
            EXPECT_EQ(got.lines, expected.lines);
            EXPECT_EQ(got.capacities, expected.capacities);
            EXPECT_EQ(got.at_end, expected.at_end);
        }
    }
}

struct pipe_list {
    FILE *stream;
    int writer;
};

pipe_list open_pipe()
{
    int ends[2];
    EXPECT_EQ(pipe(ends), 0);
    return {fdopen(ends[0], "r"), ends[1]};
}

void put(const pipe_list &list, const std::string &bytes)
{
    ASSERT_EQ(write(list.writer, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
}

std::string line_of(const line_reader &reader)
{
    return std::string(reader.text, reader.length);
}

// Each line is read as far as its bytes have come; where the next byte has
// not, the reader pauses and keeps what it has, and reads on later.
TEST_F(line_reader_test, pauses_where_it_would_wait_and_reads_on)
{
    pipe_list list = open_pipe();
    line_reader reader{};
    put(list, "abc\nde");
    ASSERT_EQ(read_line(&reader, list.stream, '\n', 100, false), line_step::line);
    EXPECT_EQ(line_of(reader), "abc\n");
    EXPECT_EQ(read_line(&reader, list.stream, '\n', 100, false), line_step::waiting);
    EXPECT_EQ(read_line(&reader, list.stream, '\n', 100, false), line_step::waiting);
    put(list, "f\ng");
    ASSERT_EQ(read_line(&reader, list.stream, '\n', 100, false), line_step::line);
    EXPECT_EQ(line_of(reader), "def\n");
    EXPECT_EQ(read_line(&reader, list.stream, '\n', 100, false), line_step::waiting);
    close(list.writer);
    ASSERT_EQ(read_line(&reader, list.stream, '\n', 100, false), line_step::line);
    EXPECT_EQ(line_of(reader), "g");
    EXPECT_EQ(read_line(&reader, list.stream, '\n', 100, false), line_step::end);
    EXPECT_TRUE(feof(list.stream));
    release_line_reader(&reader);
    fclose(list.stream);
}

// A line that would outgrow its room is not taken past it; with room enough
// it is read whole, from where the reader stopped.
TEST_F(line_reader_test, pauses_before_a_line_outgrows_its_room)
{
    pipe_list list = open_pipe();
    line_reader reader{};
    put(list, "0123");
    EXPECT_EQ(read_line(&reader, list.stream, '\n', 4, false), line_step::waiting);
    put(list, "456789\nxy\n");
    EXPECT_EQ(read_line(&reader, list.stream, '\n', 4, false), line_step::outgrowing);
    ASSERT_EQ(read_line(&reader, list.stream, '\n', 11, false), line_step::line);
    EXPECT_EQ(line_of(reader), "0123456789\n");
    ASSERT_EQ(read_line(&reader, list.stream, '\n', 3, false), line_step::line);
    EXPECT_EQ(line_of(reader), "xy\n");
    close(list.writer);
    EXPECT_EQ(read_line(&reader, list.stream, '\n', line_room_unlimited, true), line_step::end);
    release_line_reader(&reader);
    fclose(list.stream);
}

}  // namespace
