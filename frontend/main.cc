#include "frontend/run.h"

int main(int argc, char** argv) { return weftor::run(argc, argv); }
