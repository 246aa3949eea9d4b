#pragma once

#include <string>
#include <vector>

/// The version the About window shows.
inline constexpr char KWApplicationVersion[] = "1.0";
inline constexpr char KWApplicationBuild[] = "1";

/// Runs the windowed application for the process `arguments` (element 0 the executable)
/// until it quits: hands the files to an instance already running for this user when
/// there is one (and returns), otherwise creates the QApplication, the main queue and the
/// controller, listens for later launches and runs the event loop. Main thread only; once
/// per process.
void KWRunApplication(const std::vector<std::string>& arguments);
