// The program's entry routine.
#pragma once

namespace weftor {

// Runs weftor on the argument words (word 0 the program's name) and returns
// the exit status: 0 when the whole output has been written, -1 after a
// failure that it reported on standard output.
int run(int argc, char** argv);

}  // namespace weftor
