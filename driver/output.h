// SPDX-License-Identifier: MIT
// Checksum lines and file names on standard output.
#pragma once

#include <cstddef>

// The digits a digest is written with, high nibble first.
inline constexpr char hex_digits[] = "0123456789abcdef";

// How a name is written: unchanged; escaped, with backslash, newline and
// carriage return as \\, \n and \r after a backslash at the start of its
// line; or quoted as diagnostics quote it, in place of both, when standard
// output is a terminal and the name holds a character the locale cannot
// show, so that no name can move the cursor or hide what the line says.
enum class name_form { raw, escaped, quoted };

// The form of a name on a line that escapes it when `escape` is true.
name_form choose_name_form(const char *name, bool escape);

// Writes the name in its form. The caller writes the line's escape mark.
void print_name(const char *name, name_form form);

// The bytes print_name writes for the name in its form.
size_t name_bytes(const char *name, name_form form);

// One checksum line in the plain form (digest, blank, mode character, name)
// or the tag form, ended by line_end.
void write_checksum_line(const char *name, const unsigned char *digest, bool tag, char mode_char);
