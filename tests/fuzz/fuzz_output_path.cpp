// SPDX-License-Identifier: GPL-3.0-or-later
// The naming rule and path normalisation. Input: source, NUL, output directory.
#include "paths.h"
#include "utils.h"

#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, size_t size) {
    std::string input(reinterpret_cast<const char*>(data), size);
    size_t nul = input.find('\0');
    if (nul == std::string::npos)
        return 0;
    std::string source = input.substr(0, nul);
    std::string dir = input.substr(nul + 1);
    if (dir.find('\0') != std::string::npos)
        return 0;

    std::string norm = vc::paths::normalize(source);
    if (vc::paths::normalize(norm) != norm)
        std::abort();
    if (norm.size() > 1 && norm.back() == '/' && norm != "//")
        std::abort();
    if (norm.find("/./") != std::string::npos || norm.find("//", 1) != std::string::npos)
        std::abort();

    std::string out = vc::generate_output_path(source, dir);
    // The directory is kept as given and the name is one component.
    if (out.compare(0, dir.size(), dir) != 0)
        std::abort();
    std::string name = out.substr(dir.size());
    if (!name.empty() && name.front() == '/')
        name.erase(0, 1);
    if (name.find('/') != std::string::npos)
        std::abort();
    if (name.size() < 18 || name.compare(name.size() - 18, 18, "_DR_compatible.mov") != 0)
        std::abort();
    return 0;
}
