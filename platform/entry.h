// Each program's own entry routine, defined once in its main.cc. The
// platform's process entry (entry_posix.cc or entry_windows.cc, compiled
// into every program) hands it the argument words, in UTF-8, with the
// program's own name first, and takes its result as the exit status.
#pragma once

namespace weftor {

int program(int argc, char** argv);

}  // namespace weftor
