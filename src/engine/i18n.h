// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The program's texts in its user's language, with GNU gettext. A text's
// English is its own key: without a catalog for the language, or under C or
// an English locale, every text is what the source says.

#include <initializer_list>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>

namespace vc::i18n {

inline constexpr const char* DOMAIN = "video-converter";

// Takes the user's locale for messages, character type and the rest, but
// keeps numbers in the C locale ("1.5"), which files, commands and JSON
// need, and binds the catalogs: those of $VC_LOCALEDIR when set, else those
// beside the program (its prefix's share/locale, or the build tree's when it
// runs from there), else the configured prefix's. Call once, before any
// thread starts.
void init();

// The translation of an English text.
const char* tr(const char* english);

// The translation of a text that depends on a number: English has one form
// for 1 and another for the rest; other languages have their own rules.
const char* tr_n(const char* singular, const char* plural, unsigned long n);

// pattern with each "{name}" replaced by its value; the values are never
// read as patterns. Translations may move the names about.
std::string format(std::string_view pattern,
                   std::initializer_list<std::pair<std::string_view, std::string_view>> values);

using Values = std::initializer_list<std::pair<std::string_view, std::string_view>>;

// A text in English, for what is never translated (the command line's JSON),
// and as the user reads it.
struct Said {
    std::string english;
    std::string shown;
};

// pattern, marked with N_, filled both in English and in translation.
Said say(const char* pattern, Values values);

// What an error of the engine was made with in English, besides its what().
class EnglishText {
public:
    explicit EnglishText(std::string english) : english_(std::move(english)) {}
    const std::string& english() const noexcept { return english_; }

private:
    std::string english_;
};

// An error's English: the one kept by an error of ours, else its what().
std::string english_what(const std::exception& error);

class Error : public std::runtime_error, public EnglishText {
public:
    explicit Error(const Said& what) : std::runtime_error(what.shown), EnglishText(what.english) {}
};

// what() is the translation followed by the system's own text for the error.
class SystemError : public std::system_error, public EnglishText {
public:
    SystemError(int error, const Said& what);
    SystemError(std::error_code error, const Said& what);
};

} // namespace vc::i18n

// The markers that xgettext looks for (see po/CMakeLists.txt).
#define _(english) ::vc::i18n::tr(english)
#define N_(english) english
#define P_(singular, plural, n) ::vc::i18n::tr_n(singular, plural, n)
