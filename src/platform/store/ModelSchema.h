#pragma once

#include <QStringList>

// A schema: its version and the complete, ordered list of record type names that may be stored.
struct ModelSchema {
    int major = 1;
    int minor = 0;
    int patch = 0;
    QStringList recordTypes;

    // The version as kept in SQLite's user_version: major * 10000 + minor * 100 + patch
    // (1.0.0 is 10000).
    int userVersion() const { return major * 10000 + minor * 100 + patch; }
    QString versionText() const { return QStringLiteral("%1.%2.%3").arg(major).arg(minor).arg(patch); }
};
