/*
 * Brings texts to one Unicode form and builds the catalogue's equality and hashing on it, so that
 * values which compare equal also hash alike.
 */
#include "workspace/catalogue/CatalogueText.h"

QString catalogueText(const QString& text)
{
    return text.normalized(QString::NormalizationForm_C);
}

bool sameCatalogueText(const QString& a, const QString& b)
{
    // Identical strings skip the normalisation. U+00E9 and "e" followed by U+0301 differ as
    // stored, but both normalise to U+00E9 and so count as equal.
    return a == b || catalogueText(a) == catalogueText(b);
}

bool sameCatalogueText(const std::optional<QString>& a, const std::optional<QString>& b)
{
    if (a.has_value() != b.has_value())
        return false;
    return !a.has_value() || sameCatalogueText(*a, *b);
}

size_t hashCatalogueText(const QString& text, size_t seed)
{
    return qHash(catalogueText(text), seed);
}

size_t hashCatalogueText(const std::optional<QString>& text, size_t seed)
{
    // Presence is mixed in first, so that an absent text and an empty one feed different input to
    // the hash.
    seed = QtPrivate::QHashCombine()(seed, text.has_value());
    return text ? hashCatalogueText(*text, seed) : seed;
}

// An invalid time hashes as 0, like the epoch itself; such a collision only costs a comparison,
// since equality still decides.
size_t hashTimePoint(const QDateTime& time, size_t seed)
{
    // Equal time points are equal whatever zone they were written in, so hash the instant.
    return qHash(time.isValid() ? time.toMSecsSinceEpoch() : qint64(0), seed);
}

size_t hashTimePoint(const std::optional<QDateTime>& time, size_t seed)
{
    seed = QtPrivate::QHashCombine()(seed, time.has_value());
    return time ? hashTimePoint(*time, seed) : seed;
}

size_t hashBytes(const std::optional<QByteArray>& bytes, size_t seed)
{
    seed = QtPrivate::QHashCombine()(seed, bytes.has_value());
    return bytes ? qHash(*bytes, seed) : seed;
}
