#pragma once

#include <QString>

// The user's login shell as the password database names it, or "/bin/sh" when it names none.
QString loginShellPath();
