#pragma once
// What the window program does with a login URL that arrives (on its command
// line, from a later `korvana URL`, from a link the desktop opens): the
// application delegate's URL-scheme login takes it over.
#include <string>

namespace shell::window {

class UrlLoginHandler {
 public:
  virtual ~UrlLoginHandler() = default;
  // Tears down what the user was doing and signs in or joins as the URL
  // says; main thread.
  virtual void handleurl2Login(const std::string& url) = 0;
};

}  // namespace shell::window
