#pragma once

#include "ui/widgets/FolderChooser.h"

#include <QList>
#include <QTimer>

#include <deque>

// A chooser that shows nothing: it records the options of every request and answers each with
// the next scripted answer (nothing, like a cancel, once the script runs out), on the next turn
// of the event loop as a real dialog answers after it was opened.
class ScriptedFolderChooser final : public FolderChooser {
public:
    std::deque<std::optional<QString>> answers;
    QList<FolderChooserOptions> requests;
    QList<QWidget*> parents;

    void choose(QWidget* parent, const FolderChooserOptions& options, Answer answer) override
    {
        requests << options;
        parents << parent;
        std::optional<QString> next;
        if (!answers.empty()) {
            next = answers.front();
            answers.pop_front();
        }
        QTimer::singleShot(0, [answer = std::move(answer), next] { answer(next); });
    }
};
