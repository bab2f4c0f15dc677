#include "probe/cli.h"

#ifdef _WIN32
#include "frontend/platform.h"

// The wide entry point (-municode), so that paths outside the code page
// arrive whole; see runwide.
int wmain(int argc, wchar_t** argv) { return weftor::runwide(argc, argv, weftor::probe::runprobe); }
#else
int main(int argc, char** argv) { return weftor::probe::runprobe(argc, argv); }
#endif
