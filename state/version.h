#pragma once

// The daemon's name and version, as the banner and the status file show them.
inline constexpr const char kAppName[] = "Vokar-Dravel-Appliance";
inline constexpr const char kAppVersion[] = "4.1.7";
