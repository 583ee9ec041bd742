// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// What a chosen file holds where the editor's options matter: sound alone,
// its sound tracks, a picture deeper than 8 bits, interlaced fields, and
// what the current choices make of each.

#include "choices.h"
#include "target.h"

#include <QString>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

namespace vc {

// One line for each thing that matters, in the user's language; empty when
// nothing does or the file could not be probed.
QString source_hint(const std::optional<nlohmann::json>& info, const Target& target,
                    const std::string& quality, const EditorOptions& options);

} // namespace vc
