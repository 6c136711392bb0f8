#pragma once

#include "api/front/AgentAPIApplication.h"
#include "api/front/AgentProtocolLabel.h"
#include "core/json/JSONObjectReader.h"
#include "core/json/JSONWriter.h"
#include "platform/crypto/Base64URL.h"
#include "platform/crypto/Ed25519PrivateKey.h"
#include "platform/crypto/X25519PrivateKey.h"

#include "support/AwaitTask.h"

#include <QJsonObject>
#include <QStringList>

// A new phone paired the way a phone and the desktop do it, through the application's handling
// of plain requests from this machine: the phone's request, the desktop's approval with the
// code, the phone's signed completion. `replies` holds the three replies, up to the first that
// did not succeed; `accessToken` the new phone's token when all three did.
struct LocalPairing {
    QList<AgentHTTPResponse> replies;
    QString accessToken;

    bool succeeded() const { return replies.size() == 3 && replies.last().statusCode == 200; }

    static LocalPairing run(AgentAPIApplication& application)
    {
        LocalPairing pairing;
        const auto post = [&](const QString& path, const QJsonObject& body) {
            AgentHTTPRequest request;
            request.method = QStringLiteral("POST");
            request.path = path;
            request.body = writeJSON(body);
            request.remoteAddress = QStringLiteral("127.0.0.1:50000");
            pairing.replies.append(testsupport::await(application.handle(request)));
            const AgentHTTPResponse& reply = pairing.replies.last();
            return reply.statusCode == 200 ? parseJSON(reply.body)[QStringLiteral("data")].toObject() : QJsonObject();
        };
        const Ed25519PrivateKey signing = Ed25519PrivateKey::generate();
        const X25519PrivateKey agreement = X25519PrivateKey::generate();
        const QString challenge = QStringLiteral("Y2hhbGxlbmdl");
        const QJsonObject asked = post(
            QStringLiteral("/api/v2/pairing/requests"),
            {{"deviceName", "Tablet"}, {"platform", "android"}, {"appVersion", "1.2.0"},
             {"deviceSigningPublicKey", base64URLEncode(signing.publicKey())},
             {"deviceKeyAgreementPublicKey", base64URLEncode(agreement.publicKey())}, {"clientChallenge", challenge}});
        if (pairing.replies.last().statusCode != 200)
            return pairing;
        const QString pairingID = asked[QStringLiteral("pairingRequestId")].toString();
        post(QStringLiteral("/api/v2/admin/pairing/") + pairingID + QStringLiteral("/approve"),
             {{"pairingCode", asked[QStringLiteral("shortCode")].toString()}});
        if (pairing.replies.last().statusCode != 200)
            return pairing;
        const QByteArray proof =
            QStringList{agentProtocolLabel, application.configuration().agentID, pairingID, challenge}.join(QChar(0)).toUtf8();
        const QJsonObject completed = post(QStringLiteral("/api/v2/pairing/complete"),
                                           {{"pairingRequestId", pairingID}, {"signature", base64URLEncode(signing.signature(proof))}});
        pairing.accessToken = completed[QStringLiteral("accessToken")].toString();
        return pairing;
    }
};
