#pragma once

#include <QString>

// The twelve texts of the artifacts screen. Each is looked up on its own first use and kept
// until the application restarts (LocalizedConstant).
struct ArtifactsTexts {
    static const QString& title();
    static const QString& description();
    static const QString& type();
    static const QString& noArtifacts();
    static const QString& all();
    static const QString& apk();
    static const QString& qr();
    static const QString& log();
    static const QString& file();
    static const QString& reload();
    static const QString& available();
    static const QString& expired();
};
