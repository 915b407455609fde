// SPDX-License-Identifier: MIT
// Message lookup. Every user-visible text goes through _() at the moment it
// is printed; N_() only marks a text for extraction, and NP_() a singular
// and plural pair for dcngettext.
#pragma once

#include <libintl.h>
#include <clocale>

#define _(msgid) dcgettext(nullptr, msgid, LC_MESSAGES)
#define N_(msgid) msgid
#define NP_(singular, plural) singular, plural
