// SPDX-License-Identifier: GPL-3.0-or-later
// The command line in its user's language: the real program with the build's
// catalogs, the real ffmpeg and tiny clips. People read their language; the
// JSON lines that scripts read are the same in every language.

#include "fixtures.h"

#include <clocale>
#include <filesystem>
#include <gtest/gtest.h>
#include <locale.h>
#include <nlohmann/json.hpp>
#include <optional>
#include <regex>

using vc::test::contains;
using vc::test::lines_of;

namespace {

// Runs the command-line program as a child process under a chosen LANG and compares its exit
// status, stdout and stderr with fixed texts or with a run under the C locale. The fixture's run()
// sets up the environment, cli() adds the build's catalogs, and convert() adds a fixed pair of
// sources. The tests loop over kLanguages or over tables of their own, so a new wording is changed
// there and not in the loops. Where a C run serves as the baseline, it has to come before the
// languages compared with it. JSON lines are compared only after json_without_seconds() has
// dropped the one field that varies.
const std::string kCli = VC_CLI;

// From the summary's first line to the end: what follows the progress lines,
// whose speeds differ from run to run.
std::string summary_of(const std::string& err, const std::string& heading) {
    // A missing heading gives an empty string, so the caller's comparison fails with a readable
    // difference; substr(npos) would throw instead.
    size_t start = err.find(heading);
    return start == std::string::npos ? std::string() : err.substr(start);
}

// The JSON lines without the time each source took.
std::vector<std::string> json_without_seconds(const std::string& out) {
    // ordered_json keeps the fields in the order they were printed, so comparing the dumped lines
    // also catches a changed field order. A line that is not JSON makes parse() throw, which fails
    // the test.
    std::vector<std::string> lines;
    for (const std::string& line : lines_of(out)) {
        auto object = nlohmann::ordered_json::parse(line);
        // Checked before the erase, which would pass silently over a line that has no such field.
        EXPECT_TRUE(object.contains("seconds")) << line;
        object.erase("seconds");
        lines.push_back(object.dump());
    }
    return lines;
}

// A language with a catalog, and what the program says in it.
struct Language {
    // Used both as the value of LANG and as the name given to newlocale(), so it must be a full
    // locale name with its encoding.
    std::string lang;
    // The headings in the table begin with a line break, so they match only at the start of a
    // line.
    std::string usage, options, editors, help_flag;
    std::string progress; // a regular expression for the clip's last line
    std::string summary;  // from the summary's first line to the end
    // The whole of stderr for a web address given without --output-dir, hint line included; it is
    // compared for equality.
    std::string web_address_error;
};

// Both locales write decimals with a comma, yet the progress patterns demand a point: "2.5x"
// matches and "2,5x" does not. [1/2] is the first of the two sources convert() passes, and (^|\n)
// ties the match to the start of a line.
const Language kLanguages[] = {
    {
        "de_DE.UTF-8",
        "Aufruf: video-converter-cli [OPTIONEN] SOURCE...\n",
        "\nOptionen:\n",
        "\nFür den Videoschnitt:\n",
        "  -h,--help                   Diese Hilfe anzeigen und beenden\n",
        R"((^|\n)\[1/2\] good\.mp4: 100% bei [0-9]+\.[0-9]x, noch 0:00\n)",
        "Zusammenfassung: 1 konvertiert, 0 übersprungen, 1 fehlgeschlagen.\n"
        "  fehlgeschlagen: gone.mp4: 'gone.mp4' existiert nicht.\n",
        "--output-dir ist für eine Webadresse erforderlich: https://example.com/v\n"
        "Mehr Informationen mit --help.\n",
    },
    {
        "es_ES.UTF-8",
        "Uso: video-converter-cli [OPCIONES] SOURCE...\n",
        "\nOpciones:\n",
        "\nPara edición de vídeo:\n",
        "  -h,--help                   Muestra este mensaje de ayuda y sale\n",
        R"((^|\n)\[1/2\] good\.mp4: 100% a [0-9]+\.[0-9]x, quedan 0:00\n)",
        "Resumen: 1 convertido, 0 omitidos, 1 fallido.\n"
        "  fallido: gone.mp4: 'gone.mp4' no existe.\n",
        "--output-dir es obligatorio para una dirección web: https://example.com/v\n"
        "Ejecute con --help para más información.\n",
    },
};

// Expected under C and also under French, which has no catalog.
const std::string kEnglishSummary = "Summary: 1 converted, 0 skipped, 1 failed.\n"
                                    "  failed: gone.mp4: 'gone.mp4' does not exist.\n";

} // namespace

