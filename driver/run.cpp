#include "driver/run.h"

#include <cerrno>
#include <cstdlib>
#include <error.h>

#include "check/check_list.h"
#include "driver/globals.h"
#include "driver/output.h"
#include "engine/blake2b.h"
#include "engine/hash_file.h"
#include "engine/stream.h"
#include "lib/i18n.h"

namespace {

bool generate_one(const char *name, bool tag, char mode_char)
{
    unsigned char digest[hash_max_digest_bytes];
    bool missing;
    if (!hash_named_file(name, digest, &missing))
        return false;
    write_checksum_line(name, digest, tag, mode_char);
    return true;
}

bool run_one(const run_options &options, const char *name)
{
    if (options.check)
        return check_list(name);
    char mode_char = options.mode == input_mode::binary ? '*' : ' ';
    return generate_one(name, options.tag, mode_char);
}

}  // namespace

int run_operands(const run_options &options, int count, char *const *operands)
{
    static const char stdin_name[] = "-";
    bool all_ok = true;
    if (count == 0)
        all_ok = run_one(options, stdin_name);
    for (int i = 0; i < count; i++)
        all_ok &= run_one(options, operands[i]);

    if (stdin_used && close_stream_synced(stdin) != 0)
        error(EXIT_FAILURE, errno, "%s", _("standard input"));
    return all_ok ? EXIT_SUCCESS : EXIT_FAILURE;
}
