#include "ui/widgets/FolderChooser.h"

#include "core/text/Localisation.h"
#include "ui/widgets/PlainText.h"

#include <QDir>
#include <QFileDialog>
#include <QGridLayout>
#include <QLabel>

void FileDialogFolderChooser::choose(QWidget* parent, const FolderChooserOptions& options, Answer answer)
{
    auto* dialog = new QFileDialog(parent);
    dialog->setObjectName(QStringLiteral("folderChooser"));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setOption(QFileDialog::DontUseNativeDialog, true);
    dialog->setWindowModality(Qt::WindowModal);
    dialog->setWindowTitle(options.title);
    dialog->setAcceptMode(QFileDialog::AcceptOpen);
    if (options.choosesFolders && !options.choosesFiles) {
        dialog->setFileMode(QFileDialog::Directory);
        dialog->setOption(QFileDialog::ShowDirsOnly, true);
    } else {
        dialog->setFileMode(QFileDialog::ExistingFile);
    }
    // A read-only dialog offers no "New Folder".
    dialog->setOption(QFileDialog::ReadOnly, !options.canCreateFolders);
    QDir::Filters filters = QDir::AllDirs | QDir::NoDotAndDotDot | QDir::Drives;
    if (options.choosesFiles)
        filters |= QDir::Files;
    if (options.showsHiddenFiles)
        filters |= QDir::Hidden;
    dialog->setFilter(filters);
    dialog->setDirectory(options.startFolder.isEmpty() ? QDir::homePath() : options.startFolder);
    // Qt's translations give the labels it owns; the buttons' texts are the application's, in
    // its language, as is the locale the list's dates are written in.
    dialog->setLocale(appLocale());
    dialog->setLabelText(QFileDialog::Accept,
                         options.prompt.isEmpty() ? localizedString(QStringLiteral("Choose")) : options.prompt);
    dialog->setLabelText(QFileDialog::Reject, localizedString(QStringLiteral("Cancel")));
    if (!options.message.isEmpty()) {
        if (auto* grid = qobject_cast<QGridLayout*>(dialog->layout())) {
            QLabel* message = plainLabel(options.message, dialog);
            message->setObjectName(QStringLiteral("folderChooser.message"));
            message->setWordWrap(true);
            grid->addWidget(message, grid->rowCount(), 0, 1, grid->columnCount());
        }
    }
    QObject::connect(dialog, &QFileDialog::finished, dialog, [dialog, answer = std::move(answer)](int result) {
        const QStringList chosen = dialog->selectedFiles();
        if (result == QDialog::Accepted && !chosen.isEmpty())
            answer(chosen.first());
        else
            answer(std::nullopt);
    });
    dialog->open();
}
