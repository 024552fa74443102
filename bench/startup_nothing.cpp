// SPDX-License-Identifier: MIT
// A program that does nothing, built once for each command with the
// libraries that command links (see bench/CMakeLists.txt), for
// bench_startup to time the commands' start-up against. The calls below
// are never made (no run has that many arguments); they only make the
// linker keep each library, as the command's own calls do, the C++ runtime
// among them.
#ifdef NOTHING_WITH_PNG
#include <png.h>
#endif
#include <string>
#ifdef NOTHING_WITH_DEFLATE
#include <libdeflate.h>
#include <zlib.h>
#endif

int main(int argc, char** argv) {
    if (argc < 1000) return 0;
    if (std::string(argv[0]).empty()) return 1;
#ifdef NOTHING_WITH_PNG
    if (png_access_version_number() == 0) return 1;
#endif
#ifdef NOTHING_WITH_DEFLATE
    if (zlibVersion() == nullptr || libdeflate_adler32(1, nullptr, 0) == 0) return 1;
#endif
    return 0;
}
