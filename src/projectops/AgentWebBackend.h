#pragma once

#include <QJsonObject>
#include <QJsonValue>
#include <QString>

#include <optional>

// One web development server of a project, as the phone lists it.
struct AgentWebBackend {
    // "backend_" + project id + the made-safe parts that tell it apart.
    QString backendId;
    // The project's lower-case UUID.
    QString projectId;
    QString name;
    QString url;
    // The server's folder relative to the project folder ("." for the folder itself); absent
    // when a configured folder lies outside the project.
    std::optional<QString> cwd;
    // "config" (from the project's configuration file) or "package" (inferred from scripts).
    QString source;

    // Keys equal to the field names; an absent cwd is left out.
    QJsonObject toJSON() const;
    // Every key but "cwd" is required. Throws JSONDecodeError.
    static AgentWebBackend fromJSON(const QJsonValue& value);

    bool operator==(const AgentWebBackend&) const = default;
};
