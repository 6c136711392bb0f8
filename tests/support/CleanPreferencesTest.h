#pragma once

#include "core/text/Localisation.h"
#include "platform/files/AppDataLocation.h"
#include "platform/files/UserDefaults.h"

#include <QDir>

#include <gtest/gtest.h>

// A test that starts from empty standard user defaults, an empty data folder and an empty record
// of missing string keys. Both are this process's own (TestMain gives each test process a HOME
// of its own), so cases running at once in other processes never see them.
class CleanPreferencesTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        UserDefaults standard = UserDefaults::standard();
        standard.clear();
        standard.sync();
        if (const std::optional<QString> folder = AppDataLocation::folderPath())
            QDir(*folder).removeRecursively();
        clearMissingStringKeys();
    }
};
