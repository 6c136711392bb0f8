#pragma once

#include "core/json/JSONObjectReader.h"

#include "support/APITestAgent.h"
#include "support/AwaitTask.h"

#include <gtest/gtest.h>

#include <QJsonDocument>

// An API application with one paired device, its clock fixed, asked through the router the way
// the HTTP server asks it, from loopback unless a request says otherwise.
class CatalogueRouteFixture : public ::testing::Test {
public:
    // Const, so that ["key"] reads (a missing key is undefined) instead of inserting.
    static const QJsonObject bodyOf(const AgentHTTPResponse& response) { return parseJSON(response.body).toObject(); }
    static const QJsonObject dataOf(const AgentHTTPResponse& response) { return bodyOf(response)["data"].toObject(); }
    static QByteArray json(const QJsonObject& object) { return QJsonDocument(object).toJson(QJsonDocument::Compact); }
    static QString lower(const QUuid& id) { return id.toString(QUuid::WithoutBraces); }

protected:
    CatalogueRouteFixture() { agent.application->setClock([this] { return now; }); }

    AgentHTTPRequest request(const QString& method, const QString& path, const QByteArray& body = {},
                             bool withToken = true) const
    {
        AgentHTTPRequest result;
        result.method = method;
        result.path = path;
        result.body = body;
        result.remoteAddress = QStringLiteral("127.0.0.1:50000");
        if (withToken)
            result.headers.insert("authorization", "Bearer " + device.accessToken);
        return result;
    }

    // Through the router of the agent, or of another application.
    AgentHTTPResponse send(const AgentHTTPRequest& request, AgentAPIApplication* application = nullptr)
    {
        return testsupport::await((application ? *application : *agent.application).route(request));
    }

    // The same agent, built without a workspace service.
    std::shared_ptr<AgentAPIApplication> withoutWorkspaceService() const
    {
        AgentAPIServices services = agent.services;
        services.workspaceService.reset();
        return std::make_shared<AgentAPIApplication>(AgentConfiguration::uiTest(), nullptr, services);
    }

    static void expectError(const AgentHTTPResponse& response, int status, const QString& code, const QString& message)
    {
        const QJsonObject body = bodyOf(response);
        EXPECT_EQ(response.statusCode, status) << response.body.toStdString();
        EXPECT_EQ(body["error"]["code"].toString(), code);
        EXPECT_EQ(body["error"]["message"].toString(), message);
        EXPECT_TRUE(body["data"].isNull());
    }

    // One refusal a route must give: the request, the application asked (nullptr: the agent's),
    // and the reply.
    struct GuardCase {
        const char* name;
        AgentHTTPRequest request;
        AgentAPIApplication* application;
        int status;
        QString code;
        QString message;
    };
    void expectGuards(const QList<GuardCase>& cases)
    {
        for (const GuardCase& c : cases) {
            SCOPED_TRACE(c.name);
            expectError(send(c.request, c.application), c.status, c.code, c.message);
        }
    }

    QDateTime now = QDateTime::fromString("2026-12-14T10:00:00Z", Qt::ISODate);
    APITestAgent agent;
    APITestAgent::Device device = agent.seedDevice("dev_phone");
};
