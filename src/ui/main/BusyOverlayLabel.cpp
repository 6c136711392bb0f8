/*
 * Maps a list's activity to a text key and returns at the first list that yields one.
 */
#include "ui/main/BusyOverlayLabel.h"

std::optional<QString> busyOverlayLabelKey(std::initializer_list<ProjectActivityCase> lists)
{
    for (const ProjectActivityCase kind : lists) {
        switch (kind) {
        case ProjectActivityCase::idle:
            // This continues the for loop: idle followed by discovering gives "Scanning Projects".
            continue;
        case ProjectActivityCase::adding:
            return QStringLiteral("Adding this project");
        case ProjectActivityCase::refreshing:
        case ProjectActivityCase::discovering:
            return QStringLiteral("Scanning Projects");
        }
    }
    return std::nullopt;
}
