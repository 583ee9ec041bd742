// SPDX-License-Identifier: GPL-3.0-or-later
#include "source_hints.h"

#include "config.h"
#include "toolkit/translate.h"

#include <QStringList>
#include <exception>

namespace vc {

namespace {

// Speaks only when sound is lost: with two tracks or more of which one is kept. Choosing all
// tracks silences it, except for a target of sound alone.
QString sound_hint(const SourceFacts& facts, const Target& target, const EditorOptions& options) {
    const int n = int(facts.sounds.size());
    // A file of sound alone makes one WAV here, whatever is chosen.
    if (n < 2 || (options.all_audio && !target.sound_only))
        return {};
    return toolkit::qformat(P_("{n} sound track; only the one with the most channels is kept",
                               "{n} sound tracks; only the one with the most channels is kept", n),
                            {{"n", std::to_string(n)}});
}

QString depth_hint(const Picture& picture, const Target& target, const std::string& quality,
                   const EditorOptions& options) {
    // An 8-bit picture has no depth to lose, and a target without a picture function has no format
    // to ask for.
    if (picture.bits <= 8 || !target.picture)
        return {};
    int made = picture.bits;
    try {
        // Asks the target for the pixel format it would choose with the current quality and
        // options, and takes the depth from that, so the hint follows the choices. If that throws,
        // there is simply no hint.
        made = pix_fmt_bits(target.picture(quality, picture, options.keep_10bit).pix_fmt);
    } catch (const std::exception&) {
        return {};
    }
    const std::string bits = std::to_string(picture.bits);
    // A 10-bit source with an 8-bit format reads "10-bit picture; it will be made 8-bit". An equal
    // or deeper format falls through to the line below.
    if (made < picture.bits)
        return toolkit::qformat(_("{bits}-bit picture; it will be made {made}-bit"),
                                {{"bits", bits}, {"made", std::to_string(made)}});
    return toolkit::qformat(_("{bits}-bit picture; it keeps its depth"), {{"bits", bits}});
}

QString interlace_hint(const Picture& picture, const Target& target, const EditorOptions& options) {
    if (!picture.interlaced())
        return {};
    const bool top = picture.field_order == "tt" || picture.field_order == "tb";
    // The target turns the user's choice into what it will do, so the hint tells the result and
    // not the setting.
    switch (target.deinterlace(options.deinterlace)) {
    case Deinterlace::Off:
        return top ? Q_("Interlaced (top field first); its fields stay woven in each frame")
                   : Q_("Interlaced (bottom field first); its fields stay woven in each frame");
    case Deinterlace::Frame:
        return top ? Q_("Interlaced (top field first); made progressive, one frame per frame")
                   : Q_("Interlaced (bottom field first); made progressive, one frame per frame");
    // Each frame holds two fields, so 25 interlaced frames a second become 50 progressive ones.
    case Deinterlace::Field:
        return top ? Q_("Interlaced (top field first); made progressive, one frame per field")
                   : Q_("Interlaced (bottom field first); made progressive, one frame per field");
    }
    return {};
}

} // namespace

// Settles the target for this source first, then gathers the hints in a fixed order: sound alone,
// tracks, depth, fields.
QString source_hint(const std::optional<nlohmann::json>& info, const Target& asked,
                    const std::string& quality, const EditorOptions& options) {
    const Target* target = asked.for_source(info);
    std::optional<SourceFacts> facts = source_facts(info);
    // Only tried when the first reading finds nothing, so a file with a picture is not taken for
    // sound alone.
    if (!facts)
        facts = sound_only_facts(info);
    if (!facts || !target)
        return {};
    QStringList lines;
    // The editor takes sound alone as a WAV file, not as a movie.
    if (target->sound_only)
        lines << Q_("Sound only; it becomes a WAV file");
    for (const QString& line : {sound_hint(*facts, *target, options),
                                depth_hint(facts->picture, *target, quality, options),
                                interlace_hint(facts->picture, *target, options)})
        if (!line.isEmpty())
            lines << line;
    // No lines give an empty string, which stands for nothing to say.
    return lines.join("\n");
}

} // namespace vc
