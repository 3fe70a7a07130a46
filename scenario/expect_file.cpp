/*
 * Turns expectations written as TOML into a flat list of ExpectRule, one per rule key, so a table
 * with two rules gives two entries with the same target. The lambda in ParseExpectations checks
 * the root and hands each table to ReadTable, which looks the keys up in kRules and appends to one
 * shared list. A fault throws Refusal with its line and abandons the list built so far.
 */
#include "scenario/expect_file.h"

#include "responders/target_text.h"
#include "scenario/toml_file.h"

#include <cmath>
#include <cstdio>

namespace {

struct RuleKey {
    const char* key;
    ExpectRule::Kind kind;
    bool flag;  // true = ...; else a number above 0 (or from 0 for counts)
    // Smallest number accepted, itself included; not looked at for flag rules.
    double least;
};

constexpr RuleKey kRules[] = {
    {"polled_every", ExpectRule::Kind::PolledEvery, false, 0.001},
    {"min_silence", ExpectRule::Kind::MinSilence, false, 0},
    {"max_retries", ExpectRule::Kind::MaxRetries, false, 0},
    {"returns_within", ExpectRule::Kind::ReturnsWithin, false, 0.001},
    {"no_bad_crc", ExpectRule::Kind::NoBadCrc, true, 0},
    {"no_bad_length", ExpectRule::Kind::NoBadLength, true, 0},
    {"no_other_function", ExpectRule::Kind::NoOtherFunction, true, 0},
};

// A whole-line target leaves address empty, which ReadTable relies on to refuse per-device rules:
// "485" gives channel 485 and no address, "485:5" gives channel 485 and address 5.
void SetTarget(ExpectRule& rule, const std::string& text, int line)
{
    rule.target = text;
    if (text == "232" || text == "485") {
        rule.channel = text == "232" ? 232 : 485;
        return;
    }
    const auto address = Address485(text);
    if (!address)
        throw Refusal {line, "target '" + text + "' is none of 232, 485, 485:ADDR (0-255)"};
    rule.channel = 485;
    rule.address = *address;
}

void ReadTable(const toml::table& t, int line, std::vector<ExpectRule>& rules)
{
    // Looked up before the loop because the rules copy it, wherever in the table it was written.
    const toml::node* target = t.get("target");
    if (!target || !target->is_string())
        throw Refusal {line, "an [[expect]] needs a target (\"232\", \"485\" or \"485:ADDR\")"};
    ExpectRule base;
    SetTarget(base, *target->value<std::string>(), LineOf(*target));
    // The list already holds the rules of earlier tables, so a table without a rule shows as an
    // unchanged size, not as an empty list.
    const std::size_t before = rules.size();
    for (const auto& [key, node] : t) {
        const std::string name(key.str());
        if (name == "target")
            continue;
        const RuleKey* rule = nullptr;
        for (const RuleKey& r : kRules)
            if (name == r.key)
                rule = &r;
        if (!rule)
            throw Refusal {LineOf(node), "unknown rule '" + name + "'"};
        ExpectRule r = base;
        r.kind = rule->kind;
        r.line = LineOf(node);
        // false is refused too, rather than taken as a rule switched off.
        if (rule->flag) {
            if (!node.is_boolean() || !*node.value<bool>())
                throw Refusal {r.line, "'" + name + "' takes true"};
        } else {
            // Whole numbers are read as doubles too, so 2 and 2.0 are the same. TOML also has nan
            // and inf: nan would slip through both comparisons, hence isfinite.
            const auto v = node.value<double>();
            if (!v || !std::isfinite(*v) || *v < rule->least || *v > 86400)
                throw Refusal {r.line, "'" + name + "' must be a number from " +
                                           (rule->least > 0 ? std::string("above 0") : std::string("0")) + " to 86400"};
            r.value = *v;
        }
        // 232 passes without an address, as it counts as one device here; the bare 485 line is
        // turned away.
        if (r.kind == ExpectRule::Kind::MaxRetries || r.kind == ExpectRule::Kind::ReturnsWithin) {
            if (!r.address && r.channel == 485)
                throw Refusal {r.line, "'" + name + "' is about one device: give a target 485:ADDR or 232"};
        }
        rules.push_back(r);
    }
    if (rules.size() == before)
        throw Refusal {line, "an [[expect]] without a rule"};
}

// %g keeps six significant digits and drops trailing zeros: 2 prints as 2, 12345.67 as 12345.7.
std::string Number(double v)
{
    char text[32];
    std::snprintf(text, sizeof text, "%g", v);
    return text;
}

} // namespace

std::string ExpectRule::Text() const
{
    switch (kind) {
    case Kind::PolledEvery: return target + " polled at least every " + Number(value) + " s";
    case Kind::MinSilence: return target + ": no request after less than " + Number(value) + " characters of quiet";
    case Kind::MaxRetries: return target + ": no silent spell retried more than " + Number(value) + " times";
    case Kind::ReturnsWithin: return target + ": polled within " + Number(value) + " s after a silent spell";
    case Kind::NoBadCrc: return target + ": no request with a bad CRC";
    case Kind::NoBadLength: return target + ": no request of a length its function does not give";
    case Kind::NoOtherFunction: return target + ": no request of a function other than 03 and 04";
    }
    return target;
}

std::optional<std::vector<ExpectRule>> ParseExpectations(const std::string& text, const std::string& name,
                                                         std::string& error)
{
    return ParseToml<std::vector<ExpectRule>>(text, name, error, [](const toml::table& root) {
        for (const auto& [key, node] : root)
            if (key.str() != "expect")
                throw Refusal {LineOf(node), "unknown key '" + std::string(key.str()) + "' (only [[expect]] tables)"};
        const toml::array* tables = root.get_as<toml::array>("expect");
        if (!tables || tables->empty())
            throw Refusal {1, "no [[expect]] tables"};
        std::vector<ExpectRule> rules;
        for (const toml::node& node : *tables) {
            const toml::table* t = node.as_table();
            if (!t)
                throw Refusal {LineOf(node), "'expect' must be [[expect]] tables"};
            ReadTable(*t, LineOf(node), rules);
        }
        return rules;
    });
}

std::optional<std::vector<ExpectRule>> LoadExpectations(const std::string& path, std::string& error)
{
    const auto text = ReadTomlFile(path, "the expectations", "an expectations file", error);
    if (!text)
        return std::nullopt;
    return ParseExpectations(*text, path, error);
}
