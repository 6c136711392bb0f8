#pragma once

#include "environments/android/AndroidProject.h"
#include "environments/projects/BatchProjectCandidate.h"

// One candidate of the Android tab's association sheet.
using BatchAndroidProjectCandidate = BatchProjectCandidate<AndroidProject>;
