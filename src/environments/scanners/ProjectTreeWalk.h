#pragma once

#include "platform/files/FileManager.h"

#include <QString>
#include <QStringList>

#include <functional>

// The folder walks of the project scanners share one rule: hidden entries (names starting with
// ".") are neither visited nor entered, links to folders are never entered, unreadable folders
// are passed over; the scanner's visitor decides about everything else. Any thread.
namespace ProjectTreeWalk {

using Visitor = std::function<FileManager::WalkStep(const QString& path, const FileManager::DirectoryEntry& entry)>;

// The folder's path as walks report it: trailing "/" dropped ("/" stays), so the folder and the
// same folder reached from below are the same text.
QString folderPath(const QString& path);

// The folder holding `path`, as text ("/" for a top-level item).
QString parentFolder(const QString& path);

// Folders that macOS shows as single files ("App.app", "Kit.framework", ...). The Android and Web
// walks do not enter them.
bool isPackageFolder(const FileManager::DirectoryEntry& entry);

// False, without visiting anything, when `folder` is not a folder this process can read.
bool walk(const QString& folder, const Visitor& visit);

// Sorted the way names are shown (localizedStandardCompare), keeping the order of equal texts.
void sortForDisplay(QStringList& texts);

} // namespace ProjectTreeWalk
