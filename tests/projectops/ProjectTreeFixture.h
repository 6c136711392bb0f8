#pragma once

#include "workspace/catalogue/CodexProject.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QString>
#include <QTemporaryDir>
#include <QUuid>

// A small project tree in a temporary folder: each entry is a project-relative path and the
// file's content; a path ending in "/" is an empty folder and a content starting with "->" makes
// a symbolic link to the rest of the text.
class ProjectTreeFixture {
public:
    // Upper-case on purpose: every id made from it must come out lower-case.
    static inline const QUuid projectID{QStringLiteral("6F1C2A3B-4D5E-4F60-8A9B-0C1D2E3F4A5B")};
    static inline const QString projectIDText{QStringLiteral("6f1c2a3b-4d5e-4f60-8a9b-0c1d2e3f4a5b")};

    explicit ProjectTreeFixture(const QMap<QString, QString>& files = {})
    {
        const QString base = QFileInfo(m_temporary.path()).canonicalFilePath();
        QDir(base).mkpath(QStringLiteral("project"));
        project.id = projectID;
        project.workspaceRootID = QUuid::createUuid();
        project.canonicalPath = base + QStringLiteral("/project");
        project.name = QStringLiteral("project");
        for (auto it = files.begin(); it != files.end(); ++it)
            write(it.key(), it.value());
    }

    void write(const QString& relative, const QString& content) const
    {
        const QString path = project.canonicalPath + QLatin1Char('/') + relative;
        if (relative.endsWith(QLatin1Char('/'))) {
            QDir().mkpath(path);
            return;
        }
        QDir().mkpath(QFileInfo(path).path());
        if (content.startsWith(QStringLiteral("->"))) {
            QFile::link(content.mid(2), path);
            return;
        }
        QFile file(path);
        if (file.open(QIODevice::WriteOnly | QIODevice::Truncate))
            file.write(content.toUtf8());
    }

    // The folder that holds the project folder, for files the project must not reach.
    QString outside() const { return QFileInfo(project.canonicalPath).path(); }

    CodexProject project;

private:
    QTemporaryDir m_temporary;
};
