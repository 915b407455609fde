#include "check/check_list.h"

// Stand-in until check mode lands.
bool check_list(const char *) { return false; }
