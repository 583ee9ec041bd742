// SPDX-License-Identifier: GPL-3.0-or-later
#include "i18n.h"

#include <algorithm>
#include <clocale>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <libintl.h>

namespace vc::i18n {

namespace {

namespace fs = std::filesystem;

// Whether dir holds a catalog of ours in some language: a locale folder of
// the system's, without them, must not hide the configured one.
bool holds_catalogs(const fs::path& dir) {
    const std::string catalog = std::string(DOMAIN) + ".mo";
    std::error_code error;
    for (fs::directory_iterator it(dir, error), end; !error && it != end; it.increment(error))
        if (fs::is_regular_file(it->path() / "LC_MESSAGES" / catalog, error))
            return true;
    return false;
}

// The catalogs that go with this program wherever it is: those of its own
// prefix (bin/../share/locale), or, when it runs from the build tree, the
// build's; the configured prefix's otherwise. The build tree is only looked
// into by a program inside it, so an installed one never reads a stale build.
std::string catalog_dir() {
    std::error_code error;
    const fs::path program = fs::canonical("/proc/self/exe", error);
    if (error)
        return VC_LOCALEDIR;
    const fs::path beside = program.parent_path().parent_path() / "share" / "locale";
    if (holds_catalogs(beside))
        return beside;
    const fs::path build = fs::canonical(VC_BUILD_DIR, error);
    if (!error &&
        std::mismatch(build.begin(), build.end(), program.begin(), program.end()).first ==
            build.end() &&
        holds_catalogs(VC_BUILD_LOCALEDIR))
        return VC_BUILD_LOCALEDIR;
    return VC_LOCALEDIR;
}

} // namespace

void init() {
    std::setlocale(LC_ALL, "");
    // printf("%.1f") and strtod must not take a decimal comma.
    std::setlocale(LC_NUMERIC, "C");
    const char* given = std::getenv("VC_LOCALEDIR");
    const std::string dir = given && *given ? given : catalog_dir();
    ::bindtextdomain(DOMAIN, dir.c_str());
    ::bind_textdomain_codeset(DOMAIN, "UTF-8");
}

const char* tr(const char* english) {
    return ::dgettext(DOMAIN, english);
}

const char* tr_n(const char* singular, const char* plural, unsigned long n) {
    return ::dngettext(DOMAIN, singular, plural, n);
}

std::string format(std::string_view pattern,
                   std::initializer_list<std::pair<std::string_view, std::string_view>> values) {
    std::string out;
    out.reserve(pattern.size());
    size_t i = 0;
    while (i < pattern.size()) {
        if (pattern[i] == '{') {
            size_t end = pattern.find('}', i + 1);
            if (end != std::string_view::npos) {
                std::string_view name = pattern.substr(i + 1, end - i - 1);
                const auto* value = values.begin();
                while (value != values.end() && value->first != name)
                    ++value;
                if (value != values.end()) {
                    out += value->second;
                    i = end + 1;
                    continue;
                }
            }
        }
        out += pattern[i++];
    }
    return out;
}

Said say(const char* pattern, Values values) {
    return {format(pattern, values), format(tr(pattern), values)};
}

std::string english_what(const std::exception& error) {
    if (const auto* ours = dynamic_cast<const EnglishText*>(&error))
        return ours->english();
    return error.what();
}

namespace {

// The system's text for an error as the C locale gives it, whatever the
// user's language.
std::string english_reason(const std::error_code& error) {
    if (error.category() == std::generic_category() || error.category() == std::system_category())
        if (const char* text = ::strerrordesc_np(error.value()))
            return text;
    return error.message();
}

} // namespace

SystemError::SystemError(int error, const Said& what)
    : SystemError(std::error_code(error, std::generic_category()), what) {}

SystemError::SystemError(std::error_code error, const Said& what)
    : std::system_error(error, what.shown),
      EnglishText(what.english + ": " + english_reason(error)) {}

} // namespace vc::i18n