class CliLanguage : public ::testing::Test {
protected:
    vc::test::TempDir tmp{"vc-cli-i18n"};
    vc::test::TempDir home{"vc-cli-i18n-home"};
    // home must be declared above this and runtime_env: members are initialised in the order of
    // declaration, and both take their value from its path.
    vc::test::ScopedEnv state_env{"XDG_STATE_HOME", home / "state"};
    vc::test::ScopedEnv runtime_env{"XDG_RUNTIME_DIR", home.path()};

    // Only asks whether the locales exist; newlocale() leaves this process's own locale alone. A
    // fatal failure here keeps the test body from running, so a missing locale is reported as such
    // and not as a wrong text.
    void SetUp() override {
        for (const Language& language : kLanguages) {
            locale_t locale = ::newlocale(LC_ALL_MASK, language.lang.c_str(), nullptr);
            ASSERT_NE(locale, nullptr)
                << language.lang << " is not installed; scripts/deps generates it";
            ::freelocale(locale);
        }
    }

    // A program under LANG=lang alone, with VC_LOCALEDIR=catalogs when given.
    vc::test::ProcessResult run(const std::string& program, const std::string& lang,
                                std::vector<std::string> args,
                                const std::optional<std::string>& catalogs) {
        // The program's path goes in front as the first element of the command. The variables set
        // to nullopt below would otherwise win over LANG when the message language is chosen, and
        // a developer's own settings would decide the result.
        args.insert(args.begin(), program);
        return vc::test::run_process(args,
                                     {{"LANG", lang},
                                      {"LC_ALL", std::nullopt},
                                      {"LC_MESSAGES", std::nullopt},
                                      {"LANGUAGE", std::nullopt},
                                      {"VC_LOCALEDIR", catalogs}},
                                     tmp.path());
    }

    // The program under LANG=lang alone, with the build's catalogs.
    vc::test::ProcessResult cli(const std::string& lang, std::vector<std::string> args) {
        return run(kCli, lang, std::move(args), VC_BUILD_LOCALEDIR);
    }

    // A good clip and a missing file, each run writing the same output name.
    vc::test::ProcessResult convert(const std::string& lang, bool json) {
        // One at a time: the JSON lines in the order of the sources.
        std::vector<std::string> args = {"--allow-sleep", "--jobs", "1", "good.mp4", "gone.mp4"};
        if (json)
            args.insert(args.begin(), "--json");
        auto r = cli(lang, args);
        std::filesystem::remove(tmp / "recoded_good_DR_compatible.mov");
        return r;
    }
};

TEST_F(CliLanguage, HelpAndUsageErrorsAreInTheLanguage) {
    // Kept to show below that the translated help really differs from the English one.
    const auto english = cli("C", {"--help"});
    ASSERT_EQ(english.status, 0) << english.err;
    for (const Language& language : kLanguages) {
        SCOPED_TRACE(language.lang);
        auto r = cli(language.lang, {"--help"});
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_TRUE(contains(r.out, language.usage)) << r.out;
        EXPECT_TRUE(contains(r.out, language.options)) << r.out;
        EXPECT_TRUE(contains(r.out, language.help_flag)) << r.out;
        // The editors' options under their heading, the options' names as they are.
        size_t editors = r.out.find(language.editors);
        ASSERT_NE(editors, std::string::npos) << r.out;
        for (const char* option :
             {"--all-audio", "--audio-depth", "--keep-10bit", "--deinterlace", "--no-space-check"})
            EXPECT_GT(r.out.find(option), editors) << option;
        for (const char* option :
             {"--quality TEXT", "--output-dir", "--recursive", "--json", "--version"})
            EXPECT_TRUE(contains(r.out, option)) << option;
        // CLI11 2.3 writes a default as "=medium", 2.4 as " [medium]".
        EXPECT_TRUE(
            std::regex_search(r.out, std::regex(R"(\{low,medium,high,archive\}(=| \[)medium)")))
            << r.out;
        // No English sentence is left: neither CLI11's nor ours.
        for (const char* english_text :
             {"Usage:", "Options:", "For editors", "Print this help message", "Quality level",
              "Exit status:"})
            EXPECT_FALSE(contains(r.out, english_text)) << english_text;
        EXPECT_NE(r.out, english.out);

        // Without --output-dir a web address is a usage error, hence status 2. Comparing all of
        // stderr also proves that nothing else is printed there.
        auto error = cli(language.lang, {"https://example.com/v"});
        EXPECT_EQ(error.status, 2);
        EXPECT_EQ(error.err, language.web_address_error);
    }
}

