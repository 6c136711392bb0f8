#include "ui/widgets/FolderChooser.h"

#include "core/text/DisplayFormat.h"
#include "core/text/Localisation.h"
#include "ui/widgets/PlainText.h"
#include "ui/widgets/WindowPlacement.h"

#include <QAbstractFileIconProvider>
#include <QAbstractItemView>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QFileSystemModel>
#include <QGridLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QMimeDatabase>
#include <QMutex>
#include <QStyle>
#include <QStyledItemDelegate>
#include <QTreeView>

#include <algorithm>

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

public:
    // Qt sizes the Size and Date Modified columns for its own short numeric texts; the app's are
    // longer ("Dec 28, 2026 at 10:59 PM"), and a cut date loses its month and day. Widened to
    // the widest text each column can show here, never narrowed below the width they have.
    static void fitColumns(QTreeView& details)
    {
        const QFontMetrics metrics = details.fontMetrics();
        const QLocale locale = appLocale();
        int size = 0;
        for (const qint64 bytes : {qint64(999), qint64(999'000), qint64(999'900'000), qint64(999'990'000'000)})
            size = std::max(size, metrics.horizontalAdvance(DisplayFormat::byteSize(bytes, locale)));
        int date = 0;
        for (int month = 1; month <= 12; ++month) {
            const QDateTime moment(QDate(2000, month, 28), QTime(22, 59));
            date = std::max(date, metrics.horizontalAdvance(DisplayFormat::abbreviatedDateTime(moment, locale)));
        }
        // The cell's own margins, as the item view lays its text out, and a little air before
        // the next column.
        const int margins = 2 * (details.style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, &details) + 1) + 8;
        QHeaderView* header = details.header();
        header->resizeSection(sizeColumn, std::max(header->sectionSize(sizeColumn), size + margins));
        header->resizeSection(dateColumn, std::max(header->sectionSize(dateColumn), date + margins));
    }
};

// Qt's own dialog, answering the file or folder the person chose. Qt decides whether to accept
// on the first of its selected files, and that list can hold folders beside the one typed: Qt
// 6.4 was seen to list the folder browsed first and the path typed last. The path typed in the
// name field is the choice: the selection is emptied before Qt decides, so that Qt reads the
// name field alone and accepts, refuses (with its own message) or opens that path and no other.
// The answer is that same reading of Qt's ("~" and "~name" for home folders from the password
// database, a "~name" that names no user as a name in the folder browsed), never one of our
// own that could name another folder than the one Qt accepted.
class FolderChooserDialog final : public QFileDialog {
public:
    using QFileDialog::QFileDialog;

    // What was chosen when the dialog was last accepted: the path typed, else the row selected
    // or the folder browsed.
    const QString& chosen() const { return m_chosen; }

    void accept() override
    {
        if (typesAPath()) {
            // With no row of the list selected, Qt goes by the name field alone; the field keeps
            // its text.
            for (const QString& name : {QStringLiteral("listView"), QStringLiteral("treeView")})
                if (auto* view = findChild<QAbstractItemView*>(name); view && view->selectionModel())
                    view->selectionModel()->clearSelection();
        }
        const QString first = selectedFiles().value(0);
        m_chosen = first.isEmpty() ? QString() : QDir::cleanPath(first);
        QFileDialog::accept();
    }

private:
    // Whether the name field holds one path: not empty, and not the list of quoted names Qt
    // writes for several selected rows.
    bool typesAPath() const
    {
        const auto* field = findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
        const QString text = field ? field->text() : QString();
        return !text.isEmpty() && !text.startsWith(QLatin1Char('"'));
    }

    QString m_chosen;
};

} // namespace

void FileDialogFolderChooser::choose(QWidget* parent, const FolderChooserOptions& options, Answer answer)
{
    auto* dialog = new FolderChooserDialog(parent);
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
        FolderChooserColumnDelegate::fitColumns(*details);
    }
    // Wide enough that the list shows its four columns without scrolling sideways; the
    // placement keeps it inside a smaller screen.
    dialog->resize(dialog->sizeHint().expandedTo(QSize(860, 520)));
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
        if (result == QDialog::Accepted && !dialog->chosen().isEmpty())
            answer(dialog->chosen());
        else
            answer(std::nullopt);
    });
    dialog->open();
}
