/*
 * Hands main's argument words, unconverted, to weftor::program and returns its result.
 */
#include "platform/entry.h"

int main(int argc, char** argv) { return weftor::program(argc, argv); }
