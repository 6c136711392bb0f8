#pragma once

#include <QStringView>

// The order in which names are shown to people (file listings, scanned folders): letter case is
// ignored (case folding), runs of ASCII digits compare by their numeric value ("file2" before
// "file10"), every other character by its code point. It never depends on the machine's locale.
// Names that differ only in case or in leading zeros compare equal, so a stable sort keeps them
// in the order they came in.
//
// Returns a negative number, zero or a positive number as `a` sorts before, with or after `b`.
// Pure; any thread.
int localizedStandardCompare(QStringView a, QStringView b);
