// SPDX-License-Identifier: MIT
#include "sources/name_stream.h"

#include <cerrno>
#include <cstdlib>
#include <error.h>

#include "driver/globals.h"
#include "engine/hash_file.h"
#include "engine/stream.h"
#include "lib/i18n.h"
#include "lib/quote.h"
#include "lib/xalloc.h"

namespace {

// Reads NUL-ended names one at a time and keeps in the stream what is needed to report a problem
// later. After open_name_stream succeeds, read_name is called until it returns `end`, then
// close_name_stream. read_name only records a problem; report_name_problem prints it, so the
// caller chooses where the diagnostic falls. An empty name or a refused "-" leaves the stream
// readable, while a failed read or a lack of memory sets `ended`, and later reads return `end`.
name_step problem(name_stream *names, name_problem what)
{
    names->problem = what;
    return name_step::problem;
}

// The end of the names, or a read that failed.
name_step ended(name_stream *names)
{
    names->ended = true;
    if (!ferror_unlocked(names->stream))
        return name_step::end;
    // Saved now, since errno may have changed by the time the problem is reported.
    names->failure = errno;
    return problem(names, name_problem::unreadable);
}

}  // namespace

bool open_name_stream(name_stream *names, const char *file_name, const standard_files &standard)
{
    *names = {file_name, stdin, false, {}, 0, name_problem::none, 0, true};
    if (is_stdin_name(file_name)) {
        stdin_used = true;
    } else {
        names->stream = open_input_stream(file_name, "r");
        if (names->stream == nullptr) {
            error(0, errno, "%s", quote_name(file_name));
            return false;
        }
    }
    input_role role = role_of_descriptor(fileno(names->stream), standard);
    // The role comes from the open descriptor, so a path that leads to standard input sets this
    // just as "-" does, and a "-" among the names is then refused.
    names->on_standard_input = is_stdin_name(file_name) || role == input_role::standard_input;
    if (role != input_role::output)
        return true;
    error(0, 0, _("%s: input file is output file"), quote_name(file_name));
    if (names->stream != stdin)
        close_stream_synced(names->stream);
    names->stream = nullptr;
    return false;
}

name_step read_name(name_stream *names, bool may_wait)
{
    if (names->ended)
        return name_step::end;
    // No bound on the length of a name, only the pause for its writer.
    switch (read_line(&names->reader, names->stream, '\0', line_room_unlimited, may_wait)) {
    case line_step::line: break;
    case line_step::waiting:
    case line_step::outgrowing: return name_step::waiting;
    case line_step::end: return ended(names);
    case line_step::no_memory: names->ended = true; return problem(names, name_problem::no_memory);
    }
    // Counted only once a whole name is in, so a pause does not count it twice, and before the
    // checks, so a refused name has its number too: of "a", "" and "b", the empty one is reported
    // as 2 and "b" is 3.
    names->number++;
    const char *name = names->reader.text;
    if (name[0] == '\0')
        return problem(names, name_problem::empty);
    // Standard input cannot hold the names and be hashed or checked as well.
    if (names->on_standard_input && is_stdin_name(name))
        return problem(names, name_problem::standard_input);
    return name_step::name;
}

void report_name_problem(const name_stream &names)
{
    auto number = static_cast<unsigned long long>(names.number);
    switch (names.problem) {
    case name_problem::empty:
        error(0, 0, _("%s:%llu: empty file name"), quote_name(names.file_name), number);
        break;
    case name_problem::standard_input: report_standard_input_name(names, number); break;
    case name_problem::unreadable:
        error(0, names.failure, "%s", quote_name(names.file_name));
        break;
    case name_problem::no_memory: memory_exhausted();
    case name_problem::none: break;
    }
}

void report_standard_input_name(const name_stream &names, uint64_t number)
{
    error(0, 0, _("%s:%llu: standard input holds the names and cannot also be hashed"),
          quote_name(names.file_name), static_cast<unsigned long long>(number));
}

bool close_name_stream(name_stream *names)
{
    // The last name returned points into the reader's text, so it must not be used after this.
    release_line_reader(&names->reader);
    // A failed read has been reported already; its close adds nothing.
    if (names->stream == stdin || close_stream_synced(names->stream) == 0 ||
        names->problem == name_problem::unreadable)
        return true;
    error(0, errno, "%s", quote_name(names->file_name));
    return false;
}
