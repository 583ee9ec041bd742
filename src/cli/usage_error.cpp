// SPDX-License-Identifier: GPL-3.0-or-later
#include "usage_error.h"

#include "i18n.h"

#include <cstring>
#include <regex>
#include <vector>

namespace vc::cli {

namespace {

// One of CLI11's error texts, with what varies in it named.
struct Shape {
    std::regex english;
    const char* pattern; // marked with N_
    std::vector<const char*> names;
};

const std::vector<Shape>& shapes() {
    static const std::vector<Shape> all = [] {
        const auto shape = [](const char* english, const char* pattern,
                              std::vector<const char*> names) {
            return Shape{std::regex(english), pattern, std::move(names)};
        };
        return std::vector<Shape>{
            // TRANSLATORS: a command-line argument that must be given, such as SOURCE.
            shape("(.+) is required", N_("{name} is required"), {"name"}),
            shape("The following argument was not expected: (.*)",
                  N_("The following argument was not expected: {arguments}"), {"arguments"}),
            shape("The following arguments were not expected: (.*)",
                  N_("The following arguments were not expected: {arguments}"), {"arguments"}),
            shape("(--?[^ :]+): (.*) not in (\\{.*\\})",
                  // TRANSLATORS: {set} lists the values that the option takes, as
                  // in "--quality: best not in {low,medium,high,archive}".
                  N_("{option}: {value} not in {set}"), {"option", "value", "set"}),
            shape("(--?[^ :]+): Directory does not exist: (.*)",
                  N_("{option}: Directory does not exist: {path}"), {"option", "path"}),
            shape("(--?[^ :]+): Directory is actually a file: (.*)",
                  N_("{option}: Directory is actually a file: {path}"), {"option", "path"}),
            shape("(--?[^ :]+): ([0-9]+) required (.+) missing",
                  // TRANSLATORS: an option given without its value ({count} is 1 for
                  // every option); {kind} is the value's kind as the help names it,
                  // as in "--quality: 1 required TEXT:{low,medium,high,archive} missing".
                  N_("{option}: {count} required {kind} missing"), {"option", "count", "kind"}),
            shape("(--?[^ :]+): At Most ([0-9]+) required but received ([0-9]+)",
                  // TRANSLATORS: an option given more often than it may be ({count}
                  // is 1 for every option), as in "--quality: At Most 1 required but
                  // received 2".
                  N_("{option}: At Most {count} required but received {received}"),
                  {"option", "count", "received"}),
            shape("Could not convert: (--?[^ ]+) = (.*)",
                  // TRANSLATORS: a flag given a value that is neither true nor
                  // false, as in "Could not convert: --json = foo".
                  N_("Could not convert: {option} = {value}"), {"option", "value"}),
        };
    }();
    return all;
}

// The help's names of a value's kind, which the help shows translated.
std::string translate_kind(const std::string& kind) {
    static const char* const kinds[] = {N_("TEXT"), N_("INT"), N_("DIR")};
    for (const char* name : kinds) {
        const size_t n = std::strlen(name);
        if (kind.compare(0, n, name) == 0 && (kind.size() == n || kind[n] == ':'))
            return _(name) + kind.substr(n);
    }
    return kind;
}

} // namespace

std::string translate_usage_error(const std::string& english) {
    for (const Shape& shape : shapes()) {
        std::smatch match;
        if (!std::regex_match(english, match, shape.english))
            continue;
        const char* pattern = _(shape.pattern);
        // Untranslated, CLI11's own words stand, byte for byte.
        if (std::strcmp(pattern, shape.pattern) == 0)
            return english;
        std::vector<std::string> values;
        for (size_t i = 0; i < shape.names.size(); ++i) {
            const std::string value = match[i + 1].str();
            values.push_back(std::strcmp(shape.names[i], "kind") == 0 ? translate_kind(value)
                                                                      : value);
        }
        // i18n::format takes a fixed list; at most three names are used.
        const auto name = [&](size_t i) {
            return std::string_view(i < shape.names.size() ? shape.names[i] : "");
        };
        const auto value = [&](size_t i) {
            return std::string_view(i < values.size() ? values[i] : std::string_view());
        };
        return i18n::format(pattern,
                            {{name(0), value(0)}, {name(1), value(1)}, {name(2), value(2)}});
    }
    return english;
}

} // namespace vc::cli