// CLI11 words its usage errors in English; they reach the user translated,
// with the options, values and paths as given, and stay CLI11's own in English
// and in a language without a catalog.
TEST_F(CliLanguage, UsageErrorsAreInTheLanguage) {
    const std::string file = tmp / "clip.mp4";
    vc::test::write_file(tmp / "clip.mp4", "");
    struct Case {
        std::vector<std::string> args;
        std::string english, german, spanish;
    };
    const Case cases[] = {
        {{}, "SOURCE is required", "SOURCE ist erforderlich", "SOURCE es obligatorio"},
        {{"--bogus", "x"},
         "The following argument was not expected: --bogus",
         "Unerwartetes Argument: --bogus",
         "Argumento no esperado: --bogus"},
        {{"--bogus", "--other", "x"},
         "The following arguments were not expected: --other --bogus",
         "Unerwartete Argumente: --other --bogus",
         "Argumentos no esperados: --other --bogus"},
        {{"--quality", "best", "x"},
         "--quality: best not in {low,medium,high,archive}",
         "--quality: best ist keiner der Werte {low,medium,high,archive}",
         "--quality: best no es ninguno de los valores {low,medium,high,archive}"},
        {{"--audio-depth="},
         "--audio-depth: 1 required INT:{16,24} missing",
         "--audio-depth: 1 Wert vom Typ ZAHL:{16,24} fehlt",
         "--audio-depth: falta 1 valor del tipo ENTERO:{16,24}"},
        {{"-o", "/nonexistent dir", "x"},
         "--output-dir: Directory does not exist: /nonexistent dir",
         "--output-dir: Das Verzeichnis existiert nicht: /nonexistent dir",
         "--output-dir: el directorio no existe: /nonexistent dir"},
        {{"-o", file, "x"},
         "--output-dir: Directory is actually a file: " + file,
         "--output-dir: Das ist eine Datei, kein Verzeichnis: " + file,
         "--output-dir: es un archivo, no un directorio: " + file},
        {{"--quality", "low", "--quality", "high", "x"},
         "--quality: At Most 1 required but received 2",
         "--quality: höchstens 1-mal erlaubt, aber 2-mal angegeben",
         "--quality: se admite como máximo 1 vez, pero se ha dado 2 veces"},
        {{"--json=foo", "x"},
         "Could not convert: --json = foo",
         "Ungültiger Wert: --json = foo",
         "Valor no válido: --json = foo"},
        {{"--deinterlace=fields", "x"},
         "--deinterlace: takes \"frame\" or \"field\", not \"fields\"",
         "--deinterlace: nimmt \"frame\" oder \"field\", nicht \"fields\"",
         "--deinterlace: acepta \"frame\" o \"field\", no \"fields\""},
    };
    const std::pair<std::string, std::string> help[] = {
        {"C", "Run with --help for more information."},
        {"sv_SE.UTF-8", "Run with --help for more information."},
        {"de_DE.UTF-8", "Mehr Informationen mit --help."},
        {"es_ES.UTF-8", "Ejecute con --help para más información."},
    };
    for (const Case& c : cases) {
        const std::string said[] = {c.english, c.english, c.german, c.spanish};
        for (size_t i = 0; i < std::size(help); ++i) {
            SCOPED_TRACE(help[i].first + ": " + c.english);
            auto r = cli(help[i].first, c.args);
            EXPECT_EQ(r.status, 2);
            EXPECT_EQ(r.err, said[i] + "\n" + help[i].second + "\n");
        }
    }
}

