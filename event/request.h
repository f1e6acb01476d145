// The files a DOS program of the board and the host side pass between them
// in the main directory, and what is made of them: a request's words, the
// answer's bytes, the lines of the host side's log.
#pragma once

#include <string>
#include <vector>

// The node a name of the exchange is for, as DOS names it ("RTRIM002.REQ",
// in any letter case): 1 to 999, with *kind the extension in upper case
// ("REQ"); 0 for any other name.
int exchange_node(const std::string& name, std::string* kind);
// The name of node's file of that kind, as DOS makes it: "RTRIM002.ANS".
std::string exchange_name(int node, const char* kind);

// The words of a request, as a DOS command line has them: split on blanks
// and tabs, every other byte kept as it is.
std::vector<std::string> request_words(const std::string& tail);

// What the DOS side shows: the status (255 for any that rostrim itself does
// not give) and CR LF, then the run's output in
// code page 437 (from UTF-8 where utf8 says it is), with each line feed that
// has no carriage return before it given one.
std::string dos_answer(int status, const std::string& output, bool utf8);

// The run's first line that says something: the first one that is not
// blank, after the banner, that is not the run's summary or progress bar.
std::string first_message_line(const std::string& output);

// The line that tells a sysop that a run failed, and where to look.
std::string failure_line(int status, const std::string& output, const std::string& log);
