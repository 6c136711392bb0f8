/*
 * Turns an artifact into the finished texts and symbol of its row, so that the delegate only draws
 * and the accessible text reuses the same strings.
 */
#include "ui/screens/artifacts/ArtifactsScreenRow.h"

#include "core/text/ArtifactsTexts.h"
#include "core/text/DisplayFormat.h"
#include "ui/widgets/PlainText.h"

#include <QStringList>

ArtifactsScreenRow ArtifactsScreenRow::make(const AgentArtifact& artifact, const QDateTime& now, const QLocale& locale)
{
    ArtifactsScreenRow row;
    row.symbol = symbolFor(artifact.type);
    row.name = artifact.name;
    row.detail = joinedWithDots({artifact.type.toUpper(), DisplayFormat::byteSize(artifact.size, locale)});
    row.checksum = artifact.checksum;
    row.created = DisplayFormat::abbreviatedDateTime(artifact.createdAt, locale);
    if (artifact.expiresAt) {
        // An expiry equal to `now` already counts as expired. An artifact with no expiry keeps an
        // empty status and status text.
        row.status = *artifact.expiresAt > now ? Status::available : Status::expired;
        row.statusText = *row.status == Status::available ? ArtifactsTexts::available() : ArtifactsTexts::expired();
    }
    return row;
}

QString ArtifactsScreenRow::symbolFor(const QString& type)
{
    if (type == QLatin1String("apk"))
        return QStringLiteral("shippingbox");
    if (type == QLatin1String("qr"))
        return QStringLiteral("qrcode");
    if (type == QLatin1String("log"))
        return QStringLiteral("doc.text");
    // Covers "file" and any type not matched above, including one in other letter case.
    return QStringLiteral("doc");
}

QString ArtifactsScreenRow::accessibleText() const
{
    // The status comes last and is left out when unset, so no trailing comma appears.
    QStringList parts{name, detail, checksum, created};
    if (status)
        parts << statusText;
    return parts.join(QStringLiteral(", "));
}
