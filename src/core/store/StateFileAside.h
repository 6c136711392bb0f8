#pragma once

#include <QByteArray>
#include <QString>

#include <optional>
#include <stdexcept>

// A state file (quick replies, task state, trash, project configuration) that cannot be read or
// decoded is moved aside before the first write replaces it, so the user's data survives for
// inspection instead of being overwritten with whatever the service holds now.
//
// The copy goes to "<file>.bad", then "<file>.bad.1", "<file>.bad.2", ..., never over an earlier
// copy. Returns the path it was moved to, or nothing when there was no file at `path`. Throws
// StateFileAsideError when the move fails; the caller must then write nothing.
std::optional<QString> moveStateFileAside(const QString& path);

// A whole state file as read: `found` false when nothing is at the path (a dangling link is
// something); otherwise its bytes, or no bytes when it could not be read.
struct StateFileContent {
    bool found = false;
    std::optional<QByteArray> bytes;
};
StateFileContent readStateFile(const QString& path);

// Writes a whole state file: makes its folder, moves the file aside first when `unreadable` is
// set (clearing the flag once it is aside), then puts `bytes` in its place atomically. False when
// the move or the write failed; nothing was written then.
bool writeStateFile(const QString& path, const QByteArray& bytes, bool& unreadable);

// The move failed; what() names the file.
class StateFileAsideError : public std::runtime_error {
public:
    explicit StateFileAsideError(const QString& path);
};
