#pragma once

#include <QByteArray>

// True when both byte strings are equal. The time taken depends only on the lengths, never on
// where the contents differ, so secrets (tokens, secret hashes) can be compared with it.
bool constantTimeEquals(const QByteArray& a, const QByteArray& b);
