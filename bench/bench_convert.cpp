// SPDX-License-Identifier: GPL-3.0-or-later
// What the window's job does for a local file, without the window: one
// ffprobe run for the bar and the conversion (the duration probe and the two
// stream probes only when it cannot stand for them), then the conversion.
//   bench_convert INPUT OUTPUT_DIR [LEVEL]
#include "converter.h"
#include "utils.h"

#include <cstdio>
#include <optional>
#include <utility>

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: bench_convert INPUT OUTPUT_DIR [LEVEL]\n");
        return 2;
    }
    vc::ConversionRequest request;
    if (argc > 3)
        request.quality_level = argv[3];
    request.remove_partial_output = true;
    vc::SourceProbe probe = vc::probe_source(argv[1]);
    std::optional<double> duration;
    if (probe.info && probe.said.empty() && probe.duration()) {
        duration = probe.duration();
        request.source_probe = std::move(probe);
    } else {
        duration = vc::get_video_duration(argv[1]);
    }
    if (duration && *duration > 0)
        request.source_seconds = duration;
    return vc::convert_video(argv[1], argv[2], request).converted ? 0 : 1;
}
