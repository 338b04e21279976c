// stb_sprintf, the public-domain formatter, as one of the benchmark peers.
#define STB_SPRINTF_IMPLEMENTATION
#include <stb/stb_sprintf.h>
