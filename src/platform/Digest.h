#pragma once

#include <QByteArray>

// SHA-256 of a byte string: 32 bytes. Any thread.
QByteArray sha256(const QByteArray& data);
