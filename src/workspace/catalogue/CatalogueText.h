#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QHashFunctions>
#include <QString>

#include <optional>

// Texts of the catalogue (paths, Codex session ids, titles) are equal when they are canonically
// equivalent: a path typed on one machine in decomposed form and read back in composed form
// names the same folder. Every comparison and every hash of catalogue text goes through the
// one normalised form here (NFC), so a lookup never misses for the way a text was encoded.
// Letter case and surrounding space stay significant.
QString catalogueText(const QString& text);
bool sameCatalogueText(const QString& a, const QString& b);
bool sameCatalogueText(const std::optional<QString>& a, const std::optional<QString>& b);

// Hash pieces for the value types, consistent with the equality above.
size_t hashCatalogueText(const QString& text, size_t seed);
size_t hashCatalogueText(const std::optional<QString>& text, size_t seed);
size_t hashTimePoint(const QDateTime& time, size_t seed);
size_t hashTimePoint(const std::optional<QDateTime>& time, size_t seed);
size_t hashBytes(const std::optional<QByteArray>& bytes, size_t seed);
