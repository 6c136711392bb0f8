#pragma once

#include <QStringView>

// Whether git itself takes the text as a branch or remote name (what "git check-ref-format
// --branch" accepts): no ":", "?", "*", "[", "\", "^", "~", blank or control character; no
// "..", "@{" or "//"; not "@" or "HEAD"; no leading "-" or "/"; no trailing "/" or "."; no
// piece between slashes that begins with "." or ends with ".lock". A push given a name git
// refuses would read it as something else (":x" deletes the remote branch x), so the name
// checks of the git routes and the git tasks add this rule to their own.
bool isGitReferenceName(QStringView name);
