// weftor-probe's entry routine: the arguments read, then the help, the
// version, --wav's job or the report on every FILE.
#pragma once

namespace weftor::probe {

// Runs weftor-probe on the argument words (word 0 the program's name) and
// returns its exit status (exitanswered, exitunsure or exitfailed).
int runprobe(int argc, char** argv);

}  // namespace weftor::probe
