// Checksum lines and file names on standard output.
#pragma once

// The digits a digest is written with, high nibble first.
inline constexpr char hex_digits[] = "0123456789abcdef";

// Writes the name raw, or with backslash, newline and carriage return
// escaped as \\, \n and \r. The caller writes the line's escape mark.
void print_name(const char *name, bool escape);

// One checksum line in the plain form (digest, blank, mode character, name)
// or the tag form, ended by line_end.
void write_checksum_line(const char *name, const unsigned char *digest, bool tag, char mode_char);
