/*
 * Supplies weftor::program by passing the command line unchanged to run.
 */
#include "frontend/run.h"
#include "platform/entry.h"

int weftor::program(int argc, char** argv) { return run(argc, argv); }
