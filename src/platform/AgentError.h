#pragma once

#include <QByteArray>
#include <QException>
#include <QString>

// The base of every typed error the Agent throws. It carries the fixed English description
// that replies and logs show. It derives from QException so that an error thrown on an actor's
// thread pool reaches the awaiting coroutine as its own type; every subclass therefore
// overrides raise() and clone() (OSTREL_AGENT_ERROR does it).
class AgentError : public QException {
public:
    explicit AgentError(QString message) : m_message(std::move(message)), m_what(m_message.toUtf8()) {}

    const char* what() const noexcept override { return m_what.constData(); }
    const QString& message() const noexcept { return m_message; }

    void raise() const override { throw *this; }
    AgentError* clone() const override { return new AgentError(*this); }

private:
    QString m_message;
    QByteArray m_what;
};

#define OSTREL_AGENT_ERROR(Type)                                   \
    void raise() const override { throw *this; }                   \
    Type* clone() const override { return new Type(*this); }
