/*
 * Turns text into an id segment, replacing unsafe runs first and lower-casing what is left.
 */
#include "projectops/IdentifierSegment.h"

#include <QRegularExpression>

QString identifierSegment(const QString& text)
{
    static const QRegularExpression unsafeRun(QStringLiteral("[^A-Za-z0-9]+"));
    QString segment = text;
    segment.replace(unsafeRun, QStringLiteral("_"));
    return segment.toLower();
}
