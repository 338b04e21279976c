// stb_sprintf built with STB_SPRINTF_MIN 64, its documented setting for small
// buffers, under the names stbsp64_* beside the default build's.
#define STB_SPRINTF_MIN 64
#define STB_SPRINTF_DECORATE(name) stbsp64_##name
#define STB_SPRINTF_IMPLEMENTATION
#include <stb/stb_sprintf.h>
