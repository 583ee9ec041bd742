// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The program's texts in its user's language, with GNU gettext. A text's
// English is its own key: without a catalog for the language, or under C or
// an English locale, every text is what the source says.

#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>

namespace vc::i18n {

inline constexpr const char* DOMAIN = "video-converter";

// Takes the user's locale for messages, character type and the rest, but
// keeps numbers in the C locale ("1.5"), which files, commands and JSON
// need, and binds the catalogs: those of $VC_LOCALEDIR when set, else the
// installed ones. Call once, before any thread starts.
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

} // namespace vc::i18n

// The markers that xgettext looks for (see po/CMakeLists.txt).
#define _(english) ::vc::i18n::tr(english)
#define N_(english) english
#define P_(singular, plural, n) ::vc::i18n::tr_n(singular, plural, n)
