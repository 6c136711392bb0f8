#pragma once

#include "projectops/tasks/values/AgentArtifact.h"

#include <QDateTime>
#include <QLocale>
#include <QMetaType>
#include <QString>

#include <optional>

// What one row of the artifacts list shows, every text already written: the type's symbol,
// the name, the upper-cased type with the size in decimal units ("APK · 1.5 MB"), the checksum,
// the creation date and, only for an artifact that expires, whether it still is available.
// The texts are plain: a name or checksum is shown as the characters it is.
struct ArtifactsScreenRow {
    enum class Status { available, expired };

    QString symbol;
    QString name;
    QString detail;
    QString checksum;
    QString created;
    std::optional<Status> status;
    // The status's text ("agent.artifacts.available" or "agent.artifacts.expired"); empty
    // without a status.
    QString statusText;

    // The row of `artifact` at the moment `now`: available only while the expiry is later than
    // now, so one expiring exactly now reads as expired. Dates and sizes are written in `locale`.
    static ArtifactsScreenRow make(const AgentArtifact& artifact, const QDateTime& now, const QLocale& locale);
    // "apk" draws "shippingbox", "qr" "qrcode", "log" "doc.text", any other type (letter case
    // counts) the generic "doc".
    static QString symbolFor(const QString& type);

    // Everything the row shows, in reading order, for assistive technology.
    QString accessibleText() const;
};

Q_DECLARE_METATYPE(ArtifactsScreenRow)
