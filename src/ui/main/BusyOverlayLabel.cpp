#include "ui/main/BusyOverlayLabel.h"

std::optional<QString> busyOverlayLabelKey(std::initializer_list<ProjectListBusyKind> lists)
{
    for (const ProjectListBusyKind kind : lists) {
        switch (kind) {
        case ProjectListBusyKind::idle:
            continue;
        case ProjectListBusyKind::adding:
            return QStringLiteral("Adding this project");
        case ProjectListBusyKind::refreshing:
        case ProjectListBusyKind::discovering:
            return QStringLiteral("Scanning Projects");
        }
    }
    return std::nullopt;
}
