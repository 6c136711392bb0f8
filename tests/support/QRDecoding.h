#pragma once

#include <QByteArray>
#include <QImage>
#include <QProcess>
#include <QTemporaryDir>

namespace testsupport {

// What zbarimg reads from the image, saved as a PNG file: the code's bytes exactly (zbarimg's
// own closing line break removed), or a text starting "zbarimg:" saying why nothing was read.
inline QByteArray zbarDecoded(const QImage& image)
{
    QTemporaryDir folder;
    const QString file = folder.filePath(QStringLiteral("code.png"));
    if (!image.save(file, "PNG"))
        return "zbarimg: the image was not saved";
    QProcess zbar;
    zbar.start(QStringLiteral("zbarimg"),
               {QStringLiteral("--quiet"), QStringLiteral("--raw"), QStringLiteral("-Sbinary"), file});
    if (!zbar.waitForFinished(30000) || zbar.exitStatus() != QProcess::NormalExit || zbar.exitCode() != 0)
        return "zbarimg: nothing read " + zbar.readAllStandardError();
    QByteArray bytes = zbar.readAllStandardOutput();
    if (bytes.endsWith('\n'))
        bytes.chop(1);
    return bytes;
}

} // namespace testsupport
