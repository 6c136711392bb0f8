// Artifact collection and the artifact queries of AgentTaskService.

#include "projectops/tasks/AgentTaskService.h"

#include "core/text/Hashing.h"
#include "platform/crypto/Digest.h"
#include "platform/files/FileManager.h"
#include "projectops/tasks/values/ArtifactGlob.h"

#include <QDir>
#include <QFile>

#include <algorithm>
#include <vector>

namespace {

// Turns the files a run left in its project folder into artifact records, and answers queries over
// the records already held by runs. Collection compiles the task's patterns, walks the folder, and
// for each selected regular file reads the whole content once for its size and checksum. It
// touches no member of the service and hands the list back, so a record becomes visible to the
// queries only once the caller has put it on a run. The queries keep no index: each goes through
// readableRuns(), and so throws while the runs cannot be read.
constexpr qsizetype maximumArtifactsPerRun = 100;
constexpr qint64 artifactLifetimeSeconds = 7 * 24 * 60 * 60;
constexpr qint64 readPieceBytes = 1024 * 1024;

// Tried in this order, so qrcode.apk is an "apk" and qr-scan.log a "log".
QString artifactType(const QString& fileName)
{
    // Lower-casing first makes the type independent of letter case: "App.APK" is an "apk". Only
    // the text after the last dot counts as extension, so "app.apk.zip" falls through to "file",
    // while "QRcode.png" becomes "qr" by its name.
    const QString name = fileName.toLower();
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    const QString extension = dot < 0 ? QString() : name.mid(dot + 1);
    if (extension == QLatin1String("apk"))
        return QStringLiteral("apk");
    if (extension == QLatin1String("log"))
        return QStringLiteral("log");
    if (name.contains(QLatin1String("qr")))
        return QStringLiteral("qr");
    return QStringLiteral("file");
}

// The path the patterns see: below the folder, without leading or trailing "/".
QString relativePath(const QString& filePath, const QString& folderPath)
{
    // Cuts by length without comparing, so `filePath` must begin with `folderPath`. With "/p/app"
    // and "/p/app/build/a.apk", the cut leaves "/build/a.apk" and the loop below makes it
    // "build/a.apk".
    QStringView rest = QStringView(filePath).mid(folderPath.size());
    while (rest.startsWith(QLatin1Char('/')))
        rest = rest.mid(1);
    while (rest.endsWith(QLatin1Char('/')))
        rest.chop(1);
    return rest.toString();
}

} // namespace

QList<AgentArtifact> AgentTaskService::collectArtifacts(const AgentTaskDefinition& task, const QString& projectID,
                                                        const QString& runID, const QString& projectPath) const
{
    QList<AgentArtifact> collected;
    // Without patterns nothing can be selected, so the folder is not walked at all.
    if (task.artifactGlobs.isEmpty())
        return collected;
    // Built once before the walk, since every regular file is tested against them.
    std::vector<ArtifactGlob> globs;
    globs.reserve(size_t(task.artifactGlobs.size()));
    for (const QString& pattern : task.artifactGlobs)
        globs.emplace_back(pattern);

    // Standardised, not resolved: a project reached through a link keeps the path it was given.
    const QString folder = FileManager::standardizedPath(QDir::isAbsolutePath(projectPath)
                                                             ? projectPath
                                                             : QDir::current().absoluteFilePath(projectPath));
    FileManager::walkDirectory(folder, [&](const QString& itemPath, const FileManager::DirectoryEntry& entry) {
        if (entry.status.kind != FileManager::ItemStatus::Kind::regularFile)
            return FileManager::WalkStep::proceed;
        const QString relative = relativePath(itemPath, folder);
        // One match is enough, so a file that several patterns select is still collected once.
        const bool selected = std::any_of(globs.cbegin(), globs.cend(),
                                          [&](const ArtifactGlob& glob) { return glob.matches(relative); });
        if (!selected)
            return FileManager::WalkStep::proceed;
        // Done after the pattern test because it reads the entire file. A file that cannot be read
        // is skipped and does not count towards the limit.
        const std::optional<SizeAndChecksum> content = sizeAndChecksum(itemPath);
        if (!content)
            return FileManager::WalkStep::proceed;

        AgentArtifact artifact;
        artifact.artifactId = QStringLiteral("art_") + QUuid::createUuid().toString(QUuid::WithoutBraces);
        artifact.projectId = projectID;
        artifact.taskRunId = runID;
        artifact.type = artifactType(entry.name);
        artifact.name = entry.name;
        artifact.path = itemPath;
        artifact.size = content->size;
        artifact.checksum = content->checksum;
        artifact.createdAt = QDateTime::currentDateTimeUtc();
        artifact.expiresAt = QDateTime::currentDateTimeUtc().addSecs(artifactLifetimeSeconds);
        collected.append(std::move(artifact));
        // Checked after the append, so the hundredth artifact is kept and ends the walk; further
        // matches are never read.
        return collected.size() == maximumArtifactsPerRun ? FileManager::WalkStep::stop
                                                          : FileManager::WalkStep::proceed;
    });
    return collected;
}

bool AgentTaskService::matchesArtifactGlob(const QString& relativePath, const QString& pattern)
{
    return ArtifactGlob(pattern).matches(relativePath);
}

std::optional<AgentTaskService::SizeAndChecksum> AgentTaskService::sizeAndChecksum(const QString& filePath)
{
    QFile file(filePath);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Unbuffered))
        return std::nullopt;
    SHA256 digest;
    QByteArray piece(readPieceBytes, Qt::Uninitialized);
    // Counted from the bytes read, not taken from the directory entry, so size and checksum
    // describe the same content.
    qint64 size = 0;
    for (;;) {
        const qint64 read = file.read(piece.data(), readPieceBytes);
        if (read < 0)
            return std::nullopt;
        if (read == 0)
            break;
        // Only the first `read` bytes are hashed: the buffer starts uninitialised and a piece may
        // be short. A file of 2.5 MiB may come as 1, 1 and 0.5 MiB, then 0 ends the loop.
        digest.update(QByteArrayView(piece.constData(), read));
        size += read;
    }
    return SizeAndChecksum{size, sha256HexBytes(digest.finalize()).join(QString())};
}

QList<AgentArtifact> AgentTaskService::artifacts(const QUuid& projectID) const
{
    // QUuid writes lower-case digits and the comparison below is exact, so a run matches only if
    // its projectId is stored in that form.
    const QString project = projectID.toString(QUuid::WithoutBraces);
    QList<AgentArtifact> found;
    for (const AgentTaskRun& run : readableRuns()) {
        if (run.projectId == project)
            found.append(run.artifacts);
    }
    return found;
}

QList<AgentArtifact> AgentTaskService::allArtifacts() const
{
    QList<AgentArtifact> all;
    for (const AgentTaskRun& run : readableRuns())
        all.append(run.artifacts);
    // The sort must be stable: artifacts with equal times would otherwise lose the order of their
    // runs.
    std::stable_sort(all.begin(), all.end(), [](const AgentArtifact& left, const AgentArtifact& right) {
        return left.createdAt > right.createdAt;
    });
    return all;
}

std::optional<AgentArtifact> AgentTaskService::artifact(const QString& artifactID) const
{
    for (const AgentTaskRun& run : readableRuns()) {
        for (const AgentArtifact& candidate : run.artifacts) {
            if (candidate.artifactId == artifactID)
                return candidate;
        }
    }
    return std::nullopt;
}
