// How an installer run ends: its exit statuses, and the unwinding of a
// fatal end to main.
#pragma once

// Every fatal condition: -1, which the shell sees as 255.
inline constexpr int kFatalStatus = -1;

// A run that reached its end when a selected file could not be installed
// because of an error (not the user's no to replacing it).
inline constexpr int kNotAllInstalledStatus = 1;

// Thrown by the one way the installer dies; main catches it, puts the
// terminal back and ends the process with `status`.
struct FatalExit {
    int status;
};
