#pragma once

#include "projectops/tasks/values/AgentTaskDefinition.h"
#include "workspace/catalogue/CodexProject.h"

#include <QJsonObject>
#include <QString>
#include <QStringList>

#include <optional>

// The task a phone's git command becomes: one git command line run by "sh -lc" in the project
// folder. The five commands, matched in any letter case:
//
//   git-commit               "message"                          git add --all && git commit -m …
//   git-push                 "remote" (origin), "branch"        git push …
//   git-create-branch        "branch"                           git checkout -b …
//   git-set-remote           "name", "url"                      git remote set-url … || git remote add …
//   git-create-pull-request  "title", "remote" (origin), "body", "base", "draft"
//                                                               git push -u … HEAD && gh pr create …
//
// Every value from the body enters the line as one single-quoted shell word, so nothing the
// phone sends is read by the shell as syntax; remote, branch and base names must also pass
// validatedGitReference, so none reaches git as an option or a revision expression, and the
// remote a push or a pull request pushes to must be one of `configuredRemotes` (the
// repository's own remotes), never a path or URL the phone made up. The task id
// depends only on the command and the project, so building again replaces the stored task.
//
// Absent for any other command. Throws AgentCommandError: required (with the field) for a
// missing message, title or usable URL; invalidReference (with the kind) for a refused name or
// a push remote that is not configured.
// Pure: builds the definition and touches nothing else.
std::optional<AgentTaskDefinition> gitCommandTaskDefinition(const QString& command, const QJsonObject& body,
                                                            const CodexProject& project, const QStringList& configuredRemotes);

// The name unchanged when it is not empty, has at most 180 user-perceived characters, does not
// begin with "-", holds neither ".." nor "@{", each of its characters is a letter or number of
// any script (with its combining marks) or one of "_", "/", "-", ":" and ".", and git itself
// takes it as a name (isGitReferenceName, which refuses ":" and other forms). Throws
// AgentCommandError invalidReference with `kind` ("remote", "branch" or "base") otherwise.
QString validatedGitReference(const QString& name, const QString& kind);
