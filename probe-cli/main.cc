/*
 * Passes the platform entry's arguments unchanged to runprobe, whose result becomes program's.
 */
#include "platform/entry.h"
#include "probe-cli/run.h"

int weftor::program(int argc, char** argv) { return probe::runprobe(argc, argv); }
