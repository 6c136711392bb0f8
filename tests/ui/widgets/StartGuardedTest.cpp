#include "core/async/StartGuarded.h"

#include "support/TestSupport.h"

#include <QWidget>

#include <qcoro/qcorosignal.h>

#include <gtest/gtest.h>

#include <memory>

namespace {

// The operation waits until the gate widget gets a title; the test gives it one when it likes.
QCoro::Task<int> startGuardedWaitFor(QWidget* gate)
{
    const QString title = co_await qCoro(gate, &QWidget::windowTitleChanged);
    co_return title.toInt();
}

TEST(StartGuarded, WhatFollowsTheOperationRunsOnlyWhileItsStarterLives)
{
    struct Case {
        const char* name;
        bool destroyFirst;
    };
    for (const Case& c : {Case{"starter alive", false}, Case{"starter destroyed before the operation ends", true}}) {
        QWidget gate;
        auto starter = std::make_unique<QWidget>();
        QWidget* raw = starter.get();
        int received = 0;
        startGuarded(raw, startGuardedWaitFor(&gate), [raw, &received](int value) {
            // Touches the widget: under AddressSanitizer a destroyed one would be caught here.
            raw->setObjectName(QStringLiteral("done"));
            received = value;
        });
        EXPECT_EQ(received, 0) << c.name;
        if (c.destroyFirst)
            starter.reset();
        gate.setWindowTitle(QStringLiteral("7"));
        QCoreApplication::processEvents();
        EXPECT_EQ(received, c.destroyFirst ? 0 : 7) << c.name;
        if (!c.destroyFirst) {
            EXPECT_EQ(starter->objectName(), QStringLiteral("done"));
        }
    }
}

} // namespace
