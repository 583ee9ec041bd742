// SPDX-License-Identifier: GPL-3.0-or-later
// The engine's messages in the user's language, from the built catalogs, with
// real tools and real files; English where no catalog exists.
#include "converter.h"
#include "desktop.h"
#include "fixtures.h"
#include "i18n.h"
#include "paths.h"

#include <clocale>
#include <filesystem>
#include <gtest/gtest.h>

using namespace vc;

namespace {

// The process in one language for the scope: init() takes it from the
// environment, as the programs do; back to C at the end.
class Language {
public:
    explicit Language(const std::string& locale)
        : all_("LC_ALL", locale), language_("LANGUAGE", std::nullopt),
          dir_("VC_LOCALEDIR", VC_TEST_LOCALEDIR) {
        i18n::init();
    }
    ~Language() { std::setlocale(LC_ALL, "C"); }

private:
    test::ScopedEnv all_, language_, dir_;
};

struct Case {
    const char* locale;
    const char* analyzing;   // before the source's path
    const char* no_video;    // the whole line on standard error
    const char* interlaced;  // before the field order, after the quoted path
    const char* one_done;    // end_summary(1, 0)
    const char* five_done;   // end_summary(5, 0)
    const char* one_failed;  // end_summary(4, 1)
    const char* cannot_open; // the start of what(), {file} for the path
    const char* not_awake;   // the sleep warning, {logind} and {portal} for the services' errors
};

const Case kCases[] = {
    {"de_DE.UTF-8", "Eingabedatei wird analysiert: ",
     "Fehler: Die Informationen zum Videostrom konnten nicht ermittelt werden. Die "
     "Konvertierung wird abgebrochen.\n",
     " ist im Zeilensprungverfahren (oberes Halbbild zuerst); ", "Video konvertiert",
     "Alle 5 Videos konvertiert", "4 von 5 Videos konvertiert, 1 fehlgeschlagen",
     "'{file}' kann nicht geöffnet werden: ",
     "Der Rechner konnte nicht wach gehalten werden: logind: {logind}; das Desktop-Portal: "
     "{portal}."},
    {"es_ES.UTF-8", "Analizando el archivo de entrada: ",
     "Error: no se pudo obtener la información del flujo de vídeo. Se cancela la conversión.\n",
     " es entrelazado (campo superior primero); ", "Vídeo convertido",
     "Se convirtieron los 5 vídeos", "4 de 5 vídeos convertidos, 1 con errores",
     "No se puede abrir '{file}': ",
     "No se pudo mantener el equipo despierto: logind: {logind}; el portal del escritorio: "
     "{portal}."},
    // No catalog: English, as the source says it.
    {"sv_SE.UTF-8", "Analyzing input file: ",
     "Error: Could not retrieve video stream information. Aborting conversion.\n",
     " is interlaced (top field first); ", "Video converted", "All 5 videos converted",
     "4 of 5 videos converted, 1 failed", "Cannot open '{file}': ",
     "Could not keep the computer awake: logind: {logind}; the desktop portal: {portal}."},
};

std::string interlaced_clip(const std::string& dest) {
    test::run_capture({"ffmpeg",
                       "-nostdin",
                       "-v",
                       "error",
                       "-y",
                       "-f",
                       "lavfi",
                       "-i",
                       "testsrc2=rate=25:size=320x240:d=0.2",
                       "-vf",
                       "interlace=scan=tff",
                       "-c:v",
                       "libx264",
                       "-preset",
                       "ultrafast",
                       "-flags",
                       "+ildct+ilme",
                       "-top",
                       "1",
                       dest});
    return dest;
}

} // namespace