TEST_F(CliLanguage, SummaryIsInTheLanguageAndJsonIsNot) {
    vc::test::make_clip(tmp / "good.mp4", {.seconds = 0.4});
    // The baseline is checked with fatal assertions, since comparing the languages with a broken
    // English run would say nothing.
    const auto english = convert("C", false);
    ASSERT_EQ(english.status, 1) << english.err;
    ASSERT_EQ(summary_of(english.err, "Summary: "), kEnglishSummary) << english.err;
    const auto english_json = convert("C", true);
    ASSERT_EQ(english_json.status, 1) << english_json.err;
    const auto english_lines = json_without_seconds(english_json.out);
    // One line for each source, in the order given. It is fatal because the next lines index both
    // elements.
    ASSERT_EQ(english_lines.size(), 2u) << english_json.out;
    EXPECT_EQ(nlohmann::json::parse(english_lines[0])["status"], "converted");
    EXPECT_EQ(nlohmann::json::parse(english_lines[1])["error"], "'gone.mp4' does not exist.");

    for (const Language& language : kLanguages) {
        SCOPED_TRACE(language.lang);
        auto r = convert(language.lang, false);
        EXPECT_EQ(r.status, 1) << r.err;
        // The numbers keep their decimal point.
        EXPECT_TRUE(std::regex_search(r.err, std::regex(language.progress))) << r.err;
        // Cuts the heading out of the expected text, up to and including the first space: in
        // "Resumen: 1 convertido" the space is at 8, so 9 characters remain, "Resumen: ".
        const std::string heading = language.summary.substr(0, language.summary.find(' ') + 1);
        EXPECT_EQ(summary_of(r.err, heading), language.summary) << r.err;
        EXPECT_FALSE(contains(r.err, "Summary: ")) << r.err;

        // Scripts read the same in every language, bar the time taken.
        auto json = convert(language.lang, true);
        EXPECT_EQ(json.status, 1) << json.err;
        // Whole lines must match the English ones, so the error text for gone.mp4 stays English
        // inside the JSON.
        EXPECT_EQ(json_without_seconds(json.out), english_lines) << json.out;
        // With --json the summary for people still goes to stderr, in their language.
        EXPECT_TRUE(contains(json.err, language.summary)) << json.err;
    }
}

// A reason told within a message is in the language too; the JSON keeps its
// English. An output cut short is converted again, and a file that cannot
// fit is not started.
TEST_F(CliLanguage, ReasonsWithinMessagesAreInTheLanguage) {
    // Four seconds, so that a copy cut at two gives the "0:02" and "0:04" in the expected texts.
    vc::test::make_clip(tmp / "clip.mp4", {.seconds = 4});
    std::filesystem::create_directory(tmp / "out");
    auto r = cli("C", {"--allow-sleep", "-o", "out", "clip.mp4"});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string whole = tmp / "out/clip_DR_compatible.mov";
    const std::string half = tmp / "half.mov";
    // Copies the streams without encoding them again, so half.mov is a valid output that merely
    // ends early. It is kept aside as the master for each turn of the loop.
    vc::test::run_capture(
        {"ffmpeg", "-v", "error", "-i", whole, "-t", "2", "-c", "copy", "-y", half});

    // 320k is about 0.33 MB, shown as "0.3 MB free", while the clip below is estimated at about
    // 0.7 MB and so cannot fit.
    vc::test::Tmpfs small(tmp / "small", "320k");
    vc::test::make_clip(tmp / "big.mp4", {.width = 640, .height = 360, .seconds = 0.4});

    // again is looked for anywhere in stderr; refused must be its very end.
    struct Told {
        std::string lang, again, refused;
    };
    // C has to stay first: its JSON lines become the baseline for the languages after it.
    const Told told[] = {
        {"C",
         "'out/clip_DR_compatible.mov' holds 0:02 of the source's 0:04; converting again as "
         "'out/clip_DR_compatible_1.mov'\n",
         "  failed: big.mp4: Not started: not enough space for 'small/big_DR_compatible.mov': "
         "needs about 0.7 MB, 0.3 MB free.\n"},
        {"de_DE.UTF-8",
         "'out/clip_DR_compatible.mov' enthält 0:02 von 0:04 der Quelle; wird erneut als "
         "'out/clip_DR_compatible_1.mov' konvertiert\n",
         "  fehlgeschlagen: big.mp4: Nicht begonnen: nicht genug Platz für "
         "'small/big_DR_compatible.mov': benötigt etwa 0.7 MB, 0.3 MB frei.\n"},
        {"es_ES.UTF-8",
         "'out/clip_DR_compatible.mov' contiene 0:02 de los 0:04 del origen; se convierte de "
         "nuevo como 'out/clip_DR_compatible_1.mov'\n",
         "  fallido: big.mp4: No iniciado: no hay espacio suficiente para "
         "'small/big_DR_compatible.mov': necesita unos 0.7 MB, hay 0.3 MB libres.\n"},
    };
    std::vector<std::string> english_again, english_refused;
    for (const Told& t : told) {
        SCOPED_TRACE(t.lang);
        // Every turn starts from the same state: the short output is in place under the plain name
        // and the _1 file is gone. With a _1 file left from the turn before, the name in the
        // expected message might no longer be the one chosen.
        std::filesystem::copy_file(half, whole, std::filesystem::copy_options::overwrite_existing);
        std::filesystem::remove(tmp / "out/clip_DR_compatible_1.mov");
        // --skip-existing is given on purpose: the test expects an output holding half of its
        // source to be converted again and not skipped.
        r = cli(t.lang, {"--json", "--allow-sleep", "--skip-existing", "-o", "out", "clip.mp4"});
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_TRUE(contains(r.err, t.again)) << r.err;
        const auto again = json_without_seconds(r.out);
        if (t.lang == "C")
            english_again = again;
        EXPECT_EQ(again, english_again);

        // Skips only the part about space; the check of the cut-short output has already run for
        // this language.
        if (!small.mounted())
            continue; // mounting a small tmpfs needs root
        r = cli(t.lang, {"--json", "--allow-sleep", "-o", "small", "big.mp4"});
        EXPECT_EQ(r.status, 1) << r.err;
        EXPECT_TRUE(r.err.ends_with(t.refused)) << r.err;
        const auto refused = json_without_seconds(r.out);
        if (t.lang == "C")
            english_refused = refused;
        EXPECT_EQ(refused, english_refused);
    }
}

