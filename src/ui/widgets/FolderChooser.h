#pragma once

#include <QString>
#include <QWidget>

#include <functional>
#include <optional>

// What a chooser offers: files or folders, whether new folders may be made, whether hidden
// files show, its title, a message line shown in the dialog and the label of its choose button.
struct FolderChooserOptions {
    bool choosesFiles = false;
    bool choosesFolders = true;
    bool canCreateFolders = false;
    bool showsHiddenFiles = false;
    QString title;
    QString message;
    QString prompt;
    // Where it opens; empty for the home folder.
    QString startFolder;

    bool operator==(const FolderChooserOptions&) const = default;
};

// Asks the person for one file or folder, modal to `parent`'s window, and answers later with
// the chosen path or nothing when cancelled. It returns at once (no nested event loop).
// Screens take one so that tests can hand in a scripted one.
class FolderChooser {
public:
    using Answer = std::function<void(std::optional<QString>)>;

    virtual ~FolderChooser() = default;
    virtual void choose(QWidget* parent, const FolderChooserOptions& options, Answer answer) = 0;
};

// The chooser of the desktop build: Qt's own (non-native) file dialog, which honours every
// option on every desktop.
class FileDialogFolderChooser final : public FolderChooser {
public:
    void choose(QWidget* parent, const FolderChooserOptions& options, Answer answer) override;
};
