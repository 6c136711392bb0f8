#pragma once

#include <QString>
#include <QStringView>

#include <array>
#include <cstddef>
#include <optional>

// Enumerations that are stored or shown by a text raw value equal to their case name. Each
// such enumeration specialises RawValueCases with its cases in declared order (the order pickers
// and lists show); the functions below read that one table. Parsing is exact and
// case-sensitive: any other text gives none.
template <typename Enum>
struct RawValueCases; // static constexpr std::array<std::pair<Enum, const char*>, N> table

template <typename Enum>
constexpr auto allCases()
{
    constexpr auto& table = RawValueCases<Enum>::table;
    std::array<Enum, table.size()> cases{};
    for (std::size_t i = 0; i < table.size(); ++i)
        cases[i] = table[i].first;
    return cases;
}

template <typename Enum>
QString rawValue(Enum value)
{
    for (const auto& [candidate, text] : RawValueCases<Enum>::table) {
        if (candidate == value)
            return QString::fromLatin1(text);
    }
    return {};
}

template <typename Enum>
std::optional<Enum> fromRawValue(QStringView text)
{
    for (const auto& [candidate, raw] : RawValueCases<Enum>::table) {
        if (text == QLatin1String(raw))
            return candidate;
    }
    return std::nullopt;
}
