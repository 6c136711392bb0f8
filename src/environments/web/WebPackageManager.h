#pragma once

#include <QList>
#include <QString>

#include <optional>

// The package manager a Web project uses; `unknown` when none, or more than one, could be told.
// Its JSON and stored form is the raw string.
enum class WebPackageManager { npm, pnpm, yarn, bun, unknown };

// "npm", "pnpm", "yarn", "bun", "unknown".
QString rawValue(WebPackageManager manager);
// Exactly one of the five raw strings (case-sensitive, untrimmed); nothing for anything else.
std::optional<WebPackageManager> webPackageManager(const QString& raw);
// The five cases in declaration order.
const QList<WebPackageManager>& allWebPackageManagers();
