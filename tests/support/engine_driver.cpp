// SPDX-License-Identifier: GPL-3.0-or-later
// Runs one engine operation from the command line, for tests that need an
// environment of their own and for benchmarks.
//   engine_driver config
//   engine_driver convert INPUT OUTPUT_DIR [LEVEL]
//   engine_driver video-info|audio-info|duration FILE
//   engine_driver download URL [DIR [BROWSER]]
//   engine_driver run-into FILE PROGRAM [ARGS...]   (run_tool in file mode)
//   engine_driver service-start FOLDER [FLAGS...]   (the watcher's user service)
//   engine_driver service-stop|service-status FOLDER
#include "config.h"
#include "converter.h"
#include "downloader.h"
#include "tool_runner.h"
#include "user_service.h"
#include "utils.h"

#include <cstdio>
#include <exception>
#include <fcntl.h>
#include <string>
#include <unistd.h>
#include <vector>

// Picks one engine operation by the first argument, prints its result on stdout and turns the
// outcome into an exit status that a test can read. 0 means success, 1 that the operation reported
// failure, 2 an unknown operation or a wrong number of arguments, and 3 that an exception left the
// engine. A branch whose argument count does not fit is passed over, so control falls through to
// the 2 at the end. run-into differs: it returns 4 when its file cannot be opened and otherwise
// hands on the tool's own status.
int main(int argc, char** argv) {
    if (argc < 2)
        return 2;
    std::string op = argv[1];
    try {
        if (op == "config") {
            std::printf("FFMPEG_PATH=[%s]\nFFPROBE_PATH=[%s]\n", vc::config::FFMPEG_PATH.c_str(),
                        vc::config::FFPROBE_PATH.c_str());
            return 0;
        }
        if (op == "convert" && argc >= 4) {
            // Without a level the shorter call is made, so that convert_video's own default is
            // what gets tested.
            bool ok = argc >= 5 ? vc::convert_video(argv[2], argv[3], argv[4])
                                : vc::convert_video(argv[2], argv[3]);
            return ok ? 0 : 1;
        }
        if (op == "video-info" && argc == 3) {
            auto info = vc::get_video_info(argv[2]);
            std::printf("%s\n", info ? info->dump().c_str() : "none");
            return info ? 0 : 1;
        }
        if (op == "audio-info" && argc == 3) {
            auto info = vc::get_audio_info(argv[2]);
            std::printf("%s\n", info ? info->dump().c_str() : "none");
            return info ? 0 : 1;
        }
        if (op == "duration" && argc == 3) {
            auto d = vc::get_video_duration(argv[2]);
            // Seventeen significant digits are enough to read the same double back, so a test can
            // compare the value exactly.
            if (d)
                std::printf("%.17g\n", *d);
            else
                std::printf("none\n");
            return d ? 0 : 1;
        }
        if (op == "run-into" && argc >= 4) {
            int fd = ::open(argv[2], O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
            if (fd < 0)
                return 4;
            // Everything from the fourth argument on is the command; the check for at least four
            // arguments guarantees that it names a program.
            vc::Command command(argv + 3, argv + argc);
            // The inner try closes the file and keeps the tool's exit code; other exceptions go on
            // to the outer handler and end in 3.
            try {
                vc::run_tool(command, fd);
            } catch (const vc::ToolExitError& e) {
                ::close(fd);
                // A process status cannot be negative, so a code of 0 or below becomes 5, while a
                // tool that exits with 7 gives 7.
                return e.returncode() > 0 ? e.returncode() : 5;
            }
            ::close(fd);
            return 0;
        }
        if (op == "download" && argc >= 3) {
            // An argument that is not given stays nullopt, which differs from an empty string
            // given on the command line.
            std::optional<std::string> dir, browser;
            if (argc >= 4)
                dir = argv[3];
            if (argc >= 5)
                browser = argv[4];
            auto path = vc::download_video(argv[2], dir, browser);
            std::printf("%s\n", path ? path->c_str() : "none");
            return path ? 0 : 1;
        }
        if (op == "service-start" && argc >= 3) {
            std::string error;
            bool ok = vc::user_service::enable_and_start(
                argv[2], std::vector<std::string>(argv + 3, argv + argc), error);
            std::printf("%s\n", ok ? "started" : error.c_str());
            return ok ? 0 : 1;
        }
        if (op == "service-stop" && argc == 3) {
            std::string error;
            bool ok = vc::user_service::stop_and_disable(argv[2], error);
            std::printf("%s\n", ok ? "stopped" : error.c_str());
            return ok ? 0 : 1;
        }
        if (op == "service-status" && argc == 3) {
            auto s = vc::user_service::status(argv[2]);
            std::printf("unit=%s available=%d enabled=%d active_state=%s error=%s\n",
                        vc::user_service::watch_unit_name(argv[2]).c_str(), int(s.available),
                        int(s.enabled), s.active_state.c_str(), s.error.c_str());
            // The status turns on the error text alone: a service that is merely stopped still
            // gives 0.
            return s.error.empty() ? 0 : 1;
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "passed to caller: %s\n", e.what());
        return 3;
    }
    return 2;
}
