#include "ui/widgets/FolderChooser.h"

#include "core/text/DisplayFormat.h"
#include "core/text/Localisation.h"
#include "ui/widgets/PlainText.h"
#include "ui/widgets/WindowPlacement.h"

#include <QAbstractFileIconProvider>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QFileSystemModel>
#include <QGridLayout>
#include <QLabel>
#include <QLocale>
#include <QMimeDatabase>
#include <QMutex>
#include <QStyledItemDelegate>
#include <QTreeView>

namespace {

// Symbols and the Type column by the entry's name alone. Qt's own provider guesses a file's type
// from its first bytes, and the dialog asks it on the main thread for the path being typed: a
// file whose read never returns (a kernel log, a file on a stuck network mount) would freeze the
// windows and the phones' requests with them. A kind by name never opens the file.
class FolderChooserIconProvider final : public QAbstractFileIconProvider {
public:
    using QAbstractFileIconProvider::icon;

    // The language a folder's kind is written in; the dialog's thread asks in between.
    void setLocale(const QLocale& locale)
    {
        const QMutexLocker lock(&m_mutex);
        m_locale = locale;
    }

    QIcon icon(const QFileInfo& info) const override
    {
        if (info.isDir())
            return icon(Folder);
        const QMimeType kind = kindByName(info);
        QIcon themed = QIcon::fromTheme(kind.iconName());
        if (themed.isNull())
            themed = QIcon::fromTheme(kind.genericIconName());
        return themed.isNull() ? icon(File) : themed;
    }

    QString type(const QFileInfo& info) const override
    {
        if (info.isDir()) {
            const QMutexLocker lock(&m_mutex);
            return localizedString(QStringLiteral("Folder"), m_locale);
        }
        // The description comes in the default locale's language, which is the app's.
        const QMimeType kind = kindByName(info);
        return kind.comment().isEmpty() ? kind.name() : kind.comment();
    }

private:
    QMimeType kindByName(const QFileInfo& info) const
    {
        return m_kinds.mimeTypeForFile(info.fileName(), QMimeDatabase::MatchExtension);
    }

    QMimeDatabase m_kinds;
    mutable QMutex m_mutex;
    QLocale m_locale;
};

// The one provider of every chooser: the dialog's file system model asks it from its own thread
// too, possibly after the dialog has gone.
FolderChooserIconProvider& folderChooserIconProvider()
{
    static FolderChooserIconProvider provider;
    return provider;
}

// The Size and Date Modified columns in the app's language: Qt writes them in the system's.
class FolderChooserColumnDelegate final : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    static constexpr int sizeColumn = 1;
    static constexpr int dateColumn = 3;

protected:
    void initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const override
    {
        QStyledItemDelegate::initStyleOption(option, index);
        const auto* files = qobject_cast<const QFileSystemModel*>(index.model());
        // A folder has no size: its cell stays empty.
        if (!files || option->text.isEmpty())
            return;
        if (index.column() == sizeColumn)
            option->text = DisplayFormat::byteSize(files->size(index), appLocale());
        else if (index.column() == dateColumn)
            option->text = DisplayFormat::abbreviatedDateTime(files->lastModified(index), appLocale());
    }
};

} // namespace

void FileDialogFolderChooser::choose(QWidget* parent, const FolderChooserOptions& options, Answer answer)
{
    auto* dialog = new QFileDialog(parent);
    dialog->setObjectName(QStringLiteral("folderChooser"));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setOption(QFileDialog::DontUseNativeDialog, true);
    folderChooserIconProvider().setLocale(appLocale());
    dialog->setIconProvider(&folderChooserIconProvider());
    dialog->setWindowModality(Qt::WindowModal);
    keepWindowOnScreen(*dialog);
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
    if (auto* details = dialog->findChild<QTreeView*>(QStringLiteral("treeView"))) {
        auto* columns = new FolderChooserColumnDelegate(details);
        details->setItemDelegateForColumn(FolderChooserColumnDelegate::sizeColumn, columns);
        details->setItemDelegateForColumn(FolderChooserColumnDelegate::dateColumn, columns);
    }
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
