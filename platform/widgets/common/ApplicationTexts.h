#pragma once
#include <functional>
#include <string>
#include <string_view>

// The application's own texts, the same whatever draws the window.
namespace kimset::widgets::texts {

// UTF-8 text in lower case, as the platform converts it.
using LowerCase = std::function<std::string(std::string_view)>;

// The application title: the executable's file name cut at its first ".",
// every character after the first in lower case as `lowerCase` makes it
// ("KimSet.exe" gives "Kimset", "KIMŠET.exe" "Kimšet"), the first as it is.
// Both "\\" and "/" separate folders. UTF-8.
std::string titleFor(std::string_view executablePath, const LowerCase& lowerCase);

// The error box's text: the message, a full stop appended when its last
// character's code is above that of "." (46).
std::string errorBoxText(std::string_view message);

// The message of an exception that is no std::exception.
inline constexpr const char* kUnknownError = "Unbekannter Fehler";

}  // namespace kimset::widgets::texts
