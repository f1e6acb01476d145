// The command line: one to three keywords, taken into run_options.
#pragma once

#include "rules/run_options.h"

// Returns the accepted options, or shows the usage screen (after a red error
// line where one is due) and ends the process with status 4. Upper-cases each
// parameter it examines, in place.
run_options parse_command_line(int count, char** params);

// The usage screen.
void usage();
