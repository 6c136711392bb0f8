#pragma once

#include "projectops/AgentWebBackend.h"

#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

struct CodexProject;

// Finds a project's web development servers so the phone can open them over the LAN. It only
// reads files: it starts nothing and probes no port.
//
// An explicit list wins: "webBackends" in ".tallowby.json", else in "tallowby.json", of the
// project folder (a file yielding no usable entry passes to the next). Without one, the "dev",
// "start", "serve" and "preview" scripts of "package.json" in the project folder and the usual
// front-end sub-folders are read, each server's port taken from its command line or from the
// tool it runs, and its URL built on this machine's first private LAN address. Duplicate URLs
// (ignoring case) are dropped and at most 8 are returned.
//
// Every file is read as ProjectFileReader reads it: one that cannot be taken is skipped. Keeps
// no state between calls; any thread (the routes call it on a pool thread, since the files are
// the person's and may be anything), so the LAN address source must be callable on any thread.
class AgentWebBackendService {
public:
    // The machine's private IPv4 addresses, best first.
    using LANAddresses = std::function<QStringList()>;

    // `lanAddresses` defaults to privateLANIPv4Addresses().
    explicit AgentWebBackendService(LANAddresses lanAddresses = {});

    // Never throws; unreadable or malformed files are skipped.
    QList<AgentWebBackend> webBackends(const CodexProject& project) const;

    static constexpr qsizetype maximumBackends = 8;

private:
    std::optional<QList<AgentWebBackend>> configBackends(const CodexProject& project) const;
    static std::optional<AgentWebBackend> configBackend(qsizetype index, const QJsonObject& entry,
                                                        const CodexProject& project);
    static std::optional<QString> normalizedWorkingDirectory(const std::optional<QString>& cwd,
                                                             const CodexProject& project);
    static std::optional<int> inferredPort(const QString& command, const QString& scriptName);
    static QList<AgentWebBackend> uniqueBackends(const QList<AgentWebBackend>& backends);
    QString lanHost() const;

    LANAddresses m_lanAddresses;
};
