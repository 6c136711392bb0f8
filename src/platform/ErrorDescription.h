#pragma once

#include <QString>

#include <exception>

// What a log line writes after "error=": an AgentError's fixed text (a store error's with
// SQLite's own words after it), another exception's what(), or "unknown error". Any thread.
QString errorDescription(const std::exception_ptr& error);
