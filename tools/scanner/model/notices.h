// How the scanner's model tells the user that the library failed: a message box in the window,
// standard error in the text mode. The texts are fixed; the toolkit decides how they show.
#pragma once

#include <string_view>

namespace tarvek::scanner {

inline constexpr std::string_view kInitFailedText = "Could not initialize Tarvek library!";
inline constexpr std::string_view kUpdateFailedText = "Could not update Device List!";

class Notices {
  public:
    virtual ~Notices() = default;
    // A library failure at start or at a device-list update; the scanner goes on afterwards.
    virtual void libraryFailure(std::string_view text) = 0;
};

}  // namespace tarvek::scanner
