/*
 * Maps one output line of a run to its stored row and back. The run id goes into the row but not
 * into the line makeLogLine() returns, so a caller has to know whose lines it is reading.
 */
#include "projectops/tasks/records/AgentTaskLogRecord.h"

AgentTaskLogRecord AgentTaskLogRecord::from(const QString& runID, const AgentTaskLogLine& line)
{
    return {recordID(runID, line.sequence), runID, line.sequence, line.text, line.stream, line.createdAt};
}

QString AgentTaskLogRecord::recordID(const QString& runID, qint64 sequence)
{
    // The text plays no part, so the same run and sequence give the same id each time. Numbers are
    // not padded: as text "run_A:10" sorts before "run_A:9", so line order has to come from the
    // sequence column.
    return runID + u':' + QString::number(sequence);
}

AgentTaskLogLine AgentTaskLogRecord::makeLogLine() const
{
    return {sequence, text, stream, createdAt};
}

const RecordType<AgentTaskLogRecord>& AgentTaskLogRecord::recordType()
{
    using Type = RecordType<AgentTaskLogRecord>;
    using R = AgentTaskLogRecord;
    static const Type type(QStringLiteral("AgentTaskLogRecord"),
                           {
                               Type::key("id", &R::id),
                               Type::column("runID", &R::runID),
                               Type::column("sequence", &R::sequence),
                               Type::column("text", &R::text),
                               Type::column("stream", &R::stream),
                               Type::column("createdAt", &R::createdAt),
                           },
                           // One run's lines in order, and the lines a retention pass removes
                           // by age, are read through these rather than the whole table.
                           {{QStringLiteral("runID"), QStringLiteral("sequence")}, {QStringLiteral("createdAt")}});
    return type;
}
