/*
 * Renders the option table as a Markdown document. The table macros supply names, types and groups
 * as rows, while a default-constructed config supplies the default values and tells numbered
 * options from single ones; the two are joined by option name. optionsReference passes both to
 * section once per heading, and a predicate picks the rows that belong there. An option added to
 * the table therefore appears without a change here, as long as one of the predicates accepts it.
 */
#include "config/options/optionsReference.h"

#include "config/access/config.h"
#include "config/options/optionDescriptions.h"

#include <cstdint>
#include <limits>
#include <set>
#include <string_view>
#include <vector>

namespace
{

// One option of the table, ready for printing: type already holds the readable text from typeText,
// and group is the table's number that the section predicates test.
struct row
{
    std::string name;
    std::string type;
    int group;
};

std::string typeText(std::string_view type, const optionRules& rules)
{
    constexpr std::int64_t intMax = std::numeric_limits<std::int32_t>::max();
    // Only whole numbers leave the switch; their wording depends on the range and the ports worked
    // out below.
    switch (rules.kind)
    {
    case optionKind::text:
        return rules.fileOnly ? "path (config file only)" : "text";
    case optionKind::flag:
        return "boolean (0 or 1)";
    case optionKind::real:
        return "number";
    case optionKind::integer:
        break;
    }
    const std::string range = std::to_string(rules.minimum) + " to " + std::to_string(rules.maximum);
    // The port tests come before the plain ranges, and the two-port case comes first so that a
    // std::uint16_t option taking two ports still mentions the second one.
    if (rules.portsTaken == 2)
        return "port (" + range + "; this one and the next)";
    // The type is compared as it is spelled in the table, because the row macro turns it into a
    // string unexpanded. An alias for the same type would not match and would be described as an
    // integer.
    if (rules.portsTaken == 1 || type == "std::uint16_t")
        return "port (" + range + ")";
    if (type == "outProtocol")
        return "protocol (1, 2 or 3)";
    // The full 32-bit range means no limit worth printing. The open-ended cases are handled before
    // the two-value and closed ranges, so the largest int never shows up as a bound.
    if (rules.minimum == std::numeric_limits<std::int32_t>::min() && rules.maximum == intMax)
        return "integer";
    if (rules.maximum == intMax)
        return "integer, " + std::to_string(rules.minimum) + " or more";
    // A range of two neighbours reads better as a choice: 0 and 1 give "integer (0 or 1)".
    if (rules.maximum == rules.minimum + 1)
        return "integer (" + std::to_string(rules.minimum) + " or " + std::to_string(rules.maximum) + ")";
    return "integer (" + range + ")";
}

std::vector<row> tableRows()
{
    std::vector<row> rows;
// Applied by the three list macros below to each of their entries. It uses only the name, type and
// group, appends to the local rows, and must keep the seven parameters that the lists pass.
#define MIROLANE_REFERENCE_ROW(member, name, type, def, group, deferred, notifier)                          \
    rows.push_back({name, typeText(#type, rulesFor<type>()), group});
    MIROLANE_STANDARD_OPTIONS(MIROLANE_REFERENCE_ROW)
    MIROLANE_INSTANCE_SINGLE_OPTIONS(MIROLANE_REFERENCE_ROW)
    MIROLANE_NUMBERED_OPTIONS(MIROLANE_REFERENCE_ROW)
#undef MIROLANE_REFERENCE_ROW
    return rows;
}

// Defaults that come from the installation defaults file, not the table.
const std::set<std::string> installationDefaults = {"adminpassword", "djpassword", "djcipher", "password"};

// A bare bar would end the table column early, so "a|b" becomes "a\|b".
std::string cell(std::string text)
{
    std::string out;
    for (char c : text)
    {
        if (c == '|')
            out += "\\|";
        else
            out += c;
    }
    return out;
}

std::string defaultText(const config& table, const row& r)
{
    // Tested before the lookup, so the default held by the config object is never printed for
    // these names.
    if (installationDefaults.count(r.name) != 0)
        return "from the installation defaults file";
    const auto found = table.options().find(r.name);
    if (found == table.options().end())
        return "";
    const std::string text = found->second.storage->defaultToString().toStdString();
    // An empty default is spelled out, since a pair of backticks with nothing between them would
    // not show as an empty value.
    return text.empty() ? "(empty)" : "`" + cell(text) + "`";
}

// Appends one heading, its introduction and a table of the rows that member accepts. member is a
// plain function pointer, so the lambdas passed in cannot capture and receive the config as an
// argument instead.
void section(std::string& out, const config& table, const std::vector<row>& rows, const char* title,
             const char* intro, bool (*member)(const row&, const config&))
{
    out += std::string("\n## ") + title + "\n\n" + intro + "\n\n";
    out += "| Option | Type | Default | What it does |\n|---|---|---|---|\n";
    for (const row& r : rows)
    {
        if (!member(r, table))
            continue;
        const auto found = table.options().find(r.name);
        const bool numbered = found != table.options().end() && found->second.storage->isMulti();
        out += "| `" + r.name + (numbered ? "_N" : "") + "` | " + r.type + " | " + defaultText(table, r) +
               " | " + cell(optionDescription(r.name)) + " |\n";
    }
}

} // namespace

std::string optionsReference()
{
    // Nothing is assigned to this object here; it serves only for lookups of defaults and of the
    // numbered property.
    const config table;
    const std::vector<row> rows = tableRows();
    std::string out =
        "# Options reference\n\n"
        "Generated from the option table (`config/options/optionList.h`) by `build/tools/optionsdoc`; do not "
        "edit by "
        "hand: run `build/tools/optionsdoc > docs/options.md` after changing the table.\n\n"
        "A config file holds `name=value` lines; `#`, `;` and `[` start comments. Options marked `_N` are "
        "numbered from 1 (`serverip_1`, `serverip_2`, ...). Booleans are 0 or 1; in the config file any "
        "other "
        "text is read as the whole number it begins with (so `2` and `3abc` are 1, `yes`, `true` and `on` "
        "are 0), "
        "with a warning. Relative paths are read "
        "against the folder the daemon was started in.\n";
    // The three predicates do not overlap: group 1 goes to the endpoints, numbered options of
    // group 2 to the last section, and single-value options outside group 1 to this one. A
    // numbered option with any other group number would be printed nowhere.
    section(out, table, rows, "Station-wide options", "One value each.",
            [](const row& r, const config& t)
            {
                const auto found = t.options().find(r.name);
                return r.group != 1 && (found == t.options().end() || !found->second.storage->isMulti());
            });
    section(out, table, rows, "Endpoints",
            "Endpoint N is one encoded stream to one streaming server; `outprotocol_N` decides how many there "
            "are.",
            [](const row& r, const config&) { return r.group == 1; });
    section(out, table, rows, "Playlists and DJ accounts", "Numbered instances.",
            [](const row& r, const config& t)
            {
                const auto found = t.options().find(r.name);
                return r.group == 2 && found != t.options().end() && found->second.storage->isMulti();
            });
    return out;
}