TEST(Translations, MessagesReachTheConsoleInTheUsersLanguageWithTheirPlaceholdersFilled) {
    test::TempDir tmp;
    test::ScopedCwd cwd(tmp.path()); // ffmpeg's log and progress file
    const std::string sound = tmp / "sound only.wav";
    test::run_capture({"ffmpeg", "-nostdin", "-v", "error", "-f", "lavfi", "-i",
                       "sine=d=0.2:sample_rate=48000", sound});
    const std::string woven = interlaced_clip(tmp / "woven.mp4");

    for (const Case& c : kCases) {
        SCOPED_TRACE(c.locale);
        Language language(c.locale);

        test::CaptureOutput console;
        ConversionReport report = convert_video(sound, tmp.path(), "medium", ConvertOptions{});
        console.stop();
        EXPECT_FALSE(report.converted);
        EXPECT_EQ(console.out(), c.analyzing + sound + "\n");
        EXPECT_EQ(console.err(), c.no_video);
        // The report's reason feeds the command line's JSON: English always.
        EXPECT_EQ(report.error, "Could not retrieve video stream information: '" + sound +
                                    "' has no video stream.");

        const std::string out_dir = tmp / c.locale;
        std::filesystem::create_directory(out_dir);
        test::CaptureOutput woven_console;
        report = convert_video(woven, out_dir, "low", ConvertOptions{});
        woven_console.stop();
        EXPECT_TRUE(report.converted) << woven_console.err();
        EXPECT_NE(woven_console.err().find("'" + woven + "'" + c.interlaced), std::string::npos)
            << woven_console.err();

        EXPECT_EQ(desktop::end_summary(1, 0), c.one_done);
        EXPECT_EQ(desktop::end_summary(5, 0), c.five_done);
        EXPECT_EQ(desktop::end_summary(4, 1), c.one_failed);

        // Neither logind nor the portal answers: the warning's every part is
        // translated, bar the services' own errors.
        {
            const std::string bus_dir = tmp / (std::string(c.locale) + "-buses");
            std::filesystem::create_directory(bus_dir);
            test::DesktopBuses buses(bus_dir, {"--no-logind", "--no-portal"});
            std::vector<std::string> warnings;
            {
                desktop::Session session(
                    {true, [&](const std::string& w) { warnings.push_back(w); }});
                session.work_started("Converting a video");
                session.work_ended(std::nullopt);
                session.flush();
            }
            ASSERT_EQ(warnings.size(), 1u);
            const std::string pattern = c.not_awake;
            const size_t logind = pattern.find("{logind}"), portal = pattern.find("{portal}");
            const std::string& warning = warnings[0];
            EXPECT_TRUE(warning.starts_with(pattern.substr(0, logind))) << warning;
            const std::string middle = pattern.substr(logind + 8, portal - logind - 8);
            EXPECT_NE(warning.find(middle, logind), std::string::npos) << warning;
            EXPECT_TRUE(warning.ends_with(pattern.substr(portal + 8))) << warning;
        }

        // An error's text is translated; its English stays for the JSON.
        const std::string missing = tmp / "missing";
        try {
            paths::read_file(missing);
            ADD_FAILURE() << "read a missing file";
        } catch (const std::system_error& e) {
            const std::string shown = e.what();
            std::string start = c.cannot_open;
            start.replace(start.find("{file}"), 6, missing);
            EXPECT_TRUE(shown.starts_with(start)) << shown;
            EXPECT_EQ(i18n::english_what(e),
                      "Cannot open '" + missing + "': No such file or directory");
        }
    }
    // Back in C, every text is the source's again.
    EXPECT_EQ(desktop::end_summary(5, 0), "All 5 videos converted");
}

TEST(Translations, FormatFillsOnlyTheNamesItIsGiven) {
    struct Case {
        const char* pattern;
        const char* expected;
    };
    const Case cases[] = {
        {"'{file}' to '{output}'", "'a {output} b' to 'c.mov'"}, // a value is never a pattern
        {"{unknown} and {file}", "{unknown} and a {output} b"},
        {"{file", "{file"},
        {"{}{file}}", "{}a {output} b}"},
        {"", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(i18n::format(c.pattern, {{"file", "a {output} b"}, {"output", "c.mov"}}),
                  c.expected)
            << c.pattern;
}
