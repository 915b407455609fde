// Quoting of file names and arguments for diagnostics. Both entry points
// return one shared buffer, valid until the next call, and keep errno.
#pragma once

// A file name as a shell word: bare when harmless, else single-quoted with
// $'...' escapes; a ':' forces quoting too.
const char *quote_name(const char *name);

// Any other argument, between the locale's quotation marks.
const char *quote_text(const char *text);
