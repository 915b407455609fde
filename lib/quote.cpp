#include "lib/quote.h"

// Stand-in until the quoting engine lands.
const char *quote_name(const char *name) { return name; }
const char *quote_text(const char *text) { return text; }
