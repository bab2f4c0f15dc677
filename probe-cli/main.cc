/*
 * Passes the program's arguments to probe::runprobe and returns its result unchanged.
 */
#include "platform/entry.h"
#include "probe-cli/cli.h"

int weftor::program(int argc, char** argv) { return probe::runprobe(argc, argv); }
