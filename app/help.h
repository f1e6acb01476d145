// --help, -h and --version: answered on standard output, as plain text and
// with status 0, before the banner clears any screen, so that a script can
// tell them from a refused command line.
#pragma once

// Returns unless the command line is one of them alone, in that letter case.
void answer_help_request(int count, char** params);
