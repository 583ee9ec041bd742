// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <string>

namespace vc::cli {

// A usage error of CLI11's, which it words in English, in the user's
// language. Options, values and paths in it stay as given; an error that
// the catalog does not know, or any error in English, is returned as it is.
std::string translate_usage_error(const std::string& english);

} // namespace vc::cli
