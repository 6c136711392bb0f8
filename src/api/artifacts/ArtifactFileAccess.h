#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

// What the artifact download routes share to look at artifact files and query values. They keep
// no state, log nothing, never write and report no error: every failure is an absent result or
// false, which the calling route turns into its own reply. Any thread.
namespace ArtifactFileAccess {

// The most the whole-file downloads send, on the recorded size and on the size on disk alike.
inline constexpr qint64 maximumWholeFileBytes = 8388608;

// True when `path` is `root` itself or lies below it. Both are standardised ("." and ".."
// folded) and their symbolic links resolved first, so a link inside the root that leads out of
// it is outside; the root gains a trailing "/" for the comparison, so /p/app2/x is not inside
// /p/app. Relative paths and link loops are never inside.
bool isPath(const QString& path, const QString& root);

// A query value read as a non-negative decimal number: one optional leading "+" or "-", then
// ASCII digits only, within signed 64 bits ("-0" is 0). Nothing for a missing or empty text,
// anything else, or a negative value.
std::optional<qint64> nonNegativeInteger(const std::optional<QString>& text);

// Up to `length` bytes of the regular file at `path` from `offset` (not negative) on, read by
// position: fewer where the file ends and none at or past its end. Nothing when the file cannot
// be opened or read, or is not a regular file (a named pipe is never waited on). No descriptor
// stays open afterwards.
std::optional<QByteArray> readFileRange(const QString& path, qint64 offset, qint64 length);

// The whole regular file at `path`, when it holds at most maximumWholeFileBytes; nothing when it
// cannot be read, is not a regular file, or is larger on disk than the limit (a file that grew
// since it was recorded), which is seen before anything is read.
std::optional<QByteArray> readWholeFile(const QString& path);

// The size of the regular file at `path`, looked at as the reads above open it (no link
// followed), without reading it: what the head of a download says. Nothing where those reads
// would fail before reading.
std::optional<qint64> regularFileSize(const QString& path);

} // namespace ArtifactFileAccess
