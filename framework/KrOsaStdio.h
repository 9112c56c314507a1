#pragma once
// The standard descriptors half of the OS layer. A program started with its
// standard input, output or error closed hands the first files it opens
// those numbers: its results file would then receive the console report, or
// a diagnostic meant for standard error. So each program puts a null device
// on every closed one before anything else of it runs.

#include "framework/KrStatus.h"

namespace KROSA {

using krlib::KrStatus;

// Opens the null device on each of the standard descriptors 0, 1 and 2 that
// is closed; open ones are left as they are. 0, or GE_FAIL when a closed one
// could not be given the null device (the others are still tried).
KrStatus OpenStandardDescriptors();

namespace detail {
// What KROSA_OPEN_STANDARD_DESCRIPTORS_FIRST registers.
void OpenStandardDescriptorsAtStart(int argc, char** argv, char** envp);
}  // namespace detail

}  // namespace KROSA

// Written once at namespace scope in a program's main file: the program then
// calls OpenStandardDescriptors before any initializer runs, its libraries'
// and the platform's start-up included, since any of them may open a file.
// (On this platform: the executable's pre-initialisation array, which runs
// before every other initializer of the process.)
#define KROSA_OPEN_STANDARD_DESCRIPTORS_FIRST()                                    \
  __attribute__((section(".preinit_array"), used)) static void (*krosaStdioFirst)( \
      int, char**, char**) = &::KROSA::detail::OpenStandardDescriptorsAtStart
