#pragma once

#include "core/preferences/RawValueEnum.h"

#include <utility>

// The targets the environment settings screen lists, in its order. Their titles and panes
// belong to that screen.
enum class EnvironmentTarget { basic, xcode, android, web, weixin, windows };

template <>
struct RawValueCases<EnvironmentTarget> {
    static constexpr std::array<std::pair<EnvironmentTarget, const char*>, 6> table{{
        {EnvironmentTarget::basic, "basic"},
        {EnvironmentTarget::xcode, "xcode"},
        {EnvironmentTarget::android, "android"},
        {EnvironmentTarget::web, "web"},
        {EnvironmentTarget::weixin, "weixin"},
        {EnvironmentTarget::windows, "windows"},
    }};
};
