#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QMap>
#include <QString>

#include <memory>
#include <optional>

class AgentHTTPClientPresence;

// What an application keeps for a request from the moment it judged its head (see
// AgentHTTPHeadVerdict::hold): the server only carries it to the whole request, or drops it, on
// whichever thread lets go of it last.
class AgentHTTPHeadHold {
public:
    virtual ~AgentHTTPHeadHold() = default;
};

// One parsed HTTP request, as the server hands it to the application. A plain value: it is
// copied across threads freely.
struct AgentHTTPRequest {
    // Upper case.
    QString method;
    // Percent-escapes decoded; "/" when the decoded path is empty.
    QString path;
    // Decoded query parameters, one value per name; a parameter without "=" has the empty value
    // and "+" stays a plus sign.
    QMap<QString, QString> query;
    // Lower-case names; names and values trimmed of spaces and tabs.
    QMap<QString, QString> headers;
    // Exactly Content-Length bytes.
    QByteArray body;
    // The body read as a JSON object ahead of its handler, off the main thread, when the
    // application did so (an empty optional inside for a body that is not one); none otherwise.
    // Shared, so that copies of the request never copy the object.
    std::shared_ptr<const std::optional<QJsonObject>> bodyObject;
    // The peer as "a.b.c.d:port" or "[v6]:port" (see AgentRemoteAddress.h).
    std::optional<QString> remoteAddress;
    // Whether its client is still there to take the reply; set by the server for the
    // requests it hands to the application (see AgentHTTPClientPresence.h), none otherwise.
    std::shared_ptr<AgentHTTPClientPresence> client;
    // What the application kept for the request when it judged its head; none when its head was
    // not judged apart (the whole request came at once) or the application kept nothing.
    std::shared_ptr<AgentHTTPHeadHold> headHold;

    // The value of a header by its lower-case name, when present.
    std::optional<QString> header(const QString& lowerCaseName) const
    {
        const auto found = headers.constFind(lowerCaseName);
        if (found == headers.constEnd())
            return std::nullopt;
        return *found;
    }

    bool operator==(const AgentHTTPRequest&) const = default;
};
