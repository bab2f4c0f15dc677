#include "platform/entry.h"
#include "platform/platform.h"

// The wide entry point (-municode): the narrow argv of Windows would turn
// every character outside the code page, such as the one in "音.bin", into "?".
int wmain(int argc, wchar_t** argv) { return weftor::runwide(argc, argv, weftor::program); }
