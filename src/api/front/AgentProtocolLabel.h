#pragma once

#include <QString>

// The Agent's protocol identifier: the discovery payload's "type", the first part of the
// pairing proof and, as UTF-8 bytes, the shared info of every device key derivation.
inline const QString agentProtocolLabel = QStringLiteral("ostrel.agent.v2");
