#pragma once

#include "support/TestSupport.h"

#include <QAbstractButton>
#include <QApplication>
#include <QClipboard>
#include <QKeySequence>
#include <QTest>
#include <QWidget>

namespace testsupport {

// The descendant of `root` (or root itself) with this object name, which screens set to their
// accessibility identifiers; null when there is none.
template <typename Widget = QWidget>
Widget* findByName(QWidget* root, const QString& objectName)
{
    if (root->objectName() == objectName) {
        if (auto* self = qobject_cast<Widget*>(root))
            return self;
    }
    return root->findChild<Widget*>(objectName);
}

// The first descendant (or root itself) whose accessible name is this; null when there is none.
template <typename Widget = QWidget>
Widget* findByAccessibleName(QWidget* root, const QString& accessibleName)
{
    if (root->accessibleName() == accessibleName) {
        if (auto* self = qobject_cast<Widget*>(root))
            return self;
    }
    for (Widget* candidate : root->findChildren<Widget*>()) {
        if (candidate->accessibleName() == accessibleName)
            return candidate;
    }
    return nullptr;
}

// A left click in the middle of the widget, as a person makes one.
inline void click(QWidget* widget)
{
    QTest::mouseClick(widget, Qt::LeftButton, Qt::NoModifier, widget->rect().center());
}

// Types the text key by key into the widget (giving it focus first).
inline void typeText(QWidget* widget, const QString& text)
{
    widget->setFocus(Qt::OtherFocusReason);
    QTest::keyClicks(widget, text);
}

inline void pressKey(QWidget* widget, Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
{
    QTest::keyClick(widget, key, modifiers);
}

// Puts the text on the clipboard and pastes it into the widget with the platform's shortcut.
inline void paste(QWidget* widget, const QString& text)
{
    QGuiApplication::clipboard()->setText(text);
    widget->setFocus(Qt::OtherFocusReason);
    const QKeyCombination combination = QKeySequence(QKeySequence::Paste)[0];
    QTest::keyClick(widget, combination.key(), combination.keyboardModifiers());
}

// Shows the window and waits until it is exposed and its layouts have run.
inline bool showAndWait(QWidget* window)
{
    window->show();
    // A busy window manager can take more than Qt's default five seconds to map a window.
    if (!QTest::qWaitForWindowExposed(window, 30000))
        return false;
    QCoreApplication::sendPostedEvents();
    return waitUntil([&] { return window->isVisible(); });
}

} // namespace testsupport
