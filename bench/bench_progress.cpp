// SPDX-License-Identifier: GPL-3.0-or-later
// Cost of one progress-monitor pass (read the whole file, find the last
// out_time_ms) on the progress file of films from one minute to two hours.
// Prints one line per length: blocks, bytes, CPU microseconds per pass and
// the share of one core at 10 passes a second.
#include "paths.h"
#include "progress.h"
#include "text.h"

#include <cstdio>
#include <ctime>
#include <string>
#include <unistd.h>

namespace {

// ffmpeg writes one block every half second.
std::string progress_file(int seconds) {
    std::string out;
    char block[512];
    for (int i = 1; i <= seconds * 2; ++i) {
        long long us = i * 500000LL;
        std::snprintf(block, sizeof block,
                      "frame=%d\nfps=60.00\nstream_0_0_q=-0.0\nbitrate=145000.0kbits/s\n"
                      "total_size=%lld\nout_time_us=%lld\nout_time_ms=%lld\n"
                      "out_time=%02lld:%02lld:%02lld.000000\ndup_frames=0\ndrop_frames=0\n"
                      "speed=2.01x\nprogress=%s\n",
                      i * 15, us * 18, us, us, us / 3600000000LL, us / 60000000LL % 60,
                      us / 1000000LL % 60, i == seconds * 2 ? "end" : "continue");
        out += block;
    }
    return out;
}

double cpu_seconds() {
    timespec ts;
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

} // namespace

int main(int argc, char** argv) {
    std::string dir = argc > 1 ? argv[1] : ".";
    std::printf("length_s blocks bytes cpu_us_per_pass core_share_at_10Hz\n");
    for (int seconds : {60, 600, 3600, 7200}) {
        std::string path = dir + "/bench_progress_" + std::to_string(seconds) + ".log";
        std::string content = progress_file(seconds);
        FILE* f = std::fopen(path.c_str(), "wb");
        std::fwrite(content.data(), 1, content.size(), f);
        std::fclose(f);

        int passes = 400;
        long long sink = 0;
        double start = cpu_seconds();
        for (int i = 0; i < passes; ++i) {
            std::string read = vc::paths::read_file(path);
            if (!vc::text::find_invalid_utf8(read))
                sink += vc::progress_out_time_us(read).value_or(0);
        }
        double per_pass = (cpu_seconds() - start) / passes;
        std::printf("%d %d %zu %.1f %.3f%%\n", seconds, seconds * 2, content.size(), per_pass * 1e6,
                    per_pass * 10 * 100);
        if (sink == 0)
            return 1;
        ::unlink(path.c_str());
    }
    return 0;
}
