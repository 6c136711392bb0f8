#pragma once

#include "projectops/tasks/values/AgentTaskState.h"

#include <QFuture>
#include <QStringList>

#include <optional>

// Where the task service keeps its state: the object store's task records, or the task-state
// file. load() is called once, by the service's constructor; save() writes the state (what
// differs from what is stored, for the store). Neither throws: what cannot be read loads as
// empty, a failed write is logged with the service's logger and save() says false, and what it
// did not write is written by the next save. Definitions the store could not read at load are
// not known empty (definitionsReadable() says so, loadDefinitions() tries again), so the service
// refuses to list or change them rather than show none; runs it could not read likewise
// (runsReadable()). Main thread only, except where said.
//
// A storage that keeps output (keepsOutput()) holds each run's lines itself: the service may
// let go of a finished run's lines once isStored() says they are all written, and reads them
// back through storedLines() or readStoredLines(); load() then gives the runs without lines.
// One that does not (the file, rewritten whole by every save) needs the state to hold them all.
//
// Definitions are told to the storage as they change, so a storage that keeps them one by one
// (the store) writes only those at the next save instead of comparing every definition: a save
// after definitionChanged() writes that definition alone, one after definitionsReplaced()
// compares the state's whole list with what is stored. Until a save has written them, they stay
// to be written by the next. A storage that rewrites the whole state ignores both.
class AgentTaskStateStorage {
public:
    virtual ~AgentTaskStateStorage() = default;
    virtual AgentTaskState load() = 0;
    // False when the write failed.
    virtual bool save(const AgentTaskState& state) = 0;
    // Whether the definitions were read (an empty list read is read).
    virtual bool definitionsReadable() const { return true; }
    // Whether the runs were read at load.
    virtual bool runsReadable() const { return true; }
    // Reads the definitions again after a load that could not: the list, or none when they still
    // cannot be read.
    virtual std::optional<QList<AgentTaskDefinition>> loadDefinitions() { return std::nullopt; }
    // The definition with this id is now `definition`, or is gone from the state when it is
    // empty.
    virtual void definitionChanged(const QString& /*taskId*/, const std::optional<AgentTaskDefinition>& /*definition*/) {}
    // The state's list of definitions may have changed anywhere.
    virtual void definitionsReplaced() {}
    // How many definitions the saves so far have compared with what is stored, or written: what
    // a measurement of a save's cost reads; nothing depends on it.
    virtual qint64 definitionsExamined() const = 0;
    // The same write for a batch of captured output: losing the last moments of output does
    // no harm, so a storage may skip its sync here. Where `mayWait`, a storage may also hold the
    // output back for a moment (the state keeps it meanwhile): then it answers `later`, and wants
    // it offered again soon. A failed write is said by the storage and answered `done`.
    enum class OutputSave { done, later };
    virtual OutputSave saveOutput(const AgentTaskState& state, bool /*mayWait*/ = true)
    {
        save(state);
        return OutputSave::done;
    }

    virtual bool keepsOutput() const { return false; }
    // Whether the run's lines up to `lastSequence` are all written.
    virtual bool isStored(const QString& /*runID*/, qint64 /*lastSequence*/) const { return false; }
    // The state no longer holds the run's lines.
    virtual void forget(const QString& /*runID*/) {}
    // The run's stored lines in sequence order, read on the calling (main) thread. These three
    // reads throw ModelStoreError when the store cannot read the lines: a run's output that
    // cannot be read is never passed off as none.
    virtual QList<AgentTaskLogLine> storedLines(const QString& /*runID*/) { return {}; }
    // The same, read off the main thread where the storage can; the future carries the error.
    virtual QFuture<QList<AgentTaskLogLine>> readStoredLines(const QString& runID)
    {
        return QtFuture::makeReadyFuture(storedLines(runID));
    }
    // The largest sequence stored for the run, 0 when it has none.
    virtual qint64 lastStoredSequence(const QString& /*runID*/) { return 0; }
    // Removes the stored lines created before `cutOffMilliseconds` (since 1970) and every line
    // of `goneRuns`; how many it removed. pruneOutputOffMainThread does it off the main thread
    // where the storage can.
    virtual qint64 pruneOutput(double /*cutOffMilliseconds*/, const QStringList& /*goneRuns*/) { return 0; }
    virtual QFuture<qint64> pruneOutputOffMainThread(double cutOffMilliseconds, const QStringList& goneRuns)
    {
        return QtFuture::makeReadyFuture(pruneOutput(cutOffMilliseconds, goneRuns));
    }
};
