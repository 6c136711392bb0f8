#pragma once

#include <QByteArray>
#include <QString>

// What the envelope front learnt of one enveloped request, kept until its reply is sealed for
// the same device, exchange and sequence. Lives for one request; never written anywhere.
struct AgentEnvelopeContext {
    QString deviceID;
    QString requestID;
    quint64 sequence = 0;
    QString method;
    QString path; // the canonical request target
    QByteArray key;

    bool operator==(const AgentEnvelopeContext&) const = default;
};
