#pragma once

#include <QtGlobal>

#include <thread>

namespace testsupport {

// The disk syncs (fsync and fdatasync) this process made so far on one thread, by any code in
// it: ours, SQLite's, Qt's (QSaveFile, QSettings). A test binary that calls one of these
// defines both functions itself (DiskSyncs.cpp), so every library in the process calls them
// through it; each is counted and passed on to the kernel unchanged.
qint64 syncsOnThread(std::thread::id thread);
// The same, over every thread.
qint64 syncsInProcess();

} // namespace testsupport