// Without VC_LOCALEDIR the program finds its catalogs from where it is: in the
// build tree, and installed under any prefix. A prefix's locale folder without
// catalogs of ours does not count, and only a program inside the build tree
// falls back on the build's catalogs.
TEST_F(CliLanguage, CatalogsAreFoundFromWhereTheProgramIs) {
    auto expect_translated_help = [&](const std::string& program) {
        for (const Language& language : kLanguages) {
            SCOPED_TRACE(language.lang);
            auto r = run(program, language.lang, {"--help"}, std::nullopt);
            ASSERT_EQ(r.status, 0) << r.err;
            EXPECT_TRUE(contains(r.out, language.usage)) << r.out;
            EXPECT_TRUE(contains(r.out, language.help_flag)) << r.out;
        }
    };
    expect_translated_help(kCli);

    struct Place {
        std::string where;    // the prefix's parent
        std::string fallback; // whose catalogs the program takes without its own
    };
    const Place places[] = {
        {std::filesystem::temp_directory_path(), VC_INSTALL_LOCALEDIR},
        {VC_BUILD_DIR, VC_BUILD_LOCALEDIR},
    };
    for (const Place& place : places) {
        SCOPED_TRACE("a prefix in " + place.where);
        const vc::test::ScopedEnv tmpdir{"TMPDIR", place.where};
        const vc::test::TempDir prefix{"vc-cli-prefix"};
        auto install =
            vc::test::run_process({VC_CMAKE, "--install", VC_BUILD_DIR, "--prefix", prefix.path()},
                                  {{"DESTDIR", std::nullopt}});
        ASSERT_EQ(install.status, 0) << install.out << install.err;
        const std::string installed = prefix / "bin/video-converter-cli";
        expect_translated_help(installed);

        int removed = 0;
        for (const auto& language : std::filesystem::directory_iterator(prefix / "share/locale"))
            removed += std::filesystem::remove(language.path() / "LC_MESSAGES/video-converter.mo");
        ASSERT_GE(removed, 2);
        const auto expected = run(installed, "de_DE.UTF-8", {"--help"}, place.fallback);
        ASSERT_EQ(expected.status, 0) << expected.err;
        auto r = run(installed, "de_DE.UTF-8", {"--help"}, std::nullopt);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, expected.out);
    }
}

// Swedish has no catalog: every text is the English one, as under C.
TEST_F(CliLanguage, WithoutACatalogEverythingIsEnglish) {
    const std::string swedish = "sv_SE.UTF-8";
    locale_t locale = ::newlocale(LC_ALL_MASK, swedish.c_str(), nullptr);
    ASSERT_NE(locale, nullptr) << swedish << " is not installed; scripts/deps generates it";
    ::freelocale(locale);

    auto english_help = cli("C", {"--help"});
    auto swedish_help = cli(swedish, {"--help"});
    ASSERT_EQ(swedish_help.status, 0) << swedish_help.err;
    EXPECT_EQ(swedish_help.out, english_help.out);

    vc::test::make_clip(tmp / "good.mp4", {.seconds = 0.4});
    auto r = convert(swedish, false);
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_TRUE(std::regex_search(
        r.err, std::regex(R"((^|\n)\[1/2\] good\.mp4: 100% at [0-9]+\.[0-9]x, 0:00 left\n)")))
        << r.err;
    EXPECT_EQ(summary_of(r.err, "Summary: "), kEnglishSummary) << r.err;

    auto error = cli(swedish, {"https://example.com/v"});
    EXPECT_EQ(error.status, 2);
    EXPECT_EQ(error.err, "--output-dir is required for a web address: https://example.com/v\n"
                         "Run with --help for more information.\n");
}
