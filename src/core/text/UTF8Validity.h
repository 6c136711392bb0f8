#pragma once

#include <QByteArrayView>

#include <cstddef>

// Whether the bytes are UTF-8 text as the Agent's decoder takes it (QStringDecoder's UTF-8,
// stateless: a sequence cut off at the end is an error, a byte order mark at the start is
// text). Decoded piece by piece into a small buffer, so that megabytes are checked without
// being held as a QString. Pure; any thread.
bool isUTF8Text(QByteArrayView bytes);

// The bytes the calling thread keeps for the check between calls (at most keptScratchBytes).
std::size_t utf8CheckKeptBytes();
