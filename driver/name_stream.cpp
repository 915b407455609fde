// SPDX-License-Identifier: MIT
#include "driver/name_stream.h"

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

name_step problem(name_stream *names, name_problem what)
{
    names->problem = what;
    return name_step::problem;
}

}  // namespace

bool open_name_stream(name_stream *names, const char *file_name)
{
    *names = {file_name, stdin, false, nullptr, 0, 0, name_problem::none, 0};
    if (is_stdin_name(file_name)) {
        stdin_used = true;
        return true;
    }
    names->stream = open_input_stream(file_name, "r");
    if (names->stream == nullptr) {
        error(0, errno, "%s", quote_name(file_name));
        return false;
    }
    return true;
}

name_step read_name(name_stream *names)
{
    if (names->ended)
        return name_step::end;
    ssize_t got = getdelim(&names->name, &names->capacity, '\0', names->stream);
    if (got < 0) {
        names->ended = true;
        if (ferror_unlocked(names->stream)) {
            names->failure = errno;
            return problem(names, name_problem::unreadable);
        }
        // Neither end nor error: the buffer could not grow for a long name.
        if (!feof_unlocked(names->stream))
            memory_exhausted();
        return name_step::end;
    }
    names->number++;
    if (names->name[0] == '\0')
        return problem(names, name_problem::empty);
    // Standard input cannot hold the names and be hashed or checked as well.
    if (names->stream == stdin && is_stdin_name(names->name))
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
    case name_problem::standard_input:
        error(0, 0, _("%s:%llu: standard input holds the names and cannot also be hashed"),
              quote_name(names.file_name), number);
        break;
    case name_problem::unreadable:
        error(0, names.failure, "%s", quote_name(names.file_name));
        break;
    case name_problem::none: break;
    }
}

bool name_stream_would_wait(const name_stream &names)
{
    return !names.ended && stream_would_wait(names.stream);
}

bool close_name_stream(name_stream *names)
{
    free(names->name);
    names->name = nullptr;
    // A failed read has been reported already; its close adds nothing.
    if (names->stream == stdin || close_stream_synced(names->stream) == 0 ||
        names->problem == name_problem::unreadable)
        return true;
    error(0, errno, "%s", quote_name(names->file_name));
    return false;
}
