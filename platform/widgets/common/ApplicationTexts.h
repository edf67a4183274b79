#pragma once
#include <string>
#include <string_view>

// The application's own texts, the same whatever draws the window.
namespace kimset::widgets::texts {

// The application title: the executable's file name cut at its first ".",
// every letter after the first in lower case ("KimSet.exe" gives "Kimset").
// Both "\\" and "/" separate folders. UTF-8; letters beyond Latin-1 keep their case.
std::string titleFor(std::string_view executablePath);

// The error box's text: the message, a full stop appended when its last
// character's code is above that of "." (46).
std::string errorBoxText(std::string_view message);

// The message of an exception that is no std::exception.
inline constexpr const char* kUnknownError = "Unbekannter Fehler";

}  // namespace kimset::widgets::texts
