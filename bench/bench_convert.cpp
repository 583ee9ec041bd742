// SPDX-License-Identifier: GPL-3.0-or-later
// What the window's job does for a local file, without the window: the
// duration probe, then the conversion with its two probes.
//   bench_convert INPUT OUTPUT_DIR [LEVEL]
#include "converter.h"
#include "utils.h"

#include <cstdio>

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: bench_convert INPUT OUTPUT_DIR [LEVEL]\n");
        return 2;
    }
    vc::get_video_duration(argv[1]);
    bool ok = argc > 3 ? vc::convert_video(argv[1], argv[2], argv[3])
                       : vc::convert_video(argv[1], argv[2]);
    return ok ? 0 : 1;
}
