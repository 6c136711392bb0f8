#pragma once

#include "codex/runtime/CodexProcessLimiter.h"
#include "platform/process/ExecutableLocator.h"

#include <chrono>
#include <functional>

// How the Codex client finds Codex, how long it waits for an answer and for a child to end. Tests put a fake Codex
// in place and shorten the wait.
struct CodexRuntimeOptions {
    // Asked at every launch, so that a changed PATH is seen. Empty: the provider service's own
    // Codex locator.
    std::function<ExecutableLocator()> codexLocator;
    std::chrono::milliseconds requestTimeout{20000};
    // The wait for the answer to "initialize", a new child's first, which takes Codex's own
    // start-up too. Tests shorten it apart from the others.
    std::chrono::milliseconds handshakeTimeout{20000};
    // How long a child may sit without a turn, and how many children may live at once.
    CodexProcessLimiter::Limits processLimits;
    // How long an ended child's process group has between the termination signal and the kill
    // signal: the grace the task runs have.
    std::chrono::milliseconds terminationGrace{3000};
};
