#pragma once
// The fixed texts of cvncmd: the usage text of every refused command line
// and the help of "--help". Their wording and spacing are part of the
// program's face, the misaligned "csv" line and the "log" option that the
// command line does not take included.

#include <string>
#include <vector>

// The usage text with `programName` where the program is named.
std::string UsageText(const std::string& programName);

// The help as the five messages it is printed in: the title, the
// description, the usage text without a program name, an empty line, and
// the option list with the examples.
std::vector<std::string> HelpMessages();

// Prints the usage text through the console log; returns -1, the exit code
// of a refused command line.
int PrintUsage(const std::string& programName);

// Prints the help through the console log, one message each.
void PrintHelp();
