#pragma once

#include "support/TestSupport.h"

#include <QProcess>
#include <QProcessEnvironment>
#include <QRect>
#include <QSize>
#include <QStandardPaths>
#include <QString>
#include <QStringList>

#include <optional>

namespace testsupport {

// An X server of the test's own (Xvfb), for what only a real display shows: windows mapped and
// unmapped, a window manager's close request, keys typed into a window. Bare, or with a small
// window manager (openbox) that places, stacks and activates windows as a desktop's does and so
// decides where typed keys go. Xvfb picks a free display number and names it on its standard
// output (-displayfd), so parallel suites never meet. One per suite: starting it takes a moment.
class VirtualDisplay {
public:
    enum class Manager { none, openbox };

    struct Window {
        qulonglong id = 0;
        bool viewable = false;
        QString title;
    };

    // `screen` is the one screen's size in pixels.
    explicit VirtualDisplay(Manager manager = Manager::none, QSize screen = QSize(1280, 900))
    {
        if (QStandardPaths::findExecutable(QStringLiteral("Xvfb")).isEmpty())
            return;
        m_server.setStandardInputFile(QProcess::nullDevice());
        m_server.setStandardErrorFile(QProcess::nullDevice());
        m_server.start(QStringLiteral("Xvfb"), {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-screen"),
                                                QStringLiteral("0"),
                                                QStringLiteral("%1x%2x24").arg(screen.width()).arg(screen.height()),
                                                QStringLiteral("-nolisten"),
                                                QStringLiteral("tcp")});
        if (!m_server.waitForStarted(10000))
            return;
        while (!m_server.canReadLine() && m_server.state() == QProcess::Running)
            m_server.waitForReadyRead(10000);
        const QByteArray number = m_server.readLine().trimmed();
        if (number.isEmpty())
            return;
        m_name = QStringLiteral(":") + QString::fromLatin1(number);
        if (manager == Manager::openbox && !startOpenbox())
            m_name.clear();
    }

    ~VirtualDisplay()
    {
        if (m_manager.state() != QProcess::NotRunning) {
            m_manager.terminate();
            if (!m_manager.waitForFinished(10000)) {
                m_manager.kill();
                m_manager.waitForFinished();
            }
        }
        if (m_server.state() != QProcess::NotRunning) {
            m_server.terminate();
            if (!m_server.waitForFinished(10000)) {
                m_server.kill();
                m_server.waitForFinished();
            }
        }
    }

    // Empty when Xvfb (or the window manager asked for) is missing or did not start.
    const QString& name() const { return m_name; }

    // The top-level windows of a process, as a window manager would list them.
    QList<Window> windowsOf(qint64 pid) const
    {
        QList<Window> windows;
        const QStringList lines =
            QString::fromUtf8(run({QStringLiteral("list"), QString::number(pid)}).value_or(QByteArray())).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        for (const QString& line : lines) {
            const QStringList parts = line.split(QLatin1Char(' '));
            if (parts.size() >= 2)
                windows.append({parts[0].toULongLong(), parts[1] == QStringLiteral("viewable"), parts.mid(2).join(QLatin1Char(' '))});
        }
        return windows;
    }

    // The process's window of that title, if it has one.
    std::optional<Window> windowOf(qint64 pid, const QString& title) const
    {
        for (const Window& window : windowsOf(pid)) {
            if (window.title == title)
                return window;
        }
        return std::nullopt;
    }

    // The window manager's close button: WM_DELETE_WINDOW.
    bool close(qulonglong window) const { return run({QStringLiteral("close"), QString::number(window)}).has_value(); }

    // Where the window stands with its window manager's frame, in pixels, as the X server has it
    // on `display`; nothing while it is unframed or not viewable. Qt's own idea of a frame is
    // read at configure notices, and a window manager that frames a window later without moving
    // it sends none, so Qt can keep the bare window as its frame.
    static std::optional<QRect> frameOf(const QString& display, qulonglong window)
    {
        const QStringList parts = QString::fromLatin1(runOn(display, {QStringLiteral("frame"), QString::number(window)})
                                                          .value_or(QByteArray()))
                                      .split(QLatin1Char(' '), Qt::SkipEmptyParts);
        if (parts.size() != 4)
            return std::nullopt;
        return QRect(parts[0].toInt(), parts[1].toInt(), parts[2].toInt(), parts[3].toInt());
    }

    // Keys typed into the window, in xdotool's names ("ctrl+q").
    bool typeKeys(qulonglong window, const QString& keys) const
    {
        QProcess process;
        process.setProcessEnvironment(environment());
        process.start(QStringLiteral("xdotool"), {QStringLiteral("key"), QStringLiteral("--window"), QString::number(window), keys});
        return process.waitForFinished(30000) && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
    }

    // Text typed on the keyboard, into whichever window has the keyboard now.
    bool typeText(const QString& text) const
    {
        QProcess process;
        process.setProcessEnvironment(environment());
        process.start(QStringLiteral("xdotool"), {QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("30"), text});
        return process.waitForFinished(30000) && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
    }

private:
    // Starts openbox on the display and waits until it manages it (it names itself on the root
    // window, as window managers do).
    bool startOpenbox()
    {
        if (QStandardPaths::findExecutable(QStringLiteral("openbox")).isEmpty())
            return false;
        m_manager.setProcessEnvironment(environment());
        m_manager.setStandardInputFile(QProcess::nullDevice());
        m_manager.setStandardOutputFile(QProcess::nullDevice());
        m_manager.setStandardErrorFile(QProcess::nullDevice());
        m_manager.start(QStringLiteral("openbox"), {QStringLiteral("--sm-disable")});
        if (!m_manager.waitForStarted(10000))
            return false;
        return waitUntil(
            [&] {
                return m_manager.state() == QProcess::Running
                       && !run({QStringLiteral("manager")}).value_or(QByteArray()).trimmed().isEmpty();
            },
            30000);
    }

    static QProcessEnvironment environmentOf(const QString& display)
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("DISPLAY"), display);
        return environment;
    }

    QProcessEnvironment environment() const { return environmentOf(m_name); }

    std::optional<QByteArray> run(const QStringList& arguments) const { return runOn(m_name, arguments); }

    static std::optional<QByteArray> runOn(const QString& display, const QStringList& arguments)
    {
        QProcess process;
        process.setProcessEnvironment(environmentOf(display));
        process.setStandardInputFile(QProcess::nullDevice());
        process.start(QStringLiteral("python3"), QStringList{QStringLiteral(OSTREL_TEST_SOURCE_DIR "/support/x11_windows.py")} + arguments);
        if (!process.waitForFinished(30000) || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0)
            return std::nullopt;
        return process.readAllStandardOutput();
    }

    QProcess m_server;
    QProcess m_manager;
    QString m_name;
};

} // namespace testsupport
