// SPDX-License-Identifier: MIT
// Quoting of file names and arguments for diagnostics. Both entry points
// return one shared buffer, valid until the next call, and keep errno.
#pragma once

#include "lib/render_quoted.h"

struct quote_options {
    quote_style style;
    quote_char_set extra_quoted;  // bytes to escape as well
    const char *left_mark;        // custom style only, else null
    const char *right_mark;
};

void set_char_quoted(quote_options &options, unsigned char ch);

// Quotes text into the shared result buffer, which grows (and stays grown)
// when the result does not fit; errno is kept.
const char *quote_into_slot(const char *text, const quote_options &options);

// A file name as a shell word: bare when harmless, else single-quoted with
// $'...' escapes; a ':' forces quoting too.
const char *quote_name(const char *name);

// Any other argument, between the locale's quotation marks.
const char *quote_text(const char *text);
