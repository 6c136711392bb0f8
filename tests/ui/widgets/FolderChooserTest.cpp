/*
 * Tests two folder choosers that share one contract: choose() returns while the question is still
 * open, and a callback later receives a path, or nothing on cancel. The scripted chooser answers
 * from a queue. The other opens a Qt file dialog, which the tests find by object name under the
 * parent window and drive with keys. The callbacks write to locals by reference, so a test that
 * opens the dialog waits for its answer before those locals go out of scope.
 */
#include "ui/widgets/FolderChooser.h"

#include "core/preferences/AppPreferences.h"

#include "support/PasswordDatabase.h"
#include "support/ScriptedFolderChooser.h"
#include "support/TestSupport.h"
#include "support/WidgetTesting.h"

#include <QApplication>
#include <QFile>
#include <QFileInfo>
#include <QFileDialog>
#include <QFileSystemModel>
#include <QAbstractItemView>
#include <QHeaderView>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTimer>
#include <QTreeView>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>

#include <gtest/gtest.h>

namespace {

TEST(FolderChooser, TheScriptedChooserRecordsOptionsAndAnswersAsTold)
{
    struct Case {
        const char* name;
        std::optional<QString> scripted;
    };
    const Case cases[] = {{"chosen", QStringLiteral("/srv/projects")}, {"cancelled", std::nullopt}};
    for (const Case& c : cases) {
        ScriptedFolderChooser chooser;
        // Leaving the queue empty is how a cancel is scripted: the chooser then answers
        // std::nullopt.
        if (c.scripted)
            chooser.answers.push_back(c.scripted);
        const FolderChooserOptions options{false, true, false, true, QStringLiteral("Choose"), QStringLiteral("Why"),
                                           QStringLiteral("Authorize"), QString()};
        QWidget parent;
        bool answered = false;
        // Starts as a value no case expects, so that an answer of nothing can be told from an
        // answer never written.
        std::optional<QString> answer = QStringLiteral("untouched");
        chooser.choose(&parent, options, [&](std::optional<QString> chosen) {
            answered = true;
            answer = chosen;
        });
        // It answers later, as a dialog does.
        EXPECT_FALSE(answered) << c.name;
        ASSERT_TRUE(testsupport::waitUntil([&] { return answered; })) << c.name;
        EXPECT_EQ(answer, c.scripted) << c.name;
        ASSERT_EQ(chooser.requests.size(), 1);
        EXPECT_EQ(chooser.requests[0], options);
        EXPECT_EQ(chooser.parents[0], &parent);
    }
}

TEST(FolderChooser, TheDialogChooserShowsItsOptionsAndAnswersNothingOnCancel)
{
    QWidget window;
    window.show();
    FileDialogFolderChooser chooser;
    bool answered = false;
    std::optional<QString> answer = QStringLiteral("untouched");
    chooser.choose(&window,
                   {false, true, false, true, QStringLiteral("Choose a Folder"),
                    QStringLiteral("<b>Only</b> this folder is shared."), QStringLiteral("Authorize"), QString()},
                   [&](std::optional<QString> chosen) {
                       answered = true;
                       answer = chosen;
                   });
    // The dialog hangs below the window passed to choose(), so a search from that window finds
    // this chooser's dialog and not one left by another test.
    auto* dialog = window.findChild<QFileDialog*>(QStringLiteral("folderChooser"));
    ASSERT_NE(dialog, nullptr);
    ASSERT_TRUE(testsupport::waitUntil([&] { return dialog->isVisible(); }));
    EXPECT_EQ(dialog->windowModality(), Qt::WindowModal);
    EXPECT_EQ(dialog->windowTitle(), QStringLiteral("Choose a Folder"));
    // Only Qt's own dialog is built from child widgets. The message label looked up below, and the
    // name field and list used by the later tests, would not be found in a native one.
    EXPECT_TRUE(dialog->testOption(QFileDialog::DontUseNativeDialog));
    EXPECT_TRUE(dialog->testOption(QFileDialog::ReadOnly));
    EXPECT_TRUE(dialog->testOption(QFileDialog::ShowDirsOnly));
    EXPECT_TRUE(dialog->filter().testFlag(QDir::Hidden));
    EXPECT_EQ(dialog->labelText(QFileDialog::Accept), QStringLiteral("Authorize"));
    auto* message = dialog->findChild<QLabel*>(QStringLiteral("folderChooser.message"));
    ASSERT_NE(message, nullptr);
    // The message was passed with <b> tags in it. As plain text they show as they were written and
    // do not turn into formatting.
    EXPECT_EQ(message->textFormat(), Qt::PlainText);
    EXPECT_TRUE(message->isVisible());

    // A cancel must still run the callback, and replace "untouched" with nothing.
    testsupport::pressKey(dialog, Qt::Key_Escape);
    ASSERT_TRUE(testsupport::waitUntil([&] { return answered; }));
    EXPECT_EQ(answer, std::nullopt);
}

// The path typed is the choice, whatever else Qt's list of selected files holds. Here the folder
// browsed is selected before it, so that Qt lists it first, as Qt 6.4 was seen to after a full
// path was typed: a typed folder is still answered, also one written from a user's home as
// "~name", and a typed path that is no folder is refused with Qt's own message, the chooser
// staying open until cancelled.
TEST(FolderChooser, ThePathTypedIsChosenWhateverElseQtSelected)
{
    QTemporaryDir place;
    ASSERT_TRUE(place.isValid());
    const QDir top(place.path());
    // The chooser opens in "browsed", so "child" can be typed as a bare name, while
    // "elsewhere/project" lies outside and needs its full path.
    ASSERT_TRUE(top.mkpath(QStringLiteral("browsed/child")));
    ASSERT_TRUE(top.mkpath(QStringLiteral("elsewhere/project")));
    const QString browsed = top.filePath(QStringLiteral("browsed"));
    struct Case {
        const char* name;
        QString typed;
        // Nothing: refused.
        std::optional<QString> meant;
    };
    // "~name" is the home the password database names for a user every machine has; a "~name"
    // that names no user is a name in the folder browsed, as Qt takes it.
    const QString rootHome = testsupport::passwordDatabaseHome("root");
    // The cases that go through "~root" expect an answer, which a home that is no folder on this
    // machine could not give.
    ASSERT_TRUE(QFileInfo(rootHome).isDir()) << rootHome.toStdString();
    ASSERT_TRUE(top.mkpath(QStringLiteral("browsed/~ostrel-no-such-user/inner")));
    // A bare name is resolved against the folder browsed, so "child" means browsed/child. The path
    // "~root/.." is expected in its cleaned form: with a home of /root it would be "/".
    const Case cases[] = {
        {"a full path", top.filePath(QStringLiteral("elsewhere/project")), top.filePath(QStringLiteral("elsewhere/project"))},
        {"a name in the folder browsed", QStringLiteral("child"), top.filePath(QStringLiteral("browsed/child"))},
        {"a full path to no folder", top.filePath(QStringLiteral("elsewhere/none")), std::nullopt},
        {"a user's home by name", QStringLiteral("~root/"), rootHome},
        {"a user's home by name alone", QStringLiteral("~root"), rootHome},
        {"a path through a user's home", QStringLiteral("~root/.."), QDir::cleanPath(rootHome + QStringLiteral("/.."))},
        {"a ~name naming no user", QStringLiteral("~ostrel-no-such-user/inner"),
         top.filePath(QStringLiteral("browsed/~ostrel-no-such-user/inner"))},
        {"a ~name naming no user and no folder", QStringLiteral("~ostrel-no-such-user/none"), std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        bool answered = false;
        std::optional<QString> answer;
        QWidget window;
        window.show();
        FileDialogFolderChooser chooser;
        chooser.choose(&window, {false, true, false, false, QStringLiteral("Folder"), QString(), QString(), browsed},
                       [&](std::optional<QString> chosen) {
                           answered = true;
                           answer = std::move(chosen);
                       });
        auto* dialog = window.findChild<QFileDialog*>(QStringLiteral("folderChooser"));
        ASSERT_NE(dialog, nullptr);
        // These are the names Qt gives to widgets inside its dialog. They are not public
        // interface, so a Qt version that renames them stops the test at the assertion below,
        // before a null pointer is used.
        auto* name = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
        auto* details = dialog->findChild<QTreeView*>(QStringLiteral("treeView"));
        auto* files = dialog->findChild<QFileSystemModel*>();
        ASSERT_TRUE(name && details && files);
        // Being visible is not enough: the name field can hold the keyboard focus only once its
        // window is the active one.
        ASSERT_TRUE(testsupport::waitUntil([&] { return dialog->isVisible() && QApplication::activeWindow() == dialog; }));
        testsupport::typeText(name, c.typed);
        ASSERT_TRUE(name->hasFocus());
        // The selection Qt was seen to leave: the folder browsed, then the path typed if it exists.
        QItemSelectionModel* selection = details->selectionModel();
        selection->clearSelection();
        // A full path passes through absoluteFilePath unchanged, and "child" becomes
        // browsed/child. A path that does not exist has an invalid index and adds nothing, which
        // leaves the folder browsed as the only selection.
        for (const QString& path : {browsed, QDir(browsed).absoluteFilePath(c.typed)})
            selection->select(files->index(path), QItemSelectionModel::Select | QItemSelectionModel::Rows);
        // Confirms the situation under test before Return is pressed: Qt lists the folder browsed
        // first, and selecting rows has not overwritten the text typed.
        ASSERT_EQ(dialog->selectedFiles().value(0), browsed);
        ASSERT_EQ(name->text(), c.typed);

        // Qt's message is modal over the chooser and waits in an event loop of its own.
        QString refusal;
        // The key press below may not return until the message is closed, so the closing has to
        // come from a timer that fires inside the message's own loop. Only the first message is
        // read and accepted.
        QTimer messages;
        QObject::connect(&messages, &QTimer::timeout, [&] {
            auto* message = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (message && refusal.isEmpty()) {
                refusal = message->text();
                message->accept();
            }
        });
        messages.start(10);
        testsupport::pressKey(name, Qt::Key_Return);
        if (c.meant) {
            ASSERT_TRUE(testsupport::waitUntil([&] { return answered; }));
            EXPECT_EQ(answer, c.meant);
            continue;
        }
        // Waits for either outcome, so that a path wrongly accepted fails at the check on answered
        // below and does not merely run into the timeout.
        ASSERT_TRUE(testsupport::waitUntil([&] { return !refusal.isEmpty() || answered; }));
        // Both refused paths end in "none", so the message has to name the path that was typed.
        EXPECT_TRUE(refusal.contains(QStringLiteral("none"))) << refusal.toStdString();
        ASSERT_FALSE(answered) << answer.value_or(QString()).toStdString();
        EXPECT_TRUE(dialog->isVisible());
        EXPECT_EQ(name->text(), c.typed);
        // The refusal did not use up the callback: the chooser still owes its answer, and
        // cancelling now gives nothing.
        testsupport::pressKey(dialog, Qt::Key_Escape);
        ASSERT_TRUE(testsupport::waitUntil([&] { return answered; }));
        EXPECT_EQ(answer, std::nullopt);
    }
}

// What Qt draws in the chooser itself follows the app's language, not only the texts the
// application hands it.
TEST(FolderChooser, TheDialogChoosersOwnLabelsFollowTheAppLanguage)
{
    struct Case {
        AppLanguage language;
        const char* lookIn;
        const char* folder;
        const char* type;
        const char* cancel;
        const char* nameColumn;
    };
    const Case cases[] = {
        {AppLanguage::simplifiedChinese, "查找范围：", "目录：", "文件类型：", "取消", "名称"},
        {AppLanguage::english, "Look in:", "Directory:", "Files of type:", "Cancel", "Name"},
    };
    // The preferences are shared with the other tests in this process, so the language found here
    // is put back after the last case.
    const AppLanguage before = AppPreferences::shared().language();
    for (const Case& c : cases) {
        // Set before the dialog is built. Each pass opens a new chooser, so this checks the
        // language at opening, not a switch while a dialog is on screen.
        AppPreferences::shared().setLanguage(c.language);
        QWidget window;
        window.show();
        FileDialogFolderChooser chooser;
        bool answered = false;
        chooser.choose(&window, {false, true, false, false, QStringLiteral("Folder"), QString(), QString(), QString()},
                       [&](std::optional<QString>) { answered = true; });
        auto* dialog = window.findChild<QFileDialog*>(QStringLiteral("folderChooser"));
        ASSERT_NE(dialog, nullptr);
        ASSERT_TRUE(testsupport::waitUntil([&] { return dialog->isVisible(); }));
        // A label that is missing gives an empty string, so it fails as a readable mismatch and
        // not as a null pointer.
        const auto label = [&](const char* name) {
            auto* found = dialog->findChild<QLabel*>(QLatin1String(name));
            return found ? found->text() : QString();
        };
        // The expected texts are UTF-8. Read as Latin-1, every byte of a Chinese character would
        // become a character of its own.
        EXPECT_EQ(label("lookInLabel"), QString::fromUtf8(c.lookIn));
        EXPECT_EQ(label("fileNameLabel"), QString::fromUtf8(c.folder));
        EXPECT_EQ(label("fileTypeLabel"), QString::fromUtf8(c.type));
        QStringList buttons;
        // The cancel button is recognised by its text alone, so all the buttons are collected, and
        // listed in the failure message if none matches.
        for (const QPushButton* button : dialog->findChildren<QPushButton*>())
            buttons << button->text();
        EXPECT_TRUE(buttons.contains(QString::fromUtf8(c.cancel))) << buttons.join(QLatin1Char('|')).toStdString();
        const auto* list = dialog->findChild<QAbstractItemView*>(QStringLiteral("treeView"));
        ASSERT_NE(list, nullptr);
        // Column 0 of Qt's file list is the name. The header text comes from the model, so this
        // covers the list as well as the labels around it.
        EXPECT_EQ(list->model()->headerData(0, Qt::Horizontal).toString(), QString::fromUtf8(c.nameColumn));
        testsupport::pressKey(dialog, Qt::Key_Escape);
        ASSERT_TRUE(testsupport::waitUntil([&] { return answered; }));
    }
    AppPreferences::shared().setLanguage(before);
}

// The list's sizes and dates, written by the app in its language, show whole: a date cut in its
// middle loses its month and day. The file's date is one of the widest a month and an hour give.
TEST(FolderChooser, TheListShowsItsSizesAndDatesWholeInEitherLanguage)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    QFile notes(folder.filePath(QStringLiteral("notes")));
    ASSERT_TRUE(notes.open(QIODevice::WriteOnly));
    notes.write(QByteArray(999, 'x'));
    ASSERT_TRUE(notes.setFileTime(QDateTime(QDate(2026, 9, 28), QTime(22, 59)), QFileDevice::FileModificationTime));
    notes.close();
    // With this the folder holds one file and one subfolder, the two rows waited for below.
    ASSERT_TRUE(QDir(folder.path()).mkdir(QStringLiteral("sub")));

    const AppLanguage before = AppPreferences::shared().language();
    for (const AppLanguage language : {AppLanguage::english, AppLanguage::simplifiedChinese}) {
        SCOPED_TRACE(rawValue(language).toStdString());
        AppPreferences::shared().setLanguage(language);
        QWidget window;
        window.resize(900, 700);
        window.show();
        FileDialogFolderChooser chooser;
        bool answered = false;
        // The first two options are the reverse of those in the other dialog tests: here the file
        // has to be listed along with the subfolder, since it is the file that has a size to show.
        chooser.choose(&window, {true, false, false, false, QStringLiteral("File"), QString(), QString(), folder.path()},
                       [&](std::optional<QString>) { answered = true; });
        auto* dialog = window.findChild<QFileDialog*>(QStringLiteral("folderChooser"));
        ASSERT_NE(dialog, nullptr);
        auto* list = dialog->findChild<QTreeView*>(QStringLiteral("treeView"));
        ASSERT_NE(list, nullptr);
        // The detail view, as a person switches to it (the chooser may open on either).
        dialog->setViewMode(QFileDialog::Detail);
        // Qt's file model reads a folder in the background. Column widths mean something only when
        // both entries have arrived, so the row count is waited for along with visibility.
        ASSERT_TRUE(testsupport::waitUntil([&] {
            return dialog->isVisible() && list->isVisible() && list->model()->rowCount(list->rootIndex()) == 2;
        }));
        // QTreeView makes sizeHintForColumn protected, while the base class has it public, so the
        // call goes through a base reference.
        const QAbstractItemView& view = *list;
        // In Qt's file list, column 1 is the size and column 3 the date modified. A section
        // narrower than its column's hint would cut the text.
        for (const int column : {1, 3}) {
            EXPECT_GE(list->header()->sectionSize(column), view.sizeHintForColumn(column))
                << list->model()->headerData(column, Qt::Horizontal).toString().toStdString();
        }
        // Every column in sight at the size the chooser opens at.
        EXPECT_LE(list->header()->length(), list->viewport()->width());
        testsupport::pressKey(dialog, Qt::Key_Escape);
        ASSERT_TRUE(testsupport::waitUntil([&] { return answered; }));
    }
    AppPreferences::shared().setLanguage(before);
}

} // namespace
