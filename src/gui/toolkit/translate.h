// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The window's texts in its user's language, from the program's one catalog
// (i18n.h), as QStrings.

#include "i18n.h"

#include <QString>

#define Q_(english) QString::fromUtf8(::vc::i18n::tr(english))
#define QP_(singular, plural, n) QString::fromUtf8(::vc::i18n::tr_n(singular, plural, n))

namespace vc::toolkit {

// pattern with its placeholders filled (i18n::format), as a QString.
inline QString qformat(const char* pattern, i18n::Values values) {
    return QString::fromStdString(i18n::format(pattern, values));
}

} // namespace vc::toolkit
