#pragma once

#include <QByteArray>
#include <QJsonDocument>
#include <QJsonParseError>

// QJsonDocument::fromJson, except that every string and key keeps a U+FEFF it begins with.
// Qt reads each string's bytes with a UTF-8 decoder that takes a leading U+FEFF for a
// byte-order mark and drops it, so a reply beginning with one would be stored one character
// short; written as the escape "\ufeff" it is kept. A byte-order mark before the whole
// document is still skipped. Codex's output and the JSON the Agent reads back are parsed
// with it. Bytes without the UTF-8 form of U+FEFF (nearly all) cost one search for it more than
// QJsonDocument::fromJson. Pure; any thread.
QJsonDocument parseJSONDocument(const QByteArray& bytes, QJsonParseError* error = nullptr);
